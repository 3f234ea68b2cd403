// The external-axis operations, the spiral and the fixed-frame move against
// a real dispatcher whose handler the test drains: a failed check answers 8
// and reaches no handler; an accepted call submits one task of its class
// with the fields the interface gives it, placed by hand here (the scheme
// targets as three axis values and three zeros, the arc mode's low byte,
// the work cell's tool and work-object values); the axes' state equals the
// bus axes' own values.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RPCRobot.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/model/EAxisScheme.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/TaskRefusal.h"
#include "control/task/eaxis/EAxisEnableTasks.h"
#include "control/task/eaxis/EAxisParamTasks.h"
#include "control/task/eaxis/EAxisSchemeTasks.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"
#include "mbl/Constants.h"

namespace rc::rpc {
namespace {

using namespace rc::control;

// Used to turn the degree-per-second bounds of the joint moves into the radians per second that
// the calls take.
constexpr double kEaxisPi = v::mbl::PI;
// NaN makes an ordered comparison such as v < bound false, so a check written only as a rejection
// below a bound would let it through; the case tables feed it in on purpose.
constexpr double kEaxisNaN = std::numeric_limits<double>::quiet_NaN();
// The two scheme names match what the interface's scheme numbers 0 and 1 stand for, which the add
// and delete test relies on when it expects these strings as literals.
constexpr char kEaxisScheme1[] = "eaxis_scheme_1";
constexpr char kEaxisScheme2[] = "eaxis_scheme_2";
// Both names are looked up in the work cell, so they must be stored by SetUpTestSuite before a
// move that uses them can be accepted.
constexpr char kEaxisTool[] = "eaxis_rpc_tool";
constexpr char kEaxisUser[] = "eaxis_rpc_user";

// Position x, y, z, then the rotations rx, ry, rz. Each component differs from its counterpart in
// kEaxisVia, so a handler that swapped the via and the end pose would fail in all six values.
const std::vector<double> kEaxisPose{0.4, -0.1, 0.3, 3.1, 0.05, -1.2};
const std::vector<double> kEaxisVia{0.35, 0.05, 0.32, 3.0, 0.0, -1.0};
// Six different values, matching the joint count of 6 set in SetUp, so that a wrong order shows in
// the comparison.
const std::vector<double> kEaxisJoints{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
// This list and the two below it form a matching set of one name, one target of three values and
// one speed. Cases that test something else use them so that the scheme part can't be the reason
// for a refusal.
const std::vector<std::string> kOneScheme{kEaxisScheme1};
const std::vector<std::vector<double>> kOneTarget{{0.25, 0.0, 0.0}};
const std::vector<double> kOneSpeed{0.1};

// gtest builds a fresh fixture object for each test, so each one gets its own dispatcher, drainer
// thread and handler. What is shared between tests is global: the work cell, the scheme document
// and the GlobalValue fields that SetUp and the tests change and put back.
class EAxisRpcTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The stored frames are left in the work cell
    // afterwards, which is why both additions below ask first whether the name is already there.
    static void SetUpTestSuite() {
        auto cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_NE(cell, nullptr);
        // Rotation and translation are handed over as separate arrays, rotation first, while a
        // move carries them in one list with the translation first. storedFrames writes out that
        // second order.
        double rpy[3] = {0.0, 0.1, 0.2}, xyz[3] = {0.01, 0.02, 0.18}, centroid[3] = {0.0, 0.01, 0.06};
        double inertia[6] = {};
        if (!cell->findCoordTcp(kEaxisTool)) {
            ASSERT_EQ(0, cell->addTcp(kEaxisTool, rpy, xyz, 2.5, centroid, inertia));
        }
        // Only the last rotation and the offsets are non-zero here, which the expected list 0.6,
        // -0.2, 0.05, 0, 0, 0.75 in storedFrames mirrors.
        double userRpy[3] = {0.0, 0.0, 0.75}, userXyz[3] = {0.6, -0.2, 0.05};
        if (!cell->findCoordUser(kEaxisUser)) { ASSERT_EQ(0, cell->addCoordUser(kEaxisUser, userRpy, userXyz)); }
    }
    // Prepares what the accepted calls depend on: six joints, so that lists of five and seven are
    // the wrong length, and both schemes in the project's document, where the moves look their
    // names up.
    void SetUp() override {
        // Read before the next line overwrites it, so that TearDown can hand the process back the
        // count it had.
        savedJoints_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        document_ = FileSystem::getInstance()->getEAxisSchemeConfig();
        ASSERT_NE(document_, nullptr);
        // A default record is enough, because the tasks are kept and ended by the drainer without
        // being run; for these tests the name being in the document is what matters.
        document_->addEAxisSchemeParam(kEaxisScheme1, EAxisSchemeConfig::EAxisSchemeParam());
        document_->addEAxisSchemeParam(kEaxisScheme2, EAxisSchemeConfig::EAxisSchemeParam());
        // A fatal failure in SetUp makes gtest skip the test body. Without an active handler
        // nothing would take the tasks, and the blocking calls in the tests wait for a task's end.
        ASSERT_TRUE(drained_.activated());
    }
    // Undoes SetUp's changes to process-wide state while drained_ and handler_ still exist, since
    // gtest calls it before it destroys the fixture object.
    void TearDown() override {
        document_->deleteEAxisSchemeParam(kEaxisScheme1);
        document_->deleteEAxisSchemeParam(kEaxisScheme2);
        GlobalValue::s_joint_count = savedJoints_;
    }

    // Every task these operations submit.
    test::DrainedDispatcher drained_{{{23, 0}, {23, 3}, {23, 4}, {23, 5}, {23, 6}, {23, 7}, {2, 20}, {2, 26},
                                      {2, 28}, {2, 29}, {2, 30}, {2, 33}, {2, 35}, {2, 39}}};
    // Declared after drained_, so it is built after the dispatcher has been registered and
    // destroyed before the dispatcher is withdrawn.
    PRCRobotHandler handler_;
    std::shared_ptr<EAxisSchemeConfig> document_;
    int savedJoints_ = 0;
};

using EaxisCall = std::function<int32_t(PRCRobotHandler&)>;

// Wraps one call so that a table row can hold it and run it later. The arguments are captured by
// copy, because the temporaries written in the row are gone by the time the loop calls it. The
// true asks for a blocking call, whose answer is the task's end state instead of its id.
EaxisCall moveEaxis(std::vector<std::string> names, std::vector<std::vector<double>> targets,
                    std::vector<double> speeds) {
    return [=](PRCRobotHandler& h) { return h.move_eaxis(names, targets, speeds, true, Op()); };
}
// Varies the joint list, speed, acceleration and blend radius, and takes the scheme lists from the
// matching one-scheme set. The last argument, false, is the one that ends up as defined_acc in the
// task.
EaxisCall movej2Eaxis(std::vector<double> q, double v, double a, double rad) {
    return [=](PRCRobotHandler& h) {
        return h.movej2_eaxis(q, v, a, rad, kOneScheme, kOneTarget, kOneSpeed, true, Op(), false);
    };
}
// The same shape with a pose instead of joints. The empty list and the two empty strings mean no
// reference joints, no tool and no work object.
EaxisCall movej2PoseEaxis(std::vector<double> p, double v, double a, double rad) {
    return [=](PRCRobotHandler& h) {
        return h.movej2_pose_eaxis(p, v, a, rad, {}, "", "", kOneScheme, kOneTarget, kOneSpeed, true, Op(), false);
    };
}
// The frame names default to empty, which asks for no lookup; a row that names one tests the work
// cell lookup, with a stored name accepted and an unknown one refused.
EaxisCall movelEaxis(std::vector<double> p, double v, double a, double rad, std::string tool = "",
                     std::string wobj = "") {
    return [=](PRCRobotHandler& h) {
        return h.movel_eaxis(p, v, a, rad, {}, tool, wobj, kOneScheme, kOneTarget, kOneSpeed, true, Op(), false);
    };
}
// p1 is the via pose and p2 the end pose. The last two arguments are the arc mode and the arc
// radius, both left at zero here because the checks in the table don't concern them.
EaxisCall movecEaxis(std::vector<double> p1, std::vector<double> p2, double v, double a, double rad) {
    return [=](PRCRobotHandler& h) {
        return h.movec_eaxis(p1, p2, v, a, rad, {}, "", "", kOneScheme, kOneTarget, kOneSpeed, true, Op(), false, 0,
                             0.0);
    };
}
// Acceleration 1.0, blend radius 0.0 and mode 0 are fixed, so the rows vary just the two poses and
// the speed.
EaxisCall moveCircleEaxis(std::vector<double> p1, std::vector<double> p2, double v) {
    return [=](PRCRobotHandler& h) {
        return h.move_circle_eaxis(p1, p2, v, 1.0, 0.0, 0, {}, "", "", kOneScheme, kOneTarget, kOneSpeed, true, Op(),
                                   false);
    };
}
// The direction is fixed at 1; the rows vary the axis name and the velocity, the two arguments
// whose refusal they test.
EaxisCall jogEaxis(std::string name, double vel) {
    return [=](PRCRobotHandler& h) { return h.move_jog_eaxis(name, 1, vel, true); };
}
// The fixed numbers are 2.0 revolutions, an axis length of 0.01 and a target radius of 0.02. p1 is
// the centre pose; p2 matters only in mode 1, so rows in mode 0 may pass an empty or short one.
EaxisCall spiral(std::vector<double> p1, std::vector<double> p2, int32_t mode, double v, double a,
                 std::vector<double> qNear = {}, std::string tool = "") {
    return [=](PRCRobotHandler& h) {
        return h.move_spiral(p1, p2, 2.0, 0.01, 0.02, mode, v, a, qNear, tool, "", true, Op(), false);
    };
}
// Axis 1 and timer 500 are fixed. The tool name is empty, so an unknown work object is the one
// frame that can cause a refusal here.
EaxisCall fixedMove(std::vector<std::vector<double>> targets, std::vector<double> speeds, std::string wobj = "") {
    return [=](PRCRobotHandler& h) {
        return h.move_fixed("", wobj, 1, 500, kOneScheme, targets, speeds, true, Op(), false);
    };
}

// Each check on both sides of its bound where it has one.
TEST_F(EAxisRpcTest, MoveChecksRefuseWithEightAndAcceptTheirBounds) {
    // The joint speed limits are written in degrees but the calls take radians: 500 * deg is about
    // 8.727 rad/s and must pass, while 500.1 * deg is about 8.728 and must be refused.
    const double deg = kEaxisPi / 180.0;
    // One value short of a pose, and refused wherever a row passes it in a place that is checked.
    const std::vector<double> five{0.4, 0.0, 0.3, 3.1, 0.0};
    // One value too many. The rows expect different answers by operation: movej2_pose_eaxis
    // accepts it, while movec_eaxis refuses it as its end pose.
    const std::vector<double> seven{0.4, 0.0, 0.3, 3.1, 0.0, 0.0, 9.0};
    // Two names need two targets and two speeds. The rows break each pairing on its own, with one
    // target for two schemes and with three speeds for two schemes.
    const std::vector<std::string> two{kEaxisScheme1, kEaxisScheme2};
    const std::vector<std::vector<double>> twoTargets{{0.1, 0.2, 0.3}, {0.0, 1.0, 0.0}};
    struct EaxisCheckCase {
        const char* name;
        EaxisCall call;
        // True expects the answer 8 and no task; false expects Finished and exactly one task.
        // Adding a row needs no other change, as the loop below handles both kinds.
        bool refused;
    } const cases[] = {
        {"eaxis: two schemes", moveEaxis(two, twoTargets, {0.1, 0.2}), false},
        {"eaxis: no scheme", moveEaxis({}, {}, {}), true},
        {"eaxis: one target for two schemes", moveEaxis(two, {{0.1, 0.2, 0.3}}, {0.1, 0.2}), true},
        {"eaxis: three speeds for two schemes", moveEaxis(two, twoTargets, {0.1, 0.2, 0.3}), true},
        {"eaxis: a target of two values", moveEaxis(kOneScheme, {{0.1, 0.2}}, kOneSpeed), true},
        {"eaxis: a target of four values", moveEaxis(kOneScheme, {{0.1, 0.2, 0.3, 0.4}}, kOneSpeed), true},
        {"eaxis: a NaN target", moveEaxis(kOneScheme, {{0.1, kEaxisNaN, 0.3}}, kOneSpeed), true},
        {"eaxis: speed 0", moveEaxis(two, twoTargets, {0.1, 0.0}), true},
        {"eaxis: speed 0.00001", moveEaxis(kOneScheme, kOneTarget, {0.00001}), false},
        {"eaxis: speed 0.000009", moveEaxis(kOneScheme, kOneTarget, {0.000009}), true},
        {"eaxis: speed 0.00005", moveEaxis(kOneScheme, kOneTarget, {0.00005}), false},
        {"eaxis: speed NaN", moveEaxis(kOneScheme, kOneTarget, {kEaxisNaN}), true},
        {"eaxis: an empty name", moveEaxis({""}, kOneTarget, kOneSpeed), true},
        {"eaxis: a name the document lacks, though live", moveEaxis({"eaxis_scheme_3"}, kOneTarget, kOneSpeed),
         true},
        {"eaxis: four schemes, beyond the planner's table",
         moveEaxis({kEaxisScheme1, kEaxisScheme2, kEaxisScheme1, kEaxisScheme2},
                   {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0.1, 0.1, 0.1, 0.1}),
         true},
        {"j2: six joints", movej2Eaxis(kEaxisJoints, 0.5, 1.0, 0.0), false},
        {"j2: a joint at 7 rad, the planner's to judge", movej2Eaxis({0.1, 0.2, 7.0, 0.4, 0.5, 0.6}, 0.5, 1.0, 0.0),
         false},
        {"j2: five joints", movej2Eaxis({0.1, 0.2, 0.3, 0.4, 0.5}, 0.5, 1.0, 0.0), true},
        {"j2: seven joints", movej2Eaxis({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}, 0.5, 1.0, 0.0), true},
        {"j2: v 500 deg/s", movej2Eaxis(kEaxisJoints, 500.0 * deg, 1.0, 0.0), false},
        {"j2: v 500.1 deg/s", movej2Eaxis(kEaxisJoints, 500.1 * deg, 1.0, 0.0), true},
        {"j2: v 0.01 deg/s", movej2Eaxis(kEaxisJoints, 0.01 * deg, 1.0, 0.0), false},
        {"j2: v 0.009 deg/s", movej2Eaxis(kEaxisJoints, 0.009 * deg, 1.0, 0.0), true},
        {"j2: a 0.009 deg/s^2", movej2Eaxis(kEaxisJoints, 0.5, 0.009 * deg, 0.0), true},
        {"j2: rad -0.001", movej2Eaxis(kEaxisJoints, 0.5, 1.0, -0.001), true},
        {"j2 pose: six values", movej2PoseEaxis(kEaxisPose, 0.5, 1.0, 0.0), false},
        {"j2 pose: empty pose", movej2PoseEaxis({}, 0.5, 1.0, 0.0), true},
        {"j2 pose: five values", movej2PoseEaxis(five, 0.5, 1.0, 0.0), true},
        {"j2 pose: seven values", movej2PoseEaxis(seven, 0.5, 1.0, 0.0), false},
        {"j2 pose: v 500.1 deg/s", movej2PoseEaxis(kEaxisPose, 500.1 * deg, 1.0, 0.0), true},
        {"l: v 5", movelEaxis(kEaxisPose, 5.0, 1.0, 0.0), false},
        {"l: v 5.1", movelEaxis(kEaxisPose, 5.1, 1.0, 0.0), true},
        {"l: v 0.000009", movelEaxis(kEaxisPose, 0.000009, 1.0, 0.0), true},
        {"l: a 0.000009", movelEaxis(kEaxisPose, 0.1, 0.000009, 0.0), true},
        {"l: rad -0.001", movelEaxis(kEaxisPose, 0.1, 1.0, -0.001), true},
        {"l: three values", movelEaxis({0.4, 0.0, 0.3}, 0.1, 1.0, 0.0), true},
        {"l: NaN in the pose", movelEaxis({0.4, 0.0, kEaxisNaN, 3.1, 0.0, 0.0}, 0.1, 1.0, 0.0), true},
        {"l: stored tool and work object", movelEaxis(kEaxisPose, 0.1, 1.0, 0.0, kEaxisTool, kEaxisUser), false},
        {"l: unknown tool", movelEaxis(kEaxisPose, 0.1, 1.0, 0.0, "no_tool"), true},
        {"l: unknown work object", movelEaxis(kEaxisPose, 0.1, 1.0, 0.0, "", "no_user"), true},
        {"c: two poses", movecEaxis(kEaxisVia, kEaxisPose, 0.1, 1.0, 0.0), false},
        {"c: five-value via", movecEaxis(five, kEaxisPose, 0.1, 1.0, 0.0), true},
        {"c: seven-value end", movecEaxis(kEaxisVia, seven, 0.1, 1.0, 0.0), true},
        {"c: v 5.1", movecEaxis(kEaxisVia, kEaxisPose, 5.1, 1.0, 0.0), true},
        {"c: a 0.000009", movecEaxis(kEaxisVia, kEaxisPose, 0.1, 0.000009, 0.0), true},
        {"c: rad -0.001", movecEaxis(kEaxisVia, kEaxisPose, 0.1, 1.0, -0.001), true},
        {"circle: two poses", moveCircleEaxis(kEaxisVia, kEaxisPose, 0.1), false},
        {"circle: five-value end", moveCircleEaxis(kEaxisVia, five, 0.1), true},
        {"circle: v 5.1", moveCircleEaxis(kEaxisVia, kEaxisPose, 5.1), true},
        {"jog: named axis, vel 0", jogEaxis("eaxis1", 0.0), false},
        {"jog: empty name", jogEaxis("", 10.0), true},
        {"jog: vel -1", jogEaxis("eaxis1", -1.0), true},
        {"jog: vel NaN", jogEaxis("eaxis1", kEaxisNaN), true},
        {"spiral: mode 0, a p2 of two values", spiral(kEaxisPose, {1.0, 2.0}, 0, 0.1, 1.0), false},
        {"spiral: mode 1, six-value p2", spiral(kEaxisVia, kEaxisPose, 1, 0.1, 1.0), false},
        {"spiral: mode 1, five-value p2", spiral(kEaxisVia, five, 1, 0.1, 1.0), true},
        {"spiral: five-value centre", spiral(five, kEaxisPose, 0, 0.1, 1.0), true},
        {"spiral: v 5", spiral(kEaxisPose, {}, 0, 5.0, 1.0), false},
        {"spiral: v 5.0001", spiral(kEaxisPose, {}, 0, 5.0001, 1.0), true},
        {"spiral: v 0", spiral(kEaxisPose, {}, 0, 0.0, 1.0), true},
        {"spiral: a 1000, no upper bound", spiral(kEaxisPose, {}, 0, 0.1, 1000.0), false},
        {"spiral: a 0.000009", spiral(kEaxisPose, {}, 0, 0.1, 0.000009), true},
        {"spiral: six q_near", spiral(kEaxisPose, {}, 0, 0.1, 1.0, kEaxisJoints), false},
        {"spiral: seven q_near, beyond the task's six",
         spiral(kEaxisPose, {}, 0, 0.1, 1.0, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}), true},
        {"spiral: stored tool", spiral(kEaxisPose, {}, 0, 0.1, 1.0, {}, kEaxisTool), false},
        {"spiral: unknown tool", spiral(kEaxisPose, {}, 0, 0.1, 1.0, {}, "no_tool"), true},
        {"fixed: one scheme", fixedMove(kOneTarget, kOneSpeed), false},
        {"fixed: speed 0.000001", fixedMove(kOneTarget, {0.000001}), true},
        {"fixed: a target of two values", fixedMove({{0.1, 0.2}}, kOneSpeed), true},
        {"fixed: two speeds for one scheme", fixedMove(kOneTarget, {0.1, 0.1}), true},
        {"fixed: unknown work object", fixedMove(kOneTarget, kOneSpeed, "no_user"), true},
    };
    // Only the project's document counts, not the live schemes.
    auto live = std::make_shared<EAxisScheme>(std::vector<v::busdevice::EAxisControl*>{}, 0.004);
    // This name is put among the live schemes but not into the document. The row that moves
    // eaxis_scheme_3 expects a refusal, so it would fail if the name check looked at the live
    // list.
    live->setEAxisSchemeName("eaxis_scheme_3");
    // A copy of the shared pointers, so the schemes that were live stay alive while the vector
    // holds the test's own one.
    const std::vector<std::shared_ptr<EAxisScheme>> savedSchemes = GlobalValue::s_eaxis_scheme_vec;
    GlobalValue::s_eaxis_scheme_vec = {live};
    for (const EaxisCheckCase& c : cases) {
        const int32_t answer = c.call(handler_);
        // Can be read straight after the call: the drainer puts a task in its list before it sets
        // the end state, and a blocking call returns after that end. Taking the tasks also empties
        // the list, so each count belongs to one row.
        const std::size_t submitted = drained_.takeAll().size();
        if (c.refused) {
            // EXPECT rather than ASSERT, so that a wrong row is reported with its name and the
            // remaining rows still run.
            EXPECT_EQ(answer, Task::ParameterMismatch) << c.name;
            EXPECT_EQ(submitted, 0u) << c.name << ": a refusal submits nothing";
        } else {
            // Finished is the state the drainer gives by default. It shows that the call was
            // admitted and waited for, not that a motion was computed.
            EXPECT_EQ(answer, Task::Finished) << c.name;
            EXPECT_EQ(submitted, 1u) << c.name;
        }
    }
    // Drops the vector's reference to the test's scheme, so later tests see the schemes that were
    // live before.
    GlobalValue::s_eaxis_scheme_vec = savedSchemes;
}

// Reads the first six values without checking the length, so the caller must pass at least six. A
// seventh value is dropped, which is what the linear move expects of the handler too.
MovePose pose6(const std::vector<double>& p) { return MovePose{p[0], p[1], p[2], p[3], p[4], p[5]}; }

// What a move with schemes must carry: the expected record is written from
// the call's arguments by hand.
struct EaxisMoveCase {
    // Printed with each failed comparison, since all rows go through the same checks.
    const char* name;
    EaxisCall call;
    // The expected subtask type. The main type isn't stored, because it is 2 for all the rows.
    int sub;
    MoveData expected;
};

// Compares the record a task carries with the expected one, field by field. Fields that an
// operation doesn't use are compared as well, against the defaults in want, so a value written to
// the wrong place fails even though the right place also holds it.
void expectMoveData(const MoveData& got, const MoveData& want, const char* name) {
    // Joint targets and poses are checked for all operations: a joint move must leave both poses
    // at their defaults, and a pose move must leave target_pos at its default.
    for (std::size_t j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(got.target_pos[j], want.target_pos[j]) << name << " q" << j;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(got.target_pose[i], want.target_pose[i]) << name << " target " << i;
        EXPECT_DOUBLE_EQ(got.cross_pose[i], want.cross_pose[i]) << name << " via " << i;
    }
    // The order of the names counts, since each target and each speed belongs to the name at the
    // same index.
    EXPECT_EQ(got.eaxis_scheme_name, want.eaxis_scheme_name) << name;
    // Must be fatal, because the loop below indexes got by want's size. It leaves just this
    // function; the calling test goes on with its next row.
    ASSERT_EQ(got.eaxis_pos.size(), want.eaxis_pos.size()) << name;
    for (std::size_t s = 0; s < want.eaxis_pos.size(); ++s)
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_DOUBLE_EQ(got.eaxis_pos[s][k], want.eaxis_pos[s][k]) << name << " scheme " << s << " value " << k;
    // Exact equality of the whole list: the speeds are to be copied as given, without rounding or
    // clamping.
    EXPECT_EQ(got.eaxis_vel, want.eaxis_vel) << name;
    EXPECT_DOUBLE_EQ(got.vel, want.vel) << name;
    EXPECT_DOUBLE_EQ(got.acc, want.acc) << name;
    EXPECT_DOUBLE_EQ(got.rad, want.rad) << name;
    EXPECT_EQ(got.defined_acc, want.defined_acc) << name;
    EXPECT_EQ(got.mode, want.mode) << name;
    EXPECT_EQ(got.circle, want.circle) << name;
    EXPECT_DOUBLE_EQ(got.arc_rad, want.arc_rad) << name;
    EXPECT_EQ(got.axis, want.axis) << name;
    EXPECT_EQ(got.timer, want.timer) << name;
    EXPECT_EQ(got.use_q_near, want.use_q_near) << name;
    // The flag is compared in all cases, the values only when the flag is wanted, so a move
    // without reference joints makes no demand on what the array holds.
    if (want.use_q_near) {
        for (std::size_t j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(got.q_near[j], want.q_near[j]) << name << " q_near";
    }
    EXPECT_EQ(got.use_tcp, want.use_tcp) << name;
    if (want.use_tcp) {
        // Compares the text of the names; EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(got.tcp.name, want.tcp.name) << name;
        for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(got.tcp.bias[i], want.tcp.bias[i]) << name;
        EXPECT_DOUBLE_EQ(got.tcp.mass, want.tcp.mass) << name;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(got.tcp.centroid[i], want.tcp.centroid[i]) << name;
    }
    EXPECT_EQ(got.use_wobj, want.use_wobj) << name;
    if (want.use_wobj) {
        EXPECT_STREQ(got.wobj.name, want.wobj.name) << name;
        for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(got.wobj.bias[i], want.wobj.bias[i]) << name;
    }
    // The start operation is the one filled by the calls that use this function. The finish
    // operation is checked in the spiral test.
    EXPECT_EQ(got.op.start_op.type, want.op.start_op.type) << name;
    EXPECT_EQ(got.op.start_op.io, want.op.start_op.io) << name;
    EXPECT_DOUBLE_EQ(got.op.start_op.time, want.op.start_op.time) << name;
}

// The work cell's tool and work object as the moves must carry them: x, y,
// z then rx, ry, rz, as stored in SetUpTestSuite.
void storedFrames(MoveData& d) {
    // Sets both frames on an expected record. It fills a reference instead of returning a record
    // because gtest's fatal assertions need a function that returns void.
    d.use_tcp = true;
    ASSERT_TRUE(d.tcp.setName(kEaxisTool));
    // Built from SetUpTestSuite's arrays by hand: xyz 0.01, 0.02, 0.18 comes first, then rpy 0.0,
    // 0.1, 0.2. If the stored values change there, they must change here and in the spiral test.
    d.tcp.bias = {0.01, 0.02, 0.18, 0.0, 0.1, 0.2};
    d.tcp.mass = 2.5;
    d.tcp.centroid = {0.0, 0.01, 0.06};
    d.use_wobj = true;
    ASSERT_TRUE(d.wobj.setName(kEaxisUser));
    d.wobj.bias = {0.6, -0.2, 0.05, 0.0, 0.0, 0.75};
}

template <class First, class... Rest>
MoveData* moveDataAs(Task& task) {
    // Tries the classes in the order listed and returns the record of the first that fits. The
    // pointer refers into the task, so it is valid only as long as the task is kept alive.
    if (auto* t = dynamic_cast<First*>(&task)) return &t->getData();
    // The compile-time condition ends the recursion. With a plain if, the call with an empty list
    // would still have to compile, and there is no version of this template without a first type.
    if constexpr (sizeof...(Rest) > 0) return moveDataAs<Rest...>(task);
    return nullptr;
}

// The move record of any task class these operations submit.
const MoveData* schemeMoveData(Task& task) {
    // Six classes serve the seven operations of the test, as the arc and the circle both submit
    // subtask type 30. A task of another class gives a null pointer, which the caller asserts
    // against.
    return moveDataAs<MoveEAxisTask, Movej2EAxisTask, MovejPose2EAxisTask, MovelEAxisTask, MoveArcEAxisTask,
                      MoveFixedTask>(task);
}

TEST_F(EAxisRpcTest, MovesSubmitTheirTaskWithTheSchemeTargetsInTheNamedOrder) {
    // Named against the order in which SetUp added them. A handler that sorted the schemes or
    // followed the document's order would attach the first target to eaxis_scheme_1 and fail.
    const std::vector<std::string> reversed{kEaxisScheme2, kEaxisScheme1};
    const std::vector<std::vector<double>> targets{{0.1, 0.2, 0.3}, {1.5, -0.5, 0.25}};
    // The second speed is small but above the lower bound of 0.00001, so it must arrive as it is
    // and not be raised or refused.
    const std::vector<double> speeds{0.05, 0.00005};
    // The seventh value, 99.0, is far from all others, so it would stand out if it reached any
    // field of the record.
    const std::vector<double> sevenPose{0.4, -0.1, 0.3, 3.1, 0.05, -1.2, 99.0};
    Op op;
    // The members ending in 1 describe the operation at the start of the move: type 1, output 5
    // and time 20.0 must come out as start_op's type, io and time.
    op.time_or_dist_1 = 1;
    op.trig_io_1 = 5;
    op.trig_time_1 = 20.0;

    // Adds what all seven operations have in common: names, targets, speeds and the start
    // operation. The record is taken by value, so each expected record is its own copy.
    const auto withSchemes = [&](MoveData d) {
        d.eaxis_scheme_name = reversed;
        // A target has three axis values but is stored as a six-value pose: 1.5, -0.5, 0.25
        // becomes 1.5, -0.5, 0.25, 0, 0, 0.
        d.eaxis_pos = {MovePose{0.1, 0.2, 0.3, 0, 0, 0}, MovePose{1.5, -0.5, 0.25, 0, 0, 0}};
        d.eaxis_vel = speeds;
        d.op.start_op.type = 1;
        d.op.start_op.io = 5;
        d.op.start_op.time = 20.0;
        return d;
    };
    // Sets the arm's own motion values. defAcc must equal the last boolean of the matching call in
    // the table below, or of the position it has in the arc calls.
    const auto speedsOf = [](MoveData d, double v, double a, double rad, bool defAcc) {
        d.vel = v;
        d.acc = a;
        d.rad = rad;
        d.defined_acc = defAcc;
        return d;
    };
    MoveData eaxisOnly = withSchemes(MoveData());  // arm fields stay 0, defined_acc its start value
    // A non-zero blend radius of 0.01 is used here and 0.005 in the linear move, so that a radius
    // lost on the way is noticed.
    MoveData joint = speedsOf(withSchemes(MoveData()), 0.5, 1.5, 0.01, false);
    for (std::size_t j = 0; j < 6; ++j) joint.target_pos[j] = kEaxisJoints[j];
    // The one expected record with defined_acc true, with reference joints and with both frames,
    // which shows that these options are passed on and not fixed by the handler.
    MoveData jointPose = speedsOf(withSchemes(MoveData()), 0.5, 1.5, 0.0, true);
    jointPose.target_pose = pose6(kEaxisPose);
    jointPose.use_q_near = true;
    for (std::size_t j = 0; j < 6; ++j) jointPose.q_near[j] = kEaxisJoints[j];
    storedFrames(jointPose);
    // The matching call passes a single reference joint, 0.1, yet use_q_near stays at its default
    // here: a list of that length isn't taken as a joint reference.
    MoveData linear = speedsOf(withSchemes(MoveData()), 0.2, 2.0, 0.005, false);
    linear.target_pose = pose6(kEaxisPose);  // the seventh value is not a pose value
    // The via pose belongs in cross_pose and the end pose in target_pose.
    MoveData arc = speedsOf(withSchemes(MoveData()), 0.2, 2.0, 0.0, false);
    arc.cross_pose = pose6(kEaxisVia);
    arc.target_pose = pose6(kEaxisPose);
    // 258 is 0x102; keeping the low byte leaves 0x02, so the task holds 2.
    arc.mode = 2;  // 258's low byte
    arc.arc_rad = 0.5;
    storedFrames(arc);
    MoveData circle = speedsOf(withSchemes(MoveData()), 0.2, 2.0, 0.0, false);
    circle.cross_pose = pose6(kEaxisVia);
    circle.target_pose = pose6(kEaxisPose);
    // Both arc operations submit the same subtask type, so this flag is what tells a full circle
    // from an arc in the record.
    circle.circle = true;
    // 0x1FF is 511; its low byte is 0xFF, which reads as 255 unsigned but as -1 in a signed byte.
    circle.mode = -1;  // 0x1FF's low byte as a signed value
    // Carries no arm speed, acceleration or target of its own: those fields stay at their
    // defaults, and the axis and timer come from the call's third and fourth arguments.
    MoveData fixed = withSchemes(MoveData());
    fixed.axis = 2;
    fixed.timer = 1500;
    fixed.defined_acc = false;
    storedFrames(fixed);

    // The lambdas capture by reference, which is fine because the table and the lists it refers to
    // live until the end of this test.
    const EaxisMoveCase cases[] = {
        {"move_eaxis", [&](PRCRobotHandler& h) { return h.move_eaxis(reversed, targets, speeds, true, op); }, 33,
         eaxisOnly},
        {"movej2_eaxis",
         [&](PRCRobotHandler& h) {
             return h.movej2_eaxis(kEaxisJoints, 0.5, 1.5, 0.01, reversed, targets, speeds, true, op, false);
         },
         26, joint},
        {"movej2_pose_eaxis",
         [&](PRCRobotHandler& h) {
             return h.movej2_pose_eaxis(kEaxisPose, 0.5, 1.5, 0.0, kEaxisJoints, kEaxisTool, kEaxisUser, reversed,
                                        targets, speeds, true, op, true);
         },
         28, jointPose},
        {"movel_eaxis with a seven-value pose",
         [&](PRCRobotHandler& h) {
             // Combines a pose that is too long with a reference list that is too short; the call
             // must still be accepted.
             return h.movel_eaxis(sevenPose, 0.2, 2.0, 0.005, {0.1}, "", "", reversed, targets, speeds, true, op,
                                  false);
         },
         29, linear},
        {"movec_eaxis",
         [&](PRCRobotHandler& h) {
             return h.movec_eaxis(kEaxisVia, kEaxisPose, 0.2, 2.0, 0.0, {}, kEaxisTool, kEaxisUser, reversed, targets,
                                  speeds, true, op, false, 258, 0.5);
         },
         30, arc},
        {"move_circle_eaxis",
         [&](PRCRobotHandler& h) {
             return h.move_circle_eaxis(kEaxisVia, kEaxisPose, 0.2, 2.0, 0.0, 0x1FF, {}, "", "", reversed, targets,
                                        speeds, true, op, false);
         },
         30, circle},
        {"move_fixed",
         [&](PRCRobotHandler& h) {
             return h.move_fixed(kEaxisTool, kEaxisUser, 2, 1500, reversed, targets, speeds, true, op, false);
         },
         39, fixed},
    };
    for (const EaxisMoveCase& c : cases) {
        // Fatal, because the lines that follow look into the first task and would have none after
        // a refusal.
        ASSERT_EQ(c.call(handler_), Task::Finished) << c.name;
        const std::vector<std::shared_ptr<Task>> tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 1u) << c.name;
        EXPECT_EQ(tasks[0]->getMainTaskType(), 2) << c.name;
        EXPECT_EQ(tasks[0]->getSubtaskType(), c.sub) << c.name;
        const MoveData* data = schemeMoveData(*tasks[0]);
        // A null pointer means that the task is of a class outside the list in schemeMoveData,
        // even if its type numbers were right.
        ASSERT_NE(data, nullptr) << c.name;
        expectMoveData(*data, c.expected, c.name);
    }
}

// The one task a non-blocking call submitted, once the handler has ended it
// and the dispatcher has seen it end (the program state back at 0), so that
// the next move is not refused as one beside it.
std::shared_ptr<Task> eaxisTakeOne(test::DrainedDispatcher& drained) {
    // A non-blocking call returns before the drainer has necessarily taken the task, so the list
    // may still be empty at first and has to be polled.
    std::vector<std::shared_ptr<Task>> tasks;
    // Up to 5000 tries with a sleep of 1 ms give the drainer at least about five seconds; the loop
    // ends as soon as something has arrived.
    for (int tries = 0; tries < 5000 && tasks.empty(); ++tries) {
        tasks = drained.takeAll();
        if (tasks.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Covers both no task in time and more than one task, so a non-null result also proves that
    // the call submitted a single task.
    if (tasks.size() != 1) return nullptr;
    // Needed because the drainer lists a task before it ends it. This wait is bounded as well, and
    // the task is returned even if the bound is reached, so callers that need the end state must
    // check it themselves.
    for (int tries = 0; tries < 5000 && (tasks[0]->getTaskState() < Task::Finished ||
                                         GlobalValue::s_state_program.load() != 0);
         ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return tasks[0];
}

// Non-blocking calls answer the id of the task they submitted.
TEST_F(EAxisRpcTest, NonBlockingCallsAnswerTheSubmittedTasksId) {
    // One call for each of four operations, each with its blocking argument false. They capture
    // nothing, since all their lists are constants of this namespace.
    const std::function<int32_t(PRCRobotHandler&)> calls[] = {
        [](PRCRobotHandler& h) { return h.move_eaxis(kOneScheme, kOneTarget, kOneSpeed, false, Op()); },
        [](PRCRobotHandler& h) { return h.move_jog_eaxis("eaxis2", -1, 30.0, false); },
        [](PRCRobotHandler& h) {
            return h.move_spiral(kEaxisPose, {}, 1.0, 0.0, 0.01, 0, 0.1, 1.0, {}, "", "", false, Op(), false);
        },
        [](PRCRobotHandler& h) {
            return h.move_fixed("", "", 0, 100, kOneScheme, kOneTarget, kOneSpeed, false, Op(), false);
        },
    };
    // Starting from -1 also makes the first comparison useful: an answer of -1 for the first call
    // would fail.
    int32_t previous = -1;
    for (std::size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i) {
        const int32_t id = calls[i](handler_);
        // Has to come before the next turn of the loop, as it waits for this move to be over and
        // for the program state to be back at 0.
        const std::shared_ptr<Task> task = eaxisTakeOne(drained_);
        ASSERT_NE(task, nullptr) << i;
        // Ties the answer to the very task that arrived, which a plausible but unrelated number
        // would not pass.
        EXPECT_EQ(static_cast<int32_t>(task->getId()), id) << i;
        EXPECT_NE(id, previous) << i;
        // The task itself must also be marked as one that nobody waits for, not just the call's
        // answer changed.
        EXPECT_NE(task->block.load(), Task::Block) << i;
        previous = id;
    }
}

// The directions 1, 0 and -1 and the speeds 0, 25 and 100 must arrive as given. The name track_x
// appears in no list of this test's setup and is still accepted, so the call passes the name on
// without looking it up.
TEST_F(EAxisRpcTest, JogCarriesTheAxisNameAndDirectionUnchanged) {
    struct JogCase {
        const char* name;
        int32_t direction;
        double vel;
    } const cases[] = {{"eaxis1", 1, 0.0}, {"eaxis2", 0, 25.0}, {"track_x", -1, 100.0}};
    for (const JogCase& c : cases) {
        ASSERT_EQ(handler_.move_jog_eaxis(c.name, c.direction, c.vel, true), Task::Finished) << c.name;
        const std::vector<std::shared_ptr<Task>> tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 1u);
        // Gives a null pointer when the task is of another class, which the next line turns into a
        // failure before any field is read.
        auto jog = std::dynamic_pointer_cast<MoveJogEAxisTask>(tasks[0]);
        ASSERT_NE(jog, nullptr);
        EXPECT_EQ(jog->getSubtaskType(), 35);
        EXPECT_EQ(jog->name, c.name);
        EXPECT_EQ(jog->jog_direction, c.direction) << c.name;
        EXPECT_DOUBLE_EQ(jog->vel, c.vel) << c.name;
        // The interface has no argument for this field, so the test fixes the value a jog
        // submitted this way carries.
        EXPECT_FALSE(jog->b_link) << c.name;
    }
}

// The spiral's fields: the target pose and use_q_near only in mode 1; the
// reference joints copied whatever the mode; the tool from the work cell.
TEST_F(EAxisRpcTest, SpiralCarriesItsValuesAndTheTargetOnlyInModeOne) {
    // Inputs come first, then what the task must hold. Short or empty initialisers of the two
    // arrays fill up with zeros, which is the expected content where nothing is to be copied.
    struct SpiralCase {
        const char* name;
        int32_t mode;
        // The first row passes a full pose in mode 0 and expects a zero target, so it shows that
        // the mode, not the presence of a pose, decides whether it is copied.
        std::vector<double> p2;
        // A short list is copied as far as it goes: 0.5, 0.25 becomes 0.5, 0.25, 0, 0, 0, 0.
        std::vector<double> qNear;
        std::string tool;
        std::array<double, 6> target;
        std::array<double, 6> q;
        // Follows the mode and not the list: false in the first row although six joints are given,
        // true in the second although the list is empty.
        bool useQNear;
        int32_t taskMode;  // what the planner is handed: 0 radius and rise, else to the target
    } const cases[] = {
        {"mode 0 with six q_near", 0, kEaxisVia, kEaxisJoints, "", {}, {0.1, -0.2, 0.3, -0.4, 0.5, -0.6}, false, 0},
        {"mode 1 without q_near", 1, kEaxisVia, {}, kEaxisTool, {0.35, 0.05, 0.32, 3.0, 0.0, -1.0}, {}, true, 1},
        {"mode 2 is not the target mode", 2, {}, {0.5, 0.25}, "", {}, {0.5, 0.25, 0, 0, 0, 0}, false, 0},
    };
    Op op;
    // The members ending in 2 describe the operation at the end of the move and must come out in
    // finish_op, here with a distance instead of a time.
    op.time_or_dist_2 = 2;
    // The interface's field is a signed byte, so an output above 127 arrives negative: 200 - 256 =
    // -56. The task must read it back as unsigned, giving 200; plain sign extension would give a
    // huge number.
    op.trig_io_2 = static_cast<int8_t>(-56);  // output 200
    op.trig_dist_2 = 0.05;
    for (const SpiralCase& c : cases) {
        // The revolutions, axis length and radius are three different numbers, 3.5, 0.02 and 0.04,
        // so an exchange of two of them is caught below. The last true is checked as defined_acc.
        ASSERT_EQ(handler_.move_spiral(kEaxisPose, c.p2, 3.5, 0.02, 0.04, c.mode, 0.25, 1.25, c.qNear, c.tool, "",
                                       true, op, true),
                  Task::Finished)
            << c.name;
        const std::vector<std::shared_ptr<Task>> tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 1u) << c.name;
        auto s = std::dynamic_pointer_cast<MoveSpiralTask>(tasks[0]);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->getMainTaskType(), 2);
        EXPECT_EQ(s->getSubtaskType(), 20);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_DOUBLE_EQ(s->center_pose[i], kEaxisPose[i]) << c.name;
            EXPECT_DOUBLE_EQ(s->target_pose[i], c.target[i]) << c.name;
            EXPECT_DOUBLE_EQ(s->q_near[i], c.q[i]) << c.name;
        }
        EXPECT_EQ(s->use_q_near, c.useQNear) << c.name;
        EXPECT_DOUBLE_EQ(s->rev, 3.5);
        EXPECT_DOUBLE_EQ(s->axis_length, 0.02);
        EXPECT_DOUBLE_EQ(s->target_radius, 0.04);
        // Mode 2 is accepted by the call but handed on as 0, so the task sees just 0 or 1.
        EXPECT_EQ(s->mode, c.taskMode) << c.name;
        EXPECT_DOUBLE_EQ(s->vel, 0.25);
        EXPECT_DOUBLE_EQ(s->acc, 1.25);
        EXPECT_TRUE(s->defined_acc);
        EXPECT_EQ(s->op.finish_op.type, 2);
        EXPECT_EQ(s->op.finish_op.io, 200u);
        EXPECT_DOUBLE_EQ(s->op.finish_op.dist, 0.05);
        // An empty name means no tool; any tool given in this table is stored in the work cell, so
        // its flag must be set.
        EXPECT_EQ(s->use_tcp, !c.tool.empty()) << c.name;
        if (!c.tool.empty()) {
            EXPECT_STREQ(s->tool.name, kEaxisTool);
            // The values stored by SetUpTestSuite, translation first and then rotation.
            const std::array<double, 6> bias{0.01, 0.02, 0.18, 0.0, 0.1, 0.2};
            for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(s->tool.bias[i], bias[i]);
            EXPECT_DOUBLE_EQ(s->tool.mass, 2.5);
        }
        // The call passes an empty work object name in all rows.
        EXPECT_FALSE(s->use_wobj);
    }
}

