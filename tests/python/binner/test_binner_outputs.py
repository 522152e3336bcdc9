"""What transform returns for each output, and the weight of evidence's conventions."""
import numpy as np
import pandas as pd
import polars as pl
import pytest

from binora import TreeBinner


def fitted_bins(binner, X):
    return binner.set_params(output="index").transform(X)


def test_woe_sign_smoothing_and_missing_bin(credit):
    X, y = credit
    binner = TreeBinner(output="woe").fit(X, y)
    woe = binner.transform(X)
    table = binner.binning_table("income").iloc[:-1]
    # Higher WoE, lower event rate: the order of the bins' WoE is the reverse of their rates.
    order = np.argsort(table["event_rate"].to_numpy())
    assert np.all(np.diff(table["woe"].to_numpy()[order]) < 0)
    # Fit saw missing incomes: the missing bin has its own WoE, which rows with NaN receive.
    missing = table.iloc[-1]
    assert missing["count"] == 60 and missing["woe"] != 0
    assert np.all(woe[:60, 0] == missing["woe"])
    # No missing region in fit: a missing region gets WoE 0.
    new = X.head(3).assign(region=[None, "unknown", "north"])
    assert binner.transform(new)[:2, 1].tolist() == [0.0, 0.0]


def test_pure_bins_have_finite_woe():
    x = np.repeat([1.0, 2.0, 3.0], 50)[:, None]
    y = np.repeat([0, 1, 0], 50)
    y[100:110] = 1
    binner = TreeBinner(output="woe", min_bin_size=1).fit(x, y)
    table = binner.binning_table(0)
    assert (table["event"].iloc[:-2] == 0).any()  # a bin without events
    assert np.all(np.isfinite(binner.transform(x)))
    assert np.isfinite(table["iv"].iloc[-1])


@pytest.mark.parametrize("kind, label", [("missing", "Missing"), ("special", "Special: -99.0"),
                                         ("categorical", "Missing")])
def test_a_bin_whose_rows_weigh_nothing_is_treated_as_empty(kind, label):
    rng = np.random.default_rng(0)
    x = rng.normal(size=400)
    y = (x + rng.normal(size=400) > 0).astype(int)
    weightless = x > 1
    params = dict(special_values=[-99.0]) if kind == "special" else {}
    column = np.where(weightless, -99.0 if kind == "special" else np.nan, x)
    if kind == "categorical":
        grades = np.array(list("pqrs"))[np.digitize(x, [-1, 0, 0.5])]
        column = pd.Categorical(np.where(weightless, None, grades))
    X = pd.DataFrame({"a": column})
    binner = TreeBinner(output="woe", **params).fit(X, y, sample_weight=np.where(weightless, 0, 1))
    table = binner.binning_table("a").set_index("label")
    row, totals = table.loc[label], table.iloc[-1]
    assert row["count"] == weightless.sum() and row["weight"] == 0
    assert row["woe"] == 0 and row["iv"] == 0
    assert row["event_rate"] == pytest.approx(totals["event_rate"])
    assert np.all(binner.transform(X)[weightless] == 0)


def test_rate_is_event_rate_class_shares_or_bin_mean(credit):
    X, y = credit
    binary = TreeBinner(output="rate").fit(X, y)
    bins = fitted_bins(binary, X)
    rates = binary.set_params(output="rate").transform(X)
    frame = pd.DataFrame({"bin": bins[:, 0], "y": y})
    np.testing.assert_allclose(rates[:, 0], frame.groupby("bin")["y"].transform("mean"))

    three = y + (X["noise"].to_numpy() > 1)
    multiclass = TreeBinner(output="rate").fit(X, three)
    shares = multiclass.transform(X)
    assert shares.shape == (len(y), 9)
    np.testing.assert_allclose(shares[:, :3].sum(axis=1), 1.0)
    assert list(multiclass.get_feature_names_out()[:3]) == ["income_0", "income_1", "income_2"]

    value = X["noise"].to_numpy() * 3 + y
    regression = TreeBinner(output="rate").fit(X, value)
    bins = fitted_bins(regression, X)
    means = regression.set_params(output="rate").transform(X)
    frame = pd.DataFrame({"bin": bins[:, 2], "y": value})
    np.testing.assert_allclose(means[:, 2], frame.groupby("bin")["y"].transform("mean"))
    # No missing region in fit: a missing region gets the overall mean.
    assert regression.transform(X.head(1).assign(region=None))[0, 1] == pytest.approx(
        value.mean())


def test_labels_and_onehot(credit):
    X, y = credit
    binner = TreeBinner(output="label", max_bins=3).fit(X, y)
    labels = binner.transform(X)
    cuts = binner.thresholds_["income"]
    assert len(cuts) == 2
    assert set(labels[:, 0]) == {f"(-inf, {cuts[0]:.6g}]", f"({cuts[0]:.6g}, {cuts[1]:.6g}]",
                                 f"({cuts[1]:.6g}, inf)", "Missing"}
    assert set(labels[:, 1]) == {", ".join(g) for g in binner.category_groups_["region"]}

    onehot = binner.set_params(output="onehot").transform(X)
    names = binner.get_feature_names_out()
    assert onehot.shape == (len(y), len(names))
    assert names[:4].tolist() == ["income_0", "income_1", "income_2", "income_missing"]
    np.testing.assert_array_equal(onehot[:, :4].argmax(axis=1), fitted_bins(binner, X)[:, 0])
    np.testing.assert_array_equal(onehot[:, :4].sum(axis=1), 1.0)


def test_numeric_array_names_and_values_at_the_cut():
    x = np.array([[1.0], [2.0], [3.0], [10.0], [11.0], [12.0]])
    binner = TreeBinner(min_bin_size=1, min_expected_events=0).fit(x, [0, 0, 0, 1, 1, 1])
    cut = binner.thresholds_["x0"][0]
    assert 3.0 <= cut < 10.0
    assert binner.transform([[cut], [np.nextafter(np.float32(cut), np.float32(np.inf))]])[:, 0].tolist() == [0, 1]
    assert binner.get_feature_names_out().tolist() == ["x0"]


@pytest.mark.parametrize("output", ["index", "woe", "label", "onehot"])
@pytest.mark.parametrize("container", ["pandas", "polars"])
def test_set_output_returns_frames_with_the_feature_names(credit, output, container):
    X, y = credit
    binner = TreeBinner(output=output).set_output(transform=container).fit(X, y)
    out = binner.transform(X)
    assert list(out.columns) == binner.get_feature_names_out().tolist()
    plain = TreeBinner(output=output).fit(X, y).transform(X)
    values = out.to_numpy() if container == "pandas" else out.to_numpy()
    assert (values == plain).all()
    assert isinstance(out, pd.DataFrame if container == "pandas" else pl.DataFrame)
