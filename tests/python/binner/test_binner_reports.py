"""Binning tables and the summary, checked against statistics computed from the data."""
import sys
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import r2_score, roc_auc_score

from binora import TreeBinner

BINARY = ["bin", "label", "count", "count_share", "non_event", "event", "event_rate", "woe", "iv"]
REGRESSION = ["bin", "label", "count", "count_share", "weight", "mean", "std", "min", "median",
              "max", "mad"]


def bins_of(binner, X, column):
    return binner.set_params(output="index").transform(X)[:, column]


def test_binary_table_matches_the_data(credit):
    X, y = credit
    binner = TreeBinner().fit(X, y)
    table = binner.binning_table("income")
    assert list(table.columns) == BINARY
    assert table["bin"].dtype == object and table["bin"].iloc[-1] == "Totals"
    assert table["bin"].iloc[:-1].tolist() == list(range(binner.n_bins_[0] + 1))
    assert table["label"].iloc[-2] == "Missing"
    frame = pd.DataFrame({"bin": bins_of(binner, X, 0), "y": y})
    grouped = frame.groupby("bin")["y"].agg(["size", "sum"])
    np.testing.assert_array_equal(table["count"].iloc[:-1], grouped["size"])
    np.testing.assert_array_equal(table["event"].iloc[:-1], grouped["sum"])
    totals = table.iloc[-1]
    assert totals["count"] == len(y) and totals["event"] == y.sum()
    assert totals["iv"] == pytest.approx(table["iv"].iloc[:-1].sum())


def test_weighted_tables_sum_weights():
    rng = np.random.default_rng(9)
    x = rng.normal(size=(500, 1))
    y = rng.integers(0, 3, size=500)
    w = rng.uniform(0.5, 2.0, size=500)
    binner = TreeBinner(max_bins=4).fit(x, y, sample_weight=w)
    table = binner.binning_table(0)
    assert list(table.columns) == ["bin", "label", "count", "count_share", "weight", "count_0",
                                   "count_1", "count_2", "rate_0", "rate_1", "rate_2"]
    bins = bins_of(binner, x, 0)
    for k in range(binner.n_bins_[0]):
        assert table["weight"][k] == pytest.approx(w[bins == k].sum(), rel=1e-6)
        assert table["count_2"][k] == pytest.approx(w[(bins == k) & (y == 2)].sum(), rel=1e-6)
    binary = TreeBinner().fit(x, y > 0, sample_weight=w).binning_table(0)
    assert "weight" in binary.columns


def test_regression_table_matches_the_data():
    rng = np.random.default_rng(10)
    x = rng.uniform(-2, 2, size=(800, 1))
    x[:40] = np.nan
    y = np.abs(x[:, 0] * 3) + rng.exponential(size=800)
    y[:40] = rng.normal(size=40)
    binner = TreeBinner(max_bins=5).fit(x, y)
    table = binner.binning_table(0)
    assert list(table.columns) == REGRESSION
    bins = bins_of(binner, x, 0)
    for k in range(binner.n_bins_[0] + 1):
        values = y[bins == k]
        row = table.iloc[k]
        median = np.median(values)
        expected = [values.mean(), values.std(), values.min(), median, values.max(),
                    np.abs(values - median).mean()]
        np.testing.assert_allclose(row[["mean", "std", "min", "median", "max", "mad"]]
                                   .to_numpy(dtype=float), expected, rtol=1e-9)
    assert table.iloc[-1]["median"] == pytest.approx(np.median(y))


def test_summary_iv_accuracy_ratio_and_variance_explained(credit):
    X, y = credit
    binner = TreeBinner().fit(X, y)
    summary = binner.summary()
    assert summary.index.name == "column" and list(summary.index) == list(X.columns)
    assert list(summary.columns) == ["n_bins", "missing_share", "iv", "accuracy_ratio", "trend"]
    assert summary["missing_share"].tolist() == [0.02, 0.0, 0.0]
    rates = binner.set_params(output="rate").transform(X)
    for j, name in enumerate(X.columns):
        assert summary.loc[name, "accuracy_ratio"] == pytest.approx(
            2 * roc_auc_score(y, rates[:, j]) - 1)
        assert summary.loc[name, "iv"] == pytest.approx(binner.binning_table(name)["iv"].iloc[-1])
    assert summary.loc["region", "iv"] > summary.loc["noise", "iv"]

    value = X["noise"].to_numpy() + y
    regression = TreeBinner(output="rate").fit(X, value)
    explained = regression.summary()["variance_explained"]
    means = regression.transform(X)
    for j, name in enumerate(X.columns):
        assert explained[name] == pytest.approx(r2_score(value, means[:, j]))


def test_plot_hands_the_table_to_the_plot_helper(credit, monkeypatch):
    X, y = credit
    binner = TreeBinner().fit(X, y)
    calls = []
    fake = types.ModuleType("binora._plot")
    fake.plot_binning = lambda table, target_type, column, ax=None, line="rate": calls.append(
        (table, target_type, column, ax, line)) or "axes"
    monkeypatch.setitem(sys.modules, "binora._plot", fake)
    assert binner.plot(1, ax="given") == "axes"
    assert binner.plot("region", line="woe") == "axes"
    table, target_type, column, ax, line = calls[0]
    pd.testing.assert_frame_equal(table, binner.binning_table("region"))
    assert (target_type, column, ax, line) == ("binary", "region", "given", "rate")
    assert calls[1][2:] == ("region", None, "woe")
    with pytest.raises(KeyError, match="'salary'"):
        binner.binning_table("salary")


def test_weighted_regression_statistics_equal_those_of_repeated_rows():
    rng = np.random.default_rng(11)
    x = rng.uniform(size=(300, 1))
    y = np.round(x[:, 0] * 10 + rng.normal(size=300), 1)
    w = rng.integers(1, 4, size=300)
    binner = TreeBinner(max_bins=3, min_bin_size=1).fit(x, y, sample_weight=w)
    table = binner.binning_table(0)
    bins = bins_of(binner, x, 0)
    for k in range(binner.n_bins_[0]):
        repeated = np.repeat(y[bins == k], w[bins == k])
        median = np.median(repeated)
        expected = [len(repeated), repeated.mean(), repeated.std(), repeated.min(), median,
                    repeated.max(), np.abs(repeated - median).mean()]
        np.testing.assert_allclose(
            table.iloc[k][["weight", "mean", "std", "min", "median", "max", "mad"]]
            .to_numpy(dtype=float), expected, rtol=1e-9)
