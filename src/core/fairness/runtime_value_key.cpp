/*
 * Hashes value keys and keeps them in an open-addressing table that numbers each distinct key in
 * order of first appearance. Both add and find hash the key, start at the hash masked to the table
 * size and step one slot at a time, comparing the stored hash and then the key. Slots hold group
 * numbers into keys_ and hashes_, with -1 for empty. The table is kept at most half full, so every
 * probe reaches an empty slot. Missing keys are never stored and get -1.
 */
#include "core/fairness/runtime_value_key.hpp"

#include <bit>

namespace orvik::fairness {

namespace {

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

std::uint64_t text_hash(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The byte length enters the seed, so texts whose words and packed tail agree but whose lengths
  // differ start from different values.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (bytes * 0x9e3779b97f4a7c15ULL);
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  // The last 0 to 7 bytes are packed into one word, first byte lowest, and xored in without a
  // multiply.
  for (std::size_t k = 0; i < bytes; ++i, k += 8) tail |= static_cast<std::uint64_t>(p[i]) << k;
  return h ^ tail;
}

std::uint64_t key_hash(const ValueKey& k) {
  switch (k.kind) {
    case KeyKind::integer:
      // Integer and other keys with the same i hash differently because other xors in a constant
      // first; equality still separates them by kind.
      return mix(static_cast<std::uint64_t>(k.i));
    case KeyKind::real:
      return mix(std::bit_cast<std::uint64_t>(k.d) ^ 0x5bd1e995ULL);
    case KeyKind::text:
      // Text length in bytes is code points times bytes per code point.
      return mix(text_hash(k.data, static_cast<std::size_t>(k.i) * k.width) ^ 0x27d4eb2fULL);
    case KeyKind::other:
      return mix(static_cast<std::uint64_t>(k.i) ^ 0x165667b1ULL);
    case KeyKind::missing:
      break;
  }
  // Missing keys hash to 0, but add and find reject them before hashing.
  return 0;
}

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
  // Growing right after the insert keeps load at most half: with 16 slots the ninth key gives 18 >
  // 16 and doubles to 32.
  if (keys_.size() * 2 > slots_.size()) grow();
  return g;
}

void KeyGroups::grow() {
  slots_.assign(slots_.size() * 2, -1);
  mask_ = slots_.size() - 1;
  for (std::size_t g = 0; g < keys_.size(); ++g) {
    // Rehashes from stored hashes; group numbers stay unchanged.
    std::size_t s = hashes_[g] & mask_;
    while (slots_[s] >= 0) s = (s + 1) & mask_;
    slots_[s] = static_cast<std::int32_t>(g);
  }
}

}  // namespace orvik::fairness
