// The load identification task, run by run against a motion command
// controller of the test's own: the request and the reply, the four
// out-and-back passes it hands over, the known load it starts the estimator
// from, and every way it ends (errors, stops, pauses, safety stops).
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "AllocCounter.h"
#include "common/ArmJoints.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/motion/LoadCalibTask.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/test/MoveStepSuite.h"
#include "kdl/Chain.h"
#include "rtl/observer/AdaptiveMass.h"
#include "mbl/Constants.h"

namespace rc::control {
namespace {

using State = Task::StateTask;
using test::drainErrors;

using v::mbl::deg2rad;
// The test data is written for six joints: `start` lists six values, and the joint count table
// expects a count of seven to be cut to six.
constexpr std::size_t kJoints = v::common::kArmJoints;
// Runs enough for any identification the controller below finishes.
constexpr int kRunLimit = 60;

// What the controller saw of one hand-over.
struct HandOver {
    std::array<double, kJoints> target{};
    double vel = 0.0;
    double acc = 0.0;
    // The defaults differ from what a proper hand-over carries (radius 0, default accelerations
    // on, TSC_Run, Running), so a slot that was never filled fails the checks.
    double rad = -1.0;
    bool definedAcc = false;
    TaskStateCommand command = TSC_None;
    State state = State::Idle;
};

// A motion command controller that records every hand-over of a joint move
// and reports `moveState` on every listen. It allocates nothing per call.
class RecordingController : public MoveTaskController {
public:
    // A whole identification hands over eight moves, four out and four back, so sixteen leaves
    // room to see surplus ones. Beyond that they are still counted but no longer recorded.
    static constexpr int kMaxHandOvers = 16;

    int init(const std::shared_ptr<Task>& task) override {
        // The index is taken before the count goes up, so `refuseAt` counts from zero: 0 is the
        // first outward move, 1 the first return and 7 the fourth return.
        const int n = inits++;
        if (auto* move = dynamic_cast<Movej2Task*>(task.get()); move != nullptr && n < kMaxHandOvers) {
            HandOver& h = handOvers[static_cast<std::size_t>(n)];
            const MoveData& d = move->getData();
            // The values are copied out because the task hands over the same move object every
            // time; a kept pointer would show the latest target for all of them.
            for (std::size_t j = 0; j < kJoints; ++j) h.target[j] = d.target_pos[j];
            h.vel = d.vel;
            h.acc = d.acc;
            h.rad = d.rad;
            h.definedAcc = d.defined_acc;
            h.command = move->getTaskStateCommand();
            h.state = move->getTaskState();
        }
        // Kept only to compare identities; it is not followed, so it may outlive the task it
        // points to.
        lastTask = task.get();
        // A refused hand-over has been counted and recorded by now like an accepted one.
        return n == refuseAt ? kRefused : 0;
    }
    // Stands in for the motion itself: whatever `moveState` holds becomes the state of the move at
    // each listen. The command is noted first, so a test sees what the task had passed on by then.
    // Paused also clears the caller's recovery flag, as a pause leaves a recovery pending.
    void moveTaskStateListen(const std::shared_ptr<Task>& task, bool& recoveryFinish) override {
        ++listens;
        lastCommand = task->getTaskStateCommand();
        task->setTaskState(moveState);
        if (moveState == State::Paused) recoveryFinish = false;
    }
    int moveRecoveryInit(const std::shared_ptr<Task>&) override { return 0; }
    void moveRecoveryStateListen(const std::shared_ptr<Task>&, bool&) override {}
    void reset() override { ++resets; }
    void switchProtectiveStop(const bool&) override {}

