#include "bind/batch/payload_column.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/cell_keys.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"
#include "core/batch/key_codes.hpp"
#include "core/common/address_slots.hpp"
#include "core/common/value_key.hpp"

namespace orvik::bind::batch {

namespace kernel = ::orvik::batch;
namespace common = ::orvik::common;

namespace {

bool is_series(py::handle value) { return isinstance_of(value, "pandas", "Series"); }

// The NumPy dtype of a series' values, or nothing for pandas' own extension types.
std::optional<py::dtype> numpy_dtype(py::handle series) {
  py::object dt = series.attr("dtype");
  if (!py::isinstance<py::dtype>(dt)) return std::nullopt;
  return py::reinterpret_borrow<py::dtype>(dt);
}

// `values`, an array of `rows` elements, read as a C-contiguous column of T.
template <typename T>
Column<T> typed_values(py::handle values, std::size_t rows) {
  py::object plain = cached_attr("numpy", "ascontiguousarray")(values, py::arg("dtype") = py::dtype::of<T>());
  return read_column<T>(plain, "a payload column", rows);
}

// The series' values as a C-contiguous array of native T, checked to hold one value per row.
template <typename T>
Column<T> contiguous(py::handle series) {
  return typed_values<T>(series.attr("to_numpy")(), py::len(series));
}

kernel::TextRef text_ref_of(PyObject* text) {
  checked(PyUnicode_READY(text));
  return kernel::text_ref(PyUnicode_DATA(text), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)),
                          static_cast<int>(PyUnicode_KIND(text)));
}

// The stored keys that read as numbers, by the canonical key of their number (an equal integer and
// real share one), each with its position among the keys. Each key is parsed here once.
struct NumberKeys {
  std::vector<py::object> values;  // per key: the int or float it is the text of, or a null handle
  kernel::IntKeyTable ints;
  kernel::UIntKeyTable reals;  // by the double's bits

  explicit NumberKeys(const std::vector<py::object>& keys) : values(keys.size()) {
    for (std::size_t j = 0; j < keys.size(); ++j) {
      std::optional<py::object> v = number_of_text_value(keys[j].ptr());
      if (!v) continue;
      values[j] = std::move(*v);
      const std::optional<common::ValueKey> k = key_of_text_number(values[j]);
      if (!k) continue;
      if (k->kind == common::KeyKind::kInt) ints.add(static_cast<std::int64_t>(k->bits), k->bits, code(j));
      if (k->kind == common::KeyKind::kReal) reals.add(k->bits, k->bits, code(j));
    }
  }

  static std::int32_t code(std::size_t j) { return static_cast<std::int32_t>(j); }
  bool empty() const { return ints.empty() && reals.empty(); }

  std::int32_t find(const common::ValueKey& k) const {
    if (k.kind == common::KeyKind::kInt) return ints.find(static_cast<std::int64_t>(k.bits), k.bits);
    if (k.kind == common::KeyKind::kReal) return reals.find(k.bits, k.bits);
    return -1;
  }
};

// Whether pandas counts a cell that is no text as missing (None, NaN, pd.NA, pd.NaT, a decimal NaN).
// Integers of any kind and builtin reals are decided here; only a cell of another type is asked of
// pandas.
bool is_missing_cell(PyObject* o) {
  if (o == Py_None) return true;
  if (PyFloat_Check(o)) return std::isnan(PyFloat_AS_DOUBLE(o));
  const PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
  if (PyLong_Check(o) || (nm != nullptr && nm->nb_index != nullptr)) return false;
  return is_missing_value(py::handle(o));
}

// The canonical key of a number cell: an int or float, or another number (a NumPy scalar, a decimal)
// by the integer or double it equals. Truth values are no numbers here.
std::optional<common::ValueKey> number_of_cell(PyObject* o) {
  if (PyUnicode_Check(o) || is_truth_value(o)) return std::nullopt;
  common::ValueKey key = cell_key(o);
  py::object keep_alive;
  if (key.kind == common::KeyKind::kPython) key_of_other(py::handle(o), key, keep_alive);
  if (!key.number()) return std::nullopt;
  return key;
}

