#include "bind/value_index.hpp"

#include <algorithm>
#include <cmath>

#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/pyutil.hpp"
#include "bind/service/payload_rows.hpp"
#include "core/common/address_slots.hpp"

namespace orvik::bind {

namespace kernel = ::orvik::service;
using service::column_objects;
using service::is_missing_value;

// The builtin kinds that carry a canonical key; everything else is Python's to compare.
Cell classify_cell(PyObject* o, kernel::ValueKey& key) {
  if (PyUnicode_CheckExact(o)) {
    checked(PyUnicode_READY(o));
    const Py_hash_t h = py::hash(o);
    key = kernel::text_key(PyUnicode_DATA(o), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)),
                           static_cast<int>(PyUnicode_KIND(o)), static_cast<std::uint64_t>(h));
    return Cell::kKey;
  }
  if (PyLong_CheckExact(o) || PyBool_Check(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) return Cell::kRuntime;
    key = kernel::int_key(v);
    return Cell::kKey;
  }
  if (PyFloat_Check(o)) {
    const double d = PyFloat_AS_DOUBLE(o);
    if (std::isnan(d)) return Cell::kMissing;
    key = kernel::real_key(d);
    return Cell::kKey;
  }
  if (o == Py_None) return Cell::kMissing;
  return Cell::kRuntime;
}

namespace {

Cell classify(PyObject* o, kernel::ValueKey& key) { return classify_cell(o, key); }

bool python_equal(py::handle a, py::handle b) {
  return checked(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) == 1;
}

// For a stored value of another kind: the canonical key of the integer, real or text it equals, if any.
// Returns false when the value is no number and no text, so only Python knows what it equals.
bool key_of_other(py::handle v, kernel::ValueKey& key, py::object& keep_alive) {
  key = kernel::ValueKey{};
  PyObject* o = v.ptr();
  if (PyUnicode_Check(o)) {
    keep_alive = owned(PyUnicode_FromObject(o));
    classify(keep_alive.ptr(), key);
    return true;
  }
  if (PyComplex_Check(o)) {
    if (PyComplex_ImagAsDouble(o) == 0.0) key = kernel::real_key(PyComplex_RealAsDouble(o));
    return true;
  }
  if (!isinstance_of(v, "numbers", "Number")) return false;
  // A number equal to a double or to an integer shares that value's key. A number that float() or
  // int() refuses (an error of any kind) simply has no such key.
  const std::optional<py::object> as_real = owned_or_absent(PyNumber_Float(o), PyExc_Exception);
  if (as_real && python_equal(v, *as_real)) {
    key = kernel::real_key(PyFloat_AS_DOUBLE(as_real->ptr()));
    return true;
  }
  const std::optional<py::object> found_int = owned_or_absent(PyNumber_Long(o), PyExc_Exception);
  if (found_int && python_equal(v, *found_int)) {
    const py::object& as_int = *found_int;
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
    if (overflow == 0) {
      key = kernel::int_key(i);
    } else {
      // Beyond 64 bits only a double can be equal, and only when exact.
      // Beyond a double's range (OverflowError) there is no equal double either.
      const std::optional<py::object> as_double =
          owned_or_absent(PyNumber_Float(as_int.ptr()), PyExc_OverflowError);
      if (as_double && python_equal(as_int, *as_double))
        key = kernel::real_key(PyFloat_AS_DOUBLE(as_double->ptr()));
    }
    return true;
  }
  return true;
}

bool native_number(const py::dtype& dt, kernel::NumberType& type) {
  if (!dt.attr("isnative").cast<bool>()) return false;
  const char kind = dt.kind();
  const auto size = dt.itemsize();
  if (kind == 'b' && size == 1) {
    type = kernel::NumberType::kBool;
  } else if (kind == 'i') {
    if (size == 1)
      type = kernel::NumberType::kInt8;
    else if (size == 2)
      type = kernel::NumberType::kInt16;
    else if (size == 4)
      type = kernel::NumberType::kInt32;
    else if (size == 8)
      type = kernel::NumberType::kInt64;
    else
      return false;
  } else if (kind == 'u') {
    if (size == 1)
      type = kernel::NumberType::kUInt8;
    else if (size == 2)
      type = kernel::NumberType::kUInt16;
    else if (size == 4)
      type = kernel::NumberType::kUInt32;
    else if (size == 8)
      type = kernel::NumberType::kUInt64;
    else
      return false;
  } else if (kind == 'f') {
    if (size == 4)
      type = kernel::NumberType::kFloat32;
    else if (size == 8)
      type = kernel::NumberType::kFloat64;
    else
      return false;
  } else {
    return false;
  }
  return true;
}

// The caller keeps the array alive while the buffer is read.
template <typename T>
kernel::Strided strided(const Column<T>& c) {
  return kernel::Strided{c.data(), c.stride(), c.size()};
}

// The column's values, checked to be `length` elements of the given type.
kernel::Strided number_column(py::handle values, kernel::NumberType type, std::size_t length) {
  constexpr const char* what = "a payload column";
  switch (type) {
    case kernel::NumberType::kBool:
      return strided(read_column<bool>(values, what, length));
    case kernel::NumberType::kInt8:
      return strided(read_column<std::int8_t>(values, what, length));
    case kernel::NumberType::kInt16:
      return strided(read_column<std::int16_t>(values, what, length));
    case kernel::NumberType::kInt32:
      return strided(read_column<std::int32_t>(values, what, length));
    case kernel::NumberType::kInt64:
      return strided(read_column<std::int64_t>(values, what, length));
    case kernel::NumberType::kUInt8:
      return strided(read_column<std::uint8_t>(values, what, length));
    case kernel::NumberType::kUInt16:
      return strided(read_column<std::uint16_t>(values, what, length));
    case kernel::NumberType::kUInt32:
      return strided(read_column<std::uint32_t>(values, what, length));
    case kernel::NumberType::kUInt64:
      return strided(read_column<std::uint64_t>(values, what, length));
    case kernel::NumberType::kFloat32:
      return strided(read_column<float>(values, what, length));
    case kernel::NumberType::kFloat64:
      return strided(read_column<double>(values, what, length));
  }
  raise(PyExc_SystemError, "unknown number type");
}

// Category codes, checked to be `length` signed integers; their width in bytes goes with them.
kernel::Strided code_column(py::handle codes, std::size_t length, int& code_bytes) {
  constexpr const char* what = "category codes";
  code_bytes = codes.attr("dtype").attr("itemsize").cast<int>();
  switch (code_bytes) {
    case 1:
      return strided(read_column<std::int8_t>(codes, what, length));
    case 2:
      return strided(read_column<std::int16_t>(codes, what, length));
    case 4:
      return strided(read_column<std::int32_t>(codes, what, length));
    default:
      return strided(read_column<std::int64_t>(codes, what, length));
  }
}

}  // namespace

