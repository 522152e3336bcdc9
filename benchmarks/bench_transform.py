"""Timing of TreeBinner.transform in the engine, against a NumPy floor and the NumPy path.

For 10^6 rows x 50 and x 20 float32 columns (binary target, default bins), outputs "index" and
"woe", in the same run:
  - the engine's transform, n_jobs=1 and n_jobs=2;
  - the NumPy floor: per column, one thread, np.searchsorted of the column in the cut points and,
    for WoE, a take of the bins' WoE, written into a preallocated output (target: the engine with
    n_jobs=2 at least 8x faster);
  - the NumPy path that a binner rebuilt from to_dict runs (what Dask workers run; the transform
    before the engine took it over);
  - TreeBinner(n_jobs=2).fit of the same data (target: the transform is faster).
Then, for one-hot output, the dense array against the sparse CSR matrix (sparse_output=True).

Figures are medians of --repeats runs of the cases in turn (see bench_binora.interleaved_medians).

    .venv/bin/python benchmarks/bench_transform.py [--rows 1000000] [--columns 50 20] [--repeats 5]
"""

import argparse

import numpy as np

import binora
from bench_binora import interleaved_medians, make_data
from binora._state import transformer_from_dict


def numpy_floor(binner, X, output):
    """Per column: np.searchsorted of the column in its cut points, then a take of the bins'
    WoE; NaN and the missing bin left aside, as a user's one-liner would."""
    out = np.empty(X.shape, np.int64 if output == "index" else np.float64)
    for j, column in enumerate(binner.columns_):
        bins = np.searchsorted(column.cuts, X[:, j])
        out[:, j] = bins if output == "index" else column.woe[bins]
    return out


def transform_cases(rows, columns, repeats, rng):
    X, y = make_data(rows, columns, rng)
    fit_cases = {"fit n_jobs=2": lambda: binora.TreeBinner(n_jobs=2).fit(X, y)}
    fit_wall, _ = interleaved_medians(fit_cases, max(1, repeats // 2))
    for output in ("index", "woe"):
        print(f"== {rows} rows x {columns} float32 columns, output={output!r}, median of "
              f"{repeats}", flush=True)
        binner = binora.TreeBinner(output=output, n_jobs=1).fit(X, y)
        threaded = binora.TreeBinner.from_dict(binner.to_dict()).set_params(n_jobs=2)
        threaded.columns_ = binner.columns_
        numpy_path = transformer_from_dict(binner.to_dict())
        expected = numpy_path(X)
        assert np.array_equal(binner.transform(X), expected)
        wall, cpu = interleaved_medians({
            "engine n_jobs=1": lambda: binner.transform(X),
            "engine n_jobs=2": lambda: threaded.transform(X),
            "NumPy floor": lambda: numpy_floor(binner, X, output),
            "NumPy path": lambda: numpy_path(X),
        }, repeats)
        print(f"{'':24} {'wall s':>8} {'CPU s':>8}")
        for name in wall:
            print(f"{name:24} {wall[name]:8.3f} {cpu[name]:8.3f}")
        print(f"{'fit n_jobs=2':24} {fit_wall['fit n_jobs=2']:8.3f}")
        fast = wall["engine n_jobs=2"]
        print(f"NumPy floor / engine n_jobs=2   {wall['NumPy floor'] / fast:6.1f}x  (target >= 8x)")
        print(f"NumPy floor / engine n_jobs=1   {wall['NumPy floor'] / wall['engine n_jobs=1']:6.1f}x")
        print(f"NumPy path / engine n_jobs=2    {wall['NumPy path'] / fast:6.1f}x")
        print(f"n_jobs=1 / n_jobs=2             {wall['engine n_jobs=1'] / fast:6.2f}x")
        print(f"fit n_jobs=2 / engine n_jobs=2  {fit_wall['fit n_jobs=2'] / fast:6.1f}x  "
              "(target > 1)\n", flush=True)


def onehot_cases(rows, columns, repeats, rng):
    print(f"== {rows} rows x {columns} float32 columns, output='onehot', median of {repeats}",
          flush=True)
    X, y = make_data(rows, columns, rng)
    dense = binora.TreeBinner(output="onehot", n_jobs=2).fit(X, y)
    sparse = binora.TreeBinner.from_dict(dense.to_dict()).set_params(sparse_output=True)
    sparse.columns_ = dense.columns_
    wall, _ = interleaved_medians({"dense": lambda: dense.transform(X),
                                   "sparse CSR": lambda: sparse.transform(X)}, repeats)
    width = sum(c.missing_bin + 1 for c in dense.columns_)
    print(f"{width} indicator columns: dense {wall['dense']:.3f} s "
          f"({rows * width * 8 / 1e6:.0f} MB), sparse CSR {wall['sparse CSR']:.3f} s "
          f"({rows * columns * 12 / 1e6:.0f} MB)\n", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10**6)
    parser.add_argument("--columns", type=int, nargs="+", default=[50, 20])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    rng = np.random.default_rng(2026)
    for columns in args.columns:
        transform_cases(args.rows, columns, args.repeats, rng)
    onehot_cases(args.rows, min(args.columns), args.repeats, rng)


if __name__ == "__main__":
    main()
