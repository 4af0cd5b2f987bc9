#!/usr/bin/env bash
# Builds the 64-bit Windows DLL and its tests with MinGW-w64 and runs them
# under Wine through CTest. Run after the Linux build (its render output is
# what the Windows render is compared with).
#
# Wine is made CI-proof: a prefix of its own inside the build tree, no debug
# chatter, no Mono/Gecko installer prompts, and no winedbg, so that a crash
# exits non-zero instead of being caught by the debugger and reported as 0.
# One persistent wine server is started and warmed up before CTest (first
# boot of a prefix takes a while) and stopped afterwards, so CTest never
# waits on Wine's background processes.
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

mkdir -p "$WINEPREFIX"
stopWine  # a server left over from an interrupted run of this prefix
wineserver -p
start=$SECONDS
if ! wineboot -i >build/windows/wineboot.log 2>&1; then
  cat build/windows/wineboot.log >&2
  echo "wineboot failed" >&2
  exit 1
fi
echo "Wine prefix ready in $((SECONDS - start)) s: $WINEPREFIX"

# In two of five full runs on a fresh Wine prefix, one test program (a
# different one each time) failed after 0.02 s, less than Wine takes to start
# a program here, with no output at all, and passed when run again; 28
# further runs of one of them all passed. A failed test is therefore run once
# more, and named; a test that fails again fails the run.
if ! ctest --preset windows; then
  echo "note: running the failed Windows tests once more (see the list above)"
  ctest --preset windows --rerun-failed
fi
