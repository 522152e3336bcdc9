"""Speed of the univariate discretizers, as ratios to a floor and to scikit-learn, in one run.

For n = 10^5, 10^6 and 10^7 samples of one float32 feature drawn from a normal distribution:
  Train     with maxLeafNodes=32 and minLeafSize=n/1000, against numpy.argsort of the column (the
            floor: one sort) and against scikit-learn's tree with the same limits fit on it;
            classification (Gini, with and without weights from 0.5 to 2, and entropy for
            comparison) against binary labels from a logistic curve of the feature, regression
            (squared and absolute error) against a noisy sine of it;
  transform of n values, against numpy.searchsorted over the fitted thresholds;
  memory    the peak memory of a regression Train beyond its inputs, in bytes per sample,
            measured in a fresh process.
Times are medians of several runs, Train and its floor taking turns. A ratio below 1 means Binora
is faster. scikit-learn runs that would take longer than two
minutes (extrapolated from the previous size) are skipped.
Usage: python benchmarks/bench_univariate.py [n ...]
"""
import subprocess
import sys
import time

import numpy as np
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import Binora

FEATURES = np.array([0], np.uint64)


def median_times(calls, repeats):
    """Median seconds of each call; the calls take turns, so that each sees the same load."""
    times = [[] for _ in calls]
    for _ in range(repeats):
        for spent, call in zip(times, calls):
            start = time.perf_counter()
            call()
            spent.append(time.perf_counter() - start)
    return [float(np.median(spent)) for spent in times]


def median_time(call, repeats):
    return median_times([call], repeats)[0]


def fitted_thresholds(binner, x):
    samples = binner.getInSampleDiscretizations()[:-1]
    return np.array([0.5 * x[samples[b]].max() + 0.5 * x[samples[b + 1]].min()
                     for b in range(len(samples) - 1)])


