// Proxy search and majority/minority mapping of the batch indirect-bias analysis on Spark.
#include "bind/fairness/fairness.hpp"
#include "bind/pyutil.hpp"

namespace py = pybind11;
namespace fb = orvik::bind::fairness;

PYBIND11_MODULE(proxy_finder, m) {
  m.doc() = "Proxy attributes of a protected attribute and their majority/minority mapping, on Spark.";
  // Spark may be absent where the module is only imported; the first operation that needs it then
  // fails on the missing name.
  fb::guarded_imports(m, {{"pyspark.ml.classification", "LogisticRegression", "LogisticRegression"},
                          {"pyspark.ml.feature", "StringIndexer", "StringIndexer"},
                          {"pyspark.ml.feature", "VectorAssembler", "VectorAssembler"},
                          {"pyspark.ml.feature", "StandardScaler", "StandardScaler"},
                          {"pyspark.ml.feature", "QuantileDiscretizer", "QuantileDiscretizer"},
                          {"pyspark.ml.regression", "LinearRegression", "LinearRegression"},
                          {"pyspark.ml", "Pipeline", "Pipeline"},
                          {"pyspark.sql.functions", nullptr, "F"}});
  m.attr("logging") = py::module_::import("logging");
  m.attr("statistics") = py::module_::import("statistics");
  m.attr("itemgetter") = py::module_::import("operator").attr("itemgetter");
  m.attr("constants") = py::module_::import("orvik_dralk_utils.fairness.batch.utils.constants");
  m.attr("DateUtil") =
      py::module_::import("orvik_dralk_utils.fairness.batch.utils.date_util").attr("DateUtil");
  m.attr("SQLUtils") =
      py::module_::import("orvik_dralk_utils.fairness.batch.utils.sql_utils").attr("SQLUtils");
  m.attr("logger") = orvik::bind::module_logger(m);

  m.attr("MODEL_ACCURACY_THRESHOLD") = 0.75;
  m.attr("CORRELATION_COEFFICIENT_THRESHOLD") = 0.15;
  m.attr("CUMULATIVE_CORRELATION_COEFFICIENT_THRESHOLD") = 0.6;
  m.attr("BINS_COUNT") = 10;

  fb::register_proxy_finder(m);
  fb::register_band_assigners(m);
}
