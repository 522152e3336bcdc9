"""The SQL of to_sql, run in SQLite and DuckDB, gives transform's output row by row: every bin
and label equal, every WoE and rate the same double. Hostile names and categories stay data."""

import sqlite3
from contextlib import contextmanager

import numpy as np
import pandas as pd
import pytest

from binora import TreeBinner
from binora._sql import FLOAT32_OVERFLOW, equal_to, number_literal

DIALECTS = ["sqlite", "duckdb"]
HOSTILE = 'a"; DROP TABLE t; --'
TABLE = 'my "table"'


@contextmanager
def connect(dialect):
    """An in-memory database, closed on leaving (an open one warns when collected)."""
    if dialect == "sqlite":
        connection = sqlite3.connect(":memory:")
    else:
        connection = pytest.importorskip("duckdb").connect()
    try:
        yield connection
    finally:
        connection.close()


def type_code(dtype):
    """f8, f4, i8 for NumPy numbers, O for text."""
    if isinstance(dtype, np.dtype) and dtype.kind in "fi":
        return f"{dtype.kind}{dtype.itemsize}"
    return "O"


def load(connection, dialect, frame, table=TABLE):
    """frame as a table with a key "id": float columns as doubles, others as text. NaN stays
    NaN in DuckDB (SQLite stores it as NULL)."""
    quoted = '"' + table.replace('"', '""') + '"'
    types = {"sqlite": {"f8": "REAL", "i8": "INTEGER", "O": "TEXT"},
             "duckdb": {"f8": "DOUBLE", "f4": "FLOAT", "i8": "BIGINT", "O": "VARCHAR"}}[dialect]
    columns = ['"id" INTEGER'] + [
        '"' + name.replace('"', '""') + '" ' + types[type_code(frame[name].dtype)]
        for name in frame.columns]
    connection.execute(f"CREATE TABLE {quoted} ({', '.join(columns)})")
    rows = [(i, *[v.item() if isinstance(v, np.generic) else v for v in row])
            for i, row in enumerate(frame.astype(object).itertuples(index=False))]
    marks = ", ".join(["?"] * (frame.shape[1] + 1))
    connection.executemany(f"INSERT INTO {quoted} VALUES ({marks})", rows)


def run(dialect, frame, sql_of):
    """The rows (ordered by key) of the SQL that sql_of(dialect) writes over frame."""
    with connect(dialect) as connection:
        load(connection, dialect, frame)
        sql = sql_of(dialect)
        result = connection.execute(f'SELECT * FROM ({sql}) AS q ORDER BY "id"').fetchall()
        tables = connection.execute(
            "SELECT name FROM sqlite_master" if dialect == "sqlite" else "SHOW TABLES").fetchall()
    assert [t[0] for t in tables] == [TABLE]  # nothing was dropped or made
    return np.array([row[1:] for row in result], dtype=object)


def assert_same(got, expected):
    expected = np.asarray(expected, dtype=object)
    assert got.shape == expected.shape
    for i, j in zip(*np.nonzero(got != expected)):
        raise AssertionError(f"row {i}, column {j}: SQL {got[i, j]!r}, transform "
                             f"{expected[i, j]!r}")


@pytest.mark.parametrize("dialect", DIALECTS)
def test_numbers_read_back_as_the_same_double(dialect):
    rng = np.random.default_rng(0)
    halfway = (np.arange(1, 200, dtype=np.float32).astype(np.float64) +
               np.nextafter(np.arange(1, 200, dtype=np.float32), np.float32(np.inf))) / 2
    values = np.concatenate([
        rng.normal(size=400) * 10.0 ** rng.integers(-300, 300, 400), halfway,
        [6.40422650443282e-09, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
         FLOAT32_OVERFLOW, 2.0**63, -(2.0**64) + 2048, 0.1, -0.0, 0.0, 1.0]])
    with connect(dialect) as connection:
        reads = [connection.execute(
            "SELECT " + ", ".join(number_literal(v, dialect) for v in chunk)).fetchone()
            for chunk in np.array_split(values, 10)]
    for chunk, got in zip(np.array_split(values, 10), reads):
        for value, read in zip(chunk, got):
            assert read == value, f"{value!r} read back as {read!r}"


