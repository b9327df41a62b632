// The rarity rule of category pairs, shared by the in-memory pair rule and the Spark learners.
//
// A pair (s, t) is rare when its expected joint count e = int((support(s) * support(t) * threshold) * N)
// lies strictly between 2 and int(0.02 * N) and the pair occurs fewer than e times. The arithmetic is
// done in double precision in exactly this order so that it agrees with the same formula in Python.
//
// Visiting every pair costs sources x targets, which columns of postcodes or product ids make too many.
// For one source, each step of the product is a multiplication or division by a fixed number, and
// IEEE rounding is monotone, so e moves in one direction as the target's count grows: in count order
// the targets inside the band form one run, found by two binary searches over the very products the
// every-pair visit computes. Only that run is looked at; with real row counts it holds at most about
// N * threshold / 3 pairs over all sources, since the products of their counts sum to at most N^2.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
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

inline std::int64_t rare_upper_threshold(std::int64_t total_rows) {
  return static_cast<std::int64_t>(0.02 * static_cast<double>(total_rows));
}

// The targets of one column pair ordered by count, ready to give each source's rare targets.
class RareBand {
 public:
  RareBand(std::span<const double> trg_counts, std::int64_t total_rows,
           double threshold = kCategoryProportionThreshold)
      : counts_(trg_counts),
        n_(static_cast<double>(total_rows)),
        threshold_(threshold),
        upper_(static_cast<double>(rare_upper_threshold(total_rows))) {
    // No integer lies strictly between 2 and an upper bound of 3 or less; a threshold that is no
    // number, or an infinite one, gives no count at all.
    if (total_rows <= 0 || upper_ <= static_cast<double>(kRareLowerThreshold + 1) ||
        !std::isfinite(threshold) || threshold == 0)
      return;
    by_count_.reserve(trg_counts.size());
    for (std::size_t t = 0; t < trg_counts.size(); ++t) {
      // A count that is no finite number gives no finite expected count: never in the band.
      if (std::isfinite(trg_counts[t])) by_count_.push_back(static_cast<std::int32_t>(t));
    }
    std::stable_sort(by_count_.begin(), by_count_.end(),
                     [&](std::int32_t a, std::int32_t b) { return counts_[a] < counts_[b]; });
  }

  // The truncated expected joint count of a source of support `ss` with target t, as a double (int()
  // of Python gives the same whole number; comparisons with counts stay exact below 2^53).
  double expected(double ss, std::int32_t t) const {
    return std::trunc(
        expected_joint_product(ss * support(counts_[static_cast<std::size_t>(t)], n_), n_, threshold_));
  }

  // Positions, into the target counts, of the targets whose expected joint count with a source of
  // `src_count` rows lies strictly between 2 and the upper threshold, in count order; each with that
  // expected count. `visit(t, e)`.
  template <typename Visit>
  void for_candidates(double src_count, Visit&& visit) const {
    if (by_count_.empty() || !std::isfinite(src_count) || src_count == 0) return;
    const double ss = support(src_count, n_);
    auto e_at = [&](std::int32_t t) { return expected(ss, t); };
    const double lower = static_cast<double>(kRareLowerThreshold);
    std::vector<std::int32_t>::const_iterator lo, hi;
    if ((ss > 0) == (threshold_ > 0)) {
      // e grows with the target's count.
      lo = std::partition_point(by_count_.begin(), by_count_.end(),
                                [&](std::int32_t t) { return e_at(t) <= lower; });
      hi = std::partition_point(lo, by_count_.end(), [&](std::int32_t t) { return e_at(t) < upper_; });
    } else {
      lo = std::partition_point(by_count_.begin(), by_count_.end(),
                                [&](std::int32_t t) { return e_at(t) >= upper_; });
      hi = std::partition_point(lo, by_count_.end(), [&](std::int32_t t) { return e_at(t) > lower; });
    }
    for (auto it = lo; it != hi; ++it) visit(*it, e_at(*it));
  }

  // Positions (into the target counts, ascending) of the targets that are rare together with one
  // source category. `joint(t)` gives the observed joint count of the source with target position t.
  template <typename JointFn>
  void rare_targets(double src_count, JointFn&& joint, std::vector<std::int32_t>& out) const {
    out.clear();
    for_candidates(src_count, [&](std::int32_t t, double e) {
      if (static_cast<double>(joint(t)) < e) out.push_back(t);
    });
    std::sort(out.begin(), out.end());
  }

 private:
  std::span<const double> counts_;
  double n_;
  double threshold_;
  double upper_;
  std::vector<std::int32_t> by_count_;  // positions of the finite target counts, ascending by count
};

// The first (source, target) pair, in the order sources x targets, whose expected joint count before
// truncation is no finite number (Python's int() refuses it), or nothing. Costs sources + targets: for
// a finite source count and threshold the product's size grows with the target count's size, so the
// largest target count tells whether a source has such a pair at all.
inline std::optional<std::pair<std::size_t, std::size_t>> first_unbounded_pair(
    std::span<const double> src_counts, std::span<const double> trg_counts, std::int64_t total_rows,
    double threshold = kCategoryProportionThreshold) {
  if (src_counts.empty() || trg_counts.empty()) return std::nullopt;
  const double n = static_cast<double>(total_rows);
  auto product = [&](double s, double t) {
    return expected_joint_product(support(s, n) * support(t, n), n, threshold);
  };
  bool any_unbounded_target = false;
  std::size_t largest = 0;
  for (std::size_t t = 0; t < trg_counts.size(); ++t) {
    if (!std::isfinite(trg_counts[t])) {
      any_unbounded_target = true;
    } else if (std::fabs(trg_counts[t]) > std::fabs(trg_counts[largest]) ||
               !std::isfinite(trg_counts[largest])) {
      largest = t;
    }
  }
  for (std::size_t s = 0; s < src_counts.size(); ++s) {
    if (std::isfinite(src_counts[s]) && std::isfinite(threshold) && !any_unbounded_target &&
        std::isfinite(product(src_counts[s], trg_counts[largest])))
      continue;
    for (std::size_t t = 0; t < trg_counts.size(); ++t) {
      if (!std::isfinite(product(src_counts[s], trg_counts[t]))) return std::make_pair(s, t);
    }
  }
  return std::nullopt;
}

}  // namespace orvik::common
