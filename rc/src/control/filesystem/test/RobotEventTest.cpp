// Event rules: each condition trips at its threshold, each action writes
// what the rule says (and nothing beside its target), custom events, the
// registry's rule replacement, its lock under a concurrent reader, the
// program path confinement, and an evaluation that allocates nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "AllocCounter.h"
#include "FsTestSupport.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/RobotEvent.h"
#include "control/filesystem/RobotEventActions.h"
#include "control/filesystem/RobotEventManagement.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {
namespace {

using fstest::drainErrors;

// Exercises event rules from their conditions through their actions up to the shared registry.
// Conditions and actions work on two static records, robot() for the inputs and outputs and regs()
// for the registers, plus a global program state, so the tests set inputs there, run an evaluation
// and read the outputs back. Substitute actions, a recording program runner and a private logger
// make effects visible that leave no trace in the records. Records, registry, error queue, runner
// and logger outlive a test, so the fixtures that use them put them back. The registry tests add
// what happens between threads: the lock, raised names and replacing the whole rule set.
DataBlock& robot() { return GlobalValue::s_data_robot; }
// The registers live in the status snapshot.
DataBlock& regs() { return StatusSnapshot::s_data_block; }

// Counts how often the event ran its action.
class CountingAction : public RobotAction {
public:
    CountingAction() : RobotAction(ActionData{}) {}
    void run() override { ++runs; }
    int runs = 0;
};

// Sets the watched quantity of an event type, in every channel, register or
// joint of its bank, so that a rule's number outside the bank shows that
// nothing is read.
void setWatched(std::int32_t type, double x) {
    // Writes straight into the static records without taking a lock, which suits these tests
    // because the event is evaluated on the same thread.
    DataBlock& d = robot();
    switch (type) {
        case kAnalogCurrentInputEvent: d.analogCurrentInputs.fill(static_cast<float>(x)); break;
        case kAnalogVoltageInputEvent: d.analogVoltageInputs.fill(static_cast<float>(x)); break;
        case kProgramStatusEvent: GlobalValue::s_state_program = static_cast<int>(x); break;
        case kBoolRegisterInputEvent: regs().boolRegisterInputs.fill(x != 0 ? 1 : 0); break;
        case kWordRegisterInputEvent:
            // The sample must lie within 0 to 65535, as converting a double outside the target's
            // range is undefined. That is why the case with threshold 70000 uses 65535 as its
            // sample.
            regs().wordRegisterInputs.fill(static_cast<std::uint16_t>(x));
            break;
        case kFloatRegisterInputEvent: regs().floatRegisterInputs.fill(static_cast<float>(x)); break;
        // For x = 0.5 the first three components are 0.3, 0.4 and 0, whose length is 0.5. The last
        // three are set to 1 to show that they stay out of the speed: with them the length would
        // be about 1.80.
        case kEndSpeedEvent:
            // 3-4-5 triangle: the speed is x.
            d.tcpVelocityUser = {static_cast<float>(0.6 * x), static_cast<float>(0.8 * x), 0, 1, 1, 1};
            break;
        case kJointTorqueEvent:
            for (auto& j : d.joints) j.torque = static_cast<float>(x);
            break;
        // Types without a watched quantity here, such as the custom event, leave the records
        // unchanged.
        default: break;
    }
}

void resetRecord() {
    // Assigning fresh records resets every bank at once, including those a test did not touch. The
    // program state lies outside both records and needs its own reset.
    robot() = DataBlock();
    regs() = DataBlock();
    GlobalValue::s_state_program = 0;
}

struct ConditionCase {
    const char* name;
    std::int32_t type;
    std::int32_t num;
    std::int32_t op;
    // The threshold for the analog, word, float, speed and torque rules. For bool registers it
    // selects the edge: 1 is falling and 2 is rising. For the program it selects a state through a
    // mapping: 0 fires at state 0, 1 at state 3 and 2 at state 2. The value 3 selects nothing in
    // both groups.
    double value;
    double prime;                 // the watched value when the rule is made
    std::vector<double> samples;  // one per evaluation
    std::vector<int> fired;       // action runs so far, after each evaluation
};

class RobotEventConditionTest : public ::testing::TestWithParam<ConditionCase> {
protected:
    // The conditions read global records, so a value left by the former case could count as the
    // state before the first sample.
    void SetUp() override { resetRecord(); }
    void TearDown() override { resetRecord(); }
};

TEST_P(RobotEventConditionTest, FiresAtItsThreshold) {
    const ConditionCase& c = GetParam();
    // The loop below indexes both lists with one counter, so a table row with unequal lengths has
    // to stop here.
    ASSERT_EQ(c.samples.size(), c.fired.size());
    EventData data;
    data.type = c.type;
    data.num = c.num;
    data.op = c.op;
    data.value = c.value;
    // The watched value has to be in place before the event is made and primed, because the first
    // sample is judged against it. With 5 already present, the rule "equal 5" must not fire at
    // once.
    setWatched(c.type, c.prime);
    std::shared_ptr<RobotEvent> event = makeRobotEvent(data);
    ASSERT_TRUE(event);
    auto counter = std::make_shared<CountingAction>();
    event->addAction(counter);
    event->prime();
    // The counts are running totals. With threshold 5 and a start at 4, the samples 6, 6, 4, 6
    // give 1, 1, 1, 2: the second 6 is no new crossing, and the 4 only arms the rule again.
    for (std::size_t k = 0; k < c.samples.size(); ++k) {
        setWatched(c.type, c.samples[k]);
        event->run();
        EXPECT_EQ(counter->runs, c.fired[k]) << "after sample " << k << " (" << c.samples[k] << ")";
    }
}

// Several rows pin down what happens exactly at the threshold. Falling to the value does not fire
// for current and float rules, but does for voltage and word rules. Float and speed equality allow
// a small deviation: 5.005 still counts as 5, while 5.02 counts as having left it. Rows ending in
// Never or OutsideBank feed a value that would fire if the number, threshold or selector were
// valid. The lambda turns the row's name into the test name, so names must be unique and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Conditions, RobotEventConditionTest,
    ::testing::Values(
        ConditionCase{"FloatRisesAboveOncePerCrossing", kFloatRegisterInputEvent, 2, kOpRisesAbove, 5, 4,
                      {6, 6, 4, 6}, {1, 1, 1, 2}},
        ConditionCase{"FloatEqualAtStartWaitsForLeaving", kFloatRegisterInputEvent, 0, kOpEqual, 5, 5,
                      {5, 5.005, 5.02, 5.0, 5.0}, {0, 0, 0, 1, 1}},
        ConditionCase{"FloatFallsBelowNotAtValue", kFloatRegisterInputEvent, 31, kOpFallsBelow, 5, 6, {5, 4.9},
                      {0, 1}},
        ConditionCase{"FloatRegister32OutsideBank", kFloatRegisterInputEvent, 32, kOpRisesAbove, 5, 4, {6}, {0}},
        ConditionCase{"CurrentFallToValueIsNotBelow", kAnalogCurrentInputEvent, 1, kOpFallsBelow, 10, 12, {10, 9.9},
                      {0, 1}},
        ConditionCase{"CurrentRisesAbove", kAnalogCurrentInputEvent, 3, kOpRisesAbove, 10, 9, {10, 10.5, 9, 11},
                      {0, 1, 1, 2}},
        ConditionCase{"CurrentNegativeChannelNever", kAnalogCurrentInputEvent, -1, kOpRisesAbove, 10, 9, {11},
                      {0}},
        ConditionCase{"VoltageFallToValueFires", kAnalogVoltageInputEvent, 0, kOpFallsBelow, 5, 6, {5}, {1}},
        ConditionCase{"VoltageThresholdAbove10Never", kAnalogVoltageInputEvent, 0, kOpRisesAbove, 11, 0, {12},
                      {0}},
        ConditionCase{"VoltageChannel4Never", kAnalogVoltageInputEvent, 4, kOpRisesAbove, 5, 0, {6}, {0}},
        ConditionCase{"WordThreshold70000Never", kWordRegisterInputEvent, 3, kOpRisesAbove, 70000, 0, {65535},
                      {0}},
        // Equality rules start disarmed: the first match only arms after a miss.
        ConditionCase{"WordEqualIsExact", kWordRegisterInputEvent, 3, kOpEqual, 100, 0, {100, 100, 101, 100, 100},
                      {0, 0, 0, 1, 1}},
        ConditionCase{"SpeedEqualWithinTolerance", kEndSpeedEvent, 0, kOpEqual, 0.5, 0.3, {0.505, 0.52, 0.495},
                      {0, 0, 1}},
        ConditionCase{"WordComparesUnsigned", kWordRegisterInputEvent, 31, kOpRisesAbove, 40000, 0, {50000},
                      {1}},
        ConditionCase{"WordFallToValueFires", kWordRegisterInputEvent, 0, kOpFallsBelow, 100, 200, {100}, {1}},
        ConditionCase{"SpeedRisesAbove", kEndSpeedEvent, 0, kOpRisesAbove, 0.5, 0.4, {0.6}, {1}},
        ConditionCase{"SpeedFallsBelow", kEndSpeedEvent, 0, kOpFallsBelow, 0.5, 0.6, {0.55, 0.4}, {0, 1}},
        ConditionCase{"TorqueRisesAbove", kJointTorqueEvent, 5, kOpRisesAbove, 10, 0, {11}, {1}},
        ConditionCase{"TorqueJoint7BeyondRecordNever", kJointTorqueEvent, 7, kOpRisesAbove, 10, 0, {11}, {0}},
        ConditionCase{"UnknownOpNever", kFloatRegisterInputEvent, 0, 3, 5, 4, {6, 4, 6}, {0, 0, 0}},
        ConditionCase{"ProgramPausedOncePerChange", kProgramStatusEvent, 0, 0, 1, 2, {3, 3, 2, 5, 3},
                      {1, 1, 1, 1, 2}},
        ConditionCase{"ProgramStopped", kProgramStatusEvent, 0, 0, 0, 2, {0}, {1}},
        ConditionCase{"ProgramRunning", kProgramStatusEvent, 0, 0, 2, 0, {2}, {1}},
        ConditionCase{"ProgramValue3Never", kProgramStatusEvent, 0, 0, 3, 2, {3, 0, 2}, {0, 0, 0}},
        ConditionCase{"BoolRising", kBoolRegisterInputEvent, 63, 0, 2, 0, {1, 0, 1}, {1, 1, 2}},
        ConditionCase{"BoolFalling", kBoolRegisterInputEvent, 0, 0, 1, 1, {0, 1, 0}, {1, 1, 2}},
        ConditionCase{"BoolValue3Never", kBoolRegisterInputEvent, 0, 0, 3, 0, {1, 0}, {0, 0}},
        ConditionCase{"BoolRegister64Never", kBoolRegisterInputEvent, 64, 0, 2, 0, {1}, {0}}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) { return std::string(info.param.name); });

