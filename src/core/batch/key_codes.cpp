#include "core/batch/key_codes.hpp"

#include <cmath>

namespace orvik::batch {

std::uint64_t real_bits(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

void text_codes(std::span<const TextRef> values, const TextKeyTable& keys, std::int32_t* out) {
  // Runs of one and the same object are common in payload columns; look each run up once.
  const void* last = nullptr;
  std::int32_t last_code = -1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TextRef& v = values[i];
    if (v.data != last || last == nullptr) {
      last = v.data;
      last_code = keys.find(v, static_cast<std::uint64_t>(v.hash));
    }
    out[i] = last_code;
  }
}

void int_codes(std::span<const std::int64_t> values, const IntKeyTable& keys, std::int32_t* out) {
  for (std::size_t i = 0; i < values.size(); ++i)
    out[i] = keys.find(values[i], static_cast<std::uint64_t>(values[i]));
}

void uint_codes(std::span<const std::uint64_t> values, const UIntKeyTable& keys, std::int32_t* out) {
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
