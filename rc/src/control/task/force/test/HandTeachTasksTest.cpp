// Cartesian hand teaching and payload identification: what the requests
// read or refuse, the force controller's set and the impedance setting
// hand teaching hands over, the way it is chosen and kept, how it ends
// (stop, pause, safety stops, lost sensors, a running force-controlled
// move), and the payload recovered from readings generated from a known
// load.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/force/HandTeachTasks.h"
#include "kdl/Chain.h"
#include "mbl/Frame.h"
#include "mbl/Rotation.h"

namespace rc::control {
namespace {

using HandTeachSix = std::array<double, 6>;
// Bound for comparing the level factor, a handful of double operations, so rounding stays far
// below it. The pose and wrench comparisons go through sines and matrix products and use the wider
// 1e-9.
constexpr double kHandTeachTol = 1e-12;
// Gravity for the sensor zeroing test, where it is both published in the coordinate record and
// used for the expected weight. It has to stay apart from the 9.8 below: readings generated with
// 9.81 and identified with 9.8 would turn a 2 kg load into about 2.002 kg, far outside the 1e-9
// tolerance of the exact cases.
constexpr double kHandTeachG = 9.81;
// The gravity the payload identification takes (m/s^2).
constexpr double kHandTeachLoadG = 9.8;

// Stands in for the force controller. It logs most commands by label in the order they arrive,
// keeps the last values handed over, and lets a test decide through `paused` and
// `restartLooksLeft` when the controller appears to be at rest or restarted. Nothing changes by
// itself, so a task waiting on it waits until the test moves it on.
class HandTeachForcePort : public ForceControlPort {
public:
    // Room for a hand teaching's calls, so that recording them allocates
    // nothing in the runs that must not.
    HandTeachForcePort() { calls.reserve(16); }
    // The set is kept as well as logged, so a test can check both that the store came before the
    // restart and what was in it.
    void storeParameters(const ForceParameterSet& set) override {
        stored = set;
        calls.push_back("store");
    }
    // Reads back the last stored set without logging, so a task that looks at the parameters does
    // not disturb an expected call list.
    ForceParameterSet storedParameters() const override { return stored; }
    void activateStoredParameters() override { calls.push_back("activate"); }
    void setToolSetting(const ForceToolSetting& s) override {
        setting = s;
        calls.push_back("tool");
    }
    void restartControl() override {
        calls.push_back("restart");
        ++restarts;
    }
    // Answers false for as many looks as the test asked for and true from then on. With
    // restartLooksLeft = 1 the first look gives false and uses up the count, and the second gives
    // true, which forces the task to spend one more run waiting.
    bool restartDone() override {
        if (restartLooksLeft > 0) {
            --restartLooksLeft;
            return false;
        }
        return true;
    }
    // Set by the test alone. restartControl does not clear it, so a test that sets it before the
    // stop lets the whole wind-down pass in one run.
    bool pauseDone() const override { return paused; }
    // Dropped without a log entry, so an empty `calls` says nothing about move corrections.
    void setMoveCorrectionCommand(const std::array<double, 6>&) override {}
    void setGuardActive(bool active) override { calls.push_back(active ? "guard on" : "guard off"); }
    void setWaitLogic(const std::array<std::uint32_t, kForceWaitKinds>& l) override {
        logic = l;
        calls.push_back("wait logic");
    }

    ForceParameterSet stored;
    ForceToolSetting setting;
    // Starts at nines, so that a later comparison with all zeros proves that setWaitLogic was
    // called and did not just find the initial value.
    std::array<std::uint32_t, kForceWaitKinds> logic{9, 9, 9};
    std::vector<std::string> calls;
    int restarts = 0;
    int restartLooksLeft = 0;
    bool paused = false;
};

// Stands in for the motion controller in teaching without a sensor. It counts the handed-over
// settings and the inits and returns a singularity code chosen by the test. The requested and
// active modes are inherited fields that this class does not link: a test has to write activeMode
// itself to play the controller entering or leaving a mode.
class HandTeachMotionDouble : public MotionController {
public:
    // Counted because the ways of ending differ here: a halting stop is expected to initialise the
    // controller once, a stop that winds down not at all.
    void init() override { ++inits; }
    // Accepts every setting, so a refused start in these tests comes from the task's own checks,
    // and `settings` staying at 0 shows that the refusal came before the handover.
    bool setCartesianHandTeach(const CartesianHandTeachSetting& s) override {
        setting = s;
        ++settings;
        return true;
    }
    // Returns the chosen code whatever the scale. The scale is noted in a mutable member because
    // the method is const, so that a test can check what the task asked with.
    std::uint8_t nearSingularity(double scale) const override {
        lastScale = scale;
        return singular;
    }
    CartesianHandTeachSetting setting;
    int settings = 0, inits = 0;
    std::uint8_t singular = 0;
    mutable double lastScale = 0.0;
};

using rc::control::test::drainErrors;

// Compares element by element and names the failing index. Angles are compared as plain numbers,
// not modulo a full turn, so the expected pose must use the same angle representation as the
// actual one.
void expectHandTeachSix(const HandTeachSix& actual, const HandTeachSix& expected, const char* what) {
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << "[" << i << "]";
}

// Puts a model, a state, a motion double and a force port of its own behind the process-wide
// pointers for one test and puts the former ones back afterwards. Tasks find these objects through
// GlobalValue and ForceControlLinks, so a test has to go through this fixture to steer what they
// see.
class HandTeachTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        // The former values are read before any of them is replaced. Taking them later would save
        // the fixture's own members, and TearDown would then leave pointers to destroyed objects
        // behind.
        savedModel = GlobalValue::s_robot_model.load();
        savedState = GlobalValue::s_robot_state.load();
        savedMotion = GlobalValue::s_motion_controller.load();
        savedJoints = GlobalValue::s_joint_count.load();
        // The two teaching parameter structs are saved whole by value, which is why tests may
        // write single fields such as check_gravity or load_mass without restoring them.
        savedHandTeach = GlobalValue::s_handteach_param;
        savedForceTeach = GlobalValue::s_forceteach_param;
        GlobalValue::s_robot_model = &model;
        GlobalValue::s_robot_state = &state;
        GlobalValue::s_motion_controller = &motion;
        GlobalValue::s_joint_count = 6;
        ForceControlLinks::setPort(&port);
        // Baseline for the expected numbers of the scaling tests: the first three entries of each
        // array are translation, the last three rotation. Tests that need other defaults overwrite
        // them in place; the model belongs to the fixture object, so the change ends with the
        // test.
        RobotMotionPara::ForceControlPara& d = model.motionPara.force_control_para;
        d.mass = {40, 40, 40, 2.5, 2.5, 2.5};
        d.damp = {50, 50, 50, 2, 2, 2};
        d.stiff = {0, 0, 0, 0.5, 0.5, 0.5};
        d.max_velo = {0.25, 0.25, 0.25, 0.1, 0.1, 0.1};
        d.ft_deadzone = {2, 2, 2, 0.5, 0.5, 0.5};
        resetFlags();
        // Records left by earlier tests would break the exact counts made later, such as one error
        // per refusal or an empty list after a normal end.
        drainErrors();
    }
    void TearDown() override {
        resetFlags();
        // The port is a member of this fixture, so it has to be unlinked before the fixture is
        // destroyed.
        ForceControlLinks::setPort(nullptr);
        GlobalValue::s_robot_model = savedModel;
        GlobalValue::s_robot_state = savedState;
        GlobalValue::s_motion_controller = savedMotion;
        GlobalValue::s_joint_count = savedJoints;
        GlobalValue::s_handteach_param = savedHandTeach;
        GlobalValue::s_forceteach_param = savedForceTeach;
        drainErrors();
    }
    // Clears the sensor, mode and safety flags a task reads or writes. Table-driven tests call it
    // between rows as well, because a row may leave a safety stop set or a started task behind. It
    // leaves the port, the motion double, the robot state and the teaching parameters alone; rows
    // that change those reset them themselves.
    static void resetFlags() {
        DataBlock& data = GlobalValue::s_data_robot;
        data.endForceSensorConnected = false;
        data.baseForceSensorConnected = false;
        data.forceControlActive = false;
        data.handGuiding = false;
        data.simulation = false;
        GlobalValue::s_moving_with_force_control = false;
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
    }
    // Builds the task the way a request does, through the factory and fromString, with `req`
    // pasted in as raw JSON. Returns null when the factory gives no task of this type, so callers
    // assert on the pointer first. A refused request leaves here as an exception.
    static std::shared_ptr<SensorHandTeachTask> teachByName(const std::string& req) {
        auto task = std::dynamic_pointer_cast<SensorHandTeachTask>(TaskBeanFactory::createTaskByName("sensorHandTeach"));
        if (task) task->fromString(R"({"id":7,"task":"sensorHandTeach","req":)" + req + "}");
        return task;
    }

