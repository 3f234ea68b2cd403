// The tele-robotics tasks: the stream solves the master pose of the shared
// record into joint targets and retargets the servo follower every tick,
// ends on its checks with the code of the last failing one, and the enable
// and set tasks check and store what the stream needs. Expected joints come
// from the forward kinematics of the joints that made the master pose (the
// inverse kinematics must give them back), expected codes and texts from the
// tasks' own tables.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/motion/ServoMoveInterface.h"
#include "control/task/param/TeleRoboticsRecord.h"
#include "control/task/param/TeleRoboticsTasks.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Six = std::array<double, 6>;

// One row per joint, passed to the segment in this order. The first and third columns are lengths,
// the second and fourth are angles in radians, whereas the joint sets below are in degrees.
constexpr double kDh[6][4] = {{0.0, 0.0, 0.1625, 0.0},     {0.0, -M_PI / 2, 0.1333, -M_PI / 2},
                              {0.425, 0.0, 0.0, 0.0},       {0.3922, 0.0, 0.0, -M_PI / 2},
                              {0.0, M_PI / 2, 0.0997, 0.0}, {0.0, -M_PI / 2, 0.0996, 0.0}};

// The process-wide solvers keep the chain they were built from: it lives as
// long as the process.
v::kdl::Chain& testChain() {
    // Built at the first call and shared from then on: the model of each test and the solvers in
    // poseOf work on this same object.
    static v::kdl::Chain c = [] {
        v::kdl::Chain chain;
        for (const auto& r : kDh) {
            // Each row goes in twice, so the two parameter sets of the segment are equal. The
            // joint limits of two turns either way leave the joint sets below far from any limit.
            chain.addSegment(v::kdl::Segment(r[0], r[1], r[2], r[3], 0.0, r[0], r[1], r[2], r[3], 0.0,
                                             v::kdl::Segment::DHModified,
                                             v::kdl::Joint(v::kdl::Joint::Revolute, -2 * M_PI, 2 * M_PI)));
        }
        return chain;
    }();
    return c;
}

// Neighbouring sets differ by at most 2 degrees per joint. One flange pose can belong to several
// joint sets of a six-joint arm, and the tests accept just the set the pose was made from.
const Six kStart{20.0, -70.0, 80.0, -90.0, -85.0, 25.0};  // deg
const Six kNext{22.0, -68.0, 78.0, -91.0, -84.0, 27.0};   // deg
const Six kThird{24.0, -66.0, 77.0, -92.0, -83.0, 28.0};  // deg

// Flange pose (mm, deg) of joints (deg), from the kinematics library.
Six poseOf(const Six& q) {
    v::kdl::Solver6 solver(testChain(), 0.004);
    v::kdl::Vector6 qv;
    v::kdl::Vector6 p;
    for (int i = 0; i < 6; ++i) qv[i] = q[static_cast<std::size_t>(i)];
    EXPECT_EQ(solver.fk(qv, p), 0);
    Six out{};
    for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = p[i];
    return out;
}

// Keeps one task and the last target; a stop, abort or pause finishes it.
class RecordingFollower : public ServoMoveInterface {
public:
    // A refused start counts in inits but leaves the earlier hold as it was.
    int init(std::shared_ptr<Task> task) override {
        ++inits;
        if (initResult != 0) return initResult;
        held = std::move(task);
        return 0;
    }
    // The target is noted before the task is looked at, so a refused one is recorded too. The task
    // already held is only retargeted; a different one goes through init, which is why one stream
    // over several ticks gives a single init.
    int follow(std::shared_ptr<Task> task, const ServoStreamTarget& target) override {
        ++follows;
        last = target;
        if (task == held) return 0;
        return init(std::move(task));
    }
    int execute(std::shared_ptr<Task> task) override {
        ++executes;
        // An injected failure returns before the state is touched, so ending the task and letting
        // go of it is left to the stream.
        if (executeResult != 0) return executeResult;
        if (task != held) return 0;
        // Running is set first and overwritten by Finished when an ending command is present. A
        // pause counts as an ending command here, which the category 2 stop test relies on.
        task->setTaskState(Task::Running);
        const TaskStateCommand cmd = task->getTaskStateCommand();
        if (cmd == TSC_Pause || cmd == TSC_Stop || cmd == TSC_Abort) {
            task->setTaskState(Task::Finished);
            // The object outlives this release, because the parameter is a shared pointer of its
            // own.
            held.reset();
        }
        return 0;
    }
    void reset() override {
        ++resets;
        held.reset();
    }
    void setSingularityOption(bool) override {}

