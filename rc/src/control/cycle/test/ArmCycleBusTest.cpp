// The arm cycle's bus steps on six bound drives: counts into the live state
// with the model's encoder data, the drive temperature and voltage gate, the
// set-points back into the drives' images, the cycle record's joint values
// and the capture record of the data port.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AllocCounter.h"
#include "ArmCycleFixture.h"
#include "control/model/CalibrationPost.h"
#include "control/model/RobotMotionPara.h"
#include "control/model/StatusSnapshot.h"
#include "kdl/ChainDySolver.h"
#include "busdevice/control/safety/SafetyControl5in1.h"
#include "busdevice/control/safety/test/SafetyBoardDoubles.h"

namespace rc::control::cycletest {
namespace {

using BusInputTest = ArmOnBusTest;
using BusOutputTest = ArmOnBusTest;
using CaptureRecordTest = ArmOnBusTest;

TEST_F(BusInputTest, DriveCountsBecomeJointStateThroughTheModelsEncoderData) {
    struct Case {
        const char* name;
        double scale;  // rad per count
        double bias;   // rad
        bool invert;
        std::int32_t counts, countsPerSecond;
        double position, velocity;  // rad, rad/s, worked out by hand
    } const cases[] = {
        {"quarter turn", kCounts19, 0.0, false, 131072, 43690, v::mbl::PI / 2, 43690.0 * 2 * v::mbl::PI / 524288.0},
        {"calibration bias", kCounts19, 0.1, false, 131072, 0, v::mbl::PI / 2 - 0.1, 0.0},
        {"inverted", kCounts19, 0.0, true, 262144, 524288, -v::mbl::PI, -2 * v::mbl::PI},
        {"coarse encoder", 0.001, 0.0, false, -1500, 250, -1.5, 0.25},
        {"negative half turn", kCounts19, 0.0, false, -262144, 0, -v::mbl::PI, 0.0},
        {"zero", kCounts19, 0.0, false, 0, 0, 0.0, 0.0},
    };
    for (std::size_t j = 0; j < 6; ++j) {
        model.primaryEncoder[j].scale = cases[j].scale;
        model.primaryEncoder[j].bias = cases[j].bias;
        model.primaryEncoder[j].invert = cases[j].invert;
        drives[j]->in.actualPos = cases[j].counts;
        drives[j]->in.actualVel = cases[j].countsPerSecond;
        drives[j]->in.errorcode = 0x100u + static_cast<std::uint32_t>(j);
    }
    ASSERT_TRUE(arm.initParam());  // hands the encoder data to the axes
    enableDrives();
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(cases[j].name);
        EXPECT_NEAR(state.jointPosition[j], cases[j].position, 1e-12);
        EXPECT_NEAR(state.jointVelocity[j], cases[j].velocity, 1e-12);
        EXPECT_EQ(state.axisStatus[j], 2);  // enabled, from the status word
        EXPECT_EQ(arm.driveInputs[j].actualPos, cases[j].counts);
        EXPECT_EQ(arm.driveInputs[j].statusWord, kEnabledWord);
        EXPECT_EQ(arm.driveInputs[j].errorcode, 0x100u + j);
    }
    EXPECT_GT(state.cycleTime[0] + state.cycleTime[1], 0);
}

// A joint calibration that a task posts (new position bias, elastic switch
// on) changes nothing the cycle reads until the next tick, and that tick
// applies it at its start: its own joint positions already use the new bias
// and the chain carries the elastic corrections and the switch.
TEST_F(BusInputTest, APostedCalibrationIsAppliedAtTheStartOfTheNextTick) {
    const bool savedElastic = GlobalValue::s_elastic_compensation_active.load();
    GlobalValue::s_elastic_compensation_active = false;
    model.elasticCompensationValid = true;
    model.dhElasticDelta[3][0] = 0.002;
    model.betaElasticDelta[3] = 0.0005;
    for (auto& d : drives) d->in.actualPos = 131072;  // a quarter turn
    ASSERT_TRUE(arm.initParam());
    enableDrives();
    ASSERT_NE(model.chain, nullptr);
    ASSERT_NEAR(state.jointPosition[2], v::mbl::PI / 2, 1e-12);
    ASSERT_FALSE(model.chain->GetIsCompensate());

    {
        std::lock_guard<std::mutex> lock(CalibrationPost::writerMutex());
        model.primaryEncoder[2].bias = 0.1;
        GlobalValue::s_elastic_compensation_active = true;
        CalibrationPost::post(model, 6,
                              {CalibrationPost::Part::Chain, CalibrationPost::Part::Encoders,
                               CalibrationPost::Part::Compensate});
    }
    EXPECT_NEAR(state.jointPosition[2], v::mbl::PI / 2, 1e-12) << "nothing before the tick";
    EXPECT_FALSE(model.chain->GetIsCompensate());
    EXPECT_NEAR(model.chain->getDH()(2, 0), 0.425, 1e-12);

    arm.busSignalInProcess();
    EXPECT_NEAR(state.jointPosition[2], v::mbl::PI / 2 - 0.1, 1e-12) << "the tick's own positions use the new bias";
    EXPECT_NEAR(state.jointPosition[1], v::mbl::PI / 2, 1e-12);
    EXPECT_TRUE(model.chain->GetIsCompensate());
    EXPECT_NEAR(model.chain->getDH()(2, 0), 0.425 + 0.002, 1e-12);
    EXPECT_NEAR(model.chain->getDH_0()(2, 0), 0.425, 1e-12);
    EXPECT_NEAR(model.chain->getBeta()[2], 0.0005, 1e-12);
    GlobalValue::s_elastic_compensation_active = savedElastic;
}

TEST_F(BusInputTest, OnlyPoweredOrEnabledDrivesReportTemperatureAndVoltage) {
    // The drives report their supply in the low byte of the digital inputs
    // and their temperature in the next; the joint's temperature model with
    // a = 40, b = 0 gives 40 deg C for any reading. Each joint walks to its
    // own state; -1 marks a value that must not be read.
    struct Case {
        const char* name;
        int walkSteps;  // states of the start-up walk the drive goes through
        bool illegalJump;
        std::uint32_t volts;
        int status;
        double temperature, voltage, peak, valley;
    } const cases[] = {
        {"never switched on", 0, false, 50, 0, -1.0, -1.0, 48.0, 48.0},
        {"fault (illegal jump)", 0, true, 50, 3, -1.0, -1.0, 48.0, 48.0},
        {"powered", 3, false, 47, 1, 40.0, 47.0, 48.0, 47.0},
        {"enabled above 48 V", 4, false, 50, 2, 40.0, 50.0, 50.0, 48.0},
        {"enabled below 48 V", 4, false, 46, 2, 40.0, 46.0, 48.0, 46.0},
        {"enabled at 48 V", 4, false, 48, 2, 40.0, 48.0, 48.0, 48.0},
    };
    for (std::size_t j = 0; j < 6; ++j) {
        model.joints[j].tempA = 40.0;
        model.joints[j].tempB = 0.0;
        drives[j]->in.digitalInputs = (30u << 8) | cases[j].volts;
    }
    ASSERT_TRUE(arm.initParam());
    state.jointTemperature.fill(-1.0);
    state.jointVoltage.fill(-1.0);

    // With the switch off nothing is read, whatever the drives do.
    GlobalValue::s_servo_pdo_voltage_temperature = false;
    for (int step = 0; step < 4; ++step) {
        for (std::size_t j = 0; j < 6; ++j) {
            const Case& c = cases[j];
            if (c.illegalJump) drives[j]->in.statusWord = kEnabledWord;
            else if (step < c.walkSteps) drives[j]->in.statusWord = kWalk[step];
        }
        arm.busSignalInProcess();
    }
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(cases[j].name);
        EXPECT_EQ(state.axisStatus[j], cases[j].status);
        EXPECT_EQ(state.jointTemperature[j], -1.0);
        EXPECT_EQ(state.jointVoltage[j], -1.0);
        EXPECT_EQ(state.peakVoltage[j], 48.0);
    }

