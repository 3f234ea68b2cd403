// The load identification end to end, in this process: the controller
// starts on its simulated bus as the executable starts it, the task is
// requested by its name through RobotService as a client would, and a
// payload the controller does not know hangs on the flange of the simulated
// arm. The identification must recover the payload's mass and centre.
//
// The simulated drives report the current they are commanded (friction and
// inertia feed-forward), not what the arm's weight asks of them: the test
// puts on every drive, as an external torque, what a real joint would carry
// at the measured joints, on every bus cycle: the arm's own gravity torque,
// from the arm's dynamic model (libs/kdl inverse dynamics of the chain,
// the model the controller expects the arm to follow), plus the payload's.
// The payload's torque is worked out here, independently of the
// controller's identifier: the change of its potential energy with each
// joint, by central differences of the chain's forward kinematics. The
// drive's torque unit (per mille of rated current) follows from the joint
// documents of the home (kt x ratio x rated current / 1000).
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "SimJointDocuments.h"
#include "TempDir.h"
#include "busdevice/sim/SimDeviceBus.h"
#include "busdevice/sim/SimEcStack.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/motion/LoadCalibTask.h"
#include "kdl/ChainDySolver.h"
#include "mbl/Frame.h"
#include "rtt/Clock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(90);
constexpr auto kSettleLimit = std::chrono::seconds(3);
// The injected payload settles on the drives before the identification.
constexpr auto kLoadSettle = std::chrono::milliseconds(300);

// The payload: kg, and its centre of mass in the flange frame (m).
constexpr double kPayloadMass = 3.0;
constexpr std::array<double, 3> kPayloadCentre{0.03, -0.02, 0.08};

// Tolerances. Payload and identifier share the model's gravity, so what
// remains is the drives' torque word (whole per mille of rated current: at
// most 0.05 N m on the wrist, 0.05 % of the shoulder's payload torque,
// averaged over some thousand samples) and the few milliseconds by which
// the injected torque follows the measured joints (at 10 deg/s some 0.002
// rad, which changes sign with the direction of motion, as the identifier's
// friction offsets do). The mass is held to 2 %. The centre is held to
// 5 mm: 2 % of the payload's largest moment about the flange is 0.8 mm of
// centre; 5 mm leaves room for the component along gravity, which 5 degree
// strokes excite least.
constexpr double kMassTolerance = 0.02;   // relative
constexpr double kCentreTolerance = 0.005;  // m
// Every joint cruises at 10 deg/s whatever the override, within 2 %.
constexpr double kSpeed = 10.0 * v::mbl::deg2rad;
constexpr double kSpeedTolerance = 0.02;  // relative
constexpr int kPasses = 4;

// N m of joint torque per per-mille of each drive, from the joint documents.
std::array<double, kJoints> torquePerMille(const std::string& home) {
    std::array<double, kJoints> unit{};
    for (std::size_t j = 0; j < kJoints; ++j) {
        const rapidjson::Document doc = simJointDocument(home, j + 1);
        if (!doc.IsObject()) return {};
        unit[j] = e2e::torquePerMille(doc);
    }
    return unit;
}

// The position (base frame, m) of the payload's centre at joints q.
v::mbl::Vector3 payloadPosition(const v::kdl::Chain& chain, const Joints& q) {
    const Pose p = flangePose(chain, q);
    v::mbl::Vector6 v;
    for (int c = 0; c < 6; ++c) v[c] = p[static_cast<std::size_t>(c)];
    const v::mbl::Frame flange = v::mbl::Frame::fromCartVector(v, v::mbl::XYZ_FIXED);
    return flange * v::mbl::Vector3{kPayloadCentre[0], kPayloadCentre[1], kPayloadCentre[2]};
}

// The joint torques (N m) that hold the payload at q under the gravitational
// acceleration g (base axes): the change of its potential -m g.p with each
// joint.
std::array<double, kJoints> payloadTorque(const v::kdl::Chain& chain, const Joints& q, const v::mbl::Vector3& g) {
    constexpr double h = 1e-6;  // rad
    std::array<double, kJoints> tau{};
    for (std::size_t j = 0; j < kJoints; ++j) {
        Joints up = q, down = q;
        up[j] += h;
        down[j] -= h;
        const v::mbl::Vector3 dp = payloadPosition(chain, up) - payloadPosition(chain, down);
        double work = 0.0;
        for (int k = 0; k < 3; ++k) work += g[k] * dp[k];
        tau[j] = -kPayloadMass * work / (2.0 * h);
    }
    return tau;
}

