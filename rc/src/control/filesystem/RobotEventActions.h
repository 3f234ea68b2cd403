#pragma once
// What an event rule does when it fires: one action object per rule, built
// from an ActionData by makeRobotAction. Outputs are written into the live
// robot record (GlobalValue::s_data_robot), where the bus I/O cycle picks
// them up for the boards, registers into the status snapshot (StatusSnapshot,
// through relaxedStore); a message goes to the process
// log marked for the user; a program is handed to the program runner that
// the script side registers.
//
// Ownership and threading: an action belongs to its event and is shared
// (never changed after construction) with whoever lists the rules. run()
// is called by the registry's evaluation under the registry's lock, on the
// status side (every 10 ms), never from a real-time cycle. The output and
// register actions allocate nothing; the message and program actions do.
#include <cstdint>
#include <memory>
#include <string>

#include "control/filesystem/RobotEventRecords.h"

namespace spdlog {
class logger;
}

namespace rc::control {

// Error raised by an analog output action whose value lies outside its
// range and by a run-program action whose program lies outside the
// project's program folder: category 193, number 1, "Task Parameter mismatch".
constexpr std::uint32_t kRobotEventErrorCategory = 193;
constexpr std::uint32_t kRobotEventParameterError = 1;

class RobotAction {
public:
    explicit RobotAction(const ActionData& data);
    virtual ~RobotAction();
    RobotAction(const RobotAction&) = delete;
    RobotAction& operator=(const RobotAction&) = delete;

    // Carries the action out; the base does nothing.
    virtual void run();
    // "RobotAction:{type:0num:1value:5.000000msg:}"
    std::string getDescribe() const;

    std::int32_t getType() const { return m_type; }
    std::int32_t getNum() const { return m_num; }
    double getValue() const { return m_value; }
    // The stored (at most 127-byte) text; what the rules document writes.
    const char* getMsgText() const { return m_msg_text; }
    const std::string& getMsg() const { return m_msg; }

protected:
    const std::int32_t m_num;
    const double m_value;
    const std::string m_msg;
    char m_msg_text[kRobotEventTextSize];
    const std::int32_t m_type;
};

class AnalogCurrentOutputAction : public RobotAction {
public:
    using RobotAction::RobotAction;
    void run() override;
};

class AnalogVoltageOutputAction : public RobotAction {
public:
    using RobotAction::RobotAction;
    void run() override;
};

class FunDigitalOutputAction : public RobotAction {
public:
    using RobotAction::RobotAction;
    void run() override;
};

class ToolDigitalOutputAction : public RobotAction {
public:
    using RobotAction::RobotAction;
    void run() override;
};

class MessageAction : public RobotAction {
public:
    // Looks the process logger up now; without it the action logs nothing.
    explicit MessageAction(const ActionData& data);
    void run() override;

private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::string m_line;  // "[Event] " + msg, built once
};

// Served by the script side: starts a program without waiting for it.
class EventProgramRunner {
public:
    virtual ~EventProgramRunner() = default;
    // `program` is "program/" + the rule's name (relative to the current
    // project's folder), `path` the checked absolute path of its file.
    virtual void runProgram(const std::string& program, const std::string& path) = 0;
};

class RunProgramAction : public RobotAction {
public:
    using RobotAction::RobotAction;
    // Checks the name against the current project's program folder, then
    // hands it to the registered runner. A refused name raises the
    // parameter error and starts nothing.
    void run() override;

    // The runner the script side registers; null (the default) logs once
    // that running programs is not available yet.
    static void setRunner(std::shared_ptr<EventProgramRunner> runner);
    static std::shared_ptr<EventProgramRunner> runner();

    // A name a rule may carry: not empty, relative, without "." or ".."
    // components, without NUL, and short enough for the stored text. Looks
    // at the text only; run() also follows links.
    static bool plainProgramName(const std::string& name);
    // <home>/project/<current project>/program + "/" + name, when the name
    // is plain and no link on the way leads out of the program folder.
    static bool resolveProgram(const std::string& name, std::string& path);
};

class BoolRegisterOutputAction : public RobotAction {
public:
    using RobotAction::RobotAction;
    void run() override;
};

class WordRegisterOutputAction : public RobotAction {
public:
    using RobotAction::RobotAction;
    void run() override;
};

class FloatRegisterOutputAction : public RobotAction {
public:
    using RobotAction::RobotAction;
    void run() override;
};

// The action of data.type; null for a type outside 0..8.
std::shared_ptr<RobotAction> makeRobotAction(const ActionData& data);

// Truncation toward zero into 64 bits: NaN reads 0, values beyond the range
// saturate. The level and register rules of events and actions use it.
std::int64_t truncateRuleValue(double value);

}  // namespace rc::control
