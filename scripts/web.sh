#!/usr/bin/env bash
# Brimtone in the browser: builds the WebAssembly modules if they are
# missing (installing emscripten from Debian's packages first if needed),
# then serves the page on 127.0.0.1 and prints its address. Ctrl-C stops it.
#
#   bash scripts/web.sh [PORT]     (default 8025; 0 takes any free port)
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v emcmake >/dev/null || ! command -v node >/dev/null; then
  bash scripts/install-deps.sh
fi
if [[ ! -f build/wasm/web/brimtone.wasm || ! -f build/wasm/web/brimtone-simd.wasm ]]; then
  cmake --preset wasm >/dev/null
  cmake --build --preset wasm
fi
# The Web Audio Module's SDK, from the lock file.
if [[ ! -d web/node_modules/@webaudiomodules ]]; then
  (cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --omit=dev)
fi
exec node web/serve.mjs --port "${1:-8025}"
