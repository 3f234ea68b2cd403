// The planned moves' shared operations: the bounds of each kind under the
// service's and the script functions' rules, the fields written, and the
// refusal that names the field at fault.
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/Workcell.h"
#include "control/task/motion/MotionOperations.h"
#include "control/task/motion/MoveChecks.h"

namespace rc::control {
namespace {

// NaN compares false with every number, so a range check written as "below the low bound or above
// the high bound" would let it through. The cases that use it hold each check to an explicit
// finite test, or to a comparison that NaN fails.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// The whole turn as a double, used with both signs to show that the limit itself is accepted. The
// neighbouring cases sit close on either side: 6.28 is inside by about 0.003 and 6.3 is outside by
// about 0.017.
constexpr double kTwoPi = 6.283185307179586;
// 0.01 and 500 degrees per second as rad/s, worked out by hand: 0.01 * pi / 180 and 500 * pi / 180.
constexpr double kJointSpeedMin = 1.7453292519943296e-4;
// This value is compared at the very edge of the allowed range, so its last digits matter. The two
// orders of multiplying and dividing may round differently in the last bit, and both results must
// be accepted as 500 deg/s.
constexpr double kJointSpeedMax = 8.726646259971648;
// The same 500 deg/s as a client computes it in the other order (500 * pi) / 180.
const double kJointSpeedMaxOtherOrder = 500.0 * 3.141592653589793 / 180.0;

// An expected reason with its bounds printed from the tables they come
// from, as a reason prints a number (%g).
__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...) {
    // vsnprintf writes at most 159 characters and the closing null here. A longer text would be
    // cut without an error and then fail its comparison, so a case with a longer reason needs a
    // larger buffer.
    char out[160];
    va_list values;
    va_start(values, format);
    std::vsnprintf(out, sizeof out, format, values);
    va_end(values);
    return out;
}

// Builds the named frames in memory, so no test depends on a stored configuration. A lookup
// answers a null pointer for a name it does not hold, which the operations turn into the "Can not
// find ..." refusals. Each lookup makes a new object, so a change to one result cannot reach
// another case.
CellNames testCell() {
    CellNames cell;
    cell.tool = [](const std::string& name) -> std::shared_ptr<WorkcellTcp> {
        // The name of forty t's is found on purpose. The case that uses it expects a refusal of
        // the tool, and because the lookup would succeed, that refusal cannot come from an unknown
        // name and must come from the length.
        if (name != "gripper" && name != std::string(40, 't')) return nullptr;
        auto t = std::make_shared<WorkcellTcp>();
        t->name = name;
        // The components differ from each other so that a swapped index shows up in the stored
        // record: z 0.15 must arrive at bias[2] and the third rotation 1.5 at bias[5].
        t->xyz[0] = 0.01;
        t->xyz[1] = 0.02;
        t->xyz[2] = 0.15;
        t->rpy[2] = 1.5;
        t->mass = 1.25;
        t->centroid[2] = 0.05;
        return t;
    };
    // The work object follows the same pattern with other slots filled: x 0.5 must arrive at
    // bias[0] and the first rotation 0.25 at bias[3], the first slot after the three positions.
    cell.wobj = [](const std::string& name) -> std::shared_ptr<WorkcellUser> {
        if (name != "table") return nullptr;
        auto u = std::make_shared<WorkcellUser>();
        u->name = name;
        u->xyz[0] = 0.5;
        u->rpy[0] = 0.25;
        return u;
    };
    return cell;
}

// The service's rules are made without a cell, so the test's frames are put in afterwards. Cases
// that name a tool or work object under these rules depend on this assignment.
MoveRules service() {
    MoveRules rules = MoveRules::forService();
    rules.cell = testCell();
    return rules;
}

// The script's rules take the speed ratio, the joint count and the cell together. The default
// ratio of 1.0 leaves speeds unchanged, so a case that is not about scaling can compare the plain
// numbers.
MoveRules script(double ratio = 1.0) { return MoveRules::forScript(ratio, 6, testCell()); }

// A joint move that passes every target check: six angles in radians, all well inside one turn.
// The caller chooses v and a because their unit depends on the kind of move, percent for one and
// rad/s for the other. The values differ, so the last one, -0.6, identifies its slot.
PlannedMoveArgs jointArgs(double v, double a, double r = 0.0) {
    PlannedMoveArgs m;
    m.target = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
    m.v = v;
    m.a = a;
    m.r = r;
    return m;
}

// A pose that passes for every pose kind: three positions, then three rotations, each within one
// turn, so that the script's rotation range does not refuse it. A case changes one value and can
// then attribute the refusal to that change.
PlannedMoveArgs poseArgs(double v, double a, double r = 0.0) {
    PlannedMoveArgs m;
    m.target = {0.4, 0.1, 0.3, 3.1, 0.0, 1.0};
    m.v = v;
    m.a = a;
    m.r = r;
    return m;
}

// An arc needs a second complete pose. It is set apart from the target in x and y, so a test can
// tell which of the two was stored: 0.35 is the via pose's x and 0.4 the target's.
PlannedMoveArgs arcArgs(double v, double a) {
    PlannedMoveArgs m = poseArgs(v, a);
    m.via = {0.35, 0.15, 0.3, 3.1, 0.0, 1.0};
    return m;
}

// Fixes the global joint count at six for each test. The count is shared by the whole process, so
// a test that left its own value behind would change how many joint values later tests must give.
class MotionOperationsTest : public ::testing::Test {
protected:
    // The old count has to be read before the store; the other way round, TearDown would write
    // back six and the earlier value would be lost.
    void SetUp() override {
        savedJoints_ = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count.store(6);
    }
    // The framework runs this even when an ASSERT ends the test body early, so the count is put
    // back on that path too.
    void TearDown() override { GlobalValue::s_joint_count.store(savedJoints_); }

private:
    int savedJoints_ = 0;
};

// One row of the planned-move table. Rules and arguments are functions rather than values, so each
// row builds its own when it runs and a change made by one row cannot leak into the next.
struct BoundCase {
    const char* name;
    PlannedMoveKind kind;
    std::function<MoveRules()> rules;
    std::function<PlannedMoveArgs()> args;
    int refusedField;  // 0: accepted
};

// Drives fillPlannedMove directly, without building a task. Several rows repeat one input under
// both channels to pin where they differ: 0.005 % passes the service, which asks only for more
// than 0, and is refused by the script, whose lowest value is 0.01 %.
TEST_F(MotionOperationsTest, EachKindAcceptsItsBoundsAndNamesTheFieldItRefuses) {
    const auto svc = [] { return service(); };
    const auto lua = [] { return script(); };
    const std::vector<BoundCase> cases = {
        // The service's percent joint move: 0 < v <= 100, 0 < a <= 100, r >= 0.
        {"movej v 100 a 100", PlannedMoveKind::kPercentJoint, svc, [] { return jointArgs(100, 100); }, 0},
        {"movej v 0", PlannedMoveKind::kPercentJoint, svc, [] { return jointArgs(0, 50); }, kMoveSpeed},
        {"movej v 100.5", PlannedMoveKind::kPercentJoint, svc, [] { return jointArgs(100.5, 50); }, kMoveSpeed},
        {"movej v NaN", PlannedMoveKind::kPercentJoint, svc, [] { return jointArgs(kNaN, 50); }, kMoveSpeed},
        {"movej a 0", PlannedMoveKind::kPercentJoint, svc, [] { return jointArgs(50, 0); }, kMoveAcc},
        {"movej r -0.001", PlannedMoveKind::kPercentJoint, svc, [] { return jointArgs(50, 50, -0.001); }, kMoveRadius},
        {"movej r NaN", PlannedMoveKind::kPercentJoint, svc, [] { return jointArgs(50, 50, kNaN); }, kMoveRadius},
        {"movej five joints", PlannedMoveKind::kPercentJoint, svc,
         [] {
             // Leaves five values against the joint count of six set in SetUp. The remaining
             // values are valid, so the count alone causes the refusal.
             PlannedMoveArgs m = jointArgs(50, 50);
             m.target.pop_back();
             return m;
         },
         kMoveTarget},
        {"movej joint exactly 2 pi", PlannedMoveKind::kPercentJoint, svc,
         [] {
             // Puts both ends of the range into one move, on the first and the last joint, so a
             // check that excluded either end or looked at one sign only would fail here.
             PlannedMoveArgs m = jointArgs(50, 50);
             m.target[0] = -kTwoPi;
             m.target[5] = kTwoPi;
             return m;
         },
         0},
        {"movej joint 6.3", PlannedMoveKind::kPercentJoint, svc,
         [] {
             PlannedMoveArgs m = jointArgs(50, 50);
             m.target[2] = 6.3;
             return m;
         },
         kMoveTarget},
        // The script's percent joint move: 0.01 <= v <= 100, a left to the task.
        {"script movej v 0.01", PlannedMoveKind::kPercentJoint, lua, [] { return jointArgs(0.01, 50); }, 0},
        {"script movej v 0.005", PlannedMoveKind::kPercentJoint, lua, [] { return jointArgs(0.005, 50); }, kMoveSpeed},
        {"service movej v 0.005", PlannedMoveKind::kPercentJoint, svc, [] { return jointArgs(0.005, 50); }, 0},
        {"script movej a 0 unchecked", PlannedMoveKind::kPercentJoint, lua, [] { return jointArgs(50, 0); }, 0},
        // The absolute joint moves: 0.01 to 500 deg/s, a from 0.01 deg/s^2.
        {"movej2 v 500 deg/s", PlannedMoveKind::kAbsoluteJoint, svc, [] { return jointArgs(kJointSpeedMax, 1); }, 0},
        {"movej2 v 500 deg/s other order", PlannedMoveKind::kAbsoluteJoint, svc,
         [] { return jointArgs(kJointSpeedMaxOtherOrder, 1); }, 0},
        {"movej2 v 0.01 deg/s", PlannedMoveKind::kAbsoluteJoint, svc, [] { return jointArgs(kJointSpeedMin, 1); }, 0},
        {"movej2 v 9", PlannedMoveKind::kAbsoluteJoint, svc, [] { return jointArgs(9, 1); }, kMoveSpeed},
        {"script movej2 v 9", PlannedMoveKind::kAbsoluteJoint, lua, [] { return jointArgs(9, 1); }, kMoveSpeed},
        {"movej2 a 1000", PlannedMoveKind::kAbsoluteJoint, svc, [] { return jointArgs(1, 1000); }, 0},
        {"movej2 a 0.005 deg/s2", PlannedMoveKind::kAbsoluteJoint, svc,
         [] { return jointArgs(1, 0.005 * kJointSpeedMin / 0.01); }, kMoveAcc},
        {"script movej2 a 0", PlannedMoveKind::kAbsoluteJoint, lua, [] { return jointArgs(0.1, 0); }, kMoveAcc},
        {"script movej2 a 0 with the configured acceleration", PlannedMoveKind::kAbsoluteJoint, lua,
         [] {
             // The configured acceleration replaces the given one under the script's rules, so a
             // of 0 is no longer checked. The next row sends the same arguments under the
             // service's rules, where a is still checked and refused.
             PlannedMoveArgs m = jointArgs(0.1, 0);
             m.definedAcc = true;
             return m;
         },
         0},
        {"service movej2 a 0 with the configured acceleration", PlannedMoveKind::kAbsoluteJoint, svc,
         [] {
             PlannedMoveArgs m = jointArgs(0.1, 0);
             m.definedAcc = true;
             return m;
         },
         kMoveAcc},
        // The percent move to a pose.
        {"movej_pose v 101", PlannedMoveKind::kPercentJointPose, svc, [] { return poseArgs(101, 50); }, kMoveSpeed},
        {"script movej_pose a 120", PlannedMoveKind::kPercentJointPose, lua, [] { return poseArgs(50, 120); },
         kMoveAcc},
        {"script movej_pose a 0", PlannedMoveKind::kPercentJointPose, lua, [] { return poseArgs(50, 0); }, kMoveAcc},
        {"script movej_pose rz 7", PlannedMoveKind::kPercentJointPose, lua,
         [] {
             // Index 5 is the last of the three rotations. At 7.0 it is more than one turn, 6.283,
             // which the script refuses for a percent move to a pose; the rows after this one show
             // that the service and the linear move accept the same value.
             PlannedMoveArgs m = poseArgs(50, 50);
             m.target[5] = 7.0;
             return m;
         },
         kMoveTarget},
        {"script movej_pose rz 6.28", PlannedMoveKind::kPercentJointPose, lua,
         [] {
             PlannedMoveArgs m = poseArgs(50, 50);
             m.target[5] = 6.28;
             return m;
         },
         0},
        {"service movej_pose rz 7 (no range on poses)", PlannedMoveKind::kPercentJointPose, svc,
         [] {
             PlannedMoveArgs m = poseArgs(50, 50);
             m.target[5] = 7.0;
             return m;
         },
         0},
        {"script movel rz 7 (linear moves leave rotations free)", PlannedMoveKind::kLinear, lua,
         [] {
             // The same rotation of 7.0 under the same script rules passes once the kind is
             // linear, so the range belongs to the pair of channel and kind, not to poses in
             // general.
             PlannedMoveArgs m = poseArgs(0.1, 1);
             m.target[5] = 7.0;
             return m;
         },
         0},
        // The linear move: 0.00001 <= v <= 5 m/s, a from 0.00001.
        {"movel v 0.000005", PlannedMoveKind::kLinear, svc, [] { return poseArgs(0.000005, 1); }, kMoveSpeed},
        {"movel v 5", PlannedMoveKind::kLinear, svc, [] { return poseArgs(5, 1); }, 0},
        {"movel v 5.01", PlannedMoveKind::kLinear, svc, [] { return poseArgs(5.01, 1); }, kMoveSpeed},
        {"movel r -0.001", PlannedMoveKind::kLinear, svc, [] { return poseArgs(0.1, 1, -0.001); }, kMoveRadius},
        {"movel five pose values", PlannedMoveKind::kLinear, svc,
         [] {
             PlannedMoveArgs m = poseArgs(0.1, 1);
             m.target.pop_back();
             return m;
         },
         kMoveTarget},
        {"movel pose value NaN", PlannedMoveKind::kLinear, lua,
         [] {
             // The finite check on pose values holds for the script as well, although its linear
             // move has no range on rotations. Dropping the range must not drop this check.
             PlannedMoveArgs m = poseArgs(0.1, 1);
             m.target[0] = kNaN;
             return m;
         },
         kMoveTarget},
        {"movel unknown tool", PlannedMoveKind::kLinear, svc,
         [] {
             // Both names are unknown, and the tool is the one reported. This fixes the order of
             // the two lookups, which decides what the caller reads when both are wrong.
             PlannedMoveArgs m = poseArgs(0.1, 1);
             m.tool = "no tool";
             m.wobj = "no wobj";
             return m;
         },
         kMoveTool},
        {"movel unknown work object", PlannedMoveKind::kLinear, svc,
         [] {
             PlannedMoveArgs m = poseArgs(0.1, 1);
             m.wobj = "no wobj";
             return m;
         },
         kMoveWobj},
        {"movel tool name longer than its field", PlannedMoveKind::kLinear, svc,
         [] {
             PlannedMoveArgs m = poseArgs(0.1, 1);
             m.tool = std::string(40, 't');
             return m;
         },
         kMoveTool},
        // Arcs: the via pose is checked with the target.
        {"movec via NaN", PlannedMoveKind::kArc, svc,
         [] {
             // The target stays valid, so the refusal has to name the via pose. A check that
             // covered both poses but reported the target would fail here.
             PlannedMoveArgs m = arcArgs(0.1, 1);
             m.via[3] = kNaN;
             return m;
         },
         kMoveVia},
        {"movec v 6", PlannedMoveKind::kArc, lua, [] { return arcArgs(6, 1); }, kMoveSpeed},
        {"movec accepted", PlannedMoveKind::kArc, svc, [] { return arcArgs(0.1, 1); }, 0},
        // Trigger kind 2 at start or finish: refused on the script joint moves only.
        {"script movej trigger kind 2", PlannedMoveKind::kPercentJoint, lua,
         [] {
             // The trigger is set at the finish here and at the start in the linear row below. The
             // script refuses kind 2 on this joint move, while the same trigger passes on the
             // service's joint move and on the script's linear move.
             PlannedMoveArgs m = jointArgs(50, 50);
             m.op.finish_op.type = 2;
             return m;
         },
         kMoveTriggers},
        {"service movej trigger kind 2", PlannedMoveKind::kPercentJoint, svc,
         [] {
             PlannedMoveArgs m = jointArgs(50, 50);
             m.op.finish_op.type = 2;
             return m;
         },
         0},
        {"script movel trigger kind 2", PlannedMoveKind::kLinear, lua,
         [] {
             PlannedMoveArgs m = poseArgs(0.1, 1);
             m.op.start_op.type = 2;
             return m;
         },
         0},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        MoveData data;
        // Each row gets a new MoveData, so fields written by an earlier accepted row cannot affect
        // this one. The arguments and rules are built in this call and live until it returns.
        const OperationRefusal r = fillPlannedMove(c.kind, c.args(), c.rules(), data);
        // An empty reason is what marks acceptance. A refused row therefore checks both parts: the
        // number of the field at fault and that some reason text came with it.
        if (c.refusedField == 0) {
            EXPECT_TRUE(r.reason.empty()) << r.reason;
        } else {
            EXPECT_EQ(r.argument, c.refusedField);
            EXPECT_FALSE(r.reason.empty());
        }
    }
}

// The frame lookups put the unknown name into their reason, while a value out of its bounds gives
// the bare parameter error under the script's rules, which carry no names for the values.
TEST_F(MotionOperationsTest, RefusalsCarryTheTextsTheChannelsAnswerWith) {
    MoveData data;
    PlannedMoveArgs m = poseArgs(0.1, 1);
    m.tool = "no tool";
    EXPECT_EQ(fillPlannedMove(PlannedMoveKind::kLinear, m, script(), data).reason, "Can not find tcp(no tool)");
    // The tool has to be cleared before the work object is tried, because an unknown tool is
    // reported first and would hide the second refusal.
    m.tool = "";
    m.wobj = "no wobj";
    EXPECT_EQ(fillPlannedMove(PlannedMoveKind::kLinear, m, script(), data).reason, "Can not find wobj(no wobj)");
    EXPECT_EQ(fillPlannedMove(PlannedMoveKind::kLinear, poseArgs(9, 1), script(), data).reason, "Parameter mismatch");
}

// Follows one linear move through movel into the finished task. Nearly every input has its own
// value, so a field written to the wrong place gives a wrong number instead of an accidental
// match.
TEST_F(MotionOperationsTest, TheBuiltTaskHoldsTheCheckedValues) {
    PlannedMoveArgs m = poseArgs(0.2, 1.5, 0.01);
    m.qNear = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    m.tool = "gripper";
    m.wobj = "table";
    m.op.start_op.type = 1;
    m.op.start_op.io = 7;
    const Built<MovelTask> built = movel(m, service());
    // ASSERT ends the test here if the move was refused; the lines below dereference the task and
    // need it to exist.
    ASSERT_TRUE(built.ok());
    const MoveData& d = built.task->getData();
    EXPECT_DOUBLE_EQ(d.vel, 0.2);
    EXPECT_DOUBLE_EQ(d.acc, 1.5);
    EXPECT_DOUBLE_EQ(d.rad, 0.01);
    EXPECT_DOUBLE_EQ(d.target_pose[3], 3.1);
    EXPECT_TRUE(d.use_q_near);
    EXPECT_DOUBLE_EQ(d.q_near[5], 0.6);
    EXPECT_TRUE(d.use_tcp);
    EXPECT_EQ(std::string(d.tcp.name), "gripper");
    // The tool's pose in the order x, y, z, rx, ry, rz.
    EXPECT_DOUBLE_EQ(d.tcp.bias[2], 0.15);
    EXPECT_DOUBLE_EQ(d.tcp.bias[5], 1.5);
    EXPECT_DOUBLE_EQ(d.tcp.mass, 1.25);
    EXPECT_DOUBLE_EQ(d.tcp.centroid[2], 0.05);
    EXPECT_TRUE(d.use_wobj);
    EXPECT_DOUBLE_EQ(d.wobj.bias[0], 0.5);
    EXPECT_DOUBLE_EQ(d.wobj.bias[3], 0.25);
    EXPECT_EQ(d.op.start_op.io, 7u);

    // A q_near of five values is no error: it is left unused.
    m.qNear.pop_back();
    // The built result is a temporary and owns the task until the end of this statement, so the
    // data has to be read within the same expression. Keeping a reference to it for a later line
    // would leave it dangling.
    EXPECT_FALSE(movel(m, service()).task->getData().use_q_near);
    // Empty names leave the active tool and work object.
    m.tool.clear();
    m.wobj.clear();
    const Built<MovelTask> plain = movel(m, service());
    EXPECT_FALSE(plain.task->getData().use_tcp);
    EXPECT_FALSE(plain.task->getData().use_wobj);

    // A refused build reports through both ok() and the refusal. 9 m/s is above the limit of 5,
    // and the number of the field is carried through movel unchanged.
    const Built<MovelTask> refused = movel(poseArgs(9, 1), service());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.refusal.argument, kMoveSpeed);
}

