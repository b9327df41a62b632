/*
 * Hashing and lookup of payload values against the batch rules' key tables. real_bits and
 * text_hash give each value an exact-form key, and int_codes, uint_codes and real_codes write one
 * key position per value, or -1 where no key matches. clear_missing_codes and code_unmasked_nans
 * then overwrite codes according to a column's missing mask.
 */
#include "core/batch/key_codes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/dense_ints.hpp"

namespace orvik::batch {

std::uint64_t real_bits(double v) {
  std::uint64_t bits;
  // Copies the bit pattern, so -0.0 and 0.0 give different keys, as RealKeys needs.
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

std::uint64_t text_hash(const void* data, std::size_t length, int kind) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t nbytes = length * static_cast<std::size_t>(kind);
  // The seed mixes in the byte count and the unit width, so texts of different lengths or widths
  // start from different states before their code units are folded in 8 bytes at a time.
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
    // A tail shorter than 8 bytes is zero-padded into one word, so it is hashed the same way as a
    // full word.
    std::uint64_t w = 0;
    std::memcpy(&w, p, nbytes);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 29;
  }
  return h;
}

namespace {

// Integer keys usually are a few small category numbers: a direct table answers each row with one load
// and no branch. False when the keys spread too wide for that. Unsigned keys go in by their bit
// pattern: the table's distances are taken modulo 2^64, so they come out the same.
template <typename Value, typename Table>
bool dense_codes(std::span<const Value> values, const Table& keys, std::int32_t* out) {
  std::vector<std::pair<std::int64_t, std::int32_t>> pairs;
  keys.for_each([&](Value k, std::int32_t code) { pairs.emplace_back(static_cast<std::int64_t>(k), code); });
  common::DenseInts direct;
  // With no keys, or with keys that DenseInts does not build a table for, the caller falls back to
  // the hashed lookup.
  if (pairs.empty() || !direct.build(pairs, -1)) return false;
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = direct.value(static_cast<std::int64_t>(values[i]));
  return true;
}

}  // namespace

void int_codes(std::span<const std::int64_t> values, const IntKeyTable& keys, std::int32_t* out) {
  if (dense_codes(values, keys, out)) return;
  // The integer's own bit pattern serves as its hash. KeyTable mixes that hash before probing.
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
    // NaN is checked first: it is a missing value and matches no key, even though its bit pattern
    // could otherwise be looked up like any other real.
    if (std::isnan(v)) {
      out[i] = -1;
    } else {
      const std::uint64_t b = real_bits(v);
      out[i] = keys.by_bits.find(b, b);
    }
  }
}

void clear_missing_codes(const std::uint8_t* missing, std::size_t n, std::int32_t* out) {
  // Overrides every code whose mask byte is non-zero, whatever the lookup wrote there.
  for (std::size_t i = 0; i < n; ++i) out[i] = missing[i] != 0 ? -1 : out[i];
}

void code_unmasked_nans(std::span<const double> values, const std::uint8_t* missing, std::int32_t code,
                        std::int32_t* out) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Only NaNs the mask leaves unmarked get the code; masked NaNs keep whatever code they already
    // hold.
    if (std::isnan(values[i]) && missing[i] == 0) out[i] = code;
  }
}

}  // namespace orvik::batch
