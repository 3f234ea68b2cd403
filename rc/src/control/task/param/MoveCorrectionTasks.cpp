#include "control/task/param/MoveCorrectionTasks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskLog.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {

using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
constexpr std::size_t kBodyValues = 13;

std::atomic<bool> g_said_no_port{false};

ForceControlPort* portOrSay() {
    ForceControlPort* port = ForceControlLinks::port();
    if (port == nullptr) tasklog::notAvailableOnce(g_said_no_port, "ForceControl6 (move correction)");
    return port;
}

const RobotModel* robotModel() { return GlobalValue::s_robot_model.load(std::memory_order_acquire); }

// mass, centre of mass, inertia row by row.
void putBody(const v::kdl::RigidBodyDyParam& body, double* out) {
    out[0] = body.mass;
    for (int i = 0; i < 3; ++i) out[1 + i] = body.cog(i);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[4 + 3 * r + c] = body.inertia(r, c);
}

void appendf(std::string& out, const char* format, double v) {
    char text[48];
    std::snprintf(text, sizeof text, format, v);
    out += text;
}

// "key:" then six values, the first five followed by "," and the last by " ".
template <class Values>
void appendSix(std::string& out, const char* key, const Values& values, bool flags) {
    out += key;
    out += ':';
    for (std::size_t i = 0; i < kCartesianAxes; ++i) {
        if (flags)
            out += values[i] ? '1' : '0';
        else
            appendf(out, "%f", static_cast<double>(values[i]));
        out += i + 1 < kCartesianAxes ? ',' : ' ';
    }
}

}  // namespace

// ---- "setMoveCorrectionParam" ----

std::string SetMoveCorrectionParamTask::getDescribe() {
    std::string out = "SetMoveCorrectionParamTask:type:" + std::to_string(type) + " ";
    appendSix(out, "direction", direction, true);
    appendSix(out, "max_vel", max_vel, false);
    appendSix(out, "anti_factor", anti_factor, false);
    out += std::string("use_tcp:") + (use_tcp ? "1" : "0") + " ";
    if (use_tcp) {
        out += "tcp_name:" + std::string(tcp_name.data()) + " ";
        appendSix(out, "tcp_bias", tcp_bias, false);
    }
    out += std::string("use_wobj:") + (use_wobj ? "1" : "0") + " ";
    if (use_wobj) {
        out += "wobj_name:" + std::string(wobj_name.data()) + " ";
        appendSix(out, "wobj_bias", wobj_bias, false);
    }
    return out;
}

ForceParameterSet SetMoveCorrectionParamTask::parameterSet(const RobotModel* model) const {
    ForceParameterSet set;
    std::copy(tcp_bias.begin(), tcp_bias.begin() + kCartesianAxes, set.tcp_bias.begin());
    set.wobj_bias = wobj_bias;
    set.type = type;
    for (int i = 0; i < kCartesianAxes; ++i) {
        const bool translation = i < kTranslationAxes;
        set.direction[i] = direction[i] ? (translation ? 1 : -1) : 0;
        set.max_vel[i] = max_vel[i];
        set.min_vel[i] = -max_vel[i];
    }
    if (model != nullptr) {
        set.mass = model->motionPara.force_control_para.mass;
        set.damp = model->motionPara.force_control_para.damp;
        set.stiff = model->motionPara.force_control_para.stiff;
        const double ceiling = forceControlSpeedCeiling(*model);
        if (ceiling >= 0.0) {
            for (int i = 0; i < kTranslationAxes; ++i) {
                set.max_vel[i] = std::min(set.max_vel[i], ceiling);
                set.min_vel[i] = std::max(set.min_vel[i], -ceiling);
            }
        }
    }
    set.ft_deadzone = anti_factor;
    set.extra_flag = true;  // move-correction mode
    return set;
}

void SetMoveCorrectionParamTask::run(void*) {
    if (isEnded()) return;
    if (ForceControlPort* port = portOrSay()) {
        const RobotModel* model = robotModel();
        port->storeParameters(parameterSet(model));
        ForceToolSetting setting;
        if (model != nullptr && model->coordinate) {
            const RobotModel::CoordinateRecords::Reader frames = model->coordinate.read();
            if (frames) {
                putBody(frames->tool.tool, setting.bodies.data());
                putBody(frames->tool.payload, setting.bodies.data() + kBodyValues);
            }
        }
        std::copy(tcp_bias.begin(), tcp_bias.begin() + kCartesianAxes, setting.tcp_bias.begin());
        port->setToolSetting(setting);
    }
    setToEnd(Task::Finished);
}

// ---- "enableMoveCorrection" ----

void EnableMoveCorrectionTask::run(void*) {
    if (isEnded()) return;
    ForceControlPort* port = portOrSay();
    if (port == nullptr) {
        // No controller to correct with.
        s_init = false;
        setToEnd(Task::Error);
        return;
    }
    // A restart posted by an earlier run: nothing else until it is done.
    if (restart.outstanding()) {
        if (!restart.settle(*port)) return;
        if (endWhenRestarted) {
            setToEnd(Task::Finished);
            return;
        }
    }
    if (!s_init) {
        // A force-controlled move still running keeps its own controller
        // state: activate once it has finished.
        if (GlobalValue::s_moving_with_force_control.load()) return;
        port->setMoveCorrectionCommand({});
        const bool restarted = restart.post(*port);
        GlobalValue::s_data_robot.forceControlActive = true;
        s_init = true;
        if (!restarted) return;
    }
    if (GlobalValue::haltingStopInForce()) {
        GlobalValue::s_data_robot.forceControlActive = false;
        s_init = false;
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Task::Error);
        return;
    }
    const TaskStateCommand command = getTaskStateCommand();
    if (command == TSC_Stop) {
        if (GlobalValue::s_moving_with_force_control.load() || !GlobalValue::s_move_recovery_finish.load() ||
            !port->pauseDone())
            return;
        if (s_delay < kRestCycles) {
            ++s_delay;
            return;
        }
        GlobalValue::s_data_robot.forceControlActive = false;
        s_init = false;
        s_delay = 0;
        endWhenRestarted = true;
        if (restart.post(*port)) setToEnd(Task::Finished);
        return;
    }
    if (GlobalValue::s_safety_stop2.load() || command == TSC_Pause) {
        if (port->pauseDone()) setTaskState(Task::Paused);
    }
}

// ---- "setMoveCorrectionCommand" ----

std::string SetMoveCorrectionCommandTask::getDescribe() {
    std::string out = "SetMoveCorrectionCommandTask:";
    appendSix(out, "cmd", cmd, false);
    return out;
}

void SetMoveCorrectionCommandTask::run(void*) {
    if (isEnded()) return;
    if (ForceControlPort* port = portOrSay()) port->setMoveCorrectionCommand(cmd);
    setToEnd(Task::Finished);
}

}  // namespace rc::control
