"""Timing of the chain of category bins for a continuous target, unlimited growth.

TreeBinner(strategy="tree", max_bins=None, min_bin_size=1) on one categorical column with a
continuous target (squared error): the chain peels off one category per node, so it grows about
one bin per category. The engine grows it from per-category sums (see
src/python/engine/category_chain.hpp). With --target binary the target is a class with a rate per
category, whose chain the core grows (Gini, CategoricalClassificationDiscretizer), from
per-category class weights when their sums are exact; --weights adds sample weights drawn from
0.5 to 2. Printed per size, in the same run:
  - the fit's time, and its growth factor from the size before (rows and categories double:
    about 2x for linear growth, 4x for quadratic);
  - a floor: one pandas groupby of the target by category (the per-category sums alone);
  - the core's chain on the indicator matrix (Binora.CategoricalRegressionDiscretizer, or the
    classification one), which scores its splits from per-category sums too,
    for sizes up to --core-rows (its indicator matrix holds rows x categories floats: 400 MB at
    the largest size); the engine's bins equal the core's.
Target: 20,000 rows x 5,000 categories in at most 2 s.

    .venv/bin/python benchmarks/bench_category_chain.py [--repeats 3] [--core-rows 20000]
                                                        [--target continuous] [--weights]
"""

import argparse

import numpy as np
import pandas as pd

import Binora
import binora
from bench_binora import interleaved_medians

SIZES = [(2_000, 500), (4_000, 1_000), (8_000, 2_000), (20_000, 5_000)]


def make_column(rows, categories, rng, target):
    codes = np.r_[np.arange(categories), rng.integers(0, categories, rows - categories)]
    rng.shuffle(codes)
    if target == "binary":
        y = (rng.uniform(size=rows) < rng.uniform(size=categories)[codes]).astype(np.int64)
    else:
        y = rng.normal(size=categories)[codes] + rng.normal(size=rows)
    return codes, y


def core_chain(indicators, features, y, weights, target):
    """Binora's chain on the indicator matrix, as the engine's would be grown."""
    kwargs = {} if weights is None else {"sample_weight": weights.astype(np.float32)}
    if target == "binary":
        return Binora.CategoricalClassificationDiscretizer("gini").Train(
            indicators, features, y.astype(np.uint64), 2, **kwargs)
    return Binora.CategoricalRegressionDiscretizer("squared_error").Train(
        indicators, features, y.astype(np.float32), **kwargs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--core-rows", type=int, default=20_000)
    parser.add_argument("--target", choices=["continuous", "binary"], default="continuous")
    parser.add_argument("--weights", action="store_true", help="sample weights from 0.5 to 2")
    args = parser.parse_args()
    rng = np.random.default_rng(20)
    print(f"{'rows':>7} {'categories':>10} {'bins':>6} {'fit s':>8} {'growth':>7} "
          f"{'groupby s':>9} {'fit/groupby':>11} {'core chain s':>12} {'core/fit':>8}")
    previous = None
    for rows, categories in SIZES:
        codes, y = make_column(rows, categories, rng, args.target)
        weights = rng.uniform(0.5, 2.0, rows) if args.weights else None
        X = pd.DataFrame({"c": pd.Series([f"c{c}" for c in codes], dtype=object)})
        binner = binora.TreeBinner(strategy="tree", max_bins=None, min_bin_size=1)
        cases = {"fit": lambda: binner.fit(X, y, sample_weight=weights),
                 "groupby": lambda: pd.Series(y).groupby(X["c"].to_numpy()).agg(["sum", "size"])}
        if rows <= args.core_rows:
            indicators = (codes[:, None] == np.arange(categories)).astype(np.float32)
            features = np.arange(categories, dtype=np.uint64)
            cases["core"] = lambda: core_chain(indicators, features, y, weights, args.target)
        wall, _ = interleaved_medians(cases, args.repeats)
        growth = f"{wall['fit'] / previous:6.1f}x" if previous else f"{'':>7}"
        core = (f"{wall['core']:12.3f} {wall['core'] / wall['fit']:7.1f}x" if "core" in wall
                else f"{'skipped':>12} {'':>8}")
        print(f"{rows:>7} {categories:>10} {binner.n_bins_[0]:>6} {wall['fit']:8.3f} {growth} "
              f"{wall['groupby']:9.4f} {wall['fit'] / wall['groupby']:10.1f}x {core}",
              flush=True)
        previous = wall["fit"]
    print("target: 20,000 rows x 5,000 categories in at most 2 s")


if __name__ == "__main__":
    main()
