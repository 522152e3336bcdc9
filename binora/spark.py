"""Spark for TreeBinner: exact fits of Spark DataFrames and lazy transforms of them.

``fit`` runs _aggregate's merged-rows protocol with Spark's own aggregations in the place of
``fold_block`` and ``combine``: a ``groupBy`` of every column's value (float32 for a numeric
column, the category for a categorical one) and the target, summing the weights (rounded to
float32, as the in-memory fit weighs rows) and counting the rows; for a target of a few integer
classes, a ``groupBy`` of the value alone, with a count and a weight per class. Only those merged
rows reach the driver, where the estimator fits them as it fits any merged rows, so the bins are
those of the in-memory fit of the same rows. A numeric column whose rows barely fold (more distinct
values than an eighth of the rows, judged from the first rows, or from Spark's HyperLogLog count
when that is made) is not grouped: its float32 values, with the target and weights, are collected
through Arrow in one job and reach the driver as merged rows of one row each, the rows the
in-memory fit trains on; a few foldable columns ride along, cheaper to send than to group. When
there are more rows than ``max_distinct``, a numeric column with more distinct values than that is
found by the HyperLogLog count (checked exactly near the bound), sketched from a seeded sample of
its rows into an ``_aggregate.Overflow`` (with the exact range of its regular values, from the
count's job) and merged again on the pre-bin edges that ``_aggregate.gather`` reads from it.

``transform`` turns the portable state (``to_dict``) into Spark SQL expressions, one ``CASE
WHEN`` per column, which run in the JVM; ``method="udf"`` maps the same state over Arrow batches
in Python workers instead (they need binora's pure-Python part and NumPy, and use the native
engine where it is installed). pyspark is imported only when these functions run.
"""

from __future__ import annotations

import warnings
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager
from functools import reduce
from typing import Any

import numpy as np
import pandas as pd

from binora._aggregate import DistributedRows, Overflow, gather
from binora._fit import event_class
from binora._input import CATEGORICAL, NUMERIC
from binora._merge import MERGE_SHARE, expected_distinct
from binora._outputs import output_names
from binora._state import read_description, transformer_from_dict
from binora._transform import transform_one_thread
from binora._validation import NOT_FINITE, check_output_suits, unknown_labels_error

# Relative standard error of the HyperLogLog count that tells which columns hold more than
# max_distinct distinct values (Spark's default; 0.02 made the count five times slower); a
# count within a factor DISTINCT_MARGIN of the bound (20 standard errors) is checked by an
# exact count.
DISTINCT_RSD = 0.05
DISTINCT_MARGIN = 2.0
# Rows sampled per pre-bin to place the pre-bin edges of a column with too many distinct values:
# a sampled quantile's rank is off by about 0.5 / sqrt(rows) of the rows at most (one standard
# error, at the median), about two pre-bins' share, while the pre-bins' counts stay exact. Spark's
# percentile_approx placed them within 1e-4 of the rows but took 12 s over 10^7 rows, whatever
# its accuracy; the sample takes a pass. Seeded, so that the same rows in the same partitions
# give the same edges.
SAMPLE_ROWS_PER_PREBIN = 256
SAMPLE_SEED = 0
# A numeric column estimated to hold more distinct values than this share of the rows is
# collected row by row rather than grouped in Spark (as in memory, where _merge.MERGE_SHARE
# leaves such a column unmerged).
RAW_SHARE = MERGE_SHARE
# Rows read from the head of the frame to judge, when no estimates are made, whether a column's
# rows fold.
HEAD_ROWS = 16_384
# An integer target whose values span at most this many integers (class labels, mostly) is
# aggregated per value, with a count (and a weight) per class, rather than per pair of value and
# class: Spark's hash maps aggregate a single key a third faster, and with weights faster still.
CLASS_SPAN = 4
# The NumPy dtype of each Spark integer type, as pandas reads it.
INTEGER_DTYPES = {"tinyint": np.int8, "smallint": np.int16, "int": np.int32, "bigint": np.int64}
METHODS = ("sql", "udf")


def fit(binner, sdf, target="y", weight=None, features=None):
    """Fit a TreeBinner on a Spark DataFrame, exactly as on the same rows in memory.

    Parameters
    ----------
    binner : TreeBinner
        The binner to fit, with its parameters; it is fitted in place.
    sdf : pyspark.sql.DataFrame
        The rows: the columns to bin, the target and, optionally, the weights.
    target : str, default="y"
        The target column. It must hold no nulls.
    weight : str or None, default=None
        The column of sample weights; None weighs every row 1.
    features : list of str or None, default=None
        The columns to bin, in this order; None takes every column but the target and the
        weights. Numeric columns are binned as numbers, string and boolean columns (and the
        columns named in the binner's ``categorical_features``) as categories.

    Returns
    -------
    binner : TreeBinner
        The fitted binner: the same bins, tables and outputs as ``binner.fit`` of
        ``sdf.toPandas()``'s columns, but for the columns with more than ``max_distinct``
        distinct values, which are pre-binned as in a fit of dask collections.

    Raises
    ------
    ValueError
        If a named column does not exist or has a type that cannot be binned, the target has
        nulls, the weights are invalid, or anything the in-memory fit refuses. A failed fit
        leaves the binner as it was.
    """
    rows = _distributed_rows(sdf, target, weight, features)
    return binner.fit(rows, None)


