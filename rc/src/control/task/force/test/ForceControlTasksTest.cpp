// The force-control parameter tasks and force-control mode: the parameter
// sets they hand to the force controller (direction codes, damping, speed
// bounds and their ceiling, the hand-teach scaling), the force-teach record,
// what the requests read or refuse, and the mode held by "enableForceControl"
// until a stop, a safety stop or the loss of both sensors.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/model/DataBlock.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "kdl/Chain.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/force/ForceControlTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

using Six = std::array<double, 6>;
using Codes = std::array<std::int32_t, 6>;
// Absolute tolerance for values the tasks compute. Sums such as 1.5 - 2 * 0.1 need not come out as
// the exact double of 1.3, so they are compared as near, not equal.
constexpr double kTol = 1e-12;

// Stands in for the force controller behind ForceControlPort. Setters keep the last value given
// and bump a counter or append to a log, so a case can check what was handed over, how often and
// in which order. Its state is plain data, so assigning a fresh FakeForcePort clears it while the
// address registered with ForceControlLinks stays valid.
class FakeForcePort : public ForceControlPort {
public:
    void storeParameters(const ForceParameterSet& set) override {
        // Storing and activating are counted apart: a set can be stored without being active yet,
        // and cases tell the two requests apart by `stores` and `activations`.
        stored = set;
        ++stores;
    }
    // Gives the tasks the set to start from. Cases write `stored` directly to plant a set that no
    // setter has seen, such as one whose gains must be refused when the mode starts.
    ForceParameterSet storedParameters() const override { return stored; }
    void activateStoredParameters() override { ++activations; }
    void setToolSetting(const ForceToolSetting& s) override {
        setting = s;
        ++settings;
    }
    void restartControl() override {
        ++restarts;
        // The controller restarts with the flag still as the task left it.
        activeAtRestart.push_back(GlobalValue::s_data_robot.forceControlActive);
    }
    // The arm cycle takes a restart on the look after `restartLooksLeft`
    // more looks.
    bool restartDone() override {
        // With restartLooksLeft at 2, the first two calls answer false and the third answers true.
        // Each true answer adds to `rebuilds`, so a task that asked again after its restart was
        // taken would show up as an extra rebuild.
        if (restartLooksLeft > 0) {
            --restartLooksLeft;
            return false;
        }
        ++rebuilds;
        return true;
    }
    // False plays a pause ramp that is still running. A stop or a pause has to wait until this
    // turns true.
    bool pauseDone() const override { return paused; }
    void setMoveCorrectionCommand(const std::array<double, 6>& command) override { correction = command; }
    void setGuardParameters(const ForceGuardSetting& s) override {
        guard = s;
        // Guard and wait setters share one log, because their order matters as well as their
        // count: the guard's limits must arrive before the guard is switched on.
        calls.push_back("guard parameters");
    }
    void setGuardActive(bool active) override { calls.push_back(active ? "guard on" : "guard off"); }
    void setWaitCondition(ForceWaitKind kind, const ForceWaitSetting& s) override {
        waitKind = kind;
        wait = s;
        calls.push_back("wait condition");
    }
    void setWaitLogic(const std::array<std::uint32_t, kForceWaitKinds>& l) override {
        logic = l;
        calls.push_back("wait logic");
    }
    // Zero looks means a restart is taken on the first look, so a case that doesn't set this sees
    // the mode start or stop within a single run.
    int restartLooksLeft = 0, rebuilds = 0;

    ForceGuardSetting guard;
    ForceWaitKind waitKind = ForceWaitKind::kPosition;
    ForceWaitSetting wait;
    std::array<std::uint32_t, kForceWaitKinds> logic{};
    std::vector<std::string> calls;
    ForceParameterSet stored;
    ForceToolSetting setting;
    std::array<double, 6> correction{};
    int stores = 0, activations = 0, settings = 0, restarts = 0;
    // One entry per restart, holding the value of forceControlActive at that moment. It shows
    // whether the task changed the flag before or after asking for the restart, which the flag's
    // final value can't tell.
    std::vector<bool> activeAtRestart;
    // Starts true, so a stop isn't held back by a ramp unless the case asks for one.
    bool paused = true;
};

using rc::control::test::drainErrors;

void expectSix(const Six& actual, const Six& expected, const char* what) {
    // Failures here are not fatal, so one call reports each wrong component with its index. An
    // expected value of {} stands for six zeros.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], kTol) << what << "[" << i << "]";
}

// Points the process-wide state the tasks work on at objects owned by the fixture, and puts the
// old values back afterwards. GoogleTest builds a new fixture for each test, so `model` and `port`
// start fresh per test, but not per row of a table inside one.
class ForceControlTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        // The old pointer has to be read before the next line replaces it, since TearDown gives it
        // back.
        saved_model = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = &model;
        ForceControlLinks::setPort(&port);
        saved_scales = GlobalValue::s_handteach_param.cartesian_teach_scale_advanced;
        resetFlags();
        // Empties the error list last, so that checks for an empty list or for one certain record
        // see nothing left by an earlier test.
        drainErrors();
    }
    // Undoes SetUp. The order counts: the stop below still needs the registered port and the
    // model, so both are taken away only after it has run.
    void TearDown() override {
        // Whatever a case left on, the mode ends here so the next case
        // starts from off.
        if (EnableForceControlTask::modeStarted()) {
            // A new task can end a mode that another task object started, because the started
            // state is shared by the class and not kept in the task.
            EnableForceControlTask stop;
            stop.setTaskStateCommand(TSC_Stop);
            // A force move, a pending recovery or a safety stop left by the case would hold the
            // stop or send the task down another path, so the flags are cleared first. The port is
            // not reset here: a case that ends with the mode on must leave `paused` true and no
            // looks left, or this single run can't finish the stop.
            resetFlags();
            // With both sensors absent the task would end through the lost-sensor error instead of
            // the ordinary stop.
            GlobalValue::s_data_robot.endForceSensorConnected = true;
            stop.run(nullptr);
        }
        resetFlags();
        // The port and the model are members of the fixture, so the globals must let go of them
        // before the fixture is destroyed.
        ForceControlLinks::setPort(nullptr);
        GlobalValue::s_robot_model = saved_model;
        GlobalValue::s_handteach_param.cartesian_teach_scale_advanced = saved_scales;
        drainErrors();
    }
    // Brings the flags the mode looks at to rest: no sensor, no move, no safety stop. It doesn't
    // end a started mode, since modeStarted() is kept elsewhere. A case that wants the mode must
    // switch a sensor on after calling this.
    static void resetFlags() {
        DataBlock& data = GlobalValue::s_data_robot;
        data.endForceSensorConnected = false;
        data.baseForceSensorConnected = false;
        data.forceControlActive = false;
        GlobalValue::s_moving_with_force_control = false;
        // True is the resting value here, unlike the other flags: false means a recovery is still
        // pending, and that holds back a stop.
        GlobalValue::s_move_recovery_finish = true;
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
    }

    RobotModel model;
    RobotModel* saved_model = nullptr;
    FakeForcePort port;
    std::array<std::int32_t, 6> saved_scales{};
};

