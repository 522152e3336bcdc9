"""TreeBinner on dask collections, on a real two-process cluster: the fit equals the in-memory
fit, for numeric and categorical columns, transform is lazy and equals the in-memory transform,
and bad input fails as in memory."""

import numpy as np
import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")

from binora import TreeBinner  # noqa: E402


def make_data(target_type, n=20_000, seed=0):
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 90, n).astype(float)  # integer-like
    age[rng.random(n) < 0.02] = np.nan
    income = rng.lognormal(10, 1, n)  # float, all distinct
    # Categories as strings with None, and as a pandas category dtype with NaN whose order is
    # not the alphabetical one.
    grade = rng.choice(np.array(["a", "b", "c", "d", "e", None], dtype=object), n)
    region = pd.Categorical(rng.choice(["north", "south", "east", "west"], n),
                            categories=["west", "south", "north", "east"])
    region[rng.random(n) < 0.03] = np.nan
    X = pd.DataFrame({"age": age, "income": income, "grade": grade, "region": region})
    signal = ((np.nan_to_num(age) > 45) + (income > 30_000) + np.isin(grade, ["b", "e"])
              + (region == "south"))
    if target_type == "continuous":
        y = signal + rng.normal(size=n)
    else:
        y = (signal + rng.integers(0, 2, n)) % (2 if target_type == "binary" else 3)
    w = rng.uniform(0.1, 3.0, n)
    return X, pd.Series(y, name="y"), pd.Series(w, name="w")


def assert_same_fit(a, b):
    for name in a.thresholds_:
        np.testing.assert_array_equal(a.thresholds_[name], b.thresholds_[name])
    assert a.category_groups_ == b.category_groups_
    assert [c.categories for c in a.columns_] == [c.categories for c in b.columns_]
    assert [c.value_range for c in a.columns_] == [c.value_range for c in b.columns_]
    for name in [*a.thresholds_, *a.category_groups_]:
        pd.testing.assert_frame_equal(a.binning_table(name), b.binning_table(name), rtol=1e-9)
    pd.testing.assert_frame_equal(a.summary(), b.summary(), rtol=1e-9)


@pytest.mark.parametrize("strategy", ["tree", "optimal"])
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("target_type", ["binary", "multiclass", "continuous"])
def test_dask_fit_and_transform_equal_the_in_memory_ones(client, target_type, weighted,
                                                         strategy):
    X, y, w = make_data(target_type)
    # Without the significance test, so that the optimal bins of this weak signal are many.
    params = dict(target_type=target_type, max_bins=6, strategy=strategy, max_pvalue=None)
    expected = TreeBinner(**params).fit(X, y, sample_weight=w if weighted else None)
    dX = dd.from_pandas(X, npartitions=8)
    dy = dd.from_pandas(y, npartitions=8)
    dw = dd.from_pandas(w, npartitions=8) if weighted else None
    # The driver fits the merged rows on two threads here, and on one in the other tests.
    got = TreeBinner(**params, n_jobs=2).fit(dX, dy, sample_weight=dw)
    assert_same_fit(got, expected)
    assert len(got.category_groups_["grade"]) > 1 and len(got.category_groups_["region"]) > 1
    # Categories unseen in fit go to the missing bin, as in memory.
    X_new = X.assign(grade=X["grade"].where(X.index % 7 != 0, "unseen"))
    lazy = got.transform(dd.from_pandas(X_new, npartitions=8))
    assert isinstance(lazy, dd.DataFrame)
    np.testing.assert_array_equal(lazy.compute().to_numpy(), expected.transform(X_new))


