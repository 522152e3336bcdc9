"""Scorecard: points add up to the score, the score is the model's log-odds scaled, the SQL
gives the same doubles, and it behaves as a scikit-learn classifier."""

import pickle
import sqlite3

import numpy as np
import pandas as pd
import polars as pl
import pytest
from sklearn.base import clone
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline

from binora import IVSelector, Scorecard, TreeBinner


@pytest.fixture
def bad_good(credit):
    """The credit table with its target as "bad" / "good" labels, "bad" the event."""
    X, y = credit
    return X, np.where(y == 1, "bad", "good")


def points_of_rows(card, X):
    """Each row's points per characteristic, from the points table."""
    table = card.points_table()
    bins = TreeBinner.from_dict(card.binner_.to_dict() | {
        "params": card.binner_.to_dict()["params"] | {"output": "index"}}).transform(X)
    columns = []
    for j, name in enumerate(card.binner_.feature_names_in_):
        points = table[table.characteristic == name].points.to_numpy()
        columns.append(points[bins[:, j]])
    return np.column_stack(columns)


@pytest.mark.parametrize("intercept", ["spread", "separate"])
@pytest.mark.parametrize("rounding", [False, True])
def test_points_add_up_to_the_score(credit, intercept, rounding):
    X, y = credit
    card = Scorecard(intercept=intercept, rounding=rounding).fit(X, y)
    table = card.points_table()
    base = table.points[table.characteristic == "(base)"].sum()
    assert (base == 0) == (intercept == "spread")
    total = np.full(len(X), base)
    for column in points_of_rows(card, X).T:
        total = total + column
    np.testing.assert_array_equal(card.score(X), total)
    if rounding:
        np.testing.assert_array_equal(table.points, np.round(table.points))


@pytest.mark.parametrize("intercept", ["spread", "separate"])
def test_the_score_is_the_scaled_log_odds(bad_good, intercept):
    X, y = bad_good
    card = Scorecard(TreeBinner(pos_label="bad"), pdo=40, base_score=500, base_odds=20,
                     intercept=intercept).fit(X, y)
    # classes_ are ["bad", "good"]: the estimator's log-odds are of "good", the good:bad odds.
    assert list(card.classes_) == ["bad", "good"]
    proba = card.predict_proba(X)
    log_odds_good = np.log(proba[:, 1] / proba[:, 0])
    expected = 500 + 40 / np.log(2) * (log_odds_good - np.log(20))
    np.testing.assert_allclose(card.score(X), expected, rtol=0, atol=1e-9)
    # A riskier row scores lower.
    assert card.score(X)[y == "bad"].mean() < card.score(X)[y == "good"].mean()


def test_points_table_holds_the_models_terms(credit):
    X, y = credit
    card = Scorecard(intercept="separate").fit(X, y)
    table = card.points_table()
    assert list(table.columns) == ["characteristic", "bin", "label", "woe", "coefficient",
                                   "points"]
    for j, name in enumerate(X.columns):
        rows = table[table.characteristic == name]
        binning = card.binner_.binning_table(name).iloc[:-1]
        assert rows.label.tolist() == binning.label.tolist()
        np.testing.assert_array_equal(rows.woe, binning.woe)
        np.testing.assert_allclose(rows.points, -card.factor_ * rows.coefficient * rows.woe,
                                   atol=1e-12)
    base = table.iloc[0]
    assert base.characteristic == "(base)"
    assert base.points == pytest.approx(card.offset_ - card.factor_ * base.coefficient)


def test_predict_and_predict_proba_are_the_estimators_on_woe(credit):
    X, y = credit
    card = Scorecard().fit(X, y)
    woe = TreeBinner(output="woe").fit(X, y).transform(X)
    model = LogisticRegression().fit(woe, y)
    np.testing.assert_allclose(card.predict_proba(X), model.predict_proba(woe))
    np.testing.assert_array_equal(card.predict(X), model.predict(woe))


def test_weights_pass_through(credit):
    X, y = credit
    weights = np.random.default_rng(0).uniform(0.5, 2.0, size=len(y))
    card = Scorecard(estimator=LogisticRegression(class_weight="balanced")).fit(
        X, y, sample_weight=weights)
    binner = TreeBinner(output="woe", target_type="binary").fit(X, y, sample_weight=weights)
    woe = binner.transform(X)
    model = LogisticRegression(class_weight="balanced").fit(woe, y, sample_weight=weights)
    np.testing.assert_allclose(card.estimator_.coef_, model.coef_)
    np.testing.assert_allclose(card.binner_.transform(X), woe)


def test_frames_of_every_kind(credit):
    X, y = credit
    card = Scorecard().fit(X, y)
    np.testing.assert_array_equal(card.score(pl.from_pandas(X)), card.score(X))
    np.testing.assert_array_equal(Scorecard().fit(pl.from_pandas(X), y).score(X), card.score(X))
    numeric = X[["income", "noise"]]
    np.testing.assert_array_equal(Scorecard().fit(numeric.to_numpy(), y).score(numeric.to_numpy()),
                                  Scorecard().fit(numeric, y).score(numeric))


def test_scikit_learn_tools(credit):
    X, y = credit
    scores = cross_val_score(Scorecard(), X, y, cv=3, scoring="roc_auc")
    assert scores.min() > 0.7
    search = GridSearchCV(Scorecard(TreeBinner(max_bins=3)), {"binner__max_bins": [2, 4]},
                          cv=3, scoring="roc_auc").fit(X, y)
    assert search.best_params_["binner__max_bins"] in (2, 4)
    card = Scorecard(pdo=30).fit(X, y)
    assert clone(card).get_params()["pdo"] == 30
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(card)).score(X), card.score(X))
    pipeline = make_pipeline(IVSelector(min_iv=0.05), Scorecard()).fit(X, y)
    assert list(pipeline[-1].feature_names_in_) == ["income", "region"]


