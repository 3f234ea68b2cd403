// The system script functions the library defines, as programs see them:
// every name, once, in the order programs have always had them defined.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "control/compiler/SysFunRegistry.h"
#include "control/channels/scriptlib/ScriptLibrary.h"

namespace rc::control {
namespace {

// The library's names in definition order, as released programs know them.
const std::vector<std::string> kLibraryNames = {
        "print_G", "set_debug", "merge_tables", "get_tcp_pose", "get_tcp_speed", "get_tcp_acceleration",
        "get_tcp_force", "get_flange_pose", "get_flange_speed", "get_flange_acceleration",
        "get_actual_joints_position", "get_target_joints_position", "get_actual_joints_torque",
        "get_target_joints_torque", "get_actual_joints_speed", "get_target_joints_speed",
        "get_actual_joints_acceleration", "get_target_joints_acceleration", "get_tcp_offset", "is_valid",
        "get_operation_mode", "get_global_speed", "get_jog_speed", "get_robot_state", "language",
        "get_program_state", "get_safety_state", "get_collision_state", "get_robot_protective_stop_state",
        "get_robot_automode_protective_stop_state", "get_robot_in_reduce_mode_state",
        "get_robot_at_home_position_state", "get_robot_safety_in", "get_robot_safety_out",
        "get_simulation_state", "get_program_run_mode", "read_encoder_count", "get_home_path",
        "get_current_project", "enable_test_mode", "get_hardware_clock", "get_robot_blend_move_status",
        "get_tool_button_status", "get_move_line_code", "sleep_100", "sleep_ms", "set_line_code",
        "set_thread_line_code", "do_while", "clone", "timer_start", "timer_end", "period_wait", "log",
        "message", "error", "throw_error", "wait_message", "sub_program", "script", "file_operate",
        "write_file", "socket_open", "socket_write", "socket_read_string", "socket_read_str_num",
        "socket_read_num", "socket_write_byte_list", "socket_read_byte_list", "socket_close",
        "get_tcp_pose_coord", "get_tcp_force_tool", "cal_ikine", "cal_fkine", "path_offset_cal", "arc_info_cal",
        "path_waypoint_cal", "path_pose_cal", "get_home_position", "reach_check", "enable_laser_track",
        "disable_laser_track", "reset_laser_track", "set_laser_track_params", "write_laser_search_pos",
        "clean_laser_pos_list", "enable_arc_track", "disable_arc_track", "set_arc_track_params",
        "write_arc_current_data", "clear_arc_current_data", "reset_arc_track", "set_arc_system_params",
        "get_arc_track_lag_time", "collision_detect", "start_record_track", "stop_record_track", "pause",
        "stop", "set_data_frequence", "single_brake_control", "robot_brake_control", "set_global_speed",
        "single_current_loop_control", "robot_current_loop_control", "set_rsm_path_len", "get_eaxis_pos",
        "get_eaxis_vel", "get_eaxis_acc", "read_ecslave_pdo", "write_ecslave_pdo", "write_pdo_bit",
        "get_tool_load", "get_wobj", "set_tool_data", "set_wobj", "set_wobj_offset", "set_load_data",
        "set_wobj_workcell", "set_tool_data_workcell", "get_value", "set_value", "get_base", "get_tool_data",
        "pop_event", "movej", "set_script_speed_ratio", "is_moving", "movej2", "movej_pose", "movej_pose2",
        "enable_speed_optimization", "disable_speed_optimization", "enable_acc_optimization",
        "disable_acc_optimization", "enable_vibration_control", "disable_vibration_control",
        "enable_qnear_conf", "disable_qnear_conf", "enable_singularity_control", "disable_singularity_control",
        "enable_blendtime_lookahead", "disable_blendtime_lookahead", "set_posture_velo_factor",
        "enable_posture_control", "disable_posture_control", "set_blend_ahead", "enable_combined_motion",
        "disable_combined_motion", "combine_motion_config", "set_move_correction_param",
        "set_move_correction_command", "enable_move_correction", "disable_move_correction", "teach_mode",
        "end_teach_mode", "speed_stop", "sync_move_start", "sync_move_end", "stop_manual_move", "hand_teach",
        "abort", "servo_stop", "movel", "movec", "move_circle", "tcp_move", "tcp_move_2p", "wobj_move",
        "wobj_move_2p", "speedj", "speedl", "move_jog", "servoj", "servoj_pose", "servo_tcp", "servol",
        "move_eaxis", "movej2_eaxis", "movej_pose2_eaxis", "movel_eaxis", "movec_eaxis", "move_circle_eaxis",
        "move_jog_eaxis", "conveyor_track", "conveyor_stop", "q_conveyor_track", "q_conveyor_config",
        "q_conveyor_drop_obj", "q_conveyor_stop", "q_conveyor_check_pop_obj", "q_conveyor_pop_lua_obj",
        "q_conveyor_clear_conv_obj", "q_conveyor_push_conv_obj", "spline", "sjoint", "move_spiral",
        "move_fixed", "replay", "read_reg", "write_reg", "get_function_reg_in", "get_function_reg_out",
        "get_standard_digital_in", "get_standard_digital_out", "get_function_digital_in",
        "get_function_digital_out", "get_standard_analog_current_in", "get_standard_analog_voltage_in",
        "get_standard_analog_current_out", "get_standard_analog_voltage_out", "get_tool_analog_voltage_in",
        "get_tool_digital_in", "get_tool_digital_out", "set_digital_output_mode", "set_standard_digital_out",
        "set_tool_digital_out", "set_standard_analog_current_out", "set_standard_analog_voltage_out",
        "modbus_add_signal", "modbus_delete_signal", "modbus_set_frequency", "modbus_read", "modbus_write",
        "get_modbus", "set_modbus", "modbus_write_multiple_coils", "modbus_write_multiple_regs",
        "read_raw_data_485", "tool_read_raw_data_485", "write_raw_data_485", "tool_write_raw_data_485",
        "read_data_485", "tool_read_data_485", "write_data_485", "tool_write_data_485", "read_raw_data_can",
        "write_raw_data_can", "read_data_can", "write_data_can", "abs", "cos", "acos", "sin", "asin", "tan",
        "atan", "atan2", "pow", "sqrt", "deg2rad", "rad2deg", "pose_trans", "pose_inv", "pose_distance",
        "pose_offset", "num2str", "str2num", "list2str", "str2list", "str_cat", "str_cmp", "str_del",
        "str_insert", "str_substr", "str_len", "str_find", "str_split", "str_at", "list_len",
        "int16_to_byte_list", "uint16_to_byte_list", "int32_to_byte_list", "uint32_to_byte_list",
        "float_to_byte_list", "double_to_byte_list", "byte_list_to_int16", "byte_list_to_uint16",
        "byte_list_to_int32", "byte_list_to_uint32", "byte_list_to_float", "byte_list_to_double", "float2word",
        "word2float", "get_pose_trans", "get_pose_rpy", "get_number_list_norm", "normalize_number_list",
        "number_list_cross", "number_list_dot", "rpy_to_rot", "rpy_to_axial_angle", "rot_to_rpy", "fc_start",
        "fc_config", "fc_stop", "fc_move", "fc_get_ft", "fc_mode_is_active", "set_force_base_in",
        "set_force_end_in", "fc_guard_act", "fc_guard_deact", "fc_force_set_value", "fc_force_set_zero",
        "fc_wait_pos", "fc_wait_vel", "fc_wait_ft", "fc_wait_logic",
};

// Runs in three stages: check the table itself, compare the registry's order with it, then add the
// library a second time and see that the registry did not grow. The first stage uses ASSERT, which
// leaves the test at once, because the later comparisons mean nothing against a faulty table. The
// later stages use EXPECT, so one run reports every difference it finds.
TEST(ScriptLibrary, DefinesEveryFunctionOnceInTheReleasedOrder) {
    // The registry is reached through static calls and shared by the tests of one process, so the
    // library may already be in it here. The test therefore never assumes an empty registry, and
    // it makes this call itself so that it also passes when run alone.
    addScriptLibrary();
    // The count guards against a name lost from the table. Such a name would be missing from
    // wanted too, so the filter below would skip it and the order comparison would still pass.
    // Whoever adds or removes a library function has to change the table and this number together.
    ASSERT_EQ(kLibraryNames.size(), 309u);
    // The set serves twice: it drops repeated names for the check that follows, and it is the
    // filter that picks the library's names out of the registry. It sorts its contents, so the
    // expected order can only come from kLibraryNames.
    const std::set<std::string> wanted(kLibraryNames.begin(), kLibraryNames.end());
    // A repeated name shrinks the set but not the vector: with "log" entered twice among 309
    // entries, the set would hold 308 and the test would stop here.
    ASSERT_EQ(wanted.size(), kLibraryNames.size()) << "a name listed twice";

    // The registry also holds the host's own contract functions (and what
    // other tests of this executable add); the library's names among them
    // come in exactly this order, each once.
    std::vector<std::string> seen;
    // The filter keeps the registry's own order and any repeats. For registry names a, x, b with
    // only a and b wanted, seen becomes a, b; for a, b, a it becomes a, b, a. A registered name
    // that is not in the table is passed over without a failure, so a new library function is
    // covered only once it is listed there.
    for (const std::string& name : SysFunRegistry::names())
        if (wanted.count(name) != 0) seen.push_back(name);
    // One vector comparison covers three rules: a missing name makes seen shorter, a name
    // registered twice makes it longer, and two swapped names differ at their positions.
    EXPECT_EQ(seen, kLibraryNames);
    // Listing names and looking one up are separate calls of the registry, so each name is also
    // looked up by itself; the streamed name tells which lookup failed.
    for (const std::string& name : kLibraryNames) EXPECT_NE(SysFunRegistry::find(name), nullptr) << name;

    // Adding the library again (a second controller start in one process)
    // changes nothing.
    const std::size_t entries = SysFunRegistry::entryCount();
    // The entry count is taken just before this second call, so entries from the host or from
    // other tests are in both numbers and cancel out.
    addScriptLibrary();
    // Compares the total number of entries, not only the library's names, so an extra entry under
    // any name would show up here. The order is not read again after the second call.
    EXPECT_EQ(SysFunRegistry::entryCount(), entries);
}

}  // namespace
}  // namespace rc::control
