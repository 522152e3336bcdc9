# Type stubs of the public binora API: what type checkers and editors read in place of the
# package's unannotated code. Parameter names, order and defaults follow the classes exactly.

from collections.abc import Mapping, Sequence
from typing import Any, Literal, Self

import numpy as np
import numpy.typing as npt
import pandas as pd
import polars as pl
from matplotlib.axes import Axes
from sklearn.base import BaseEstimator, ClassifierMixin, TransformerMixin
from sklearn.feature_selection import SelectorMixin

__all__ = ["DegenerateColumnWarning", "IVSelector", "PrebinnedColumnWarning", "Scorecard",
           "TreeBinner", "UnmetConstraintWarning"]

# A table of columns: a NumPy array (or what converts to one), a pandas or a polars frame.
_Table = npt.ArrayLike | pd.DataFrame | pl.DataFrame
# A fitted column, by name or by index.
_Column = str | int

class DegenerateColumnWarning(UserWarning): ...
class PrebinnedColumnWarning(UserWarning): ...
class UnmetConstraintWarning(UserWarning): ...

_Trend = Literal["auto", "ascending", "descending", "peak", "valley"]
_Dialect = Literal["sqlite", "duckdb"]

class TreeBinner(TransformerMixin, BaseEstimator):
    target_type: str
    criterion: str
    strategy: str
    max_bins: int | None
    min_bin_size: float
    max_prebins: int
    min_prebin_size: float
    monotonic_trend: str | None
    min_expected_events: float
    min_bin_events: float
    min_rate_diff: float
    max_pvalue: float | None
    min_category_size: float | None
    special_values: Sequence[Any] | None
    special_bins: str
    user_splits: dict[str, Sequence[Any]] | None
    pos_label: int | float | bool | str | None
    column_params: dict[str, dict[str, Any]] | None
    min_gain: float
    max_depth: int | None
    categorical_features: Sequence[str | int] | npt.ArrayLike | None
    output: str
    sparse_output: bool
    n_jobs: int | None
    max_distinct: int
    prebins: int

    n_features_in_: int
    feature_names_in_: npt.NDArray[np.object_]
    target_type_: str
    classes_: npt.NDArray[Any] | None
    criterion_: str
    n_bins_: npt.NDArray[np.int64]
    thresholds_: dict[str, npt.NDArray[np.floating[Any]]]
    category_groups_: dict[str, list[list[Any]]]
    prebinned_: dict[str, npt.NDArray[np.floating[Any]]]

    def __init__(
        self,
        *,
        target_type: Literal["auto", "binary", "multiclass", "continuous"] = "auto",
        criterion: Literal["auto", "gini", "entropy", "squared_error", "absolute_error"] = "auto",
        strategy: Literal["optimal", "tree"] = "optimal",
        max_bins: int | None = 10,
        min_bin_size: float = 0.05,
        max_prebins: int = 20,
        min_prebin_size: float = 0.05,
        monotonic_trend: _Trend | None = "auto",
        min_expected_events: float = 5,
        min_bin_events: float = 0,
        min_rate_diff: float = 0.0,
        max_pvalue: float | None = None,
        min_category_size: float | None = None,
        special_values: Sequence[Any] | None = None,
        special_bins: Literal["separate", "shared"] = "separate",
        user_splits: Mapping[str, Sequence[Any]] | None = None,
        pos_label: int | float | bool | str | None = None,
        column_params: Mapping[str, Mapping[str, Any]] | None = None,
        min_gain: float = 1e-07,
        max_depth: int | None = None,
        categorical_features: Sequence[str | int] | npt.ArrayLike | None = None,
        output: Literal["index", "woe", "rate", "label", "onehot"] = "index",
        sparse_output: bool = False,
        n_jobs: int | None = None,
        max_distinct: int = 1000000,
        prebins: int = 4096,
    ) -> None: ...
    def fit(
        self, X: _Table, y: npt.ArrayLike | pd.Series, sample_weight: npt.ArrayLike | None = None
    ) -> Self: ...
    # An array, a pandas or polars frame after set_output, or a CSR matrix (sparse one-hot).
    def transform(self, X: _Table) -> Any: ...
    def get_feature_names_out(
        self, input_features: npt.ArrayLike | None = None
    ) -> npt.NDArray[np.object_]: ...
    def binning_table(self, column: _Column) -> pd.DataFrame: ...
    def summary(self) -> pd.DataFrame: ...
    def plot(self, column: _Column, ax: Axes | None = None, *,
             line: Literal["rate", "woe"] = "rate") -> Axes: ...
    # Made by scikit-learn's metadata routing, because fit takes sample_weight.
    def set_fit_request(self, *, sample_weight: bool | str | None = ...) -> Self: ...
    def to_dict(self) -> dict[str, Any]: ...
    @classmethod
    def from_dict(cls, description: Mapping[str, Any]) -> Self: ...
    def analysis(self, column: _Column) -> dict[str, Any]: ...
    def stability(self, X_new: Any, y_new: npt.ArrayLike | pd.Series | None = None
                  ) -> pd.DataFrame: ...
    def plot_stability(self, X_new: Any, column: _Column, ax: Axes | None = None) -> Axes: ...
    def to_sql(self, table: str | tuple[str, ...] = "applications",
               dialect: _Dialect = "sqlite", *,
               output: Literal["index", "woe", "rate", "label"] | None = None,
               keep: Sequence[str] | None = None) -> str: ...

