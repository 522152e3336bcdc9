// The arrays the engine's bindings take: converted at the boundary only when their dtype or
// layout differ from what the C++ code reads.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace binora_engine {

namespace py = pybind11;

// A C-contiguous array of E, converted (copied) only when the argument is not one already.
template <typename E>
using Array = py::array_t<E, py::array::c_style | py::array::forcecast>;

}  // namespace binora_engine
