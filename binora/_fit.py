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
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, NamedTuple

import numpy as np

from binora._column import ColumnBins, bin_outputs, regular_range
from binora._column import present as present_value
from binora._input import (CATEGORICAL, NUMERIC, check_total_weight, exact_float32, factorize,
                           read_target)
from binora._merge import (merge_category_rows, merge_rows, worth_merging,
                           worth_merging_categories)
from binora._optimize import choose, regroup
from binora._statistics import bin_fit, value_statistics
from binora._validation import criterion_for


@dataclass(frozen=True)
class FitTarget:
    """What a fit learnt of its target."""

    target_type: str            # binary, multiclass or continuous
    classes: np.ndarray | None  # the sorted classes; None for a continuous target
    criterion: str              # the impurity the trees grow by
    # The encoded classes a fit read and the engine's ClassLabels of them, checked once for
    # every column (see engine_y); None for a continuous target.
    labels: tuple[np.ndarray, Any] | None = dataclasses.field(default=None, compare=False,
                                                              repr=False)

    @property
    def num_classes(self) -> int:
        """The engine's class count: 0 for a continuous target, at least 2 otherwise."""
        return 0 if self.classes is None else max(2, len(self.classes))

    def engine_y(self, codes: np.ndarray):
        """codes as the engine takes them: the fit's own encoded classes as their ClassLabels,
        which spare each column's training a pass over them; any other codes (some of the rows,
        merged rows) as they are."""
        if self.labels is not None and self.labels[0] is codes:
            return self.labels[1]
        return codes


# Classes of a binary target whose event goes without saying: the greater one.
OBVIOUS_EVENTS = ({0, 1}, {False, True}, {-1, 1})


def read_fit_target(y, n_rows: int, target_type: str, criterion: str, pos_label=None):
    """(FitTarget, encoded y) of a target given as values, with the estimator's target_type,
    criterion and pos_label parameters. A binary target's classes are ordered non-event, event,
    and its rows encoded 0 and 1 in that order."""
    from binora import _engine

    found, classes, codes = read_target(y, n_rows, target_type)
    if found == "binary":
        classes, codes = _event_last(classes, codes, pos_label)
    target = FitTarget(found, classes, criterion_for(criterion, found))
    if target.num_classes:
        target = dataclasses.replace(
            target, labels=(codes, _engine.ClassLabels(codes, target.num_classes)))
    return target, codes


def event_class(classes, pos_label):
    """The event among a binary target's classes (as fit orders them: the event last), or None
    when there is none: the second of two classes, and a target's one class when it is the
    event, as pos_label names it or, without pos_label, as the greater of an obvious pair (1
    or True); a target whose one class is the other has no events."""
    labels = np.asarray(classes, dtype=object).tolist()  # NumPy scalars as Python's
    if len(labels) == 2:
        return labels[1]
    if pos_label is not None:
        return labels[0] if labels[0] == pos_label else None
    is_one = isinstance(labels[0], (bool, int, float, np.bool_, np.number)) and labels[0] == 1
    return labels[0] if is_one else None


def _event_last(classes, codes, pos_label):
    labels = classes.tolist()
    # A target of one class that is the event has only events: its rows are coded 1, as the
    # second of two classes are.
    only_events = len(labels) == 1 and event_class(labels, pos_label) is not None
    if pos_label is None:
        if not any(set(labels) <= obvious for obvious in OBVIOUS_EVENTS):
            raise ValueError(f"y has the classes {labels}, of which none is the event by "
                             "convention; say which is with pos_label, e.g. "
                             f"pos_label={labels[-1]!r}")
        return classes, np.ones_like(codes) if only_events else codes
    matches = [k for k, label in enumerate(labels) if label == pos_label]
    if not matches:
        raise ValueError(f"pos_label={pos_label!r} is not a class of y; the classes are "
                         f"{labels}")
    if matches[0] == len(labels) - 1:
        return classes, np.ones_like(codes) if only_events else codes
    # The event is the first of two sorted classes: swap them.
    return classes[::-1].copy(), (1 - codes.astype(np.int64)).astype(np.uint64)


