#include "python/engine/significance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace binora_engine {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double epsilon = std::numeric_limits<double>::epsilon();
// Keeps the modified Lentz recurrences away from a division by zero.
constexpr double tiny = 1e-300;
// Enough for the continued fractions at parameters near 10^7; they stop far sooner in practice.
constexpr int maxIterations = 100000;
// From here on Stirling's series, cut after its x^-13 term, is exact to double precision.
constexpr double stirlingFrom = 10.0;

const double halfLogTwoPi = 0.5 * std::log(2.0 * std::numbers::pi);

// ln Gamma(x) - ((x - 1/2) ln x - x + ln(2 pi) / 2) for x >= stirlingFrom.
double stirlingCorrection(double x) {
  const double inverse = 1.0 / x;
  const double square = inverse * inverse;
  return inverse *
         (1.0 / 12 +
          square *
              (-1.0 / 360 +
               square * (1.0 / 1260 + square * (-1.0 / 1680 +
                                                square * (1.0 / 1188 + square * (-691.0 / 360360 +
                                                                                 square / 156))))));
}

// Lanczos' approximation (g = 7, nine terms), about 1e-15 relative for x >= 1/2.
double lanczosLogGamma(double x) {
  static constexpr double coefficients[] = {
      0.99999999999980993,  676.5203681218851,     -1259.1392167224028,
      771.32342877765313,   -176.61502916214059,   12.507343278686905,
      -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7};
  if (x < 0.5)  // reflection: Gamma(x) Gamma(1 - x) = pi / sin(pi x)
    return std::log(std::numbers::pi / std::sin(std::numbers::pi * x)) - lanczosLogGamma(1.0 - x);
  x -= 1.0;
  double sum = coefficients[0];
  for (int i = 1; i < 9; ++i) sum += coefficients[i] / (x + i);
  const double t = x + 7.5;
  return halfLogTwoPi + (x + 0.5) * std::log(t) - t + std::log(sum);
}

// P(a, x) by its power series; for x < a + 1, where it converges fast.
double gammaSeries(double a, double x, double logFront) {
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n < maxIterations; ++n) {
    term *= x / (a + n);
    sum += term;
    if (std::abs(term) < std::abs(sum) * epsilon) break;
  }
  return sum * std::exp(logFront);
}

// Q(a, x) by its continued fraction (modified Lentz); for x >= a + 1.
double gammaContinuedFraction(double a, double x, double logFront) {
  double b = x + 1.0 - a;
  double c = 1.0 / tiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < maxIterations; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::abs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::abs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::abs(delta - 1.0) < epsilon) break;
  }
  return std::exp(logFront) * h;
}

// The continued fraction of I_x(a, b) (modified Lentz), converging fast for
// x < (a + 1) / (a + b + 2).
double betaContinuedFraction(double a, double b, double x) {
  const double sum = a + b;
  double c = 1.0;
  double d = 1.0 - sum * x / (a + 1.0);
  if (std::abs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m < maxIterations; ++m) {
    const double twoM = 2.0 * m;
    double coefficient = m * (b - m) * x / ((a - 1.0 + twoM) * (a + twoM));
    d = 1.0 + coefficient * d;
    if (std::abs(d) < tiny) d = tiny;
    c = 1.0 + coefficient / c;
    if (std::abs(c) < tiny) c = tiny;
    d = 1.0 / d;
    h *= d * c;
    coefficient = -(a + m) * (sum + m) * x / ((a + twoM) * (a + 1.0 + twoM));
    d = 1.0 + coefficient * d;
    if (std::abs(d) < tiny) d = tiny;
    c = 1.0 + coefficient / c;
    if (std::abs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::abs(delta - 1.0) < epsilon) break;
  }
  return h;
}

}  // namespace

double logGamma(double x) {
  if (x < stirlingFrom) return lanczosLogGamma(x);
  return (x - 0.5) * std::log(x) - x + halfLogTwoPi + stirlingCorrection(x);
}

double logBeta(double a, double b) {
  const double large = std::max(a, b);
  const double small = std::min(a, b);
  const double total = a + b;
  if (small >= stirlingFrom)
    // Stirling for all three terms, the large logarithms gathered into ratios below 1.
    return (large - 0.5) * -std::log1p(small / large) + (small - 0.5) * std::log(small / total) -
           0.5 * std::log(total) + halfLogTwoPi + stirlingCorrection(large) +
           stirlingCorrection(small) - stirlingCorrection(total);
  if (large >= stirlingFrom)
    // ln Gamma(large) - ln Gamma(large + small) by Stirling, as a difference of small terms.
    return logGamma(small) + (large - 0.5) * -std::log1p(small / large) - small * std::log(total) +
           small + stirlingCorrection(large) - stirlingCorrection(total);
  return lanczosLogGamma(a) + lanczosLogGamma(b) - lanczosLogGamma(total);
}

double regularizedGammaQ(double a, double x) {
  if (!(a > 0.0) || !(x >= 0.0)) return nan;
  if (x == 0.0) return 1.0;
  if (std::isinf(x)) return 0.0;
  const double logFront = a * std::log(x) - x - logGamma(a);
  if (x < a + 1.0) return 1.0 - gammaSeries(a, x, logFront);
  return gammaContinuedFraction(a, x, logFront);
}

