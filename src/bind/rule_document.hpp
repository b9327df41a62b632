// The checks of a stored rule before its reader sets anything: keys spelt near the keys the reader reads,
// and values of a kind the rule cannot use. Shared by every rule of both packages and by the batch rule
// set, which checks all its rules before it takes any of them.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

#include "bind/boundary.hpp"
#include "bind/column_checks.hpp"

namespace orvik::bind {

namespace py = pybind11;

// What a rule's from_json docstring says of the checks.
inline constexpr const char* kRuleDocumentCheckDoc =
    "The whole document is held to the kind's form before the rule changes: a document that is no mapping "
    "(its JSON text, a pandas frame or series) raises AttributeError (TypeError where the reader takes "
    "exactly a dict); a value of the wrong type (a "
    "count or limit held as text, a tuple where a list goes, a stored null of a content key) raises "
    "TypeError; a value the form does not allow (a negative count, a NaN or infinite limit, min above max, "
    "another kind's name, kind or column count), a missing key a nested part needs, a key one level away "
    "from its place, or a key spelt near one the rule reads while that key is absent raises ValueError; "
    "each names the rule, the path of the value and what the form expects. A stored null of the envelope's "
    "name, id, columns or content reads as the key's absence.";

// "value band rule '<id>' (value_band_rule)": the rule kind `name_value` (a ConstraintName value) with the
// id, as error texts name a rule; "... without an id (...)" when the id is None.
std::string rule_label(const char* name_value, py::handle id);

// How error texts name a rule by its id: "'9c1e...'", "without an id" when it is None, "without a usable
// id" when it is no text.
std::string rule_id_words(py::handle id);

// The value of the rule's name member, or its type's name when it has none.
std::string rule_label_name(py::handle rule);

// rule_label of a rule object: its name member's value (its type's name when it has none) and its id.
std::string rule_label(py::handle rule);

// Whether a stored value is a mapping (a dict, or any collections.abc.Mapping), as the readers take one.
bool is_document_mapping(py::handle value);

// The serialised rule `json_obj` held to the declared form of the kind `name_value`
// (bind/document_form.hpp), envelope, content and what the content holds, before its from_json sets
// anything. Errors name the rule (by the document's "id"), the path of the value and what the form expects.
void check_rule_document(py::handle json_obj, const char* name_value);

// The same for the bases' from_json, which read the envelope and no content: the envelope's form. The
// rule is named as one of the kind `name_value` with the document's "id" (made only when a value is
// refused).
void check_rule_envelope(py::handle json_obj, const char* name_value);

// The content entry `key` that a rule's check needs. A content without it (or no content) raises KeyError
// naming the rule, the key and the fix, before the check reads or writes anything.
py::object needed_content(py::handle rule, const char* key);

// Whether a service rule's check has anything to look for: false for an empty content, what a rule that
// learnt nothing writes and what a rule never learnt holds (also read back from its own document); a
// content that lacks one of `keys`, or no content, raises needed_content's KeyError, before the check
// reads or writes anything.
bool content_to_check(py::handle rule, std::initializer_list<const char*> keys);

// Whether a rule's `columns` names no column: None (a stored rule without them), an empty list (a rule
// never learnt), or nulls only (the grouped spread rule writes its unlearnt columns as two nulls).
bool names_no_column(py::handle rule);

// What the column check says of the columns a rule's check reads from `table` ("payload", "result
// table"): a missing or repeated column names the rule as its reader, "which value band rule '9c1e...'
// reads". The label is made only when a column is refused, so a check pays nothing for it.
ColumnUse rule_column_use(const char* table, py::handle rule);

}  // namespace orvik::bind
