"""What TreeBinner accepts: frames and arrays of every column kind, missing values, and bad input."""
import warnings

import numpy as np
import pandas as pd
import polars as pl
import pytest

from binora import DegenerateColumnWarning, TreeBinner, _input


def mixed_frame(n=400, seed=0):
    rng = np.random.default_rng(seed)
    ints = pd.array(rng.integers(0, 50, size=n), dtype="Int64")
    ints[::17] = pd.NA
    colours = rng.choice(["red", "green", "blue"], size=n)
    return pd.DataFrame({
        "float": rng.normal(size=n),
        "nullable_int": ints,
        "category": pd.Categorical(colours),
        "object": pd.Series(colours, dtype=object),
        "string": pd.Series(colours, dtype="str"),
        "bool": rng.uniform(size=n) < 0.3,
    }), (rng.uniform(size=n) < 0.4).astype(int)


def test_each_pandas_dtype_goes_to_its_engine():
    X, y = mixed_frame()
    binner = TreeBinner(min_bin_size=10).fit(X, y)
    assert set(binner.thresholds_) == {"float", "nullable_int"}
    assert set(binner.category_groups_) == {"category", "object", "string", "bool"}
    for name in ["category", "object", "string"]:
        assert sorted(sum(binner.category_groups_[name], [])) == ["blue", "green", "red"]
    # The same colours under three dtypes give the same bins.
    out = binner.transform(X)
    np.testing.assert_array_equal(out[:, 2], out[:, 3])
    np.testing.assert_array_equal(out[:, 2], out[:, 4])
    assert list(binner.feature_names_in_) == list(X.columns)


def test_polars_frame_bins_like_the_pandas_frame():
    X, y = mixed_frame()
    X = X.drop(columns=["category"])
    polars_X = pl.DataFrame({
        "float": X["float"].to_numpy(),
        "nullable_int": pl.Series(X["nullable_int"].to_numpy(dtype=float, na_value=np.nan),
                                  nan_to_null=True).cast(pl.Int64),
        "object": pl.Series(X["object"].tolist(), dtype=pl.Categorical),
        "string": X["string"].tolist(),
        "bool": X["bool"].to_numpy(),
    })
    from_pandas = TreeBinner(min_bin_size=10).fit(X, y)
    from_polars = TreeBinner(min_bin_size=10).fit(polars_X, y)
    np.testing.assert_array_equal(from_pandas.transform(X), from_polars.transform(polars_X))
    np.testing.assert_array_equal(from_polars.transform(polars_X), from_polars.transform(X))
    # In pandas with Arrow arrays, the Categorical becomes an Arrow dictionary of categories.
    arrow_X = polars_X.to_pandas(use_pyarrow_extension_array=True)
    from_arrow = TreeBinner(min_bin_size=10).fit(arrow_X, y)
    assert from_arrow.category_groups_ == from_pandas.category_groups_
    np.testing.assert_array_equal(from_arrow.transform(arrow_X), from_pandas.transform(X))


def test_categorical_features_by_name_index_or_mask():
    rng = np.random.default_rng(4)
    X = np.column_stack([rng.integers(0, 4, size=300), rng.normal(size=300)])
    y = (X[:, 0] == 2).astype(int)
    frame = pd.DataFrame(X, columns=["code", "value"])
    for chosen, data in [([0], X), (["code"], frame), ([True, False], X)]:
        binner = TreeBinner(categorical_features=chosen).fit(data, y)
        groups = binner.category_groups_[binner.columns_[0].name]
        assert [2.0] in groups
    with pytest.raises(ValueError, match="'colour'"):
        TreeBinner(categorical_features=["colour"]).fit(frame, y)
    with pytest.raises(ValueError, match="index"):
        TreeBinner(categorical_features=[5]).fit(X, y)


def test_missing_and_unseen_values_go_to_the_missing_bin():
    X = pd.DataFrame({"x": [1.0, 2.0, 3.0, 10.0, 11.0, 12.0] * 5,
                      "c": pd.Series(["a", "a", "a", "b", "b", "b"] * 5, dtype="str")})
    y = np.array([0, 0, 0, 1, 1, 1] * 5)
    binner = TreeBinner(min_bin_size=1).fit(X, y)
    new = pd.DataFrame({"x": [np.nan, np.inf, -np.inf, None, 2.0],
                        "c": pd.Series([None, "zzz", np.nan, "a", "b"], dtype=object)})
    out = binner.transform(new)
    assert binner.n_bins_.tolist() == [2, 2]
    assert out[:, 0].tolist() == [2, 2, 2, 2, 0]
    assert out[:, 1].tolist() == [2, 2, 2, binner.transform(X)[0, 1], binner.transform(X)[3, 1]]


@pytest.mark.parametrize("column, n_bins, message", [
    ([np.nan] * 20, 0, "no values"),
    ([3.5] * 20, 1, "constant"),
    (["k"] * 20, 1, "single category"),
    ([None] * 20, 0, "no values"),
])
def test_degenerate_columns_get_one_bin_and_a_warning(column, n_bins, message):
    X = pd.DataFrame({"d": pd.Series(column, dtype=object if isinstance(column[0], str)
                                     or column[0] is None else float)})
    y = np.arange(20) % 2
    with pytest.warns(DegenerateColumnWarning, match=message):
        binner = TreeBinner().fit(X, y)
    assert binner.n_bins_.tolist() == [n_bins]
    assert binner.transform(X)[:, 0].tolist() == [n_bins - 1 if n_bins else 0] * 20