// Pins the registered names to their main and sub type numbers. The names are looked up as
// spelled, "diableFcGuard" included, so changing one here or in the registry breaks the match.
TEST_F(ForceControlTasksTest, RegistryNamesGiveTheirTypesAndZeroPrototypes) {
    struct Case {
        const char* name;
        int sub;
    };
    const Case cases[] = {{"setForceControlParameters", 9},
                          {"setDefaultForceControlParameters", 16},
                          {"setForceTeachParameter", 15},
                          {"enableForceControl", 7},
                          {"enableFcGuard", 10},
                          {"diableFcGuard", 11},
                          {"fcSetForceValue", 12},
                          {"fcWaitCondition", 13},
                          {"fcWaitLogic", 14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(c.name);
        // Fatal on purpose, as the lines after it dereference the task.
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->getMainTaskType(), 13);
        EXPECT_EQ(task->getSubtaskType(), c.sub);
    }
    // Made by name from a request, the parameters stay the prototype's zeros.
    auto params = std::dynamic_pointer_cast<SetForceControlParametersTask>(
        TaskBeanFactory::createTaskByName("setForceControlParameters"));
    ASSERT_NE(params, nullptr);
    // The list holds 1 to 6 so that reading it would be visible: the stored ref_ft below is
    // expected to be zeros all the same.
    params->fromString(R"({"task":"setForceControlParameters","id":3,"req":{"ref_ft":[1,2,3,4,5,6]}})");
    params->run(nullptr);
    EXPECT_EQ(params->getTaskState(), Task::Finished);
    // No axis is selected in a task made this way, so the six direction codes are 0.
    EXPECT_EQ(port.stored.direction, Codes{});
    expectSix(port.stored.ref_ft, {}, "ref_ft");
    expectSix(port.stored.max_vel, {}, "max_vel");
    expectSix(port.stored.min_vel, {}, "min_vel");
}

// Follows one set from the task's fields to the controller: which parts come from the task, which
// from the model, how the codes are chosen and how speeds are bounded. The second half runs the
// task and checks what reaches the port.
TEST_F(ForceControlTasksTest, ParametersChooseDirectionCodesAndBoundSpeeds) {
    // Mass and stiffness are not fields the task fills in here. The set takes them from these
    // model defaults, as the checks on set.mass and set.stiff show.
    model.motionPara.force_control_para.mass = {40, 41, 42, 2.5, 2.6, 2.7};
    model.motionPara.force_control_para.stiff = {1, 2, 3, 4, 5, 6};
    model.tcpSpeedLimit = 1.5;
    model.tcpSpeedTolerance = 0.1;  // ceiling 1.5 - 2 * 0.1 = 1.3 m/s

    SetForceControlParametersTask task;
    task.direction = {true, true, true, true, true, true};
    // The three rotations carry a positive, a negative and a zero damping, because the sign
    // decides their direction code: 5 and 0 give -1, while -5 gives 1. The sign then lives in the
    // code alone, and the set holds the magnitude, so -5 becomes 5.
    task.damp = {10, 10, 10, 5, -5, 0};
    task.ref_ft = {0, 0, 12, 0, 0, 0.5};
    // Against the ceiling of 1.3 the translations cover above, below and exactly on it: 2.0 is cut
    // to 1.3, 0.5 and 1.3 stay. The rotations' 7.0 passes untouched, since the ceiling is a linear
    // speed.
    task.max_vel = {2.0, 0.5, 1.3, 7.0, 7.0, 7.0};
    task.ft_deadzone = {1, 1, 1, 0.1, 0.1, 0.1};
    task.tcp_bias = {0, 0, 0.1, 0, 0, 0};
    task.wobj_bias = {0.5, 0, 0, 0, 0, 1.0};
    task.type = 1;
    const ForceParameterSet set = task.parameterSet(&model);
    EXPECT_EQ(set.direction, (Codes{1, 1, 1, -1, 1, -1}));
    expectSix(set.damp, {10, 10, 10, 5, 5, 0}, "damp");
    expectSix(set.max_vel, {1.3, 0.5, 1.3, 7, 7, 7}, "max_vel");
    // The lower bound mirrors the upper one after the cut: x gives -1.3 and not -2.0.
    expectSix(set.min_vel, {-1.3, -0.5, -1.3, -7, -7, -7}, "min_vel");
    expectSix(set.mass, model.motionPara.force_control_para.mass, "mass");
    expectSix(set.stiff, model.motionPara.force_control_para.stiff, "stiff");
    expectSix(set.ref_ft, task.ref_ft, "ref_ft");
    expectSix(set.ft_deadzone, task.ft_deadzone, "ft_deadzone");
    expectSix(set.tcp_bias, task.tcp_bias, "tcp_bias");
    expectSix(set.wobj_bias, task.wobj_bias, "wobj_bias");
    EXPECT_EQ(set.type, 1);
    EXPECT_EQ(set.extra_options, Codes{});
    EXPECT_FALSE(set.extra_flag);

    // Unselected axes are not controlled, whatever their damping.
    task.direction = {false, true, false, false, true, false};
    // The y rotation keeps code 1 because its damping is still -5. The selected y translation
    // gives 1 as well.
    EXPECT_EQ(task.parameterSet(&model).direction, (Codes{0, 1, 0, 0, 1, 0}));

    // Stored, not activated; the tool setting goes with it.
    RobotModel::CoordinateRecord frames;
    frames.tool.tool.mass = 1.25;
    frames.tool.tool.cog(2) = 0.05;
    frames.tool.payload.mass = 0.5;
    frames.tool.payload.inertia(1, 1) = 0.002;
    // Has to be published before the run, which builds the tool setting from the model's
    // coordinate record.
    model.coordinate.publish(frames);
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_EQ(port.stores, 1);
    EXPECT_EQ(port.activations, 0) << "active only from the next start of the mode";
    EXPECT_EQ(port.settings, 1);
    // A body takes 13 values: the mass at 0, the centre of mass at 1 to 3 and the inertia from 4
    // on. cog(2) therefore lands at index 3. The tool comes first and the payload starts at 13,
    // which puts its inertia(1, 1) at 13 + 4 + 4 = 21.
    EXPECT_DOUBLE_EQ(port.setting.bodies[0], 1.25);
    EXPECT_DOUBLE_EQ(port.setting.bodies[3], 0.05);
    EXPECT_DOUBLE_EQ(port.setting.bodies[13], 0.5);
    EXPECT_DOUBLE_EQ(port.setting.bodies[13 + 4 + 4], 0.002);
    // The tool setting carries its own copy of the task's tcp_bias beside the one in the parameter
    // set, so both have to agree.
    expectSix(port.setting.tcp_bias, task.tcp_bias, "setting tcp_bias");
}

