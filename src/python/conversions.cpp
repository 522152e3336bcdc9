/*
 * Turns the NumPy arguments of a Train or transform call into Armadillo objects, and results back
 * into new NumPy arrays or lists. The two prepareTrain overloads choose the target type and hand
 * over to prepare, which converts and checks X, features, y and the weights in that order. X,
 * features and y may come out as views of NumPy's memory, so the arrays passed in must outlive the
 * returned TrainArguments, while given weights are copied. The criterion functions normalise a
 * name and map it to a CriterionType, or throw.
 */
#include "python/conversions.hpp"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace binora_python {
namespace {

// A copy of a 1-D array of any stride, every entry written once.
template <typename Vector, typename Array>
Vector copyVector(const Array& array) {
  const auto view = array.template unchecked<1>();
  Vector out(static_cast<size_t>(view.shape(0)), arma::fill::none);
  for (py::ssize_t i = 0; i < view.shape(0); ++i) out[i] = view(i);
  return out;
}

// A 1-D array as an Armadillo vector over its own memory when contiguous, else a copy. Only for
// an array the caller holds for the whole call (a parameter, not a converted temporary). The
// core only reads its inputs, so the const_cast never leads to a write.
template <typename Vector, typename Array>
Vector readVector(const Array& array) {
  using Element = typename Vector::elem_type;
  // The cast below reads one element type as another, such as unsigned long long as unsigned long,
  // which works only where both have the same width.
  static_assert(sizeof(Element) == sizeof(typename Array::value_type));
  const size_t n = static_cast<size_t>(array.shape(0));
  // Strides are in bytes: a contiguous uint64 array has 8, while a slice with step 2 has 16 and is
  // copied. The last two constructor arguments mean no copy and a fixed size, so the vector stays
  // bound to the borrowed memory.
  if (n > 0 && array.strides(0) == static_cast<py::ssize_t>(sizeof(Element)))
    return Vector(reinterpret_cast<Element*>(const_cast<typename Array::value_type*>(array.data())),
                  n, false, true);
  return copyVector<Vector>(array);
}

template <typename TargetRow, typename TargetArray, typename ToRow>
TrainArguments<TargetRow> prepare(const FloatArray& X, const UInt64Array& features,
                                  const TargetArray& y, const py::object& sample_weight,
                                  ToRow toRow) {
  TrainArguments<TargetRow> args;
  args.X = toFeatureMajorMatrix(X);
  // Checked before toColumn, because readVector takes the length from the first axis alone.
  if (features.ndim() != 1) throw std::invalid_argument("features must be a 1D numpy array");
  args.features = toColumn(features);
  if (y.ndim() != 1) throw std::invalid_argument("y must be a 1D numpy array");
  args.y = toRow(y);
  // X is already transposed here, so its columns are the samples: input of shape (100, 3) becomes
  // 3 x 100, and y must hold 100 targets.
  if (args.y.n_elem != args.X.n_cols) throw std::invalid_argument("y length must match X.shape[0]");
  args.weights = makeSampleWeights(sample_weight, args.y.n_elem);
  return args;
}

}  // namespace

arma::Mat<float> toFeatureMajorMatrix(const FloatArray& X) {
  if (X.ndim() != 2)
    throw std::invalid_argument("X must be a 2D numpy array with shape (N_samples, N_features)");
  const size_t numSamples = static_cast<size_t>(X.shape(0));
  const size_t numFeatures = static_cast<size_t>(X.shape(1));
  // A C-ordered (N_samples, N_features) array has the memory layout of a column-major
  // N_features x N_samples matrix.
  if ((X.flags() & py::array::c_style) && numSamples > 0 && numFeatures > 0)
    return arma::Mat<float>(const_cast<float*>(X.data()), numFeatures, numSamples, false, true);
  // Reached for input that is not C-contiguous and when either dimension is 0. The inner loop runs
  // over the features, so it fills one sample's column at a time, in memory order.
  arma::Mat<float> out(numFeatures, numSamples, arma::fill::none);  // every entry is written
  const auto view = X.unchecked<2>();
  for (size_t i = 0; i < numSamples; ++i)
    for (size_t f = 0; f < numFeatures; ++f) out.at(f, i) = view(i, f);
  return out;
}

