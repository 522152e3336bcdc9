"""Evidence for TreeBinner's default settings, on data they were not tuned on.

bench_scorecard.py compares binora with optbinning on German credit, breast cancer and fair, the
datasets the first defaults were chosen on. This study scores a grid of TreeBinner settings
against optbinning's BinningProcess defaults on other data, by the same protocol and the same
tools as that benchmark (imported from it): Pipeline(binner to WoE, LogisticRegression), 5-fold
stratified CV repeated 3 times with the benchmark's seed, the same folds for every tool of a
dataset, scored by held-out ROC AUC.

Real data, all shipped inside installed packages (nothing is downloaded):
  - anes96 (statsmodels): 944 voters of 1996, event: vote for Dole rather than Clinton;
    logpopul dropped, as the log of popul it bins identically;
  - modechoice (statsmodels): 210 travellers x 4 modes, one row per mode offered, event: the
    mode was chosen; mode is categorical;
  - star98 (statsmodels): 303 Californian school districts, event: more pupils above the
    national median in maths than below; the product columns are dropped, binning needs none;
  - randhie (statsmodels): 20,190 people of the RAND health insurance experiment, event: at
    least one doctor visit in the year (mdvis > 0), the usual hurdle of that count;
  - births (statsmodels' test data, Cattaneo's Pennsylvania births): 4,642 births, event: low
    birth weight (under 2,500 g), birth weight and recoded copies of other columns dropped;
    father's age and schooling are 0 when unknown, as they come;
  - medicare (statsmodels' test data, MEPS 2003 over-65s): 3,629 people, event: holds private
    supplementary insurance, the copies of that flag, the doctor-visit transforms and
    transformed columns dropped;
  - diabetes (scikit-learn): 442 patients, event: disease progression above the median;
  - wine (scikit-learn): 178 wines, event: cultivar 1, the middle one, against the other two
    (cultivar 0 against the rest is separated perfectly by several single columns, so every
    tool scores 1 there and it tells nothing).
Left out: spector (32 rows) and statsmodels' other small or time-series sets, which hold no
binary outcome or too few rows for five folds.

Synthetic data (``synthetic``): a logistic model with known shapes per column: monotone (linear,
saturating, sigmoid step), U-shaped, peaked, stepped over an integer column, a categorical
column of 40 levels of Zipf-like frequencies with random effects, one of 4 levels, noise columns
(numeric and categorical), and missing values (missing at random in one column, telling of risk
in another, and in a categorical). Rows: --sizes, each with --seeds data seeds.

Output. Per dataset: rows, columns, event rate, and optbinning's mean AUC, bins per column and
seconds per fold. Per setting: its mean AUC minus optbinning's (in thousandths of AUC, "mAUC"),
averaged over the real datasets, the synthetic ones and all, the median over all, the datasets
on which it is ahead of optbinning, bins per column and seconds per fold; then the same
difference per dataset. Per parameter value: its paired effect against the current default's
value, the mean difference over every pair of settings that differ in that parameter alone,
with the datasets where it helps and a sign test over datasets. Last, the settings clearly
worse than the current defaults: a lower mean and behind on more datasets than a sign test
allows at 5 %.

Settings. --grid "full" is every combination of GRID's values (128 settings); "pruned" (the
default) is what a first run of the full grid left standing; "defaults" is TreeBinner's defaults
alone. --setting adds a JSON dict of parameters over the current defaults; besides TreeBinner's
parameters it may hold "expected_events", a least-bin-size rule TreeBinner does not have (see
EXPECTED_EVENTS). The current defaults are always scored. --cache keeps every fold's score in a
CSV and reuses them, so that a second grid on the same data fits only what is new. On two
shared cores the full grid over 3 seeds took 10 minutes, two more seeds of the pruned grid 2.

    .venv/bin/python benchmarks/study_defaults.py [--grid full|pruned|defaults]
        [--setting JSON] [--datasets anes96 births ...] [--no-real] [--sizes 500 2000 20000]
        [--seeds 5] [--n-jobs 2] [--cache results.csv]
"""

