#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests and the
# tools need. Safe to run again; skips apt when everything is already there.
set -euo pipefail

packages=(
  build-essential clang cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libmpfr-dev libgmp-dev
  # The editor's PNG files (its tests and its offline render, never the
  # modules), for Linux and for the Windows and arm64 builds' tests (the
  # arm64 one is with the other arm64 libraries below); xfonts-base holds
  # the misc-fixed fonts its font table was made from (ui/font/README.md).
  zlib1g-dev libz-mingw-w64-dev xfonts-base
  # The editor's X11 view: XCB's headers (the library itself is opened with
  # dlopen at run time), and its tests on a private Xvfb, driven through
  # XTest and read back with GetImage by the tests' own X client.
  libxcb1-dev libxcb-xtest0-dev xvfb
  # plughost edit's end-to-end tests drive the editor with xdotool (on
  # Linux, and the Windows build's under Wine on that Xvfb, whose
  # screenshots ImageMagick's import takes and whose geometry xwininfo,
  # of x11-utils, reads).
  xdotool imagemagick x11-utils
  # The 64-bit Windows build (GoogleTest built from the sources googletest
  # ships), its tests under Wine, and the package checks.
  g++-mingw-w64-x86-64-posix googletest wine wine64 unzip dpkg-dev
  # Wine's preloader, which reserves the address ranges Wine needs before the
  # C library maps anything there: without it a Wine process now and then
  # finds its shared user data page taken and exits at once, silently.
  wine64-preloader
  # The Windows installer (NSIS), its Authenticode signing and the throwaway
  # certificate its test signs with, and Debian's package checker.
  nsis osslsigncode openssl lintian
  # The command-line host, and other vendors' plug-ins it is tested with
  # (swh-lv2's mono amplifier among them).
  libsndfile1-dev libcli11-dev nlohmann-json3-dev libebur128-dev
  zam-plugins dpf-plugins-vst swh-lv2
  # Debian's limiters that bench/peers.sh times Brimtone beside (with
  # zam-plugins' ZaMaximX2).
  x42-plugins lsp-plugins-lv2
  # Its LV2 backend (lilv), and Ardour's LV2 plug-ins it is tested with.
  # lv2-dev also holds the LV2 plug-in's headers, and lilv-utils the lilv
  # tools that judge its bundle; lv2-dev's lv2_validate runs sordi's
  # sord_validate, which judges the bundle's data.
  liblilv-dev lilv-utils lv2-dev sordi ardour-lv2-plugins
  # GStreamer, whose LV2 bridge judges the LV2 bundle.
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # Qtractor, whose plug-in scanner judges the CLAP and VST 2.4 modules.
  qtractor
  # Ardour 7, run headless by the tests under tests/ardour (no recommends:
  # the installer below never pulls them in), and gdb, which runs Ardour's
  # export there to tell Ardour's own crash from any other.
  ardour gdb
  # The editor in real hosts (tests/hosts): jalv (jalv.gtk3 and console
  # jalv) and JACK's server with its dummy driver for it, Ardour and
  # Qtractor (above); each on a private X server (Xvfb, above), driven with
  # xdotool, its windows found with x11-utils' xwininfo, screenshots taken
  # and compared with ImageMagick's import and compare.
  jalv jackd2 xdotool x11-utils imagemagick
  # Sanitizers, fuzzing and the leak check.
  libclang-rt-14-dev valgrind
  # The 64-bit ARM Linux cross build, its tests under qemu-user, and the arm64
  # libraries the host and the reference renderer link (Debian multiarch: the
  # arm64 architecture is added below).
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user-static
  libc6:arm64 libsndfile1-dev:arm64 liblilv-dev:arm64 libebur128-dev:arm64 libmpfr-dev:arm64 libgmp-dev:arm64
  zlib1g-dev:arm64
  # The browser build (emscripten) and its tests: Node, Chromium and Firefox,
  # driven headless by puppeteer-core (npm ci installs it from the lock file),
  # and ffmpeg, which makes the FLAC, Ogg, MP3 and AAC files the page opens.
  emscripten nodejs chromium firefox-esr ffmpeg
  # The Python package: its compiled module (pybind11, Debian's Python 3),
  # the wheel built without isolation (setuptools, wheel, pip, venv), what it
  # runs with (numpy, Dask's distributed, tqdm) and its tests (pytest,
  # soundfile, psutil).
  python3 python3-dev pybind11-dev python3-setuptools python3-wheel python3-pip python3-venv
  python3-numpy python3-distributed python3-tqdm python3-pytest python3-soundfile python3-psutil
)
# Debian ships npm apart from nodejs; a Node.js build that carries its own
# npm needs none.
command -v npm >/dev/null || packages+=(npm)

# --list prints the packages, one per line, and installs nothing.
if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
  fi
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