// Builds a valid interface record. The four parameters are those with a fallback or an optional
// length; the rest are fixed, differing numbers, so a member copied into the wrong field shows up
// in the comparison.
EAxisParam eaxisParam(int32_t type, int32_t mode, int32_t encoderType, std::vector<double> limits) {
    EAxisParam p;
    p.type = type;
    p.mode = mode;
    p.ref_velo = 0.5;
    p.ref_acc = 1.5;
    p.ref_jerk = 12.0;
    p.max_velo = 0.8;
    p.max_acc = 3.0;
    p.encoder_type = encoderType;
    p.encoder_resolution = 131072;
    p.position_bias = 0.2;
    p.screw_lead = 0.02;
    p.invert = true;
    // The interface's limits are a list of any length, while the task has room for a lower and an
    // upper one.
    p.position_limit = std::move(limits);
    return p;
}

// The axis record: kinds outside 0 and 1 fall back to 0, limits the list
// does not give keep -3 and 3, every other value goes unchanged (the bias
// too: the task keeps the axis's calibrated one).
TEST_F(EAxisRpcTest, AxisParametersGoToTheTaskWithTheirFallbacks) {
    // num is the interface's axis number: 0 stands for eaxis1, 1 for eaxis2, and 5 or -1 give an
    // empty name without a refusal.
    struct AxisCase {
        const char* label;
        int32_t num;
        EAxisParam param;
        const char* name;
        // The expected values after the fallback. In the second row type 7, mode 2 and encoder
        // type -1 all become 0, and the third limit, 9.0, is left out.
        std::int32_t type, mode, encoderType;
        // Each limit falls back on its own: the list with just -1.0 gives -1.0 and the default
        // 3.0, the empty list gives -3.0 and 3.0.
        double lower, upper;
    } const cases[] = {
        {"axis 0, all given", 0, eaxisParam(1, 1, 1, {-0.5, 1.5}), "eaxis1", 1, 1, 1, -0.5, 1.5},
        {"axis 1, kinds out of range", 1, eaxisParam(7, 2, -1, {-0.5, 1.5, 9.0}), "eaxis2", 0, 0, 0, -0.5, 1.5},
        {"axis 5 names nothing, no limits", 5, eaxisParam(0, 0, 0, {}), "", 0, 0, 0, -3.0, 3.0},
        {"axis -1, lower limit only", -1, eaxisParam(1, 0, 1, {-1.0}), "", 1, 0, 1, -1.0, 3.0},
    };
    for (const AxisCase& c : cases) {
        // Finished is expected even for a number that names no axis, because the drainer ends the
        // task without running it; what the real task makes of an empty name isn't tested here.
        ASSERT_EQ(handler_.set_eaxis_param(c.num, c.param, true), Task::Finished) << c.label;
        const std::vector<std::shared_ptr<Task>> tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 1u) << c.label;
        auto t = std::dynamic_pointer_cast<setEAxisParamTask>(tasks[0]);
        ASSERT_NE(t, nullptr) << c.label;
        EXPECT_EQ(t->getMainTaskType(), 23);
        EXPECT_EQ(t->getSubtaskType(), 0);
        EXPECT_EQ(t->name, c.name) << c.label;
        // The task's own parameter type, not the interface's type of the same name that eaxisParam
        // returns.
        const setEAxisParamTask::EAxisParam& p = t->param;
        EXPECT_EQ(p.type, c.type) << c.label;
        EXPECT_EQ(p.mode, c.mode) << c.label;
        EXPECT_EQ(p.encoder_type, c.encoderType) << c.label;
        EXPECT_DOUBLE_EQ(p.position_limit[0], c.lower) << c.label;
        EXPECT_DOUBLE_EQ(p.position_limit[1], c.upper) << c.label;
        EXPECT_DOUBLE_EQ(p.ref_velo, 0.5);
        EXPECT_DOUBLE_EQ(p.ref_acc, 1.5);
        EXPECT_DOUBLE_EQ(p.ref_jerk, 12.0);
        EXPECT_DOUBLE_EQ(p.max_velo, 0.8);
        EXPECT_DOUBLE_EQ(p.max_acc, 3.0);
        // The interface's number is signed, the task's is compared as unsigned, which is one
        // reason why values not above 0 have to be stopped earlier, as the refusal test below
        // checks.
        EXPECT_EQ(p.encoder_resolution, 131072u);
        EXPECT_DOUBLE_EQ(p.position_bias, 0.2);
        EXPECT_DOUBLE_EQ(p.screw_lead, 0.02);
        EXPECT_TRUE(p.invert);
    }
    // Non-blocking: the task's id.
    const int32_t id = handler_.set_eaxis_param(0, eaxisParam(0, 0, 0, {}), false);
    const std::shared_ptr<Task> task = eaxisTakeOne(drained_);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(static_cast<int32_t>(task->getId()), id);
}

