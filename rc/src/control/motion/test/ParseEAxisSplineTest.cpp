/*
 * Feeds spline moves with external axes to parseMoveSPLineEAxis and checks the way-point table,
 * the axis tables beside it, the axis limits and the refusals. A fixture sets up two schemes, rail
 * and table, with known last planned positions; each test builds a task from way-points and target
 * records and parses it into the shared package. Column 0 of the tables is the start and the kept
 * way-points follow, in mm and degrees. Since package and queue are reused from case to case, the
 * operations are drained before each parse in the case loops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "EAxisFixture.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace parsetest;
using rc::control::MoveData;
using rc::control::MovePose;
using rc::control::MoveSPLineEAxisTask;

// Expected for a bad path, speed or acceleration. A bad blend radius and faults of the external
// axes are reported under codes of their own.
constexpr int kSplineCode = 0x00030004;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Flange of the last planned point (m); with no tool, work object or base
// frame it is also the start TCP.
constexpr double kFlange[3] = {0.5, 0.1, 0.6};

// A way-point relative to the start (mm, deg), in m and rad.
MovePose fromStart(double dx, double dy, double dz, double rz = 0) {
    // A dx of 10 gives (500 + 10) / 1000 = 0.51 m and an rz of 179 gives about 3.124 rad. The
    // other two angles stay 0, like those of the start.
    return {(kFlange[0] * 1000 + dx) / 1000, (kFlange[1] * 1000 + dy) / 1000, (kFlange[2] * 1000 + dz) / 1000,
            0.0, 0.0, rz / v::mbl::rad2deg};
}

// Installs its own solver in control for each test and puts the previous one back at the end. The
// last planned flange and axis positions set here are the start column and the values a scheme
// holds when it is not named.
class ParseEAxisSplineTest : public EAxisFixture {
protected:
    ParseEAxisSplineTest() : chain(iktest::build(iktest::armA())), arm(chain, 0.004) {
        saved = control->solver;
        control->solver = &arm;
        control->out_point.motion.flange_pos = v::mbl::Vector6{kFlange[0], kFlange[1], kFlange[2], 0, 0, 0};
        railAndTable();
        // Scheme, slot, position, then speed and acceleration. The 0.01 and 0.02 come back as the
        // start speed 10 and start acceleration 20 in the package; the four positions are what the
        // "every axis holds" case expects.
        lastAxis(0, 0, 0.5, 0.01, 0.02);
        lastAxis(0, 1, -0.25);
        lastAxis(1, 0, 0.7);
        lastAxis(1, 1, -1.1);
    }
    ~ParseEAxisSplineTest() override { control->solver = saved; }

    std::shared_ptr<MoveSPLineEAxisTask> task(const std::string& scheme, std::vector<MovePose> poses,
                                              std::vector<MovePose> targets) {
        auto t = std::make_shared<MoveSPLineEAxisTask>();
        MoveData& d = t->getData();
        // The second name must have no effect: with rail first, table is still expected to hold
        // and to be marked unused.
        if (!scheme.empty()) d.eaxis_scheme_name = {scheme, "table"};
        d.pose_data = std::move(poses);
        d.eaxis_pos_data = std::move(targets);
        d.eaxis_vel = {0.2};
        d.vel = 0.1;
        d.acc = 0.5;
        d.rad = 0.0;
        d.defined_acc = false;
        for (std::size_t i = 0; i < d.pose_data.size(); ++i) {
            rc::control::Op op;
            op.start_op.type = 1;
            // One trigger for each way-point, numbered from 1, including way-points the parser
            // will drop.
            op.start_op.io = static_cast<std::uint32_t>(i + 1);
            d.point_ops.push_back(op);
        }
        return t;
    }

    // Declared ahead of arm because arm is built from it.
    v::kdl::Chain chain;
    v::kdl::Solver6 arm;
    v::kdl::RobotSolver* saved = nullptr;
};

// A record has three values for each scheme position: rail, at 0, reads values 0 and 1, table, at
// 1, reads 3 and 4. The 9s are fillers that must not reach the package. A way-point 0.005 mm from
// its neighbour is dropped with its own record, so the -3.0 targets vanish and the next way-point
// keeps 1.2 and 0.5. An rz of -179 after 179 becomes 181, a turn of 2 degrees instead of 358.
TEST_F(ParseEAxisSplineTest, WayPointsCarryTheNamedSchemesTargets) {
    struct Case {
        const char* name;
        std::string scheme;
        std::vector<MovePose> poses;
        std::vector<MovePose> targets;
        int count;
        // Expected x (mm) and rz (deg) of the way-points after the start, and
        // the targets of slots 0 and 1 of rail and table (m or rad).
        std::vector<double> x, rz;
        std::vector<std::array<double, 4>> axes;
    };
    const std::vector<Case> cases = {
        {"rail named: its targets at each way-point, table holds", "rail",
         {fromStart(10, 0, 0), fromStart(20, 5, 0)},
         {{1.0, 0.4, 9, 9, 9, 9}, {1.2, 0.5, 9, 9, 9, 9}},
         3, {510, 520}, {0, 0}, {{1.0, 0.4, 0.7, -1.1}, {1.2, 0.5, 0.7, -1.1}}},
        {"table named: values 3 and 4 of each record", "table",
         {fromStart(10, 0, 0)}, {{9, 9, 9, 1.5, -0.5, 9}},
         2, {510}, {0}, {{0.5, -0.25, 1.5, -0.5}}},
        {"a coinciding way-point is dropped with its targets", "rail",
         {fromStart(10, 0, 0), fromStart(10.005, 0, 0), fromStart(20, 0, 0)},
         {{1.0, 0.4, 0, 0, 0, 0}, {-3.0, -3.0, 0, 0, 0, 0}, {1.2, 0.5, 0, 0, 0, 0}},
         3, {510, 520}, {0, 0}, {{1.0, 0.4, 0.7, -1.1}, {1.2, 0.5, 0.7, -1.1}}},
        {"angles kept within half a turn of the one before", "rail",
         {fromStart(10, 0, 0, 179), fromStart(20, 0, 0, -179)},
         {{1.0, 0.4, 0, 0, 0, 0}, {1.2, 0.5, 0, 0, 0, 0}},
         3, {510, 520}, {179, 181}, {{1.0, 0.4, 0.7, -1.1}, {1.2, 0.5, 0.7, -1.1}}},
        {"every way-point at the start: one point, no error", "rail",
         {fromStart(0, 0, 0), fromStart(0.004, 0, 0)}, {{1.0, 0.4, 0, 0, 0, 0}, {1.0, 0.4, 0, 0, 0, 0}},
         1, {}, {}, {}},
        {"no scheme named: every axis holds", "",
         {fromStart(10, 0, 0)}, {},
         2, {510}, {0}, {{0.5, -0.25, 0.7, -1.1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainOps();
        ASSERT_EQ(0, control->parseMoveSPLineEAxis(task(c.scheme, c.poses, c.targets), package));
        const auto& path = package.path_params;
        EXPECT_EQ(v::tpl::PATH_BSPLINE, path.pathType);
        EXPECT_EQ(2, path.rpyType);
        EXPECT_TRUE(path.eaxisMove);
        ASSERT_EQ(c.count, path.pointCount);
        EXPECT_NEAR(500.0, path.row(0)[0], 1e-6);
        EXPECT_NEAR(500.0, table(0, 0)[0], 1e-9);
        EXPECT_NEAR(0.7 * v::mbl::rad2deg, table(1, 0)[0], 1e-9);
        for (int m = 1; m < c.count; ++m) {
            // The expected lists leave out the start, so column m is compared with entry m - 1.
            // With a count of 1 the loop does not run and the empty lists are never indexed.
            const auto i = static_cast<std::size_t>(m - 1);
            EXPECT_NEAR(c.x[i], path.row(0)[m], 1e-6) << m;
            EXPECT_NEAR(c.rz[i], path.row(5)[m], 1e-6) << m;
            EXPECT_NEAR(c.axes[i][0] * 1000, table(0, 0)[m], 1e-9) << m;
            EXPECT_NEAR(c.axes[i][1] * 1000, table(0, 1)[m], 1e-9) << m;
            EXPECT_NEAR(c.axes[i][2] * v::mbl::rad2deg, table(1, 0)[m], 1e-9) << m;
            EXPECT_NEAR(c.axes[i][3] * v::mbl::rad2deg, table(1, 1)[m], 1e-9) << m;
        }
        // The first case fills column 2 with 1200; the second has two points and must find 0
        // there, so leftovers of a longer path are cleared.
        EXPECT_EQ(0.0, table(0, 0)[c.count]);
        EXPECT_EQ(0.0, table(0, 2)[0]);  // rail's free slot
        EXPECT_EQ(c.scheme == "rail", package.eaxis_scheme_used[0]);
        EXPECT_EQ(c.scheme == "table", package.eaxis_scheme_used[1]);
        // Records: names and axis counts stay, so the planner knows the axes.
        EXPECT_EQ("rail", package.eaxis_schemes[0].name);
        EXPECT_EQ(2, package.eaxis_schemes[1].dof);
        EXPECT_EQ(1, package.eaxis_schemes[0].active);
        // The task's speed of 0.2 goes to the named scheme alone; the other keeps its reference
        // speed. It is 200 mm/s on the rail but about 11.5 deg/s on the table.
        const double railSpeed = c.scheme == "rail" ? 0.2 : kAxisSpecs[0].refVelo;
        EXPECT_NEAR(railSpeed * 1000, package.eaxis_schemes[0].axes[0].motion.vmax, 1e-9);
        const double tableSpeed = c.scheme == "table" ? 0.2 : kAxisSpecs[2].refVelo;
        EXPECT_NEAR(tableSpeed * v::mbl::rad2deg, package.eaxis_schemes[1].axes[0].motion.vmax, 1e-9);
        EXPECT_NEAR(10.0, package.eaxis_schemes[0].axes[0].motion.v0, 1e-9);
        EXPECT_NEAR(20.0, package.eaxis_schemes[0].axes[0].motion.a0, 1e-9);
        // Compared with the configured limit as it stands, without the factor of 1000 that the
        // speeds get.
        EXPECT_DOUBLE_EQ(kAxisSpecs[1].upper, package.eaxis_schemes[0].axes[1].positionLimit[1]);
        // The whole per-point trigger list goes to the arm cycle.
        EXPECT_EQ(c.poses.size(), control->op_list.size());
        // The result is 1 for one, two or three way-points alike, although op_list has an entry
        // for each of them.
        EXPECT_EQ(1, drainOps());
    }
}

TEST_F(ParseEAxisSplineTest, RefusedMoves) {
    struct Case {
        const char* name;
        std::string scheme;
        std::vector<MovePose> poses;
        std::vector<MovePose> targets;
        int powered;  // axis left powered, -1 none
        double vel, acc, rad;
        int code;
        const char* detail;
    };
    const MovePose t0{1.0, 0.4, 0, 0, 0, 0};
    std::vector<MovePose> many;
    // Together with the start these would need 501 columns, one more than the table has.
    for (int i = 0; i < 500; ++i) many.push_back(fromStart(i + 1.0, 0, 0));
    // The first row is wrong in two ways, and the axis code shows which check comes first.
    // Neighbours 0.005 mm apart are refused here because the tool turns by 1 degree between them;
    // without the turn the second would just be dropped.
    const std::vector<Case> cases = {
        {"a named scheme's powered axis refuses before any way-point is read", "rail",
         {{kNaN, 0, 0, 0, 0, 0}}, {t0}, 1, 0.1, 0.5, 0.0, kEAxisCode, "Eaxis is not enabled"},
        {"fewer target records than way-points", "rail", {fromStart(10, 0, 0), fromStart(20, 0, 0)}, {t0}, -1,
         0.1, 0.5, 0.0, kSplineCode, "The path input error"},
        {"more way-points than the table holds", "", many, {}, -1, 0.1, 0.5, 0.0, kSplineCode,
         "The path input error"},
        {"a way-point that is no number", "", {fromStart(10, 0, kNaN)}, {}, -1, 0.1, 0.5, 0.0, kSplineCode,
         "The path input error"},
        {"neighbours at one position turning the tool", "", {fromStart(10, 0, 0), fromStart(10.005, 0, 0, 1)}, {},
         -1, 0.1, 0.5, 0.0, kSplineCode, "The path input error"},
        {"speed above 5 m/s", "", {fromStart(10, 0, 0)}, {}, -1, 5.001, 0.5, 0.0, kSplineCode,
         "Invalid velocity setting parameter"},
        {"acceleration 0", "", {fromStart(10, 0, 0)}, {}, -1, 0.1, 0.0, 0.0, kSplineCode,
         "Invalid acceleration setting parameter"},
        {"blend radius 50 m", "", {fromStart(10, 0, 0)}, {}, -1, 0.1, 0.5, 50.0, kBlendMoveCode,
         "Invalid blend radius setting parameter"},
        // lift's range is -0.5 to 0.5 m, at the second way-point here.
        {"a way-point's target beyond the axis's range", "rail", {fromStart(10, 0, 0), fromStart(20, 0, 0)},
         {t0, {1.0, 0.55, 0, 0, 0, 0}}, -1, 0.1, 0.5, 0.0, kEAxisCode, "Eaxis target over position limit,lift"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Power is restored before each case, so the one that leaves a single axis on does not
        // affect the next. With just axis 1 powered, rail's other axis is off, which is enough to
        // refuse the move.
        for (auto& a : controls) a->enable();
        if (c.powered >= 0) poweredOnly(c.powered);
        auto t = task(c.scheme, c.poses, c.targets);
        t->getData().vel = c.vel;
        t->getData().acc = c.acc;
        t->getData().rad = c.rad;
        // Empties the queue first, so that the zero after the refusal speaks for this move alone.
        drainOps();
        EXPECT_EQ(c.code, control->parseMoveSPLineEAxis(t, package));
        const rc::control::RCError e = onlyError();
        EXPECT_STREQ(c.detail, e.detail);
        EXPECT_TRUE(e.window);
        EXPECT_EQ(0, drainOps());
    }
}

TEST_F(ParseEAxisSplineTest, LimitsOfTheTableAndItsLastScheme) {
    // 499 way-points fill the 500 columns exactly.
    std::vector<MovePose> poses;
    for (int i = 0; i < 499; ++i) poses.push_back(fromStart(i + 1.0, 0, 0));
    ASSERT_EQ(0, control->parseMoveSPLineEAxis(task("", poses, {}), package));
    EXPECT_EQ(500, package.path_params.pointCount);
    // The last way-point is 499 mm from the start, so the last column reads 500 + 499 = 999.
    EXPECT_NEAR(999.0, package.path_params.row(0)[499], 1e-6);

    // A named scheme at position 2 would take its targets beyond a record.
    configure({scheme("rail", 0, {0, -1}), scheme("lift", 0, {1}), scheme("table", 1, {2, 3})});
    // Discards whatever configure reported, so that onlyError below sees the error of the parse.
    drainErrors();
    EXPECT_EQ(kSplineCode, control->parseMoveSPLineEAxis(task("table", {fromStart(10, 0, 0)}, {{0, 0, 0, 0, 0, 0}}),
                                                         package));
    EXPECT_STREQ("The path input error", onlyError().detail);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
