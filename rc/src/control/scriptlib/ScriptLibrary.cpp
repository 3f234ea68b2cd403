#include "control/scriptlib/ScriptLibrary.h"

#include "control/compiler/SysFunRegistry.h"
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

void addScriptLibrary() {
    // In the order programs have always seen them defined.
    SysFunRegistry::add({
        {"sleep_100", rob_sleep},
        {"sleep_ms", rob_sleep_ms},
        {"log", robot_log},
        {"movej", rob_movej},
        {"set_script_speed_ratio", set_script_speed_ratio},
        {"is_moving", is_moving},
        {"movej2", rob_movej2},
        {"movej_pose", rob_movej_pose},
        {"movej_pose2", rob_movej_pose2},
        {"movel", rob_movel},
        {"movec", rob_movec},
        {"move_circle", rob_move_circle},
        {"period_wait", period_wait},
        {"do_while", do_while},
        {"timer_start", timer_start},
        {"timer_end", timer_end},
        {"clone", clone},
        {"set_line_code", set_line_code},
        {"set_thread_line_code", set_thread_line_code},
        {"message", robot_message},
        {"wait_message", robot_message_wait},
        {"error", error},
        {"throw_error", throw_error},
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
        {"modbus_read", modbus_read},
        {"modbus_write", modbus_write},
        {"modbus_set_frequency", modbus_set_frequency},
        {"modbus_write_multiple_coils", modbus_write_multiple_coils},
        {"modbus_write_multiple_regs", modbus_write_multiple_regs},
        {"modbus_add_signal", modbus_add_signal},
        {"modbus_delete_signal", modbus_delete_signal},
        {"set_modbus", set_modbus},
        {"get_modbus", get_modbus},
        {"set_standard_analog_current_out", rob_set_standard_analog_current_out},
        {"set_standard_analog_voltage_out", rob_set_standard_analog_voltage_out},
        {"pop_event", pop_event},
        {"print_G", print_G},
        {"set_debug", set_debug},
        {"merge_tables", merge_tables},
        {"get_tool_load", get_tool_load},
        {"get_tool_data", get_tool_data},
        {"get_wobj", get_wobj},
        {"get_base", get_base},
        {"get_value", get_value},
        {"set_value", set_value},
    });
}

}  // namespace rc::control
