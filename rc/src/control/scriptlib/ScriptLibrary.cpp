#include "control/scriptlib/ScriptLibrary.h"

#include "control/compiler/SysFunRegistry.h"
#include "control/scriptlib/LogScript.h"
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
    });
}

}  // namespace rc::control
