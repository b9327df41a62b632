// The one validator of stored documents: walks a document along its declared form
// (bind/document_forms.cpp) and raises on the first value that breaks it, naming the owner, the path of
// the value, what it found and what the form expects. It reads and sets nothing else, so a refused
// document leaves its reader's object as it was.
#include <Python.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bind/argument_kinds.hpp"
#include "bind/boundary.hpp"
#include "bind/document_form.hpp"
#include "bind/document_spelling.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"

namespace orvik::bind::document {

namespace {

// One step of the path from the document's top to a value, kept on the stack and written out only
// when a value is refused.
struct Step {
  enum class Kind : unsigned char { kKey, kIndex, kMapKey };
  const Step* up;
  Kind kind;
  const char* key = nullptr;
  std::size_t index = 0;
  PyObject* map_key = nullptr;
  // kIndex: the list's form and the element, whose name the path shows where the form says so.
  const Form* list = nullptr;
  PyObject* element = nullptr;
};

std::string element_label(const Step& step);

std::string key_text(PyObject* key) {
  if (!PyUnicode_Check(key)) return short_repr(key);
  // A text key as JSON writes it, cut as short_repr cuts.
  std::string shown = short_repr(key);
  if (shown.size() >= 2 && shown.front() == '\'' && shown.back() == '\'') {
    std::string inner = shown.substr(1, shown.size() - 2);
    std::string out = "\"";
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '\'') {
        out += '\'';
        ++i;
      } else if (inner[i] == '"') {
        out += "\\\"";
      } else {
        out += inner[i];
      }
    }
    return out + "\"";
  }
  return shown;
}

std::string path_text(const Step* at) {
  std::vector<const Step*> steps;
  for (const Step* s = at; s != nullptr; s = s->up) steps.push_back(s);
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const Step& s = **it;
    switch (s.kind) {
      case Step::Kind::kKey:
        if (!out.empty()) out += '.';
        out += s.key;
        break;
      case Step::Kind::kIndex:
        out += '[';
        out += std::to_string(s.index);
        out += ']';
        out += element_label(s);
        break;
      case Step::Kind::kMapKey:
        out += '[';
        out += key_text(s.map_key);
        out += ']';
        break;
    }
  }
  return out;
}

// What ends every refusal of the validation under way in this thread (validate's `fix`). Per thread: a
// value's own Python code may let another thread validate meanwhile.
thread_local const char* fix_text = "Correct the stored document.";

std::string where(const Step* at) { return at == nullptr ? "as the whole document" : "at " + path_text(at); }

std::string type_of(py::handle value) { return std::string(Py_TYPE(value.ptr())->tp_name).substr(0, 200); }

std::string members_text(const Form& form) {
  std::string out;
  for (std::size_t i = 0; i < form.members.size(); ++i) {
    if (i > 0) out += i + 1 == form.members.size() ? " or " : ", ";
    out += '\'';
    out += form.members[i];
    out += '\'';
  }
  return out;
}

std::string expects(const Form& form) {
  if (form.type == Type::kMember || form.type == Type::kRule)
    return std::string(form.expects) + ": " + members_text(form);
  return form.expects;
}

// The value as a refusal shows it: its repr and type, or the kind of a pandas frame or series, whose repr
// is a table.
std::string found_text(py::handle value) {
  if (isinstance_of(value, "pandas", "DataFrame")) return "a pandas DataFrame";
  if (isinstance_of(value, "pandas", "Series")) return "a pandas Series";
  return short_repr(value) + " (" + type_of(value) + ")";
}

[[noreturn]] void refuse(PyObject* error, const Owner& owner, const Step* at, py::handle value,
                         const Form& form, const char* as = "") {
  const std::string words = expects(form) + (error == PyExc_TypeError ? form.not_type : "");
  if (error == PyExc_TypeError) error = error_of(form.wrong_type, error);
  raise(error, "The " + owner() + " holds " + as + found_text(value) + " " + where(at) + "; " + words + ". " +
                   fix_text);
}

[[noreturn]] void refuse_relation(const Owner& owner, const Step* at, const std::string& found,
                                  const std::string& wanted) {
  raise(PyExc_ValueError,
        "The " + owner() + " holds " + found + " " + where(at) + "; " + wanted + ". " + fix_text);
}

