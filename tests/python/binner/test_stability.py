"""TreeBinner.stability: the PSI per column by its smoothed formula, values unseen in fit on a
line of their own, targets compared per bin, and the same counts from a dask collection."""

import matplotlib
import numpy as np
import pandas as pd
import polars as pl
import pytest

from binora import TreeBinner

matplotlib.use("Agg")


@pytest.fixture
def fixed():
    """A binner with fixed bins: x in (-inf, 1], (1, 2], (2, inf), the special -1 and the
    missing bin; c in the groups {a}, {b, c}, and its missing bin."""
    x = np.array([0.0] * 40 + [1.5] * 30 + [3.0] * 20 + [-1.0] * 10)
    c = np.array((["a"] * 50 + ["b"] * 30 + ["c"] * 20), dtype=object)
    y = np.array([0, 1] * 50)
    X = pd.DataFrame({"x": x, "c": c})
    binner = TreeBinner(user_splits={"x": [1.0, 2.0], "c": [["a"], ["b", "c"]]},
                        special_values=[-1]).fit(X, y)
    return binner, X, y


def expected_psi(fit, new):
    """The PSI of two lists of rows per line, each line with rows on either side smoothed by
    half a row on both sides."""
    fit, new = np.asarray(fit, float), np.asarray(new, float)
    used = (fit > 0) | (new > 0)
    a = (fit[used] + 0.5) / (fit.sum() + 0.5 * used.sum())
    b = (new[used] + 0.5) / (new.sum() + 0.5 * used.sum())
    return float(np.sum((b - a) * np.log(b / a)))


def test_psi_lines_by_the_formula(fixed):
    binner, X, _ = fixed
    # x: no row in (1, 2], two special, two NaN, one beyond float32 (missing);
    # c: an unseen category twice, a missing value once.
    new = pd.DataFrame({"x": [0.0, 0.5, 3.0, 3.0, -1.0, -1.0, np.nan, np.nan, 1e39, 0.0],
                        "c": ["a", "a", "b", "zz", "zz", None, "c", "a", "b", "b"]})
    report = binner.stability(new)
    x = report.loc["x"]
    assert x.index.tolist() == [0, 1, 2, 3, 4, "Unseen", "Totals"]
    np.testing.assert_array_equal(x.count_fit[:-1], [40, 30, 20, 10, 0, 0])
    np.testing.assert_array_equal(x.count_new[:-1], [3, 0, 2, 2, 3, 0])
    assert x.loc["Totals", "psi"] == pytest.approx(expected_psi([40, 30, 20, 10, 0],
                                                                [3, 0, 2, 2, 3]))
    assert x.psi[:-1].sum() == pytest.approx(x.loc["Totals", "psi"])
    assert x.loc["Unseen", "share_new"] == 0 and x.loc["Unseen", "psi"] == 0
    c = report.loc["c"]
    assert c.label.tolist()[:4] == ["a", "b, c", "Missing", "Unseen"]
    # The unseen categories are counted apart, not in the missing bin.
    np.testing.assert_array_equal(c.count_new[:-1], [3, 4, 1, 2])
    np.testing.assert_array_equal(c.count_fit[:-1], [50, 50, 0, 0])
    assert c.loc["Totals", "psi"] == pytest.approx(expected_psi([50, 50, 0, 0], [3, 4, 1, 2]))
    assert np.isfinite(report.psi).all()
    np.testing.assert_allclose(report.xs("Totals", level="bin")[["share_fit", "share_new"]], 1)


@pytest.mark.parametrize("convert", [lambda X: X, pl.from_pandas, lambda X: X.to_numpy()])
def test_the_fit_data_is_stable(credit, convert):
    X, y = credit
    X = X[["income", "noise"]] if convert(X.iloc[:2]).__class__ is np.ndarray else X
    binner = TreeBinner().fit(convert(X), y)
    report = binner.stability(convert(X), y)
    np.testing.assert_array_equal(report.count_fit, report.count_new)
    np.testing.assert_allclose(report.psi, 0, atol=1e-15)
    # The IV per bin of the fit rows, recomputed, is the binner's.
    lines = report.drop(index="Unseen", level="bin")
    np.testing.assert_allclose(lines.iv_new, lines.iv_fit, rtol=1e-12, atol=1e-15)
    # An empty bin has no new rate; fit gives it the overall rate.
    occupied = lines[lines.count_new > 0]
    np.testing.assert_allclose(occupied.event_rate_new, occupied.event_rate_fit)
    assert report.xs("Totals", level="bin").event_rate_new.tolist() == [y.mean()] * X.shape[1]


