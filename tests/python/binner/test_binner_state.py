"""Fitted binners travel: pickles, and the versioned dict that workers rebuild without the engine."""
import copy
import io
import json
import math
import pickle
import subprocess
import sys

import cloudpickle
import joblib
import numpy as np
import pytest

from binora import TreeBinner

ROUND_TRIPS = {
    "pickle": lambda b: pickle.loads(pickle.dumps(b)),
    "cloudpickle": lambda b: cloudpickle.loads(cloudpickle.dumps(b)),
    "joblib": lambda b: joblib.load(_dumped(b)),
    "dict": lambda b: TreeBinner.from_dict(json.loads(json.dumps(b.to_dict(), allow_nan=False))),
}


def _dumped(binner):
    buffer = io.BytesIO()
    joblib.dump(binner, buffer)
    buffer.seek(0)
    return buffer


def targets(y, X):
    return {"binary": y, "multiclass": y + (X["noise"].to_numpy() > 1),
            "continuous": X["noise"].to_numpy() * 2 + y}


@pytest.mark.parametrize("trip", ROUND_TRIPS)
@pytest.mark.parametrize("target_type", ["binary", "multiclass", "continuous"])
def test_round_trips_transform_identically(credit, trip, target_type):
    X, y = credit
    binner = TreeBinner().fit(X, targets(y, X)[target_type], sample_weight=np.ones(len(y)) * 2)
    copy_ = ROUND_TRIPS[trip](binner)
    outputs = ["index", "rate", "label", "onehot"] + (["woe"] if target_type == "binary" else [])
    for output in outputs:
        binner.set_params(output=output)
        copy_.set_params(output=output)
        np.testing.assert_array_equal(copy_.transform(X), binner.transform(X))
        assert copy_.get_feature_names_out().tolist() == binner.get_feature_names_out().tolist()
    for name in X.columns:
        # NaN statistics of an empty missing bin travel as null.
        assert copy_.binning_table(name).equals(binner.binning_table(name))
    assert copy_.summary().equals(binner.summary())


