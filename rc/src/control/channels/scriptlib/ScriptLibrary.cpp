#include "control/channels/scriptlib/ScriptLibrary.h"

#include <lua.hpp>

#include "control/compiler/SysFunRegistry.h"
#include "control/program/ProgramHostHooks.h"
#include "control/channels/scriptlib/BusPortScript.h"
#include "control/channels/scriptlib/ComponentScript.h"
#include "control/channels/scriptlib/ConveyorScript.h"
#include "control/channels/scriptlib/DriveScript.h"
#include "control/channels/scriptlib/EAxisMoveScript.h"
#include "control/channels/scriptlib/EcSlaveScript.h"
#include "control/channels/scriptlib/EventScript.h"
#include "control/channels/scriptlib/FlowScript.h"
#include "control/channels/scriptlib/ForceModbusScript.h"
#include "control/channels/scriptlib/GlobalsScript.h"
#include "control/channels/scriptlib/IoScript.h"
#include "control/channels/scriptlib/JogServoScript.h"
#include "control/channels/scriptlib/KinematicsScript.h"
#include "control/channels/scriptlib/LogScript.h"
#include "control/channels/scriptlib/MathScript.h"
#include "control/channels/scriptlib/MessageScript.h"
#include "control/channels/scriptlib/ModbusScript.h"
#include "control/channels/scriptlib/MotionScript.h"
#include "control/channels/scriptlib/OptionScript.h"
#include "control/channels/scriptlib/ProgramCallScript.h"
#include "control/channels/scriptlib/PropertyScript.h"
#include "control/channels/scriptlib/RelativeMoveScript.h"
#include "control/channels/scriptlib/ReplayScript.h"
#include "control/channels/scriptlib/SeamScript.h"
#include "control/channels/scriptlib/SocketScript.h"
#include "control/channels/scriptlib/SplineScript.h"
#include "control/channels/scriptlib/StateScript.h"
#include "control/channels/scriptlib/TeachScript.h"
#include "control/channels/scriptlib/TimingScript.h"
#include "control/channels/scriptlib/VariableScript.h"
#include "control/channels/scriptlib/WorkcellScript.h"