@dataclass(frozen=True)
class ColumnSettings:
    """How one column is binned, in the estimator's terms (see TreeBinner's parameters)."""

    strategy: str                    # "optimal": leaves merged by the optimiser; "tree": leaves
    max_bins: int | None             # greatest number of bins without the missing bin
    min_bin_size: int | float        # least rows per bin: a count (int) or a share (float)
    min_gain: float                  # least gain of a split
    max_depth: int | None            # greatest depth of the tree; None: no limit
    max_prebins: int                 # optimal: leaves of the over-grown tree
    min_prebin_size: int | float     # optimal: least rows per leaf, a count or a share
    monotonic_trend: str | None      # optimal: None, "auto", or a trend of _optimize.TRENDS
    min_expected_events: float       # optimal, binary: least expected events, non-events per bin
    min_bin_events: float            # optimal, binary: least event and non-event weight per bin
    min_rate_diff: float             # optimal: least rate difference of adjacent bins
    max_pvalue: float | None         # optimal: adjacent bins differ at this significance
    min_category_size: float | None  # optimal: categories rarer than this share are pooled
    special_values: list | None      # values binned apart, between regular and missing bins
    special_bins: str                # "separate": a bin per special value; "shared": one
    user_splits: list | None         # the modeller's cut points or category groups; no tree

    @classmethod
    def from_params(cls, params: dict[str, Any]) -> ColumnSettings:
        """The settings named in an estimator's parameters (other parameters are ignored)."""
        return cls(**{f.name: params[f.name] for f in dataclasses.fields(cls)})

    def replace(self, overrides: dict[str, Any]) -> ColumnSettings:
        return dataclasses.replace(self, **overrides)

    def numeric_specials(self) -> np.ndarray:
        """The special values of a numeric column, float32 as it is binned in."""
        return np.asarray(sum(_special_groups(self, numeric=True), []), np.float32)

    def min_leaf_size(self, n_rows: int) -> int:
        return _rows(self.min_bin_size, n_rows)

    def growth(self, n_rows: int, target: FitTarget) -> dict[str, Any]:
        """The engine's growth arguments for a column of n_rows rows: the final bins' limits
        for the tree strategy, the candidates' for the optimal one."""
        max_leaves: int | None
        if self.strategy == "optimal":
            min_leaf_size, max_leaves = _rows(self.min_prebin_size, n_rows), self.max_prebins
        else:
            min_leaf_size, max_leaves = self.min_leaf_size(n_rows), self.max_bins
        return dict(num_classes=target.num_classes, criterion=target.criterion,
                    min_leaf_size=min_leaf_size, min_gain=float(self.min_gain),
                    max_depth=_limit(self.max_depth, n_rows),
                    max_leaf_nodes=_limit(max_leaves, n_rows))

    def constraints(self, n_rows: int) -> dict[str, Any]:
        """The optimiser's constraints for a column of n_rows rows."""
        return dict(max_bins=_limit(self.max_bins, n_rows),
                    min_bin_count=self.min_leaf_size(n_rows),
                    min_expected_events=float(self.min_expected_events),
                    min_bin_events=float(self.min_bin_events), trend=self.monotonic_trend,
                    min_rate_diff=float(self.min_rate_diff),
                    max_pvalue=1.0 if self.max_pvalue is None else float(self.max_pvalue))


def _rows(size, n_rows: int) -> int:
    """A count of rows from a count (int) or a share of n_rows (float). A count above n_rows
    is n_rows + 1, which no bin reaches either, so that it fits the engine's integers."""
    if isinstance(size, (int, np.integer)):
        return min(int(size), n_rows + 1)
    return max(1, math.ceil(size * n_rows - 1e-9))


