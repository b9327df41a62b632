/*
 * For each source group, finds the target categories that a RareBand selects from that group's
 * joint counts. Rows are first bucketed by group with a counting sort. One tally over target
 * categories is then filled for a group, handed to the band, and cleared before the next group.
 */
#include "core/service/joint_counts.hpp"

#include "core/common/rare_pairs.hpp"

namespace orvik::service {

// The result has one list per entry of group_category; a group whose category is negative keeps an
// empty list.
std::vector<std::vector<std::int32_t>> rare_pairs_by_group(std::span<const std::int64_t> source_codes,
                                                           std::span<const std::int64_t> target_codes,
                                                           std::span<const std::int32_t> target_position,
                                                           std::span<const std::int64_t> group_category,
                                                           std::span<const double> source_count,
                                                           std::span<const double> category_count,
                                                           std::int64_t total_rows, double threshold) {
  const std::size_t groups = group_category.size();
  std::vector<std::vector<std::int32_t>> out(groups);
  const common::RareBand band(category_count, total_rows, threshold);

  // The rows of each group, by a counting sort on the group: each group's joint counts are then
  // tallied in one table over the target categories and cleared again, so no table of every
  // (group, category) cell is ever built.
  const std::size_t n = source_codes.size();
  const auto uniques = static_cast<std::int64_t>(target_position.size());
  // Returns -1 for a row whose source or target code is negative or out of range, so that row is
  // left out of both passes. target_position entries also index `tally`, so they must lie below
  // category_count.size().
  auto category_of = [&](std::size_t i) -> std::int32_t {
    const std::int64_t s = source_codes[i];
    const std::int64_t u = target_codes[i];
    if (s < 0 || static_cast<std::uint64_t>(s) >= groups || u < 0 || u >= uniques) return -1;
    return target_position[static_cast<std::size_t>(u)];
  };
  // start[g + 1] first counts group g's rows; the prefix sum then turns start[g] into group g's
  // first slot. With 3 rows in group 0 and 2 in group 1, start becomes [0, 3, 5].
  std::vector<std::size_t> start(groups + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (category_of(i) >= 0) ++start[static_cast<std::size_t>(source_codes[i]) + 1];
  for (std::size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
  std::vector<std::int32_t> row_category(start[groups]);
  {
    // Write cursors start at each group's first slot and advance as rows are placed.
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t t = category_of(i);
      if (t >= 0) row_category[next[static_cast<std::size_t>(source_codes[i])]++] = t;
    }
  }

  std::vector<std::int64_t> tally(category_count.size(), 0);
  for (std::size_t g = 0; g < groups; ++g) {
    if (group_category[g] < 0) continue;
    const std::span<const std::int32_t> rows(row_category.data() + start[g], start[g + 1] - start[g]);
    for (std::int32_t t : rows) ++tally[static_cast<std::size_t>(t)];
    // The band is given the group category's source count and reads joint counts through the
    // lambda while filling out[g].
    band.rare_targets(
        source_count[static_cast<std::size_t>(group_category[g])],
        [&](std::int32_t t) { return tally[static_cast<std::size_t>(t)]; }, out[g]);
    // Only the entries this group touched are reset, so clearing costs the group's rows, not every
    // category, and the tally is all zero again for the next group.
    for (std::int32_t t : rows) tally[static_cast<std::size_t>(t)] = 0;
  }
  return out;
}

}  // namespace orvik::service
