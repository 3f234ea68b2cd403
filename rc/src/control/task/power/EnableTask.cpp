/*
 * Brings the arm's drives into operation as a two-phase state machine that advances one step per
 * run() call. The checks come first in both phases and can end the task at any cycle. m_ready
 * false means the reset phase, which runs the simulation-exit subtask, resets the drives and
 * reseeds the commands; true means the enable phase. m_elapsed serves both phases and is set back
 * to zero between them. Failures found here go through fail(), while a failed subtask passes on
 * its own error text.
 */
#include "control/task/power/EnableTask.h"

#include <algorithm>
#include <cstdio>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "common/CyclePeriods.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"
#include "control/task/power/CommandStateReseed.h"
#include "control/task/power/DriveTaskSupport.h"
#include "control/task/power/PowerDevices.h"

namespace rc::control {

namespace {

using v::busdevice::AxisControl;
using v::busdevice::NCAxis;
using v::busdevice::SafetyControl;

constexpr int kTraceChannel = 0;
constexpr std::size_t kDetailSize = 256;
constexpr std::size_t kShortTextSize = 32;

// Safety states in which the drives may be enabled.
bool safetyAllowsEnable(int state) {
    return state == SafetyControl::Run || state == SafetyControl::Recovery || state == SafetyControl::Stop2 ||
           state == SafetyControl::Reduce;
}

// A board that is not there reports nothing, which no allowed state is.
int safetyState() {
    SafetyControl* safety = PowerDevices::safety();
    return safety != nullptr ? safety->getSafetyStateByPdo() : SafetyControl::Init;
}

// A missing drive counts as Off. It therefore runs into the time limit of the reset phase and is
// an immediate failure in the enable phase.
NCAxis::NCAxisStatus statusOf(AxisControl* axis) { return axis != nullptr ? axis->getAxisStatus() : NCAxis::Off; }

// The drive's error code as its process data reports it (0 without a drive).
unsigned driveErrorCode(AxisControl* axis) { return axis != nullptr ? axis->lastInputs().errorcode : 0u; }

// Raises the record; its reason.
std::string raise(const std::string& title, const char* detail) {
    return RCError(0, 0, EnableTask::kErrEnable, title.c_str(), detail, RCError::PAUSE, true, false, "", 0, false)
        .reason();
}

}  // namespace

EnableTask::EnableTask() : m_modeSwitch(DriveTaskSupport::newModeSwitch()) { translateTexts(); }

EnableTask::EnableTask(const EnableTask& other)
    : TaskHelp(other), m_elapsed(other.m_elapsed), m_ready(other.m_ready), m_modeSwitch(other.m_modeSwitch) {
    // The texts are not copied but looked up again, so each copy carries the translation valid
    // when it was made.
    translateTexts();
}

void EnableTask::translateTexts() {
    m_title = LanguageTable::translate("Robot enable fail");
    m_commDetail =
        LanguageTable::translate("Communication error occured, please power off robot or restart robot system");
    m_brakeDetail =
        LanguageTable::translate("Brake deactive detected, please activate all brakes before enable operation");
    m_safetyPrefix = LanguageTable::translate("Safety state in");
    m_timeoutDetail = LanguageTable::translate("Task timeout");
    m_axisWord = LanguageTable::translate("Axis");
    m_resetFailWord = LanguageTable::translate("reset fail");
}

std::string EnableTask::getDescribe() { return DriveTaskSupport::describe("EnableTask"); }

// The copy and the original share one fresh subtask, so a task made from a
// prototype never shares one with a task made earlier.
std::shared_ptr<Task> EnableTask::copy() {
    m_modeSwitch = DriveTaskSupport::newModeSwitch();
    return std::make_shared<EnableTask>(*this);
}

void EnableTask::run(void*) {
    CrashSignal::pushInt(kTraceChannel, kTraceChecks);
    if (!checksPass()) return;
    if (m_ready) {
        enablePhase();
    } else {
        resetPhase();
    }
}

bool EnableTask::checksPass() {
    if (GlobalValue::s_find_communication_error.load(std::memory_order_relaxed)) {
        fail(m_commDetail.c_str());
        return false;
    }
    // The smaller count keeps the index within the joints that have a brake flag; joints beyond
    // them are not checked here.
    const int brakeJoints = std::min(PowerDevices::jointCount(), kBrakeJoints);
    for (int j = 0; j < brakeJoints; ++j) {
        if (GlobalValue::s_data_robot.brakeState[static_cast<std::size_t>(j)] != 0) {
            fail(m_brakeDetail.c_str());
            return false;
        }
    }
    if (!safetyAllowsEnable(safetyState())) {
        char detail[kDetailSize];
        std::snprintf(detail, sizeof detail, "%s %i", m_safetyPrefix.c_str(), safetyState());
        fail(LanguageTable::translate(detail).c_str());
        return false;
    }
    return true;
}

void EnableTask::resetPhase() {
    CrashSignal::pushInt(kTraceChannel, kTraceReset);
    // Set in advance and withdrawn below by whatever is not finished yet; if nothing withdraws it,
    // this call completes the phase.
    m_ready = true;
    if (m_modeSwitch != nullptr) {
        // The subtask has raised its own error; its reason is this task's.
        if (m_modeSwitch->getTaskState() == Error) {
            m_ready = false;
            setFixedErrorCode(m_modeSwitch->getFixedErrorCode());
            setToEnd(Error);
            return;
        }
        // While the subtask runs, the call returns before m_elapsed is advanced, so its duration
        // does not count against the reset limit.
        if (!m_modeSwitch->isEnded()) {
            m_ready = false;
            m_modeSwitch->run(nullptr);
            return;
        }
    }
    m_elapsed += v::common::kArmCycle;
    const int joints = PowerDevices::jointCount();
    for (int j = 0; j < joints; ++j) {
        AxisControl* axis = PowerDevices::axis(j);
        // Every drive is reset again on each cycle of this phase, including those that already
        // report power, because one slow joint keeps the whole loop repeating.
        if (axis != nullptr) axis->reset();
        if (statusOf(axis) == NCAxis::Powered) continue;
        m_ready = false;
        // The limit is shared by all joints, not granted to each: at 4 ms per cycle it is reached
        // after about 2500 passes, and the first joint found without power is the one reported.
        if (m_elapsed >= kResetTimeout) {
            resetFailure(j);
            return;
        }
    }
    if (!m_ready) return;

    // Must come before the first enable(), or a drive could be given a set-point left over from
    // earlier motion. The controllers restart after the reseed so that they begin from the new
    // values.
    if (RobotState* state = CommandStateReseed::liveState()) {
        for (int j = 0; j < joints; ++j) CommandStateReseed::joint(*state, j);
        CommandStateReseed::cartesian(*state, false);
        CommandStateReseed::externalAxesOnEnable(*state);
    }
    CommandStateReseed::restartControllers();
    // The enable phase measures its stagger and its time limit from zero. Reset time left in here
    // would start several joints at once.
    m_elapsed = 0.0;
}

void EnableTask::enablePhase() {
    CrashSignal::pushInt(kTraceChannel, kTraceEnable);
    m_elapsed += v::common::kArmCycle;
    const int joints = PowerDevices::jointCount();
    // One joint after the other, each driven on every cycle once its turn came.
    for (int j = 0; j < joints; ++j) {
        // Joint index 0 starts at once, index 1 after 0.5 s and index 5 after 2.5 s. The
        // comparison uses total time, so a joint stays in the loop once it has started.
        if (m_elapsed < kJointStagger * j) continue;
        AxisControl* axis = PowerDevices::axis(j);
        if (axis != nullptr && axis->enable()) CrashSignal::pushInt(kTraceChannel, kTraceJointEnabled);
    }
    // Covers all joints, including those whose turn has not come: a waiting drive must keep its
    // power too.
    for (int j = 0; j < joints; ++j) {
        const NCAxis::NCAxisStatus status = statusOf(PowerDevices::axis(j));
        if (status != NCAxis::Error && status != NCAxis::Off) continue;
        // One lost drive takes all of them out of operation before the error is raised, so the arm
        // is not left partly enabled.
        for (int k = 0; k < joints; ++k) {
            if (AxisControl* axis = PowerDevices::axis(k)) axis->disable();
        }
        axisFailure(j);
        return;
    }
    // The reported robot state decides success, not the results of enable(). It is tested before
    // the time limit, so reaching Enable in the last cycle still finishes the task.
    if (GlobalValue::s_state_robot.load(std::memory_order_relaxed) == robot_state::kEnable) {
        DriveTaskSupport::submitSchemeFollowUps(true);
        setToEnd(Finished);
        return;
    }
    if (m_elapsed > kEnableTimeout) fail(m_timeoutDetail.c_str());
}

void EnableTask::fail(const char* detail) {
    setErrorCode(raise(m_title, detail));
    setToEnd(Error);
}

void EnableTask::resetFailure(int joint) {
    AxisControl* axis = PowerDevices::axis(joint);
    char servoText[kDetailSize] = {};
    if (axis != nullptr) axis->getServoErrMsg(servoText);
    char errId[kShortTextSize];
    char errCode[kShortTextSize];
    std::snprintf(errId, sizeof errId, "0x%X", axis != nullptr ? axis->getErrId() : 0u);
    std::snprintf(errCode, sizeof errCode, "0x%X", driveErrorCode(axis));
    char detail[kDetailSize];
    // In untranslated text, joint index 2 gives "Axis 3 reset fail, " followed by the servo
    // message, the error id and the process-data error code, joined by hyphens.
    std::snprintf(detail, sizeof detail, "%s %u %s, %s-%s-%s", m_axisWord.c_str(), static_cast<unsigned>(joint + 1),
                  m_resetFailWord.c_str(), LanguageTable::translate(servoText).c_str(),
                  LanguageTable::translate(errId).c_str(), LanguageTable::translate(errCode).c_str());
    fail(detail);
}

void EnableTask::axisFailure(int joint) {
    AxisControl* axis = PowerDevices::axis(joint);
    char which[kShortTextSize];
    // The joint number is put in before the lookup, so the whole sentence, such as "Axis 3 error
    // detected", is the key to translate.
    std::snprintf(which, sizeof which, "Axis %i error detected", joint + 1);
    char detail[kDetailSize];
    std::snprintf(detail, sizeof detail, "%s, 0x%X-0x%X", LanguageTable::translate(which).c_str(),
                  axis != nullptr ? axis->getErrId() : 0u, driveErrorCode(axis));
    fail(detail);
}

}  // namespace rc::control