// Covers two things that the bounds table cannot show, because it looks at refusals and not at
// stored values: the factor applied to the speed, and the acceleration stored when the configured
// one is asked for.
TEST_F(MotionOperationsTest, TheScriptRulesScaleTheSpeedAndTakeTheFullPercentWithTheConfiguredAcceleration) {
    // The speed is checked as given (50 %), then scaled by the ratio.
    const Built<MovejTask> scaled = movej(jointArgs(50, 30), script(0.5));
    ASSERT_TRUE(scaled.ok());
    // 50 times the ratio 0.5 gives 25. The joint target checked on the next line is stored as
    // given, so the ratio touches the speed and leaves the angles alone.
    EXPECT_DOUBLE_EQ(scaled.task->getData().vel, 25.0);
    EXPECT_DOUBLE_EQ(scaled.task->getData().target_pos[5], -0.6);

    // The given acceleration is 0, yet the script's move is accepted and stores 100 %, the full
    // percentage, together with the flag. The 0 is neither checked nor kept.
    PlannedMoveArgs m = poseArgs(50, 0);
    m.definedAcc = true;
    const Built<MovejPoseTask> lua = movejPose(m, script());
    ASSERT_TRUE(lua.ok());
    EXPECT_DOUBLE_EQ(lua.task->getData().acc, 100.0);
    EXPECT_TRUE(lua.task->getData().defined_acc);
    // The service keeps the given acceleration, and checks it.
    m.a = 40;
    // The configured-acceleration flag is still set in these arguments. That 40 is stored and not
    // 100 shows that the service does not replace the given value when the flag is on.
    const Built<MovejPoseTask> rpc = movejPose(m, service());
    ASSERT_TRUE(rpc.ok());
    EXPECT_DOUBLE_EQ(rpc.task->getData().acc, 40.0);
}

