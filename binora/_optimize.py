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

import math
from typing import NamedTuple

import numpy as np

from binora._statistics import value_statistics

TRENDS = ("ascending", "descending", "peak", "valley")
# "auto" takes the monotone trend (ascending or descending) whose bins separate best, unless a
# peak or a valley separates better by at least this share: a turn in the rates must earn its
# place, since a monotone trend is what a reviewer expects and what generalises when the turn is
# noise.
TURN_GAIN = 0.10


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
        stats = np.nan_to_num(fit["value_stats"][:m])
        weights = fit["weights"][:m]
        mean, std = stats[:, 0], stats[:, 1]
        args.update(target_kind="continuous",
                    value_sums=np.column_stack([weights * mean, weights * (std ** 2 + mean ** 2)]))
    else:
        args.update(target_kind=target_type,
                    class_weights=np.ascontiguousarray(fit["class_weights"][:m]))
    return args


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

    def separation(result):
        # Above one bin: for a continuous target the objective is minus an error, whose size
        # says nothing of how well bins separate.
        return result["objective"] - one_bin["objective"]

    trend = constraints["trend"]
    if target.target_type == "multiclass" or trend is None:
        best, trend = solve(None), None
    elif trend == "auto":
        one_bin = _engine.optimal_bins(**args, max_bins=1)
        monotone = max((solve(t) | {"trend": t} for t in ("ascending", "descending")),
                       key=lambda r: r["objective"])
        turning = max((solve(t) | {"trend": t} for t in ("peak", "valley")),
                      key=lambda r: r["objective"])
        best = monotone
        if separation(turning) > (1 + TURN_GAIN) * separation(monotone) and \
                len(turning["ends"]) > len(monotone["ends"]):
            best = turning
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


def regroup(fit, ends, target_type, bins_of_rows):
    """The fit of the bins made of the leaves of fit, bin k ending at leaf ends[k]; the missing
    bin and the statistics of all rows stay. bins_of_rows(cuts) -> (bins of the training rows,
    their targets, their weights) is asked only for a continuous target, whose medians need the
    rows."""
    m = fit["num_leaves"]
    if m == 0 or len(ends) == m:
        return fit
    starts = np.r_[0, ends[:-1] + 1]
    out = dict(fit)
    n_bins = len(ends)
    out["num_leaves"] = n_bins
    leaf_thresholds = fit["thresholds"][:m]
    out["thresholds"] = np.r_[leaf_thresholds[ends[:-1]], np.inf]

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
