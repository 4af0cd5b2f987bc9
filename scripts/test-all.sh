#!/usr/bin/env bash
# Builds everything and runs every test. This is the command CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

# At the end, pass or fail: every test that skipped, by name and reason, and
# every step an outside judge ran again (its "RETRY:" lines), from the logs
# of the CTest runs below. Only a skip because this processor lacks an
# instruction set is expected; under CI=true any other skip fails the run.
stamp=$(mktemp "${TMPDIR:-/tmp}/brimtone-test-all.XXXXXX")
trap 'summarise $?' EXIT
summarise() {
  local status=$1 logs skips retries unexpected
  mapfile -t logs < <(find build -path '*/Testing/Temporary/LastTest.log' -newer "$stamp" 2>/dev/null | sort)
  rm -f "$stamp"
  ((${#logs[@]})) || return 0
  # One line per skipped test: its build, its name, the reason it gave.
  skips=$(awk '
    FNR == 1 { split(FILENAME, p, "/Testing/"); build = p[1] }
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; reason = ""; next }
    /^SKIPPED: / && reason == "" { reason = substr($0, 10) }
    /: Skipped$/ { getline; if (reason == "") reason = $0 }
    /^\[  SKIPPED \]/ && reason == "" { reason = "skipped by GoogleTest" }
    /^<end of output>/ { if (reason != "") print build ": " name " -- " reason; reason = "" }
  ' "${logs[@]}")
  retries=$(grep -h '^RETRY:' "${logs[@]}" || true)
  echo
  echo "Skipped tests: $(grep -c . <<<"$skips" || true)"
  [[ -z $skips ]] || sed 's/^/  /' <<<"$skips"
  echo "Retried steps of outside judges: $(grep -c '^RETRY: [a-z]' <<<"$retries" || true)"
  [[ -z $retries ]] || sed 's/^/  /' <<<"$retries"
  unexpected=$(grep -v 'is not available on this processor$' <<<"$skips" || true)
  if [[ ${CI:-} == true && -n $unexpected ]]; then
    echo "FAILED: under CI=true only tests that need an instruction set this processor lacks may skip:" >&2
    sed 's/^/  /' <<<"$unexpected" >&2
    exit 1
  fi
  return "$status"
}

# The release build with GCC, then the same suite built with Clang: the audio
# must come out bit-identical from both compilers. The Clang build also
# compiles the benchmarks, so they keep building (they are run by hand).
cmake --workflow --preset default
cmake --workflow --preset clang

# The Python package: a wheel built from this tree, installed into a fresh
# virtual environment, its tests run there against plughost's renders.
bash scripts/test-python.sh

# The browser build: the WebAssembly modules in Node and in Chromium, every
# render compared with the default build's plughost byte for byte.
bash scripts/test-web.sh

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
