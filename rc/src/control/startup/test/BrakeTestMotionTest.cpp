// The brake test end to end, in this process: the controller starts on its
// simulated bus as the executable starts it and the test is requested by its
// name through RobotService as a client would. The simulated drives have
// holding brakes: the brake switch of the test reaches them through their
// parameter service over the simulated mailbox, and a brake held closed
// keeps its joint in the torque mode until the applied torque exceeds the
// brake's holding torque, then lets it slip.
//
// The expectations follow from the test's rule and the brakes given here:
// the torque rises from zero by a hundredth of the joint's maximum test
// torque (brake maximum x gear ratio) per 16 ms run and the joint is judged
// once the torque is that maximum beyond the friction of its ramp direction,
// or once it has moved by the displacement limit (0.1 degree). A strong
// brake never slips: the joint passes with the torque of the first step at
// or beyond the maximum. A weak brake slips just beyond its holding torque:
// the joint moves by the limit a few runs later and fails, its torque being
// below the qualified torque times its factor. The drive's torque unit (per
// mille of rated current) follows from the joint documents of the home.
//
// Each joint's return from the test torque to its holding torque runs in
// steps of a tenth of the rated torque, some forty seconds per joint with
// the home's drives, so each case tests two joints.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SimJointDocuments.h"
#include "TempDir.h"
#include "busdevice/sim/SimCia402Drive.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "control/model/RobotModel.h"
#include "control/task/motion/BrakeTestLinks.h"
#include "control/task/motion/BrakeTestTask.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(240);
constexpr auto kSettleLimit = std::chrono::seconds(3);

constexpr double kRaiseShare = 1.0 / 100.0;  // of the maximum test torque per run
constexpr double kPosLimit = 0.1 * v::mbl::deg2rad;     // the home's displacement limit
// A held joint stands still; the measured position is filtered, so allow
// a trace of a count.
constexpr double kHeldDisplacementDeg = 0.001;
// A slipping joint turns at the drive's default slip speed (counts/s), on a
// joint encoder of 2^ABSencoderbits counts per turn. The task reads the
// displacement once per run, through the drive's 4 ms exchange and the axis
// filter: it sees the limit at most this many runs late, and the joint
// slips on for the run the judgement takes. A run lasts 16 ms; a loaded
// machine may stretch one to twice that.
constexpr int kLateRuns = 5;
constexpr double kRun = 2 * 0.016;  // s

struct JointDocument {
    double perMille = 0.0;  // N m of joint torque per per mille of rated current
    double ratio = 0.0;
    double brakeMax = 0.0;   // N m, motor side
    double qualified = 0.0;  // N m, motor side
    double factor = 0.0;
    double countsPerTurn = 0.0;  // joint encoder
};

std::array<JointDocument, kJoints> jointDocuments(const std::string& home) {
    std::array<JointDocument, kJoints> out{};
    for (std::size_t j = 0; j < kJoints; ++j) {
        const rapidjson::Document doc = simJointDocument(home, j + 1);
        if (!doc.IsObject()) return {};
        JointDocument& d = out[j];
        d.ratio = doc["ratio"].GetDouble();
        d.perMille = torquePerMille(doc);
        d.brakeMax = doc["brakemaxtorque"].GetDouble();
        d.qualified = doc["brakequalifiedtorque"].GetDouble();
        d.factor = doc["brakequalifiedtorquefactor"].GetDouble();
        d.countsPerTurn = std::ldexp(1.0, doc["ABSencoderbits"].GetInt());
    }
    return out;
}

class BrakeTestMotionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SuiteController::start(s_shared, "brix-brake-test-motion", [] {
            const Joints q0{10 * v::mbl::deg2rad, -70 * v::mbl::deg2rad, 80 * v::mbl::deg2rad, -40 * v::mbl::deg2rad, 60 * v::mbl::deg2rad, 30 * v::mbl::deg2rad};
            auto submit = [](const char* name, const std::string& request = std::string()) {
                std::shared_ptr<Task> task = taskByName(name, request);
                return task ? submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
            };
            return s_shared->run.waitReady(std::chrono::seconds(50)) &&
                   startArm(s_shared->recorder, &s_shared->chain, submit) &&
                   moveToRest(q0, submit, *s_shared->recorder, kSettleLimit);
        });
    }
    static void TearDownTestSuite() { SuiteController::finish(s_shared); }

    void SetUp() override {
        ASSERT_TRUE(s_shared->ready) << armStates() << "\n" << describe(drainErrors());
        bus = simulatedBus();
        ASSERT_NE(bus, nullptr);
        ASSERT_GE(bus->driveCount(), static_cast<std::size_t>(kJoints));
        docs = jointDocuments(s_shared->run.home().path());
        for (std::size_t j = 0; j < kJoints; ++j) ASSERT_GT(docs[j].perMille, 0.0) << "joint " << j + 1;
        drainErrors();
    }
    void TearDown() override {
        for (std::size_t j = 0; j < kJoints; ++j)
            bus->drive(j).setBrakeHoldingTorque(v::busdevice::SimCia402Drive::kDefaultBrakeHoldingTorque);
    }

    RobotModel& model() { return *GlobalValue::s_robot_model.load(); }

    // Runs the brake test on the joints (0-based) `tested` only; the reply
    // parsed into `reply`.
    std::shared_ptr<BrakeTestTask> runTest(std::initializer_list<std::size_t> tested, rapidjson::Document& reply) {
        model().brakeTestActive.fill(false);
        for (std::size_t j : tested) model().brakeTestActive[j] = true;
        auto task = std::dynamic_pointer_cast<BrakeTestTask>(taskByName("brakeTest", R"({"task":"brakeTest","id":7})"));
        if (!task) return nullptr;
        EXPECT_EQ(submitAndWait(task, Task::WebUI, kTaskLimit), Task::Finished) << describe(drainErrors());
        const std::vector<RCError> errors = drainErrors();
        EXPECT_TRUE(errors.empty()) << describe(errors);
        const std::string text = task->toString();
        EXPECT_FALSE(reply.Parse(text.c_str()).HasParseError()) << text;
        return task;
    }

    // The friction of joint j's ramp direction the task measured (N m).
    static double friction(const BrakeTestTask& task, std::size_t j) {
        return task.ramp_positive[j] ? task.forward_torque[j] : task.backward_torque[j];
    }
    // The torque (N m, joint side) of ramp step k in joint j's direction.
    static double rampTorque(const BrakeTestTask& task, std::size_t j, double step, int k) {
        double tau = 0.0;
        for (int i = 0; i < k; ++i) tau += task.ramp_positive[j] ? step : -step;
        return tau;
    }

    // After the test: position control, every arm drive in position mode,
    // the brakes back with the drives, and the arm moves again.
    void expectBackInPositionControl() {
        BrakeTestMotionControl* motion = BrakeTestLinks::motionControl();
        ASSERT_NE(motion, nullptr);
        EXPECT_EQ(BrakeTestMotionControl::kPositionMode, motion->currentMode());
        const RobotState& state = *GlobalValue::s_robot_state.load();
        for (std::size_t j = 0; j < kJoints; ++j) {
            EXPECT_EQ(8, state.motionModeCommand[j]) << "joint " << j + 1;
            EXPECT_EQ(v::busdevice::SimCia402Drive::kBrakeDriveWorked, bus->drive(j).brakeState()) << "joint " << j + 1;
        }
        const Joints from = commandAtRest(*s_shared->recorder, kSettleLimit);
        const Joints to = plusDeg(from, {3, -3, 3, -3, 3, -3});
        ASSERT_EQ(submitAndWait(taskByName("movej", jointRequest(to, 50)), Task::WebUI, kTaskLimit), Task::Finished)
            << describe(drainErrors());
        const Joints reached = commandAtRest(*s_shared->recorder, kSettleLimit);
        EXPECT_LT(jointDistance(to, reached), 1e-6);
    }

    static SuiteController* s_shared;
    v::busdevice::SimDeviceBus* bus = nullptr;
    std::array<JointDocument, kJoints> docs{};
};

