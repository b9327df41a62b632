/*
 * Groups keys in an open-addressed table with linear probing: slots hold a group number or -1, and
 * group numbers index the keys and their stored hashes in order of first appearance. add keeps at
 * most half the slots filled, so every probe run reaches an empty slot, and grow rehashes from the
 * stored hashes without rehashing keys.
 */
#include "core/fairness/key_groups.hpp"

namespace orvik::fairness {

KeyGroups::KeyGroups(std::size_t expected) {
  std::size_t cap = 16;
  while (cap < expected * 2) cap <<= 1;
  slots_.assign(cap, -1);
  mask_ = cap - 1;
}

std::int32_t KeyGroups::find(const ValueKey& k) const {
  if (k.missing()) return -1;
  const std::uint64_t h = key_hash(k);
  for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
    const std::int32_t g = slots_[s];
    if (g < 0) return -1;
    if (hashes_[static_cast<std::size_t>(g)] == h && keys_[static_cast<std::size_t>(g)] == k) return g;
  }
}

std::int32_t KeyGroups::add(const ValueKey& k) {
  if (k.missing()) return -1;
  const std::uint64_t h = key_hash(k);
  std::size_t s = h & mask_;
  for (;; s = (s + 1) & mask_) {
    const std::int32_t g = slots_[s];
    if (g < 0) break;
    if (hashes_[static_cast<std::size_t>(g)] == h && keys_[static_cast<std::size_t>(g)] == k) return g;
  }
  const auto g = static_cast<std::int32_t>(keys_.size());
  keys_.push_back(k);
  hashes_.push_back(h);
  slots_[s] = g;
  if (keys_.size() * 2 > slots_.size()) grow();
  return g;
}

void KeyGroups::grow() {
  slots_.assign(slots_.size() * 2, -1);
  mask_ = slots_.size() - 1;
  for (std::size_t g = 0; g < keys_.size(); ++g) {
    std::size_t s = hashes_[g] & mask_;
    while (slots_[s] >= 0) s = (s + 1) & mask_;
    slots_[s] = static_cast<std::int32_t>(g);
  }
}

}  // namespace orvik::fairness
