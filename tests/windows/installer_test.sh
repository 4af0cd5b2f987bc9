#!/usr/bin/env bash
# The Windows packages, signed, and the installer at work in a fresh Wine
# prefix:
#   - cpack builds the zip and the installer, signed with a throwaway
#     self-signed certificate made here; osslsigncode verify accepts every
#     module in the zip, the installer and, once installed, the uninstaller;
#   - a silent install puts every file in place (the bytes the installer
#     packed, signatures included),
#     and the registry holds the uninstall entry;
#   - the installed modules (VST 2.4, VST3, CLAP) load in our Windows test
#     hosts and render the same bytes as the Linux build;
#   - an install over an install (an equal version, another VST 2.4 folder)
#     leaves one copy, in the new folder; an older entry is replaced; a newer
#     one is not replaced in silent mode;
#   - a silent uninstall removes the files and the entry, and nothing else.
#
# usage: installer_test.sh <cpack> <windows build dir> <work dir> <linux test dir or "">
#                          <render_fixture.exe> <vst3_render.exe> <clap_render_fixture.exe>
# The three programs are built to load the modules where the installer puts
# them (tests/windows/CMakeLists.txt). The Linux test dir holds the Linux
# build's renders; without it the renders are not compared across systems.
set -euo pipefail
cpack=$1 buildDir=$2 work=$3 linuxTests=$4 vst2Render=$5 vst3Render=$6 clapRender=$7

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# A throwaway code-signing certificate, valid for a day.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1 \
  -subj "/CN=Brimtone throwaway test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>openssl.log \
  || { cat openssl.log; fail "openssl could not make a certificate"; }

"$cpack" -G "ZIP;NSIS" --config "$buildDir/CPackConfig.cmake" -B "$work/packages" \
  -D CPACK_BRIMTONE_SIGN_CERT="$work/cert.pem" -D CPACK_BRIMTONE_SIGN_KEY="$work/key.pem" >cpack.log 2>&1 \
  || { cat cpack.log; fail "cpack failed"; }
