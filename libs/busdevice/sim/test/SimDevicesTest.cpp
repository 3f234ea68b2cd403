// The device models behind the simulated bus, seen from the controller's
// side: the device classes bound through the default home's name map and ENI
// write the output image of the simulated stack, a receive job runs the
// models, and the device classes read the answers from the input image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "TempDir.h"
#include "busdevice/control/AxisControl.h"
#include "busdevice/ethercat/BusDataDriver.h"
#include "busdevice/ethercat/ECDataMap.h"
#include "busdevice/ethercat/EniXmlParseStrategy.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "busdevice/image/Axis402.h"
#include "busdevice/image/IOBoard5in1.h"
#include "busdevice/image/SafetyBoard5in1.h"
#include "busdevice/image/TcpBoard.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "busdevice/sim/SimEcStack.h"
#include "rtt/Clock.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::busdevice;

namespace {

const std::string kHome = std::string(BRIX_SOURCE_DIR) + "/rc/home-template/util/SIM6/";
constexpr double kCycle = 0.004;  // s

using DS = SimCia402Drive::State;

// Status words as the CiA 402 profile gives them for each state (bits 0, 1,
// 2, 3, 5, 6), with voltage enabled (bit 4, the power stage is fed) and
// remote (bit 9). In operation enabled a cyclic mode also sets bit 12 (the
// drive follows the command value).
constexpr std::uint16_t kSwSwitchOnDisabled = 0x0040 | 0x0010 | 0x0200;  // x1xx 0000
constexpr std::uint16_t kSwReadyToSwitchOn = 0x0021 | 0x0010 | 0x0200;   // x01x 0001
constexpr std::uint16_t kSwSwitchedOn = 0x0023 | 0x0010 | 0x0200;        // x01x 0011
constexpr std::uint16_t kSwOperationEnabled = 0x0027 | 0x0010 | 0x0200 | 0x1000;  // x01x 0111
constexpr std::uint16_t kSwQuickStopActive = 0x0007 | 0x0010 | 0x0200;   // x00x 0111
constexpr std::uint16_t kSwFaultReaction = 0x000F | 0x0010 | 0x0200;     // x0xx 1111
constexpr std::uint16_t kSwFault = 0x0008 | 0x0010 | 0x0200;             // x0xx 1000
constexpr std::uint16_t kSwFollowingErrorBit = 0x2000;
constexpr std::uint16_t kSwVoltageEnabledBit = 0x0010;

// Control words of the profile.
constexpr std::uint16_t kCwShutdown = 0x0006;
constexpr std::uint16_t kCwSwitchOn = 0x0007;
constexpr std::uint16_t kCwEnableOperation = 0x000F;
constexpr std::uint16_t kCwDisableOperation = 0x0007;
constexpr std::uint16_t kCwDisableVoltage = 0x0000;
constexpr std::uint16_t kCwQuickStop = 0x0002;
constexpr std::uint16_t kCwFaultReset = 0x0080;

constexpr std::int8_t kCsp = 8;
constexpr std::int8_t kCsv = 9;
constexpr std::int8_t kCst = 10;

// Safety board codes as the board's protocol has them.
constexpr std::uint8_t kBoardWait = 2;
constexpr std::uint8_t kBoardRun = 5;
constexpr std::uint8_t kBoardStop2 = 7;
constexpr std::uint8_t kBoardStop0 = 9;
constexpr std::uint8_t kBoardConfig = 3;
constexpr std::uint8_t kPowerOnCmd = 0x01;
constexpr std::uint8_t kPowerOffCmd = 0x02;
constexpr std::uint8_t kResetStop0Cmd = 0x10;
constexpr std::uint8_t kEnterConfigCmd = 0x20;
constexpr std::uint8_t kDynamicMonitorBit = 0x80;
constexpr std::uint8_t kStopType0 = 1;
constexpr std::uint8_t kStopType2 = 3;

// The default home's bus: stack, maps, models, and the controller's device
// classes bound to the stack's images.
class SimBusFixture : public ::testing::Test {
protected:
    SimBusFixture() = default;
    // Another topology over the same ENI.
    explicit SimBusFixture(const std::string& nameMapPath) : nameMap{nameMapPath, nullptr} {}

    void SetUp() override {
        nameMap.parseNameMap();
        ASSERT_EQ(stack.emInitMaster({}), 0u);
        const std::string eni = kHome + "eni.xml";
        ASSERT_EQ(stack.emConfigureMaster(EcConfigType::Filename, eni.c_str(),
                                          static_cast<std::uint32_t>(eni.size() + 1)),
                  0u);
        EniXmlParseStrategy strategy;
        strategy.setInStream(reinterpret_cast<char*>(stack.emGetProcessImageInputPtr()));
        strategy.setOutStream(reinterpret_cast<char*>(stack.emGetProcessImageOutputPtr()));
        strategy.setImageBytes(stack.imageBytes());
        dataMap = ECDataMap::creatECDataMap(&strategy, eni, [](const std::string&) {});
        driver = std::make_unique<BusDataDriver<DataMapBase>>(dataMap.get());
        bus = std::make_unique<SimDeviceBus>(nameMap, *dataMap, kCycle);
        stack.setProcessHook(bus.get());

        axis.setBusDriver(driver.get(), &nameMap);
        axis.init();
        ASSERT_TRUE(axis.getDeviceBinding());
        board.setBusDriver(driver.get(), &nameMap);
        board.init();
    }
    void TearDown() override { stack.setProcessHook(nullptr); }

    void cycle(int n = 1) {
        for (int i = 0; i < n; ++i) stack.emExecJob(EcJob::ProcessAllRxFrames, nullptr);
    }
    // One cycle with this control word; returns what the drive answers.
    Axis402::pdoInputs send(std::uint16_t controlWord) {
        out.controlWord = controlWord;
        axis.setPdoOutputs(out);
        cycle();
        return axis.getPdoInputs();
    }
    void boardCommand(std::uint8_t code) { board.safetyControl = code; }
    std::uint8_t boardByte(SafetyBoard5in1::In<std::uint8_t>& v) {
        std::uint8_t b = 0;
        v(b);
        return b;
    }
    void powerArm() {
        cycle(2);  // board start-up
        boardCommand(kPowerOnCmd | kDynamicMonitorBit);
        cycle();
        boardCommand(kDynamicMonitorBit);
        ASSERT_TRUE(bus->safetyBoard()->powerOn());
    }
    // Switch on disabled to operation enabled in the cyclic position mode.
    void enable() {
        out.targetMode = kCsp;
        out.targetPos = axis.getPdoInputs().actualPos;
        for (std::uint16_t cw : {kCwShutdown, kCwShutdown, kCwSwitchOn, kCwEnableOperation}) send(cw);
        ASSERT_EQ(drive().state(), DS::kOperationEnabled);
    }
    SimCia402Drive& drive() { return bus->drive(0); }

