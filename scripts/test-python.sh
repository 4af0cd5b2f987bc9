#!/usr/bin/env bash
# The Python package's tests: builds a wheel from this tree with Debian's
# packages only (no build isolation, nothing downloaded), installs it into a
# fresh virtual environment that sees Debian's packages, imports it there
# and runs its pytest suite against the default build's plughost and
# plug-ins. Run after `cmake --workflow --preset default`.
#
# Debian's own interpreter, /usr/bin/python3: a python3 earlier on the PATH
# (pyenv's, say) sees none of Debian's packages.
set -euo pipefail
cd "$(dirname "$0")/.."

python=/usr/bin/python3
start=$SECONDS
if ! "$python" -c 'import numpy, setuptools, wheel, pytest, distributed, soundfile, tqdm, psutil' 2>/dev/null ||
   [[ ! -f /usr/include/pybind11/pybind11.h ]]; then
  if [[ ${CI:-} == true ]]; then
    echo "FAILED: Debian's Python packages are missing (scripts/install-deps.sh installs them)" >&2
    exit 1
  fi
  echo "SKIPPED: the Python tests: Debian's Python packages are missing (scripts/install-deps.sh)"
  exit 0
fi
for file in build/default/host/plughost build/default/tests/host/edge_input; do
  [[ -x $file ]] || { echo "FAILED: $file is missing: run cmake --workflow --preset default first" >&2; exit 1; }
done

work=build/python-test
rm -rf "$work"
mkdir -p "$work"
# The wheel, as a user's `pip wheel` of a clone makes it.
"$python" -m pip wheel --no-build-isolation --no-deps --wheel-dir "$work/dist" . >"$work/wheel.log" 2>&1 ||
  { cat "$work/wheel.log" >&2; echo "FAILED: the wheel did not build" >&2; exit 1; }
wheels=("$work"/dist/brimtone-*.whl)
echo "built ${wheels[0]}"

# A fresh environment that sees Debian's packages; the package goes in
# from the wheel alone, and imports from outside the source tree.
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps "${wheels[0]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; echo "FAILED: the wheel did not install" >&2; exit 1; }
(cd "$work" && venv/bin/python -c 'import brimtone, sys; print("import brimtone:", brimtone.__file__)' | grep -q "$PWD/venv/") ||
  { echo "FAILED: brimtone does not import from the virtual environment" >&2; exit 1; }
(cd "$work" && venv/bin/python -m brimtone batch --help >/dev/null)

# The suite, with the environment's interpreter (the batch tests start
# schedulers and workers with it).
BRIMTONE_BUILD_DIR=$PWD/build/default "$work/venv/bin/python" -m pytest -p no:cacheprovider -q tests/python
echo "Python stage took $((SECONDS - start)) s"
