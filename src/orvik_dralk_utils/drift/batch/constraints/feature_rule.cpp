// Base class of the batch rules: identity, common attributes, the serialised-rule envelope.
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_state.hpp"

namespace py = pybind11;
namespace bind = orvik::bind;

PYBIND11_MODULE(feature_rule, m) {
  m.doc() = "Base class of the batch rules.";
  py::module_ constants = py::module_::import("orvik_dralk_utils.drift.batch.util.constants");
  py::module_ utils = py::module_::import("orvik_dralk_utils.drift.batch.util.constraint_utils");
  py::object kind_enum = constants.attr("ConstraintKind");
  py::object get_constraint_id = utils.attr("get_constraint_id");

  bind::ClassBuilder(m, "FeatureRule", py::tuple(),
                     "A batch rule: `name` and `kind` members, `id`, `columns`, `content` and "
                     "`constraint_learned`. Subclasses learn, check and serialise themselves.")
      .def(
          "__init__",
          [](py::object self, py::object name, py::object kind) { bind::init_rule(self, name, kind); },
          py::arg("name") = py::none(), py::arg("kind") = py::none())
      .def(
          "generate_id",
          [get_constraint_id](py::object self) {
            py::object id = get_constraint_id(py::arg("constraint_name") = self.attr("name"),
                                              py::arg("columns") = self.attr("columns"));
            self.attr("id") = id;
            return id;
          },
          "Sets `id` from the rule's name and columns and returns it.")
      .def("learn_constraints", [](py::object, py::args, py::kwargs) { bind::raise_not_implemented(); })
      .def(
          "_check_violations", [](py::object, py::object, py::object) { bind::raise_not_implemented(); },
          py::arg("payload"), py::arg("result_df"))
      .def(
          "to_json", [](py::object self) { return bind::rule_envelope(self); },
          "The serialised rule: name, id, kind, columns and content (the rule's own objects).")
      .def(
          "from_json",
          [kind_enum](py::object self, py::object json_obj) {
            self.attr("id") = json_obj.attr("get")("id");
            self.attr("kind") = kind_enum(json_obj.attr("get")("kind"));
            self.attr("columns") = json_obj.attr("get")("columns");
            self.attr("content") = json_obj.attr("get")("content");
            self.attr("constraint_learned") = true;
          },
          py::arg("json_obj"), "Restores id, kind, columns and content; the rule then counts as learnt.");
}
