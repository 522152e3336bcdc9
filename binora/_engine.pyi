# The native engine behind binora, built from the same C++ core as Binora. Its functions take
# and return NumPy arrays and dicts of them; binora's own code is their only caller.
from typing import Any, TypedDict

import numpy as np
from numpy.typing import ArrayLike, NDArray

class MemoryReuse:
    def __enter__(self) -> MemoryReuse: ...
    def __exit__(self, *args: object) -> bool: ...

class ClassLabels:
    def __init__(self, y: ArrayLike, num_classes: int) -> None: ...
    def __len__(self) -> int: ...

class OptimalBins(TypedDict):
    ends: NDArray[np.int64]
    objective: float
    feasible: bool

def optimal_bins(
    counts: ArrayLike,
    weights: ArrayLike,
    *,
    target_kind: str,
    class_weights: ArrayLike | None = None,
    value_sums: ArrayLike | None = None,
    interval_scores: ArrayLike | None = None,
    criterion: str = "gini",
    max_bins: int = 0,
    min_bin_count: int = 0,
    min_bin_events: float = 0.0,
    trend: str = "none",
    min_rate_diff: float = 0.0,
    max_pvalue: float = 1.0,
) -> OptimalBins: ...
def absolute_error_interval_scores(
    candidate: ArrayLike, y: ArrayLike, weights: ArrayLike | None, num_candidates: int
) -> NDArray[np.float64]: ...
def columns_float32(array: NDArray[Any], n_threads: int = 1) -> NDArray[np.float32]: ...
def transform_columns(
    columns: list[dict[str, Any]], out: NDArray[Any], output: str, n_jobs: int = 1
) -> None: ...
def __getattr__(name: str) -> Any: ...
