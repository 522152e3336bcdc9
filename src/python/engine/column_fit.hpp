// Binning of one column for the binora package: trains a discretizer of the core on the column
// and reports what the package needs from the fit (thresholds or category groups and per-bin
// statistics) as plain vectors. No Python object is touched here, so callers may run it without
// the interpreter lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CheckedLabels;

namespace binora_engine {

// The growth limits of every column's tree, in the core's terms.
struct GrowthLimits {
  size_t minLeafSize;   // least number of rows per bin
  double minGain;       // least gain of a split
  size_t maxDepth;      // 0 for no limit
  size_t maxLeafNodes;  // greatest number of bins without the missing bin; 0 for no limit
};

// The target of a training, borrowed from the caller for the duration of one call. Exactly one
// of labels and values32 is set.
struct Target {
  const unsigned long* labels = nullptr;  // classes 0 .. numClasses - 1
  size_t numClasses = 0;
  // The same labels checked once for many trainings (see ClassLabels), or null: a training of
  // these labels then checks them itself. Trainings of other rows never read it.
  const CheckedLabels* checked = nullptr;
  const float* values32 = nullptr;   // regression targets as the core trains on them (shifted
                                     // by a whole number, see bind_engine.cpp)
  const double* values64 = nullptr;  // the targets themselves in full precision, for statistics
};

// Number of entries of a regression bin's statistics, in this order.
constexpr size_t numValueStats = 6;  // mean, std, min, median, max, mad (all weighted)

// Bins 0 .. numLeaves - 1 are the tree's leaves; bin numLeaves is the missing bin (non-finite
// values, or rows without a category), present even when empty.
struct ColumnFit {
  size_t numLeaves = 0;               // 0 when no row had a value to grow a tree on
  std::vector<double> thresholds;     // numeric: upper edge of each leaf bin; the last is +inf
  std::vector<int64_t> categoryBins;  // categorical: the leaf bin of every category code
  std::vector<int64_t> counts;        // per bin: training rows
  std::vector<double> weights;        // per bin: total weight of those rows
  // Classification: per bin, numClasses class weights (row-major, bins x classes).
  std::vector<double> classWeights;
  // Regression: per bin, the numValueStats statistics of the targets (NaN for a bin without
  // weight), then one more row for all training rows together.
  std::vector<double> valueStats;
  bool constant = false;  // numeric: at least one finite value, and all finite values equal
};

// Bins a numeric column: values[i] of row i; non-finite values go to the missing bin.
// weights may be null (every row weighs 1). criterion: gini, entropy, squared_error or
// absolute_error, matching the target kind; std::invalid_argument otherwise.
ColumnFit fitNumeric(const float* values, size_t numRows, const Target& target,
                     const float* weights, const std::string& criterion,
                     const GrowthLimits& limits);

// Bins a numeric column given as merged rows: row i stands for counts[i] > 0 rows of the raw
// data that share values[i] and its class (or target value), with total weight weights[i] (not
// negative), summed in double precision. The fit equals that of the raw rows: the same
// thresholds, with the least bin size and the bins' counts counting raw rows, and weights and
// statistics equal to about 1e-14 relative.
ColumnFit fitNumericMerged(const float* values, size_t numRows, const Target& target,
                           const double* weights, const int64_t* counts,
                           const std::string& criterion, const GrowthLimits& limits);

// Bins a categorical column: codes[i] in 0 .. numCategories - 1 is the category of row i, a
// negative code marks a missing value. Each category is an indicator row of the core's
// categorical discretizer; rows with a missing value are left out of the tree and form the
// missing bin.
ColumnFit fitCategorical(const int64_t* codes, size_t numRows, size_t numCategories,
                         const Target& target, const float* weights, const std::string& criterion,
                         const GrowthLimits& limits);

// Bins a categorical column given as merged rows: row i stands for counts[i] > 0 rows of the raw
// data that share codes[i] and its class (or target value), with total weight weights[i], as
// fitNumericMerged does for numeric columns. The fit equals that of the raw rows: the same
// category bins, the least bin size and the bins' counts counting raw rows.
ColumnFit fitCategoricalMerged(const int64_t* codes, size_t numRows, size_t numCategories,
                               const Target& target, const double* weights, const int64_t* counts,
                               const std::string& criterion, const GrowthLimits& limits);

}  // namespace binora_engine
