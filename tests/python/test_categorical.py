"""CategoricalClassificationDiscretizer and CategoricalRegressionDiscretizer from Python: worked
examples, routing to the NaN bin, predictions per criterion, every Train check in order, criterion
names, failure guarantees, and a property test against a small plain-Python reference."""

import math

import numpy as np
import pytest

import Binora

CLASSIFICATION_NAMES = "criterion must be 'gini', 'entropy', or 'log_loss' (got '{}')"
REGRESSION_NAMES = "criterion must be 'squared_error' or 'absolute_error' (got '{}')"
UNTRAINED = "Cannot use discretizer outputs without first training it"


def one_hot(categories, num_rows):
    """(N, num_rows) float32 indicators; a category of -1 leaves the sample without any."""
    X = np.zeros((len(categories), num_rows), dtype=np.float32)
    for s, c in enumerate(categories):
        if c >= 0:
            X[s, c] = 1.0
    return X


def features(*rows):
    return np.array(rows, dtype=np.uint64)


def bins_of(d):
    return [b.tolist() for b in d.getInSampleDiscretizations()]


# ------------------------------------------------------------------------------------------------
# Reference: the chain grown by plain loops over sample lists.

EPSILON = 2.0**-52


class Reference:
    """The categorical chain computed the plain way. Sums run in sample order in double, the
    impurity formulas are written out, and the growth limits are applied the way the growth
    loop applies them (the chain has at most one node waiting, so growth order does not
    matter)."""

    def __init__(self, X, feature_rows, y, w, criterion, num_classes=0):
        self.active = X >= np.float32(0.5)
        self.features = [int(f) for f in feature_rows]
        self.y, self.w = y, w
        self.criterion, self.num_classes = criterion, num_classes

    def total(self, samples):
        t = 0.0
        for s in samples:
            t += float(self.w[s])
        return t

    def counts(self, samples):
        c = [0.0] * self.num_classes
        for s in samples:
            c[int(self.y[s])] += float(self.w[s])
        return c

    def moments(self, samples):
        a = b = 0.0
        for s in samples:
            wy = float(self.w[s]) * float(self.y[s])
            a += wy
            b += wy * float(self.y[s])
        return a, b

    def median(self, samples):
        """(weighted median, mean absolute deviation from it)."""
        pairs = sorted((float(self.y[s]), float(self.w[s])) for s in samples)
        total = sum(w for _, w in pairs)
        if not pairs or any(w < 0 for _, w in pairs) or total <= 0:
            return 0.0, 0.0
        half, below = total * 0.5, 0.0
        for j, (_, w) in enumerate(pairs):
            if below + w > half:
                break
            below += w
        median = pairs[j][0]
        if j > 0 and abs(below - half) <= 1e-12:  # exactly half the weight below: midpoint
            median = (pairs[j - 1][0] + pairs[j][0]) * 0.5
        return median, sum(w * abs(v - median) for v, w in pairs) / total

    def score(self, samples):
        if not samples:
            return 0.0
        t = self.total(samples)
        if t <= 0:
            return 0.0
        if self.criterion == "gini":
            s = 0.0
            for c in self.counts(samples):
                p = c / t
                s += p * p
            return 1.0 - s
        if self.criterion == "entropy":
            h = 0.0
            for c in self.counts(samples):
                if c > 0:
                    p = c / t
                    h -= p * math.log2(p)
            return h
        if self.criterion == "squared_error":
            a, b = self.moments(samples)
            m = a / t
            return (b - (m + m) * a + m * (t * m)) / t
        return self.median(samples)[1]

    def predict(self, samples):
        if self.criterion in ("gini", "entropy"):
            c = self.counts(samples)
            return max(range(len(c)), key=lambda k: (c[k], -k))
        if self.criterion == "squared_error":
            t = self.total(samples)
            return np.float32(self.moments(samples)[0] / t) if t > 0 else np.float32(0)
        return np.float32(self.median(samples)[0])

    def best_split(self, samples, open_features, min_leaf_size):
        parent, t = self.score(samples), self.total(samples)
        if not samples or t <= 0 or not open_features:
            return None
        best = None
        for f in open_features:
            category = [s for s in samples if self.active[s, f]]
            rest = [s for s in samples if not self.active[s, f]]
            if len(category) < min_leaf_size or len(rest) < min_leaf_size:
                continue
            gain = parent - (self.score(category) * self.total(category) +
                             self.score(rest) * self.total(rest)) / t
            if best is None or gain > best[0]:
                best = (gain, f, category, rest)
        return best

    def fit(self, n, min_leaf_size, min_gain_split, max_depth, max_leaf_nodes):
        """Leaf bins and the chain's features."""
        bins, chain = [], []
        samples, open_features, depth = list(range(n)), list(self.features), 0
        split = None
        if self.score(samples) > EPSILON:
            split = self.best_split(samples, open_features, min_leaf_size)
        while split is not None:
            if max_leaf_nodes and len(bins) + 1 >= max_leaf_nodes:
                break
            if min_gain_split > split[0] + EPSILON or (max_depth and depth >= max_depth):
                break
            _, f, category, rest = split
            bins.append(category)
            chain.append(f)
            samples, depth = rest, depth + 1
            open_features = [g for g in open_features if g != f]
            split = None
            if self.score(samples) > EPSILON and (max_depth == 0 or depth < max_depth):
                split = self.best_split(samples, open_features, min_leaf_size)
        bins.append(samples)
        return bins, chain

    def route(self, X, chain, num_leaves):
        active = X >= np.float32(0.5)
        out = []
        for row in active:
            if not any(row[f] for f in self.features):
                out.append(num_leaves)
                continue
            out.append(next((k for k, f in enumerate(chain) if row[f]), len(chain)))
        return out


