// Spline packages: the way-point table (start, dropped duplicates, unwrapped
// angles, the table's size), the refusals, the limits, the blend part and
// the per-point trigger operations.
//
// The start frames are pure translations, so the start TCP pose in the work
// object is worked out here by hand: flange position + tool offset - work
// object origin, angles unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ParseFixture.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace parsetest;
using rc::control::GlobalValue;
using rc::control::MoveData;
using rc::control::MovePose;
using rc::control::MoveSPLineTask;
using rc::control::MoveSplineConstTask;
using rc::control::Op;

// Code of the refusals that concern the path, the speed or the acceleration. Blend refusals carry
// 0x00030003 instead, and with it another message.
constexpr int kSplineCode = 0x00030004;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// This text and the ones below are compared character by character with the error's detail, so
// their spelling has to follow the parser's exactly.
const char* const kCoincideStart = "The path input error,Path points coincide with start points";
const char* const kCoincideXyz = "The path input error,Exist two continuous path points concide in XYZ";
const char* const kPathError = "The path input error";
const char* const kSpeedError = "Invalid velocity setting parameter";
const char* const kAccError = "Invalid acceleration setting parameter";
const char* const kBlendError = "Invalid blend radius setting parameter";

// Flange (m), tool offset (m) and work-object origin (m) of the last
// planned point; the start TCP in the work object in mm.
constexpr double kFlange[3] = {0.5, 0.1, 0.6};
// Offset along z alone. With no rotation in any frame, the tool offset is simply added and the
// work-object origin subtracted.
constexpr double kTool[3] = {0.0, 0.0, 0.1};
constexpr double kUser[3] = {0.01, 0.02, 0.03};
// Comes to 490, 80 and 670 mm. The flange itself is at 500, 100 and 600 mm, so the two poses
// cannot be mistaken for each other in the checks.
constexpr double kStartMm[3] = {(0.5 + 0.0 - 0.01) * 1000, (0.1 + 0.0 - 0.02) * 1000, (0.6 + 0.1 - 0.03) * 1000};

// A pose in m and rad from mm and deg.
MovePose mmDeg(double x, double y, double z, double rx = 0, double ry = 0, double rz = 0) {
    // Tasks carry m and rad, the table mm and degrees. Writing the cases in table units keeps
    // inputs and expected columns directly comparable; the round trip stays within the 1e-9
    // tolerance.
    return {x / 1000, y / 1000, z / 1000, rx * v::mbl::deg2rad, ry * v::mbl::deg2rad, rz * v::mbl::deg2rad};
}

// The io number serves as a label: after a parse it tells which trigger ended up in op_list.
Op opOnIo(std::uint32_t io) {
    Op op;
    op.start_op.type = 1;
    op.start_op.io = io;
    return op;
}

// Gives the parser a real arm solver and a known last planned point. Way-points are compared with
// the start TCP in the work object, so flange, tool, work-object and base frames all have to be
// set before a parse.
class ParseSplineTest : public ParseFixture {
protected:
    ParseSplineTest() : chain(iktest::build(iktest::armA())), arm(chain, 0.004) {
        // The solver pointer is swapped for one owned by this fixture; the old one is kept for the
        // destructor.
        saved = control->solver;
        control->solver = &arm;
        auto& last = control->out_point;
        for (int c = 0; c < 6; ++c) {
            // Positions only; the angles stay zero in all frames, so the angles passed to
            // fromStart() are also the way-point's absolute angles.
            last.motion.flange_pos(c) = c < 3 ? kFlange[c] : 0.0;
            last.tool_frame(c) = c < 3 ? kTool[c] : 0.0;
            last.wobj_frame(c) = c < 3 ? kUser[c] : 0.0;
            last.base_frame(c) = 0.0;
        }
    }
    ~ParseSplineTest() override {
        // arm is destroyed right after this body, before the base fixture, so control must not
        // keep pointing at it.
        control->solver = saved;
        // LimitsAndBlend switches this setting off; it is put back whichever test has run.
        model.motionPara.spline_const = true;
    }

