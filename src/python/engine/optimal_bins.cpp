#include "python/engine/optimal_bins.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "python/engine/significance.hpp"

namespace binora_engine {
namespace {

constexpr double unreachable = -std::numeric_limits<double>::infinity();
constexpr double noRate = std::numeric_limits<double>::quiet_NaN();

void require(bool condition, const char* message) {
  if (!condition) throw std::invalid_argument(message);
}

bool allFinite(const double* values, size_t n, bool nonNegative) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(values[i]) || (nonNegative && values[i] < 0.0)) return false;
  return true;
}

void validate(const CandidateStatistics& c, const BinConstraints& k) {
  const size_t m = c.numCandidates;
  const bool classes = c.kind != TargetKind::continuous;
  if (m > 0) {
    require(c.counts != nullptr && c.weights != nullptr, "counts and weights are required");
    require(classes ? c.classWeights != nullptr : c.valueSums != nullptr,
            "class weights are required for a class target and value sums for a continuous one");
  }
  require(c.kind != TargetKind::binary || c.numClasses == 2,
          "a binary target has two class weights per candidate (non-event, event)");
  require(c.kind != TargetKind::multiclass || c.numClasses >= 1,
          "a multiclass target has at least one class weight per candidate");
  require(std::all_of(c.counts, c.counts + m, [](int64_t n) { return n >= 0; }),
          "candidate counts must not be negative");
  require(allFinite(c.weights, m, true), "candidate weights must be finite and not negative");
  if (classes)
    require(allFinite(c.classWeights, m * c.numClasses, true),
            "class weights must be finite and not negative");
  else
    require(allFinite(c.valueSums, 2 * m, false), "value sums must be finite");
  if (c.intervalScores != nullptr)
    for (size_t i = 0; i < m; ++i)
      require(allFinite(c.intervalScores + i * m + i, m - i, false),
              "interval scores must be finite on and above the diagonal");

  require(k.minBinCount >= 0, "min_bin_count must not be negative");
  require(std::isfinite(k.minBinEvents) && k.minBinEvents >= 0.0,
          "min_bin_events must be finite and not negative");
  require(k.minBinEvents == 0.0 || c.kind == TargetKind::binary,
          "min_bin_events applies to a binary target only");
  require(std::isfinite(k.minRateDiff) && k.minRateDiff >= 0.0,
          "min_rate_diff must be finite and not negative");
  require(c.kind != TargetKind::multiclass || (k.trend == Trend::none && k.minRateDiff == 0.0),
          "a multiclass target has no rate: trend and min_rate_diff do not apply");
  require(!std::isnan(k.maxPValue), "max_pvalue must not be NaN");
}

// Whether `to` lies above `from` by more than rounding (see rateTolerance).
bool rises(double from, double to) {
  return to - from > rateTolerance * std::max(std::abs(from), std::abs(to));
}

// The statistics of every run of candidates s .. e (s <= e), at index e (e + 1) / 2 + s. Each
// run's sums are accumulated from its first candidate on, so a run's numbers do not depend on
// the other candidates (no differences of prefix sums).
struct RunTable {
  size_t m = 0;
  size_t width = 0;                // target sums per run: K class weights, or 2 value sums
  std::vector<int64_t> count;      // rows of the run
  std::vector<double> weight;      // total weight of the run
  std::vector<double> target;      // width per run: class weights, or sum w*y and sum w*y^2
  std::vector<double> rate;        // event rate or mean; NaN where the run has no weight
  std::vector<double> score;       // the run's term of the objective, as one bin
  std::vector<uint8_t> meetsSize;  // the run passes minBinCount and minBinEvents
  double scale = 0.0;  // largest magnitude in which a bin's score is rounded (tieTolerance)

  size_t index(size_t s, size_t e) const { return e * (e + 1) / 2 + s; }
  const double* targetOf(size_t run) const { return target.data() + run * width; }
};

// A binary bin's term of the information value (see TargetKind::binary).
struct InformationValue {
  double prior = 0.0;
  double nonEvents = 0.0;  // N, over all candidates
  double events = 0.0;     // E, over all candidates
  bool defined() const { return prior > 0.0 && nonEvents > 0.0 && events > 0.0; }
  double term(double n, double e) const {
    if (!defined()) return 0.0;
    const double a = (n + prior) / nonEvents;
    const double b = (e + prior) / events;
    return (a - b) * std::log(a / b);
  }
};

