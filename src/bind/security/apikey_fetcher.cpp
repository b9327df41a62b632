// ApikeyFetcher: a user's API key from the credentials service, asked with that user's token.
#include <string>
#include <string_view>

#include "bind/class_builder.hpp"
#include "bind/pyutil.hpp"
#include "bind/security/security.hpp"
#include "core/security/url_text.hpp"

namespace orvik::bind::security {

namespace {

// The text form of an id, percent-encoded so that it stays one path segment or one query value:
// an id holding "/", "?", "&" or "#" cannot reach another resource or add a parameter.
py::str encoded_id(py::handle value) {
  py::str text(value);
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (utf8 == nullptr) throw py::error_already_set();
  return py::str(
      orvik::security::percent_encode_component(std::string_view(utf8, static_cast<size_t>(size))));
}

void init_fetcher(const py::module_& m, py::object self, py::object bearer_token, py::object account_id,
                  py::object iam_id) {
  self.attr("bearer_token") = bearer_token;
  py::str gateway(m.attr("Env").attr("get_gateway_url")());
  self.attr("apikey_url") = py::str("{}/lumetra/v2/credentials/{}?iam_id={}")
                                .format(gateway, encoded_id(account_id), encoded_id(iam_id));
}

bool status_is(py::handle status, long code) {
  py::object result =
      py::reinterpret_steal<py::object>(PyObject_RichCompare(status.ptr(), py::int_(code).ptr(), Py_EQ));
  if (!result) throw py::error_already_set();
  return truthy(result);
}

py::object get_apikey(const py::module_& m, py::object self) {
  py::dict headers;
  headers["Authorization"] = py::str("bearer {}").format(self.attr("bearer_token"));
  py::object client = m.attr("RestUtil").attr("request")();
  py::object response =
      client.attr("get")(py::arg("url") = self.attr("apikey_url"), py::arg("headers") = headers);
  if (truthy(response.attr("ok"))) return response.attr("json")().attr("get")("api_key");

  py::object status = response.attr("status_code");
  if (status_is(status, 401)) {
    raise_instance(m.attr("AuthenticationError"),
                   py::make_tuple("The credentials provided to get apiKey are invalid.", response));
  }
  if (status_is(status, 404))
    raise_instance(m.attr("ObjectNotFoundError"), py::make_tuple("ApiKey is not found", response));
  raise_instance(m.attr("DependentServiceError"), py::make_tuple("Getting apiKey has failed", response));
}

// `from <module> import *`: the names in its __all__, or else every name not starting with "_".
void import_public_names(py::module_& m, const char* module_name) {
  py::module_ source = py::module_::import(module_name);
  py::object names;
  if (py::hasattr(source, "__all__")) {
    names = source.attr("__all__");
  } else {
    py::list publics;
    for (py::handle name : source.attr("__dict__")) {
      if (!py::str(name).cast<std::string>().starts_with('_')) publics.append(name);
    }
    names = publics;
  }
  for (py::handle name : names) m.attr(name) = source.attr(name);
}

}  // namespace

void register_apikey_fetcher(py::module_& m) {
  m.attr("Env") = py::module_::import("orvik_dralk_utils.joblib.utils.environment").attr("Environment");
  m.attr("RestUtil") = py::module_::import("orvik_dralk_utils.joblib.utils.rest_util").attr("RestUtil");
  import_public_names(m, "orvik_dralk_utils.joblib.exceptions.client_errors");

  ClassBuilder(m, "ApikeyFetcher", "Fetches a user's API key from the credentials service.")
      .def("__init__", {"bearer_token", "account_id", "iam_id"},
           [m](py::object self, py::object bearer_token, py::object account_id, py::object iam_id) {
             init_fetcher(m, self, bearer_token, account_id, iam_id);
           })
      .def(
          "get_apikey", {}, [m](py::object self) { return get_apikey(m, self); },
          "The user's API key (None when the response has none). A failed request raises "
          "AuthenticationError (401), ObjectNotFoundError (404) or DependentServiceError.");
}

}  // namespace orvik::bind::security
