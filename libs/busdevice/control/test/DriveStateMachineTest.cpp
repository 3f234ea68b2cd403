// The CiA 402 device state machine of an axis on a bound drive: status words
// to states, the transitions it accepts, the commands each state accepts and
// the control words they give, and whole power/enable/disable/reset walks
// against a drive model that answers like the profile, cycle by cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AxisDoubles.h"
#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/NCAxis.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using v::busdevice::Axis402;
using v::busdevice::NameMapDriver;
using v::busdevice::NCAxis;
using brix::test::Cia402Model;
using brix::test::kModelStatusWords;
using brix::test::ScriptedDrive;

constexpr double kCycle = 0.004;

// Reaches the request and the accepted command directly, so each row of the
// command table starts from exactly the state it names.
class AxisProbe : public NCAxis {
public:
    using NCAxis::NCAxis;
    void force(DriveState state, DriveCommand accepted, DriveCommand request) {
        m_state = state;
        m_prevState = state;
        m_accepted = accepted;
        m_request = request;
    }
};

class DriveStateMachineTest : public ::testing::Test {
protected:
    void feed(std::uint16_t statusWord, std::uint32_t errorCode = 0) {
        drive.in.statusWord = statusWord;
        drive.in.errorcode = errorCode;
        axis.inputUpdate();
    }

    ScriptedDrive<Axis402> drive;
    NCAxis axis{&drive, kCycle};
};

struct DecodeCase {
    const char* name;
    std::uint16_t statusWord;
    NCAxis::DriveState state;
};

TEST_F(DriveStateMachineTest, StatusWordsDecodeToDriveStates) {
    const DecodeCase cases[] = {
        {"NotReadyAllClear", 0x0000, NCAxis::kNotReadyToSwitchOn},
        {"SwitchOnDisabled", 0x0250, NCAxis::kSwitchOnDisabled},
        {"SwitchOnDisabledHighBitsIgnored", 0xFE40, NCAxis::kSwitchOnDisabled},
        {"ReadyToSwitchOn", 0x0221, NCAxis::kReadyToSwitchOn},
        {"SwitchedOn", 0x0233, NCAxis::kSwitchedOn},
        {"OperationEnabled", 0x0237, NCAxis::kOperationEnabled},
        {"QuickStopActive", 0x0217, NCAxis::kQuickStopActive},
        {"FaultReactionActive", 0x021F, NCAxis::kFaultReactionActive},
        {"Fault", 0x0208, NCAxis::kFault},
        {"FaultWithVoltage", 0x0218, NCAxis::kFault},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        NCAxis fresh(&drive, kCycle);
        drive.in.statusWord = c.statusWord;
        fresh.inputUpdate();
        EXPECT_EQ(fresh.driveState(), c.state);
    }
}

TEST_F(DriveStateMachineTest, PatternOutsideTheTableKeepsTheState) {
    feed(0x0233);
    ASSERT_EQ(axis.driveState(), NCAxis::kSwitchedOn);
    // Switched on and ready without the quick-stop bit, and bit 6 with bit 0.
    for (std::uint16_t sw : {std::uint16_t{0x0003}, std::uint16_t{0x0041}}) {
        feed(sw);
        EXPECT_EQ(axis.driveState(), NCAxis::kSwitchedOn) << std::hex << sw;
    }
}

struct TransitionCase {
    const char* name;
    int from;
    int to;
    bool power;
    bool legal;
    NCAxis::NCAxisStatus status;  // when legal
};

