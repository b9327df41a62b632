// Payload columns of the batch rule checks, turned once into what the C++ kernels test.
//
// The batch rules match categories by the text pandas gives a value (Series.astype(str)), or a number
// by its value against the keys that read as numbers, and test numbers with pandas' inclusive
// Series.between; a missing value matches no category key, whatever its text. These helpers give the
// same answers without building the texts or running one comparison per span; a column whose type
// they cannot take exactly yields nothing, and the rule then runs the pandas operations themselves.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bind/buffer.hpp"

namespace orvik::bind::batch {

namespace py = pybind11;

// Row codes of a payload column against category keys: code i is the position in `keys` of the key
// that equals the text of row i's value or, when the value is a number (not a truth value), of a key
// that reads as an equal number ("20" for 20.0, "18.0" for 18); else -1. Only text keys can match, and
// a missing value (None, NaN, pd.NA, pd.NaT, a nullable column's masked value, a category's missing
// code) matches none: "None", "nan", "<NA>" and "NaT" match those texts only.
//
// The codes are made in two steps, so that a check can finish them and run its own scan in one
// stretch without the GIL: what needs Python is done when the object is made (a column of objects
// is read with the GIL held, since its objects belong to Python), and visit() does the rest,
// touching no Python object. Made and destroyed with the GIL held; visit() may run without it.
class PendingCodes {
 public:
  // Codes that `rest` writes, reading the buffer `keep` holds.
  PendingCodes(std::size_t size, py::object keep, std::function<void(std::int32_t*)> rest)
      : size_(size), keep_(std::move(keep)), rest_(std::move(rest)) {}
  // Codes of a column of objects: each row's slot (a distinct object) and each slot's code.
  PendingCodes(std::vector<std::uint8_t> slots, std::vector<std::int32_t> slot_codes)
      : size_(slots.size()), small_slots_(std::move(slots)), slot_codes_(std::move(slot_codes)) {}
  PendingCodes(std::vector<std::int32_t> slots, std::vector<std::int32_t> slot_codes)
      : size_(slots.size()), slots_(std::move(slots)), slot_codes_(std::move(slot_codes)) {}

  std::size_t size() const { return size_; }

  // Calls f(code) with code(i) giving row i's code, for i < size(). Codes of objects are looked up
  // through their slots as they are read, so no array of row codes is written and read back.
  template <typename F>
  void visit(F&& f) {
    const std::int32_t* by_slot = slot_codes_.data();
    if (!small_slots_.empty()) {
      const std::uint8_t* slot = small_slots_.data();
      return f([slot, by_slot](std::size_t i) { return by_slot[slot[i]]; });
    }
    if (!slots_.empty()) {
      const std::int32_t* slot = slots_.data();
      return f([slot, by_slot](std::size_t i) { return by_slot[slot[i]]; });
    }
    if (!codes_ && size_ > 0) {
      codes_.reset(new std::int32_t[size_]);  // every entry is written by `rest_`
      rest_(codes_.get());
    }
    const std::int32_t* codes = codes_.get();
    f([codes](std::size_t i) { return codes[i]; });
  }

 private:
  std::size_t size_;
  py::object keep_;  // the buffer `rest_` reads
  std::function<void(std::int32_t*)> rest_;
  std::unique_ptr<std::int32_t[]> codes_;
  std::vector<std::uint8_t> small_slots_;
  std::vector<std::int32_t> slots_;
  std::vector<std::int32_t> slot_codes_;
};

// Nothing when `series` is not a pandas series.
std::optional<PendingCodes> pending_key_codes(py::handle series, const std::vector<py::object>& keys);

// Whether two of the keys read as equal numbers ("20" and "20.0"), so that a number cell matches both
// while its code names one.
bool keys_share_a_number(const std::vector<py::object>& keys);

// A payload column of numbers for inclusive range tests, in its own element type.
class RangeColumn {
 public:
  enum class Type { f64, f32, i64, i32, i16, i8, u64, u32, u16, u8, b };

  // `values` must be a C-contiguous array of the element type `type` names, checked by the caller.
  RangeColumn(py::array values, Type type, std::size_t size)
      : values_(std::move(values)), type_(type), size_(size) {}
  // A column of pandas' nullable numbers: `missing` (C-contiguous truth values, one per value, checked
  // by the caller) marks the values that are missing, whatever their slots in `values` hold.
  RangeColumn(py::array values, Type type, std::size_t size, py::array missing)
      : values_(std::move(values)),
        type_(type),
        size_(size),
        missing_(static_cast<const std::uint8_t*>(missing.data())),
        keep_missing_(std::move(missing)) {}

