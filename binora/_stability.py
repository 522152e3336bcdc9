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
from binora._fit import event_class
from binora._input import CATEGORICAL, Table, lookup
from binora._validation import NOT_FINITE, check_compared_target, unknown_labels_error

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
            found = (f"it has the other columns {extra}, lacks {lacking}" if extra or lacking
                     else f"it has them in the order {names}, fit's is {list(fitted)}")
            raise ValueError(f"X_new must have the columns seen in fit, in their order; {found}")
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
    events = None
    if y is not None and target_type == "binary":
        event = event_class(classes, description["params"]["pos_label"])
        events = (y == event).astype(np.float64) if event is not None else np.zeros(len(y))
    out = []
    for j, entry in enumerate(description["columns"]):
        size = len(entry["counts"]) + 1
        counts = np.bincount(lines[:, j], minlength=size).astype(np.float64)
        targets = None
        if events is not None:
            targets = np.column_stack([
                np.bincount(lines[:, j], weights=1 - events, minlength=size),
                np.bincount(lines[:, j], weights=events, minlength=size)])
        elif y is not None:
            targets = np.bincount(lines[:, j], weights=y, minlength=size)
        out.append((counts, targets))
    return out


def summed_over_partitions(X, count, y=None):
    """The sum over the partitions of a dask collection X of count(X's block), or with y, a
    dask collection aligned with X, of count(X's block, y's block): a list of arrays. Each
    partition is counted where it lies, and only the counts reach the driver."""
    import dask

    blocks = _dask.row_blocks(X, y, "y_new")
    parts = dask.compute(*[dask.delayed(count)(*block) for block in blocks])
    return [np.sum([part[j] for part in parts], axis=0) for j in range(len(parts[0]))]


def index_state(description) -> dict:
    """The portable state of the binner with output "index", for transforms of partitions."""
    state = copy.deepcopy(description)
    state["params"]["output"] = "index"
    return state


def _dask_tallies(description, X, y_new, target_type, classes):
    """_tallies of a dask collection (and of y_new, a dask collection aligned with it, or
    None), the partitions binned by the portable state as a distributed transform bins them,
    and their tallies summed."""
    from binora._state import transformer_from_dict

    state = index_state(description)

    def block_tallies(block, y_block=None):
        lines = _lines(description, block, transformer_from_dict(state)(block))
        y = None if y_block is None else _read_y(y_block, target_type, classes, len(lines))
        tallies = _tallies(description, lines, y, classes, target_type)
        return [part for counts, targets in tallies
                for part in ((counts,) if targets is None else (counts, targets))]

    sums = summed_over_partitions(X, block_tallies, y_new)
    if y_new is None:
        return [(counts, None) for counts in sums]
    return list(zip(sums[0::2], sums[1::2]))


def _read_y(y_new, target_type, classes, n_rows):
    y = np.asarray(y_new)
    if y.ndim != 1 or len(y) != n_rows:
        raise ValueError(f"y_new must be one-dimensional with {n_rows} rows; got shape "
                         f"{y.shape}")
    if target_type == "binary":
        unknown = {str(v) for v in pd.unique(y) if v not in set(classes)}
        if unknown:
            raise unknown_labels_error(unknown, classes)
        return y
    y = y.astype(np.float64)
    if not np.all(np.isfinite(y)):
        raise ValueError(NOT_FINITE)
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
    target_type, classes = binner.target_type_, binner.classes_
    if y_new is not None:
        check_compared_target(target_type)
    if _is_spark_frame(X_new):
        if y_new is not None and not isinstance(y_new, str):
            raise ValueError("y_new of a Spark DataFrame is the name of its target column; got "
                             f"{type(y_new).__name__}")
        from binora import spark

        tallies = spark.stability_counts(description, X_new, y_new)
    elif _dask.is_dask_collection(X_new):
        check_columns(binner, X_new)
        tallies = _dask_tallies(description, X_new, y_new, target_type, classes)
    else:
        check_columns(binner, X_new)
        bins = np.asarray(bin_numbers(binner, X_new))
        y = None if y_new is None else _read_y(y_new, target_type, classes, len(bins))
        lines = _lines(description, X_new, bins)
        tallies = _tallies(description, lines, y, classes, target_type)
    frames = []
    for j, entry in enumerate(description["columns"]):
        counts, targets = tallies[j]
        fit_table = binner.binning_table(j)  # the bins, then the totals
        labels = fit_table["label"].tolist()[:-1] + [UNSEEN]
        fit_counts = np.append(np.asarray(entry["counts"], np.float64), 0.0)
        extra = None if y_new is None else _target_lines(target_type, fit_table, targets,
                                                         counts)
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
