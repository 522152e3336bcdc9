"""Speed-up of fitting merged rows over fitting the raw rows, on a column with few distinct values.

A column of n rows (default 10^7) holding 100 distinct values (ages, codes, rounded amounts), with
a binary target and, in a second row, weights. The raw fit is TreeBinner's engine call on the
raw rows; the merged fit is what TreeBinner.fit does for such a column: hash the values and
classes into merged rows (binora._merge), then fit those. Both fits are checked equal. Each
figure is the median of a few runs in this process.

    .venv/bin/python benchmarks/bench_merge.py [--rows 10000000] [--repeats 5]
"""

import argparse
import statistics
import time

import numpy as np

from binora import _engine
from binora._merge import merge_rows

GROWTH = dict(num_classes=2, criterion="gini", min_leaf_size=1, min_gain=0.0, max_depth=0,
              max_leaf_nodes=16)


def median_time(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def merged_fit(values, labels, weights):
    mv, my, mw, mc = merge_rows(values, labels, weights, GROWTH["num_classes"])
    return _engine.fit_numeric(mv, my, sample_weight=mw, counts=mc, **GROWTH)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--distinct", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    n = args.rows
    values = rng.integers(0, args.distinct, n).astype(np.float32)
    labels = (rng.random(n) < 0.1 + 0.5 * (values / args.distinct)).astype(np.uint64)
    print(f"{n} rows, {args.distinct} distinct values, binary target; medians of {args.repeats}")
    print(f"{'weights':>8} {'raw fit s':>10} {'merge+fit s':>12} {'speed-up':>9}")
    for weighted in (False, True):
        weights = rng.uniform(0.5, 2.0, n).astype(np.float32) if weighted else None
        raw_s, raw = median_time(
            lambda: _engine.fit_numeric(values, labels, sample_weight=weights, **GROWTH),
            args.repeats)
        merged_s, merged = median_time(lambda: merged_fit(values, labels, weights), args.repeats)
        assert np.array_equal(raw["thresholds"], merged["thresholds"])
        assert np.array_equal(raw["counts"], merged["counts"])
        assert np.allclose(raw["class_weights"], merged["class_weights"], rtol=1e-9)
        print(f"{str(weighted):>8} {raw_s:>10.3f} {merged_s:>12.3f} {raw_s / merged_s:>8.1f}x")


if __name__ == "__main__":
    main()
