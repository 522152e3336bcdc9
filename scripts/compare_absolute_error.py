"""Absolute-error trainings on a fixed corpus of random inputs, recorded and compared.

    .venv/bin/python scripts/compare_absolute_error.py record FILE   # write the current results
    .venv/bin/python scripts/compare_absolute_error.py check FILE    # compare with a recording

The corpus covers both absolute-error discretizers (univariate and categorical regression) with
ties in the feature and in the target, zero weights, integer weights that split nodes exactly in
half, float weights, and sizes from one sample to a few hundred thousand. A training's result is
its bins (sample sets; univariate leaf bins by their sizes), bin predictions and bin weights.

`check` accepts a case when every result is identical. Where the bins differ, a different cut was
chosen somewhere; the case still passes when the total weighted impurity of the leaves (sum over
the leaf bins of weight x mean absolute deviation from the weighted median, in float64 from the
samples) agrees to 1e-9 relative, i.e. the two trees' cuts were equally good up to rounding.
The recording in tests/data/absolute_error_results.json.gz was made from the code before the
absolute-error search was rewritten.
"""
import gzip
import json
import sys

import numpy as np

import Binora

RELATIVE_TOLERANCE = 1e-9


def univariate_cases():
    sizes = [1, 2, 3, 5, 10, 31, 100, 400, 2000, 10000, 60000, 300000]
    for seed, n in enumerate(sizes * 2):
        rng = np.random.default_rng(1000 + seed)
        feature_levels = [None, 7, 50][seed % 3]
        target_levels = [None, 4, 25, 2][seed % 4]
        weighting = ["none", "float", "integer", "zeros"][(seed // 2) % 4]
        x = rng.normal(size=n)
        if feature_levels:
            x = rng.integers(0, feature_levels, size=n).astype(np.float64)
        y = np.sin(3 * x) + 0.3 * rng.normal(size=n)
        if target_levels:
            y = rng.integers(0, target_levels, size=n) * 0.5
        w = {"none": None,
             "float": rng.uniform(0.5, 2.0, size=n),
             "integer": rng.integers(1, 4, size=n).astype(np.float64),
             "zeros": rng.integers(0, 3, size=n).astype(np.float64)}[weighting]
        if seed % 5 == 4 and n > 3:
            x[rng.integers(0, n, size=max(n // 50, 1))] = np.nan  # a NaN bin
        for limits in ({"minLeafSize": 1}, {"minLeafSize": max(n // 100, 1), "maxLeafNodes": 32},
                       {"maxDepth": 3, "minGainSplit": 0.0}):
            yield (f"univariate n={n} seed={seed} {weighting} {limits}",
                   "univariate", x.astype(np.float32), y.astype(np.float32),
                   None if w is None else w.astype(np.float32), limits)


def categorical_cases():
    for seed, n in enumerate([1, 4, 20, 150, 1000, 5000, 20000] * 2):
        rng = np.random.default_rng(2000 + seed)
        variables, categories = 2, [3, 6][seed % 2]
        codes = rng.integers(0, categories, size=(n, variables))
        X = np.zeros((n, variables * categories), dtype=np.float32)
        for v in range(variables):
            X[np.arange(n), v * categories + codes[:, v]] = 1.0
        if n > 4:
            X[rng.integers(0, n, size=max(n // 40, 1))] = 0.0  # samples without a category
        effects = rng.normal(size=(variables, categories))
        y = sum(effects[v, codes[:, v]] for v in range(variables)) + rng.normal(size=n)
        if seed % 3 == 0:
            y = np.round(y)  # duplicate targets
        weighting = ["none", "float", "zeros", "integer"][seed % 4]
        w = {"none": None,
             "float": rng.uniform(0.5, 2.0, size=n),
             "integer": rng.integers(1, 4, size=n).astype(np.float64),
             "zeros": rng.integers(0, 3, size=n).astype(np.float64)}[weighting]
        for limits in ({"minLeafSize": 1}, {"minLeafSize": max(n // 50, 1), "maxLeafNodes": 4}):
            yield (f"categorical n={n} seed={seed} {weighting} {limits}", "categorical", X,
                   y.astype(np.float32), None if w is None else w.astype(np.float32), limits)


def cases():
    yield from univariate_cases()
    yield from categorical_cases()


def train(kind, X, y, w, limits):
    if kind == "univariate":
        d = Binora.UnivariateRegressionDiscretizer("absolute_error")
        d.Train(X.reshape(-1, 1), [0], y, sample_weight=w, **limits)
    else:
        d = Binora.CategoricalRegressionDiscretizer("absolute_error")
        d.Train(X, np.arange(X.shape[1], dtype=np.uint64), y, sample_weight=w, **limits)
    bins = d.getInSampleDiscretizations()
    # Univariate leaf bins are runs of the samples in ascending feature value, and equal values
    # share a bin, so their sizes fix them; the NaN bin follows.
    return {"bins": [len(b) for b in bins[:-1]] + [sorted(int(s) for s in bins[-1])]
            if kind == "univariate" else [sorted(int(s) for s in b) for b in bins],
            "predictions": [float(p) for p in d.getBinPredictions()],
            "weights": [float(v) for v in d.getLeafNodeWeights()]}


def weighted_median_deviation(y, w):
    """Weight times the mean absolute deviation from the weighted median, in float64."""
    if len(y) == 0 or w.sum() <= 0:
        return 0.0
    order = np.argsort(y, kind="stable")
    ys, ws = y[order], w[order]
    cumulative = np.cumsum(ws)
    median = ys[np.searchsorted(cumulative, 0.5 * cumulative[-1], side="right")]
    return float(np.sum(ws * np.abs(ys - median)))


def sample_sets(kind, bins, x):
    if kind != "univariate":
        return [np.array(b, int) for b in bins]
    order = np.argsort(x, kind="stable")
    order = order[np.isfinite(x[order])]
    ends = np.cumsum(bins[:-1])
    return [order[end - size:end] for end, size in zip(ends, bins[:-1])] + [np.array(bins[-1])]


def leaf_impurity(bins, y, w):
    return sum(weighted_median_deviation(y[b].astype(np.float64), w[b].astype(np.float64))
               for b in bins[:-1])  # the last bin holds the samples without a value


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("record", "check"):
        sys.exit(__doc__)
    mode, path = sys.argv[1:]
    if mode == "record":
        results = {name: train(kind, X, y, w, limits)
                   for name, kind, X, y, w, limits in cases()}
        with gzip.open(path, "wt") as out:
            json.dump(results, out)
        print(f"recorded {len(results)} trainings")
        return
    with gzip.open(path, "rt") as recorded_file:
        recorded = json.load(recorded_file)
    identical = differing = failed = 0
    for name, kind, X, y, w, limits in cases():
        old, new = recorded[name], train(kind, X, y, w, limits)
        if old == new:
            identical += 1
            continue
        if old["bins"] == new["bins"]:
            failed += 1
            print(f"FAILED: {name}: the same bins with other predictions or weights")
            continue
        weights = np.ones(len(y), np.float32) if w is None else w
        before = leaf_impurity(sample_sets(kind, old["bins"], X), y, weights)
        after = leaf_impurity(sample_sets(kind, new["bins"], X), y, weights)
        close = abs(before - after) <= RELATIVE_TOLERANCE * max(abs(before), abs(after))
        differing += close
        failed += not close
        print(f"{'near tie' if close else 'FAILED'}: {name}: leaf impurity {before!r} before, "
              f"{after!r} now")
    print(f"{identical} identical, {differing} different cuts of equal impurity, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