    GlobalValue::s_servo_pdo_voltage_temperature = true;
    arm.busSignalInProcess();
    for (std::size_t j = 0; j < 6; ++j) {
        const Case& c = cases[j];
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(state.jointTemperature[j], c.temperature);
        EXPECT_DOUBLE_EQ(state.jointVoltage[j], c.voltage);
        EXPECT_DOUBLE_EQ(state.peakVoltage[j], c.peak);
        EXPECT_DOUBLE_EQ(state.valleyVoltage[j], c.valley);
    }
}

TEST_F(BusOutputTest, SetPointsPlusOffsetsReachTheDriveImages) {
    struct Case {
        const char* name;
        double bias;
        bool invert;
        double command, offset;    // rad
        double velocity, offsetV;  // rad/s
        std::uint8_t mode;
    } const cases[] = {
        {"command only", 0.0, false, v::mbl::PI / 4, 0.0, 1.5, 0.0, 8},
        {"offset added", 0.0, false, 0.5, 0.25, 0.1, 0.05, 8},
        {"bias and inverted", 0.1, true, v::mbl::PI / 4, 0.0, 1.5, 0.0, 8},
        {"negative", 0.0, false, -1.0, -0.5, -0.2, 0.0, 9},
        {"torque mode", 0.0, false, 0.0, 0.0, 0.0, 0.0, 10},
        {"large offset", 0.0, false, 1.0, -2.0, 0.0, 0.3, 8},
    };
    for (std::size_t j = 0; j < 6; ++j) {
        model.primaryEncoder[j].bias = cases[j].bias;
        model.primaryEncoder[j].invert = cases[j].invert;
    }
    ASSERT_TRUE(arm.initParam());
    enableDrives();
    for (std::size_t j = 0; j < 6; ++j) {
        state.commandPosition[j] = cases[j].command;
        state.offsetPosition[j] = cases[j].offset;
        state.commandVelocity[j] = cases[j].velocity;
        state.offsetVelocity[j] = cases[j].offsetV;
        state.commandTorque[j] = 1.0 + static_cast<double>(j);
        state.offsetTorque[j] = 0.5;
        state.motionModeCommand[j] = cases[j].mode;
        drives[j]->in.actualTorq = static_cast<std::int16_t>(-100 - static_cast<int>(j));
    }
    arm.busSignalInProcess();
    arm.busSignalOutProcess();
    const DataBlock& data = GlobalValue::s_data_robot;
    for (std::size_t j = 0; j < 6; ++j) {
        const Case& c = cases[j];
        SCOPED_TRACE(c.name);
        const double s = c.invert ? -1.0 : 1.0;
        const auto counts = static_cast<std::int32_t>(std::trunc((c.command + c.offset + c.bias) * s / kCounts19));
        const auto countsPerSecond = static_cast<std::int32_t>(std::trunc(s * (c.velocity + c.offsetV) / kCounts19));
        EXPECT_EQ(drives[j]->out.targetPos, counts);
        EXPECT_EQ(drives[j]->out.targetVel, countsPerSecond);
        EXPECT_EQ(drives[j]->out.targetMode, static_cast<std::int8_t>(c.mode));
        // The record reports command plus offset and the drive's raw torque.
        EXPECT_FLOAT_EQ(data.joints[j].commandPosition, static_cast<float>(c.command + c.offset));
        EXPECT_FLOAT_EQ(data.joints[j].commandVelocity, static_cast<float>(c.velocity + c.offsetV));
        EXPECT_FLOAT_EQ(data.joints[j].commandTorque, static_cast<float>(1.5 + static_cast<double>(j)));
        EXPECT_FLOAT_EQ(data.joints[j].torqueRaw, static_cast<float>(-100 - static_cast<int>(j)));
        EXPECT_EQ(data.joints[j].servoStatus, 2);
        EXPECT_EQ(data.jointStatusWord[j], kEnabledWord);
    }
}

