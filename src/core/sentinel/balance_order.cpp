/*
 * Builds a gather order for a balanced table. The count function gives the length, and the caller
 * must size `out` to that length before calling the writer.
 */
#include "core/sentinel/balance_order.hpp"

#include <algorithm>
#include <numeric>

namespace orvik::sentinel {

std::size_t balanced_row_count(std::size_t n_rows, std::size_t n_drawn, std::size_t n_minority,
                               std::size_t extra_copies) {
  return n_rows + n_drawn + n_minority * extra_copies;
}

void balanced_row_order(std::size_t n_rows, const std::int64_t* drawn, std::size_t n_drawn,
                        const std::int64_t* minority, std::size_t n_minority, std::size_t extra_copies,
                        std::int64_t* out) {
  std::iota(out, out + n_rows, std::int64_t{0});
  // std::copy returns the end of what it wrote, so `out` moves forward past each block in turn.
  out = std::copy(drawn, drawn + n_drawn, out + n_rows);
  for (std::size_t c = 0; c < extra_copies; ++c) out = std::copy(minority, minority + n_minority, out);
}

}  // namespace orvik::sentinel
