// Per-row ids of a column's cells against a table of stored values.
//
// Id convention shared by the encoders and the passes below: >= 0 a stored value's id, kNoMatch for a
// cell equal to no stored value (including missing cells), kUnresolved for a cell that only Python's
// own comparison can place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/value_key.hpp"
#include "core/service/value_table.hpp"

namespace orvik::service {

inline constexpr std::int32_t kNoMatch = -1;
inline constexpr std::int32_t kUnresolved = -2;

// Integer lookups of a table: a range test first, then a direct array when the stored integers are
// close together, else the hash table. Most payload numbers are small integers, and most miss.
class IntLookup {
 public:
  explicit IntLookup(const ValueTable& table);

  std::int32_t find(std::int64_t v) const {
    // Payload numbers fall in and out of the stored range at random, so the dense case takes no branch
    // on it: every value outside wraps or clamps to the table's last entry, which matches nothing.
    if (!dense_.empty()) return dense_[std::min(static_cast<std::uint64_t>(v) - base_, outside_)];
    if (v < lo_ || v > hi_) return kNoMatch;
    return table_.find(ValueKey::integer(v));
  }

  std::int32_t find(const ValueKey& k) const {
    if (k.kind == KeyKind::kInt) return find(static_cast<std::int64_t>(k.bits));
    if (k.kind == KeyKind::kPython) return kUnresolved;
    return table_.find(k);
  }

 private:
  const ValueTable& table_;
  std::int64_t lo_, hi_;
  std::uint64_t base_ = 0, outside_ = 0;
  std::vector<std::int32_t> dense_;
};

// A strided one-dimensional buffer, as NumPy lays out a column.
struct Strided {
  const char* data = nullptr;
  std::ptrdiff_t stride = 0;
  std::size_t size = 0;
};

enum class NumberType {
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUInt8,
  kUInt16,
  kUInt32,
  kUInt64,
  kFloat32,
  kFloat64
};

// Ids of numeric cells. With `all_unresolved`, every non-missing cell is kUnresolved.
void number_ids(const Strided& column, NumberType type, const ValueTable& table, bool all_unresolved,
                std::int32_t* out);

// Binds the numeric cells at `rows` in `table`, each new key to the next id (`next_id` is advanced).
void insert_numbers(const Strided& column, NumberType type, std::span<const std::int64_t> rows,
                    ValueTable& table, std::int32_t& next_id);

// Ids of cells given as category codes (negative for a missing cell) and the ids of the categories.
void code_ids(const Strided& codes, int code_bytes, std::span<const std::int32_t> category_ids,
              std::int32_t* out);

// Rows whose (source id, target id) is a stored pair; ids lie below `source_count` and `target_count`.
// Rows that hold kUnresolved in either column, and no kNoMatch, cannot be decided here and are listed in
// `unresolved`.
void match_pairs(std::span<const std::int32_t> source, std::span<const std::int32_t> target,
                 const PairSet& pairs, std::int32_t source_count, std::int32_t target_count,
                 std::vector<std::uint8_t>& hit, std::vector<std::int64_t>& unresolved);

}  // namespace orvik::service
