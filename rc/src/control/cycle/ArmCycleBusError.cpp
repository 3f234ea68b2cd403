// Drive faults of the arm and the external axes: each fault is reported once,
// on the tick it appears, with the drive's own error id and CiA 402 error
// code; the result tells the safety-board monitor whether any drive is in
// fault now, so that it can request a category-1 stop.
//
// Real-time: nothing here allocates or blocks, the tick a fault appears
// included: its texts are translated into fixed buffers without waiting for
// the language loader.
#include <algorithm>
#include <cstdio>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/cycle/ArmCycle.h"
#include "control/model/RobotState.h"

namespace rc::control {

namespace {

constexpr int kRobotUpdate = robot_state::kUpdate;

// Arm joint n and external axis n share the number n << 8 in one category.
constexpr std::uint32_t kDriveErrorCategory = 162;
constexpr unsigned int kDriveNumberShift = 8;
constexpr int kNoErrorType = 0;
constexpr std::size_t kServoTextSize = 256;
constexpr std::size_t kCodeTextSize = 32;
constexpr std::size_t kTextSize = 256;

bool inFault(int status) { return status == v::busdevice::NCAxis::Error; }

}  // namespace

int ArmCycle::readBusError() {
    if (GlobalValue::s_state_robot.load(std::memory_order_relaxed) == kRobotUpdate) return 0;
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    const bool reporting = !GlobalValue::s_find_communication_error.load(std::memory_order_relaxed);
    int result = 0;

    // Arm drives, by the live state's axis status.
    if (liveState) {
        const int configured = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
        const std::size_t joints =
            configured > 0 ? std::min(static_cast<std::size_t>(configured), kJointSlots) : std::size_t{0};
        for (std::size_t i = 0; i < joints; ++i) {
            const bool fault = inFault(liveState->axisStatus[i]);
            if (driveFaultEdge[i](fault) == EdgeTrigger<bool>::kRise && reporting) {
                v::busdevice::AxisControl* axis = bus && i < bus->axis_controls.size() ? bus->axis_controls[i] : nullptr;
                char servoText[kServoTextSize] = {};
                if (axis) axis->getServoErrMsg(servoText);
                char idText[kCodeTextSize];
                std::snprintf(idText, sizeof idText, "0x%X", axis ? axis->getErrId() : 0u);
                char codeText[kCodeTextSize];
                std::snprintf(codeText, sizeof codeText, "0x%X", driveInputs[i].errorcode);
                const unsigned int n = static_cast<unsigned int>(i + 1);
                char axisWord[LanguageTable::kTextBufferSize];
                char abnormal[LanguageTable::kTextBufferSize];
                char idTranslated[LanguageTable::kTextBufferSize];
                char codeTranslated[LanguageTable::kTextBufferSize];
                char message[kTextSize];
                std::snprintf(message, sizeof message, "%s %u %s, %s-%s",
                              LanguageTable::translateInto("Axis", axisWord), n,
                              LanguageTable::translateInto("status abnormal", abnormal),
                              LanguageTable::translateInto(idText, idTranslated),
                              LanguageTable::translateInto(codeText, codeTranslated));
                char detail[LanguageTable::kTextBufferSize];
                LanguageTable::translateInto(servoText, detail);
                RCError(0, kDriveErrorCategory, n << kDriveNumberShift, message, detail, RCError::PAUSE, true,
                        true, "", kNoErrorType, true);
            }
            if (fault) result = 1;
        }
    }

    // External-axis drives, by their own axis status.
    if (bus) {
        for (std::size_t k = 0; k < bus->eaxis_controls.size(); ++k) {
            const v::busdevice::EAxisControl* axis = bus->eaxis_controls[k];
            if (!axis) continue;
            const bool fault = inFault(axis->getAxisStatus());
            if (fault) result = 1;
            // Axes beyond the imaged ones have no edge memory: counted, not
            // reported.
            if (k >= kEAxisDriveSlots) continue;
            if (eaxisFaultEdge[k](fault) != EdgeTrigger<bool>::kRise || !reporting) continue;
            char abnormal[LanguageTable::kTextBufferSize];
            char message[kTextSize];
            std::snprintf(message, sizeof message, "%s %s", axis->getName().c_str(),
                          LanguageTable::translateInto("status abnormal", abnormal));
            char idText[kCodeTextSize];
            std::snprintf(idText, sizeof idText, "0x%x", axis->getErrId());
            char codeText[kCodeTextSize];
            std::snprintf(codeText, sizeof codeText, "0x%x", eaxisDriveInputs[k].errorcode);
            char idTranslated[LanguageTable::kTextBufferSize];
            char codeTranslated[LanguageTable::kTextBufferSize];
            char detail[kTextSize];
            std::snprintf(detail, sizeof detail, "%s-%s", LanguageTable::translateInto(idText, idTranslated),
                          LanguageTable::translateInto(codeText, codeTranslated));
            const unsigned int n = static_cast<unsigned int>(k + 1);
            RCError(0, kDriveErrorCategory, n << kDriveNumberShift, message, detail, RCError::STOP, true, true, "",
                    kNoErrorType, false);
        }
    }
    return result;
}

}  // namespace rc::control
