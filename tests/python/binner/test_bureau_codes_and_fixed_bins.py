"""Special values get bins of their own, kept out of the tree; the modeller's fixed splits are
kept as given; both report, transform and travel like any bins."""

import json
import pickle

import numpy as np
import pandas as pd
import pytest

from binora import TreeBinner


@pytest.fixture
def bureau():
    """A score with two bureau codes (-999: no file, 99999999: frozen) and a grade with an
    "NA" category, against a binary target that depends on all three."""
    rng = np.random.default_rng(21)
    n = 4000
    score = rng.random(n)
    score[:300] = -999
    score[300:380] = 99999999
    grade = rng.choice(["a", "b", "c", "NA"], n)
    rate = 0.15 + 0.5 * (score > 0.5) + 0.2 * (grade == "NA") + 0.3 * (score == -999)
    y = (rng.random(n) < rate).astype(int)
    return pd.DataFrame({"score": score, "grade": grade}), y


def check_table_matches_rows(binner, X, y, name):
    bins = binner.set_params(output="index").transform(X)[:, list(X.columns).index(name)]
    table = binner.binning_table(name).iloc[:-1]
    np.testing.assert_array_equal(table["count"], np.bincount(bins, minlength=len(table)))
    np.testing.assert_array_equal(table["event"], np.bincount(bins, weights=y,
                                                              minlength=len(table)))


@pytest.mark.parametrize("strategy", ["optimal", "tree"])
def test_each_special_value_has_its_own_bin_out_of_the_tree(bureau, strategy):
    X, y = bureau
    binner = TreeBinner(strategy=strategy, special_values=[-999, 99999999, "NA"]).fit(X, y)
    assert np.all(binner.thresholds_["score"] > 0)  # the codes did not shape the cuts
    n_score, n_grade = binner.n_bins_
    table = binner.binning_table("score")
    assert table["label"].tolist()[n_score:n_score + 3] == ["Special: -999",
                                                          "Special: 99999999", "Missing"]
    assert table["count"].tolist()[n_score:n_score + 2] == [300, 80]
    grade = binner.binning_table("grade")
    assert grade["label"].tolist()[n_grade:n_grade + 2] == ["Special: NA", "Missing"]
    assert all("NA" not in group for group in binner.category_groups_["grade"])
    for name in X.columns:
        check_table_matches_rows(binner, X, y, name)
    new = pd.DataFrame({"score": [-999.0, 99999999.0, 0.9, np.nan],
                        "grade": ["NA", "a", "unseen", None]})
    bins = binner.transform(new)
    regular = int(np.searchsorted(binner.thresholds_["score"], 0.9))
    assert bins[:, 0].tolist() == [n_score, n_score + 1, regular, n_score + 2]
    assert bins[:, 1].tolist()[0] == n_grade and bins[:, 1].tolist()[2:] == [n_grade + 1] * 2
    woe = binner.set_params(output="woe").transform(new)
    assert woe[0, 0] == pytest.approx(binner.binning_table("score")["woe"][n_score])
    onehot = binner.set_params(output="onehot")
    assert onehot.transform(X).shape[1] == len(onehot.get_feature_names_out())


@pytest.mark.parametrize("given", [np.array([-999, 99999999]), pd.Series([-999, 99999999]),
                                   (-999, 99999999)], ids=["array", "series", "tuple"])
def test_special_values_in_any_array_like_bin_as_the_list(bureau, given):
    X, y = bureau
    expected = TreeBinner(special_values=[-999, 99999999]).fit(X, y)
    got = TreeBinner(special_values=given).fit(X, y)
    pd.testing.assert_frame_equal(got.binning_table("score"), expected.binning_table("score"))


def test_shared_special_bin_and_unseen_special_values(bureau):
    X, y = bureau
    binner = TreeBinner(special_values=[-999, 99999999, -1], special_bins="shared").fit(X, y)
    n = binner.n_bins_[0]
    table = binner.binning_table("score")
    assert table["label"][n] == "Special: -999, 99999999, -1"
    assert table["count"][n] == 380
    # -1 was never seen in fit, yet it is special at transform.
    assert binner.transform(pd.DataFrame({"score": [-1.0], "grade": ["a"]}))[0, 0] == n


def test_user_splits_are_kept_as_given(bureau):
    X, y = bureau
    splits = {"score": [0.25, 0.5, 0.75], "grade": [["a"], ["NA", "c"]]}
    binner = TreeBinner(user_splits=splits, special_values=[-999, 99999999]).fit(X, y)
    np.testing.assert_array_equal(binner.thresholds_["score"], [0.25, 0.5, 0.75])
    # "b", named by no group, gets the bin after the groups.
    assert binner.category_groups_["grade"] == [["a"], ["NA", "c"], ["b"]]
    for name in X.columns:
        check_table_matches_rows(binner, X, y, name)


@pytest.mark.parametrize("trip", ["pickle", "dict"])
def test_special_and_fixed_bins_travel(bureau, trip):
    X, y = bureau
    binner = TreeBinner(output="woe", special_values=[-999, "NA"],
                        user_splits={"score": [0.5]}).fit(X, y)
    copy_ = pickle.loads(pickle.dumps(binner)) if trip == "pickle" else \
        TreeBinner.from_dict(json.loads(json.dumps(binner.to_dict())))
    np.testing.assert_array_equal(copy_.transform(X), binner.transform(X))
    assert copy_.binning_table("score").equals(binner.binning_table("score"))


def bad_controls():
    return [
        ("special list", dict(special_values=[[1, 2]]), TypeError, "special value"),
        ("special nan", dict(special_values=[np.nan]), ValueError, "must be finite"),
        ("special wrong type", dict(column_params={"score": {"special_values": [{}]}}),
         TypeError, "special value"),
        ("special by column", dict(special_values={"score": [-999]}), TypeError,
         "must be a list of values, not a dict"),
        ("special by column per column",
         dict(column_params={"score": {"special_values": {"score": [-999]}}}), TypeError,
         "column_params="),
        ("splits unsorted", dict(user_splits={"score": [0.5, 0.2]}), ValueError,
         "strictly increasing"),
        ("splits infinite", dict(user_splits={"score": [0.5, np.inf]}), ValueError,
         "finite"),
        ("splits text", dict(user_splits={"score": ["low"]}), TypeError, "numbers"),
        ("unknown category", dict(user_splits={"grade": [["a", "z"]]}), ValueError,
         "'z', which fit did not see"),
        ("category twice", dict(user_splits={"grade": [["a"], ["a", "b"]]}), ValueError,
         "twice"),
        ("group of specials only",
         dict(special_values=["NA"], user_splits={"grade": [["NA"], ["a", "b"]]}), ValueError,
         r"the group \['NA'\], all of whose categories are special values"),
        ("unknown column", dict(user_splits={"nope": [1.0]}), ValueError, "not columns of X"),
    ]


@pytest.mark.parametrize("case, params, error, message", bad_controls(),
                         ids=[case[0] for case in bad_controls()])
def test_bad_special_values_and_splits_are_refused_before_anything_changes(
        bureau, case, params, error, message):
    X, y = bureau
    binner = TreeBinner().fit(X, y)
    before = binner.to_dict()["columns"]
    with pytest.raises(error, match=message):
        binner.set_params(**params).fit(X, y)
    assert binner.to_dict()["columns"] == before