def _limit(value: int | None, n_rows: int) -> int:
    """The engine's form of a limit on bins, leaves or depth: 0 for None (no limit). A limit
    above n_rows + 1 never binds, and is passed as n_rows + 1 to fit the engine's integers."""
    return 0 if value is None else min(int(value), n_rows + 1)


class FittedColumn(NamedTuple):
    bins: ColumnBins
    problem: str | None  # what to warn about, e.g. a constant column; None when all is well
    unmet: str | None = None  # a constraint the bins could not meet; None when all were met


class _Rows(NamedTuple):
    """A column's training rows, raw (counts None) or merged, as the engine takes them."""

    values: np.ndarray            # float32 values of a numeric column, or category codes
    codes: np.ndarray             # the encoded target of each row
    weights: np.ndarray | None    # float32 raw weights (None: 1 each), float64 merged weights
    counts: np.ndarray | None     # merged rows: raw rows each stands for

    @property
    def n_rows(self) -> int:
        return len(self.codes) if self.counts is None else int(self.counts.sum())

    def engine_rows(self) -> dict[str, Any]:
        if self.counts is not None and len(self.counts) == 0:
            # No merged rows (all were special values): the engine takes no empty merged
            # table, and fits them as no raw rows, as in memory.
            return dict(sample_weight=None)
        rows: dict[str, Any] = dict(sample_weight=self.weights)
        if self.counts is not None:
            rows["counts"] = self.counts
        return rows

    def with_values(self, values) -> _Rows:
        return self._replace(values=values)

    def take(self, keep: np.ndarray) -> _Rows:
        """The rows at the positions (or under the mask) keep."""
        return _Rows(self.values[keep], self.codes[keep],
                     None if self.weights is None else self.weights[keep],
                     None if self.counts is None else self.counts[keep])

    def without(self, positions: np.ndarray) -> _Rows:
        """The rows but those at the positions."""
        keep = np.ones(len(self.codes), bool)
        keep[positions] = False
        return self.take(keep)


def fit_values(name: str, kind: str, values, codes: np.ndarray, weights: np.ndarray | None,
               target: FitTarget, settings: ColumnSettings) -> FittedColumn:
    """The bins of one column of raw rows: values float32 for a numeric column (NaN, +-inf
    missing), the raw categories for a categorical one; codes the encoded target, weights
    float32 or None."""
    if kind == NUMERIC:
        return _fit_numeric_column(name, _Rows(values, codes, weights, None), target, settings,
                                   merge=True)
    category_codes, categories = factorize(values, name)
    return _fit_categorical_column(name, _Rows(category_codes, codes, weights, None),
                                   categories, target, settings)


def fit_merged(name: str, kind: str, values, codes: np.ndarray, weights: np.ndarray,
               counts: np.ndarray, target: FitTarget, settings: ColumnSettings,
               edges: np.ndarray | None = None,
               value_range: tuple[float, float] | None = None,
               weighted: bool = True) -> FittedColumn:
    """The bins of one column given as merged rows: row i stands for counts[i] raw rows that
    share values[i] and the target codes[i], with total weight weights[i] (read as float64,
    counts as int64; rows passed on unfolded may come narrower). The bins
    equal those of the raw rows. edges: the pre-bin edges the values were rounded up to, if
    any; cuts then fall on them, and value_range is the range of the raw rows' regular values,
    which the rounded ones no longer show. weighted: whether the raw rows carried weights
    (without, each weighs 1)."""
    if kind == CATEGORICAL:
        category_codes, categories = factorize(values, name)
        return _fit_categorical_column(name, _Rows(category_codes, codes,
                                                   np.asarray(weights, np.float64),
                                                   np.asarray(counts, np.int64)),
                                       categories, target, settings)
    values = np.ascontiguousarray(values, np.float32)
    raw = _raw_weights(weights, counts, weighted)
    if raw is not None:
        # Merged rows of one row each are raw rows (a backend passes on a column that barely
        # folds so): they are fitted as in memory, which may merge them itself.
        return _fit_numeric_column(name, _Rows(values, codes, raw[0], None), target, settings,
                                   merge=True, edges=edges, value_range=value_range)
    return _fit_numeric_column(name, _Rows(values, codes, np.asarray(weights, np.float64),
                                           np.asarray(counts, np.int64)), target, settings,
                               edges=edges, value_range=value_range)


