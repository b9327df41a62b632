// Canonical keys of cell values: Python's `==` reduced to what C++ can hash and compare.
//
// 1, 1.0 and True are one key, a text never equals a number and NaN equals nothing. Every number
// that equals a 64-bit integer therefore becomes that integer, every other real keeps its bits, and a
// text is compared by its code units (Python stores equal texts with the same unit width). Values that
// have no such form are Python's to compare.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvik::common {

enum class KeyKind : std::uint8_t {
  kMissing,  // a missing value: equals nothing
  kInt,
  kReal,
  kText,
  kPython,  // a value only Python can compare; `bits` may number it among a caller's such values
};

struct ValueKey {
  KeyKind kind = KeyKind::kMissing;
  std::uint8_t width = 0;  // kText: code unit size, 1, 2 or 4 bytes
  std::uint64_t bits =
      0;  // kInt: the integer; kReal: the double's bits; kText: code units; kPython: a number
  const void* text = nullptr;  // kText: the code units, owned elsewhere

  static ValueKey integer(std::int64_t v) {
    ValueKey k;
    k.kind = KeyKind::kInt;
    k.bits = static_cast<std::uint64_t>(v);
    return k;
  }

  // A whole number within 64-bit range is that integer's key; NaN is missing.
  static ValueKey real(double v) {
    if (std::isnan(v)) return {};
    // [-2^63, 2^63): the doubles that convert to int64 without overflow.
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0 && std::trunc(v) == v) {
      return integer(static_cast<std::int64_t>(v));
    }
    ValueKey k;
    k.kind = KeyKind::kReal;
    k.bits = std::bit_cast<std::uint64_t>(v);
    return k;
  }

  static ValueKey unsigned_integer(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return integer(static_cast<std::int64_t>(v));
    const double d = static_cast<double>(v);
    // Above 2^63 a double is an exact integer; it equals v only when no rounding happened.
    if (d < 18446744073709551616.0 && static_cast<std::uint64_t>(d) == v) return real(d);
    return python();
  }

  static ValueKey text_of(const void* data, std::size_t units, int width) {
    ValueKey k;
    k.kind = KeyKind::kText;
    k.width = static_cast<std::uint8_t>(width);
    k.bits = units;
    k.text = data;
    return k;
  }

  static ValueKey python(std::uint64_t number = 0) {
    ValueKey k;
    k.kind = KeyKind::kPython;
    k.bits = number;
    return k;
  }

  bool missing() const { return kind == KeyKind::kMissing; }
  bool number() const { return kind == KeyKind::kInt || kind == KeyKind::kReal; }
  std::int64_t as_int() const { return static_cast<std::int64_t>(bits); }
  double as_real() const {
    return kind == KeyKind::kInt ? static_cast<double>(as_int()) : std::bit_cast<double>(bits);
  }
  std::size_t text_bytes() const { return static_cast<std::size_t>(bits) * width; }
};

// A missing key equals nothing, itself included.
inline bool operator==(const ValueKey& a, const ValueKey& b) {
  if (a.kind != b.kind || a.bits != b.bits || a.kind == KeyKind::kMissing) return false;
  if (a.kind != KeyKind::kText) return true;
  return a.width == b.width && (a.text == b.text || std::memcmp(a.text, b.text, a.text_bytes()) == 0);
}

inline std::uint64_t mix_bits(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Hash of a text's bytes; equal texts hash alike.
std::uint64_t text_hash(const void* data, std::size_t bytes);

// Equal keys hash alike.
inline std::uint64_t key_hash(const ValueKey& k) {
  switch (k.kind) {
    case KeyKind::kInt:
      return mix_bits(k.bits);
    case KeyKind::kReal:
      return mix_bits(k.bits ^ 0x5bd1e9955bd1e995ULL);
    case KeyKind::kText:
      return mix_bits(text_hash(k.text, k.text_bytes()) ^ 0x2545f4914f6cdd1dULL);
    case KeyKind::kPython:
      return mix_bits(k.bits ^ 0x165667b1ULL);
    case KeyKind::kMissing:
      break;
  }
  return 0;
}

}  // namespace orvik::common
