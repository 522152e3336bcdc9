"""binora.spark against in memory and against Dask, on 2 cores: Spark local[2] and a 2-worker
Dask LocalCluster (1 thread each).

n rows (default 10^7) x 4 columns (two integer-like, two float) with a binary target, the data
of bench_dask.py. Times, as medians of --repeats runs in one process after --warmups untimed
ones: the in-memory fit and transform, the Dask fit, and the Spark fit and the transform by SQL
expressions and by the pandas UDF (each written to Spark's "noop" sink, so that every row is
computed). The JVM compiles its hot paths over the first few runs of a step (a Spark fit's
first run takes about twice its later ones), so the time of each step's first run is printed
too. The Spark DataFrame is cached in the JVM before timing, so neither JVM start-up nor making
the data counts. Checks that the Spark and Dask fits equal the in-memory one (and the outputs, on
a sample of rows) and prints the ratios and the machine's load (other processes share its
cores), with the peak resident memory of the driver (Python and JVM) and of the Python workers
during each Spark step, sampled every 20 ms in the first run of the step.

    .venv/bin/python benchmarks/bench_spark.py [--rows 10000000] [--repeats 3] [--warmups 3]
                                               [--prebin]

By default every column is fitted exactly (max_distinct above n), as bench_dask.py does; with
--prebin the default max_distinct holds, so a float column with more distinct values is
pre-binned by Dask and Spark alike (and the fits are then not compared).
"""

import argparse
import os
import statistics
import sys
import threading
import time

import numpy as np
import pandas as pd
import psutil

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_dask import load_line, make_rows  # noqa: E402

COLUMNS = ["age", "code", "amount", "score"]


class Memory:
    """Peak resident memory of this process, of the JVM it started and of Spark's Python
    workers (the JVM's Python descendants, summed), sampled every 20 ms while the block runs."""

    def __enter__(self):
        self.peaks = {"driver python": 0, "driver jvm": 0, "python workers": 0}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        me = psutil.Process()
        while True:
            python = jvm = workers = 0
            try:
                python = me.memory_info().rss
                for child in me.children(recursive=True):
                    name = child.name()
                    if name == "java":
                        jvm += child.memory_info().rss
                    elif name.startswith("python"):
                        workers += child.memory_info().rss
            except psutil.Error:
                pass
            for key, value in zip(self.peaks, (python, jvm, workers)):
                self.peaks[key] = max(self.peaks[key], value)
            if self._stop.wait(0.02):
                return

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def timed(step, repeats, warmups, memory=None):
    """(median seconds, seconds of the first run, peaks of memory or None, the last result).
    The first `warmups` runs warm every step alike (the JVM compiles its hot paths over several
    runs, workers import binora, NumPy's allocations settle) and are not counted in the median;
    with memory, the first is the run sampled for the peaks. The timed runs go unsampled:
    sampling every 20 ms takes a share of the two cores."""
    start = time.perf_counter()
    if memory is None:
        step()
    else:
        with memory:
            step()
    first = time.perf_counter() - start
    for _ in range(warmups - 1):
        step()
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = step()
        times.append(time.perf_counter() - start)
    return (statistics.median(times), first, None if memory is None else dict(memory.peaks),
            result)


