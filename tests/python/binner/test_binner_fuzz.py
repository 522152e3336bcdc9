"""Fuzz test of TreeBinner as users meet it: random frames of every dtype it reads (NumPy,
pandas with nullable dtypes, polars), missing values however spelled, odd weights, every kind
of target and random settings of every control. Each fit must meet the invariants users rely
on, in memory and on Dask.

The normal run tries a few dozen cases; BINORA_FUZZ_EXAMPLES=<n> tries n of each kind (the
Dask test a tenth of them), e.g. for a long run before a release.
"""

import json
import os
import pickle
import warnings
from dataclasses import dataclass

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, event, given, settings, strategies as st

from binora import (DegenerateColumnWarning, PrebinnedColumnWarning, TreeBinner,
                    UnmetConstraintWarning)

EXAMPLES = int(os.environ.get("BINORA_FUZZ_EXAMPLES", "0"))


def fuzz_settings(default, share=1):
    return settings(max_examples=EXAMPLES // share or default, derandomize=True, deadline=None,
                    database=None, suppress_health_check=[
                        HealthCheck.too_slow, HealthCheck.data_too_large,
                        HealthCheck.large_base_example, HealthCheck.filter_too_much])


TRENDS = ["ascending", "descending", "peak", "valley"]
SPECIAL_NUMBER, SPECIAL_WORD = -999, "NA"
WORDS = np.array(["a", "b", "c", "dé", SPECIAL_WORD], dtype=object)
MISSING_TOKENS = [None, np.nan, pd.NA, np.inf, -np.inf]


# -- columns ---------------------------------------------------------------------------------


@dataclass
class Column:
    """A generated column: its pandas form, and what each row holds by construction."""

    values: pd.Series
    missing: np.ndarray     # rows that are missing however spelled (NaN, None, NA, +-inf)
    special: np.ndarray     # rows that hold the column's special token
    token: object           # SPECIAL_NUMBER, SPECIAL_WORD or None
    seen: list              # the categories the column holds (categorical columns)
    numeric: bool           # whether its dtype reads as numbers


def _holes(rng, n, share):
    return rng.random(n) < share


def _numbers(rng, n):
    scale = 10.0 ** rng.choice([-30, -3, 0, 4, 30])
    x = rng.normal(size=n) * scale
    if rng.random() < 0.5:  # few distinct values: rows share them
        x = np.round(x / scale, int(rng.integers(0, 2))) * scale
    return x


def float_column(rng, n, dtype):
    x = _numbers(rng, n).astype(np.float64)
    special = _holes(rng, n, rng.choice([0.0, 0.1]))
    x[special] = SPECIAL_NUMBER
    missing = _holes(rng, n, rng.choice([0.0, 0.1, 0.5, 1.0]))
    x[missing] = rng.choice([np.nan, np.inf, -np.inf, 1e39], size=int(missing.sum()))
    series = pd.Series(x).astype(dtype)
    if dtype == "Float64":  # the nullable dtype spells every non-finite value as NA
        series[missing] = pd.NA
    return Column(series, missing, special & ~missing, SPECIAL_NUMBER, [], True)


def int_column(rng, n, dtype):
    info = np.iinfo(np.dtype(dtype.lower()))
    low = max(info.min, -5) if rng.random() < 0.8 else info.min
    x = rng.integers(low, min(info.max, 40), n, endpoint=True).astype(dtype.lower())
    series = pd.Series(x, dtype=dtype)
    missing = np.zeros(n, bool)
    if dtype[0].isupper():  # nullable
        missing = _holes(rng, n, rng.choice([0.0, 0.2, 1.0]))
        series[missing] = pd.NA
    return Column(series, missing, np.zeros(n, bool), None, [], True)


def bool_column(rng, n, dtype):
    x = rng.random(n) < rng.random()
    missing = np.zeros(n, bool)
    if dtype == "boolean":
        missing = _holes(rng, n, rng.choice([0.0, 0.2]))
        series = pd.Series(x, dtype="boolean")
        series[missing] = pd.NA
    else:
        series = pd.Series(x)
    return Column(series, missing, np.zeros(n, bool), None, sorted({bool(v) for v in x[~missing]}),
                  False)


def word_column(rng, n, dtype):
    words = rng.choice(WORDS[:int(rng.integers(1, len(WORDS) + 1))], n)
    missing = _holes(rng, n, rng.choice([0.0, 0.1, 1.0]))
    values = words.astype(object)
    tokens = MISSING_TOKENS if dtype == "object" else [None]
    values[missing] = [tokens[k] for k in rng.integers(0, len(tokens), int(missing.sum()))]
    series = pd.Series(values, dtype=dtype)
    special = (words == SPECIAL_WORD) & ~missing
    return Column(series, missing, special, SPECIAL_WORD, sorted(set(words[~missing])), False)


