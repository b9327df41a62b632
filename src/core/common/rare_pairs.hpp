// The rarity rule of category pairs, shared by the in-memory pair rule and the Spark learners.
//
// A pair (s, t) is rare when its expected joint count e = int((support(s) * support(t) * threshold) * N)
// lies strictly between 2 and int(0.02 * N) and the pair occurs fewer than e times. The arithmetic is
// done in double precision in exactly this order so that it agrees with the same formula in Python.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orvik::common {

inline constexpr double kCategoryProportionThreshold = 0.1;
inline constexpr std::int64_t kRareLowerThreshold = 2;

inline double support(double count, double total_rows) { return count / total_rows; }

// The expected joint count before truncation, from the lift (the product of the two supports).
inline double expected_joint_product(double lift, double total_rows,
                                     double threshold = kCategoryProportionThreshold) {
  return (lift * threshold) * total_rows;
}

inline std::int64_t expected_joint_count(double src_support, double trg_support, double total_rows,
                                         double threshold = kCategoryProportionThreshold) {
  return static_cast<std::int64_t>((src_support * trg_support * threshold) * total_rows);
}

inline std::int64_t rare_upper_threshold(std::int64_t total_rows) {
  return static_cast<std::int64_t>(0.02 * static_cast<double>(total_rows));
}

// Positions (into `trg_counts`) of the targets that are rare together with one source category.
// `joint(t)` gives the observed joint count of the source with target position t.
template <typename JointFn>
void rare_targets(double src_count, std::span<const double> trg_counts, std::int64_t total_rows,
                  JointFn&& joint, std::vector<std::int32_t>& out,
                  double threshold = kCategoryProportionThreshold) {
  out.clear();
  const double n = static_cast<double>(total_rows);
  const std::int64_t upper = rare_upper_threshold(total_rows);
  if (upper <= kRareLowerThreshold + 1 || total_rows <= 0) return;
  const double ss = support(src_count, n);
  for (std::size_t t = 0; t < trg_counts.size(); ++t) {
    const std::int64_t e = expected_joint_count(ss, support(trg_counts[t], n), n, threshold);
    if (e > kRareLowerThreshold && e < upper && joint(static_cast<std::int32_t>(t)) < e) {
      out.push_back(static_cast<std::int32_t>(t));
    }
  }
}

}  // namespace orvik::common