    RobotModel model;
    RobotState state;
    HandTeachMotionDouble motion;
    HandTeachForcePort port;
    RobotModel* savedModel = nullptr;
    RobotState* savedState = nullptr;
    MotionController* savedMotion = nullptr;
    int savedJoints = 0;
    HandTeachParam savedHandTeach;
    ForceTeachParam savedForceTeach;
};

TEST_F(HandTeachTaskTest, RequestsAreReadAsTheirKeysSayOrRefused) {
    using Flags = std::array<bool, 6>;
    using Levels = std::array<std::int32_t, 6>;
    // The last three fields are compared for accepted requests. For refused rows the loop goes on
    // before reading them, so their empty values carry no meaning.
    struct HandTeachReadCase {
        const char* name;
        const char* req;
        bool refused;
        Flags direction;
        Levels level;
        std::int32_t coordType;
    } const cases[] = {
        {"all keys", R"({"direction":[true,false,true,false,false,true],"level":[0,10,20,30,40,100],"coord_type":3})",
         false, {true, false, true, false, false, true}, {0, 10, 20, 30, 40, 100}, 3},
        {"1 is not true, extra values ignored",
         R"({"direction":[1,true,"true",false,null,true,true],"level":[5,6,7,8,9,10,11]})", false,
         {false, true, false, false, false, true}, {5, 6, 7, 8, 9, 10}, 0},
        {"levels outside 0..100 are kept as given", R"({"direction":[false,false,false,false,false,false],"level":[-20,150,50,50,50,50]})",
         false, {}, {-20, 150, 50, 50, 50, 50}, 0},
        {"direction missing", R"({"level":[1,2,3,4,5,6]})", true, {}, {}, 0},
        {"five directions", R"({"direction":[true,true,true,true,true],"level":[1,2,3,4,5,6]})", true, {}, {}, 0},
        {"level missing", R"({"direction":[true,true,true,true,true,true]})", true, {}, {}, 0},
        {"a level not an integer", R"({"direction":[true,true,true,true,true,true],"level":[1,2,3.5,4,5,6]})", true,
         {}, {}, 0},
        {"level not a list", R"({"direction":[true,true,true,true,true,true],"level":50})", true, {}, {}, 0},
        {"coord_type not an integer", R"({"direction":[true,true,true,true,true,true],"level":[1,2,3,4,5,6],"coord_type":"2"})",
         true, {}, {}, 0},
    };
    for (const HandTeachReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = std::dynamic_pointer_cast<SensorHandTeachTask>(TaskBeanFactory::createTaskByName("sensorHandTeach"));
        ASSERT_NE(task, nullptr) << "registered by name";
        const std::string text = std::string(R"({"id":7,"task":"sensorHandTeach","req":)") + c.req + "}";
        if (c.refused) {
            // A fresh task is used for each row, so the values checked after the throw are the
            // defaults: level 50 on every axis and no free direction. The row with 3.5 as its
            // third level shows why this matters: storing while reading would leave 1 and 2 in the
            // first two axes.
            EXPECT_THROW(task->fromString(text), std::logic_error);
            EXPECT_EQ(task->level, (Levels{50, 50, 50, 50, 50, 50})) << "nothing stored";
            EXPECT_EQ(task->direction, Flags{});
            continue;
        }
        task->fromString(text);
        // In the row of mixed values the elements 1, "true" and null all read as false, since
        // nothing but a JSON true frees an axis. That gives false, true, false, false, false,
        // true, and the seventh element is dropped.
        EXPECT_EQ(task->direction, c.direction);
        EXPECT_EQ(task->level, c.level);
        EXPECT_EQ(task->coord_type, c.coordType);
        EXPECT_EQ(task->getTaskId(), 7);
        EXPECT_EQ(task->teach_mode, SensorHandTeachTask::kUndecided) << "a copy of the prototype starts undecided";
        EXPECT_FALSE(task->started);
    }
    auto task = teachByName(R"({"direction":[true,true,false,false,false,true],"level":[0,50,100,-3,7,12],"coord_type":2})");
    ASSERT_NE(task, nullptr);
    // The description shows levels as given, so -3 appears as -3 although the scaling counts it as
    // 0. Directions are printed as 1 and 0.
    EXPECT_EQ(task->getDescribe(), "SensorHandTeachTask:direction:1,1,0,0,0,1 level:0,50,100,-3,7,12 type:2");
    EXPECT_EQ(task->getMainTaskType(), 13);
    EXPECT_EQ(task->getSubtaskType(), 6);
}

// f = 2 level / 100 + 0.25 divides mass and damping and multiplies the
// speed bounds; translational bounds are cut to the force-control ceiling
// (tool-speed limit less twice its tolerance); levels outside 0..100 count
// as their nearer end.
TEST_F(HandTeachTaskTest, ForceSetScalesTheDefaultsByEachAxisLevel) {
    model.tcpSpeedLimit = 0.35;
    model.tcpSpeedTolerance = 0.02;  // ceiling 0.31 m/s
    struct HandTeachScaleCase {
        const char* name;
        std::int32_t level;
        double factor;
    } const cases[] = {{"level 0", 0, 0.25},       {"level 50", 50, 1.25},  {"level 100", 100, 2.25},
                       {"level -13 held at 0", -13, 0.25}, {"level 250 held at 100", 250, 2.25}, {"level 20", 20, 0.65}};
    const RobotMotionPara::ForceControlPara& d = model.motionPara.force_control_para;
    for (const HandTeachScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Level 20 gives 2 x 20 / 100 + 0.25 = 0.65. The -13 and 250 rows give the factors of 0
        // and 100, so the limiting happens in the factor and not when the request is read.
        EXPECT_NEAR(SensorHandTeachTask::levelFactor(c.level), c.factor, kHandTeachTol);
        SensorHandTeachTask task;
        task.direction = {true, true, true, false, false, false};
        task.level.fill(c.level);
        // The empty frames leave the reference out of this test. The last argument says whether a
        // sensor is active, and it decides extra_options: zeros with one, ones without.
        const ForceParameterSet set = task.teachingSet({}, &model, true);
        EXPECT_EQ(set.direction, (std::array<std::int32_t, 6>{1, 1, 1, 0, 0, 0}));
        for (std::size_t i = 0; i < 6; ++i) {
            // A higher level makes the arm lighter to push: at level 100 a mass of 40 becomes 40 /
            // 2.25 = 17.8, at level 0 it becomes 160. Stiffness, dead zone and reference force are
            // compared exactly below because the level must not touch them.
            EXPECT_NEAR(set.mass[i], d.mass[i] / c.factor, 1e-9) << i;
            EXPECT_NEAR(set.damp[i], d.damp[i] / c.factor, 1e-9) << i;
            EXPECT_EQ(set.stiff[i], d.stiff[i]) << i;
            EXPECT_EQ(set.ft_deadzone[i], d.ft_deadzone[i]) << i;
            EXPECT_EQ(set.ref_ft[i], 0.0) << i;
            // With a default of 0.25 m/s, level 20 gives 0.1625 and stays, while level 50 gives
            // 0.3125 and is cut to 0.31. The rotational entries skip the cut because the
            // tool-speed ceiling is a translational one. The lower bound mirrors the upper, so
            // both directions of an axis are equally fast.
            const double bound = d.max_velo[i] * c.factor;
            const double expected = i < 3 ? std::min(bound, 0.31) : bound;
            EXPECT_NEAR(set.max_vel[i], expected, 1e-12) << i;
            EXPECT_NEAR(set.min_vel[i], -expected, 1e-12) << i;
        }
        EXPECT_EQ(set.extra_options, (std::array<std::int32_t, 6>{})) << "a sensor is active";
        EXPECT_FALSE(set.extra_flag);
    }
    // No tool-speed limit configured: no ceiling.
    model.tcpSpeedLimit = 0.0;
    // No direction is set on this task, yet its speed bound is still 0.25 x 2.25 = 0.5625: the
    // bounds are worked out for every axis, free or not.
    SensorHandTeachTask fast;
    fast.level.fill(100);
    EXPECT_NEAR(fast.teachingSet({}, &model, false).max_vel[0], 0.5625, 1e-12);
    EXPECT_EQ(fast.teachingSet({}, &model, false).extra_options, (std::array<std::int32_t, 6>{1, 1, 1, 1, 1, 1}));
}

