// The transform of the binora package: every row of every column to its bin, and the bin to the
// output asked for, written straight into the caller's output array.
//
// Work goes by tiles of rows: for a tile, each column's values are read (in whatever layout and
// precision the caller holds them), binned and written to the output, before the next tile. A
// tile's input and output stay in the cache while all its columns pass, so row-major input and
// output cost no more than column-major ones and need no transposed copy. Threads take contiguous
// ranges of rows; each touches the output pages of its own rows first, so page faults are taken
// in parallel, and no two threads write one cache line of the output but at range boundaries.
// No Python object is touched: callers run it without the interpreter lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "univariate/cut_search.hpp"

namespace binora_engine {

// Where a column's values are read: entry i at data + i * stride (bytes, possibly negative).
struct ColumnSource {
  enum class Type { float32, float64, codes };  // codes: int64 category codes
  Type type = Type::float32;
  const char* data = nullptr;
  std::ptrdiff_t stride = 0;
};

// How one column's values find their bins (0 .. missingBin).
//  - Numeric (codeBins empty): the number of cuts below the value (see CutSearch); then a value
//    equal in float32 to specialValues[s] goes to specialBins[s] (the last equal one wins); then
//    NaN and +-inf go to missingBin. float64 values are first rounded to float32.
//  - Categorical: code c in 0 .. codeBins.size() - 2 goes to codeBins[c + 1]; -1 (missing) and
//    any code outside that range to codeBins[0].
struct ColumnBinning {
  ColumnBinning(const std::vector<double>& cuts, std::vector<float> specialValues,
                std::vector<int32_t> specialBins, int32_t missingBin);
  ColumnBinning(std::vector<int32_t> codeBins, int32_t missingBin);

  bool categorical() const { return !codeBins.empty(); }
  // Every bin this binning can give is below this.
  int32_t numBins() const { return missingBin + 1; }

  CutSearch search;
  std::vector<float> specialValues;
  std::vector<int32_t> specialBins;
  std::vector<int32_t> codeBins;
  int32_t missingBin;
};

// What a column's bins become in the output.
enum class OutputKind {
  index,       // the bin plus binOffset, in one int32 or int64 column
  values,      // row `bin` of a numBins x width table of doubles, in width columns
  indicators,  // 1.0 in column `bin` and 0.0 in the others, in numBins double columns
};

struct ColumnTransform {
  ColumnSource source;
  ColumnBinning binning;
  size_t firstColumn = 0;     // the column's first column in the output
  int64_t binOffset = 0;      // index output: added to every bin
  std::vector<double> table;  // values output: numBins x width, row-major
  size_t width = 1;           // values output: columns per input column
};

// The output array: entry (row, column) at data + row * rowStride + column * columnStride
// (bytes); int64 or int32 for the index output, double otherwise.
struct OutputArray {
  OutputKind kind = OutputKind::index;
  bool narrowIndex = false;  // index output in int32
  char* data = nullptr;
  std::ptrdiff_t rowStride = 0;
  std::ptrdiff_t columnStride = 0;
};

// Writes the output of rows 0 .. numRows - 1 of every column, on up to numThreads threads
// (fewer when rows are few). The caller has checked that the columns' output columns lie in the
// array and that every table has numBins rows of width entries (checkTransform does).
// O(rows * columns * (search + width)) time, O(threads * tile) extra memory.
void transformColumns(const std::vector<ColumnTransform>& columns, const OutputArray& out,
                      size_t numRows, size_t numThreads);

// The number of output columns of the columns (the greatest firstColumn + width they write);
// std::invalid_argument when a column's table or offsets do not fit its output kind.
size_t checkTransform(const std::vector<ColumnTransform>& columns, OutputKind kind);

}  // namespace binora_engine
