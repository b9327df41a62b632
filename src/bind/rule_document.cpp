/*
 * Names rules in error texts and checks stored rule documents and rule contents before a reader or
 * check acts. A label joins the kind name with underscores as spaces, words for the id, and the
 * raw kind name. The document checks give document::validate a callback, so the id is read only
 * when a value is refused. needed_content and content_to_check guard a check against missing
 * content keys, while names_no_column and rule_column_use serve the column checks.
 */
#include "bind/rule_document.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "bind/boundary.hpp"
#include "bind/column_checks.hpp"
#include "bind/document_form.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind {

namespace {

// For example, "value_band_rule" becomes "value band rule".
std::string readable(std::string_view name_value) {
  std::string out(name_value);
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

// The document's "id", for naming the rule, or None when it has none to give.
py::object document_id(py::handle json_obj) {
  // A dict gives its "id" through dict_get, another mapping through item with KeyError as absence,
  // and anything else gives None, so a label can still be made for a document the form refuses.
  if (!PyDict_Check(json_obj.ptr())) {
    if (!is_document_mapping(json_obj)) return py::none();
    return absent_on(PyExc_KeyError, [&] { return item(json_obj, "id"); }).value_or(py::none());
  }
  return dict_get(json_obj, py::str("id")).value_or(py::none());
}

}  // namespace

bool is_document_mapping(py::handle value) {
  return PyDict_Check(value.ptr()) || isinstance_of(value, "collections.abc", "Mapping");
}

std::string rule_id_words(py::handle id) {
  if (id.is_none()) return "without an id";
  if (!PyUnicode_Check(id.ptr())) return "without a usable id";
  return short_repr(id);
}

// For example, ("value_band_rule", 'abc') gives "value band rule 'abc' (value_band_rule)".
std::string rule_label(const char* name_value, py::handle id) {
  return readable(name_value) + " " + rule_id_words(id) + " (" + name_value + ")";
}

std::string rule_label_name(py::handle rule) {
  py::object name = py::getattr(rule, "name", py::none());
  py::object value = py::getattr(name, "value", py::none());
  // getattr with a default turns a missing name or value into None, and any value that is not a
  // str falls back to the type's name.
  if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
  return Py_TYPE(rule.ptr())->tp_name;
}

std::string rule_label(py::handle rule) {
  return rule_label(rule_label_name(rule).c_str(), py::getattr(rule, "id", py::none()));
}

py::object needed_content(py::handle rule, const char* key) {
  py::object content = rule.attr("content");
  // A stored None counts as absent just like a missing key; content that is None skips both reads
  // and reaches the raise.
  if (PyDict_Check(content.ptr())) {
    std::optional<py::object> found = dict_get(content, py::str(key));
    if (found && !found->is_none()) return *found;
  } else if (!content.is_none()) {
    std::optional<py::object> found = absent_on(PyExc_KeyError, [&] { return item(content, key); });
    if (found && !found->is_none()) return *found;
  }
  raise(PyExc_KeyError,
        "The " + rule_label(rule) + " has no content key \"" + key +
            "\", which its check reads: learn the rule, or load a stored rule whose content holds \"" + key +
            "\".");
}

bool names_no_column(py::handle rule) {
  py::object columns = rule.attr("columns");
  if (columns.is_none()) return true;
  if (!PyList_Check(columns.ptr())) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(columns.ptr()); ++i)
    if (PyList_GET_ITEM(columns.ptr(), i) != Py_None) return false;
  return true;
}

bool content_to_check(py::handle rule, std::initializer_list<const char*> keys) {
  py::object content = rule.attr("content");
  // Only an empty mapping returns early; content that is not a mapping goes on to needed_content,
  // which raises on the first missing key.
  if (!content.is_none() && is_document_mapping(content) && py::len(content) == 0) return false;
  for (const char* key : keys) needed_content(rule, key);
  return true;
}

ColumnUse rule_column_use(const char* table, py::handle rule) {
  // The closure holds its own reference to the rule, so the label can still be built later when a
  // column is refused.
  return ColumnUse(table, [rule = py::reinterpret_borrow<py::object>(rule)] {
    return "which " + rule_label(rule) + " reads";
  });
}

void check_rule_envelope(py::handle json_obj, const char* name_value) {
  document::validate(json_obj, document::envelope_form(),
                     [&] { return rule_label(name_value, document_id(json_obj)); });
}

void check_rule_document(py::handle json_obj, const char* name_value) {
  document::validate(json_obj, *document::rule_form(name_value),
                     [&] { return rule_label(name_value, document_id(json_obj)); });
}

}  // namespace orvik::bind