    SimEcStack stack;
    NameMapDriver nameMap{kHome + "name_map.xml", nullptr};
    std::unique_ptr<DataMapBase> dataMap;
    std::unique_ptr<BusDataDriver<DataMapBase>> driver;
    std::unique_ptr<SimDeviceBus> bus;
    Axis402 axis{NameMapDriver::AxisType, "axis1", 0};
    SafetyBoard5in1 board{0, SafetyBoard5in1::kDeviceName};
    Axis402::pdoOutputs out{};
};

TEST_F(SimBusFixture, EveryDeviceOfTheHomeHasAModelWithAllItsVariables) {
    ASSERT_EQ(bus->driveCount(), 6u);
    for (std::size_t i = 0; i < bus->driveCount(); ++i)
        EXPECT_TRUE(bus->drive(i).complete()) << bus->drive(i).name();
    ASSERT_NE(bus->safetyBoard(), nullptr);
    EXPECT_TRUE(bus->safetyBoard()->complete());
    ASSERT_NE(bus->ioBoard(), nullptr);
    EXPECT_TRUE(bus->ioBoard()->complete());
    ASSERT_NE(bus->toolBoard(), nullptr);
    EXPECT_TRUE(bus->toolBoard()->complete());
}

// The device state machine, one control word per cycle, walked through every
// transition the profile defines between the non-fault states.
TEST_F(SimBusFixture, ControlWordsWalkTheDeviceStateMachine) {
    powerArm();
    out.targetMode = kCsp;
    struct Step {
        const char* label;
        std::uint16_t controlWord;
        DS state;
        std::uint16_t statusWord;
    };
    const Step steps[] = {
        {"switch on disabled after the self-test (1)", kCwDisableVoltage, DS::kSwitchOnDisabled, kSwSwitchOnDisabled},
        {"enable operation is no command in switch on disabled", kCwEnableOperation, DS::kSwitchOnDisabled,
         kSwSwitchOnDisabled},
        {"shutdown (2)", kCwShutdown, DS::kReadyToSwitchOn, kSwReadyToSwitchOn},
        {"shutdown with the fault-reset bit is no command", kCwShutdown | kCwFaultReset, DS::kReadyToSwitchOn,
         kSwReadyToSwitchOn},
        {"switch on (3)", kCwSwitchOn, DS::kSwitchedOn, kSwSwitchedOn},
        {"enable operation (4)", kCwEnableOperation, DS::kOperationEnabled, kSwOperationEnabled},
        {"disable operation (5)", kCwDisableOperation, DS::kSwitchedOn, kSwSwitchedOn},
        {"shutdown from switched on (6)", kCwShutdown, DS::kReadyToSwitchOn, kSwReadyToSwitchOn},
        {"switch on + enable: switch on first (3)", kCwEnableOperation, DS::kSwitchedOn, kSwSwitchedOn},
        {"switch on + enable: then enable (4)", kCwEnableOperation, DS::kOperationEnabled, kSwOperationEnabled},
        {"shutdown from operation enabled (8)", kCwShutdown, DS::kReadyToSwitchOn, kSwReadyToSwitchOn},
        {"quick stop from ready (7)", kCwQuickStop, DS::kSwitchOnDisabled, kSwSwitchOnDisabled},
        {"shutdown (2) again", kCwShutdown, DS::kReadyToSwitchOn, kSwReadyToSwitchOn},
        {"disable voltage from ready (7)", 0x0005, DS::kSwitchOnDisabled, kSwSwitchOnDisabled},
        {"shutdown", kCwShutdown, DS::kReadyToSwitchOn, kSwReadyToSwitchOn},
        {"switch on", kCwSwitchOn, DS::kSwitchedOn, kSwSwitchedOn},
        {"quick stop from switched on (10)", 0x0003, DS::kSwitchOnDisabled, kSwSwitchOnDisabled},
        {"shutdown", kCwShutdown, DS::kReadyToSwitchOn, kSwReadyToSwitchOn},
        {"switch on", kCwSwitchOn, DS::kSwitchedOn, kSwSwitchedOn},
        {"disable voltage from switched on (10)", 0x0005, DS::kSwitchOnDisabled, kSwSwitchOnDisabled},
        {"shutdown", kCwShutdown, DS::kReadyToSwitchOn, kSwReadyToSwitchOn},
        {"switch on", kCwSwitchOn, DS::kSwitchedOn, kSwSwitchedOn},
        {"enable operation", kCwEnableOperation, DS::kOperationEnabled, kSwOperationEnabled},
        {"quick stop (11)", 0x000B, DS::kQuickStopActive, kSwQuickStopActive},
        {"quick stop stays while commanded", 0x000B, DS::kQuickStopActive, kSwQuickStopActive},
        {"enable operation from quick stop (16)", kCwEnableOperation, DS::kOperationEnabled, kSwOperationEnabled},
        {"quick stop", kCwQuickStop, DS::kQuickStopActive, kSwQuickStopActive},
        {"disable voltage from quick stop (12)", kCwDisableVoltage, DS::kSwitchOnDisabled, kSwSwitchOnDisabled},
        {"shutdown", kCwShutdown, DS::kReadyToSwitchOn, kSwReadyToSwitchOn},
        {"switch on", kCwSwitchOn, DS::kSwitchedOn, kSwSwitchedOn},
        {"enable operation", kCwEnableOperation, DS::kOperationEnabled, kSwOperationEnabled},
        {"disable voltage from operation enabled (9)", 0x000D, DS::kSwitchOnDisabled, kSwSwitchOnDisabled},
    };
    for (const Step& s : steps) {
        const Axis402::pdoInputs in = send(s.controlWord);
        EXPECT_EQ(drive().state(), s.state) << s.label;
        EXPECT_EQ(in.statusWord, s.statusWord) << s.label;
        EXPECT_EQ(in.actualMode, kCsp) << s.label;
        EXPECT_EQ(in.errorcode, 0u) << s.label;
    }
}

// The joint module is fed by the arm power the safety board switches:
// before it, the drive stays in its self-test whatever it is told, as the
// robot's state machine expects of an unpowered arm.
TEST_F(SimBusFixture, SwitchOnNeedsArmPowerAndLosingItIsAFault) {
    cycle(2);
    send(kCwShutdown);
    Axis402::pdoInputs in = send(kCwShutdown);
    EXPECT_EQ(drive().state(), DS::kNotReadyToSwitchOn) << "no self-test without power";
    EXPECT_EQ(in.statusWord, 0x0200u) << "only the remote bit";
    in = send(kCwSwitchOn);
    EXPECT_EQ(drive().state(), DS::kNotReadyToSwitchOn) << "no switch on without power";

    boardCommand(kPowerOnCmd);
    cycle();
    boardCommand(0);
    send(kCwShutdown);
    in = send(kCwShutdown);
    EXPECT_EQ(in.statusWord, kSwReadyToSwitchOn);
    in = send(kCwSwitchOn);
    EXPECT_EQ(in.statusWord, kSwSwitchedOn);
    send(kCwEnableOperation);
    ASSERT_EQ(drive().state(), DS::kOperationEnabled);

    boardCommand(kPowerOffCmd);
    in = send(kCwEnableOperation);
    EXPECT_EQ(in.statusWord, kSwFaultReaction & ~kSwVoltageEnabledBit);
    EXPECT_EQ(in.errorcode, SimCia402Drive::kUnderVoltageFault);
    in = send(kCwEnableOperation);
    EXPECT_EQ(in.statusWord, kSwFault & ~kSwVoltageEnabledBit);
}

// Without the arm power the module's electronics are off: a drive that was
// powered but not switched on falls back into its self-test (state 0, only
// the remote bit), which is what lets the robot's state machine see the arm
// as powered off; with the power back it passes the self-test again.
TEST_F(SimBusFixture, LosingArmPowerBeforeSwitchOnReturnsTheDriveToItsSelfTest) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> walk;  // control words sent while powered
        DS before;
    };
    const Case cases[] = {
        {"switch on disabled", {kCwDisableVoltage}, DS::kSwitchOnDisabled},
        {"ready to switch on", {kCwShutdown, kCwShutdown}, DS::kReadyToSwitchOn},
    };
    powerArm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boardCommand(kPowerOnCmd);
        send(kCwDisableVoltage);
        boardCommand(0);
        send(kCwDisableVoltage);
        for (std::uint16_t cw : c.walk) send(cw);
        ASSERT_EQ(drive().state(), c.before);

        boardCommand(kPowerOffCmd);
        Axis402::pdoInputs in = send(c.walk.back());
        boardCommand(0);
        in = send(c.walk.back());
        EXPECT_EQ(drive().state(), DS::kNotReadyToSwitchOn);
        EXPECT_EQ(in.statusWord, 0x0200u) << "only the remote bit";
        EXPECT_EQ(in.errorcode, 0u) << "no fault: nothing was switched on";
        in = send(kCwShutdown);
        EXPECT_EQ(drive().state(), DS::kNotReadyToSwitchOn) << "no self-test without power";

        boardCommand(kPowerOnCmd);
        cycle();
        boardCommand(0);
        send(kCwDisableVoltage);
        EXPECT_EQ(drive().state(), DS::kSwitchOnDisabled) << "self-test passed with the power back";
    }
}

