"""TreeBinner under odd and hostile frames, targets and weights: each is either binned soundly,
the same in memory and on Dask, or refused with a clear error before the earlier fit changes."""

import warnings

import numpy as np
import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")

from binora import TreeBinner  # noqa: E402


def small_frame(n=200, seed=0):
    """A numeric and a string column against a binary target that depends on both."""
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    c = rng.choice(["p", "q", "r"], size=n)
    y = ((a + (c == "p") + rng.normal(size=n)) > 0.5).astype(int)
    a[::13] = np.nan
    return pd.DataFrame({"a": a, "c": c}), y


# -- Dask transform of filtered frames -------------------------------------------------------


@pytest.mark.parametrize("output, target_type", [
    ("index", "binary"), ("woe", "binary"), ("label", "binary"), ("onehot", "binary"),
    ("rate", "multiclass"), ("rate", "continuous")])
def test_dask_transform_of_a_filter_that_empties_partitions(client, output, target_type):
    X, y = small_frame()
    y = {"binary": y, "multiclass": (y + (X["c"] == "q")) % 3,
         "continuous": y + X["a"].fillna(0)}[target_type]
    binner = TreeBinner(output=output, target_type=target_type, min_bin_size=10).fit(X, y)
    first = X.index < 40  # the rows of the first partition only
    dX = dd.from_pandas(X, npartitions=5)
    mask = dd.from_pandas(pd.Series(first, index=X.index), npartitions=5)
    got = binner.transform(dX[mask]).compute()
    np.testing.assert_array_equal(got.to_numpy(), binner.transform(X.iloc[:40]))
    # A dask array whose later chunks hold no rows.
    rows = X[["a"]].to_numpy()
    numeric = TreeBinner(output=output, target_type=target_type, min_bin_size=10).fit(rows, y)
    got = numeric.transform(da.from_array(rows, chunks=(40, 1))[da.from_array(first, 40)])
    np.testing.assert_array_equal(got.compute(), numeric.transform(rows[first]))


# -- input refused before the earlier fit changes --------------------------------------------


def _duplicate_names(X, y):
    return X.assign(b=X["a"] * 2).set_axis(["a", "c", "a"], axis=1), y


def _duplicate_unnamed(X, y):
    return X.assign(b=X["a"] * 2).set_axis([0, 1, 0], axis=1), y


# (what changes a valid frame and target into the refused input, the error's type and text)
REFUSED = {
    "duplicate column names": (_duplicate_names, ValueError, r"duplicate column names: \['a'\]"),
    "duplicate unnamed columns": (_duplicate_unnamed, ValueError, r"duplicate column names: \[0\]"),
    "complex column": (lambda X, y: (X.assign(a=X["a"] + 1j), y), ValueError,
                       "Complex data not supported: column 'a'"),
    "timestamp category": (
        lambda X, y: (X.assign(c=X["c"].map({"p": pd.Timestamp("2020-01-01")}).astype(object)
                               .fillna("other")), y), TypeError,
        "column 'c' holds the category Timestamp"),
    "bytes category": (lambda X, y: (X.assign(c=X["c"].str.encode("ascii").astype(object)), y),
                       TypeError, "column 'c' holds the category b'p' of type bytes"),
    "complex category": (lambda X, y: (X.assign(c=X["c"].astype(object).map(
                             {"p": 1j, "q": 2j, "r": "r"})), y),
                         TypeError, r"column 'c' holds the category 1j of type complex"),
    "target mixing strings and integers": (
        lambda X, y: (X, np.array(["bad" if v else 0 for v in y], dtype=object)), ValueError,
        r"y mixes labels of types \['int', 'str'\]"),
    "target mixing strings and floats": (
        lambda X, y: (X, np.array(["bad" if v else 0.5 for v in y], dtype=object)), ValueError,
        r"y mixes labels of types \['float', 'str'\]"),
}


