import numpy as np
import pytest

import Binora

REGRESSION_MESSAGE = "criterion must be 'squared_error' or 'absolute_error' (got '{}')"

# Targets whose mean and median part: bins predict 4 (mean) or 1 (median) on the left group.
X = np.array([[1], [2], [3], [10], [11], [12], [np.nan]], np.float32)
Y = np.array([1, 1, 10, 20, 20, 20, 5], np.float32)
FEATURES = np.array([0], np.uint64)


def left_prediction(criterion):
    d = Binora.UnivariateRegressionDiscretizer(criterion)
    d.Train(X, FEATURES, Y, maxLeafNodes=2)
    return float(d.getBinPredictions()[0])


@pytest.mark.parametrize(
    "criterion, prediction",
    [("squared_error", 4.0), ("mse", 4.0), (" MSE\t", 4.0), ("absolute_error", 1.0),
     ("MAE", 1.0), (b"absolute_error", 1.0)],
)
def test_criterion_names_select_the_loss(criterion, prediction):
    assert left_prediction(criterion) == prediction


def test_default_criterion_is_squared_error():
    d = Binora.UnivariateRegressionDiscretizer()
    d.Train(X, FEATURES, Y, maxLeafNodes=2)
    assert d.getBinPredictions()[0] == 4.0


@pytest.mark.parametrize("criterion, shown", [(" Huber ", "huber"), ("gini", "gini"), ("", "")])
def test_unknown_criterion_is_refused(criterion, shown):
    with pytest.raises(ValueError) as error:
        Binora.UnivariateRegressionDiscretizer(criterion)
    assert str(error.value) == REGRESSION_MESSAGE.format(shown)


@pytest.mark.parametrize("criterion", ["squared_error", "absolute_error"])
def test_results_and_their_types(criterion):
    d = Binora.UnivariateRegressionDiscretizer(criterion)
    d.Train(X, FEATURES, Y, sample_weight=np.arange(1, 8))
    predictions = d.getBinPredictions()
    assert predictions.dtype == np.float32 and len(predictions) == d.numLeaves
    assert d.getLeafNodeWeights()[-1] == 7.0
    assert d.getInSampleDiscretizations()[-1].tolist() == [6]
    bins = d.transform(np.array([[np.inf], [2.5], [2.6]], np.float32)).tolist()
    assert bins == [d.numLeaves, 0, 1]
    with pytest.raises(TypeError):
        d.Train(X, FEATURES, Y, numClasses=2)  # regression has no classes


def test_weightless_leaf_has_no_mean_and_keeps_the_earlier_fit():
    d = Binora.UnivariateRegressionDiscretizer("squared_error")
    d.Train(X, FEATURES, Y)
    expected = (d.numLeaves, d.getBinPredictions().tolist())
    with pytest.raises(RuntimeError, match="Not possible to have a partition of weight 0"):
        d.Train(X, FEATURES, Y, sample_weight=np.zeros(len(Y)))
    assert (d.numLeaves, d.getBinPredictions().tolist()) == expected


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_absolute_error_refuses_non_finite_targets(bad):
    d = Binora.UnivariateRegressionDiscretizer("mae")
    d.Train(X, FEATURES, Y)
    expected = d.getBinPredictions().tolist()
    y = Y.copy()
    y[2] = bad
    with pytest.raises(ValueError, match="y must be finite for the absolute_error criterion"):
        d.Train(X, FEATURES, y)
    assert d.getBinPredictions().tolist() == expected

    # Targets of samples whose feature value is missing never reach the median search.
    y = Y.copy()
    y[6] = bad
    d.Train(X, FEATURES, y)
    assert d.getInSampleDiscretizations()[-1].tolist() == [6]


def test_squared_error_with_a_nan_target_grows_a_single_leaf():
    y = Y.copy()
    y[0] = np.nan
    d = Binora.UnivariateRegressionDiscretizer("squared_error")
    d.Train(X, FEATURES, y)
    assert d.numLeaves == 1
    assert np.isnan(d.getBinPredictions()[0])