@pytest.mark.parametrize("categorical_features", [None, [0]])
def test_dask_arrays(client, categorical_features):
    X, y, w = make_data("binary")
    X = X[["age", "income"]]
    params = dict(max_bins=6, categorical_features=categorical_features)
    expected = TreeBinner(**params).fit(X.to_numpy(), y, sample_weight=w)
    dX = da.from_array(X.to_numpy(), chunks=(2500, 1))
    got = TreeBinner(**params).fit(dX, da.from_array(y.to_numpy(), chunks=2500),
                                   sample_weight=da.from_array(w.to_numpy(), chunks=2500))
    assert_same_fit(got, expected)
    lazy = got.transform(dX)
    assert isinstance(lazy, da.Array)
    np.testing.assert_array_equal(lazy.compute(), expected.transform(X.to_numpy()))


def test_transforms_of_many_binners_each_give_their_own_outputs(client):
    # Workers keep the transformers they built, a few at a time: binners that differ in their
    # bins only, or in their output only, and more of them than are kept, all computed at once.
    X, y, _ = make_data("binary")
    binners = [TreeBinner(max_bins=b, output=output).fit(X.iloc[k::2], y.iloc[k::2])
               for k, (b, output) in enumerate([(3, "woe"), (6, "woe"), (6, "index"),
                                                (4, "rate"), (5, "onehot"), (6, "woe")])]
    dX = dd.from_pandas(X, npartitions=4)
    got = dask.compute(*[b.transform(dX) for b in binners], *[b.transform(dX) for b in binners])
    for b, out in zip(binners * 2, got):
        np.testing.assert_array_equal(out.to_numpy(), b.transform(X))


def test_misaligned_partitions_are_refused_before_any_work(client):
    X, y, _ = make_data("binary")
    dX = da.from_array(X.to_numpy(), chunks=(2500, 2))
    dy = da.from_array(y.to_numpy(), chunks=3000)
    with pytest.raises(ValueError, match="align"):
        TreeBinner().fit(dX, dy)
    with pytest.raises(ValueError, match="partitions"):
        TreeBinner().fit(dd.from_pandas(X, npartitions=8), dd.from_pandas(y, npartitions=4))


@pytest.mark.parametrize("arguments, error, match", [
    # Dask beside in-memory data: nothing is sent to the cluster.
    (lambda X, y, w: (X, dd.from_pandas(y, npartitions=4), None), TypeError, "must all be dask"),
    (lambda X, y, w: (X.to_numpy().tolist(), dd.from_pandas(y, npartitions=4), None),
     TypeError, "must all be dask"),
    (lambda X, y, w: (X, y, dd.from_pandas(w, npartitions=4)), TypeError, "must all be dask"),
    # Two values a row, which flattening would turn into twice the rows.
    (lambda X, y, w: (dd.from_pandas(X, npartitions=4),
                      dd.from_pandas(pd.DataFrame({"y": y, "z": y}), npartitions=4), None),
     ValueError, "y should be a 1d array, got a dask collection of 2 columns"),
    (lambda X, y, w: (da.from_array(X[["age"]].to_numpy(), chunks=1000),
                      da.from_array(np.c_[y, y], chunks=1000), None),
     ValueError, "y should be a 1d array, got a dask collection of 2 columns"),
    (lambda X, y, w: (dd.from_pandas(X, npartitions=4), dd.from_pandas(y, npartitions=4),
                      dd.from_pandas(pd.DataFrame({"w": w}), npartitions=4)),
     ValueError, "Sample weights must be 1D array or scalar, got a dask collection of 1 col"),
])
def test_mixed_or_wide_arguments_are_refused_before_any_work(client, arguments, error, match):
    X, y, w = make_data("binary", n=4000)
    X, y, w = arguments(X, y, w)
    with pytest.raises(error, match=match):
        TreeBinner().fit(X, y, sample_weight=w)


def test_a_column_vector_target_fits_as_its_column_with_the_in_memory_warning(client):
    X, y, _ = make_data("binary", n=4000)
    X = X[["age", "income"]]
    with pytest.warns(UserWarning, match="column-vector y") as in_memory:
        expected = TreeBinner().fit(X, y.to_frame())
    with pytest.warns(UserWarning, match="column-vector y") as on_dask:
        got = TreeBinner().fit(dd.from_pandas(X, npartitions=4),
                               dd.from_pandas(y.to_frame(), npartitions=4))
    assert on_dask[0].category is in_memory[0].category
    assert_same_fit(got, expected)


