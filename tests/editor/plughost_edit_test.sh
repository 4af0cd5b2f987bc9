#!/usr/bin/env bash
# plughost edit end to end on a private Xvfb: the VST3 and CLAP editors and
# the LV2 UI opened, dragged with xdotool (the edits and the meter read back from the
# printed lines), the window closed (destroyed, editor inside), SIGINT, and
# the one-line answers without a display, without libxcb and for a plug-in
# without an editor.
# Usage: plughost_edit_test.sh PLUGHOST VST3_BUNDLE CLAP_MODULE VST2_MODULE NO_XCB_PRELOAD [LV2_BUNDLE]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../judge_skip.sh"
plughost=$1 vst3=$2 clap=$3 vst2=$4 noxcb=$5 lv2=${6:-}

command -v Xvfb >/dev/null || skip "Xvfb is not installed (Debian package xvfb)"
command -v xdotool >/dev/null || skip "xdotool is not installed (Debian package xdotool)"

work=$(mktemp -d "${TMPDIR:-/tmp}/plughost-edit.XXXXXX")
xvfb=""
host=""
cleanup() {
  [[ -n $host ]] && kill "$host" 2>/dev/null
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "FAILED: Xvfb gave no display"; exit 1; }
export DISPLAY=:$(head -1 "$work/display")

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Waits for the editor's window and prints its id.
editor_window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --class Brimtone 2>/dev/null | head -1)
    [[ -n $id ]] && break
    sleep 0.05
  done
  echo "$id"
}

# A drag of Dry/Wet's control to the right.
drag() {
  local id=$1 X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$id")"
  local x=$((X + WIDTH / 2)) y=$((Y + HEIGHT - 6))
  xdotool mousemove $x $y mousedown 1
  sleep 0.05
  xdotool mousemove $((x + 20)) $y
  sleep 0.05
  xdotool mousemove $((x + 60)) $y mouseup 1
  xdotool mousemove 1270 1010
}

plugins=("$vst3" "$clap")
[[ -n $lv2 ]] && plugins+=("$lv2")
for plugin in "${plugins[@]}"; do
  case $plugin in *.vst3) format=VST3 ;; *.lv2) format=LV2 ;; *) format=CLAP ;; esac
  out=$work/$format.txt
  "$plughost" edit "$plugin" --seconds 3 --out "$work/$format.wav" >"$out" 2>"$work/$format.err" &
  host=$!
  id=$(editor_window)
  [[ -n $id ]] || fail "$format: no editor window"
  [[ -n $id ]] && drag "$id"
  # The window resized by the user: the editor follows, within its limits.
  top=$(xdotool search --class Plughost 2>/dev/null | head -1)
  if [[ -n $top && -n $id ]]; then
    xdotool windowsize "$top" 500 300
    sleep 0.4
    size=$(xdotool getwindowgeometry "$id" | awk '/Geometry/ {print $2}')
    [[ $size == 500x300 ]] || fail "$format: editor at $size after the window became 500x300"
    xdotool windowsize "$top" 100 50
    sleep 0.4
    size=$(xdotool getwindowgeometry "$id" | awk '/Geometry/ {print $2}')
    top_size=$(xdotool getwindowgeometry "$top" | awk '/Geometry/ {print $2}')
    [[ $size == 300x170 && $top_size == 300x170 ]] || fail "$format: editor $size, window $top_size after 100x50"
  fi
  wait "$host"
  status=$?
  host=""
  [[ $status -eq 0 ]] || fail "$format: exit status $status: $(cat "$work/$format.err")"
  head -1 "$out" | grep -qx "editor $format 360x200" || fail "$format: first line: $(head -1 "$out")"
  tail -1 "$out" | grep -qx "closed time" || fail "$format: last line: $(tail -1 "$out")"
  # The gesture: begin, rising values, end, in that order.
  edits=$(grep -E '^(gesture|param) ' "$out")
  head -1 <<<"$edits" | grep -qx "gesture Dry/Wet begin" || fail "$format: edits start: $edits"
  tail -1 <<<"$edits" | grep -qx "gesture Dry/Wet end" || fail "$format: edits end: $edits"
  values=$(grep -E '^param Dry/Wet [0-9.]+$' "$out" | awk '{print $3}')
  [[ $(wc -l <<<"$values") -ge 1 && -n $values ]] || fail "$format: no values"
  sort -n -c <<<"$values" 2>/dev/null || fail "$format: values not rising: $values"
  awk 'NR == 1 && $1 > 0 { ok = 1 } END { exit !ok }' <<<"$values" || fail "$format: values: $values"
  # The meter, about ten lines a second, moved off 0 dB by the edit.
  meters=$(grep -cE '^meter -?[0-9]+\.[0-9] dB$' "$out")
  [[ $meters -ge 20 && $meters -le 40 ]] || fail "$format: $meters meter lines in 3 s"
  grep -E '^meter ' "$out" | grep -vqx "meter 0.0 dB" || fail "$format: the meter never moved"
  # Every line is one of the documented kinds.
  grep -vE '^(editor [A-Z0-9]+ [0-9]+x[0-9]+|param .+ [0-9]+\.[0-9]{6}|gesture .+ (begin|end)|meter -?[0-9]+\.[0-9] dB|closed (window|interrupted|time))$' "$out" &&
    fail "$format: lines outside the format"
  [[ -s $work/$format.wav ]] || fail "$format: --out wrote nothing"
done

# The window destroyed (with the editor inside it) while the editor is open.
"$plughost" edit "$clap" --seconds 20 >"$work/closed.txt" 2>&1 &
host=$!
id=$(editor_window)
top=$(xdotool search --class Plughost 2>/dev/null | head -1)
[[ -n $top ]] && xdotool windowclose "$top"
wait "$host"
status=$?
host=""
[[ $status -eq 0 ]] || fail "window closed: exit status $status: $(cat "$work/closed.txt")"
tail -1 "$work/closed.txt" | grep -qx "closed window" || fail "window closed: $(tail -1 "$work/closed.txt")"

# SIGINT ends it cleanly.
"$plughost" edit "$vst3" --seconds 20 >"$work/interrupt.txt" 2>&1 &
host=$!
id=$(editor_window)
kill -INT "$host"
wait "$host"
status=$?
host=""
[[ $status -eq 0 ]] || fail "SIGINT: exit status $status"
tail -1 "$work/interrupt.txt" | grep -qx "closed interrupted" || fail "SIGINT: $(tail -1 "$work/interrupt.txt")"

# One line each, exit status 1: no display, no libxcb, no editor.
check_error() {
  local what=$1 pattern=$2
  shift 2
  local text status
  text=$("$@" 2>&1)
  status=$?
  [[ $status -eq 1 ]] || fail "$what: exit status $status"
  [[ $(wc -l <<<"$text") -eq 1 ]] || fail "$what: more than one line: $text"
  grep -qE "^plughost: error: .*$pattern" <<<"$text" || fail "$what: $text"
}
check_error "no display" "no X display" env -u DISPLAY "$plughost" edit "$vst3" --seconds 1
check_error "no libxcb" "libxcb" env LD_PRELOAD="$noxcb" "$plughost" edit "$clap" --seconds 1
check_error "VST 2.4" "has no editor" "$plughost" edit "$vst2" --seconds 1
check_error "bad scale" "scale" "$plughost" edit "$vst3" --scale 9

if ((failures)); then
  exit 1
fi
echo "plughost edit: the ${plugins[*]##*/} editors driven, closed, interrupted; errors answered in one line"
