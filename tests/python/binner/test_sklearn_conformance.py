"""scikit-learn's own estimator checks, and the meta-estimators users put TreeBinner in."""
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.utils.estimator_checks import parametrize_with_checks

from binora import Scorecard, TreeBinner


# These checks fit a y of classes 1 and 2, whose event no convention names: a binary fit refuses
# it without pos_label, as scikit-learn's metrics do.
NO_EVENT_CHECKS = ["check_estimators_dtypes", "check_sample_weights_pandas_series",
                   "check_sample_weights_not_an_array", "check_sample_weights_shape",
                   "check_sample_weights_not_overwritten"]


def expected_failed_checks(estimator):
    return {name: "y of classes 1 and 2 needs pos_label" for name in NO_EVENT_CHECKS} | {
        "check_sample_weight_equivalence_on_dense_data":
            "min_bin_size counts rows, not weight: a row of weight 2 is one row, two copies of "
            "it are two, so the trees may differ",
    }


@pytest.mark.filterwarnings("ignore::binora.DegenerateColumnWarning")
@parametrize_with_checks([TreeBinner(), TreeBinner(output="rate", n_jobs=2)],
                         expected_failed_checks=expected_failed_checks)
def test_sklearn_estimator_checks(estimator, check):
    check(estimator)


def expected_failed_scorecard_checks(estimator):
    points = "score(X) gives points and refuses a y: scoring needs e.g. scoring='roc_auc'"
    return {name: "y of classes 1 and 2 needs pos_label" for name in NO_EVENT_CHECKS + [
        "check_classifier_data_not_an_array", "check_classifiers_classes"]} | {
        "check_fit_score_takes_y": points, "check_pipeline_consistency": points,
        "check_n_features_in_after_fitting": points}


@pytest.mark.filterwarnings("ignore::binora.DegenerateColumnWarning")
@pytest.mark.filterwarnings("ignore::binora.UnmetConstraintWarning")
@parametrize_with_checks([Scorecard()], expected_failed_checks=expected_failed_scorecard_checks)
def test_sklearn_classifier_checks_of_the_scorecard(estimator, check):
    check(estimator)


def test_pipeline_with_logistic_regression_in_cross_validation_and_grid_search(credit):
    X, y = credit
    pipeline = make_pipeline(TreeBinner(output="woe"), LogisticRegression())
    scores = cross_val_score(pipeline, X, y, cv=3, scoring="roc_auc")
    assert scores.min() > 0.7
    search = GridSearchCV(pipeline, {"treebinner__max_bins": [2, 8],
                                     "treebinner__output": ["woe", "onehot"]},
                          cv=3, scoring="roc_auc").fit(X, y)
    assert search.best_params_["treebinner__max_bins"] == 8
    assert search.predict_proba(X).shape == (len(y), 2)


def test_column_transformer_passes_columns_by_name(credit):
    X, y = credit
    transformer = ColumnTransformer([("bins", TreeBinner(output="woe"), ["income", "region"]),
                                     ("raw", "passthrough", ["noise"])])
    transformer.set_output(transform="pandas")
    out = transformer.fit_transform(X, y)
    assert list(out.columns) == ["bins__income", "bins__region", "raw__noise"]
    fitted = transformer.named_transformers_["bins"]
    # set_output reaches the inner binner, which then returns a frame too.
    np.testing.assert_array_equal(out["bins__income"],
                                  fitted.transform(X[["income", "region"]])["income"])
