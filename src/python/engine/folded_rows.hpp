// The rows of a numeric column grouped by (value, target code) in one pass: a merged row per
// group, with the rows' summed weights and counts. The groups come as a table of every pair of a
// value (in order of first appearance) and a target code would list them, which is the order
// the rows took when they were coded first and counted after: the merged rows, and every fit of
// them, are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace binora_engine {

struct FoldedRows {
  std::vector<int32_t> valueBits;    // the group's value, as the bits of its float32
  std::vector<int64_t> targetCodes;  // the group's target code
  std::vector<double> weights;       // the rows' weights summed in row order (empty: none)
  std::vector<int64_t> counts;       // the rows in the group, or their counts summed
};

enum class Fold {
  kFolded,         // into the groups
  kTooManyGroups,  // at least maxGroups of them: merging would not pay
  kSparse,         // values times target codes exceed the rows: the table of pairs is not kept
};

// Groups n rows of values values[i] (float, or double rounded to float as a cast rounds it; told
// apart by the float's bits) and target codes targetCodes[i] (< numTargets;
// std::invalid_argument otherwise). weights (one per row, or null for none) sum in double
// precision; counts (one per row, or null for ones) sum as integers. Stops as soon as the
// outcome is not kFolded, leaving out unspecified.
//
// Each thread keeps the working memory of its last fold for its next one, up to a few
// megabytes: a process that folds one block of rows after another then maps no fresh pages for
// it, which matters where the allocator returns freed memory to the system at once (Dask's
// workers).
template <typename V, typename W>
Fold foldRows(const V* values, size_t n, const int64_t* targetCodes, size_t numTargets,
              const W* weights, const int64_t* counts, double maxGroups, FoldedRows& out);

extern template Fold foldRows(const float*, size_t, const int64_t*, size_t, const float*,
                              const int64_t*, double, FoldedRows&);
extern template Fold foldRows(const float*, size_t, const int64_t*, size_t, const double*,
                              const int64_t*, double, FoldedRows&);
extern template Fold foldRows(const double*, size_t, const int64_t*, size_t, const float*,
                              const int64_t*, double, FoldedRows&);
extern template Fold foldRows(const double*, size_t, const int64_t*, size_t, const double*,
                              const int64_t*, double, FoldedRows&);

}  // namespace binora_engine