// An arc's mode is kept as one signed byte, so higher bits are dropped: 0x1FF is 511, its low byte
// is 255, and read as signed that is -1. A full circle shares the same operation and differs by a
// flag.
TEST_F(MotionOperationsTest, TheArcKeepsItsModeByteAndTheCircleNoArcAngle) {
    PlannedMoveArgs m = arcArgs(0.1, 1);
    m.mode = 0x1FF;  // low byte 0xFF: -1 as the record's signed byte
    m.arcRad = 1.2;
    const Built<MoveArcTask> arc = moveArc(m, service());
    ASSERT_TRUE(arc.ok());
    EXPECT_EQ(arc.task->getData().mode, -1);
    EXPECT_DOUBLE_EQ(arc.task->getData().arc_rad, 1.2);
    EXPECT_DOUBLE_EQ(arc.task->getData().cross_pose[0], 0.35);
    EXPECT_FALSE(arc.task->getData().circle);
    // The arc angle of 1.2 is still in the arguments, so the 0.0 stored for the circle comes from
    // the flag and not from an empty input.
    m.circle = true;
    const Built<MoveArcTask> circle = moveArc(m, service());
    ASSERT_TRUE(circle.ok());
    EXPECT_TRUE(circle.task->getData().circle);
    EXPECT_DOUBLE_EQ(circle.task->getData().arc_rad, 0.0);
}

// A caller may lower the joint speed limit through its rules. 3.9 lies just under the ceiling of
// about 3.927 rad/s and passes; 4.0 lies just over it and is refused, although it is far below the
// usual limit of about 8.727.
TEST_F(MotionOperationsTest, AFormsLowerJointSpeedCeilingHolds) {
    MoveRules rules = script();
    rules.jointSpeedCeiling = 3.9269925;  // rad/s, 225 deg/s
    MoveData data;
    EXPECT_TRUE(fillPlannedMove(PlannedMoveKind::kAbsoluteJoint, jointArgs(3.9, 1), rules, data).reason.empty());
    EXPECT_EQ(fillPlannedMove(PlannedMoveKind::kAbsoluteJoint, jointArgs(4.0, 1), rules, data).argument, kMoveSpeed);
}

TEST_F(MotionOperationsTest, ASplineTakesAtMostThePlannersWayPointsEachFinite) {
    // The planner's path table holds 500 columns, the first the start pose.
    const auto withPoints = [](std::size_t n) {
        // Gives a spline with n valid way points and one trigger entry for each. The two lists
        // must have the same length, so both are filled from the same n and a case that wants a
        // mismatch shortens one of them.
        PlannedMoveArgs m = poseArgs(0.1, 1);
        m.points.assign(n, MovePose{0.4, 0.1, 0.3, 3.1, 0.0, 1.0});
        m.pointOps.assign(n, Op{});
        return m;
    };
    // 499 is the largest count accepted: 500 columns less the one that the start pose takes. The
    // next count up, 500, is refused a few lines below, so an error of one in either direction
    // fails.
    const Built<MoveSPLineTask> full = spline(withPoints(499), service());
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.task->getData().pose_data.size(), 499u);
    EXPECT_EQ(full.task->getData().point_ops.size(), 499u);
    EXPECT_EQ(spline(withPoints(500), service()).refusal.argument, kMovePoints);
    PlannedMoveArgs bad = withPoints(3);
    // Only the third value of the second point is bad, so the check must look at every value of
    // every point and not just at the first point.
    bad.points[1][2] = kNaN;
    EXPECT_EQ(spline(bad, script()).refusal.argument, kMovePoints);
    PlannedMoveArgs unpaired = withPoints(3);
    // Three points with two trigger entries are refused under the number of the points, since the
    // lists are matched by position and the last point would have no entry of its own.
    unpaired.pointOps.pop_back();
    EXPECT_EQ(spline(unpaired, service()).refusal.argument, kMovePoints);
    EXPECT_EQ(spline(withPoints(2), script()).refusal.argument, 0);
    PlannedMoveArgs slow = withPoints(2);
    // The points are valid here, so the refusal falls to the speed: 0.000005 m/s is half of the
    // lowest tool speed, 0.00001.
    slow.v = 0.000005;
    EXPECT_EQ(spline(slow, service()).refusal.argument, kMoveSpeed);
}

// Servo set-points every kind takes: six values, 0.5 and 1.0.
ServoArgs plainServoArgs() {
    // The values lie inside the ranges of all four kinds: 0.5 is between 0.000175 and 3.93 rad/s
    // and also between 0.00001 and 5 m/s, and no target value passes one turn. The gains and
    // smoothing keep their defaults, so those defaults must themselves be accepted.
    ServoArgs args;
    args.target = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    args.v = 0.5;
    args.a = 1.0;
    return args;
}

// One row of the servo table. The change is applied to the plain arguments, so whatever it touches
// is the only reason for a refusal. Accepted rows expect an empty reason, and refused rows the
// complete text, not a part of it.
struct ServoCase {
    const char* name;
    std::int32_t type;
    bool script;
    std::function<void(ServoArgs&)> change;
    int refusedField;    // 0: accepted
    const char* reason;  // the refusal's whole reason
};

// Runs each row through servo and compares the whole reason, so wording, units and the number of
// printed digits are part of what is held. A change to a limit or to a text must be carried into
// these strings.
TEST_F(MotionOperationsTest, EachServoKindHoldsItsChannelsBounds) {
    const std::int32_t J = ServoMoveTask::kServoJ;
    const std::int32_t JP = ServoMoveTask::kServoJPos;
    const std::int32_t L = ServoMoveTask::kServoL;
    const std::int32_t T = ServoMoveTask::kServoTcp;
    // 225 deg/s = 225 * pi / 180 rad/s, by hand.
    constexpr double k225 = 3.9269908169872414;
    // The bounds as the reasons print them (six significant digits), by
    // hand: 0.01 deg/s = 1.745329e-4 rad/s, 225 deg/s = 3.926991 rad/s,
    // 500 deg/s = 8.726646 rad/s; the Cartesian speeds 1e-5..5 m/s.
    const char* const kKpZero = "kp is not above 0: the arm would not follow the target";
    const char* const kKdZero = "kd is not above 0: the arm would not settle on the target";
    // Positions in the reasons count from 1, so target[1] is reported as value 2. The channels
    // word a NaN gain differently: the service tests for finite first and says so, while the
    // script reports that kp is not above 0, because NaN fails that comparison.
    const std::vector<ServoCase> cases = {
        {"servoj v 225 deg/s", J, false, [=](ServoArgs& a) { a.v = k225; }, 0, ""},
        {"servoj v 3.93", J, false, [](ServoArgs& a) { a.v = 3.93; }, kServoSpeed,
         "v 3.93 is outside 0.000174533..3.92699 rad/s"},
        {"servoj v NaN", J, false, [](ServoArgs& a) { a.v = kNaN; }, kServoSpeed, "v is not finite"},
        {"script servoj v 3.93 (up to 500 deg/s)", J, true, [](ServoArgs& a) { a.v = 3.93; }, 0, ""},
        {"script servoj v 8.8", J, true, [](ServoArgs& a) { a.v = 8.8; }, kServoSpeed,
         "v 8.8 is outside 0.000174533..8.72665 rad/s"},
        {"servoj seven values", J, false, [](ServoArgs& a) { a.target.push_back(0.0); }, 0, ""},
        {"servoj eight values", J, false, [](ServoArgs& a) { a.target.resize(8, 0.0); }, kServoTarget,
         "target has 8 values, not 6 or 7"},
        {"servoj five values", J, false, [](ServoArgs& a) { a.target.pop_back(); }, kServoTarget,
         "target has 5 values, not 6 or 7"},
        {"servoj value NaN", J, true, [](ServoArgs& a) { a.target[1] = kNaN; }, kServoTarget,
         "target value 2 is not finite"},
        {"servoj seventh value infinite", J, false,
         [](ServoArgs& a) { a.target.push_back(std::numeric_limits<double>::infinity()); }, kServoTarget,
         "target value 7 is not finite"},
        {"servoj joint 7 (no range on the service)", J, false, [](ServoArgs& a) { a.target[0] = 7.0; }, 0, ""},
        {"script servoj joint 7", J, true, [](ServoArgs& a) { a.target[0] = 7.0; }, kServoTarget,
         "target value 1 (7) is beyond -2 pi..2 pi"},
        {"servoj a below 0.01 deg/s2", J, false, [](ServoArgs& a) { a.a = 1e-5; }, kServoAcc,
         "a 1e-05 is below 0.000174533 rad/s^2"},
        {"servoj_pose a infinite", JP, false, [](ServoArgs& a) { a.a = std::numeric_limits<double>::infinity(); },
         kServoAcc, "a is not finite"},
        {"servol a 5e-6", L, false, [](ServoArgs& a) { a.a = 5e-6; }, kServoAcc, "a 5e-06 is below 1e-05 m/s^2"},
        {"script servoj a 0", J, true, [](ServoArgs& a) { a.a = 0.0; }, 0, ""},
        {"servoj kp NaN", J, false, [](ServoArgs& a) { a.kp = kNaN; }, kServoKp, "kp is not finite"},
        {"servoj_pose kd infinite", JP, false, [](ServoArgs& a) { a.kd = -std::numeric_limits<double>::infinity(); },
         kServoKd, "kd is not finite"},
        {"servo_tcp kff infinite", T, false, [](ServoArgs& a) { a.kff = std::numeric_limits<double>::infinity(); },
         kServoKff, "kff is not finite"},
        {"servol smooth NaN", L, false, [](ServoArgs& a) { a.smooth = kNaN; }, kServoSmooth, "smooth is not finite"},
        {"script servol smooth NaN (the follower clamps it)", L, true, [](ServoArgs& a) { a.smooth = kNaN; }, 0, ""},
        {"script servoj kp NaN: not above 0", J, true, [](ServoArgs& a) { a.kp = kNaN; }, kServoKp, kKpZero},
        {"servoj kp 0: nothing followed", J, false, [](ServoArgs& a) { a.kp = 0.0; }, kServoKp, kKpZero},
        {"script servoj kd 0: rings undamped", J, true, [](ServoArgs& a) { a.kd = 0.0; }, kServoKd, kKdZero},
        {"script servoj_pose kp below 0", JP, true, [](ServoArgs& a) { a.kp = -1.0; }, kServoKp, kKpZero},
        {"servoj_pose kd 0", JP, false, [](ServoArgs& a) { a.kd = 0.0; }, kServoKd, kKdZero},
        {"servol kp 0", L, false, [](ServoArgs& a) { a.kp = 0.0; }, kServoKp, kKpZero},
        {"script servoj kp 1e-3 kd 1e-3: small, taken", J, true,
         [](ServoArgs& a) {
             // The gains must be above 0 and the check sets no higher floor, at least not above
             // 0.001. Small gains like these pass, while 0 and negative ones are refused.
             a.kp = 1e-3;
             a.kd = 1e-3;
         },
         0, ""},
        {"servoj smooth 0 kff 2 (the follower clamps them)", J, false,
         [](ServoArgs& a) {
             // The service limits these two only to finite numbers. A smooth of 0 and a kff of 2
             // pass, whereas NaN or infinity in the same fields is refused in the rows above.
             a.smooth = 0.0;
             a.kff = 2.0;
         },
         0, ""},
        {"servoj_pose x 6.3", JP, false, [](ServoArgs& a) { a.target[0] = 6.3; }, kServoTarget,
         "target value 1 (6.3) is beyond -2 pi..2 pi"},
        {"script servoj_pose x 6.3 (rotations only)", JP, true, [](ServoArgs& a) { a.target[0] = 6.3; }, 0, ""},
        {"script servoj_pose rz 7", JP, true, [](ServoArgs& a) { a.target[5] = 7.0; }, kServoTarget,
         "target value 6 (7) is beyond -2 pi..2 pi"},
        {"servol v 5", L, false, [](ServoArgs& a) { a.v = 5.0; }, 0, ""},
        {"servol v 5.01", L, false, [](ServoArgs& a) { a.v = 5.01; }, kServoSpeed, "v 5.01 is outside 1e-05..5 m/s"},
        {"servol unknown tool", L, false, [](ServoArgs& a) { a.tool = "no tool"; }, kServoTool,
         "Can not find tcp(no tool)"},
        {"servol unknown work object", L, true, [](ServoArgs& a) { a.wobj = "no wobj"; }, kServoWobj,
         "Can not find wobj(no wobj)"},
        {"servo_tcp v 0.000005", T, false, [](ServoArgs& a) { a.v = 0.000005; }, kServoSpeed,
         "v 5e-06 is outside 1e-05..5 m/s"},
        {"servo_tcp known tool", T, true, [](ServoArgs& a) { a.tool = "gripper"; }, 0, ""},
    };
    for (const ServoCase& c : cases) {
        SCOPED_TRACE(c.name);
        ServoArgs args = plainServoArgs();
        c.change(args);
        // The script's rules receive the joint count and the cell on creation and the service's do
        // not. Setting the cell afterwards for both gives the two channels the same known names,
        // so a different answer cannot come from a different cell.
        ServoRules rules = c.script ? ServoRules::forScript(1.0, 6, testCell()) : ServoRules::forService();
        rules.cell = testCell();
        const Built<ServoMoveTask> built = servo(c.type, args, rules);
        EXPECT_EQ(built.refusal.argument, c.refusedField);
        EXPECT_EQ(built.ok(), c.refusedField == 0);
        EXPECT_EQ(built.refusal.reason, c.reason);
    }
    // A kind outside servoj..servo_tcp is named too.
    const Built<ServoMoveTask> unknown = servo(T + 1, plainServoArgs(), ServoRules::forService());
    EXPECT_FALSE(unknown.ok());
    // The tool-frame kind is 4, so adding 1 gives 5, the first number past the known kinds. The
    // reason names the number it was given as well as the range.
    EXPECT_EQ(unknown.refusal.reason, "servo kind 5 is not one of 1 to 4");
}

