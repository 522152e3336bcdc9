"""IVSelector keeps columns by the IV of their bins, says why it dropped the others, and works
as a scikit-learn selector in a pipeline."""

import numpy as np
import pandas as pd
import polars as pl
import pytest
from sklearn.base import clone
from sklearn.pipeline import make_pipeline

from binora import IVSelector, Scorecard, TreeBinner


@pytest.fixture
def ranked(credit):
    """The credit table with a leak of the target, and the IV of every column."""
    X, y = credit
    X = X.assign(leak=y + 0.01 * np.random.default_rng(0).normal(size=len(y)))
    iv = TreeBinner().fit(X, y).summary()["iv"]
    assert iv["leak"] > 1 > iv["income"] > iv["region"] > 0.1 > 0.02 > iv["noise"]
    return X, y, iv


@pytest.mark.parametrize("params, kept, reasons", [
    ({}, ["income", "region", "leak"], {"noise": "< min_iv 0.02"}),
    ({"max_iv": 1}, ["income", "region"], {"noise": "< min_iv", "leak": "> max_iv 1"}),
    ({"k": 1, "max_iv": 1}, ["income"], {"noise": "< min_iv", "leak": "> max_iv",
                                        "region": "not among the 1 greatest"}),
    ({"k": 10, "min_iv": 0}, ["income", "region", "noise", "leak"], {}),
])
def test_columns_kept_and_reasons(ranked, params, kept, reasons):
    X, y, iv = ranked
    selector = IVSelector(**params).fit(X, y)
    assert selector.get_feature_names_out().tolist() == kept
    assert selector.get_support().tolist() == [name in kept for name in X.columns]
    assert sorted(selector.reasons_) == sorted(reasons)
    for name, text in reasons.items():
        assert text in selector.reasons_[name]
    np.testing.assert_allclose(selector.iv_, iv)


@pytest.mark.parametrize("convert", [lambda X: X, pl.from_pandas])
def test_transform_keeps_the_frame_and_its_dtypes(ranked, convert):
    X, y, _ = ranked
    frame = convert(X)
    selected = IVSelector(max_iv=1).fit(frame, y).transform(frame)
    assert type(selected) is type(frame)
    assert list(selected.columns) == ["income", "region"]
    assert list(pd.DataFrame(selected.to_pandas() if convert is pl.from_pandas else selected)
                .dtypes) == [X.income.dtype, X.region.dtype]


def test_in_a_pipeline_with_a_scorecard(ranked):
    X, y, _ = ranked
    pipeline = make_pipeline(IVSelector(max_iv=1), Scorecard()).fit(X, y)
    assert pipeline[-1].binner_.feature_names_in_.tolist() == ["income", "region"]
    assert pipeline.score(X).shape == (len(X),)
    assert clone(pipeline).get_params()["ivselector__max_iv"] == 1
    binned = make_pipeline(IVSelector(max_iv=1), TreeBinner(output="woe")).fit(X, y)
    assert binned.get_feature_names_out().tolist() == ["income", "region"]
    assert binned.transform(X).shape == (len(X), 2)
    # The binner given is cloned and fitted on every column.
    binner = TreeBinner(max_bins=2)
    selector = IVSelector(binner).fit(X, y)
    assert not hasattr(binner, "columns_")
    assert selector.binner_.n_bins_.max() <= 2


@pytest.mark.parametrize("params, target, message", [
    ({"min_iv": 0.5, "max_iv": 0.1}, "binary", "max_iv=0.1 is below min_iv=0.5"),
    ({"min_iv": -1}, "binary", "min_iv"),
    ({"k": 0}, "binary", "'k'"),
    ({}, "multiclass", "binary target"),
    ({}, "continuous", "binary target"),
])
def test_bad_input_is_refused(credit, params, target, message):
    X, y = credit
    y = {"binary": y, "multiclass": y + (X.noise > 0), "continuous": y + X.noise}[target]
    with pytest.raises(ValueError, match=message):
        IVSelector(**params).fit(X, y)


def test_transform_refuses_other_columns(ranked):
    X, y, _ = ranked
    selector = IVSelector().fit(X, y)
    with pytest.raises(ValueError, match="feature names"):
        selector.transform(X.rename(columns={"income": "salary"}))
