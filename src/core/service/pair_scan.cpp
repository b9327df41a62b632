#include "core/service/pair_scan.hpp"

namespace orvik::service {

std::vector<std::uint8_t> pair_outcomes(const PairSet& pairs, std::int32_t sources, std::int32_t targets,
                                        std::size_t max_cells) {
  const auto rows = static_cast<std::size_t>(std::max(sources, 0)) + 2;
  const auto cols = static_cast<std::size_t>(std::max(targets, 0)) + 2;
  if (rows * cols > max_cells) return {};
  std::vector<std::uint8_t> out(rows * cols, kPairMiss);
  // Row and column 0 stand for kUnresolved, 1 for kNoMatch: a cell equal to nothing decides the row,
  // otherwise a cell the runtime must place leaves the row to it.
  for (std::size_t r = 0; r < rows; ++r) {
    if (r == 1) continue;
    out[r * cols] = kPairUnresolved;
    if (r == 0)
      for (std::size_t c = 2; c < cols; ++c) out[c] = kPairUnresolved;
  }
  const std::vector<std::uint8_t> dense = pairs.dense(sources, targets);
  for (std::size_t s = 0; s + 2 < rows; ++s) {
    for (std::size_t t = 0; t + 2 < cols; ++t) {
      out[(s + 2) * cols + t + 2] = dense[s * (cols - 2) + t] ? kPairHit : kPairMiss;
    }
  }
  return out;
}

void AddressValues::collect(const char* data, std::ptrdiff_t stride, std::size_t size, std::uint32_t* slots) {
  first_rows_.clear();
  entries_.clear();
  rows_ = size;
  table_.assign(256, Entry{});
  mask_ = table_.size() - 1;
  shift_ = 64 - 8;
  const char* p = data;
  for (std::size_t i = 0; i < size; ++i, p += stride) {
    const void* a;
    std::memcpy(&a, p, sizeof a);
    const Entry& e = table_[bucket(a)];
    std::int32_t slot = e.value;
    if (e.address != a) [[unlikely]]
      slot = add(a, i);
    slots[i] = static_cast<std::uint32_t>(slot);
  }
  slot_values_.assign(first_rows_.size(), 0);
}

std::int32_t AddressValues::add(const void* a, std::size_t row) {
  std::size_t b = bucket(a);
  while (table_[b].address != a && table_[b].address != kUnused) b = (b + 1) & mask_;
  if (table_[b].address == a) return table_[b].value;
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

bool DenseInts::build(std::span<const std::pair<std::int64_t, std::int32_t>> keys, std::int32_t outside) {
  values_.clear();
  if (keys.empty()) {
    // Every integer is outside: one entry answers all.
    base_ = 0;
    outside_ = 0;
    values_.assign(1, outside);
    return true;
  }
  std::int64_t lo = keys.front().first, hi = lo;
  for (const auto& [k, v] : keys) {
    lo = std::min(lo, k);
    hi = std::max(hi, k);
  }
  // In unsigned arithmetic, so keys at both ends of the range give the true distance.
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  if (span >= (std::uint64_t{1} << 22) || span >= 64 * keys.size() + 4096) return false;
  base_ = static_cast<std::uint64_t>(lo);
  outside_ = span + 1;
  values_.assign(span + 2, outside);
  for (const auto& [k, v] : keys) values_[static_cast<std::uint64_t>(k) - base_] = v;
  return true;
}

bool same_increasing(const char* result, std::ptrdiff_t result_stride, const char* payload,
                     std::ptrdiff_t payload_stride, std::size_t rows) {
  auto at = [](const char* base, std::ptrdiff_t stride, std::size_t i) {
    std::int64_t v;
    std::memcpy(&v, base + static_cast<std::ptrdiff_t>(i) * stride, sizeof v);
    return v;
  };
  // Blocks without a branch inside, so a mismatch ends the work early without a test per row.
  constexpr std::size_t kBlock = 512;
  std::int64_t previous = rows > 0 ? at(result, result_stride, 0) : 0;
  bool same = rows == 0 || previous == at(payload, payload_stride, 0);
  for (std::size_t start = 1; start < rows && same; start += kBlock) {
    const std::size_t end = std::min(rows, start + kBlock);
    for (std::size_t i = start; i < end; ++i) {
      const std::int64_t id = at(result, result_stride, i);
      same &= (id == at(payload, payload_stride, i)) & (previous < id);
      previous = id;
    }
  }
  return same;
}

}  // namespace orvik::service
