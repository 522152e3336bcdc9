"""TreeBinner: supervised binning of many columns, in scikit-learn's transformer style."""

from __future__ import annotations

import math
import numbers
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from joblib import effective_n_jobs
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted, validate_data

from binora._column import (ColumnBins, bin_outputs, binary_gini, binning_table,
                            information_values, present, variance_explained)
from binora._input import (CATEGORICAL, NUMERIC, Table, factorize, feature_names,
                           read_sample_weight, read_target)
from binora._merge import merge_category_rows, merge_rows, worth_merging, \
    worth_merging_categories

TARGET_TYPES = ("auto", "binary", "multiclass", "continuous")
CLASS_CRITERIA = ("gini", "entropy")
VALUE_CRITERIA = ("squared_error", "absolute_error")
OUTPUTS = ("index", "woe", "rate", "label", "onehot")


class DegenerateColumnWarning(UserWarning):
    """A column is constant or has no values at all; it gets one bin (or only the missing bin)."""


class TreeBinner(TransformerMixin, BaseEstimator):
    """Bins every column of a table by a decision tree grown against the target.

    Numeric columns are cut into intervals by a threshold tree; categorical columns (pandas
    category, object, string or bool dtype, polars String, Categorical or Boolean, and the
    columns named in ``categorical_features``) are grouped by a tree over their categories. The
    tree's leaves are the bins, numbered 0 .. n_bins-1 in ascending value order (numeric) or in
    the order the categories were split off (categorical). One more bin, numbered n_bins, is the
    missing bin: NaN, +-inf, None, and categories not seen in fit go there.

    Parameters
    ----------
    target_type : {"auto", "binary", "multiclass", "continuous"}, default="auto"
        "auto" asks ``sklearn.utils.multiclass.type_of_target``.
    criterion : {"auto", "gini", "entropy", "squared_error", "absolute_error"}, default="auto"
        "auto" is gini for class targets and squared_error for continuous ones.
    max_bins : int or None, default=10
        Greatest number of bins per column, the missing bin not counted. None: no limit.
    min_bin_size : float or int, default=0.05
        Least number of rows per bin: a float in (0, 1] is a share of the rows given to fit, an
        int a count of rows (weights do not count).
    min_gain : float, default=1e-7
        Least gain of a split: the decrease of impurity weighted by the node's share of weight.
    max_depth : int or None, default=None
        Greatest depth of the tree. None: no limit.
    categorical_features : list of str or int, array of bool, or None, default=None
        Columns to bin as categories whatever their dtype, by name, index or mask.
    output : {"index", "woe", "rate", "label", "onehot"}, default="index"
        What ``transform`` returns per column: the bin number; the bin's weight of evidence
        (binary targets only); its event rate, its class shares (one column per class) or its
        mean target (continuous); its label (interval or category group, "Missing"); or one
        indicator column per bin, the missing bin last.
    n_jobs : int or None, default=None
        Number of threads that bin columns in parallel (the native code releases the GIL).
        None means 1, -1 all processors.
    max_distinct : int, default=1_000_000
        Fits of dask collections only: a numeric column with more distinct values than this is
        first pre-binned to ``prebins`` quantile edges from a distributed quantile pass; its
        cuts then fall on those edges, its counts and statistics stay exact, and a
        ``PrebinnedColumnWarning`` names it. Every other column is fitted exactly.
    prebins : int, default=4096
        The number of quantile edges of a pre-binned column.

    Weight of evidence
    ------------------
    WoE of a bin = ln(share of all non-events in the bin / share of all events in the bin), as
    in credit scoring: a higher WoE means a lower event rate (lower risk). The event is the
    greater of the two classes (``classes_[1]``). Before taking shares, half the mean row
    weight is added to the non-event and the event weight of every bin that holds rows, so no
    WoE is infinite; the information value uses the same shares.

    Missing bin
    -----------
    When fit saw missing values, the missing bin has its own WoE, rate and statistics from them.
    When it saw none, the missing bin gets WoE 0 and the overall event rate, class shares or
    mean, which is what a value missing at transform then receives.

    Attributes
    ----------
    n_features_in_, feature_names_in_ : as in scikit-learn.
    target_type_ : str; classes_ : array of the classes (None for a continuous target).
    criterion_ : the criterion used.
    prebinned_ : dict column name -> array of the quantile edges a column was pre-binned to
        (fits of dask collections only; empty otherwise).
    n_bins_ : array of int, the bins of each column without the missing bin.
    thresholds_ : dict column name -> array of cut points of a numeric column; bin k holds the
        values x with cut[k-1] < x <= cut[k].
    category_groups_ : dict column name -> list, per bin, of the categories of a categorical
        column.
    """

    def __init__(self, *, target_type="auto", criterion="auto", max_bins=10, min_bin_size=0.05,
                 min_gain=1e-7, max_depth=None, categorical_features=None, output="index",
                 n_jobs=None, max_distinct=1_000_000, prebins=4096):
        self.target_type = target_type
        self.criterion = criterion
        self.max_bins = max_bins
        self.min_bin_size = min_bin_size
        self.min_gain = min_gain
        self.max_depth = max_depth
        self.categorical_features = categorical_features
        self.output = output
        self.n_jobs = n_jobs
        self.max_distinct = max_distinct
        self.prebins = prebins

    # -- fitting ---------------------------------------------------------------------------

    def fit(self, X, y, sample_weight=None):
        """Grows one tree per column of X against y. Returns self.

        Nothing of an earlier fit changes unless this fit succeeds.
        """
        self._check_params()
        from binora._dask import fit_dask, is_dask_collection

        if any(is_dask_collection(a) for a in (X, y, sample_weight)):
            return fit_dask(self, X, y, sample_weight)
        table = Table(X)
        names_in = feature_names(X)
        target_type, classes, target = read_target(y, table.n_rows, self.target_type)
        criterion = self._resolve_criterion(target_type)
        self._check_output(self.output, target_type)
        weights = read_sample_weight(sample_weight, table.n_rows)
        kinds = self._column_kinds(table, names_in)
        names = ([str(name) for name in names_in] if names_in is not None
                 else [f"x{j}" for j in range(table.n_columns)])
        growth = self._growth(classes, criterion, table.n_rows)

        def fit_column(j):
            return _fit_column(table, j, kinds[j], names[j], target, weights, target_type,
                               growth)

        n_threads = min(effective_n_jobs(self.n_jobs), table.n_columns)
        if n_threads > 1:
            with ThreadPoolExecutor(max_workers=n_threads) as pool:
                fitted = list(pool.map(fit_column, range(table.n_columns)))
        else:
            fitted = [fit_column(j) for j in range(table.n_columns)]
        return self._adopt(fitted, names_in, target_type, classes, criterion, weights is not None)

    def _growth(self, classes, criterion, n_rows):
        """The engine's growth arguments for a fit of n_rows rows."""
        return dict(
            num_classes=0 if classes is None else max(2, len(classes)),
            criterion=criterion,
            min_leaf_size=self._min_leaf_size(n_rows),
            min_gain=float(self.min_gain),
            max_depth=0 if self.max_depth is None else int(self.max_depth),
            max_leaf_nodes=0 if self.max_bins is None else int(self.max_bins),
        )

    def _adopt(self, fitted, names_in, target_type, classes, criterion, weighted,
               prebinned=None):
        """Warns about the problems of the fitted (column, problem) pairs and makes them the
        fitted state. Returns self."""
        for column, problem in fitted:
            if problem:
                warnings.warn(f"column {column.name!r} {problem}", DegenerateColumnWarning,
                              stacklevel=3)
        self._set_fitted_state(
            columns=[column for column, _ in fitted], names_in=names_in,
            target_type=target_type, classes=classes, criterion=criterion, weighted=weighted)
        self.prebinned_ = {} if prebinned is None else prebinned
        return self

    def _set_fitted_state(self, *, columns, names_in, target_type, classes, criterion,
                          weighted):
        """Replaces every fitted attribute at once (after a successful fit or from a dict)."""
        self.columns_ = columns
        self.n_features_in_ = len(columns)
        if names_in is not None:
            self.feature_names_in_ = np.asarray(names_in, dtype=object)
        elif hasattr(self, "feature_names_in_"):
            del self.feature_names_in_
        self.target_type_ = target_type
        self.classes_ = classes
        self.criterion_ = criterion
        self.weighted_ = weighted
        self.n_bins_ = np.array([c.n_bins for c in columns], dtype=np.int64)
        self.thresholds_ = {c.name: c.cuts for c in columns if c.kind == NUMERIC}
        self.category_groups_ = {
            c.name: [[cat for cat, b in zip(c.categories, c.category_bins) if b == k]
                     for k in range(c.n_bins)]
            for c in columns if c.kind == CATEGORICAL}

    def _check_params(self):
        _check_choice("target_type", self.target_type, TARGET_TYPES)
        _check_choice("criterion", self.criterion, ("auto", *CLASS_CRITERIA, *VALUE_CRITERIA))
        _check_choice("output", self.output, OUTPUTS)
        _check_int("max_bins", self.max_bins, 1, allow_none=True)
        _check_int("max_depth", self.max_depth, 1, allow_none=True)
        _check_int("max_distinct", self.max_distinct, 1)
        _check_int("prebins", self.prebins, 2)
        if _is_int(self.min_bin_size):
            _check_int("min_bin_size", self.min_bin_size, 1)
        elif isinstance(self.min_bin_size, numbers.Real) and not isinstance(self.min_bin_size,
                                                                            bool):
            if not 0.0 < float(self.min_bin_size) <= 1.0:
                raise ValueError("min_bin_size must be a share in (0, 1] or a count >= 1; got "
                                 f"{self.min_bin_size!r}")
        else:
            raise TypeError(f"min_bin_size must be a float or an int; got "
                            f"{type(self.min_bin_size).__name__}")
        if isinstance(self.min_gain, bool) or not isinstance(self.min_gain, numbers.Real):
            raise TypeError(f"min_gain must be a number; got {type(self.min_gain).__name__}")
        if not float(self.min_gain) >= 0 or not math.isfinite(self.min_gain):
            raise ValueError(f"min_gain must be finite and >= 0; got {self.min_gain!r}")
        if self.n_jobs is not None:
            _check_int("n_jobs", self.n_jobs, None)
            if self.n_jobs == 0:
                raise ValueError("n_jobs == 0 has no meaning; use None, a positive count or -1")

    def _resolve_criterion(self, target_type):
        if self.criterion == "auto":
            return "squared_error" if target_type == "continuous" else "gini"
        allowed = VALUE_CRITERIA if target_type == "continuous" else CLASS_CRITERIA
        if self.criterion not in allowed:
            raise ValueError(f"criterion={self.criterion!r} does not suit a {target_type} "
                             f"target; use one of {allowed}")
        return self.criterion

    @staticmethod
    def _check_output(output, target_type):
        _check_choice("output", output, OUTPUTS)
        if output == "woe" and target_type != "binary":
            raise ValueError(f"output='woe' needs a binary target; this target is {target_type}")

    def _min_leaf_size(self, n_rows):
        if _is_int(self.min_bin_size):
            return int(self.min_bin_size)
        return max(1, math.ceil(self.min_bin_size * n_rows - 1e-9))

    def _column_kinds(self, table, names_in):
        kinds = list(table.kinds)
        chosen = self.categorical_features
        if chosen is None:
            return kinds
        chosen = np.asarray(chosen)
        if chosen.dtype == bool:
            if chosen.shape != (table.n_columns,):
                raise ValueError(f"categorical_features as a mask needs {table.n_columns} "
                                 f"entries; got {chosen.shape}")
            indices = np.flatnonzero(chosen).tolist()
        else:
            indices = []
            for item in chosen.ravel().tolist():
                if isinstance(item, str):
                    if names_in is None or item not in list(names_in):
                        raise ValueError(f"categorical_features names {item!r}, which is not a "
                                         "column of X")
                    indices.append(list(names_in).index(item))
                elif _is_int(item) and -table.n_columns <= item < table.n_columns:
                    indices.append(item % table.n_columns)
                else:
                    raise ValueError(f"categorical_features holds {item!r}, which is neither a "
                                     "column name nor a column index of X")
        for j in indices:
            kinds[j] = CATEGORICAL
        return kinds

    # -- transforming ----------------------------------------------------------------------

    def transform(self, X):
        """The chosen output (see ``output``) for every row of X."""
        check_is_fitted(self, "columns_")
        self._check_output(self.output, self.target_type_)
        from binora._dask import is_dask_collection, transform_dask

        if is_dask_collection(X):
            return transform_dask(self, X)
        table = Table(X)
        validate_data(self, X, reset=False, skip_check_array=True)
        blocks = []
        for j, column in enumerate(self.columns_):
            values = table.numeric(j) if column.kind == NUMERIC else table.categorical(j)
            blocks.append(self._encode(column, column.bins_of(values)))
        return np.hstack(blocks)

    def _encode(self, column: ColumnBins, bins: np.ndarray) -> np.ndarray:
        if self.output == "index":
            return bins[:, None]
        if self.output == "woe":
            return present(column.woe, "WoE")[bins][:, None]
        if self.output == "rate":
            rates = column.rate[bins]
            return rates if rates.ndim == 2 else rates[:, None]
        if self.output == "label":
            return np.asarray(column.labels(), dtype=object)[bins][:, None]
        return (bins[:, None] == np.arange(column.n_bins + 1)).astype(np.float64)

    def get_feature_names_out(self, input_features=None):
        """Names of the columns ``transform`` returns for the current ``output``."""
        check_is_fitted(self, "columns_")
        names = self._input_names(input_features)
        out = []
        for name, column in zip(names, self.columns_):
            if self.output == "rate" and self.target_type_ == "multiclass":
                out += [f"{name}_{label}" for label in self.classes_]
            elif self.output == "onehot":
                out += [f"{name}_{k}" for k in range(column.n_bins)] + [f"{name}_missing"]
            else:
                out.append(name)
        return np.asarray(out, dtype=object)

    def _input_names(self, input_features):
        fitted = getattr(self, "feature_names_in_", None)
        if input_features is None:
            if fitted is not None:
                return list(fitted)
            return [f"x{j}" for j in range(self.n_features_in_)]
        input_features = list(input_features)
        if len(input_features) != self.n_features_in_:
            raise ValueError(f"input_features should have length equal to number of features "
                             f"({self.n_features_in_}), got {len(input_features)}")
        if fitted is not None and input_features != list(fitted):
            raise ValueError("input_features is not equal to feature_names_in_")
        return [str(name) for name in input_features]

    # -- reports ---------------------------------------------------------------------------

    def _column(self, column) -> ColumnBins:
        check_is_fitted(self, "columns_")
        names = [c.name for c in self.columns_]
        if isinstance(column, str) and column in names:
            return self.columns_[names.index(column)]
        if _is_int(column) and -len(names) <= column < len(names):
            return self.columns_[column]
        raise KeyError(f"{column!r} is not a fitted column; the columns are {names}")

    def binning_table(self, column):
        """The bins of one column (name or index) as a pandas DataFrame.

        One row per bin, then the missing bin, then a totals row whose ``bin`` is "Totals".
        Columns: binary targets ``bin, label, count, count_share, [weight], non_event, event,
        event_rate, woe, iv``; multiclass ``bin, label, count, count_share, [weight],
        count_<class>..., rate_<class>...``; continuous ``bin, label, count, count_share,
        weight, mean, std, min, median, max, mad``. ``weight`` appears for classes only when
        fit was given sample weights; class columns hold summed weights (counts without
        weights). ``mad`` is the weighted mean absolute deviation from the weighted median.
        Statistics come from fit: nothing is recomputed from data.
        """
        return binning_table(self._column(column), self.target_type_, self.classes_,
                             self.weighted_)

    def summary(self):
        """One row per column: n_bins (missing bin not counted), missing_share, and iv and gini
        for a binary target or variance_explained for a continuous one."""
        import pandas as pd

        check_is_fitted(self, "columns_")
        rows = []
        for column in self.columns_:
            row = {"column": column.name, "n_bins": column.n_bins,
                   "missing_share": float(column.counts[-1] / column.counts.sum())}
            if self.target_type_ == "binary":
                row["iv"] = float(information_values(column).sum())
                row["gini"] = binary_gini(column)
            elif self.target_type_ == "continuous":
                row["variance_explained"] = variance_explained(column)
            rows.append(row)
        return pd.DataFrame(rows)

    def plot(self, column, ax=None, *, line="rate"):
        """Draws the binning table of one column with matplotlib and returns the Axes.

        Bars show the count share per bin (split by class for class targets) and a line on a
        twin axis the event rate, or the WoE with ``line="woe"`` (binary targets only), or the
        mean for a continuous target. The missing bin is hatched. The figure is never shown.
        """
        from binora._plot import plot_binning

        table = self.binning_table(column)
        return plot_binning(table, self.target_type_, self._column(column).name, ax=ax,
                            line=line)

    # -- saved state -----------------------------------------------------------------------

    def to_dict(self):
        """A JSON-safe, versioned description of the fitted bins and their outputs."""
        from binora._state import binner_to_dict

        check_is_fitted(self, "columns_")
        return binner_to_dict(self)

    @classmethod
    def from_dict(cls, description):
        """A fitted binner rebuilt from ``to_dict``; it transforms without the native engine."""
        from binora._state import binner_from_dict

        return binner_from_dict(cls, description)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        tags.input_tags.categorical = True
        tags.target_tags.required = True
        # The output's dtype follows ``output``, not the input's.
        tags.transformer_tags.preserves_dtype = []
        return tags