TEST_F(ForceControlTasksTest, NoSafetySpeedLimitMeansNoCeiling) {
    struct Case {
        double limit, tolerance, ceiling;
    };
    // The ceiling is the limit less twice the tolerance: 0.25 - 2 * 0.025 = 0.2. A limit of 0
    // gives -1, which stands for no ceiling. A limit of 0.1 with a tolerance of 0.1 would give
    // -0.1, and is held at 0 so that it can't be taken for the "no ceiling" value.
    const Case cases[] = {{1.5, 0.1, 1.3}, {0.25, 0.025, 0.2}, {0.0, 0.0, -1.0}, {0.1, 0.1, 0.0}};
    for (const Case& c : cases) {
        model.tcpSpeedLimit = c.limit;
        model.tcpSpeedTolerance = c.tolerance;
        EXPECT_NEAR(forceControlSpeedCeiling(model), c.ceiling, kTol) << c.limit << " " << c.tolerance;
    }
    SetForceControlParametersTask task;
    task.max_vel = {3, 3, 3, 3, 3, 3};
    // The tolerance is still 0.1 from the last row, so this also shows that a zero limit alone
    // lifts the ceiling. If the tolerance were subtracted regardless, the speeds of 3 could not
    // come through whole.
    model.tcpSpeedLimit = 0.0;
    expectSix(task.parameterSet(&model).max_vel, {3, 3, 3, 3, 3, 3}, "max_vel");
}

// Checks the scaling as a pure function, without a port or a model. Mass and damping are divided
// by f and speed is multiplied by it, so a larger scale makes the arm lighter to lead and faster.
TEST_F(ForceControlTasksTest, DefaultsAreScaledByTheHandTeachScales) {
    struct Case {
        const char* label;
        std::int32_t scale;
        double mass, damp, vel;  // expected active values for defaults 2.5, -4, 0.2
    };
    // f = 2 s / 100 + 0.25
    const Case cases[] = {{"scale 50, f 1.25", 50, 2.0, -3.2, 0.25},
                          {"scale 0, f 0.25", 0, 10.0, -16.0, 0.05},
                          {"scale 100, f 2.25", 100, 2.5 / 2.25, -4.0 / 2.25, 0.45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ForceParameterSet stored;
        // Type, direction and reference force are set to values other than the defaults because
        // scaled() has to carry them over from the stored set, replacing only the gains, speeds
        // and dead zones.
        stored.type = 1;
        stored.direction = {0, 0, 1, 0, 0, 0};
        stored.ref_ft = {0, 0, 5, 0, 0, 0};
        std::array<std::int32_t, 6> scales;
        scales.fill(c.scale);
        // The damping is negative to show that scaling keeps its sign, unlike parameterSet(),
        // which stores the magnitude.
        const Six mass{2.5, 2.5, 2.5, 2.5, 2.5, 2.5}, damp{-4, -4, -4, -4, -4, -4}, vel{0.2, 0.2, 0.2, 0.2, 0.2, 0.2};
        const Six stiff{7, 7, 7, 7, 7, 7}, dead{0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
        // The last argument is the speed ceiling, and -1.0 means there is none.
        const ForceParameterSet set =
            SetDefaultForceControlParametersTask::scaled(stored, mass, damp, stiff, vel, dead, scales, -1.0);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(set.mass[i], c.mass, kTol);
            EXPECT_NEAR(set.damp[i], c.damp, kTol) << "signed";
            EXPECT_NEAR(set.max_vel[i], c.vel, kTol);
            EXPECT_NEAR(set.min_vel[i], -c.vel, kTol);
        }
        expectSix(set.stiff, stiff, "stiff");
        expectSix(set.ft_deadzone, dead, "ft_deadzone");
        EXPECT_EQ(set.type, 1) << "the rest is kept";
        EXPECT_EQ(set.direction, (Codes{0, 0, 1, 0, 0, 0}));
        expectSix(set.ref_ft, stored.ref_ft, "ref_ft");
        // With a ceiling of 0.1 m/s only the translations are cut.
        const ForceParameterSet cut =
            SetDefaultForceControlParametersTask::scaled(stored, mass, damp, stiff, vel, dead, scales, 0.1);
        for (std::size_t i = 0; i < 6; ++i) {
            // The cut comes after the scaling. At scale 0 the speed is 0.2 * 0.25 = 0.05, below
            // the ceiling, and stays 0.05. Cutting first would give 0.1 * 0.25 = 0.025. At scale
            // 50 the translations drop from 0.25 to 0.1 while the rotations keep 0.25.
            const double bound = i < 3 ? std::min(c.vel, 0.1) : c.vel;
            EXPECT_NEAR(cut.max_vel[i], bound, kTol) << i;
            EXPECT_NEAR(cut.min_vel[i], -bound, kTol) << i;
        }
    }
}

// Follows a request to both of its targets: the model gets the defaults as given, the controller
// gets them scaled. Unlike setForceControlParameters, this task also activates the set in the same
// run.
TEST_F(ForceControlTasksTest, DefaultsRequestSetsTheModelAndActivatesAtOnce) {
    // Scale 50 gives f = 1.25, which turns the requested masses 5 and 2.5 into the active 4 and 2.
    GlobalValue::s_handteach_param.cartesian_teach_scale_advanced.fill(50);
    auto task = std::dynamic_pointer_cast<SetDefaultForceControlParametersTask>(
        TaskBeanFactory::createTaskByName("setDefaultForceControlParameters"));
    ASSERT_NE(task, nullptr);
    // The list has seven values. The first six are read and the 99 is dropped, whereas a list of
    // five is refused further down.
    task->fromString(R"({"task":"setDefaultForceControlParameters","id":1,"req":{"mass":[5,5,5,2.5,2.5,2.5,99]}})");
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Finished);
    const RobotMotionPara::ForceControlPara& d = model.motionPara.force_control_para;
    expectSix(d.mass, {5, 5, 5, 2.5, 2.5, 2.5}, "default mass");
    expectSix(d.damp, {}, "an absent list is zeros");
    expectSix(d.stiff, {}, "stiff");
    expectSix(d.max_velo, {}, "max_velo");
    expectSix(d.ft_deadzone, {}, "ft_deadzone");
    expectSix(port.stored.mass, {4, 4, 4, 2, 2, 2}, "active mass");
    EXPECT_EQ(port.activations, 1);

    struct Refused {
        const char* label;
        const char* req;
    };
    // Each request has one fault in a different list: too short, not a list at all, and an element
    // of the wrong type.
    const Refused refused[] = {{"five values", R"({"damp":[1,2,3,4,5]})"},
                               {"not a list", R"({"stiff":1})"},
                               {"a text inside", R"({"max_vel":[1,2,3,"4",5,6]})"}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.label);
        SetDefaultForceControlParametersTask t;
        // These requests name no mass, and an absent list reads as zeros. Starting from 8
        // therefore exposes a reader that writes fields before it has checked the whole request.
        t.mass.fill(8);
        EXPECT_THROW(t.fromString(std::string(R"({"task":"setDefaultForceControlParameters","req":)") + r.req + "}"),
                     std::logic_error);
        expectSix(t.mass, {8, 8, 8, 8, 8, 8}, "nothing stored");
    }
}

