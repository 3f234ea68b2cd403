// The power board's state frame: readings into the power record, and the
// warnings, safety stops and errors that changes of its status bits raise.
#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/bus/SerialControlHandler.h"
#include "control/filesystem/Globalization.h"

namespace rc::control {

namespace {

// Status bytes A to D are frame bytes 6 to 9.
enum StatusByte : int { kA = 0, kB = 1, kC = 2, kD = 3 };
constexpr std::size_t kStatusOffset = 6;

struct StatusBit {
    StatusByte byte;
    int bit;
};

// Detection bits in the order their errors are raised; the two fields come
// between the fifth and the sixth.
struct DetectionBit {
    StatusBit where;
    const char* text;
};
constexpr std::size_t kDetectionBeforeFields = 5;
constexpr DetectionBit kDetectionBits[] = {
    {{kB, 2}, "001"}, {{kC, 4}, "002"}, {{kD, 1}, "003"}, {{kB, 4}, "004"}, {{kB, 7}, "005"},
    {{kB, 6}, "021"}, {{kA, 7}, "022"}, {{kD, 7}, "023"}, {{kB, 1}, "024"}, {{kB, 3}, "025"},
    {{kD, 0}, "026"}, {{kC, 7}, "027"}, {{kC, 5}, "028"}, {{kB, 5}, "IO board hardware is incompatible"},
};
constexpr std::size_t kDetectionBitCount = sizeof(kDetectionBits) / sizeof(kDetectionBits[0]);
static_assert(kDetectionBitCount == 14, "one trigger per detection bit");

// Texts of the two-bit field A0-A1 and the four-bit field A2-A5; null: no text.
constexpr const char* kField2Texts[4] = {nullptr, "006", "007", "008"};
constexpr const char* kField4Texts[16] = {nullptr, "009", "010", "011", nullptr, "012", "013", "014",
                                          nullptr, "015", "016", "017", nullptr, "018", "019", "020"};

constexpr int kControllerTypeBasic = 0;  // no trackers, no detection
constexpr int kDetectionFromVersion = 32;  // board version (major * 10 + minor) above which detection is on
constexpr float kTenth = 0.1f;
constexpr float kHundredth = 0.01f;

std::uint16_t word(const std::uint8_t* frame, std::size_t at) {
    return static_cast<std::uint16_t>(frame[at] | (frame[at + 1] << 8));
}

void raiseBoardError(std::uint32_t code, const char* title, const char* detail, RCError::RcEvent event) {
    const std::string t = Globalization::T(title);
    const std::string d = detail[0] == '\0' ? std::string() : Globalization::T(detail);
    RCError(0, (code >> 16) & 0xFFu, code & 0xFFFFu, t.c_str(), d.c_str(), event, true, false, "", 0, false);
}

std::string withValue(const char* text, float value) {
    char number[64];
    std::snprintf(number, sizeof(number), "%f", static_cast<double>(value));
    return Globalization::T(text) + number;
}

}  // namespace

void SerialControlHandler::safetyStop1() {
    GlobalValue::s_safety_stop1.store(true);
    GlobalValue::s_safety_stop1_finish.store(false);
}

void SerialControlHandler::analypowerSupplystate(const std::uint8_t* frame) {
    if (frame == nullptr) return;
    const std::uint8_t* status = frame + kStatusOffset;
    auto bit = [status](StatusBit b) { return ((status[b.byte] >> b.bit) & 1) != 0; };
    auto bitOf = [&bit](StatusByte byte, int n) { return bit(StatusBit{byte, n}); };

    // 1. Readings and states.
    PowerSpyValue& r = power_record;
    r.temperatureValue = word(frame, 10) * kTenth;
    r.voltageValue48V = word(frame, 12) * kHundredth;
    r.currentValue48V = word(frame, 14) * kHundredth;
    r.voltageValueV1 = word(frame, 16) * kHundredth;
    r.currentValueV1 = word(frame, 18) * kHundredth;
    r.voltageMin48V = word(frame, 20) * kHundredth;
    r.voltageMax48V = word(frame, 22) * kHundredth;
    r.powerMax48V = word(frame, 24) * kHundredth;
    r.currentStateV1 = bitOf(kC, 6) ? 1 : 0;
    r.currentState2A = bitOf(kD, 1) ? 1 : 0;
    r.currentState2B = bitOf(kD, 2) ? 1 : 0;
    r.feedbackState = bitOf(kD, 3);
    r.fanState = bitOf(kA, 6);
    r.powerState = bitOf(kB, 0);
    const int controller_type = GlobalValue::s_controller_type.load();
    const bool c0 = bitOf(kC, 0);
    if (controller_type == kControllerTypeBasic)
        r.temperatureState = c0 ? 1 : 0;
    else
        r.temperatureState = !c0 ? 0 : (bitOf(kD, 6) ? 2 : 1);
    r.currentState48V = bitOf(kC, 3) ? 1 : 0;
    const bool under = bitOf(kC, 1);
    const bool over = bitOf(kC, 2);
    r.voltageState48V = (under && !over) ? 1 : ((over && !under) ? 2 : 0);
    precharge = bitOf(kD, 4) && bitOf(kD, 5);

    // 2.
    if (precharge_trigger(precharge) == EdgeTrigger<bool>::kRise)
        raiseBoardError(kErrPrecharge, "Power control board error",
                        "Precharge resistor is overheated, please turn off the 220V power supply, then restart system",
                        RCError::PAUSE);
    // 3., 4.
    const int temperature_edge = temperature_trigger(r.temperatureState);
    if (r.temperatureState == 2 && temperature_edge == EdgeTrigger<int>::kRise)
        raiseBoardError(kErrBoardTemperature, "Power control board error",
                        "Temperature of power control board is too high, please turn off the 220V power supply, "
                        "then restart system",
                        RCError::PAUSE);
    else if (r.temperatureState == 1 && temperature_edge != EdgeTrigger<int>::kNoEdge)
        logInfo(Globalization::T("The temperature of the cabinet is high"));
    // 5.
    if (overcurrent48_trigger(r.currentState48V) == EdgeTrigger<int>::kRise)
        raiseBoardError(kErrOvercurrent48V, "Power control board error", "The 48V is overcurrent", RCError::NONE);
    // 6.
    if (overcurrent24_trigger(r.currentStateV1) == EdgeTrigger<int>::kRise)
        logInfo(Globalization::T("The 24V is overcurrent"));
    // 7.
    if (voltage48_trigger(r.voltageState48V) != EdgeTrigger<int>::kNoEdge) {
        if (r.voltageState48V == 1) logInfo(Globalization::T("The 48V is undervoltage"));
        if (r.voltageState48V == 2) logInfo(Globalization::T("The 48V is overvoltage"));
    }
    // 8.
    if (controller_type == kControllerTypeBasic) return;

    // 9.
    if (r.voltageMin48V < min_48v_tracker) {
        min_48v_tracker = r.voltageMin48V;
        logDebug(withValue("The 48V min value is ", r.voltageMin48V));
    }
    if (r.voltageMax48V > max_48v_tracker) {
        max_48v_tracker = r.voltageMax48V;
        logDebug(withValue("The 48V max value is ", r.voltageMax48V));
    }
    if (r.powerMax48V > power_max_48v_tracker) {
        power_max_48v_tracker = r.powerMax48V;
        logDebug(withValue("The 48V power max value is ", r.powerMax48V));
    }

    // 10. Older boards do not report detection results.
    if (board_version[0].load() * 10 + board_version[1].load() <= kDetectionFromVersion) return;

    // 11.
    if (fault_mode_trigger(bitOf(kD, 2)) == EdgeTrigger<bool>::kRise) {
        safetyStop1();
        raiseBoardError(kErrFaultMode,
                        "Power control board has entered a fault mode. Please turn off the 220V power supply, then "
                        "restart system",
                        "", RCError::PAUSE);
    }

    // 12.
    auto detected = [this](const char* text) {
        safetyStop1();
        if (text != nullptr)
            raiseBoardError(kErrDetection, "Power supply detection failure", text, RCError::NONE);
    };
    auto detectionBit = [&](std::size_t i) {
        if (detection_triggers[i](bit(kDetectionBits[i].where)) == EdgeTrigger<bool>::kRise)
            detected(kDetectionBits[i].text);
    };
    for (std::size_t i = 0; i < kDetectionBeforeFields; ++i) detectionBit(i);
    const int field2 = status[kA] & 0x03;
    if (detection2_trigger(field2) != EdgeTrigger<int>::kNoEdge) detected(kField2Texts[field2]);
    const int field4 = (status[kA] >> 2) & 0x0F;
    if (detection4_trigger(field4) != EdgeTrigger<int>::kNoEdge) detected(kField4Texts[field4]);
    for (std::size_t i = kDetectionBeforeFields; i < kDetectionBitCount; ++i) detectionBit(i);
}

}  // namespace rc::control
