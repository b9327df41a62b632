/*
 * Turns a column's cells into per-row ids against a value table, then tests pairs of ids against a
 * pair set. number_ids reads each cell of a strided buffer at the width its NumberType names and
 * looks up a key built from it, unless the caller marks every cell kUnresolved. code_ids maps
 * category codes through a per-category id list. match_pairs takes two such id arrays, gives each
 * row a hit flag and lists the rows it cannot decide.
 */
#include "core/rules/cell_ids.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace orvik::rules {

namespace {

// The stride need not keep cells aligned for T, so the value is copied out byte by byte rather
// than read through a cast pointer.
template <typename T>
T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Writes one id per cell, so `out` needs room for c.size entries.
template <typename T, typename KeyFn>
void typed_ids(const Strided& c, const ValueTable& table, bool all_unresolved, KeyFn key_of, std::int32_t* out) {
  const char* p = c.data;
  for (std::size_t i = 0; i < c.size; ++i, p += c.stride) {
    const T v = load<T>(p);
    if (all_unresolved) {
      // A NaN is missing; any other number is left to the runtime.
      if constexpr (std::is_floating_point_v<T>) {
        // Even when every value is unresolved, a NaN still becomes kNoMatch, because it can never
        // equal a stored value.
        out[i] = std::isnan(v) ? kNoMatch : kUnresolved;
      } else {
        out[i] = kUnresolved;
      }
    } else {
      out[i] = table.find(key_of(v));
    }
  }
}

template <typename T>
void code_ids_typed(const Strided& c, std::span<const std::int32_t> category_ids, std::int32_t* out) {
  const char* p = c.data;
  const auto n = static_cast<std::int64_t>(category_ids.size());
  for (std::size_t i = 0; i < c.size; ++i, p += c.stride) {
    const auto code = static_cast<std::int64_t>(load<T>(p));
    // Codes outside the category list count as missing. With three categories, codes -1 and 3 give
    // kNoMatch and code 2 gives category_ids[2].
    out[i] = (code < 0 || code >= n) ? kNoMatch : category_ids[static_cast<std::size_t>(code)];
  }
}

}  // namespace

void number_ids(const Strided& c, NumberType type, const ValueTable& table, bool all_unresolved, std::int32_t* out) {
  // Every signed type, and every unsigned type up to 32 bits, widens to int64 without loss. uint64
  // has its own key below, because values above the int64 range would wrap.
  auto as_int = [](auto v) { return int_key(static_cast<std::int64_t>(v)); };
  auto as_real = [](auto v) { return real_key(static_cast<double>(v)); };
  switch (type) {
    case NumberType::kBool: {
      // Only two values: look them up once.
      const std::int32_t ids[2] = {all_unresolved ? kUnresolved : table.find(int_key(0)),
                                   all_unresolved ? kUnresolved : table.find(int_key(1))};
      const char* p = c.data;
      // Any nonzero byte counts as true and picks ids[1].
      for (std::size_t i = 0; i < c.size; ++i, p += c.stride) out[i] = ids[*p != 0];
      return;
    }
    case NumberType::kInt8: return typed_ids<std::int8_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kInt16: return typed_ids<std::int16_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kInt32: return typed_ids<std::int32_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kInt64: return typed_ids<std::int64_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kUInt8: return typed_ids<std::uint8_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kUInt16: return typed_ids<std::uint16_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kUInt32: return typed_ids<std::uint32_t>(c, table, all_unresolved, as_int, out);
    case NumberType::kUInt64:
      return typed_ids<std::uint64_t>(c, table, all_unresolved, [](std::uint64_t v) { return uint_key(v); }, out);
    case NumberType::kFloat32: return typed_ids<float>(c, table, all_unresolved, as_real, out);
    case NumberType::kFloat64: return typed_ids<double>(c, table, all_unresolved, as_real, out);
  }
}

void code_ids(const Strided& codes, int code_bytes, std::span<const std::int32_t> category_ids, std::int32_t* out) {
  // Any width other than 1, 2 or 4 is read as 8 bytes.
  switch (code_bytes) {
    case 1: return code_ids_typed<std::int8_t>(codes, category_ids, out);
    case 2: return code_ids_typed<std::int16_t>(codes, category_ids, out);
    case 4: return code_ids_typed<std::int32_t>(codes, category_ids, out);
    default: return code_ids_typed<std::int64_t>(codes, category_ids, out);
  }
}

// `target` must hold at least as many entries as `source`. Both outputs are reset first, so they
// can be reused between calls.
void match_pairs(std::span<const std::int32_t> source, std::span<const std::int32_t> target, const PairSet& pairs,
                 std::vector<std::uint8_t>& hit, std::vector<std::int64_t>& unresolved) {
  const std::size_t n = source.size();
  hit.assign(n, 0);
  unresolved.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t s = source[i];
    const std::int32_t t = target[i];
    // kNoMatch is tested before kUnresolved, so a row holding one of each is skipped and not
    // listed.
    if (s == kNoMatch || t == kNoMatch) continue;
    if (s == kUnresolved || t == kUnresolved) {
      unresolved.push_back(static_cast<std::int64_t>(i));
      continue;
    }
    hit[i] = pairs.contains(s, t);
  }
}

}  // namespace orvik::rules