// The code of one object: by its text as pandas' astype(str) gives it (a text stays itself, anything
// else is str()), else, for a number cell, by a key that reads as an equal number; none for a missing
// cell, whatever its str() ("None", "nan", "<NA>", "NaT"). `texts` false looks at numbers only.
std::int32_t code_of_object(PyObject* o, const kernel::TextKeyTable& table, const NumberKeys& numbers,
                            bool texts) {
  std::int32_t code = -1;
  if (PyUnicode_Check(o)) {
    if (!texts) return -1;
    kernel::TextRef r = text_ref_of(o);
    return table.find(r, r.hash);
  }
  if (o == Py_None) return -1;
  if (texts) {
    py::object text = owned(PyObject_Str(o));
    kernel::TextRef r = text_ref_of(text.ptr());
    code = table.find(r, r.hash);
    // Only a cell whose text found a key is asked whether it is missing: most cells never are.
    if (code >= 0) return is_missing_cell(o) ? -1 : code;
  }
  // A cell equal to a key's number is no missing value: no key reads as NaN.
  if (numbers.empty()) return code;
  const std::optional<common::ValueKey> k = number_of_cell(o);
  return k ? numbers.find(*k) : -1;
}

// Objects are read with the GIL held: another thread may drop them from the array at any time. The
// same few objects usually fill a column, so each address is looked up once.
PendingCodes object_codes(py::handle values, std::size_t rows, const std::vector<py::object>& keys,
                          const NumberKeys& numbers, bool texts = true) {
  kernel::TextKeyTable table(keys.size());
  for (std::size_t j = 0; j < keys.size(); ++j) {
    if (!PyUnicode_Check(keys[j].ptr())) continue;
    kernel::TextRef r = text_ref_of(keys[j].ptr());
    table.add(r, r.hash, static_cast<std::int32_t>(j));
  }
  const Column<PyObject*> cells = read_column<PyObject*>(values, "a payload column", rows);
  const std::size_t n = cells.size();
  if (n == 0 || table.empty() || (!texts && numbers.empty())) {
    return PendingCodes(n, py::none(), [n](std::int32_t* codes) { std::fill(codes, codes + n, -1); });
  }

  // Distinct addresses are numbered without the GIL (in a byte per row while there are few), and each
  // distinct cell is coded under it; the rows read their codes through their slots when visited.
  std::vector<std::size_t> first_rows;
  auto coded = [&](auto slots) {
    std::vector<std::int32_t> slot_codes(first_rows.size());
    for (std::size_t s = 0; s < first_rows.size(); ++s)
      slot_codes[s] = code_of_object(cells[first_rows[s]], table, numbers, texts);
    return PendingCodes(std::move(slots), std::move(slot_codes));
  };
  std::vector<std::uint8_t> small(n);
  bool few = false;
  {
    py::gil_scoped_release release;
    few = common::small_address_slots(cells.data(), cells.stride(), n, small.data(), first_rows);
  }
  if (few) return coded(std::move(small));
  small = {};
  std::vector<std::int32_t> slots(n);
  {
    py::gil_scoped_release release;
    common::address_slots(cells.data(), cells.stride(), n, slots.data(), first_rows);
  }
  return coded(std::move(slots));
}

// Codes where `first` has one, else those of `second` (when given), and none on the rows that `missing`
// marks; finished here, with the GIL held.
PendingCodes either(PendingCodes first, std::optional<PendingCodes> second, const std::uint8_t* missing) {
  const std::size_t n = first.size();
  auto codes = std::make_shared<std::vector<std::int32_t>>(n);
  std::int32_t* out = codes->data();
  first.visit([&](const auto& code) {
    for (std::size_t i = 0; i < n; ++i) out[i] = code(i);
  });
  if (second) {
    second->visit([&](const auto& code) {
      for (std::size_t i = 0; i < n; ++i)
        if (out[i] < 0) out[i] = code(i);
    });
  }
  if (missing != nullptr) {
    for (std::size_t i = 0; i < n; ++i)
      if (missing[i] != 0) out[i] = -1;
  }
  return PendingCodes(n, py::none(),
                      [codes](std::int32_t* dst) { std::copy(codes->begin(), codes->end(), dst); });
}

