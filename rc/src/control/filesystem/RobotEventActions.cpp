/*
 * Turns a fired rule's stored number, value and text into its effect on the robot. The
 * constructors keep the data unchecked, so ranges, bank indexes and program paths are tested in
 * run(), at firing time. A refused analog value or program name goes to raiseParameterError, while
 * a number outside its bank is skipped without an error. The program runner is the one piece of
 * state set from outside; it is kept behind a mutex and may be absent.
 */
#include "control/filesystem/RobotEventActions.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/StringUtil.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/filesystem/System.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace {

constexpr double kMinCurrent = 4.0;   // mA
constexpr double kMaxCurrent = 20.0;  // mA
constexpr double kMinVoltage = 0.0;   // V
constexpr double kMaxVoltage = 10.0;  // V
// The level convention of rules: 1 means low / false, 2 high / true.
constexpr std::int64_t kLevelLow = 1;
constexpr std::int64_t kOff = 0;
constexpr const char* kProgramFolder = "program";
constexpr const char* kProgramPrefix = "program/";

// The element `num` of `bank`, or null when num lies outside it: a rule's
// number never writes beside its target.
template <typename Array>
typename Array::value_type* slot(Array& bank, std::int32_t num) {
    if (num < 0 || static_cast<std::size_t>(num) >= bank.size()) return nullptr;
    return &bank[static_cast<std::size_t>(num)];
}

// A digital output rule's value, truncated: the low code 1 and a plain 0
// switch the output off, anything else (the high code 2) on. Stored rules
// use 1 and 2; a 0 must never switch an output on.
std::uint8_t digitalLevel(double value) {
    // Examples: 1.9 truncates to 1 and 0.5 to 0, both off; 2 is on, and so is -1. NaN reads as 0,
    // hence off.
    const std::int64_t level = truncateRuleValue(value);
    return level == kLevelLow || level == kOff ? 0 : 1;
}

void raiseParameterError(const std::string& detail) {
    const std::string title = Globalization::T("Task Parameter mismatch");
    // Constructing the RCError is the whole report; the object is not used afterwards.
    const RCError err(0, kRobotEventErrorCategory, kRobotEventParameterError, title.c_str(), detail.c_str(),
                      RCError::NONE, true, false, "", 0, false);
    (void)err;
}

std::mutex g_runner_mu;
std::shared_ptr<EventProgramRunner> g_runner;

}  // namespace