TEST_F(BusOutputTest, TheTorqueBandReachesEachDriveAndZerosSwitchItOff) {
    // Per mille of rated current at the drive: N m / ratio / kt / rated
    // current x 1000 (no friction at rest, no inertia without acceleration),
    // the upper bound in the word's high half, the lower in its low half.
    const double ratedCurrent = 2.0;  // A
    for (std::size_t j = 0; j < 6; ++j) {
        model.motor[j].ratedCurrent = ratedCurrent;
        model.motor[j].maxCurrent = 3.0 * ratedCurrent;
        model.motor[j].kt = 1.0;
        model.joints[j].ratio = 100.0;
    }
    ASSERT_TRUE(arm.initParam());
    enableDrives();
    const auto half = [](std::uint32_t word, int shift) {
        return static_cast<double>(static_cast<std::int16_t>((word >> shift) & 0xFFFFu));
    };
    for (std::size_t j = 0; j < 6; ++j) {
        state.torqueBandLower[j] = -20.0 - 2.0 * static_cast<double>(j);
        state.torqueBandUpper[j] = 30.0 + 4.0 * static_cast<double>(j);
    }
    arm.busSignalOutProcess();
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const std::uint32_t word = drives[j]->getTorqueBandPdo();
        const double toPerMille = 1000.0 / 100.0 / 1.0 / ratedCurrent;
        EXPECT_NEAR(state.torqueBandUpper[j] * toPerMille, half(word, 16), 1.0);
        EXPECT_NEAR(state.torqueBandLower[j] * toPerMille, half(word, 0), 1.0);
    }
    state.torqueBandLower.fill(0.0);
    state.torqueBandUpper.fill(0.0);
    arm.busSignalOutProcess();
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(0u, drives[j]->getTorqueBandPdo()) << "joint " << j;
}

