"""binora.spark on a real local[2] session: fits equal the in-memory fit of the same rows
(sdf.toPandas()), transforms are lazy and equal the in-memory transform by either method, and
bad input fails before any state changes."""

import numpy as np
import pandas as pd
import pytest

pytest.importorskip("pyspark")

import binora.spark as bsp  # noqa: E402
from binora import PrebinnedColumnWarning, TreeBinner  # noqa: E402

# pyspark's warnings about pandas 3, which it does not fully support yet.
pytestmark = [pytest.mark.filterwarnings("ignore::FutureWarning:pyspark"),
              pytest.mark.filterwarnings("ignore:The copy keyword is deprecated")]


def make_frame(target_type, n=4000, seed=0):
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 90, n).astype(float)  # integer-like
    age[rng.random(n) < 0.02] = np.nan
    income = rng.lognormal(10, 1, n)  # float, all distinct
    grade = rng.choice(np.array(["a", "b", "c", "d", "e", None], dtype=object), n)
    owner = rng.random(n) < 0.4
    signal = ((np.nan_to_num(age) > 45) + (income > 30_000) + np.isin(grade, ["b", "e"])
              + owner)
    if target_type == "continuous":
        y = signal + rng.normal(size=n)
    else:
        y = (signal + rng.integers(0, 2, n)) % (2 if target_type == "binary" else 3)
    return pd.DataFrame({"age": age, "income": income, "grade": grade, "owner": owner,
                         "other": np.arange(n), "y": y, "w": rng.uniform(0.1, 3.0, n)})


def to_spark(spark, frame):
    """(sdf, the same rows in pandas as Spark holds them): Spark turns NaN into nulls."""
    sdf = spark.createDataFrame(frame).repartition(3)
    return sdf, sdf.toPandas()


FEATURES = ["age", "income", "grade", "owner"]


def assert_same_fit(a, b):
    for name in a.thresholds_:
        np.testing.assert_array_equal(a.thresholds_[name], b.thresholds_[name])
    assert a.category_groups_ == b.category_groups_
    assert [c.categories for c in a.columns_] == [c.categories for c in b.columns_]
    assert [c.value_range for c in a.columns_] == [c.value_range for c in b.columns_]
    for name in [*a.thresholds_, *a.category_groups_]:
        pd.testing.assert_frame_equal(a.binning_table(name), b.binning_table(name), rtol=1e-9)
    pd.testing.assert_frame_equal(a.summary(), b.summary(), rtol=1e-9)


def assert_same_transform(binner, sdf, frame):
    expected = binner.transform(frame[FEATURES])
    names = list(binner.get_feature_names_out())
    for method in ("sql", "udf"):
        lazy = bsp.transform(binner, sdf, method=method)
        assert lazy.columns[-3:] == ["other", "y", "w"]  # passed through, in place
        got = lazy.toPandas()
        np.testing.assert_array_equal(got[names].to_numpy(), expected, err_msg=method)


@pytest.mark.parametrize("target_type, weighted, strategy, output, signed", [
    ("binary", True, "optimal", "woe", False),
    ("binary", False, "tree", "onehot", False),
    # Classes -1 and 1 in a byte: their span holds a class without rows.
    ("binary", True, "tree", "rate", True),
    ("multiclass", False, "optimal", "rate", False),
    ("continuous", True, "optimal", "label", False),
])
def test_spark_fit_and_transform_equal_the_in_memory_ones(spark, target_type, weighted,
                                                          strategy, output, signed):
    raw = make_frame(target_type)
    if signed:
        raw["y"] = np.where(raw["y"] == 1, 1, -1).astype(np.int8)
    sdf, frame = to_spark(spark, raw)
    params = dict(target_type=target_type, max_bins=6, strategy=strategy, output=output)
    expected = TreeBinner(**params).fit(frame[FEATURES], frame["y"],
                                        sample_weight=frame["w"] if weighted else None)
    got = bsp.fit(TreeBinner(**params), sdf, target="y", weight="w" if weighted else None,
                  features=FEATURES)
    assert_same_fit(got, expected)
    assert got.weighted_ == weighted and got.prebinned_ == {}
    assert len(got.category_groups_["grade"]) > 1
    assert_same_transform(got, sdf, frame)


