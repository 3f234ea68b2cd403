#include "control/task/eaxis/EAxisEnableTasks.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotState.h"
#include "control/task/SetupRequest.h"
#include "control/task/power/PowerTaskLinks.h"

namespace rc::control {

namespace {

using v::busdevice::EAxisControl;
using v::busdevice::NCAxis;

constexpr int kAxesPerScheme = 3;
constexpr std::size_t kDetailSize = 256;

// One record of this family; `translated` passes message and detail through
// the language table into fixed buffers (no allocation on the cycle). The
// task's reply gives the detail, or the message when there is none: the
// cycle's fixed reasons stay untranslated, and the record in the error list
// has both.
void raise(Task& task, const char* message, const char* detail, bool translated) {
    task.setFixedErrorCode(detail[0] != '\0' ? detail : message);
    char title[LanguageTable::kTextBufferSize];
    char text[LanguageTable::kTextBufferSize];
    if (translated) {
        message = LanguageTable::translateInto(message, title);
        detail = LanguageTable::translateInto(detail, text);
    }
    RCError(0, 0, 0, message, detail, RCError::PAUSE, true, false, "", 0, false);
}

void raiseResetFailed(Task& task, const EAxisControl& axis) {
    task.setFixedErrorCode("EAxis reset fail");
    char reason[LanguageTable::kTextBufferSize];
    char detail[kDetailSize];
    std::snprintf(detail, sizeof detail, "%s, 0x%X", LanguageTable::translateInto("EAxis reset fail", reason),
                  static_cast<unsigned>(axis.driveErrorCode()));
    char title[LanguageTable::kTextBufferSize];
    RCError(0, 0, 0, LanguageTable::translateInto("EAxis enable fail", title), detail, RCError::PAUSE, true, false,
            "", 0, false);
}

bool limitPassed(double& elapsed, double cycle, double limit) {
    elapsed += cycle;
    return elapsed > limit;
}

void configMoveControl() {
    if (PowerControllers* controllers = PowerTaskLinks::controllers()) controllers->configMoveControl();
}

// Command := feedback, velocity and acceleration 0, for the robot state's
// entry `e` of the configured (or the virtual) arrays.
void synchronise(bool isVirtual, std::size_t e) {
    RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    if (state == nullptr || e >= RobotState::kEAxisSlots) return;
    if (isVirtual) {
        state->virtualEaxisCommandPosition[e] = state->virtualEaxisPosition[e];
        state->virtualEaxisCommandVelocity[e] = 0.0;
        state->virtualEaxisCommandAcceleration[e] = 0.0;
    } else {
        state->eaxisCommandPosition[e] = state->eaxisPosition[e];
        state->eaxisCommandVelocity[e] = 0.0;
        state->eaxisCommandAcceleration[e] = 0.0;
    }
}

// The schemes as the cycle was handed them (configured or virtual), with
// their slots' axes: the lists themselves may be changing on another thread.
std::size_t schemeCount(const EAxisSchemeView& view, bool isVirtual) {
    return isVirtual ? view.virtualCount : view.configuredCount;
}
int dofAt(const EAxisSchemeView& view, bool isVirtual, std::size_t i) {
    if (isVirtual) return view.virtualAxes[i] != nullptr ? 1 : 0;
    return view.configuredDof[i];
}
EAxisControl* axisAt(const EAxisSchemeView& view, bool isVirtual, std::size_t i, int slot) {
    if (slot < 0 || slot >= dofAt(view, isVirtual, i)) return nullptr;
    return isVirtual ? view.virtualAxes[i] : view.configuredAxes[i][static_cast<std::size_t>(slot)];
}

// Visits every slot of the handed-over schemes holding an axis called `name`.
template <class Visit>
bool forEachSlotNamed(bool isVirtual, const std::string& name, Visit visit) {
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    bool matched = false;
    for (std::size_t i = 0; i < schemeCount(view, isVirtual); ++i) {
        for (int j = 0; j < dofAt(view, isVirtual, i); ++j) {
            EAxisControl* axis = axisAt(view, isVirtual, i, j);
            if (axis == nullptr || axis->getName() != name) continue;
            matched = true;
            if (!visit(static_cast<int>(i), j, *axis)) return true;
        }
    }
    return matched;
}

// The first configured scheme called `name`, with its place.
EAxisScheme* findScheme(const std::string& name, int& index) {
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t i = 0; i < view.configuredCount; ++i) {
        if (view.configured[i] && view.configured[i]->getEAxisSchemeName() == name) {
            index = static_cast<int>(i);
            return view.configured[i];
        }
    }
    return nullptr;
}

// The configured scheme at `index`, or null.
EAxisScheme* configuredAt(int index) {
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    if (index < 0 || static_cast<std::size_t>(index) >= view.configuredCount) return nullptr;
    return view.configured[static_cast<std::size_t>(index)];
}

bool noConfiguredScheme() { return cycleEAxisSchemeLists().configuredCount == 0; }

}  // namespace