    // Shares ownership of the task. Comparing this pointer tells a test who is being followed and
    // whether the stream let go.
    std::shared_ptr<Task> held;
    ServoStreamTarget last;
    // Zero means success. A test sets one of these to another number to make init or execute fail
    // with it.
    int initResult = 0, executeResult = 0;
    int inits = 0, follows = 0, executes = 0, resets = 0;
};

class TeleRoboticsTasksTest : public ::testing::Test {
protected:
    // Builds a robot standing at kStart with the stream enabled and a master pose at kNext
    // waiting. The pose differs from the standing one, so a stream that merely held its place
    // would be noticed.
    void SetUp() override {
        savedModel_ = GlobalValue::s_robot_model.load();
        savedState_ = GlobalValue::s_robot_state.load();
        savedServo_ = GlobalValue::s_servo_move.load();
        model_ = std::make_unique<RobotModel>();
        model_->chain = &testChain();
        state_ = std::make_unique<RobotState>();
        // The state is kept in radians and the table is in degrees: 20 degrees become about 0.349.
        for (std::size_t j = 0; j < 6; ++j) state_->jointPosition[j] = kStart[j] * v::mbl::deg2rad;
        const Six flange = poseOf(kStart);
        for (std::size_t i = 0; i < 6; ++i) {
            // The first three values are a position and go from millimetres to metres; the other
            // three are angles and go from degrees to radians.
            state_->flangePose[i] = i < 3 ? flange[i] / 1000.0 : flange[i] * v::mbl::deg2rad;
        }
        GlobalValue::s_robot_model = model_.get();
        GlobalValue::s_robot_state = state_.get();
        GlobalValue::s_servo_move = &follower_;
        clearStops();
        GlobalValue::s_data_robot.operationMode = 0;
        // Sets the flag directly, so the stream tests do not depend on the checks of the enable
        // task.
        GlobalValue::s_telerobo_enable = true;
        params_.force_scaling_factor = 1.0;
        params_.motion_scaling_factor = 1.0;
        // High enough that the small forces of the reporting test do not end its stream. The force
        // cases lower single entries.
        params_.robot_flange_protect_force.fill(50.0);
        // The unit matrix, whose determinant of 1 passes the rotation check of the enable task.
        params_.rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        TeleRoboticsRecord::s_tele_robotics.postParameters(params_);
        TeleRoboticsRecord::s_tele_robotics.postMasterPose(poseOf(kNext));
    }
    void TearDown() override {
        clearStops();
        GlobalValue::s_telerobo_enable = false;
        GlobalValue::s_robot_control_mode = 0;
        TeleRoboticsRecord::s_tele_robotics.postParameters(TeleRoboParam{});
        TeleRoboticsRecord::s_tele_robotics.postMasterPose(Six{});
        // Posting fills the shared record; this call brings the neutral values into the stream's
        // own copy. Without it the next stream could start from a leftover of this test.
        TeleRoboticsRecord::s_tele_robotics.takeForCycle();
        // The globals get their old pointers back before the model, the state and the follower are
        // destroyed together with the fixture.
        GlobalValue::s_robot_model = savedModel_;
        GlobalValue::s_robot_state = savedState_;
        GlobalValue::s_servo_move = savedServo_;
    }
    // Also called between the rows of the table tests, because a row may set a stop itself or make
    // the stream ask for one.
    static void clearStops() {
        GlobalValue::s_safety_stop0 = false;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop2 = false;
        GlobalValue::s_safety_zfstop = false;
        GlobalValue::s_safety_stop1_finish = false;
        GlobalValue::s_moving_with_force_control = false;
    }
    // The task is made as a shared pointer because it hands itself to the follower. Its current
    // joints are those of kStart, in degrees.
    std::shared_ptr<TeleRoboticsTask> stream() {
        auto t = std::make_shared<TeleRoboticsTask>();
        t->setName("teleRobotics");
        t->fromString(R"({"task":"teleRobotics","id":3,"req":{"current_joint":[20,-70,80,-90,-85,25],)"
                      R"("kp":150,"kd":20,"vel":1.5,"acc":6}})");
        return t;
    }
    void post(const TeleRoboParam& p) { TeleRoboticsRecord::s_tele_robotics.postParameters(p); }
    // Folds state and code into one number: a finished task gives its code, another end gives the
    // code negated. A refusal with code 4 thus returns -4, and success returns 0.
    static int enable(bool active) {
        TeleRoboticsEnable e;
        e.active = active;
        e.run(nullptr);
        EXPECT_TRUE(e.isEnded());
        return e.getTaskState() == Task::Finished ? e.error_code : -e.error_code;
    }