// Whether a key could be the text pandas gives a missing cell: "None", "nan", "<NA>" and "NaT", and the
// texts of rarer missing values that hold them ("NaN" of a decimal, "(nan+0j)" of a complex number). A
// missing cell meets no other key, so without such a key no row needs asking whether it is missing.
bool key_may_name_missing(const std::vector<py::object>& keys) {
  static constexpr std::string_view kParts[] = {"nan", "NaN", "None", "<NA>", "NaT"};
  for (const py::object& key : keys) {
    if (!PyUnicode_Check(key.ptr())) continue;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
    // A key UTF-8 cannot carry (a lone surrogate) holds none of these texts.
    if (utf8 == nullptr) {
      PyErr_Clear();
      continue;
    }
    const std::string_view text(utf8, static_cast<std::size_t>(size));
    for (std::string_view part : kParts) {
      if (text.find(part) != std::string_view::npos) return true;
    }
  }
  return false;
}

// Codes by the texts pandas builds (Series.astype(str)), with the cells as objects giving the numbers. A
// missing cell (NaN, NaT, a nullable column's masked value, a category's missing code) matches no key,
// whatever text pandas gives it ("nan", "NaT", "<NA>"): pandas' own isna() finds them, when a key could
// be such a text at all. Nothing when pandas' texts are no column of objects.
std::optional<PendingCodes> text_codes(py::handle series, std::size_t rows,
                                       const std::vector<py::object>& keys, const NumberKeys& numbers) {
  py::handle str_type = builtin_type(PyUnicode_Type);
  py::object texts = series.attr("astype")(str_type);
  std::optional<py::dtype> tdt = numpy_dtype(texts);
  if (!tdt || tdt->kind() != 'O') return std::nullopt;
  std::optional<Column<bool>> missing;
  if (key_may_name_missing(keys)) {
    missing = typed_values<bool>(series.attr("isna")().attr("to_numpy")(), rows);
    const std::uint8_t* bytes = bytes_of(*missing);
    if (std::none_of(bytes, bytes + rows, [](std::uint8_t m) { return m != 0; })) missing.reset();
  }
  PendingCodes by_text = object_codes(texts.attr("to_numpy")(), rows, keys, numbers);
  if (numbers.empty() && !missing) return by_text;
  std::optional<PendingCodes> by_number;
  if (!numbers.empty()) {
    py::object cells = series.attr("astype")(builtin_type(PyBaseObject_Type)).attr("to_numpy")();
    by_number = object_codes(cells, rows, keys, numbers, /*texts=*/false);
  }
  return either(std::move(by_text), std::move(by_number), missing ? bytes_of(*missing) : nullptr);
}

// The values of pandas' nullable numbers (Int8 to UInt64, Float32, Float64) and, with `truth_values`, of
// its nullable truth values, beside the mask of the missing ones, as the array holds them. Nothing for
// any other array.
struct MaskedValues {
  py::array values;
  Column<bool> missing;
};

std::optional<MaskedValues> masked_values(py::handle series, bool truth_values) {
  py::object array = series.attr("array");
  if (!isinstance_of(array, "pandas.arrays", "IntegerArray") &&
      !isinstance_of(array, "pandas.arrays", "FloatingArray") &&
      !(truth_values && isinstance_of(array, "pandas.arrays", "BooleanArray"))) {
    return std::nullopt;
  }
  py::object data = array.attr("_data");
  if (!py::isinstance<py::array>(data)) return std::nullopt;
  return MaskedValues{py::reinterpret_borrow<py::array>(data),
                      typed_values<bool>(array.attr("_mask"), py::len(series))};
}

// Codes of `values` read as C-contiguous T, written by code(values, out); none where `missing` marks a
// value, whatever its slot holds.
template <typename T, typename F>
PendingCodes masked_codes(py::handle values, std::size_t rows, const std::optional<Column<bool>>& missing,
                          F code) {
  const Column<T> typed = typed_values<T>(values, rows);
  const std::span<const T> data = typed.span();
  if (!missing)
    return PendingCodes(rows, typed.array(), [data, code](std::int32_t* out) { code(data, out); });
  const std::uint8_t* mask = bytes_of(*missing);
  return PendingCodes(rows, py::make_tuple(typed.array(), missing->array()),
                      [data, mask, code](std::int32_t* out) {
                        code(data, out);
                        kernel::clear_missing_codes(mask, data.size(), out);
                      });
}

