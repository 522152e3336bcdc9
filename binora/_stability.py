"""Stability of a fitted binning on new data: the population stability index (PSI) per column,
bin by bin, with the values that fit never saw on a line of their own.

The fit side comes from the binner's portable state (``to_dict``: rows per bin); the new side
from the binner's own transform to bin numbers, so the two sides bin alike. Values that
transform sends to the missing bin without being missing (categories unseen in fit) are
counted apart, on the line "Unseen", and not in the missing bin; so are numbers in a regular
bin beyond the range of fit's regular values (finite and not special), which the state holds
per numeric column (a state written before it did loads without it, and then no number
counts as unseen).

PSI = sum over lines of (new share - fit share) * ln(new share / fit share). A line empty on
one side would make it infinite, so the shares are smoothed: every line that holds rows on
either side gets half a row on both sides (share = (rows + 0.5) / (all rows + 0.5 * such
lines)); a line empty on both sides has share 0 and adds nothing.
"""

from __future__ import annotations

import copy

import numpy as np
import pandas as pd

from binora import _dask
from binora._column import smoothed_shares
from binora._input import CATEGORICAL, Table, lookup

SMOOTHING = 0.5
UNSEEN = "Unseen"
TOTALS = "Totals"


def psi_shares(fit_counts: np.ndarray, new_counts: np.ndarray):
    """(fit shares, new shares, PSI contributions) of lines with these rows, smoothed as the
    module says."""
    fit_counts = np.asarray(fit_counts, np.float64)
    new_counts = np.asarray(new_counts, np.float64)
    used = (fit_counts > 0) | (new_counts > 0)
    n_used = used.sum()

    def shares(counts):
        return np.where(used, (counts + SMOOTHING) / (counts.sum() + SMOOTHING * n_used), 0.0)

    fit, new = shares(fit_counts), shares(new_counts)
    with np.errstate(divide="ignore", invalid="ignore"):
        psi = np.where(used, (new - fit) * np.log(new / fit), 0.0)
    return fit, new, psi


def check_columns(binner, X_new) -> None:
    """X_new must have the columns of fit, by name when fit saw names."""
    fitted = getattr(binner, "feature_names_in_", None)
    columns = getattr(X_new, "columns", None)
    if fitted is not None and columns is not None:
        names = [str(name) for name in columns]
        if names != [str(name) for name in fitted]:
            extra = [n for n in names if n not in set(fitted)]
            lacking = [n for n in fitted if n not in set(names)]
            raise ValueError(f"X_new must have the columns seen in fit, in their order; it has "
                             f"the other columns {extra}, lacks {lacking}")
        return
    n_columns = len(columns) if columns is not None else np.shape(X_new)[1] \
        if np.ndim(X_new) == 2 else None
    if n_columns != binner.n_features_in_:
        raise ValueError(f"X_new must have the {binner.n_features_in_} columns seen in fit; "
                         f"got {n_columns}")


def bin_numbers(binner, X):
    """The bin of every row and column, by the binner's own transform."""
    indexer = copy.copy(binner)
    indexer.output = "index"
    indexer.set_output(transform="default")
    return indexer.transform(X)


def _is_missing(values) -> np.ndarray:
    values = np.asarray(values, dtype=object)
    missing = pd.isna(values)
    floats = np.array([isinstance(v, float) for v in values], dtype=bool)
    if floats.any():
        missing[floats] |= np.isinf(values[floats].astype(np.float64))
    return missing


def _lines(description, X, bins) -> np.ndarray:
    """The line of every row (rows x columns): its bin, or the unseen line (numbered after the
    missing bin) for a category unseen in fit, or, when the state holds the column's range, for
    a number in a regular bin beyond the range of fit's regular values."""
    table = Table(X, min_rows=0)
    lines = np.array(bins, dtype=np.int64)
    for j, entry in enumerate(description["columns"]):
        if entry["kind"] == CATEGORICAL:
            values = table.categorical(j)
            unseen = (lookup(values, entry["categories"]) < 0) & ~_is_missing(values)
        elif entry.get("range") is not None:
            low, high = entry["range"]
            values = table.numeric(j)
            unseen = (lines[:, j] < entry["n_bins"]) & ((values < low) | (values > high))
        else:
            continue
        lines[unseen, j] = len(entry["counts"])
    return lines


