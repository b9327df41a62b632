// One pass over a payload's two rule columns that finds the rows holding a stored (source, target) pair.
//
// Each column is read through a small table that turns a cell into an offset: the source's offset is a
// row of a flag table of every (source id, target id), the target's a column of it, so a row costs a few
// loads and no branch on the data. Ids are shifted by two so that the two outcomes that are not ids
// (kUnresolved, kNoMatch) get a row and a column of their own: a row with a cell equal to nothing is
// never a hit, a row with a cell only Python can place is listed for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "core/common/address_slots.hpp"
#include "core/common/dense_ints.hpp"
#include "core/service/cell_ids.hpp"
#include "core/service/value_table.hpp"

namespace orvik::service {

// The offset of an id (or of kUnresolved / kNoMatch) along one axis of the pair table.
inline std::int32_t pair_offset(std::int32_t id, std::int32_t scale) { return (id + 2) * scale; }

// Outcomes in the pair table.
inline constexpr std::uint8_t kPairMiss = 0;
inline constexpr std::uint8_t kPairHit = 1;
inline constexpr std::uint8_t kPairUnresolved = 2;

// The (sources + 2) x (targets + 2) outcome table of the stored pairs, row-major; empty when it would
// exceed `max_cells`.
std::vector<std::uint8_t> pair_outcomes(const PairSet& pairs, std::int32_t sources, std::int32_t targets,
                                        std::size_t max_cells);

using common::AddressValues;
using common::DenseInts;

// Readers of one column's offsets, row by row.
struct SlotOffsets {
  const std::uint32_t* slots;
  const std::int32_t* values;
  std::int32_t at(std::size_t i) const { return values[slots[i]]; }
};

// Holds the table's fields by value, so the scan keeps them in registers.
struct IntOffsets {
  const char* data;
  std::ptrdiff_t stride;
  const std::int32_t* values;
  std::uint64_t base, outside;
  IntOffsets(const char* d, std::ptrdiff_t s, const DenseInts& t)
      : data(d), stride(s), values(t.data()), base(t.base()), outside(t.outside()) {}
  std::int32_t at(std::size_t i) const {
    std::int64_t v;
    std::memcpy(&v, data + static_cast<std::ptrdiff_t>(i) * stride, sizeof v);
    return values[std::min(static_cast<std::uint64_t>(v) - base, outside)];
  }
};

struct IdOffsets {
  const std::int32_t* ids;
  std::int32_t scale;
  std::int32_t at(std::size_t i) const { return pair_offset(ids[i], scale); }
};

// Sets `mark[i]` to `marks[1]` for the rows whose pair is stored, else to `marks[0]` (flags, or the
// values of a result column), and lists the rows Python must place; returns whether any row is a
// hit. With `ids`, also tells whether the result's ids equal the payload's row for
// row and strictly increase, read in the same pass (both arrays contiguous).
struct IdPair {
  const std::int64_t* result;
  const std::int64_t* payload;
};

template <typename Source, typename Target, typename Mark, bool kCompareIds>
std::uint8_t scan_rows(const Source source, const Target target, std::size_t begin, std::size_t end,
                       const std::uint8_t* __restrict outcomes, Mark* __restrict mark, const Mark marks[2],
                       const std::int64_t* __restrict result, const std::int64_t* __restrict payload,
                       std::uint64_t& differ, bool& unordered) {
  std::uint8_t any = 0;
  std::uint64_t d = differ;
  bool u = unordered;
  const Mark both[2] = {marks[0], marks[1]};  // indexed, not selected: rows hit at random
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint8_t o = outcomes[source.at(i) + target.at(i)];
    mark[i] = both[o & kPairHit];
    any |= o;
    if constexpr (kCompareIds) {
      const std::int64_t id = result[i];
      d |= static_cast<std::uint64_t>(id ^ payload[i]);
      u |= result[i - 1] >= id;
    }
  }
  differ = d;
  unordered = u;
  return any;
}

template <typename Source, typename Target, typename Mark>
bool scan_pairs(const Source& source, const Target& target, std::size_t rows, const std::uint8_t* outcomes,
                Mark* mark, const Mark marks[2], std::vector<std::int64_t>& unresolved,
                const IdPair* ids = nullptr, bool* same = nullptr) {
  std::uint64_t differ = 0;
  bool unordered = false;
  std::uint8_t any;
  if (ids == nullptr || rows == 0) {
    any = scan_rows<Source, Target, Mark, false>(source, target, 0, rows, outcomes, mark, marks, nullptr,
                                                 nullptr, differ, unordered);
  } else {
    // Differences and order breaks are gathered without a branch; the answer is read once at the end.
    differ = static_cast<std::uint64_t>(ids->result[0] ^ ids->payload[0]);
    any = scan_rows<Source, Target, Mark, false>(source, target, 0, 1, outcomes, mark, marks, nullptr,
                                                 nullptr, differ, unordered);
    any |= scan_rows<Source, Target, Mark, true>(source, target, 1, rows, outcomes, mark, marks, ids->result,
                                                 ids->payload, differ, unordered);
    *same = differ == 0 && !unordered;
  }
  // Rows Python must place are rare (cells of other kinds): listed in a pass of their own, so the
  // scan above makes no call.
  if (any & kPairUnresolved) {
    for (std::size_t i = 0; i < rows; ++i) {
      if (outcomes[source.at(i) + target.at(i)] & kPairUnresolved)
        unresolved.push_back(static_cast<std::int64_t>(i));
    }
  }
  return (any & kPairHit) != 0;
}

// True when `result` holds the ids of `payload` row for row and they strictly increase.
bool same_increasing(const char* result, std::ptrdiff_t result_stride, const char* payload,
                     std::ptrdiff_t payload_stride, std::size_t rows);

}  // namespace orvik::service