@pytest.mark.parametrize("case", list(REFUSED))
def test_refused_input_keeps_the_earlier_fit_in_memory_and_on_dask(client, case):
    make, error, message = REFUSED[case]
    X, y = small_frame()
    binner = TreeBinner(min_bin_size=10).fit(X, y)
    before = binner.to_dict()
    bad_X, bad_y = make(X, y)
    with pytest.raises(error, match=message) as in_memory:
        binner.fit(bad_X, bad_y)
    assert binner.to_dict() == before
    dX, dy = _on_dask(bad_X, pd.Series(bad_y))
    with pytest.raises(error, match=message) as on_dask:
        binner.fit(dX, dy)
    assert str(on_dask.value) == str(in_memory.value)
    assert binner.to_dict() == before


# -- nullable targets ------------------------------------------------------------------------


def _on_dask(X, y):
    """X and y as dask collections of three partitions; object columns stay as given, not
    converted to strings by dask."""
    with dask.config.set({"dataframe.convert-string": False}):
        return dd.from_pandas(X, npartitions=3), dd.from_pandas(y, npartitions=3)


@pytest.mark.parametrize("dtype, plain, n_classes", [
    ("Int64", np.int64, 2), ("Int64", np.int64, 3), ("UInt8", np.uint8, 3),
    ("boolean", np.bool_, 2), ("int64[pyarrow]", np.int64, 2)])
def test_nullable_targets_keep_their_classes_kind_in_memory_and_on_dask(client, dtype, plain,
                                                                          n_classes):
    X, y = small_frame()
    labels = (y + (X["c"] == "q").to_numpy()) % n_classes
    y = pd.Series(labels.astype(plain), dtype=dtype)
    in_memory = TreeBinner(min_bin_size=10).fit(X, y)
    on_dask = TreeBinner(min_bin_size=10).fit(*_on_dask(X, y))
    # The classes, and so the binning tables' column names, are those of the plain dtype.
    expected = np.unique(labels.astype(plain))
    for binner in (in_memory, on_dask):
        assert binner.classes_.dtype == expected.dtype
        np.testing.assert_array_equal(binner.classes_, expected)
    for name in ("a", "c"):
        pd.testing.assert_frame_equal(in_memory.binning_table(name), on_dask.binning_table(name),
                                      rtol=1e-9)
    # A missing label fails the same way on both paths.
    y[5] = pd.NA
    with pytest.raises(ValueError, match="y contains") as refused:
        in_memory.fit(X, y)
    with pytest.raises(ValueError, match="y contains") as refused_on_dask:
        on_dask.fit(*_on_dask(X, y))
    assert str(refused.value) == str(refused_on_dask.value)


# -- missing values however they are spelled -------------------------------------------------


def _masked(values, mask):
    return np.ma.masked_array(values, mask=mask)


def test_masked_entries_are_missing_values():
    X, y = small_frame()
    mask = np.zeros((len(X), 2), dtype=bool)
    mask[::7, 0] = mask[::5, 1] = True
    numbers = np.column_stack([np.nan_to_num(X["a"].to_numpy()), np.arange(len(X)) % 9])
    words = X[["c", "c"]].to_numpy(dtype=object)
    for values, missing in [(numbers, np.nan), (numbers.astype(np.int64), np.nan),
                            (words, None), (words.astype(str), None)]:
        spelled_out = values.astype(object if missing is None else np.float64)
        spelled_out[mask] = missing
        expected = TreeBinner(min_bin_size=10).fit(spelled_out, y)
        got = TreeBinner(min_bin_size=10).fit(_masked(values, mask), y)
        for j in range(2):
            pd.testing.assert_frame_equal(got.binning_table(j), expected.binning_table(j))
        np.testing.assert_array_equal(got.transform(_masked(values, mask)),
                                      expected.transform(spelled_out))
    # A masked target or weight is a missing one, which fit refuses.
    with pytest.raises(ValueError, match="y contains missing values"):
        TreeBinner().fit(numbers, _masked(y, np.arange(len(y)) == 3))
    with pytest.raises(ValueError, match="sample_weight contains missing values"):
        TreeBinner().fit(numbers, y, sample_weight=_masked(np.ones(len(y)), np.arange(len(y)) == 3))


