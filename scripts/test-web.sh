#!/usr/bin/env bash
# The browser build's tests: builds brimtone.wasm and brimtone-simd.wasm
# (preset wasm), installs the locked npm packages (npm ci), then runs the
# Node tests (every render equal to plughost's, byte for byte) and the
# Chromium tests (the AudioWorklet, render(), the page, the Web Audio
# Module). Needs the default build's plughost and edge_input: run after
# `cmake --workflow --preset default`. Under CI=true a missing program fails.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
for program in emcmake node npm chromium; do
  if ! command -v "$program" >/dev/null; then
    if [[ ${CI:-} == true ]]; then
      echo "FAILED: $program is not installed (scripts/install-deps.sh installs it; CI must run the web tests)" >&2
      exit 1
    fi
    echo "SKIPPED: the web tests: $program is not installed (scripts/install-deps.sh)"
    exit 0
  fi
done
for file in build/default/host/plughost build/default/tests/host/edge_input; do
  [[ -x $file ]] || { echo "FAILED: $file is missing: run cmake --workflow --preset default first" >&2; exit 1; }
done

cmake --preset wasm >/dev/null
cmake --build --preset wasm
(cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)

# Node runs the modules directly.
node --test web/tests/*.test.mjs

# Chromium, on the page served from 127.0.0.1; the server is stopped by its
# process id, pass or fail (the tests stop their browsers the same way).
portFile=$(mktemp "${TMPDIR:-/tmp}/brimtone-web-port.XXXXXX")
node web/serve.mjs --port 0 --port-file "$portFile" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$portFile"' EXIT
for _ in $(seq 100); do [[ -s $portFile ]] && break; sleep 0.1; done
[[ -s $portFile ]] || { echo "FAILED: the page server did not start" >&2; exit 1; }
export BRIMTONE_WEB_URL="http://127.0.0.1:$(cat "$portFile")/"
export BRIMTONE_WEB_ARTIFACTS=${BRIMTONE_WEB_ARTIFACTS:-$PWD/build/web-test-output}
mkdir -p "$BRIMTONE_WEB_ARTIFACTS"
node --test web/tests/browser/*.test.mjs
echo "web stage took $((SECONDS - start)) s"
