"""Merged rows gathered over blocks of rows: the protocol every distributed backend runs.

A backend (see _dask) runs the data side and this module supplies every step of the algorithm:

1. ``fold_block``, on each block of rows (a partition): every column's rows that share the
   column's value or category and the target fold into one merged row, carrying their summed
   weight and their count (see _merge); a numeric column whose rows would barely fold (as many
   distinct values as a share of them, judged from a sample) keeps them as merged rows of one
   row each, the rows the in-memory fit trains on, and skips hashing them;
2. ``combine``, any number of times, in any grouping: the column-wise union of several blocks'
   merged rows, folded again;
3. ``gather``, on the driver: runs the two steps above through the backend's ``run_pass`` and
   finishes them. A numeric column with more than max_distinct distinct values stops being
   carried as merged rows (they could be as many as the rows): an ``Overflow`` carries a
   quantile sketch of its regular values (finite, not special) instead, from which its pre-bin
   edges are read, and their exact range, which the rounded rows no longer show; the column's
   regular values are then rounded up to those edges (its special values kept as they are) and
   it is merged again in a second pass.

The driver then fits the merged rows (``_fit.fit_merged_tables``), which gives exactly the
in-memory fit. Merged rows are pandas frames with columns value (float32 for a numeric column,
the categories as read for a categorical one), y (as given), weight (float64) and count
(int64); rows passed on unfolded travel narrower (see ``_single_rows``: y as a categorical of
its codes, weights and counts of one as bytes), and every reader widens them. Nothing here
depends on where the blocks live.
"""

from __future__ import annotations

import functools
from typing import Callable, NamedTuple

import numpy as np
import pandas as pd

from binora._column import regular_range, regular_values
from binora._input import CATEGORICAL, Table, checked_weights, exact_float32, to_float32
from binora._merge import fold_values, likely_folds, target_codes


class DistributedRows(NamedTuple):
    """What a backend hands the estimator to fit: its data, still where it lives."""

    sample: object        # a row of the columns to bin (a frame or an array), names and dtypes
    weighted: bool        # whether the rows carry sample weights
    # (kinds, max_distinct, prebins, specials) -> Gathered: the backend's gather; specials maps
    # a numeric column to its special values (float32)
    merged_rows: Callable


class Gathered(NamedTuple):
    """What gather gives the driver."""

    merged: list          # per column, its merged rows (value, y, weight, count)
    edges: dict           # per column that overflowed, the pre-bin edges its values were
    #                       rounded up to
    ranges: dict          # per column that overflowed, the range of its raw regular values
    #                       (None when it had none)


# Points of the quantile sketch that stands for a column with too many distinct values.
SKETCH_POINTS = 16384


class Overflow:
    """Stands for the merged rows of a numeric column found to hold more distinct values than
    max_distinct: the reduction stops carrying them (they could be as many as the rows) and
    carries a quantile sketch of the column's finite values instead, from which the column's
    pre-bin edges are read. The column is then merged again on those edges.

    The sketch: ascending points, each standing for `step` rows (the rows divided evenly);
    `range`: the least and greatest value that is finite and not special (None: none is).
    """

    def __init__(self, values, counts=None, specials=None):
        """The sketch of the regular values among values (float32), each standing for counts
        rows (1 each when None); specials the column's special values."""
        self.range = regular_range(values, specials)
        regular = regular_values(values, specials)
        values = values[regular].astype(np.float64)
        counts = np.ones(len(values)) if counts is None else counts[regular].astype(np.float64)
        self.points, self.step = _weighted_points(values, counts)

    @classmethod
    def merged(cls, sketches):
        merged = cls.__new__(cls)
        ranges = [s.range for s in sketches if s.range is not None]
        merged.range = (min(r[0] for r in ranges), max(r[1] for r in ranges)) if ranges \
            else None
        merged.points, merged.step = _weighted_points(
            np.concatenate([s.points for s in sketches]),
            np.concatenate([np.full(len(s.points), s.step) for s in sketches]))
        return merged

    def edges(self, prebins):
        """Quantile edges (float32, ascending, the last the largest float32) of prebins
        pre-bins of about equal rows."""
        rows = self.step * len(self.points)
        levels = np.linspace(0.0, rows, prebins + 1)[1:-1]
        positions = np.minimum((levels / max(self.step, 1e-300)).astype(np.int64),
                               len(self.points) - 1)
        e = np.unique(self.points[positions].astype(np.float32)) if len(self.points) else \
            np.empty(0, np.float32)
        # Values above the last quantile fall into a last edge that holds every finite value.
        return np.append(e[np.isfinite(e)], np.finfo(np.float32).max).astype(np.float32)


