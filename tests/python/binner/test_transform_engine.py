"""The engine's transform gives what the NumPy path of a binner rebuilt from to_dict gives (the
path Dask workers run), bit for bit and in the same dtype: over a table of fits and inputs, and
over random cut points and values that sit on, beside and between them."""

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from scipy import sparse

from binora import TreeBinner, _engine
from binora._column import ColumnBins
from binora._input import NUMERIC, Table
from binora._outputs import transform_table
from binora._state import transformer_from_dict
from binora._transform import transform_engine

OUTPUTS = ["index", "woe", "rate", "label", "onehot"]


def fitted_data(rng, n, target_type):
    """Two numeric columns (one with NaN, +-inf and a special value, one with many distinct
    values) and a categorical one, with a target that leans on all three."""
    amount = np.round(rng.gamma(2.0, 40.0, n), 1)
    amount[rng.random(n) < 0.05] = np.nan
    amount[rng.random(n) < 0.01] = np.inf
    amount[rng.random(n) < 0.01] = -np.inf
    amount[rng.random(n) < 0.03] = -999.0
    score = rng.normal(size=n)
    grade = rng.choice(np.array(["a", "b", "c", "d", "e", None], dtype=object), n)
    signal = (amount > 80) + score + np.isin(grade, ["b", "d"])
    if target_type == "continuous":
        y = signal + rng.normal(size=n)
    else:
        y = (signal + rng.normal(size=n) > 1).astype(int) + (
            (score > 1) if target_type == "multiclass" else 0)
    X = pd.DataFrame({"amount": amount, "score": score, "grade": grade})
    return X, y


def new_rows(X, rng):
    """X's rows, then a category unseen in fit and missing values of every kind."""
    probes = [np.nan, np.inf, -np.inf, -999.0, 0.0]
    extra = pd.DataFrame({"amount": probes, "score": probes[::-1],
                          "grade": np.array(["a", "zz", None, np.nan, "e"], dtype=object)})
    return pd.concat([X, extra], ignore_index=True)


def add_cut_points(binner, X):
    """X with rows of every numeric column's cut points, as float32 and their float32
    neighbours, and as float64, in place of its first rows."""
    X = X.copy()
    for j, column in enumerate(binner.columns_):
        if column.kind == NUMERIC:
            cuts = column.cuts.astype(np.float32)
            probes = np.r_[cuts, np.nextafter(cuts, np.float32(np.inf)),
                           np.nextafter(cuts, np.float32(-np.inf)), column.cuts]
            if isinstance(X, pd.DataFrame):
                X.iloc[:len(probes), j] = probes
            else:
                X[:len(probes), j] = probes
    return X


def assert_same(engine, numpy_path):
    if sparse.issparse(numpy_path):
        assert sparse.issparse(engine) and engine.format == "csr"
        assert engine.indices.dtype == numpy_path.indices.dtype
        assert engine.shape == numpy_path.shape and (engine != numpy_path).nnz == 0
        return
    assert engine.dtype == numpy_path.dtype and engine.shape == numpy_path.shape
    np.testing.assert_array_equal(engine, numpy_path)


@pytest.mark.parametrize("target_type, params", [
    ("binary", {}),
    ("binary", dict(special_values=[-999.0], max_bins=None, max_prebins=90,
                    min_prebin_size=0.002, min_bin_size=0.002, monotonic_trend=None)),
    ("binary", dict(strategy="tree", max_bins=40, min_bin_size=5,
                    user_splits={"score": [-1.5, -0.25, 1 / 3, 2.0]})),
    ("multiclass", dict(special_values=[-999.0], special_bins="shared")),
    ("continuous", dict(special_values=[-999.0, "e"], user_splits={"grade": [["a", "b"]]})),
])
@pytest.mark.parametrize("layout", ["frame", "float64 C", "float32 F", "float32 C"])
@pytest.mark.parametrize("n_jobs", [1, 2])
def test_engine_transform_equals_the_numpy_path(target_type, params, layout, n_jobs):
    rng = np.random.default_rng(11)
    X, y = fitted_data(rng, 40_000, target_type)
    X_new = new_rows(X, rng)
    if layout != "frame":
        # Arrays of the numeric columns, named x0 and x1.
        names = {"amount": "x0", "score": "x1"}
        splits = {names[k]: v for k, v in (params.get("user_splits") or {}).items() if k in names}
        params = params | {"user_splits": splits or None}
        dtype, order = layout.split()
        X = X[list(names)].to_numpy()
        X_new = np.asarray(X_new[list(names)], dtype=dtype, order=order)
    binner = TreeBinner(target_type=target_type, n_jobs=n_jobs, **params).fit(X, y)
    X_new = add_cut_points(binner, X_new)
    outputs = [o for o in OUTPUTS if o != "woe" or target_type == "binary"]
    for output in outputs:
        for sparse_output in [False, True] if output == "onehot" else [False]:
            binner.set_params(output=output, sparse_output=sparse_output)
            assert_same(binner.transform(X_new), transformer_from_dict(binner.to_dict())(X_new))


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_sparse_onehot_is_the_dense_onehot_as_csr(credit, n_jobs):
    X, y = credit
    X = pd.concat([X] * 8, ignore_index=True)  # rows enough for two threads
    dense = TreeBinner(output="onehot", n_jobs=n_jobs).fit(X, np.tile(y, 8))
    csr = dense.transform(X)
    dense.set_params(sparse_output=True)
    out = dense.transform(X)
    assert isinstance(out, sparse.csr_matrix) and out.dtype == np.float64
    assert out.has_sorted_indices and out.nnz == X.shape[0] * X.shape[1]
    np.testing.assert_array_equal(out.toarray(), csr)
    # Other outputs ignore the option.
    dense.set_params(output="index")
    assert isinstance(dense.transform(X), np.ndarray)


