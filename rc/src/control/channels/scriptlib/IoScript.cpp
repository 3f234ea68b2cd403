#include "control/channels/scriptlib/IoScript.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>

#include "control/compiler/CallContract.h"
#include "control/compiler/GlobalC.h"
#include "control/compiler/RobotCompilerHelp.h"
#include "control/compiler/SysFunRegistry.h"
#include "control/compiler/rsi_media.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/scriptlib/ScriptCall.h"
#include "control/task/RobotService.h"
#include "control/task/io/IoOperations.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetDigitalOutputPulseParamTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control {

namespace {

using compiler::CallContract;

// Register kinds of read_reg and write_reg.
enum RegisterType : long long { kBoolRegister = 1, kWordRegister = 2, kFloatRegister = 3 };
enum RegisterBank : lua_Integer { kInputBank = 0, kOutputBank = 1 };

constexpr const char* kRegTypeNotMatch = "Reg type not match";
constexpr const char* kRegTypeNotMatchWrite = "Reg type not match!";

// Argument numbers the refusals carry.
constexpr int kIndexArgument = 1;
constexpr int kTypeArgument = 2;
constexpr int kBlockArgument = 3;
constexpr int kModeArgument = 4;

// The arguments as the interpreter's own number check takes them (a numeric
// string too); the ranges are checked where each function says.
constexpr ArgSchema kIndex{1, "index", ArgSchema::Kind::Numeric, ""};
constexpr ArgSchema kSecond{2, "value", ArgSchema::Kind::Numeric, ""};
constexpr ArgSchema kThird{3, "value", ArgSchema::Kind::Numeric, ""};
constexpr ArgSchema kFourth{4, "value", ArgSchema::Kind::Numeric, ""};
constexpr ArgSchema kRegisterType{2, "type", ArgSchema::Kind::Numeric, ""};
constexpr ArgSchema kRegisterBank{3, "bank", ArgSchema::Kind::Numeric, ""};
constexpr ArgSchema kBoolValue{3, "value", ArgSchema::Kind::Boolean, ""};
constexpr ArgSchema kToolValue{2, "value", ArgSchema::Kind::Boolean, ""};
constexpr ArgSchema kBlock{kBlockArgument, "block", ArgSchema::Kind::Boolean, ""};

// Inside [low, high]; a NaN or an infinity is never inside.
bool within(double x, double low, double high) { return x >= low && x <= high; }

// An argument that must hold a whole number: a fraction (or a value beyond
// 64 bits, a NaN) is refused rather than read as 0, which would silently
// address register 0's bank or store 0.
struct WholeArgument {
    std::int64_t value = 0;
    bool whole = false;
};

WholeArgument wholeArgument(const ScriptArgs& args, int pos) {
    WholeArgument out;
    out.whole = args.toInteger(pos, out.value);
    return out;
}

// The register number index names in a bank of `count`; refused outside.
std::int64_t registerIndex(const WholeArgument& index, std::size_t count) {
    if (!index.whole || index.value < 1 || index.value > static_cast<std::int64_t>(count))
        refuseCall(kIndexArgument, script_text::kParameterMismatch);
    return index.value;
}

// ---- readers ----

template <typename T>
void pushElement(lua_State* state, T value) {
    if constexpr (std::is_same_v<T, std::uint8_t>)
        lua_pushboolean(state, value != 0);
    else
        lua_pushnumber(state, static_cast<lua_Number>(value));
}

// The zero-based element argument 1 names in a bank of `count` the status
// table gives: 1 to count, a fraction inside reading the element it
// truncates to.
std::size_t elementIndex(lua_State* state, std::size_t count) {
    const ArgSchema element{1, "index", ArgSchema::Kind::Numeric, "", ArgSchema::Range::kClosed, 1.0,
                            static_cast<double>(count), kIndexArgument};
    return readOrRefuse(state, [&element](ScriptArgs& args) {
        script_args::require(args, 1, kIndexArgument);
        return static_cast<std::size_t>(std::trunc(script_args::number(args, element))) - 1;
    });
}

// One element of a Flags, Values or Reals field of the status table,
// copied under the snapshot mutex.
template <StatusField Field>
int readTableField(lua_State* state) {
    constexpr StatusShape kShape = statusRow(Field).shape;
    static_assert(kShape == StatusShape::Flags || kShape == StatusShape::Values || kShape == StatusShape::Reals,
                  "a bank of I/O values");
    auto bank = [] {
        const DataBlock& block = StatusSnapshot::s_data_block;
        if constexpr (kShape == StatusShape::Flags)
            return statusFlags(block, Field);
        else if constexpr (kShape == StatusShape::Values)
            return statusValues(block, Field);
        else
            return statusReals(block, Field);
    };
    const std::size_t index = elementIndex(state, bank().size());
    std::remove_const_t<std::remove_reference_t<decltype(bank()[0])>> value;
    {
        std::lock_guard<std::mutex> lk(StatusSnapshot::s_data_mutex);
        value = bank()[index];
    }
    pushElement(state, value);
    return 1;
}

// One register element, read whole without the mutex.
template <StatusField Field>
int readRegisterElement(lua_State* state) {
    const StatusBank<std::uint8_t> bank = statusFlags(StatusSnapshot::s_data_block, Field);
    const std::size_t index = elementIndex(state, bank.size());
    pushElement(state, relaxedLoad(bank[index]));
    return 1;
}

// The element read_reg names: its bank (inputs or outputs) and number.
struct BankElement {
    bool outputs = false;
    std::size_t index = 0;
};

BankElement bankElement(const WholeArgument& indexArgument, const WholeArgument& direction, std::size_t count) {
    const std::int64_t index = registerIndex(indexArgument, count);
    if (!direction.whole || (direction.value != kInputBank && direction.value != kOutputBank))
        refuseCall(kIndexArgument, script_text::kParameterMismatch);
    return {direction.value == kOutputBank, static_cast<std::size_t>(index - 1)};
}

template <typename T>
void pushBank(lua_State* state, const StatusBank<T>& inputs, const StatusBank<T>& outputs, const BankElement& at) {
    const T value = relaxedLoad((at.outputs ? outputs : inputs)[at.index]);
    if constexpr (std::is_same_v<T, std::uint16_t>)
        lua_pushinteger(state, static_cast<lua_Integer>(value));
    else
        pushElement(state, value);
}

// The register type argument, truncated; 0 for what no register type is.
long long registerType(ScriptArgs& args) {
    const double type = std::trunc(script_args::number(args, kRegisterType));
    return within(type, kBoolRegister, kFloatRegister) ? static_cast<long long>(type) : 0;
}

// ---- setters ----

// Submits the task with the host's source and waits for its end with the
// interpreter mutex given up, so that the program's other script threads
// and the owner's hook run meanwhile; nothing touches the state until the
// mutex is back.
void submitAndWaitUnlocked(lua_State* state, const std::shared_ptr<Task>& task) {
    task->block.store(Task::Block);
    const auto source = static_cast<Task::SourceFrom>(compiler::GlobalC::getHelp(state)->getSourceFrom());
    InterpreterRelease released(state);
    RobotService::call(task, source, -1, -1);
}

bool realtimeThread(lua_State* state) { return compiler::GlobalC::getMedia(state)->rt_thread; }

// The zero-based output the index argument names; refused later, by the
// bank's range, when it is not finite.
double zeroBasedOutput(ScriptArgs& args) { return std::trunc(script_args::number(args, kIndex)) - 1.0; }

// A truncated number as the operations take it; a NaN, an infinity or a
// value beyond 2^62 becomes one no operation's range holds.
std::int64_t wholeOrOutside(double x) {
    constexpr double kLargest = 4.6e18;
    return within(x, -kLargest, kLargest) ? static_cast<std::int64_t>(x) : std::numeric_limits<std::int64_t>::min();
}

// The block argument (argument 3), then the real-time refusal of a blocking
// call.
Task::BlockType blockArgument(ScriptArgs& args, lua_State* state) {
    Task::BlockType block = Task::SelfFollowed;
    if (args.count() >= kBlockArgument && !script_args::boolean(args, kBlock)) block = Task::NonBlock;
    if (block == Task::SelfFollowed && realtimeThread(state))
        refuseCall(kBlockArgument, script_text::kBlockingInRealtime);
    return block;
}

// A setter's task and how the program follows it.
template <class T>
struct LeftTask {
    std::shared_ptr<T> task;
    Task::BlockType block;
};

template <class T>
int leave(lua_State* state, LeftTask<T> left) {
    left.task->block.store(left.block);
    CallContract::leaveTask(state, std::move(left.task));
    return 0;
}

// The task a setter built, or its refusal on argument `number`.
template <class T>
std::shared_ptr<T> builtOrRefused(Built<T> built, int number) {
    if (!built.ok()) refuseCall(number, script_text::kParameterMismatch);
    return std::move(built.task);
}

// The digital value: a boolean, or a number (or numeric text) that is not
// 0 once truncated. A NaN is neither 0 nor any other number: refused, where
// it would switch the output on.
bool digitalValue(ScriptArgs& args) {
    if (args.type(2) == ScriptType::Boolean) return args.checkBoolean(2);
    if (!args.convertsToNumber(2) || std::isnan(args.toNumber(2)))
        refuseCall(kIndexArgument, script_text::kParameterMismatch);
    return std::trunc(args.toNumber(2)) != 0.0;
}

int scriptAnalogOutput(lua_State* state, std::int32_t type) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leave(state, readOrRefuse(state, [state, type](ScriptArgs& args) {
                     script_args::require(args, 2, kIndexArgument);
                     const double num = zeroBasedOutput(args);
                     const double value = script_args::number(args, kSecond);
                     const Task::BlockType block = blockArgument(args, state);
                     // Index, configured mode and value are all refused on argument 1.
                     return LeftTask<SetAnalogOutputTask>{
                         builtOrRefused(setAnalogOutput(wholeOrOutside(num), type, value, AnalogRange::kByProjectMode),
                                        kIndexArgument),
                         block};
                 }));
}

}  // namespace