// A channel whose peers know the values by other names hands its names in
// the rules, and each reason that names a value takes the channel's name:
// here the service's, which calls the target by the method's argument and
// takes smooth_acc into kff and smooth_vel into smooth.
TEST_F(MotionOperationsTest, AServoRefusalNamesTheValueAsTheChannelNamesIt) {
    const std::int32_t J = ServoMoveTask::kServoJ;
    const std::int32_t JP = ServoMoveTask::kServoJPos;
    // The names that are not set here keep their defaults, which is why kp and kd appear unchanged
    // in the expected reasons while the target, kff and smooth take the new words.
    ServoNames service;
    service.target = "joints_list";
    service.kff = "smooth_acc";
    service.smooth = "smooth_vel";
    // Copies the first table and changes just the word for the target, since the smoothing names
    // are the same for joint and pose set-points.
    ServoNames pose = service;
    pose.target = "pose_list";
    struct Case {
        const char* name;
        std::int32_t type;
        ServoNames names;
        // A plain function pointer accepts only lambdas without captures. A new row that needs a
        // local value has to change this member to std::function.
        void (*change)(ServoArgs&);
        const char* reason;
    } const cases[] = {
        {"kff NaN is smooth_acc", J, service, [](ServoArgs& a) { a.kff = std::numeric_limits<double>::quiet_NaN(); },
         "smooth_acc is not finite"},
        {"smooth infinite is smooth_vel", J, service,
         [](ServoArgs& a) { a.smooth = -std::numeric_limits<double>::infinity(); }, "smooth_vel is not finite"},
        {"kp 0 keeps its name", J, service, [](ServoArgs& a) { a.kp = 0.0; },
         "kp is not above 0: the arm would not follow the target"},
        {"kd NaN keeps its name", J, service, [](ServoArgs& a) { a.kd = std::numeric_limits<double>::quiet_NaN(); },
         "kd is not finite"},
        {"a NaN joint is the joints_list's", J, service,
         [](ServoArgs& a) { a.target[3] = std::numeric_limits<double>::quiet_NaN(); },
         "joints_list value 4 is not finite"},
        {"eight values of the joints_list", J, service, [](ServoArgs& a) { a.target.resize(8, 0.0); },
         "joints_list has 8 values, not 6 or 7"},
        {"a pose value beyond a turn is the pose_list's", JP, pose, [](ServoArgs& a) { a.target[4] = -7.0; },
         "pose_list value 5 (-7) is beyond -2 pi..2 pi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServoArgs args = plainServoArgs();
        c.change(args);
        ServoRules rules = ServoRules::forService();
        rules.cell = testCell();
        // The names are replaced after the service's rules have been made, so the bounds stay
        // those of the service and the words alone differ.
        rules.names = c.names;
        const Built<ServoMoveTask> built = servo(c.type, args, rules);
        EXPECT_FALSE(built.ok());
        EXPECT_EQ(built.refusal.reason, c.reason);
    }
}

// As the servo set-points: a channel that hands its names in the rules is
// answered a reason naming its own argument, the value and the rule; the
// script functions hand none and keep the bare parameter error under the
// argument's number. The bounds in the expected texts are worked out here
// from their degrees (0.01 and 500 deg/s, 0.01 deg/s^2) and the planner's
// 500-point path table less its start column.
TEST_F(MotionOperationsTest, APlannedMoveRefusalNamesTheValueAsTheChannelNamesIt) {
    const double kPi = 3.141592653589793;
    // Both numbers are always passed to snprintf, even when the format uses just the first. The C
    // standard evaluates and ignores extra arguments, so the row for the lower acceleration bound
    // can hand over an unused 0.0.
    auto text = [](const char* format, double low, double high) {
        char out[96];
        std::snprintf(out, sizeof out, format, low, high);
        return std::string(out);
    };
    // Two tables are enough for six kinds. One holds the joint moves' word for the target; the
    // other gives the target, the via pose and the way points separate words, so a reason that
    // picked the wrong pose would read differently.
    PlannedMoveNames joints;
    joints.target = "joints_list";
    PlannedMoveNames arc;
    arc.target = "p2";
    arc.via = "p1";
    arc.points = "pose_list";
    // Turns a table of names into a function that makes rules. The inner lambda copies the names,
    // because it is stored in the row and runs after this call has returned, when a reference to
    // the parameter could no longer be used.
    auto withNames = [](const PlannedMoveNames& names) {
        return [names] {
            MoveRules rules = service();
            rules.names = names;
            return rules;
        };
    };
    // The script's rules carry no names, so the same faults are expected to give the bare
    // parameter error, still with the number of the field.
    const std::function<MoveRules()> none = [] { return script(); };
    struct Case {
        const char* name;
        PlannedMoveKind kind;
        std::function<MoveRules()> rules;
        std::function<void(PlannedMoveArgs&)> change;
        int argument;
        std::string reason;
    };
    const PlannedMoveKind PJ = PlannedMoveKind::kPercentJoint;
    const PlannedMoveKind AJ = PlannedMoveKind::kAbsoluteJoint;
    const PlannedMoveKind PP = PlannedMoveKind::kPercentJointPose;
    const PlannedMoveKind L = PlannedMoveKind::kLinear;
    const PlannedMoveKind C = PlannedMoveKind::kArc;
    const PlannedMoveKind S = PlannedMoveKind::kSpline;
    const std::vector<Case> cases = {
        {"a NaN joint", PJ, withNames(joints), [](PlannedMoveArgs& m) { m.target[3] = kNaN; }, kMoveTarget,
         "joints_list value 4 is not finite"},
        {"five joints", PJ, withNames(joints), [](PlannedMoveArgs& m) { m.target.pop_back(); }, kMoveTarget,
         "joints_list has 5 values, not 6"},
        {"a joint past a turn", AJ, withNames(joints), [](PlannedMoveArgs& m) { m.target[0] = 7.0; }, kMoveTarget,
         "joints_list value 1 (7) is beyond -2 pi..2 pi"},
        {"percent speed 0", PJ, withNames(joints), [](PlannedMoveArgs& m) { m.v = 0.0; }, kMoveSpeed,
         "v 0 is outside 0 (excluded) to 100 %"},
        {"joint speed 9 rad/s", AJ, withNames(joints), [](PlannedMoveArgs& m) { m.v = 9.0; }, kMoveSpeed,
         text("v 9 is outside %g..%g rad/s", 0.01 * kPi / 180.0, 500.0 * kPi / 180.0)},
        {"joint acceleration 0", AJ, withNames(joints), [](PlannedMoveArgs& m) { m.a = 0.0; }, kMoveAcc,
         text("a 0 is below %g rad/s^2", 0.01 * kPi / 180.0, 0.0)},
        {"percent acceleration 101", PP, withNames(arc), [](PlannedMoveArgs& m) { m.a = 101.0; }, kMoveAcc,
         "a 101 is outside 0 (excluded) to 100 %"},
        {"infinite tool speed", L, withNames(arc),
         [](PlannedMoveArgs& m) { m.v = std::numeric_limits<double>::infinity(); }, kMoveSpeed, "v is not finite"},
        {"tool speed 6 m/s", L, withNames(arc), [](PlannedMoveArgs& m) { m.v = 6.0; }, kMoveSpeed,
         "v 6 is outside 1e-05..5 m/s"},
        {"NaN acceleration", L, withNames(arc), [](PlannedMoveArgs& m) { m.a = kNaN; }, kMoveAcc, "a is not finite"},
        {"negative radius", L, withNames(arc), [](PlannedMoveArgs& m) { m.r = -0.5; }, kMoveRadius,
         "r -0.5 is below 0"},
        {"NaN radius", L, withNames(arc), [](PlannedMoveArgs& m) { m.r = kNaN; }, kMoveRadius, "r is not finite"},
        {"a NaN target value", L, withNames(arc), [](PlannedMoveArgs& m) { m.target[5] = kNaN; }, kMoveTarget,
         "p2 value 6 is not finite"},
        {"five via values", C, withNames(arc), [](PlannedMoveArgs& m) { m.via.pop_back(); }, kMoveVia,
         "p1 has 5 values, not 6"},
        {"a NaN way point value", S, withNames(arc),
         [](PlannedMoveArgs& m) {
             // Three points and three triggers keep the counts equal, so the NaN is the single
             // fault. Its indices 1 and 2 are printed counting from 1, as point 2 value 3.
             m.points.assign(3, MovePose{0.4, 0.1, 0.3, 3.1, 0.0, 1.0});
             m.pointOps.assign(3, Op());
             m.points[1][2] = kNaN;
         },
         kMovePoints, "pose_list point 2 value 3 is not finite"},
        {"one way point more than the table holds", S, withNames(arc),
         [](PlannedMoveArgs& m) {
             // One point more than the limit, with the triggers matched to it, so that the refusal
             // speaks of the limit of 499 and not of two lists of different length.
             m.points.assign(500, MovePose{0.4, 0.1, 0.3, 3.1, 0.0, 1.0});
             m.pointOps.assign(500, Op());
         },
         kMovePoints, "pose_list has 500 points, more than the 499 a spline holds"},
        {"script: a NaN joint", PJ, none, [](PlannedMoveArgs& m) { m.target[3] = kNaN; }, kMoveTarget,
         "Parameter mismatch"},
        {"script: tool speed 6 m/s", L, none, [](PlannedMoveArgs& m) { m.v = 6.0; }, kMoveSpeed,
         "Parameter mismatch"},
        {"script: five via values", C, none, [](PlannedMoveArgs& m) { m.via.pop_back(); }, kMoveVia,
         "Parameter mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Picks a valid starting move for the kind: 50 % for the percent joint move, 1 rad/s for
        // the absolute one, an arc with its via pose, or a plain pose at 0.1 m/s. The via pose has
        // to be filled before the change runs, since some rows remove its last value.
        PlannedMoveArgs m = c.kind == PJ || c.kind == AJ ? jointArgs(c.kind == PJ ? 50.0 : 1.0, c.kind == PJ ? 50.0 : 1.0)
                                                         : c.kind == C ? arcArgs(0.1, 1.0) : poseArgs(0.1, 1.0);
        // The percent move to a pose starts from the metre values of a linear move, so speed and
        // acceleration are raised to 50 % here. This comes before the change so that a row's own
        // value is not overwritten.
        if (c.kind == PP) m.v = m.a = 50.0;
        c.change(m);
        MoveData data;
        const OperationRefusal r = fillPlannedMove(c.kind, m, c.rules(), data);
        EXPECT_EQ(r.argument, c.argument);
        EXPECT_EQ(r.reason, c.reason);
    }
    // The two-pose moves by an offset name their two poses too.
    MoveData data;
    // The move by an offset between two poses reuses the via and target fields for its poses. The
    // NaN sits at via[1], so under the names it reads as p1 value 2.
    PlannedMoveArgs twoPoses = arcArgs(0.1, 1.0);
    twoPoses.via[1] = kNaN;
    MoveRules named = service();
    named.names = arc;
    EXPECT_EQ(fillRelativeMove(RelativeFrame::kTool, true, twoPoses, named, data).reason, "p1 value 2 is not finite");
    // The same poses without a table of names give the bare error, so the relative moves follow
    // the same rule on names as the planned ones.
    EXPECT_EQ(fillRelativeMove(RelativeFrame::kTool, true, twoPoses, script(), data).reason, "Parameter mismatch");
}

// Follows one servo set-point into its task and then sends the same arguments as a joint servo, to
// show which fields the kind decides about.
TEST_F(MotionOperationsTest, TheServoTaskHoldsTheCheckedValues) {
    ServoArgs args;
    args.target = {0.4, 0.1, 0.3, 3.1, 0.0, 1.0};
    args.v = 0.2;
    args.a = 2.0;
    args.qNear = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    args.tool = "gripper";
    args.wobj = "table";
    args.kp = 300.0;
    args.kd = 30.0;
    args.kff = 0.5;
    args.smooth = 10.0;
    const Built<ServoMoveTask> built = servo(ServoMoveTask::kServoL, args, ServoRules::forScript(0.5, 6, testCell()));
    ASSERT_TRUE(built.ok());
    // The reference points into the task owned by the built result, which stays alive to the end
    // of the test.
    const ServoMoveTask& t = *built.task;
    EXPECT_EQ(t.type, ServoMoveTask::kServoL);
    EXPECT_DOUBLE_EQ(t.pos[3], 3.1);
    EXPECT_DOUBLE_EQ(t.vel, 0.1);  // 0.2 times the script speed ratio 0.5
    EXPECT_DOUBLE_EQ(t.acc, 2.0);
    EXPECT_DOUBLE_EQ(t.kp, 300.0);
    EXPECT_DOUBLE_EQ(t.kd, 30.0);
    EXPECT_DOUBLE_EQ(t.kff, 0.5);
    EXPECT_DOUBLE_EQ(t.smooth, 10.0);
    EXPECT_TRUE(t.use_q_near);
    EXPECT_DOUBLE_EQ(t.q_near[5], 0.6);
    EXPECT_TRUE(t.use_tcp);
    EXPECT_DOUBLE_EQ(t.tool.mass, 1.25);
    EXPECT_TRUE(t.use_wobj);
    EXPECT_DOUBLE_EQ(t.wobj.bias[0], 0.5);
    // A joint servo takes no reference joints, tool or work object.
    const Built<ServoMoveTask> joint = servo(ServoMoveTask::kServoJ, args, ServoRules::forService());
    // The arguments still name a tool and a work object, and the rules used here were given no
    // cell by the test. The set-point is accepted all the same, and the flags below stay false, so
    // a joint servo passes over the frame names and the reference joints.
    ASSERT_TRUE(joint.ok());
    EXPECT_FALSE(joint.task->use_q_near);
    EXPECT_FALSE(joint.task->use_tcp);
    EXPECT_FALSE(joint.task->use_wobj);
}

TEST_F(MotionOperationsTest, ASpeedMoveHoldsOneSpeedPerAxisAndItsChannelsAcceleration) {
    const std::int32_t J = MoveSpeedTask::kJointSpeed;
    const std::int32_t L = MoveSpeedTask::kCartesianSpeed;
    // The zeros between the first and last value leave just two speeds to follow. After scaling,
    // each must still be in its own place, index 0 and index 5.
    const std::vector<double> six{0.1, 0, 0, 0, 0, 0.2};
    const SpeedMoveRules service = SpeedMoveRules::forService();
    const SpeedMoveRules lua = SpeedMoveRules::forScript(0.5, 6);
    struct Case {
        const char* name;
        std::int32_t type;
        std::vector<double> speeds;
        double acc;
        // The rows hold a reference to their rules and not a copy. The two rule sets are declared
        // before the table and must outlive it.
        const SpeedMoveRules& rules;
        int refusedField;
    };
    // The service keeps the acceleration between 0.00001 and 50, both as printed in its reason, so
    // 50 passes and 50.5 does not. The script hands on even an acceleration of 0, but a speed that
    // is not finite is refused for it too.
    const std::vector<Case> cases = {
        {"speedj six joints", J, six, 1.0, service, 0},
        {"speedj five joints", J, {0.1, 0, 0, 0, 0}, 1.0, service, kSpeedValues},
        {"speedl seven values", L, {0.1, 0, 0, 0, 0, 0, 0}, 1.0, service, kSpeedValues},
        {"speedl speed NaN", L, {0.1, kNaN, 0, 0, 0, 0}, 1.0, lua, kSpeedValues},
        {"speedj acc 50", J, six, 50.0, service, 0},
        {"speedj acc 50.5", J, six, 50.5, service, kSpeedAcc},
        {"speedj acc 0.000005", J, six, 0.000005, service, kSpeedAcc},
        {"script speedj acc 0 passed on", J, six, 0.0, lua, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speedMove(c.type, c.speeds, c.acc, 1000.0, c.rules).refusal.argument, c.refusedField);
    }
    // Under a channel's names the reason says the value and its bound;
    // without them (the script functions) it is the parameter error.
    SpeedMoveRules named = service;
    named.names = SpeedMoveNames{"joints_list", "a"};
    const struct {
        const char* name;
        std::int32_t type;
        std::vector<double> speeds;
        double acc;
        // The same reference rule applies here, which is why the named rules are completed before
        // this table is made.
        const SpeedMoveRules& rules;
        const char* reason;
    } texts[] = {
        {"five joints", J, {0.1, 0, 0, 0, 0}, 1.0, named, "joints_list has 5 values, not 6"},
        {"a NaN speed", J, {0.1, kNaN, 0, 0, 0, 0}, 1.0, named, "joints_list value 2 is not finite"},
        {"acc 60", J, six, 60.0, named, "a 60 is outside 1e-05..50 rad/s^2"},
        {"acc NaN", J, six, kNaN, named, "a is not finite"},
        {"script: a NaN speed", L, {0.1, kNaN, 0, 0, 0, 0}, 1.0, lua, "Parameter mismatch"},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speedMove(c.type, c.speeds, c.acc, 1000.0, c.rules).refusal.reason, c.reason);
    }
    // With a script speed ratio of 0.5, speedl({0.1, 0, 0, 0, 0, 0.2}) stores (0.05, 0, 0, 0, 0, 0.1).
    const Built<MoveSpeedTask> scaled = speedMove(L, six, 2.0, 500.0, lua);
    // The ratio is applied to every speed, 0.1 to 0.05 and 0.2 to 0.1. The acceleration 2.0 and
    // the time 500 are stored unscaled, so a lower ratio shortens the distance covered and not the
    // duration.
    ASSERT_TRUE(scaled.ok());
    EXPECT_EQ(scaled.task->type, L);
    EXPECT_DOUBLE_EQ(scaled.task->target_vel[0], 0.05);
    EXPECT_DOUBLE_EQ(scaled.task->target_vel[5], 0.1);
    EXPECT_DOUBLE_EQ(scaled.task->acc, 2.0);
    EXPECT_DOUBLE_EQ(scaled.task->time, 500.0);
}

// A joint jog every channel takes: joint 3 at 50 %.
JogArgs plainJogArgs() {
    // The axis counts from 0, so 2 means the third joint. The direction, frame and step fields
    // keep their defaults, which have to be valid on both channels for the unchanged row values to
    // pass.
    JogArgs args;
    args.type = MoveJogTask::kJointJog;
    args.axis = 2;
    args.speed = 50.0;
    return args;
}

TEST_F(MotionOperationsTest, AJogHoldsItsChannelsSpeedTypeFrameAndAxisRules) {
    struct Case {
        const char* name;
        bool script;
        std::function<void(JogArgs&)> change;
        int refusedField;
    };
    // The channels divide the checks differently. The service limits the type to 1 to 3 and
    // accepts a speed anywhere above 0 up to 100. The script passes type 4 on, asks for a speed of
    // at least 1, and limits the axis to 0 to 5 for six joints.
    const std::vector<Case> cases = {
        {"speed 100", false, [](JogArgs& a) { a.speed = 100.0; }, 0},
        {"speed 100.5", false, [](JogArgs& a) { a.speed = 100.5; }, kJogSpeed},
        {"speed 0.5 (above 0)", false, [](JogArgs& a) { a.speed = 0.5; }, 0},
        {"script speed 0.5 (below 1)", true, [](JogArgs& a) { a.speed = 0.5; }, kJogSpeed},
        {"script speed 100", true, [](JogArgs& a) { a.speed = 100.0; }, 0},
        {"speed NaN", true, [](JogArgs& a) { a.speed = kNaN; }, kJogSpeed},
        {"type 3 passed to the controller", false, [](JogArgs& a) { a.type = 3; }, 0},
        {"type 4", false, [](JogArgs& a) { a.type = 4; }, kJogType},
        {"script type 4 passed on", true, [](JogArgs& a) { a.type = 4; }, 0},
        {"frame 4", false, [](JogArgs& a) { a.coordinate = 4; }, kJogCoordinate},
        {"step NaN", false, [](JogArgs& a) { a.stepCart = kNaN; }, kJogSteps},
        {"script axis 5", true, [](JogArgs& a) { a.axis = 5; }, 0},
        {"script axis 6 (one past the arm's)", true, [](JogArgs& a) { a.axis = 6; }, kJogAxis},
        {"script axis -1", true, [](JogArgs& a) { a.axis = -1; }, kJogAxis},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JogArgs args = plainJogArgs();
        c.change(args);
        // The script's rules are given the joint count because its axis check depends on it: with
        // six joints, axis 5 is the last and 6 is refused.
        const Built<MoveJogTask> built = jog(args, c.script ? JogRules::forScript(6) : JogRules::forService());
        EXPECT_EQ(built.refusal.argument, c.refusedField);
    }
    // Under a channel's names (the RPC service's: MoveJogTaskParam's
    // members) the reason says the value and its rule; the script
    // functions and SRCI, without a table, keep the bare parameter error.
    JogRules named = JogRules::forService();
    // An empty pair of braces still sets a table: it holds the default words, such as vel and
    // jog_type, that appear in the reasons below. Rules without this assignment have no table and
    // answer with the bare error.
    named.names = JogNames{};
    const JogRules scriptRules = JogRules::forScript(6);
    const JogRules bare = JogRules::forService();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        // Held by reference, so the three rule sets above must stay in scope for as long as the
        // table is used.
        const JogRules& rules;
        std::function<void(JogArgs&)> change;
        int argument;
        std::string reason;
    } texts[] = {
        {"type 0", named, [](JogArgs& a) { a.type = 0; }, kJogType, "jog_type 0 is outside 1..3"},
        {"speed 0", named, [](JogArgs& a) { a.speed = 0.0; }, kJogSpeed,
         printed("vel 0 is outside 0 (excluded) to %g %%", MoveLimits::kMaxPercent)},
        {"speed 100.5", named, [](JogArgs& a) { a.speed = 100.5; }, kJogSpeed,
         printed("vel 100.5 is outside 0 (excluded) to %g %%", MoveLimits::kMaxPercent)},
        {"speed NaN", named, [](JogArgs& a) { a.speed = kNaN; }, kJogSpeed, "vel is not finite"},
        {"frame -1", named, [](JogArgs& a) { a.coordinate = -1; }, kJogCoordinate,
         printed("jog_coordinate -1 is outside 0..%d", static_cast<int>(MoveJogTask::kMaxJogCoordinate))},
        {"joint step NaN", named, [](JogArgs& a) { a.stepJoint = kNaN; }, kJogSteps, "step_jointValue is not finite"},
        {"Cartesian step infinite", named, [&](JogArgs& a) { a.stepCart = -inf; }, kJogSteps,
         "step_cartvalue is not finite"},
        {"without names: type 0", bare, [](JogArgs& a) { a.type = 0; }, kJogType, "Parameter mismatch"},
        {"script: speed 0.5", scriptRules, [](JogArgs& a) { a.speed = 0.5; }, kJogSpeed, "Parameter mismatch"},
        {"script: axis 6", scriptRules, [](JogArgs& a) { a.axis = 6; }, kJogAxis, "Parameter mismatch"},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.name);
        JogArgs a = plainJogArgs();
        c.change(a);
        const Built<MoveJogTask> built = jog(a, c.rules);
        EXPECT_EQ(built.refusal.argument, c.argument);
        EXPECT_EQ(built.refusal.reason, c.reason);
    }
    // Sets every field away from the plain jog and checks that each arrives unchanged. The speed
    // of 30 stays 30, since no ratio is involved here, and the joint step and Cartesian step
    // differ so that a swap would show.
    JogArgs args;
    args.type = 1;
    args.direction = -1;
    args.axis = 4;
    args.speed = 30.0;
    args.coordinate = 2;
    args.useStep = true;
    args.stepJoint = 0.01;
    args.stepCart = 0.002;
    const Built<MoveJogTask> built = jog(args, JogRules::forService());
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built.task->jog_type, 1);
    EXPECT_EQ(built.task->jog_direction, -1);
    EXPECT_EQ(built.task->axis_num, 4);
    EXPECT_DOUBLE_EQ(built.task->vel, 30.0);
    EXPECT_EQ(built.task->jog_coordinate, 2);
    EXPECT_TRUE(built.task->use_step);
    EXPECT_DOUBLE_EQ(built.task->step_jointValue, 0.01);
    EXPECT_DOUBLE_EQ(built.task->step_cartvalue, 0.002);
}

}  // namespace
}  // namespace rc::control

