"""Speed of the univariate discretizers, as ratios to a floor and to scikit-learn, in one run.

For n = 10^5, 10^6 and 10^7 samples of one float32 feature drawn from a normal distribution:
  Train     with maxLeafNodes=32 and minLeafSize=n/1000, against numpy.argsort of the column (the
            floor: one sort) and against scikit-learn's tree with the same limits fit on it;
  transform of n values, against numpy.searchsorted over the fitted thresholds.
A ratio below 1 means Binora is faster. Usage: python benchmarks/bench_univariate.py [n ...]
"""
import sys
import time

import numpy as np
from sklearn.tree import DecisionTreeClassifier

import Binora

FEATURES = np.array([0], np.uint64)


def best_time(call, repeats):
    best = np.inf
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def fitted_thresholds(binner, x):
    samples = binner.getInSampleDiscretizations()[:-1]
    return np.array([0.5 * x[samples[b]].max() + 0.5 * x[samples[b + 1]].min()
                     for b in range(len(samples) - 1)])


def classification_row(n, rng):
    x = rng.normal(size=n).astype(np.float32)
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-2 * x))).astype(np.uint64)
    X = x.reshape(-1, 1)
    repeats = 5 if n <= 10**6 else 2
    min_leaf = max(n // 1000, 1)

    binner = Binora.UnivariateClassificationDiscretizer("gini")
    train = best_time(lambda: binner.Train(X, FEATURES, y, 2, minLeafSize=min_leaf,
                                           maxLeafNodes=32), repeats)
    argsort = best_time(lambda: np.argsort(x), repeats)
    model = DecisionTreeClassifier(max_leaf_nodes=32, min_samples_leaf=min_leaf)
    sklearn = best_time(lambda: model.fit(X, y), 1 if n > 10**6 else 3)

    thresholds = fitted_thresholds(binner, x)
    transform = best_time(lambda: binner.transform(X), repeats)
    searchsorted = best_time(lambda: np.searchsorted(thresholds, x), repeats)
    print(f"classification gini n={n:>9,}: Train {train * 1e3:8.1f} ms = "
          f"{train / argsort:5.2f}x argsort, {train / sklearn:5.3f}x scikit-learn "
          f"({sklearn / train:5.1f}x faster) | transform {transform * 1e3:7.1f} ms = "
          f"{transform / searchsorted:5.2f}x searchsorted")


def main():
    sizes = [int(float(a)) for a in sys.argv[1:]] or [10**5, 10**6, 10**7]
    rng = np.random.default_rng(0)
    for n in sizes:
        classification_row(n, rng)


if __name__ == "__main__":
    main()
