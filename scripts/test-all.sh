#!/usr/bin/env bash
# Builds everything and runs every test. This is the command CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

# The release build with GCC, then the same suite built with Clang: the audio
# must come out bit-identical from both compilers. The Clang build also
# compiles the benchmarks, so they keep building (they are run by hand).
cmake --workflow --preset default
cmake --workflow --preset clang

# Windows: cross-build Brimtone64.dll and run its tests under Wine, including
# the comparison of its rendered output with the Linux build's, byte for byte.
bash scripts/test-windows.sh

# 64-bit ARM Linux: cross-build every module and the host, run the tests under
# qemu-user, compare the render with the x86-64 build's, build the arm64 .deb.
bash scripts/test-aarch64.sh

# Hardening: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the concurrency test under ThreadSanitizer, then each fuzz target for about
# a minute (BRIMTONE_FUZZ_SECONDS). The default build above has already run the
# lifecycle, real-time and valgrind memcheck tests.
cmake --workflow --preset asan
cmake --workflow --preset tsan
bash scripts/run-fuzzers.sh