// The key objects of the forms' field names, made once.
PyObject* key_object(const char* key) {
  static std::unordered_map<const char*, PyObject*> made;
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  PyObject* text = PyUnicode_InternFromString(key);
  if (text == nullptr) throw py::error_already_set();
  made.emplace(key, text);
  return text;
}

// A record is a mapping. Only a whole document may be an object with `get` alone, which the rules'
// readers take; its keys are listed only where it can list them. A pandas frame or series has a `get`
// that reads a column, not a key: handed over in place of a document, it is no document at all.
bool is_record(py::handle value, const Step* at) {
  if (is_document_mapping(value)) return true;
  if (at != nullptr || !attr_or_absent(value, interned("get")).has_value()) return false;
  return !isinstance_of(value, "pandas", "DataFrame") && !isinstance_of(value, "pandas", "Series");
}

// A list, as JSON reads one: a tuple is refused, since the checks hand a rule's columns to code that
// takes a list only.
bool is_list(py::handle value) { return PyList_Check(value.ptr()); }

// mapping[key], or absent when the mapping lacks the key.
std::optional<py::object> lookup(py::handle mapping, PyObject* key) {
  if (PyDict_Check(mapping.ptr())) {
    PyObject* found = PyDict_GetItemWithError(mapping.ptr(), key);
    if (found == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return std::nullopt;
    }
    return py::reinterpret_borrow<py::object>(found);
  }
  if (is_document_mapping(mapping)) {
    if (!contains(mapping, key)) return std::nullopt;
    return item(mapping, key);
  }
  // An object with `get` only, read as the bases read it: None stands for an absent key.
  py::object found = call_method(mapping, interned("get"), key);
  if (found.is_none()) return std::nullopt;
  return found;
}

// " (column 'x')" for an element of a list whose form names its elements, when the element's name is a
// text; empty otherwise. Read only while a refusal is written: an element whose name cannot be read is
// shown by its index alone, so that the refusal under way is the one raised.
std::string element_label(const Step& step) {
  if (step.list == nullptr || step.list->label_key == nullptr || step.element == nullptr) return {};
  try {
    const py::handle element(step.element);
    if (!is_document_mapping(element)) return {};
    std::optional<py::object> name = lookup(element, key_object(step.list->label_key));
    if (!name || !PyUnicode_Check(name->ptr())) return {};
    return std::string(" (") + step.list->label_word + " " + short_repr(*name) + ")";
  } catch (const py::error_already_set&) {
    return {};
  }
}

// f(key, value) for each item, the items listed before any is looked at (a check may call Python).
template <typename F>
void for_items(py::handle mapping, F&& f) {
  std::vector<std::pair<py::object, py::object>> items;
  if (PyDict_Check(mapping.ptr())) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
      items.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
  } else {
    for (py::handle pair : mapping.attr("items")()) {
      auto [k, v] = unpack_pair(pair);
      items.emplace_back(std::move(k), std::move(v));
    }
  }
  for (auto& [k, v] : items) f(k, v);
}

// ---- Values ---------------------------------------------------------------------------------------

// A number as the documents hold one: an int, a float, or a number of another library (NumPy's), never a
// truth value. `whole` for an integer type; `beyond_double` for an integer that no double holds
// (10**400 written as digits), whose `value` is then an infinity of its sign; `beyond_count` for a
// whole number above 2**63 - 1, more rows than any count can reach.
struct Number {
  double value = 0;
  bool whole = false;
  bool beyond_double = false;
  bool beyond_count = false;
};

constexpr double kTwoTo63 = 9223372036854775808.0;

Number integer_number(PyObject* integer) {
  Number out;
  out.whole = true;
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(integer, &overflow);
  if (PyErr_Occurred()) throw py::error_already_set();
  out.beyond_count = overflow > 0;
  out.value = PyLong_AsDouble(integer);
  if (out.value == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    out.beyond_double = true;
    out.value = overflow < 0 ? -HUGE_VAL : HUGE_VAL;
  }
  return out;
}