class Scorecard(ClassifierMixin, BaseEstimator):
    binner: TreeBinner | None
    estimator: Any
    pdo: float
    base_score: float
    base_odds: float
    rounding: bool
    intercept: str

    binner_: TreeBinner
    estimator_: Any
    classes_: npt.NDArray[Any]
    n_features_in_: int
    feature_names_in_: npt.NDArray[np.object_]
    factor_: float
    offset_: float
    base_points_: float
    points_: list[npt.NDArray[np.float64]]

    def __init__(
        self,
        binner: TreeBinner | None = None,
        estimator: Any = None,
        *,
        pdo: float = 20,
        base_score: float = 600,
        base_odds: float = 50,
        rounding: bool = False,
        intercept: Literal["spread", "separate"] = "spread",
    ) -> None: ...
    def fit(
        self, X: _Table, y: npt.ArrayLike | pd.Series, sample_weight: npt.ArrayLike | None = None
    ) -> Self: ...
    def score(self, X: _Table, y: None = None) -> npt.NDArray[np.float64]: ...
    def decision_function(self, X: _Table) -> npt.NDArray[np.float64]: ...
    def predict_proba(self, X: _Table) -> npt.NDArray[np.float64]: ...
    def predict(self, X: _Table) -> npt.NDArray[Any]: ...
    def points_table(self) -> pd.DataFrame: ...
    def stability(self, X_new: Any, y_new: npt.ArrayLike | pd.Series | None = None
                  ) -> pd.DataFrame: ...
    def plot_stability(self, X_new: Any, column: str = "score", ax: Axes | None = None
                       ) -> Axes: ...
    def to_sql(self, table: str | tuple[str, ...] = "applications",
               dialect: _Dialect = "sqlite", *, keep: Sequence[str] | None = None) -> str: ...

class IVSelector(SelectorMixin, BaseEstimator):
    binner: TreeBinner | None
    min_iv: float
    max_iv: float | None
    k: int | None

    binner_: TreeBinner
    iv_: npt.NDArray[np.float64]
    reasons_: dict[str, str]
    n_features_in_: int
    feature_names_in_: npt.NDArray[np.object_]

    def __init__(self, binner: TreeBinner | None = None, *, min_iv: float = 0.02,
                 max_iv: float | None = None, k: int | None = None) -> None: ...
    def fit(
        self, X: _Table, y: npt.ArrayLike | pd.Series, sample_weight: npt.ArrayLike | None = None
    ) -> Self: ...
    def transform(self, X: _Table) -> Any: ...
