from unittest import mock

import numpy as np
import pandas as pd
import pytest

from binora import _fit


@pytest.fixture(autouse=True, scope="session")
def threads_at_any_size():
    """The tests fit small tables, which TreeBinner fits on one thread whatever n_jobs: here
    n_jobs takes its threads at any size, so that fits with n_jobs > 1 test the threaded path."""
    with mock.patch.object(_fit, "THREADED_FIT_ROWS", 0):
        yield


@pytest.fixture
def credit():
    """A small credit-like table: a numeric column with missing values, a string column and a
    noise column, against a binary target that depends on the first two."""
    rng = np.random.default_rng(7)
    n = 3000
    income = rng.normal(size=n)
    region = rng.choice(["north", "south", "east", "west"], size=n)
    logit = income + 1.5 * (region == "north") - (region == "west")
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-logit))).astype(int)
    income[:60] = np.nan
    X = pd.DataFrame({"income": income, "region": region, "noise": rng.normal(size=n)})
    return X, y


@pytest.fixture(scope="module")
def client():
    """A real two-process Dask cluster for a test module. A task whose worker dies is not
    retried, so the test of a dying worker ends at once."""
    dask = pytest.importorskip("dask")
    distributed = pytest.importorskip("distributed")
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=":0") as cluster:
            with distributed.Client(cluster) as client:
                yield client
