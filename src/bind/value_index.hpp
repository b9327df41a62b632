// Stored values matched against payload columns with Python's `==` (the service rules' checks and
// the batch joint miner's partition counts), through the canonical keys of bind/cell_keys.hpp.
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
#include "bind/cell_keys.hpp"
#include "core/common/value_key.hpp"
#include "core/service/cell_ids.hpp"
#include "core/service/value_table.hpp"

namespace orvik::bind {

namespace py = pybind11;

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
