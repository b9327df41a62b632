// Helpers and binding parts of the fairness modules: the batch indirect-bias analysis on Spark
// (constants, date_util, sql_utils, proxy_finder, proxy_group_counter) and the runtime one on pandas
// (proxy_fairness_settings, association_scanner, band_assigner, proxy_fairness_ops).
//
// Module state follows bind/module_state.hpp: what callers never replace (libraries, classes, the
// module logger, DateUtil, SQLUtils, the settings module) is resolved once while a module loads, into
// its own State. Read at every call are only the names callers do replace: proxy_finder's four
// thresholds (MODEL_ACCURACY_THRESHOLD, CORRELATION_COEFFICIENT_THRESHOLD,
// CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD, BINS_COUNT, through `patchable`), the runtime
// thresholds (attributes of the settings module, read at every search) and the outside
// `general_utils` of band_assigner and proxy_fairness_ops (through `patchable`; the distribution rows
// read it, and `ast`, through the module they are given). Spark names whose guarded import failed are
// held as absent and raise Python's NameError where they are used.
#pragma once

#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bind/boundary.hpp"
#include "core/fairness/runtime_distribution.hpp"

namespace orvik::bind::fairness {

namespace py = pybind11;
namespace kernel = ::orvik::fairness;

// ---- Module entry points ----------------------------------------------------------------------

// Batch analysis.
void register_fairness_constants(py::module_& m);
void register_date_util(py::module_& m);
void register_sql_utils(py::module_& m);
// proxy_finder: its imports (Spark's guarded) and logger, then its four thresholds, then the classes.
void load_proxy_finder_names(py::module_& m);
void register_proxy_finder_thresholds(py::module_& m);
void register_proxy_finder(py::module_& m);
void register_band_assigners(py::module_& m);
// proxy_group_counter: its imports (Spark's guarded) and logger, then the class.
void load_proxy_group_counter_names(py::module_& m);
void register_proxy_group_counter(py::module_& m);

// Runtime analysis.
void register_proxy_fairness_settings(py::module_& m);
void register_association_scanner(py::module_& m);
void register_band_assigner(py::module_& m);
void register_proxy_fairness_ops(py::module_& m);

// ---- Shared helpers ---------------------------------------------------------------------------

// DateUtil.current_milli_time() through that class's own attribute.
py::object now_millis(py::handle date_util);

// Logs `text` (a format with its last {} for the seconds) at info level, filled with `args` and the
// seconds elapsed since `start` (a reading of now_millis).
void log_elapsed(py::handle date_util, py::handle logger, const char* text,
                 std::initializer_list<py::handle> args, py::handle start);

// value / divisor * 100.0 rounded to two decimals; the integer 0 when divisor is not positive.
py::object row_percent(py::handle total, py::handle divisor);

// One Spark column per name, each quoted.
py::list quoted_columns(py::handle names);

// Spark type name per column name, from the frame's dtypes.
py::dict column_types(py::handle frame);

// True when the column's Spark type is text or truth-valued.
bool is_categorical_type(const py::dict& types, py::handle column);

// Keeps a frame cached for the life of the scope when it is not cached already, so several
// aggregations over it read its rows once; the cache is dropped again at the end of the scope.
class CachedFrame {
 public:
  explicit CachedFrame(py::object frame, bool wanted = true);
  ~CachedFrame();
  CachedFrame(const CachedFrame&) = delete;
  CachedFrame& operator=(const CachedFrame&) = delete;