@pytest.mark.parametrize("bad_y", [
    lambda y: y.where(y.index != 7, np.nan),  # a non-finite target
    lambda y: y.map(lambda v: f"class {v}").astype(object),  # strings for a continuous target
])
def test_bad_targets_fail_as_in_memory(client, bad_y):
    X, y, _ = make_data("continuous", n=4000)
    y = bad_y(y)
    with pytest.raises(ValueError) as in_memory:
        TreeBinner(target_type="continuous").fit(X, y)
    binner = TreeBinner(target_type="continuous").fit(X, make_data("continuous", n=4000)[1])
    before = binner.to_dict()
    with pytest.raises(ValueError) as on_dask:
        binner.fit(dd.from_pandas(X, npartitions=4), dd.from_pandas(y, npartitions=4))
    assert str(on_dask.value) == str(in_memory.value)
    assert binner.to_dict() == before  # the earlier fit stays


# Partitions of 1000 rows: with 1000 distinct values allowed, only the union of partitions has
# too many; with 500, a single partition has.
@pytest.mark.parametrize("max_distinct", [1000, 500])
def test_columns_with_too_many_values_are_prebinned_with_exact_counts(client, max_distinct):
    from binora import PrebinnedColumnWarning

    X, y, w = make_data("binary", n=8000)
    dX = dd.from_pandas(X, npartitions=8)
    binner = TreeBinner(max_bins=6, max_distinct=max_distinct, prebins=64)
    with pytest.warns(PrebinnedColumnWarning, match="'income'"):
        binner.fit(dX, dd.from_pandas(y, npartitions=8), sample_weight=dd.from_pandas(
            w, npartitions=8))
    assert list(binner.prebinned_) == ["income"]  # age has fewer distinct values
    edges = binner.prebinned_["income"]
    cuts = binner.thresholds_["income"]
    assert len(cuts) > 0 and np.isin(cuts, edges).all()
    # Counts and weights are those of the raw rows in each bin.
    bins = np.searchsorted(cuts, X["income"].to_numpy(np.float32), side="left")
    table = binner.binning_table("income")
    np.testing.assert_array_equal(table["count"].to_numpy()[:len(cuts) + 1],
                                  np.bincount(bins, minlength=len(cuts) + 1))
    np.testing.assert_allclose(table["weight"].to_numpy()[:len(cuts) + 1],
                               np.bincount(bins, weights=w.astype(np.float32).astype(float)),
                               rtol=1e-9)
    # The exactly fitted column is untouched.
    expected = TreeBinner(max_bins=6).fit(X, y, sample_weight=w)
    np.testing.assert_array_equal(binner.thresholds_["age"], expected.thresholds_["age"])


def test_a_fit_that_fails_tells_of_no_prebinned_column(client):
    # Warnings are errors here: a PrebinnedColumnWarning would fail the test before the error.
    X, y, _ = make_data("continuous", n=4000)
    y = y.where(y.index != 7, np.nan)
    with pytest.raises(ValueError, match="NaN"):
        TreeBinner(target_type="continuous", max_distinct=100).fit(
            dd.from_pandas(X, npartitions=4), dd.from_pandas(y, npartitions=4))