// The number `value` holds, or absent for anything that is no number.
std::optional<Number> as_number(py::handle value) {
  PyObject* v = value.ptr();
  // An array has __index__ too: taken, one of a single integer would pass for a number, and any other
  // would reach NumPy's own error, naming no key.
  if (PyBool_Check(v) || isinstance_of(value, "numpy", "ndarray")) return std::nullopt;
  if (PyLong_Check(v)) return integer_number(v);
  Number out;
  if (PyFloat_Check(v)) {
    out.value = PyFloat_AS_DOUBLE(v);
  } else if (isinstance_of(value, "numpy", "bool_")) {
    return std::nullopt;
  } else if (PyIndex_Check(v)) {
    py::object index = owned(PyNumber_Index(v));
    return integer_number(index.ptr());
  } else if (isinstance_of(value, "numbers", "Real")) {
    out.value = to_real(value);
  } else {
    return std::nullopt;
  }
  out.beyond_count = out.value >= kTwoTo63;
  return out;
}

bool is_truth(py::handle value) {
  return PyBool_Check(value.ptr()) || isinstance_of(value, "numpy", "bool_");
}

struct Walk {
  // "the key " while a mapping's key is checked, so the text says which of the two is refused.
  const char* as = "";
  // A None passes where the form takes any value or `nullable` lets it; anywhere else the system never
  // writes one, and a reader would take it for a part that was never learnt.
  void check(py::handle value, const Form& form, const Step* at, const Owner& owner,
             bool nullable = false) const;
  void check_record(py::handle value, const Form& form, const Step* at, const Owner& owner) const;
  void check_rule(py::handle value, const Form& form, const Step* at, const Owner& owner) const;
  void relations(const Form& form, const std::vector<std::optional<py::object>>& found, const Step* at,
                 const Owner& owner) const;
};

void check_number(py::handle value, const Form& form, const Step* at, const Owner& owner, const char* as) {
  std::optional<Number> x = as_number(value);
  if (!x) refuse(PyExc_TypeError, owner, at, value, form, as);
  const bool finite = !x->beyond_double && std::isfinite(x->value);
  if (form.type == Type::kCount) {
    if (!finite || x->value < 0 || std::floor(x->value) != x->value || x->beyond_count)
      refuse(PyExc_ValueError, owner, at, value, form, as);
  } else if (!finite) {
    refuse(PyExc_ValueError, owner, at, value, form, as);
  }
}

// The number a bucket edge stands for: the edge itself, or the number its text is.
double edge_value(py::handle edge) {
  if (!PyUnicode_Check(edge.ptr())) {
    std::optional<Number> x = as_number(edge);
    return x ? x->value : std::nan("");
  }
  py::object parsed = owned(PyFloat_FromString(edge.ptr()));
  return PyFloat_AS_DOUBLE(parsed.ptr());
}

