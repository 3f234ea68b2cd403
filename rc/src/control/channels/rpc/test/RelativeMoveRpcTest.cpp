// The tool- and work-object-relative, circular and spline moves against a real dispatcher whose
// handler the test drains: the checks (pose lists, speed bounds, names the
// work cell lacks) answer 8 with no task; accepted calls submit one move
// with the offset, speeds and frames. The two-pose offsets are worked out
// by hand from the frames: the tool move's is p2 seen from p1
// (R1^T (t2 - t1), RPY of R1^T R2), the work-object move's keeps t2 - t1
// and turns the RPY vector of R1^T R2 by R1.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "RPCRobot.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/test/DrainedDispatcher.h"
#include "control/task/motion/MoveTasks.h"
#include "mbl/Constants.h"

namespace rc::rpc {
namespace {

using namespace rc::control;

constexpr double kPi = v::mbl::PI;
// NaN compares false with every number, so a bound test written as "refuse when below or above"
// would let it through. The cases that pass it therefore need a refusal that a plain range
// comparison doesn't give by itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Absolute, for metres and radians alike, and meant for offsets that are computed from two poses.
// Values the handler only passes on are compared with EXPECT_EQ, because they must arrive bit for
// bit.
constexpr double kTolerance = 1e-12;

// Translation first, then the RPY angles: 1, 2 and 3 cm with 0.1 rad about z. It also stands in as
// a pose for the two-pose calls; passed as both p1 and p2 it gives the equal-poses case.
const std::vector<double> kOffset{0.01, 0.02, 0.03, 0.0, 0.0, 0.1};

// gtest builds a new fixture object for each test, so dispatcher and handler start afresh each
// time. The work cell entries and the joint count live outside the object: the entries are added
// once for the suite, the count is saved and restored around each test.
class RelativeMoveRpcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto cell = FileSystem::getInstance()->getWorkcell();
        ASSERT_NE(cell, nullptr);
        // addTcp takes the angles before the translation, while the bias read back from a task has
        // the translation first: these values come back as {0, 0, 0.15, 0, 0, 0.5}. Keep both
        // orders in mind when changing a number here.
        double rpy[3] = {0.0, 0.0, 0.5}, xyz[3] = {0.0, 0.0, 0.15}, centroid[3] = {0.0, 0.0, 0.05};
        double inertia[6] = {};
        // Adding happens only when the name is absent, so running the suite again in one process
        // doesn't add the tool twice. An entry that is already there stays as it is, and the field
        // checks below rely on it holding exactly these values.
        if (!cell->findCoordTcp("rel_tool")) {
            ASSERT_EQ(0, cell->addTcp("rel_tool", rpy, xyz, 1.5, centroid, inertia));
        }
        // The user frame is both turned and shifted, so that an offset which wrongly took it into
        // account would differ from the expected one in the two-pose test.
        double userRpy[3] = {0.0, 0.0, 1.0}, userXyz[3] = {0.4, 0.2, 0.0};
        if (!cell->findCoordUser("rel_user")) { ASSERT_EQ(0, cell->addCoordUser("rel_user", userRpy, userXyz)); }
    }
    void SetUp() override {
        // The count is process-wide, so it must be read before 6 is written over it. It must also
        // be saved before the assertion: gtest calls TearDown even when SetUp fails fatally, and
        // would otherwise restore the initial 0.
        savedJoints_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        ASSERT_TRUE(drained_.activated());
    }
    void TearDown() override { GlobalValue::s_joint_count = savedJoints_; }

    // Main and sub type of the tasks the tests read back: 4 for the arc, 6 for the tool move, 7
    // for the spline, 38 for the work-object move. Declared before the handler, so it is
    // constructed first and destroyed last.
    test::DrainedDispatcher drained_{{{2, 4}, {2, 6}, {2, 7}, {2, 38}}};
    PRCRobotHandler handler_;
    int savedJoints_ = 0;
};

using Call = std::function<int32_t(PRCRobotHandler&)>;