std::int64_t truncateRuleValue(double value) {
    if (std::isnan(value)) return 0;
    // The bound lies a little under 2^63 (about 9.223e18), because casting a double outside the
    // 64-bit range is undefined. Values in that gap saturate too.
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

RobotAction::RobotAction(const ActionData& data)
    : m_num(data.num), m_value(data.value), m_msg(data.msg), m_msg_text{}, m_type(data.type) {
    std::strncpy(m_msg_text, m_msg.c_str(), kRobotEventTextSize - 1);
}

RobotAction::~RobotAction() = default;

void RobotAction::run() {}

std::string RobotAction::getDescribe() const {
    char number[64];
    std::snprintf(number, sizeof number, "%f", m_value);
    return "RobotAction:{type:" + std::to_string(m_type) + "num:" + std::to_string(m_num) + "value:" + number +
           "msg:" + m_msg + "}";
}

void AnalogCurrentOutputAction::run() {
    // A NaN fails both comparisons and is refused as well.
    if (!(m_value >= kMinCurrent && m_value <= kMaxCurrent)) {
        // The check runs at every firing, so a bad value raises the error each time and leaves the
        // output as it was.
        raiseParameterError("AddRobotEvents");
        return;
    }
    if (float* out = slot(GlobalValue::s_data_robot.analogCurrentOutputs, m_num)) *out = static_cast<float>(m_value);
}

void AnalogVoltageOutputAction::run() {
    if (!(m_value >= kMinVoltage && m_value <= kMaxVoltage)) {
        raiseParameterError("AddRobotEvents");
        return;
    }
    if (float* out = slot(GlobalValue::s_data_robot.analogVoltageOutputs, m_num)) *out = static_cast<float>(m_value);
}

void FunDigitalOutputAction::run() {
    if (std::uint8_t* out = slot(GlobalValue::s_data_robot.digitalOutputs, m_num)) *out = digitalLevel(m_value);
}

void ToolDigitalOutputAction::run() {
    if (std::uint8_t* out = slot(GlobalValue::s_data_robot.toolDigitalOutputs, m_num)) *out = digitalLevel(m_value);
}

MessageAction::MessageAction(const ActionData& data)
    : RobotAction(data),
      m_logger(spdlog::get("global_logger")),
      m_line("[Event] " + v::common::StringUtil::oneLine(m_msg)) {}

// The line is passed as an argument, not as the format string, so braces in a rule's message are
// printed as they stand.
void MessageAction::run() {
    // "[pop]" marks the line as a message for the user.
    if (m_logger) m_logger->info("[pop]{}", m_line);
}

void RunProgramAction::setRunner(std::shared_ptr<EventProgramRunner> runner) {
    std::lock_guard<std::mutex> lock(g_runner_mu);
    g_runner = std::move(runner);
}

std::shared_ptr<EventProgramRunner> RunProgramAction::runner() {
    std::lock_guard<std::mutex> lock(g_runner_mu);
    return g_runner;
}

bool RunProgramAction::plainProgramName(const std::string& name) {
    // A longer name would be cut in m_msg_text, and the stored text would then name a different
    // program.
    if (name.empty() || name.size() >= kRobotEventTextSize || name[0] == '/') return false;
    if (name.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    // Walks the components between slashes: "a/../b" yields "a", then "..", and is refused, while
    // "a..b" is a single component and passes. The <= lets a trailing slash yield one last empty
    // component, which is accepted.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool RunProgramAction::resolveProgram(const std::string& name, std::string& path) {
    if (!plainProgramName(name)) return false;
    // The program folder itself must not be a link out of the project.
    std::string project;
    std::string programs;
    if (!DocumentFolders::projectFolder(FileSystem::getInstance()->getSystemSetting()->getProject(), project) ||
        !DocumentFolders::confinedName(project, kProgramFolder, programs)) {
        return false;
    }
    // The text test cannot see links; this step confines the resulting path to the program folder.
    return FileOperation::confinePath(programs, name, path);
}

void RunProgramAction::run() {
    std::string path;
    // Resolved at each firing against the project current at that moment, so one rule can run in
    // one project and be refused in another.
    if (!resolveProgram(m_msg, path)) {
        raiseParameterError(Globalization::T("AddRobotEvents") + ": " +
                            Globalization::T("program outside the project's program folder") + ": " + m_msg_text);
        return;
    }
    // The local copy keeps the runner alive through the call. The mutex is already released by
    // then, so a slow runProgram does not block setRunner.
    const std::shared_ptr<EventProgramRunner> r = runner();
    if (!r) {
        // exchange() reads the old flag and sets it in one step, so the notice is logged once per
        // process, not at every firing.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) logNotAvailable("Program run of event actions");
        return;
    }
    r->runProgram(kProgramPrefix + m_msg, path);
}

void BoolRegisterOutputAction::run() {
    if (std::uint8_t* out = slot(StatusSnapshot::s_data_block.boolRegisterOutputs, m_num)) {
        // The low code 1 is stored as 0, the high code 2 as 1.
        relaxedStore(*out, static_cast<std::uint8_t>(m_value == 1.0 ? 0 : 1));
    }
}

void WordRegisterOutputAction::run() {
    if (std::uint16_t* out = slot(StatusSnapshot::s_data_block.wordRegisterOutputs, m_num)) {
        // Keeps the low 16 bits: 65537 stores 1 and -1 stores 65535. Going through 64-bit integers
        // keeps the conversion defined, which a direct cast of such a double to 16 bits would not
        // be.
        relaxedStore(*out, static_cast<std::uint16_t>(static_cast<std::uint64_t>(truncateRuleValue(m_value))));
    }
}

void FloatRegisterOutputAction::run() {
    // This is the output bank; the register events watch the input bank, so the store does not by
    // itself meet a rule's condition.
    if (float* out = slot(StatusSnapshot::s_data_block.floatRegisterOutputs, m_num))
        relaxedStore(*out, static_cast<float>(m_value));
}

// The data is not checked here: an action that was created may still refuse its value or program
// when it runs.
std::shared_ptr<RobotAction> makeRobotAction(const ActionData& data) {
    switch (data.type) {
        case kAnalogCurrentOutputAction: return std::make_shared<AnalogCurrentOutputAction>(data);
        case kAnalogVoltageOutputAction: return std::make_shared<AnalogVoltageOutputAction>(data);
        case kFunDigitalOutputAction: return std::make_shared<FunDigitalOutputAction>(data);
        case kToolDigitalOutputAction: return std::make_shared<ToolDigitalOutputAction>(data);
        case kMessageAction: return std::make_shared<MessageAction>(data);
        case kRunProgramAction: return std::make_shared<RunProgramAction>(data);
        case kBoolRegisterOutputAction: return std::make_shared<BoolRegisterOutputAction>(data);
        case kWordRegisterOutputAction: return std::make_shared<WordRegisterOutputAction>(data);
        case kFloatRegisterOutputAction: return std::make_shared<FloatRegisterOutputAction>(data);
        default: return nullptr;
    }
}

}  // namespace rc::control
