"""The engine's bin optimiser as the package calls it: argument checking at the boundary, small
cases whose best bins are known by hand, and the absolute-error interval scores against NumPy.
The optimiser's exactness under every constraint is checked in C++ against a brute force."""

import numpy as np
import pytest

from binora import _engine

COUNTS = np.array([10, 10, 10, 10], dtype=np.int64)
WEIGHTS = np.full(4, 10.0)
# Event rates 0.1, 0.1, 0.5, 0.5.
CLASS_WEIGHTS = np.array([[9.0, 1.0], [9.0, 1.0], [5.0, 5.0], [5.0, 5.0]])
BINARY = dict(target_kind="binary", class_weights=CLASS_WEIGHTS)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(target_kind="regression", class_weights=CLASS_WEIGHTS), "target_kind"),
        (dict(BINARY, trend="rising"), "trend"),
        (dict(BINARY, criterion="log_loss"), "criterion"),
        (dict(target_kind="binary"), "class_weights"),
        (dict(BINARY, value_sums=np.ones((4, 2))), "class_weights"),
        (dict(target_kind="continuous", class_weights=CLASS_WEIGHTS), "value_sums"),
        (dict(target_kind="binary", class_weights=np.ones((3, 2))), "class_weights"),
        (dict(target_kind="binary", class_weights=np.ones((4, 3))), "two class weights"),
        (dict(target_kind="continuous", value_sums=np.ones((4, 3))), "value_sums"),
        (dict(BINARY, interval_scores=np.ones((4, 3))), "interval_scores"),
        (dict(BINARY, interval_scores=np.full((4, 4), np.nan)), "interval scores"),
        (dict(BINARY, max_bins=-1), "max_bins"),
        (dict(BINARY, min_bin_count=-1), "min_bin_count"),
        (dict(BINARY, max_pvalue=np.nan), "max_pvalue"),
        (dict(target_kind="multiclass", class_weights=CLASS_WEIGHTS, trend="peak"), "trend"),
        (dict(target_kind="continuous", value_sums=np.ones((4, 2)), min_bin_events=1.0),
         "min_bin_events"),
        (dict(target_kind="binary", class_weights=-CLASS_WEIGHTS), "not negative"),
    ],
)
def test_optimal_bins_refuses_bad_arguments(arguments, message):
    with pytest.raises(ValueError, match=message):
        _engine.optimal_bins(COUNTS, WEIGHTS, **arguments)


def test_optimal_bins_refuses_candidate_arrays_of_other_lengths():
    with pytest.raises(ValueError, match="counts"):
        _engine.optimal_bins(np.ones((2, 2), dtype=np.int64), WEIGHTS, **BINARY)
    with pytest.raises(ValueError, match="weights"):
        _engine.optimal_bins(COUNTS, WEIGHTS[:3], **BINARY)


def test_target_kind_is_required():
    with pytest.raises(TypeError):
        _engine.optimal_bins(COUNTS, WEIGHTS, class_weights=CLASS_WEIGHTS)


# Means 1, 3, 2, 4 of one row each, without spread.
Y = np.array([1.0, 3.0, 2.0, 4.0])
VALUE_SUMS = np.stack([Y, Y**2], axis=1)
ONES = np.ones(4, dtype=np.int64)