def transform(binner, sdf, *, method="sql"):
    """A lazy Spark DataFrame of sdf with every binned column replaced by its output.

    Parameters
    ----------
    binner : TreeBinner
        A fitted binner whose columns had names (a DataFrame's).
    sdf : pyspark.sql.DataFrame
        Rows with the binned columns; other columns pass through.
    method : {"sql", "udf"}, default="sql"
        "sql": Spark SQL expressions generated from the bins, evaluated in the JVM (faster);
        "udf": the portable state mapped over Arrow batches in Python workers.

    Returns
    -------
    sdf_out : pyspark.sql.DataFrame
        sdf's columns in order, each binned column replaced by the columns
        ``get_feature_names_out`` names for it (``name_<class>`` for multiclass rates,
        ``name_<bin>`` and ``name_missing`` for one-hot indicators), with the values
        ``binner.transform`` gives: long bin numbers, double WoE, rates and indicators, string
        labels.

    Raises
    ------
    ValueError
        If the binner was fitted without column names, sdf lacks a binned column, or method or
        the binner's output is invalid.
    """
    if method not in METHODS:
        raise ValueError(f"method must be one of {METHODS}; got {method!r}")
    state = binner.to_dict()
    params, fitted = read_description(state)
    output = params["output"]
    check_output_suits(output, fitted["target_type"])
    features = fitted["names_in"]
    if features is None:
        raise ValueError("the binner was fitted without column names; a Spark DataFrame's "
                         "columns are found by name")
    _check_columns(sdf, features, "binned column")
    names = {name: output_names(name, column, output, fitted["target_type"], fitted["classes"])
             for name, column in zip(features, fitted["columns"])}
    if method == "udf":
        source, outputs = _udf_outputs(sdf, state, features, names, output)
    else:
        source = sdf
        dtypes = {field.name: field.dataType for field in sdf.schema.fields}
        outputs = {name: _outputs_of(column, _column(name), dtypes[name], output, names[name])
                   for name, column in zip(features, fitted["columns"])}
    selected: list = []
    for name in sdf.columns:
        selected += outputs[name] if name in outputs else [_column(name)]
    return source.select(*selected)


# -- fitting ---------------------------------------------------------------------------------

def _distributed_rows(sdf, target, weight, features) -> DistributedRows:
    """The estimator's view of sdf, every column checked before any job runs."""
    from pyspark.sql import types

    if not _is_spark_frame(sdf):
        raise TypeError(f"sdf must be a pyspark.sql.DataFrame; got {type(sdf).__name__}")
    _check_batch(sdf, "fit")
    dtypes = {field.name: field.dataType for field in sdf.schema.fields}
    _check_columns(sdf, [target], "target column")
    if not isinstance(dtypes[target], (types.NumericType, types.StringType, types.BooleanType)):
        raise ValueError(f"target column {target!r} has Spark type "
                         f"{dtypes[target].simpleString()}; it must hold numbers, strings or "
                         "booleans")
    if weight is not None:
        _check_columns(sdf, [weight], "weight column")
        if not isinstance(dtypes[weight], types.NumericType):
            raise ValueError(f"weight column {weight!r} has Spark type "
                             f"{dtypes[weight].simpleString()}; it must hold numbers")
    if features is None:
        features = [name for name in sdf.columns if name not in (target, weight)]
    elif isinstance(features, str):
        raise TypeError(f"features must be a list of column names; got the str {features!r}")
    features = list(features)
    _check_columns(sdf, features, "feature column")
    if not features:
        raise ValueError("there are no columns to bin")
    # Columns are found by name, here and when transforming: a name given twice, or shared by
    # two columns of a joined frame, is ambiguous.
    repeated = sorted(name for name, count in Counter(features).items() if count > 1)
    if repeated:
        raise ValueError(f"the columns to bin have duplicate names: {repeated}; each column needs "
                         "its own name")
    if target in features or (weight is not None and weight in features):
        raise ValueError("features must not hold the target or the weight column")
    sample = {}
    for name in features:
        dtype = dtypes[name]
        if isinstance(dtype, types.NumericType):
            sample[name] = np.zeros(1)
        elif isinstance(dtype, (types.StringType, types.BooleanType)):
            sample[name] = np.array(["a" if isinstance(dtype, types.StringType) else True],
                                    dtype=object)
        else:
            raise ValueError(f"column {name!r} has Spark type {dtype.simpleString()}, which "
                             "cannot be binned; bin numbers, strings or booleans")
    gathering = _Gathering(sdf, target, weight, features)
    return DistributedRows(pd.DataFrame(sample), weight is not None, gathering.merged_rows)