// Rotational bounds, scaled by up to 2.25, are cut to the slowest arm
// joint's speed limit less twice its tolerance, so that a tool turn never
// asks a joint for more than it may do; unconfigured joints (0) bound
// nothing.
TEST_F(HandTeachTaskTest, RotationalSpeedIsCutToTheSlowestJoint) {
    // Raised from 0.1 to 5 so that the scaled rotational speed, between 1.25 and 11.25 rad/s over
    // the levels, can pass the joint limits. With the fixture's 0.1 no row would reach a ceiling.
    model.motionPara.force_control_para.max_velo = {0.25, 0.25, 0.25, 5.0, 5.0, 5.0};
    struct TurnCase {
        const char* name;
        std::array<double, 6> limit;
        std::array<double, 6> tolerance;
        std::int32_t level;
        double expected;  // rad/s
    } const cases[] = {
        // 5 rad/s at level 100: 11.25, cut to joint 5's 3.14 - 2 * 0.1
        {"level 100, joint 5 slowest", {3.2, 3.2, 3.2, 3.3, 3.14, 3.3}, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 100, 2.94},
        // level 0: 5 * 0.25 = 1.25 lies under every joint
        {"level 0 under the ceiling", {3.2, 3.2, 3.2, 3.3, 3.14, 3.3}, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 0, 1.25},
        // joint 1 configured alone: 2.0 - 2 * 0.05
        {"one joint configured", {2.0, 0, 0, 0, 0, 0}, {0.05, 0, 0, 0, 0, 0}, 100, 1.9},
        // a tolerance past half the limit holds the axis still
        {"tolerance past half the limit", {1.0, 3.0, 3.0, 3.0, 3.0, 3.0}, {0.6, 0, 0, 0, 0, 0}, 50, 0.0},
        {"no joint limit configured", {}, {}, 100, 11.25},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared whole first, so that no entry beyond the six written below holds a limit that
        // would count as a configured joint.
        model.jointSpeedLimit = {};
        model.jointSpeedTolerance = {};
        for (std::size_t j = 0; j < 6; ++j) {
            model.jointSpeedLimit[j] = c.limit[j];
            model.jointSpeedTolerance[j] = c.tolerance[j];
        }
        SensorHandTeachTask task;
        task.level.fill(c.level);
        const ForceParameterSet set = task.teachingSet({}, &model, true);
        for (std::size_t i = 3; i < 6; ++i) {
            // The tolerance row works out to 1.0 - 2 x 0.6 = -0.2. Used as it stands, that would
            // put the upper bound below the lower one, so 0 is expected for both and the axis
            // holds still.
            EXPECT_NEAR(set.max_vel[i], c.expected, 1e-12) << i;
            EXPECT_NEAR(set.min_vel[i], -c.expected, 1e-12) << i;
        }
        // The translation keeps its own bound (no tool-speed limit here).
        EXPECT_NEAR(set.max_vel[0], 0.25 * SensorHandTeachTask::levelFactor(c.level), 1e-12);
    }
}

TEST_F(HandTeachTaskTest, ReferenceFrameFollowsTheCoordType) {
    // Each frame has its own numbers, so a mix-up between tool, base, user and flange shows up as
    // a wrong element and cannot cancel out.
    SensorHandTeachTask::TeachFrames frames;
    frames.tool = {0, 0, 0.1, 0, 0, 0.5};
    frames.base = {0.5, 0, 0, 0, 0, 1.0};
    frames.user = {0.2, 0.3, 0, 0.1, 0, 0};
    frames.flange = {0.4, 0.1, 0.3, 3.14159, 0, 0};
    const HandTeachSix zero{};
    // T(base) T(flange) T(tool) with base rotated 1 rad about z, composed by
    // hand: p = p_b + Rz(1) (p_f + R_f p_t).
    const v::mbl::Frame tcp(v::mbl::Frame::fromCartVector(v::mbl::Vector6{0.5, 0, 0, 0, 0, 1.0}, v::mbl::XYZ_FIXED)
                                .homogeneous *
                            v::mbl::Frame::fromCartVector(v::mbl::Vector6{0.4, 0.1, 0.3, 3.14159, 0, 0}, v::mbl::XYZ_FIXED)
                                .homogeneous *
                            v::mbl::Frame::fromCartVector(v::mbl::Vector6{0, 0, 0.1, 0, 0, 0.5}, v::mbl::XYZ_FIXED)
                                .homogeneous);
    // The flange is turned 3.14159 rad about x, slightly less than half a turn, so its sine and
    // cosine are kept instead of 0 and -1. The tool offset (0, 0, 0.1) becomes (0, -0.1 sin, 0.1
    // cos) there, about (0, 0, -0.1). Base rotation and offset then give x = 0.5 + 0.5403 x 0.4 -
    // 0.8415 x 0.1, about 0.632.
    const double c1 = std::cos(1.0), s1 = std::sin(1.0);
    const double fz = 0.3 + std::cos(3.14159) * 0.1;
    const double fy = 0.1 - std::sin(3.14159) * 0.1;
    // Checks the test's own composition against the hand formula before tcpPose serves as an
    // expected value below. A wrong multiplication order would fail here first.
    EXPECT_NEAR(tcp.homogeneous(0, 3), 0.5 + c1 * 0.4 - s1 * fy, 1e-12);
    EXPECT_NEAR(tcp.homogeneous(2, 3), fz, 1e-12);
    const v::mbl::Vector6 tcpPose = tcp.toCartVector(v::mbl::XYZ_FIXED);
    const HandTeachSix tcpSix{tcpPose[0], tcpPose[1], tcpPose[2], tcpPose[3], tcpPose[4], tcpPose[5]};
    // One coordinate code drives two settings that do not carry the same frame. For code 2 the
    // force set keeps the base frame as work object and marks the tool through type 0, while the
    // impedance setting has no such type and takes the composed TCP pose as its user frame.
    struct HandTeachFrameCase {
        std::int32_t coordType;
        std::int32_t forceType;
        HandTeachSix forceTool, forceWobj, impedanceUser;
    } const cases[] = {
        {0, 1, frames.tool, zero, zero},
        {1, 1, frames.tool, frames.base, frames.base},
        {2, 0, frames.tool, frames.base, tcpSix},
        {3, 1, frames.tool, frames.user, frames.user},
        // A code of no frame: the robot base in both ways of teaching.
        {7, 1, frames.tool, zero, zero},
        {-1, 1, frames.tool, zero, zero},
    };
    for (const HandTeachFrameCase& c : cases) {
        SCOPED_TRACE(c.coordType);
        SensorHandTeachTask task;
        // Set directly because the code is looked at when the settings are built. Codes without a
        // frame, such as 7 and -1, are not an error there.
        task.coord_type = c.coordType;
        const ForceParameterSet set = task.teachingSet(frames, &model, true);
        EXPECT_EQ(set.type, c.forceType);
        expectHandTeachSix(set.tcp_bias, c.forceTool, "tcp_bias");
        expectHandTeachSix(set.wobj_bias, c.forceWobj, "wobj_bias");
        // Both settings come from the same task and frames. Tool, base and flange go into the
        // impedance setting unchanged for every code; the user frame is the one that depends on
        // it.
        const CartesianHandTeachSetting s = task.impedanceSetting(frames, &model);
        expectHandTeachSix(s.userFrame, c.impedanceUser, "user frame");
        expectHandTeachSix(s.toolFrame, frames.tool, "tool frame");
        expectHandTeachSix(s.baseFrame, frames.base, "base frame");
        expectHandTeachSix(s.referencePose, frames.flange, "reference pose");
    }
}