import argparse
import itertools
import json
import math
import sys
import time
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import statsmodels
from joblib import Parallel, delayed
from scipy.optimize import brentq
from scipy.stats import binomtest
from sklearn.base import clone
from sklearn.metrics import roc_auc_score
from sklearn.model_selection import RepeatedStratifiedKFold
from threadpoolctl import threadpool_limits

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_scorecard as bench  # noqa: E402

from binora import TreeBinner  # noqa: E402

# -- real data -----------------------------------------------------------------------------

# Two of the real datasets are files that statsmodels ships for its own tests.
STATSMODELS_TESTS = Path(statsmodels.__file__).parent


def anes96():
    import statsmodels.api as sm

    frame = sm.datasets.anes96.load_pandas().data.drop(columns="logpopul")
    y = frame.pop("vote").to_numpy(dtype=np.int64)
    return bench.Dataset("anes96", frame, y)


def modechoice():
    import statsmodels.api as sm

    frame = sm.datasets.modechoice.load_pandas().data.drop(columns="individual")
    y = frame.pop("choice").to_numpy(dtype=np.int64)
    frame["mode"] = frame["mode"].map({1: "air", 2: "train", 3: "bus", 4: "car"})
    return bench.Dataset("modechoice", frame, y, ["mode"])


def star98():
    import statsmodels.api as sm

    frame = sm.datasets.star98.load_pandas().data
    y = (frame.pop("NABOVE") > frame.pop("NBELOW")).to_numpy(dtype=np.int64)
    return bench.Dataset("star98", frame[[c for c in frame.columns if "_" not in c]], y)


def randhie():
    import statsmodels.api as sm

    frame = sm.datasets.randhie.load_pandas().data
    y = (frame.pop("mdvis") > 0).to_numpy(dtype=np.int64)
    return bench.Dataset("randhie", frame, y)


def births():
    frame = pd.read_csv(STATSMODELS_TESTS / "treatment/tests/results/cataneo2.csv")
    y = frame.pop("lbweight").to_numpy(dtype=np.int64)
    frame = frame.drop(columns=["bweight", "mbsmoke", "prenatal1", "mbsmoke_", "mmarried_",
                                "fbaby_", "prenatal1_", "mage2"])
    categorical = [c for c in frame.columns if not pd.api.types.is_numeric_dtype(frame[c])]
    return bench.Dataset("births", frame, y, categorical)


def medicare():
    frame = pd.read_csv(STATSMODELS_TESTS / "sandbox/regression/tests/"
                        "racd10data_with_transformed.csv")
    y = frame.pop("private").to_numpy(dtype=np.int64)
    frame = frame.drop(columns=["insured", "docvis", "ldocvis", "ldocvisa", "docbin", "age2",
                                "linc", "aget", "aget2", "incomet"])
    return bench.Dataset("medicare", frame, y)


def diabetes():
    from sklearn.datasets import load_diabetes

    X, target = load_diabetes(return_X_y=True, as_frame=True)
    return bench.Dataset("diabetes", X, (target > target.median()).to_numpy(dtype=np.int64))


def wine():
    from sklearn.datasets import load_wine

    X, target = load_wine(return_X_y=True, as_frame=True)
    return bench.Dataset("wine", X, (target == 1).to_numpy(dtype=np.int64))


REAL = {"anes96": anes96, "modechoice": modechoice, "star98": star98, "randhie": randhie,
        "births": births, "medicare": medicare, "diabetes": diabetes, "wine": wine}
assert not set(REAL) & set(bench.DATASETS), "the tuning datasets must stay out of this study"

# -- synthetic data ------------------------------------------------------------------------

EVENT_RATE = 0.2


