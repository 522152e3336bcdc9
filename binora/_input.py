"""Reading the inputs of TreeBinner: tables of columns, targets and sample weights.

Frames (pandas, polars) are read column by column with their own dtypes; anything else goes
through scikit-learn's ``check_array`` and is read as one NumPy array. Numeric columns become
float32 (the precision the engine bins in) once, categorical columns stay as their values.
"""

from __future__ import annotations

import numbers
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Any

import numpy as np
import pandas as pd
from sklearn.utils import check_array
from sklearn.utils.multiclass import type_of_target
from sklearn.utils.validation import column_or_1d

NUMERIC = "numeric"
CATEGORICAL = "categorical"


def is_polars_frame(X) -> bool:
    return type(X).__module__.split(".")[0] == "polars" and hasattr(X, "get_column")


def to_float32(values: np.ndarray) -> np.ndarray:
    """values as contiguous float32 (values that are so already, as they are)."""
    # Values beyond the float32 range become infinite and so go to the missing bin, as in the
    # engine; NumPy's overflow warning for that cast is expected here.
    with np.errstate(over="ignore", invalid="ignore"):
        return np.ascontiguousarray(values, dtype=np.float32)


# Bytes of the input read per step of _columns_float32: small enough that a step's rows and
# their transposed copy stay in the processor's cache.
TRANSPOSE_STEP_BYTES = 1 << 18


# Rows a thread of _columns_float32 transposes at least: fewer are not worth a thread.
TRANSPOSE_THREAD_ROWS = 1 << 16