# ------------------------------------------------------------------------------------------------
# Worked examples


def test_three_equal_categories_are_peeled_in_feature_order():
    # Rows A, B, C; each sample has exactly one; every category the same size and its own class.
    # Every first split gains 1/3 under Gini, so ties go to the earlier row; after A and B the
    # rest is pure and ends the chain.
    X = one_hot([2, 0, 1, 2, 0, 1], 3)
    y = np.array([2, 0, 1, 2, 0, 1], dtype=np.uint64)
    d = Binora.CategoricalClassificationDiscretizer("gini")
    d.Train(X, features(0, 1, 2), y, 3)
    assert d.numLeaves == 3
    assert bins_of(d) == [[1, 4], [2, 5], [0, 3], []]
    assert d.getBinPredictions().tolist() == [0, 1, 2, 0]
    assert d.getLeafNodeWeights() == [2.0, 2.0, 2.0, 0.0]
    assert d.transform(X).tolist() == [2, 0, 1, 2, 0, 1]

    d.Train(X, features(2, 1, 0), y, 3)
    assert bins_of(d) == [[0, 3], [2, 5], [1, 4], []]


def test_samples_without_an_active_indicator():
    # Samples 4 and 5 have no category: in training they reach the end of the chain, the last
    # leaf bin; transform sends them (and any new sample without one) to the NaN bin.
    X = one_hot([0, 0, 1, 1, -1, -1], 2)
    y = np.array([0, 0, 1, 1, 1, 1], dtype=np.uint64)
    d = Binora.CategoricalClassificationDiscretizer()
    d.Train(X, features(0, 1), y, 2)
    assert d.numLeaves == 2
    assert bins_of(d) == [[0, 1], [2, 3, 4, 5], []]
    assert d.transform(X).tolist() == [0, 0, 1, 1, 2, 2]
    new = np.array([[0, 0], [np.nan, np.nan], [0.49999997, 0], [0.5, 0], [0, 7], [1, 1]],
                   dtype=np.float32)
    assert d.transform(new).tolist() == [2, 2, 2, 0, 1, 0]