def test_dict_rebuilds_without_the_engine_or_training_data(credit, tmp_path):
    X, y = credit
    binner = TreeBinner(output="woe").fit(X, y)
    (tmp_path / "bins.json").write_text(json.dumps(binner.to_dict()))
    X.to_pickle(tmp_path / "X.pkl")
    np.save(tmp_path / "expected.npy", binner.transform(X))
    script = f"""
import sys, json
sys.modules["binora._engine"] = None  # any import of the engine fails
import numpy as np, pandas as pd
from binora import TreeBinner
binner = TreeBinner.from_dict(json.loads(open({str(tmp_path / "bins.json")!r}).read()))
out = binner.transform(pd.read_pickle({str(tmp_path / "X.pkl")!r}))
assert (out == np.load({str(tmp_path / "expected.npy")!r})).all()
assert "matplotlib" not in sys.modules  # plotting imports it only when asked to plot
try:
    binner.fit(pd.read_pickle({str(tmp_path / "X.pkl")!r}), np.zeros(3000))
except ImportError:
    print("ok")
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            cwd=tmp_path)
    assert result.stdout.strip() == "ok", result.stderr


def damaged(description, path, value):
    description = copy.deepcopy(description)
    *parents, last = path
    target = description
    for key in parents:
        target = target[key]
    if value is KeyError:
        del target[last]
    elif value is reversed:
        target[last] = target[last][::-1]
    elif callable(value):
        target[last] = value(target[last])
    else:
        target[last] = value
    return description


@pytest.mark.parametrize("path, value, message", [
    (["version"], 4, "version 4, newer"),
    (["version"], "1", "'version'.* an int"),
    (["format"], "other", "format"),
    (["columns"], KeyError, "lacks the field 'columns'"),
    (["target_type"], "ordinal", "target_type"),
    (["columns", 0, "cuts"], reversed, r"\['cuts'\] must be finite and strictly increasing"),
    (["columns", 0, "counts"], [1, 2], r"\[0\]\['counts'\] must have shape"),
    (["columns", 1, "category_bins"], [0, 0, 0, 99], "category_bins"),
    (["columns", 1, "kind"], "ordinal", r"\[1\]\['kind'\]"),
    (["columns", 0, "woe"], ["x"] * 11, r"\['woe'\] must hold numbers"),
    (["params", "max_bins"], -3, "max_bins"),
    (["params", "colour"], "red", "unknown parameter"),
])
def test_malformed_or_newer_dicts_are_refused(credit, path, value, message):
    X, y = credit
    description = TreeBinner().fit(X, y).to_dict()
    with pytest.raises(ValueError, match=message):
        TreeBinner.from_dict(damaged(description, path, value))
    with pytest.raises(ValueError, match="must be a dict"):
        TreeBinner.from_dict([description])


def replaced(k, value):
    """A change of a list: its entry k becomes value."""
    return lambda old: old[:k] + [value] + old[k + 1:]


# A fitted description, changed so that it contradicts itself: each must be refused, naming the
# field, rather than give a binner that transforms wrongly or fails later.
@pytest.mark.parametrize("target_type, path, value, message", [
    # Columns out of step with their names.
    ("binary", ["columns"], reversed, r"\['columns'\]\[0\]\['name'\] is 'noise'"),
    ("binary", ["columns", 2, "name"], "income", r"\['columns'\] must have distinct names"),
    # Categories and their bins.
    ("binary", ["columns", 1, "category_bins"], replaced(1, 1.5),
     r"\[1\]\['category_bins'\] must hold whole numbers"),
    ("binary", ["columns", 1, "category_bins"], replaced(1, -1), r"\[1\]\['category_bins'\]"),
    ("binary", ["columns", 1, "categories"], replaced(1, "east"), r"\[1\]\['categories'\]"),
    # Classes that do not suit the target or the class weights.
    ("binary", ["classes"], [1, 1], r"\['classes'\]"),
    ("binary", ["classes"], [0], r"\['classes'\] must name every class"),
    ("binary", ["classes"], [[0], [1]], r"\['classes'\]"),
    ("binary", ["classes"], [0, 1, 2], r"\['classes'\]"),
    ("multiclass", ["classes"], [0, 1, 1], r"\['classes'\]"),
    ("multiclass", ["classes"], [0, 1, "2"], r"\['classes'\]"),
    ("continuous", ["classes"], [0, 1], r"\['classes'\] must be null"),
    # Counts and weights.
    ("binary", ["columns", 0, "counts"], replaced(0, -5), r"\[0\]\['counts'\] must hold"),
    ("binary", ["columns", 0, "counts"], replaced(0, 2.5), r"\[0\]\['counts'\] must hold"),
    ("binary", ["columns", 0, "weights"], replaced(0, -1.0), r"\[0\]\['weights'\] must hold"),
    ("binary", ["columns", 0, "class_weights"], replaced(0, [-1.0, 9.0]),
     r"\[0\]\['class_weights'\] must hold"),
    # Statistics the outputs read: null (NaN through JSON) or infinite.
    ("binary", ["columns", 0, "woe"], replaced(0, None), r"\[0\]\['woe'\] must hold finite"),
    ("binary", ["columns", 0, "rate"], replaced(0, math.inf), r"\[0\]\['rate'\] must hold"),
    ("multiclass", ["columns", 0, "rate"], replaced(0, [None] * 3), r"\[0\]\['rate'\]"),
    ("continuous", ["columns", 2, "rate"], replaced(0, None), r"\[2\]\['rate'\]"),
    # Criteria no fit of the target grows by.
    ("binary", ["criterion"], "squared_error", r"\['criterion'\]"),
    ("multiclass", ["criterion"], "giny", r"\['criterion'\]"),
    ("continuous", ["criterion"], "gini", r"\['criterion'\]"),
])
def test_contradicting_dicts_are_refused(credit, target_type, path, value, message):
    X, y = credit
    description = TreeBinner().fit(X, targets(y, X)[target_type]).to_dict()
    TreeBinner.from_dict(description)
    with pytest.raises(ValueError, match=message):
        TreeBinner.from_dict(damaged(description, path, value))


@pytest.mark.parametrize("target_type, label", [("auto", 0), ("auto", 1), ("multiclass", "a")])
def test_one_class_targets_are_read(credit, target_type, label):
    # Their class weights have a column for a class that is not one of classes, holding none.
    X, y = credit
    binner = TreeBinner(target_type=target_type, output="rate").fit(X, np.full(len(y), label))
    np.testing.assert_array_equal(ROUND_TRIPS["dict"](binner).transform(X), binner.transform(X))


def test_numpy_parameters_are_written_as_json(credit):
    X, y = credit
    binner = TreeBinner(max_bins=np.int64(4), min_bin_size=np.float64(0.1),
                        categorical_features=np.array([1])).fit(X, y)
    rebuilt = TreeBinner.from_dict(json.loads(json.dumps(binner.to_dict())))
    assert rebuilt.get_params()["max_bins"] == 4
    np.testing.assert_array_equal(rebuilt.transform(X), binner.transform(X))


@pytest.mark.parametrize("value", [[3.0, 1.0], [None, 1.0], ["a", 1.0], [1.0]])
def test_malformed_ranges_are_refused(credit, value):
    X, y = credit
    description = TreeBinner().fit(X, y).to_dict()
    with pytest.raises(ValueError, match=r"\[0\]\['range'\] must"):
        TreeBinner.from_dict(damaged(description, ["columns", 0, "range"], value))


@pytest.mark.parametrize("params", [
    dict(special_values=np.array([-999])),
    dict(special_values=[np.int64(-999), np.float32(-5.5)]),
    dict(special_values={-999, -5.5, "west"}, special_bins="separate"),
    dict(user_splits={"income": np.array([0.0, 1.0]), "region": (("north", np.str_("west")),)}),
    dict(user_splits={"income": [np.float32(0.1), np.float64(0.7)]}),
    dict(column_params={"income": {"max_bins": np.int64(3),
                                   "special_values": (np.float64(-999),)}}),
], ids=repr)
def test_numpy_valued_parameters_travel_through_json(credit, params):
    X, y = credit
    X.loc[:40, "income"] = -999.0
    X.loc[41:50, "income"] = -5.5
    binner = TreeBinner(**params).fit(X, y)
    description = json.loads(json.dumps(binner.to_dict(), allow_nan=False))
    rebuilt = TreeBinner.from_dict(description)
    assert rebuilt.to_dict() == description
    for output in ["index", "woe", "label"]:
        binner.set_params(output=output)
        rebuilt.set_params(output=output)
        np.testing.assert_array_equal(rebuilt.transform(X), binner.transform(X))
    for name in X.columns:
        assert rebuilt.binning_table(name).equals(binner.binning_table(name))
    # The parameters as written mean what the given ones meant: fit reads them alike.
    refitted = TreeBinner(**rebuilt.get_params()).fit(X, y)
    np.testing.assert_array_equal(refitted.transform(X), binner.transform(X))
    assert refitted.to_dict()["columns"] == description["columns"]
