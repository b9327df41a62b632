/*
 * Maps payload cell values to integer ids and finds the ids that a cell or a whole column matches.
 * add and add_cells fill the key table_ and number new ids from next_id_. add also records each
 * value in by_value_ and as a (value, id) pair in stored_, and keeps values_ indexed by id.
 * resolve looks up one value and encode numbers a whole column. Numeric NumPy columns and
 * categorical codes are handled by kernel routines with the GIL released, and object columns are
 * keyed once per distinct cell address. opaque_ is set once a value has no key the table can hold;
 * from then on, lookups the table cannot settle fall back to Python equality.
 */
#include "bind/value_index.hpp"

#include <algorithm>
#include <cmath>

#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/pyutil.hpp"
#include "core/common/address_slots.hpp"

namespace orvik::bind {

namespace kernel = ::orvik::service;
using ::orvik::common::KeyKind;
using ::orvik::common::ValueKey;

// Gives each stored value that number_of_text reads as a number a table entry under that number,
// unless the key is already bound. It then flags the value's id in number_texts_, so a numeric
// cell can find the text. number_texts_ is only sized once some text matches, so an empty vector
// means none does.
void ValueIndex::match_number_texts() {
  for (std::size_t id = 0; id < values_.size(); ++id) {
    const std::optional<ValueKey> key = number_of_text(values_[id].ptr());
    if (!key || table_.find(*key) >= 0) continue;
    table_.insert(*key, static_cast<std::int32_t>(id));
    number_texts_.resize(values_.size(), 0);
    number_texts_[id] = 1;
  }
}

namespace {

// Picks the kernel number type from a native-byte-order dtype's kind and itemsize; for example,
// kind 'i' with itemsize 4 gives kInt32. Byte-swapped dtypes, unlisted sizes (such as a 2-byte
// float) and other kinds return false, leave `type` unset and send the column to the per-cell
// path.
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
  // read_column checks the element type and the length. The returned Strided points into `values`,
  // which the caller must keep alive while the kernel reads it.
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
  // Reached only for a type value that the switch has no case for.
  raise(PyExc_SystemError, "unknown number type");
}

// Category codes, checked to be `length` signed integers; their width in bytes goes with them.
kernel::Strided code_column(py::handle codes, std::size_t length, int& code_bytes) {
  constexpr const char* what = "category codes";
  // A width other than 1, 2 or 4 bytes is read as 64-bit codes, and read_column checks that the
  // column really holds them.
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

// Returns the id of `value`, or kNoMatch for a missing value, which gets no id. A value that
// by_value_ already knows keeps its id, and a value whose key the table already binds reuses that
// key's id. Only a value known to neither draws a fresh id from next_id_.
std::int32_t ValueIndex::add(py::handle value) {
  ValueKey key = cell_key(value.ptr());
  py::object keep_alive;
  if (key.missing()) return kernel::kNoMatch;
  if (key.kind == KeyKind::kPython) {
    if (is_missing_value(value)) return kernel::kNoMatch;
    // A value that key_of_other cannot key keeps its Python key, so opaque_ records that some
    // stored value can only be found by Python comparison.
    if (!key_of_other(value, key, keep_alive)) opaque_ = true;
  }
  const std::optional<py::object> known = dict_get(by_value_, value);
  std::int32_t id;
  if (known) {
    id = known->cast<std::int32_t>();
  } else {
    const std::int32_t bound = table_.find(key);
    id = bound >= 0 ? bound : next_id_++;
    // values_ takes the object only when the id is the next position after those it holds, which
    // keeps values_ indexed by id.
    if (id == static_cast<std::int32_t>(values_.size()))
      values_.push_back(py::reinterpret_borrow<py::object>(value));
    by_value_[value] = py::int_(id);
    // stored_ serves resolve, which compares an unhashable cell with each stored value in turn.
    stored_.append(py::make_tuple(value, id));
  }
  // The key is bound even when by_value_ already knew the value, so later table lookups by key
  // find the id too.
  table_.insert(key, id);
  return id;
}

// Appends to `out` the ids that `value` equals. A missing value appends nothing. A table or
// by_value_ hit appends one id, while the scan for an unhashable cell appends one id per equal
// stored value.
void ValueIndex::resolve(py::handle value, std::vector<std::int32_t>& out) const {
  ValueKey key = cell_key(value.ptr());
  py::object keep_alive;
  if (key.missing()) return;
  if (key.kind == KeyKind::kPython) {
    if (is_missing_value(value)) return;
    // A number or text of another type (a NumPy scalar, a decimal) is found by the value it equals.
    key_of_other(value, key, keep_alive);
  }
  if (key.kind != KeyKind::kPython) {
    const std::int32_t found = table_.find(key);
    const std::int32_t id = found_for(value.ptr(), found);
    if (id >= 0) {
      out.push_back(id);
      return;
    }
    if (found >= 0) return;  // a truth value meeting a text's number
    // Every stored number or text that a key can equal is in the table; only values of other kinds
    // are left, which Python must compare.
    if (!opaque_) return;
  }
  // Hashing an unhashable cell raises TypeError, which leads to the scan below; any other error
  // propagates.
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
  // Each distinct address gets one id. A missing cell gets kNoMatch. A cell with a Python key, or
  // any cell once opaque_ is set, gets kUnresolved for the caller to settle. Every other cell
  // takes its id from the table.
  std::vector<std::int32_t> slot_ids(first_rows.size());
  const kernel::IntLookup ints(table_);
  for (std::size_t s = 0; s < first_rows.size(); ++s) {
    PyObject* cell = c[first_rows[s]];
    const ValueKey key = cell_key(cell);
    if (key.missing()) {
      slot_ids[s] = kernel::kNoMatch;
    } else if (key.kind == KeyKind::kPython || opaque_) {
      slot_ids[s] = kernel::kUnresolved;
    } else {
      slot_ids[s] = found_for(cell, ints.find(key));
    }
  }
  // slots_to_ids copies each slot's id to every row that shared its address.
  py::gil_scoped_release release;
  ::orvik::common::slots_to_ids(slot_ids, out, c.size());
}

// Gives ids to the values at the listed row positions. All rows are first checked to lie in
// 0..n-1, so for a 10-row column, row 10 or row -1 raises IndexError naming that row before
// anything is inserted.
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
      // Native numeric columns are inserted by the kernel straight from the NumPy buffer, with the
      // GIL released, numbering new keys from next_id_.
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
    const ValueKey key = cell_key(o);
    if (key.kind == KeyKind::kPython) {
      // A value that needs Python goes through add, which also records it in by_value_ and
      // stored_.
      add(o);
    } else if (!key.missing() && table_.insert(key, next_id_) == next_id_) {
      ++next_id_;
    }
  }
}

