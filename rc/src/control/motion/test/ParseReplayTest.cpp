// Packages of the moves through recorded or streamed points and of the fixed
// move: the S-joint spline, the joint teach replay, the Cartesian teach
// replay (timed and as a spline) and the weave in place of the fixed move.
// Way-point tables, the 497-point cut and the 500-column table, the start and
// speed checks, limits, blending and trigger operations.
//
// The Cartesian replay's frames are pure translations (tool offset along the
// flange's z axis, work object shifted), so the tool centre in the work
// object is worked out here by hand from the flange pose.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ParseFixture.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"
#include "mbl/Rotation.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace parsetest;
using rc::control::GlobalValue;
using rc::control::MoveData;
using rc::control::MoveFixedTask;
using rc::control::MoveJoints;
using rc::control::MovePose;
using rc::control::MoveSJointTask;
using rc::control::MoveTeachReplayCartTask;
using rc::control::MoveTeachReplayTask;
using rc::control::Op;

// Refusals of the point list itself carry kSplineCode; those of the start position, speed and
// interval of a replay carry kReplayCode.
constexpr int kSplineCode = 0x00030004;
constexpr int kReplayCode = 0x00030008;
// Row of the path table that holds the time stamps of the replays. Rows 0 to 5 hold the joints or
// the pose.
constexpr int kTimeRow = 21;
// Every ordered comparison with NaN is false, so a check has to be written to refuse it; "value >
// limit" alone would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// These texts are compared whole with the record's detail, so a changed wording in the parsers
// fails the tests. Where a reason is joined, it follows the detail after a comma.
const char* const kNotAtStart = "Current point is not same to replay starting point";
const char* const kSpeedError = "Invalid velocity setting parameter";
const char* const kSettingError = "Invalid setting parameter";
const char* const kCoincideStart = "The path input error,Path points coincide with start points";
const char* const kCoincideXyz = "The path input error,Exist two continuous path points concide in XYZ";
const char* const kPathError = "The path input error";
const char* const kBlendError = "Invalid blend radius setting parameter";

// The fixture's last planned joints (rad).
constexpr double kStartJoints[6] = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};

// The io number serves as the operation's identity: tests give each one a different number and
// look for it afterwards.
Op opOnIo(std::uint32_t io) {
    Op op;
    op.start_op.type = 1;
    op.start_op.io = io;
    return op;
}

// Operations are compared through their descriptions; comparing the two lists of texts checks
// number, order and content at once.
std::vector<std::string> describe(const std::vector<Op>& ops) {
    std::vector<std::string> out;
    for (const Op& op : ops) out.push_back(op.getDescribe());
    return out;
}

// Common ground for the replay and fixed-move tests. markMotion() writes an axis count of 17 and a
// speed of -1, which none of the parses here produces, so expectMotionUntouched() can tell whether
// a refused move had already written its limits.
class ParseReplayTest : public ParseFixture {
protected:
    // Marks the motion part so that a refusal can be seen to leave it alone.
    void markMotion() {
        package.motion_params.axis_count = 17;
        package.motion_params.input[0].vmax = -1.0;
    }
    void expectMotionUntouched(const char* name) {
        EXPECT_EQ(17, package.motion_params.axis_count) << name;
        EXPECT_EQ(-1.0, package.motion_params.input[0].vmax) << name;
    }
    // A row is one joint, coordinate or time stamp; a column is one point, with column 0 the start
    // and point k in column k + 1.
    double cell(int row, int column) const { return package.path_params.row(row)[column]; }
};

// --- S-joint ----------------------------------------------------------------

std::shared_ptr<MoveSJointTask> sjoint(std::size_t n) {
    // Point k has joint j at 0.001 k + 0.1 j rad, so a value names its point and joint: point 2,
    // joint 3 is 0.302. The first point's speed and acceleration differ from all the others',
    // which shows whose limits the parser took.
    auto t = std::make_shared<MoveSJointTask>();
    for (std::size_t k = 0; k < n; ++k) {
        MoveSJointTask::JointData p;
        for (int j = 0; j < 6; ++j) p.pos[static_cast<std::size_t>(j)] = 0.001 * static_cast<double>(k) + 0.1 * j;
        p.pos[6] = 9.0;  // not an arm joint
        p.vel = k == 0 ? 0.8 : 5.0;
        p.acc = k == 0 ? 4.0 : 50.0;
        p.time = 3.0;
        t->getData().points.push_back(p);
    }
    return t;
}

