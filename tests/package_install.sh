#!/usr/bin/env bash
# Installs the Debian packages (brimtone, plughost, python3-brimtone) with
# dpkg as a user would, uses them, removes and purges them, and checks that
# nothing of them is left behind: no file, no folder, no byte-compiled
# module, and `import brimtone` fails again.
#
# It does so on this machine's own system (its dpkg database, its Python,
# its libraries), seen through an overlay of its root filesystem mounted in a
# mount namespace of the test's own: every change lands in the overlay's
# upper folder, under a mktemp folder, and goes when the test ends. The
# machine itself never changes, and tests running beside this one (other
# builds' included) see nothing of it. dpkg --root into an empty folder would
# not do: the maintainer scripts run chrooted there and need Debian's
# py3compile and py3clean, and the dependencies, beside them.
#
# Needs root, unshare and overlayfs; without them it skips (under CI=true it
# fails, as CI must run it).
# Usage: package_install.sh PACKAGE_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/judge_skip.sh"

if [[ ${1:-} == --inside ]]; then
  work=$2
  shift 2
  debs=("$@")
  root=$work/root
  if ! mount -t overlay brimtone-package-test -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$root"; then
    exit 77
  fi
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mkdir -p "$root/tmp/brimtone-packages"
  cp "${debs[@]}" "$root/tmp/brimtone-packages/"

  # A fresh login's environment, inside the overlay.
  in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
                HOME=/root LANG=C.UTF-8 "$@"; }
  failed() { echo "FAILED: $*" >&2; exit 1; }

  # What the packages hold, and which of those paths (folders such as
  # /usr/lib/vst3) were there before them.
  listed=()
  for deb in "${debs[@]}"; do
    while read -r path; do listed+=("${path#.}"); done < <(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's,/$,,' |
                                                         grep -v '^\.$')
  done
  before=()
  for path in "${listed[@]}"; do [[ -e $root$path ]] && before+=("$path"); done
  for name in brimtone plughost python3-brimtone; do
    ! in_root dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok' ||
      failed "$name is already installed on this machine: the test needs a system without it"
  done

  echo "== dpkg -i"
  inside=()
  for deb in "${debs[@]}"; do inside+=("/tmp/brimtone-packages/${deb##*/}"); done
  in_root dpkg -i "${inside[@]}" || failed "dpkg -i"
  site=/usr/lib/python3/dist-packages/brimtone
  # Byte-compiled as it was installed (postinst: py3compile).
  for module in __init__ __main__ batch; do
    compgen -G "$root$site/__pycache__/$module.cpython-3*.pyc" >/dev/null ||
      failed "python3-brimtone's postinst did not byte-compile $module.py"
  done

  echo "== the packages at work"
  in_root sh -c 'cd / && python3 -c "
import numpy, brimtone
assert brimtone.__file__ == \"$0/__init__.py\", brimtone.__file__
out = brimtone.process(numpy.full((2, 4800), 0.25, numpy.float32), 48000, 0.5)
assert out.shape == (2, 4800) and out.dtype == numpy.float32
assert brimtone.load_plugin(\"/usr/lib/vst3/Brimtone.vst3\").name == \"Brimtone\"
print(\"import brimtone:\", brimtone.__file__)
"' "$site" || failed "the installed package does not import and render"
  in_root python3 -m brimtone batch --help >/dev/null || failed "python3 -m brimtone batch --help"
  in_root plughost --help | grep -q "plughost" || failed "plughost --help"
  in_root plughost info /usr/lib/clap/Brimtone.clap | grep -q "^Name  *Brimtone" || failed "plughost info"
  in_root plughost render /usr/lib/vst/Brimtone.so /tmp/demo.wav | grep -q "^Wrote /tmp/demo.wav" ||
    failed "plughost render of the demo through the installed plug-in"
  in_root sh -c 'zcat /usr/share/man/man1/plughost.1.gz | grep -q "^\.SH COMMANDS"' || failed "plughost's manual page"
  # An import by root writes byte-compiled files of its own too.
  in_root python3 -c "import brimtone.batch" || failed "import brimtone.batch"

  echo "== dpkg -r"
  in_root dpkg -r python3-brimtone plughost brimtone || failed "dpkg -r"
  [[ ! -e $root$site ]] || failed "$site is left after removing python3-brimtone: $(find "$root$site" | sed "s,^$root,,")"
  out=$(in_root sh -c 'cd / && python3 -c "import brimtone" 2>&1' || true)
  [[ $out == *"ModuleNotFoundError: No module named 'brimtone'"* ]] ||
    failed "import brimtone after removing python3-brimtone: ${out:-it imports}"
  # Purged too, where anything (a configuration file) kept a package's record.
  for name in brimtone plughost python3-brimtone; do
    if in_root dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'config-files'; then
      in_root dpkg -P "$name" || failed "dpkg -P $name"
    fi
  done
  for name in brimtone plughost python3-brimtone; do
    ! in_root dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok' || failed "$name still installed"
  done

  echo "== nothing left"
  left=()
  for path in "${listed[@]}"; do
    if [[ -e $root$path ]] && ! printf '%s\n' "${before[@]}" | grep -qxF "$path"; then left+=("$path"); fi
  done
  ((${#left[@]} == 0)) || failed "left behind: ${left[*]}"
  # Nor anything else below /usr: every file written there went again.
  stray=$(cd "$work/upper" && find usr \( -type f -o -type l -o -type c \) 2>/dev/null || true)
  [[ -z $stray ]] || failed "left below /usr: $stray"
  echo "installed, used, removed and purged: nothing left"
  exit 0
fi

folder=${1:?usage: package_install.sh PACKAGE_FOLDER}
debs=()
for name in brimtone plughost python3-brimtone; do
  found=("$folder"/"$name"_*.deb)
  [[ -f ${found[0]} ]] || { echo "FAILED: no ${name}_*.deb in $folder" >&2; exit 1; }
  debs+=("$(cd "$(dirname "${found[0]}")" && pwd)/$(basename "${found[0]}")")
done
[[ $(id -u) -eq 0 ]] || skip "installing the packages needs root"
command -v unshare >/dev/null && command -v chroot >/dev/null || skip "unshare and chroot (util-linux, coreutils) are missing"

work=$(mktemp -d "${TMPDIR:-/tmp}/brimtone-package-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/upper" "$work/work" "$work/root"
# The mounts live and die with this namespace: nothing to unmount after.
set +e
unshare --mount --propagation private bash "$here/package_install.sh" --inside "$work" "${debs[@]}"
status=$?
set -e
if ((status == 77)); then
  skip "cannot mount an overlay of / here (overlayfs, or the rights to mount, are missing)"
fi
exit "$status"
