#!/usr/bin/env bash
# Builds the 64-bit Windows modules and their tests with MinGW-w64 and runs
# them under Wine through CTest, then builds the zip and the installer the
# way a release does (unsigned here). Run after the Linux build (its render
# output is what the Windows renders are compared with).
#
# Wine is made CI-proof: a fresh prefix of its own inside the build tree on
# every run, no debug chatter, no Mono/Gecko installer prompts, and no
# winedbg, so that a crash exits non-zero instead of being caught by the
# debugger and reported as 0.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows
cmake --build --preset windows

# The same values as the "windows" test preset.
export WINEPREFIX="$PWD/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe,winemenubuilder.exe=d"
export WINEARCH=win64

stopWine() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
trap stopWine EXIT

stopWine  # a server left over from an interrupted run of this prefix
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
start=$SECONDS
# The prefix's first start. wineboot returns before it is over: a second
# wineboot, services.exe, winedevice.exe, plugplay.exe and explorer.exe go
# on starting and stopping for seconds afterwards. With no persistent server
# yet, the server exits once the last of them has ended; waiting for that
# keeps the first test programs out of the first start.
if ! wineboot -i >build/windows/wineboot.log 2>&1; then
  cat build/windows/wineboot.log >&2
  echo "wineboot failed" >&2
  exit 1
fi
wineserver -w
# One persistent server for all the test programs, with the prefix's system
# processes started once before them.
wineserver -p
wineboot >>build/windows/wineboot.log 2>&1
echo "Wine prefix ready in $((SECONDS - start)) s: $WINEPREFIX"

ctest --preset windows
stopWine

# The release packages, unsigned: both are made, neither is signed.
cpack --preset windows
for package in build/windows/Brimtone-*-win64.zip build/windows/Brimtone-*-win64-setup.exe; do
  [[ -f $package ]] || { echo "cpack made no $package" >&2; exit 1; }
done
if osslsigncode verify -in build/windows/Brimtone-*-win64-setup.exe >/dev/null 2>&1; then
  echo "the installer is signed though no certificate was given" >&2
  exit 1
fi