def _tallies(description, lines, y, classes, target_type):
    """Per column: the rows per line, and with y the (non-event, event) rows or the target's
    sum per line."""
    out = []
    for j, entry in enumerate(description["columns"]):
        size = len(entry["counts"]) + 1
        counts = np.bincount(lines[:, j], minlength=size).astype(np.float64)
        targets = None
        if y is not None and target_type == "binary":
            events = (y == classes[1]).astype(np.float64)
            targets = np.column_stack([
                np.bincount(lines[:, j], weights=1 - events, minlength=size),
                np.bincount(lines[:, j], weights=events, minlength=size)])
        elif y is not None:
            targets = np.bincount(lines[:, j], weights=y, minlength=size)
        out.append((counts, targets))
    return out


def summed_over_partitions(X, count):
    """The sum over the partitions of a dask collection of count(block), a list of arrays: each
    partition is counted where it lies, and only the counts reach the driver."""
    import dask
    import dask.array as da

    if isinstance(X, da.Array):
        X = X.rechunk({1: -1})
    blocks = X.to_delayed().ravel() if isinstance(X, da.Array) else X.to_delayed()
    parts = dask.compute(*[dask.delayed(count)(block) for block in blocks])
    return [np.sum([part[j] for part in parts], axis=0) for j in range(len(parts[0]))]


def index_state(description) -> dict:
    """The portable state of the binner with output "index", for transforms of partitions."""
    state = copy.deepcopy(description)
    state["params"]["output"] = "index"
    return state


def _dask_tallies(description, X):
    """_tallies (without targets) of a dask collection, the partitions binned by the portable
    state as a distributed transform bins them."""
    from binora._state import transformer_from_dict

    state = index_state(description)

    def block_counts(block):
        lines = _lines(description, block, transformer_from_dict(state)(block))
        return [np.bincount(lines[:, j], minlength=len(entry["counts"]) + 1)
                for j, entry in enumerate(description["columns"])]

    return [(counts.astype(np.float64), None)
            for counts in summed_over_partitions(X, block_counts)]


def _read_y(binner, y_new, n_rows):
    if binner.target_type_ == "multiclass":
        raise ValueError("stability compares targets of binary and continuous targets only; "
                         "this target is multiclass")
    y = np.asarray(y_new)
    if y.ndim != 1 or len(y) != n_rows:
        raise ValueError(f"y_new must be one-dimensional with {n_rows} rows; got shape "
                         f"{y.shape}")
    if binner.target_type_ == "binary":
        unknown = sorted({str(v) for v in pd.unique(y) if v not in set(binner.classes_)})
        if unknown:
            raise ValueError(f"y_new holds labels {unknown} that are not classes of fit "
                             f"{list(binner.classes_)}")
        return y
    y = y.astype(np.float64)
    if not np.all(np.isfinite(y)):
        raise ValueError("y_new holds NaN or infinite values")
    return y


def _target_lines(target_type, fit_table, targets, counts):
    """Per line, with the new targets: the fit and new event rates and IV (binary) or means
    (continuous)."""
    totals = fit_table.iloc[-1]
    with np.errstate(divide="ignore", invalid="ignore"):
        if target_type == "continuous":
            return {"mean_fit": np.append(fit_table["mean"].to_numpy(float)[:-1], np.nan),
                    "mean_new": np.where(counts > 0, targets / counts, np.nan)}, {
                "mean_fit": totals["mean"], "mean_new": targets.sum() / counts.sum()}
        smoothed = smoothed_shares(counts, counts, targets)
        occupied = counts > 0
        woe = np.zeros(len(counts))
        woe[occupied] = np.log(smoothed[occupied, 0] / smoothed[occupied, 1])
        lines = {"event_rate_fit": np.append(fit_table["event_rate"].to_numpy(float)[:-1],
                                             np.nan),
                 "event_rate_new": np.where(occupied, targets[:, 1] / counts, np.nan),
                 "iv_fit": np.append(fit_table["iv"].to_numpy(float)[:-1], 0.0),
                 "iv_new": (smoothed[:, 0] - smoothed[:, 1]) * woe}
    return lines, {"event_rate_fit": totals["event_rate"],
                   "event_rate_new": targets[:, 1].sum() / counts.sum(),
                   "iv_fit": totals["iv"], "iv_new": lines["iv_new"].sum()}