TEST_F(DriveStateMachineTest, TransitionsOutsideTheProfileRaiseErrorWithTheirId) {
    const TransitionCase cases[] = {
        {"PowerUp", 0, 1, true, true, NCAxis::Powered},
        {"Shutdown", 1, 2, true, true, NCAxis::Powered},
        {"SkipReady", 1, 3, true, false, NCAxis::Error},
        {"SwitchOn", 2, 3, true, true, NCAxis::Powered},
        {"SkipSwitchedOn", 2, 4, true, false, NCAxis::Error},
        {"Enable", 3, 4, true, true, NCAxis::Enabled},
        {"QuickStop", 4, 5, true, true, NCAxis::Enabled},
        {"QuickStopBack", 5, 4, true, true, NCAxis::Enabled},
        {"QuickStopToReady", 5, 2, true, false, NCAxis::Error},
        {"FaultReaction", 4, 6, true, true, NCAxis::Off},
        {"FaultReactionDone", 6, 7, true, true, NCAxis::Off},
        {"FaultReactionToDisabled", 6, 1, true, false, NCAxis::Error},
        {"FaultCleared", 7, 1, true, true, NCAxis::Powered},
        {"FaultToEnabled", 7, 4, true, false, NCAxis::Error},
        {"PowerLostWithoutRequest", 4, 0, false, true, NCAxis::Off},
        {"PowerLostWhileRequested", 4, 0, true, false, NCAxis::Error},
    };
    for (const TransitionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> d;
        NCAxis a(&d, kCycle);
        a.switchPower(c.power);
        d.in.statusWord = kModelStatusWords[c.from];
        a.inputUpdate();
        a.reset();  // take the present state as the previous one
        // A drive error bit sets an id that an illegal transition replaces.
        d.in.errorcode = 0x1;
        d.in.statusWord = kModelStatusWords[c.to];
        a.inputUpdate();
        EXPECT_EQ(a.driveState(), c.to);
        if (c.legal) {
            EXPECT_EQ(a.previousDriveState(), c.to);
            EXPECT_EQ(a.getErrId(), 0x13030001u);
            // A fault state with an error code and power requested is an error.
            const bool faulted = c.to == 6 || c.to == 7;
            EXPECT_EQ(a.getAxisStatus(), faulted && c.power ? NCAxis::Error : c.status);
        } else {
            EXPECT_EQ(a.previousDriveState(), c.from);
            EXPECT_EQ(a.getAxisStatus(), NCAxis::Error);
            EXPECT_EQ(a.getErrId(), 0x13030000u + 99u) << "an axis in error never reports id 0";
        }
    }
}

TEST_F(DriveStateMachineTest, OperationEnabledWithoutVoltageIsOnlyPowered) {
    axis.switchPower(true);
    feed(0x0233);
    axis.reset();
    feed(0x0227);  // bits 0, 1, 2, 5: enabled, voltage bit clear
    EXPECT_EQ(axis.driveState(), NCAxis::kOperationEnabled);
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Powered);
}

struct CommandCase {
    const char* name;
    NCAxis::DriveState state;
    NCAxis::DriveCommand prior;    // accepted and sent before the request
    NCAxis::DriveCommand request;
    bool accepted;
    std::uint16_t controlWord;
};

