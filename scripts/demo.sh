#!/usr/bin/env bash
# From a fresh clone: installs what is missing, builds the plug-in and the
# command-line host, and renders the built-in demo through Brimtone.
# Leaves out/demo.wav and out/demo.svg (input and output waveforms).
set -euo pipefail
cd "$(dirname "$0")/.."

dryWet="${1:-0.5}"

bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target Brimtone plughost
mkdir -p out
build/default/host/plughost render build/default/vst2/Brimtone.so out/demo.wav \
  --set "Dry/Wet=${dryWet}" --plot out/demo.svg
