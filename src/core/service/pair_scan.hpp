// One pass over a payload's two rule columns that finds the rows holding a stored (source, target) pair.
//
// Each column is read through a small table that turns a cell into an offset: the source's offset is a
// row of a flag table of every (source id, target id), the target's a column of it, so a row costs a few
// loads and no branch on the data. Ids are shifted by two so that the two outcomes that are not ids
// (kUnresolved, kNoMatch) get a row and a column of their own: a row with a cell equal to nothing is
// never a hit, a row with a cell only the runtime can place is listed for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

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

// Distinct object addresses of a column, each with a value set once the objects have been looked at.
// The table is kept sparse so that nearly every row finds its address at the first probe.
class AddressValues {
 public:
  // Collects the distinct addresses of a strided column of addresses and writes each row's slot, so that
  // a later pass reads four bytes a row and probes nothing. Only the addresses are read.
  void collect(const char* data, std::ptrdiff_t stride, std::size_t size, std::uint32_t* slots);

  std::size_t count() const { return first_rows_.size(); }
  // The first row holding the address of `slot` (slots number the addresses in order of appearance).
  std::size_t first_row(std::size_t slot) const { return first_rows_[slot]; }
  void set_value(std::size_t slot, std::int32_t value) {
    table_[entries_[slot]].value = value;
    slot_values_[slot] = value;
  }
  const std::int32_t* slot_values() const { return slot_values_.data(); }

  // Frees the memory of a table grown beyond `max_entries`, so that an instance kept for reuse does not
  // hold on to what one column of many distinct objects needed.
  void trim(std::size_t max_entries);

  // The value of an address, or `unknown` for one that was not collected.
  std::int32_t value(const void* address, std::int32_t unknown) const {
    std::size_t b = bucket(address);
    for (;;) {
      const Entry& e = table_[b];
      if (e.address == address) return e.value;
      if (e.address == kUnused) return unknown;
      b = (b + 1) & mask_;
    }
  }

 private:
  static inline const void* const kUnused = reinterpret_cast<const void*>(~std::uintptr_t{0});
  struct Entry {
    const void* address = kUnused;
    std::int32_t value = 0;
  };
  std::size_t bucket(const void* a) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(a) * 0x9e3779b97f4a7c15ULL) >> shift_);
  }
  std::int32_t add(const void* a, std::size_t row);  // the slot of an address not at its first probe
  void grow(int bits);                               // the table becomes 2^bits times as large

  std::vector<Entry> table_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::vector<std::size_t> first_rows_;
  std::vector<std::size_t> entries_;  // slot -> its entry in the table
  std::vector<std::int32_t> slot_values_;
  std::size_t rows_ = 0;  // of the column being collected
};

// Values of 64-bit integer cells through a direct table over the stored integers' range; values outside
// the range clamp (or wrap) to one last entry, so a lookup takes no branch.
class DenseInts {
 public:
  // False when the stored integers lie too far apart for a direct table. `keys` are (integer, value)
  // pairs; `outside` is the value of every other integer.
  bool build(std::span<const std::pair<std::int64_t, std::int32_t>> keys, std::int32_t outside);

  std::int32_t value(std::int64_t v) const {
    return values_[std::min(static_cast<std::uint64_t>(v) - base_, outside_)];
  }
  const std::int32_t* data() const { return values_.data(); }
  std::uint64_t base() const { return base_; }
  std::uint64_t outside() const { return outside_; }

 private:
  std::uint64_t base_ = 0;
  std::uint64_t outside_ = 0;  // index of the last entry
  std::vector<std::int32_t> values_;
};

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
// values of a result column), and lists the rows the runtime must place; returns whether any row is a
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
  // Rows the runtime must place are rare (cells of other kinds): listed in a pass of their own, so the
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
