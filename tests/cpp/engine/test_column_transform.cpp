// The transform against a plain one written row by row here: numeric columns (float32 read in
// place or through a stride, float64 rounded first) with special values, NaN and infinities,
// categorical codes with missing and out-of-range codes, into each output kind and layout, on
// one thread and on several.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "python/engine/column_transform.hpp"

namespace {

using namespace binora_engine;

constexpr size_t kRows = 70000;  // enough rows for several threads
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The data of three columns, kept alive for their sources.
struct Data {
  std::vector<float> rowMajor;  // kRows x 2 float32, each column read through a stride
  std::vector<double> wide;     // float64 column
  std::vector<int64_t> codes;   // category codes
};

// The fixed seed repeats the engine's draws from run to run. About seven in ten float32 entries
// come from the unusual list, so missing values, special values and values equal to a cut are
// frequent, not rare.
Data makeData() {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> pick(0, 9);
  std::normal_distribution<float> normal(0.0f, 2.0f);
  Data data;
  const float unusual[] = {kNan, kInf, -kInf, -999.0f, 1.5f, 0.0f, -0.0f};
  for (size_t i = 0; i < kRows; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int p = pick(rng);
      data.rowMajor.push_back(p < 7 ? unusual[p] : normal(rng));
    }
    // 1e39 is finite as a double but beyond the float32 range, so it becomes infinite once rounded
    // and must land in the missing bin. This tells rounding first from binning the double
    // directly.
    data.wide.push_back(pick(rng) == 0 ? std::nan("") : 1e39 * (pick(rng) == 1) + normal(rng));
    data.codes.push_back(static_cast<int64_t>(pick(rng)) - 2);  // -2 and 7 are out of range
  }
  return data;
}

// The reference bin is the number of cuts strictly below x, so a value equal to a cut stays in the
// lower bin. With cuts -1, 0, 1.5 and 3, x = 1.5 counts two cuts and gets bin 2, which a special
// value of 1.5 then replaces with its own bin.
int32_t plainNumericBin(const std::vector<double>& cuts, const std::vector<float>& specials,
                        const std::vector<int32_t>& specialBins, int32_t missing, float x) {
  // This has to come before the count: NaN compares false with each cut and would otherwise fall
  // into bin 0, and inf into the top bin.
  if (!std::isfinite(x)) return missing;
  int32_t bin = 0;
  // The comparison is made in double so that the cut is not rounded to float32.
  for (const double c : cuts) bin += static_cast<double>(x) > c;
  for (size_t s = 0; s < specials.size(); ++s)
    if (x == specials[s]) bin = specialBins[s];
  return bin;
}

