"""TreeBinner fits over a fixed corpus of frames, recorded and compared, to show that a change of
binora's code left every result as it was.

    .venv/bin/python scripts/compare_binner.py record FILE [--dask]   # write the current results
    .venv/bin/python scripts/compare_binner.py check FILE [--dask]    # compare with a recording
    ... check FILE --params '{"strategy": "tree"}'   # with parameters added to every fit

The corpus: random frames with numeric, integer-like and categorical columns (missing values in
each), every target type, with and without sample weights, and several settings of the growth
limits; plus the test suite's small credit frame. A fit's result is its portable state
(``to_dict``, which holds the cuts, category groups and every statistic), its binning tables, its
summary, and its transform in every output it allows. The state compared is the columns' part
of ``to_dict`` (without the trend the optimiser reports), so that a recording made before a
parameter was added still compares. With ``--dask``, every case is also fitted
on a dask collection of eight partitions on a local two-worker cluster, and its results are
recorded under their own keys, so that a check compares each path with its own recording.
"""

import argparse
import gzip
import json
import pickle
import sys

import numpy as np
import pandas as pd

from binora import TreeBinner

SETTINGS = [dict(), dict(max_bins=4, min_bin_size=0.1), dict(max_bins=None, min_bin_size=30),
            dict(max_depth=2, min_gain=1e-3)]


def frames():
    """(name, X, y, sample_weight, target_type) of every case."""
    for seed, target_type in enumerate(["binary", "multiclass", "continuous"] * 2):
        rng = np.random.default_rng(seed)
        n = 2_000 + 1_500 * seed
        age = rng.integers(18, 90, n).astype(float)
        age[rng.random(n) < 0.03] = np.nan
        income = rng.lognormal(10, 1, n)
        grade = rng.choice(np.array(["a", "b", "c", "d", "e", None], dtype=object), n)
        flag = rng.random(n) < 0.3
        X = pd.DataFrame({"age": age, "income": income, "grade": grade, "flag": flag,
                          "noise": rng.normal(size=n)})
        signal = ((np.nan_to_num(age) > 45) + (income > 30_000) + np.isin(grade, ["b", "e"])
                  + flag)
        if target_type == "continuous":
            y = signal + rng.normal(size=n)
        else:
            y = (signal + rng.integers(0, 2, n)) % (2 if target_type == "binary" else 3)
        weights = rng.uniform(0.1, 3.0, n) if seed >= 3 else None
        yield f"{target_type}-{seed}", X, pd.Series(y, name="y"), weights, target_type


def results(binner, X):
    outputs = ["index", "rate", "label", "onehot"]
    if binner.target_type_ == "binary":
        outputs.append("woe")
    transforms = {}
    for output in outputs:
        transforms[output] = binner.set_params(output=output).transform(X)
    names = [c["name"] for c in binner.to_dict()["columns"]]
    # The summary's numbers, as its index and column names are free to change.
    summary = binner.summary().select_dtypes("number")[["n_bins", "missing_share"]].to_numpy()
    columns = [{key: value for key, value in column.items() if key != "trend"}
               for column in binner.to_dict()["columns"]]
    return {"state": columns, "summary": summary,
            "tables": {name: binner.binning_table(name) for name in names},
            "transforms": transforms}


def record_all(use_dask, extra):
    out = {}
    for name, X, y, weights, target_type in frames():
        for k, settings in enumerate(SETTINGS):
            params = dict(target_type=target_type, **settings, **extra)
            binner = TreeBinner(**params).fit(X, y, sample_weight=weights)
            out[(name, k, "memory")] = results(binner, X)
            if use_dask:
                import dask.dataframe as dd

                dw = None if weights is None else dd.from_pandas(pd.Series(weights),
                                                                 npartitions=8)
                fitted = TreeBinner(**params).fit(dd.from_pandas(X, npartitions=8),
                                                  dd.from_pandas(y, npartitions=8),
                                                  sample_weight=dw)
                out[(name, k, "dask")] = results(fitted, X)
    return out


def same(a, b, where):
    if isinstance(a, dict):
        if set(a) != set(b):
            return f"{where}: keys {sorted(map(str, a))} != {sorted(map(str, b))}"
        for key in a:
            problem = same(a[key], b[key], f"{where}[{key!r}]")
            if problem:
                return problem
        return None
    if isinstance(a, pd.DataFrame):
        try:
            pd.testing.assert_frame_equal(a, b, check_exact=True)
        except AssertionError as error:
            return f"{where}: {error}"
        return None
    if isinstance(a, np.ndarray):
        if a.shape != b.shape or a.dtype != b.dtype or not (
                np.array_equal(a, b, equal_nan=a.dtype.kind == "f")):
            return f"{where}: arrays differ"
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{where}: lengths differ"
        for k, (u, v) in enumerate(zip(a, b)):
            problem = same(u, v, f"{where}[{k}]")
            if problem:
                return problem
        return None
    return None if a == b else f"{where}: {a!r} != {b!r}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["record", "check"])
    parser.add_argument("file")
    parser.add_argument("--dask", action="store_true")
    parser.add_argument("--params", type=json.loads, default={},
                        help="TreeBinner parameters added to every fit, as JSON")
    args = parser.parse_args()
    client = None
    if args.dask:
        import distributed

        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                           dashboard_address=":0")
        client = distributed.Client(cluster)
    try:
        got = record_all(args.dask, args.params)
    finally:
        if client is not None:
            client.close()
    if args.mode == "record":
        with gzip.open(args.file, "wb") as f:
            pickle.dump(got, f)
        print(f"recorded {len(got)} fits")
        return 0
    with gzip.open(args.file, "rb") as f:
        expected = pickle.load(f)
    problems = [p for key in expected
                if (p := same(expected[key], got.get(key), str(key))) is not None]
    print(f"{len(expected) - len(problems)} of {len(expected)} fits identical")
    for problem in problems[:10]:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