TEST_F(HandTeachTaskTest, ImpedanceSettingCarriesZonesLimitsAndFreeAxes) {
    // These two values decide the shoulder gain expected below: 150 - 20 = 130. The tolerance is
    // taken off once here, whereas the speed ceilings take theirs off twice.
    model.tcpForceLimit = 150.0;
    model.tcpForceTolerance = 20.0;
    // Ten distinct limits against the fixture's joint count of 6. The entries after the sixth must
    // come out as 0, not as the model's 160 to 190.
    model.jointTorqueLimit = {100, 110, 120, 130, 140, 150, 160, 170, 180, 190};
    // All ten positions are filled because, unlike the torque limits, the setting passes them on
    // without cutting at the joint count. They come from the robot state behind GlobalValue, since
    // the call itself gets just the frames and the model.
    for (std::size_t j = 0; j < 10; ++j) state.jointPosition[j] = 0.1 * static_cast<double>(j + 1);
    SensorHandTeachTask task;
    task.direction = {false, true, false, false, false, true};
    const CartesianHandTeachSetting s = task.impedanceSetting({}, &model);
    EXPECT_EQ(s.shoulderRadius, 0.2);
    EXPECT_EQ(s.elbowRange, 0.5);
    EXPECT_EQ(s.wristRange, 0.5);
    EXPECT_EQ(s.shoulderGain, 130.0);
    EXPECT_EQ(s.freeDirection, (std::array<std::int32_t, 6>{0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(s.jointTorqueLimit, (std::array<double, 10>{100, 110, 120, 130, 140, 150, 0, 0, 0, 0}))
        << "the robot's six joints";
    for (std::size_t j = 0; j < 10; ++j) EXPECT_EQ(s.jointPositions[j], state.jointPosition[j]);
}

// Force-control hand teaching from its first run to its end, by each way
// it can end.
// The levels divide mass and damping but not stiffness, and the law's floor
// (mass and damping at or below 0.001 count as 1) applies after them: a
// set of defaults that settles as given can run away at a level. Such a
// start is refused with the reason, the axis worked out at the level's
// gains, before anything reaches the controller; the same defaults at a
// level they settle with start.
TEST_F(HandTeachTaskTest, ALevelAtWhichTheLawRunsAwayStartsNothing) {
    // The condition worked in the rows is 0.004 x (2 x damping + 0.004 x stiffness) against 4 x
    // mass, with mass and damping taken after the level. The shipped defaults at level 100 have
    // 17.8 and 22.2, so 0.004 x 44.4 = 0.18 stands against 71 and leaves plenty of room.
    struct Row {
        const char* name;
        double mass, damp, stiff;  // the defaults on z
        std::int32_t level;
        bool refused;
    } const rows[] = {
        // given: 0.004 x (2 x 1 + 0.004 x 2e5) = 3.208 < 4 x 1; at level 100
        // (f 2.25) mass and damping 1 / 2.25: 0.004 x (0.89 + 800) > 1.78
        {"a spring at level 100", 1, 1, 2e5, 100, true},
        // at level 0 (f 0.25) mass and damping 4: 0.004 x (8 + 800) < 16
        {"the spring at level 0", 1, 1, 2e5, 0, false},
        // at level 100 mass 0.0018 and damping 0.00089, the law's 1:
        // 0.004 x 2 x 1 = 0.008 > 4 x 0.0018
        {"a damping under the floor at level 100", 0.004, 0.002, 0, 100, true},
        {"the shipped defaults at level 100", 40, 50, 0, 100, false},
    };
    RobotMotionPara::ForceControlPara& d = model.motionPara.force_control_para;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        resetFlags();
        drainErrors();
        port = HandTeachForcePort();
        // Only z is changed, and all three of its values are rewritten in each row, so nothing
        // carries over. The other axes keep the fixture's defaults, which settle, and the refusal
        // therefore has to name z.
        d.mass[2] = r.mass;
        d.damp[2] = r.damp;
        d.stiff[2] = r.stiff;
        // Set after resetFlags, which clears it. Without an active sensor the task would choose
        // the impedance mode and the admittance gains would not be what is tested.
        GlobalValue::s_data_robot.baseForceSensorConnected = true;
        // Repeats the row's level for six axes as list text, so 100 becomes
        // 100,100,100,100,100,100.
        std::string levels;
        for (int i = 0; i < 6; ++i) levels += (i ? "," : "") + std::to_string(r.level);
        auto task = teachByName(R"({"direction":[true,true,true,false,false,false],"level":[)" + levels + "]}");
        ASSERT_NE(task, nullptr);
        task->run(nullptr);
        // An accepted row stops here with its task still started. The next row's resetFlags and
        // new port clear what it set.
        if (!r.refused) {
            EXPECT_TRUE(task->started);
            EXPECT_EQ(port.restarts, 1);
            continue;
        }
        EXPECT_EQ(task->getTaskState(), Task::Error);
        // rfind with position 0 tests for a prefix, so the message must begin with the offending
        // axis and its mass.
        EXPECT_EQ(task->getErrorCode().rfind("z: mass ", 0), 0u) << task->getErrorCode();
        EXPECT_NE(task->getErrorCode().find("make the admittance law run away at the 4 ms cycle"), std::string::npos);
        EXPECT_TRUE(port.calls.empty()) << "nothing reached the controller";
        EXPECT_FALSE(GlobalValue::s_data_robot.handGuiding);
        EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load()) << "no force-controlled motion owns the arm";
        // Other records may be in the list as well; the row needs at least one with this message.
        // Draining also empties the list for the next row.
        bool recorded = false;
        for (const RCError& e : drainErrors()) recorded = recorded || std::string(e.message) == "Task refused";
        EXPECT_TRUE(recorded);
    }
}

TEST_F(HandTeachTaskTest, WithASensorItHoldsForceControlUntilItEnds) {
    // The ways to end fall into two groups. Stop, pause and a category-2 stop wind down through
    // the force controller and finish normally. The other safety stops and the loss of the sensors
    // end the task in error in the very run that notices them.
    enum class HandTeachEnd { kStop, kPause, kSafetyStop2, kSafetyStop0, kSafetyStop1, kZeroForceStop, kSensorsLost };
    struct HandTeachEndCase {
        const char* name;
        HandTeachEnd end;
        Task::StateTask state;
        // Safety stops in the error group have 0 here: they leave their reason in the task's error
        // code without raising a record. Losing the sensors does both.
        std::uint32_t code;  // raised record, 0 none
        bool waitsForPause;
    } const cases[] = {
        {"stop", HandTeachEnd::kStop, Task::Finished, 0, true},
        {"pause ends it as a stop does", HandTeachEnd::kPause, Task::Finished, 0, true},
        {"category-2 stop pauses it", HandTeachEnd::kSafetyStop2, Task::Finished, 0, true},
        {"category-0 stop", HandTeachEnd::kSafetyStop0, Task::Error, 0, false},
        {"category-1 stop", HandTeachEnd::kSafetyStop1, Task::Error, 0, false},
        {"zero-force stop", HandTeachEnd::kZeroForceStop, Task::Error, 0, false},
        {"both sensors lost", HandTeachEnd::kSensorsLost, Task::Error, 0x00100003u, false},
    };
    DataBlock& data = GlobalValue::s_data_robot;
    for (const HandTeachEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetFlags();
        // Also puts back `paused`, the look count and the call log, which the previous row may
        // have changed.
        port = HandTeachForcePort();
        data.baseForceSensorConnected = true;
        GlobalValue::s_forceteach_param.load_mass = 1.5;
        GlobalValue::s_forceteach_param.teach_point = {0, 0, 0.12, 0, 0, 0};
        auto task = teachByName(R"({"direction":[true,true,true,false,false,false],"level":[50,50,50,50,50,50]})");
        ASSERT_NE(task, nullptr);
        task->run(nullptr);
        EXPECT_EQ(task->teach_mode, SensorHandTeachTask::kWithSensor);
        EXPECT_TRUE(task->started);
        EXPECT_FALSE(task->isEnded());
        // Comparing the whole list checks the order and that nothing else was called. Parameters,
        // tool, guard and wait logic have to be in place before the restart, and an extra
        // "activate" would fail the row as well.
        EXPECT_EQ(port.calls, (std::vector<std::string>{"store", "tool", "guard off", "wait logic", "restart"}));
        EXPECT_EQ(port.logic, (std::array<std::uint32_t, kForceWaitKinds>{}));
        EXPECT_EQ(port.stored.direction, (std::array<std::int32_t, 6>{1, 1, 1, 0, 0, 0}));
        EXPECT_EQ(port.setting.bodies[0], 1.5) << "the force-teach load is the tool body";
        expectHandTeachSix(port.setting.tcp_bias, {0, 0, 0.12, 0, 0, 0}, "teach point");
        EXPECT_TRUE(data.forceControlActive);
        EXPECT_TRUE(data.handGuiding);
        EXPECT_TRUE(GlobalValue::s_moving_with_force_control.load());

        // A second run without any event must neither end the task nor restart the controller
        // again, which would interrupt the guiding on each cycle.
        task->run(nullptr);
        EXPECT_FALSE(task->isEnded()) << "held while nothing ends it";
        EXPECT_EQ(port.restarts, 1);

        // The event happens between two runs, as it would between two cycles. For the lost
        // sensors, clearing the base sensor is enough because the end sensor was never connected
        // in this test.
        switch (c.end) {
            case HandTeachEnd::kStop: task->setTaskStateCommand(TSC_Stop); break;
            case HandTeachEnd::kPause: task->setTaskStateCommand(TSC_Pause); break;
            case HandTeachEnd::kSafetyStop2: GlobalValue::s_safety_stop2 = true; break;
            case HandTeachEnd::kSafetyStop0: GlobalValue::s_safety_stop0 = true; break;
            case HandTeachEnd::kSafetyStop1: GlobalValue::s_safety_stop1 = true; break;
            case HandTeachEnd::kZeroForceStop: GlobalValue::s_safety_zfstop = true; break;
            case HandTeachEnd::kSensorsLost: data.baseForceSensorConnected = false; break;
        }
        // This run notices the event. A winding-down end gives up the moving flag at once but
        // keeps force control active, because the arm is still held by the controller until it
        // reports rest.
        task->run(nullptr);
        if (c.waitsForPause) {
            EXPECT_FALSE(task->isEnded()) << "waits for the force controller to come to rest";
            EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load()) << "the wind-down has begun";
            EXPECT_TRUE(data.forceControlActive);
            port.paused = true;
            // The next run sees the pause done, restarts the controller and looks for the first
            // time, which uses up the one false answer. The run after that gets true and ends. Two
            // restarts in all: one at the start, one in the wind-down.
            port.restartLooksLeft = 1;
            task->run(nullptr);
            EXPECT_FALSE(task->isEnded()) << "and for its restart";
            task->run(nullptr);
            EXPECT_EQ(port.restarts, 2);
        }
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), c.state);
        // A halting stop's end names the stop.
        const char* stopReason = c.end == HandTeachEnd::kSafetyStop0   ? "Safety stop 0 is active"
                                 : c.end == HandTeachEnd::kSafetyStop1 ? "Safety stop 1 is active"
                                 : c.end == HandTeachEnd::kZeroForceStop ? "The zero-force stop is active"
                                                                        : nullptr;
        if (stopReason != nullptr) { EXPECT_EQ(task->getErrorCode(), stopReason); }
        if (c.end == HandTeachEnd::kSensorsLost) { EXPECT_EQ(task->getErrorCode(), "No force sensor is activated"); }
        // Whichever way it ended, the task must have given back all flags it took at its start. A
        // flag left behind would make the arm look guided or force-controlled after the end.
        EXPECT_FALSE(data.forceControlActive);
        EXPECT_FALSE(data.handGuiding);
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control.load());
        EXPECT_FALSE(task->started);
        const std::vector<RCError> errors = drainErrors();
        if (c.code == 0) {
            // The streamed text is evaluated when the expectation fails, and then the list is not
            // empty, so front() is not reached on an empty vector.
            EXPECT_TRUE(errors.empty()) << errors.front().message;
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].code, c.code);
            EXPECT_STREQ(errors[0].message, "Activate force control fail");
            EXPECT_STREQ(errors[0].detail, "No force sensor is activated");
            EXPECT_EQ(errors[0].event, RCError::PAUSE);
        }
    }
}

