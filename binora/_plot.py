"""Drawing of one column's binning table with matplotlib.

matplotlib is imported inside ``plot_binning`` only, so that ``import binora`` works (and stays
fast) on machines without it.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Literal

import numpy as np

from binora._column import SPECIAL_LABEL

if TYPE_CHECKING:
    import pandas as pd
    from matplotlib.axes import Axes

TOTALS = "Totals"
SPECIAL_HATCH = "xx"
MISSING_HATCH = "//"
HEADROOM = 1.4
TARGET_TYPES = ("binary", "multiclass", "continuous")


def plot_binning(
    table: pd.DataFrame,
    target_type: str,
    column: Any,
    ax: Axes | None = None,
    *,
    line: Literal["rate", "woe"] = "rate",
) -> Axes:
    """Draw a binning table: bars of the count share per bin and, on a twin axis, a line.

    Parameters
    ----------
    table : pandas.DataFrame
        The table of ``TreeBinner.binning_table(column)``: one row per bin, then the missing
        bin, then the totals row (``bin == "Totals"``, left out of the drawing).
    target_type : {"binary", "multiclass", "continuous"}
        Chooses the bars and the line. Binary: bars split into non-events and events, line of
        the event rate (or the WoE with ``line="woe"``). Multiclass: bars split by class, one
        line of the rate per class. Continuous: plain bars, line of the bin mean.
    column : str or int
        The column's name, shown in the title.
    ax : matplotlib.axes.Axes, optional
        Where to draw the bars; a new figure is made when it is None. The line goes on a twin
        of it that shares the x axis.
    line : {"rate", "woe"}, default "rate"
        For a binary target, whether the line shows the event rate or the WoE.

    Returns
    -------
    matplotlib.axes.Axes
        The axes holding the bars. The figure is never shown; call ``show`` or ``savefig``.

    The missing bin, drawn last, has hatched bars and its own marker, not joined to the line of
    the ordered bins; the marker is hollow when the bin is empty (fit saw no missing values).
    """
    if target_type not in TARGET_TYPES:
        raise ValueError(f"target_type must be one of {TARGET_TYPES}, got {target_type!r}")
    if line not in ("rate", "woe"):
        raise ValueError(f"line must be 'rate' or 'woe', got {line!r}")
    if line == "woe" and target_type != "binary":
        raise ValueError("line='woe' needs a binary target")
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("plot needs matplotlib: pip install matplotlib") from error

    rows = table[table["bin"].astype(str) != TOTALS]
    if len(rows) == 0:
        raise ValueError("the binning table has no bins")
    bars, lines, line_label = _series(rows, target_type, line)
    missing_empty = _numbers(rows, "count")[-1] == 0
    # Special bins, like the missing bin, stand outside the order of the regular bins.
    special = np.array([str(label).startswith(SPECIAL_LABEL) for label in rows["label"]])
    regular = ~special
    regular[-1] = False

    own_figure = None
    if ax is None:
        own_figure, ax = plt.subplots(figsize=(max(6.0, 0.9 * len(rows) + 2.0), 4.5))
    cycle = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    positions = np.arange(len(rows))
    bottom = np.zeros(len(rows))
    for k, (name, heights) in enumerate(bars):
        patches = ax.bar(positions, heights, bottom=bottom, width=0.7, label=name,
                         color=cycle[k % len(cycle)], edgecolor="black", linewidth=0.5,
                         alpha=0.75)
        patches[-1].set_hatch(MISSING_HATCH)
        for k_special in np.flatnonzero(special):
            patches[k_special].set_hatch(SPECIAL_HATCH)
        bottom += heights
    ax.set_ylabel("count share")
    ax.set_xticks(positions)
    ax.set_xticklabels([str(label) for label in rows["label"]], rotation=30, ha="right")
    ax.set_title(f"Binning of {column}")

    twin = ax.twinx()
    # A class's rate takes the colour of its bars; a single line a colour no bar has.
    first = 0 if target_type == "multiclass" else len(bars)
    for k, (name, values) in enumerate(lines):
        color = cycle[(first + k) % len(cycle)]
        # The missing bin has no place in the order of the others: a marker of its own, hollow
        # when fit saw no missing values and the value is the overall one given to them.
        twin.plot(positions[regular], values[regular], marker="o", color=color, label=name)
        if special.any():
            twin.plot(positions[special], values[special], marker="s", linestyle="none",
                      color=color)
        twin.plot(positions[-1:], values[-1:], marker="D", linestyle="none", color=color,
                  markerfacecolor="none" if missing_empty else color)
    twin.set_ylabel(line_label)
    if line_label.endswith("rate"):
        twin.set_ylim(bottom=0)
    elif line == "woe":
        twin.axhline(0.0, color="grey", linewidth=0.8, linestyle=":")

    # Headroom above the tallest bar and the highest point keeps the legend clear of both.
    ax.set_ylim(0.0, HEADROOM * max(float(bottom.max()), 1e-12))
    low, high = twin.get_ylim()
    twin.set_ylim(low, low + HEADROOM * (high - low))
    handles, labels = ax.get_legend_handles_labels()
    twin_handles, twin_labels = twin.get_legend_handles_labels()
    # On the twin, which is drawn last, so that no line crosses the legend.
    twin.legend(handles + twin_handles, labels + twin_labels, loc="upper left",
                ncol=min(3, len(labels) + len(twin_labels)), fontsize="small", framealpha=0.9)
    if own_figure is not None:
        own_figure.tight_layout()
    return ax


def _series(rows: pd.DataFrame, target_type: str, line: str
            ) -> tuple[list[tuple[str, np.ndarray]], list[tuple[str, np.ndarray]], str]:
    """Bar layers (name, heights) stacked bottom up, lines (name, values) and the line's axis
    label, read from the bin rows of a table."""
    share = _numbers(rows, "count_share")
    if target_type == "continuous":
        return [("count share", share)], [("mean", _numbers(rows, "mean"))], "mean"
    if target_type == "binary":
        parts = [("non-event", _numbers(rows, "non_event")), ("event", _numbers(rows, "event"))]
        values = ("WoE", _numbers(rows, "woe")) if line == "woe" else \
            ("event rate", _numbers(rows, "event_rate"))
        return _split(share, parts), [values], values[0]
    classes = [name[len("count_"):] for name in rows.columns if name.startswith("count_")
               and name != "count_share"]
    if not classes:
        raise ValueError("a multiclass binning table needs count_<class> columns")
    parts = [(f"class {c}", _numbers(rows, f"count_{c}")) for c in classes]
    rates = [(f"rate {c}", _numbers(rows, f"rate_{c}")) for c in classes]
    return _split(share, parts), rates, "class rate"


def _split(share: np.ndarray, parts: list[tuple[str, np.ndarray]]
           ) -> list[tuple[str, np.ndarray]]:
    """Split each bin's count share in proportion to the parts' counts; an empty bin keeps 0."""
    total = np.sum([counts for _, counts in parts], axis=0)
    fraction = np.divide(1.0, total, out=np.zeros_like(total), where=total > 0)
    return [(name, share * counts * fraction) for name, counts in parts]


def _numbers(rows: pd.DataFrame, name: str) -> np.ndarray:
    if name not in rows.columns:
        raise ValueError(f"the binning table has no column {name!r}")
    return rows[name].to_numpy(dtype=float)
