// Row order of a class-balanced training table: every original row, then the drawn minority rows,
// then whole copies of the minority rows. One gather with this order replaces a chain of concatenations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvik::sentinel {

// Length of the order that balanced_row_order writes.
std::size_t balanced_row_count(std::size_t n_rows, std::size_t n_drawn, std::size_t n_minority,
                               std::size_t extra_copies);

// Writes 0..n_rows-1, then `drawn`, then `extra_copies` times `minority`, into `out`.
void balanced_row_order(std::size_t n_rows, const std::int64_t* drawn, std::size_t n_drawn,
                        const std::int64_t* minority, std::size_t n_minority, std::size_t extra_copies,
                        std::int64_t* out);

}  // namespace orvik::sentinel