def object_int_column(rng, n, _dtype):
    """Whole numbers held as Python objects: categories, not numbers."""
    x = rng.choice([-2, 0, 7, SPECIAL_NUMBER], n)
    missing = _holes(rng, n, rng.choice([0.0, 0.1]))
    values = x.astype(object)
    values[missing] = None
    special = (x == SPECIAL_NUMBER) & ~missing
    return Column(pd.Series(values, dtype=object), missing, special, SPECIAL_NUMBER,
                  sorted({int(v) for v in x[~missing]}), False)


COLUMN_MAKERS = {
    "float64": float_column, "float32": float_column, "Float64": float_column,
    "int64": int_column, "int8": int_column, "uint16": int_column, "Int64": int_column,
    "UInt8": int_column, "bool": bool_column, "boolean": bool_column, "object": word_column,
    "string": word_column, "category": word_column, "object ints": object_int_column,
}


def to_polars(column: Column):
    import polars as pl

    series = column.values
    as_list = [None if v is pd.NA or v is None or (isinstance(v, float) and not np.isfinite(v))
               else v for v in series.astype(object)]
    if series.dtype.kind in "iub" and isinstance(series.dtype, np.dtype):
        return pl.Series(series.to_numpy())
    if series.dtype.kind == "f" and isinstance(series.dtype, np.dtype):
        return pl.Series(series.to_numpy())  # NaN and infinities stay as they are
    if isinstance(series.dtype, pd.CategoricalDtype):
        return pl.Series(as_list, dtype=pl.Categorical)
    if pd.api.types.is_numeric_dtype(series.dtype) or pd.api.types.is_bool_dtype(series.dtype):
        dtypes = {"Int64": pl.Int64, "UInt8": pl.UInt8, "Float64": pl.Float64,
                  "boolean": pl.Boolean}
        return pl.Series(as_list, dtype=dtypes[str(series.dtype)])
    if all(v is None or isinstance(v, str) for v in as_list):
        return pl.Series(as_list, dtype=pl.String)
    return pl.Series(as_list, dtype=pl.Int64)  # whole numbers as objects: numbers in polars


# -- targets and weights ---------------------------------------------------------------------


def make_target(rng, kind, signal):
    n = len(signal)
    noisy = signal + rng.normal(size=n) * rng.choice([0.1, 1.0, 10.0])
    event = noisy > np.median(noisy)
    if kind == "binary":
        return event.astype([np.int8, np.int64, np.uint8][rng.integers(3)]), {}
    if kind == "bool":
        return event, {}
    if kind == "minus one":
        return np.where(event, 1, -1), {}
    if kind == "words":
        return np.where(event, "bad", "good").astype(object), {"pos_label": "bad"}
    if kind == "nullable":
        return pd.Series(event.astype(int), dtype=["Int64", "boolean"][rng.integers(2)]), {}
    if kind == "one class":
        return np.zeros(n, np.int64), {}
    if kind == "multiclass":
        classes = np.array(["x", "y", "z", "w"][:int(rng.integers(3, 5))], dtype=object)
        codes = np.digitize(noisy, np.quantile(noisy, [0.3, 0.6, 0.8])) % len(classes)
        return (classes[codes] if rng.random() < 0.5 else codes), {"target_type": "multiclass"}
    # Scaled to at most 1e37 in magnitude, within float32's range as a target must be.
    scale = 10.0 ** rng.choice([-20, 0, 10, 30, 37])
    return noisy / max(np.abs(noisy).max(), 1e-300) * scale, {"target_type": "continuous"}


WEIGHT_KINDS = ("none", "ones", "uniform", "zeros", "tiny", "huge", "mixed")


def make_weights(rng, n, kind):
    if kind == "none":
        return None
    w = rng.uniform(0.1, 3.0, n)
    if kind == "ones":
        return np.ones(n, dtype=[np.int64, np.float32][rng.integers(2)])
    if kind == "zeros":
        w[rng.random(n) < 0.5] = 0.0
        w[rng.integers(n)] = 1.0  # some weight in all
    elif kind == "tiny":
        w *= 1e-30
    elif kind == "huge":
        w *= 3e38 / 3.0 / n / 2  # within float32, and so is their sum
    elif kind == "mixed":
        w *= 10.0 ** rng.integers(-20, 20, n)
    return pd.Series(w) if rng.random() < 0.5 else w


