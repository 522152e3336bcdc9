// Python classes for the univariate discretizers. Each wrapper owns one discretizer, held in a
// variant whose alternative the criterion name selects; every operation visits the variant.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "core/block_cache.hpp"
#include "mae/absolute_error_splitter.hpp"
#include "python/bindings.hpp"
#include "python/conversions.hpp"
#include "python/registration.hpp"
#include "univariate/univariate_classification_discretizer.hpp"
#include "univariate/univariate_regression_discretizer.hpp"

namespace binora_python {
namespace {

// Operations shared by the univariate wrappers; Variant holds the concrete discretizers.
template <typename Variant>
class UnivariateWrapper {
 public:
  py::array_t<unsigned long long> transform(const FloatArray& X) const {
    const arma::Mat<float> Xt = toFeatureMajorMatrix(X);
    arma::Row<unsigned long> bins;
    std::visit([&](const auto& d) { d.transform(Xt, bins); }, discretizer);
    return toUInt64Array(bins);
  }

  py::list getLeafNodeWeights() const {
    return std::visit(
        [](const auto& d) {
          d.checkTrained();
          return toFloatList(d.leafNodeWeights);
        },
        discretizer);
  }

  py::list getInSampleDiscretizations() const {
    return std::visit(
        [](const auto& d) {
          d.checkTrained();
          return toListOfUInt64Arrays(d.inSampleDiscretizations);
        },
        discretizer);
  }

  auto getBinPredictions() const {
    return std::visit(
        [](const auto& d) {
          d.checkTrained();
          return toPredictionArray(d.binPredictions);
        },
        discretizer);
  }

  size_t getNumLeaves() const {
    return std::visit([](const auto& d) { return d.getNumLeaves(); }, discretizer);
  }

  void setNumLeaves(size_t numLeaves) {
    std::visit([numLeaves](auto& d) { d.numLeaves = numLeaves; }, discretizer);
  }

 protected:
  Variant discretizer;
};

using ClassificationVariant = std::variant<UnivariateClassificationDiscretizer<GiniSplitter>,
                                           UnivariateClassificationDiscretizer<EntropySplitter>>;

using RegressionVariant = std::variant<UnivariateRegressionDiscretizer<SquaredErrorSplitter>,
                                       UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>;

// Makes the discretizer that criterion selects the alternative of discretizer. One switch over
// every criterion, so a new one is flagged here; each wrapper's criterion names admit only the
// criteria of its variant.
template <typename Variant>
void emplaceDiscretizer(Variant& discretizer, CriterionType criterion) {
  constexpr bool kClassification = std::is_same_v<Variant, ClassificationVariant>;
  switch (criterion) {
    case CriterionType::Gini:
      if constexpr (kClassification) {
        discretizer.template emplace<0>();
        return;
      }
      break;
    case CriterionType::Entropy:
      if constexpr (kClassification) {
        discretizer.template emplace<1>();
        return;
      }
      break;
    case CriterionType::SquaredError:
      if constexpr (!kClassification) {
        discretizer.template emplace<0>();
        return;
      }
      break;
    case CriterionType::AbsoluteError:
      if constexpr (!kClassification) {
        discretizer.template emplace<1>();
        return;
      }
      break;
  }
  throw std::logic_error("the criterion does not fit this discretizer");
}

class UnivariateClassificationDiscretizerPy : public UnivariateWrapper<ClassificationVariant> {
 public:
  explicit UnivariateClassificationDiscretizerPy(std::string criterion) {
    emplaceDiscretizer(discretizer, classificationCriterion(std::move(criterion)));
  }

  void Train(const FloatArray& X, const UInt64Array& features, const UInt64Array& y,
             size_t numClasses, size_t minLeafSize, double minGainSplit, size_t maxDepth,
             size_t maxLeafNodes, const py::object& sample_weight) {
    // The training's arrays released on the way (the sort's spare, the sort order) are carved
    // again for the later ones, without a page fault for every 4 KiB of fresh memory.
    const block_cache::Scope reuse;
    auto args = prepareTrain(X, features, y, sample_weight);
    std::visit(
        [&](auto& d) {
          ClassificationDiscretizer& trainer = d;
          trainer.Train(args.X, args.features, args.y, numClasses, minLeafSize, minGainSplit,
                        maxDepth, maxLeafNodes, args.weights);
        },
        discretizer);
  }
};

class UnivariateRegressionDiscretizerPy : public UnivariateWrapper<RegressionVariant> {
 public:
  explicit UnivariateRegressionDiscretizerPy(std::string criterion) {
    emplaceDiscretizer(discretizer, regressionCriterion(std::move(criterion)));
  }

  void Train(const FloatArray& X, const UInt64Array& features, const FloatArray& y,
             size_t minLeafSize, double minGainSplit, size_t maxDepth, size_t maxLeafNodes,
             const py::object& sample_weight) {
    // As in the classification Train: released arrays are carved again for later ones.
    const block_cache::Scope reuse;
    auto args = prepareTrain(X, features, y, sample_weight);
    std::visit(
        [&](auto& d) {
          RegressionDiscretizer& trainer = d;
          trainer.Train(args.X, args.features, args.y, minLeafSize, minGainSplit, maxDepth,
                        maxLeafNodes, args.weights);
        },
        discretizer);
  }
};

}  // namespace

void bindUnivariate(py::module_& m) {
  defineClassificationClass<UnivariateClassificationDiscretizerPy>(
      m, "UnivariateClassificationDiscretizer");
  defineRegressionClass<UnivariateRegressionDiscretizerPy>(m, "UnivariateRegressionDiscretizer");
}

}  // namespace binora_python