@pytest.mark.filterwarnings("ignore::binora.PrebinnedColumnWarning")
@pytest.mark.parametrize("max_distinct", [1000, 500])
def test_a_prebinned_column_keeps_its_special_values_and_the_range_of_the_others(
        client, max_distinct):
    # A few rows hold the special value, below every regular value: rounded to a pre-bin edge
    # like the others, they would land in a regular bin. The rounding hides the least and
    # greatest regular values too: their range comes from the pass that sketches the column.
    X, y, _ = make_data("binary", n=8000)
    X.loc[:4, "income"] = -999
    binner = TreeBinner(max_bins=6, max_distinct=max_distinct, prebins=64,
                        special_values=[-999])
    binner.fit(dd.from_pandas(X, npartitions=8), dd.from_pandas(y, npartitions=8))
    assert "income" in binner.prebinned_
    values = X["income"].to_numpy(np.float32)
    regular = values[values != -999]
    assert binner.columns_[1].value_range == (float(regular.min()), float(regular.max()))
    cuts = binner.thresholds_["income"]
    expected = np.bincount(np.searchsorted(cuts, regular, side="left"), minlength=len(cuts) + 1)
    np.testing.assert_array_equal(binner.binning_table("income")["count"][:-1],
                                  [*expected, 5, 0])


def test_a_worker_dying_mid_fit_fails_the_fit_and_keeps_the_earlier_one(client):
    import os

    X, y, _ = make_data("binary", n=4000)
    binner = TreeBinner(max_bins=4).fit(X, y)
    before = binner.to_dict()

    def die_on_second_partition(part):
        if len(part) and part.index[0] >= 500:
            os._exit(1)
        return part

    dX = dd.from_pandas(X, npartitions=8).map_partitions(die_on_second_partition, meta=X.iloc[:0])
    with pytest.raises(Exception) as failure:
        binner.fit(dX, dd.from_pandas(y, npartitions=8))
    assert not isinstance(failure.value, AssertionError)
    assert binner.to_dict() == before


def test_a_worker_killed_once_mid_fit_is_recovered_from_exactly(tmp_path):
    """On a cluster that retries the tasks of a dead worker, the fit survives a worker killed
    while it reads a partition, and equals the in-memory fit."""
    import os

    X, y, w = make_data("binary", n=4000)
    expected = TreeBinner(max_bins=4).fit(X, y, sample_weight=w)
    killed = tmp_path / "killed"  # one worker dies, the first to reach the second partition

    def die_once(part):
        if len(part) and part.index[0] >= 500 and not killed.exists():
            killed.touch()
            os._exit(1)
        return part

    dX = dd.from_pandas(X, npartitions=8).map_partitions(die_once, meta=X.iloc[:0])
    binner = TreeBinner(max_bins=4).fit(X.iloc[:300], y.iloc[:300])  # an earlier fit
    # A worker whose death the scheduler misses is dropped once it has sent no heartbeat for
    # worker-ttl, and its tasks are retried: 15 s rather than the default 5 minutes, so that such
    # a miss delays the test instead of stalling the suite.
    with dask.config.set({"distributed.scheduler.allowed-failures": 1,
                          "distributed.scheduler.worker-ttl": "15s"}):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=":0") as cluster, \
                distributed.Client(cluster, set_as_default=False) as retrying, \
                dask.config.set(scheduler=retrying.get):
            binner.fit(dX, dd.from_pandas(y, npartitions=8),
                       sample_weight=dd.from_pandas(w, npartitions=8))
    assert killed.exists()
    assert_same_fit(binner, expected)
    np.testing.assert_array_equal(binner.transform(X), expected.transform(X))


def test_quantile_sketches_merged_in_a_tree_give_even_pre_bins():
    from binora._aggregate import Overflow

    rng = np.random.default_rng(5)
    values = np.concatenate([rng.normal(size=150_000), rng.exponential(size=150_000) + 3])
    values = values.astype(np.float32)
    values[::97] = np.nan  # missing values stay out of the pre-bins
    # Parts of unequal sizes, as raw rows and as merged rows with counts, merged two levels
    # deep: each sketch point must count for the rows it stands for.
    parts = np.split(rng.permutation(values), [5_000, 60_000, 150_000, 160_000, 240_000])
    distinct, counts = np.unique(parts[5], return_counts=True)
    leaves = [Overflow(part) for part in parts[:5]] + [Overflow(distinct, counts)]
    sketch = Overflow.merged([Overflow.merged(leaves[:3]), Overflow.merged(leaves[3:])])
    edges = sketch.edges(64)
    assert edges[-1] == np.finfo(np.float32).max and np.all(np.diff(edges) > 0)
    finite = values[np.isfinite(values)]
    rows = np.bincount(np.searchsorted(edges, finite, side="left"), minlength=len(edges))
    np.testing.assert_allclose(rows, len(finite) / 64, rtol=0.02)