class _Gathering:
    """The passes of one fit over a Spark DataFrame (see _aggregate.gather)."""

    def __init__(self, sdf, target, weight, features):
        from pyspark.sql import functions as F

        self.sdf = sdf
        self.features = features
        self.y = _column(target).alias("y")
        self.y_span = None  # (least, greatest) of an integer target, once the rows are checked
        self.checked = False  # whether _checked_rows has run
        self.head_y = None  # the target's values in the first rows, when they are read
        self.ranges = {}  # per numeric column, its range of regular values, once estimated
        self.target = target
        self.weight = weight
        # Weights rounded to float32 as the in-memory fit weighs rows, summed in float64 as
        # _aggregate's merged rows are.
        self.w = (F.lit(1.0) if weight is None else
                  _column(weight).cast("float").cast("double")).alias("w")

    def merged_rows(self, kinds, max_distinct, prebins, specials):
        numeric = [j for j, kind in enumerate(kinds) if kind == NUMERIC]
        with _collecting(self.sdf.sparkSession), ThreadPoolExecutor(max_workers=1) as pool:
            # The first rows are read, and turned into Python values, while Spark counts (or
            # checks) every row; their values go unused when the estimates below are made.
            head = pool.submit(self._head, numeric)
            # Unweighted rows are checked by a later job that reads them anyway, the estimates'
            # or the collection of rows that all travel to the driver (see _collected); until
            # then, a count of them serves.
            n_rows = self._checked_rows() if self._checks_first() else self.sdf.count()
            # No column has more distinct values than rows: only more rows than max_distinct
            # need the estimates that find the columns that overflow.
            estimates = (self._distinct_estimates(numeric, specials) if n_rows > max_distinct
                         else None)
            over = self._overflowing(estimates, max_distinct) if estimates else set()
            # Columns whose rows barely fold are collected as they are: grouping them would
            # shuffle nearly every row to send back nearly as many. The spread only picks the
            # faster way to the same merged rows.
            spread = self._spread([j for j in numeric if j not in over], n_rows, estimates,
                                  head)
            raw = [j for j, share in spread.items() if share > 1]
            raw += self._riders(raw, [j for j in spread if j not in raw], spread)
            if not self.checked:
                if estimates is not None or len(raw) < len(kinds):
                    self._checked_rows()  # rows grouped in Spark are checked there
                else:
                    self.head_y = head.result()["y"]

            def run_pass(columns, edges):
                if edges:
                    return self._merged(columns, kinds, edges, specials)
                # The rows collected from a thread of their own: the driver reads their Arrow
                # batches while Spark's executors group the other columns.
                with ThreadPoolExecutor(max_workers=1) as pool:
                    collecting = pool.submit(self._collected, [j for j in columns if j in raw])
                    sketches = self._sketches([j for j in columns if j in over], prebins,
                                              specials, n_rows)
                    merged = self._merged([j for j in columns if j not in over and j not in raw],
                                          kinds, {})
                    collected = collecting.result()
                return [sketches[j] if j in over else collected[j] if j in raw else
                        merged.pop(0) for j in columns]

            return gather(run_pass, kinds, max_distinct, prebins)

    def _checked_rows(self):
        """One job: the checks of _row_checks; returns the number of rows."""
        checks, read = self._row_checks()
        return read(self.sdf.agg(*checks).collect()[0])

    def _row_checks(self):
        """(the aggregates that check the rows, read(their values)): read refuses a target with
        nulls and invalid weights, keeps the span of an integer target's values in self.y_span
        and returns the number of rows."""
        from pyspark.sql import functions as F
        from pyspark.sql import types

        checks = [F.sum(_column(self.target).isNull().cast("long")), F.count(F.lit(1))]
        if self.weight is not None:
            w = _column(self.weight).cast("double")
            checks += [F.sum(w.isNull().cast("long")),
                       F.sum((F.isnan(w) | (F.abs(w) == float("inf"))).cast("long")),
                       F.sum((w < 0).cast("long"))]
        integral = isinstance(self.sdf.schema[self.target].dataType, types.IntegralType)
        if integral:
            checks += [F.min(_column(self.target)), F.max(_column(self.target))]

        def read(found):
            self.y_span = tuple(found[-2:]) if integral else None
            self.checked = True
            if found[0]:
                raise ValueError(f"target column {self.target!r} has {found[0]} null values")
            if self.weight is not None:
                if found[2]:
                    raise ValueError(f"weight column {self.weight!r} has {found[2]} null "
                                     "values")
                if found[3]:
                    raise ValueError("sample_weight contains NaN or infinity")
                if found[4]:
                    raise ValueError("Negative values in data passed to sample_weight")
            return found[1]

        return checks, read

    def _checks_first(self):
        """Whether the rows are checked by a job of their own before any other: weights are
        (their checks need the float64 weights, which travel as float32), and so are rows that
        pyspark cannot collect through Arrow, whose nulls pandas does not tell from NaN."""
        return self.weight is not None or not hasattr(self.sdf, "toArrow")

    def _distinct_estimates(self, numeric, specials):
        """One job: the distinct float32 values of each numeric column, by HyperLogLog. It also
        keeps, in self.ranges, the least and greatest regular value of each (None when it has
        none): the range of a column found to overflow, which its sample cannot give."""
        from pyspark.sql import functions as F

        if not numeric:
            return {}
        aggregates = []
        for j in numeric:
            regular = self._regular(j, specials)
            aggregates += [F.approx_count_distinct(_column(self.features[j]).cast("float"),
                                                   DISTINCT_RSD), F.min(regular), F.max(regular)]
        # Rows not yet checked are checked by the same job.
        checks, read = ([], None) if self.checked else self._row_checks()
        found = self.sdf.agg(*aggregates, *checks).collect()[0]
        if read is not None:
            read(found[len(aggregates):])
        self.ranges = {j: None if found[3 * k + 1] is None else
                       (float(found[3 * k + 1]), float(found[3 * k + 2]))
                       for k, j in enumerate(numeric)}
        return {j: found[3 * k] for k, j in enumerate(numeric)}

    def _regular(self, j, specials):
        """Column j's float32 value where it is regular (finite and not special), else null."""
        from pyspark.sql import functions as F

        value = _column(self.features[j]).cast("float")
        regular = F.when(_finite(value), value)
        if len(specials.get(j, [])):
            regular = F.when(~value.isin([F.lit(float(v)).cast("float") for v in specials[j]]),
                             regular)
        return regular

    def _head(self, columns):
        """The float32 values of the numeric columns in the first HEAD_ROWS rows, a list per
        column, and under the key "y" the target's values there. head reads the first
        partitions only (a limit collected through Arrow gathers them into one partition
        first)."""
        if not columns:
            return {}
        rows = self.sdf.select(*[_column(self.features[j]).cast("float") for j in columns],
                               self.y).head(HEAD_ROWS)
        head = {j: [row[k] for row in rows] for k, j in enumerate(columns)}
        head["y"] = [row[-1] for row in rows]
        return head

    def _spread(self, columns, n_rows, estimates, head):
        """Per numeric column, its distinct values against the most that a column whose rows
        fold may have (RAW_SHARE of the rows): above 1, its rows barely fold. From the
        HyperLogLog estimates when there are some; otherwise from the column's values in the
        first rows (head, a future of _head), whose distinct values are set against those that
        as many draws from RAW_SHARE * n_rows equally frequent values would show (a column
        whose values are unequally frequent shows fewer, and is grouped)."""
        bound = RAW_SHARE * n_rows
        if not columns or bound == 0:
            return {j: 0.0 for j in columns}
        if estimates is not None:
            return {j: estimates[j] / bound for j in columns}
        values = head.result()
        # Missing values, null or NaN, count as one value.
        distinct = {j: len({v if v == v else None for v in values[j]}) for j in columns}
        expected = expected_distinct(len(values[columns[0]]), bound)
        return {j: distinct[j] / expected for j in columns}

    def _riders(self, raw, foldable, spread):
        """The foldable numeric columns collected with the raw ones rather than grouped: once
        rows travel to the driver, a column rides along for its 4 bytes a row, which costs less
        than a groupBy's pass and shuffle of every row. As many ride as the raw columns, and two
        more (three with weights): about the bytes that already travel, counting y as the long
        it usually is in Spark (it may travel narrower). The columns with the most distinct
        values (the dearest to group) ride first."""
        if not raw:
            return []
        seats = len(raw) + 2 + (self.weight is not None)
        return sorted(foldable, key=lambda j: -spread[j])[:seats]

    def _overflowing(self, estimates, max_distinct):
        """The numeric columns with more than max_distinct distinct float32 values, by the
        estimates, checked by an exact count near the bound."""
        from pyspark.sql import functions as F

        estimates = dict(estimates)
        unsure = [j for j, n in estimates.items()
                  if max_distinct / DISTINCT_MARGIN < n <= max_distinct * DISTINCT_MARGIN]
        if unsure:
            exact = self.sdf.agg(*[F.countDistinct(_column(self.features[j]).cast("float"))
                                   for j in unsure]).collect()[0]
            estimates.update(zip(unsure, exact))
        return {j for j, n in estimates.items() if n > max_distinct}

    def _collected(self, columns):
        """The rows of the numeric columns, collected by one job through Arrow as merged rows
        of one row each (their float32 value, y, weight and a count of 1)."""
        if not columns:
            return {}
        values = [_column(self.features[j]).cast("float").alias(f"value{j}") for j in columns]
        w = [] if self.weight is None else [_column(self.weight).cast("float").alias("w")]
        if self.checked:
            y, dtype = self._narrow_y()
            rows = _arrays(self.sdf.select(*values, y, *w))
        else:
            # The rows' checks ride on them: the target travels in the narrowest type that
            # holds its values in the first rows, a value outside that type as null. A null
            # found (a missing target, or one the first rows did not foretell) costs the
            # checks' job, which names the fault or finds the type, and a second collection.
            y, dtype = self._guessed_y()
            rows, nulls = _arrays_and_nulls(self.sdf.select(*values, y))
            if nulls["y"]:
                self._checked_rows()
                return self._collected(columns)
            self.checked = True
        n = len(rows["y"])
        y = rows["y"] if dtype is None else rows["y"].astype(dtype)
        # Narrow types, as _aggregate passes rows on unfolded: every reader widens them. Rows
        # without weights weigh their count, 1, and share its array.
        counts = np.ones(n, np.int8)
        weight = rows["w"].astype(np.float32) if w else counts
        return {j: pd.DataFrame({"value": rows[f"value{j}"].astype(np.float32, copy=False),
                                 "y": y, "weight": weight, "count": counts}, copy=False)
                for j in columns}

    def _narrow_y(self):
        """(the target as collected, the NumPy dtype that restores it as Spark's own type
        reads): an integer target travels in the narrowest integer type that holds its span
        (a binary one in a byte, not a long) and is widened back on the driver."""
        if self.y_span is None or self.y_span[0] is None:
            return self.y, None
        narrow = _narrowest_integer_type(*self.y_span)
        if narrow is None:
            return self.y, self._y_dtype()
        return _column(self.target).cast(narrow[0]).alias("y"), self._y_dtype()

    def _guessed_y(self):
        """_narrow_y for a target not yet checked: the narrowest integer type that holds the
        target's values in the first rows (self.head_y), a value outside it null."""
        from pyspark.sql import functions as F
        from pyspark.sql import types

        head = self.head_y
        if (not head or None in head or
                not isinstance(self.sdf.schema[self.target].dataType, types.IntegralType)):
            return self.y, None
        narrow = _narrowest_integer_type(min(head), max(head))
        if narrow is None:
            return self.y, None
        spark_type, limits = narrow
        fits = _column(self.target).between(int(limits.min), int(limits.max))
        return F.when(fits, _column(self.target).cast(spark_type)).alias("y"), self._y_dtype()

    def _y_dtype(self):
        return INTEGER_DTYPES[self.sdf.schema[self.target].dataType.simpleString()]

    def _classes(self):
        """The classes of an integer target whose values span at most CLASS_SPAN integers
        (each of them, in the target's dtype), else None."""
        if self.y_span is None or self.y_span[0] is None:
            return None
        low, high = self.y_span
        if high - low >= CLASS_SPAN:
            return None
        return np.arange(low, high + 1).astype(self._y_dtype())

    def _sketches(self, columns, prebins, specials, n_rows):
        """The Overflow of each column, from one job: the regular values (finite, not special)
        of a seeded sample of about SAMPLE_ROWS_PER_PREBIN * prebins of the n_rows rows (all of
        them when there are not more), each standing for the rows it was drawn from; and the
        range found by _distinct_estimates."""
        if not columns:
            return {}
        fraction = SAMPLE_ROWS_PER_PREBIN * prebins / max(n_rows, 1)
        selected = self.sdf.select(*[self._regular(j, specials).alias(f"value{j}")
                                     for j in columns])
        if fraction < 1:
            selected = selected.sample(fraction=fraction, seed=SAMPLE_SEED)
        sampled = _arrays(selected)
        sketches = {}
        for j in columns:
            values = np.asarray(sampled[f"value{j}"], np.float32)
            values = values[~np.isnan(values)]  # the nulls of rows whose value is not regular
            sketch = Overflow(values, np.full(len(values), 1 / min(fraction, 1.0)))
            sketch.range = self.ranges[j]
            sketches[j] = sketch
        return sketches

    def _merged(self, columns, kinds, edges, specials=None):
        """The merged rows of the columns, each a frame (value, y, weight, count): one job per
        kind of key (float32 values, pre-bins, each Spark type of category); a pre-binned
        column's special values (specials[j]) keep their own keys."""
        from pyspark.sql import functions as F

        source = self.sdf
        groups: dict[str, list] = {}
        for j in columns:
            name = self.features[j]
            if kinds[j] == CATEGORICAL:
                key = _column(name)
                group = "category " + source.schema[name].dataType.simpleString()
            elif j in edges:
                source, key = _with_prebins(source, name, edges[j], f"__binora_prebin_{j}",
                                            (specials or {}).get(j, []))
                group = "prebin"
            else:
                key, group = _column(name).cast("float"), "float"
            groups.setdefault(group, []).append((j, key))
        merged = {}
        # Without weights, a group's weight is its count: only the count is collected.
        weighted = self.weight is not None
        classes = self._classes()
        if classes is None:
            keys = ["value", "y"]
            aggregates = [*([F.sum("w").alias("weight")] if weighted else []),
                          F.count(F.lit(1)).alias("count")]
        else:
            keys = ["value"]
            aggregates = []
            for k, label in enumerate(classes):
                hit = F.col("y") == F.lit(int(label))
                aggregates.append(F.count(F.when(hit, 1)).alias(f"count{k}"))
                if weighted:
                    aggregates.append(F.sum(F.when(hit, F.col("w"))).alias(f"weight{k}"))
        for group, keyed in groups.items():
            # One job: the union of each column's groupBy, whose keys (primitive types for
            # numbers) Spark's fast hash maps aggregate; exploding each row into a (column,
            # value) per column was slower.
            grouped = [source.select(key.alias("value"), self.y, self.w)
                       .groupBy(*keys).agg(*aggregates)
                       .select(F.lit(j).alias("column"), "*") for j, key in keyed]
            rows = _to_pandas(reduce(lambda a, b: a.unionAll(b), grouped))
            for j, _ in keyed:
                table = rows[rows["column"] == j].drop(columns="column").reset_index(drop=True)
                if classes is not None:
                    table = _class_rows(table, classes, weighted)
                if group == "prebin":
                    table["value"] = _edge_values(table["value"].to_numpy(np.float64), edges[j],
                                                  (specials or {}).get(j, []))
                elif group == "float":
                    table["value"] = table["value"].to_numpy(np.float32)
                table["weight"] = table["weight" if weighted else "count"].to_numpy(np.float64)
                table["count"] = table["count"].to_numpy(np.int64)
                merged[j] = table[["value", "y", "weight", "count"]]
        return [merged[j] for j in columns]


