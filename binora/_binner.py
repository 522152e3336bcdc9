"""TreeBinner: supervised binning of many columns, in scikit-learn's transformer style.

The estimator validates its parameters (one table, ``_parameter_constraints``), reads its inputs
(_input), dispatches to the fitting core (_fit) in memory or through a backend (_dask, or the
DistributedRows that binora.spark hands it) for distributed data, and reports. It holds no
algorithm of its own.
"""

from __future__ import annotations

import warnings
from collections.abc import Mapping
from numbers import Integral, Real

import numpy as np
from joblib import effective_n_jobs
from sklearn.base import BaseEstimator, TransformerMixin, _fit_context
from sklearn.utils._param_validation import validate_parameter_constraints
from sklearn.utils.validation import check_is_fitted, validate_data

from binora import _dask
from binora._aggregate import DistributedRows
from binora._column import (ColumnBins, binary_gini, binning_table, information_values,
                            variance_explained)
from binora._fit import (ColumnSettings, fit_columns, fit_merged_tables, fit_values,
                         read_fit_target)
from binora._input import (CATEGORICAL, NUMERIC, Table, column_kinds, feature_names,
                           read_sample_weight)
from binora._optimize import TRENDS
from binora._outputs import OUTPUTS, output_names
from binora._transform import transform_engine
from binora._validation import CLASS_CRITERIA, VALUE_CRITERIA, Count, Number, Share, \
    StrOptions, check_output_suits
from binora._warnings import (DegenerateColumnWarning, PrebinnedColumnWarning,
                              UnmetConstraintWarning)