// Returns one id per row, and kNoMatch for any row that matches nothing; an empty column returns
// at once. Numeric NumPy and categorical columns are encoded in bulk, and every other column is
// encoded per distinct cell.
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
      // A bool column can meet a number key that a stored text supplied through
      // match_number_texts; ids for which through_text holds are cleared to kNoMatch.
      if (type == kernel::NumberType::kBool && !number_texts_.empty()) {
        // Truth values are no numbers to a stored text.
        for (std::int32_t& id : out)
          if (id >= 0 && through_text(id)) id = kernel::kNoMatch;
      }
      return out;
    }
  } else if (py::isinstance(dtype, cached_attr("pandas", "CategoricalDtype"))) {
    py::object categorical = column.attr("array");
    // The categories are encoded once, by recursion, and code_ids then maps each row's code to its
    // category's id, so there is one lookup per category rather than per row.
    std::vector<std::int32_t> category_ids = encode(categorical.attr("categories"));
    int code_bytes = 0;
    py::object codes = categorical.attr("codes");
    const kernel::Strided c = code_column(codes, n, code_bytes);
    py::gil_scoped_release release;
    kernel::code_ids(c, code_bytes, category_ids, out.data());
    return out;
  }
  // Object columns and any dtype not handled above (texts, dates, extension types) go through the
  // per-address path.
  encode_objects(column, out.data());
  return out;
}

}  // namespace orvik::bind