InformationValue informationValue(const CandidateStatistics& c) {
  InformationValue iv;
  double rows = 0.0, weight = 0.0;
  for (size_t i = 0; i < c.numCandidates; ++i) {
    rows += static_cast<double>(c.counts[i]);
    weight += c.weights[i];
    iv.nonEvents += c.classWeights[2 * i];
    iv.events += c.classWeights[2 * i + 1];
  }
  iv.prior = rows > 0.0 ? 0.5 * weight / rows : 0.0;
  return iv;
}

// Minus the weight times the impurity of class weights `classes` (K of them).
double impurityScore(const double* classes, size_t numClasses, double weight, Impurity impurity) {
  double total = 0.0;
  for (size_t k = 0; k < numClasses; ++k) total += classes[k];
  if (!(total > 0.0)) return 0.0;
  double sum = 0.0;
  for (size_t k = 0; k < numClasses; ++k) {
    const double p = classes[k] / total;
    if (impurity == Impurity::gini)
      sum += p * p;
    else if (p > 0.0)
      sum += p * std::log(p);
  }
  return impurity == Impurity::gini ? -weight * (1.0 - sum) : weight * sum;
}

// Minus the sum of squared errors of a bin; never positive, though rounding of the two sums could
// make the difference so.
double squaredErrorScore(double sumWy, double sumWy2, double weight) {
  if (!(weight > 0.0)) return -sumWy2;
  return -std::max(0.0, sumWy2 - sumWy * sumWy / weight);
}

void scoreRun(const CandidateStatistics& c, const BinConstraints& k, const InformationValue& iv,
              RunTable& t, size_t s, size_t e) {
  const size_t run = t.index(s, e);
  const double* sums = t.targetOf(run);
  const double weight = t.weight[run];
  bool meets = t.count[run] >= k.minBinCount;
  switch (c.kind) {
    case TargetKind::binary:
      t.rate[run] = weight > 0.0 ? sums[1] / weight : noRate;
      t.score[run] = iv.term(sums[0], sums[1]);
      // An event weight a rounding short of the bound still meets it.
      meets = meets && sums[0] >= k.minBinEvents * (1.0 - rateTolerance) &&
              sums[1] >= k.minBinEvents * (1.0 - rateTolerance);
      break;
    case TargetKind::multiclass:
      t.rate[run] = noRate;
      t.score[run] = impurityScore(sums, c.numClasses, weight, c.impurity);
      break;
    case TargetKind::continuous:
      t.rate[run] = weight > 0.0 ? sums[0] / weight : noRate;
      t.score[run] = squaredErrorScore(sums[0], sums[1], weight);
      // The sums of squares round relative to sum w*y^2, not to the (smaller) error.
      if (c.intervalScores == nullptr) t.scale = std::max(t.scale, sums[1]);
      break;
  }
  if (c.intervalScores != nullptr) t.score[run] = c.intervalScores[s * c.numCandidates + e];
  t.meetsSize[run] = meets;
  t.scale = std::max(t.scale, std::abs(t.score[run]));
}

RunTable runTable(const CandidateStatistics& c, const BinConstraints& k) {
  RunTable t;
  t.m = c.numCandidates;
  t.width = c.kind == TargetKind::continuous ? 2 : c.numClasses;
  const size_t runs = t.m * (t.m + 1) / 2;
  t.count.resize(runs);
  t.weight.resize(runs);
  t.target.resize(runs * t.width);
  t.rate.resize(runs);
  t.score.resize(runs);
  t.meetsSize.resize(runs);
  const InformationValue iv =
      c.kind == TargetKind::binary ? informationValue(c) : InformationValue{};
  const double* candidateTargets = c.kind == TargetKind::continuous ? c.valueSums : c.classWeights;
  for (size_t s = 0; s < t.m; ++s) {
    for (size_t e = s; e < t.m; ++e) {
      const size_t run = t.index(s, e);
      const double* own = candidateTargets + e * t.width;
      double* sums = t.target.data() + run * t.width;
      if (e == s) {
        t.count[run] = c.counts[e];
        t.weight[run] = c.weights[e];
        std::copy(own, own + t.width, sums);
      } else {
        const size_t shorter = t.index(s, e - 1);
        t.count[run] = t.count[shorter] + c.counts[e];
        t.weight[run] = t.weight[shorter] + c.weights[e];
        const double* before = t.targetOf(shorter);
        for (size_t j = 0; j < t.width; ++j) sums[j] = before[j] + own[j];
      }
      scoreRun(c, k, iv, t, s, e);
    }
  }
  return t;
}