// Builds the call without making it; the loop supplies the handler later. The capture is by value
// because the parameters are gone by then, and references to them would dangle.
Call tcpMove(std::vector<double> p, double v, double a, double r, std::string tool) {
    return [=](PRCRobotHandler& h) { return h.tcp_move(p, v, a, r, tool, true, Op(), false); };
}
Call wobjMove(std::vector<double> p, double v, double a, double r, std::string wobj) {
    return [=](PRCRobotHandler& h) { return h.wobj_move(p, v, a, r, wobj, true, Op(), false); };
}
// Acceleration 1.0 and radius 0.0 are fixed here, so a two-pose row can be refused only over its
// poses, its speed or its two names.
Call tcpMove2p(std::vector<double> p1, std::vector<double> p2, double v, std::string tool, std::string wobj) {
    return [=](PRCRobotHandler& h) { return h.tcp_move_2p(p1, p2, v, 1.0, 0.0, tool, wobj, true, Op(), false); };
}
Call wobjMove2p(std::vector<double> p1, std::vector<double> p2, double v, std::string tool, std::string wobj) {
    return [=](PRCRobotHandler& h) { return h.wobj_move_2p(p1, p2, v, 1.0, 0.0, tool, wobj, true, Op(), false); };
}

// Each check on both sides of its bound; names the work cell lacks are
// refused also where the move does not use that frame.
TEST_F(RelativeMoveRpcTest, ChecksRefuseWithEightAndAcceptTheirBounds) {
    const std::vector<double> five{0, 0, 0, 0, 0};
    const std::vector<double> seven{0, 0, 0, 0, 0, 0, 0};
    // Six values, so the length check passes and the NaN is the one reason left to refuse.
    const std::vector<double> notFinite{0, 0, kNaN, 0, 0, 0};
    // Each refused row has a single fault in an otherwise acceptable call, so a wrong answer
    // points to one check. An empty tool or work object name isn't a fault: it means that no frame
    // is named, and accepted rows use it.
    struct Case {
        const char* name;
        Call call;
        bool refused;
    } const cases[] = {
        {"tcp: 5-value offset", tcpMove(five, 0.1, 1.0, 0.0, ""), true},
        {"tcp: 7-value offset", tcpMove(seven, 0.1, 1.0, 0.0, ""), true},
        {"tcp: NaN in the offset", tcpMove(notFinite, 0.1, 1.0, 0.0, ""), true},
        {"tcp: v 0.00001", tcpMove(kOffset, 0.00001, 1.0, 0.0, ""), false},
        {"tcp: v below 0.00001", tcpMove(kOffset, 0.000009, 1.0, 0.0, ""), true},
        {"tcp: v 5", tcpMove(kOffset, 5.0, 1.0, 0.0, ""), false},
        {"tcp: v 5.01", tcpMove(kOffset, 5.01, 1.0, 0.0, ""), true},
        {"tcp: a 100", tcpMove(kOffset, 0.1, 100.0, 0.0, ""), false},
        {"tcp: a below 0.00001", tcpMove(kOffset, 0.1, 0.000009, 0.0, ""), true},
        {"tcp: r -0.001", tcpMove(kOffset, 0.1, 1.0, -0.001, ""), true},
        {"tcp: r NaN", tcpMove(kOffset, 0.1, 1.0, kNaN, ""), true},
        {"tcp: unknown tool", tcpMove(kOffset, 0.1, 1.0, 0.0, "no_tool"), true},
        {"tcp: stored tool", tcpMove(kOffset, 0.1, 1.0, 0.0, "rel_tool"), false},
        {"wobj: 5-value offset", wobjMove(five, 0.1, 1.0, 0.0, ""), true},
        {"wobj: v 5.01", wobjMove(kOffset, 5.01, 1.0, 0.0, ""), true},
        {"wobj: unknown work object", wobjMove(kOffset, 0.1, 1.0, 0.0, "no_user"), true},
        {"wobj: stored work object", wobjMove(kOffset, 0.1, 1.0, 0.0, "rel_user"), false},
        {"tcp 2p: 5-value p1", tcpMove2p(five, kOffset, 0.1, "", ""), true},
        {"tcp 2p: 7-value p2", tcpMove2p(kOffset, seven, 0.1, "", ""), true},
        {"tcp 2p: v 5.01", tcpMove2p(kOffset, kOffset, 5.01, "", ""), true},
        {"tcp 2p: unknown work object", tcpMove2p(kOffset, kOffset, 0.1, "", "no_user"), true},
        {"tcp 2p: equal poses", tcpMove2p(kOffset, kOffset, 0.1, "", ""), false},
        {"wobj 2p: unknown tool, stored work object", wobjMove2p(kOffset, kOffset, 0.1, "no_tool", "rel_user"),
         true},
        {"wobj 2p: both stored", wobjMove2p(kOffset, kOffset, 0.1, "rel_tool", "rel_user"), false},
    };
    for (const Case& c : cases) {
        const int32_t answer = c.call(handler_);
        // Drained on every pass, before the outcome is looked at. A task left behind would be
        // counted for the next row and turn its expected 0 or 1 into one more.
        const std::size_t submitted = drained_.takeAll().size();
        if (c.refused) {
            EXPECT_EQ(answer, Task::ParameterMismatch) << c.name;
            EXPECT_EQ(submitted, 0u) << c.name << ": a refusal submits nothing";
        } else {
            EXPECT_EQ(answer, Task::Finished) << c.name;
            EXPECT_EQ(submitted, 1u) << c.name;
        }
    }
}