// The one "Task refused" record a refused configuration call leaves: it
// names the method and, in the interface's words, the member, its value
// and the rule.
void expectEaxisRefusalNamed(const char* method, const std::string& reason) {
    // Takes the collected records; the callers empty the list before the first row and after each
    // accepted one, so what is found here comes from the refused call alone.
    const std::vector<RCError> records = rc::control::test::drainErrors();
    // Fatal, since the checks below read the first record. Two records would also fail: one
    // refusal is to be reported once.
    ASSERT_EQ(records.size(), 1u);
    // The category sits above the lower 16 bits and the number below it. The mask keeps 24 bits,
    // so whatever the top byte of the code holds plays no part in the comparison.
    EXPECT_EQ(records[0].code & 0xFFFFFFu, (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber);
    // Looks for the method's name and the reason as parts of the composed text, so the wording
    // around them may change without breaking the tests.
    EXPECT_NE(records[0].compose().find(method), std::string::npos) << records[0].compose();
    EXPECT_NE(records[0].compose().find(reason), std::string::npos) << records[0].compose();
}

// A record that would give the axis infinite or NaN positions never
// reaches it: 8, nothing submitted, the member and its value named. A
// rotary axis has no use for a screw lead, so 0 is its to send.
TEST_F(EAxisRpcTest, AxisParametersThatBreakThePositionsAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each row takes the same valid record and spoils it, so the refusal can come just from what
    // the row changed.
    struct BadAxisCase {
        const char* label;
        // The functions that use the local inf capture it by reference; the NaN is a namespace
        // constant and needs no capture.
        std::function<void(EAxisParam&)> spoil;
        // List positions in the text count from 1: position_limit[2] is the upper limit, at index
        // 1 in the code. The third limit is checked too, although the task has no place for it.
        const char* reason;  // null: accepted
    } const cases[] = {
        {"ref_velo NaN", [](EAxisParam& p) { p.ref_velo = kEaxisNaN; }, "ref_velo nan is not finite"},
        {"ref_acc inf", [&](EAxisParam& p) { p.ref_acc = inf; }, "ref_acc inf is not finite"},
        {"ref_jerk NaN", [](EAxisParam& p) { p.ref_jerk = kEaxisNaN; }, "ref_jerk nan is not finite"},
        {"max_velo -inf", [&](EAxisParam& p) { p.max_velo = -inf; }, "max_velo -inf is not finite"},
        {"max_acc NaN", [](EAxisParam& p) { p.max_acc = kEaxisNaN; }, "max_acc nan is not finite"},
        {"position_bias NaN", [](EAxisParam& p) { p.position_bias = kEaxisNaN; }, "position_bias nan is not finite"},
        {"screw_lead inf", [&](EAxisParam& p) { p.screw_lead = inf; }, "screw_lead inf is not finite"},
        {"upper limit NaN", [](EAxisParam& p) { p.position_limit = {-1.0, kEaxisNaN}; },
         "position_limit[2] nan is not finite"},
        {"a third, unused limit NaN", [](EAxisParam& p) { p.position_limit = {-1.0, 1.0, kEaxisNaN}; },
         "position_limit[3] nan is not finite"},
        {"encoder resolution 0", [](EAxisParam& p) { p.encoder_resolution = 0; },
         "encoder_resolution 0 is not above 0"},
        {"encoder resolution -1", [](EAxisParam& p) { p.encoder_resolution = -1; },
         "encoder_resolution -1 is not above 0"},
        {"linear axis, screw lead 0", [](EAxisParam& p) { p.screw_lead = 0.0; }, "screw_lead is 0 on a linear axis"},
        {"kind 7 stands for linear, screw lead 0",
         [](EAxisParam& p) {
             // An unknown type falls back to 0, which is linear, so the screw lead check must use
             // the type after the fallback. If it compared the raw 7, this record would pass with
             // a lead of 0.
             p.type = 7;
             p.screw_lead = 0.0;
         },
         "screw_lead is 0 on a linear axis"},
        {"rotary axis, screw lead 0",
         [](EAxisParam& p) {
             // Type 1 isn't changed by the fallback, so the same lead of 0 is accepted here.
             p.type = 1;
             p.screw_lead = 0.0;
         },
         nullptr},
        {"linear axis, negative screw lead", [](EAxisParam& p) { p.screw_lead = -0.01; }, nullptr},
        {"encoder resolution 1", [](EAxisParam& p) { p.encoder_resolution = 1; }, nullptr},
    };
    // Empties the list first, as records left by earlier activity would break the count of exactly
    // one in the first refused row.
    rc::control::test::drainErrors();
    for (const BadAxisCase& c : cases) {
        // Adds the row's label to failures reported inside expectEaxisRefusalNamed, which isn't
        // told which row it serves.
        SCOPED_TRACE(c.label);
        // Type 0, so the axis is linear and the screw lead counts unless the row changes the type.
        EAxisParam p = eaxisParam(0, 0, 0, {-1.0, 1.0});
        c.spoil(p);
        const bool refused = c.reason != nullptr;
        const int32_t answer = handler_.set_eaxis_param(0, p, true);
        // Taken for accepted rows as well, so that no task is left over to be counted in the next
        // one.
        const std::size_t submitted = drained_.takeAll().size();
        EXPECT_EQ(answer, refused ? Task::ParameterMismatch : Task::Finished);
        EXPECT_EQ(submitted, refused ? 0u : 1u);
        // An accepted row makes no statement about records, but any it left must go before the
        // next row counts them.
        if (refused) expectEaxisRefusalNamed("set_eaxis_param", c.reason);
        else rc::control::test::drainErrors();
    }
}

// Builds an interface record as given, without checking or padding, so that rows can pass lists
// that are too short or too long.
EAxisSchemeParam eaxisSchemeParam(int32_t type, std::vector<int32_t> links, std::vector<double> base,
                                   std::vector<std::vector<double>> dh, int32_t install) {
    EAxisSchemeParam p;
    p.type = type;
    p.axis_link = std::move(links);
    p.base = std::move(base);
    p.dh = std::move(dh);
    p.install = install;
    return p;
}

// Adding and deleting name the scheme by its number; any other number names
// nothing, which the task then looks up as it would any name.
TEST_F(EAxisRpcTest, SchemeAddAndDeleteNameTheSchemeByItsNumber) {
    // Numbers 2 and -1 lie just outside the two known ones on either side. They aren't refused;
    // the task is submitted with an empty name.
    struct SchemeNumberCase {
        int32_t num;
        const char* name;
    } const cases[] = {{0, "eaxis_scheme_1"}, {1, "eaxis_scheme_2"}, {2, ""}, {-1, ""}};
    for (const SchemeNumberCase& c : cases) {
        // Both calls block, so the first task is over before the second is submitted, and the list
        // below holds the addition first and the deletion second.
        ASSERT_EQ(handler_.add_eaxis_scheme(c.num, true), Task::Finished) << c.num;
        ASSERT_EQ(handler_.delete_eaxis_scheme(c.num, true), Task::Finished) << c.num;
        const std::vector<std::shared_ptr<Task>> tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 2u) << c.num;
        auto added = std::dynamic_pointer_cast<addEAxisSchemeTask>(tasks[0]);
        auto deleted = std::dynamic_pointer_cast<deleteEAxisSchemeTask>(tasks[1]);
        // The order is part of the check: with the two tasks exchanged, both casts would give
        // null.
        ASSERT_TRUE(added && deleted) << c.num;
        EXPECT_EQ(added->name, c.name) << c.num;
        EXPECT_EQ(deleted->name, c.name) << c.num;
        EXPECT_EQ(added->block.load(), Task::Block);
    }
    // Repeats the call without blocking, where the answer is the id instead of the end state.
    const int32_t id = handler_.add_eaxis_scheme(0, false);
    const std::shared_ptr<Task> task = eaxisTakeOne(drained_);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(static_cast<int32_t>(task->getId()), id);
}

