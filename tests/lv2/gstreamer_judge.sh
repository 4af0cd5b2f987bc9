#!/usr/bin/env bash
# GStreamer's LV2 bridge (Debian's gstreamer1.0-plugins-bad) judges the LV2
# bundle: it makes an element only of a plug-in whose audio ports form one
# sink and one source pad, that is, one input and one output port group.
#
#   gstreamer_judge.sh BUNDLES HOST WAVTOOL
#       gst-inspect-1.0 lists the Brimtone element, with one sink and one
#       source pad of two channels and a "Dry/Wet" property; gst-launch-1.0
#       renders a generated file through it in 512-frame buffers
#       (audiobuffersplit), at 48, 44.1 and 96 kHz, and the output must equal
#       HOST's render of the same bundle at --block 512, bit for bit, and
#       differ from its render at another block length (unless fully dry).
#
# Exits 77 (skipped) when GStreamer's tools or its LV2 bridge are missing;
# under CI=true a missing judge fails instead.
set -euo pipefail

(($# == 3)) || { echo "usage: $0 BUNDLES HOST WAVTOOL" >&2; exit 2; }
bundles=$1
host=$2
wavtool=$3
readonly element=marrowlynx-com-plugins-brimtone
# plughost finds the plug-in by URI in LV2_PATH (the bundle holds others).
readonly uri=https://marrowlynx.com/plugins/brimtone

# shellcheck source=../judge_skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/../judge_skip.sh"
for tool in gst-inspect-1.0 gst-launch-1.0; do
  command -v "$tool" >/dev/null || skip "$tool is missing; install gstreamer1.0-tools"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/brimtone-gst.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Only our bundle is visible, and GStreamer builds a fresh registry of its
# own plug-ins, so it scans the bundle as it is now.
mkdir -p "$work/lv2"
ln -s "$(cd "$bundles/Brimtone.lv2" && pwd)" "$work/lv2/Brimtone.lv2"
export LV2_PATH=$work/lv2
export HOME=$work/home
export GST_REGISTRY=$work/registry.bin

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

gst-inspect-1.0 lv2 >"$work/lv2-plugin" 2>&1 || skip "GStreamer has no LV2 bridge; install gstreamer1.0-plugins-bad"
sed -n '/features:/,$p' "$work/lv2-plugin" | sed 's/^/  /'
if ! gst-inspect-1.0 "$element" >"$work/element" 2>&1; then
  cat "$work/element" >&2
  GST_DEBUG=lv2:4 gst-inspect-1.0 lv2 2>&1 | grep -i brimtone >&2 || true
  echo "FAILED: GStreamer made no element of the plug-in" >&2
  exit 1
fi
grep -E 'Long-name|Klass' "$work/element" | sed 's/^\s*/  /'
grep -Eq '^\s+Long-name\s+Brimtone$' "$work/element" || fail "the element is not named Brimtone"
[[ $(grep -c '^  SINK: ' "$work/element") -eq 1 ]] || fail "expected exactly one sink pad"
[[ $(grep -c '^  SRC: ' "$work/element") -eq 1 ]] || fail "expected exactly one source pad"
[[ $(grep -Ec '^\s+channels: 2$' "$work/element") -eq 2 ]] || fail "expected two channels on both pads"
grep -Eq '^  dry-wet +: Dry/Wet$' "$work/element" || fail "no Dry/Wet property"

for rate in 48000 44100 96000; do
  "$wavtool" generate "$work/in.wav" 30000 "$rate" >/dev/null
  for dryWet in 0.625 1 0.3 0; do
    gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse \
      ! audiobuffersplit output-buffer-duration="512/$rate" \
      ! "$element" dry-wet="$dryWet" ! wavenc ! filesink location="$work/gst.wav" \
      || { fail "gst-launch-1.0 failed at Dry/Wet $dryWet, $rate Hz"; continue; }
    blocks=(512 1000)
    [[ $dryWet != 0 ]] || blocks=(512)  # fully dry, every block length gives the input
    for block in "${blocks[@]}"; do
      "$host" render "$uri" "$work/in.wav" "$work/host.wav" \
        --set "Dry/Wet=$dryWet" --block "$block" --format float >/dev/null
      status=0
      "$wavtool" compare "$work/gst.wav" "$work/host.wav" >"$work/compare" 2>&1 || status=$?
      echo "  $rate Hz, Dry/Wet $dryWet, GStreamer against plughost at block $block: $(cat "$work/compare")"
      if ((block == 512 && status != 0)); then
        fail "GStreamer's render differs from plughost's at block 512, $rate Hz"
      elif ((block != 512 && status != 1)); then
        fail "GStreamer's render should differ from plughost's at block $block, $rate Hz"
      fi
    done
  done
done

if ((failures)); then
  echo "FAILED: GStreamer judge ($failures problems)" >&2
  exit 1
fi
echo "PASSED: GStreamer judge"