// ---- shared ----

template <int Sub>
void EAxisEnableBase<Sub>::fromString(const std::string& text) {
    const typename Task::RequestHeader header = Task::parseRequestHeader(text);
    std::string readName;
    readSetupRequest(text, [&](const SetupRequest& req) { readName = req.text("name"); });
    this->applyRequestHeader(header);
    name = std::move(readName);
}

template <int Sub>
typename EAxisEnableBase<Sub>::SimulationStep EAxisEnableBase<Sub>::simulationStep() {
    started = true;
    simulation->mode = false;
    if (simulation->isEnded() && simulation->getTaskState() == Task::Error) {
        started = false;
        this->setToEnd(Task::Error);
        return SimulationStep::Failed;
    }
    if (!simulation->isEnded()) {
        started = false;
        simulation->run(nullptr);
        return SimulationStep::Running;
    }
    return SimulationStep::Passed;
}

template class EAxisEnableBase<1>;
template class EAxisEnableBase<2>;
template class EAxisEnableBase<6>;
template class EAxisEnableBase<7>;

// ---- "enableEAxis" ----

void enableEAxisTask::run(void*) {
    if (!started) {
        resetPhase();
    } else {
        enablePhase();
    }
}

void enableEAxisTask::resetPhase() {
    if (simulationStep() != SimulationStep::Passed) return;
    const bool timedOut = limitPassed(elapsed, v::common::kArmCycle, kTimeLimit);
    if (v::busdevice::BusControl* bus = GlobalValue::s_buscontrol) {
        for (EAxisControl* axis : bus->eaxis_controls) {
            if (axis == nullptr || axis->getName() != name) continue;
            (void)axis->reset();
            if (axis->getAxisStatus() == NCAxis::Powered) continue;
            if (timedOut) {
                raiseResetFailed(*this, *axis);
                setToEnd(Error);
                return;
            }
            started = false;
        }
    }
    if (!started) return;
    const auto remember = [this](bool isVirtual) {
        return [this, isVirtual](int i, int j, EAxisControl&) {
            schemeIndex = i;
            axisIndex = j;
            synchronise(isVirtual, isVirtual ? static_cast<std::size_t>(i + j)
                                             : static_cast<std::size_t>(kAxesPerScheme * i + j));
            return true;
        };
    };
    inScheme = forEachSlotNamed(false, name, remember(false));
    if (!inScheme) inVirtual = forEachSlotNamed(true, name, remember(true));
    if (inScheme || inVirtual) {
        configMoveControl();
        elapsed = 0.0;
        return;
    }
    raise(*this, "Target eaxis not found", "", true);
    setToEnd(Error);
}

void enableEAxisTask::enablePhase() {
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    EAxisControl* axis = nullptr;
    if (schemeIndex >= 0 && static_cast<std::size_t>(schemeIndex) < schemeCount(view, !inScheme))
        axis = axisAt(view, !inScheme, static_cast<std::size_t>(schemeIndex), axisIndex);
    if (axis == nullptr || axis->getName() != name) {
        // The scheme lists changed under the task.
        raise(*this, "Target eaxis not found", "", true);
        setToEnd(Error);
        return;
    }
    axis->switchPower(true);
    (void)axis->enable();
    axis->setMotionMode(NCAxis::kCyclicPosition);
    if (axis->getAxisStatus() == NCAxis::Enabled && axis->getMotionMode() == NCAxis::kCyclicPosition) {
        setToEnd(Finished);
        return;
    }
    if (limitPassed(elapsed, v::common::kArmCycle, kTimeLimit)) {
        axis->switchPower(false);
        (void)axis->disable();
        raise(*this, "EAxis enable fail", "Task timeout", true);
        setToEnd(Error);
    }
}