class TreeBinner(TransformerMixin, BaseEstimator):
    """Bin every column of a table by a decision tree grown against the target.

    Numeric columns are cut into intervals; categorical columns (pandas category, object,
    string or bool dtype, polars String, Categorical or Boolean, and the columns named in
    ``categorical_features``) are grouped. With the default ``strategy="optimal"``, each
    column's tree is grown to ``max_prebins`` small leaves, and the bins are the unions of
    adjacent leaves that separate the target best under the constraints below, found exactly
    by a dynamic programme. A categorical column's categories are first ordered by event rate
    (or mean target) and binned in that order, so its bins come in risk order. With
    ``strategy="tree"`` the tree's leaves are the bins. Bins are numbered 0 .. n_bins-1 in
    ascending value (or risk) order; then come the bins of ``special_values``, if any; the last
    bin is the missing bin: NaN, +-inf, None, and categories not seen in fit go there.

    Parameters
    ----------
    target_type : {"auto", "binary", "multiclass", "continuous"}, default="auto"
        The kind of target; "auto" asks ``sklearn.utils.multiclass.type_of_target``, except that
        whole numbers with more than 20 distinct values are continuous.
    criterion : {"auto", "gini", "entropy", "squared_error", "absolute_error"}, default="auto"
        The impurity the trees grow by; "auto" is gini for class targets and squared_error for
        continuous ones.
    strategy : {"optimal", "tree"}, default="optimal"
        "optimal": bins are unions of adjacent leaves of an over-grown tree, chosen to maximise
        the separation (information value for a binary target, impurity decrease for a
        multiclass one, squared- or absolute-error decrease for a continuous one) under every
        constraint. "tree": the leaves of a tree grown to ``max_bins`` leaves are the bins, and
        the constraints below that only the optimiser applies are ignored.
    max_bins : int or None, default=10
        Greatest number of bins per column, the missing bin not counted. None: no limit.
    min_bin_size : float or int, default=0.05
        Least number of rows per bin: a float in (0, 1] is a share of the rows given to fit, an
        int a count of rows (weights do not count).
    max_prebins : int, default=20
        Optimal strategy: the number of leaves the tree grows to, among which bins are chosen.
        The choice takes time that grows with the cube of the leaves: a thousand take seconds
        per column.
    min_prebin_size : float or int, default=0.05
        Optimal strategy: least rows per leaf, a share or a count as for ``min_bin_size``. The
        default equals ``min_bin_size``'s, so that every leaf could be a bin of its own.
    monotonic_trend : {"auto", "ascending", "descending", "peak", "valley"} or None, \
default="auto"
        Optimal strategy: the shape of the bins' event rates (or means), strict. "auto" takes
        whichever of ascending and descending separates best, unless the best peak or valley
        fits the training rows significantly better: its likelihood-ratio (G) statistic
        against one bin exceeds the monotone bins' by more than chance at the 1 % level
        (chi-square with the extra bins as degrees of freedom; a normal model for a continuous
        target). The trend taken is in ``summary()``. None: no trend. A multiclass target has
        no trend: "auto" means none there, and any other value is a ValueError.
    min_expected_events : float, default=5
        Optimal strategy, binary targets: every bin holds enough rows to expect at least this
        many events and this many non-events at the overall event rate (rows >= k / min(rate,
        1 - rate)), the usual condition for the chi-square test between bins to hold. Unlike
        ``min_bin_events`` it lets a large bin be pure; it matters on small or imbalanced data,
        where it keeps chance-pure tail bins out. 0: no such bound.
    min_bin_events : float, default=0
        Optimal strategy, binary targets: least event weight and least non-event weight of
        every bin (counts of rows when unweighted). Ignored for other targets.
    min_rate_diff : float, default=0
        Optimal strategy: least difference of event rate (or mean) between adjacent bins.
    max_pvalue : float or None, default=None
        Optimal strategy: adjacent bins must differ at this significance level: Pearson's
        chi-square test of their class weights (a z test of their rates for a binary target)
        or Welch's t test of their means for a continuous target. None: no test.
    min_category_size : float or None, default=None
        Optimal strategy: categories holding less than this share of the rows with a category
        are pooled into one group before binning, which stays in one bin. None: no pooling.
    special_values : list or None, default=None
        Values such as -999 that stand for "not applicable" rather than a quantity. Each gets a
        bin of its own (or all share one, see ``special_bins``), numbered after the regular
        bins and before the missing bin, with its own row in the binning table, WoE, rate and
        label ("Special: -999"); they stay out of the tree and the optimisation. A numeric
        column takes the numbers of the list (compared in float32, the precision columns are
        binned in), a categorical column every value. Set per column with ``column_params``.
    special_bins : {"separate", "shared"}, default="separate"
        A bin per special value, or one bin for all of a column's special values.
    user_splits : dict of str to list, default=None
        Per column, bins fixed by the modeller, not grown: for a numeric column its cut points
        (finite, strictly increasing; bin k holds cut[k-1] < x <= cut[k]); for a categorical
        column a list of groups of categories, one bin each, every category seen in fit, and
        one more bin for the categories seen in fit that no group names. Their statistics and
        outputs are computed as for any bins.
    pos_label : int, float, bool or str, default=None
        The event class of a binary target. None: the greater class when the classes are
        {0, 1}, {False, True} or {-1, 1}; other classes need it (a ValueError says so).
    column_params : dict of str to dict, default=None
        Per column, by name, parameters that override the ones above for that column:
        strategy, max_bins, min_bin_size, max_prebins, min_prebin_size, monotonic_trend,
        min_expected_events, min_bin_events, min_rate_diff, max_pvalue, min_category_size,
        special_values,
        special_bins.
    min_gain : float, default=1e-7
        Least gain of a split: the decrease of impurity weighted by the node's share of weight.
        For a continuous target the impurity is in squared units of y: a target whose variance
        is near or below min_gain (a standard deviation of 3e-4 or less) grows no split unless
        min_gain is lowered or y rescaled.
    max_depth : int or None, default=None
        Greatest depth of the tree. None: no limit.
    categorical_features : list of str or int, array of bool, or None, default=None
        Columns to bin as categories whatever their dtype, by name, index or mask.
    output : {"index", "woe", "rate", "label", "onehot"}, default="index"
        What ``transform`` returns per column: the bin number; the bin's weight of evidence
        (binary targets only); its event rate, its class shares (one column per class) or its
        mean target (continuous); its label (interval or category group, "Missing"); or one
        indicator column per bin, the missing bin last.
    sparse_output : bool, default=False
        With ``output="onehot"``, ``transform`` returns a ``scipy.sparse`` CSR matrix (float64,
        one stored 1 per row and column of X) instead of a dense array, as scikit-learn's
        ``OneHotEncoder(sparse_output=True)`` does. Ignored by the other outputs; not available
        for dask collections.
    n_jobs : int or None, default=None
        Number of threads that bin columns in parallel in ``fit`` and transform row blocks in
        ``transform`` (the native code releases the GIL). None means 1, -1 all processors.
        A table of fewer than 15,000 rows is fitted on one thread: its columns' fits are mostly
        Python, which threads would only take turns at. A distributed fit takes the threads on
        the driver, for the columns' merged rows.
    max_distinct : int, default=1_000_000
        Distributed fits only (dask collections, ``binora.spark.fit``): a numeric column with
        more distinct values than this is first pre-binned to ``prebins`` quantile edges from a
        distributed quantile pass; its cuts then fall on those edges, its counts and statistics
        stay exact, and a ``PrebinnedColumnWarning`` names it. Every other column is fitted
        exactly.
    prebins : int, default=4096
        The number of quantile edges of a pre-binned column.

    Attributes
    ----------
    n_features_in_ : int
        Number of columns seen during fit.
    feature_names_in_ : ndarray of shape (n_features,)
        Names of the columns seen during fit. Defined only when X has column names that are
        all strings.
    target_type_ : {"binary", "multiclass", "continuous"}
        The kind of target the bins were fitted against.
    classes_ : ndarray of shape (n_classes,) or None
        The classes of a class target, sorted, but for a binary target the event last (see
        ``pos_label``); None for a continuous target. A binary target of one class counts its
        rows as events when that class is the event.
    criterion_ : str
        The impurity the trees grew by.
    weighted_ : bool
        Whether fit was given sample weights; the binning tables then show them.
    columns_ : list of ColumnBins
        The fitted bins of every column, in the order of X's columns: their cut points or
        category groups and the per-bin statistics behind ``binning_table``, ``summary`` and
        ``transform``. Most users read the attributes below instead.
    n_bins_ : ndarray of shape (n_features,)
        The number of regular bins of each column, the special and missing bins not counted.
    thresholds_ : dict of str to ndarray
        Per numeric column, its cut points: bin k holds the values x with
        cut[k-1] < x <= cut[k].
    category_groups_ : dict of str to list of list
        Per categorical column, the categories of each bin.
    prebinned_ : dict of str to ndarray
        Per column pre-binned by a distributed fit, the quantile edges it was
        pre-binned to; empty otherwise.

    See Also
    --------
    sklearn.preprocessing.KBinsDiscretizer : Unsupervised binning by quantiles or widths.
    sklearn.tree.DecisionTreeClassifier : The tree a numeric column's bins agree with.

    Notes
    -----
    **Weight of evidence.** WoE of a bin = ln(share of all non-events in the bin / share of all
    events in the bin), as in credit scoring: a higher WoE means a lower event rate (lower
    risk). The event is ``pos_label``, by default the greater of the two classes (``classes_[1]``
    either way). Before taking shares, half the mean row weight is added to the non-event and
    the event weight of every bin that holds weight, so no WoE is infinite; the information
    value uses the same shares. A bin without weight, empty or of rows that all weigh 0, gets
    WoE 0, no information value and the overall event rate.

    **Missing bin.** When fit saw missing values, the missing bin has its own WoE, rate and
    statistics from them. When it saw none, the missing bin gets WoE 0 and the overall event
    rate, class shares or mean, which is what a value missing at transform then receives.

    **Cut points.** A numeric column's cuts lie midway between neighbouring values of fit, and,
    as in scikit-learn's trees, never between neighbours 1e-7 or less apart: a column whose
    values all lie that close (one measured in units of 1e-6 or less) gets one bin unless it is
    rescaled.

    Examples
    --------
    >>> import numpy as np
    >>> from binora import TreeBinner
    >>> X = np.arange(40.0).reshape(-1, 1)
    >>> y = (X[:, 0] >= 20).astype(int)
    >>> binner = TreeBinner(output="woe").fit(X, y)
    >>> binner.thresholds_
    {'x0': array([19.5])}
    >>> binner.set_params(output="index").transform([[2.5], [30.0], [np.nan]]).ravel()
    array([0, 1, 2])
    """

    _parameter_constraints: dict = {
        "target_type": [StrOptions({"auto", "binary", "multiclass", "continuous"})],
        "criterion": [StrOptions({"auto", *CLASS_CRITERIA, *VALUE_CRITERIA})],
        "strategy": [StrOptions({"optimal", "tree"})],
        "max_bins": [Count(1), None],
        "min_bin_size": [Share(0, 1, closed="right"), Count(1)],
        "max_prebins": [Count(1)],
        "min_prebin_size": [Share(0, 1, closed="right"), Count(1)],
        "monotonic_trend": [StrOptions({"auto", *TRENDS}), None],
        "min_expected_events": [Number(0, None, closed="left")],
        "min_bin_events": [Number(0, None, closed="left")],
        "min_rate_diff": [Number(0, None, closed="left")],
        "max_pvalue": [Number(0, 1, closed="neither"), None],
        "min_category_size": [Share(0, 1, closed="neither"), None],
        "special_values": ["array-like", None],
        "special_bins": [StrOptions({"separate", "shared"})],
        "user_splits": [dict, None],
        "pos_label": [Integral, Real, str, bool, np.bool_, None],
        "column_params": [dict, None],
        "min_gain": [Number(0, None, closed="left")],
        "max_depth": [Count(1), None],
        "categorical_features": ["array-like", None],
        "output": [StrOptions(set(OUTPUTS))],
        "sparse_output": ["boolean"],
        "n_jobs": [Count(1), Count(None, -1), None],
        "max_distinct": [Count(1)],
        "prebins": [Count(2)],
    }

    def __init__(self, *, target_type="auto", criterion="auto", strategy="optimal", max_bins=10,
                 min_bin_size=0.05, max_prebins=20, min_prebin_size=0.05,
                 monotonic_trend="auto", min_expected_events=5, min_bin_events=0,
                 min_rate_diff=0.0, max_pvalue=None,
                 min_category_size=None, special_values=None, special_bins="separate",
                 user_splits=None, pos_label=None, column_params=None, min_gain=1e-7,
                 max_depth=None, categorical_features=None, output="index",
                 sparse_output=False, n_jobs=None, max_distinct=1_000_000, prebins=4096):
        self.target_type = target_type
        self.criterion = criterion
        self.strategy = strategy
        self.max_bins = max_bins
        self.min_bin_size = min_bin_size
        self.max_prebins = max_prebins
        self.min_prebin_size = min_prebin_size
        self.monotonic_trend = monotonic_trend
        self.min_expected_events = min_expected_events
        self.min_bin_events = min_bin_events
        self.min_rate_diff = min_rate_diff
        self.max_pvalue = max_pvalue
        self.min_category_size = min_category_size
        self.special_values = special_values
        self.special_bins = special_bins
        self.user_splits = user_splits
        self.pos_label = pos_label
        self.column_params = column_params
        self.min_gain = min_gain
        self.max_depth = max_depth
        self.categorical_features = categorical_features
        self.output = output
        self.sparse_output = sparse_output
        self.n_jobs = n_jobs
        self.max_distinct = max_distinct
        self.prebins = prebins

    # -- fitting ---------------------------------------------------------------------------

    @_fit_context(prefer_skip_nested_validation=True)
    def fit(self, X, y, sample_weight=None):
        """Grow one tree per column of X against y; its leaves become the column's bins.

        Nothing of an earlier fit changes unless this fit succeeds.

        Parameters
        ----------
        X : array-like, pandas or polars DataFrame, or dask collection of shape (n_samples, \
n_features)
            The columns to bin. Missing values (NaN, None, +-inf) are allowed.
        y : array-like of shape (n_samples,)
            The target: class labels or continuous values. A dask collection when X is one.
        sample_weight : array-like of shape (n_samples,), default=None
            Non-negative weights of the rows; None weighs every row 1. Rows are weighed in
            float32: the weights' sum must be positive and at most 3e38 there. Sums of weights
            round relative to the total weight: with weights spanning many orders of
            magnitude, the statistics of a light bin are coarse, and a fit of dask collections
            (which sums in another order) may differ slightly from the in-memory fit.

        Returns
        -------
        self : TreeBinner
            The fitted binner.

        Raises
        ------
        ValueError
            If a parameter, X, y or sample_weight is invalid, or the criterion or output does
            not suit the target.
        TypeError
            If X holds a column of a type that cannot be binned.

        Warns
        -----
        DegenerateColumnWarning
            For a column that is constant or has no values: it gets one bin.
        UnmetConstraintWarning
            For a column whose constraints no two or more bins meet: it gets one bin.
        PrebinnedColumnWarning
            For a column of a distributed fit with more than ``max_distinct`` distinct values.
        """
        if any(_dask.is_dask_collection(a) for a in (X, y, sample_weight)):
            return self._fit_distributed(_dask.distributed_rows(X, y, sample_weight))
        if isinstance(X, DistributedRows):  # a backend's rows, e.g. from binora.spark.fit
            return self._fit_distributed(X)
        table = Table(X)
        names_in = feature_names(X)
        names = _column_names(names_in, table.n_columns)
        kinds = column_kinds(table, names_in, self.categorical_features)
        settings = self._settings(names, kinds)
        target, codes = read_fit_target(y, table.n_rows, self.target_type, self.criterion,
                                        self.pos_label)
        check_output_suits(self.output, target.target_type)
        _check_trends(settings, names, target)
        weights = read_sample_weight(sample_weight, table.n_rows)

        def fit_column(j):
            values = table.numeric(j) if kinds[j] == NUMERIC else table.categorical(j)
            return fit_values(names[j], kinds[j], values, codes, weights, target,
                              settings(names[j]))

        table.prepare_numeric(effective_n_jobs(self.n_jobs))
        fitted = fit_columns(fit_column, table.n_columns, table.n_rows,
                             effective_n_jobs(self.n_jobs))
        return self._adopt(fitted, names_in, target, weights is not None, {})

    def _fit_distributed(self, rows: DistributedRows):
        """fit on a backend's rows: the backend gathers every column's merged rows, which the
        core fits on the driver exactly as it would fit the rows in memory."""
        sample = rows.sample
        names_in = feature_names(sample)
        kinds = column_kinds(Table(sample), names_in, self.categorical_features)
        names = _column_names(names_in, len(kinds))
        settings = self._settings(names, kinds)
        specials = {j: settings(names[j]).numeric_specials() for j, kind in enumerate(kinds)
                    if kind == NUMERIC}
        tables, edges, ranges = rows.merged_rows(kinds, self.max_distinct, self.prebins,
                                                 specials)
        # The driver fits the columns' merged rows on n_jobs threads, as in memory.
        target, fitted = fit_merged_tables(tables, kinds, names, edges, self.target_type,
                                           self.criterion, self.pos_label, settings,
                                           rows.weighted, ranges, effective_n_jobs(self.n_jobs))
        check_output_suits(self.output, target.target_type)
        _check_trends(settings, names, target)
        # Only a fit that holds tells of its pre-binned columns.
        for j, e in edges.items():
            warnings.warn(f"column {names[j]!r} has more than {self.max_distinct} distinct "
                          f"values: pre-binned to {len(e)} quantile edges, on which its cuts "
                          "fall", PrebinnedColumnWarning, stacklevel=4)
        return self._adopt(fitted, names_in, target, rows.weighted,
                           {names[j]: e.astype(np.float64) for j, e in edges.items()})

    def _settings(self, names, kinds):
        """The ColumnSettings of a column, by its name: the parameters, overridden by the
        column's entry of column_params and user_splits. Every override is validated here,
        before any work."""
        params = self.get_params(deep=False)
        base = ColumnSettings.from_params(params | {"user_splits": None})
        kind_of = dict(zip(names, kinds))
        overrides = dict(_named_entries("column_params", self.column_params, names))
        for name, entry in overrides.items():
            if not isinstance(entry, dict):
                raise TypeError(f"column_params[{name!r}] must be a dict of parameters; got "
                                f"{type(entry).__name__}")
            overrides[name] = entry = dict(entry)
            bad = sorted(set(entry) - set(COLUMN_PARAMS))
            if bad:
                raise ValueError(f"column_params[{name!r}] holds {bad}, which cannot be set per "
                                 f"column; these can: {list(COLUMN_PARAMS)}")
            validate_parameter_constraints(
                {key: self._parameter_constraints[key] for key in entry}, entry,
                caller_name=f"{type(self).__name__} column_params[{name!r}]")
        for name, splits in _named_entries("user_splits", self.user_splits, names).items():
            overrides.setdefault(name, {})["user_splits"] = _checked_splits(
                name, splits, kind_of[name])
        per_column = {name: base.replace(entry) for name, entry in overrides.items()}
        for name in names:
            _check_specials(name, per_column.get(name, base).special_values, kind_of[name])
        return lambda name: per_column.get(name, base)

    def _adopt(self, fitted, names_in, target, weighted, prebinned):
        """Warns about the fitted columns' problems and makes them the fitted state."""
        for column, problem, unmet in fitted:
            if problem:
                warnings.warn(f"column {column.name!r} {problem}", DegenerateColumnWarning,
                              stacklevel=4)
            elif unmet:
                warnings.warn(f"column {column.name!r} {unmet}", UnmetConstraintWarning,
                              stacklevel=4)
        self._set_fitted_state(
            columns=[column.bins for column in fitted], names_in=names_in,
            target_type=target.target_type, classes=target.classes,
            criterion=target.criterion, weighted=weighted)
        self.prebinned_ = prebinned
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
        self.category_groups_ = {c.name: _category_groups(c) for c in columns
                                 if c.kind == CATEGORICAL}

    # -- transforming ----------------------------------------------------------------------

    def transform(self, X):
        """Transform every column of X into its output (see ``output``).

        Parameters
        ----------
        X : array-like, pandas or polars DataFrame, or dask collection of shape (n_samples, \
n_features)
            Columns like those given to fit, with the same names when fit saw names.

        Returns
        -------
        X_out : ndarray or scipy.sparse.csr_matrix of shape (n_samples, n_features_out)
            The output, with the columns ``get_feature_names_out`` names; a pandas or polars
            frame after ``set_output``, a lazy dask collection for a dask X, and a CSR matrix
            for ``output="onehot"`` with ``sparse_output=True``.

        Raises
        ------
        ValueError
            If X's columns differ from those seen in fit, ``output`` does not suit the target,
            or a sparse output is asked of a dask collection.
        """
        check_is_fitted(self, "columns_")
        read = ("output", "sparse_output", "n_jobs")
        validate_parameter_constraints(
            {key: self._parameter_constraints[key] for key in read},
            {key: getattr(self, key) for key in read}, caller_name=type(self).__name__)
        check_output_suits(self.output, self.target_type_)
        sparse = self.output == "onehot" and self.sparse_output
        if _dask.is_dask_collection(X):
            if sparse:
                raise ValueError("sparse_output=True is not available for dask collections; "
                                 "set sparse_output=False to transform them")
            sample = self.transform(_dask.meta(X))
            names = [str(name) for name in self.get_feature_names_out()]
            return _dask.transform(X, self.to_dict(), names, np.asarray(sample))
        table = Table(X)
        validate_data(self, X, reset=False, skip_check_array=True)
        return transform_engine(self.columns_, table, self.output, self.classes_,
                                effective_n_jobs(self.n_jobs), sparse)

    def get_feature_names_out(self, input_features=None):
        """Get the names of the columns ``transform`` returns for the current ``output``.

        Parameters
        ----------
        input_features : array-like of str or None, default=None
            The input columns' names; None takes ``feature_names_in_``, or x0, x1, ... when fit
            saw no names.

        Returns
        -------
        feature_names_out : ndarray of str objects
            One name per output column: the input name, or ``<name>_<class>`` for multiclass
            rates and ``<name>_<bin>`` / ``<name>_missing`` for one-hot indicators.

        Raises
        ------
        ValueError
            If input_features does not match the columns seen in fit.
        """
        check_is_fitted(self, "columns_")
        names = self._input_names(input_features)
        out = []
        for name, column in zip(names, self.columns_):
            out += output_names(name, column, self.output, self.target_type_, self.classes_)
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
        if isinstance(column, (int, np.integer)) and not isinstance(column, bool) and \
                -len(names) <= column < len(names):
            return self.columns_[column]
        raise KeyError(f"{column!r} is not a fitted column; the columns are {names}")

    def binning_table(self, column):
        """The bins of one column, with their counts and target statistics.

        Parameters
        ----------
        column : str or int
            The column, by name or by index.

        Returns
        -------
        table : pandas.DataFrame
            One row per bin, then the missing bin, then a totals row whose ``bin`` is "Totals".
            Columns: binary targets ``bin, label, count, count_share, [weight], non_event,
            event, event_rate, woe, iv``; multiclass ``bin, label, count, count_share,
            [weight], count_<class>..., rate_<class>...``; continuous ``bin, label, count,
            count_share, weight, mean, std, min, median, max, mad``. ``weight`` appears for
            classes only when fit was given sample weights; class columns hold summed weights
            (counts without weights). ``mad`` is the weighted mean absolute deviation from the
            weighted median. Statistics come from fit: nothing is recomputed from data.

        Raises
        ------
        KeyError
            If column is not a fitted column.
        """
        return binning_table(self._column(column), self.target_type_, self.classes_,
                             self.weighted_)

    def summary(self):
        """One row per column: how many bins it got and how well they separate the target.

        Returns
        -------
        summary : pandas.DataFrame
            Indexed by column name. Columns: ``n_bins`` (the special and missing bins not
            counted), ``missing_share`` (share of fit's rows in the missing bin),
            ``special_share`` (in the special bins; only when a column has special values),
            then for a binary
            target ``iv`` (information value, the sum of the binning table's ``iv``) and
            ``accuracy_ratio`` (2 AUC - 1 of the bins' event rates taken as a score, the "Gini"
            of credit scoring), and for a continuous target ``variance_explained``; then, for
            binary and continuous targets, ``trend``: the trend the optimiser held the bins'
            rates to, or, without one, the shape they have ("ascending", "descending", "peak",
            "valley", "constant" or "none" for a zig-zag).
        """
        import pandas as pd

        check_is_fitted(self, "columns_")
        rows = []
        for column in self.columns_:
            row = {"column": column.name, "n_bins": column.n_bins,
                   "missing_share": float(column.counts[-1] / column.counts.sum())}
            if any(c.specials for c in self.columns_):
                row["special_share"] = float(column.counts[column.n_bins:-1].sum()
                                             / column.counts.sum())
            if self.target_type_ == "binary":
                row["iv"] = float(information_values(column).sum())
                row["accuracy_ratio"] = binary_gini(column)
            elif self.target_type_ == "continuous":
                row["variance_explained"] = variance_explained(column)
            if self.target_type_ != "multiclass":
                row["trend"] = column.trend if column.trend else _shape(column)
            rows.append(row)
        return pd.DataFrame(rows).set_index("column")

    def plot(self, column, ax=None, *, line="rate"):
        """Draw the binning table of one column with matplotlib.

        Bars show the count share per bin (split by class for class targets) and a line on a
        twin axis the event rate, or the WoE, or the mean for a continuous target. The missing
        bin is hatched. The figure is never shown.

        Parameters
        ----------
        column : str or int
            The column, by name or by index.
        ax : matplotlib.axes.Axes, default=None
            Where to draw; None draws on a new figure.
        line : {"rate", "woe"}, default="rate"
            The line: the event rate, class shares or mean; or the WoE (binary targets only).

        Returns
        -------
        ax : matplotlib.axes.Axes
            The axes drawn on.

        Raises
        ------
        ImportError
            If matplotlib is not installed.
        KeyError
            If column is not a fitted column.
        """
        from binora._plot import plot_binning

        table = self.binning_table(column)
        return plot_binning(table, self.target_type_, self._column(column).name, ax=ax,
                            line=line)

    # -- saved state -----------------------------------------------------------------------

    def to_dict(self):
        """Describe the fitted binner as JSON-safe, versioned data.

        Returns
        -------
        description : dict
            The parameters, the target and every column's bins and statistics; ``from_dict``
            rebuilds the binner from it.

        Raises
        ------
        ValueError
            If a category, a class or a parameter cannot be written as JSON.
        """
        from binora._state import binner_to_dict

        check_is_fitted(self, "columns_")
        return binner_to_dict(self)

    @classmethod
    def from_dict(cls, description):
        """Rebuild a fitted binner from ``to_dict``'s description.

        The rebuilt binner transforms and reports without the native engine.

        Parameters
        ----------
        description : dict
            What ``to_dict`` returned, possibly through JSON.

        Returns
        -------
        binner : TreeBinner
            The fitted binner.

        Raises
        ------
        ValueError
            If the description is damaged, of a newer format version, or holds invalid
            parameters.
        """
        from binora._state import read_description

        params, fitted = read_description(description)
        try:
            binner = cls(**params)
        except TypeError as error:
            raise ValueError(f"description['params'] holds an unknown parameter: "
                             f"{error}") from None
        binner._validate_params()
        binner._set_fitted_state(**fitted)
        return binner

    # -- quality, monitoring and deployment ------------------------------------------------

    def analysis(self, column):
        """The quality report of one column: how well and how soundly its bins separate.

        Parameters
        ----------
        column : str or int
            The column, by name or by index.

        Returns
        -------
        report : dict
            ``n_bins``; for a binary target ``iv``, ``js_divergence`` (Jensen-Shannon
            divergence in bits, 0 to 1, between the distributions of events and non-events over
            the bins), ``gini`` (2 AUC - 1) and ``ks`` (Kolmogorov-Smirnov statistic) of the
            bins' event rates taken as a score; ``hhi`` (Herfindahl-Hirschman index of the
            bins' row shares, 1 when one bin holds every row); for binary and continuous
            targets ``monotonic`` and ``direction`` ("ascending", "descending", "constant" or
            "none") of the regular bins' event rates or means; ``pvalues``, a DataFrame with a
            row per pair of adjacent regular bins: Pearson's chi-square test of their class
            weights, or Welch's t test of their means for a continuous target; and ``flags``,
            a list of findings a reviewer should see: a bin under 5 % of the rows, a bin
            without rows of a class, an IV above 0.5.

        Raises
        ------
        KeyError
            If column is not a fitted column.

        See Also
        --------
        TreeBinner.summary : Bins, IV and trend of every column.
        """
        from binora._quality import column_quality

        fitted = self._column(column)
        return column_quality(self.binning_table(column), fitted.n_bins, self.target_type_,
                              self.classes_)

    def stability(self, X_new, y_new=None):
        """The population stability index (PSI) of every column between fit and new data.

        Per column there is a line per bin, then a line "Unseen" for the values fit never saw,
        counted there and not in their bin: categories unseen in fit (which transform sends to
        the missing bin), and numbers that transform puts in a regular bin but that lie below
        the least or above the greatest of fit's regular values (finite and not special). A
        binner read by ``from_dict`` from a description of format version 2 or earlier does
        not know that range, and counts such numbers in their bins. Then comes a line
        "Totals" whose ``psi`` is the column's PSI. PSI = sum over lines of (new share - fit
        share) * ln(new share / fit share). So that a line empty on one side does not make it
        infinite, each line that holds rows on either side gets half a row on both sides
        before the shares are taken; a line empty on both sides adds nothing. Rows count, not
        weights.

        Parameters
        ----------
        X_new : array-like, pandas or polars DataFrame, dask collection or Spark DataFrame
            New rows with the columns seen in fit. Of a dask collection, each partition's
            counts (and target sums) are summed; of a Spark DataFrame (which may hold other
            columns too), the rows are binned by Spark SQL expressions and counted by one
            ``groupBy``: the counts are exact and no row reaches the driver.
        y_new : array-like of shape (n_samples,), dask collection or str, default=None
            The new rows' targets, of a binary or continuous target: the report then compares
            the event rates (or means) and the IV per bin. With a dask X_new, a dask Series or
            Array whose partitions line up with X_new's; with a Spark DataFrame, the name of
            its target column. The same table in every case (a continuous target's sums may
            differ in their last bits, being added in another order).

        Returns
        -------
        report : pandas.DataFrame
            Indexed by (column, bin), bin being a bin number, "Unseen" or "Totals". Columns:
            ``label, count_fit, count_new, share_fit, share_new, psi`` (the smoothed shares
            and each line's PSI contribution), and with y_new ``event_rate_fit,
            event_rate_new, iv_fit, iv_new`` (binary) or ``mean_fit, mean_new``
            (continuous).

        Raises
        ------
        ValueError
            If X_new has other columns than fit, y_new does not suit the target (a multiclass
            target, labels that are no classes of fit, missing or infinite numbers, another
            number of rows), or y_new's partitions do not line up with X_new's.
        TypeError
            If X_new is a dask collection and y_new is not.

        See Also
        --------
        TreeBinner.plot_stability : The two distributions of one column, drawn.

        Examples
        --------
        >>> import numpy as np
        >>> from binora import TreeBinner
        >>> X = np.arange(40.0).reshape(-1, 1)
        >>> y = (np.arange(40) >= 20).astype(int)
        >>> binner = TreeBinner(user_splits={"x0": [20.0]}).fit(X, y)
        >>> report = binner.stability(X + 10, y)  # 40 to 49 lie beyond fit's 0 to 39
        >>> report.loc["x0", "count_new"].tolist()  # bins 0, 1, missing, Unseen, Totals
        [11.0, 19.0, 0.0, 10.0, 40.0]
        """
        from binora._stability import binner_stability

        check_is_fitted(self, "columns_")
        return binner_stability(self, X_new, y_new)

    def plot_stability(self, X_new, column, ax=None):
        """Draw the row shares of one column's bins in fit and in new data side by side.

        Parameters
        ----------
        X_new : array-like, pandas or polars DataFrame, or dask collection
            New rows with the columns seen in fit.
        column : str or int
            The column, by name or by index.
        ax : matplotlib.axes.Axes, default=None
            Where to draw; None draws on a new figure.

        Returns
        -------
        ax : matplotlib.axes.Axes
            The axes drawn on, titled with the column's PSI.

        Raises
        ------
        KeyError
            If column is not a fitted column.
        """
        from binora._stability import plot_stability

        name = self._column(column).name
        return plot_stability(self.stability(X_new), name, ax=ax)

    def to_sql(self, table="applications", dialect="sqlite", *, output=None, keep=None):
        """One SQL SELECT that gives, per column, what transform gives, computed in a database.

        The SELECT keeps transform's semantics: a value equal to a cut point goes to the bin
        below; NULL, NaN, +-inf and numbers beyond the float32 range go to the missing bin;
        special values to their bins; categories unseen in fit to the missing bin. Numeric
        columns are binned as transform bins them, in float32: each comparison of float32(x)
        with a cut point is written as the exact comparison of x with the double where
        float32 rounding changes sides, so a DOUBLE column gives transform's bins (and so does
        a DuckDB FLOAT column, which rounds those doubles, ties to even, to the float32 value on
        the side the comparison means). Numbers are
        written so that they read back as the same double (for SQLite, as an integer scaled
        by powers of two, since SQLite before 3.43 reads some decimals one unit in the last
        place off). Names are quoted identifiers and categories quoted string literals.

        Parameters
        ----------
        table : str or tuple of str, default="applications"
            The table to read, or (schema, table).
        dialect : {"sqlite", "duckdb"}, default="sqlite"
            The database the SQL is written for.
        output : {"index", "woe", "rate", "label"} or None, default=None
            What each column gives: its bin number, WoE (binary targets), rate (binary or
            continuous targets) or label; None takes ``output`` when it is one of these,
            "index" otherwise.
        keep : list of str, default=None
            Columns of the table to select as they are before the outputs (a key, say).

        Returns
        -------
        sql : str
            The SELECT, one output column per fitted column, named as the column.

        Raises
        ------
        ValueError
            If the dialect, table or output is not one of the above.
        """
        from binora._sql import SQL_OUTPUTS, binner_select

        check_is_fitted(self, "columns_")
        if output is None:
            output = self.output if self.output in SQL_OUTPUTS else "index"
        return binner_select(self, table, dialect, output, keep)

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        tags.input_tags.categorical = True
        tags.target_tags.required = True
        # The output's dtype follows ``output``, not the input's.
        tags.transformer_tags.preserves_dtype = []
        return tags