SuiteController* BrakeTestMotionTest::s_shared = nullptr;

TEST_F(BrakeTestMotionTest, StrongBrakesPassWithTheirMaximumTestTorque) {
    rapidjson::Document reply;
    const auto task = runTest({1, 4}, reply);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(reply.IsObject());
    EXPECT_EQ(7, reply["id"].GetInt());
    const auto& res = reply["res"];
    ASSERT_TRUE(res["success"].GetBool()) << describe(drainErrors());
    for (std::size_t j = 0; j < kJoints; ++j) {
        SCOPED_TRACE("joint " + std::to_string(j + 1));
        const auto k = static_cast<rapidjson::SizeType>(j);
        if (j != 1 && j != 4) {
            EXPECT_EQ(BrakeTestTask::kNotTested, res["result"][k].GetInt());
            EXPECT_EQ(0.0, res["maxtorque"][k].GetDouble());
            EXPECT_EQ(0.0, res["maxdisplacement"][k].GetDouble());
            continue;
        }
        EXPECT_EQ(BrakeTestTask::kPassed, res["result"][k].GetInt());
        // The first ramp step whose torque is the maximum beyond the friction.
        const double maximum = docs[j].brakeMax * docs[j].ratio;
        const double step = maximum * kRaiseShare;
        const double fric = friction(*task, j);
        int steps = 0;
        while (std::fabs(rampTorque(*task, j, step, steps) - fric) < maximum) ++steps;
        const double expected = std::fabs(rampTorque(*task, j, step, steps) - fric) / docs[j].ratio;
        EXPECT_NEAR(expected, res["maxtorque"][k].GetDouble(), 1e-9);
        EXPECT_GE(res["maxtorque"][k].GetDouble(), docs[j].brakeMax);
        EXPECT_LT(res["maxdisplacement"][k].GetDouble(), kHeldDisplacementDeg);
    }
    expectBackInPositionControl();
    const std::vector<RCError> errors = drainErrors();
    EXPECT_TRUE(errors.empty()) << describe(errors);
}

TEST_F(BrakeTestMotionTest, AWeakBrakeSlipsAndFailsTheOthersPass) {
    constexpr std::size_t kWeak = 2;
    constexpr std::size_t kStrong = 5;
    // Joint 3's brake holds a quarter of the qualified torque (motor side).
    const double holding = 0.25 * docs[kWeak].qualified * docs[kWeak].ratio;  // N m, joint side
    bus->drive(kWeak).setBrakeHoldingTorque(holding / docs[kWeak].perMille);
    rapidjson::Document reply;
    const auto task = runTest({kWeak, kStrong}, reply);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(reply.IsObject());
    const auto& res = reply["res"];
    ASSERT_TRUE(res["success"].GetBool()) << describe(drainErrors());

    const auto w = static_cast<rapidjson::SizeType>(kWeak);
    EXPECT_EQ(BrakeTestTask::kFailed, res["result"][w].GetInt());
    // The joint slips from the first step beyond the holding torque (one
    // per mille of rounding either way) and is judged a few runs later.
    const double step = docs[kWeak].brakeMax * docs[kWeak].ratio * kRaiseShare;
    const double fric = friction(*task, kWeak);
    const double tolerance = docs[kWeak].perMille;
    int slip = 0;
    while (std::fabs(rampTorque(*task, kWeak, step, slip)) <= holding - tolerance) ++slip;
    const double low = std::fabs(rampTorque(*task, kWeak, step, slip) - fric) / docs[kWeak].ratio;
    const double high = std::fabs(rampTorque(*task, kWeak, step, slip + kLateRuns + 1) - fric) / docs[kWeak].ratio;
    const double torque = res["maxtorque"][w].GetDouble();
    EXPECT_GE(torque, std::min(low, high) - 1e-9);
    EXPECT_LE(torque, std::max(low, high) + 1e-9);
    EXPECT_LT(torque, docs[kWeak].qualified * docs[kWeak].factor);
    const double slipDegPerRun =
        v::busdevice::SimCia402Drive::kDefaultBrakeSlipSpeed / docs[kWeak].countsPerTurn * 360.0 * kRun;
    EXPECT_GE(res["maxdisplacement"][w].GetDouble(), kPosLimit / v::mbl::deg2rad);
    EXPECT_LT(res["maxdisplacement"][w].GetDouble(), kPosLimit / v::mbl::deg2rad + (kLateRuns + 1) * slipDegPerRun);

    const auto s = static_cast<rapidjson::SizeType>(kStrong);
    EXPECT_EQ(BrakeTestTask::kPassed, res["result"][s].GetInt());
    EXPECT_GE(res["maxtorque"][s].GetDouble(), docs[kStrong].brakeMax);
    EXPECT_LT(res["maxtorque"][s].GetDouble(), docs[kStrong].brakeMax * (1.0 + kRaiseShare) + 1e-9);
    EXPECT_LT(res["maxdisplacement"][s].GetDouble(), kHeldDisplacementDeg);
    for (std::size_t j : {0u, 1u, 3u, 4u}) EXPECT_EQ(BrakeTestTask::kNotTested, res["result"][static_cast<rapidjson::SizeType>(j)].GetInt());

    expectBackInPositionControl();
    const std::vector<RCError> errors = drainErrors();
    EXPECT_TRUE(errors.empty()) << describe(errors);
}