def test_row_outside_the_trained_features_is_not_read():
    X = np.array([[1, 0, 1], [0, 1, 1], [0, 0, 1]], dtype=np.float32)
    d = Binora.CategoricalClassificationDiscretizer()
    d.Train(X, features(0, 1), np.array([0, 1, 1], dtype=np.uint64), 2)
    assert d.transform(X).tolist() == [0, 1, 2]


@pytest.mark.parametrize(
    "criterion, predictions",
    [("squared_error", [4.0, 14.0, 0.0]), ("absolute_error", [5.0, 10.0, 0.0])],
)
def test_regression_predictions_and_weights(criterion, predictions):
    X = one_hot([0, 0, 1, 1, -1], 2)
    y = np.array([1, 5, 10, 20, 10], dtype=np.float32)
    w = np.array([1, 3, 2, 2, 1], dtype=np.float32)
    d = Binora.CategoricalRegressionDiscretizer(criterion)
    d.Train(X, features(0, 1), y, maxDepth=1, sample_weight=w)
    assert bins_of(d) == [[0, 1], [2, 3, 4], []]
    p = d.getBinPredictions()
    assert p.dtype == np.float32
    assert p.tolist() == predictions
    assert d.getLeafNodeWeights() == [4.0, 5.0, 0.0]


@pytest.mark.parametrize("criterion, first_bin", [("gini", [0, 1]), ("entropy", [2, 3, 6, 7])])
def test_classification_criteria_choose_differently(criterion, first_bin):
    X = one_hot([1, 1, 2, 2, 0, 0, 2, 2], 3)
    y = np.array([0, 0, 2, 1, 0, 2, 0, 1], dtype=np.uint64)
    d = Binora.CategoricalClassificationDiscretizer(criterion)
    d.Train(X, features(0, 1, 2), y, 3, maxDepth=1)
    assert bins_of(d)[0] == first_bin
    p = d.getBinPredictions()
    assert p.dtype == np.uint64
    assert p[-1] == 0 and len(p) == d.numLeaves + 1


def test_weights_decide_the_prediction():
    X = one_hot([0, 0, 0, 1], 2)
    y = np.array([0, 1, 1, 1], dtype=np.uint64)
    d = Binora.CategoricalClassificationDiscretizer()
    d.Train(X, features(0, 1), y, 2, sample_weight=[3, 1, 1, 1])
    assert bins_of(d) == [[0, 1, 2], [3], []]
    assert d.getBinPredictions().tolist() == [0, 1, 0]
    assert d.getLeafNodeWeights() == [5.0, 1.0, 0.0]


# ------------------------------------------------------------------------------------------------
# Train checks, in order

N = 4
GOOD = dict(X=one_hot([0, 1, 0, 1], 2), features=features(0, 1),
            y=np.array([0, 1, 0, 1], dtype=np.uint64), numClasses=2, sample_weight=None)

# Each case breaks its own check and every later one, so the message shows which runs first.
CLASSIFICATION_CHECKS = [
    ("X not 2-D", dict(X=np.zeros(N, np.float32), features=np.zeros((1, 1)), y=np.zeros((N, 1)),
                       numClasses=1, sample_weight=2.0),
     "X must be a 2D numpy array with shape (N_samples, N_features)"),
    ("features not 1-D", dict(features=np.zeros((1, 1)), y=np.zeros((N, 1)), numClasses=1,
                              sample_weight=2.0), "features must be a 1D numpy array"),
    ("y not 1-D", dict(y=np.zeros((N, 1)), numClasses=1, sample_weight=2.0),
     "y must be a 1D numpy array"),
    ("y length", dict(y=np.zeros(N + 1), numClasses=1, sample_weight=2.0),
     "y length must match X.shape[0]"),
    ("weights not 1-D", dict(numClasses=1, sample_weight=2.0),
     "sample_weights must be a 1D numpy array"),
    ("weights length", dict(numClasses=1, sample_weight=np.ones(N + 1)),
     "sample_weights length must match X.shape[0]"),
    ("numClasses", dict(numClasses=1, features=features(0, 2), y=[0, 1, 0, 5]),
     "numClasses must be >= 2"),
    ("feature row", dict(features=features(0, 2), y=[0, 1, 0, 5]),
     "feature index out of range for X"),
    ("label", dict(y=[0, 1, 0, 5]), "y contains the label 5, but labels must be < numClasses (2)"),
    ("negative label cast to uint64", dict(y=np.array([0, -1, 0, 1])),
     f"y contains the label {2**64 - 1}, but labels must be < numClasses (2)"),
]


