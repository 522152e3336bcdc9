/*
 * Computes the predictions, impurities and split scores of sample lists for squared and absolute
 * error. The loss is resolved once at construction, and each method then branches on it. Squared
 * error reduces a list to weighted sums, which a single list and the two sides of a split
 * accumulate with the same terms. Absolute error needs a median, so it goes through a helper built
 * at construction, or through a direct computation on copied targets and weights where the helper
 * is not used.
 */
#include "categorical/categorical_regression_splitter.hpp"

#include <array>
#include <cmath>
#include <stdexcept>

#include "core/criterion.hpp"

RegressionLoss regressionLossOf(CriterionType criterion) {
  switch (criterion) {
    case CriterionType::SquaredError:
      return RegressionLoss::kSquared;
    case CriterionType::AbsoluteError:
      return RegressionLoss::kAbsolute;
    case CriterionType::Entropy:
    case CriterionType::Gini:
      break;
  }
  // also for a value outside the enumeration
  throw std::invalid_argument(
      "CategoricalRegressionSplitter requires SquaredError or AbsoluteError");
}

// Keeps a reference to targets, not a copy: the row must outlive this object, and values changed
// later are not checked again.
CheckedTargets::CheckedTargets(const arma::Row<float>& targets, RegressionLoss loss)
    : row(targets), kind(loss) {
  // The weighted median sorts the targets; a NaN would break the sort's ordering.
  if (loss != RegressionLoss::kAbsolute) return;
  for (const float value : targets)
    if (!std::isfinite(value))
      throw std::invalid_argument("y must be finite for the absolute_error criterion");
}

CategoricalRegressionSplitter::CategoricalRegressionSplitter(
    const arma::Mat<float>& X, const arma::Row<float>& weights,
    const std::vector<size_t>& featureIndices, const arma::Row<float>& y, CriterionType criterion)
    : CategoricalRegressionSplitter(X, weights, featureIndices,
                                    CheckedTargets(y, regressionLossOf(criterion))) {}

CategoricalRegressionSplitter::CategoricalRegressionSplitter(
    const arma::Mat<float>& X, const arma::Row<float>& weights,
    const std::vector<size_t>& featureIndices, const CheckedTargets& y)
    : CategoricalSplitter(X, weights, featureIndices, y.targets()), loss(y.loss()) {
  // predict() and score() dereference this optional without testing it whenever loss is kAbsolute,
  // so it has to be filled here for exactly that loss.
  if (loss == RegressionLoss::kAbsolute) absoluteErrorSides.emplace(X, y.targets(), weights);
}

std::vector<float> CategoricalRegressionSplitter::ysForSamples(
    const std::vector<size_t>& samples) const {
  std::vector<float> values;
  values.reserve(samples.size());
  for (const size_t s : samples) values.push_back(y(s));
  return values;
}

std::vector<float> CategoricalRegressionSplitter::wsForSamples(
    const std::vector<size_t>& samples) const {
  std::vector<float> values;
  values.reserve(samples.size());
  for (const size_t s : samples) values.push_back(weights(s));
  return values;
}

// Targets 1 and 3 with weights 1 and 2 give {1 + 6, 1 + 18} = {7, 19}; predict() divides 7 by the
// total weight 3 for a mean of about 2.33. Values are widened to double before multiplying, and
// scoreSides() repeats the same product order, so changing one without the other could make their
// scores differ in the last bits.
std::vector<double> CategoricalRegressionSplitter::moments(
    const std::vector<size_t>& samples) const {
  std::vector<double> m(2, 0.0);
  for (const size_t s : samples) {
    const double v = y(s);
    const double w = weights(s);
    m[0] += w * v;
    m[1] += (w * v) * v;
  }
  return m;
}

std::vector<double> CategoricalRegressionSplitter::statsForSamples(
    const std::vector<size_t>& samples) {
  switch (loss) {
    case RegressionLoss::kSquared:
      return moments(samples);
    case RegressionLoss::kAbsolute:
      return {};
  }
  return {};  // not reached: the switch covers every loss
}

float CategoricalRegressionSplitter::predict(const std::vector<size_t>& samples) {
  const double total = totalWeight(samples);
  switch (loss) {
    case RegressionLoss::kSquared: {
      const std::vector<double> m = moments(samples);
      return total > 0.0 ? static_cast<float>(m[0] / total) : 0.0f;
    }
    case RegressionLoss::kAbsolute:
      // Both branches yield the weighted median; worthForList only decides whether the prepared
      // helper or a fresh computation on copied values delivers it.
      if (absoluteErrorSides->worthForList(samples))
        return static_cast<float>(absoluteErrorSides->median(samples).median);
      return static_cast<float>(
          Criterion::absoluteError(ysForSamples(samples), wsForSamples(samples)).median);
  }
  return 0.0f;  // not reached
}

