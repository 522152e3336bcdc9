// Python classes for the categorical discretizers. Each wrapper owns one discretizer, which
// carries the criterion chosen by name at construction.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "categorical/categorical_classification_discretizer.hpp"
#include "categorical/categorical_regression_discretizer.hpp"
#include "python/bindings.hpp"
#include "python/conversions.hpp"
#include "python/registration.hpp"

namespace binora_python {
namespace {

// Operations shared by the categorical wrappers.
template <typename Discretizer>
class CategoricalWrapper {
 public:
  explicit CategoricalWrapper(CriterionType criterion) : discretizer(criterion) {}

  // Makes no checkTrained call of its own, unlike the getters below, so an untrained discretizer
  // is left to discretizer.transform to deal with.
  py::array_t<unsigned long long> transform(const FloatArray& X) const {
    const arma::Mat<float> Xt = toFeatureMajorMatrix(X);
    // unsigned long is 32 bits wide on 64-bit Windows and 64 bits on 64-bit Linux; converting to
    // unsigned long long on return gives Python the same element type on both.
    arma::Row<unsigned long> bins;
    discretizer.transform(Xt, bins);
    return toUInt64Array(bins);
  }

  // checkTrained must come before the field is read, so that the untrained case is handled there
  // and not by the list conversion.
  py::list getLeafNodeWeights() const {
    discretizer.checkTrained();
    return toFloatList(discretizer.leafNodeWeights);
  }

  py::list getInSampleDiscretizations() const {
    discretizer.checkTrained();
    return toListOfUInt64Arrays(discretizer.inSampleDiscretizations);
  }

  // The return type is deduced from toPredictionArray, so each discretizer's own type of
  // binPredictions selects the array type without a further template parameter.
  auto getBinPredictions() const {
    discretizer.checkTrained();
    return toPredictionArray(discretizer.binPredictions);
  }

  // Neither accessor calls checkTrained, so both work before Train; the setter overwrites the
  // field as given, with no range check.
  size_t getNumLeaves() const { return discretizer.numLeaves; }
  void setNumLeaves(size_t numLeaves) { discretizer.numLeaves = numLeaves; }

 protected:
  // Protected because the derived classes' Train methods call it directly.
  Discretizer discretizer;
};

class CategoricalClassificationDiscretizerPy
    : public CategoricalWrapper<CategoricalClassificationDiscretizer> {
 public:
  // The name is turned into a criterion before the base is constructed, so if that conversion
  // throws, no discretizer is created.
  explicit CategoricalClassificationDiscretizerPy(std::string criterion)
      : CategoricalWrapper(classificationCriterion(std::move(criterion))) {}

  void Train(const FloatArray& X, const UInt64Array& features, const UInt64Array& y,
             size_t numClasses, size_t minLeafSize, double minGainSplit, size_t maxDepth,
             size_t maxLeafNodes, const py::object& sample_weight) {
    // The named local keeps the prepared inputs alive until Train returns.
    auto args = prepareTrain(X, features, y, sample_weight);
    discretizer.Train(args.X, args.features, args.y, numClasses, minLeafSize, minGainSplit,
                      maxDepth, maxLeafNodes, args.weights);
  }
};

class CategoricalRegressionDiscretizerPy
    : public CategoricalWrapper<CategoricalRegressionDiscretizer> {
 public:
  explicit CategoricalRegressionDiscretizerPy(std::string criterion)
      : CategoricalWrapper(regressionCriterion(std::move(criterion))) {}

  // Targets arrive as floats and there is no class count; otherwise the steps match the
  // classification wrapper.
  void Train(const FloatArray& X, const UInt64Array& features, const FloatArray& y,
             size_t minLeafSize, double minGainSplit, size_t maxDepth, size_t maxLeafNodes,
             const py::object& sample_weight) {
    auto args = prepareTrain(X, features, y, sample_weight);
    discretizer.Train(args.X, args.features, args.y, minLeafSize, minGainSplit, maxDepth,
                      maxLeafNodes, args.weights);
  }
};

}  // namespace

// The wrappers sit in an unnamed namespace, so this function is how the rest of the module reaches
// them.
void bindCategorical(py::module_& m) {
  defineClassificationClass<CategoricalClassificationDiscretizerPy>(
      m, "CategoricalClassificationDiscretizer");
  defineRegressionClass<CategoricalRegressionDiscretizerPy>(m, "CategoricalRegressionDiscretizer");
}

}  // namespace binora_python
