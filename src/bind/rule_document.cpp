#include "bind/rule_document.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind {

namespace {

const std::vector<const char*> kEnvelopeKeys = {"name", "id", "kind", "columns", "content"};

bool is_sequence(py::handle value) { return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()); }

// A row count or a band limit: a number, never its text (a truth value is no count either).
bool is_number(py::handle value) {
  PyObject* v = value.ptr();
  if (PyBool_Check(v)) return false;
  return PyLong_Check(v) || PyFloat_Check(v) || isinstance_of(value, "numbers", "Real");
}

bool is_name(py::handle value) { return value.is_none() || PyUnicode_Check(value.ptr()); }

std::string type_of(py::handle value) { return std::string(Py_TYPE(value.ptr())->tp_name).substr(0, 200); }

// The rule's label ("value band rule 'vb' (value_band_rule)"), made only when an error needs it.
class Label {
 public:
  Label(const char* name_value, py::handle id) : name_value_(name_value), id_(id) {}
  explicit Label(std::string text) : text_(std::move(text)) {}
  const std::string& operator()() const {
    if (!text_) text_ = rule_label(name_value_, id_);
    return *text_;
  }

 private:
  const char* name_value_ = nullptr;
  py::handle id_;
  mutable std::optional<std::string> text_;
};

// TypeError: "The <label> holds <value> (<type>) <where>; <takes>. Correct the stored document."
[[noreturn]] void refuse_value(const Label& label, const std::string& where, py::handle value,
                               const std::string& takes) {
  refuse_stored_value(label(), where, value, takes);
}

std::string key_text(const char* key) { return std::string("content key \"") + key + "\""; }

// mapping.get(key), a plain dict read directly.
py::object get(py::handle mapping, const char* key) {
  if (PyDict_CheckExact(mapping.ptr())) return dict_get(mapping, py::str(key)).value_or(py::none());
  return mapping.attr("get")(key);
}

// The content's value under `key`, or absent when the content lacks it (or holds None there, which the
// readers take as absent).
std::optional<py::object> content_value(py::handle content, const char* key) {
  py::object value = get(content, key);
  if (value.is_none()) return std::nullopt;
  return value;
}

// f(key, value) for each item of a mapping, a plain dict read directly.
template <typename F>
void for_items(py::handle mapping, F&& f) {
  if (PyDict_CheckExact(mapping.ptr())) {
    std::vector<std::pair<py::object, py::object>> items;
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value)) {
      items.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
    }
    for (auto& [k, v] : items) f(k, v);
    return;
  }
  for (py::handle item : mapping.attr("items")())
    f(py::object(item[py::int_(0)]), py::object(item[py::int_(1)]));
}

void check_names(py::handle content, const Label& label) {
  for (const char* key : {"source_column", "target_column"}) {
    py::object value = get(content, key);
    if (!is_name(value)) refuse_value(label, "under " + key_text(key), value, "a column name is a text");
  }
}

// A mapping under `key` whose values are row counts: the value band's buckets, the label share's
// categories.
void check_counts(py::handle content, const Label& label, const char* key, const char* of_what,
                  bool number_keys) {
  std::optional<py::object> counts = content_value(content, key);
  if (!counts) return;
  if (!is_document_mapping(*counts)) {
    refuse_value(label, "under " + key_text(key), *counts,
                 std::string("it takes a mapping from ") + of_what + " to row count");
  }
  for_items(*counts, [&](const py::object& k, const py::object& count) {
    if (number_keys && !PyUnicode_Check(k.ptr()) && !is_number(k)) {
      refuse_value(label, std::string("as a ") + of_what + " under " + key_text(key), k,
                   std::string("a ") + of_what + " is a number or its text");
    }
    if (!is_number(count)) {
      refuse_value(
          label,
          std::string("as the row count of ") + of_what + " " + short_repr(k) + " under " + key_text(key),
          count, "a row count is a number");
    }
  });
}

void check_value_band(py::handle content, const Label& label) {
  check_counts(content, label, "ranges", "bucket edge", true);
}

void check_label_share(py::handle content, const Label& label) {
  check_counts(content, label, "frequency_distribution", "category", false);
}

void check_grouped_band(py::handle content, const Label& label) {
  check_names(content, label);
  std::optional<py::object> ranges = content_value(content, "ranges");
  if (!ranges) return;
  if (!is_document_mapping(*ranges)) {
    refuse_value(label, "under " + key_text("ranges"), *ranges,
                 "it takes a mapping from category to a list of bands {\"min\", \"max\", \"count\"}");
  }
  for_items(*ranges, [&](const py::object& category, const py::object& bands) {
    auto of = [&] { return "category " + short_repr(category) + " under " + key_text("ranges"); };
    if (!is_sequence(bands))
      refuse_value(label, "as the bands of " + of(), bands, "a category's bands are a list");
    std::size_t position = 0;
    for (py::handle band : bands) {
      auto where = [&] { return "band " + std::to_string(position) + " of " + of(); };
      if (!is_document_mapping(band)) {
        refuse_value(label, "as " + where(), band, "a band is a mapping {\"min\", \"max\", \"count\"}");
      }
      refuse_near_spellings(
          band, {"min", "max", "count"}, [&] { return "The " + label() + "'s " + where(); }, "key");
      for (const char* key : {"min", "max", "count"}) {
        std::optional<py::object> value = content_value(band, key);
        if (value && !is_number(*value)) {
          refuse_value(label, std::string("as \"") + key + "\" of " + where(), *value,
                       "a band's limits and count are numbers");
        }
      }
      ++position;
    }
  });
}