// ---- Actions

enum class Field { CurrentOut, VoltageOut, DigitalOut, ToolOut, BoolReg, WordReg, FloatReg };

// Returns a double for every bank, so one comparison in the test serves floats, flags and 16-bit
// words alike; a double holds their values exactly. The index is not checked here, and callers
// keep it below bankSize().
double readField(Field f, std::size_t k) {
    const DataBlock& d = robot();
    switch (f) {
        case Field::CurrentOut: return d.analogCurrentOutputs[k];
        case Field::VoltageOut: return d.analogVoltageOutputs[k];
        case Field::DigitalOut: return d.digitalOutputs[k];
        case Field::ToolOut: return d.toolDigitalOutputs[k];
        case Field::BoolReg: return regs().boolRegisterOutputs[k];
        case Field::WordReg: return regs().wordRegisterOutputs[k];
        case Field::FloatReg: return regs().floatRegisterOutputs[k];
    }
    return 0;
}

// Gives the whole bank one value, so a write to a wrong element stands out wherever it lands.
void fillField(Field f, double v) {
    DataBlock& d = robot();
    switch (f) {
        case Field::CurrentOut: d.analogCurrentOutputs.fill(static_cast<float>(v)); break;
        case Field::VoltageOut: d.analogVoltageOutputs.fill(static_cast<float>(v)); break;
        case Field::DigitalOut: d.digitalOutputs.fill(static_cast<std::uint8_t>(v)); break;
        case Field::ToolOut: d.toolDigitalOutputs.fill(static_cast<std::uint8_t>(v)); break;
        case Field::BoolReg: regs().boolRegisterOutputs.fill(static_cast<std::uint8_t>(v)); break;
        case Field::WordReg: regs().wordRegisterOutputs.fill(static_cast<std::uint16_t>(v)); break;
        case Field::FloatReg: regs().floatRegisterOutputs.fill(static_cast<float>(v)); break;
    }
}

