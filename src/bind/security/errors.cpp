#include "bind/security/security.hpp"

namespace orvik::bind::security {

const Names& names() {
  // Never freed: no Python object may outlive the interpreter in a C++ static destructor.
  static const Names* interned = [] {
    auto intern = [](const char* text) {
      return py::reinterpret_steal<py::str>(PyUnicode_InternFromString(text));
    };
    auto* n = new Names{intern("jwt"),
                        intern("decode"),
                        intern("get_cloud_pubkey"),
                        intern("get_vantor_pubkey"),
                        intern("ALL_ASYMMETRIC_ALGORITHMS"),
                        intern("INTERNAL_SERVICE_TOKEN_PREFIX"),
                        intern("access_token"),
                        intern("iam_public_keys_url"),
                        intern("verify_exp"),
                        intern("is_vantor"),
                        intern("validate"),
                        intern("__init__"),
                        intern("verify_iat"),
                        intern("verify_aud"),
                        intern("key"),
                        intern("options"),
                        py::tuple(),
                        py::tuple()};
    n->decode_keywords = py::make_tuple(n->jwt, n->key, intern("algorithms"), n->options);
    n->validator_keywords = py::make_tuple(n->access_token, n->iam_public_keys_url, n->verify_exp);
    return n;
  }();
  return *interned;
}

void raise_in_place_of(const py::error_already_set& caught, PyObject* type, const char* text) {
  PyObject* replacement = PyObject_CallFunction(type, "s", text);
  if (replacement == nullptr) throw py::error_already_set();
  PyException_SetContext(replacement, caught.value().inc_ref().ptr());
  PyErr_SetObject(type, replacement);
  Py_DECREF(replacement);
  throw py::error_already_set();
}

void raise_instance(py::handle type, const py::tuple& args) {
  PyObject* error = PyObject_Call(type.ptr(), args.ptr(), nullptr);
  if (error == nullptr) throw py::error_already_set();
  if (!PyExceptionInstance_Check(error)) {
    Py_DECREF(error);
    raise_text(PyExc_TypeError, "exceptions must derive from BaseException");
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
  Py_DECREF(error);
  throw py::error_already_set();
}

}  // namespace orvik::bind::security
