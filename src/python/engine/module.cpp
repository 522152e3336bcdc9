// The native engine module of the binora package.
#include <pybind11/pybind11.h>

namespace binora_engine {
void bindEngine(pybind11::module_& m);
void bindTransform(pybind11::module_& m);
}  // namespace binora_engine

PYBIND11_MODULE(_engine, m) {
  binora_engine::bindEngine(m);
  binora_engine::bindTransform(m);
}
