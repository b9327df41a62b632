#include "bind/document_spelling.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bind/boundary.hpp"

namespace orvik::bind {

namespace {

// Keys longer than this are no slip of a key a reader reads.
constexpr Py_ssize_t kLongestNearKey = 256;

std::u32string code_points(PyObject* text) {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  std::u32string out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(PyUnicode_READ(kind, data, i)));
  return out;
}

// Letters inserted, dropped or replaced, a swap of two neighbours counting as one.
std::size_t slip_distance(const std::u32string& a, const std::u32string& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

bool is_read(PyObject* key, const std::vector<const char*>& read) {
  for (const char* r : read) {
    if (PyUnicode_CompareWithASCIIString(key, r) == 0) return true;
  }
  return false;
}

}  // namespace

// The key as a writer means it: without surrounding spaces, in one letter case.
static py::object bare_key(py::handle key) {
  return call_method(call_method(key, interned("strip")), interned("casefold"));
}

bool near_spelling(py::handle a, py::handle b) {
  if (!PyUnicode_Check(a.ptr()) || !PyUnicode_Check(b.ptr())) return false;
  // A slip of letter case or of spaces around a key is near whatever its length ("Id" for "id").
  if (PyUnicode_Compare(a.ptr(), b.ptr()) != 0 && compare_true(bare_key(a), bare_key(b), Py_EQ)) return true;
  const Py_ssize_t la = PyUnicode_GET_LENGTH(a.ptr()), lb = PyUnicode_GET_LENGTH(b.ptr());
  if (la > kLongestNearKey || lb > kLongestNearKey || la - lb > 2 || lb - la > 2) return false;
  const std::size_t d = slip_distance(code_points(a.ptr()), code_points(b.ptr()));
  return d >= 1 && d <= 2 && 3 * d <= static_cast<std::size_t>(std::max(la, lb));
}

// The keys of a mapping as it lists them: a dict's own, or what `keys()` gives of any other object that
// has it; none for an object with `get` only.
static std::vector<py::object> listed_keys(py::handle mapping) {
  std::vector<py::object> keys;
  if (PyDict_Check(mapping.ptr())) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
      keys.push_back(py::reinterpret_borrow<py::object>(key));
    return keys;
  }
  std::optional<py::object> listed = attr_or_absent(mapping, interned("keys"));
  if (!listed) return keys;
  for (py::handle key : (*listed)()) keys.push_back(py::reinterpret_borrow<py::object>(key));
  return keys;
}

void refuse_near_spellings(py::handle mapping, const std::vector<const char*>& read,
                           const std::function<std::string()>& owner, const char* what,
                           const std::function<std::string()>& where) {
  const std::vector<py::object> keys = listed_keys(mapping);
  for (const char* wanted : read) {
    bool present = false;
    for (const py::object& key : keys) {
      if (PyUnicode_Check(key.ptr()) && PyUnicode_CompareWithASCIIString(key.ptr(), wanted) == 0)
        present = true;
    }
    if (present) continue;
    const py::str wanted_text(wanted);
    for (const py::object& key : keys) {
      if (!PyUnicode_Check(key.ptr()) || is_read(key.ptr(), read) || !near_spelling(wanted_text, key))
        continue;
      raise(PyExc_ValueError, py::str("{} has no {} \"{}\"{} but has \"{}\": correct the key's spelling.")
                                  .format(owner(), what, wanted_text, where ? where() : std::string(), key));
    }
  }
}

}  // namespace orvik::bind
