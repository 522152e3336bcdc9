"""Supervised binning of table columns by decision trees, for scikit-learn and pandas users.

``TreeBinner`` bins numeric and categorical columns against a binary, multiclass or continuous
target and transforms them into bin numbers, weights of evidence, rates, labels or indicators.
"""

from binora._binner import TreeBinner
from binora._warnings import (DegenerateColumnWarning, PrebinnedColumnWarning,
                              UnmetConstraintWarning)

__all__ = ["DegenerateColumnWarning", "PrebinnedColumnWarning", "TreeBinner",
           "UnmetConstraintWarning"]