    RecordingFollower follower_;
    TeleRoboParam params_{};
    std::unique_ptr<RobotModel> model_;
    std::unique_ptr<RobotState> state_;
    RobotModel* savedModel_ = nullptr;
    RobotState* savedState_ = nullptr;
    ServoMoveInterface* savedServo_ = nullptr;
};

// The target is in radians and the expectation in degrees. The tolerance of 1e-7 rad is about
// 0.000006 degrees.
void expectJoints(const ServoStreamTarget& target, const Six& deg) {
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(target.joints[j], deg[j] * v::mbl::deg2rad, 1e-7) << "joint " << j;
}

// One tick reads the master pose, solves it, retargets the follower and lets it take a step. The
// test follows this over two poses, a tick without a new pose, and a stop.
TEST_F(TeleRoboticsTasksTest, FollowsEveryNewMasterPoseWithOneHeldTaskUntilStopped) {
    auto t = stream();
    t->run(nullptr);
    // Fatal, as the checks below make no sense for a stream that ended; the code is printed to
    // tell which check ended it.
    ASSERT_FALSE(t->isEnded()) << t->errorCode();
    EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 1);
    expectJoints(follower_.last, kNext);
    EXPECT_DOUBLE_EQ(follower_.last.kp, 150.0);
    EXPECT_DOUBLE_EQ(follower_.last.kd, 20.0);
    EXPECT_DOUBLE_EQ(follower_.last.vel, 1.5);
    EXPECT_DOUBLE_EQ(follower_.last.acc, 6.0);
    EXPECT_EQ(follower_.held, t);
    EXPECT_EQ(t->getTaskState(), Task::Running);

    // The next pose reaches the same held task, without allocating.
    TeleRoboticsRecord::s_tele_robotics.postMasterPose(poseOf(kThird));
    {
        // Counting covers the second tick alone. The first one takes the task in, and poseOf
        // builds a solver, so both stay outside this block.
        brix::test::ThreadAllocScope allocations;
        t->run(nullptr);
        EXPECT_EQ(allocations.count(), 0u);
    }
    expectJoints(follower_.last, kThird);
    // Two ticks with one init: the second pose reached the follower as a new target for the task
    // it already held.
    EXPECT_EQ(follower_.inits, 1);
    EXPECT_EQ(follower_.executes, 2);
    // No new pose: the last one holds.
    t->run(nullptr);
    expectJoints(follower_.last, kThird);
    // The task keeps its own result in degrees, unlike the radians of the follower's target.
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(t->target_joints[j], kThird[j], 1e-7);

    // The command just marks the task. It takes another tick for the follower to see it, finish
    // the task and let go, after which the control mode is back at 0 with no error code and no
    // stop requested.
    t->setTaskStateCommand(TSC_Stop);
    t->run(nullptr);
    EXPECT_TRUE(t->isEnded());
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    EXPECT_EQ(t->errorCode(), 0);
    EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0);
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
}

// A row changes copies of the parameters and of the master pose, which the test posts afterwards.
// The follower and the robot state are changed in place.
struct StreamCase {
    const char* name;
    void (*setup)(TeleRoboParam& p, Six& master, RecordingFollower& f, RobotState& s);
    int errorid;
    bool ends;
    bool stopAsked;  // a category-1 stop is requested
};

