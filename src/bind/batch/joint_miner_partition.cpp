// The partition call: rows are read in chunks of 10000; in each chunk every categorical cell is
// resolved once to a dense id (Python's equality and hashing decide which cells share an id), bucket
// indexes become integers, and the counting runs over those integer columns without the GIL. The
// chunks' counts are added up, and the partition's records are written once, after its last chunk
// (joint_miner_records.cpp): what the driver collects grows with the partitions, not with the rows.
#include "bind/batch/joint_miner_partition.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/batch/joint_miner.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch::joint_miner {

std::size_t Plan::bucket_field(std::size_t pos) {
  for (std::size_t i = 0; i < buckets.size(); ++i)
    if (buckets[i].pos == pos) return i;
  buckets.emplace_back();
  buckets.back().pos = pos;
  return buckets.size() - 1;
}

std::size_t Plan::intern_field(std::size_t pos) {
  for (std::size_t i = 0; i < interns.size(); ++i)
    if (interns[i].pos == pos) return i;
  interns.emplace_back();
  interns.back().pos = pos;
  return interns.size() - 1;
}

std::size_t Plan::num_field(std::size_t pos) {
  for (std::size_t i = 0; i < nums.size(); ++i)
    if (nums[i].pos == pos) return i;
  nums.push_back(NumField{pos, true});
  return nums.size() - 1;
}

namespace {

namespace kernel = ::orvik::batch;

constexpr std::int32_t kNull = -1;
// A number in a bucket column that is no bucket position (a fraction, a negative or a huge value).
constexpr std::int32_t kOdd = -2;
constexpr double kMaxDenseIndex = 1 << 20;

// Position of a named field in the row; a name the rows lack fails as the data library's lookup does.
std::size_t field_position(const py::list& columns, py::handle name) {
  for (std::size_t i = 0; i < py::len(columns); ++i) {
    const int eq = checked(PyObject_RichCompareBool(columns[i].ptr(), name.ptr(), Py_EQ));
    if (eq == 1) return i;
  }
  raise_key_error(name);
}

// A column name as a key of a JSON object, as the json library writes keys (a number or None as the
// text of its JSON form), with forward slashes escaped as the data library writes them.
std::string json_key(py::handle name) {
  py::dict holder;
  holder[name] = py::int_(0);
  const std::string object = py::str(state().json_dumps(holder));
  // "{<key>: 0}"
  const std::string text = object.substr(1, object.size() - 5);
  std::string out;
  for (char ch : text) {
    if (ch == '/') out += '\\';
    out += ch;
  }
  return out;
}

// Texts, integers, reals and truth values of the built-in types: among them `==` is an equivalence
// that agrees with the hash (a NaN equals only itself, which a dict finds by identity), so a dict
// finds the first listed category equal to a cell without comparing it with every category.
bool plain_value(PyObject* o) {
  return PyUnicode_CheckExact(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyBool_Check(o);
}

// Position of the first listed category that is `==` to `value`, or -1: what comparing the value with
// every category in list order gives, for a cost that does not grow with the list when both are of the
// built-in kinds. Categories of other kinds (a NumPy scalar, a decimal) are still compared in list
// order, each only while it comes before the match found by the look-up.
std::int32_t first_listed(const CatField& cat, PyObject* value) {
  auto equal = [&](std::int32_t k) {
    return checked(PyObject_RichCompareBool(cat.categories[static_cast<std::size_t>(k)].ptr(), value,
                                            Py_EQ)) == 1;
  };
  if (!plain_value(value)) {
    for (std::size_t k = 0; k < cat.categories.size(); ++k)
      if (equal(static_cast<std::int32_t>(k))) return static_cast<std::int32_t>(k);
    return -1;
  }
  const std::optional<py::object> at = dict_get(cat.plain_position, value);
  const std::int32_t found = at ? at->cast<std::int32_t>() : -1;
  for (std::int32_t k : cat.other_positions) {
    if (found >= 0 && k > found) break;
    if (equal(k)) return k;
  }
  return found;
}

Plan make_plan(py::handle self) {
  State& c = state();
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
      const auto k = static_cast<std::int32_t>(cat.categories.size());
      cat.categories.push_back(py::reinterpret_borrow<py::object>(value));
      cat.keys.push_back(py::str(value));
      if (plain_value(value.ptr())) {
        py::object position = py::int_(k);
        if (PyDict_SetDefault(cat.plain_position.ptr(), value.ptr(), position.ptr()) == nullptr)
          throw py::error_already_set();
      } else {
        cat.other_positions.push_back(k);
      }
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
        t.counts.assign(cat.categories.size() * t.span_templates.size(), 0);
        t.ordered.assign(cat.categories.size(), 0);
      }
      cat.targets.push_back(std::move(t));
    }
    plan.cats.push_back(std::move(cat));
  }

  for (py::handle entry : self.attr("catcat_distribution_columns")) {
    auto [source, target] = unpack_pair(entry);
    PairSpec p;
    p.source = source;
    p.target = target;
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
    d = to_real(o);
  } else {
    f.all_int = false;
    // Any error of the conversion means the cell is no number.
    const std::optional<py::object> real = owned_or_absent(PyNumber_Float(o), PyExc_Exception);
    if (!real)
      raise(PyExc_TypeError, std::string("a bucket index must be a number, got ") + Py_TYPE(o)->tp_name);
    d = PyFloat_AS_DOUBLE(real->ptr());
  }
  if (std::isnan(d)) return kNull;
  if (d >= 0.0 && d < kMaxDenseIndex && std::trunc(d) == d) return static_cast<std::int32_t>(d);
  ++f.odd[d];
  return kOdd;
}

