#!/usr/bin/env bash
# Brimtone in a real DAW: Ardour 7, headless, judges the built plug-in.
#
#   ardour_test.sh [OPTIONS] scan    PLUGIN        Ardour's scanner accepts it and
#                                                  caches the right identity.
#   ardour_test.sh [OPTIONS] session PLUGIN        a session keeps "Dry/Wet" across
#                                                  save, close and reopen.
#   ardour_test.sh [OPTIONS] export  PLUGIN HOST   audio exported from a session
#                                                  matches our command-line host's
#                                                  render bit for bit (HOST "none":
#                                                  skipped).
# Options:
#   --format vst2|vst3|lv2   PLUGIN's format (default vst2: the library file;
#                            vst3 and lv2: the bundle folder)
#   --id ID                  the ID Ardour lists the plug-in under (vst3, lv2)
#   --reference LIBRARY      the VST 2.4 library HOST renders the export's
#                            reference with (default: PLUGIN, for vst2)
#
# Everything runs in a fresh temporary HOME, so Ardour's cache, configuration
# and sessions never touch the user's own. Exits 77 (reported as skipped by
# CTest) when Ardour is not installed.
set -euo pipefail

readonly kSkip=77

usage() {
  echo "usage: $0 [--format vst2|vst3|lv2] [--id ID] [--reference LIBRARY] scan|session PLUGIN | export PLUGIN HOST" >&2
  exit 2
}
format=vst2
pluginId=""
reference=""
while [[ ${1:-} == --* ]]; do
  (($# >= 2)) || usage
  case $1 in
    --format) format=$2 ;;
    --id) pluginId=$2 ;;
    --reference) reference=$2 ;;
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
  lv2) scanner="" ;;
  *) usage ;;
esac
[[ $format == vst2 || -n $pluginId ]] || { echo "--format $format needs --id" >&2; exit 2; }
[[ -n $reference ]] || reference=$plugin
if [[ $mode == scan && -z $scanner ]]; then
  echo "SKIPPED: Ardour finds $format plug-ins without a scanner."
  exit $kSkip
fi

if [[ $mode == export && $host == none ]]; then
  echo "SKIPPED: the command-line host is not part of this build; the export is compared with its render."
  exit $kSkip
fi

missing=()
for tool in ardour7-lua ardour7-export; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[[ -z $scanner || -x $scanner ]] || missing+=("$scanner")
if ((${#missing[@]})); then
  echo "SKIPPED: Ardour 7 is not installed (missing: ${missing[*]})." \
    "Install it with: apt-get install --no-install-recommends ardour (scripts/install-deps.sh does)."
  exit $kSkip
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
export BRIMTONE_FORMAT=$format BRIMTONE_PLUGIN_ID=$pluginId

# Ardour 7.3's ardour7-export itself sometimes dies or hangs: a heap
# corruption detected when the export graph is torn down at the end of the
# export, or a deadlock between the butler thread and the start of the
# export. Both happen with no plug-in in the session at all. So a step that
# was ended by a signal, or that ran out of time, is run again from scratch,
# up to kAttempts times; a step that failed a check (exit status 1) never is.
readonly kAttempts=4

# Exit status of a comparison that found Ardour running the plug-in's blocks
# differently from what it assumes (see export_session.lua).
readonly kIrregular=3

# run NAME SECONDS [--fresh PATH] [--irregular] COMMAND...: runs a step with a
# time limit, shows its checks, and on failure its whole output, then stops.
# --fresh names a file or folder that the step creates, removed before each
# attempt. With --irregular, exit status kIrregular is returned to the caller.
run() {
  local name=$1 limit=$2
  shift 2
  local fresh="" irregular=0
  while [[ $1 == --* ]]; do
    case $1 in
      --fresh) fresh=$2; shift 2 ;;
      --irregular) irregular=1; shift ;;
      *) break ;;
    esac
  done
  local log=$work/$name.log status attempt
  echo "== $name: $*"
  for ((attempt = 1; attempt <= kAttempts; ++attempt)); do
    [[ -z $fresh ]] || rm -rf "$fresh"
    status=0
    timeout --kill-after=10 "$limit" "$@" </dev/null >"$log" 2>&1 || status=$?
    if ((status == 0 || (status != 124 && status < 128))) || ((attempt == kAttempts)); then
      break
    fi
    if ((status == 124 || status == 137)); then
      echo "note: $name attempt $attempt did not finish within ${limit}s; running it again"
    else
      echo "note: $name attempt $attempt was ended by signal $((status - 128)); running it again"
    fi
    tail -n 3 "$log" | sed 's/^/      /'
  done
  grep -E '^(ok|FAILED|IRREGULAR|first difference|Wrote|\*)' "$log" || true
  if ((irregular && status == kIrregular)); then
    return $kIrregular
  fi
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
    run session 60 --fresh "$work/session" ardour7-lua "$here/session_roundtrip.lua" "$work/session" "$copy"
    ;;
  export)
    session=$work/session
    run record 60 --fresh "$session" ardour7-lua "$here/export_session.lua" record "$session"
    run sources 60 ardour7-lua "$here/export_session.lua" sources "$session"
    # Now and then Ardour runs a period of the export as two process calls;
    # the comparison notices and asks for another export.
    for ((round = 1; ; ++round)); do
      run export 30 --fresh "$work/ardour.wav" ardour7-export -b float -o "$work/ardour.wav" "$session" brimtone
      outcome=0
      run inputs 60 --irregular ardour7-lua "$here/export_session.lua" inputs \
        "$work/ardour.wav" "$work/in.wav" "$work/in64.wav" || outcome=$?
      if ((outcome == 0)); then
        # The 64-bit render keeps the input's 64-bit float format.
        run render-32 60 "$host" render "$reference" "$work/in.wav" "$work/out.wav" \
          --set Dry/Wet=0.625 --block 1024 --precision 32 --format float
        run render-64 60 "$host" render "$reference" "$work/in64.wav" "$work/out64.wav" \
          --set Dry/Wet=0.625 --block 1024 --precision 64
        run compare 60 --irregular ardour7-lua "$here/export_session.lua" compare \
          "$work/ardour.wav" "$work/out.wav" "$work/out64.wav" || outcome=$?
      fi
      ((outcome != 0)) || break
      if ((round == kAttempts)); then
        echo "FAILED: Ardour ran the plug-in's blocks irregularly in all $kAttempts exports" >&2
        exit 1
      fi
      echo "note: export round $round: what differs fits Ardour splitting a period; exporting again"
    done
    ;;
esac
echo "PASSED: Ardour $format $mode test"