TEST_F(SimBusFixture, InjectedFaultIsReportedUntilAFaultResetEdge) {
    powerArm();
    enable();
    constexpr std::uint32_t kCode = 0x00000020;  // the drive's "hardware error"
    drive().injectFault(kCode);
    struct Step {
        const char* label;
        std::uint16_t controlWord;
        DS state;
        std::uint16_t statusWord;
        std::uint32_t errorcode;
    };
    const Step steps[] = {
        {"fault reaction (13)", kCwEnableOperation, DS::kFaultReactionActive, kSwFaultReaction, kCode},
        {"fault (14)", kCwEnableOperation, DS::kFault, kSwFault, kCode},
        {"commands do not leave the fault", kCwShutdown, DS::kFault, kSwFault, kCode},
        {"fault reset edge (15)", kCwFaultReset, DS::kSwitchOnDisabled, kSwSwitchOnDisabled, 0},
        {"the held reset bit is no command", kCwFaultReset, DS::kSwitchOnDisabled, kSwSwitchOnDisabled, 0},
        {"shutdown after the reset", kCwShutdown, DS::kReadyToSwitchOn, kSwReadyToSwitchOn, 0},
    };
    for (const Step& s : steps) {
        const Axis402::pdoInputs in = send(s.controlWord);
        EXPECT_EQ(drive().state(), s.state) << s.label;
        EXPECT_EQ(in.statusWord, s.statusWord) << s.label;
        EXPECT_EQ(in.errorcode, s.errorcode) << s.label;
    }
}

TEST_F(SimBusFixture, ResetBitHeldSinceBeforeTheFaultDoesNotResetIt) {
    powerArm();
    enable();
    drive().injectFault(0x1);
    send(kCwFaultReset | kCwEnableOperation);
    send(kCwFaultReset);
    send(kCwFaultReset);
    EXPECT_EQ(drive().state(), DS::kFault);
    send(0);
    send(kCwFaultReset);
    EXPECT_EQ(drive().state(), DS::kSwitchOnDisabled);
}

// The axis control's model of an unbound joint on the output side.
constexpr double kLagDamping = 0.5;
constexpr double kLagHz = 15.0;

// The joint follows a position ramp through the axis control's lag
// y(k) = K x(k) - a1 y(k-1) - a2 y(k-2), K = 1 + a1 + a2,
// a1 = -2 e^(-zeta w T) cos(w T sqrt(1 - zeta^2)), a2 = e^(-2 zeta w T).
// For a ramp of d counts per cycle the error settles to -d (a1 + 2 a2) / K.
TEST_F(SimBusFixture, PositionRampIsFollowedWithTheLagsBoundedError) {
    powerArm();
    enable();
    const double w = 2.0 * M_PI * kLagHz;
    const double zeta = kLagDamping;
    const double a1 = -2.0 * std::exp(-zeta * w * kCycle) * std::cos(w * kCycle * std::sqrt(1.0 - zeta * zeta));
    const double a2 = std::exp(-2.0 * zeta * w * kCycle);
    constexpr std::int32_t kStep = 1000;  // counts per cycle
    const double expectedError = -kStep * (a1 + 2.0 * a2) / (1.0 + a1 + a2);
    ASSERT_GT(expectedError, 1000.0);  // the lag is more than a cycle behind

    const std::int32_t start = out.targetPos;
    double maxError = 0.0;
    Axis402::pdoInputs in{};
    for (int k = 1; k <= 200; ++k) {
        out.targetPos = start + k * kStep;
        in = send(kCwEnableOperation);
        maxError = std::max(maxError, std::fabs(double(out.targetPos - in.actualPos)));
    }
    EXPECT_NEAR(out.targetPos - in.actualPos, expectedError, 1.0);
    EXPECT_NEAR(drive().followingError(), expectedError, 1e-6 * expectedError);
    EXPECT_NEAR(in.actualVel, kStep / kCycle, 1.0);
    EXPECT_LT(maxError, 2.0 * expectedError);
    EXPECT_EQ(in.statusWord & kSwFollowingErrorBit, 0);

    // Held target: the joint comes to rest on it.
    for (int k = 0; k < 200; ++k) in = send(kCwEnableOperation);
    EXPECT_NEAR(in.actualPos, out.targetPos, 1.0);
    EXPECT_NEAR(in.actualVel, 0, 1.0);
}