// The position sent is command + offset + kinematic-error correction -
// stiffness twist, each term only on the joints whose settings ask for it.
// Links with mass give the commanded motion a torque; joints 0 and 1 have
// the same stiffness curve, only joint 1's drive compensates. Joints 2 to 5
// have learnt the same periodic error; 2 adapts its scale, 3 uses the fixed
// scale, 4 has the fixed scale but is not enabled, 5 is enabled with an
// unknown mode.
TEST_F(BusOutputTest, StiffnessTwistAndKinematicErrorCorrectThePositionSent) {
    for (std::size_t k = 1; k <= 6; ++k) {
        model.links[k].mass = 4.0;
        model.links[k].cog = v::kdl::Vector3{0.1, 0.05, 0.0};
    }
    model.coordinate.update([&](auto& r) { r.gravity = {0.0, 0.0, -9.81}; });
    RobotMotionPara::AdaptiveKinematicErrorPara& ke = model.motionPara.adaptive_kinematic_error_para;
    const struct {
        std::int32_t mode;
        bool enable;
        double scale;
    } settings[6] = {{1, false, 0.5}, {1, false, 0.5}, {0, true, 0.5},
                     {1, true, 0.5},  {1, false, 0.5}, {7, true, 0.5}};
    for (std::size_t j = 0; j < 6; ++j) {
        ke.mode[j] = settings[j].mode;
        ke.enable[j] = settings[j].enable;
        ke.scale[j] = settings[j].scale;
    }
    ASSERT_TRUE(arm.initParam());
    enableDrives();

    const v::rtl::AdaptiveStiffnessLimit limit{0.5, 2.0, 0.01, 1.0, 1.0};
    for (std::size_t j = 0; j < 2; ++j) {
        arm.adaptiveStiffness[j]->init(v::mbl::Vector3{2e-4, 0.0, 0.0}, limit);
        arm.adaptiveStiffness[j]->setParamsScale(1.5);
    }
    bus->axis_controls[1]->setStiffnessCompensation(v::busdevice::AxisControl::kStiffnessCompensationOn);
    // A periodic error of 0.8 mrad sine and -0.5 mrad cosine at 100 periods
    // per joint turn, learnt over 6000 ticks at 5 deg/s.
    for (std::size_t j = 2; j < 6; ++j) {
        for (int n = 0; n < 6000; ++n) {
            v::rtl::AdaptiveKinematicErrorInputs in;
            in.position = 5.0 / v::mbl::rad2deg * ArmCycle::kCycleTime * n;
            in.error = 0.0008 * std::sin(100.0 * in.position) - 0.0005 * std::cos(100.0 * in.position);
            in.harmonic = 1.0;
            in.ratio = 100.0;
            in.enable = true;
            arm.adaptiveKinematicError[j][0]->setAdaptiveInputs(in);
            arm.adaptiveKinematicError[j][0]->execute();
        }
    }

    const double command[6] = {0.3, -0.6, 0.9, 0.45, 0.45, 0.45};
    for (std::size_t j = 0; j < 6; ++j) {
        state.commandPosition[j] = command[j];
        state.offsetPosition[j] = 0.01;
        state.commandVelocity[j] = 0.2;
        state.commandAcceleration[j] = 0.5;
    }
    // The torque the compensated chain gives for the commanded motion.
    v::kdl::Vector10 q, qd, qdd, tau;
    for (int i = 0; i < 6; ++i) {
        q[i] = command[i];
        qd[i] = 0.2;
        qdd[i] = 0.5;
    }
    v::kdl::ChainDySolver dynamics(*arm.chain, ArmCycle::kCycleTime);
    dynamics.LinkDynamics(q, qd, qdd, v::kdl::Vector3{0.0, 0.0, -9.81}, v::kdl::Vector10(), tau);
    // A twist of at least ten encoder counts.
    ASSERT_GT(1.5 * 2e-4 * std::fabs(tau[1]), 10 * kCounts19);
    // The adaptive scale after one more step of a copy of joint 2's monitor.
    v::rtl::AdaptiveKinematicError::Estimate first, second;
    arm.adaptiveKinematicError[2][0]->getTheta(first);
    arm.adaptiveKinematicError[2][1]->getTheta(second);
    v::rtl::Convergence monitor = *arm.convergence[2];
    const double adaptiveScale = monitor.calscale(first, second);
    double expected[6];
    for (std::size_t j = 0; j < 6; ++j) expected[j] = command[j] + 0.01;
    expected[1] -= 1.5 * 2e-4 * tau[1];
    expected[2] += adaptiveScale * arm.adaptiveKinematicError[2][0]->calCalibratedResult(command[2] + 0.01);
    const double fixed = 0.5 * arm.adaptiveKinematicError[3][0]->calCalibratedResult(command[3] + 0.01);
    ASSERT_GT(std::fabs(fixed), 20 * kCounts19);
    expected[3] += fixed;

    arm.busSignalInProcess();
    arm.busSignalOutProcess();
    for (std::size_t j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(drives[j]->out.targetPos, static_cast<std::int32_t>(std::trunc(expected[j] / kCounts19)));
    }
    // Both corrections cost the tick no allocation.
    brix::test::ThreadAllocScope scope;
    arm.busSignalOutProcess();
    EXPECT_EQ(scope.count(), 0u);
}

