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


def transform_table(columns: list[ColumnBins], table: Table, output: str,
                    classes) -> np.ndarray:
    """The output of every row of table, column blocks side by side; classes those of a class
    target, None for a continuous one."""
    n_classes = 0 if classes is None else len(classes)
    blocks = []
    for j, column in enumerate(columns):
        values = table.numeric(j) if column.kind == NUMERIC else table.categorical(j)
        blocks.append(encode(column, column.bins_of(values), output, n_classes))
    return np.hstack(blocks)


def output_names(name: str, column: ColumnBins, output: str, target_type: str,
                 classes) -> list[str]:
    """The names of one column's output block."""
    if output == "rate" and target_type == "multiclass":
        return [f"{name}_{label}" for label in classes]
    if output == "onehot":
        return [f"{name}_{k}" for k in range(column.missing_bin)] + [f"{name}_missing"]
    return [name]
