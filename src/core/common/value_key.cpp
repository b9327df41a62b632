/*
 * Hashes bytes eight at a time from a length-dependent seed, so equal texts always hash alike.
 */
#include "core/common/value_key.hpp"

namespace orvik::common {

std::uint64_t text_hash(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (bytes * 0x9e3779b97f4a7c15ULL);
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001b3ULL;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  // The last up to seven bytes, packed lowest first, are XORed in unmixed.
  for (std::size_t k = 0; i < bytes; ++i, k += 8) tail |= static_cast<std::uint64_t>(p[i]) << k;
  return h ^ tail;
}

}  // namespace orvik::common
