// Values of the runtime indirect-bias analysis reduced to what Python's equality looks at, so
// rows can be grouped by hashing without Python: numbers by value whatever their kind (1,
// 1.0 and True are one key), texts by their code points, a missing value never equal to anything.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvik::fairness {

enum class KeyKind : std::uint8_t { missing, integer, real, text, other };

struct ValueKey {
  KeyKind kind = KeyKind::missing;
  std::uint8_t width = 0;  // text: bytes per code point
  std::int64_t i = 0;      // integer: the value; text: code points; other: id given by the caller
  union {
    double d = 0.0;    // real: never NaN, never a whole number that an integer key could hold
    const void* data;  // text: the code points, owned by the caller's objects
  };

  static ValueKey integer(std::int64_t v) {
    ValueKey k;
    k.kind = KeyKind::integer;
    k.i = v;
    return k;
  }

  // A real that is a whole number within 64-bit range is the same key as that integer; NaN is missing.
  static ValueKey real(double v) {
    if (std::isnan(v)) return {};
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0 && std::trunc(v) == v) {
      return integer(static_cast<std::int64_t>(v));
    }
    ValueKey k;
    k.kind = KeyKind::real;
    k.d = v;
    return k;
  }

  static ValueKey text(const void* data, std::int64_t length, std::uint8_t width);

  static ValueKey other(std::int64_t id) {
    ValueKey k;
    k.kind = KeyKind::other;
    k.i = id;
    return k;
  }

  bool missing() const { return kind == KeyKind::missing; }
  bool number() const { return kind == KeyKind::integer || kind == KeyKind::real; }
  double as_real() const { return kind == KeyKind::integer ? static_cast<double>(i) : d; }
};

inline bool operator==(const ValueKey& a, const ValueKey& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case KeyKind::missing:
      return false;
    case KeyKind::integer:
    case KeyKind::other:
      return a.i == b.i;
    case KeyKind::real:
      return a.d == b.d;
    case KeyKind::text:
      return a.width == b.width && a.i == b.i &&
             (a.data == b.data || std::memcmp(a.data, b.data, static_cast<std::size_t>(a.i) * a.width) == 0);
  }
  return false;
}

std::uint64_t key_hash(const ValueKey& k);
std::uint64_t text_hash(const void* data, std::size_t bytes);

inline ValueKey ValueKey::text(const void* data, std::int64_t length, std::uint8_t width) {
  ValueKey k;
  k.kind = KeyKind::text;
  k.data = data;
  k.i = length;
  k.width = width;
  return k;
}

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
  if (v.kind == KeyKind::integer && b.whole) return v.i >= b.i;
  return v.as_real() >= b.d;
}
inline bool at_most(const ValueKey& v, const Bound& b) {
  if (v.kind == KeyKind::integer && b.whole) return v.i <= b.i;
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
