#include <bit>
#include <cmath>

#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/cell_keys.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::fairness {

namespace {

bool eq_truth(PyObject* a, PyObject* b) { return compare_true(a, b, Py_EQ); }

}  // namespace

KeyReader::KeyReader() : na_(py::reinterpret_borrow<py::object>(cached_attr("pandas", "NA"))) {}

kernel::ValueKey KeyReader::key(PyObject* v) {
  kernel::ValueKey k = cell_key(v);
  if (k.kind != kernel::KeyKind::kPython) return k;
  if (v == na_.ptr()) return {};
  // NumPy and other numbers equal to an integer or real are that key; the rest are told apart by ==.
  py::object keep_alive;
  key_of_other(py::handle(v), k, keep_alive);
  return k.kind != kernel::KeyKind::kPython ? k : other(v);
}

kernel::ValueKey KeyReader::other(PyObject* v) {
  // A value unequal to itself (NaT, NaN of other number types) is missing, as pandas treats it.
  if (!eq_truth(v, v)) return {};
  for (std::size_t i = 0; i < others_.size(); ++i) {
    if (others_[i].ptr() == v || eq_truth(v, others_[i].ptr())) return kernel::ValueKey::python(i);
  }
  others_.push_back(py::reinterpret_borrow<py::object>(v));
  return kernel::ValueKey::python(others_.size() - 1);
}

std::optional<kernel::Bound> bound_of(py::handle value) {
  PyObject* v = value.ptr();
  if (PyBool_Check(v)) return kernel::Bound::integer(v == Py_True ? 1 : 0);
  if (PyLong_Check(v)) {
    // An int reports only an overflow here, never an error.
    int overflow = 0;
    long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow != 0) return std::nullopt;
    return kernel::Bound::integer(i);
  }
  if (PyFloat_Check(v)) return kernel::Bound::real(PyFloat_AS_DOUBLE(v));
  if (isinstance_of(value, "numpy", "integer")) return bound_of(value.attr("item")());
  if (isinstance_of(value, "numpy", "floating")) return kernel::Bound::real(to_real(value));
  return std::nullopt;
}

namespace {

struct DtypeInfo {
  bool numpy = false;
  char kind = 0;
  std::int64_t itemsize = 0;
};

DtypeInfo dtype_info(py::handle series) {
  py::object dtype = series.attr("dtype");
  DtypeInfo info;
  if (!isinstance_of(dtype, "numpy", "dtype")) return info;
  info.numpy = true;
  info.kind = py::str(dtype.attr("kind")).cast<std::string>()[0];
  info.itemsize = dtype.attr("itemsize").cast<std::int64_t>();
  return info;
}

}  // namespace

bool is_numeric_column(py::handle series) {
  DtypeInfo info = dtype_info(series);
  return info.numpy && info.itemsize == 8 && (info.kind == 'i' || info.kind == 'f');
}

py::object plain_column(py::handle series) {
  if (!isinstance_of(series.attr("dtype"), "pandas", "StringDtype"))
    return py::reinterpret_borrow<py::object>(series);
  py::object values = series.attr("to_numpy")(py::arg("dtype") = cached_attr("numpy", "dtype")("O"),
                                              py::arg("na_value") = cached_attr("numpy", "nan"));
  return cached_attr("pandas", "Series")(values, py::arg("index") = series.attr("index"),
                                         py::arg("name") = series.attr("name"));
}

