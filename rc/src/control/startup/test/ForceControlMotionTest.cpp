// Force control of the simulated arm, end to end, in this process: the
// simulated bus carries a flange force/torque sensor that reports a spring
// contact with a floor plane just below the flange. Force control presses
// the flange down into the floor until the measured contact force settles
// at the commanded one, and the force guard stops the arm with a
// category-1 stop once the force passes its limit.
//
// A second case guides the arm by hand: Cartesian hand teaching with the
// sensor, a push on the tool (the contact pressing sideways), the push
// released. A third starts hand teaching from the page over the websocket
// (test/peers/hand_teach_client.py) and pushes far harder than the joints
// may follow, towards a joint's bound. Another sets, over the same
// websocket, defaults the running law would run away with at the hand-teach
// scales.
//
// The cases share one controller (a controller's stop is final for its
// process); each puts back what it changed and shows it is back.
//
// The first case presses through the tasks a client submits (the sensor
// enabled, the parameters set, force-control mode switched on, a
// force-controlled move ended by a force wait condition, a second one ended
// by a second wait on a firmer press, a stop ending the mode), then through
// the controller's public interface (the force controller's records and the
// force-control flags).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "EndToEndSupport.h"
#include "ForceSensorHome.h"
#include "NarrowedJoint.h"
#include "PeerArguments.h"
#include "SharedArmTest.h"
#include "busdevice/sim/SimForceSensor.h"
#include "control/model/DataBlock.h"
#include "control/model/JointRange.h"
#include "control/motion/ForceControl6.h"
#include "control/task/RobotService.h"
#include "control/task/TaskControlTask.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/force/HandTeachTasks.h"
#include "mbl/Frame.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(3);
constexpr double kStiffness = 5000.0;  // N/m, the floor's spring
constexpr double kGap = 0.003;         // m, between the flange and the floor
constexpr double kTarget = 10.0;       // N, the commanded contact force
constexpr double kFirmer = 12.0;       // N, the second press's force
constexpr double kTolerance = 0.5;     // N, the settled force's band
constexpr double kGuardLimit = 14.0;   // N

double contactForce(const v::busdevice::SimForceSensor& sensor) {
    const auto w = sensor.wrench();
    return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}

