// ProxyFairnessOps: the class, its operations in their order, and what its module imports.
#include "bind/fairness/runtime_fairness_ops.hpp"

#include "bind/class_builder.hpp"
#include "bind/fairness/runtime.hpp"
#include "bind/module_state.hpp"

namespace orvik::bind::fairness {

namespace {

struct State {
  py::module_ module;
  StockOps stock;
};
State& state() { return module_state<State>(); }

}  // namespace

void register_proxy_fairness_ops(py::module_& m) {
  state().module = m;
  m.attr("ast") = py::module_::import("ast");
  m.attr("np") = py::module_::import("numpy");
  m.attr("general_utils") = py::module_::import("service.runtime.utils.general_utils");

  ClassBuilder builder(
      m, "ProxyFairnessOps",
      "Class for utility methods on the fairness configuration and the distribution of correlated "
      "attributes");
  builder
      .def_classmethod(
          "get_protected_attributes", {"fairness_config", "subscription"},
          [](py::object, py::object fairness_config, py::object subscription) {
            return get_protected_attributes(fairness_config, subscription);
          },
          "Names of the attributes that the subscription's output schema marks \"meta-field\".")
      .def_classmethod(
          "get_feature_details", {"attribute", "features"},
          [](py::object, py::object attribute, py::object features) {
            return get_feature_details(attribute, features);
          },
          "The attribute details entry of an attribute, or None.")
      .def_classmethod(
          "is_protected_attr_config_modified", {"existing_config", "new_config", "protected_attributes"},
          [](py::object cls, py::object existing_config, py::object new_config,
             py::object protected_attributes) {
            return is_protected_attr_config_modified(cls, existing_config, new_config, protected_attributes);
          },
          "Whether the protected attributes or their groups changed; completes the new details.")
      .def_classmethod(
          "get_formatted_range", {"range"},
          [](py::object, py::object range) { return get_formatted_range(range); },
          "The range text \"lower-upper\" of a range.")
      .def_classmethod(
          "is_protected_attribute", {"fairness_configuration", "fairness_attribute"},
          [](py::object, py::object fairness_configuration, py::object fairness_attribute) {
            return is_protected_attribute(fairness_configuration, fairness_attribute);
          },
          "Whether the attribute is among the recorded protected attributes.")
      .def_classmethod(
          "co_related_attributes_exist",
          {"fairness_configuration", "fairness_attribute", Param("feature_details", py::none())},
          [](py::object cls, py::object fairness_configuration, py::object fairness_attribute,
             py::object feature_details) {
            return co_related_attributes_exist(cls, fairness_configuration, fairness_attribute,
                                               feature_details);
          },
          "Whether the attribute's details list correlated attributes.")
      .def_classmethod(
          "skip_perturbation",
          {"fairness_configuration", "fairness_attribute", Param("feature_details", py::none())},
          [](py::object cls, py::object fairness_configuration, py::object fairness_attribute,
             py::object feature_details) {
            return skip_perturbation(cls, fairness_configuration, fairness_attribute, feature_details);
          },
          "Whether the attribute is protected and has no correlated attributes.")
      .def_classmethod(
          "compute_correlated_attr_distribution",
          {"data", "fairness_configuration", "inputs", "fairness_attribute", "maj_min",
           Param("is_majority", py::bool_(false))},
          [](py::object cls, py::object data, py::object fairness_configuration, py::object inputs,
             py::object fairness_attribute, py::object maj_min, py::object is_majority) {
            return compute_correlated_attr_distribution(state().module, state().stock, cls, data,
                                                        fairness_configuration, inputs, fairness_attribute,
                                                        maj_min, is_majority);
          },
          "Distribution rows of each correlated attribute over the labels, within one group.")
      .def_classmethod(
          "get_attr_value_disribution",
          {"df", "attr_value", "label", "label_column", "is_favourable", "total_rows_percent"},
          [](py::object, py::object df, py::object attr_value, py::object label, py::object label_column,
             py::object is_favourable, py::object total_rows_percent) {
            return get_attr_value_disribution(df, attr_value, label, label_column, is_favourable,
                                              total_rows_percent);
          },
          "One distribution row, or None when no row holds the label.")
      .def_classmethod(
          "get_numerical_range", {"range_str"},
          [](py::object cls, py::object range_str) { return get_numerical_range(cls, range_str); },
          "The [lower, upper] range of a range text.")
      .def_classmethod(
          "get_numeric_value", {"value"},
          [](py::object, py::object value) { return get_numeric_value(value); },
          "The value as an integer when it is whole, else as a real.")
      .def_classmethod(
          "process_indirect_bias", {"fairness_config", "subscription"},
          [](py::object cls, py::object fairness_config, py::object subscription) {
            return process_indirect_bias(cls, fairness_config, subscription);
          },
          "Whether indirect-bias processing has to run; records the protected attributes.")
      .def_classmethod(
          "does_correlation_information_exist", {"attribute_details"},
          [](py::object cls, py::object attribute_details) {
            return does_correlation_information_exist(cls, attribute_details);
          },
          "Whether the details hold valid correlation information.")
      .def_classmethod(
          "validate_correlated_attributes", {"correlated_attributes"},
          [](py::object, py::object correlated_attributes) {
            return validate_correlated_attributes(correlated_attributes);
          },
          "Whether a stored proxy list is well formed.")
      .def_classmethod(
          "validate_maj_min_mapping", {"correlated_maj_min", "maj_min", "correlated_attributes"},
          [](py::object cls, py::object correlated_maj_min, py::object maj_min,
             py::object correlated_attributes) {
            return validate_maj_min_mapping(cls, correlated_maj_min, maj_min, correlated_attributes);
          },
          "Whether a stored majority/minority mapping fits the groups and the proxy list.")
      .def_classmethod(
          "get_correlations_for_maj_min_group", {"correlated_maj_min", "maj_min_group"},
          [](py::object, py::object correlated_maj_min, py::object maj_min_group) {
            return get_correlations_for_maj_min_group(correlated_maj_min, maj_min_group);
          },
          "The correlations of the first stored entry of the group, or None.")
      .def_classmethod(
          "get_distinct_attribute_values", {"df", "attribute"},
          [](py::object, py::object df, py::object attribute) {
            return get_distinct_attribute_values(state().module, df, attribute);
          },
          "The distinct values, or the bins, of an attribute.");

  py::dict ns = builder.cls().attr("__dict__");
  state().stock.rows = ns["get_attr_value_disribution"].attr("__func__");
  state().stock.distinct = ns["get_distinct_attribute_values"].attr("__func__");
}

}  // namespace orvik::bind::fairness