def test_spark_fit_with_every_control_equals_the_in_memory_one(spark):
    raw = make_frame("binary")
    raw.loc[raw.index % 17 == 0, "age"] = -999
    raw["y"] = np.where(raw["y"] == 1, "bad", "good")
    raw["tier"] = raw["other"] % 5  # integers binned as categories
    sdf, frame = to_spark(spark, raw)
    features = FEATURES + ["tier"]
    params = dict(special_values=[-999, "e"],
                  user_splits={"income": [20_000.0, 40_000.0], "tier": [[0, 1], [2]]},
                  column_params={"age": {"monotonic_trend": None, "max_bins": 4}},
                  categorical_features=["tier"], pos_label="bad", max_pvalue=0.2,
                  min_bin_events=5, output="index")
    expected = TreeBinner(**params).fit(frame[features], frame["y"], sample_weight=frame["w"])
    got = bsp.fit(TreeBinner(**params), sdf.drop("other"), weight="w")
    assert_same_fit(got, expected)
    for method in ("sql", "udf"):
        out = bsp.transform(got, sdf, method=method).toPandas()
        np.testing.assert_array_equal(out[features].to_numpy(),
                                      expected.transform(frame[features]), err_msg=method)


# Unweighted numeric columns that all travel to the driver are checked there, on the rows
# collected, without a job of their own, unless a null turns up: a missing target, or one
# outside the integer type that the first rows foretold.
@pytest.mark.parametrize("target_type, late_target, checks", [
    ("binary", None, 0),
    ("multiclass", None, 0),
    ("continuous", None, 0),  # float64: travels as it is
    # Whole targets of 0 .. 199 in the first rows (a short), 100,000 in the last ones.
    ("continuous", 100_000, 1),
])
def test_rows_collected_whole_are_checked_on_the_driver(spark, monkeypatch, target_type,
                                                        late_target, checks):
    raw = make_frame(target_type)[["age", "income", "y"]]
    if late_target is not None:
        raw["y"] = np.random.default_rng(1).integers(0, 200, len(raw))
        raw.loc[raw.index[-50:], "y"] = late_target
    # One partition in the frame's order, so that the first rows are the frame's.
    sdf = spark.createDataFrame(raw).coalesce(1)
    frame = sdf.toPandas()
    monkeypatch.setattr(bsp, "HEAD_ROWS", 100)
    calls = []
    checked_rows = bsp._Gathering._checked_rows
    monkeypatch.setattr(bsp._Gathering, "_checked_rows",
                        lambda self: calls.append(1) or checked_rows(self))
    params = dict(target_type=target_type, max_bins=6)
    got = bsp.fit(TreeBinner(**params), sdf, target="y")
    assert len(calls) == checks
    assert_same_fit(got, TreeBinner(**params).fit(frame[["age", "income"]], frame["y"]))


def test_unweighted_rows_are_checked_by_the_job_of_the_distinct_counts(spark, monkeypatch):
    sdf = spark.createDataFrame(make_frame("binary")[["age", "income", "other", "y"]])
    sdf = sdf.selectExpr("age", "income", "CASE WHEN other = 7 THEN NULL ELSE y END AS y")
    calls = []
    checked_rows = bsp._Gathering._checked_rows
    monkeypatch.setattr(bsp._Gathering, "_checked_rows",
                        lambda self: calls.append(1) or checked_rows(self))
    with pytest.raises(ValueError, match="target column 'y' has 1 null"):
        bsp.fit(TreeBinner(max_distinct=500), sdf, target="y")
    assert calls == []


