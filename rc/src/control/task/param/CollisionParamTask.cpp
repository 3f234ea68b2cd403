#include "control/task/param/CollisionParamTask.h"

#include <cstdio>
#include <stdexcept>

#include "control/base/GlobalValue.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

std::string SetCollisionParamTask::getDescribe() {
    char text[96];
    std::snprintf(text, sizeof text, "SetCollisionParamTask:level:%u action:%d auto_reset:%d ", level, action,
                  auto_reset ? 1 : 0);
    return text;
}

void SetCollisionParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::uint32_t newLevel = 0;
    std::int32_t newAction = 0;
    bool newAuto = false;
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.value() == nullptr) throw std::logic_error("setCollisionParam: no \"req\" object");
        newLevel = static_cast<std::uint32_t>(req.integer("level"));
        newAction = req.integer("action");
        newAuto = req.flag("auto");
    });
    applyRequestHeader(header);
    level = newLevel;
    action = newAction;
    auto_reset = newAuto;
}

void SetCollisionParamTask::run(void*) {
    GlobalValue::s_collision_level = static_cast<int>(level);
    GlobalValue::s_collision_auto_reset = auto_reset;
    GlobalValue::s_collision_reaction = action;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
