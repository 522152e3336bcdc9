"""Extreme arguments a hostile caller may pass: limits near 2^64, weights spanning the float32
range, and class counts far beyond the data. Each must train or fail with a Python exception."""
import numpy as np
import pytest

import Binora

FEATURES = np.array([0], np.uint64)
X = np.arange(12, dtype=np.float32).reshape(-1, 1)
LABELS = np.array([0, 1] * 6, np.uint64)
TARGETS = np.linspace(1.0, 2.0, 12, dtype=np.float32)
INDICATORS = np.eye(3, dtype=np.float32)[np.arange(12) % 3]


def train(kind, criterion, **limits):
    """A fresh discretizer of kind trained on the small data set above."""
    if kind == "univariate classification":
        d = Binora.UnivariateClassificationDiscretizer(criterion)
        d.Train(X, FEATURES, LABELS, 2, **limits)
    elif kind == "univariate regression":
        d = Binora.UnivariateRegressionDiscretizer(criterion)
        d.Train(X, FEATURES, TARGETS, **limits)
    elif kind == "categorical classification":
        d = Binora.CategoricalClassificationDiscretizer(criterion)
        d.Train(INDICATORS, np.arange(3, dtype=np.uint64), LABELS, 2, **limits)
    else:
        d = Binora.CategoricalRegressionDiscretizer(criterion)
        d.Train(INDICATORS, np.arange(3, dtype=np.uint64), TARGETS, **limits)
    return d


KINDS = [
    ("univariate classification", "gini"),
    ("univariate classification", "entropy"),
    ("univariate regression", "squared_error"),
    ("univariate regression", "absolute_error"),
    ("categorical classification", "gini"),
    ("categorical regression", "squared_error"),
    ("categorical regression", "absolute_error"),
]
HUGE = [2**63 - 1, 2**63, 2**63 + 1, 2**64 - 1]


@pytest.mark.parametrize("kind, criterion", KINDS)
@pytest.mark.parametrize("min_leaf_size", HUGE)
def test_min_leaf_size_near_two_to_the_64_keeps_one_bin(kind, criterion, min_leaf_size):
    # 2 * minLeafSize wrapped to a small number and let the scan read past its arrays.
    d = train(kind, criterion, minLeafSize=min_leaf_size)
    assert d.numLeaves == 1
    assert sorted(np.concatenate(d.getInSampleDiscretizations())) == list(range(12))


@pytest.mark.parametrize("kind, criterion", KINDS)
@pytest.mark.parametrize("limit", ["maxDepth", "maxLeafNodes"])
@pytest.mark.parametrize("value", HUGE)
def test_depth_and_leaf_limits_near_two_to_the_64_mean_no_limit(kind, criterion, limit, value):
    assert train(kind, criterion, **{limit: value}).numLeaves == train(kind, criterion).numLeaves


# Weights spanning the float32 range: the difference of running sums that weighs a child loses
# the small weights entirely. Each case once made a bin of positive weight weigh 0 (or raised
# "Not possible to have a partition of weight 0 ...") or predict outside its targets.
HUGE_WEIGHT, LARGE_WEIGHT = 3.4e38, 1e30
FLOAT_RANGE_CASES = [
    # values, targets, weights
    ([0, 2, 0], [2.19, 2.10, 2.5], [HUGE_WEIGHT, 1, LARGE_WEIGHT]),
    ([2, 3, 0], [2.69, 1.93, 1.30], [HUGE_WEIGHT, LARGE_WEIGHT, 1]),
    ([5, 4, 5, 3], [2.12, 2.36, 1.62, 2.74], [LARGE_WEIGHT, LARGE_WEIGHT, 1, HUGE_WEIGHT]),
    ([5, 3, 4, 1, 2, 4], [1.59, 1.90, 1.24, 1.80, 1.39, 1.51],
     [HUGE_WEIGHT, 1, HUGE_WEIGHT, HUGE_WEIGHT, LARGE_WEIGHT, LARGE_WEIGHT]),
    ([5, 4, 1, 3], [2.79, 2.47, 1.81, 1.96], [LARGE_WEIGHT, LARGE_WEIGHT, HUGE_WEIGHT, 1]),
]


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
@pytest.mark.parametrize("values, targets, weights", FLOAT_RANGE_CASES)
def test_weights_spanning_the_float_range(criterion, values, targets, weights):
    y = np.array(targets, np.float32)
    w = np.array(weights, np.float32)
    d = Binora.UnivariateRegressionDiscretizer(criterion)
    d.Train(np.array(values, np.float32).reshape(-1, 1), FEATURES, y, minGainSplit=0.0,
            sample_weight=w)
    bins = d.getInSampleDiscretizations()
    for rows, weight, prediction in zip(bins, d.getLeafNodeWeights(), d.getBinPredictions()):
        assert weight == pytest.approx(float(w[rows].astype(np.float64).sum()), rel=1e-6)
        assert y[rows].min() <= prediction <= y[rows].max()


@pytest.mark.parametrize("criterion", ["gini", "entropy"])
@pytest.mark.parametrize("cls", [Binora.UnivariateClassificationDiscretizer,
                                 Binora.CategoricalClassificationDiscretizer])
def test_many_classes_cost_what_the_data_needs(cls, criterion):
    # 30 rows of three classes out of 100000: the split search once reserved 2048 x numClasses
    # doubles per node (1.6 GB and many seconds).
    rows = np.arange(30, dtype=np.float32)
    labels = (np.arange(30) // 10 * 40000).astype(np.uint64)
    if cls is Binora.UnivariateClassificationDiscretizer:
        X, features = rows.reshape(-1, 1), FEATURES
    else:
        X = np.eye(3, dtype=np.float32)[np.arange(30) // 10]
        features = np.arange(3, dtype=np.uint64)
    d = cls(criterion)
    d.Train(X, features, labels, 100000)
    assert d.numLeaves == 3
    assert sorted(d.getBinPredictions()[:3]) == [0, 40000, 80000]


@pytest.mark.parametrize("cls", [Binora.UnivariateClassificationDiscretizer,
                                 Binora.CategoricalClassificationDiscretizer])
@pytest.mark.parametrize("num_classes", [2**40, 2**62, 2**64 - 1])
def test_impossible_class_counts_raise_and_keep_the_earlier_fit(cls, num_classes, two_groups):
    X, features, y = two_groups
    d = cls("gini")
    d.Train(X, features, y, 2)
    bins = [b.tolist() for b in d.getInSampleDiscretizations()]
    with pytest.raises((MemoryError, ValueError)):
        d.Train(X, features, y, num_classes)
    assert [b.tolist() for b in d.getInSampleDiscretizations()] == bins
