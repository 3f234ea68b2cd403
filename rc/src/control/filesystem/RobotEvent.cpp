/*
 * Evaluates event rules and fires their actions. An event from makeRobotEvent needs one prime()
 * before its first run(), so that the starting state is not read as a crossing. In a threshold
 * rule, run() takes one reading from the class's sample(), feeds the edge detectors and hands the
 * verdict to decide(), which keeps the armed flag and runs the action. Program status and bool
 * register rules feed a detector of their own and end in the same decide(); custom rules go
 * straight to runAction().
 */
#include "control/filesystem/RobotEvent.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/filesystem/RobotEventActions.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace {

// "Equal" of the threshold events.
constexpr double kEqualTolerance = 0.01;
constexpr double kMaxVoltageThreshold = 10.0;  // V
constexpr double kMaxWordThreshold = 65535.0;
// Program states the program status event reports.
constexpr int kProgramStopped = ::rc::control::ProgramValues::kProgramStopped;
constexpr int kProgramRunning = ::rc::control::ProgramValues::kProgramRunning;
constexpr int kProgramPaused = ::rc::control::ProgramValues::kProgramPaused;
// A task moves the robot outside a program: not a program state change.
constexpr int kProgramTaskRunning = ::rc::control::ProgramValues::kProgramTaskRunning;
// Targets of the program status event, by value.
constexpr std::int64_t kTargetStopped = 0;
constexpr std::int64_t kTargetPaused = 1;
constexpr std::int64_t kTargetRunning = 2;
// Edges of the bool register event, by value.
constexpr std::int64_t kLevelFalling = 1;
constexpr std::int64_t kLevelRising = 2;

// Element `num` of `bank`, or null when num lies outside it.
template <typename Array>
const typename Array::value_type* element(const Array& bank, std::int32_t num) {
    if (num < 0 || static_cast<std::size_t>(num) >= bank.size()) return nullptr;
    return &bank[static_cast<std::size_t>(num)];
}

}  // namespace

RobotEvent::RobotEvent(const EventData& data)
    : m_num(data.num), m_op(data.op), m_value(data.value), m_type(data.type), m_custom(data.custom),
      m_custom_text{} {
    // The buffer starts zeroed and its last byte is not written, so a longer text is cut but still
    // ends in NUL.
    std::strncpy(m_custom_text, m_custom.c_str(), kRobotEventTextSize - 1);
}

RobotEvent::~RobotEvent() = default;

void RobotEvent::prime() {}

void RobotEvent::run() {}

// The local shared pointer keeps the action alive until its run() returns, even if addAction
// replaces it meanwhile. Without an action nothing happens.
void RobotEvent::runAction() {
    if (const std::shared_ptr<RobotAction> action = getRobotAction()) action->run();
}

void RobotEvent::actionRun() {
    if (!m_armed) return;
    runAction();
    // Disarming happens even when no action is attached, so one added later waits for the next
    // arming.
    m_armed = false;
}

void RobotEvent::decide(bool met) {
    if (met) {
        actionRun();
    } else {
        m_armed = true;
    }
}

void RobotEvent::addAction(std::shared_ptr<RobotAction> action) { std::atomic_store(&m_action, std::move(action)); }

std::shared_ptr<RobotAction> RobotEvent::getRobotAction() const { return std::atomic_load(&m_action); }

std::string RobotEvent::getDescribe() const {
    char number[64];
    std::snprintf(number, sizeof number, "%f", m_value);
    return "RobotEvent:{type:" + std::to_string(m_type) + "num:" + std::to_string(m_num) + "value:" + number +
           "op:" + std::to_string(m_op) + "}";
}

// ---- Threshold events

ThresholdEvent::ThresholdEvent(const EventData& data, bool fallsByReach)
    : RobotEvent(data), m_falls_by_reach(fallsByReach) {
    m_above.mode = fallsByReach ? EdgeTrigger<bool>::kRising : EdgeTrigger<bool>::kBoth;
    m_reach.mode = EdgeTrigger<bool>::kFalling;
    // Example for value 5: a first reading of 5 finds the event disarmed, 5.2 arms it, and 5.005
    // then fires.
    if (m_op == kOpEqual) m_armed = false;
}

