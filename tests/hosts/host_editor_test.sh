#!/usr/bin/env bash
# Brimtone's own editor in real hosts written by other people, on a private
# X server (Xvfb), driven as a user drives it:
#
#   host_editor_test.sh [OPTIONS] HOST PLUGIN
#
#   HOST  jalv          jalv.gtk3 embeds the LV2 UI (through suil)
#         jalv-console  console jalv shows it through its show interface
#         ardour        Ardour 7's plug-in window (LV2 or VST3)
#         qtractor      Qtractor's plug-in editor (CLAP)
#   PLUGIN  the LV2 bundle folder, the VST3 bundle or the CLAP module
#
# Options:
#   --format lv2|vst3|clap   PLUGIN's format (default lv2)
#   --id ID                  the plug-in's LV2 URI, VST3 class ID or CLAP id
#   --kind brimtone|steady   which of our plug-ins it is (default brimtone)
#   --name NAME              the name it announces (default Brimtone)
#   --expect TOOL            editor_expect (tests/hosts/editor_expect.cpp)
#   --render TOOL            editor_render (ui/tools/editor_render.cpp)
#   --alsa-seq-stand-in LIB  for qtractor: the empty ALSA sequencer that is
#                            preloaded into Qtractor where the kernel has
#                            none (alsa_seq_stand_in.cpp)
#
# Each run: a fresh temporary HOME, its own Xvfb (-displayfd, -nolisten tcp)
# and, where the host needs one, its own JACK server (dummy driver, a name of
# its own), all started by this script and stopped by their process ids when
# it ends, pass or fail; every wait has a deadline, so a host that hangs
# fails the test. The host starts with "Dry/Wet" at kStartValue and silence
# in. Then:
#   1. the editor's window (WM_CLASS Brimtone) appears; once the meter has
#      held for the editor's history (5 s), its screenshot equals our offline
#      render of that state exactly (editor_render: Dry/Wet, the meter the
#      core shows for silence at that value, the window's size);
#   2. a drag of the Dry/Wet control with the mouse (xdotool) reaches the
#      host: jalv's printed gain meter (the plug-in's output port) moves to
#      the value the core gives for the new Dry/Wet (editor_expect works out
#      both from our editor and core), Ardour and Qtractor save the new
#      Dry/Wet in their session files;
#   3. the screenshot then equals the render of the new state: the new value
#      and the meter moved to its new reading.
# Exits 77 (reported as skipped by CTest) when the host or a tool is missing;
# under CI=true that fails instead (tests/judge_skip.sh).
set -euo pipefail

usage() {
  echo "usage: $0 [--format lv2|vst3|clap] [--id ID] [--kind brimtone|steady] [--name NAME]" \
    "--expect TOOL --render TOOL jalv|jalv-console|ardour|qtractor PLUGIN" >&2
  exit 2
}
# shellcheck source=../judge_skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/../judge_skip.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

format=lv2 pluginId="" kind=brimtone pluginName=Brimtone expectTool="" renderTool="" seqStandIn=""
while [[ ${1:-} == --* ]]; do
  (($# >= 2)) || usage
  case $1 in
    --format) format=$2 ;;
    --id) pluginId=$2 ;;
    --kind) kind=$2 ;;
    --name) pluginName=$2 ;;
    --expect) expectTool=$2 ;;
    --render) renderTool=$2 ;;
    --alsa-seq-stand-in) seqStandIn=$2 ;;
    *) usage ;;
  esac
  shift 2
done
(($# == 2)) || usage
host=$1 plugin=$2
[[ -n $pluginId && -x $expectTool && -x $renderTool ]] || usage
case $host:$format in
  jalv:lv2 | jalv-console:lv2 | ardour:lv2 | ardour:vst3 | qtractor:clap) ;;
  *) echo "$0: $host does not open $format editors here" >&2; exit 2 ;;
esac