def test_sparse_onehot_refuses_dask_collections(credit):
    dd = pytest.importorskip("dask.dataframe")
    X, y = credit
    binner = TreeBinner(output="onehot", sparse_output=True).fit(X, y)
    with pytest.raises(ValueError, match="sparse_output=True is not available for dask"):
        binner.transform(dd.from_pandas(X, npartitions=2))


def test_category_dtype_columns_look_up_their_categories_once():
    rng = np.random.default_rng(5)
    grade = rng.choice(["a", "b", "c", "d"], 4000)
    y = np.isin(grade, ["a", "c"]).astype(int) ^ (rng.random(4000) < 0.2)
    X = pd.DataFrame({"grade": pd.Categorical(grade)})
    binner = TreeBinner(output="woe").fit(X, y)
    new = pd.DataFrame({"grade": pd.Categorical(["d", None, "zz", "a"],
                                                categories=["zz", "d", "a", "q"])})
    as_objects = pd.DataFrame({"grade": np.array(["d", None, "zz", "a"], dtype=object)})
    np.testing.assert_array_equal(binner.transform(new), binner.transform(as_objects))


# Cut points of one column, few or more than the engine counts (it searches those): doubles that
# float32 may not hold; the values are drawn from the cuts, their float32 neighbours, the special
# values, and anything else.
cut_floats = st.floats(-1e6, 1e6, allow_nan=False)
cut_sets = st.one_of(st.lists(cut_floats, max_size=12, unique=True),
                     st.lists(cut_floats, min_size=60, max_size=90, unique=True)).map(sorted)


@st.composite
def columns_and_values(draw):
    cuts = np.asarray(draw(cut_sets), np.float64)
    cuts = cuts[np.r_[True, np.diff(cuts) > 0]] if len(cuts) else cuts
    n_bins = len(cuts) + 1
    specials = draw(st.lists(st.lists(st.floats(-1e3, 1e3, width=32), min_size=1, max_size=2),
                             max_size=2))
    near = [float(v) for c in cuts for v in (np.float32(c), np.nextafter(np.float32(c), np.inf),
                                             np.nextafter(np.float32(c), -np.inf))]
    value = st.one_of(st.sampled_from(near or [0.0]), st.floats(width=32),
                      st.sampled_from([v for group in specials for v in group] or [1.0]))
    values = np.asarray(draw(st.lists(value, min_size=1, max_size=200)), np.float32)
    size = n_bins + len(specials) + 1
    column = ColumnBins(name="x", kind=NUMERIC, n_bins=n_bins, cuts=cuts, categories=None,
                        category_bins=None, counts=np.ones(size, np.int64),
                        weights=np.ones(size), class_weights=None, value_stats=None,
                        woe=np.linspace(-1, 1, size), rate=np.linspace(0, 1, size),
                        specials=specials or None)
    return column, values


@settings(max_examples=300, deadline=None)
@given(columns_and_values(), st.sampled_from(["index", "woe", "onehot"]),
       st.sampled_from([np.float32, np.float64]))
def test_engine_search_equals_searchsorted_on_any_cuts(column_values, output, dtype):
    column, values = column_values
    X = values.astype(dtype)[:, None]
    expected = transform_table([column], Table(X), output, np.array([0, 1]))
    got = transform_engine([column], Table(X), output, np.array([0, 1]), n_jobs=1)
    assert_same(got, expected)


def numeric_entry(**changes):
    entry = {"values": np.zeros(3, np.float32), "cuts": np.array([1.0]), "missing_bin": 2,
             "first_column": 0}
    return entry | changes


@pytest.mark.parametrize("entry, out, output, message", [
    (numeric_entry(values=np.zeros(2, np.float32)), np.empty((3, 1), np.int64), "index",
     "one entry per row"),
    (numeric_entry(values=np.zeros(3, np.int32)), np.empty((3, 1), np.int64), "index",
     "float32, float64 or int64"),
    (numeric_entry(cuts=np.array([2.0, 1.0])), np.empty((3, 1), np.int64), "index",
     "ascending"),
    (numeric_entry(missing_bin=0, cuts=np.array([1.0, 2.0])), np.empty((3, 1), np.int64),
     "index", "missing bin must follow"),
    (numeric_entry(special_values=np.array([1.0], np.float32), special_bins=np.array([5])),
     np.empty((3, 1), np.int64), "index", "special bins must lie"),
    (numeric_entry(first_column=1), np.empty((3, 1), np.int64), "index", "do not fit in out"),
    (numeric_entry(), np.empty((3, 1), np.float64), "index", "int64 or int32"),
    (numeric_entry(table=np.zeros((2, 1))), np.empty((3, 1)), "values", "width entries"),
    (numeric_entry(), np.empty((3, 2)), "indicators", "do not fit in out"),
    (numeric_entry(), np.empty((3, 3)), "woe", "output must be"),
    ({"values": np.zeros(3, np.int64), "category_bins": np.array([0, 3]), "missing_bin": 2,
      "first_column": 0}, np.empty((3, 1), np.int64), "index", "category bins must lie"),
    ({"values": np.zeros(3, np.float32), "category_bins": np.array([0]), "missing_bin": 1,
      "first_column": 0}, np.empty((3, 1), np.int64), "index", "takes int64 codes"),
])
def test_engine_refuses_inconsistent_columns(entry, out, output, message):
    with pytest.raises(ValueError, match=message):
        _engine.transform_columns([entry], out, output)