std::size_t bankSize(Field f) {
    const DataBlock& d = robot();
    switch (f) {
        case Field::CurrentOut: return d.analogCurrentOutputs.size();
        case Field::VoltageOut: return d.analogVoltageOutputs.size();
        case Field::DigitalOut: return d.digitalOutputs.size();
        case Field::ToolOut: return d.toolDigitalOutputs.size();
        case Field::BoolReg: return regs().boolRegisterOutputs.size();
        case Field::WordReg: return regs().wordRegisterOutputs.size();
        case Field::FloatReg: return regs().floatRegisterOutputs.size();
    }
    // Reached only by a value that the switch does not list. A new Field needs its entry in all
    // three switches, since a size of 0 would make the element loop run zero times and check
    // nothing.
    return 0;
}

struct ActionCase {
    const char* name;
    std::int32_t type;
    // May lie outside the bank. No element then matches it, and the whole bank has to keep its old
    // value.
    std::int32_t num;
    double value;
    Field field;
    // Chosen to differ from what a wrong write would leave. For digital output 16 with value 2 it
    // is 0, because a stray write would store 1.
    double before;    // every element of the bank before the action
    double expected;  // element num afterwards (the others keep `before`)
    bool error;       // 0x00C10001 raised
};

class RobotActionTest : public ::testing::TestWithParam<ActionCase> {
protected:
    void SetUp() override {
        resetRecord();
        // The error queue is shared, and the test counts its entries exactly, so leftovers from
        // earlier tests have to go first.
        drainErrors();
    }
    void TearDown() override {
        resetRecord();
        drainErrors();
    }
};

TEST_P(RobotActionTest, WritesOnlyItsTarget) {
    const ActionCase& c = GetParam();
    // The bank is filled before the action runs, so afterwards each element shows either the old
    // value or the action's write.
    fillField(c.field, c.before);
    ActionData data;
    data.type = c.type;
    data.num = c.num;
    data.value = c.value;
    std::shared_ptr<RobotAction> action = makeRobotAction(data);
    ASSERT_TRUE(action);
    action->run();
    for (std::size_t k = 0; k < bankSize(c.field); ++k) {
        // The index is compared as a signed number, like num itself. For num = -1 no k matches, so
        // every word must still be 9.
        const double want = static_cast<std::int32_t>(k) == c.num ? c.expected : c.before;
        EXPECT_FLOAT_EQ(readField(c.field, k), want) << "element " << k;
    }
    // Draining empties the queue as it reads, so the result is kept for the checks on the one
    // entry.
    const auto errors = drainErrors();
    if (c.error) {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 0x00C10001u);
        EXPECT_STREQ(errors[0].message, "Task Parameter mismatch");
        EXPECT_STREQ(errors[0].detail, "AddRobotEvents");
        // The error is reported without an attached reaction, so a refused output value does not
        // stop the robot.
        EXPECT_EQ(errors[0].event, RCError::NONE);
    } else {
        EXPECT_TRUE(errors.empty());
    }
}

