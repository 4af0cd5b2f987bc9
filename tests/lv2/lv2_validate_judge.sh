#!/usr/bin/env bash
# LV2's own validator judges the bundle's data: lv2_validate (Debian's
# lv2-dev) checks every .ttl file of the bundle against the installed LV2
# and DOAP vocabularies with sord_validate (Debian's sordi). It must find no
# error and no warning.
#
#   lv2_validate_judge.sh BUNDLES [FILE]...
#
# Each FILE named (BrimtoneUI.ttl, the UI's data) must be in the bundle and
# among the files judged.
#
# Exits 77 (skipped) when lv2_validate or sord_validate is missing; under
# CI=true that fails instead, since CI must run every judge.
set -euo pipefail

(($# >= 1)) || { echo "usage: $0 BUNDLES [FILE]..." >&2; exit 2; }
bundle=$1/Brimtone.lv2
shift
required=("$@")

# shellcheck source=../judge_skip.sh
source "$(dirname "${BASH_SOURCE[0]}")/../judge_skip.sh"
command -v lv2_validate >/dev/null || skip "lv2_validate is missing; install lv2-dev"
command -v sord_validate >/dev/null || skip "sord_validate is missing; install sordi"
[[ -f $bundle/manifest.ttl ]] || { echo "FAILED: no bundle at $bundle" >&2; exit 1; }

mapfile -t files < <(find "$bundle" -maxdepth 1 -name '*.ttl' | sort)
((${#files[@]} >= 2)) || { echo "FAILED: the bundle holds no plug-in data beside its manifest" >&2; exit 1; }
for name in "${required[@]}"; do
  [[ " ${files[*]##*/} " == *" $name "* ]] || { echo "FAILED: the bundle holds no $name" >&2; exit 1; }
done

out=$(mktemp "${TMPDIR:-/tmp}/brimtone-lv2-validate.XXXXXX")
trap 'rm -f "$out"' EXIT
status=0
lv2_validate "${files[@]}" >"$out" 2>&1 || status=$?
echo "== lv2_validate ${files[*]##*/}"
sed 's/^/  | /' "$out"

failures=0
if ((status != 0)); then
  echo "FAILED: lv2_validate exited with status $status" >&2
  failures=$((failures + 1))
fi
# sord_validate starts each finding with "error:" or "warning:" and sums
# them up as "Found N errors among M files".
if grep -Eq '^(error|warning):' "$out"; then
  echo "FAILED: lv2_validate found errors or warnings in ${files[*]##*/}" >&2
  failures=$((failures + 1))
fi
grep -Eq '^Found 0 errors among [0-9]+ files' "$out" || {
  echo "FAILED: lv2_validate did not report 0 errors" >&2
  failures=$((failures + 1))
}
((failures == 0)) || exit 1
echo "lv2_validate: ${#files[@]} files, no error, no warning"
