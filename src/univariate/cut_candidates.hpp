// The cuts of one scan that may still turn out best, kept until the scan knows enough to drop
// most of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

// A cut is kept with its position, the weights and statistics of both sides and an upper bound
// on its exact criterion value. The scan raises a lower bound on the best cut's value as it goes;
// candidates whose upper bound falls below it can never be the best cut and are dropped. Kept
// cuts stay in scan order, so scoring them in order takes the same cut as scoring every cut.
template <typename StatT>
class CutCandidates {
 public:
  struct Cut {
    size_t position;    // first position of the right side
    StatT leftWeight;   // weight of positions first .. position - 1
    StatT rightWeight;  // weight of positions position .. last
    double upper;       // upper bound on the exact criterion value; NaN when unknown
  };

  // statsLength is the length of every statistics vector; capacity the number of cuts kept
  // before the scan must prune or score them.
  CutCandidates(size_t statsLength, size_t capacity)
      : statsLength(statsLength),
        capacity(capacity),
        cuts(capacity),
        stats(checkedStatsSize(statsLength, capacity)) {}

  size_t size() const { return count; }
  size_t room() const { return capacity; }
  bool full() const { return count >= capacity; }
  const Cut& operator[](size_t k) const { return cuts[k]; }

  // Keeps a cut; the list must not be full. The statistics are copied element by element, so a
  // scan's running statistics can stay in registers.
  template <typename Stats>
  void add(const Cut& cut, const Stats& left, const Stats& right) {
    cuts[count] = cut;
    StatT* out = stats.data() + count * 2 * statsLength;
    for (size_t k = 0; k < statsLength; ++k) {
      const StatT leftValue = left[k];
      const StatT rightValue = right[k];
      out[k] = leftValue;
      out[statsLength + k] = rightValue;
    }
    ++count;
  }

  // Copies the statistics of both sides of cut k into left and right, sized to statsLength.
  template <typename Stats>
  void sides(size_t k, Stats& left, Stats& right) const {
    const StatT* begin = stats.data() + k * 2 * statsLength;
    std::copy(begin, begin + statsLength, left.begin());
    std::copy(begin + statsLength, begin + 2 * statsLength, right.begin());
  }

  // Drops the cuts whose upper bound is below threshold, keeping the order of the others.
  void prune(double threshold) {
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k) {
      if (cuts[k].upper < threshold) continue;  // a NaN bound is kept
      if (kept != k) {
        cuts[kept] = cuts[k];
        std::copy(stats.begin() + k * 2 * statsLength, stats.begin() + (k + 1) * 2 * statsLength,
                  stats.begin() + kept * 2 * statsLength);
      }
      ++kept;
    }
    count = kept;
  }

  void clear() { count = 0; }

 private:
  // capacity * 2 * statsLength, refused (as too long for a vector) where it would wrap.
  static size_t checkedStatsSize(size_t statsLength, size_t capacity) {
    if (capacity != 0 && statsLength > std::numeric_limits<size_t>::max() / 2 / capacity)
      throw std::length_error("CutCandidates: too many statistics to keep");
    return capacity * 2 * statsLength;
  }

  size_t statsLength;
  size_t capacity;
  size_t count = 0;          // cuts kept: the first count entries of cuts and stats
  std::vector<Cut> cuts;     // capacity entries
  std::vector<StatT> stats;  // per cut: left statistics, then right statistics
};
