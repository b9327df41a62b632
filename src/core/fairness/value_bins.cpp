/*
 * Helpers for grouping rows by weight and by value bins. order_by_weight ranks positions heaviest
 * first. bin_edges turns bin lower and upper edges into bucket boundaries, and
 * counts_per_lower_edge maps a bucketizer's per-bucket counts over those boundaries back onto the
 * bins' lower edges.
 */
#include "core/fairness/value_bins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace orvik::fairness {

std::vector<std::size_t> order_by_weight(const std::vector<double>& weights) {
  std::vector<std::size_t> order(weights.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable sort keeps ties in given order: weights {2, 5, 2} give {1, 0, 2}.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
  return order;
}

std::vector<double> bin_edges(const std::vector<double>& lower_edges,
                              const std::vector<double>& upper_edges) {
  if (lower_edges.empty() || lower_edges.size() != upper_edges.size()) return {};
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> edges;
  edges.reserve(lower_edges.size() + 3);
  edges.push_back(-inf);
  // Sorts a copy, leaving the caller's order intact: lower {10, 0}, upper {20, 10} give {-inf, 0,
  // 10, just above 20, +inf}.
  std::vector<double> sorted = lower_edges;
  std::sort(sorted.begin(), sorted.end());
  edges.insert(edges.end(), sorted.begin(), sorted.end());
  double last_split = sorted.back();
  // Lower {0, 10} with upper {5, 8}: largest upper 8 is not above 10, so end is 10.1.
  double end = *std::max_element(upper_edges.begin(), upper_edges.end());
  // A bucket excludes its upper limit; stepping one representable value past the largest upper edge
  // keeps that value inside the last bin.
  end = end <= last_split ? last_split + 0.1 : std::nextafter(end, inf);
  edges.push_back(end);
  edges.push_back(inf);
  return edges;
}

std::vector<std::int64_t> counts_per_lower_edge(const std::vector<double>& edges,
                                                const std::vector<double>& bucket_indices,
                                                const std::vector<std::int64_t>& bucket_counts,
                                                const std::vector<double>& lower_edges) {
  std::unordered_map<double, std::int64_t> by_edge;
  for (std::size_t i = 0; i < bucket_indices.size() && i < bucket_counts.size(); ++i) {
    double index = bucket_indices[i];
    // The negated test also skips NaN indices; indices past the last edge are skipped too.
    if (!(index >= 0.0) || index >= static_cast<double>(edges.size())) continue;
    // Each bucket is keyed by its lower boundary; rows in bucket 0 land under -inf and are
    // reported only if -inf is itself a lower edge.
    by_edge[edges[static_cast<std::size_t>(index)]] += bucket_counts[i];
  }
  std::vector<std::int64_t> counts;
  counts.reserve(lower_edges.size());
  for (double edge : lower_edges) {
    auto it = by_edge.find(edge);
    // A lower edge with no filled bucket reports 0; repeated lower edges each report the same sum.
    counts.push_back(it == by_edge.end() ? 0 : it->second);
  }
  return counts;
}

}  // namespace orvik::fairness
