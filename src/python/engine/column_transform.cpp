/*
 * Turns columns of numbers or category codes into bins and writes each bin's index, table row or
 * indicator row into a strided output array. A binning checks its own bins when it is constructed;
 * tables and offsets are checked by checkTransform, which transformColumns does not call, so the
 * caller runs it first. transformColumns then chooses a tile size and a thread count, and
 * transformRows takes each range of rows tile by tile, reading, binning and writing one column
 * after another. The inner loops index tables without bounds checks and rely on those earlier
 * checks. Threads share the column descriptions read-only and work in separate scratch buffers.
 */
#include "python/engine/column_transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "python/engine/row_ranges.hpp"

namespace binora_engine {
namespace {

// Bytes of input and output a tile spans: its rows of every column stay in a core's L2 cache.
constexpr size_t kTileBytes = size_t{1} << 18;
constexpr size_t kMinTileRows = 64;
constexpr size_t kMaxTileRows = 4096;
// A thread is worth starting for this many rows and no fewer.
constexpr size_t kMinRowsPerThread = size_t{1} << 14;

// Both the tile size and checkTransform's column count rest on this width, so it must agree with
// the number of entries per row that writeOutput writes for the kind.
size_t outputWidth(const ColumnTransform& column, OutputKind kind) {
  switch (kind) {
    case OutputKind::index:
      return 1;
    case OutputKind::values:
      return column.width;
    case OutputKind::indicators:
      return static_cast<size_t>(column.binning.numBins());
  }
  return 1;
}

// Category codes are int64, as wide as a double, so the second branch is right for them too.
size_t sourceBytes(const ColumnSource& source) {
  return source.type == ColumnSource::Type::float32 ? sizeof(float) : sizeof(double);
}

// Rows [begin, begin + n) of a numeric column as float32: a pointer into the source when it is
// contiguous float32 already, else the values converted into buffer.
const float* numericValues(const ColumnSource& source, size_t begin, size_t n, float* buffer) {
  // The cast to a signed type keeps the product signed, so a negative stride walks backwards from
  // data.
  const char* first = source.data + static_cast<std::ptrdiff_t>(begin) * source.stride;
  if (source.type == ColumnSource::Type::float32) {
    if (source.stride == sizeof(float)) return reinterpret_cast<const float*>(first);
    for (size_t i = 0; i < n; ++i)
      buffer[i] =
          *reinterpret_cast<const float*>(first + static_cast<std::ptrdiff_t>(i) * source.stride);
    return buffer;
  }
  // Rounded to nearest as NumPy's cast to float32 rounds; beyond the float32 range, infinite.
  for (size_t i = 0; i < n; ++i)
    buffer[i] = static_cast<float>(
        *reinterpret_cast<const double*>(first + static_cast<std::ptrdiff_t>(i) * source.stride));
  return buffer;
}

// The three passes run in order of rising priority: the search, then special values, then missing.
// With cuts 1.5 and 2.5, special value 2.0 in bin 3 and missingBin 4, the value 2.0 first gets bin
// 1 and then 3, while NaN ends in 4 whatever the search gave it.
void numericBins(const ColumnBinning& binning, const float* values, size_t n, int32_t* bins) {
  binning.search.countBelow(values, n, bins);
  // Float equality decides a match, so a special 0.0 also catches -0.0, and a NaN special matches
  // nothing. An infinite special has no effect, because the last pass overwrites its bin.
  for (size_t s = 0; s < binning.specialValues.size(); ++s) {
    const float special = binning.specialValues[s];
    const int32_t bin = binning.specialBins[s];
    for (size_t i = 0; i < n; ++i) bins[i] = values[i] == special ? bin : bins[i];
  }
  // Not finite: NaN fails every comparison, so |x| <= max holds exactly for the finite values.
  constexpr float kLargest = std::numeric_limits<float>::max();
  const int32_t missing = binning.missingBin;
  for (size_t i = 0; i < n; ++i) bins[i] = std::abs(values[i]) <= kLargest ? bins[i] : missing;
}

void categoricalBins(const ColumnBinning& binning, const ColumnSource& source, size_t begin,
                     size_t n, int32_t* bins) {
  const char* first = source.data + static_cast<std::ptrdiff_t>(begin) * source.stride;
  const int32_t* codeBins = binning.codeBins.data();
  const uint64_t size = binning.codeBins.size();
  for (size_t i = 0; i < n; ++i) {
    const int64_t code =
        *reinterpret_cast<const int64_t*>(first + static_cast<std::ptrdiff_t>(i) * source.stride);
    // Code -1 lands on entry 0; a code out of range, cast to unsigned, lands past the end.
    const uint64_t entry = static_cast<uint64_t>(code) + 1;
    bins[i] = codeBins[entry < size ? entry : 0];
  }
}

// Offsets are in bytes, and the resulting address must be aligned for Element.
template <typename Element>
Element& at(char* base, std::ptrdiff_t offset) {
  return *reinterpret_cast<Element*>(base + offset);
}

// Writes the output of n rows whose first output entry is at base, the column's bins given.
void writeOutput(const ColumnTransform& column, const OutputArray& out, char* base,
                 const int32_t* bins, size_t n) {
  const std::ptrdiff_t rowStride = out.rowStride;
  const std::ptrdiff_t columnStride = out.columnStride;
  switch (out.kind) {
    case OutputKind::index:
      if (out.narrowIndex) {
        // The sum is formed in 32 bits, so narrow output needs binOffset plus the largest bin to
        // fit in int32.
        const int32_t offset = static_cast<int32_t>(column.binOffset);
        for (size_t i = 0; i < n; ++i)
          at<int32_t>(base, static_cast<std::ptrdiff_t>(i) * rowStride) = bins[i] + offset;
      } else {
        for (size_t i = 0; i < n; ++i)
          at<int64_t>(base, static_cast<std::ptrdiff_t>(i) * rowStride) =
              bins[i] + column.binOffset;
      }
      return;
    case OutputKind::values: {
      const double* table = column.table.data();
      const size_t width = column.width;
      if (width == 1) {
        for (size_t i = 0; i < n; ++i)
          at<double>(base, static_cast<std::ptrdiff_t>(i) * rowStride) = table[bins[i]];
        return;
      }
      for (size_t i = 0; i < n; ++i) {
        // With width 3, bin 2 starts at entry 6 and its row is entries 6 to 8.
        const double* row = table + static_cast<size_t>(bins[i]) * width;
        char* target = base + static_cast<std::ptrdiff_t>(i) * rowStride;
        for (size_t c = 0; c < width; ++c)
          at<double>(target, static_cast<std::ptrdiff_t>(c) * columnStride) = row[c];
      }
      return;
    }
    case OutputKind::indicators: {
      const int32_t numBins = column.binning.numBins();
      for (size_t i = 0; i < n; ++i) {
        char* target = base + static_cast<std::ptrdiff_t>(i) * rowStride;
        // The zeros are written as well as the one, so the output array need not be cleared
        // beforehand.
        for (int32_t c = 0; c < numBins; ++c)
          at<double>(target, static_cast<std::ptrdiff_t>(c) * columnStride) =
              c == bins[i] ? 1.0 : 0.0;
      }
      return;
    }
  }
}

// The rows of one tile per step: scratch for a tile's values and bins.
struct TileScratch {
  explicit TileScratch(size_t rows) : values(rows), bins(rows) {}
  std::vector<float> values;
  std::vector<int32_t> bins;
};

// The scratch must hold at least tileRows rows. Its bins are overwritten for each column, so a
// column has to be written out before the next one is binned.
void transformRows(const std::vector<ColumnTransform>& columns, const OutputArray& out,
                   size_t begin, size_t end, size_t tileRows, TileScratch& scratch) {
  for (size_t start = begin; start < end; start += tileRows) {
    // The last tile of a range may be shorter than tileRows.
    const size_t n = std::min(tileRows, end - start);
    char* rowBase = out.data + static_cast<std::ptrdiff_t>(start) * out.rowStride;
    for (const ColumnTransform& column : columns) {
      int32_t* bins = scratch.bins.data();
      if (column.binning.categorical()) {
        categoricalBins(column.binning, column.source, start, n, bins);
      } else {
        const float* values = numericValues(column.source, start, n, scratch.values.data());
        numericBins(column.binning, values, n, bins);
      }
      writeOutput(column, out,
                  rowBase + static_cast<std::ptrdiff_t>(column.firstColumn) * out.columnStride,
                  bins, n);
    }
  }
}

}  // namespace

ColumnBinning::ColumnBinning(const std::vector<double>& cuts, std::vector<float> specialValues,
                             std::vector<int32_t> specialBins, int32_t missingBin)
    : search(cuts),
      specialValues(std::move(specialValues)),
      specialBins(std::move(specialBins)),
      missingBin(missingBin) {
  // The parameters of the same names have been moved from by now, so the checks must go through
  // this-> to see the members.
  if (this->specialValues.size() != this->specialBins.size())
    throw std::invalid_argument("special values and their bins must have the same length");
  // With k cuts the search counts from 0 to k, so a missingBin of at least k keeps those counts
  // below numBins(), the row count that tables are checked against.
  if (cuts.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1) ||
      missingBin < static_cast<int64_t>(cuts.size()))
    throw std::invalid_argument("the missing bin must follow the bins of the cut points");
  for (const int32_t bin : this->specialBins)
    if (bin < 0 || bin > missingBin)
      throw std::invalid_argument("special bins must lie in 0 .. the missing bin");
}

