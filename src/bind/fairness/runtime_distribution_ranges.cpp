// Range texts of the distribution rows: a value range written as its lower edge, a hyphen and its
// upper edge, and read back.
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/fairness/fairness.hpp"

namespace orvik::bind::fairness {

py::str get_formatted_range(py::object range) {
  py::str lower(range[py::int_(0)]);
  py::str upper(range[py::int_(1)]);
  return py::str("{0}-{1}").format(lower, upper);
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
  std::vector<std::string> pieces = range_pieces(py::str(range_str).cast<std::string>());
  py::list out;
  out.append(cls.attr("get_numeric_value")(py::str(pieces[0]).attr("strip")()));
  if (pieces.size() < 2) raise(PyExc_IndexError, "list index out of range");
  out.append(cls.attr("get_numeric_value")(py::str(pieces[1]).attr("strip")()));
  return out;
}

py::object get_numeric_value(py::object value) {
  py::object real = owned(PyNumber_Float(value.ptr()));
  const double d = PyFloat_AS_DOUBLE(real.ptr());
  if (std::isfinite(d) && std::trunc(d) == d) return owned(PyLong_FromDouble(d));
  return real;
}

}  // namespace orvik::bind::fairness
