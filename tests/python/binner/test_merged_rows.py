"""Fitting merged rows (rows that share a value or category and a class or target, carrying
their total weight and their count) gives the fit of the raw rows, for every criterion."""

import numpy as np
import pytest

from binora import _engine

CLASSIFICATION = {"gini", "entropy"}
# Categories of the categorical columns, most frequent first; code -1 is missing.
N_CATEGORIES = 12


def merge_rows(x, y, w):
    """Rows sharing the feature value (or category code) and the target, with their weights
    summed in double and counted; NaN values are one group per target."""
    key = np.stack([x.astype(np.float64), y.astype(np.float64)], axis=1)
    unique, inverse = np.unique(key, axis=0, return_inverse=True)
    inverse = inverse.ravel()
    weights = np.bincount(inverse, weights=w.astype(np.float64), minlength=len(unique))
    counts = np.bincount(inverse, minlength=len(unique)).astype(np.int64)
    return unique[:, 0].astype(x.dtype), unique[:, 1], weights, counts


# Rows of each kind of column: enough, for the column of many values, that its merged rows are
# long enough to be weighed by blocks and runs of cuts.
ROWS = {"numeric": 4000, "numeric, many values": 20000, "categorical": 4000}


def feature(kind, rng, n):
    """A column with many ties, and where the target leans on it."""
    if kind.startswith("numeric"):
        values = 400 if kind == "numeric, many values" else 60
        x = rng.integers(0, values, n).astype(np.float32)
        x[rng.random(n) < 0.03] = np.nan
        x[rng.random(n) < 0.01] = np.inf
        return x, x > values // 2
    # Skewed frequencies, so that some categories pass the larger least bin sizes.
    share = 1.0 / np.arange(1, N_CATEGORIES + 2)
    codes = rng.choice(N_CATEGORIES + 1, size=n, p=share / share.sum()) - 1
    codes = np.where(codes < 0, N_CATEGORIES - 1, codes)
    codes[rng.random(n) < 0.03] = -1
    return codes.astype(np.int64), codes % 3 == 1


def fit(kind, x, y, k, w, criterion, limits, counts=None):
    if kind.startswith("numeric"):
        return _engine.fit_numeric(x, y, k, w, criterion, *limits, counts=counts)
    return _engine.fit_categorical(x, N_CATEGORIES, y, k, w, criterion, *limits, counts=counts)


def raw_and_merged(kind, criterion, num_classes, weighted, min_leaf_size, max_leaf_nodes, seed):
    rng = np.random.default_rng(seed)
    n = ROWS[kind]
    x, signal = feature(kind, rng, n)
    if criterion in CLASSIFICATION:
        y = (rng.integers(0, num_classes, n) + signal) % num_classes
        y = y.astype(np.uint64)
    else:
        y = np.round(2 * rng.normal(size=n)) / 2 + signal
    # Weights that do not sum exactly in single precision, and a few zero weights.
    w = rng.uniform(0.1, 3.0, n).astype(np.float32) if weighted else np.ones(n, np.float32)
    if weighted:
        w[rng.random(n) < 0.02] = 0.0
    k = num_classes if criterion in CLASSIFICATION else 0
    limits = (min_leaf_size, 0.0, 0, max_leaf_nodes)
    raw = fit(kind, x, y, k, w if weighted else None, criterion, limits)
    mx, my, mw, mc = merge_rows(x, y, w)
    if k:
        my = my.astype(np.uint64)
    assert len(mx) < n / 2
    merged = fit(kind, mx, my, k, mw, criterion, limits, counts=mc)
    return raw, merged


