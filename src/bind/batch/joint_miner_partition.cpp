// The partition call: rows are read in chunks of 10000; in each chunk every categorical cell is
// resolved once to a dense id (Python's equality and hashing decide which cells share an id), bucket
// indexes become integers, and the counting runs over those integer columns without the GIL. Only the
// records themselves are built as Python objects.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bind/batch/joint_miner.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"
#include "bind/value_index.hpp"
#include "core/batch/partition_counts.hpp"

namespace orvik::bind::batch {

namespace {

namespace kernel = ::orvik::batch;

constexpr std::size_t kChunkRows = 10000;
constexpr std::int32_t kNull = -1;
// A number in a bucket column that is no bucket position (a fraction, a negative or a huge value).
constexpr std::int32_t kOdd = -2;
constexpr double kMaxDenseIndex = 1 << 20;

[[noreturn]] void raise_key_error(py::handle key) {
  PyErr_SetObject(PyExc_KeyError, key.ptr());
  throw py::error_already_set();
}

// Position of a named field in the row; a name the rows lack fails as the data library's lookup does.
std::size_t field_position(const py::list& columns, py::handle name) {
  for (std::size_t i = 0; i < py::len(columns); ++i) {
    const int eq = checked(PyObject_RichCompareBool(columns[i].ptr(), name.ptr(), Py_EQ));
    if (eq == 1) return i;
  }
  raise_key_error(name);
}

// One bucket column of the chunk as integer positions (kNull: null or NaN).
struct BucketField {
  std::size_t pos;
  std::vector<std::int32_t> ids;
  std::map<double, std::int64_t> odd;  // counts of kOdd values, by value
  bool all_int = true;                 // every cell a Python integer: the data library keeps integers
};

// One categorical column: its cells as ids of values met in this partition.
struct InternField {
  std::size_t pos;
  ValueIndex index;
  std::vector<std::int32_t> ids;
  std::vector<std::int32_t> ascending;  // ids present in the chunk, ascending by value
  std::vector<std::int32_t> rank;       // id -> position in `ascending`
  bool ranked = false;
};

struct NumField {
  std::size_t pos;
  bool is_integer = true;
};

struct Target {
  py::object name;      // the numeric column's name
  py::object bucket;    // "{}_buckets"
  bool listed = false;  // the bucket column is one of the miner's bucket columns
  std::size_t bucket_field = 0;
  std::size_t num_field = 0;
  std::vector<py::object> span_templates;  // per bucket {"min": lower bound, "max": upper bound, "count": 0}
};

struct CatField {
  py::object name;
  std::size_t intern_field;
  std::vector<py::object> categories;
  std::vector<py::object> keys;           // text of each listed category
  std::vector<std::int32_t> category_of;  // id -> first listed category equal to it, or -1
  std::vector<Target> targets;
};

struct PairSpec {
  py::object source, target;
  std::size_t source_field, target_field;
};

struct ValueBand {
  std::size_t bucket_field;
  std::string key_json;  // the bucket column's name as a JSON text
};

struct Plan {
  py::list columns;
  py::object bucket_columns_text;
  std::vector<BucketField> buckets;
  std::vector<InternField> interns;
  std::vector<NumField> nums;
  std::vector<ValueBand> value_bands;
  std::vector<CatField> cats;
  std::vector<PairSpec> pairs;