TableColumn::TableColumn(py::handle series) {
  DtypeInfo info = dtype_info(series);
  py::object raw;
  // Numbers of the other byte order are read through a copy in the machine's own.
  py::object native;
  if (info.numpy && info.itemsize == 8 && info.kind == 'i') {
    kind_ = Kind::int64;
    raw = series.attr("to_numpy")();
    native = cached_attr("numpy", "dtype")("int64");
  } else if (info.numpy && info.itemsize == 8 && info.kind == 'f') {
    kind_ = Kind::real64;
    raw = series.attr("to_numpy")();
    native = cached_attr("numpy", "dtype")("float64");
  } else if (info.numpy && info.kind == 'b') {
    kind_ = Kind::boolean;
    raw = series.attr("to_numpy")();
  } else if (info.numpy && info.kind == 'O') {
    kind_ = Kind::objects;
    raw = series.attr("to_numpy")();
  } else {
    // Other element types (narrow numbers, categories, dates, nullable types) are compared through
    // the Python values pandas gives for them.
    kind_ = Kind::objects;
    if (isinstance_of(series.attr("dtype"), "pandas", "CategoricalDtype")) {
      // Each value as its category holds it: NumPy's conversion would make the whole numbers of a
      // category with missing values reals.
      raw = series.attr("astype")(cached_attr("numpy", "dtype")("O")).attr("to_numpy")();
    } else {
      raw = series.attr("to_numpy")(py::arg("dtype") = cached_attr("numpy", "dtype")("O"));
    }
  }
  array_ = native ? cached_attr("numpy", "ascontiguousarray")(raw, py::arg("dtype") = native)
                  : cached_attr("numpy", "ascontiguousarray")(raw);
  const std::size_t rows = py::len(series);
  switch (kind_) {
    case Kind::int64:
      base_ = read_column<std::int64_t>(array_, "a table column", rows).span().data();
      break;
    case Kind::real64:
      base_ = read_column<double>(array_, "a table column", rows).span().data();
      break;
    case Kind::boolean:
      base_ = read_column<bool>(array_, "a table column", rows).span().data();
      break;
    case Kind::objects:
      base_ = read_column<PyObject*>(array_, "a table column", rows).span().data();
      break;
  }
  size_ = rows;
}

PinnedCells& PinnedCells::operator=(PinnedCells&& other) noexcept {
  if (this != &other) {
    drop();
    held_ = std::move(other.held_);
    other.held_.clear();
  }
  return *this;
}

namespace {

// Asks the processor to bring the memory at `p` into its cache; only a hint, and nothing where the
// compiler offers no way to give it.
inline void fetch_ahead(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  static_cast<void>(p);
#endif
}

}  // namespace

template <typename Cell>
void PinnedCells::code(std::size_t size, Cell cell, kernel::Rows<std::int32_t>& codes) {
  drop();
  codes.resize(size);
  // Open addressing over the objects' addresses, at most a quarter full so that few lookups take a
  // second probe; a slot holds its object and code side by side, so a cell whose object was seen
  // before mostly costs one probe of one slot.
  struct Slot {
    PyObject* object;
    std::int32_t code;
  };
  std::size_t slots = 1024;
  std::vector<Slot> table(slots, Slot{nullptr, -1});
  std::size_t mask = slots - 1;
  int shift = 64 - std::countr_zero(slots);
  auto slot_of = [&](PyObject* o) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(o) * 0x9e3779b97f4a7c15ULL) >> shift);
  };
  auto add = [&](PyObject* o, std::size_t s) {
    const auto c = static_cast<std::int32_t>(held_.size());
    held_.push_back(o);
    Py_INCREF(o);
    table[s] = Slot{o, c};
    if (held_.size() * 4 > slots) {
      slots *= 2;
      mask = slots - 1;
      shift = 64 - std::countr_zero(slots);
      table.assign(slots, Slot{nullptr, -1});
      for (std::size_t k = 0; k < held_.size(); ++k) {
        std::size_t t = slot_of(held_[k]);
        while (table[t].object != nullptr) t = (t + 1) & mask;
        table[t] = Slot{held_[k], static_cast<std::int32_t>(k)};
      }
    }
    return c;
  };
  std::int32_t* out = codes.data();
  constexpr std::size_t ahead = 16;
  for (std::size_t i = 0; i < size; ++i) {
    // The slot of a cell some way ahead is fetched meanwhile: the table outgrows the nearest cache.
    if (i + ahead < size) fetch_ahead(&table[slot_of(cell(i + ahead))]);
    PyObject* o = cell(i);
    std::size_t s = slot_of(o);
    std::int32_t c;
    for (;;) {
      const Slot& at = table[s];
      if (at.object == o) {
        c = at.code;
        break;
      }
      if (at.object == nullptr) {
        c = add(o, s);
        break;
      }
      s = (s + 1) & mask;
    }
    out[i] = c;
  }
}

void PinnedCells::take(PyObject* const* base, std::size_t size, kernel::Rows<std::int32_t>& codes) {
  code(size, [base](std::size_t i) { return base[i]; }, codes);
}

void PinnedCells::take(PyObject* const* base, const std::vector<std::int64_t>& rows,
                       kernel::Rows<std::int32_t>& codes) {
  const std::int64_t* at = rows.data();
  code(rows.size(), [base, at](std::size_t i) { return base[at[i]]; }, codes);
}

