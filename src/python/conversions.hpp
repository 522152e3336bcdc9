// Conversions between NumPy arrays and Armadillo objects. An array that comes in with the layout
// and type the core reads is read in place for the length of the call, which holds the GIL, so
// nothing writes it meanwhile, and the core keeps no reference to it; any other array is copied
// into a new Armadillo buffer. Every result goes out as a new NumPy array.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/armadillo.hpp"
#include "core/criterion_type.hpp"

namespace binora_python {

namespace py = pybind11;

// Array parameters accept anything NumPy can convert, cast with NumPy's unsafe-cast rules.
using FloatArray = py::array_t<float, py::array::forcecast>;
using UInt64Array = py::array_t<unsigned long long, py::array::forcecast>;

// (N_samples, N_features) -> an N_features x N_samples matrix whose column i is sample i: the
// C-ordered array's own memory has that layout.
arma::Mat<float> toFeatureMajorMatrix(const FloatArray& X);

// None -> an empty row, which training reads as unit weights without making or scanning them;
// otherwise a copy of a 1-D array of exactly n weights, cast to float32.
arma::Row<float> makeSampleWeights(const py::object& sample_weight, size_t n);

// 1-D arrays, read in place when contiguous; the caller has checked ndim == 1.
arma::Col<unsigned long long> toColumn(const UInt64Array& array);
arma::Row<unsigned long> toLabelRow(const UInt64Array& array);
arma::Row<float> toValueRow(const FloatArray& array);

// New 1-D NumPy arrays holding copies of the given sequences.
py::array_t<unsigned long long> toUInt64Array(const arma::Row<unsigned long>& row);
py::array_t<unsigned long long> toUInt64Array(const std::vector<size_t>& values);
py::array_t<float> toFloat32Array(const std::vector<float>& values);
// Bin predictions as NumPy arrays: uint64 classes or float32 values.
inline py::array_t<unsigned long long> toPredictionArray(const std::vector<unsigned long>& values) {
  return toUInt64Array(values);
}
inline py::array_t<float> toPredictionArray(const std::vector<float>& values) {
  return toFloat32Array(values);
}
py::list toListOfUInt64Arrays(const std::vector<std::vector<size_t>>& lists);
py::list toFloatList(const std::vector<double>& values);

// Checked, copied arguments of a Train call, in the layout the core expects.
template <typename TargetRow>
struct TrainArguments {
  arma::Mat<float> X;                      // N_features x N_samples
  arma::Col<unsigned long long> features;  // feature rows of X
  TargetRow y;                             // one target per sample
  arma::Row<float> weights;                // one weight per sample; empty for unit weights
};

// Runs the binding layer's checks of Train in order and copies every argument.
TrainArguments<arma::Row<unsigned long>> prepareTrain(const FloatArray& X,
                                                      const UInt64Array& features,
                                                      const UInt64Array& y,
                                                      const py::object& sample_weight);
TrainArguments<arma::Row<float>> prepareTrain(const FloatArray& X, const UInt64Array& features,
                                              const FloatArray& y, const py::object& sample_weight);

// The criterion name with surrounding whitespace removed and lower-cased, byte by byte with the
// platform's character classification.
std::string normalizeCriterion(std::string name);
// The criterion a classification class (Gini or Entropy) or a regression class (SquaredError or
// AbsoluteError) selects by name, aliases included; std::invalid_argument for any other name.
CriterionType classificationCriterion(std::string criterion);
CriterionType regressionCriterion(std::string criterion);

}  // namespace binora_python