  std::size_t bucket_field(std::size_t pos) {
    for (std::size_t i = 0; i < buckets.size(); ++i)
      if (buckets[i].pos == pos) return i;
    buckets.push_back(BucketField{pos, {}, {}, true});
    return buckets.size() - 1;
  }
  std::size_t intern_field(std::size_t pos) {
    for (std::size_t i = 0; i < interns.size(); ++i)
      if (interns[i].pos == pos) return i;
    interns.emplace_back();
    interns.back().pos = pos;
    return interns.size() - 1;
  }
  std::size_t num_field(std::size_t pos) {
    for (std::size_t i = 0; i < nums.size(); ++i)
      if (nums[i].pos == pos) return i;
    nums.push_back(NumField{pos, true});
    return nums.size() - 1;
  }
};

// The data library writes a column name into JSON with forward slashes escaped.
std::string json_key(py::handle name) {
  std::string text = py::str(joint_miner_context().json_dumps(name));
  std::string out;
  for (char ch : text) {
    if (ch == '/') out += '\\';
    out += ch;
  }
  return out;
}

Plan make_plan(py::handle self) {
  JointMinerContext& c = joint_miner_context();
  Plan plan;
  plan.columns = py::list(self.attr("columns"));
  py::object bucket_columns = self.attr("bucket_columns");
  plan.bucket_columns_text = py::str(bucket_columns);
  for (py::handle name : bucket_columns) {
    const std::size_t field = plan.bucket_field(field_position(plan.columns, name));
    plan.value_bands.push_back(ValueBand{field, json_key(name)});
  }

  py::object categories_of = self.attr("categorical_categories").attr("get");
  py::object buckets = self.attr("buckets");
  py::list numeric(self.attr("num_range_columns"));
  for (py::handle name : self.attr("cat_columns")) {
    py::object listed = categories_of(name);
    if (listed.is_none() || py::len(listed) == 0) continue;
    CatField cat;
    cat.name = py::reinterpret_borrow<py::object>(name);
    cat.intern_field = plan.intern_field(field_position(plan.columns, name));
    for (py::handle value : listed) {
      cat.categories.push_back(py::reinterpret_borrow<py::object>(value));
      cat.keys.push_back(py::str(value));
    }
    for (py::handle column : numeric) {
      Target t;
      t.name = column.attr("name");
      t.bucket = py::str("{}_buckets").format(t.name);
      const int listed_bucket = checked(PySequence_Contains(bucket_columns.ptr(), t.bucket.ptr()));
      t.listed = listed_bucket == 1;
      if (t.listed) {
        t.bucket_field = plan.bucket_field(field_position(plan.columns, t.bucket));
        t.num_field = plan.num_field(field_position(plan.columns, t.name));
        for (py::handle bounds : buckets[t.name]) {
          py::dict span;
          span[c.k_min] = c.get_primitive_value(bounds[py::int_(0)]);
          span[c.k_max] = c.get_primitive_value(bounds[py::int_(1)]);
          span[c.k_count] = py::int_(0);
          t.span_templates.push_back(span);
        }
      }
      cat.targets.push_back(std::move(t));
    }
    plan.cats.push_back(std::move(cat));
  }

  for (py::handle entry : self.attr("catcat_distribution_columns")) {
    auto [source, target] = unpack_pair(entry);
    PairSpec p{source, target, 0, 0};
    p.source_field = plan.intern_field(field_position(plan.columns, source));
    p.target_field = plan.intern_field(field_position(plan.columns, target));
    plan.pairs.push_back(std::move(p));
  }
  return plan;
}

std::int32_t bucket_position(PyObject* o, BucketField& f) {
  double d;
  if (o == Py_None) {
    f.all_int = false;
    return kNull;
  }
  if (PyFloat_Check(o)) {
    f.all_int = false;
    d = PyFloat_AS_DOUBLE(o);
  } else if (PyLong_Check(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0 && v >= 0 && v < static_cast<long long>(kMaxDenseIndex))
      return static_cast<std::int32_t>(v);
    d = PyLong_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  } else {
    f.all_int = false;
    PyObject* real = PyNumber_Float(o);
    if (real == nullptr) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "a bucket index must be a number, got %.200s", Py_TYPE(o)->tp_name);
      throw py::error_already_set();
    }
    d = PyFloat_AS_DOUBLE(real);
    Py_DECREF(real);
  }
  if (std::isnan(d)) return kNull;
  if (d >= 0.0 && d < kMaxDenseIndex && std::trunc(d) == d) return static_cast<std::int32_t>(d);
  ++f.odd[d];
  return kOdd;
}

bool integer_cell(PyObject* o) {
  if (PyLong_CheckExact(o)) return true;
  if (o == Py_None || PyFloat_Check(o) || PyBool_Check(o) || PyUnicode_Check(o)) return false;
  static PyObject* np_integer = nullptr;
  if (np_integer == nullptr) np_integer = py::object(import_cached("numpy").attr("integer")).release().ptr();
  const int r = checked(PyObject_IsInstance(o, np_integer));
  return r == 1;
}

