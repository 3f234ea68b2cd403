#include "control/task/param/SpeedJogSettingTasks.h"

#include <cstdio>
#include <functional>
#include <stdexcept>

#include <rapidjson/document.h>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

namespace {

constexpr double kMaxPercent = 100.0;
constexpr std::size_t kDescribeSize = 128;

// Hands the request's "req" object to `read`, with the move requests'
// readers (numbers and flags as they read them); a request without one is
// refused.
void readReq(const std::string& text, const char* task, const std::function<void(const MoveRequest&)>& read) {
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.value() == nullptr) throw std::logic_error(std::string(task) + ": no \"req\" object");
        read(req);
    });
}

// The low byte of an integer of any width, 0 when the key is missing.
std::uint8_t lowByte(const MoveRequest& req, const char* key) {
    const auto m = req.value()->FindMember(key);
    if (m == req.value()->MemberEnd()) return 0;
    if (m->value.IsInt64()) return static_cast<std::uint8_t>(m->value.GetInt64());
    if (m->value.IsUint64()) return static_cast<std::uint8_t>(m->value.GetUint64());
    throw std::logic_error(std::string("\"") + key + "\" is not an integer");
}

// Writes one of the model's percentages; an error end without a model.
template <class SpeedTask>
void storePercent(SpeedTask& task, double RobotModel::*field) {
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (model == nullptr) {
        task.setToEnd(Task::Error);
        return;
    }
    model->*field = task.speed;
    task.setToEnd(Task::Finished);
}

}  // namespace

std::string ChangeSpeedTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "ChangeSpeedTask:speed:%f", speed);
    return text;
}

void ChangeSpeedTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    double value = 0.0;
    readReq(text, "changeSpeed", [&](const MoveRequest& req) { value = req.number("speed"); });
    applyRequestHeader(header);
    speed = value;
}

bool ChangeSpeedTask::checkValid() { return speed >= 0.0 && speed <= kMaxPercent; }

void ChangeSpeedTask::run(void*) { storePercent(*this, &RobotModel::globalSpeed); }

std::string ChangeJogSpeedTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "ChangeJogSpeedTask:jog_speed:%f", speed);
    return text;
}

void ChangeJogSpeedTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    double value = 0.0;
    readReq(text, "changeJogSpeed", [&](const MoveRequest& req) { value = req.number("speed"); });
    applyRequestHeader(header);
    speed = value;
}

bool ChangeJogSpeedTask::checkValid() { return speed > 0.0 && speed <= kMaxPercent; }

void ChangeJogSpeedTask::run(void*) { storePercent(*this, &RobotModel::jogSpeed); }

std::string SetJogTypeTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SetJogTypeTask:type:%d ", static_cast<int>(type));
    return text;
}

void SetJogTypeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::uint8_t value = 0;
    readReq(text, "setJogType", [&](const MoveRequest& req) { value = lowByte(req, "type"); });
    applyRequestHeader(header);
    type = value;
}

void SetJogTypeTask::run(void*) {
    if (type != kToggle) {
        GlobalValue::s_jog_type = type;
    } else {
        const std::uint8_t now = GlobalValue::s_jog_type.load();
        if (now == kCartesianJog) GlobalValue::s_jog_type = kJointJog;
        if (now == kJointJog) GlobalValue::s_jog_type = kCartesianJog;
    }
    setToEnd(Task::Finished);
}

std::string SetJogRefCoordTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SetJogRefCoordTask:type:%d ", static_cast<int>(type));
    return text;
}

void SetJogRefCoordTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::uint8_t value = 0;
    readReq(text, "setJogRefCoord", [&](const MoveRequest& req) { value = lowByte(req, "type"); });
    applyRequestHeader(header);
    type = value;
}

void SetJogRefCoordTask::run(void*) {
    GlobalValue::s_jog_coordinate = type;
    GlobalValue::s_handteach_param.cartesian_teach_coord_type = type;
    setToEnd(Task::Finished);
}

std::string SetJogStepModeTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SetJogStepModeTask:use_step:%d step_j:%f step_l:%f", use_step ? 1 : 0, step_j,
                  step_l);
    return text;
}

void SetJogStepModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    bool on = false;
    double joint = 0.0, linear = 0.0;
    readReq(text, "setJogStepMode", [&](const MoveRequest& req) {
        on = req.flag("use_step");
        joint = req.number("step_j");
        linear = req.number("step_l");
    });
    applyRequestHeader(header);
    use_step = on;
    step_j = joint;
    step_l = linear;
}

void SetJogStepModeTask::run(void*) {
    GlobalValue::s_use_step = use_step;
    GlobalValue::s_step_joint_value = step_j;
    GlobalValue::s_step_car_value = step_l;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