void Walk::check(py::handle value, const Form& form, const Step* at, const Owner& owner,
                 bool nullable) const {
  PyObject* v = value.ptr();
  if (value.is_none()) {
    if (nullable || form.type == Type::kAny) return;
    refuse(PyExc_TypeError, owner, at, value, form, as);
  }
  switch (form.type) {
    case Type::kAny:
      return;
    case Type::kText:
      if (!PyUnicode_Check(v)) refuse(PyExc_TypeError, owner, at, value, form, as);
      return;
    case Type::kTruth:
      if (!is_truth(value)) refuse(PyExc_TypeError, owner, at, value, form, as);
      return;
    case Type::kCount:
    case Type::kLimit:
      check_number(value, form, at, owner, as);
      return;
    case Type::kValue:
      return;
    case Type::kTrue:
      if (!truthy(value)) refuse(PyExc_ValueError, owner, at, value, form, as);
      return;
    case Type::kDescriptor: {
      const Form* declared = utilities_descriptor_form();
      return check(value, declared != nullptr ? *declared : *form.items, at, owner, nullable);
    }
    case Type::kEdge: {
      if (!PyUnicode_Check(v)) return check_number(value, form, at, owner, as);
      PyObject* parsed = PyFloat_FromString(v);
      if (parsed == nullptr) {
        PyErr_Clear();
        refuse(PyExc_ValueError, owner, at, value, form, as);
      }
      const double x = PyFloat_AS_DOUBLE(parsed);
      Py_DECREF(parsed);
      if (!std::isfinite(x)) refuse(PyExc_ValueError, owner, at, value, form, as);
      return;
    }
    case Type::kScalar:
      if (PyList_Check(v) || PyTuple_Check(v) || PyDict_Check(v) || PyAnySet_Check(v) ||
          (!PyUnicode_Check(v) && !PyLong_Check(v) && !PyFloat_Check(v) &&
           (is_document_mapping(value) || PyObject_Hash(v) == -1))) {
        PyErr_Clear();
        refuse(PyExc_TypeError, owner, at, value, form, as);
      }
      if (PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v)))
        refuse(PyExc_ValueError, owner, at, value, form, as);
      return;
    case Type::kMember: {
      if (!PyUnicode_Check(v)) refuse(PyExc_TypeError, owner, at, value, form, as);
      for (const char* member : form.members) {
        if (PyUnicode_CompareWithASCIIString(v, member) == 0) return;
      }
      refuse(PyExc_ValueError, owner, at, value, form, as);
    }
    case Type::kRecord:
      if (!is_record(value, at)) refuse(PyExc_TypeError, owner, at, value, form, as);
      return check_record(value, form, at, owner);
    case Type::kRule:
      return check_rule(value, form, at, owner);
    case Type::kSwitch: {
      // Read by its truth value: a text would count as true whatever it says ("no", "false").
      if (PyUnicode_Check(v)) {
        for (const char* member : form.members) {
          if (PyUnicode_CompareWithASCIIString(v, member) == 0) return;
        }
        refuse(PyExc_TypeError, owner, at, value, form, as);
      }
      // Held to the kind a switch argument takes: an array would reach NumPy's own error, naming no key.
      if (!is_truth_value(value)) refuse(PyExc_TypeError, owner, at, value, form, as);
      return;
    }
    case Type::kCallable:
      if (!PyCallable_Check(v)) refuse(PyExc_TypeError, owner, at, value, form, as);
      return;
    case Type::kMap:
      if (!is_document_mapping(value)) refuse(PyExc_TypeError, owner, at, value, form, as);
      for_items(value, [&](const py::object& key, const py::object& item) {
        const Step step{at, Step::Kind::kMapKey, nullptr, 0, key.ptr()};
        Walk{"the key "}.check(key, *form.keys, &step, owner);
        check(item, *form.items, &step, owner);
      });
      return;
    case Type::kList: {
      if (!is_list(value)) refuse(PyExc_TypeError, owner, at, value, form, as);
      const std::size_t n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(v));
      if (!form.lengths.empty()) {
        bool allowed = false;
        for (std::size_t length : form.lengths) allowed = allowed || length == n;
        if (!allowed) refuse(PyExc_ValueError, owner, at, value, form, as);
      }
      for (std::size_t i = 0; i < n; ++i) {
        py::handle element = PySequence_Fast_GET_ITEM(v, static_cast<Py_ssize_t>(i));
        const Step step{at, Step::Kind::kIndex, nullptr, i, nullptr, &form, element.ptr()};
        check(element, *form.items, &step, owner, form.items_nullable);
      }
      return;
    }
  }
}

// A key the record reads is absent while a key it does not read, spelt near it, is present: the
// toolkit's near-spelling refusal, over the keys the form declares.
void refuse_near_spellings(py::handle value, std::vector<const char*> read, const Step* at,
                           const Owner& owner) {
  bind::refuse_near_spellings(
      value, read, [&] { return "The " + owner(); }, "key",
      [&] { return at == nullptr ? std::string() : " in " + path_text(at); });
}

// The field of `form` that reads `key`, or null.
const Field* field_of(const Form& form, PyObject* key) {
  if (!PyUnicode_Check(key)) return nullptr;
  for (const Field& field : form.fields) {
    if (PyUnicode_CompareWithASCIIString(key, field.key) == 0) return &field;
  }
  return nullptr;
}

std::vector<py::object> keys_of(py::handle mapping) {
  std::vector<py::object> keys;
  if (!is_document_mapping(mapping)) return keys;
  for_items(mapping, [&](const py::object& key, const py::object&) { keys.push_back(key); });
  return keys;
}

