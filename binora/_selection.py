"""IVSelector: keeps the columns whose binning separates a binary target well, and not
suspiciously well, as a scikit-learn feature selector."""

from __future__ import annotations

from numbers import Integral, Real

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, _fit_context, clone
from sklearn.feature_selection import SelectorMixin
from sklearn.utils._param_validation import HasMethods, Interval
from sklearn.utils.validation import check_is_fitted, validate_data

from binora._binner import TreeBinner
from binora._input import is_polars_frame


class IVSelector(SelectorMixin, BaseEstimator):
    """Select columns by the information value (IV) of their bins.

    A clone of the binner is fitted on X and y; a column is kept when its IV is at least
    ``min_iv``, at most ``max_iv`` (an IV too high is usually a leak of the target), and, with
    ``k``, among the k greatest IVs of the columns that pass both bounds (ties keep the column
    that comes first). ``transform`` returns the kept columns of X as they are, for a binner or
    a ``Scorecard`` further down a pipeline.

    Parameters
    ----------
    binner : TreeBinner, default=None
        The binner to clone and fit; None takes ``TreeBinner()``. Its target must be binary.
    min_iv : float, default=0.02
        Least IV of a kept column (0.02 is the usual floor of a weak predictor).
    max_iv : float or None, default=None
        Greatest IV of a kept column; None: no bound.
    k : int or None, default=None
        Keep at most this many columns, those of greatest IV; None: no limit.

    Attributes
    ----------
    binner_ : TreeBinner
        The fitted binner, on all columns of X.
    iv_ : ndarray of shape (n_features,)
        Every column's IV.
    reasons_ : dict of str to str
        Why each column was dropped ("iv 0.01 < min_iv 0.02", "iv 0.71 > max_iv 0.5", "iv
        0.04 not among the 5 greatest"); kept columns are not in it.
    n_features_in_ : int
        Number of columns seen during fit.
    feature_names_in_ : ndarray of shape (n_features,)
        Names of the columns seen during fit, when they are all strings.

    See Also
    --------
    TreeBinner.summary : The IV of every column.

    Examples
    --------
    >>> import numpy as np
    >>> from binora import IVSelector
    >>> rng = np.random.default_rng(0)
    >>> X = rng.normal(size=(1000, 3))
    >>> y = (X[:, 0] + 0.5 * rng.normal(size=1000) > 0).astype(int)
    >>> selector = IVSelector(min_iv=0.1).fit(X, y)
    >>> selector.get_feature_names_out().tolist()
    ['x0']
    >>> sorted(selector.reasons_)
    ['x1', 'x2']
    """

    _parameter_constraints: dict = {
        "binner": [HasMethods(["fit", "summary"]), None],
        "min_iv": [Interval(Real, 0, None, closed="left")],
        "max_iv": [Interval(Real, 0, None, closed="left"), None],
        "k": [Interval(Integral, 1, None, closed="left"), None],
    }

    def __init__(self, binner=None, *, min_iv=0.02, max_iv=None, k=None):
        self.binner = binner
        self.min_iv = min_iv
        self.max_iv = max_iv
        self.k = k

    @_fit_context(prefer_skip_nested_validation=False)
    def fit(self, X, y, sample_weight=None):
        """Bin every column of X against y and choose the columns to keep.

        Parameters
        ----------
        X : array-like, pandas or polars DataFrame of shape (n_samples, n_features)
            The columns, as ``TreeBinner`` takes them.
        y : array-like of shape (n_samples,)
            A binary target.
        sample_weight : array-like of shape (n_samples,), default=None
            Row weights, given to the binner.

        Returns
        -------
        self : IVSelector
            The fitted selector.

        Raises
        ------
        ValueError
            If the target is not binary, or ``max_iv`` is below ``min_iv``.
        """
        if self.max_iv is not None and self.max_iv < self.min_iv:
            raise ValueError(f"max_iv={self.max_iv} is below min_iv={self.min_iv}")
        binner = clone(self.binner) if self.binner is not None else TreeBinner()
        binner.fit(X, y, sample_weight=sample_weight)
        if binner.target_type_ != "binary":
            raise ValueError(f"IVSelector needs a binary target (IV is defined for two "
                             f"classes); this target is {binner.target_type_}")
        iv = binner.summary()["iv"].to_numpy(np.float64)
        names = [column.name for column in binner.columns_]
        reasons = {}
        for name, value in zip(names, iv):
            if value < self.min_iv:
                reasons[name] = f"iv {value:.4g} < min_iv {self.min_iv}"
            elif self.max_iv is not None and value > self.max_iv:
                reasons[name] = f"iv {value:.4g} > max_iv {self.max_iv}"
        if self.k is not None:
            passing = [j for j, name in enumerate(names) if name not in reasons]
            ranked = sorted(passing, key=lambda j: -iv[j])  # stable: ties keep column order
            for j in ranked[self.k:]:
                reasons[names[j]] = f"iv {iv[j]:.4g} not among the {self.k} greatest"
        self.binner_ = binner
        self.iv_ = iv
        self.reasons_ = reasons
        self._support = np.array([name not in reasons for name in names], dtype=bool)
        self.n_features_in_ = binner.n_features_in_
        if hasattr(binner, "feature_names_in_"):
            self.feature_names_in_ = binner.feature_names_in_
        elif hasattr(self, "feature_names_in_"):  # a refit on X without names
            del self.feature_names_in_
        return self

    def transform(self, X):
        """The kept columns of X, as a frame of X's kind for a pandas or polars frame.

        The columns keep their dtypes, so a binner further down a pipeline sees categorical
        columns as such.

        Parameters
        ----------
        X : array-like, pandas or polars DataFrame of shape (n_samples, n_features)
            Columns like those given to fit.

        Returns
        -------
        X_kept : ndarray, pandas or polars DataFrame of shape (n_samples, n_kept)
            The kept columns, in X's order.

        Raises
        ------
        ValueError
            If X's columns differ from those seen in fit.
        """
        check_is_fitted(self, "iv_")
        if isinstance(X, pd.DataFrame) or is_polars_frame(X):
            validate_data(self, X, reset=False, skip_check_array=True)
            kept = [name for name, keep in zip(X.columns, self._support) if keep]
            return X.loc[:, self._support] if isinstance(X, pd.DataFrame) else X.select(kept)
        return super().transform(X)

    def _get_support_mask(self):
        check_is_fitted(self, "iv_")
        return self._support

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.input_tags.allow_nan = True
        tags.input_tags.string = True
        tags.input_tags.categorical = True
        tags.target_tags.required = True
        return tags
