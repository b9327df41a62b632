#include "bind/service/pair_check.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "bind/argument_kinds.hpp"
#include "bind/boundary.hpp"
#include "bind/buffer.hpp"
#include "bind/column_checks.hpp"
#include "bind/module_state.hpp"
#include "bind/pyutil.hpp"
#include "bind/rule_document.hpp"
#include "bind/service/payload_rows.hpp"
#include "bind/value_index.hpp"
#include "core/service/cell_ids.hpp"
#include "core/service/pair_scan.hpp"
#include "core/service/value_table.hpp"

namespace orvik::bind::service {

namespace kernel = ::orvik::service;

namespace {

// Below this many rows, numbering a column's objects takes less time than handing the GIL to another
// thread and getting it back, which under several checking threads means waiting for theirs.
constexpr std::size_t kReleaseCollectRows = std::size_t{1} << 18;

// Larger outcome tables (thousands of stored sources and targets) are left to the pair hash set.
constexpr std::size_t kMaxOutcomeCells = std::size_t{1} << 22;

struct StoredPairs {
  ValueIndex sources, targets;
  kernel::PairSet pairs;
  std::size_t listed = 0;
};

// The names the check looks up on every call, interned once when the module loads.
struct State {
  py::str source_value, target_values, scoring_id, get;
};

State& state() { return module_state<State>(); }

// `entry.get(key)`; a plain dict is read directly, without a bound method per entry.
py::object entry_get(py::handle entry, py::handle key) {
  if (PyDict_CheckExact(entry.ptr())) return dict_get(entry, key).value_or(py::none());
  return call_method(entry, state().get, key);
}

// Ids of the target objects met before while the stored pairs are read: the lists of a rule repeat
// the same value objects, and an object seen once needs no second look-up. The references are held, so
// an address cannot come back as another object while the pairs are read.
class SeenTargets {
 public:
  std::int32_t* find(PyObject* o) {
    for (std::size_t b = bucket(o);; b = (b + 1) & (slots_.size() - 1)) {
      if (slots_[b].first.ptr() == o) return &slots_[b].second;
      if (!slots_[b].first) return nullptr;
    }
  }
  void add(py::handle o, std::int32_t id) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t b = bucket(o.ptr());
    while (slots_[b].first) b = (b + 1) & (slots_.size() - 1);
    slots_[b] = {py::reinterpret_borrow<py::object>(o), id};
    ++count_;
  }

 private:
  std::size_t bucket(PyObject* o) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(o) * 0x9e3779b97f4a7c15ULL) >> 32) &
           (slots_.size() - 1);
  }
  void grow() {
    std::vector<std::pair<py::object, std::int32_t>> old(slots_.size() * 2);
    old.swap(slots_);
    for (auto& [o, id] : old) {
      if (!o) continue;
      std::size_t b = bucket(o.ptr());
      while (slots_[b].first) b = (b + 1) & (slots_.size() - 1);
      slots_[b] = {std::move(o), id};
    }
  }

  std::vector<std::pair<py::object, std::int32_t>> slots_ =
      std::vector<std::pair<py::object, std::int32_t>>(64);
  std::size_t count_ = 0;
};

void read_pairs(py::handle combinations, StoredPairs& stored) {
  const py::handle source_key = state().source_value;
  const py::handle targets_key = state().target_values;
  SeenTargets seen;
  for (py::handle entry : combinations) {
    const std::int32_t sid = stored.sources.add(entry_get(entry, source_key));
    for (py::handle target : entry_get(entry, targets_key)) {
      ++stored.listed;
      std::int32_t tid;
      if (const std::int32_t* known = seen.find(target.ptr())) {
        tid = *known;
      } else {
        tid = stored.targets.add(target);
        seen.add(target, tid);
      }
      if (sid >= 0 && tid >= 0) stored.pairs.insert(sid, tid);
    }
  }
  stored.sources.match_number_texts();
  stored.targets.match_number_texts();
}

bool native_int64(py::handle series) {
  py::object dtype = series.attr("dtype");
  if (!py::isinstance(dtype, cached_attr("numpy", "dtype"))) return false;
  py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
  return dt.kind() == 'i' && dt.itemsize() == 8 && dt.attr("isnative").cast<bool>();
}

