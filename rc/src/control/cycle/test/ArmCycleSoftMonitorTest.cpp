// The soft safety limits of the legacy board: the Run limits held for 250
// ticks after the board leaves Run, joint position crossings reported once,
// tool points and the elbow against safety planes with a 5 mm report and a
// 10 mm release margin, the plane's side rule, the axis check, and the
// release thresholds of a latched speed violation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "AllocCounter.h"
#include "SafetyMonitorFixture.h"
#include "control/base/LanguageTable.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace rc::control::cycletest {
namespace { namespace BRIX_UNITY_ID {
namespace {

using v::mbl::deg2rad;
// Key under which SetUp stores the translation below. The tests expect the translated form as the
// message of tool point reports and this raw key as the message of elbow reports.
constexpr const char* kTitle = "Safety soft protection triggered";
constexpr const char* kTranslatedTitle = "soft protection (translated)";

// Fixture with one arm in Run, its drives enabled, and limits simple enough to work out by hand.
// The arm keeps its latches between ticks, so tests whose cases must not affect each other build a
// fresh MonitorArm on the same model and state.
class SoftLimitTest : public SafetyMonitorTest {
protected:
    void SetUp() override {
        SafetyMonitorTest::SetUp();
        // The drives must be enabled before any tick: with an axis off or in fault the monitor
        // skips its checks, and tests that expect silence would pass for the wrong reason.
        enableDrives();
        ASSERT_TRUE(arm.initParam());
        model.jointPosMin.fill(-2.0);
        model.jointPosMax.fill(2.0);
        model.jointSpeedLimit.fill(1.0);
        model.tcpSpeedLimit = 1.0;
        // The tolerance is the gap between triggering and releasing: a speed violation latches
        // above 1.0 m/s and ends below 1.0 - 0.1 = 0.9 m/s.
        model.tcpSpeedTolerance = 0.1;
        model.elbowSpeedLimit = 1.0;
        model.elbowSpeedTolerance = 0.1;
        board.state = kBoardRun;
        // The elbow far inside every plane used below.
        state.elbowPose = {-1.0, -1.0, -1.0, 0, 0, 0};
        LanguageTable::set(kTitle, kTranslatedTitle);
    }
    // The language table and the stop flags outlive a test, so the translations are removed here
    // before the base fixture is taken down.
    void TearDown() override {
        LanguageTable::clear();
        SafetyMonitorTest::TearDown();
    }
    // Flange at p with no rotation and no motion; the tool points are then
    // the flange position plus their offsets.
    void flangeAt(double x, double y, double z) { state.flangePose = {x, y, z, 0, 0, 0}; }
    void tick() { arm.safetySoftMonitor(); }
    // Empties the error queue, checks what the soft limit reports have in common and returns their
    // detail texts in the order raised. As it drains, a second call sees just what was raised
    // since the first, and a caller that wants the message must use drainErrors() instead.
    std::vector<std::string> details() {
        std::vector<std::string> out;
        for (const RCError& e : drainErrors()) {
            EXPECT_EQ(e.code, kSoftErrorCode);
            EXPECT_EQ(e.event, RCError::PAUSE);
            EXPECT_TRUE(e.record);
            EXPECT_FALSE(e.getTarFolder());
            EXPECT_FALSE(e.getWindow());
            EXPECT_STREQ(e.suggestion, "");
            out.push_back(e.detail);
        }
        return out;
    }
};

TEST_F(SoftLimitTest, RunLimitsStayInForceFor250TicksAfterTheBoardLeavesRun) {
    struct Case {
        const char* name;
        std::function<void(RobotModel&)> reduce;      // the reduced limit the refresh would write
        std::function<void(RobotState&)> move;        // between the reduced and the Run limit
        // Expected softProtectionState: 2 for a joint speed violation, 6 for a tool point or the
        // elbow, so the state alone does not tell those two apart.
        int latched;
        // The tool row expects 3 because a flange that moves without turning gives all three tool
        // points its own speed, here 0.5 m/s, and each point is reported separately.
        std::size_t reports;
    } const cases[] = {
        {"joint speed", [](RobotModel& m) { m.jointSpeedLimit.fill(0.5); },
         [](RobotState& s) { s.jointVelocity[4] = -0.8; }, 2, 1},
        {"tool speed", [](RobotModel& m) { m.tcpSpeedLimit = 0.3; },
         [](RobotState& s) { s.flangeVelocity = {0.0, 0.5, 0.0, 0, 0, 0}; }, 6, 3},
        {"elbow speed", [](RobotModel& m) { m.elbowSpeedLimit = 0.3; },
         [](RobotState& s) { s.elbowVelocity = {0.3, 0.4, 0.0, 0, 0, 0}; }, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new arm per case: once softProtectionState is latched the other checks are suspended,
        // so an arm from the case before would not report this one.
        MonitorArm fresh{nullptr};
        fresh.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(fresh.initParam());
        board.state = kBoardRun;
        // This tick in Run, with the full limits still in the model, has to come before the
        // reduction: it shows the arm the limits it must go on using. The speed then lies between
        // both limits, for instance 0.8 rad/s between 0.5 and 1.0 for the joint.
        fresh.safetySoftMonitor();
        c.move(state);
        c.reduce(model);
        board.state = kBoardReduce;
        for (int t = 1; t <= 250; ++t) fresh.safetySoftMonitor();
        EXPECT_EQ(fresh.softProtectionState, 0);
        // Draining here also makes sure that the reports counted below come from the 251st tick
        // alone.
        EXPECT_TRUE(drainErrors().empty());
        fresh.safetySoftMonitor();  // the 251st tick
        EXPECT_EQ(fresh.softProtectionState, c.latched);
        EXPECT_EQ(details().size(), c.reports);
        EXPECT_TRUE(GlobalValue::s_safety_stop2);
        clearStops();
        // Clearing the whole state also wipes the elbow pose from SetUp, so it is set again. The
        // limits go back to their Run values because the next case starts with a tick in Run.
        state = RobotState{};
        state.elbowPose = {-1.0, -1.0, -1.0, 0, 0, 0};
        model.jointSpeedLimit.fill(1.0);
        model.tcpSpeedLimit = 1.0;
        model.elbowSpeedLimit = 1.0;
    }
}

TEST_F(SoftLimitTest, AJointCrossingItsLimitIsReportedOnceUntilItIsStrictlyInsideAgain) {
    struct Step {
        double q;
        // Running total within a case, not the count of one step. For joint 3: 2.05 raises it to
        // 1, 2.1 and exactly 2.0 leave it there, 1.99 clears the flag, and 2.05 then raises it to
        // 2.
        std::size_t reportsSoFar;
        bool exceeded;
    };
    struct Case {
        const char* name;
        // Counted from 0, while the report texts count from 1: index 2 is "Joint 3".
        std::size_t joint;
        const char* detail;
        std::vector<Step> steps;
    } const cases[] = {
        {"upper limit of joint 3", 2, "Stop2 triggered - Joint 3 position approaches to higher limit",
         {{1.9, 0, false}, {2.05, 1, true}, {2.1, 1, true}, {2.0, 1, true}, {1.99, 1, false}, {2.05, 2, true}}},
        {"lower limit of joint 6", 5, "Stop2 triggered - Joint 6 position approaches to lower limit",
         {{-1.9, 0, false}, {-2.05, 1, true}, {-2.0, 1, true}, {-1.5, 1, false}, {-2.2, 2, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t reports = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.q);
            // The stop flag is global and stays set until cleared, so it is reset before each
            // tick; otherwise the check below could be met by an earlier step's stop.
            clearStops();
            state.jointPosition[c.joint] = s.q;
            tick();
            const std::vector<std::string> got = details();
            for (const std::string& d : got) EXPECT_EQ(d, c.detail);
            if (!got.empty()) {
                EXPECT_TRUE(GlobalValue::s_safety_stop2);
            }
            reports += got.size();
            EXPECT_EQ(reports, s.reportsSoFar);
            EXPECT_EQ(state.jointLimitExceeded[c.joint], s.exceeded);
        }
        // Both cases share one arm and end with their joint outside its limit. Moving it back and
        // ticking once clears the exceeded flag before the next case starts.
        state.jointPosition[c.joint] = 0.0;
        tick();
    }
}

// The plane 0.6 x + 0.8 z - 0.4 = 0 (normal of length 1), permitted on the
// base's side: the signed distance of a point is 0.6 x + 0.8 z - 0.4, less
// than zero on the permitted side.
TEST_F(SoftLimitTest, AToolPointCloserThan5mmIsReportedAndMustBeMoreThan10mmInsideToBeReportedAgain) {
    Legacy::SafetyConfigParam& config = legacyConfig();
    config.plane_param[0] = {0.0, 0.0, 1.0, -0.1, 0.0};  // crossed by every point below, but off (e = 0)
    // The first three values are the normal, the fourth the offset d, and the fifth switches the
    // plane on and picks its side. Index 2 appears as "safety plane 3" in the report.
    config.plane_param[2] = {0.6, 0.0, 0.8, -0.4, 1.0};
    // The second and third points lie 0.28 m and 0.24 m further inside.
    config.tcp_xyz = {{{0.0, 0.0, 0.0}, {-0.2, 0.0, -0.2}, {0.0, 0.0, -0.3}}};
    const double x = 0.3;
    // Solves the plane equation for z, so that tool point 1, which has no offset, lies at the
    // wanted signed distance. For -0.004 at x = 0.3: (-0.004 + 0.4 - 0.18) / 0.8 = 0.27 m. The y
    // value does not matter, as its coefficient is 0.
    auto zFor = [x](double distance) { return (distance + 0.4 - 0.6 * x) / 0.8; };
    // The steps walk through the band between the two margins: 6 mm inside is quiet, 4 mm reports
    // and latches, 8 mm is clear of the report margin but still latched, and 10.5 mm releases, so
    // that 4.5 mm reports anew.
    struct Step {
        double distance;  // m, signed
        bool report;
        bool latched;
    } const steps[] = {
        {-0.006, false, false}, {-0.004, true, true}, {-0.008, false, true}, {0.02, false, true},
        {-0.004, false, true},  {-0.0105, false, false}, {-0.0045, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.distance);
        flangeAt(x, 0.1, zFor(s.distance));
        tick();
        const std::vector<std::string> got = details();
        // Fatal on purpose: got.front() below must not run on an empty vector.
        ASSERT_EQ(got.size(), s.report ? 1u : 0u);
        if (s.report) {
            EXPECT_EQ(got.front(), "Stop2 triggered - Tcp 1 position approaches to safety plane 3");
        }
        EXPECT_EQ(arm.softMonitor.tcp_safety_plane_violate_index[0], s.latched);
        // Each point has its own latch. Even with point 1 at 0.02 m beyond the plane, the others
        // are still 0.26 m and 0.22 m inside, so theirs must stay clear.
        EXPECT_FALSE(arm.softMonitor.tcp_safety_plane_violate_index[1]);
        EXPECT_FALSE(arm.softMonitor.tcp_safety_plane_violate_index[2]);
    }
}

TEST_F(SoftLimitTest, ThePlanesSignPicksThePermittedSide) {
    struct Case {
        const char* name;
        // The permitted side is defined by the base origin, where the plane expression equals d.
        // With {0, 0, 1, -0.5, 1} the point z = 0.496 gives -0.004, with {0, 0, -1, 0.5, 1} it
        // gives +0.004, yet both are 4 mm inside. A negative e permits the opposite side.
        std::array<double, 5> plane;
        double z;  // every point and the elbow at (0.1, 0.2, z)
        bool report;
    } const cases[] = {
        {"e > 0: base side, 6 mm away", {0, 0, 1, -0.5, 1}, 0.494, false},
        {"e > 0: base side, 4 mm away", {0, 0, 1, -0.5, 1}, 0.496, true},
        {"e > 0: beyond the plane", {0, 0, 1, -0.5, 1}, 0.6, true},
        {"e < 0: far side, 6 mm away", {0, 0, 1, -0.5, -1}, 0.506, false},
        {"e < 0: far side, 4 mm away", {0, 0, 1, -0.5, -1}, 0.504, true},
        {"e < 0: base side", {0, 0, 1, -0.5, -1}, 0.3, true},
        {"e = 0: beyond the plane", {0, 0, 1, -0.5, 0}, 0.6, false},
        {"d > 0: base side, 4 mm away", {0, 0, -1, 0.5, 1}, 0.496, true},
        {"d > 0: base side, 6 mm away", {0, 0, -1, 0.5, 1}, 0.494, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        legacyConfig().plane_param[0] = c.plane;
        // The plane latches live in the arm; a reused one would stay silent in a case that follows
        // a reported case.
        MonitorArm fresh{nullptr};
        fresh.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(fresh.initParam());
        flangeAt(0.1, 0.2, c.z);
        state.elbowPose = {0.1, 0.2, c.z, 0, 0, 0};
        // Discards whatever is queued before the tick under test, so that the exact count of 4
        // refers to that tick.
        drainErrors();
        fresh.safetySoftMonitor();
        const std::vector<RCError> errors = drainErrors();
        if (!c.report) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        // Three tool points at one place, then the elbow.
        ASSERT_EQ(errors.size(), 4u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_STREQ(errors[k].message, kTranslatedTitle);
            EXPECT_EQ(std::string(errors[k].detail),
                      "Stop2 triggered - Tcp " + std::to_string(k + 1) + " position approaches to safety plane 1");
        }
        EXPECT_STREQ(errors[3].message, kTitle) << "elbow reports keep the title untranslated";
        EXPECT_STREQ(errors[3].detail, "Stop2 triggered - Elbow position approaches to safety plane 1");
        clearStops();
    }
}

// The tool points are converted again only when a board offset, the base
// frame or the flange motion differs in a bit: one input changed by one ulp
// gives the points a tick without kept points gives, and they differ from
// the last ones; a tick with nothing changed keeps them without a
// conversion.
TEST_F(SoftLimitTest, KeptToolPointsMatchAFreshConversionToTheBit) {
    // Reference arm on the same model and state. Its kept points are erased before each of its
    // ticks, so it has to convert every time and shows what the first arm's kept points must
    // equal.
    MonitorArm fresh{nullptr};
    fresh.setRobotModelAndRobotState(&model, &state);
    ASSERT_TRUE(fresh.initParam());
    // Moves a value to the next representable double towards 10, the smallest change there is;
    // negative values move towards zero.
    auto up = [](double& x) { x = std::nextafter(x, 10.0); };
    Legacy::SafetyConfigParam& config = legacyConfig();
    struct SoftPointRow {
        const char* name;
        std::function<void()> change;
        bool converted;
    } const rows[] = {
        {"nothing", [] {}, false},
        {"point 1 offset x", [&] { up(config.tcp_xyz[0][0]); }, true},
        {"point 2 offset y", [&] { up(config.tcp_xyz[1][1]); }, true},
        {"point 3 offset z", [&] { up(config.tcp_xyz[2][2]); }, true},
        {"base y", [&] { up(state.baseFrame[1]); }, true},
        {"base rz", [&] { up(state.baseFrame[5]); }, true},
        {"flange x", [&] { up(state.flangePose[0]); }, true},
        {"flange ry", [&] { up(state.flangePose[4]); }, true},
        {"flange speed z", [&] { up(state.flangeVelocity[2]); }, true},
        {"flange turn rate rx", [&] { up(state.flangeVelocity[3]); }, true},
        {"the elbow only", [&] { up(state.elbowPose[0]); }, false},
        {"nothing again", [] {}, false},
    };
    // The values all have magnitudes in [0.5, 1), where one ulp is 2^-53. With inputs of very
    // different size, the last bit of a small one could vanish in a sum and the changed row would
    // show no difference.
    config.tcp_xyz = {{{0.6, 0.7, 0.8}, {-0.7, 0.9, 0.6}, {0.8, -0.6, 0.9}}};
    state.baseFrame = {0.7, 0.6, -0.8, 0.9, -0.7, 0.6};
    state.flangePose = {0.6, -0.9, 0.7, 0.8, 0.6, -0.7};
    state.flangeVelocity = {0.9, 0.7, 0.6, -0.8, 0.7, 0.9};
    // Fills the kept points; without this tick the first row, which changes nothing, would still
    // need a conversion.
    tick();
    for (const SoftPointRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Must be a copy, since the next tick overwrites the arm's kept points; the reference
        // taken after the tick then shows the new ones.
        const ArmCycle6SoftToolPoints before = arm.softMonitor.tool_points;
        row.change();
        tick();
        const ArmCycle6SoftToolPoints& now = arm.softMonitor.tool_points;
        EXPECT_EQ(now.runs, before.runs + (row.converted ? 1u : 0u));
        // Compares bytes rather than values, because == would treat 0 and -0 as equal.
        auto sameBits = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        // Position and velocity are judged together: a change of flange speed alone need not move
        // the points, so either part may stay the same after a conversion.
        EXPECT_EQ(sameBits(now.position, before.position) && sameBits(now.velocity, before.velocity),
                  !row.converted);
        fresh.softMonitor.tool_points = {};
        fresh.safetySoftMonitor();
        EXPECT_TRUE(sameBits(fresh.softMonitor.tool_points.position, now.position));
        EXPECT_TRUE(sameBits(fresh.softMonitor.tool_points.velocity, now.velocity));
    }
    drainErrors();
    clearStops();
}

TEST_F(SoftLimitTest, AReportingTickAllocatesNothingAndKeepsItsTexts) {
    struct Case {
        const char* name;
        bool translated;
        const char* tcpDetail;  // %zu: the point
        const char* elbowDetail;
    } const cases[] = {
        {"English", false, "Stop2 triggered - Tcp %zu position approaches to safety plane 1",
         "Stop2 triggered - Elbow position approaches to safety plane 1"},
        {"translated", true, "Werkzeug %zu nahe Ebene 1", "Ellbogen nahe Ebene 1"},
    };
    legacyConfig().plane_param[0] = {0, 0, 1, -0.5, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tool point's text is translated as two pieces around its number, the elbow's as one
        // sentence. The entries stay in the table until TearDown, so the translated case has to
        // come after the English one.
        if (c.translated) {
            LanguageTable::set("Stop2 triggered - Tcp", "Werkzeug");
            LanguageTable::set("position approaches to safety plane 1", "nahe Ebene 1");
            LanguageTable::set("Stop2 triggered - Elbow position approaches to safety plane 1", "Ellbogen nahe Ebene 1");
        }
        MonitorArm fresh{nullptr};
        fresh.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(fresh.initParam());
        // A quiet tick first, 0.2 m inside; then every point and the elbow
        // 4 mm from the plane.
        flangeAt(0.1, 0.2, 0.3);
        state.elbowPose = {0.1, 0.2, 0.3, 0, 0, 0};
        // Keeps anything an arm does just once, on its first tick, out of the allocation count
        // below.
        fresh.safetySoftMonitor();
        drainErrors();
        flangeAt(0.1, 0.2, 0.496);
        state.elbowPose = {0.1, 0.2, 0.496, 0, 0, 0};
        {
            // The scope closes before drainErrors() builds its vector, so the count covers the
            // reporting tick and nothing else.
            brix::test::ThreadAllocScope scope;
            fresh.safetySoftMonitor();
            EXPECT_EQ(scope.count(), 0u);
        }
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 4u);
        for (std::size_t k = 0; k < 3; ++k) {
            char expected[128];
            std::snprintf(expected, sizeof expected, c.tcpDetail, k + 1);
            EXPECT_STREQ(errors[k].message, kTranslatedTitle);
            EXPECT_STREQ(errors[k].detail, expected);
        }
        EXPECT_STREQ(errors[3].message, kTitle);
        EXPECT_STREQ(errors[3].detail, c.elbowDetail);
        clearStops();
    }
}

TEST_F(SoftLimitTest, SpeedViolationsReportEachPointAndTheLastOneTestedSetsTheState) {
    // Above the release threshold of 0.9 m/s but below the limit: that threshold matters only once
    // a violation is latched, so this speed is allowed.
    state.flangeVelocity = {0.6, 0.0, 0.79, 0, 0, 0};  // 0.992 m/s
    state.jointVelocity[1] = -1.0;                     // at the limit: allowed
    tick();
    EXPECT_EQ(arm.softProtectionState, 0);
    EXPECT_TRUE(details().empty());

    state.flangeVelocity = {0.6, 0.0, 0.81, 0, 0, 0};  // 1.006 m/s
    state.jointVelocity[1] = -1.01;
    tick();
    const std::vector<std::string> got = details();
    const std::vector<std::string> expected = {
        "Stop2 triggered - Joint 2 speed approaches to limit", "Stop2 triggered - Tcp 1 speed approaches to limit",
        "Stop2 triggered - Tcp 2 speed approaches to limit", "Stop2 triggered - Tcp 3 speed approaches to limit"};
    // Comparing whole vectors fixes the order as well as the count: the joint first, then the tool
    // points by number.
    EXPECT_EQ(got, expected);
    // A joint violation alone gives 2; the tool points are tested after the joints and overwrite
    // it with 6.
    EXPECT_EQ(arm.softProtectionState, 6);
}

TEST_F(SoftLimitTest, AnAxisOffOrInFaultStopsTheChecksAndLatchesEveryPlane) {
    drives[2]->in.statusWord = 0x0000;  // the drive drops out of its enabled state
    // Carries the changed status word into the axis control; the assertion below confirms that it
    // arrived before the monitor is judged on it.
    arm.busSignalInProcess();
    const int status = bus->axis_controls[2]->getAxisStatus();
    ASSERT_TRUE(status == 0 || status == 3) << status;
    // From here on a plane, a joint position and a joint speed are all violated at once, so the
    // silence expected below can only come from the axis check.
    legacyConfig().plane_param[0] = {0, 0, 1, -0.5, 1};
    flangeAt(0.0, 0.0, 0.6);  // beyond the plane
    state.elbowPose = {0.0, 0.0, 0.6, 0, 0, 0};
    state.jointPosition[0] = 3.0;  // beyond its limit
    state.jointVelocity[0] = 2.0;  // beyond its limit
    tick();
    EXPECT_TRUE(drainErrors().empty());
    EXPECT_EQ(arm.softProtectionState, 0);
    EXPECT_FALSE(GlobalValue::s_safety_stop2);
    // The latches are set without a report. By the release rule, an arm that is enabled again near
    // a plane is then not reported until it has been more than 10 mm inside.
    for (bool latched : arm.softMonitor.tcp_safety_plane_violate_index) EXPECT_TRUE(latched);
    EXPECT_TRUE(arm.softMonitor.elbow_safety_plane_violate_index);
}

TEST_F(SoftLimitTest, OutsideRunAndReduceNothingIsChecked) {
    for (int s : {kBoardStop2, kBoardStop1, kBoardRecovery}) {
        SCOPED_TRACE(s);
        board.state = s;
        // Twice the limit, so a single check run in one of these board states would report and
        // latch.
        state.jointVelocity[0] = 2.0;
        tick();
        EXPECT_TRUE(drainErrors().empty());
        EXPECT_EQ(arm.softProtectionState, 0);
    }
}

TEST_F(SoftLimitTest, ALatchedSpeedViolationEndsOnlyBelowItsReleaseThreshold) {
    struct Case {
        const char* name;
        std::function<void(RobotState&, double)> speed;  // sets the watched speed
        double trigger;
        // For the joint, 5 degrees are about 0.0873 rad, which puts the threshold near 0.9127
        // rad/s; hold is about 0.9145 and release about 0.9110, one just on each side.
        double hold;     // above limit minus the margin
        double release;  // below it
        int latched;
    } const cases[] = {
        // 5 degrees per second below the 1 rad/s limit.
        {"joint 4", [](RobotState& s, double v) { s.jointVelocity[3] = v; }, 1.01, 1.0 - 4.9 * deg2rad,
         1.0 - 5.1 * deg2rad, 2},
        // The tolerance 0.1 below the 1 m/s limit.
        {"tool points", [](RobotState& s, double v) { s.flangeVelocity = {0.0, 0.0, v, 0, 0, 0}; }, 1.01, 0.91,
         0.89, 6},
        {"elbow", [](RobotState& s, double v) { s.elbowVelocity = {0.0, v, 0.0, 0, 0, 0}; }, 1.01, 0.91, 0.89, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.speed(state, c.trigger);
        tick();
        EXPECT_EQ(arm.softProtectionState, c.latched);
        // Removes the trigger's own reports, so that the empty queue expected later proves the
        // latched ticks silent.
        drainErrors();

        // While latched nothing else is checked, not even positions.
        state.jointPosition[0] = 2.5;
        c.speed(state, c.hold);
        tick();
        EXPECT_EQ(arm.softProtectionState, c.latched);
        board.state = kBoardStop2;  // leaving Run does not release it
        c.speed(state, 0.0);
        tick();
        EXPECT_EQ(arm.softProtectionState, c.latched);
        board.state = kBoardRun;
        // The speed must rise again before the next tick in Run: at 0 that tick would release the
        // violation, and the hold value would go untested.
        c.speed(state, c.hold);
        tick();
        EXPECT_EQ(arm.softProtectionState, c.latched);
        EXPECT_TRUE(drainErrors().empty());

        c.speed(state, c.release);
        tick();
        EXPECT_EQ(arm.softProtectionState, 0);
        EXPECT_TRUE(drainErrors().empty()) << "the release tick checks nothing";
        // The release took effect in the tick before, so this one runs the full checks again and
        // reports joint 1, which has stood at 2.5 rad unreported since the latch.
        tick();
        EXPECT_EQ(details(), std::vector<std::string>{"Stop2 triggered - Joint 1 position approaches to higher limit"});
        // One tick with the joint back inside clears its exceeded flag; left set, it would
        // suppress the position report that the next case expects.
        state.jointPosition[0] = 0.0;
        c.speed(state, 0.0);
        tick();
        clearStops();
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control::cycletest