@pytest.mark.parametrize("kind", ["numeric", "numeric, many values", "categorical"])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize(
    "criterion, num_classes",
    [("gini", 2), ("gini", 3), ("entropy", 2), ("entropy", 4), ("squared_error", 0),
     ("absolute_error", 0)],
)
@pytest.mark.parametrize("min_leaf_size, max_leaf_nodes", [(1, 0), (150, 12), (700, 0)])
def test_merged_rows_fit_like_raw_rows(kind, criterion, num_classes, weighted, min_leaf_size,
                                       max_leaf_nodes):
    raw, merged = raw_and_merged(kind, criterion, num_classes, weighted, min_leaf_size,
                                 max_leaf_nodes, seed=min_leaf_size + num_classes)
    assert merged["num_leaves"] == raw["num_leaves"]
    np.testing.assert_array_equal(merged["thresholds"], raw["thresholds"])
    np.testing.assert_array_equal(merged["category_bins"], raw["category_bins"])
    np.testing.assert_array_equal(merged["counts"], raw["counts"])
    np.testing.assert_allclose(merged["weights"], raw["weights"], rtol=1e-9, atol=1e-12)
    stats = "class_weights" if criterion in CLASSIFICATION else "value_stats"
    np.testing.assert_allclose(merged[stats], raw[stats], rtol=1e-9, atol=1e-12)
    if min_leaf_size > 1:
        # The least bin size counts raw rows, not merged rows.
        assert merged["counts"][:-1].min() >= min_leaf_size


@pytest.mark.parametrize("kind", ["numeric", "categorical"])
@pytest.mark.parametrize(
    "weights, counts, message",
    [([1.0, -1.0], [1, 1], "not negative"), ([1.0, np.nan], [1, 1], "not negative"),
     ([1.0, 1.0], [1, 0], "positive"), (None, [1, 1], "total weights"),
     ([1.0, 1.0], [1], "counts must be a 1-D array with one entry per row")],
)
def test_bad_merged_rows_are_refused(kind, weights, counts, message):
    x = np.array([1, 0], np.float32 if kind == "numeric" else np.int64)
    y = np.array([0, 1], np.uint64)
    with pytest.raises(ValueError, match=message):
        fit(kind, x, y, 2, None if weights is None else np.array(weights), "gini", (1, 0.0, 0, 0),
            counts=np.array(counts, np.int64))


@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("target_type", ["binary", "multiclass", "continuous"])
def test_binner_merges_columns_with_few_values_to_the_same_fit(monkeypatch, target_type,
                                                               weighted):
    import pandas as pd

    from binora import TreeBinner, _merge

    rng = np.random.default_rng(3)
    n = 6000
    ages = rng.integers(18, 80, n).astype(float)
    ages[rng.random(n) < 0.02] = np.nan
    amounts = np.round(rng.gamma(2.0, 50.0, n), -1)  # rounded amounts: few values
    grades = rng.choice(np.array(["a", "b", "c", "d", None], dtype=object), n)
    X = pd.DataFrame({"age": ages, "amount": amounts, "noise": rng.normal(size=n),
                      "grade": grades})
    signal = (ages > 40).astype(float) + (amounts > 120) + np.isin(grades, ["b", "d"])
    if target_type == "continuous":
        y = np.round(signal + rng.normal(size=n))
    else:
        y = (signal + rng.integers(0, 2, n)) % (2 if target_type == "binary" else 3)
    w = rng.uniform(0.2, 2.0, n) if weighted else None
    # The tree strategy keeps the chain of category bins, which merges categories' rows.
    params = dict(target_type=target_type, max_bins=8, min_bin_size=0.05, strategy="tree")
    raw = TreeBinner(**params).fit(X, y, sample_weight=w)
    calls = []

    def counting(merge):
        def counting_merge(*args):
            merged = merge(*args)
            calls.append((merge.__name__, merged is not None))
            return merged
        return counting_merge

    monkeypatch.setattr(_merge, "MERGE_MIN_ROWS", 0)
    for name in ("merge_rows", "merge_category_rows"):
        monkeypatch.setattr(f"binora._fit.{name}", counting(getattr(_merge, name)))
    merged = TreeBinner(**params).fit(X, y, sample_weight=w)
    # age, amount and grade merged, noise left as it is
    assert sorted(calls) == [("merge_category_rows", True), ("merge_rows", True),
                             ("merge_rows", True)]
    for name in ["age", "amount", "noise"]:
        np.testing.assert_array_equal(merged.thresholds_[name], raw.thresholds_[name])
    assert merged.category_groups_ == raw.category_groups_
    for name in ["amount", "grade"]:
        pd.testing.assert_frame_equal(merged.binning_table(name), raw.binning_table(name),
                                      rtol=1e-9)
    np.testing.assert_array_equal(merged.transform(X), raw.transform(X))


