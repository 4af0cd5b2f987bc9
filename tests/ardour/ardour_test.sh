#!/usr/bin/env bash
# Brimtone in a real DAW: Ardour 7, headless, judges the built plug-in.
#
#   ardour_test.sh [OPTIONS] scan    PLUGIN        Ardour's scanner accepts it and
#                                                  caches the right identity.
#   ardour_test.sh [OPTIONS] session PLUGIN        a session keeps "Dry/Wet" across
#                                                  save, close and reopen.
#   ardour_test.sh [OPTIONS] export  PLUGIN HOST   audio exported from a session with
#                                                  "Dry/Wet" automation and near-silent
#                                                  passages matches our command-line
#                                                  host's render bit for bit.
# Options:
#   --format vst2|vst3|lv2   PLUGIN's format (default vst2: the library file;
#                            vst3 and lv2: the bundle folder)
#   --id ID                  the ID Ardour lists the plug-in under (vst3, lv2)
#   --reference LIBRARY      the VST 2.4 library HOST renders the export's
#                            reference with (default: PLUGIN, for vst2)
#   --name NAME              the name the plug-in announces (default Brimtone)
#   --block FRAMES           the plug-in renders in fixed blocks of FRAMES
#                            (Brimtone Steady: 512), and HOST renders the
#                            reference in them; by default in Ardour's
#                            periods (1024 frames). Ardour lines the
#                            plug-in's reported latency up.
#
# Everything runs in a fresh temporary HOME, so Ardour's cache, configuration
# and sessions never touch the user's own. Exits 77 (reported as skipped by
# CTest) when Ardour, or gdb for the export, is not installed; under CI=true
# that fails instead, since CI must run every judge.
set -euo pipefail

usage() {
  echo "usage: $0 [--format vst2|vst3|lv2] [--id ID] [--reference LIBRARY] [--name NAME] [--block FRAMES]" \
    "scan|session PLUGIN | export PLUGIN HOST" >&2
  exit 2
}
# shellcheck source=../judge_skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/../judge_skip.sh"
format=vst2
pluginId=""
reference=""
pluginName=Brimtone
referenceBlock=1024
while [[ ${1:-} == --* ]]; do
  (($# >= 2)) || usage
  case $1 in
    --format) format=$2 ;;
    --id) pluginId=$2 ;;
    --reference) reference=$2 ;;
    --name) pluginName=$2 ;;
    --block) referenceBlock=$2 ;;
    *) usage ;;
  esac
  shift 2
done
(($# >= 2)) || usage
mode=$1
plugin=$2
host=${3:-}
case $mode in
  scan | session) ;;
  export) [[ -n $host ]] || usage ;;
  *) usage ;;
esac
case $format in
  vst2) scanner=/usr/lib/ardour7/ardour-vst-scanner ;;
  vst3) scanner=/usr/lib/ardour7/ardour-vst3-scanner ;;
  lv2) scanner="" ;;  # Ardour finds LV2 plug-ins without a scanner
  *) usage ;;
esac
[[ $format == vst2 || -n $pluginId ]] || { echo "--format $format needs --id" >&2; exit 2; }
[[ $mode != scan || -n $scanner ]] || { echo "--format $format has no scanner to test" >&2; exit 2; }
[[ -n $reference ]] || reference=$plugin