int read_reg(lua_State* state) {
    struct Read {
        long long type;
        BankElement at;
    };
    const Read read = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 3, kIndexArgument);
        script_args::number(args, kIndex);
        script_args::number(args, kRegisterType);
        script_args::number(args, kRegisterBank);
        const long long type = registerType(args);
        const WholeArgument index = wholeArgument(args, 1);
        const WholeArgument direction = wholeArgument(args, 3);
        switch (type) {
            case kBoolRegister: return Read{type, bankElement(index, direction, DataBlock::kBoolRegisters)};
            case kWordRegister: return Read{type, bankElement(index, direction, DataBlock::kWordRegisters)};
            case kFloatRegister: return Read{type, bankElement(index, direction, DataBlock::kFloatRegisters)};
            default: refuseCall(kTypeArgument, kRegTypeNotMatch);
        }
    });
    const DataBlock& block = StatusSnapshot::s_data_block;
    switch (read.type) {
        case kBoolRegister:
            pushBank(state, statusFlags(block, StatusField::BoolRegisterIn),
                     statusFlags(block, StatusField::BoolRegisterOut), read.at);
            break;
        case kWordRegister:
            pushBank(state, statusWords(block, StatusField::WordRegisterIn),
                     statusWords(block, StatusField::WordRegisterOut), read.at);
            break;
        default:
            pushBank(state, statusValues(block, StatusField::FloatRegisterIn),
                     statusValues(block, StatusField::FloatRegisterOut), read.at);
            break;
    }
    return 1;
}

