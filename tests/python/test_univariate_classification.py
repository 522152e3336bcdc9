import numpy as np
import pytest

import Binora

UNTRAINED = "Cannot use discretizer outputs without first training it"
CLASSIFICATION_MESSAGE = "criterion must be 'gini', 'entropy', or 'log_loss' (got '{}')"

# Three classes on eight ordered values, where Gini and entropy choose different first cuts.
CRITERION_X = np.arange(8, dtype=np.float32).reshape(-1, 1)
CRITERION_Y = np.array([2, 2, 0, 0, 2, 1, 1, 0], dtype=np.uint64)
GINI_BINS = [0, 0, 1, 1, 1, 1, 1, 1]
ENTROPY_BINS = [0, 0, 0, 0, 0, 1, 1, 1]


def bins_with(criterion):
    d = Binora.UnivariateClassificationDiscretizer(criterion)
    d.Train(CRITERION_X, np.array([0], np.uint64), CRITERION_Y, 3, maxLeafNodes=2)
    return d.transform(CRITERION_X).tolist()


@pytest.mark.parametrize(
    "criterion, bins",
    [
        ("gini", GINI_BINS),
        ("  GINI\n", GINI_BINS),
        ("entropy", ENTROPY_BINS),
        ("Log_Loss", ENTROPY_BINS),
        (b"entropy", ENTROPY_BINS),
        ("\tEntropy ", ENTROPY_BINS),
    ],
)
def test_criterion_names_select_the_impurity(criterion, bins):
    assert bins_with(criterion) == bins


def test_default_criterion_is_gini():
    d = Binora.UnivariateClassificationDiscretizer()
    d.Train(CRITERION_X, np.array([0], np.uint64), CRITERION_Y, 3, maxLeafNodes=2)
    assert d.transform(CRITERION_X).tolist() == GINI_BINS


@pytest.mark.parametrize(
    "criterion, shown",
    [("squared_error", "squared_error"), ("  MSE ", "mse"), ("", ""), ("  \t", ""), ("log loss", "log loss")],
)
def test_unknown_criterion_is_refused_with_normalised_name(criterion, shown):
    with pytest.raises(ValueError) as error:
        Binora.UnivariateClassificationDiscretizer(criterion)
    assert str(error.value) == CLASSIFICATION_MESSAGE.format(shown)


def test_non_string_criterion_is_a_type_error():
    with pytest.raises(TypeError):
        Binora.UnivariateClassificationDiscretizer(3)


def test_results_and_their_types(two_groups):
    X, features, y = two_groups
    d = Binora.UnivariateClassificationDiscretizer("gini")
    assert d.Train(X, features, y, 2) is None
    assert d.numLeaves == 2

    predictions = d.getBinPredictions()
    assert predictions.dtype == np.uint64 and predictions.tolist() == [0, 1]

    weights = d.getLeafNodeWeights()
    assert isinstance(weights, list) and all(type(w) is float for w in weights)
    assert weights == [3.0, 3.0, 1.0]

    samples = d.getInSampleDiscretizations()
    assert isinstance(samples, list) and all(a.dtype == np.uint64 for a in samples)
    assert [a.tolist() for a in samples] == [[0, 1, 2], [3, 4, 5], [6]]

    bins = d.transform(X)
    assert bins.dtype == np.uint64 and bins.tolist() == [0, 0, 0, 1, 1, 1, 2]


def test_results_are_copies(two_groups):
    X, features, y = two_groups
    d = Binora.UnivariateClassificationDiscretizer()
    d.Train(X, features, y, 2)
    d.getBinPredictions()[:] = 7
    d.getInSampleDiscretizations()[0][:] = 7
    d.getLeafNodeWeights().clear()
    X[:] = 0  # the discretizer keeps nothing of the training arrays
    assert d.getBinPredictions().tolist() == [0, 1]
    assert d.getInSampleDiscretizations()[0].tolist() == [0, 1, 2]
    assert d.getLeafNodeWeights() == [3.0, 3.0, 1.0]
    for array in [d.getBinPredictions(), d.transform(X)] + d.getInSampleDiscretizations():
        assert array.flags.c_contiguous and array.flags.writeable and array.flags.owndata


def test_routing_of_thresholds_and_non_finite_values(two_groups):
    X, features, y = two_groups
    d = Binora.UnivariateClassificationDiscretizer()
    d.Train(X, features, y, 2)
    above = np.nextafter(np.float32(6.5), np.float32(7))
    values = np.array([[6.5], [above], [-1e30], [1e30], [np.nan], [np.inf], [-np.inf]], np.float32)
    assert d.transform(values).tolist() == [0, 1, 0, 1, 2, 2, 2]
    assert d.transform(np.zeros((0, 1), np.float32)).tolist() == []


