#!/usr/bin/env bash
# Brimtone's LV2 bundle judged by lilv's own tools (Debian's lilv-utils),
# with LV2_PATH pointing at the build's bundle and at the LV2 core
# vocabulary (lv2-dev), which names the plug-in classes, and at nothing else.
#
#   lilv_judges.sh list  BUNDLES URI NAME [URI NAME]...
#       lv2ls finds exactly these plug-ins, by URI and by name.
#   lilv_judges.sh steady BUNDLES URI
#       lv2info shows Brimtone Steady's (URI's) latency port, and its gain
#       meter after it.
#   lilv_judges.sh info  BUNDLES URI MINOR MICRO
#       lv2info shows its name, class, maintainer, hard real-time capability
#       and its six ports with ranges, the gain meter's control output last;
#       the description it writes out (-p)
#       carries the version MINOR.MICRO, which must be a release's to LV2
#       (both even, the minor version not 0).
#   lilv_judges.sh ui BUNDLES URI UI_URI BINARY
#       lv2info lists exactly one UI for the plug-in: UI_URI, an X11 UI
#       whose binary is BINARY in the bundle.
#   lilv_judges.sh apply BUNDLES URI HOST VST2MODULE WAVTOOL
#       lv2apply renders a generated file through it, at 48, 44.1 and 96 kHz;
#       the output must equal HOST's render of the VST 2.4 module, bit for
#       bit, at the block length
#       lv2apply uses: it runs the plug-in one frame at a time (run(1) per
#       frame, ports on an interleaved frame buffer). The same render at 1024
#       frames per block must differ (unless fully dry), which shows the
#       block length matters for this signal.
#
# Exits 77 (reported as skipped by CTest) when lilv-utils is not installed;
# under CI=true that fails instead, since CI must run every judge.
set -euo pipefail