// The task of each form: its class, the offset, the speeds, and which of
// the tool and the work object it names.
TEST_F(RelativeMoveRpcTest, OffsetMovesSubmitTheirTaskWithTheGivenFields) {
    // The four calls are queued first and drained together, so their order here must match the
    // rows of the table below. This first call is the one that passes true as its last argument,
    // which is what its row expects back as defined_acc.
    ASSERT_EQ(handler_.tcp_move(kOffset, 0.25, 2.0, 0.005, "rel_tool", true, Op(), true), Task::Finished);
    ASSERT_EQ(handler_.tcp_move(kOffset, 0.25, 2.0, 0.0, "", true, Op(), false), Task::Finished);
    ASSERT_EQ(handler_.wobj_move(kOffset, 0.5, 3.0, 0.01, "rel_user", true, Op(), false), Task::Finished);
    ASSERT_EQ(handler_.wobj_move(kOffset, 0.5, 3.0, 0.0, "", true, Op(), false), Task::Finished);
    const auto tasks = drained_.takeAll();
    // Fatal, because the loop runs over the tasks and uses the same index for the four rows; a
    // fifth task would read past the table.
    ASSERT_EQ(tasks.size(), 4u);
    struct Case {
        int sub;
        double vel, acc, rad;
        bool definedAcc, useTcp, useWobj;
    } const cases[] = {
        {6, 0.25, 2.0, 0.005, true, true, false},
        {6, 0.25, 2.0, 0.0, false, false, false},
        {38, 0.5, 3.0, 0.01, false, false, true},
        {38, 0.5, 3.0, 0.0, false, false, false},
    };
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(tasks[i]->getMainTaskType(), 2) << i;
        EXPECT_EQ(tasks[i]->getSubtaskType(), c.sub) << i;
        // The row, not the task, chooses the class to cast to. The pointer from the cast is a
        // temporary, but the tasks vector still owns the task, so d stays valid for the checks
        // that follow.
        const MoveData& d = c.sub == 6 ? std::dynamic_pointer_cast<MoveTcpTask>(tasks[i])->getData()
                                       : std::dynamic_pointer_cast<MoveWobjTask>(tasks[i])->getData();
        for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(d.target_pose[k], kOffset[k]) << i << " value " << k;
        EXPECT_EQ(d.vel, c.vel) << i;
        EXPECT_EQ(d.acc, c.acc) << i;
        EXPECT_EQ(d.rad, c.rad) << i;
        EXPECT_EQ(d.defined_acc, c.definedAcc) << i;
        // The offset moves take no near joint position as an argument, so the flag has to stay
        // off.
        EXPECT_FALSE(d.use_q_near) << i;
        EXPECT_EQ(d.use_tcp, c.useTcp) << i;
        EXPECT_EQ(d.use_wobj, c.useWobj) << i;
        if (c.useTcp) {
            EXPECT_STREQ(d.tcp.name, "rel_tool");
            // The extra parentheses keep the macro from splitting the braced list at its commas
            // into several arguments.
            EXPECT_EQ(d.tcp.bias, (std::array<double, 6>{0.0, 0.0, 0.15, 0.0, 0.0, 0.5}));
            EXPECT_EQ(d.tcp.mass, 1.5);
        }
        if (c.useWobj) {
            EXPECT_STREQ(d.wobj.name, "rel_user");
            EXPECT_EQ(d.wobj.bias, (std::array<double, 6>{0.4, 0.2, 0.0, 0.0, 0.0, 1.0}));
        }
    }
}

