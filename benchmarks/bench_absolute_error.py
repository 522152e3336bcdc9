"""Absolute error side by side with scikit-learn and a NumPy floor, in one run.

Univariate: one float32 feature from a normal distribution, target sin(3x) plus normal noise
(scale 0.3), maxLeafNodes=32 and minLeafSize=n/1000, for n = 10^5, 10^6 and 10^7, with unit
weights and with weights uniform in (0.5, 2):
  Train     median of a few runs, against one fit of scikit-learn's
            DecisionTreeRegressor(criterion="absolute_error") with the same limits (skipped when
            it would take over a minute, extrapolated from the previous size), and against the
            squared-error Train on the same data;
  memory    peak memory of one Train beyond its inputs, in bytes per sample, in a fresh process.
Categorical: 10^6 rows of three categorical variables with ten categories each as 30 indicator
columns; Train with absolute error against one NumPy pass over the indicators (median of runs).
The machine may be shared: every figure is a median, and ratios are taken within one run.

    .venv/bin/python benchmarks/bench_absolute_error.py [--sizes 1e5 1e6 1e7] [--repeats 5]
"""
import argparse
import statistics
import time

import numpy as np
import sklearn
from sklearn.tree import DecisionTreeRegressor

import Binora
from bench_categorical import make_data
from bench_univariate import regression_data, sample_weights, train_memory_per_sample

SKLEARN_BUDGET = 60.0  # seconds


def median_time(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def univariate_rows(sizes, repeats):
    for weighted in (False, True):
        history = None  # (n, seconds) of the last scikit-learn fit
        for n in sizes:
            x, y = regression_data(n)
            w = sample_weights(n, weighted)
            X = x.reshape(-1, 1)
            min_leaf = max(n // 1000, 1)
            runs = repeats if n <= 10**6 else max(repeats // 2, 1)

            def train(criterion):
                binner = Binora.UnivariateRegressionDiscretizer(criterion)
                return median_time(lambda: binner.Train(X, [0], y, minLeafSize=min_leaf,
                                                        maxLeafNodes=32, sample_weight=w), runs)

            ours = train("absolute_error")
            squared = train("squared_error")
            predicted = history[1] * (n / history[0]) * 1.3 if history else 0.0
            if predicted > SKLEARN_BUDGET:
                versus = f"scikit-learn skipped (about {predicted:.0f} s expected)"
            else:
                model = DecisionTreeRegressor(criterion="absolute_error", max_leaf_nodes=32,
                                              min_samples_leaf=min_leaf)
                theirs = median_time(lambda: model.fit(X, y, sample_weight=w), 1)
                history = (n, theirs)
                versus = (f"scikit-learn {theirs:7.2f} s ({theirs / ours:5.1f}x faster)")
            memory = train_memory_per_sample("absolute_error", n, weighted)
            print(f"{'weights (0.5, 2)' if weighted else 'unit weights':<16} n={n:>10,}: "
                  f"Train {ours:7.3f} s, {versus} | squared error {squared:6.3f} s "
                  f"({ours / squared:5.1f}x) | peak memory {memory:5.0f} B/sample", flush=True)


def categorical_row(n, repeats):
    X, _, target = make_data(n, np.random.default_rng(12345))
    cols = np.arange(X.shape[1])
    features = cols.astype(np.uint64)
    numpy_pass = median_time(lambda: (X[:, cols] >= 0.5).sum(axis=0), repeats)
    for criterion in ("absolute_error", "squared_error"):
        binner = Binora.CategoricalRegressionDiscretizer(criterion)
        train = median_time(lambda: binner.Train(X, features, target), repeats)
        print(f"categorical {criterion:<14} n={n:>10,} x {X.shape[1]} indicators: Train "
              f"{train:6.3f} s = {train / numpy_pass:5.1f}x one NumPy pass "
              f"({numpy_pass * 1e3:.1f} ms)", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=float, nargs="+", default=[1e5, 1e6, 1e7])
    parser.add_argument("--categorical-size", type=float, default=1e6)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    print(f"scikit-learn {sklearn.__version__}, NumPy {np.__version__}")
    univariate_rows([int(n) for n in args.sizes], args.repeats)
    categorical_row(int(args.categorical_size), args.repeats)


if __name__ == "__main__":
    main()
