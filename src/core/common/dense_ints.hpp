// Lookup of 64-bit integers among a few stored ones through a direct table over their range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace orvik::common {

// Values of 64-bit integer cells through a direct table over the stored integers' range; values outside
// the range clamp (or wrap) to one last entry, so a lookup takes no branch.
class DenseInts {
 public:
  // False when the stored integers lie too far apart for a direct table. `keys` are (integer, value)
  // pairs; `outside` is the value of every other integer.
  bool build(std::span<const std::pair<std::int64_t, std::int32_t>> keys, std::int32_t outside);

  std::int32_t value(std::int64_t v) const {
    return values_[std::min(static_cast<std::uint64_t>(v) - base_, outside_)];
  }
  const std::int32_t* data() const { return values_.data(); }
  std::uint64_t base() const { return base_; }
  std::uint64_t outside() const { return outside_; }

 private:
  std::uint64_t base_ = 0;
  std::uint64_t outside_ = 0;  // index of the last entry
  std::vector<std::int32_t> values_;
};

}  // namespace orvik::common