// A force-controlled move already running refuses hand teaching; the move
// keeps its flag and force control stays as the move has it.
TEST_F(HandTeachTaskTest, ARunningForceControlledMoveRefusesItAndKeepsItsFlag) {
    DataBlock& data = GlobalValue::s_data_robot;
    // The flags are set by hand as a running move would have them. The sensor is connected so that
    // a missing one cannot be the reason for the refusal.
    data.endForceSensorConnected = true;
    data.forceControlActive = true;
    GlobalValue::s_moving_with_force_control = true;
    auto task = teachByName(R"({"direction":[true,true,true,true,true,true],"level":[50,50,50,50,50,50]})");
    ASSERT_NE(task, nullptr);
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Error);
    // Every other end of sensor teaching clears these two flags. This refusal must not pass
    // through that clean-up, because the flags belong to the move, and clearing them would take
    // force control away from an arm in motion.
    EXPECT_TRUE(GlobalValue::s_moving_with_force_control.load()) << "the move still runs under force control";
    EXPECT_TRUE(data.forceControlActive);
    EXPECT_FALSE(data.handGuiding);
    EXPECT_TRUE(port.calls.empty()) << "the controller's set is the move's";
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, 0x00100007u);
    EXPECT_STREQ(errors[0].message, "Sensor handteach error");
    EXPECT_STREQ(errors[0].detail, "A move task is in process");
    EXPECT_EQ(task->getErrorCode(), "A move task is in process");
}

// The end sensor is re-zeroed so that it reads the force-teach load's
// weight; with both sensors active the base sensor keeps its zero. The
// chain is one massless joint with the flange on the base, so the weight
// follows from statics: force -m g along z, moment c x f.
TEST_F(HandTeachTaskTest, StartZeroesTheEndSensorToTheForceTeachLoad) {
    ForceSensor end(0.004), base(0.004);
    // The fixture does not save the sensor pointers, so this test keeps them itself and puts them
    // back at its end; the replacements are local objects.
    ForceSensor* savedEnd = GlobalValue::s_end_force_sensor_.load();
    ForceSensor* savedBase = GlobalValue::s_base_force_sensor_.load();
    GlobalValue::s_end_force_sensor_ = &end;
    GlobalValue::s_base_force_sensor_ = &base;
    // Matches the one-segment chain below. With the fixture's six joints the count and the chain
    // would disagree.
    GlobalValue::s_joint_count = 1;
    JointStatus& joint = GlobalValue::s_data_robot.joints[0];
    // At rest, so that the expected wrench holds the weight alone and no inertial part.
    relaxedStore(joint.position, 0.0f);
    relaxedStore(joint.velocity, 0.0f);
    relaxedStore(joint.acceleration, 0.0f);
    v::kdl::Chain chain;
    chain.addSegment(v::kdl::Segment());
    model.chain = &chain;
    RobotModel::CoordinateRecord record;
    record.gravity = {0.0, 0.0, -kHandTeachG};
    // Differs from the taught load on purpose: with this mass the end sensor would read -39.24 N
    // along z instead of -19.62 N.
    record.tool.tool.mass = 4.0;  // the present tool, not the one taught with
    model.coordinate.publish(record);
    ForceTeachParam& teach = GlobalValue::s_forceteach_param;
    teach = ForceTeachParam();
    teach.load_mass = 2.0;
    teach.load_mass_center = {0.01, -0.02, 0.05};

    // No component is zero, so a sensor that was left alone can be told from one that was zeroed,
    // on each axis.
    const double start[6] = {3, -4, 5, 0.5, -0.25, 0.125};
    v::mbl::Vector6 reading;
    for (int i = 0; i < 6; ++i) reading(i) = start[i];
    ASSERT_TRUE(end.setForceValue(reading));
    ASSERT_TRUE(base.setForceValue(reading));
    end.getForceValue();
    base.getForceValue();

    GlobalValue::s_data_robot.endForceSensorConnected = true;
    GlobalValue::s_data_robot.baseForceSensorConnected = true;
    SensorHandTeachTask task;
    task.run(nullptr);
    ASSERT_TRUE(task.started);
    const v::mbl::Vector6 e = end.getForceValue();
    const v::mbl::Vector6 b = base.getForceValue();
    const double fz = -2.0 * kHandTeachG;
    // With fz = -2 x 9.81 = -19.62 N and c = (0.01, -0.02, 0.05) m, the product gives moments of
    // 0.3924 and 0.1962 N m about x and y and none about z. The 0.05 along z drops out because it
    // is parallel to the force.
    const double expected[6] = {0, 0, fz, -0.02 * fz, -0.01 * fz, 0};  // c x (0, 0, fz)
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(e(i), expected[i], 1e-9) << "end " << i;
        EXPECT_NEAR(b(i), start[i], 1e-12) << "base " << i;
    }
    task.setTaskStateCommand(TSC_Stop);
    // With the pause already reported and no restart looks left, pause, restart and end all pass
    // in the one run below.
    port.paused = true;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    // The model held a raw pointer to the local chain, and the model outlives this test body.
    model.chain = nullptr;
    GlobalValue::s_end_force_sensor_ = savedEnd;
    GlobalValue::s_base_force_sensor_ = savedBase;
}