TEST_F(SimBusFixture, FollowingErrorBeyondTheWindowFaultsTheDrive) {
    powerArm();
    enable();
    drive().setFollowingErrorWindow(500);
    const std::int32_t start = out.targetPos;
    Axis402::pdoInputs in{};
    int k = 0;
    while (drive().state() == DS::kOperationEnabled && k < 50) {
        ++k;
        out.targetPos = start + k * 1000;
        in = send(kCwEnableOperation);
    }
    EXPECT_EQ(drive().state(), DS::kFaultReactionActive);
    EXPECT_EQ(in.errorcode, SimCia402Drive::kFollowingErrorFault);
    EXPECT_NE(in.statusWord & kSwFollowingErrorBit, 0);
    EXPECT_GT(std::fabs(drive().followingError()), 500.0);
    in = send(kCwEnableOperation);
    EXPECT_EQ(drive().state(), DS::kFault);
    drive().setFollowingErrorWindow(0);
    in = send(kCwFaultReset);
    EXPECT_EQ(drive().state(), DS::kSwitchOnDisabled);
    EXPECT_EQ(in.statusWord & kSwFollowingErrorBit, 0);
}

TEST_F(SimBusFixture, ModeSwitchIsDisplayedAndStartsWithoutAJump) {
    powerArm();
    enable();
    const std::int32_t held = axis.getPdoInputs().actualPos;

    // Velocity mode: the command integrates the target velocity.
    constexpr std::int32_t kVelocity = 50000;  // counts/s
    out.targetMode = kCsv;
    out.targetVel = kVelocity;
    Axis402::pdoInputs in = send(kCwEnableOperation);
    EXPECT_EQ(in.actualMode, kCsv);
    EXPECT_LE(std::abs(in.actualPos - held), kVelocity * kCycle) << "no jump at the switch";
    for (int k = 0; k < 200; ++k) in = send(kCwEnableOperation);
    EXPECT_NEAR(in.actualVel, kVelocity, 1.0);
    EXPECT_EQ(in.statusWord, kSwOperationEnabled);

    // Torque mode: the current follows, the joint comes to rest.
    out.targetMode = kCst;
    out.targetTorq = 123;
    in = send(kCwEnableOperation);
    EXPECT_EQ(in.actualMode, kCst);
    EXPECT_EQ(in.actualTorq, 123);
    for (int k = 0; k < 200; ++k) in = send(kCwEnableOperation);
    EXPECT_NEAR(in.actualVel, 0, 1.0);

    // A mode the drive does not run is not taken.
    out.targetMode = 1;
    in = send(kCwEnableOperation);
    EXPECT_EQ(in.actualMode, kCst);

    // Back to position mode at the joint's place.
    out.targetMode = kCsp;
    out.targetPos = in.actualPos;
    const std::int32_t rest = in.actualPos;
    for (int k = 0; k < 10; ++k) in = send(kCwEnableOperation);
    EXPECT_EQ(in.actualMode, kCsp);
    EXPECT_NEAR(in.actualPos, rest, 1.0);
}

TEST_F(SimBusFixture, ActualTorqueIsTheFollowedCurrentPlusTheExternalLoad) {
    // Per mille of rated current throughout.
    struct Case {
        const char* name;
        std::int8_t mode;
        std::int16_t target;
        double external;
        std::int16_t reported;
    };
    const Case cases[] = {
        {"position mode follows its feed-forward", kCsp, 40, 0.0, 40},
        {"position mode with a load on the joint", kCsp, 40, 500.0, 540},
        {"a load against the feed-forward", kCsp, 40, -100.0, -60},
        {"torque mode with a load", kCst, -200, 50.0, -150},
        {"fractions round to the nearest count", kCsp, 0, 12.6, 13},
        {"saturates at the top of the word", kCsp, 32000, 2000.0, 32767},
        {"saturates at the bottom of the word", kCsp, -32000, -2000.0, -32768},
    };
    powerArm();
    enable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.targetMode = c.mode;
        out.targetPos = axis.getPdoInputs().actualPos;
        out.targetTorq = c.target;
        drive().setExternalTorque(c.external);
        const Axis402::pdoInputs in = send(kCwEnableOperation);
        EXPECT_EQ(in.actualTorq, c.reported);
        EXPECT_EQ(in.auxiliaryTorq, c.reported);
    }

    // Out of operation the joint rests on its brake: nothing is reported,
    // the load included; back in operation the load shows again.
    drive().setExternalTorque(300.0);
    out.targetMode = kCsp;
    out.targetTorq = 0;
    EXPECT_EQ(send(kCwDisableOperation).actualTorq, 0);
    for (std::uint16_t cw : {kCwEnableOperation, kCwEnableOperation}) send(cw);
    ASSERT_EQ(drive().state(), DS::kOperationEnabled);
    EXPECT_EQ(send(kCwEnableOperation).actualTorq, 300);
    drive().setExternalTorque(0.0);
    EXPECT_EQ(send(kCwEnableOperation).actualTorq, 0);
}

TEST_F(SimBusFixture, SafetyBoardPowersTheArmOnlyWhenAsked) {
    cycle(2);
    EXPECT_EQ(boardByte(board.safetyState), kBoardWait);
    EXPECT_EQ(boardByte(board.safetyPowerFeedback), 0);
    cycle(5);
    EXPECT_EQ(boardByte(board.safetyPowerFeedback), 0) << "no power without a command";

    boardCommand(kPowerOnCmd | kDynamicMonitorBit);
    cycle();
    EXPECT_EQ(boardByte(board.safetyPowerFeedback), 1);
    EXPECT_EQ(boardByte(board.safetyState), kBoardRun);
    boardCommand(kDynamicMonitorBit);  // the control clears its command once it sees the feedback
    cycle(3);
    EXPECT_EQ(boardByte(board.safetyPowerFeedback), 1) << "power stays on";
    EXPECT_NE(axis.getPdoInputs().statusWord & kSwVoltageEnabledBit, 0) << "the drives see the power";

    boardCommand(kPowerOffCmd | kDynamicMonitorBit);
    cycle();
    EXPECT_EQ(boardByte(board.safetyPowerFeedback), 0);
    EXPECT_EQ(boardByte(board.safetyState), kBoardWait);
    EXPECT_EQ(axis.getPdoInputs().statusWord & kSwVoltageEnabledBit, 0);
}

// The default home's topology with the safety board not linked: the board
// is off the bus, so it has no model and nothing holds the arm power off.
class UnlinkedSafetyBoardFixture : public SimBusFixture {
protected:
    UnlinkedSafetyBoardFixture() : SimBusFixture(unlinkedMap()) {}

    static std::string unlinkedMap() {
        static brix::test::TempDir dir("brix-sim-unlinked");
        std::string map = brix::test::readText(kHome + "name_map.xml");
        const std::string linked = R"(<Device name="safetyboard" link="true")";
        const std::size_t at = map.find(linked);
        if (at != std::string::npos) map.replace(at, linked.size(), R"(<Device name="safetyboard" link="false")");
        const std::string path = dir.file("name_map.xml");
        brix::test::writeText(path, map);
        return path;
    }
};

TEST_F(UnlinkedSafetyBoardFixture, DrivesArePoweredWithoutABoardOnTheBus) {
    ASSERT_FALSE(nameMap.getDeviceBinding("safetyboard"));
    EXPECT_EQ(bus->safetyBoard(), nullptr);
    ASSERT_EQ(bus->driveCount(), 6u);
    cycle(2);
    EXPECT_NE(send(kCwShutdown).statusWord & kSwVoltageEnabledBit, 0) << "the power stage is fed from the start";
    enable();
    EXPECT_EQ(drive().state(), DS::kOperationEnabled);
}