[[noreturn]] void refuse_misplaced(const Owner& owner, const Step* found_at, const Step* place,
                                   const char* key, const char* level) {
  const std::string found = found_at == nullptr ? "at the document's top" : "in " + path_text(found_at);
  raise(PyExc_ValueError, "The " + owner() + " holds the key \"" + key + "\" " + found + ", one level " +
                              level + " its place at " + path_text(place) + ", where it is read. " +
                              fix_text);
}

// A key that a record reads is found one level above or below its place: between a record and a record
// it holds (a rule and its content), a key that the one reads, held by the other, where the one lacks
// it and the other does not read it. The reader would take the part for one never learnt.
void refuse_misplaced_keys(py::handle value, const Form& form,
                           const std::vector<std::optional<py::object>>& found, const Step* at,
                           const Owner& owner) {
  const std::vector<py::object> outer_keys = keys_of(value);
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    const Field& field = form.fields[i];
    if (field.form->type != Type::kRecord || field.form->fields.empty()) continue;
    const Form& inner = *field.form;
    const Step inner_step{at, Step::Kind::kKey, field.key};
    const bool has_inner = found[i] && is_document_mapping(*found[i]);
    // A key of the inner record held by the outer one.
    for (const py::object& key : outer_keys) {
      const Field* belongs = field_of(inner, key.ptr());
      if (belongs == nullptr || field_of(form, key.ptr()) != nullptr) continue;
      if (has_inner && contains(*found[i], key)) continue;
      const Step place{&inner_step, Step::Kind::kKey, belongs->key};
      refuse_misplaced(owner, at, &place, belongs->key, "above");
    }
    if (!has_inner) continue;
    // A key of the outer record held by the inner one.
    for (const py::object& key : keys_of(*found[i])) {
      const Field* belongs = field_of(form, key.ptr());
      if (belongs == nullptr || field_of(inner, key.ptr()) != nullptr) continue;
      const std::size_t j = static_cast<std::size_t>(belongs - form.fields.data());
      if (found[j]) continue;
      const Step place{at, Step::Kind::kKey, belongs->key};
      refuse_misplaced(owner, &inner_step, &place, belongs->key, "below");
    }
  }
}

void Walk::check_record(py::handle value, const Form& form, const Step* at, const Owner& owner) const {
  std::vector<std::optional<py::object>> found(form.fields.size());
  bool absent = false;
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    found[i] = lookup(value, key_object(form.fields[i].key));
    absent = absent || !found[i];
  }
  if (absent && form.near_spellings) {
    std::vector<const char*> read;
    for (const Field& field : form.fields) read.push_back(field.key);
    refuse_near_spellings(value, std::move(read), at, owner);
  }
  if (form.near_spellings) refuse_misplaced_keys(value, form, found, at, owner);
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    const Field& field = form.fields[i];
    if (!found[i]) {
      if (field.required) {
        raise(error_of(field.absent, PyExc_ValueError),
              "The " + owner() + " has no key \"" + field.key + "\"" +
                  (at == nullptr ? std::string() : " in " + path_text(at)) + "; " + expects(form) + ", and " +
                  expects(*field.form) + ". " + fix_text);
      }
      continue;
    }
    const Step step{at, Step::Kind::kKey, field.key};
    check(*found[i], *field.form, &step, owner, field.nullable);
  }
  relations(form, found, at, owner);
}

std::optional<py::object> field_value(const Form& form, const std::vector<std::optional<py::object>>& found,
                                      const char* key) {
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    if (std::string_view(form.fields[i].key) == key) return found[i];
  }
  return std::nullopt;
}

std::string shown(py::handle value) { return short_repr(value); }

