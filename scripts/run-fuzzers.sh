#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time, starting
# from its committed corpus in fuzz/corpus/. Fails on any crash, sanitizer
# report, leak, timeout or mismatch, and leaves the input that caused it in
# build/fuzz/run/<target>/artifacts/.
#
#   BRIMTONE_FUZZ_SECONDS   time per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BRIMTONE_FUZZ_SECONDS:-60}

cmake --preset fuzz
cmake --build --preset fuzz

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
for target in vst2 renderer vst3 lv2 clap saved_state; do
  run=build/fuzz/run/$target
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  echo "== fuzz_$target for ${seconds}s"
  # New inputs go to the scratch corpus (first folder); the committed one
  # is only read.
  if ! build/fuzz/fuzz/fuzz_$target \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
      -artifact_prefix="$run/artifacts/" -print_final_stats=1 \
      "$run/corpus" "fuzz/corpus/$target" >"$run/log" 2>&1; then
    status=1
  fi
  if compgen -G "$run/artifacts/*" >/dev/null; then
    status=1
  fi
  if ((status)); then
    tail -n 80 "$run/log"
    echo "fuzz_$target FAILED: inputs kept in $run/artifacts/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$run/log" || true
done
