// The native engine of the binora package: bins one column per call and returns its thresholds
// or category groups and per-bin statistics. Arrays come in without a copy when they already
// have the dtype and layout asked for (the package prepares them so), and every call releases
// the interpreter lock while the core works, so threads bin columns in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/block_cache.hpp"
#include "core/discretizer.hpp"
#include "python/engine/absolute_error_interval_scores.hpp"
#include "python/engine/array_arguments.hpp"
#include "python/engine/column_fit.hpp"
#include "python/engine/folded_rows.hpp"
#include "python/engine/key_codes.hpp"
#include "python/engine/optimal_bins.hpp"
#include "python/engine/row_columns.hpp"

namespace binora_engine {
namespace {

// A 1-D array of n entries, converted only when its dtype or layout differ.
template <typename E>
Array<E> vectorArgument(const py::object& object, size_t n, const char* name) {
  // ensure gives a null handle and clears the Python error when NumPy cannot convert the object,
  // so the next line tests the handle before it asks for a shape.
  Array<E> array = Array<E>::ensure(object);
  if (!array || array.ndim() != 1 || static_cast<size_t>(array.shape(0)) != n)
    throw std::invalid_argument(std::string(name) + " must be a 1-D array with one entry per row");
  // The handle owns the buffer, whether the caller's array or a converted copy. Whoever takes
  // data() from it has to keep the handle alive for as long as the pointer is in use.
  return array;
}

// Copies a vector into a new NumPy array of the same length, and an empty vector gives an array of
// length 0. It allocates a Python object, so the interpreter lock must be held.
template <typename E>
py::array_t<E> toArray(const std::vector<E>& values) {
  py::array_t<E> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// The values are taken row by row, as NumPy's default C order lays them out, and their number must
// be a multiple of columns because the copy writes every one of them. With 12 values and 6 columns
// the result is 2 x 6.
py::array_t<double> toMatrix(const std::vector<double>& values, size_t columns) {
  // No columns means no rows either, which avoids a division by zero: interval scores of zero
  // candidates come out as a 0 x 0 array.
  const size_t rows = columns == 0 ? 0 : values.size() / columns;
  py::array_t<double> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

// Class labels checked, and copied into bytes, once for all the columns of a fit, which pass it
// to fit_numeric as y: their trainings then make neither pass over the labels of their own.
// Labels that fit bytes are read from those bytes alone after the check, so nothing done to the
// caller's array afterwards reaches a training; wider labels, which trainings read themselves,
// are copied, and the copy is checked.
class ClassLabels {
 public:
  // The parameter is moved from before view is built, so view takes its pointer and length from
  // the member array instead. Its last two arguments make it borrow that memory without copying
  // and keep its size fixed.
  ClassLabels(Array<unsigned long long> labels, size_t numClasses)
      : array(std::move(labels)),
        // Trainings only read the labels, so the const_cast never leads to a write.
        view(reinterpret_cast<unsigned long*>(const_cast<unsigned long long*>(array.data())),
             static_cast<arma::uword>(array.shape(0)), false, true) {
    // Built in the body because it may have to be built twice. A null codes() means that the
    // labels got no byte codes, and the check of view is then dropped and made afresh on copy, so
    // that what labels() hands out rests on memory this object owns.
    checked.emplace(view, numClasses);
    if (checked->codes() == nullptr) {
      checked.reset();
      copy = view;
      checked.emplace(copy, numClasses);
    }
  }
  // checked is built from the view or copy member of this same object, so the object has to stay
  // where it was constructed. Deleting the copy operations also suppresses the implicit moves,
  // which is why classLabelsOf hands it out through a unique_ptr.
  ClassLabels(const ClassLabels&) = delete;
  ClassLabels& operator=(const ClassLabels&) = delete;

  // The constructor either fills checked or throws, so the dereference is valid on any finished
  // object. The reference lives no longer than this object.
  const CheckedLabels& labels() const { return *checked; }

 private:
  // Members are initialised in the order of declaration and view reads array, so array has to stay
  // first. Destruction runs the other way, so checked and view go before the memory they were
  // built from.
  Array<unsigned long long> array;       // the caller's labels (or NumPy's conversion of them)
  arma::Row<unsigned long> view;         // over array
  arma::Row<unsigned long> copy;         // of view, for labels wider than bytes
  std::optional<CheckedLabels> checked;  // of view, or of copy
};

// The check reads the caller's array with the interpreter lock held, so no other thread writes
// to it meanwhile.
std::unique_ptr<ClassLabels> classLabelsOf(const py::object& y, size_t numClasses) {
  // The labels arrive as unsigned long long and are read through an unsigned long pointer, so the
  // build stops on a platform where the two differ in size.
  static_assert(sizeof(unsigned long) == sizeof(unsigned long long));
  // A contiguous uint64 array is taken as it is, so view then looks straight at the caller's
  // memory; any other array is converted into a new one first.
  Array<unsigned long long> labels = Array<unsigned long long>::ensure(y);
  if (!labels || labels.ndim() != 1) throw std::invalid_argument("y must be a 1-D array");
  return std::make_unique<ClassLabels>(std::move(labels), numClasses);
}

// The target arrays of a call: labels with numClasses > 0, else float64 values; both kept alive
// for the call, plus the single-precision copy of the values that the core trains on.
struct TargetArguments {
  // target holds bare pointers into the other members. Moving the struct keeps them valid, since
  // array handles and vectors carry their buffers along, but in a copy target.values32 would still
  // point into the vector of the source.
  Array<unsigned long long> labels;
  Array<double> values64;
  std::vector<float> values32;
  Target target;
};

// Fills target by one of three routes: labels checked beforehand, plain labels, or float64 values.
// A later step tells classification from regression by whether target.labels is null, so the last
// route leaves that pointer alone.
TargetArguments targetArguments(const py::object& y, size_t numClasses, size_t n) {
  TargetArguments args;
  args.target.numClasses = numClasses;
  if (numClasses > 0 && py::isinstance<ClassLabels>(y)) {
    // Kept alive by the caller's argument for the call.
    const CheckedLabels& checked = y.cast<const ClassLabels&>().labels();
    // The labels were checked without knowing the column, so their number is compared with this
    // column's rows here, before a training can index them by row.
    if (checked.labels().n_elem != n)
      throw std::invalid_argument("y must be a 1-D array with one entry per row");
    // The earlier check holds for its own class count alone. Labels checked against 3 classes may
    // contain a 2, which would be out of range in a fit with 2 classes.
    if (checked.numClasses() != numClasses)
      throw std::invalid_argument("y's labels were checked against " +
                                  std::to_string(checked.numClasses()) + " classes, not " +
                                  std::to_string(numClasses));
    // This may be the copy held by the ClassLabels object instead of the caller's array, so the
    // pointer is taken from the checked labels and not from y.
    args.target.labels = checked.labels().memptr();
    args.target.checked = &checked;
  } else if (numClasses > 0) {
    args.labels = vectorArgument<unsigned long long>(y, n, "y");
    static_assert(sizeof(unsigned long) == sizeof(unsigned long long));
    args.target.labels = reinterpret_cast<const unsigned long*>(args.labels.data());
  } else {
    // The single-precision pointer is left for makeTrainingTargets, which fitReleased calls once
    // the interpreter lock is released, so that its passes over the rows do not hold up other
    // threads.
    args.values64 = vectorArgument<double>(y, n, "y");
    args.target.values64 = args.values64.data();
  }
  return args;
}

// Creates Python objects throughout, so it needs the interpreter lock; fitReleased calls it after
// the lock is held again.
py::dict toDict(const ColumnFit& fit, size_t numClasses) {
  py::dict out;
  out["num_leaves"] = fit.numLeaves;
  out["thresholds"] = toArray(fit.thresholds);
  out["category_bins"] = toArray(fit.categoryBins);
  out["counts"] = toArray(fit.counts);
  out["weights"] = toArray(fit.weights);
  // The result has either class_weights, with one column per class, or value_stats, with
  // numValueStats columns. A reader of the dict has to choose the key by the kind of target.
  if (numClasses > 0)
    out["class_weights"] = toMatrix(fit.classWeights, numClasses);
  else
    out["value_stats"] = toMatrix(fit.valueStats, numValueStats);
  out["constant"] = fit.constant;
  return out;
}

// The single-precision targets the core trains on: the targets less the whole number nearest
// the middle of their range. A tree's splits do not depend on the targets' offset, but single
// precision does: about 1e7 it rounds to whole numbers, blurring a spread of a few units. Whole
// targets of moderate size stay exact, and the centre depends on the set of target values
// alone, so merged rows (one per distinct value and target) train on the same numbers as the
// rows they stand for.
void makeTrainingTargets(TargetArguments& args, size_t n) {
  const double* values = args.target.values64;
  // The range starts out reversed, so a column without a finite target leaves low above high and
  // gets the centre 0. Targets that are not finite are skipped here, since a single infinity would
  // otherwise make the centre infinite or NaN.
  double low = INFINITY, high = -INFINITY;
  for (size_t i = 0; i < n; ++i)
    if (std::isfinite(values[i])) {
      low = std::min(low, values[i]);
      high = std::max(high, values[i]);
    }
  // Halved before the sum, which then cannot overflow.
  const double centre = low <= high ? std::nearbyint(0.5 * low + 0.5 * high) : 0.0;
  args.values32.resize(n);
  // The subtraction is done in double precision and the difference is then narrowed; narrowing
  // first would lose the digits that centring is meant to keep. NaN and infinite targets stay NaN
  // and infinite.
  for (size_t i = 0; i < n; ++i) args.values32[i] = static_cast<float>(values[i] - centre);
  // Set after the resize, which may move the buffer.
  args.target.values32 = args.values32.data();
}

// Runs fitColumn with the interpreter lock released, after the single-precision targets are made.
template <typename FitColumn>
py::dict fitReleased(TargetArguments& args, size_t n, FitColumn fitColumn) {
  // Declared outside the inner block so that the result outlives it: the fit is filled without the
  // lock, and turned into Python objects once the block has ended and the lock is back.
  ColumnFit fit;
  {
    // Until the block ends, nothing may create Python objects or change their reference counts,
    // and that includes the callable passed in. If the fit throws, the destructor takes the lock
    // again before the exception reaches pybind11.
    py::gil_scoped_release release;
    // Null labels mark a regression target. A classification fit skips this pass and its extra
    // buffer.
    if (args.target.labels == nullptr) makeTrainingTargets(args, n);
    fit = fitColumn(args.target);
  }
  return toDict(fit, args.target.numClasses);
}

// The arguments every fit shares: the target, the optional weights and the growth limits.
struct FitArguments {
  // weights points into the buffer held by weightArray, so the two have to travel together.
  // Returning the struct by value is fine, because the NumPy buffer does not move with the handle.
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
  // None leaves weights null instead of making an array of ones, so the unweighted case costs
  // neither memory nor a conversion.
  if (!sampleWeight.is_none()) {
    args.weightArray = vectorArgument<float>(sampleWeight, n, "sample_weight");
    args.weights = args.weightArray.data();
  }
  return args;
}

// The arguments of a fit of merged rows: the target, the rows' total weights in double precision
// (required) and their row counts, and the growth limits.
struct MergedArguments {
  // Unlike FitArguments, this keeps the weights in double precision. They are sums over many rows,
  // and a float can no longer count single units beyond 16777216.
  TargetArguments target;
  Array<double> weights;
  Array<int64_t> counts;
  GrowthLimits limits;
};

MergedArguments mergedArguments(size_t n, const py::object& y, size_t numClasses,
                                const py::object& sampleWeight, const py::object& counts,
                                size_t minLeafSize, double minGain, size_t maxDepth,
                                size_t maxLeafNodes) {
  // Tested ahead of the conversions, so that a caller who forgot the weights is told so instead of
  // getting a message about the array's shape.
  if (sampleWeight.is_none())
    throw std::invalid_argument("merged rows need their total weights as sample_weight");
  // A braced list is evaluated from left to right, so when several arguments are bad the error
  // names y first, then sample_weight, then counts.
  return MergedArguments{targetArguments(y, numClasses, n),
                         vectorArgument<double>(sampleWeight, n, "sample_weight"),
                         vectorArgument<int64_t>(counts, n, "counts"),
                         GrowthLimits{minLeafSize, minGain, maxDepth, maxLeafNodes}};
}

// Fits one numeric column by one of two routes, chosen by whether counts is given. Both check
// their arrays under the lock and then pass fitReleased a callable that sees nothing but plain
// pointers and limits.
py::dict fitNumericPy(const py::object& values, const py::object& y, size_t numClasses,
                      const py::object& sampleWeight, const std::string& criterion,
                      size_t minLeafSize, double minGain, size_t maxDepth, size_t maxLeafNodes,
                      const py::object& counts) {
  const Array<float> x = Array<float>::ensure(values);
  if (!x || x.ndim() != 1) throw std::invalid_argument("values must be a 1-D array");
  const size_t n = static_cast<size_t>(x.shape(0));
  // Here n is the number of merged rows, not of the rows they stand for: three rows with value 1.5
  // and class 0 arrive as one entry with count 3 and the sum of their three weights.
  if (!counts.is_none()) {
    MergedArguments args = mergedArguments(n, y, numClasses, sampleWeight, counts, minLeafSize,
                                           minGain, maxDepth, maxLeafNodes);
    // The callable captures by reference, which is sound because fitReleased runs it before
    // returning, while x and args are still in scope.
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

// The categorical counterpart of fitNumericPy, with the same two routes. Codes take the place of
// values, and numCategories goes to the fit as given instead of being derived from the codes.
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

// A float64 array of `rows` x `columns`, converted only when its dtype or layout differ; null
// for None.
Array<double> optionalMatrix(const py::object& object, size_t rows, size_t columns,
                             const char* message) {
  // The empty array returned for None becomes a null pointer in dataOrNull, which is how the core
  // is told that the argument is absent.
  if (object.is_none()) return Array<double>();
  Array<double> array = Array<double>::ensure(object);
  if (!array || array.ndim() != 2 || static_cast<size_t>(array.shape(0)) != rows ||
      static_cast<size_t>(array.shape(1)) != columns)
    throw std::invalid_argument(message);
  return array;
}

// A default-constructed array is an empty array, not a null handle: no entries means absent.
template <typename E>
const E* dataOrNull(const Array<E>& array) {
  // A matrix that was given but has no entries also comes out null, so absent and empty look the
  // same to the callee.
  return array && array.size() > 0 ? array.data() : nullptr;
}

py::dict optimalBinsPy(const py::object& counts, const py::object& weights,
                       const std::string& targetKind, const py::object& classWeights,
                       const py::object& valueSums, const py::object& intervalScores,
                       const std::string& criterion, int64_t maxBins, int64_t minBinCount,
                       double minBinEvents, const std::string& trend, double minRateDiff,
                       double maxPValue) {
  // Checks and gathers everything under the lock, then hands the optimiser two plain structs of
  // pointers and numbers. The names are parsed first, so a bad target kind or criterion is
  // reported before any array is looked at.
  CandidateStatistics candidates;
  candidates.kind = targetKindFromName(targetKind);
  candidates.impurity = impurityFromName(criterion);
  const Array<int64_t> countArray = Array<int64_t>::ensure(counts);
  if (!countArray || countArray.ndim() != 1)
    throw std::invalid_argument("counts must be a 1-D array with one entry per candidate");
  const size_t m = static_cast<size_t>(countArray.shape(0));
  candidates.numCandidates = m;
  const Array<double> weightArray = Array<double>::ensure(weights);
  if (!weightArray || weightArray.ndim() != 1 || static_cast<size_t>(weightArray.shape(0)) != m)
    throw std::invalid_argument("weights must be a 1-D array with one entry per candidate");
  const bool classes = candidates.kind != TargetKind::continuous;
  // Each half compares a None test with the kind, so exactly one of the two arrays must be given.
  // For a binary target, a missing class_weights makes the first half true and a value_sums that
  // is present makes the second true; for a continuous target both tests turn round.
  if (classWeights.is_none() == classes || valueSums.is_none() != classes)
    throw std::invalid_argument(
        "binary and multiclass targets take class_weights, a continuous target value_sums");
  // Declared outside the branches because candidates will point into their buffers until
  // optimalBins returns. The one that does not apply stays empty and becomes null.
  Array<double> classArray, sumArray;
  if (classes) {
    classArray = Array<double>::ensure(classWeights);
    if (!classArray || classArray.ndim() != 2 || static_cast<size_t>(classArray.shape(0)) != m)
      throw std::invalid_argument("class_weights must be a 2-D array with one row per candidate");
    // The number of classes is read from the array's width, so there is no separate argument that
    // could disagree with it.
    candidates.numClasses = static_cast<size_t>(classArray.shape(1));
  } else {
    // The check above has ruled out None here, so this call tests the shape in every case.
    sumArray = optionalMatrix(valueSums, m, 2,
                              "value_sums must be a 2-D array of (sum w*y, sum w*y^2) rows, one "
                              "per candidate");
  }
  const Array<double> scoreArray = optionalMatrix(
      intervalScores, m, m, "interval_scores must be a square array with one row per candidate");
  // The parameter is signed so that a negative number can be refused by name. Cast to size_t, -1
  // would turn into a huge limit, in effect none.
  if (maxBins < 0) throw std::invalid_argument("max_bins must not be negative");
  candidates.counts = countArray.data();
  candidates.weights = weightArray.data();
  candidates.classWeights = dataOrNull(classArray);
  candidates.valueSums = dataOrNull(sumArray);
  candidates.intervalScores = dataOrNull(scoreArray);
  BinConstraints constraints;
  constraints.maxBins = static_cast<size_t>(maxBins);
  constraints.minBinCount = minBinCount;
  constraints.minBinEvents = minBinEvents;
  constraints.trend = trendFromName(trend);
  constraints.minRateDiff = minRateDiff;
  constraints.maxPValue = maxPValue;
  OptimalBins bins;
  {
    py::gil_scoped_release release;
    // The pointers in candidates belong to arrays that are locals of this function, so they
    // outlive the call made without the lock.
    bins = optimalBins(candidates, constraints);
  }
  py::dict out;
  // With five candidates, ends of [1, 4] mean two bins, candidates 0..1 and 2..4.
  out["ends"] = toArray(bins.ends);
  out["objective"] = bins.objective;
  out["feasible"] = bins.feasible;
  return out;
}

// Candidates [0, 0, 1] with targets [1, 3, 10], no weights and two candidates give [[-2, -9],
// [-inf, 0]]. The run of both has median 3 and deviation 2 + 0 + 7 = 9, and the run of candidate 1
// alone has no spread.
py::array_t<double> absoluteErrorIntervalScoresPy(const py::object& candidate, const py::object& y,
                                                  const py::object& sampleWeight,
                                                  int64_t numCandidates) {
  const Array<int64_t> candidates = Array<int64_t>::ensure(candidate);
  if (!candidates || candidates.ndim() != 1)
    throw std::invalid_argument("candidate must be a 1-D array");
  const size_t n = static_cast<size_t>(candidates.shape(0));
  const Array<double> targets = vectorArgument<double>(y, n, "y");
  Array<double> weightArray;
  // Without weights the array stays empty and dataOrNull passes null, which counts each row as 1.
  if (!sampleWeight.is_none()) weightArray = vectorArgument<double>(sampleWeight, n, "weights");
  if (numCandidates < 0) throw std::invalid_argument("num_candidates must not be negative");
  const size_t m = static_cast<size_t>(numCandidates);
  std::vector<double> scores;
  {
    py::gil_scoped_release release;
    scores = absoluteErrorIntervalScores(candidates.data(), targets.data(), dataOrNull(weightArray),
                                         n, m);
  }
  // The scores come as m rows of m entries, the layout that optimal_bins takes as interval_scores.
  return toMatrix(scores, m);
}

// Keys [7, 3, 7, 9] give the codes [0, 1, 0, 2] and the distinct keys [7, 3, 9], so
// distinct[codes[i]] is the key of row i.
template <typename K>
py::tuple codeKeysOf(const py::array& keys) {
  // factorizePy has already matched the dtype to K, so a copy is made here just for an array that
  // is not contiguous.
  const Array<K> array = Array<K>::ensure(keys);
  const size_t n = static_cast<size_t>(array.shape(0));
  py::array_t<int64_t> codes(static_cast<py::ssize_t>(n));
  KeyCodes<K> found;
  {
    py::gil_scoped_release release;
    // The codes are written straight into the new NumPy array. That is sound without the lock
    // because no other thread can hold this array before it is returned.
    found = codeKeys(array.data(), n, codes.mutable_data());
  }
  return py::make_tuple(codes, toArray(found.distinct));
}

py::tuple factorizePy(const py::array& keys) {
  if (keys.ndim() != 1) throw std::invalid_argument("keys must be a 1-D array");
  // Descriptors are compared by identity, which works because NumPy shares one descriptor object
  // for each built-in type. An array of another type, int16 for instance, is refused instead of
  // cast, so distinct can keep the dtype of the keys.
  if (keys.dtype().is(py::dtype::of<int32_t>())) return codeKeysOf<int32_t>(keys);
  if (keys.dtype().is(py::dtype::of<int64_t>())) return codeKeysOf<int64_t>(keys);
  throw std::invalid_argument("keys must be int32 or int64");
}

// The dict of foldRows' outcome: its name under "outcome" and, when folded, the merged rows.
py::dict foldRowsPy(const py::array& values, const py::object& targetCodes, int64_t numTargets,
                    const py::object& weights, const py::object& counts, double maxGroups) {
  // isinstance looks at the dtype without converting anything. Values of other types, integers
  // among them, are therefore refused below instead of being cast.
  const bool narrowValues = py::isinstance<py::array_t<float>>(values);
  if (values.ndim() != 1 || !(narrowValues || py::isinstance<py::array_t<double>>(values)))
    throw std::invalid_argument("values must be a 1-D float32 or float64 array");
  if (numTargets < 0) throw std::invalid_argument("num_targets must not be negative");
  // One of the two is filled, according to the dtype, so float64 values reach foldRows unrounded
  // and without a converted copy at this point.
  Array<float> values32;
  Array<double> values64;
  if (narrowValues)
    values32 = Array<float>::ensure(values);
  else
    values64 = Array<double>::ensure(values);
  const size_t n = static_cast<size_t>(values.shape(0));
  const Array<int64_t> codes = vectorArgument<int64_t>(targetCodes, n, "target_codes");
  Array<int64_t> countArray;
  if (!counts.is_none()) countArray = vectorArgument<int64_t>(counts, n, "counts");
  // Float32 weights are read as they are, and weights of other types are converted to float64. For
  // None this is false, so absent weights take the double-precision route as a null pointer.
  const bool narrow = py::isinstance<py::array_t<float>>(weights);
  Array<float> weights32;
  Array<double> weights64;
  if (narrow)
    weights32 = vectorArgument<float>(weights, n, "weights");
  else if (!weights.is_none())
    weights64 = vectorArgument<double>(weights, n, "weights");
  FoldedRows folded;
  Fold outcome;
  {
    py::gil_scoped_release release;
    // Both lambdas are generic, so the two value types and two weight types make four
    // instantiations of foldRows, chosen once per call and not per row.
    const auto fold = [&](const auto* v, const auto* w) {
      return foldRows(v, n, codes.data(), static_cast<size_t>(numTargets), w,
                      dataOrNull(countArray), maxGroups, folded);
    };
    const auto foldValues = [&](const auto* v) {
      return narrow ? fold(v, weights32.data()) : fold(v, dataOrNull(weights64));
    };
    outcome = narrowValues ? foldValues(values32.data()) : foldValues(values64.data());
  }
  py::dict out;
  out["outcome"] = outcome == Fold::kFolded          ? "folded"
                   : outcome == Fold::kTooManyGroups ? "too many groups"
                                                     : "sparse";
  if (outcome == Fold::kFolded) {
    // valueBits holds bit patterns, and view reinterprets the same bytes where a cast would
    // convert the numbers: the pattern 1065353216 reads as 1.0. The sign of a zero and the bits of
    // a NaN survive.
    out["values"] = toArray(folded.valueBits).view("float32");
    out["target_codes"] = toArray(folded.targetCodes);
    // None is passed on as None. fit_numeric and fit_categorical refuse merged rows without
    // weights, so a caller who folds unweighted rows has to supply the totals for them.
    out["weights"] = weights.is_none() ? py::object(py::none()) : toArray(folded.weights);
    out["counts"] = toArray(folded.counts);
  }
  return out;
}

// The columns of a C-ordered 2-D float32 or float64 array as the rows of a new float32 array.
py::array_t<float> columnsFloat32Py(const py::array& array, int64_t numThreads) {
  // Other layouts are refused instead of converted, because the loop reads the buffer as one row
  // after another. The transpose of a C-ordered matrix, for example, would have to be copied by
  // the caller first.
  if (array.ndim() != 2 || !(array.flags() & py::array::c_style))
    throw std::invalid_argument("array must be a C-contiguous 2-D array");
  if (numThreads < 1) throw std::invalid_argument("n_threads must be at least 1");
  const bool narrow = py::isinstance<py::array_t<float>>(array);
  if (!narrow && !py::isinstance<py::array_t<double>>(array))
    throw std::invalid_argument("array must hold float32 or float64 values");
  const size_t numRows = static_cast<size_t>(array.shape(0));
  const size_t numColumns = static_cast<size_t>(array.shape(1));
  // The shape is swapped: [[1, 2], [3, 4], [5, 6]] becomes [[1, 3, 5], [2, 4, 6]], so each column
  // lies contiguous in memory and can be passed on its own.
  py::array_t<float> columns({array.shape(1), array.shape(0)});
  // Both pointers are taken before the lock is released, leaving the threads nothing but plain
  // memory to work on.
  float* out = columns.mutable_data();
  const void* in = array.data();
  // This holds until the function returns. Being declared after columns, it is destroyed first, so
  // the lock is back before the destructor of that handle runs.
  py::gil_scoped_release release;
  if (narrow)
    columnsOfRows(static_cast<const float*>(in), numRows, numColumns, out,
                  static_cast<size_t>(numThreads));
  else
    columnsOfRows(static_cast<const double*>(in), numRows, numColumns, out,
                  static_cast<size_t>(numThreads));
  return columns;
}

// A context manager over block_cache::Scope: a fit opens it around its columns, so that each
// column's training reuses the memory of the one before (see block_cache.hpp).
struct MemoryReuse {
  // Optional so that creating the Python object opens nothing: the scope starts in __enter__ and
  // ends in __exit__.
  std::optional<block_cache::Scope> scope;
};

}  // namespace

// The names given with py::arg are matched to the C++ parameters by position, so a parameter that
// is moved or added must be changed in both places. std::invalid_argument thrown by the bound
// functions reaches Python as ValueError.
void bindEngine(py::module_& m) {
  py::class_<ClassLabels>(m, "ClassLabels",
                          "Class labels (uint64, 0 .. num_classes - 1) checked once for every "
                          "column of a fit: fit_numeric takes one as y and its training then "
                          "makes neither check nor copy of the labels of its own. Trainings read "
                          "the labels as they were when it was made.")
      .def(py::init(&classLabelsOf), py::arg("y"), py::arg("num_classes"))
      .def("__len__", [](const ClassLabels& labels) { return labels.labels().labels().n_elem; });
  py::class_<MemoryReuse>(m, "MemoryReuse",
                          "Within a with block, the large arrays of one column's training are "
                          "kept for the next instead of being returned to the operating system; "
                          "they are freed when the last such block ends.")
      .def(py::init<>())
      .def(
          "__enter__",
          [](MemoryReuse& reuse) -> MemoryReuse& {
            // Entering the same object again while it is open keeps the scope it has, so the first
            // exit closes it. Blocks that are to nest need an object each.
            if (!reuse.scope) reuse.scope.emplace();
            return reuse;
          },
          py::return_value_policy::reference)
      .def("__exit__", [](MemoryReuse& reuse, const py::args&) {
        // Closing an object that holds no scope does nothing, so a second exit is harmless.
        reuse.scope.reset();
        // False tells Python not to swallow an exception raised inside the with block.
        return false;
      });

  m.def("columns_float32", &columnsFloat32Py, py::arg("array"), py::arg("n_threads") = 1,
        "The columns of a C-contiguous 2-D float32 or float64 array as the rows of a new "
        "C-ordered float32 array, float64 values rounded as NumPy's astype rounds them, on up "
        "to n_threads threads without the interpreter lock.");
  // num_classes and the limits on size, depth and leaves are unsigned in C++, so pybind11 rejects
  // a negative number with TypeError before fitNumericPy runs.
  m.def("fit_numeric", &fitNumericPy, py::arg("values"), py::arg("y"), py::arg("num_classes"),
        py::arg("sample_weight"), py::arg("criterion"), py::arg("min_leaf_size"),
        py::arg("min_gain"), py::arg("max_depth"), py::arg("max_leaf_nodes"),
        py::arg("counts") = py::none(),
        "Bins one numeric column (float32 values; NaN and +-inf are missing). num_classes > 0: "
        "y holds uint64 labels, or is a ClassLabels of them; 0: float64 targets. With counts "
        "(int64, positive), each row is a merged row standing for counts[i] rows that share "
        "its value and class or target, and sample_weight (float64) holds their total weights.");
  m.def("fit_categorical", &fitCategoricalPy, py::arg("codes"), py::arg("num_categories"),
        py::arg("y"), py::arg("num_classes"), py::arg("sample_weight"), py::arg("criterion"),
        py::arg("min_leaf_size"), py::arg("min_gain"), py::arg("max_depth"),
        py::arg("max_leaf_nodes"), py::arg("counts") = py::none(),
        "Bins one categorical column given as int64 category codes (negative: missing). With "
        "counts, each row is a merged row, as for fit_numeric.");
  // Everything after weights is keyword-only, so the many numeric limits cannot be swapped by
  // position.
  m.def("optimal_bins", &optimalBinsPy, py::arg("counts"), py::arg("weights"), py::kw_only(),
        py::arg("target_kind"), py::arg("class_weights") = py::none(),
        py::arg("value_sums") = py::none(), py::arg("interval_scores") = py::none(),
        py::arg("criterion") = "gini", py::arg("max_bins") = 0, py::arg("min_bin_count") = 0,
        py::arg("min_bin_events") = 0.0, py::arg("trend") = "none", py::arg("min_rate_diff") = 0.0,
        py::arg("max_pvalue") = 1.0,
        "The exact best bins made of runs of adjacent candidates (leaves in value order), under "
        "the constraints given; each constraint is off at its default. counts (int64) and "
        "weights (float64) have one entry per candidate; target_kind 'binary' or 'multiclass' "
        "takes class_weights (m x K; binary: non-event, event weights), 'continuous' takes "
        "value_sums (m x 2: sum w*y, sum w*y^2). The objective, maximised: information value "
        "(binary), minus weight times the criterion's impurity, 'gini' or 'entropy' "
        "(multiclass), minus the sum of squared errors (continuous); interval_scores (m x m, "
        "entry [i, j] the score of one bin of candidates i..j, read on and above the diagonal) "
        "replaces it, as absolute_error_interval_scores gives for the absolute error. "
        "Constraints: at most max_bins bins (0: any); at least min_bin_count rows per bin; "
        "binary only, at least min_bin_events event and non-event weight per bin; the bins' "
        "rates (event rate, or mean) follow trend ('none', 'ascending', 'descending', 'peak', "
        "'valley'; strict) and adjacent rates differ by at least min_rate_diff; adjacent bins "
        "differ with a p-value at most max_pvalue in (0, 1) (Pearson's chi-square test of their "
        "class weights, Welch's t test of their means). Ties go to fewer bins, then to the "
        "longest last bin, and so on backwards. Returns a dict: 'ends' (int64, the last "
        "candidate of each bin, ascending), 'objective' (float), 'feasible' (bool; False when "
        "no partition meets the constraints, and then 'ends' holds the one bin of all "
        "candidates). ValueError for a bad shape, name or value.");
  m.def("fold_rows", &foldRowsPy, py::arg("values"), py::arg("target_codes"),
        py::arg("num_targets"), py::arg("weights"), py::arg("counts"), py::arg("max_groups"),
        "The rows grouped by (value, target code) in one pass, values (float32, or float64 "
        "rounded to float32 as a cast rounds them) told apart by their float32 bits: a dict "
        "whose outcome is 'folded', with values (float32), target_codes, weights (summed in "
        "float64; None without weights) and counts (int64) per group, in the order of a table "
        "of every pair of a value (by first appearance) and a target code; 'too many groups' "
        "when they would be at least max_groups; 'sparse' when values times targets exceed the "
        "rows, which such a table would not pay for.");
  m.def("factorize", &factorizePy, py::arg("keys"),
        "(codes, distinct) of a 1-D int32 or int64 array, as pandas.factorize gives them: "
        "codes (int64) number the keys in order of first appearance, and distinct holds the "
        "keys in that order, in their dtype.");
  // weights has no default here, so a caller without weights has to pass None explicitly.
  m.def("absolute_error_interval_scores", &absoluteErrorIntervalScoresPy, py::arg("candidate"),
        py::arg("y"), py::arg("weights"), py::arg("num_candidates"),
        "The absolute-error objective of optimal_bins: an m x m float64 array whose entry "
        "[i, j], i <= j, is minus the least sum of weights * |y - c| over the rows whose "
        "candidate is in i..j (c their weighted median; 0 without weight), and whose entries "
        "below the diagonal are -inf. candidate (int64) gives each row's candidate; rows with "
        "a candidate < 0 or >= num_candidates are left out. weights None: 1 for every row. "
        "ValueError for a kept row with a target that is not finite or a weight that is "
        "negative or not finite.");
}

}  // namespace binora_engine
