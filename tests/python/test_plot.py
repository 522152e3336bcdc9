import subprocess
import sys

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
mpl = pytest.importorskip("matplotlib")
mpl.use("Agg", force=True)
import matplotlib.pyplot as plt  # noqa: E402

from binora._plot import plot_binning  # noqa: E402

LABELS = ["(-inf, 2.5)", "[2.5, 7.0)", "[7.0, inf)", "Missing"]


def with_totals(rows):
    """A binning table: the given bin rows (regular bins, then the missing bin) and a totals
    row whose numbers are sums; the plot must leave the totals out."""
    table = pd.DataFrame(rows)
    totals = {name: (table[name].sum() if table[name].dtype.kind in "if" else "")
              for name in table.columns}
    totals["bin"] = "Totals"
    return pd.concat([table, pd.DataFrame([totals])], ignore_index=True)


def binary_table():
    non_event = np.array([30.0, 20.0, 5.0, 5.0])
    event = np.array([10.0, 10.0, 15.0, 5.0])
    count = non_event + event
    rate = event / count
    woe = np.log((non_event / non_event.sum()) / (event / event.sum()))
    return with_totals({
        "bin": [0, 1, 2, 3], "label": LABELS, "count": count, "count_share": count / count.sum(),
        "non_event": non_event, "event": event, "event_rate": rate, "woe": woe,
        "iv": np.zeros(4)})


def multiclass_table():
    counts = {"a": np.array([20.0, 5.0, 5.0, 2.0]), "b": np.array([5.0, 20.0, 5.0, 0.0]),
              "c": np.array([5.0, 5.0, 20.0, 8.0])}
    count = sum(counts.values())
    table = {"bin": [0, 1, 2, 3], "label": LABELS, "count": count,
             "count_share": count / count.sum()}
    table.update({f"count_{c}": v for c, v in counts.items()})
    table.update({f"rate_{c}": v / count for c, v in counts.items()})
    return with_totals(table)


def regression_table():
    count = np.array([40.0, 30.0, 20.0, 0.0])
    mean = np.array([1.0, 2.5, 4.0, 2.1])
    return with_totals({
        "bin": [0, 1, 2, 3], "label": LABELS, "count": count, "count_share": count / count.sum(),
        "weight": count, "mean": mean, "std": np.ones(4), "min": mean - 1, "median": mean,
        "max": mean + 1, "mad": np.ones(4)})


# target type, table maker, bar layers bottom up, line columns
CASES = [
    ("binary", binary_table, ["non_event", "event"], ["event_rate"]),
    ("multiclass", multiclass_table, ["count_a", "count_b", "count_c"],
     ["rate_a", "rate_b", "rate_c"]),
    ("continuous", regression_table, [None], ["mean"]),
]


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def bar_layers(ax):
    """Bar heights per layer, in drawing order (one layer per ax.bar call)."""
    return [np.array([patch.get_height() for patch in container]) for container in ax.containers]


@pytest.mark.parametrize("target_type, make, parts, line_columns", CASES)
def test_bars_split_the_count_share_and_hatch_the_missing_bin(target_type, make, parts,
                                                              line_columns):
    table = make()
    rows = table.iloc[:-1]
    ax = plot_binning(table, target_type, "income")

    layers = bar_layers(ax)
    assert len(layers) == len(parts)
    np.testing.assert_allclose(np.sum(layers, axis=0), rows["count_share"])
    if parts[0] is not None:
        counts = rows[parts].to_numpy(float)
        np.testing.assert_allclose(np.column_stack(layers),
                                   counts / counts.sum(axis=1, keepdims=True)
                                   * rows[["count_share"]].to_numpy())
    for container in ax.containers:
        assert [patch.get_hatch() for patch in container] == [None, None, None, "//"]
    assert [tick.get_text() for tick in ax.get_xticklabels()] == LABELS
    assert "income" in ax.get_title()