# The value the host starts with, and the drag: right by kDragPixels.
# Qtractor 0.9.31 gives a CLAP plug-in its values back through the state it
# saved (the session's <config key="state">) and does not send it those of
# the session's <params> list (its generic form shows 0.25 while the plug-in
# holds its default, 0): the session here has no state, so the plug-in
# starts from its default.
# Console jalv 1.6.6 sends a UI shown through its show interface no value
# of an input port when it opens (with -c dry_wet=0.25 the plug-in runs at
# 0.25, its meter says so, and the UI, told nothing, shows 0): there too.
kStartValue=0.25
[[ $host != qtractor && $host != jalv-console ]] || kStartValue=0
readonly kStartValue kDragPixels=60
# The screen: room for a host's main window and, below it, the editor's.
readonly kScreen=1600x1200x24 kEditorY=800
# The editor's history (ui/editor.h kHistorySeconds) and what a settled
# picture may take beyond it; a host's start-up.
readonly kHistorySeconds=5 kSettleSeconds=12 kStartSeconds=40

# --- what this host needs ------------------------------------------------------
missing=()
need() { command -v "$1" >/dev/null || missing+=("$1 ($2)"); }
need Xvfb xvfb
need xdotool xdotool
need xwininfo x11-utils
need import imagemagick
need compare imagemagick
need stdbuf coreutils
case $host in
  jalv) need jalv.gtk3 jalv; need jackd jackd2; need jack_wait jackd2 ;;
  jalv-console) need jalv jalv; need jackd jackd2; need jack_wait jackd2 ;;
  ardour) need ardour ardour; need ardour7-lua ardour; need jackd jackd2; need jack_wait jackd2 ;;
  qtractor) need qtractor qtractor; need jackd jackd2; need jack_wait jackd2 ;;
esac
if [[ $host:$format == ardour:vst3 && ! -x /usr/lib/ardour7/ardour-vst3-scanner ]]; then
  missing+=("/usr/lib/ardour7/ardour-vst3-scanner (ardour)")
