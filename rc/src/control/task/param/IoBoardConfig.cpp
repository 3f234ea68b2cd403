/*
 * Picks the I/O board control that setting tasks write to, and turns a refused write into an error
 * record whose reason becomes the task's error text.
 */
#include "control/task/param/IoBoardConfig.h"

#include <cstdio>
#include <string>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/task/Task.h"

namespace rc::control {

v::busdevice::IOControl* IoBoardConfig::firstBoard() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    // The emptiness test has to precede front(), which is undefined on an empty container.
    if (bus == nullptr || bus->io_controls.empty()) return nullptr;
    return bus->io_controls.front();
}

void IoBoardConfig::raiseRefused(Task& task, std::uint32_t number, const char* title, const char* reason, int code) {
    char codeText[32];
    // The cast prints a negative code as its bit pattern: kBoardAbsent, -1, becomes 0xFFFFFFFF.
    std::snprintf(codeText, sizeof codeText, "0x%X", static_cast<unsigned>(code));
    const std::string reasonTranslated = Globalization::T(reason);
    const std::string codeTranslated = Globalization::T(codeText);
    char detail[256];
    // A long translation is cut at 255 characters.
    std::snprintf(detail, sizeof detail, "%s, %s", reasonTranslated.c_str(), codeTranslated.c_str());
    const std::string t = Globalization::T(title);
    task.setErrorCode(
        RCError(0, kErrorCategory, number, t.c_str(), detail, RCError::PAUSE, true, false, "", 0, false).reason());
}

}  // namespace rc::control
