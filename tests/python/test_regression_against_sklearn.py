"""Univariate regression trees against scikit-learn's single-feature regression trees.

Both score cuts by the same weighted child impurity, but scikit-learn ranks squared-error cuts by
a proxy of it and computes absolute error its own way, so two cuts whose impurities agree to
rounding can be ranked differently. Most seeds give identical trees; where one does not, the
first node at which the trees part must be such a near tie.
"""
import numpy as np
import pytest

import Binora

sklearn_tree = pytest.importorskip("sklearn.tree")

CRITERIA = {"squared_error": "squared_error", "absolute_error": "absolute_error"}
LIMITS = [
    ({"maxDepth": 3}, {"max_depth": 3}),
    ({"minLeafSize": 5}, {"min_samples_leaf": 5}),
    ({"maxLeafNodes": 8}, {"max_leaf_nodes": 8}),
    ({"maxLeafNodes": 16, "minLeafSize": 3}, {"max_leaf_nodes": 16, "min_samples_leaf": 3}),
]
SEEDS = range(6)


def noisy_sine(seed, n=240):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-3, 3, size=n).astype(np.float32)
    y = (np.sin(2 * x) + 0.3 * rng.normal(size=n)).astype(np.float32)
    w = rng.uniform(0.5, 2.0, size=n).astype(np.float32)
    return x.reshape(-1, 1), y, w


def weighted_child_impurity(x, y, w, threshold, criterion):
    """Sum over both sides of weight times impurity, in float64 from the samples."""
    total = 0.0
    for side in (x <= threshold, x > threshold):
        ys, ws = y[side].astype(np.float64), w[side].astype(np.float64)
        if criterion == "squared_error":
            mean = np.sum(ws * ys) / np.sum(ws)
            total += np.sum(ws * (ys - mean) ** 2)
        else:
            order = np.argsort(ys)
            cumulative = np.cumsum(ws[order])
            median = ys[order][np.searchsorted(cumulative, 0.5 * cumulative[-1])]
            total += np.sum(ws * np.abs(ys - median))
    return total


def our_stump_cut(x, y, w, criterion, min_leaf):
    """The cut our splitter picks for one node: a tree of two leaves over its samples."""
    d = Binora.UnivariateRegressionDiscretizer(criterion)
    d.Train(x.reshape(-1, 1), [0], y, minLeafSize=min_leaf, minGainSplit=0.0, maxLeafNodes=2,
            sample_weight=w)
    if d.numLeaves < 2:
        return None
    left, right = d.getInSampleDiscretizations()[:2]
    return 0.5 * float(x[left].max()) + 0.5 * float(x[right].min())


def fit_both(criterion, limits, seed, weighted):
    ours_limits, sklearn_limits = limits
    X, y, w = noisy_sine(seed)
    w = w if weighted else np.ones_like(w)
    d = Binora.UnivariateRegressionDiscretizer(criterion)
    d.Train(X, [0], y, minGainSplit=0.0, sample_weight=w, **ours_limits)
    model = sklearn_tree.DecisionTreeRegressor(criterion=CRITERIA[criterion], random_state=0,
                                               **sklearn_limits)
    model.fit(X, y, sample_weight=w)
    return X, y, w, d, model


def same_partition(ours, theirs):
    pairs = set(zip(ours.tolist(), theirs.tolist()))
    return len(pairs) == len(set(ours.tolist())) == len(set(theirs.tolist()))


def first_parting_node(X, y, w, model, criterion, min_leaf):
    """The first scikit-learn node, in node order, whose cut differs from ours, or None."""
    tree = model.tree_
    paths = model.decision_path(X).tocsc()
    x = X.ravel()
    for node in range(tree.node_count):
        if tree.feature[node] < 0:
            continue
        members = paths[:, node].nonzero()[0]
        ours = our_stump_cut(x[members], y[members], w[members], criterion, min_leaf)
        if ours != tree.threshold[node]:
            return members, ours, tree.threshold[node]
    return None


@pytest.mark.parametrize("criterion", sorted(CRITERIA))
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("limits", LIMITS, ids=lambda case: str(case[0]))
def test_same_tree_as_sklearn_up_to_near_ties(criterion, weighted, limits):
    identical = 0
    for seed in SEEDS:
        X, y, w, d, model = fit_both(criterion, limits, seed, weighted)
        bins, leaves = d.transform(X), model.apply(X)
        if same_partition(bins, leaves):
            identical += 1
            # Leaf predictions: the weighted mean, or the weighted median.
            expected = {b: model.tree_.value[leaves[bins == b][0]].item() for b in set(bins.tolist())}
            np.testing.assert_allclose(d.getBinPredictions(),
                                       [expected[b] for b in range(d.numLeaves)], rtol=1e-6)
            continue
        min_leaf = limits[0].get("minLeafSize", 1)
        parting = first_parting_node(X, y, w, model, criterion, min_leaf)
        assert parting is not None, f"seed {seed}: different trees, yet every node cut agrees"
        members, ours, theirs = parting
        x = X.ravel()[members]
        impurity_ours = weighted_child_impurity(x, y[members], w[members], ours, criterion)
        impurity_theirs = weighted_child_impurity(x, y[members], w[members], theirs, criterion)
        assert impurity_ours == pytest.approx(impurity_theirs, rel=1e-9), f"seed {seed}"
    assert identical >= len(SEEDS) - 2


@pytest.mark.parametrize("seed", [29, 48, 63])
def test_trees_that_part_do_so_at_a_tie(seed):
    """Small integer targets make many cuts tie exactly; the two libraries may break such a tie
    differently, and then the cuts they choose have the same weighted child impurity."""
    rng = np.random.default_rng(seed)
    X = rng.permutation(60).astype(np.float32).reshape(-1, 1)
    y = rng.integers(0, 3, 60).astype(np.float32)
    w = np.ones(60, np.float32)
    criterion = "squared_error"
    d = Binora.UnivariateRegressionDiscretizer(criterion)
    d.Train(X, [0], y, minGainSplit=0.0, maxLeafNodes=8)
    model = sklearn_tree.DecisionTreeRegressor(criterion=criterion, max_leaf_nodes=8,
                                               random_state=0).fit(X, y)
    assert not same_partition(d.transform(X), model.apply(X))

    members, ours, theirs = first_parting_node(X, y, w, model, criterion, 1)
    x = X.ravel()[members]
    assert ours != theirs
    assert weighted_child_impurity(x, y[members], w[members], ours, criterion) == pytest.approx(
        weighted_child_impurity(x, y[members], w[members], theirs, criterion), rel=1e-9)
