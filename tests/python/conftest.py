import os
import sys

# The tests exercise the installed package (with its native engine), not the source folder
# binora/ at the repository root that `python -m pytest` would put first on the path.
_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != _ROOT]

import numpy as np
import pytest

# The low-level module Binora exists for CPython 3.12 alone; under another Python the test
# modules that import it are left out, and every other test runs.
_BINORA_BUILT = sys.version_info[:2] == (3, 12)


def pytest_ignore_collect(collection_path, config):
    if _BINORA_BUILT or collection_path.suffix != ".py":
        return None
    return "\nimport Binora" in collection_path.read_text() or None


@pytest.fixture
def two_groups():
    """Values 1, 2, 3 of class 0 and 10, 11, 12 of class 1, plus a missing value of class 1."""
    X = np.array([[1], [2], [3], [10], [11], [12], [np.nan]], dtype=np.float32)
    y = np.array([0, 0, 0, 1, 1, 1, 1], dtype=np.uint64)
    return X, np.array([0], dtype=np.uint64), y
