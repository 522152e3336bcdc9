// The transform of the binora package in the engine: the package describes each column's bins and
// output, hands over the columns as the caller holds them (any stride, float32 or float64 values,
// int64 category codes) and an output array to fill; the work runs without the interpreter lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "python/engine/array_arguments.hpp"
#include "python/engine/column_transform.hpp"

namespace binora_engine {
namespace {

// Copies a Python object into a vector of E, so the result needs no reference to the object
// afterwards; `name` serves only the error text.
template <typename E>
std::vector<E> vectorOf(const py::handle& object, const char* name) {
  // `ensure` reports a failed conversion as a null array instead of throwing, so the null test has
  // to come before `ndim`.
  const Array<E> array = Array<E>::ensure(object);
  if (!array || array.ndim() != 1)
    throw std::invalid_argument(std::string(name) + " must be a 1-D array");
  return std::vector<E>(array.data(), array.data() + array.size());
}

// The match is exact and case-sensitive: "Index" is refused like any unknown name.
OutputKind outputKindFromName(const std::string& name) {
  if (name == "index") return OutputKind::index;
  if (name == "values") return OutputKind::values;
  if (name == "indicators") return OutputKind::indicators;
  throw std::invalid_argument("output must be 'index', 'values' or 'indicators'; got '" + name +
                              "'");
}

// Reads a required key: an absent one raises KeyError from the dict access.
int32_t binNumber(const py::dict& entry, const char* key) {
  const int64_t value = entry[key].cast<int64_t>();
  // The check runs on the 64-bit value, before narrowing could wrap it. Refusing 2^31 - 1 itself
  // keeps the number plus one within int32 too.
  if (value < 0 || value >= std::numeric_limits<int32_t>::max())
    throw std::invalid_argument(std::string(key) + " must lie in 0 .. 2^31 - 2");
  return static_cast<int32_t>(value);
}

// The source of a column: its values as they lie, kept alive by `keep`.
ColumnSource sourceOf(const py::handle& values, size_t numRows, std::vector<py::array>& keep) {
  // Nothing is converted here: a list is refused, since the source points straight into the
  // caller's memory and a temporary copy would have to be owned.
  if (!py::isinstance<py::array>(values))
    throw std::invalid_argument("a column's values must be a NumPy array");
  py::array array = py::reinterpret_borrow<py::array>(values);
  if (array.ndim() != 1 || static_cast<size_t>(array.shape(0)) != numRows)
    throw std::invalid_argument("a column's values must be a 1-D array with one entry per row");
  ColumnSource source;
  // These tests compare dtypes without casting, so an int32 or float16 column matches none of them
  // and is refused.
  if (py::isinstance<py::array_t<float>>(array))
    source.type = ColumnSource::Type::float32;
  else if (py::isinstance<py::array_t<double>>(array))
    source.type = ColumnSource::Type::float64;
  else if (py::isinstance<py::array_t<int64_t>>(array))
    source.type = ColumnSource::Type::codes;
  else
    throw std::invalid_argument("a column's values must be float32, float64 or int64 codes");
  // A char pointer goes with a stride in bytes: for a float64 array `a`, `a[::2]` has stride 16,
  // and a reversed view has a negative one.
  source.data = static_cast<const char*>(array.data());
  source.stride = array.strides(0);
  // The source holds only a raw pointer. Moving the array object hands over its reference and
  // leaves the NumPy buffer where it is, so `data` stays valid as long as `keep` lives.
  keep.push_back(std::move(array));
  return source;
}

ColumnTransform columnOf(const py::dict& entry, size_t numRows, OutputKind kind,
                         std::vector<py::array>& keep) {
  const int32_t missingBin = binNumber(entry, "missing_bin");
  ColumnSource source = sourceOf(entry["values"], numRows, keep);
  const bool categorical = entry.contains("category_bins");
  // Both mismatches are caught: integer codes without category_bins, and float values with them.
  if (categorical != (source.type == ColumnSource::Type::codes))
    throw std::invalid_argument(
        "a column with category_bins takes int64 codes, one with cuts float values");
  std::vector<int32_t> codeBins;
  // The missing bin goes in front, so code c finds its bin at position c + 1 and code -1 at
  // position 0. With missing bin 3 and category_bins [0, 2], the vector is [3, 0, 2].
  if (categorical) {
    codeBins.push_back(missingBin);
    for (const int32_t bin : vectorOf<int32_t>(entry["category_bins"], "category_bins"))
      codeBins.push_back(bin);
  }
  ColumnBinning binning =
      categorical ? ColumnBinning(std::move(codeBins), missingBin)
                  : ColumnBinning(vectorOf<double>(entry["cuts"], "cuts"),
                                  entry.contains("special_values")
                                      ? vectorOf<float>(entry["special_values"], "special_values")
                                      : std::vector<float>(),
                                  entry.contains("special_bins")
                                      ? vectorOf<int32_t>(entry["special_bins"], "special_bins")
                                      : std::vector<int32_t>(),
                                  missingBin);
  ColumnTransform column{source, std::move(binning), 0, 0, {}, 1};
  const int64_t firstColumn = entry["first_column"].cast<int64_t>();
  // Tested while still signed: cast to size_t, -1 would become a huge column number.
  if (firstColumn < 0) throw std::invalid_argument("first_column must not be negative");
  column.firstColumn = static_cast<size_t>(firstColumn);
  if (entry.contains("offset")) column.binOffset = entry["offset"].cast<int64_t>();
  // Only this output reads the table. A table of shape (5, 3) gives width 3 and 15 numbers, copied
  // so that the array need not be kept.
  if (kind == OutputKind::values) {
    const Array<double> table = Array<double>::ensure(entry["table"]);
    if (!table || table.ndim() != 2)
      throw std::invalid_argument("a column's table must be a 2-D array, a row per bin");
    column.width = static_cast<size_t>(table.shape(1));
    column.table.assign(table.data(), table.data() + table.size());
  }
  return column;
}

void transformColumnsPy(const py::list& entries, py::array out, const std::string& output,
                        int64_t numThreads) {
  const OutputKind kind = outputKindFromName(output);
  if (out.ndim() != 2 || !out.writeable())
    throw std::invalid_argument("out must be a writable 2-D array");
  OutputArray target;
  target.kind = kind;
  // `out` is filled in place, so its dtype must match exactly; converting it would send the
  // results to a copy the caller never sees.
  if (kind == OutputKind::index) {
    target.narrowIndex = py::isinstance<py::array_t<int32_t>>(out);
    if (!target.narrowIndex && !py::isinstance<py::array_t<int64_t>>(out))
      throw std::invalid_argument("the index output must be an int64 or int32 array");
  } else if (!py::isinstance<py::array_t<double>>(out)) {
    throw std::invalid_argument("the values and indicators outputs must be float64 arrays");
  }
  // The row count comes from `out`, and each column's length is then held against it.
  const size_t numRows = static_cast<size_t>(out.shape(0));
  std::vector<py::array> keep;
  std::vector<ColumnTransform> columns;
  for (const py::handle& entry : entries)
    columns.push_back(columnOf(py::cast<py::dict>(entry), numRows, kind, keep));
  // An `out` wider than the columns need is accepted; only a narrower one is refused.
  if (checkTransform(columns, kind) > static_cast<size_t>(out.shape(1)))
    throw std::invalid_argument("the columns' outputs do not fit in out");
  if (target.narrowIndex)
    for (const ColumnTransform& column : columns)
      if (column.binOffset + column.binning.numBins() > std::numeric_limits<int32_t>::max())
        throw std::invalid_argument("bins and offsets exceed the int32 output");
  // Both strides are in bytes, so C order, Fortran order and sliced views are all described alike.
  target.data = static_cast<char*>(out.mutable_data());
  target.rowStride = out.strides(0);
  target.columnStride = out.strides(1);
  if (numThreads < 1) throw std::invalid_argument("n_jobs must be at least 1");
  // From here on no Python object may be touched. Being declared last, `release` is destroyed
  // first, also when an exception unwinds, so the lock is held again before `keep` drops its
  // references.
  py::gil_scoped_release release;
  transformColumns(columns, target, numRows, static_cast<size_t>(numThreads));
}

}  // namespace

// pybind11 turns the std::invalid_argument thrown by the helpers into ValueError. An argument of
// the wrong Python type, such as a tuple for `columns`, fails earlier with TypeError.
void bindTransform(py::module_& m) {
  m.def("transform_columns", &transformColumnsPy, py::arg("columns"), py::arg("out"),
        py::arg("output"), py::arg("n_jobs") = 1,
        "Writes the output of every row of the columns into out (n_rows x n_outputs, any "
        "layout), on up to n_jobs threads without the interpreter lock. Each column is a dict: "
        "'values', a 1-D array with one entry per row (float32 or float64 values, or int64 "
        "category codes, -1 missing; any stride); 'missing_bin'; for a numeric column 'cuts' "
        "(float64, ascending: bin k holds cuts[k-1] < x <= cuts[k], compared as the float32 "
        "value in double) and optionally 'special_values' (float32) with their 'special_bins'; "
        "for a categorical column 'category_bins', the bin of each code (codes out of range go "
        "to the missing bin, as NaN and +-inf do); 'first_column', its first output column; "
        "'offset' (index output, default 0), added to every bin; 'table' (values output), a "
        "float64 array with a row per bin. output 'index' writes the bin plus the offset (out "
        "int64 or int32); 'values' the bin's row of the table (width columns); 'indicators' 1.0 "
        "in the bin's column and 0.0 in the others (missing_bin + 1 columns). ValueError for "
        "inconsistent columns or an out that does not hold them.");
}

}  // namespace binora_engine