def _raw_weights(weights, counts, weighted):
    """(the float32 weights of the raw rows, None when not weighted) when every merged row
    stands for one raw row whose weight float32 holds exactly, as in memory raw rows' weights
    are read; None otherwise."""
    if len(counts) == 0 or not np.all(counts == 1):
        return None
    if not weighted:
        return (None,)
    narrow = exact_float32(weights)
    return None if narrow is None else (narrow,)


def _fit_numeric_column(name, rows: _Rows, target, settings, *, merge=False, edges=None,
                        value_range=None) -> FittedColumn:
    """merge: raw rows may be merged before the engine when that pays (see _merge);
    value_range: that of rows rounded to edges, which only the raw rows give."""
    specials = _special_groups(settings, numeric=True)
    if edges is None:
        value_range = regular_range(rows.values, settings.numeric_specials())
    if not specials:
        fit, trend, unmet = _numeric_bins(rows, target, settings, merge=merge, edges=edges)
        return _bins_of_fit(fit, NUMERIC, name, target, trend=trend, unmet=unmet,
                            value_range=value_range)
    special_rows = _special_of_values(rows.values, specials)
    rows_of_bins = rows.without(special_rows.rows) if len(special_rows.rows) else rows
    fit, trend, unmet = _numeric_bins(rows_of_bins, target, settings, merge=merge, edges=edges)
    fit = _with_specials(fit, rows, special_rows, len(specials), target)
    return _bins_of_fit(fit, NUMERIC, name, target, trend=trend, unmet=unmet,
                        specials=specials, value_range=value_range)


def _numeric_bins(rows: _Rows, target, settings, *, merge=False, edges=None):
    """(fit, trend, unmet) of the rows of a numeric column's regular and missing bins: the
    modeller's cut points, the tree's leaves, or the optimal unions of its leaves."""
    if settings.user_splits is not None:
        cuts = np.asarray(settings.user_splits, np.float64)
        bins = np.searchsorted(cuts, rows.values.astype(np.float64), side="left")
        bins[~np.isfinite(rows.values)] = len(cuts) + 1
        fit = bin_fit(bins, len(cuts) + 2, rows.codes, rows.weights, rows.counts,
                      target.num_classes)
        fit.update(num_leaves=len(cuts) + 1, thresholds=np.append(cuts, np.inf))
        return fit, None, None
    weightless = None if rows.weights is None else _weightless_fit(
        rows, np.isfinite(rows.values), target)
    if weightless is not None:
        return weightless, None, None
    growth = settings.growth(rows.n_rows, target)
    if merge and rows.counts is None:
        fit = _fit_numeric(rows.values, rows.codes, rows.weights, growth, target)
    else:
        from binora import _engine

        fit = _engine.fit_numeric(rows.values, target.engine_y(rows.codes),
                                  **rows.engine_rows(), **growth)
    fit = _without_residue(fit)
    trend = unmet = None
    if settings.strategy == "optimal":
        fit, trend, unmet = _optimal(fit, rows, target, settings)
    if edges is not None:
        # A cut between two pre-bins' edges is the lower edge: the same rows on each side.
        cuts = fit["thresholds"][:-1]
        snapped = edges[np.searchsorted(edges, cuts, side="right") - 1]
        fit["thresholds"][:-1] = snapped.astype(np.float64)
    return fit, trend, unmet


