// The operations of ProxyFairnessOps: fairness configuration checks and distribution rows.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik::bind::fairness {

namespace py = pybind11;

// Configuration checks.
py::list get_protected_attributes(py::object fairness_config, py::object subscription);
py::object get_feature_details(py::object attribute, py::object features);
// Like the other checks that take `cls`, it gets the class object and compares the existing and
// new configurations over the given protected attributes.
bool is_protected_attr_config_modified(py::object cls, py::object existing_config, py::object new_config,
                                       py::object protected_attributes);
bool is_protected_attribute(py::object fairness_configuration, py::object fairness_attribute);
bool co_related_attributes_exist(py::object cls, py::object fairness_configuration,
                                 py::object fairness_attribute, py::object feature_details);
bool skip_perturbation(py::object cls, py::object fairness_configuration, py::object fairness_attribute,
                       py::object feature_details);
bool process_indirect_bias(py::object cls, py::object fairness_config, py::object subscription);
bool does_correlation_information_exist(py::object cls, py::object attribute_details);
bool validate_correlated_attributes(py::object correlated_attributes);
bool validate_maj_min_mapping(py::object cls, py::object correlated_maj_min, py::object maj_min,
                              py::object correlated_attributes);
py::object get_correlations_for_maj_min_group(py::object correlated_maj_min, py::object maj_min_group);

// Distribution rows. `stock` tells whether the class still has this module's own row and value
// operations, so the rows may be counted in one pass instead of through the class.
struct StockOps {
  // This module's own row operation, held so it can be told apart from one the class puts in its
  // place.
  py::object rows;      // get_attr_value_disribution
  // The same for the distinct-values operation. The class must still have both of this module's
  // operations before the rows are counted in one pass.
  py::object distinct;  // get_distinct_attribute_values
};

// Takes the module and `stock` as well as `cls`. When `stock` shows that the class keeps this
// module's operations, the rows are counted in one pass; otherwise each count goes through the
// class.
py::dict compute_correlated_attr_distribution(const py::module_& m, const StockOps& stock, py::object cls,
                                              py::object data, py::object fairness_configuration,
                                              py::object inputs, py::object fairness_attribute,
                                              py::object maj_min, py::object is_majority);
// Returns a plain object, not a dict as the correlated distribution does, so callers should not
// assume its shape.
py::object get_attr_value_disribution(py::object df, py::object attr_value, py::object label,
                                      py::object label_column, py::object is_favourable,
                                      py::object total_rows_percent);
py::list get_distinct_attribute_values(const py::module_& m, py::object df, py::object attribute);
py::str get_formatted_range(py::object range);
// Takes `cls` as the checks do, while the range helpers next to it take only their value.
py::list get_numerical_range(py::object cls, py::object range_str);
py::object get_numeric_value(py::object value);

}  // namespace orvik::bind::fairness
