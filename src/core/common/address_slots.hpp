// Numbering of the distinct objects of a column by their addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvik::common {

// Distinct object addresses of a column, each with a value set once the objects have been looked at.
// The table is kept sparse so that nearly every row finds its address at the first probe.
class AddressValues {
 public:
  // Collects the distinct addresses of a strided column of addresses and writes each row's slot, so that
  // a later pass reads the slots and probes nothing. Only the addresses are read. False (and the slots
  // incomplete) once more than `most` distinct addresses turn up.
  template <typename Slot>
  bool collect(const char* data, std::ptrdiff_t stride, std::size_t size, Slot* slots,
               std::size_t most = static_cast<std::size_t>(-1)) {
    start(size);
    const char* p = data;
    for (std::size_t i = 0; i < size; ++i, p += stride) {
      const void* a;
      std::memcpy(&a, p, sizeof a);
      const Entry& e = table_[bucket(a)];
      std::int32_t slot = e.value;
      if (e.address != a) [[unlikely]] {
        slot = add(a, i, most);
        if (slot < 0) return false;
      }
      slots[i] = static_cast<Slot>(slot);
    }
    slot_values_.assign(first_rows_.size(), 0);
    return true;
  }

  std::size_t count() const { return first_rows_.size(); }
  const std::vector<std::size_t>& first_rows() const { return first_rows_; }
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
  void start(std::size_t rows);
  // The slot of an address not found at its first probe; -1 when it is new and `most` are known.
  std::int32_t add(const void* a, std::size_t row, std::size_t most);
  void grow(int bits);  // the table becomes 2^bits times as large

  std::vector<Entry> table_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::vector<std::size_t> first_rows_;
  std::vector<std::size_t> entries_;  // slot -> its entry in the table
  std::vector<std::int32_t> slot_values_;
  std::size_t rows_ = 0;  // of the column being collected
};

// Slots of a strided column of object addresses: `slot[i]` numbers the distinct address of row i in the
// order of first appearance, and `first_rows` gives the row where each slot first appears. A payload
// column usually repeats a few objects, so the cells' values then need to be read once per distinct
// object, not once per row. Only the addresses are read, so this may run while the objects are not to be
// touched.
void address_slots(const char* data, std::ptrdiff_t stride, std::size_t size, std::int32_t* slot,
                   std::vector<std::size_t>& first_rows);

// As address_slots, with one byte per row while the column holds at most 256 distinct addresses, as
// category columns do: a quarter of the memory to write and read back. False when a 257th distinct
// address turns up; `slot` and `first_rows` are then incomplete.
bool small_address_slots(const char* data, std::ptrdiff_t stride, std::size_t size, std::uint8_t* slot,
                         std::vector<std::size_t>& first_rows);

// Replaces every slot number in `ids` by the id of its slot.
void slots_to_ids(const std::vector<std::int32_t>& slot_ids, std::int32_t* ids, std::size_t rows);

}  // namespace orvik::common
