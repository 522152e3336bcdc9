"""TreeBinner under odd and hostile frames, targets and weights: each is either binned soundly,
the same in memory and on Dask, or refused with a clear error before the earlier fit changes."""

import numpy as np
import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe")
da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
dask = pytest.importorskip("dask")

from binora import TreeBinner  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            yield client


def small_frame(n=200, seed=0):
    """A numeric and a string column against a binary target that depends on both."""
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    c = rng.choice(["p", "q", "r"], size=n)
    y = ((a + (c == "p") + rng.normal(size=n)) > 0.5).astype(int)
    a[::13] = np.nan
    return pd.DataFrame({"a": a, "c": c}), y


# -- Dask transform of filtered frames -------------------------------------------------------


@pytest.mark.parametrize("output, target_type", [
    ("index", "binary"), ("woe", "binary"), ("label", "binary"), ("onehot", "binary"),
    ("rate", "multiclass"), ("rate", "continuous")])
def test_dask_transform_of_a_filter_that_empties_partitions(client, output, target_type):
    X, y = small_frame()
    y = {"binary": y, "multiclass": (y + (X["c"] == "q")) % 3,
         "continuous": y + X["a"].fillna(0)}[target_type]
    binner = TreeBinner(output=output, target_type=target_type, min_bin_size=10).fit(X, y)
    first = X.index < 40  # the rows of the first partition only
    dX = dd.from_pandas(X, npartitions=5)
    mask = dd.from_pandas(pd.Series(first, index=X.index), npartitions=5)
    got = binner.transform(dX[mask]).compute()
    np.testing.assert_array_equal(got.to_numpy(), binner.transform(X.iloc[:40]))
    # A dask array whose later chunks hold no rows.
    rows = X[["a"]].to_numpy()
    numeric = TreeBinner(output=output, target_type=target_type, min_bin_size=10).fit(rows, y)
    got = numeric.transform(da.from_array(rows, chunks=(40, 1))[da.from_array(first, 40)])
    np.testing.assert_array_equal(got.compute(), numeric.transform(rows[first]))