ColumnBinning::ColumnBinning(std::vector<int32_t> codeBins, int32_t missingBin)
    : search({}), codeBins(std::move(codeBins)), missingBin(missingBin) {
  // An empty codeBins is also how categorical() recognises a numeric binning, so it cannot stand
  // for a categorical one.
  if (this->codeBins.empty())
    throw std::invalid_argument("a categorical binning needs the bin of missing values");
  for (const int32_t bin : this->codeBins)
    if (bin < 0 || bin > missingBin)
      throw std::invalid_argument("category bins must lie in 0 .. the missing bin");
}

size_t checkTransform(const std::vector<ColumnTransform>& columns, OutputKind kind) {
  size_t numColumns = 0;
  for (const ColumnTransform& column : columns) {
    const size_t numBins = static_cast<size_t>(column.binning.numBins());
    if (kind == OutputKind::values &&
        (column.width == 0 || column.table.size() != numBins * column.width))
      throw std::invalid_argument("a column's table must hold width entries for every bin");
    // The upper limit keeps the largest bin plus binOffset within int64 when writeOutput adds
    // them.
    if (kind == OutputKind::index &&
        (column.binOffset < 0 ||
         column.binOffset > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(numBins)))
      throw std::invalid_argument("bin offsets must not be negative");
    // A maximum and not a sum: columns may come in any order or leave gaps. Widths 3 at column 0
    // and 2 at column 3 give 5; no columns give 0.
    numColumns = std::max(numColumns, column.firstColumn + outputWidth(column, kind));
  }
  return numColumns;
}

