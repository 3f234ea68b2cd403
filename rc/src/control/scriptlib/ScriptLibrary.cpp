#include "control/scriptlib/ScriptLibrary.h"

#include "control/compiler/SysFunRegistry.h"
#include "control/scriptlib/FlowScript.h"
#include "control/scriptlib/IoScript.h"
#include "control/scriptlib/LogScript.h"
#include "control/scriptlib/MessageScript.h"
#include "control/scriptlib/MotionScript.h"
#include "control/scriptlib/TimingScript.h"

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
        {"set_standard_analog_current_out", rob_set_standard_analog_current_out},
        {"set_standard_analog_voltage_out", rob_set_standard_analog_voltage_out},
    });
}

}  // namespace rc::control