double CategoricalRegressionSplitter::score(const std::vector<size_t>& samples) {
  if (samples.empty()) return 0.0;
  const double total = totalWeight(samples);
  // Leaving here means that squaredError below is never given a zero or negative total.
  if (total <= 0.0) return 0.0;
  switch (loss) {
    case RegressionLoss::kSquared:
      return Criterion::squaredError(moments(samples), total);
    case RegressionLoss::kAbsolute:
      if (absoluteErrorSides->worthForList(samples))
        return absoluteErrorSides->median(samples).score;
      return Criterion::absoluteError(ysForSamples(samples), wsForSamples(samples))
          .meanAbsoluteError;
  }
  return 0.0;  // not reached
}

// Tries the routes in order: the absolute error helper if it applies to this list, the per-feature
// list scoring for other absolute error lists, per-category sums for squared error if they can be
// served, and finally one accumulating pass. The loops run over sides.size(), so the caller must
// pass sides already sized to one entry per feature.
void CategoricalRegressionSplitter::scoreSides(const std::vector<size_t>& samples,
                                               const std::vector<size_t>& features,
                                               size_t minLeafSize, std::vector<SideScores>& sides) {
  if (absoluteErrorSides && absoluteErrorSides->applies(samples)) {
    absoluteErrorSides->score(samples, features, minLeafSize, sampleRowCounts, sideScores);
    for (size_t j = 0; j < sides.size(); ++j) {
      // Results come in pairs with the rest side first: feature 2 reads entries 4 (rest) and 5
      // (category). SideScores lists the category first, hence the swapped order below; ruledOut
      // is left at false.
      const AbsoluteErrorSide& rest = sideScores[2 * j];
      const AbsoluteErrorSide& category = sideScores[2 * j + 1];
      sides[j] = {category.count, rest.count,     category.weight,
                  rest.weight,    category.score, rest.score};
    }
    return;
  }
  if (loss != RegressionLoss::kSquared) {
    CategoricalSplitter::scoreSides(samples, features, minLeafSize, sides);
    return;
  }
  if (heldCategories.serve(features)) {
    squaredErrorCategorySides(heldCategories, y, weights, samples, features, minLeafSize,
                              sampleRowCounts, categorySideScores);
    for (size_t j = 0; j < sides.size(); ++j) {
      const CategorySideScores& side = categorySideScores[j];
      // ruledOut must be passed on, since it tells the search to skip this feature.
      sides[j] = {side.numCategory,   side.numRest,   side.categoryWeight, side.restWeight,
                  side.categoryScore, side.restScore, side.ruledOut};
    }
    return;
  }

  // Block layout: sum w*y, sum (w*y)*y, sum w; the terms are those of moments() and totalWeight().
  constexpr size_t width = 3;
  // Raw pointers skip the bounds check for each sample; this relies on the search having validated
  // the indices.
  const float* const targets = y.memptr();
  const float* const sampleWeights = weights.memptr();
  std::vector<double> blocks;
  std::vector<size_t> counts;
  // Each feature owns two blocks of three sums, rest before category: for feature 1 they start at
  // 6 and 9. The first lambda runs once per sample, and its result is added to one block per
  // feature.
  accumulateSides(
      samples, features, width,
      [targets, sampleWeights](size_t s) {
        const double v = targets[s];
        const double w = sampleWeights[s];
        return std::array<double, 3>{w * v, (w * v) * v, w};
      },
      [](double* block, const std::array<double, 3>& sample) {
        block[0] += sample[0];
        block[1] += sample[1];
        block[2] += sample[2];
      },
      blocks, counts);

  // The same tests and formula as score() on the side's list (an empty side weighs 0).
  std::vector<double> m(2);
  // Reuses m for every side, so no vector is allocated per call.
  const auto sideScore = [&m](const double* block) {
    const double total = block[2];
    if (total <= 0.0) return 0.0;
    m[0] = block[0];
    m[1] = block[1];
    return Criterion::squaredError(m, total);
  };
  // The argument 2 is the position of sum w within a block, and must follow any change to the
  // block layout.
  scoreSidesFromBlocks(blocks, counts, width, 2, minLeafSize, sideScore, sides);
}
