/*
 * Summarizes sample lists by the weight of each class, and scores single lists or both sides of
 * many candidate features. ClassImpurity binds the criterion to an impurity function, and
 * classCounts feeds score, predict and the leaf statistics. scoreSides chooses between the base
 * class's list scoring, a pass that fills only category sides, and a pass that fills both; the
 * last two end in blockScore, which follows the same rule as score. Labels are used as indices
 * without a check, so both constructors depend on labels already verified or verified there.
 */
#include "categorical/categorical_classification_splitter.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "core/criterion.hpp"
#include "core/discretizer.hpp"
#include "core/exact_sums.hpp"

ClassImpurity::Function ClassImpurity::resolve(CriterionType type) {
  using Impurity = double (*)(const std::vector<double>&, double);
  switch (type) {
    case CriterionType::Entropy:
      return static_cast<Impurity>(&Criterion::entropy);
    case CriterionType::Gini:
      return static_cast<Impurity>(&Criterion::gini);
    case CriterionType::SquaredError:
    case CriterionType::AbsoluteError:
      break;
  }
  return &refuse;  // also for a value outside the enumeration
}

double ClassImpurity::refuse(const std::vector<double>&, double) {
  throw std::invalid_argument("CategoricalClassificationSplitter requires Gini or Entropy");
}

ClassImpurity ClassImpurity::checked(CriterionType type) {
  const ClassImpurity impurity(type);
  // refuse does not return, so no invalid impurity leaves this function; its arguments are
  // ignored.
  if (!impurity.valid()) refuse({}, 0.0);
  return impurity;
}

// The criterion is checked in the initializer list and the labels in the body, so a bad criterion
// is the one reported when both are wrong.
CategoricalClassificationSplitter::CategoricalClassificationSplitter(
    const arma::Mat<float>& X, const arma::Row<float>& weights,
    const std::vector<size_t>& featureIndices, const arma::Row<unsigned long>& y, size_t numClasses,
    CriterionType criterion)
    : CategoricalSplitter(X, weights, featureIndices, y),
      numClasses(numClasses),
      criterion(ClassImpurity::checked(criterion)) {
  checkClassLabels(y, numClasses);
  exactSums = sumsAreExact(weights.memptr(), weights.n_elem);
}

CategoricalClassificationSplitter::CategoricalClassificationSplitter(
    const arma::Mat<float>& X, const arma::Row<float>& weights,
    const std::vector<size_t>& featureIndices, const CheckedLabels& y, ClassImpurity criterion)
    : CategoricalSplitter(X, weights, featureIndices, y.labels()),
      numClasses(y.numClasses()),
      criterion(criterion) {
  // Decided once over the weights of the whole training, so it holds for the samples of every
  // node.
  exactSums = sumsAreExact(weights.memptr(), weights.n_elem);
}

std::vector<double> CategoricalClassificationSplitter::classCounts(
    const std::vector<size_t>& samples) const {
  std::vector<double> counts(numClasses, 0.0);
  for (const size_t s : samples) {
    const unsigned long label = y(s);
    // The label indexes counts unchecked; the label check at construction keeps it in range.
    // Weights are summed in double.
    counts[label] += static_cast<double>(weights(s));
  }
  return counts;
}

std::vector<double> CategoricalClassificationSplitter::statsForSamples(
    const std::vector<size_t>& samples) {
  return classCounts(samples);
}

unsigned long CategoricalClassificationSplitter::predict(const std::vector<size_t>& samples) {
  const std::vector<double> counts = classCounts(samples);
  unsigned long bestClass = 0;
  // Only a strictly greater weight replaces the best class: weights 2, 5, 5 give class 1. An empty
  // list has all zeros and gives class 0.
  for (size_t c = 1; c < counts.size(); ++c)
    if (counts[c] > counts[bestClass]) bestClass = c;
  return bestClass;
}

double CategoricalClassificationSplitter::score(const std::vector<size_t>& samples) {
  if (samples.empty()) return 0.0;
  // The criterion gets the sum of the weights, not of the class counts (they differ in rounding).
  const double total = totalWeight(samples);
  // A list without weight counts as pure, and the criterion is not called.
  if (total <= 0.0) return 0.0;
  return criterion(classCounts(samples), total);
}

