"""TreeBinner on dask collections.

fit: each partition folds every column into merged rows (rows sharing the column's value or
category and the target, with their summed weight and their count; see _merge), a tree reduction
adds up the partitions' tables, and the driver fits on the merged rows, which gives exactly the
in-memory fit. A categorical column's categories are coded on the driver, from the distinct
values of its merged rows: the same codes and order as coding all its rows in memory. A numeric
column with more than max_distinct distinct values is pre-binned to quantile edges and merged
again. transform: a lazy collection built from the binner's portable state, so workers need
neither the fitted object nor the native engine.
"""

from __future__ import annotations

import warnings

import numpy as np
import pandas as pd

from binora._input import (CATEGORICAL, NUMERIC, Table, checked_weights, factorize,
                           feature_names, read_target)
from binora._merge import fold_pairs

# Tables merged by one task of the tree reduction.
REDUCTION_FAN_IN = 8


class PrebinnedColumnWarning(UserWarning):
    """A column had more distinct values than max_distinct and was pre-binned to quantile edges
    before its tree was grown."""


def is_dask_collection(obj) -> bool:
    """Whether obj is a dask collection, without importing dask when it is not loaded."""
    module = type(obj).__module__.split(".")[0]
    if module not in ("dask", "dask_expr"):
        return False
    from dask import is_dask_collection as check

    return check(obj)


def _partitions(obj, what):
    """The delayed row blocks of a dask DataFrame, Series or Array, and their row counts along
    axis 0 when known (None otherwise)."""
    import dask.array as da
    import dask.dataframe as dd

    if isinstance(obj, (dd.DataFrame, dd.Series)):
        divisions = obj.divisions if obj.known_divisions else None
        return list(obj.to_delayed()), ("divisions", divisions, obj.npartitions)
    if isinstance(obj, da.Array):
        if obj.ndim == 2:
            obj = obj.rechunk({1: -1})
            return [row[0] for row in obj.to_delayed()], ("chunks", obj.chunks[0], None)
        if obj.ndim == 1:
            return list(obj.to_delayed()), ("chunks", obj.chunks[0], None)
    raise TypeError(f"{what} must be a dask DataFrame, Series or Array; got "
                    f"{type(obj).__name__}")


def _check_aligned(x_layout, other_layout, what):
    """Refuses, before any work is sent, a y or sample_weight whose partitions do not line up
    with X's."""
    x_kind, x_rows, x_count = x_layout
    kind, rows, count = other_layout
    if x_kind == kind == "chunks":
        if tuple(x_rows) != tuple(rows):
            raise ValueError(f"{what}'s chunks {tuple(rows)} do not align with X's row chunks "
                             f"{tuple(x_rows)}")
        return
    if x_kind == kind == "divisions":
        if x_count != count or (x_rows is not None and rows is not None and x_rows != rows):
            raise ValueError(f"{what}'s partitions do not align with X's (their number or "
                             "divisions differ)")
        return
    # A frame against an array: the partition counts must match; row counts are checked
    # per partition.
    x_parts = x_count if x_kind == "divisions" else len(x_rows)
    parts = count if kind == "divisions" else len(rows)
    if x_parts != parts:
        raise ValueError(f"{what} has {parts} partitions but X has {x_parts}")


def _to_edges(values, edges):
    """Finite values replaced by the least edge >= them (the upper edge of their pre-bin)."""
    finite = np.isfinite(values)
    out = values.copy()
    out[finite] = edges[np.searchsorted(edges, values[finite], side="left")]
    return out


# Points of the quantile sketch that stands for a column with too many distinct values.
SKETCH_POINTS = 16384


class Overflow:
    """Stands for the merged rows of a numeric column found to hold more distinct values than
    max_distinct: the reduction stops carrying them (they could be as many as the rows) and
    carries a quantile sketch of the column's finite values instead, from which the column's
    pre-bin edges are read. The column is then merged again on those edges.

    The sketch: ascending points, each standing for `step` rows (the rows divided evenly).
    """

    def __init__(self, values, counts=None):
        """The sketch of finite values (float32), each standing for counts rows (1 each when
        None)."""
        finite = np.isfinite(values)
        values = values[finite].astype(np.float64)
        counts = np.ones(len(values)) if counts is None else counts[finite].astype(np.float64)
        self.points, self.step = _weighted_points(values, counts)

    @classmethod
    def merged(cls, sketches):
        merged = cls.__new__(cls)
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
    order = np.argsort(values, kind="stable")
    return _resample(values[order], weights[order], float(weights.sum()),
                     min(SKETCH_POINTS, max(1, len(values))))