namespace rc::control {
namespace {

// The scheme lists of the external-axis moves: one check for every channel,
// differing only where SchemeRules names it (a list naming no scheme; a
// speed of 0, the scripts' "the axis's own speed"; the websocket's rows of
// up to six values).
TEST(SchemeListsTest, OneCheckWithTheChannelsNamedDifferences) {
    // Two names count as configured. The unknown name and the empty name in the table both fail
    // this lookup, and they are refused only by the channels that use it.
    const auto configured = [](const std::string& name) { return name == "track" || name == "lift"; };
    // The service's rules are made without a lookup, so it is set on the next line. The script's
    // take it on creation, while the fixed move and the websocket compare no names and are given
    // none.
    SchemeRules serviceRules = SchemeRules::forService();
    serviceRules.configured = configured;
    const SchemeRules scriptRules = SchemeRules::forScript(configured);
    const SchemeRules fixedRules = SchemeRules::forScriptFixedMove();
    const SchemeRules webRules = SchemeRules::forWebsocket();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> t{0.5, -0.25, 1.0};
    // One set of lists with the expected answer for each of four channels, true for accepted.
    // Keeping the four side by side makes a difference visible in one row: a speed of 0 passes
    // everywhere except on the service.
    struct Case {
        const char* name;
        SchemeArgs lists;
        bool service;
        bool script;
        bool fixed;  // the script's fixed move: no name compared, no speed range
        bool web;    // the websocket: as the fixed move, rows of up to six values
    } const cases[] = {
        {"one scheme", {{"track"}, {t}, {0.2}}, true, true, true, true},
        {"three schemes", {{"track", "lift", "track"}, {t, t, t}, {0.2, 0.1, 0.3}}, true, true, true, true},
        {"four schemes", {{"track", "lift", "track", "lift"}, {t, t, t, t}, {1, 1, 1, 1}}, false, false, false, false},
        {"no scheme", {{}, {}, {}}, false, true, true, true},
        {"a name not configured", {{"track", "gantry"}, {t, t}, {0.2, 0.2}}, false, false, true, true},
        {"an empty name", {{""}, {t}, {0.2}}, false, false, true, true},
        {"two targets for one name", {{"track"}, {t, t}, {0.2}}, false, false, false, false},
        {"no speed", {{"track"}, {t}, {}}, false, false, false, false},
        {"a target of two values", {{"track"}, {{0.5, 0.1}}, {0.2}}, false, false, false, true},
        {"a target of four values", {{"track"}, {{0.5, 0.1, 0.2, 0.3}}, {0.2}}, false, false, false, true},
        {"a target of no values", {{"track"}, {{}}, {0.2}}, false, false, false, true},
        {"a target of six values", {{"track"}, {{0.5, 0.1, 0.2, 0.3, -0.4, 0.6}}, {0.2}}, false, false, false, true},
        {"a target of seven values", {{"track"}, {{0.5, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6}}, {0.2}}, false, false, false,
         false},
        {"a target not finite", {{"track"}, {{0.5, kNaN, 0.2}}, {0.2}}, false, false, false, false},
        {"an infinite target", {{"lift"}, {{inf, 0.1, 0.2}}, {0.2}}, false, false, false, false},
        {"a fifth target value not finite", {{"lift"}, {{0.1, 0.1, 0.2, 0.0, inf}}, {0.2}}, false, false, false, false},
        {"speed 0", {{"track"}, {t}, {0.0}}, false, true, true, true},
        {"the service's slowest speed", {{"track"}, {t}, {SchemeRules::kMinSchemeSpeed}}, true, true, true, true},
        {"a negative speed", {{"track"}, {t}, {-0.1}}, false, false, true, true},
        {"a speed not finite", {{"track"}, {t}, {kNaN}}, false, false, false, false},
        {"an infinite speed", {{"track"}, {t}, {inf}}, false, false, false, false},
    };
    for (const Case& c : cases) {
        // The number selects the label, the rules and the expected answer by position. A further
        // channel has to be added to the list of labels, to the list of rules and to the choice of
        // the expected flag, in the same order.
        for (const int form : {0, 1, 2, 3}) {
            const char* const forms[] = {" (service)", " (script)", " (script's fixed move)", " (websocket)"};
            SCOPED_TRACE(std::string(c.name) + forms[form]);
            MoveData d;
            const SchemeRules* const all[] = {&serviceRules, &scriptRules, &fixedRules, &webRules};
            const SchemeRules& rules = *all[form];
            const OperationRefusal r = fillSchemes(c.lists, rules, d);
            const bool accepted = form == 0 ? c.service : form == 1 ? c.script : form == 2 ? c.fixed : c.web;
            EXPECT_EQ(r.reason.empty(), accepted) << r.reason;
            if (!accepted) {
                // None of these rules carry names, so every refusal must give the same bare text.
                // The contents of the data are not examined after a refusal, and the loop goes on
                // to the next channel.
                EXPECT_EQ(r.reason, "Parameter mismatch");
                continue;
            }
            // Entry i of each list belongs to the same scheme; the values a
            // target leaves out (4 to 6 of three) are 0.
            ASSERT_EQ(d.eaxis_scheme_name, c.lists.names);
            ASSERT_EQ(d.eaxis_vel, c.lists.speeds);
            // The sizes must agree before the loop below indexes both lists, so a mismatch has to
            // end the test here.
            ASSERT_EQ(d.eaxis_pos.size(), c.lists.targets.size());
            for (std::size_t i = 0; i < d.eaxis_pos.size(); ++i) {
                const std::vector<double>& given = c.lists.targets[i];
                // Compares all six places, including those the caller did not give. A websocket
                // target of 0.5 and 0.1 must be stored as 0.5, 0.1, 0, 0, 0, 0, and an empty
                // target as six zeros.
                for (std::size_t k = 0; k < MoveData::kPoseCount; ++k)
                    EXPECT_EQ(d.eaxis_pos[i][k], k < given.size() ? given[k] : 0.0) << "value " << k + 1;
            }
        }
    }
}

// Under a channel's names (the RPC service's scheme_name, epose, eaxis_v)
// a refused list says which entry breaks which rule; without them (the
// script functions, the websocket) the bare parameter error.
TEST(SchemeListsTest, ARefusalNamesTheEntryAsTheChannelNamesIt) {
    SchemeRules named = SchemeRules::forService();
    // Here just one name is configured, so repeating "track" fills a list with valid names and
    // leaves the count or the values as the fault.
    named.configured = [](const std::string& name) { return name == "track"; };
    named.names = SchemeNames{};
    // The websocket with a table of names shows that the wording follows the table and the rule
    // follows the channel: its limit is up to six values in a row, where the service asks for
    // three.
    SchemeRules namedWeb = SchemeRules::forWebsocket();
    namedWeb.names = SchemeNames{};
    const std::vector<double> t{0.5, -0.25, 1.0};
    const struct {
        const char* name;
        SchemeArgs lists;
        // The last row binds this reference to rules created on the spot. Brace initialisation
        // keeps such a temporary alive as long as the array itself; building the rows through a
        // constructor or a container would not.
        const SchemeRules& rules;
        std::string reason;
    } cases[] = {
        {"four schemes", {{"track", "track", "track", "track"}, {t, t, t, t}, {1, 1, 1, 1}}, named,
         printed("scheme_name has 4 schemes, more than %zu", MoveData::kMaxSchemes)},
        {"no scheme", {{}, {}, {}}, named, "scheme_name names no scheme"},
        {"two targets for one name", {{"track"}, {t, t}, {0.2}}, named, "epose has 2 rows for 1 schemes"},
        {"no speed", {{"track"}, {t}, {}}, named, "eaxis_v has 0 speeds for 1 schemes"},
        {"an empty name", {{"track", ""}, {t, t}, {0.2, 0.2}}, named, "scheme_name value 2 is empty"},
        {"a name not configured", {{"gantry"}, {t}, {0.2}}, named, "scheme_name value 1 (gantry) is no configured scheme"},
        {"a name of 40 characters printed to 31", {{std::string(40, 'g')}, {t}, {0.2}}, named,
         "scheme_name value 1 (" + std::string(31, 'g') + ") is no configured scheme"},
        {"a target of two values", {{"track"}, {{0.5, 0.1}}, {0.2}}, named, "epose row 1 has 2 values, not 3"},
        {"a target not finite", {{"track", "track"}, {t, {0.5, kNaN, 0.2}}, {0.2, 0.2}}, named,
         "epose row 2 value 2 is not finite"},
        {"a speed not finite", {{"track"}, {t}, {kNaN}}, named, "eaxis_v value 1 is not finite"},
        {"a negative speed", {{"track"}, {t}, {-0.1}}, named,
         printed("eaxis_v value 1 (-0.1) is below %g m/s or rad/s", SchemeRules::kMinSchemeSpeed)},
        {"websocket: a row of seven values", {{"track"}, {{1, 2, 3, 4, 5, 6, 7}}, {0.2}}, namedWeb,
         printed("epose row 1 has 7 values, more than %zu", MoveData::kPoseCount)},
        {"websocket without names: a row of seven values", {{"track"}, {{1, 2, 3, 4, 5, 6, 7}}, {0.2}},
         SchemeRules::forWebsocket(), "Parameter mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MoveData d;
        const OperationRefusal r = fillSchemes(c.lists, c.rules, d);
        // A refused scheme list carries no argument number, so 0 does not mean accepted here. A
        // caller has to look at the reason to tell whether the lists were taken.
        EXPECT_EQ(r.argument, 0);
        EXPECT_EQ(r.reason, c.reason);
    }
}

// The jog of one external axis: the service asks only for a name, a script
// for an axis the configuration holds; the speed is finite and at least 0
// on both.
TEST(EAxisJogTest, OneCheckWithTheScriptsConfigurationLookUp) {
    // The lookup knows one axis, "rail". The service is given no such lookup and accepts "gantry"
    // too, which is why the table holds a separate expected number for each channel.
    const EAxisJogRules scriptRules = EAxisJogRules::forScript([](const std::string& n) { return n == "rail"; });
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        EAxisJogArgs args;
        int service;  // the refused argument, 0: accepted
        int script;
    } const cases[] = {
        {"a configured axis", {"rail", -1, 0.25}, 0, 0},
        {"speed 0", {"rail", 1, 0.0}, 0, 0},
        {"an axis not configured", {"gantry", 1, 0.25}, 0, kEAxisJogName},
        {"no name", {"", 1, 0.25}, kEAxisJogName, kEAxisJogName},
        {"a negative speed", {"rail", 1, -0.01}, kEAxisJogSpeed, kEAxisJogSpeed},
        {"a speed not finite", {"rail", 1, kNaN}, kEAxisJogSpeed, kEAxisJogSpeed},
        {"an infinite speed", {"rail", 1, inf}, kEAxisJogSpeed, kEAxisJogSpeed},
    };
    for (const Case& c : cases) {
        for (const bool isScript : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (isScript ? " (script)" : " (service)"));
            // The rules are chosen for each pass, so one set of arguments is judged by both
            // channels and any difference between the two comes from the rules alone.
            const Built<MoveJogEAxisTask> b = jogEAxis(c.args, isScript ? scriptRules : EAxisJogRules::forService());
            const int refused = isScript ? c.script : c.service;
            if (refused != 0) {
                EXPECT_FALSE(b.ok());
                EXPECT_EQ(b.refusal.argument, refused);
                EXPECT_EQ(b.refusal.reason, "Parameter mismatch");
                // A refused jog must not go on to the checks below, which read the task.
                continue;
            }
            ASSERT_TRUE(b.ok()) << b.refusal.reason;
            EXPECT_EQ(b.task->name, c.args.name);
            EXPECT_EQ(b.task->jog_direction, c.args.direction);
            EXPECT_EQ(b.task->vel, c.args.vel);
            // The link flag is not part of the arguments. A jog of a single axis has to leave it
            // off whatever the caller sends.
            EXPECT_FALSE(b.task->b_link);
        }
    }
    // Under a channel's names (the RPC service's move_jog_eaxis arguments)
    // the reason says the value and its rule.
    EAxisJogRules named = EAxisJogRules::forService();
    named.names = EAxisJogNames{};
    // A copy of the script's rules keeps the lookup and gains the names, so the reason for an axis
    // that is not configured can be tested with its wording. The service's rules would accept that
    // name.
    EAxisJogRules namedScript = scriptRules;
    namedScript.names = EAxisJogNames{};
    const struct {
        const char* name;
        EAxisJogArgs args;
        const EAxisJogRules& rules;
        int argument;
        const char* reason;
    } texts[] = {
        {"no name", {"", 1, 0.25}, named, kEAxisJogName, "name is empty"},
        {"an axis not configured", {"gantry", 1, 0.25}, namedScript, kEAxisJogName,
         "name gantry is no configured external axis"},
        {"a negative speed", {"rail", 1, -0.5}, named, kEAxisJogSpeed, "vel -0.5 is below 0 m/s or rad/s"},
        {"a speed not finite", {"rail", 1, kNaN}, named, kEAxisJogSpeed, "vel is not finite"},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.name);
        const Built<MoveJogEAxisTask> b = jogEAxis(c.args, c.rules);
        EXPECT_EQ(b.refusal.argument, c.argument);
        EXPECT_EQ(b.refusal.reason, c.reason);
    }
}

