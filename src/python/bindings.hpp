// One registration function per class family of the Binora module.
#pragma once

#include <pybind11/pybind11.h>

namespace binora_python {

// UnivariateClassificationDiscretizer and UnivariateRegressionDiscretizer.
void bindUnivariate(pybind11::module_& m);

// CategoricalClassificationDiscretizer and CategoricalRegressionDiscretizer.
void bindCategorical(pybind11::module_& m);

}  // namespace binora_python