missing=()
for tool in ardour7-lua; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[[ -z $scanner || -x $scanner ]] || missing+=("$scanner")
if ((${#missing[@]})); then
  skip "Ardour 7 is not installed (missing: ${missing[*]}); install it with: apt-get install --no-install-recommends ardour"
fi
# The export runs under gdb, which tells a crash of Ardour's own export
# teardown from any other (see run_export).
if [[ $mode == export ]] && ! command -v gdb >/dev/null; then
  skip "gdb is missing; the export test runs Ardour's export under it (apt-get install gdb)"
fi

[[ -e $plugin ]] || { echo "FAILED: no plug-in at $plugin" >&2; exit 1; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/brimtone-ardour.XXXXXX")
# BRIMTONE_ARDOUR_KEEP=1 keeps the folder (sessions, renders, logs) to look at.
if [[ ${BRIMTONE_ARDOUR_KEEP:-0} == 1 ]]; then
  echo "note: keeping $work"
else
  trap 'rm -rf "$work"' EXIT
fi

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
unset VST_PATH LXVST_PATH VST3_PATH LV2_PATH LADSPA_PATH
mkdir -p "$HOME"
export BRIMTONE_FORMAT=$format BRIMTONE_PLUGIN_ID=$pluginId BRIMTONE_PLUGIN_NAME=$pluginName
export BRIMTONE_PLUGIN_BLOCK=$referenceBlock

# run NAME SECONDS COMMAND...: runs a step with a time limit, shows its
# checks, and on failure its whole output, then stops. Steps are never run
# again: a crash, a hang or a failed check fails the test.
run() {
  local name=$1 limit=$2
  shift 2
  local log=$work/$name.log status=0
  echo "== $name: $*"
  timeout --kill-after=10 "$limit" "$@" </dev/null >"$log" 2>&1 || status=$?
  grep -E '^(ok|FAILED|first difference|Wrote|\*)' "$log" || true
  if ((status != 0)); then
    if ((status == 124 || status == 137)); then
      echo "FAILED: $name did not finish within ${limit}s" >&2
    else
      echo "FAILED: $name exited with status $status" >&2
    fi
    echo "---- full output of $name" >&2
    cat "$log" >&2
    exit 1
  fi
}

# Ardour 7.3 corrupts its own heap now and then while it exports, and aborts
# or crashes as the export ends or is torn down: malloc or free finds the
# corruption in ARDOUR::ExportStatus::finish or ExportGraphBuilder::reset
# (as the export ends), in ARDOUR::PortExportChannel's destructor, or in
# ARDOUR::ExportProfileManager's destructor when Lua collects the finished
# SimpleExport. It does so with no plug-in in the session at all. One saved
# session exported 90 times with the plug-in removed crashed there 11 times;
# with Brimtone Steady in it, 22 of 90 (valgrind finds no error in its
# exports); earlier counts: 8 of 30 without a plug-in, 6 of 30 with Debian's
# ZamCompX2, 9 of 145 with Brimtone. No crash had a frame of a plug-in.
# The export runs under gdb, and only a crash whose crashing thread is in
# exactly those places, with no frame of the plug-in's module, is retried,
# at most kExportAttempts times in all (at the highest rate seen, one in four,
# all eight crash about once in 65,000 exports); every retry is reported on a
# line starting "RETRY:", which scripts/test-all.sh lists at the end of the
# run. Anything else (another crash, a hang, a failed check) fails at once.
readonly kExportAttempts=8

# The crashing thread's backtrace from gdb's "thread apply all bt" in LOG.
crashed_thread() {
  local log=$1 thread
  thread=$(grep -m1 -oE '^Thread [0-9]+ "[^"]*" received signal' "$log" | awk '{print $2}' || true)
  [[ -n $thread ]] || return 0
  awk -v t="$thread" '$0 ~ "^Thread " t " \\(" { on = 1; next } on && /^$/ { exit } on { print }' "$log"
}

# Whether the backtrace on stdin is Ardour's export-teardown heap corruption.
ardour_export_teardown() {
  local frames
  frames=$(cat)
  grep -qE '\b(malloc_printerr|_int_free|_int_malloc|__libc_free|arena_for_chunk|unlink_chunk)\b' <<<"$frames" &&
    grep -qE 'ARDOUR::(ExportStatus::finish|ExportGraphBuilder::reset|PortExportChannel::~PortExportChannel|ExportProfileManager::~ExportProfileManager)\(' <<<"$frames" &&
    ! grep -qF "$(basename "$copy")" <<<"$frames"
}

# run_export ARDOUR_EXPORT: Ardour's export of the session (export_session.lua
# export), under gdb.
run_export() {
  local out=$1 log=$work/export.log status attempt frames signal teardown=0
  local lua
  lua=$(command -v ardour7-lua)
  echo "== export: ardour7-lua $here/export_session.lua export $session $out (under gdb)"
  for ((attempt = 1; attempt <= kExportAttempts; ++attempt)); do
    rm -f "$out"
    status=0
    timeout --kill-after=10 120 gdb -q -batch -nx -return-child-result \
      -ex 'set disable-randomization off' -ex 'set pagination off' -ex 'set print thread-events off' \
      -ex 'handle SIGPIPE nostop noprint pass' \
      -ex run -ex 'thread apply all bt' \
      --args /bin/sh "$lua" "$here/export_session.lua" export "$session" "$out" </dev/null >"$log" 2>&1 || status=$?
    signal=$(grep -m1 -oE 'received signal SIG[A-Z]+' "$log" | awk '{print $3}' || true)
    if [[ -z $signal ]]; then
      break
    fi
    frames=$(crashed_thread "$log")
    teardown=0
    if [[ $signal =~ ^SIG(ABRT|SEGV)$ ]] && ardour_export_teardown <<<"$frames"; then
      teardown=1
    fi
    if ((teardown && attempt < kExportAttempts)); then
      echo "RETRY: export attempt $attempt of $kExportAttempts ended with $signal in Ardour's own export teardown" \
        "(heap corruption found by malloc or free, as without any plug-in); exporting again. Crashing thread:"
      grep -E '^#' <<<"$frames" | head -n 14 | sed 's/^/RETRY:   /'
      continue
    fi
    status=1
    break
  done
  grep -E '^(ok|FAILED|Wrote)' "$log" || true
  if ((status != 0)) || [[ -n $signal ]]; then
    if ((status == 124 || status == 137)); then
      echo "FAILED: export did not finish within 120s" >&2
    elif ((teardown)); then
      echo "FAILED: export crashed in Ardour's export teardown in all $kExportAttempts attempts" >&2
    elif [[ -n $signal ]]; then
      echo "FAILED: export ended with $signal, and not in the teardown crash Ardour shows without a plug-in" >&2
    else
      echo "FAILED: export exited with status $status" >&2
    fi
    echo "---- full output of export" >&2
    cat "$log" >&2
    exit 1
  fi
}

# Install a copy where Ardour looks for the format. Ardour trusts a scanner's
# cache entry only when it is newer than the plug-in, so the copy gets an old
# modification time before the scan writes the cache.
case $format in
  vst2) folder=$work/vst; export LXVST_PATH=$folder ;;
  vst3) folder=$HOME/.vst3; export VST3_PATH=$folder ;;
  lv2) folder=$work/lv2; export LV2_PATH=$folder ;;
esac
mkdir -p "$folder"
# Ardour names an LV2 plug-in's class ("Limiter Plugin") from the LV2 core
# vocabulary, which every system with LV2 has beside the plug-ins.
if [[ $format == lv2 && -d /usr/lib/lv2/core.lv2 ]]; then
  ln -s /usr/lib/lv2/core.lv2 "$folder/core.lv2"
fi
copy=$folder/$(basename "$plugin")
cp -R "$plugin" "$copy"
find "$copy" -exec touch -h -d '2000-01-01 00:00:00 UTC' {} +

caches=()
if [[ -n $scanner ]]; then
  run scan 60 env LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$copy"
  shopt -s nullglob
  caches=("$XDG_CACHE_HOME"/ardour7/vst/*.v[23]i)
  if ((${#caches[@]} != 1)); then
    echo "FAILED: expected one cache file under ~/.cache/ardour7/vst/, found ${#caches[@]}" >&2
    exit 1
  fi
  if [[ ! ${caches[0]} -nt $copy ]]; then
    echo "FAILED: the cache file ${caches[0]} is not newer than the plug-in" >&2
    exit 1
  fi
  echo "ok: cache file ${caches[0]#"$work"/} is newer than the plug-in"
fi

case $mode in
  scan)
    run cache 60 ardour7-lua "$here/check_cache.lua" "${caches[0]}" "$copy"
    ;;
  session)
    run session 60 ardour7-lua "$here/session_roundtrip.lua" "$work/session" "$copy"
    ;;
  export)
    session=$work/session
    run record 60 ardour7-lua "$here/export_session.lua" record "$session"
    run sources 60 ardour7-lua "$here/export_session.lua" sources "$session"
    run_export "$work/ardour.wav"
    # The noise generators' phase in Ardour, from the silence before the
    # region; then plughost renders the same frames with the same changes.
    run silence 60 ardour7-lua "$here/export_session.lua" silence "$work/ardour.wav" "$work/zeros.wav" "$work/set.args"
    mapfile -t setArgs <"$work/set.args"
    run render-silence 120 "$host" render "$reference" "$work/zeros.wav" "$work/zeros-out.wav" \
      "${setArgs[@]}" --block "$referenceBlock" --precision 32 --format float
    run inputs 120 ardour7-lua "$here/export_session.lua" inputs "$work/ardour.wav" "$work/zeros-out.wav" \
      "$work/in.wav" "$work/automate.args" "$work/lead"
    mapfile -t automateArgs <"$work/automate.args"
    run render 60 "$host" render "$reference" "$work/in.wav" "$work/out.wav" \
      "${setArgs[@]}" "${automateArgs[@]}" --block "$referenceBlock" --precision 32 --format float
    run render-constant 60 "$host" render "$reference" "$work/in.wav" "$work/constant.wav" \
      "${setArgs[@]}" --block "$referenceBlock" --precision 32 --format float
    run compare 120 ardour7-lua "$here/export_session.lua" compare \
      "$work/ardour.wav" "$work/out.wav" "$work/constant.wav" "$work/lead"
    ;;
esac
echo "PASSED: Ardour $format $mode test"
