"""Timing of binora's TreeBinner: threads, the cost of the layer, and two peers from PyPI.

The first half, 10^6 rows x 50 numeric columns with a binary target:
  - TreeBinner(n_jobs=2).fit against n_jobs=1 (target: at least 1.7x faster on 2 cores);
  - TreeBinner(n_jobs=1).fit per column against one Binora Train of that column with the same
    settings (target: the layer adds <= 10 %), the column handed over as a ready contiguous
    float32 array, and as the slice X[:, [j]] a user of the module would hand over.
The second half, 10^5 rows x 20 columns, binary target, every binner with its default settings:
  - optbinning's BinningProcess (target: binora at least 50x faster);
  - feature-engine's DecisionTreeDiscretiser on a pandas frame, with regression=False: its
    default, regression=True, refuses a binary target.
Peers that are not installed are skipped; they are in requirements-dev.txt.

Figures are medians of --repeats runs. The runs of the things compared take turns (A B C A B C
...), so that a burst of load from other programs on a shared machine falls on all of them
alike. Besides wall time, the CPU time of the process is printed: for one thread it hardly
depends on other programs, so the layer's cost is read best from it; threads' speed-up and the
peers (some of which run threads of their own) are compared by wall time.

    .venv/bin/python benchmarks/bench_binora.py [--rows 1000000] [--columns 50] [--repeats 5]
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


def interleaved_medians(cases, repeats):
    """Median wall and CPU seconds per case, the cases run in turn `repeats` times."""
    wall = {name: [] for name in cases}
    cpu = {name: [] for name in cases}
    for _ in range(repeats):
        for name, function in cases.items():
            wall_start, cpu_start = time.perf_counter(), time.process_time()
            function()
            wall[name].append(time.perf_counter() - wall_start)
            cpu[name].append(time.process_time() - cpu_start)
    return ({name: statistics.median(times) for name, times in wall.items()},
            {name: statistics.median(times) for name, times in cpu.items()})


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
    binner = binora.TreeBinner(n_jobs=1).fit(X, y)
    settings = train_arguments(binner, rows)
    features = np.zeros(1, np.uint64)
    labels = y.astype(np.uint64)
    column_arrays = [np.ascontiguousarray(X[:, [j]]) for j in range(columns)]
    # The same settings must grow the same trees, or the comparison means nothing.
    for j, column in enumerate(column_arrays):
        discretizer = Binora.UnivariateClassificationDiscretizer("gini")
        discretizer.Train(column, features, labels, 2, **settings)
        assert discretizer.numLeaves == binner.n_bins_[j], f"column {j} grows another tree"

    def train_each_column(take_column):
        for j in range(columns):
            Binora.UnivariateClassificationDiscretizer("gini").Train(
                take_column(j), features, labels, 2, **settings)

    wall, cpu = interleaved_medians({
        "one thread": lambda: binora.TreeBinner(n_jobs=1).fit(X, y),
        "two threads": lambda: binora.TreeBinner(n_jobs=2).fit(X, y),
        "Train": lambda: train_each_column(column_arrays.__getitem__),
        "Train of a slice": lambda: train_each_column(lambda j: X[:, [j]]),
    }, repeats)
    print(f"{'':34} {'wall s':>8} {'CPU s':>8} {'wall ms/column':>15}")
    for name, label in [("one thread", "TreeBinner(n_jobs=1).fit"),
                        ("two threads", "TreeBinner(n_jobs=2).fit"),
                        ("Train", "Train, columns ready"),
                        ("Train of a slice", "Train of X[:, [j]]")]:
        print(f"{label:34} {wall[name]:8.2f} {cpu[name]:8.2f} "
              f"{1e3 * wall[name] / columns:15.1f}")
    print(f"speed-up of two threads (wall)     {wall['one thread'] / wall['two threads']:7.2f}x"
          f"  (target >= 1.7x)")
    # Against ready columns the layer pays for reading them out of the matrix; a user of the
    # module pays that as well when handing it X[:, [j]].
    for floor, label in [("Train", "columns ready"), ("Train of a slice", "X[:, [j]]")]:
        print(f"layer cost over Train, {label:<13}"
              f"{100 * (cpu['one thread'] / cpu[floor] - 1):+7.1f} % CPU "
              f"{100 * (wall['one thread'] / wall[floor] - 1):+7.1f} % wall  (target <= 10 %)")
    print(f"Train settings: {settings}\n", flush=True)


def peer_cases(X, y):
    """The peers' fits on the same data, as far as they are installed."""
    names = [f"x{j}" for j in range(X.shape[1])]
    cases = {}
    if importlib.util.find_spec("optbinning") is not None:
        from optbinning import BinningProcess

        X64 = X.astype(np.float64)
        cases["optbinning BinningProcess"] = lambda: BinningProcess(names).fit(X64, y)
    if importlib.util.find_spec("feature_engine") is not None:
        import pandas as pd
        from feature_engine.discretisation import DecisionTreeDiscretiser

        frame, target = pd.DataFrame(X.astype(np.float64), columns=names), pd.Series(y)

        def feature_engine_fit():
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                DecisionTreeDiscretiser(regression=False).fit(frame, target)

        cases["feature-engine DecisionTreeDiscretiser"] = feature_engine_fit
    return cases


def against_peers(rows, columns, repeats, rng):
    print(f"== {rows} rows x {columns} columns, binary target, default settings, "
          f"median of {repeats}", flush=True)
    X, y = make_data(rows, columns, rng)
    ours = "binora TreeBinner"
    peers = peer_cases(X, y)
    wall, cpu = interleaved_medians({ours: lambda: binora.TreeBinner().fit(X, y), **peers},
                                    repeats)
    print(f"{'':40} {'wall s':>8} {'CPU s':>8}")
    for name in wall:
        ratio = "" if name == ours else f"  binora {wall[name] / wall[ours]:6.1f}x faster (wall)"
        print(f"{name:40} {wall[name]:8.3f} {cpu[name]:8.3f}{ratio}")
    for name in ("optbinning BinningProcess", "feature-engine DecisionTreeDiscretiser"):
        if name not in peers:
            print(f"{name:40} not installed")
    print("target: at least 50x faster than optbinning\n", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10**6)
    parser.add_argument("--columns", type=int, default=50)
    parser.add_argument("--peer-rows", type=int, default=10**5)
    parser.add_argument("--peer-columns", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--skip", choices=["layer", "peers"], help="leave out one part")
    args = parser.parse_args()

    rng = np.random.default_rng(2024)
    if args.skip != "layer":
        layer_and_threads(args.rows, args.columns, args.repeats, rng)
    if args.skip != "peers":
        against_peers(args.peer_rows, args.peer_columns, args.repeats, rng)


if __name__ == "__main__":
    main()