def regression_case(args):
    args = dict(args)
    args.pop("numClasses", None)
    if "y" in args and isinstance(args["y"], list):
        del args["y"]
    return args


REGRESSION_GOOD = dict(GOOD, y=np.array([1, 2, 3, np.nan], dtype=np.float32))
del REGRESSION_GOOD["numClasses"]
REGRESSION_CHECKS = [
    (name, regression_case(args), message)
    for name, args, message in CLASSIFICATION_CHECKS
    if name not in ("numClasses", "label", "negative label cast to uint64")
] + [("non-finite target", {}, "y must be finite for the absolute_error criterion")]


def trained_state(d, X):
    return (d.numLeaves, bins_of(d), d.getLeafNodeWeights(), d.getBinPredictions().tolist(),
            d.transform(X).tolist())


@pytest.mark.parametrize("name, args, message", CLASSIFICATION_CHECKS,
                         ids=[c[0] for c in CLASSIFICATION_CHECKS])
def test_classification_train_checks(name, args, message):
    d = Binora.CategoricalClassificationDiscretizer()
    d.Train(**GOOD)
    before = trained_state(d, GOOD["X"])
    with pytest.raises(ValueError) as error:
        d.Train(**dict(GOOD, **args))
    assert str(error.value) == message
    assert trained_state(d, GOOD["X"]) == before


@pytest.mark.parametrize("name, args, message", REGRESSION_CHECKS,
                         ids=[c[0] for c in REGRESSION_CHECKS])
def test_regression_train_checks(name, args, message):
    d = Binora.CategoricalRegressionDiscretizer("absolute_error")
    good = dict(REGRESSION_GOOD, y=np.array([1, 2, 3, 4], dtype=np.float32))
    d.Train(**good)
    before = trained_state(d, good["X"])
    with pytest.raises(ValueError) as error:
        d.Train(**dict(REGRESSION_GOOD, **args))
    assert str(error.value) == message
    assert trained_state(d, good["X"]) == before


def test_squared_error_takes_a_nan_target():
    d = Binora.CategoricalRegressionDiscretizer()
    d.Train(**REGRESSION_GOOD)
    assert d.numLeaves == 1
    assert bins_of(d) == [[0, 1, 2, 3], []]
    assert np.isnan(d.getBinPredictions()[0])


def test_conversions_and_defaults():
    # Lists, float64 and int arrays are cast; positional numClasses equals the keyword defaults.
    a = Binora.CategoricalClassificationDiscretizer()
    a.Train([[1, 0], [0, 1], [1, 0], [0, 1]], [0, 1], [0, 1, 0, 1], 2)
    b = Binora.CategoricalClassificationDiscretizer()
    b.Train(GOOD["X"].astype(np.float64), np.array([0, 1]), np.array([0, 1, 0, 1]), numClasses=2,
            minLeafSize=1, minGainSplit=1e-7, maxDepth=0, maxLeafNodes=0, sample_weight=None)
    assert bins_of(a) == bins_of(b) == [[0, 2], [1, 3], []]
    with pytest.raises(TypeError):
        b.Train(**dict(GOOD, minLeafSize=-1))
    with pytest.raises(TypeError):
        b.Train(**dict(GOOD, maxDepth=2.0))
    with pytest.raises(TypeError):
        Binora.CategoricalRegressionDiscretizer(2)