// Offsets of 1 mm around the master pose's own y and x: y 1 mm under its
// lower limit trips, 1 mm over it does not; x 1 mm over its upper limit trips.
const StreamCase kStreamCases[] = {
    {"not enabled",
     [](TeleRoboParam&, Six&, RecordingFollower&, RobotState&) { GlobalValue::s_telerobo_enable = false; },
     1, true, false},
    {"not enabled, then a limit crossed: the later code",
     [](TeleRoboParam& p, Six& m, RecordingFollower&, RobotState&) {
         // The checks go on after the first failure and a later one overwrites the code: the
         // cleared flag gives 1, then the crossed limit gives 2.
         GlobalValue::s_telerobo_enable = false;
         p.direction_limit_switch[1] = true;
         p.direction_limit_value[1] = m[1] + 1.0;
     }, 2, true, false},
    {"y below its lower limit",
     [](TeleRoboParam& p, Six& m, RecordingFollower&, RobotState&) {
         p.direction_limit_switch[1] = true;
         // Slot 1 is the lower limit of y. Taking it from the pose itself keeps the row valid
         // whatever y the kinematics give.
         p.direction_limit_value[1] = m[1] + 1.0;
     }, 2, true, false},
    {"y above its lower limit",
     [](TeleRoboParam& p, Six& m, RecordingFollower&, RobotState&) {
         p.direction_limit_switch[1] = true;
         p.direction_limit_value[1] = m[1] - 1.0;
     }, 0, false, false},
    {"x above its upper limit",
     [](TeleRoboParam& p, Six& m, RecordingFollower&, RobotState&) {
         p.direction_limit_switch[0] = true;
         // Slot 0 is the upper limit of x, so here a limit below the pose is the one that trips.
         p.direction_limit_value[0] = m[0] - 1.0;
     }, 2, true, false},
    {"a limit whose switch is off",
     [](TeleRoboParam& p, Six& m, RecordingFollower&, RobotState&) { p.direction_limit_value[0] = m[0] - 1.0; },
     0, false, false},
    {"a pose out of reach",
     [](TeleRoboParam&, Six& m, RecordingFollower&, RobotState&) { m[0] = 5000.0; },
     3, true, false},
    {"the follower refuses",
     [](TeleRoboParam&, Six&, RecordingFollower& f, RobotState&) { f.initResult = 0x3000A; },
     4, true, true},
    {"a servo step fails",
     [](TeleRoboParam&, Six&, RecordingFollower& f, RobotState&) { f.executeResult = 0x3000A; },
     5, true, true},
    {"force equal to its protect force",
     [](TeleRoboParam& p, Six&, RecordingFollower&, RobotState& s) {
         // The force must be strictly above its limit: 20 against 20 passes, while 20.00001 in the
         // next row ends the stream with 6.
         p.robot_flange_protect_force[2] = 20.0;
         s.tcpForce[2] = 20.0;
     }, 0, false, false},
    {"force 0.00001 above its protect force",
     [](TeleRoboParam& p, Six&, RecordingFollower&, RobotState& s) {
         p.robot_flange_protect_force[2] = 20.0;
         s.tcpForce[2] = 20.00001;
     }, 6, true, false},
    {"a negative protect force acts as its size",
     [](TeleRoboParam& p, Six&, RecordingFollower&, RobotState& s) {
         // Sizes are compared, so -25 against -20 means 25 against 20 and trips. With signs kept,
         // the 15 of the next row would lie above -20 and trip too, yet it passes.
         p.robot_flange_protect_force[4] = -20.0;
         s.tcpForce[4] = -25.0;
     }, 6, true, false},
    {"a negative protect force lets a smaller force pass",
     [](TeleRoboParam& p, Six&, RecordingFollower&, RobotState& s) {
         p.robot_flange_protect_force[4] = -20.0;
         s.tcpForce[4] = 15.0;
     }, 0, false, false},
};

// Runs one tick per row with a new stream and compares the code, the end state, the hold and the
// stop request.
TEST_F(TeleRoboticsTasksTest, EveryCheckEndsTheStreamWithItsCode) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, so the global pointer to this member stays valid while the counters,
        // the injected failures and the hold are cleared.
        follower_ = RecordingFollower{};
        clearStops();
        GlobalValue::s_telerobo_enable = true;
        state_->tcpForce.fill(0.0);
        TeleRoboParam p = params_;
        Six master = poseOf(kNext);
        // Has to come before both posts, since the parameters and the pose it edits are local
        // copies that the stream would not see otherwise.
        c.setup(p, master, follower_, *state_);
        post(p);
        TeleRoboticsRecord::s_tele_robotics.postMasterPose(master);
        auto t = stream();
        t->run(nullptr);
        EXPECT_EQ(t->isEnded(), c.ends);
        EXPECT_EQ(t->errorCode(), c.errorid);
        if (c.ends) {
            EXPECT_EQ(t->getTaskState(), Task::Error);
            EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0);
            EXPECT_EQ(follower_.held, nullptr);  // let go, so nothing ends it twice
        }
        // In this table the two failures of the follower ask for the stop; a failed check of the
        // stream's own ends the task without one.
        EXPECT_EQ(GlobalValue::s_safety_stop1.load(), c.stopAsked);
        // A stopped check of the stream never reaches the follower.
        if (c.errorid == 1 || c.errorid == 2 || c.errorid == 3) { EXPECT_EQ(follower_.follows, 0); }
    }
}