TEST_F(SimBusFixture, SafetyBoardStopInputs) {
    SimSafetyBoard& sim = *bus->safetyBoard();
    powerArm();
    struct Step {
        const char* label;
        int eStop;       // -1 leave, 0 release, 1 press
        int protective;  // -1 leave, 0 release, 1 set
        std::uint8_t command;
        std::uint8_t state;
        std::uint8_t stopType;
        std::uint8_t power;
        std::uint8_t eStopByte;
    };
    const Step steps[] = {
        {"protective stop", -1, 1, 0, kBoardStop2, kStopType2, 1, 0},
        {"protective stop released", -1, 0, 0, kBoardRun, 0, 1, 0},
        {"emergency stop cuts the power", 1, -1, 0, kBoardStop0, kStopType0, 0, 0x01},
        {"no power on in Stop0", -1, -1, kPowerOnCmd, kBoardStop0, kStopType0, 0, 0x01},
        {"no reset while pressed", -1, -1, kResetStop0Cmd, kBoardStop0, kStopType0, 0, 0x01},
        {"released, still Stop0", 0, -1, 0, kBoardStop0, kStopType0, 0, 0},
        {"no power on before the reset", -1, -1, kPowerOnCmd, kBoardStop0, kStopType0, 0, 0},
        {"reset", -1, -1, kResetStop0Cmd, kBoardWait, 0, 0, 0},
        {"power on again", -1, -1, kPowerOnCmd, kBoardRun, 0, 1, 0},
        {"enter configuration is refused while running", -1, -1, kEnterConfigCmd, kBoardRun, 0, 1, 0},
        {"power off", -1, -1, kPowerOffCmd, kBoardWait, 0, 0, 0},
        {"enter configuration", -1, -1, kEnterConfigCmd, kBoardConfig, 0, 0, 0},
    };
    for (const Step& s : steps) {
        if (s.eStop >= 0) sim.setExternalEmergencyStop(s.eStop != 0);
        if (s.protective >= 0) sim.setProtectiveStop(s.protective != 0);
        boardCommand(s.command);
        cycle();
        EXPECT_EQ(boardByte(board.safetyState), s.state) << s.label;
        EXPECT_EQ(boardByte(board.safetyStopCommand), s.stopType) << s.label;
        EXPECT_EQ(boardByte(board.safetyPowerFeedback), s.power) << s.label;
        EXPECT_EQ(boardByte(board.safetyEStopIO), s.eStopByte) << s.label;
    }
    // The teach pendant's stop opens both of its channels.
    sim.setSystemEmergencyStop(true);
    cycle();
    EXPECT_EQ(boardByte(board.safetyEStopIO), 0x06);
    EXPECT_EQ(boardByte(board.safetyState), kBoardStop0);
}

// A protective stop scheduled for a time on the process's clock is raised
// by the first cycle at or after it, whatever thread scheduled it and
// however late, and the board tells that cycle's time.
TEST_F(SimBusFixture, SafetyBoardRaisesAScheduledProtectiveStopOnItsCycle) {
    using RTT::os::Clock;
    constexpr std::int64_t kMs = RTT::os::kNanosPerMilli;
    SimSafetyBoard& sim = *bus->safetyBoard();
    powerArm();
    Clock::useSimulated(0.0);
    Clock::attach();
    const std::int64_t at = Clock::now() + 3 * kMs + kMs / 2;  // between two cycles
    sim.setProtectiveStopAt(at);
    for (int tick = 0; tick < 4; ++tick) {
        cycle();
        EXPECT_EQ(boardByte(board.safetyState), kBoardRun) << "cycle " << tick << " before the time";
        EXPECT_EQ(sim.protectiveStopRaisedAt(), 0) << "cycle " << tick;
        Clock::advance(kMs);
    }
    const std::int64_t raisedOn = Clock::now();  // the first cycle at or after the time
    cycle();
    EXPECT_EQ(boardByte(board.safetyState), kBoardStop2);
    EXPECT_EQ(boardByte(board.safetyStopCommand), kStopType2);
    EXPECT_EQ(sim.protectiveStopRaisedAt(), raisedOn);
    // Raised once: releasing the input ends the stop for good.
    sim.setProtectiveStop(false);
    Clock::advance(kMs);
    cycle(2);
    EXPECT_EQ(boardByte(board.safetyState), kBoardRun);
    EXPECT_EQ(sim.protectiveStopRaisedAt(), raisedOn);
    Clock::detach();
    Clock::useReal();
}

TEST_F(SimBusFixture, IoAndToolBoardsAnswerThroughTheirVariables) {
    IOBoard5in1 io{0, IOBoard5in1::kDeviceName};
    io.setBusDriver(driver.get(), &nameMap);
    io.init();
    TcpBoard tool{0, TcpBoard::kDeviceName};
    tool.setBusDriver(driver.get(), &nameMap);
    tool.init();

    bus->ioBoard()->setDigitalInputs(0x8005);  // inputs 1, 3 and 16
    bus->ioBoard()->setAnalogVoltageInput(2, 4321);
    bus->toolBoard()->setDigitalInputs(TcpBoard::kToolInput2 | TcpBoard::kButtonS);
    IOBoard5in1OutputImage ioOut{};
    ioOut.digital_outputs[1] = true;
    ioOut.digital_outputs[15] = true;
    ioOut.analog_voltage_outputs[1] = 750;   // raw, as the control writes it
    ioOut.analog_current_outputs[0] = 1250;
    bus->ioBoard()->setAnalogCurrentInput(1, 1600);
    bus->ioBoard()->setAnalogCurrentInput(3, 999);  // the board has two channels
    io.writeOutputs(ioOut);
    TcpBoard::pdoOutputs toolOut{};
    toolOut.digitalOutputsControl = TcpBoard::kToolOutput1;
    toolOut.ledWorkControl = 3;
    tool.writeOutputs(toolOut);
    cycle();

    IOBoardInputImage ioIn{};
    io.readInputs(ioIn);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(ioIn.digital_inputs[k], k == 0 || k == 2 || k == 15) << "input " << k + 1;
    EXPECT_EQ(ioIn.analog_voltage_inputs[1], 4321);
    EXPECT_EQ(ioIn.analog_voltage_inputs[0], 0);
    EXPECT_EQ(bus->ioBoard()->digitalOutputs(), 0x8002);
    EXPECT_EQ(ioIn.analog_current_inputs[0], 1600);
    EXPECT_EQ(ioIn.analog_current_inputs[1], 0);
    EXPECT_EQ(bus->ioBoard()->analogVoltageOutput(2), 750);
    EXPECT_EQ(bus->ioBoard()->analogVoltageOutput(1), 0);
    EXPECT_EQ(bus->ioBoard()->analogCurrentOutput(1), 1250);
    EXPECT_EQ(bus->ioBoard()->analogCurrentOutput(3), 0);

    TcpBoard::pdoInputs toolIn{};
    tool.readInputs(toolIn);
    EXPECT_EQ(toolIn.digitalInputs, TcpBoard::kToolInput2 | TcpBoard::kButtonS);
    EXPECT_EQ(toolIn.errorCode, 0);
    EXPECT_EQ(bus->toolBoard()->digitalOutputs(), TcpBoard::kToolOutput1);
    EXPECT_EQ(bus->toolBoard()->ledWork(), 3);
}

