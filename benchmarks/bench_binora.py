"""Timing of binora's TreeBinner: threads, the cost of the layer, and two peers from PyPI.

Part 1, 10^6 rows x 50 numeric columns with a binary target:
  - TreeBinner(n_jobs=2).fit against n_jobs=1 (target: at least 1.7x faster on 2 cores);
  - TreeBinner(n_jobs=1).fit per column against one Binora Train of that column with the same
    settings, the column handed over as a ready float32 array (target: the layer adds <= 10 %).
Part 2, 10^5 rows x 20 columns, binary target, every binner with its default settings:
  - optbinning's BinningProcess (target: binora at least 50x faster);
  - feature-engine's DecisionTreeDiscretiser on a pandas frame, with regression=False: its
    default, regression=True, refuses a binary target.
Peers that are not installed are skipped; they are in requirements-dev.txt.

Every figure is the median of --repeats runs; ratios come from the same run. The machine may be
shared, so run it twice and compare before trusting a figure.

    .venv/bin/python benchmarks/bench_binora.py [--rows 1000000] [--columns 50] [--repeats 3]
"""

import argparse
import importlib.util
import math
import statistics
import time
import warnings

import numpy as np

import Binora
import binora


def make_data(rows, columns, rng):
    """Standard normal columns, float32, and a binary target from a logistic model in which
    every column has some weight, half of them through a step so that cuts matter."""
    X = rng.standard_normal((rows, columns), dtype=np.float32)
    weights = rng.uniform(0.2, 1.0, size=columns) / math.sqrt(columns)
    signal = X[:, ::2] @ weights[::2] + (X[:, 1::2] > 0.5) @ weights[1::2]
    y = (rng.random(rows) < 1.0 / (1.0 + np.exp(-3.0 * signal))).astype(np.int64)
    return X, y


def median_time(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def train_arguments(binner, rows):
    """The Train keywords that match a binner's settings for a binary target."""
    size = binner.min_bin_size
    return dict(
        # A share of the rows is rounded up, as the binner does.
        minLeafSize=max(1, math.ceil(size * rows - 1e-9)) if isinstance(size, float) else size,
        minGainSplit=binner.min_gain,
        maxDepth=binner.max_depth or 0,
        maxLeafNodes=binner.max_bins or 0,
    )


def layer_and_threads(rows, columns, repeats, rng):
    print(f"== {rows} rows x {columns} numeric columns, binary target, "
          f"median of {repeats}", flush=True)
    X, y = make_data(rows, columns, rng)
    single = median_time(lambda: binora.TreeBinner(n_jobs=1).fit(X, y), repeats)
    double = median_time(lambda: binora.TreeBinner(n_jobs=2).fit(X, y), repeats)

    binner = binora.TreeBinner(n_jobs=1).fit(X, y)
    settings = train_arguments(binner, rows)
    features = np.zeros(1, np.uint64)
    labels = y.astype(np.uint64)
    column_arrays = [np.ascontiguousarray(X[:, [j]]) for j in range(columns)]

    def train_each_column():
        for column in column_arrays:
            Binora.UnivariateClassificationDiscretizer("gini").Train(
                column, features, labels, 2, **settings)

    engine = median_time(train_each_column, repeats)
    # The same settings must grow the same trees, or the comparison means nothing.
    for j, column in enumerate(column_arrays):
        discretizer = Binora.UnivariateClassificationDiscretizer("gini")
        discretizer.Train(column, features, labels, 2, **settings)
        assert discretizer.numLeaves == binner.n_bins_[j], f"column {j} grows another tree"
    print(f"TreeBinner fit, n_jobs=1      {single:8.2f} s  {1e3 * single / columns:8.1f} ms/column")
    print(f"TreeBinner fit, n_jobs=2      {double:8.2f} s  speed-up {single / double:5.2f}x "
          f"(target >= 1.7x)")
    print(f"Binora Train, column by column {engine:7.2f} s  {1e3 * engine / columns:8.1f} ms/column")
    print(f"layer cost over Train          {100 * (single / engine - 1):+7.1f} %  (target <= 10 %)")
    print(f"Train settings: {settings}\n", flush=True)


def against_peers(rows, columns, repeats, rng):
    print(f"== {rows} rows x {columns} columns, binary target, default settings, "
          f"median of {repeats}", flush=True)
    X, y = make_data(rows, columns, rng)
    ours = median_time(lambda: binora.TreeBinner().fit(X, y), repeats)
    print(f"binora TreeBinner                        {ours:8.3f} s", flush=True)
    names = [f"x{j}" for j in range(columns)]

    if importlib.util.find_spec("optbinning") is None:
        print("optbinning BinningProcess                 not installed")
    else:
        from optbinning import BinningProcess

        def optbinning_fit():
            BinningProcess(names).fit(X.astype(np.float64), y)

        peer = median_time(optbinning_fit, repeats)
        print(f"optbinning BinningProcess                {peer:8.3f} s  binora {peer / ours:7.1f}x "
              f"faster (target >= 50x)", flush=True)

    if importlib.util.find_spec("feature_engine") is None:
        print("feature-engine DecisionTreeDiscretiser   not installed")
    else:
        import pandas as pd
        from feature_engine.discretisation import DecisionTreeDiscretiser

        frame = pd.DataFrame(X.astype(np.float64), columns=names)
        target = pd.Series(y)

        def feature_engine_fit():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                DecisionTreeDiscretiser(regression=False).fit(frame, target)

        peer = median_time(feature_engine_fit, repeats)
        print(f"feature-engine DecisionTreeDiscretiser   {peer:8.3f} s  binora {peer / ours:7.1f}x "
              f"faster", flush=True)
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10**6)
    parser.add_argument("--columns", type=int, default=50)
    parser.add_argument("--peer-rows", type=int, default=10**5)
    parser.add_argument("--peer-columns", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--skip", choices=["layer", "peers"], help="leave out one part")
    args = parser.parse_args()

    rng = np.random.default_rng(2024)
    if args.skip != "layer":
        layer_and_threads(args.rows, args.columns, args.repeats, rng)
    if args.skip != "peers":
        against_peers(args.peer_rows, args.peer_columns, args.repeats, rng)


if __name__ == "__main__":
    main()
