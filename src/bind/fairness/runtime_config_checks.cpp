// Fairness configuration checks: which attributes are protected, whether their stored correlation
// information is valid, and whether a new configuration changes them.
#include "bind/fairness/fairness.hpp"
#include "bind/fairness_forms.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::fairness {

namespace forms = ::orvik::bind::fairness_forms;

namespace {
// Asks membership instead of subscripting, so callers can branch before reading a key that may be
// absent.
bool has_key(py::handle mapping, const char* key) { return contains(mapping, py::str(key)); }

// Passed to forms::needed as the description of what the required key holds.
constexpr const char* kHoldsParameters =
    "holds the parameters: {\"features\": [attribute details], \"protected_attributes\": [names], ...}";
constexpr const char* kHoldsFeatures = "holds the list of attribute details";

// The parameters of a whole configuration held to its form, which every operation that reads them needs.
py::object parameters_of(py::handle configuration, const char* arg_name) {
  return forms::needed(configuration, "parameters", arg_name, kHoldsParameters);
}

// The attribute details of a whole configuration.
py::object features_of(py::handle configuration, const char* arg_name) {
  // The nested location named for the features key; for arg_name "fairness_configuration" it is
  // fairness_configuration["parameters"].
  const std::string path = std::string(arg_name) + "[\"parameters\"]";
  return forms::needed(parameters_of(configuration, arg_name), "features", path.c_str(), kHoldsFeatures);
}
}  // namespace

// Keeps, in the order of the attribute details, each attribute whose schema field carries
// modeling_role "meta-field"; an attribute with no field of that name is left out.
py::list get_protected_attributes(py::object fairness_config, py::object subscription) {
  py::list out;
  py::object features = forms::needed(fairness_config, "features", "fairness_config", kHoldsFeatures);
  // The subscription must hold this nested path; each level is indexed directly.
  py::object fields = subscription["entity"]["asset_properties"]["output_data_schema"]["fields"];
  for (py::handle details : features) {
    py::object name = details["feature"];
    for (py::handle field : fields) {
      if (!compare_true(field["name"], name, Py_EQ)) continue;
      if (has_key(field, "metadata")) {
        py::object metadata = field["metadata"];
        if (has_key(metadata, "modeling_role") &&
            compare_true(metadata["modeling_role"], py::str("meta-field"), Py_EQ)) {
          out.append(name);
        }
      }
      // Only the first field whose name matches is examined, even when it has no metadata.
      break;
    }
  }
  return out;
}

// Holds the list to its form first, then returns the first matching mapping itself, not a copy, so
// callers that write into the result change the configuration; None when no entry matches.
py::object get_feature_details(py::object attribute, py::object features) {
  forms::hold(features, forms::features_form(), "list of attribute details", "features");
  for (py::handle details : features) {
    if (compare_true(details["feature"], attribute, Py_EQ))
      return py::reinterpret_borrow<py::object>(details);
  }
  return py::none();
}

// Answers False when the new list is None or empty, first removing any stored list from
// existing_config; nullopt leaves the question to the full check.
std::optional<py::object> no_protected_attributes_step(py::handle, const py::tuple& given) {
  py::handle existing_config = given[0];
  py::handle protected_attributes = given[2];
  if (!protected_attributes.is_none() && py::len(protected_attributes) > 0) return std::nullopt;
  if (has_key(existing_config, "protected_attributes"))
    existing_config.attr("__delitem__")("protected_attributes");
  return py::bool_(false);
}

bool is_protected_attr_config_modified(py::object cls, py::object existing_config, py::object new_config,
                                       py::object protected_attributes) {
  // An empty or missing list of protected attributes was answered by the first step.
  if (!has_key(existing_config, "protected_attributes")) return true;
  py::object existing = existing_config["protected_attributes"];
  // Order is ignored: ["a", "b"] against ["b", "a"] passes the length and set tests.
  if (py::len(existing) != py::len(protected_attributes)) return true;
  py::handle set = builtin_type(PySet_Type);
  if (!compare_true(set(existing), set(protected_attributes), Py_EQ)) return true;
  for (py::handle name : protected_attributes) {
    // Called through cls, so a subclass's lookup is used.
    py::object old_details = cls.attr("get_feature_details")(
        name, forms::needed(existing_config, "features", "existing_config", kHoldsFeatures));
    py::object new_details = cls.attr("get_feature_details")(
        name, forms::needed(new_config, "features", "new_config", kHoldsFeatures));
    for (const char* key : {"majority", "minority"}) {
      if (!compare_true(new_details[key], old_details[key], Py_EQ)) return true;
    }
    // Stored keys missing from the new details are copied into new_config's own mapping;
    // attributes after the first mismatch are never reached.
    for (py::handle key : old_details) {
      if (!contains(new_details, key)) new_details[key] = old_details[key];
    }
  }
  return false;
}

// False when the parameters hold no protected list; otherwise membership in it.
bool is_protected_attribute(py::object fairness_configuration, py::object fairness_attribute) {
  py::object parameters = parameters_of(fairness_configuration, "fairness_configuration");
  if (!has_key(parameters, "protected_attributes")) return false;
  return contains(parameters["protected_attributes"], fairness_attribute);
}

namespace {
// None details, a missing key or an empty list all count as no correlated attributes.
bool lists_correlated_attributes(py::handle details) {
  if (details.is_none() || !has_key(details, "correlated_attributes")) return false;
  return py::len(details["correlated_attributes"]) > 0;
}
}  // namespace

