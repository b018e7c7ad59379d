#!/usr/bin/env bash
# The Python module's tests, run twice with Debian's Python and numpy: from
# the tree, and installed into a venv with pip as the README says (no
# download, no build isolation). Usage: python_test.sh SOURCE LIBRARY PROGRAM
set -euo pipefail
source=$1
export PPM2UYVY_LIBRARY=$2 PPM2UYVY_BINARY=$3
python=/usr/bin/python3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== from the tree"
PYTHONPATH="$source/python" "$python" -m pytest -q -p no:cacheprovider "$source/python/tests"

echo "== installed with pip into a venv"
# pip builds in the folder it is given: a copy, so the tree stays clean.
cp -r "$source/python" "$scratch/python"
"$python" -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install -q --no-index --no-build-isolation "$scratch/python"
(cd "$scratch" && venv/bin/python -m pytest -q -p no:cacheprovider python/tests)
installed=$(cd "$scratch" && venv/bin/python -c 'import ppm2uyvy; print(ppm2uyvy.__file__)')
case $installed in
  "$scratch/venv/"*) echo "imported from the venv: $installed" ;;
  *) echo "imported from $installed, not the venv"; exit 1 ;;
esac
