// Distribution rows of correlated attributes within one group of a protected attribute: how many of
// the group's rows hold each value (or lie in each value range) together with each label, counted in
// one pass over the rows with hash grouping instead of one selection per value.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/fairness/key_groups.hpp"

namespace orvik::fairness {

// A vector of one value per row. Its elements are left unset when it grows: every caller writes each
// row before reading it, so zeroing them first would only add a pass over the memory.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using Rows = std::vector<T, UnsetAllocator<T>>;

// The values of one column for the rows at hand. Columns of objects are coded: each row holds the
// number of its cell's entry, and the entries hold the keys, one per distinct object, so that
// grouping hashes each object once rather than each row. Columns of numbers are held in `ints` /
// `reals`, or read in place: from `values` (a buffer the caller keeps alive and unchanged while the
// column is used) at the positions `at`, or every element of it when `at` is null.
struct KeyColumn {
  enum class Storage { int64, real64, keys, coded };
  Storage storage = Storage::keys;
  Rows<std::int64_t> ints;
  Rows<double> reals;
  std::vector<ValueKey> keys;  // keys: per row; coded: per entry
  Rows<std::int32_t> codes;    // coded: per row, its entry
  const void* values = nullptr;
  std::size_t values_size = 0;
  const std::int64_t* at = nullptr;
  std::size_t at_size = 0;

  // Numbers of int64 (T = std::int64_t) or real64 (T = double) storage read in place.
  template <typename T>
  static KeyColumn in_place(const T* values, std::size_t size, const std::int64_t* at, std::size_t at_size) {
    static_assert(std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>);
    KeyColumn c;
    c.storage = std::is_same_v<T, std::int64_t> ? Storage::int64 : Storage::real64;
    c.values = values;
    c.values_size = size;
    c.at = at;
    c.at_size = at_size;
    return c;
  }

  std::size_t size() const {
    switch (storage) {
      case Storage::int64:
        return values != nullptr ? (at != nullptr ? at_size : values_size) : ints.size();
      case Storage::real64:
        return values != nullptr ? (at != nullptr ? at_size : values_size) : reals.size();
      case Storage::coded:
        return codes.size();
      case Storage::keys:
        break;
    }
    return keys.size();
  }
  ValueKey key(std::size_t r) const {
    switch (storage) {
      case Storage::int64:
        return ValueKey::integer(number<std::int64_t>(r));
      case Storage::real64:
        return ValueKey::real(number<double>(r));
      case Storage::coded:
        return keys[static_cast<std::size_t>(codes[r])];
      case Storage::keys:
        break;
    }
    return keys[r];
  }
  template <typename T>
  T number(std::size_t r) const {
    if (values == nullptr) {
      if constexpr (std::is_same_v<T, std::int64_t>) {
        return ints[r];
      } else {
        return reals[r];
      }
    }
    const T* v = static_cast<const T*>(values);
    return at != nullptr ? v[at[r]] : v[r];
  }

  // The rows at `rows` (positions into `all`).
  static KeyColumn gather(std::span<const std::int64_t> all, std::span<const std::int64_t> rows);
  static KeyColumn gather(std::span<const double> all, std::span<const std::int64_t> rows);
  static KeyColumn gather(std::span<const ValueKey> all, std::span<const std::int64_t> rows);
};

// The numbers of a column one after another, or at positions; both give size() and [r].
template <typename T>
struct DenseValues {
  const T* data;
  std::size_t n;
  std::size_t size() const { return n; }
  T operator[](std::size_t r) const { return data[r]; }
};
template <typename T>
struct IndexedValues {
  const T* data;
  const std::int64_t* at;
  std::size_t n;
  std::size_t size() const { return n; }
  T operator[](std::size_t r) const { return data[at[r]]; }
};

// f(values) over the numbers of an int64 (T = std::int64_t) or real64 (T = double) column, in the form
// they are held, so that a kernel's loop reads them without a test per row.
template <typename T, typename F>
decltype(auto) with_numbers(const KeyColumn& c, F&& f) {
  if (c.values == nullptr) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
      return f(DenseValues<T>{c.ints.data(), c.ints.size()});
    } else {
      return f(DenseValues<T>{c.reals.data(), c.reals.size()});
    }
  }
  const T* v = static_cast<const T*>(c.values);
  if (c.at == nullptr) return f(DenseValues<T>{v, c.values_size});
  return f(IndexedValues<T>{v, c.at, c.at_size});
}