// The column count is the number of points, cut to 497, plus one for the start. Points beyond the
// cut are dropped without an error, as the empty error list at the end confirms.
TEST_F(ParseReplayTest, SJointTableTakesAtMost497Points) {
    struct Case {
        const char* name;
        std::size_t points;
        int columns;
    };
    const std::vector<Case> cases = {
        {"one point", 1, 2},
        {"three points", 3, 4},
        {"497 points fill the columns up to 497", 497, 498},
        {"600 points: the first 497 are taken", 600, 498},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, control->parseMoveSjoint(sjoint(c.points), package)) << c.name;
        EXPECT_EQ(v::tpl::PATH_JOINT_SPLINE, package.path_params.pathType) << c.name;
        EXPECT_EQ(c.columns, package.path_params.pointCount) << c.name;
        for (int j = 0; j < 6; ++j) {
            EXPECT_NEAR(kStartJoints[j] * v::mbl::rad2deg, cell(j, 0), 1e-12) << c.name;
            // For 600 points there are 498 columns; the last, 497, holds point 496, whose joint 0
            // is at 0.496 rad.
            const int last = c.columns - 1;  // point last - 1
            EXPECT_NEAR((0.001 * (last - 1) + 0.1 * j) * v::mbl::rad2deg, cell(j, last), 1e-9) << c.name << " joint " << j;
            // Column 498 still lies within the 500-column table, so this read stays in range in
            // the longest cases too.
            EXPECT_EQ(0.0, cell(j, c.columns)) << c.name << ": nothing past the last point";
        }
        EXPECT_EQ(0.0, cell(6, 1)) << c.name << ": the seventh value is not an arm joint";
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseReplayTest, SJointTakesTheFirstPointsLimitsAndAlwaysBlends) {
    const auto& j = model.motionPara.joint_para;
    package.blend_params.blendEnabled = false;
    // Five points, of which the first asks for 0.8 rad/s (about 45.8 deg/s) and the rest for 5.0;
    // the package must show the first. The jerk is not in the points and comes from the model's
    // joint defaults.
    auto t = sjoint(5);
    ASSERT_EQ(0, control->parseMoveSjoint(t, package));
    EXPECT_EQ(6, package.motion_params.axis_count);
    for (int i = 0; i < 6; ++i) {
        const auto& in = package.motion_params.input[i];
        EXPECT_NEAR(0.8 * v::mbl::rad2deg, in.vmax, 1e-9) << i;
        EXPECT_NEAR(4.0 * v::mbl::rad2deg, in.amax, 1e-9) << i;
        EXPECT_NEAR(j.joint_default_jerk[i] * v::mbl::rad2deg, in.jmax, 1e-9) << i;
    }
    // Set to false before the parse, so true here was written by the parser. Radius and ratio are
    // fixed values, as the task gives neither.
    EXPECT_TRUE(package.blend_params.blendEnabled);
    EXPECT_EQ(100.0, package.blend_params.blendRadius);
    EXPECT_EQ(0.375, package.blend_params.blendRatio);

    // No speed check: a zero speed is passed on.
    t->getData().points[0].vel = 0.0;
    EXPECT_EQ(0, control->parseMoveSjoint(t, package));
    EXPECT_EQ(0.0, package.motion_params.input[0].vmax);

    // A list without points has nothing to move to and no speed.
    markMotion();
    // An empty list has no first point to take limits from; it is refused under the single-move
    // code, before any limit is written.
    EXPECT_EQ(kSingleMoveCode, control->parseMoveSjoint(sjoint(0), package));
    EXPECT_STREQ(kSettingError, onlyError().detail);
    expectMotionUntouched("empty list");
}

// Shared by every kind with per-point operations: the move's own operation
// is queued and the points' become current, unless a recovery is held.
struct OpsCase {
    const char* name;
    // Builds the task of its kind around the given operations and parses it, so that one test body
    // serves parsers with different task types.
    std::function<int(rc::control::MoveControl6New&, v::rtl::trajPlanPackage&, const Op&, std::vector<Op>)> parse;
};

TEST_F(ParseReplayTest, PointOperationsAreHandedOverUnlessARecoveryIsHeld) {
    const std::vector<OpsCase> cases = {
        {"S-joint",
         [](rc::control::MoveControl6New& c, v::rtl::trajPlanPackage& p, const Op& op, std::vector<Op> ops) {
             // Two points to go with the two point operations.
             auto t = sjoint(2);
             t->getData().op = op;
             t->getData().point_ops = std::move(ops);
             return c.parseMoveSjoint(t, p);
         }},
        {"joint replay",
         [](rc::control::MoveControl6New& c, v::rtl::trajPlanPackage& p, const Op& op, std::vector<Op> ops) {
             auto t = std::make_shared<MoveTeachReplayTask>();
             MoveData& d = t->getData();
             // The first point must equal the last planned joints, or the replay is refused for
             // not standing at its start. The second, all zeros, is not held to that.
             d.joints_data = {MoveJoints{0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0}, MoveJoints{}};
             // A joint replay needs a speed above 0 and up to 100 percent; the S-joint move has no
             // such check.
             d.vel = 50;
             d.op = op;
             d.point_ops = std::move(ops);
             return c.parseMoveTeachReplay(t, p);
         }},
    };
    for (const OpsCase& c : cases) {
        const Op move = opOnIo(5);
        const std::vector<Op> points = {opOnIo(1), opOnIo(2)};
        // An entry left over from an earlier move. It must be replaced by the new points'
        // operations, not added to.
        control->op_list = {opOnIo(9)};
        ASSERT_EQ(0, c.parse(*control, package, move, points)) << c.name;
        Op queued;
        ASSERT_TRUE(control->op_queue.dequeue(queued)) << c.name;
        EXPECT_EQ(move.getDescribe(), queued.getDescribe()) << c.name;
        EXPECT_EQ(describe(points), describe(control->op_list)) << c.name;

        // Runs once for each of the two recovery slots; a task held in either one is enough to
        // suppress both the queued operation and the new list.
        for (int which = 0; which < 2; ++which) {
            control->op_list = {opOnIo(9)};
            // Its content plays no part here, it merely has to be present. Both slots take the
            // same type of task.
            auto held = sjoint(1);
            if (which == 0)
                control->recovery_task = held;
            else
                control->recovery_move_task = held;
            ASSERT_EQ(0, c.parse(*control, package, move, points)) << c.name;
            EXPECT_EQ(0, drainOps()) << c.name << " recovery slot " << which;
            EXPECT_EQ(describe({opOnIo(9)}), describe(control->op_list)) << c.name << ": left as it was";
            // Without this the held task would suppress the operations of the next round, and of
            // the next kind's first parse, which expects them.
            control->recovery_task.reset();
            control->recovery_move_task.reset();
        }
    }
}