def _weighted_points(values, weights):
    """(points, step): up to SKETCH_POINTS of values at evenly spaced weighted ranks, each
    standing for step = total weight / points."""
    if len(weights) and np.all(weights == weights[0]):
        # Rows of equal weight (raw rows, mostly): a sort of the values places them, many times
        # faster than the argsort that weights of their own need.
        ordered = np.sort(values)
    else:
        # The points are values, the same in whichever order equal values come: no stable sort.
        order = np.argsort(values)
        ordered, weights = values[order], weights[order]
    return _resample(ordered, weights, float(weights.sum()),
                     min(SKETCH_POINTS, max(1, len(values))))


def _resample(values, weights, total, points):
    """points values of ascending values at the middles of equal shares of the total weight."""
    if total <= 0 or len(values) == 0:
        return np.empty(0), 0.0
    cumulative = np.cumsum(weights)
    ranks = (np.arange(points) + 0.5) * (total / points)
    at = np.minimum(np.searchsorted(cumulative, ranks, side="right"), len(values) - 1)
    return values[at], total / points


def _to_edges(values, edges, specials=None):
    """Regular values replaced by the least edge >= them (the upper edge of their pre-bin);
    special values stay, to reach their bins."""
    regular = regular_values(values, specials)
    out = values.copy()
    out[regular] = edges[np.searchsorted(edges, values[regular], side="left")]
    return out


def fold_block(X, y, w, kinds, columns, edges, max_distinct, specials=None):
    """The merged rows of the columns `columns` of one partition: per column a DataFrame with
    columns value (float32 for a numeric column, the categories as read for a categorical one),
    y (as given), weight (float64) and count (int64), or an Overflow for a numeric column without
    edges that holds more than max_distinct distinct values in this partition alone. specials:
    per numeric column, its special values (none when absent)."""
    table = Table(X) if len(X) else None
    y = np.asarray(y).ravel()
    n = len(y)
    if len(X) != n:
        raise ValueError(f"a partition of y has {n} rows but X's has {len(X)}")
    if w is not None:
        # The checks of read_sample_weight but the total, which only the whole data may fail;
        # weights are rounded to float32 as the in-memory fit does.
        weights = checked_weights(np.asarray(w).ravel())
        weights = weights.astype(np.float32).astype(np.float64)
    else:
        weights = None  # every row weighs 1, and counts 1: sums over rows are plain counts
    coded_y = functools.cache(lambda: target_codes(y))
    out = []
    for j in columns:
        if kinds[j] == CATEGORICAL:
            frame = pd.DataFrame({"value": _categories_of_part(X, table, j), "y": y,
                                  "weight": np.ones(n) if weights is None else weights,
                                  "count": np.ones(n, np.int64)})
            out.append(_fold_frame(frame))
            continue
        if table is None:
            values = np.empty(0, np.float32)
        elif j in edges:
            values = _to_edges(table.numeric(j), edges[j], (specials or {}).get(j))
        else:
            # A frame's float64 column is rounded as it is folded, with no copy; the columns of
            # an array block are transposed together (a strided column read alone would read
            # the whole block).
            values = table.numeric_values(j)
            if not values.flags.c_contiguous:
                values = table.numeric(j)
        out.append(_fold_numeric(values, y, weights, None,
                                 None if j in edges else max_distinct,
                                 (specials or {}).get(j), coded_y))
    return out


