// The declared forms of the mappings that callers hand to the indirect-bias analysis: the fairness
// configuration of the runtime checks and distribution rows, with its parameters and attribute details, the
// inputs of the distribution rows, and the model details of the batch proxy search. A form is data
// (bind/fairness_forms.cpp), read by the one document validator (bind/document_form.hpp): a key spelt
// near a key the form reads is refused, and so is a value of a declared type that it does not hold (a truth
// value given as text). Keys a form leaves optional stay optional: an entry that needs one asks for it
// with `needed`, where it reads it.
#pragma once

#include <pybind11/pybind11.h>

#include "bind/document_form.hpp"

namespace orvik::bind::fairness_forms {

namespace py = pybind11;
using document::Form;

// {"parameters": parameters}: the whole fairness configuration.
const Form& configuration_form();
// {"features": [attribute details], "protected_attributes": [names], "process_indirect_bias": flag}.
const Form& parameters_form();
// [attribute details]: the "features" of the parameters.
const Form& features_form();
// {"feature", "majority", "minority", "correlated_attributes", "correlated_majority", "correlated_minority",
// "is_protected_attribute"}: one attribute's details.
const Form& details_form();
// The same details, as an operation that reads them with `get` takes them: a value that is no mapping is
// refused with AttributeError.
const Form& details_read_with_get_form();
// {"class_label", "favourable_class", "unfavourable_class"}: the inputs of the distribution rows.
const Form& inputs_form();
// {"feature_columns", "categorical_columns"}: the model details of the batch proxy search.
const Form& model_details_form();

// Holds the argument `arg_name` to `form`, before any work: TypeError when it is no mapping (no list, for a
// list form), and the validator's TypeError or ValueError for what it holds, or the errors the form
// declares in their place. `what` names what the form
// describes ("fairness configuration"), as the error texts do.
void hold(py::handle value, const Form& form, const char* what, const char* arg_name);

// mapping[key], where `mapping` was held to a form that leaves `key` optional and the caller needs it:
// KeyError naming the argument (`arg_path`, such as fairness_configuration["parameters"]) and saying
// what the key holds (`holds`), when the mapping lacks it.
py::object needed(py::handle mapping, const char* key, const char* arg_path, const char* holds);

}  // namespace orvik::bind::fairness_forms