def _weightless_fit(rows: _Rows, present: np.ndarray, target):
    """The fit of a column whose rows with a value (under the mask present) all weigh nothing:
    one bin of them, then the missing bin. A tree has nothing to split there (the engine
    refuses a root of weight 0 for a continuous target). None for any other column."""
    if rows.weights is None or not present.any() or np.any((rows.weights > 0) & present):
        return None
    fit = bin_fit(np.where(present, 0, 1), 2, rows.codes, rows.weights, rows.counts,
                  target.num_classes)
    fit.update(num_leaves=1, thresholds=np.array([np.inf]), weightless=True)
    return fit


def _special_groups(settings, numeric, categories=None):
    """The special values of a column grouped by bin: one group per value, or one group of
    all. A numeric column takes the numbers among them (as float32, the precision it is binned
    in); a categorical one the strings when its categories are strings, else the others."""
    values = [] if settings.special_values is None else list(settings.special_values)
    texts = numeric is False and bool(categories) and all(isinstance(c, str) for c in categories)
    values = [v for v in values if isinstance(v, (str, bytes)) == texts]
    if not values:
        return []
    return [[v] for v in values] if settings.special_bins == "separate" else [list(values)]


class _SpecialRows(NamedTuple):
    """The rows of a column that hold special values, few beside the column's rows."""

    rows: np.ndarray  # their positions, ascending
    bins: np.ndarray  # the special bin of each


def _special_of_values(values, specials) -> _SpecialRows:
    """The rows whose values are special, and their special bins."""
    rows = np.flatnonzero(np.isin(values, np.asarray(sum(specials, []), np.float32)))
    bins = np.full(len(rows), -1, np.int64)
    for k, group in enumerate(specials):
        bins[np.isin(values[rows], np.asarray(group, np.float32))] = k
    return _SpecialRows(rows, bins)


def _with_specials(fit, rows: _Rows, special: _SpecialRows, n_special, target):
    """fit, with the special bins (of the special rows) between the regular bins and the
    missing bin, and the statistics of all rows over every row."""
    n = fit["num_leaves"]
    in_special = rows.take(special.rows)
    tallies = bin_fit(special.bins, n_special, in_special.codes, in_special.weights,
                      in_special.counts, target.num_classes)
    out = dict(fit)
    for key in ("counts", "weights", "class_weights"):
        if key in fit:
            out[key] = np.concatenate([fit[key][:n], tallies[key], fit[key][n:]])
    if "value_stats" in fit:
        overall = value_statistics(np.zeros(len(rows.codes), np.int64), 1, rows.codes,
                                   rows.weights)[0]
        out["value_stats"] = np.concatenate([fit["value_stats"][:n],
                                             tallies["value_stats"][:n_special],
                                             fit["value_stats"][n:n + 1], overall[None]])
    return out


def _optimal(fit, rows: _Rows, target, settings):
    """(fit, trend, problem): the leaves of fit merged into the optimal bins."""
    from binora import _engine

    m = fit["num_leaves"]
    if m == 0:
        return fit, None, None

    def bins_of_rows(cuts):
        # Only a continuous target's medians need the rows: class targets' bins are sums.
        values64 = rows.values.astype(np.float64)
        bins = np.searchsorted(cuts, values64, side="left")
        bins[~np.isfinite(values64)] = len(cuts) + 1
        return bins, rows.codes, rows.weights

    scores = None
    if target.criterion == "absolute_error":
        values64 = rows.values.astype(np.float64)
        candidate = np.searchsorted(fit["thresholds"][:m - 1], values64, side="left")
        candidate[~np.isfinite(values64)] = -1
        scores = _engine.absolute_error_interval_scores(
            candidate.astype(np.int64), rows.codes, None if rows.weights is None else
            rows.weights.astype(np.float64), m)
    choice = choose(fit, target, settings.constraints(rows.n_rows), scores)
    return regroup(fit, choice.ends, target.target_type, bins_of_rows), choice.trend, \
        choice.problem