namespace rc::control {

void registerPropertyLib(lua_State* state) {
    luaL_requiref(state, "property", luaOpenPropertyLib, 1);
    lua_pop(state, 1);
    luaL_requiref(state, "component", luaOpenComponentLib, 1);
    lua_pop(state, 1);
}

// One block per family, in the order programs have always seen them
// defined; a family's functions keep their order inside the block.
void addScriptLibrary() {
    // Globals view.
    SysFunRegistry::add({
        {"print_G", print_G},
        {"set_debug", set_debug},
        {"merge_tables", merge_tables},
    });

    // Robot-state getters.
    SysFunRegistry::add({
        {"get_tcp_pose", get_tcp_pose},
        {"get_tcp_speed", get_tcp_speed},
        {"get_tcp_acceleration", get_tcp_acceleration},
        {"get_tcp_force", get_tcp_force},
        {"get_flange_pose", get_flange_pose},
        {"get_flange_speed", get_flange_speed},
        {"get_flange_acceleration", get_flange_acceleration},
        {"get_actual_joints_position", get_actual_joints_position},
        {"get_target_joints_position", get_target_joints_position},
        {"get_actual_joints_torque", get_actual_joints_torque},
        {"get_target_joints_torque", get_target_joints_torque},
        {"get_actual_joints_speed", get_actual_joints_speed},
        {"get_target_joints_speed", get_target_joints_speed},
        {"get_actual_joints_acceleration", get_actual_joints_acceleration},
        {"get_target_joints_acceleration", get_target_joints_acceleration},
        {"get_tcp_offset", get_tcp_offset},
        {"is_valid", isValid},
        {"get_operation_mode", get_operation_mode},
        {"get_global_speed", get_global_speed},
        {"get_jog_speed", get_jog_speed},
        {"get_robot_state", get_robot_state},
        {"language", language},
        {"get_program_state", get_program_state},
        {"get_safety_state", get_safety_state},
        {"get_collision_state", get_collision_state},
        {"get_robot_protective_stop_state", get_robot_protective_stop_state},
        {"get_robot_automode_protective_stop_state", get_robot_automode_protective_stop_state},
        {"get_robot_in_reduce_mode_state", get_robot_in_reduce_mode_state},
        {"get_robot_at_home_position_state", get_robot_at_home_position_state},
        {"get_robot_safety_in", get_robot_safety_in},
        {"get_robot_safety_out", get_robot_safety_out},
        {"get_simulation_state", get_simulation_state},
        {"get_program_run_mode", get_program_run_mode},
        {"read_encoder_count", read_encoder_count},
        {"get_home_path", get_home_path},
        {"get_current_project", get_current_project},
        {"enable_test_mode", enable_test_mode},
        {"get_hardware_clock", get_hardware_clock},
        {"get_robot_blend_move_status", get_robot_blend_move_status},
        {"get_tool_button_status", get_tool_button_status},
        {"get_move_line_code", get_move_line_code},
    });

    // Timing, flow control and line codes.
    SysFunRegistry::add({
        {"sleep_100", rob_sleep},
        {"sleep_ms", rob_sleep_ms},
        {"set_line_code", set_line_code},
        {"set_thread_line_code", set_thread_line_code},
        {"do_while", do_while},
        {"clone", clone},
        {"timer_start", timer_start},
        {"timer_end", timer_end},
        {"period_wait", period_wait},
    });

    // Messages, logs and script errors.
    SysFunRegistry::add({
        {"log", robot_log},
        {"message", robot_message},
        {"error", error},
        {"throw_error", throw_error},
        {"wait_message", robot_message_wait},
    });

    // Program calls and files.
    SysFunRegistry::add({
        {"sub_program", sub_program},
        {"script", script},
        {"file_operate", file_operate},
        {"write_file", write_file},
    });

    // Script sockets.
    SysFunRegistry::add({
        {"socket_open", socket_open},
        {"socket_write", socket_write},
        {"socket_read_string", socket_read_string},
        {"socket_read_str_num", socket_read_str_num},
        {"socket_read_num", socket_read_num},
        {"socket_write_byte_list", socket_write_byte_list},
        {"socket_read_byte_list", socket_read_byte_list},
        {"socket_close", socket_close},
    });

    // Kinematics and path calculation.
    SysFunRegistry::add({
        {"get_tcp_pose_coord", get_tcp_pose_coord},
        {"get_tcp_force_tool", get_tcp_force_tool},
        {"cal_ikine", cal_ikine},
        {"cal_fkine", cal_fkine},
        {"path_offset_cal", path_offset_cal},
        {"arc_info_cal", arc_info_cal},
        {"path_waypoint_cal", path_waypoint_cal},
        {"path_pose_cal", path_pose_cal},
        {"get_home_position", get_home_position},
        {"reach_check", reach_check},
    });

    // Seam tracking.
    SysFunRegistry::add({
        {"enable_laser_track", enable_laser_track},
        {"disable_laser_track", disable_laser_track},
        {"reset_laser_track", reset_laser_track},
        {"set_laser_track_params", set_laser_track_params},
        {"write_laser_search_pos", write_laser_search_pos},
        {"clean_laser_pos_list", clean_laser_pos_list},
        {"enable_arc_track", enable_arc_track},
        {"disable_arc_track", disable_arc_track},
        {"set_arc_track_params", set_arc_track_params},
        {"write_arc_current_data", write_arc_current_data},
        {"clear_arc_current_data", clear_arc_current_data},
        {"reset_arc_track", reset_arc_track},
        {"set_arc_system_params", set_arc_system_params},
        {"get_arc_track_lag_time", get_arc_track_lag_time},
    });

    // Drive service and motion control.
    SysFunRegistry::add({
        {"collision_detect", collision_detect},
        {"start_record_track", start_record_track},
        {"stop_record_track", stop_record_track},
        {"pause", pause},
        {"stop", stop},
        {"set_data_frequence", set_data_frequence},
        {"single_brake_control", single_brake_control},
        {"robot_brake_control", robot_brake_control},
        {"set_global_speed", set_global_speed},
        {"single_current_loop_control", single_current_loop_control},
        {"robot_current_loop_control", robot_current_loop_control},
        {"set_rsm_path_len", set_rsm_path_len},
    });

    // EtherCAT slave data and external-axis state.
    SysFunRegistry::add({
        {"get_eaxis_pos", get_eaxis_pos},
        {"get_eaxis_vel", get_eaxis_vel},
        {"get_eaxis_acc", get_eaxis_acc},
        {"read_ecslave_pdo", read_ecslave_pdo},
        {"write_ecslave_pdo", write_ecslave_pdo},
        {"write_pdo_bit", write_pdo_bit},
    });

    // Workcell, tools, loads and variables.
    SysFunRegistry::add({
        {"get_tool_load", get_tool_load},
        {"get_wobj", get_wobj},
        {"set_tool_data", set_tool_data},
        {"set_wobj", rob_set_wobj},
        {"set_wobj_offset", set_wobj_offset},
        {"set_load_data", set_load_data},
        {"set_wobj_workcell", rob_set_wobj_workcell},
        {"set_tool_data_workcell", set_tool_data_workcell},
        {"get_value", get_value},
        {"set_value", set_value},
        {"get_base", get_base},
        {"get_tool_data", get_tool_data},
    });

    // Event queues.
    SysFunRegistry::add({
        {"pop_event", pop_event},
    });

    // Joint moves and the motion frame.
    SysFunRegistry::add({
        {"movej", rob_movej},
        {"set_script_speed_ratio", set_script_speed_ratio},
        {"is_moving", is_moving},
        {"movej2", rob_movej2},
        {"movej_pose", rob_movej_pose},
        {"movej_pose2", rob_movej_pose2},
    });

    // Motion option switches.
    SysFunRegistry::add({
        {"enable_speed_optimization", enable_speed_optimization},
        {"disable_speed_optimization", disable_speed_optimization},
        {"enable_acc_optimization", enable_acc_optimization},
        {"disable_acc_optimization", disable_acc_optimization},
        {"enable_vibration_control", enable_vibration_control},
        {"disable_vibration_control", disable_vibration_control},
        {"enable_qnear_conf", enable_qnear_conf},
        {"disable_qnear_conf", disable_qnear_conf},
        {"enable_singularity_control", enable_singularity_control},
        {"disable_singularity_control", disable_singularity_control},
        {"enable_blendtime_lookahead", enable_blendtime_lookahead},
        {"disable_blendtime_lookahead", disable_blendtime_lookahead},
        {"set_posture_velo_factor", set_posture_velo_factor},
        {"enable_posture_control", enable_posture_control},
        {"disable_posture_control", disable_posture_control},
        {"set_blend_ahead", set_blend_ahead},
    });

    // Combined motion and move correction.
    SysFunRegistry::add({
        {"enable_combined_motion", enable_combine_motion},
        {"disable_combined_motion", disable_combine_motion},
        {"combine_motion_config", combine_motion_config},
        {"set_move_correction_param", set_move_correction_pararm},
        {"set_move_correction_command", set_move_correction_command},
        {"enable_move_correction", enable_move_correction},
        {"disable_move_correction", disable_move_correction},
    });

    // Teach, hand guiding, synchronised moves and stops.
    SysFunRegistry::add({
        {"teach_mode", rob_teach_mode},
        {"end_teach_mode", rob_end_teach_mode},
        {"speed_stop", rob_move_speedstop},
        {"sync_move_start", sync_move_start},
        {"sync_move_end", sync_move_end},
        {"stop_manual_move", stop_manual_move},
        {"hand_teach", hand_teach},
        {"abort", abort},
        {"servo_stop", rob_servo_stop},
    });

    // Linear and circular moves.
    SysFunRegistry::add({
        {"movel", rob_movel},
        {"movec", rob_movec},
        {"move_circle", rob_move_circle},
    });

    // Tool- and work-object-relative moves.
    SysFunRegistry::add({
        {"tcp_move", rob_move_tcp},
        {"tcp_move_2p", rob_move_tcp_2p},
        {"wobj_move", rob_move_wobj},
        {"wobj_move_2p", rob_move_wobj_2p},
    });

    // Jog, speed and servo.
    SysFunRegistry::add({
        {"speedj", rob_move_speedj},
        {"speedl", rob_move_speedl},
        {"move_jog", rob_move_jog},
        {"servoj", rob_servoj},
        {"servoj_pose", rob_servoj_pose},
        {"servo_tcp", rob_servo_tcp},
        {"servol", rob_servol},
    });

    // External-axis moves.
    SysFunRegistry::add({
        {"move_eaxis", move_eaxis},
        {"movej2_eaxis", movej2_eaxis},
        {"movej_pose2_eaxis", movej_pose2_eaxis},
        {"movel_eaxis", movel_eaxis},
        {"movec_eaxis", movec_eaxis},
        {"move_circle_eaxis", move_circle_eaxis},
        {"move_jog_eaxis", move_jog_eaxis},
    });

    // Conveyor tracking.
    SysFunRegistry::add({
        {"conveyor_track", conveyor_track},
        {"conveyor_stop", conveyor_stop},
        {"q_conveyor_track", q_conveyor_track},
        {"q_conveyor_config", q_conveyor_config},
        {"q_conveyor_drop_obj", q_conveyor_drop_obj},
        {"q_conveyor_stop", q_conveyor_stop},
        {"q_conveyor_check_pop_obj", q_conveyor_check_pop_obj},
        {"q_conveyor_pop_lua_obj", q_conveyor_pop_lua_obj},
        {"q_conveyor_clear_conv_obj", q_conveyor_clear_conv_obj},
        {"q_conveyor_push_conv_obj", q_conveyor_push_conv_obj},
    });

    // Spline, joint-spline and spiral moves.
    SysFunRegistry::add({
        {"spline", rob_move_spline},
        {"sjoint", rob_move_sjoint},
        {"move_spiral", rob_move_spiral},
    });

    // Fixed-pose moves.
    SysFunRegistry::add({
        {"move_fixed", rob_move_fixed},
    });

    // Path replay.
    SysFunRegistry::add({
        {"replay", robot_replay},
    });

    // I/O, bus and maths.
    SysFunRegistry::add({
        {"read_reg", read_reg},
        {"write_reg", write_reg},
        {"get_function_reg_in", get_function_reg_in},
        {"get_function_reg_out", get_function_reg_out},
        {"get_standard_digital_in", rob_get_standard_digital_in},
        {"get_standard_digital_out", rob_get_standard_digital_out},
        {"get_function_digital_in", get_config_digital_in},
        {"get_function_digital_out", get_config_digital_out},
        {"get_standard_analog_current_in", rob_get_standard_analog_current_in},
        {"get_standard_analog_voltage_in", rob_get_standard_analog_voltage_in},
        {"get_standard_analog_current_out", rob_get_standard_analog_current_out},
        {"get_standard_analog_voltage_out", rob_get_standard_analog_voltage_out},
        {"get_tool_analog_voltage_in", rob_get_tool_analog_voltage_in},
        {"get_tool_digital_in", rob_get_tool_digital_in},
        {"get_tool_digital_out", rob_get_tool_digital_out},
        {"set_digital_output_mode", set_digital_output_mode},
        {"set_standard_digital_out", rob_set_standard_digital_out},
        {"set_tool_digital_out", rob_set_tool_digital_out},
        {"set_standard_analog_current_out", rob_set_standard_analog_current_out},
        {"set_standard_analog_voltage_out", rob_set_standard_analog_voltage_out},
        {"modbus_add_signal", modbus_add_signal},
        {"modbus_delete_signal", modbus_delete_signal},
        {"modbus_set_frequency", modbus_set_frequency},
        {"modbus_read", modbus_read},
        {"modbus_write", modbus_write},
        {"get_modbus", get_modbus},
        {"set_modbus", set_modbus},
        {"modbus_write_multiple_coils", modbus_write_multiple_coils},
        {"modbus_write_multiple_regs", modbus_write_multiple_regs},
    });

    // RS485 and CAN ports.
    SysFunRegistry::add({
        {"read_raw_data_485", read_raw_data_485},
        {"tool_read_raw_data_485", tool_read_raw_data_485},
        {"write_raw_data_485", write_raw_data_485},
        {"tool_write_raw_data_485", tool_write_raw_data_485},
        {"read_data_485", read_data_485},
        {"tool_read_data_485", tool_read_data_485},
        {"write_data_485", write_data_485},
        {"tool_write_data_485", tool_write_data_485},
        {"read_raw_data_can", read_raw_data_can},
        {"write_raw_data_can", write_raw_data_can},
        {"read_data_can", read_data_can},
        {"write_data_can", write_data_can},
    });

    // Maths, texts, byte lists and poses.
    SysFunRegistry::add({
        {"abs", abs},
        {"cos", cos},
        {"acos", acos},
        {"sin", sin},
        {"asin", asin},
        {"tan", tan},
        {"atan", atan},
        {"atan2", atan2},
        {"pow", pow},
        {"sqrt", sqrt},
        {"deg2rad", deg2rad},
        {"rad2deg", rad2deg},
        {"pose_trans", pose_trans},
        {"pose_inv", pose_inv},
        {"pose_distance", pose_distance},
        {"pose_offset", pose_offset},
        {"num2str", num2str},
        {"str2num", str2num},
        {"list2str", list2str},
        {"str2list", str2list},
        {"str_cat", str_cat},
        {"str_cmp", str_cmp},
        {"str_del", str_del},
        {"str_insert", str_insert},
        {"str_substr", str_substr},
        {"str_len", str_len},
        {"str_find", str_find},
        {"str_split", str_split},
        {"str_at", str_at},
        {"list_len", list_len},
        {"int16_to_byte_list", int16_to_byte_list},
        {"uint16_to_byte_list", uint16_to_byte_list},
        {"int32_to_byte_list", int32_to_byte_list},
        {"uint32_to_byte_list", uint32_to_byte_list},
        {"float_to_byte_list", float_to_byte_list},
        {"double_to_byte_list", double_to_byte_list},
        {"byte_list_to_int16", byte_list_to_int16},
        {"byte_list_to_uint16", byte_list_to_uint16},
        {"byte_list_to_int32", byte_list_to_int32},
        {"byte_list_to_uint32", byte_list_to_uint32},
        {"byte_list_to_float", byte_list_to_float},
        {"byte_list_to_double", byte_list_to_double},
        {"float2word", float2word},
        {"word2float", word2float},
        {"get_pose_trans", get_pose_trans},
        {"get_pose_rpy", get_pose_rpy},
        {"get_number_list_norm", get_number_list_norm},
        {"normalize_number_list", normalize_number_list},
        {"number_list_cross", number_list_cross},
        {"number_list_dot", number_list_dot},
        {"rpy_to_rot", rpy_to_rot},
        {"rpy_to_axial_angle", rpy_to_axial_angle},
        {"rot_to_rpy", rot_to_rpy},
    });

    // Force control and the force-sensor input registers.
    SysFunRegistry::add({
        {"fc_start", fc_start},
        {"fc_config", fc_config},
        {"fc_stop", fc_stop},
        {"fc_move", fc_move},
        {"fc_get_ft", fc_get_ft},
        {"fc_mode_is_active", fc_mode_is_active},
        {"set_force_base_in", set_force_base_in},
        {"set_force_end_in", set_force_end_in},
        {"fc_guard_act", fc_guard_act},
        {"fc_guard_deact", fc_guard_deact},
        {"fc_force_set_value", fc_force_set_value},
        {"fc_force_set_zero", fc_force_set_zero},
        {"fc_wait_pos", fc_wait_pos},
        {"fc_wait_vel", fc_wait_vel},
        {"fc_wait_ft", fc_wait_ft},
        {"fc_wait_logic", fc_wait_logic},
    });

    // The property and component libraries of robot programs.
    ProgramHostHooks::s_pre_open.store(&registerPropertyLib);
}

}  // namespace rc::control