// How the scan reads one rule column: object cells by their addresses, 64-bit integers through a
// direct table, anything else (categories, other numbers, extension arrays) as ids encoded beforehand.
enum class Reader { kObjects, kInts, kIds };

struct ColumnPlan {
  Reader kind = Reader::kIds;
  py::object series;
  std::int32_t scale = 1;
  Column<PyObject*> objects;
  kernel::AddressValues* addresses = nullptr;
  std::uint32_t* slots = nullptr;  // each row's address slot
  Column<std::int64_t> ints;
  kernel::DenseInts dense;
  std::vector<std::int32_t> ids;
};

void plan_column(ColumnPlan& plan, py::handle series, const ValueIndex& index, std::int32_t scale,
                 std::size_t rows) {
  plan.series = py::reinterpret_borrow<py::object>(series);
  plan.scale = scale;
  py::object dtype = series.attr("dtype");
  if (py::isinstance(dtype, cached_attr("numpy", "dtype"))) {
    if (py::reinterpret_borrow<py::dtype>(dtype).kind() == 'O') {
      plan.kind = Reader::kObjects;
      plan.objects = column_objects(series);
      return;
    } else if (!index.opaque() && native_int64(series)) {
      std::vector<std::pair<std::int64_t, std::int32_t>> keys;
      for (const auto& [value, id] : index.table().int_ids())
        keys.emplace_back(value, kernel::pair_offset(id, scale));
      if (plan.dense.build(keys, kernel::pair_offset(kernel::kNoMatch, scale))) {
        plan.kind = Reader::kInts;
        plan.ints = read_column<std::int64_t>(series.attr("to_numpy")(), "a payload column", rows);
        return;
      }
    }
  }
  plan.kind = Reader::kIds;
  plan.ids = index.encode(series);
  if (plan.ids.size() != rows) {
    raise(PyExc_ValueError, "the payload's rule columns differ in length");
  }
}

// Buffers of the object columns, kept per thread between calls: at a million rows fresh ones cost their
// page faults on every call. A nested call on the same thread (from a cell's own `==`) gets its own.
class ObjectScratch {
 public:
  struct Buffers {
    kernel::AddressValues addresses;
    std::vector<std::uint32_t> slots;
  };

  ObjectScratch() : shared_(!busy_) {
    if (shared_) busy_ = true;
  }
  ~ObjectScratch() {
    if (!shared_) return;
    busy_ = false;
    // Whatever one column of very many rows or distinct objects needed is not held on to.
    for (Buffers& b : kept_) {
      b.addresses.trim(std::size_t{1} << 16);
      if (b.slots.capacity() > (std::size_t{1} << 21)) std::vector<std::uint32_t>().swap(b.slots);
    }
  }
  ObjectScratch(const ObjectScratch&) = delete;
  ObjectScratch& operator=(const ObjectScratch&) = delete;

  Buffers& operator[](int column) { return shared_ ? kept_[column] : own_[column]; }

 private:
  static thread_local bool busy_;
  static thread_local Buffers kept_[2];
  bool shared_;
  Buffers own_[2];
};

thread_local bool ObjectScratch::busy_ = false;
thread_local ObjectScratch::Buffers ObjectScratch::kept_[2];

// The id of every distinct object of an object column, as the index's encoder finds it.
void place_objects(ColumnPlan& plan, const ValueIndex& index) {
  const kernel::IntLookup ints(index.table());
  for (std::size_t s = 0; s < plan.addresses->count(); ++s) {
    PyObject* cell = plan.objects[plan.addresses->first_row(s)];
    const kernel::ValueKey key = cell_key(cell);
    std::int32_t id = kernel::kUnresolved;
    if (key.missing()) {
      id = kernel::kNoMatch;
    } else if (key.kind != kernel::KeyKind::kPython && !index.opaque()) {
      id = index.found_for(cell, ints.find(key));
    }
    plan.addresses->set_value(s, kernel::pair_offset(id, plan.scale));
  }
}

template <typename F>
auto with_reader(const ColumnPlan& plan, F&& f) {
  switch (plan.kind) {
    case Reader::kObjects:
      return f(kernel::SlotOffsets{plan.slots, plan.addresses->slot_values()});
    case Reader::kInts:
      return f(kernel::IntOffsets(plan.ints.data(), plan.ints.stride(), plan.dense));
    case Reader::kIds:
      break;
  }
  return f(kernel::IdOffsets{plan.ids.data(), plan.scale});
}

