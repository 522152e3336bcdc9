// The tail probabilities against values computed once with scipy (scipy.stats.chi2.sf,
// 2 * scipy.stats.t.sf(|t|, df), scipy.special.betainc, gammaincc and gammaln), from the centre of
// each distribution out to far tails, and at the critical values of the usual 5% tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "python/engine/significance.hpp"

namespace {

using namespace binora_engine;

// The functions under test, with their parameters in scipy's order.
double chi2(double statistic, double df, double) { return chiSquareSurvival(statistic, df); }
double student(double t, double df, double) { return studentTwoSidedPValue(t, df); }
double beta(double a, double b, double x) { return regularizedBeta(a, b, x, 1.0 - x); }
double gammaQ(double a, double x, double) { return regularizedGammaQ(a, x); }
double logGammaOf(double x, double, double) { return logGamma(x); }

TEST(Significance, MatchesScipy) {
  struct Case {
    const char* name;
    double (*function)(double, double, double);
    double first, second, third;
    double expected;
  };
  const Case cases[] = {
      // chi2.sf(statistic, df)
      {"chi2.sf", chi2, 0.001, 1, 0, 0.9747728793699604},
      {"chi2.sf", chi2, 0.5, 1, 0, 0.47950012218695337},
      {"chi2.sf", chi2, 3.841458820694124, 1, 0, 0.04999999999999989},
      {"chi2.sf", chi2, 10, 1, 0, 0.001565402258002549},
      {"chi2.sf", chi2, 50, 1, 0, 1.537459794428033e-12},
      {"chi2.sf", chi2, 200, 1, 0, 2.0884875837625688e-45},
      {"chi2.sf", chi2, 0.1, 2, 0, 0.951229424500714},
      {"chi2.sf", chi2, 5.991464547107979, 2, 0, 0.05000000000000007},
      {"chi2.sf", chi2, 1, 3, 0, 0.8012519569012009},
      {"chi2.sf", chi2, 7, 3, 0, 0.07189777249646509},
      {"chi2.sf", chi2, 30, 3, 0, 1.3800570312932553e-06},
      {"chi2.sf", chi2, 2, 5, 0, 0.8491450360846096},
      {"chi2.sf", chi2, 11, 5, 0, 0.05137998348306955},
      {"chi2.sf", chi2, 0.5, 9, 0, 0.9999695662588389},
      {"chi2.sf", chi2, 9, 9, 0, 0.43727418891386693},
      {"chi2.sf", chi2, 40, 9, 0, 7.598525229464264e-06},
      {"chi2.sf", chi2, 100, 9, 0, 1.5735176303753876e-17},
      {"chi2.sf", chi2, 60, 63, 0, 0.5839273305262771},
      {"chi2.sf", chi2, 90, 63, 0, 0.014414544792023106},
      {"chi2.sf", chi2, 1000.0, 63, 0, 1.0740610347992253e-168},
      {"chi2.sf", chi2, 900, 1000, 0, 0.9892827619087102},
      {"chi2.sf", chi2, 1200, 1000, 0, 1.2255942330622893e-05},
      // 2 t.sf(|t|, df)
      {"t two-sided", student, 0.0, 1, 0, 1.0},
      {"t two-sided", student, 0.1, 1, 0, 0.936548965138893},
      {"t two-sided", student, 1, 1, 0, 0.5000000000000001},
      {"t two-sided", student, 12.7062047361747, 1, 0, 0.050000000000000024},
      {"t two-sided", student, 100, 1, 0, 0.00636598552981651},
      {"t two-sided", student, 0.5, 2.5, 0, 0.6576979198697148},
      {"t two-sided", student, 2, 3, 0, 0.13932596855884305},
      {"t two-sided", student, -2, 3, 0, 0.13932596855884305},
      {"t two-sided", student, 5, 3, 0, 0.015392438073302294},
      {"t two-sided", student, 1, 7.3, 0, 0.34929845645311447},
      {"t two-sided", student, 2.3646242510102993, 7, 0, 0.05000000004284065},
      {"t two-sided", student, 8, 7, 0, 9.114921170875357e-05},
      {"t two-sided", student, 1.5, 30, 0, 0.144065929128646},
      {"t two-sided", student, 3, 30, 0, 0.005389964065651945},
      {"t two-sided", student, 10, 30, 0, 4.575251408229618e-11},
      {"t two-sided", student, 1.96, 1000, 0, 0.050273184955748736},
      {"t two-sided", student, 4, 1000, 0, 6.800991920878163e-05},
      {"t two-sided", student, 0.01, 10000.0, 0, 0.9920214868493558},
      {"t two-sided", student, 2.5, 100000.0, 0, 0.012420919192559051},
      {"t two-sided", student, 1, 1000000.0, 0, 0.3173107498335783},
      {"t two-sided", student, 6, 1000000.0, 0, 1.97384981235443e-09},
      {"t two-sided", student, 40, 12, 0, 3.851229580772032e-14},
      // betainc(a, b, x)
      {"betainc", beta, 0.5, 0.5, 0.3, 0.36901011956554536},
      {"betainc", beta, 1, 1, 0.7, 0.7},
      {"betainc", beta, 2, 3, 0.4, 0.5247999999999999},
      {"betainc", beta, 5, 0.5, 0.9, 0.3166429150200122},
      {"betainc", beta, 0.5, 5, 0.01, 0.24284189089843747},
      {"betainc", beta, 10, 10, 0.5, 0.5},
      {"betainc", beta, 30, 2, 0.95, 0.5365969098573434},
      {"betainc", beta, 100, 100, 0.45, 0.0783879327122203},
      {"betainc", beta, 50, 0.5, 0.999, 0.7523690199653766},
      {"betainc", beta, 0.7, 40, 0.02, 0.6981795401166703},
      {"betainc", beta, 1000.0, 1000.0, 0.49, 0.1855526594315119},
      {"betainc", beta, 3, 7, 0.999, 1.0},
      // gammaincc(a, x)
      {"gammaincc", gammaQ, 0.5, 0.01, 0, 0.887537083981715},
      {"gammaincc", gammaQ, 0.5, 2, 0, 0.04550026389635857},
      {"gammaincc", gammaQ, 1, 1, 0, 0.36787944117144245},
      {"gammaincc", gammaQ, 2.5, 0.5, 0, 0.9625657732472964},
      {"gammaincc", gammaQ, 3, 10, 0, 0.0027693957155115775},
      {"gammaincc", gammaQ, 10, 5, 0, 0.9681719426937951},
      {"gammaincc", gammaQ, 10, 25, 0, 0.0002214766382487835},
      {"gammaincc", gammaQ, 0.1, 0.001, 0, 0.473231431607555},
      {"gammaincc", gammaQ, 50, 45, 0, 0.7531979655998298},
      {"gammaincc", gammaQ, 50, 80, 0, 0.0001307839765914092},
      {"gammaincc", gammaQ, 200, 230, 0, 0.020331143328836242},
      {"gammaincc", gammaQ, 4.5, 4.5, 0, 0.43727418891386693},
      // gammaln(x), on both sides of where Stirling's series takes over
      {"gammaln", logGammaOf, 0.1, 0, 0, 2.252712651734206},
      {"gammaln", logGammaOf, 0.5, 0, 0, 0.5723649429247},
      {"gammaln", logGammaOf, 1, 0, 0, 0.0},
      {"gammaln", logGammaOf, 1.5, 0, 0, -0.12078223763524526},
      {"gammaln", logGammaOf, 2, 0, 0, 0.0},
      {"gammaln", logGammaOf, 3.7, 0, 0, 1.428072326665388},
      {"gammaln", logGammaOf, 9.99, 0, 0, 12.779315214350195},
      {"gammaln", logGammaOf, 10, 0, 0, 12.801827480081469},
      {"gammaln", logGammaOf, 10.01, 0, 0, 12.824350262448247},
      {"gammaln", logGammaOf, 25.5, 0, 0, 56.38916764371994},
      {"gammaln", logGammaOf, 100, 0, 0, 359.1342053695754},
      {"gammaln", logGammaOf, 10000.0, 0, 0, 82099.71749644238},
      {"gammaln", logGammaOf, 1000000.0, 0, 0, 12815504.569147611},
  };
  for (const Case& c : cases) {
    // Large parameters, whose continued fractions run for thousands of terms, get a looser
    // bound; an expected 0 (ln Gamma(1), ln Gamma(2)) an absolute one.
    const double tolerance = std::max(c.first, c.second) >= 1e3 ? 1e-11 : 1e-12;
    EXPECT_NEAR(c.function(c.first, c.second, c.third), c.expected,
                std::max(tolerance * std::abs(c.expected), 1e-15))
        << c.name << "(" << c.first << ", " << c.second << ", " << c.third << ")";
  }
}

TEST(Significance, LogBetaKeepsItsDigitsWhenOneParameterIsLarge) {
  // ln B(a, 1/2) for a = 5e5 is about -5.99 while each ln Gamma term is about 6e6: a difference of
  // the three terms keeps only about 1e-10 of it (scipy.special.betaln is off by 2e-10 there).
  // Reference: ln Gamma(1/2) - ln(a) / 2 + 1 / (8a) - 1 / (192 a^3), the asymptotic series of
  // ln Gamma(a) - ln Gamma(a + 1/2), whose next term is below 1e-28.
  EXPECT_NEAR(logBeta(5e5, 0.5), -5.9888164957774634, 1e-14 * 6.0);
  EXPECT_NEAR(logBeta(0.5, 5e5), logBeta(5e5, 0.5), 1e-15);
  // Both parameters in Stirling's range; scipy.special.betaln.
  EXPECT_NEAR(logBeta(40.0, 60.0), -67.96861624748244, 1e-13 * 68.0);
}

TEST(SignificanceLevel, DecidesAsThePValueDoesAlsoNextToTheCriticalValues) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (double alpha : {0.001, 0.05, 0.3, 0.9}) {
    SignificanceLevel level(alpha);
    for (int i = 0; i < 1500; ++i) {
      // Degrees of freedom from 1 to beyond the grid's 2^24, statistics spread around the
      // critical region; every fourth one placed on a boundary of the p-value itself.
      const double df = std::exp2(26.0 * uniform(rng));
      const int classes = 1 + static_cast<int>(rng() % 6);
      double t = 8.0 * uniform(rng) * (rng() % 2 ? 1.0 : -1.0);
      double chi = 40.0 * uniform(rng);
      if (i % 4 == 0) {
        // A statistic within rounding of where the p-value crosses alpha.
        double low = 0.0, high = 1e3;
        for (int k = 0; k < 80; ++k) {
          const double middle = 0.5 * (low + high);
          (studentTwoSidedPValue(middle, df) > alpha ? low : high) = middle;
        }
        t = high;
        low = 0.0;
        high = 1e3;
        for (int k = 0; k < 80; ++k) {
          const double middle = 0.5 * (low + high);
          (chiSquareSurvival(middle, classes) > alpha ? low : high) = middle;
        }
        chi = i % 8 == 0 ? low : high;
      }
      EXPECT_EQ(level.studentSignificant(t, df), studentTwoSidedPValue(t, df) <= alpha)
          << "alpha " << alpha << " t " << t << " df " << df;
      EXPECT_EQ(level.chiSquareSignificant(chi, classes), chiSquareSurvival(chi, classes) <= alpha)
          << "alpha " << alpha << " statistic " << chi << " df " << classes;
    }
  }
}

TEST(Significance, ArgumentsOutsideTheDomainGiveNaNAndLimitsTheirValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(chiSquareSurvival(1.0, 0.0)));
  EXPECT_TRUE(std::isnan(studentTwoSidedPValue(1.0, -1.0)));
  EXPECT_TRUE(std::isnan(regularizedBeta(1.0, 1.0, 1.5, -0.5)));
  EXPECT_TRUE(std::isnan(regularizedGammaQ(-1.0, 1.0)));
  EXPECT_EQ(chiSquareSurvival(0.0, 3.0), 1.0);
  EXPECT_EQ(chiSquareSurvival(inf, 3.0), 0.0);
  EXPECT_EQ(studentTwoSidedPValue(-inf, 3.0), 0.0);
  EXPECT_EQ(regularizedBeta(2.0, 3.0, 0.0, 1.0), 0.0);
  EXPECT_EQ(regularizedBeta(2.0, 3.0, 1.0, 0.0), 1.0);
}

}  // namespace