double regularizedBeta(double a, double b, double x, double y) {
  if (!(a > 0.0) || !(b > 0.0) || !(x >= 0.0) || !(y >= 0.0) || x > 1.0 || y > 1.0) return nan;
  if (x == 0.0) return 0.0;
  if (y == 0.0) return 1.0;
  // Each logarithm from whichever of x and y keeps its precision.
  const double logX = x <= 0.5 ? std::log(x) : std::log1p(-y);
  const double logY = y <= 0.5 ? std::log(y) : std::log1p(-x);
  const double front = std::exp(a * logX + b * logY - logBeta(a, b));
  if (x < (a + 1.0) / (a + b + 2.0)) return front * betaContinuedFraction(a, b, x) / a;
  return 1.0 - front * betaContinuedFraction(b, a, y) / b;
}

double chiSquareSurvival(double statistic, double df) {
  if (!(df > 0.0) || std::isnan(statistic)) return nan;
  if (statistic <= 0.0) return 1.0;
  return regularizedGammaQ(0.5 * df, 0.5 * statistic);
}

double studentTwoSidedPValue(double t, double df) {
  if (!(df > 0.0) || std::isnan(t)) return nan;
  if (std::isinf(t)) return 0.0;
  const double square = t * t;
  // P(|T| >= |t|) = I_{df / (df + t^2)}(df / 2, 1 / 2).
  return regularizedBeta(0.5 * df, 0.5, df / (df + square), square / (df + square));
}

namespace {

// Relative distance from a critical value inside which the p-value decides.
constexpr double criticalMargin = 1e-9;
// Grid points per doubling of the Student degrees of freedom, and the doublings covered.
constexpr double gridPerDoubling = 8.0;
constexpr size_t gridDoublings = 24;

// The x > 0 at which the decreasing tail(x) equals alpha, to about 1e-12 relative (far inside
// criticalMargin). A bracket found by doubling is narrowed by the Illinois variant of regula
// falsi on ln tail(x) - ln alpha, nearly straight in x over the bracket, so that a handful of
// tail evaluations suffice where bisection needs about forty.
template <typename Tail>
double criticalValue(Tail tail, double alpha) {
  const double logAlpha = std::log(alpha);
  auto excess = [&](double x) { return std::log(tail(x)) - logAlpha; };
  double low = 0.0, high = 1.0;
  double lowExcess = -logAlpha, highExcess = excess(high);  // tail(0) = 1
  while (highExcess > 0.0) {
    low = high;
    lowExcess = highExcess;
    high *= 2.0;
    highExcess = excess(high);
  }
  int lastMoved = 0;  // -1: low, 1: high
  for (int i = 0; i < 200 && high - low > 1e-12 * high; ++i) {
    double x = high - highExcess * (high - low) / (highExcess - lowExcess);
    if (!(x > low && x < high)) x = 0.5 * (low + high);  // a tail that underflowed to 0
    const double value = excess(x);
    if (value == 0.0) return x;
    // Halving the excess of the end that stayed put twice keeps both ends moving.
    if (value > 0.0) {
      low = x;
      lowExcess = value;
      if (lastMoved == -1) highExcess *= 0.5;
      lastMoved = -1;
    } else {
      high = x;
      highExcess = value;
      if (lastMoved == 1) lowExcess *= 0.5;
      lastMoved = 1;
    }
  }
  return 0.5 * (low + high);
}

// 1: the statistic is clearly beyond a critical value known only to lie in [low, high];
// -1: clearly short of it; 0: too close to tell.
int compareWithCritical(double statistic, double low, double high) {
  if (statistic >= high * (1.0 + criticalMargin)) return 1;
  if (statistic <= low * (1.0 - criticalMargin)) return -1;
  return 0;
}

}  // namespace

SignificanceLevel::SignificanceLevel(double alpha)
    : alpha(alpha),
      studentCritical(static_cast<size_t>(gridPerDoubling) * gridDoublings + 1, nan),
      normalCritical(criticalValue([](double z) { return std::erfc(z / std::sqrt(2.0)); }, alpha)) {
}

bool SignificanceLevel::chiSquareSignificant(double statistic, int df) {
  const size_t index = static_cast<size_t>(df - 1);
  if (index >= chiSquareCritical.size()) chiSquareCritical.resize(index + 1, nan);
  double& critical = chiSquareCritical[index];
  if (std::isnan(critical))
    critical = criticalValue([df](double x) { return chiSquareSurvival(x, df); }, alpha);
  const int side = compareWithCritical(statistic, critical, critical);
  return side != 0 ? side > 0 : chiSquareSurvival(statistic, df) <= alpha;
}

double SignificanceLevel::studentCriticalAt(size_t gridIndex) {
  double& critical = studentCritical[gridIndex];
  if (std::isnan(critical)) {
    const double df = std::exp2(static_cast<double>(gridIndex) / gridPerDoubling);
    critical = criticalValue([df](double t) { return studentTwoSidedPValue(t, df); }, alpha);
  }
  return critical;
}

bool SignificanceLevel::studentSignificant(double t, double df) {
  int side = 0;
  if (df >= 1.0) {
    // Every critical |t| for df >= 1 lies between the normal one and the one at df = 1.
    side = compareWithCritical(std::abs(t), normalCritical, studentCriticalAt(0));
    if (side != 0) return side > 0;
  }
  const double position = std::log2(df) * gridPerDoubling;
  if (position >= 0.0 && std::isfinite(position)) {
    // The critical |t| at df lies between those at the grid points around it (at infinity for
    // a df beyond the grid).
    const size_t below = static_cast<size_t>(position);
    const double low =
        below + 1 < studentCritical.size() ? studentCriticalAt(below + 1) : normalCritical;
    const double high = studentCriticalAt(std::min(below, studentCritical.size() - 1));
    side = compareWithCritical(std::abs(t), low, high);
  }
  return side != 0 ? side > 0 : studentTwoSidedPValue(t, df) <= alpha;
}

}  // namespace binora_engine