void PinnedCells::drop() {
  for (PyObject* o : held_) Py_DECREF(o);
  held_.clear();
}

ColumnRows TableColumn::rows(const std::vector<std::int64_t>* rows, std::size_t rows_below,
                             bool filled) const {
  if (rows != nullptr && rows_below > size_)
    raise(PyExc_IndexError, py::str("row position outside the column"));
  ColumnRows out;
  out.kind_ = static_cast<ColumnRows::Kind>(kind_);
  out.size_ = size_;
  out.rows_ = rows;
  out.owner_ = array_;
  if (kind_ == Kind::objects) {
    auto* const* cells = static_cast<PyObject* const*>(base_);
    if (rows != nullptr && filled) {
      out.pinned_.take(cells, *rows, out.codes_);
      out.rows_ = nullptr;
      out.size_ = rows->size();
    } else {
      out.pinned_.take(cells, size_, out.codes_);
    }
  } else {
    out.base_ = base_;
  }
  return out;
}

void ColumnRows::fill() {
  kernel::KeyColumn& c = keys;
  const std::size_t n = rows_ == nullptr ? size_ : rows_->size();
  switch (kind_) {
    // Numbers are read in place, from the column's buffer at the rows' positions.
    case Kind::int64:
      c = kernel::KeyColumn::in_place(static_cast<const std::int64_t*>(base_), size_, positions(), n);
      return;
    case Kind::real64:
      c = kernel::KeyColumn::in_place(static_cast<const double*>(base_), size_, positions(), n);
      return;
    case Kind::boolean: {
      c.storage = kernel::KeyColumn::Storage::int64;
      const auto* b = static_cast<const std::uint8_t*>(base_);
      c.ints.resize(n);
      for (std::size_t i = 0; i < n; ++i) c.ints[i] = b[row(i)] != 0 ? 1 : 0;
      return;
    }
    case Kind::objects:
      break;
  }
  // The rows hold their objects' codes already; each distinct object's key is made once.
  c.storage = kernel::KeyColumn::Storage::coded;
  if (rows_ == nullptr) {
    c.codes.swap(codes_);
  } else {
    c.codes.resize(n);
    for (std::size_t i = 0; i < n; ++i) c.codes[i] = codes_[row(i)];
  }
  const std::vector<PyObject*>& objects = pinned_.objects();
  c.keys.clear();
  c.keys.reserve(objects.size());
  deferred_.clear();
  for (std::size_t e = 0; e < objects.size(); ++e) {
    PyObject* o = objects[e];
    PyTypeObject* t = Py_TYPE(o);
    if (t == &PyUnicode_Type && PyUnicode_IS_READY(o)) {
      c.keys.push_back(kernel::ValueKey::text_of(PyUnicode_DATA(o),
                                                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)),
                                                 static_cast<int>(PyUnicode_KIND(o))));
    } else if (t == &PyFloat_Type) {
      c.keys.push_back(kernel::ValueKey::real(PyFloat_AS_DOUBLE(o)));
    } else {
      c.keys.emplace_back();
      if (o != Py_None) deferred_.push_back(e);
    }
  }
}

void ColumnRows::drop_keys() {
  // The codes of every row stay for object_at.
  if (kind_ == Kind::objects && rows_ == nullptr && keys.storage == kernel::KeyColumn::Storage::coded)
    codes_.swap(keys.codes);
  keys = kernel::KeyColumn{};
  deferred_ = {};
}

void ColumnRows::resolve(KeyReader& reader) {
  for (std::size_t e : deferred_) keys.keys[e] = reader.key(pinned_.objects()[e]);
  deferred_.clear();
}

PyObject* ColumnRows::object_at(std::size_t i) const {
  if (kind_ != Kind::objects) return nullptr;
  // The codes are the column's until it is filled, then the keys' until they are dropped.
  const kernel::Rows<std::int32_t>& codes =
      rows_ == nullptr && keys.storage == kernel::KeyColumn::Storage::coded ? keys.codes : codes_;
  return pinned_.objects()[static_cast<std::size_t>(codes[row(i)])];
}