def test_fits_are_deterministic_and_independent_of_threads():
    X, y = mixed_frame(n=2000, seed=5)
    first = TreeBinner(n_jobs=1).fit(X, y).to_dict()
    assert TreeBinner(n_jobs=1).fit(X, y).to_dict() == first
    threaded = TreeBinner(n_jobs=3).fit(X, y).to_dict()
    threaded["params"]["n_jobs"] = 1
    assert threaded == first


def awkward_values(n_rows, n_columns, dtype, seed):
    """Numbers of every kind a cast to float32 must treat as NumPy does: beyond the float32
    range (rounding down to its greatest value, or up to infinity), subnormal, signed zeros,
    NaN and infinities, among ordinary values; for integers, the extremes of int64."""
    rng = np.random.default_rng(seed)
    if dtype == np.int64:
        values = rng.integers(-2**40, 2**40, size=(n_rows, n_columns))
        values.reshape(-1)[:2] = np.iinfo(np.int64).min, np.iinfo(np.int64).max
        return values
    values = rng.normal(size=(n_rows, n_columns)).astype(dtype)
    greatest = float(np.finfo(np.float32).max)
    awkward = [0.0, -0.0, np.nan, np.inf, -np.inf, 1e-42, -1e-45, greatest, -greatest]
    if dtype == np.float64:
        half_step = 2.0 ** 103
        awkward += [greatest + half_step / 2, -(greatest + half_step / 2), greatest + half_step,
                    greatest + 2 * half_step, -1e300, 1e300, 1e-320]
    cells = rng.choice(values.size, size=min(values.size, 4 * len(awkward)), replace=False)
    values.reshape(-1)[cells] = np.resize(np.array(awkward, dtype), len(cells))
    return values


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
@pytest.mark.parametrize("n_rows, n_columns, view, n_threads", [
    (1, 1, "whole", 1),
    (103, 9, "whole", 1),        # fewer rows than a step of the transposition
    (131_073, 6, "whole", 2),    # many steps, on each of two threads
    (517, 70, "whole", 1),       # tiles of columns, and rows and columns left over from them
    (301, 10, "strided", 1),     # every other row and column of a larger array
    (301, 10, "reversed", 1),    # negative strides
    (301, 10, "unaligned", 1),   # values that do not start on a multiple of their size
])
def test_columns_are_the_arrays_columns_cast_as_numpy_casts(dtype, n_rows, n_columns, view,
                                                            n_threads):
    base = awkward_values(2 * n_rows, 2 * n_columns, dtype, seed=n_rows)
    whole = np.ascontiguousarray(base[:n_rows, :n_columns])
    X = {"whole": whole, "strided": base[::2, ::2],
         "reversed": base[::-1, ::-1][:n_rows, :n_columns],
         "unaligned": np.frombuffer(bytearray(1) + whole.tobytes(), whole.dtype,
                                    offset=1).reshape(whole.shape)}[view]
    with np.errstate(over="ignore", invalid="ignore"):
        expected = X.astype(np.float32).T
    columns = _input._columns_float32(X, n_threads)
    assert columns.flags.c_contiguous and columns.dtype == np.float32
    # Bit for bit: the sign of zero and NaN's bits included.
    np.testing.assert_array_equal(columns.view(np.uint32), expected.view(np.uint32))


def bad_fits():
    X = np.arange(40, dtype=float).reshape(20, 2)
    y = np.arange(20) % 2
    return [
        ("y length", dict(X=X, y=y[:-1]), ValueError, "19 entries"),
        ("weight length", dict(X=X, y=y, sample_weight=np.ones(19)), ValueError, "shape"),
        ("nan target", dict(X=X, y=np.where(y, np.nan, 1.0)), ValueError, "NaN"),
        ("inf weight", dict(X=X, y=y, sample_weight=np.r_[np.inf, np.ones(19)]), ValueError,
         "infinity"),
        ("negative weight", dict(X=X, y=y, sample_weight=-np.ones(20)), ValueError, "Negative"),
        ("woe multiclass", dict(X=X, y=np.arange(20) % 3, output="woe"), ValueError, "binary"),
        ("woe continuous", dict(X=X, y=np.linspace(0, 1, 20), output="woe"), ValueError, "binary"),
        ("criterion kind", dict(X=X, y=y, criterion="squared_error"), ValueError, "binary"),
        ("binary with 3", dict(X=X, y=np.arange(20) % 3, target_type="binary"), ValueError,
         "3 classes"),
        ("max_bins type", dict(X=X, y=y, max_bins=2.5), TypeError, "max_bins"),
        ("min_bin_size", dict(X=X, y=y, min_bin_size=1.5), ValueError, "min_bin_size"),
        ("output", dict(X=X, y=y, output="bins"), ValueError, "output"),
        ("y none", dict(X=X, y=None), ValueError, "requires y"),
        ("sparse", dict(X=__import__("scipy.sparse").sparse.csr_matrix(X), y=y), TypeError,
         "[Ss]parse"),
        ("lazy frame", dict(X=pl.DataFrame(X, schema=["a", "b"]).lazy(), y=y), TypeError,
         r"LazyFrame.*X\.collect\(\)"),
        ("column_params entry", dict(X=X, y=y, column_params={"x0": 3}), TypeError,
         r"column_params\['x0'\] must be a dict of parameters; got int"),
    ]