def test_new_targets_per_line(fixed):
    binner, X, y = fixed
    new = pd.DataFrame({"x": [0.0, 0.0, 0.0, 3.0], "c": ["a", "zz", "zz", "b"]})
    report = binner.stability(new, [1, 0, 1, 1])
    np.testing.assert_allclose(report.loc["x"].event_rate_new[:3], [2 / 3, np.nan, 1])
    np.testing.assert_allclose(report.loc["c"].event_rate_new[:4], [1, 1, np.nan, 0.5])
    assert np.isnan(report.loc[("c", "Unseen"), "event_rate_fit"])


def test_continuous_targets_compare_means(fixed):
    binner, X, y = fixed
    binner = TreeBinner(user_splits={"x": [1.0]}).fit(X, y * 10.0 + X.x)
    report = binner.stability(X.iloc[:50], y[:50] * 10.0 + X.x[:50])
    assert report.loc[("x", 0), "mean_new"] == pytest.approx(5.0)
    # Bin 0 held the rows of x = 0 and x = -1 in fit.
    assert report.loc[("x", 0), "mean_fit"] == pytest.approx((40 * 5 + 10 * 4) / 50)


@pytest.mark.parametrize("new, y_new, message", [
    (lambda X: X.assign(extra=1), None, r"other columns \['extra'\], lacks \[\]"),
    (lambda X: X[["x"]], None, r"lacks \['c'\]"),
    (lambda X: X[["c", "x"]], None, r"in the order \['c', 'x'\], fit's is \['x', 'c'\]"),
    (lambda X: X.to_numpy()[:, :1], None, "the 2 columns seen in fit"),
    (lambda X: X, [0, 1], "one-dimensional with 100 rows"),
    (lambda X: X, ["no"] * 100, "not classes of fit"),
])
def test_bad_input_is_refused(fixed, new, y_new, message):
    binner, X, _ = fixed
    with pytest.raises(ValueError, match=message):
        binner.stability(new(X), y_new)


def test_multiclass_targets_are_not_compared(fixed):
    binner, X, y = fixed
    binner = TreeBinner().fit(X, np.arange(100) % 3)
    binner.stability(X)  # the shares alone are fine
    with pytest.raises(ValueError, match="multiclass"):
        binner.stability(X, np.arange(100) % 3)


def test_dask_collections_give_the_same_counts(credit):
    dd = pytest.importorskip("dask.dataframe")
    import dask

    X, y = credit
    binner = TreeBinner().fit(X, y)
    shifted = X.assign(income=X.income * 2, region=X.region.replace("west", "far west"))
    expected = binner.stability(shifted)
    with dask.config.set(scheduler="synchronous"):
        frame = binner.stability(dd.from_pandas(shifted, npartitions=4))
        numeric = X[["income", "noise"]].to_numpy()
        array_binner = TreeBinner().fit(numeric, y)
        array = array_binner.stability(dask.array.from_array(numeric, chunks=(700, 1)))
    pd.testing.assert_frame_equal(frame, expected)
    pd.testing.assert_frame_equal(array, array_binner.stability(numeric))
    assert expected.loc[("region", "Unseen"), "count_new"] == (X.region == "west").sum()


def test_plot_stability_draws_both_sides(fixed):
    binner, X, _ = fixed
    ax = binner.plot_stability(X.iloc[:30], "c")
    assert len(ax.containers) == 2
    assert "PSI" in ax.get_title()
    with pytest.raises(KeyError):
        binner.plot_stability(X, "nope")


def test_dask_partitions_are_counted_on_the_workers(credit, client):
    dd = pytest.importorskip("dask.dataframe")
    from binora import Scorecard

    X, y = credit
    shifted = X.assign(income=X.income - 1, region=X.region.replace("east", "far east"))
    lazy = dd.from_pandas(shifted, npartitions=3)
    binner = TreeBinner().fit(X, y)
    pd.testing.assert_frame_equal(binner.stability(lazy), binner.stability(shifted))
    card = Scorecard().fit(X, y)
    pd.testing.assert_frame_equal(card.stability(lazy), card.stability(shifted))
    lazy_y = dd.from_pandas(pd.Series(y[::-1]), npartitions=3)
    pd.testing.assert_frame_equal(card.stability(lazy, lazy_y),
                                  card.stability(shifted, y[::-1]))


@pytest.fixture
def ranged():
    """A binner fitted on x in [0, 10], with the special value -999 below that range: bins
    (-inf, 5], (5, inf), the special bin and the missing bin."""
    x = np.array([0.0, 2.5, 5.0, 7.5, 10.0] * 8 + [-999.0] * 4 + [np.nan] * 2)
    y = np.array([0, 1] * 23)
    binner = TreeBinner(user_splits={"x": [5.0]}, special_values=[-999]).fit(
        pd.DataFrame({"x": x}), y)
    return binner


# New rows: two below the range (in bin 0), one above it (in bin 1), the range's own ends and
# a value within, a special value, a missing value and one beyond float32 (missing too).
RANGED_NEW = pd.DataFrame({"x": [-1.0, -1e30, 10.5, 0.0, 10.0, 5.0, -999.0, np.nan, 1e39]})


