"""TreeBinner.analysis: each figure of the quality report against its textbook definition on
bins fixed by hand, and the flags a reviewer needs."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from scipy.spatial.distance import jensenshannon

from binora import TreeBinner

# Bins of x: (-inf, 0.5] 100 rows, 10 events; (0.5, 1.5] 100 rows, 30 events; (1.5, inf) 3
# rows, no event (a small bin without events).
EVENTS = np.array([10, 30, 0])
ROWS = np.array([100, 100, 3])


@pytest.fixture
def binary():
    x = np.repeat([0.0, 1.0, 2.0], ROWS)
    y = np.concatenate([np.repeat([1, 0], [e, n - e]) for e, n in zip(EVENTS, ROWS)])
    return TreeBinner(user_splits={"x": [0.5, 1.5]}).fit(pd.DataFrame({"x": x}), y)


def test_binary_report_by_definition(binary):
    report = binary.analysis("x")
    non_events = ROWS - EVENTS
    assert report["iv"] == pytest.approx(binary.summary().loc["x", "iv"])
    assert report["gini"] == pytest.approx(binary.summary().loc["x", "accuracy_ratio"])
    # Bins by falling risk: (0.5, 1.5], (-inf, 0.5], (1.5, inf).
    tpr = np.cumsum(EVENTS[[1, 0, 2]]) / EVENTS.sum()
    fpr = np.cumsum(non_events[[1, 0, 2]]) / non_events.sum()
    assert report["ks"] == pytest.approx(np.max(tpr - fpr))
    assert report["js_divergence"] == pytest.approx(
        jensenshannon(EVENTS, non_events, base=2) ** 2)
    assert report["hhi"] == pytest.approx(np.sum((ROWS / ROWS.sum()) ** 2))
    assert (report["monotonic"], report["direction"]) == (False, "none")
    for k, p_value in enumerate(report["pvalues"].p_value):
        table = np.column_stack([non_events, EVENTS])[[k, k + 1]]
        assert p_value == pytest.approx(stats.chi2_contingency(table, correction=False).pvalue)
    assert report["pvalues"].bins.tolist() == ["0-1", "1-2"]
    assert report["flags"] == ["bin 2 ((1.5, inf)) holds 1.5% of the rows, under 5%",
                               "bin 2 ((1.5, inf)) has no event"]


def test_a_suspect_iv_is_flagged(credit):
    X, y = credit
    binner = TreeBinner().fit(X.assign(leak=y + 0.01 * X.noise), y)
    assert any("suspect" in flag for flag in binner.analysis("leak")["flags"])
    assert binner.analysis("income")["direction"] == "ascending"
    assert not any("suspect" in flag for flag in binner.analysis("region")["flags"])


def test_continuous_targets_use_welch(binary):
    rng = np.random.default_rng(0)
    x = np.repeat([0.0, 1.0, 2.0], [50, 60, 70])
    y = rng.normal(size=len(x)) * np.repeat([1.0, 2.0, 0.5], [50, 60, 70]) + x * 0.3
    binner = TreeBinner(user_splits={"x": [0.5, 1.5]}).fit(pd.DataFrame({"x": x}), y)
    report = binner.analysis(0)
    for k, row in report["pvalues"].iterrows():
        expected = stats.ttest_ind(y[x == k], y[x == k + 1], equal_var=False)
        assert row.test == "welch_t"
        assert row.p_value == pytest.approx(expected.pvalue)
        assert row.statistic == pytest.approx(expected.statistic)
    assert "iv" not in report and report["direction"] == "ascending"


def test_multiclass_targets_use_chi_square_over_the_classes():
    x = np.repeat([0.0, 1.0], [90, 90])
    y = np.concatenate([np.repeat([0, 1, 2], [30, 30, 30]), np.repeat([0, 1, 2], [50, 40, 0])])
    binner = TreeBinner(user_splits={"x": [0.5]}).fit(pd.DataFrame({"x": x}), y)
    report = binner.analysis("x")
    table = np.array([[30, 30, 30], [50, 40, 0]])
    assert report["pvalues"].p_value[0] == pytest.approx(
        stats.chi2_contingency(table, correction=False).pvalue)
    assert report["flags"] == ["bin 1 ((0.5, inf)) has no 2"]
    assert "monotonic" not in report


def test_unknown_column_is_refused(binary):
    with pytest.raises(KeyError, match="not a fitted column"):
        binary.analysis("y")