// A value out of range and an index out of range are treated differently: 20.5 on a current
// channel raises an error, while channel 4 is skipped silently. Digital outputs turn 1.5 into off,
// whereas a bool register turns 1.5 into true. Word registers drop the fraction and keep the low
// 16 bits: 65535.9 gives 65535, 65536 gives 0 and -1 gives 65535.
INSTANTIATE_TEST_SUITE_P(
    Actions, RobotActionTest,
    ::testing::Values(
        ActionCase{"CurrentBelow4Refused", kAnalogCurrentOutputAction, 1, 3.9, Field::CurrentOut, 7, 7, true},
        ActionCase{"CurrentAt4", kAnalogCurrentOutputAction, 1, 4, Field::CurrentOut, 7, 4, false},
        ActionCase{"CurrentAt20", kAnalogCurrentOutputAction, 3, 20, Field::CurrentOut, 7, 20, false},
        ActionCase{"CurrentAbove20Refused", kAnalogCurrentOutputAction, 0, 20.5, Field::CurrentOut, 7, 7, true},
        ActionCase{"CurrentChannel4NotWritten", kAnalogCurrentOutputAction, 4, 12, Field::CurrentOut, 7, 7, false},
        ActionCase{"VoltageAt10", kAnalogVoltageOutputAction, 2, 10, Field::VoltageOut, 1, 10, false},
        ActionCase{"VoltageBelow0Refused", kAnalogVoltageOutputAction, 2, -0.1, Field::VoltageOut, 1, 1, true},
        ActionCase{"DigitalValue1Off", kFunDigitalOutputAction, 15, 1, Field::DigitalOut, 1, 0, false},
        ActionCase{"DigitalValue1_5Off", kFunDigitalOutputAction, 3, 1.5, Field::DigitalOut, 1, 0, false},
        ActionCase{"DigitalValue0Off", kFunDigitalOutputAction, 3, 0, Field::DigitalOut, 1, 0, false},
        ActionCase{"DigitalValue0_9Off", kFunDigitalOutputAction, 3, 0.9, Field::DigitalOut, 1, 0, false},
        ActionCase{"DigitalValue2On", kFunDigitalOutputAction, 0, 2, Field::DigitalOut, 0, 1, false},
        ActionCase{"Digital16NotWritten", kFunDigitalOutputAction, 16, 2, Field::DigitalOut, 0, 0, false},
        ActionCase{"ToolValue2On", kToolDigitalOutputAction, 1, 2, Field::ToolOut, 0, 1, false},
        ActionCase{"Tool2BeyondTheBoardStored", kToolDigitalOutputAction, 2, 2, Field::ToolOut, 0, 1, false},
        ActionCase{"Tool7Stored", kToolDigitalOutputAction, 7, 2, Field::ToolOut, 0, 1, false},
        ActionCase{"ToolValue1Off", kToolDigitalOutputAction, 0, 1, Field::ToolOut, 1, 0, false},
        ActionCase{"ToolValue0Off", kToolDigitalOutputAction, 6, 0, Field::ToolOut, 1, 0, false},
        ActionCase{"Tool8NotWritten", kToolDigitalOutputAction, 8, 2, Field::ToolOut, 0, 0, false},
        ActionCase{"BoolValue1False", kBoolRegisterOutputAction, 63, 1.0, Field::BoolReg, 1, 0, false},
        ActionCase{"BoolValue1_5True", kBoolRegisterOutputAction, 5, 1.5, Field::BoolReg, 0, 1, false},
        ActionCase{"Bool64NotWritten", kBoolRegisterOutputAction, 64, 2, Field::BoolReg, 0, 0, false},
        ActionCase{"Word65536Wraps", kWordRegisterOutputAction, 7, 65536, Field::WordReg, 9, 0, false},
        ActionCase{"Word65535_9Truncates", kWordRegisterOutputAction, 7, 65535.9, Field::WordReg, 9, 65535, false},
        ActionCase{"WordMinus1Low16Bits", kWordRegisterOutputAction, 31, -1, Field::WordReg, 9, 65535, false},
        ActionCase{"WordNegativeIndexNotWritten", kWordRegisterOutputAction, -1, 5, Field::WordReg, 9, 9, false},
        ActionCase{"FloatStored", kFloatRegisterOutputAction, 0, 2.5, Field::FloatReg, 0, 2.5, false},
        ActionCase{"Float32NotWritten", kFloatRegisterOutputAction, 32, 2.5, Field::FloatReg, 0, 0, false}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

TEST(RobotActionText, DescriptionsAsTheRuleSays) {
    EventData e;
    e.type = 3;
    e.num = 5;
    e.value = 1;
    // The text is compared in full, including the missing separators between the fields and the
    // six decimals of the value. Code that searches or parses these descriptions would notice a
    // change in either.
    EXPECT_EQ(makeRobotEvent(e)->getDescribe(), "RobotEvent:{type:3num:5value:1.000000op:0}");
    ActionData a;
    a.type = 4;
    a.num = 2;
    a.value = 0.5;
    a.msg = "hi";
    EXPECT_EQ(makeRobotAction(a)->getDescribe(), "RobotAction:{type:4num:2value:0.500000msg:hi}");
}

TEST(RobotActionText, TypesOutside0To8BuildNothing) {
    EventData e;
    ActionData a;
    // The two values next to the valid range on either side. Both factories answer with an empty
    // pointer, so callers must test the result before using it.
    for (std::int32_t type : {-1, 9}) {
        e.type = type;
        a.type = type;
        EXPECT_FALSE(makeRobotEvent(e)) << type;
        EXPECT_FALSE(makeRobotAction(a)) << type;
    }
}

// The message goes to the process log once, marked for the user.
TEST(RobotActionMessage, LogsOneMarkedLine) {
    const std::shared_ptr<spdlog::logger> previous = spdlog::get("global_logger");
    // The name has to be free first, because spdlog throws when a logger is registered under a
    // name already in use. The former logger survives through the pointer taken above.
    spdlog::drop("global_logger");
    std::ostringstream lines;
    auto logger = std::make_shared<spdlog::logger>("global_logger",
                                                   std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
    // Reduces the output to the bare message, so the comparison does not depend on time or level.
    logger->set_pattern("%v");
    spdlog::register_logger(logger);
    ActionData a;
    a.type = kMessageAction;
    // Braces and a percent sign would be taken as placeholders if the message were used as a
    // format string. They have to arrive unchanged.
    a.msg = "Gripper {closed} 100%";
    std::shared_ptr<RobotAction> action = makeRobotAction(a);
    action->run();
    logger->flush();
    // The sink refers to the local stream, so the logger must leave the registry before the
    // function ends. Otherwise a later log call would write to a stream that is gone.
    spdlog::drop("global_logger");
    if (previous) spdlog::register_logger(previous);
    EXPECT_EQ(lines.str(), "[pop][Event] Gripper {closed} 100%\n");
}

// ---- Registry

class RobotEventRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetRecord();
        // The registry is one shared object, so rules from an earlier test would run in this one's
        // evaluations.
        registry()->clear();
        drainErrors();
    }
    void TearDown() override {
        registry()->doRobotEvents();  // takes any name left raised
        registry()->clear();
        resetRecord();
        // Drained last, because the evaluation above reports an error for a raised name that no
        // rule carries.
        drainErrors();
    }
    static std::shared_ptr<RobotEventManagement> registry() { return RobotEventManagement::getInstance(); }

    // A rule whose action the test counts.
    std::shared_ptr<CountingAction> counted(int index, const EventData& data) {
        // The caller's data stays unchanged, so one description can be registered at several
        // indexes.
        EventData d = data;
        d.index = index;
        registry()->registerEvent(d);
        auto counter = std::make_shared<CountingAction>();
        // The map holds pointers, so the counter is attached to the very event the registry
        // evaluates. at() throws if the registration stored nothing, which ends the test instead
        // of counting on a missing rule.
        registry()->getEvents().at(index)->addAction(counter);
        return counter;
    }
    static EventData custom(const char* name) {
        EventData d;
        d.type = kCustomEvent;
        d.custom = name;
        return d;
    }
};

TEST_F(RobotEventRegistryTest, OneRaisedNameFiresEveryCarrierOnce) {
    auto a = counted(1, custom("weld_on"));
    auto b = counted(2, custom("weld_on"));
    auto other = counted(3, custom("weld_off"));
    registry()->pushCustomEvent("weld_on");
    // A raised name stays pending until an evaluation takes it; raising alone runs no action.
    EXPECT_TRUE(registry()->findFromCustomList("weld_on"));
    registry()->doRobotEvents();
    EXPECT_EQ(a->runs, 1);
    EXPECT_EQ(b->runs, 1);
    EXPECT_EQ(other->runs, 0);
    EXPECT_FALSE(registry()->findFromCustomList("weld_on"));
    // The second pass shows that the name was used up. Both carriers must stay at one run,
    // although nothing was raised or cleared in between.
    registry()->doRobotEvents();
    EXPECT_EQ(a->runs, 1);
    EXPECT_EQ(b->runs, 1);
    EXPECT_TRUE(drainErrors().empty());
}

// The unknown name is reported, but the robot is not stopped for it.
TEST_F(RobotEventRegistryTest, UndefinedNameRaisesAnErrorWithoutStopAndLeavesNothingPending) {
    // Puts a rule with another name into the registry, so the error comes from a name without a
    // match and not from an empty rule set.
    counted(1, custom("weld_on"));
    registry()->pushCustomEvent("no_such_event");
    registry()->doRobotEvents();
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 0x00C10002u);
    EXPECT_STREQ(errors[0].message, "Event undefined");
    EXPECT_STREQ(errors[0].detail, "no_such_event");
    EXPECT_EQ(errors[0].event, RCError::NONE);
    EXPECT_FALSE(registry()->findFromCustomList("no_such_event"));
}