// Reads one chunk into the integer columns of the plan.
void decode(Plan& plan, const std::vector<py::object>& rows) {
  const std::size_t n = rows.size();
  const std::size_t width = py::len(plan.columns);
  for (BucketField& f : plan.buckets) {
    f.ids.assign(n, kNull);
    f.odd.clear();
    f.all_int = true;
  }
  for (InternField& f : plan.interns) {
    f.ids.assign(n, kNull);
    f.ranked = false;
  }
  for (NumField& f : plan.nums) f.is_integer = true;

  for (std::size_t r = 0; r < n; ++r) {
    PyObject* row = rows[r].ptr();
    py::object held;
    if (!PyTuple_Check(row) && !PyList_Check(row)) {
      held = owned(PySequence_Fast(row, "a row must be a sequence of field values"));
      row = held.ptr();
    }
    const auto have = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(row));
    if (have != width) {
      PyErr_Format(PyExc_ValueError, "%zu columns passed, passed data had %zu columns", width, have);
      throw py::error_already_set();
    }
    PyObject** items = PySequence_Fast_ITEMS(row);
    for (BucketField& f : plan.buckets) f.ids[r] = bucket_position(items[f.pos], f);
    for (InternField& f : plan.interns) f.ids[r] = f.index.intern(items[f.pos]);
    for (NumField& f : plan.nums)
      if (f.is_integer) f.is_integer = integer_cell(items[f.pos]);
  }
}

// Ids of the field present in the chunk, ascending by value (the runtime's ordering).
void rank(InternField& f) {
  if (f.ranked) return;
  f.ranked = true;
  const auto size = static_cast<std::size_t>(f.index.size());
  std::vector<char> present(size, 0);
  for (std::int32_t id : f.ids)
    if (id >= 0) present[static_cast<std::size_t>(id)] = 1;
  std::vector<std::int32_t> ids;
  py::list values;
  for (std::size_t id = 0; id < size; ++id) {
    if (!present[id]) continue;
    ids.push_back(static_cast<std::int32_t>(id));
    values.append(f.index.value_of(static_cast<std::int32_t>(id)));
  }
  py::list order = joint_miner_context().sorted(py::module_::import("builtins").attr("range")(ids.size()),
                                                py::arg("key") = values.attr("__getitem__"));
  f.ascending.clear();
  f.rank.assign(size, -1);
  for (py::handle i : order) {
    const std::int32_t id = ids[i.cast<std::size_t>()];
    f.rank[static_cast<std::size_t>(id)] = static_cast<std::int32_t>(f.ascending.size());
    f.ascending.push_back(id);
  }
}

std::string number_text(double d, bool as_int) {
  char buf[64];
  if (std::trunc(d) == d && std::fabs(d) < 1e15) {
    std::snprintf(buf, sizeof buf, as_int ? "%.0f" : "%.1f", d);
  } else if (std::isinf(d)) {
    return d > 0 ? "1e999" : "-1e999";
  } else {
    std::snprintf(buf, sizeof buf, "%.17g", d);
  }
  return buf;
}

py::str value_band_text(const ValueBand& vb, const BucketField& f) {
  std::vector<std::int64_t> counts;
  {
    py::gil_scoped_release release;
    kernel::count_indexes(f.ids, counts);
  }
  std::string out = "[";
  bool first = true;
  auto write = [&](const std::string& index, std::int64_t count) {
    if (!first) out += ',';
    first = false;
    out += '{';
    out += vb.key_json;
    out += ':';
    out += index;
    out += ",\"counts\":";
    out += std::to_string(count);
    out += '}';
  };
  auto odd = f.odd.begin();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    for (; odd != f.odd.end() && odd->first < static_cast<double>(i); ++odd)
      write(number_text(odd->first, f.all_int), odd->second);
    write(number_text(static_cast<double>(i), f.all_int), counts[i]);
  }
  for (; odd != f.odd.end(); ++odd) write(number_text(odd->first, f.all_int), odd->second);
  out += ']';
  return py::str(out);
}

// Counts of one chunk never exceed its rows, so each count object is made once per call and shared:
// the records hold tens of thousands of them per chunk.
class CountObjects {
 public:
  PyObject* get(std::int64_t n) {
    if (n < 0 || n > static_cast<std::int64_t>(kChunkRows)) return PyLong_FromLongLong(n);
    auto& slot = made_[static_cast<std::size_t>(n)];
    if (!slot) slot = owned(PyLong_FromLongLong(n));
    return slot.inc_ref().ptr();
  }

 private:
  std::vector<py::object> made_ = std::vector<py::object>(kChunkRows + 1);
};

CountObjects& count_objects() { return module_state<CountObjects>(); }

