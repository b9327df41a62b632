#include "bind/service/payload_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"
#include "bind/value_index.hpp"
#include "core/common/address_slots.hpp"

namespace orvik::bind::service {

namespace kernel = ::orvik::service;

namespace {

template <typename T>
void mark_nans(py::handle values, std::vector<std::uint8_t>& missing) {
  const Column<T> c = read_column<T>(values, "a payload column", missing.size());
  py::gil_scoped_release release;
  for (std::size_t i = 0; i < missing.size(); ++i) missing[i] |= std::isnan(c[i]);
}

// Marks the NaN cells of a native float column; false when the column is of another kind.
bool mark_float_nans(const py::array& values, std::vector<std::uint8_t>& missing) {
  py::dtype dt = values.dtype();
  if (dt.kind() != 'f' || !dt.attr("isnative").cast<bool>()) return false;
  if (dt.itemsize() == 8) {
    mark_nans<double>(values, missing);
  } else if (dt.itemsize() == 4) {
    mark_nans<float>(values, missing);
  } else {
    return false;
  }
  return true;
}

// The data library's missing test on an object column, with the common kinds decided here. Rows repeat a
// few cell objects, so each distinct object is tested once.
void mark_object_missing(py::handle values, std::vector<std::uint8_t>& missing) {
  const Column<PyObject*> cells = read_column<PyObject*>(values, "a payload column", missing.size());
  std::vector<std::int32_t> slots(missing.size());
  std::vector<std::size_t> first_rows;
  {
    py::gil_scoped_release release;
    ::orvik::common::address_slots(cells.data(), cells.stride(), cells.size(), slots.data(), first_rows);
  }
  std::vector<std::uint8_t> slot_missing(first_rows.size(), 0);
  for (std::size_t s = 0; s < first_rows.size(); ++s) {
    PyObject* o = cells[first_rows[s]];
    if (PyUnicode_CheckExact(o) || PyLong_CheckExact(o) || PyBool_Check(o)) continue;
    if (o == Py_None) {
      slot_missing[s] = 1;
    } else if (PyFloat_Check(o)) {
      slot_missing[s] = std::isnan(PyFloat_AS_DOUBLE(o));
    } else if (is_missing_value(o)) {
      slot_missing[s] = 1;
    }
  }
  py::gil_scoped_release release;
  for (std::size_t i = 0; i < missing.size(); ++i)
    missing[i] |= slot_missing[static_cast<std::size_t>(slots[i])];
}

// The 64-bit integer ids of a scoring column, or nothing for a column of another kind.
std::optional<Column<std::int64_t>> integer_ids(py::handle scoring) {
  py::object dtype = scoring.attr("dtype");
  if (!py::isinstance(dtype, cached_attr("numpy", "dtype"))) return std::nullopt;
  py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
  if (dt.kind() != 'i' || dt.itemsize() != 8 || !dt.attr("isnative").cast<bool>()) return std::nullopt;
  return read_column<std::int64_t>(scoring.attr("to_numpy")(), "a scoring id column", py::len(scoring));
}

// True when the result table holds the payload's ids row for row and they strictly increase, so that
// every id names one row and a payload row's mark goes to the result row at the same position.
bool same_increasing_ids(py::handle result_scoring, py::handle payload_scoring) {
  if (py::len(result_scoring) != py::len(payload_scoring)) return false;
  const std::optional<Column<std::int64_t>> result = integer_ids(result_scoring);
  if (!result) return false;
  const std::optional<Column<std::int64_t>> payload = integer_ids(payload_scoring);
  if (!payload) return false;
  py::gil_scoped_release release;
  const std::size_t n = result->size();
  bool same = true;
  for (std::size_t i = 0; i < n && same; ++i) {
    const std::int64_t id = (*result)[i];
    same = id == (*payload)[i] && (i == 0 || (*result)[i - 1] < id);
  }
  return same;
}

}  // namespace

bool holds_label(py::handle frame_columns, py::handle label) {
  const std::optional<py::object> found =
      absent_on(PyExc_Exception, [&] { return py::bool_(contains(frame_columns, label)); });
  return found && found->ptr() == Py_True;
}

py::object complete_rows(py::handle payload, py::handle columns, bool copy_when_complete) {
  auto pandas_drop = [&] { return payload.attr("dropna")(py::arg("subset") = columns); };
  if (!PyList_CheckExact(columns.ptr()) || !py::hasattr(payload, "columns")) return pandas_drop();
  // With infinities counted as missing, the data library decides alone.
  if (cached_attr("pandas", "get_option")("mode.use_inf_as_na").cast<bool>()) return pandas_drop();
  py::object frame_columns = payload.attr("columns");
  if (!frame_columns.attr("is_unique").cast<bool>() || frame_columns.attr("nlevels").cast<int>() != 1) {
    return pandas_drop();
  }
  for (py::handle label : columns) {
    // Raises the data library's own error for a missing column or a label it cannot look up.
    if (!holds_label(frame_columns, label)) return pandas_drop();
  }

  std::vector<std::uint8_t> missing(py::len(payload), 0);
  for (py::handle label : columns) {
    py::object series = payload[label];
    py::object dtype = series.attr("dtype");
    if (py::isinstance(dtype, cached_attr("numpy", "dtype"))) {
      const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
      if (kind == 'b' || kind == 'i' || kind == 'u') continue;  // these hold no missing value
      if (kind == 'f' && mark_float_nans(series.attr("to_numpy")(), missing)) continue;
      if (kind == 'O') {
        mark_object_missing(series.attr("to_numpy")(), missing);
        continue;
      }
    }
    const Column<bool> flags = read_column<bool>(
        series.attr("isna")().attr("to_numpy")(py::arg("dtype") = cached_attr("numpy", "bool_")),
        "a payload column", missing.size());
    for (std::size_t i = 0; i < missing.size(); ++i) missing[i] |= flags[i];
  }

  bool any_missing = false;
  for (std::uint8_t m : missing) any_missing |= (m != 0);
  if (!any_missing)
    return copy_when_complete ? payload.attr("copy")() : py::reinterpret_borrow<py::object>(payload);
  py::array_t<bool> keep(static_cast<py::ssize_t>(missing.size()));
  bool* k = keep.mutable_data();
  for (std::size_t i = 0; i < missing.size(); ++i) k[i] = missing[i] == 0;
  return payload.attr("loc")[keep];
}

namespace {

// A result table of no rows where payload rows are to be marked: none of them could be marked in it
// (pandas cannot even add the rule's column to it), so it is refused, naming both indexes, as the batch
// checks refuse a result table on another index.
void refuse_empty_result(py::handle rule, py::handle payload, py::handle result_df) {
  if (!isinstance_of(result_df, "pandas", "DataFrame") || py::len(result_df) != 0) return;
  raise(PyExc_ValueError,
        "The result table has no rows: the result table has " + short_repr(result_df.attr("index")) +
            ", the payload " + short_repr(payload.attr("index")) + ". The " + rule_label(rule) +
            " marks each violating payload row in the result row of the same \"scoring_id\"; make the result "
            "table from the payload's rows, as payload[[\"scoring_id\"]].copy().");
}

}  // namespace

void mark_scoring_rows(py::handle result_df, py::handle result_scoring, py::handle payload_scoring,
                       const std::vector<std::int64_t>& rows, py::handle rule) {
  if (!rows.empty()) refuse_empty_result(rule, payload_scoring, result_df);
  const py::object rule_id = rule.attr("id");
  if (same_increasing_ids(result_scoring, payload_scoring)) {
    const std::size_t n = py::len(result_scoring);
    py::array_t<bool> selected(static_cast<py::ssize_t>(n));
    bool* flags = selected.mutable_data();
    std::fill(flags, flags + n, false);
    for (std::int64_t row : rows) {
      if (row < 0 || static_cast<std::size_t>(row) >= n) {
        raise(PyExc_IndexError,
              "row " + std::to_string(row) + " lies outside the " + std::to_string(n) + " payload rows");
      }
      flags[row] = true;
    }
    result_df.attr("loc").attr("__setitem__")(py::make_tuple(selected, rule_id), 1);
    return;
  }
  ValueIndex ids;
  ids.add_cells(payload_scoring, rows);
  const std::vector<std::int32_t> found = ids.encode(result_scoring);
  py::array_t<bool> selected(static_cast<py::ssize_t>(found.size()));
  bool* flags = selected.mutable_data();
  std::optional<Column<PyObject*>> cells;
  std::vector<std::int32_t> resolved;
  for (std::size_t i = 0; i < found.size(); ++i) {
    flags[i] = found[i] >= 0;
    if (found[i] != kernel::kUnresolved) continue;
    if (!cells) cells = column_objects(result_scoring);
    resolved.clear();
    ids.resolve((*cells)[i], resolved);
    flags[i] = !resolved.empty();
  }
  result_df.attr("loc").attr("__setitem__")(py::make_tuple(selected, rule_id), 1);
}

}  // namespace orvik::bind::service