// Keys that read as a number equal to a double, after the keys that are a cell's own text: a real key
// ("20.0", "-0.0", "inf") is that real, "20" is 20.0, an integer past the 64-bit range is the double it
// equals exactly ("18446744073709551616" is 2.0**64), and a zero key is both zeros. The first key added
// for a value keeps it.
void add_number_keys(kernel::RealKeys& table, const NumberKeys& numbers) {
  for (std::size_t j = 0; j < numbers.values.size(); ++j) {
    const py::object& v = numbers.values[j];
    if (!v || !PyFloat_Check(v.ptr())) continue;
    const std::uint64_t b = kernel::real_bits(PyFloat_AS_DOUBLE(v.ptr()));
    table.by_bits.add(b, b, static_cast<std::int32_t>(j));
  }
  numbers.ints.for_each([&](std::int64_t v, std::int32_t code) {
    const double d = static_cast<double>(v);
    if (d >= 9223372036854775808.0 || static_cast<std::int64_t>(d) != v) return;
    for (const double x : {d, v == 0 ? -0.0 : d}) {
      const std::uint64_t b = kernel::real_bits(x);
      table.by_bits.add(b, b, code);
    }
  });
  numbers.reals.for_each([&](std::uint64_t bits, std::int32_t code) { table.by_bits.add(bits, bits, code); });
}

