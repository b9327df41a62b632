// Base class of the service rules: identity and common attributes, the null drop before a check, the
// serialised-rule envelope and the violation info with its message table.
#include <string>
#include <string_view>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/column_checks.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"
#include "bind/rule_state.hpp"
#include "bind/service/modules.hpp"
#include "bind/service/payload_rows.hpp"
#include "bind/service/rule_kinds.hpp"

namespace orvik::bind::service {

namespace {

// Shared state for this module. Only the ConstraintKind class lives here: register_feature_rule
// stores it, and from_json later passes it to restore_rule, so registration must run before any
// rule is restored.
struct State {
  py::object constraint_kind;
};

State& state() { return module_state<State>(); }

// One message of the table: a code paired with a template whose only placeholders are "{0}" and
// "{1}".
struct Message {
  const char* code;
  const char* text;
};

// The codes are all distinct, so the search in violation_info finds at most one entry for a code.
constexpr Message kMessages[] = {
    {"ZKVDD9001E", "The values of the {0} and {1} features rarely occur together."},
    {"ZKVDD9002E", "The {0} feature value falls outside of the training data distribution."},
    {"ZKVDD9003E", "The {0} feature values are typically between the range of {1}."},
    {"ZKVDD9004E",
     "For the {0} feature the value of {1} feature falls outside of the training data distribution."},
    {"ZKVDD9005E",
     "For the {0} feature the value of the {1} feature is outside of its typical value ranges."},
    {"ZKVDD9006E", "The {0} feature value is unexpected."},
    {"ZKVDD9007E",
     "The {0} and {1} feature values are causing a drop in accuracy. The {0} feature has a large impact on "
     "drift. The {1} feature has some impact on drift. The feature values are similar to those in the "
     "training data, but the model is known to provide incorrect predictions for similar transactions in "
     "the training data."},
    {"ZKVDD9008E",
     "Review the {0} and {1} feature values to determine why the model may be providing incorrect "
     "predictions. Supplement the training data with similar records with corrected predictions and "
     "retrain the model."},
    {"ZKVDD9009E",
     "The {0} and {1} feature values are unexpected compared to the training data. The feature values "
     "exhibit the following inconsistencies."},
    {"ZKVDD9010E",
     "These transactions are not causing drift so no action may be needed. Review the {0} and {1} features "
     "to determine why their values are not consistent with the training data. If a value is unexpected, a "
     "data entry or data processing problem may exist or the type of data the model is processing may be "
     "slowly changing."},
};

// Fills "{0}" and "{1}" in a single pass over the template, so text taken from a parameter (a column
// name holding "{1}", say) is never expanded again.
py::str fill_template(std::string_view text, const py::list& parameters) {
  // The literal pieces and the formatted parameters are collected in order and joined once at the
  // end.
  py::list parts;
  std::size_t start = 0;
  // A placeholder takes three characters, so the loop stops where fewer than three remain. For
  // "{0} x" (size 5), i runs from 0 to 2, and only i = 0 matches.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    // Only "{0}" and "{1}" count as placeholders. "{2}", "{a}" or a lone brace stay in the text as
    // written.
    if (text[i] != '{' || text[i + 2] != '}' || (text[i + 1] != '0' && text[i + 1] != '1')) continue;
    // The digit becomes the list position: '1' - '0' gives 1.
    const std::size_t index = static_cast<std::size_t>(text[i + 1] - '0');
    // The literal text between the end of the previous placeholder and this one, which may be
    // empty.
    parts.append(py::str(text.data() + start, i - start));
    // Too few parameters raise IndexError partway through, and the pieces built so far are
    // dropped. For example, a template using "{1}" with parameters ["age"] gives index 1 >= length
    // 1.
    if (index >= py::len(parameters)) {
      raise(PyExc_IndexError,
            "Replacement index " + std::to_string(index) + " out of range for positional args tuple");
    }
    // A null format spec formats the item as format(item) does, so a non-text parameter such as 3
    // becomes "3".
    parts.append(owned(PyObject_Format(parameters[index].ptr(), nullptr)));
    // Skips the three placeholder characters. For "{0} and {1}", the first match sets start to 3,
    // and i += 2 plus the loop's ++i resumes the scan at position 3.
    start = i + 3;
    i += 2;
  }
  // The tail after the last placeholder, or the whole template when there is none.
  parts.append(py::str(text.data() + start, text.size() - start));
  return py::str("").attr("join")(parts);
}

// {id: {name, code, parameters, columns, message}} for `code` of the message table.
py::dict violation_info(py::object self, py::object code, py::object parameters) {
  // Linear search of the table by exact comparison with each ASCII code; a code in any other case
  // does not match.
  const Message* message = nullptr;
  for (const Message& candidate : kMessages) {
    if (PyUnicode_CompareWithASCIIString(code.ptr(), candidate.code) == 0) message = &candidate;
  }
  if (message == nullptr) {
    // Builds "A, B, C" from every code in table order, for the KeyError text.
    std::string codes;
    for (const Message& known : kMessages) codes += std::string(codes.empty() ? "" : ", ") + known.code;
    raise(PyExc_KeyError, "Argument 'code' is " + short_repr(code) +
                              ", which no message of the table has: the codes are " + codes + ".");
  }
  // The borrow treats the argument as a list without checking it; get_violation_info's declaration
  // accepts exactly a list.
  py::str text = fill_template(message->text, py::reinterpret_borrow<py::list>(parameters));
  py::dict info;
  // Reads the value of the name member, so a rule whose name is still None fails here with
  // AttributeError.
  info["name"] = self.attr("name").attr("value");
  info["code"] = code;
  info["parameters"] = parameters;
  // Columns and id are read at call time, so they reflect whatever learn_constraints or from_json
  // last set.
  info["columns"] = self.attr("columns");
  info["message"] = text;
  py::dict result;
  // The outer dict has exactly one key, the rule's id.
  result[self.attr("id")] = info;
  return result;
}

// A list of column names that are all None (not an empty one).
bool names_no_column(py::handle columns) {
  // A tuple, None or an empty list gives false. [None, None] gives true, while [None, "age"] gives
  // false.
  if (!PyList_Check(columns.ptr()) || PyList_GET_SIZE(columns.ptr()) == 0) return false;
  for (py::handle name : columns) {
    if (!name.is_none()) return false;
  }
  return true;
}

}  // namespace