void Walk::relations(const Form& form, const std::vector<std::optional<py::object>>& found, const Step* at,
                     const Owner& owner) const {
  for (const Relation& r : form.relations) {
    switch (r.kind) {
      case Relation::Kind::kNotAbove: {
        std::optional<py::object> a = field_value(form, found, r.a), b = field_value(form, found, r.b);
        if (!a || !b || a->is_none() || b->is_none()) break;
        if (!compare_true(*a, *b, Py_LE)) {
          refuse_relation(owner, at,
                          std::string("\"") + r.a + "\" " + shown(*a) + " above \"" + r.b + "\" " + shown(*b),
                          std::string("\"") + r.a + "\" is at most \"" + r.b + "\"");
        }
        break;
      }
      case Relation::Kind::kLearntColumns: {
        std::optional<py::object> content = field_value(form, found, "content");
        if (!content || content->is_none() || py::len(*content) == 0) break;
        std::optional<py::object> columns = field_value(form, found, "columns");
        bool names = columns && !columns->is_none() && py::len(*columns) == r.n;
        if (names) {
          for (py::handle name : *columns) names = names && !name.is_none();
        }
        if (!names) {
          const Step step{at, Step::Kind::kKey, "columns"};
          refuse_relation(owner, &step, columns ? shown(*columns) : "no columns", r.words);
        }
        break;
      }
      case Relation::Kind::kContentColumn: {
        std::optional<py::object> content = field_value(form, found, "content");
        std::optional<py::object> columns = field_value(form, found, "columns");
        if (!content || content->is_none() || !columns || columns->is_none()) break;
        std::optional<py::object> name = lookup(*content, key_object(r.a));
        if (!name || name->is_none() || static_cast<std::size_t>(py::len(*columns)) <= r.n) break;
        py::object column = item(*columns, py::int_(r.n));
        if (!compare_true(*name, column, Py_EQ)) {
          const Step content_step{at, Step::Kind::kKey, "content"};
          const Step step{&content_step, Step::Kind::kKey, r.a};
          const Step columns_step{at, Step::Kind::kKey, "columns"};
          const Step column_step{&columns_step, Step::Kind::kIndex, nullptr, r.n};
          raise(PyExc_ValueError, "The " + owner() + " holds " + shown(*name) + " at " + path_text(&step) +
                                      ", but " + shown(column) + " at " + path_text(&column_step) + "; " +
                                      r.words + ". " + fix_text);
        }
        break;
      }
      case Relation::Kind::kUnique: {
        std::optional<py::object> list = field_value(form, found, r.a);
        if (!list || list->is_none()) break;
        py::dict first;
        std::size_t i = 0;
        for (py::handle element : *list) {
          py::object key = lookup(element, key_object(r.b)).value_or(py::none());
          if (std::optional<py::object> earlier = dict_get(first, key)) {
            const Step list_step{at, Step::Kind::kKey, r.a};
            const Step was{&list_step, Step::Kind::kIndex, nullptr, earlier->cast<std::size_t>()};
            const Step now{&list_step, Step::Kind::kIndex, nullptr, i};
            raise(PyExc_ValueError, "The " + owner() + " holds the " + r.b + " " + shown(key) +
                                        " twice, at " + path_text(&was) + " and at " + path_text(&now) +
                                        "; " + r.words + ". " + fix_text);
          }
          first[key] = py::int_(i);
          ++i;
        }
        break;
      }
      case Relation::Kind::kDistinctNumbers: {
        std::optional<py::object> mapping = field_value(form, found, r.a);
        if (!mapping || mapping->is_none()) break;
        std::vector<std::pair<double, py::object>> edges;
        for_items(*mapping, [&](const py::object& key, const py::object&) {
          edges.emplace_back(edge_value(key), key);
        });
        // The refusal names the first key that repeats an earlier number and the first key holding
        // that number; one look-up per key finds the same pair, so a document of a million edges reads
        // in one pass. A NaN equals no number, not even itself, so it is never a repeat; the two zeros
        // are one number.
        std::unordered_map<double, std::size_t> first;
        first.reserve(edges.size());
        for (std::size_t i = 0; i < edges.size(); ++i) {
          const double x = edges[i].first == 0 ? 0.0 : edges[i].first;
          if (std::isnan(x)) continue;
          const auto [earlier, fresh] = first.try_emplace(x, i);
          if (fresh) continue;
          const Step step{at, Step::Kind::kKey, r.a};
          refuse_relation(owner, &step,
                          "the keys " + key_text(edges[earlier->second].second.ptr()) + " and " +
                              key_text(edges[i].second.ptr()) + ", one number twice",
                          r.words);
        }
        break;
      }
      case Relation::Kind::kLearntStatistics: {
        if (r.a != nullptr) {
          std::optional<py::object> dtype = field_value(form, found, r.a);
          if (!dtype || !PyUnicode_Check(dtype->ptr()) ||
              PyUnicode_CompareWithASCIIString(dtype->ptr(), "numeric_continuous") != 0)
            break;
        }
        auto is_true = [&](const char* key) {
          std::optional<py::object> v = field_value(form, found, key);
          return v && !v->is_none() && truthy(*v);
        };
        if (is_true("skip_learning")) break;
        const char* key = "percentiles";
        std::optional<py::object> v = field_value(form, found, key);
        if (v && !v->is_none()) break;
        raise(PyExc_ValueError, "The " + owner() + (v ? " holds null at " : " has no key ") + "\"" + key +
                                    "\"" + (at == nullptr ? std::string() : " in " + path_text(at)) + "; " +
                                    r.words + ". " + fix_text);
      }
    }
  }
}

