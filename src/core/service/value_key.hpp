// Canonical keys of cell values.
//
// Payload cells are matched against stored rule values with Python's `==`: 1, 1.0 and True are
// equal, a text never equals a number and NaN equals nothing. Every number that equals a 64-bit
// integer therefore becomes that integer, every other real keeps its bits, and a text is compared by
// its code units (Python stores equal texts with the same unit width). Values that have no such
// form are left to Python itself.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvik::service {

enum class KeyKind : std::uint8_t {
  kNone,  // a missing value: equals nothing
  kInt,
  kReal,
  kText,
  kPython,  // a number that no 64-bit integer or double equals: only Python can compare it
};

struct ValueKey {
  KeyKind kind = KeyKind::kNone;
  std::uint8_t width = 0;      // text code unit size: 1, 2 or 4 bytes
  std::uint64_t bits = 0;      // kInt: the integer; kReal: the double's bits
  const char* text = nullptr;  // kText: code units, owned elsewhere
  std::size_t text_bytes = 0;
  std::uint64_t hash = 0;
};

inline std::uint64_t mix_bits(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

inline ValueKey int_key(std::int64_t v) {
  ValueKey k;
  k.kind = KeyKind::kInt;
  k.bits = static_cast<std::uint64_t>(v);
  k.hash = mix_bits(k.bits);
  return k;
}

inline ValueKey real_key(double d) {
  if (std::isnan(d)) return ValueKey{};
  // [-2^63, 2^63): the doubles that convert to int64 without overflow.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d) {
    return int_key(static_cast<std::int64_t>(d));
  }
  ValueKey k;
  k.kind = KeyKind::kReal;
  std::memcpy(&k.bits, &d, sizeof d);
  k.hash = mix_bits(k.bits ^ 0x5bd1e9955bd1e995ULL);
  return k;
}

inline ValueKey uint_key(std::uint64_t v) {
  if (v <= static_cast<std::uint64_t>(INT64_MAX)) return int_key(static_cast<std::int64_t>(v));
  const double d = static_cast<double>(v);
  // Above 2^63 a double is an exact integer; it equals v only when no rounding happened.
  if (d < 18446744073709551616.0 && static_cast<std::uint64_t>(d) == v) return real_key(d);
  ValueKey k;
  k.kind = KeyKind::kPython;
  return k;
}

// `hash` must depend on the code units only, so that equal texts hash alike.
inline ValueKey text_key(const void* data, std::size_t units, int width, std::uint64_t hash) {
  ValueKey k;
  k.kind = KeyKind::kText;
  k.width = static_cast<std::uint8_t>(width);
  k.text = static_cast<const char*>(data);
  k.text_bytes = units * static_cast<std::size_t>(width);
  k.hash = mix_bits(hash ^ 0x2545f4914f6cdd1dULL);
  return k;
}

inline bool same_key(const ValueKey& a, const ValueKey& b) {
  if (a.kind != b.kind || a.bits != b.bits) return false;
  if (a.kind != KeyKind::kText) return true;
  return a.width == b.width && a.text_bytes == b.text_bytes && std::memcmp(a.text, b.text, a.text_bytes) == 0;
}

}  // namespace orvik::service
