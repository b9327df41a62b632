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

// The object cells of a column, coded and pinned, so that the cells can be read without the GIL while
// other threads may change the column: each cell is replaced by the number of its object among the
// distinct objects (in order of first appearance), and each distinct object is referenced once while
// this lives, so a cell replaced meanwhile stays alive. Cells mostly repeat few objects, so coding them
// is one lookup per cell in a small table. Dropping the references needs the GIL.
class PinnedCells {
 public:
  PinnedCells() = default;
  PinnedCells(const PinnedCells&) = delete;
  PinnedCells& operator=(const PinnedCells&) = delete;
  PinnedCells(PinnedCells&& other) noexcept { *this = std::move(other); }
  PinnedCells& operator=(PinnedCells&& other) noexcept;
  ~PinnedCells() { drop(); }

  // Codes every cell of `base`, or the cells at `rows`, into `codes`; the GIL held.
  void take(PyObject* const* base, std::size_t size, core::Rows<std::int32_t>& codes);
  void take(PyObject* const* base, const std::vector<std::int64_t>& rows, core::Rows<std::int32_t>& codes);

  // The distinct objects, by code (borrowed, alive while this holds them).
  const std::vector<PyObject*>& objects() const { return held_; }

 private:
  template <typename Cell>
  void code(std::size_t size, Cell cell, core::Rows<std::int32_t>& codes);
  void drop();

  std::vector<PyObject*> held_;  // one reference each
};

// Some rows of a column, read in three steps so that the GIL is held only where it must be: the column
// hands them out with the GIL held (object cells pinned), `fill` makes the keys without the GIL, and
// `resolve` reads with the GIL the cells that only the runtime can reduce (numbers of other types,
// lists, dates, ...). The row positions may be filled in after the rows are handed out, as long as it
// happens before `fill`.
class ColumnRows {
 public:
  core::KeyColumn keys;

  void fill();
  bool complete() const { return deferred_.empty(); }
  void resolve(KeyReader& reader);
  // Frees the keys once they are counted (no GIL needed).
  void drop_keys();

  // The object of the i-th row of an object column (borrowed, alive while this holds it); null for
  // other columns.
  PyObject* object_at(std::size_t i) const;

  // Whether any row of a whole column of 64-bit numbers equals `value` / lies in [lo, hi]; nothing for
  // other columns. Stops at the first such row, so it is cheap enough to ask with the GIL held.
  std::optional<bool> any_equal(const core::ValueKey& value) const;
  std::optional<bool> any_in_range(const core::Bound& lo, const core::Bound& hi) const;
  // Selections over every row of a column of 64-bit numbers, straight from its buffer; nothing for
  // other columns. No GIL needed.
  std::optional<std::vector<std::int64_t>> select_equal(const core::ValueKey& value) const;
  std::optional<std::vector<std::int64_t>> select_range(const core::Bound& lo, const core::Bound& hi) const;

 private:
  friend class TableColumn;

  // f(span) over every row of a column of 64-bit numbers, straight from its buffer; nothing for other
  // columns or a subset of rows.
  template <typename F>
  auto on_numbers(F&& f) const -> std::optional<decltype(f(std::span<const double>()))> {
    if (rows_ != nullptr) return std::nullopt;
    if (kind_ == Kind::int64)
      return f(std::span<const std::int64_t>(static_cast<const std::int64_t*>(base_), size_));
    if (kind_ == Kind::real64) return f(std::span<const double>(static_cast<const double*>(base_), size_));
    return std::nullopt;
  }
  enum class Kind { int64, real64, boolean, objects };
  std::size_t row(std::size_t i) const {
    return rows_ == nullptr ? i : static_cast<std::size_t>((*rows_)[i]);
  }
  const std::int64_t* positions() const { return rows_ == nullptr ? nullptr : rows_->data(); }

  Kind kind_ = Kind::objects;
  py::object owner_;
  PinnedCells pinned_;
  core::Rows<std::int32_t> codes_;  // objects: per row of the column or of the selection, its object's code
  const void* base_ = nullptr;
  const std::vector<std::int64_t>* rows_ = nullptr;  // null: every row of `base_`
  std::size_t size_ = 0;                             // rows of `base_` when `rows_` is null
  std::vector<std::size_t> deferred_;  // objects: codes of objects that only the runtime can read
};

// One column of a table, its buffer held for the call.
class TableColumn {
 public:
  explicit TableColumn(py::handle series);

  bool numeric() const { return kind_ == Kind::int64 || kind_ == Kind::real64; }
  std::size_t size() const { return size_; }

  // The rows at `rows` (all rows when null), not yet read; `rows` must outlive the result and hold
  // positions below `rows_below` (IndexError when that is more than this column's rows). When
  // `filled` is false the positions are filled in later, without the GIL: every object cell is
  // pinned then, not only the selected ones.
  ColumnRows rows(const std::vector<std::int64_t>* rows, std::size_t rows_below, bool filled = true) const;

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