TEST_F(SimBusFixture, EncoderCountsTheBeltsTravel) {
    IOBoard5in1 io{0, IOBoard5in1::kDeviceName};
    io.setBusDriver(driver.get(), &nameMap);
    io.init();
    SimIoBoard& board = *bus->ioBoard();
    ASSERT_TRUE(board.hasEncoder());
    auto count = [&] {
        IOBoardInputImage in{};
        io.readInputs(in);
        return in.inc_ab_cnt;
    };
    struct Step {
        const char* name;
        double speed;     // mm/s
        double perCount;  // mm
        int cycles;       // of 4 ms
        std::int32_t expected;
    };
    // Travel accumulates across the steps: 250 mm/s for 1 s is 250 mm,
    // 2500 counts of 0.1 mm; back at 125 mm/s for 0.5 s leaves 187.5 mm.
    const Step steps[] = {
        {"a belt at rest holds the count", 0.0, 0.1, 10, 0},
        {"forwards", 250.0, 0.1, 250, 2500},
        {"backwards", -125.0, 0.1, 125, 1875},
        {"a coarser encoder counts whole counts", 0.0, 0.4, 1, 468},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        board.setBelt(s.speed, s.perCount);
        cycle(s.cycles);
        EXPECT_EQ(count(), s.expected);
        EXPECT_EQ(board.encoderCount(), s.expected);
    }
    EXPECT_NEAR(board.beltTravel(), 187.5, 1e-9);
}

// The sensor follows the belt's travel, not the placing thread: 125 mm/s
// is 0.5 mm a cycle (exact in binary), and cycle k senses the travel before
// its own step, 0.5 (k - 1) mm: the object from 2 mm for 1.5 mm on cycles 5
// to 7 (2.0, 2.5, 3.0 mm), the one from 4.5 mm for 0.5 mm on cycle 10.
TEST_F(SimBusFixture, BeltObjectsPassTheSensorAtTheirTravel) {
    IOBoard5in1 io{0, IOBoard5in1::kDeviceName};
    io.setBusDriver(driver.get(), &nameMap);
    io.init();
    SimIoBoard& board = *bus->ioBoard();
    board.setDigitalInputs(0x0001);  // input 1 set by hand, beside the sensor
    const SimIoBoard::BeltObject objects[] = {{2.0, 1.5}, {4.5, 0.5}};
    ASSERT_TRUE(board.placeBeltObjects(2, objects, 2));
    const SimIoBoard::BeltObject tooMany[SimIoBoard::kMaxBeltObjects + 1] = {};
    EXPECT_FALSE(board.placeBeltObjects(2, tooMany, SimIoBoard::kMaxBeltObjects + 1));
    EXPECT_FALSE(board.placeBeltObjects(SimIoBoard::kDigitalChannels, objects, 1));
    board.setBelt(125.0, 0.1);
    std::string seen;
    for (int k = 0; k < 14; ++k) {
        cycle();
        IOBoardInputImage in{};
        io.readInputs(in);
        EXPECT_TRUE(in.digital_inputs[0]);
        seen += in.digital_inputs[2] ? '1' : '0';
    }
    EXPECT_EQ(seen, "00001110010000");
    board.placeBeltObjects(2, objects, 0);
    cycle(3);
    IOBoardInputImage in{};
    io.readInputs(in);
    EXPECT_FALSE(in.digital_inputs[2]);
}

TEST_F(SimBusFixture, CyclesAllocateNothing) {
    powerArm();
    enable();
    // Every drive moving, the boards answering.
    for (std::size_t i = 0; i < bus->driveCount(); ++i) bus->drive(i).setFollowingErrorWindow(1u << 30);
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 1000; ++k) {
        out.targetPos += 100;
        out.controlWord = kCwEnableOperation;
        axis.setPdoOutputs(out);
        cycle();
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(drive().state(), DS::kOperationEnabled);
}

// The drive's parameter service as the axis control writes a parameter:
// command word, the axis control's value word, parameter number plus
// 0x10000, routed by slave name.
void writeParameter(SimDeviceBus& bus, const std::string& slave, std::uint32_t id, double value) {
    const std::uint32_t word = AxisControl::paramValueWord(value, 0);
    for (std::uint32_t w : {SimCia402Drive::kParamWriteCommand, word, id + SimCia402Drive::kParamIdFlag})
        ASSERT_TRUE(bus.onSdoDownload(slave, SimCia402Drive::kParamServiceIndex, 0, w));
}

TEST_F(SimBusFixture, BrakeParameterSetsTheBrakeAndOnlyWhenWhole) {
    using BS = SimCia402Drive::BrakeState;
    const std::string slave = drive().slaveName();
    ASSERT_EQ(slave, "Joint 1 drive");
    EXPECT_EQ(drive().brakeState(), BS::kBrakeDriveWorked);
    struct Step {
        const char* what;
        std::vector<std::uint32_t> words;  // written to the parameter service in order
        BS after;
    };
    constexpr std::uint32_t kCmd = SimCia402Drive::kParamWriteCommand;
    constexpr std::uint32_t kBrake = SimCia402Drive::kParamBrake + SimCia402Drive::kParamIdFlag;
    auto value = [](double v) { return AxisControl::paramValueWord(v, 0); };
    const Step steps[] = {
        {"0 holds the brake closed for the test", {kCmd, value(0.0), kBrake}, BS::kBrakeClosed},
        {"1 gives the brake back to the drive", {kCmd, value(1.0), kBrake}, BS::kBrakeDriveWorked},
        {"a zero without the sign flag is zero too", {kCmd, 0, kBrake}, BS::kBrakeClosed},
        {"1 gives the brake back to the drive", {kCmd, 1, kBrake}, BS::kBrakeDriveWorked},
        {"65535 releases it", {kCmd, value(65535.0), kBrake}, BS::kBrakeReleased},
        {"a value below zero is not taken", {kCmd, value(-1.0), kBrake}, BS::kBrakeReleased},
        {"another parameter leaves the brake", {kCmd, 0, 61 + SimCia402Drive::kParamIdFlag}, BS::kBrakeReleased},
        {"a value without the command word is no write", {0, kBrake}, BS::kBrakeReleased},
        {"a value the brake does not know is not taken", {kCmd, value(7.0), kBrake}, BS::kBrakeReleased},
        {"a write after a broken one is taken", {kCmd, kCmd, value(1.0), kBrake}, BS::kBrakeDriveWorked},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (std::uint32_t w : s.words)
            ASSERT_TRUE(bus->onSdoDownload(slave, SimCia402Drive::kParamServiceIndex, 0, w));
        EXPECT_EQ(drive().brakeState(), s.after);
    }
    // Other objects and slaves are not the drive's parameter service.
    EXPECT_FALSE(bus->onSdoDownload(slave, 0x6060, 0, 8));
    EXPECT_FALSE(bus->onSdoDownload(slave, SimCia402Drive::kParamServiceIndex, 1, kCmd));
    EXPECT_FALSE(bus->onSdoDownload("Safety board", SimCia402Drive::kParamServiceIndex, 0, kCmd));
    EXPECT_FALSE(bus->onSdoDownload("", SimCia402Drive::kParamServiceIndex, 0, kCmd));
}