def _class_rows(table, classes, weighted):
    """The merged rows (value, y, count and, when weighted, weight) of a table aggregated per
    value with a count (and a weight) per class: a row for each class that a value holds."""
    parts = []
    for k, label in enumerate(classes):
        held = table[table[f"count{k}"] > 0]
        part = {"value": held["value"].to_numpy(), "y": np.full(len(held), label),
                "count": held[f"count{k}"].to_numpy()}
        if weighted:
            part["weight"] = held[f"weight{k}"].to_numpy()
        parts.append(pd.DataFrame(part))
    return pd.concat(parts, ignore_index=True)


def _with_prebins(sdf, name, edges, out, specials=()):
    """(sdf with a column out, that column): the bucket of column name's float32 value among
    the pre-bin edges (read back by _edge_values), NaN for a missing value, -1 - k for the
    special value specials[k]. Spark's Bucketizer holds its buckets closed on the left; a
    value's pre-bin is the least edge >= it, so the negated values are bucketed among the
    negated edges."""
    from pyspark.ml.feature import Bucketizer
    from pyspark.sql import functions as F

    value = _column(name).cast("float")
    negated = F.when(_finite(value), -value.cast("double")).otherwise(float("nan"))
    splits = [-np.inf, *(-np.asarray(edges[::-1], np.float64)).tolist(), np.inf]
    staged = f"{out}_negated"
    bucketed = Bucketizer(splits=splits, inputCol=staged, outputCol=out, handleInvalid="keep"
                          ).transform(sdf.withColumn(staged, negated))
    bucket = _column(out)
    for k, special in enumerate(specials):
        bucket = F.when(value == F.lit(float(special)).cast("float"), -1.0 - k).otherwise(bucket)
    return bucketed.withColumn(out, bucket), _column(out)


