// Tail probabilities of the chi-square and Student t distributions, for the tests that decide
// whether two adjacent bins differ significantly. Double precision, about 1e-13 relative accuracy
// for moderate parameters and still about 1e-12 for degrees of freedom near 10^6, where the
// continued fractions need thousands of terms. Every function is pure and thread-safe (no
// std::lgamma, which writes the sign of its result to a global).
#pragma once

#include <cstddef>
#include <vector>

namespace binora_engine {

// ln Gamma(x) for x > 0.
double logGamma(double x);

// ln B(a, b) = ln Gamma(a) + ln Gamma(b) - ln Gamma(a + b) for a, b > 0, without the
// cancellation of the three large terms when a or b is large.
double logBeta(double a, double b);

// The regularised upper incomplete gamma function Q(a, x) = Gamma(a, x) / Gamma(a) for a > 0,
// x >= 0 (1 at x = 0). NaN for arguments outside that domain.
double regularizedGammaQ(double a, double x);

// The regularised incomplete beta function I_x(a, b) for a, b > 0 and 0 <= x <= 1; y must be
// 1 - x, passed on its own so that a caller who knows it more precisely than 1 - x (a tail
// t^2 / (df + t^2), say) keeps that precision. NaN for arguments outside that domain.
double regularizedBeta(double a, double b, double x, double y);

// P(X >= statistic) for X chi-square with df > 0 degrees of freedom.
double chiSquareSurvival(double statistic, double df);

// P(|T| >= |t|) for T Student t with df > 0 degrees of freedom.
double studentTwoSidedPValue(double t, double df);

// Whether a test's p-value is at most a level alpha in (0, 1), decided mostly by comparing the
// statistic with a critical value, without the tail probability's series. It answers exactly as
// the comparison of chiSquareSurvival or studentTwoSidedPValue with alpha does: within 1e-9
// (relative) of a critical value, or where no critical value brackets the case, it computes the
// p-value. Critical values are found by bisection on first use and kept, so an object serves
// one thread.
class SignificanceLevel {
 public:
  explicit SignificanceLevel(double alpha);

  // chiSquareSurvival(statistic, df) <= alpha, for a whole number df >= 1.
  bool chiSquareSignificant(double statistic, int df);

  // studentTwoSidedPValue(t, df) <= alpha. The critical |t| falls as df grows, so critical values
  // at df on a geometric grid (ratio 2^(1/8)) bracket every df >= 1 in between.
  bool studentSignificant(double t, double df);

 private:
  double alpha;
  std::vector<double> chiSquareCritical;  // by df - 1; NaN until found
  std::vector<double> studentCritical;    // at df = 2^(k/8); NaN until found
  double normalCritical;                  // the limit of the Student critical values

  double studentCriticalAt(size_t gridIndex);
};

}  // namespace binora_engine