int write_reg(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 3, kIndexArgument);
        script_args::number(args, kIndex);
        script_args::number(args, kRegisterType);
        const long long type = registerType(args);
        const WholeArgument indexArgument = wholeArgument(args, 1);
        // A fraction, like any number outside the bank, is refused (every
        // index below 1 as 0 is, without going below the smallest integer).
        const std::int64_t index = indexArgument.whole && indexArgument.value >= 1 ? indexArgument.value - 1 : -1;
        OperationRefusal why;
        bool stored = false;
        switch (type) {
            case kBoolRegister:
                stored = writeBoolRegister(index, script_args::boolean(args, kBoolValue), why);
                break;
            case kWordRegister: {
                script_args::number(args, kThird);
                // The index is looked at before the value's fraction.
                if (!within(static_cast<double>(index), 0, DataBlock::kWordRegisters - 1))
                    refuseCall(kIndexArgument, script_text::kParameterMismatch);
                const WholeArgument word = wholeArgument(args, 3);
                stored = word.whole && writeWordRegister(index, word.value, why);
                break;
            }
            case kFloatRegister:
                stored = writeFloatRegister(index, script_args::number(args, kThird), why);
                break;
            default:
                refuseCall(kTypeArgument, kRegTypeNotMatchWrite);
        }
        // The operation counts its index and value from 1; the value is the
        // script's third argument (a NaN or an infinity for a float).
        constexpr int kOperationValue = 2;
        if (!stored)
            refuseCall(why.argument == kOperationValue ? kThird.position : kIndexArgument,
                       script_text::kParameterMismatch);
    });
    return 0;
}

int get_function_reg_in(lua_State* state) { return readRegisterElement<StatusField::FunctionRegisterIn>(state); }
int get_function_reg_out(lua_State* state) { return readRegisterElement<StatusField::FunctionRegisterOut>(state); }

#define BRIX_TABLE_READER(function, field) \
    int function(lua_State* state) { return readTableField<StatusField::field>(state); }