// Joint tracking hands over one S-joint segment after the other: after the
// first parse (which translates the trigger error texts, once per process)
// a segment of 399 points with a trigger each parses without allocating.
TEST_F(ParseReplayTest, SJointSegmentsWithTriggersParseWithoutAllocating) {
    // Below the 497-point cut, so every point and its trigger is used.
    constexpr std::uint32_t kPoints = 399;
    // Numbers the triggers upwards from firstIo, so the two segments cannot be mistaken for each
    // other: 0 to 398 for the first, 1000 to 1398 for the second.
    auto segment = [](std::uint32_t firstIo) {
        auto t = sjoint(kPoints);
        for (std::uint32_t k = 0; k < kPoints; ++k) t->getData().point_ops.push_back(opOnIo(firstIo + k));
        return t;
    };
    ASSERT_EQ(0, control->parseMoveSjoint(segment(0), package));
    drainOps();
    // Built outside the counted block, because filling the point lists allocates.
    const auto t = segment(1000);
    std::size_t allocations = 0;
    int rc = -1;
    {
        // The count is read while the scope is still open and compared after it closes, which
        // keeps the assertions' own allocations out of it.
        const brix::test::ThreadAllocScope scope;
        rc = control->parseMoveSjoint(t, package);
        allocations = scope.count();
    }
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0u, allocations);
    ASSERT_EQ(kPoints, control->op_list.size());
    EXPECT_EQ(1000u, control->op_list.front().start_op.io);
    // The last trigger is on 1000 + 399 - 1 = 1398; together with the size and the front this
    // shows that the whole list of the second segment came through.
    EXPECT_EQ(1000u + kPoints - 1, control->op_list.back().start_op.io);
}

// --- joint teach replay -------------------------------------------------------

std::shared_ptr<MoveTeachReplayTask> jointReplay(std::size_t n, double interval, std::int8_t mode) {
    // Point 0 is exactly the last planned joints, so the start check passes, and each later point
    // moves every joint by 0.0005 rad. The seventh value of 4.0 is there to be ignored. The speed
    // is 40 percent; tests overwrite it where needed.
    auto t = std::make_shared<MoveTeachReplayTask>();
    MoveData& d = t->getData();
    for (std::size_t k = 0; k < n; ++k) {
        MoveJoints q{};
        for (int j = 0; j < 6; ++j) q[static_cast<std::size_t>(j)] = kStartJoints[j] + 0.0005 * static_cast<double>(k);
        q[6] = 4.0;
        d.joints_data.push_back(q);
    }
    d.interval = interval;
    d.mode = mode;
    d.vel = 40;
    return t;
}