TEST_F(TeleRoboticsTasksTest, ForceIsReportedBesideTheResult) {
    // These numbers are exact in binary and far below the protect force of 50, so they come back
    // unchanged from the text and do not end the stream.
    state_->tcpForce = {1.5, -2.0, 3.25, 0.0, 0.5, -0.125};
    auto t = stream();
    t->run(nullptr);
    rapidjson::Document d;
    d.Parse(t->toString().c_str());
    ASSERT_TRUE(d.IsObject()) << t->toString();
    EXPECT_EQ(d["id"].GetInt(), 3);
    EXPECT_STREQ(d["task"].GetString(), "teleRobotics");
    // A stream that is still running reports success as false with errorid 0 and an empty error
    // text. The errorid is what tells it from a failed one.
    EXPECT_FALSE(d["res"]["success"].GetBool());
    EXPECT_STREQ(d["res"]["error"].GetString(), "");
    EXPECT_EQ(d["res"]["errorid"].GetInt(), 0);
    ASSERT_TRUE(d["flange_force"].IsArray());
    ASSERT_EQ(d["flange_force"].Size(), 6u);
    for (rapidjson::SizeType i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(d["flange_force"][i].GetDouble(), state_->tcpForce[i]);
    // "flange_force" follows "res".
    auto it = d.MemberBegin();
    while (it != d.MemberEnd() && std::string(it->name.GetString()) != "res") ++it;
    // The search stopped at "res", and one step further must be the force. This works because
    // rapidjson keeps the members in the order of the text.
    ASSERT_NE(it, d.MemberEnd());
    ++it;
    ASSERT_NE(it, d.MemberEnd());
    EXPECT_STREQ(it->name.GetString(), "flange_force");
}

TEST_F(TeleRoboticsTasksTest, SafetyStopsEndTheStream) {
    // A category 1 stop ends it at once, code unchanged; the follower lets go.
    auto t = stream();
    // The first tick makes the follower hold the task, so that the release after the stop can be
    // observed.
    t->run(nullptr);
    GlobalValue::s_safety_stop1 = true;
    t->run(nullptr);
    EXPECT_TRUE(t->isEnded());
    EXPECT_EQ(t->getTaskState(), Task::Error);
    // A safety stop is no check of the stream, so the numeric code stays 0 and the reason is found
    // in the text below.
    EXPECT_EQ(t->errorCode(), 0);
    EXPECT_EQ(t->getErrorCode(), "Safety stop 1 is active");
    EXPECT_EQ(follower_.held, nullptr);
    EXPECT_EQ(GlobalValue::s_robot_control_mode.load(), 0);

    // A category 2 stop pauses it: the follower's stop then finishes it (4).
    clearStops();
    follower_ = RecordingFollower{};
    auto u = stream();
    u->run(nullptr);
    // The stream turns this stop into a pause command on its own task and still steps the follower
    // in the same tick. RecordingFollower answers a pause by finishing, hence one run is enough to
    // end it.
    GlobalValue::s_safety_stop2 = true;
    u->run(nullptr);
    EXPECT_EQ(u->getTaskStateCommand(), TSC_Pause);
    EXPECT_TRUE(u->isEnded());
    EXPECT_EQ(u->getTaskState(), Task::Finished);
}

TEST_F(TeleRoboticsTasksTest, AStreamThatNeverFollowedLeavesAnotherHoldAlone) {
    auto other = stream();
    // The hold is planted directly, without init, to stand for another task already being
    // followed.
    follower_.held = other;
    GlobalValue::s_telerobo_enable = false;
    auto t = stream();
    t->run(nullptr);
    EXPECT_EQ(t->errorCode(), 1);
    EXPECT_EQ(follower_.held, other);
    // Resetting the follower drops whatever it holds. A stream refused before it followed must
    // therefore not reset it, or it would end the other task.
    EXPECT_EQ(follower_.resets, 0);
}

TEST_F(TeleRoboticsTasksTest, WithoutAnOwnerOrFollowerTheStreamIsRefused) {
    // A task on the stack has no shared owner, so it has no shared pointer of itself to hand to
    // the follower.
    TeleRoboticsTask unowned;
    unowned.run(nullptr);
    EXPECT_TRUE(unowned.isEnded());
    EXPECT_EQ(unowned.errorCode(), 4);
    GlobalValue::s_servo_move = nullptr;
    auto t = stream();
    t->run(nullptr);
    EXPECT_EQ(t->errorCode(), 4);
    // No follower gives the same code 4 as a follower that refuses, but no stop is requested here,
    // in contrast to the row in the table.
    EXPECT_FALSE(GlobalValue::s_safety_stop1.load());
}

// The pointer the copy hands over must be its own. Handing over that of the original would make
// the follower hold a task nobody runs.
TEST_F(TeleRoboticsTasksTest, ACopyHandsOverItself) {
    auto t = stream();
    auto c = std::dynamic_pointer_cast<TeleRoboticsTask>(t->copy());
    ASSERT_NE(c, nullptr);
    c->run(nullptr);
    EXPECT_EQ(follower_.held, c);
    EXPECT_EQ(c->current_joints, t->current_joints);
    EXPECT_DOUBLE_EQ(c->kp, 150.0);
}

TEST_F(TeleRoboticsTasksTest, StreamRequestAndDescribe) {
    TeleRoboticsTask t;
    // Twelve joints are sent and the task keeps ten, so the last two are dropped without an error.
    t.fromString(
        R"({"task":"teleRobotics","id":1,"req":{"current_joint":[1,2,3,4,5,6,7,8,9,10,11,12],"vel":1.5,"acc":6}})");
    for (std::size_t j = 0; j < 10; ++j) EXPECT_DOUBLE_EQ(t.current_joints[j], static_cast<double>(j + 1));
    // Gains left out are the servo follower's defaults, 200 1/s^2 and 25
    // 1/s: read as 0 they made a stream that follows nothing.
    EXPECT_DOUBLE_EQ(t.kp, 200.0);
    EXPECT_DOUBLE_EQ(t.kd, 25.0);
    EXPECT_EQ(t.getDescribe(),
              "TeleRoboticsTask:pos:0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,"
              "0.000000,0.000000 current_joint:1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,7.000000,"
              "8.000000,9.000000,10.000000 type:1 vel:1.500000 acc:6.000000 kp:200.000000 kd:25.000000");
    // The limits are present, so the text among the joints is the cause of the throw. The second
    // joint still being 2 shows that the array was not taken.
    EXPECT_THROW(t.fromString(R"({"task":"teleRobotics","req":{"current_joint":[1,"x"],"vel":1,"acc":1}})"),
                 std::logic_error);
    EXPECT_DOUBLE_EQ(t.current_joints[1], 2.0);

    // A limit left out would hold the arm where it stands while the stream
    // answers success, and so would a gain that follows nothing: refused,
    // naming the key, with nothing taken.
    const struct {
        // Each row sends 9 as the first joint, which the checks below use to see that nothing was
        // stored. With both limits missing, the message names "vel", the first one checked.
        const char* req;
        const char* reason;
    } refused[] = {
        {R"({"current_joint":[9],"kp":150,"kd":20,"acc":6})",
         "\"vel\" is missing: the speed limit the arm follows the master with"},
        {R"({"current_joint":[9],"kp":150,"kd":20,"vel":1.5})",
         "\"acc\" is missing: the acceleration limit the arm follows the master with"},
        {R"({"current_joint":[9]})", "\"vel\" is missing: the speed limit the arm follows the master with"},
        // Gains given as 0 or below: the law a = kp e - kd q' brakes the arm
        // to rest without kp, never settles without kd, runs away below 0.
        {R"({"current_joint":[9],"kp":0,"kd":20,"vel":1.5,"acc":6})",
         "\"kp\" is not above 0: the arm would not follow the master"},
        {R"({"current_joint":[9],"kp":-150,"kd":20,"vel":1.5,"acc":6})",
         "\"kp\" is not above 0: the arm would not follow the master"},
        {R"({"current_joint":[9],"kp":150,"kd":0,"vel":1.5,"acc":6})",
         "\"kd\" is not above 0: the arm would not settle on the master's pose"},
        {R"({"current_joint":[9],"kp":150,"kd":-20,"vel":1.5,"acc":6})",
         "\"kd\" is not above 0: the arm would not settle on the master's pose"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.req);
        // The message itself is compared, which EXPECT_THROW cannot do. ADD_FAILURE catches the
        // case that no exception comes at all.
        try {
            t.fromString(std::string(R"({"task":"teleRobotics","req":)") + r.req + "}");
            ADD_FAILURE() << "taken";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), r.reason);
        }
        // The values of the first request are still there: a partly taken one would leave 9 here,
        // or a kp other than 200 below.
        EXPECT_DOUBLE_EQ(t.current_joints[0], 1.0);
        EXPECT_DOUBLE_EQ(t.vel, 1.5);
        EXPECT_DOUBLE_EQ(t.kp, 200.0);
    }
}