def test_dask_fit_with_every_control_equals_the_in_memory_one(client):
    X, y, w = make_data("binary")
    X.loc[X.index % 17 == 0, "age"] = -999
    labels = pd.Series(np.where(y == 1, "bad", "good"), name="y")
    params = dict(special_values=[-999, "e"], user_splits={"income": [20_000.0, 40_000.0]},
                  column_params={"age": {"monotonic_trend": "ascending", "max_bins": 4}},
                  pos_label="bad", max_pvalue=0.2, min_bin_events=5)
    expected = TreeBinner(**params).fit(X, labels, sample_weight=w)
    got = TreeBinner(**params).fit(dd.from_pandas(X, npartitions=8),
                                   dd.from_pandas(labels, npartitions=8),
                                   sample_weight=dd.from_pandas(w, npartitions=8))
    assert_same_fit(got, expected)
    np.testing.assert_array_equal(got.transform(X), expected.transform(X))


def _totals(table):
    """A numeric column's merged rows as {(value bits, y or its bits): (weight, count)},
    summed."""
    y = table["y"].to_numpy()
    if y.dtype.kind == "f":
        y = y.view(np.int32 if y.dtype.itemsize == 4 else np.int64)
    keys = zip(table["value"].to_numpy(np.float32).view(np.int32).tolist(), y.tolist())
    totals = {}
    for key, weight, count in zip(keys, table["weight"], table["count"]):
        before = totals.get(key, (0.0, 0))
        totals[key] = (before[0] + weight, before[1] + count)
    return totals


# Blocks whose values barely fold are passed on row by row, and blocks of few values folded;
# combining any mix of them must give the merged rows of all the rows.
# Targets of every kind the rows carry; rows passed on unfolded carry few labels coded narrow,
# which must read back as the labels in their own dtype.
TARGETS = {
    "int64": lambda rng, n: rng.integers(0, 2, n),
    "bool": lambda rng, n: rng.random(n) < 0.3,
    "float32 labels": lambda rng, n: rng.integers(0, 3, n).astype(np.float32),
    "signed zeros": lambda rng, n: np.where(rng.random(n) < 0.5, -0.0, 0.0),
    "with NaN": lambda rng, n: np.where(rng.random(n) < 0.1, np.nan, rng.integers(0, 2, n)),
    "continuous": lambda rng, n: rng.normal(size=n),
}