TEST(DriveCommandTest, EachStateAcceptsItsCommandsAndBuildsTheControlWord) {
    using C = NCAxis;
    const CommandCase cases[] = {
        {"ShutdownFromDisabled", C::kSwitchOnDisabled, C::kDisableVoltage, C::kShutdown, true, 0x0006},
        {"SwitchOnRefusedWhenDisabled", C::kSwitchOnDisabled, C::kShutdown, C::kSwitchOn, false, 0x0006},
        {"SwitchOnFromReady", C::kReadyToSwitchOn, C::kShutdown, C::kSwitchOn, true, 0x0007},
        {"EnableRefusedFromReady", C::kReadyToSwitchOn, C::kShutdown, C::kEnableOperation, false, 0x0006},
        {"QuickStopFromReady", C::kReadyToSwitchOn, C::kShutdown, C::kQuickStop, true, 0x0002},
        {"EnableFromSwitchedOn", C::kSwitchedOn, C::kSwitchOn, C::kEnableOperation, true, 0x000F},
        {"SameCommandAgainUnchecked", C::kOperationEnabled, C::kEnableOperation, C::kEnableOperation, true, 0x000F},
        {"FaultResetRefusedWhenEnabled", C::kOperationEnabled, C::kEnableOperation, C::kFaultReset, false, 0x000F},
        {"ShutdownKeepsEnableBit", C::kOperationEnabled, C::kEnableOperation, C::kShutdown, true, 0x000E},
        {"QuickStopKeepsBits0And3", C::kOperationEnabled, C::kEnableOperation, C::kQuickStop, true, 0x000B},
        {"DisableOperation", C::kOperationEnabled, C::kEnableOperation, C::kSwitchOn, true, 0x0007},
        {"DisableVoltageKeepsBits023", C::kQuickStopActive, C::kEnableOperation, C::kDisableVoltage, true, 0x000D},
        {"ResumeFromQuickStop", C::kQuickStopActive, C::kQuickStop, C::kEnableOperation, true, 0x000F},
        {"AnyCommandWhileNotReady", C::kNotReadyToSwitchOn, C::kShutdown, C::kEnableOperation, true, 0x000F},
        {"AnyCommandInFaultReaction", C::kFaultReactionActive, C::kShutdown, C::kFaultReset, true, 0x0086},
        {"FaultResetInFault", C::kFault, C::kShutdown, C::kFaultReset, true, 0x0086},
        {"ShutdownRefusedInFault", C::kFault, C::kFaultReset, C::kShutdown, false, 0x0080},
        {"ShutdownClearsFaultReset", C::kSwitchOnDisabled, C::kFaultReset, C::kShutdown, true, 0x0006},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive<Axis402> drive;
        AxisProbe axis(&drive, kCycle);
        axis.force(c.state, c.prior, c.prior);
        axis.outputSend();
        axis.force(c.state, c.prior, c.request);
        axis.outputSend();
        EXPECT_EQ(drive.out.controlWord, c.controlWord);
        EXPECT_EQ(axis.acceptedCommand(), c.accepted ? c.request : c.prior);
        if (!c.accepted) {
            EXPECT_EQ(axis.getAxisStatus(), NCAxis::Error);
            EXPECT_EQ(axis.getErrId(), 0x13030000u + 100u) << "an axis in error never reports id 0";
        } else {
            EXPECT_NE(axis.getAxisStatus(), NCAxis::Error);
        }
    }
}

// A powered joint on the drive model, run one 4 ms cycle at a time.
class DriveWalkTest : public ::testing::Test {
protected:
    void SetUp() override { axis.switchPower(true); }

    // One cycle: the drive answers the last outputs, then the axis runs its
    // input step, the caller's request and its output step.
    template <class Request>
    void cycle(Request request) {
        model.tick();
        axis.inputUpdate();
        request();
        axis.outputSend();
        words.push_back(drive.out.controlWord);
    }

    // Repeats fn once per cycle until it returns true; the number of cycles
    // taken, or -1 past the limit.
    template <class Fn>
    int runUntil(Fn fn, int limit) {
        for (int n = 1; n <= limit; ++n) {
            bool finished = false;
            cycle([&] { finished = fn(); });
            if (finished) return n;
        }
        return -1;
    }

    // Asks for a fault reset every cycle until the drive stands in switch on
    // disabled (state 1); the cycles taken, or -1 after 20 (80 ms).
    int resetUntilSwitchOnDisabled() {
        return runUntil(
            [&] {
                axis.reset();
                return model.state() == 1;
            },
            20);
    }

    ScriptedDrive<Axis402> drive;
    Cia402Model model{drive.in, drive.out, kCycle};
    NCAxis axis{&drive, kCycle};
    std::vector<std::uint16_t> words;
};

TEST_F(DriveWalkTest, EnableWalksTheDriveToOperationEnabled) {
    const int cycles = runUntil([&] { return axis.enable(); }, 20);
    ASSERT_GT(cycles, 0) << "not enabled within 80 ms";
    EXPECT_LE(cycles, 6);
    EXPECT_EQ(model.state(), 4);
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Enabled);
    // The control words in the order they first appear.
    std::vector<std::uint16_t> firsts;
    for (std::uint16_t w : words)
        if (firsts.empty() || firsts.back() != w) firsts.push_back(w);
    while (!firsts.empty() && firsts.front() == 0) firsts.erase(firsts.begin());
    EXPECT_EQ(firsts, (std::vector<std::uint16_t>{0x06, 0x07, 0x0F}));
}

TEST_F(DriveWalkTest, DisableLeavesOperationAndStopsReady) {
    ASSERT_GT(runUntil([&] { return axis.enable(); }, 20), 0);
    const int cycles = runUntil([&] { return axis.disable(); }, 20);
    ASSERT_GT(cycles, 0) << "not disabled within 80 ms";
    EXPECT_EQ(model.state(), 2);
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Powered);
    EXPECT_NE(std::find(words.begin(), words.end(), 0x0E), words.end());
}

