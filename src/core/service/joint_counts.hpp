// The rare pairs of a pair rule learnt from an in-memory table: joint row counts of (source group,
// target category) taken only where the rarity band can hold a pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvik::service {

// Rare target category positions (ascending) of every source group, by the shared rarity rule. Row i
// belongs to source group `source_codes[i]` (negative: missing) and holds target unique
// `target_codes[i]` (negative: missing); `target_position` maps a target unique to its category
// position (negative: no category). Group g is the source category at `group_category[g]` of
// `source_count` (negative: none of the column statistics, and no pairs).
std::vector<std::vector<std::int32_t>> rare_pairs_by_group(std::span<const std::int64_t> source_codes,
                                                           std::span<const std::int64_t> target_codes,
                                                           std::span<const std::int32_t> target_position,
                                                           std::span<const std::int64_t> group_category,
                                                           std::span<const double> source_count,
                                                           std::span<const double> category_count,
                                                           std::int64_t total_rows, double threshold);

}  // namespace orvik::service