// The two-pose offsets, worked by hand. With p1 unturned both are the plain
// difference; once p1 is turned they differ from it and from each other.
TEST_F(RelativeMoveRpcTest, TwoPoseMovesTakeTheOffsetThatCarriesP1ToP2) {
    const double h = kPi / 2.0;
    // Both expected offsets for one pair of poses. Third row traced: t2 - t1 is (0, 0.2, 0) and R1
    // is a quarter turn about z, so R1^T gives x = sin(h) * 0.2 = 0.2 and y = cos(h) * 0.2 = 0 for
    // the tool, while the work-object move keeps (0, 0.2, 0). In the last row R1 turns the RPY
    // vector (0.3, 0, 0) into (0, 0.3, 0).
    struct Case {
        const char* name;
        std::vector<double> p1, p2;
        std::array<double, 6> tcpOffset, wobjOffset;
    } const cases[] = {
        {"p1 unturned", {0.1, 0, 0, 0, 0, 0}, {0.3, 0.1, 0, 0, 0, 0.5}, {0.2, 0.1, 0, 0, 0, 0.5},
         {0.2, 0.1, 0, 0, 0, 0.5}},
        {"equal poses", kOffset, kOffset, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        // 0.2 m along the world's y is 0.2 m along the turned tool's x.
        {"p1 turned a quarter about z, moved along y", {0.1, 0, 0, 0, 0, h}, {0.1, 0.2, 0, 0, 0, h},
         {0.2, 0, 0, 0, 0, 0}, {0, 0.2, 0, 0, 0, 0}},
        {"a further quarter about z", {0, 0, 0, 0, 0, h}, {0, 0, 0, 0, 0, kPi}, {0, 0, 0, 0, 0, h},
         {0, 0, 0, 0, 0, h}},
        // R2 = Rz(pi/2) Rx(0.3): 0.3 about the tool's x, which is the outer y.
        {"a roll after a quarter about z", {0, 0, 0, 0, 0, h}, {0, 0, 0, 0.3, 0, h}, {0, 0, 0, 0.3, 0, 0},
         {0, 0, 0, 0, 0.3, 0}},
    };
    for (const Case& c : cases) {
        // The tool move goes without names and the work-object move with both. The expected
        // offsets come from p1 and p2 alone, so naming rel_user, itself turned by 1 rad, must not
        // change them.
        ASSERT_EQ(handler_.tcp_move_2p(c.p1, c.p2, 0.1, 1.0, 0.0, "", "", true, Op(), false), Task::Finished);
        ASSERT_EQ(handler_.wobj_move_2p(c.p1, c.p2, 0.1, 1.0, 0.0, "rel_tool", "rel_user", true, Op(), false),
                  Task::Finished);
        const auto tasks = drained_.takeAll();
        ASSERT_EQ(tasks.size(), 2u) << c.name;
        // Index 0 is the tool move because it was submitted first; swapping the two calls above
        // would make both casts give null.
        auto tcp = std::dynamic_pointer_cast<MoveTcpTask>(tasks[0]);
        auto wobj = std::dynamic_pointer_cast<MoveWobjTask>(tasks[1]);
        // Fatal, since the checks below go through both pointers.
        ASSERT_TRUE(tcp && wobj) << c.name;
        // A tolerance is needed because pi/2 isn't exact in a double: its cosine comes out near
        // 6e-17 rather than 0, which leaves tiny remainders where the table says 0.
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_NEAR(tcp->getData().target_pose[k], c.tcpOffset[k], kTolerance) << c.name << " tool " << k;
            EXPECT_NEAR(wobj->getData().target_pose[k], c.wobjOffset[k], kTolerance) << c.name << " wobj " << k;
        }
        // Both frames are written into the two-pose tasks.
        EXPECT_TRUE(wobj->getData().use_tcp && wobj->getData().use_wobj) << c.name;
        EXPECT_FALSE(tcp->getData().use_tcp || tcp->getData().use_wobj) << c.name << ": empty names";
    }
}

