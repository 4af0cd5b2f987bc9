#!/usr/bin/env bash
# Builds the 64-bit Windows modules and their tests with MinGW-w64 and runs
# them under Wine through CTest, then builds the zip and the installer the
# way a release does (unsigned here). Run after the Linux build (its render
# output is what the Windows renders are compared with).
#
# Wine is made CI-proof: a fresh prefix of its own inside the build tree on
# every run, no debug chatter, no Mono/Gecko installer prompts, and no
# winedbg, so that a crash exits non-zero instead of being caught by the
# debugger and reported as 0. One persistent wine server is started and the
# prefix booted before CTest, and the server is stopped afterwards, so CTest
# never waits on Wine's background processes. No test is run twice.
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
xvfbPid=""
stopAll() {
  stopWine
  if [[ -n $xvfbPid ]]; then
    kill "$xvfbPid" 2>/dev/null || true
    wait "$xvfbPid" 2>/dev/null || true
  fi
}
trap stopAll EXIT

# Wine needs its preloader (Debian's wine64-preloader, which wine64 only
# suggests). Without it, the C library's heap of each Wine process starts
# anywhere in the 1 GiB above wine64 (fixed at 0x7d000000) and now and then
# covers 0x7ffe0000, the page where Wine maps its shared user data: that
# process exits with status 1 before main(), and WINEDEBUG=-all hides
# Wine's message. About one test program in 5000 failed so (docs/windows.md).
if [[ ! -e /usr/lib/wine/wine64-preloader ]]; then
  echo "wine64-preloader is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# The editor's tests open windows, and Wine draws them on an X display: a
# private Xvfb of our own (it picks a free display and listens on no TCP
# port), stopped by its process id when the script ends.
command -v Xvfb >/dev/null || { echo "Xvfb is not installed (scripts/install-deps.sh installs xvfb)" >&2; exit 1; }
displayFile=$(mktemp "${TMPDIR:-/tmp}/brimtone-windows-display.XXXXXX")
Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1200x24 3>"$displayFile" >/dev/null 2>&1 &
xvfbPid=$!
for _ in $(seq 100); do
  [[ -s $displayFile ]] && break
  kill -0 "$xvfbPid" 2>/dev/null || break
  sleep 0.1
done
[[ -s $displayFile ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$displayFile")"
rm -f "$displayFile"
echo "X display for Wine: $DISPLAY (Xvfb $xvfbPid)"

stopWine  # a server left over from an interrupted run of this prefix
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
start=$SECONDS
if ! wineboot -i >build/windows/wineboot.log 2>&1; then
  cat build/windows/wineboot.log >&2
  echo "wineboot failed" >&2
  exit 1
fi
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