def test_an_all_null_polars_column_gets_one_bin_like_an_all_nan_pandas_column():
    import polars as pl

    from binora import DegenerateColumnWarning

    X, y = small_frame()
    frames = {"pandas": X.assign(n=np.nan),
              "polars": pl.from_pandas(X).with_columns(n=pl.lit(None))}
    assert frames["polars"].schema["n"] == pl.Null
    fitted = {}
    for kind, frame in frames.items():
        with pytest.warns(DegenerateColumnWarning, match="'n' has no values"):
            fitted[kind] = TreeBinner(min_bin_size=10).fit(frame, y)
    assert fitted["polars"].n_bins_[2] == 0
    pd.testing.assert_frame_equal(fitted["polars"].binning_table("n"),
                                  fitted["pandas"].binning_table("n"))
    np.testing.assert_array_equal(fitted["polars"].transform(frames["polars"]),
                                  fitted["pandas"].transform(frames["pandas"]))


# -- outputs of targets with a single class --------------------------------------------------


@pytest.mark.parametrize("target_type", ["binary", "multiclass"])
@pytest.mark.parametrize("output", ["index", "rate", "label", "onehot"])
def test_a_target_of_one_class_gives_outputs_as_wide_as_their_names(client, target_type,
                                                                    output):
    X, _ = small_frame()
    y = np.zeros(len(X), dtype=np.int64)
    binner = TreeBinner(target_type=target_type, output=output, min_bin_size=10).fit(X, y)
    names = binner.get_feature_names_out()
    assert binner.transform(X).shape == (len(X), len(names))
    framed = TreeBinner(**binner.get_params()).set_output(transform="pandas").fit(X, y)
    assert list(framed.transform(X).columns) == list(names)
    lazy = binner.transform(dd.from_pandas(X, npartitions=3))
    assert list(lazy.columns) == list(names)
    np.testing.assert_array_equal(lazy.compute().to_numpy(), binner.transform(X))


@pytest.mark.parametrize("y, params, events", [
    (np.zeros(200, np.int64), {}, False),
    (np.ones(200, np.int64), {}, True),  # the event of 0 and 1
    (np.ones(200), {}, True),
    (np.full(200, True), {}, True),
    (np.full(200, -1), {}, False),  # the other class of -1 and 1
    (pd.Series(np.ones(200, np.int64), dtype="Int64"), {}, True),
    (np.full(200, "bad", dtype=object), {"pos_label": "bad"}, True),
], ids=["zeros", "ones", "float ones", "trues", "minus ones", "nullable ones", "named event"])
def test_a_target_of_one_class_counts_its_rows_as_events_when_it_is_the_event(client, y, params,
                                                                             events):
    X, _ = small_frame()
    binner = TreeBinner(output="rate", min_bin_size=10, **params).fit(X, y)
    table = binner.binning_table("a")
    expected = {"event": len(X) if events else 0, "non_event": 0 if events else len(X)}
    assert table[["event", "non_event"]].iloc[-1].to_dict() == expected
    np.testing.assert_array_equal(binner.transform(X), float(events))
    report = binner.stability(X, y)
    assert report[["event_rate_fit", "event_rate_new"]].iloc[-1].tolist() == [float(events)] * 2
    on_dask = TreeBinner(output="rate", min_bin_size=10, **params).fit(*_on_dask(X, pd.Series(y)))
    pd.testing.assert_frame_equal(on_dask.binning_table("a"), table)


# -- continuous targets beyond int64 ---------------------------------------------------------


@pytest.mark.parametrize("y", [
    np.linspace(-1e19, 1e19, 200),  # spans int64's range
    np.repeat([0.0, 2.0**64], 100),  # whole numbers too large for int64
    np.r_[np.zeros(199), -3e38],  # one value near float32's least
], ids=["spanning", "two whole numbers", "one extreme"])
def test_targets_beyond_int64_fit_without_warnings_in_memory_and_on_dask(client, y):
    # pytest turns every warning into an error: a RuntimeWarning of a cast fails here.
    X, _ = small_frame()
    in_memory = TreeBinner(min_bin_size=10).fit(X, y)
    on_dask = TreeBinner(min_bin_size=10).fit(*_on_dask(X, pd.Series(y)))
    assert in_memory.target_type_ == on_dask.target_type_ == "continuous"
    for name in ("a", "c"):
        pd.testing.assert_frame_equal(in_memory.binning_table(name), on_dask.binning_table(name),
                                      rtol=1e-9)


