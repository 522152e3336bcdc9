"""SQL that maps a table's rows to their bins (or a value per bin) as ``transform`` does.

Everything is written from the portable description of a fitted binner (``to_dict``), so the
SQL of a binner rebuilt from JSON is the SQL of the binner that was fitted. No user string
reaches the SQL unquoted: names are quoted identifiers, categories and labels are string
literals with their quotes doubled, numbers are written by this module.

The binner bins a numeric value x as float32(x) compared in double with its cut points. A
database compares its DOUBLE x itself, so every comparison with float32(x) is rewritten as an
exact one on x: float32(x) <= c holds exactly when x lies below the point halfway between the
largest float32 f <= c and the next float32, and on that point when rounding to nearest-even
sends it down to f (f's last mantissa bit is 0). Halfway points of float32 values are exact
doubles, and every double is written with Python's shortest repr, which reads back to the same
double: so the SQL bins every DOUBLE value as transform bins it. A 32-bit FLOAT column (DuckDB
compares it with a double literal rounded to FLOAT) gets the same bins: a halfway point rounds,
ties to even, to the float32 value on the side that the comparison's < or <= means.
"""

from __future__ import annotations

import numpy as np

from binora._input import NUMERIC

DIALECTS = ("sqlite", "duckdb")
# float32(x) overflows to +-inf (a missing value) exactly when |x| reaches the halfway point
# between the largest float32 and 2^128, where ties go to 2^128 (the largest float32 is odd).
FLOAT32_OVERFLOW = float(2**128 - 2**103)


def quote_identifier(name) -> str:
    """name as a double-quoted SQL identifier, its double quotes doubled."""
    if not isinstance(name, str) or name == "" or "\x00" in name:
        raise ValueError(f"{name!r} cannot be an SQL identifier: names must be non-empty "
                         "strings without NUL characters")
    return '"' + name.replace('"', '""') + '"'


def table_reference(table) -> str:
    """A table name, or a (schema, table) pair, as quoted identifiers."""
    parts = table if isinstance(table, tuple) else (table,)
    if not parts or not all(isinstance(part, str) and part.strip() and part.isprintable()
                            for part in parts):
        raise ValueError(f"table={table!r} is not a valid table name: give a non-empty string "
                         "of printable characters, or a tuple (schema, table) of such strings")
    return ".".join(quote_identifier(part) for part in parts)


def check_dialect(dialect) -> None:
    if dialect not in DIALECTS:
        raise ValueError(f"dialect must be one of {DIALECTS}; got {dialect!r}")


def number_literal(value, dialect: str) -> str:
    """A finite number as an SQL expression that reads back exactly: integers and booleans as
    such, doubles as below."""
    if isinstance(value, (bool, np.bool_)):
        return "TRUE" if value else "FALSE"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    value = float(value) + 0.0  # + 0.0: no negative zero
    if not np.isfinite(value):
        raise ValueError(f"{value!r} has no SQL literal")
    if dialect == "duckdb":
        # The shortest decimal that rounds to the double, in exponent form, which DuckDB reads
        # as a DOUBLE (not a DECIMAL), correctly rounded.
        text = repr(value)
        return text if "e" in text else text + "e0"
    return _exact_double(value)


# The power of two that one integer literal of SQLite holds and that scales a double exactly.
_STEP = 62


def _exact_double(value: float) -> str:
    """value as an integer mantissa (exact in a double) scaled by integer powers of two.

    SQLite before 3.43 reads some decimal literals one unit in the last place away from the
    nearest double (it scales by powers of ten in long double); an integer converts exactly,
    and a division or product by a power of two is exact, so this form reads back exactly.
    """
    mantissa, denominator = value.as_integer_ratio()  # denominator: a power of two
    shift = denominator.bit_length() - 1
    scaled = f"CAST({mantissa} AS REAL)"
    operator = "/"
    if shift == 0 and abs(mantissa) >= 2**63:
        mantissa, shift = _odd_part(mantissa)
        scaled, operator = f"CAST({mantissa} AS REAL)", "*"
    while shift > 0:
        step = min(shift, _STEP)
        scaled = f"{scaled} {operator} {2**step}"
        shift -= step
    return f"({scaled})"


def _odd_part(integer: int) -> tuple[int, int]:
    shift = (integer & -integer).bit_length() - 1
    return integer >> shift, shift


def string_literal(text: str) -> str:
    if "\x00" in text:
        raise ValueError(f"{text!r} holds a NUL character, which SQL strings cannot")
    return "'" + text.replace("'", "''") + "'"


def value_literal(value, dialect: str) -> str:
    """A category (str, int, float or bool) as an SQL literal."""
    if isinstance(value, str):
        return string_literal(value)
    return number_literal(value, dialect)


def _float32_neighbours(f: np.float32) -> tuple[float, float]:
    """The doubles halfway between f and its float32 neighbours below and above (2^128 stands
    for the neighbour of the largest float32)."""
    below = np.nextafter(f, np.float32(-np.inf))
    above = np.nextafter(f, np.float32(np.inf))
    low = -float(2**128) if np.isinf(below) else float(below)
    high = float(2**128) if np.isinf(above) else float(above)
    return (float(f) + low) / 2, (float(f) + high) / 2