@pytest.mark.parametrize("distinct, folds", [
    (60, True),
    (60_000, True),       # each value on about 17 rows: merging shrinks the rows 8-fold
    (500_000, False),     # each on about 2
    (None, False),        # all distinct
])
def test_columns_whose_values_repeat_are_judged_worth_merging(distinct, folds):
    from binora import _merge

    rng = np.random.default_rng(0)
    n = 1_000_000
    values = rng.random(n) if distinct is None else rng.integers(0, distinct, n)
    assert _merge.worth_merging(values.astype(np.float32)) == folds


def _hide_engine(patched):
    """Makes `from binora import _engine` fail under the monkeypatch context patched, as on a
    worker without the engine."""
    import builtins

    real_import = builtins.__import__

    def without_engine(name, globals=None, locals=None, fromlist=(), level=0):
        if name == "binora" and "_engine" in (fromlist or ()):
            raise ImportError("no engine")
        return real_import(name, globals, locals, fromlist, level)

    patched.setattr(builtins, "__import__", without_engine)


def test_keys_are_coded_as_pandas_codes_them(monkeypatch):
    """The engine's codes of a column's float bits, a target's bits and packed pairs are
    pandas.factorize's, to the order of the distinct keys (merged rows follow it), and so are
    those of a worker without the engine."""
    import pandas as pd

    from binora import _merge

    rng = np.random.default_rng(5)
    bits32 = rng.normal(size=30_000).astype(np.float32).view(np.int32)
    i32, i64 = np.iinfo(np.int32), np.iinfo(np.int64)
    cases = [
        np.array([], np.int32),
        np.array([0, 0, 7, 0], np.int32),
        np.array([i32.max, i32.min, -1, 0, i32.min], np.int32),
        rng.integers(18, 90, 50_000).astype(np.float32).view(np.int32),  # whole numbers' bits
        np.concatenate([bits32, bits32[::-1]]),                          # many doublings
        np.array([i64.min, i64.max, 0, i64.min], np.int64),
        rng.integers(0, 3, 20_000) * (1 << 52) + rng.integers(0, 2, 20_000),
        rng.normal(size=20_000).round(1).view(np.int64),
    ]
    for keys in cases:
        expected_codes, expected_distinct = pd.factorize(keys)
        codes, distinct = _merge.factorize_keys(keys)
        np.testing.assert_array_equal(codes, expected_codes)
        np.testing.assert_array_equal(distinct, expected_distinct)
        assert (codes.dtype, distinct.dtype) == (np.int64, keys.dtype)
        with monkeypatch.context() as patched:
            _hide_engine(patched)
            codes, distinct = _merge.factorize_keys(keys)
        np.testing.assert_array_equal(distinct, expected_distinct)


def _fold_cases():
    rng = np.random.default_rng(9)
    n = 30_000
    few = rng.integers(0, 60, n).astype(np.float32)
    few[rng.random(n) < 0.03] = np.nan
    # Both zeros and two NaN payloads: values of other bits stay apart.
    odd = np.array([0.0, -0.0, 1.0] * 5_000, np.float32)
    odd.view(np.int32)[::7] = 0x7FC00001
    odd[::11] = np.nan
    classes = rng.integers(0, 2, n)
    weights32 = rng.uniform(0.1, 3.0, n).astype(np.float32)
    # float64 values apart only below float32's precision, beyond its range, and of NaN
    # payloads that rounding keeps apart or not.
    wide = few.astype(np.float64) + rng.choice([0.0, 1e-9, -3e-10], n)
    wide[::13] = rng.choice([1e300, -1e300, 3.4028235e38], len(wide[::13]))
    wide.view(np.int64)[::17] = rng.choice([0x7FF8000000000001, 0x7FF8000020000000],
                                           len(wide[::17]))
    return {
        # name: (values, y codes, targets, weights, counts, max_groups, folds in one pass)
        "no rows": (np.empty(0, np.float32), np.empty(0, np.int64), 0, None, None, None, True),
        "classes": (few, classes, 2, None, None, None, True),
        "float32 weights, limit not reached": (few, classes, 2, weights32, None, n / 8, True),
        "float64 weights and int64 counts": (
            few, rng.integers(0, 5, n), 5, rng.uniform(0, 1, n), rng.integers(1, 9, n), None,
            True),
        "int8 counts for weights": (few, classes, 2, np.ones(n, np.int8), np.ones(n, np.int8),
                                    None, True),
        "zeros and NaN payloads": (odd, rng.integers(0, 3, len(odd)), 3, None, None, None, True),
        "float64 values, rounded as they are read": (wide, classes, 2, weights32, None, None,
                                                     True),
        "more pairs than rows": (few, rng.integers(0, 1_000, n), 1_000, weights32, None, None,
                                 False),
        "values reach the limit": (few, classes, 2, None, None, 40, True),
        "groups reach it at the end": (few, classes, 2, None, None, 100, True),
    }


