// Stored values matched against payload columns with Python's `==` (the service rules' checks and
// the batch joint miner's partition counts), and the one reduction of a cell to its canonical key
// (core/common/value_key.hpp) that the service, batch and fairness sides share.
//
// Cells of the common kinds (texts, integers, reals, truth values) are turned into canonical keys and
// looked up in C++; numeric and category columns are read without the GIL. Cells of any other kind are
// left for `resolve`, which asks Python itself, so the matching never departs from `==`.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "bind/buffer.hpp"
#include "core/common/value_key.hpp"
#include "core/service/cell_ids.hpp"
#include "core/service/value_table.hpp"

namespace orvik::bind {

namespace py = pybind11;

// The canonical key of a cell of the builtin kinds that carry one (a text, an int or bool, a float),
// missing for None and a float NaN, and a kPython key for any other cell: Python's to compare, or
// key_of_other's to reduce. Needs no call into Python; the key points into the cell's text.
::orvik::common::ValueKey cell_key(PyObject* o);

// For a value that cell_key leaves to Python: the key of the integer, real or text it equals, else a
// kPython key (`keep_alive` holds what a key points into). Returns false when the value is no number
// (nor has a real form) and no text, so only Python knows what it equals.
bool key_of_other(py::handle v, ::orvik::common::ValueKey& key, py::object& keep_alive);

// The cells of one column (a pandas series or index) as a checked object array: the values an
// element-wise apply sees.
Column<PyObject*> column_objects(py::handle column);

// True when the data library counts `value` as missing (None, NaN, NaT, NA, a decimal NaN).
bool is_missing_value(py::handle value);

// Whether the cell is a truth value (Python's or NumPy's), which equals 0 or 1 but is no number to a
// stored text.
bool is_truth_value(PyObject* cell);

// The canonical key of the number a text reads as, where a stored text meets a number cell. Only the
// texts that str() gives for a Python int or float read as one ("20", "-3", "18.0", "1e+16", "inf"),
// since those are what learning writes for a number: "+20", " 20", "020", "20.50" or "1_000" name no
// number's text and stay texts. "nan" stays a text too, so a missing cell keeps matching it by its text
// alone. An integer that no 64-bit integer or double equals has no key: only an equal Python integer
// matches it, by its text.
std::optional<::orvik::common::ValueKey> number_of_text(PyObject* text);

class ValueIndex {
 public:
  // Adds a stored value and returns its id. A value equal to one added before gets that one's id; a
  // missing value (None, NaN and the data library's other missing values) gets ::orvik::service::kNoMatch.
  std::int32_t add(py::handle value);

  // Adds the cells of a column (a pandas series) at the row positions `rows`.
  void add_cells(py::handle column, const std::vector<std::int64_t>& rows);

  std::int32_t size() const { return next_id_; }

  // The id of one cell, adding the cell when no stored value equals it (as `add`). Cells of the common
  // kinds that are stored already are found without a call into Python.
  std::int32_t intern(py::handle value) {
    if (!opaque_) {
      const ::orvik::common::ValueKey key = cell_key(value.ptr());
      if (key.missing()) return ::orvik::service::kNoMatch;
      const std::int32_t id = table_.find(key);
      if (id >= 0) return id;
    }
    return add(value);
  }

  // The canonical keys of the stored values, and whether some stored value is one whose equality only
  // Python knows (then every cell must be resolved).
  const ::orvik::service::ValueTable& table() const { return table_; }
  bool opaque() const { return opaque_; }

  // The first value stored under `id`.
  py::object value_of(std::int32_t id) const { return values_[static_cast<std::size_t>(id)]; }
  PyObject* value_ptr(std::int32_t id) const { return values_[static_cast<std::size_t>(id)].ptr(); }

  // Per-row ids of a column (a pandas series or index): a stored id, ::orvik::service::kNoMatch, or
  // ::orvik::service::kUnresolved for a cell to be placed with `resolve`.
  std::vector<std::int32_t> encode(py::handle column) const;

  // Appends to `out` the ids of the stored values equal to `value`.
  void resolve(py::handle value, std::vector<std::int32_t>& out) const;

  // Lets a number cell (not a truth value) match a stored text that reads as a number equal to it
  // (number_of_text), as batch documents hold categories learnt as texts: the text's id is bound to its
  // number too, unless a stored value equal to that number holds it already (a cell equal to both
  // matches that value). Call once every value is added.
  void match_number_texts();

  // `id` as found for `cell`, or kNoMatch when the cell is a truth value and the id was bound through a
  // text's number only.
  std::int32_t found_for(PyObject* cell, std::int32_t id) const {
    if (number_texts_.empty() || id < 0 || !through_text(id)) return id;
    return is_truth_value(cell) ? ::orvik::service::kNoMatch : id;
  }

 private:
  void encode_objects(py::handle column, std::int32_t* out) const;
  bool through_text(std::int32_t id) const {
    return static_cast<std::size_t>(id) < number_texts_.size() && number_texts_[static_cast<std::size_t>(id)];
  }

  ::orvik::service::ValueTable table_;
  py::dict by_value_;               // stored value -> id, by Python's hashing and equality
  py::list stored_;                 // (stored value, id), for cells Python cannot hash
  std::vector<py::object> values_;  // id -> the first value stored under it
  bool opaque_ = false;             // a stored value whose equality only Python knows: every cell is resolved
  std::vector<char> number_texts_;  // id -> bound to a number through its text only (match_number_texts)
  std::int32_t next_id_ = 0;
};

}  // namespace orvik::bind
