#include "core/service/joint_counts.hpp"

#include "core/common/rare_pairs.hpp"

namespace orvik::service {

namespace {
// Above this many cells the table is kept sparse (32 MB of dense counts).
constexpr std::uint64_t kMaxDenseCells = std::uint64_t{1} << 23;
}  // namespace

JointCounts::JointCounts(std::span<const std::int64_t> source_codes,
                         std::span<const std::int64_t> target_codes,
                         std::span<const std::int32_t> target_position, std::size_t groups,
                         std::size_t categories)
    : categories_(categories) {
  const std::uint64_t cells = static_cast<std::uint64_t>(groups) * categories;
  const bool dense = cells <= kMaxDenseCells;
  if (dense) dense_.assign(cells == 0 ? 1 : cells, 0);
  const std::size_t n = source_codes.size();
  const auto uniques = static_cast<std::int64_t>(target_position.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = source_codes[i];
    const std::int64_t u = target_codes[i];
    if (s < 0 || static_cast<std::uint64_t>(s) >= groups || u < 0 || u >= uniques) continue;
    const std::int32_t t = target_position[static_cast<std::size_t>(u)];
    if (t < 0) continue;
    const std::uint64_t cell = static_cast<std::uint64_t>(s) * categories + static_cast<std::uint64_t>(t);
    if (dense) {
      ++dense_[cell];
    } else {
      ++sparse_[cell];
    }
  }
}

std::vector<std::vector<std::int32_t>> rare_pairs_by_group(const JointCounts& joint,
                                                           std::span<const double> group_count,
                                                           std::span<const double> category_count,
                                                           std::int64_t total_rows, double threshold) {
  std::vector<std::vector<std::int32_t>> out(group_count.size());
  for (std::size_t g = 0; g < group_count.size(); ++g) {
    if (group_count[g] < 0) continue;
    common::rare_targets(
        group_count[g], category_count, total_rows, [&](std::int32_t t) { return joint.get(g, t); }, out[g],
        threshold);
  }
  return out;
}

}  // namespace orvik::service