    // Any value but 0 means refused; no test compares the number itself.
    static constexpr int kRefused = 0x30002;
    // With Finished as the default a move ends at its first listen, so an identification runs
    // through in a few steps without any motion.
    State moveState = State::Finished;
    int refuseAt = -1;  // index of the hand-over refused, -1 none
    int inits = 0;
    int listens = 0;
    int resets = 0;
    TaskStateCommand lastCommand = TSC_None;
    Task* lastTask = nullptr;
    std::array<HandOver, kMaxHandOvers> handOvers{};
};

// The fixture owns the model, the state, the chain and the estimator and lends them to the program
// through global raw pointers. The pointers found there before are saved and put back, so the
// globals do not point into a destroyed fixture.
class LoadCalibTaskTest : public test::MoveStepSuite<RecordingController> {
protected:
    static void SetUpTestSuite() {
        MoveStepSuite::SetUpTestSuite();
        TaskBeanFactory::init();
    }

    void SetUp() override {
        // All four globals are saved before the first is replaced, since TearDown restores exactly
        // these values.
        savedModel = GlobalValue::s_robot_model.load();
        savedState = GlobalValue::s_robot_state.load();
        savedEstimator = GlobalValue::s_adaptive_mass.load();
        savedJointCount = GlobalValue::s_joint_count.load();
        model = std::make_unique<RobotModel>();
        state = std::make_unique<RobotState>();
        // The model only points to the chain. The chain is declared before the model and is
        // therefore destroyed after it.
        model->chain = &chain;
        // A percentage. It must not be zero here, because the task ends in error when the override
        // is zero.
        model->globalSpeed = 100.0;
        for (std::size_t j = 0; j < kJoints; ++j) state->jointPosition[j] = start[j];
        GlobalValue::s_robot_model = model.get();
        GlobalValue::s_robot_state = state.get();
        GlobalValue::s_adaptive_mass = &estimator;
        GlobalValue::s_joint_count = static_cast<int>(kJoints);
        task = std::make_shared<startLoadCalibTask>();
        MoveStepSuite::SetUp();
    }
    void TearDown() override {
        // Put back while the fixture's objects still exist; they are destroyed after TearDown, and
        // a pointer left behind would then dangle.
        GlobalValue::s_robot_model = savedModel;
        GlobalValue::s_robot_state = savedState;
        GlobalValue::s_adaptive_mass = savedEstimator;
        GlobalValue::s_joint_count = savedJointCount;
        MoveStepSuite::TearDown();
    }

    void step() { task->run(nullptr); }
    // Runs until the task ends; the number of runs taken.
    int runToEnd() {
        int runs = 0;
        // The limit keeps a task that never ends from hanging the test. The callers check the
        // state afterwards, so hitting the limit shows up there. A task that has already ended
        // takes no run and gives 0.
        while (!task->isEnded() && runs < kRunLimit) {
            step();
            ++runs;
        }
        return runs;
    }
    // The tool (flange frame) and payload (TCP frame) the model knows.
    void knownLoad(const std::array<double, 6>& tcp, double toolMass, const std::array<double, 3>& toolCog,
                   double payloadMass, const std::array<double, 3>& payloadCog) {
        v::kdl::Vector6 pose;
        // The pose holds the position first and then the angles in radians.
        for (int i = 0; i < 6; ++i) pose[i] = tcp[static_cast<std::size_t>(i)];
        v::kdl::RigidBodyDyParam tool, payload;
        tool.mass = toolMass;
        payload.mass = payloadMass;
        for (int i = 0; i < 3; ++i) {
            tool.cog[i] = toolCog[static_cast<std::size_t>(i)];
            payload.cog[i] = payloadCog[static_cast<std::size_t>(i)];
        }
        // Pose, tool and payload go in together, as the payload's centre means something only with
        // the TCP pose it is given in. The load stays in the chain until the next call, so a table
        // row that depends on it sets it anew.
        chain.UpdateTcp(pose, tool, payload);
    }

