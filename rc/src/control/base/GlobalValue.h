#pragma once
// The controller's blackboard: process-wide states, flags, counters, texts,
// records and rings that every subsystem reads and writes by name. Scalars
// are single-word atomics so that the real-time threads never see a torn
// value; multi-word records have one writer, and readers take copies.
//
// Members whose types belong to subsystems that are not built yet (robot
// model and state, controllers, bus control, sensors, plan results, the
// planners' diagnosis records, project-setting records) are added together
// with those types.
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "control/base/mpmc_bounded_queue.h"

namespace v::logrt {
class Logrt;
}

namespace rc::control {

class ToolBoardOperation;
class RobotModel;
class RobotState;

extern const std::string build_time;
extern const std::string git_hash;

using JointVector = std::array<double, 10>;
using PoseVector = std::array<double, 6>;

// Arc-tracking system parameters, in the order of set_arc_system_params.
struct ArcSystemParams {
    double queue_coeff_K = 2.0;
    double lag_time = 0.165;          // s
    double track_start_time = 2.0;    // s
    double sensitivity_coeff[2] = {0.5, 0.5};
    double current_diff_constant = 12.0;
    double current_diff_value = 2.0;
    bool vertical_sign_inverted = false;
    bool measure_lag = false;
    bool arc_frame_rotated = false;
    std::int32_t confirm_count = 1;
};

// Counters that grow every millisecond (heartbeats) stop at the largest int
// instead of wrapping to a negative count that would read as "fresh".
inline void saturatingIncrement(std::atomic<int>& counter) {
    int v = counter.load(std::memory_order_relaxed);
    while (v < std::numeric_limits<int>::max() &&
           !counter.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) {
    }
}

// Names shown to users; the empty text for a value outside the table.
const char* robotStateName(int state);      // 0 "Start" .. 7 "Update"
const char* programStateName(int state);    // 0 "Stopped" .. 5 "TaskRunning"
const char* safetyStateName(int state);     // 0 "Init" .. 15 "Armboot"
const char* operationModeName(int mode);    // 0 "Manual", 1 "Auto", 2 "Remote"

class GlobalValue {
public:
    // States and modes
    static std::atomic<int> s_state_robot;
    static std::atomic<int> s_state_program;
    static std::atomic<int> s_state_safety;
    static std::atomic<int> s_control_mode;
    static std::atomic<int> s_robot_control_mode;
    static std::atomic<int> s_srci_cmd_state;
    static std::atomic<int> s_sync_move_role;
    static std::atomic<int> s_sync_move_state;
    static std::atomic<int> s_controller_type;
    static std::atomic<int> s_joint_count;
    static std::atomic<int> s_init_bus;
    static std::atomic<int> s_collision_level;
    static std::atomic<int> s_collision_reaction;
    static std::atomic<int> s_progress_type;
    static std::atomic<std::uint8_t> s_jog_type;
    static std::atomic<std::uint8_t> s_jog_coordinate;

    // Flags
    static std::atomic<bool> s_safety_stop0;
    static std::atomic<bool> s_safety_stop1;
    static std::atomic<bool> s_safety_stop2;
    static std::atomic<bool> s_safety_zfstop;
    static std::atomic<bool> s_safety_stop0_finish;
    static std::atomic<bool> s_safety_stop1_finish;
    static std::atomic<bool> s_safety_stop2_finish;
    static std::atomic<bool> s_safety_zfstop_finish;
    static std::atomic<bool> s_move_recovery_finish;
    static std::atomic<bool> s_ss2_pause;
    static std::atomic<bool> s_moving_with_force_control;
    static std::atomic<bool> s_isEaxisUser;
    static std::atomic<bool> s_path_track;
    static std::atomic<bool> s_enable_end_sensor;
    static std::atomic<bool> s_enable_base_sensor;
    static std::atomic<bool> s_elastic_compensation_active;
    static std::atomic<bool> s_acc_opt;
    static std::atomic<bool> s_topp;
    static std::atomic<bool> s_vibration_control_active;
    static std::atomic<bool> s_vibration_learning;
    static std::atomic<bool> s_power_on_pos_verification_active;
    static std::atomic<bool> s_robot_servo_CSP_control;
    static std::atomic<bool> s_servo_pdo_voltage_temperature;
    static std::atomic<bool> s_servo_error_isolation;
    static std::atomic<bool> s_find_communication_error;
    static std::atomic<bool> s_use_hardware;
    static std::atomic<bool> s_global_sim;
    static std::atomic<bool> s_debug;
    static std::atomic<bool> s_system_hardware;
    static std::atomic<bool> s_use_management;
    static std::atomic<bool> s_filesystem_init;
    static std::atomic<bool> s_restore_power_on;
    static std::atomic<bool> s_record_pos;
    static std::atomic<bool> s_shutdown;
    static std::atomic<bool> s_teach_pendant_enable;
    static std::atomic<bool> S_button;
    static std::atomic<bool> T_button;
    static std::atomic<bool> s_telerobo_enable;
    static std::atomic<bool> s_sync_move_active;
    static std::atomic<bool> s_sync_move_client;
    static std::atomic<bool> s_cloudstate;
    static std::atomic<bool> s_cloudstate_m;
    static std::atomic<bool> s_collision_auto_reset;
    static std::atomic<bool> s_use_step;
    // Percentage (0 to 100) of the long file or firmware operation shown to the user.
    static std::atomic<std::uint8_t> s_progress;
    static std::atomic<bool> s_ras_start;

