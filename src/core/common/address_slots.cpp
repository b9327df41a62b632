#include "core/common/address_slots.hpp"

#include <cstring>

namespace orvik::common {

namespace {

// No object lives at this address: it marks an unused entry, so a lookup is one compare of addresses.
const void* const kUnused = reinterpret_cast<const void*>(~std::uintptr_t{0});

struct Entry {
  const void* address = kUnused;
  std::int32_t slot = -1;
};

}  // namespace

namespace {

// Numbers the distinct addresses into `slot` (of type Slot); false once more than `most` turn up.
template <typename Slot>
bool number_addresses(const char* data, std::ptrdiff_t stride, std::size_t size, Slot* slot,
                      std::vector<std::size_t>& first_rows, std::size_t most) {
  first_rows.clear();
  std::vector<Entry> table(64);
  std::size_t mask = table.size() - 1;
  auto bucket = [&mask](const void* a) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(a) >> 4) * 0x9e3779b97f4a7c15ULL >>
                                    20) &
           mask;
  };
  const char* p = data;
  for (std::size_t i = 0; i < size; ++i, p += stride) {
    const void* a;
    std::memcpy(&a, p, sizeof a);
    std::size_t b = bucket(a);
    // A column holds few distinct objects and the table stays at most half full, so nearly every row
    // is found at its first probe; that test is the only branch on the common path.
    if (table[b].address == a) {
      slot[i] = static_cast<Slot>(table[b].slot);
      continue;
    }
    while (table[b].address != kUnused && table[b].address != a) b = (b + 1) & mask;
    if (table[b].address == kUnused) {
      if (first_rows.size() == most) return false;
      table[b] = Entry{a, static_cast<std::int32_t>(first_rows.size())};
      first_rows.push_back(i);
      if (first_rows.size() * 2 > table.size()) {
        std::vector<Entry> old(table.size() * 2);
        old.swap(table);
        mask = table.size() - 1;
        for (const Entry& e : old) {
          if (e.address == kUnused) continue;
          std::size_t nb = bucket(e.address);
          while (table[nb].address != kUnused) nb = (nb + 1) & mask;
          table[nb] = e;
        }
        b = bucket(a);
        while (table[b].address != a) b = (b + 1) & mask;
      }
    }
    slot[i] = static_cast<Slot>(table[b].slot);
  }
  return true;
}

}  // namespace

void address_slots(const char* data, std::ptrdiff_t stride, std::size_t size, std::int32_t* slot,
                   std::vector<std::size_t>& first_rows) {
  number_addresses(data, stride, size, slot, first_rows, size);
}

bool small_address_slots(const char* data, std::ptrdiff_t stride, std::size_t size, std::uint8_t* slot,
                         std::vector<std::size_t>& first_rows) {
  return number_addresses(data, stride, size, slot, first_rows, 256);
}

void slots_to_ids(const std::vector<std::int32_t>& slot_ids, std::int32_t* ids, std::size_t rows) {
  for (std::size_t i = 0; i < rows; ++i) ids[i] = slot_ids[static_cast<std::size_t>(ids[i])];
}

}  // namespace orvik::common