def lines_frame(name, labels, fit_counts, new_counts, extra=None) -> pd.DataFrame:
    """One column's lines and its totals line: rows and smoothed shares on both sides, PSI;
    extra, when given, is (more columns of the lines, their values on the totals line)."""
    fit, new, psi = psi_shares(fit_counts, new_counts)
    frame = pd.DataFrame({"column": name, "bin": list(range(len(labels) - 1)) + [UNSEEN],
                          "label": labels, "count_fit": fit_counts, "count_new": new_counts,
                          "share_fit": fit, "share_new": new, "psi": psi}
                         | (extra[0] if extra else {}))
    totals = {"column": name, "bin": TOTALS, "label": "", "count_fit": fit_counts.sum(),
              "count_new": new_counts.sum(), "share_fit": 1.0, "share_new": 1.0,
              "psi": psi.sum()} | (extra[1] if extra else {})
    frame = pd.concat([frame, pd.DataFrame([totals])], ignore_index=True)
    frame["bin"] = frame["bin"].astype(object)
    return frame


def binner_stability(binner, X_new, y_new=None) -> pd.DataFrame:
    """The stability report of the binner's columns on X_new (and y_new)."""
    description = binner.to_dict()
    if _is_spark_frame(X_new):
        if y_new is not None:
            raise ValueError("stability of Spark DataFrames takes no y_new")
        from binora import spark

        tallies = [(counts, None) for counts in spark.stability_counts(description, X_new)]
        y = None
    elif _dask.is_dask_collection(X_new):
        check_columns(binner, X_new)
        if y_new is not None:
            raise ValueError("stability of dask collections takes no y_new")
        tallies = _dask_tallies(description, X_new)
        y = None
    else:
        check_columns(binner, X_new)
        bins = np.asarray(bin_numbers(binner, X_new))
        y = None if y_new is None else _read_y(binner, y_new, len(bins))
        lines = _lines(description, X_new, bins)
        tallies = _tallies(description, lines, y, binner.classes_, binner.target_type_)
    frames = []
    for j, entry in enumerate(description["columns"]):
        counts, targets = tallies[j]
        fit_table = binner.binning_table(j)  # the bins, then the totals
        labels = fit_table["label"].tolist()[:-1] + [UNSEEN]
        fit_counts = np.append(np.asarray(entry["counts"], np.float64), 0.0)
        extra = None if y is None else _target_lines(binner.target_type_, fit_table,
                                                     targets, counts)
        frames.append(lines_frame(entry["name"], labels, fit_counts, counts, extra))
    return pd.concat(frames, ignore_index=True).set_index(["column", "bin"])


def _is_spark_frame(X) -> bool:
    """A pyspark DataFrame, told apart without importing pyspark."""
    return type(X).__module__.startswith("pyspark.") and hasattr(X, "schema")


def plot_stability(report: pd.DataFrame, column: str, ax=None):
    """Bars of the fit and new shares of one column's lines, side by side."""
    import matplotlib.pyplot as plt

    if column not in report.index.get_level_values("column"):
        raise KeyError(f"{column!r} is not a column of the stability report")
    lines = report.loc[column].drop(index=TOTALS)
    if ax is None:
        _, ax = plt.subplots()
    positions = np.arange(len(lines))
    ax.bar(positions - 0.2, lines["share_fit"], width=0.4, label="fit")
    ax.bar(positions + 0.2, lines["share_new"], width=0.4, label="new")
    labels = [str(label) for label in lines["label"]]
    ax.set_xticks(positions, labels, rotation=30, ha="right")
    ax.set_ylabel("share of rows")
    total = report["psi"].to_numpy()[report.index.get_loc((column, TOTALS))]
    ax.set_title(f"{column}: PSI {float(total):.4f}")
    ax.legend()
    return ax
