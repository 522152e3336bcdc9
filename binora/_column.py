"""The fitted bins of one column: how values map to bins, and what each bin holds.

Everything here runs on NumPy (and pandas for tables) alone: a column rebuilt from a saved
description transforms without the native engine.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TypeVar

import numpy as np
import pandas as pd

from binora._input import CATEGORICAL, NUMERIC, lookup

MISSING_LABEL = "Missing"
SPECIAL_LABEL = "Special: "
_T = TypeVar("_T")
VALUE_STATS = ("mean", "std", "min", "median", "max", "mad")


def present(value: _T | None, what: str) -> _T:
    """value, which the column's kind or target type guarantees; a clear error if it is
    missing anyway (a hand-made or damaged state)."""
    if value is None:
        raise ValueError(f"the fitted column has no {what}")
    return value


@dataclass(eq=False)
class ColumnBins:
    """Bins 0 .. n_bins-1 are the regular bins; then one bin per group of special values (none
    when the column has none); the last bin, ``missing_bin``, is the missing bin.

    Numeric: bin k holds the values x with cuts[k-1] < x <= cuts[k] (cuts[-1] read as -inf,
    cuts[n_bins-1] as +inf); NaN and +-inf go to the missing bin. Categorical: category
    categories[i] goes to bin category_bins[i]; missing and unseen values go to the missing bin.
    """

    name: str
    kind: str                             # NUMERIC or CATEGORICAL
    n_bins: int                           # bins without the missing bin
    cuts: np.ndarray | None               # numeric: the n_bins - 1 finite cut points, ascending
    categories: list | None               # categorical: the categories seen in fit, sorted
    category_bins: np.ndarray | None      # categorical: the bin of each category
    counts: np.ndarray                    # per bin: training rows (int64)
    weights: np.ndarray                   # per bin: their total weight
    class_weights: np.ndarray | None      # classification: per bin and class, total weight
    value_stats: np.ndarray | None        # regression: per bin, then all rows: VALUE_STATS
    woe: np.ndarray | None                # binary: per bin, the weight of evidence
    rate: np.ndarray                      # per bin: event rate, class shares or mean
    trend: str | None = None              # the trend the optimiser held the rates to, if any
    specials: list | None = None          # per special bin, the special values it holds
    # numeric: the least and greatest of fit's regular values (finite, not special), float32
    # read as double; None when fit had none or the state was written without it
    value_range: tuple[float, float] | None = None

    @property
    def n_special(self) -> int:
        return len(self.specials or [])

    @property
    def missing_bin(self) -> int:
        return self.n_bins + self.n_special

    def bins_of(self, values) -> np.ndarray:
        """The bin of every value (int64): float32 values for NUMERIC, raw values otherwise."""
        if self.kind == NUMERIC:
            # The engine bins float32 values compared in double against the cut points, a value
            # equal to a cut going to the bin below: searchsorted 'left' is the same rule.
            bins = np.searchsorted(present(self.cuts, "cut points"), values.astype(np.float64),
                                   side="left")
            for k, group in enumerate(self.specials or []):
                # Compared in float32, the precision values are binned in.
                bins[np.isin(values, np.asarray(group, np.float32))] = self.n_bins + k
            bins[~np.isfinite(values)] = self.missing_bin
            return bins.astype(np.int64, copy=False)
        codes = lookup(values, present(self.categories, "categories"))
        table = np.append(present(self.category_bins, "category bins"), self.missing_bin)
        table = table.astype(np.int64)
        return table[codes]

    def labels(self) -> list[str]:
        """A text label per bin, the missing bin last."""
        if self.kind == CATEGORICAL:
            groups: list[list[str]] = [[] for _ in range(self.n_bins)]
            for category, bin_ in zip(present(self.categories, "categories"),
                                      present(self.category_bins, "category bins")):
                if bin_ < self.n_bins:
                    groups[bin_].append(str(category))
            return [", ".join(group) for group in groups] + self._special_labels() + \
                [MISSING_LABEL]
        if self.n_bins == 0:
            return self._special_labels() + [MISSING_LABEL]
        texts = _distinct_texts(present(self.cuts, "cut points"))
        edges = ["-inf", *texts, "inf"]
        labels = [f"({edges[k]}, {edges[k + 1]}]" for k in range(self.n_bins)]
        labels[-1] = labels[-1][:-1] + ")"
        return labels + self._special_labels() + [MISSING_LABEL]

    def _special_labels(self) -> list[str]:
        return [SPECIAL_LABEL + ", ".join(str(v) for v in group)
                for group in self.specials or []]


def regular_values(values, specials=None) -> np.ndarray:
    """Which float32 values are regular: finite and not among specials (compared in float32,
    as values are binned)."""
    regular = np.isfinite(values)
    if specials is not None and len(specials):
        regular &= ~np.isin(values, np.asarray(specials, np.float32))
    return regular


def regular_range(values, specials=None) -> tuple[float, float] | None:
    """The least and greatest of float32 values that are regular (see regular_values); None
    when no value is."""
    values = np.asarray(values)
    if len(values):
        # Most columns' extremes are regular themselves: two reductions then suffice (a NaN
        # among the values makes both NaN).
        low, high = values.min(), values.max()
        extremes = np.array([low, high])
        if np.isfinite(extremes).all() and not (
                specials is not None and len(specials)
                and np.isin(extremes.astype(np.float32), np.asarray(specials, np.float32)).any()):
            return float(low), float(high)
    kept = values[regular_values(values, specials)]
    if not len(kept):
        return None
    return float(kept.min()), float(kept.max())


def _distinct_texts(cuts: np.ndarray) -> list[str]:
    """The cut points printed with the fewest significant digits (at least 6) that keep them
    apart."""
    for digits in range(6, 18):
        texts = [f"{c:.{digits}g}" for c in cuts]
        if len(set(texts)) == len(texts):
            return texts
    return [repr(float(c)) for c in cuts]


def bin_outputs(target_type: str, counts, weights, class_weights, value_stats):
    """(woe, rate) of every bin from its statistics.

    WoE (binary) = ln(share of non-events / share of events), each share taken over the bins that
    hold weight after adding half the mean row weight to every cell, so no WoE is infinite.
    Higher WoE means a lower event rate. A bin without weight (no rows, or rows that all weigh
    0) gets WoE 0 and the overall rate.
    """
    total_weight = weights.sum()
    if target_type == "continuous":
        rate = value_stats[:-1, 0].copy()
        rate[~(weights > 0)] = value_stats[-1, 0]
        return None, rate
    class_totals = class_weights.sum(axis=0)
    overall = class_totals / total_weight
    with np.errstate(invalid="ignore", divide="ignore"):
        shares = class_weights / weights[:, None]
    shares[~(weights > 0)] = overall
    if target_type == "multiclass":
        return None, shares
    woe = np.zeros(len(counts))
    smoothed = smoothed_shares(counts, weights, class_weights)
    weighted = weighted_bins(counts, weights)
    woe[weighted] = np.log(smoothed[weighted, 0] / smoothed[weighted, 1])
    return woe, shares[:, 1].copy()


def weighted_bins(counts, weights) -> np.ndarray:
    """Which bins hold rows of positive total weight: the bins that smoothing and WoE count."""
    return (np.asarray(counts) > 0) & (np.asarray(weights) > 0)


def smoothed_shares(counts, weights, class_weights) -> np.ndarray:
    """Per bin, the share of all non-events and of all events in it, after adding half the mean
    row weight (over every row, weightless ones too) to each cell of the bins that hold weight;
    bins without weight, empty or of rows that all weigh 0, keep zero shares."""
    prior = 0.5 * weights.sum() / counts.sum()
    cells = np.where(weighted_bins(counts, weights)[:, None], class_weights[:, :2] + prior, 0.0)
    return cells / cells.sum(axis=0)


def information_values(column: ColumnBins) -> np.ndarray:
    """Per bin, (non-event share - event share) * WoE, with the smoothed shares of the WoE."""
    smoothed = smoothed_shares(column.counts, column.weights, column.class_weights)
    return (smoothed[:, 0] - smoothed[:, 1]) * column.woe


def binary_gini(column: ColumnBins) -> float:
    """2 AUC - 1 of the bins' event rates as a score (ties between bins count one half)."""
    class_weights = present(column.class_weights, "class weights")
    non_events = class_weights[:, 0]
    events = class_weights[:, 1]
    if non_events.sum() <= 0 or events.sum() <= 0:
        return 0.0
    rates = column.rate
    auc = 0.0
    for rate in np.unique(rates):
        here = rates == rate
        below_non_events = non_events[rates < rate].sum()
        auc += events[here].sum() * (below_non_events + 0.5 * non_events[here].sum())
    auc /= non_events.sum() * events.sum()
    return float(2.0 * auc - 1.0)