// The record from the interface's numbers: axis numbers 0 and 1 are eaxis1
// and eaxis2 and fill the slots from the first, any other adds nothing;
// kinds and mountings outside 0 and 1 fall back; short base and DH lists
// leave zeros.
TEST_F(EAxisRpcTest, SchemeParametersAreBuiltFromTheInterfacesNumbers) {
    // The lists go in as the interface sends them; names, dof, type, install, base and row1 are
    // what the task must hold.
    struct SchemeParamCase {
        const char* label;
        EAxisSchemeParam param;
        // Slots are filled without gaps. Links 1, 0, -1 give eaxis2, eaxis1 and an empty slot;
        // links -1, -1, 0 put eaxis1 into the first slot, not the third.
        std::array<const char*, 3> names;
        // dof counts the named axes: 2, 1 and 0 in the three rows. The fallbacks differ: type 2
        // becomes 0, whereas install 5 becomes 1.
        int32_t dof, type, install;
        std::array<double, 6> base;
        // The second DH row, at index 1. In the last row the short list 2, 3 gives 2, 3, 0, 0; in
        // the middle one no row is given and it stays zero.
        std::array<double, 4> row1;
    } const cases[] = {
        {"two axes in reverse order", eaxisSchemeParam(1, {1, 0, -1}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
                                                       {{1, 2, 3, 4}, {5, 6, 7, 8}}, 0),
         {"eaxis2", "eaxis1", ""}, 2, 1, 0, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {5, 6, 7, 8}},
        {"one axis in the last place", eaxisSchemeParam(2, {-1, -1, 0}, {0.1, 0.2, 0.3, 0.4}, {}, 5),
         {"eaxis1", "", ""}, 1, 0, 1, {0.1, 0.2, 0.3, 0.4, 0.0, 0.0}, {0, 0, 0, 0}},
        {"no axis, a short row", eaxisSchemeParam(0, {7, 8, 9}, {}, {{1}, {2, 3}}, 1), {"", "", ""}, 0, 0, 1,
         {0, 0, 0, 0, 0, 0}, {2, 3, 0, 0}},
    };
    for (const SchemeParamCase& c : cases) {
        // Scheme number 1 stands for eaxis_scheme_2, so a handler using the number as part of the
        // name would be off by one.
        ASSERT_EQ(handler_.set_eaxiss_scheme_param(1, c.param, true), Task::Finished) << c.label;
        const std::vector<std::shared_ptr<Task>> tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 1u) << c.label;
        auto t = std::dynamic_pointer_cast<setEAxisSchemeParamTask>(tasks[0]);
        ASSERT_NE(t, nullptr) << c.label;
        EXPECT_EQ(t->name, "eaxis_scheme_2") << c.label;
        const setEAxisSchemeParamTask::EAxisSchemeParam& p = t->param;
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(p.axis_name[k], c.names[k]) << c.label << " slot " << k;
        EXPECT_EQ(p.dof, c.dof) << c.label;
        EXPECT_EQ(p.type, c.type) << c.label;
        EXPECT_EQ(p.install, c.install) << c.label;
        // The interface record built here sets no such member, so the task must carry false.
        EXPECT_FALSE(p.auto_enable) << c.label;
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(p.base[i], c.base[i]) << c.label << " base " << i;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(p.dh[1][i], c.row1[i]) << c.label << " dh " << i;
            // No row of the table gives a third DH row, so it must be zero throughout.
            EXPECT_EQ(p.dh[2][i], 0.0) << c.label;
        }
    }
}