void check_pairs(py::handle content, const Label& label) {
  check_names(content, label);
  std::optional<py::object> entries = content_value(content, "rare_combinations");
  if (!entries) return;
  if (!is_sequence(*entries)) {
    refuse_value(label, "under " + key_text("rare_combinations"), *entries,
                 "it takes a list of entries {\"source_value\", \"target_values\"}");
  }
  std::size_t position = 0;
  for (py::handle entry : *entries) {
    auto where = [&] {
      return "entry " + std::to_string(position) + " under " + key_text("rare_combinations");
    };
    if (!is_document_mapping(entry)) {
      refuse_value(label, "as " + where(), entry,
                   "an entry is a mapping {\"source_value\", \"target_values\"}");
    }
    refuse_near_spellings(
        entry, {"source_value", "target_values"}, [&] { return "The " + label() + "'s " + where(); }, "key");
    py::object targets = get(entry, "target_values");
    if (!targets.is_none() && !is_sequence(targets)) {
      refuse_value(label, "as \"target_values\" of " + where(), targets,
                   "an entry's target values are a list");
    }
    ++position;
  }
}

void check_grouped_spread(py::handle content, const Label& label) {
  check_names(content, label);
  py::object distribution = get(content, "distribution");
  // An absent key reads as no distribution; a stored null cannot be read as one.
  if (!is_document_mapping(distribution) &&
      !(distribution.is_none() && !contains(content, py::str("distribution")))) {
    refuse_value(label, "under " + key_text("distribution"), distribution,
                 "it takes a mapping from category to distribution descriptor");
  }
}

struct ContentReader {
  std::string_view name_value;
  std::vector<const char*> keys;
  void (*check)(py::handle content, const Label& label);
};

// What each kind's from_json and check read of the content. A value spread rule's descriptor belongs to
// the distribution utilities, which its check names when they refuse it.
const ContentReader kReaders[] = {
    {"value_band_rule", {"ranges"}, &check_value_band},
    {"label_share_rule", {"frequency_distribution"}, &check_label_share},
    {"grouped_band_rule", {"source_column", "target_column", "ranges"}, &check_grouped_band},
    {"pair_cooccurrence_rule", {"source_column", "target_column", "rare_combinations"}, &check_pairs},
    {"grouped_spread_rule", {"source_column", "target_column", "distribution"}, &check_grouped_spread},
    {"value_spread_rule", {"distribution"}, nullptr},
};

std::string readable(std::string_view name_value) {
  std::string out(name_value);
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

}  // namespace

bool is_document_mapping(py::handle value) {
  return PyDict_Check(value.ptr()) || isinstance_of(value, "collections.abc", "Mapping");
}

void refuse_stored_value(const std::string& label, const std::string& where, py::handle value,
                         const std::string& takes) {
  raise(PyExc_TypeError, "The " + label + " holds " + short_repr(value) + " (" + type_of(value) + ") " +
                             where + "; " + takes + ". Correct the stored document.");
}

std::string rule_label(const char* name_value, py::handle id) {
  const std::string who = id.is_none() ? std::string(" without an id") : " " + short_repr(id);
  return readable(name_value) + who + " (" + name_value + ")";
}

std::string rule_label_name(py::handle rule) {
  py::object name = py::getattr(rule, "name", py::none());
  py::object value = py::getattr(name, "value", py::none());
  if (PyUnicode_Check(value.ptr())) return value.cast<std::string>();
  return Py_TYPE(rule.ptr())->tp_name;
}

std::string rule_label(py::handle rule) {
  return rule_label(rule_label_name(rule).c_str(), py::getattr(rule, "id", py::none()));
}

py::object needed_content(py::handle rule, const char* key) {
  py::object content = rule.attr("content");
  if (PyDict_Check(content.ptr())) {
    if (std::optional<py::object> found = dict_get(content, py::str(key))) return *found;
  } else if (!content.is_none()) {
    if (std::optional<py::object> found = absent_on(PyExc_KeyError, [&] { return item(content, key); })) {
      return *found;
    }
  }
  raise(PyExc_KeyError,
        "The " + rule_label(rule) + " has no content key \"" + key +
            "\", which its check reads: learn the rule, or load a stored rule whose content holds \"" + key +
            "\".");
}

ColumnUse rule_column_use(const char* table, py::handle rule) {
  return ColumnUse(table, [rule = py::reinterpret_borrow<py::object>(rule)] {
    return "which " + rule_label(rule) + " reads";
  });
}

namespace {

void check_envelope(py::handle json_obj, const Label& label) {
  refuse_near_spellings(json_obj, kEnvelopeKeys, [&] { return "The " + label(); }, "key");
  py::object columns = get(json_obj, "columns");
  if (!columns.is_none() && !is_sequence(columns)) {
    refuse_value(label, "under key \"columns\"", columns, "a rule's columns are a list of column names");
  }
  py::object content = get(json_obj, "content");
  if (!content.is_none() && !is_document_mapping(content)) {
    refuse_value(label, "under key \"content\"", content, "a rule's content is a mapping");
  }
}

}  // namespace

void check_rule_envelope(py::handle json_obj, const std::string& label) {
  check_envelope(json_obj, Label(label));
}

void check_rule_envelope(py::handle json_obj, const char* name_value) {
  py::object id = get(json_obj, "id");
  check_envelope(json_obj, Label(name_value, id));
}

void check_rule_document(py::handle json_obj, const char* name_value) {
  py::object id = get(json_obj, "id");
  const Label label(name_value, id);
  check_envelope(json_obj, label);
  py::object content = get(json_obj, "content");
  if (content.is_none()) return;
  for (const ContentReader& reader : kReaders) {
    if (reader.name_value != name_value) continue;
    refuse_near_spellings(content, reader.keys, [&] { return "The " + label(); }, "content key");
    if (reader.check != nullptr) reader.check(content, label);
  }
}

}  // namespace orvik::bind