 private:
  py::object frame_;
  bool owned_ = false;
};

// Binds the names of a guarded block of imports into `m`, in order: (module, attribute or nullptr for
// the module itself, name to bind). The first ImportError ends the block silently; names bound before
// it stay bound, the rest stay unbound. Any other error propagates.
struct ImportItem {
  const char* module;
  const char* attribute;
  const char* bind_as;
};
void guarded_imports(py::module_& m, std::initializer_list<ImportItem> items);

// mapping.get(key): None when absent; objects without get raise AttributeError.
inline py::object get(py::handle mapping, const char* key) { return mapping.attr("get")(key); }
// Removes the first element equal to `item` from `items` when it is there.
void remove_first(py::list& items, py::handle item);

// [{key_name: key, value_name: value}, ...] for the pairs of mapping.items(), in order; an item that is
// not a pair raises Python's own unpacking error.
py::list keyed_entries(py::handle mapping, const char* key_name, const char* value_name);

// The proxy search fits its model on complete rows only; the libraries' own refusals of a missing value
// (a NaN essay, a JVM trace) name no column. Raises ValueError naming the candidate columns that hold
// missing values and, when `protected_missing`, the protected attribute, and saying what to change.
[[noreturn]] void refuse_missing_values(const py::list& candidates, py::handle protected_attribute,
                                        bool protected_missing);
// Likewise for infinite numbers, which the models cannot fit on either and which the libraries refuse
// without naming a column (scikit-learn) or only after Spark jobs have run.
[[noreturn]] void refuse_infinite_values(const py::list& candidates, py::handle protected_attribute,
                                         bool protected_infinite);
// [inf, -inf], the values an isin() test looks for when it counts or finds infinite numbers.
py::list both_infinities();

// The proxy search fits its model on the rows it is given; the libraries' refusals of no rows at all
// speak of their own parameters (n_samples, a summarizer). Raises ValueError saying that the `what`
// (the table, the data frame) has no rows.
[[noreturn]] void refuse_no_rows(py::handle protected_attribute, const char* what);

// The proxy search judges each candidate's share of the model's weights against the mean and spread of
// all shares, so it needs two candidates; with fewer the libraries fail late (after the model is fit, for
// one) and name no column. Raises ValueError when `candidates` is empty and the statistics module's
// StatisticsError when it holds one, naming it; `where` says where the candidates come from and `hint`
// (empty, or starting with "; ") what else to check.
void require_two_candidates(const py::list& candidates, py::handle protected_attribute,
                            const std::string& where, const std::string& hint);

// Each of the thresholds `names` of the module `module` (read at every search, so a caller may replace
// them) is a real number; a text raises require_real_number's TypeError naming "<shown_as>.<name>".
void require_real_thresholds(py::handle module, const char* shown_as,
                             std::initializer_list<const char*> names);

// ---- ProxyFairnessOps: configuration checks and distribution rows --------------------------------

// Configuration checks.
py::list get_protected_attributes(py::object fairness_config, py::object subscription);
py::object get_feature_details(py::object attribute, py::object features);
bool is_protected_attr_config_modified(py::object cls, py::object existing_config, py::object new_config,
                                       py::object protected_attributes);
// Its first step (bind/arguments.hpp, FirstStep): no new protected attributes answer false, before the
// new configuration is looked at.
std::optional<py::object> no_protected_attributes_step(py::handle cls, const py::tuple& given);
bool is_protected_attribute(py::object fairness_configuration, py::object fairness_attribute);
bool co_related_attributes_exist(py::object cls, py::object fairness_configuration,
                                 py::object fairness_attribute, py::object feature_details);
// Its first step: details given answer it, before the configuration is looked at.
std::optional<py::object> given_details_step(py::handle cls, const py::tuple& given);
bool skip_perturbation(py::object cls, py::object fairness_configuration, py::object fairness_attribute,
                       py::object feature_details);
bool process_indirect_bias(py::object cls, py::object fairness_config, py::object subscription);
bool does_correlation_information_exist(py::object cls, py::object attribute_details);
bool validate_correlated_attributes(py::object correlated_attributes);
bool validate_maj_min_mapping(py::object cls, py::object correlated_maj_min, py::object maj_min,
                              py::object correlated_attributes);
py::object get_correlations_for_maj_min_group(py::object correlated_maj_min, py::object maj_min_group);

// Distribution rows. `stock` tells whether the class still has this module's own row and value
// operations, so the rows may be counted in one pass instead of through the class.
struct StockOps {
  py::object rows;      // get_attr_value_disribution
  py::object distinct;  // get_distinct_attribute_values
};

py::dict compute_correlated_attr_distribution(const py::module_& m, const StockOps& stock, py::object cls,
                                              py::object data, py::object fairness_configuration,
                                              py::object inputs, py::object fairness_attribute,
                                              py::object maj_min, py::object is_majority);
py::object get_attr_value_disribution(py::object df, py::object attr_value, py::object label,
                                      py::object label_column, py::object is_favourable,
                                      py::object total_rows_percent);
py::list get_distinct_attribute_values(const py::module_& m, py::object df, py::object attribute);
py::str get_formatted_range(py::object range);
py::list get_numerical_range(py::object cls, py::object range_str);
py::object get_numeric_value(py::object value);

// ---- Pandas columns read for the C++ kernels ---------------------------------------------------

// Reduces Python values to keys with Python's equality. Values the key kinds cannot hold
// (lists, tuples, dates, ...) are told apart by Python's own == and numbered; one reader must
// serve every value that is compared within one call, so that equal values get equal numbers.
class KeyReader {
 public:
  KeyReader();
  // Needs the GIL; the value must stay alive while its key is used.
  kernel::ValueKey key(PyObject* value);

