#include "core/common/address_slots.hpp"

#include <cstring>

namespace orvik::common {

void AddressValues::start(std::size_t rows) {
  first_rows_.clear();
  entries_.clear();
  rows_ = rows;
  table_.assign(256, Entry{});
  mask_ = table_.size() - 1;
  shift_ = 64 - 8;
}

std::int32_t AddressValues::add(const void* a, std::size_t row, std::size_t most) {
  std::size_t b = bucket(a);
  while (table_[b].address != a && table_[b].address != kUnused) b = (b + 1) & mask_;
  if (table_[b].address == a) return table_[b].value;
  if (first_rows_.size() == most) return -1;
  const auto slot = static_cast<std::int32_t>(first_rows_.size());
  table_[b] = Entry{a, slot};
  entries_.push_back(b);
  first_rows_.push_back(row);
  // A sparse table: a second probe is a mispredicted branch, dearer than the cache the table takes. A
  // few addresses get one entry in 32 used, more one in 8, and many (a column of distinct objects, where
  // the table's size and rehashing cost more than probes) one in two.
  const std::size_t size = table_.size();
  const std::size_t load = size < (std::size_t{1} << 12) ? 32 : size < (std::size_t{1} << 16) ? 8 : 2;
  const std::size_t count = first_rows_.size();
  if (count * load <= size) return slot;
  std::size_t bits = 1;
  if (size >= (std::size_t{1} << 16)) {
    // As many distinct objects as that, in the rows seen so far, foretell many more: grow toward what
    // the remaining rows would need at the same rate, up to eight times at once, not twice by twice.
    const double expected =
        static_cast<double>(count) * static_cast<double>(rows_) / static_cast<double>(row + 1);
    while (bits < 3 && static_cast<double>(size << bits) < 2 * expected) ++bits;
  }
  grow(bits);
  return slot;
}

void AddressValues::trim(std::size_t max_entries) {
  if (table_.capacity() <= max_entries) return;
  std::vector<Entry>().swap(table_);
  std::vector<std::size_t>().swap(first_rows_);
  std::vector<std::size_t>().swap(entries_);
  std::vector<std::int32_t>().swap(slot_values_);
}

void AddressValues::grow(int bits) {
  std::vector<Entry> old(table_.size() << bits);
  old.swap(table_);
  mask_ = table_.size() - 1;
  shift_ -= bits;
  // Re-inserted by slot, so every slot's entry is known again.
  for (std::size_t& e : entries_) {
    std::size_t b = bucket(old[e].address);
    while (table_[b].address != kUnused) b = (b + 1) & mask_;
    table_[b] = old[e];
    e = b;
  }
}

void address_slots(const char* data, std::ptrdiff_t stride, std::size_t size, std::int32_t* slot,
                   std::vector<std::size_t>& first_rows) {
  AddressValues addresses;
  addresses.collect(data, stride, size, slot);
  first_rows = addresses.first_rows();
}

bool small_address_slots(const char* data, std::ptrdiff_t stride, std::size_t size, std::uint8_t* slot,
                         std::vector<std::size_t>& first_rows) {
  AddressValues addresses;
  if (!addresses.collect(data, stride, size, slot, 256)) return false;
  first_rows = addresses.first_rows();
  return true;
}

void slots_to_ids(const std::vector<std::int32_t>& slot_ids, std::int32_t* ids, std::size_t rows) {
  for (std::size_t i = 0; i < rows; ++i) ids[i] = slot_ids[static_cast<std::size_t>(ids[i])];
}

}  // namespace orvik::common