// The set the controller takes at once is the defaults divided by the
// factor f = 2 s / 100 + 0.25 of each scale s (mass and damping, not
// stiffness), the law's floors after it. With mass m, damping b and the
// stiffness k on z it settles while T (2 b' + T k) < 4 m' (b' and m' the
// divided values or the floor's 1), so the edge of k is
// (4 m' - 2 T b') / T^2. Defaults the request reader takes (they settle as
// given) are refused a little past the edge of their scale, with the
// reason, and neither the model's defaults nor the controller's set move.
TEST_F(ForceControlTasksTest, DefaultsThatRunAwayAtTheScalesAreRefusedAndChangeNothing) {
    // T is the controller's cycle in seconds; m and b are the mass and damping as sent, before the
    // scale divides them.
    constexpr double T = 0.004, m = 2.5, b = 2.0;
    // Gives the stiffness at which the law stops settling for one scale. Scale 50 has m' = 2 and
    // b' = 1.6, so the edge is (8 - 0.0128) / 0.000016 = 499200. Scale 100 gives about 277333.
    auto edgeAt = [](std::int32_t scale) {
        // The scale is read as unsigned, so -1 becomes 4294967295 and f about 8.6e7. The divided
        // mass and damping then fall under 0.001 and count as 1, which puts the edge at (4 -
        // 0.008) / 0.000016 = 249500.
        const double f = 2.0 * static_cast<double>(static_cast<std::uint32_t>(scale)) / 100.0 + 0.25;
        const double ms = m / f > 0.001 ? m / f : 1.0, bs = b / f > 0.001 ? b / f : 1.0;
        return (4.0 * ms - 2.0 * T * bs) / (T * T);
    };
    struct Row {
        const char* name;
        std::int32_t scale;
        double factor;  // k = factor x the edge at the scale
    } const rows[] = {
        {"scale 100 inside its edge", 100, 0.999},
        {"scale 100 past its edge", 100, 1.001},
        {"scale 50 past its edge", 50, 1.001},
        {"scale 50 inside its edge", 50, 0.999},
        {"scale -1 read as 2^32 - 1: mass and damping at the floor, past it", -1, 1.001},
        {"scale -1 inside it", -1, 0.999},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The port, the model and the error list live on across the rows, so each row drains old
        // records here and sets its own starting values below.
        drainErrors();
        GlobalValue::s_handteach_param.cartesian_teach_scale_advanced.fill(r.scale);
        const double k = r.factor * edgeAt(r.scale);
        // Taken by the reader only where it settles as given (f = 1).
        const bool givenSettles = T * (2.0 * b + T * k) < 4.0 * m;
        SetDefaultForceControlParametersTask task;
        char req[400];
        // %.17g writes enough digits for a double to be read back unchanged, which is what lets
        // the stiffness be compared with EXPECT_EQ below.
        std::snprintf(req, sizeof req,
                      R"({"task":"setDefaultForceControlParameters","id":1,"req":{"mass":[2.5,2.5,2.5,2.5,2.5,2.5],)"
                      R"("damp":[2,2,2,2,2,2],"stiff":[0,0,%.17g,0,0,0],"max_vel":[0.1,0.1,0.1,0.1,0.1,0.1]}})",
                      k);
        ASSERT_TRUE(givenSettles) << "k " << k;
        task.fromString(req);
        port.stored = ForceParameterSet();
        // 7, 3 and the model's 5 appear nowhere in the request, so a refused run that wrote even
        // part of its set would be noticed.
        port.stored.mass.fill(7.0);
        port.stored.stiff.fill(3.0);
        port.activations = 0;
        model.motionPara.force_control_para.stiff.fill(5.0);
        task.run(nullptr);
        if (r.factor < 1.0) {
            EXPECT_EQ(task.getTaskState(), Task::Finished) << task.getErrorCode();
            // Exact equality holds because the stiffness is handed on without being divided by f.
            EXPECT_EQ(port.stored.stiff[2], k);
            EXPECT_EQ(port.activations, 1);
            EXPECT_EQ(model.motionPara.force_control_para.stiff[2], k);
            continue;
        }
        EXPECT_EQ(task.getTaskState(), Task::Error);
        const std::string why = task.getErrorCode();
        // rfind with a start position of 0 matches at the beginning only, so this is a prefix
        // check. The axis is z because the other five have no stiffness and settle.
        EXPECT_EQ(why.rfind("The defaults at the hand-teach scales: z: ", 0), 0u) << why;
        EXPECT_NE(why.find("run away"), std::string::npos) << why;
        expectSix(port.stored.mass, {7, 7, 7, 7, 7, 7}, "the controller's set as it was");
        expectSix(port.stored.stiff, {3, 3, 3, 3, 3, 3}, "the controller's set as it was");
        EXPECT_EQ(port.activations, 0) << "nothing made active";
        expectSix(model.motionPara.force_control_para.stiff, {5, 5, 5, 5, 5, 5}, "the model's defaults as they were");
        bool recorded = false;
        // Compares the text as a string, and keeps going through the list so the record may stand
        // anywhere in it.
        for (const RCError& e : drainErrors()) recorded = recorded || std::string(e.message) == "Task refused";
        EXPECT_TRUE(recorded);
    }
}

