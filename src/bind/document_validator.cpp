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
};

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

[[noreturn]] void refuse(PyObject* error, const Owner& owner, const Step* at, py::handle value,
                         const Form& form, const char* as = "") {
  raise(error, "The " + owner() + " holds " + as + short_repr(value) + " (" + type_of(value) + ") " +
                   where(at) + "; " + expects(form) + ". Correct the stored document.");
}

[[noreturn]] void refuse_relation(const Owner& owner, const Step* at, const std::string& found,
                                  const std::string& wanted) {
  raise(PyExc_ValueError, "The " + owner() + " holds " + found + " " + where(at) + "; " + wanted +
                              ". Correct the stored document.");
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

// A record is read through `get` alone by the bases, which take any object offering it; its keys are
// listed only where it can list them.
bool is_record(py::handle value) {
  return is_document_mapping(value) || attr_or_absent(value, interned("get")).has_value();
}

bool is_list(py::handle value) { return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()); }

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
// truth value. Absent for anything else.
std::optional<double> number(py::handle value, bool& whole) {
  PyObject* v = value.ptr();
  whole = false;
  if (PyBool_Check(v)) return std::nullopt;
  if (PyLong_Check(v)) {
    whole = true;
    return _PyLong_Sign(v) < 0 ? -1.0 : 0.0;
  }
  if (PyFloat_Check(v)) return PyFloat_AS_DOUBLE(v);
  if (isinstance_of(value, "numpy", "bool_")) return std::nullopt;
  if (PyIndex_Check(v)) {
    py::object index = owned(PyNumber_Index(v));
    whole = true;
    return _PyLong_Sign(index.ptr()) < 0 ? -1.0 : 0.0;
  }
  if (isinstance_of(value, "numbers", "Real")) return to_real(value);
  return std::nullopt;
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
  bool whole = false;
  std::optional<double> x = number(value, whole);
  if (!x) refuse(PyExc_TypeError, owner, at, value, form, as);
  if (form.type == Type::kCount) {
    if (whole ? *x < 0 : !(std::isfinite(*x) && *x >= 0 && std::floor(*x) == *x))
      refuse(PyExc_ValueError, owner, at, value, form, as);
  } else if (!whole && !std::isfinite(*x)) {
    refuse(PyExc_ValueError, owner, at, value, form, as);
  }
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
      if (!is_record(value)) refuse(PyExc_TypeError, owner, at, value, form, as);
      return check_record(value, form, at, owner);
    case Type::kRule:
      return check_rule(value, form, at, owner);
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
        const Step step{at, Step::Kind::kIndex, nullptr, i};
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

void Walk::check_record(py::handle value, const Form& form, const Step* at, const Owner& owner) const {
  std::vector<std::optional<py::object>> found(form.fields.size());
  bool absent = false;
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    found[i] = lookup(value, key_object(form.fields[i].key));
    absent = absent || !found[i];
  }
  if (absent) {
    std::vector<const char*> read;
    for (const Field& field : form.fields) read.push_back(field.key);
    refuse_near_spellings(value, std::move(read), at, owner);
  }
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    const Field& field = form.fields[i];
    if (!found[i]) {
      if (field.required) {
        raise(PyExc_ValueError, "The " + owner() + " has no key \"" + field.key + "\"" +
                                    (at == nullptr ? std::string() : " in " + path_text(at)) + "; " +
                                    expects(form) + ", and " + expects(*field.form) +
                                    ". Correct the stored document.");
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
          refuse_relation(owner, &step, columns ? shown(*columns) : "no columns",
                          "a rule with a content holds its " + std::to_string(r.n) + " column name" +
                              (r.n == 1 ? "" : "s") + " there");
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
          refuse_relation(owner, &step,
                          shown(*name) + ", but " + shown(column) + " at " + path_text(&column_step),
                          std::string("the content's \"") + r.a + "\" is the rule's " +
                              (r.n == 0 ? "first" : "second") + " column");
        }
        break;
      }
      case Relation::Kind::kUnique: {
        std::optional<py::object> list = field_value(form, found, r.a);
        if (!list || list->is_none()) break;
        py::dict first;
        std::size_t i = 0;
        for (py::handle element : *list) {
          py::object id = lookup(element, key_object(r.b)).value_or(py::none());
          if (std::optional<py::object> earlier = dict_get(first, id)) {
            const Step list_step{at, Step::Kind::kKey, r.a};
            const Step was{&list_step, Step::Kind::kIndex, nullptr, earlier->cast<std::size_t>()};
            const Step now{&list_step, Step::Kind::kIndex, nullptr, i};
            raise(PyExc_ValueError, "The " + owner() + " holds the " + r.b + " " + shown(id) + " twice, at " +
                                        path_text(&was) + " and at " + path_text(&now) +
                                        "; each rule of a set has an id of its own, and the second would "
                                        "replace the first. Correct the stored document.");
          }
          first[id] = py::int_(i);
          ++i;
        }
        break;
      }
    }
  }
}

void Walk::check_rule(py::handle value, const Form& form, const Step* at, const Owner& owner) const {
  if (!is_document_mapping(value)) refuse(PyExc_TypeError, owner, at, value, form);
  std::optional<py::object> name = lookup(value, key_object("name"));
  std::optional<py::object> id = lookup(value, key_object("id"));
  const py::object id_value = id.value_or(py::none());
  const Owner rule_owner = [&] {
    return "rule " + (id_value.is_none() ? std::string("without an id") : short_repr(id_value)) + " in the " +
           owner();
  };
  if (!name) {
    refuse_near_spellings(value, {"name"}, at, rule_owner);
    raise(PyExc_ValueError, "The " + rule_owner() + " has no key \"name\" " + where(at) + "; " +
                                expects(form) + ". Correct the stored document.");
  }
  const Step name_step{at, Step::Kind::kKey, "name"};
  check(*name, Form{Type::kMember, form.expects, form.members}, &name_step, rule_owner);
  const std::string name_value = name->cast<std::string>();
  const Form* kind = rule_form(name_value);
  if (kind == nullptr) refuse(PyExc_ValueError, rule_owner, &name_step, *name, form);
  const Owner named_owner = [&] { return rule_label(name_value.c_str(), id_value) + " in the " + owner(); };
  check(value, *kind, at, named_owner);
}

}  // namespace

void validate(py::handle value, const Form& form, const Owner& owner) {
  Walk{}.check(value, form, nullptr, owner);
}

}  // namespace orvik::bind::document