@pytest.mark.parametrize("case", list(_fold_cases()))
def test_values_fold_as_their_codes_then_pairs_fold_them(monkeypatch, case):
    """fold_values gives what factorize_keys of the values' bits and fold_pairs give, to the
    order of the groups and the bits of their sums, whether the engine folds in one pass or
    leaves the rows to those two (a table of pairs larger than the rows, or no engine)."""
    from binora import _merge
    from binora._input import to_float32

    values, y_codes, n_targets, weights, counts, max_groups, one_pass = _fold_cases()[case]
    codes, distinct = _merge.factorize_keys(to_float32(values).view(np.int32))
    expected = None
    if max_groups is None or len(distinct) < max_groups:
        expected = _merge.fold_pairs(codes, len(distinct), y_codes, n_targets, weights, counts,
                                     max_groups)
    if expected is not None:
        rows, y_rows, total, total_counts = expected
        expected = (distinct.view(np.float32)[rows], y_rows, total, total_counts)
    limit = np.inf if max_groups is None else max_groups
    outcome = _engine.fold_rows(values, y_codes, n_targets, weights, counts, limit)["outcome"]
    assert (outcome != "sparse") == one_pass
    got = [_merge.fold_values(values, y_codes, n_targets, weights, counts, max_groups)]
    with monkeypatch.context() as patched:
        _hide_engine(patched)
        got.append(_merge.fold_values(values, y_codes, n_targets, weights, counts, max_groups))
    for folded in got:
        if expected is None:
            assert folded is None
            continue
        for part, want in zip(folded, expected):
            assert part.dtype == want.dtype
            np.testing.assert_array_equal(part.view(np.uint8), want.view(np.uint8))


@pytest.mark.parametrize("keys, message", [
    (np.zeros((2, 2), np.int32), "1-D"),
    (np.zeros(3, np.float32), "int32 or int64"),
    (np.zeros(3, np.uint64), "int32 or int64"),
])
def test_bad_keys_are_refused(keys, message):
    with pytest.raises(ValueError, match=message):
        _engine.factorize(keys)


@pytest.mark.parametrize("values", [np.zeros((2, 2)), np.zeros(3, np.int32),
                                    np.zeros(3, np.float16)])
def test_values_to_fold_other_than_floats_are_refused(values):
    with pytest.raises(ValueError, match="1-D float32 or float64"):
        _engine.fold_rows(values, np.zeros(values.shape[0], np.int64), 1, None, None, np.inf)


@pytest.mark.parametrize("y", [
    np.array([1, 0, 0, 1, 1], np.int64),
    np.array([3, 1, 3], np.uint8),                              # narrow: pandas codes it
    np.array([2.5, np.nan, 2.5, np.nan, -1.0]),                 # NaN a target of its own
    np.array([0.5, 1.5, 0.5], np.float32),
    np.array(["b", "a", "b", None], dtype=object),
    np.array([True, False, True]),
])
def test_partition_targets_are_coded_as_pandas_codes_them(y):
    import pandas as pd

    from binora._merge import target_codes

    expected_codes, expected_distinct = pd.factorize(y, use_na_sentinel=False)
    codes, distinct = target_codes(y)
    np.testing.assert_array_equal(codes, expected_codes)
    # Index.equals takes missing targets in the same places as equal.
    assert pd.Index(distinct).equals(pd.Index(expected_distinct))
    assert np.asarray(distinct).dtype == np.asarray(expected_distinct).dtype