    // Counters, numbers and times
    static std::atomic<int> s_heartbeat_count;      // saturates, see saturatingIncrement
    static std::atomic<int> s_heartbeat_pad_count;  // saturates, see saturatingIncrement
    static std::atomic<double> s_step_car_value;    // m
    static std::atomic<double> s_step_joint_value;  // rad
    static std::atomic<std::int64_t> s_brake_test_time;
    static std::atomic<double> s_max_run_time;
    static timespec s_start;
    static timespec s_next;
    static timespec s_time_rt;
    static std::array<std::uint16_t, 3> s_server_state;
    static std::array<std::uint16_t, 3> s_client_state;
    static std::array<int, 8> s_io_out_config;

    // Process-wide objects (set once at start-up, never reset)
    static v::logrt::Logrt* s_global_log;

    // Texts
    static std::string s_softwareVersion;
    static std::string s_softwareBuildVersion;
    static std::string s_IOVersion;
    static std::string s_IO_Hardware_Version;
    static std::string s_safetyVersion;
    static std::string s_safety_Hardware_Version;
    static std::string s_servoVersion;
    static std::string s_flangeVersion;
    static std::string s_util_file;
    static std::string s_uuid;
    static std::string init_type;
    static std::string s_progress_string;
    static std::string s_subpro_error_tree;

    // Records and containers
    static JointVector s_power_off_joint_pos;
    static JointVector s_move_recovery_pos;
    static PoseVector s_ref_tcp_cart_pos;
    static PoseVector s_sync_base_trans;
    static PoseVector s_sync_track_wobj;
    static ArcSystemParams s_arc_system_params;
    static std::recursive_mutex s_project_mu;
    static std::recursive_mutex _active_mqtt_mutex;

    // Rings
    static mpmc_bounded_queue<std::array<double, 7>> s_path_search_data;  // 2048

    // ---- device objects made by the start-up hand-off ----
    static std::shared_ptr<ToolBoardOperation> s_toolboard_operation;
    // ---- end of device objects made by the start-up hand-off ----

    // ---- robot model and state made by the file-system initialisation task ----
    // Published once by that task and never released (the cycles keep them).
    static std::atomic<RobotModel*> s_robot_model;
    static std::atomic<RobotState*> s_robot_state;
    // ---- end of robot model and state made by the file-system initialisation task ----
};

// The running program's position, for the user interface.
class ProgramRunState {
public:
    static std::atomic<int> line;
    static std::atomic<int> startLine;
    static std::atomic<int> relative_lua_line;
    static std::atomic<int> footPrintIndex;
    static std::atomic<std::int64_t> time;
    static std::atomic<std::uint8_t> print_index;
    static std::atomic<std::uint8_t> subprogram_index;
    static std::atomic<bool> lua_line_step;
    static std::atomic<bool> stepRun;
    static std::atomic<std::uint8_t> stepRunMode;
    static std::atomic<bool> stepRunBlocked;
    static std::atomic<bool> stepBackward;
    static std::atomic<std::uint8_t> stepBackIndex;
    static std::string path;
    static std::string print_msg;
    static std::string lineCode;
    static std::string moveLineCode;
    static std::string threadLineCode;
    static std::string subprogram_code;
    static std::string subprogram_name;
};

// Connection flags of the plain TCP ports.
class TCPServerState {
public:
    static std::atomic<int> port2000connected;
    static std::atomic<int> port2001connected;
    static std::atomic<int> port2010connected;
    static std::atomic<int> port2011connected;
    static std::atomic<int> port2020connected;
    static std::atomic<int> port9350connected;
    static std::atomic<int> socket2011;
    static std::atomic<int> socket9350;
    static std::atomic<bool> disconnectPort2000;
    static std::atomic<bool> disconnectPort2001;
    static std::atomic<bool> disconnectPort9350;
    static std::atomic<std::uint8_t> print_index;
    static std::string print_msg;
};

class ModbusServerState {
public:
    static std::atomic<int> connected;
    static std::atomic<int> enabled;
};

}  // namespace rc::control
