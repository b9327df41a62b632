/*
 * Maps a column's cells to per-row ids against a ValueTable, and binds new values into that table.
 * insert_numbers grows the table and carries `next_id` forward between calls. number_ids and
 * code_ids then produce id arrays, and match_pairs tests paired arrays against a PairSet. Integer
 * lookups go through IntLookup, which answers from a direct array when the stored integers span a
 * narrow range; match_pairs likewise reads a flag table when the id grid is small.
 */
#include "core/service/cell_ids.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace orvik::service {

namespace {

template <typename T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The IntLookup is built once per call, so the cost of filling its direct array is spread over the
// whole column.
template <typename T, typename KeyFn>
void typed_ids(const Strided& c, const ValueTable& table, bool all_unresolved, KeyFn key_of,
               std::int32_t* out) {
  const char* p = c.data;
  // The all-unresolved choice is tested once, outside the per-cell loop.
  if (all_unresolved) {
    for (std::size_t i = 0; i < c.size; ++i, p += c.stride) {
      // A NaN is missing; any other number is left to Python.
      if constexpr (std::is_floating_point_v<T>) {
        out[i] = std::isnan(load<T>(p)) ? kNoMatch : kUnresolved;
      } else {
        out[i] = kUnresolved;
      }
    }
    return;
  }
  const IntLookup ints(table);
  for (std::size_t i = 0; i < c.size; ++i, p += c.stride) {
    const T v = load<T>(p);
    // Signed integers go straight to the int64 lookup without building a key. Other types go
    // through `key_of` and the ValueKey lookup, which sends integer keys back to the int64 path.
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      out[i] = ints.find(static_cast<std::int64_t>(v));
    } else {
      out[i] = ints.find(key_of(v));
    }
  }
}

template <typename T>
void code_ids_typed(const Strided& c, std::span<const std::int32_t> category_ids, std::int32_t* out) {
  const char* p = c.data;
  const auto n = static_cast<std::int64_t>(category_ids.size());
  for (std::size_t i = 0; i < c.size; ++i, p += c.stride) {
    const auto code = static_cast<std::int64_t>(load<T>(p));
    out[i] = (code < 0 || code >= n) ? kNoMatch : category_ids[static_cast<std::size_t>(code)];
  }
}

// `rows` are cell indices, scaled by the stride into byte offsets. `next_id` advances only when
// insert returns it, so a key that is already bound keeps its id.
template <typename T, typename KeyFn>
void insert_typed(const Strided& c, std::span<const std::int64_t> rows, ValueTable& table,
                  std::int32_t& next_id, KeyFn key_of) {
  for (std::int64_t row : rows) {
    const ValueKey k = key_of(load<T>(c.data + row * c.stride));
    if (table.insert(k, next_id) == next_id) ++next_id;
  }
}

}  // namespace

// The direct array is built only if the stored integers span under 2^22 and under 64 slots per
// stored value plus 4096. For stored {10, 12, 20}: span is 10, base 10, outside 11, and the array
// has 12 slots. A lookup of 5 wraps to a huge offset, 25 gives 15, and both clamp to slot 11,
// which stays kNoMatch.
IntLookup::IntLookup(const ValueTable& table) : table_(table), lo_(table.int_min()), hi_(table.int_max()) {
  const std::size_t n = table.int_count();
  if (n == 0) return;
  // The span is computed in unsigned arithmetic, so hi minus lo cannot overflow even when the
  // stored integers cover the whole int64 range.
  const auto span = static_cast<std::uint64_t>(hi_) - static_cast<std::uint64_t>(lo_);
  if (span < (std::uint64_t{1} << 22) && span < 64 * n + 4096) {
    base_ = static_cast<std::uint64_t>(lo_);
    outside_ = span + 1;
    // The one slot past the span is never filled, so it always holds kNoMatch.
    dense_.assign(span + 2, kNoMatch);
    for (const auto& [value, id] : table.int_ids()) dense_[static_cast<std::uint64_t>(value) - base_] = id;
  }
}

