"""The optimal strategy: a column's bins chosen as unions of adjacent leaves of an over-grown
tree, by the engine's exact optimisation under the column's constraints.

The tree grows to ``max_prebins`` leaves of at least ``min_prebin_size`` rows (the candidates).
The engine's dynamic programme then merges runs of adjacent candidates into at most
``max_bins`` bins that maximise the column's separation (information value for a binary target,
impurity decrease for a multiclass one, squared- or absolute-error decrease for a continuous
one) subject to the least bin size, the least events per bin, the trend, the least rate
difference and the significance of every pair of adjacent bins. ``regroup`` then turns the
leaves' fit into the bins' fit, with the statistics of the new bins.
"""

from __future__ import annotations

import functools
import math
from typing import NamedTuple

import numpy as np
from scipy.stats import chi2

from binora._statistics import value_statistics

TRENDS = ("ascending", "descending", "peak", "valley")
# "auto" takes the monotone trend (ascending or descending) whose bins separate best, unless the
# best peak or valley fits the training rows significantly better at this level: a turn in the
# rates must earn its place, since a monotone trend is what a reviewer expects and what
# generalises when the turn is noise. The level is strict because the turning bins are the best
# of many (every turning point of two shapes), which a single test at 5 % would overrate.
TURN_PVALUE = 0.01


class Choice(NamedTuple):
    ends: np.ndarray       # the last candidate of each bin
    trend: str | None      # the trend the bins were held to
    problem: str | None    # what to warn about; None when every constraint was met


def candidate_statistics(fit, target_type):
    """The optimiser's keyword arguments for the leaves of an engine fit (the missing bin
    excluded)."""
    m = fit["num_leaves"]
    args = dict(counts=fit["counts"][:m], weights=fit["weights"][:m])
    if target_type == "continuous":
        weights, deviation, variance = _centred_leaves(fit)
        args.update(target_kind="continuous", value_sums=np.column_stack(
            [weights * deviation, weights * (variance + deviation ** 2)]))
    else:
        args.update(target_kind=target_type,
                    class_weights=np.ascontiguousarray(fit["class_weights"][:m]))
    return args


def _centred_leaves(fit):
    """(weights, mean less the leaves' weighted mean, variance) of a continuous target's leaves.
    Sums of w*y and w*y^2 about that mean keep the squared errors' digits whatever the target's
    offset: about 0, a mean of 1e7 leaves w*y^2 no digit of a variance of 1, and the
    optimiser's tie tolerance, relative to the largest sum w*y^2, would tie every partition
    with the one bin."""
    m = fit["num_leaves"]
    stats = np.nan_to_num(fit["value_stats"][:m])
    weights = fit["weights"][:m]
    mean, std = stats[:, 0], stats[:, 1]
    total = weights.sum()
    centre = np.sum(weights * mean) / total if total > 0 else 0.0
    return weights, np.where(weights > 0, mean - centre, 0.0), std ** 2


def expected_events_rows(class_weights, k, n_rows) -> int:
    """The least rows of a bin that expects k events and k non-events at the overall rate, or
    n_rows + 1 when that is more than the column's n_rows rows: no bin can meet the bound then,
    and a class that weighs next to nothing would ask for more rows than the engine's
    integers hold."""
    totals = class_weights.sum(axis=0)
    rarer = min(totals) / totals.sum() if totals.sum() > 0 else 0.0
    if k <= 0 or rarer <= 0:
        return 0
    if k > (n_rows + 1) * rarer:  # compared, not divided: k / rarer may overflow
        return n_rows + 1
    return math.ceil(k / rarer - 1e-9)


def choose(fit, target, constraints, interval_scores=None) -> Choice:
    """The bins of the leaves of fit: constraints holds max_bins, min_bin_count,
    min_expected_events, min_bin_events, trend (None, "auto" or one of TRENDS), min_rate_diff
    and max_pvalue."""
    from binora import _engine

    args = candidate_statistics(fit, target.target_type)
    if interval_scores is not None:
        args["interval_scores"] = interval_scores
    if target.target_type == "multiclass":
        args["criterion"] = target.criterion
    fixed = dict(max_bins=constraints["max_bins"], min_bin_count=constraints["min_bin_count"],
                 max_pvalue=constraints["max_pvalue"])
    if target.target_type == "binary":
        fixed["min_bin_events"] = constraints["min_bin_events"]
        fixed["min_bin_count"] = max(fixed["min_bin_count"], expected_events_rows(
            args["class_weights"], constraints["min_expected_events"],
            int(args["counts"].sum())))
    if target.target_type != "multiclass":
        fixed["min_rate_diff"] = constraints["min_rate_diff"]

    def solve(trend):
        return _engine.optimal_bins(**args, **fixed, trend=trend or "none")

    trend = constraints["trend"]
    if target.target_type == "multiclass" or trend is None:
        best, trend = solve(None), None
    elif trend == "auto":
        monotone = max((solve(t) | {"trend": t} for t in ("ascending", "descending")),
                       key=lambda r: r["objective"])
        turning = max((solve(t) | {"trend": t} for t in ("peak", "valley")),
                      key=lambda r: r["objective"])
        best = turning if turns_significantly(fit, target, monotone["ends"],
                                              turning["ends"]) else monotone
        # One bin follows every trend: report none rather than the first tried.
        trend = best["trend"] if len(best["ends"]) > 1 else None
    else:
        best = solve(trend)
    problem = None
    if not best["feasible"]:
        problem = ("cannot meet min_bin_size, min_expected_events or min_bin_events with any "
                   "bin: it gets one bin")
    elif constraints["trend"] in TRENDS and len(best["ends"]) == 1 and \
            len(solve(None)["ends"]) > 1:
        problem = (f"has no bins that follow monotonic_trend={constraints['trend']!r}: it gets "
                   "one bin")
    return Choice(np.asarray(best["ends"], np.int64), trend, problem)


