// Stored rule values by canonical key, and the set of stored (source, target) id pairs.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/common/value_key.hpp"

namespace orvik::service {

using ::orvik::common::KeyKind;
using ::orvik::common::mix_bits;
using ::orvik::common::ValueKey;

// Canonical key -> id. Open addressing with linear probing; text keys are copied into the table.
class ValueTable {
 public:
  // Binds `key` to `id` unless the key is already bound; returns the id bound to the key.
  std::int32_t insert(const ValueKey& key, std::int32_t id);

  // The id bound to `key`, or -1.
  std::int32_t find(const ValueKey& key) const {
    if (key.kind == KeyKind::kMissing || key.kind == KeyKind::kPython || slots_.empty()) return -1;
    const std::uint64_t hash = ::orvik::common::key_hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id < 0) return -1;
      if (s.hash == hash && keys_[s.key] == key) return s.id;
    }
  }

  std::size_t size() const { return keys_.size(); }

  // The integer keys: their count, their range and (key, id) pairs.
  std::size_t int_count() const { return int_ids_.size(); }
  std::int64_t int_min() const { return int_min_; }
  std::int64_t int_max() const { return int_max_; }
  const std::vector<std::pair<std::int64_t, std::int32_t>>& int_ids() const { return int_ids_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::int32_t id = -1;
    std::uint32_t key = 0;
  };
  void grow();

  std::vector<Slot> slots_;
  std::vector<ValueKey> keys_;
  std::deque<std::string> texts_;
  std::vector<std::pair<std::int64_t, std::int32_t>> int_ids_;
  std::int64_t int_min_ = INT64_MAX;
  std::int64_t int_max_ = INT64_MIN;
};

// Set of (source id, target id) pairs of non-negative ids.
class PairSet {
 public:
  void insert(std::int32_t source, std::int32_t target);

  bool contains(std::int32_t source, std::int32_t target) const {
    if (slots_.empty()) return false;
    const std::uint64_t code = pack(source, target);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix_bits(code) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == code) return true;
      if (slots_[i] == kEmpty) return false;
    }
  }

  std::size_t size() const { return size_; }

  // The pairs as a table of `sources` x `targets` flags (row-major), for ids below those counts.
  std::vector<std::uint8_t> dense(std::int32_t sources, std::int32_t targets) const;

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  static std::uint64_t pack(std::int32_t s, std::int32_t t) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(s)) << 32) | static_cast<std::uint32_t>(t);
  }
  void grow();

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

}  // namespace orvik::service