@pytest.mark.parametrize("case, arguments, error, message", bad_fits(),
                         ids=[case[0] for case in bad_fits()])
def test_bad_input_is_refused_and_leaves_the_earlier_fit(case, arguments, error, message):
    X, y = arguments.pop("X"), arguments.pop("y")
    sample_weight = arguments.pop("sample_weight", None)
    binner = TreeBinner(min_bin_size=2).fit(np.arange(40.0).reshape(20, 2), np.arange(20) % 2)
    before = binner.to_dict()
    binner.set_params(**arguments)
    with pytest.raises(error, match=message):
        binner.fit(X, y, sample_weight=sample_weight)
    binner.set_params(**{key: TreeBinner().get_params()[key] for key in arguments})
    binner.set_params(min_bin_size=2)
    assert binner.to_dict() == before


def test_transform_with_other_columns_is_refused():
    X = pd.DataFrame({"a": np.arange(30.0), "b": np.arange(30.0) % 7})
    binner = TreeBinner().fit(X, np.arange(30) % 2)
    with pytest.raises(ValueError, match="feature names"):
        binner.transform(X.rename(columns={"b": "c"}))
    with pytest.raises(ValueError, match="X has 1 features, but TreeBinner is expecting 2"):
        TreeBinner().fit(X.to_numpy(), np.arange(30) % 2).transform(X[["a"]].to_numpy())
    with pytest.raises(ValueError, match="binary"):
        TreeBinner().fit(X, np.arange(30) % 3).set_params(output="woe").transform(X)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        binner.transform(X)


def test_targets_as_series_of_any_library():
    X, y = mixed_frame()
    expected = TreeBinner().fit(X, y).transform(X)
    labels = np.where(y == 1, "bad", "good")
    for target in [pd.Series(y), pl.Series(y), list(y)]:
        np.testing.assert_array_equal(TreeBinner().fit(X, target).transform(X), expected)
    # Text labels: the event is the one pos_label names, last among the classes.
    binner = TreeBinner(pos_label="bad").fit(X, pd.Series(labels, dtype="str"))
    assert binner.classes_.tolist() == ["good", "bad"]
    np.testing.assert_array_equal(binner.transform(X), expected)


@pytest.mark.parametrize("labels", [
    np.array([0, 1]),
    np.array([-128, 127], dtype=np.int8),  # the span of int8 does not fit int8
    np.array([3, 250], dtype=np.uint8),
    np.array([2**63 + 1, 2**63 + 9], dtype=np.uint64),  # beyond int64
    np.array([-(2**62), 2**62]),  # too far apart to count: sorted instead
    np.array([False, True]),
    np.array([7, -3, 40000], dtype=np.int32),
    np.array([5, 6], dtype=np.int16),  # adjacent, neither 0
    np.array([0, 2, 5]),  # from 0 (read in place) with gaps
], ids=lambda labels: str(labels.dtype) + str(labels.tolist()))
def test_integer_labels_of_any_dtype_and_span(labels):
    X, codes = mixed_frame()
    y = labels[codes]
    y[::7] = labels[-1]  # every class present
    given = y.copy()
    # Two classes name their event, the greater one here, unless it goes without saying.
    two = len(labels) == 2
    binner = TreeBinner(pos_label=y.max() if two else None).fit(X, y)
    np.testing.assert_array_equal(y, given)
    np.testing.assert_array_equal(binner.classes_, np.unique(y))
    assert binner.classes_.dtype == y.dtype
    expected = TreeBinner(pos_label="1" if two else None).fit(
        X, np.unique(y, return_inverse=True)[1].astype(str))
    np.testing.assert_array_equal(binner.transform(X), expected.transform(X))


def test_too_many_categories_for_the_indicator_matrix_are_refused():
    # Every row its own category: nothing merges, and the categorical tree of a class target
    # would need 33000 x 33000 indicator cells (4.1 GiB); refused before any is allocated. (The
    # chain of a continuous target grows from per-category sums and needs no such matrix.)
    n = 33_000
    X = pd.DataFrame({"id": pd.Series([f"c{i}" for i in range(n)], dtype=object)})
    y = np.arange(n) % 2
    # The chain of category bins of the tree strategy trains on that matrix.
    binner = TreeBinner(strategy="tree").fit(X.iloc[:100], y[:100])
    before = binner.to_dict()
    with pytest.raises(ValueError, match="column 'id': 33000 categories over 33000 distinct rows"):
        binner.fit(X, y)
    assert binner.to_dict() == before