def _fit_categorical_column(name, rows: _Rows, categories, target, settings) -> FittedColumn:
    """A categorical column: by the modeller's groups; by the chain of category bins for the
    tree strategy and for multiclass targets; otherwise its categories ordered by event rate
    (or mean target) and binned in that order like a numeric column, so that bins come in risk
    order. Special values are categories with bins of their own."""
    specials = _special_groups(settings, numeric=False, categories=categories)
    categories = list(categories)
    special_of_code = np.full(len(categories), -1, np.int64)
    for k, group in enumerate(specials):
        for value in group:
            if value in categories:
                special_of_code[categories.index(value)] = k
            else:  # unseen in fit, still its special bin's at transform
                categories.append(value)
                special_of_code = np.append(special_of_code, k)
    codes = rows.values
    of_row = np.full(len(codes), -1, np.int64)
    of_row[codes >= 0] = special_of_code[codes[codes >= 0]]
    special_rows = np.flatnonzero(of_row >= 0)
    special_of_row = _SpecialRows(special_rows, of_row[special_rows])
    regular = rows.without(special_rows) if len(special_rows) else rows
    n_categories = len(categories)
    trend = problem = unmet = None
    if settings.user_splits is not None:
        fit = _fixed_groups(name, regular, categories, special_of_code, settings.user_splits,
                            target)
    elif settings.strategy == "tree" or target.target_type == "multiclass":
        growth = settings.growth(regular.n_rows, target)
        fit = None if regular.weights is None else _weightless_fit(
            regular, regular.values >= 0, target)
        if fit is not None:
            fit["category_bins"] = np.zeros(n_categories, np.int64)
        elif regular.counts is None:
            fit = _named(name, _fit_categorical, regular.values, n_categories, regular.codes,
                         regular.weights, growth)
        else:
            from binora import _engine

            fit = _named(name, _engine.fit_categorical, regular.values, n_categories,
                         regular.codes, **regular.engine_rows(), **growth)
        fit = _without_residue(fit)
    else:
        rank = category_ranks(regular, n_categories, target, settings.min_category_size)
        ranked = np.full(len(regular.values), np.nan)
        present = regular.values >= 0
        ranked[present] = rank[regular.values[present]]
        fit, trend, unmet = _numeric_bins(regular.with_values(ranked.astype(np.float32)),
                                          target, settings, merge=regular.counts is None)
        cuts = fit["thresholds"][:-1]
        if fit.get("constant"):
            problem = "is constant: it gets one bin"
        fit["category_bins"] = np.searchsorted(cuts, rank.astype(np.float32).astype(np.float64),
                                               side="left").astype(np.int64)
    if specials:
        fit = _with_specials(fit, rows, special_of_row, len(specials), target)
        fit["category_bins"] = np.where(special_of_code >= 0,
                                        fit["num_leaves"] + special_of_code,
                                        fit["category_bins"])
    return _bins_of_fit(fit, CATEGORICAL, name, target, categories, trend=trend,
                        problem=problem, unmet=unmet, specials=specials)


def _fixed_groups(name, rows: _Rows, categories, special_of_code, groups, target):
    """The fit of a categorical column whose bins are the modeller's groups of categories; the
    categories seen in fit that no group names (and no special value) form one more bin."""
    group_of_code = np.full(len(categories), -1, np.int64)
    for k, group in enumerate(groups):
        for value in group:
            if value not in categories:
                raise ValueError(f"user_splits of column {name!r} name the category {value!r}, "
                                 "which fit did not see")
            group_of_code[categories.index(value)] = k
        if all(special_of_code[categories.index(value)] >= 0 for value in group):
            raise ValueError(f"user_splits of column {name!r} hold the group {group!r}, all of "
                             "whose categories are special values, which get bins of their own")
    rest = (group_of_code < 0) & (special_of_code < 0)
    n_bins = len(groups) + int(rest.any())
    group_of_code[rest] = len(groups)
    group_of_code[special_of_code >= 0] = 0  # replaced by the special bins afterwards
    codes = rows.values
    bins = np.full(len(codes), n_bins, np.int64)
    bins[codes >= 0] = group_of_code[codes[codes >= 0]]
    fit = bin_fit(bins, n_bins + 1, rows.codes, rows.weights, rows.counts, target.num_classes)
    fit.update(num_leaves=n_bins, category_bins=group_of_code)
    return fit