// Both modes write the same table and differ in the path type. Column 0 is the start at time 0 and
// column k gets k times the interval: three points at 0.1 give the stamps 0, 0.1, 0.2 and 0.3.
// With 600 points at 0.004 the last stamp kept is 497 * 0.004 = 1.988.
TEST_F(ParseReplayTest, JointReplayTableAndTimeStamps) {
    struct Case {
        const char* name;
        std::size_t points;
        double interval;
        std::int8_t mode;
        v::tpl::PathType type;
        int columns;
    };
    const std::vector<Case> cases = {
        {"three points, interval 0.1", 3, 0.1, 0, v::tpl::PATH_JOINT_REPLAY, 4},
        {"mode 1 replays on the recorded time base", 3, 0.1, 1, v::tpl::PATH_JOINT_TIMED_REPLAY, 4},
        {"other modes replay as mode 0", 2, 0.004, 7, v::tpl::PATH_JOINT_REPLAY, 3},
        {"600 points: the first 497", 600, 0.004, 1, v::tpl::PATH_JOINT_TIMED_REPLAY, 498},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, control->parseMoveTeachReplay(jointReplay(c.points, c.interval, c.mode), package)) << c.name;
        EXPECT_EQ(c.type, package.path_params.pathType) << c.name;
        EXPECT_EQ(c.columns, package.path_params.pointCount) << c.name;
        for (int k = 0; k < c.columns; ++k) {
            EXPECT_NEAR(k * c.interval, cell(kTimeRow, k), 1e-9) << c.name << " column " << k;
            // Columns 0 and 1 hold the same joints, as the first recorded point is the start
            // itself. From there column k holds point k - 1.
            const double recorded = k == 0 ? kStartJoints[3] : kStartJoints[3] + 0.0005 * (k - 1);
            EXPECT_NEAR(recorded * v::mbl::rad2deg, cell(3, k), 1e-9) << c.name << " column " << k;
        }
        EXPECT_EQ(0.0, cell(kTimeRow, c.columns)) << c.name;
        EXPECT_EQ(0.0, cell(0, c.columns)) << c.name;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseReplayTest, JointReplayChecksAndLimits) {
    const auto& j = model.motionPara.joint_para;
    struct Case {
        const char* name;
        // Added to the first point's joint at index 4, in degrees. The cases at 0.009 and 0.011
        // enclose the limit the parser allows.
        double firstOffsetDeg;  // on joint 4
        std::size_t points;
        double vel, interval;
        std::int8_t mode;
        int code;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"first point 0.009 deg away", 0.009, 2, 40, 0.1, 0, 0, nullptr},
        {"speed exactly 100", 0, 2, 100, 0.1, 0, 0, nullptr},
        {"an untimed replay needs no interval", 0, 2, 40, 0.0, 0, 0, nullptr},
        {"first point 0.011 deg away", 0.011, 2, 40, 0.1, 0, kReplayCode, kNotAtStart},
        {"empty recording is compared with zero", 0, 0, 40, 0.1, 0, kReplayCode, kNotAtStart},
        {"first point holding no number", kNaN, 2, 40, 0.1, 0, kReplayCode, kNotAtStart},
        {"speed 0", 0, 2, 0, 0.1, 0, kReplayCode, kSpeedError},
        {"speed above 100", 0, 2, 100.5, 0.1, 0, kReplayCode, kSpeedError},
        {"timed replay with interval 0", 0, 2, 40, 0.0, 1, kReplayCode, kSettingError},
        {"timed replay with a negative interval", 0, 2, 40, -0.1, 1, kReplayCode, kSettingError},
    };
    for (const Case& c : cases) {
        // Repeated in every round, because an accepted case overwrites the markers.
        markMotion();
        // Without points there is nothing to offset; the parser then compares the start with
        // zeros, and the fixture's joints are not zero, so the empty recording is refused as being
        // away from its start.
        auto t = jointReplay(c.points, c.interval, c.mode);
        t->getData().vel = c.vel;
        // The recording is in radians, the case in degrees. A NaN offset makes the joint itself
        // NaN, which must count as not being at the start.
        if (c.points > 0) t->getData().joints_data[0][4] += c.firstOffsetDeg / v::mbl::rad2deg;
        t->getData().op = opOnIo(3);
        EXPECT_EQ(c.code, control->parseMoveTeachReplay(t, package)) << c.name;
        if (c.code != 0) {
            const rc::control::RCError e = onlyError();
            EXPECT_STREQ(c.detail, e.detail) << c.name;
            EXPECT_STREQ("Teach replay error", e.message) << c.name;
            EXPECT_TRUE(e.window) << c.name;
            // The move's own operation on io 3 may be queued only once every check has passed.
            EXPECT_EQ(0, drainOps()) << c.name;
            expectMotionUntouched(c.name);
            continue;
        }
        EXPECT_EQ(1, drainOps()) << c.name;
        EXPECT_EQ(6, package.motion_params.axis_count) << c.name;
        for (int i = 0; i < 6; ++i) {
            const auto& in = package.motion_params.input[i];
            // Unlike the other limits this one is not a speed in deg/s: 40 percent is stored as
            // 40. Acceleration and jerk are the joint defaults in degrees, untouched by the
            // percentage.
            EXPECT_EQ(c.vel, in.vmax) << c.name << ": the percentage itself";
            EXPECT_NEAR(j.joint_default_acc[i] * v::mbl::rad2deg, in.amax, 1e-9) << c.name;
            EXPECT_NEAR(j.joint_default_jerk[i] * v::mbl::rad2deg, in.jmax, 1e-9) << c.name;
        }
    }
}

// --- Cartesian teach replay ---------------------------------------------------

// Tool offset along the flange's z axis and work-object origin (m).
constexpr double kToolZ = 0.1;
// Three different components, so that exchanged axes or a wrong sign show up in the expected
// points.
constexpr double kUser[3] = {0.01, 0.02, 0.03};

