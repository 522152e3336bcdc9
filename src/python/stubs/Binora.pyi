# Type stubs of the extension module Binora: the four classes with the members, parameter names,
# order and defaults that the module registers. Array parameters accept anything NumPy converts
# to the dtype the module's signatures name (float32 matrices and values, uint64 features and
# class labels), so they are typed as ArrayLike; results are new arrays of that dtype.
# The private base classes exist only here: they state once what the four classes share.

from typing import Generic, TypeVar

import numpy as np
import numpy.typing as npt

_Prediction = TypeVar("_Prediction", np.uint64, np.float32)

class _Discretizer(Generic[_Prediction]):
    def getLeafNodeWeights(self) -> list[float]: ...
    def transform(self, X: npt.ArrayLike) -> npt.NDArray[np.uint64]: ...
    def getInSampleDiscretizations(self) -> list[npt.NDArray[np.uint64]]: ...
    def getBinPredictions(self) -> npt.NDArray[_Prediction]: ...
    @property
    def numLeaves(self) -> int: ...
    @numLeaves.setter
    def numLeaves(self, value: int) -> None: ...

class _ClassificationDiscretizer(_Discretizer[np.uint64]):
    def __init__(self, criterion: str | bytes | bytearray = "gini") -> None: ...
    def Train(
        self,
        X: npt.ArrayLike,
        features: npt.ArrayLike,
        y: npt.ArrayLike,
        numClasses: int,
        minLeafSize: int = 1,
        minGainSplit: float = 1e-07,
        maxDepth: int = 0,
        maxLeafNodes: int = 0,
        sample_weight: npt.ArrayLike | None = None,
    ) -> None: ...

class _RegressionDiscretizer(_Discretizer[np.float32]):
    def __init__(self, criterion: str | bytes | bytearray = "squared_error") -> None: ...
    def Train(
        self,
        X: npt.ArrayLike,
        features: npt.ArrayLike,
        y: npt.ArrayLike,
        minLeafSize: int = 1,
        minGainSplit: float = 1e-07,
        maxDepth: int = 0,
        maxLeafNodes: int = 0,
        sample_weight: npt.ArrayLike | None = None,
    ) -> None: ...

class UnivariateClassificationDiscretizer(_ClassificationDiscretizer): ...
class UnivariateRegressionDiscretizer(_RegressionDiscretizer): ...
class CategoricalClassificationDiscretizer(_ClassificationDiscretizer): ...
class CategoricalRegressionDiscretizer(_RegressionDiscretizer): ...