// The two arrays of doubles agree bit for bit.
template <std::size_t N>
bool same(const std::array<double, N>& a, const std::array<double, N>& b) {
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

bool sameParams(const ForceControl::ForceControlParams& a, const ForceControl::ForceControlParams& b) {
    return same(a.tcpBias, b.tcpBias) && same(a.wobjBias, b.wobjBias) && a.type == b.type &&
           a.direction == b.direction && same(a.refFt, b.refFt) && same(a.mass, b.mass) && same(a.damp, b.damp) &&
           same(a.stiff, b.stiff) && same(a.velUpper, b.velUpper) && same(a.velLower, b.velLower) &&
           same(a.ftDeadzone, b.ftDeadzone) && a.filterEnable == b.filterEnable &&
           a.moveCorrection == b.moveCorrection;
}

// One controller for the suite. Each case brings the arm to its pose and
// switches the sensor on itself; the pressing case leaves the force
// controller's parameters, its guard and its records as it found them, the
// hand-teaching case the default parameters; both the floor (taken away
// below) and the mode (ended by its stop).
class ForceControlMotionTest : public SharedArmTest<ForceControlMotionTest> {
public:
    static constexpr const char* kHome = "brix-force-control-motion";
    static constexpr ControllerRun::PrepareHome kPrepareHome = &forceSensorHome;

protected:
    ForceControlMotionTest() : SharedArmTest(kTaskLimit, kSettleLimit) {}

    void TearDown() override {
        GlobalValue::s_moving_with_force_control = false;
        GlobalValue::s_data_robot.forceControlActive = false;
        if (sensor_) {
            sensor_->setContact(v::busdevice::SimForceSensor::Contact{});
            sensor_->setPoseSource(nullptr);
        }
        SharedArmTest::TearDown();
    }

    // Pressing straight down in the base's axes: z force-controlled with
    // the floor's reaction as the target.
    static ForceControl::ForceControlParams pressing(double target) {
        ForceControl::ForceControlParams p;
        p.type = 1;  // work-object axes; the work object is the base
        p.direction[2] = 1;
        p.refFt[2] = target;
        p.mass.fill(20.0);
        p.damp.fill(600.0);
        p.velUpper.fill(0.05);
        p.velLower.fill(-0.05);
        return p;
    }

    // A targeted stop of every task of the type (main, sub), submitted and
    // waited for: Finished when it was carried out.
    int stopTasksOf(int mainType, int subType) {
        auto stop = std::make_shared<SomeOneStopTask>();
        TaskFilter only;
        only.mainType = mainType;
        only.subType = subType;
        stop->filters.push_back(only);
        return submitAndWait(stop);
    }

    // The model's force-control defaults set back through the page's task
    // to `found` (as a case found them); Finished when they were taken.
    int putBackForceDefaults(const RobotMotionPara::ForceControlPara& found) {
        auto list = [](const std::array<double, 6>& v) {
            char text[160];
            std::snprintf(text, sizeof text, "[%.17g,%.17g,%.17g,%.17g,%.17g,%.17g]", v[0], v[1], v[2], v[3], v[4],
                          v[5]);
            return std::string(text);
        };
        return submitByName("setDefaultForceControlParameters",
                            R"({"task":"setDefaultForceControlParameters","id":4,"req":{"mass":)" + list(found.mass) +
                                R"(,"damp":)" + list(found.damp) + R"(,"stiff":)" + list(found.stiff) +
                                R"(,"max_vel":)" + list(found.max_velo) + R"(,"ft_deadzone":)" +
                                list(found.ft_deadzone) + "}}");
    }

    MeasuredFlange flange_;
    v::busdevice::SimForceSensor* sensor_ = nullptr;
};

TEST_F(ForceControlMotionTest, PressesByItsTasksAndItsRecordsUntilTheForceSettlesAndTheGuardStopsTheArm) {
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_NE(bus, nullptr);
    sensor_ = bus->forceSensor("endsensor");
    ASSERT_NE(sensor_, nullptr) << "the simulated bus has the flange sensor";
    ASSERT_TRUE(sensor_->complete()) << "its six values are on the bus";
    ForceControl6* force = GlobalValue::s_force_control.load();
    ASSERT_NE(force, nullptr) << "the force controller is published at start-up";
    // As the case finds them, to put back at its end.
    const ForceControl::ForceControlParams foundParams = force->getForceControlParam();
    ASSERT_FALSE(force->isForceGuardActive());

    sensor_->setPoseSource(&flange_);
    {
        SCOPED_TRACE("force-control mode by its tasks: a force wait ends the press, a stop ends the mode");
        const Pose start = GlobalValue::s_robot_state.load()->flangePose;
        v::busdevice::SimForceSensor::Contact floor;
        floor.point = {start[0], start[1], start[2] - kGap};
        floor.stiffness = kStiffness;
        sensor_->setContact(floor);
        ASSERT_EQ(submitByName("enableEndSensor", R"({"task":"enableEndSensor","id":1,"req":{"enable":true,)"
                                                  R"("signal_source":0}})"),
                  Task::Finished);
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_data_robot.endForceSensorConnected; },
                              std::chrono::milliseconds(2000)))
            << "the sensor reports itself live";

        // Pressing straight down in the base's axes, as a script's parameters
        // would be filled in.
        auto params = std::dynamic_pointer_cast<SetForceControlParametersTask>(taskByName("setForceControlParameters"));
        ASSERT_NE(params, nullptr);
        params->type = 1;
        params->direction[2] = true;
        params->ref_ft[2] = kTarget;
        params->damp.fill(600.0);
        params->max_vel.fill(0.05);
        ASSERT_EQ(submitAndWait(params), Task::Finished);

        std::shared_ptr<Task> mode = taskByName("enableForceControl");
        ASSERT_NE(mode, nullptr);
        ASSERT_EQ(RobotService::call(mode, Task::WebUI, -1, -1), 0);
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_data_robot.forceControlActive; }, std::chrono::seconds(5)))
            << "force-control mode switched on" << describe(drainErrors());
        // The mode's restart done on the arm cycle and the motion controller
        // re-based, before any wait of the press is posted.
        ASSERT_TRUE(waitUntil([&] { return force->restartFold().current() == CommandFold::kIdle; },
                              std::chrono::seconds(5)));
        EXPECT_FALSE(mode->isEnded()) << "the mode is held";

        // The move ends once the contact force has stayed in its band for half
        // a second: the condition and its logic by their tasks, durations in
        // milliseconds.
        auto wait = std::dynamic_pointer_cast<FcWaitConditionTask>(taskByName("fcWaitCondition"));
        ASSERT_NE(wait, nullptr);
        wait->type = ForceControl::kForceWait;
        wait->middle[2] = kTarget;
        wait->range[2] = kTolerance;
        wait->absolute = true;
        wait->duration = 500.0;
        wait->timeout = 600000.0;
        ASSERT_EQ(submitAndWait(wait), Task::Finished);
        auto logic = std::dynamic_pointer_cast<FcWaitLogicTak>(taskByName("fcWaitLogic"));
        ASSERT_NE(logic, nullptr);
        logic->logic = {0, 0, 1};
        ASSERT_EQ(submitAndWait(logic), Task::Finished);
        std::shared_ptr<Task> press = taskByName("fcMove");
        ASSERT_NE(press, nullptr);
        EXPECT_EQ(submitAndWait(press), Task::Finished) << describe(drainErrors());
        EXPECT_NEAR(contactForce(*sensor_), kTarget, kTolerance) << "settled at the commanded force";
        const Pose pressed = GlobalValue::s_robot_state.load()->flangePose;
        EXPECT_NEAR(start[2] - pressed[2], kGap + kTarget / kStiffness, 0.001);
        EXPECT_NEAR(pressed[0], start[0], 0.001) << "straight down";
        EXPECT_NEAR(pressed[1], start[1], 0.001);
        EXPECT_FALSE(GlobalValue::s_safety_stop1.load()) << describe(drainErrors());
        EXPECT_FALSE(mode->isEnded()) << "the mode outlives the move";
        EXPECT_TRUE(GlobalValue::s_data_robot.forceControlActive);

        // A second wait, right after the first, on a firmer press: its move
        // ends only once the new force has held in its own band for its own
        // half second, not on what the first wait had counted.
        ForceControl::ForceControlParams firmer = force->getForceControlParam();
        firmer.refFt[2] *= kFirmer / kTarget;
        force->setForceControlParam(firmer);
        auto firmerWait = std::dynamic_pointer_cast<FcWaitConditionTask>(taskByName("fcWaitCondition"));
        ASSERT_NE(firmerWait, nullptr);
        firmerWait->type = wait->type;
        firmerWait->middle[2] = kFirmer;
        firmerWait->range = wait->range;
        firmerWait->absolute = wait->absolute;
        firmerWait->duration = wait->duration;
        firmerWait->timeout = wait->timeout;
        ASSERT_EQ(submitAndWait(firmerWait), Task::Finished);
        auto firmerLogic = std::dynamic_pointer_cast<FcWaitLogicTak>(taskByName("fcWaitLogic"));
        ASSERT_NE(firmerLogic, nullptr);
        firmerLogic->logic = logic->logic;
        ASSERT_EQ(submitAndWait(firmerLogic), Task::Finished);
        // A motion task is taken once the dispatcher has seen the first one
        // end: the robot enabled and no task running outside a program.
        ASSERT_TRUE(waitUntil(
            [] { return GlobalValue::s_state_robot.load() == kRobotEnabled && GlobalValue::s_state_program.load() == 0; },
            std::chrono::seconds(5)))
            << armStates();
        std::shared_ptr<Task> firmerPress = taskByName("fcMove");
        ASSERT_NE(firmerPress, nullptr);
        EXPECT_EQ(submitAndWait(firmerPress), Task::Finished)
            << armStates() << describe(drainErrors());
        EXPECT_NEAR(contactForce(*sensor_), kFirmer, kTolerance) << "the second wait held out for the firmer force";
        const Pose firmerPressed = GlobalValue::s_robot_state.load()->flangePose;
        EXPECT_NEAR(pressed[2] - firmerPressed[2], (kFirmer - kTarget) / kStiffness, 0.001);
        EXPECT_FALSE(GlobalValue::s_safety_stop1.load()) << describe(drainErrors());

        // The targeted stop ends the mode.
        EXPECT_EQ(stopTasksOf(EnableForceControlTask::s_main_type, EnableForceControlTask::s_sub_type), Task::Finished);
        EXPECT_EQ(waitEnd(mode), Task::Finished);
        EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
        EXPECT_FALSE(EnableForceControlTask::modeStarted());
        EXPECT_TRUE(drainErrors().empty());
    }

    // The floor just below the flange again, for the press through the
    // controller's own records.
    const Pose start = GlobalValue::s_robot_state.load()->flangePose;
    v::busdevice::SimForceSensor::Contact floor;
    floor.point = {start[0], start[1], start[2] - kGap};
    floor.stiffness = kStiffness;
    sensor_->setContact(floor);
    ASSERT_TRUE(GlobalValue::s_enable_end_sensor.load()) << "enabled by its task above";
    drainErrors();

    {
        SCOPED_TRACE("pressing settles at the commanded force");
        force->setForceControlParam(pressing(kTarget));
        force->requestInit();
        GlobalValue::s_data_robot.forceControlActive = true;
        GlobalValue::s_moving_with_force_control = true;
        // In contact, then within the band for a whole second.
        ASSERT_TRUE(waitUntil([&] { return contactForce(*sensor_) > 1.0; }, std::chrono::seconds(5)))
            << "the arm reaches the floor" << describe(drainErrors());
        const auto settledBy = Clock::now() + std::chrono::seconds(8);
        auto inBandSince = Clock::now();
        bool settled = false;
        double last = 0.0;
        while (Clock::now() < settledBy && !settled) {
            last = contactForce(*sensor_);
            if (std::fabs(last - kTarget) > kTolerance) inBandSince = Clock::now();
            settled = Clock::now() - inBandSince >= std::chrono::seconds(1);
            sleepFor(std::chrono::milliseconds(8));
        }
        EXPECT_TRUE(settled) << "contact force " << last << " N" << describe(drainErrors());
        EXPECT_FALSE(GlobalValue::s_safety_stop1.load()) << describe(drainErrors());
        // The press went down, by about the spring's share of the force.
        const Pose now = GlobalValue::s_robot_state.load()->flangePose;
        EXPECT_NEAR(start[2] - now[2], kGap + kTarget / kStiffness, 0.001);
        EXPECT_NEAR(now[0], start[0], 0.001) << "straight down";
        EXPECT_NEAR(now[1], start[1], 0.001);
        EXPECT_TRUE(drainErrors().empty());
    }

    {
        SCOPED_TRACE("the guard stops the arm once its limit is passed");
        ForceControl::ForceGuardParams guard;
        guard.direction[2] = true;
        guard.limit[2] = kGuardLimit;
        guard.type = 1;
        force->setForceGuardParam(guard);
        force->activateForceGuard();
        sleepFor(std::chrono::milliseconds(200));
        EXPECT_FALSE(GlobalValue::s_safety_stop1.load()) << "below its limit the guard holds still";
        force->setForceControlParam(pressing(2.0 * kGuardLimit));
        const std::vector<RCError> errors = drainErrorsUntil(
            [](const std::vector<RCError>& seen) {
                for (const RCError& e : seen)
                    if (e.code == static_cast<std::uint32_t>(ForceControl::kGuardErrorCode)) return true;
                return false;
            },
            std::chrono::seconds(5));
        bool tripped = false;
        for (const RCError& e : errors) {
            if (e.code != static_cast<std::uint32_t>(ForceControl::kGuardErrorCode)) continue;
            tripped = true;
            EXPECT_STREQ(e.message, "Force guard alerts");
            EXPECT_STREQ(e.detail, "Force violation detected, fz exceeds the limit");
        }
        ASSERT_TRUE(tripped) << describe(errors);
        EXPECT_LT(contactForce(*sensor_), 2.0 * kGuardLimit) << "stopped well before the new target";
        EXPECT_TRUE(force->isForceGuardActive());
        // The category-1 stop brings the arm to rest and ends.
        GlobalValue::s_moving_with_force_control = false;
        GlobalValue::s_data_robot.forceControlActive = false;
        EXPECT_TRUE(waitStop1Ended());
        const Joints rest = e2e::commandAtRest(*recorder_, kSettleLimit);
        const std::size_t from = recorder_->size();
        sleepFor(std::chrono::milliseconds(200));
        const std::vector<Sample> after = recorder_->since(from);
        ASSERT_FALSE(after.empty());
        for (const Sample& s : after) EXPECT_EQ(s.command, rest) << "the arm stays at rest";
    }

    // The next case teaches by hand on the force controller as this case
    // found it: its parameters, no guard, no record of this case left over.
    force->deactivateForceGuard();
    force->setForceControlParam(foundParams);
    EXPECT_FALSE(force->isForceGuardActive());
    EXPECT_TRUE(sameParams(force->getForceControlParam(), foundParams));
    for (const RCError& e : drainErrors())
        EXPECT_EQ(e.code, static_cast<std::uint32_t>(ForceControl::kGuardErrorCode)) << "only the guard's: "
                                                                                       << e.compose();
}


