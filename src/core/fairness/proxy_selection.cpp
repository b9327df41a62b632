/*
 * Filters shares by the cut-off, orders them strongest first with ties in feature order and caps
 * them at max_proxies; both the minimum-share pass and the cumulative fallback read only these
 * capped candidates.
 */
#include "core/fairness/proxy_selection.hpp"

#include <algorithm>

namespace orvik::fairness {

std::vector<std::size_t> select_proxies(const std::vector<double>& shares, double cut_off,
                                        const ProxyThresholds& limits) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    if (shares[i] > cut_off) candidates.push_back(i);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return shares[a] > shares[b]; });
  if (candidates.size() > limits.max_proxies) candidates.resize(limits.max_proxies);

  std::vector<std::size_t> selected;
  for (std::size_t i : candidates) {
    if (shares[i] >= limits.min_share) selected.push_back(i);
  }
  if (!selected.empty()) return selected;

  double leading_sum = 0.0;
  for (std::size_t i : candidates) leading_sum += shares[i];
  // Written as a negation so a NaN sum also gives no proxies.
  if (!(leading_sum >= limits.cumulative_share)) return selected;
  // With capped shares 0.3, 0.25, 0.2, min_share 0.4 and cumulative_share 0.5, none stands alone
  // and the run stops at 0.55.
  double running = 0.0;
  for (std::size_t i : candidates) {
    running += shares[i];
    selected.push_back(i);
    if (running >= limits.cumulative_share) break;
  }
  return selected;
}

}  // namespace orvik::fairness
