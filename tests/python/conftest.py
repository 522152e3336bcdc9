import numpy as np
import pytest


@pytest.fixture
def two_groups():
    """Values 1, 2, 3 of class 0 and 10, 11, 12 of class 1, plus a missing value of class 1."""
    X = np.array([[1], [2], [3], [10], [11], [12], [np.nan]], dtype=np.float32)
    y = np.array([0, 0, 0, 1, 1, 1, 1], dtype=np.uint64)
    return X, np.array([0], dtype=np.uint64), y