# The parameters column_params may override, one column at a time.
COLUMN_PARAMS = ("strategy", "max_bins", "min_bin_size", "max_prebins", "min_prebin_size",
                 "monotonic_trend", "min_expected_events", "min_bin_events", "min_rate_diff",
                 "max_pvalue",
                 "min_category_size", "special_values", "special_bins")


def _category_groups(column):
    """The categories of each regular bin of a categorical column, in one pass over them."""
    groups: list[list] = [[] for _ in range(column.n_bins)]
    for category, bin_ in zip(column.categories, column.category_bins.tolist()):
        if bin_ < column.n_bins:
            groups[bin_].append(category)
    return groups


def _named_entries(what, mapping, names):
    """mapping (a dict by column name, or None), its keys checked to be columns."""
    mapping = mapping or {}
    unknown = [name for name in mapping if name not in names]
    if unknown:
        raise ValueError(f"{what} names {unknown}, which are not columns of X; the columns are "
                         f"{names}")
    return mapping


def _is_number(value):
    return isinstance(value, (Real, np.number)) and not isinstance(value, (bool, np.bool_))


def _check_specials(name, values, kind):
    """Special values must be scalars: finite numbers for a numeric column (strings are left to
    categorical columns), numbers or strings for a categorical one."""
    if isinstance(values, Mapping):  # its keys would pass for the values
        raise TypeError(f"special_values must be a list of values, not a {type(values).__name__}: "
                        "one list serves every column, and column_params sets a column's own, "
                        f"e.g. column_params={{{name!r}: {{'special_values': [-999]}}}}")
    for value in values if values is not None else []:
        if isinstance(value, (str, bytes)) and kind == NUMERIC:
            continue
        if not (isinstance(value, (str, bool, np.bool_)) or _is_number(value)):
            raise TypeError(f"special value {value!r} of column {name!r} must be a number or a "
                            f"string; got {type(value).__name__}")
        if _is_number(value) and not np.isfinite(value):
            raise ValueError(f"special value {value!r} of column {name!r} must be finite: "
                             "NaN and infinities are missing values")