def _categories_of_part(X, table, j):
    """Column j of a partition as categories, read as in memory; an empty partition keeps the
    column's dtype, so that a pandas category dtype survives the reduction."""
    if table is not None:
        return table.categorical(j)
    return X.iloc[:, j] if isinstance(X, pd.DataFrame) else np.asarray(X)[:, j]


def _fold_frame(frame):
    """Rows of frame that share value and y, folded into one with their weights and counts
    summed."""
    return frame.groupby(["value", "y"], dropna=False, sort=False, observed=True).sum(
    ).reset_index()


def _fold_numeric(values, y, weights, counts, max_distinct, specials=None, coded_y=None,
                  wire=True):
    """_fold_frame of a numeric column's rows (values float32, or float64 read as to_float32
    rounds them; weights and counts per row, None for ones), or an Overflow (of the column's
    special values specials) when max_distinct is not None and the values hold more distinct
    values than it. Rows that would barely fold (see _merge.likely_folds) are left as they are,
    unless they must be counted against max_distinct.

    Values are told apart by their bits (fold_values) and y by target_codes (coded_y, when
    given, returns them: a partition's columns share them), both faster than grouping a frame by
    the pair: values that compare equal with other bits (-0.0 and 0.0) stay apart, which changes
    no fit. A NaN y stays a key of its own, for the driver to refuse. wire: whether the rows
    travel on (see _single_rows).
    """
    checked = max_distinct is not None and len(values) > max_distinct
    coded_y = coded_y or functools.cache(lambda: target_codes(y))
    if not checked and not likely_folds(values):
        # Folding would barely shrink the rows: they go on as merged rows of their own, the
        # rows the in-memory fit trains on, without hashing every value.
        return _single_rows(values, y, weights, counts, coded_y if wire else None)
    if checked:
        values = to_float32(values)
        if _distinct_count(values.view(np.int32)) > max_distinct:
            return Overflow(values, counts, specials)
    y_codes, y_values = coded_y()
    merged, y_rows, total, total_counts = fold_values(values, y_codes, len(y_values), weights,
                                                      counts)
    # The arrays are this frame's alone: no consolidating copy.
    return pd.DataFrame({"value": merged, "y": np.asarray(y_values)[y_rows], "weight": total,
                         "count": total_counts}, copy=False)


def _distinct_count(keys) -> int:
    """The distinct keys, counted on a sorted copy: when they are millions, many times faster
    than hashing them, which an overflowing column would be for nothing."""
    ordered = np.sort(keys)
    return int(len(ordered) > 0) + int(np.count_nonzero(ordered[1:] != ordered[:-1]))


def _single_rows(values, y, weights, counts, coded_y):
    """Rows passed on unfolded (weights and counts per row, None for ones), in narrow types, for
    they are as many as the raw rows and all travel to the driver: weights of ones and counts as
    int8 (other weights in float32, which holds raw rows' weights exactly; counts from a union
    with folded rows stay int64), and y as _wire_target gives it (coded_y() returns
    target_codes(y); None keeps y as it is, for rows that travel no further). Every reader
    widens them to float64, int64 and y's dtype."""
    if counts is None or (counts.dtype != np.int8 and np.all(counts == 1)):
        counts = np.ones(len(values), np.int8)
    if weights is None or np.all(weights == 1):
        weights = counts if counts.dtype == np.int8 else np.ones(len(values), np.int8)
    elif weights.dtype != np.float32:
        narrow = exact_float32(weights)
        weights = weights if narrow is None else narrow
    return pd.DataFrame({"value": to_float32(values),
                         "y": y if coded_y is None else _wire_target(y, coded_y),
                         "weight": weights, "count": counts}, copy=False)


def _wire_target(y, coded_y):
    """y as a categorical of its codes, one byte a row, when it holds at most 127 distinct
    numbers (class labels, mostly): its to_numpy() gives y back in y's dtype. y itself when it
    holds more, NaN, or values equal but for their bits (-0.0 and 0.0)."""
    if len(y) == 0 or y.dtype.kind not in "biuf":
        return y
    codes, distinct = coded_y()
    wired = _categorical_target(codes, distinct, y.dtype)
    return y if wired is None else wired


