// Payload columns of the batch rule checks, turned once into what the C++ kernels test.
//
// The batch rules match categories by the text pandas gives a value (Series.astype(str)) and test
// numbers with pandas' inclusive Series.between. These helpers give the same answers without building
// the texts or running one comparison per span; a column whose type they cannot take exactly yields
// nothing, and the rule then runs the pandas operations themselves.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvik::bind {

namespace py = pybind11;

// Row codes of a payload column against category keys: code i is the position in `keys` of the key
// that equals the text of row i's value, or -1. Only text keys can match. Nothing when `series` is
// not a pandas series. The work over the rows runs without the GIL.
std::optional<std::vector<std::int32_t>> text_key_codes(py::handle series, const std::vector<py::object>& keys);

// A payload column as real numbers for inclusive range tests.
class RangeColumn {
 public:
  RangeColumn(py::array_t<double> values, bool single_precision)
      : values_(std::move(values)), single_precision_(single_precision) {}

  std::span<const double> values() const {
    return {values_.data(), static_cast<std::size_t>(values_.size())};
  }
  // A limit as pandas compares it with this column: a single-precision column compares in single
  // precision, so the limit is rounded first.
  double limit(double value) const;

 private:
  py::array_t<double> values_;
  bool single_precision_;
};

// Nothing when `series` is not a pandas series or its values are not numbers that compare exactly
// as doubles (half-precision, extension types, objects other than numbers and None).
std::optional<RangeColumn> range_column(py::handle series);

// `a, b = value`: the runtime's unpacking of exactly two items, with its errors.
std::pair<py::object, py::object> unpack_pair(py::handle value);

// A pandas series of truth values over `index`; `marks` holds 0 or 1 per row.
py::object bool_series(std::vector<std::uint8_t>&& marks, py::handle index);

}  // namespace orvik::bind