// Pearson's chi-square test of the 2 x K table of two bins' class weights: whether its p-value is
// at most the level. Classes absent from both bins leave the table (and the degrees of freedom);
// a bin without weight makes the test undefined, which is no significant difference.
bool classesDiffer(const double* first, const double* second, size_t numClasses,
                   SignificanceLevel& level) {
  double firstTotal = 0.0, secondTotal = 0.0;
  for (size_t k = 0; k < numClasses; ++k) {
    firstTotal += first[k];
    secondTotal += second[k];
  }
  if (!(firstTotal > 0.0) || !(secondTotal > 0.0)) return false;
  const double total = firstTotal + secondTotal;
  double statistic = 0.0;
  int columns = 0;
  for (size_t k = 0; k < numClasses; ++k) {
    const double column = first[k] + second[k];
    if (!(column > 0.0)) continue;
    ++columns;
    const double expectedFirst = firstTotal * column / total;
    const double expectedSecond = secondTotal * column / total;
    statistic += (first[k] - expectedFirst) * (first[k] - expectedFirst) / expectedFirst +
                 (second[k] - expectedSecond) * (second[k] - expectedSecond) / expectedSecond;
  }
  if (columns < 2) return false;  // one class in both: nothing differs
  return level.chiSquareSignificant(statistic, columns - 1);
}

// The squared standard error of a bin's weighted mean: the weighted variance, unbiased with the
// row count as the sample size, over the row count. 0 for fewer than two rows, where the bin
// gives no estimate of its spread.
double squaredStandardError(double sumWy, double sumWy2, double weight, int64_t count) {
  if (count < 2) return 0.0;
  return std::max(0.0, sumWy2 - sumWy * sumWy / weight) / (weight * static_cast<double>(count - 1));
}

// Welch's two-sided t test of two bins' weighted means, with Welch-Satterthwaite degrees of
// freedom: whether its p-value is at most the level. Without a spread on either side the means
// differ or not outright.
bool meansDiffer(const RunTable& t, size_t first, size_t second, SignificanceLevel& level) {
  const double firstMean = t.rate[first], secondMean = t.rate[second];
  if (std::isnan(firstMean) || std::isnan(secondMean)) return false;
  if (!rises(firstMean, secondMean) && !rises(secondMean, firstMean)) return false;
  const double* a = t.targetOf(first);
  const double* b = t.targetOf(second);
  const double firstError = squaredStandardError(a[0], a[1], t.weight[first], t.count[first]);
  const double secondError = squaredStandardError(b[0], b[1], t.weight[second], t.count[second]);
  const double error = firstError + secondError;
  if (!(error > 0.0)) return true;
  // A side without a spread has a zero term here; the other side's term is then positive.
  double denominator = 0.0;
  if (firstError > 0.0)
    denominator += firstError * firstError / static_cast<double>(t.count[first] - 1);
  if (secondError > 0.0)
    denominator += secondError * secondError / static_cast<double>(t.count[second] - 1);
  const double df = error * error / denominator;
  return level.studentSignificant((firstMean - secondMean) / std::sqrt(error), df);
}

// How a bin's rate moves from its predecessor's.
enum class Step { flat, up, down };

// Decides, for a bin (run `second`) that follows another (run `first`), what the constraints
// between adjacent bins allow.
class PairRule {
 public:
  PairRule(const CandidateStatistics& c, const BinConstraints& k, const RunTable& t)
      : kind(c.kind),
        numClasses(c.numClasses),
        trend(k.trend),
        minRateDiff(k.minRateDiff),
        testsSignificance(k.maxPValue > 0.0 && k.maxPValue < 1.0),
        level(testsSignificance ? k.maxPValue : 0.5),
        table(t) {}

  int numPhases() const { return trend == Trend::peak || trend == Trend::valley ? 2 : 1; }

