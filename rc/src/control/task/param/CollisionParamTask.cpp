/*
 * Reads collision settings from requests and puts them where they take effect: process-wide
 * values, the project settings, the live robot state or the live motion parameters. Each
 * fromString parses the whole request into locals and assigns the fields last, and run later
 * copies those fields to their target. The live and the default settings tasks share one reader,
 * so they accept the same keys and differ only in where run stores the result.
 */
#include "control/task/param/CollisionParamTask.h"

#include <cstdio>
#include <stdexcept>

#include <rapidjson/document.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

namespace {

struct CollisionSettings {
    std::uint32_t level = 0;
    std::int32_t action = 0;
    bool auto_reset = false;
};

// The keys both collision-setting tasks read; throws std::logic_error on a
// bad request, before the caller changes anything.
CollisionSettings readCollisionSettings(const std::string& text, const char* name) {
    CollisionSettings read;
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.value() == nullptr) throw std::logic_error(std::string(name) + ": no \"req\" object");
        // A negative level wraps here: -1 is held and described as 4294967295, and the cast back
        // to int in SetCollisionParamTask::run turns it into -1 again.
        read.level = static_cast<std::uint32_t>(req.integer("level"));
        read.action = req.integer("action");
        read.auto_reset = req.flag("auto");
    });
    return read;
}

// NaN fails both comparisons and so counts as outside; 0.0001 passes, 500.0 does not.
bool endThresholdInRange(double v) {
    return v >= SetEndCollisionThTask::kMinThreshold && v < SetEndCollisionThTask::kThresholdBelow;
}

}  // namespace

std::string SetCollisionParamTask::getDescribe() {
    char text[96];
    std::snprintf(text, sizeof text, "SetCollisionParamTask:level:%u action:%d auto_reset:%d ", level, action,
                  auto_reset ? 1 : 0);
    return text;
}

void SetCollisionParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const CollisionSettings read = readCollisionSettings(text, "setCollisionParam");
    applyRequestHeader(header);
    level = read.level;
    action = read.action;
    auto_reset = read.auto_reset;
}

void SetCollisionParamTask::run(void*) {
    GlobalValue::s_collision_level = static_cast<int>(level);
    GlobalValue::s_collision_auto_reset = auto_reset;
    GlobalValue::s_collision_reaction = action;
    setToEnd(Task::Finished);
}

std::string SetDefaultCollisionParamTask::getDescribe() {
    char text[96];
    std::snprintf(text, sizeof text, "SetDefaultCollisionParamTask:level:%u auto_reset:%d ", level, auto_reset ? 1 : 0);
    return text;
}

void SetDefaultCollisionParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const CollisionSettings read = readCollisionSettings(text, "setDefaultCollisionParam");
    applyRequestHeader(header);
    level = read.level;
    action = read.action;
    auto_reset = read.auto_reset;
}

void SetDefaultCollisionParamTask::run(void*) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<ProjectSetting> setting = fs ? fs->getProjectSetting() : nullptr;
    // A missing file system ends the task the same way as a missing project.
    if (!setting) return setToEnd(Task::Error);
    setting->setCollisionParam(level, auto_reset, static_cast<std::uint32_t>(action));
    setToEnd(Task::Finished);
}

void CollisionResetTask::run(void*) {
    // The state pointer may still be null; there is then nothing to clear, and the task ends
    // Finished all the same.
    if (RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire)) {
        state->collisionDetected = false;
        state->collisionAxis = 0;
    }
    setToEnd(Task::Finished);
}

std::string SetEndCollisionThTask::getDescribe() {
    char text[96];
    std::snprintf(text, sizeof text, "SetEndCollisionThTask:value:{%f,%f} ", value[0], value[1]);
    return text;
}

void SetEndCollisionThTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    bool given = false;
    std::array<double, 2> read{};
    // The early returns leave `given` false without throwing: [5] or ["a", 2] keeps the old
    // thresholds while the request header is still applied, and [1, 2.5] replaces both.
    readRequestObject(text, [&](const MoveRequest& req) {
        const rapidjson::Value* r = req.value();
        if (r == nullptr || !r->IsObject()) return;
        const auto v = r->FindMember("value");
        if (v == r->MemberEnd() || !v->value.IsArray() || v->value.Size() != 2) return;
        if (!v->value[0].IsNumber() || !v->value[1].IsNumber()) return;
        read = {v->value[0].GetDouble(), v->value[1].GetDouble()};
        given = true;
    });
    applyRequestHeader(header);
    if (given) value = read;
}

void SetEndCollisionThTask::run(void*) {
    // Both values are tested before either is stored, so {10, 500} is refused as a whole and the
    // 10 does not reach the model.
    if (!endThresholdInRange(value[0]) || !endThresholdInRange(value[1])) {
        setFixedErrorCode("value outside 0.0001 to 500 (500 excluded)");
        return setToEnd(Task::Error);
    }
    // With no model loaded nothing is stored, yet the task ends Finished.
    if (RobotModel* m = GlobalValue::s_robot_model.load(std::memory_order_acquire))
        m->motionPara.collision_para.end_collision_th = value;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
