#!/usr/bin/env bash
# Installs the repaired CPython 3.12 wheel of dist/ (scripts/wheel.sh makes it) into a fresh
# virtual environment in which no compiler can run, then imports binora and Binora, fits, and
# runs the tests of the signatures that pybind11 writes and the stubs repeat. Since the wheel is
# built as `pip install .` builds it, this checks the build requirements of pyproject.toml too.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/find_python.sh

wheel=$(ls dist/binora-*-cp312-cp312-manylinux_*.whl)
python=$(find_python 3.12)
venv=build/wheel-check
rm -rf "$venv"
"$python" -m venv "$venv"
log=$venv.log
# Besides pytest, the packages binora's stub names that the wheel does not need (polars,
# matplotlib). A PATH holding the environment alone, and compilers that fail: any attempt to
# build from source fails the install.
export PATH="$PWD/$venv/bin" CC=/bin/false CXX=/bin/false
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check --only-binary=:all: \
  "$wheel" pytest polars matplotlib >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cd /tmp
"$OLDPWD/$venv/bin/python" - <<'PYTHON'
import numpy as np

import Binora
import binora

rng = np.random.default_rng(0)
X = rng.normal(size=(500, 2))
y = (X[:, 0] + rng.normal(size=500) > 0).astype(int)
binner = binora.TreeBinner(output="woe").fit(X, y)
assert binner.transform(X).shape == (500, 2)
module = Binora.UnivariateClassificationDiscretizer()
module.Train(X.astype(np.float32), np.array([0], np.uint64), y.astype(np.uint64), numClasses=2)
print(f"wheel: installed without a compiler; TreeBinner made {binner.n_bins_[0]} bins of "
      f"column 0, Binora {module.numLeaves}")
PYTHON
cd "$OLDPWD"
"$venv/bin/python" -m pytest -q -p no:cacheprovider tests/python/test_module.py \
  tests/python/test_typing.py tests/python/test_python_versions.py