def synthetic(rows, seed):
    """A table whose columns act on the log-odds of the event through known shapes."""
    rng = np.random.default_rng(seed)
    linear = rng.standard_normal(rows)
    skewed = rng.lognormal(0.0, 1.0, rows)
    uniform = rng.random(rows)
    u_shape = rng.standard_normal(rows)
    peak = rng.random(rows)
    stepped = rng.integers(0, 10, rows)
    # Zipf-like frequencies: a few common levels and a long tail of rare ones.
    many = rng.choice(40, rows, p=(weights := 1.0 / np.arange(1, 41)) / weights.sum())
    many_effect = rng.normal(0.0, 0.6, 40)
    few = rng.choice(4, rows, p=[0.4, 0.3, 0.2, 0.1])
    logit = (0.8 * linear
             + 0.6 * np.log(skewed)
             + 1.2 / (1.0 + np.exp(-12.0 * (uniform - 0.6)))
             + 0.5 * u_shape ** 2
             - 6.0 * (peak - 0.4) ** 2
             + np.select([stepped < 3, stepped < 7], [0.0, 0.7], -0.3)
             + many_effect[many]
             + np.array([0.0, 0.4, -0.4, 0.9])[few])
    # Missing skewed values are riskier than any present one: only a bin of their own sees it.
    skewed_missing = rng.random(rows) < 0.15
    logit += 0.8 * skewed_missing
    frame = pd.DataFrame({
        "linear": np.where(rng.random(rows) < 0.1, np.nan, linear),
        "skewed": np.where(skewed_missing, np.nan, skewed),
        "sigmoid": uniform, "u_shape": u_shape, "peak": peak, "stepped": stepped,
        "many": np.char.add("m", many.astype(str)).astype(object),
        "few": np.where(rng.random(rows) < 0.05, None,
                        np.array(["a", "b", "c", "d"], dtype=object)[few]),
        **{f"noise{j}": rng.standard_normal(rows) for j in range(4)},
        "noise_cat": np.char.add("n", rng.integers(0, 10, rows).astype(str)).astype(object),
    })
    # The intercept that makes the expected event rate EVENT_RATE on these rows.
    intercept = brentq(lambda b: np.mean(1.0 / (1.0 + np.exp(-(logit + b)))) - EVENT_RATE,
                       -20.0, 20.0)
    y = (rng.random(rows) < 1.0 / (1.0 + np.exp(-(logit + intercept)))).astype(np.int64)
    return bench.Dataset(f"syn{rows}s{seed}", frame, y, ["many", "few", "noise_cat"])


# -- settings ------------------------------------------------------------------------------

GRID = {
    "max_prebins": [20, 32],
    "min_prebin_size": [0.02, 0.05],
    "max_pvalue": [None, 0.05, 0.2, 0.5],
    "monotonic_trend": ["auto", None],
    "min_bin_size": [0.02, 0.05],
    "min_bin_events": [0, 5],
}
CURRENT = {name: TreeBinner().get_params()[name] for name in GRID}
OPTBINNING = "optbinning defaults"

# What a first run of the full grid (3 seeds per size) left standing: monotonic_trend=None lost
# to "auto" on 14 of the 17 datasets, by 15 mAUC on average and by 31 on the synthetic data,
# where it fits the noise of small samples. No other value moved the mean over all datasets by
# more than 3 mAUC, so they all stay to be weighed.
PRUNED = {**GRID, "monotonic_trend": ["auto"]}


# A setting's key that TreeBinner lacks: a rule of least bin size for the study to try. Each bin
# must hold at least this many events and non-events *expected* at the training event rate, the
# usual condition for the z and chi-square tests to hold; unlike min_bin_events, it never
# forbids a pure bin that holds many rows. The study turns it into min_bin_size in rows, per fold.
EXPECTED_EVENTS = "expected_events"