std::int32_t ValueIndex::add(py::handle value) {
  kernel::ValueKey key;
  py::object keep_alive;
  const Cell cell = classify(value.ptr(), key);
  if (cell == Cell::kMissing) return kernel::kNoMatch;
  if (cell == Cell::kRuntime) {
    if (is_missing_value(value)) return kernel::kNoMatch;
    if (!key_of_other(value, key, keep_alive)) opaque_ = true;
  }
  const std::optional<py::object> known = dict_get(by_value_, value);
  std::int32_t id;
  if (known) {
    id = known->cast<std::int32_t>();
  } else {
    const std::int32_t bound = table_.find(key);
    id = bound >= 0 ? bound : next_id_++;
    if (id == static_cast<std::int32_t>(values_.size()))
      values_.push_back(py::reinterpret_borrow<py::object>(value));
    by_value_[value] = py::int_(id);
    stored_.append(py::make_tuple(value, id));
  }
  table_.insert(key, id);
  return id;
}

void ValueIndex::resolve(py::handle value, std::vector<std::int32_t>& out) const {
  kernel::ValueKey key;
  py::object keep_alive;
  Cell cell = classify(value.ptr(), key);
  if (cell == Cell::kMissing) return;
  if (cell == Cell::kRuntime) {
    if (is_missing_value(value)) return;
    // A number or text of another type (a NumPy scalar, a decimal) is found by the value it equals.
    if (key_of_other(value, key, keep_alive) && key.kind != kernel::KeyKind::kNone) cell = Cell::kKey;
  }
  if (cell == Cell::kKey) {
    const std::int32_t id = table_.find(key);
    if (id >= 0) {
      out.push_back(id);
      return;
    }
    // Every stored number or text that a key can equal is in the table; only values of other kinds
    // are left, which Python must compare.
    if (!opaque_) return;
  }
  try {
    if (const std::optional<py::object> known = dict_get(by_value_, value))
      out.push_back(known->cast<std::int32_t>());
    return;
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
  }
  // An unhashable cell: compare it with every stored value.
  for (py::handle item : stored_) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    if (python_equal(value, pair[0])) out.push_back(pair[1].cast<std::int32_t>());
  }
}

