"""TreeBinner on dask against in memory, on a 2-worker LocalCluster (1 thread each).

n rows (default 10^7) x 4 columns: two integer-like (ages, codes) and two float columns, with a
binary target. Times the in-memory fit and transform and the Dask fit (exact: max_distinct above
n, so no column is pre-binned) and transform (computed), checks that the fits and outputs are
equal, and prints the ratios and rows per second per core. Medians of --repeats runs.

    .venv/bin/python benchmarks/bench_dask.py [--rows 10000000] [--partitions 16] [--repeats 3]
"""

import argparse
import statistics
import time

import numpy as np
import pandas as pd


def median_time(function, repeats):
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    import dask.dataframe as dd
    import distributed

    from binora import TreeBinner

    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--partitions", type=int, default=16)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    n = args.rows
    rng = np.random.default_rng(0)
    X = pd.DataFrame({
        "age": rng.integers(18, 90, n).astype(np.float64),
        "code": rng.integers(0, 500, n).astype(np.float64),
        "amount": np.round(rng.gamma(2.0, 100.0, n), 2),
        "score": rng.normal(size=n).astype(np.float32).astype(np.float64),
    })
    logit = (X["age"] - 50) / 20 + (X["amount"] > 300) - 1.0
    y = pd.Series((rng.random(n) < 1 / (1 + np.exp(-logit))).astype(np.int64), name="y")
    params = dict(max_bins=10, max_distinct=10 * n)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster):
        dX = dd.from_pandas(X, npartitions=args.partitions).persist()
        dy = dd.from_pandas(y, npartitions=args.partitions).persist()
        distributed.wait([dX, dy])
        fit_mem, mem = median_time(lambda: TreeBinner(**params).fit(X, y), args.repeats)
        fit_dask, fitted = median_time(lambda: TreeBinner(**params).fit(dX, dy), args.repeats)
        for name in X.columns:
            assert np.array_equal(mem.thresholds_[name], fitted.thresholds_[name]), name
            pd.testing.assert_frame_equal(mem.binning_table(name), fitted.binning_table(name),
                                          rtol=1e-9)
        tr_mem, out_mem = median_time(lambda: mem.transform(X), args.repeats)
        tr_dask, out_dask = median_time(lambda: fitted.transform(dX).compute(), args.repeats)
        assert np.array_equal(out_mem, out_dask.to_numpy())

    print(f"{n} rows x 4 columns, binary target, {args.partitions} partitions, 2 workers x 1 "
          f"thread; medians of {args.repeats}; fits and outputs checked equal")
    print(f"{'step':>10} {'memory s':>9} {'dask s':>8} {'dask/mem':>9} {'dask rows/s/core':>17}")
    for step, m, d in (("fit", fit_mem, fit_dask), ("transform", tr_mem, tr_dask)):
        print(f"{step:>10} {m:>9.2f} {d:>8.2f} {d / m:>9.2f} {n / d / 2:>17.3g}")


if __name__ == "__main__":
    main()