def _columns_float32(array: np.ndarray, n_threads: int = 1) -> np.ndarray:
    """The columns of a 2-D numeric array as the rows of a C-ordered float32 array.

    A row-major array transposed in one go reads or writes with a stride of a whole row and
    misses the cache at nearly every element; a few hundred rows at a time are transposed
    within the cache, about four times faster. Column-major input is copied as it lies, and a
    C-contiguous float32 or float64 array is transposed by the engine, which does the same in
    registers (a third to half faster again). Up to n_threads threads transpose ranges of rows
    at once (NumPy's copies release the GIL), and each first touches the pages of its own part
    of the output.
    """
    if array.flags.f_contiguous:
        return to_float32(array.T)
    if array.flags.c_contiguous and array.flags.aligned and array.dtype in (np.float32,
                                                                          np.float64):
        try:
            from binora import _engine
        except ImportError:  # a worker without the engine transposes in NumPy
            pass
        else:
            return _engine.columns_float32(array, max(1, n_threads))
    n_rows, n_columns = array.shape
    out = np.empty((n_columns, n_rows), dtype=np.float32)
    step = max(16, TRANSPOSE_STEP_BYTES // max(1, n_columns * array.itemsize))

    def transpose(first, last):
        with np.errstate(over="ignore", invalid="ignore"):
            for start in range(first, last, step):
                stop = min(start + step, last)
                out[:, start:stop] = array[start:stop].T

    n_threads = max(1, min(n_threads, n_rows // TRANSPOSE_THREAD_ROWS))
    bounds = [n_rows * t // n_threads for t in range(n_threads + 1)]
    if n_threads == 1:
        transpose(0, n_rows)
    else:
        with ThreadPoolExecutor(max_workers=n_threads) as pool:
            list(pool.map(transpose, bounds[:-1], bounds[1:]))
    return out


class Table:
    """The columns of one X, readable as numeric (float32) or categorical values.

    ``kinds`` holds the kind each column's own dtype suggests; TreeBinner overrides it with
    ``categorical_features`` at fit and with the fitted kinds at transform. ``min_rows`` is 0
    only for the blocks of a distributed transform, where filtering leaves empty partitions.
    """

    def __init__(self, X, min_rows: int = 1):
        self.names = None
        self._frame: Any = None  # the pandas or polars frame, None for arrays
        self._numeric_array = False  # a NumPy array of numbers
        if isinstance(X, pd.DataFrame):
            self._frame = X
            self._series = [series for _, series in X.items()]  # by position: names may repeat
            self.kinds = [_pandas_kind(s, X.columns[j]) for j, s in enumerate(self._series)]
            self.names = list(X.columns)
            self.n_rows = X.shape[0]
        elif is_polars_frame(X):
            self._frame = X
            self._series = [X.to_series(j) for j in range(X.width)]
            self.kinds = [_polars_kind(s) for s in self._series]
            self.names = list(X.columns)
            self.n_rows = X.height
        else:
            if type(X).__name__ == "LazyFrame" and type(X).__module__.startswith("polars"):
                raise TypeError("X is a polars LazyFrame, a query not yet run; bin its rows "
                                "with X.collect()")
            array = check_array(_unmasked(X), dtype=None, ensure_all_finite=False,
                                accept_sparse=False, ensure_min_samples=min_rows,
                                ensure_min_features=1)
            if array.dtype.kind not in "biufOUS":
                raise TypeError(f"X has dtype {array.dtype}; expected numbers, strings or "
                                "objects")
            self._array = array
            kind = NUMERIC if array.dtype.kind in "iuf" else CATEGORICAL
            self.kinds = [kind] * array.shape[1]
            self.n_rows = array.shape[0]
            self._numeric_array = kind == NUMERIC
        # A numeric array becomes float32 rows, one per column, in one pass when a column is
        # first read (by whichever thread comes first; the others wait for it). Readers that
        # round to float32 themselves (the engine's transform) read the array as it lies.
        self._block: np.ndarray | None = None
        self._block_lock = threading.Lock()
        if self._frame is not None and (self.n_rows < min_rows or len(self.kinds) < 1):
            raise ValueError(f"Found array with {self.n_rows} sample(s) and {len(self.kinds)} "
                             "feature(s) while a minimum of 1 is required.")

    @property
    def n_columns(self) -> int:
        return len(self.kinds)

    def numeric(self, j: int) -> np.ndarray:
        """Column j as contiguous float32; missing values as NaN."""
        if self._frame is None:
            if self._numeric_array:
                return self._columns()[j]
            return to_float32(_object_to_float(self._array[:, j]))
        series = self._series[j]
        if isinstance(series, pd.Series):
            if isinstance(series.dtype, np.dtype) and series.dtype.kind in "iufb":
                return to_float32(series.to_numpy())
            try:  # nullable and other extension dtypes: missing values become NaN
                return to_float32(series.to_numpy(dtype=np.float64, na_value=np.nan))
            except (TypeError, ValueError):
                return to_float32(_object_to_float(series.to_numpy(dtype=object)))
        import polars as pl

        return to_float32(series.cast(pl.Float64).to_numpy())

    def numeric_values(self, j: int) -> np.ndarray:
        """Column j as ``numeric`` gives it, or, when it holds float32 or float64 numbers
        already, as those numbers where they lie (any stride, no copy): rounded to float32 they
        are what ``numeric`` gives."""
        if self._frame is None:
            column = self._array[:, j]
        elif isinstance(self._series[j], pd.Series):
            column = self._series[j].to_numpy()
        else:
            column = None
        if isinstance(column, np.ndarray) and column.dtype in (np.float32, np.float64):
            return column
        return self.numeric(j)

    def prepare_numeric(self, n_threads: int) -> None:
        """Turns a numeric array into its float32 columns now, on up to n_threads threads: what
        the first ``numeric`` call would do on one thread while the others wait."""
        if self._numeric_array:
            self._columns(n_threads)

    def _columns(self, n_threads: int = 1) -> np.ndarray:
        with self._block_lock:
            if self._block is None:
                self._block = _columns_float32(self._array, n_threads)
        return self._block

    def categorical(self, j: int):
        """Column j as its values (a NumPy array or a pandas Series); missing as NaN or None."""
        if self._frame is None:
            return self._array[:, j]
        series = self._series[j]
        if isinstance(series, pd.Series):
            return series
        return series.to_numpy()


def _unmasked(X):
    """A masked array's masked entries as missing values (NaN, or None in an array of objects);
    any other X as it is."""
    if not isinstance(X, np.ma.MaskedArray):
        return X
    if X.dtype.kind in "iuf":
        return np.ma.filled(X.astype(np.float64), np.nan)
    values = np.array(X.data, dtype=object)  # filled(None) would fill with the default, "?"
    values[np.ma.getmaskarray(X)] = None
    return values


def _object_to_float(values: np.ndarray) -> np.ndarray:
    try:
        return pd.to_numeric(pd.Series(values, dtype=object), errors="raise").to_numpy(
            dtype=np.float64, na_value=np.nan)
    except (ValueError, TypeError) as error:
        raise ValueError(f"a numeric column holds values that are not numbers: {error}") from None


def _pandas_kind(series: pd.Series, name) -> str:
    dtype = series.dtype
    if pd.api.types.is_bool_dtype(dtype):
        return CATEGORICAL
    if pd.api.types.is_complex_dtype(dtype):
        # Refused as a complex NumPy array is, rather than cast to its real part.
        raise ValueError(f"Complex data not supported: column {name!r} has dtype {dtype}")
    if pd.api.types.is_numeric_dtype(dtype):
        return NUMERIC
    if isinstance(dtype, pd.CategoricalDtype) or pd.api.types.is_object_dtype(dtype) or \
            pd.api.types.is_string_dtype(dtype) or _is_arrow_dictionary(dtype):
        return CATEGORICAL
    raise TypeError(f"column {name!r} has dtype {dtype}, which cannot be binned; convert it to "
                    "numbers or categories")


def _is_arrow_dictionary(dtype) -> bool:
    """An Arrow dictionary dtype: categories, as a polars Categorical becomes in pandas."""
    if not isinstance(dtype, pd.ArrowDtype):
        return False
    import pyarrow as pa  # there with any ArrowDtype

    return pa.types.is_dictionary(dtype.pyarrow_dtype)


def _polars_kind(series) -> str:
    import polars as pl

    dtype = series.dtype
    if dtype == pl.Boolean:
        return CATEGORICAL
    if dtype.is_numeric() or dtype == pl.Null:
        # A column of nulls only is read as numbers that are all missing, as pandas' all-NaN
        # column is: one missing bin and a warning.
        return NUMERIC
    if dtype in (pl.String, pl.Categorical) or isinstance(dtype, (pl.Categorical, pl.Enum)) or \
            dtype == pl.Object:
        return CATEGORICAL
    raise TypeError(f"column {series.name!r} has dtype {dtype}, which cannot be binned; convert "
                    "it to numbers or categories")


def column_kinds(table: Table, names_in, categorical_features) -> list[str]:
    """The kind of every column: the one its dtype suggests, or CATEGORICAL for the columns that
    categorical_features names (by name, index or boolean mask)."""
    kinds = list(table.kinds)
    if categorical_features is None:
        return kinds
    chosen = np.asarray(categorical_features)
    if chosen.dtype == bool:
        if chosen.shape != (table.n_columns,):
            raise ValueError(f"categorical_features as a mask needs {table.n_columns} "
                             f"entries; got {chosen.shape}")
        indices = np.flatnonzero(chosen).tolist()
    else:
        indices = []
        for item in chosen.ravel().tolist():
            if isinstance(item, str):
                if names_in is None or item not in list(names_in):
                    raise ValueError(f"categorical_features names {item!r}, which is not a "
                                     "column of X")
                indices.append(list(names_in).index(item))
            elif isinstance(item, int) and not isinstance(item, bool) and \
                    -table.n_columns <= item < table.n_columns:
                indices.append(item % table.n_columns)
            else:
                raise ValueError(f"categorical_features holds {item!r}, which is neither a "
                                 "column name nor a column index of X")
    for j in indices:
        kinds[j] = CATEGORICAL
    return kinds


def factorize(values, name) -> tuple[np.ndarray, list]:
    """Codes (int64, -1 for missing) and the sorted list of the categories seen.

    Categories are sorted so that the engine sees them in the same order on every run (its ties
    go to the first category); values of mixed types that do not compare are sorted by type name
    and text.
    """
    try:
        codes, uniques = pd.factorize(values, sort=True, use_na_sentinel=True)
        categories = [_python_scalar(u) for u in uniques]
    except TypeError as error:
        if "unhashable" in str(error):
            raise TypeError(f"column {name!r} holds values that cannot be categories: "
                            f"{error}") from None
        codes, uniques = pd.factorize(values, sort=False, use_na_sentinel=True)
        unsorted = [_python_scalar(u) for u in uniques]
        order = sorted(range(len(unsorted)),
                       key=lambda i: (type(unsorted[i]).__name__, str(unsorted[i])))
        rank = np.empty(len(order) + 1, dtype=np.int64)
        rank[np.asarray(order, dtype=np.int64)] = np.arange(len(order))
        rank[-1] = -1
        codes = rank[codes]
        categories = [unsorted[i] for i in order]
    codes, categories = _infinities_missing(np.asarray(codes), categories)
    for category in categories:
        if not isinstance(category, (str, int, float)):  # bool is an int
            raise TypeError(f"column {name!r} holds the category {category!r} of type "
                            f"{type(category).__name__}; categories must be strings, numbers "
                            "or booleans, which a fitted binner can describe (to_dict)")
    return np.ascontiguousarray(codes, dtype=np.int64), categories


def _infinities_missing(codes: np.ndarray, categories: list) -> tuple[np.ndarray, list]:
    """+-inf are missing values in a categorical column as in a numeric one: their rows get
    the code -1 and they are no category."""
    keep = np.array([not (isinstance(c, float) and np.isinf(c)) for c in categories], bool)
    if keep.all():
        return codes, categories
    code_of = np.append(np.where(keep, np.cumsum(keep) - 1, -1), -1)  # the last: code -1
    return code_of[codes], [c for c, kept in zip(categories, keep) if kept]


def lookup(values, categories: list) -> np.ndarray:
    """The code of every value among categories; -1 for missing or unseen values."""
    index = pd.Index(categories, dtype=object)
    if isinstance(values, pd.Series) and isinstance(values.dtype, pd.CategoricalDtype):
        # A category column's own categories are few: each is looked up once.
        own = index.get_indexer(pd.Index(np.asarray(values.cat.categories, dtype=object),
                                         dtype=object))
        return np.append(own, -1).astype(np.int64)[values.cat.codes.to_numpy()]
    if isinstance(values, pd.Series):
        values = values.to_numpy(dtype=object, na_value=None)  # type: ignore[call-overload]
    return index.get_indexer(pd.Index(np.asarray(values, dtype=object), dtype=object)).astype(
        np.int64)


def _python_scalar(value):
    return value.item() if isinstance(value, np.generic) else value


def feature_names(X):
    """Column names of a frame when all of them are strings, as scikit-learn records them.

    A name given to two columns is refused: the fitted attributes are keyed by name, and one of
    the columns would be lost from them.
    """
    columns = getattr(X, "columns", None)
    if columns is None or not (isinstance(X, pd.DataFrame) or is_polars_frame(X)):
        return None
    names = np.asarray(list(columns), dtype=object)
    repeated = pd.Index(names).duplicated()
    if repeated.any():
        raise ValueError(f"X has duplicate column names: {sorted(set(names[repeated]), key=str)}; "
                         "each column needs its own name")
    are_strings = [isinstance(name, str) for name in names]
    if all(are_strings) and len(names) > 0:
        return names
    if any(are_strings):
        raise TypeError("Feature names are only supported if all input features have string "
                        f"names, but your input has {sorted({type(n).__name__ for n in names})} "
                        "as feature name / column name types.")
    return None


def read_target(y, n_rows: int, target_type: str):
    """(kind, classes, encoded y) with kind binary, multiclass or continuous.

    Classes are encoded 0 .. K-1 in sorted order as uint64; a continuous target is float64.
    """
    if y is None:
        raise ValueError("TreeBinner requires y to be passed, but the target y is None.")
    if is_polars_frame(y) or type(y).__module__.split(".")[0] == "polars":
        y = y.to_numpy()
    if np.ma.isMaskedArray(y) and np.ma.getmaskarray(y).any():
        raise ValueError("y contains missing values")
    if isinstance(y, pd.Series) and not isinstance(y.dtype, np.dtype) and y.dtype.kind in "biuf":
        # Nullable integers and booleans keep their kind, as on Dask, rather than becoming
        # floats (and float classes). With missing values they fail as on Dask: numbers as NaN,
        # booleans as missing objects.
        if not y.isna().any():
            # Every nullable numeric dtype (masked or Arrow) names its NumPy counterpart.
            y = y.to_numpy(dtype=getattr(y.dtype, "numpy_dtype"))
        elif y.dtype.kind == "b":
            raise ValueError("y contains missing values")
    y = column_or_1d(np.asarray(y) if not isinstance(y, (np.ndarray, pd.Series)) else y,
                     warn=True)
    if len(y) != n_rows:
        raise ValueError(f"y has {len(y)} entries but X has {n_rows} rows")
    if y.dtype.kind == "O" and pd.isna(y).any():
        raise ValueError("y contains missing values")
    if y.dtype.kind in "fc" and not np.all(np.isfinite(y)):
        raise ValueError("y contains NaN or infinity")
    if y.dtype.kind == "c":
        raise ValueError("Complex data not supported")
    if y.dtype.kind == "O":
        _check_label_types(y)
    small = _small_integer_classes(y)
    if small is not None:  # what type_of_target says of integer labels, without its passes
        found = "binary" if len(small[0]) <= 2 else "multiclass"
    else:
        # type_of_target casts float y to int64 to find whole numbers; values beyond int64's
        # range fail that cast (so y is continuous) with a warning meant for no one here.
        with np.errstate(invalid="ignore"):
            found = type_of_target(y, input_name="y")
    if target_type == "auto":
        if found not in ("binary", "multiclass", "continuous"):
            raise ValueError(f"Unknown label type: y is {found!r}, but TreeBinner bins against a "
                             "binary, multiclass or continuous target")
        target_type = found
        if found == "multiclass" and y.dtype.kind in "iuf" and _distinct_count(
                y, small) > MAX_AUTO_CLASSES:
            # Whole numbers with this many values are a quantity (a count, an amount), not
            # classes: binning them as classes would give a rate column per value.
            target_type = "continuous"
    if target_type == "continuous":
        if y.dtype.kind not in "biuf":
            raise ValueError("target_type='continuous' needs a numeric y")
        if np.any(np.abs(y) > np.finfo(np.float32).max):
            raise ValueError("y holds values beyond the float32 range that the trees work in")
        return target_type, None, np.ascontiguousarray(y, dtype=np.float64)
    if found in ("continuous", "multilabel-indicator", "continuous-multioutput", "unknown"):
        raise ValueError(f"target_type={target_type!r} needs class labels, but y is {found}")
    classes, encoded = small if small is not None else np.unique(y, return_inverse=True)
    if target_type == "binary" and len(classes) > 2:
        raise ValueError(f"target_type='binary' but y has {len(classes)} classes")
    return target_type, classes, np.ascontiguousarray(encoded, dtype=np.uint64)


def _check_label_types(y) -> None:
    """Refuses an object y that mixes strings with other values: its classes have no order, and
    the error sorting them would give does not say that y is at fault."""
    if pd.api.types.infer_dtype(y, skipna=False) not in ("mixed", "mixed-integer"):
        return
    types = {type(value).__name__ for value in np.asarray(y, dtype=object)}
    if "str" in types and len(types) > 1:
        raise ValueError(f"y mixes labels of types {sorted(types)}; its classes must be all "
                         "strings or all numbers")


# The most distinct whole-number values target_type="auto" reads as classes; more make the target
# continuous.
MAX_AUTO_CLASSES = 20


def _distinct_count(y, small) -> int:
    if small is not None:
        return len(small[0])
    return len(np.unique(np.asarray(y)))


# Integer labels spanning at most this many values are encoded by counting, not sorting.
SMALL_LABEL_RANGE = 1 << 16


def _small_integer_classes(y: np.ndarray):
    """(sorted classes, codes 0 .. K-1) of integer or boolean labels within a small range, as
    np.unique(y, return_inverse=True) gives them but in two linear passes; None for other y."""
    if isinstance(y, pd.Series):
        if not isinstance(y.dtype, np.dtype):
            return None
        y = y.to_numpy()
    if y.dtype.kind == "b":
        y = y.view(np.uint8)
        classes_dtype = np.dtype(np.bool_)
    elif y.dtype.kind in "iu":
        classes_dtype = y.dtype
    else:
        return None
    low, high = y.min(), y.max()
    if int(high) - int(low) >= SMALL_LABEL_RANGE:
        return None
    # Unsigned labels subtract in their own dtype, which holds every difference; signed ones in
    # int64, as a narrow dtype cannot hold the span of its own extremes.
    wide = y if y.dtype.kind == "u" else y.astype(np.int64, copy=False)
    if low == 0 and wide.dtype == np.intp:
        # Labels from 0 (0 and 1, mostly) are their own offsets: no copy of y. A view that
        # nothing may write, as it is the caller's y.
        offsets = wide.view()
        offsets.flags.writeable = False
    else:
        offsets = (wide - low).astype(np.intp, copy=False)
    span = int(high) - int(low) + 1
    # The least and greatest labels are present: with none between them (two classes, mostly)
    # no count is needed.
    present = np.ones(span, bool) if span <= 2 else np.bincount(offsets, minlength=span) > 0
    classes = (np.flatnonzero(present).astype(y.dtype) + low).astype(classes_dtype)
    if present.all():  # the classes are a run of integers (0 and 1): the offsets are the codes
        return classes, offsets.view(np.uint64)
    code_of_offset = np.cumsum(present) - 1
    return classes, code_of_offset[offsets]


def exact_float32(weights: np.ndarray) -> np.ndarray | None:
    """weights as float32 when float32 holds every one exactly (as it does raw rows' weights,
    which fit reads in float32), else None."""
    if weights.dtype == np.float32:
        return weights
    narrow = weights.astype(np.float32)
    return narrow if np.array_equal(narrow, weights) else None


def checked_weights(weights: np.ndarray) -> np.ndarray:
    """weights as float64 after the checks every part of the data must pass: numbers, finite,
    not negative."""
    if weights.dtype.kind not in "biuf":
        raise ValueError("sample_weight must be numeric")
    weights = weights.astype(np.float64)
    if not np.all(np.isfinite(weights)):
        raise ValueError("sample_weight contains NaN or infinity")
    if np.any(weights < 0):
        raise ValueError("Negative values in data passed to sample_weight")
    return weights


def read_sample_weight(sample_weight, n_rows: int):
    """None, or float32 weights of n_rows entries that are finite, non-negative, not all zero."""
    if sample_weight is None:
        return None
    if isinstance(sample_weight, numbers.Number):
        weights = np.full(n_rows, sample_weight, dtype=np.float64)
    else:
        weights = np.asanyarray(sample_weight)
        if weights.ndim != 1:
            raise ValueError(f"Sample weights must be 1D array or scalar, got shape "
                             f"{weights.shape}")
        if weights.shape[0] != n_rows:
            raise ValueError(f"sample_weight.shape == ({weights.shape[0]},), expected "
                             f"({n_rows},)!")
    if np.ma.isMaskedArray(weights) and np.ma.getmaskarray(weights).any():
        raise ValueError("sample_weight contains missing values")
    weights = to_float32(checked_weights(np.asarray(weights)))
    check_total_weight(weights.sum(dtype=np.float64))
    return weights


# The most weight the engine takes in one merged row (a float32 part and a float32 rest): a
# bound for the weight of the whole data, which no merged row or tree node then exceeds.
MAX_TOTAL_WEIGHT = 3.0e38


def check_total_weight(total: float) -> None:
    """Refuses the total of the sample weights (as rounded to float32, the precision the trees
    weigh rows in) when it is zero or beyond the engine's range, where the bins' statistics
    would be infinite or NaN."""
    if not total > 0:
        raise ValueError("sample_weight sums to zero (in float32, the precision rows are "
                         "weighed in)")
    if not total <= MAX_TOTAL_WEIGHT:
        raise ValueError(f"sample_weight sums to more than {MAX_TOTAL_WEIGHT:.0e}, beyond the "
                         "float32 range rows are weighed in; scale the weights down")