// A half's bits (sign, 5 exponent bits, 10 fraction bits) as the double it is.
double half_value(std::uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1F;
  const double fraction = bits & 0x3FF;
  double magnitude = 0;
  if (exponent == 0x1F) {
    magnitude = fraction == 0 ? INFINITY : NAN;
  } else if (exponent == 0) {
    magnitude = std::ldexp(fraction, -24);
  } else {
    magnitude = std::ldexp(fraction + 1024, exponent - 25);
  }
  return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

// The bits of a half near `d` (not NaN): the nearest finite one of its sign for a finite value beyond
// the halves' range, infinity for infinity.
std::uint16_t half_near(double d) {
  const std::uint16_t sign = std::signbit(d) ? 0x8000 : 0;
  const double a = std::fabs(d);
  std::uint16_t magnitude = 0x7BFF;  // 65504, the largest finite half
  if (std::isinf(a)) {
    magnitude = 0x7C00;
  } else if (a < 0x1p-14) {
    magnitude = static_cast<std::uint16_t>(std::nearbyint(std::ldexp(a, 24)));
  } else if (a < 65504.0) {
    int e = 0;
    std::frexp(a, &e);  // a = f * 2^e, f in [0.5, 1)
    // 11 significant bits; a carry to 2048 moves into the next exponent, as the bits add up.
    const auto m = static_cast<std::uint16_t>(std::nearbyint(std::ldexp(a, 11 - e)));
    magnitude = static_cast<std::uint16_t>(((e + 14) << 10) + m - 1024);
  }
  return static_cast<std::uint16_t>(sign | std::min<std::uint16_t>(magnitude, 0x7C00));
}

// The keys of single- or half-precision cells (`itemsize` 4 or 2), by the bits of the double each cell
// equals. pandas gives such a cell NumPy's text of it, the shortest that reads back as that single or
// half ("0.1", "0.3333"), which no double's text need be: each key that reads as a real is matched to
// the one cell value it could be the text of (the value of the cells' type nearest its double, or a
// neighbour), asking NumPy for that value's text. Then the keys of equal numbers.
kernel::RealKeys narrow_keys(const std::vector<py::object>& keys, const NumberKeys& numbers,
                             py::ssize_t itemsize) {
  kernel::RealKeys table;
  py::handle narrow = cached_attr("numpy", itemsize == 4 ? "float32" : "float16");
  std::vector<double> near;
  for (std::size_t j = 0; j < keys.size(); ++j) {
    PyObject* key = keys[j].ptr();
    if (!PyUnicode_Check(key)) continue;
    std::optional<py::object> real =
        absent_on(PyExc_ValueError, [&] { return owned(PyFloat_FromString(key)); });
    if (!real) continue;
    const double d = PyFloat_AS_DOUBLE(real->ptr());
    if (std::isnan(d)) continue;  // a NaN cell is coded apart: it is missing, or a value of its own
    near.clear();
    if (itemsize == 4) {
      const float f = std::fabs(d) > FLT_MAX ? (std::isinf(d) ? static_cast<float>(d)
                                                              : std::copysign(FLT_MAX, static_cast<float>(d)))
                                             : static_cast<float>(d);
      for (const float c : {f, std::nextafter(f, -INFINITY), std::nextafter(f, INFINITY)})
        near.push_back(static_cast<double>(c));
    } else {
      // The neighbours in magnitude, of the same sign; none past infinity or below zero.
      const std::uint16_t h = half_near(d);
      const std::uint16_t sign = h & 0x8000;
      const std::uint16_t magnitude = h & 0x7FFF;
      near.push_back(half_value(h));
      if (magnitude > 0) near.push_back(half_value(static_cast<std::uint16_t>(sign | (magnitude - 1))));
      if (magnitude < 0x7C00) near.push_back(half_value(static_cast<std::uint16_t>(sign | (magnitude + 1))));
    }
    for (const double c : near) {
      if (!compare_true(py::str(narrow(c)), keys[j], Py_EQ)) continue;
      const std::uint64_t b = kernel::real_bits(c);
      table.by_bits.add(b, b, static_cast<std::int32_t>(j));
      break;
    }
  }
  add_number_keys(table, numbers);
  return table;
}

// Codes of a column of numbers or truth values of the NumPy type `dt`, held by `values`; `missing`, when
// given, marks the missing ones, and `nan_code` is the code of a NaN that no mask marks. Nothing for any
// other type (complex numbers, extended precision, dates).
std::optional<PendingCodes> value_codes(py::handle values, const py::dtype& dt, std::size_t rows,
                                        const std::vector<py::object>& keys, const NumberKeys& numbers,
                                        const std::optional<Column<bool>>& missing, std::int32_t nan_code) {
  const char kind = dt.kind();
  const auto itemsize = dt.itemsize();
  if (kind == 'b') {
    // Truth values are no numbers: they match the keys "True" and "False" only.
    kernel::IntKeyTable table(2);
    for (std::size_t j = 0; j < keys.size(); ++j) {
      PyObject* k = keys[j].ptr();
      if (!PyUnicode_Check(k)) continue;
      const auto code = static_cast<std::int32_t>(j);
      if (same_text(k, "True")) table.add(1, 1, code);
      if (same_text(k, "False")) table.add(0, 0, code);
    }
    return masked_codes<std::int64_t>(values, rows, missing, [table](auto data, std::int32_t* out) {
      kernel::int_codes(data, table, out);
    });
  }

  if (kind == 'i') {
    // Every key equal to a 64-bit integer, "20" and "20.0" alike, is in `numbers.ints`.
    const kernel::IntKeyTable& table = numbers.ints;
    return masked_codes<std::int64_t>(values, rows, missing, [table](auto data, std::int32_t* out) {
      kernel::int_codes(data, table, out);
    });
  }

  if (kind == 'u') {
    kernel::UIntKeyTable table(keys.size());
    const py::object max_u64 = owned(PyLong_FromUnsignedLongLong(~0ULL));
    for (std::size_t j = 0; j < keys.size(); ++j) {
      // An integer's text: within the unsigned 64-bit range it names a value of the column.
      const py::object& v = numbers.values[j];
      if (!v || !PyLong_Check(v.ptr())) continue;
      if (compare_true(v, py::int_(0), Py_LT) || compare_true(v, max_u64, Py_GT)) continue;
      const unsigned long long x = PyLong_AsUnsignedLongLongMask(v.ptr());
      table.add(x, x, static_cast<std::int32_t>(j));
    }
    // Keys that read as other numbers equal to such a value: "20.0", "1e+19".
    numbers.ints.for_each([&](std::int64_t v, std::int32_t code) {
      if (v >= 0) table.add(static_cast<std::uint64_t>(v), static_cast<std::uint64_t>(v), code);
    });
    numbers.reals.for_each([&](std::uint64_t bits, std::int32_t code) {
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      // A real that no int64 equals is a whole number of [2^63, 2^64) or no value of the column.
      if (d >= 9223372036854775808.0 && d < 18446744073709551616.0 && std::trunc(d) == d)
        table.add(static_cast<std::uint64_t>(d), static_cast<std::uint64_t>(d), code);
    });
    return masked_codes<std::uint64_t>(values, rows, missing, [table](auto data, std::int32_t* out) {
      kernel::uint_codes(data, table, out);
    });
  }

  // A double's text is the shortest that reads back as it ("20.0", "-0.0", "inf"), the text of the double
  // a key reads as, so number keys alone find a double's key. A single's or half's text is found as
  // narrow_keys says. The values are read as doubles, which hold every single and half exactly.
  if (kind == 'f' && (itemsize == 8 || itemsize == 4 || itemsize == 2)) {
    kernel::RealKeys table;
    if (itemsize == 8) {
      add_number_keys(table, numbers);
    } else {
      table = narrow_keys(keys, numbers, itemsize);
    }
    return masked_codes<double>(
        values, rows, missing,
        [table, nan_code, missing = missing ? bytes_of(*missing) : nullptr](auto data, std::int32_t* out) {
          kernel::real_codes(data, table, out);
          if (nan_code >= 0 && missing != nullptr) kernel::code_unmasked_nans(data, missing, nan_code, out);
        });
  }
  return std::nullopt;
}
}  // namespace