# ------------------------------------------------------------------------------------------------
# Criterion names


@pytest.mark.parametrize("name", ["gini", "  GINI\n", b"gini", bytearray(b"Gini")])
def test_gini_names(name):
    assert first_bin_under(Binora.CategoricalClassificationDiscretizer(name)) == [0, 1]


@pytest.mark.parametrize("name", ["entropy", "Log_Loss", b"entropy", "\tENTROPY "])
def test_entropy_names(name):
    assert first_bin_under(Binora.CategoricalClassificationDiscretizer(name)) == [2, 3, 6, 7]


def first_bin_under(d):
    X = one_hot([1, 1, 2, 2, 0, 0, 2, 2], 3)
    d.Train(X, features(0, 1, 2), np.array([0, 0, 2, 1, 0, 2, 0, 1], dtype=np.uint64), 3,
            maxDepth=1)
    return bins_of(d)[0]


@pytest.mark.parametrize("name, median", [("squared_error", False), ("MSE ", False),
                                          (b"mse", False), ("absolute_error", True),
                                          (" MAE", True), (b"absolute_error", True)])
def test_regression_names(name, median):
    d = Binora.CategoricalRegressionDiscretizer(name)
    d.Train(one_hot([0, 0, 0], 1), features(0), np.array([1, 2, 9], dtype=np.float32))
    assert d.getBinPredictions()[0] == (2.0 if median else 4.0)


@pytest.mark.parametrize("cls, name, message", [
    (Binora.CategoricalClassificationDiscretizer, "squared_error",
     CLASSIFICATION_NAMES.format("squared_error")),
    (Binora.CategoricalClassificationDiscretizer, "log loss",
     CLASSIFICATION_NAMES.format("log loss")),
    (Binora.CategoricalClassificationDiscretizer, " \t", CLASSIFICATION_NAMES.format("")),
    (Binora.CategoricalRegressionDiscretizer, " Huber ", REGRESSION_NAMES.format("huber")),
    (Binora.CategoricalRegressionDiscretizer, "gini", REGRESSION_NAMES.format("gini")),
])
def test_refused_names(cls, name, message):
    with pytest.raises(ValueError) as error:
        cls(name)
    assert str(error.value) == message


# ------------------------------------------------------------------------------------------------
# Results and state


def test_results_are_copies_and_num_leaves_is_only_a_number():
    d = Binora.CategoricalClassificationDiscretizer()
    d.Train(**GOOD)
    predictions = d.getBinPredictions()
    predictions[:] = 9
    bins = d.getInSampleDiscretizations()
    bins[0][:] = 9
    assert d.getBinPredictions().tolist() == [0, 1, 0]
    assert bins_of(d) == [[0, 2], [1, 3], []]
    assert all(b.dtype == np.uint64 for b in d.getInSampleDiscretizations())
    assert all(type(w) is float for w in d.getLeafNodeWeights())

    d.numLeaves = 7
    assert d.numLeaves == 7
    assert d.transform(GOOD["X"]).tolist() == [0, 1, 0, 1]
    assert d.transform(np.zeros((0, 2), np.float32)).tolist() == []
    d.Train(**GOOD)
    assert d.numLeaves == 2


def test_empty_feature_list_sends_every_new_sample_to_the_nan_bin():
    d = Binora.CategoricalRegressionDiscretizer()
    X = one_hot([0, 1, 0], 2)
    d.Train(X, features(), np.array([1, 2, 3], dtype=np.float32))
    assert d.numLeaves == 1
    assert bins_of(d) == [[0, 1, 2], []]
    assert d.transform(X).tolist() == [1, 1, 1]


# ------------------------------------------------------------------------------------------------
# Property test against the reference

