"""The optimal strategy: bins are unions of a tree's leaves, chosen under the column's
constraints, with statistics that add up to the data; categorical columns come in risk order;
the event class is explicit; bad settings are refused before anything changes."""

import itertools
import json
import warnings

import numpy as np
import pandas as pd
import pytest

from binora import TreeBinner, UnmetConstraintWarning

TRENDS = ["ascending", "descending", "peak", "valley"]


def shaped(trend, n=4000, seed=0):
    """A column whose event rate follows a shape over x in [0, 1), with noise around it."""
    rng = np.random.default_rng(seed)
    x = rng.random(n)
    rate = {"ascending": 0.1 + 0.6 * x, "descending": 0.7 - 0.6 * x,
            "peak": 0.7 - 1.8 * np.abs(x - 0.5), "valley": 0.1 + 1.8 * np.abs(x - 0.5),
            "flat": np.full(n, 0.3)}[trend]
    y = (rng.random(n) < rate).astype(int)
    return pd.DataFrame({"x": x}), y


def rates_follow(rates, trend):
    steps = np.diff(rates)
    if trend == "ascending":
        return bool(np.all(steps > 0))
    if trend == "descending":
        return bool(np.all(steps < 0))
    turn = int(np.argmax(rates)) if trend == "peak" else int(np.argmin(rates))
    sign = 1 if trend == "peak" else -1
    return bool(np.all(sign * steps[:turn] > 0) and np.all(sign * steps[turn:] < 0))


def regular_rates(binner, name="x"):
    table = binner.binning_table(name)
    n_bins = binner.n_bins_[list(binner.feature_names_in_).index(name)]
    return table["event_rate"].to_numpy(float)[:n_bins]


def information_value(non_events, events):
    """The optimiser's objective for bins given by their class weights."""
    prior = 0.5 * (non_events.sum() + events.sum()) / (non_events.sum() + events.sum())
    a = (non_events + prior) / non_events.sum()
    b = (events + prior) / events.sum()
    return float(np.sum((a - b) * np.log(a / b)))


@pytest.mark.parametrize("max_bins", [2, 3, 8])
def test_bins_are_the_best_union_of_the_leaves_by_brute_force(max_bins):
    X, y = shaped("peak", n=1500, seed=3)
    settings = dict(max_prebins=7, min_prebin_size=0.05, min_bin_size=0.05, max_pvalue=None,
                    monotonic_trend=None, max_bins=max_bins)
    optimal = TreeBinner(**settings).fit(X, y)
    leaves = TreeBinner(strategy="tree", max_bins=7, min_bin_size=0.05).fit(X, y)
    cuts = leaves.thresholds_["x"]
    assert set(optimal.thresholds_["x"]) <= set(cuts)
    table = leaves.binning_table("x").iloc[:len(cuts) + 1]
    non_events, events = table["non_event"].to_numpy(), table["event"].to_numpy()
    best = -np.inf
    for k in range(0, min(max_bins, len(cuts) + 1)):
        for kept in itertools.combinations(range(len(cuts)), k):
            bounds = np.r_[0, np.asarray(kept, int) + 1, len(cuts) + 1]
            ne = np.add.reduceat(non_events, bounds[:-1])
            e = np.add.reduceat(events, bounds[:-1])
            best = max(best, information_value(ne, e))
    got = optimal.binning_table("x").iloc[:optimal.n_bins_[0]]
    assert information_value(got["non_event"].to_numpy(), got["event"].to_numpy()) == \
        pytest.approx(best, rel=1e-9)


@pytest.mark.parametrize("target_type", ["binary", "continuous", "multiclass"])
@pytest.mark.parametrize("weighted", [False, True])
def test_tables_add_up_to_the_data(target_type, weighted):
    X, y = shaped("valley", n=3000, seed=1)
    rng = np.random.default_rng(2)
    X["x"] = X["x"].where(rng.random(len(X)) > 0.05)
    X["grade"] = rng.choice(list("abcdef"), len(X))
    target = {"binary": y, "multiclass": y + (X["x"].fillna(0) > 0.8),
              "continuous": y + X["x"].fillna(0.5).to_numpy()}[target_type]
    w = rng.uniform(0.5, 2.0, len(X)) if weighted else None
    binner = TreeBinner(output="index").fit(X, target, sample_weight=w)
    bins = binner.transform(X)
    # The engine weighs rows in single precision.
    weights = np.ones(len(X)) if w is None else w.astype(np.float32).astype(np.float64)
    for j, name in enumerate(X.columns):
        table = binner.binning_table(name).iloc[:-1]
        np.testing.assert_array_equal(table["count"], np.bincount(bins[:, j],
                                                                  minlength=len(table)))
        if target_type == "continuous":
            means = [np.average(target[bins[:, j] == k], weights=weights[bins[:, j] == k])
                     for k in range(len(table)) if table["count"][k] > 0]
            np.testing.assert_allclose(table["mean"][table["count"] > 0], means, rtol=1e-9)
            medians = table["median"].to_numpy()
            for k in range(len(table)):
                rows = bins[:, j] == k
                if rows.any() and not weighted:
                    assert medians[k] == pytest.approx(np.median(target[rows]))
        elif target_type == "binary":
            events = np.bincount(bins[:, j], weights=weights * y, minlength=len(table))
            np.testing.assert_allclose(table["event"], events, rtol=1e-9)


