#pragma once
// The project setting tasks (main type 5, file handler): the function of
// each function digital input and output and function register, I/O point
// names, the reactions to a lost PROFINET or EtherNet/IP connection, the
// default and jog speeds, the tool board's T and S buttons, the brake-test
// cycle, the EtherNet/IP byte order, the I/O board's CAN data mode, single
// bits of a named bus output, and the read-back of the whole document.
//
// They change the in-memory project settings only; the change reaches
// project_setting.json at the next project save and is lost on a restart
// before it. ("setRegister" and "setPortFrequency" live with the system
// tasks.)
//
// | name                          | (main, sub) | "req" keys                   |
// |-------------------------------|-------------|------------------------------|
// | "setFunDigitalIOInputConfig"  | 5/26        | "num" 0-7, "fun", "path"?    |
// | "setFunDigitalIOOutputConfig" | 5/27        | "num" 0-7, "fun"             |
// | "setFunRegisterOutputConfig"  | 5/28        | "num" 0-15, "fun"            |
// | "setFunRegisterInputConfig"   | 5/29        | "num" 0-15, "fun", "path"?   |
// | "setConfigName"               | 5/30        | "type", "num", "name", "description"? |
// | "profinetDisconnectedTrigger" | 5/40        | "program_reaction"           |
// | "setEndian"                   | 5/41        | "type" 0 or 1                |
// | "setProfinetDO"               | 5/62        | "pdo_name", "num" 1-8, "value" |
// | "setDefaultSpeed"             | 5/83        | "speed" (integer percent)    |
// | "setDefaultJogSpeed"          | 5/84        | "speed" (integer percent)    |
// | "enableTButton"               | 5/85        | "enable"                     |
// | "enableSButton"               | 5/86        | "enable"                     |
// | "setBrakeTestCycle"           | 5/87        | "cycle"                      |
// | "setCANDataMode"              | 5/94        | "mode"                       |
// | "ethernetDisconnectedTrigger" | 5/105       | "program_reaction"           |
// | "getProjectSetting"           | 5/25        | none; replies "projectSetting" |
//
// A function point number outside its range is refused before queueing
// (ParameterMismatch, 8). Setting an output to the motion-aborted function
// (16) from another one clears that output's live state first.
//
// Ownership: std::shared_ptr (registry, copy()). Threading: fields are
// written by the creating thread before submission; run() executes once on
// the file handler's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

// The four kinds of function point; inputs also name the program their
// function runs.
enum class FunctionPoint { kDigitalInput, kDigitalOutput, kRegisterInput, kRegisterOutput };

template <int Sub, FunctionPoint Point>
class SetFunctionPointTask
    : public TaskCopy<SetFunctionPointTask<Sub, Point>, TaskHelp<wireOf(TaskFamily::kManagement), Sub>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    bool checkValid() override;
    void run(void* context) override;

    std::int32_t num = 0;
    std::int32_t fun = 0;
    std::string path;  // inputs only
};
using SetFunDigitalIOInputConfigTask = SetFunctionPointTask<26, FunctionPoint::kDigitalInput>;
using SetFunDigitalIOOutputConfigTask = SetFunctionPointTask<27, FunctionPoint::kDigitalOutput>;
using SetFunRegisterOutputConfigTask = SetFunctionPointTask<28, FunctionPoint::kRegisterOutput>;
using SetFunRegisterInputConfigTask = SetFunctionPointTask<29, FunctionPoint::kRegisterInput>;

// Type -1 empties the list; an existing (type, num) with both texts empty is
// removed, otherwise renamed; a new one is appended. A text or an entry past
// the document's bounds (ProjectSetting::setConfigName) ends Error with the
// reason, nothing changed.
class SetConfigNameTask : public TaskCopy<SetConfigNameTask, TaskHelp<wireOf(TaskFamily::kManagement), 30>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t type = 0;
    std::int32_t num = 0;
    std::string name;
    std::string description;
};

