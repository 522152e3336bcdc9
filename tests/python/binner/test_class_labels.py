"""Class labels checked once for a whole fit (the engine's ClassLabels) fit every column as the
labels themselves do."""

import re

import numpy as np
import pytest

import binora
from binora import _engine, _fit

LIMITS = dict(min_leaf_size=20, min_gain=0.0, max_depth=0, max_leaf_nodes=8)


def column_and_labels(num_classes, largest_label, rng, n=3000):
    x = np.round(rng.normal(size=n), 2).astype(np.float32)
    x[rng.random(n) < 0.05] = np.nan
    y = ((x > 0.3) + rng.integers(0, largest_label + 1, n)) % (largest_label + 1)
    y[:2] = [0, largest_label]
    return x, y.astype(np.uint64)


def assert_same_fit(got, expected):
    assert got.keys() == expected.keys()
    for key in expected:
        np.testing.assert_array_equal(got[key], expected[key], err_msg=key)


@pytest.mark.parametrize("criterion", ["gini", "entropy"])
@pytest.mark.parametrize("num_classes, largest_label",
                         [(2, 1), (3, 2), (300, 255), (300, 299)],
                         ids=["two", "three", "bytes of many classes", "wide labels"])
@pytest.mark.parametrize("weighted", [False, True])
def test_labels_checked_once_fit_as_the_labels_do(criterion, num_classes, largest_label,
                                                  weighted):
    rng = np.random.default_rng(num_classes + largest_label)
    x, y = column_and_labels(num_classes, largest_label, rng)
    w = rng.uniform(0.5, 2.0, len(y)).astype(np.float32) if weighted else None
    labels = _engine.ClassLabels(y, num_classes)
    assert len(labels) == len(y)
    expected = _engine.fit_numeric(x, y, num_classes, w, criterion, **LIMITS)
    for column in (x, x[::-1].copy()):  # one ClassLabels serves every column
        assert_same_fit(_engine.fit_numeric(column, labels, num_classes, w, criterion, **LIMITS),
                        _engine.fit_numeric(column, y, num_classes, w, criterion, **LIMITS))
    # A copy of y: what is done to y afterwards does not reach the checked labels.
    y[:] = num_classes + 7
    assert_same_fit(_engine.fit_numeric(x, labels, num_classes, w, criterion, **LIMITS),
                    expected)


def test_merged_rows_take_labels_checked_once():
    x = np.array([0, 1, 1, 2, 3], np.float32)
    y = np.array([0, 1, 0, 1, 1], np.uint64)
    weights, counts = np.array([2.0, 1, 1, 3, 1]), np.array([2, 1, 1, 3, 1], np.int64)
    assert_same_fit(
        _engine.fit_numeric(x, _engine.ClassLabels(y, 2), 2, weights, "gini", 1, 0.0, 0, 0,
                            counts=counts),
        _engine.fit_numeric(x, y, 2, weights, "gini", 1, 0.0, 0, 0, counts=counts))


@pytest.mark.parametrize("make, call, message", [
    (lambda y: _engine.ClassLabels(np.where(y == 1, 5, y), 3), None,
     "y contains the label 5, but labels must be < numClasses (3)"),
    (lambda y: _engine.ClassLabels(y.reshape(2, -1), 2), None, "y must be a 1-D array"),
    (lambda y: _engine.ClassLabels(y, 2), lambda labels, x: _engine.fit_numeric(
        x[:-1], labels, 2, None, "gini", **LIMITS),
     "y must be a 1-D array with one entry per row"),
    (lambda y: _engine.ClassLabels(y, 2), lambda labels, x: _engine.fit_numeric(
        x, labels, 3, None, "gini", **LIMITS), "y's labels were checked against 2 classes, not 3"),
])
def test_bad_labels_are_refused(make, call, message):
    x = np.arange(6, dtype=np.float32)
    y = np.array([0, 1, 0, 1, 0, 1], np.uint64)
    with pytest.raises(ValueError, match=re.escape(message)):
        labels = make(y)
        call(labels, x)


def test_a_fit_hands_the_engine_its_labels_once_and_other_rows_as_they_are(monkeypatch):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(2000, 3)).astype(np.float32)
    X[:100, 2] = -999.0  # a special value: that column's tree grows on the other rows
    y = (X[:, 0] + rng.normal(size=2000) > 0).astype(int)
    params = dict(max_bins=5, special_values=[-999.0])
    given = []
    fit_numeric = _engine.fit_numeric

    def recording(values, labels, *args, **kwargs):
        given.append(type(labels))
        return fit_numeric(values, labels, *args, **kwargs)

    monkeypatch.setattr(_engine, "fit_numeric", recording)
    fitted = binora.TreeBinner(**params).fit(X, y)
    assert given == [_engine.ClassLabels, _engine.ClassLabels, np.ndarray]
    # The same bins as with the labels given to every column as they are.
    monkeypatch.setattr(_fit.FitTarget, "engine_y", lambda self, codes: codes)
    assert binora.TreeBinner(**params).fit(X, y).to_dict() == fitted.to_dict()