TEST_F(RobotEventRegistryTest, RegisteringOverARuleDropsItsAction) {
    EventData d;
    d.type = kFloatRegisterInputEvent;
    d.op = kOpRisesAbove;
    d.value = 5;
    auto old = counted(4, d);
    // The lambda is called on the spot and yields a copy of the description with index 4, the
    // index that the counted rule already occupies.
    registry()->registerEvent([&] {
        EventData e = d;
        e.index = 4;
        return e;
    }());
    EXPECT_FALSE(registry()->getEvents().at(4)->getRobotAction());
    regs().floatRegisterInputs[0] = 6;
    registry()->doRobotEvents();  // fires, but has nothing to run
    EXPECT_EQ(old->runs, 0);
    EXPECT_EQ(regs().boolRegisterOutputs[9], 0);

    // Binding the action makes the rule whole; it writes after the next crossing.
    ActionData a;
    a.type = kBoolRegisterOutputAction;
    a.num = 9;
    a.value = 2;
    registry()->bindAction(4, a);
    // The register still stands at 6, and a rule fires on a crossing, not on a level. It has to go
    // below 5 for one evaluation before the next 6 counts as a rise.
    regs().floatRegisterInputs[0] = 4;
    registry()->doRobotEvents();
    regs().floatRegisterInputs[0] = 6;
    registry()->doRobotEvents();
    EXPECT_EQ(regs().boolRegisterOutputs[9], 1);
}

TEST_F(RobotEventRegistryTest, TypeOutsideRangeLeavesTheIndexEmpty) {
    EventData d;
    d.type = kCustomEvent;
    // Index 7 is occupied first. Registering the invalid type 9 there then has to remove the old
    // rule, not merely fail to add a new one.
    counted(7, d);
    d.index = 7;
    d.type = 9;
    registry()->registerEvent(d);
    EXPECT_EQ(registry()->getEvents().count(7), 0u);
    ActionData a;
    registry()->bindAction(8, a);  // no event there: nothing is made
    EXPECT_TRUE(registry()->getEvents().empty());
}

TEST_F(RobotEventRegistryTest, PutRuleStoresEventWithAction) {
    EventData e;
    e.index = 3;
    e.type = kWordRegisterInputEvent;
    e.op = kOpRisesAbove;
    e.value = 10;
    ActionData a;
    a.type = kFloatRegisterOutputAction;
    a.num = 4;
    a.value = 1.25;
    EXPECT_TRUE(registry()->putRule(e, a));
    // Unlike registerEvent, a failed putRule leaves the rule at that index alone. The index is
    // still 3, and the rule stored before it is evaluated below and writes 1.25.
    e.type = 9;
    EXPECT_FALSE(registry()->putRule(e, a));
    ASSERT_EQ(registry()->getEvents().size(), 1u);
    regs().wordRegisterInputs[0] = 11;
    registry()->doRobotEvents();
    EXPECT_FLOAT_EQ(regs().floatRegisterOutputs[4], 1.25f);
    registry()->removeEvent(3);
    registry()->removeEvent(3);  // absent: nothing happens
    EXPECT_TRUE(registry()->getEvents().empty());
}

// A full registry takes no rule at a new index; one stored is still
// replaced, and the room a removal makes takes a new one.
TEST_F(RobotEventRegistryTest, AFullRegistryReplacesButAddsNothing) {
    EventData e;
    e.type = kCustomEvent;
    ActionData a;
    a.type = kMessageAction;
    // Fills the indexes from 0 up to the limit less one. hasRoomFor is asked before each insertion
    // and must agree with what putRule then does.
    for (std::size_t k = 0; k < RobotEventManagement::kMaxRules; ++k) {
        e.index = static_cast<int>(k);
        ASSERT_TRUE(registry()->hasRoomFor(e.index));
        ASSERT_TRUE(registry()->putRule(e, a));
    }
    // A negative index is an ordinary key. It is refused here only because it would add a rule to
    // a full registry; the same index is accepted below once a rule has been removed.
    e.index = -1;
    EXPECT_FALSE(registry()->hasRoomFor(e.index));
    EXPECT_FALSE(registry()->putRule(e, a));
    // Index 7 is already stored, so writing to it does not increase the count. That makes it
    // possible even when the registry is full.
    e.index = 7;
    e.custom = "replaced";
    EXPECT_TRUE(registry()->hasRoomFor(e.index));
    EXPECT_TRUE(registry()->putRule(e, a));
    EXPECT_STREQ(registry()->getEvents().at(7)->getCustomText(), "replaced");
    registry()->removeEvent(3);
    e.index = -1;
    EXPECT_TRUE(registry()->putRule(e, a));
    EXPECT_EQ(registry()->getEvents().size(), RobotEventManagement::kMaxRules);
    EXPECT_EQ(registry()->getEvents().count(3), 0u);
}

// Rules run in ascending index, whatever order they were made in: of two
// rules that fire in one pass and write one register, the higher index's
// value is what stays.
TEST_F(RobotEventRegistryTest, RulesRunInAscendingIndex) {
    EventData watch;
    watch.type = kFloatRegisterInputEvent;
    watch.num = 0;
    watch.op = kOpRisesAbove;
    watch.value = 0.5;
    ActionData write;
    write.type = kWordRegisterOutputAction;
    write.num = 1;
    // Made in the order 20, 10, 15, with each rule writing its own index. Running in the order of
    // creation would leave 15 and running downwards 10, so only ascending order leaves 20.
    for (int index : {20, 10, 15}) {
        watch.index = index;
        write.value = index;
        registry()->putRule(watch, write);
    }
    regs().floatRegisterInputs[0] = 1;
    registry()->doRobotEvents();
    EXPECT_EQ(regs().wordRegisterOutputs[1], 20);
}