@pytest.mark.parametrize("target", list(TARGETS))
@pytest.mark.parametrize("weighted", [False, True])
@pytest.mark.parametrize("blocks", [
    ("distinct", "few"),
    ("few", "distinct", "distinct"),
    ("distinct", "distinct"),
    ("few", "empty", "few"),
])
def test_blocks_folded_or_not_combine_to_the_merged_rows_of_all_rows(blocks, weighted, target):
    from binora._aggregate import combine, fold_block
    from binora._input import NUMERIC
    from binora._merge import target_codes

    rng = np.random.default_rng(3)
    sizes = {"distinct": 300, "few": 400, "empty": 0}
    made = {"distinct": lambda n: rng.normal(size=n),
            "few": lambda n: rng.integers(0, 5, n).astype(float),
            "empty": lambda n: np.empty(0)}
    parts = []
    for kind in blocks:
        n = sizes[kind]
        values = made[kind](n)
        values[::11] = np.nan
        parts.append((pd.DataFrame({"x": values}), TARGETS[target](rng, n),
                      rng.uniform(0.5, 2.0, n) if weighted else None))
    tables = [fold_block(X, y, w, [NUMERIC], [0], {}, None) for X, y, w in parts]
    first_targets = len(target_codes(parts[0][1])[1])
    assert len(tables[0][0]) == sizes[blocks[0]] if blocks[0] == "distinct" else \
        len(tables[0][0]) <= 6 * first_targets  # 5 values and NaN
    (merged,) = combine([NUMERIC], [0], {}, None, *tables)
    X = pd.concat([X for X, _, _ in parts], ignore_index=True)
    y = np.concatenate([y for _, y, _ in parts])
    w = np.concatenate([w for _, _, w in parts]) if weighted else None
    (whole,) = fold_block(X, y, w, [NUMERIC], [0], {}, None)
    for table in (*(tables[0] for tables in tables), merged, whole):
        assert table["y"].to_numpy().dtype == y.dtype
    got, expected = _totals(merged), _totals(whole)
    assert got.keys() == expected.keys()
    for key, (weight, count) in expected.items():
        assert got[key][1] == count
        assert got[key][0] == pytest.approx(weight, rel=1e-12)
    assert sum(count for _, count in got.values()) == len(y)


# Blocks passed on unfolded carry their targets as categoricals of their own, which the union
# must number as its rows would: categories met in another order, a value that only one
# block has, values equal but for their bits in two blocks, more values than a byte codes.
@pytest.mark.parametrize("first, second", [
    ([1, 0, 0, 1], [0, 1, 2, 1]),
    ([0.0, 0.0, 1.0], [-0.0, 1.0, -0.0]),
    (list(range(100)), list(range(60, 160))),
])
@pytest.mark.parametrize("wire", [True, False])
def test_unfolded_blocks_unite_their_targets_as_the_rows_would(first, second, wire):
    from binora._aggregate import combine, fold_block
    from binora._input import NUMERIC

    rng = np.random.default_rng(5)
    ys = [np.resize(np.array(labels), 200) for labels in (first, second)]
    parts = [(pd.DataFrame({"x": rng.normal(size=len(y))}), y) for y in ys]
    tables = [fold_block(X, y, None, [NUMERIC], [0], {}, None) for X, y in parts]
    assert all(isinstance(t[0]["y"].dtype, pd.CategoricalDtype) for t in tables)
    (merged,) = combine([NUMERIC], [0], {}, None, *tables, wire=wire)
    X = pd.concat([X for X, _ in parts], ignore_index=True)
    y = np.concatenate(ys)
    (whole,) = fold_block(X, y, None, [NUMERIC], [0], {}, None)
    assert merged["y"].to_numpy().dtype == y.dtype
    assert _totals(merged) == _totals(whole)


# A partition's column overflows when its distinct values (told apart by their bits, so -0.0
# and 0.0 are two) are more than max_distinct, and not when they are exactly as many.
@pytest.mark.parametrize("values, max_distinct, overflows", [
    ([1.0, 2.0, 2.0, 3.0], 3, False),
    ([1.0, 2.0, 2.0, 3.0], 2, True),
    ([-0.0, 0.0, 0.0, 1.0], 3, False),
    ([-0.0, 0.0, 0.0, 1.0], 2, True),
    ([np.nan, np.nan, 1.0, 1.0], 1, True),
    ([np.nan, np.nan, 1.0, 1.0], 2, False),
])
def test_a_partition_overflows_past_max_distinct_values(values, max_distinct, overflows):
    from binora._aggregate import Overflow, fold_block
    from binora._input import NUMERIC

    X = pd.DataFrame({"x": np.array(values * 3)})
    (table,) = fold_block(X, np.zeros(len(X), np.int64), None, [NUMERIC], [0], {}, max_distinct)
    assert isinstance(table, Overflow) == overflows
    if not overflows:
        assert table["count"].sum() == len(X)
