#include "control/model/EAxisSchemeTick.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/EAxisScheme.h"
#include "control/model/RobotState.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kProcessCategory = 0;
constexpr std::uint32_t kProcessNumber = 0;
constexpr int kNoErrorType = 0;

constexpr char kInputError[] = "External axis input process error";
constexpr char kVirtualInputError[] = "Virtual external axis input process error";
constexpr char kOutputError[] = "External axis output process error";
constexpr char kVirtualOutputError[] = "Virtual external axis output process error";

// Entries of the robot state's arrays per configured scheme.
constexpr std::size_t kAxesPerScheme = EAxisScheme::kSlots;

using SchemeList = std::vector<std::shared_ptr<EAxisScheme>>;

void raiseProcessError(const char* title, int code) {
    char titleText[LanguageTable::kTextBufferSize];
    char codeText[32];
    char detailText[LanguageTable::kTextBufferSize];
    std::snprintf(codeText, sizeof codeText, "0x%x", static_cast<unsigned>(code));
    RCError(0, kProcessCategory, kProcessNumber, LanguageTable::translateInto(title, titleText, sizeof titleText),
            LanguageTable::translateInto(codeText, detailText, sizeof detailText), RCError::PAUSE, true, false, "",
            kNoErrorType, true);
    GlobalValue::s_safety_stop1 = true;
    GlobalValue::s_safety_stop1_finish = false;
}

}  // namespace

void eaxisSchemesInput(RobotState* state) {
    const SchemeList& schemes = GlobalValue::s_eaxis_scheme_vec;
    for (std::size_t s = 0; s < schemes.size(); ++s) {
        EAxisScheme* scheme = schemes[s].get();
        if (scheme == nullptr) continue;
        if (const int code = scheme->inputUpdate()) raiseProcessError(kInputError, code);
        if (state == nullptr || kAxesPerScheme * s + kAxesPerScheme > RobotState::kEAxisSlots) continue;
        for (std::size_t a = 0; a < kAxesPerScheme; ++a) {
            const auto slot = static_cast<unsigned char>(a);
            const std::size_t e = kAxesPerScheme * s + a;
            state->eaxisPosition[e] = scheme->getEAxisPos(slot);
            state->eaxisVelocity[e] = scheme->getEAxisVel(slot);
            state->eaxisAcceleration[e] = scheme->getEAxisAcc(slot);
        }
    }
    const SchemeList& virtualSchemes = GlobalValue::s_virtual_eaxis_scheme;
    for (std::size_t v = 0; v < virtualSchemes.size(); ++v) {
        EAxisScheme* scheme = virtualSchemes[v].get();
        if (scheme == nullptr) continue;
        if (const int code = scheme->inputUpdate()) raiseProcessError(kVirtualInputError, code);
        if (state == nullptr || v >= RobotState::kEAxisSlots) continue;
        state->virtualEaxisPosition[v] = scheme->getEAxisPos(0);
        state->virtualEaxisVelocity[v] = scheme->getEAxisVel(0);
        state->virtualEaxisAcceleration[v] = scheme->getEAxisAcc(0);
    }
}

void eaxisSchemesOutput(const RobotState& state) {
    const SchemeList& schemes = GlobalValue::s_eaxis_scheme_vec;
    for (std::size_t s = 0; s < schemes.size() && kAxesPerScheme * (s + 1) <= RobotState::kEAxisSlots; ++s) {
        EAxisScheme* scheme = schemes[s].get();
        if (scheme == nullptr) continue;
        const std::size_t axes = static_cast<std::size_t>(std::max(0, scheme->getEAxisSchemeDof()));
        for (std::size_t a = 0; a < axes && a < kAxesPerScheme; ++a) {
            const auto slot = static_cast<unsigned char>(a);
            const std::size_t e = kAxesPerScheme * s + a;
            scheme->setEAxisPos(slot, state.eaxisCommandPosition[e]);
            scheme->setEAxisVel(slot, state.eaxisCommandVelocity[e]);
            scheme->setEAxisAcc(slot, state.eaxisCommandAcceleration[e]);
        }
        if (const int code = scheme->outputSend()) raiseProcessError(kOutputError, code);
    }
    const SchemeList& virtualSchemes = GlobalValue::s_virtual_eaxis_scheme;
    for (std::size_t v = 0; v < virtualSchemes.size() && v < RobotState::kEAxisSlots; ++v) {
        EAxisScheme* scheme = virtualSchemes[v].get();
        if (scheme == nullptr) continue;
        const std::size_t axes = static_cast<std::size_t>(std::max(0, scheme->getEAxisSchemeDof()));
        for (std::size_t a = 0; a < axes && v + a < RobotState::kEAxisSlots; ++a) {
            const auto slot = static_cast<unsigned char>(a);
            scheme->setEAxisPos(slot, state.virtualEaxisCommandPosition[v + a]);
            scheme->setEAxisVel(slot, state.virtualEaxisCommandVelocity[v + a]);
            scheme->setEAxisAcc(slot, state.virtualEaxisCommandAcceleration[v + a]);
        }
        if (const int code = scheme->outputSend()) raiseProcessError(kVirtualOutputError, code);
    }
}

}  // namespace rc::control
