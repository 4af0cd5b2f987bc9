#!/usr/bin/env bash
# Builds everything and runs every test. This is the command CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Linux: build, test (including the Debian package's contents).
cmake --workflow --preset default

# Windows: cross-build Brimtone64.dll and run its tests under Wine, including
# the comparison of its rendered output with the Linux build's, byte for byte.
bash scripts/test-windows.sh
