/*
 * Makes one power-on attempt per call of run(). A call first clears a Stop0, ends the task on a
 * Stop1, and otherwise requests power; a request that is not granted is simply made again on the
 * next call until the time is used up. Both constructors look up the texts, so run() only reads
 * finished strings.
 */
#include "control/task/power/PowerOnByPDOTask.h"

#include "busdevice/control/safety/SafetyControl.h"
#include "common/CyclePeriods.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/task/power/PowerDevices.h"

namespace rc::control {

namespace {

using v::busdevice::SafetyControl;

void raise(unsigned number, const std::string& title, const std::string& detail) {
    RCError(0, 0, number, title.c_str(), detail.c_str(), RCError::PAUSE, true, false, "", 0, false);
}

}  // namespace

PowerOnByPDOTask::PowerOnByPDOTask() { translateTexts(); }

// A copy is what gets submitted; its texts follow the language in force now.
PowerOnByPDOTask::PowerOnByPDOTask(const PowerOnByPDOTask& other) : TaskCopy(other), m_elapsed(other.m_elapsed) {
    translateTexts();
}

void PowerOnByPDOTask::translateTexts() {
    m_title = LanguageTable::translate("Robot power on error");
    m_stop1Detail = LanguageTable::translate("Safety stop1 triggered, please restore the emergency stop");
    m_timeoutDetail = LanguageTable::translate("Task timeout");
}

void PowerOnByPDOTask::run(void*) {
    SafetyControl* safety = PowerDevices::safety();
    if (safety != nullptr) {
        safety->resetStop0ByPdo();
        if (safety->getSafetyStateByPdo() == SafetyControl::Stop1) {
            safety->powerOffByPdo();
            raise(kErrPowerOn, m_title, m_stop1Detail);
            setFixedErrorCode("Safety stop1 triggered, please restore the emergency stop");
            setToEnd(Error);
            return;
        }
        if (safety->getSafetyStateByPdo() == SafetyControl::Stop0) {
            safety->resetStop0ByPdo();
        } else if (safety->powerOnByPdo()) {
            PowerDevices::switchJointsOn();
            setToEnd(Finished);
            return;
        }
    }
    // Time is counted in calls, not read from a clock, so kTimeout holds only if run() is called
    // once per kArmCycle. Without a safety board no branch above is taken, and the task ends here
    // by timeout, with no power-off call to make.
    m_elapsed += v::common::kArmCycle;
    if (m_elapsed > kTimeout) {
        if (safety != nullptr) safety->powerOffByPdo();
        raise(kErrPowerOn, m_title, m_timeoutDetail);
        setFixedErrorCode("Task timeout");
        setToEnd(Error);
    }
}

}  // namespace rc::control
