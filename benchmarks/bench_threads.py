"""Threads of TreeBinner.fit in a fresh and in a warm process.

For 10^6 rows x 8 and x 50 float32 columns (binary target), each in a process of its own:
  - fresh: nothing but the data made before;
  - warm: after a scikit-learn LogisticRegression fitted on other data (200,000 x 30), which
    leaves BLAS threads and a malloc heap shaped by other work behind.
Printed per case: the wall time of fit with n_jobs=1 and n_jobs=2 (medians of --repeats runs
taken in turn) and their ratio (target: >= 1.8x in both processes); the serial share, the CPU
time of a one-thread fit spent outside the engine's column fits and the transposition of X into
columns (both of which n_jobs threads share) over its whole CPU time, and Amdahl's bound
1 / (s + (1 - s) / 2) that it leaves, with the transposition's own share; the
minor page faults and system CPU time of a fit; and the machine's ceiling, the speed-up that two
threads give NumPy's sort of the same columns (work that shares nothing and releases the GIL, as
the engine's column fits do), taken in the same process.

    .venv/bin/python benchmarks/bench_threads.py [--columns 8 50] [--repeats 5]
"""

import argparse
import json
import resource
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np


def measure(columns, repeats, warm):
    """Runs in the child: the figures of one process, as a dict."""
    import binora
    from bench_binora import make_data
    from binora import _engine, _input

    rng = np.random.default_rng(8)
    X, y = make_data(10**6, columns, rng)
    if warm:
        from sklearn.linear_model import LogisticRegression

        Z = rng.standard_normal((200_000, 30))
        LogisticRegression(max_iter=300).fit(Z, (Z[:, 0] + rng.normal(size=len(Z)) > 0))
    fit_numeric = _engine.fit_numeric
    columns_float32 = _input._columns_float32

    def timed(call, spent):
        """call, adding the CPU time of the calling thread it takes to spent[0]."""
        def run(*args, **kwargs):
            start = time.thread_time()
            try:
                return call(*args, **kwargs)
            finally:
                spent[0] += time.thread_time() - start
        return run

    wall = {1: [], 2: []}
    serial, transposing, faults, system = [], [], {1: [], 2: []}, {1: [], 2: []}
    for _ in range(repeats):
        for n_jobs in (1, 2):
            in_engine, in_transpose = [0.0], [0.0]
            _engine.fit_numeric = timed(fit_numeric, in_engine)
            _input._columns_float32 = timed(columns_float32, in_transpose)
            before = resource.getrusage(resource.RUSAGE_SELF)
            cpu, start = time.process_time(), time.perf_counter()
            binora.TreeBinner(n_jobs=n_jobs).fit(X, y)
            wall[n_jobs].append(time.perf_counter() - start)
            cpu = time.process_time() - cpu
            after = resource.getrusage(resource.RUSAGE_SELF)
            faults[n_jobs].append(after.ru_minflt - before.ru_minflt)
            system[n_jobs].append(after.ru_stime - before.ru_stime)
            if n_jobs == 1:
                serial.append(1.0 - (in_engine[0] + in_transpose[0]) / cpu)
                transposing.append(in_transpose[0] / cpu)
            _engine.fit_numeric = fit_numeric
            _input._columns_float32 = columns_float32
    return {"wall": {k: statistics.median(v) for k, v in wall.items()},
            "ceiling": sort_speed_up(X, repeats),
            "serial": statistics.median(serial),
            "transpose": statistics.median(transposing),
            "faults": {k: statistics.median(v) for k, v in faults.items()},
            "system": {k: statistics.median(v) for k, v in system.items()}}


def sort_speed_up(X, repeats):
    """The median speed-up of sorting X's columns on two threads against one."""
    columns = np.ascontiguousarray(X.T)
    wall = {1: [], 2: []}
    for _ in range(repeats):
        for n_threads in (1, 2):
            start = time.perf_counter()
            with ThreadPoolExecutor(max_workers=n_threads) as pool:
                list(pool.map(np.sort, columns))
            wall[n_threads].append(time.perf_counter() - start)
    return statistics.median(wall[1]) / statistics.median(wall[2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--columns", type=int, nargs="+", default=[8, 50])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(int(args.child[0]), args.repeats, args.child[1] == "warm")))
        return
    print(f"{'columns':>7} {'process':>7} {'n_jobs=1 s':>10} {'n_jobs=2 s':>10} {'speed-up':>8} "
          f"{'serial':>7} {'Amdahl':>7} {'transpose':>9} {'faults 1/2':>13} {'sys s 1/2':>11} "
          f"{'ceiling':>8}")
    for columns in args.columns:
        for process in ("fresh", "warm"):
            out = subprocess.run([sys.executable, __file__, "--repeats", str(args.repeats),
                                  "--child", str(columns), process],
                                 capture_output=True, text=True, check=True).stdout
            r = json.loads(out)
            one, two = r["wall"]["1"], r["wall"]["2"]
            s = r["serial"]
            print(f"{columns:>7} {process:>7} {one:10.3f} {two:10.3f} {one / two:7.2f}x "
                  f"{s:7.1%} {1 / (s + (1 - s) / 2):6.2f}x {r['transpose']:9.1%} "
                  f"{r['faults']['1']:>6.0f}/{r['faults']['2']:<6.0f} "
                  f"{r['system']['1']:5.2f}/{r['system']['2']:<5.2f} "
                  f"{r['ceiling']:7.2f}x", flush=True)
    print("target: speed-up >= 1.8x fresh and warm; ceiling: two threads' speed-up of NumPy's "
          "sort of the same columns")


if __name__ == "__main__":
    main()
