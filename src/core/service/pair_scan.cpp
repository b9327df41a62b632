#include "core/service/pair_scan.hpp"

namespace orvik::service {

std::vector<std::uint8_t> pair_outcomes(const PairSet& pairs, std::int32_t sources, std::int32_t targets,
                                        std::size_t max_cells) {
  const auto rows = static_cast<std::size_t>(std::max(sources, 0)) + 2;
  const auto cols = static_cast<std::size_t>(std::max(targets, 0)) + 2;
  if (rows * cols > max_cells) return {};
  std::vector<std::uint8_t> out(rows * cols, kPairMiss);
  // Row and column 0 stand for kUnresolved, 1 for kNoMatch: a cell equal to nothing decides the row,
  // otherwise a cell Python must place leaves the row to it.
  for (std::size_t r = 0; r < rows; ++r) {
    if (r == 1) continue;
    out[r * cols] = kPairUnresolved;
    if (r == 0)
      for (std::size_t c = 2; c < cols; ++c) out[c] = kPairUnresolved;
  }
  const std::vector<std::uint8_t> dense = pairs.dense(sources, targets);
  for (std::size_t s = 0; s + 2 < rows; ++s) {
    for (std::size_t t = 0; t + 2 < cols; ++t) {
      out[(s + 2) * cols + t + 2] = dense[s * (cols - 2) + t] ? kPairHit : kPairMiss;
    }
  }
  return out;
}

bool same_increasing(const char* result, std::ptrdiff_t result_stride, const char* payload,
                     std::ptrdiff_t payload_stride, std::size_t rows) {
  auto at = [](const char* base, std::ptrdiff_t stride, std::size_t i) {
    std::int64_t v;
    std::memcpy(&v, base + static_cast<std::ptrdiff_t>(i) * stride, sizeof v);
    return v;
  };
  // Blocks without a branch inside, so a mismatch ends the work early without a test per row.
  constexpr std::size_t kBlock = 512;
  std::int64_t previous = rows > 0 ? at(result, result_stride, 0) : 0;
  bool same = rows == 0 || previous == at(payload, payload_stride, 0);
  for (std::size_t start = 1; start < rows && same; start += kBlock) {
    const std::size_t end = std::min(rows, start + kBlock);
    for (std::size_t i = start; i < end; ++i) {
      const std::int64_t id = at(result, result_stride, i);
      same &= (id == at(payload, payload_stride, i)) & (previous < id);
      previous = id;
    }
  }
  return same;
}

}  // namespace orvik::service
