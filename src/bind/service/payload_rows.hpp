// Payload rows of the service rules: the drop of incomplete rows before a check, and the marks that a
// rule writes into the caller's result table through the "scoring_id" column.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "bind/buffer.hpp"
#include "bind/value_index.hpp"

namespace orvik::bind::service {

namespace py = pybind11;

// The payload without the rows that miss a value in any of `columns`, as
// `payload.dropna(subset=columns)` gives it (and with its errors). When no row misses a value the
// payload itself is returned, or a copy of it with `copy_when_complete`.
py::object complete_rows(py::handle payload, py::handle columns, bool copy_when_complete);

// `label in frame_columns` (a frame's column index), false also when the look-up itself fails (an
// unhashable label): the caller then lets the data library raise its own error.
bool holds_label(py::handle frame_columns, py::handle label);

// Sets the column named by `rule`'s id in `result_df` to 1 in every row whose "scoring_id"
// (`result_scoring`, that column of `result_df`) equals one of the payload's "scoring_id" values
// (`payload_scoring`) at the row positions `rows`. The assignment is made even when no row matches, so the
// column always exists after. A result table of no rows, where rows are to be marked, raises ValueError
// naming the rule and both indexes (the result table's and `payload_scoring`'s) before any mark.
void mark_scoring_rows(py::handle result_df, py::handle result_scoring, py::handle payload_scoring,
                       const std::vector<std::int64_t>& rows, py::handle rule);

}  // namespace orvik::bind::service