// The circular moves share the class of the arc task: the via and end
// poses, the mode's low byte as a signed value, the arc angle for movec and
// none (0) with the circle flag for move_circle; the same checks as every
// Cartesian move, a q_near of the wrong length simply unused.
TEST_F(RelativeMoveRpcTest, CircularMovesSubmitAnArcTaskOrRefuseWithEight) {
    // Via and end differ in y, z and the last angle, so a task that stored them the wrong way
    // round would fail the pose checks.
    const std::vector<double> via{0.4, 0.1, 0.3, 3.1, 0.0, 0.0};
    const std::vector<double> end{0.4, 0.2, 0.4, 3.1, 0.0, 0.5};
    const std::vector<double> six{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    struct Case {
        const char* name;
        bool circle;
        std::vector<double> p1, p2;
        double v, r;
        // Wider than the stored field on purpose: 258 is 256 + 2 and is stored as 2, while 255 has
        // all eight low bits set and reads as -1 in an int8_t.
        int32_t mode;
        std::vector<double> qNear;
        std::string tool;
        // For movec this is both the argument and the expected value. move_circle has no such
        // argument, so in its rows it is only the expectation and must be 0.
        double arcRad;
        bool refused;
        // This and the next field are expectations for accepted rows; a refused row leaves the
        // loop before they are read, so its values there don't matter.
        int8_t storedMode;
        bool usesQNear;
    } const cases[] = {
        {"movec", false, via, end, 0.1, 0.0, 1, six, "rel_tool", 0.0, false, 1, true},
        {"movec: mode 258 keeps its low byte", false, via, end, 0.1, 0.0, 258, {}, "", 0.0, false, 2, false},
        {"movec: mode 255 is -1 as a signed byte", false, via, end, 0.1, 0.0, 255, {}, "", 1.5, false, -1, false},
        {"movec: a q_near of 5 is unused", false, via, end, 0.1, 0.0, 0, {0, 0, 0, 0, 0}, "", 1.5, false, 0, false},
        {"movec: v 0.00001", false, via, end, 0.00001, 0.0, 0, {}, "", 0.0, false, 0, false},
        {"movec: v 0", false, via, end, 0.0, 0.0, 0, {}, "", 0.0, true, 0, false},
        {"movec: r -0.001", false, via, end, 0.1, -0.001, 0, {}, "", 0.0, true, 0, false},
        {"movec: 7-value p2", false, via, {0, 0, 0, 0, 0, 0, 0}, 0.1, 0.0, 0, {}, "", 0.0, true, 0, false},
        {"movec: 5-value p1", false, {0, 0, 0, 0, 0}, end, 0.1, 0.0, 0, {}, "", 0.0, true, 0, false},
        {"movec: unknown tool", false, via, end, 0.1, 0.0, 0, {}, "no_tool", 0.0, true, 0, false},
        {"move_circle", true, via, end, 0.2, 0.01, 3, six, "", 0.0, false, 3, true},
        {"move_circle: v 5.01", true, via, end, 5.01, 0.0, 0, {}, "", 0.0, true, 0, false},
    };
    for (const Case& c : cases) {
        const int32_t answer =
            c.circle ? handler_.move_circle(c.p1, c.p2, c.v, 1.0, c.r, c.mode, c.qNear, c.tool, "", true, Op(), false)
                     : handler_.movec(c.p1, c.p2, c.v, 1.0, c.r, c.mode, c.qNear, c.tool, "", true, Op(), false,
                                      c.arcRad);
        const auto tasks = drained_.takeAll();
        if (c.refused) {
            EXPECT_EQ(answer, Task::ParameterMismatch) << c.name;
            EXPECT_TRUE(tasks.empty()) << c.name;
            // A refused call leaves the vector empty, so tasks[0] must not be reached.
            continue;
        }
        EXPECT_EQ(answer, Task::Finished) << c.name;
        ASSERT_EQ(tasks.size(), 1u) << c.name;
        auto arc = std::dynamic_pointer_cast<MoveArcTask>(tasks[0]);
        ASSERT_NE(arc, nullptr) << c.name;
        // Both calls give the same class and sub type, so only the circle flag checked below tells
        // a full circle from an arc.
        EXPECT_EQ(arc->getSubtaskType(), 4);
        const MoveData& d = arc->getData();
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(d.cross_pose[k], c.p1[k]) << c.name;
            EXPECT_EQ(d.target_pose[k], c.p2[k]) << c.name;
        }
        EXPECT_EQ(d.circle, c.circle) << c.name;
        EXPECT_EQ(d.arc_rad, c.arcRad) << c.name;
        EXPECT_EQ(d.mode, c.storedMode) << c.name;
        EXPECT_EQ(d.vel, c.v) << c.name;
        EXPECT_EQ(d.rad, c.r) << c.name;
        EXPECT_EQ(d.use_q_near, c.usesQNear) << c.name;
        // The joint values are compared only where the flag says they count. The rows that expect
        // it pass the list six, so the comparison can use that list directly; an empty or
        // five-value list is accepted with the flag off.
        if (c.usesQNear) {
            for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(d.q_near[j], six[j]) << c.name;
        }
        EXPECT_EQ(d.use_tcp, !c.tool.empty()) << c.name;
    }
}