void insert_numbers(const Strided& c, NumberType type, std::span<const std::int64_t> rows, ValueTable& table,
                    std::int32_t& next_id) {
  auto as_int = [](auto v) { return ValueKey::integer(static_cast<std::int64_t>(v)); };
  auto as_real = [](auto v) { return ValueKey::real(static_cast<double>(v)); };
  switch (type) {
    case NumberType::kBool:
      // Bool cells are read as a whole byte and keyed as integer 0 or 1, the same keys number_ids
      // looks up for bool columns.
      return insert_typed<std::uint8_t>(c, rows, table, next_id,
                                        [](std::uint8_t v) { return ValueKey::integer(v != 0); });
    case NumberType::kInt8:
      return insert_typed<std::int8_t>(c, rows, table, next_id, as_int);
    case NumberType::kInt16:
      return insert_typed<std::int16_t>(c, rows, table, next_id, as_int);
    case NumberType::kInt32:
      return insert_typed<std::int32_t>(c, rows, table, next_id, as_int);
    case NumberType::kInt64:
      return insert_typed<std::int64_t>(c, rows, table, next_id, as_int);
    case NumberType::kUInt8:
      return insert_typed<std::uint8_t>(c, rows, table, next_id, as_int);
    case NumberType::kUInt16:
      return insert_typed<std::uint16_t>(c, rows, table, next_id, as_int);
    case NumberType::kUInt32:
      return insert_typed<std::uint32_t>(c, rows, table, next_id, as_int);
    case NumberType::kUInt64:
      return insert_typed<std::uint64_t>(c, rows, table, next_id,
                                         [](std::uint64_t v) { return ValueKey::unsigned_integer(v); });
    case NumberType::kFloat32:
      return insert_typed<float>(c, rows, table, next_id, as_real);
    case NumberType::kFloat64:
      return insert_typed<double>(c, rows, table, next_id, as_real);
  }
}

void number_ids(const Strided& c, NumberType type, const ValueTable& table, bool all_unresolved,
                std::int32_t* out) {
  auto as_int = [](auto v) { return ValueKey::integer(static_cast<std::int64_t>(v)); };
  auto as_real = [](auto v) { return ValueKey::real(static_cast<double>(v)); };
  switch (type) {
    case NumberType::kBool: {
      // Only two values: look them up once.
      const std::int32_t ids[2] = {all_unresolved ? kUnresolved : table.find(ValueKey::integer(0)),
                                   all_unresolved ? kUnresolved : table.find(ValueKey::integer(1))};
      const char* p = c.data;
      // Any nonzero byte counts as true and picks ids[1].
      for (std::size_t i = 0; i < c.size; ++i, p += c.stride) out[i] = ids[*p != 0];
      return;
    }
    case NumberType::kInt8:
      return typed_ids<std::int8_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kInt16:
      return typed_ids<std::int16_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kInt32:
      return typed_ids<std::int32_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kInt64:
      return typed_ids<std::int64_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kUInt8:
      return typed_ids<std::uint8_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kUInt16:
      return typed_ids<std::uint16_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kUInt32:
      return typed_ids<std::uint32_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kUInt64:
      return typed_ids<std::uint64_t>(
          c, table, all_unresolved, [](std::uint64_t v) { return ValueKey::unsigned_integer(v); }, out);
    case NumberType::kFloat32:
      return typed_ids<float>(c, table, all_unresolved, as_real, out);
    case NumberType::kFloat64:
      return typed_ids<double>(c, table, all_unresolved, as_real, out);
  }
}

void code_ids(const Strided& codes, int code_bytes, std::span<const std::int32_t> category_ids,
              std::int32_t* out) {
  switch (code_bytes) {
    case 1:
      return code_ids_typed<std::int8_t>(codes, category_ids, out);
    case 2:
      return code_ids_typed<std::int16_t>(codes, category_ids, out);
    case 4:
      return code_ids_typed<std::int32_t>(codes, category_ids, out);
    default:
      return code_ids_typed<std::int64_t>(codes, category_ids, out);
  }
}

// The flag table is used when source_count times target_count is at most 2^22. Negative counts
// clamp to 0. For example, 100 source ids by 50 target ids gives 5000 cells, and the table is
// built afresh on each call.
void match_pairs(std::span<const std::int32_t> source, std::span<const std::int32_t> target,
                 const PairSet& pairs, std::int32_t source_count, std::int32_t target_count,
                 std::vector<std::uint8_t>& hit, std::vector<std::int64_t>& unresolved) {
  const std::size_t n = source.size();
  hit.assign(n, 0);
  unresolved.clear();
  // Stored values are few: a flag table of every (source, target) id is a load per row, not a probe.
  const std::size_t cells = static_cast<std::size_t>(std::max(source_count, 0)) *
                            static_cast<std::size_t>(std::max(target_count, 0));
  const bool small = cells <= (std::size_t{1} << 22);
  const std::vector<std::uint8_t> table =
      small ? pairs.dense(source_count, target_count) : std::vector<std::uint8_t>{};
  const auto width = static_cast<std::size_t>(std::max(target_count, 0));
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t s = source[i];
    const std::int32_t t = target[i];
    // The OR of two int32 values is negative exactly when either one is, so one branch screens
    // both. Inside it, kNoMatch wins, and any other negative id is listed as unresolved.
    if ((s | t) < 0) {
      if (s == kNoMatch || t == kNoMatch) continue;
      unresolved.push_back(static_cast<std::int64_t>(i));
      continue;
    }
    if (small) {
      // The index is row-major with `target_count` columns; it relies on ids lying below the
      // counts.
      hit[i] = table[static_cast<std::size_t>(s) * width + static_cast<std::size_t>(t)];
    } else {
      // Grids too large for a flag table fall back to probing the pair set per row.
      hit[i] = pairs.contains(s, t);
    }
  }
}

}  // namespace orvik::service
