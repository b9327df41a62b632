#include "bind/cell_keys.hpp"

#include <limits>

#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind {

using ::orvik::common::KeyKind;
using ::orvik::common::ValueKey;

ValueKey cell_key(PyObject* o) {
  if (PyUnicode_Check(o)) {
    checked(PyUnicode_READY(o));
    return ValueKey::text_of(PyUnicode_DATA(o), static_cast<std::size_t>(PyUnicode_GET_LENGTH(o)),
                             static_cast<int>(PyUnicode_KIND(o)));
  }
  if (PyLong_Check(o)) {
    // An int reports only an overflow here, never an error; bool is an int.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    return overflow == 0 ? ValueKey::integer(v) : ValueKey::python();
  }
  if (PyFloat_Check(o)) return ValueKey::real(PyFloat_AS_DOUBLE(o));
  if (o == Py_None) return ValueKey{};
  return ValueKey::python();
}

Column<PyObject*> column_objects(py::handle column) {
  py::handle object_type(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
  return read_column<PyObject*>(column.attr("to_numpy")(py::arg("dtype") = object_type), "a payload column",
                                py::len(column));
}

bool is_missing_value(py::handle value) {
  // pandas is read through the toolkit's cache: the index asks from modules that hold no state of theirs.
  py::object r = call(cached_attr("pandas", "isna"), value);
  // A list-like value gives an array of flags: such a cell is a value, not a missing one.
  return r.ptr() == Py_True;
}

bool is_truth_value(PyObject* cell) {
  return PyBool_Check(cell) || isinstance_of(py::handle(cell), "numpy", "bool_");
}

bool python_equal(py::handle a, py::handle b) {
  return checked(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) == 1;
}

namespace {

// The key of a Python int: its own, or beyond 64 bits that of the double equal to it; a kPython key when
// no double is.
ValueKey key_of_int(const py::object& as_int) {
  int overflow = 0;
  const long long i = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
  if (overflow == 0) return ValueKey::integer(i);
  // Beyond a double's range (OverflowError) there is no equal double either.
  const std::optional<py::object> as_double =
      owned_or_absent(PyNumber_Float(as_int.ptr()), PyExc_OverflowError);
  if (as_double && python_equal(as_int, *as_double))
    return ValueKey::real(PyFloat_AS_DOUBLE(as_double->ptr()));
  return ValueKey::python();
}

}  // namespace

bool key_of_other(py::handle v, ValueKey& key, py::object& keep_alive) {
  key = ValueKey::python();
  PyObject* o = v.ptr();
  if (PyUnicode_Check(o)) {
    keep_alive = owned(PyUnicode_FromObject(o));
    key = cell_key(keep_alive.ptr());
    return true;
  }
  if (PyComplex_Check(o)) {
    if (PyComplex_ImagAsDouble(o) == 0.0) key = ValueKey::real(PyComplex_RealAsDouble(o));
    if (key.missing()) key = ValueKey::python();
    return true;
  }
  // Numbers, and whatever else has a real form (NumPy's truth values): Python says below whether the
  // value equals that real or integer.
  const PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
  if ((nm == nullptr || nm->nb_float == nullptr) && !isinstance_of(v, "numbers", "Number")) return false;
  // An integer (a NumPy one) is keyed by its exact value: its double may be rounded (2**53 + 1 becomes
  // 2**53), and NumPy calls the two equal. Truth values equal 0 or 1 as reals below.
  if (nm != nullptr && nm->nb_index != nullptr && !is_truth_value(o)) {
    const std::optional<py::object> as_int = owned_or_absent(PyNumber_Index(o), PyExc_Exception);
    if (as_int && python_equal(v, *as_int)) {
      key = key_of_int(*as_int);
      return true;
    }
  }
  // A number equal to a double or to an integer shares that value's key. A number that float() or
  // int() refuses (an error of any kind) simply has no such key.
  const std::optional<py::object> as_real = owned_or_absent(PyNumber_Float(o), PyExc_Exception);
  if (as_real && python_equal(v, *as_real)) {
    key = ValueKey::real(PyFloat_AS_DOUBLE(as_real->ptr()));
    return true;
  }
  const std::optional<py::object> found_int = owned_or_absent(PyNumber_Long(o), PyExc_Exception);
  if (found_int && python_equal(v, *found_int)) key = key_of_int(*found_int);
  return true;
}

namespace {

// Whether every character is one of a number's text ("-12.5e+16", "inf"): spares the parse, and its
// error, for the texts most categories are. No text that reads as NaN passes (each holds an "a").
bool may_be_number_text(PyObject* text) {
  checked(PyUnicode_READY(text));
  if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND) return false;
  const Py_UCS1* c = PyUnicode_1BYTE_DATA(text);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  if (n == 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS1 x = c[i];
    if (!((x >= '0' && x <= '9') || x == '-' || x == '+' || x == '.' || x == 'e' || x == 'i' || x == 'n' ||
          x == 'f'))
      return false;
  }
  return true;
}

}  // namespace

std::optional<py::object> number_of_text_value(PyObject* text) {
  if (!PyUnicode_Check(text) || !may_be_number_text(text)) return std::nullopt;
  if (std::optional<py::object> v = owned_or_absent(PyLong_FromUnicodeObject(text, 10), PyExc_ValueError)) {
    // No text that int() reads is a real's text: those hold a point, an exponent or "inf".
    if (!py::str(*v).equal(py::handle(text))) return std::nullopt;
    return v;
  }
  std::optional<py::object> d = owned_or_absent(PyFloat_FromString(text), PyExc_ValueError);
  if (!d || !py::repr(*d).equal(py::handle(text))) return std::nullopt;
  return d;
}

std::optional<ValueKey> key_of_text_number(py::handle number) {
  if (PyFloat_Check(number.ptr())) return ValueKey::real(PyFloat_AS_DOUBLE(number.ptr()));
  const ValueKey key = key_of_int(py::reinterpret_borrow<py::object>(number));
  if (key.kind == KeyKind::kPython) return std::nullopt;
  return key;
}

std::optional<ValueKey> number_of_text(PyObject* text) {
  const std::optional<py::object> v = number_of_text_value(text);
  if (!v) return std::nullopt;
  return key_of_text_number(*v);
}

std::optional<py::object> stored_text_value(PyObject* text) {
  if (std::optional<py::object> v = number_of_text_value(text)) return v;
  if (!PyUnicode_Check(text)) return std::nullopt;
  if (same_text(text, "true")) return py::bool_(true);
  if (same_text(text, "false")) return py::bool_(false);
  if (same_text(text, "Infinity")) return py::float_(std::numeric_limits<double>::infinity());
  if (same_text(text, "-Infinity")) return py::float_(-std::numeric_limits<double>::infinity());
  if (same_text(text, "NaN")) return py::float_(std::numeric_limits<double>::quiet_NaN());
  return std::nullopt;
}

}  // namespace orvik::bind