def variance_explained(column: ColumnBins) -> float:
    """1 - within-bin variance / total variance, weighted by the bins' weights."""
    stats = present(column.value_stats, "target statistics")
    total_variance = stats[-1, 1] ** 2
    if not total_variance > 0:
        return 0.0
    within = np.nansum(column.weights * stats[:-1, 1] ** 2) / column.weights.sum()
    return float(1.0 - within / total_variance)


def binning_table(column: ColumnBins, target_type: str, classes, weighted: bool) -> pd.DataFrame:
    """One row per bin, the missing bin last, then a totals row (bin 'Totals')."""
    n_rows = column.counts.sum()
    total_weight = column.weights.sum()
    table = {
        "bin": list(range(column.missing_bin + 1)),
        "label": column.labels(),
        "count": column.counts.tolist(),
        "count_share": (column.counts / n_rows).tolist(),
    }
    totals = {"bin": "Totals", "label": "", "count": int(n_rows), "count_share": 1.0}
    if weighted or target_type == "continuous":
        table["weight"] = column.weights.tolist()
        totals["weight"] = float(total_weight)
    if target_type == "binary":
        class_weights = present(column.class_weights, "class weights")
        non_events, events = class_weights[:, 0], class_weights[:, 1]
        table["non_event"] = non_events.tolist()
        table["event"] = events.tolist()
        table["event_rate"] = column.rate.tolist()
        table["woe"] = present(column.woe, "WoE").tolist()
        iv = information_values(column)
        table["iv"] = iv.tolist()
        totals.update(non_event=float(non_events.sum()), event=float(events.sum()),
                      event_rate=float(events.sum() / total_weight), woe=np.nan,
                      iv=float(iv.sum()))
    elif target_type == "multiclass":
        class_weights = present(column.class_weights, "class weights")
        class_totals = class_weights.sum(axis=0)
        for k, label in enumerate(classes):
            table[f"count_{label}"] = class_weights[:, k].tolist()
            totals[f"count_{label}"] = float(class_totals[k])
        for k, label in enumerate(classes):
            table[f"rate_{label}"] = column.rate[:, k].tolist()
            totals[f"rate_{label}"] = float(class_totals[k] / total_weight)
    else:
        value_stats = present(column.value_stats, "target statistics")
        for k, stat in enumerate(VALUE_STATS):
            table[stat] = value_stats[:-1, k].tolist()
            totals[stat] = float(value_stats[-1, k])
    for key, values in table.items():
        values.append(totals[key])
    frame = pd.DataFrame(table)
    frame["bin"] = pd.Series(table["bin"], dtype=object)
    return frame