def resolved(setting, y):
    """The TreeBinner parameters of a setting for a fold whose training target is y."""
    if EXPECTED_EVENTS not in setting:
        return setting
    params = {name: value for name, value in setting.items() if name != EXPECTED_EVENTS}
    rate = float(np.mean(y))
    size = params.get("min_bin_size", CURRENT["min_bin_size"])
    rows = math.ceil(size * len(y)) if isinstance(size, float) else size
    params["min_bin_size"] = max(rows, math.ceil(setting[EXPECTED_EVENTS] /
                                                 min(rate, 1.0 - rate)))
    return params


def product(grid):
    return [dict(zip(grid, values)) for values in itertools.product(*grid.values())]


def key(setting):
    """The name of a setting in tables and the cache: its JSON, keys sorted."""
    return json.dumps(setting, sort_keys=True)


def label(setting):
    """A short name: one field per parameter of GRID, in its order, then any other."""
    short = {"max_prebins": "pre", "min_prebin_size": "ps", "max_pvalue": "pv",
             "monotonic_trend": "", "min_bin_size": "bs", "min_bin_events": "ev",
             EXPECTED_EVENTS: "xe"}
    fields = [f"{short.get(name, name + '=')}{'-' if value is None else value}"
              for name, value in setting.items()]
    return " ".join(fields)


# -- scoring -------------------------------------------------------------------------------

FOLDS = RepeatedStratifiedKFold(n_splits=5, n_repeats=3, random_state=bench.SEED)


def score_fold(data, fold, train, test, settings, with_optbinning):
    """One fold of one dataset: (tool key, AUC, mean bins per column, seconds) per tool."""
    params = [resolved(s, data.y[train]) for s in settings]
    tools = bench.quality_tools(data, params)
    # A list, not a dict: two settings may resolve to the same parameters on a fold.
    wanted = [(f"binora {json.dumps(p)}", key(s)) for p, s in zip(params, settings)]
    if with_optbinning:
        wanted.append((bench.OPTBINNING_DEFAULTS, OPTBINNING))
    records = []
    X_train, X_test = data.X.iloc[train], data.X.iloc[test]
    # One thread per process: the jobs are the parallelism, and timings stay comparable.
    with threadpool_limits(1), warnings.catch_warnings():
        # Constant columns, unmet constraints and slow convergence are expected on small folds.
        warnings.simplefilter("ignore")
        for name, cache_key in wanted:
            started = time.perf_counter()
            fitted = clone(tools[name]).fit(X_train, data.y[train])
            auc = roc_auc_score(data.y[test], fitted.predict_proba(X_test)[:, 1])
            seconds = time.perf_counter() - started
            binner = fitted.named_steps["bin"]
            bins = float(np.mean(binner.n_bins_)) if isinstance(binner, TreeBinner) else \
                float(binner.summary()["n_bins"].astype(float).mean())
            records.append((data.name, fold, cache_key, auc, bins, seconds))
    return records


def run(datasets, settings, n_jobs, cache):
    """Every fold's score of every tool on every dataset, reusing the cache's."""
    columns = ["dataset", "fold", "tool", "auc", "bins", "seconds"]
    done = pd.read_csv(cache) if cache and Path(cache).exists() else \
        pd.DataFrame(columns=columns)
    have = set(zip(done["dataset"], done["fold"], done["tool"]))
    jobs = []
    for data in datasets:
        for fold, (train, test) in enumerate(FOLDS.split(data.X, data.y)):
            missing = [s for s in settings if (data.name, fold, key(s)) not in have]
            optbinning = (data.name, fold, OPTBINNING) not in have
            if missing or optbinning:
                jobs.append(delayed(score_fold)(data, fold, train, test, missing, optbinning))
    print(f"{len(jobs)} dataset folds to fit, {len(have)} scores from the cache", flush=True)
    found = Parallel(n_jobs=n_jobs, verbose=0)(jobs)
    new = pd.DataFrame([r for records in found for r in records], columns=columns)
    results = pd.concat([done, new], ignore_index=True) if len(done) else new
    if cache:
        results.to_csv(cache, index=False)
    names = {data.name for data in datasets}
    keys = {key(s) for s in settings} | {OPTBINNING}
    return results[results["dataset"].isin(names) & results["tool"].isin(keys)]


