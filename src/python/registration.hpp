// Registration of a discretizer wrapper as a Python class. The four classes share their members,
// parameter names and defaults; they differ only in the target kind.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace binora_python {

namespace py = pybind11;

// Members after __init__ and Train, in the order every class registers them.
template <typename Wrapper>
void defineOutputs(py::class_<Wrapper>& cls) {
  cls.def("getLeafNodeWeights", &Wrapper::getLeafNodeWeights)
      .def("transform", &Wrapper::transform, py::arg("X"))
      .def("getInSampleDiscretizations", &Wrapper::getInSampleDiscretizations)
      .def("getBinPredictions", &Wrapper::getBinPredictions)
      .def_property("numLeaves", &Wrapper::getNumLeaves, &Wrapper::setNumLeaves);
}

// A class trained against class labels 0 .. numClasses - 1.
template <typename Wrapper>
void defineClassificationClass(py::module_& m, const char* name) {
  py::class_<Wrapper> cls(m, name);
  cls.def(py::init<std::string>(), py::arg("criterion") = "gini")
      .def("Train", &Wrapper::Train, py::arg("X"), py::arg("features"), py::arg("y"),
           py::arg("numClasses"), py::arg("minLeafSize") = size_t{1},
           py::arg("minGainSplit") = 1e-7, py::arg("maxDepth") = size_t{0},
           py::arg("maxLeafNodes") = size_t{0}, py::arg("sample_weight") = py::none());
  defineOutputs(cls);
}

// A class trained against real-valued targets.
template <typename Wrapper>
void defineRegressionClass(py::module_& m, const char* name) {
  py::class_<Wrapper> cls(m, name);
  cls.def(py::init<std::string>(), py::arg("criterion") = "squared_error")
      .def("Train", &Wrapper::Train, py::arg("X"), py::arg("features"), py::arg("y"),
           py::arg("minLeafSize") = size_t{1}, py::arg("minGainSplit") = 1e-7,
           py::arg("maxDepth") = size_t{0}, py::arg("maxLeafNodes") = size_t{0},
           py::arg("sample_weight") = py::none());
  defineOutputs(cls);
}

}  // namespace binora_python