// A complete request fills the global teach record when the task runs. Leaving out any one of the
// four keys, or giving too few inertia values, is refused already while the request is read.
TEST_F(ForceControlTasksTest, ForceTeachRequestNeedsEveryKey) {
    const std::string full =
        R"("teach_point":[0.1,0.2,0.3,0,0,1],"load_mass":1.5,"load_mass_center":[0,0,0.04],)"
        R"("load_inertia":[1,2,3,4,5,6])";
    SetForceTeachParameterTask task;
    task.fromString(R"({"task":"setForceTeachParameter","req":{)" + full + "}}");
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    const ForceTeachParam& p = GlobalValue::s_forceteach_param;
    EXPECT_DOUBLE_EQ(p.load_mass, 1.5);
    EXPECT_EQ(p.load_mass_center, (std::array<double, 3>{0, 0, 0.04}));
    // The six inertia values are the upper triangle, row by row. They are mirrored into a
    // symmetric matrix, so 2, 3 and 5 each appear twice and 4 sits in the middle of the diagonal.
    const std::array<std::array<double, 3>, 3> inertia{{{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}};
    EXPECT_EQ(p.load_inertia, inertia);
    EXPECT_EQ(p.teach_point, (Six{0.1, 0.2, 0.3, 0, 0, 1}));
    EXPECT_EQ(p.runtime, (std::array<double, 13>{})) << "the second body stays zero";
    EXPECT_EQ(task.getDescribe(),
              "SetForceTeachParameterTask:teach_point:0.100000,0.200000,0.300000,0.000000,0.000000,1.000000 "
              "load_mass:1.500000 load_mass_center:0.000000,0.000000,0.040000 "
              "load_inertia:1.000000,2.000000,3.000000,4.000000,5.000000,6.000000 ");

    // The first four strings each leave out a different key. The last has all four, but only five
    // inertia values.
    const char* missing[] = {R"("load_mass":1,"load_mass_center":[0,0,0],"load_inertia":[1,2,3,4,5,6])",
                             R"("teach_point":[0,0,0,0,0,0],"load_mass_center":[0,0,0],"load_inertia":[1,2,3,4,5,6])",
                             R"("teach_point":[0,0,0,0,0,0],"load_mass":1,"load_inertia":[1,2,3,4,5,6])",
                             R"("teach_point":[0,0,0,0,0,0],"load_mass":1,"load_mass_center":[0,0,0])",
                             R"("teach_point":[0,0,0,0,0,0],"load_mass":1,"load_mass_center":[0,0,0],"load_inertia":[1,2,3,4,5])"};
    for (const char* m : missing) {
        SetForceTeachParameterTask t;
        EXPECT_THROW(t.fromString(std::string(R"({"task":"setForceTeachParameter","req":{)") + m + "}}"),
                     std::logic_error)
            << m;
    }
}

// Pins the text exactly, including six decimals, the order of the groups and the blank after the
// last one. Anything that reads or compares these descriptions depends on that layout.
TEST_F(ForceControlTasksTest, DescriptionsListTheGroups) {
    SetForceControlParametersTask p;
    p.type = 2;
    p.direction = {false, false, true, false, false, false};
    p.ref_ft = {0, 0, 10, 0, 0, 0};
    // The direction is printed as the task's own selections, 0 or 1, not as the signed codes of
    // the parameter set. Without use_tcp and use_wobj the text ends at the flags, with no name or
    // bias.
    EXPECT_EQ(p.getDescribe(),
              "SetForceControlParametersTask:type:2 direction:0,0,1,0,0,0 "
              "ref_ft:0.000000,0.000000,10.000000,0.000000,0.000000,0.000000 "
              "damp:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 "
              "max_vel:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 "
              "ft_deadzone:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000 use_tcp:0 use_wobj:0 ");
    p.use_tcp = true;
    // tcp_name is a fixed-size array; snprintf keeps the text within it and terminated.
    std::snprintf(p.tcp_name.data(), p.tcp_name.size(), "%s", "gripper");
    const std::string withTcp = p.getDescribe();
    EXPECT_NE(withTcp.find("use_tcp:1 tcp_name:gripper tcp_bias:0.000000,"), std::string::npos) << withTcp;
    SetDefaultForceControlParametersTask d;
    EXPECT_EQ(d.getDescribe().rfind("SetDefaultForceControlParametersTask:mass:0.000000,", 0), 0u);
    EnableForceControlTask e;
    EXPECT_EQ(e.getDescribe(), "EnableForceControlTask");
}

// ---- force-control mode ----

bool hasNoSensorError(const std::vector<RCError>& errors) {
    // Looks for the record by its code and stops at the first match. The text checks don't change
    // the result: a record with the right code and the wrong text still returns true, but fails
    // the test through the expectations. An empty list returns false.
    for (const RCError& e : errors)
        if (e.code == 0x00100003u) {
            EXPECT_STREQ(e.message, "Activate force control fail");
            EXPECT_STREQ(e.detail, "No force sensor is activated");
            EXPECT_TRUE(e.record);
            return true;
        }
    return false;
}

// One run is enough to fail: the task doesn't wait for a sensor to appear. The reason must reach
// both the task's error code and the error list, with the mode left off.
TEST_F(ForceControlTasksTest, WithoutAnActiveSensorTheModeFailsAtOnce) {
    auto task = TaskBeanFactory::createTaskByName("enableForceControl");
    ASSERT_NE(task, nullptr);
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(task->getErrorCode(), "Activate force control fail: No force sensor is activated");
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_FALSE(EnableForceControlTask::modeStarted());
    EXPECT_TRUE(hasNoSensorError(drainErrors()));
}

// A stored set whose gains the admittance law runs away with (taken before
// the setters held them to its rule: a stored file's defaults) starts no
// mode: the start is refused with the axis and the rule, nothing restarts.
// The same set with a damping inside the edge (2 x 2.5 / 0.004 = 1250 on a
// moment of mass 2.5) starts.
TEST_F(ForceControlTasksTest, AStoredSetTheLawRunsAwayWithStartsNoMode) {
    // With no stiffness the rule is 2 * damping * 0.004 < 4 * 2.5 = 10. A damping of 1251 gives
    // 10.008 and is refused, 1249 gives 9.992 and starts.
    struct Row {
        const char* name;
        double damp;  // on rx, mass 2.5
        bool refused;
    } const rows[] = {{"past the edge", 1251, true}, {"inside it", 1249, false}};  // the started one last
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        resetFlags();
        drainErrors();
        // Without a sensor both rows would fail for that reason, before the gains were put to the
        // test.
        GlobalValue::s_data_robot.endForceSensorConnected = true;
        port.stored = ForceParameterSet();
        port.stored.mass = {40, 40, 40, 2.5, 2.5, 2.5};
        port.stored.damp = {50, 50, 50, r.damp, 2, 2};
        port.restarts = 0;
        EnableForceControlTask task;
        task.run(nullptr);
        if (!r.refused) {
            EXPECT_EQ(port.restarts, 1);
            EXPECT_TRUE(EnableForceControlTask::modeStarted());  // ended by the fixture
            continue;
        }
        EXPECT_EQ(task.getTaskState(), Task::Error);
        // The whole text is compared, so the axis, the three gains and the rule are all part of
        // what a caller may rely on.
        EXPECT_EQ(task.getErrorCode(),
                  "rx: mass 2.5, damping 1251 and stiffness 0 make the admittance law run away at the 4 ms cycle: "
                  "2 x damping x 0.004 + stiffness x 0.004^2 must stay below 4 x mass (mass and damping at or "
                  "below 0.001 count as 1)");
        EXPECT_EQ(port.restarts, 0) << "nothing restarts";
        EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
        EXPECT_FALSE(EnableForceControlTask::modeStarted());
        bool recorded = false;
        for (const RCError& e : drainErrors()) recorded = recorded || std::string(e.message) == "Task refused";
        EXPECT_TRUE(recorded);
    }
}