TEST(ColumnTransform, EveryOutputMatchesThePlainTransformOnAnyNumberOfThreads) {
  const Data data = makeData();
  const std::vector<double> fewCuts = {-1.0, 0.0, 1.5, 3.0};
  std::vector<double> manyCuts;
  // 40 cuts from about -4 to 3.8 give bins 0 to 40, which is why the column using them has 41 as
  // its missing bin.
  for (int k = 0; k < 40; ++k) manyCuts.push_back(-4.0 + 0.2 * k + 1e-9);
  const std::vector<float> specials = {-999.0f, 1.5f};
  const std::vector<int32_t> specialBins = {5, 6};
  const std::vector<int32_t> codeBins = {3, 0, 1, 1, 2, 0, 2, 1};  // missing bin 3, codes 0..6

  std::vector<ColumnTransform> columns;
  // Column c starts c floats into the buffer and steps over two floats per row. The source only
  // points into data, which must outlive it.
  const auto strided = [&](int c) {
    return ColumnSource{ColumnSource::Type::float32,
                        reinterpret_cast<const char*>(data.rowMajor.data() + c), 2 * sizeof(float)};
  };
  // Four cuts give bins 0 to 4, the specials take 5 and 6, and 7 is for missing values. The zeros,
  // the empty table and the width are filled in later for each output kind.
  columns.push_back({strided(0), ColumnBinning(fewCuts, specials, specialBins, 7), 0, 0, {}, 1});
  columns.push_back({strided(1), ColumnBinning(manyCuts, {}, {}, 41), 0, 0, {}, 1});
  columns.push_back({{ColumnSource::Type::float64, reinterpret_cast<const char*>(data.wide.data()),
                      sizeof(double)},
                     ColumnBinning(fewCuts, {}, {}, 4),
                     0,
                     0,
                     {},
                     1});
  columns.push_back({{ColumnSource::Type::codes, reinterpret_cast<const char*>(data.codes.data()),
                      sizeof(int64_t)},
                     ColumnBinning(codeBins, 3),
                     0,
                     0,
                     {},
                     1});
  // The plain bins, row by row.
  std::vector<std::vector<int32_t>> expected(columns.size(), std::vector<int32_t>(kRows));
  for (size_t i = 0; i < kRows; ++i) {
    expected[0][i] = plainNumericBin(fewCuts, specials, specialBins, 7, data.rowMajor[2 * i]);
    expected[1][i] = plainNumericBin(manyCuts, {}, {}, 41, data.rowMajor[2 * i + 1]);
    expected[2][i] = plainNumericBin(fewCuts, {}, {}, 4, static_cast<float>(data.wide[i]));
    const int64_t code = data.codes[i];
    // The table's entry 0 belongs to the missing code -1, so code k is read at k + 1. Codes
    // outside 0 to 6 take the missing bin 3.
    expected[3][i] = code >= 0 && code < 7 ? codeBins[code + 1] : 3;
  }

  for (const OutputKind kind : {OutputKind::index, OutputKind::values, OutputKind::indicators}) {
    size_t first = 0;
    for (ColumnTransform& column : columns) {
      const size_t numBins = static_cast<size_t>(column.binning.numBins());
      // Columns are laid side by side, each starting where the previous one ended. The index kind
      // puts the four at 0, 1, 2 and 3, and using first as the bin offset too gives each column
      // different numbers.
      column.firstColumn = first;
      column.binOffset = static_cast<int64_t>(first);
      column.width = 2;
      column.table.clear();
      // Each bin has two consecutive entries. With first = 2, bin 3 reads entries 6 and 7, which
      // are 5.0 and 5.5. The table is cleared beforehand because the previous kind left its
      // entries there.
      for (size_t b = 0; b < 2 * numBins; ++b) column.table.push_back(0.5 * b + first);
      first += kind == OutputKind::index ? 1 : kind == OutputKind::values ? 2 : numBins;
    }
    // The total width must agree before going on, since the output buffers are sized by first.
    ASSERT_EQ(checkTransform(columns, kind), first);
    for (const bool columnMajor : {false, true}) {
      for (const size_t threads : {size_t{1}, size_t{3}}) {
        // No expected output is negative, so an entry the transform fails to write shows up as -1,
        // including the zeros of the indicators.
        std::vector<double> values(kRows * first, -1.0);
        std::vector<int64_t> indices(kRows * first, -1);
        OutputArray out;
        out.kind = kind;
        const std::ptrdiff_t element = 8;  // int64 and double alike
        out.data = kind == OutputKind::index ? reinterpret_cast<char*>(indices.data())
                                             : reinterpret_cast<char*>(values.data());
        // Strides are in bytes. For four output columns, the row-major layout steps 32 bytes per
        // row and 8 per column; the column-major one steps 8 per row and 560000 per column.
        out.rowStride = columnMajor ? element : element * static_cast<std::ptrdiff_t>(first);
        out.columnStride = columnMajor ? element * static_cast<std::ptrdiff_t>(kRows) : element;
        transformColumns(columns, out, kRows, threads);
        // The same layout as the strides, but counted in elements, to index the vectors.
        const auto entry = [&](size_t row, size_t column) {
          return columnMajor ? column * kRows + row : row * first + column;
        };
        for (size_t j = 0; j < columns.size(); ++j) {
          const ColumnTransform& column = columns[j];
          for (size_t i = 0; i < kRows; ++i) {
            const int32_t bin = expected[j][i];
            const size_t c = column.firstColumn;
            if (kind == OutputKind::index) {
              ASSERT_EQ(indices[entry(i, c)], bin + column.binOffset) << j << " " << i;
            } else if (kind == OutputKind::values) {
              ASSERT_EQ(values[entry(i, c)], column.table[2 * bin]) << j << " " << i;
              ASSERT_EQ(values[entry(i, c + 1)], column.table[2 * bin + 1]) << j << " " << i;
            } else {
              for (int32_t b = 0; b < column.binning.numBins(); ++b)
                ASSERT_EQ(values[entry(i, c + b)], b == bin ? 1.0 : 0.0) << j << " " << i;
            }
          }
        }
      }
    }
  }
}

// In turn: two cuts reach bin 2 past missing bin 1; a special bin 4 passes 3; a special value has
// no bin; a code bin 3 passes 2; and the code table is empty, without even the entry for the
// missing code.
TEST(ColumnTransform, RefusesBinningsWhoseBinsPassTheMissingBin) {
  EXPECT_THROW(ColumnBinning({1.0, 2.0}, {}, {}, 1), std::invalid_argument);
  EXPECT_THROW(ColumnBinning({1.0}, {3.0f}, {4}, 3), std::invalid_argument);
  EXPECT_THROW(ColumnBinning({1.0}, {3.0f}, {}, 3), std::invalid_argument);
  EXPECT_THROW(ColumnBinning(std::vector<int32_t>{2, 0, 3}, 2), std::invalid_argument);
  EXPECT_THROW(ColumnBinning(std::vector<int32_t>{}, 0), std::invalid_argument);
}

}  // namespace
