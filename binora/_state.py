"""The versioned, JSON-safe description of a fitted TreeBinner (``to_dict``/``from_dict``).

Reading a description needs NumPy and pandas only: the native engine is never imported here,
so workers that only transform (Spark, Dask) need neither it nor the training data.
"""

from __future__ import annotations

import math
import numbers

import numpy as np
import pandas as pd

from binora._column import ColumnBins
from binora._input import CATEGORICAL, NUMERIC, Table
from binora._optimize import TRENDS
from binora._outputs import OUTPUTS, transform_table
from binora._validation import CLASS_CRITERIA, VALUE_CRITERIA

FORMAT = "binora.TreeBinner"
# 2: columns carry the trend their bins were held to; params hold the optimiser's. A version 1
# description was written by a binner that grew plain trees, and loads as strategy="tree".
# 3: numeric columns carry the range of fit's regular values; an earlier description loads
# with the range unknown.
VERSION = 3
TARGET_TYPES = ("binary", "multiclass", "continuous")


def _json_float(value):
    value = float(value)
    return value if math.isfinite(value) else None


def _floats(array):
    return [_json_float(v) if np.ndim(v) == 0 else _floats(v) for v in array]


def _scalar(value, what):
    """A category or class as a JSON value (str, int, float or bool)."""
    if isinstance(value, np.generic):
        value = value.item()
    if _is_label(value):
        return value
    raise ValueError(f"{what} {value!r} of type {type(value).__name__} cannot be written as JSON")


def binner_to_dict(binner) -> dict:
    columns = []
    for c in binner.columns_:
        entry = {"name": c.name, "kind": c.kind, "n_bins": int(c.n_bins),
                 "counts": [int(v) for v in c.counts], "weights": _floats(c.weights)}
        if c.kind == NUMERIC:
            entry["cuts"] = _floats(c.cuts)
            entry["range"] = None if c.value_range is None else _floats(c.value_range)
        else:
            entry["categories"] = [_scalar(v, f"category of column {c.name!r}")
                                   for v in c.categories]
            entry["category_bins"] = [int(v) for v in c.category_bins]
        if c.class_weights is not None:
            entry["class_weights"] = _floats(c.class_weights)
        if c.value_stats is not None:
            entry["value_stats"] = _floats(c.value_stats)
        if c.woe is not None:
            entry["woe"] = _floats(c.woe)
        entry["rate"] = _floats(c.rate)
        entry["trend"] = c.trend
        if c.specials:
            entry["specials"] = [[_scalar(v, f"special value of column {c.name!r}")
                                  for v in group] for group in c.specials]
        columns.append(entry)
    names_in = getattr(binner, "feature_names_in_", None)
    classes = binner.classes_
    return {
        "format": FORMAT,
        "version": VERSION,
        "params": {key: _param(value, f"params[{key!r}]")
                   for key, value in binner.get_params(deep=False).items()} | {
            "pos_label": None if binner.pos_label is None else _scalar(binner.pos_label,
                                                                      "pos_label")},
        "target_type": binner.target_type_,
        "criterion": binner.criterion_,
        "classes": None if classes is None else [_scalar(v, "class") for v in classes],
        "weighted": bool(binner.weighted_),
        "feature_names_in": None if names_in is None else [str(n) for n in names_in],
        "columns": columns,
    }


def _param(value, what):
    """A parameter's value in plain JSON types, which fit reads as it reads the value: NumPy
    scalars as Python ones; arrays, other array-likes and tuples as lists; a set as a list in
    the order fit iterates it (the order of a column's separate special bins); dicts keep their
    keys, which must be str (column names)."""
    if isinstance(value, np.generic):
        value = value.item()
    if value is None or isinstance(value, (str, bool, int, float)):
        return value
    if isinstance(value, dict):
        plain = {}
        for key, item in value.items():
            key = key.item() if isinstance(key, np.generic) else key
            if not isinstance(key, str):
                raise ValueError(f"{what} has the key {key!r} of type {type(key).__name__}, "
                                 "which cannot be written as JSON; keys must be column names")
            plain[key] = _param(item, f"{what}[{key!r}]")
        return plain
    if isinstance(value, (list, tuple, set, frozenset)):
        return [_param(item, what) for item in value]
    if hasattr(value, "__array__"):
        return _param(np.asarray(value).tolist(), what)
    raise ValueError(f"{what} holds {value!r:.80} of type {type(value).__name__}, which cannot "
                     "be written as JSON")