// The safety board's command bytes leave with the tick's outputs: a power-on
// asked for by process data reaches the board's control byte (code 1) only
// when the tick sends.
TEST_F(BusOutputTest, SafetyBoardCommandsLeaveWithTheTicksOutputs) {
    brix::test::BoardImage<v::busdevice::SafetyBoard5in1> image;
    v::busdevice::SafetyControl5in1 control(&image.board, ArmCycle::kCycleTime);
    // Borrowed for this test only: the bus control deletes what it holds.
    bus->safety_controls.insert(bus->safety_controls.begin(), &control);
    image.set("safetyPowerFeedback", 0);
    control.inputUpdate();
    EXPECT_FALSE(control.powerOnByPdo());
    EXPECT_EQ(image.out("safetyControl"), 0) << "nothing leaves before the tick";
    arm.busSignalOutProcess();
    EXPECT_EQ(image.out("safetyControl"), 0x01);
    EXPECT_EQ(image.out("safetyConfigCmd"), 0);
    bus->safety_controls.erase(bus->safety_controls.begin());
}

TEST_F(BusOutputTest, NamesLoadsAndSpeedsComeFromTheModel) {
    DataBlock::setName(GlobalValue::s_data_robot.toolName, "previous");
    model.coordinate.update([&](auto& r) { r.tool.coordinate.name = ""; });
    model.coordinate.update([&](auto& r) { r.tool.tool.mass = 2.5; });
    model.coordinate.update([&](auto& r) { r.tool.tool.cog(2) = 0.1; });
    model.coordinate.update([&](auto& r) { r.userCoordinate().name = "table"; });
    model.globalSpeed = 35.0;
    model.jogSpeed = 12.5;
    arm.busSignalOutProcess();
    const DataBlock& data = GlobalValue::s_data_robot;
    EXPECT_STREQ(data.toolName, "previous");  // an empty name leaves the field
    EXPECT_STREQ(data.wobjName, "table");
    EXPECT_FLOAT_EQ(data.toolLoad[0], 2.5f);
    EXPECT_FLOAT_EQ(data.toolLoad[3], 0.1f);
    EXPECT_DOUBLE_EQ(data.globalSpeed, 35.0);
    EXPECT_DOUBLE_EQ(data.jogSpeed, 12.5);
    // Overall level, six joints, then the seven Cartesian levels.
    EXPECT_EQ(data.handTeachParams[0], GlobalValue::s_handteach_param.joint_teach_scale);
    EXPECT_EQ(data.handTeachParams[7], GlobalValue::s_handteach_param.cartesian_teach_scale);
}

