#include "control/base/GlobalValue.h"


namespace rc::control {

// Defined before the GlobalValue members: s_softwareBuildVersion is built
// from them at load, and members of one unit are initialised in order.
const std::string build_time = "202511141017";
const std::string git_hash = "67a2c0ffa";

namespace {
const char* nameIn(const char* const* table, int count, int value) {
    return (value >= 0 && value < count) ? table[value] : "";
}
}  // namespace

const char* robotStateName(int state) {
    static const char* const kNames[] = {"Start",   "Initialize", "Logout", "Login",
                                         "Poweroff", "Disable",   "Enable", "Update"};
    return nameIn(kNames, 8, state);
}

const char* programStateName(int state) {
    static const char* const kNames[] = {"Stopped", "Stopping", "Running",
                                         "Paused",  "Pausing",  "TaskRunning"};
    return nameIn(kNames, 6, state);
}

const char* safetyStateName(int state) {
    static const char* const kNames[] = {"Init",   " ",     "Wait",  "Config", "Poweroff", "Run",
                                          "Recovery", "Stop2", "Stop1", "Stop0",  "Model",    " ",
                                          "Reduce", "BooT",  "Fail",  "Armboot"};
    return nameIn(kNames, 16, state);
}

const char* operationModeName(int mode) {
    static const char* const kNames[] = {"Manual", "Auto", "Remote"};
    return nameIn(kNames, 3, mode);
}

std::atomic<int> GlobalValue::s_state_robot{0};
std::atomic<int> GlobalValue::s_state_program{0};
std::atomic<int> GlobalValue::s_state_safety{0};
std::atomic<int> GlobalValue::s_control_mode{0};
std::atomic<int> GlobalValue::s_robot_control_mode{0};
std::atomic<int> GlobalValue::s_srci_cmd_state{0};
std::atomic<int> GlobalValue::s_sync_move_role{1};
std::atomic<int> GlobalValue::s_sync_move_state{0};
std::atomic<int> GlobalValue::s_controller_type{0};
std::atomic<int> GlobalValue::s_joint_count{0};
std::atomic<int> GlobalValue::s_init_bus{0};
std::atomic<int> GlobalValue::s_collision_level{0};
std::atomic<int> GlobalValue::s_collision_reaction{0};
std::atomic<int> GlobalValue::s_progress_type{-1};
std::atomic<std::uint8_t> GlobalValue::s_jog_type{2};
std::atomic<std::uint8_t> GlobalValue::s_jog_coordinate{0};

std::atomic<bool> GlobalValue::s_safety_stop0{false};
std::atomic<bool> GlobalValue::s_safety_stop1{false};
std::atomic<bool> GlobalValue::s_safety_stop2{false};
std::atomic<bool> GlobalValue::s_safety_zfstop{false};
std::atomic<bool> GlobalValue::s_safety_stop0_finish{true};
std::atomic<bool> GlobalValue::s_safety_stop1_finish{true};
std::atomic<bool> GlobalValue::s_safety_stop2_finish{true};
std::atomic<bool> GlobalValue::s_safety_zfstop_finish{true};
std::atomic<bool> GlobalValue::s_move_recovery_finish{true};
std::atomic<bool> GlobalValue::s_ss2_pause{false};
std::atomic<bool> GlobalValue::s_moving_with_force_control{false};
std::atomic<bool> GlobalValue::s_isEaxisUser{false};
std::atomic<bool> GlobalValue::s_path_track{false};
std::atomic<bool> GlobalValue::s_enable_end_sensor{false};
std::atomic<bool> GlobalValue::s_enable_base_sensor{false};
std::atomic<bool> GlobalValue::s_elastic_compensation_active{false};
std::atomic<bool> GlobalValue::s_acc_opt{false};
std::atomic<bool> GlobalValue::s_topp{false};
std::atomic<bool> GlobalValue::s_vibration_control_active{false};
std::atomic<bool> GlobalValue::s_vibration_learning{false};
std::atomic<bool> GlobalValue::s_power_on_pos_verification_active{true};
std::atomic<bool> GlobalValue::s_robot_servo_CSP_control{false};
std::atomic<bool> GlobalValue::s_servo_pdo_voltage_temperature{false};
std::atomic<bool> GlobalValue::s_servo_error_isolation{false};
std::atomic<bool> GlobalValue::s_find_communication_error{false};
std::atomic<bool> GlobalValue::s_use_hardware{false};
std::atomic<bool> GlobalValue::s_global_sim{false};
std::atomic<bool> GlobalValue::s_debug{false};
std::atomic<bool> GlobalValue::s_system_hardware{false};
std::atomic<bool> GlobalValue::s_use_management{false};
std::atomic<bool> GlobalValue::s_filesystem_init{false};
std::atomic<bool> GlobalValue::s_restore_power_on{false};
std::atomic<bool> GlobalValue::s_record_pos{false};
std::atomic<bool> GlobalValue::s_shutdown{false};
std::atomic<bool> GlobalValue::s_teach_pendant_enable{true};
std::atomic<bool> GlobalValue::S_button{true};
std::atomic<bool> GlobalValue::T_button{true};
std::atomic<bool> GlobalValue::s_telerobo_enable{false};
std::atomic<bool> GlobalValue::s_sync_move_active{false};
std::atomic<bool> GlobalValue::s_sync_move_client{false};
std::atomic<bool> GlobalValue::s_cloudstate{false};
std::atomic<bool> GlobalValue::s_cloudstate_m{false};
std::atomic<bool> GlobalValue::s_collision_auto_reset{false};
std::atomic<bool> GlobalValue::s_use_step{false};
std::atomic<std::uint8_t> GlobalValue::s_progress{0};
std::atomic<bool> GlobalValue::s_ras_start{false};

std::atomic<int> GlobalValue::s_heartbeat_count{100000};
std::atomic<int> GlobalValue::s_heartbeat_pad_count{100000};
std::atomic<double> GlobalValue::s_step_car_value{0.0005};
std::atomic<double> GlobalValue::s_step_joint_value{0.0087242};
std::atomic<std::int64_t> GlobalValue::s_brake_test_time{0};
std::atomic<double> GlobalValue::s_max_run_time{0.0};
timespec GlobalValue::s_start{};
timespec GlobalValue::s_next{};
timespec GlobalValue::s_time_rt{};
std::array<std::uint16_t, 3> GlobalValue::s_server_state{};
std::array<std::uint16_t, 3> GlobalValue::s_client_state{};
std::array<int, 8> GlobalValue::s_io_out_config{};

v::logrt::Logrt* GlobalValue::s_global_log = nullptr;

// ---- device objects made by the start-up hand-off ----
std::shared_ptr<ToolBoardOperation> GlobalValue::s_toolboard_operation;
// ---- end of device objects made by the start-up hand-off ----

// ---- robot model and state made by the file-system initialisation task ----
std::atomic<RobotModel*> GlobalValue::s_robot_model{nullptr};
std::atomic<RobotState*> GlobalValue::s_robot_state{nullptr};
// ---- end of robot model and state made by the file-system initialisation task ----

std::string GlobalValue::s_softwareVersion = "V4.3.1_20251114";
std::string GlobalValue::s_softwareBuildVersion = build_time + "-" + git_hash;
std::string GlobalValue::s_IOVersion = "V0.0.0";
std::string GlobalValue::s_IO_Hardware_Version = "V0.0.0";
std::string GlobalValue::s_safetyVersion = "V0.0.0";
std::string GlobalValue::s_safety_Hardware_Version = "V0.0.0";
std::string GlobalValue::s_servoVersion = "V0.0.0";
std::string GlobalValue::s_flangeVersion = "V0.0.0";
std::string GlobalValue::s_util_file = "util";
std::string GlobalValue::s_uuid;
std::string GlobalValue::init_type;
std::string GlobalValue::s_progress_string;
std::string GlobalValue::s_subpro_error_tree;

JointVector GlobalValue::s_power_off_joint_pos{};
JointVector GlobalValue::s_move_recovery_pos{};
PoseVector GlobalValue::s_ref_tcp_cart_pos{};
PoseVector GlobalValue::s_sync_base_trans{};
PoseVector GlobalValue::s_sync_track_wobj{};
ArcSystemParams GlobalValue::s_arc_system_params{};
std::recursive_mutex GlobalValue::s_project_mu;
std::recursive_mutex GlobalValue::_active_mqtt_mutex;

mpmc_bounded_queue<std::array<double, 7>> GlobalValue::s_path_search_data(2048);

std::atomic<int> ProgramRunState::line{0};
std::atomic<int> ProgramRunState::startLine{0};
std::atomic<int> ProgramRunState::relative_lua_line{-1};
std::atomic<int> ProgramRunState::footPrintIndex{0};
std::atomic<std::int64_t> ProgramRunState::time{0};
std::atomic<std::uint8_t> ProgramRunState::print_index{0};
std::atomic<std::uint8_t> ProgramRunState::subprogram_index{0};
std::atomic<bool> ProgramRunState::lua_line_step{false};
std::atomic<bool> ProgramRunState::stepRun{false};
std::atomic<std::uint8_t> ProgramRunState::stepRunMode{0};
std::atomic<bool> ProgramRunState::stepRunBlocked{false};
std::atomic<bool> ProgramRunState::stepBackward{false};
std::atomic<std::uint8_t> ProgramRunState::stepBackIndex{0};
std::string ProgramRunState::path;
std::string ProgramRunState::print_msg;
std::string ProgramRunState::lineCode;
std::string ProgramRunState::moveLineCode;
std::string ProgramRunState::threadLineCode;
std::string ProgramRunState::subprogram_code;
std::string ProgramRunState::subprogram_name;

std::atomic<int> TCPServerState::port2000connected{0};
std::atomic<int> TCPServerState::port2001connected{0};
std::atomic<int> TCPServerState::port2010connected{0};
std::atomic<int> TCPServerState::port2011connected{0};
std::atomic<int> TCPServerState::port2020connected{0};
std::atomic<int> TCPServerState::port9350connected{0};
std::atomic<int> TCPServerState::socket2011{0};
std::atomic<int> TCPServerState::socket9350{0};
std::atomic<bool> TCPServerState::disconnectPort2000{false};
std::atomic<bool> TCPServerState::disconnectPort2001{false};
std::atomic<bool> TCPServerState::disconnectPort9350{false};
std::atomic<std::uint8_t> TCPServerState::print_index{0};
std::string TCPServerState::print_msg;

std::atomic<int> ModbusServerState::connected{1};
std::atomic<int> ModbusServerState::enabled{1};

}  // namespace rc::control
