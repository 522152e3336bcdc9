#include "python/engine/folded_rows.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "python/engine/key_table.hpp"

namespace binora_engine {

namespace {

// The working memory a thread keeps from one fold to the next, beyond which it is freed: a
// column of a hundred thousand distinct values in a block of a million rows needs about 4 MB.
constexpr size_t kKeptScratchBytes = size_t{16} << 20;

inline int32_t bitsOf(float value) { return std::bit_cast<int32_t>(value); }
inline int32_t bitsOf(double value) { return std::bit_cast<int32_t>(static_cast<float>(value)); }

// A fold's working memory, with slots that hold codes plus one in C, which also counts the rows
// of a pair: narrow, the table of pairs stays in cache for more values.
template <typename C>
struct Scratch {
  std::vector<int32_t> distinct;
  KeyTable<int32_t, C> table{0};
  // Per pair of a value code and a target code, at value * numTargets + target: its rows, its
  // summed counts (when rows have counts) and its summed weights (when they have weights).
  std::vector<C> rows;
  std::vector<int64_t> summedCounts;
  std::vector<double> summedWeights;

  size_t bytes() const {
    return distinct.capacity() * sizeof(int32_t) + table.bytes() + rows.capacity() * sizeof(C) +
           summedCounts.capacity() * sizeof(int64_t) + summedWeights.capacity() * sizeof(double);
  }
};

// This thread's scratch for C, emptied for a fold of about n rows for as long as it lives, and
// freed after it when it grew beyond what is kept.
template <typename C>
class ScratchLease {
 public:
  explicit ScratchLease(size_t n) : scratch_(threadScratch()) {
    scratch_.distinct.clear();
    scratch_.table.reset(std::min<size_t>(n, 4096));
    scratch_.rows.clear();
    scratch_.summedCounts.clear();
    scratch_.summedWeights.clear();
  }
  ~ScratchLease() {
    if (scratch_.bytes() > kKeptScratchBytes) scratch_ = Scratch<C>{};
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  Scratch<C>& scratch() { return scratch_; }

 private:
  static Scratch<C>& threadScratch() {
    thread_local Scratch<C> scratch;
    return scratch;
  }

  Scratch<C>& scratch_;
};

template <typename C, typename V, typename W>
Fold foldWith(const V* values, size_t n, const int64_t* targetCodes, size_t numTargets,
              const W* weights, const int64_t* counts, double maxGroups, FoldedRows& out) {
  ScratchLease<C> lease(n);
  auto& [distinct, table, rows, summedCounts, summedWeights] = lease.scratch();
  size_t numValues = 0;  // the values whose pairs the table holds
  for (size_t i = 0; i < n; ++i) {
    const auto target = static_cast<uint64_t>(targetCodes[i]);  // a negative code is huge
    if (target >= numTargets)
      throw std::invalid_argument("target codes must lie in 0 .. num_targets - 1");
    const size_t value = static_cast<size_t>(table.codeOf(bitsOf(values[i]), distinct));
    if (value == numValues) {  // a new value: its pairs join the table
      if (static_cast<double>(++numValues) >= maxGroups) return Fold::kTooManyGroups;
      if (numValues * numTargets > n) return Fold::kSparse;
      rows.resize(rows.size() + numTargets);
      if (counts != nullptr) summedCounts.resize(rows.size());
      if (weights != nullptr) summedWeights.resize(rows.size());
    }
    const size_t pair = value * numTargets + target;
    ++rows[pair];
    if (counts != nullptr) summedCounts[pair] += counts[i];
    if (weights != nullptr) summedWeights[pair] += static_cast<double>(weights[i]);
  }
  size_t groups = 0;
  for (const C r : rows) groups += r > 0;
  if (static_cast<double>(groups) >= maxGroups) return Fold::kTooManyGroups;
  out = FoldedRows{};
  out.valueBits.reserve(groups);
  out.targetCodes.reserve(groups);
  out.counts.reserve(groups);
  if (weights != nullptr) out.weights.reserve(groups);
  for (size_t pair = 0; pair < rows.size(); ++pair) {
    if (rows[pair] == 0) continue;
    out.valueBits.push_back(distinct[pair / numTargets]);
    out.targetCodes.push_back(static_cast<int64_t>(pair % numTargets));
    out.counts.push_back(counts != nullptr ? summedCounts[pair] : static_cast<int64_t>(rows[pair]));
    if (weights != nullptr) out.weights.push_back(summedWeights[pair]);
  }
  return Fold::kFolded;
}

}  // namespace

template <typename V, typename W>
Fold foldRows(const V* values, size_t n, const int64_t* targetCodes, size_t numTargets,
              const W* weights, const int64_t* counts, double maxGroups, FoldedRows& out) {
  // Codes plus one up to n fit in 32 bits when n is below their range.
  if (n < std::numeric_limits<uint32_t>::max())
    return foldWith<uint32_t>(values, n, targetCodes, numTargets, weights, counts, maxGroups, out);
  return foldWith<uint64_t>(values, n, targetCodes, numTargets, weights, counts, maxGroups, out);
}

template Fold foldRows(const float*, size_t, const int64_t*, size_t, const float*, const int64_t*,
                       double, FoldedRows&);
template Fold foldRows(const float*, size_t, const int64_t*, size_t, const double*, const int64_t*,
                       double, FoldedRows&);
template Fold foldRows(const double*, size_t, const int64_t*, size_t, const float*, const int64_t*,
                       double, FoldedRows&);
template Fold foldRows(const double*, size_t, const int64_t*, size_t, const double*, const int64_t*,
                       double, FoldedRows&);

}  // namespace binora_engine
