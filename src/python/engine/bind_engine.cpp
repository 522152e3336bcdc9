// The native engine of the binora package: bins one column per call and returns its thresholds
// or category groups and per-bin statistics. Arrays come in without a copy when they already
// have the dtype and layout asked for (the package prepares them so), and every call releases
// the interpreter lock while the core works, so threads bin columns in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/engine/column_fit.hpp"

namespace binora_engine {
namespace {

namespace py = pybind11;

template <typename E>
using Array = py::array_t<E, py::array::c_style | py::array::forcecast>;

// A 1-D array of n entries, converted only when its dtype or layout differ.
template <typename E>
Array<E> vectorArgument(const py::object& object, size_t n, const char* name) {
  Array<E> array = Array<E>::ensure(object);
  if (!array || array.ndim() != 1 || static_cast<size_t>(array.shape(0)) != n)
    throw std::invalid_argument(std::string(name) + " must be a 1-D array with one entry per row");
  return array;
}

template <typename E>
py::array_t<E> toArray(const std::vector<E>& values) {
  py::array_t<E> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

py::array_t<double> toMatrix(const std::vector<double>& values, size_t columns) {
  const size_t rows = columns == 0 ? 0 : values.size() / columns;
  py::array_t<double> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// The target arrays of a call: labels with numClasses > 0, else float64 values; both kept alive
// for the call, plus the single-precision copy of the values that the core trains on.
struct TargetArguments {
  Array<unsigned long long> labels;
  Array<double> values64;
  std::vector<float> values32;
  Target target;
};

TargetArguments targetArguments(const py::object& y, size_t numClasses, size_t n) {
  TargetArguments args;
  args.target.numClasses = numClasses;
  if (numClasses > 0) {
    args.labels = vectorArgument<unsigned long long>(y, n, "y");
    static_assert(sizeof(unsigned long) == sizeof(unsigned long long));
    args.target.labels = reinterpret_cast<const unsigned long*>(args.labels.data());
  } else {
    args.values64 = vectorArgument<double>(y, n, "y");
    args.target.values64 = args.values64.data();
  }
  return args;
}

py::dict toDict(const ColumnFit& fit, size_t numClasses) {
  py::dict out;
  out["num_leaves"] = fit.numLeaves;
  out["thresholds"] = toArray(fit.thresholds);
  out["category_bins"] = toArray(fit.categoryBins);
  out["counts"] = toArray(fit.counts);
  out["weights"] = toArray(fit.weights);
  if (numClasses > 0)
    out["class_weights"] = toMatrix(fit.classWeights, numClasses);
  else
    out["value_stats"] = toMatrix(fit.valueStats, numValueStats);
  out["constant"] = fit.constant;
  return out;
}

// Runs fitColumn with the interpreter lock released, after the single-precision targets are made.
template <typename FitColumn>
py::dict fitReleased(TargetArguments& args, size_t n, FitColumn fitColumn) {
  ColumnFit fit;
  {
    py::gil_scoped_release release;
    if (args.target.labels == nullptr) {
      args.values32.assign(args.target.values64, args.target.values64 + n);
      args.target.values32 = args.values32.data();
    }
    fit = fitColumn(args.target);
  }
  return toDict(fit, args.target.numClasses);
}

// The arguments every fit shares: the target, the optional weights and the growth limits.
struct FitArguments {
  TargetArguments target;
  Array<float> weightArray;
  const float* weights = nullptr;  // null: every row weighs 1
  GrowthLimits limits;
};

FitArguments fitArguments(size_t n, const py::object& y, size_t numClasses,
                          const py::object& sampleWeight, size_t minLeafSize, double minGain,
                          size_t maxDepth, size_t maxLeafNodes) {
  FitArguments args{targetArguments(y, numClasses, n),
                    {},
                    nullptr,
                    GrowthLimits{minLeafSize, minGain, maxDepth, maxLeafNodes}};
  if (!sampleWeight.is_none()) {
    args.weightArray = vectorArgument<float>(sampleWeight, n, "sample_weight");
    args.weights = args.weightArray.data();
  }
  return args;
}

// The arguments of a fit of merged rows: the target, the rows' total weights in double precision
// (required) and their row counts, and the growth limits.
struct MergedArguments {
  TargetArguments target;
  Array<double> weights;
  Array<int64_t> counts;
  GrowthLimits limits;
};

MergedArguments mergedArguments(size_t n, const py::object& y, size_t numClasses,
                                const py::object& sampleWeight, const py::object& counts,
                                size_t minLeafSize, double minGain, size_t maxDepth,
                                size_t maxLeafNodes) {
  if (sampleWeight.is_none())
    throw std::invalid_argument("merged rows need their total weights as sample_weight");
  return MergedArguments{targetArguments(y, numClasses, n),
                         vectorArgument<double>(sampleWeight, n, "sample_weight"),
                         vectorArgument<int64_t>(counts, n, "counts"),
                         GrowthLimits{minLeafSize, minGain, maxDepth, maxLeafNodes}};
}

py::dict fitNumericPy(const py::object& values, const py::object& y, size_t numClasses,
                      const py::object& sampleWeight, const std::string& criterion,
                      size_t minLeafSize, double minGain, size_t maxDepth, size_t maxLeafNodes,
                      const py::object& counts) {
  const Array<float> x = Array<float>::ensure(values);
  if (!x || x.ndim() != 1) throw std::invalid_argument("values must be a 1-D array");
  const size_t n = static_cast<size_t>(x.shape(0));
  if (!counts.is_none()) {
    MergedArguments args = mergedArguments(n, y, numClasses, sampleWeight, counts, minLeafSize,
                                           minGain, maxDepth, maxLeafNodes);
    return fitReleased(args.target, n, [&](const Target& target) {
      return fitNumericMerged(x.data(), n, target, args.weights.data(), args.counts.data(),
                              criterion, args.limits);
    });
  }
  FitArguments args =
      fitArguments(n, y, numClasses, sampleWeight, minLeafSize, minGain, maxDepth, maxLeafNodes);
  const float* data = x.data();
  return fitReleased(args.target, n, [&](const Target& target) {
    return fitNumeric(data, n, target, args.weights, criterion, args.limits);
  });
}

py::dict fitCategoricalPy(const py::object& codes, size_t numCategories, const py::object& y,
                          size_t numClasses, const py::object& sampleWeight,
                          const std::string& criterion, size_t minLeafSize, double minGain,
                          size_t maxDepth, size_t maxLeafNodes, const py::object& counts) {
  const Array<int64_t> c = Array<int64_t>::ensure(codes);
  if (!c || c.ndim() != 1) throw std::invalid_argument("codes must be a 1-D array");
  const size_t n = static_cast<size_t>(c.shape(0));
  if (!counts.is_none()) {
    MergedArguments args = mergedArguments(n, y, numClasses, sampleWeight, counts, minLeafSize,
                                           minGain, maxDepth, maxLeafNodes);
    return fitReleased(args.target, n, [&](const Target& target) {
      return fitCategoricalMerged(c.data(), n, numCategories, target, args.weights.data(),
                                  args.counts.data(), criterion, args.limits);
    });
  }
  FitArguments args =
      fitArguments(n, y, numClasses, sampleWeight, minLeafSize, minGain, maxDepth, maxLeafNodes);
  const int64_t* data = c.data();
  return fitReleased(args.target, n, [&](const Target& target) {
    return fitCategorical(data, n, numCategories, target, args.weights, criterion, args.limits);
  });
}

}  // namespace

void bindEngine(py::module_& m) {
  m.def("fit_numeric", &fitNumericPy, py::arg("values"), py::arg("y"), py::arg("num_classes"),
        py::arg("sample_weight"), py::arg("criterion"), py::arg("min_leaf_size"),
        py::arg("min_gain"), py::arg("max_depth"), py::arg("max_leaf_nodes"),
        py::arg("counts") = py::none(),
        "Bins one numeric column (float32 values; NaN and +-inf are missing). num_classes > 0: "
        "y holds uint64 labels; 0: float64 targets. With counts (int64, positive), each row is "
        "a merged row standing for counts[i] rows that share its value and class or target, "
        "and sample_weight (float64) holds their total weights.");
  m.def("fit_categorical", &fitCategoricalPy, py::arg("codes"), py::arg("num_categories"),
        py::arg("y"), py::arg("num_classes"), py::arg("sample_weight"), py::arg("criterion"),
        py::arg("min_leaf_size"), py::arg("min_gain"), py::arg("max_depth"),
        py::arg("max_leaf_nodes"), py::arg("counts") = py::none(),
        "Bins one categorical column given as int64 category codes (negative: missing). With "
        "counts, each row is a merged row, as for fit_numeric.");
}

}  // namespace binora_engine