# With 8 pre-bins the edges are placed from a sample of about half the rows; with 64, from all.
@pytest.mark.parametrize("prebins", [64, 8])
def test_columns_with_too_many_values_are_prebinned_with_exact_counts(spark, prebins):
    sdf, frame = to_spark(spark, make_frame("binary"))
    binner = TreeBinner(max_bins=6, max_distinct=500, prebins=prebins)
    with pytest.warns(PrebinnedColumnWarning, match="'income'"):
        bsp.fit(binner, sdf, weight="w", features=["age", "income"])
    assert list(binner.prebinned_) == ["income"]  # age has fewer distinct values
    edges = binner.prebinned_["income"]
    cuts = binner.thresholds_["income"]
    assert len(cuts) > 0 and np.isin(cuts, edges).all()
    income = frame["income"].to_numpy(np.float32)
    finite = income[np.isfinite(income)]
    assert binner.columns_[1].value_range == (finite.min(), finite.max())
    # The pre-bins hold about equal shares of the rows.
    shares = np.bincount(np.searchsorted(edges, finite, side="left")) / len(finite)
    assert len(edges) == prebins and np.all(np.abs(shares * prebins - 1) < 0.5)
    # Counts and weights are those of the raw rows in each bin.
    bins = np.searchsorted(cuts, frame["income"].to_numpy(np.float32), side="left")
    table = binner.binning_table("income")
    np.testing.assert_array_equal(table["count"].to_numpy()[:len(cuts) + 1],
                                  np.bincount(bins, minlength=len(cuts) + 1))
    np.testing.assert_allclose(table["weight"].to_numpy()[:len(cuts) + 1],
                               np.bincount(bins, weights=frame["w"].astype(np.float32)),
                               rtol=1e-6)
    expected = TreeBinner(max_bins=6).fit(frame[["age"]], frame["y"], sample_weight=frame["w"])
    np.testing.assert_array_equal(binner.thresholds_["age"], expected.thresholds_["age"])


def test_stability_of_a_spark_frame_equals_the_in_memory_one(spark):
    raw = make_frame("binary")
    raw.loc[:4, "income"] = 99_999_999  # special, above every regular income
    sdf, frame = to_spark(spark, raw)
    # income has too many distinct values: it is pre-binned, its few special values keep their
    # bin, and the range of its regular values comes from the pass that sketches it.
    with pytest.warns(PrebinnedColumnWarning, match="'income'"):
        binner = bsp.fit(TreeBinner(max_bins=5, special_values=[-999, 99_999_999],
                                    max_distinct=1000, prebins=64), sdf, features=FEATURES)
    regular = frame["income"].to_numpy(np.float32)
    regular = regular[regular != np.float32(99_999_999)]
    assert binner.columns_[1].value_range == (float(regular.min()), float(regular.max()))
    assert binner.binning_table("income")["count"].iloc[-4:-2].tolist() == [0, 5]
    # New rows that drift beyond fit's range, with a category and a special value that fit
    # never saw, and extra columns (the target among them), which a Spark table may carry.
    new = make_frame("binary", n=3000, seed=1)
    new["income"] *= 1.5
    new.loc[new.index % 11 == 0, "grade"] = "z"
    new.loc[new.index % 13 == 0, "age"] = -999
    new_sdf, new_frame = to_spark(spark, new)
    expected = binner.stability(new_frame[FEATURES], new_frame["y"])
    assert expected.loc[("grade", "Unseen"), "count_new"] > 0
    assert expected.loc[("income", "Unseen"), "count_new"] > 0
    pd.testing.assert_frame_equal(binner.stability(new_sdf, "y"), expected, rtol=1e-12)
    pd.testing.assert_frame_equal(binner.stability(new_sdf),
                                  binner.stability(new_frame[FEATURES]), rtol=1e-12)
    # A continuous target's means, of a binner fitted in memory.
    means = TreeBinner(max_bins=5, target_type="continuous").fit(frame[FEATURES], frame["w"])
    pd.testing.assert_frame_equal(means.stability(new_sdf, "w"),
                                  means.stability(new_frame[FEATURES], new_frame["w"]),
                                  rtol=1e-12)
    for model, y_new, message in [
            (binner, None, "binned column 'owner' is not a column"),
            (binner, new_frame["y"], "y_new of a Spark DataFrame is the name of its target"),
            (binner, "label", "target column 'label' is not a column"),
            (binner, "grade", r"labels \['a', 'b', .* 'z'\] that are not classes of fit"),
            (means, "age", "y_new holds NaN or infinite values"),
            (means, "grade", "target column 'grade' has Spark type string")]:
        with pytest.raises(ValueError, match=message):
            model.stability(new_sdf.drop("owner") if y_new is None else new_sdf, y_new)