def turns_significantly(fit, target, monotone_ends, turning_ends) -> bool:
    """Whether the turning bins fit the leaves' rows better than the monotone ones beyond
    chance at TURN_PVALUE: the likelihood-ratio (G) statistic of each binning against one bin
    (a class target's multinomial, or a continuous one's normal model), their difference taken
    as chi-square with as many degrees of freedom as the turning bins have extra bins. Weights
    are rescaled to the rows' count, which is what the test's size rests on."""
    extra = len(turning_ends) - len(monotone_ends)
    if extra <= 0:
        return False
    gain = likelihood_ratio(fit, target, turning_ends) - likelihood_ratio(fit, target,
                                                                           monotone_ends)
    return gain > _turn_threshold(extra)


@functools.lru_cache(maxsize=None)
def _turn_threshold(extra: int) -> float:
    """The G statistic's gain that a turn of `extra` bins must pass: scipy's quantile takes a
    tenth of a millisecond, more than the rest of a small column's test."""
    return float(chi2.isf(TURN_PVALUE, extra))


def _starts(ends) -> np.ndarray:
    """The first leaf of each bin, bin k ending at leaf ends[k]."""
    return np.concatenate(([0], np.asarray(ends[:-1], np.int64) + 1))


def likelihood_ratio(fit, target, ends) -> float:
    """The G statistic of the bins made of the leaves of fit (bin k ending at leaf ends[k])
    against a single bin, with the weights rescaled to the leaves' count of rows."""
    m = fit["num_leaves"]
    starts = _starts(ends)
    rows = float(fit["counts"][:m].sum())
    weights = fit["weights"][:m]
    if not (rows > 0 and weights.sum() > 0):
        return 0.0
    scale = rows / weights.sum()
    if target.target_type == "continuous":
        # Squared errors about the bins' and the leaves' means, each a sum of squares.
        _, deviation, variance = _centred_leaves(fit)
        bin_weights = np.add.reduceat(weights, starts)
        bin_means = np.add.reduceat(weights * deviation, starts) / np.maximum(
            bin_weights, np.finfo(float).tiny)
        spread = np.sum(weights * variance)
        total = spread + np.sum(weights * deviation ** 2)
        within = spread + np.sum(weights * (deviation - np.repeat(bin_means, np.diff(
            np.append(starts, m)))) ** 2)
        if not total > 0:
            return 0.0
        return rows * math.log(total / max(within, total * 1e-12))
    cells = np.add.reduceat(fit["class_weights"][:m], starts, axis=0) * scale
    expected = cells.sum(axis=1, keepdims=True) * cells.sum(axis=0, keepdims=True) / cells.sum()
    occupied = cells > 0
    return float(2.0 * np.sum(cells[occupied] * np.log(cells[occupied] / expected[occupied])))


def regroup(fit, ends, target_type, bins_of_rows):
    """The fit of the bins made of the leaves of fit, bin k ending at leaf ends[k]; the missing
    bin and the statistics of all rows stay. bins_of_rows(cuts) -> (bins of the training rows,
    their targets, their weights) is asked only for a continuous target, whose medians need the
    rows."""
    m = fit["num_leaves"]
    if m == 0 or len(ends) == m:
        return fit
    starts = _starts(ends)
    out = dict(fit)
    n_bins = len(ends)
    out["num_leaves"] = n_bins
    leaf_thresholds = fit["thresholds"][:m]
    out["thresholds"] = np.append(leaf_thresholds[ends[:-1]], np.inf)

    def summed(per_leaf):
        return np.concatenate([np.add.reduceat(per_leaf[:m], starts, axis=0), per_leaf[m:]])

    out["counts"] = summed(fit["counts"])
    out["weights"] = summed(fit["weights"])
    if target_type == "continuous":
        bins, y, weights = bins_of_rows(out["thresholds"][:-1])
        stats = value_statistics(bins, n_bins, y, weights)
        out["value_stats"] = np.concatenate([stats[:n_bins], fit["value_stats"][m:]])
    else:
        out["class_weights"] = summed(fit["class_weights"])
    return out
