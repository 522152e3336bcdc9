"""TreeBinner on dask against in memory, on a 2-worker LocalCluster (1 thread each).

n rows (default 10^7) x 4 columns: two integer-like (ages, codes) and two float columns, with a
binary target. Times the in-memory fit and transform and the Dask fit (exact: max_distinct above
n, so no column is pre-binned) and transform (computed on the workers, and apart from that also
gathered into the driver), checks that the fits and outputs are
equal, and prints the ratios, Dask's floor for the transform (the same count of rows over the
same partitions with no transform), the machine's load and rows per second per core. Medians of
--repeats runs, after one untimed run of each step.

    .venv/bin/python benchmarks/bench_dask.py [--rows 10000000] [--partitions 16] [--repeats 3]

Beyond 2 x 10^7 rows (or with --lazy) the data never exists in the driver: each worker makes its
partitions from per-partition seeds, and the run times the Dask fit (default max_distinct, so the
float columns may be pre-binned) and transform only, with the peak memory of each worker process
(its resident size sampled every 20 ms during the step, and its peak since start) and rows per
second per core. Making the partitions is timed alone: every step makes them again (the fit
twice when a column is pre-binned: the pass that merges every column, then one over the pre-binned
columns on their edges).

    .venv/bin/python benchmarks/bench_dask.py --rows 100000000 [--partitions 64] [--repeats 1]
"""

import argparse
import os
import resource
import statistics
import threading
import time

import numpy as np
import pandas as pd

# Above this many rows the data is made on the workers only.
IN_MEMORY_ROWS = 20_000_000
# Rows per partition of the lazy mode, when --partitions is not given.
LAZY_PARTITION_ROWS = 2_000_000


def load_line(load_start):
    """The machine's load while the benchmark ran: other processes share its cores and slow
    every step, so the ratios of one run are the figures to read, not the seconds. The cores
    are those this process may run on (fewer than the machine's under taskset), and the
    machine's own count beside them when they differ."""
    usable, machine = len(os.sched_getaffinity(0)), os.cpu_count()
    cores = f"{usable} cores" + (f" of the machine's {machine}" if usable != machine else "")
    return (f"load average (1 min) at start {load_start:.1f}, at end {os.getloadavg()[0]:.1f}, "
            f"on {cores}")


def scheduler_tasks(client):
    """The number of tasks the scheduler holds now."""
    return client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))


def settle(client, tasks):
    """Waits until the scheduler holds no more than `tasks` tasks: a computation's results are
    released a moment after it returns, and the same computation submitted before that would be
    answered from them without running."""
    while scheduler_tasks(client) > tasks:
        time.sleep(0.005)


def median_time(function, repeats, client=None):
    """(median seconds, the last result) of repeats runs after one untimed run, which warms
    every step alike (workers import binora, NumPy's allocations settle). With a client, each
    run starts once the scheduler has let go of the run before."""
    tasks = scheduler_tasks(client) if client is not None else 0
    function()
    times, result = [], None
    for _ in range(repeats):
        if client is not None:
            settle(client, tasks)
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def make_rows(seed, n):
    """n rows of the 4 columns and the binary target y, from seed."""
    rng = np.random.default_rng(seed)
    X = pd.DataFrame({
        "age": rng.integers(18, 90, n).astype(np.float64),
        "code": rng.integers(0, 500, n).astype(np.float64),
        "amount": np.round(rng.gamma(2.0, 100.0, n), 2),
        "score": rng.normal(size=n).astype(np.float32).astype(np.float64),
    })
    logit = (X["age"] - 50) / 20 + (X["amount"] > 300) - 1.0
    return X.assign(y=(rng.random(n) < 1 / (1 + np.exp(-logit))).astype(np.int64))