TEST_F(BusOutputTest, EveryTicksSlotNamesReachThePortAsTheyChange) {
    RTT::InputPort<DataBlock> reader("info");
    ASSERT_TRUE(reader.connectTo(&arm.getRobotInfoPort()));
    DataBlock& data = GlobalValue::s_data_robot;
    // One name per tick: set, kept, changed in place (same length), emptied,
    // kept empty, longer than a string holds without its own buffer, back.
    // More ticks than the port keeps buffers, so each buffer, holding an
    // older tick's name, meets a change it must take.
    const char* const names[] = {"first", "first", "other", "", "", "a name longer than the inline room", "first",
                                 "first", "other"};
    const std::size_t ticks = sizeof names / sizeof names[0];
    DataBlock sample;
    DataBlock last;
    for (std::size_t t = 0; t < ticks; ++t) {
        SCOPED_TRACE(t);
        const char* second = names[(t + 4) % ticks];  // another slot, out of step with the first
        data.stateSlots[1].name = names[t];
        data.valueSlots[8].name = second;
        data.valueSlots[8].value = static_cast<double>(t);
        arm.busSignalOutProcess();
        ASSERT_EQ(reader.read(sample), RTT::NewData);
        EXPECT_EQ(sample.stateSlots[1].name, names[t]);
        EXPECT_EQ(sample.valueSlots[8].name, second);
        EXPECT_EQ(sample.valueSlots[8].value, static_cast<double>(t));
        EXPECT_EQ(sample.stateSlots[0].name, "");
        ASSERT_TRUE(arm.getRobotInfoPort().getLastWrittenValue(last));
        EXPECT_EQ(last.stateSlots[1].name, names[t]);
        EXPECT_EQ(last.valueSlots[8].name, second);
    }
    data.stateSlots[1].name = "";
    data.valueSlots[8].name = "";
    data.valueSlots[8].value = 0.0;
}

