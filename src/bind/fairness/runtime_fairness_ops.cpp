// ProxyFairnessOps: the class, its operations in their order, and what its module imports.
#include "bind/class_builder.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/fairness_forms.hpp"
#include "bind/module_state.hpp"

namespace orvik::bind::fairness {

namespace forms = ::orvik::bind::fairness_forms;

namespace {

// What proxy_fairness_ops keeps while it is loaded: the module, whose `general_utils` (the outside
// binning that a deployment or a test may replace) is read at every use, and the stock operations.
struct State {
  // Assigned at the start of register_proxy_fairness_ops and never reassigned afterwards. The two
  // lambdas hand it to their operations at each call, so a module attribute set after loading,
  // such as a replacement general_utils, is the one those operations see.
  py::module_ module;
  // Empty until the end of register_proxy_fairness_ops, where it is filled from the finished
  // class. It is handed only to compute_correlated_attr_distribution, which gets the rows and
  // distinct-values functions through it rather than by name.
  StockOps stock;
};
// Returns a reference to the module's single State, not a copy. The lambdas call state() inside
// their bodies, at call time. They are written before stock is filled, so a State captured when
// the lambda was made would still hold the empty stock.
State& state() { return module_state<State>(); }

}  // namespace

// An attribute is named as the configuration names it; any other value matches none.
constexpr const char* kAttributeName = "compared with the names the configuration holds";

// Goes with is_protected_attr_config_modified. Only existing_config and protected_attributes are
// marked read_by_first_step, so only they are read before this step decides. When the step
// answers, new_config is never held to the parameters form, and a malformed new_config then raises
// nothing.
constexpr FirstStep kNoProtectedAttributesStep{
    &no_protected_attributes_step,
    "a protected_attributes of None or with no names removes existing_config's "
    "\"protected_attributes\" and returns False before new_config is checked"};
// Goes only with co_related_attributes_exist, where fairness_configuration is not marked
// read_by_first_step. A truthy feature_details therefore settles the answer with the configuration
// unchecked. skip_perturbation takes the same parameters but no first step, so there the
// configuration is held to its form even when details are given.
constexpr FirstStep kGivenDetailsStep{
    &given_details_step,
    "a true feature_details is held to its form and answers before fairness_configuration is checked"};

// Works in four steps: it stores the module, attaches ast, numpy and general_utils as attributes
// of it, and defines every classmethod on ProxyFairnessOps. Then it copies two of the class's
// functions into stock. stock can only be filled once the class exists, so that step must stay
// last.
void register_proxy_fairness_ops(py::module_& m) {
  // Stored before anything else, so the module is in place before any operation of the class can
  // be called.
  state().module = m;
  // Attached to the module rather than kept in State, so the operations reach these libraries
  // through the same module object they are handed.
  m.attr("ast") = py::module_::import("ast");
  m.attr("np") = py::module_::import("numpy");
  // A failed import raises here, before the ClassBuilder runs, and the module is then left without
  // ProxyFairnessOps. Because the name is an ordinary module attribute, assigning another object
  // to it after loading changes the binning that get_distinct_attribute_values uses, with no
  // rebuild.
  m.attr("general_utils") = py::module_::import("service.runtime.utils.general_utils");

  // The third argument is the class description. It sets out the forms that the Arg checks below
  // enforce, and each def_classmethod then documents its own parameters. A change to a form in
  // fairness_forms should be matched in this text, since nothing ties the two together.
  ClassBuilder builder(
      m, "ProxyFairnessOps",
      "Class for utility methods on the fairness configuration and the distribution of correlated "
      "attributes\n"
      "\n"
      "Fairness configuration: {\"parameters\": {\"features\": [attribute details], "
      "\"protected_attributes\": [names], \"process_indirect_bias\": flag}}.\n"
      "Attribute details: {\"feature\": name, \"majority\", \"minority\": lists of groups (values, or "
      "[lower, upper] ranges), \"correlated_attributes\": proxy list, \"correlated_majority\", "
      "\"correlated_minority\": majority/minority mappings, \"is_protected_attribute\": True}.\n"
      "Proxy list and majority/minority mappings: as AssociationScanner and BandAssigner return them.\n"
      "Distribution row: {\"correlated_feature_value\": value or [lower, upper] bin, \"count\": the "
      "value's rows with the label, \"label\": label or [lower, upper] label range, "
      "\"total_rows_percent\": the value's rows / the group's rows, rounded to 2 places, times 100, "
      "\"is_favourable\": whether the label is favourable}.\n"
      "A frame of another kind (a Spark frame, a column, None) where a pandas frame goes raises TypeError "
      "naming the argument, the kind it takes and the kind given, and a column name the frame holds twice "
      "ValueError naming it, before any work.\n"
      "A configuration, parameters mapping, attribute details or inputs mapping is held to its form before "
      "any work: one that is no mapping raises TypeError naming the argument (AttributeError for the "
      "details that does_correlation_information_exist reads); a key spelt near a key it reads "
      "(\"minorty\", \"Parameters\") raises ValueError naming both, and an \"is_protected_attribute\" that "
      "is no truth value (the text \"true\") raises TypeError naming its place. Details without "
      "\"feature\", or inputs without one of their three keys, raise KeyError naming the key. Keys other "
      "than \"feature\" may be absent; an operation that reads an absent one (\"parameters\", "
      "\"features\") raises KeyError naming the argument and the key.\n"
      "Only int64 and float64 columns (NumPy's element types) are numeric: their groups and values may be "
      "[lower, upper] ranges, and their values are binned. Every other column (bool, boolean, Int64, "
      "Float64, int32, float32, category ...) is read by its distinct values, compared by equality. A "
      "group given as text is read by the protected attribute's dtype: as that text on an object or string "
      "column, as True or False on a bool column, else as a Python literal: a text that is none (F on a "
      "category column of texts) raises the literal reader's ValueError or SyntaxError naming the column and "
      "the group, so pass such a group as the column holds it, a text as its quoted literal (\"'F'\"). A "
      "string column is read as the object column of its texts.");
  // Each def_classmethod takes the name, an optional FirstStep, the Params in argument order, the
  // callable and its text. A Param that carries a value, such as py::none() or py::bool_(false),
  // makes that argument optional with that default. Only the two operations that need State go
  // through lambdas; the others are passed as plain function pointers.
  builder
      .def_classmethod(
          "get_protected_attributes",
          {Param("fairness_config", Arg::mapping(forms::parameters_form(), "parameters mapping")),
           Param("subscription", Arg::any("the subscription, read along its path"))},
          &get_protected_attributes,
          "The protected attributes of the subscription's output schema.\n"
          "\n"
          "fairness_config: the configuration's \"parameters\" mapping.\n"
          "subscription: mapping read at entity.asset_properties.output_data_schema.fields.\n"
          "Returns the names of \"features\", in order, whose schema field has the modeling_role "
          "\"meta-field\".")
      .def_classmethod(
          "get_feature_details",
          {Param("attribute", Arg::any("compared with each entry's \"feature\"")),
           Param("features", Arg::any("a list of attribute details, walked in order"))},
          &get_feature_details,
          "The details of one attribute.\n"
          "\n"
          "attribute: the attribute's name.\n"
          "features: the list of attribute details.\n"
          "Returns the first entry whose \"feature\" equals the name (the entry itself), or None.")
      .def_classmethod(
          "is_protected_attr_config_modified", kNoProtectedAttributesStep,
          {Param("existing_config",
                 Arg::mapping(forms::parameters_form(), "parameters mapping").read_by_first_step()),
           Param("new_config", Arg::mapping(forms::parameters_form(), "parameters mapping")),
           Param("protected_attributes", Arg::column_list().or_none().read_by_first_step())},
          &is_protected_attr_config_modified,
          "Whether the protected attributes or their groups changed.\n"
          "\n"
          "existing_config: the existing \"parameters\" mapping; loses \"protected_attributes\" when "
          "protected_attributes is empty.\n"
          "new_config: the new \"parameters\" mapping; its details gain the keys only the existing details "
          "hold. Not looked at when protected_attributes is None or empty: the answer is then False.\n"
          "protected_attributes: the new list of protected attribute names, or None.")
      .def_classmethod(
          "get_formatted_range",
          {Param("range", Arg::any("any indexable pair; the entry refuses only what is no "
                                   "sequence of two values and a real edge that is not finite"))},
          &get_formatted_range,
          "The range text of a range.\n"
          "\n"
          "range: any indexable pair [lower, upper] (a list, a tuple, a NumPy array ...); each "
          "edge is written as its str() whatever its kind: [18, 30] gives \"18-30\", ['a', 'b'] "
          "\"a-b\" and [None, 3] \"None-3\". Refused are only: None, a text, bytes, a set, a dict "
          "or any other value that is no sequence (TypeError); a sequence of fewer than two "
          "values (IndexError) or of more (ValueError); and an edge that is a NaN or infinite "
          "real number (ValueError).\n"
          "Returns \"lower-upper\".")
      .def_classmethod(
          "is_protected_attribute",
          {Param("fairness_configuration",
                 Arg::mapping(forms::configuration_form(), "fairness configuration")),
           Param("fairness_attribute", Arg::any(kAttributeName))},
          &is_protected_attribute,
          "Whether an attribute is protected.\n"
          "\n"
          "fairness_configuration: the whole configuration.\n"
          "fairness_attribute: the attribute's name, looked up in parameters.protected_attributes.")
      .def_classmethod(
          "co_related_attributes_exist", kGivenDetailsStep,
          {Param("fairness_configuration",
                 Arg::mapping(forms::configuration_form(), "fairness configuration")),
           Param("fairness_attribute", Arg::any(kAttributeName)),
           Param("feature_details", py::none(), Arg::any("None, false or an attribute's details"))},
          &co_related_attributes_exist,
          "Whether an attribute's details list correlated attributes.\n"
          "\n"
          "fairness_configuration: the whole configuration; not looked at when feature_details is given.\n"
          "fairness_attribute: the attribute's name.\n"
          "feature_details: its details; when empty or None they are looked up in the configuration.")
      .def_classmethod(
          "skip_perturbation",
          {Param("fairness_configuration",
                 Arg::mapping(forms::configuration_form(), "fairness configuration")),
           Param("fairness_attribute", Arg::any(kAttributeName)),
           Param("feature_details", py::none(), Arg::any("None, false or an attribute's details"))},
          &skip_perturbation,
          "Whether an attribute is protected and has no correlated attributes.\n"
          "\n"
          "fairness_configuration: the whole configuration.\n"
          "fairness_attribute: the attribute's name.\n"
          "feature_details: its details; when empty or None they are looked up in the configuration. Not "
          "looked at for an attribute that is not protected: the answer is then False.")
      .def_classmethod(
          "compute_correlated_attr_distribution",
          {Param("data", Arg::pandas_frame()),
           Param("fairness_configuration",
                 Arg::any("read only for a group that has rows, and held to the configuration's form there")),
           Param("inputs", Arg::mapping(forms::inputs_form(), "inputs mapping")),
           Param("fairness_attribute", Arg::column_name().or_none()),
           Param("maj_min", Arg::any("the groups, compared with the stored ones")),
           Param("is_majority", py::bool_(false), Arg::truth())},
          [](py::object cls, py::object data, py::object fairness_configuration, py::object inputs,
             py::object fairness_attribute, py::object maj_min, py::object is_majority) {
            // Both state() reads happen here, per call, so stock already holds the two functions
            // copied at the end of registration. As an example, with is_majority left at its
            // default False, the operation reads "correlated_minority" for the group. It returns
            // {} without reading fairness_configuration when no row of data is in that group.
            return compute_correlated_attr_distribution(state().module, state().stock, cls, data,
                                                        fairness_configuration, inputs, fairness_attribute,
                                                        maj_min, is_majority);
          },
          "Distribution rows of each correlated attribute over the labels, within one group.\n"
          "\n"
          "data: pandas frame with the protected attribute, the label column and the correlated attributes, "
          "each held once (a name held twice raises ValueError naming it).\n"
          "fairness_configuration: the whole configuration; the stored correlations of the group are used. "
          "It "
          "is read only for a group that has rows, and then held to its form (a value that is no mapping "
          "raises TypeError naming it).\n"
          "inputs: {\"class_label\": label column, \"favourable_class\": [labels], "
          "\"unfavourable_class\": [labels]}; a label that is a list is a [lower, upper] range; a text given "
          "for a list of labels raises TypeError.\n"
          "fairness_attribute: the protected attribute's column name.\n"
          "maj_min: the group: a value, a [lower, upper] range, or its text (read as a Python literal on a "
          "column that is neither object, string nor bool: \"'F'\" for the text F of a category column).\n"
          "is_majority: true reads \"correlated_majority\", false \"correlated_minority\"; it takes True, "
          "False, a number or None, which reads as false, and anything else (a text such as \"false\", a "
          "list) raises TypeError naming it.\n"
          "A protected attribute, label column or stored correlated attribute that data lacks raises "
          "KeyError "
          "naming it, what it was for and the columns held.\n"
          "Returns {attribute: [distribution rows]}; {} when no row is in the group.")
      .def_classmethod(
          "get_attr_value_disribution",
          {Param("df", Arg::pandas_frame()), Param("attr_value", Arg::any("written into the row")),
           Param("label", Arg::any("a label or a [lower, upper] range of labels")),
           Param("label_column", Arg::column_name().or_none()),
           Param("is_favourable", Arg::any("written into the row")),
           Param("total_rows_percent",
                 Arg::any("a real number, placed in the row as it is (NaN too); checked by the entry"))},
          &get_attr_value_disribution,
          "One distribution row.\n"
          "\n"
          "df: pandas frame of the rows holding the value.\n"
          "attr_value: the value or bin, placed in the row.\n"
          "label: the label, or a [lower, upper] label range.\n"
          "label_column: the label column's name.\n"
          "is_favourable: placed in the row.\n"
          "total_rows_percent: a real number, placed in the row; a number given as text raises "
          "TypeError.\n"
          "Returns the row, or None when no row of df holds the label.")
      .def_classmethod(
          "get_numerical_range", {Param("range_str", Arg::any("a range's text, read by the entry"))},
          &get_numerical_range,
          "The range of a range text.\n"
          "\n"
          "range_str: text \"lower-upper\", as get_formatted_range writes it. A hyphen that opens "
          "an edge is its sign and one after an exponent mark the exponent's, so negative edges "
          "and exponents read back: \"-5.5--3\" gives [-5.5, -3]. Only the first two edges are "
          "read. None raises TypeError, a text without a hyphen IndexError, and an edge that is no "
          "number ValueError.\n"
          "Returns [lower, upper], each as get_numeric_value gives it: read through a float, so an "
          "integer edge beyond 2**53 comes back as the nearest float's integer.")
      .def_classmethod(
          "get_numeric_value", {Param("value", Arg::any("a number or its text, read by the entry"))},
          &get_numeric_value,
          "A number read from a value.\n"
          "\n"
          "value: a number or its text; None or another kind raises TypeError, a text that is no "
          "number ValueError.\n"
          "Returns an int when the value is whole, else a float.")
      .def_classmethod(
          "process_indirect_bias",
          {Param("fairness_config", Arg::mapping(forms::configuration_form(), "fairness configuration")),
           Param("subscription", Arg::any("the subscription, read along its path"))},
          &process_indirect_bias,
          "Whether indirect-bias processing has to run.\n"
          "\n"
          "fairness_config: the whole configuration; gets parameters.protected_attributes and each "
          "protected attribute's \"is_protected_attribute\".\n"
          "subscription: mapping whose output schema marks the protected attributes.\n"
          "True when parameters.process_indirect_bias is \"true\" or a protected attribute lacks valid "
          "correlation information.")
      .def_classmethod("does_correlation_information_exist",
                       {Param("attribute_details", Arg::mapping(forms::details_read_with_get_form(),
                                                                "attribute details mapping"))},
                       &does_correlation_information_exist,
                       "Whether attribute details hold valid correlation information.\n"
                       "\n"
                       "attribute_details: one entry of parameters.features.")
      .def_classmethod(
          "validate_correlated_attributes",
          {Param("correlated_attributes", Arg::any("the stored proxy list, checked entry by entry"))},
          &validate_correlated_attributes,
          "Whether a stored proxy list is well formed.\n"
          "\n"
          "correlated_attributes: the proxy list; every entry a dict with a \"correlation_value\".")
      .def_classmethod(
          "validate_maj_min_mapping",
          {Param("correlated_maj_min", Arg::any("the stored mapping, checked entry by entry")),
           Param("maj_min", Arg::any("the groups, compared with the stored ones")),
           Param("correlated_attributes", Arg::any("the stored proxy list, checked entry by entry"))},
          &validate_maj_min_mapping,
          "Whether a stored majority/minority mapping fits the groups and the proxy list.\n"
          "\n"
          "correlated_maj_min: the stored mapping.\n"
          "maj_min: the configured groups; each needs one entry.\n"
          "correlated_attributes: the proxy list whose attributes each entry must name.")
      .def_classmethod(
          "get_correlations_for_maj_min_group",
          {Param("correlated_maj_min", Arg::any("the stored mapping, walked in order")),
           Param("maj_min_group", Arg::any("compared with each entry's \"feature_value\""))},
          &get_correlations_for_maj_min_group,
          "The stored correlations of one group.\n"
          "\n"
          "correlated_maj_min: the stored majority/minority mapping.\n"
          "maj_min_group: the group.\n"
          "Returns the \"correlations\" of the first entry whose \"feature_value\" equals the group, or "
          "None.")
      .def_classmethod(
          "get_distinct_attribute_values",
          {Param("df", Arg::pandas_frame()), Param("attribute", Arg::column_name().or_none())},
          [](py::object df, py::object attribute) {
            // The module goes in so that general_utils.get_numerical_bins is looked up at this
            // call. For example, an int64 column [3, 1, 3] has 3 rows, fewer than 5, so no binning
            // happens and the result is [{"feature_value": 3}, {"feature_value": 1}]. The lambda
            // declares only df and attribute, the two Params given.
            return get_distinct_attribute_values(state().module, df, attribute);
          },
          "The values of an attribute as value entries.\n"
          "\n"
          "df: pandas frame.\n"
          "attribute: the column name.\n"
          "Returns [{\"feature_value\": value}]: the bins of general_utils.get_numerical_bins for an int64 "
          "or float64 column of at least 5 rows, else the distinct values in order of appearance.");

  // Read only after every def_classmethod above has run, so both names below are present. Indexing
  // the class __dict__ yields the classmethod objects themselves. Plain attribute access on the
  // class would instead give methods already bound to it.
  py::dict ns = builder.cls().attr("__dict__");
  // A classmethod object's __func__ is the function underneath it, with nothing bound.
  // compute_correlated_attr_distribution therefore gets the same callable that
  // get_attr_value_disribution wraps, held in stock rather than found by name on the class.
  state().stock.rows = ns["get_attr_value_disribution"].attr("__func__");
  // Filled the same way, so the distinct-values step inside compute_correlated_attr_distribution
  // runs the function registered for get_distinct_attribute_values, together with that function's
  // binning rule.
  state().stock.distinct = ns["get_distinct_attribute_values"].attr("__func__");
}

}  // namespace orvik::bind::fairness