def test_missing_values_in_training_go_to_the_nan_bin():
    X = np.array([[1], [np.inf], [2], [np.nan], [3], [-np.inf]], np.float32)
    y = np.array([0, 1, 1, 1, 0, 0], np.uint64)
    w = np.array([1, 2, 1, 3, 1, 4], np.float32)
    d = Binora.UnivariateClassificationDiscretizer()
    d.Train(X, np.array([0], np.uint64), y, 2, sample_weight=w)
    assert d.getInSampleDiscretizations()[-1].tolist() == [1, 3, 5]
    assert d.getLeafNodeWeights()[-1] == 9.0
    assert sum(d.getLeafNodeWeights()) == float(w.sum())
    assert len(d.getLeafNodeWeights()) == d.numLeaves + 1


def test_inputs_are_converted_like_numpy_does(two_groups):
    X, features, y = two_groups
    reference = Binora.UnivariateClassificationDiscretizer()
    reference.Train(X, features, y, 2)
    expected = [a.tolist() for a in reference.getInSampleDiscretizations()]

    wide = np.hstack([np.zeros_like(X), X]).astype(np.float64)
    variants = [
        (X.astype(np.float64), features, y, {}),
        (X.tolist(), [0], y.astype(np.int64).tolist(), {}),
        (np.asfortranarray(wide), [1], y, {}),
        (wide[:, ::-1], [0], y, {}),
        (X, features, y, {"sample_weight": np.ones(len(y))}),
        (X, features, y, {"sample_weight": [1] * len(y)}),
    ]
    for X_, features_, y_, kwargs in variants:
        d = Binora.UnivariateClassificationDiscretizer()
        d.Train(X_, features_, y_, 2, **kwargs)
        assert [a.tolist() for a in d.getInSampleDiscretizations()] == expected


def test_keyword_defaults_match_explicit_values(two_groups):
    X, features, y = two_groups
    a = Binora.UnivariateClassificationDiscretizer()
    a.Train(X, features, y, 2)
    b = Binora.UnivariateClassificationDiscretizer()
    b.Train(X=X, features=features, y=y, numClasses=2, minLeafSize=1, minGainSplit=1e-7,
            maxDepth=0, maxLeafNodes=0, sample_weight=None)
    assert a.getLeafNodeWeights() == b.getLeafNodeWeights()


def _bad_train_calls(X, features, y):
    n = len(y)
    return [
        # (arguments, keyword arguments, exception, message)
        ((X.ravel(), features.reshape(1, 1), y, 2), {}, ValueError,
         "X must be a 2D numpy array with shape (N_samples, N_features)"),
        ((X, features.reshape(1, 1), y.reshape(-1, 1), 2), {}, ValueError,
         "features must be a 1D numpy array"),
        ((X, features, y.reshape(-1, 1), 2), {}, ValueError, "y must be a 1D numpy array"),
        ((X, features, np.append(y, np.zeros(1, y.dtype)), 2), {"sample_weight": 2.0},
         ValueError, "y length must match X.shape[0]"),
        ((X, features, y, 2), {"sample_weight": 2.0}, ValueError,
         "sample_weights must be a 1D numpy array"),
        ((X, features, y, 2), {"sample_weight": np.ones(n + 1)}, ValueError,
         "sample_weights length must match X.shape[0]"),
        ((X, features, y, 2), {"sample_weight": "heavy"}, ValueError, "sample_weights"),
        ((X, np.array([], np.uint64), y, 2), {}, IndexError,
         "Mat::operator(): index out of bounds"),
        ((X, np.array([1], np.uint64), y, 2), {}, ValueError,
         "features(0) must be < X.n_rows"),
        ((X, features, np.where(y == 1, 2, 0).astype(np.uint64), 2), {}, ValueError,
         "y contains the label 2, but labels must be < numClasses (2)"),
        ((X, features, -y.astype(np.int64), 2), {}, ValueError,
         "y contains the label 18446744073709551615"),
        ((X, features, y, 2), {"minLeafSize": -1}, TypeError, None),
        ((X, features, y, 2), {"maxDepth": 2.0}, TypeError, None),
        ((X, features, y, -2), {}, TypeError, None),
        ((X, features, y), {}, TypeError, None),
        ((X, features, y, 2), {"sample_weights": None}, TypeError, None),
    ]


