#pragma once
// The I/O operations every channel offers, checked once: the output setters
// build their task from checked arguments; the register writers store one
// element of the output banks (no task). A channel decodes its own wire form
// (RPC's 1-based i16 numbers, a script's 1-based Lua numbers, a field bus's
// bit position) into the values below, calls the operation, submits the task
// its own way and answers a refusal in its own wire form.
//
// Arguments, in the controller's units:
//
// | operation                | 1: index               | 2: value                   | 3: freq, 4: duty |
// |--------------------------|------------------------|----------------------------|------------------|
// | setStandardDigitalOutput | 0-15                   | on or off                  |                  |
// | setToolDigitalOutput     | 0-7                    | on or off                  |                  |
// | setAnalogOutput          | 0-3, see AnalogRange   | V 0-10 or mA 4-20, by kind |                  |
// | setDigitalOutputMode     | 0-15                   | mode 0 ordinary, 1 pulse   | >= 0 Hz; 1-100 % |
// | write*Register           | 0-63 bool, 0-31 others | the register's value       |                  |
//
// setAnalogOutput's kind is SetAnalogOutputTask::kVoltage or kCurrent (any
// other refused for the request as a whole).
//
// Every bound is inclusive and refuses a NaN. Indexes are 64-bit so that a
// channel passes what it decoded unnarrowed; -1 (or any negative) is out of
// range. A refusal names the argument by the positions above.
//
// Where the channels' rules differ by design, the difference is a named
// parameter: the analog channel range (AnalogRange) and the duty cycle's
// check (DutyCheck). Whether a standard output 9-16 given to an output
// function may be switched is the task's one check,
// SetIOTask::givenToFunction.
//
// Threads: any; the register writers are single relaxed-atomic stores of one
// element, as every reader and writer of the banks makes them. The
// operations allocate only the task they build.
#include <cstdint>

#include "control/task/OperationResult.h"

namespace rc::control {

class SetIOTask;
class SetToolDOTask;
class SetAnalogOutputTask;
class SetDigitalOutputPulseParamTask;
class SetAnalogOutputModeTask;

namespace io_text {
inline constexpr const char* kOutputOutOfRange = "Output number out of range";
inline constexpr const char* kValueOutOfRange = "Output value out of range";
inline constexpr const char* kAnalogModeMismatch = "Analog output is configured for the other mode";
inline constexpr const char* kModeOutOfRange = "Output mode out of range";
inline constexpr const char* kFrequencyOutOfRange = "Pulse frequency out of range";
inline constexpr const char* kDutyOutOfRange = "Duty cycle out of range";
inline constexpr const char* kRegisterOutOfRange = "Register number out of range";
inline constexpr const char* kRegisterValueNotFinite = "Register value is not a finite single-precision number";
inline constexpr const char* kNoAnalogModes = "This controller has no analog output modes";
}  // namespace io_text

// The analog channels a setter may address.
enum class AnalogRange {
    // 4 channels on controller type 0, 2 on types 1 and 2 (the RPC rule).
    kByControllerType,
    // 4 channels; on controller types 1 and 2 the project setting's analog
    // output mode of the channel must be the setter's kind (the script rule).
    kByProjectMode,
};

// When the duty cycle of setDigitalOutputMode is checked.
enum class DutyCheck {
    kAlways,         // 1-100 in either mode (the RPC rule)
    kPulseModeOnly,  // 1-100 in pulse mode; in ordinary mode a duty outside
                     // the task's 32-bit field keeps the task's default (the script rule)
};

Built<SetIOTask> setStandardDigitalOutput(std::int64_t index, bool value);
Built<SetToolDOTask> setToolDigitalOutput(std::int64_t index, bool value);
Built<SetAnalogOutputTask> setAnalogOutput(std::int64_t index, std::int32_t kind, double value, AnalogRange range);
Built<SetDigitalOutputPulseParamTask> setDigitalOutputMode(std::int64_t index, std::int64_t mode, std::int64_t freq,
                                                           std::int64_t duty, DutyCheck duty_check);

// The mode of analog output `index` (0-1), on controller types 1 and 2 only
// (refused for the request as a whole on type 0); the mode code goes to the
// board unchecked: which codes it takes is the board's.
Built<SetAnalogOutputModeTask> setAnalogOutputMode(std::int64_t index, std::int32_t mode);

// Register writers of the output banks: true when stored; false, with the
// reason in `refusal` and nothing stored, when the index is out of range.
// The word register keeps the low 16 bits of value; the float register the
// nearest single-precision number, and refuses (argument 2) a NaN, an
// infinity or a value beyond single precision.
bool writeBoolRegister(std::int64_t index, bool value, OperationRefusal& refusal);
bool writeWordRegister(std::int64_t index, std::int64_t value, OperationRefusal& refusal);
bool writeFloatRegister(std::int64_t index, double value, OperationRefusal& refusal);

}  // namespace rc::control
