"""Dask for TreeBinner: partitions in, the merged-rows protocol of _aggregate, bins out.

fit: ``merged_rows`` runs _aggregate's passes over the partitions (``fold_block`` per partition,
then a tree reduction of ``combine``) and returns the merged rows of every column to the driver,
where the estimator fits them as it fits any merged rows. transform: ``transform`` maps the
portable state (``to_dict``) over the partitions, so workers need neither the fitted object nor
the native engine (they use it when it is installed).
"""

from __future__ import annotations

import threading
import warnings

import numpy as np
import pandas as pd
from sklearn.exceptions import DataConversionWarning

from binora._aggregate import DistributedRows, combine, fold_block, gather

# Tables merged by one task of the tree reduction.
REDUCTION_FAN_IN = 8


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


def _values_per_row(obj):
    """The number of columns of a dask DataFrame or 2-D array, None for a Series or 1-D array
    (a row of another collection is refused when its blocks are read)."""
    import dask.dataframe as dd

    if isinstance(obj, dd.DataFrame):
        return len(obj.columns)
    return obj.shape[1] if getattr(obj, "ndim", 1) == 2 else None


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


def row_blocks(X, y=None, what="y"):
    """The delayed blocks of rows of X, each as a tuple (X's block,) or, with y (named what in
    errors; refused before any work when it does not align with X), (X's block, y's block)."""
    x_parts, x_layout = _partitions(X, "X")
    if y is None:
        return [(part,) for part in x_parts]
    if not is_dask_collection(y):
        raise TypeError(f"with a dask X, {what} must be a dask collection too; got "
                        f"{type(y).__name__}")
    y_parts, y_layout = _partitions(y, what)
    _check_aligned(x_layout, y_layout, what)
    return list(zip(x_parts, y_parts))


def meta(X):
    """A small in-memory sample of X's columns and dtypes, from which columns' kinds and names are
    read before any partition is computed."""
    if hasattr(X, "_meta_nonempty"):
        return X._meta_nonempty
    return np.zeros((1, X.shape[1]), X.dtype)


def distributed_rows(X, y, sample_weight) -> DistributedRows:
    """The estimator's view of dask collections X, y and sample_weight (or None), refused
    before any work when they are not all dask collections, or when y or sample_weight holds
    more than one value a row."""
    if not is_dask_collection(X) or not is_dask_collection(y) or (
            sample_weight is not None and not is_dask_collection(sample_weight)):
        raise TypeError("with dask collections, X, y and sample_weight (when given) must all be "
                        "dask collections")
    width = _values_per_row(y)
    if width is not None and width != 1:
        raise ValueError(f"y should be a 1d array, got a dask collection of {width} columns "
                         "instead.")
    if width == 1:
        warnings.warn("A column-vector y was passed when a 1d array was expected. Please change "
                      "the shape of y to (n_samples, ), for example using ravel().",
                      DataConversionWarning, stacklevel=3)
    width = None if sample_weight is None else _values_per_row(sample_weight)
    if width is not None:
        raise ValueError("Sample weights must be 1D array or scalar, got a dask collection of "
                         f"{width} columns")
    return DistributedRows(meta(X), sample_weight is not None,
                           lambda kinds, max_distinct, prebins, specials: merged_rows(
                               X, y, sample_weight, kinds, max_distinct, prebins, specials))


def merged_rows(X, y, sample_weight, kinds, max_distinct, prebins, specials=None):
    """_aggregate.Gathered of dask collections X, y and sample_weight (or None): the merged rows
    of every column, and the pre-bin edges and ranges of the columns that overflowed
    max_distinct, by one pass over the data (two when a column overflows) and a tree
    reduction; see _aggregate.gather. specials: per numeric column, its special values."""
    import dask

    x_parts, x_layout = _partitions(X, "X")
    y_parts, y_layout = _partitions(y, "y")
    _check_aligned(x_layout, y_layout, "y")
    if sample_weight is not None:
        w_parts, w_layout = _partitions(sample_weight, "sample_weight")
        _check_aligned(x_layout, w_layout, "sample_weight")
    else:
        w_parts = [None] * len(x_parts)
    parts = list(zip(x_parts, y_parts, w_parts))

    def run_pass(columns, edges):
        tables = [dask.delayed(fold_block)(xp, yp, wp, kinds, columns, edges, max_distinct,
                                           specials)
                  for xp, yp, wp in parts]
        while len(tables) > REDUCTION_FAN_IN:
            tables = [dask.delayed(combine)(kinds, columns, edges, max_distinct,
                                            *tables[k:k + REDUCTION_FAN_IN], specials=specials)
                      for k in range(0, len(tables), REDUCTION_FAN_IN)]
        # The last combine runs here: the rows it unites come to the driver once, rather than to
        # a worker and on from there.
        tables = dask.compute(*tables)
        if len(tables) == 1:
            return tables[0]
        return combine(kinds, columns, edges, max_distinct, *tables, specials=specials,
                       wire=False)

    return gather(run_pass, kinds, max_distinct, prebins)


# The transformers this process built from portable states, by the state's token. Each task of
# a transform gets its own copy of the state, and reading one costs time per column: the
# transformer is built once per process rather than once per partition.
_TRANSFORMERS: dict = {}
TRANSFORMERS_KEPT = 4
_TRANSFORMERS_LOCK = threading.Lock()


def _transformer(token, state):
    from binora._state import transformer_from_dict
    from binora._transform import transform_one_thread

    with _TRANSFORMERS_LOCK:
        transformer = _TRANSFORMERS.get(token)
    if transformer is None:
        transformer = transformer_from_dict(state, transform_one_thread)
        with _TRANSFORMERS_LOCK:
            while len(_TRANSFORMERS) >= TRANSFORMERS_KEPT:
                del _TRANSFORMERS[next(iter(_TRANSFORMERS))]
            _TRANSFORMERS[token] = transformer
    return transformer


def _transform_frame(part, token, state, names):
    # The output is a fresh array of this partition's alone: the frame takes it without the copy
    # pandas would make by default.
    return pd.DataFrame(_transformer(token, state)(part), columns=names, index=part.index,
                        copy=False)


def transform(X, state, names, sample):
    """A lazy dask collection of the transform described by the portable state over the
    partitions of X: names are the output's columns, sample the output of a row of X."""
    import dask.array as da
    from dask.base import tokenize

    token = tokenize(state)
    if isinstance(X, da.Array):
        X = X.rechunk({1: -1})
        return X.map_blocks(_transform_part_block, token, state, dtype=sample.dtype,
                            chunks=(X.chunks[0], (sample.shape[1],)))
    return X.map_partitions(_transform_frame, token, state, names,
                            meta=pd.DataFrame(sample[:0], columns=names))


def _transform_part_block(block, token, state):
    return _transformer(token, state)(block)