def classification_row(n, rng):
    x = rng.normal(size=n).astype(np.float32)
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-2 * x))).astype(np.uint64)
    X = x.reshape(-1, 1)
    repeats = 9 if n <= 10**6 else 3
    min_leaf = max(n // 1000, 1)

    binner = Binora.UnivariateClassificationDiscretizer("gini")
    train, argsort = median_times([
        lambda: binner.Train(X, FEATURES, y, 2, minLeafSize=min_leaf, maxLeafNodes=32),
        lambda: np.argsort(x)], repeats)
    model = DecisionTreeClassifier(max_leaf_nodes=32, min_samples_leaf=min_leaf)
    sklearn = median_time(lambda: model.fit(X, y), 1 if n > 10**6 else 3)

    thresholds = fitted_thresholds(binner, x)
    transform, searchsorted = median_times([lambda: binner.transform(X),
                                            lambda: np.searchsorted(thresholds, x)], repeats)
    print(f"classification gini n={n:>9,}: Train {train * 1e3:8.1f} ms = "
          f"{train / argsort:5.2f}x argsort, {train / sklearn:5.3f}x scikit-learn "
          f"({sklearn / train:5.1f}x faster) | transform {transform * 1e3:7.1f} ms = "
          f"{transform / searchsorted:5.2f}x searchsorted")

    # Weights from 0.5 to 2, fractional but of sums exact in any order, as whole weights' are.
    w = sample_weights(n, True)
    weighted, argsort = median_times([
        lambda: binner.Train(X, FEATURES, y, 2, minLeafSize=min_leaf, maxLeafNodes=32,
                             sample_weight=w),
        lambda: np.argsort(x)], repeats)
    print(f"classification gini, weights 0.5 to 2, n={n:>9,}: Train {weighted * 1e3:8.1f} ms = "
          f"{weighted / argsort:5.2f}x argsort, {weighted / train:5.2f}x unweighted")

    # Entropy scores cuts with logarithms; the same limits, for comparison.
    binner = Binora.UnivariateClassificationDiscretizer("entropy")
    train, argsort = median_times([
        lambda: binner.Train(X, FEATURES, y, 2, minLeafSize=min_leaf, maxLeafNodes=32),
        lambda: np.argsort(x)], repeats)
    model = DecisionTreeClassifier(criterion="entropy", max_leaf_nodes=32,
                                   min_samples_leaf=min_leaf)
    sklearn = median_time(lambda: model.fit(X, y), 1 if n > 10**6 else 3)
    print(f"classification entropy n={n:>9,}: Train {train * 1e3:8.1f} ms = "
          f"{train / argsort:5.2f}x argsort, {train / sklearn:5.3f}x scikit-learn "
          f"({sklearn / train:5.1f}x faster)")


SKLEARN_BUDGET = 120.0  # seconds
sklearn_history = {}  # criterion -> (n, seconds) of its last scikit-learn run


def regression_data(n, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n).astype(np.float32)
    y = (np.sin(3 * x) + 0.3 * rng.normal(size=n)).astype(np.float32)
    return x, y


def sample_weights(n, weighted):
    """None, or weights uniform in (0.5, 2)."""
    if not weighted:
        return None
    return np.random.default_rng(1).uniform(0.5, 2.0, size=n).astype(np.float32)


def train_memory_per_sample(criterion, n, weighted=False):
    """Peak memory of one Train beyond its inputs, in bytes per sample, in a fresh process."""
    script = f"""
import sys
sys.path.insert(0, {repr(sys.path[0])})
import numpy as np, Binora
from bench_univariate import regression_data, sample_weights

def status(field):
    with open("/proc/self/status") as lines:
        return next(int(l.split()[1]) * 1024 for l in lines if l.startswith(field + ":"))

x, y = regression_data({n})
w = sample_weights({n}, {weighted})
X = x.reshape(-1, 1)
binner = Binora.UnivariateRegressionDiscretizer({criterion!r})
binner.Train(X[:100], [0], y[:100])  # load NumPy's C API and warm up
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # restart the peak resident set size from the current one
before = status("VmRSS")
binner.Train(X, [0], y, minLeafSize={max(n // 1000, 1)}, maxLeafNodes=32, sample_weight=w)
print((status("VmHWM") - before) / {n})
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True)
    return float(result.stdout)


def regression_row(n, criterion):
    x, y = regression_data(n)
    X = x.reshape(-1, 1)
    repeats = (9 if criterion == "squared_error" else 3) if n <= 10**6 else 1
    min_leaf = max(n // 1000, 1)

    binner = Binora.UnivariateRegressionDiscretizer(criterion)
    train, argsort = median_times([
        lambda: binner.Train(X, FEATURES, y, minLeafSize=min_leaf, maxLeafNodes=32),
        lambda: np.argsort(x)], repeats)

    previous = sklearn_history.get(criterion)
    predicted = previous[1] * (n / previous[0]) * 1.5 if previous else 0.0
    if predicted > SKLEARN_BUDGET:
        versus = f"scikit-learn skipped (about {predicted:.0f} s expected, over two minutes)"
    else:
        model = DecisionTreeRegressor(criterion=criterion, max_leaf_nodes=32,
                                      min_samples_leaf=min_leaf)
        sklearn = median_time(lambda: model.fit(X, y), 1)
        sklearn_history[criterion] = (n, sklearn)
        versus = f"{train / sklearn:6.3f}x scikit-learn ({sklearn / train:6.1f}x faster)"
    memory = train_memory_per_sample(criterion, n)
    print(f"regression {criterion:<14} n={n:>9,}: Train {train * 1e3:8.1f} ms = "
          f"{train / argsort:5.2f}x argsort, {versus} | peak memory {memory:5.0f} B/sample")


def main():
    sizes = [int(float(a)) for a in sys.argv[1:]] or [10**5, 10**6, 10**7]
    rng = np.random.default_rng(0)
    for n in sizes:
        classification_row(n, rng)
    for criterion in ("squared_error", "absolute_error"):
        for n in sizes:
            regression_row(n, criterion)


if __name__ == "__main__":
    main()