def edge_values(cuts, specials):
    """Doubles at and around every cut point and special value, where float32 rounding
    changes sides, and values transform calls missing."""
    values = [np.nan, np.inf, -np.inf, 1e39, -1e39, FLOAT32_OVERFLOW,
              np.nextafter(FLOAT32_OVERFLOW, 0), -FLOAT32_OVERFLOW, 3.4028234663852886e38]
    for point in list(cuts) + list(specials):
        f = np.float32(point)
        for g in (np.nextafter(f, np.float32(-np.inf)), f, np.nextafter(f, np.float32(np.inf))):
            neighbour = np.nextafter(g, np.float32(np.inf))
            halfway = (float(g) + float(neighbour)) / 2
            values += [float(g), halfway, np.nextafter(halfway, -np.inf),
                       np.nextafter(halfway, np.inf)]
        values += [point, np.nextafter(point, -np.inf), np.nextafter(point, np.inf)]
    return values


@pytest.fixture
def mixed():
    """Numeric columns with special values, fixed cut points that are not float32 values,
    missing values, an integer column, a categorical column with quotes in its categories and
    a special category, hostile names."""
    rng = np.random.default_rng(3)
    n = 1500
    X = pd.DataFrame({
        HOSTILE: rng.normal(size=n),
        "fixed": rng.uniform(-1, 4, size=n),
        "region": rng.choice(["north", "it's", 'say "hi"', "'); DROP TABLE t; --", "é", "n/a"],
                             size=n),
        "age": rng.integers(18, 80, size=n),
    })
    X.loc[::11, HOSTILE] = -999.0
    X.loc[::13, HOSTILE] = np.nan
    X.loc[::17, "region"] = None
    logit = X[HOSTILE].fillna(0).clip(-3, 3) + (X.region == "it's") - (X.fixed > 1) + \
        (X.age > 40)
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    return X, y


def new_rows(binner, X):
    """Rows of every edge value of every numeric column, and unseen and missing categories."""
    numeric = {}
    for name in (HOSTILE, "fixed"):
        specials = [-999.0] if name == HOSTILE else []
        numeric[name] = edge_values(binner.thresholds_[name], specials)
    n = max(len(v) for v in numeric.values())
    frame = pd.DataFrame({name: np.resize(np.asarray(v, np.float64), n)
                          for name, v in numeric.items()})
    frame["region"] = np.resize(np.array(["north", "it's", "unseen", None, "IT'S", 'say "hi"',
                                          "'); DROP TABLE t; --", "n/a"], dtype=object), n)
    frame["age"] = np.resize(np.arange(10, 100), n)
    return pd.concat([X.iloc[:200], frame], ignore_index=True)


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize("output", ["index", "woe", "rate", "label"])
def test_sql_gives_transform_row_by_row(mixed, dialect, output):
    X, y = mixed
    binner = TreeBinner(special_values=[-999], output=output,
                        column_params={"region": {"special_values": ["n/a"]}},
                        user_splits={"fixed": [0.1, 1 / 3, 2.5, 3.0000001]}).fit(X, y)
    assert binner.columns_[2].specials == [["n/a"]]
    rows = new_rows(binner, X)
    got = run(dialect, rows, lambda d: binner.to_sql(TABLE, d, keep=["id"]))
    assert_same(got, binner.transform(rows))
    if dialect == "duckdb":  # NaN reached the database as NaN, not as NULL
        with connect(dialect) as connection:
            load(connection, dialect, rows)
            assert connection.execute(
                f'SELECT count(*) FROM "{TABLE.replace(chr(34), 2 * chr(34))}"'
                f' WHERE isnan("fixed")').fetchone()[0] > 0