// What the hand-guiding case records of every tick: the set-points (for the
// rest checks), the measured flange pose and the flange sensor's force in
// base axes.
struct HandGuideSample {
    std::int64_t stampNs = 0;
    std::array<double, kJoints> command{};
    Pose flange{};
    std::array<double, 3> force{};  // N
};

HandGuideSample handGuideSample(const RobotState& cell) {
    HandGuideSample s;
    s.stampNs = cell.cycleTime[0] * 1000000000LL + cell.cycleTime[1];
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) s.command[j] = cell.commandPosition[j];
    s.flange = cell.flangePose;
    const Pose& p = cell.flangePose;
    const v::mbl::Matrix3 R =
        v::mbl::Frame::fromCartVector(v::mbl::Vector6{p[0], p[1], p[2], p[3], p[4], p[5]}, v::mbl::XYZ_FIXED)
            .rotation.matrix;
    const v::mbl::Vector3 f = R * v::mbl::Vector3{cell.tcpForce[0], cell.tcpForce[1], cell.tcpForce[2]};
    s.force = {f[0], f[1], f[2]};
    return s;
}

class HandGuideRecorder : public StateRecorder<HandGuideSample> {
public:
    HandGuideRecorder() : StateRecorder<HandGuideSample>(handGuideSample) {}
};

