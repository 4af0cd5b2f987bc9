#!/usr/bin/env bash
# Builds everything and runs every test. This is the command CI runs.
#
# 1. the release build and its tests (with the host-level tests under
#    valgrind's memcheck and the real-time test);
# 2. the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer;
# 3. the concurrency test under ThreadSanitizer;
# 4. each fuzz target for about a minute (BRIMTONE_FUZZ_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset default
cmake --workflow --preset asan
cmake --workflow --preset tsan
bash scripts/run-fuzzers.sh
