#include "control/base/values/BusValues.h"

namespace rc::control {

std::atomic<int> BusValues::s_init_bus{0};
std::atomic<bool> BusValues::s_power_on_pos_verification_active{true};
std::atomic<bool> BusValues::s_robot_servo_CSP_control{false};
std::atomic<bool> BusValues::s_servo_pdo_voltage_temperature{false};
std::atomic<bool> BusValues::s_servo_error_isolation{false};
std::atomic<bool> BusValues::s_find_communication_error{false};
std::atomic<bool> BusValues::s_use_hardware{false};
std::atomic<bool> BusValues::s_global_sim{false};
std::atomic<bool> BusValues::s_system_hardware{false};
std::atomic<bool> BusValues::s_ras_start{false};
std::array<int, 8> BusValues::s_io_out_config{};
std::shared_ptr<ToolBoardOperation> BusValues::s_toolboard_operation;
std::string BusValues::s_IOVersion = "V0.0.0";
std::string BusValues::s_IO_Hardware_Version = "V0.0.0";
std::string BusValues::s_safetyVersion = "V0.0.0";
std::string BusValues::s_safety_Hardware_Version = "V0.0.0";
std::string BusValues::s_servoVersion = "V0.0.0";
std::string BusValues::s_flangeVersion = "V0.0.0";
JointVector BusValues::s_power_off_joint_pos{};

}  // namespace rc::control