// The force the admittance law takes from a measured component: inside
// the dead band of half-width dz it is scaled smoothly to 0 at 0.
double handGuideDeadBand(double f, double dz) {
    return std::fabs(f) < dz ? f * 0.5 * (1.0 - std::cos(v::mbl::PI * f / dz)) : f;
}

// Hand guiding with the sensor: the admittance law with no stiffness,
// M a + D v = F, moves the tool by exactly the impulse of the force over
// the damping once the tool is at rest again, whatever the mass:
// D (x_end - x_start) = sum of F T over the ticks (T = 4 ms). The push is
// the sensor's contact pressing sideways (+x of the base) with a soft
// spring, the release takes the contact away; the impulse is summed from
// the force every tick recorded. Levels of 50 give the factor 1.25:
// damping 200 / 1.25 = 160 N s/m, mass 20 / 1.25 = 16 kg, so the motion
// dies out with M / D = 0.1 s.
TEST_F(ForceControlMotionTest, HandTeachingFollowsAPushOnTheToolAndHoldsWhenReleased) {
    constexpr double kHandGuideDamp = 200.0;   // N s/m, the defaults set below
    constexpr double kHandGuideMass = 20.0;    // kg
    constexpr double kHandGuideFactor = 1.25;  // level 50
    constexpr double kHandGuideD = kHandGuideDamp / kHandGuideFactor;
    constexpr double kHandGuidePush = 10.0;       // N at the start of the push
    constexpr double kHandGuideSpring = 10.0;     // N/m: the push eases by 0.1 N per cm moved
    constexpr double kHandGuideTravel = 0.02;     // m moved before the push is released
    constexpr double kHandGuideTick = 0.004;      // s
    constexpr double kHandGuideDeadZone = 2.0;    // N, the defaults' dead band
    constexpr std::size_t kHandGuideRestTicks = 250;  // 1 s = 10 M / D after the release
    // One tick of the push's impulse, 10 N x 4 ms / 160 N s/m = 0.25 mm,
    // at either end of the push (a tick's force taken one tick early or
    // late): 0.5 mm.
    constexpr double kHandGuideTol = 2.0 * kHandGuidePush * kHandGuideTick / kHandGuideD;

    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    // One reader of the arm cycle's ring from here on.
    recorder_.reset();
    auto recorder = std::make_unique<HandGuideRecorder>();
    ASSERT_TRUE(waitPublishing(*recorder));
    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_NE(bus, nullptr);
    sensor_ = bus->forceSensor("endsensor");
    ASSERT_NE(sensor_, nullptr);
    sensor_->setPoseSource(&flange_);
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_NE(model, nullptr);
    const double ceiling = forceControlSpeedCeiling(*model);
    ASSERT_TRUE(ceiling < 0.0 || ceiling > 2.0 * kHandGuidePush / kHandGuideD)
        << "the push's speed stays below the ceiling " << ceiling << " m/s, where the law is linear";

    ASSERT_EQ(submitByName("enableEndSensor", R"({"task":"enableEndSensor","id":1,"req":{"enable":true,)"
                                              R"("signal_source":0}})"),
              Task::Finished);
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_data_robot.endForceSensorConnected; },
                          std::chrono::milliseconds(2000)));
    // As the case finds them, to put back at its end.
    const RobotMotionPara::ForceControlPara foundDefaults = model->motionPara.force_control_para;
    ASSERT_EQ(submitByName("setDefaultForceControlParameters",
                           R"({"task":"setDefaultForceControlParameters","id":2,"req":{)"
                           R"("mass":[20,20,20,2.5,2.5,2.5],"damp":[200,200,200,2,2,2],"stiff":[0,0,0,0,0,0],)"
                           R"("max_vel":[0.25,0.25,0.25,0.1,0.1,0.1],"ft_deadzone":[2,2,2,0.5,0.5,0.5]}})"),
              Task::Finished);
    ASSERT_EQ(model->motionPara.force_control_para.mass[0], kHandGuideMass);

    std::shared_ptr<Task> teach = taskByName(
        "sensorHandTeach", R"({"task":"sensorHandTeach","id":3,"req":{"direction":[true,true,true,false,false,false],)"
                           R"("level":[50,50,50,50,50,50],"coord_type":0}})");
    ASSERT_NE(teach, nullptr);
    ASSERT_EQ(RobotService::call(teach, Task::WebUI, -1, -1), 0);
    ForceControl6* force = GlobalValue::s_force_control.load();
    ASSERT_NE(force, nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
            return GlobalValue::s_data_robot.handGuiding && GlobalValue::s_data_robot.forceControlActive &&
                   force->restartFold().current() == CommandFold::kIdle;
        },
        std::chrono::seconds(5)))
        << "hand teaching under way" << describe(drainErrors());
    EXPECT_TRUE(GlobalValue::s_moving_with_force_control.load());
    EXPECT_FALSE(teach->isEnded());

    // At rest before the push; the push from here on.
    e2e::commandAtRest(*recorder, kSettleLimit);
    const std::size_t from = recorder->size();
    const Pose start = GlobalValue::s_robot_state.load()->flangePose;
    v::busdevice::SimForceSensor::Contact push;
    const double depth = kHandGuidePush / kHandGuideSpring;  // the plane this far ahead along +x
    push.point = {start[0] + depth, start[1], start[2]};
    push.normal = {1.0, 0.0, 0.0};
    push.stiffness = kHandGuideSpring;
    sensor_->setContact(push);
    ASSERT_TRUE(waitUntil([&] { return GlobalValue::s_robot_state.load()->flangePose[0] - start[0] > kHandGuideTravel; },
                          std::chrono::seconds(10)))
        << "the tool follows the push" << describe(drainErrors());
    sensor_->setContact(v::busdevice::SimForceSensor::Contact{});  // released
    const std::size_t released = recorder->size();
    ASSERT_TRUE(waitUntil([&] { return recorder->size() > released + kHandGuideRestTicks + 100; },
                          std::chrono::seconds(20)));
    const std::vector<HandGuideSample> ticks = recorder->since(from);
    ASSERT_GT(ticks.size(), kHandGuideRestTicks + 100);

    double impulse = 0.0;  // N s along x
    std::int64_t widestGap = 0;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        impulse += handGuideDeadBand(ticks[k].force[0], kHandGuideDeadZone) * kHandGuideTick;
        if (k > 0) widestGap = std::max(widestGap, ticks[k].stampNs - ticks[k - 1].stampNs);
        EXPECT_NEAR(ticks[k].force[1], 0.0, 1e-3) << "the push is along x only, tick " << k;
        EXPECT_NEAR(ticks[k].force[2], 0.0, 1e-3) << "the push is along x only, tick " << k;
    }
    const Pose end = ticks.back().flange;
    const double moved = end[0] - start[0];
    EXPECT_GT(impulse, kHandGuidePush * 0.1) << "pushed for a while";
    EXPECT_NEAR(moved, impulse / kHandGuideD, kHandGuideTol)
        << "moved " << moved << " m for an impulse of " << impulse << " N s; widest gap between recorded ticks "
        << widestGap << " ns";
    EXPECT_NEAR(end[1], start[1], 1e-4) << "y held";
    EXPECT_NEAR(end[2], start[2], 1e-4) << "z held";
    for (int r = 3; r < 6; ++r) EXPECT_NEAR(end[r], start[r], 1e-4) << "orientation held, " << r;

    // Released, it holds: the last 100 ticks stand still.
    for (std::size_t k = ticks.size() - 100; k < ticks.size(); ++k)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(ticks[k].flange[i], end[i], 1e-5) << "tick " << k << " axis " << i;
    EXPECT_FALSE(teach->isEnded());

    // A stop ends hand teaching once force control has come to rest; the
    // arm stays where the hand left it.
    EXPECT_EQ(stopTasksOf(SensorHandTeachTask::s_main_type, SensorHandTeachTask::s_sub_type), Task::Finished);
    EXPECT_EQ(waitEnd(teach), Task::Finished) << describe(drainErrors());
    EXPECT_FALSE(GlobalValue::s_data_robot.handGuiding);
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load());
    e2e::commandAtRest(*recorder, kSettleLimit);
    const Pose after = GlobalValue::s_robot_state.load()->flangePose;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(after[i], end[i], 1e-4) << "axis " << i;
    EXPECT_TRUE(drainErrors().empty());

    // A later case starts from the default parameters this case found.
    ASSERT_EQ(putBackForceDefaults(foundDefaults), Task::Finished);
    const RobotMotionPara::ForceControlPara& now = model->motionPara.force_control_para;
    EXPECT_TRUE(same(now.mass, foundDefaults.mass) && same(now.damp, foundDefaults.damp) &&
                same(now.stiff, foundDefaults.stiff) && same(now.max_velo, foundDefaults.max_velo) &&
                same(now.ft_deadzone, foundDefaults.ft_deadzone))
        << "the default parameters as found";
}


