"""Property test of the public API: random arrays of the accepted dtypes, with non-finite
values and weights of any float32 magnitude, and the invariants every fit must satisfy."""
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import Binora

# Reproducible in CI: the same examples on every run.
PROPERTY_SETTINGS = settings(max_examples=50, derandomize=True, deadline=None)



def as_float32(values):
    """The values as float32 holds them: arrays of either float width take them exactly (hypothesis
    refuses an element that the array's dtype would round)."""
    return [float(np.float32(v)) for v in values]


WEIGHTS = st.sampled_from(as_float32([0.0, 1e-38, 1e-20, 0.5, 1.0, 3.0, 1e10, 1e30, 3.4e38]))
FEATURE_VALUES = st.one_of(
    st.sampled_from(as_float32([0.0, -0.0, 1.0, 2.0, 2.0000002, np.nan, np.inf, -np.inf, 1e-45,
                                3e38])),
    st.floats(-10, 10, width=32),
)
TARGETS = st.one_of(st.sampled_from(as_float32([0.97, 1.5, 3.02, -1e30, 1e30])),
                    st.floats(-10, 10, width=32))


@st.composite
def training(draw, kind):
    n = draw(st.integers(1, 24))
    x_dtype = draw(st.sampled_from([np.float32, np.float64, np.int64, np.uint8]))
    if np.issubdtype(x_dtype, np.floating):
        X = draw(hnp.arrays(x_dtype, (n, 2), elements=FEATURE_VALUES))
    else:
        X = draw(hnp.arrays(x_dtype, (n, 2), elements=st.integers(0, 3)))
    if kind == "classification":
        num_classes = draw(st.integers(2, 5))
        y_dtype = draw(st.sampled_from([np.uint64, np.int64, np.int32]))
        y = draw(hnp.arrays(y_dtype, n, elements=st.integers(0, num_classes - 1)))
    else:
        num_classes = None
        y_dtype = draw(st.sampled_from([np.float32, np.float64]))
        y = draw(hnp.arrays(y_dtype, n, elements=TARGETS))
    weights = draw(st.one_of(st.none(), hnp.arrays(draw(st.sampled_from([np.float32, np.float64])),
                                                    n, elements=WEIGHTS)))
    limits = dict(minLeafSize=draw(st.integers(0, 4)), maxDepth=draw(st.integers(0, 4)),
                  maxLeafNodes=draw(st.integers(0, 5)),
                  minGainSplit=draw(st.sampled_from([0.0, 1e-7, 0.01])))
    return X, y, num_classes, weights, limits


def fit(cls, criterion, X, features, y, num_classes, weights, limits):
    d = cls(criterion)
    class_count = () if num_classes is None else (num_classes,)
    d.Train(X, features, y, *class_count, sample_weight=weights, **limits)
    return d


def weight_sums(bins, w):
    return [float(w[rows].astype(np.float64).sum()) for rows in bins]


def check_common(d, n, w, limits, transformed, expected_bins):
    bins = d.getInSampleDiscretizations()
    assert len(bins) == d.numLeaves + 1
    rows = np.concatenate(bins)
    assert sorted(rows.tolist()) == list(range(n))  # the bins partition the rows
    for rows_of_bin, weight, direct in zip(bins, d.getLeafNodeWeights(), weight_sums(bins, w)):
        assert weight == pytest.approx(direct, rel=1e-6, abs=1e-300)
        assert (weight == 0) == bool(np.all(w[rows_of_bin] == 0))
    if d.numLeaves > 1:
        assert all(len(b) >= limits["minLeafSize"] for b in bins[:-1])
    if limits["maxLeafNodes"]:
        assert d.numLeaves <= max(1, limits["maxLeafNodes"])
    for b, rows_of_bin in enumerate(expected_bins):
        assert np.all(transformed[rows_of_bin] == b)  # transform reproduces the training bins


def check_predictions(d, y, w, kind):
    for rows, prediction in zip(d.getInSampleDiscretizations(), d.getBinPredictions()):
        positive = rows[w[rows] > 0]
        if len(positive) == 0:
            continue
        if kind == "classification":
            assert prediction in y[positive]  # a present class
        else:
            assert y[positive].min() <= prediction <= y[positive].max()


@pytest.mark.parametrize("kind, criterion", [
    ("classification", "gini"), ("classification", "entropy"),
    ("regression", "squared_error"), ("regression", "absolute_error")])
def test_univariate_fit_invariants(kind, criterion):
    @PROPERTY_SETTINGS
    @given(training(kind))
    def check(case):
        X, y, num_classes, weights, limits = case
        n = len(y)
        cls = (Binora.UnivariateClassificationDiscretizer if kind == "classification"
               else Binora.UnivariateRegressionDiscretizer)
        try:
            d = fit(cls, criterion, X, np.array([1], np.uint64), y, num_classes, weights, limits)
        except RuntimeError as error:
            # Specified for squared error when a leaf's rows all weigh 0, and only then.
            assert str(error).startswith("Not possible to have a partition of weight 0")
            finite_weights = np.asarray(weights)[np.isfinite(X[:, 1].astype(np.float32))]
            assert np.any(finite_weights == 0)
            return
        values = X[:, 1].astype(np.float32)
        finite = np.isfinite(values)
        if not finite.any():
            assert d.numLeaves == 0
            return
        w = np.ones(n, np.float32) if weights is None else np.asarray(weights, np.float32)
        bins = d.getInSampleDiscretizations()
        assert bins[-1].tolist() == np.flatnonzero(~finite).tolist()  # the NaN bin
        leaf_values = [values[rows] for rows in bins[:-1]]
        assert all(a.max() < b.min() for a, b in zip(leaf_values, leaf_values[1:]))  # value order
        check_common(d, n, w, limits, d.transform(X), bins)
        check_predictions(d, np.asarray(y).astype(np.float32 if kind == "regression" else np.uint64),
                          w, criterion if kind == "regression" else kind)

    check()


@pytest.mark.parametrize("kind, criterion", [
    ("classification", "gini"), ("classification", "entropy"),
    ("regression", "squared_error"), ("regression", "absolute_error")])
def test_categorical_fit_invariants(kind, criterion):
    @PROPERTY_SETTINGS
    @given(training(kind))
    def check(case):
        X, y, num_classes, weights, limits = case
        n = len(y)
        cls = (Binora.CategoricalClassificationDiscretizer if kind == "classification"
               else Binora.CategoricalRegressionDiscretizer)
        d = fit(cls, criterion, X, np.array([0, 1], np.uint64), y, num_classes, weights, limits)
        w = np.ones(n, np.float32) if weights is None else np.asarray(weights, np.float32)
        bins = d.getInSampleDiscretizations()
        assert len(bins[-1]) == 0
        active = (X.astype(np.float32) >= 0.5).any(axis=1)
        transformed = d.transform(X)
        assert np.all(transformed[~active] == d.numLeaves)  # no active indicator: the NaN bin
        expected = [rows[active[rows]] for rows in bins[:-1]]
        check_common(d, n, w, limits, transformed, expected)
        check_predictions(d, np.asarray(y).astype(np.float32 if kind == "regression" else np.uint64),
                          w, criterion if kind == "regression" else kind)

    check()
