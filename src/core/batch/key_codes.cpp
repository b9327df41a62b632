#include "core/batch/key_codes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvik::batch {

std::uint64_t real_bits(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

std::uint64_t text_hash(const void* data, std::size_t length, int kind) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t nbytes = length * static_cast<std::size_t>(kind);
  std::uint64_t h =
      0x9e3779b97f4a7c15ULL ^ (nbytes * 0xff51afd7ed558ccdULL) ^ static_cast<std::uint64_t>(kind);
  while (nbytes >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
    p += 8;
    nbytes -= 8;
  }
  if (nbytes > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, nbytes);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
  }
  return h;
}

namespace {

// Keys spread over at most this many consecutive integers are looked up in a direct table.
constexpr std::uint64_t kDenseSpan = 1 << 16;

// Integer keys usually are a few small category numbers: a direct table indexed by the value's
// distance from the smallest key answers each row with one load and no branch. False when the keys
// spread too wide for that.
template <typename Value, typename Table>
bool dense_codes(std::span<const Value> values, const Table& keys, std::int32_t* out) {
  if (keys.empty()) return false;
  auto lo = std::numeric_limits<Value>::max();
  auto hi = std::numeric_limits<Value>::min();
  keys.for_each([&](Value k, std::int32_t) {
    lo = std::min(lo, k);
    hi = std::max(hi, k);
  });
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
  if (span == 0 || span > kDenseSpan) return false;
  std::vector<std::int32_t> direct(span + 1, -1);  // the last entry answers every value outside
  keys.for_each([&](Value k, std::int32_t code) {
    direct[static_cast<std::uint64_t>(k) - static_cast<std::uint64_t>(lo)] = code;
  });
  const auto base = static_cast<std::uint64_t>(lo);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(values[i]) - base;  // wraps for values below lo
    out[i] = direct[std::min(d, span)];
  }
  return true;
}

}  // namespace

void int_codes(std::span<const std::int64_t> values, const IntKeyTable& keys, std::int32_t* out) {
  if (dense_codes(values, keys, out)) return;
  for (std::size_t i = 0; i < values.size(); ++i)
    out[i] = keys.find(values[i], static_cast<std::uint64_t>(values[i]));
}

void uint_codes(std::span<const std::uint64_t> values, const UIntKeyTable& keys, std::int32_t* out) {
  if (dense_codes(values, keys, out)) return;
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = keys.find(values[i], values[i]);
}

void real_codes(std::span<const double> values, const RealKeys& keys, std::int32_t* out) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    if (std::isnan(v)) {
      out[i] = keys.nan_code;
    } else {
      const std::uint64_t b = real_bits(v);
      out[i] = keys.by_bits.find(b, b);
    }
  }
}

}  // namespace orvik::batch