// Splines: speeds checked first, then every way point (a point that is not
// a six-value pose refuses the whole call); one trigger record per point,
// none for spline, the point's own for spline_op.
TEST_F(RelativeMoveRpcTest, SplinesCarryEveryWayPointWithItsTriggers) {
    const std::vector<std::vector<double>> points{{0.4, 0.0, 0.3, 3.1, 0.0, 0.0},
                                                  {0.45, 0.05, 0.3, 3.1, 0.0, 0.1},
                                                  {0.5, 0.0, 0.35, 3.1, 0.0, 0.2}};
    // Builds the spline_op argument from the same points, swapping in a five-value pose at
    // brokenAt. The output numbers run 1, 2, 3 along the points, so a trigger attached to the
    // wrong point shows up.
    auto pointOps = [&](std::size_t brokenAt) {
        std::vector<PointOp> out;
        for (std::size_t i = 0; i < points.size(); ++i) {
            PointOp p;
            p.pos = i == brokenAt ? std::vector<double>{0, 0, 0, 0, 0} : points[i];
            // Only the first trigger group is filled. It is expected back as the start_op of the
            // point, with type 1 and the output number as io, while finish_op must keep type 0.
            p.op.time_or_dist_1 = 1;
            p.op.trig_io_1 = static_cast<int8_t>(i + 1);
            p.op.trig_value_1 = true;
            out.push_back(p);
        }
        return out;
    };
    // Past the last index of the three points, so the comparison in pointOps never matches and no
    // pose is replaced.
    constexpr std::size_t kNone = 99;
    struct Case {
        const char* name;
        bool withOps;
        // Read only for spline; spline_op gets its list from pointOps and brokenAt instead. The
        // broken row uses index 1, behind a good first point, so checking just the first point
        // would not be enough to refuse it.
        std::vector<std::vector<double>> plain;
        std::size_t brokenAt;
        double v, r;
        std::string tool;
        bool refused;
    } const cases[] = {
        {"spline", false, points, kNone, 0.1, 0.0, "rel_tool", false},
        {"spline: a 7-value point", false, {points[0], {0, 0, 0, 0, 0, 0, 0}}, kNone, 0.1, 0.0, "", true},
        {"spline: v 5.01", false, points, kNone, 5.01, 0.0, "", true},
        {"spline: r -0.001", false, points, kNone, 0.1, -0.001, "", true},
        {"spline: unknown tool", false, points, kNone, 0.1, 0.0, "no_tool", true},
        {"spline_op", true, {}, kNone, 0.2, 0.01, "", false},
        {"spline_op: a 5-value point", true, {}, 1, 0.2, 0.0, "", true},
    };
    for (const Case& c : cases) {
        // The radius comes after the Op here, whereas the tool, work-object and circular moves
        // take it ahead of the tool name.
        const int32_t answer =
            c.withOps ? handler_.spline_op(pointOps(c.brokenAt), c.v, 1.0, c.tool, "", true, Op(), c.r, false)
                      : handler_.spline(c.plain, c.v, 1.0, c.tool, "", true, Op(), c.r, false);
        const auto tasks = drained_.takeAll();
        if (c.refused) {
            EXPECT_EQ(answer, Task::ParameterMismatch) << c.name;
            EXPECT_TRUE(tasks.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(answer, Task::Finished) << c.name;
        ASSERT_EQ(tasks.size(), 1u) << c.name;
        auto s = std::dynamic_pointer_cast<MoveSPLineTask>(tasks[0]);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->getSubtaskType(), 7);
        const MoveData& d = s->getData();
        // Accepted rows all carry the full list, so its length is the expected one for poses and
        // triggers alike. Both sizes are fatal checks because the loop indexes both containers.
        ASSERT_EQ(d.pose_data.size(), points.size()) << c.name;
        ASSERT_EQ(d.point_ops.size(), points.size()) << c.name;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Copied into a vector so that one comparison covers the length and all values of the
            // pose.
            EXPECT_EQ(std::vector<double>(d.pose_data[i].begin(), d.pose_data[i].end()), points[i]) << c.name;
            EXPECT_EQ(d.point_ops[i].start_op.type, c.withOps ? 1 : 0) << c.name << " point " << i;
            EXPECT_EQ(d.point_ops[i].start_op.io, c.withOps ? i + 1 : 0u) << c.name << " point " << i;
            EXPECT_EQ(d.point_ops[i].finish_op.type, 0) << c.name;
        }
        EXPECT_EQ(d.vel, c.v) << c.name;
        EXPECT_EQ(d.rad, c.r) << c.name;
        EXPECT_EQ(d.use_tcp, !c.tool.empty()) << c.name;
    }
}

