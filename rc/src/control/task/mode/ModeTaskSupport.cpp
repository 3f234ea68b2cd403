/*
 * Reaches the safety control through the global bus control, raises a refused switch as an error
 * record while storing its reason in the task, and reads "mode" from a request through a callback
 * that overwrites a preset 0 or false.
 */
#include "control/task/mode/ModeTaskSupport.h"

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/task/Task.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

v::busdevice::SafetyControl* ModeTaskSupport::safetyControl() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    return bus != nullptr ? bus->firstSafetyControl() : nullptr;
}

void ModeTaskSupport::raiseModeError(Task& task, const char* title, const char* detail) {
    char titleText[LanguageTable::kTextBufferSize];
    char detailText[LanguageTable::kTextBufferSize];
    // Both translations are written to stack buffers that last until the function returns, while
    // the task is given the untranslated detail.
    RCError(0, kErrorCategory, kErrorNumber, LanguageTable::translateInto(title, titleText),
            LanguageTable::translateInto(detail, detailText), RCError::PAUSE, true, false, "", 0, false);
    task.setFixedErrorCode(detail);
}

int ModeTaskSupport::integerMode(const std::string& text) {
    int mode = 0;
    readRequestObject(text, [&](const MoveRequest& req) { mode = req.integer("mode"); });
    return mode;
}

bool ModeTaskSupport::flagMode(const std::string& text) {
    bool mode = false;
    readRequestObject(text, [&](const MoveRequest& req) { mode = req.flag("mode"); });
    return mode;
}

}  // namespace rc::control