// Puts the arm's weight and the payload on the simulated drives: on every
// cycle of the simulated bus, before the drive models run, the torques that
// hold both at the joints the arm cycle measured last, in each drive's unit
// and direction, less the share the controller already commands as the
// drive's torque feed-forward (its model torque times the drive's
// feed-forward scales): a real joint carries its load whatever part of the
// current the feed-forward gives, while the simulated drive reports the
// commanded current plus the external torque. It runs on the bus's own clock thread, so the load keeps
// pace with the arm however fast simulated time runs.
//
// The hook stands in front of the device models for its lifetime: it is
// registered with the simulated stack at construction and the models are put
// back at destruction, which then lets simulated time pass a few bus cycles
// so that no cycle still runs in this object.
class PayloadInjector : public v::busdevice::SimEcStack::ProcessHook {
public:
    PayloadInjector(v::busdevice::SimEcStack& stack, v::busdevice::SimDeviceBus& bus, const v::kdl::Chain& chain,
                    const v::mbl::Vector3& gravity, const std::array<double, kJoints>& perMille,
                    const std::array<double, kJoints>& direction, const std::array<double, kJoints>& ffShare)
        : stack_(stack),
          bus_(bus),
          chain_(chain),
          arm_(chain, kTick),
          gravity_(gravity),
          perMille_(perMille),
          direction_(direction),
          ffShare_(ffShare) {
        stack_.setProcessHook(this);
    }
    ~PayloadInjector() override {
        stack_.setProcessHook(&bus_);
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(5));
        for (std::size_t j = 0; j < kJoints; ++j) bus_.drive(j).setExternalTorque(0.0);
    }
    // Bus cycles run with the load on.
    std::size_t cycles() const { return cycles_.load(); }

    void onCycle(const std::uint8_t* outImage, std::uint8_t* inImage, std::size_t imageBytes) override {
        std::array<double, kJoints> measured{};
        for (std::size_t j = 0; j < kJoints; ++j) {
            // Written by the arm cycle's thread while this one reads it.
            float q = 0.0F;
            __atomic_load(&GlobalValue::s_data_robot.joints[j].position, &q, __ATOMIC_RELAXED);
            measured[j] = q;
        }
        if (measured != last_) {
            last_ = measured;
            const std::array<double, kJoints> load = payloadTorque(chain_, measured, gravity_);
            v::kdl::Vector10 q, none, weight;
            for (std::size_t j = 0; j < kJoints; ++j) q[static_cast<int>(j)] = measured[j];
            arm_.LinkDynamics(q, none, none, gravity_, none, weight);
            for (std::size_t j = 0; j < kJoints; ++j) held_[j] = weight[static_cast<int>(j)] + load[j];
        }
        for (std::size_t j = 0; j < kJoints; ++j) {
            float commanded = 0.0F;
            __atomic_load(&GlobalValue::s_data_robot.joints[j].commandTorque, &commanded, __ATOMIC_RELAXED);
            const double beyondFeedForward = held_[j] - ffShare_[j] * commanded;
            bus_.drive(j).setExternalTorque(direction_[j] * beyondFeedForward / perMille_[j]);
        }
        ++cycles_;
        bus_.onCycle(outImage, inImage, imageBytes);
    }
    bool onSdoDownload(const std::string& slaveName, std::uint16_t index, std::uint8_t subIndex,
                       std::uint32_t value) override {
        return bus_.onSdoDownload(slaveName, index, subIndex, value);
    }

private:
    v::busdevice::SimEcStack& stack_;
    v::busdevice::SimDeviceBus& bus_;
    const v::kdl::Chain& chain_;
    v::kdl::ChainDySolver arm_;
    v::mbl::Vector3 gravity_;
    std::array<double, kJoints> perMille_;
    std::array<double, kJoints> direction_;
    std::array<double, kJoints> ffShare_;
    std::array<double, kJoints> last_{};
    std::array<double, kJoints> held_{};  // N m
    std::atomic<std::size_t> cycles_{0};
};

class LoadCalibMotionTest : public ArmTest {
protected:
    LoadCalibMotionTest() : ArmTest("brix-load-calib-motion", kTaskLimit, kSettleLimit) {}

    // The speed joint j cruises at (rad/s): the median of its per-tick
    // speeds above half of `expected`, held ticks out, no step across a gap
    // of stamps; a late tick's longer step on a loaded machine moves it
    // little.
    static double cruiseSpeed(const std::vector<Sample>& recorded, std::size_t j, double expected) {
        const std::vector<Sample> s = withoutHeldTicks(recorded);
        std::vector<double> speeds;
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i].stampNs - s[i - 1].stampNs > kGapNs) continue;
            const double v = std::fabs(s[i].command[j] - s[i - 1].command[j]) / kTick;
            if (v > 0.5 * expected) speeds.push_back(v);
        }
        if (speeds.empty()) return 0.0;
        std::nth_element(speeds.begin(), speeds.begin() + static_cast<std::ptrdiff_t>(speeds.size() / 2), speeds.end());
        return speeds[speeds.size() / 2];
    }
    // How often joint j's set-point went from its start out to the stroke's end.
    static int strokes(const std::vector<Sample>& samples, std::size_t j, double start) {
        constexpr double kNearStart = 0.1 * v::mbl::deg2rad;
        constexpr double kNearEnd = 4.9 * v::mbl::deg2rad;
        int count = 0;
        bool out = false;
        for (const Sample& s : samples) {
            const double d = s.command[j] - start;
            if (!out && d > kNearEnd) {
                out = true;
                ++count;
            } else if (out && d < kNearStart) {
                out = false;
            }
        }
        return count;
    }
};