// The evaluation of threshold, register and custom rules (register actions
// firing) and the raising of a custom event allocate nothing.
TEST_F(RobotEventRegistryTest, EvaluationAndRaisingAllocateNothing) {
    EventData e;
    e.type = kFloatRegisterInputEvent;
    e.op = kOpRisesAbove;
    e.value = 5;
    ActionData a;
    a.type = kWordRegisterOutputAction;
    a.num = 1;
    a.value = 42;
    // Eight rules watch eight different registers and write the same word, so a pass in which they
    // rise runs eight actions.
    for (int i = 0; i < 8; ++i) {
        e.index = i;
        e.num = i;
        registry()->putRule(e, a);
    }
    EventData c = custom("pick");
    c.index = 50;
    ActionData b;
    b.type = kBoolRegisterOutputAction;
    b.num = 3;
    b.value = 2;
    registry()->putRule(c, b);
    // One evaluation before counting starts, so that memory obtained on a first use does not count
    // against the passes that are measured.
    registry()->doRobotEvents();
    std::size_t allocations = 0;
    {
        brix::test::ThreadAllocScope scope;
        for (int pass = 0; pass < 10; ++pass) {
            // Alternates 6 and 4 around the threshold 5, so the float rules fire on the five even
            // passes and are armed again on the odd ones. The custom rule gets a fresh name on
            // each of the ten passes.
            regs().floatRegisterInputs.fill(pass % 2 == 0 ? 6.0f : 4.0f);
            registry()->pushCustomEvent("pick");
            registry()->doRobotEvents();
        }
        // Read while the scope still exists and checked after it, so that nothing the test macros
        // allocate is counted.
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(regs().wordRegisterOutputs[1], 42);
    EXPECT_EQ(regs().boolRegisterOutputs[3], 1);
}

// The float register rule watches the input bank: the outputs (what the
// rules' own actions write) never trip it.
TEST_F(RobotEventRegistryTest, FloatRuleWatchesTheInputBank) {
    EventData e;
    e.type = kFloatRegisterInputEvent;
    e.num = 3;
    e.op = kOpRisesAbove;
    e.value = 5;
    auto counter = counted(1, e);
    // The output of the same number goes above the threshold while the input stays 0. A rule
    // reading the wrong bank would fire here.
    regs().floatRegisterOutputs[3] = 6;
    registry()->doRobotEvents();
    EXPECT_EQ(counter->runs, 0);
    regs().floatRegisterInputs[3] = 6;
    registry()->doRobotEvents();
    EXPECT_EQ(counter->runs, 1);
}

// Holds the registry's lock from inside an evaluation (actions run under
// it) until the test lets it go.
class HoldingAction : public RobotAction {
public:
    HoldingAction() : RobotAction(ActionData{}) {}
    void run() override {
        // Tells the test that the evaluation has reached the action, then blocks. A promise can be
        // set once and gives out its future once, so an object of this class serves a single
        // firing.
        entered.set_value();
        release.get_future().wait();
    }
    std::promise<void> entered;
    std::promise<void> release;
};

// A cycle raising a custom event while the registry's lock is held by an
// evaluation neither waits for the lock nor allocates, and the name is
// not lost: the next evaluation runs its rule.
TEST_F(RobotEventRegistryTest, RaisingWhileTheLockIsHeldNeitherWaitsNorLoses) {
    EventData hold;
    hold.type = kFloatRegisterInputEvent;
    hold.op = kOpRisesAbove;
    hold.value = 5;
    hold.index = 1;
    registry()->registerEvent(hold);
    auto holding = std::make_shared<HoldingAction>();
    registry()->getEvents().at(1)->addAction(holding);
    // Index 2 comes after the holding rule at index 1, so this rule has not had its turn when the
    // pass is stopped. If the pass looked up raised names while running, it would fire this rule
    // in the same pass.
    auto grip = counted(2, custom("grip"));

    // The registry outlives the tests, so the test compares against the count at this point and
    // does not expect it to be 0.
    const std::uint64_t droppedBefore = registry()->droppedCustomEvents();
    regs().floatRegisterInputs[0] = 6;
    std::thread evaluation([] { registry()->doRobotEvents(); });
    holding->entered.get_future().wait();  // the lock is now held

    // Starts at the largest value, so a task that did not get as far as storing its count cannot
    // pass for one that allocated nothing.
    std::atomic<std::size_t> allocations{~std::size_t{0}};
    auto raised = std::async(std::launch::async, [&allocations] {
        brix::test::ThreadAllocScope scope;
        registry()->pushCustomEvent("grip");
        allocations = scope.count();
    });
    // A raise that waited for the lock could only end after the release.
    const bool returned = raised.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The release has to come before join() and get(). The evaluation waits for it, and a raise
    // that did wait for the lock would in turn wait for the evaluation. For the same reason the
    // outcome of the timed wait is kept in a variable and checked only later.
    holding->release.set_value();
    evaluation.join();
    raised.get();
    EXPECT_TRUE(returned) << "pushCustomEvent waited for the lock";
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(grip->runs, 0);  // raised after the running pass took its names
    // The name raised during the blocked pass is still pending, and this pass delivers it. With
    // the unchanged drop count this shows that it was postponed, not lost.
    registry()->doRobotEvents();
    EXPECT_EQ(grip->runs, 1);
    EXPECT_EQ(registry()->droppedCustomEvents(), droppedBefore);
}

// A reader never sees a half-replaced rule set: every copy it takes is the
// whole old or the whole new set.
TEST_F(RobotEventRegistryTest, ReplacingTheSetIsOneStepForReaders) {
    // Builds a complete set apart from the registry, with an action on every rule, so that
    // replaceAll has only to put it in place.
    auto build = [](int first, int count) {
        RobotEventManagement::EventMap rules;
        for (int i = first; i < first + count; ++i) {
            EventData e;
            e.index = i;
            e.type = kFloatRegisterInputEvent;
            e.op = kOpRisesAbove;
            e.value = 5;
            ActionData a;
            a.type = kFloatRegisterOutputAction;
            a.num = 31;
            a.value = 1;
            rules[i] = RobotEventManagement::makeRule(e, a);
        }
        return rules;
    };
    // The two sets share no index: one holds 0 to 9, the other 100 to 129. A mixture therefore
    // shows in the size or in the first and last index.
    registry()->replaceAll(build(0, 10));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> seen{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // The reader also evaluates, so the rules are both run and copied while the other
            // thread replaces them.
            registry()->doRobotEvents();
            const RobotEventManagement::EventMap set = registry()->getEvents();
            const bool setA = set.size() == 10 && set.begin()->first == 0 && set.rbegin()->first == 9;
            const bool setB = set.size() == 30 && set.begin()->first == 100 && set.rbegin()->first == 129;
            if (!setA && !setB) ++bad;
            for (const auto& [index, event] : set) {
                // Every rule of a copied set must already have its action. Storing events first
                // and binding their actions afterwards could be caught here.
                if (!event || !event->getRobotAction()) ++bad;
                (void)index;
            }
            ++seen;
        }
    });
    // Round 0 installs the set of 30, round 1 the set of 10, and so on, so every round really
    // changes the contents.
    for (int round = 0; round < 400; ++round) {
        const bool toB = round % 2 == 0;
        registry()->replaceAll(build(toB ? 100 : 0, toB ? 30 : 10));
    }
    while (seen.load() < 50) std::this_thread::yield();
    // Set only after the reader has finished at least 50 rounds, so the result does not rest on a
    // reader that hardly ran. Without the flag the join would not return.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