bool keys_share_a_number(const std::vector<py::object>& keys) {
  std::vector<std::pair<common::KeyKind, std::uint64_t>> seen;
  for (const py::object& key : keys) {
    if (const std::optional<common::ValueKey> k = number_of_text(key.ptr()))
      seen.emplace_back(k->kind, k->bits);
  }
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) != seen.end();
}

std::optional<PendingCodes> pending_key_codes(py::handle series, const std::vector<py::object>& keys) {
  if (!is_series(series)) return std::nullopt;
  std::optional<py::dtype> dt = numpy_dtype(series);
  const std::size_t rows = py::len(series);
  const NumberKeys numbers(keys);
  if (dt && dt->kind() == 'O') return object_codes(series.attr("to_numpy")(), rows, keys, numbers);
  if (dt) {
    // A NumPy NaN is a missing value: it meets no key.
    if (std::optional<PendingCodes> own =
            value_codes(series.attr("to_numpy")(), *dt, rows, keys, numbers, std::nullopt, /*nan_code=*/-1)) {
      return own;
    }
  } else if (std::optional<MaskedValues> masked = masked_values(series, /*truth_values=*/true)) {
    // A nullable real's NaN that the mask leaves is a value, whose text is "nan".
    std::int32_t nan_code = -1;
    for (std::size_t j = 0; j < keys.size() && nan_code < 0; ++j) {
      if (PyUnicode_Check(keys[j].ptr()) && same_text(keys[j].ptr(), "nan"))
        nan_code = static_cast<std::int32_t>(j);
    }
    if (std::optional<PendingCodes> own = value_codes(masked->values, masked->values.dtype(), rows, keys,
                                                      numbers, masked->missing, nan_code)) {
      return own;
    }
  }

  // pandas' strings hold texts and its NA only: their cells are coded as a column of objects is, a text
  // by itself and NA as missing, with no texts built.
  if (!dt && isinstance_of(series.attr("dtype"), "pandas", "StringDtype")) {
    return object_codes(series.attr("to_numpy")(), rows, keys, numbers);
  }

  // A category column's cells are its categories: each category is coded once, by a column of the
  // categories alone (pandas gives a category's text from the categories, whatever rows hold it), and
  // each row takes its category's code; the missing code (-1) is a missing cell and matches no key.
  if (!dt && isinstance_of(series.attr("dtype"), "pandas", "CategoricalDtype")) {
    py::object dtype = series.attr("dtype");
    const std::size_t k = py::len(dtype.attr("categories"));
    py::object every = cached_attr("pandas", "Series")(
        cached_attr("pandas", "Categorical")
            .attr("from_codes")(cached_attr("numpy", "arange")(k), py::arg("dtype") = dtype));
    std::optional<PendingCodes> by_category = text_codes(every, k, keys, numbers);
    if (!by_category) return std::nullopt;
    auto of_category = std::make_shared<std::vector<std::int32_t>>(k);
    by_category->visit([&](const auto& code) {
      for (std::size_t c = 0; c < k; ++c) (*of_category)[c] = code(c);
    });
    const Column<std::int64_t> codes =
        typed_values<std::int64_t>(series.attr("cat").attr("codes").attr("to_numpy")(), rows);
    const std::span<const std::int64_t> data = codes.span();
    return PendingCodes(rows, codes.array(), [data, of_category](std::int32_t* out) {
      const auto held = static_cast<std::int64_t>(of_category->size());
      for (std::size_t i = 0; i < data.size(); ++i) {
        const std::int64_t c = data[i];
        out[i] = (c >= 0 && c < held) ? (*of_category)[static_cast<std::size_t>(c)] : -1;
      }
    });
  }

  // Any other type (complex numbers, extended precision, dates, pandas' own types): the texts pandas
  // builds.
  return text_codes(series, rows, keys, numbers);
}