def _resample(values, weights, total, points):
    """points values of ascending values at the middles of equal shares of the total weight."""
    if total <= 0 or len(values) == 0:
        return np.empty(0), 0.0
    cumulative = np.cumsum(weights)
    ranks = (np.arange(points) + 0.5) * (total / points)
    at = np.minimum(np.searchsorted(cumulative, ranks, side="right"), len(values) - 1)
    return values[at], total / points


def _aggregate(X, y, w, kinds, columns, edges, max_distinct):
    """The merged rows of the columns `columns` of one partition: per column a DataFrame with
    columns value (float32 for a numeric column, the categories as read for a categorical one),
    y (as given), weight (float64) and count (int64), or an Overflow for a numeric column without
    edges that holds more than max_distinct distinct values in this partition alone."""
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
        weights = np.ones(n)
    counts = np.ones(n, np.int64)
    out = []
    for j in columns:
        if kinds[j] == CATEGORICAL:
            frame = pd.DataFrame({"value": _categories_of_part(X, table, j), "y": y,
                                  "weight": weights, "count": counts})
            out.append(_fold(frame))
            continue
        values = table.numeric(j) if table is not None else np.empty(0, np.float32)
        if j in edges:
            values = _to_edges(values, edges[j])
        out.append(_fold_numeric(values, y, weights, counts,
                                 None if j in edges else max_distinct))
    return out


def _categories_of_part(X, table, j):
    """Column j of a partition as categories, read as in memory; an empty partition keeps the
    column's dtype, so that a pandas category dtype survives the reduction."""
    if table is not None:
        return table.categorical(j)
    return X.iloc[:, j] if isinstance(X, pd.DataFrame) else np.asarray(X)[:, j]


def _fold(frame):
    """Rows of frame that share value and y, folded into one with their weights and counts
    summed."""
    return frame.groupby(["value", "y"], dropna=False, sort=False, observed=True).sum(
    ).reset_index()


def _fold_numeric(values, y, weights, counts, max_distinct):
    """_fold of a numeric column's rows (values float32), or an Overflow when max_distinct is not
    None and the values hold more distinct values than it.

    Values are told apart by their bits and y by pandas' hashing, both faster than grouping a
    frame by the pair: values that compare equal with other bits (-0.0 and 0.0) stay apart,
    which changes no fit. A NaN y stays a key of its own, for the driver to refuse.
    """
    value_codes, distinct = pd.factorize(np.ascontiguousarray(values, np.float32).view(np.int32))
    if max_distinct is not None and len(distinct) > max_distinct:
        return Overflow(values, counts)
    y_codes, y_values = pd.factorize(y, use_na_sentinel=False)
    rows, y_rows, total, total_counts = fold_pairs(value_codes, len(distinct), y_codes,
                                                   len(y_values), weights, counts)
    return pd.DataFrame({"value": distinct.view(np.float32)[rows],
                         "y": np.asarray(y_values)[y_rows], "weight": total,
                         "count": total_counts})


def _combine(kinds, columns, edges, max_distinct, *tables):
    """The column-wise union of several partitions' merged rows, folded again; an Overflow for a
    numeric column that overflowed in a part or does in the union."""
    out = []
    for j, parts in zip(columns, zip(*tables)):
        if any(isinstance(part, Overflow) for part in parts):
            out.append(Overflow.merged([
                part if isinstance(part, Overflow) else Overflow(
                    part["value"].to_numpy(np.float32), part["count"].to_numpy(np.int64))
                for part in parts]))
            continue
        union = pd.concat(parts, ignore_index=True)
        if kinds[j] == CATEGORICAL:
            out.append(_fold(union))
            continue
        out.append(_fold_numeric(union["value"].to_numpy(np.float32), union["y"].to_numpy(),
                                 union["weight"].to_numpy(np.float64),
                                 union["count"].to_numpy(np.int64),
                                 None if j in edges else max_distinct))
    return out


def _merged_rows(parts, kinds, columns, edges, max_distinct):
    """The merged rows of the columns `columns` of all partitions (a list per column, an Overflow
    where a numeric column without edges has more than max_distinct distinct values), by one
    pass over the data and a tree reduction."""
    import dask

    tables = [dask.delayed(_aggregate)(xp, yp, wp, kinds, columns, edges, max_distinct)
              for xp, yp, wp in parts]
    while len(tables) > 1:
        tables = [dask.delayed(_combine)(kinds, columns, edges, max_distinct,
                                         *tables[k:k + REDUCTION_FAN_IN])
                  for k in range(0, len(tables), REDUCTION_FAN_IN)]
    (merged,) = dask.compute(tables[0])
    return merged