// Lists that do not fit the record and numbers that are not finite are
// answered 8 and submit nothing; the record names the list by the
// interface, its length and what fits (three axis numbers, six base values,
// three DH rows of four), or the value that is not finite.
TEST_F(EAxisRpcTest, SchemeParametersThatDoNotFitTheRecordAreRefused) {
    // A base list that exactly fills its six places, used wherever the base isn't what the row
    // tests.
    const std::vector<double> six{0, 0, 0, 0, 0, 0};
    struct BadSchemeCase {
        const char* label;
        EAxisSchemeParam param;
        // Rows and values in the text count from 1: dh[2][2] is the second value of the second
        // row. The axis numbers must be exactly three, whereas the base and DH lists may be
        // shorter than their maximum.
        const char* reason;  // null: accepted
    } const cases[] = {
        {"three axis numbers, fitting lists", eaxisSchemeParam(0, {0, -1, -1}, six, {{0, 0, 0, 0}}, 0), nullptr},
        {"two axis numbers", eaxisSchemeParam(0, {0, 1}, six, {}, 0), "axis_link has 2 values, not 3"},
        {"four axis numbers", eaxisSchemeParam(0, {0, 1, -1, -1}, six, {}, 0), "axis_link has 4 values, not 3"},
        {"seven base values", eaxisSchemeParam(0, {0, -1, -1}, {0, 0, 0, 0, 0, 0, 1}, {}, 0),
         "base has 7 values, more than 6"},
        {"four DH rows", eaxisSchemeParam(0, {0, -1, -1}, six, {{0}, {0}, {0}, {0}}, 0), "dh has 4 rows, more than 3"},
        {"a DH row of five", eaxisSchemeParam(0, {0, -1, -1}, six, {{0, 0, 0, 0, 0}}, 0),
         "dh row 1 has 5 values, more than 4"},
        {"a NaN base value", eaxisSchemeParam(0, {0, -1, -1}, {0, kEaxisNaN}, {}, 0), "base[2] nan is not finite"},
        {"an infinite DH value",
         eaxisSchemeParam(0, {0, -1, -1}, six, {{0, 0, 0, 0}, {0, std::numeric_limits<double>::infinity()}}, 0),
         "dh[2][2] inf is not finite"},
    };
    rc::control::test::drainErrors();
    for (const BadSchemeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const bool refused = c.reason != nullptr;
        // The rows that pass axis number 0 alone are valid in that respect, so a refusal there can
        // come just from the list the row spoils.
        const int32_t answer = handler_.set_eaxiss_scheme_param(0, c.param, true);
        const std::size_t submitted = drained_.takeAll().size();
        EXPECT_EQ(answer, refused ? Task::ParameterMismatch : Task::Finished);
        EXPECT_EQ(submitted, refused ? 0u : 1u);
        // The method is searched for by its interface name, spelled with the double s of the call
        // above.
        if (refused) expectEaxisRefusalNamed("set_eaxiss_scheme_param", c.reason);
        else rc::control::test::drainErrors();
    }
}