void CategoricalClassificationSplitter::scoreSides(const std::vector<size_t>& samples,
                                                   const std::vector<size_t>& features,
                                                   size_t minLeafSize,
                                                   std::vector<SideScores>& sides) {
  // The table holds 2 x features x (numClasses + 1) doubles. With very many classes it would
  // outgrow the list scoring's memory (one class vector per call) for no gain in speed.
  constexpr size_t maxTableEntries = size_t{1} << 20;
  // The empty test comes first because the division needs a nonzero divisor, and dividing the
  // limit avoids a product that could overflow. With 8 features the limit is 1048576 / 16 = 65536
  // classes, and from there on the lists are scored one by one.
  if (features.empty() || numClasses >= maxTableEntries / (2 * features.size())) {
    CategoricalSplitter::scoreSides(samples, features, minLeafSize, sides);
    return;
  }

  // Taking the rest side as a difference matches a direct sum only when no addition rounds, so
  // inexact weights go on to the pass that sums both sides.
  if (exactSums && heldCategories.serve(features)) {
    scoreSidesByCategory(samples, features, minLeafSize, sides);
    return;
  }

  // Block layout: the class weights, then the total weight of the side.
  const size_t width = numClasses + 1;
  const unsigned long* const labels = y.memptr();
  const float* const sampleWeights = weights.memptr();
  std::vector<double> blocks;
  std::vector<size_t> counts;
  // The first function reads a sample's label and weight, the second adds them to a side's block.
  // With 3 classes, a sample of class 1 and weight 2 adds 2 to entries 1 and 3, the latter being
  // the total.
  accumulateSides(
      samples, features, width,
      [labels, sampleWeights](size_t s) {
        return std::pair<unsigned long, double>(labels[s], sampleWeights[s]);
      },
      [classes = numClasses](double* block, const std::pair<unsigned long, double>& sample) {
        block[sample.first] += sample.second;
        block[classes] += sample.second;
      },
      blocks, counts);

  // Shared by all calls of sideScore, so that scoring a side needs no new vector.
  std::vector<double> classWeights(numClasses);
  const auto sideScore = [&](const double* block) { return blockScore(block, classWeights); };
  scoreSidesFromBlocks(blocks, counts, width, numClasses, minLeafSize, sideScore, sides);
}

// Each sample is added to the node once and then only to the features it holds, so the work per
// sample does not grow with the number of open features. Rest sides follow by subtraction after
// the pass.
void CategoricalClassificationSplitter::scoreSidesByCategory(const std::vector<size_t>& samples,
                                                             const std::vector<size_t>& features,
                                                             size_t minLeafSize,
                                                             std::vector<SideScores>& sides) {
  // Blocks as in scoreSides: the class weights, then the total weight; the node's, and the
  // category side's of every feature.
  const size_t width = numClasses + 1;
  const size_t numFeatures = features.size();
  std::vector<double> node(width, 0.0);
  std::vector<double> categories(numFeatures * width, 0.0);
  std::vector<size_t> categoryRows(numFeatures, 0);
  size_t nodeRows = 0;
  const unsigned long* const labels = y.memptr();
  const float* const sampleWeights = weights.memptr();
  // Gives the features their positions for the loop below, which is the only reader; forget ends
  // that use.
  heldCategories.number(features);
  for (const size_t s : samples) {
    const unsigned long label = labels[s];
    const double w = sampleWeights[s];
    const size_t rows = rowsOf(s);
    // Samples that hold none of the features are counted here too, and so end up in the rest
    // sides.
    node[label] += w;
    node[numClasses] += w;
    nodeRows += rows;
    for (const size_t f : heldCategories.of(s)) {
      const int64_t j = heldCategories.position(f);
      // A held category that is not among the features has a negative position, which would index
      // far outside the blocks after the cast.
      if (j < 0) continue;
      double* const block = categories.data() + static_cast<size_t>(j) * width;
      block[label] += w;
      block[numClasses] += w;
      categoryRows[j] += rows;
    }
  }
  heldCategories.forget(features);

  std::vector<double> classWeights(numClasses);
  const auto sideScore = [&](const double* block) { return blockScore(block, classWeights); };
  std::vector<double> rest(width);
  for (size_t j = 0; j < numFeatures; ++j) {
    // sides must already have an entry for each feature, as nothing here resizes it.
    SideScores& side = sides[j];
    side.numCategory = categoryRows[j];
    side.numRest = nodeRows - categoryRows[j];
    // The row counts are already stored at this point; the weights and scores of a feature with
    // too small a side are left as they came in.
    if (side.numCategory < minLeafSize || side.numRest < minLeafSize) continue;
    const double* const category = categories.data() + j * width;
    // Runs over the full width, so the total is subtracted as well: node 5, 3, total 8 less
    // category 2, 3, total 5 leaves 3, 0, total 3.
    for (size_t c = 0; c < width; ++c) rest[c] = node[c] - category[c];
    side.categoryWeight = category[numClasses];
    side.restWeight = rest[numClasses];
    side.categoryScore = sideScore(category);
    side.restScore = sideScore(rest.data());
  }
}

double CategoricalClassificationSplitter::blockScore(const double* block,
                                                     std::vector<double>& classWeights) const {
  // The same tests and formula as score() on the side's list (an empty side weighs 0).
  const double total = block[numClasses];
  if (total <= 0.0) return 0.0;
  // Copies the class weights without the total that follows them, because the criterion takes a
  // vector of class weights and the total separately.
  classWeights.assign(block, block + numClasses);
  return criterion(classWeights, total);
}