@pytest.mark.parametrize(
    "counts, weights, arguments, ends, objective, feasible",
    [
        # Two bins split the column where its event rate jumps.
        (COUNTS, WEIGHTS, dict(BINARY, max_bins=2), [1, 3], None, True),
        # Rising means: 1 | 3 2 | 4 keeps 0.5 of squared error; every other rising partition
        # keeps more, and the four single rows do not rise.
        (ONES, np.ones(4), dict(target_kind="continuous", value_sums=VALUE_SUMS,
                                trend="ascending"), [0, 2, 3], -0.5, True),
        # Falling means: the one bin, the only partition whose means never rise.
        (ONES, np.ones(4), dict(target_kind="continuous", value_sums=VALUE_SUMS,
                                trend="descending"), [3], -5.0, True),
        # No bin can hold 50 rows: the one bin, flagged.
        (COUNTS, WEIGHTS, dict(BINARY, min_bin_count=50), [3], None, False),
        # No candidates at all.
        (np.zeros(0, dtype=np.int64), np.zeros(0),
         dict(target_kind="binary", class_weights=np.zeros((0, 2))), [], 0.0, True),
    ],
)
def test_optimal_bins_known_answers(counts, weights, arguments, ends, objective, feasible):
    result = _engine.optimal_bins(counts, weights, **arguments)
    assert result["ends"].dtype == np.int64
    np.testing.assert_array_equal(result["ends"], ends)
    if objective is not None:
        assert result["objective"] == pytest.approx(objective, abs=1e-12)
    assert result["feasible"] is feasible


def brute_scores(candidate, y, w, m):
    """Minus the least weighted absolute deviation of every run of candidates, trying every
    row's target as the centre."""
    scores = np.full((m, m), -np.inf)
    for i in range(m):
        for j in range(i, m):
            inside = (candidate >= i) & (candidate <= j)
            if not inside.any():
                scores[i, j] = 0.0
                continue
            deviations = np.abs(y[inside][:, None] - y[inside][None, :]) * w[inside][:, None]
            scores[i, j] = -deviations.sum(axis=0).min()
    return scores


@pytest.mark.parametrize("weighted", [True, False])
@pytest.mark.parametrize("levels", [0, 3])
def test_absolute_error_interval_scores_match_numpy(weighted, levels):
    rng = np.random.default_rng(3 + levels)
    n, m = 400, 7
    candidate = rng.integers(-1, m + 1, n)  # -1 and m: rows outside every candidate
    candidate[candidate == 4] = 5  # candidate 4 stays empty
    y = rng.integers(0, levels, n).astype(float) if levels else rng.normal(size=n) + candidate
    w = rng.uniform(0.0, 2.0, n) if weighted else np.ones(n)
    scores = _engine.absolute_error_interval_scores(candidate, y, w if weighted else None, m)
    assert scores.shape == (m, m) and scores.dtype == np.float64
    np.testing.assert_allclose(scores, brute_scores(candidate, y, w, m), rtol=1e-10, atol=1e-10)


def test_interval_scores_replace_the_objective():
    rng = np.random.default_rng(8)
    m = 6
    candidate = np.repeat(np.arange(m), 20)
    y = rng.normal(size=candidate.size) + (candidate >= 3) * 2.0
    scores = _engine.absolute_error_interval_scores(candidate, y, None, m)
    sums = np.array([[y[candidate == i].sum(), (y[candidate == i] ** 2).sum()] for i in range(m)])
    result = _engine.optimal_bins(np.full(m, 20, dtype=np.int64), np.full(m, 20.0),
                                  target_kind="continuous", value_sums=sums,
                                  interval_scores=scores, max_bins=2)
    # The best of the one bin and every cut into two, read off the upper triangle.
    options = {(m - 1,): scores[0, m - 1]}
    options.update({(k, m - 1): scores[0, k] + scores[k + 1, m - 1] for k in range(m - 1)})
    best = max(options, key=options.get)
    np.testing.assert_array_equal(result["ends"], best)
    assert result["objective"] == pytest.approx(options[best], rel=1e-12)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(y=np.ones(3)), "y"),
        (dict(y=np.array([1.0, np.nan, 2.0, 3.0])), "finite"),
        (dict(weights=-np.ones(4)), "weights"),
        (dict(num_candidates=-1), "num_candidates"),
    ],
)
def test_absolute_error_interval_scores_refuses_bad_arguments(arguments, message):
    call = dict(candidate=np.arange(4), y=np.ones(4), weights=None, num_candidates=4)
    call.update(arguments)
    with pytest.raises(ValueError, match=message):
        _engine.absolute_error_interval_scores(**call)