TEST_F(TeleRoboticsTasksTest, EnableChecksInOrderAndAFailureClearsTheFlag) {
    EXPECT_EQ(enable(true), 0);
    EXPECT_TRUE(GlobalValue::s_telerobo_enable.load());
    EXPECT_EQ(enable(false), 0);
    EXPECT_FALSE(GlobalValue::s_telerobo_enable.load());

    struct Case {
        const char* name;
        void (*setup)(TeleRoboParam& p, RobotState& s);
        int code;  // negative: the task ends 6 with this code
    };
    // A force scaling of 0.001 is just accepted. With the unit matrix and its last entry changed,
    // the determinant equals that entry: 1.0005 passes and 1.002 does not. The quarter turn has 1,
    // while the mirror has -1 and is refused although its size is right.
    const Case cases[] = {
        {"category 1 stop", [](TeleRoboParam&, RobotState&) { GlobalValue::s_safety_stop1 = true; }, -1},
        {"collision stop", [](TeleRoboParam&, RobotState&) { GlobalValue::s_safety_zfstop = true; }, -1},
        {"automatic operation", [](TeleRoboParam&, RobotState&) { GlobalValue::s_data_robot.operationMode = 1; }, -2},
        {"current pose out of reach", [](TeleRoboParam&, RobotState& s) { s.flangePose[0] = 5.0; }, -3},
        {"force scaling 0.0009", [](TeleRoboParam& p, RobotState&) { p.force_scaling_factor = 0.0009; }, -4},
        {"force scaling 0.001", [](TeleRoboParam& p, RobotState&) { p.force_scaling_factor = 0.001; }, 0},
        {"motion scaling 0", [](TeleRoboParam& p, RobotState&) { p.motion_scaling_factor = 0.0; }, -4},
        {"determinant 1.0005", [](TeleRoboParam& p, RobotState&) { p.rotation[8] = 1.0005; }, 0},
        {"determinant 1.002", [](TeleRoboParam& p, RobotState&) { p.rotation[8] = 1.002; }, -4},
        {"a quarter turn about z", [](TeleRoboParam& p, RobotState&) { p.rotation = {0, 1, 0, -1, 0, 0, 0, 0, 1}; }, 0},
        {"a mirror", [](TeleRoboParam& p, RobotState&) { p.rotation = {1, 0, 0, 0, 1, 0, 0, 0, -1}; }, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearStops();
        GlobalValue::s_data_robot.operationMode = 0;
        // One row moves the flange in the shared state, so x is kept and put back at the end of
        // each pass. The parameters need no such step, as each row starts from a new copy.
        const double x = state_->flangePose[0];
        TeleRoboParam p = params_;
        c.setup(p, *state_);
        post(p);
        // Raised beforehand, so a refusal has to clear the flag and not merely leave it alone.
        GlobalValue::s_telerobo_enable = true;
        EXPECT_EQ(enable(true), c.code);
        EXPECT_EQ(GlobalValue::s_telerobo_enable.load(), c.code == 0);
        state_->flangePose[0] = x;
    }
    // TearDown does not touch the operation mode, so the test leaves it at the value SetUp gives.
    GlobalValue::s_data_robot.operationMode = 0;
}

TEST_F(TeleRoboticsTasksTest, EnableRequestReplyAndDescribe) {
    TeleRoboticsEnable e;
    e.setName("teleRoboticsEnable");
    e.fromString(R"({"task":"teleRoboticsEnable","id":9,"req":{"active":1}})");
    EXPECT_FALSE(e.active);  // only JSON true
    EXPECT_EQ(e.getDescribe(), "TeleRoboticsEnableTask:active:0");
    e.fromString(R"({"task":"teleRoboticsEnable","id":9,"req":{"active":true}})");
    EXPECT_EQ(e.getDescribe(), "TeleRoboticsEnableTask:active:1");
    // A category 0 stop is refused with code 1 like the category 1 and collision stops of the
    // table.
    GlobalValue::s_safety_stop0 = true;
    e.run(nullptr);
    rapidjson::Document d;
    d.Parse(e.toString().c_str());
    ASSERT_TRUE(d.IsObject()) << e.toString();
    EXPECT_EQ(d["id"].GetInt(), 9);
    EXPECT_FALSE(d["res"]["success"].GetBool());
    EXPECT_EQ(d["res"]["errorid"].GetInt(), 1);
}

TEST_F(TeleRoboticsTasksTest, SetStoresEveryParameterAndTheRotationByColumn) {
    TeleRoboticsSetTask s;
    // The request below gives three limit values for slots 0 to 2. The 7 in slot 5 shows that a
    // shorter array leaves the remaining slots as they were.
    s.param.direction_limit_value[5] = 7.0;  // not given below: kept
    s.fromString(R"({"task":"teleRoboticsSet","id":2,"req":{"force_scaling_factor":0.5,)"
                 R"("motion_scaling_factor":2,"openhaptics_protect_force":3,)"
                 R"("robot_flange_protect_force":[10,11,12,1,2,3],)"
                 R"("direction_limit_switch":[true,1,false,true],"direction_limit_value":[100,-50,30],)"
                 R"("rotation":[1,2,3,4,5,6,7,8,9]}})");
    s.run(nullptr);
    EXPECT_EQ(s.getTaskState(), Task::Finished);
    const TeleRoboParam p = TeleRoboticsRecord::s_tele_robotics.parameters();
    EXPECT_DOUBLE_EQ(p.force_scaling_factor, 0.5);
    EXPECT_DOUBLE_EQ(p.motion_scaling_factor, 2.0);
    EXPECT_DOUBLE_EQ(p.openhaptics_protect_force, 3.0);
    EXPECT_EQ(p.robot_flange_protect_force, (Six{10, 11, 12, 1, 2, 3}));
    // The second entry was sent as the number 1 and reads as false, because a switch needs the
    // literal true.
    EXPECT_EQ(p.direction_limit_switch, (std::array<bool, 6>{true, false, false, true, false, false}));
    EXPECT_EQ(p.direction_limit_value, (Six{100, -50, 30, 0, 0, 7}));
    // The request lists the matrix row by row and the record holds it column by column: the 2,
    // second in the request, lands in slot 3, and the 4 moves up to slot 1.
    EXPECT_EQ(p.rotation, (std::array<double, 9>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    // The stream's copy takes the same set whole.
    const TeleRoboParam& cycle = TeleRoboticsRecord::s_tele_robotics.takeForCycle();
    EXPECT_EQ(cycle.rotation, p.rotation);
    EXPECT_EQ(cycle.direction_limit_value, p.direction_limit_value);
    // The rotation is logged in the order of the request, not in the order of the record. The key
    // spellings are compared letter by letter.
    EXPECT_EQ(s.getDescribe(),
              "TeleRoboticsSetTask:forec_scale:0.500000 motion_scale:2.000000 openhaptics_protect_force:3.000000 "
              "robot_flange_protect_force:10.000000,11.000000,12.000000,1.000000,2.000000,3.000000 "
              "direction_limit_switch:1,0,0,1,0,0 direction_limit_value:100.000000,-50.000000,30.000000,0.000000,"
              "0.000000,7.000000 rotation:1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,7.000000,8.000000,"
              "9.000000");
    // A partial rotation or force set is refused and changes nothing.
    EXPECT_THROW(s.fromString(R"({"task":"teleRoboticsSet","req":{"rotation":[1,0,0,0,1,0]}})"), std::logic_error);
    // The protect forces need six entries and the rotation nine, unlike the limit arrays above,
    // which accept fewer.
    EXPECT_THROW(s.fromString(R"({"task":"teleRoboticsSet","req":{"robot_flange_protect_force":[1,2]}})"),
                 std::logic_error);
    EXPECT_DOUBLE_EQ(s.param.force_scaling_factor, 0.5);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
