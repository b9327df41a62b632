#include "core/common/dense_ints.hpp"

namespace orvik::common {

bool DenseInts::build(std::span<const std::pair<std::int64_t, std::int32_t>> keys, std::int32_t outside) {
  values_.clear();
  if (keys.empty()) {
    // Every integer is outside: one entry answers all.
    base_ = 0;
    outside_ = 0;
    values_.assign(1, outside);
    return true;
  }
  std::int64_t lo = keys.front().first, hi = lo;
  for (const auto& [k, v] : keys) {
    lo = std::min(lo, k);
    hi = std::max(hi, k);
  }
  // In unsigned arithmetic, so keys at both ends of the range give the true distance.
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  if (span >= (std::uint64_t{1} << 22) || span >= 64 * keys.size() + 4096) return false;
  base_ = static_cast<std::uint64_t>(lo);
  outside_ = span + 1;
  values_.assign(span + 2, outside);
  for (const auto& [k, v] : keys) values_[static_cast<std::uint64_t>(k) - base_] = v;
  return true;
}

}  // namespace orvik::common