ThresholdEvent::Sample ThresholdEvent::compare(double x, double value) {
    Sample s;
    s.above = x > value;
    s.reach = x >= value;
    s.equal = std::fabs(x - value) < kEqualTolerance;
    return s;
}

void ThresholdEvent::prime() {
    Sample s;
    if (!sample(s)) return;
    m_above(s.above);
    if (m_falls_by_reach) m_reach(s.reach);
}

void ThresholdEvent::run() {
    Sample s;
    if (!sample(s)) return;
    const int aboveEdge = m_above(s.above);
    const int reachEdge = m_falls_by_reach ? m_reach(s.reach) : EdgeTrigger<bool>::kNoEdge;
    bool met;
    switch (m_op) {
        case kOpEqual: met = s.equal; break;
        case kOpFallsBelow:
            // With value 5 and readings 6, 5, 4.9, the m_reach variant fires at 4.9, because 5 >=
            // 5 still holds at 5. The m_above variant fires already at 5, where x > 5 stops
            // holding.
            met = (m_falls_by_reach ? reachEdge : aboveEdge) == EdgeTrigger<bool>::kFall;
            break;
        case kOpRisesAbove: met = aboveEdge == EdgeTrigger<bool>::kRise; break;
        default: return;  // an unknown comparison never fires
    }
    // A crossing belongs to one evaluation, so the next one without it arms the event again. An
    // equality rule stays disarmed for as long as the reading remains equal.
    decide(met);
}

bool AnalogCurrentInputEvent::sample(Sample& out) const {
    const float* x = element(GlobalValue::s_data_robot.analogCurrentInputs, m_num);
    if (x == nullptr) return false;
    out = compare(*x, m_value);
    return true;
}

bool AnalogVoltageInputputEvent::sample(Sample& out) const {
    const float* x = element(GlobalValue::s_data_robot.analogVoltageInputs, m_num);
    // Written as a negated in-range test so that a NaN threshold is refused too.
    if (x == nullptr || !(m_value >= 0.0 && m_value <= kMaxVoltageThreshold)) return false;
    out = compare(*x, m_value);
    return true;
}

bool WordRegisterInputEvent::sample(Sample& out) const {
    const std::uint16_t* reg = element(StatusSnapshot::s_data_block.wordRegisterInputs, m_num);
    if (reg == nullptr || !(m_value >= 0.0 && m_value <= kMaxWordThreshold)) return false;
    // The register is an unsigned 16-bit word; so is the threshold.
    const std::uint16_t x = relaxedLoad(*reg);
    // The range check above keeps this cast within 16 bits. A threshold of 10.7 becomes 10, and
    // equality is exact: 10 matches, 11 does not.
    const auto target = static_cast<std::uint16_t>(truncateRuleValue(m_value));
    out.above = x > target;
    out.reach = x >= target;
    out.equal = x == target;
    return true;
}

bool FloatRegisterInputEvent::sample(Sample& out) const {
    // The input bank, like the bool and word register events: what the
    // peers write, not what the rules' own actions write.
    const float* reg = element(StatusSnapshot::s_data_block.floatRegisterInputs, m_num);
    if (reg == nullptr) return false;
    const float x = relaxedLoad(*reg);
    // The ordering tests compare float with float. A register holding 0.1f widens to about
    // 0.1000000015 and would count as above a double 0.1; after rounding the threshold, the two
    // are equal.
    const auto target = static_cast<float>(m_value);
    out.above = x > target;
    out.reach = x >= target;
    out.equal = std::fabs(static_cast<double>(x) - m_value) < kEqualTolerance;
    return true;
}

bool EndSpeedEvent::sample(Sample& out) const {
    // The measured TCP velocity in the work object, m/s.
    const auto& v = GlobalValue::s_data_robot.tcpVelocityUser;
    // Length of the velocity vector, so its direction does not matter: (0.3, 0.4, 0) gives about
    // 0.5. This rule does not use m_num.
    const double x = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] +
                               static_cast<double>(v[2]) * v[2]);
    out = compare(x, m_value);
    return true;
}

