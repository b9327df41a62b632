// Helpers shared by the batch rules: called directly by the rule modules, and published to Python by the
// constraint_utils module.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace orvik::bind::batch {

namespace py = pybind11;

// Resolves the Python objects the helpers use; every module that calls them does this while it loads.
void load_constraint_utils();

// (learn the distribution rule, learn the range rule) for a rule's columns under the user overrides.
py::tuple check_user_override(py::object column_names, py::object constraint_kind, py::object user_overrides);

// The bucket limit of a column (ValueError for a modifier that is no finite number).
py::int_ get_max_bins_for_column(py::object column_name, py::object approx_distinct_counts,
                                 py::object max_ranges_modifier);

// Raises TypeError, naming the argument (or the mapping's key) and the type, for a max_ranges_modifier
// that get_max_bins_for_column could not read as a number: a text, or a mapping holding a value that is
// no number; and ValueError, naming it and the range, for one whose bucket limit no bucket count holds:
// NaN, an infinity, or a number past 2**63 / BASE_MAX_BINS. None and every other number pass.
void require_ranges_modifier(py::handle max_ranges_modifier);

// Spark summary percentile names of the lower and upper tail bounds.
py::list get_tail_thresholds(py::object tail_discard_threshold);

// The id text of a rule: a name-based UUID of its name and columns.
py::str get_constraint_id(py::object constraint_name, py::object columns);

// The text key of a category.
py::str get_processed_key(py::handle value);

// A NumPy number or decimal as the plain Python number of the same value; anything else as it is.
py::object get_primitive_value(py::handle value);

// The inclusive limits of a span widened by LIMIT_BUFFER of its width on each side.
std::pair<double, double> limits_with_buffer(double lo, double hi);
py::tuple get_limits_with_buffer(py::handle min_value, py::handle max_value);

}  // namespace orvik::bind::batch