// ---- "disableEAxis" ----

void disableEAxisTask::run(void*) {
    if (!started) {
        (void)simulationStep();
        return;
    }
    bool powered = false;
    const auto disable = [&powered](int, int, EAxisControl& axis) {
        axis.switchPower(false);
        (void)axis.disable();
        powered = axis.getAxisStatus() == NCAxis::Powered;
        return !powered;
    };
    bool matched = forEachSlotNamed(false, name, disable);
    if (!matched && !powered) matched = forEachSlotNamed(true, name, disable);
    if (powered) {
        setToEnd(Finished);
        return;
    }
    if (!matched) {
        raise(*this, "Target eaxis not found", "", true);
        setToEnd(Error);
        return;
    }
    if (limitPassed(elapsed, v::common::kArmCycle, kTimeLimit)) {
        raise(*this, "EAxis disable fail", "Task timeout", true);
        setToEnd(Error);
    }
}

// ---- "enableEAxisScheme" ----

void enableEAxisSchemeTask::run(void*) {
    if (noConfiguredScheme()) {
        raise(*this, "Enable eaxis scheme error", "No eaxis scheme exists", false);
        setToEnd(Error);
        return;
    }
    if (!started) {
        started = true;
        int index = 0;
        EAxisScheme* scheme = findScheme(name, index);
        if (scheme == nullptr) {
            raise(*this, "Enable eaxis scheme error", "Target eaxis scheme not found", false);
            setToEnd(Error);
            return;
        }
        for (int j = 0; j < cycleEAxisSchemeLists().configuredDof[static_cast<std::size_t>(index)]; ++j)
            synchronise(false, static_cast<std::size_t>(kAxesPerScheme * index + j));
        schemeIndex = index;
        if (simulationStep() != SimulationStep::Passed) return;
        configMoveControl();
        countCycle();
        return;
    }
    EAxisScheme* found = configuredAt(schemeIndex);
    if (found == nullptr) {
        raise(*this, "Enable eaxis scheme error", "Target eaxis scheme not found", false);
        setToEnd(Error);
        return;
    }
    EAxisScheme& scheme = *found;
    (void)scheme.enableScheme();
    if (scheme.getEAxisSchemeActiveState()) {
        setToEnd(Finished);
        return;
    }
    countCycle();
}

void enableEAxisSchemeTask::countCycle() {
    if (!limitPassed(elapsed, v::common::kArmCycle, kTimeLimit)) return;
    if (EAxisScheme* scheme = configuredAt(schemeIndex)) (void)scheme->disableScheme();
    raise(*this, "EAxis scheme enable fail", "Task timeout", true);
    setToEnd(Error);
}

// ---- "disableEAxisScheme" ----

void disableEAxisSchemeTask::run(void*) {
    if (noConfiguredScheme()) {
        raise(*this, "Disable eaxis scheme error", "No eaxis scheme exists", false);
        setToEnd(Error);
        return;
    }
    if (!started) {
        (void)simulationStep();
        return;
    }
    int index = 0;
    EAxisScheme* scheme = findScheme(name, index);
    if (scheme == nullptr) {
        raise(*this, "Disable eaxis scheme error", "Target eaxis scheme not found", false);
        setToEnd(Error);
        return;
    }
    (void)scheme->disableScheme();
    if (!scheme->getEAxisSchemeActiveState()) {
        setToEnd(Finished);
        return;
    }
    if (limitPassed(elapsed, v::common::kArmCycle, kTimeLimit)) {
        raise(*this, "EAxis scheme disable fail", "Task timeout", true);
        setToEnd(Error);
    }
}

}  // namespace rc::control