def fit_dask(binner, X, y, sample_weight):
    """TreeBinner.fit on dask collections; the binner's state changes only on success."""
    from binora import _engine
    from binora._binner import column_of_fit, of_column

    if not is_dask_collection(X) or not is_dask_collection(y) or (
            sample_weight is not None and not is_dask_collection(sample_weight)):
        raise TypeError("with dask collections, X, y and sample_weight (when given) must all be "
                        "dask collections")
    x_parts, x_layout = _partitions(X, "X")
    y_parts, y_layout = _partitions(y, "y")
    _check_aligned(x_layout, y_layout, "y")
    if sample_weight is not None:
        w_parts, w_layout = _partitions(sample_weight, "sample_weight")
        _check_aligned(x_layout, w_layout, "sample_weight")
    else:
        w_parts = [None] * len(x_parts)
    parts = list(zip(x_parts, y_parts, w_parts))

    meta = X._meta_nonempty if hasattr(X, "_meta_nonempty") else np.zeros((1, X.shape[1]),
                                                                          X.dtype)
    kinds = binner._column_kinds(Table(meta), feature_names(meta))
    names_in = feature_names(meta)
    names = ([str(name) for name in names_in] if names_in is not None
             else [f"x{j}" for j in range(len(kinds))])

    # One pass merges every column; a numeric column found to hold more than max_distinct
    # distinct values is then pre-binned to quantile edges and merged again, alone.
    columns = list(range(len(kinds)))
    merged = _merged_rows(parts, kinds, columns, {}, binner.max_distinct)
    over = [j for j in columns if isinstance(merged[j], Overflow)]
    edges = {j: merged[j].edges(binner.prebins) for j in over}
    for j in over:
        warnings.warn(f"column {names[j]!r} has more than {binner.max_distinct} distinct values: "
                      f"pre-binned to {len(edges[j])} quantile edges, on which its cuts fall",
                      PrebinnedColumnWarning, stacklevel=3)
    if over:
        for j, rows in zip(over, _merged_rows(parts, kinds, over, edges, binner.max_distinct)):
            merged[j] = rows

    n_rows = int(merged[0]["count"].sum())
    if n_rows < 1:
        raise ValueError("Found array with 0 sample(s) while a minimum of 1 is required.")
    if sample_weight is not None and not (merged[0]["weight"] > 0).any():
        raise ValueError("sample_weight sums to zero")
    target_type = classes = criterion = growth = None
    fitted = []
    for j, table in enumerate(merged):
        # Each column's table holds every target value, so each reads to the same classes.
        target_type, classes, target = read_target(table["y"].to_numpy(), len(table),
                                                   binner.target_type)
        if growth is None:
            criterion = binner._resolve_criterion(target_type)
            binner._check_output(binner.output, target_type)
            growth = binner._growth(classes, criterion, n_rows)
        rows = dict(sample_weight=table["weight"].to_numpy(np.float64),
                    counts=table["count"].to_numpy(np.int64), **growth)
        if kinds[j] == CATEGORICAL:
            codes, categories = factorize(table["value"], names[j])
            fit = of_column(names[j], _engine.fit_categorical, codes, len(categories), target,
                            **rows)
            fitted.append(column_of_fit(fit, kinds[j], names[j], target_type, categories))
            continue
        fit = _engine.fit_numeric(table["value"].to_numpy(np.float32), target, **rows)
        if j in edges:
            # A cut between two pre-bins' edges is the lower edge: the same rows on each side.
            cuts = fit["thresholds"][:-1]
            snapped = edges[j][np.searchsorted(edges[j], cuts, side="right") - 1]
            fit["thresholds"][:-1] = snapped.astype(np.float64)
        fitted.append(column_of_fit(fit, kinds[j], names[j], target_type))
    return binner._adopt(fitted, names_in, target_type, classes, criterion,
                         sample_weight is not None,
                         {names[j]: e.astype(np.float64) for j, e in edges.items()})


def _transform_part(state, part):
    from binora._binner import TreeBinner

    return TreeBinner.from_dict(state).transform(part)


def _transform_frame(part, state, names):
    return pd.DataFrame(_transform_part(state, part), columns=names, index=part.index)


def transform_dask(binner, X):
    """A lazy dask collection of binner.transform over the partitions of X."""
    import dask.array as da

    state = binner.to_dict()
    if isinstance(X, da.Array):
        X = X.rechunk({1: -1})
        sample = binner.transform(np.zeros((1, X.shape[1]), dtype=X.dtype))
        return X.map_blocks(_transform_part_block, state, dtype=sample.dtype,
                            chunks=(X.chunks[0], (sample.shape[1],)))
    names = [str(name) for name in binner.get_feature_names_out()]
    sample = binner.transform(X._meta_nonempty)
    meta = pd.DataFrame(sample[:0], columns=names)
    return X.map_partitions(_transform_frame, state, names, meta=meta)


def _transform_part_block(block, state):
    return _transform_part(state, block)
