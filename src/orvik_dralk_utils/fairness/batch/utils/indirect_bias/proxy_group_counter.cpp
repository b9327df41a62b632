// Group counts of the correlated attributes and their distribution rows, on Spark.
#include "bind/fairness/fairness.hpp"
#include "bind/pyutil.hpp"

namespace py = pybind11;
namespace fb = orvik::bind::fairness;

PYBIND11_MODULE(proxy_group_counter, m) {
  m.doc() = "Group counts of the correlated attributes of a protected group and their distribution rows.";
  fb::guarded_imports(
      m, {{"pyspark.ml.feature", "Bucketizer", "Bucketizer"}, {"pyspark.sql.functions", nullptr, "F"}});
  m.attr("logging") = py::module_::import("logging");
  m.attr("DateUtil") =
      py::module_::import("orvik_dralk_utils.fairness.batch.utils.date_util").attr("DateUtil");
  m.attr("logger") = orvik::bind::module_logger(m);
  fb::register_proxy_group_counter(m);
}