@pytest.mark.parametrize("trend", TRENDS)
@pytest.mark.parametrize("continuous", [False, True])
def test_a_trend_asked_for_is_followed_and_reported(trend, continuous):
    X, y = shaped(trend if not continuous else "flat", seed=4)
    if continuous:
        # A noisy continuous target whose mean follows the other shape.
        X, y_binary = shaped(trend, seed=4)
        y = y_binary + np.random.default_rng(0).normal(scale=0.3, size=len(y))
    binner = TreeBinner(monotonic_trend=trend, max_pvalue=None).fit(X, y)
    table = binner.binning_table("x")
    rates = table["mean" if continuous else "event_rate"].to_numpy(float)[:binner.n_bins_[0]]
    assert len(rates) >= 2 and rates_follow(rates, trend)
    assert binner.summary().loc["x", "trend"] == trend


@pytest.mark.parametrize("shape", ["ascending", "descending", "peak", "valley"])
def test_auto_trend_finds_the_shape_of_the_data(shape):
    X, y = shaped(shape, n=20000, seed=5)
    binner = TreeBinner().fit(X, y)
    assert binner.summary().loc["x", "trend"] == shape
    assert rates_follow(regular_rates(binner), shape)


def g_statistic(binner):
    """The likelihood-ratio statistic of a fitted column's regular bins against one bin, from its
    binning table."""
    n_bins = binner.columns_[0].n_bins
    cells = binner.binning_table("x")[["non_event", "event"]].to_numpy(float)[:n_bins]
    expected = cells.sum(1, keepdims=True) * cells.sum(0, keepdims=True) / cells.sum()
    occupied = cells > 0
    return 2 * np.sum(cells[occupied] * np.log(cells[occupied] / expected[occupied]))


@pytest.mark.parametrize("shape, n, seed", [
    ("flat", 1000, 0), ("flat", 1000, 1), ("flat", 1000, 2), ("flat", 5000, 3),
    ("ascending", 1000, 4), ("peak", 1000, 5), ("valley", 600, 6), ("valley", 3000, 7)])
@pytest.mark.filterwarnings("ignore::binora.UnmetConstraintWarning")
def test_auto_takes_a_turn_only_when_it_fits_significantly_better(shape, n, seed):
    # The rule, held to an oracle from the tables: the best peak or valley is taken over the best
    # monotone trend when its G statistic exceeds the monotone one's by more than the 99 %
    # quantile of chi-square with its extra bins as degrees of freedom. A relative rule ("10 %
    # more information value") turned on almost every column of pure noise.
    from scipy.stats import chi2

    X, y = shaped(shape, n=n, seed=seed)
    forced = {trend: TreeBinner(monotonic_trend=trend).fit(X, y) for trend in TRENDS}
    monotone = max(["ascending", "descending"], key=lambda t: forced[t].summary().at["x", "iv"])
    turning = max(["peak", "valley"], key=lambda t: forced[t].summary().at["x", "iv"])
    extra = forced[turning].columns_[0].n_bins - forced[monotone].columns_[0].n_bins
    turns = extra > 0 and (g_statistic(forced[turning]) - g_statistic(forced[monotone])
                           > chi2.isf(0.01, extra))
    auto = TreeBinner().fit(X, y)
    assert auto.summary().at["x", "trend"] in ({turning} if turns else {monotone, "constant"})
    if shape in ("peak", "valley") and n >= 3000:
        assert turns


def test_significance_and_rate_difference_hold_between_adjacent_bins():
    from scipy.stats import chi2_contingency

    X, y = shaped("ascending", n=3000, seed=6)
    binner = TreeBinner(max_pvalue=0.01, min_rate_diff=0.05, monotonic_trend=None).fit(X, y)
    table = binner.binning_table("x").iloc[:binner.n_bins_[0]]
    assert np.all(np.abs(np.diff(table["event_rate"])) >= 0.05)
    for k in range(len(table) - 1):
        pair = table[["non_event", "event"]].to_numpy()[k:k + 2]
        assert chi2_contingency(pair, correction=False).pvalue <= 0.01