def category_ranks(rows: _Rows, n_categories, target, min_share):
    """The place of every category (float64) in ascending order of event rate or mean target,
    ties by category; categories holding less than min_share of the rows with a category share
    one place, that of their pooled rate."""
    codes = rows.values
    present = codes >= 0
    cats = codes[present]
    weights = np.ones(len(codes)) if rows.weights is None else rows.weights.astype(np.float64)
    weights = weights[present]
    counts = np.ones(len(cats)) if rows.counts is None else rows.counts[present].astype(
        np.float64)
    y = rows.codes[present].astype(np.float64)  # event (1) or not (0), or the target
    group = np.arange(n_categories)
    if min_share is not None and len(cats):
        share = np.bincount(cats, weights=counts, minlength=n_categories) / counts.sum()
        rare = share < min_share
        if rare.sum() > 1:
            group = np.where(rare, n_categories, group)  # one extra group: "other"
    row_group = group[cats]
    n_groups = n_categories + 1
    total = np.bincount(row_group, weights=weights, minlength=n_groups)
    with np.errstate(invalid="ignore", divide="ignore"):
        rate = np.bincount(row_group, weights=weights * y, minlength=n_groups) / total
    overall = float((weights * y).sum() / weights.sum()) if weights.sum() > 0 else 0.0
    rate = np.where(total > 0, rate, overall)
    group_order = np.lexsort((np.arange(n_groups), rate))
    place = np.empty(n_groups)
    place[group_order] = np.arange(n_groups)
    return place[group]


# Tables of fewer rows are fitted on one thread whatever n_jobs: their columns' fits are mostly
# Python, which threads take turns at, and two threads fitting 10,000-row columns take longer
# than one (a fifth longer, measured on two cores).
THREADED_FIT_ROWS = 15_000


def fit_columns(fit_column, n_columns: int, n_rows: int, n_threads: int) -> list:
    """[fit_column(j) for j in range(n_columns)], the columns having n_rows rows (the most of
    any, for merged rows), on up to n_threads threads, each column's training reusing the
    memory of the one before (see reused_memory)."""
    n_threads = min(n_threads, n_columns) if n_rows >= THREADED_FIT_ROWS else 1
    with reused_memory():
        if n_threads > 1:
            with ThreadPoolExecutor(max_workers=n_threads) as pool:
                return list(pool.map(fit_column, range(n_columns)))
        return [fit_column(j) for j in range(n_columns)]


def reused_memory():
    """A context for fitting many columns: the engine keeps the large arrays of each column's
    training for the next column's, rather than returning them to the operating system, whose
    fresh pages cost a fault each. The memory is freed when the context ends."""
    from binora import _engine

    return _engine.MemoryReuse()