def test_failed_train_keeps_the_earlier_fit(two_groups):
    X, features, y = two_groups
    d = Binora.UnivariateClassificationDiscretizer()
    d.Train(X, features, y, 2)
    expected = (d.numLeaves, d.getLeafNodeWeights(), d.transform(X).tolist())
    for args, kwargs, exception, message in _bad_train_calls(X, features, y):
        with pytest.raises(exception) as error:
            d.Train(*args, **kwargs)
        if message is not None:
            assert message in str(error.value)
        assert (d.numLeaves, d.getLeafNodeWeights(), d.transform(X).tolist()) == expected


def test_retraining_replaces_the_fit(two_groups):
    X, features, y = two_groups
    d = Binora.UnivariateClassificationDiscretizer()
    d.Train(X, features, y, 2)
    d.numLeaves = 7
    d.Train(X[:3], features, y[:3], 2)
    assert d.numLeaves == 1
    assert [a.tolist() for a in d.getInSampleDiscretizations()] == [[0, 1, 2], []]

    # A feature without any finite value grows no tree: nothing of the earlier fit survives.
    d.Train(np.full((3, 1), np.nan, np.float32), features, y[:3], 2)
    assert d.numLeaves == 0
    with pytest.raises(RuntimeError, match=UNTRAINED):
        d.transform(X)


def test_writing_numLeaves_changes_nothing_else(two_groups):
    X, features, y = two_groups
    d = Binora.UnivariateClassificationDiscretizer()
    d.Train(X, features, y, 2)
    d.numLeaves = 7
    assert d.numLeaves == 7
    assert d.transform(X).tolist() == [0, 0, 0, 1, 1, 1, 2]
    assert len(d.getLeafNodeWeights()) == 3
    with pytest.raises(TypeError):
        d.numLeaves = -1


def test_limits_shape_the_tree():
    X = np.arange(16, dtype=np.float32).reshape(-1, 1)
    y = ((np.arange(16) // 2) % 2).astype(np.uint64)
    features = np.array([0], np.uint64)
    cases = [({}, 8), ({"maxDepth": 1}, 2), ({"maxDepth": 2}, 3), ({"maxLeafNodes": 3}, 3),
             ({"minLeafSize": 4}, 3), ({"minGainSplit": 0.5}, 1)]
    for kwargs, leaves in cases:
        d = Binora.UnivariateClassificationDiscretizer()
        d.Train(X, features, y, 2, **kwargs)
        assert d.numLeaves == leaves, kwargs


@pytest.mark.parametrize("kind, leaves", [
    ("classification", 7), ("classification", 64), ("classification", 65),
    ("regression", 300)])
def test_transform_follows_the_thresholds_rule(kind, leaves):
    # New values on, just beside and between every threshold, with NaN and infinities, in the
    # second of two features and in a count that leaves a partial block: each value's bin is
    # the number of thresholds below it (the midpoints of neighbouring leaves, as scikit-learn
    # places them), the last bin for a non-finite one. Up to 64 leaves and beyond them the
    # transform searches differently.
    rng = np.random.default_rng(leaves)
    x = rng.permutation(np.arange(2000, dtype=np.float32) / 7)
    X = np.column_stack([np.zeros_like(x), x])
    features = np.array([1], np.uint64)
    if kind == "classification":
        d = Binora.UnivariateClassificationDiscretizer()
        d.Train(X, features, (rng.random(len(x)) < 0.5).astype(np.uint64), 2,
                maxLeafNodes=leaves)
    else:
        d = Binora.UnivariateRegressionDiscretizer()
        d.Train(X, features, rng.normal(size=len(x)).astype(np.float32), maxLeafNodes=leaves)
    assert d.numLeaves == leaves
    bins = d.getInSampleDiscretizations()[:-1]
    upper = np.array([x[rows].max() for rows in bins], np.float64)
    lower = np.array([x[rows].min() for rows in bins], np.float64)
    thresholds = 0.5 * upper[:-1] + 0.5 * lower[1:]
    near = np.concatenate([thresholds, upper, lower]).astype(np.float32)
    values = np.concatenate([near, np.nextafter(near, np.float32(np.inf)),
                             np.nextafter(near, np.float32(-np.inf)),
                             rng.uniform(-10, 400, 3001).astype(np.float32),
                             [np.nan, np.inf, -np.inf, -3e38, 3e38]]).astype(np.float32)
    expected = np.searchsorted(thresholds, values.astype(np.float64), side="left")
    expected[~np.isfinite(values)] = leaves
    new = np.column_stack([rng.normal(size=len(values)).astype(np.float32), values])
    assert d.transform(new).tolist() == expected.tolist()