@pytest.mark.parametrize("make, message", [
    (lambda X, y: Scorecard().fit(X, y + (X.income > 1)), "binary target"),
    (lambda X, y: Scorecard().fit(X, X.income.fillna(0)), "binary target"),
    (lambda X, y: Scorecard(pdo=0).fit(X, y), "pdo"),
    (lambda X, y: Scorecard(pdo=-20).fit(X, y), "pdo"),
    (lambda X, y: Scorecard(base_odds=0).fit(X, y), "base_odds"),
    (lambda X, y: Scorecard(intercept="inside").fit(X, y), "intercept"),
    # Columns other than fit's, in errors that name the scorecard.
    (lambda X, y: Scorecard().fit(X.to_numpy(), y).score(X.to_numpy()[:, :1]),
     "but Scorecard is expecting 3 features"),
    (lambda X, y: Scorecard().fit(X.to_numpy(), y).predict_proba(X.to_numpy()[:, :1]),
     "but Scorecard is expecting 3 features"),
])
def test_bad_input_is_refused(credit, make, message):
    X, y = credit
    with pytest.raises(ValueError, match=message):
        make(X, y)


def test_score_with_a_target_points_to_a_scoring(credit):
    X, y = credit
    card = Scorecard().fit(X, y)
    with pytest.raises(TypeError, match="scoring='roc_auc'"):
        card.score(X, y)


def test_a_non_linear_estimator_is_refused(credit):
    from sklearn.tree import DecisionTreeClassifier

    X, y = credit
    with pytest.raises(ValueError, match="linear classifier"):
        Scorecard(estimator=DecisionTreeClassifier()).fit(X, y)


@pytest.mark.parametrize("dialect", ["sqlite", "duckdb"])
@pytest.mark.parametrize("rounding", [False, True])
def test_sql_gives_the_same_points_and_scores(credit, dialect, rounding):
    X, y = credit
    X = X.rename(columns={"region": "it's \"region\""})
    X.loc[::7, "it's \"region\""] = "O'Neil"
    card = Scorecard(intercept="separate", rounding=rounding).fit(X, y)
    rows = X.copy()
    rows.loc[:5, "it's \"region\""] = ["never seen", None, "north", "O'Neil", "", "north"]
    rows.insert(0, "id", np.arange(len(rows)))
    if dialect == "sqlite":
        connection = sqlite3.connect(":memory:")
        rows.to_sql("apps", connection, index=False)
    else:
        duckdb = pytest.importorskip("duckdb")
        connection = duckdb.connect()
        connection.register("frame", rows)
        connection.execute("CREATE TABLE apps AS SELECT * FROM frame")
    sql = card.to_sql("apps", dialect, keep=["id"])
    try:
        got = np.array(connection.execute(f"SELECT * FROM ({sql}) AS q ORDER BY id").fetchall())
    finally:
        connection.close()
    frame = rows.drop(columns="id")
    np.testing.assert_array_equal(got[:, 1:-1].astype(float), points_of_rows(card, frame))
    np.testing.assert_array_equal(got[:, -1].astype(float), card.score(frame))


def test_stability_of_the_score_and_the_characteristics(credit):
    X, y = credit
    card = Scorecard().fit(X, y)
    same = card.stability(X)
    assert same.loc[("score", "Totals"), "psi"] == pytest.approx(0, abs=1e-12)
    assert same.loc[("score", "Totals"), "count_fit"] == len(X)
    shifted = X.assign(income=X.income + 1)
    report = card.stability(shifted, y)
    assert report.loc[("score", "Totals"), "psi"] > 0.1
    assert report.loc[("income", "Totals"), "psi"] > 0.1
    assert report.loc[("region", "Totals"), "psi"] == pytest.approx(0, abs=1e-12)
    assert "iv_new" in report.columns


def test_numbers_beyond_the_fitted_range_are_unseen(credit):
    X, y = credit
    card = Scorecard(TreeBinner(special_values=[-999])).fit(X.assign(noise=X.noise.clip(-2, 2)),
                                                           y)
    new = X.iloc[:10].assign(noise=[-2.0, 2.0, 2.5, -3.0, -999.0, np.nan, 0.0, 0.0, 0.0, 0.0])
    report = card.stability(new)
    noise = report.loc["noise"]
    assert noise.loc["Unseen", "count_new"] == 2  # 2.5 and -3; the special and NaN are not
    assert noise.count_new.iloc[:-1].sum() == 10
    assert noise.loc["Unseen", "label"] == "Unseen"


def test_stability_of_dask_collections_and_its_plot(credit):
    dd = pytest.importorskip("dask.dataframe")
    import dask

    X, y = credit
    card = Scorecard().fit(X, y)
    shifted = X.assign(income=X.income * 1.5 + 0.5, noise=X.noise * 3)
    with dask.config.set(scheduler="synchronous"):
        lazy = card.stability(dd.from_pandas(shifted, npartitions=3))
    pd.testing.assert_frame_equal(lazy, card.stability(shifted))
    assert lazy.loc[("noise", "Unseen"), "count_new"] > 0
    ax = card.plot_stability(shifted)
    assert len(ax.containers) == 2 and ax.get_title().startswith("score: PSI")