zip=$(echo packages/Brimtone-*-win64.zip)
setup=$(echo packages/Brimtone-*-win64-setup.exe)
[[ -f $zip && -f $setup ]] || fail "cpack made no zip or no installer: $(ls packages)"
version=${setup#packages/Brimtone-}
version=${version%-win64-setup.exe}

verify() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >verify.log 2>&1 \
    || { cat verify.log; fail "$1: signature not accepted"; }
  echo "signature accepted: $1"
}
unzip -q "$zip" -d zip
# The files the installer packed: signed like the zip's, at another second.
staged=$(echo packages/_CPack_Packages/win64/NSIS/*/plugin)
[[ -f $staged/README.txt ]] || fail "no staging folder of the installer's files in packages/"
modules=()
while IFS= read -r -d '' file; do modules+=("${file#zip/}"); done \
  < <(find zip -type f \( -name '*.dll' -o -name '*.vst3' -o -name '*.clap' \) -print0)
((${#modules[@]} >= 3)) || fail "expected the modules of three formats in the zip, found ${modules[*]}"
for module in "${modules[@]}"; do verify "zip/$module"; done
verify "$setup"

# A fresh prefix with its own server, which exits (and takes the prefix's
# system processes with it) when its last program has ended.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe,winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
wineboot -i >wineboot.log 2>&1 || { cat wineboot.log; fail "wineboot failed"; }
wineserver -w
drive=$WINEPREFIX/drive_c
common="$drive/Program Files/Common Files"
vst3Dir="$common/VST3" clapDir="$common/CLAP" defaultVst2Dir="$drive/Program Files/VSTPlugins"
programDir="$drive/Program Files/Brimtone"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brimtone'

# Other plug-ins already in the folders: they must stay.
mkdir -p "$vst3Dir/Other.vst3/Contents/x86_64-win" "$clapDir" "$defaultVst2Dir"
for other in "$vst3Dir/Other.vst3/Contents/x86_64-win/Other.vst3" "$clapDir/Other.clap" "$defaultVst2Dir/Other.dll"; do
  echo other >"$other"
done

run() {  # a Windows program, then wait until the prefix is idle again
  local rc=0
  wine "$@" || rc=$?
  wineserver -w
  return $rc
}
installedFiles() {  # <VST 2.4 folder>: each installed file and the staged file it must equal
  for module in "${modules[@]}"; do
    case $module in
      *.vst3) echo "$vst3Dir/$module|$staged/$module" ;;
      *.clap) echo "$clapDir/$module|$staged/$module" ;;
      *.dll) echo "$1/$module|$staged/$module" ;;
    esac
  done
  for bundle in zip/*.vst3; do
    bundle=${bundle#zip/}
    echo "$vst3Dir/$bundle/Contents/Resources/moduleinfo.json|$staged/$bundle/Contents/Resources/moduleinfo.json"
  done
  echo "$programDir/README.txt|$staged/README.txt"
}
checkInstalled() {  # <VST 2.4 folder>
  local pair
  while IFS= read -r pair; do
    cmp -s "${pair%%|*}" "${pair#*|}" || fail "${pair%%|*} is missing or differs from ${pair#*|}"
    case ${pair%%|*} in *.dll|*.vst3|*.clap) verify "${pair%%|*}" ;; esac
  done < <(installedFiles "$1")
  [[ -f $programDir/LICENSE.txt ]] || fail "no LICENSE.txt in $programDir"
  verify "$programDir/Uninstall.exe"
}
regValue() {  # <name>: the value's data from the uninstall entry, or nothing
  wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
checkEntry() {  # <VST 2.4 folder, Windows path>
  local value
  [[ $(regValue DisplayName) == "Brimtone $version" ]] || fail "DisplayName: '$(regValue DisplayName)'"
  [[ $(regValue DisplayVersion) == "$version" ]] || fail "DisplayVersion: '$(regValue DisplayVersion)'"
  [[ $(regValue Publisher) == marrowlynx ]] || fail "Publisher: '$(regValue Publisher)'"
  [[ $(regValue UninstallString) == '"C:\Program Files\Brimtone\Uninstall.exe"' ]] \
    || fail "UninstallString: '$(regValue UninstallString)'"
  value=$(regValue EstimatedSize)
  ((value > 100)) || fail "EstimatedSize: '$value' (KiB)"
  [[ $(regValue Vst2Folder) == "$1" ]] || fail "Vst2Folder: '$(regValue Vst2Folder)'"
  wineserver -w
}
checkOthers() {
  for other in "$vst3Dir/Other.vst3/Contents/x86_64-win/Other.vst3" "$clapDir/Other.clap" "$defaultVst2Dir/Other.dll"; do
    [[ -f $other ]] || fail "$other, not ours, is gone"
  done
}

# A silent install with the default folders.
run "$setup" /S || fail "the silent install failed ($?)"
checkInstalled "$defaultVst2Dir"
checkEntry 'C:\Program Files\VSTPlugins'
checkOthers
echo "installed into a fresh prefix; uninstall entry in place"

# The installed modules in our Windows test hosts, against the Linux renders.
render() {  # <program> <output> <the Linux build's render, relative to its test dir>
  wine "$1" "$2" >"$2.log" 2>&1 || { cat "$2.log"; fail "$1 failed"; }
  if [[ -n $linuxTests ]]; then
    cmp "$linuxTests/$3" "$work/$2" || fail "$2 differs from the Linux build's $3"
    echo "$2: the same bytes as the Linux build's $3"
  else
    echo "$2: rendered; no Linux build to compare with (BRIMTONE_COMPARE_RENDER)"
  fi
}
render "$vst2Render" render-installed-vst2.bin render-linux.bin
render "$vst3Render" render-installed-vst3.bin vst3/render-vst3-linux.bin
render "$clapRender" render-installed-clap.bin clap/clap-render-linux.bin
wineserver -w

# Over an install of the same version, into another VST 2.4 folder.
run "$setup" /S '/D=C:\Plugins\VST2' || fail "the install over an install failed ($?)"
checkInstalled "$drive/Plugins/VST2"
[[ ! -e $defaultVst2Dir/Brimtone64.dll ]] || fail "the first install's Brimtone64.dll is still there"
checkEntry 'C:\Plugins\VST2'
checkOthers
echo "install over an install: one copy, in the new folder"

# An older version's entry is replaced; a newer one is kept in silent mode.
run reg add "$key" /v DisplayVersion /d 0.9.0 /f >/dev/null
run "$setup" /S '/D=C:\Plugins\VST2' || fail "the install over an older version failed ($?)"
checkInstalled "$drive/Plugins/VST2"
checkEntry 'C:\Plugins\VST2'
run reg add "$key" /v DisplayVersion /d 99.0.0 /f >/dev/null
rc=0
run "$setup" /S '/D=C:\Plugins\VST2' || rc=$?
((rc == 2)) || fail "an install over a newer version exited with $rc, not 2"
[[ $(regValue DisplayVersion) == 99.0.0 ]] || fail "the newer version's entry was changed"
run reg add "$key" /v DisplayVersion /d "$version" /f >/dev/null
echo "an older version is replaced, a newer one kept"

# A silent uninstall (the uninstaller runs on from a copy of itself: wait for
# the prefix to go idle).
run "C:\\Program Files\\Brimtone\\Uninstall.exe" /S || fail "the silent uninstall failed ($?)"
while IFS= read -r pair; do
  [[ ! -e ${pair%%|*} ]] || fail "${pair%%|*} is still there after uninstalling"
done < <(installedFiles "$drive/Plugins/VST2")
for gone in "$vst3Dir/Brimtone.vst3" "$vst3Dir/BrimtoneSteady.vst3" "$programDir"; do
  [[ ! -e $gone ]] || fail "$gone is still there after uninstalling"
done
wine reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
wineserver -w
checkOthers
[[ -d $vst3Dir && -d $clapDir && -d $drive/Plugins/VST2 ]] || fail "a plug-in folder was removed"
echo "uninstalled: files and entry gone, other plug-ins and the plug-in folders kept"
echo "installer test passed"