def _fit_column(table, j, kind, name, target, weights, target_type, growth):
    """The fitted bins of column j and the problem to warn about (or None)."""
    if kind == NUMERIC:
        return column_of_fit(_fit_numeric(table.numeric(j), target, weights, growth), kind,
                             name, target_type)
    codes, categories = factorize(table.categorical(j), name)
    fit = of_column(name, _fit_categorical, codes, len(categories), target, weights, growth)
    return column_of_fit(fit, kind, name, target_type, categories)


def of_column(name, fit, *args, **kwargs):
    """fit(*args, **kwargs), its ValueError (a column the engine cannot fit) naming the column."""
    try:
        return fit(*args, **kwargs)
    except ValueError as error:
        raise ValueError(f"column {name!r}: {error}") from error


def column_of_fit(fit, kind, name, target_type, categories=None):
    """The fitted bins of a column from the engine's fit, and the problem to warn about (or
    None)."""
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
    woe, rate = bin_outputs(target_type, fit["counts"], fit["weights"], class_weights,
                            value_stats)
    column = ColumnBins(name=name, kind=kind, n_bins=n_bins, cuts=cuts, categories=categories,
                        category_bins=category_bins, counts=fit["counts"],
                        weights=fit["weights"], class_weights=class_weights,
                        value_stats=value_stats, woe=woe, rate=rate)
    return column, problem


