"""Merged rows: the rows of a column that share a feature value or category and a class (or,
for regression, a target value) fold into one row carrying their total weight and their count.
The engine fits merged rows exactly as it fits the raw rows (same thresholds or category bins,
counts of raw rows, weights and statistics to about 1e-14 relative), and a column with few
distinct values then trains on far fewer rows. For a categorical column this also shrinks the
categories x rows indicator matrix that the engine trains on.
"""

import math

import numpy as np
import pandas as pd

from binora._input import to_float32

# Merging pays when a column has fewer distinct values than this share of its rows: the sort and
# scans of the fit then run over the merged rows, and hashing the column is cheap beside them.
MERGE_SHARE = 1 / 8
# Columns shorter than this train fast enough as they are.
MERGE_MIN_ROWS = 50_000
# The rows of the sample that guesses, before any hashing, whether a column is worth merging.
PROBE_ROWS = 4096


def worth_merging(values: np.ndarray) -> bool:
    """Whether values (float32) likely has fewer distinct values than MERGE_SHARE of its rows,
    judged from evenly spaced rows (a guess: either answer gives the same fit)."""
    return len(values) >= MERGE_MIN_ROWS and likely_folds(values)


def likely_folds(values: np.ndarray) -> bool:
    """Whether values (float32, or float64 read as to_float32 rounds them) likely has fewer
    distinct values than MERGE_SHARE of its rows, of any length: judged from at most PROBE_ROWS
    evenly spaced rows (all of a short array), which must show fewer distinct values than as many
    draws from MERGE_SHARE * n equally frequent values would. A column of unequally frequent
    values shows fewer still, and folds; one sorted by value shows more, and is left as it is."""
    n = len(values)
    if n == 0:
        return True
    probe = np.sort(to_float32(values[:: max(1, n // PROBE_ROWS)]))
    distinct = 1 + np.count_nonzero(probe[1:] != probe[:-1])  # each NaN counts apart
    return bool(distinct < expected_distinct(len(probe), MERGE_SHARE * n))


def expected_distinct(draws: int, values: float) -> float:
    """The expected distinct values among draws independent draws from equally frequent values
    (a number of them, not necessarily whole)."""
    return -values * np.expm1(-draws / values)


def worth_merging_categories(codes, n_categories, target, num_classes) -> bool:
    """Whether the rows of a categorical column (int64 codes, -1 for missing) likely share
    their (category, class or target) with many others: always for classes when categories x
    classes is small beside the rows; for regression, judged from evenly spaced rows."""
    n = len(codes)
    if n < MERGE_MIN_ROWS:
        return False
    if num_classes > 0:
        return (n_categories + 1) * num_classes < MERGE_SHARE * n
    step = max(1, n // PROBE_ROWS)
    probe = pd.DataFrame({"code": codes[::step], "target": target[::step]})
    return (~probe.duplicated()).sum() < MERGE_SHARE * len(probe)


def factorize_keys(keys):
    """pandas.factorize of int32 or int64 keys (a column's float bits, a target's bits, packed
    pairs): (codes int64 in order of first appearance, the distinct keys in that order). The
    engine's hash table takes a few nanoseconds a key where pandas' takes tens; a worker without
    the engine uses pandas, with the same result."""
    try:
        from binora import _engine
    except ImportError:
        return pd.factorize(keys)
    return _engine.factorize(keys)


def target_codes(y):
    """pd.factorize(y, use_na_sentinel=False): codes in order of first appearance and the
    distinct targets, NaN among them. Numbers of 4 or 8 bytes are told apart by their bits, as
    values are: -0.0 and 0.0, or NaNs of other payloads, stay apart, which changes no fit."""
    if y.dtype.kind in "iuf" and y.dtype.itemsize in (4, 8):
        bits = np.ascontiguousarray(y).view(np.int32 if y.dtype.itemsize == 4 else np.int64)
        codes, distinct = factorize_keys(bits)
        return codes, distinct.view(y.dtype)
    return pd.factorize(y, use_na_sentinel=False)


def merge_rows(values, target, weights, num_classes):
    """The merged rows of one column: (values float32, target, total weights float64, counts
    int64), or None when the column has too many distinct values for merging to pay.

    values: float32 with NaN or +-inf for missing values; target: uint64 labels when
    num_classes > 0, else float64 values; weights: float32 or None (every row weighs 1).
    Values are told apart by their bits, which hash fastest: values that compare equal with other
    bits (-0.0 and 0.0, NaNs of other payloads) stay apart, which changes no fit.
    """
    y_codes, n_targets, target_of = _coded_target(target, num_classes)
    folded = fold_values(values, y_codes, n_targets, weights, max_groups=MERGE_SHARE * len(values))
    if folded is None:
        return None
    merged_values, target_rows, total, counts = folded
    return merged_values, target_of(target_rows), total, counts


def merge_category_rows(codes, n_categories, target, weights, num_classes):
    """The merged rows of a categorical column given as int64 codes (-1 for missing): (codes
    int64, target, total weights float64, counts int64), or None when merging does not pay. The
    other arguments are those of merge_rows."""
    y_codes, n_targets, target_of = _coded_target(target, num_classes)
    folded = fold_pairs(codes + 1, n_categories + 1, y_codes, n_targets, weights,
                        max_groups=MERGE_SHARE * len(codes))
    if folded is None:
        return None
    rows, target_rows, total, counts = folded
    return rows - 1, target_of(target_rows), total, counts


def _coded_target(target, num_classes):
    """(the target's codes int64, their number, a function from codes to the merged rows'
    target): class labels (uint64, below num_classes) are their own codes; a continuous target
    is coded by target_codes."""
    if num_classes > 0:
        return (np.ascontiguousarray(target).view(np.int64), num_classes,
                lambda codes: codes.astype(np.uint64))
    y_codes, target_values = target_codes(target)
    return y_codes, len(target_values), lambda codes: target_values[codes]


def fold_values(values, y_codes, n_targets, weights, counts=None, max_groups=None):
    """The rows of a numeric column (values float32, or float64 read as to_float32 rounds them)
    grouped by (value, target code): per group (value float32, target code, summed weights
    float64, summed counts int64), or None when max_groups is given and the groups are at least
    that many. Weights and counts are per row, None for ones.

    The groups, and their order, are those of factorize_keys of the values' bits followed by
    fold_pairs. The engine folds in one pass, with no codes of the rows, where a table of every
    (value, target) pair is no larger than the rows; elsewhere, and on a worker without the
    engine, those two do.
    """
    limit = math.inf if max_groups is None else max_groups
    try:
        from binora import _engine
    except ImportError:
        pass
    else:
        # The engine rounds float64 values to float32 as it reads them: no rounded copy.
        folded = _engine.fold_rows(values if values.dtype == np.float64 else to_float32(values),
                                   y_codes, n_targets, weights, counts, limit)
        if folded["outcome"] == "too many groups":
            return None
        if folded["outcome"] == "folded":
            total_counts = folded["counts"]
            total = (total_counts.astype(np.float64) if weights is None else folded["weights"])
            return folded["values"], folded["target_codes"], total, total_counts
    value_codes, distinct = factorize_keys(to_float32(values).view(np.int32))
    if len(distinct) >= limit:
        return None
    folded = fold_pairs(value_codes, len(distinct), y_codes, n_targets, weights, counts,
                        max_groups)
    if folded is None:
        return None
    rows, target_rows, total, total_counts = folded
    return distinct.view(np.float32)[rows], target_rows, total, total_counts


def fold_pairs(value_codes, n_values, y_codes, n_targets, weights, counts=None,
               max_groups=None):
    """The rows grouped by (value code, target code): per group (value code, target code,
    summed weights float64, summed counts int64), or None when max_groups is given and the
    groups are at least that many.

    value_codes (int64, overwritten: the column may have hundreds of millions of rows) and
    y_codes lie in 0 .. n_values - 1 and 0 .. n_targets - 1; weights and counts are per
    row, None for ones.
    """
    n = len(value_codes)
    keys = value_codes.astype(np.int64, copy=False)
    keys *= n_targets
    keys += y_codes
    n_keys = n_values * n_targets
    occupancy = None  # rows per pair, when the table of every pair is counted
    if n_keys <= n:  # a table of every (value, target) pair is small: count into it directly
        occupancy = np.bincount(keys, minlength=n_keys)
        present = np.flatnonzero(occupancy)
        width = n_keys
    else:
        keys, present = factorize_keys(keys)
        width = len(present)
    if max_groups is not None and len(present) >= max_groups:
        return None

    def summed(per_row):
        sums = np.bincount(keys, weights=per_row, minlength=width)
        return sums[present] if n_keys <= n else sums

    # Counts summed as float64 are exact below 2^53 rows. Rows of a count of 1 each have been
    # counted already where the pairs were found.
    total_counts = (occupancy[present] if counts is None and occupancy is not None else
                    summed(None if counts is None else counts.astype(np.float64, copy=False)))
    total = (total_counts.astype(np.float64) if weights is None
             else summed(weights.astype(np.float64, copy=False)))
    return present // n_targets, present % n_targets, total, total_counts.astype(np.int64)