bool integer_cell(PyObject* o) {
  if (PyLong_CheckExact(o)) return true;
  if (o == Py_None || PyFloat_Check(o) || PyBool_Check(o) || PyUnicode_Check(o)) return false;
  return isinstance_of(o, "numpy", "integer");
}

// The row as a tuple: reading a cell may call into Python (a cell's __float__, __hash__ or __eq__),
// which could change a list row under the reader; a tuple keeps every cell alive and in place.
py::object row_tuple(const py::object& row) {
  if (PyTuple_Check(row.ptr())) return row;
  py::object items = owned(PySequence_Fast(row.ptr(), "a row must be a sequence of field values"));
  if (PyTuple_Check(items.ptr())) return items;
  return owned(PyList_AsTuple(items.ptr()));
}

// Reads one chunk into the integer columns of the plan.
void decode(Plan& plan, const std::vector<py::object>& rows) {
  const std::size_t n = rows.size();
  const std::size_t width = py::len(plan.columns);
  for (BucketField& f : plan.buckets) f.ids.assign(n, kNull);
  for (InternField& f : plan.interns) f.ids.assign(n, kNull);
  for (NumField& f : plan.nums) f.is_integer = true;

  for (std::size_t r = 0; r < n; ++r) {
    const py::object row = row_tuple(rows[r]);
    const auto have = static_cast<std::size_t>(PyTuple_GET_SIZE(row.ptr()));
    if (have != width) {
      raise(PyExc_ValueError,
            std::to_string(width) + " columns passed, passed data had " + std::to_string(have) + " columns");
    }
    auto cell = [&row](std::size_t pos) { return PyTuple_GET_ITEM(row.ptr(), static_cast<Py_ssize_t>(pos)); };
    for (BucketField& f : plan.buckets) f.ids[r] = bucket_position(cell(f.pos), f);
    for (InternField& f : plan.interns) f.ids[r] = f.index.intern(cell(f.pos));
    for (NumField& f : plan.nums)
      if (f.is_integer) f.is_integer = integer_cell(cell(f.pos));
  }
}