    // Way-points relative to the start TCP (mm, deg).
    static MovePose fromStart(double dx, double dy, double dz, double rx = 0, double ry = 0, double rz = 0) {
        // For example fromStart(10, 0, 0) is the point 500, 80, 670 mm in the work object, handed
        // over in metres.
        return mmDeg(kStartMm[0] + dx, kStartMm[1] + dy, kStartMm[2] + dz, rx, ry, rz);
    }

    // Values the parser accepts, without blending. Tests override single fields through getData()
    // afterwards, so a refusal comes from the field they changed.
    static void fill(MoveData& d, std::vector<MovePose> poses) {
        d.pose_data = std::move(poses);
        d.vel = 0.2;
        d.acc = 1.0;
        d.rad = 0.0;
        d.defined_acc = false;
    }
    std::shared_ptr<MoveSPLineTask> spline(std::vector<MovePose> poses) {
        auto t = std::make_shared<MoveSPLineTask>();
        fill(t->getData(), std::move(poses));
        return t;
    }
    std::shared_ptr<MoveSplineConstTask> constSpline(std::vector<MovePose> poses) {
        auto t = std::make_shared<MoveSplineConstTask>();
        fill(t->getData(), std::move(poses));
        return t;
    }

    // Column k of rows 0 to 5.
    std::vector<double> column(int k) const {
        // The table is stored by rows, one per coordinate, so a way-point has to be gathered
        // across six of them.
        std::vector<double> out;
        for (int r = 0; r < 6; ++r) out.push_back(package.path_params.row(r)[k]);
        return out;
    }

    // Must be declared before arm: members are initialised in declaration order, and arm's
    // constructor takes the chain.
    v::kdl::Chain chain;
    v::kdl::Solver6 arm;
    v::kdl::RobotSolver* saved = nullptr;
};