fi
if ((${#missing[@]})); then
  skip "$host's editor test needs: ${missing[*]}; scripts/install-deps.sh installs them"
fi
[[ -e $plugin ]] || { echo "FAILED: no plug-in at $plugin" >&2; exit 1; }
plugin=$(realpath "$plugin")

started=$(date +%s.%N)
work=$(mktemp -d "${TMPDIR:-/tmp}/brimtone-host-editor.XXXXXX")
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset LV2_PATH VST3_PATH CLAP_PATH LADSPA_PATH VST_PATH LXVST_PATH XAUTHORITY WAYLAND_DISPLAY

# Everything started here runs in a process group of its own (setsid);
# cleanup stops each group by its leader's id, the host first and the X
# server last, pass or fail. On failure the folder (screenshots, renders,
# logs) stays for a look, and its path is printed.
pids=()
status=1
cleanup() {
  local pid i
  # One group at a time, the last started first: the host has gone before
  # JACK is asked to stop, so jackd closes cleanly and gives back its entry
  # in JACK's registry of servers (which holds eight; a server killed
  # before it could leaves its entry behind).
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
    pid=${pids[i]}
    kill -TERM -- "-$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 -- "-$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  exec 4>&- 2>/dev/null || true
  if ((status == 0)) && [[ ${BRIMTONE_HOST_KEEP:-0} != 1 ]]; then
    rm -rf "$work"
  else
    echo "note: screenshots, renders and logs are in $work"
  fi
}
trap 'cleanup' EXIT
# A command that fails where no check expected it says which, and where.
set -E
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
# spawn LOG COMMAND...: starts COMMAND in a process group of its own.
spawn() {
  local log=$1
  shift
  setsid "$@" </dev/null >"$log" 2>&1 &
  pids+=("$!")
}
fail() {
  echo "FAILED: $*" >&2
  if [[ -n ${DISPLAY:-} ]]; then
    echo "---- windows shown:" >&2
    local w
    for w in $(xdotool search --onlyvisible --name '' 2>/dev/null || true); do
      echo "  $w $(xdotool getwindowname "$w" 2>/dev/null || true)" >&2
    done
    import -display "$DISPLAY" -window root "png:$work/failed-screen.png" 2>/dev/null || true
  fi
  exit 1
}
elapsed() { awk -v now="$(date +%s.%N)" -v then="$started" 'BEGIN { printf "%.1f", now - then }'; }

# --- the X server --------------------------------------------------------------
exec 3>"$work/display"
setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 "$kScreen" </dev/null >"$work/xvfb.log" 2>&1 &
pids+=("$!")
exec 3>&-
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
[[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=:$(head -n1 "$work/display")
echo "== Xvfb on $DISPLAY"

# --- JACK, on its dummy driver, under a name of its own -----------------------
# JACK keeps its servers in a registry of eight entries; an entry left by a
# server that died is taken over only by a server of the same name. So the
# name is the first of eight fixed ones that no running server holds.
export JACK_NO_AUDIO_RESERVATION=1
# jack_wait --check says "running" or "not running".
jack_running() { [[ $(jack_wait --server "$JACK_DEFAULT_SERVER" --check 2>/dev/null) == running ]]; }
jackStarted=0
for slot in 0 1 2 3 4 5 6 7; do
  export JACK_DEFAULT_SERVER=brimtone-host-$slot
  # Held by a running server (another test's): the next name.
  jack_running && continue
  spawn "$work/jackd.log" jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024
  for _ in $(seq 100); do
    kill -0 "${pids[-1]}" 2>/dev/null || break
    if jack_running; then
      sleep 0.3
      kill -0 "${pids[-1]}" 2>/dev/null && jackStarted=1
      break
    fi
    sleep 0.1
  done
  ((jackStarted)) && break
  # Another test took the name first, or JACK failed.
  kill -TERM -- "-${pids[-1]}" 2>/dev/null || true
  wait "${pids[-1]}" 2>/dev/null || true
  unset 'pids[-1]'
  grep -qiE 'already (active|started|running)|registered' "$work/jackd.log" || break
done
((jackStarted)) || { cat "$work/jackd.log" >&2; fail "jackd (dummy driver) did not start"; }
echo "== jackd $JACK_DEFAULT_SERVER (dummy driver, 48000 Hz, 1024 frames)"

# --- what the editor must show ---------------------------------------------------
read -r startMeter startPort < <("$expectTool" meter "$kind" "$kStartValue")

# The editor's window: the one mapped window of class Brimtone.
find_editor() {
  local deadline=$((SECONDS + kStartSeconds)) ids
  while ((SECONDS < deadline)); do
    mapfile -t ids < <(xdotool search --onlyvisible --class '^Brimtone$' 2>/dev/null || true)
    if ((${#ids[@]} == 1)); then
      editor=${ids[0]}
      return 0
    fi
    if ((${#ids[@]} == 2)); then
      # A window of the UI's own (console jalv's show interface) holding the
      # editor: the editor is the one inside the other.
      if [[ $(ancestors "${ids[0]}") == *" ${ids[1]} "* ]]; then
        editor=${ids[0]}
        return 0
      elif [[ $(ancestors "${ids[1]}") == *" ${ids[0]} "* ]]; then
        editor=${ids[1]}
        return 0
      fi
    fi
    ((${#ids[@]} <= 1)) || fail "${#ids[@]} windows of class Brimtone are shown, expected one (or one in another)"
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$hostLog" >&2; fail "$host ended before it showed the editor"; }
    sleep 0.2
  done
  cat "$hostLog" >&2
  fail "$host showed no window of class Brimtone within ${kStartSeconds}s"
}

# ancestors WINDOW: " PARENT GRANDPARENT ... " up to the root, in decimal.
ancestors() {
  local window=$1 parent list=" "
  while :; do
    parent=$(xwininfo -children -id "$window" 2>/dev/null | awk '/Parent window id:/ {print $4}' || true)
    [[ -n $parent ]] && ((parent != 0)) || break
    list+="$((parent)) "
    window=$parent
  done
  echo "$list"
}

# geometry WINDOW: sets x, y (on the screen), width, height.
geometry() {
  local info
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
  width=$(awk '/Width:/ {print $2}' <<<"$info")
  height=$(awk '/Height:/ {print $2}' <<<"$info")
}

# toplevel WINDOW: the child of the root window that holds WINDOW.
toplevel() {
  local window=$1 parent root
  root=$(xwininfo -root | awk '/Window id:/ {print $4}')
  while :; do
    parent=$(xwininfo -children -id "$window" | awk '/Parent window id:/ {print $4}')
    [[ -n $parent ]] || fail "no parent found for window $window"
    if ((parent == root)); then
      echo "$window"
      return
    fi
    window=$parent
  done
}

# No window manager runs: each host's windows open where it puts them. The
# editor's top-level window goes below the host's main window and is raised
# above everything, since a screenshot reads the screen (a window left over
# it would show in the comparison).
place_editor() {
  local top
  top=$(toplevel "$editor")
  if [[ $host != jalv && $host != jalv-console ]]; then
    xdotool windowmove "$top" 0 "$kEditorY"
    sleep 0.3
  fi
  xdotool windowraise "$top"
  geometry "$editor"
  local screenW=${kScreen%%x*} rest=${kScreen#*x}
  local screenH=${rest%%x*}
  ((x >= 0 && y >= 0 && x + width <= screenW && y + height <= screenH)) ||
    fail "the editor (${width}x${height} at $x,$y) is not wholly on the ${screenW}x${screenH} screen"
  echo "ok: the editor's window $editor is ${width}x${height} at $x,$y on the screen"
}

# expect_picture NAME DRYWET METER: waits (at most kSettleSeconds past the
# history's length) until a screenshot of the editor equals the render of
# that state exactly; the last screenshot, the render and a picture of the
# difference stay in the folder.
expect_picture() {
  local name=$1 value=$2 meter=$3 shot=$work/$1-screen.png want=$work/$1-render.png diff
  "$renderTool" --plugin "$kind" --dry-wet "$value" --meter "$meter" --scale 1 --size "${width}x${height}" --out "$want"
  local deadline=$((SECONDS + kHistorySeconds + kSettleSeconds)) shots=0
  while :; do
    import -display "$DISPLAY" -window "$editor" "png:$shot" 2>>"$work/import.log" || fail "import could not read window $editor"
    ((++shots))
    diff=$(compare -metric AE "$shot" "$want" "$work/$name-difference.png" 2>&1 >/dev/null || true)
    if [[ $diff == 0 ]]; then
      echo "ok: $name: the screenshot equals the render (Dry/Wet $value, meter $meter dB, ${width}x${height}) after $(elapsed)s, shot $shots"
      return 0
    fi
    ((SECONDS < deadline)) || break
    sleep 0.5
  done
  fail "$name: the screenshot still differs from the render in $diff pixels (Dry/Wet $value, meter $meter dB); see $shot, $want and $work/$name-difference.png"
}

# drag: presses the middle of the Dry/Wet control, drags right by
# kDragPixels in steps, lets go, and takes the pointer away (so the control
# shows no hover). Sets dragged to the value our editor gives for that drag.
drag() {
  local px py rx ry step
  read -r px py rx ry dragged < <("$expectTool" drag "$kind" "$width" "$height" 1 "$kStartValue" "$kDragPixels" 0)
  xdotool mousemove --sync --window "$editor" "$px" "$py"
  sleep 0.2
  xdotool mousedown 1
  for step in 1 2 3 4 5 6; do
    xdotool mousemove --sync --window "$editor" $((px + (rx - px) * step / 6)) $((py + (ry - py) * step / 6))
    sleep 0.05
  done
  sleep 0.2
  xdotool mouseup 1
  sleep 0.2
  xdotool mousemove --sync --window "$editor" 1 1
  xdotool mousemove --sync 1599 1199
  echo "ok: dragged from $px,$py to $rx,$ry in the editor: Dry/Wet $kStartValue -> $dragged by our editor's reading"
}

# wait_line FILE PATTERN SECONDS WHAT: waits until a line matching PATTERN
# (grep -E) appears in FILE after the line count given in $from.
wait_line() {
  local file=$1 pattern=$2 limit=$3 what=$4 deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    if tail -n "+$((from + 1))" "$file" | grep -qE "$pattern"; then
      echo "ok: $what"
      return 0
    fi
    sleep 0.1
  done
  tail -n 20 "$file" >&2
  fail "$what: no line matching '$pattern' within ${limit}s"
}

same_float() {  # same_float A B: equal as single-precision values
  [[ $(printf '%.9g' "$1") == $(printf '%.9g' "$2") ]]
}

# save_with_ctrl_s MAINWINDOW FILE: asks the host to save (Ctrl+S to its main
# window) and waits until FILE is rewritten.
save_with_ctrl_s() {
  local main=$1 file=$2 before deadline=$((SECONDS + 20))
  before=$(stat -c %Y.%N "$file" 2>/dev/null || echo none)
  # No window manager: the main window takes the focus when told, and the
  # key goes to the focused window.
  xdotool mousemove --sync 1599 1199
  xdotool windowfocus "$main" || true
  sleep 0.5
  xdotool key ctrl+s
  while ((SECONDS < deadline)); do
    [[ $(stat -c %Y.%N "$file" 2>/dev/null || echo none) != "$before" ]] && { sleep 0.5; return 0; }
    sleep 0.2
  done
  fail "$host did not save $file within 20s of Ctrl+S"
}

# Qtractor: its main window showing the session, its engine running on JACK
# (its ports there); then a double-click on the plug-in in the track's list
# of plug-ins opens the plug-in's own editor.
qtractor_open_editor() {
  local deadline=$((SECONDS + kStartSeconds)) error=""
  while ((SECONDS < deadline)); do
    error=$(xdotool search --onlyvisible --name '^Error' 2>/dev/null | head -n1 || true)
    if [[ -n $error ]]; then
      import -display "$DISPLAY" -window "$error" "png:$work/qtractor-error.png" 2>/dev/null || true
      fail "Qtractor could not start its audio/MIDI engine (it shows an error dialog: $work/qtractor-error.png)"
    fi
    mainWindow=$(xdotool search --onlyvisible --name 'editor\.qtr' 2>/dev/null | head -n1 || true)
    if [[ -n $mainWindow ]] && jack_lsp --server "$JACK_DEFAULT_SERVER" 2>/dev/null | grep -q '^Qtractor:'; then
      break
    fi
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$hostLog" >&2; fail "qtractor ended"; }
    sleep 0.2
  done
  [[ -n $mainWindow ]] || fail "Qtractor showed no main window with the session within ${kStartSeconds}s"
  echo "ok: Qtractor's engine runs on JACK: $(jack_lsp --server "$JACK_DEFAULT_SERVER" | grep -c '^Qtractor:') ports"
  sleep 1
  geometry "$mainWindow"
  # The track's plug-in list, in the track list on the left (Qtractor 0.9.31's
  # layout, no window manager, the main window at its default size).
  xdotool mousemove --sync $((x + 180)) $((y + 179))
  sleep 0.3
  xdotool click --repeat 2 --delay 80 1
}

# --- the hosts ---------------------------------------------------------------------
hostLog=$work/host.log
mainWindow=""
case $host in
  jalv | jalv-console)
    # The bundle and the LV2 vocabularies the UI's data uses.
    mkdir -p "$work/lv2"
    cp -R "$plugin" "$work/lv2/"
    export LV2_PATH=$work/lv2:/usr/lib/lv2
    if [[ $host == jalv ]]; then
      # After start-up --print-controls prints the output ports only, about
      # 30 times a second: the gain meter.
      spawn "$hostLog" timeout --kill-after=5 120 stdbuf -oL jalv.gtk3 --print-controls \
        --control "dry_wet=$kStartValue" "$pluginId"
    else
      # Console jalv reads commands on its standard input, and quits at its
      # end: a FIFO this script holds open. -s shows the UI through its show
      # interface, -p prints the output ports as jalv.gtk3's --print-controls.
      mkfifo "$work/commands"
      setsid timeout --kill-after=5 120 stdbuf -oL jalv -s -p -c "dry_wet=$kStartValue" "$pluginId" \
        <"$work/commands" >"$hostLog" 2>&1 &
      pids+=("$!")
      exec 4>"$work/commands"
    fi
    ;;
  ardour)
    export BRIMTONE_FORMAT=$format BRIMTONE_PLUGIN_ID=$pluginId BRIMTONE_PLUGIN_NAME=$pluginName
    case $format in
      lv2) folder=$work/lv2; export LV2_PATH=$folder ;;
      vst3) folder=$HOME/.vst3; export VST3_PATH=$folder ;;
    esac
    mkdir -p "$folder"
    [[ $format == lv2 && -d /usr/lib/lv2/core.lv2 ]] && ln -s /usr/lib/lv2/core.lv2 "$folder/core.lv2"
    [[ $format == lv2 && -d /usr/lib/lv2/ui.lv2 ]] && ln -s /usr/lib/lv2/ui.lv2 "$folder/ui.lv2"
    copy=$folder/$(basename "$plugin")
    cp -R "$plugin" "$copy"
    # Ardour trusts its VST3 scanner's cache only when it is newer than the
    # plug-in: an old modification time, then the scan.
    find "$copy" -exec touch -h -d '2000-01-01 00:00:00 UTC' {} +
    if [[ $format == vst3 ]]; then
      timeout --kill-after=5 60 env LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$copy" \
        >"$work/scan.log" 2>&1 || { cat "$work/scan.log" >&2; fail "Ardour's VST3 scanner did not accept $copy"; }
    fi
    timeout --kill-after=5 60 ardour7-lua "$here/ardour_editor_session.lua" "$work/session" editor "$kStartValue" \
      </dev/null >"$work/session.log" 2>&1 || { cat "$work/session.log" >&2; fail "ardour7-lua could not make the session"; }
    grep '^ok' "$work/session.log"
    windowName=$(awk '/^window P-[0-9]+-[0-9]+$/ {print $2}' "$work/session.log")
    [[ -n $windowName ]] || fail "ardour7-lua named no plug-in window"
    session=$work/session/editor.ardour
    grep -q '<Extra>' "$session" && fail "the new session already has an <Extra> node"
    # Ardour's GUI reopens the windows a session saved as visible: the
    # plug-in's own editor ("custom-ui") below the main window.
    sed -i "s|^</Session>|  <Extra>\n    <UI>\n      <Window name=\"$windowName\" visible=\"1\" x-off=\"0\" y-off=\"$kEditorY\" x-size=\"-1\" y-size=\"-1\" custom-ui=\"1\"/>\n    </UI>\n  </Extra>\n</Session>|" "$session"
    # Been here before (no first-run wizard), and the engine the session was
    # made on (no audio set-up dialog).
    mkdir -p "$XDG_CONFIG_HOME/ardour7"
    touch "$XDG_CONFIG_HOME/ardour7/.a7"
    cat >"$XDG_CONFIG_HOME/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
    spawn "$hostLog" timeout --kill-after=5 120 ardour --no-splash --no-announcements "$session"
    ;;
  qtractor)
    mkdir -p "$work/session"
    session=$work/session/editor.qtr
    sed -e "s|@DIR@|$work/session|" -e "s|@PLUGIN@|$plugin|" -e "s|@NAME@|$pluginName|" \
      -e "s|@INDEX@|$( [[ $kind == steady ]] && echo 1 || echo 0 )|" -e "s|@DRYWET@|$kStartValue|" \
      -e "s|@EDITOR_Y@|$kEditorY|" "$here/qtractor_session.qtr.in" >"$session"
    # Qtractor's engine needs the ALSA sequencer as well as JACK.
    preload=()
    if [[ ! -c /dev/snd/seq ]]; then
      [[ -n $seqStandIn && -f $seqStandIn ]] || fail "this machine has no ALSA sequencer and no --alsa-seq-stand-in was given"
      echo "note: this machine's kernel has no ALSA sequencer (no /dev/snd/seq$( [[ -d /proc/asound ]] || echo ", no /proc/asound")):" \
        "Qtractor runs with an empty one preloaded ($(basename "$seqStandIn")), its MIDI engine idle, its audio on JACK"
      preload=(env "LD_PRELOAD=$seqStandIn")
    fi
    spawn "$hostLog" timeout --kill-after=5 120 "${preload[@]}" qtractor "$session"
    ;;
esac

if [[ $host == qtractor ]]; then
  qtractor_open_editor
fi
find_editor
echo "ok: $host shows the editor: window $editor of class Brimtone after $(elapsed)s"
place_editor
expect_picture opened "$kStartValue" "$startMeter"
if [[ $host == jalv || $host == jalv-console ]]; then
  grep -qE "^gain = ${startPort//./\\.}\$" "$hostLog" ||
    fail "jalv never printed the gain meter $startPort dB for Dry/Wet $kStartValue"
  echo "ok: jalv prints the gain meter $startPort dB for Dry/Wet $kStartValue"
fi

from=$(wc -l <"$hostLog")
drag
read -r dragMeter dragPort < <("$expectTool" meter "$kind" "$dragged")
[[ $dragPort != "$startPort" ]] || fail "the drag changes Dry/Wet too little to move the meter ($startPort dB both)"
case $host in
  jalv)
    wait_line "$hostLog" "^gain = ${dragPort//./\\.}\$" 5 \
      "jalv prints the gain meter moved from $startPort to $dragPort dB (Dry/Wet $dragged by the core)"
    ;;
  jalv-console)
    wait_line "$hostLog" "^gain = ${dragPort//./\\.}\$" 5 \
      "jalv prints the gain meter moved from $startPort to $dragPort dB (Dry/Wet $dragged by the core)"
    # (Its "controls" command prints the value jalv itself set, 0.000000
    # here, not the one the UI wrote: the meter is the host's evidence.)
    ;;
  ardour)
    mainWindow=$(xdotool search --onlyvisible --name ' - Ardour$' | head -n1)
    [[ -n $mainWindow ]] || fail "no Ardour main window found to save from"
    save_with_ctrl_s "$mainWindow" "$session"
    saved=$(grep -oE '<Controllable name="Dry/Wet"[^>]* value="[^"]*"' "$session" | sed -E 's/.* value="([^"]*)"/\1/' | head -n1 || true)
    [[ -n $saved ]] || fail "the saved session holds no Dry/Wet controllable"
    same_float "$saved" "$dragged" || fail "Ardour saved Dry/Wet $saved, the drag gives $dragged"
    echo "ok: Ardour saved Dry/Wet $saved after the drag"
    ;;
  qtractor)
    save_with_ctrl_s "$mainWindow" "$session"
    # (Qt writes the attributes in no fixed order.)
    saved=$(grep -oE '<param [^>]*name="Dry/Wet"[^>]*>[^<]*</param>' "$session" | sed -E 's/.*>([^<]*)<.*/\1/' | head -n1 || true)
    [[ -n $saved ]] || fail "the saved session holds no Dry/Wet parameter"
    # Qtractor writes values to six significant digits.
    [[ $(printf '%g' "$saved") == $(printf '%g' "$dragged") ]] ||
      fail "Qtractor saved Dry/Wet $saved, the drag gives $dragged ($(printf '%g' "$dragged") to six digits)"
    echo "ok: Qtractor saved Dry/Wet $saved after the drag"
    ;;
esac
expect_picture dragged "$dragged" "$dragMeter"

status=0
echo "PASSED: $host shows the $format editor of $pluginName, drives Dry/Wet and shows the meter ($(elapsed)s)"
