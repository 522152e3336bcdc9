"""Scorecard: a TreeBinner's WoE, a linear model on them, and the model scaled to points."""

from __future__ import annotations

from numbers import Real

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, ClassifierMixin, _fit_context, clone
from sklearn.linear_model import LogisticRegression
from sklearn.utils import assert_all_finite
from sklearn.utils._param_validation import HasMethods, Interval, StrOptions
from sklearn.utils.multiclass import type_of_target
from sklearn.utils.validation import check_is_fitted, validate_data

from binora._binner import TreeBinner
from binora import _dask
from binora._stability import (bin_numbers, binner_stability, check_columns, index_state,
                               lines_frame, plot_stability, summed_over_partitions)

# The score bands of the stability report: the fit scores' deciles.
SCORE_BANDS = 10
SCORE = "score"
BASE = "(base)"


class Scorecard(ClassifierMixin, BaseEstimator):
    """A credit scorecard: bins, a logistic regression on their WoE, and points per bin.

    Each column is binned by a ``TreeBinner`` and replaced by its bin's weight of evidence;
    the estimator (a logistic regression by default) is fitted on those WoE, and its log-odds
    are scaled to points. Convention: the event of the binary target (the binner's
    ``pos_label``, by default the greater class) is "bad"; odds are good:bad; a higher score
    means lower risk. The score is
    ``offset - factor * log-odds(bad)``, with ``factor = pdo / ln 2`` and
    ``offset = base_score - factor * ln(base_odds)``: a row whose odds are ``base_odds`` to one
    scores ``base_score``, and doubling the odds adds ``pdo`` points. The points of a bin are
    ``-factor * coefficient * WoE``; the intercept's part, ``offset - factor * intercept``,
    is spread evenly over the characteristics or kept as a base line (``intercept``). A row's
    score is the sum of its points, added from the base line through the characteristics in
    order, as ``to_sql`` adds them.

    Parameters
    ----------
    binner : TreeBinner, default=None
        The binner to clone and fit (its ``output`` and ``target_type`` are set to "woe" and
        "binary"); None takes ``TreeBinner()``.
    estimator : classifier, default=None
        A linear classifier with ``coef_`` and ``intercept_`` after fit, cloned and fitted on
        the WoE; None takes ``LogisticRegression()``. Class weights are its own parameter
        (``LogisticRegression(class_weight="balanced")``).
    pdo : float, default=20
        Points to double the odds; > 0.
    base_score : float, default=600
        The score of a row whose odds are ``base_odds``.
    base_odds : float, default=50
        The good:bad odds that score ``base_score``; > 0.
    rounding : bool, default=False
        Round every bin's points (and the base line) to whole points. False: the score is an
        exact affine function of the model's log-odds, up to the rounding of doubles.
    intercept : {"spread", "separate"}, default="spread"
        "spread": the intercept's points are shared equally by the characteristics;
        "separate": they are a base line of their own (the row "(base)" of the points table).

    Attributes
    ----------
    binner_ : TreeBinner
        The fitted binner (output "woe").
    estimator_ : classifier
        The estimator fitted on the WoE.
    classes_ : ndarray of shape (2,)
        The classes, as the estimator orders them.
    n_features_in_ : int
        Number of columns seen during fit.
    feature_names_in_ : ndarray of shape (n_features,)
        Names of the columns seen during fit, when they are all strings.
    factor_ : float
        Points per unit of log-odds, ``pdo / ln 2``.
    offset_ : float
        The score of log-odds 0.
    base_points_ : float
        The base line's points; 0 when the intercept is spread.
    points_ : list of ndarray
        Per characteristic, the points of each bin, the missing bin last.

    See Also
    --------
    TreeBinner : The binner, and its reports.

    Notes
    -----
    ``score(X)`` gives points, not accuracy, so ``cross_val_score`` and ``GridSearchCV`` need a
    ``scoring`` (for instance "roc_auc"); called with a target, ``score`` says so. Sample
    weights given to ``fit`` weigh both the bins and the model.

    Examples
    --------
    >>> import numpy as np
    >>> from binora import Scorecard
    >>> rng = np.random.default_rng(0)
    >>> X = rng.normal(size=(500, 2))
    >>> y = (X[:, 0] + rng.normal(size=500) > 0).astype(int)
    >>> card = Scorecard(pdo=20, base_score=600, base_odds=50).fit(X, y)
    >>> scores = card.score(X)
    >>> bool(scores[y == 0].mean() > scores[y == 1].mean())  # the bad score lower
    True
    >>> card.points_table().columns.tolist()
    ['characteristic', 'bin', 'label', 'woe', 'coefficient', 'points']
    """

    _parameter_constraints: dict = {
        "binner": [HasMethods(["fit", "transform", "to_dict"]), None],
        "estimator": [HasMethods(["fit", "predict_proba"]), None],
        "pdo": [Interval(Real, 0, None, closed="neither")],
        "base_score": [Interval(Real, None, None, closed="neither")],
        "base_odds": [Interval(Real, 0, None, closed="neither")],
        "rounding": ["boolean"],
        "intercept": [StrOptions({"spread", "separate"})],
    }

    def __init__(self, binner=None, estimator=None, *, pdo=20, base_score=600, base_odds=50,
                 rounding=False, intercept="spread"):
        self.binner = binner
        self.estimator = estimator
        self.pdo = pdo
        self.base_score = base_score
        self.base_odds = base_odds
        self.rounding = rounding
        self.intercept = intercept

    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None):
        """Bin X, fit the estimator on the bins' WoE, and scale it to points.

        Parameters
        ----------
        X : array-like, pandas or polars DataFrame of shape (n_samples, n_features)
            The characteristics; numeric and categorical columns as ``TreeBinner`` takes them.
        y : array-like of shape (n_samples,)
            A binary target.
        sample_weight : array-like of shape (n_samples,), default=None
            Row weights, given to the binner and the estimator.

        Returns
        -------
        self : Scorecard
            The fitted scorecard.

        Raises
        ------
        ValueError
            If y is not binary, or the estimator is not a linear classifier of two classes.
        """
        if np.asarray(y).dtype.kind in "fc":
            assert_all_finite(np.asarray(y), input_name="y")
        y_kind = type_of_target(y, input_name="y", raise_unknown=True)
        if y_kind != "binary":
            raise ValueError(f"Only binary classification is supported: Scorecard needs a "
                             f"binary target; the type of the target is {y_kind}")
        if len(pd.unique(np.asarray(y).ravel())) != 2:
            raise ValueError("Scorecard needs a binary target of two classes; y has one class")
        binner = clone(self.binner) if self.binner is not None else TreeBinner()
        binner.set_params(output="woe", target_type="binary")
        binner.fit(X, y, sample_weight=sample_weight)
        binner.set_output(transform="default")
        woe = np.asarray(binner.transform(X), dtype=np.float64)
        estimator = clone(self.estimator) if self.estimator is not None else \
            LogisticRegression()
        if sample_weight is None:
            estimator.fit(woe, y)
        else:
            estimator.fit(woe, y, sample_weight=sample_weight)
        coef = np.asarray(getattr(estimator, "coef_", np.empty(0)), np.float64)
        intercept = np.ravel(getattr(estimator, "intercept_", np.empty(0)))
        if coef.shape != (1, woe.shape[1]) or intercept.shape != (1,):
            raise ValueError("Scorecard needs a linear classifier of two classes with coef_ of "
                             f"shape (1, {woe.shape[1]}) and one intercept_; "
                             f"{type(estimator).__name__} has coef_ of shape {coef.shape}")
        # The estimator's log-odds are of its second class; the scale is of the binner's event.
        sign = 1.0 if estimator.classes_[1] == binner.classes_[1] else -1.0
        factor = self.pdo / np.log(2.0)
        offset = self.base_score - factor * np.log(self.base_odds)
        base = offset - factor * sign * float(intercept[0])
        columns = binner.to_dict()["columns"]
        points = [-factor * sign * coef[0, j] * np.asarray(entry["woe"], np.float64)
                  for j, entry in enumerate(columns)]
        if self.intercept == "spread":
            points = [p + base / len(points) for p in points]
            base = 0.0
        if self.rounding:
            points = [np.round(p) for p in points]
            base = float(np.round(base))
        self.binner_ = binner
        self.estimator_ = estimator
        self.classes_ = estimator.classes_
        self.n_features_in_ = binner.n_features_in_
        if hasattr(binner, "feature_names_in_"):
            self.feature_names_in_ = binner.feature_names_in_
        elif hasattr(self, "feature_names_in_"):  # a refit on X without names
            del self.feature_names_in_
        self.factor_ = float(factor)
        self.offset_ = float(offset)
        self.base_points_ = float(base) + 0.0
        self.points_ = [p + 0.0 for p in points]  # + 0.0: no negative zero
        self._sign = sign
        fit_scores = self.score(X)
        self._score_edges = np.unique(np.quantile(
            fit_scores, np.arange(1, SCORE_BANDS) / SCORE_BANDS))
        self._score_counts = np.bincount(
            np.searchsorted(self._score_edges, fit_scores, side="left"),
            minlength=len(self._score_edges) + 1)
        return self

    def _bins(self, X) -> np.ndarray:
        self._check_columns(X)
        return np.asarray(bin_numbers(self.binner_, X), dtype=np.int64)

    def _woe(self, X) -> np.ndarray:
        self._check_columns(X)
        return np.asarray(self.binner_.transform(X), dtype=np.float64)

    def _check_columns(self, X) -> None:
        """A table's columns against fit's, in errors that name the scorecard; what else is wrong
        with X (one dimension, say) is the binner's to tell."""
        if len(np.shape(X)) == 2:
            validate_data(self, X, reset=False, skip_check_array=True)

    def score(self, X, y=None):
        """The points of every row: the base line plus its bins' points.

        Parameters
        ----------
        X : array-like, pandas or polars DataFrame of shape (n_samples, n_features)
            Rows with the columns seen in fit.
        y : None
            Not taken: ``score`` gives points. Evaluate a scorecard with a scoring such as
            "roc_auc".

        Returns
        -------
        scores : ndarray of shape (n_samples,)
            Higher for lower risk.

        Raises
        ------
        TypeError
            If y is given.
        """
        if y is not None:
            raise TypeError("Scorecard.score(X) gives the points of X's rows and takes no "
                            "target; cross_val_score and GridSearchCV need a scoring, such as "
                            "scoring='roc_auc'")
        check_is_fitted(self, "points_")
        return _scores(self._bins(X), self.base_points_, self.points_)

    def decision_function(self, X):
        """The estimator's log-odds of its second class, ``classes_[1]``.

        Parameters
        ----------
        X : array-like, pandas or polars DataFrame of shape (n_samples, n_features)
            Rows with the columns seen in fit.

        Returns
        -------
        log_odds : ndarray of shape (n_samples,)
            The estimator's decision function on the rows' WoE.
        """
        check_is_fitted(self, "points_")
        return self.estimator_.decision_function(self._woe(X))

    def predict_proba(self, X):
        """The probability of each class, by the estimator on the rows' WoE.

        Parameters
        ----------
        X : array-like, pandas or polars DataFrame of shape (n_samples, n_features)
            Rows with the columns seen in fit.

        Returns
        -------
        proba : ndarray of shape (n_samples, 2)
            Columns in the order of ``classes_``.
        """
        check_is_fitted(self, "points_")
        return self.estimator_.predict_proba(self._woe(X))

    def predict(self, X):
        """The class the estimator predicts for each row.

        Parameters
        ----------
        X : array-like, pandas or polars DataFrame of shape (n_samples, n_features)
            Rows with the columns seen in fit.

        Returns
        -------
        labels : ndarray of shape (n_samples,)
            One of ``classes_`` per row.
        """
        check_is_fitted(self, "points_")
        return self.estimator_.predict(self._woe(X))

    def points_table(self):
        """One row per characteristic and bin: its label, WoE, coefficient and points.

        Returns
        -------
        table : pandas.DataFrame
            Columns ``characteristic, bin, label, woe, coefficient, points``; the missing bin
            is each characteristic's last row; with ``intercept="separate"`` a first row
            "(base)" holds the base line (its coefficient the intercept).
        """
        check_is_fitted(self, "points_")
        coef = np.ravel(self.estimator_.coef_) * self._sign
        rows = []
        if self.intercept == "separate":
            rows.append({"characteristic": BASE, "bin": "", "label": "", "woe": np.nan,
                         "coefficient": float(np.ravel(self.estimator_.intercept_)[0]
                                              * self._sign),
                         "points": self.base_points_})
        for j, points in enumerate(self.points_):
            table = self.binner_.binning_table(j).iloc[:-1]
            name = self.binner_.columns_[j].name
            for k, (label, woe) in enumerate(zip(table["label"], table["woe"])):
                rows.append({"characteristic": name, "bin": k, "label": label, "woe": woe,
                             "coefficient": float(coef[j]), "points": float(points[k])})
        frame = pd.DataFrame(rows)
        frame["bin"] = frame["bin"].astype(object)
        return frame

    def stability(self, X_new, y_new=None):
        """The PSI of the score bands and of every characteristic between fit and new data.

        The score's lines are its bands between the deciles of the fit rows' scores (a score
        equal to an edge goes to the band below), under the column "score"; the
        characteristics' lines follow, as ``TreeBinner.stability`` gives them (a number beyond
        the range of fit's regular values, or a category fit never saw, is counted on its
        column's line "Unseen", not in its bin). The shares are smoothed as in
        ``TreeBinner.stability``.

        Parameters
        ----------
        X_new : array-like, pandas or polars DataFrame, or dask collection
            New rows with the columns seen in fit. Of a dask collection, each partition's
            counts are summed: the counts are exact and no row reaches the driver.
        y_new : array-like of shape (n_samples,) or dask collection, default=None
            Their targets (with a dask X_new, a dask Series or Array aligned with it): the
            characteristics' lines then compare event rates and IV.

        Returns
        -------
        report : pandas.DataFrame
            Indexed by (column, bin), as ``TreeBinner.stability``; the score's bins are its
            bands, and its line "Unseen" is always empty.

        Raises
        ------
        ValueError
            If X_new has other columns than fit, or a characteristic is named "score".
        """
        check_is_fitted(self, "points_")
        check_columns(self.binner_, X_new)
        names = [column.name for column in self.binner_.columns_]
        if SCORE in names:
            raise ValueError(f"a characteristic is named {SCORE!r}, the name of the score's "
                             "lines; rename it")
        characteristics = binner_stability(self.binner_, X_new, y_new)
        new_counts = self._band_counts(X_new)
        edges = ["-inf", *(f"{e:.6g}" for e in self._score_edges), "inf"]
        labels = [f"({edges[k]}, {edges[k + 1]}]" for k in range(len(edges) - 1)]
        bands = lines_frame(SCORE, labels + ["Unseen"],
                            np.append(self._score_counts, 0).astype(np.float64),
                            np.append(new_counts, 0).astype(np.float64))
        bands = bands.set_index(["column", "bin"])
        return pd.concat([bands, characteristics])

    def _band_counts(self, X_new) -> np.ndarray:
        """The rows of X_new per score band."""
        edges, base, points = self._score_edges, self.base_points_, self.points_

        def count(bins):
            scores = _scores(np.asarray(bins, np.int64), base, points)
            return np.bincount(np.searchsorted(edges, scores, side="left"),
                               minlength=len(edges) + 1)

        if not _dask.is_dask_collection(X_new):
            return count(self._bins(X_new))
        from binora._state import transformer_from_dict

        state = index_state(self.binner_.to_dict())
        return summed_over_partitions(
            X_new, lambda block: [count(transformer_from_dict(state)(block))])[0]

    def plot_stability(self, X_new, column="score", ax=None):
        """Draw the row shares of the score bands, or a characteristic's, in fit and new data.

        The bars of fit and of the new rows stand side by side, band by band (or bin by bin).

        Parameters
        ----------
        X_new : array-like, pandas or polars DataFrame, or dask collection
            New rows with the columns seen in fit.
        column : str, default="score"
            "score" for the score bands, or a characteristic's name.
        ax : matplotlib.axes.Axes, default=None
            Where to draw; None draws on a new figure.

        Returns
        -------
        ax : matplotlib.axes.Axes
            The axes drawn on, titled with the PSI.

        Raises
        ------
        KeyError
            If column is neither "score" nor a characteristic.
        """
        return plot_stability(self.stability(X_new), column, ax=ax)

    def to_sql(self, table="applications", dialect="sqlite", *, keep=None):
        """One SQL SELECT that gives every row's points per characteristic and its score.

        The bins are found as ``TreeBinner.to_sql`` finds them (transform's semantics); each
        characteristic's output is its bin's points, and the column "score" adds the base line
        and the points in the order ``score`` adds them, so the database gives the same
        doubles.

        Parameters
        ----------
        table : str or tuple of str, default="applications"
            The table to read, or (schema, table).
        dialect : {"sqlite", "duckdb"}, default="sqlite"
            The database the SQL is written for.
        keep : list of str, default=None
            Columns of the table to select as they are before the points.

        Returns
        -------
        sql : str
            The SELECT: the kept columns, one column of points per characteristic, named as
            it, then "score".

        Raises
        ------
        ValueError
            If the dialect or table is not valid, or a characteristic is named "score".
        """
        from binora._sql import check_dialect, column_case, number_literal, quote_identifier, \
            select

        check_is_fitted(self, "points_")
        check_dialect(dialect)
        description = self.binner_.to_dict()
        columns = [(entry["name"], column_case(
            entry, [number_literal(v, dialect) for v in points], dialect))
            for entry, points in zip(description["columns"], self.points_)]
        names = [name for name, _ in columns]
        if SCORE in names + list(keep or []):
            raise ValueError(f"a characteristic or kept column is named {SCORE!r}, the name "
                             "of the score's column; rename it")
        inner = select(table, columns, keep)
        total = " + ".join([number_literal(self.base_points_, dialect)]
                           + [quote_identifier(name) for name in names])
        return f"SELECT *, {total} AS {quote_identifier(SCORE)}\nFROM (\n{inner}\n) AS points"

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        tags.input_tags.categorical = True
        tags.classifier_tags.multi_class = False
        return tags


def _scores(bins: np.ndarray, base: float, points: list) -> np.ndarray:
    """The score of rows in these bins: the base line, then each characteristic's points
    added in order (the order of the SQL's sum, so both give the same doubles)."""
    total = np.full(len(bins), base)
    for j, column_points in enumerate(points):
        total = total + column_points[bins[:, j]]
    return total