    // Six different values, so that a target written to the wrong joint does not pass by chance.
    const std::array<double, kJoints> start{0.1, -0.4, 0.9, -0.2, 0.6, 1.3};
    v::kdl::Chain chain;
    v::rtl::AdaptiveMass estimator;
    std::unique_ptr<RobotModel> model;
    std::unique_ptr<RobotState> state;
    std::shared_ptr<startLoadCalibTask> task;

private:
    RobotModel* savedModel = nullptr;
    RobotState* savedState = nullptr;
    v::rtl::AdaptiveMass* savedEstimator = nullptr;
    int savedJointCount = 0;
};

// --- request, reply, registry ------------------------------------------------

TEST_F(LoadCalibTaskTest, TheRegistryGivesAFreshTaskWithoutAMove) {
    // The factory hands out the base type; the cast also proves that the name is registered for
    // this class.
    auto t = std::dynamic_pointer_cast<startLoadCalibTask>(TaskBeanFactory::createTaskByName("startLoadCalib"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(2, t->getMainTaskType());
    EXPECT_EQ(41, t->getSubtaskType());
    EXPECT_EQ("startLoadCalib", t->getDescribe());
    EXPECT_EQ("startLoadCalib", t->getName());
    // The move is made by the first run that sets the identification up, not by the constructor.
    EXPECT_EQ(nullptr, t->identification_move);
    EXPECT_EQ(startLoadCalibTask::kSetUp, t->phase);
    EXPECT_EQ(0, t->repeat_count);
    EXPECT_EQ(0.0, t->mass);
}

// A request is taken whole or not at all: an unreadable one throws and leaves the id at 0. The id
// 1.5 is refused rather than cut to 1.
TEST_F(LoadCalibTaskTest, ReadsTheCommonRequestAndRefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        const char* text;
        bool refused;
        int id;
        bool block;
    } const cases[] = {
        {"name and id", R"({"task":"startLoadCalib","id":7})", false, 7, false},
        {"blocking", R"({"task":"startLoadCalib","id":9,"block":true})", false, 9, true},
        {"req keys are not read", R"({"task":"startLoadCalib","id":8,"req":{"mass":3.5}})", false, 8, false},
        {"not JSON", R"({"task":"startLoadCalib",)", true, 0, false},
        {"not an object", R"(["startLoadCalib"])", true, 0, false},
        {"no task name", R"({"id":3})", true, 0, false},
        {"fractional id", R"({"task":"startLoadCalib","id":1.5})", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new task for each row; otherwise an id read in an earlier row would still be there
        // when a refused row expects 0.
        auto t = std::dynamic_pointer_cast<startLoadCalibTask>(TaskBeanFactory::createTaskByName("startLoadCalib"));
        ASSERT_NE(t, nullptr);
        if (c.refused) {
            EXPECT_THROW(t->fromString(c.text), std::logic_error);
            EXPECT_EQ(0, t->getTaskId()) << "a refused request changes nothing";
            continue;
        }
        t->fromString(c.text);
        EXPECT_EQ(c.id, t->getTaskId());
        EXPECT_EQ(c.block, t->block.load() == Task::Block);
        // One row sends a mass of 3.5 under "req"; it must not find its way into the result, which
        // the identification alone fills.
        EXPECT_EQ(0.0, t->mass);
    }
}

// Success follows the state alone: Finished gives true, even when a coordinate of the centre is
// not a number.
TEST_F(LoadCalibTaskTest, RepliesSuccessErrorMassAndCentre) {
    // JSON has no way to write NaN, so the reply has to put null in its place to stay readable.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        State state;
        double mass;
        std::array<double, 3> centre;
        // One row has quotation marks inside the text; the reply parses only if they are escaped.
        const char* error;
        bool success;
        bool nullCentreX;
    } const cases[] = {
        {"finished", State::Finished, 3.25, {0.01, -0.02, 0.125}, "", true, false},
        {"stopped", State::Stopped, 0.0, {0, 0, 0}, "", false, false},
        {"error with text", State::Error, 0.0, {0, 0, 0}, "move \"refused\"", false, false},
        {"centre not a number", State::Finished, 1.0, {nan, 0.5, 0.25}, "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startLoadCalibTask t;
        t.setName("startLoadCalib");
        t.setTaskId(42);
        t.setTaskState(c.state);
        t.setErrorCode(c.error);
        t.mass = c.mass;
        t.mass_center = c.centre;
        rapidjson::Document doc;
        const std::string text = t.toString();
        ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError()) << text;
        EXPECT_EQ(42, doc["id"].GetInt());
        EXPECT_STREQ("startLoadCalib", doc["task"].GetString());
        const rapidjson::Value& res = doc["res"];
        EXPECT_EQ(c.success, res["success"].GetBool());
        EXPECT_STREQ(c.error, res["error"].GetString());
        EXPECT_DOUBLE_EQ(c.mass, res["mass"].GetDouble());
        const rapidjson::Value& centre = res["mass_center"];
        ASSERT_TRUE(centre.IsArray());
        ASSERT_EQ(3u, centre.Size());
        for (rapidjson::SizeType k = 0; k < 3; ++k) {
            // Only the coordinate that is not a number becomes null; the other two keep their
            // values and their places.
            if (k == 0 && c.nullCentreX) {
                EXPECT_TRUE(centre[k].IsNull());
            } else {
                EXPECT_DOUBLE_EQ(c.centre[k], centre[k].GetDouble());
            }
        }
    }
}

TEST_F(LoadCalibTaskTest, ACopySharesTheMoveAndCopiesTheProgress) {
    // The first run creates the move. Without it both pointers would be null and their comparison
    // would hold for any copy.
    step();
    ASSERT_NE(task->identification_move, nullptr);
    task->repeat_count = 2;
    auto copied = std::dynamic_pointer_cast<startLoadCalibTask>(task->copy());
    ASSERT_NE(copied, nullptr);
    // Both tasks hold the same move object, so what one of them does to the move is seen by the
    // other.
    EXPECT_EQ(task->identification_move, copied->identification_move);
    EXPECT_EQ(task->phase, copied->phase);
    EXPECT_EQ(2, copied->repeat_count);
    EXPECT_EQ(task->start_joints, copied->start_joints);
}

// --- the identification ----------------------------------------------------

// Four passes: out by +5 degrees on every joint, back to the start; each
// move at 10 deg/s after the override, exact stop, default accelerations.
TEST_F(LoadCalibTaskTest, MakesFourOutAndBackPassesAtTenDegreesPerSecond) {
    struct Case {
        const char* name;
        double globalSpeed;  // percent
        // The asked speed is 10 deg/s divided by the override: at 50 percent 10 / 0.5 = 20, at 70
        // percent 10 / 0.7, about 14.3.
        double askedDegPerS;  // what the move asks for so that it runs at 10 deg/s
    } const cases[] = {
        {"full speed", 100.0, 10.0},
        {"half speed", 50.0, 20.0},
        {"70 percent", 70.0, 10.0 / 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place rather than replaced, so the controller keeps its address and a link
        // to it stays valid.
        controller = RecordingController{};
        task = std::make_shared<startLoadCalibTask>();
        model->globalSpeed = c.globalSpeed;
        step();
        EXPECT_EQ(State::Running, task->getTaskState());
        EXPECT_TRUE(GlobalValue::s_moving_with_force_control);
        EXPECT_TRUE(model->payloadIdentActive);
        EXPECT_EQ(0, controller.inits) << "the first run only sets the identification up";
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_DOUBLE_EQ(start[j], task->start_joints[j]);

        const int runs = runToEnd();
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(State::Finished, task->getTaskState());
        // Per pass: start out, out finished (return started), return finished;
        // then the done and the report runs.
        EXPECT_EQ(4 * 3 + 2, runs);
        // Four passes of two moves each. Asserted because the loop below reads eight recorded
        // slots.
        ASSERT_EQ(8, controller.inits);
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(k);
            const HandOver& h = controller.handOvers[static_cast<std::size_t>(k)];
            // Even indices are outward moves and odd ones returns: k = 2 goes to start plus 5
            // degrees (about 0.0873 rad), k = 3 back to start. The offset is taken from the start
            // each time, so the passes do not add up.
            const double offset = k % 2 == 0 ? 5.0 * deg2rad : 0.0;
            for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(start[j] + offset, h.target[j], 1e-15);
            EXPECT_NEAR(c.askedDegPerS * deg2rad, h.vel, 1e-12);
            // Cross-checks the table: the asked speed times the override must come to 10 deg/s, as
            // in 20 * 50 / 100.
            EXPECT_NEAR(c.askedDegPerS * deg2rad * c.globalSpeed / 100.0, 10.0 * deg2rad, 1e-12);
            EXPECT_DOUBLE_EQ(5.0 * deg2rad, h.acc);
            EXPECT_EQ(0.0, h.rad);
            EXPECT_TRUE(h.definedAcc) << "the joints' default accelerations";
            EXPECT_EQ(TSC_Run, h.command);
            EXPECT_EQ(State::Running, h.state);
        }
        EXPECT_EQ(task->identification_move.get(), controller.lastTask) << "one move, handed over again";
        // The passes are counted from zero, so the fourth leaves 3 behind, not 4.
        EXPECT_EQ(3, task->repeat_count);
        EXPECT_EQ(startLoadCalibTask::kSetUp, task->phase);
        // Both flags were set by the first run and must be gone at the end, or the rest of the
        // program would go on as if an identification were under way.
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control);
        EXPECT_FALSE(model->payloadIdentActive);
        // A regular end leaves the controller alone; it is reset only for some of the early ends.
        EXPECT_EQ(0, controller.resets);
        const std::string reply = task->toString();
        EXPECT_NE(std::string::npos, reply.find("\"success\":true")) << reply;
    }
}

// The estimator starts from the model's tool (centre in the flange frame)
// plus payload (centre in the TCP frame); with nothing learnt the result is
// that load.
TEST_F(LoadCalibTaskTest, StartsTheEstimatorFromTheKnownLoad) {
    const double halfPi = 1.5707963267948966;
    struct Case {
        const char* name;
        std::array<double, 6> tcp;
        double toolMass;
        std::array<double, 3> toolCog;
        // In the row with the tool alone the payload has a centre of 0.3 on each axis but no mass,
        // so it must not shift the result.
        double payloadMass;
        std::array<double, 3> payloadCog;
        double mass;
        // The centre is the mean weighted by mass. In the first row y is (2 * 0.02 + 1 * 0.1) / 3
        // = 0.14 / 3 and z is (2 * 0.03 + 1 * 0.2) / 3 = 0.26 / 3. Without any mass this would be
        // 0 / 0, hence the separate rule for tiny loads.
        std::array<double, 3> centre;
    } const cases[] = {
        // The TCP turned 90 degrees about z and 0.2 m out: the payload's
        // (0.1, 0, 0) is (0, 0.1, 0.2) on the flange.
        {"tool and turned payload", {0, 0, 0.2, 0, 0, halfPi}, 2.0, {0.01, 0.02, 0.03}, 1.0, {0.1, 0, 0}, 3.0,
         {0.02 / 3.0, 0.14 / 3.0, 0.26 / 3.0}},
        {"tool alone", {0.05, 0, 0.1, 0, 0, 0}, 1.5, {0, 0, 0.08}, 0.0, {0.3, 0.3, 0.3}, 1.5, {0, 0, 0.08}},
        // At or below 1e-4 kg the known centre is the flange origin.
        {"almost nothing", {0, 0, 0.1, 0, 0, 0}, 5e-5, {1, 1, 1}, 0.0, {0, 0, 0}, 5e-5, {0, 0, 0}},
        {"nothing", {0, 0, 0, 0, 0, 0}, 0.0, {0, 0, 0}, 0.0, {0, 0, 0}, 0.0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller = RecordingController{};
        task = std::make_shared<startLoadCalibTask>();
        // Has to come before the runs, as the estimator is started from the load the chain holds
        // then.
        knownLoad(c.tcp, c.toolMass, c.toolCog, c.payloadMass, c.payloadCog);
        runToEnd();
        ASSERT_EQ(State::Finished, task->getTaskState());
        EXPECT_NEAR(c.mass, task->mass, 1e-12);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(c.centre[k], task->mass_center[k], 1e-12) << k;
    }
}

// Only the configured joints make the stroke; the others hold their start
// (a fresh move's targets are zero, which would be a long unplanned move).
TEST_F(LoadCalibTaskTest, OnlyTheConfiguredJointsMakeTheStroke) {
    struct Case {
        const char* name;
        int jointCount;
        // How many joints, counted from the first, are expected to move. With a count of 4, joints
        // 5 and 6 must be sent exactly their start values, 0.6 and 1.3.
        std::size_t stroked;
    } const cases[] = {
        {"four joints", 4, 4},
        {"six joints", 6, 6},
        {"seven joints: the six kept", 7, 6},
        {"none", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller = RecordingController{};
        task = std::make_shared<startLoadCalibTask>();
        GlobalValue::s_joint_count = c.jointCount;
        // The first run sets the identification up and the second hands over the outward move, the
        // only one this test looks at.
        step();
        step();
        ASSERT_EQ(1, controller.inits);
        for (std::size_t j = 0; j < kJoints; ++j) {
            const double expected = start[j] + (j < c.stroked ? 5.0 * deg2rad : 0.0);
            EXPECT_NEAR(expected, controller.handOvers[0].target[j], 1e-15) << "joint " << j + 1;
        }
    }
}

// A run that finds a recovery pending does nothing but mark it finished. The set-up therefore
// slips to the second run and the first hand-over to the third.
TEST_F(LoadCalibTaskTest, APendingRecoveryIsGivenUpAndTheIdentificationStartsWithTheNextRun) {
    GlobalValue::s_move_recovery_finish = false;
    step();
    EXPECT_TRUE(GlobalValue::s_move_recovery_finish);
    EXPECT_EQ(startLoadCalibTask::kSetUp, task->phase);
    EXPECT_EQ(nullptr, task->identification_move);
    EXPECT_FALSE(model->payloadIdentActive);
    step();
    EXPECT_EQ(startLoadCalibTask::kStartOutward, task->phase);
    EXPECT_TRUE(model->payloadIdentActive);
    step();
    EXPECT_EQ(1, controller.inits);
}

// Every way the identification ends early. `before` acts before the first
// run, `during` after the outward move of the first pass has started.
TEST_F(LoadCalibTaskTest, EndsEarlyWithTheRightStateAndResult) {
    // The actions stand in the table before any row's task exists, so they cannot capture it. Each
    // row builds a Scene around its own task and passes it in.
    struct Scene {
        RecordingController& controller;
        startLoadCalibTask& task;
        RobotModel& model;
    };
    using Act = std::function<void(Scene&)>;
    const Act none = [](Scene&) {};
    struct Case {
        const char* name;
        Act before;
        Act during;
        State end;
        // Only a pause by the controller itself keeps the result: the identification then ends as
        // Finished with the estimator's load. A pause command ends it as Stopped with zeros.
        bool keepsResult;    // the estimator's result, else zero
        int resets;          // of the controller
        // The task lets go of its move on a safety stop and when the speed override is unusable.
        // After a refusal it still holds the move, which has been ended.
        bool moveReleased;   // the task holds no move any more
        bool moveEnded;      // the move it held (or holds) has ended
        const char* refusal = nullptr;  // the reason a refusal gives, its record's detail
    } const cases[] = {
        {"global speed 0", [](Scene& t) { t.model.globalSpeed = 0.0; }, none, State::Error, false, 1,
         true, true, "global speed override is zero"},
        {"global speed not a number",
         [](Scene& t) { t.model.globalSpeed = std::numeric_limits<double>::quiet_NaN(); }, none,
         State::Error, false, 1, true, true, "global speed override is zero"},
        {"outward move refused", [](Scene& t) { t.controller.refuseAt = 0; }, none, State::Error, false,
         1, false, true},
        {"return move refused", [](Scene& t) { t.controller.refuseAt = 1; }, none, State::Error, false, 1,
         false, true},
        {"fourth return refused", [](Scene& t) { t.controller.refuseAt = 7; }, none, State::Error, false,
         1, false, true},
        {"move ends in error", none, [](Scene& t) { t.controller.moveState = State::Error; },
         State::Error, false, 0, false, false},
        {"move stopped", none, [](Scene& t) { t.controller.moveState = State::Stopped; }, State::Stopped,
         false, 0, false, false},
        {"stop command", none, [](Scene& t) { t.task.setTaskStateCommand(TSC_Stop); }, State::Stopped,
         false, 0, false, false},
        {"pause command becomes stop", none, [](Scene& t) { t.task.setTaskStateCommand(TSC_Pause); },
         State::Stopped, false, 0, false, false},
        {"protective stop becomes stop", none, [](Scene&) { GlobalValue::s_safety_stop2 = true; },
         State::Stopped, false, 0, false, false},
        {"abort command", none,
         [](Scene& t) {
             t.task.setTaskStateCommand(TSC_Abort);
             t.controller.moveState = State::Aborted;
         },
         State::Aborted, false, 0, false, false},
        {"move paused by the controller", none, [](Scene& t) { t.controller.moveState = State::Paused; },
         State::Finished, true, 1, false, true},
        {"safety stop 0", none, [](Scene&) { GlobalValue::s_safety_stop0 = true; }, State::Error, false,
         1, true, true},
        {"safety stop 1", none, [](Scene&) { GlobalValue::s_safety_stop1 = true; }, State::Error, false,
         1, true, true},
        {"zero-force stop", none, [](Scene&) { GlobalValue::s_safety_zfstop = true; }, State::Error,
         false, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows that raise a safety stop do not lower it again, so the flags are cleared before
        // the next row starts.
        test::clearMoveFlags();
        controller = RecordingController{};
        model->globalSpeed = 100.0;
        // A load of 2 kg, so that the estimator's result and the zeros of a failed identification
        // can be told apart.
        knownLoad({0, 0, 0.1, 0, 0, 0}, 2.0, {0.01, 0.02, 0.05}, 0.0, {0, 0, 0});
        task = std::make_shared<startLoadCalibTask>();
        Scene scene{controller, *task, *model};
        c.before(scene);
        step();
        // A second owner keeps the move alive after the task has let go of it, so that its end can
        // still be checked below.
        std::shared_ptr<Movej2Task> move = task->identification_move;
        // The rows with an unusable speed are over after the first run: they have no move, and
        // `during` does not act.
        if (!task->isEnded()) {
            // Running holds the outward move open while it starts. Finished is set before `during`
            // acts, so a row that wants Error, Stopped or Paused overrides it, and the other rows
            // show what the task makes of a move that simply finished.
            controller.moveState = State::Running;
            step();  // the outward move starts
            move = task->identification_move;
            controller.moveState = State::Finished;
            c.during(scene);
        }
        runToEnd();
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(c.end, task->getTaskState());
        if (c.keepsResult) {
            EXPECT_NEAR(2.0, task->mass, 1e-12);
            EXPECT_NEAR(0.05, task->mass_center[2], 1e-12);
        } else {
            EXPECT_EQ(0.0, task->mass);
            EXPECT_EQ((std::array<double, 3>{0, 0, 0}), task->mass_center);
        }
        EXPECT_EQ(c.resets, controller.resets);
        EXPECT_EQ(c.moveReleased, task->identification_move == nullptr);
        // Where the task ended before it had a move there is nothing to check, whatever the table
        // says.
        if (c.moveEnded && move) {
            EXPECT_TRUE(move->isEnded());
        }
        EXPECT_EQ(startLoadCalibTask::kSetUp, task->phase);
        EXPECT_FALSE(GlobalValue::s_moving_with_force_control);
        EXPECT_FALSE(model->payloadIdentActive);
        // Drained in every row, including those that expect no record, so that the count below
        // belongs to this row alone.
        const std::vector<RCError> records = drainErrors();
        if (c.refusal != nullptr) {
            EXPECT_EQ(c.refusal, task->getErrorCode());
            ASSERT_EQ(1u, records.size());
            EXPECT_NE(std::string(records[0].detail).find(c.refusal), std::string::npos) << records[0].detail;
        } else {
            // A move the controller refused or ended in error adds no record from the task; only
            // the unusable speed override does.
            EXPECT_TRUE(records.empty());
        }
    }
}

// The identification cannot be paused, so a pause command is passed on to the move as a stop.
TEST_F(LoadCalibTaskTest, StopAndPauseCommandsReachTheMoveAsStop) {
    struct Case {
        const char* name;
        TaskStateCommand given;
    } const cases[] = {
        {"stop", TSC_Stop},
        {"pause", TSC_Pause},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller = RecordingController{};
        // The move keeps running until the test says otherwise; if it finished at once, the wait
        // between the command and the end could not be seen.
        controller.moveState = State::Running;
        task = std::make_shared<startLoadCalibTask>();
        step();
        step();
        task->setTaskStateCommand(c.given);
        step();
        // The command arrived within the same run, so the task passes it to the move before it
        // lets the controller listen.
        EXPECT_EQ(TSC_Stop, controller.lastCommand);
        EXPECT_FALSE(task->isEnded()) << "the move decides when it has stopped";
        controller.moveState = State::Finished;
        step();
        // The move itself reports Finished, but because a stop was asked for the task ends as
        // Stopped and not as a completed identification.
        EXPECT_EQ(State::Stopped, task->getTaskState());
    }
}

// Either one missing is found in the first run, which ends the task before the model is switched
// to identification.
TEST_F(LoadCalibTaskTest, WithoutControllerOrEstimatorItEndsAsAnError) {
    struct Case {
        const char* name;
        bool controller;
        bool estimator;
    } const cases[] = {
        {"no motion command controller", false, true},
        {"no payload estimator", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        task = std::make_shared<startLoadCalibTask>();
        // Both are set in every row, so the second row gets back the controller that the first one
        // took away.
        MoveTaskLinks::setMoveControl(c.controller ? &controller : nullptr);
        GlobalValue::s_adaptive_mass = c.estimator ? &estimator : nullptr;
        step();
        EXPECT_TRUE(task->isEnded());
        EXPECT_EQ(State::Error, task->getTaskState());
        EXPECT_FALSE(model->payloadIdentActive);
        EXPECT_EQ(1u, drainErrors().size()) << "one error record";
    }
}

TEST_F(LoadCalibTaskTest, AnEndedTaskIsNotRunAgain) {
    // Ended before its first run: a step that ignored this would set the identification up, which
    // the missing move and the unset model flag rule out.
    task->setToEnd(State::Stopped);
    step();
    EXPECT_EQ(State::Stopped, task->getTaskState());
    EXPECT_EQ(nullptr, task->identification_move);
    EXPECT_FALSE(model->payloadIdentActive);
}

// After the first run has created the move, no run allocates: neither the
// passes, nor the end with the estimator's result, nor a safety stop.
TEST_F(LoadCalibTaskTest, RunsAfterTheSetUpAllocateNothing) {
    step();
    {
        // The block bounds the counted stretch, so that the checks and the next task's
        // construction stay outside.
        brix::test::ThreadAllocScope scope;
        runToEnd();
        EXPECT_EQ(0u, scope.count());
    }
    EXPECT_EQ(State::Finished, task->getTaskState());

    task = std::make_shared<startLoadCalibTask>();
    // The moves of the first part end at their first listen; here the outward move stays under
    // way, which covers the waiting runs and a safety stop in the middle of a move.
    controller.moveState = State::Running;
    step();
    {
        brix::test::ThreadAllocScope scope;
        for (int i = 0; i < 20; ++i) step();
        // The end by a safety stop releases the move and resets the controller, and this path may
        // not allocate either.
        GlobalValue::s_safety_stop1 = true;
        step();
        EXPECT_EQ(0u, scope.count());
    }
    EXPECT_EQ(State::Error, task->getTaskState());
}

}  // namespace
}  // namespace rc::control
