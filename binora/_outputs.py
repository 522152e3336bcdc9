"""What transform returns: the bins of every column turned into the chosen output.

One function per concern: ``encode`` turns one column's bins into its output block, and
``output_names`` names the block's columns. A new output kind is a branch of each, and a name in
OUTPUTS. Everything here runs on NumPy alone, so that workers that only transform need neither
the native engine nor the estimator.
"""

from __future__ import annotations

import numpy as np

from binora._column import ColumnBins, present
from binora._input import NUMERIC, Table

OUTPUTS = ("index", "woe", "rate", "label", "onehot")


def encode(column: ColumnBins, bins: np.ndarray, output: str, n_classes: int) -> np.ndarray:
    """The output block (rows x its columns) of one column whose rows fall in `bins`; n_classes
    is the number of classes of a class target."""
    if output == "index":
        return bins[:, None]
    if output == "woe":
        return present(column.woe, "WoE")[bins][:, None]
    if output == "rate":
        rates = column.rate[bins]
        # The engine counts at least two classes: a multiclass target of one class has a rate
        # column for a class that does not exist, which output_names does not name.
        return rates[:, :n_classes] if rates.ndim == 2 else rates[:, None]
    if output == "label":
        return np.asarray(column.labels(), dtype=object)[bins][:, None]
    return (bins[:, None] == np.arange(column.missing_bin + 1)).astype(np.float64)


def transform_table(columns: list[ColumnBins], table: Table, output: str, classes,
                    sparse_output: bool = False):
    """The output of every row of table, column blocks side by side; classes those of a class
    target, None for a continuous one; sparse_output: one-hot indicators as a scipy CSR matrix.
    """
    n_classes = 0 if classes is None else len(classes)
    bins = [column.bins_of(table.numeric(j) if column.kind == NUMERIC else table.categorical(j))
            for j, column in enumerate(columns)]
    if output == "onehot" and sparse_output:
        widths = [column.missing_bin + 1 for column in columns]
        offsets = np.cumsum([0] + widths[:-1])
        dtype = csr_index_dtype(table.n_rows, len(columns), sum(widths))
        indices = np.column_stack([b + offset for b, offset in zip(bins, offsets)]).astype(dtype)
        return onehot_csr(indices, sum(widths))
    return np.hstack([encode(column, b, output, n_classes) for column, b in zip(columns, bins)])


def csr_index_dtype(n_rows: int, n_inputs: int, n_columns: int):
    """The dtype of a one-hot CSR matrix's indices: int32 while they and its n_rows * n_inputs
    entries fit, as scipy would choose."""
    fits = max(n_columns, n_rows * n_inputs) < np.iinfo(np.int32).max
    return np.dtype(np.int32 if fits else np.int64)


def onehot_csr(indices: np.ndarray, n_columns: int):
    """The one-hot CSR matrix (float64) whose row i holds a 1 at each column of indices[i]
    (ascending along the row, one entry per input column)."""
    from scipy import sparse

    n_rows, n_inputs = indices.shape
    indptr = np.arange(0, n_rows * n_inputs + 1, max(n_inputs, 1), dtype=indices.dtype)
    return sparse.csr_matrix((np.ones(n_rows * n_inputs), indices.reshape(-1), indptr),
                             shape=(n_rows, n_columns))


def labels_of_bins(columns: list[ColumnBins], bins: np.ndarray) -> np.ndarray:
    """The label of every row's bin (an object array), given the bins of each column in the
    columns of bins."""
    out = np.empty(bins.shape, dtype=object)
    for j, column in enumerate(columns):
        out[:, j] = np.asarray(column.labels(), dtype=object)[bins[:, j]]
    return out


def output_names(name: str, column: ColumnBins, output: str, target_type: str,
                 classes) -> list[str]:
    """The names of one column's output block."""
    if output == "rate" and target_type == "multiclass":
        return [f"{name}_{label}" for label in classes]
    if output == "onehot":
        return [f"{name}_{k}" for k in range(column.missing_bin)] + [f"{name}_missing"]
    return [name]
