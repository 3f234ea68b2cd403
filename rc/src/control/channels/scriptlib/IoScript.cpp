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

[[noreturn]] void refuse(lua_State* state, int number, const char* text = script_text::kParameterMismatch) {
    raiseScriptFault(state, ScriptFault(number, text));
}

void needArguments(lua_State* state, int count) {
    if (lua_gettop(state) < count) refuse(state, 1, script_text::kTooFewParameters);
}

// Inside [low, high]; a NaN or an infinity is never inside.
bool within(double x, double low, double high) { return x >= low && x <= high; }

// An argument that must hold a whole number: a fraction (or a value beyond
// 64 bits, a NaN) is refused rather than read as 0, which would silently
// address register 0's bank or store 0.
struct WholeArgument {
    lua_Integer value = 0;
    bool whole = false;
};

WholeArgument wholeArgument(lua_State* state, int index) {
    int isInteger = 0;
    WholeArgument out;
    out.value = lua_tointegerx(state, index, &isInteger);
    out.whole = isInteger != 0;
    return out;
}

// The register number index names in a bank of `count`; refused outside.
lua_Integer registerIndex(lua_State* state, const WholeArgument& index, std::size_t count) {
    if (!index.whole || index.value < 1 || index.value > static_cast<lua_Integer>(count)) refuse(state, kIndexArgument);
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

// One element of a field of the published block, copied under the
// snapshot mutex.
template <typename Array, Array DataBlockPrefix::*Field>
int readPublished(lua_State* state) {
    needArguments(state, 1);
    const double x = luaL_checknumber(state, 1);
    constexpr auto count = std::tuple_size<Array>::value;
    if (!within(x - 1.0, 0.0, static_cast<double>(count - 1))) refuse(state, kIndexArgument);
    const auto index = static_cast<std::size_t>(std::trunc(x)) - 1;
    typename Array::value_type value;
    {
        std::lock_guard<std::mutex> lk(StatusSnapshot::s_data_mutex);
        value = (StatusSnapshot::s_data_block.*Field)[index];
    }
    pushElement(state, value);
    return 1;
}

// The same for a Flags or Values field of the status table.
template <StatusField Field>
int readTableField(lua_State* state) {
    needArguments(state, 1);
    const double x = luaL_checknumber(state, 1);
    const DataBlock& block = StatusSnapshot::s_data_block;
    constexpr bool kFlags = statusRow(Field).shape == StatusShape::Flags;
    const std::size_t count = kFlags ? statusFlags(block, Field).size() : statusValues(block, Field).size();
    if (!within(x - 1.0, 0.0, static_cast<double>(count - 1))) refuse(state, kIndexArgument);
    const auto index = static_cast<std::size_t>(std::trunc(x)) - 1;
    using Element = std::conditional_t<kFlags, std::uint8_t, float>;
    Element value;
    {
        std::lock_guard<std::mutex> lk(StatusSnapshot::s_data_mutex);
        if constexpr (kFlags)
            value = statusFlags(block, Field)[index];
        else
            value = statusValues(block, Field)[index];
    }
    pushElement(state, value);
    return 1;
}

// One register element, read whole without the mutex.
template <StatusField Field>
int readRegisterElement(lua_State* state) {
    needArguments(state, 1);
    const double x = luaL_checknumber(state, 1);
    const StatusBank<std::uint8_t> bank = statusFlags(StatusSnapshot::s_data_block, Field);
    if (!within(x - 1.0, 0.0, static_cast<double>(bank.size() - 1))) refuse(state, kIndexArgument);
    const auto index = static_cast<std::size_t>(std::trunc(x)) - 1;
    pushElement(state, relaxedLoad(bank[index]));
    return 1;
}

template <typename T>
void pushBank(lua_State* state, const StatusBank<T>& inputs, const StatusBank<T>& outputs,
              const WholeArgument& indexArgument, const WholeArgument& direction) {
    const lua_Integer index = registerIndex(state, indexArgument, inputs.size());
    if (!direction.whole || (direction.value != kInputBank && direction.value != kOutputBank))
        refuse(state, kIndexArgument);
    const T value = relaxedLoad((direction.value == kInputBank ? inputs : outputs)[static_cast<std::size_t>(index - 1)]);
    if constexpr (std::is_same_v<T, std::uint16_t>)
        lua_pushinteger(state, static_cast<lua_Integer>(value));
    else
        pushElement(state, value);
}

// The register type argument, truncated; 0 for what no register type is.
long long registerType(lua_State* state) {
    const double type = std::trunc(luaL_checknumber(state, 2));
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
double zeroBasedOutput(lua_State* state) { return std::trunc(luaL_checknumber(state, 1)) - 1.0; }

// A truncated number as the operations take it; a NaN, an infinity or a
// value beyond 2^62 becomes one no operation's range holds.
std::int64_t wholeOrOutside(double x) {
    constexpr double kLargest = 4.6e18;
    return within(x, -kLargest, kLargest) ? static_cast<std::int64_t>(x) : std::numeric_limits<std::int64_t>::min();
}

// The block argument (argument 3), then the real-time refusal of a blocking
// call.
Task::BlockType blockArgument(lua_State* state) {
    Task::BlockType block = Task::SelfFollowed;
    if (lua_gettop(state) >= kBlockArgument) {
        luaL_checktype(state, kBlockArgument, LUA_TBOOLEAN);
        if (lua_toboolean(state, kBlockArgument) == 0) block = Task::NonBlock;
    }
    if (block == Task::SelfFollowed && realtimeThread(state))
        refuse(state, kBlockArgument, script_text::kBlockingInRealtime);
    return block;
}

void leave(lua_State* state, std::shared_ptr<Task> task, Task::BlockType block) {
    task->block.store(block);
    CallContract::leaveTask(state, std::move(task));
}

// The digital value: a boolean, or a number (or numeric text) that is not
// 0 once truncated.
bool digitalValue(lua_State* state) {
    if (lua_type(state, 2) == LUA_TBOOLEAN) return lua_toboolean(state, 2) != 0;
    int isNumber = 0;
    const lua_Number v = lua_tonumberx(state, 2, &isNumber);
    if (isNumber == 0) refuse(state, kIndexArgument);
    return std::trunc(v) != 0.0;
}

int scriptAnalogOutput(lua_State* state, std::int32_t type) {
    if (CallContract::skipForStartLine(state)) return 0;
    needArguments(state, 2);
    const double num = zeroBasedOutput(state);
    const double value = luaL_checknumber(state, 2);
    const Task::BlockType block = blockArgument(state);
    // Index, configured mode and value are all refused on argument 1.
    Built<SetAnalogOutputTask> built = setAnalogOutput(wholeOrOutside(num), type, value, AnalogRange::kByProjectMode);
    if (!built.ok()) refuse(state, kIndexArgument);
    leave(state, std::move(built.task), block);
    return 0;
}

}  // namespace

int read_reg(lua_State* state) {
    needArguments(state, 3);
    luaL_checknumber(state, 1);
    luaL_checknumber(state, 2);
    luaL_checknumber(state, 3);
    const long long type = registerType(state);
    const WholeArgument index = wholeArgument(state, 1);
    const WholeArgument direction = wholeArgument(state, 3);
    const DataBlock& block = StatusSnapshot::s_data_block;
    switch (type) {
        case kBoolRegister:
            pushBank(state, statusFlags(block, StatusField::BoolRegisterIn),
                     statusFlags(block, StatusField::BoolRegisterOut), index, direction);
            return 1;
        case kWordRegister:
            pushBank(state, statusWords(block, StatusField::WordRegisterIn),
                     statusWords(block, StatusField::WordRegisterOut), index, direction);
            return 1;
        case kFloatRegister:
            pushBank(state, statusValues(block, StatusField::FloatRegisterIn),
                     statusValues(block, StatusField::FloatRegisterOut), index, direction);
            return 1;
        default:
            refuse(state, kTypeArgument, kRegTypeNotMatch);
    }
}

int write_reg(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    needArguments(state, 3);
    luaL_checknumber(state, 1);
    luaL_checknumber(state, 2);
    const long long type = registerType(state);
    const WholeArgument indexArgument = wholeArgument(state, 1);
    // A fraction, like any number outside the bank, is refused.
    const std::int64_t index = indexArgument.whole ? static_cast<std::int64_t>(indexArgument.value) - 1 : -1;
    OperationRefusal why;
    switch (type) {
        case kBoolRegister: {
            luaL_checktype(state, 3, LUA_TBOOLEAN);
            if (!writeBoolRegister(index, lua_toboolean(state, 3) != 0, why)) refuse(state, kIndexArgument);
            return 0;
        }
        case kWordRegister: {
            luaL_checknumber(state, 3);
            // The index is looked at before the value's fraction.
            if (!within(static_cast<double>(index), 0, DataBlock::kWordRegisters - 1)) refuse(state, kIndexArgument);
            const WholeArgument word = wholeArgument(state, 3);
            if (!word.whole) refuse(state, kIndexArgument);
            if (!writeWordRegister(index, static_cast<std::int64_t>(word.value), why)) refuse(state, kIndexArgument);
            return 0;
        }
        case kFloatRegister: {
            const double value = luaL_checknumber(state, 3);
            if (!writeFloatRegister(index, value, why)) refuse(state, kIndexArgument);
            return 0;
        }
        default:
            refuse(state, kTypeArgument, kRegTypeNotMatchWrite);
    }
}

int get_function_reg_in(lua_State* state) { return readRegisterElement<StatusField::FunctionRegisterIn>(state); }
int get_function_reg_out(lua_State* state) { return readRegisterElement<StatusField::FunctionRegisterOut>(state); }

#define BRIX_PUBLISHED_READER(function, field) \
    int function(lua_State* state) { return readPublished<decltype(DataBlockPrefix::field), &DataBlockPrefix::field>(state); }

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
BRIX_PUBLISHED_READER(rob_get_tool_analog_voltage_in, toolAnalogInputs)
BRIX_TABLE_READER(rob_get_tool_digital_in, ToolDigitalIn)
BRIX_TABLE_READER(rob_get_tool_digital_out, ToolDigitalOut)

#undef BRIX_TABLE_READER
#undef BRIX_PUBLISHED_READER

int set_digital_output_mode(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    needArguments(state, 4);
    const double index = std::trunc(luaL_checknumber(state, 1));
    const double mode = std::trunc(luaL_checknumber(state, 2));
    const double freq = std::trunc(luaL_checknumber(state, 3));
    const double duty = std::trunc(luaL_checknumber(state, 4));
    // Every refusal of this function names argument 4.
    const Built<SetDigitalOutputPulseParamTask> built =
        setDigitalOutputMode(wholeOrOutside(index - 1.0), wholeOrOutside(mode), wholeOrOutside(freq),
                             wholeOrOutside(duty), DutyCheck::kPulseModeOnly);
    if (!built.ok()) refuse(state, kModeArgument);
    submitAndWaitUnlocked(state, built.task);
    return 0;
}

int rob_set_standard_digital_out(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    needArguments(state, 2);
    const double num = zeroBasedOutput(state);
    const bool value = digitalValue(state);
    // A script learns of an output given to a function before the block
    // argument is looked at, rather than from the task's end.
    if (SetIOTask::givenToFunction(wholeOrOutside(num))) refuse(state, kIndexArgument);
    const Task::BlockType block = blockArgument(state);
    Built<SetIOTask> built = setStandardDigitalOutput(wholeOrOutside(num), value);
    if (!built.ok()) refuse(state, kIndexArgument);
    leave(state, std::move(built.task), block);
    return 0;
}

int rob_set_tool_digital_out(lua_State* state) {
    if (CallContract::skipForStartLine(state)) return 0;
    needArguments(state, 2);
    const double num = zeroBasedOutput(state);
    luaL_checktype(state, 2, LUA_TBOOLEAN);
    const bool value = lua_toboolean(state, 2) != 0;
    const Task::BlockType block = blockArgument(state);
    Built<SetToolDOTask> built = setToolDigitalOutput(wholeOrOutside(num), value);
    if (!built.ok()) refuse(state, kIndexArgument);
    leave(state, std::move(built.task), block);
    return 0;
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
