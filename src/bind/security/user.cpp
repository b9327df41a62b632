// User: the record of the person or service behind a request, read from a claims mapping.
#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/document_form.hpp"
#include "bind/module_state.hpp"
#include "bind/security/security.hpp"
#include "bind/settings_forms.hpp"

namespace orvik::bind::security {

namespace {

struct State {
  py::module_ module;       // SERVICE_ID is read from it at every comparison
  py::str service_id_slot;  // the private __is_service_id
};
State& state() { return module_state<State>(); }

py::object lookup(py::handle mapping, const char* key) { return mapping.attr("get")(key); }

void set_service_flag(py::object self, py::object sub_type) {
  self.attr(state().service_id_slot) =
      py::bool_(compare_true(sub_type, patchable(state().module, "SERVICE_ID"), Py_EQ));
}

void init_user(py::object self, py::object user) {
  // The declaration held the claims to their form: claims that are no mapping, or whose "account" or
  // "authn" is none, would otherwise fail on their first look-up with an AttributeError that names
  // nothing; the declaration raises that same error, naming the claim.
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
  set_service_flag(self, lookup(user, "sub_type"));
  self.attr("iat") = lookup(user, "iat");
  self.attr("exp") = lookup(user, "exp");
  self.attr("plan_name") = py::none();
  self.attr("plan_id") = py::none();
  self.attr("crn") = py::none();
}

}  // namespace

void register_user(py::module_& m) {
  m.attr("SERVICE_ID") = py::module_::import("orvik_dralk_utils.joblib.utils.constants").attr("SERVICE_ID");
  state().module = m;

  ClassBuilder builder(m, "User",
                       "The person or service behind a request, read from the claims of a validated token.");
  state().service_id_slot = interned(builder.mangled("is_service_id").c_str());
  builder
      .def_property(
          "is_service_id", [](py::object self) -> py::object { return self.attr(state().service_id_slot); },
          &set_service_flag, Arg::text().or_none(),
          "True when the claims' \"sub_type\" equals SERVICE_ID. Assigning a sub-type (a text or None) "
          "repeats\n"
          "that comparison; another value (a truth value among them) raises TypeError naming is_service_id.")
      .def(
          "__init__",
          {Param("user", Arg::mapping(settings::user_claims_form(), "claims mapping", settings::kClaimsFix))},
          &init_user,
          "Reads the record from a claims mapping and keeps no reference to it.\n\n"
          "user: the claims mapping from Authenticator.authenticate(). iam_id, name, email and sub come "
          "from its\n"
          "\"authn\" mapping when that is non-empty, else from the top level; email falls back to sub.\n"
          "bss_account_id is account[\"bss\"]; identifier, realm_name (\"realmid\"), iat and exp come from "
          "the top\n"
          "level; is_service_id tells whether \"sub_type\" equals SERVICE_ID. Any other claim may be "
          "absent (it\n"
          "reads as None).\n"
          "Raises AttributeError, naming the claim, when user is no mapping or has no \"account\", when its\n"
          "\"account\" is no mapping, or when its \"authn\" is neither None nor a mapping.");
}

}  // namespace orvik::bind::security