void transformColumns(const std::vector<ColumnTransform>& columns, const OutputArray& out,
                      size_t numRows, size_t numThreads) {
  // At least one row means at least one tile, which the clamp of the thread count below needs for
  // its upper bound.
  if (numRows == 0 || columns.empty()) return;
  size_t rowBytes = 0;
  for (const ColumnTransform& column : columns)
    rowBytes += sourceBytes(column.source) + outputWidth(column, out.kind) * sizeof(double);
  // Ten float32 columns with index output count 10 * (4 + 8) = 120 bytes per row, giving 262144 /
  // 120 = 2184 rows per tile.
  const size_t tileRows =
      std::clamp(kTileBytes / std::max<size_t>(rowBytes, 1), kMinTileRows, kMaxTileRows);
  const size_t tiles = (numRows + tileRows - 1) / tileRows;
  // For 100000 rows, 100000 / 16384 allows at most 6 threads. Fewer than 16384 rows, or a request
  // for 0 threads, comes out as 1.
  numThreads = std::clamp<size_t>(std::min(numThreads, numRows / kMinRowsPerThread), 1, tiles);
  std::vector<TileScratch> scratch(numThreads, TileScratch(tileRows));
  runRowRanges(numRows, tileRows, numThreads, [&](size_t t, size_t first, size_t last) {
    transformRows(columns, out, first, last, tileRows, scratch[t]);
  });
}

}  // namespace binora_engine