// The single values of the document, stored unchanged without a range check.
enum class ProjectValue {
    kProfinetReaction,  // "program_reaction": what a program does when PROFINET is lost
    kEthernetReaction,  // the same for EtherNet/IP
    kDefaultSpeed,      // "speed", percent
    kDefaultJogSpeed,   // "speed", percent
    kTButton,           // "enable", also the live flag GlobalValue::T_button
    kSButton,           // "enable", also GlobalValue::S_button
    kBrakeTestCycle,    // "cycle", days
};

template <int Sub, ProjectValue Value>
class SetProjectValueTask
    : public TaskCopy<SetProjectValueTask<Sub, Value>, TaskHelp<wireOf(TaskFamily::kManagement), Sub>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // The reaction, the speed in percent, the flag (0 or 1) or the cycle.
    std::int32_t value = 0;
};
using ProfinetDisconnectedTriggerTask = SetProjectValueTask<40, ProjectValue::kProfinetReaction>;
using EthernetDisconnectedTriggerTask = SetProjectValueTask<105, ProjectValue::kEthernetReaction>;
using SetDefaultSpeedTask = SetProjectValueTask<83, ProjectValue::kDefaultSpeed>;
using SetDefaultJogSpeedTask = SetProjectValueTask<84, ProjectValue::kDefaultJogSpeed>;
using EnableTButtonTask = SetProjectValueTask<85, ProjectValue::kTButton>;
using EnableSButtonTask = SetProjectValueTask<86, ProjectValue::kSButton>;
using SetBrakeTestCycleTask = SetProjectValueTask<87, ProjectValue::kBrakeTestCycle>;

// The EtherNet/IP byte order (0 little-endian, 1 big-endian) into the
// document and the running adapter (through RecipeChangeLinks); any other
// type ends Error (6) and changes neither.
class SetEndianTask : public TaskCopy<SetEndianTask, TaskHelp<wireOf(TaskFamily::kManagement), 41>> {
public:
    std::string getDescribe() override { return "SetEndianTask:" + std::to_string(type); }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t type = 0;
};

// The first I/O board's CAN data mode. A board that refuses it raises 15/8
// "CAN data mode config error" and ends Error with the document unchanged;
// no I/O board on the bus ends Error with the same record (its detail
// code 0xFFFFFFFF) and touches no board. An accepted mode is stored as interface 2's data mode.
class SetCANDataModeTask : public TaskCopy<SetCANDataModeTask, TaskHelp<wireOf(TaskFamily::kManagement), 94>> {
public:
    static constexpr std::uint32_t kCategory = 15;
    static constexpr std::uint32_t kNumber = 8;
    static constexpr std::int32_t kCanInterface = 2;

    std::string getDescribe() override { return "SetCANDataModeTask:mode:" + std::to_string(mode); }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t mode = 0;
};

// One bit of the EtherCAT output byte that the name map gives "pdo_name":
// bit num - 1 of the low byte of num (1-8; any other num rewrites the byte
// unchanged), set for a non-zero value, else cleared. No name map, a name it
// does not map or a variable the process image lacks raise 6/6 "Topo not
// set" and end Error.
class SetProfinetDOTask : public TaskCopy<SetProfinetDOTask, TaskHelp<wireOf(TaskFamily::kManagement), 62>> {
public:
    static constexpr std::uint32_t kCategory = 6;
    static constexpr std::uint32_t kNumber = 6;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
    // The byte after the change of bit `num` to `value` in `current`.
    static std::uint8_t changedByte(std::uint8_t current, std::int32_t num, std::int32_t value);

    std::string pdoName;
    std::int32_t num = 0;
    std::int32_t value = 0;
};

// The whole project settings document, embedded as a JSON object.
class GetProjectSettingTask : public TaskCopy<GetProjectSettingTask, TaskHelp<wireOf(TaskFamily::kManagement), 25>> {
public:
    std::string getDescribe() override { return "GetProjectSettingTask"; }
    void run(void* context) override;
    std::string toString() override;

    std::string projectSetting;
};


}  // namespace rc::control