// Imports the constants module, exposes pandas and the two enums on the module, then defines the
// FeatureRule class with its methods.
void register_feature_rule(py::module_& m) {
  py::module_ constants = py::module_::import(kConstantsModule);
  m.attr("pd") = py::module_::import("pandas");
  m.attr("ConstraintKind") = constants.attr("ConstraintKind");
  m.attr("ConstraintName") = constants.attr("ConstraintName");
  // The same ConstraintKind object exposed on the module, kept for from_json's restore_rule call.
  state().constraint_kind = constants.attr("ConstraintKind");

  // Each def adds one method with its parameter checks. mark_abstract("from_json") comes after
  // from_json is defined, so it applies to that method.
  ClassBuilder(m, "FeatureRule",
               "Base of the service rules: a rule's identity, the drop of incomplete payload rows before a "
               "check, restoring from a serialised rule and the violation info.\n"
               "Attributes: name (ConstraintName member), id (a random UUID text), kind (ConstraintKind "
               "member), columns, content, constraint_learned.\n"
               "Subclasses learn, check and serialise; the abstract marks are not enforced.")
      .def(
          "__init__",
          {Param("name", py::none(), Arg::any("a ConstraintName member, kept as given")),
           Param("kind", py::none(), Arg::any("a ConstraintKind member, kept as given"))},
          [](py::object self, py::object name, py::object kind) { init_rule(self, name, kind); },
          "A new, unlearnt rule with a fresh id and empty columns and content.\n"
          "name: the rule's ConstraintName member (None for a bare base).\n"
          "kind: the rule's ConstraintKind member, SINGLE_COLUMN or TWO_COLUMN (None for a bare base).")
      .def_abstract("learn_constraints", {},
                    "Learns the rule from training data; each rule defines it with its own parameters.\n"
                    "Here it raises NotImplementedError.")
      .def_abstract("to_json", {},
                    "The serialised rule {name, id, kind, columns, content}; each rule defines it.\n"
                    "Here it raises NotImplementedError.")
      .def_private(
          "preprocess", {Param("payload", Arg::pandas_frame())},
          [](py::object self, py::object payload) {
            // Unlike check_violations, preprocess asks for a copy even when no row is dropped, so
            // callers may change the result freely.
            return complete_rows(payload, self.attr("columns"), /*copy_when_complete=*/true);
          },
          "The payload without the rows that miss a value in one of the rule's columns.\n"
          "payload: a pandas frame holding the rule's columns (a missing one raises KeyError).")
      .def_abstract("_check_violations",
                    {Param("payload", Arg::pandas_frame()), Param("result_df", Arg::pandas_frame())},
                    "Marks the violating rows of a complete payload; each rule defines it (here it raises "
                    "NotImplementedError).\n"
                    "payload: the payload rows left after the drop of incomplete rows.\n"
                    "result_df: the caller's result table, marked through its \"scoring_id\" column.")
      .def(
          "check_violations",
          // The result table is read only once a complete payload row remains, by _check_violations,
          // whose own declaration holds it to a frame: with no row left, nothing is read or written.
          {Param("payload", Arg::pandas_frame()),
           Param("result_df",
                 Arg::any("read only by _check_violations, once a complete payload row remains"))},
          [](py::object self, py::object payload, py::object result_df) -> py::object {
            // Read at call time, so a learnt, restored or unlearnt rule each contributes its
            // current columns.
            py::object columns = self.attr("columns");
            // [None, None] is replaced by an empty list, so no column is looked up and the drop
            // below removes no row.
            if (names_no_column(columns)) {
              // An unlearnt two-column rule writes its names as None: read back, it has no column to read.
              columns = py::list();
            } else if ((PyList_Check(columns.ptr()) || PyTuple_Check(columns.ptr())) &&
                       py::hasattr(payload, "columns")) {
              // Every column of the rule, once: a missing or repeated one is refused naming the rule,
              // before the drop of incomplete rows (whose own error names the column alone).
              require_columns(payload, columns, rule_column_use("payload", self));
            }
            // The rule only reads the rows it is given, so a payload without incomplete rows is passed
            // on as it is rather than copied.
            py::object rows = complete_rows(payload, columns, /*copy_when_complete=*/false);
            // With no complete row left, the method returns {} before the subclass is called.
            // result_df is then never read, which is why its parameter accepts any object.
            if (py::len(rows) == 0) return py::dict();
            // The call goes through attribute lookup so the subclass's _check_violations runs. The
            // base version raises NotImplementedError.
            return self.attr("_check_violations")(rows, result_df);
          },
          "Checks a payload against the rule and returns the violation info, or {}.\n"
          "payload: a pandas frame with the rule's columns and a \"scoring_id\" column (a rule column it "
          "lacks raises KeyError naming the rule and the columns it holds).\n"
          "result_df: the caller's result table with a \"scoring_id\" column; each row whose id is that of "
          "a violating payload row gets 1 in the column named by the rule's id (other rows of a new column "
          "hold NaN).\n"
          "Payload rows with a missing value in a rule column are dropped first and never marked; with none "
          "left, {} is returned and result_df is neither read nor checked (otherwise one that is no pandas "
          "frame raises TypeError naming it). A result table of no rows raises ValueError "
          "naming both indexes once a row is to be marked, before any mark.")
      .def(
          "from_json", {Param("json_obj", Arg::any("held to the rule's document form by the reader"))},
          [](py::object self, py::object json_obj) { restore_rule(self, json_obj, state().constraint_kind); },
          "Restores id, kind, columns and content from a serialised rule; the rule then counts as learnt.\n"
          "json_obj: a serialised rule (anything with `get`); an absent key gives None, \"name\" is not "
          "read.\n"
          "A value that is no mapping (its JSON text, a pandas frame or series) raises AttributeError; an "
          "envelope key spelt near name, id, kind, columns or content while that key is absent raises "
          "ValueError; columns that are no list or a content that is no mapping raise TypeError; all before "
          "the rule changes.")
      .mark_abstract("from_json")
      .def("get_violation_info", {Param("code", Arg::exact_str()), Param("parameters", Arg::exact_list())},
           &violation_info,
           "The violation info {id: {name, code, parameters, columns, message}}.\n"
           "code: a message code of the table, \"ZKVDD9001E\" to \"ZKVDD9010E\" (exactly a str; another "
           "text raises KeyError naming the argument, the text and the codes).\n"
           "parameters: the list whose first and second items fill \"{0}\" and \"{1}\" of the message "
           "(exactly a list; too few raises IndexError).");
}

}  // namespace orvik::bind::service
