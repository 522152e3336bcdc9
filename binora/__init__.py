"""Supervised binning of table columns by decision trees, for scikit-learn and pandas users.

``TreeBinner`` bins numeric and categorical columns against a binary, multiclass or continuous
target and transforms them into bin numbers, weights of evidence, rates, labels or indicators.
``IVSelector`` keeps the columns whose bins separate a binary target, and ``Scorecard`` scales
a logistic regression on the bins' WoE to points.
"""

from binora._binner import TreeBinner
from binora._scorecard import Scorecard
from binora._selection import IVSelector
from binora._warnings import (DegenerateColumnWarning, PrebinnedColumnWarning,
                              UnmetConstraintWarning)

__all__ = ["DegenerateColumnWarning", "IVSelector", "PrebinnedColumnWarning", "Scorecard",
           "TreeBinner", "UnmetConstraintWarning"]
