"""The versioned, JSON-safe description of a fitted TreeBinner (``to_dict``/``from_dict``).

Reading a description needs NumPy and pandas only: the native engine is never imported here,
so workers that only transform (Spark, Dask) need neither it nor the training data.
"""

from __future__ import annotations

import math
import numbers

import numpy as np

from binora._column import ColumnBins
from binora._input import CATEGORICAL, NUMERIC, Table
from binora._optimize import TRENDS
from binora._outputs import OUTPUTS, transform_table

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
    if isinstance(value, (str, bool, int)) and not isinstance(value, np.generic):
        return value
    if isinstance(value, float) and math.isfinite(value):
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
        "params": {key: value.item() if isinstance(value, np.generic) else value
                   for key, value in binner.get_params(deep=False).items()} | {
            "categorical_features": _plain(binner.categorical_features),
            "pos_label": None if binner.pos_label is None else _scalar(binner.pos_label,
                                                                      "pos_label")},
        "target_type": binner.target_type_,
        "criterion": binner.criterion_,
        "classes": None if classes is None else [_scalar(v, "class") for v in classes],
        "weighted": bool(binner.weighted_),
        "feature_names_in": None if names_in is None else [str(n) for n in names_in],
        "columns": columns,
    }


def _plain(value):
    if value is None:
        return None
    return [v.item() if isinstance(v, np.generic) else v for v in np.asarray(value).tolist()]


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

    def array(self, key, shape, dtype, optional=False):
        value = self.get(key, lambda v: isinstance(v, list), "a list", optional)
        if value is None:
            return None
        try:
            array = np.array([[_number(v) for v in row] if isinstance(row, list) else _number(row)
                              for row in value], dtype=dtype)
        except (TypeError, ValueError):
            raise ValueError(f"{self.where}[{key!r}] must hold numbers") from None
        if array.shape != shape:
            raise ValueError(f"{self.where}[{key!r}] must have shape {shape}; got {array.shape}")
        return array


def _number(value):
    if value is None:
        return math.nan
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError
    return value


def _is_str(value):
    return isinstance(value, str)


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
    criterion = top.get("criterion", _is_str, "a str")
    classes = top.get("classes", lambda v: isinstance(v, list) and len(v) >= 1,
                      "a non-empty list", optional=target_type == "continuous")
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
    fitted = dict(columns=columns, names_in=names_in, target_type=target_type,
                  classes=None if classes is None else np.asarray(classes),
                  criterion=criterion, weighted=weighted)
    return params, fitted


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
    counts = r.array("counts", (size,), np.int64)
    weights = r.array("weights", (size,), np.float64)
    cuts = categories = category_bins = value_range = None
    if kind == NUMERIC:
        cuts = r.array("cuts", (max(n_bins - 1, 0),), np.float64)
        if not np.all(np.isfinite(cuts)) or np.any(np.diff(cuts) <= 0):
            raise ValueError(f"{r.where}['cuts'] must be finite and strictly increasing")
        if version >= 3:
            value_range = _range(r)
    else:
        categories = r.get("categories", lambda v: isinstance(v, list), "a list")
        category_bins = r.array("category_bins", (len(categories),), np.int64)
        if np.any(category_bins < 0) or np.any(category_bins >= max(size - 1, 1)):
            raise ValueError(f"{r.where}['category_bins'] must hold bins below the missing "
                             "bin")
    class_weights = value_stats = woe = None
    if target_type == "continuous":
        value_stats = r.array("value_stats", (size + 1, 6), np.float64)
        rate = r.array("rate", (size,), np.float64)
    else:
        class_weights = r.array("class_weights", (size, n_classes), np.float64)
        rate_shape = (size, n_classes) if target_type == "multiclass" else (size,)
        rate = r.array("rate", rate_shape, np.float64)
        if target_type == "binary":
            woe = r.array("woe", (size,), np.float64)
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