// The compensation table reads back as written, and the flash command keeps
// the whole table as it stood: a value written after it is not in flash.
TEST_F(SimBusFixture, CompensationTableReadsBackAndFlashKeepsItWhole) {
    const std::string slave = drive().slaveName();
    constexpr std::uint16_t kTable = SimCia402Drive::kAbsCompIndex;
    auto bits = [](float v) {
        std::uint32_t w = 0;
        std::memcpy(&w, &v, sizeof w);
        return w;
    };
    const float values[] = {0.125f, -3.5f, 1.0e-3f};
    for (std::uint8_t n = 1; n <= 3; ++n) ASSERT_TRUE(bus->onSdoDownload(slave, kTable, n, bits(values[n - 1])));
    for (std::uint8_t n = 1; n <= 3; ++n) {
        std::uint32_t read = 0;
        ASSERT_TRUE(bus->onSdoUpload(slave, kTable, n, read));
        EXPECT_EQ(read, bits(values[n - 1])) << "sub-index " << int(n);
        EXPECT_EQ(drive().absCompFlashWord(n), 0u) << "nothing is in flash before the command";
    }
    ASSERT_TRUE(bus->onSdoDownload(slave, kTable, SimCia402Drive::kAbsCompFlashSubIndex,
                                   SimCia402Drive::kAbsCompFlashCommand));
    ASSERT_TRUE(bus->onSdoDownload(slave, kTable, 2, bits(9.0f)));
    EXPECT_EQ(drive().absCompFlashWrites(), 1u);
    EXPECT_EQ(drive().absCompFlashWord(1), bits(0.125f));
    EXPECT_EQ(drive().absCompFlashWord(2), bits(-3.5f));
    EXPECT_EQ(drive().absCompFlashWord(3), bits(1.0e-3f));
    EXPECT_EQ(drive().absCompFlashWord(SimCia402Drive::kAbsCompFlashSubIndex), 0u)
        << "the flash command is no value of the table";
    // Another word at the flash command's sub-index is the table's value 11.
    ASSERT_TRUE(bus->onSdoDownload(slave, kTable, SimCia402Drive::kAbsCompFlashSubIndex, bits(2.0f)));
    std::uint32_t eleventh = 0;
    ASSERT_TRUE(bus->onSdoUpload(slave, kTable, SimCia402Drive::kAbsCompFlashSubIndex, eleventh));
    EXPECT_EQ(eleventh, bits(2.0f));
    std::uint32_t other = 0;
    EXPECT_FALSE(bus->onSdoUpload(slave, 0x6060, 0, other));
}

// A written parameter reads back through the read service: the kept
// magnitude in the first of three reply words, the sign as the reply's flag
// (0x100000), so the axis control's conversion gives the written value
// again; a parameter never written, or asked for by a broken request, reads 0.
TEST_F(SimBusFixture, WrittenParametersReadBackThroughTheReadService) {
    const std::string slave = drive().slaveName();
    constexpr std::uint16_t kService = SimCia402Drive::kParamServiceIndex;
    constexpr std::uint16_t kReply = SimCia402Drive::kParamReplyIndex;
    auto write = [&](int id, double v, int qfmt) {
        for (std::uint32_t w : {SimCia402Drive::kParamWriteCommand, AxisControl::paramValueWord(v, qfmt),
                                static_cast<std::uint32_t>(id) + SimCia402Drive::kParamIdFlag})
            ASSERT_TRUE(bus->onSdoDownload(slave, kService, 0, w));
    };
    // The words the axis control sends: command, (id + 100) * 256, length, start.
    auto read = [&](std::vector<std::uint32_t> request, int qfmt) {
        for (std::uint32_t w : request) EXPECT_TRUE(bus->onSdoDownload(slave, kService, 0, w));
        std::uint32_t words[3] = {7, 7, 7};
        for (std::uint32_t& w : words) EXPECT_TRUE(bus->onSdoUpload(slave, kReply, 0, w));
        EXPECT_EQ(words[1], 0u);
        EXPECT_EQ(words[2], 0u);
        return AxisControl::paramReplyValue(words[0], qfmt);
    };
    auto request = [](int id) {
        return std::vector<std::uint32_t>{SimCia402Drive::kParamReadCommand, static_cast<std::uint32_t>(id + 100) * 256,
                                          SimCia402Drive::kParamReadLength, SimCia402Drive::kParamReadGo};
    };
    write(17, 250.5, 3);  // 250.5 * 8 = 2004
    write(23, -12.25, 2);
    write(9, 1.0, 0);
    write(9, 3.0, 0);  // the last write counts
    EXPECT_EQ(read(request(17), 3), 250.5);
    EXPECT_EQ(read(request(23), 2), -12.25);
    EXPECT_EQ(read(request(9), 0), 3.0);
    EXPECT_EQ(read(request(40), 0), 0.0) << "never written";
    EXPECT_EQ(read({SimCia402Drive::kParamReadCommand, 117 * 256, SimCia402Drive::kParamReadGo}, 3), 0.0)
        << "a request without its length word answers nothing";
    std::uint32_t other = 0;
    EXPECT_FALSE(bus->onSdoUpload(slave, 0x2031, 0, other)) << "not the reply object";
}

