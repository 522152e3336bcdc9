"""Fuzz test of what a fitted binner deploys: the SQL of to_sql, run in SQLite and DuckDB, and a
Scorecard's points. Random frames (numbers of any scale with NaN, infinities and a bureau code,
integers, categories with quotes and None), random controls; the SQL must give transform's output
row by row on the training rows and on rows it never saw, and a scorecard's points must add up
to its score, which is the scaled log-odds of its model.

The normal run tries a few cases; BINORA_FUZZ_EXAMPLES=<n> tries n (a tenth for the scorecard).
"""

import os
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st
from test_sql import TABLE, assert_same, edge_values, run

from binora import Scorecard, TreeBinner

EXAMPLES = int(os.environ.get("BINORA_FUZZ_EXAMPLES", "0"))
SPECIAL = -999.0
WORDS = ["north", "it's", 'say "hi"', "'); DROP TABLE t; --", "é", "NA"]


def fuzz_settings(default, share=1):
    return settings(max_examples=EXAMPLES // share or default, derandomize=True, deadline=None,
                    database=None, suppress_health_check=[HealthCheck.too_slow])


@st.composite
def frames(draw):
    """(X, y, controls, X_new): a frame of three columns, a binary target with some signal, the
    binner's controls, and rows the fit never saw (edge values come later, per binner)."""
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    n = draw(st.integers(60, 400))
    scale = 10.0 ** draw(st.sampled_from([-20, -3, 0, 3, 20]))
    x = rng.normal(size=n) * scale
    for share, token in [(draw(st.sampled_from([0, 0.05])), np.nan),
                         (draw(st.sampled_from([0, 0.03])), np.inf),
                         (draw(st.sampled_from([0, 0.1])), SPECIAL)]:
        x[rng.random(n) < share] = token
    words = np.array(rng.choice(WORDS[:draw(st.integers(1, len(WORDS)))], size=n), dtype=object)
    words[rng.random(n) < draw(st.sampled_from([0, 0.1]))] = None
    X = pd.DataFrame({"x": x, "count": rng.integers(0, draw(st.sampled_from([3, 50])), size=n),
                      "region": words})
    logit = np.nan_to_num(np.clip(x / scale, -3, 3), posinf=1) + (X.region == "it's") - 0.5
    y = (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)
    y[:2] = [0, 1]
    controls = dict(
        strategy=draw(st.sampled_from(["optimal", "tree"])),
        max_bins=draw(st.sampled_from([2, 4, 10])),
        min_bin_size=draw(st.sampled_from([0.02, 0.05, 0.2])),
        monotonic_trend=draw(st.sampled_from(["auto", None, "ascending", "valley"])),
        special_values=draw(st.sampled_from([None, [SPECIAL], [SPECIAL, "NA"]])),
        special_bins=draw(st.sampled_from(["separate", "shared"])))
    if draw(st.booleans()):
        cuts = sorted(set(np.round(rng.normal(size=draw(st.integers(1, 3))) * scale, 3)))
        controls["user_splits"] = {"x": cuts}
    X_new = pd.DataFrame({"x": rng.normal(size=20) * scale * 3,
                          "count": rng.integers(-5, 80, size=20),
                          "region": rng.choice(WORDS + ["unseen", None], size=20)})
    return X, y, controls, X_new


def quiet_fit(estimator, X, y):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return estimator.fit(X, y)


def with_edges(binner, X_new):
    """X_new, and rows at and around every cut point and special value of column x."""
    edges = edge_values(binner.thresholds_["x"], [SPECIAL])
    extra = pd.DataFrame({"x": edges, "count": np.zeros(len(edges), np.int64),
                          "region": ["unseen"] * len(edges)})
    return pd.concat([X_new, extra], ignore_index=True)


@pytest.mark.parametrize("dialect", ["sqlite", "duckdb"])
@given(case=frames(), output=st.sampled_from(["index", "woe", "rate", "label"]))
@fuzz_settings(8)
def test_sql_gives_transform_on_any_bins(dialect, case, output):
    X, y, controls, X_new = case
    binner = quiet_fit(TreeBinner(output=output, **controls), X, y)
    for rows in (X, with_edges(binner, X_new)):
        # SQLite stores NaN as NULL and both reach the missing bin; +-inf stays what it is.
        got = run(dialect, rows, lambda d: binner.to_sql(TABLE, d, keep=["id"]))
        assert_same(got, np.asarray(binner.transform(rows), dtype=object))


@given(case=frames(), intercept=st.sampled_from(["spread", "separate"]),
       rounding=st.booleans())
@fuzz_settings(6, share=10)
def test_scorecard_points_add_up_to_the_score(case, intercept, rounding):
    X, y, controls, X_new = case
    card = quiet_fit(Scorecard(TreeBinner(**controls), pdo=20, base_score=600, base_odds=50,
                               intercept=intercept, rounding=rounding), X, y)
    rows = pd.concat([X, X_new], ignore_index=True)
    table = card.points_table()
    score = card.score(rows)
    assert np.all(np.isfinite(score))
    # Each row's points, looked up by its bins in the points table, add up to its score.
    bins = TreeBinner.from_dict(card.binner_.to_dict()).set_params(output="index") \
        .transform(rows)
    bins = np.asarray(bins)
    points = table.set_index(["characteristic", "bin"])["points"]
    names = list(card.binner_.feature_names_in_)
    total = sum(points.loc[[(name, b) for b in bins[:, j]]].to_numpy()
                for j, name in enumerate(names) if name in points.index.get_level_values(0))
    base = table.loc[table["characteristic"].isin(["(base)", "base"]), "points"].sum()
    np.testing.assert_allclose(total + base, score, rtol=0, atol=1e-9 * (1 + np.abs(score).max()))
    if not rounding:
        factor = 20 / np.log(2)
        offset = 600 - factor * np.log(50)
        np.testing.assert_allclose(score, offset - factor * card.decision_function(rows),
                                   rtol=1e-12, atol=1e-9)
