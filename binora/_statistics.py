"""Per-bin statistics of rows whose bins are already known, in NumPy: for bins that are not a
tree's leaves (unions of leaves, fixed splits), the same statistics the engine reports for its
leaves, by the same definitions."""

from __future__ import annotations

import numpy as np

# Entries of a continuous target's statistics, in the engine's order.
N_VALUE_STATS = 6  # mean, std, min, median, max, mad


def value_statistics(bins: np.ndarray, n_bins: int, y: np.ndarray,
                     weights: np.ndarray | None) -> np.ndarray:
    """(n_bins + 1) x 6: per bin 0 .. n_bins-1, then for all rows, the weighted mean,
    population standard deviation, least and greatest value, median and mean absolute
    deviation from the median of the targets y, over the rows of positive weight; NaN for a bin
    without weight. The median is where the cumulative weight in ascending order reaches half
    the bin's weight, or the midpoint to the next value when it reaches exactly half there."""
    w = np.ones(len(y)) if weights is None else np.asarray(weights, np.float64)
    keep = w > 0
    bins, y, w = np.asarray(bins, np.int64)[keep], np.asarray(y, np.float64)[keep], w[keep]
    out = np.full((n_bins + 1, N_VALUE_STATS), np.nan)
    binned = (bins >= 0) & (bins < n_bins)
    out[:n_bins] = _grouped(bins[binned], n_bins, y[binned], w[binned])
    out[n_bins] = _grouped(np.zeros(len(y), np.int64), 1, y, w)[0]
    return out


def _grouped(bins, n_groups, y, w):
    out = np.full((n_groups, N_VALUE_STATS), np.nan)
    total = np.bincount(bins, weights=w, minlength=n_groups)
    present = total > 0
    if not present.any():
        return out
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.bincount(bins, weights=w * y, minlength=n_groups) / total
        squares = np.bincount(bins, weights=w * (y - mean[bins]) ** 2, minlength=n_groups)
        std = np.sqrt(squares / total)
    order = np.lexsort((y, bins))
    sorted_bins, sorted_y, sorted_w = bins[order], y[order], w[order]
    starts = np.searchsorted(sorted_bins, np.arange(n_groups), side="left")
    ends = np.searchsorted(sorted_bins, np.arange(n_groups), side="right")
    cumulative = np.cumsum(sorted_w)
    before = np.where(starts > 0, cumulative[np.maximum(starts - 1, 0)], 0.0)
    median = np.full(n_groups, np.nan)
    for g in np.flatnonzero(present):
        within = cumulative[starts[g]:ends[g]] - before[g]
        half = total[g] / 2.0
        k = int(np.searchsorted(within, half, side="left"))
        k = min(k, len(within) - 1)
        at = starts[g] + k
        exactly_half = within[k] == half and at + 1 < ends[g]
        median[g] = (sorted_y[at] + sorted_y[at + 1]) / 2.0 if exactly_half else sorted_y[at]
    with np.errstate(invalid="ignore", divide="ignore"):
        mad = np.bincount(bins, weights=w * np.abs(y - median[bins]), minlength=n_groups) / total
    lowest = np.where(present, sorted_y[np.minimum(starts, len(y) - 1)], np.nan)
    highest = np.where(present, sorted_y[np.maximum(ends - 1, 0)], np.nan)
    out[present] = np.column_stack([mean, std, lowest, median, highest, mad])[present]
    return out


def bin_fit(bins: np.ndarray, n_bins: int, codes: np.ndarray, weights, counts,
            num_classes: int) -> dict:
    """The per-bin statistics of an engine fit for rows whose bins 0 .. n_bins-1 are given
    (rows of other bins are left out): counts (int64), weights (float64), and class_weights
    (n_bins x num_classes) for a class target or value_stats ((n_bins + 1) x 6, the last row
    over the rows given) for a continuous one (num_classes 0). weights None: 1 per row; counts
    None: each row is one row, else the raw rows a merged row stands for."""
    bins = np.asarray(bins, np.int64)
    kept = (bins >= 0) & (bins < n_bins)
    w = np.ones(len(bins)) if weights is None else np.asarray(weights, np.float64)
    c = np.ones(len(bins)) if counts is None else np.asarray(counts, np.float64)
    out: dict[str, np.ndarray] = {
        "counts": np.bincount(bins[kept], weights=c[kept], minlength=n_bins).astype(np.int64),
        "weights": np.bincount(bins[kept], weights=w[kept], minlength=n_bins)}
    if num_classes > 0:
        keys = bins[kept] * num_classes + np.asarray(codes, np.int64)[kept]
        out["class_weights"] = np.bincount(keys, weights=w[kept], minlength=n_bins * num_classes
                                           ).reshape(n_bins, num_classes)
    else:
        out["value_stats"] = value_statistics(bins, n_bins, codes, weights)
        # value_statistics' last row is over every row given; here only the kept ones count.
        out["value_stats"][-1] = value_statistics(np.zeros(kept.sum(), np.int64), 1,
                                                  np.asarray(codes)[kept],
                                                  None if weights is None else
                                                  np.asarray(weights)[kept])[0]
    return out