class _Reader:
    """Reads fields of a description, naming the field in every error."""

    def __init__(self, mapping, where):
        if not isinstance(mapping, dict):
            raise ValueError(f"{where} must be a dict; got {type(mapping).__name__}")
        self.mapping = mapping
        self.where = where

    def get(self, key, check, what, optional=False):
        if key not in self.mapping:
            if optional:
                return None
            raise ValueError(f"{self.where} lacks the field {key!r}")
        value = self.mapping[key]
        if optional and value is None:
            return None
        if not check(value):
            raise ValueError(f"{self.where}[{key!r}] must be {what}; got {value!r:.80}")
        return value

    def array(self, key, shape, dtype, optional=False, finite=False, least=None):
        """A list (of lists) of numbers as an array of shape and dtype; null reads as NaN. An
        integer dtype takes whole numbers only; finite refuses NaN and infinities; least is the
        least value allowed."""
        value = self.get(key, lambda v: isinstance(v, list), "a list", optional)
        if value is None:
            return None
        whole = np.issubdtype(dtype, np.integer)
        try:
            array = np.array([[_number(v, whole) for v in row] if isinstance(row, list)
                              else _number(row, whole) for row in value], dtype=dtype)
        except (TypeError, ValueError, OverflowError):
            kind = "whole numbers" if whole else "numbers"
            raise ValueError(f"{self.where}[{key!r}] must hold {kind}") from None
        if array.shape != shape:
            raise ValueError(f"{self.where}[{key!r}] must have shape {shape}; got {array.shape}")
        if finite and not np.all(np.isfinite(array)):
            raise ValueError(f"{self.where}[{key!r}] must hold finite numbers")
        if least is not None and np.any(array < least):
            raise ValueError(f"{self.where}[{key!r}] must hold numbers >= {least}")
        return array


def _number(value, whole=False):
    if value is None and not whole:
        return math.nan
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError
    if whole and not (isinstance(value, numbers.Integral) or float(value).is_integer()):
        raise ValueError
    return value


def _is_str(value):
    return isinstance(value, str)


def _is_label(value):
    """A category or class as to_dict writes one and from_dict reads it: a str, bool, int or
    finite float."""
    return isinstance(value, (str, bool, int)) or (isinstance(value, float)
                                                   and math.isfinite(value))


def _distinct(values):
    """Whether no two of values are equal as transform's lookup compares them."""
    return pd.Index(values, dtype=object).is_unique


def read_description(description):
    """(params, fitted) of a description: the estimator's parameters as written (the caller
    validates them against its parameter table), and the keyword arguments of its fitted state
    (columns, names_in, target_type, classes, criterion, weighted)."""
    top = _Reader(description, "description")
    if top.get("format", _is_str, "a str") != FORMAT:
        raise ValueError(f"description['format'] must be {FORMAT!r}")
    version = top.get("version", lambda v: isinstance(v, int) and not isinstance(v, bool),
                      "an int")
    if version > VERSION:
        raise ValueError(f"description has format version {version}, newer than version "
                         f"{VERSION} that this binora reads; upgrade binora")
    if version < 1:
        raise ValueError(f"description['version'] must be >= 1; got {version}")
    params = top.get("params", lambda v: isinstance(v, dict), "a dict")
    if version == 1:
        params = {"strategy": "tree"} | params
    target_type = top.get("target_type", lambda v: v in TARGET_TYPES, f"one of {TARGET_TYPES}")
    criteria = VALUE_CRITERIA if target_type == "continuous" else CLASS_CRITERIA
    criterion = top.get("criterion", lambda v: v in criteria,
                        f"one of {criteria} for a {target_type} target")
    classes = _classes(top, target_type)
    weighted = top.get("weighted", lambda v: isinstance(v, bool), "a bool")
    names_in = top.get("feature_names_in", lambda v: isinstance(v, list) and all(map(_is_str, v)),
                       "a list of str", optional=True)
    entries = top.get("columns", lambda v: isinstance(v, list) and len(v) >= 1,
                      "a non-empty list")
    n_classes = None if classes is None else max(2, len(classes))
    columns = [_column_from_dict(entry, j, target_type, n_classes, version)
               for j, entry in enumerate(entries)]
    if names_in is not None and len(names_in) != len(columns):
        raise ValueError("description['feature_names_in'] must name every column")
    names = [column.name for column in columns]
    if len(set(names)) != len(names):
        raise ValueError("description['columns'] must have distinct names; "
                         f"{sorted({n for n in names if names.count(n) > 1})} repeat")
    for j, (name, name_in) in enumerate(zip(names, names_in or names)):
        if name != name_in:
            raise ValueError(f"description['columns'][{j}]['name'] is {name!r}, but "
                             f"description['feature_names_in'][{j}] is {name_in!r}")
    if classes is not None:
        # A target of one class still has two columns of class weights; the column of the
        # class it lacks holds no weight.
        held = sum((column.class_weights > 0).any(axis=0) for column in columns)
        if np.count_nonzero(held) > len(classes):
            raise ValueError(f"description['classes'] must name every class the columns hold "
                             f"weight of; got {classes!r:.80}")
    fitted = dict(columns=columns, names_in=names_in, target_type=target_type,
                  classes=None if classes is None else np.asarray(classes),
                  criterion=criterion, weighted=weighted)
    return params, fitted


