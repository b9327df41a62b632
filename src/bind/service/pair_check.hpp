// The service pair rule's check: the payload rows whose (source, target) cells equal a stored rare pair
// are marked in the caller's result table.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace orvik::bind::service {

namespace py = pybind11;

// Interns the names the check reads; called once while the rule's module loads.
void load_pair_check();

// Marks the rows of `payload` holding one of the rule's stored pairs (the rule `self`: its
// `rare_combinations`, `src_col_name`, `trgt_col_name`, `id` and `columns`) and returns the violation
// info, or {}. Cells equal to nothing (missing ones included) never match, so a payload with incomplete
// rows gives the marks of its complete rows. `result_df` is read, and refused unless it is a pandas frame,
// only once a row is to be marked: a check that marks nothing leaves whatever was given untouched. With
// `whole_payload`, a stored-pair list that cannot be read
// gives nothing rather than its error, so that the caller can let the incomplete-row drop decide first.
std::optional<py::object> check_pairs(py::handle self, py::handle payload, py::handle result_df,
                                      bool whole_payload);

// True when the rule's own check may read `payload` whole instead of after the drop of incomplete rows:
// the rule's columns are its two pair columns, and the payload is a plain frame that holds them and a
// "scoring_id" column once each, with no setting that counts further values as missing.
bool checks_whole_payload(py::handle self, py::handle payload);

}  // namespace orvik::bind::service