// ---- Programs

class RecordingRunner : public EventProgramRunner {
public:
    void runProgram(const std::string& program, const std::string& path) override {
        // Both lists grow together, so the same position in each belongs to one call.
        programs.push_back(program);
        paths.push_back(path);
    }
    std::vector<std::string> programs;
    std::vector<std::string> paths;
};

class RunProgramTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        ASSERT_TRUE(brix::test::writeText(file("project/P/program/a.jspf"), "{}"));
        ASSERT_TRUE(brix::test::writeText(file("project/P/program/sub/b.jspf"), "{}"));
        // This folder lies in the home but beside the program folder. The links to it show that
        // staying within the home is not enough for a program.
        ASSERT_TRUE(brix::test::writeText(file("outside/x.jspf"), "{}"));
        ASSERT_EQ(::symlink(file("outside/x.jspf").c_str(), file("project/P/program/out.jspf").c_str()), 0);
        ASSERT_EQ(::symlink(file("outside").c_str(), file("project/P/program/lnk").c_str()), 0);
        // A relative target counts from the link's own folder, so this one leads to
        // program/sub/b.jspf and stays inside.
        ASSERT_EQ(::symlink("sub/b.jspf", file("project/P/program/inner.jspf").c_str()), 0);
        runner = std::make_shared<RecordingRunner>();
        RunProgramAction::setRunner(runner);
    }
    void TearDown() override {
        // The runner is kept in static state, so it is removed before the base fixture takes the
        // home down; later tests then cannot reach this one.
        RunProgramAction::setRunner(nullptr);
        HomeTest::TearDown();
    }
    void run(const std::string& name) {
        ActionData a;
        a.type = kRunProgramAction;
        // A program rule carries the program's name in the message field, relative to the program
        // folder.
        a.msg = name;
        makeRobotAction(a)->run();
    }
    std::shared_ptr<RecordingRunner> runner;
};

TEST_F(RunProgramTest, ProgramsOfTheFolderAreHandedOn) {
    run("a.jspf");
    run("sub/b.jspf");
    run("inner.jspf");  // a link that stays inside the folder
    // A program is handed on with program/ in front of the name it was asked for. The inner link
    // keeps its own name and does not appear as sub/b.jspf.
    EXPECT_EQ(runner->programs, (std::vector<std::string>{"program/a.jspf", "program/sub/b.jspf", "program/inner.jspf"}));
    ASSERT_EQ(runner->paths.size(), 3u);
    EXPECT_EQ(runner->paths[0], file("project/P/program/a.jspf"));
    EXPECT_TRUE(fstest::drainErrors().empty());
}

TEST_F(RunProgramTest, NamesLeavingTheFolderAreRefused) {
    // The names fail for different reasons: '..' pieces, an absolute path, a file link and a
    // folder link that lead out, an empty name, and '.' pieces. The last one, sub/./b.jspf, would
    // stay inside the folder and is still refused.
    for (const char* name : {"../project_setting.json", "/etc/passwd", "sub/../../a.jspf", "out.jspf", "lnk/x.jspf",
                             "", ".", "sub/./b.jspf"}) {
        run(name);
        const auto errors = fstest::drainErrors();
        // Draining inside the loop ties exactly one error to each name; a single count at the end
        // could hide a name with two errors beside one with none.
        ASSERT_EQ(errors.size(), 1u) << name;
        EXPECT_EQ(errors[0].code, 0x00C10001u) << name;
        EXPECT_EQ(std::string(errors[0].message), "Task Parameter mismatch");
        EXPECT_NE(std::string(errors[0].detail).find("program folder"), std::string::npos) << errors[0].detail;
    }
    EXPECT_TRUE(runner->programs.empty());
}

TEST_F(RunProgramTest, ProgramFolderThatIsALinkOutIsRefused) {
    // Puts a link in the place of the program folder itself. The file x.jspf exists behind it and
    // its name is harmless, so the refusal has to come from where the folder leads.
    ASSERT_EQ(::rename(file("project/P/program").c_str(), file("project/P/old_program").c_str()), 0);
    ASSERT_EQ(::symlink(file("outside").c_str(), file("project/P/program").c_str()), 0);
    run("x.jspf");
    EXPECT_TRUE(runner->programs.empty());
    EXPECT_EQ(fstest::drainErrors().size(), 1u);
}

