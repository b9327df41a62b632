// The forms of the indirect-bias analysis's mappings (bind/fairness_forms.hpp says what they declare).
// Values that the operations compare but never interpret (names, groups, the stored correlation
// information, whose well-formedness the validity checks answer for themselves) are declared as any value:
// their keys are still read, so a near spelling of them is refused.
#include "bind/fairness_forms.hpp"

#include <Python.h>

#include <string>

#include "bind/arguments.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::fairness_forms {

namespace {

using document::Field;
using document::Raises;
using document::Type;

// The operations read these keys by plain indexing: a mapping without one has always failed there with
// KeyError, which callers catch.
constexpr Raises kIndexed = Raises::kKeyError;

constexpr Form kName{.type = Type::kAny, .expects = "it takes an attribute's name, its column name"};
constexpr Form kAnyGroup{.type = Type::kAny, .expects = "a group is a value or a [lower, upper] range"};
constexpr Form kGroups{.type = Type::kList,
                       .expects = "the groups are a list of values or [lower, upper] ranges",
                       .items = &kAnyGroup,
                       .items_nullable = true};
constexpr Form kStored{.type = Type::kAny,
                       .expects =
                           "it takes the stored correlation information, as the proxy search and "
                           "BandAssigner give it"};
constexpr Form kTruth{.type = Type::kTruth,
                      .expects = "it takes a truth value, True or False, never its text"};
constexpr Form kFlag{.type = Type::kAny,
                     .expects =
                         "it takes a flag, which asks for the processing when its text is \"true\" in "
                         "any letter case"};
constexpr Form kNames{.type = Type::kList,
                      .expects = "the protected attributes are a list of attribute names",
                      .items = &kName,
                      .items_nullable = true};

constexpr Field kDetailsFields[] = {{"feature", &kName, false, /*required=*/true, kIndexed},
                                    {"majority", &kGroups, /*nullable=*/true},
                                    {"minority", &kGroups, /*nullable=*/true},
                                    {"correlated_attributes", &kStored, true},
                                    {"correlated_majority", &kStored, true},
                                    {"correlated_minority", &kStored, true},
                                    {"is_protected_attribute", &kTruth}};
constexpr const char* kDetailsWords =
    "attribute details are a mapping {\"feature\", \"majority\", \"minority\", \"correlated_attributes\", "
    "\"correlated_majority\", \"correlated_minority\", \"is_protected_attribute\"}, of which only "
    "\"feature\" is required";
constexpr Form kDetails{.type = Type::kRecord, .expects = kDetailsWords, .fields = kDetailsFields};
// The correlation check reads the details it is given with `get`: details that are no mapping have always
// failed there with AttributeError.
constexpr Form kDetailsReadWithGet{.type = Type::kRecord,
                                   .expects = kDetailsWords,
                                   .fields = kDetailsFields,
                                   .wrong_type = Raises::kAttributeError};
constexpr Form kFeatures{.type = Type::kList,
                         .expects = "\"features\" is a list of attribute details, one mapping per attribute",
                         .items = &kDetails};

constexpr Field kParametersFields[] = {
    {"features", &kFeatures}, {"protected_attributes", &kNames}, {"process_indirect_bias", &kFlag}};
constexpr Form kParameters{.type = Type::kRecord,
                           .expects =
                               "the parameters are a mapping {\"features\": [attribute details], "
                               "\"protected_attributes\": [names], \"process_indirect_bias\": flag}",
                           .fields = kParametersFields};

constexpr Field kConfigurationFields[] = {{"parameters", &kParameters}};
constexpr Form kConfiguration{.type = Type::kRecord,
                              .expects =
                                  "a fairness configuration is a mapping {\"parameters\": {\"features\": "
                                  "[attribute details], ...}}",
                              .fields = kConfigurationFields};

// The labels keep the entry's own check, which says how to pass a single label.
constexpr Form kLabels{.type = Type::kAny,
                       .expects = "it takes a list of labels, each a value or a [lower, upper] range"};
constexpr Field kInputsFields[] = {{"class_label", &kName, false, /*required=*/true, kIndexed},
                                   {"favourable_class", &kLabels, false, true, kIndexed},
                                   {"unfavourable_class", &kLabels, false, true, kIndexed}};
constexpr Form kInputs{.type = Type::kRecord,
                       .expects =
                           "the inputs are a mapping {\"class_label\": label column, \"favourable_class\": "
                           "[labels], \"unfavourable_class\": [labels]}",
                       .fields = kInputsFields};

// The lists keep the search's own checks, which name the key and say how to pass a single name.
constexpr Form kColumnList{.type = Type::kAny, .expects = "it takes a list of column names"};
constexpr Field kModelDetailsFields[] = {{"feature_columns", &kColumnList},
                                         {"categorical_columns", &kColumnList}};
constexpr Form kModelDetails{.type = Type::kRecord,
                             .expects =
                                 "the model details are a mapping {\"feature_columns\": [names], "
                                 "\"categorical_columns\": [names]}",
                             .fields = kModelDetailsFields};

}  // namespace

const Form& configuration_form() { return kConfiguration; }
const Form& parameters_form() { return kParameters; }
const Form& features_form() { return kFeatures; }
const Form& details_form() { return kDetails; }
const Form& details_read_with_get_form() { return kDetailsReadWithGet; }
const Form& inputs_form() { return kInputs; }
const Form& model_details_form() { return kModelDetails; }

void hold(py::handle value, const Form& form, const char* what, const char* arg_name) {
  // A record is held as a declared mapping argument is, with the same texts.
  if (form.type != Type::kList) return Arg::mapping(form, what).check(value, arg_name);
  if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) {
    raise(PyExc_TypeError, argument_label(arg_name) + " has incorrect type (expected a list, got " +
                               given_type_name(value) + "): " + form.expects + ".");
  }
  document::validate(
      value, form,
      [&] { return std::string(what) + " given as argument '" + std::string(arg_name).substr(0, 200) + "'"; },
      "Correct the argument.");
}

py::object needed(py::handle mapping, const char* key, const char* arg_path, const char* holds) {
  py::str k(key);
  std::optional<py::object> found = PyDict_Check(mapping.ptr())
                                        ? dict_get(mapping, k)
                                        : absent_on(PyExc_KeyError, [&] { return item(mapping, k); });
  if (!found) {
    // Read by plain indexing, which has always raised KeyError for it.
    raise(PyExc_KeyError, argument_label(arg_path) + " has no key \"" + key + "\", which " + holds + ".");
  }
  return *found;
}

}  // namespace orvik::bind::fairness_forms
