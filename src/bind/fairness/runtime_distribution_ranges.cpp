// Range texts of the distribution rows: a value range written as its lower edge, a hyphen and its
// upper edge, and read back.
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "bind/argument_kinds.hpp"
#include "bind/boundary.hpp"
#include "bind/fairness/fairness.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::fairness {

namespace {

std::string type_text(py::handle value) { return std::string(Py_TYPE(value.ptr())->tp_name).substr(0, 200); }

// A number's text as the runtime's real conversion reads it (plain or exponent notation, blanks around).
bool is_number_text(const py::str& text) {
  PyObject* parsed = PyFloat_FromString(text.ptr());
  if (parsed == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(parsed);
  return true;
}

// IndexError for a text without a hyphen, which has no upper edge to read, as its reading has always
// raised; ValueError for a piece that is no number.
[[noreturn]] void refuse_range_text(py::handle range_str, PyObject* error = PyExc_ValueError) {
  raise(error, argument_label("range_str") + " is no range text (" + short_repr(range_str) +
                   "): it takes \"lower-upper\", two numbers joined by a hyphen, as "
                   "get_formatted_range writes them, such as \"18-30\".");
}

}  // namespace

py::str get_formatted_range(py::object range) {
  // A range is a pair: one edge is no range, and a third would be left out of the text unseen.
  PyObject* r = range.ptr();
  if (range.is_none() || PyUnicode_Check(r) || PyBytes_Check(r) || PyAnySet_Check(r) || PyDict_Check(r) ||
      !PySequence_Check(r)) {
    raise(PyExc_TypeError, argument_label("range") +
                               " has incorrect type (expected a [lower, upper] pair, got " +
                               type_text(range) + ")");
  }
  const std::size_t n = py::len(range);
  if (n != 2) {
    // A range of fewer than two values has no upper edge to read, which has always raised IndexError.
    raise(n < 2 ? PyExc_IndexError : PyExc_ValueError,
          argument_label("range") + " holds " + std::to_string(n) + " value" + (n == 1 ? "" : "s") + " (" +
              short_repr(range) + "); a range is a [lower, upper] pair.");
  }
  py::object edges[] = {range[py::int_(0)], range[py::int_(1)]};
  // "nan-1" or "1-inf" reads back as no range of rows: an edge is a finite number.
  for (int i = 0; i < 2; ++i) {
    PyObject* e = edges[i].ptr();
    const bool real = PyFloat_Check(e) || (!PyLong_Check(e) && isinstance_of(edges[i], "numbers", "Real"));
    if (real && !std::isfinite(to_real(edges[i]))) {
      raise(PyExc_ValueError, argument_label("range") + " holds " + short_repr(edges[i]) + " as its " +
                                  (i == 0 ? "lower" : "upper") + " edge (" + short_repr(range) +
                                  "); a range's edges are finite numbers.");
    }
  }
  return py::str("{0}-{1}").format(py::str(edges[0]), py::str(edges[1]));
}

namespace {

// The pieces of a range text between its separating hyphens. A hyphen that opens a piece is the sign
// of a negative edge, and one right after the exponent mark of a number is the exponent's sign, so
// that every range written by get_formatted_range reads back.
std::vector<std::string> range_pieces(const std::string& text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& piece = pieces.back();
    if (c == '-') {
      bool opens = true;
      for (char p : piece) opens = opens && blank(p);
      const bool exponent = piece.size() >= 2 && (piece.back() == 'e' || piece.back() == 'E') &&
                            (std::isdigit(static_cast<unsigned char>(piece[piece.size() - 2])) != 0 ||
                             piece[piece.size() - 2] == '.');
      if (!opens && !exponent) {
        pieces.emplace_back();
        continue;
      }
    }
    piece.push_back(c);
  }
  return pieces;
}

}  // namespace

py::list get_numerical_range(py::object cls, py::object range_str) {
  if (range_str.is_none())
    raise(PyExc_TypeError,
          argument_label("range_str") + " has incorrect type (expected a range text, got NoneType)");
  std::vector<std::string> pieces = range_pieces(py::str(range_str).cast<std::string>());
  if (pieces.size() < 2) refuse_range_text(range_str, PyExc_IndexError);
  py::list out;
  for (std::size_t i = 0; i < 2; ++i) {
    py::str edge = py::str(pieces[i]).attr("strip")();
    if (!is_number_text(edge)) refuse_range_text(range_str);
    out.append(cls.attr("get_numeric_value")(edge));
  }
  return out;
}

py::object get_numeric_value(py::object value) {
  PyObject* v = value.ptr();
  const bool text = PyUnicode_Check(v) != 0;
  if (value.is_none() || (!text && !PyFloat_Check(v) && !PyNumber_Check(v))) {
    raise(PyExc_TypeError, argument_label("value") +
                               " has incorrect type (expected a number or its text, got " + type_text(value) +
                               ")");
  }
  if (text && !is_number_text(py::reinterpret_borrow<py::str>(value))) {
    raise(PyExc_ValueError, argument_label("value") + " is no number (" + short_repr(value) +
                                "): it takes a number or its text, such as 25, \"25\" or \"2.5\".");
  }
  py::object real = owned(PyNumber_Float(v));
  const double d = PyFloat_AS_DOUBLE(real.ptr());
  if (std::isfinite(d) && std::trunc(d) == d) return owned(PyLong_FromDouble(d));
  return real;
}

}  // namespace orvik::bind::fairness