def _is_even(f: np.float32) -> bool:
    return int(np.asarray(f, np.float32).view(np.uint32)) % 2 == 0


def at_most(x: str, cut: float, dialect: str) -> str:
    """The condition float32(x) <= cut on a finite x within the float32 range."""
    with np.errstate(over="ignore"):  # a cut beyond the float32 range: all or nothing
        f = np.float32(cut)
        if float(f) > cut:
            f = np.nextafter(f, np.float32(-np.inf))
        if np.isinf(f):
            return "FALSE"
        _, halfway = _float32_neighbours(f)
    return f"{x} {'<=' if _is_even(f) else '<'} {number_literal(halfway, dialect)}"


def equal_to(x: str, value: float, dialect: str) -> str:
    """The condition float32(x) == float32(value) on a finite x within the float32 range."""
    with np.errstate(over="ignore"):  # a value beyond the float32 range: no finite x
        f = np.float32(value)
        if np.isinf(f):
            return "FALSE"
        low, high = _float32_neighbours(f)
    inclusive = _is_even(f)
    return (f"({x} {'>=' if inclusive else '>'} {number_literal(low, dialect)} AND "
            f"{x} {'<=' if inclusive else '<'} {number_literal(high, dialect)})")


def column_case(entry: dict, then: list[str], dialect: str) -> str:
    """A CASE expression that gives then[k] for the rows of bin k of the described column
    (an entry of ``to_dict()["columns"]``), the missing bin last."""
    x = quote_identifier(entry["name"])
    n_bins = entry["n_bins"]
    missing = then[-1]
    if entry["kind"] == NUMERIC:
        branches = [f"WHEN {x} IS NULL THEN {missing}"]
        if dialect == "duckdb":
            branches.append(f"WHEN isnan(CAST({x} AS DOUBLE)) THEN {missing}")
        limit = number_literal(FLOAT32_OVERFLOW, dialect)
        branches.append(f"WHEN {x} >= {limit} OR {x} <= -{limit} THEN {missing}")
        for k, group in enumerate(entry.get("specials") or []):
            condition = " OR ".join(equal_to(x, value, dialect) for value in group)
            branches.append(f"WHEN {condition} THEN {then[n_bins + k]}")
        for k, cut in enumerate(entry["cuts"]):
            branches.append(f"WHEN {at_most(x, cut, dialect)} THEN {then[k]}")
        last = then[n_bins - 1] if n_bins > 0 else missing
        return "CASE " + " ".join(branches) + f" ELSE {last} END"
    groups: dict[int, list[str]] = {}
    for category, bin_ in zip(entry["categories"], entry["category_bins"]):
        groups.setdefault(bin_, []).append(value_literal(category, dialect))
    branches = [f"WHEN {x} IN ({', '.join(literals)}) THEN {then[bin_]}"
                for bin_, literals in sorted(groups.items())]
    if not branches:
        return missing
    # NULL IN (...) is NULL, not true: missing and unseen values fall through to the ELSE.
    return "CASE " + " ".join(branches) + f" ELSE {missing} END"


def select(table, columns: list[tuple[str, str]], keep) -> str:
    """SELECT of the kept columns as they are, then each (alias, expression) pair."""
    aliases = [alias for alias, _ in columns]
    keep = list(keep or [])
    clash = sorted(set(keep) & set(aliases))
    if clash or len(set(aliases)) != len(aliases):
        raise ValueError(f"the output would name a column twice: {clash or aliases}")
    items = [quote_identifier(name) for name in keep]
    items += [f"{expression} AS {quote_identifier(alias)}" for alias, expression in columns]
    return "SELECT " + ",\n       ".join(items) + f"\nFROM {table_reference(table)}"


SQL_OUTPUTS = ("index", "woe", "rate", "label")


def binner_select(binner, table, dialect, output, keep) -> str:
    """The SELECT that gives a fitted binner's output per column: its bin ("index"), WoE, rate
    (binary or continuous targets) or label."""
    check_dialect(dialect)
    table_reference(table)
    if output not in SQL_OUTPUTS:
        raise ValueError(f"to_sql writes the outputs {SQL_OUTPUTS}; got output={output!r}")
    description = binner.to_dict()
    if output == "woe" and description["target_type"] != "binary" or \
            output == "rate" and description["target_type"] == "multiclass":
        raise ValueError(f"output={output!r} has one value per bin only for "
                         f"{'binary' if output == 'woe' else 'binary or continuous'} targets; "
                         f"this target is {description['target_type']}")
    columns = []
    for j, entry in enumerate(description["columns"]):
        size = entry["n_bins"] + len(entry.get("specials") or []) + 1
        if output == "index":
            then = [number_literal(k, dialect) for k in range(size)]
        elif output == "label":
            labels = binner.binning_table(j)["label"].tolist()[:size]
            then = [string_literal(label) for label in labels]
        else:
            then = [number_literal(v, dialect) for v in entry[output]]
        columns.append((entry["name"], column_case(entry, then, dialect)))
    return select(table, columns, keep)
