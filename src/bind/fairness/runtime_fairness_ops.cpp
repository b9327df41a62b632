// ProxyFairnessOps: the class, its operations in their order, and what its module imports.
#include <memory>

#include "bind/class_builder.hpp"
#include "bind/fairness/runtime.hpp"
#include "bind/fairness/runtime_fairness_ops.hpp"

namespace orvik::bind::fairness {

void register_proxy_fairness_ops(py::module_& m) {
  m.attr("ast") = py::module_::import("ast");
  m.attr("np") = py::module_::import("numpy");
  m.attr("general_utils") = py::module_::import("service.runtime.utils.general_utils");
  auto stock = std::make_shared<StockOps>();

  ClassBuilder builder(m, "ProxyFairnessOps", py::tuple(),
                       "Class for utility methods on the fairness configuration and the distribution of correlated "
                       "attributes");
  builder
      .def_classmethod(
          "get_protected_attributes",
          [](py::object, py::object fairness_config, py::object subscription) {
            return get_protected_attributes(fairness_config, subscription);
          },
          py::arg("fairness_config"), py::arg("subscription"),
          "Names of the attributes that the subscription's output schema marks \"meta-field\".")
      .def_classmethod(
          "get_feature_details",
          [](py::object, py::object attribute, py::object features) { return get_feature_details(attribute, features); },
          py::arg("attribute"), py::arg("features"), "The attribute details entry of an attribute, or None.")
      .def_classmethod(
          "is_protected_attr_config_modified",
          [](py::object cls, py::object existing_config, py::object new_config, py::object protected_attributes) {
            return is_protected_attr_config_modified(cls, existing_config, new_config, protected_attributes);
          },
          py::arg("existing_config"), py::arg("new_config"), py::arg("protected_attributes"),
          "Whether the protected attributes or their groups changed; completes the new details.")
      .def_classmethod(
          "get_formatted_range", [](py::object, py::object range) { return get_formatted_range(range); },
          py::arg("range"), "The range text \"lower-upper\" of a range.")
      .def_classmethod(
          "is_protected_attribute",
          [](py::object, py::object fairness_configuration, py::object fairness_attribute) {
            return is_protected_attribute(fairness_configuration, fairness_attribute);
          },
          py::arg("fairness_configuration"), py::arg("fairness_attribute"),
          "Whether the attribute is among the recorded protected attributes.")
      .def_classmethod(
          "co_related_attributes_exist",
          [](py::object cls, py::object fairness_configuration, py::object fairness_attribute,
             py::object feature_details) {
            return co_related_attributes_exist(cls, fairness_configuration, fairness_attribute, feature_details);
          },
          py::arg("fairness_configuration"), py::arg("fairness_attribute"), py::arg("feature_details") = py::none(),
          "Whether the attribute's details list correlated attributes.")
      .def_classmethod(
          "skip_perturbation",
          [](py::object cls, py::object fairness_configuration, py::object fairness_attribute,
             py::object feature_details) {
            return skip_perturbation(cls, fairness_configuration, fairness_attribute, feature_details);
          },
          py::arg("fairness_configuration"), py::arg("fairness_attribute"), py::arg("feature_details") = py::none(),
          "Whether the attribute is protected and has no correlated attributes.")
      .def_classmethod(
          "compute_correlated_attr_distribution",
          [m, stock](py::object cls, py::object data, py::object fairness_configuration, py::object inputs,
                     py::object fairness_attribute, py::object maj_min, py::object is_majority) {
            return compute_correlated_attr_distribution(m, *stock, cls, data, fairness_configuration, inputs,
                                                        fairness_attribute, maj_min, is_majority);
          },
          py::arg("data"), py::arg("fairness_configuration"), py::arg("inputs"), py::arg("fairness_attribute"),
          py::arg("maj_min"), py::arg("is_majority") = false,
          "Distribution rows of each correlated attribute over the labels, within one group.")
      .def_classmethod(
          "get_attr_value_disribution",
          [](py::object, py::object df, py::object attr_value, py::object label, py::object label_column,
             py::object is_favourable, py::object total_rows_percent) {
            return get_attr_value_disribution(df, attr_value, label, label_column, is_favourable,
                                              total_rows_percent);
          },
          py::arg("df"), py::arg("attr_value"), py::arg("label"), py::arg("label_column"), py::arg("is_favourable"),
          py::arg("total_rows_percent"), "One distribution row, or None when no row holds the label.")
      .def_classmethod(
          "get_numerical_range",
          [](py::object cls, py::object range_str) { return get_numerical_range(cls, range_str); },
          py::arg("range_str"), "The [lower, upper] range of a range text.")
      .def_classmethod(
          "get_numeric_value", [](py::object, py::object value) { return get_numeric_value(value); },
          py::arg("value"), "The value as an integer when it is whole, else as a real.")
      .def_classmethod(
          "process_indirect_bias",
          [](py::object cls, py::object fairness_config, py::object subscription) {
            return process_indirect_bias(cls, fairness_config, subscription);
          },
          py::arg("fairness_config"), py::arg("subscription"),
          "Whether indirect-bias processing has to run; records the protected attributes.")
      .def_classmethod(
          "does_correlation_information_exist",
          [](py::object cls, py::object attribute_details) {
            return does_correlation_information_exist(cls, attribute_details);
          },
          py::arg("attribute_details"), "Whether the details hold valid correlation information.")
      .def_classmethod(
          "validate_correlated_attributes",
          [](py::object, py::object correlated_attributes) {
            return validate_correlated_attributes(correlated_attributes);
          },
          py::arg("correlated_attributes"), "Whether a stored proxy list is well formed.")
      .def_classmethod(
          "validate_maj_min_mapping",
          [](py::object cls, py::object correlated_maj_min, py::object maj_min, py::object correlated_attributes) {
            return validate_maj_min_mapping(cls, correlated_maj_min, maj_min, correlated_attributes);
          },
          py::arg("correlated_maj_min"), py::arg("maj_min"), py::arg("correlated_attributes"),
          "Whether a stored majority/minority mapping fits the groups and the proxy list.")
      .def_classmethod(
          "get_correlations_for_maj_min_group",
          [](py::object, py::object correlated_maj_min, py::object maj_min_group) {
            return get_correlations_for_maj_min_group(correlated_maj_min, maj_min_group);
          },
          py::arg("correlated_maj_min"), py::arg("maj_min_group"),
          "The correlations of the first stored entry of the group, or None.")
      .def_classmethod(
          "get_distinct_attribute_values",
          [m](py::object, py::object df, py::object attribute) { return get_distinct_attribute_values(m, df, attribute); },
          py::arg("df"), py::arg("attribute"), "The distinct values, or the bins, of an attribute.");

  py::dict ns = builder.cls().attr("__dict__");
  stock->rows = ns["get_attr_value_disribution"].attr("__func__");
  stock->distinct = ns["get_distinct_attribute_values"].attr("__func__");
}

}  // namespace orvik::bind::fairness