py::object TableColumn::value(std::int64_t row) const {
  const auto r = static_cast<std::size_t>(row);
  switch (kind_) {
    case Kind::int64:
      return py::int_(static_cast<const std::int64_t*>(base_)[r]);
    case Kind::real64:
      return py::float_(static_cast<const double*>(base_)[r]);
    case Kind::boolean:
      return py::bool_(static_cast<const std::uint8_t*>(base_)[r] != 0);
    case Kind::objects:
      break;
  }
  return plain_value(static_cast<PyObject* const*>(base_)[r]);
}

std::optional<bool> ColumnRows::any_equal(const kernel::ValueKey& value) const {
  return on_numbers([&](auto x) { return kernel::any_equal(x, value); });
}

std::optional<bool> ColumnRows::any_in_range(const kernel::Bound& lo, const kernel::Bound& hi) const {
  return on_numbers([&](auto x) { return kernel::any_in_range(x, lo, hi); });
}

std::optional<std::vector<std::int64_t>> ColumnRows::select_equal(const kernel::ValueKey& value) const {
  return on_numbers([&](auto x) { return kernel::rows_equal(x, value); });
}

std::optional<std::vector<std::int64_t>> ColumnRows::select_range(const kernel::Bound& lo,
                                                                  const kernel::Bound& hi) const {
  return on_numbers([&](auto x) { return kernel::rows_in_range(x, lo, hi); });
}

namespace {

// Runs `select` over every row of the column with the GIL released once; cells that only Python
// can reduce are read with it, and the selection is made again.
template <typename Direct, typename Select>
std::vector<std::int64_t> select_rows(py::handle series, KeyReader& reader, Direct direct, Select select) {
  ColumnRows cells = TableColumn(series).rows(nullptr, 0);
  std::optional<std::vector<std::int64_t>> out;
  {
    py::gil_scoped_release release;
    out = direct(cells);
    if (!out) {
      cells.fill();
      if (cells.complete()) out = select(cells.keys);
    }
  }
  if (out) return std::move(*out);
  cells.resolve(reader);
  py::gil_scoped_release release;
  return select(cells.keys);
}

}  // namespace

std::vector<std::int64_t> rows_equal(py::handle series, py::handle value, KeyReader& reader) {
  const kernel::ValueKey k = reader.key(value.ptr());
  py::object keep = py::reinterpret_borrow<py::object>(value);
  return select_rows(
      series, reader, [&](const ColumnRows& c) { return c.select_equal(k); },
      [&](const kernel::KeyColumn& keys) { return kernel::rows_equal(keys, k); });
}

std::vector<std::int64_t> rows_in_range(py::handle series, py::handle lo, py::handle hi, KeyReader& reader) {
  std::optional<kernel::Bound> l = bound_of(lo), h = bound_of(hi);
  if (l && h) {
    bool numbers_only = is_numeric_column(series);
    std::vector<std::int64_t> out = select_rows(
        series, reader, [&](const ColumnRows& c) { return c.select_range(*l, *h); },
        [&](const kernel::KeyColumn& keys) {
          // Values that are no numbers cannot be ordered against numbers: pandas must say so.
          for (std::size_t r = 0; r < keys.keys.size() && !numbers_only; ++r) {
            if (!keys.keys[r].number() && !keys.keys[r].missing()) return std::vector<std::int64_t>{-1};
          }
          return kernel::rows_in_range(keys, *l, *h);
        });
    if (out.size() != 1 || out[0] != -1) return out;
  }
  py::object mask = (series.attr("__ge__")(lo)).attr("__and__")(series.attr("__le__")(hi));
  py::array_t<std::int64_t> hits = cached_attr(
      "numpy", "flatnonzero")(mask.attr("to_numpy")(py::arg("dtype") = cached_attr("numpy", "bool_")));
  std::vector<std::int64_t> out(static_cast<std::size_t>(hits.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = hits.at(static_cast<py::ssize_t>(i));
  return out;
}

py::array_t<std::int64_t> positions_array(const std::vector<std::int64_t>& rows) {
  py::array_t<std::int64_t> out(static_cast<py::ssize_t>(rows.size()));
  std::copy(rows.begin(), rows.end(), out.mutable_data());
  return out;
}

py::object plain_value(py::handle value) {
  if (isinstance_of(value, "numpy", "number") || isinstance_of(value, "numpy", "bool_")) {
    return value.attr("item")();
  }
  return py::reinterpret_borrow<py::object>(value);
}

}  // namespace orvik::bind::fairness
