"""The package's engine bins exactly as the Binora module does with the same limits."""
import numpy as np
import pytest

import Binora
from binora import TreeBinner


@pytest.mark.parametrize("criterion", ["gini", "entropy"])
@pytest.mark.parametrize("max_bins, max_depth", [(10, None), (None, 3), (4, 2)])
def test_numeric_bins_match_univariate_discretizer(criterion, max_bins, max_depth):
    rng = np.random.default_rng(1)
    x = rng.normal(size=2000).astype(np.float32)
    x[::37] = np.nan
    x[::53] = np.inf
    y = (rng.uniform(size=2000) < 1 / (1 + np.exp(-2 * np.nan_to_num(x, posinf=0)))).astype(
        np.uint64)
    binner = TreeBinner(strategy="tree", criterion=criterion, max_bins=max_bins,
                        max_depth=max_depth,
                        min_bin_size=20).fit(x[:, None], y)
    module = Binora.UnivariateClassificationDiscretizer(criterion)
    module.Train(x[:, None], np.array([0], dtype=np.uint64), y, 2, minLeafSize=20,
                 maxDepth=max_depth or 0, maxLeafNodes=max_bins or 0)
    np.testing.assert_array_equal(binner.transform(x[:, None])[:, 0], module.transform(x[:, None]))
    assert binner.n_bins_[0] == module.numLeaves
    table = binner.binning_table(0)
    np.testing.assert_allclose(table["count"].iloc[:-1].to_numpy(dtype=float),
                               module.getLeafNodeWeights())


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
def test_numeric_bins_match_regression_discretizer(criterion):
    rng = np.random.default_rng(2)
    x = rng.uniform(-3, 3, size=1500).astype(np.float32)
    y = np.sin(x) + rng.normal(scale=0.2, size=1500)
    binner = TreeBinner(strategy="tree", criterion=criterion, max_bins=6, min_bin_size=0.02).fit(x[:, None], y)
    module = Binora.UnivariateRegressionDiscretizer(criterion)
    module.Train(x[:, None], np.array([0], dtype=np.uint64), y.astype(np.float32),
                 minLeafSize=30, maxLeafNodes=6)
    np.testing.assert_array_equal(binner.transform(x[:, None])[:, 0], module.transform(x[:, None]))


def test_category_groups_match_categorical_discretizer():
    rng = np.random.default_rng(3)
    categories = np.array(["a", "b", "c", "d", "e"])
    codes = rng.integers(0, 5, size=2500)
    y = (rng.uniform(size=2500) < np.array([0.1, 0.5, 0.52, 0.8, 0.3])[codes]).astype(np.uint64)
    binner = TreeBinner(strategy="tree", min_bin_size=10).fit(categories[codes][:, None].astype(object), y)
    indicators = (codes[:, None] == np.arange(5)).astype(np.float32)
    module = Binora.CategoricalClassificationDiscretizer("gini")
    module.Train(indicators, np.arange(5, dtype=np.uint64), y, 2, minLeafSize=10,
                 maxLeafNodes=10)
    np.testing.assert_array_equal(
        binner.transform(categories[codes][:, None].astype(object))[:, 0],
        module.transform(indicators))
    groups = binner.category_groups_["x0"]
    assert sorted(sum(groups, [])) == list(categories)


def category_data(kind, rng, n, k):
    """Category codes (every category used) and a continuous target of one kind: noisy effects;
    effects on a large offset, where the rest sides' sums cancel; whole-number targets, whose
    categories tie in gain."""
    codes = np.r_[np.arange(k), rng.integers(0, k, n - k)]
    rng.shuffle(codes)
    effects = rng.normal(size=k)
    if kind == "offset":
        y = 1e4 + effects[codes] + 0.01 * rng.normal(size=n)
    elif kind == "ties":
        y = (codes % 3).astype(float)
    else:
        y = effects[codes] + rng.normal(size=n)
    return codes.astype(np.int64), y.astype(np.float32)


@pytest.mark.parametrize("kind", ["noisy", "offset", "ties"])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("min_leaf_size, max_depth, max_leaf_nodes, min_gain", [
    (1, 0, 0, 0.0), (5, 0, 0, 1e-7), (1, 12, 0, 0.0), (3, 0, 40, 0.0), (1, 0, 0, 1e-3)])
def test_squared_error_chain_matches_categorical_regression_discretizer(
        kind, weighted, min_leaf_size, max_depth, max_leaf_nodes, min_gain):
    from binora import _engine

    rng = np.random.default_rng(min_leaf_size + max_depth + max_leaf_nodes)
    n, k = 1500, 300
    codes, y = category_data(kind, rng, n, k)
    w = rng.uniform(0.2, 3.0, n).astype(np.float32) if weighted else None
    fit = _engine.fit_categorical(codes, k, y.astype(np.float64), 0, w, "squared_error",
                                  min_leaf_size, min_gain, max_depth, max_leaf_nodes)
    indicators = (codes[:, None] == np.arange(k)).astype(np.float32)
    module = Binora.CategoricalRegressionDiscretizer("squared_error")
    module.Train(indicators, np.arange(k, dtype=np.uint64), y, minLeafSize=min_leaf_size,
                 minGainSplit=min_gain, maxDepth=max_depth, maxLeafNodes=max_leaf_nodes,
                 sample_weight=w)
    assert fit["num_leaves"] == module.numLeaves
    np.testing.assert_array_equal(fit["category_bins"][codes], module.transform(indicators))
    assert module.numLeaves > 3
