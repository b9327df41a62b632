// Payload rows of the service rules: the drop of incomplete rows before a check, and the marks that a
// rule writes into the caller's result table through the "scoring_id" column.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace orvik::bind {

namespace py = pybind11;

// The payload without the rows that miss a value in any of `columns`, as
// `payload.dropna(subset=columns)` gives it (and with its errors). When no row misses a value the
// payload itself is returned, or a copy of it with `copy_when_complete`.
py::object complete_rows(py::handle payload, py::handle columns, bool copy_when_complete);

// The cells of a column as a one-dimensional object array: the values an element-wise apply sees.
py::array column_objects(py::handle column);

// The values of `series` at the row positions `positions` (ascending).
py::object values_at(py::handle series, const std::vector<std::int64_t>& positions);

// Sets the column `rule_id` of `result_df` to 1 in every row whose "scoring_id" (`result_scoring`, that
// column of `result_df`) is among `ids`.
void mark_scoring_rows(py::handle result_df, py::handle result_scoring, py::handle rule_id, py::handle ids);

}  // namespace orvik::bind
