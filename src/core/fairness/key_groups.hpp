// Range edges and groups of the runtime indirect-bias analysis over the common value keys, so rows
// can be grouped by hashing without Python (core/common/value_key.hpp says what equals what).
#pragma once

#include <cstdint>
#include <vector>

#include "core/common/value_key.hpp"

namespace orvik::fairness {

using ::orvik::common::key_hash;
using ::orvik::common::KeyKind;
using ::orvik::common::ValueKey;

// One edge of an inclusive range. Integers compare exactly with integer values; everything else
// compares as 64-bit reals, as NumPy compares a column with a number. A NaN edge holds nothing.
struct Bound {
  bool whole = false;
  std::int64_t i = 0;
  double d = 0.0;

  static Bound integer(std::int64_t v) { return {true, v, static_cast<double>(v)}; }
  static Bound real(double v) { return {false, 0, v}; }
};

inline bool at_least(const ValueKey& v, const Bound& b) {
  if (v.kind == KeyKind::kInt && b.whole) return v.as_int() >= b.i;
  return v.as_real() >= b.d;
}
inline bool at_most(const ValueKey& v, const Bound& b) {
  if (v.kind == KeyKind::kInt && b.whole) return v.as_int() <= b.i;
  return v.as_real() <= b.d;
}

// Keys in order of first appearance, found again by hashing.
class KeyGroups {
 public:
  explicit KeyGroups(std::size_t expected = 16);

  // The key's group, a new one when it is first seen; -1 for a missing key.
  std::int32_t add(const ValueKey& k);
  // The key's group, or -1.
  std::int32_t find(const ValueKey& k) const;

  const std::vector<ValueKey>& keys() const { return keys_; }
  std::size_t size() const { return keys_.size(); }

 private:
  void grow();

  std::vector<std::int32_t> slots_;
  std::vector<ValueKey> keys_;
  std::vector<std::uint64_t> hashes_;
  std::size_t mask_ = 0;
};

}  // namespace orvik::fairness
