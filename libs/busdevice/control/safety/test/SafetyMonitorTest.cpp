/*
 * Runs the safety state machine, and the controls built around it, against a scripted arm monitor
 * and checks states, stop types, error codes, outputs and timing. Script plays the monitor: the
 * code under test calls it through bind() and gets stop requests, a numeric demand, axis states
 * and an error id. One group of tests steps SafetyStateMachine directly from a chosen state,
 * another drives whole controls in the order inputUpdate(), safetyFunctionMonitor(), outputSend().
 * Without a bound board the controls emulate the state; with one they take it from the board and
 * leave the monitor uncalled. The last test checks that a cycle allocates no memory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "SafetyBoardDoubles.h"
#include "busdevice/control/safety/SafetyControl5in1.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyStateMachine.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::busdevice;
using brix::test::BoardImage;
using Machine = SafetyStateMachine;

namespace {

constexpr double kCycle = 0.004;
// Inputs and outputs are numbered 0 and 1, so 255 matches neither and switches the function off.
// As the protective stop's reset input it means that the delay alone releases the stop.
constexpr int kUnassigned = 255;

// The arm monitor as the test scripts it: what it reports and demands.
struct Script {
    // Must not be empty: the index of the last element is size() - 1, which would wrap around for
    // an empty vector.
    std::vector<unsigned char> results{0};  // one per call; the last repeats
    bool stop1 = false;
    bool stop2 = false;
    bool home = false;
    bool axesReady = true;
    // Zero reports no error and leaves the caller's id and code as they were.
    unsigned int errorId = 0;
    int calls = 0;

    // Plays one monitor call. The axes are all written first and then one is switched off, so a
    // single axis that is not enabled is what the state machine has to notice. The stop flags are
    // separate from the returned demand, and a case can set either or both.
    unsigned char operator()(unsigned int& id, unsigned short& code, NCAxis::NCAxisStatus* axes, bool& homeFlag,
                             bool& stop1Flag, bool& stop2Flag) {
        for (int i = 0; i < SafetyControl::kMonitorAxes; ++i) axes[i] = NCAxis::Enabled;
        if (!axesReady) axes[3] = NCAxis::Off;
        if (errorId != 0) {
            id = errorId;
            code = 1;
        }
        homeFlag = home;
        stop1Flag = stop1;
        stop2Flag = stop2;
        const std::size_t k = static_cast<std::size_t>(calls++);
        // With results {9, 0} the first call returns 9, the second 0, and every later one 0 again.
        return results[k < results.size() ? k : results.size() - 1];
    }
};

// The callback the arm cycle would build: small, so passing it copies no heap.
SafetyControl::MonitorCallback bind(Script& s) {
    return [p = &s](unsigned int& id, unsigned short& code, NCAxis::NCAxisStatus* axes, bool& home, bool& stop1,
                    bool& stop2) { return (*p)(id, code, axes, home, stop1, stop2); };
}

// Starts from a configuration with all five output functions off. A bit seen in a test then comes
// from the function that the case itself assigned.
Machine::Config outputsUnassigned() {
    Machine::Config c;
    c.protective_stop_output = kUnassigned;
    c.automode_protective_stop_output = kUnassigned;
    c.reduce_mode_output = kUnassigned;
    c.safety_home_position_output = kUnassigned;
    c.safety_3_position_enable_output = kUnassigned;
    return c;
}

// One step of the software state machine per case: the arm monitor's
// demands and the inputs to the next state, stop type and error code.
TEST(SafetyStateMachineTest, TransitionTable) {
    constexpr unsigned int kId = 0x13050007u;
    // Placed in the registers before the step. If it is still there afterwards, the step did not
    // write an error code, which a zero could not show.
    constexpr std::uint32_t kOldError = 0x55u;
    constexpr int kAny = -1;
    using G = Machine::Generation;
    struct Case {
        const char* name;
        G generation;
        int start;
        Script script;
        bool reduceInput;  // input 1 (the default reduce input) set
        int state;
        // Stop type 1 belongs to stop0, 2 to stop1 and 3 to stop2, while 0 means no stop. The
        // register starts at 2, so an expected 2 can also mean that the step left it alone, as in
        // the step from wait to run.
        int stopType;
        std::uint32_t error;
        // The state a stop2 goes back to once it is released. It is the state the machine was in
        // when the stop came, for example 12 when it came from reduce; kAny skips the check.
        int returnState;
        // How often the step consulted the monitor. Init, poweroff, armboot, stop0, config and
        // boot loader expect 0, so these states must not depend on it.
        int calls;
        bool home;
        int power;  // power feedback afterwards (starts on)
    };
    // Every script reports kId on each call, stop or no stop. The table can therefore show that
    // the machine takes the id over when it enters or holds a stop and ignores it otherwise.
    auto s = [](std::vector<unsigned char> r, bool stop1 = false, bool stop2 = false, bool ready = true,
                bool home = false) {
        Script x;
        x.results = std::move(r);
        x.stop1 = stop1;
        x.stop2 = stop2;
        x.axesReady = ready;
        x.home = home;
        x.errorId = kId;
        return x;
    };
    // The stop flags act even when the returned demand is 0. In wait a stop demand does not stop
    // the arm: the monitor is asked a second time, and its answer picks the state. {9, 0} makes
    // two calls and ends in recovery (6), {7, 6} makes two and ends in reduce (12), while {5}
    // makes one and goes to run (5). Once running, the same demand 9 leads straight to stop0 with
    // stop type 1.
    const Case cases[] = {
        {"init goes to poweroff", G::kFiveInOne, 0, s({0}), false, 4, 0, kOldError, kAny, 0, false, 1},
        {"poweroff goes to wait", G::kFiveInOne, 4, s({0}), false, 2, 0, kOldError, kAny, 0, false, 1},
        {"armboot returns to wait", G::kFiveInOne, 15, s({0}), false, 2, 2, kOldError, kAny, 0, false, 1},
        {"armboot held by the reduced controller", G::kReduce, 15, s({0}), false, 15, 2, kOldError, kAny, 0, false, 1},
        {"stop0 cuts the emulated power", G::kFiveInOne, 9, s({0}), false, 9, 2, kOldError, kAny, 0, false, 0},
        {"stop0 held by the reduced controller", G::kReduce, 9, s({0}), false, 9, 2, kOldError, kAny, 0, false, 1},
        {"wait, stop1 request", G::kFiveInOne, 2, s({0}, true), false, 8, 2, kId, kAny, 1, false, 1},
        {"wait, stop2 request", G::kFiveInOne, 2, s({0}, false, true), false, 7, 3, kId, 2, 1, false, 1},
        {"wait, an axis off", G::kFiveInOne, 2, s({0}, false, false, false), false, 2, 2, kOldError, kAny, 1, false,
         1},
        {"wait, nothing demanded", G::kFiveInOne, 2, s({0}), false, 5, 2, kOldError, kAny, 1, false, 1},
        {"wait, reduce input", G::kFiveInOne, 2, s({0}), true, 12, 2, kOldError, kAny, 1, false, 1},
        {"wait, result 5 counts as nothing", G::kFiveInOne, 2, s({5}), false, 5, 2, kOldError, kAny, 1, false, 1},
        {"wait, stop0 then nothing gives recovery", G::kFiveInOne, 2, s({9, 0}), false, 6, 2, kOldError, kAny, 2,
         false, 1},
        {"wait, stop2 then reduce gives reduce", G::kFiveInOne, 2, s({7, 6}), false, 12, 2, kOldError, kAny, 2, false,
         1},
        {"wait ignores the home flag", G::kFiveInOne, 2, s({0}, false, false, true, true), false, 5, 2, kOldError,
         kAny, 1, false, 1},
        {"run, stop1 request", G::kFiveInOne, 5, s({0}, true), false, 8, 2, kId, kAny, 1, false, 1},
        {"run, stop2 request", G::kFiveInOne, 5, s({0}, false, true), false, 7, 3, kId, 5, 1, false, 1},
        {"reduce, stop2 request", G::kFiveInOne, 12, s({0}, false, true), false, 7, 3, kId, 12, 1, false, 1},
        {"run, an axis off", G::kFiveInOne, 5, s({0}, false, false, false), false, 2, 2, kOldError, kAny, 1, false, 1},
        {"run, nothing demanded", G::kFiveInOne, 5, s({0}), false, 5, 0, kOldError, kAny, 1, false, 1},
        {"run, reduce input", G::kFiveInOne, 5, s({0}), true, 12, 0, kOldError, kAny, 1, false, 1},
        {"run, reduce demanded", G::kFiveInOne, 5, s({6}), false, 12, 0, kOldError, kAny, 1, false, 1},
        {"run, stop2 demanded", G::kFiveInOne, 5, s({7}), false, 7, 3, kId, 5, 1, false, 1},
        {"run, stop0 demanded", G::kFiveInOne, 5, s({9}), false, 9, 1, kId, kAny, 1, false, 1},
        {"run, unknown demand", G::kFiveInOne, 5, s({3}), false, 5, 0, kOldError, kAny, 1, false, 1},
        {"reduce, unknown demand", G::kFiveInOne, 12, s({8}), false, 5, 0, kOldError, kAny, 1, false, 1},
        {"reduce, nothing and no reduce input", G::kFiveInOne, 12, s({0}), false, 5, 0, kOldError, kAny, 1, false, 1},
        {"run takes the home flag", G::kFiveInOne, 5, s({0}, false, false, true, true), false, 5, 0, kOldError, kAny,
         1, true, 1},
        {"recovery, unknown demand holds", G::kFiveInOne, 6, s({3}), false, 6, 0, kOldError, kAny, 1, false, 1},
        {"recovery, nothing demanded", G::kFiveInOne, 6, s({0}), false, 5, 0, kOldError, kAny, 1, false, 1},
        {"recovery, stop2 returns to recovery", G::kFiveInOne, 6, s({7}), false, 7, 3, kId, 6, 1, false, 1},
        {"stop1, still requested", G::kFiveInOne, 8, s({0}, true), false, 8, 2, kId, kAny, 1, false, 1},
        {"stop1, stop0 demanded", G::kFiveInOne, 8, s({9}), false, 9, 1, kId, kAny, 1, false, 1},
        {"stop1, cleared", G::kFiveInOne, 8, s({0}), false, 2, 0, 0, kAny, 1, false, 1},
        {"stop2, stop1 request", G::kFiveInOne, 7, s({0}, true), false, 8, 2, kId, kAny, 1, false, 1},
        {"stop2, stop0 demanded", G::kFiveInOne, 7, s({9}), false, 9, 1, kId, kAny, 1, false, 1},
        {"stop2, cause present", G::kFiveInOne, 7, s({7}), false, 7, 3, kId, kAny, 1, false, 1},
        {"config state untouched", G::kFiveInOne, 3, s({0}), false, 3, 2, kOldError, kAny, 0, false, 1},
        {"boot loader untouched", G::kReduce, 13, s({0}), false, 13, 2, kOldError, kAny, 0, false, 1},
    };
    for (const Case& c : cases) {
        // Each case gets its own machine, because the return state, the release delay and the
        // latch live inside it and would carry over.
        Machine machine(c.generation, kCycle);
        Machine::Registers r;
        r.state = c.start;
        r.stopType = 2;
        r.errorCode = kOldError;
        r.configState = SafetyControl::kConfigReady;
        r.powerFeedback = SafetyControl::PowerOn;
        // A copy, since the call counter changes while the table entry is const.
        Script script = c.script;
        Machine::Inputs in;
        // The reduce input has no setting of its own here; the default configuration places it on
        // input 1.
        in.input1 = c.reduceInput;
        Machine::Config config;
        config.protective_stop_reset_input = 0;  // keeps a stop2 from being released in one step
        unsigned int id = 0;
        unsigned short code = 0;
        NCAxis::NCAxisStatus axes[SafetyControl::kMonitorAxes] = {};
        // Exactly one step is taken, so the table lists direct successors and not where the
        // machine settles.
        machine.step(r, in, config, bind(script), id, code, axes);
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(r.stopType, c.stopType) << c.name;
        EXPECT_EQ(r.errorCode, c.error) << c.name;
        if (c.returnState != kAny) {
            EXPECT_EQ(machine.returnState(), c.returnState) << c.name;
        }
        EXPECT_EQ(script.calls, c.calls) << c.name;
        EXPECT_EQ(r.homeSignal, c.home) << c.name;
        EXPECT_EQ(r.powerFeedback, c.power) << c.name;
        // A finished configuration must stay finished, whatever the operating state does.
        EXPECT_EQ(r.configState, SafetyControl::kConfigReady) << c.name;
    }
}

TEST(SafetyStateMachineTest, OutputBitsTable) {
    struct Case {
        const char* name;
        int start;
        Script script;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*configure)(Machine::Config&);
        Machine::Inputs in;
        std::uint8_t bits;
    };
    // The monitor gives the same demand on every call. No error id is set, as this table looks at
    // the outputs alone.
    auto held = [](unsigned char result, bool stop2 = false, bool home = false) {
        Script x;
        x.results = {result};
        x.stop2 = stop2;
        x.home = home;
        return x;
    };
    Machine::Inputs none;
    // The flags are positional: the second is input 1, the third the enabling input, the fourth
    // automatic mode. This set and the next differ in the fourth alone, so the pair shows that the
    // latch depends on the mode.
    Machine::Inputs automaticInput1{false, true, false, true};
    Machine::Inputs manualInput1{false, true, false, false};
    Machine::Inputs enable{false, false, true, false};
    // Output n is bit n, so output 0 gives 0x01 and output 1 gives 0x02. The bits follow the state
    // reached in the step: starting in run, demand 6 enters reduce and sets the reduce output at
    // once. The enable output copies its input in any state. When two active functions share
    // output 1 their bits are combined with OR, so the result stays 0x02.
    const Case cases[] = {
        {"reduce output on 1", 5, held(6), [](Machine::Config& c) { c.reduce_mode_output = 1; }, none, 0x02},
        {"reduce output on 0", 5, held(6), [](Machine::Config& c) { c.reduce_mode_output = 0; }, none, 0x01},
        {"reduce output needs reduce", 5, held(0), [](Machine::Config& c) { c.reduce_mode_output = 1; }, none, 0x00},
        {"reduce output unassigned", 5, held(6), [](Machine::Config&) {}, none, 0x00},
        {"protective stop output", 5, held(7), [](Machine::Config& c) { c.protective_stop_output = 0; }, none, 0x01},
        {"auto protective stop output latched", 7, held(7, true),
         [](Machine::Config& c) {
             c.automode_protective_stop_output = 1;
             c.automode_protective_stop_input = 1;
         },
         automaticInput1, 0x02},
        {"auto protective stop output needs automatic", 7, held(7, true),
         [](Machine::Config& c) {
             c.automode_protective_stop_output = 1;
             c.automode_protective_stop_input = 1;
         },
         manualInput1, 0x00},
        {"home output", 5, held(0, false, true), [](Machine::Config& c) { c.safety_home_position_output = 0; }, none,
         0x01},
        {"enable output in any state", 2, held(0), [](Machine::Config& c) { c.safety_3_position_enable_output = 1; },
         enable, 0x02},
        {"two functions on one output", 5, held(7),
         [](Machine::Config& c) {
             c.protective_stop_output = 1;
             c.safety_3_position_enable_output = 1;
         },
         enable, 0x02},
    };
    for (const Case& c : cases) {
        Machine machine(Machine::Generation::kFiveInOne, kCycle);
        Machine::Config config = outputsUnassigned();
        // Input 0 is clear in all of these cases, so a stop2 cannot be released during the step
        // and take its output bit with it.
        config.protective_stop_reset_input = 0;
        // Runs last, so a case can override any of the settings above.
        c.configure(config);
        Machine::Registers r;
        r.state = c.start;
        r.configState = SafetyControl::kConfigReady;
        Script script = c.script;
        unsigned int id = 0;
        unsigned short code = 0;
        NCAxis::NCAxisStatus axes[SafetyControl::kMonitorAxes] = {};
        // The outputs are computed inside step(), after the transition; no separate call is needed
        // before the bits are read.
        machine.step(r, c.in, config, bind(script), id, code, axes);
        EXPECT_EQ(r.outputBits, c.bits) << c.name;
    }
}

TEST(SafetyStateMachineTest, ConfigurationStateProgress) {
    struct Case {
        int configState, state, nextConfig, nextState;
    };
    // Idle (0) goes to ready (1), 4 goes to 3, and the state written to ROM (5) returns to idle
    // and moves the operating state from config (3) to wait (2). The other values hold, so calling
    // this every cycle does no harm.
    const Case cases[] = {{0, 3, 1, 3}, {4, 3, 3, 3}, {5, 3, 0, 2}, {1, 3, 1, 3}, {2, 3, 2, 3}, {3, 3, 3, 3}};
    for (const Case& c : cases) {
        int config = c.configState;
        int state = c.state;
        // Both arguments are passed by reference and updated in place, hence the local copies.
        Machine::configStep(config, state);
        EXPECT_EQ(config, c.nextConfig) << c.configState;
        EXPECT_EQ(state, c.nextState) << c.configState;
    }
}

// The 5-in-1 control in simulation, cycle by cycle.
class EmulatedFiveInOne : public ::testing::Test {
protected:
    // Changes a copy of the current record and writes it back, so the settings a test does not
    // mention keep their defaults. The parameters are attached to the control last, when they
    // already hold the new values.
    void configure(void (*change)(SafetyFunctionParams5in1::SafetyConfigParam&)) {
        auto record = params.getSafetyConfigParams();
        change(record);
        params.setSafetyConfigParams(record);
        control.setSafetyFunctionParam(&params);
    }
    // One emulated period of 4 ms. The inputs come first so that the monitor step works on this
    // cycle's values, and the outputs go last so that they carry its result.
    void cycle() {
        control.inputUpdate();
        control.safetyFunctionMonitor(bind(script));
        control.outputSend();
    }
    void toRun() {
        // Three cycles are the shortest way up: init to poweroff, poweroff to wait, wait to run.
        // The monitor must demand nothing meanwhile.
        for (int i = 0; i < 3; ++i) cycle();
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
    }
    SafetyFunctionParams5in1 params;
    // The null board selects the emulation, in which the control works out the state that a board
    // would otherwise report.
    SafetyControl5in1 control{nullptr, kCycle};
    Script script;
};

TEST_F(EmulatedFiveInOne, StartsInInitAndReachesRun) {
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Init);
    cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Poweroff);
    cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Wait);
    cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
    EXPECT_EQ(control.getSafetyConfigState(), SafetyControl::kConfigReady);
    EXPECT_EQ(control.getSafetyPowerStatusByPdo(), SafetyControl::PowerOff);  // only the power commands switch it
}

TEST_F(EmulatedFiveInOne, ReduceInputLeadsToReduce) {
    control.setSimConfigInput(false, false, true);  // input 1 is the default reduce input
    // The input is set from the start, so the third cycle leaves wait for reduce and run is not
    // passed through.
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Reduce);
    EXPECT_TRUE(control.getReduceInput());
}

TEST_F(EmulatedFiveInOne, ProtectiveStopReleasedHalfASecondAfterItsCause) {
    // With no reset input the stop releases itself once the delay has run.
    configure([](auto& c) { c.protective_stop_reset_input = kUnassigned; });
    toRun();
    script.stop2 = true;
    script.errorId = 0x13050004u;
    cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Stop2);
    EXPECT_EQ(control.getSafetyStopType(), SafetyControl::kStopType2);
    EXPECT_EQ(control.getOriginalErrid(), 0x13050004u);
    // Remembered on entry; the release further down goes back to this state.
    EXPECT_EQ(control.emulation().returnState(), SafetyControl::Run);
    cycle();  // the cause is still there: the timer starts over
    script.stop2 = false;
    int released = 0;
    // The limit lies well above the expected 124 cycles. If the stop were never released, released
    // would stay 0 and fail the comparison instead of looping forever.
    for (int n = 1; n <= 200 && released == 0; ++n) {
        cycle();
        if (control.getSafetyStateByPdo() != SafetyControl::Stop2) released = n;
    }
    // 0.5 s / 0.004 s = 125 cycle times, one of them counted in the last
    // cycle with the cause.
    EXPECT_EQ(released, 124);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
    // The release also clears the error id that came with the stop.
    EXPECT_EQ(control.getOriginalErrid(), 0u);
}

TEST_F(EmulatedFiveInOne, ResetInputGatesTheRelease) {
    // Input 0 becomes a condition for the release in addition to the delay.
    configure([](auto& c) { c.protective_stop_reset_input = 0; });
    toRun();
    script.stop2 = true;
    cycle();
    script.stop2 = false;
    // 1000 cycles are 4 s, eight times the delay, so time alone does not release the stop. As the
    // delay has long passed, the reset input then works within a single cycle.
    for (int n = 0; n < 1000; ++n) cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Stop2);
    control.setSimConfigInput(false, true, false);
    cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
}

TEST_F(EmulatedFiveInOne, ResetInputTooEarlyWaitsForTheDelay) {
    configure([](auto& c) { c.protective_stop_reset_input = 0; });
    toRun();
    // The reset is given before the stop and stays on. It counts as a level, not as an edge, so it
    // need not be pressed again once the delay is over.
    control.setSimConfigInput(false, true, false);
    script.stop2 = true;
    cycle();
    script.stop2 = false;
    // 100 cycles are 0.4 s and fall short of the 0.5 s delay. The 30 that follow bring the total
    // to 0.52 s.
    for (int n = 0; n < 100; ++n) cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Stop2);
    for (int n = 0; n < 30; ++n) cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
}

TEST_F(EmulatedFiveInOne, AutomaticModeProtectiveStopLatchesUntilItsReset) {
    // The stop has its own input, reset and output, and the ordinary reset input is unassigned.
    // Without the latch the delay alone would release this stop, so the long wait below shows that
    // the latch is what holds it.
    configure([](auto& c) {
        c.protective_stop_reset_input = kUnassigned;
        c.automode_protective_stop_input = 1;
        c.automode_protective_stop_reset_input = 0;
        c.protective_stop_output = kUnassigned;
        c.automode_protective_stop_output = 1;
    });
    // Set before the first cycle, because the control takes the mode over in its monitor step and
    // the stop input counts in automatic mode alone.
    control.setRobotOpModeUI(SafetyControl::Automatic);
    toRun();
    EXPECT_EQ(control.getSafetyOperationMode(), SafetyControl::Automatic);
    control.setSimConfigInput(false, false, true);
    EXPECT_TRUE(control.getAutoModeProtectiveStopInput());
    EXPECT_TRUE(control.getProtectiveStopInput());
    script.stop2 = true;  // what the arm monitor makes of the protective-stop input
    // The first cycle moves run to stop2 and the second is spent inside stop2; the latch and its
    // output are checked after both.
    cycle();
    cycle();
    EXPECT_TRUE(control.emulation().autoModeLatch());
    EXPECT_TRUE(control.getConfigOutput1());
    EXPECT_FALSE(control.getConfigOutput0());
    control.setSimConfigInput(false, false, false);
    script.stop2 = false;
    // 300 cycles are 1.2 s, well past the release delay, with both the input and the monitor's
    // request gone.
    for (int n = 0; n < 300; ++n) cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Stop2);
    control.setSimConfigInput(false, true, false);
    // The reset on input 0 releases the stop, clears the latch and switches output 1 off within
    // one cycle.
    cycle();
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
    EXPECT_FALSE(control.emulation().autoModeLatch());
    EXPECT_FALSE(control.getConfigOutput1());
}

TEST_F(EmulatedFiveInOne, ReduceOutputIsReportedInTheEmulatedFeedback) {
    configure([](auto& c) { c.reduce_mode_output = 1; });
    control.setSimConfigInput(false, false, true);
    for (int i = 0; i < 3; ++i) cycle();
    ASSERT_EQ(control.getSafetyStateByPdo(), SafetyControl::Reduce);
    // No board reports its outputs in simulation, so the control writes its own output bits into
    // the feedback. Output 1 is bit 0x02, and the getters read it from there.
    EXPECT_EQ(control.inputImage().safetyOutputFeedback, 0x02);
    EXPECT_TRUE(control.getConfigOutput1());
    EXPECT_FALSE(control.getEmergencyStopOutput());
    // Both start at the opposite of the expected value, so the call has to write each of them.
    bool out0 = true, out1 = false;
    control.getSimConfigOutput(out0, out1);
    EXPECT_FALSE(out0);
    EXPECT_TRUE(out1);
}

TEST_F(EmulatedFiveInOne, RomWriteEndsInWaitWithIdleConfiguration) {
    toRun();
    EXPECT_TRUE(control.enterConfig());
    // Writing to ROM follows entering the configuration. The next cycle picks up the written
    // state, returns to idle and leaves the config state for wait; the cycle after that makes the
    // configuration ready again.
    EXPECT_TRUE(control.configWriteROM());
    EXPECT_EQ(control.getSafetyConfigState(), SafetyControl::kConfigWrittenToRom);
    cycle();
    EXPECT_EQ(control.getSafetyConfigState(), SafetyControl::kConfigIdle);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Wait);
    cycle();
    EXPECT_EQ(control.getSafetyConfigState(), SafetyControl::kConfigReady);
}

TEST_F(EmulatedFiveInOne, EmptyCallbackThrowsWhereItIsConsulted) {
    SafetyControl::MonitorCallback empty;
    EXPECT_NO_THROW(control.safetyFunctionMonitor(empty));  // Init
    EXPECT_NO_THROW(control.safetyFunctionMonitor(empty));  // Poweroff
    // An empty std::function throws when it is called, not when it is passed on. Init and poweroff
    // do not consult the monitor, so the third call, made in wait, is the first that can throw.
    EXPECT_THROW(control.safetyFunctionMonitor(empty), std::bad_function_call);
}

TEST(SafetyOperationModeTest, ChosenByTheConfiguration) {
    struct Case {
        const char* name;
        int source;
        bool bound;
        SafetyControl::SafetyOpMode ui;
        // A full int, of which one byte is sent. With 0x100 the reported mode stays 0x100, while
        // the byte on the wire is 0.
        int currentMode;
        std::uint8_t modeInput;  // the bound board's mode input
        int mode;
        // Source 1 sends 0 even in automatic mode, as there the board's own input decides and the
        // control just reads it. Sources 0 and 2 send the mode they chose.
        std::uint8_t sent;  // ".robotOpModeUi"
    };
    // In the unknown source case the interface, the current mode and the board input all offer 1.
    // The mode still stays 0, so none of them was taken.
    const Case cases[] = {
        {"user interface", 0, true, SafetyControl::Automatic, 0, 0, 1, 1},
        {"mode input of the board", 1, true, SafetyControl::Manual, 0, 1, 1, 0},
        {"mode input follows the interface in simulation", 1, false, SafetyControl::Automatic, 0, 0, 1, 0},
        {"current mode", 2, true, SafetyControl::Manual, 1, 0, 1, 1},
        {"current mode low byte sent", 2, true, SafetyControl::Manual, 0x100, 0, 0x100, 0},
        {"unknown source keeps the mode", 7, true, SafetyControl::Automatic, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        BoardImage<SafetyBoard5in1> image(c.bound);
        SafetyFunctionParams5in1 params;
        auto record = params.getSafetyConfigParams();
        record.robot_operation_mode_2 = c.source;
        params.setSafetyConfigParams(record);
        SafetyControl5in1 control(&image.board, kCycle);
        control.setSafetyFunctionParam(&params);
        control.setRobotOpModeUI(c.ui);
        control.setPdCurrentMode(c.currentMode);
        // Has to be in place before inputUpdate(), which copies the board's values for the monitor
        // step.
        image.set("safetyModeIO", c.modeInput);
        Script script;
        control.inputUpdate();
        control.safetyFunctionMonitor(bind(script));
        control.outputSend();
        EXPECT_EQ(control.getSafetyOperationMode(), c.mode) << c.name;
        EXPECT_EQ(control.outputBytes().robotOpModeUi, c.sent) << c.name;
        // An unbound board receives nothing, so its image is not compared.
        if (c.bound) {
            EXPECT_EQ(image.out("robotOpModeUi"), c.sent) << c.name;
        }
    }
}

// The derived stop inputs of both boards.
TEST(SafetyStopInputTest, DerivedFromSettingsInputsAndMode) {
    struct Case {
        const char* name;
        bool legacy;
        int autoInput;
        int reduceInput;
        bool automatic;
        bool protective, in0, in1;
        bool autoStop, reduce, anyStop;
    };
    // The automatic stop needs automatic mode and a set input with the configured number. The
    // 5-in-1 control accepts inputs 0 and 1, the legacy control input 0 alone, while the reduce
    // input may be input 1 on both. The reserved protective input counts in either mode. The last
    // column is the reserved input or the automatic stop; the reduce input has no part in it.
    const Case cases[] = {
        {"auto stop on input 0", false, 0, 255, true, false, true, false, true, false, true},
        {"auto stop on input 1", false, 1, 255, true, false, false, true, true, false, true},
        {"auto stop input clear", false, 1, 255, true, false, true, false, false, false, false},
        {"auto stop in manual mode", false, 1, 255, false, false, false, true, false, false, false},
        {"auto stop unassigned", false, 255, 255, true, false, true, true, false, false, false},
        {"auto stop other setting", false, 3, 255, true, false, true, true, false, false, false},
        {"legacy auto stop on input 0", true, 0, 255, true, false, true, false, true, false, true},
        {"legacy knows no input 1", true, 1, 255, true, false, false, true, false, false, false},
        {"legacy auto stop in manual mode", true, 0, 255, false, false, true, false, false, false, false},
        {"reduce on input 0", false, 255, 0, false, false, true, false, false, true, false},
        {"reduce on input 1 with input 0", false, 255, 1, false, false, true, false, false, false, false},
        {"reduce unassigned", false, 255, 255, false, false, true, true, false, false, false},
        {"legacy reduce on input 1", true, 255, 1, false, false, false, true, false, true, false},
        {"reserved stop in any mode", false, 255, 255, false, true, false, false, false, false, true},
        {"legacy reserved stop", true, 255, 255, true, true, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SafetyFunctionParams5in1 five;
        auto r5 = five.getSafetyConfigParams();
        r5.automode_protective_stop_input = c.autoInput;
        r5.reduce_mode_input = c.reduceInput;
        five.setSafetyConfigParams(r5);
        SafetyFunctionParamsOld old;
        auto ro = old.getSafetyConfigParams();
        // The legacy record keeps these settings as unsigned values, hence the casts.
        ro.automode_protective_stop_input = static_cast<std::uint32_t>(c.autoInput);
        ro.reduce_mode_input = static_cast<std::uint32_t>(c.reduceInput);
        old.setSafetyConfigParams(ro);

        SafetyControl5in1 a(nullptr, kCycle);
        SafetyControlOld b(nullptr);
        // Both controls are created for each case, and the reference picks the one under test, so
        // the checks below are written once for both.
        SafetyControl& s = c.legacy ? static_cast<SafetyControl&>(b) : static_cast<SafetyControl&>(a);
        s.setSafetyFunctionParam(c.legacy ? static_cast<SafetyFunctionParams*>(&old)
                                          : static_cast<SafetyFunctionParams*>(&five));
        s.setRobotOpModeUI(c.automatic ? SafetyControl::Automatic : SafetyControl::Manual);
        Script script;
        // The 5-in-1 control adopts the mode from the interface during a monitor step. The legacy
        // one needs no such step here, and its first call would just store the callback.
        if (!c.legacy) a.safetyFunctionMonitor(bind(script));  // takes the mode
        // Set after the monitor step and read without another one, so the getters derive their
        // answers from the current inputs when they are called.
        s.setSimConfigInput(c.protective, c.in0, c.in1);
        EXPECT_EQ(s.getAutoModeProtectiveStopInput(), c.autoStop) << c.name;
        EXPECT_EQ(s.getReduceInput(), c.reduce) << c.name;
        EXPECT_EQ(s.getProtectiveStopInput(), c.anyStop) << c.name;
        EXPECT_FALSE(s.getConfigProtectiveStopInput()) << c.name;
    }
}

// The legacy control in simulation.
template <class Base>
class Probe : public Base {
public:
    using Base::Base;
    void setEmulated(int state, std::uint8_t power) {
        // The this-> is required: m_in belongs to a base that depends on the template argument,
        // and the plain name would not be found.
        this->m_in.safetyState = static_cast<std::uint8_t>(state);
        this->m_in.safetyPowerFeedback = power;
        // Marked ready so that the step under test starts with the configuration already finished.
        this->m_in.safetyConfigStatus = SafetyControl::kConfigReady;
    }
};

TEST(LegacyEmulationTest, FirstMonitorCallOnlyStoresTheCallback) {
    SafetyControlOld control(nullptr);
    Script first;
    // This call must not advance the emulation, so state and configuration are still at their
    // start values afterwards.
    control.safetyFunctionMonitor(bind(first));
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Init);
    EXPECT_EQ(control.getSafetyConfigState(), SafetyControl::kConfigIdle);
    // Later calls use the stored callback, whatever they are given.
    SafetyControl::MonitorCallback empty;
    // The empty callback would throw if it were called. The legacy emulation skips poweroff and
    // goes from init to wait in this step.
    control.safetyFunctionMonitor(empty);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Wait);
    EXPECT_EQ(control.getSafetyConfigState(), SafetyControl::kConfigReady);
    control.safetyFunctionMonitor(empty);
    EXPECT_EQ(control.getSafetyStateByPdo(), SafetyControl::Run);
    // Init did not ask the monitor; the one call was made in wait, through the stored callback.
    EXPECT_EQ(first.calls, 1);
}

TEST(LegacyEmulationTest, TransitionTable) {
    constexpr unsigned int kId = 0x00950204u;
    struct Case {
        const char* name;
        int start;
        unsigned char result;
        bool home;
        int state;
        int stopType;
        std::uint32_t error;
        int power;
        bool homeSignal;
    };
    // The rules are simpler than in the 5-in-1 machine. Demand 6 leads to run since reduce is not
    // entered here, demand 7 in wait leads to recovery, and a stop2 has no release. The states
    // stop0 and stop1 cut the power one step after they are entered: a step from run into stop1
    // still shows 1, a step that starts in stop1 shows 0.
    const Case cases[] = {
        {"init", 0, 0, false, 2, 0, 0, 1, false},
        {"poweroff", 4, 0, false, 2, 0, 0, 1, false},
        {"armboot", 15, 0, false, 2, 0, 0, 1, false},
        {"wait, nothing", 2, 0, false, 5, 0, 0, 1, false},
        {"wait, stop2 gives recovery", 2, 7, false, 6, 0, 0, 1, false},
        {"run, stop1", 5, 8, true, 8, 2, kId, 1, true},
        {"run, stop0", 5, 9, false, 9, 1, kId, 1, false},
        {"run, stop2", 5, 7, false, 7, 3, kId, 1, false},
        {"run, reduce demand runs", 5, 6, true, 5, 0, 0, 1, true},
        {"reduce, nothing runs", 12, 0, false, 5, 0, 0, 1, false},
        {"recovery, nothing", 6, 0, true, 5, 0, 0, 1, true},
        {"recovery, stop2 holds", 6, 7, false, 6, 0, 0, 1, false},
        {"stop1 holds and cuts power", 8, 0, false, 8, 0, 0, 0, false},
        {"stop0 holds and cuts power", 9, 0, false, 9, 0, 0, 0, false},
        {"stop2 is never left by itself", 7, 0, false, 7, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        Probe<SafetyControlOld> control(nullptr);
        Script script;
        script.results = {c.result};
        script.home = c.home;
        script.errorId = kId;
        // The first call is used up by storing the callback. The state is set after it, so the
        // second call is the one step being tested.
        control.safetyFunctionMonitor(bind(script));
        control.setEmulated(c.start, SafetyControl::PowerOn);
        control.safetyFunctionMonitor(nullptr);
        EXPECT_EQ(control.getSafetyStateByPdo(), c.state) << c.name;
        EXPECT_EQ(control.getSafetyStopType(), c.stopType) << c.name;
        EXPECT_EQ(control.getOriginalErrid(), c.error) << c.name;
        EXPECT_EQ(control.getSafetyPowerStatusByPdo(), c.power) << c.name;
        EXPECT_EQ(control.getSafetyHomePositionSignal(), c.homeSignal) << c.name;
    }
}

TEST(BoundSafetyBoardTest, MonitorLeavesTheStateToTheBoard) {
    BoardImage<SafetyBoard5in1> five;
    SafetyControl5in1 a(&five.board, kCycle);
    BoardImage<SafetyBoard> old;
    SafetyControlOld b(&old.board);
    Script script;
    // Demand 9 would lead to stop0 in an emulated run state, so any use of the script would show
    // in the state as well as in the call count.
    script.results = {9};
    // The state comes from the board image and has to survive three full cycles unchanged.
    five.set("safetyState", SafetyControl::Run);
    old.set("safetyState", SafetyControl::Run);
    for (int i = 0; i < 3; ++i) {
        for (SafetyControl* s : {static_cast<SafetyControl*>(&a), static_cast<SafetyControl*>(&b)}) {
            s->inputUpdate();
            s->safetyFunctionMonitor(bind(script));
            s->outputSend();
            EXPECT_EQ(s->getSafetyStateByPdo(), SafetyControl::Run);
        }
    }
    EXPECT_EQ(script.calls, 0);
}

TEST(BoundSafetyBoardTest, VariableWithoutDriverThrows) {
    BoardImage<SafetyBoard5in1> image;
    SafetyControl5in1 control(&image.board, kCycle);
    // One input variable and one output variable lose their driver together. The two messages show
    // that reading trips over the input alone and sending over the output alone, each naming its
    // variable.
    image.board.safetyEStopIO.driver = nullptr;
    image.board.robotOpModeUi.driver = nullptr;
    try {
        control.inputUpdate();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:safetyboard.safetyEStopIO");
    }
    try {
        control.outputSend();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BusDataDriver address is NULL:safetyboard.robotOpModeUi");
    }
    // Without a board there is no variable to read or write, so the same calls pass.
    SafetyControl5in1 unbound(nullptr, kCycle);
    EXPECT_NO_THROW(unbound.inputUpdate());
    EXPECT_NO_THROW(unbound.outputSend());
}

// What the arm cycle calls every 4 ms.
template <class Control>
long armCycle(Control& c, Script& script) {
    c.inputUpdate();
    c.safetyFunctionMonitor(bind(script));
    // Adding up the results uses every return value, so the calls cannot be dropped as dead code.
    long sink = c.getSafetyStateByPdo() + c.getSafetyStopType() + c.getSafetyOperationMode() +
                c.getSafetyPowerStatusByPdo() + c.getProtectiveStopInput() + c.getReduceInput() +
                c.getSystemEmergencyStop() + c.getExternalEmergencyStop() + c.getConfigOutput0() +
                c.getSafetyHomePositionSignal() + static_cast<long>(c.getErrIdByPdo());
    // The error text goes into a fixed array on the stack, which keeps this part of the cycle off
    // the heap.
    char text[SafetyControl::kErrorTextSize];
    c.getErrMsgByPdo(text);
    sink += text[0];
    sink += c.powerOnByPdo();
    c.outputSend();
    return sink;
}

TEST(SafetyRealTimeTest, CycleStepsAllocateNothing) {
    BoardImage<SafetyBoard5in1> fiveImage;
    BoardImage<SafetyBoard> oldImage;
    SafetyControl5in1 fiveBound(&fiveImage.board, kCycle);
    SafetyControl5in1 fiveSim(nullptr, kCycle);
    SafetyControlOld oldBound(&oldImage.board);
    SafetyControlOld oldSim(nullptr);
    SafetyFunctionParams5in1 params;
    auto record = params.getSafetyConfigParams();
    // Lets a stop2 be released by the delay alone, as the loop sets no inputs.
    record.protective_stop_reset_input = kUnassigned;
    record.reduce_mode_output = 0;
    params.setSafetyConfigParams(record);
    fiveSim.setSafetyFunctionParam(&params);
    // Both boards report an error code, so the bound controls work with a nonzero code when the
    // cycle asks for the error text.
    fiveImage.set("safetyGlobalErrorCode", 0xB8040001u);
    oldImage.set("safetyGlobalErrorCode", 0x00950204u);
    Script script;
    script.errorId = 0x13050004u;
    long sink = 0;
    // Done before counting starts: storing a callback is a one-time step and not part of the
    // repeated cycle.
    sink += armCycle(oldBound, script);  // the first legacy call stores the callback
    sink += armCycle(oldSim, script);
    {
        // Counts this thread's allocations from here to the end of the block. The test's own work
        // inside the loop must not allocate either, or it would be charged to the controls.
        brix::test::ThreadAllocScope scope;
        // 600 cycles run the 200-cycle script three times, so later rounds start from states left
        // by earlier ones. Each round has 20 cycles of stop2, one reduce demand and one stop1
        // request.
        for (int k = 0; k < 600; ++k) {
            // Through Run, Stop2 and its release, Reduce and Stop1.
            script.stop2 = k % 200 < 20;
            script.stop1 = k % 200 == 150;
            // The vector already holds one element, so assigning one more value reuses its
            // storage.
            script.results = {static_cast<unsigned char>(k % 200 == 100 ? 6 : 0)};
            script.calls = 0;
            sink += armCycle(fiveBound, script);
            sink += armCycle(fiveSim, script);
            sink += armCycle(oldBound, script);
            sink += armCycle(oldSim, script);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    // Gives the sum a visible use, so the calls behind it have to be made.
    EXPECT_NE(sink, 0);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