TEST_F(ParseSplineTest, WayPointTable) {
    struct Case {
        const char* name;
        std::vector<MovePose> poses;
        int points;                              // columns in use
        // Starts at column 1 because column 0 is checked separately; it therefore has one entry
        // fewer than points.
        std::vector<std::vector<double>> cols;   // expected columns 1.. (mm, deg)
    };
    // Angles are unwrapped against the point before. For 179 after -179, d = -179 - 179 = -358,
    // and 360 * trunc(-358 / 180) = -360 turns 179 into -181, a step of 2 degrees instead of 358.
    // A point counts as a duplicate only when position and angles both lie within 0.01 mm and 0.01
    // degrees, as 10.005 mm and 1.005 degrees do against 10 and 1.
    const std::vector<Case> cases = {
        {"first way-point on the start TCP is dropped",
         {fromStart(0, 0, 0), fromStart(10, 0, 0), fromStart(10, 10, 0)},
         3,
         {{kStartMm[0] + 10, kStartMm[1], kStartMm[2], 0, 0, 0},
          {kStartMm[0] + 10, kStartMm[1] + 10, kStartMm[2], 0, 0, 0}}},
        {"first way-point within 0.01 of the start is dropped",
         {fromStart(0.005, -0.005, 0.005, 0.005, 0, -0.005), fromStart(10, 0, 0)},
         2,
         {{kStartMm[0] + 10, kStartMm[1], kStartMm[2], 0, 0, 0}}},
        {"179 deg after -179 deg is written as -181",
         {fromStart(10, 0, 0, 0, 0, -179), fromStart(20, 0, 0, 0, 0, 179)},
         3,
         {{kStartMm[0] + 10, kStartMm[1], kStartMm[2], 0, 0, -179},
          {kStartMm[0] + 20, kStartMm[1], kStartMm[2], 0, 0, -181}}},
        // d = 0 - 540: shifted by -360 * trunc((540 - 180) / 360 + 1) = -720.
        {"540 deg above the reference ends 180 below it",
         {fromStart(10, 0, 0, 540, 0, 0)},
         2,
         {{kStartMm[0] + 10, kStartMm[1], kStartMm[2], -180, 0, 0}}},
        // d = 0 - 300: |d| < 360, shifted by 360 * trunc(-300 / 180) = -360.
        {"300 deg is taken as -60",
         {fromStart(10, 0, 0, 0, 300, 0)},
         2,
         {{kStartMm[0] + 10, kStartMm[1], kStartMm[2], 0, -60, 0}}},
        {"neighbours 0.005 mm and 0.005 deg apart are one point",
         {fromStart(10, 0, 0, 1, 0, 0), fromStart(10.005, 0, 0, 1.005, 0, 0), fromStart(20, 0, 0, 1, 0, 0)},
         3,
         {{kStartMm[0] + 10, kStartMm[1], kStartMm[2], 1, 0, 0},
          {kStartMm[0] + 20, kStartMm[1], kStartMm[2], 1, 0, 0}}},
    };
    for (const Case& c : cases) {
        package.path_params.row(3)[7] = 99.0;  // a previous move's leftover
        ASSERT_EQ(0, control->parseMoveSpline(spline(c.poses), package)) << c.name << drainErrors().size();
        const auto& path = package.path_params;
        EXPECT_EQ(v::tpl::PATH_BSPLINE, path.pathType) << c.name;
        EXPECT_EQ(1, path.pointsType) << c.name;
        EXPECT_EQ(2, path.rpyType) << c.name;
        EXPECT_EQ(c.points, path.pointCount) << c.name;
        // Column 0 is the flange pose, 500, 100, 600 mm, although duplicates are judged against
        // the start TCP at 490, 80, 670. Someone changing the parser must keep these two poses
        // apart.
        const double stored[6] = {kFlange[0] * 1000, kFlange[1] * 1000, kFlange[2] * 1000, 0, 0, 0};
        for (int r = 0; r < 6; ++r)
            EXPECT_NEAR(stored[r], path.row(r)[0], 1e-9) << c.name << ": the start column keeps the stored pose";
        for (std::size_t k = 0; k < c.cols.size(); ++k) {
            const std::vector<double> got = column(static_cast<int>(k + 1));
            for (int r = 0; r < 6; ++r) EXPECT_NEAR(c.cols[k][r], got[r], 1e-9) << c.name << " column " << k + 1 << " row " << r;
        }
        // Columns past the last point must be zero, which includes the 99.0 planted in row 3,
        // column 7.
        for (int r = 0; r < 10; ++r)
            for (int k = c.points; k < v::tpl::kMaxPathPoints; ++k)
                ASSERT_EQ(0.0, path.row(r)[k]) << c.name << " row " << r << " column " << k;
        // The other rows stay zero for a plain spline, among them row 21, where a timed constant
        // spline stores its point times.
        for (int r = 6; r < 22; ++r)
            for (int k = 0; k < c.points; ++k) ASSERT_EQ(0.0, path.row(r)[k]) << c.name << " row " << r;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseSplineTest, TheTableHoldsTheStartAnd499WayPoints) {
    std::vector<MovePose> poses;
    // Points 1 mm apart, far beyond the duplicate tolerance, so all 499 are kept and fill the 500
    // columns together with the start.
    for (int k = 1; k <= 499; ++k) poses.push_back(fromStart(k, 0, 0));
    ASSERT_EQ(0, control->parseMoveSpline(spline(poses), package));
    EXPECT_EQ(500, package.path_params.pointCount);
    // The last column holds 490 + 499 = 989 mm.
    EXPECT_NEAR(kStartMm[0] + 499, package.path_params.row(0)[499], 1e-9);

    // One more distinct way-point has no column: refused, not cut short.
    poses.push_back(fromStart(500, 0, 0));
    package.path_params.pointCount = 7;
    EXPECT_EQ(kSplineCode, control->parseMoveSpline(spline(poses), package));
    EXPECT_STREQ(kPathError, onlyError().detail);
    // The accepted parse above left 490 + 1 = 491 here, so zero shows that the old path was
    // cleared and none of the refused one written.
    EXPECT_EQ(0.0, package.path_params.row(0)[1]) << "nothing of a refused path reaches the table";

    // Coincident way-points do not count: 600 entries, 499 distinct.
    std::vector<MovePose> doubled;
    // The first 101 points are given twice: 499 + 101 = 600 entries.
    for (int k = 1; k <= 499; ++k) {
        doubled.push_back(fromStart(k, 0, 0));
        if (k <= 101) doubled.push_back(fromStart(k, 0, 0));
    }
    ASSERT_EQ(600u, doubled.size());
    // Succeeds because duplicates are dropped before the count is held against the table's size; a
    // check on the raw list length would refuse this path.
    ASSERT_EQ(0, control->parseMoveSpline(spline(doubled), package));
    EXPECT_EQ(500, package.path_params.pointCount);
}

TEST_F(ParseSplineTest, Refusals) {
    struct Case {
        const char* name;
        std::vector<MovePose> poses;
        double vel, acc, rad;
        int code;
        const char* detail;
    };
    // Two distinct way-points that are valid together, so cases built on both fail through speed,
    // acceleration or blend alone.
    const MovePose a = fromStart(10, 0, 0);
    const MovePose b = fromStart(20, 0, 0);
    // An empty list and a list of nothing but duplicates of the start end alike, with no way-point
    // left. A turn in place is different: 0.005 mm with 0.5 degrees is too large a turn to be a
    // duplicate, yet has no distance to travel, so it is refused with the XYZ text, also directly
    // at the start. The blend bound is exclusive: 50 m is refused here, while LimitsAndBlend
    // accepts 49.9.
    const std::vector<Case> cases = {
        {"no way-point", {}, 0.2, 1, 0, kSplineCode, kCoincideStart},
        {"three way-points on the start", {fromStart(0, 0, 0), fromStart(0, 0, 0), fromStart(0, 0, 0)}, 0.2, 1, 0,
         kSplineCode, kCoincideStart},
        {"turn in place by 0.5 deg", {a, fromStart(10.005, 0, 0, 0.5, 0, 0)}, 0.2, 1, 0, kSplineCode, kCoincideXyz},
        {"turn in place at the start", {fromStart(0.001, 0, 0, 0, 0, 2)}, 0.2, 1, 0, kSplineCode, kCoincideXyz},
        {"NaN in a way-point", {a, mmDeg(kNaN, 0, 0)}, 0.2, 1, 0, kSplineCode, kPathError},
        {"infinite angle", {a, fromStart(30, 0, 0, 0, kInf, 0)}, 0.2, 1, 0, kSplineCode, kPathError},
        {"speed above 5 m/s", {a, b}, 5.0001, 1, 0, kSplineCode, kSpeedError},
        {"speed below 1e-5 m/s", {a, b}, 0.9e-5, 1, 0, kSplineCode, kSpeedError},
        {"NaN speed", {a, b}, kNaN, 1, 0, kSplineCode, kSpeedError},
        {"acceleration below 1e-5", {a, b}, 0.2, 0.9e-5, 0, kSplineCode, kAccError},
        {"NaN acceleration", {a, b}, 0.2, kNaN, 0, kSplineCode, kAccError},
        {"negative blend", {a, b}, 0.2, 1, -0.001, 0x00030003, kBlendError},
        {"blend of 50 m", {a, b}, 0.2, 1, 50, 0x00030003, kBlendError},
        {"NaN blend", {a, b}, 0.2, 1, kNaN, 0x00030003, kBlendError},
    };
    for (const Case& c : cases) {
        auto t = spline(c.poses);
        auto& d = t->getData();
        d.vel = c.vel;
        d.acc = c.acc;
        d.rad = c.rad;
        // Separate io numbers for the move (5), its points (6 and 7) and the list already in place
        // (9), so that the check below can tell whose triggers remain.
        d.op = opOnIo(5);
        d.point_ops = {opOnIo(6), opOnIo(7)};
        control->op_list = {opOnIo(9)};
        EXPECT_EQ(c.code, control->parseMoveSpline(t, package)) << c.name;
        const rc::control::RCError e = onlyError();
        EXPECT_EQ(static_cast<std::uint32_t>(c.code), e.code) << c.name;
        // The cases use two codes only, so the message follows from the code.
        EXPECT_STREQ(c.code == kSplineCode ? "Spline move error" : "Blend move error", e.message) << c.name;
        EXPECT_STREQ(c.detail, e.detail) << c.name;
        EXPECT_TRUE(e.window) << c.name;
        EXPECT_EQ(0, drainOps()) << c.name;
        // Fatal because the next line reads the first element.
        ASSERT_EQ(1u, control->op_list.size()) << c.name << ": the point operations stay as they were";
        EXPECT_EQ(9u, control->op_list[0].start_op.io) << c.name;
    }
}

TEST_F(ParseSplineTest, LimitsAndBlend) {
    struct Case {
        const char* name;
        bool constant;
        bool timed;
        double vel, acc, rad;
        bool definedAcc;
        double radius;  // expected blend value written
    };
    // A speed of exactly 5.0 is still allowed. The unit of rad depends on the case: 0.02 m becomes
    // 20 mm, but with point times it is in ms, so 9999 becomes 9.999 s and is not held against the
    // 50 m bound.
    const std::vector<Case> cases = {
        {"speed at the bound", false, false, 5.0, 2.0, 0.0, false, 0.0},
        {"tiny acceleration: orientation takes the default", false, false, 0.2, 5e-5, 0.01, false, 10.0},
        {"user acceleration switch", false, false, 0.2, 3.0, 49.9, true, 49900.0},
        {"constant speed, metres", true, false, 0.2, 1.0, 0.02, false, 20.0},
        {"constant speed with point times, ms", true, true, 0.2, 1.0, 9999, false, 9.999},
    };
    // With the setting off, a plain spline must clear speedFlag while a constant one still sets
    // it; left on, the two could not be told apart.
    model.motionPara.spline_const = false;
    const auto& mp = model.motionPara;
    for (const Case& c : cases) {
        const std::vector<MovePose> poses = {fromStart(10, 0, 0), fromStart(20, 5, 0)};
        // Starts as a failure, so the check below passes only if a parse has returned 0.
        int rc = -1;
        if (c.constant) {
            auto t = constSpline(poses);
            auto& d = t->getData();
            d.vel = c.vel, d.acc = c.acc, d.rad = c.rad, d.defined_acc = c.definedAcc;
            d.timed_points = c.timed;
            // Given in the untimed case too, where row 21 must nevertheless stay zero: without
            // timed_points the times are ignored.
            d.dwell_time = {250, 1500};
            rc = control->parseMoveSplineConst(t, package);
        } else {
            auto t = spline(poses);
            auto& d = t->getData();
            d.vel = c.vel, d.acc = c.acc, d.rad = c.rad, d.defined_acc = c.definedAcc;
            rc = control->parseMoveSpline(t, package);
        }
        ASSERT_EQ(0, rc) << c.name;
        const auto& in = package.motion_params.input;
        EXPECT_EQ(4, package.motion_params.axis_count) << c.name;
        // Path axis: only the defined_acc switch replaces the task's value, so 5e-5 m/s^2 is
        // written as 0.05 mm/s^2.
        const double a0 = c.definedAcc ? mp.position_default_acc : c.acc;
        // Orientation axes: the default also steps in below 1e-4, as it does for 5e-5.
        const double a1 = (c.definedAcc || c.acc < 1e-4) ? mp.position_default_acc : c.acc;
        EXPECT_NEAR(c.vel * 1000, in[0].vmax, 1e-9) << c.name;
        EXPECT_NEAR(a0 * 1000, in[0].amax, 1e-9) << c.name;
        EXPECT_NEAR(15.0 * 1000, in[0].jmax, 1e-9) << c.name;
        // The three orientation axes share the same limits: 0.2 m/s gives 100, and 1.0 m/s^2 gives
        // 250.
        for (int i = 1; i < 4; ++i) {
            EXPECT_NEAR(0.5 * c.vel * 1000, in[i].vmax, 1e-9) << c.name << " axis " << i;
            EXPECT_NEAR(a1 * 0.25 * 1000, in[i].amax, 1e-9) << c.name << " axis " << i;
            EXPECT_NEAR(15.0 * 0.125 * 1000, in[i].jmax, 1e-9) << c.name << " axis " << i;
        }
        const auto& blend = package.blend_params;
        EXPECT_NEAR(c.radius, blend.blendRadius, 1e-9) << c.name;
        EXPECT_EQ(c.rad > 0, blend.blendEnabled) << c.name;
        EXPECT_EQ(0.375, blend.blendRatio) << c.name;
        EXPECT_EQ(c.constant, blend.speedFlag) << c.name << ": the setting (off here) or always on";
        // blendOption tells a timed blend from one by distance, and is checked for constant
        // splines only.
        if (c.constant) {
            EXPECT_EQ(c.timed, blend.blendOption) << c.name;
        }
        // Times are stored in seconds under the column of their way-point: 250 ms goes to column 1
        // as 0.25, 1500 ms to column 2 as 1.5. Column 0 is the start, which has no time.
        const double* times = package.path_params.row(21);
        EXPECT_NEAR(c.timed ? 0.25 : 0.0, times[1], 1e-12) << c.name;
        EXPECT_NEAR(c.timed ? 1.5 : 0.0, times[2], 1e-12) << c.name;
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ParseSplineTest, TimedConstantSplineRefusals) {
    struct Case {
        const char* name;
        bool timed;
        double rad;
        std::vector<double> times;
        int code;
        const char* detail;
    };
    // With point times, each of the two way-points needs a finite time. The blend limit follows
    // the unit: 10000 ms is the first whole value refused, as 9999 passes in LimitsAndBlend,
    // whereas the untimed case meets the bound in metres.
    const std::vector<Case> cases = {
        {"a way-point without its time", true, 0, {250}, kSplineCode, kPathError},
        {"a time that is no number", true, 0, {250, kNaN}, kSplineCode, kPathError},
        {"timed blend of 10000 ms", true, 10000, {250, 500}, 0x00030003, kBlendError},
        {"untimed blend of 50 m", false, 50, {}, 0x00030003, kBlendError},
    };
    for (const Case& c : cases) {
        // Path, speed and acceleration are valid, so the times or the blend alone decide the
        // result.
        auto t = constSpline({fromStart(10, 0, 0), fromStart(20, 0, 0)});
        t->getData().timed_points = c.timed;
        t->getData().rad = c.rad;
        t->getData().dwell_time = c.times;
        EXPECT_EQ(c.code, control->parseMoveSplineConst(t, package)) << c.name;
        EXPECT_STREQ(c.detail, onlyError().detail) << c.name;
    }
}

TEST_F(ParseSplineTest, PointOperationsFollowTheAcceptedWayPoints) {
    // Way-point 0 sits on the start and way-point 2 on way-point 1: both
    // are dropped with their operations. Only three operations are given.
    const std::vector<MovePose> poses = {fromStart(0, 0, 0), fromStart(10, 0, 0), fromStart(10, 0, 0),
                                         fromStart(20, 0, 0)};
    struct Case {
        const char* name;
        bool constant;
        bool recovery;
        int queued;                          // move operations queued
        std::vector<std::uint32_t> listIos;  // op_list afterwards
    };
    // Trigger 1 goes with way-point 0 and trigger 3 with way-point 2, so only 2 is left. During a
    // recovery neither kind queues the move's own trigger, but they treat the list differently: a
    // plain spline leaves the old 77 in place, a constant one still replaces it.
    const std::vector<Case> cases = {
        {"spline", false, false, 1, {2}},
        {"spline during a recovery", false, true, 0, {77}},
        {"constant spline", true, false, 1, {2}},
        {"constant spline during a recovery", true, true, 0, {2}},
    };
    for (const Case& c : cases) {
        // Planted anew for each case, to tell a list left alone from one that was replaced.
        control->op_list = {opOnIo(77)};
        // An empty task is enough here, as the parser is expected to react to a recovery being
        // held.
        if (c.recovery) control->recovery_move_task = std::make_shared<MoveSPLineTask>();
        int rc = -1;
        if (c.constant) {
            auto t = constSpline(poses);
            t->getData().op = opOnIo(50);
            t->getData().point_ops = {opOnIo(1), opOnIo(2), opOnIo(3)};
            rc = control->parseMoveSplineConst(t, package);
        } else {
            auto t = spline(poses);
            t->getData().op = opOnIo(50);
            t->getData().point_ops = {opOnIo(1), opOnIo(2), opOnIo(3)};
            rc = control->parseMoveSpline(t, package);
        }
        // Must happen before the next case, which would otherwise be parsed as part of a recovery.
        control->recovery_move_task.reset();
        ASSERT_EQ(0, rc) << c.name;
        // The start plus the two accepted way-points, at 10 and 20 mm.
        EXPECT_EQ(3, package.path_params.pointCount) << c.name;
        EXPECT_EQ(c.queued, drainOps()) << c.name;
        std::vector<std::uint32_t> ios;
        for (const Op& op : control->op_list) ios.push_back(op.start_op.io);
        EXPECT_EQ(c.listIos, ios) << c.name << ": way-point 3 has no operation";
    }
}

// The tracking moves hand over one constant spline after the other, each
// with a trigger per way-point: once the first has been parsed (which
// translates the trigger error texts, once per process), a parse allocates
// nothing, and the list it hands over holds exactly its own triggers.
TEST_F(ParseSplineTest, ConstantSplinesWithTriggersParseWithoutAllocating) {
    // With the start this fills 50 columns of the table.
    constexpr std::uint32_t kPoints = 49;
    // Counting k from 1 keeps the first point off the start, so none is dropped and each trigger
    // stays with its point. The io ranges 0 to 48, 100 to 148 and 200 to 248 do not overlap, which
    // exposes a trigger kept from the segment before.
    auto segment = [this](std::uint32_t firstIo) {
        std::vector<MovePose> poses;
        for (std::uint32_t k = 1; k <= kPoints; ++k) poses.push_back(fromStart(k, 0.5 * k, 0));
        auto t = constSpline(poses);
        for (std::uint32_t k = 0; k < kPoints; ++k) t->getData().point_ops.push_back(opOnIo(firstIo + k));
        return t;
    };
    ASSERT_EQ(0, control->parseMoveSplineConst(segment(0), package));
    // Empties the queue of the warm-up's trigger, so that the later count covers one parse only.
    drainOps();
    for (std::uint32_t firstIo : {100u, 200u}) {
        SCOPED_TRACE(firstIo);
        // Built before counting starts, since filling its vectors allocates.
        const auto t = segment(firstIo);
        std::size_t allocations = 0;
        int rc = -1;
        {
            // The scope encloses the parse alone. The count is copied out before it ends, and the
            // assertions stay outside so that their own allocations cannot be counted.
            const brix::test::ThreadAllocScope scope;
            rc = control->parseMoveSplineConst(t, package);
            allocations = scope.count();
        }
        ASSERT_EQ(0, rc);
        EXPECT_EQ(0u, allocations);
        EXPECT_EQ(static_cast<int>(kPoints) + 1, package.path_params.pointCount);
        // Exactly 49 entries: the list is replaced by each parse, not appended to.
        ASSERT_EQ(kPoints, control->op_list.size());
        for (std::uint32_t k = 0; k < kPoints; ++k) EXPECT_EQ(firstIo + k, control->op_list[k].start_op.io);
        // segment() sets no trigger on the move itself, yet one entry is queued per accepted
        // parse.
        EXPECT_EQ(1, drainOps()) << "the move's own triggers";
    }
}

TEST_F(ParseSplineTest, WorkObjectFlag) {
    // Set to true first, because only then can keeping the flag be told from clearing it.
    GlobalValue::s_isEaxisUser = true;
    auto t = spline({fromStart(10, 0, 0)});
    ASSERT_EQ(0, control->parseMoveSpline(t, package));
    EXPECT_TRUE(GlobalValue::s_isEaxisUser) << "a move without its own work object keeps the flag";
    // From here the move brings its own work object, so the flag is worked out again from its name
    // instead of being carried over.
    t->getData().use_wobj = true;
    t->getData().wobj.setName("Wobjbasedonrail");
    ASSERT_EQ(0, control->parseMoveSpline(t, package));
    EXPECT_FALSE(GlobalValue::s_isEaxisUser) << "no configured scheme carries the named work object";
}

TEST_F(ParseSplineTest, WithoutTheArmSolverTheSplineIsRefused) {
    // The same single way-point is accepted in WorkObjectFlag, so the missing solver is the sole
    // cause of the refusal. The fixture's destructor puts the original pointer back.
    control->solver = nullptr;
    EXPECT_EQ(kSplineCode, control->parseMoveSpline(spline({fromStart(10, 0, 0)}), package));
    EXPECT_STREQ(kPathError, onlyError().detail);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
