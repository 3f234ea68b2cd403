/*
 * Checks how moves that involve external axes become a trajectory package: scheme records,
 * way-point tables, speeds, blending and refusals. The first group calls the record builder
 * directly; the joint-space and Cartesian groups build a task, pass it to a controller parse
 * method and read the result from the shared package. Start positions come from the controller's
 * out_point, filled by lastAxis, and the expected values are converted from m and rad to mm and
 * deg. The package, operation queue, error records and global flags outlive one table row, so the
 * loops refill or drain those they depend on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "EAxisFixture.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"

namespace {

using namespace parsetest;
using rc::control::GlobalValue;
using rc::control::MoveData;
using Steps = rc::control::MoveControl6NewParseSteps;

// Matches none of the positions or zeros expected in the tables, so a column that was not
// rewritten shows up as a failure.
constexpr double kStale = 7.0;

// ---------------------------------------------------------------- scheme records

class SchemeRecordsTest : public EAxisFixture {};

// Runs the builder twice over the same package with different column counts. The first row fills 2
// columns and the second 5, and the columns after them must be zero up to column 499. Rail sits at
// 0.5 m and -0.25 m, so its rows hold 500 and -250; the table's 0.7 rad becomes about 40.1.
TEST_F(SchemeRecordsTest, HeldSchemesDescribeAxesAndHoldPositions) {
    struct Case {
        const char* name;
        int columns;
        bool limits;
    };
    const std::vector<Case> cases = {
        {"jog: start and target column, no limits", 2, false},
        {"replay: every way-point column, reference limits", 5, true},
    };
    railAndTable();
    // The first index is the scheme, the second the axis slot: rail's two axes in m, then the
    // table's two in rad.
    const double pos[2][2] = {{0.5, -0.25}, {0.7, -1.1}};
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < 2; ++k) lastAxis(s, k, pos[s][k], 0.3, 0.4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier move's table content must not survive.
        for (int r = 0; r < 6; ++r) std::fill(package.path_params.row(kFirstEAxisTable + r),
                                               package.path_params.row(kFirstEAxisTable + r) + 500, kStale);
        package.eaxis_scheme_used[0] = true;
        // The rows dirtied above are three slots for each of two schemes, so the free slot's row
        // has to be cleared too, and the used flag of scheme 0 has to go back to false.
        Steps::schemeRecords(package, control->out_point, c.columns, c.limits);
        EXPECT_EQ(2, package.eaxis_scheme_count);
        const char* names[2] = {"rail", "table"};
        const int firstAxis[2] = {0, 2};
        for (int s = 0; s < 2; ++s) {
            const auto& r = package.eaxis_schemes[s];
            EXPECT_FALSE(package.eaxis_scheme_used[s]);
            EXPECT_EQ(names[s], r.name);
            EXPECT_EQ(2, r.dof);
            EXPECT_EQ(1, r.active);
            EXPECT_EQ(s, r.type);
            EXPECT_EQ(1, r.install);
            EXPECT_NEAR(100.0, r.base[0], 1e-9);
            EXPECT_NEAR(-200.0, r.base[1], 1e-9);
            EXPECT_NEAR(0.2 * 180.0 / v::mbl::PI, r.base[5], 1e-9);
            for (int k = 0; k < 2; ++k) {
                const AxisSpec& a = kAxisSpecs[firstAxis[s] + k];
                const double u = unit(a.type);
                EXPECT_EQ(a.type, r.axes[k].axisType);
                // The dh entries are compared without a unit factor, unlike base and the axis
                // motion values: slot 0 expects 0.01 and 0, slot 1 expects 0.02 and -0.3.
                EXPECT_DOUBLE_EQ(0.01 * (k + 1), r.dh[k][0]);
                EXPECT_DOUBLE_EQ(-0.3 * k, r.dh[k][3]);
                EXPECT_NEAR(pos[s][k] * u, r.axes[k].motion.p0, 1e-9);
                // Without limits the record must hold zeros, not the reference values.
                EXPECT_NEAR(c.limits ? a.refVelo * u : 0.0, r.axes[k].motion.vmax, 1e-9);
                EXPECT_NEAR(c.limits ? a.refAcc * u : 0.0, r.axes[k].motion.amax, 1e-9);
                EXPECT_NEAR(c.limits ? a.refJerk * u : 0.0, r.axes[k].motion.jmax, 1e-9);
                // ASSERT ends the test at the first wrong column, which keeps one bad row from
                // printing up to 500 failures; the streamed number tells which column it was.
                for (int col = 0; col < 500; ++col)
                    ASSERT_NEAR(col < c.columns ? pos[s][k] * u : 0.0, table(s, k)[col], 1e-9) << col;
            }
            // Slot 2 is free: a zero table and a cleared axis entry.
            EXPECT_EQ(0, r.axes[2].axisType);
            EXPECT_EQ(0.0, r.axes[2].motion.p0);
            for (int col = 0; col < 500; ++col) ASSERT_EQ(0.0, table(s, 2)[col]);
        }
    }
}

// Covers an empty list, a refused scheme and a list that is too long. A refused scheme still
// occupies its index and still counts, so the scheme after it stays at record 1; with four
// configured schemes the count stops at 3.
TEST_F(SchemeRecordsTest, ConfigurationsOutsideTheUsualPair) {
    struct Case {
        const char* name;
        int schemes;        // how many to configure
        bool firstValid;    // false: scheme 0's configuration was refused
        int count;          // expected scheme count
    };
    const std::vector<Case> cases = {
        {"no scheme configured", 0, true, 0},
        {"an invalid scheme keeps a cleared record", 2, false, 2},
        {"more schemes than the package holds", 4, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<rc::control::EAxisScheme>> list;
        for (int i = 0; i < c.schemes; ++i) {
            if (i == 0 && !c.firstValid) {
                // Built by hand, not through scheme(), because its configuration has to fail: the
                // parameters stay at their defaults. this->list is the fixture's axis list, hidden
                // here by the local vector of schemes.
                auto bad = std::make_shared<PlacedScheme>(this->list, 0.004);
                bad->setEAxisSchemeName("bad");
                rc::control::EAxisScheme::EAxisSchemeParam p;
                EXPECT_NE(0, bad->setEAxisSchemeParam(p));  // no slot bound
                list.push_back(bad);
            } else {
                list.push_back(scheme("s" + std::to_string(i), 0, {i % 2}));
            }
        }
        drainErrors();
        configure(list);
        package = v::rtl::trajPlanPackage();
        package.eaxis_schemes[0].name = "stale";
        // The package is new for each row, but record 0 gets a name first, so an empty name
        // afterwards shows that the builder cleared the record.
        Steps::schemeRecords(package, control->out_point, 2, false);
        EXPECT_EQ(c.count, package.eaxis_scheme_count);
        if (!c.firstValid) {
            EXPECT_TRUE(package.eaxis_schemes[0].name.empty());
            EXPECT_EQ(0, package.eaxis_schemes[0].active);
            EXPECT_EQ("s1", package.eaxis_schemes[1].name);
        }
        if (c.schemes == 0) {
            EXPECT_TRUE(package.eaxis_schemes[0].name.empty());
        }
    }
}

// The motion controller's re-seed after rail's axes swapped places: while
// the arm cycle holds those places, they start where they are held, even
// when the commands still carry the old set-points' values; the table,
// unchanged, starts from its commands; the seed carries the lists'
// revision, so its set-points end the holds.
TEST_F(SchemeRecordsTest, ReSeedStartsHeldPlacesWhereTheyAreHeld) {
    // The order matters: the state takes the current lists and is matched to their revision first,
    // so that the later swap counts as a change and rail's places become held.
    railAndTable();
    rc::control::eaxisSchemesInput(&state);
    rc::control::holdChangedEAxisPlaces(rc::control::publishedEAxisSchemeRevision(), state);
    configure({scheme("rail", 0, {1, 0, -1}), scheme("table", 1, {2, 3, -1})});
    rc::control::eaxisSchemesInput(&state);  // the cycle's take of the change
    // The old set-points' rows, written after the take.
    state.eaxisCommandPosition = {0.25, -0.05, 0.0, 0.3, 0.2, 0.0, 0.0, 0.0, 0.0};
    state.eaxisCommandVelocity.fill(0.1);
    // Each scheme has three places in the command array, so rail owns indexes 0 to 2 and the table
    // 3 to 5. The table therefore seeds 0.3 and 0.2 with speed 0.1, while rail must ignore 0.25,
    // -0.05 and the speed, and start at rest where its axes are.
    ASSERT_EQ(0, control->config());
    const v::rtl::TrajPlanResult& seeded = control->cur_point.motion;
    EXPECT_EQ(rc::control::publishedEAxisSchemeRevision(), control->cur_point.eaxis_layout);
    EXPECT_EQ(list[1]->getPosition(), seeded.eaxis_states[0].pos(0));  // lift, now at rail's first place
    EXPECT_EQ(list[0]->getPosition(), seeded.eaxis_states[0].pos(1));  // track
    EXPECT_EQ(0.0, seeded.eaxis_states[0].vel(0));
    EXPECT_EQ(0.0, seeded.eaxis_states[0].vel(1));
    EXPECT_EQ(0.3, seeded.eaxis_states[1].pos(0));
    EXPECT_EQ(0.2, seeded.eaxis_states[1].pos(1));
    EXPECT_EQ(0.1, seeded.eaxis_states[1].vel(0));
    // Passing the revision stored in the seed releases the holds, so a query for place 0 must now
    // report none.
    rc::control::holdChangedEAxisPlaces(control->cur_point.eaxis_layout, state);
    double held = 0.0;
    EXPECT_FALSE(rc::control::heldEAxisCommand(false, 0, held));
}

// Record order follows the virtual list, so the turning scheme comes first. Its 0.4 rad becomes
// about 22.9 deg and the track's -0.2 m becomes -200 mm. The name and the active flag stay unset
// in these records, unlike in the ones schemeRecords fills.
TEST_F(SchemeRecordsTest, VirtualSchemesOfTheOnlinePlanner) {
    auto turn = scheme("virtual_turn_scheme", 1, {2});
    auto track = scheme("virtual_track_scheme", 0, {0});
    GlobalValue::s_virtual_eaxis_scheme = {turn, track};
    handOverSchemes();
    control->out_point.motion.virtual_eaxis_states[0].pos(0) = 0.4;   // rad
    control->out_point.motion.virtual_eaxis_states[1].pos(0) = -0.2;   // m
    Steps::onlineSchemeRecords(package, control->out_point);
    EXPECT_EQ(2, package.online_eaxis_scheme_count);
    const auto& v0 = package.online_eaxis_schemes[0];
    const auto& v1 = package.online_eaxis_schemes[1];
    EXPECT_EQ(1, v0.dof);
    EXPECT_TRUE(v0.name.empty());
    EXPECT_EQ(0, v0.active);
    EXPECT_EQ(1, v0.axes[0].axisType);
    EXPECT_NEAR(0.4 * v::mbl::rad2deg, v0.axes[0].motion.p0, 1e-9);
    EXPECT_NEAR(-200.0, v1.axes[0].motion.p0, 1e-9);
    EXPECT_NEAR(100.0, v1.base[0], 1e-9);
}

// ---------------------------------------------------------------- joint-space moves

enum class JointKind { kPercent, kAbsolute, kHold, kSingle };

// Puts both schemes at known positions and gives one entry point, parse, for the four joint-space
// move kinds, so the tests can state the kind as table data. Track also gets a speed of 0.01 and
// an acceleration of 0.02, which must reach the package as 10 and 20.
class ParseEAxisJointTest : public EAxisFixture {
protected:
    ParseEAxisJointTest() {
        railAndTable();
        lastAxis(0, 0, 0.5, 0.01, 0.02);
        lastAxis(0, 1, -0.25);
        lastAxis(1, 0, 0.7);
        lastAxis(1, 1, -1.1);
    }

    // Gives the task a valid arm part, so that a test varies little more than the external-axis
    // lists. Speed and acceleration are percentages here; parse replaces both for the absolute
    // move, whose speed is in rad/s.
    template <class T>
    std::shared_ptr<T> task(const std::vector<std::string>& names, const std::vector<rc::control::MovePose>& pos,
                            const std::vector<double>& vel) {
        auto t = std::make_shared<T>();
        MoveData& d = t->getData();
        d.target_pos = {0.2, -0.1, 0.4, 0.0, 0.3, -0.5, 0.0};
        d.vel = 50.0;
        d.acc = 50.0;
        d.rad = 0.0;
        d.eaxis_scheme_name = names;
        d.eaxis_pos = pos;
        d.eaxis_vel = vel;
        return t;
    }

    // A negative speed keeps the default of the kind: 50 percent, or 1 rad/s for the absolute
    // move. The holding and single-axis kinds do not look at speed. The result is the parse
    // method's return code, 0 on success.
    int parse(JointKind kind, const std::vector<std::string>& names, const std::vector<rc::control::MovePose>& pos,
              const std::vector<double>& vel, double rad = 0.0, double speed = -1.0) {
        switch (kind) {
            case JointKind::kPercent: {
                auto t = task<rc::control::MovejEAxisTask>(names, pos, vel);
                t->getData().rad = rad;
                if (speed >= 0) t->getData().vel = speed;
                return control->parseMoveJEAxis(t, package);
            }
            case JointKind::kAbsolute: {
                auto t = task<rc::control::Movej2EAxisTask>(names, pos, vel);
                t->getData().vel = speed >= 0 ? speed : 1.0;
                t->getData().acc = 2.0;
                t->getData().rad = rad;
                return control->parseMoveJ2EAxis(t, package);
            }
            case JointKind::kHold: {
                auto t = task<rc::control::MoveEAxisTask>(names, pos, vel);
                t->getData().rad = rad;
                return control->parseMoveEAxis(t, package);
            }
            case JointKind::kSingle: {
                auto t = task<rc::control::MoveSingleEAxisTask>(names, pos, vel);
                t->getData().single_eaxis_name = "lift";
                t->getData().rad = rad;
                return control->parseMoveSingleEAxis(t, package);
            }
        }
        return -1;
    }
};

// All four kinds yield a two-point joint path, with the start in column 0 and the target in column
// 1. Speeds and targets are matched to schemes by name, not by position: for the names table, rail
// with speeds 0.5, 0.2, rail must get 0.2 and the table 0.5. A scheme that is not named holds its
// start in both columns and uses its reference speed.
TEST_F(ParseEAxisJointTest, NamedSchemesMoveToTheirTargets) {
    struct Case {
        const char* name;
        JointKind kind;
        std::vector<std::string> names;
        std::vector<rc::control::MovePose> pos;
        std::vector<double> vel;
        bool armMoves;
        bool eaxisOnly;
        // Expected column 1 of rail's and table's slots 0 and 1 (m, rad),
        // speeds of the two schemes' axes (m/s or rad/s, 0: reference speed),
        // and the moved flags.
        double target[2][2];
        double speed[2];
        bool used[2];
    };
    const rc::control::MovePose railTo{1.0, 0.4, 9.0, 0, 0, 0};
    const rc::control::MovePose tableTo{1.5, -0.5, 9.0, 0, 0, 0};
    const rc::control::MovePose other{-1.0, -1.0, -1.0, 0, 0, 0};
    // The single-axis row gives lift's target as the first pose value, although lift is the
    // scheme's second axis. Track then gets 0.45, the value set on cur_point below, and the speed
    // of 0.1 applies to both rail axes. An unknown name is accepted, not refused: the move still
    // parses, with eaxisMove set and no scheme marked as used. A speed of 0.5e-4 counts as not
    // given, like 0.
    const std::vector<Case> cases = {
        {"percent move, rail named", JointKind::kPercent, {"rail"}, {railTo}, {0.5}, true, false,
         {{1.0, 0.4}, {0.7, -1.1}}, {0.5, 0.0}, {true, false}},
        {"absolute move, table named, speed 0 takes the reference", JointKind::kAbsolute, {"table"}, {tableTo}, {0.0},
         true, false, {{0.5, -0.25}, {1.5, -0.5}}, {0.0, 0.0}, {false, true}},
        {"arm holds, both named, table with 0.5 rad/s", JointKind::kHold, {"table", "rail"}, {tableTo, railTo},
         {0.5, 0.2}, false, true, {{1.0, 0.4}, {1.5, -0.5}}, {0.2, 0.5}, {true, true}},
        {"a scheme listed twice takes its first entry", JointKind::kPercent, {"rail", "rail"}, {railTo, other},
         {0.5, 0.1}, true, false, {{1.0, 0.4}, {0.7, -1.1}}, {0.5, 0.0}, {true, false}},
        {"an unknown name moves nothing", JointKind::kAbsolute, {"gantry"}, {other}, {0.5}, true, false,
         {{0.5, -0.25}, {0.7, -1.1}}, {0.0, 0.0}, {false, false}},
        {"speed just below the bound takes the reference", JointKind::kHold, {"rail"}, {railTo}, {0.5e-4}, false,
         true, {{1.0, 0.4}, {0.7, -1.1}}, {0.0, 0.0}, {true, false}},
        {"single axis: lift to its target, track to the point under assembly", JointKind::kSingle, {"rail"},
         {{0.3, 0, 0, 0, 0, 0}}, {0.1}, false, true, {{0.45, 0.3}, {0.7, -1.1}}, {0.1, 0.0}, {true, false}},
    };
    const auto& jp = model.motionPara.joint_para;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drainOps();
        // The point under assembly has track a little further on.
        control->cur_point.motion.eaxis_states[0].pos(0) = 0.45;
        // Lift differs on the point under assembly too, yet the start column must still show -0.25
        // from out_point.
        control->cur_point.motion.eaxis_states[0].pos(1) = -0.2;
        ASSERT_EQ(0, parse(c.kind, c.names, c.pos, c.vel));
        const auto& path = package.path_params;
        EXPECT_EQ(v::tpl::PATH_JOINT2, path.pathType);
        EXPECT_EQ(2, path.pointCount);
        EXPECT_TRUE(path.eaxisMove);
        EXPECT_EQ(c.eaxisOnly, path.eaxisOnly);
        const double start[6] = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
        const double armTarget[6] = {0.2, -0.1, 0.4, 0.0, 0.3, -0.5};
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(start[i] * v::mbl::rad2deg, path.row(i)[0], 1e-9);
            EXPECT_NEAR((c.armMoves ? armTarget[i] : start[i]) * v::mbl::rad2deg, path.row(i)[1], 1e-9);
        }
        if (!c.armMoves) {
            // A holding arm takes its joint speed limits from the model's defaults, converted to
            // deg/s, rather than from the task's 50 percent.
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(jp.joint_default_velo[static_cast<std::size_t>(i)] * v::mbl::rad2deg,
                            package.motion_params.input[i].vmax, 1e-9);
        }
        const double startPos[2][2] = {{0.5, -0.25}, {0.7, -1.1}};
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(c.used[s], package.eaxis_scheme_used[s]);
            for (int k = 0; k < 2; ++k) {
                const AxisSpec& a = kAxisSpecs[2 * s + k];
                const double u = unit(a.type);
                const auto& m = package.eaxis_schemes[s].axes[k].motion;
                EXPECT_NEAR(startPos[s][k] * u, table(s, k)[0], 1e-9);
                EXPECT_NEAR(c.target[s][k] * u, table(s, k)[1], 1e-9);
                EXPECT_EQ(0.0, table(s, k)[2]);
                // A given speed is one number for the whole scheme, so both its axes get it: 0.5
                // m/s becomes 500 mm/s on track and on lift.
                EXPECT_NEAR((c.speed[s] > 0 ? c.speed[s] : a.refVelo) * u, m.vmax, 1e-9);
                EXPECT_NEAR(a.refAcc * u, m.amax, 1e-9);
                EXPECT_NEAR(a.refJerk * u, m.jmax, 1e-9);
                EXPECT_NEAR(startPos[s][k] * u, m.p0, 1e-9);
                // Limits are compared in m and rad without the unit factor, while the motion
                // values beside them are in mm and deg.
                EXPECT_DOUBLE_EQ(a.lower, package.eaxis_schemes[s].axes[k].positionLimit[0]);
                EXPECT_DOUBLE_EQ(a.upper, package.eaxis_schemes[s].axes[k].positionLimit[1]);
            }
        }
        EXPECT_NEAR(0.01 * 1000, package.eaxis_schemes[0].axes[0].motion.v0, 1e-9);
        EXPECT_NEAR(0.02 * 1000, package.eaxis_schemes[0].axes[0].motion.a0, 1e-9);
        EXPECT_EQ(1, drainOps());
    }
}

// The rows share one package and the blended move comes first, so the next row also shows that its
// radius of 50 mm is cleared. A positive radius on a holding or single-axis move is accepted and
// ignored, not refused.
TEST_F(ParseEAxisJointTest, BlendOfEachKind) {
    struct Case {
        const char* name;
        JointKind kind;
        double rad;
        bool blended;
        double radius;  // mm
    };
    const std::vector<Case> cases = {
        {"percent move blends in mm", JointKind::kPercent, 0.05, true, 50.0},
        {"absolute move without radius", JointKind::kAbsolute, 0.0, false, 0.0},
        {"arm holding never blends", JointKind::kHold, 0.05, false, 0.0},
        {"single axis never blends", JointKind::kSingle, 0.05, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, parse(c.kind, {"rail"}, {{0.1, 0.1, 0, 0, 0, 0}}, {0.1}, c.rad));
        EXPECT_EQ(c.blended, package.blend_params.blendEnabled);
        EXPECT_NEAR(c.radius, package.blend_params.blendRadius, 1e-9);
    }
}

// The parse result, the error record and the queue have to agree: the returned code equals the
// record's code, exactly one record with a STOP event exists, and no operation is queued.
TEST_F(ParseEAxisJointTest, RefusalsRaiseTheirRecordAndQueueNothing) {
    // A speed of -1 keeps the default of the kind. The window flag depends on the kind as well: a
    // negative radius gives false for the percent move and true for the holding one.
    struct Case {
        const char* name;
        JointKind kind;
        int powered;  // axis left powered but not enabled, -1 none
        std::vector<std::string> names;
        std::vector<rc::control::MovePose> pos;
        std::vector<double> vel;
        double rad;
        double speed;
        int code;
        const char* detail;
        bool window;
    };
    // Lies within the limits of both schemes, so a row that uses it is refused for what it breaks
    // on purpose.
    const rc::control::MovePose to{0.1, 0.1, 0, 0, 0, 0};
    // The powered column counts axes as track 0, lift 1, turn 2 and tilt 3. One axis that is not
    // enabled blocks its whole scheme: track stops a single-axis move of lift. A negative radius
    // is refused for the holding move although that kind does not blend. Infinity lies above
    // lift's limit too, yet the expected detail is the invalid pose, so the number check has to
    // win over the limit check.
    const std::vector<Case> cases = {
        {"named scheme with a powered axis", JointKind::kPercent, 1, {"rail"}, {to}, {0.1}, 0.0, -1, kEAxisCode,
         "Eaxis is not enabled", true},
        {"holding move, powered axis", JointKind::kHold, 3, {"table"}, {to}, {0.1}, 0.0, -1, kEAxisCode,
         "Eaxis is not enabled", true},
        {"single axis: another axis of the scheme powered", JointKind::kSingle, 0, {"rail"}, {to}, {0.1}, 0.0, -1,
         kEAxisCode, "Eaxis is not enabled", true},
        {"negative radius, percent", JointKind::kPercent, -1, {"rail"}, {to}, {0.1}, -0.001, -1, kBlendMoveCode,
         "Invalid blend radius setting parameter", false},
        {"negative radius, holding", JointKind::kHold, -1, {"rail"}, {to}, {0.1}, -0.001, -1, kBlendMoveCode,
         "Invalid blend radius setting parameter", true},
        {"percent speed 0", JointKind::kPercent, -1, {"rail"}, {to}, {0.1}, 0.0, 0.0, kSingleMoveCode,
         "Invalid velocity setting parameter", false},
        {"percent speed above 100", JointKind::kPercent, -1, {"rail"}, {to}, {0.1}, 0.0, 100.5, kSingleMoveCode,
         "Invalid velocity setting parameter", false},
        {"absolute speed above 500 deg/s", JointKind::kAbsolute, -1, {"rail"}, {to}, {0.1}, 0.0, 501.0 / v::mbl::rad2deg,
         kSingleMoveCode, "Invalid velocity setting parameter", true},
        {"fewer targets than names", JointKind::kPercent, -1, {"rail", "table"}, {to}, {0.1, 0.1}, 0.0, -1,
         kSingleMoveCode, "Invalid target pose parameter", true},
        {"fewer speeds than names", JointKind::kHold, -1, {"rail", "table"}, {to, to}, {0.1}, 0.0, -1,
         kSingleMoveCode, "Invalid target pose parameter", true},
        {"single axis without any name", JointKind::kSingle, -1, {}, {}, {}, 0.0, -1, kSingleMoveCode,
         "Invalid target pose parameter", true},
        {"a target that is no number", JointKind::kAbsolute, -1, {"table"},
         {{0.1, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0}}, {0.1}, 0.0, -1, kSingleMoveCode,
         "Invalid target pose parameter", true},
        {"single axis: its target is no number", JointKind::kSingle, -1, {"rail"},
         {{std::numeric_limits<double>::infinity(), 0, 0, 0, 0, 0}}, {0.1}, 0.0, -1, kSingleMoveCode,
         "Invalid target pose parameter", true},
        // Position limits: track -2 to 3 m, lift -0.5 to 0.5 m, turn and
        // tilt -3.1 to 3.1 and -1.5 to 1.5 rad.
        {"lift above its upper limit", JointKind::kPercent, -1, {"rail"}, {{1.0, 0.5001, 0, 0, 0, 0}}, {0.1}, 0.0,
         -1, kEAxisCode, "Eaxis target over position limit,lift", true},
        {"track below its lower limit, arm holding", JointKind::kHold, -1, {"rail"}, {{-2.01, 0, 0, 0, 0, 0}},
         {0.1}, 0.0, -1, kEAxisCode, "Eaxis target over position limit,track", true},
        {"tilt beyond its limit, the second named scheme", JointKind::kAbsolute, -1, {"rail", "table"},
         {to, {0.0, -1.6, 0, 0, 0, 0}}, {0.1, 0.1}, 0.0, -1, kEAxisCode, "Eaxis target over position limit,tilt",
         true},
        {"single axis: lift beyond its limit", JointKind::kSingle, -1, {"rail"}, {{-0.6, 0, 0, 0, 0, 0}}, {0.1}, 0.0,
         -1, kEAxisCode, "Eaxis target over position limit,lift", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have left one axis powered only, so all are enabled again before this
        // row's state is set.
        for (auto& a : controls) a->enable();
        if (c.powered >= 0) poweredOnly(c.powered);
        drainOps();
        EXPECT_EQ(c.code, parse(c.kind, c.names, c.pos, c.vel, c.rad, c.speed));
        const rc::control::RCError e = onlyError();
        EXPECT_EQ(static_cast<std::uint32_t>(c.code), e.code);
        EXPECT_STREQ(c.detail, e.detail);
        EXPECT_EQ(c.window, e.window);
        EXPECT_EQ(rc::control::RCError::STOP, e.event);
        EXPECT_EQ(0, drainOps());
    }
}

// ---------------------------------------------------------------- Cartesian moves

enum class CartKind { kLine, kTcp, kArc };

// Adds a flange pose in m and rad to the axis positions; it is the arm's start for these moves, so
// x of 0.5 must appear as 500 in column 0.
class ParseEAxisCartTest : public EAxisFixture {
protected:
    ParseEAxisCartTest() {
        railAndTable();
        lastAxis(0, 0, 0.5);
        lastAxis(0, 1, -0.25);
        lastAxis(1, 0, 0.7);
        lastAxis(1, 1, -1.1);
        control->out_point.motion.flange_pos = v::mbl::Vector6{0.5, 0.1, 0.6, 3.1, 0.05, -0.4};
    }
    // Each named scheme gets the same target, 1.0 and 0.4, and speed 0.2, which keeps the three
    // lists at equal length. The one target_pose serves as a pose for line and arc and as an
    // increment for the tool move.
    template <class T>
    std::shared_ptr<T> task(const std::vector<std::string>& names) {
        auto t = std::make_shared<T>();
        MoveData& d = t->getData();
        d.target_pose = {0.4, -0.1, 0.3, 3.0, -0.2, 1.2};
        d.cross_pose = {0.45, 0.0, 0.5, 3.0, -0.1, 0.4};
        d.vel = 0.2;
        d.acc = 1.0;
        d.rad = 0.01;
        d.defined_acc = false;
        d.eaxis_scheme_name = names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            d.eaxis_pos.push_back({1.0, 0.4, 0, 0, 0, 0});
            d.eaxis_vel.push_back(0.2);
        }
        return t;
    }
    int parse(CartKind kind, const std::vector<std::string>& names, const std::string& wobj = "",
              bool useWobj = false) {
        auto fill = [&](MoveData& d) {
            d.wobj.setName(wobj);
            d.use_wobj = useWobj;
        };
        switch (kind) {
            case CartKind::kLine: {
                auto t = task<rc::control::MovelEAxisTask>(names);
                fill(t->getData());
                return control->parseMovelEAxis(t, package);
            }
            case CartKind::kTcp: {
                auto t = task<rc::control::MoveTcpEAxisTask>(names);
                fill(t->getData());
                return control->parseMoveTcpEAxis(t, package);
            }
            case CartKind::kArc: {
                auto t = task<rc::control::MoveArcEAxisTask>(names);
                fill(t->getData());
                return control->parseMoveArcEAxis(t, package);
            }
        }
        return -1;
    }
};

// An arc has a way-point between start and target, so its target moves from column 1 to column 2.
// The named scheme waits at its start for that point: track reads 500, 500, 1000 for an arc and
// 500, 1000, 0 for a line. The table, not named, repeats about 40.1 over the way-points in use.
TEST_F(ParseEAxisCartTest, ColumnsOfNamedAndHeldSchemes) {
    struct Case {
        const char* name;
        CartKind kind;
        v::tpl::PathType type;
        int points;
        int targetColumn;
    };
    const std::vector<Case> cases = {
        {"line", CartKind::kLine, v::tpl::PATH_LINE, 2, 1},
        {"tool increment", CartKind::kTcp, v::tpl::PATH_LINE_TCP, 2, 1},
        {"arc", CartKind::kArc, v::tpl::PATH_ARC, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, parse(c.kind, {"rail"}));
        const auto& path = package.path_params;
        EXPECT_EQ(c.type, path.pathType);
        EXPECT_EQ(c.points, path.pointCount);
        EXPECT_EQ(2, path.rpyType);
        EXPECT_TRUE(path.eaxisMove);
        EXPECT_FALSE(path.eaxisOnly);
        // The arm's target column holds the task's pose (an increment for the
        // tool move), in mm and deg.
        EXPECT_NEAR(400.0, path.row(0)[c.targetColumn], 1e-9);
        EXPECT_NEAR(1.2 * v::mbl::rad2deg, path.row(5)[c.targetColumn], 1e-9);
        EXPECT_NEAR(500.0, path.row(0)[0], 1e-9);
        EXPECT_TRUE(package.eaxis_scheme_used[0]);
        EXPECT_FALSE(package.eaxis_scheme_used[1]);
        // rail: start up to the target column, then the target; table holds.
        const double railTarget[2] = {1000.0, 400.0};
        const double railStart[2] = {500.0, -250.0};
        const double tableStart[2] = {0.7 * v::mbl::rad2deg, -1.1 * v::mbl::rad2deg};
        for (int k = 0; k < 2; ++k) {
            for (int col = 0; col < 3; ++col) {
                const double rail = col < c.targetColumn ? railStart[k] : (col == c.targetColumn ? railTarget[k] : 0.0);
                const double table = col < c.points ? tableStart[k] : 0.0;
                EXPECT_NEAR(rail, this->table(0, k)[col], 1e-9) << col;
                EXPECT_NEAR(table, this->table(1, k)[col], 1e-9) << col;
            }
            EXPECT_NEAR(200.0, package.eaxis_schemes[0].axes[k].motion.vmax, 1e-9);
        }
        EXPECT_NEAR(10.0, package.blend_params.blendRadius, 1e-9);
        EXPECT_TRUE(package.blend_params.blendEnabled);
        // Path limits of a Cartesian move.
        EXPECT_EQ(4, package.motion_params.axis_count);
        // This 200 comes from the task's vel of 0.2 m/s; the equal number on the rail axes comes
        // from eaxis_vel.
        EXPECT_NEAR(200.0, package.motion_params.input[0].vmax, 1e-9);
    }
}

// Tests when a Cartesian move may change the global s_isEaxisUser. The rows that expect no change
// start with the flag true and, apart from the one without a work object, name one that clears the
// flag for an arc, so an unwanted write would be seen.
TEST_F(ParseEAxisCartTest, WorkObjectCarriedByASchemeAndRefusals) {
    // The rail is mounted apart from the robot (install 0), so it can carry
    // work objects.
    configure({scheme("rail", 0, {0, 1, -1}, 0), scheme("table", 1, {2, 3, -1})});
    struct Case {
        const char* name;
        CartKind kind;
        bool flagBefore;
        const char* wobj;
        bool useWobj;
        int powered;
        int code;
        bool flagAfter;
    };
    const std::vector<Case> cases = {
        {"line naming the rail's work object sets the flag", CartKind::kLine, false, "Wobjbasedonrail", true, -1, 0,
         true},
        {"arc with its own work object clears it", CartKind::kArc, true, "part", true, -1, 0, false},
        {"line without a work object keeps it", CartKind::kLine, true, "", false, -1, 0, true},
        {"the tool move leaves the flag alone", CartKind::kTcp, true, "part", true, -1, 0, true},
        {"a refused move leaves the flag alone", CartKind::kLine, true, "part", true, 0, kEAxisCode, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& a : controls) a->enable();
        if (c.powered >= 0) poweredOnly(c.powered);
        GlobalValue::s_isEaxisUser = c.flagBefore;
        drainOps();
        EXPECT_EQ(c.code, parse(c.kind, {"rail"}, c.wobj, c.useWobj));
        EXPECT_EQ(c.flagAfter, GlobalValue::s_isEaxisUser.load());
        EXPECT_EQ(c.code == 0 ? 1 : 0, drainOps());
        drainErrors();
    }
}

}  // namespace
