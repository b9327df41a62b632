/*
 * Implements insertion and rehashing for the two open-addressing tables, ValueTable and PairSet.
 * Each keeps a power-of-two slot array that is at most half full, doubling before an insert would
 * pass that load, and probes linearly from the hash masked to the slot count. ValueTable copies
 * text bytes into its own storage and records integer keys and their range. PairSet packs each
 * pair into one 64-bit code and can expand into a dense flag table.
 */
#include "core/service/value_table.hpp"

#include <algorithm>

namespace orvik::service {

std::int32_t ValueTable::insert(const ValueKey& key, std::int32_t id) {
  // Missing and Python-only keys are never stored, so -1 means no id is bound.
  if (key.kind == KeyKind::kMissing || key.kind == KeyKind::kPython) return -1;
  const std::int32_t found = find(key);
  // A repeated key keeps its first id; the id passed in is dropped.
  if (found >= 0) return found;
  // Growing at half load keeps probe chains ending at an empty slot; with 16 slots, the 9th key
  // gives (8+1)*2=18>16 and doubles to 32.
  if ((keys_.size() + 1) * 2 > slots_.size()) grow();
  ValueKey owned = key;
  if (key.kind == KeyKind::kText) {
    // A deque keeps earlier strings in place as it grows, so stored text pointers stay valid.
    texts_.emplace_back(static_cast<const char*>(key.text), key.text_bytes());
    owned.text = texts_.back().data();
  }
  keys_.push_back(owned);
  if (key.kind == KeyKind::kInt) {
    const auto v = static_cast<std::int64_t>(key.bits);
    int_ids_.emplace_back(v, id);
    int_min_ = std::min(int_min_, v);
    int_max_ = std::max(int_max_, v);
  }
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t hash = ::orvik::common::key_hash(key);
  std::size_t i = hash & mask;
  while (slots_[i].id >= 0) i = (i + 1) & mask;
  slots_[i] = Slot{hash, id, static_cast<std::uint32_t>(keys_.size() - 1)};
  return id;
}

void ValueTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Starting at 16 and doubling keeps the size a power of two, so masking replaces a modulo.
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    // Each slot's stored hash is reused, so keys are not rehashed.
    if (s.id < 0) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].id >= 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void PairSet::insert(std::int32_t source, std::int32_t target) {
  if (contains(source, target)) return;
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t code = pack(source, target);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = mix_bits(code) & mask;
  while (slots_[i] != kEmpty) i = (i + 1) & mask;
  slots_[i] = code;
  ++size_;
}

std::vector<std::uint8_t> PairSet::dense(std::int32_t sources, std::int32_t targets) const {
  std::vector<std::uint8_t> table(static_cast<std::size_t>(sources) * static_cast<std::size_t>(targets), 0);
  for (std::uint64_t code : slots_) {
    if (code == kEmpty) continue;
    const auto s = static_cast<std::int32_t>(code >> 32);
    const auto t = static_cast<std::int32_t>(code & 0xffffffffU);
    // Pairs whose ids reach the given counts are left out of the table.
    if (s < sources && t < targets) {
      table[static_cast<std::size_t>(s) * static_cast<std::size_t>(targets) + static_cast<std::size_t>(t)] =
          1;
    }
  }
  return table;
}

void PairSet::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, kEmpty);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint64_t code : old) {
    if (code == kEmpty) continue;
    std::size_t i = mix_bits(code) & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = code;
  }
}

}  // namespace orvik::service
