"""Speed-up of fitting merged rows over fitting the raw rows, on a column with few distinct values.

A column of n rows (default 10^7) holding 100 distinct values (ages, codes, rounded amounts), with
a binary target and, in a second row, weights. The raw fit is TreeBinner's engine call on the
raw rows; the merged fit is what TreeBinner.fit does for such a column: hash the values and
classes into merged rows (binora._merge), then fit those. Both fits are checked equal. Each
figure is the median of a few runs in this process. The same for a categorical column of
--categories categories (default 20), whose raw fit trains on a categories x rows indicator
matrix.

    .venv/bin/python benchmarks/bench_merge.py [--rows 10000000] [--categories 20] [--repeats 5]
"""

import argparse
import statistics
import time

import numpy as np

from binora import _engine
from binora._merge import merge_category_rows, merge_rows

GROWTH = dict(num_classes=2, criterion="gini", min_leaf_size=1, min_gain=0.0, max_depth=0,
              max_leaf_nodes=16)


def median_time(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def numeric_fits(values, labels, weights):
    """The raw and the merged fit of a numeric column, as functions."""
    def merged():
        mv, my, mw, mc = merge_rows(values, labels, weights, GROWTH["num_classes"])
        return _engine.fit_numeric(mv, my, sample_weight=mw, counts=mc, **GROWTH)

    return (lambda: _engine.fit_numeric(values, labels, sample_weight=weights, **GROWTH)), merged


def categorical_fits(codes, n_categories, labels, weights):
    """The raw and the merged fit of a categorical column, as functions."""
    def merged():
        mc, my, mw, counts = merge_category_rows(codes, n_categories, labels, weights,
                                                 GROWTH["num_classes"])
        return _engine.fit_categorical(mc, n_categories, my, sample_weight=mw, counts=counts,
                                       **GROWTH)

    return (lambda: _engine.fit_categorical(codes, n_categories, labels, sample_weight=weights,
                                            **GROWTH)), merged


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--distinct", type=int, default=100)
    parser.add_argument("--categories", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    rng = np.random.default_rng(0)
    n = args.rows
    values = rng.integers(0, args.distinct, n).astype(np.float32)
    labels = (rng.random(n) < 0.1 + 0.5 * (values / args.distinct)).astype(np.uint64)
    codes = rng.integers(-1, args.categories, n)  # -1: missing
    category_labels = (rng.random(n) < 0.1 + 0.05 * (codes % 10)).astype(np.uint64)
    print(f"{n} rows, binary target; medians of {args.repeats}")
    print(f"{'column':>24} {'weights':>8} {'raw fit s':>10} {'merge+fit s':>12} {'speed-up':>9}")
    for weighted in (False, True):
        weights = rng.uniform(0.5, 2.0, n).astype(np.float32) if weighted else None
        for column, (raw_fit, merged_fit) in (
                (f"{args.distinct} distinct values", numeric_fits(values, labels, weights)),
                (f"{args.categories} categories",
                 categorical_fits(codes, args.categories, category_labels, weights))):
            raw_s, raw = median_time(raw_fit, args.repeats)
            merged_s, merged = median_time(merged_fit, args.repeats)
            for key in ("thresholds", "category_bins", "counts"):
                assert np.array_equal(raw[key], merged[key]), key
            assert np.allclose(raw["class_weights"], merged["class_weights"], rtol=1e-9)
            print(f"{column:>24} {str(weighted):>8} {raw_s:>10.3f} {merged_s:>12.3f} "
                  f"{raw_s / merged_s:>8.1f}x")


if __name__ == "__main__":
    main()
