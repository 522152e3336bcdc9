// The bin optimiser against a brute force that scores every partition of up to ten candidates
// into runs of adjacent candidates, with bins summed, scored and checked here on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/engine/absolute_error_interval_scores.hpp"
#include "python/engine/optimal_bins.hpp"
#include "python/engine/significance.hpp"

namespace {

using namespace binora_engine;

// The kinds of candidates the optimiser is checked on: a target kind with its objective.
enum class Objective { informationValue, gini, entropy, squaredError, absoluteError };

// Indexed by the enumerator's value, so the strings must stay in the order in which Objective
// declares its values.
const char* name(Objective objective) {
  static const char* names[] = {"information value", "gini", "entropy", "squared error",
                                "absolute error"};
  return names[static_cast<int>(objective)];
}

// Candidate statistics that own their arrays.
struct Candidates {
  // Decides kind(), how scoreOf() scores a bin, and which of the arrays below have to be filled.
  Objective objective = Objective::informationValue;
  size_t m = 0;
  size_t numClasses = 0;
  std::vector<int64_t> counts;
  std::vector<double> weights;
  std::vector<double> classWeights;    // m x numClasses
  std::vector<double> valueSums;       // m x 2
  std::vector<double> intervalScores;  // m x m, absolute error only

  TargetKind kind() const {
    if (objective == Objective::informationValue) return TargetKind::binary;
    if (objective == Objective::gini || objective == Objective::entropy)
      return TargetKind::multiclass;
    return TargetKind::continuous;
  }
  bool hasRate() const { return kind() != TargetKind::multiclass; }