// Sets d[key] = value, taking the reference to `value`.
void set_item(PyObject* d, PyObject* key, PyObject* value) {
  if (value == nullptr) throw py::error_already_set();
  const int rc = PyDict_SetItem(d, key, value);
  Py_DECREF(value);
  if (rc < 0) throw py::error_already_set();
}

// The to_json() mapping of a bucket's span holding `count` rows: a copy of the bucket's template
// {"min", "max", "count"}, which copies the three entries at once.
PyObject* new_span(PyObject* bucket_template, std::int64_t count) {
  PyObject* d = PyDict_Copy(bucket_template);
  if (d == nullptr) throw py::error_already_set();
  py::object owner = py::reinterpret_steal<py::object>(d);
  set_item(d, joint_miner_context().k_count.ptr(), count_objects().get(count));
  return owner.release().ptr();
}

void grouped_records(Plan& plan, CatField& cat, py::list& result) {
  InternField& f = plan.interns[cat.intern_field];
  // Listed category of every id met so far, decided once per id by the runtime's `==`.
  const auto ids = static_cast<std::size_t>(f.index.size());
  for (std::size_t id = cat.category_of.size(); id < ids; ++id) {
    py::object value = f.index.value_of(static_cast<std::int32_t>(id));
    std::int32_t found = -1;
    for (std::size_t k = 0; k < cat.categories.size() && found < 0; ++k) {
      const int eq = checked(PyObject_RichCompareBool(cat.categories[k].ptr(), value.ptr(), Py_EQ));
      if (eq == 1) found = static_cast<std::int32_t>(k);
    }
    cat.category_of.push_back(found);
  }
  const auto ncat = static_cast<std::int32_t>(cat.categories.size());
  std::vector<std::int32_t> category(f.ids.size()), order;
  {
    py::gil_scoped_release release;
    for (std::size_t r = 0; r < f.ids.size(); ++r)
      category[r] = f.ids[r] < 0 ? -1 : cat.category_of[static_cast<std::size_t>(f.ids[r])];
    kernel::first_appearance(category, ncat, order);
  }

  std::vector<std::int64_t> counts;
  for (Target& t : cat.targets) {
    if (!t.listed) {
      joint_miner_log("debug", py::str("{} not found in {}").format(t.bucket, plan.bucket_columns_text));
      continue;
    }
    const BucketField& b = plan.buckets[t.bucket_field];
    const auto nb = static_cast<std::int32_t>(t.span_templates.size());
    {
      py::gil_scoped_release release;
      kernel::count_category_buckets(category, b.ids, ncat, nb, counts);
    }
    py::dict record, ranges;
    record["source_column"] = cat.name;
    for (std::int32_t k : order) {
      const std::int64_t* row = counts.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(nb);
      Py_ssize_t filled = 0;
      for (std::int32_t i = 0; i < nb; ++i) filled += row[i] > 0;
      // A category whose rows all lack a bucket has no span: it is not written.
      if (filled == 0) continue;
      py::object spans = owned(PyList_New(filled));
      Py_ssize_t at = 0;
      for (std::int32_t i = 0; i < nb; ++i) {
        if (row[i] == 0) continue;
        const auto at_bucket = static_cast<std::size_t>(i);
        PyList_SET_ITEM(spans.ptr(), at++, new_span(t.span_templates[at_bucket].ptr(), row[i]));
      }
      checked(PyDict_SetItem(ranges.ptr(), cat.keys[static_cast<std::size_t>(k)].ptr(), spans.ptr()));
    }
    record["ranges"] = ranges;
    record["target_column"] = t.name;
    if (!order.empty()) record["is_integer"] = py::bool_(plan.nums[t.num_field].is_integer);
    py::dict wrapped;
    wrapped["grouped_band_rule"] = record;
    result.append(wrapped);
  }
}

// Values of one field, ascending, with their counts.
py::dict value_counts(const InternField& f, const std::vector<std::int64_t>& counts) {
  py::dict out;
  for (std::int32_t id : f.ascending) {
    const std::int64_t n = counts[static_cast<std::size_t>(id)];
    if (n > 0) set_item(out.ptr(), f.index.value_ptr(id), count_objects().get(n));
  }
  return out;
}

