"""The fitting core: the bins of one column, from its values or from its merged rows.

It knows neither the estimator nor any backend. It takes plain arrays, what the fit learnt of
the target (``FitTarget``) and how the column is to be binned (``ColumnSettings``), and returns
the column's ``ColumnBins`` with the problem to warn about. ``TreeBinner.fit`` calls
``fit_values`` for every column of an in-memory table; a distributed fit gathers merged rows
(see ``_aggregate``) and calls ``fit_merged_tables`` on the driver. Both end in the same engine
calls, so both give the same bins.

A new constraint on bins is a field of ``ColumnSettings`` (and a line of the estimator's
parameter table), applied in ``_bins_of_fit``, which every path goes through.
"""

from __future__ import annotations

import dataclasses
import math
from dataclasses import dataclass
from typing import Any, NamedTuple

import numpy as np

from binora._column import ColumnBins, bin_outputs
from binora._input import CATEGORICAL, NUMERIC, factorize, read_target
from binora._merge import (merge_category_rows, merge_rows, worth_merging,
                           worth_merging_categories)
from binora._validation import criterion_for


@dataclass(frozen=True)
class FitTarget:
    """What a fit learnt of its target."""

    target_type: str            # binary, multiclass or continuous
    classes: np.ndarray | None  # the sorted classes; None for a continuous target
    criterion: str              # the impurity the trees grow by

    @property
    def num_classes(self) -> int:
        """The engine's class count: 0 for a continuous target, at least 2 otherwise."""
        return 0 if self.classes is None else max(2, len(self.classes))


def read_fit_target(y, n_rows: int, target_type: str, criterion: str):
    """(FitTarget, encoded y) of a target given as values, with the estimator's target_type
    and criterion parameters."""
    found, classes, codes = read_target(y, n_rows, target_type)
    return FitTarget(found, classes, criterion_for(criterion, found)), codes


@dataclass(frozen=True)
class ColumnSettings:
    """How one column is binned, in the estimator's terms."""

    max_bins: int | None       # greatest number of bins without the missing bin; None: no limit
    min_bin_size: int | float  # least rows per bin: a count (int) or a share of the rows (float)
    min_gain: float            # least gain of a split
    max_depth: int | None      # greatest depth of the tree; None: no limit

    @classmethod
    def from_params(cls, params: dict[str, Any]) -> ColumnSettings:
        """The settings named in an estimator's parameters (other parameters are ignored)."""
        return cls(**{f.name: params[f.name] for f in dataclasses.fields(cls)})

    def min_leaf_size(self, n_rows: int) -> int:
        if isinstance(self.min_bin_size, (int, np.integer)):
            return int(self.min_bin_size)
        return max(1, math.ceil(self.min_bin_size * n_rows - 1e-9))

    def growth(self, n_rows: int, target: FitTarget) -> dict[str, Any]:
        """The engine's growth arguments for a column of n_rows rows."""
        return dict(num_classes=target.num_classes, criterion=target.criterion,
                    min_leaf_size=self.min_leaf_size(n_rows), min_gain=float(self.min_gain),
                    max_depth=0 if self.max_depth is None else int(self.max_depth),
                    max_leaf_nodes=0 if self.max_bins is None else int(self.max_bins))


class FittedColumn(NamedTuple):
    bins: ColumnBins
    problem: str | None  # what to warn about, e.g. a constant column; None when all is well


def fit_values(name: str, kind: str, values, codes: np.ndarray, weights: np.ndarray | None,
               target: FitTarget, settings: ColumnSettings) -> FittedColumn:
    """The bins of one column of raw rows: values float32 for a numeric column (NaN, +-inf
    missing), the raw categories for a categorical one; codes the encoded target, weights
    float32 or None."""
    growth = settings.growth(len(codes), target)
    if kind == NUMERIC:
        return _bins_of_fit(_fit_numeric(values, codes, weights, growth), kind, name, target)
    categories_codes, categories = factorize(values, name)
    fit = _named(name, _fit_categorical, categories_codes, len(categories), codes, weights,
                 growth)
    return _bins_of_fit(fit, kind, name, target, categories)


