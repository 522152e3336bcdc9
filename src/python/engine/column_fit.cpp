#include "python/engine/column_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "categorical/categorical_classification_discretizer.hpp"
#include "categorical/categorical_regression_discretizer.hpp"
#include "mae/absolute_error_splitter.hpp"
#include "python/engine/bin_statistics.hpp"
#include "python/engine/category_chain.hpp"
#include "python/engine/merged_rows.hpp"
#include "univariate/univariate_classification_discretizer.hpp"
#include "univariate/univariate_regression_discretizer.hpp"

namespace binora_engine {
namespace {

// A row over the caller's buffer: Armadillo reads it in place (no copy, fixed size). Training
// only reads its inputs, so the const_cast never leads to a write.
template <typename E>
arma::Row<E> borrowRow(const E* data, size_t n) {
  if (data == nullptr || n == 0) return arma::Row<E>();
  return arma::Row<E>(const_cast<E*>(data), n, false, true);
}

CriterionType criterionOf(const std::string& name) {
  if (name == "gini") return CriterionType::Gini;
  if (name == "entropy") return CriterionType::Entropy;
  if (name == "squared_error") return CriterionType::SquaredError;
  if (name == "absolute_error") return CriterionType::AbsoluteError;
  throw std::invalid_argument("unknown criterion '" + name + "'");
}

void checkCriterionMatchesTarget(CriterionType criterion, const Target& target) {
  const bool classes = criterion == CriterionType::Gini || criterion == CriterionType::Entropy;
  if (classes != (target.labels != nullptr))
    throw std::invalid_argument("criterion does not match the kind of target");
}

// Trains discretizer d (a core discretizer of either target kind) on the rows of X.
template <typename Discretizer>
void train(Discretizer& d, const arma::Mat<float>& X, const Target& target, size_t numRows,
           const arma::Row<float>& weights, const GrowthLimits& limits) {
  arma::Col<unsigned long long> features =
      arma::regspace<arma::Col<unsigned long long>>(0, X.n_rows == 0 ? 0 : X.n_rows - 1);
  if constexpr (std::is_base_of_v<ClassificationDiscretizer, Discretizer>) {
    if constexpr (requires(const CheckedLabels& labels) {
                    d.TrainChecked(X, features, labels, limits.minLeafSize, limits.minGain,
                                   limits.maxDepth, limits.maxLeafNodes, weights);
                  }) {
      // Labels checked for a whole table serve only the rows they were checked as.
      const CheckedLabels* checked = target.checked;
      if (checked != nullptr && checked->labels().memptr() == target.labels &&
          checked->labels().n_elem == numRows && checked->numClasses() == target.numClasses) {
        d.TrainChecked(X, features, *checked, limits.minLeafSize, limits.minGain, limits.maxDepth,
                       limits.maxLeafNodes, weights);
        return;
      }
    }
    ClassificationDiscretizer& trainer = d;
    trainer.Train(X, features, borrowRow(target.labels, numRows), target.numClasses,
                  limits.minLeafSize, limits.minGain, limits.maxDepth, limits.maxLeafNodes,
                  weights);
  } else {
    RegressionDiscretizer& trainer = d;
    trainer.Train(X, features, borrowRow(target.values32, numRows), limits.minLeafSize,
                  limits.minGain, limits.maxDepth, limits.maxLeafNodes, weights);
  }
}

// Fills the counts, weights and target statistics of every bin from the rows of each bin (the
// missing bin last), and the regression statistics of all rows together. rowCounts, when not
// empty, holds the rows each training sample stands for (see merged_rows.hpp).
void summariseRows(const std::vector<std::vector<size_t>>& binRows, size_t numRows,
                   const Target& target, const float* weights, ColumnFit& fit,
                   const std::vector<size_t>& rowCounts = {}) {
  const size_t numBins = binRows.size();
  fit.counts.assign(numBins, 0);
  fit.weights.assign(numBins, 0.0);
  if (target.labels != nullptr) fit.classWeights.assign(numBins * target.numClasses, 0.0);
  for (size_t bin = 0; bin < numBins; ++bin) {
    fit.counts[bin] = static_cast<int64_t>(binRows[bin].size());
    if (!rowCounts.empty()) {
      size_t rows = 0;
      for (const size_t row : binRows[bin]) rows += rowCounts[row];
      fit.counts[bin] = static_cast<int64_t>(rows);
    }
    double total = 0.0;
    for (const size_t row : binRows[bin]) {
      const double w = weights == nullptr ? 1.0 : static_cast<double>(weights[row]);
      total += w;
      if (target.labels != nullptr)
        fit.classWeights[bin * target.numClasses + target.labels[row]] += w;
    }
    fit.weights[bin] = total;
  }
  if (target.labels != nullptr) return;
  fit.valueStats.clear();
  fit.valueStats.reserve((numBins + 1) * numValueStats);
  for (const std::vector<size_t>& rows : binRows) {
    const auto stats = valueStatistics(rows, target.values64, weights);
    fit.valueStats.insert(fit.valueStats.end(), stats.begin(), stats.end());
  }
  std::vector<size_t> allRows(numRows);
  std::iota(allRows.begin(), allRows.end(), size_t{0});
  const auto stats = valueStatistics(allRows, target.values64, weights);
  fit.valueStats.insert(fit.valueStats.end(), stats.begin(), stats.end());
}

// The fit of a numeric column from a trained (or, without finite values, untrained) univariate
// discretizer of the core.
template <typename T>
ColumnFit numericResult(const UnivariateDiscretizer<double, T>& d, size_t numRows,
                        const Target& target, const float* weights) {
  const std::vector<size_t>& rowCounts = d.sampleRowCounts;
  ColumnFit fit;
  const bool grown = d.trained == 1;
  fit.numLeaves = grown ? d.numLeaves : 0;
  if (grown) fit.thresholds = d.thresholds;
  if (target.labels != nullptr) {
    // The core's per-bin vectors already hold everything a classification table needs.
    if (grown) {
      fit.counts.assign(d.binSampleCounts.begin(), d.binSampleCounts.end());
      fit.weights = d.leafNodeWeights;
      for (const std::vector<double>& stats : d.binStats)
        fit.classWeights.insert(fit.classWeights.end(), stats.begin(), stats.end());
    } else {
      fit.counts = {static_cast<int64_t>(d.nanSampleCount)};
      fit.weights = {d.nanWeight};
      fit.classWeights = d.nanStats;
    }
    return fit;
  }
  if (grown)
    summariseRows(d.inSampleDiscretizations, numRows, target, weights, fit, rowCounts);
  else
    summariseRows({d.nanSamples}, numRows, target, weights, fit, rowCounts);
  return fit;
}

template <typename Discretizer>
ColumnFit fitNumericWith(const arma::Mat<float>& X, const Target& target, size_t numRows,
                         const float* weights, const GrowthLimits& limits,
                         const std::vector<size_t>& rowCounts) {
  Discretizer d;
  d.sampleRowCounts = rowCounts;
  // A class target's bins are the core's per-bin sums; only a continuous target's statistics
  // read the rows of every bin.
  d.listsSamples = target.labels == nullptr;
  train(d, X, target, numRows, borrowRow(weights, numRows), limits);
  return numericResult(d, numRows, target, weights);
}

bool finiteValuesAllEqual(const float* values, size_t numRows) {
  float low = INFINITY;
  float high = -INFINITY;
  for (size_t i = 0; i < numRows; ++i) {
    if (!std::isfinite(values[i])) continue;
    low = std::min(low, values[i]);
    high = std::max(high, values[i]);
  }
  return low == high;
}

// The target of rows `rows` only, copied (for the categorical tree, which leaves out the rows
// with a missing category).
struct TargetSubset {
  std::vector<unsigned long> labels;
  std::vector<float> values32;
  std::vector<float> weights;
  Target target;
};

TargetSubset subsetOf(const Target& target, const float* weights, const std::vector<size_t>& rows) {
  TargetSubset subset;
  subset.target.numClasses = target.numClasses;
  if (target.labels != nullptr) {
    subset.labels.reserve(rows.size());
    for (const size_t row : rows) subset.labels.push_back(target.labels[row]);
    subset.target.labels = subset.labels.data();
  } else {
    subset.values32.reserve(rows.size());
    for (const size_t row : rows) subset.values32.push_back(target.values32[row]);
    subset.target.values32 = subset.values32.data();
  }
  if (weights != nullptr) {
    subset.weights.reserve(rows.size());
    for (const size_t row : rows) subset.weights.push_back(weights[row]);
  }
  return subset;
}

// The leaf bin of every category, read off the routing chain: each inner node peels off its
// category into its category bin; the categories never peeled off share the chain's last bin.
template <typename T>
std::vector<int64_t> categoryBinsOf(const CategoricalDiscretizer<double, T>& d,
                                    size_t numCategories) {
  std::vector<int64_t> bins(numCategories, -1);
  const std::vector<CategoricalRoutingNode>& nodes = d.routingNodes;
  size_t node = 0;
  for (size_t step = 0; step < nodes.size() && !nodes.at(node).isLeaf; ++step) {
    bins.at(nodes[node].feature) = static_cast<int64_t>(nodes[node].categoryBin);
    node = nodes[node].restNode;
  }
  const int64_t lastBin = static_cast<int64_t>(nodes.at(node).bin);
  for (int64_t& bin : bins)
    if (bin < 0) bin = lastBin;
  return bins;
}

// Whether the chain of squaredErrorChain, which is the core's, serves these samples: finite
// targets, and finite weights that are not negative (the core's own checks come later).
bool chainServes(const TargetSubset& subset, size_t numSamples) {
  for (size_t i = 0; i < numSamples; ++i)
    if (!std::isfinite(subset.target.values32[i])) return false;
  for (const float w : subset.weights)
    if (!(std::isfinite(w) && w >= 0.0f)) return false;
  return true;
}

// The rows of every bin of the chain, in row order as the core's leaves list them.
std::vector<std::vector<size_t>> chainBinRows(const CategoryChain& chain, const int64_t* codes,
                                              const std::vector<size_t>& present) {
  std::vector<std::vector<size_t>> binRows(chain.numLeaves);
  for (const size_t row : present) binRows[chain.categoryBins[codes[row]]].push_back(row);
  return binRows;
}

// rowCounts, when not empty, holds the rows each of the numRows samples stands for (see
// merged_rows.hpp). With the squared error, the chain grows from per-category statistics
// (category_chain.hpp), the core's chain without its indicator matrix.
template <typename Discretizer>
ColumnFit fitCategoricalWith(Discretizer d, const int64_t* codes, size_t numRows,
                             size_t numCategories, const Target& target, const float* weights,
                             const GrowthLimits& limits, const std::vector<size_t>& rowCounts,
                             bool squaredError = false) {
  std::vector<size_t> present;
  std::vector<size_t> missing;
  present.reserve(numRows);
  for (size_t i = 0; i < numRows; ++i) (codes[i] < 0 ? missing : present).push_back(i);

  ColumnFit fit;
  std::vector<std::vector<size_t>> binRows;
  TargetSubset chainSubset;
  if (squaredError && !present.empty()) chainSubset = subsetOf(target, weights, present);
  if (squaredError && !present.empty() && chainServes(chainSubset, present.size())) {
    std::vector<int64_t> presentCodes;
    std::vector<size_t> presentRowCounts;
    presentCodes.reserve(present.size());
    for (const size_t row : present) presentCodes.push_back(codes[row]);
    if (!rowCounts.empty())
      for (const size_t row : present) presentRowCounts.push_back(rowCounts[row]);
    const CategoryChain chain = squaredErrorChain(
        presentCodes.data(), present.size(), numCategories, chainSubset.target.values32,
        weights == nullptr ? nullptr : chainSubset.weights.data(),
        rowCounts.empty() ? nullptr : presentRowCounts.data(), limits);
    fit.numLeaves = chain.numLeaves;
    fit.categoryBins = chain.categoryBins;
    binRows = chainBinRows(chain, codes, present);
  } else if (!present.empty()) {
    // The categorical tree reads a dense matrix of indicators, categories x rows; past this many
    // cells (4 GiB of float32) it would take the memory of a whole machine.
    constexpr size_t kMaxIndicatorCells = size_t{1} << 30;
    if (numCategories > kMaxIndicatorCells / present.size())
      throw std::length_error(
          std::to_string(numCategories) + " categories over " + std::to_string(present.size()) +
          " distinct rows need more than 2^30 indicator cells; group rare categories, or bin the "
          "category codes as a numeric column");
    arma::Mat<float> indicators(numCategories, present.size(), arma::fill::zeros);
    for (size_t j = 0; j < present.size(); ++j) indicators.at(codes[present[j]], j) = 1.0f;
    TargetSubset subset = subsetOf(target, weights, present);
    if (!rowCounts.empty()) {
      d.sampleRowCounts.reserve(present.size());
      for (const size_t row : present) d.sampleRowCounts.push_back(rowCounts[row]);
    }
    train(d, indicators, subset.target, present.size(),
          borrowRow(subset.weights.data(), subset.weights.size()), limits);
    fit.numLeaves = d.numLeaves;
    fit.categoryBins = categoryBinsOf(d, numCategories);
    for (size_t bin = 0; bin < fit.numLeaves; ++bin) {
      std::vector<size_t> rows;
      rows.reserve(d.inSampleDiscretizations[bin].size());
      for (const size_t j : d.inSampleDiscretizations[bin]) rows.push_back(present[j]);
      binRows.push_back(std::move(rows));
    }
  } else {
    fit.categoryBins.assign(numCategories, 0);
  }
  binRows.push_back(std::move(missing));
  summariseRows(binRows, numRows, target, weights, fit, rowCounts);
  return fit;
}

}  // namespace

// The fit of a numeric column whose training samples stand for rowCounts rows each (one each
// when empty).
ColumnFit fitNumericCounted(const float* values, size_t numRows, const Target& target,
                            const float* weights, const std::string& criterion,
                            const GrowthLimits& limits, const std::vector<size_t>& rowCounts) {
  const CriterionType kind = criterionOf(criterion);
  checkCriterionMatchesTarget(kind, target);
  const arma::Mat<float> X(const_cast<float*>(values), 1, numRows, false, true);
  ColumnFit fit;
  switch (kind) {
    case CriterionType::Gini:
      fit = fitNumericWith<UnivariateClassificationDiscretizer<GiniSplitter>>(
          X, target, numRows, weights, limits, rowCounts);
      break;
    case CriterionType::Entropy:
      fit = fitNumericWith<UnivariateClassificationDiscretizer<EntropySplitter>>(
          X, target, numRows, weights, limits, rowCounts);
      break;
    case CriterionType::SquaredError:
      fit = fitNumericWith<UnivariateRegressionDiscretizer<SquaredErrorSplitter>>(
          X, target, numRows, weights, limits, rowCounts);
      break;
    case CriterionType::AbsoluteError:
      fit = fitNumericWith<UnivariateRegressionDiscretizer<AbsoluteErrorSplitter>>(
          X, target, numRows, weights, limits, rowCounts);
      break;
  }
  // A column cut at least once holds two distinct finite values: only a single bin needs the
  // pass over the values.
  fit.constant = fit.numLeaves == 1 && finiteValuesAllEqual(values, numRows);
  return fit;
}

// The fit of a categorical column whose training samples stand for rowCounts rows each (one
// each when empty).
ColumnFit fitCategoricalCounted(const int64_t* codes, size_t numRows, size_t numCategories,
                                const Target& target, const float* weights,
                                const std::string& criterion, const GrowthLimits& limits,
                                const std::vector<size_t>& rowCounts) {
  const CriterionType kind = criterionOf(criterion);
  checkCriterionMatchesTarget(kind, target);
  for (size_t i = 0; i < numRows; ++i)
    if (codes[i] >= static_cast<int64_t>(numCategories))
      throw std::invalid_argument("category code out of range");
  if (target.labels != nullptr)
    return fitCategoricalWith(CategoricalClassificationDiscretizer(kind), codes, numRows,
                              numCategories, target, weights, limits, rowCounts);
  return fitCategoricalWith(CategoricalRegressionDiscretizer(kind), codes, numRows, numCategories,
                            target, weights, limits, rowCounts,
                            kind == CriterionType::SquaredError);
}

ColumnFit fitCategorical(const int64_t* codes, size_t numRows, size_t numCategories,
                         const Target& target, const float* weights, const std::string& criterion,
                         const GrowthLimits& limits) {
  return fitCategoricalCounted(codes, numRows, numCategories, target, weights, criterion, limits,
                               {});
}

ColumnFit fitCategoricalMerged(const int64_t* codes, size_t numRows, size_t numCategories,
                               const Target& target, const double* weights, const int64_t* counts,
                               const std::string& criterion, const GrowthLimits& limits) {
  const SplitRows rows = splitMergedRows(codes, numRows, target, weights, counts);
  return fitCategoricalCounted(rows.values.data(), rows.values.size(), numCategories, rows.target,
                               rows.weights.data(), criterion, limits, rows.counts);
}

ColumnFit fitNumeric(const float* values, size_t numRows, const Target& target,
                     const float* weights, const std::string& criterion,
                     const GrowthLimits& limits) {
  return fitNumericCounted(values, numRows, target, weights, criterion, limits, {});
}

ColumnFit fitNumericMerged(const float* values, size_t numRows, const Target& target,
                           const double* weights, const int64_t* counts,
                           const std::string& criterion, const GrowthLimits& limits) {
  const SplitRows rows = splitMergedRows(values, numRows, target, weights, counts);
  return fitNumericCounted(rows.values.data(), rows.values.size(), rows.target, rows.weights.data(),
                           criterion, limits, rows.counts);
}

}  // namespace binora_engine
