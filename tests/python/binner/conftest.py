import numpy as np
import pandas as pd
import pytest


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