// Adds the chunk's (category, bucket) counts of every listed target of `cat`.
void count_grouped(Plan& plan, CatField& cat) {
  InternField& f = plan.interns[cat.intern_field];
  // Listed category of every id met so far, decided once per id by Python's `==`.
  const auto ids = static_cast<std::size_t>(f.index.size());
  for (std::size_t id = cat.category_of.size(); id < ids; ++id) {
    py::object value = f.index.value_of(static_cast<std::int32_t>(id));
    cat.category_of.push_back(first_listed(cat, value.ptr()));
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
    if (!order.empty() && t.is_integer < 0) t.is_integer = plan.nums[t.num_field].is_integer ? 1 : 0;
    py::gil_scoped_release release;
    const auto nb = static_cast<std::int32_t>(t.span_templates.size());
    kernel::count_category_buckets(category, b.ids, ncat, nb, counts);
    for (std::size_t i = 0; i < counts.size(); ++i) t.counts[i] += counts[i];
    // A category first gets a place in the chunk where it has a span.
    for (std::int32_t k : order) {
      if (t.ordered[static_cast<std::size_t>(k)]) continue;
      const std::int64_t* row = counts.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(nb);
      if (std::any_of(row, row + nb, [](std::int64_t n) { return n > 0; })) {
        t.ordered[static_cast<std::size_t>(k)] = 1;
        t.order.push_back(k);
      }
    }
  }
}

void count_chunk(Plan& plan, const std::vector<py::object>& rows) {
  decode(plan, rows);
  joint_miner_log("info", py::int_(rows.size()));

  joint_miner_log_timed("Numeric Range Constraints: Start, {}.");
  {
    py::gil_scoped_release release;
    for (BucketField& f : plan.buckets) kernel::count_indexes(f.ids, f.counts);
  }
  joint_miner_log_timed("Numeric Range Constraints: Complete, {}.");

  joint_miner_log_timed("Categorical-Numeric Range Constraints: Start, {}.");
  for (CatField& cat : plan.cats) count_grouped(plan, cat);
  joint_miner_log_timed("Categorical-Numeric Range Constraints: Complete, {}.");

  joint_miner_log_timed("Categorical-Categorical Distribution Constraints: Start, {}.");
  for (PairSpec& p : plan.pairs) {
    const InternField& src = plan.interns[p.source_field];
    const InternField& trg = plan.interns[p.target_field];
    py::gil_scoped_release release;
    plan.chunk_pair.count(src.ids, trg.ids, src.index.size(), trg.index.size());
    p.totals.add(plan.chunk_pair);
    p.rows += static_cast<std::int64_t>(rows.size());
  }
  joint_miner_log_timed("Categorical-Categorical Distribution Constraints: Complete, {}.");
}

// The records hold only new mappings, lists, numbers and texts besides the rows' own values, so they
// can form no reference cycle; the cyclic collector is paused while they are built (it would otherwise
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
  py::iterator row_at = py::iter(data);
  py::list result;
  joint_miner_log("debug", py::str("Columns: {}").format(py::str(self.attr("columns"))));
  std::optional<Plan> plan;
  std::vector<py::object> rows;
  rows.reserve(kChunkRows);
  for (;;) {
    rows.clear();
    // Rows are pulled one by one; an error of the iterator passes through.
    for (; rows.size() < kChunkRows && row_at != py::iterator::sentinel(); ++row_at)
      rows.push_back(py::reinterpret_borrow<py::object>(*row_at));
    if (rows.empty()) break;
    if (!plan) plan.emplace(make_plan(self));
    count_chunk(*plan, rows);
    if (rows.size() < kChunkRows) break;
  }
  if (plan) write_records(*plan, result);
  return result;
}

}  // namespace

void register_joint_miner_partition(ClassBuilder& miner) {
  miner.def("__call__", {Param("data", Arg::any("the rows of one Spark partition, an iterator"))},
            &partition_call,
            "Counts one partition: `data` yields rows whose fields follow `columns`. Returns a new list of "
            "one-key records holding the counts of the whole partition (none for an empty one): one "
            "\"value_band_rule\" per bucket column (JSON text of rows per bucket index), one "
            "\"grouped_band_rule\" per categorical column with listed categories and numeric column with a "
            "bucket column (bucket spans per listed category) and one \"pair_cooccurrence_rule\" per "
            "column pair (value and joint counts).");
}

}  // namespace orvik::bind::batch::joint_miner