  // The result borrows this object's arrays, so the Candidates must outlive it and its vectors
  // must not grow meanwhile. An empty vector is passed as a null pointer. Squared and absolute
  // error have the same kind here; what tells them apart in the view is whether intervalScores is
  // set.
  CandidateStatistics view() const {
    CandidateStatistics c;
    c.numCandidates = m;
    c.kind = kind();
    c.counts = counts.data();
    c.weights = weights.data();
    c.numClasses = numClasses;
    c.classWeights = classWeights.empty() ? nullptr : classWeights.data();
    c.valueSums = valueSums.empty() ? nullptr : valueSums.data();
    c.impurity = objective == Objective::entropy ? Impurity::entropy : Impurity::gini;
    c.intervalScores = intervalScores.empty() ? nullptr : intervalScores.data();
    return c;
  }
};

// Random candidates. A third of the seeds draw small integers, so that rates tie exactly, bins
// lack events or a whole class, and candidates weigh nothing.
Candidates randomCandidates(Objective objective, size_t m, std::mt19937& rng) {
  Candidates c;
  c.objective = objective;
  c.m = m;
  // Drawn once per set, so a set is coarse throughout and ties can arise between any of its
  // candidates.
  const bool coarse = rng() % 3 == 0;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::uniform_int_distribution<int> small(0, 3);
  std::normal_distribution<double> normal(0.0, 1.0);
  // Just one branch is evaluated, so a coarse set takes whole amounts 0 to 3 and leaves the
  // uniform distribution alone. All classes of a candidate can come out 0, which gives it no
  // weight.
  auto amount = [&](double high) { return coarse ? small(rng) : high * uniform(rng); };
  c.numClasses = c.kind() == TargetKind::binary ? 2 : c.kind() == TargetKind::multiclass ? 3 : 0;
  if (objective == Objective::absoluteError) {
    // Rows of each candidate, from which both the value sums and the interval scores come.
    std::vector<int64_t> candidate;
    std::vector<double> y, w;
    for (size_t i = 0; i < m; ++i) {
      const int64_t rows = 1 + static_cast<int64_t>(rng() % 6);
      const double shift = coarse ? small(rng) : normal(rng);
      double sumW = 0.0, sumWy = 0.0, sumWy2 = 0.0;
      for (int64_t r = 0; r < rows; ++r) {
        candidate.push_back(static_cast<int64_t>(i));
        // In a coarse set all rows of a candidate share one target, so the candidate has no spread
        // of its own.
        y.push_back(coarse ? shift : shift + normal(rng));
        w.push_back(0.5 + uniform(rng));
        sumW += w.back();
        sumWy += w.back() * y.back();
        sumWy2 += w.back() * y.back() * y.back();
      }
      c.counts.push_back(rows);
      c.weights.push_back(sumW);
      // Interleaved as sum w*y, sum w*y^2 for each candidate, the layout that binOf() reads with a
      // stride of 2.
      c.valueSums.insert(c.valueSums.end(), {sumWy, sumWy2});
    }
    c.intervalScores =
        absoluteErrorIntervalScores(candidate.data(), y.data(), w.data(), candidate.size(), m);
    return c;
  }
  for (size_t i = 0; i < m; ++i) {
    const int64_t count = 1 + static_cast<int64_t>(rng() % 30);
    c.counts.push_back(count);
    if (c.kind() == TargetKind::continuous) {
      // Some candidates have one row or no spread, where Welch's test has edge cases.
      const double weight = static_cast<double>(count) * (coarse ? 1.0 : 0.5 + uniform(rng));
      const double mean = coarse ? small(rng) : normal(rng);
      const double variance = coarse || rng() % 5 == 0 ? 0.0 : uniform(rng);
      c.weights.push_back(weight);
      // The second moment is built from the mean and variance, as the mean of y^2 is variance +
      // mean^2. With weight 4, mean 3 and variance 0 the sums are 12 and 36, and the squared error
      // 36 - 12 * 12 / 4 is 0 as it should be.
      c.valueSums.insert(c.valueSums.end(), {weight * mean, weight * (variance + mean * mean)});
    } else {
      double weight = 0.0;
      for (size_t k = 0; k < c.numClasses; ++k) {
        c.classWeights.push_back(amount(10.0));
        weight += c.classWeights.back();
      }
      // The weight is the sum of the class weights, so for binary targets sums[1] / weight is a
      // true event share between 0 and 1.
      c.weights.push_back(weight);
    }
  }
  return c;
}

// A bin of candidates first .. last, summed here directly.
struct Bin {
  size_t first = 0, last = 0;
  int64_t count = 0;
  double weight = 0.0;
  std::vector<double> sums;  // class weights, or sum w*y and sum w*y^2
};

// Both ends are inclusive and first must not exceed last. The sums are added up afresh from the
// candidates instead of taken from prefix sums, which keeps the check independent of shortcuts.
Bin binOf(const Candidates& c, size_t first, size_t last) {
  Bin bin{first, last, 0, 0.0, {}};
  const size_t width = c.kind() == TargetKind::continuous ? 2 : c.numClasses;
  const std::vector<double>& source =
      c.kind() == TargetKind::continuous ? c.valueSums : c.classWeights;
  bin.sums.assign(width, 0.0);
  for (size_t i = first; i <= last; ++i) {
    bin.count += c.counts[i];
    bin.weight += c.weights[i];
    for (size_t j = 0; j < width; ++j) bin.sums[j] += source[i * width + j];
  }
  return bin;
}

// The event share for binary targets, the weighted mean for continuous ones. A bin without weight
// has the rate NaN, which compares false with everything and so counts as neither rising nor
// falling. For multiclass targets the value carries no meaning; meetsConstraints() computes it,
// but no constraint set for that kind uses it.
double rateOf(const Candidates& c, const Bin& bin) {
  if (!(bin.weight > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  return (c.kind() == TargetKind::binary ? bin.sums[1] : bin.sums[0]) / bin.weight;
}

// Higher is better for every objective, so the losses (impurity, squared error, absolute error)
// are returned negated. Each score depends on one bin and the totals over all candidates, which is
// why objectiveOf() can simply add them.
double scoreOf(const Candidates& c, const Bin& bin) {
  switch (c.objective) {
    case Objective::informationValue: {
      double rows = 0.0, weight = 0.0, nonEvents = 0.0, events = 0.0;
      for (size_t i = 0; i < c.m; ++i) {
        rows += static_cast<double>(c.counts[i]);
        weight += c.weights[i];
        nonEvents += c.classWeights[2 * i];
        events += c.classWeights[2 * i + 1];
      }
      // Half the average weight of a row is added to both classes, so a bin without events or
      // non-events still has a finite logarithm. For class weights {9, 1, 5, 5, 1, 9, 6, 4} the
      // weight and the rows are both 40, so prior is 0.5; the first candidate alone has a = 9.5 /
      // 21, b = 1.5 / 19 and scores about 0.65.
      const double prior = 0.5 * weight / rows;
      // With a class missing from all candidates the shares below would divide by zero, so every
      // bin scores 0 instead.
      if (!(prior > 0.0 && nonEvents > 0.0 && events > 0.0)) return 0.0;
      const double a = (bin.sums[0] + prior) / nonEvents, b = (bin.sums[1] + prior) / events;
      return (a - b) * std::log(a / b);
    }
    case Objective::gini:
    case Objective::entropy: {
      double total = 0.0, impurity = 0.0;
      for (double w : bin.sums) total += w;
      if (!(total > 0.0)) return 0.0;
      for (double w : bin.sums) {
        const double p = w / total;
        // A class absent from the bin adds nothing to the entropy; without the test on p, 0 *
        // log(0) would turn the sum into NaN.
        impurity += c.objective == Objective::gini ? p * (1.0 - p) : (p > 0 ? -p * std::log(p) : 0);
      }
      // Weighting by the bin makes the scores of a partition add up to its total impurity. A bin
      // with class weights {2, 2} has gini 0.5 and scores -2.
      return -bin.weight * impurity;
    }
    case Objective::squaredError:
      // For rows that all agree the difference should be 0 but can round to slightly below it; the
      // clamp keeps the loss from turning into a gain.
      return -std::max(0.0, bin.sums[1] - bin.sums[0] * bin.sums[0] / bin.weight);
    case Objective::absoluteError:
      return c.intervalScores[bin.first * c.m + bin.last];
  }
  return 0.0;
}

// The relative margin treats rates that differ by rounding alone as equal: 0.1 + 0.2 does not rise
// above 0.3. Equal rates, and any pair with a NaN, rise in neither direction.
bool rises(double from, double to) {
  return to - from > 1e-12 * std::max(std::abs(from), std::abs(to));
}

// Whether two adjacent bins differ significantly at maxPValue, by the tests the header names.
bool significant(const Candidates& c, const Bin& a, const Bin& b, double maxPValue) {
  // Pearson's chi-square test on the table of two bins by classes. For {6, 2} against {2, 6} every
  // expected weight is 4, so the statistic is 4 * (2 * 2 / 4) = 4 with one degree of freedom, and
  // the p-value of about 0.0455 passes at 0.05.
  if (c.kind() != TargetKind::continuous) {
    double rowA = 0.0, rowB = 0.0;
    for (size_t k = 0; k < c.numClasses; ++k) {
      rowA += a.sums[k];
      rowB += b.sums[k];
    }
    // A bin without weight gives no evidence of a difference, so the pair is not significant.
    if (!(rowA > 0.0 && rowB > 0.0)) return false;
    double statistic = 0.0;
    int columns = 0;
    for (size_t k = 0; k < c.numClasses; ++k) {
      const double column = a.sums[k] + b.sums[k];
      // A class found in neither bin has an expected weight of 0 and would add 0 / 0. It is left
      // out of the degrees of freedom too: with three classes of which one is absent, the test has
      // 1 degree, not 2.
      if (column == 0.0) continue;
      ++columns;
      const double expectedA = rowA * column / (rowA + rowB);
      const double expectedB = rowB * column / (rowA + rowB);
      statistic += std::pow(a.sums[k] - expectedA, 2) / expectedA +
                   std::pow(b.sums[k] - expectedB, 2) / expectedB;
    }
    return columns >= 2 && chiSquareSurvival(statistic, columns - 1) <= maxPValue;
  }
  const double meanA = rateOf(c, a), meanB = rateOf(c, b);
  if (std::isnan(meanA) || std::isnan(meanB)) return false;
  // Equal means must be ruled out before the zero-spread case below, which would otherwise call
  // two identical constant bins different.
  if (!rises(meanA, meanB) && !rises(meanB, meanA)) return false;
  // The squared standard error of the bin's mean: the weighted variance divided by rows - 1. A
  // single row gives no estimate of spread and counts as 0, which also avoids dividing by zero.
  auto squaredError = [](const Bin& bin) {
    if (bin.count < 2) return 0.0;
    const double sse = std::max(0.0, bin.sums[1] - bin.sums[0] * bin.sums[0] / bin.weight);
    return sse / bin.weight / static_cast<double>(bin.count - 1);
  };
  const double errorA = squaredError(a), errorB = squaredError(b);
  // The means differ and neither bin has any spread, so the difference counts as certain; going on
  // would divide by zero.
  if (errorA + errorB == 0.0) return true;
  double denominator = 0.0;
  // A bin of one row has error 0 and count - 1 equal to 0, so its term would be 0 / 0; the
  // conditions drop it.
  if (errorA > 0.0) denominator += errorA * errorA / static_cast<double>(a.count - 1);
  if (errorB > 0.0) denominator += errorB * errorB / static_cast<double>(b.count - 1);
  // The Welch-Satterthwaite degrees of freedom, which need not be whole. Two bins of 5 rows with
  // equal errors e give 4e^2 / (2e^2 / 4) = 8, the same as the pooled test.
  const double df = (errorA + errorB) * (errorA + errorB) / denominator;
  return studentTwoSidedPValue((meanA - meanB) / std::sqrt(errorA + errorB), df) <= maxPValue;
}

// Whether the bins meet every constraint.
bool meetsConstraints(const Candidates& c, const BinConstraints& k, const std::vector<Bin>& bins) {
  // A maxBins of 0 means no limit.
  if (k.maxBins > 0 && bins.size() > k.maxBins) return false;
  for (const Bin& bin : bins) {
    if (bin.count < k.minBinCount) return false;
    // The event bound applies to both classes, non-events as well as events. The slack of 1e-12
    // keeps a bin that meets the bound exactly from failing because its weights were added in
    // another order.
    if (k.minBinEvents > 0.0 &&
        (bin.sums[0] < k.minBinEvents * (1 - 1e-12) || bin.sums[1] < k.minBinEvents * (1 - 1e-12)))
      return false;
  }
  bool turned = false;  // a peak has fallen, a valley has risen
  // Constraints between bins are checked on neighbours only, so a single bin meets any trend, rate
  // difference or p-value.
  for (size_t i = 1; i < bins.size(); ++i) {
    const double from = rateOf(c, bins[i - 1]), to = rateOf(c, bins[i]);
    const bool up = rises(from, to), down = rises(to, from);
    switch (k.trend) {
      case Trend::none:
        break;
      case Trend::ascending:
        if (!up) return false;
        break;
      case Trend::descending:
        if (!down) return false;
        break;
      case Trend::peak:
        // Rates 1, 3, 2, 4 fail as a peak: the fall to 2 sets turned, after which the rise to 4 is
        // refused. Rates that only rise or only fall pass, since a peak may lie at either end.
        // Equal neighbours fail.
        if ((!up && !down) || (turned && up)) return false;
        turned = turned || down;
        break;
      case Trend::valley:
        if ((!up && !down) || (turned && down)) return false;
        turned = turned || up;
        break;
    }
    // Written as a negated >= so that a NaN rate fails the constraint; a plain < would let it
    // through.
    if (k.minRateDiff > 0.0 && !(std::abs(to - from) >= k.minRateDiff)) return false;
    if (k.maxPValue > 0.0 && k.maxPValue < 1.0 &&
        !significant(c, bins[i - 1], bins[i], k.maxPValue))
      return false;
  }
  return true;
}

// The ends are inclusive and increasing: {0, 2} gives the bins 0..0 and 1..2. An empty list gives
// no bins.
std::vector<Bin> binsEndingAt(const Candidates& c, const std::vector<int64_t>& ends) {
  std::vector<Bin> bins;
  size_t first = 0;
  for (int64_t end : ends) {
    bins.push_back(binOf(c, first, static_cast<size_t>(end)));
    first = static_cast<size_t>(end) + 1;
  }
  return bins;
}

double objectiveOf(const Candidates& c, const std::vector<Bin>& bins) {
  double total = 0.0;
  for (const Bin& bin : bins) total += scoreOf(c, bin);
  return total;
}

// The magnitude the optimiser's ties are measured in: the largest single-bin score, or for
// squared errors the largest sum w*y^2.
double tieScale(const Candidates& c) {
  double scale = 0.0;
  for (size_t first = 0; first < c.m; ++first)
    for (size_t last = first; last < c.m; ++last) {
      const Bin bin = binOf(c, first, last);
      scale = std::max(scale, std::abs(scoreOf(c, bin)));
      // The squared error is a small difference of large sums, so its rounding grows with sum
      // w*y^2 even where the error itself is close to 0. A scale taken from the scores alone would
      // then be too strict.
      if (c.objective == Objective::squaredError) scale = std::max(scale, bin.sums[1]);
    }
  return scale;
}

// Every partition of the candidates into runs, as the last candidate of each run.
std::vector<std::vector<int64_t>> allPartitions(size_t m) {
  std::vector<std::vector<int64_t>> partitions;
  // No candidates have exactly one partition, the empty one.
  if (m == 0) return {{}};
  // Bit i of cuts closes a run after candidate i, so the 2^(m - 1) values cover each partition
  // once. For m = 3, cuts = 0 gives {2}, cuts = 1 gives {0, 2} and cuts = 3 gives {0, 1, 2}. The
  // work doubles with each candidate, which is why m is kept to ten.
  for (uint32_t cuts = 0; cuts < (1u << (m - 1)); ++cuts) {
    std::vector<int64_t> ends;
    for (size_t i = 0; i + 1 < m; ++i)
      if (cuts >> i & 1u) ends.push_back(static_cast<int64_t>(i));
    ends.push_back(static_cast<int64_t>(m - 1));
    partitions.push_back(ends);
  }
  return partitions;
}

std::string describe(const std::vector<int64_t>& ends) {
  std::ostringstream out;
  for (int64_t end : ends) out << end << ' ';
  return out.str();
}

// Checks the optimiser's answer on c under k against every partition.
void expectOptimal(const Candidates& c, const BinConstraints& k, const std::string& context) {
  // A failed ASSERT returns from this function alone, so the calling test goes on with its next
  // seed.
  const OptimalBins result = optimalBins(c.view(), k);
  // Stays at minus infinity when no partition meets the constraints, which the check below takes
  // as the infeasible case.
  double best = -std::numeric_limits<double>::infinity();
  for (const std::vector<int64_t>& ends : allPartitions(c.m)) {
    const std::vector<Bin> bins = binsEndingAt(c, ends);
    if (meetsConstraints(c, k, bins)) best = std::max(best, objectiveOf(c, bins));
  }
  const double scale = tieScale(c);
  if (best == -std::numeric_limits<double>::infinity()) {
    ASSERT_FALSE(result.feasible) << context;
    // With nothing feasible the answer must fall back to one bin over all candidates, still scored
    // as such.
    ASSERT_EQ(result.ends, std::vector<int64_t>{static_cast<int64_t>(c.m - 1)}) << context;
    ASSERT_NEAR(result.objective, scoreOf(c, binOf(c, 0, c.m - 1)), 1e-9 * scale) << context;
    return;
  }
  ASSERT_TRUE(result.feasible) << context;
  // The answer is rebuilt from its ends alone, so three things are checked apart: the bins meet
  // the constraints, the reported objective is the one of these bins, and no partition does
  // better.
  const std::vector<Bin> chosen = binsEndingAt(c, result.ends);
  ASSERT_TRUE(meetsConstraints(c, k, chosen)) << context << " ends " << describe(result.ends);
  ASSERT_NEAR(result.objective, objectiveOf(c, chosen), 1e-9 * scale) << context;
  ASSERT_NEAR(result.objective, best, 1e-9 * scale) << context << " ends " << describe(result.ends);
  // Fewer bins would have had to fall short of the optimum by more than a tie.
  for (const std::vector<int64_t>& ends : allPartitions(c.m)) {
    if (ends.size() >= result.ends.size()) continue;
    const std::vector<Bin> bins = binsEndingAt(c, ends);
    if (!meetsConstraints(c, k, bins)) continue;
    // Only half the tie tolerance is demanded, which leaves room for the sums here and in the
    // optimiser to round differently near the edge of a tie.
    ASSERT_LT(objectiveOf(c, bins), best - 0.5 * tieTolerance * scale)
        << context << " ends " << describe(result.ends) << " but " << describe(ends);
  }
}

// A set of constraints, with bounds relative to the candidates so that they bind.
struct ConstraintCase {
  const char* name;
  // 0 for no limit.
  size_t maxBins;
  double countShare;     // minBinCount: this share of all rows
  double eventShare;     // minBinEvents: this share of the smaller class (binary)
  Trend trend;           // binary and continuous
  double rateDiffShare;  // minRateDiff: this share of the candidates' range of rates
  // 1 leaves the significance test out.
  double maxPValue;
};

const ConstraintCase constraintCases[] = {
    {"none", 0, 0.0, 0.0, Trend::none, 0.0, 1.0},
    {"at most 2 bins", 2, 0.0, 0.0, Trend::none, 0.0, 1.0},
    {"at most 3 bins", 3, 0.0, 0.0, Trend::none, 0.0, 1.0},
    {"least count", 0, 0.22, 0.0, Trend::none, 0.0, 1.0},
    {"least events", 0, 0.0, 0.2, Trend::none, 0.0, 1.0},
    {"ascending", 0, 0.0, 0.0, Trend::ascending, 0.0, 1.0},
    {"descending", 0, 0.0, 0.0, Trend::descending, 0.0, 1.0},
    {"peak", 0, 0.0, 0.0, Trend::peak, 0.0, 1.0},
    {"valley", 0, 0.0, 0.0, Trend::valley, 0.0, 1.0},
    {"rate difference", 0, 0.0, 0.0, Trend::none, 0.0, 0.25},
    {"p-value 0.05", 0, 0.0, 0.0, Trend::none, 0.0, 0.05},
    {"p-value 0.3", 0, 0.0, 0.0, Trend::none, 0.0, 0.3},
    {"bins, count, events, p-value", 3, 0.1, 0.05, Trend::none, 0.0, 0.3},
    {"ascending with all", 4, 0.1, 0.05, Trend::ascending, 0.1, 0.3},
    {"peak with all", 4, 0.1, 0.05, Trend::peak, 0.1, 0.3},
    {"valley with all, no limit", 0, 0.05, 0.02, Trend::valley, 0.05, 0.5},
};

BinConstraints constraintsFor(const ConstraintCase& k, const Candidates& c) {
  BinConstraints out;
  out.maxBins = k.maxBins;
  int64_t rows = 0;
  for (int64_t count : c.counts) rows += count;
  // The product is cut to a whole number, so few rows can leave no bound at all: a share of 0.22
  // asks for 22 of 100 rows but for 0 of 4.
  out.minBinCount = static_cast<int64_t>(k.countShare * static_cast<double>(rows));
  if (c.kind() == TargetKind::binary) {
    double nonEvents = 0.0, events = 0.0;
    for (size_t i = 0; i < c.m; ++i) {
      nonEvents += c.classWeights[2 * i];
      events += c.classWeights[2 * i + 1];
    }
    // The smaller class sets the bound, so that a share below 1 can be met by a single bin over
    // everything. Other kinds keep 0, since the optimiser refuses a bound on events for them.
    out.minBinEvents = k.eventShare * std::min(nonEvents, events);
  }
  // Multiclass targets keep the default trend and rate difference, because asking for either is
  // refused with an exception.
  if (c.hasRate()) {
    out.trend = k.trend;
    // Starting from an empty range, high stays below low when no candidate has a rate, and the
    // bound then becomes 0. Otherwise rates from 0.2 to 0.6 with a share of 0.1 give a bound of
    // 0.04.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (size_t i = 0; i < c.m; ++i) {
      const double rate = rateOf(c, binOf(c, i, i));
      if (std::isnan(rate)) continue;
      low = std::min(low, rate);
      high = std::max(high, rate);
    }
    out.minRateDiff = high > low ? k.rateDiffShare * (high - low) : 0.0;
  }
  out.maxPValue = k.maxPValue;
  return out;
}

TEST(OptimalBins, MatchesTheBruteForceForEveryConstraintAndTargetKind) {
  const Objective objectives[] = {Objective::informationValue, Objective::gini, Objective::entropy,
                                  Objective::squaredError, Objective::absoluteError};
  for (Objective objective : objectives)
    for (const ConstraintCase& k : constraintCases)
      for (uint32_t seed = 0; seed < 30; ++seed) {
        // The constraint case is not part of the seed, so one objective and seed give the same
        // candidates under every constraint, and failures can be compared across cases.
        std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(objective));
        // Sizes run from 1 to 10, each reached by three of the 30 seeds.
        const size_t m = 1 + seed % 10;
        const Candidates c = randomCandidates(objective, m, rng);
        const BinConstraints constraints = constraintsFor(k, c);
        // A case whose only constraint the kind does not have repeats the unconstrained one.
        if (k.maxBins == 0 && constraints.minBinCount == 0 && constraints.minBinEvents == 0 &&
            constraints.trend == Trend::none && constraints.minRateDiff == 0 &&
            k.maxPValue == 1.0 && std::string(k.name) != "none")
          continue;
        std::ostringstream context;
        context << name(objective) << ", " << k.name << ", seed " << seed << ", m " << m;
        expectOptimal(c, constraints, context.str());
      }
}

// Binary candidates with the given class weights (non-event, event), one row per unit of weight.
Candidates binary(const std::vector<double>& classWeights) {
  // The weights should be whole numbers, as the row count is the candidate's weight cut to an
  // integer: {9, 1} becomes one candidate of weight 10 with 10 rows. The objective stays at its
  // default, information value.
  Candidates c;
  c.m = classWeights.size() / 2;
  c.numClasses = 2;
  c.classWeights = classWeights;
  for (size_t i = 0; i < c.m; ++i) {
    c.weights.push_back(classWeights[2 * i] + classWeights[2 * i + 1]);
    c.counts.push_back(static_cast<int64_t>(c.weights.back()));
  }
  return c;
}

TEST(OptimalBins, EdgeCases) {
  struct Case {
    const char* name;
    Candidates candidates;
    BinConstraints constraints;
    std::vector<int64_t> ends;
    bool feasible;
  };
  BinConstraints ascending, atMostOne, tooFewRows, tooFewEvents;
  ascending.trend = Trend::ascending;
  atMostOne.maxBins = 1;
  tooFewRows.minBinCount = 100;
  tooFewEvents.minBinEvents = 5.0;
  // Event rates of 0.1, 0.5, 0.9 and 0.4 over 40 rows, too few for the 100 that tooFewRows asks of
  // a bin.
  const Candidates varied = binary({9, 1, 5, 5, 1, 9, 6, 4});
  const Case cases[] = {
      {"no candidates", binary({}), tooFewRows, {}, true},
      {"one candidate", binary({3, 1}), ascending, {0}, true},
      {"one candidate too small", binary({3, 1}), tooFewRows, {0}, false},
      {"all too small", varied, tooFewRows, {3}, false},
      {"too few events in all", binary({20, 1, 30, 2}), tooFewEvents, {1}, false},
      {"at most one bin", varied, atMostOne, {3}, true},
      // Equal rates neither rise nor fall, so no two bins can follow a trend.
      {"equal rates, ascending", binary({6, 2, 3, 1, 9, 3, 3, 1}), ascending, {3}, true},
  };
  for (const Case& c : cases) {
    const OptimalBins result = optimalBins(c.candidates.view(), c.constraints);
    EXPECT_EQ(result.ends, c.ends) << c.name;
    EXPECT_EQ(result.feasible, c.feasible) << c.name;
    // Without candidates m - 1 would wrap around to a huge index in binOf().
    if (c.candidates.m == 0) continue;
    // Each remaining case ends in one bin over all candidates, whether feasible or as the
    // fallback, so one expected score serves them all.
    EXPECT_NEAR(result.objective, scoreOf(c.candidates, binOf(c.candidates, 0, c.candidates.m - 1)),
                1e-12)
        << c.name;
  }
  // Unconstrained, the varied column does split where its rate changes.
  EXPECT_GT(optimalBins(varied.view(), BinConstraints{}).ends.size(), 1u);
}

TEST(OptimalBins, TiesGoToFewerBinsThenToTheLongestLastBin) {
  // Candidates that are copies of each other: every partition has the same squared error (the
  // means agree), though computed with different roundings; the one bin wins.
  Candidates copies;
  copies.objective = Objective::squaredError;
  copies.m = 6;
  for (size_t i = 0; i < copies.m; ++i) {
    copies.counts.push_back(3);
    copies.weights.push_back(0.3);
    // Each copy has mean 0.1 and variance 0.7, so any partition has a squared error of 6 * 0.3 *
    // 0.7 = 1.26 up to rounding.
    copies.valueSums.insert(copies.valueSums.end(), {0.3 * 0.1, 0.3 * (0.1 * 0.1 + 0.7)});
  }
  EXPECT_EQ(optimalBins(copies.view(), BinConstraints{}).ends, std::vector<int64_t>{5});

  // Scores by which {0 1}{2} and {0}{1 2} tie at 3 and the one bin scores less: the longer
  // last bin wins. Below the diagonal nothing is read.
  Candidates scored;
  scored.objective = Objective::absoluteError;
  scored.m = 3;
  scored.counts = {1, 1, 1};
  scored.weights = {1, 1, 1};
  scored.valueSums = {1, 1, 2, 4, 3, 9};
  // Row first, column last. The two-bin partitions score 2 + 1 and 1 + 2, three single bins 1 +
  // 0.5 + 1 = 2.5, and the one bin 0. Both winners have two bins, so the number of bins cannot
  // decide between them.
  scored.intervalScores = {1, 2, 0, -9, 0.5, 2, -9, -9, 1};
  EXPECT_EQ(optimalBins(scored.view(), BinConstraints{}).ends, (std::vector<int64_t>{0, 2}));
}

TEST(OptimalBins, RefusesBadArgumentsBeforeAnyWork) {
  const Candidates good = binary({3, 1, 2, 2});
  struct Case {
    const char* name;
    // Changes a valid pair of arguments in place so that the optimiser has a reason to refuse it.
    std::function<void(Candidates&, BinConstraints&)> spoil;
  };
  const Case cases[] = {
      {"negative count", [](Candidates& c, BinConstraints&) { c.counts[1] = -1; }},
      {"NaN weight", [](Candidates& c, BinConstraints&) { c.weights[0] = std::nan(""); }},
      {"negative class weight", [](Candidates& c, BinConstraints&) { c.classWeights[3] = -1; }},
      {"three classes for binary", [](Candidates& c, BinConstraints&) { c.numClasses = 3; }},
      {"no class weights", [](Candidates& c, BinConstraints&) { c.classWeights.clear(); }},
      {"infinite interval score",
       [](Candidates& c, BinConstraints&) {
         // The infinite score is that of the run 0..1, on or above the diagonal where scores are
         // read. The target kind stays binary.
         c.intervalScores = {1, -INFINITY, 0, 1};
       }},
      {"negative least count", [](Candidates&, BinConstraints& k) { k.minBinCount = -1; }},
      {"negative least events", [](Candidates&, BinConstraints& k) { k.minBinEvents = -1; }},
      {"negative rate difference", [](Candidates&, BinConstraints& k) { k.minRateDiff = -0.1; }},
      {"NaN p-value", [](Candidates&, BinConstraints& k) { k.maxPValue = std::nan(""); }},
      {"trend for multiclass",
       [](Candidates& c, BinConstraints& k) {
         // Changing the objective changes what kind() reports, while the class weights still fit
         // two classes, so the trend is what is left to refuse.
         c.objective = Objective::gini;
         k.trend = Trend::peak;
       }},
      {"rate difference for multiclass",
       [](Candidates& c, BinConstraints& k) {
         c.objective = Objective::entropy;
         k.minRateDiff = 0.1;
       }},
      {"least events for continuous",
       [](Candidates& c, BinConstraints& k) {
         c.objective = Objective::squaredError;
         // Value sums are supplied because a continuous target needs them; the bound on events is
         // then the fault under test.
         c.valueSums = {1, 1, 1, 1};
         k.minBinEvents = 1;
       }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that no change carries over into the next.
    Candidates candidates = good;
    BinConstraints constraints;
    c.spoil(candidates, constraints);
    EXPECT_THROW(optimalBins(candidates.view(), constraints), std::invalid_argument) << c.name;
  }
  for (const char* bad : {"rising", ""}) EXPECT_THROW(trendFromName(bad), std::invalid_argument);
  EXPECT_THROW(targetKindFromName("regression"), std::invalid_argument);
  EXPECT_THROW(impurityFromName("log_loss"), std::invalid_argument);
}

// The least weighted absolute deviation of the rows of candidates first .. last, by trying every
// row's target as the centre.
double bruteLeastDeviation(const std::vector<int64_t>& candidate, const std::vector<double>& y,
                           const std::vector<double>& w, int64_t first, int64_t last) {
  // Trying the rows is enough, because a weighted median, which minimises the sum, can always be
  // found among them. For targets 1, 2, 7 of equal weight the centre 2 gives 1 + 0 + 5 = 6, the
  // least. A run without rows keeps the value 0.
  double best = 0.0;
  bool any = false;
  for (size_t centre = 0; centre < y.size(); ++centre) {
    if (candidate[centre] < first || candidate[centre] > last) continue;
    double deviation = 0.0;
    for (size_t r = 0; r < y.size(); ++r)
      if (candidate[r] >= first && candidate[r] <= last)
        deviation += w[r] * std::abs(y[r] - y[centre]);
    best = any ? std::min(best, deviation) : deviation;
    any = true;
  }
  return best;
}

TEST(AbsoluteErrorIntervalScores, MatchTheBruteForce) {
  struct Case {
    size_t rows, m;
    int levels;        // 0: continuous targets; else that many distinct targets (ties)
    bool zeroWeights;  // some rows weigh nothing
  };
  // Enough rows for several blocks, rows outside every candidate, empty candidates.
  const Case cases[] = {{0, 3, 0, false},  {1, 1, 0, false},   {40, 5, 0, false},
                        {300, 8, 4, true}, {700, 12, 0, true}, {500, 6, 2, false}};
  for (const Case& c : cases) {
    std::mt19937 rng(static_cast<uint32_t>(c.rows + c.m));
    // Both ends of the range, -1 and m, lie outside the candidates, so rows are dropped on either
    // side.
    std::uniform_int_distribution<int64_t> pick(-1, static_cast<int64_t>(c.m));
    std::normal_distribution<double> normal(0.0, 1.0);
    // With levels 0 the upper bound would be -1, below the lower one, which the distribution does
    // not allow; the clamp keeps it valid though it is then unused.
    std::uniform_int_distribution<int> level(0, std::max(c.levels - 1, 0));
    std::vector<int64_t> candidate(c.rows);
    std::vector<double> y(c.rows), w(c.rows);
    for (size_t r = 0; r < c.rows; ++r) {
      candidate[r] = pick(rng);
      if (candidate[r] == 2) candidate[r] = -1;  // candidate 2 stays empty
      // Continuous targets lie near 100 with deviations near 1, so precision lost by subtracting
      // large sums would show. The shift of 0.3 per candidate moves the median as runs grow.
      y[r] = c.levels > 0 ? level(rng) : 100.0 + normal(rng) + 0.3 * candidate[r];
      w[r] = c.zeroWeights && r % 7 == 0 ? 0.0 : 0.1 + std::abs(normal(rng));
    }
    const std::vector<double> scores =
        absoluteErrorIntervalScores(candidate.data(), y.data(), w.data(), c.rows, c.m);
    ASSERT_EQ(scores.size(), c.m * c.m);
    for (size_t i = 0; i < c.m; ++i)
      for (size_t j = 0; j < c.m; ++j) {
        if (j < i) {
          // A run cannot end before it starts, and minus infinity can never win a maximisation.
          EXPECT_EQ(scores[i * c.m + j], -INFINITY);
          continue;
        }
        const double expected =
            bruteLeastDeviation(candidate, y, w, static_cast<int64_t>(i), static_cast<int64_t>(j));
        // Scores are negated deviations. Adding 1 to the expected value keeps the tolerance above
        // zero for runs whose deviation is 0, such as empty ones.
        EXPECT_NEAR(-scores[i * c.m + j], expected, 1e-10 * (1.0 + expected))
            << c.rows << " rows, run " << i << ".." << j;
      }
  }
  // No weights: every row weighs 1.
  const std::vector<int64_t> candidate = {0, 0, 0, 1};
  // Candidate 0 has targets 1, 2, 7 with median 2 and deviation 6. Both candidates together hold
  // 1, 2, 5, 7, where the centre 2 gives 1 + 0 + 3 + 5 = 9. Candidate 1 is a single row and
  // deviates by 0.
  const std::vector<double> y = {1.0, 2.0, 7.0, 5.0};
  const std::vector<double> scores =
      absoluteErrorIntervalScores(candidate.data(), y.data(), nullptr, 4, 2);
  EXPECT_EQ(scores, (std::vector<double>{-6.0, -9.0, -INFINITY, 0.0}));
}

TEST(AbsoluteErrorIntervalScores, RefusesNonFiniteTargetsAndBadWeightsOfKeptRows) {
  // The second row belongs to candidate 5, which the last argument brings in or leaves out:
  // outside for 2 candidates, inside for 6.
  const std::vector<int64_t> candidate = {0, 5};
  const std::vector<double> bad = {1.0, std::nan("")};
  const std::vector<double> fine = {1.0, 1.0};
  const std::vector<double> negative = {1.0, -1.0};
  // The second row has no candidate among 2, so its target and weight are never read.
  EXPECT_NO_THROW(absoluteErrorIntervalScores(candidate.data(), bad.data(), negative.data(), 2, 2));
  // Each refusal has one cause: here the target is NaN and the weights are fine, below the targets
  // are fine and a weight is negative.
  EXPECT_THROW(absoluteErrorIntervalScores(candidate.data(), bad.data(), fine.data(), 2, 6),
               std::invalid_argument);
  EXPECT_THROW(absoluteErrorIntervalScores(candidate.data(), fine.data(), negative.data(), 2, 6),
               std::invalid_argument);
}

}  // namespace