// Without a sensor: the first run checks and hands the setting over, the
// next requests mode 4, a stop waits for the controller to leave it.
TEST_F(HandTeachTaskTest, WithoutASensorItRunsTheImpedanceModeUntilItEnds) {
    enum class HandTeachImpedanceEnd { kStop, kPause, kSafetyStop2, kSafetyStop0, kSafetyStop1 };
    struct HandTeachImpedanceCase {
        const char* name;
        HandTeachImpedanceEnd end;
        Task::StateTask state;
        bool windsDown;
    } const cases[] = {
        {"stop", HandTeachImpedanceEnd::kStop, Task::Finished, true},
        {"pause", HandTeachImpedanceEnd::kPause, Task::Finished, true},
        {"category-2 stop", HandTeachImpedanceEnd::kSafetyStop2, Task::Finished, true},
        {"category-0 stop", HandTeachImpedanceEnd::kSafetyStop0, Task::Error, false},
        {"category-1 stop", HandTeachImpedanceEnd::kSafetyStop1, Task::Error, false},
    };
    DataBlock& data = GlobalValue::s_data_robot;
    for (const HandTeachImpedanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetFlags();
        // resetFlags does not touch the motion double, so its counters and both modes go back to
        // their start here, before the next row counts on them.
        motion.settings = 0;
        motion.inits = 0;
        motion.requestedMode = 0;
        motion.activeMode = 0;
        auto task = teachByName(R"({"direction":[true,false,false,false,false,false],"level":[50,50,50,50,50,50]})");
        ASSERT_NE(task, nullptr);
        task->run(nullptr);
        EXPECT_EQ(task->teach_mode, SensorHandTeachTask::kWithoutSensor);
        EXPECT_EQ(motion.settings, 1);
        EXPECT_EQ(motion.lastScale, 1.0);
        // Checking and asking for the mode are split over two runs, so the controller has the
        // setting before it is told to use it.
        EXPECT_EQ(motion.requestedMode.load(), 0) << "the mode is asked for from the next run";
        EXPECT_TRUE(task->started);
        data.endForceSensorConnected = true;  // a sensor that comes later changes nothing
        task->run(nullptr);
        EXPECT_EQ(task->teach_mode, SensorHandTeachTask::kWithoutSensor);
        EXPECT_EQ(motion.requestedMode.load(), MotionController::kCartesianHandTeach);
        EXPECT_EQ(task->getTaskState(), Task::Running);
        EXPECT_TRUE(data.handGuiding);
        EXPECT_TRUE(port.calls.empty()) << "force control untouched";
        // Plays the controller having entered the mode. From here the task has something to wait
        // for when it is asked to stop.
        motion.activeMode = MotionController::kCartesianHandTeach;

        switch (c.end) {
            case HandTeachImpedanceEnd::kStop: task->setTaskStateCommand(TSC_Stop); break;
            case HandTeachImpedanceEnd::kPause: task->setTaskStateCommand(TSC_Pause); break;
            case HandTeachImpedanceEnd::kSafetyStop2: GlobalValue::s_safety_stop2 = true; break;
            case HandTeachImpedanceEnd::kSafetyStop0: GlobalValue::s_safety_stop0 = true; break;
            case HandTeachImpedanceEnd::kSafetyStop1: GlobalValue::s_safety_stop1 = true; break;
        }
        task->run(nullptr);
        // Every end withdraws the mode request in the same run. What differs is whether the task
        // then waits for the controller to follow.
        EXPECT_EQ(motion.requestedMode.load(), 0);
        if (c.windsDown) {
            EXPECT_FALSE(task->isEnded()) << "waits while the controller winds down";
            // The controller has left the mode, which is what the winding-down task was waiting
            // for. It may finish now without initialising the controller.
            motion.activeMode = 0;
            task->run(nullptr);
            EXPECT_EQ(motion.inits, 0);
        } else {
            // A halting stop does not wait for activeMode, which still shows the teaching mode
            // here. It initialises the controller once and ends in the same run.
            EXPECT_EQ(motion.inits, 1);
        }
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(task->getTaskState(), c.state);
        // A halting stop's end names the stop.
        const char* stopReason = c.end == HandTeachImpedanceEnd::kSafetyStop0   ? "Safety stop 0 is active"
                                 : c.end == HandTeachImpedanceEnd::kSafetyStop1 ? "Safety stop 1 is active"
                                                                                : "";
        // The empty text for the other ends is compared too, so a normal finish must leave no
        // error code.
        EXPECT_EQ(task->getErrorCode(), stopReason);
        EXPECT_FALSE(data.handGuiding);
        EXPECT_FALSE(task->started);
        EXPECT_TRUE(drainErrors().empty());
    }
}

TEST_F(HandTeachTaskTest, WithoutASensorTheFirstRunRefusesWhatCannotBeGuided) {
    enum class HandTeachRefusal { kSimulation, kGravity, kSingular };
    struct HandTeachRefusalCase {
        const char* name;
        HandTeachRefusal why;
        const char* detail;
    } const cases[] = {
        {"simulation mode", HandTeachRefusal::kSimulation, "Robot in simulation mode, please recover to real mode"},
        {"joint 4 torque off its gravity torque by more than a fifth of its limit", HandTeachRefusal::kGravity,
         "Unkonwn external force detected, check tcp load parameters"},
        {"near a singularity", HandTeachRefusal::kSingular, "Force control encountered singularity"},
    };
    // Makes the allowed difference between measured and gravity torque 100 / 5 = 20 N m on every
    // joint.
    model.jointTorqueLimit.fill(100.0);
    for (const HandTeachRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetFlags();
        motion.settings = 0;
        motion.singular = 0;
        state.gravityTorque.fill(0.0);
        state.jointTorque.fill(0.0);
        GlobalValue::s_handteach_param.check_gravity = true;
        // Within the bound on every joint: 20 N m is exactly a fifth.
        state.jointTorque = {20, -20, 19, 0, 0, 0};
        // Each row adds a single cause. Since exactly one record with that cause's text is
        // expected, the other checks must have let the state pass, including the joints at exactly
        // 20 and -20. The bound is therefore inclusive and works on the magnitude; 20.001 on joint
        // 4 goes past it.
        switch (c.why) {
            case HandTeachRefusal::kSimulation: GlobalValue::s_data_robot.simulation = true; break;
            case HandTeachRefusal::kGravity: state.jointTorque[3] = 20.001; break;
            case HandTeachRefusal::kSingular: motion.singular = 2; break;
        }
        SensorHandTeachTask task;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        EXPECT_FALSE(GlobalValue::s_data_robot.handGuiding);
        // A refusal has to come before the handover, so the controller holds no setting from a
        // teaching that did not start.
        EXPECT_EQ(motion.settings, 0);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 0x00030007u);
        EXPECT_STREQ(errors[0].message, "Handing move error");
        EXPECT_STREQ(errors[0].detail, c.detail);
        EXPECT_EQ(task.getErrorCode(), c.detail);
    }
    // The gravity check only when the hand-teach settings ask for it.
    resetFlags();
    // 50 N m is well past the 20 allowed, so this start succeeds just because the check is
    // switched off. The singularity code is cleared separately, as resetFlags leaves it alone.
    state.jointTorque[3] = 50.0;
    GlobalValue::s_handteach_param.check_gravity = false;
    motion.singular = 0;
    SensorHandTeachTask unchecked;
    unchecked.run(nullptr);
    EXPECT_TRUE(unchecked.started);
    EXPECT_TRUE(drainErrors().empty());
}

// After its first run, hand teaching only tests flags and writes a few,
// in either way: the slow cycle's later runs allocate nothing, the last
// one with the end included.
TEST_F(HandTeachTaskTest, RunsAfterTheFirstAllocateNothing) {
    for (const bool withSensor : {true, false}) {
        SCOPED_TRACE(withSensor ? "with a sensor" : "without one");
        resetFlags();
        // The assignment takes over the new port's reserved log. The restart during the measured
        // stop adds an entry, and without that room the log might grow and count as an allocation.
        port = HandTeachForcePort();
        // Kept at 0 so that the stop without a sensor finds the controller already out of the mode
        // and finishes in one run, as `paused` does for the other way.
        motion.activeMode = 0;
        GlobalValue::s_data_robot.endForceSensorConnected = withSensor;
        SensorHandTeachTask task;
        task.direction = {true, true, true, false, false, false};
        task.run(nullptr);
        ASSERT_TRUE(task.started);
        port.paused = true;
        std::size_t allocations = 0;
        {
            // Opened after the first run, which may allocate while it builds its settings. The
            // count is taken inside the scope and checked outside, so the expectations' own
            // allocations stay out of it.
            const brix::test::ThreadAllocScope scope;
            for (int k = 0; k < 50; ++k) task.run(nullptr);
            task.setTaskStateCommand(TSC_Stop);
            task.run(nullptr);
            allocations = scope.count();
        }
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        EXPECT_EQ(allocations, 0u);
    }
}

// ---- payload identification ----

struct HandTeachLoad {
    double mass;
    std::array<double, 3> centre;  // m, sensor frame
};

// Both generators, for poses and for readings, turn a pose into a frame here, so they share one
// angle convention. A second convention in either would make the readings disagree with the
// orientations.
v::mbl::Frame handTeachFrame(const HandTeachSix& p) {
    return v::mbl::Frame::fromCartVector(v::mbl::Vector6{p[0], p[1], p[2], p[3], p[4], p[5]}, v::mbl::XYZ_FIXED);
}

