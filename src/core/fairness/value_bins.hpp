// Orderings and bucket edges behind the majority/minority mapping and the group counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvik::fairness {

// Positions of `weights` ordered largest first; equal weights keep their given order.
std::vector<std::size_t> order_by_weight(const std::vector<double>& weights);

// Bucket edges for counting rows into bins given by their lower and upper edges: -inf, the sorted lower
// edges, an end edge, +inf. The end edge lies just above the largest upper edge, so the largest value
// of the last bin is counted in it; when no upper edge lies above the largest lower edge, the end edge
// is that lower edge plus 0.1. No edges when there is no bin, or not as many lower as upper edges.
std::vector<double> bin_edges(const std::vector<double>& lower_edges, const std::vector<double>& upper_edges);

// Row counts per lower edge: bucket index i of `edges` (as a bucketizer numbers them) is keyed by
// edges[i]; the counts of each bin's lower edge are returned in the order of `lower_edges` (0 when
// its bucket holds no row).
std::vector<std::int64_t> counts_per_lower_edge(const std::vector<double>& edges,
                                                const std::vector<double>& bucket_indices,
                                                const std::vector<std::int64_t>& bucket_counts,
                                                const std::vector<double>& lower_edges);

}  // namespace orvik::fairness
