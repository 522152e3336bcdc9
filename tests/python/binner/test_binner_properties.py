"""Property test of TreeBinner's controls: random frames with missing and special values,
binary and continuous targets, weights, and random settings of every control; each fit must
meet the invariants users rely on."""

import json
import warnings

import numpy as np
import pandas as pd
from hypothesis import given, settings, strategies as st

from binora import TreeBinner
from test_optimal_bins import rates_follow  # the test beside this one

PROPERTY_SETTINGS = settings(max_examples=60, derandomize=True, deadline=None)
TRENDS = ["ascending", "descending", "peak", "valley"]


@st.composite
def problems(draw):
    n = draw(st.integers(40, 400))
    seed = draw(st.integers(0, 2**31))
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n).round(draw(st.sampled_from([0, 1, 3])))
    x[rng.random(n) < draw(st.sampled_from([0.0, 0.1]))] = np.nan
    x[rng.random(n) < draw(st.sampled_from([0.0, 0.05]))] = -999
    grade = rng.choice(np.array(["a", "b", "c", "d", "NA", None], dtype=object), n)
    X = pd.DataFrame({"x": x, "grade": grade})
    signal = np.nan_to_num(x, nan=0.0).clip(-3, 3) + (grade == "b")
    continuous = draw(st.booleans())
    if continuous:
        y = signal + rng.normal(size=n)
    else:
        y = (rng.random(n) < 1 / (1 + np.exp(-signal))).astype(int)
    weights = rng.uniform(0.1, 3.0, n) if draw(st.booleans()) else None
    params = dict(
        strategy=draw(st.sampled_from(["optimal", "tree"])),
        max_bins=draw(st.sampled_from([None, 2, 5])),
        min_bin_size=draw(st.sampled_from([0.02, 0.1, 5])),
        max_prebins=draw(st.sampled_from([4, 12, 32])),
        monotonic_trend=draw(st.sampled_from([None, "auto", *TRENDS])),
        max_pvalue=draw(st.sampled_from([None, 0.05, 0.5])),
        min_rate_diff=draw(st.sampled_from([0.0, 0.02])),
        min_bin_events=0 if continuous else draw(st.sampled_from([0, 3])),
        special_values=draw(st.sampled_from([None, [-999], [-999, "NA"]])),
        special_bins=draw(st.sampled_from(["separate", "shared"])),
        min_category_size=draw(st.sampled_from([None, 0.1])),
    )
    return X, y, weights, params, continuous


@PROPERTY_SETTINGS
@given(problems())
def test_fits_with_any_controls_meet_the_invariants(problem):
    X, y, weights, params, continuous = problem
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # degenerate columns, unmet constraints
        binner = TreeBinner(output="index", **params).fit(X, y, sample_weight=weights)
        threaded = TreeBinner(output="index", n_jobs=2, **params).fit(X, y,
                                                                      sample_weight=weights)
    assert threaded.to_dict()["columns"] == binner.to_dict()["columns"]
    bins = binner.transform(X)
    w = np.ones(len(y)) if weights is None else weights.astype(np.float32).astype(np.float64)
    for j, name in enumerate(X.columns):
        table = binner.binning_table(name).iloc[:-1]
        np.testing.assert_array_equal(table["count"], np.bincount(bins[:, j],
                                                                  minlength=len(table)))
        np.testing.assert_allclose(table["weight" if continuous else "count_share"].sum(),
                                   w.sum() if continuous else 1.0, rtol=1e-9)
        column = binner.columns_[j]
        assert np.all(np.isfinite(column.rate))
        trend = column.trend
        regular = table["mean" if continuous else "event_rate"].to_numpy(float)[:column.n_bins]
        if params["strategy"] == "optimal" and trend in TRENDS and column.n_bins >= 2:
            assert rates_follow(regular, trend), (trend, regular)
    for output in ["woe", "rate", "onehot", "label"] if not continuous else ["rate", "onehot"]:
        out = binner.set_params(output=output).transform(X)
        assert out.shape[1] == len(binner.get_feature_names_out())
        if output != "label":
            assert np.all(np.isfinite(out.astype(float)))
        copy_ = TreeBinner.from_dict(json.loads(json.dumps(binner.to_dict())))
        np.testing.assert_array_equal(copy_.transform(X), out)
