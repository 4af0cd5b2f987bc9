#!/usr/bin/env bash
# Brimtone judged by Qtractor's plug-in scanner (qtractor_plugin_scan, from
# Debian's qtractor package): it reads "TYPE:/absolute/path" lines on
# standard input and prints, for each plug-in it can load, one line
#   TYPE|name|audio ins:outs|MIDI ins:outs|control ins:outs|flags|path|index|id
# on standard output (complaints go to standard error). The CLAP id field is
# a hash Qtractor seeds afresh on every run, so it is not compared.
#
# Brimtone Steady must stand beside Brimtone: the CLAP module's second
# plug-in, and a VST 2.4 library of its own.
#
# Usage: qtractor_scan_test.sh SCANNER Brimtone.clap Brimtone.so BrimtoneSteady.so
# Exits 77 (skipped) when the scanner is not installed; under CI=true that
# fails instead, since CI must run every judge.
set -euo pipefail
scanner=$1 clap=$2 vst=$3 steadyVst=$4
# shellcheck source=../judge_skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/../judge_skip.sh"
if [[ ! -x $scanner ]]; then
  skip "qtractor_plugin_scan is not installed at $scanner (apt-get install qtractor)"
fi

# Headless: no display, and Qt told not to look for one.
out=$(printf 'CLAP:%s\nVST:%s\nVST:%s\nCLAP:%s\n' "$clap" "$vst" "$steadyVst" "$vst" |
      env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 60 "$scanner" 2>scan.err)
echo "scanner printed:"
echo "$out"
if [[ -s scan.err ]]; then
  echo "scanner complained:"
  cat scan.err
fi

fail=0
expect() {  # expect TYPE PATH INDEX NAME ID-PATTERN OUTPUT-PARAMETERS
  local line
  line=$(grep -F "|$2|$3|" <<<"$out" | grep "^$1|" || true)
  if [[ $(grep -c . <<<"$line") -ne 1 ]]; then
    echo "FAIL: expected one $1 line for $2, plug-in $3"
    fail=1
    return
  fi
  if [[ ! $line =~ ^$1\|$4\|2:2\|0:0\|1:$6\|[A-Z,]*\|$2\|$3\|$5$ ]]; then
    echo "FAIL: $1 line does not read $4, 2:2 audio, no MIDI, one parameter in and $6 out: $line"
    fail=1
  fi
}
# The CLAP module holds both plug-ins, in this order; the VST 2.4 library one.
# Qtractor counts the CLAP plug-ins' read-only gain meter as an output
# parameter; VST 2.4 has none.
expect CLAP "$clap" 0 Brimtone '0x[0-9a-f]+' 1
expect CLAP "$clap" 1 'Brimtone Steady' '0x[0-9a-f]+' 1
[[ $(grep -c "^CLAP|" <<<"$out") -eq 2 ]] || { echo "FAIL: expected two CLAP plug-ins"; fail=1; }
expect VST "$vst" 0 Brimtone '0x62726d74' 0
expect VST "$steadyVst" 0 'Brimtone Steady' '0x62726d73' 0
# The VST 2.4 library is no CLAP module: the scanner must not list it as one.
if grep -q "^CLAP|.*|$vst|" <<<"$out"; then
  echo "FAIL: the scanner read the VST 2.4 library as a CLAP module"
  fail=1
fi
[[ $fail -eq 0 ]] && echo "PASS"
exit $fail