// Enabling and disabling always wait: the answer is the task's end state,
// a failure included.
TEST_F(EAxisRpcTest, SchemeEnableAndDisableWaitForTheEndState) {
    // Each operation is run with a good and a bad end, so an answer fixed at Finished would fail
    // two of the four rows.
    struct SwitchCase {
        const char* label;
        std::function<int32_t(PRCRobotHandler&, const std::string&)> call;
        int sub;
        Task::StateTask end;
    } const cases[] = {
        {"enable, done", [](PRCRobotHandler& h, const std::string& n) { return h.enable_eaxis_scheme(n); }, 6,
         Task::Finished},
        {"enable, failed", [](PRCRobotHandler& h, const std::string& n) { return h.enable_eaxis_scheme(n); }, 6,
         Task::Error},
        {"disable, failed", [](PRCRobotHandler& h, const std::string& n) { return h.disable_eaxis_scheme(n); }, 7,
         Task::Error},
        {"disable, done", [](PRCRobotHandler& h, const std::string& n) { return h.disable_eaxis_scheme(n); }, 7,
         Task::Finished},
    };
    for (const SwitchCase& c : cases) {
        // Must come before the call, as the drainer reads the state when it ends the task and the
        // call doesn't return until then.
        drained_.endWith(c.end);
        // The scheme exists neither in the document nor live, yet the task is submitted and its
        // end state comes back, so the call leaves judging the name to the task.
        EXPECT_EQ(c.call(handler_, "no_such_scheme"), static_cast<int32_t>(c.end)) << c.label;
        const std::vector<std::shared_ptr<Task>> tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 1u) << c.label;
        EXPECT_EQ(tasks[0]->getMainTaskType(), 23);
        EXPECT_EQ(tasks[0]->getSubtaskType(), c.sub) << c.label;
        // The functions take no blocking argument, so the task's own flag is checked for the wait.
        EXPECT_EQ(tasks[0]->block.load(), Task::Block) << c.label;
        // The two template arguments are the subtask types 6 and 7. They make two separate
        // classes, so the name has to be read through whichever of the two casts succeeds.
        const auto* named = dynamic_cast<const EAxisEnableBase<6>*>(tasks[0].get());
        const auto* namedOff = dynamic_cast<const EAxisEnableBase<7>*>(tasks[0].get());
        ASSERT_TRUE(named != nullptr || namedOff != nullptr) << c.label;
        EXPECT_EQ(named ? named->name : namedOff->name, "no_such_scheme") << c.label;
    }
    // Puts the drainer back to its default end state.
    drained_.endWith(Task::Finished);
}

