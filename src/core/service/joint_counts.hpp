// Joint row counts of (source group, target category), the input of the rare-pair test when a pair
// rule learns from an in-memory table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace orvik::service {

class JointCounts {
 public:
  // Row i belongs to source group `source_codes[i]` and holds target unique `target_codes[i]` (negative:
  // missing); `target_position` maps a target unique to its category position (negative: no category).
  JointCounts(std::span<const std::int64_t> source_codes, std::span<const std::int64_t> target_codes,
              std::span<const std::int32_t> target_position, std::size_t groups, std::size_t categories);

  std::int64_t get(std::size_t group, std::int32_t category) const {
    const std::uint64_t cell =
        static_cast<std::uint64_t>(group) * categories_ + static_cast<std::uint64_t>(category);
    if (!dense_.empty()) return dense_[cell];
    auto it = sparse_.find(cell);
    return it == sparse_.end() ? 0 : it->second;
  }

 private:
  std::size_t categories_;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::uint64_t, std::int64_t> sparse_;
};

// Rare target category positions of every source group, by the shared rarity rule. Groups whose
// `group_count` is negative (no category of the column statistics) get no pairs.
std::vector<std::vector<std::int32_t>> rare_pairs_by_group(const JointCounts& joint,
                                                           std::span<const double> group_count,
                                                           std::span<const double> category_count,
                                                           std::int64_t total_rows, double threshold);

}  // namespace orvik::service