// ---- Spiral ----

struct SpiralCase {
    const char* name;
    bool script;
    // Edits one or two fields of the valid spiral, so the expected number can be traced to that
    // edit.
    std::function<void(SpiralArgs&)> change;
    int refusedField;  // 0: accepted
};

// A spiral that both channels accept as it stands. The mode keeps its default, which the rows
// labelled mode 0 rely on, and the turns, length and radius have different values so that each can
// be recognised in the task.
SpiralArgs spiralArgs() {
    SpiralArgs s;
    s.centre = {0.4, 0.1, 0.3, 3.1, 0.0, 1.0};
    s.target = {0.45, 0.1, 0.35, 3.1, 0.0, 1.0};
    s.rev = 2.0;
    s.length = 0.05;
    s.radius = 0.03;
    s.v = 0.1;
    s.a = 0.5;
    return s;
}

// Gives both channels the same cell. The script's factory already takes it; the assignment is
// needed for the service, whose rules are made without one.
SpiralRules spiralRules(bool script) {
    SpiralRules rules = script ? SpiralRules::forScript(6, testCell()) : SpiralRules::forService();
    rules.cell = testCell();
    return rules;
}

TEST_F(MotionOperationsTest, ASpiralHoldsEachChannelsTargetModeSpeedAndAcceleration) {
    const std::vector<SpiralCase> cases = {
        // Both: 0.00001 <= v <= 5 m/s.
        {"v 5", false, [](SpiralArgs& s) { s.v = 5.0; }, 0},
        {"script v 5", true, [](SpiralArgs& s) { s.v = 5.0; }, 0},
        {"v 5.0001", false, [](SpiralArgs& s) { s.v = 5.0001; }, kSpiralSpeed},
        {"script v 0", true, [](SpiralArgs& s) { s.v = 0.0; }, kSpiralSpeed},
        {"v NaN", false, [](SpiralArgs& s) { s.v = kNaN; }, kSpiralSpeed},
        // The acceleration from 0.00001, without a ceiling; a script skips
        // it with the configured acceleration, the service does not.
        {"a 1000", false, [](SpiralArgs& s) { s.a = 1000.0; }, 0},
        {"a 0.000009", false, [](SpiralArgs& s) { s.a = 0.000009; }, kSpiralAcc},
        {"a 0 with def_acc", false,
         [](SpiralArgs& s) {
             // An acceleration of 0 with the configured one asked for. The service still checks
             // the 0 and refuses it; the next row sends the same two fields through the script,
             // which skips the check.
             s.a = 0.0;
             s.definedAcc = true;
         },
         kSpiralAcc},
        {"script a 0 with def_acc", true,
         [](SpiralArgs& s) {
             s.a = 0.0;
             s.definedAcc = true;
         },
         0},
        {"script a 0", true, [](SpiralArgs& s) { s.a = 0.0; }, kSpiralAcc},
        // The centre: six values; the service also refuses one not finite.
        {"five-value centre", false, [](SpiralArgs& s) { s.centre.pop_back(); }, kSpiralCentre},
        {"centre NaN", false, [](SpiralArgs& s) { s.centre[2] = kNaN; }, kSpiralCentre},
        {"script centre NaN (the task's check)", true, [](SpiralArgs& s) { s.centre[2] = kNaN; }, 0},
        // The service's target mode is mode 1 alone, with a six-value target.
        {"mode 0, a target of two values", false, [](SpiralArgs& s) { s.target = {1.0, 2.0}; }, 0},
        {"mode 0, a target of seven values", false, [](SpiralArgs& s) { s.target.push_back(0.0); }, 0},
        {"mode 1, five-value target", false,
         [](SpiralArgs& s) {
             // A target too short for mode 1 is reported under the mode's number and not the
             // target's, because the same target would be accepted in another mode.
             s.mode = 1;
             s.target.pop_back();
         },
         kSpiralMode},
        {"mode 1, target NaN", false,
         [](SpiralArgs& s) {
             s.mode = 1;
             s.target[0] = kNaN;
         },
         kSpiralMode},
        {"mode 2, three-value target (no target mode)", false,
         [](SpiralArgs& s) {
             // Any mode except 1 lets the service take a target of another length, since it does
             // not use the target there. The script reads the modes the other way: it treats each
             // one except 0 as needing a full target.
             s.mode = 2;
             s.target = {0.1, 0.2, 0.3};
         },
         0},
        // Scripts: every mode but 0 takes a target of the joint count's
        // values; no mode a target of more than six.
        {"script mode 0, three-value target", true, [](SpiralArgs& s) { s.target = {0.1, 0.2, 0.3}; }, 0},
        {"script mode 0, seven-value target", true, [](SpiralArgs& s) { s.target.push_back(0.0); },
         kSpiralTarget},
        {"script mode 2, three-value target", true,
         [](SpiralArgs& s) {
             // Three values against a joint count of six, in a mode other than 0, so the script
             // refuses. With the same three values in mode 0 it accepts.
             s.mode = 2;
             s.target = {0.1, 0.2, 0.3};
         },
         kSpiralMode},
        {"script mode -1, six-value target", true, [](SpiralArgs& s) { s.mode = -1; }, 0},
        // q_near: the service refuses more than the task's six values.
        {"seven q_near", false, [](SpiralArgs& s) { s.qNear.assign(7, 0.1); }, kSpiralQNear},
        {"script three q_near (unused)", true, [](SpiralArgs& s) { s.qNear = {0.1, 0.2, 0.3}; }, 0},
        // The frames, as the planned moves'.
        {"unknown tool", false, [](SpiralArgs& s) { s.tool = "no tool"; }, kSpiralTool},
        {"script unknown work object", true, [](SpiralArgs& s) { s.wobj = "no wobj"; }, kSpiralWobj},
        {"stored tool and work object", false,
         [](SpiralArgs& s) {
             s.tool = "gripper";
             s.wobj = "table";
         },
         0},
    };
    for (const SpiralCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpiralArgs args = spiralArgs();
        c.change(args);
        const Built<MoveSpiralTask> built = spiral(args, spiralRules(c.script));
        EXPECT_EQ(built.refusal.argument, c.refusedField);
        EXPECT_EQ(built.ok(), c.refusedField == 0);
        // Refused rows must also carry a text. The exact wording is checked in the next test,
        // under a table of names.
        if (!built.ok()) { EXPECT_FALSE(built.refusal.reason.empty()); }
    }
    SpiralArgs unknown = spiralArgs();
    unknown.tool = "no tool";
    EXPECT_EQ(spiral(unknown, spiralRules(true)).refusal.reason, "Can not find tcp(no tool)");
    // The tool is still unknown, but the reason is now the parameter error, so the service checks
    // the speed before it looks up the frames. Changing that order would change what a caller with
    // both faults is told.
    unknown.v = 6.0;
    EXPECT_EQ(spiral(unknown, spiralRules(false)).refusal.reason, "Parameter mismatch");
}