// Bus axes behind real controls in simulation, installed for the object's
// life.
class EaxisInfoBus {
public:
    // Builds two axes from the inside out, drive, control, then bus, and installs the bus in the
    // global pointer at the very end, so nobody reaches a half-filled one.
    EaxisInfoBus() {
        // Has no slaves, so no hardware is needed; the axes are added by hand below.
        bus_ = std::make_unique<v::busdevice::BusControl>(std::vector<v::busdevice::EcSlave*>{},
                                                          v::busdevice::BusControl::kArmCycleTime);
        const char* names[] = {"eaxis1", "eaxis2"};
        // One axis of each kind, so the reply is checked for a position in metres and one in
        // radians.
        const std::int32_t types[] = {v::busdevice::EAxisControl::kLinear, v::busdevice::EAxisControl::kRotary};
        for (std::size_t i = 0; i < 2; ++i) {
            // Each drive is allocated on its own, so the raw pointer its control keeps stays valid
            // when the vector grows.
            drives_.push_back(std::make_unique<v::busdevice::EAxis_402>(
                v::busdevice::NameMapDriver::EAxis402Type, names[i], static_cast<std::uint16_t>(i)));
            controls_.push_back(std::make_unique<v::busdevice::EAxisControl>(drives_.back().get(), 0.004));
            v::busdevice::EAxisControl::EAxisParam p;
            p.type = types[i];
            p.screw_lead = 0.02;
            controls_.back()->setEAxisParam(p);
            // The bus gets plain pointers; the controls belong to controls_.
            bus_->eaxis_controls.push_back(controls_.back().get());
        }
        // Remembered so that the destructor can put it back, whether or not a bus was installed
        // before.
        saved_ = GlobalValue::s_buscontrol;
        GlobalValue::s_buscontrol = bus_.get();
    }
    // Withdraws the bus before the members are destroyed, since a destructor's body runs ahead of
    // them.
    ~EaxisInfoBus() { GlobalValue::s_buscontrol = saved_; }
    // A copy would also reset the global pointer when it went away, possibly while the other
    // object was still in use.
    EaxisInfoBus(const EaxisInfoBus&) = delete;
    EaxisInfoBus& operator=(const EaxisInfoBus&) = delete;