arma::Row<float> makeSampleWeights(const py::object& sample_weight, size_t n) {
  if (sample_weight.is_none()) return arma::Row<float>();
  // When the conversion fails, ensure clears the Python error and gives a null handle, so the test
  // below can raise its own message.
  const FloatArray weights = FloatArray::ensure(sample_weight);
  if (!weights)
    throw std::invalid_argument("sample_weights must be convertible to a float32 numpy array");
  if (weights.ndim() != 1) throw std::invalid_argument("sample_weights must be a 1D numpy array");
  // The array may be a converted temporary that dies on return, so the row must own its values;
  // readVector could leave it pointing at freed memory.
  arma::Row<float> row = copyVector<arma::Row<float>>(weights);
  if (row.n_elem != n) throw std::invalid_argument("sample_weights length must match X.shape[0]");
  return row;
}

arma::Col<unsigned long long> toColumn(const UInt64Array& array) {
  return readVector<arma::Col<unsigned long long>>(array);
}

arma::Row<unsigned long> toLabelRow(const UInt64Array& array) {
  return readVector<arma::Row<unsigned long>>(array);
}

arma::Row<float> toValueRow(const FloatArray& array) { return readVector<arma::Row<float>>(array); }

py::array_t<unsigned long long> toUInt64Array(const arma::Row<unsigned long>& row) {
  py::array_t<unsigned long long> out(static_cast<py::ssize_t>(row.n_elem));
  // The byte copy relies on unsigned long being as wide as unsigned long long, which readVector
  // asserts when toLabelRow instantiates it.
  if (row.n_elem > 0)
    std::memcpy(out.mutable_data(), row.memptr(), row.n_elem * sizeof(unsigned long));
  return out;
}

// Class predictions also come through here from toPredictionArray, which passes a vector of
// unsigned long and so compiles only where size_t is that type.
py::array_t<unsigned long long> toUInt64Array(const std::vector<size_t>& values) {
  py::array_t<unsigned long long> out(static_cast<py::ssize_t>(values.size()));
  if (!values.empty())
    std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(size_t));
  return out;
}

py::array_t<float> toFloat32Array(const std::vector<float>& values) {
  py::array_t<float> out(static_cast<py::ssize_t>(values.size()));
  if (!values.empty())
    std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(float));
  return out;
}

py::list toListOfUInt64Arrays(const std::vector<std::vector<size_t>>& lists) {
  py::list out;
  for (const auto& values : lists) out.append(toUInt64Array(values));
  return out;
}

py::list toFloatList(const std::vector<double>& values) {
  py::list out;
  for (double value : values) out.append(py::float_(value));
  return out;
}

TrainArguments<arma::Row<unsigned long>> prepareTrain(const FloatArray& X,
                                                      const UInt64Array& features,
                                                      const UInt64Array& y,
                                                      const py::object& sample_weight) {
  return prepare<arma::Row<unsigned long>>(X, features, y, sample_weight, toLabelRow);
}

TrainArguments<arma::Row<float>> prepareTrain(const FloatArray& X, const UInt64Array& features,
                                              const FloatArray& y,
                                              const py::object& sample_weight) {
  return prepare<arma::Row<float>>(X, features, y, sample_weight, toValueRow);
}

std::string normalizeCriterion(std::string name) {
  // The cast matters because std::isspace and std::tolower are undefined for negative values other
  // than EOF, which a plain char can hold for non-ASCII bytes.
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t begin = 0;
  while (begin < name.size() && isSpace(name[begin])) ++begin;
  // Stopping at begin handles a name of spaces only: it becomes empty and matches no criterion.
  // For "  Gini " begin is 2 and end is 6, which leaves "Gini" to be lower-cased.
  size_t end = name.size();
  while (end > begin && isSpace(name[end - 1])) --end;
  name = name.substr(begin, end - begin);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

CriterionType classificationCriterion(std::string criterion) {
  const std::string name = normalizeCriterion(std::move(criterion));
  if (name == "gini") return CriterionType::Gini;
  if (name == "entropy" || name == "log_loss") return CriterionType::Entropy;
  throw std::invalid_argument("criterion must be 'gini', 'entropy', or 'log_loss' (got '" + name +
                              "')");
}

CriterionType regressionCriterion(std::string criterion) {
  const std::string name = normalizeCriterion(std::move(criterion));
  if (name == "squared_error" || name == "mse") return CriterionType::SquaredError;
  if (name == "absolute_error" || name == "mae") return CriterionType::AbsoluteError;
  throw std::invalid_argument("criterion must be 'squared_error' or 'absolute_error' (got '" +
                              name + "')");
}

}  // namespace binora_python