 private:
  kernel::ValueKey other(PyObject* value);

  py::object na_;
  std::vector<py::object> others_;
};

// A number as a range edge; nothing when the value is no number (Python must order it).
std::optional<kernel::Bound> bound_of(py::handle value);

// Whether the column's element type is NumPy's int64 or float64.
bool is_numeric_column(py::handle series);

// The column as the runtime bias path reads it. A column of pandas' string dtype (as convert_dtypes()
// gives for texts) is the object column of the same texts, missing ones NaN: its group is normalised,
// compared and coded as an object column's. Every other column is returned as it is, whatever its
// dtype: only int64 and float64 are numeric attributes, and the others (nullable numbers and truth
// values, narrow numbers, categories) are read by their distinct values as pandas gives them.
py::object plain_column(py::handle series);

// The object cells of a column, coded and pinned, so that the cells can be read without the GIL while
// other threads may change the column: each cell is replaced by the number of its object among the
// distinct objects (in order of first appearance), and each distinct object is referenced once while
// this lives, so a cell replaced meanwhile stays alive. Cells mostly repeat few objects, so coding them
// is one lookup per cell in a small table. Dropping the references needs the GIL.
class PinnedCells {
 public:
  PinnedCells() = default;
  PinnedCells(const PinnedCells&) = delete;
  PinnedCells& operator=(const PinnedCells&) = delete;
  PinnedCells(PinnedCells&& other) noexcept { *this = std::move(other); }
  PinnedCells& operator=(PinnedCells&& other) noexcept;
  ~PinnedCells() { drop(); }

  // Codes every cell of `base`, or the cells at `rows`, into `codes`; the GIL held.
  void take(PyObject* const* base, std::size_t size, kernel::Rows<std::int32_t>& codes);
  void take(PyObject* const* base, const std::vector<std::int64_t>& rows, kernel::Rows<std::int32_t>& codes);

  // The distinct objects, by code (borrowed, alive while this holds them).
  const std::vector<PyObject*>& objects() const { return held_; }

 private:
  template <typename Cell>
  void code(std::size_t size, Cell cell, kernel::Rows<std::int32_t>& codes);
  void drop();

  std::vector<PyObject*> held_;  // one reference each
};

// Some rows of a column, read in three steps so that the GIL is held only where it must be: the column
// hands them out with the GIL held (object cells pinned), `fill` makes the keys without the GIL, and
// `resolve` reads with the GIL the cells that only Python can reduce (numbers of other types,
// lists, dates, ...). The row positions may be filled in after the rows are handed out, as long as it
// happens before `fill`.
class ColumnRows {
 public:
  kernel::KeyColumn keys;

  void fill();
  bool complete() const { return deferred_.empty(); }
  void resolve(KeyReader& reader);
  // Frees the keys once they are counted (no GIL needed).
  void drop_keys();

