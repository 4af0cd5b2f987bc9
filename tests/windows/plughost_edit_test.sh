#!/usr/bin/env bash
# plughost edit on Windows, under Wine on the X display scripts/test-windows.sh
# gives it, driven as a user drives it: the window found by its title, the
# editor's pixels compared exactly with the offline render (editor_render),
# a drag on the Dry/Wet control through xdotool printed as a gesture with
# rising values and the meter moving, a double-click back to the default,
# and the pixels compared again.
#
#   plughost_edit_test.sh PLUGHOST_EXE EDITOR_RENDER_EXE PLUGIN brimtone|steady FORMAT
#
# FORMAT is what plughost prints for the plug-in ("VST3", "CLAP"). Needs
# Wine, an X display (DISPLAY), xdotool, xwininfo and ImageMagick's import;
# exits 77 (skipped) when one is missing, and fails instead under CI=true.
set -euo pipefail

(($# == 5)) || { echo "usage: $0 PLUGHOST_EXE EDITOR_RENDER_EXE PLUGIN brimtone|steady FORMAT" >&2; exit 2; }
plughost=$1
editorRender=$2
plugin=$3
which=$4
format=$5

# shellcheck source=../judge_skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/../judge_skip.sh"
for tool in wine xdotool xwininfo import; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs wine, xdotool, x11-utils, imagemagick)"
done
[[ -n ${DISPLAY:-} ]] || skip "no X display for Wine (scripts/test-windows.sh starts a private Xvfb)"

work=$(mktemp -d "${TMPDIR:-/tmp}/brimtone-windows-edit.XXXXXX")
hostPid=""
cleanup() {
  if [[ -n $hostPid ]] && kill -0 "$hostPid" 2>/dev/null; then
    kill "$hostPid" 2>/dev/null || true
    wait "$hostPid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# What plughost printed so far.
printed() { cat "$work/out"; }
# Waits up to $2 seconds for a printed line matching $1.
await_line() {
  for _ in $(seq $(($2 * 10))); do
    grep -Eq -- "$1" "$work/out" && return 0
    kill -0 "$hostPid" 2>/dev/null || break
    sleep 0.1
  done
  grep -Eq -- "$1" "$work/out"
}

# The editor's window as the screen shows it, compared with the offline
# render of Dry/Wet $1 and a meter held at $2 dB.
compare_with_render() {
  local shot=$work/shot-$3.png
  import -window "$window" "$shot"
  local status=0
  wine "$editorRender" --plugin "$which" --dry-wet "$1" --meter "$2" --compare "Z:$shot" >"$work/compare" 2>&1 || status=$?
  echo "  screenshot $3 against the render of Dry/Wet $1, meter $2 dB: $(tr -d '\r' <"$work/compare")"
  ((status == 0)) || fail "screenshot $3 differs from the offline render"
}

# Long enough for two held meters (the history spans 5 s) and the drag.
wine "$plughost" edit "$plugin" --seconds 22 >"$work/out" 2>"$work/err" &
hostPid=$!
await_line "^editor $format [0-9]+x[0-9]+" 30 || {
  printed
  tr -d '\r' <"$work/err" >&2
  echo "FAILED: plughost edit opened no $format editor" >&2
  exit 1
}
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^plughost: Brimtone' 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || { echo "FAILED: no window titled 'plughost: Brimtone'" >&2; exit 1; }
geometry=$(xwininfo -id "$window")
x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$geometry")
width=$(awk '/Width:/ { print $2 }' <<<"$geometry")
height=$(awk '/Height:/ { print $2 }' <<<"$geometry")
echo "== window $window at ($x, $y), ${width}x$height; plughost: $(head -n 1 "$work/out" | tr -d '\r')"
grep -Eq "^editor $format ${width}x$height" "$work/out" || fail "the window is not the editor's size"

# At Dry/Wet 0 the gain is 0 dB in every block: held for the whole history.
xdotool mousemove $((x + width + 40)) $((y + height + 40))
sleep 6
compare_with_render 0 0 held

# The control's track runs along the bottom, 16 pixels above the edge.
trackY=$((y + height - 16))
startX=$((x + width / 2))
xdotool mousemove "$startX" "$trackY"
sleep 0.2
xdotool mousedown 1
for step in 20 40 60 80; do
  sleep 0.1
  xdotool mousemove $((startX + step)) "$trackY"
done
sleep 0.1
xdotool mouseup 1
await_line '^gesture Dry/Wet end' 5 || fail "no gesture end after the drag"
sleep 1
tr -d '\r' <"$work/out" >"$work/lines"
begin=$(grep -n '^gesture Dry/Wet begin' "$work/lines" | head -n 1 | cut -d: -f1)
end=$(grep -n '^gesture Dry/Wet end' "$work/lines" | head -n 1 | cut -d: -f1)
if [[ -z $begin || -z $end ]] || ((begin >= end)); then
  fail "the drag printed no gesture begin before its end"
else
  values=$(sed -n "${begin},${end}p" "$work/lines" | awk '/^param Dry\/Wet / { print $3 }')
  echo "  dragged: $(tr '\n' ' ' <<<"$values")"
  [[ -n $values ]] || fail "the drag printed no Dry/Wet value"
  awk 'NR > 1 && $1 <= last { bad = 1 } { last = $1 } END { exit bad || last <= 0.1 }' <<<"$values" ||
    fail "the dragged values do not rise well above 0"
  # The meter moves off 0 dB once the wet share is heard.
  after=$(tail -n +"$end" "$work/lines" | awk '/^meter / { print $2 }')
  awk '$1 > 0.5 { moved = 1 } END { exit !moved }' <<<"$after" || fail "the meter did not move after the drag"
fi

# A double-click sets the default, 0, and the meter comes back to 0 dB.
xdotool mousemove "$startX" "$trackY" click --repeat 2 --delay 80 1
await_line '^param Dry/Wet 0\.000000' 5 || fail "a double-click printed no Dry/Wet 0"
xdotool mousemove $((x + width + 40)) $((y + height + 40))
sleep 6.5
compare_with_render 0 0 reset

wait "$hostPid" || fail "plughost exited with status $?"
hostPid=""
tr -d '\r' <"$work/out" | grep -v '^meter ' | sed 's/^/  | /'
echo "  ($(grep -c '^meter ' "$work/out") meter lines)"
grep -q '^closed time' "$work/out" || fail "plughost did not close when its time was up"
if ((failures)); then
  tr -d '\r' <"$work/err" >&2
  echo "FAILED: plughost edit on Windows ($failures problems)" >&2
  exit 1
fi
echo "PASSED: plughost edit on Windows, $format"
