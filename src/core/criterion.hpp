// Stateless impurity functions shared by every splitter.
#pragma once

#include <cmath>
#include <span>
#include <vector>

// Result of Criterion::absoluteError.
struct AbsoluteErrorResult {
  double median = 0.0;             // weighted median of the values
  double meanAbsoluteError = 0.0;  // sum w*|y - median| / sum w
  double totalWeight = 0.0;        // sum w
};

// Impurity of a weighted set of samples, from its summary statistics. All functions are pure;
// entropy, gini and squaredError run twice per candidate cut, so they allocate nothing.
struct Criterion {
  // Entropy in bits of per-class weight totals. 0 for a non-positive total or no classes.
  static double entropy(const std::vector<double>& counts, double total) {
    return entropy(std::span<const double>(counts), total);
  }
  static double entropy(std::span<const double> counts, double total) {
    if (total <= 0.0 || counts.empty()) return 0.0;
    double h = 0.0;
    for (double c : counts) {
      if (c <= 0.0) continue;
      const double p = c / total;
      h -= p * std::log2(p);
    }
    return h;
  }

  // Gini impurity of per-class weight totals. 0 for a non-positive total, 1 for no classes.
  static double gini(const std::vector<double>& counts, double total) {
    return gini(std::span<const double>(counts), total);
  }
  static double gini(std::span<const double> counts, double total) {
    if (total <= 0.0) return 0.0;
    if (counts.empty()) return 1.0;
    double s = 0.0;
    for (double c : counts) {
      const double p = c / total;
      s += p * p;
    }
    return 1.0 - s;
  }

  // Weighted variance from the moments {sum w*y, sum w*y^2} and the total weight.
  static double squaredError(const std::vector<double>& stats, double total) {
    return squaredError(std::span<const double>(stats), total);
  }
  static double squaredError(std::span<const double> stats, double total) {
    if (total <= 0.0) return 0.0;
    const double a = stats[0];
    const double b = stats[1];
    const double m = a / total;
    return (b - (m + m) * a + m * (total * m)) / total;
  }

  // The weighted median is averaged with the next smaller value when the weight below it is
  // half the total W. Sums of float weights in double are exact in ordinary cases, but not
  // always, so "half" allows a difference up to this tolerance: W * 2^-24, far beyond the
  // rounding of a sum of fewer than 2^28 weights, capped at 1e-12. The cap keeps every range of
  // weight above 2^-24 * 1e12 (about 1.7e-5) to the fixed 1e-12 of earlier versions; below that,
  // the tolerance shrinks with the weights, so that weights of 1e-30 do not all count as equal.
  static double exactHalfTolerance(double totalWeight) {
    return std::fmin(1e-12, std::abs(totalWeight) * 0x1p-24);
  }

  // Weighted median of y and the mean absolute deviation from it. O(n log n): sorts a copy,
  // stably, so equal values are summed in list order.
  // All zeros for empty input, mismatched lengths, a negative weight or zero total weight.
  // The values must not be NaN.
  static AbsoluteErrorResult absoluteError(const std::vector<float>& y,
                                           const std::vector<float>& w);

  // gh[0]^2 / (gh[1] + lambda); gh must hold at least two entries.
  static double gainAndHessian(const std::vector<float>& gh, double lambda);
};