def _edge_values(buckets, edges, specials=()):
    """The pre-bin edge (float32) of each of _with_prebins' buckets, NaN for missing values,
    the special value of a special bucket. Bucket b of the negated values holds the values up
    to the edge len(edges) - b."""
    m = len(edges)
    out = np.full(len(buckets), np.nan, np.float32)
    inside = (buckets >= 1) & (buckets <= m)
    out[inside] = edges[m - buckets[inside].astype(np.int64)]
    special = buckets < 0
    out[special] = np.asarray(specials, np.float32)[(-1 - buckets[special]).astype(np.int64)]
    return out


def _finite(value):
    from pyspark.sql import functions as F

    return value.isNotNull() & ~F.isnan(value) & (F.abs(value) != float("inf"))


# -- transforming ----------------------------------------------------------------------------

def _bin_expression(column, value, dtype):
    """The Spark SQL expression of the bin of value (of Spark type dtype) in a fitted column:
    ColumnBins.bins_of, one CASE WHEN per column."""
    from pyspark.sql import functions as F

    if column.kind == NUMERIC:
        number = value.cast("float")
        expression = F.when(~_finite(number), column.missing_bin)
        for k, group in enumerate(column.specials or []):
            # Compared in float32, the precision values are binned in.
            specials = [F.lit(float(v)).cast("float") for v in np.asarray(group, np.float32)]
            expression = expression.when(number.isin(specials), column.n_bins + k)
        for k, cut in enumerate(column.cuts):
            expression = expression.when(number.cast("double") <= F.lit(float(cut)), k)
        return expression.otherwise(len(column.cuts))
    # Categories of another type (a number among special values of a string column) match no
    # value of this one.
    members = [[c for c, b in zip(column.categories, column.category_bins)
                if b == k and _comparable(c, dtype)] for k in range(column.missing_bin)]
    tests = [(value.isin(group), k) for k, group in enumerate(members) if group]
    if not tests:
        return F.lit(column.missing_bin)
    expression = F.when(*tests[0])
    for test, k in tests[1:]:
        expression = expression.when(test, k)
    return expression.otherwise(column.missing_bin)