TEST_F(DriveWalkTest, DriveFaultIsAnErrorUntilResetThenEnablesAgain) {
    ASSERT_GT(runUntil([&] { return axis.enable(); }, 20), 0);
    model.injectFault(0x00000401);
    cycle([] {});
    cycle([] {});
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Error);
    EXPECT_EQ(axis.getErrId(), 0x1303000Bu);

    // Fault reset is a level the drive sees rising once.
    const int cycles = resetUntilSwitchOnDisabled();
    ASSERT_GT(cycles, 0) << "fault not reset within 80 ms";
    EXPECT_NE(std::find(words.begin(), words.end(), 0x8F), words.end());
    cycle([] {});
    EXPECT_EQ(axis.getErrId(), 0u);
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Powered);
    ASSERT_GT(runUntil([&] { return axis.enable(); }, 20), 0);
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Enabled);
}

// A reset asked for every cycle from the moment the fault appears (as the
// power-off does while the power goes) raises the bit during the fault
// reaction, which the drive ignores; the drive still leaves Fault, and only
// on a cycle whose bit rose.
TEST_F(DriveWalkTest, ResetHeldFromTheFaultReactionStillClearsTheFault) {
    ASSERT_GT(runUntil([&] { return axis.enable(); }, 20), 0);
    model.injectFault(0x00000401);
    const std::size_t from = words.size();
    const int cycles = resetUntilSwitchOnDisabled();
    ASSERT_GT(cycles, 0) << "fault not reset within 80 ms";
    // The drive answers the word of the cycle before: the one it took the
    // reset from rose from the one before that.
    ASSERT_GE(words.size() - from, 3u);
    EXPECT_NE(words[words.size() - 2] & 0x80, 0);
    EXPECT_EQ(words[words.size() - 3] & 0x80, 0);
    cycle([] {});
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Powered);
    ASSERT_GT(runUntil([&] { return axis.enable(); }, 20), 0);
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Enabled);
}

TEST_F(DriveWalkTest, FaultWithoutPowerRequestIsOff) {
    ASSERT_GT(runUntil([&] { return axis.enable(); }, 20), 0);
    bool off = false;
    axis.switchPower(off);
    model.injectFault(0x2);
    cycle([] {});
    cycle([] {});
    EXPECT_EQ(model.state(), 7);
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Off);
}

TEST_F(DriveWalkTest, RefusedCommandSendsTheLastAcceptedOne) {
    // Ready to switch on: enable asks for switch-on; the drive falls back to
    // switch-on disabled before the output step, which accepts only shutdown.
    cycle([&] { axis.enable(); });  // 0 -> 1, shutdown requested and sent
    model.tick();                   // 1 -> 2
    axis.inputUpdate();
    axis.enable();
    ASSERT_EQ(axis.requestedCommand(), NCAxis::kSwitchOn);
    drive.in.statusWord = kModelStatusWords[1];  // the drive drops back first
    axis.inputUpdate();
    ASSERT_EQ(axis.driveState(), NCAxis::kSwitchOnDisabled);
    axis.outputSend();
    EXPECT_EQ(axis.getAxisStatus(), NCAxis::Error);
    EXPECT_EQ(drive.out.controlWord, 0x06);
}

TEST_F(DriveWalkTest, QuickStopStateIsLeftByDisableVoltage) {
    ASSERT_GT(runUntil([&] { return axis.enable(); }, 20), 0);
    drive.out.controlWord = 0x0B;  // a quick stop commanded by someone else
    model.tick();
    axis.inputUpdate();
    ASSERT_EQ(axis.driveState(), NCAxis::kQuickStopActive);
    EXPECT_FALSE(axis.disable());
    EXPECT_EQ(axis.requestedCommand(), NCAxis::kDisableVoltage);
    axis.outputSend();
    EXPECT_EQ(drive.out.controlWord & 0x02, 0);
    const int cycles = runUntil([&] { return axis.disable(); }, 20);
    ASSERT_GT(cycles, 0);
    EXPECT_EQ(model.state(), 1);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