void Walk::check_rule(py::handle value, const Form& form, const Step* at, const Owner& owner) const {
  if (!is_document_mapping(value)) refuse(PyExc_TypeError, owner, at, value, form);
  std::optional<py::object> name = lookup(value, key_object("name"));
  std::optional<py::object> id = lookup(value, key_object("id"));
  const py::object id_value = id.value_or(py::none());
  const Owner rule_owner = [&] { return "rule " + rule_id_words(id_value) + " in the " + owner(); };
  if (!name) {
    refuse_near_spellings(value, {"name"}, at, rule_owner);
    raise(PyExc_ValueError, "The " + rule_owner() + " has no key \"name\" " + where(at) + "; " +
                                expects(form) + ". " + fix_text);
  }
  const Step name_step{at, Step::Kind::kKey, "name"};
  check(*name, Form{.type = Type::kMember, .expects = form.expects, .members = form.members}, &name_step,
        rule_owner);
  const std::string name_value = name->cast<std::string>();
  const Form* kind = rule_form(name_value);
  if (kind == nullptr) refuse(PyExc_ValueError, rule_owner, &name_step, *name, form);
  const Owner named_owner = [&] { return rule_label(name_value.c_str(), id_value) + " in the " + owner(); };
  // What the set asks of its rules beyond their kind's form (an id to store each under).
  for (const Field& field : form.fields) {
    std::optional<py::object> held = lookup(value, key_object(field.key));
    if (!held) {
      if (!field.required) continue;
      refuse_near_spellings(value, {field.key}, at, named_owner);
      raise(PyExc_ValueError, "The " + named_owner() + " has no key \"" + field.key + "\" " + where(at) +
                                  "; " + expects(*field.form) + ". " + fix_text);
    }
    const Step step{at, Step::Kind::kKey, field.key};
    check(*held, *field.form, &step, named_owner, field.nullable);
  }
  check(value, *kind, at, named_owner);
}

thread_local std::vector<PyObject*> held_documents;

}  // namespace

PyObject* error_of(Raises raises, PyObject* own) {
  switch (raises) {
    case Raises::kAttributeError:
      return PyExc_AttributeError;
    case Raises::kKeyError:
      return PyExc_KeyError;
    case Raises::kTypeError:
      return PyExc_TypeError;
    case Raises::kOwn:
      break;
  }
  return own;
}

HeldToForm::HeldToForm(py::handle document) { held_documents.push_back(document.ptr()); }

HeldToForm::~HeldToForm() { held_documents.pop_back(); }

bool HeldToForm::holds(py::handle document) {
  for (PyObject* held : held_documents) {
    if (held == document.ptr()) return true;
  }
  return false;
}

void validate(py::handle value, const Form& form, const Owner& owner, const char* fix) {
  if (HeldToForm::holds(value)) return;
  // Restored on the way out: a value's own code may hold another document to its form in between.
  struct Ending {
    const char* outer = fix_text;
    ~Ending() { fix_text = outer; }
  } ending;
  fix_text = fix;
  Walk{}.check(value, form, nullptr, owner);
}

}  // namespace orvik::bind::document