# -- problems --------------------------------------------------------------------------------


@dataclass
class Problem:
    X: object            # what fit sees
    frame: pd.DataFrame  # the same columns in pandas
    columns: list        # Column of each
    y: object
    weights: object
    params: dict
    target_kind: str


@st.composite
def problems(draw, containers=("pandas", "polars", "numpy"), weight_kinds=WEIGHT_KINDS):
    seed = draw(st.integers(0, 2**32 - 1))
    rng = np.random.default_rng(seed)
    n = draw(st.sampled_from([120, 30, 400, 1, 2, 3, 7]))
    dtypes = draw(st.lists(st.sampled_from(list(COLUMN_MAKERS)), min_size=1, max_size=4))
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore", RuntimeWarning)  # 1e39 cast to float32 is inf
        columns = [COLUMN_MAKERS[d](rng, n, "object" if d == "object ints" else d)
                   for d in dtypes]
    names = [f"c{j}" for j in range(len(columns))]
    frame = pd.DataFrame({name: c.values for name, c in zip(names, columns)})
    container = draw(st.sampled_from(containers))
    if container == "numpy":
        if all(c.numeric and c.values.dtype.kind in "iuf" and isinstance(c.values.dtype, np.dtype)
               for c in columns):
            X = frame.to_numpy(dtype=np.float64)
        else:
            X = frame.astype(object).where(frame.notna(), None).to_numpy(dtype=object)
            for c in columns:  # the object array reads every column as categories
                if c.numeric:
                    as_categories(c)
        names = [f"x{j}" for j in range(len(columns))]
    elif container == "polars":
        import polars as pl

        X = pl.DataFrame([to_polars(c).alias(name) for name, c in zip(names, columns)])
        for c, dtype in zip(columns, X.dtypes):
            c.numeric = dtype.is_numeric()
    else:
        X = frame

    first = columns[0].values
    if columns[0].numeric:
        signal = pd.Series(_as_floats(first)).rank(method="dense").fillna(0).to_numpy()
    else:
        signal = pd.factorize(first.astype(object))[0].astype(np.float64)
    target_kind = draw(st.sampled_from(["binary", "bool", "minus one", "words", "nullable",
                                        "one class", "multiclass", "continuous"]))
    y, target_params = make_target(rng, target_kind, signal)
    weights = make_weights(rng, n, draw(st.sampled_from(weight_kinds)))

    multiclass = target_kind == "multiclass"
    categorical_features = None
    if draw(st.booleans()):
        numeric = [j for j, c in enumerate(columns) if c.numeric]
        if numeric:
            j = draw(st.sampled_from(numeric))
            categorical_features = [names[j] if container != "numpy" else j]
            as_categories(columns[j])
    trends = [None, "auto"] + ([] if multiclass else TRENDS)
    params = dict(
        target_params,
        strategy=draw(st.sampled_from(["optimal", "tree"])),
        max_bins=draw(st.sampled_from([None, 1, 2, 3, 10, 2**64])),
        min_bin_size=draw(st.sampled_from([0.01, 0.05, 0.3, 1, 4, 10**20])),
        max_prebins=draw(st.sampled_from([2, 8, 32, 10**20])),
        min_prebin_size=draw(st.sampled_from([0.02, 0.2, 1])),
        monotonic_trend=draw(st.sampled_from(trends)),
        min_expected_events=draw(st.sampled_from([0, 5, 1e300])),
        min_bin_events=draw(st.sampled_from([0, 2.5, 1e300])),
        min_rate_diff=draw(st.sampled_from([0.0, 0.05])),
        max_pvalue=draw(st.sampled_from([None, 0.05, 0.5])),
        min_category_size=draw(st.sampled_from([None, 0.1])),
        special_values=draw(st.sampled_from([None, [SPECIAL_NUMBER], [SPECIAL_WORD],
                                             [SPECIAL_NUMBER, SPECIAL_WORD]])),
        special_bins=draw(st.sampled_from(["separate", "shared"])),
        min_gain=draw(st.sampled_from([0.0, 1e-7, 0.01])),
        max_depth=draw(st.sampled_from([None, 1, 3, 2**63])),
        categorical_features=categorical_features,
        output=draw(st.sampled_from(["index", "rate", "label", "onehot"]
                                    + ([] if multiclass or target_kind == "continuous"
                                       else ["woe"]))),
    )
    if draw(st.booleans()):
        criteria = {"multiclass": ["gini", "entropy"], "continuous": ["squared_error",
                                                                      "absolute_error"]}
        params["criterion"] = draw(st.sampled_from(criteria.get(target_kind,
                                                                ["gini", "entropy"])))
    user_splits, column_params = {}, {}
    for name, c in zip(names, columns):
        if draw(st.integers(0, 3)) == 0:
            if c.numeric:
                finite = _as_floats(c.values)
                finite = finite[np.isfinite(finite) & (np.abs(finite) < 3e38)]
                if len(finite):
                    cuts = np.unique(np.quantile(finite, rng.uniform(0, 1, 3)))
                    user_splits[name] = cuts.tolist()
            elif c.seen:
                shuffled = list(rng.permutation(np.array(c.seen, dtype=object)))
                cut = int(rng.integers(1, len(shuffled) + 1))
                groups = [shuffled[:cut], shuffled[cut:]] if draw(st.booleans()) else \
                    [shuffled[:cut]]
                user_splits[name] = [[_plain(v) for v in g] for g in groups if g]
        if draw(st.integers(0, 3)) == 0:
            column_params[name] = {
                "max_bins": draw(st.sampled_from([1, 2, 4])),
                "special_values": draw(st.sampled_from([None, [SPECIAL_NUMBER]])),
                "monotonic_trend": draw(st.sampled_from(trends)),
                "strategy": draw(st.sampled_from(["optimal", "tree"])),
            }
    params["user_splits"] = user_splits or None
    params["column_params"] = column_params or None
    return Problem(X, frame, columns, y, weights, params, target_kind)