// Gives the control object a real solver and makes its last planned flange pose agree with its
// last planned joints. All frames are set so that the start's tool centre can be written down
// directly in start[], from which fromStart() derives the recorded poses.
class ParseCartReplayTest : public ParseReplayTest {
protected:
    ParseCartReplayTest() : chain(iktest::build(iktest::armA())), arm(chain, 0.004) {
        saved = control->solver;
        control->solver = &arm;
        model.coordinate.update([&](auto& record) {
            record.tool.coordinate.pose = {0, 0, kToolZ, 0, 0, 0};
            record.coordinates[0].pose = {kUser[0], kUser[1], kUser[2], 0, 0, 0};
        });
        // A zero base frame makes base and world the same, so it drops out of the hand calculation
        // below.
        state.baseFrame = {};
        // The last planned flange pose (m, rad) is where the last planned
        // joints put the flange, so that the timed replay's start check can
        // solve the first pose back to them.
        v::mbl::Vector6 q, pose;
        for (int i = 0; i < 6; ++i) q(i) = kStartJoints[i];
        // Takes radians and returns the pose in m and rad, the units flange_pos holds.
        arm.fk_standard_unit(q, pose);
        for (int c = 0; c < 6; ++c) {
            flange[c] = pose(c);
            control->out_point.motion.flange_pos(c) = flange[c];
        }
        // The tool centre in the work object (mm, deg): flange position plus
        // the flange's z axis times the offset, minus the work-object origin.
        const v::mbl::Rotation r = v::mbl::Rotation::fromRPY(flange[3], flange[4], flange[5], v::mbl::XYZ_FIXED);
        // Column 2 of the rotation is the flange's z axis seen from the base. The factor 1000
        // turns m into mm, the unit of the path table.
        for (int c = 0; c < 3; ++c) start[c] = (flange[c] + kToolZ * r.matrix(c, 2) - kUser[c]) * 1000;
        // Neither the tool nor the work object is turned, so the flange's angles are already the
        // tool's in the work object.
        for (int c = 3; c < 6; ++c) start[c] = flange[c] * v::mbl::rad2deg;
    }
    // The solver is a member and is destroyed after this body, so control must be pointed back
    // before that.
    ~ParseCartReplayTest() override { control->solver = saved; }

    // A pose relative to the start tool centre (mm, deg) in m and rad.
    MovePose fromStart(double dx, double dy, double dz, double drz = 0) const {
        // Offsets are given in mm and deg, as tolerances and expected columns are, while a task's
        // poses are in m and rad. fromStart(10, 0, 0) therefore lies 0.01 m along the work
        // object's x from the start.
        return {(start[0] + dx) / 1000, (start[1] + dy) / 1000, (start[2] + dz) / 1000, start[3] / v::mbl::rad2deg,
                start[4] / v::mbl::rad2deg, (start[5] + drz) / v::mbl::rad2deg};
    }
    // Mode 0 replays the poses as a spline, mode 1 on the recorded time base with one pose every
    // 0.02. The speed is 50 percent.
    std::shared_ptr<MoveTeachReplayCartTask> replay(std::vector<MovePose> poses, std::int8_t mode) {
        auto t = std::make_shared<MoveTeachReplayCartTask>();
        MoveData& d = t->getData();
        d.pose_data = std::move(poses);
        d.mode = mode;
        d.vel = 50;
        d.interval = 0.02;
        return t;
    }

    // Declared ahead of arm, which is constructed from it.
    v::kdl::Chain chain;
    v::kdl::Solver6 arm;
    v::kdl::RobotSolver* saved = nullptr;
    // In m and rad, unlike start below it, which is in mm and deg.
    double flange[6] = {};
    double start[6] = {};
};