# -- columns whose rows weigh nothing --------------------------------------------------------


@pytest.mark.parametrize("strategy", ["tree", "optimal"])
@pytest.mark.parametrize("target_type", ["continuous", "binary", "multiclass"])
def test_a_column_without_weight_outside_the_missing_bin_gets_one_bin(client, target_type,
                                                                     strategy):
    from binora import DegenerateColumnWarning

    X, y = small_frame()
    y = {"binary": y, "multiclass": (y + (X["c"] == "q").to_numpy()) % 3,
         "continuous": y + np.arange(len(y)) / len(y)}[target_type]
    # The rows where a and c have values weigh 0; the others, where both are missing, weigh 1.
    weightless = np.arange(len(X)) < 120
    noise = np.random.default_rng(1).normal(size=len(y))
    X = X.assign(a=X["a"].where(weightless), b=y + noise, c=X["c"].where(weightless))[
        ["a", "b", "c"]]
    w = pd.Series(np.where(weightless, 0.0, 1.0))
    params = dict(target_type=target_type, strategy=strategy, min_bin_size=10)
    fits = {}
    for where, data in [("memory", (X, y, w)), ("dask", (*_on_dask(X, pd.Series(y)),
                                                         dd.from_pandas(w, npartitions=3)))]:
        with pytest.warns(DegenerateColumnWarning, match="no weight") as caught:
            fits[where] = TreeBinner(**params).fit(*data[:2], sample_weight=data[2])
        assert sorted(str(warning.message).split("'")[1] for warning in caught) == ["a", "c"]
    binner = fits["memory"]
    np.testing.assert_array_equal(binner.n_bins_[[0, 2]], [1, 1])
    assert binner.n_bins_[1] > 1  # the weighted rows of b are binned as ever
    for name in ("a", "c"):
        table = binner.binning_table(name)
        assert list(table["count"][:2]) == [int(X[name].notna().sum()),
                                            int(X[name].isna().sum())]
        assert list(table["weight"][:2]) == [0.0, 80.0]
    for name in ("a", "b", "c"):
        pd.testing.assert_frame_equal(fits["dask"].binning_table(name),
                                      binner.binning_table(name), rtol=1e-9)


# -- infinities among categories -------------------------------------------------------------


def _with_infinities(values, missing):
    """values with +inf and -inf (or missing) in every fifth and every seventh row."""
    out = pd.Series(values).astype(object)
    out[::5] = np.inf if missing is None else missing
    out[3::7] = -np.inf if missing is None else missing
    return out


@pytest.mark.parametrize("column, categorical_features", [
    (lambda X: X["c"].astype(object), None),  # strings and infinities
    (lambda X: X["c"].map({"p": 1.0, "q": 2.0, "r": 3.0}).astype(np.float64), ["c"]),
    (lambda X: X["c"].map({"p": 1.0, "q": 2.0, "r": 3.0}).astype(np.float32), ["c"]),
], ids=["object", "float64 named categorical", "float32 named categorical"])
def test_infinite_categories_go_to_the_missing_bin(client, column, categorical_features):
    X, y = small_frame()
    values = column(X)
    infinite = X.assign(c=_with_infinities(values, None).astype(values.dtype))
    missing = X.assign(c=_with_infinities(values, np.nan).astype(values.dtype))
    params = dict(min_bin_size=10, categorical_features=categorical_features)
    binner = TreeBinner(**params).fit(infinite, y)
    expected = TreeBinner(**params).fit(missing, y)
    assert binner.columns_[1].categories == expected.columns_[1].categories
    pd.testing.assert_frame_equal(binner.binning_table("c"), expected.binning_table("c"))
    out = binner.transform(infinite)
    assert set(out[values.index[::5], 1]) == {binner.columns_[1].missing_bin}
    np.testing.assert_array_equal(out, expected.transform(missing))
    # The same fit on Dask; the state round trip, which Dask's transform ships, is exact.
    on_dask = TreeBinner(**params).fit(*_on_dask(infinite, pd.Series(y)))
    pd.testing.assert_frame_equal(on_dask.binning_table("c"), expected.binning_table("c"),
                                  rtol=1e-9)
    np.testing.assert_array_equal(TreeBinner.from_dict(binner.to_dict()).transform(infinite), out)
    lazy = binner.transform(_on_dask(infinite, pd.Series(y))[0])
    np.testing.assert_array_equal(lazy.compute().to_numpy(), out)


