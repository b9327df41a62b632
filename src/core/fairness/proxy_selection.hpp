// Choice of proxy attributes from their shares of the summed absolute coefficients.
#pragma once

#include <cstddef>
#include <vector>

namespace orvik::fairness {

struct ProxyThresholds {
  double min_share;             // a proxy standing on its own needs at least this share
  double cumulative_share;      // the fallback takes leading candidates until their sum reaches this
  std::size_t max_proxies = 5;  // candidates considered, strongest first
};

// Positions (into `shares`) of the selected proxies, strongest first. Candidates are the shares above
// `cut_off`; equal shares keep their feature order. When no candidate reaches the minimum share on its
// own, the leading candidates are taken until their running sum reaches the cumulative share, provided
// all leading candidates together reach it.
std::vector<std::size_t> select_proxies(const std::vector<double>& shares, double cut_off,
                                        const ProxyThresholds& limits);

}  // namespace orvik::fairness
