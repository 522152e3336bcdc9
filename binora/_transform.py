"""What transform returns, computed in the native engine: each column's bins are described to the
engine, which bins every row and writes the output in place, on ``n_jobs`` threads without the
interpreter lock.

The engine reads numeric columns as they lie (float32 or float64, any layout: no transposed copy)
and categorical columns as the codes ``lookup`` gives. ``_outputs.transform_table`` is the same
transform on NumPy alone (what a binner rebuilt by ``from_dict`` on a worker runs): both give the
same output, bit for bit, and stands in where the engine is not installed.
"""

from __future__ import annotations

import numpy as np

from binora._column import ColumnBins, present
from binora._input import NUMERIC, Table, lookup
from binora._outputs import csr_index_dtype, labels_of_bins, onehot_csr, transform_table


def transform_engine(columns: list[ColumnBins], table: Table, output: str, classes,
                     n_jobs: int, sparse_output: bool = False):
    """The output of every row of table as ``_outputs.transform_table`` gives it; classes those
    of a class target, None for a continuous one; sparse_output: one-hot indicators as a scipy
    CSR matrix."""
    try:
        from binora import _engine
    except ImportError:
        # A binner rebuilt by from_dict where the engine is not installed transforms all the same.
        return transform_table(columns, table, output, classes, sparse_output)
    n_classes = 0 if classes is None else len(classes)
    parts = [_binning(column, table, j) for j, column in enumerate(columns)]
    # first: the first output column of each column (of the dense output, whose one-hot blocks
    # the sparse output's indices point into).
    first = 0
    for j, (part, column) in enumerate(zip(parts, columns)):
        part["first_column"] = j if sparse_output else first
        if output in ("woe", "rate"):
            part["table"] = _table(column, output, n_classes)
            first += part["table"].shape[1]
        elif output == "onehot":
            part["offset"] = first
            first += column.missing_bin + 1
        else:
            first += 1
    n_rows = table.n_rows
    if output in ("woe", "rate"):
        out = np.empty((n_rows, first), np.float64)
        _engine.transform_columns(parts, out, "values", n_jobs)
        return out
    if output == "onehot" and not sparse_output:
        out = np.empty((n_rows, first), np.float64)
        _engine.transform_columns(parts, out, "indicators", n_jobs)
        return out
    if output == "onehot":
        # The CSR indices of every row: its columns' bins, each moved to its column's block.
        indices = np.empty((n_rows, len(columns)), csr_index_dtype(n_rows, len(columns), first))
        _engine.transform_columns(parts, indices, "index", n_jobs)
        return onehot_csr(indices, first)
    bins = np.empty((n_rows, len(columns)), np.int64)
    _engine.transform_columns(parts, bins, "index", n_jobs)
    if output == "index":
        return bins
    return labels_of_bins(columns, bins)


def transform_one_thread(columns: list[ColumnBins], table: Table, output: str, classes,
                         sparse_output: bool = False):
    """transform_engine on one thread: what a worker of a distributed transform runs (its
    share of the cores is its threads), NumPy's transform_table where the engine is not
    installed; the same output."""
    return transform_engine(columns, table, output, classes, 1, sparse_output)


def _binning(column: ColumnBins, table: Table, j: int) -> dict:
    """The engine's description of how column j's values find their bins."""
    if column.kind == NUMERIC:
        specials = column.specials or []
        values = [np.asarray(group, np.float32) for group in specials]
        return {"values": table.numeric_values(j),
                "cuts": np.asarray(present(column.cuts, "cut points"), np.float64),
                "special_values": np.concatenate(values) if values else np.empty(0, np.float32),
                "special_bins": np.repeat(np.arange(len(values), dtype=np.int64) + column.n_bins,
                                          [len(v) for v in values]),
                "missing_bin": column.missing_bin}
    codes = lookup(table.categorical(j), present(column.categories, "categories"))
    return {"values": codes,
            "category_bins": present(column.category_bins, "category bins").astype(np.int64),
            "missing_bin": column.missing_bin}


def _table(column: ColumnBins, output: str, n_classes: int) -> np.ndarray:
    """The output row of every bin: its WoE, or its rate (one per class of a multiclass
    target; see _outputs.encode)."""
    if output == "woe":
        return np.asarray(present(column.woe, "WoE"), np.float64)[:, None]
    rates = np.asarray(column.rate, np.float64)
    return np.ascontiguousarray(rates[:, :n_classes] if rates.ndim == 2 else rates[:, None])
