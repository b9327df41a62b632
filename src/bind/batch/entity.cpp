// The batch rule set of one training dataset and its constraints document.
#include <optional>
#include <string>
#include <vector>

#include "bind/batch/rule_kinds.hpp"
#include "bind/batch/rule_modules.hpp"
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/document_form.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"
#include "bind/rule_state.hpp"

namespace orvik::bind::batch {

namespace {

// A set made by __init__ carries this version, and from_json accepts only versions that end in
// "batch", so a document written from a fresh set passes that test when read back.
constexpr const char* kVersion = "0.02_batch";

// Pairs a ConstraintName member with the Python class loaded for that kind; rule_class and
// constraints_for_name scan these pairs in order.
struct LoadedKind {
  py::object name;  // the ConstraintName member
  py::object cls;
};

// The Python objects every FeatureRuleSet method reads. register_entity fills them, so they are
// empty until it has run.
struct State {
  py::object ordered_dict;
  py::object uuid4;
  py::object column_type;
  py::object constraint_name;
  py::object constraint_kind;
  py::object data_column;
  std::vector<LoadedKind> kinds;  // in the order of kRuleKinds
};

State& state() { return bind::module_state<State>(); }

// The id is the uuid4 object itself, not its text, and to_json turns it into text with str. Both
// mappings are OrderedDicts, so to_json lists columns and rules in the order they were added.
void init(py::object self) {
  self.attr("id") = state().uuid4();
  self.attr("version") = kVersion;
  self.attr("columns") = state().ordered_dict();
  self.attr("constraints") = state().ordered_dict();
  self.attr("summary_stats") = py::none();
  self.attr("user_inputs") = py::dict();
}

void add_ctr(py::object self, py::object ct) {
  // Only learnt rules are kept, keyed by id. A rule whose id is already stored replaces the stored
  // one and keeps its place in the OrderedDict, so two rules with the same name and columns leave
  // one entry.
  if (bind::truthy(ct.attr("constraint_learned"))) self.attr("constraints")[ct.attr("id")] = ct;
}

// Keyed by the column's name: a second column of the same name replaces the first and keeps its
// place.
void add_cl(py::object self, py::object cl) { self.attr("columns")[cl.attr("name")] = cl; }

// The rules whose attribute `attr` is the member `member` itself.
py::object rules_where(py::object self, const char* attr, py::handle member) {
  py::object out = state().ordered_dict();
  for (py::handle item : self.attr("constraints").attr("items")()) {
    py::object rule = item[py::int_(1)];
    if (py::object(rule.attr(attr)).ptr() == member.ptr()) out[item[py::int_(0)]] = rule;
  }
  return out;
}

// The argument lower-cased; one without lower() (None, a number) is refused naming it, with the
// runtime's own error type.
py::object lowered_argument(py::handle column) {
  // Only the presence of a lower attribute is tested, not the type, so any object with a callable
  // lower() passes.
  std::optional<py::object> lower = attr_or_absent(column, py::str("lower"));
  if (!lower)
    raise(PyExc_AttributeError, "Argument 'column' takes a column name as a text, not " + short_repr(column) +
                                    " (" + given_type_name(column) + "), which has no attribute 'lower'.");
  return (*lower)();
}

// A rule is added at most once: the inner loop stops at its first matching column. For example,
// "Age" matches a rule over ["age", "AGE"] once. Every column name of a scanned rule must have
// lower(), and names are compared with ==.
py::object constraints_for_column(py::object self, py::object column) {
  py::object out = state().ordered_dict();
  // Lowered once, at the first rule: a set without rules gives an empty mapping for any argument.
  py::object wanted;
  for (py::handle item : self.attr("constraints").attr("items")()) {
    if (!wanted) wanted = lowered_argument(column);
    for (py::handle name : item[py::int_(1)].attr("columns")) {
      if (wanted.equal(name.attr("lower")())) {
        out[item[py::int_(0)]] = item[py::int_(1)];
        break;
      }
    }
  }
  return out;
}

// The name is matched to a kind with ==, and then rules_where filters by identity against that
// kind's own member. Any value that equals no loaded member gives None, not an empty mapping.
py::object constraints_for_name(py::object self, py::object name) {
  for (const LoadedKind& kind : state().kinds) {
    if (name.equal(kind.name)) return rules_where(self, "name", kind.name);
  }
  return py::none();
}

// id goes through str because __init__ stores a UUID object; after from_json it holds whatever the
// document held. user_inputs is placed in the result as the set's own object.
py::dict to_json(py::object self) {
  py::dict out;
  out["id"] = py::str(self.attr("id"));
  out["version"] = self.attr("version");
  py::list columns, constraints;
  for (py::handle cl : self.attr("columns").attr("values")()) columns.append(cl.attr("to_json")());
  for (py::handle ct : self.attr("constraints").attr("values")()) constraints.append(ct.attr("to_json")());
  out["columns"] = columns;
  out["constraints"] = constraints;
  out["user_inputs"] = self.attr("user_inputs");
  return out;
}

// Matches by identity, which is why from_json first turns the document's name into a
// ConstraintName member. A member with no loaded class gives None.
py::object rule_class(py::handle name) {
  for (const LoadedKind& kind : state().kinds) {
    if (name.is(kind.name)) return kind.cls;
  }
  return py::none();
}

// Builds the label that error messages use for the document. There are three cases: no id (or no
// mapping), an id that is not text, and otherwise the short repr of the id.
std::string document_owner(py::handle json_obj) {
  py::object id = bind::is_document_mapping(json_obj) ? json_obj.attr("get")("id") : py::none();
  if (id.is_none()) return "constraints document without an id";
  if (!PyUnicode_Check(id.ptr())) return "constraints document without a usable id";
  return "constraints document " + bind::short_repr(id);
}

void from_json(py::object self, py::object json_obj) {
  bind::refuse_json_text(json_obj, "FeatureRuleSet.from_json", "constraints document");
  const bind::document::Owner owner = [&] { return document_owner(json_obj); };
  // The version is held to its form (a text, its key spelt right) before its value is tested, and the
  // whole document to its form before the set takes any of it; a document that is no mapping at all is
  // refused by the first.
  bind::document::validate(json_obj, bind::document::rule_set_version_form(), owner);
  const State& c = state();
  py::object get = json_obj.attr("get");
  py::object version = get("version");
  // A missing or null version is tested as an empty text. An empty text does not end in "batch",
  // so it is refused, and the message shows None.
  py::object tested = version.is_none() ? py::str("") : version;
  if (!bind::truthy(tested.attr("endswith")("batch"))) {
    raise_plain(py::str("This version of constraints json - {} - is not supported.").format(version));
  }
  bind::document::validate(json_obj, bind::document::rule_set_form(), owner);
  self.attr("id") = get("id");
  self.attr("version") = version;
  py::object options = get("user_inputs");
  // An absent or null user_inputs becomes a new empty dict, never a shared one.
  self.attr("user_inputs") = options.is_none() ? py::dict() : options;

  // Each column and rule was held to its form with the document: their readers do not walk them again.
  py::object columns = get("columns");
  if (!columns.is_none()) {
    for (py::handle element : columns) {
      py::object name = element.attr("get")("name");
      // The stored dtype is turned into a ColumnType member before DataColumn is built; the
      // column's own from_json then fills in the rest.
      py::object dtype = c.column_type(element.attr("get")("dtype"));
      py::object column = c.data_column(name, dtype);
      const bind::document::HeldToForm held(element);
      column.attr("from_json")(element);
      add_cl(self, column);
    }
  }
  py::object constraints = get("constraints");
  if (!constraints.is_none()) {
    for (py::handle element : constraints) {
      // The stored name becomes a ConstraintName member so that rule_class's identity test can
      // match. A kind with no loaded class yields None, and that rule is skipped silently.
      py::object cls = rule_class(c.constraint_name(element.attr("get")("name")));
      if (cls.is_none()) continue;
      py::object rule = cls();
      const bind::document::HeldToForm held(element);
      rule.attr("from_json")(element);
      // add_ctr still applies its test, so a rule that from_json leaves unlearnt is dropped.
      add_ctr(self, rule);
    }
  }
}

}  // namespace

// Must run before any FeatureRuleSet method is used, because every method reads the State filled
// here. kinds is appended in kRuleKinds order, and the per-kind getters below depend on that order
// when they index state().kinds[k].
void register_entity(py::module_& m) {
  py::module_ constants = py::module_::import(kConstantsModule);
  State& c = state();
  c.ordered_dict = py::module_::import("collections").attr("OrderedDict");
  c.uuid4 = py::module_::import("uuid").attr("uuid4");
  c.column_type = constants.attr("ColumnType");
  c.constraint_name = constants.attr("ConstraintName");
  c.constraint_kind = constants.attr("ConstraintKind");
  c.data_column = py::module_::import((std::string(kRulePackage) + "column").c_str()).attr("DataColumn");
  for (std::size_t k = 0; k < std::size(kRuleKinds); ++k) {
    c.kinds.push_back({c.constraint_name.attr(kRuleKinds[k].name_member), rule_class_of(RuleKindIndex(k))});
  }

  bind::ClassBuilder builder(
      m, "FeatureRuleSet",
      "The rule set of one training dataset: `id`, `version`, `columns` (name -> "
      "DataColumn), `constraints` (rule id -> rule), `summary_stats` and `user_inputs`.\n"
      "To check a payload: give a result frame (the payload's index) a False column per rule id, then call "
      "each rule's _check_violations(payload, result_df); True marks a violating row.");
  builder.def("__init__", {}, &init, "An empty rule set with a random id; from_json or a learner fills it.")
      .def("add_ctr", {Param("ct", Arg::any("a rule of the batch kinds, stored by its id"))}, &add_ctr,
           "Stores a learnt rule under its id; an unlearnt rule is ignored.\nct: the rule.")
      .def(
          "del_ctr", {Param("id", Arg::any("a stored rule's id"))},
          [](py::object self, py::object id) { self.attr("constraints").attr("__delitem__")(id); },
          "Removes the rule stored under `id` (KeyError when there is none).\nid: the rule's id text.")
      .def("add_cl", {Param("cl", Arg::any("a DataColumn, stored by its name"))}, &add_cl,
           "Stores a column under its name.\ncl: the column's DataColumn.")
      .def(
          "del_cl", {Param("name", Arg::any("a stored column's name"))},
          [](py::object self, py::object name) { self.attr("columns").attr("__delitem__")(name); },
          "Removes the column stored under `name` (KeyError when there is none).\nname: the column's name.")
      .def(
          "single_column_constraints", {},
          [](py::object self) {
            // Identity test: only rules whose kind is this exact ConstraintKind member are
            // returned.
            return rules_where(self, "kind", state().constraint_kind.attr("SINGLE_COLUMN"));
          },
          "The single-column rules, as an ordered mapping from id to rule.")
      .def(
          "two_column_constraints", {},
          [](py::object self) {
            return rules_where(self, "kind", state().constraint_kind.attr("TWO_COLUMN"));
          },
          "The two-column rules, as an ordered mapping from id to rule.");
  // get_value_band_rules() and its siblings, one per rule kind.
  for (std::size_t k = 0; k < std::size(kRuleKinds); ++k) {
    const std::string method = std::string("get_") + kRuleKinds[k].name_value + "s";
    const std::string doc =
        std::string("The ") + kRuleKinds[k].class_name + " rules, as an ordered mapping from id to rule.";
    // k is captured by value, so each generated getter reads its own entry in state().kinds. That
    // entry matches kRuleKinds[k] because of the fill order above.
    builder.def(
        method.c_str(), {}, [k](py::object self) { return rules_where(self, "name", state().kinds[k].name); },
        doc.c_str());
  }
  builder
      .def("get_constraints_for_column",
           {Param("column", Arg::any("a column name; one without lower() fails once a rule is held"))},
           &constraints_for_column,
           "The rules that cover the column, as an ordered mapping from id to rule.\n"
           "column: the column's name, a text, compared without regard to letter case. Another value (None, "
           "a number) raises AttributeError naming the argument once the set holds a rule; a set without "
           "rules gives an empty mapping for any value.")
      .def("get_constraints_for_name",
           {Param("name", Arg::any("a ConstraintName member; any other value gives None"))},
           &constraints_for_name,
           "The rules of one rule kind, as an ordered mapping from id to rule.\n"
           "name: a ConstraintName member; any other value gives None.")
      .def("to_json", {}, &to_json,
           "The constraints document: id, version, columns, constraints, user_inputs.")
      .def("from_json", {Param("json_obj", Arg::any("held to the rule set's document form by the reader"))},
           &from_json,
           "Adds the document's id, version, options, columns and learnt rules to this set.\n"
           "json_obj: a constraints document as to_json writes it, already parsed (json.loads of the stored "
           "text; the text itself, or any other value that is no mapping, a pandas frame or series among "
           "them, raises AttributeError); its version must end with \"batch\".\n"
           "The version is held to its form first (a version that is no text raises AttributeError, a key "
           "spelt near \"version\" ValueError), then tested. The whole document is held to its declared form "
           "before the set changes, every rule to the form of its name: a value of the wrong type (a "
           "\"constraints\" that is no list, a row count held as text, a stored null of a key that cannot be "
           "null) raises TypeError; a value the form does not allow (a rule id or column name held twice, a "
           "name, kind or dtype that is no member of its enumeration, a negative count, a NaN or infinite "
           "limit, min above max, two bucket edges of one number), a missing key the set cannot do without "
           "(a rule's id, a column's dtype, a learnt continuous column's percentiles), a key one level away "
           "from its place, or a key spelt near one the set or a rule reads while that key is absent raises "
           "ValueError (a column without a name TypeError); each names the path of the value, and under "
           "\"columns\" the column too where its name is a text (columns[1] (column 'x').count). A stored "
           "null "
           "of \"id\", "
           "\"columns\", \"constraints\" or \"user_inputs\" reads as the key's absence (no options).");
}

}  // namespace orvik::bind::batch