// Under a channel's names (the RPC service's move_spiral arguments) each
// refusal's reason says the value and its rule; the bounds are the shared
// move limits' tool speed and acceleration.
TEST_F(MotionOperationsTest, ASpiralRefusalNamesTheValueAsTheChannelNamesIt) {
    // The centre and the target take the method's own argument words. q_near is not set here and
    // still appears in a reason under that word, so it comes from the table's defaults.
    SpiralNames rpc;
    rpc.centre = "p1";
    rpc.target = "p2";
    rpc.v = "v";
    rpc.a = "a";
    const struct {
        const char* name;
        std::function<void(SpiralArgs&)> change;
        int argument;
        std::string reason;
    } cases[] = {
        {"five-value centre", [](SpiralArgs& s) { s.centre.pop_back(); }, kSpiralCentre, "p1 has 5 values, not 6"},
        {"centre NaN", [](SpiralArgs& s) { s.centre[2] = kNaN; }, kSpiralCentre, "p1 value 3 is not finite"},
        {"mode 1, five-value target",
         [](SpiralArgs& s) {
             // Five values are too few for the end pose of mode 1, so the reason names the mode
             // and explains what it needs. The seven-value row further down breaks the general
             // limit of six and is reported as a fault of the target itself.
             s.mode = 1;
             s.target.pop_back();
         },
         kSpiralMode, "mode 1 ends at p2, which has 5 values, not 6"},
        {"mode 1, target NaN",
         [](SpiralArgs& s) {
             s.mode = 1;
             s.target[4] = kNaN;
         },
         kSpiralMode, "mode 1 ends at p2, whose value 5 is not finite"},
        {"mode 1, seven-value target",
         [](SpiralArgs& s) {
             s.mode = 1;
             s.target.push_back(0.0);
         },
         kSpiralTarget, "p2 has 7 values, more than 6"},
        {"v 5.5", [](SpiralArgs& s) { s.v = 5.5; }, kSpiralSpeed,
         printed("v 5.5 is outside %g..%g m/s", MoveLimits::kMinCartesian, MoveLimits::kMaxCartSpeed)},
        {"v NaN", [](SpiralArgs& s) { s.v = kNaN; }, kSpiralSpeed, "v is not finite"},
        {"seven q_near", [](SpiralArgs& s) { s.qNear.assign(7, 0.1); }, kSpiralQNear,
         "q_near has 7 values, more than 6"},
        {"a 0", [](SpiralArgs& s) { s.a = 0.0; }, kSpiralAcc,
         printed("a 0 is below %g m/s^2", MoveLimits::kMinCartesian)},
        {"a infinite", [](SpiralArgs& s) { s.a = std::numeric_limits<double>::infinity(); }, kSpiralAcc,
         "a is not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpiralArgs args = spiralArgs();
        c.change(args);
        // Starts from the service's rules for each row and adds the names, so the bounds being
        // worded are the service's.
        SpiralRules named = spiralRules(false);
        named.names = rpc;
        const Built<MoveSpiralTask> built = spiral(args, named);
        EXPECT_EQ(built.refusal.argument, c.argument);
        EXPECT_EQ(built.refusal.reason, c.reason);
        // Without a table (the script functions) a refusal is the bare
        // parameter error.
        const Built<MoveSpiralTask> bare = spiral(args, spiralRules(true));
        // The script accepts some of these inputs, such as a centre that is not finite, so the
        // text is compared only when there is a refusal. Asking for one in every row would be
        // wrong.
        if (!bare.ok()) { EXPECT_EQ(bare.refusal.reason, "Parameter mismatch"); }
    }
}

// What each channel stores: the service keeps the target and sets use_q_near
// only in mode 1 and copies q_near in every mode; a script keeps the target
// in every mode and uses q_near exactly when it holds one value per joint.
TEST_F(MotionOperationsTest, TheSpiralTaskHoldsEachChannelsTargetAndQNear) {
    const MovePose target{0.45, 0.1, 0.35, 3.1, 0.0, 1.0};
    const std::array<double, 6> qNear{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
    // The input is the mode and q_near; the last three members are what the task must hold
    // afterwards. The target given to the spiral is the same in each row, so a difference in the
    // stored target comes from the channel and the mode.
    struct StoreCase {
        const char* name;
        bool script;
        std::int32_t mode;
        std::vector<double> qNear;
        MovePose target;
        bool useQNear;
        std::array<double, 6> qNearStored;
    } const cases[] = {
        {"mode 0", false, 0, {qNear.begin(), qNear.end()}, MovePose{}, false, qNear},
        {"mode 1", false, 1, {qNear.begin(), qNear.end()}, target, true, qNear},
        {"mode 1, no q_near", false, 1, {}, target, true, {}},
        {"mode 1, three q_near", false, 1, {0.1, 0.2, 0.3}, target, true, {0.1, 0.2, 0.3, 0, 0, 0}},
        {"script mode 0", true, 0, {qNear.begin(), qNear.end()}, target, true, qNear},
        {"script mode 1, no q_near", true, 1, {}, target, false, {}},
        {"script mode 1, three q_near", true, 1, {0.1, 0.2, 0.3}, target, false, {}},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpiralArgs args = spiralArgs();
        args.mode = c.mode;
        args.qNear = c.qNear;
        args.tool = "gripper";
        args.op.start_op.type = 2;  // kind 2 is accepted by both
        args.definedAcc = true;
        const Built<MoveSpiralTask> built = spiral(args, spiralRules(c.script));
        ASSERT_TRUE(built.ok()) << built.refusal.reason;
        const MoveSpiralTask& t = *built.task;
        EXPECT_EQ(t.center_pose, (std::array<double, 6>{0.4, 0.1, 0.3, 3.1, 0.0, 1.0}));
        EXPECT_EQ(t.target_pose, c.target);
        EXPECT_EQ(t.use_q_near, c.useQNear);
        EXPECT_EQ(t.q_near, c.qNearStored);
        // These values are copied and not calculated, so exact comparison is right here. A
        // tolerance would be needed only if a ratio or a change of unit came in between.
        EXPECT_EQ(t.rev, 2.0);
        EXPECT_EQ(t.axis_length, 0.05);
        EXPECT_EQ(t.target_radius, 0.03);
        EXPECT_EQ(t.mode, c.mode);
        EXPECT_EQ(t.vel, 0.1);
        // The given 0.5 is kept beside the flag for the configured acceleration on both channels.
        // This differs from the script's percent move to a pose, which stores 100 in that case.
        EXPECT_EQ(t.acc, 0.5);
        EXPECT_TRUE(t.defined_acc);
        EXPECT_EQ(t.op.start_op.type, 2);
        EXPECT_TRUE(t.use_tcp);
        EXPECT_EQ(t.tool.mass, 1.25);
        EXPECT_EQ(t.tool.bias[2], 0.15);
        // No work object was named, while a tool was. The two flags are set independently, each
        // from its own name.
        EXPECT_FALSE(t.use_wobj);
    }
}

}  // namespace
}  // namespace rc::control