@pytest.mark.parametrize("target_type, make, parts, line_columns", CASES)
def test_line_on_a_twin_axis_with_the_missing_bin_apart(target_type, make, parts, line_columns):
    table = make()
    rows = table.iloc[:-1]
    ax = plot_binning(table, target_type, "income")

    twins = [other for other in ax.figure.axes if other is not ax]
    assert len(twins) == 1 and twins[0].get_shared_x_axes().joined(ax, twins[0])
    lines = twins[0].get_lines()
    assert len(lines) == 2 * len(line_columns)
    for k, name in enumerate(line_columns):
        ordered, missing = lines[2 * k], lines[2 * k + 1]
        np.testing.assert_allclose(ordered.get_ydata(), rows[name].to_numpy()[:-1])
        np.testing.assert_allclose(missing.get_ydata(), rows[name].to_numpy()[-1:])
        assert list(missing.get_xdata()) == [3] and missing.get_linestyle() == "None"
        assert missing.get_color() == ordered.get_color()
        hollow = missing.get_markerfacecolor() == "none"
        assert hollow == (rows["count"].iloc[-1] == 0)


def test_binary_line_shows_woe_on_request():
    table = binary_table()
    ax = plot_binning(table, "binary", "income", line="woe")
    twin = [other for other in ax.figure.axes if other is not ax][0]
    np.testing.assert_allclose(twin.get_lines()[0].get_ydata(), table["woe"].iloc[:3])
    assert twin.get_ylabel() == "WoE"


def test_draws_into_the_given_axes_and_never_shows(monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("plot_binning called show()")

    monkeypatch.setattr(plt, "show", refuse)
    figure, given = plt.subplots()
    before = plt.get_fignums()
    assert plot_binning(binary_table(), "binary", "income", ax=given) is given
    assert plt.get_fignums() == before
    assert len(figure.axes) == 2
    plot_binning(regression_table(), "continuous", "income")
    assert len(plt.get_fignums()) == len(before) + 1


@pytest.mark.parametrize("target_type, table, kwargs, message", [
    ("ordinal", binary_table, {}, "target_type must be one of"),
    ("continuous", regression_table, {"line": "woe"}, "needs a binary target"),
    ("binary", binary_table, {"line": "iv"}, "line must be"),
    ("binary", regression_table, {}, "no column 'non_event'"),
    ("multiclass", regression_table, {}, "count_<class> columns"),
])
def test_bad_arguments(target_type, table, kwargs, message):
    with pytest.raises(ValueError, match=message):
        plot_binning(table(), target_type, "income", **kwargs)


def test_missing_matplotlib_names_the_package(monkeypatch):
    # A None entry in sys.modules makes the import statement raise ImportError.
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError, match="pip install matplotlib"):
        plot_binning(binary_table(), "binary", "income")


def test_importing_the_package_leaves_matplotlib_unloaded():
    code = "import sys, binora, binora._plot; assert 'matplotlib' not in sys.modules"
    subprocess.run([sys.executable, "-c", code], check=True)


def test_special_bins_stand_apart_from_the_line_of_the_regular_bins():
    from binora import TreeBinner

    rng = np.random.default_rng(3)
    x = rng.random(2000)
    x[:100] = -999
    y = (rng.random(2000) < 0.2 + 0.5 * (x > 0.5)).astype(int)
    binner = TreeBinner(special_values=[-999]).fit(x[:, None], y)
    n = binner.n_bins_[0]
    ax = binner.plot(0)
    hatches = [patch.get_hatch() for patch in ax.containers[0]]
    assert hatches[n:] == ["xx", "//"] and set(hatches[:n]) == {None}
    ordered, special, missing = [other for other in ax.figure.axes if other is not ax][0] \
        .get_lines()
    assert list(ordered.get_xdata()) == list(range(n))
    assert list(special.get_xdata()) == [n] and special.get_linestyle() == "None"
    plt.close(ax.figure)
