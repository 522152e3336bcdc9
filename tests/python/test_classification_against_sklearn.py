"""Univariate classification trees against scikit-learn's single-feature decision trees.

On continuous data without near-equal neighbours both grow the same tree: the same midpoint
thresholds, the same weighted impurity decrease and the same growth orders (depth-first, and
best-first by that decrease under a leaf limit).
"""
import numpy as np
import pytest

import Binora

sklearn_tree = pytest.importorskip("sklearn.tree")


def continuous_data(seed, n, num_classes):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n).astype(np.float32)
    # Labels follow the feature loosely, so trees have several levels of useful cuts.
    logits = np.sin(3 * x)[:, None] * np.arange(num_classes) + rng.normal(size=(n, num_classes))
    y = logits.argmax(axis=1).astype(np.uint64)
    weights = rng.uniform(0.5, 2.0, size=n).astype(np.float32)
    return x.reshape(-1, 1), y, weights


def sklearn_thresholds(model):
    tree = model.tree_
    return np.sort(tree.threshold[tree.feature >= 0])


def assert_same_partition(ours, theirs):
    """Every bin of ours is exactly one leaf of theirs."""
    pairs = set(zip(ours.tolist(), theirs.tolist()))
    assert len(pairs) == len(set(ours.tolist())) == len(set(theirs.tolist()))


CASES = [
    # (limits of ours, limits of scikit-learn)
    ({}, {}),
    ({"maxDepth": 3}, {"max_depth": 3}),
    ({"minLeafSize": 7}, {"min_samples_leaf": 7}),
    ({"maxDepth": 5, "minLeafSize": 3}, {"max_depth": 5, "min_samples_leaf": 3}),
    ({"maxLeafNodes": 6}, {"max_leaf_nodes": 6}),
    ({"maxLeafNodes": 20, "minLeafSize": 5}, {"max_leaf_nodes": 20, "min_samples_leaf": 5}),
    ({"maxLeafNodes": 12, "maxDepth": 4}, {"max_leaf_nodes": 12, "max_depth": 4}),
]


# Labels 0, 140 (and 280): classes without samples between them, and with three classes labels
# that a byte does not hold.
@pytest.mark.parametrize("label_step", [1, 140], ids=["labels 0, 1, 2", "labels 0, 140, 280"])
@pytest.mark.parametrize("criterion", ["gini", "entropy"])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("limits", CASES, ids=lambda case: str(case[0]))
@pytest.mark.parametrize("seed", range(4))
def test_same_tree_as_sklearn(criterion, weighted, limits, seed, label_step):
    ours_limits, sklearn_limits = limits
    num_classes = 2 + seed % 2
    X, y, weights = continuous_data(seed, 300 + 100 * seed, num_classes)
    y *= np.uint64(label_step)
    num_classes = (num_classes - 1) * label_step + 1
    sample_weight = weights if weighted else None

    d = Binora.UnivariateClassificationDiscretizer(criterion)
    d.Train(X, np.array([0], np.uint64), y, num_classes, minGainSplit=0.0,
            sample_weight=sample_weight, **ours_limits)
    model = sklearn_tree.DecisionTreeClassifier(criterion=criterion, random_state=0,
                                                **sklearn_limits)
    model.fit(X, y, sample_weight=sample_weight)

    assert d.numLeaves == model.get_n_leaves()
    bins = d.transform(X)
    assert_same_partition(bins, model.apply(X))

    # Our threshold between two bins is the midpoint of the training values on either side of
    # it, the same rule scikit-learn uses: the sorted thresholds must agree exactly.
    x = X.ravel().astype(np.float64)
    upper = np.array([x[bins == b].max() for b in range(d.numLeaves)])
    lower = np.array([x[bins == b].min() for b in range(d.numLeaves)])
    assert np.all(upper[:-1] < lower[1:])
    np.testing.assert_array_equal(0.5 * upper[:-1] + 0.5 * lower[1:], sklearn_thresholds(model))

    # Predictions: the majority class by weight in each leaf.
    leaf_values = model.tree_.value[model.apply(X)]
    expected = {b: int(model.classes_[np.argmax(leaf_values[bins == b][0])])
                for b in range(d.numLeaves)}
    assert d.getBinPredictions().tolist() == [expected[b] for b in range(d.numLeaves)]