def fit_merged_tables(tables, kinds, names, edges, target_type: str, criterion: str,
                      pos_label, settings_of, weighted: bool, ranges=None, n_threads: int = 1):
    """(FitTarget, FittedColumn of every column) from the merged rows a backend gathered:
    tables[j] a frame with columns value, y, weight and count; edges the pre-bin edges of the
    columns that have them, ranges the range of their regular values (see fit_merged);
    settings_of(name) the column's ColumnSettings. Up to n_threads threads fit the columns, as
    in memory."""
    # Rows a backend passed on unfolded come in narrow types (float32 weights, int8 counts),
    # widened only where they are merged rows.
    n_rows = int(tables[0]["count"].to_numpy().sum(dtype=np.int64))
    if n_rows < 1:
        raise ValueError("Found array with 0 sample(s) while a minimum of 1 is required.")
    if weighted:
        check_total_weight(tables[0]["weight"].to_numpy().sum(dtype=np.float64))
    # Each column's table holds every target value, so each reads to the same target; columns
    # a backend collected raw share one y, read once.
    targets = []
    read: dict = {}  # the last y read, by its memory, and what it read to
    for table in tables:
        y = table["y"].to_numpy()
        memory = (y.__array_interface__["data"][0], y.shape, y.strides, y.dtype.str)
        if memory not in read:
            read = {memory: read_fit_target(y, len(table), target_type, criterion, pos_label)}
        targets.append(read[memory])

    def fit_column(j):
        table = tables[j]
        target, codes = targets[j]
        return fit_merged(names[j], kinds[j], table["value"], codes, table["weight"].to_numpy(),
                          table["count"].to_numpy(), target, settings_of(names[j]),
                          edges.get(j), value_range=(ranges or {}).get(j), weighted=weighted)

    fitted = fit_columns(fit_column, len(tables), max(len(table) for table in tables),
                         n_threads)
    return targets[-1][0], fitted


def _without_residue(fit: dict) -> dict:
    """The engine's fit with no weight below zero. The engine weighs a leaf as its parent less
    its sibling: where row weights span many orders of magnitude, that leaves rounding residue
    of either sign (-1.7e-12 beside 9e18), and a weight below zero is none."""
    for key in ("weights", "class_weights"):
        if key in fit:
            fit[key] = np.maximum(fit[key], 0.0)
    return fit


def _named(name, fit, *args, **kwargs):
    """fit(*args, **kwargs), its ValueError (a column the engine cannot fit) naming the
    column."""
    try:
        return fit(*args, **kwargs)
    except ValueError as error:
        raise ValueError(f"column {name!r}: {error}") from error


def _bins_of_fit(fit, kind, name, target: FitTarget, categories=None, *, trend=None,
                 problem=None, unmet=None, specials=None, value_range=None) -> FittedColumn:
    """The fitted bins of a column from the engine's fit, and the problem to warn about."""
    n_bins = fit["num_leaves"]
    if kind == NUMERIC:
        cuts = fit["thresholds"][:-1] if n_bins > 0 else np.empty(0)
        category_bins = None
        if fit.get("constant"):
            problem = "is constant: it gets one bin"
    else:
        cuts = None
        category_bins = fit["category_bins"]
        if len(categories) == 1:
            problem = "has a single category: it gets one bin"
    if fit.get("weightless"):
        problem = "has no weight but in the missing bin: it gets one bin"
    if n_bins == 0:
        problem = "has no values: every row goes to the missing bin"
    class_weights = fit.get("class_weights")
    value_stats = fit.get("value_stats")
    woe, rate = bin_outputs(target.target_type, fit["counts"], fit["weights"], class_weights,
                            value_stats)
    column = ColumnBins(name=name, kind=kind, n_bins=n_bins, cuts=cuts, categories=categories,
                        category_bins=category_bins, counts=fit["counts"],
                        weights=fit["weights"], class_weights=class_weights,
                        value_stats=value_stats, woe=woe, rate=rate, trend=trend,
                        specials=specials or None, value_range=value_range)
    return FittedColumn(column, problem, unmet)


def _fit_numeric(values, codes, weights, growth, target: FitTarget):
    """The engine's fit of a numeric column, from merged rows when the column has few distinct
    values (see _merge): the same fit, faster."""
    from binora import _engine

    merged = merge_rows(values, codes, weights, growth["num_classes"]) if worth_merging(
        values) else None
    if merged is None:
        return _engine.fit_numeric(values, target.engine_y(codes), sample_weight=weights,
                                   **growth)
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