@pytest.mark.parametrize("dialect", DIALECTS)
@pytest.mark.parametrize("target", ["continuous", "multiclass"])
def test_sql_of_other_targets(mixed, dialect, target):
    X, y = mixed
    rng = np.random.default_rng(1)
    y = y + rng.normal(size=len(y)) if target == "continuous" else y + (X.fixed > 2)
    output = "rate" if target == "continuous" else "index"
    binner = TreeBinner(special_values=[-999], output=output).fit(X, y)
    rows = new_rows(binner, X)
    got = run(dialect, rows, lambda d: binner.to_sql(TABLE, d, keep=["id"]))
    assert_same(got, binner.transform(rows))


def test_duckdb_float_columns_compare_as_float32(mixed):
    # DuckDB compares a FLOAT column with a double literal rounded to FLOAT. The halfway points
    # round, ties to even, to the float32 value on the side the comparison means, so the same
    # SQL serves FLOAT columns.
    X, y = mixed
    binner = TreeBinner(special_values=[-999], output="woe",
                        user_splits={"fixed": [0.1, 1 / 3, 2.5, 3.0000001]}).fit(X, y)
    with np.errstate(over="ignore"):  # 1e39 becomes inf, as transform reads it
        rows = new_rows(binner, X).astype({HOSTILE: np.float32, "fixed": np.float32})
    got = run("duckdb", rows, lambda d: binner.to_sql(TABLE, d, keep=["id"]))
    assert_same(got, binner.transform(rows))


@pytest.mark.parametrize("dialect", DIALECTS)
def test_cut_points_and_special_values_beyond_the_float32_range(dialect):
    # float32 reads them as +-inf: no finite value is at most -1e39, every one at most 1e39,
    # and none equals the special value 1e39.
    assert equal_to('"x"', 1e39, dialect) == "FALSE"
    X = pd.DataFrame({"x": np.r_[np.linspace(-5, 5, 200), 1e38, -1e38, 3.4e38]})
    binner = TreeBinner(user_splits={"x": [-1e39, 0.1, 1e39]}).fit(X, (X.x > 0).astype(int))
    rows = pd.DataFrame({"x": [-1e39, -3.5e38, -3.4e38, 3.4e38, 3.40282356e38, 1e39, 0.1, 0.0]})
    assert_same(run(dialect, rows, lambda d: binner.to_sql(TABLE, d, keep=["id"])),
                binner.transform(rows))


def test_sql_of_a_binner_rebuilt_from_its_description(mixed):
    X, y = mixed
    binner = TreeBinner(output="woe").fit(X, y)
    assert TreeBinner.from_dict(binner.to_dict()).to_sql("t") == binner.to_sql("t")


@pytest.mark.parametrize("kwargs, message", [
    ({"dialect": "postgres"}, "dialect must be one of"),
    ({"table": ""}, "not a valid table name"),
    ({"table": "t\n; DROP TABLE t"}, "not a valid table name"),
    ({"table": 3}, "not a valid table name"),
    ({"table": ("schema", "")}, "not a valid table name"),
    ({"output": "onehot"}, "to_sql writes the outputs"),
    ({"keep": ["region"]}, "name a column twice"),
    ({"keep": ["id\x00"]}, "cannot be an SQL identifier"),
])
def test_to_sql_refuses(mixed, kwargs, message):
    X, y = mixed
    binner = TreeBinner().fit(X, y)
    with pytest.raises(ValueError, match=message):
        binner.to_sql(**kwargs)


def test_to_sql_refuses_outputs_the_target_lacks(mixed):
    X, y = mixed
    binner = TreeBinner().fit(X, y + (X.fixed > 2))
    for output in ("woe", "rate"):
        with pytest.raises(ValueError, match="one value per bin only"):
            binner.to_sql(output=output)


def test_a_category_with_a_nul_character_is_refused():
    X = pd.DataFrame({"c": ["a\x00b", "c"] * 50})
    binner = TreeBinner(min_bin_size=1, min_expected_events=0).fit(X, [0, 1] * 50)
    with pytest.raises(ValueError, match="NUL"):
        binner.to_sql()


def test_a_qualified_table_name_is_quoted_part_by_part(mixed):
    X, y = mixed
    sql = TreeBinner().fit(X, y).to_sql(("main", TABLE))
    assert sql.endswith('FROM "main"."my ""table"""')
