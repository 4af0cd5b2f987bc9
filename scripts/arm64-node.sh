#!/usr/bin/env bash
# Debian's arm64 Node.js (Node 18) and the libraries it loads, unpacked into
# build/arm64-node/root for qemu-aarch64-static -L: a WebAssembly engine
# whose NaN bits are ARM's, for the browser build's NaN test
# (scripts/test-web.sh). The packages come from Debian's archive with
# apt-get download (the arm64 architecture is added by
# scripts/install-deps.sh and .ci/run) and are unpacked with dpkg -x, not
# installed. Done once: a later run finds them by their stamp. Prints the
# root folder.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  nodejs:arm64 libnode108:arm64 libuv1:arm64 libicu72:arm64 libssl3:arm64 libc-ares2:arm64 libbrotli1:arm64
  libnghttp2-14:arm64 zlib1g:arm64 libstdc++6:arm64 libgcc-s1:arm64 libc6:arm64
  # The modules Debian's Node loads from /usr/share/nodejs.
  node-cjs-module-lexer node-acorn node-undici
)
dir=build/arm64-node
stamp="${packages[*]}"
if [[ -x $dir/root/usr/bin/node && -f $dir/stamp && $(<"$dir/stamp") == "$stamp" ]]; then
  echo "$PWD/$dir/root"
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/root"
if ! (cd "$dir/debs" && apt-get download "${packages[@]}") >&2; then
  echo "FAILED: apt-get download of Debian's arm64 Node (is arm64 in dpkg --print-foreign-architectures, and apt-get update run?)" >&2
  exit 1
fi
for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/root"; done
rm -rf "$dir/debs"
echo "$stamp" >"$dir/stamp"
echo "$PWD/$dir/root"
