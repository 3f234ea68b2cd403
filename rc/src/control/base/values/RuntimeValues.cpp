#include "control/base/values/RuntimeValues.h"

#include <string>

namespace rc::control {

// Defined before the members: s_softwareBuildVersion is built from them at
// load, and the definitions of one unit are initialised in order.
const std::string build_time = "202511141017";
const std::string git_hash = "67a2c0ffa";

std::atomic<int> RuntimeValues::s_state_robot{0};
std::atomic<int> RuntimeValues::s_controller_type{0};
std::atomic<int> RuntimeValues::s_joint_count{0};
std::atomic<int> RuntimeValues::s_progress_type{-1};
std::atomic<bool> RuntimeValues::s_debug{false};
std::atomic<bool> RuntimeValues::s_use_management{false};
std::atomic<bool> RuntimeValues::s_filesystem_init{false};
std::atomic<bool> RuntimeValues::s_shutdown{false};
std::atomic<std::uint8_t> RuntimeValues::s_progress{0};
std::atomic<int> RuntimeValues::s_heartbeat_count{100000};
std::atomic<int> RuntimeValues::s_heartbeat_pad_count{100000};
std::atomic<std::uint64_t> RuntimeValues::s_tasks_listed{0};
std::atomic<std::uint64_t> RuntimeValues::s_mode_change_listed{0};
std::atomic<std::int64_t> RuntimeValues::s_brake_test_time{0};
std::atomic<double> RuntimeValues::s_max_run_time{0.0};
timespec RuntimeValues::s_start{};
timespec RuntimeValues::s_next{};
timespec RuntimeValues::s_time_rt{};
v::logrt::Logrt* RuntimeValues::s_global_log = nullptr;
std::string RuntimeValues::s_softwareVersion = "V4.3.1_20251114";
std::string RuntimeValues::s_softwareBuildVersion = build_time + "-" + git_hash;
std::string RuntimeValues::s_util_file = "util";
std::string RuntimeValues::s_uuid;
std::string RuntimeValues::init_type;
std::string RuntimeValues::s_progress_string;
std::recursive_mutex RuntimeValues::s_project_mu;

}  // namespace rc::control
