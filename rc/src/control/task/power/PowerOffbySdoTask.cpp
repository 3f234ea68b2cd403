/*
 * Performs the whole power-off in one blocking call, with the board's return code deciding between
 * error and success. The isolation flag is raised before the first drive is touched and lowered on
 * both exits.
 */
#include "control/task/power/PowerOffbySdoTask.h"

#include <cstdio>
#include <thread>

#include "busdevice/control/safety/SafetyControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/task/power/PowerDevices.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {
constexpr std::size_t kCodeTextSize = 32;
}

void PowerOffbySdoTask::run(void*) {
    GlobalValue::s_servo_error_isolation = true;
    PowerDevices::powerOffSequence();
    v::busdevice::SafetyControl* safety = PowerDevices::safety();
    // Without a safety board there is nothing that could switch the power.
    const int code = safety != nullptr ? safety->powerOffBySdo() : v::busdevice::SafetyControl::kNotAvailable;
    // Any nonzero code ends the task without the pause or the second sequence; the drives have
    // already been through the first one.
    if (code != 0) {
        char text[kCodeTextSize];
        std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
        const std::string title = LanguageTable::translate("Robot power off fail");
        setErrorCode(
            RCError(0, 0, kErrSdoPowerOff, title.c_str(), text, RCError::PAUSE, true, false, "", 0, false).reason());
        GlobalValue::s_servo_error_isolation = false;
        setToEnd(Error);
        return;
    }
    RTT::os::Clock::sleepFor(kSettleTime);
    // Repeats the sequence on the drives after the pause, while their expected errors are still
    // isolated.
    PowerDevices::powerOffSequence();
    GlobalValue::s_servo_error_isolation = false;
    setToEnd(Finished);
}

}  // namespace rc::control