  // The step between the two runs' rates; flat when either has none or they are equal.
  Step step(size_t first, size_t second) const {
    const double from = table.rate[first], to = table.rate[second];
    if (rises(from, to)) return Step::up;
    if (rises(to, from)) return Step::down;
    return Step::flat;
  }

  // The phase after a step from `phase` (0: not yet turned, 1: turned), or -1 when the trend
  // forbids the step. A step must rise for an ascending trend and fall for a descending one; a
  // peak rises in phase 0 and turns into phase 1 at its first fall, after which it only falls;
  // a valley mirrors that.
  int nextPhase(int phase, Step s) const {
    switch (trend) {
      case Trend::none:
        return 0;
      case Trend::ascending:
        return s == Step::up ? 0 : -1;
      case Trend::descending:
        return s == Step::down ? 0 : -1;
      case Trend::peak:
        if (s == Step::flat || (phase == 1 && s == Step::up)) return -1;
        return s == Step::up ? 0 : 1;
      case Trend::valley:
        if (s == Step::flat || (phase == 1 && s == Step::down)) return -1;
        return s == Step::down ? 0 : 1;
    }
    return -1;
  }

  // Whether the constraints between adjacent bins, but for the trend's phases, let run `second`
  // follow run `first`; sets the step between their rates for nextPhase. The significance test,
  // the costly one, runs last.
  bool admits(size_t first, size_t second, Step& s) {
    s = trend == Trend::none ? Step::flat : step(first, second);
    if (trend != Trend::none && s == Step::flat) return false;
    if (trend == Trend::ascending && s != Step::up) return false;
    if (trend == Trend::descending && s != Step::down) return false;
    if (minRateDiff > 0.0 && !(std::abs(table.rate[second] - table.rate[first]) >= minRateDiff))
      return false;
    if (!testsSignificance) return true;
    if (kind == TargetKind::continuous) return meansDiffer(table, first, second, level);
    return classesDiffer(table.targetOf(first), table.targetOf(second), numClasses, level);
  }

 private:
  TargetKind kind;
  size_t numClasses;
  Trend trend;
  double minRateDiff;
  bool testsSignificance;
  SignificanceLevel level;  // at maxPValue; its critical values are kept across pairs
  const RunTable& table;
};

// The programme's table: for each run s .. e, each count of bins b (1 .. layers) and each phase,
// the best objective of a partition of candidates 0 .. e into b bins whose last bin is s .. e,
// and where that partition's previous bin starts (with its phase).
class Programme {
 public:
  Programme(const RunTable& t, PairRule& r, size_t maxBins)
      : table(t),
        rule(r),
        m(t.m),
        layers(maxBins == 0 ? t.m : std::min(maxBins, t.m)),
        phases(static_cast<size_t>(r.numPhases())),
        best(t.m * (t.m + 1) / 2 * layers * phases, unreachable),
        previous(best.size(), -1),
        reached(t.m * (t.m + 1) / 2, 0) {}

  void run() {
    for (size_t e = 0; e < m; ++e) {
      if (table.meetsSize[table.index(0, e)]) {
        best[slot(table.index(0, e), 1, 0)] = table.score[table.index(0, e)];
        reached[table.index(0, e)] = 1;
      }
      for (size_t s = 1; s <= e; ++s) extend(s, e);
    }
  }

  OptimalBins result(double tieScale) const {
    OptimalBins out;
    const size_t last = m - 1;
    // The best final state for each count of bins; scanned by first candidate, then phase.
    std::vector<std::pair<size_t, size_t>> argmax(layers + 1);  // (start, phase)
    std::vector<double> top(layers + 1, unreachable);
    double overall = unreachable;
    for (size_t b = 1; b <= layers; ++b) {
      for (size_t s = 0; s <= last; ++s)
        for (size_t p = 0; p < phases; ++p) {
          const double value = best[slot(table.index(s, last), b, p)];
          if (value > top[b]) {
            top[b] = value;
            argmax[b] = {s, p};
          }
        }
      overall = std::max(overall, top[b]);
    }
    if (overall == unreachable) {
      out.ends = {static_cast<int64_t>(last)};
      out.objective = table.score[table.index(0, last)];
      out.feasible = false;
      return out;
    }
    size_t b = 1;
    while (!(top[b] >= overall - tieTolerance * tieScale)) ++b;
    out.objective = top[b];
    auto [s, p] = argmax[b];
    size_t e = last;
    for (;;) {
      out.ends.push_back(static_cast<int64_t>(e));
      if (s == 0) break;
      const int32_t from = previous[slot(table.index(s, e), b, p)];
      e = s - 1;
      s = static_cast<size_t>(from) / 2;
      p = static_cast<size_t>(from) % 2;
      --b;
    }
    std::reverse(out.ends.begin(), out.ends.end());
    return out;
  }