// A category-1 stop while the test joint stands on its brake under torque
// control: the test ends as an error only once the joint is back in position
// control and its brake back with the drive (no enable follows this stop, so
// nothing later would give it back), and once the stop has ended the arm
// moves again.
TEST_F(BrakeTestMotionTest, ACategoryOneStopInTheTorquePhaseGivesTheBrakeBackFirst) {
    constexpr std::size_t kJoint = 3;
    using v::busdevice::SimCia402Drive;
    model().brakeTestActive.fill(false);
    model().brakeTestActive[kJoint] = true;
    auto task = std::dynamic_pointer_cast<BrakeTestTask>(taskByName("brakeTest", R"({"task":"brakeTest","id":8})"));
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(0, RobotService::call(task, Task::WebUI, -1, -1));
    BrakeTestMotionControl* motion = BrakeTestLinks::motionControl();
    ASSERT_NE(motion, nullptr);
    ASSERT_TRUE(waitUntil([&] { return motion->currentMode() == BrakeTestMotionControl::kBrakeTestMode || task->isEnded(); },
                          kTaskLimit))
        << describe(drainErrors());
    ASSERT_FALSE(task->isEnded()) << describe(drainErrors());
    EXPECT_EQ(SimCia402Drive::kBrakeClosed, bus->drive(kJoint).brakeState());

    GlobalValue::s_safety_stop1_finish = false;
    GlobalValue::s_safety_stop1 = true;
    EXPECT_EQ(Task::Error, waitEnd(task, std::chrono::seconds(10))) << describe(drainErrors());
    EXPECT_EQ(BrakeTestMotionControl::kPositionMode, motion->currentMode()) << "when the test ended";
    EXPECT_EQ(SimCia402Drive::kBrakeDriveWorked, bus->drive(kJoint).brakeState()) << "when the test ended";
    rapidjson::Document reply;
    ASSERT_FALSE(reply.Parse(task->toString().c_str()).HasParseError());
    EXPECT_FALSE(reply["res"]["success"].GetBool());
    EXPECT_EQ(BrakeTestTask::kNotTested, reply["res"]["result"][static_cast<rapidjson::SizeType>(kJoint)].GetInt());

    ASSERT_TRUE(waitStop1Ended()) << "the category-1 stop did not end";
    EXPECT_EQ(kRobotEnabled, GlobalValue::s_state_robot.load()) << "the arm did not stay enabled";
    const std::vector<RCError> errors = drainErrors();
    EXPECT_TRUE(std::none_of(errors.begin(), errors.end(), [](const RCError& e) {
        return e.code == ((BrakeTestTask::kErrorCategory << 16) | BrakeTestTask::kBrakeSwitchErrorNumber);
    })) << describe(errors);
    expectBackInPositionControl();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