double RangeColumn::limit(double value) const {
  if (type_ == Type::f32 && std::isfinite(value) && std::fabs(value) <= FLT_MAX) {
    return static_cast<double>(static_cast<float>(value));
  }
  return value;
}

namespace {

using RangeType = RangeColumn::Type;

// The range test's type of a NumPy element type of numbers or truth values; nothing for any other (half
// precision, dates, objects).
std::optional<RangeType> range_type(const py::dtype& dt) {
  const char kind = dt.kind();
  const auto size = dt.itemsize();
  if (kind == 'f' && size == 8) return RangeType::f64;
  if (kind == 'f' && size == 4) return RangeType::f32;
  if (kind == 'b') return RangeType::b;
  if (kind == 'i') {
    if (size == 8) return RangeType::i64;
    if (size == 4) return RangeType::i32;
    if (size == 2) return RangeType::i16;
    if (size == 1) return RangeType::i8;
  }
  if (kind == 'u') {
    if (size == 8) return RangeType::u64;
    if (size == 4) return RangeType::u32;
    if (size == 2) return RangeType::u16;
    if (size == 1) return RangeType::u8;
  }
  return std::nullopt;
}

// pandas' nullable numbers (Int8 to UInt64, Float32, Float64): the values in their own type, beside the
// mask of the missing ones, as the array holds them. Nothing for any other array.
std::optional<RangeColumn> nullable_numbers(py::handle series) {
  std::optional<MaskedValues> masked = masked_values(series, /*truth_values=*/false);
  if (!masked) return std::nullopt;
  const std::optional<RangeType> type = range_type(masked->values.dtype());
  if (!type) return std::nullopt;
  const std::size_t rows = py::len(series);
  return RangeColumn::with_element_type(*type, [&](auto element) {
    const Column<decltype(element)> values = typed_values<decltype(element)>(masked->values, rows);
    return RangeColumn(values.array(), *type, rows, masked->missing.array());
  });
}

}  // namespace

std::optional<RangeColumn> range_column(py::handle series) {
  if (!is_series(series)) return std::nullopt;
  std::optional<py::dtype> dt = numpy_dtype(series);
  if (!dt) return nullable_numbers(series);
  if (const std::optional<RangeType> type = range_type(*dt)) {
    return RangeColumn::with_element_type(*type, [&](auto element) {
      const Column<decltype(element)> values = contiguous<decltype(element)>(series);
      return RangeColumn(values.array(), *type, values.span().size());
    });
  }
  const char kind = dt->kind();
  if (kind != 'O') return std::nullopt;

  // Objects compare one by one in pandas; plain numbers and None give the same answers as doubles.
  const Column<PyObject*> cells =
      read_column<PyObject*>(series.attr("to_numpy")(), "a payload column", py::len(series));
  const std::size_t n = cells.size();
  py::array_t<double> out(static_cast<py::ssize_t>(n));
  double* dst = out.mutable_data();
  constexpr long long kExact = 1LL << 53;
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* o = cells[i];
    if (PyFloat_Check(o)) {
      dst[i] = PyFloat_AS_DOUBLE(o);
    } else if (PyBool_Check(o)) {
      dst[i] = (o == Py_True) ? 1.0 : 0.0;
    } else if (PyLong_CheckExact(o)) {
      int overflow = 0;
      long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (overflow != 0 || x > kExact || x < -kExact) return std::nullopt;
      dst[i] = static_cast<double>(x);
    } else if (o == Py_None) {
      dst[i] = std::nan("");
    } else {
      return std::nullopt;
    }
  }
  return RangeColumn(std::move(out), RangeType::f64, n);
}

