// The checks of a stored rule before its reader sets anything: keys spelt near the keys the reader reads,
// and values of a kind the rule cannot use. Shared by every rule of both packages and by the batch rule
// set, which checks all its rules before it takes any of them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "bind/boundary.hpp"

namespace orvik::bind {

namespace py = pybind11;

// What a rule's from_json docstring says of the checks.
inline constexpr const char* kRuleDocumentCheckDoc =
    "A key spelt near one the rule reads while that key is absent raises ValueError; a value of the wrong "
    "type (a count or limit held as text, a content that is no mapping) raises TypeError; both before the "
    "rule changes.";

// "value band rule '<id>' (value_band_rule)": the rule kind `name_value` (a ConstraintName value) with the
// id, as error texts name a rule; "... without an id (...)" when the id is None.
std::string rule_label(const char* name_value, py::handle id);

// The value of the rule's name member, or its type's name when it has none.
std::string rule_label_name(py::handle rule);

// rule_label of a rule object: its name member's value (its type's name when it has none) and its id.
std::string rule_label(py::handle rule);

// Whether a stored value is a mapping (a dict, or any collections.abc.Mapping), as the readers take one.
bool is_document_mapping(py::handle value);

// TypeError "The <label> holds <value> (<type>) <where>; <takes>. Correct the stored document.": a value of
// a stored document of a kind its reader cannot use. `label` names the document or rule.
[[noreturn]] void refuse_stored_value(const std::string& label, const std::string& where, py::handle value,
                                      const std::string& takes);

// The checks of the serialised rule `json_obj` of the kind `name_value`, as its from_json reads it:
// - the envelope: no key spelt near "name", "id", "kind", "columns" or "content" while that key is absent
//   (ValueError); "columns" a list and "content" a mapping, when present and not None (TypeError);
// - the content, for the seven kinds of both packages: no key spelt near one the kind reads while that
//   key is absent (ValueError), and each value the kind reads of the kind it takes (TypeError): column
//   names are texts, row counts and band limits numbers, mappings and lists where the content holds them.
// A key the kind reads that is absent, with nothing spelt near it, is no fault: the rule still loads.
// Errors name the rule (by the document's "id"), the key and the value, and say to correct the document.
void check_rule_document(py::handle json_obj, const char* name_value);

// The envelope part of check_rule_document, for a reader that knows no content (the bases' from_json).
// `label` names the rule as rule_label does.
void check_rule_envelope(py::handle json_obj, const std::string& label);

// The same for a rule of the kind `name_value`, named by the document's "id" (the label made only when a
// key or value is refused).
void check_rule_envelope(py::handle json_obj, const char* name_value);

// The content entry `key` that a rule's check needs. A content without it (or no content) raises KeyError
// naming the rule, the key and the fix, before the check reads or writes anything.
py::object needed_content(py::handle rule, const char* key);

// What the column check says of the columns a rule's check reads from `table` ("payload", "result
// table"): a missing or repeated column names the rule as its reader, "which value band rule '9c1e...'
// reads". The label is made only when a column is refused, so a check pays nothing for it.
ColumnUse rule_column_use(const char* table, py::handle rule);

}  // namespace orvik::bind