// Operations belong to poses by index, and a dropped pose takes its operation with it. In the
// second case pose 1 goes together with the operation on io 2, and the last pose never had one, so
// just io 1 remains. The column count is the kept poses plus the start.
TEST_F(ParseCartReplayTest, SplineReplayKeepsTheDistinctPoses) {
    struct Case {
        const char* name;
        std::vector<MovePose> poses;
        std::vector<Op> ops;
        int columns;
        std::vector<double> lastColumnX;  // x of columns 1.. (mm, relative to the start)
        std::vector<Op> expectedOps;
    };
    const std::vector<Case> cases = {
        {"a first pose on the start is dropped with its operation",
         {fromStart(0, 0, 0), fromStart(10, 0, 0), fromStart(20, 0, 0)},
         {opOnIo(1), opOnIo(2), opOnIo(3)},
         3,
         {10, 20},
         {opOnIo(2), opOnIo(3)}},
        {"a neighbour 0.005 mm and 0.005 deg away is dropped",
         {fromStart(10, 0, 0), fromStart(10.005, 0, 0, 0.005), fromStart(20, 0, 0)},
         {opOnIo(1), opOnIo(2)},
         3,
         {10, 20},
         {opOnIo(1)}},
        {"fewer operations than poses", {fromStart(10, 0, 0), fromStart(20, 0, 0)}, {opOnIo(1)}, 3, {10, 20},
         {opOnIo(1)}},
    };
    for (const Case& c : cases) {
        auto t = replay(c.poses, 0);
        t->getData().point_ops = c.ops;
        ASSERT_EQ(0, control->parseMoveTeachReplayCart(t, package)) << c.name;
        const auto& path = package.path_params;
        EXPECT_EQ(v::tpl::PATH_BSPLINE, path.pathType) << c.name;
        EXPECT_EQ(2, path.rpyType) << c.name;
        EXPECT_EQ(c.columns, path.pointCount) << c.name;
        for (int r = 0; r < 6; ++r) {
            // Column 0 is not in the frame of the columns after it: it holds the flange in the
            // base, they hold the tool centre in the work object.
            const double stored = flange[r] * (r < 3 ? 1000 : v::mbl::rad2deg);
            EXPECT_NEAR(stored, cell(r, 0), 1e-9) << c.name << ": the start is the flange in the base frame";
        }
        for (std::size_t k = 0; k < c.lastColumnX.size(); ++k)
            EXPECT_NEAR(start[0] + c.lastColumnX[k], cell(0, static_cast<int>(k) + 1), 1e-6) << c.name << k;
        EXPECT_EQ(0.0, cell(0, c.columns)) << c.name;
        EXPECT_EQ(describe(c.expectedOps), describe(control->op_list)) << c.name;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseCartReplayTest, SplineReplayLimitsAndNoBlend) {
    const auto& p = model.motionPara;
    // The opposite of the speedFlag preset just below, so the flag seen afterwards must have come
    // from the model.
    model.motionPara.spline_const = false;
    package.blend_params.blendEnabled = true;
    package.blend_params.blendRadius = 30;
    package.blend_params.speedFlag = true;
    // A radius of 0.02 is accepted and still leads to no blending.
    auto t = replay({fromStart(10, 0, 0)}, 0);
    t->getData().rad = 0.02;
    ASSERT_EQ(0, control->parseMoveTeachReplayCart(t, package));
    const auto& m = package.motion_params;
    // Input 0 limits the motion along the path. Inputs 1 to 3 get a half of its speed, a quarter
    // of its acceleration and an eighth of its jerk.
    EXPECT_EQ(4, m.axis_count);
    // 50 percent of the default speed, in mm/s. Acceleration and jerk below take the full
    // defaults; the percentage does not reach them.
    const double v = 0.5 * p.position_default_velo * 1000;
    EXPECT_NEAR(v, m.input[0].vmax, 1e-9);
    EXPECT_NEAR(p.position_default_acc * 1000, m.input[0].amax, 1e-9);
    EXPECT_NEAR(p.position_default_jerk * 1000, m.input[0].jmax, 1e-9);
    for (int i = 1; i < 4; ++i) {
        EXPECT_NEAR(0.5 * v, m.input[i].vmax, 1e-9) << i;
        EXPECT_NEAR(0.25 * p.position_default_acc * 1000, m.input[i].amax, 1e-9) << i;
        EXPECT_NEAR(0.125 * p.position_default_jerk * 1000, m.input[i].jmax, 1e-9) << i;
    }
    EXPECT_FALSE(package.blend_params.blendEnabled) << "a replay is never blended, whatever its radius";
    EXPECT_EQ(0.0, package.blend_params.blendRadius);
    EXPECT_FALSE(package.blend_params.speedFlag) << "the model's constant-speed setting";
}

TEST_F(ParseCartReplayTest, SplineReplayRefusals) {
    std::vector<MovePose> tooMany;
    // 500 poses 1 mm apart, from 1 to 500 mm: none is near enough to the start or to a neighbour
    // to be dropped, so with the start they would need 501 columns.
    for (int k = 1; k <= 500; ++k) tooMany.push_back(fromStart(k, 0, 0));
    struct Case {
        const char* name;
        std::vector<MovePose> poses;
        double vel, rad;
        int code;
        const char* detail;
    };
    // A pose within the tolerance of the start is dropped, so a list of such poses ends up as
    // empty as one given without poses. A turn of 1 deg in place is too large to be dropped as a
    // duplicate, yet two successive points at one position are refused.
    const std::vector<Case> cases = {
        {"every pose on the start", {fromStart(0, 0, 0), fromStart(0.001, 0, 0)}, 50, 0, kSplineCode, kCoincideStart},
        {"no pose at all", {}, 50, 0, kSplineCode, kCoincideStart},
        {"same position, turned by 1 deg", {fromStart(10, 0, 0), fromStart(10, 0, 0, 1)}, 50, 0, kSplineCode,
         kCoincideXyz},
        {"500 distinct poses do not fit beside the start", tooMany, 50, 0, kSplineCode, kPathError},
        {"a pose holding no number", {fromStart(10, 0, 0), MovePose{kNaN, 0, 0, 0, 0, 0}}, 50, 0, kSplineCode,
         kPathError},
        {"speed 0", {fromStart(10, 0, 0)}, 0, 0, kReplayCode, kSpeedError},
        {"speed 100.5", {fromStart(10, 0, 0)}, 100.5, 0, kReplayCode, kSpeedError},
        {"radius 50", {fromStart(10, 0, 0)}, 50, 50, 0x00030003, kBlendError},
    };
    for (const Case& c : cases) {
        auto t = replay(c.poses, 0);
        t->getData().vel = c.vel;
        t->getData().rad = c.rad;
        // Lets the test see that a refused replay queues nothing.
        t->getData().op = opOnIo(4);
        EXPECT_EQ(c.code, control->parseMoveTeachReplayCart(t, package)) << c.name;
        EXPECT_STREQ(c.detail, onlyError().detail) << c.name;
        EXPECT_EQ(0, drainOps()) << c.name;
    }
    // 499 distinct poses and the start fill the table exactly.
    tooMany.pop_back();
    // 499 poses and the start make 500 columns, so the last pose, 499 mm away, lands in column
    // 499.
    ASSERT_EQ(0, control->parseMoveTeachReplayCart(replay(tooMany, 0), package));
    EXPECT_EQ(500, package.path_params.pointCount);
    EXPECT_NEAR(start[0] + 499, cell(0, 499), 1e-6);
}

TEST_F(ParseCartReplayTest, TimedReplayTableStartCheckAndLimits) {
    const auto& p = model.motionPara;
    // All 600 poses are the start itself, a list that the spline mode would refuse as coinciding
    // with it.
    std::vector<MovePose> many(600, fromStart(0, 0, 0));
    auto t = replay(many, 1);
    // Fewer operations than poses, and all on poses equal to the start; as this mode drops no
    // duplicates, both must survive.
    t->getData().point_ops = {opOnIo(1), opOnIo(2)};
    package.blend_params.blendRadius = 12.0;
    ASSERT_EQ(0, control->parseMoveTeachReplayCart(t, package));
    const auto& path = package.path_params;
    EXPECT_EQ(v::tpl::PATH_CART_TIMED_REPLAY, path.pathType);
    EXPECT_EQ(498, path.pointCount) << "nothing de-duplicated, the first 497 taken";
    // Column 497 carries 497 * 0.02 = 9.94; the start in column 0 carries 0.
    for (int k : {0, 1, 250, 497}) EXPECT_NEAR(k * 0.02, cell(kTimeRow, k), 1e-9) << k;
    EXPECT_EQ(0.0, cell(kTimeRow, 498));
    EXPECT_NEAR(start[1], cell(1, 497), 1e-6);
    EXPECT_EQ(describe({opOnIo(1), opOnIo(2)}), describe(control->op_list)) << "every point operation";
    const auto& m = package.motion_params;
    EXPECT_EQ(6, m.axis_count);
    for (int i = 0; i < 6; ++i) {
        // The percentage itself, as in the joint replay, not a speed in mm/s.
        EXPECT_EQ(50.0, m.input[i].vmax) << i;
        // The first three axes are positions and take the full default acceleration and jerk; the
        // three angles take a quarter and an eighth.
        const double accFactor = i < 3 ? 1.0 : 0.25;
        const double jerkFactor = i < 3 ? 1.0 : 0.125;
        EXPECT_NEAR(p.position_default_acc * accFactor * 1000, m.input[i].amax, 1e-9) << i;
        EXPECT_NEAR(p.position_default_jerk * jerkFactor * 1000, m.input[i].jmax, 1e-9) << i;
    }
    EXPECT_EQ(12.0, package.blend_params.blendRadius) << "the timed replay leaves the blend record alone";

    struct Case {
        const char* name;
        MovePose first;
        double vel, interval;
        const char* detail;
    };
    // Every case but the first starts on the tool centre, so the start check passes and the speed
    // or the interval is what gets refused.
    const std::vector<Case> cases = {
        {"first pose 150 mm away from the tool", fromStart(150, 0, -150), 50, 0.02, kNotAtStart},
        {"speed 0", fromStart(0, 0, 0), 0, 0.02, kSpeedError},
        {"interval 0 would stack every time stamp", fromStart(0, 0, 0), 50, 0.0, kSettingError},
        {"interval holding no number", fromStart(0, 0, 0), 50, kNaN, kSettingError},
    };
    for (const Case& c : cases) {
        auto r = replay({c.first, fromStart(1, 0, 0)}, 1);
        r->getData().vel = c.vel;
        // A zero interval would give every column the stamp 0. NaN has to be refused as well,
        // although it compares as neither below nor equal to zero.
        r->getData().interval = c.interval;
        EXPECT_EQ(kReplayCode, control->parseMoveTeachReplayCart(r, package)) << c.name;
        EXPECT_STREQ(c.detail, onlyError().detail) << c.name;
    }
}

TEST_F(ParseCartReplayTest, TheTasksToolBecomesTheCurrentOne) {
    // The pose is laid out with the fixture's 0.1 m tool, before the task brings its own of 0.2 m.
    auto t = replay({fromStart(10, 0, 0)}, 0);
    MoveData& d = t->getData();
    d.use_tcp = true;
    d.tcp.setName("probe");
    d.tcp.bias = {0, 0, 0.2, 0, 0, 0};
    d.tcp.mass = 1.5;
    ASSERT_EQ(0, control->parseMoveTeachReplayCart(t, package));
    // Keeps read access to the model's record while its fields are compared. Name, pose and mass
    // are checked because the tool's frame and its payload are separate parts of that record.
    const auto record = model.coordinate.read();
    EXPECT_EQ("probe", record->tool.coordinate.name);
    EXPECT_EQ(0.2, record->tool.coordinate.pose[2]);
    EXPECT_EQ(1.5, record->tool.payload.mass);
    // The start now ends 0.1 m further along the flange's z axis: the first
    // pose, recorded with the old tool, is a pose of its own.
    EXPECT_EQ(2, package.path_params.pointCount);
}

// --- fixed move ----------------------------------------------------------------

TEST_F(ParseReplayTest, FixedMoveHoldsTheArmAndWeavesInPlace) {
    const auto& j = model.motionPara.joint_para;
    struct Case {
        const char* name;
        bool combined;
        std::int32_t timer, axis;
        double rad;
    };
    const std::vector<Case> cases = {
        {"2500 ms about axis 1", false, 2500, 1, 0.0},
        {"combined motion: the weld record is copied, then time and axis", true, 800, 2, 0.05},
    };
    for (const Case& c : cases) {
        // Cleared first, then given values that differ from a default record: whether type 3 and
        // frequency 2.0 reach the package tells whether the record was copied.
        control->weld_params = v::tpl::WeldInputParams();
        control->weld_params.weaveType = 3;
        control->weld_params.frequency = 2.0;
        // Must not survive in either case: the task's timer overwrites the duration after the
        // copy.
        control->weld_params.weaveDuration = 99.0;
        control->switchCombinMotion(c.combined);
        package.blend_params.blendEnabled = true;
        auto t = std::make_shared<MoveFixedTask>();
        t->getData().timer = c.timer;
        t->getData().axis = c.axis;
        t->getData().rad = c.rad;
        ASSERT_EQ(0, control->parseMoveFixed(t, package)) << c.name;
        const auto& path = package.path_params;
        EXPECT_EQ(v::tpl::PATH_WEAVE_IN_PLACE, path.pathType) << c.name;
        EXPECT_EQ(2, path.pointCount) << c.name;
        // The external-axis form of the package is used even though no scheme is named; the move
        // is then not marked as one of external axes alone, and the scheme stays 0.
        EXPECT_TRUE(path.eaxisMove) << c.name;
        EXPECT_FALSE(path.eaxisOnly) << c.name << ": no scheme named";
        EXPECT_EQ(0, path.positionerScheme) << c.name;
        // The timer is in ms and the duration in s: 2500 becomes 2.5 and 800 becomes 0.8.
        EXPECT_NEAR(c.timer / 1000.0, path.weld.weaveDuration, 1e-12) << c.name;
        EXPECT_EQ(c.axis, path.weld.travelAxisSelect) << c.name;
        // Without combined motion the package gets a default weld record, although control still
        // holds type 3 and 2.0.
        EXPECT_EQ(c.combined ? 3 : 0, path.weld.weaveType) << c.name;
        EXPECT_EQ(c.combined ? 2.0 : 0.0, path.weld.frequency) << c.name;
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(kStartJoints[i] * v::mbl::rad2deg, cell(i, 0), 1e-12) << c.name;
            EXPECT_NEAR(kStartJoints[i] * v::mbl::rad2deg, cell(i, 1), 1e-12) << c.name << ": the arm holds";
            // A fixed move has no speed setting here; the joint defaults go in unscaled.
            EXPECT_NEAR(j.joint_default_velo[i] * v::mbl::rad2deg, package.motion_params.input[i].vmax, 1e-9) << c.name;
            EXPECT_NEAR(j.joint_default_acc[i] * v::mbl::rad2deg, package.motion_params.input[i].amax, 1e-9) << c.name;
        }
        // Preset to true, so false was written by the parser, also for the case with a radius of
        // 0.05.
        EXPECT_FALSE(package.blend_params.blendEnabled) << c.name;
        EXPECT_EQ(1, drainOps()) << c.name;
    }
    // The second case turned combined motion on; it is switched off again so the control object is
    // not left in that state.
    control->switchCombinMotion(false);
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseReplayTest, FixedMoveRefusals) {
    struct Case {
        const char* name;
        double rad;
        // Lengths of the scheme-name list and of the target and speed lists, which have to match:
        // one name with no target and no speed is refused.
        std::size_t names, targets;
        int code;
        const char* detail;
    };
    const std::vector<Case> cases = {
        {"negative radius", -0.001, 0, 0, 0x00030003, kBlendError},
        {"a named scheme without its target and speed", 0, 1, 0, kSingleMoveCode, "Invalid target pose parameter"},
    };
    for (const Case& c : cases) {
        auto t = std::make_shared<MoveFixedTask>();
        MoveData& d = t->getData();
        d.rad = c.rad;
        // With a count of 0 these calls leave the lists empty, so the first case is refused for
        // its radius alone.
        d.eaxis_scheme_name.assign(c.names, "rail");
        d.eaxis_pos.assign(c.targets, MovePose{});
        d.eaxis_vel.assign(c.targets, 0.1);
        EXPECT_EQ(c.code, control->parseMoveFixed(t, package)) << c.name;
        EXPECT_STREQ(c.detail, onlyError().detail) << c.name;
        EXPECT_EQ(0, drainOps()) << c.name;
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
