// User: the record of the person or service behind a request, read from a claims mapping.
#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"
#include "bind/security/security.hpp"

namespace orvik::bind::security {

namespace {

constexpr const char* kServiceIdSlot = "_User__is_service_id";

py::object lookup(py::handle mapping, const char* key) { return mapping.attr("get")(key); }

void set_service_flag(const py::module_& m, py::handle self, py::handle sub_type) {
  py::object equal = py::reinterpret_steal<py::object>(
      PyObject_RichCompare(sub_type.ptr(), py::object(m.attr("SERVICE_ID")).ptr(), Py_EQ));
  if (!equal) throw py::error_already_set();
  self.attr(kServiceIdSlot) = py::bool_(truthy(equal));
}

void init_user(const py::module_& m, py::object self, py::object user) {
  py::object authn = lookup(user, "authn");
  py::object identity = truthy(authn) ? authn : user;
  self.attr("iam_id") = lookup(identity, "iam_id");
  self.attr("name") = lookup(identity, "name");
  py::object email = lookup(identity, "email");
  self.attr("email") = truthy(email) ? email : lookup(identity, "sub");
  self.attr("sub") = lookup(identity, "sub");
  self.attr("bss_account_id") = lookup(lookup(user, "account"), "bss");
  self.attr("identifier") = lookup(user, "identifier");
  self.attr("realm_name") = lookup(user, "realmid");
  set_service_flag(m, self, lookup(user, "sub_type"));
  self.attr("iat") = lookup(user, "iat");
  self.attr("exp") = lookup(user, "exp");
  self.attr("plan_name") = py::none();
  self.attr("plan_id") = py::none();
  self.attr("crn") = py::none();
}

}  // namespace

void register_user(py::module_& m) {
  m.attr("SERVICE_ID") = py::module_::import("orvik_dralk_utils.joblib.utils.constants").attr("SERVICE_ID");

  ClassBuilder builder(m, "User",
                       "The person or service behind a request, read from the claims of a validated token.");
  builder.def_property(
      "is_service_id", [](py::object self) -> py::object { return self.attr(kServiceIdSlot); },
      [m](py::object self, py::object sub_type) { set_service_flag(m, self, sub_type); },
      "True when the claims' \"sub_type\" equals SERVICE_ID; assigning a sub-type repeats that test.");
  builder.def("__init__", {"user"}, [m](py::object self, py::object user) { init_user(m, self, user); });
}

}  // namespace orvik::bind::security
