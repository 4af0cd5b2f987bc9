#!/usr/bin/env bash
# Cross-builds Brimtone for 64-bit ARM Linux (every plug-in module and the
# command-line host) and runs its tests under qemu-user through CTest,
# including the comparison of its rendered output with the x86-64 build's,
# byte for byte, then builds the arm64 Debian package. Run after the x86-64
# build (its render output is what the ARM render is compared with).
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
cmake --workflow --preset aarch64
cpack --preset aarch64
echo "aarch64 stage took $((SECONDS - start)) s"
