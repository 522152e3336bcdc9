// The columns of a row-major block of numbers as the rows of a float32 block: how a fit reads a
// C-ordered NumPy X, one contiguous column at a time.
//
// A transposition in one go reads or writes with a stride of a whole row and misses the cache at
// nearly every element. Here tiles of 16 rows by 64 columns are transposed four by four in
// registers, and each tile's output, a cache line of every column, is complete before the next.
// Threads take contiguous ranges of rows and first touch the output pages of their own rows. No
// Python object is touched: callers run it without the interpreter lock.
#pragma once

#include <cstddef>

namespace binora_engine {

// columns[c * numRows + r] = rows[r * numColumns + c] as float32: float32 values bit for bit,
// float64 ones rounded to the nearest float32 as a C cast rounds them (NumPy's astype): beyond
// the float32 range to an infinity, NaN to NaN. Up to numThreads threads (at least 1) share the
// rows.
template <typename T>
void columnsOfRows(const T* rows, size_t numRows, size_t numColumns, float* columns,
                   size_t numThreads);

}  // namespace binora_engine
