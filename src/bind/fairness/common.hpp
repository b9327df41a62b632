// Helpers shared by the batch indirect-bias modules: call-time lookups of module globals, the timing
// log line, Python rounding, quoted Spark columns and frames kept cached for one step.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

namespace orvik::bind::fairness {

namespace py = pybind11;

// A module global looked up when it is needed, so a caller (or a test) may replace it; raises the
// runtime's NameError when the module never bound it (a failed guarded import).
py::object global(const py::module_& m, const char* name);

// DateUtil.current_milli_time() through the module's DateUtil and that class's own attribute.
py::object now_millis(const py::module_& m);

// Logs `text` (a format with its last {} for the seconds) at info level, filled with `args` and the
// seconds elapsed since `start` (a reading of now_millis).
void log_elapsed(const py::module_& m, py::handle logger, const char* text,
                 std::initializer_list<py::handle> args, py::handle start);

// round(value, digits) with the runtime's rules.
py::object py_round(py::handle value, int digits);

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

void register_fairness_constants(py::module_& m);
void register_date_util(py::module_& m);
void register_sql_utils(py::module_& m);
void register_proxy_finder(py::module_& m);
void register_band_assigners(py::module_& m);
void register_proxy_group_counter(py::module_& m);

}  // namespace orvik::bind::fairness