// Every action class, bound to a rule and run by the registry's evaluation:
// it acts once per firing of its rule (bool input register 0, rising edge),
// not again while the register stays up, and again after the register has
// fallen and risen.
class ActionFamilyTest : public RunProgramTest {
protected:
    void SetUp() override {
        // The base fixture comes first because it provides the home, the program files and the
        // runner that the program case uses.
        RunProgramTest::SetUp();
        resetRecord();
        registry()->clear();
        previous = spdlog::get("global_logger");
        spdlog::drop("global_logger");
        logger = std::make_shared<spdlog::logger>("global_logger",
                                                  std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
        logger->set_pattern("%v");
        spdlog::register_logger(logger);
    }
    void TearDown() override {
        registry()->clear();
        // The private logger leaves the registry before the fixture and its stream are destroyed.
        // The former one can be registered only after that, because both have the same name.
        spdlog::drop("global_logger");
        if (previous) spdlog::register_logger(previous);
        resetRecord();
        RunProgramTest::TearDown();
    }
    static std::shared_ptr<RobotEventManagement> registry() { return RobotEventManagement::getInstance(); }

    std::ostringstream lines;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<spdlog::logger> previous;
};

TEST_F(ActionFamilyTest, EveryActionClassActsOncePerFiring) {
    struct Case {
        const char* name;
        std::int32_t type;
        std::int32_t num;
        double value;
        const char* msg;
        std::function<void()> reset;    // the target back to a value the action does not write
        std::function<bool()> acted;    // the action's effect since the reset
    };
    // Holds the number of programs recorded at the last reset. The lambdas capture it by
    // reference, so what reset stores is what acted compares with.
    std::size_t programs = 0;
    const Case cases[] = {
        {"analog current output", kAnalogCurrentOutputAction, 2, 12.5, "",
         [] { robot().analogCurrentOutputs[2] = 4.0f; }, [] { return robot().analogCurrentOutputs[2] == 12.5f; }},
        {"analog voltage output", kAnalogVoltageOutputAction, 1, 7.25, "",
         [] { robot().analogVoltageOutputs[1] = 0.0f; }, [] { return robot().analogVoltageOutputs[1] == 7.25f; }},
        {"controller digital output on", kFunDigitalOutputAction, 9, 2, "", [] { robot().digitalOutputs[9] = 0; },
         [] { return robot().digitalOutputs[9] == 1; }},
        {"tool digital output off", kToolDigitalOutputAction, 1, 1, "", [] { robot().toolDigitalOutputs[1] = 1; },
         [] { return robot().toolDigitalOutputs[1] == 0; }},
        {"message", kMessageAction, 0, 0, "part ready", [this] { lines.str(""); },
         [this] {
             logger->flush();
             return lines.str() == "[pop][Event] part ready\n";
         }},
        {"run program", kRunProgramAction, 0, 0, "a.jspf", [this, &programs] { programs = runner->programs.size(); },
         [this, &programs] {
             // Exactly one more program than at the reset: a second run in the same evaluation
             // would fail this check as well.
             return runner->programs.size() == programs + 1 && runner->programs.back() == "program/a.jspf";
         }},
        {"bool register output", kBoolRegisterOutputAction, 40, 2, "", [] { regs().boolRegisterOutputs[40] = 0; },
         [] { return regs().boolRegisterOutputs[40] == 1; }},
        {"word register output", kWordRegisterOutputAction, 30, 513, "", [] { regs().wordRegisterOutputs[30] = 0; },
         [] { return regs().wordRegisterOutputs[30] == 513; }},
        {"float register output", kFloatRegisterOutputAction, 5, -2.5, "",
         [] { regs().floatRegisterOutputs[5] = 0.0f; }, [] { return regs().floatRegisterOutputs[5] == -2.5f; }},
    };
    // Stops the build when an action type is added without a row in this table.
    static_assert(sizeof cases / sizeof cases[0] == kActionTypeCount, "one case per action class");
    // Register 0 before each evaluation, and whether the action acts then.
    const std::vector<std::pair<std::uint8_t, bool>> steps = {{1, true}, {1, false}, {0, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before leaves the register at 1. It has to be low before the rule is stored, so
        // that the first step is a real rising edge.
        regs().boolRegisterInputs[0] = 0;
        EventData e;
        e.index = 3;
        e.type = kBoolRegisterInputEvent;
        e.num = 0;
        e.value = 2;  // rising edge
        ActionData a;
        a.type = c.type;
        a.num = c.num;
        a.value = c.value;
        a.msg = c.msg;
        ASSERT_TRUE(registry()->putRule(e, a));
        for (std::size_t k = 0; k < steps.size(); ++k) {
            // Puts the target back before every evaluation, so acted() answers for that evaluation
            // alone. Without it the value written in step 0 would make step 1 look like a second
            // firing.
            c.reset();
            regs().boolRegisterInputs[0] = steps[k].first;
            registry()->doRobotEvents();
            EXPECT_EQ(c.acted(), steps[k].second) << "evaluation " << k;
        }
        EXPECT_TRUE(fstest::drainErrors().empty());
        // Removes the rule before the next case, whose actions would otherwise share the registry
        // with it if its own rule were not stored.
        registry()->clear();
    }
}

TEST(RunProgramName, PlainNamesOnly) {
    EXPECT_TRUE(RunProgramAction::plainProgramName("a.jspf"));
    EXPECT_TRUE(RunProgramAction::plainProgramName("dir/a b.lua"));
    // Two dots at the start of a longer name are allowed; only a piece that consists of '..' alone
    // leads upwards.
    EXPECT_TRUE(RunProgramAction::plainProgramName("..a.jspf"));
    EXPECT_FALSE(RunProgramAction::plainProgramName(""));
    EXPECT_FALSE(RunProgramAction::plainProgramName("/a.jspf"));
    EXPECT_FALSE(RunProgramAction::plainProgramName("a/../../b"));
    EXPECT_FALSE(RunProgramAction::plainProgramName(".."));
    // The length of 3 keeps the NUL and the b in the string. Built from the plain literal it would
    // be just "a" and would be accepted.
    EXPECT_FALSE(RunProgramAction::plainProgramName(std::string("a\0b", 3)));
    // The limit lies between these two lengths: 127 characters are accepted and 128 are refused.
    EXPECT_FALSE(RunProgramAction::plainProgramName(std::string(128, 'a')));
    EXPECT_TRUE(RunProgramAction::plainProgramName(std::string(127, 'a')));
}

}  // namespace
}  // namespace rc::control