  std::size_t size() const { return size_; }

  // One byte per value, 1 where it is missing; null when the values themselves say it (NaN, or none).
  const std::uint8_t* missing() const { return missing_; }

  // A limit as pandas compares it with this column: a single-precision column compares in single
  // precision, so the limit is rounded first.
  double limit(double value) const;

  // f(T{}) with T the element type that `type` names.
  template <typename F>
  static auto with_element_type(Type type, F&& f) {
    switch (type) {
      case Type::f64:
        return f(double{});
      case Type::f32:
        return f(float{});
      case Type::i64:
        return f(std::int64_t{});
      case Type::i32:
        return f(std::int32_t{});
      case Type::i16:
        return f(std::int16_t{});
      case Type::i8:
        return f(std::int8_t{});
      case Type::u64:
        return f(std::uint64_t{});
      case Type::u32:
        return f(std::uint32_t{});
      case Type::u16:
        return f(std::uint16_t{});
      case Type::u8:
        return f(std::uint8_t{});
      case Type::b:
        break;
    }
    return f(bool{});  // Type::b
  }

  // Calls f with a std::span<const T> over the values.
  template <typename F>
  void visit(F&& f) const {
    with_element_type(type_, [&](auto element) { f(span<decltype(element)>()); });
  }

 private:
  template <typename T>
  std::span<const T> span() const {
    return {static_cast<const T*>(values_.data()), size()};
  }

  py::array values_;
  Type type_;
  std::size_t size_;
  const std::uint8_t* missing_ = nullptr;
  py::object keep_missing_;  // the array `missing_` points into
};

// Nothing when `series` is not a pandas series or its values are not numbers that compare exactly as
// doubles (half precision, pandas' own types but its nullable numbers, objects other than plain numbers
// and None).
std::optional<RangeColumn> range_column(py::handle series);

// Raises TypeError naming the rule column that must hold numbers (`role`, as "Column 'x' of the value
// band rule") and what the payload's column holds instead, with `caught` (pandas' refusal to compare it
// with a number, which names neither) as its context.
[[noreturn]] void refuse_non_numbers(const py::error_already_set& caught, py::handle values,
                                     const std::string& role);

// `inside` (pandas' answers of a range test on `values`) as a series of NumPy truth values over the
// values' index, a missing answer (pandas' NA) false: a missing value lies in no band.
py::object plain_inside(py::object inside, py::handle values);

// values.between(lo, hi), pandas' inclusive range test, as NumPy truth values (plain_inside). A column
// that holds no numbers (texts, dates, categories) makes pandas raise a TypeError of its own comparison;
// it is raised again through refuse_non_numbers, with the role text made only then.
template <typename Role>
py::object between_numbers(py::handle values, py::handle lo, py::handle hi, Role&& role) {
  py::object inside;
  try {
    inside = values.attr("between")(lo, hi);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    refuse_non_numbers(e, values, role());
  }
  return plain_inside(std::move(inside), values);
}

// The values of `previous`, a column of the result table, when it is a series of truth values and the
// table's rows are the payload's in order (`aligned`, as require_payload_index answers). For such a
// column pandas' aligned operators work row by row, so a rule can join its marks directly.
std::optional<Column<bool>> aligned_truth_values(py::handle previous, bool aligned);

// Whether the index of `frame` equals `index`.
bool same_index(py::handle frame, py::handle index);

// Whether the result table's rows are the payload's rows in their order: its index is the payload's
// `index` (the same object, or equal labels in the same order). False when it holds the same unique labels
// in another order, which pandas aligns row by row. Any other index raises ValueError naming the rule and
// both indexes: pandas would align the marks to it by label, marking every row of it or none.
bool require_payload_index(py::handle result_df, py::handle index, py::handle rule);

// A new array of n truth values and its bytes.
py::array_t<bool> truth_array(std::size_t n);
inline std::uint8_t* bytes_of(py::array_t<bool>& a) {
  return reinterpret_cast<std::uint8_t*>(a.mutable_data());
}
inline const std::uint8_t* bytes_of(const Column<bool>& c) {
  return reinterpret_cast<const std::uint8_t*>(c.data());
}

// A pandas series of the truth values over `index`.
py::object truth_series(const py::array_t<bool>& marks, py::handle index);

}  // namespace orvik::bind::batch