CRITERIA = [("gini", Binora.CategoricalClassificationDiscretizer),
            ("entropy", Binora.CategoricalClassificationDiscretizer),
            ("squared_error", Binora.CategoricalRegressionDiscretizer),
            ("absolute_error", Binora.CategoricalRegressionDiscretizer)]


def random_problem(rng):
    """One-hot columns of up to three categorical variables, with samples lacking a category,
    stray NaN and 0.5 values, extra noise columns, weights and targets that are small dyadic
    numbers (so every sum is exact, whatever the order)."""
    n = int(rng.integers(1, 70))
    blocks = []
    for _ in range(int(rng.integers(1, 4))):
        k = int(rng.integers(2, 6))
        codes = rng.integers(-1, k, size=n)  # -1: no category in this variable
        blocks.append(one_hot(codes.tolist(), k))
    blocks.append(rng.choice([0.0, 1.0], size=(n, int(rng.integers(0, 3)))).astype(np.float32))
    X = np.hstack(blocks)
    X[rng.random(X.shape) < 0.03] = np.nan
    X[rng.random(X.shape) < 0.03] = 0.5
    num_features = X.shape[1]
    num_trained = int(rng.integers(num_features // 2, num_features + 1))
    feature_rows = rng.permutation(num_features)[:num_trained]
    if len(feature_rows) and rng.random() < 0.2:
        feature_rows = np.append(feature_rows, feature_rows[0])  # a repeated entry
    weights = rng.choice([0.0, 0.5, 1.0, 2.0, 3.0], size=n, p=[0.1, 0.2, 0.4, 0.2, 0.1])
    limits = dict(minLeafSize=int(rng.choice([0, 1, 1, 2, 4])),
                  minGainSplit=float(rng.choice([0.0, 1e-7, 1e-7, 0.01, 0.1])),
                  maxDepth=int(rng.choice([0, 0, 0, 1, 2, 4])),
                  maxLeafNodes=int(rng.choice([0, 0, 0, 1, 2, 3, 5])))
    return X, feature_rows.astype(np.uint64), weights.astype(np.float32), limits


@pytest.mark.parametrize("seed", range(80))
def test_matches_reference(seed):
    rng = np.random.default_rng(seed)
    X, feature_rows, weights, limits = random_problem(rng)
    n = X.shape[0]
    num_classes = int(rng.integers(2, 5))
    labels = rng.integers(0, num_classes, size=n).astype(np.uint64)
    targets = (rng.integers(-40, 41, size=n) / 4).astype(np.float32)
    X_new = X[rng.permutation(n)]
    X_new[rng.random(X_new.shape) < 0.3] = 0.0

    for criterion, cls in CRITERIA:
        classification = criterion in ("gini", "entropy")
        y = labels if classification else targets
        d = cls(criterion)
        if classification:
            d.Train(X, feature_rows, y, num_classes, sample_weight=weights, **limits)
        else:
            d.Train(X, feature_rows, y, sample_weight=weights, **limits)

        reference = Reference(X, feature_rows, y, weights, criterion, num_classes)
        bins, chain = reference.fit(n, limits["minLeafSize"], limits["minGainSplit"],
                                    limits["maxDepth"], limits["maxLeafNodes"])
        context = f"seed {seed}, {criterion}, limits {limits}"
        assert d.numLeaves == len(bins), context
        assert bins_of(d) == bins + [[]], context
        np.testing.assert_allclose(d.getLeafNodeWeights(),
                                   [reference.total(b) for b in bins] + [0.0], rtol=1e-12,
                                   err_msg=context)
        expected = [reference.predict(b) for b in bins] + [0]
        if classification:
            assert d.getBinPredictions().tolist() == expected, context
        else:
            np.testing.assert_allclose(d.getBinPredictions(), np.array(expected, np.float32),
                                       rtol=1e-6, err_msg=context)
        for matrix in (X, X_new):
            assert d.transform(matrix).tolist() == reference.route(matrix, chain, len(bins)), \
                context