def _comparable(category, dtype) -> bool:
    from pyspark.sql import types

    if isinstance(dtype, types.StringType):
        return isinstance(category, str)
    if isinstance(dtype, types.BooleanType):
        return isinstance(category, bool)
    return isinstance(category, (int, float)) and not isinstance(category, bool)


def _outputs_of(column, value, dtype, output, names):
    """The output columns of one fitted column, as Spark SQL expressions."""
    from pyspark.sql import functions as F

    bins = _bin_expression(column, value, dtype)

    def lookup(per_bin):
        return F.element_at(F.array(*[F.lit(v) for v in per_bin]), bins + 1)

    if output == "index":
        blocks = [bins.cast("long")]
    elif output == "woe":
        blocks = [lookup([float(v) for v in column.woe])]
    elif output == "rate" and np.ndim(column.rate) == 2:
        blocks = [lookup([float(v) for v in column.rate[:, k]]) for k in range(len(names))]
    elif output == "rate":
        blocks = [lookup([float(v) for v in column.rate])]
    elif output == "label":
        blocks = [lookup(column.labels())]
    else:
        blocks = [(bins == k).cast("double") for k in range(column.missing_bin + 1)]
    return [block.alias(name) for block, name in zip(blocks, names)]


def _udf_outputs(sdf, state, features, names, output):
    """(sdf with a struct column of every output, the output columns of every binned column
    read from it): one pandas UDF over Arrow batches, which maps the portable state in Python
    workers."""
    from pyspark.sql import functions as F
    from pyspark.sql import types

    spark_type = {"index": types.LongType(), "label": types.StringType()}.get(
        output, types.DoubleType())
    fields = [f"{name}\u0000{k}" for name in features for k in range(len(names[name]))]
    schema = types.StructType([types.StructField(f, spark_type) for f in fields])
    transformers: list = []  # built once per task, in the worker

    def run(*series):
        if not transformers:
            transformers.append(transformer_from_dict(state, transform_one_thread))
        block = transformers[0](pd.DataFrame(dict(zip(features, series))))
        return pd.DataFrame(block, columns=fields)

    packed = "__binora_outputs"
    # A scalar pandas UDF that returns a struct: pyspark's overloads do not describe it.
    pandas_udf: Any = F.pandas_udf
    source = sdf.withColumn(packed, pandas_udf(run, schema)(
        *[_column(name) for name in features]))
    outputs, fields_left = {}, iter(fields)
    for name in features:
        outputs[name] = [F.col(packed).getField(next(fields_left)).alias(out)
                         for out in names[name]]
    return source, outputs