# -- weights at the edges of float32 ---------------------------------------------------------


def _weights(values, n=200):
    return pd.Series(np.resize(np.asarray(values, np.float64), n))


# Weights that float32, the precision rows are weighed in, cannot hold or sum: refused alike.
@pytest.mark.parametrize("weights, message", [
    (_weights([1e39]), "sums to more than 3e\\+38"),  # every weight beyond float32
    (_weights([1.0] * 199 + [1e39]), "sums to more than 3e\\+38"),  # one of them
    (_weights([3e38]), "sums to more than 3e\\+38"),  # each held, their sum not
    (_weights([1e-300]), "sums to zero"),  # every weight rounds to 0
], ids=["all huge", "one huge", "huge sum", "all tiny"])
def test_weights_beyond_float32_are_refused_in_memory_and_on_dask(client, weights, message):
    X, y = small_frame()
    binner = TreeBinner(min_bin_size=10).fit(X, y)
    before = binner.to_dict()
    with pytest.raises(ValueError, match=message) as in_memory:
        binner.fit(X, y, sample_weight=weights)
    with pytest.raises(ValueError, match=message) as on_dask:
        binner.fit(*_on_dask(X, pd.Series(y)), sample_weight=dd.from_pandas(weights,
                                                                            npartitions=3))
    assert str(on_dask.value) == str(in_memory.value)
    assert binner.to_dict() == before


# Weights float32 holds, however large or small: the fit is finite and equals that of the same
# weights scaled to ordinary sizes where min_bin_events (a weight) is not set.
@pytest.mark.parametrize("scale", [1e30, 1e-30, 1e-42])
def test_extreme_but_representable_weights_give_finite_statistics(client, scale):
    X, y = small_frame()
    weights = _weights(np.random.default_rng(2).uniform(0.5, 2.0, 200))
    binner = TreeBinner(min_bin_size=10).fit(X, y, sample_weight=weights * scale)
    on_dask = TreeBinner(min_bin_size=10).fit(
        *_on_dask(X, pd.Series(y)), sample_weight=dd.from_pandas(weights * scale, npartitions=3))
    summary = binner.summary()
    assert np.isfinite(summary[["iv", "accuracy_ratio"]].to_numpy()).all()
    for name in ("a", "c"):
        table = binner.binning_table(name)
        assert np.isfinite(table[["weight", "event_rate", "woe", "iv"]].to_numpy()[:-1]).all()
        pd.testing.assert_frame_equal(on_dask.binning_table(name), table, rtol=1e-6)
    pd.testing.assert_frame_equal(on_dask.summary(), summary, rtol=1e-6)
    ordinary = TreeBinner(min_bin_size=10).fit(X, y, sample_weight=weights)
    np.testing.assert_array_equal(binner.thresholds_["a"], ordinary.thresholds_["a"])
    assert binner.category_groups_ == ordinary.category_groups_