def _checked_splits(name, splits, kind):
    """A column's user splits: finite, strictly increasing cut points for a numeric column,
    non-empty groups of distinct categories for a categorical one."""
    if kind == NUMERIC:
        try:
            cuts = np.asarray(splits, dtype=np.float64)
        except (TypeError, ValueError):
            raise TypeError(f"user_splits of numeric column {name!r} must be numbers; got "
                            f"{splits!r:.80}") from None
        if cuts.ndim != 1 or not np.all(np.isfinite(cuts)) or np.any(np.diff(cuts) <= 0):
            raise ValueError(f"user_splits of column {name!r} must be finite cut points in "
                             f"strictly increasing order; got {splits!r:.80}")
        return cuts.tolist()
    if not isinstance(splits, (list, tuple)) or not all(
            isinstance(group, (list, tuple)) and len(group) > 0 for group in splits):
        raise ValueError(f"user_splits of categorical column {name!r} must be a list of "
                         f"non-empty lists of categories; got {splits!r:.80}")
    seen = [category for group in splits for category in group]
    if len(set(map(repr, seen))) != len(seen):
        raise ValueError(f"user_splits of column {name!r} name a category twice")
    return [list(group) for group in splits]


def _check_trends(settings, names, target):
    """A trend asked of a multiclass target is an error: its bins have no one rate."""
    if target.target_type != "multiclass":
        return
    for name in names:
        trend = settings(name).monotonic_trend
        if trend in TRENDS:
            raise ValueError(f"monotonic_trend={trend!r} (column {name!r}) needs a binary or "
                             "continuous target; this target is multiclass")


def _shape(column):
    """The shape of a column's rates over its regular bins."""
    rates = np.asarray(column.rate[:column.n_bins], dtype=np.float64)
    steps = np.sign(np.diff(rates))
    steps = steps[steps != 0]
    if len(steps) == 0:
        return "constant"
    turns = np.count_nonzero(np.diff(steps))
    if turns == 0:
        return "ascending" if steps[0] > 0 else "descending"
    if turns == 1:
        return "peak" if steps[0] > 0 else "valley"
    return "none"


def _column_names(names_in, n_columns):
    if names_in is not None:
        return [str(name) for name in names_in]
    return [f"x{j}" for j in range(n_columns)]
