#!/usr/bin/env bash
# The browser build's tests: builds brimtone.wasm and brimtone-simd.wasm
# (preset wasm) and render_dump's WebAssembly builds, compares the dumps of
# their render paths in Node with the native build's (cmp), then the same
# and the modules' renders in Debian's arm64 Node under qemu (NaN bits that
# are not x86's), installs the locked npm packages (npm ci), then runs the
# Node tests (every render equal to plughost's, byte for byte, at 48, 44.1
# and 96 kHz; the C interface's bad calls; the WAV writer; the sample rate
# read from each kind of audio file; the page's server; nothing allocated
# per render quantum) and the browser
# tests in Chromium and Firefox (the AudioWorklet, render(), the page, the
# Web Audio Module). Needs the default build's plughost, edge_input and
# portable render dump: run after `cmake --workflow --preset default`.
# Under CI=true a missing program fails.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
for program in emcmake node npm chromium firefox-esr ffmpeg qemu-aarch64-static apt-get dpkg; do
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
# The default build's portable render_dump file, written by its tests.
renderDump=build/default/tests/render-dump-portable.bin
[[ -s $renderDump ]] || { echo "FAILED: $renderDump is missing: run cmake --workflow --preset default first" >&2; exit 1; }

cmake --preset wasm >/dev/null
cmake --build --preset wasm

# render_dump compiled for WebAssembly, run in Node: the scalar module's
# portable path and the SIMD128 module's simd128 and portable paths write
# the same bytes as the native build's portable path.
dumps=build/wasm/render_dump
for run in scalar:portable simd:simd128 simd:portable; do
  module=${run%%:*} path=${run#*:}
  node --no-warnings web/run-wasi.mjs "$dumps/render_dump_$module.wasm" "$path" - >"$dumps/render-dump-$module-$path.bin" ||
    { echo "FAILED: render_dump_$module.wasm $path exited with $?" >&2; exit 1; }
  if ! cmp "$renderDump" "$dumps/render-dump-$module-$path.bin"; then
    echo "FAILED: render_dump_$module.wasm's $path path differs from the native $renderDump" >&2
    exit 1
  fi
  echo "render_dump_$module.wasm $path: the same bytes as the native portable path"
done

# The same on an engine whose NaN bits are not x86's (V8 on x86 gives x86's
# bits, so there the modules' statement of them cannot be seen to work):
# Debian's arm64 Node under qemu-user (scripts/arm64-node.sh fetches it
# once into build/). render_dump's modules write the native bytes, and both
# plug-in modules render the edge input as plughost does; the test file runs
# in this one process (node --test would start its children as x86 programs).
arm64Root=$(bash scripts/arm64-node.sh)
arm64Node=(qemu-aarch64-static -L "$arm64Root" "$arm64Root/usr/bin/node" --no-warnings --experimental-wasi-unstable-preview1)
bits=$("${arm64Node[@]}" web/tests/nan-bits.mjs)
if [[ $bits == "$(node web/tests/nan-bits.mjs)" ]]; then
  echo "FAILED: the arm64 Node under qemu makes x86's NaN bits ($bits): it cannot test their statement" >&2
  exit 1
fi
for run in scalar:portable simd:simd128 simd:portable; do
  module=${run%%:*} path=${run#*:}
  "${arm64Node[@]}" web/run-wasi.mjs "$dumps/render_dump_$module.wasm" "$path" - >"$dumps/render-dump-arm64-$module-$path.bin" ||
    { echo "FAILED: render_dump_$module.wasm $path exited with $? on arm64 Node" >&2; exit 1; }
  if ! cmp "$renderDump" "$dumps/render-dump-arm64-$module-$path.bin"; then
    echo "FAILED: render_dump_$module.wasm's $path path on arm64 Node (NaN bits $bits) differs from the native $renderDump" >&2
    exit 1
  fi
  echo "render_dump_$module.wasm $path on arm64 Node (NaN bits $bits): the same bytes as the native portable path"
done
"${arm64Node[@]}" web/tests/wasm_render.test.mjs >"$dumps/arm64-wasm-render.tap" ||
  { cat "$dumps/arm64-wasm-render.tap"; echo "FAILED: the modules' renders on arm64 Node differ from plughost's" >&2; exit 1; }
echo "brimtone.wasm and brimtone-simd.wasm on arm64 Node: $(grep -c '^ *ok ' "$dumps/arm64-wasm-render.tap") tests equal to plughost"

(cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)

# Node runs the modules directly.
node --test web/tests/*.test.mjs

# Chromium and Firefox, on the page served from 127.0.0.1; the server is stopped by its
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