def _fit_numeric(values, target, weights, growth):
    """The engine's fit of a numeric column, from merged rows when the column has few distinct
    values (see _merge): the same fit, faster."""
    from binora import _engine

    merged = merge_rows(values, target, weights, growth["num_classes"]) if worth_merging(
        values) else None
    if merged is None:
        return _engine.fit_numeric(values, target, sample_weight=weights, **growth)
    merged_values, merged_target, merged_weights, counts = merged
    return _engine.fit_numeric(merged_values, merged_target, sample_weight=merged_weights,
                               counts=counts, **growth)


def _fit_categorical(codes, n_categories, target, weights, growth):
    """The engine's fit of a categorical column, from merged rows when many rows share their
    category and class or target (see _merge): the same fit, faster and in far less memory."""
    from binora import _engine

    k = growth["num_classes"]
    merged = merge_category_rows(codes, n_categories, target, weights, k) if \
        worth_merging_categories(codes, n_categories, target, k) else None
    if merged is None:
        return _engine.fit_categorical(codes, n_categories, target, sample_weight=weights,
                                       **growth)
    merged_codes, merged_target, merged_weights, counts = merged
    return _engine.fit_categorical(merged_codes, n_categories, merged_target,
                                   sample_weight=merged_weights, counts=counts, **growth)


def _is_int(value) -> bool:
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _check_choice(name, value, choices):
    if not isinstance(value, str) or value not in choices:
        raise ValueError(f"{name} must be one of {choices}; got {value!r}")


def _check_int(name, value, low, allow_none=False):
    if value is None and allow_none:
        return
    if not _is_int(value):
        raise TypeError(f"{name} must be an int{' or None' if allow_none else ''}; got "
                        f"{type(value).__name__}")
    if low is not None and value < low:
        raise ValueError(f"{name} must be >= {low}; got {value}")