bool JointTorqueEvent::sample(Sample& out) const {
    const auto* joint = element(GlobalValue::s_data_robot.joints, m_num);
    if (joint == nullptr) return false;
    out = compare(joint->torque, m_value);
    return true;
}

// ---- Program status

ProgramStatusEvent::ProgramStatusEvent(const EventData& data) : RobotEvent(data) {
    m_state.mode = EdgeTrigger<int>::kBoth;
}

void ProgramStatusEvent::prime() { m_state(GlobalValue::s_state_program.load(std::memory_order_relaxed)); }

void ProgramStatusEvent::run() {
    const int state = GlobalValue::s_state_program.load(std::memory_order_relaxed);
    // Returning before the detector is fed keeps the last program state in it: the sequence
    // stopped, task, stopped shows no change.
    if (state == kProgramTaskRunning) return;
    const bool changed = m_state(state) != EdgeTrigger<int>::kNoEdge;
    int target;
    // The value is truncated, so 1.9 selects paused. A truncated value outside 0 to 2 has no
    // target and never fires.
    switch (truncateRuleValue(m_value)) {
        case kTargetStopped: target = kProgramStopped; break;
        case kTargetPaused: target = kProgramPaused; break;
        case kTargetRunning: target = kProgramRunning; break;
        default: return;
    }
    // Only entering the target state meets the condition; staying in it arms the event for the
    // next entry.
    decide(changed && state == target);
}

// ---- Bool register

BoolRegisterInputEvent::BoolRegisterInputEvent(const EventData& data) : RobotEvent(data) {
    m_level.mode = EdgeTrigger<bool>::kBoth;
}

// A number outside the bank leaves the detector unfed, and run() then returns early as well. Any
// nonzero byte counts as true.
void BoolRegisterInputEvent::prime() {
    if (const std::uint8_t* reg = element(StatusSnapshot::s_data_block.boolRegisterInputs, m_num))
        m_level(relaxedLoad(*reg) != 0);
}

void BoolRegisterInputEvent::run() {
    const std::uint8_t* reg = element(StatusSnapshot::s_data_block.boolRegisterInputs, m_num);
    if (reg == nullptr) return;
    const int edge = m_level(relaxedLoad(*reg) != 0);
    // A rule value of 1 waits for true to false, 2 for false to true. With other values the level
    // is still tracked, but nothing fires.
    switch (truncateRuleValue(m_value)) {
        case kLevelFalling: decide(edge == EdgeTrigger<bool>::kFall); break;
        case kLevelRising: decide(edge == EdgeTrigger<bool>::kRise); break;
        default: break;
    }
}

// ---- Custom

void CustomEvents::run() { runAction(); }

// Callers must check for null before priming the event. A new event has no action until addAction
// is called.
std::shared_ptr<RobotEvent> makeRobotEvent(const EventData& data) {
    switch (data.type) {
        case kAnalogCurrentInputEvent: return std::make_shared<AnalogCurrentInputEvent>(data);
        case kAnalogVoltageInputEvent: return std::make_shared<AnalogVoltageInputputEvent>(data);
        case kProgramStatusEvent: return std::make_shared<ProgramStatusEvent>(data);
        case kBoolRegisterInputEvent: return std::make_shared<BoolRegisterInputEvent>(data);
        case kWordRegisterInputEvent: return std::make_shared<WordRegisterInputEvent>(data);
        case kFloatRegisterInputEvent: return std::make_shared<FloatRegisterInputEvent>(data);
        case kEndSpeedEvent: return std::make_shared<EndSpeedEvent>(data);
        case kJointTorqueEvent: return std::make_shared<JointTorqueEvent>(data);
        case kCustomEvent: return std::make_shared<CustomEvents>(data);
        default: return nullptr;
    }
}

}  // namespace rc::control