TEST_F(LoadCalibMotionTest, IdentifiesTheMassAndCentreOfAnUnknownPayload) {
    const UiHeartbeat heartbeat;
    const Joints q0{10 * v::mbl::deg2rad, -70 * v::mbl::deg2rad, 80 * v::mbl::deg2rad, -40 * v::mbl::deg2rad, 60 * v::mbl::deg2rad, 30 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q0)) << armStates() << "\n" << describe(drainErrors());

    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_NE(bus, nullptr);
    v::busdevice::SimEcStack* stack = GlobalValue::s_ecmanager.load()->master().simulatedStack();
    ASSERT_NE(stack, nullptr);
    ASSERT_GE(bus->driveCount(), kJoints);
    for (std::size_t j = 0; j < kJoints; ++j) ASSERT_EQ(bus->drive(j).name(), "axis" + std::to_string(j + 1));
    const std::array<double, kJoints> unit = torquePerMille(run_.home().path());
    std::array<double, kJoints> direction{};
    std::array<double, kJoints> ffShare{};
    for (std::size_t j = 0; j < kJoints; ++j) {
        ASSERT_GT(unit[j], 0.0) << "joint " << j + 1;
        direction[j] = model().motor[j].invert ? -1.0 : 1.0;
        const v::busdevice::NCAxis::CtrlParam& control = model().jointControl[j];
        ffShare[j] = control.ffTorqueScale * control.ffCurrentScale;
    }
    // The home's tool is the bare flange: the controller knows no load.
    ASSERT_DOUBLE_EQ(0.0, model().coordinate->tool.tool.mass + model().coordinate->tool.payload.mass);

    v::mbl::Vector3 gravity;
    for (int k = 0; k < 3; ++k) gravity[k] = model().coordinate->gravity[static_cast<std::size_t>(k)];
    ASSERT_GT(gravity.norm(), 9.0) << "the model's gravity";
    const PayloadInjector payload(*stack, *bus, *chain_, gravity, unit, direction, ffShare);
    ASSERT_TRUE(waitUntil([&] { return payload.cycles() > 10; }, std::chrono::milliseconds(3000)));
    sleepFor(kLoadSettle);
    const Joints start = commandAtRest();
    drainErrors();

    const std::size_t from = recorder_->size();
    auto task = std::dynamic_pointer_cast<startLoadCalibTask>(
        taskByName("startLoadCalib", R"({"task":"startLoadCalib","id":5})"));
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(submitAndWait(task), Task::Finished) << describe(drainErrors());
    const std::vector<Sample> samples = recorder_->since(from);
    // The moves: four strokes of +5 degrees on every joint at 10 deg/s, and
    // back to the start.
    for (std::size_t j = 0; j < kJoints; ++j) {
        SCOPED_TRACE("joint " + std::to_string(j + 1));
        EXPECT_EQ(kPasses, strokes(samples, j, start[j]));
        EXPECT_NEAR(kSpeed, cruiseSpeed(samples, j, kSpeed), kSpeedTolerance * kSpeed);
    }
    const Joints end = commandAtRest();
    // Back at the joints measured when the identification started, which
    // lag the set-points at rest by the simulated joint's settling.
    EXPECT_LT(jointDistance(start, end), 1e-4) << "the arm is back where it started";
    EXPECT_FALSE(model().payloadIdentActive);
    EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load());

    // The result, in the task and in its reply.
    EXPECT_NEAR(kPayloadMass, task->mass, kMassTolerance * kPayloadMass);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(kPayloadCentre[k], task->mass_center[k], kCentreTolerance) << "centre component " << k;
    rapidjson::Document reply;
    const std::string text = task->toString();
    ASSERT_FALSE(reply.Parse(text.c_str()).HasParseError()) << text;
    EXPECT_EQ(5, reply["id"].GetInt());
    EXPECT_TRUE(reply["res"]["success"].GetBool());
    EXPECT_DOUBLE_EQ(task->mass, reply["res"]["mass"].GetDouble());
    for (rapidjson::SizeType k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(task->mass_center[k], reply["res"]["mass_center"][k].GetDouble());
    RecordProperty("identified_mass", std::to_string(task->mass));
    for (std::size_t k = 0; k < 3; ++k)
        RecordProperty("identified_centre_" + std::to_string(k), std::to_string(task->mass_center[k]));
    EXPECT_TRUE(drainErrors().empty());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
