#include "control/task/motion/MoveJogTasks.h"

#include <atomic>

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"
#include "control/task/motion/MoveDescribe.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {
constexpr std::size_t kJointsShown = 7;
std::atomic<bool> s_said_jog{false};
std::atomic<bool> s_said_eaxis_jog{false};
}  // namespace

// --- MoveJogTask

std::string MoveJogTask::getDescribe() {
    double joints[kJointsShown] = {};
    if (const RobotState* state = GlobalValue::s_robot_state.load()) {
        for (std::size_t i = 0; i < kJointsShown; ++i) joints[i] = state->commandPosition[i];
    }
    return MoveDescribe("MoveJogTask:")
        .reals("current_joint_pos:", joints, kJointsShown)
        .integer("jog_direction:", jog_direction)
        .integer("jog_type:", jog_type)
        .integer("axis_num:", axis_num)
        .real("vel:", vel)
        .integer("jog_coordinate:", jog_coordinate)
        .flag("use_step:", use_step)
        .real("step_jointValue:", step_jointValue)
        .realLast("step_cartvalue:", step_cartvalue)
        .str();
}

void MoveJogTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // Read into fresh values; the task changes only when the whole request was read.
    std::int32_t direction = jog_direction;
    std::int32_t type = jog_type;
    std::int32_t axis = axis_num;
    double speed = vel;
    std::int32_t frame = jog_coordinate;
    bool step = use_step;
    double stepJoint = step_jointValue;
    double stepCart = step_cartvalue;
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.has("type")) {
            type = req.integer("type");
            direction = req.integer("dir");
            axis = req.integer("axis");
            speed = req.number("speed");
            frame = req.integer("ref");
            step = req.flag("use_step");
            stepJoint = req.number("step_j");
            stepCart = req.number("step_l");
            return;
        }
        const std::int32_t dir = req.integer("dir");
        if (dir == 1 || dir == -1) direction = dir;
        type = GlobalValue::s_jog_type.load() == kCartesianJog ? kCartesianJog : kJointJog;
        axis = req.integer("axis");
        speed = GlobalValue::s_data_robot.jogSpeed;
        const std::int32_t coordinate = GlobalValue::s_jog_coordinate.load();
        if (coordinate <= kMaxJogCoordinate) frame = coordinate;
        step = GlobalValue::s_use_step.load();
        stepJoint = GlobalValue::s_step_joint_value.load();
        stepCart = GlobalValue::s_step_car_value.load();
    });
    applyRequestHeader(header);
    jog_direction = direction;
    jog_type = type;
    axis_num = axis;
    vel = speed;
    jog_coordinate = frame;
    use_step = step;
    step_jointValue = stepJoint;
    step_cartvalue = stepCart;
}

void MoveJogTask::run(void*) {
    if (isEnded()) return;
    MoveTaskRun::endAsUnavailable(*this, s_said_jog, "MoveJogTask (jog cycle)", "Jog not available");
}

// --- MoveJogEAxisTask

std::string MoveJogEAxisTask::getDescribe() {
    return MoveDescribe("MoveJogEAxisTask:")
        .name("name:", name.c_str())
        .integer("jog_direction:", jog_direction)
        .real("vel:", vel)
        .flagLast("b_link:", b_link)
        .str();
}

void MoveJogEAxisTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string axis;
    std::int32_t direction = 0;
    double speed = 0.0;
    bool link = false;
    readRequestObject(text, [&](const MoveRequest& req) {
        axis = req.text("name");
        direction = req.integer("jog_direction");
        speed = req.number("vel");
        link = req.flag("robot_link");
    });
    applyRequestHeader(header);
    name = std::move(axis);
    jog_direction = direction;
    vel = speed;
    b_link = link;
}

void MoveJogEAxisTask::run(void*) {
    if (isEnded()) return;
    MoveTaskRun::endAsUnavailable(*this, s_said_eaxis_jog, "MoveJogEAxisTask (external-axis jog cycle)",
                                  "External-axis jog not available");
}

}  // namespace rc::control
