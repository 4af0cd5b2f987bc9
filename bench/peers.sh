#!/usr/bin/env bash
# Brimtone's VST 2.4, CLAP and LV2 modules beside the limiters Debian ships,
# through `plughost bench` in one run per block size: x42-dpl (x42-plugins),
# LSP Limiter Stereo (lsp-plugins-lv2) and ZaMaximX2 (zam-plugins), at 32 and
# 512 frames, 32-bit. Prints the machine's processor and instruction sets,
# the load, plughost's tables, and each plug-in's time per frame as a
# multiple of x42-dpl's in the same run.
#
#   bash bench/peers.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR is a build of the default or bench preset (build/default by
# default); ROUNDS the rounds per run (default 4000). CORE=n pins the run to
# that processor with taskset (default: not pinned). Every plug-in gets the
# same input and the same block; each keeps its default settings, Brimtone
# runs at "Dry/Wet" 0 (its default). The peers are other authors' plug-ins,
# run as a host runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
rounds=${2:-4000}
plughost=$build/host/plughost
[[ -x $plughost ]] || { echo "peers.sh: $plughost is missing: build the default preset first" >&2; exit 1; }

brimtone=("$build/vst2/Brimtone.so" "$build/clap/Brimtone.clap" "$build/lv2-bundles/Brimtone.lv2")
peers=(http://gareus.org/oss/lv2/dpl#stereo http://lsp-plug.in/plugins/lv2/limiter_stereo urn:zamaudio:ZaMaximX2)
for plugin in "${brimtone[@]}"; do
  [[ -e $plugin ]] || { echo "peers.sh: $plugin is missing" >&2; exit 1; }
done
for package in x42-plugins lsp-plugins-lv2 zam-plugins; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    { echo "peers.sh: Debian's $package is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

pin=()
if [[ -n ${CORE:-} ]]; then
  pin=(taskset -c "$CORE")
fi

echo "processor: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) processors"
flags=$(grep -m1 '^flags' /proc/cpuinfo)
sets=()
for set in sse4_2 avx avx2 fma avx512f avx512dq avx512bw avx512vl; do
  [[ " $flags " == *" $set "* ]] && sets+=("$set")
done
echo "instruction sets: ${sets[*]}"
echo "plughost: $plughost; render path: Brimtone picks the fastest its processor runs"
for block in 32 512; do
  echo
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes)"
  table=$("${pin[@]}" "$plughost" bench "${brimtone[@]}" "${peers[@]}" --block "$block" --rounds "$rounds")
  echo "$table"
  # Each line's ns/frame against x42-dpl's (the line whose library is its URI).
  echo "$table" | awk -v block="$block" '
    /^plug-in/ { header = 1; next }
    header && NF >= 4 { n++; ns[n] = $(NF - 2); lib[n] = $NF; if ($NF ~ /gareus\.org\/oss\/lv2\/dpl/) x42 = $(NF - 2) }
    END {
      if (x42 == "") { print "peers.sh: no x42-dpl line" > "/dev/stderr"; exit 1 }
      printf "block %d: ns per frame as a multiple of x42-dpl'"'"'s\n", block
      for (i = 1; i <= n; i++) printf "  %-50s %8.3f  %5.2fx\n", lib[i], ns[i], ns[i] / x42
    }'
done