def main():
    import dask.dataframe as dd
    import distributed
    from pyspark.sql import SparkSession

    import binora.spark as bsp
    from binora import TreeBinner

    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--warmups", type=int, default=3,
                        help="untimed runs of each step before the timed ones (at least 1)")
    parser.add_argument("--prebin", action="store_true",
                        help="keep the default max_distinct (float columns may be pre-binned)")
    args = parser.parse_args()
    n, repeats, warmups = args.rows, args.repeats, max(1, args.warmups)
    load_start = os.getloadavg()[0]
    rows = make_rows(0, n)
    X, y = rows[COLUMNS], rows["y"]
    params = dict(max_bins=10, output="woe") | ({} if args.prebin else dict(max_distinct=10 * n))

    fit_mem, fit_mem_first, _, mem = timed(lambda: TreeBinner(**params).fit(X, y), repeats,
                                          warmups)
    tr_mem, tr_mem_first, _, out_mem = timed(lambda: mem.transform(X), repeats, warmups)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster):
        dX = dd.from_pandas(X, npartitions=16).persist()
        dy = dd.from_pandas(y, npartitions=16).persist()
        distributed.wait([dX, dy])
        fit_dask, fit_dask_first, _, on_dask = timed(
            lambda: TreeBinner(**params).fit(dX, dy), repeats, warmups)
        del dX, dy

    os.environ["PYSPARK_PYTHON"] = sys.executable
    start = time.perf_counter()
    spark = (SparkSession.builder.master("local[2]").config("spark.ui.enabled", "false")
             .config("spark.ui.showConsoleProgress", "false")
             .config("spark.driver.memory", "6g").config("spark.sql.shuffle.partitions", "8")
             .config("spark.sql.execution.arrow.pyspark.enabled", "true").getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    jvm_start = time.perf_counter() - start
    sdf = spark.createDataFrame(rows).repartition(16).cache()
    assert sdf.count() == n
    memory = Memory()
    fit_spark, fit_spark_first, fit_peaks, on_spark = timed(
        lambda: bsp.fit(TreeBinner(**params), sdf, target="y", features=COLUMNS), repeats,
        warmups, memory)

    def write(method):
        bsp.transform(on_spark, sdf, method=method).write.format("noop").mode(
            "overwrite").save()

    tr_sql, tr_sql_first, sql_peaks, _ = timed(lambda: write("sql"), repeats, warmups, memory)
    tr_udf, tr_udf_first, udf_peaks, _ = timed(lambda: write("udf"), repeats, warmups, memory)

    checked = "fits not compared (pre-binned)"
    if not args.prebin:
        for fitted in (on_dask, on_spark):
            for name in COLUMNS:
                assert np.array_equal(mem.thresholds_[name], fitted.thresholds_[name]), name
                pd.testing.assert_frame_equal(mem.binning_table(name),
                                              fitted.binning_table(name), rtol=1e-9)
        checked = "fits checked equal"
    sample = sdf.limit(20_000)
    expected = on_spark.transform(sample.toPandas()[COLUMNS])
    for method in ("sql", "udf"):
        got = bsp.transform(on_spark, sample, method=method).toPandas()[COLUMNS].to_numpy()
        assert np.array_equal(got, expected), method
    spark.stop()

    print(f"{n} rows x 4 columns, binary target, output=woe; Spark local[2] (JVM start "
          f"{jvm_start:.1f} s, not counted), Dask 2 workers x 1 thread; medians of {repeats} runs "
          f"after {warmups} untimed (first: the first, cold run); "
          f"{checked}, outputs checked equal; pre-binned on Spark: "
          f"{sorted(on_spark.prebinned_) or 'none'}, on Dask: "
          f"{sorted(on_dask.prebinned_) or 'none'}")
    print(load_line(load_start))
    print(f"{'step':>16} {'seconds':>8} {'/memory':>8} {'/dask':>7} {'first s':>8} "
          f"{'driver py MiB':>14} {'driver jvm MiB':>15} {'py workers MiB':>15}")
    mib = 2 ** 20
    for step, seconds, first, base, dask, peaks in (
            ("fit memory", fit_mem, fit_mem_first, fit_mem, None, None),
            ("fit dask", fit_dask, fit_dask_first, fit_mem, fit_dask, None),
            ("fit spark", fit_spark, fit_spark_first, fit_mem, fit_dask, fit_peaks),
            ("transform memory", tr_mem, tr_mem_first, tr_mem, None, None),
            ("transform sql", tr_sql, tr_sql_first, tr_mem, None, sql_peaks),
            ("transform udf", tr_udf, tr_udf_first, tr_mem, None, udf_peaks)):
        line = f"{step:>16} {seconds:>8.2f} {seconds / base:>8.2f}"
        line += f" {seconds / dask:>7.2f}" if dask else f" {'':>7}"
        line += f" {first:>8.2f}"
        if peaks:
            line += "".join(f" {peaks[k] / mib:>{w}.0f}" for k, w in zip(peaks, (14, 15, 15)))
        print(line)


if __name__ == "__main__":
    main()