def fit_merged(name: str, kind: str, values, codes: np.ndarray, weights: np.ndarray,
               counts: np.ndarray, target: FitTarget, settings: ColumnSettings,
               edges: np.ndarray | None = None) -> FittedColumn:
    """The bins of one column given as merged rows: row i stands for counts[i] raw rows that
    share values[i] and the target codes[i], with total weight weights[i] (float64). The bins
    equal those of the raw rows. edges: the pre-bin edges the values were rounded up to, if
    any; cuts then fall on them."""
    from binora import _engine

    rows = dict(sample_weight=weights, counts=counts,
                **settings.growth(int(counts.sum()), target))
    if kind == CATEGORICAL:
        category_codes, categories = factorize(values, name)
        fit = _named(name, _engine.fit_categorical, category_codes, len(categories), codes,
                     **rows)
        return _bins_of_fit(fit, kind, name, target, categories)
    fit = _engine.fit_numeric(np.ascontiguousarray(values, np.float32), codes, **rows)
    if edges is not None:
        # A cut between two pre-bins' edges is the lower edge: the same rows on each side.
        cuts = fit["thresholds"][:-1]
        snapped = edges[np.searchsorted(edges, cuts, side="right") - 1]
        fit["thresholds"][:-1] = snapped.astype(np.float64)
    return _bins_of_fit(fit, kind, name, target)


def fit_merged_tables(tables, kinds, names, edges, target_type: str, criterion: str,
                      settings_of, weighted: bool):
    """(FitTarget, FittedColumn of every column) from the merged rows a backend gathered:
    tables[j] a frame with columns value, y, weight and count; edges the pre-bin edges of the
    columns that have them; settings_of(name) the column's ColumnSettings."""
    n_rows = int(tables[0]["count"].sum())
    if n_rows < 1:
        raise ValueError("Found array with 0 sample(s) while a minimum of 1 is required.")
    if weighted and not (tables[0]["weight"] > 0).any():
        raise ValueError("sample_weight sums to zero")
    target = None
    fitted = []
    for j, table in enumerate(tables):
        # Each column's table holds every target value, so each reads to the same target.
        target, codes = read_fit_target(table["y"].to_numpy(), len(table), target_type,
                                        criterion)
        fitted.append(fit_merged(names[j], kinds[j], table["value"], codes,
                                 table["weight"].to_numpy(np.float64),
                                 table["count"].to_numpy(np.int64), target,
                                 settings_of(names[j]), edges.get(j)))
    return target, fitted


def _named(name, fit, *args, **kwargs):
    """fit(*args, **kwargs), its ValueError (a column the engine cannot fit) naming the
    column."""
    try:
        return fit(*args, **kwargs)
    except ValueError as error:
        raise ValueError(f"column {name!r}: {error}") from error


def _bins_of_fit(fit, kind, name, target: FitTarget, categories=None) -> FittedColumn:
    """The fitted bins of a column from the engine's fit, and the problem to warn about."""
    problem = None
    n_bins = fit["num_leaves"]
    if kind == NUMERIC:
        cuts = fit["thresholds"][:-1] if n_bins > 0 else np.empty(0)
        category_bins = None
        if fit["constant"]:
            problem = "is constant: it gets one bin"
    else:
        cuts = None
        category_bins = fit["category_bins"]
        if len(categories) == 1:
            problem = "has a single category: it gets one bin"
    if n_bins == 0:
        problem = "has no values: every row goes to the missing bin"
    class_weights = fit.get("class_weights")
    value_stats = fit.get("value_stats")
    woe, rate = bin_outputs(target.target_type, fit["counts"], fit["weights"], class_weights,
                            value_stats)
    column = ColumnBins(name=name, kind=kind, n_bins=n_bins, cuts=cuts, categories=categories,
                        category_bins=category_bins, counts=fit["counts"],
                        weights=fit["weights"], class_weights=class_weights,
                        value_stats=value_stats, woe=woe, rate=rate)
    return FittedColumn(column, problem)


def _fit_numeric(values, codes, weights, growth):
    """The engine's fit of a numeric column, from merged rows when the column has few distinct
    values (see _merge): the same fit, faster."""
    from binora import _engine

    merged = merge_rows(values, codes, weights, growth["num_classes"]) if worth_merging(
        values) else None
    if merged is None:
        return _engine.fit_numeric(values, codes, sample_weight=weights, **growth)
    merged_values, merged_codes, merged_weights, counts = merged
    return _engine.fit_numeric(merged_values, merged_codes, sample_weight=merged_weights,
                               counts=counts, **growth)


def _fit_categorical(category_codes, n_categories, codes, weights, growth):
    """The engine's fit of a categorical column, from merged rows when many rows share their
    category and class or target (see _merge): the same fit, faster and in far less memory."""
    from binora import _engine

    k = growth["num_classes"]
    merged = merge_category_rows(category_codes, n_categories, codes, weights, k) if \
        worth_merging_categories(category_codes, n_categories, codes, k) else None
    if merged is None:
        return _engine.fit_categorical(category_codes, n_categories, codes,
                                       sample_weight=weights, **growth)
    merged_category_codes, merged_codes, merged_weights, counts = merged
    return _engine.fit_categorical(merged_category_codes, n_categories, merged_codes,
                                   sample_weight=merged_weights, counts=counts, **growth)