void pair_record(Plan& plan, const PairSpec& p, std::size_t rows, kernel::PairCounts& counts,
                 py::list& result) {
  InternField& src = plan.interns[p.source_field];
  InternField& trg = plan.interns[p.target_field];
  rank(src);
  rank(trg);
  {
    py::gil_scoped_release release;
    counts.count(src.ids, trg.ids, src.index.size(), trg.index.size());
  }
  py::dict joint;
  std::vector<std::int32_t> targets;
  for (std::int32_t s : src.ascending) {
    counts.targets_of(s, targets);
    // Most frequent target first; equal counts in ascending order of value.
    std::sort(targets.begin(), targets.end(), [&](std::int32_t a, std::int32_t b) {
      const std::int64_t ca = counts.joint(s, a), cb = counts.joint(s, b);
      if (ca != cb) return ca > cb;
      return trg.rank[static_cast<std::size_t>(a)] < trg.rank[static_cast<std::size_t>(b)];
    });
    py::dict inner;
    for (std::int32_t t : targets)
      set_item(inner.ptr(), trg.index.value_ptr(t), count_objects().get(counts.joint(s, t)));
    checked(PyDict_SetItem(joint.ptr(), src.index.value_ptr(s), inner.ptr()));
  }
  py::dict record;
  record["source_column"] = p.source;
  record["target_column"] = p.target;
  record["src_unique_counts"] = value_counts(src, counts.source_counts());
  record["trgt_unique_counts"] = value_counts(trg, counts.target_counts());
  record["actual_joint_counts"] = joint;
  record["row_count"] = py::int_(rows);
  py::dict wrapped;
  wrapped["pair_cooccurrence_rule"] = record;
  result.append(wrapped);
}

void count_chunk(Plan& plan, const std::vector<py::object>& rows, py::list& result) {
  decode(plan, rows);
  joint_miner_log("info", py::int_(rows.size()));

  joint_miner_log_timed("Numeric Range Constraints: Start, {}.");
  for (const ValueBand& vb : plan.value_bands) {
    py::dict record;
    record["value_band_rule"] = value_band_text(vb, plan.buckets[vb.bucket_field]);
    result.append(record);
  }
  joint_miner_log_timed("Numeric Range Constraints: Complete, {}.");

  joint_miner_log_timed("Categorical-Numeric Range Constraints: Start, {}.");
  for (CatField& cat : plan.cats) grouped_records(plan, cat, result);
  joint_miner_log_timed("Categorical-Numeric Range Constraints: Complete, {}.");

  joint_miner_log_timed("Categorical-Categorical Distribution Constraints: Start, {}.");
  kernel::PairCounts counts;
  for (const PairSpec& p : plan.pairs) pair_record(plan, p, rows.size(), counts, result);
  joint_miner_log_timed("Categorical-Categorical Distribution Constraints: Complete, {}.");
}

// The records hold only new mappings, lists, numbers and texts besides the rows' own values, so they
// can form no reference cycle; the cyclic collector is paused while they pile up (it would otherwise
// walk the growing result again and again) and restored to its former state afterwards.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

py::list partition_call(py::object self, py::object data) {
  CollectorPause pause;
  joint_miner_log("info", py::str("We are in partition function"));
  py::object rows_iter = owned(PyObject_GetIter(data.ptr()));
  py::list result;
  joint_miner_log("debug", py::str("Columns: {}").format(py::str(self.attr("columns"))));
  std::optional<Plan> plan;
  std::vector<py::object> rows;
  rows.reserve(kChunkRows);
  for (;;) {
    rows.clear();
    while (rows.size() < kChunkRows) {
      PyObject* row = PyIter_Next(rows_iter.ptr());
      if (row == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        break;
      }
      rows.push_back(py::reinterpret_steal<py::object>(row));
    }
    if (rows.empty()) break;
    if (!plan) plan.emplace(make_plan(self));
    count_chunk(*plan, rows, result);
    if (rows.size() < kChunkRows) break;
  }
  return result;
}

}  // namespace

void register_joint_miner_partition(ClassBuilder& miner) {
  miner.def("__call__", {"data"}, &partition_call,
            "Counts one partition: `data` yields rows whose fields follow `columns`. Returns a new list of "
            "one-key records per chunk of 10000 rows: \"value_band_rule\" (JSON text of rows per bucket "
            "index), \"grouped_band_rule\" (bucket spans per listed category of a categorical column) and "
            "\"pair_cooccurrence_rule\" (value and joint counts of a column pair).");
}

}  // namespace orvik::bind::batch
