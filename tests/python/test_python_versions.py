"""binora installs under CPython 3.11 to 3.13; the low-level module Binora only under 3.12."""

import importlib.util
import sys
from pathlib import Path

import numpy as np

import binora
from binora import _engine


def test_binora_low_level_module_exists_under_312_alone():
    found = importlib.util.find_spec("Binora")
    site = Path(binora.__file__).parents[1]
    stubs = [site / "Binora.pyi", site / "Binora-stubs" / "__init__.pyi"]
    if sys.version_info[:2] == (3, 12):
        assert found is not None and ".cpython-312-" in Path(found.origin).name
        assert all(path.exists() for path in stubs)
    else:
        assert found is None
        assert not any(path.exists() for path in stubs)


def test_engine_is_built_for_the_running_python():
    tag = f".cpython-{sys.version_info.major}{sys.version_info.minor}-"
    assert tag in Path(_engine.__file__).name
    X = np.array([[1.0], [2.0], [3.0], [10.0], [11.0], [12.0]] * 10)
    y = np.array([0, 0, 0, 1, 1, 1] * 10)
    binner = binora.TreeBinner(strategy="tree", min_bin_size=0.1).fit(X, y)
    assert binner.transform(X).ravel().tolist()[:6] == [0, 0, 0, 1, 1, 1]
