#include "core/security/secret_compare.hpp"

#include <cstddef>

namespace orvik::security {

bool equal_constant_time(std::string_view given, std::string_view expected) noexcept {
  // Differences are folded into one accumulator through volatile reads, so the compiler cannot stop
  // at the first differing byte.
  const volatile unsigned char* g = reinterpret_cast<const volatile unsigned char*>(given.data());
  const volatile unsigned char* e = reinterpret_cast<const volatile unsigned char*>(expected.data());
  const std::size_t n = expected.size();
  const std::size_t m = given.size();
  unsigned char diff = m == n ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Past the end of a shorter input the loop goes on to the expected length; the length mismatch
    // above already decides the result, and the branch depends only on the input's own length.
    const unsigned char gi = i < m ? g[i] : static_cast<unsigned char>(~e[i]);
    diff |= static_cast<unsigned char>(gi ^ e[i]);
  }
  return diff == 0;
}

}  // namespace orvik::security