// Four flange orientations wide apart (RPY type 0), and the TCP poses of a
// tool `tool` on them.
const std::array<HandTeachSix, 4> kHandTeachFlanges = {{{0.4, 0.0, 0.5, 3.14159, 0.0, 0.0},
                                                        {0.4, 0.1, 0.5, 2.3, 0.0, 0.0},
                                                        {0.3, 0.0, 0.6, 3.14159, 0.8, 0.0},
                                                        {0.4, -0.1, 0.4, -2.4, -0.5, 0.0}}};

FcLoadCalibTask::Rows handTeachTcpPoses(const HandTeachSix& tool) {
    FcLoadCalibTask::Rows rows{};
    for (std::size_t k = 0; k < 4; ++k) {
        // Flange times tool, in that order, gives the TCP pose that a request reports. With a zero
        // tool the result is the flange pose itself, which the failure test uses.
        const v::mbl::Frame tcp(handTeachFrame(kHandTeachFlanges[k]).homogeneous * handTeachFrame(tool).homogeneous);
        const v::mbl::Vector6 v = tcp.toCartVector(v::mbl::XYZ_FIXED);
        for (int i = 0; i < 6; ++i) rows[k][static_cast<std::size_t>(i)] = v[i];
    }
    return rows;
}

// The sensor's readings of `load` in the four flange orientations (sensor
// on the flange, gravity -g z in the base): F = R^T (0, 0, -m g) + offset,
// M = c x (R^T (0, 0, -m g)) + offset, plus a fixed pattern of noise.
FcLoadCalibTask::Rows handTeachReadings(const HandTeachLoad& load, const HandTeachSix& offset, double forceNoise,
                                        double torqueNoise) {
    // No entry is larger than 1 in magnitude, so the noise arguments are upper bounds on each
    // value's error. The pattern is fixed, so a tolerance that holds once holds on each run.
    static const double kPattern[4][6] = {{1, -1, 0.5, -0.5, 1, -1},
                                          {-0.5, 1, -1, 1, -0.5, 0.5},
                                          {1, 0.5, -1, -1, 0.5, 1},
                                          {-1, -0.5, 1, 0.5, -1, -0.5}};
    FcLoadCalibTask::Rows rows{};
    const v::mbl::Vector3 c{load.centre[0], load.centre[1], load.centre[2]};
    for (std::size_t k = 0; k < 4; ++k) {
        const v::mbl::Matrix3 R = handTeachFrame(kHandTeachFlanges[k]).rotation.matrix;
        // The transpose turns the weight from the base into the sensor frame. In the first
        // orientation the flange is turned about half a turn about x, so a 2 kg load reads about
        // +19.6 N along its z axis instead of -19.6.
        const v::mbl::Vector3 f = R.transpose() * v::mbl::Vector3{0, 0, -load.mass * kHandTeachLoadG};
        // The moment comes from the exact force. Noise and offset are added afterwards,
        // separately, so a force error does not carry a matching moment error.
        const v::mbl::Vector3 m = c.cross(f);
        for (int i = 0; i < 3; ++i) {
            rows[k][static_cast<std::size_t>(i)] = f[i] + offset[static_cast<std::size_t>(i)] + forceNoise * kPattern[k][i];
            rows[k][static_cast<std::size_t>(3 + i)] =
                m[i] + offset[static_cast<std::size_t>(3 + i)] + torqueNoise * kPattern[k][3 + i];
        }
    }
    return rows;
}

// Adds to the teaching fixture the tool setting and the request building that payload
// identification needs. The result depends on both: the task takes the TCP poses from the request
// and the tool from the model.
class HandTeachLoadCalibTest : public HandTeachTaskTest {
protected:
    void setTool(const HandTeachSix& pose) {
        // A new record is published with the tool pose filled in and the rest at its defaults, so
        // each call replaces the whole coordinate setting, not just the tool.
        RobotModel::CoordinateRecord record;
        record.tool.coordinate.pose = pose;
        model.coordinate.publish(record);
    }
    // Goes through JSON so that reading the request is part of the test. That rules out NaN
    // readings, which JSON cannot express; the failure test sets the fields directly for that
    // reason.
    static std::shared_ptr<FcLoadCalibTask> calibByName(const FcLoadCalibTask::Rows& readings,
                                                       const FcLoadCalibTask::Rows& poses) {
        auto task = std::dynamic_pointer_cast<FcLoadCalibTask>(TaskBeanFactory::createTaskByName("fcLoadCalib"));
        if (!task) return nullptr;
        auto rows = [](const FcLoadCalibTask::Rows& r) {
            std::string text = "[";
            for (std::size_t k = 0; k < 4; ++k) {
                text += k ? ",[" : "[";
                for (std::size_t i = 0; i < 6; ++i) {
                    char v[40];
                    // 17 significant digits bring a double back unchanged, which the 1e-9
                    // tolerances rely on. The longest text, with comma, sign, point and exponent,
                    // needs about 25 characters, so 40 is enough.
                    std::snprintf(v, sizeof v, "%s%.17g", i ? "," : "", r[k][i]);
                    text += v;
                }
                text += "]";
            }
            return text + "]";
        };
        task->fromString(R"({"id":3,"task":"fcLoadCalib","req":{"calib_data":)" + rows(readings) +
                         R"(,"end_orient":)" + rows(poses) + "}}");
        return task;
    }
};

// The tool turns the TCP away from the flange: the task must undo it
// before the orientations reach the identification.
constexpr HandTeachSix kHandTeachTool = {0.02, 0.0, 0.15, 0.0, 0.5, 0.3};

TEST_F(HandTeachLoadCalibTest, RecoversAKnownLoadFromReadingsWithAndWithoutNoise) {
    GlobalValue::s_data_robot.endForceSensorConnected = true;
    // The same tool that the poses are built with. The task has to take it off each pose to get
    // back to the flange orientations behind the readings.
    setTool(kHandTeachTool);
    const HandTeachLoad load{2.0, {0.01, -0.02, 0.08}};
    // Noise of at most 0.05 N and 0.005 N m on each value: the mass comes
    // from the fitted gravity, a least-squares mean of the four readings'
    // forces, so it is off by at most about 0.05 N / 9.8 m/s^2 per
    // reading; the centre by the torque noise over the 19.6 N weight,
    // 0.25 mm, plus the force noise times the lever arm of 8 cm.
    struct HandTeachCalibCase {
        const char* name;
        HandTeachSix offset;
        double forceNoise, torqueNoise;
        // For the noisy row the mass tolerance is four times 0.05 / 9.8, or 0.0204 kg. The
        // centre's two parts are 0.005 / 19.6 = 0.26 mm and 0.05 x 0.08 / 19.6 = 0.20 mm for one
        // reading, so 2 mm leaves a margin for how the fit combines them.
        double massTol, centreTol;
    } const cases[] = {
        {"exact readings", {}, 0.0, 0.0, 1e-9, 1e-9},
        {"a constant sensor offset cancels", {3, -2, 5, 0.2, -0.1, 0.05}, 0.0, 0.0, 1e-9, 1e-9},
        {"noisy readings", {1, 1, -1, 0.1, 0.1, 0.1}, 0.05, 0.005, 4 * 0.05 / 9.8, 2e-3},
    };
    for (const HandTeachCalibCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = calibByName(handTeachReadings(load, c.offset, c.forceNoise, c.torqueNoise),
                                handTeachTcpPoses(kHandTeachTool));
        ASSERT_NE(task, nullptr);
        task->run(nullptr);
        // drainErrors stands in the failure message and runs only on a failure. The passing rows
        // therefore leave the list as it is, and the check after the loop covers all of them.
        ASSERT_EQ(task->getTaskState(), Task::Finished) << drainErrors().size();
        EXPECT_NEAR(task->mass, load.mass, c.massTol);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(task->mass_center[i], load.centre[i], c.centreTol) << i;
        rapidjson::Document reply;
        // Full precision makes the parser return the nearest double. The default mode may be off
        // in the last digits, and the exact comparisons below would then fail although the reply
        // is right.
        reply.Parse<rapidjson::kParseFullPrecisionFlag>(task->toString().c_str());
        ASSERT_TRUE(reply.IsObject());
        EXPECT_EQ(reply["id"].GetInt(), 3);
        EXPECT_STREQ(reply["task"].GetString(), "fcLoadCalib");
        const rapidjson::Value& res = reply["res"];
        EXPECT_TRUE(res["success"].GetBool());
        EXPECT_EQ(res["mass"].GetDouble(), task->mass);
        ASSERT_EQ(res["mass_center"].Size(), 3u);
        for (rapidjson::SizeType i = 0; i < 3; ++i) EXPECT_EQ(res["mass_center"][i].GetDouble(), task->mass_center[i]);
    }
    EXPECT_TRUE(drainErrors().empty());

    // The same poses read with another tool: other flange orientations,
    // another (wrong) result.
    setTool({});
    auto other = calibByName(handTeachReadings(load, {}, 0, 0), handTeachTcpPoses(kHandTeachTool));
    other->run(nullptr);
    // Adds the errors in kg and in m into one number, which is enough to tell a wrong result from
    // a right one. The run may instead refuse the poses, and both outcomes count.
    const double off = std::fabs(other->mass - load.mass) + std::fabs(other->mass_center[0] - load.centre[0]) +
                       std::fabs(other->mass_center[1] - load.centre[1]) + std::fabs(other->mass_center[2] - load.centre[2]);
    EXPECT_TRUE(other->getTaskState() != Task::Finished || off > 1e-3) << off;
    // The run above may have raised a record, depending on how it ended.
    drainErrors();
}