// Force-control defaults set from the page while force control runs are
// made active at once, divided by the hand-teach scales (mass and damping,
// not stiffness): at scale 100 (factor 2.25) a stiffness the defaults
// settle with as given, 1.001 times the edge of the divided set,
// (4 m / 2.25 - 2 T b / 2.25) / T^2, once went into the running law, which
// then shook the arm at its speed bounds. Over the websocket such defaults
// are refused with their reason; the running law keeps its set, the
// model's defaults stay, the arm stays at rest under the stable law (no
// contact, no force error), the mode runs on and the port serves. Half
// that stiffness is taken and made active, divided as said.
TEST_F(ForceControlMotionTest, DefaultsThatRunAwayAtTheScalesAreRefusedFromThePageWhileForceControlRuns) {
    constexpr double T = 0.004, kMass = 2.5, kDamp = 2.0, kFactor = 2.25;  // scale 100: 2 x 100 / 100 + 0.25
    const double edge = (4.0 * kMass / kFactor - 2.0 * T * kDamp / kFactor) / (T * T);
    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_NE(bus, nullptr);
    sensor_ = bus->forceSensor("endsensor");
    ASSERT_NE(sensor_, nullptr);
    sensor_->setPoseSource(&flange_);
    ForceControl6* force = GlobalValue::s_force_control.load();
    ASSERT_NE(force, nullptr);
    RobotModel& robot = model();
    const ForceControl::ForceControlParams foundParams = force->getForceControlParam();
    const RobotMotionPara::ForceControlPara foundDefaults = robot.motionPara.force_control_para;
    const auto foundScales = GlobalValue::s_handteach_param.cartesian_teach_scale_advanced;
    ASSERT_EQ(submitByName("enableEndSensor", R"({"task":"enableEndSensor","id":1,"req":{"enable":true,)"
                                              R"("signal_source":0}})"),
              Task::Finished);
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_data_robot.endForceSensorConnected; },
                          std::chrono::milliseconds(2000)));
    auto params = std::dynamic_pointer_cast<SetForceControlParametersTask>(taskByName("setForceControlParameters"));
    ASSERT_NE(params, nullptr);
    params->type = 1;
    params->direction[2] = true;
    params->damp.fill(600.0);
    params->max_vel.fill(0.05);
    ASSERT_EQ(submitAndWait(params), Task::Finished);
    std::shared_ptr<Task> mode = taskByName("enableForceControl");
    ASSERT_NE(mode, nullptr);
    ASSERT_EQ(RobotService::call(mode, Task::WebUI, -1, -1), 0);
    ASSERT_TRUE(waitUntil(
        [&] { return GlobalValue::s_data_robot.forceControlActive && force->restartFold().current() == CommandFold::kIdle; },
        std::chrono::seconds(5)))
        << "force-control mode switched on" << describe(drainErrors());
    const Joints rest = e2e::commandAtRest(*recorder_, kSettleLimit);
    const ForceControl::ForceControlParams running = force->getForceControlParam();
    GlobalValue::s_handteach_param.cartesian_teach_scale_advanced.fill(100);

    const int port = systemSettingInteger(run_.home().path(), "web", "port");
    ASSERT_GT(port, 0);
    auto defaults = [&](double stiffness) {
        char req[300];
        std::snprintf(req, sizeof req,
                      R"('{"mass":[2.5,2.5,2.5,2.5,2.5,2.5],"damp":[2,2,2,2,2,2],"stiff":[0,0,%.17g,0,0,0],)"
                      R"("max_vel":[0.05,0.05,0.05,0.05,0.05,0.05],"ft_deadzone":[0,0,0,0,0,0]}')",
                      stiffness);
        return runPeer("hand_teach_client.py", std::to_string(port) + " defaults " + req);
    };
    {
        SCOPED_TRACE("past the edge at the scales: refused");
        ASSERT_LT(T * (2.0 * kDamp + T * 1.001 * edge), 4.0 * kMass) << "the defaults as given settle";
        const std::size_t from = recorder_->size();
        const std::string reply = defaults(1.001 * edge);
        EXPECT_NE(reply.find("\"success\": false"), std::string::npos) << reply;
        EXPECT_NE(reply.find("The defaults at the hand-teach scales: z: mass 1.11111, damping 0.888889"),
                  std::string::npos)
            << reply;
        EXPECT_NE(reply.find("run away"), std::string::npos) << reply;
        EXPECT_TRUE(sameParams(force->getForceControlParam(), running)) << "the running law keeps its set";
        const RobotMotionPara::ForceControlPara& now = robot.motionPara.force_control_para;
        EXPECT_TRUE(same(now.mass, foundDefaults.mass) && same(now.damp, foundDefaults.damp) &&
                    same(now.stiff, foundDefaults.stiff))
            << "the model's defaults as they were";
        // A second of ticks after the refusal: the arm where it was.
        const std::size_t after = recorder_->size();
        ASSERT_TRUE(waitUntil([&] { return recorder_->size() > after + 250; }, std::chrono::seconds(20)));
        for (const Sample& s : recorder_->since(from)) EXPECT_EQ(s.command, rest) << "the arm stays at rest";
        EXPECT_TRUE(GlobalValue::s_data_robot.forceControlActive) << "the mode runs on";
        EXPECT_FALSE(mode->isEnded());
        bool recorded = false;
        for (const RCError& e : drainErrors()) recorded = recorded || std::string(e.message) == "Task refused";
        EXPECT_TRUE(recorded);
    }
    {
        SCOPED_TRACE("half of it: taken and active at once");
        const std::string reply = defaults(0.5 * edge);
        EXPECT_NE(reply.find("\"success\": true"), std::string::npos) << reply;
        EXPECT_EQ(robot.motionPara.force_control_para.stiff[2], 0.5 * edge);
        ASSERT_TRUE(waitUntil([&] { return force->getForceControlParam().stiff[2] == 0.5 * edge; },
                              std::chrono::seconds(5)));
        EXPECT_NEAR(force->getForceControlParam().mass[2], kMass / kFactor, 1e-12);
        EXPECT_NEAR(force->getForceControlParam().damp[2], kDamp / kFactor, 1e-12);
    }
    const std::string served = runPeer("hand_teach_client.py", std::to_string(port) + " serve");
    EXPECT_NE(served.find("\"update\": true"), std::string::npos) << served;

    GlobalValue::s_handteach_param.cartesian_teach_scale_advanced = foundScales;
    EXPECT_EQ(stopTasksOf(EnableForceControlTask::s_main_type, EnableForceControlTask::s_sub_type), Task::Finished);
    EXPECT_EQ(waitEnd(mode), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_TRUE(drainErrors().empty());
    ASSERT_EQ(putBackForceDefaults(foundDefaults), Task::Finished);
    force->setForceControlParam(foundParams);
    EXPECT_TRUE(sameParams(force->getForceControlParam(), foundParams));
}

