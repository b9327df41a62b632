/*
 * Gives the bindings Python's own behaviour for tuple unpacking, round and list removal, so they
 * raise the same errors and give the same results that Python code would.
 */
#include "bind/fairness/runtime_py.hpp"

#include "bind/pyutil.hpp"

namespace orvik::bind::fairness {

std::vector<py::object> unpack(py::handle iterable, std::size_t n) {
  std::vector<py::object> out;
  py::iterator it = py::iter(iterable);
  for (; it != py::iterator::sentinel(); ++it) {
    // The count is checked before each item is stored, so a longer iterable fails on its (n+1)th
    // item without reading further: with n=2, the third item raises.
    if (out.size() == n) {
      PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", n);
      throw py::error_already_set();
    }
    out.push_back(py::reinterpret_borrow<py::object>(*it));
  }
  // A shorter iterable shows only once it is used up: two items with n=3 report "expected 3, got
  // 2".
  if (out.size() < n) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", n, out.size());
    throw py::error_already_set();
  }
  return out;
}

// Goes through builtins.round, so the argument's own rounding decides the result and its type.
py::object py_round(py::handle x, int places) { return import_cached("builtins").attr("round")(x, places); }

void remove_first(py::list& items, py::handle item) {
  // The membership test keeps list.remove from raising ValueError on an absent item. Only the
  // first equal element is removed.
  if (contains(items, item)) items.attr("remove")(item);
}

}  // namespace orvik::bind::fairness