TEST_F(HandTeachLoadCalibTest, FailuresEndInErrorWithZeroResults) {
    setTool({});
    const HandTeachLoad load{1.5, {0.0, 0.01, 0.05}};
    const FcLoadCalibTask::Rows good = handTeachReadings(load, {}, 0, 0);
    const FcLoadCalibTask::Rows poses = handTeachTcpPoses({});
    // Pose 4 turned 5 degrees from pose 2 about its own x axis.
    FcLoadCalibTask::Rows close24 = poses;
    {
        // Multiplying on the right turns the pose about its own axis, not about the base's. The
        // result replaces index 3, which the error text calls point 4, and it is compared with
        // index 1, point 2.
        const v::mbl::Frame near(handTeachFrame(kHandTeachFlanges[1]).homogeneous *
                                 handTeachFrame({0, 0, 0, 5.0 * 3.14159265358979 / 180.0, 0, 0}).homogeneous);
        const v::mbl::Vector6 v = near.toCartVector(v::mbl::XYZ_FIXED);
        for (int i = 0; i < 6; ++i) close24[3][static_cast<std::size_t>(i)] = v[i];
    }
    // Nothing on the sensor: every reading alike, the fit has no number.
    FcLoadCalibTask::Rows unloaded{};
    for (auto& row : unloaded) row = {1, 2, 3, 0.1, 0.2, 0.3};
    FcLoadCalibTask::Rows notANumber = good;
    notANumber[2][1] = std::nan("");
    // Moments of 1e5 N m on top: the centre of mass kilometres away.
    FcLoadCalibTask::Rows farCentre = good;
    // The changes differ from reading to reading, because an equal amount on all of them would
    // cancel like a sensor offset. Against a weight of 1.5 x 9.8 = 14.7 N, 1e5 N m means a lever
    // arm of about 6.8 km.
    farCentre[1][3] += 1e5;
    farCentre[2][3] -= 1e5;
    farCentre[3][4] += 1e5;
    struct HandTeachCalibFailure {
        const char* name;
        bool sensorActive;
        FcLoadCalibTask::Rows readings, poses;
        const char* detail;
    } const cases[] = {
        {"end sensor not active", false, good, poses, "End force sensor is not activated"},
        {"poses 2 and 4 five degrees apart", true, good, close24,
         "Posture displacement between point 2 and point 4 less than 10 degrees"},
        {"no load: the fit gives no number", true, unloaded, poses, "Wrong posture setting"},
        {"a reading not a number", true, notANumber, poses, "Wrong posture setting"},
        {"a centre no payload setter takes", true, farCentre, poses, "Wrong posture setting"},
    };
    for (const HandTeachCalibFailure& c : cases) {
        SCOPED_TRACE(c.name);
        // Written for each row, since only the first one is about the missing sensor and would
        // otherwise leave it disconnected for the others.
        GlobalValue::s_data_robot.endForceSensorConnected = c.sensorActive;
        FcLoadCalibTask task;
        task.calib_data = c.readings;
        task.end_orient = c.poses;
        // Stale results from an imagined earlier run. They have to be zeroed by the failure, so
        // that a caller who overlooks the error does not take an old payload for a new one.
        task.mass = 9.0;
        task.mass_center = {1, 1, 1};
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        EXPECT_EQ(task.mass, 0.0);
        EXPECT_EQ(task.mass_center, (std::array<double, 3>{}));
        rapidjson::Document reply;
        // The default precision is enough here, because the one number compared is exactly 0.
        reply.Parse(task.toString().c_str());
        ASSERT_TRUE(reply.IsObject());
        EXPECT_FALSE(reply["res"]["success"].GetBool());
        EXPECT_EQ(reply["res"]["mass"].GetDouble(), 0.0);
        EXPECT_STREQ(reply["res"]["error"].GetString(), c.detail) << "the reply says why";
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 0x00100008u);
        EXPECT_STREQ(errors[0].message, "Load calibration error");
        EXPECT_STREQ(errors[0].detail, c.detail);
        EXPECT_EQ(errors[0].event, RCError::PAUSE);
    }
}

TEST_F(HandTeachLoadCalibTest, RequestsNeedFourRowsOfSixNumbers) {
    struct HandTeachCalibRead {
        const char* name;
        const char* req;
        bool refused;
    } const cases[] = {
        {"four rows of six, extras ignored",
         R"({"calib_data":[[1,2,3,4,5,6,7],[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6],[9,9,9,9,9,9]],)"
         R"("end_orient":[[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0.5,0,0,0,0,1]]})",
         false},
        {"three rows", R"({"calib_data":[[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6]],)"
                       R"("end_orient":[[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]})",
         true},
        {"a row of five", R"({"calib_data":[[1,2,3,4,5,6],[1,2,3,4,5],[1,2,3,4,5,6],[1,2,3,4,5,6]],)"
                          R"("end_orient":[[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]})",
         true},
        {"a text in a row", R"({"calib_data":[[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6]],)"
                            R"("end_orient":[[0,0,0,0,0,0],[0,0,0,"0",0,0],[0,0,0,0,0,0],[0,0,0,0,0,0]]})",
         true},
        {"end_orient missing", R"({"calib_data":[[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6],[1,2,3,4,5,6]]})", true},
    };
    for (const HandTeachCalibRead& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = std::dynamic_pointer_cast<FcLoadCalibTask>(TaskBeanFactory::createTaskByName("fcLoadCalib"));
        ASSERT_NE(task, nullptr);
        const std::string text = std::string(R"({"id":3,"task":"fcLoadCalib","req":)") + c.req + "}";
        if (c.refused) {
            EXPECT_THROW(task->fromString(text), std::logic_error);
            // In the row with a text in end_orient, and in the one without end_orient, calib_data
            // is valid by itself. It must still be empty afterwards, so both tables are checked
            // before either is stored.
            EXPECT_EQ(task->calib_data, FcLoadCalibTask::Rows{}) << "nothing stored";
            continue;
        }
        task->fromString(text);
        // The first row had a seventh number and the list a fifth row; both are dropped without
        // refusing the request.
        EXPECT_EQ(task->calib_data[0], (HandTeachSix{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(task->end_orient[3], (HandTeachSix{0.5, 0, 0, 0, 0, 1}));
        // Compared character by character, spelling and spaces included, so any change to the
        // description's text has to be made here as well. Numbers appear with six decimals.
        EXPECT_EQ(task->getDescribe(),
                  "FcLiadCalibTaskft_data:{1.000000,2.000000,3.000000,4.000000,5.000000,6.000000 },"
                  "{1.000000,2.000000,3.000000,4.000000,5.000000,6.000000 },"
                  "{1.000000,2.000000,3.000000,4.000000,5.000000,6.000000 },"
                  "{1.000000,2.000000,3.000000,4.000000,5.000000,6.000000 } "
                  "end_pose:{0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 },"
                  "{0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 },"
                  "{0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 },"
                  "{0.500000,0.000000,0.000000,0.000000,0.000000,1.000000 } ");
    }
    // A failed run's reply still carries the result keys.
    FcLoadCalibTask fresh;
    // This task has not run at all, so the reply must get its mass and three-element centre from
    // the initial values, and a reader can rely on both keys whatever the outcome.
    rapidjson::Document reply;
    reply.Parse(fresh.toString().c_str());
    ASSERT_TRUE(reply.IsObject());
    EXPECT_TRUE(reply["res"].HasMember("mass"));
    EXPECT_EQ(reply["res"]["mass_center"].Size(), 3u);
}

}  // namespace
}  // namespace rc::control