def as_categories(column: Column):
    """column read as categories: numbers beyond float32 are categories then, not missing, and
    only the fit knows which categories the numbers give."""
    values = column.values.astype(object)
    column.missing = np.array([v is None or v is pd.NA or (isinstance(v, float) and
                                                          (np.isnan(v) or np.isinf(v)))
                               for v in values], bool)
    column.numeric = False
    column.seen = []


def _as_floats(series):
    return np.array([np.nan if v is None or v is pd.NA else float(v)
                     for v in series.astype(object)])


def _plain(value):
    return value.item() if isinstance(value, np.generic) else value


# -- invariants ------------------------------------------------------------------------------


def fitted(params, X, y, weights, **extra):
    """A fit in which every warning but binora's own about columns is an error."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for category in (DegenerateColumnWarning, UnmetConstraintWarning,
                         PrebinnedColumnWarning):
            warnings.simplefilter("ignore", category)
        return TreeBinner(**params, **extra).fit(X, y, sample_weight=weights)


def specials_of(binner, name):
    entry = (binner.column_params or {}).get(name, {})
    return entry.get("special_values", binner.special_values) or []


def outputs_of(target_type):
    return {"binary": ["index", "woe", "rate", "label", "onehot"],
            "multiclass": ["index", "rate", "label", "onehot"],
            "continuous": ["index", "rate", "label", "onehot"]}[target_type]


def check_tables(binner, problem, bins):
    """The binning tables add up to the training rows, which transform put in their bins."""
    n = len(bins)
    w = np.ones(n) if problem.weights is None else \
        np.asarray(problem.weights, np.float64).astype(np.float32).astype(np.float64)
    y = np.asarray(problem.y.to_numpy() if isinstance(problem.y, pd.Series) else problem.y)
    for j, column in enumerate(binner.columns_):
        table = binner.binning_table(j)
        rows, totals = table.iloc[:-1], table.iloc[-1]
        size = column.missing_bin + 1
        assert len(rows) == size
        np.testing.assert_array_equal(rows["count"], np.bincount(bins[:, j], minlength=size))
        assert totals["count"] == n
        per_bin = np.bincount(bins[:, j], weights=w, minlength=size)
        scale = w.sum()
        if "weight" in table:
            np.testing.assert_allclose(rows["weight"], per_bin, rtol=1e-6, atol=1e-9 * scale)
            np.testing.assert_allclose(totals["weight"], scale, rtol=1e-6)
        made = problem.columns[j]
        # Missing values, however spelled, are in the missing bin and nothing else is; the
        # special tokens are in special bins when the column names them.
        np.testing.assert_array_equal(bins[:, j] == column.missing_bin, made.missing)
        is_special = (bins[:, j] >= column.n_bins) & (bins[:, j] < column.missing_bin)
        if made.token is not None and made.token in specials_of(binner, column.name):
            np.testing.assert_array_equal(is_special, made.special)
        else:
            assert not is_special.any()
        if binner.target_type_ == "continuous":
            weighed = rows["weight"].to_numpy() > 0
            assert (rows[["std", "mad"]].to_numpy()[weighed] >= 0).all()
            means = rows["mean"].to_numpy(np.float64)
            for k in range(size):
                here = (bins[:, j] == k) & (w > 0)
                if here.any():
                    np.testing.assert_allclose(means[k], np.average(y[here], weights=w[here]),
                                               rtol=1e-6, atol=1e-9 * np.abs(y).max())
                    assert rows["min"].iloc[k] == y[here].min()
                    assert rows["max"].iloc[k] == y[here].max()
            continue
        classes = list(binner.classes_)
        labels = np.asarray(y, dtype=object)
        class_columns = (["non_event", "event"] if binner.target_type_ == "binary"
                         else [f"count_{c}" for c in classes])
        assert (rows[class_columns].to_numpy() >= 0).all()
        for k, name in enumerate(class_columns[:len(classes)]):
            of_class = np.array([label == classes[k] for label in labels])
            expected = np.bincount(bins[of_class, j], weights=w[of_class], minlength=size)
            np.testing.assert_allclose(rows[name], expected, rtol=1e-6, atol=1e-9 * scale)


def check_summary(binner):
    summary = binner.summary()
    assert np.isfinite(summary.select_dtypes("number").to_numpy(np.float64)).all()


def check_outputs(binner, X, bins):
    for output in outputs_of(binner.target_type_):
        binner.set_params(output=output)
        out = binner.transform(X)
        names = binner.get_feature_names_out()
        assert out.shape == (len(bins), len(names)), (output, out.shape, len(names))
        if output != "label":
            assert np.isfinite(out.astype(np.float64)).all(), output
        start = 0
        for j, column in enumerate(binner.columns_):
            width = {"onehot": column.missing_bin + 1}.get(
                output, len(binner.classes_) if output == "rate" and
                binner.target_type_ == "multiclass" else 1)
            block = out[:, start:start + width]
            start += width
            if output == "woe":
                np.testing.assert_array_equal(block[:, 0], column.woe[bins[:, j]])
            elif output == "rate":
                rate = column.rate[bins[:, j]]
                np.testing.assert_array_equal(block, rate[:, :width] if rate.ndim == 2
                                              else rate[:, None])
            elif output == "label":
                np.testing.assert_array_equal(block[:, 0],
                                              np.asarray(column.labels(), object)[bins[:, j]])
            elif output == "onehot":
                np.testing.assert_array_equal(block.argmax(axis=1), bins[:, j])
                assert (block.sum(axis=1) == 1).all()
        assert start == out.shape[1]
        framed = binner.set_output(transform="pandas").transform(X)
        binner.set_output(transform="default")
        assert list(framed.columns) == list(names)
        np.testing.assert_array_equal(framed.to_numpy(), out)


def check_round_trips(binner, X):
    copies = [pickle.loads(pickle.dumps(binner)),
              TreeBinner.from_dict(json.loads(json.dumps(binner.to_dict())))]
    for copy_ in copies:
        assert copy_.to_dict() == binner.to_dict()
        for output in outputs_of(binner.target_type_):
            np.testing.assert_array_equal(copy_.set_params(output=output).transform(X),
                                          binner.set_params(output=output).transform(X))


# Inputs a fit must refuse, as (what it changes of a valid problem, the errors allowed).
def _nan_weight(p):
    w = np.ones(len(p.frame))
    w[0] = np.nan
    return p.X, p.y, w


def _short_y(p):
    return p.X, np.asarray(p.y)[:-1] if len(p.frame) > 1 else np.asarray(p.y)[:0], p.weights


def _nan_y(p):
    y = np.zeros(len(p.frame))
    y[-1] = np.nan
    return p.X, y, p.weights


BAD_REFITS = {
    "missing weight": _nan_weight,
    "negative weight": lambda p: (p.X, p.y, -np.ones(len(p.frame))),
    "weights beyond float32": lambda p: (p.X, p.y, np.full(len(p.frame), 1e39)),
    "all weights zero": lambda p: (p.X, p.y, np.zeros(len(p.frame))),
    "short y": _short_y,
    "missing label": _nan_y,
    "no rows": lambda p: (p.frame.iloc[:0], np.asarray(p.y)[:0], None),
    "duplicate names": lambda p: (p.frame.set_axis(["c"] * p.frame.shape[1], axis=1)
                                  if p.frame.shape[1] > 1 else p.frame.assign(d=1).set_axis(
                                      ["c", "c"], axis=1), p.y, p.weights),
    "complex column": lambda p: (p.frame.assign(z=np.ones(len(p.frame)) * 1j), p.y,
                                 p.weights),
}


@fuzz_settings(40)
@given(problems(), st.sampled_from(sorted(BAD_REFITS)))
def test_fits_of_random_frames_meet_the_invariants(problem, bad_refit):
    X, y, w = problem.X, problem.y, problem.weights
    try:
        binner = fitted(problem.params, X, y, w, n_jobs=None)
    except ValueError as error:
        # The one refusal of these inputs: words of which the event is not among the labels.
        if problem.target_kind == "words" and "bad" not in set(y) and "pos_label" in str(error):
            event("refused: no event among the labels")
            return
        raise
    event(f"target {binner.target_type_}, X {type(X).__module__.split('.')[0]}")
    bins = binner.set_params(output="index").transform(X)
    assert bins.shape == (len(problem.frame), binner.n_features_in_)
    check_tables(binner, problem, bins)
    check_summary(binner)
    check_outputs(binner, X, bins)
    check_round_trips(binner, X)
    threaded = fitted(problem.params, X, y, w, n_jobs=2)
    assert threaded.to_dict()["columns"] == binner.to_dict()["columns"]

    before = binner.to_dict()
    bad_X, bad_y, bad_w = BAD_REFITS[bad_refit](problem)
    with pytest.raises((ValueError, TypeError)):
        fitted(binner.get_params(), bad_X, bad_y, bad_w)  # a new binner of the same settings
    with pytest.raises((ValueError, TypeError)):
        binner.fit(bad_X, bad_y, sample_weight=bad_w)
    assert binner.to_dict() == before
    np.testing.assert_array_equal(binner.set_params(output="index").transform(X), bins)


# -- Dask ------------------------------------------------------------------------------------


def _pieces(frame, cuts):
    bounds = [0, *cuts, len(frame)]
    return [frame.iloc[a:b] for a, b in zip(bounds[:-1], bounds[1:])]


def on_dask(rng, problem):
    """X, y and the weights as dask collections of the same random partitions, some of them
    empty."""
    import dask
    import dask.dataframe as dd

    n = len(problem.frame)
    cuts = np.sort(rng.integers(0, n + 1, int(rng.integers(0, 7))))
    y = pd.Series(problem.y) if not isinstance(problem.y, pd.Series) else problem.y
    w = None if problem.weights is None else pd.Series(np.asarray(problem.weights))
    with dask.config.set({"dataframe.convert-string": False}):
        def lazy(data):
            pieces = _pieces(data, cuts)
            return dd.from_map(lambda k: pieces[k], range(len(pieces)), meta=data.iloc[:0],
                               enforce_metadata=False)

        return lazy(problem.frame), lazy(y), None if w is None else lazy(w)


# Partitions sum weights in another order than the in-memory fit. Weights of one size (however
# large or small) give the same sums to 1e-9; weights spanning forty orders of magnitude do not
# (light bins' statistics, and gains near min_gain, are then only as precise as sums near the
# total weight), so they are left to the test above.
@fuzz_settings(6, share=10)
@given(problems(containers=("pandas",), weight_kinds=WEIGHT_KINDS[:-1]),
       st.integers(0, 2**32 - 1))
def test_dask_fits_over_random_partitions_equal_the_in_memory_fit(client, problem, seed):
    try:
        expected = fitted(problem.params, problem.X, problem.y, problem.weights)
    except ValueError:
        return  # refused inputs are the test above's business
    dX, dy, dw = on_dask(np.random.default_rng(seed), problem)
    got = fitted(problem.params, dX, dy, dw)
    assert got.to_dict()["columns"] == expected.to_dict()["columns"] or _close(got, expected)
    lazy = got.set_params(output="index").transform(dX)
    np.testing.assert_array_equal(lazy.compute().to_numpy(),
                                  expected.set_params(output="index").transform(problem.X))


def _close(got, expected):
    """Same bins, and statistics equal up to the order in which partitions summed them."""
    for name in got.thresholds_:
        np.testing.assert_array_equal(got.thresholds_[name], expected.thresholds_[name])
    assert got.category_groups_ == expected.category_groups_
    for j in range(got.n_features_in_):
        pd.testing.assert_frame_equal(got.binning_table(j), expected.binning_table(j),
                                      rtol=1e-9)
    return True