  // The object of the i-th row of an object column (borrowed, alive while this holds it); null for
  // other columns.
  PyObject* object_at(std::size_t i) const;

  // Whether any row of a whole column of 64-bit numbers equals `value` / lies in [lo, hi]; nothing for
  // other columns. Stops at the first such row, so it is cheap enough to ask with the GIL held.
  std::optional<bool> any_equal(const kernel::ValueKey& value) const;
  std::optional<bool> any_in_range(const kernel::Bound& lo, const kernel::Bound& hi) const;
  // Selections over every row of a column of 64-bit numbers, straight from its buffer; nothing for
  // other columns. No GIL needed.
  std::optional<std::vector<std::int64_t>> select_equal(const kernel::ValueKey& value) const;
  std::optional<std::vector<std::int64_t>> select_range(const kernel::Bound& lo,
                                                        const kernel::Bound& hi) const;

 private:
  friend class TableColumn;

  // f(span) over every row of a column of 64-bit numbers, straight from its buffer; nothing for other
  // columns or a subset of rows.
  template <typename F>
  auto on_numbers(F&& f) const -> std::optional<decltype(f(std::span<const double>()))> {
    if (rows_ != nullptr) return std::nullopt;
    if (kind_ == Kind::int64)
      return f(std::span<const std::int64_t>(static_cast<const std::int64_t*>(base_), size_));
    if (kind_ == Kind::real64) return f(std::span<const double>(static_cast<const double*>(base_), size_));
    return std::nullopt;
  }
  enum class Kind { int64, real64, boolean, objects };
  std::size_t row(std::size_t i) const {
    return rows_ == nullptr ? i : static_cast<std::size_t>((*rows_)[i]);
  }
  const std::int64_t* positions() const { return rows_ == nullptr ? nullptr : rows_->data(); }

  Kind kind_ = Kind::objects;
  py::object owner_;
  PinnedCells pinned_;
  kernel::Rows<std::int32_t> codes_;  // objects: per row of the column or of the selection, its object's code
  const void* base_ = nullptr;
  const std::vector<std::int64_t>* rows_ = nullptr;  // null: every row of `base_`
  std::size_t size_ = 0;                             // rows of `base_` when `rows_` is null
  std::vector<std::size_t> deferred_;                // objects: codes of objects that only Python can read
};

// One column of a table, its buffer held for the call.
class TableColumn {
 public:
  explicit TableColumn(py::handle series);

  bool numeric() const { return kind_ == Kind::int64 || kind_ == Kind::real64; }
  std::size_t size() const { return size_; }

  // The rows at `rows` (all rows when null), not yet read; `rows` must outlive the result and hold
  // positions below `rows_below` (IndexError when that is more than this column's rows). When
  // `filled` is false the positions are filled in later, without the GIL: every object cell is
  // pinned then, not only the selected ones.
  ColumnRows rows(const std::vector<std::int64_t>* rows, std::size_t rows_below, bool filled = true) const;

  // The value at `row` as a plain Python object (numbers of NumPy become Python's numbers).
  py::object value(std::int64_t row) const;

 private:
  enum class Kind { int64, real64, boolean, objects };
  Kind kind_;
  py::array array_;
  const void* base_ = nullptr;  // checked by the buffer reader
  std::size_t size_ = 0;
};

// Positions of the rows of `series` equal to `value` (Python's equality; a missing value never equal).
std::vector<std::int64_t> rows_equal(py::handle series, py::handle value, KeyReader& reader);
// Positions of the rows of `series` with lo <= v <= hi: in C++ for numbers, otherwise by pandas'
// own comparisons, whose errors pass through.
std::vector<std::int64_t> rows_in_range(py::handle series, py::handle lo, py::handle hi, KeyReader& reader);

// Positions as a NumPy int64 array (for DataFrame.take).
py::array_t<std::int64_t> positions_array(const std::vector<std::int64_t>& rows);

// NumPy numbers and truth values become Python's own; anything else is returned as is.
py::object plain_value(py::handle value);

}  // namespace orvik::bind::fairness