# -- stability -------------------------------------------------------------------------------

def stability_counts(description, sdf, target=None) -> list:
    """Per fitted column, (the rows of sdf on each line of _stability's report (its bins, then
    the unseen line), with a target column the (non-event, event) rows per line of a binary
    target or the sum of a continuous one, else None), counted by one groupBy job: only the
    sums reach the driver. A target with values stability refuses in memory fails as there,
    once the job has found them."""
    from pyspark.sql import functions as F

    _, fitted = read_description(description)
    features = fitted["names_in"]
    if features is None:
        raise ValueError("the binner was fitted without column names; a Spark DataFrame's "
                         "columns are found by name")
    _check_batch(sdf, "stability")
    _check_columns(sdf, features, "binned column")
    if target is not None:
        _check_columns(sdf, [target], "target column")
    dtypes = {field.name: field.dataType for field in sdf.schema.fields}
    n = len(features)
    codes = []
    for j, (name, column) in enumerate(zip(features, fitted["columns"])):
        value = _column(name)
        line = _bin_expression(column, value, dtypes[name])
        unseen = _unseen(column, value, dtypes[name], line)
        if unseen is not None:
            line = F.when(unseen, column.missing_bin + 1).otherwise(line)
        # One long per row and column: its line and its column.
        codes.append(line.cast("long") * n + j)
    sizes = [column.missing_bin + 2 for column in fitted["columns"]]
    counts = [np.zeros(size) for size in sizes]
    coded = F.explode(F.array(*codes)).alias("code")
    if target is None:
        for code, count in sdf.select(coded).groupBy("code").count().collect():
            counts[code % n][code // n] += count
        return [(c, None) for c in counts]
    binary = fitted["target_type"] == "binary"
    value, bad = _compared_target(_column(target), dtypes[target], binary, fitted["classes"],
                                  target, description["params"]["pos_label"])
    found = sdf.select(coded, value.alias("value"), bad.cast("long").alias("bad")) \
        .groupBy("code").agg(F.count(F.lit(1)), F.sum("value"), F.sum("bad")).collect()
    if any(row[3] for row in found):
        if not binary:
            raise ValueError(NOT_FINITE)
        labels = sdf.where(bad).select(_column(target)).distinct().limit(20).collect()
        raise unknown_labels_error({str(row[0]) for row in labels}, fitted["classes"])
    sums = [np.zeros(size) for size in sizes]
    for code, count, total, _ in found:
        counts[code % n][code // n] += count
        sums[code % n][code // n] += total or 0
    if binary:  # the sums count the events
        return [(c, np.column_stack([c - events, events])) for c, events in zip(counts, sums)]
    return list(zip(counts, sums))


def _compared_target(y, dtype, binary, classes, name, pos_label=None):
    """(the value summed per line: 1 for an event of a binary target, the target itself when
    continuous; whether a row's target is one that stability refuses: a label that is no class
    of fit, or a missing or infinite number). A label is compared only with classes of its
    type, as Python compares them (Spark would cast one to the other)."""
    from pyspark.sql import functions as F
    from pyspark.sql import types

    if binary:
        labels = [v.item() if isinstance(v, np.generic) else v for v in classes]
        known = [v for v in labels if _comparable(v, dtype)]
        bad = y.isNull() | (~y.isin(known) if known else F.lit(True))
        label = event_class(labels, pos_label)
        event = (y == F.lit(label) if label is not None and _comparable(label, dtype) else
                 F.lit(False))
        return F.when(event, 1).otherwise(0), bad
    if not isinstance(dtype, types.NumericType):
        raise ValueError(f"target column {name!r} has Spark type {dtype.simpleString()}; a "
                         "continuous target must hold numbers")
    number = y.cast("double")
    return F.when(_finite(number), number).otherwise(0.0), ~_finite(number)


def _unseen(column, value, dtype, line):
    """Whether value is one that fit never saw (None: no value can be): a category unseen in
    fit that is not missing, or, when the column's range of fit's regular values is known, a
    number in a regular bin beyond it."""
    from pyspark.sql import types

    if column.kind == CATEGORICAL:
        missing = value.isNull()
        if isinstance(dtype, types.FractionalType):
            missing = missing | ~_finite(value)
        return ~missing & (line == column.missing_bin)
    if column.value_range is None:
        return None
    number = value.cast("float").cast("double")
    low, high = column.value_range
    return (line < column.n_bins) & ((number < float(low)) | (number > float(high)))


# -- Spark helpers ---------------------------------------------------------------------------

def _is_spark_frame(obj) -> bool:
    return type(obj).__module__.startswith("pyspark.") and hasattr(obj, "schema") and \
        hasattr(obj, "groupBy")


def _check_batch(sdf, step):
    """Refuses a streaming sdf for a step that needs all of its rows."""
    if sdf.isStreaming:
        raise ValueError(f"sdf is a streaming DataFrame, whose rows never end; {step} takes a "
                         "batch of its rows (transform takes a stream)")


def _check_columns(sdf, names, what):
    # The names read once, into a set: a wide table has hundreds of thousands.
    columns = sdf.columns
    present = set(columns)
    missing = [name for name in names if name not in present]
    if missing:
        shown = columns[:20]
        more = f" and {len(columns) - len(shown)} more" if len(columns) > len(shown) else ""
        raise ValueError(f"{what} {missing[0]!r} is not a column of the Spark DataFrame; its "
                         f"columns are {shown}{more}")


def _column(name):
    """A top-level column by its exact name (dots and spaces included)."""
    from pyspark.sql import functions as F

    return F.col("`" + name.replace("`", "``") + "`")


def _to_pandas(sdf):
    """sdf collected into pandas, through Arrow inside _collecting."""
    return sdf.toPandas()


def _narrowest_integer_type(low, high):
    """(the narrowest Spark integer type narrower than a long that holds every integer from low
    to high, its NumPy limits), or None."""
    for spark_type, narrow in (("byte", np.int8), ("short", np.int16), ("int", np.int32)):
        limits = np.iinfo(narrow)
        if limits.min <= low and high <= limits.max:
            return spark_type, limits
    return None


def _arrays_and_nulls(sdf) -> tuple[dict, dict]:
    """(sdf's columns as NumPy arrays, by name; the number of nulls in each), through toArrow,
    whose tables tell a null from a NaN where pandas' frames do not."""
    table = sdf.toArrow()
    return ({name: table.column(name).to_numpy() for name in table.column_names},
            {name: table.column(name).null_count for name in table.column_names})


def _arrays(sdf) -> dict:
    """sdf's columns collected as NumPy arrays, by name: through an Arrow table where pyspark
    has toArrow (4.0 and later; pandas' conversion would cost a fifth more), otherwise through
    pandas. A missing number is NaN, a missing label None."""
    if not hasattr(sdf, "toArrow"):
        rows = _to_pandas(sdf)
        return {name: rows[name].to_numpy() for name in rows.columns}
    return _arrays_and_nulls(sdf)[0]


@contextmanager
def _collecting(session):
    """Arrow transfers for the duration, the session's setting restored after (set once for
    every thread of a fit). pyspark's own warnings about the pandas version (deprecations that
    pandas 3 raises inside pyspark) are not the user's to act on."""
    key = "spark.sql.execution.arrow.pyspark.enabled"
    before = session.conf.get(key, "false")
    session.conf.set(key, "true")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", FutureWarning)
            warnings.simplefilter("ignore", DeprecationWarning)
            yield
    finally:
        session.conf.set(key, before)