def test_categories_are_binned_in_risk_order_and_rare_ones_pooled():
    rng = np.random.default_rng(8)
    n = 6000
    rate = {"a": 0.05, "b": 0.6, "c": 0.3, "d": 0.15, "e": 0.45, "r1": 0.9, "r2": 0.0}
    grade = rng.choice(list(rate), n, p=[0.2, 0.2, 0.2, 0.19, 0.19, 0.01, 0.01])
    y = (rng.random(n) < np.vectorize(rate.get)(grade)).astype(int)
    X = pd.DataFrame({"grade": grade})
    binner = TreeBinner(min_category_size=0.05, max_pvalue=None).fit(X, y)
    groups = binner.category_groups_["grade"]
    rates = regular_rates(binner, "grade")
    assert np.all(np.diff(rates) > 0), rates
    assert any({"r1", "r2"} <= set(group) for group in groups)
    order = [c for group in groups for c in group if c in "abcde"]
    assert order == ["a", "d", "c", "e", "b"]


@pytest.mark.parametrize("y, pos_label, message", [
    (np.array(["good", "bad"] * 50), None, r"\['bad', 'good'\].*pos_label"),
    (np.array([1, 2] * 50), None, "pos_label"),
    (np.array(["good", "bad"] * 50), "ugly", "'ugly' is not a class"),
])
def test_an_unclear_or_unknown_event_class_is_refused(y, pos_label, message):
    X = np.arange(100.0)[:, None]
    with pytest.raises(ValueError, match=message):
        TreeBinner(pos_label=pos_label).fit(X, y)


def test_pos_label_makes_its_class_the_event():
    X, y = shaped("ascending", seed=9)
    labels = np.where(y == 1, "bad", "good")
    as_codes = TreeBinner(output="woe").fit(X, y)
    named = TreeBinner(output="woe", pos_label="bad").fit(X, labels)
    assert list(named.classes_) == ["good", "bad"]
    np.testing.assert_array_equal(named.transform(X), as_codes.transform(X))
    # The event the other way round: the same bins, WoE of the opposite sign.
    flipped = TreeBinner(output="woe", pos_label="good").fit(X, labels)
    np.testing.assert_allclose(flipped.transform(X), -as_codes.transform(X))


def test_whole_numbers_with_many_values_are_a_continuous_target():
    rng = np.random.default_rng(10)
    X = pd.DataFrame({"x": rng.random(500)})
    counts = rng.integers(0, 300, 500)
    assert TreeBinner().fit(X, counts).target_type_ == "continuous"
    assert TreeBinner().fit(X, counts % 5).target_type_ == "multiclass"


def test_column_params_override_one_column():
    X, y = shaped("ascending", seed=11)
    X["z"] = X["x"]
    binner = TreeBinner(max_pvalue=None, monotonic_trend=None,
                        column_params={"z": {"max_bins": 2, "monotonic_trend": "ascending"}})
    binner.fit(X, y)
    assert binner.n_bins_[0] > 2 and binner.n_bins_[1] == 2
    assert binner.summary().loc["z", "trend"] == "ascending"


def bad_settings():
    X, y = shaped("ascending", n=200, seed=12)
    return [
        ("unknown column", dict(column_params={"nope": {"max_bins": 3}}), y, "not columns of X"),
        ("unknown key", dict(column_params={"x": {"output": "woe"}}), y, "cannot be set per"),
        ("bad value", dict(column_params={"x": {"max_bins": 0}}), y, "max_bins"),
        ("trend multiclass", dict(monotonic_trend="ascending"), y + (X["x"] > 0.5), "multiclass"),
        ("trend name", dict(monotonic_trend="up"), y, "monotonic_trend"),
        ("pvalue", dict(max_pvalue=1.5), y, "max_pvalue"),
        ("strategy", dict(strategy="greedy"), y, "strategy"),
    ]


@pytest.mark.parametrize("case, params, y, message", bad_settings(),
                         ids=[case[0] for case in bad_settings()])
def test_bad_settings_are_refused_before_anything_changes(case, params, y, message):
    X, y0 = shaped("ascending", n=200, seed=12)
    binner = TreeBinner().fit(X, y0)
    before = binner.to_dict()["columns"]
    with pytest.raises((ValueError, TypeError), match=message):
        binner.set_params(**params).fit(X, y)
    assert binner.to_dict()["columns"] == before


@pytest.mark.parametrize("params, message", [
    (dict(min_bin_events=10_000), "min_bin_events"),
    (dict(monotonic_trend="ascending", max_pvalue=None), "monotonic_trend='ascending'"),
])
def test_constraints_that_cannot_be_met_warn_and_leave_one_bin(params, message):
    X, y = shaped("descending", n=3000, seed=13)
    with pytest.warns(UnmetConstraintWarning, match=message):
        binner = TreeBinner(**params).fit(X, y)
    assert binner.n_bins_[0] == 1


