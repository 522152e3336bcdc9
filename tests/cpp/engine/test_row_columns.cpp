// The tiled transposition held to a plain loop of casts, at shapes that leave rows and columns
// over from its tiles and its blocks of four, on one thread and on several.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "python/engine/row_columns.hpp"

namespace {

using namespace binora_engine;

template <typename T>
void expectPlainTransposition(size_t numRows, size_t numColumns, size_t numThreads) {
  std::mt19937 rng(static_cast<unsigned>(numRows * 131 + numColumns));
  std::normal_distribution<double> normal(0.0, 1e3);
  // Every value that a cast treats specially, among ordinary ones.
  const std::vector<double> awkward = {0.0,
                                       -0.0,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       1e-42,
                                       std::numeric_limits<float>::max(),
                                       1e300,
                                       -1e300,
                                       1e-320};
  std::vector<T> rows(numRows * numColumns);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = static_cast<T>(i % 7 == 3 ? awkward[(i / 7) % awkward.size()] : normal(rng));
  std::vector<float> columns(rows.size(), -1.0f);
  columnsOfRows(rows.data(), numRows, numColumns, columns.data(), numThreads);
  const std::string shape = std::to_string(numRows) + " x " + std::to_string(numColumns) + " on " +
                            std::to_string(numThreads) + " threads";
  for (size_t r = 0; r < numRows; ++r)
    for (size_t c = 0; c < numColumns; ++c)
      ASSERT_EQ(std::bit_cast<uint32_t>(columns[c * numRows + r]),
                std::bit_cast<uint32_t>(static_cast<float>(rows[r * numColumns + c])))
          << shape << ", row " << r << ", column " << c;
}

TEST(RowColumns, EqualsPlainCastsAtEveryShape) {
  struct Shape {
    size_t rows, columns, threads;
  };
  const std::vector<Shape> shapes = {
      {1, 1, 1},    {3, 5, 1},   {4, 4, 1},     {17, 9, 1},
      {16, 64, 1},  {35, 70, 1}, {133, 131, 1}, {(1 << 17) + 5, 3, 2},
      {1000, 6, 4},  // too few rows for threads
  };
  for (const Shape& s : shapes) {
    expectPlainTransposition<float>(s.rows, s.columns, s.threads);
    expectPlainTransposition<double>(s.rows, s.columns, s.threads);
  }
}

}  // namespace