// The stored ids equal to the cell of one row, Python deciding the cells the scan could not.
class RowIds {
 public:
  RowIds(ColumnPlan& plan, const ValueIndex& index) : plan_(plan), index_(index) {}

  void of(std::size_t row, std::vector<std::int32_t>& out) {
    out.clear();
    std::int32_t id;
    switch (plan_.kind) {
      case Reader::kObjects: {
        const std::int32_t unknown = kernel::pair_offset(kernel::kUnresolved, plan_.scale);
        id = plan_.addresses->value(plan_.objects[row], unknown) / plan_.scale - 2;
        break;
      }
      case Reader::kInts:
        id = plan_.dense.value(plan_.ints[row]) / plan_.scale - 2;
        break;
      default:
        id = plan_.ids[row];
    }
    if (id >= 0) {
      out.push_back(id);
      return;
    }
    if (id == kernel::kNoMatch) return;
    if (plan_.kind == Reader::kObjects) {
      index_.resolve(plan_.objects[row], out);
      return;
    }
    if (!cells_) cells_ = column_objects(plan_.series);
    index_.resolve((*cells_)[row], out);
  }

 private:
  ColumnPlan& plan_;
  const ValueIndex& index_;
  std::optional<Column<PyObject*>> cells_;
};

// The 64-bit integer scoring ids of the payload and of the result table, when both are such columns of
// one length; the marks then go row for row if the ids also agree and increase. Read only where
// selecting the result's column cannot fail, since a check without a match must leave the result alone.
struct ScoringIds {
  py::list result_labels;  // the result table's column names, all texts
  py::object result_scoring;
  Column<std::int64_t> result, payload;
  bool readable = false;
};

ScoringIds read_scoring_ids(py::handle self, py::handle result_df, py::handle scoring, std::size_t rows) {
  ScoringIds ids;
  if (Py_TYPE(result_df.ptr()) != reinterpret_cast<PyTypeObject*>(cached_attr("pandas", "DataFrame").ptr()))
    return ids;
  if (!native_int64(scoring)) return ids;
  // Column names that are all texts are compared here, without the index's own look-ups; any other
  // kind of name (tuples of a multi-level index among them) leaves the marking to the general path.
  py::list labels = result_df.attr("columns").attr("tolist")();
  const py::handle scoring_label = state().scoring_id;
  std::size_t named = 0;
  for (py::handle label : labels) {
    if (!PyUnicode_CheckExact(label.ptr())) return ids;
    named += PyUnicode_Compare(label.ptr(), scoring_label.ptr()) == 0;
  }
  if (named != 1) return ids;
  py::object result_scoring = one_column(result_df, scoring_label, rule_column_use("result table", self));
  if (py::len(result_scoring) != rows || !native_int64(result_scoring)) return ids;
  ids.result = read_column<std::int64_t>(result_scoring.attr("to_numpy")(), "a scoring id column", rows);
  ids.payload = read_column<std::int64_t>(scoring.attr("to_numpy")(), "a scoring id column", rows);
  ids.result_scoring = std::move(result_scoring);
  ids.result_labels = std::move(labels);
  ids.readable = true;
  return ids;
}

// True when marking rows of `result_df` (a plain frame whose column names are distinct texts) by
// `result_df.loc[rows, rule_id] = 1` would add the column: a new text name, and a table that is no
// flagged slice of another (whose warnings only the indexer's own steps give).
bool adds_column(py::handle result_df, const py::list& labels, py::handle rule_id) {
  if (!PyUnicode_CheckExact(rule_id.ptr())) return false;
  for (py::handle label : labels) {
    if (PyUnicode_Compare(label.ptr(), rule_id.ptr()) == 0) return false;
  }
  return py::getattr(result_df, "_is_copy", py::none()).is_none();
}

py::object violation_info(py::handle self) {
  return self.attr("get_violation_info")("ZKVDD9001E", self.attr("columns"));
}

