// ApikeyFetcher: a user's API key from the credentials service, asked with that user's token.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bind/boundary.hpp"
#include "bind/class_builder.hpp"
#include "bind/module_state.hpp"
#include "bind/security/security.hpp"
#include "core/security/url_text.hpp"

namespace orvik::bind::security {

namespace {

struct State {
  py::module_ module;  // Env, RestUtil and the client errors are read from it at every use
};
State& state() { return module_state<State>(); }

// The text form of an id, percent-encoded so that it stays one path segment or one query value:
// an id holding "/", "?", "&" or "#" cannot reach another resource or add a parameter.
py::str encoded_id(py::handle value) {
  py::str text(value);
  py::object utf8 = owned(PyUnicode_AsUTF8String(text.ptr()));
  return py::str(orvik::security::percent_encode_component(
      std::string_view(PyBytes_AS_STRING(utf8.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(utf8.ptr())))));
}

void init_fetcher(py::object self, py::object bearer_token, py::object account_id, py::object iam_id) {
  self.attr("bearer_token") = bearer_token;
  py::str gateway(patchable(state().module, "Env").attr("get_gateway_url")());
  self.attr("apikey_url") = py::str("{}/lumetra/v2/credentials/{}?iam_id={}")
                                .format(gateway, encoded_id(account_id), encoded_id(iam_id));
}

[[noreturn]] void raise_client_error(const char* name, const char* message, const py::object& response) {
  raise_instance(patchable(state().module, name), py::make_tuple(message, response));
}

// A failure of the reply's transport: the client error carries no response, whose status (a
// redirect's, or 200 from a plain hop) would pass for the cause; `cause` says what failed instead.
[[noreturn]] void reply_failed(py::handle cause) {
  py::object error_class = patchable(state().module, "DependentServiceError");
  py::object without_response =
      py::cpp_function([error_class](py::object message) { return error_class(message, py::none()); });
  raise_from(without_response, "Getting apiKey has failed", cause);
}

// A reply that came over plain HTTP: its request went out, and the key came back in the clear.
[[noreturn]] void refuse_plain_http_reply(py::handle hop) {
  reply_failed(owned(PyObject_CallOneArg(
      PyExc_ValueError,
      py::str("refused: a hop of the API key reply came over plain HTTP ({})").format(hop).ptr())));
}

// A redirect to an address that is not https, refused before it was requested.
[[noreturn]] void refuse_redirect(py::handle target) {
  reply_failed(owned(PyObject_CallOneArg(PyExc_ValueError, redirect_refusal(target).ptr())));
}

// The token is sent only over HTTPS: an address of another scheme is refused before any request. A
// carriage return or line feed in the token would end the header line early, and the HTTP library's
// refusal quotes the whole header, token included; so such a token is refused here, unquoted.
py::object get_apikey(py::object self) {
  const std::string refusal = https_refusal(self.attr("apikey_url"), "GATEWAY_URL (the base of apikey_url)",
                                            "to send the bearer token");
  if (!refusal.empty()) raise(PyExc_ValueError, refusal);
  py::str authorization = py::str("bearer {}").format(self.attr("bearer_token"));
  if (holds_control_character(authorization))
    raise(PyExc_ValueError, "The bearer token holds a control character.");
  py::dict headers;
  headers["Authorization"] = authorization;
  py::object client = patchable(state().module, "RestUtil").attr("request")();
  // A redirect to a plain http:// address is never requested: the request would carry the account id
  // and the IAM id in the clear, and the API key would come back so.
  const HttpsRedirects redirects;
  py::object response;
  try {
    response = client.attr("get")(py::arg("url") = self.attr("apikey_url"), py::arg("headers") = headers,
                                  py::arg("hooks") = redirects.hooks());
  } catch (const py::error_already_set&) {
    if (py::object target = redirects.refused_hop(); !target.is_none()) refuse_redirect(target);
    // A redirect whose location cannot be read or resolved (one that is no UTF-8, an address the URL
    // parser rejects) is no reply of the service's to pass on.
    if (py::object failure = redirects.hook_failure()) reply_failed(failure);
    throw;
  }
  // A client that brought a reply over plain HTTP all the same: that key has been in the clear.
  if (py::object hop = plain_http_hop(response); !hop.is_none()) refuse_plain_http_reply(hop);
  if (truthy(response.attr("ok"))) return response.attr("json")().attr("get")("api_key");

  py::object status = response.attr("status_code");
  if (compare_true(status, py::int_(401), Py_EQ)) {
    raise_client_error("AuthenticationError", "The credentials provided to get apiKey are invalid.",
                       response);
  }
  if (compare_true(status, py::int_(404), Py_EQ))
    raise_client_error("ObjectNotFoundError", "ApiKey is not found", response);
  raise_client_error("DependentServiceError", "Getting apiKey has failed", response);
}

// `from <module> import *`: the names in its __all__, or else every name not starting with "_".
void import_public_names(py::module_& m, const char* module_name) {
  py::module_ source = py::module_::import(module_name);
  py::object names;
  if (std::optional<py::object> all = attr_or_absent(source, py::str("__all__")); all) {
    names = std::move(*all);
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

// An id goes into the credentials URL as its text, percent-encoded.
constexpr const char* kInUrl = "goes into the URL as its text, percent-encoded";

void register_apikey_fetcher(py::module_& m) {
  m.attr("Env") = py::module_::import("orvik_dralk_utils.joblib.utils.environment").attr("Environment");
  m.attr("RestUtil") = py::module_::import("orvik_dralk_utils.joblib.utils.rest_util").attr("RestUtil");
  import_public_names(m, "orvik_dralk_utils.joblib.exceptions.client_errors");
  state().module = m;

  ClassBuilder(m, "ApikeyFetcher", "Fetches a user's API key from the credentials service.")
      .def("__init__",
           {Param("bearer_token", Arg::text()), Param("account_id", Arg::any(kInUrl)),
            Param("iam_id", Arg::any(kInUrl))},
           &init_fetcher,
           "Keeps the token and builds the credentials URL; reads the gateway URL from the environment "
           "once.\n\n"
           "bearer_token: the user's bare access token, sent as \"Authorization: bearer <token>\".\n"
           "account_id: the user's account id; iam_id: the user's IAM id. Each goes into the URL as its "
           "text,\n"
           "percent-encoded.")
      .def(
          "get_apikey", {}, &get_apikey,
          "Asks the credentials service for the user's API key and returns it (None when the reply has no\n"
          "\"api_key\").\n\n"
          "The token is sent over HTTPS only. Before any request, raises ValueError when apikey_url (built\n"
          "from GATEWAY_URL) does not start with https:// (letter case ignored): \"GATEWAY_URL (the base of\n"
          "apikey_url) must be an https:// address: HTTPS is required to send the bearer token (its scheme\n"
          "is 'http'). Nothing was sent.\"; and when bearer_token holds a control character. Neither text\n"
          "shows the token.\n"
          "Raises AuthenticationError (status 401), ObjectNotFoundError (404) or DependentServiceError (any\n"
          "other failure). A redirect to an address that the HTTP client would request by any scheme but\n"
          "https (a plain http:// one, also when spelt with tabs or leading control characters, which the\n"
          "client drops) is never requested: it raises DependentServiceError \"Getting apiKey has failed\"\n"
          "with no response (so no status), its __cause__ a ValueError that says so and names that address\n"
          "as the client would have requested it (\"refused: a redirect to ftp://127.0.0.1/keys, which is\n"
          "not https; it was not requested\"). A reply that a hop did bring over plain HTTP (a client that\n"
          "followed such a redirect itself) raises the same, its __cause__ \"refused: a hop of the API key\n"
          "reply came over plain HTTP (http://...)\". A redirect whose location cannot be read or resolved\n"
          "raises the same, its __cause__ the error met (UnicodeDecodeError for a location that is no\n"
          "UTF-8). The HTTP client's errors pass through.");
}

}  // namespace orvik::bind::security