def _classes(top, target_type):
    """The classes of a class target: distinct categories (str, or numbers and bools), at
    most two for a binary target; None for a continuous target."""
    if target_type == "continuous":
        return top.get("classes", lambda v: v is None, "null for a continuous target",
                       optional=True)

    most = 2 if target_type == "binary" else math.inf

    def suits(v):
        return (isinstance(v, list) and 1 <= len(v) <= most and all(map(_is_label, v))
                and len({isinstance(c, str) for c in v}) == 1 and _distinct(v))

    limit = "one or two" if target_type == "binary" else "one or more"
    return top.get("classes", suits, f"a list of {limit} distinct classes, all str or all "
                   f"numbers, for a {target_type} target")


def transformer_from_dict(description, transform=transform_table):
    """A function of a table that gives its transform as the described binner would, without
    the estimator or the native engine: what workers of a distributed transform run. transform
    computes it (transform_table's arguments); a worker with the engine passes the engine's."""
    params, fitted = read_description(description)
    output = params.get("output")
    if output not in OUTPUTS:
        raise ValueError(f"description['params']['output'] must be one of {OUTPUTS}")
    columns = fitted["columns"]
    sparse = output == "onehot" and params.get("sparse_output") is True
    return lambda X: transform(columns, Table(X, min_rows=0), output, fitted["classes"], sparse)


def _column_from_dict(entry, j, target_type, n_classes, version):
    r = _Reader(entry, f"description['columns'][{j}]")
    name = r.get("name", _is_str, "a str")
    kind = r.get("kind", lambda v: v in (NUMERIC, CATEGORICAL), f"{NUMERIC!r} or {CATEGORICAL!r}")
    n_bins = r.get("n_bins", lambda v: isinstance(v, int) and not isinstance(v, bool) and v >= 0,
                   "an int >= 0")
    specials = r.get("specials", lambda v: isinstance(v, list) and all(
        isinstance(group, list) and group for group in v), "a list of non-empty lists",
        optional=True)
    size = n_bins + len(specials or []) + 1
    counts = r.array("counts", (size,), np.int64, least=0)
    weights = r.array("weights", (size,), np.float64, finite=True, least=0)
    cuts = categories = category_bins = value_range = None
    if kind == NUMERIC:
        cuts = r.array("cuts", (max(n_bins - 1, 0),), np.float64)
        if not np.all(np.isfinite(cuts)) or np.any(np.diff(cuts) <= 0):
            raise ValueError(f"{r.where}['cuts'] must be finite and strictly increasing")
        if version >= 3:
            value_range = _range(r)
    else:
        categories = r.get("categories", lambda v: isinstance(v, list) and all(
            map(_is_label, v)) and _distinct(v), "a list of distinct str, numbers or bools")
        category_bins = r.array("category_bins", (len(categories),), np.int64)
        if np.any(category_bins < 0) or np.any(category_bins >= max(size - 1, 1)):
            raise ValueError(f"{r.where}['category_bins'] must hold bins below the missing "
                             "bin")
    class_weights = value_stats = woe = None
    if target_type == "continuous":
        # An empty bin has no spread, median or extremes: its statistics may be NaN.
        value_stats = r.array("value_stats", (size + 1, 6), np.float64)
        rate = r.array("rate", (size,), np.float64, finite=True)
    else:
        class_weights = r.array("class_weights", (size, n_classes), np.float64, finite=True,
                                least=0)
        rate_shape = (size, n_classes) if target_type == "multiclass" else (size,)
        rate = r.array("rate", rate_shape, np.float64, finite=True)
        if target_type == "binary":
            woe = r.array("woe", (size,), np.float64, finite=True)
    trend = r.get("trend", lambda v: v in TRENDS, f"one of {TRENDS}", optional=True)
    return ColumnBins(name=name, kind=kind, n_bins=n_bins, cuts=cuts, categories=categories,
                      category_bins=category_bins, counts=counts, weights=weights,
                      class_weights=class_weights, value_stats=value_stats, woe=woe, rate=rate,
                      trend=trend, specials=specials, value_range=value_range)


def _range(r):
    """A numeric column's range of fit's regular values: None (fit had none), or two finite
    floats, the least first."""
    bounds = r.array("range", (2,), np.float64, optional=True)
    if bounds is None:
        return None
    if not np.all(np.isfinite(bounds)) or bounds[0] > bounds[1]:
        raise ValueError(f"{r.where}['range'] must be two finite numbers, the least first")
    return float(bounds[0]), float(bounds[1])