// Stored values too many for an outcome table: per-column ids, then the pair hash set.
py::object check_with_pair_set(py::handle self, py::handle result_df, const StoredPairs& stored,
                               py::handle src_column, py::handle trg_column, py::handle scoring) {
  const std::vector<std::int32_t> sids = stored.sources.encode(src_column);
  const std::vector<std::int32_t> tids = stored.targets.encode(trg_column);
  if (sids.size() != tids.size()) {
    raise(PyExc_ValueError, "the payload's rule columns differ in length");
  }
  std::vector<std::uint8_t> hit;
  std::vector<std::int64_t> unresolved;
  {
    py::gil_scoped_release release;
    kernel::match_pairs(sids, tids, stored.pairs, stored.sources.size(), stored.targets.size(), hit,
                        unresolved);
  }
  if (!unresolved.empty()) {
    const Column<PyObject*> src_cells = column_objects(src_column);
    const Column<PyObject*> trg_cells = column_objects(trg_column);
    std::vector<std::int32_t> s_ids, t_ids;
    for (std::int64_t row : unresolved) {
      const auto r = static_cast<std::size_t>(row);
      s_ids.clear();
      t_ids.clear();
      if (sids[r] >= 0)
        s_ids.push_back(sids[r]);
      else
        stored.sources.resolve(src_cells[r], s_ids);
      if (s_ids.empty()) continue;
      if (tids[r] >= 0)
        t_ids.push_back(tids[r]);
      else
        stored.targets.resolve(trg_cells[r], t_ids);
      for (std::int32_t s : s_ids) {
        for (std::int32_t t : t_ids) hit[r] |= stored.pairs.contains(s, t);
      }
    }
  }
  std::vector<std::int64_t> positions;
  for (std::size_t i = 0; i < hit.size(); ++i) {
    if (hit[i]) positions.push_back(static_cast<std::int64_t>(i));
  }
  if (positions.empty()) return py::dict();
  require_pandas_frame(result_df, "result_df");
  py::object result_scoring =
      one_column(result_df, state().scoring_id, rule_column_use("result table", self));
  mark_scoring_rows(result_df, result_scoring, scoring, positions, self);
  return violation_info(self);
}

// Where a scan writes its marks: into the values of a new result column (1.0 marked, NaN not), or a
// flag per row of the rows to set.
class Marks {
 public:
  Marks(bool new_column, std::size_t rows)
      : new_column_(new_column),
        array_(new_column ? py::array(py::array_t<double>(static_cast<py::ssize_t>(rows)))
                          : py::array(py::array_t<bool>(static_cast<py::ssize_t>(rows)))) {
    if (new_column)
      values_ = static_cast<double*>(array_.mutable_data());
    else
      flags_ = static_cast<bool*>(array_.mutable_data());
  }

  bool new_column() const { return new_column_; }
  const py::array& array() const { return array_; }
  bool hit(std::size_t row) const { return new_column_ ? values_[row] == 1.0 : flags_[row]; }
  void set(std::size_t row) {
    if (new_column_)
      values_[row] = 1.0;
    else
      flags_[row] = true;
  }

  // Runs the scan kernel `f(marks, mark_values)` on the buffer of the form in use.
  template <typename F>
  bool with_buffer(F&& f) {
    static constexpr double kValueMarks[2] = {std::numeric_limits<double>::quiet_NaN(), 1.0};
    static constexpr bool kFlagMarks[2] = {false, true};
    return new_column_ ? f(values_, kValueMarks) : f(flags_, kFlagMarks);
  }

 private:
  bool new_column_;
  py::array array_;
  double* values_ = nullptr;
  bool* flags_ = nullptr;
};

// One check with an outcome table: the payload's columns, how each rule column is read, the scoring
// ids and where the marks go. Planned with the GIL; the scan then runs mostly without it.
struct CheckPlan {
  py::handle self, result_df;
  const StoredPairs* stored = nullptr;
  const std::vector<std::uint8_t>* outcomes = nullptr;
  py::object scoring, rule_id;
  std::size_t rows = 0;
  ColumnPlan src, trg;
  ScoringIds ids;
  std::optional<Marks> marks;
};

void plan_check(CheckPlan& plan, py::handle src_column, py::handle trg_column) {
  const StoredPairs& stored = *plan.stored;
  plan.rows = py::len(src_column);
  if (py::len(trg_column) != plan.rows || py::len(plan.scoring) != plan.rows) {
    raise(PyExc_ValueError, "the payload's rule columns differ in length");
  }
  plan_column(plan.src, src_column, stored.sources, stored.targets.size() + 2, plan.rows);
  plan_column(plan.trg, trg_column, stored.targets, 1, plan.rows);
  plan.ids = read_scoring_ids(plan.self, plan.result_df, plan.scoring, plan.rows);
  plan.rule_id = plan.self.attr("id");
  // Marks go row for row into a new result column as its values, or as flags of the rows to set.
  plan.marks.emplace(plan.ids.readable && adds_column(plan.result_df, plan.ids.result_labels, plan.rule_id),
                     plan.rows);
}