// Takes one mode through its life: held back by a force move, started, kept on, joined by a second
// task, then stopped. The restart count shows the moments at which the controllers are touched.
TEST_F(ForceControlTasksTest, ModeWaitsForARunningForceMoveThenHoldsUntilStopped) {
    GlobalValue::s_data_robot.baseForceSensorConnected = true;  // either sensor will do
    GlobalValue::s_moving_with_force_control = true;
    EnableForceControlTask task;
    // Run twice, because waiting must neither start the mode nor end the task however often it is
    // looked at.
    task.run(nullptr);
    task.run(nullptr);
    EXPECT_FALSE(task.isEnded());
    EXPECT_EQ(port.restarts, 0) << "nothing starts while the force move runs";
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);

    GlobalValue::s_moving_with_force_control = false;
    task.run(nullptr);
    EXPECT_EQ(port.restarts, 1);
    EXPECT_EQ(port.activeAtRestart, std::vector<bool>{false}) << "initialised while the flag is still clear";
    EXPECT_TRUE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_TRUE(EnableForceControlTask::modeStarted());
    // The mode lasts as long as its task does, so running it again must change nothing: still not
    // ended, still one restart.
    for (int i = 0; i < 10; ++i) task.run(nullptr);
    EXPECT_FALSE(task.isEnded()) << "held";
    EXPECT_EQ(port.restarts, 1);

    // A second enable while the mode is on initialises nothing again.
    EnableForceControlTask second;
    // The second task finds the mode started and joins it. Another restart here would disturb
    // control that is already running.
    second.run(nullptr);
    EXPECT_FALSE(second.isEnded());
    EXPECT_EQ(port.restarts, 1);

    // A stop waits for a force move, a recovery and the pause ramp.
    task.setTaskStateCommand(TSC_Stop);
    struct Hold {
        const char* label;
        bool moving, recovered, paused;
    };
    // In each row exactly one condition stands in the way and the other two are already met, so
    // each is shown to hold the stop by itself.
    const Hold holds[] = {{"force move running", true, true, true},
                          {"recovery pending", false, false, true},
                          {"pause ramp running", false, true, false}};
    for (const Hold& h : holds) {
        SCOPED_TRACE(h.label);
        GlobalValue::s_moving_with_force_control = h.moving;
        GlobalValue::s_move_recovery_finish = h.recovered;
        port.paused = h.paused;
        task.run(nullptr);
        EXPECT_FALSE(task.isEnded());
        EXPECT_TRUE(GlobalValue::s_data_robot.forceControlActive);
    }
    GlobalValue::s_moving_with_force_control = false;
    GlobalValue::s_move_recovery_finish = true;
    port.paused = true;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_FALSE(EnableForceControlTask::modeStarted());
    // One restart from the start and one from the stop.
    EXPECT_EQ(port.restarts, 2) << "the controllers restart with force control off";
    // The stop clears the flag before it asks for the restart. In the other order the controllers
    // would come back up with force control still marked active.
    EXPECT_EQ(port.activeAtRestart.back(), false);
    EXPECT_TRUE(drainErrors().empty());
    second.setTaskStateCommand(TSC_Stop);
    // The first task has already ended the shared mode. A task that still holds on to it must be
    // able to end too.
    second.run(nullptr);
    EXPECT_TRUE(second.isEnded());
}

// The arm cycle folds the correction and restarts the controller at the
// start of one of its ticks: until it has, the mode neither goes on nor
// ends, and the motion controller is not re-based.
TEST_F(ForceControlTasksTest, TheModeGoesOnOrEndsOnlyOnceTheArmCycleHasTakenTheRestart) {
    enum class Trigger { kStart, kStop, kSensorLost };
    struct ForceRestartCase {
        const char* label;
        Trigger trigger;
        bool ended;
        // Looked at only where `ended` is true, so the Idle in the first row is a filler.
        Task::StateTask state;
        int restarts;
    } const cases[] = {
        {"the mode's start", Trigger::kStart, false, Task::Idle, 1},
        {"a stop", Trigger::kStop, true, Task::Finished, 2},
        {"both sensors lost", Trigger::kSensorLost, true, Task::Error, 2},
    };
    constexpr int kUnacknowledgedLooks = 2;
    for (const ForceRestartCase& c : cases) {
        SCOPED_TRACE(c.label);
        resetFlags();
        // Clears counters and settings by assignment. The object stays where it is, so the pointer
        // given to setPort in SetUp still holds.
        port = FakeForcePort{};
        GlobalValue::s_data_robot.endForceSensorConnected = true;
        EnableForceControlTask task;
        // The two ending triggers need a mode that is already on. It is started with no looks left
        // to wait for, so one run completes it and the delay set afterwards applies to the ending
        // alone.
        if (c.trigger != Trigger::kStart) {
            task.run(nullptr);
            ASSERT_EQ(port.rebuilds, 1);
            if (c.trigger == Trigger::kStop) task.setTaskStateCommand(TSC_Stop);
            if (c.trigger == Trigger::kSensorLost) GlobalValue::s_data_robot.endForceSensorConnected = false;
        }
        port.restartLooksLeft = kUnacknowledgedLooks;
        const int rebuilt = port.rebuilds;
        // Each run takes one look. The restart is posted on the first of them and must not be
        // posted again while the answer is still false.
        for (int r = 0; r < kUnacknowledgedLooks; ++r) {
            task.run(nullptr);
            EXPECT_FALSE(task.isEnded()) << "run " << r;
            EXPECT_EQ(port.restarts, c.restarts) << "posted once";
            EXPECT_EQ(port.rebuilds, rebuilt) << "no re-basing before the arm cycle's restart";
        }
        // The third look is answered with true, and the same run then carries on: the start goes
        // active, or the stop or sensor loss ends the task.
        task.run(nullptr);
        EXPECT_EQ(task.isEnded(), c.ended);
        if (c.ended) { EXPECT_EQ(task.getTaskState(), c.state); }
        EXPECT_EQ(port.restarts, c.restarts);
        EXPECT_EQ(port.rebuilds, rebuilt + 1);
        EXPECT_EQ(GlobalValue::s_data_robot.forceControlActive, !c.ended);
        // The lost-sensor row leaves an error record behind, which the next row shouldn't inherit.
        drainErrors();
        // True after the start row only, as the other two have ended the mode themselves.
        if (EnableForceControlTask::modeStarted()) {
            // The next case starts from off.
            EnableForceControlTask stop;
            stop.setTaskStateCommand(TSC_Stop);
            stop.run(nullptr);
            ASSERT_TRUE(stop.isEnded());
        }
    }
}