// What the joint-limit case records of every tick: the joints as the bus
// commands them (the planner's set-points plus the force controller's
// offsets).
struct CommandedJointsSample {
    std::int64_t stampNs = 0;
    std::array<double, kJoints> joints{};
};

CommandedJointsSample commandedJointsSample(const RobotState& cell) {
    CommandedJointsSample s;
    s.stampNs = cell.cycleTime[0] * 1000000000LL + cell.cycleTime[1];
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
        s.joints[j] = cell.commandPosition[j] + cell.offsetPosition[j];
    return s;
}

class CommandedJointsRecorder : public StateRecorder<CommandedJointsSample> {
public:
    CommandedJointsRecorder() : StateRecorder<CommandedJointsSample>(commandedJointsSample) {}
};

// Hand teaching started from the page over the websocket with the widest
// defaults the setter takes (mass and damping 0.002, speed bounds 5 m/s and
// 5 rad/s, no dead band; level 50 leaves mass and damping above the law's
// floor) and a push of 1000 N along the tangent of joint 1's turn: the law
// alone would step the tool to its speed ceiling in one tick, some 80 m/s^2.
// Joint 1's range is narrowed to 0.08 rad ahead of it. Every tick the
// commanded joints keep each joint's speed limit less its tolerance and its
// acceleration limit (the model's), joint 1 stops on its bound with the
// joint-limit record, and the port still serves. A tick the arm cycle held
// repeats its command and is left out of the differences.
TEST_F(ForceControlMotionTest, HandTeachingFromThePageHoldsTheJointsToTheirLimitsAndStopsAtTheRange) {
    constexpr double kPush = 1000.0;       // N
    constexpr double kSpring = 100.0;      // N/m: the push eases by 1 N per cm moved
    constexpr double kAhead = 0.08;        // rad, joint 1's bound ahead of it
    constexpr double kTick = 0.004;        // s
    constexpr double kRounding = 1e-6;     // rad/s and rad/s^2 of differences of set-points
    constexpr std::size_t kRestTicks = 50;  // the last ticks recorded stand still
    constexpr double kHeld = 1e-9;          // rad: still, to the rounding of the offsets
    constexpr std::uint32_t kJointLimitCode = (JointRange::kCategory << 16) | JointRange::kNumber;

    const UiHeartbeat heartbeat;
    const Joints q1{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
    ASSERT_TRUE(bringUp(q1)) << describe(drainErrors());
    recorder_.reset();
    auto recorder = std::make_unique<CommandedJointsRecorder>();
    ASSERT_TRUE(waitPublishing(*recorder));
    v::busdevice::SimDeviceBus* bus = simulatedBus();
    ASSERT_NE(bus, nullptr);
    sensor_ = bus->forceSensor("endsensor");
    ASSERT_NE(sensor_, nullptr);
    sensor_->setPoseSource(&flange_);
    RobotModel& robot = model();
    std::array<double, kJoints> speed{}, acc{};
    for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
        ASSERT_GT(robot.jointSpeedLimit[j], 0.0) << "joint " << j + 1;
        ASSERT_GT(robot.jointAccLimit[j], 0.0) << "joint " << j + 1;
        speed[j] = std::max(robot.jointSpeedTolerance[j], robot.jointSpeedLimit[j] - robot.jointSpeedTolerance[j]);
        acc[j] = robot.jointAccLimit[j];
    }
    ASSERT_EQ(submitByName("enableEndSensor", R"({"task":"enableEndSensor","id":1,"req":{"enable":true,)"
                                              R"("signal_source":0}})"),
              Task::Finished);
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_data_robot.endForceSensorConnected; },
                          std::chrono::milliseconds(2000)));
    const RobotMotionPara::ForceControlPara foundDefaults = robot.motionPara.force_control_para;
    const double bound = q1[0] + kAhead;
    const NarrowedJoint narrowed(robot, 0, q1[0] - 0.5, bound);

    const int port = systemSettingInteger(run_.home().path(), "web", "port");
    ASSERT_GT(port, 0);
    const std::string started = runPeer(
        "hand_teach_client.py",
        std::to_string(port) +
            R"( start '{"mass":[0.002,0.002,0.002,0.002,0.002,0.002],"damp":[0.002,0.002,0.002,0.002,0.002,0.002],)"
            R"("stiff":[0,0,0,0,0,0],"max_vel":[5,5,5,5,5,5],"ft_deadzone":[0,0,0,0,0,0]}')"
            R"( '{"direction":[true,true,true,false,false,false],"level":[50,50,50,50,50,50],"coord_type":0}')");
    EXPECT_NE(started.find("\"teach_sent\": true"), std::string::npos) << started;
    EXPECT_EQ(robot.motionPara.force_control_para.mass[0], 0.002) << started;
    ForceControl6* force = GlobalValue::s_force_control.load();
    ASSERT_NE(force, nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
            return GlobalValue::s_data_robot.handGuiding && GlobalValue::s_data_robot.forceControlActive &&
                   force->restartFold().current() == CommandFold::kIdle;
        },
        std::chrono::seconds(5)))
        << "hand teaching under way " << started << describe(drainErrors());

    const std::size_t from = recorder->size();
    // The push along the tangent of joint 1's turn at the flange, away
    // from the base's z axis: it turns joint 1 towards its bound.
    const Pose start = GlobalValue::s_robot_state.load()->flangePose;
    const double phi = std::atan2(start[1], start[0]);
    const std::array<double, 3> tangent{-std::sin(phi), std::cos(phi), 0.0};
    v::busdevice::SimForceSensor::Contact push;
    const double depth = kPush / kSpring;
    push.point = {start[0] + depth * tangent[0], start[1] + depth * tangent[1], start[2]};
    push.normal = tangent;
    push.stiffness = kSpring;
    sensor_->setContact(push);
    const std::vector<RCError> records = drainErrorsUntil(
        [](const std::vector<RCError>& seen) {
            return std::any_of(seen.begin(), seen.end(),
                               [](const RCError& e) { return (e.code & 0xFFFFFFu) == kJointLimitCode; });
        },
        std::chrono::seconds(10));
    // Held at the bound while the push goes on.
    const std::size_t recorded = recorder->size();
    ASSERT_TRUE(waitUntil([&] { return recorder->size() > recorded + 2 * kRestTicks; }, std::chrono::seconds(10)));
    const std::vector<CommandedJointsSample> all = recorder->since(from);
    sensor_->setContact(v::busdevice::SimForceSensor::Contact{});

    // The commands as the bus had them, a held tick's repeat left out.
    std::vector<CommandedJointsSample> ticks;
    for (const CommandedJointsSample& t : all)
        if (ticks.empty() || t.joints != ticks.back().joints) ticks.push_back(t);
    ASSERT_GT(ticks.size(), 10u);
    std::array<double, kJoints> rate{}, fastest{}, hardest{};
    for (std::size_t k = 1; k < ticks.size(); ++k) {
        for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j) {
            const double v = (ticks[k].joints[j] - ticks[k - 1].joints[j]) / kTick;
            const double a = (v - rate[j]) / kTick;
            EXPECT_LE(std::fabs(v), speed[j] + kRounding) << "joint " << j + 1 << " tick " << k;
            EXPECT_LE(std::fabs(a), acc[j] + kRounding) << "joint " << j + 1 << " tick " << k;
            fastest[j] = std::max(fastest[j], std::fabs(v));
            hardest[j] = std::max(hardest[j], std::fabs(a));
            rate[j] = v;
        }
        ASSERT_LE(ticks[k].joints[0], bound) << "tick " << k;
    }
    EXPECT_GT(hardest[0], 0.5 * acc[0]) << "joint 1 was driven at its acceleration limit";
    const CommandedJointsSample& last = all.back();
    EXPECT_NEAR(last.joints[0], bound, 1e-3) << "joint 1 stopped on its bound";
    for (std::size_t k = all.size() - kRestTicks; k < all.size(); ++k)
        for (std::size_t j = 0; j < static_cast<std::size_t>(kJoints); ++j)
            EXPECT_NEAR(all[k].joints[j], last.joints[j], kHeld) << "held, joint " << j + 1 << " tick " << k;
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const RCError& e) {
        return (e.code & 0xFFFFFFu) == kJointLimitCode && std::string(e.detail).find("joint 1:") != std::string::npos;
    })) << describe(records);
    for (const RCError& e : records)
        EXPECT_EQ(e.code & 0xFFFFFFu, kJointLimitCode) << "only the joint-limit record: " << e.compose();

    // The port still serves, and hand teaching still runs.
    const std::string served = runPeer("hand_teach_client.py", std::to_string(port) + " serve");
    EXPECT_NE(served.find("\"update\": true"), std::string::npos) << served;
    EXPECT_TRUE(GlobalValue::s_data_robot.handGuiding);

    EXPECT_EQ(stopTasksOf(SensorHandTeachTask::s_main_type, SensorHandTeachTask::s_sub_type), Task::Finished);
    EXPECT_TRUE(waitUntil([] { return !GlobalValue::s_data_robot.handGuiding; }, std::chrono::seconds(10)));
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    for (const RCError& e : drainErrors())
        EXPECT_EQ(e.code & 0xFFFFFFu, kJointLimitCode) << "only the joint-limit record: " << e.compose();

    ASSERT_EQ(putBackForceDefaults(foundDefaults), Task::Finished);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
