#pragma once
// The two records a robot event rule is made of: the condition watched
// (EventData) and what happens when it holds (ActionData). The rules
// document, the rule tasks and the registry exchange rules in this form.
//
// Plain values; no ownership, no threading of their own.
#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::control {

// What a rule watches.
enum RobotEventType : std::int32_t {
    kAnalogCurrentInputEvent = 0,  // num: analog input 0..3; value: threshold (mA)
    kAnalogVoltageInputEvent = 1,  // num: analog input 0..3; value: threshold 0..10 (V)
    kProgramStatusEvent = 2,       // value: 0 stopped, 1 paused, 2 running
    kBoolRegisterInputEvent = 3,   // num: bool input register 0..63; value: 1 falling, 2 rising
    kWordRegisterInputEvent = 4,   // num: word input register 0..31; value: threshold 0..65535
    kFloatRegisterInputEvent = 5,  // num: float input register 0..31; value: threshold
    kEndSpeedEvent = 6,            // value: TCP speed threshold (m/s)
    kJointTorqueEvent = 7,         // num: joint; value: torque threshold
    kCustomEvent = 8,              // custom: the name motion code raises
    kEventTypeCount = 9,
};

// What a rule does.
enum RobotActionType : std::int32_t {
    kAnalogCurrentOutputAction = 0,  // num: analog output 0..3; value: 4..20 mA
    kAnalogVoltageOutputAction = 1,  // num: analog output 0..3; value: 0..10 V
    kFunDigitalOutputAction = 2,     // num: controller digital output; value: 1 (or 0) off, else on
    kToolDigitalOutputAction = 3,    // num: tool digital output; value: 1 (or 0) off, else on
    kMessageAction = 4,              // msg: text shown to the user
    kRunProgramAction = 5,           // msg: program file inside the project's program folder
    kBoolRegisterOutputAction = 6,   // num: bool output register 0..63; value: 1.0 false, else true
    kWordRegisterOutputAction = 7,   // num: word output register 0..31; value: integer part, low 16 bits
    kFloatRegisterOutputAction = 8,  // num: float output register 0..31; value: stored as float
    kActionTypeCount = 9,
};

// Comparison of the threshold events.
enum RobotEventOp : std::int32_t {
    kOpEqual = 0,    // within 0.01 (word registers: exactly)
    kOpFallsBelow = 1,
    kOpRisesAbove = 2,
};

// Texts of a rule are kept in fixed fields of this size (127 bytes and the
// terminator); longer texts are refused where a rule comes in.
constexpr std::size_t kRobotEventTextSize = 128;

struct EventData {
    std::int32_t index = 0;  // the rule's key; rules run in ascending index
    std::int32_t type = 0;   // RobotEventType
    std::int32_t num = 0;
    std::int32_t op = 0;     // RobotEventOp
    double value = 0.0;
    std::string custom;      // name of a custom event; kept for every type
};

struct ActionData {
    std::int32_t type = 0;  // RobotActionType
    std::int32_t num = 0;
    double value = 0.0;
    std::string msg;        // message text or program name
};

}  // namespace rc::control