TEST_F(CaptureRecordTest, WithoutAClientNothingIsQueuedButTheMeasuredTorqueFollows) {
    TCPServerState::port2010connected = 0;
    state.jointTorque[2] = 12.5;
    state.commandPosition[2] = 1.0;
    DataCapture::s_datacapture.joints[2].commandPosition = -7.0;
    arm.busSignalOutProcess();
    InfoData out;
    EXPECT_FALSE(DataCapture::s_data_capture_queue.dequeue(out));
    EXPECT_EQ(DataCapture::s_datacapture.joints[2].torque, 12.5);
    EXPECT_EQ(DataCapture::s_datacapture.joints[2].commandPosition, -7.0);  // kept
}

TEST_F(CaptureRecordTest, AConnectedClientGetsOneRecordPerTickInDegreesAndMillimetres) {
    TCPServerState::port2010connected = 1;
    ASSERT_TRUE(arm.initParam());
    drives[1]->in.actualPos = 1000;
    drives[1]->in.auxiliaryPos = -2000;
    drives[1]->in.digitalInputs = 0x1234;
    state.commandPosition[1] = 0.5;
    state.offsetPosition[1] = 0.1;
    state.commandVelocity[1] = -0.25;
    state.dynamicTorque[1] = 3.0;
    state.actualPowerSum = 120.0;
    state.elbowVelocity = {0.003, 0.004, 0.0, 0, 0, 0};  // m/s
    arm.planResult.motion.tcp_vel[0] = 0.3;                 // m/s
    arm.planResult.motion.tcp_vel[1] = -0.4;
    arm.planResult.motion.tcp_pos[5] = v::mbl::PI / 2;  // rad
    GlobalValue::s_state_robot = 6;
    GlobalValue::s_state_program = 2;
    DataCapture::s_datacapture.joints[6] = {};

    enableDrives();
    arm.busSignalOutProcess();
    InfoData out;
    ASSERT_TRUE(DataCapture::s_data_capture_queue.dequeue(out));
    EXPECT_FALSE(DataCapture::s_data_capture_queue.dequeue(out));  // one per tick

    const InfoData::JointBlock& b = out.joints[1];
    EXPECT_NEAR(b.commandPosition, 0.6 * v::mbl::rad2deg, 1e-9);
    EXPECT_NEAR(b.commandVelocity, -0.25 * v::mbl::rad2deg, 1e-9);
    EXPECT_NEAR(b.position, 1000 * kCounts19 * v::mbl::rad2deg, 1e-9);
    EXPECT_EQ(b.dynamicTorque, 3.0);
    EXPECT_EQ(b.rawPosition, 1000.0);
    EXPECT_EQ(b.rawAuxPosition, -2000.0);
    EXPECT_EQ(b.digitalInputs, static_cast<double>(0x1234));
    EXPECT_EQ(b.statusWord, static_cast<double>(kEnabledWord));
    EXPECT_EQ(b.servoStatus, 2.0);
    // A six-axis arm leaves the seventh block alone.
    const InfoData::JointBlock zero{};
    EXPECT_EQ(std::memcmp(&out.joints[6], &zero, sizeof zero), 0);

    EXPECT_NEAR(out.plannedTcpVelocity[0], 300.0, 1e-9);
    EXPECT_NEAR(out.plannedTcpSpeed, 500.0, 1e-9);  // |(300, -400, 0)| mm/s
    EXPECT_NEAR(out.plannedTcpPose[5], 90.0, 1e-9);
    EXPECT_NEAR(out.elbowSpeed, 5.0, 1e-9);  // |(3, 4, 0)| mm/s
    EXPECT_EQ(out.actualPowerSum, 120.0);
    EXPECT_EQ(out.robotState, 6.0);
    EXPECT_EQ(out.programState, 2.0);
    EXPECT_GT(out.stampSeconds, 0);

    // The wire offsets of a few fields, read from the raw bytes.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&out);
    double at = 0.0;
    std::memcpy(&at, raw + 24 + 208 * 1 + 112, sizeof at);
    EXPECT_EQ(at, 3.0);
    std::memcpy(&at, raw + 3200, sizeof at);
    EXPECT_EQ(at, 120.0);
    std::memcpy(&at, raw + 1792, sizeof at);
    EXPECT_NEAR(at, 500.0, 1e-9);
}