    // The index isn't checked; 0 is the linear axis eaxis1 and 1 the rotary eaxis2.
    v::busdevice::EAxisControl& axis(std::size_t i) { return *controls_[i]; }

private:
    std::unique_ptr<v::busdevice::BusControl> bus_;
    // Declared before controls_, so the controls, which point at the drives, are destroyed first.
    std::vector<std::unique_ptr<v::busdevice::EAxis_402>> drives_;
    std::vector<std::unique_ptr<v::busdevice::EAxisControl>> controls_;
    v::busdevice::BusControl* saved_ = nullptr;
};

TEST_F(EAxisRpcTest, AxisInfoListsEveryBusAxisOnceTheRobotHasStarted) {
    EaxisInfoBus bus;
    // Simulated axes follow their commands: a linear axis at 0.15 m, a
    // rotary one at 1.25 rad.
    const double targets[] = {0.15, 1.25};
    // Each cycle commands the same target, sends it and reads the state back, in the order of a
    // bus cycle, so that the reported position is the target before the list is asked for.
    for (std::size_t i = 0; i < 2; ++i) {
        bool on = true;
        bus.axis(i).switchSimulation(on);
        for (int cycle = 0; cycle < 3; ++cycle) {
            bus.axis(i).setPosition(targets[i]);
            bus.axis(i).outputSend();
            bus.axis(i).inputUpdate();
        }
    }
    const int savedState = GlobalValue::s_state_robot.load();
    struct InfoCase {
        int robotState;
        // The robot states 0 and 1 expect an empty list and 4 and 6 a full one, although the bus
        // is installed and its axes have positions in all four rows.
        bool listed;
    } const cases[] = {{0, false}, {1, false}, {4, true}, {6, true}};
    for (const InfoCase& c : cases) {
        GlobalValue::s_state_robot = c.robotState;
        std::vector<EAxissInfo> info;
        info.push_back(EAxissInfo());  // a reply starts empty whatever the caller holds
        handler_.get_eaxis_info(info);
        if (!c.listed) {
            // The entry pushed above must be gone even when nothing is listed, so the call has to
            // clear the list before it decides whether to fill it.
            EXPECT_TRUE(info.empty()) << "robot state " << c.robotState;
            continue;
        }
        // Fatal, because the checks below index both entries.
        ASSERT_EQ(info.size(), 2u) << "robot state " << c.robotState;
        // The field is called scheme_name but carries the name of the axis, in the order in which
        // the axes were added to the bus.
        EXPECT_EQ(info[0].scheme_name, "eaxis1");
        EXPECT_EQ(info[1].scheme_name, "eaxis2");
        for (std::size_t i = 0; i < 2; ++i) {
            // Status, velocity and acceleration are compared with what the control itself reports,
            // so the test follows the control instead of fixing numbers for them.
            EXPECT_EQ(info[i].status, static_cast<int32_t>(bus.axis(i).getAxisStatus())) << i;
            // The position is compared with the commanded value, which shows that it comes in the
            // axis's own unit, within a small tolerance.
            EXPECT_NEAR(info[i].pos, targets[i], 1e-9) << i;
            EXPECT_DOUBLE_EQ(info[i].vel, bus.axis(i).getVelocity()) << i;
            EXPECT_DOUBLE_EQ(info[i].acc, bus.axis(i).getAcceleration()) << i;
        }
    }
    // The state is global and outlives this test, so the earlier value goes back in.
    GlobalValue::s_state_robot = savedState;
}

}  // namespace
}  // namespace rc::rpc
