#include "control/scriptlib/ScriptLibrary.h"

#include "control/compiler/SysFunRegistry.h"
#include "control/scriptlib/ConveyorScript.h"
#include "control/scriptlib/EventScript.h"
#include "control/scriptlib/FlowScript.h"
#include "control/scriptlib/GlobalsScript.h"
#include "control/scriptlib/IoScript.h"
#include "control/scriptlib/LogScript.h"
#include "control/scriptlib/MessageScript.h"
#include "control/scriptlib/ModbusScript.h"
#include "control/scriptlib/MotionScript.h"
#include "control/scriptlib/TimingScript.h"
#include "control/scriptlib/VariableScript.h"
#include "control/scriptlib/WorkcellScript.h"

namespace rc::control {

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
    });

    // Script sockets.
    SysFunRegistry::add({
    });

    // Kinematics and path calculation.
    SysFunRegistry::add({
    });

    // Seam tracking.
    SysFunRegistry::add({
    });

    // Drive service and motion control.
    SysFunRegistry::add({
    });

    // EtherCAT slave data and external-axis state.
    SysFunRegistry::add({
    });

    // Workcell, tools, loads and variables.
    SysFunRegistry::add({
        {"get_tool_load", get_tool_load},
        {"get_wobj", get_wobj},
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
    });

    // Combined motion and move correction.
    SysFunRegistry::add({
    });

    // Teach, hand guiding, synchronised moves and stops.
    SysFunRegistry::add({
    });

    // Linear and circular moves.
    SysFunRegistry::add({
        {"movel", rob_movel},
        {"movec", rob_movec},
        {"move_circle", rob_move_circle},
    });

    // Tool- and work-object-relative moves.
    SysFunRegistry::add({
    });

    // Jog, speed and servo.
    SysFunRegistry::add({
    });

    // External-axis moves.
    SysFunRegistry::add({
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
    });

    // Fixed-pose moves.
    SysFunRegistry::add({
    });

    // Path replay.
    SysFunRegistry::add({
    });

    // I/O, bus and maths.
    SysFunRegistry::add({
        {"set_digital_output_mode", set_digital_output_mode},
        {"set_standard_digital_out", rob_set_standard_digital_out},
        {"set_tool_digital_out", rob_set_tool_digital_out},
        {"get_standard_digital_in", rob_get_standard_digital_in},
        {"get_standard_digital_out", rob_get_standard_digital_out},
        {"get_tool_digital_in", rob_get_tool_digital_in},
        {"get_tool_digital_out", rob_get_tool_digital_out},
        {"get_function_digital_in", get_config_digital_in},
        {"get_function_digital_out", get_config_digital_out},
        {"get_function_reg_in", get_function_reg_in},
        {"get_function_reg_out", get_function_reg_out},
        {"write_reg", write_reg},
        {"read_reg", read_reg},
        {"get_standard_analog_current_in", rob_get_standard_analog_current_in},
        {"get_standard_analog_voltage_in", rob_get_standard_analog_voltage_in},
        {"set_standard_analog_current_out", rob_set_standard_analog_current_out},
        {"set_standard_analog_voltage_out", rob_set_standard_analog_voltage_out},
        {"get_standard_analog_voltage_out", rob_get_standard_analog_voltage_out},
        {"get_standard_analog_current_out", rob_get_standard_analog_current_out},
        {"get_tool_analog_voltage_in", rob_get_tool_analog_voltage_in},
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
}

}  // namespace rc::control