// Numbers the cells of the object columns by address without the GIL, then places their distinct
// objects among the stored values with it.
void number_objects(CheckPlan& plan, ObjectScratch& scratch) {
  if (plan.src.kind != Reader::kObjects && plan.trg.kind != Reader::kObjects) return;
  {
    std::optional<py::gil_scoped_release> release;
    if (plan.rows >= kReleaseCollectRows) release.emplace();
    for (int c = 0; c < 2; ++c) {
      ColumnPlan& column = c == 0 ? plan.src : plan.trg;
      if (column.kind != Reader::kObjects) continue;
      ObjectScratch::Buffers& buffers = scratch[c];
      if (buffers.slots.size() < plan.rows) buffers.slots.resize(plan.rows);
      column.addresses = &buffers.addresses;
      column.slots = buffers.slots.data();
      column.addresses->collect(column.objects.data(), column.objects.stride(), plan.rows, column.slots);
    }
  }
  if (plan.src.kind == Reader::kObjects) place_objects(plan.src, plan.stored->sources);
  if (plan.trg.kind == Reader::kObjects) place_objects(plan.trg, plan.stored->targets);
}

// The scan: every row's pair looked up in the outcome table and its mark set, without the GIL, with
// the comparison of the scoring ids; then the rows whose cells only Python can place. Sets
// `same_ids` when the result table's ids are the payload's, row for row and increasing. True when a row
// is marked.
bool scan(CheckPlan& plan, ObjectScratch& scratch, bool& same_ids) {
  number_objects(plan, scratch);
  bool any = false;
  same_ids = false;
  std::vector<std::int64_t> unresolved;
  {
    py::gil_scoped_release release;
    const ScoringIds& ids = plan.ids;
    const bool fused_ids = ids.readable && ids.result.contiguous() && ids.payload.contiguous();
    const kernel::IdPair id_pair{reinterpret_cast<const std::int64_t*>(ids.result.data()),
                                 reinterpret_cast<const std::int64_t*>(ids.payload.data())};
    const kernel::IdPair* id_arg = fused_ids ? &id_pair : nullptr;
    any = plan.marks->with_buffer([&](auto* marks, const auto* mark_values) {
      return with_reader(plan.src, [&](const auto& s) {
        return with_reader(plan.trg, [&](const auto& t) {
          return kernel::scan_pairs(s, t, plan.rows, plan.outcomes->data(), marks, mark_values, unresolved,
                                    id_arg, &same_ids);
        });
      });
    });
    if (ids.readable && !fused_ids) {
      same_ids = kernel::same_increasing(ids.result.data(), ids.result.stride(), ids.payload.data(),
                                         ids.payload.stride(), plan.rows);
    }
  }
  if (unresolved.empty()) return any;
  RowIds src_ids(plan.src, plan.stored->sources), trg_ids(plan.trg, plan.stored->targets);
  std::vector<std::int32_t> s_ids, t_ids;
  for (std::int64_t row : unresolved) {
    const auto r = static_cast<std::size_t>(row);
    src_ids.of(r, s_ids);
    if (s_ids.empty()) continue;
    trg_ids.of(r, t_ids);
    bool found = false;
    for (std::int32_t s : s_ids) {
      for (std::int32_t t : t_ids) found |= plan.stored->pairs.contains(s, t);
    }
    if (found) plan.marks->set(r);
    any |= found;
  }
  return any;
}