TEST_F(CaptureRecordTest, AFullRingDropsTheNewestRecords) {
    TCPServerState::port2010connected = 1;
    for (std::uint64_t i = 0; i < DataCapture::kQueueCells + 5; ++i) {
        state.actualPowerSum = static_cast<double>(i);
        arm.busSignalOutProcess();
    }
    InfoData out;
    std::uint64_t n = 0;
    double last = -1.0;
    while (DataCapture::s_data_capture_queue.dequeue(out)) {
        last = out.actualPowerSum;
        ++n;
    }
    EXPECT_EQ(n, DataCapture::kQueueCells);
    EXPECT_EQ(last, static_cast<double>(DataCapture::kQueueCells - 1));
}

// The capture takes the buttons by their meaning (toolButtons[0] is T, [1]
// is S), the two tool outputs the board has, and the registers from the
// status snapshot, where they live (the arm cycle's own copy is not read).
TEST_F(CaptureRecordTest, ButtonsToolOutputsAndRegistersComeFromTheirOwners) {
    TCPServerState::port2010connected = 1;
    DataBlock& live = GlobalValue::s_data_robot;
    DataBlock& snapshot = StatusSnapshot::s_data_block;
    const DataBlock savedSnapshot = snapshot;
    live.toolButtons = {1, 0};
    live.toolDigitalOutputs = {1, 0, 1, 1, 1, 1, 1, 1};
    live.boolRegisterInputs.fill(0);
    live.wordRegisterOutputs.fill(0);
    live.floatRegisterInputs.fill(0.0f);
    snapshot.funBoolRegisterOutputs.fill(0);
    snapshot.funBoolRegisterOutputs[15] = 1;
    snapshot.boolRegisterInputs.fill(0);
    snapshot.boolRegisterInputs[63] = 1;
    snapshot.wordRegisterOutputs.fill(0);
    snapshot.wordRegisterOutputs[0] = 65535;  // the capture keeps the bits: -1 as a signed word
    snapshot.wordRegisterOutputs[31] = 0x8001;
    snapshot.floatRegisterInputs.fill(0.0f);
    snapshot.floatRegisterInputs[4] = -2.5f;
    arm.busSignalOutProcess();
    InfoData out;
    ASSERT_TRUE(DataCapture::s_data_capture_queue.dequeue(out));
    snapshot = savedSnapshot;
    EXPECT_EQ(out.toolButtonT, 1);
    EXPECT_EQ(out.toolButtonS, 0);
    ASSERT_EQ(out.toolDigitalOutputs.size(), 2u);
    EXPECT_EQ(out.toolDigitalOutputs[0], 1);
    EXPECT_EQ(out.toolDigitalOutputs[1], 0);
    EXPECT_EQ(out.funBoolRegisterOutputs[15], 1);
    EXPECT_EQ(out.boolRegisterInputs[63], 1);
    EXPECT_EQ(out.wordRegisterOutputs[0], -1);
    EXPECT_EQ(out.wordRegisterOutputs[31], static_cast<std::int16_t>(-32767));
    EXPECT_FLOAT_EQ(out.floatRegisterInputs[4], -2.5f);
    while (DataCapture::s_data_capture_queue.dequeue(out)) {
    }
}

}  // namespace
}  // namespace rc::control::cycletest