def test_a_dict_of_the_previous_version_loads_as_a_plain_tree():
    X, y = shaped("peak", seed=14)
    binner = TreeBinner(strategy="tree").fit(X, y)
    old = json.loads(json.dumps(binner.to_dict()))
    old["version"] = 1
    for column in old["columns"]:
        del column["trend"]
    for key in ["strategy", "max_prebins", "min_prebin_size", "monotonic_trend",
                "min_bin_events", "min_rate_diff", "max_pvalue", "min_category_size",
                "pos_label", "column_params"]:
        del old["params"][key]
    loaded = TreeBinner.from_dict(old)
    assert loaded.strategy == "tree"
    np.testing.assert_array_equal(loaded.transform(X), binner.transform(X))
    optimal = TreeBinner().fit(X, y)
    again = TreeBinner.from_dict(json.loads(json.dumps(optimal.to_dict())))
    assert again.summary().equals(optimal.summary())


def test_tree_strategy_value_statistics_match_the_engine():
    from binora._statistics import value_statistics

    rng = np.random.default_rng(15)
    X = pd.DataFrame({"x": rng.random(2000)})
    y = X["x"].to_numpy() * 3 + rng.normal(size=2000)
    w = rng.integers(1, 4, 2000).astype(float)
    binner = TreeBinner(strategy="tree").fit(X, y, sample_weight=w)
    column = binner.columns_[0]
    bins = binner.transform(X)[:, 0]
    got = value_statistics(bins, column.n_bins, y, w)
    np.testing.assert_allclose(got[:column.n_bins], column.value_stats[:column.n_bins],
                               rtol=1e-9)
    np.testing.assert_allclose(got[-1], column.value_stats[-1], rtol=1e-9)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert np.isfinite(binner.summary().loc["x", "variance_explained"])


@pytest.mark.parametrize("shape", ["ascending", "valley"])
@pytest.mark.parametrize("params", [dict(), dict(monotonic_trend=None), dict(max_pvalue=0.05),
                                    dict(strategy="tree"), dict(criterion="absolute_error")],
                         ids=["auto", "no trend", "welch", "tree", "absolute error"])
def test_a_continuous_target_bins_alike_whatever_its_offset(shape, params):
    # Squared errors from sums of w*y and w*y^2 about 0 lose every digit of a variance of 1 at
    # an offset of 1e7, and single-precision targets round to whole numbers there.
    rng = np.random.default_rng(18)
    x = rng.normal(size=600)
    y = (2 * x if shape == "ascending" else x ** 2) + rng.normal(size=600)
    X = pd.DataFrame({"x": x, "grade": pd.Categorical(np.digitize(x, [-1, -0.3, 0.3, 1]))})
    fits = {offset: TreeBinner(output="rate", **params).fit(X, y + offset)
            for offset in (0.0, 1e7, 1e8)}
    base = fits[0.0]
    assert base.n_bins_[0] >= 3
    for offset, binner in fits.items():
        for name in X.columns:
            table, expected = binner.binning_table(name), base.binning_table(name)
            assert table["label"].tolist() == expected["label"].tolist(), (offset, name)
            np.testing.assert_allclose(table["mean"] - offset, expected["mean"], atol=1e-6)
            np.testing.assert_allclose(table["std"], expected["std"], rtol=1e-6)
        np.testing.assert_allclose(binner.summary()["variance_explained"],
                                   base.summary()["variance_explained"], rtol=1e-6)
        np.testing.assert_allclose(binner.transform(X) - offset, base.transform(X), atol=1e-6)


@pytest.mark.parametrize("k", [5, 20])
def test_every_bin_expects_k_events_and_non_events(k):
    rng = np.random.default_rng(16)
    x = rng.random(1500)
    y = (rng.random(1500) < 0.02 + 0.1 * (x > 0.7)).astype(int)  # few events
    binner = TreeBinner(min_expected_events=k, min_bin_size=1, max_pvalue=None).fit(
        pd.DataFrame({"x": x}), y)
    table = binner.binning_table("x").iloc[:binner.n_bins_[0]]
    rarer = min(y.mean(), 1 - y.mean())
    assert binner.n_bins_[0] >= 2
    assert table["count"].min() >= np.ceil(k / rarer - 1e-9)


def test_auto_reports_no_trend_for_a_single_bin():
    X, y = shaped("flat", n=600, seed=17)
    binner = TreeBinner(max_bins=1).fit(X, y)
    assert binner.columns_[0].trend is None
    assert binner.summary().loc["x", "trend"] == "constant"