void ValueIndex::encode_objects(py::handle column, std::int32_t* out) const {
  const Column<PyObject*> c = column_objects(column);
  // Rows repeat a few cell objects: number the distinct addresses without the GIL, read each distinct
  // cell once under it, then spread the ids without it again.
  std::vector<std::size_t> first_rows;
  {
    py::gil_scoped_release release;
    ::orvik::common::address_slots(c.data(), c.stride(), c.size(), out, first_rows);
  }
  std::vector<std::int32_t> slot_ids(first_rows.size());
  const kernel::IntLookup ints(table_);
  for (std::size_t s = 0; s < first_rows.size(); ++s) {
    kernel::ValueKey key;
    switch (classify(c[first_rows[s]], key)) {
      case Cell::kKey:
        slot_ids[s] = opaque_ ? kernel::kUnresolved : ints.find(key);
        break;
      case Cell::kMissing:
        slot_ids[s] = kernel::kNoMatch;
        break;
      case Cell::kRuntime:
        slot_ids[s] = kernel::kUnresolved;
        break;
    }
  }
  py::gil_scoped_release release;
  ::orvik::common::slots_to_ids(slot_ids, out, c.size());
}

void ValueIndex::add_cells(py::handle column, const std::vector<std::int64_t>& rows) {
  if (rows.empty()) return;
  const std::size_t n = py::len(column);
  const auto [low, high] = std::minmax_element(rows.begin(), rows.end());
  if (*low < 0 || static_cast<std::size_t>(*high) >= n) {
    raise(PyExc_IndexError, "row " + std::to_string(*low < 0 ? *low : *high) + " lies outside the " +
                                std::to_string(n) + " payload rows");
  }
  py::object dtype = column.attr("dtype");
  if (py::isinstance(dtype, cached_attr("numpy", "dtype"))) {
    py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
    kernel::NumberType type;
    // Unsigned 64-bit values may lie beyond every key; those go through Python below.
    if (dt.kind() != 'O' && native_number(dt, type) && type != kernel::NumberType::kUInt64) {
      py::object values = column.attr("to_numpy")();
      const kernel::Strided c = number_column(values, type, n);
      py::gil_scoped_release release;
      kernel::insert_numbers(c, type, rows, table_, next_id_);
      return;
    }
  }
  const Column<PyObject*> cells = column_objects(column);
  for (std::int64_t row : rows) {
    PyObject* o = cells[static_cast<std::size_t>(row)];
    kernel::ValueKey key;
    const Cell cell = classify(o, key);
    if (cell == Cell::kKey) {
      if (table_.insert(key, next_id_) == next_id_) ++next_id_;
    } else if (cell == Cell::kRuntime) {
      add(o);
    }
  }
}

std::vector<std::int32_t> ValueIndex::encode(py::handle column) const {
  const std::size_t n = py::len(column);
  std::vector<std::int32_t> out(n, kernel::kNoMatch);
  if (n == 0) return out;
  py::object dtype = column.attr("dtype");
  if (py::isinstance(dtype, cached_attr("numpy", "dtype"))) {
    py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
    kernel::NumberType type;
    if (dt.kind() != 'O' && native_number(dt, type)) {
      py::object values = column.attr("to_numpy")();
      const kernel::Strided c = number_column(values, type, n);
      py::gil_scoped_release release;
      kernel::number_ids(c, type, table_, opaque_, out.data());
      return out;
    }
  } else if (py::isinstance(dtype, cached_attr("pandas", "CategoricalDtype"))) {
    py::object categorical = column.attr("array");
    std::vector<std::int32_t> category_ids = encode(categorical.attr("categories"));
    int code_bytes = 0;
    py::object codes = categorical.attr("codes");
    const kernel::Strided c = code_column(codes, n, code_bytes);
    py::gil_scoped_release release;
    kernel::code_ids(c, code_bytes, category_ids, out.data());
    return out;
  }
  encode_objects(column, out.data());
  return out;
}

}  // namespace orvik::bind
