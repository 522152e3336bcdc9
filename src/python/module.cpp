// The Binora extension module. PYBIND11_MODULE refuses to import under a Python version other
// than the one the module was compiled for.
#include "python/bindings.hpp"

PYBIND11_MODULE(Binora, m) {
  binora_python::bindUnivariate(m);
  binora_python::bindCategorical(m);
}