// Writes the scan's marks into the result table: a new column set at once, the marked rows set in
// place, or, when the ids do not agree row for row, the rows found through their "scoring_id".
void mark(const CheckPlan& plan, bool same_ids) {
  const Marks& marks = *plan.marks;
  if (same_ids && marks.new_column()) {
    // What `result_df.loc[rows, rule_id] = 1` leaves for a new column: 1.0 in the marked rows, NaN
    // elsewhere; set at once, without the indexer's own steps.
    checked(PyObject_SetItem(plan.result_df.ptr(), plan.rule_id.ptr(), marks.array().ptr()));
  } else if (same_ids) {
    plan.result_df.attr("loc").attr("__setitem__")(py::make_tuple(marks.array(), plan.rule_id), 1);
  } else {
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < plan.rows; ++i) {
      if (marks.hit(i)) positions.push_back(static_cast<std::int64_t>(i));
    }
    py::object result_scoring = plan.ids.readable ? plan.ids.result_scoring
                                                  : one_column(plan.result_df, state().scoring_id,
                                                               rule_column_use("result table", plan.self));
    mark_scoring_rows(plan.result_df, result_scoring, plan.scoring, positions, plan.self);
  }
}

}  // namespace

void load_pair_check() {
  State& s = state();
  s.source_value = interned("source_value");
  s.target_values = interned("target_values");
  s.scoring_id = interned("scoring_id");
  s.get = interned("get");
}

std::optional<py::object> check_pairs(py::handle self, py::handle payload, py::handle result_df,
                                      bool whole_payload) {
  // A rule that learnt nothing (an empty content) has no pairs to look for; one whose content lost its
  // pairs or its column names is named before anything is marked.
  if (!content_to_check(self, {"rare_combinations", "source_column", "target_column"})) return py::dict();
  py::object combinations = self.attr("rare_combinations");
  if (combinations.is_none()) return py::dict();
  StoredPairs stored;
  try {
    read_pairs(combinations, stored);
  } catch (py::error_already_set&) {
    // Whether a malformed pair list fails depends on whether any complete row is left to check.
    if (whole_payload) return std::nullopt;
    throw;
  }
  if (stored.listed == 0) return py::dict();
  // Every column is selected before a row is marked, so a table holding a name twice marks nothing.
  py::object src_column = one_column(payload, self.attr("src_col_name"), rule_column_use("payload", self));
  py::object trg_column = one_column(payload, self.attr("trgt_col_name"), rule_column_use("payload", self));
  py::object scoring = one_column(payload, state().scoring_id, rule_column_use("payload", self));
  if (stored.pairs.size() == 0) return py::dict();

  const std::vector<std::uint8_t> outcomes =
      kernel::pair_outcomes(stored.pairs, stored.sources.size(), stored.targets.size(), kMaxOutcomeCells);
  if (outcomes.empty()) return check_with_pair_set(self, result_df, stored, src_column, trg_column, scoring);

  CheckPlan plan;
  plan.self = self;
  plan.result_df = result_df;
  plan.stored = &stored;
  plan.outcomes = &outcomes;
  plan.scoring = std::move(scoring);
  ObjectScratch scratch;
  plan_check(plan, src_column, trg_column);
  bool same_ids = false;
  if (!scan(plan, scratch, same_ids)) return py::dict();
  require_pandas_frame(result_df, "result_df");
  mark(plan, same_ids);
  return violation_info(self);
}

bool checks_whole_payload(py::handle self, py::handle payload) {
  if (Py_TYPE(payload.ptr()) != reinterpret_cast<PyTypeObject*>(cached_attr("pandas", "DataFrame").ptr()))
    return false;
  py::object columns = self.attr("columns");
  if (!PyList_CheckExact(columns.ptr()) || PyList_GET_SIZE(columns.ptr()) != 2) return false;
  auto same_label = [](PyObject* a, PyObject* b) {
    return a == b || (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b) && PyUnicode_Compare(a, b) == 0);
  };
  py::object src = self.attr("src_col_name");
  py::object trg = self.attr("trgt_col_name");
  if (!same_label(PyList_GET_ITEM(columns.ptr(), 0), src.ptr()) ||
      !same_label(PyList_GET_ITEM(columns.ptr(), 1), trg.ptr())) {
    return false;
  }
  py::object frame_columns = payload.attr("columns");
  if (!frame_columns.attr("is_unique").cast<bool>() || frame_columns.attr("nlevels").cast<int>() != 1) {
    return false;
  }
  const py::str scoring = state().scoring_id;
  for (py::handle label : {py::handle(src), py::handle(trg), py::handle(scoring)}) {
    if (!holds_label(frame_columns, label)) return false;
  }
  // With infinities counted as missing, a cell equal to a stored infinity would be dropped first.
  return !cached_attr("pandas", "get_option")("mode.use_inf_as_na").cast<bool>();
}

}  // namespace orvik::bind::service