BRIX_TABLE_READER(rob_get_standard_digital_in, StandardDigitalIn)
BRIX_TABLE_READER(rob_get_standard_digital_out, StandardDigitalOut)
BRIX_TABLE_READER(get_config_digital_in, FunctionDigitalIn)
BRIX_TABLE_READER(get_config_digital_out, FunctionDigitalOut)
BRIX_TABLE_READER(rob_get_standard_analog_current_in, AnalogCurrentIn)
BRIX_TABLE_READER(rob_get_standard_analog_voltage_in, AnalogVoltageIn)
BRIX_TABLE_READER(rob_get_standard_analog_current_out, AnalogCurrentOut)
BRIX_TABLE_READER(rob_get_standard_analog_voltage_out, AnalogVoltageOut)
BRIX_TABLE_READER(rob_get_tool_analog_voltage_in, ToolAnalogIn)
BRIX_TABLE_READER(rob_get_tool_digital_in, ToolDigitalIn)
BRIX_TABLE_READER(rob_get_tool_digital_out, ToolDigitalOut)

#undef BRIX_TABLE_READER

int set_digital_output_mode(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    const std::shared_ptr<SetDigitalOutputPulseParamTask> task = readOrRefuse(state, [](ScriptArgs& args) {
        script_args::require(args, 4, kIndexArgument);
        const double index = std::trunc(script_args::number(args, kIndex));
        const double mode = std::trunc(script_args::number(args, kSecond));
        const double freq = std::trunc(script_args::number(args, kThird));
        const double duty = std::trunc(script_args::number(args, kFourth));
        // Every refusal of this function names argument 4.
        return builtOrRefused(setDigitalOutputMode(wholeOrOutside(index - 1.0), wholeOrOutside(mode),
                                                   wholeOrOutside(freq), wholeOrOutside(duty),
                                                   DutyCheck::kPulseModeOnly),
                              kModeArgument);
    });
    submitAndWaitUnlocked(state, task);
    return 0;
}

int rob_set_standard_digital_out(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leave(state, readOrRefuse(state, [state](ScriptArgs& args) {
                     script_args::require(args, 2, kIndexArgument);
                     const double num = zeroBasedOutput(args);
                     const bool value = digitalValue(args);
                     // A script learns of an output given to a function before
                     // the block argument is looked at, rather than from the
                     // task's end.
                     if (SetIOTask::givenToFunction(wholeOrOutside(num)))
                         refuseCall(kIndexArgument, script_text::kParameterMismatch);
                     const Task::BlockType block = blockArgument(args, state);
                     return LeftTask<SetIOTask>{
                         builtOrRefused(setStandardDigitalOutput(wholeOrOutside(num), value), kIndexArgument), block};
                 }));
}

int rob_set_tool_digital_out(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    return leave(state, readOrRefuse(state, [state](ScriptArgs& args) {
                     script_args::require(args, 2, kIndexArgument);
                     const double num = zeroBasedOutput(args);
                     const bool value = script_args::boolean(args, kToolValue);
                     const Task::BlockType block = blockArgument(args, state);
                     return LeftTask<SetToolDOTask>{
                         builtOrRefused(setToolDigitalOutput(wholeOrOutside(num), value), kIndexArgument), block};
                 }));
}

int rob_set_standard_analog_current_out(lua_State* state) {
    return scriptAnalogOutput(state, SetAnalogOutputTask::kCurrent);
}

int rob_set_standard_analog_voltage_out(lua_State* state) {
    return scriptAnalogOutput(state, SetAnalogOutputTask::kVoltage);
}

// Defines this file's functions as system script functions, in the order
// programs have always seen them (addScriptLibrary calls the files in turn).
void registerIoScript() {
    // I/O.
    SysFunRegistry::add({
        {"read_reg", read_reg},
        {"write_reg", write_reg},
        {"get_function_reg_in", get_function_reg_in},
        {"get_function_reg_out", get_function_reg_out},
        {"get_standard_digital_in", rob_get_standard_digital_in},
        {"get_standard_digital_out", rob_get_standard_digital_out},
        {"get_function_digital_in", get_config_digital_in},
        {"get_function_digital_out", get_config_digital_out},
        {"get_standard_analog_current_in", rob_get_standard_analog_current_in},
        {"get_standard_analog_voltage_in", rob_get_standard_analog_voltage_in},
        {"get_standard_analog_current_out", rob_get_standard_analog_current_out},
        {"get_standard_analog_voltage_out", rob_get_standard_analog_voltage_out},
        {"get_tool_analog_voltage_in", rob_get_tool_analog_voltage_in},
        {"get_tool_digital_in", rob_get_tool_digital_in},
        {"get_tool_digital_out", rob_get_tool_digital_out},
        {"set_digital_output_mode", set_digital_output_mode},
        {"set_standard_digital_out", rob_set_standard_digital_out},
        {"set_tool_digital_out", rob_set_tool_digital_out},
        {"set_standard_analog_current_out", rob_set_standard_analog_current_out},
        {"set_standard_analog_voltage_out", rob_set_standard_analog_voltage_out},
    });
}

}  // namespace rc::control