// The end's reason names the stop.
TEST_F(ForceControlTasksTest, SafetyStopsEndTheModeWithoutARecord) {
    struct Case {
        const char* label;
        std::atomic<bool>* flag;
        const char* reason;
    };
    const Case cases[] = {{"category 0", &GlobalValue::s_safety_stop0, "Safety stop 0 is active"},
                          {"category 1", &GlobalValue::s_safety_stop1, "Safety stop 1 is active"},
                          {"zero force", &GlobalValue::s_safety_zfstop, "The zero-force stop is active"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        resetFlags();
        GlobalValue::s_data_robot.endForceSensorConnected = true;
        EnableForceControlTask task;
        task.run(nullptr);
        ASSERT_TRUE(GlobalValue::s_data_robot.forceControlActive);
        // The port is kept across the rows, so its count grows with each start. Comparing with the
        // value taken here isolates what the safety stop does.
        const int restarts = port.restarts;
        c.flag->store(true);
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        EXPECT_EQ(task.getErrorCode(), c.reason);
        EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
        EXPECT_FALSE(EnableForceControlTask::modeStarted());
        EXPECT_EQ(port.restarts, restarts) << "the controllers are not restarted on this path";
        EXPECT_TRUE(drainErrors().empty());
        c.flag->store(false);
    }
}

// Either sensor keeps the mode alive, and only losing the second ends it. Unlike a safety stop,
// this path restarts the controllers and records the error.
TEST_F(ForceControlTasksTest, LosingBothSensorsEndsTheModeWithTheError) {
    GlobalValue::s_data_robot.endForceSensorConnected = true;
    GlobalValue::s_data_robot.baseForceSensorConnected = true;
    EnableForceControlTask task;
    task.run(nullptr);
    GlobalValue::s_data_robot.endForceSensorConnected = false;
    task.run(nullptr);
    EXPECT_FALSE(task.isEnded()) << "one sensor is enough";
    GlobalValue::s_data_robot.baseForceSensorConnected = false;
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    EXPECT_FALSE(GlobalValue::s_data_robot.forceControlActive);
    EXPECT_FALSE(EnableForceControlTask::modeStarted());
    // The start and the ending each restart once; losing the first sensor adds none.
    EXPECT_EQ(port.restarts, 2);
    EXPECT_TRUE(hasNoSensorError(drainErrors()));
}

// Two causes lead to the same pause: a command, or the category 2 flag. Both wait for the ramp,
// and neither ends the mode.
TEST_F(ForceControlTasksTest, PauseAndCategoryTwoStopPauseTheTaskOnceTheRampIsDone) {
    struct Case {
        const char* label;
        bool stop2;
        TaskStateCommand command;
    };
    // The category 2 row sends no command, so the pause in it can come from the flag alone.
    const Case cases[] = {{"pause command", false, TSC_Pause}, {"category 2", true, TSC_None}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        resetFlags();
        GlobalValue::s_data_robot.endForceSensorConnected = true;
        EnableForceControlTask task;
        task.run(nullptr);
        GlobalValue::s_safety_stop2 = c.stop2;
        task.setTaskStateCommand(c.command);
        port.paused = false;
        task.run(nullptr);
        EXPECT_NE(task.getTaskState(), Task::Paused) << "the ramp still runs";
        port.paused = true;
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Paused);
        EXPECT_FALSE(task.isEnded());
        EXPECT_TRUE(GlobalValue::s_data_robot.forceControlActive) << "the mode stays on";
        // The flag is cleared before the stop command, and the ramp already counts as done, so a
        // paused task finishes in one run.
        GlobalValue::s_safety_stop2 = false;
        task.setTaskStateCommand(TSC_Stop);
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
    }
}

// The page's re-base past the sensor's range is refused, naming the value
// at fault and the bound (ForceLimits::kMaxForce, 1000 N and N m), as the
// service's refusal names them; one on the bound is read.
TEST_F(ForceControlTasksTest, APageReBasePastTheRangeNamesTheValueAndItsBound) {
    // The part shared by the refusals below. The component named after it is counted from 1, so
    // the third value of the list is ref_ft[3].
    const std::string kRule = "\"ref_ft\" holds a value beyond the force sensor's range: ";
    struct Case {
        const char* refFt;
        // The third refusal has two values out of range, 1200 and 2000, and names only the first.
        // The bound itself is allowed on both sides, while 1000.001 is already too much.
        std::string refusal;  // empty: read
    } const cases[] = {
        {"[1000,-1000,0,0,0,0]", ""},
        {"[0,0,1000.001,0,0,0]", kRule + "ref_ft[3] 1000.001 is outside -1000 to 1000"},
        {"[1200,0,0,0,0,2000]", kRule + "ref_ft[1] 1200 is outside -1000 to 1000"},
        {"[0,0,0,0,0,-1e308]", kRule + "ref_ft[6] -1e+308 is outside -1000 to 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refFt);
        FcSetForceValueTask task;
        const std::string request = std::string(R"({"task":"fcSetForceValue","id":3,"req":{"direction":)") +
                                    "[true,true,true,true,true,true],\"ref_ft\":" + c.refFt + "}}";
        // Stays empty when the request is read, so one comparison covers both outcomes. An
        // exception of another kind isn't caught and fails the test.
        std::string refused;
        try {
            task.fromString(request);
        } catch (const std::logic_error& e) {
            refused = e.what();
        }
        EXPECT_EQ(refused, c.refusal);
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

// The guard's limits before it is switched on, the wait condition with its
// durations in seconds and its kind, the logic in order; a kind beyond the
// three hands nothing on; all end Finished in the pass that runs them.
TEST_F(ForceControlTasksTest, GuardAndWaitTasksHandTheirRecordsToTheController) {
    EnableFcGuardTask on;
    on.direction = {true, false, false, false, false, true};
    on.ref_ft = {50, 0, 0, 0, 0, -2};
    on.tcp_bias = {0.1, 0, 0, 0, 0, 0.5};
    on.wobj_bias = {0, 0.2, 0, 0, 0.25, 0};
    on.type = 1;
    on.force_property = 1;
    on.run(nullptr);
    EXPECT_EQ(on.getTaskState(), Task::Finished);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"guard parameters", "guard on"}));
    // The guard takes the selections as they are, without turning them into signed codes as the
    // parameter set does.
    EXPECT_EQ(port.guard.direction, on.direction);
    expectSix(port.guard.limit, on.ref_ft, "guard limit");
    expectSix(port.guard.tcp_bias, on.tcp_bias, "guard tool");
    expectSix(port.guard.wobj_bias, on.wobj_bias, "guard work object");
    EXPECT_EQ(port.guard.type, 1);
    EXPECT_EQ(port.guard.force_property, 1);

    // The log is shared by the whole test, so it is emptied before each step to compare that
    // step's calls alone.
    port.calls.clear();
    DisableFcGuardTask off;
    off.run(nullptr);
    EXPECT_EQ(off.getTaskState(), Task::Finished);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"guard off"}));

    struct WaitCase {
        std::uint32_t type;
        bool handedOn;
    } const waits[] = {{0, true}, {1, true}, {2, true}, {3, false}};
    for (const WaitCase& c : waits) {
        SCOPED_TRACE(c.type);
        // Emptied per row, so that the count below is 1 or 0 for this row. Type 3 must leave it at
        // 0 while the task still ends Finished.
        port.calls.clear();
        FcWaitConditionTask wait;
        wait.type = c.type;
        wait.middle = {1, 2, 3, 4, 5, 6};
        wait.range = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
        wait.absolute = true;
        // The task holds milliseconds and the controller gets seconds: 250 becomes 0.25 and the
        // timeout of 3000 becomes 3.0.
        wait.duration = 250.0;
        wait.timeout = 3000.0;
        std::strcpy(wait.name.data(), "done");
        wait.run(nullptr);
        EXPECT_EQ(wait.getTaskState(), Task::Finished);
        ASSERT_EQ(port.calls.size(), c.handedOn ? 1u : 0u);
        // Nothing was handed over in this row, so port.wait still holds the previous row's record
        // and must not be compared.
        if (!c.handedOn) continue;
        EXPECT_EQ(static_cast<std::uint32_t>(port.waitKind), c.type);
        expectSix(port.wait.middle, wait.middle, "middle");
        expectSix(port.wait.range, wait.range, "range");
        EXPECT_TRUE(port.wait.absolute);
        EXPECT_DOUBLE_EQ(port.wait.duration, 0.25);
        EXPECT_DOUBLE_EQ(port.wait.timeout, 3.0);
        EXPECT_STREQ(port.wait.variable_name.data(), "done");
    }

    port.calls.clear();
    FcWaitLogicTak logic;
    // Three different values, the largest 32-bit one among them, show that the logic is passed on
    // unchanged and in order.
    logic.logic = {1, 0xFFFFFFFFu, 2};
    logic.run(nullptr);
    EXPECT_EQ(logic.getTaskState(), Task::Finished);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"wait logic"}));
    EXPECT_EQ(port.logic, logic.logic);
}