namespace {

// The first value of a column that is neither a number nor missing, as "<type> values such as <repr>"
// for an error text; empty when there is none.
std::string first_non_number(py::handle values) {
  py::object cells = values.attr("to_numpy")(py::arg("dtype") = builtin_type(PyBaseObject_Type));
  py::handle number = cached_attr("numbers", "Number");
  py::handle isna = cached_attr("pandas", "isna");
  for (py::handle cell : cells) {
    if (PyFloat_Check(cell.ptr()) || PyLong_Check(cell.ptr()) || cell.is_none()) continue;
    if (checked(PyObject_IsInstance(cell.ptr(), number.ptr())) == 1) continue;
    py::object missing = isna(cell);
    if (PyBool_Check(missing.ptr()) && missing.ptr() == Py_True) continue;
    return std::string(py::str(py::type::handle_of(cell).attr("__name__"))) + " values such as " +
           short_repr(cell);
  }
  return {};
}

}  // namespace

py::object plain_inside(py::object inside, py::handle values) {
  std::optional<py::dtype> dt = numpy_dtype(inside);
  if (dt && dt->kind() == 'b') return inside;
  py::object marks =
      inside.attr("to_numpy")(py::arg("dtype") = py::dtype::of<bool>(), py::arg("na_value") = false);
  return cached_attr("pandas", "Series")(marks, py::arg("index") = values.attr("index"));
}

void refuse_non_numbers(const py::error_already_set& caught, py::handle values, const std::string& role) {
  std::string held = first_non_number(values);
  const std::string dtype = py::str(values.attr("dtype"));
  held = held.empty() ? "is of dtype " + dtype : "holds " + held + " (dtype " + dtype + ")";
  raise_while_handling(
      PyExc_TypeError,
      py::str(role + " must hold numbers, but the payload's column " + held +
              ". Convert it to numbers (for example with pandas.to_numeric) before the check."),
      caught);
}

bool same_index(py::handle frame, py::handle index) {
  std::optional<py::object> own = attr_or_absent(frame, interned("index"));
  if (!own) return false;
  return own->ptr() == index.ptr() || truthy(own->attr("equals")(index));
}

bool require_payload_index(py::handle result_df, py::handle index, py::handle rule) {
  if (same_index(result_df, index)) return true;
  py::object own = py::getattr(result_df, "index", py::none());
  if (!own.is_none() && py::len(own) == py::len(index) && truthy(own.attr("is_unique")) &&
      truthy(index.attr("is_unique"))) {
    py::object found = own.attr("get_indexer")(index);
    if (!truthy(found.attr("__lt__")(0).attr("any")())) return false;
  }
  raise(PyExc_ValueError, "The result table's index is not the payload's: the result table has " +
                              short_repr(own) + ", the payload " + short_repr(index) + ". The " +
                              rule_label(rule) +
                              " marks each payload row in the result row of its label; make the result table "
                              "on the payload's index, as pandas.DataFrame(index=payload.index).");
}

std::optional<Column<bool>> aligned_truth_values(py::handle previous, bool aligned) {
  if (!aligned || !is_series(previous)) return std::nullopt;
  std::optional<py::dtype> dt = numpy_dtype(previous);
  if (!dt || dt->kind() != 'b') return std::nullopt;
  return contiguous<bool>(previous);
}

py::array_t<bool> truth_array(std::size_t n) { return py::array_t<bool>(static_cast<py::ssize_t>(n)); }

py::object truth_series(const py::array_t<bool>& marks, py::handle index) {
  return cached_attr("pandas", "Series")(marks, py::arg("index") = index);
}

}  // namespace orvik::bind::batch
