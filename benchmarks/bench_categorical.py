"""Timing of the categorical discretizers on one-hot encoded data.

Three categorical variables with ten categories each become 30 one-hot float32 columns. Train and
transform times are printed as ratios to one NumPy pass over the same columns,
(X[:, cols] >= 0.5).sum(axis=0), the cheapest thing any code reading every indicator could do.
Each figure is the best of a few repeats. Targets: Train with Gini at most 40 passes, transform
at most 3 passes.

    PYTHONPATH=<build dir> .venv/bin/python benchmarks/bench_categorical.py [--sizes 100000 1000000]
"""

import argparse
import time

import numpy as np

import Binora

NUM_VARIABLES = 3
NUM_CATEGORIES = 10


def make_data(n, rng):
    """One-hot columns of three categorical variables, a binary label and a real target that both
    depend on the categories, so the chain has something to find."""
    codes = rng.integers(0, NUM_CATEGORIES, size=(n, NUM_VARIABLES))
    X = np.zeros((n, NUM_VARIABLES * NUM_CATEGORIES), dtype=np.float32)
    for v in range(NUM_VARIABLES):
        X[np.arange(n), v * NUM_CATEGORIES + codes[:, v]] = 1.0
    effects = rng.normal(size=(NUM_VARIABLES, NUM_CATEGORIES))
    signal = sum(effects[v, codes[:, v]] for v in range(NUM_VARIABLES))
    labels = (signal + rng.normal(size=n) > 0).astype(np.uint64)
    target = (signal + rng.normal(size=n)).astype(np.float32)
    return X, labels, target


def best_time(function, repeats, budget_seconds=30.0):
    """Best of `repeats` runs; runs that already took `budget_seconds` in total end the series
    early (absolute error at 10^6 samples takes tens of seconds per training)."""
    best, spent = float("inf"), 0.0
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        elapsed = time.perf_counter() - start
        best, spent = min(best, elapsed), spent + elapsed
        if spent >= budget_seconds:
            break
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[10**5, 10**6])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    rng = np.random.default_rng(12345)
    cols = np.arange(NUM_VARIABLES * NUM_CATEGORIES)
    features = cols.astype(np.uint64)
    print(f"{'n':>9} {'criterion':>15} {'leaves':>6} {'numpy pass s':>12} "
          f"{'Train s':>9} {'Train/pass':>10} {'transform s':>11} {'transform/pass':>14}")
    for n in args.sizes:
        X, labels, target = make_data(n, rng)
        numpy_pass = best_time(lambda: (X[:, cols] >= 0.5).sum(axis=0), args.repeats)
        cases = [
            ("gini", Binora.CategoricalClassificationDiscretizer("gini"), (labels, 2)),
            ("squared_error", Binora.CategoricalRegressionDiscretizer("squared_error"), (target,)),
            ("absolute_error", Binora.CategoricalRegressionDiscretizer("absolute_error"),
             (target,)),
        ]
        for name, discretizer, targets in cases:
            train = best_time(lambda: discretizer.Train(X, features, *targets), args.repeats)
            transform = best_time(lambda: discretizer.transform(X), args.repeats)
            print(f"{n:>9} {name:>15} {discretizer.numLeaves:>6} {numpy_pass:>12.4f} "
                  f"{train:>9.3f} {train / numpy_pass:>10.1f} {transform:>11.4f} "
                  f"{transform / numpy_pass:>14.2f}", flush=True)


if __name__ == "__main__":
    main()
