#pragma once
// One event rule's condition: a watched quantity of the robot, compared
// once per evaluation, and the action it runs when the condition is met.
// Built from an EventData by makeRobotEvent; the registry
// (RobotEventManagement) owns the events and evaluates them.
//
// The watched quantities are read from the live robot record
// (GlobalValue::s_data_robot: analog inputs, TCP speed, joint torques), the
// registers from the status snapshot (StatusSnapshot, element by element
// through relaxedLoad), and the program state (GlobalValue::s_state_program).
//
// Firing rule: a condition that holds fires the action once and disarms the
// event; an evaluation in which it does not hold arms it again. Equality
// rules (op 0) of the threshold events start disarmed, so that an equality
// already true when the rule is made fires only after the value has left
// and come back.
//
// Ownership and threading: every member but the action reference is fixed
// at construction; the detectors and the armed flag are touched only by
// the registry under its lock. The action reference is replaced and read
// atomically, so a lister holding the event may read it without the lock.
// prime() and run() allocate nothing.
#include <cstdint>
#include <memory>
#include <string>

#include "control/base/EdgeTrigger.h"
#include "control/filesystem/RobotEventRecords.h"

namespace rc::control {

class RobotAction;

class RobotEvent {
public:
    explicit RobotEvent(const EventData& data);
    virtual ~RobotEvent();
    RobotEvent(const RobotEvent&) = delete;
    RobotEvent& operator=(const RobotEvent&) = delete;

    // Feeds the detectors the present value once, so that the state at the
    // time the rule is made is never taken for a crossing.
    virtual void prime();
    // One evaluation; the base does nothing.
    virtual void run();

    // Runs the action when armed, then disarms.
    void actionRun();
    void addAction(std::shared_ptr<RobotAction> action);
    // May be empty.
    std::shared_ptr<RobotAction> getRobotAction() const;
    // "RobotEvent:{type:3num:5value:1.000000op:0}"
    std::string getDescribe() const;

    std::int32_t getType() const { return m_type; }
    std::int32_t getNum() const { return m_num; }
    std::int32_t getOp() const { return m_op; }
    double getValue() const { return m_value; }
    const std::string& getCustom() const { return m_custom; }
    // The stored (at most 127-byte) text; what the rules document writes
    // and what custom names are matched against.
    const char* getCustomText() const { return m_custom_text; }
    bool isArmed() const { return m_armed; }

protected:
    // The firing rule, for an evaluation that decided whether the
    // condition holds.
    void decide(bool met);
    // The action, run whatever the armed flag says.
    void runAction();

    const std::int32_t m_num;
    const std::int32_t m_op;
    const double m_value;
    const std::int32_t m_type;
    EdgeTrigger<bool> m_above;  // fed "x > value"
    EdgeTrigger<bool> m_reach;  // fed "x >= value"
    EdgeTrigger<bool> m_level;  // fed a bool register
    EdgeTrigger<int> m_state;   // fed the program state
    bool m_armed = true;
    const std::string m_custom;
    char m_custom_text[kRobotEventTextSize];

private:
    std::shared_ptr<RobotAction> m_action;  // atomic access only
};

// The comparison events (types 0, 1, 4, 5, 6, 7) share one evaluation; each
// class reads its quantity.
class ThresholdEvent : public RobotEvent {
public:
    void prime() override;
    void run() override;

protected:
    // One reading: what the detectors are fed and whether "equal" holds.
    struct Sample {
        bool above = false;
        bool reach = false;
        bool equal = false;
    };
    // `fallsByReach`: "falls below" is the fall of x >= value (x now below
    // the value); otherwise the fall of x > value (x now at or below it).
    ThresholdEvent(const EventData& data, bool fallsByReach);
    // False when the number or the value lies outside the rule's range:
    // then nothing is fed and nothing fires.
    virtual bool sample(Sample& out) const = 0;
    static Sample compare(double x, double value);

private:
    const bool m_falls_by_reach;
};

class AnalogCurrentInputEvent : public ThresholdEvent {
public:
    explicit AnalogCurrentInputEvent(const EventData& data) : ThresholdEvent(data, true) {}

protected:
    bool sample(Sample& out) const override;
};

class AnalogVoltageInputputEvent : public ThresholdEvent {
public:
    explicit AnalogVoltageInputputEvent(const EventData& data) : ThresholdEvent(data, false) {}

protected:
    bool sample(Sample& out) const override;
};

class WordRegisterInputEvent : public ThresholdEvent {
public:
    explicit WordRegisterInputEvent(const EventData& data) : ThresholdEvent(data, false) {}

protected:
    bool sample(Sample& out) const override;
};

class FloatRegisterInputEvent : public ThresholdEvent {
public:
    explicit FloatRegisterInputEvent(const EventData& data) : ThresholdEvent(data, true) {}

protected:
    bool sample(Sample& out) const override;
};

class EndSpeedEvent : public ThresholdEvent {
public:
    explicit EndSpeedEvent(const EventData& data) : ThresholdEvent(data, true) {}

protected:
    bool sample(Sample& out) const override;
};

class JointTorqueEvent : public ThresholdEvent {
public:
    explicit JointTorqueEvent(const EventData& data) : ThresholdEvent(data, true) {}

protected:
    bool sample(Sample& out) const override;
};

class ProgramStatusEvent : public RobotEvent {
public:
    explicit ProgramStatusEvent(const EventData& data);
    void prime() override;
    void run() override;
};

class BoolRegisterInputEvent : public RobotEvent {
public:
    explicit BoolRegisterInputEvent(const EventData& data);
    void prime() override;
    void run() override;
};

// Fires when its name is raised; run() runs the action with no armed flag.
class CustomEvents : public RobotEvent {
public:
    using RobotEvent::RobotEvent;
    void run() override;
};

// The event of data.type, not yet primed; null for a type outside 0..8.
std::shared_ptr<RobotEvent> makeRobotEvent(const EventData& data);

}  // namespace rc::control
