#include "bind/service/payload_rows.hpp"

#include <cmath>
#include <cstring>
#include <optional>

#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"
#include "bind/value_index.hpp"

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

// The data library's missing test on an object column, with the common kinds decided here.
void mark_object_missing(py::handle values, std::vector<std::uint8_t>& missing) {
  const Column<PyObject*> cells = read_column<PyObject*>(values, "a payload column", missing.size());
  for (std::size_t i = 0; i < missing.size(); ++i) {
    PyObject* o = cells[i];
    if (PyUnicode_CheckExact(o) || PyLong_CheckExact(o) || PyBool_Check(o)) continue;
    if (o == Py_None) {
      missing[i] = 1;
    } else if (PyFloat_Check(o)) {
      missing[i] |= std::isnan(PyFloat_AS_DOUBLE(o));
    } else if (is_missing_value(o)) {
      missing[i] = 1;
    }
  }
}

}  // namespace

bool is_missing_value(py::handle value) {
  static PyObject* isna = nullptr;
  if (isna == nullptr) isna = py::object(import_cached("pandas").attr("isna")).release().ptr();
  py::object r = owned(PyObject_CallOneArg(isna, value.ptr()));
  // A list-like value gives an array of flags: such a cell is a value, not a missing one.
  return r.ptr() == Py_True;
}

py::object complete_rows(py::handle payload, py::handle columns, bool copy_when_complete) {
  auto pandas_drop = [&] { return payload.attr("dropna")(py::arg("subset") = columns); };
  if (!PyList_CheckExact(columns.ptr()) || !py::hasattr(payload, "columns")) return pandas_drop();
  // With infinities counted as missing, the data library decides alone.
  if (import_cached("pandas").attr("get_option")("mode.use_inf_as_na").cast<bool>()) return pandas_drop();
  py::object frame_columns = payload.attr("columns");
  if (!frame_columns.attr("is_unique").cast<bool>() || frame_columns.attr("nlevels").cast<int>() != 1) {
    return pandas_drop();
  }
  for (py::handle label : columns) {
    const int found = PySequence_Contains(frame_columns.ptr(), label.ptr());
    if (found == 1) continue;
    if (found < 0) PyErr_Clear();
    return pandas_drop();  // raises the data library's own error for a missing column
  }

  std::vector<std::uint8_t> missing(py::len(payload), 0);
  py::module_ np = import_cached("numpy");
  for (py::handle label : columns) {
    py::object series = payload[label];
    py::object dtype = series.attr("dtype");
    if (py::isinstance(dtype, np.attr("dtype"))) {
      const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
      if (kind == 'b' || kind == 'i' || kind == 'u') continue;  // these hold no missing value
      if (kind == 'f' && mark_float_nans(series.attr("to_numpy")(), missing)) continue;
      if (kind == 'O') {
        mark_object_missing(series.attr("to_numpy")(), missing);
        continue;
      }
    }
    const Column<bool> flags =
        read_column<bool>(series.attr("isna")().attr("to_numpy")(py::arg("dtype") = np.attr("bool_")),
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

Column<PyObject*> column_objects(py::handle column) {
  py::handle object_type(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  return read_column<PyObject*>(column.attr("to_numpy")(py::arg("dtype") = object_type), "a payload column",
                                py::len(column));
}

void mark_scoring_rows(py::handle result_df, py::handle result_scoring, py::handle payload_scoring,
                       const std::vector<std::int64_t>& rows, py::handle rule_id) {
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