def _peak_rss():
    """The peak resident memory of the calling process since it started, in bytes (Linux)."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


class WorkerMemory:
    """The peak resident memory of every worker process while the block runs, sampled from the
    driver every 20 ms (a spike shorter than that may be missed; the peak since start is not)."""

    def __init__(self, client):
        import psutil

        self.processes = [psutil.Process(pid) for pid in client.run(os.getpid).values()]

    def __enter__(self):
        self.peaks = [0] * len(self.processes)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        while True:
            for k, process in enumerate(self.processes):
                self.peaks[k] = max(self.peaks[k], process.memory_info().rss)
            if self._stop.wait(0.02):
                return

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def lazy_run(args, client):
    """The Dask fit and transform of data made on the workers; prints the figures."""
    import dask.dataframe as dd

    from binora import TreeBinner

    n, parts = args.rows, args.partitions or max(16, -(-args.rows // LAZY_PARTITION_ROWS))
    sizes = [n // parts + (k < n % parts) for k in range(parts)]
    frame = dd.from_map(make_rows, range(1, parts + 1), sizes, meta=make_rows(0, 0),
                        enforce_metadata=False)
    dX, dy = frame[["age", "code", "amount", "score"]], frame["y"]
    memory = WorkerMemory(client)

    tasks = scheduler_tasks(client)

    def timed(step):
        times, peaks, result = [], [], None
        for _ in range(args.repeats):
            settle(client, tasks)
            with memory:
                start = time.perf_counter()
                result = step()
                times.append(time.perf_counter() - start)
            peaks.append(max(memory.peaks))
        return statistics.median(times), max(peaks), result

    load_start = os.getloadavg()[0]
    make_s, make_peak, counted = timed(lambda: int(frame.map_partitions(len).sum().compute()))
    assert counted == n
    fit_s, fit_peak, fitted = timed(lambda: TreeBinner(max_bins=10).fit(dX, dy))
    tr_s, tr_peak, _ = timed(lambda: int(fitted.transform(dX).map_partitions(len).sum().compute()))
    since_start = max(client.run(_peak_rss).values())

    print(f"{n} rows x 4 columns, binary target, made on the workers in {parts} partitions, "
          f"2 workers x 1 thread; medians of {args.repeats}; pre-binned: "
          f"{sorted(fitted.prebinned_) or 'none'}")
    print(load_line(load_start))
    print(f"{'step':>10} {'wall s':>8} {'rows/s/core':>12} {'peak MiB/worker':>16}")
    for step, wall, peak in (("make", make_s, make_peak), ("fit", fit_s, fit_peak),
                             ("transform", tr_s, tr_peak)):
        print(f"{step:>10} {wall:>8.2f} {n / wall / 2:>12.3g} {peak / 2**20:>16.0f}")
    print(f"peak MiB of a worker since it started: {since_start / 2**20:.0f}")


def main():
    import dask.dataframe as dd
    import distributed

    from binora import TreeBinner

    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--partitions", type=int, default=None)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--lazy", action="store_true",
                        help="make the data on the workers only (the default beyond "
                             f"{IN_MEMORY_ROWS} rows)")
    args = parser.parse_args()
    n = args.rows
    if args.lazy or n > IN_MEMORY_ROWS:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=":0") as cluster, \
                distributed.Client(cluster) as client:
            lazy_run(args, client)
        return
    args.partitions = args.partitions or 16
    load_start = os.getloadavg()[0]
    rows = make_rows(0, n)
    X, y = rows.drop(columns="y"), rows["y"]
    params = dict(max_bins=10, max_distinct=10 * n)

    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        dX = dd.from_pandas(X, npartitions=args.partitions).persist()
        dy = dd.from_pandas(y, npartitions=args.partitions).persist()
        distributed.wait([dX, dy])
        fit_mem, mem = median_time(lambda: TreeBinner(**params).fit(X, y), args.repeats)
        fit_dask, fitted = median_time(lambda: TreeBinner(**params).fit(dX, dy), args.repeats,
                                       client)
        for name in X.columns:
            assert np.array_equal(mem.thresholds_[name], fitted.thresholds_[name]), name
            pd.testing.assert_frame_equal(mem.binning_table(name), fitted.binning_table(name),
                                          rtol=1e-9)
        tr_mem, out_mem = median_time(lambda: mem.transform(X), args.repeats)
        # Computed where the partitions live, as Spark's transform is written to a sink; the
        # output gathered into the driver's memory is timed apart.
        tr_dask, _ = median_time(
            lambda: int(fitted.transform(dX).map_partitions(len).sum().compute()), args.repeats,
            client)
        # Dask's own cost of the same count over the same partitions, without a transform: the
        # part of the transform's time that no transform can save.
        floor, _ = median_time(lambda: int(dX.map_partitions(len).sum().compute()), args.repeats,
                               client)
        tr_collect, out_dask = median_time(lambda: fitted.transform(dX).compute(), args.repeats,
                                           client)
        assert np.array_equal(out_mem, out_dask.to_numpy())

    print(f"{n} rows x 4 columns, binary target, {args.partitions} partitions, 2 workers x 1 "
          f"thread; medians of {args.repeats}; fits and outputs checked equal")
    print(load_line(load_start))
    print(f"{'step':>10} {'memory s':>9} {'dask s':>8} {'dask/mem':>9} {'dask rows/s/core':>17}")
    for step, m, d in (("fit", fit_mem, fit_dask), ("transform", tr_mem, tr_dask),
                       ("+ collect", tr_mem, tr_collect)):
        print(f"{step:>10} {m:>9.2f} {d:>8.2f} {d / m:>9.2f} {n / d / 2:>17.3g}")
    print(f"Dask's floor: the count alone over the same partitions takes {floor:.3f} s "
          f"({floor / tr_mem:.2f}x the in-memory transform); the transform adds "
          f"{tr_dask - floor:.3f} s to it")


if __name__ == "__main__":
    main()