usage() {
  echo "usage: $0 list BUNDLES URI NAME [URI NAME]... | steady BUNDLES URI | info BUNDLES URI MINOR MICRO | ui BUNDLES URI UI_URI BINARY | apply BUNDLES URI HOST VST2MODULE WAVTOOL" >&2
  exit 2
}
(($# >= 3)) || usage
mode=$1
bundles=$2
uri=$3

# shellcheck source=../judge_skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/../judge_skip.sh"
for tool in lv2ls lv2info lv2apply; do
  command -v "$tool" >/dev/null || skip "$tool is missing; install lilv-utils"
done
core=/usr/lib/lv2/core.lv2
[[ -f $core/lv2core.ttl ]] || { echo "FAILED: no LV2 core vocabulary at $core (lv2-dev)" >&2; exit 1; }
[[ -f $bundles/Brimtone.lv2/manifest.ttl ]] || { echo "FAILED: no bundle at $bundles/Brimtone.lv2" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brimtone-lilv.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Only these two bundles are visible: the build's and the core vocabulary.
mkdir -p "$work/lv2"
ln -s "$(cd "$bundles/Brimtone.lv2" && pwd)" "$work/lv2/Brimtone.lv2"
ln -s "$core" "$work/lv2/core.lv2"
export LV2_PATH=$work/lv2
export HOME=$work/home  # keeps ~/.lv2 out of it

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# expect_line TEXT FILE: FILE has a line matching the regular expression.
expect_line() {
  grep -Eq -- "$1" "$2" || fail "no line matching '$1'"
}

# run_tool NAME COMMAND...: runs a tool, shows what it printed, fails on a
# non-zero exit or anything on standard error (lilv reports bad data there).
run_tool() {
  local name=$1
  shift
  local status=0
  "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  echo "== $name: $*"
  sed 's/^/  | /' "$work/$name.out"
  if [[ -s $work/$name.err ]]; then
    sed 's/^/  ! /' "$work/$name.err"
    fail "$name wrote to standard error"
  fi
  ((status == 0)) || fail "$name exited with status $status"
}

case $mode in
  list)
    (($# >= 4 && $# % 2 == 0)) || usage
    uris=() names=()
    for ((k = 3; k <= $#; k += 2)); do
      uris+=("${!k}")
      next=$((k + 1))
      names+=("${!next}")
    done
    run_tool lv2ls lv2ls
    [[ $(sort "$work/lv2ls.out") == $(printf '%s\n' "${uris[@]}" | sort) ]] ||
      fail "lv2ls must list exactly ${uris[*]}"
    run_tool lv2ls-names lv2ls -n
    [[ $(sort "$work/lv2ls-names.out") == $(printf '%s\n' "${names[@]}" | sort) ]] ||
      fail "lv2ls -n must list exactly ${names[*]}"
    ;;
  steady)
    # Brimtone Steady tells hosts its latency through port 5, an integer
    # control output of 512 frames.
    run_tool lv2info lv2info "$uri"
    out=$work/lv2info.out
    expect_line '^\s+Name:\s+Brimtone Steady$' "$out"
    expect_line '^\s+Class:\s+Limiter Plugin$' "$out"
    expect_line '^\s+Has latency:\s+yes, reported by port 5$' "$out"
    awk '/^\tPort 5:/ { p = 1 } p' "$out" >"$work/latency-port"
    expect_line '^\s+Symbol:\s+latency$' "$work/latency-port"
    expect_line 'http://lv2plug.in/ns/lv2core#OutputPort' "$work/latency-port"
    expect_line '^\s+Default:\s+512\.000000$' "$work/latency-port"
    expect_line 'http://lv2plug.in/ns/lv2core#reportsLatency' "$work/latency-port"
    awk '/^\tPort 6:/ { p = 1 } p' "$out" >"$work/meter-port"
    expect_line '^\s+Symbol:\s+gain$' "$work/meter-port"
    expect_line 'http://lv2plug.in/ns/lv2core#OutputPort' "$work/meter-port"
    expect_line '^\s+Minimum:\s+-96\.000000$' "$work/meter-port"
    ;;
  info)
    run_tool lv2info lv2info "$uri"
    out=$work/lv2info.out
    expect_line "^$uri\$" "$out"
    expect_line '^\s+Name:\s+Brimtone$' "$out"
    expect_line '^\s+Class:\s+Limiter Plugin$' "$out"
    expect_line '^\s+Author:\s+marrowlynx$' "$out"
    expect_line '^\s+Has latency:\s+no$' "$out"
    expect_line '^\s+Optional Features:\s+http://lv2plug.in/ns/lv2core#hardRTCapable$' "$out"
    grep -q 'Required Features' "$out" && fail "the plug-in requires no feature"
    grep -q 'inPlaceBroken' "$out" && fail "the plug-in works in place"
    # The ports, each as one paragraph joined into a line.
    awk '/^\tPort [0-9]+:/ { if (p) print p; p = $0; next }
         p && NF { gsub(/^[ \t]+/, ""); p = p " | " $0 }
         END { if (p) print p }' "$out" >"$work/ports"
    sed 's/^/  port: /' "$work/ports"
    [[ $(wc -l <"$work/ports") -eq 6 ]] || fail "expected 6 ports"
    audio='Type: +http://lv2plug.in/ns/lv2core#AudioPort \| +http://lv2plug.in/ns/lv2core'
    expect_line "^.Port 0: \| ${audio}#InputPort \| Symbol: +in_l \|" "$work/ports"
    expect_line "^.Port 1: \| ${audio}#InputPort \| Symbol: +in_r \|" "$work/ports"
    expect_line "^.Port 2: \| ${audio}#OutputPort \| Symbol: +out_l \|" "$work/ports"
    expect_line "^.Port 3: \| ${audio}#OutputPort \| Symbol: +out_r \|" "$work/ports"
    (($# == 5)) || usage
    run_tool lv2info-p lv2info -p "$work/described.ttl" "$uri"
    expect_line "^\s+lv2:minorVersion $4 ;\$" "$work/described.ttl"
    expect_line "^\s+lv2:microVersion $5 ;\$" "$work/described.ttl"
    grep -E 'Version' "$work/described.ttl" | sed 's/^\s*/  version: /'
    # A release's version, as LV2 reads one: an odd minor or micro version,
    # or minor version 0, is a development version hosts need not show.
    (($4 > 0 && $4 % 2 == 0 && $5 % 2 == 0)) || fail "version $4.$5 is a development version to LV2"
    expect_line '^.Port 4: \| Type: +http://lv2plug.in/ns/lv2core#ControlPort \| +http://lv2plug.in/ns/lv2core#InputPort \| Symbol: +dry_wet \| Name: +Dry/Wet \| Minimum: +0\.000000 \| Maximum: +1\.000000 \| Default: +0\.000000' "$work/ports"
    expect_line '^.Port 5: \| Type: +http://lv2plug.in/ns/lv2core#ControlPort \| +http://lv2plug.in/ns/lv2core#OutputPort \| Symbol: +gain \| Name: +Gain \| Minimum: +-96\.000000 \| Maximum: +96\.000000 \| Default: +0\.000000' "$work/ports"
    ;;
  ui)
    (($# == 5)) || usage
    run_tool lv2info lv2info "$uri"
    out=$work/lv2info.out
    # The UIs paragraph: from "UIs:" to the next label at its depth.
    awk '/^\tUIs:/ { p = 1; next } p && /^\t[A-Z]/ { p = 0 } p' "$out" >"$work/uis"
    sed 's/^/  ui: /' "$work/uis"
    [[ $(grep -Ec '^\s+https?://' "$work/uis") -eq 1 ]] || fail "expected exactly one UI"
    expect_line "^\s+${4//./\\.}\$" "$work/uis"
    expect_line '^\s+Class:\s+http://lv2plug.in/ns/extensions/ui#X11UI$' "$work/uis"
    expect_line "^\s+Binary:\s+file://.*/Brimtone\.lv2/${5//./\\.}\$" "$work/uis"
    ;;
  apply)
    (($# == 6)) || usage
    host=$4
    vst2module=$5
    wavtool=$6
    for rate in 48000 44100 96000; do
      run_tool generate "$wavtool" generate "$work/in.wav" 30000 "$rate"
      for dryWet in 0.625 1 0.3 0; do
        echo "---- $rate Hz, Dry/Wet $dryWet"
        run_tool lv2apply lv2apply -c dry_wet "$dryWet" -i "$work/in.wav" -o "$work/lv2.wav" "$uri"
        blocks=(1 1024)
        [[ $dryWet != 0 ]] || blocks=(1)  # fully dry, every block length gives the input
        for block in "${blocks[@]}"; do
          run_tool "render-$block" "$host" render "$vst2module" "$work/in.wav" "$work/vst2-$block.wav" \
            --set "Dry/Wet=$dryWet" --block "$block" --precision 32 --format float
          status=0
          "$wavtool" compare "$work/lv2.wav" "$work/vst2-$block.wav" >"$work/compare" 2>&1 || status=$?
          echo "  lv2apply against VST 2.4 at block $block: $(cat "$work/compare")"
          if ((block == 1 && status != 0)); then
            fail "lv2apply's output differs from the VST 2.4 render at block 1"
          elif ((block != 1 && status != 1)); then
            fail "lv2apply's output should differ from the VST 2.4 render at block $block"
          fi
        done
      done
    done
    ;;
  *) usage ;;
esac

if ((failures)); then
  echo "FAILED: lilv $mode judge ($failures problems)" >&2
  exit 1
fi
echo "PASSED: lilv $mode judge"
