// The batch rule set of one training dataset and its constraints document.
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;

namespace {

constexpr const char* kVersion = "0.02_batch";

struct Context {
  py::object ordered_dict;
  py::object column_type;
  py::object constraint_name;
  py::object constraint_kind;
  py::object data_column;
  py::object value_band_rule;
  py::object label_share_rule;
  py::object pair_cooccurrence_rule;
  py::object grouped_band_rule;
};

Context& ctx() {
  static Context* c = new Context();  // never freed: no Python object in C++ static destruction
  return *c;
}

void init(py::object self) {
  self.attr("id") = bind::import_cached("uuid").attr("uuid4")();
  self.attr("version") = kVersion;
  self.attr("columns") = ctx().ordered_dict();
  self.attr("constraints") = ctx().ordered_dict();
  self.attr("summary_stats") = py::none();
  self.attr("user_inputs") = py::dict();
}

void add_ctr(py::object self, py::object ct) {
  if (bind::truthy(ct.attr("constraint_learned"))) self.attr("constraints")[ct.attr("id")] = ct;
}

void add_cl(py::object self, py::object cl) { self.attr("columns")[cl.attr("name")] = cl; }

// The rules whose attribute `attr` is the member `member` itself.
py::object rules_where(py::object self, const char* attr, py::handle member) {
  py::object out = ctx().ordered_dict();
  for (py::handle item : self.attr("constraints").attr("items")()) {
    py::object rule = item[py::int_(1)];
    if (py::object(rule.attr(attr)).ptr() == member.ptr()) out[item[py::int_(0)]] = rule;
  }
  return out;
}

py::object by_name(py::object self, const char* member) {
  return rules_where(self, "name", ctx().constraint_name.attr(member));
}

py::object constraints_for_column(py::object self, py::object column) {
  py::object out = ctx().ordered_dict();
  for (py::handle item : self.attr("constraints").attr("items")()) {
    py::object wanted = column.attr("lower")();
    for (py::handle name : item[py::int_(1)].attr("columns")) {
      if (wanted.equal(name.attr("lower")())) {
        out[item[py::int_(0)]] = item[py::int_(1)];
        break;
      }
    }
  }
  return out;
}

py::object constraints_for_name(py::object self, py::object name) {
  for (const char* member :
       {"LABEL_SHARE_RULE", "VALUE_BAND_RULE", "GROUPED_BAND_RULE", "PAIR_COOCCURRENCE_RULE"}) {
    if (name.equal(ctx().constraint_name.attr(member))) return by_name(self, member);
  }
  return py::none();
}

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

py::object rule_class(py::handle name) {
  const Context& c = ctx();
  py::object names = c.constraint_name;
  if (name.is(names.attr("VALUE_BAND_RULE"))) return c.value_band_rule;
  if (name.is(names.attr("LABEL_SHARE_RULE"))) return c.label_share_rule;
  if (name.is(names.attr("PAIR_COOCCURRENCE_RULE"))) return c.pair_cooccurrence_rule;
  if (name.is(names.attr("GROUPED_BAND_RULE"))) return c.grouped_band_rule;
  return py::none();
}

void from_json(py::object self, py::object json_obj) {
  const Context& c = ctx();
  py::object get = json_obj.attr("get");
  py::object version = get("version");
  py::object tested = version.is_none() ? py::str("") : version;
  if (!bind::truthy(tested.attr("endswith")("batch"))) {
    PyErr_SetObject(
        PyExc_Exception,
        py::str("This version of constraints json - {} - is not supported.").format(version).ptr());
    throw py::error_already_set();
  }
  self.attr("id") = get("id");
  self.attr("version") = version;
  self.attr("user_inputs") = get("user_inputs", py::dict());

  py::object columns = get("columns");
  if (!columns.is_none()) {
    for (py::handle element : columns) {
      py::object name = element.attr("get")("name");
      py::object dtype = c.column_type(element.attr("get")("dtype"));
      py::object column = c.data_column(name, dtype);
      column.attr("from_json")(element);
      add_cl(self, column);
    }
  }
  py::object constraints = get("constraints");
  if (!constraints.is_none()) {
    for (py::handle element : constraints) {
      py::object cls = rule_class(c.constraint_name(element.attr("get")("name")));
      if (cls.is_none()) continue;
      py::object rule = cls();
      rule.attr("from_json")(element);
      add_ctr(self, rule);
    }
  }
}

}  // namespace

PYBIND11_MODULE(entity, m) {
  m.doc() = "The batch rule set of one training dataset and its constraints document.";
  const char* pkg = "orvik_dralk_utils.drift.batch.constraints.";
  auto load = [pkg](const char* module, const char* name) {
    return py::module_::import((std::string(pkg) + module).c_str()).attr(name);
  };
  py::module_ constants = py::module_::import("orvik_dralk_utils.drift.batch.util.constants");
  Context& c = ctx();
  c.ordered_dict = py::module_::import("collections").attr("OrderedDict");
  c.column_type = constants.attr("ColumnType");
  c.constraint_name = constants.attr("ConstraintName");
  c.constraint_kind = constants.attr("ConstraintKind");
  c.pair_cooccurrence_rule = load("pair_cooccurrence_rule", "PairCooccurrenceRule");
  c.label_share_rule = load("label_share_rule", "LabelShareRule");
  c.grouped_band_rule = load("grouped_band_rule", "GroupedBandRule");
  c.data_column = load("column", "DataColumn");
  c.value_band_rule = load("value_band_rule", "ValueBandRule");

  bind::ClassBuilder(m, "FeatureRuleSet", py::tuple(),
                     "The rule set of one training dataset: `id`, `version`, `columns` (name -> DataColumn), "
                     "`constraints` (rule id -> rule), `summary_stats` and `user_inputs`.")
      .def("__init__", &init)
      .def("add_ctr", &add_ctr, py::arg("ct"),
           "Stores a learnt rule under its id; an unlearnt rule is ignored.")
      .def(
          "del_ctr", [](py::object self, py::object id) { self.attr("constraints").attr("__delitem__")(id); },
          py::arg("id"))
      .def("add_cl", &add_cl, py::arg("cl"), "Stores a column under its name.")
      .def(
          "del_cl", [](py::object self, py::object name) { self.attr("columns").attr("__delitem__")(name); },
          py::arg("name"))
      .def("single_column_constraints",
           [](py::object self) {
             return rules_where(self, "kind", ctx().constraint_kind.attr("SINGLE_COLUMN"));
           })
      .def(
          "two_column_constraints",
          [](py::object self) { return rules_where(self, "kind", ctx().constraint_kind.attr("TWO_COLUMN")); })
      .def("get_label_share_rules", [](py::object self) { return by_name(self, "LABEL_SHARE_RULE"); })
      .def("get_value_band_rules", [](py::object self) { return by_name(self, "VALUE_BAND_RULE"); })
      .def("get_pair_cooccurrence_rules",
           [](py::object self) { return by_name(self, "PAIR_COOCCURRENCE_RULE"); })
      .def("get_grouped_band_rules", [](py::object self) { return by_name(self, "GROUPED_BAND_RULE"); })
      .def("get_constraints_for_column", &constraints_for_column, py::arg("column"),
           "The rules that cover the column, its name compared without regard to letter case.")
      .def("get_constraints_for_name", &constraints_for_name, py::arg("name"),
           "The rules of one ConstraintName member; None for any other value.")
      .def("to_json", &to_json, "The constraints document.")
      .def("from_json", &from_json, py::arg("json_obj"),
           "Adds the document's id, version, options, columns and learnt rules to this set.");
}
