// Stored values matched against payload columns with Python's `==` (the service rules' checks and
// the batch joint miner's partition counts).
//
// Cells of the common kinds (texts, integers, reals, truth values) are turned into canonical keys and
// looked up in C++; numeric and category columns are read without the GIL. Cells of any other kind are
// left for `resolve`, which asks Python itself, so the matching never departs from `==`.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "core/service/cell_ids.hpp"
#include "core/service/value_table.hpp"

namespace orvik::bind {

namespace py = pybind11;

// How the index sees a cell: a canonical key of a common kind, a missing value, or a value that only
// Python can compare.
enum class Cell { kKey, kMissing, kRuntime };
Cell classify_cell(PyObject* o, ::orvik::service::ValueKey& key);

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
      ::orvik::service::ValueKey key;
      const Cell cell = classify_cell(value.ptr(), key);
      if (cell == Cell::kMissing) return ::orvik::service::kNoMatch;
      if (cell == Cell::kKey) {
        const std::int32_t id = table_.find(key);
        if (id >= 0) return id;
      }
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

 private:
  void encode_objects(py::handle column, std::int32_t* out) const;

  ::orvik::service::ValueTable table_;
  py::dict by_value_;               // stored value -> id, by Python's hashing and equality
  py::list stored_;                 // (stored value, id), for cells Python cannot hash
  std::vector<py::object> values_;  // id -> the first value stored under it
  bool opaque_ = false;             // a stored value whose equality only Python knows: every cell is resolved
  std::int32_t next_id_ = 0;
};

}  // namespace orvik::bind
