"""The quality report of one fitted column (``TreeBinner.analysis``), from its binning table.

Every figure is computed from the statistics fit stored (the binning table), so a binner rebuilt
from ``to_dict`` reports the same.
"""

from __future__ import annotations

import numpy as np
import pandas as pd
from scipy import stats

# A bin holding fewer rows than this share is flagged; an IV above SUSPECT_IV is suspect.
SMALL_BIN_SHARE = 0.05
SUSPECT_IV = 0.5


def _js_divergence(p: np.ndarray, q: np.ndarray) -> float:
    """Jensen-Shannon divergence in bits (0 .. 1) of two distributions over the same bins."""
    p, q = p / p.sum(), q / q.sum()
    m = (p + q) / 2

    def kl(a):
        here = a > 0
        return float(np.sum(a[here] * np.log2(a[here] / m[here])))

    return 0.5 * kl(p) + 0.5 * kl(q)


def _gini_ks(non_events: np.ndarray, events: np.ndarray, rates: np.ndarray):
    """(2 AUC - 1, KS) of the bins' event rates taken as a score; bins of equal rate are one
    step of the curve."""
    order = np.unique(rates)[::-1]  # riskiest first
    grouped_events = np.array([events[rates == r].sum() for r in order])
    grouped_non = np.array([non_events[rates == r].sum() for r in order])
    if grouped_events.sum() <= 0 or grouped_non.sum() <= 0:
        return 0.0, 0.0
    tpr = np.cumsum(grouped_events) / grouped_events.sum()
    fpr = np.cumsum(grouped_non) / grouped_non.sum()
    auc = float(np.sum(np.diff(np.append(0.0, fpr)) * (tpr + np.append(0.0, tpr[:-1])) / 2))
    return 2 * auc - 1, float(np.max(np.abs(tpr - fpr)))


def _chi_square(table: np.ndarray) -> tuple[float, float]:
    """Pearson's chi-square (no continuity correction) of a 2 x classes table of weights, over
    the classes that either row holds; p = 1 when no class or row separates."""
    table = table[:, table.sum(axis=0) > 0]
    if table.shape[1] < 2 or np.any(table.sum(axis=1) <= 0):
        return 0.0, 1.0
    expected = np.outer(table.sum(axis=1), table.sum(axis=0)) / table.sum()
    statistic = float(np.sum((table - expected) ** 2 / expected))
    return statistic, float(stats.chi2.sf(statistic, table.shape[1] - 1))


def _welch(a: pd.Series, b: pd.Series) -> tuple[float, float]:
    """Welch's t test of two bins' means from their sizes and (population) deviations."""
    n1, n2 = float(a["count"]), float(b["count"])
    if n1 < 2 or n2 < 2:
        return np.nan, np.nan
    s1 = float(a["std"]) * np.sqrt(n1 / (n1 - 1))
    s2 = float(b["std"]) * np.sqrt(n2 / (n2 - 1))
    if s1 == 0 and s2 == 0:
        same = float(a["mean"]) == float(b["mean"])
        return (0.0, 1.0) if same else (np.inf, 0.0)
    result = stats.ttest_ind_from_stats(float(a["mean"]), s1, n1, float(b["mean"]), s2, n2,
                                        equal_var=False)
    return float(result.statistic), float(result.pvalue)


def _direction(values: np.ndarray) -> str:
    steps = np.sign(np.diff(values))
    if len(steps) == 0 or np.all(steps == 0):
        return "constant"
    if np.all(steps >= 0):
        return "ascending"
    if np.all(steps <= 0):
        return "descending"
    return "none"


def column_quality(table: pd.DataFrame, n_bins: int, target_type: str, classes) -> dict:
    """The report of one column from its binning table (bins, then the totals row) and its
    number of regular bins."""
    bins = table.iloc[:-1]
    regular = bins.iloc[:n_bins]
    counts = bins["count"].to_numpy(np.float64)
    shares = counts / counts.sum()
    report: dict = {"n_bins": n_bins}
    flags = [f"bin {b} ({label}) holds {share:.1%} of the rows, under "
             f"{SMALL_BIN_SHARE:.0%}"
             for b, label, share in zip(bins["bin"], bins["label"], shares)
             if 0 < share < SMALL_BIN_SHARE]
    if target_type == "continuous":
        rate = regular["mean"].to_numpy(np.float64)
        tests = [_welch(regular.iloc[k], regular.iloc[k + 1]) for k in range(n_bins - 1)]
        test = "welch_t"
    else:
        if target_type == "binary":
            class_columns = ["non_event", "event"]
            rate = regular["event_rate"].to_numpy(np.float64)
        else:
            class_columns = [f"count_{label}" for label in classes]
            rate = None
        weights = bins[class_columns].to_numpy(np.float64)
        tests = [_chi_square(weights[[k, k + 1]]) for k in range(n_bins - 1)]
        test = "chi_square"
        for b, label, row, count in zip(bins["bin"], bins["label"], weights, counts):
            empty = [name.removeprefix("count_") for name, w in zip(class_columns, row)
                     if w <= 0]
            if count > 0 and empty:
                flags.append(f"bin {b} ({label}) has no {', '.join(map(str, empty))}")
    if target_type == "binary":
        non_events, events = weights[:, 0], weights[:, 1]
        iv = float(bins["iv"].sum())
        gini, ks = _gini_ks(non_events, events, bins["event_rate"].to_numpy(np.float64))
        report |= {"iv": iv, "js_divergence": _js_divergence(non_events, events),
                   "gini": gini, "ks": ks}
        if iv > SUSPECT_IV:
            flags.append(f"IV {iv:.3f} is above {SUSPECT_IV}: suspect, often a leak of the "
                         "target")
    report["hhi"] = float(np.sum(shares ** 2))
    if rate is not None:
        direction = _direction(rate)
        report |= {"monotonic": direction in ("ascending", "descending", "constant"),
                   "direction": direction}
    report["pvalues"] = pd.DataFrame({
        "bins": [f"{k}-{k + 1}" for k in range(n_bins - 1)],
        "test": test,
        "statistic": [t[0] for t in tests],
        "p_value": [t[1] for t in tests]})
    report["flags"] = flags
    return report