// Without a registered controller the tasks end Finished having stored
// nothing, as the other parameter tasks do.
TEST_F(ForceControlTasksTest, GuardAndWaitTasksWithoutAControllerStillEnd) {
    // Takes back the registration made in SetUp. The fake still exists, so its log can show below
    // that nothing reached it.
    ForceControlLinks::setPort(nullptr);
    std::shared_ptr<Task> tasks[] = {std::make_shared<EnableFcGuardTask>(), std::make_shared<DisableFcGuardTask>(),
                                     std::make_shared<FcWaitConditionTask>(), std::make_shared<FcWaitLogicTak>()};
    for (auto& t : tasks) {
        t->run(nullptr);
        EXPECT_EQ(t->getTaskState(), Task::Finished) << t->getDescribe();
    }
    EXPECT_TRUE(port.calls.empty());
}

// The flange sensor re-based: the selected components read the given
// values plus the load's weight on the sensor (so that, the weight taken
// off, they read the given values), the others keep the reading they had.
// The chain is one massless joint at rest at zero, the flange on the base,
// so the weight follows from statics: force -m g along z, moment r x f.
TEST_F(ForceControlTasksTest, SetForceValueRebasesOnlyTheSelectedComponents) {
    constexpr double kFcG = 9.81;
    ForceSensor sensor(0.004);
    // The sensor and the chain are locals, so the global pointers to them must be put back before
    // this function ends.
    ForceSensor* savedSensor = GlobalValue::s_end_force_sensor_.load();
    const int savedJoints = GlobalValue::s_joint_count.load();
    GlobalValue::s_end_force_sensor_ = &sensor;
    GlobalValue::s_joint_count = 1;
    JointStatus& joint = GlobalValue::s_data_robot.joints[0];
    // Position, velocity and acceleration at zero leave gravity as the one source of load, so the
    // expected weight can be worked out by hand.
    relaxedStore(joint.position, 0.0f);
    relaxedStore(joint.velocity, 0.0f);
    relaxedStore(joint.acceleration, 0.0f);
    v::kdl::Chain chain;
    chain.addSegment(v::kdl::Segment());

    struct SetValueCase {
        const char* name;
        bool withChain;
        double toolMass;
        std::array<double, 3> toolCog;
    } const cases[] = {{"no chain: nothing to take off", false, 2.0, {0.01, -0.02, 0.05}},
                       {"a 2 kg tool off the flange axis", true, 2.0, {0.01, -0.02, 0.05}}};
    for (const SetValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        RobotModel::CoordinateRecord record;
        record.gravity = {0.0, 0.0, -kFcG};
        record.tool.coordinate.name = "flange";
        record.tool.tool.mass = c.toolMass;
        for (int i = 0; i < 3; ++i) record.tool.tool.cog[i] = c.toolCog[static_cast<std::size_t>(i)];
        model.coordinate.publish(record);
        // Without a chain the weight can't be worked out, so the given values are taken as they
        // are, even though the same 2 kg tool is set.
        model.chain = c.withChain ? &chain : nullptr;

        v::mbl::Vector6 before;
        // Six different values, none equal to the new ones, so a component written to the wrong
        // place or wrongly left alone shows up.
        const double start[6] = {3, -4, 5, 0.5, -0.25, 0.125};
        for (int i = 0; i < 6; ++i) before(i) = start[i];
        ASSERT_TRUE(sensor.setForceValue(before));
        sensor.getForceValue();

        FcSetForceValueTask task;
        // y and the rotation about y are left out. The tool's weight also has a moment about y,
        // 0.01 * 19.62 = 0.1962, so an unselected component picking up the weight would be
        // noticed.
        task.direction = {true, false, true, true, false, true};
        task.ref_ft = {10, 20, 30, 1, 2, 3};
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        const v::mbl::Vector6 after = sensor.getForceValue();
        // For the 2 kg tool fz = -19.62, so z reads 30 - 19.62 = 10.38. The moment about x is
        // -0.02 * -19.62 = 0.3924, which makes that component 1.3924. Without a chain both stay at
        // the given 30 and 1.
        const double fz = c.withChain ? -c.toolMass * kFcG : 0.0;
        const double mx = c.toolCog[1] * fz;  // (r x f)_x = r_y f_z
        const double expected[6] = {10, -4, 30 + fz, 1 + mx, -0.25, 3};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(after(i), expected[i], 1e-9) << i;
    }
    // Unhooks the locals before they go out of scope, since the model outlives them and TearDown
    // still runs tasks-related code after this.
    model.chain = nullptr;
    GlobalValue::s_end_force_sensor_ = savedSensor;
    GlobalValue::s_joint_count = savedJoints;
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
