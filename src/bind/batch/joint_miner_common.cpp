#include "bind/batch/joint_miner.hpp"
#include "bind/boundary.hpp"
#include "bind/pyutil.hpp"

namespace orvik::bind::batch {

void joint_miner_log(const char* level, const py::object& message) {
  joint_miner_context().logger.attr(level)(message);
}

void joint_miner_log_timed(const char* text) {
  joint_miner_log("info", py::str(text).format(local_time_iso()));
}

}  // namespace orvik::bind::batch