@pytest.mark.parametrize("change, kwargs, message", [
    (None, dict(target="label"), "target column 'label' is not a column"),
    (None, dict(weight="weights"), "weight column 'weights' is not a column"),
    ("y = CASE WHEN other = 7 THEN NULL ELSE y END", {}, "target column 'y' has 1 null"),
    # Numeric columns that all travel to the driver: the rows are checked there.
    ("y = CASE WHEN other = 7 THEN NULL ELSE y END", dict(features=["age", "income"]),
     "target column 'y' has 1 null"),
    ("w = CASE WHEN other = 7 THEN -1.0 ELSE w END", dict(weight="w"), "Negative values"),
    ("tags = array(grade, grade)", {}, "column 'tags' has Spark type array<string>"),
    ("tags = map(grade, age)", {}, "column 'tags' has Spark type map<string,double>"),
    ("tags = struct(grade, age)", {}, "column 'tags' has Spark type struct<"),
    (None, dict(features=["age", "grade", "age"]), r"duplicate names: \['age'\]"),
    (None, dict(features="age"), "features must be a list of column names; got the str"),
])
def test_bad_input_fails_clearly_and_keeps_the_earlier_fit(spark, change, kwargs, message):
    sdf, frame = to_spark(spark, make_frame("binary", n=500))
    binner = bsp.fit(TreeBinner(max_bins=4), sdf, features=FEATURES)
    before = binner.to_dict()
    if change:
        column, expression = change.split(" = ", 1)
        sdf = sdf.selectExpr("*", f"{expression} AS `{column}_new`").drop(column) \
            .withColumnRenamed(f"{column}_new", column)
    # A str of features is of the wrong type; every other fault is in the values.
    error = TypeError if isinstance(kwargs.get("features"), str) else ValueError
    with pytest.raises(error, match=message):
        bsp.fit(binner, sdf.drop("other", "w") if "weight" not in kwargs else sdf.drop("other"),
                **kwargs)
    assert binner.to_dict() == before


def test_a_stream_is_transformed_lazily_but_neither_fitted_nor_compared(spark):
    from pyspark.sql import functions as F

    frame = make_frame("binary", n=500)
    binner = TreeBinner(max_bins=4).fit(frame[["income"]], frame["y"])
    stream = (spark.readStream.format("rate").load()
              .select(F.col("value").cast("double").alias("income"),
                      (F.col("value") % 2).alias("y")))
    for method in ("sql", "udf"):
        scored = bsp.transform(binner, stream, method=method)
        assert scored.isStreaming and scored.columns == ["income", "y"]
    before = binner.to_dict()
    for step in (lambda: bsp.fit(binner, stream, features=["income"]),
                 lambda: binner.stability(stream, "y")):
        with pytest.raises(ValueError, match="sdf is a streaming DataFrame"):
            step()
    assert binner.to_dict() == before


def test_a_missing_column_of_a_wide_frame_is_named_with_a_few_of_its_columns(spark):
    from pyspark.sql import functions as F

    wide = spark.range(3).select(*[F.lit(0.0).alias(f"c{i}") for i in range(30)], "id")
    with pytest.raises(ValueError, match=r"'y' is not a column .* 'c19'\] and 11 more$"):
        bsp.fit(TreeBinner(), wide)
