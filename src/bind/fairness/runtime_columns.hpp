// Pandas columns and Python values of the runtime indirect-bias analysis, read into the keys and
// columns that the C++ kernels group and test.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/fairness/runtime_distribution.hpp"

namespace orvik::bind::fairness {

namespace py = pybind11;
namespace core = orvik::fairness;

// Reduces Python values to keys with the runtime's equality. Values the key kinds cannot hold
// (lists, tuples, dates, ...) are told apart by the runtime's own == and numbered; one reader must
// serve every value that is compared within one call, so that equal values get equal numbers.
class KeyReader {
 public:
  KeyReader();
  // Needs the GIL; the value must stay alive while its key is used.
  core::ValueKey key(PyObject* value);

 private:
  core::ValueKey other(PyObject* value);

  py::object na_;
  std::vector<py::object> others_;
};

// A number as a range edge; nothing when the value is no number (the runtime must order it).
std::optional<core::Bound> bound_of(py::handle value);

// Whether the column's element type is NumPy's int64 or float64.
bool is_numeric_column(py::handle series);

// Keys of a column's rows, with the objects whose text they point into.
struct ColumnKeys {
  core::KeyColumn keys;
  py::object owner;
};

// Some rows of a column, read in three steps so that the GIL is held only where it must be: the column
// hands them out with the GIL held (object cells are taken into an array of our own, so no other
// thread can free them), `fill` makes the keys without the GIL, and `resolve` reads with the GIL the
// cells that only the runtime can reduce (numbers of other types, lists, dates, ...).
class ColumnRows {
 public:
  core::KeyColumn keys;

  void fill();
  bool complete() const { return deferred_.empty(); }
  void resolve(KeyReader& reader);

  // Selections over every row of a column of 64-bit numbers, straight from its buffer; nothing for
  // other columns. No GIL needed.
  std::optional<std::vector<std::int64_t>> select_equal(const core::ValueKey& value) const;
  std::optional<std::vector<std::int64_t>> select_range(const core::Bound& lo, const core::Bound& hi) const;

 private:
  friend class TableColumn;
  enum class Kind { int64, real64, boolean, objects };
  Kind kind_ = Kind::objects;
  py::object owner_;
  const void* base_ = nullptr;
  const std::vector<std::int64_t>* rows_ = nullptr;  // null: every row of `base_`
  std::size_t size_ = 0;
  std::vector<std::size_t> deferred_;
};

// One column of a table, its buffer held for the call.
class TableColumn {
 public:
  explicit TableColumn(py::handle series);

  bool numeric() const { return kind_ == Kind::int64 || kind_ == Kind::real64; }
  std::size_t size() const { return size_; }

  // The values of the rows at `rows` (all rows when null); the GIL is released while they are read.
  ColumnKeys read(const std::vector<std::int64_t>* rows, KeyReader& reader) const;
  // The rows at `rows` (all rows when null; `rows` must outlive the result), not yet read.
  ColumnRows rows(const std::vector<std::int64_t>* rows) const;

  // The value at `row` as a plain Python object (numbers of NumPy become the runtime's numbers).
  py::object value(std::int64_t row) const;

 private:
  enum class Kind { int64, real64, boolean, objects };
  Kind kind_;
  py::array array_;
  const void* base_ = nullptr;  // checked by the buffer reader
  std::size_t size_ = 0;
};

// Positions of the rows of `series` equal to `value` (runtime equality; a missing value never equal).
std::vector<std::int64_t> rows_equal(py::handle series, py::handle value, KeyReader& reader);
// Positions of the rows of `series` with lo <= v <= hi: in C++ for numbers, otherwise by pandas'
// own comparisons, whose errors pass through.
std::vector<std::int64_t> rows_in_range(py::handle series, py::handle lo, py::handle hi, KeyReader& reader);

// Positions as a NumPy int64 array (for DataFrame.take).
py::array_t<std::int64_t> positions_array(const std::vector<std::int64_t>& rows);

// NumPy numbers and truth values become the runtime's own; anything else is returned as is.
py::object plain_value(py::handle value);

}  // namespace orvik::bind::fairness