 private:
  const RunTable& table;
  PairRule& rule;
  size_t m;
  size_t layers;
  size_t phases;
  std::vector<double> best;       // objective of the state; unreachable when none
  std::vector<int32_t> previous;  // 2 * start of the previous bin + its phase; -1: first bin
  std::vector<uint8_t> reached;   // the run ends some partition in some state

  size_t slot(size_t run, size_t bins, size_t phase) const {
    return (run * layers + (bins - 1)) * phases + phase;
  }

  // Relaxes every state whose last bin is s .. e (s >= 1) from the states of the bins before it.
  // States are visited in order of their last candidate, so those with e < s are final here.
  void extend(size_t s, size_t e) {
    const size_t run = table.index(s, e);
    if (!table.meetsSize[run]) return;
    // A partition that stops short of the last candidate must leave room for one more bin.
    const size_t topLayer = e == m - 1 ? layers : layers - 1;
    if (topLayer < 2) return;
    const double score = table.score[run];
    for (size_t before = 0; before < s; ++before) {
      const size_t previousRun = table.index(before, s - 1);
      if (!reached[previousRun]) continue;
      Step step;
      if (!rule.admits(previousRun, run, step)) continue;
      // The bin before starts at `before`, so at most before + 1 bins end with it.
      const size_t lastLayer = std::min(topLayer, before + 2);
      for (size_t p = 0; p < phases; ++p) {
        const int next = rule.nextPhase(static_cast<int>(p), step);
        if (next < 0) continue;
        const double* from = &best[slot(previousRun, 1, p)];
        double* to = &best[slot(run, 2, static_cast<size_t>(next))];
        int32_t* origin = &previous[slot(run, 2, static_cast<size_t>(next))];
        const int32_t predecessor = static_cast<int32_t>(2 * before + p);
        // Layer b - 1 of the bin before feeds layer b of this one, phases apart in memory.
        for (size_t i = 0; i + 2 <= lastLayer; ++i) {
          // Strictly better only: of tied predecessors the first found keeps the state, the
          // longest bin before (smallest `before`), then phase 0. An unreachable predecessor
          // (-infinity) never is.
          const double value = from[i * phases] + score;
          if (value > to[i * phases]) {
            to[i * phases] = value;
            origin[i * phases] = predecessor;
            reached[run] = 1;
          }
        }
      }
    }
  }
};

}  // namespace

TargetKind targetKindFromName(const std::string& name) {
  if (name == "binary") return TargetKind::binary;
  if (name == "multiclass") return TargetKind::multiclass;
  if (name == "continuous") return TargetKind::continuous;
  throw std::invalid_argument("target_kind must be 'binary', 'multiclass' or 'continuous'");
}

Trend trendFromName(const std::string& name) {
  if (name == "none") return Trend::none;
  if (name == "ascending") return Trend::ascending;
  if (name == "descending") return Trend::descending;
  if (name == "peak") return Trend::peak;
  if (name == "valley") return Trend::valley;
  throw std::invalid_argument(
      "trend must be 'none', 'ascending', 'descending', 'peak' or 'valley'");
}

Impurity impurityFromName(const std::string& name) {
  if (name == "gini") return Impurity::gini;
  if (name == "entropy") return Impurity::entropy;
  throw std::invalid_argument("criterion must be 'gini' or 'entropy'");
}

OptimalBins optimalBins(const CandidateStatistics& candidates, const BinConstraints& constraints) {
  validate(candidates, constraints);
  if (candidates.numCandidates == 0) return OptimalBins{};
  const RunTable table = runTable(candidates, constraints);
  PairRule rule(candidates, constraints, table);
  Programme programme(table, rule, constraints.maxBins);
  programme.run();
  return programme.result(table.scale);
}

}  // namespace binora_engine
