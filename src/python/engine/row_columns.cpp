#include "python/engine/row_columns.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "python/engine/row_ranges.hpp"

namespace binora_engine {
namespace {

constexpr size_t kTileRows = 16;  // a 64-byte cache line of each output column
constexpr size_t kTileColumns = 64;
// A thread is worth starting for this many rows and no fewer.
constexpr size_t kMinRowsPerThread = size_t{1} << 16;

#if defined(__SSE2__)
// The four values from `row` on, as float32.
inline __m128 fourOf(const float* row) { return _mm_loadu_ps(row); }
inline __m128 fourOf(const double* row) {
  return _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(row)), _mm_cvtpd_ps(_mm_loadu_pd(row + 2)));
}
#endif

// Rows first .. last of columns c0 .. c1 (at most a tile of each).
template <typename T>
void transposeTile(const T* rows, size_t numRows, size_t numColumns, float* columns, size_t first,
                   size_t last, size_t c0, size_t c1) {
  size_t r = first;
#if defined(__SSE2__)
  for (; r + 4 <= last; r += 4) {
    const T* row = rows + r * numColumns;
    size_t c = c0;
    for (; c + 4 <= c1; c += 4) {
      __m128 a = fourOf(row + c);
      __m128 b = fourOf(row + numColumns + c);
      __m128 d = fourOf(row + 2 * numColumns + c);
      __m128 e = fourOf(row + 3 * numColumns + c);
      _MM_TRANSPOSE4_PS(a, b, d, e);
      _mm_storeu_ps(columns + c * numRows + r, a);
      _mm_storeu_ps(columns + (c + 1) * numRows + r, b);
      _mm_storeu_ps(columns + (c + 2) * numRows + r, d);
      _mm_storeu_ps(columns + (c + 3) * numRows + r, e);
    }
    for (; c < c1; ++c)
      for (size_t k = 0; k < 4; ++k)
        columns[c * numRows + r + k] = static_cast<float>(row[k * numColumns + c]);
  }
#endif
  for (; r < last; ++r)
    for (size_t c = c0; c < c1; ++c)
      columns[c * numRows + r] = static_cast<float>(rows[r * numColumns + c]);
}

template <typename T>
void transposeRows(const T* rows, size_t numRows, size_t numColumns, float* columns, size_t first,
                   size_t last) {
  for (size_t r0 = first; r0 < last; r0 += kTileRows) {
    const size_t r1 = std::min(last, r0 + kTileRows);
    for (size_t c0 = 0; c0 < numColumns; c0 += kTileColumns)
      transposeTile(rows, numRows, numColumns, columns, r0, r1, c0,
                    std::min(numColumns, c0 + kTileColumns));
  }
}

}  // namespace

template <typename T>
void columnsOfRows(const T* rows, size_t numRows, size_t numColumns, float* columns,
                   size_t numThreads) {
  if (numRows == 0 || numColumns == 0) return;
  numThreads = std::clamp<size_t>(std::min(numThreads, numRows / kMinRowsPerThread), 1,
                                  (numRows + kTileRows - 1) / kTileRows);
  // Ranges of whole tiles, so that no two threads write one cache line but at range boundaries.
  runRowRanges(numRows, kTileRows, numThreads, [&](size_t, size_t first, size_t last) {
    transposeRows(rows, numRows, numColumns, columns, first, last);
  });
}

template void columnsOfRows<float>(const float*, size_t, size_t, float*, size_t);
template void columnsOfRows<double>(const double*, size_t, size_t, float*, size_t);

}  // namespace binora_engine