// The planner's path table holds the start and 499 way points: a longer
// list is refused at the call, not by the move later.
TEST_F(RelativeMoveRpcTest, SplinesBeyondThePathTableAreRefusedWithEight) {
    // One column goes to the start, so 499 way points fit and 500 are one too many; the rows below
    // test exactly these two counts.
    constexpr std::size_t kTableColumns = 500;  // the start and the way points
    auto poses = [](std::size_t n) {
        std::vector<std::vector<double>> out;
        // Each pose lies 0.1 mm further along x than the one before, so no two neighbours coincide
        // and the count is the only thing that can cause a refusal. With 499 poses the last x is
        // 0.4 + 0.0001 * 498 = 0.4498.
        for (std::size_t i = 0; i < n; ++i) out.push_back({0.4 + 0.0001 * static_cast<double>(i), 0, 0.3, 3.1, 0, 0});
        return out;
    };
    auto pointOps = [&](std::size_t n) {
        std::vector<PointOp> out;
        for (const auto& p : poses(n)) {
            // The trigger part keeps its default, as this test is about the number of points only.
            PointOp op;
            op.pos = p;
            out.push_back(op);
        }
        return out;
    };
    struct SplineTableCase {
        const char* name;
        bool withOps;
        // A count here; the lambda of the same name turns it into the list of poses.
        std::size_t poses;
        bool refused;
    } const cases[] = {
        {"spline filling the table", false, kTableColumns - 1, false},
        {"spline one beyond", false, kTableColumns, true},
        {"spline_op filling the table", true, kTableColumns - 1, false},
        {"spline_op one beyond", true, kTableColumns, true},
    };
    for (const SplineTableCase& c : cases) {
        const int32_t answer = c.withOps ? handler_.spline_op(pointOps(c.poses), 0.1, 1.0, "", "", true, Op(), 0.0, false)
                                         : handler_.spline(poses(c.poses), 0.1, 1.0, "", "", true, Op(), 0.0, false);
        const auto tasks = drained_.takeAll();
        EXPECT_EQ(answer, c.refused ? Task::ParameterMismatch : Task::Finished) << c.name;
        // Fatal, so that an accepted row without a task stops before tasks[0] is read.
        ASSERT_EQ(tasks.size(), c.refused ? 0u : 1u) << c.name;
        if (!c.refused) {
            auto s = std::dynamic_pointer_cast<MoveSPLineTask>(tasks[0]);
            ASSERT_NE(s, nullptr) << c.name;
            // The accepted list must arrive whole: 499 entries, neither cut short nor with the
            // start already added to it.
            EXPECT_EQ(s->getData().pose_data.size(), c.poses) << c.name;
        }
    }
}

}  // namespace
}  // namespace rc::rpc