TEST_F(SimBusFixture, ClosedBrakeHoldsTheTorqueModeUpToItsHoldingTorqueAndLetsItSlipBeyond) {
    constexpr double kHolding = 500.0;  // per mille
    constexpr double kSlip = 10000.0;   // counts/s
    constexpr double kStep = kSlip * kCycle;
    powerArm();
    enable();
    drive().setBrakeHoldingTorque(kHolding);
    drive().setBrakeSlipSpeed(kSlip);
    writeParameter(*bus, drive().slaveName(), SimCia402Drive::kParamBrake, SimCia402Drive::kBrakeWordClosed);
    out.targetMode = kCst;
    struct Case {
        const char* what;
        std::int16_t target;
        double external;
        double stepPerCycle;  // counts
    };
    const Case cases[] = {
        {"below the holding torque the joint stands", 400, 0.0, 0.0},
        {"at the holding torque it still stands", 500, 0.0, 0.0},
        {"beyond it the joint slips with the torque", 501, 0.0, kStep},
        {"and against it the other way", -600, 0.0, -kStep},
        {"a load on the joint counts as well", 400, 200.0, kStep},
        {"a load can hold the torque back", -600, 200.0, 0.0},
    };
    Axis402::pdoInputs in = send(kCwEnableOperation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.targetTorq = c.target;
        drive().setExternalTorque(c.external);
        in = send(kCwEnableOperation);
        const std::int32_t from = in.actualPos;
        for (int k = 0; k < 10; ++k) in = send(kCwEnableOperation);
        EXPECT_EQ(in.actualMode, kCst);
        EXPECT_NEAR(static_cast<double>(in.actualPos - from), 10 * c.stepPerCycle, 1.0);
        EXPECT_NEAR(static_cast<double>(in.actualVel), c.stepPerCycle / kCycle, 1.0);
        EXPECT_EQ(in.actualTorq, std::lround(c.target + c.external));
    }
    drive().setExternalTorque(0.0);

    // The brake given back to the drive: the torque mode holds the joint
    // where it is whatever the torque, as before the test.
    writeParameter(*bus, drive().slaveName(), SimCia402Drive::kParamBrake, SimCia402Drive::kBrakeWordDriveWorked);
    out.targetTorq = 2000;
    in = send(kCwEnableOperation);
    const std::int32_t held = in.actualPos;
    for (int k = 0; k < 10; ++k) in = send(kCwEnableOperation);
    EXPECT_EQ(in.actualPos, held);

    // The default brake holds against the drive's whole torque word.
    drive().setBrakeHoldingTorque(SimCia402Drive::kDefaultBrakeHoldingTorque);
    writeParameter(*bus, drive().slaveName(), SimCia402Drive::kParamBrake, SimCia402Drive::kBrakeWordClosed);
    out.targetTorq = 32767;
    in = send(kCwEnableOperation);
    for (int k = 0; k < 10; ++k) in = send(kCwEnableOperation);
    EXPECT_EQ(in.actualPos, held);
    EXPECT_EQ(in.actualTorq, 32767);
}

}  // namespace

// The safety board keeps the function parameters a download wrote (0x8000
// to 0x8005, checksum objects included) and reads back exactly those; what
// no download wrote, or another slave's object, stays unknown.
// The firmware update's mailbox commands on the home's (older) board: arm
// boot holds for the drives and ends in Wait; boot cuts the arm power,
// programs for its cycles and restarts through Init to Wait.
TEST_F(SimBusFixture, SafetyBoardBootAndArmBootByMailbox) {
    const std::string slave = bus->safetyBoard()->slaveName();
    constexpr std::uint16_t kCommand = 0x8006;
    constexpr std::uint8_t kStateSub = 5, kBootSub = 7;
    auto state = [&] {
        std::uint32_t v = 0xFF;
        EXPECT_TRUE(bus->onSdoUpload(slave, kCommand, kStateSub, v));
        return v;
    };
    cycle(3);
    ASSERT_EQ(state(), SimSafetyBoard::kWait);

    EXPECT_TRUE(bus->onSdoDownload(slave, kCommand, kBootSub, 4));
    EXPECT_EQ(state(), SimSafetyBoard::kArmBoot);
    cycle(SimSafetyBoard::kArmBootHoldCycles);
    EXPECT_EQ(state(), SimSafetyBoard::kArmBoot);
    cycle();
    EXPECT_EQ(state(), SimSafetyBoard::kWait);

    EXPECT_TRUE(bus->onSdoDownload(slave, kCommand, kBootSub, 1));
    EXPECT_EQ(state(), SimSafetyBoard::kBoot);
    EXPECT_FALSE(bus->safetyBoard()->powerOn());
    // a command outside Wait and Run is taken and changes nothing
    EXPECT_TRUE(bus->onSdoDownload(slave, kCommand, kBootSub, 4));
    EXPECT_EQ(state(), SimSafetyBoard::kBoot);
    cycle(SimSafetyBoard::kBootProgrammingCycles - 1);
    EXPECT_EQ(state(), SimSafetyBoard::kBoot);
    cycle();
    EXPECT_EQ(state(), SimSafetyBoard::kInit);
    cycle(2);
    EXPECT_EQ(state(), SimSafetyBoard::kWait);
    // other values at the boot sub-index are no command of the board
    EXPECT_FALSE(bus->onSdoDownload(slave, kCommand, kBootSub, 2));
}

TEST_F(SimBusFixture, SafetyBoardKeepsTheFunctionParametersItWasGiven) {
    const std::string boardSlave = bus->safetyBoard()->slaveName();
    ASSERT_EQ(boardSlave, "Safety board");
    std::uint32_t read = 0;
    EXPECT_FALSE(bus->onSdoUpload(boardSlave, 0x8000, 1, read)) << "a fresh board holds no parameter set";
    EXPECT_FALSE(bus->safetyBoard()->holdsFunctionParameters());

    struct SafetyKeepWrite {
        std::uint16_t index;
        std::uint8_t sub;
        std::uint32_t value;
        bool taken;
    };
    const SafetyKeepWrite writes[] = {
        {0x8000, 1, 0xFFFFFF9Cu, true},  // a negative word travels as its two's complement
        {0x8000, 255, 0xAC9Au, true},     // the download's checksum object
        {0x8005, 24, 4660u * 10000u, true},
        {0x8000, 1, 42u, true},          // a second download replaces the first
        {0x8003, 14, 7u, true},          // the older board's joint limits
        {0x6040, 0, 6u, false},          // not a function-parameter object
        {0x8006, 1, 1u, false},
    };
    for (const SafetyKeepWrite& w : writes)
        EXPECT_EQ(bus->onSdoDownload(boardSlave, w.index, w.sub, w.value), w.taken) << std::hex << w.index;
    EXPECT_TRUE(bus->safetyBoard()->holdsFunctionParameters());

    struct SafetyKeepRead {
        std::string slave;
        std::uint16_t index;
        std::uint8_t sub;
        bool known;
        std::uint32_t value;
    };
    const SafetyKeepRead reads[] = {
        {boardSlave, 0x8000, 1, true, 42u},
        {boardSlave, 0x8000, 255, true, 0xAC9Au},
        {boardSlave, 0x8005, 24, true, 4660u},  // the home's older board reports its checksum unscaled
        {boardSlave, 0x8000, 2, false, 0},   // never written
        {boardSlave, 0x8003, 14, true, 7u},
        {boardSlave, 0x8005, 1, false, 0},
        {boardSlave, 0x8006, 1, false, 0},  // the command object is not a parameter
        {boardSlave, 0x6040, 0, false, 0},
        {"Joint 1 drive", 0x8000, 1, false, 0},
    };
    for (const SafetyKeepRead& r : reads) {
        std::uint32_t value = 0;
        EXPECT_EQ(bus->onSdoUpload(r.slave, r.index, r.sub, value), r.known) << r.slave << std::hex << r.index;
        if (r.known) { EXPECT_EQ(value, r.value) << std::hex << r.index << ":" << int(r.sub); }
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