// Positions of the rows whose value equals `value`.
std::vector<std::int64_t> rows_equal(const KeyColumn& column, const ValueKey& value);
std::vector<std::int64_t> rows_equal(std::span<const std::int64_t> values, const ValueKey& value);
std::vector<std::int64_t> rows_equal(std::span<const double> values, const ValueKey& value);
// Positions of the rows whose value v holds lo <= v <= hi; values that are no numbers never do.
std::vector<std::int64_t> rows_in_range(const KeyColumn& column, const Bound& lo, const Bound& hi);
std::vector<std::int64_t> rows_in_range(std::span<const std::int64_t> values, const Bound& lo,
                                        const Bound& hi);
std::vector<std::int64_t> rows_in_range(std::span<const double> values, const Bound& lo, const Bound& hi);
// Whether any row would be selected; stops at the first.
bool any_equal(std::span<const std::int64_t> values, const ValueKey& value);
bool any_equal(std::span<const double> values, const ValueKey& value);
bool any_in_range(std::span<const std::int64_t> values, const Bound& lo, const Bound& hi);
bool any_in_range(std::span<const double> values, const Bound& lo, const Bound& hi);

// A label: a single value, or an inclusive range.
struct LabelTest {
  bool range = false;
  ValueKey value;
  Bound lo, hi;
};

// The labels each row matches. Most label values match one label, whose position the row holds; a
// value that matches several is numbered, and its labels are listed.
struct LabelRows {
  // Per row: the position of its one label; -1 when it matches none; -2 - m when it matches the
  // labels of entry m.
  Rows<std::int32_t> code;
  std::vector<std::uint32_t> offsets;  // per entry: where its labels start in `labels`
  std::vector<std::uint32_t> labels;   // label positions, in label order
};

// False when a range label meets a value that is no number: only Python can order those.
bool match_labels(const KeyColumn& label, std::span<const LabelTest> tests, LabelRows& out);

// A value entry: a single value, a range, or a value that selects nothing (missing).
struct ValueTest {
  enum class Kind { equal, range, nothing };
  Kind kind = Kind::nothing;
  ValueKey value;
  Bound lo, hi;
};

struct Distribution {
  std::size_t labels = 0;
  std::vector<std::int64_t> value_rows;  // per value: rows that hold it
  std::vector<std::int64_t> label_rows;  // per value and label (value-major): rows that hold both
  std::vector<std::size_t> first_row;    // distinct values only: the row where each first appears
};

// Counts for the given value entries. Range entries need a column of numbers.
void count_values(const KeyColumn& attribute, const LabelRows& labels, std::size_t label_count,
                  std::span<const ValueTest> tests, Distribution& out);
// Counts for the column's distinct non-missing values, in order of first appearance.
void count_distinct(const KeyColumn& attribute, const LabelRows& labels, std::size_t label_count,
                    Distribution& out);

// Python's round(x, places): the exact value of x rounded to the nearest multiple of
// 10**-places, an exact half to the even one, read back as the nearest 64-bit real.
double round_places(double x, int places);

// A value's share of its group as the distribution rows report it: rounded to 2 places, times 100.
inline double rows_percent(std::int64_t part, std::int64_t whole) {
  return round_places(static_cast<double>(part) / static_cast<double>(whole), 2) * 100.0;
}

}  // namespace orvik::fairness
