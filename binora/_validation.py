"""The kinds of value TreeBinner's parameters take, for its table of parameter constraints
(``TreeBinner._parameter_constraints``), and the checks that need the target as well.

A parameter is declared once, as one line of that table, in scikit-learn's terms (``Interval``,
``StrOptions``, types, None); ``fit`` and ``from_dict`` validate against the table, and
``transform`` against the lines it reads. The two interval kinds below refuse bools, which
Python counts as numbers but nobody means as a count or a size.
"""

from __future__ import annotations

from numbers import Integral, Real

from sklearn.utils._param_validation import (Interval, RealNotInt, StrOptions,
                                             validate_parameter_constraints)

__all__ = ["Count", "Number", "Share", "StrOptions", "check_params", "criterion_for",
           "check_output_suits", "check_compared_target", "unknown_labels_error", "NOT_FINITE"]

CLASS_CRITERIA = ("gini", "entropy")
VALUE_CRITERIA = ("squared_error", "absolute_error")


class Count(Interval):
    """Integers in [left, right], bools excluded."""

    def __init__(self, left, right=None):
        closed = {(False, False): "both", (True, False): "right", (False, True): "left"}[
            (left is None, right is None)]
        super().__init__(Integral, left, right, closed=closed)

    def is_satisfied_by(self, val):
        return not isinstance(val, bool) and super().is_satisfied_by(val)


class Number(Interval):
    """Finite reals (ints included) in an interval, bools excluded."""

    def __init__(self, left, right=None, *, closed="both"):
        super().__init__(Real, left, right, closed=closed)

    def is_satisfied_by(self, val):
        return not isinstance(val, bool) and super().is_satisfied_by(val)


class Share(Interval):
    """Floats (not ints: an int means a count) in an interval, bools excluded."""

    def __init__(self, left, right, *, closed):
        super().__init__(RealNotInt, left, right, closed=closed)

    def is_satisfied_by(self, val):
        return not isinstance(val, bool) and super().is_satisfied_by(val)


def check_params(estimator, names=None):
    """Validates the estimator's parameters (all, or those named) against its table."""
    constraints = estimator._parameter_constraints
    names = constraints if names is None else names
    params = estimator.get_params(deep=False)
    validate_parameter_constraints({name: constraints[name] for name in names},
                                   {name: params[name] for name in names},
                                   caller_name=type(estimator).__name__)


def criterion_for(criterion, target_type):
    """The criterion a fit uses: "auto" resolved for the target, or the one asked for when it
    suits the target."""
    if criterion == "auto":
        return "squared_error" if target_type == "continuous" else "gini"
    allowed = VALUE_CRITERIA if target_type == "continuous" else CLASS_CRITERIA
    if criterion not in allowed:
        raise ValueError(f"criterion={criterion!r} does not suit a {target_type} target; use "
                         f"one of {allowed}")
    return criterion


def check_output_suits(output, target_type):
    if output == "woe" and target_type != "binary":
        raise ValueError(f"output='woe' needs a binary target; this target is {target_type}")


# The checks of a stability report's new targets, in memory and by every backend.
NOT_FINITE = "y_new holds NaN or infinite values"


def check_compared_target(target_type):
    """Refuses, before any work, a target whose rates stability does not compare."""
    if target_type == "multiclass":
        raise ValueError("stability compares targets of binary and continuous targets only; "
                         "this target is multiclass")


def unknown_labels_error(unknown, classes) -> ValueError:
    """The error of new targets holding the labels unknown (str), which are no classes of
    fit."""
    return ValueError(f"y_new holds labels {sorted(unknown)} that are not classes of fit "
                      f"{list(classes)}")