def test_numbers_beyond_the_fitted_range_are_unseen(ranged):
    report = ranged.stability(RANGED_NEW).loc["x"]
    assert report.index.tolist() == [0, 1, 2, 3, "Unseen", "Totals"]
    np.testing.assert_array_equal(report.count_new[:-1], [2, 1, 1, 2, 3])
    # Transform still puts them in their bins.
    np.testing.assert_array_equal(ranged.set_params(output="index").transform(RANGED_NEW)[:, 0],
                                  [0, 0, 1, 0, 1, 0, 2, 3, 3])
    assert ranged.columns_[0].value_range == (0.0, 10.0)


def test_a_range_travels_in_the_dict_and_an_older_dict_loads_without_it(ranged):
    import copy
    import json

    description = json.loads(json.dumps(ranged.to_dict()))
    assert description["columns"][0]["range"] == [0.0, 10.0]
    pd.testing.assert_frame_equal(TreeBinner.from_dict(description).stability(RANGED_NEW),
                                  ranged.stability(RANGED_NEW))
    older = copy.deepcopy(description)
    older["version"] = 2
    del older["columns"][0]["range"]
    rebuilt = TreeBinner.from_dict(older)
    assert rebuilt.columns_[0].value_range is None
    report = rebuilt.stability(RANGED_NEW).loc["x"]
    np.testing.assert_array_equal(report.count_new[:-1], [4, 2, 1, 2, 0])
    # Written again, the unknown range stays unknown.
    assert rebuilt.to_dict()["columns"][0]["range"] is None


@pytest.mark.parametrize("values", [
    [np.nan] * 5,  # no value at all
    [-999.0] * 5,  # only special values
])
@pytest.mark.filterwarnings("ignore::binora.DegenerateColumnWarning")
def test_a_column_without_regular_values_has_no_range(values):
    binner = TreeBinner(special_values=[-999], user_splits={"z": [2.0]}).fit(
        pd.DataFrame({"x": values, "z": np.arange(5.0)}), [0, 1, 0, 1, 1])
    assert binner.columns_[0].value_range is None
    assert binner.columns_[1].value_range == (0.0, 4.0)


@pytest.mark.parametrize("target_type", ["binary", "continuous"])
@pytest.mark.parametrize("collection", ["frame", "array"])
def test_dask_targets_give_the_in_memory_table(credit, target_type, collection):
    dd = pytest.importorskip("dask.dataframe")
    import dask
    import dask.array as da

    X, y = credit
    if collection == "array":
        X = X[["income", "noise"]]
    target = y if target_type == "binary" else X["noise"].to_numpy() * 3 + y
    binner = TreeBinner(max_bins=5).fit(X, target)
    # New rows that drift, beyond the fitted range too, with unseen categories; the target
    # drifts with them.
    shifted = X.assign(income=X.income * 1.5)
    if collection == "frame":
        shifted = shifted.assign(region=X.region.replace("west", "far west"))
    y_new = target[::-1].copy()
    expected = binner.stability(shifted, y_new)
    if collection == "frame":
        lazy_X = dd.from_pandas(shifted, npartitions=4)
        lazy_y = dd.from_pandas(pd.Series(y_new), npartitions=4)
    else:
        lazy_X = da.from_array(shifted.to_numpy(), chunks=(700, 1))
        lazy_y = da.from_array(y_new, chunks=700)
    with dask.config.set(scheduler="synchronous"):
        got = binner.stability(lazy_X, lazy_y)
    assert expected.xs("Unseen", level="bin").count_new.sum() > 0
    # Counts and events are exact; a continuous target's sums only differ in their order.
    pd.testing.assert_frame_equal(got, expected, rtol=1e-12)


def test_dask_targets_are_checked_as_in_memory(credit):
    dd = pytest.importorskip("dask.dataframe")
    import dask

    X, y = credit
    binner = TreeBinner(max_bins=4).fit(X, y)
    lazy_X = dd.from_pandas(X, npartitions=3)
    labels = pd.Series(y).replace(1, 7)
    with dask.config.set(scheduler="synchronous"):
        with pytest.raises(ValueError, match=r"labels \['7'\] that are not classes of fit"):
            binner.stability(lazy_X, dd.from_pandas(labels, npartitions=3))
        with pytest.raises(ValueError, match="y_new's partitions do not align with X's"):
            binner.stability(lazy_X, dd.from_pandas(pd.Series(y), npartitions=2))
        with pytest.raises(TypeError, match="y_new must be a dask collection too"):
            binner.stability(lazy_X, y)
        multiclass = TreeBinner(max_bins=4).fit(X, np.arange(len(y)) % 3)
        with pytest.raises(ValueError, match="multiclass"):
            multiclass.stability(lazy_X, dd.from_pandas(pd.Series(y), npartitions=3))
