#include "bind/pyutil.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace orvik::bind {

py::object module_logger(const py::module_& module) {
  return cached_attr("logging", "getLogger")(module.attr("__name__"));
}

py::str local_time_iso() { return cached_attr("datetime", "datetime").attr("now")().attr("isoformat")(); }

py::object to_plain(py::handle value) {
  if (isinstance_of(value, "numpy", "generic")) return value.attr("item")();
  return py::reinterpret_borrow<py::object>(value);
}

py::str uuid4_text() { return py::str(cached_attr("uuid", "uuid4")()); }

namespace {

// `text` cut to 40 characters, "..." ending a longer one. Cut by characters: a cut in the UTF-8 bytes
// could split a character and break the error text.
py::object cut_text(py::object text) {
  if (PyUnicode_GET_LENGTH(text.ptr()) <= 40) return text;
  py::object head = owned(PyUnicode_Substring(text.ptr(), 0, 37));
  return owned(PyUnicode_Concat(head.ptr(), py::str("...").ptr()));
}

// Stable positions of `values` in Python's order (sorted()), or absent when two of them do not compare.
std::optional<std::vector<std::size_t>> python_order(const py::list& values) {
  py::object positions = call(cached_attr("builtins", "range"), py::int_(py::len(values)));
  const std::optional<py::object> order = absent_on(PyExc_TypeError, [&] {
    return cached_attr("builtins", "sorted")(positions, py::arg("key") = values.attr("__getitem__"));
  });
  if (!order) return std::nullopt;
  std::vector<std::size_t> out;
  out.reserve(py::len(values));
  for (py::handle i : *order) out.push_back(i.cast<std::size_t>());
  return out;
}

// 0 for a number or truth value, 1 for a text, 2 for a value of any other kind.
int kind_rank(py::handle v) {
  PyObject* o = v.ptr();
  if (PyUnicode_Check(o)) return 1;
  if (PyLong_Check(o) || PyFloat_Check(o) || isinstance_of(v, "numpy", "bool_") ||
      isinstance_of(v, "numbers", "Real"))
    return 0;
  // Numbers without an order of their own (complex) go with the other kinds; a decimal has one.
  if (isinstance_of(v, "numbers", "Number") && !isinstance_of(v, "numbers", "Complex")) return 0;
  return 2;
}

}  // namespace

std::string short_repr(py::handle value) {
  // A repr that UTF-8 cannot carry (a lone surrogate) would fail the error text as a failing repr does.
  std::optional<py::object> bytes = absent_on(PyExc_Exception, [&] {
    return owned(PyUnicode_AsUTF8String(cut_text(owned(PyObject_Repr(value.ptr()))).ptr()));
  });
  if (!bytes) {
    py::object name = cut_text(py::str("<{} object>").format(py::str(Py_TYPE(value.ptr())->tp_name)));
    bytes = owned(PyUnicode_AsUTF8String(name.ptr()));
  }
  return std::string(PyBytes_AS_STRING(bytes->ptr()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(bytes->ptr())));
}

std::vector<std::size_t> ascending_positions(const py::list& values) {
  if (std::optional<std::vector<std::size_t>> order = python_order(values)) return *order;
  const std::size_t n = py::len(values);
  std::vector<int> rank(n);
  std::vector<std::string> type_name(n);
  for (std::size_t i = 0; i < n; ++i) {
    py::handle v = values[i];
    rank[i] = kind_rank(v);
    if (rank[i] == 2) type_name[i] = Py_TYPE(v.ptr())->tp_name;
  }
  auto same_group = [&](std::size_t a, std::size_t b) {
    return rank[a] == rank[b] && type_name[a] == type_name[b];
  };
  std::vector<std::size_t> out(n);
  std::iota(out.begin(), out.end(), std::size_t{0});
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
    return rank[a] != rank[b] ? rank[a] < rank[b] : type_name[a] < type_name[b];
  });
  for (std::size_t start = 0, end = 0; start < n; start = end) {
    for (end = start + 1; end < n && same_group(out[start], out[end]);) ++end;
    if (end - start < 2) continue;
    py::list group;
    for (std::size_t k = start; k < end; ++k) group.append(values[out[k]]);
    const std::optional<std::vector<std::size_t>> order = python_order(group);
    if (!order) continue;
    std::vector<std::size_t> members(out.begin() + static_cast<std::ptrdiff_t>(start),
                                     out.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t k = 0; k < members.size(); ++k) out[start + k] = members[(*order)[k]];
  }
  return out;
}

std::string listed_reprs(const py::list& values, std::size_t shown) {
  std::string text;
  std::size_t n = 0;
  for (py::handle value : values) {
    if (n == shown) {
      text += " and " + std::to_string(py::len(values) - shown) + " more";
      break;
    }
    if (n > 0) text += ", ";
    text += std::string(py::str(py::repr(value)));
    ++n;
  }
  return text;
}

}  // namespace orvik::bind