# -- report --------------------------------------------------------------------------------

def sign_test(differences):
    """Two-sided sign test of per-dataset differences: is one side more often ahead than a
    coin would be? Ties count for neither side."""
    ahead, behind = np.count_nonzero(differences > 0), np.count_nonzero(differences < 0)
    return binomtest(ahead, ahead + behind).pvalue if ahead + behind else 1.0


def report(datasets, settings, results):
    mean = {what: results.pivot_table(index="tool", columns="dataset", values=what,
                                      aggfunc="mean") for what in ("auc", "bins", "seconds")}
    names = [data.name for data in datasets]
    real = [n for n in names if not n.startswith("syn")]
    made = [n for n in names if n.startswith("syn")]
    keys = [key(s) for s in settings]
    auc = mean["auc"].loc[:, names]
    # Thousandths of AUC above optbinning's defaults, per setting and dataset.
    delta = (auc.loc[keys] - auc.loc[OPTBINNING]) * 1000
    labels = {key(s): label(s) for s in settings}
    width = max(map(len, labels.values())) + 2

    print("\n== datasets (optbinning defaults: mean AUC, bins per column, seconds per fold)")
    for data in datasets:
        print(f"{data.name:12} {len(data.y):6} rows {len(data.numeric):3} numeric "
              f"{len(data.categorical):2} categorical {data.y.mean():6.1%} events   "
              f"AUC {auc.at[OPTBINNING, data.name]:.4f}  "
              f"bins {mean['bins'].at[OPTBINNING, data.name]:5.2f}  "
              f"{mean['seconds'].at[OPTBINNING, data.name]:6.3f} s")

    def over(columns):
        return delta[columns].mean(axis=1) if columns else pd.Series(np.nan, delta.index)

    summary = pd.DataFrame({
        "real": over(real), "synthetic": over(made), "all": delta.mean(axis=1),
        "median": delta.median(axis=1), "wins": (delta > 0).sum(axis=1),
        "bins": mean["bins"].loc[keys, names].mean(axis=1),
        "seconds": mean["seconds"].loc[keys, names].mean(axis=1),
    }).sort_values("all", ascending=False)
    marks = {key(CURRENT): "  <- current defaults"}
    print(f"\n== settings against optbinning's defaults: AUC difference in mAUC (0.001), "
          f"means over {len(real)} real and {len(made)} synthetic datasets, median over all; "
          f"datasets won; bins per column; seconds per fold")
    print(f"{'setting':{width}} {'real':>6} {'synth':>6} {'all':>6} {'median':>6} "
          f"{'wins':>5} {'bins':>5} {'s/fold':>6}")
    for tool, row in summary.iterrows():
        print(f"{labels[tool]:{width}} {row['real']:6.2f} {row['synthetic']:6.2f} "
              f"{row['all']:6.2f} {row['median']:6.2f} {int(row['wins']):5} {row['bins']:5.2f} "
              f"{row['seconds']:6.3f}{marks.get(tool, '')}")

    print("\n== per dataset, mAUC against optbinning's defaults (settings in the order above)")
    short = {n: n.replace("syn", "s").replace("modechoice", "mode")[:8] for n in names}
    print(f"{'setting':{width}} " + " ".join(f"{short[n]:>8}" for n in names))
    for tool in summary.index:
        print(f"{labels[tool]:{width}} " + " ".join(f"{delta.at[tool, n]:8.2f}" for n in names))

    print("\n== paired effect of each value against the current default's: mAUC, mean over the "
          "pairs of settings that differ in it alone, then per dataset; datasets where it "
          "helps, sign test")
    present = set(keys)
    for name, values in GRID.items():
        for value in values:
            if value == CURRENT[name]:
                continue
            pairs = [(key(s), key({**s, name: CURRENT[name]})) for s in settings
                     if s.get(name) == value and key({**s, name: CURRENT[name]}) in present]
            if not pairs:
                continue
            effect = sum(delta.loc[a] - delta.loc[b] for a, b in pairs) / len(pairs)
            print(f"{name:16} {str(value):>5} vs {str(CURRENT[name]):>5}: all {effect.mean():6.2f}"
                  f" real {effect[real].mean() if real else np.nan:6.2f}"
                  f" synthetic {effect[made].mean() if made else np.nan:6.2f}"
                  f", helps on {np.count_nonzero(effect > 0):2}/{len(names)} "
                  f"(p {sign_test(effect.to_numpy()):.3f}), {len(pairs)} pairs")

    current = delta.loc[key(CURRENT)]
    worse = [tool for tool in summary.index
             if summary.at[tool, "all"] < summary.at[key(CURRENT), "all"]
             and sign_test((delta.loc[tool] - current).to_numpy()) < 0.05]
    print(f"\n== clearly worse than the current defaults (lower mean, and below them on more "
          f"datasets than a sign test allows at 5 %): {len(worse)} of {len(summary)}")
    for tool in worse:
        behind = np.count_nonzero(delta.loc[tool] < current)
        print(f"{labels[tool]:{width}} {summary.at[tool, 'all'] - current.mean():6.2f} mAUC, "
              f"below on {behind}/{len(names)}")
    losing = summary.index[summary["wins"] < len(names) / 2]
    print(f"settings below optbinning's defaults on most datasets: {len(losing)} of "
          f"{len(summary)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--grid", choices=["full", "pruned", "defaults"], default="pruned")
    parser.add_argument("--setting", action="append", default=[], metavar="JSON",
                        help="TreeBinner parameters to score too, over the current "
                             f"defaults, and {EXPECTED_EVENTS!r}; repeatable")
    parser.add_argument("--datasets", nargs="+", choices=list(REAL), default=list(REAL),
                        help="real datasets to score")
    parser.add_argument("--no-real", action="store_true", help="synthetic data only")
    parser.add_argument("--sizes", nargs="*", type=int, default=[500, 2000, 20000],
                        help="rows of the synthetic datasets; none: no synthetic data")
    parser.add_argument("--seeds", type=int, default=5, help="synthetic datasets per size")
    parser.add_argument("--n-jobs", type=int, default=1,
                        help="processes, each fitting the tools of one fold")
    parser.add_argument("--cache", default=None, help="CSV of fold scores to reuse and extend")
    args = parser.parse_args()

    grid = {"full": GRID, "pruned": PRUNED}.get(args.grid)
    settings = product(grid) if grid else [dict(CURRENT)]
    for text in args.setting:
        try:
            setting = json.loads(text)
            TreeBinner(**{k: v for k, v in setting.items() if k != EXPECTED_EVENTS})
        except (json.JSONDecodeError, TypeError, AttributeError) as error:
            parser.error(f"--setting {text!r}: {error}")
        settings.append({**CURRENT, **setting})
    if key(CURRENT) not in {key(s) for s in settings}:
        settings.append(dict(CURRENT))

    started = time.perf_counter()
    datasets = [] if args.no_real else [REAL[name]() for name in args.datasets]
    datasets += [synthetic(rows, seed) for rows in args.sizes for seed in range(args.seeds)]
    print(f"{len(settings)} settings of TreeBinner and optbinning's defaults on "
          f"{len(datasets)} datasets, {FOLDS.get_n_splits()} folds each", flush=True)
    results = run(datasets, settings, args.n_jobs, args.cache)
    report(datasets, settings, results)
    print(f"\nwhole run: {time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