# A class that weighs next to nothing asks min_expected_events for more rows than the data has
# (here about 1e28, or more than a float holds): no bin meets it, though the engine cannot be
# asked for such a count.
@pytest.mark.parametrize("min_expected_events", [5, 1e300])
def test_a_class_of_next_to_no_weight_gets_one_bin_in_memory_and_on_dask(client,
                                                                        min_expected_events):
    from binora import UnmetConstraintWarning

    X, y = small_frame()
    weights = pd.Series(np.where(y == 1, 1e15, 1e-12))
    fits = []
    for data in [(X, y, weights), (*_on_dask(X, pd.Series(y)),
                                   dd.from_pandas(weights, npartitions=3))]:
        with pytest.warns(UnmetConstraintWarning, match="min_expected_events"):
            fits.append(TreeBinner(min_bin_size=10, min_expected_events=min_expected_events)
                        .fit(data[0], data[1], sample_weight=data[2]))
    for binner in fits:
        np.testing.assert_array_equal(binner.n_bins_, [1, 1])
    for name in ("a", "c"):
        pd.testing.assert_frame_equal(fits[1].binning_table(name), fits[0].binning_table(name),
                                      rtol=1e-9)


# Counts beyond any data bind as the greatest count that still means the same for this data;
# the engine cannot be asked for them.
@pytest.mark.parametrize("huge, same", [
    (dict(min_bin_size=10**20), dict(min_bin_size=201)),  # no bin can hold them: one bin
    (dict(min_prebin_size=10**20), dict(min_prebin_size=201)),
    (dict(max_bins=2**64), dict(max_bins=None)),  # no limit
    (dict(max_prebins=10**20), dict(max_prebins=201)),
    (dict(max_depth=2**64), dict(max_depth=None)),
    (dict(max_bins=2**64, strategy="tree", min_bin_size=1), dict(max_bins=None, strategy="tree",
                                                                  min_bin_size=1)),
])
def test_counts_beyond_the_data_fit_as_the_largest_meaningful_ones(huge, same):
    X, y = small_frame()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # one bin for an unmeetable size
        got = TreeBinner(**huge).fit(X, y)
        expected = TreeBinner(**same).fit(X, y)
    assert got.to_dict()["columns"] == expected.to_dict()["columns"]


# Weights spanning forty orders of magnitude: the engine weighs a leaf as its parent less its
# sibling, which leaves rounding residue such as -1.7e-12 beside 9e18. No bin weighs below zero.
@pytest.mark.parametrize("strategy", ["optimal", "tree"])
def test_weights_of_every_magnitude_leave_no_bin_below_zero(strategy):
    rng = np.random.default_rng(6)
    n = int(rng.choice([30, 120]))
    x = rng.integers(-5, 40, n).astype(float)[:, None]
    y = (rng.random(n) < 0.5).astype(int)
    w = rng.uniform(0.1, 3, n) * 10.0 ** rng.integers(-20, 20, n)
    binner = TreeBinner(strategy=strategy, max_bins=None, max_prebins=2, min_bin_size=1, min_prebin_size=1,
                        monotonic_trend=None, min_expected_events=0, min_gain=0.0)
    binner.fit(x, y, sample_weight=w)
    table = binner.binning_table(0).iloc[:-1]
    assert (table[["weight", "non_event", "event"]].to_numpy() >= 0).all()
    assert ((table["event_rate"] >= 0) & (table["event_rate"] <= 1)).all()
    np.testing.assert_allclose(table["non_event"] + table["event"], table["weight"], rtol=1e-6)


# -- columns whose every value is special ----------------------------------------------------


# Special values leave no rows to bin: the columns get no regular bin, on Dask as in memory.
@pytest.mark.parametrize("strategy", ["tree", "optimal"])
def test_columns_of_special_values_only_fit_alike_in_memory_and_on_dask(client, strategy):
    X, y = small_frame()
    X = X.assign(a=X["a"].where(X["a"].isna(), -999.0), c="NA", n=-999)
    params = dict(strategy=strategy, special_values=[-999, "NA"], min_bin_size=10)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # no values to bin
        expected = TreeBinner(**params).fit(X, y)
        got = TreeBinner(**params).fit(*_on_dask(X, pd.Series(y)))
    assert got.to_dict()["columns"] == expected.to_dict()["columns"]
    np.testing.assert_array_equal(expected.n_bins_, [0, 0, 0])
    np.testing.assert_array_equal(got.transform(X), expected.transform(X))