def _categorical_target(codes, distinct, dtype):
    """The categorical of target codes numbering distinct values of dtype, or None when they
    are more than 127, hold NaN, or hold values equal but for their bits."""
    if len(distinct) > np.iinfo(np.int8).max:
        return None
    categories = pd.Index(distinct)
    if categories.dtype != dtype or categories.hasnans or not categories.is_unique:
        return None
    return pd.Categorical.from_codes(codes.astype(np.int8, copy=False),
                                     dtype=pd.CategoricalDtype(categories))


def combine(kinds, columns, edges, max_distinct, *tables, specials=None, wire=True):
    """The column-wise union of several partitions' merged rows, folded again; an Overflow for a
    numeric column that overflowed in a part or does in the union. specials: as fold_block's;
    wire: whether the union travels on, or is the last, which the driver fits."""
    specials = specials or {}
    out = []
    for j, parts in zip(columns, zip(*tables)):
        if any(isinstance(part, Overflow) for part in parts):
            out.append(Overflow.merged([
                part if isinstance(part, Overflow) else Overflow(
                    part["value"].to_numpy(np.float32), part["count"].to_numpy(np.int64),
                    specials.get(j))
                for part in parts]))
            continue
        if kinds[j] == CATEGORICAL:
            out.append(_fold_frame(pd.concat(parts, ignore_index=True)))
            continue
        # Column by column: the parts' y may be categoricals of other categories, which a
        # frames' concat would turn to objects.
        union = {name: np.concatenate([part[name].to_numpy() for part in parts])
                 for name in ("value", "weight", "count")}
        y, coded_y = _union_target([part["y"] for part in parts])
        out.append(_fold_numeric(union["value"].astype(np.float32, copy=False), y,
                                 union["weight"], union["count"],
                                 None if j in edges else max_distinct, specials.get(j),
                                 coded_y, wire=wire))
    return out


def _union_target(parts):
    """(y, coded_y) of the parts' y (Series) one after another, for _fold_numeric. When every
    part's y is a categorical of _wire_target's, the union's target codes follow from the parts'
    codes, with no hashing of the rows: y is then a categorical of them (an array when they are
    too many for one), and coded_y() returns them. Otherwise y is the parts' values and coded_y
    None."""
    if not all(isinstance(part.dtype, pd.CategoricalDtype) for part in parts):
        return np.concatenate([part.to_numpy() for part in parts]), None
    codes = [part.cat.codes.to_numpy() for part in parts]
    categories = [part.cat.categories.to_numpy() for part in parts]
    if any(len(c) and c.min() < 0 for c in codes):  # a missing target: code the values
        return np.concatenate([part.to_numpy() for part in parts]), None
    # The categories of each part are its y's distinct values by first appearance, so those of
    # all parts in turn, coded by first appearance, number the union's values as its rows would.
    of_category, distinct = target_codes(np.concatenate(categories))
    if len(distinct) <= np.iinfo(np.int8).max:
        of_category = of_category.astype(np.int8)  # the union's codes stay a byte a row
    starts = np.cumsum([0] + [len(c) for c in categories])
    y_codes = np.concatenate([of_category[start:][c] for start, c in zip(starts, codes)])
    coded_y = functools.cache(lambda: (y_codes.astype(np.int64), distinct))
    wired = _categorical_target(y_codes, distinct, distinct.dtype)
    return distinct[y_codes] if wired is None else wired, coded_y


def gather(run_pass, kinds, max_distinct, prebins) -> Gathered:
    """The merged rows of every column, and the pre-bin edges and ranges of the columns that
    overflowed, by run_pass(columns, edges) -> the combined merged rows of those columns over
    all blocks, which a backend implements with fold_block and combine."""
    columns = list(range(len(kinds)))
    merged = run_pass(columns, {})
    over = [j for j in columns if isinstance(merged[j], Overflow)]
    edges = {j: merged[j].edges(prebins) for j in over}
    ranges = {j: merged[j].range for j in over}
    if over:
        for j, rows in zip(over, run_pass(over, edges)):
            merged[j] = rows
    return Gathered(merged, edges, ranges)