// Truthy details are held to their form and answered from directly; None or an empty mapping
// returns nullopt so the stored details are looked up.
std::optional<py::object> given_details_step(py::handle, const py::tuple& given) {
  py::handle feature_details = given[2];
  if (!truthy(feature_details)) return std::nullopt;
  forms::hold(feature_details, forms::details_form(), "attribute details mapping", "feature_details");
  return py::bool_(lists_correlated_attributes(feature_details));
}

bool co_related_attributes_exist(py::object cls, py::object fairness_configuration,
                                 py::object fairness_attribute, py::object) {
  // Details given (true) answered in the first step; the others are looked up.
  return lists_correlated_attributes(cls.attr("get_feature_details")(
      fairness_attribute, features_of(fairness_configuration, "fairness_configuration")));
}

// True only for a protected attribute without correlated attributes; both questions go through cls
// so overrides apply.
bool skip_perturbation(py::object cls, py::object fairness_configuration, py::object fairness_attribute,
                       py::object feature_details) {
  // An attribute that is not protected is never perturbed, whatever details come with it; the details
  // are held to their form by the question asked next.
  if (!truthy(cls.attr("is_protected_attribute")(fairness_configuration, fairness_attribute))) return false;
  return !truthy(cls.attr("co_related_attributes_exist")(fairness_configuration, fairness_attribute,
                                                         py::arg("feature_details") = feature_details));
}

bool process_indirect_bias(py::object cls, py::object fairness_config, py::object subscription) {
  py::object parameters = parameters_of(fairness_config, "fairness_config");
  if (has_key(parameters, "process_indirect_bias")) {
    // The flag is read as text, so True, "TRUE" and "true" all lower to "true"; any other flag
    // falls through to the schema.
    py::str flag(parameters["process_indirect_bias"]);
    if (compare_true(flag.attr("lower")(), py::str("true"), Py_EQ)) return true;
  }
  py::object names = cls.attr("get_protected_attributes")(parameters, subscription);
  if (names.is_none() || py::len(names) == 0) return false;
  // Writes the derived names into the configuration; each name comes from the features list, so
  // every lookup below finds its details.
  parameters["protected_attributes"] = names;
  for (py::handle name : names) {
    py::object details = cls.attr("get_feature_details")(name, parameters["features"]);
    details["is_protected_attribute"] = true;
    // Marking stops at the first attribute lacking valid correlation information, which answers
    // True.
    if (!truthy(cls.attr("does_correlation_information_exist")(details))) return true;
  }
  return false;
}

// Invalid or None correlated attributes fail; an empty list passes with no mapping to check;
// otherwise both the majority and minority mappings must validate.
bool does_correlation_information_exist(py::object cls, py::object attribute_details) {
  py::object correlated = get(attribute_details, "correlated_attributes");
  if (!truthy(cls.attr("validate_correlated_attributes")(correlated))) return false;
  if (py::len(correlated) == 0) return true;
  if (!truthy(cls.attr("validate_maj_min_mapping")(get(attribute_details, "correlated_majority"),
                                                   get(attribute_details, "majority"), correlated))) {
    return false;
  }
  return truthy(cls.attr("validate_maj_min_mapping")(get(attribute_details, "correlated_minority"),
                                                     get(attribute_details, "minority"), correlated));
}

bool validate_correlated_attributes(py::object correlated_attributes) {
  if (correlated_attributes.is_none()) return false;
  for (py::handle entry : correlated_attributes) {
    // Entries must be exact dicts, so dict subclasses fail; an empty list passes.
    if (!PyDict_CheckExact(entry.ptr())) return false;
    if (get(entry, "correlation_value").is_none()) return false;
  }
  return true;
}

// Each group needs one correlation per correlated attribute with a matching feature; for
// correlated features age and zip, correlations [age, age] match in length but partner only age,
// so 1 != 2 fails.
bool validate_maj_min_mapping(py::object cls, py::object correlated_maj_min, py::object maj_min,
                              py::object correlated_attributes) {
  if (correlated_maj_min.is_none()) return false;
  if (py::len(correlated_maj_min) != py::len(maj_min)) return false;
  const std::size_t wanted = py::len(correlated_attributes);
  for (py::handle group : maj_min) {
    py::object correlations = cls.attr("get_correlations_for_maj_min_group")(correlated_maj_min, group);
    if (correlations.is_none() || py::len(correlations) != wanted) return false;
    std::size_t partnered = 0;
    for (py::handle entry : correlated_attributes) {
      py::object feature = get(entry, "feature");
      for (py::handle correlation : correlations) {
        if (compare_true(get(correlation, "feature"), feature, Py_EQ)) {
          ++partnered;
          break;
        }
      }
    }
    if (partnered != wanted) return false;
  }
  return true;
}

// Returns the correlations of the first entry whose feature_value equals the group, or None when
// the mapping is None or has no such entry.
py::object get_correlations_for_maj_min_group(py::object correlated_maj_min, py::object maj_min_group) {
  if (correlated_maj_min.is_none()) return py::none();
  for (py::handle entry : correlated_maj_min) {
    if (compare_true(get(entry, "feature_value"), maj_min_group, Py_EQ)) return get(entry, "correlations");
  }
  return py::none();
}

}  // namespace orvik::bind::fairness
