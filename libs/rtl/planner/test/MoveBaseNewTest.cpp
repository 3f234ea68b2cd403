/*
 * Checks what the planner base does by itself: taking in packages, storing controller inputs,
 * stop, reset and replan, error and log read-out, and the external-axis chains. The fixture puts a
 * minimal planner on a solver that records calls, and packageWith supplies packages whose values
 * follow from their id, so a stale or wrongly copied field shows. Most tests drive the planner
 * through its setters and then read its fields directly. Intake depends on the id changing between
 * packages, so tests that hand over several must number them apart. The scheme source is static
 * and reaches its data through g_fake, so it outlives a single planner and is removed after each
 * test.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "kdl/Chain.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/RobotSolver.h"
#include "kdl/Solver6.h"
#include "rtl/planner/MoveBaseNew.h"
#include "tpl/segment/TrajectoryBaseNew.h"

namespace {

using v::rtl::MoveBaseNew;
using v::rtl::TrajPlanResult;
using v::rtl::trajPlanPackage;

// The smallest planner: it plans nothing and only moves the exec state, so
// that the base's own operations can be watched.
class TestPlanner : public MoveBaseNew {
public:
    explicit TestPlanner(v::kdl::RobotSolver* solver) : MoveBaseNew(solver) {}
    // Leaves the planner in a running, active state, so that the stop and reset tests start from
    // something other than the idle default.
    int init() override {
        execState = v::rtl::EXEC_RUNNING;
        trajActive = true;
        return 0;
    }
    // Adds 1 to the first joint per call, so the result tells how many cycles ran: 50 calls give
    // 50.0.
    int excute() override {
        ++cycles;
        execResult.joint_pos(0) += 1.0;
        return 0;
    }
    void replanWithVeloLookAheadAndUi() override { ++replans; }

    // Writable, so that the reset test can put in 3.5 and see it go back to 0.
    double& workValue() { return resetWorkValue; }
    double resetWorkValueForTest() const { return resetWorkValue; }

    int cycles = 0;
    int replans = 0;
};

// A segment that plans nothing; the base only hands it motion inputs and
// reads its error code.
class IdleSegment : public v::tpl::TrajectoryBaseNew {
public:
    // None of these overrides touches motionInput or errorCode, so what a test finds there was put
    // there by the test or by the base.
    int calLookAheadEachCycleInterpingValues(int, int, v::tpl::InterpOutputParams*, v::tpl::LookAheadResults*,
                                             int) override {
        return 0;
    }
    int calEachCycleInterpingValues() override { return 0; }
    int calOptCycleInterpingValues(const v::tpl::SingleInterpOutput&) override { return 0; }
    void calcMotionLawParam() override {}
    int calCurvePosCoeffs() override { return 0; }
};

// Records what the base forwards to the arm's solver.
class RecordingSolver : public v::kdl::RobotSolver {
public:
    RecordingSolver() : v::kdl::RobotSolver(0.004) {}
    // The count is needed besides the value: last starts as false, so a forwarded false could not
    // be told from no call at all.
    void setSingularityOption(bool on) override {
        ++calls;
        last = on;
    }
    int calls = 0;
    bool last = false;
};

// The solver is declared before the planner and is therefore destroyed after it, since the planner
// keeps a pointer to it. The planner is on the heap so that a test can release it early and watch
// what it lets go.
class MoveBaseNewTest : public ::testing::Test {
protected:
    // The source is static and would stay set for the next test, where fakeSource would read
    // through a g_fake that is null by then.
    void TearDown() override { MoveBaseNew::setEAxisSchemeSource(nullptr); }

    RecordingSolver solver;
    std::unique_ptr<TestPlanner> planner = std::make_unique<TestPlanner>(&solver);
};

// Numbers are multiples of the id: id 5 gives a first coordinate of 500, a vmax of 50 and a blend
// radius of 7.5. Every scheme slot is filled whatever the count says, so a planner that copies
// past the count is caught by a name it should not have.
std::unique_ptr<trajPlanPackage> packageWith(int id, int pathType, int schemes, const std::string& namePrefix) {
    auto p = std::make_unique<trajPlanPackage>();
    p->id = id;
    p->path_params.pathType = static_cast<v::tpl::PathType>(pathType);
    p->path_params.pointCount = 1;
    p->path_params.pointsType = 1;
    p->path_params.points[0][0] = 100.0 * id;
    p->motion_params.input[0].vmax = 10.0 * id;
    p->motion_params.axis_count = 4;
    p->blend_params.blendRadius = 1.5 * id;
    p->blend_params.blendEnabled = true;
    // Both lists get the same count here; tests that need other counts overwrite them before the
    // hand-over.
    p->eaxis_scheme_count = schemes;
    p->online_eaxis_scheme_count = schemes;
    for (int s = 0; s < 3; ++s) {
        p->eaxis_schemes[s].name = namePrefix + std::to_string(s);
        p->eaxis_schemes[s].dof = 2;
        // Differs from the default of 0.004, so a copied slot can be told from a cleared one by
        // its cycle.
        p->eaxis_schemes[s].axes[0].motion.cycle = 0.008;
    }
    for (int s = 0; s < 9; ++s) {
        // The extra "v" keeps the two lists apart: slot 2 is "first2" in one and "firstv2" in the
        // other, so a mix-up of the lists fails.
        p->online_eaxis_schemes[s].name = namePrefix + "v" + std::to_string(s);
        p->online_eaxis_schemes[s].dof = 1;
    }
    return p;
}

// ---------------------------------------------------------------------------

TEST_F(MoveBaseNewTest, ConstructionDefaults) {
    struct Case {
        const char* name;
        bool holds;
    };
    const TestPlanner& p = *planner;
    // The conditions are evaluated while this list is built, so they describe the planner at this
    // point and not when the loop below reports them.
    const std::vector<Case> cases = {
        {"cycle 0.004 s", p.cycleTime == 0.004},
        {"no error", p.errorId == 0 && p.errorMessage == "no error" && p.errorDetail == "no error"},
        {"no segment", p.curTraj == nullptr},
        {"speed scales 1.0", p.veloScaleInput.userScale == 1.0 && p.veloScaleInput.lookAheadScale == 1.0 &&
                                 p.veloScaleInput.limitScale == 1.0 && p.veloScaleInput.targetScale == 1.0 &&
                                 p.veloScaleInput.appliedScale == 1.0},
        {"blend level 1", p.blendInput.blendLevel == 1 && !p.blendInput.blendEnabled},
        {"command run", p.cmdInput.cmd == v::tpl::CMD_RUN},
        {"exec state idle", p.execState == v::rtl::EXEC_IDLE},
        {"last id 0", p.lastTrajId == 0},
        {"flags false", !p.trajActive && !p.veloScaleInvalid && !p.isEaxisUser && !p.robotLink &&
                            !p.refJointForIKFlag && !p.postureOption},
        {"vibration control on", p.vibrationControlOption},
        {"solver kept", p.robotSolver == &solver},
        {"no elbow solver", p.elbowSolver == nullptr},
        {"no schemes", p.eaxisSchemeNum == 0 && p.virtualEAxisSchemeNum == 0},
        {"scheme cycles 0.004 s", p.eaxisSchemeParams[2].axes[2].motion.cycle == 0.004 &&
                                      p.virtualEAxisSchemeParams[8].axes[0].motion.cycle == 0.004},
        {"three empty chains", p.eaxisChain[0] && p.eaxisChain[1] && p.eaxisChain[2] &&
                                   p.eaxisChain[0] != p.eaxisChain[1] && p.eaxisChain[1] != p.eaxisChain[2] &&
                                   p.eaxisChain[0]->getNrOfSegments() == 0},
        {"no solvers on the chains", !p.eaxisFkPosSolver[0] && !p.eaxisFkVelSolver[1] && !p.eaxisFkAccSolver[2]},
        {"zero limits", p.trajLimit.tcpSpeedLimit == 0.0 && p.trajLimit.powerLimit == 0.0},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.holds) << c.name;
}

// ---------------------------------------------------------------------------
// Package intake.

TEST_F(MoveBaseNewTest, NewPackageReplacesInputsAndBothSchemeLists) {
    const auto pkg = packageWith(5, v::tpl::PATH_LINE, 3, "first");
    // Together with a taken package this makes robotLink true; the repeated-id test sets it as
    // well and expects the flag to stay false.
    pkg->eaxis_jog_axis = 1;
    planner->setCurTrajInfo(*pkg);
    EXPECT_EQ(planner->lastTrajId, 5);
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_LINE);
    EXPECT_EQ(planner->pathInput.points[0][0], 500.0);
    EXPECT_EQ(planner->motionInput.input[0].vmax, 50.0);
    EXPECT_EQ(planner->motionInput.axis_count, 4);
    EXPECT_EQ(planner->blendInput.blendRadius, 7.5);
    EXPECT_TRUE(planner->blendInput.blendEnabled);
    EXPECT_EQ(planner->eaxisSchemeNum, 3);
    EXPECT_EQ(planner->virtualEAxisSchemeNum, 3);
    EXPECT_EQ(planner->eaxisSchemeParams[2].name, "first2");
    EXPECT_EQ(planner->virtualEAxisSchemeParams[2].name, "firstv2");
    EXPECT_TRUE(planner->robotLink);
    // The package's speed scales are not taken.
    pkg->velo_scale_params.userScale = 0.3;
    // Without a new id the package would be skipped as a repeat, and the check on the speed scale
    // would pass without testing anything.
    pkg->id = 6;
    planner->setCurTrajInfo(*pkg);
    EXPECT_EQ(planner->veloScaleInput.userScale, 1.0);
}

TEST_F(MoveBaseNewTest, RepeatedIdChangesNothingEvenWithOtherContents) {
    // The package is a temporary that is gone after this statement, so the later checks also show
    // that the planner holds its own copy.
    planner->setCurTrajInfo(*packageWith(9, v::tpl::PATH_LINE, 2, "kept"));
    // Path type, scheme count, names and jog axis all differ from the first package, so taking
    // over any one of them would be noticed.
    const auto same = packageWith(9, v::tpl::PATH_ARC, 3, "other");
    same->eaxis_jog_axis = 1;
    planner->setCurTrajInfo(*same);
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_LINE);
    EXPECT_EQ(planner->eaxisSchemeNum, 2);
    EXPECT_EQ(planner->eaxisSchemeParams[0].name, "kept0");
    // The first package had a name in slot 2 too, but its count was 2, so that slot was not taken.
    EXPECT_TRUE(planner->eaxisSchemeParams[2].name.empty());
    EXPECT_FALSE(planner->robotLink);
}

TEST_F(MoveBaseNewTest, PackageWithTheStartIdIsNotTakenByAFreshPlanner) {
    // Parsers add 1 before every hand-over; a package still at its start id
    // equals the id a fresh planner last took.
    const auto unparsed = std::make_unique<trajPlanPackage>();
    unparsed->path_params.pathType = v::tpl::PATH_LINE;
    planner->setCurTrajInfo(*unparsed);
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_NONE);
    // Only the id changes between the two hand-overs, so the id alone decides whether the path is
    // taken.
    unparsed->id += 1;
    planner->setCurTrajInfo(*unparsed);
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_LINE);
}

TEST_F(MoveBaseNewTest, FewerSchemesLeaveTheRestCleared) {
    planner->setCurTrajInfo(*packageWith(1, v::tpl::PATH_LINE, 3, "three"));
    // Slots 1 and 2 still hold names from the first package at this point. Copying just the one
    // new scheme would leave them behind.
    planner->setCurTrajInfo(*packageWith(2, v::tpl::PATH_LINE, 1, "one"));
    EXPECT_EQ(planner->eaxisSchemeNum, 1);
    EXPECT_EQ(planner->eaxisSchemeParams[0].name, "one0");
    EXPECT_EQ(planner->eaxisSchemeParams[0].axes[0].motion.cycle, 0.008);
    for (int s = 1; s < 3; ++s) {
        EXPECT_TRUE(planner->eaxisSchemeParams[s].name.empty()) << s;
        EXPECT_EQ(planner->eaxisSchemeParams[s].dof, 0) << s;
        // Cleared means back to the default cycle of 0.004, neither zero nor the 0.008 of the
        // earlier package.
        for (const auto& axis : planner->eaxisSchemeParams[s].axes) EXPECT_EQ(axis.motion.cycle, 0.004) << s;
    }
    EXPECT_EQ(planner->virtualEAxisSchemeNum, 1);
    EXPECT_EQ(planner->virtualEAxisSchemeParams[0].name, "onev0");
    for (int s = 1; s < 9; ++s) EXPECT_TRUE(planner->virtualEAxisSchemeParams[s].name.empty()) << s;
}

TEST_F(MoveBaseNewTest, SchemeCountsBeyondTheListsAreBounded) {
    struct Case {
        const char* name;
        int count;
        int expectedSchemes;
        int expectedVirtual;
    };
    // Each list is bounded by its own size, three and nine: a count of 4 is cut to 3 for the first
    // but kept for the second, and a negative count becomes 0 for both.
    const std::vector<Case> cases = {
        {"negative", -4, 0, 0},
        {"four", 4, 3, 4},
        {"twelve", 12, 3, 9},
    };
    // Counted up before each use, so the packages get ids 101, 102 and 103 and none is skipped as
    // a repeat.
    int id = 100;
    for (const Case& c : cases) {
        auto pkg = packageWith(++id, v::tpl::PATH_LINE, 0, c.name);
        pkg->eaxis_scheme_count = c.count;
        pkg->online_eaxis_scheme_count = c.count;
        planner->setCurTrajInfo(*pkg);
        EXPECT_EQ(planner->eaxisSchemeNum, c.expectedSchemes) << c.name;
        EXPECT_EQ(planner->virtualEAxisSchemeNum, c.expectedVirtual) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Speed scale.

TEST_F(MoveBaseNewTest, OnlyPositiveUserRatiosAreTaken) {
    struct Case {
        const char* name;
        double ratio;
        double expectedStored;
        bool expectedInvalid;
    };
    // The order of the rows matters, because each starts from the value the row before left
    // behind: the three refused ratios must still show the 0.5 of the first row. A NaN fails every
    // ordered comparison, so a check for "zero or less" would let it through where a check for
    // "greater than zero" refuses it. There is no lower bound above zero, as 1e-300 is taken.
    const std::vector<Case> sequence = {
        {"half speed", 0.5, 0.5, false},
        {"zero keeps half", 0.0, 0.5, true},
        {"negative keeps half", -0.2, 0.5, true},
        {"not a number keeps half", std::numeric_limits<double>::quiet_NaN(), 0.5, true},
        {"positive again clears", 0.8, 0.8, false},
        {"smallest positive", 1e-300, 1e-300, false},
    };
    for (const Case& c : sequence) {
        v::tpl::VeloScaleInputParams scale;
        scale.userScale = c.ratio;
        scale.lookAheadScale = 0.1;  // the other four are never taken
        scale.appliedScale = 0.2;
        planner->setCurTrajVeloScale(scale);
        EXPECT_EQ(planner->veloScaleInput.userScale, c.expectedStored) << c.name;
        // The flag tells about the latest call only; the next valid ratio clears it.
        EXPECT_EQ(planner->veloScaleInvalid, c.expectedInvalid) << c.name;
        EXPECT_EQ(planner->veloScaleInput.lookAheadScale, 1.0) << c.name;
        EXPECT_EQ(planner->veloScaleInput.appliedScale, 1.0) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Stop, reset and replan.

TEST_F(MoveBaseNewTest, StopDuringARunningMoveOnlyEndsIt) {
    planner->setCurTrajInfo(*packageWith(3, v::tpl::PATH_LINE, 1, "s"));
    ASSERT_EQ(planner->init(), 0);
    planner->excute();
    ASSERT_EQ(planner->getCurTrajExecState(), v::rtl::EXEC_RUNNING);
    planner->setCurTrajStop();
    EXPECT_EQ(planner->getCurTrajExecState(), v::rtl::EXEC_IDLE);
    EXPECT_FALSE(planner->trajActive);
    // Since the id survives a stop, sending package 3 again would be ignored as a repeat; a
    // restart with the same contents needs a new id.
    EXPECT_EQ(planner->lastTrajId, 3);
    EXPECT_EQ(planner->pathInput.pathType, v::tpl::PATH_LINE);
    // One excute ran before the stop, so the joint stays at the 1.0 reached and is not set back.
    EXPECT_EQ(planner->execResult.joint_pos(0), 1.0);
}

TEST_F(MoveBaseNewTest, ResetEmptiesMoveInputsOnly) {
    planner->setCurTrajInfo(*packageWith(8, v::tpl::PATH_ARC, 2, "r"));
    v::rtl::TrajPlanLimit limit;
    limit.tcpSpeedLimit = 250.0;
    planner->setCurTrajLimit(limit);
    planner->setCurTrajCmd(v::tpl::CmdInputParams{v::tpl::CMD_PAUSE});
    v::tpl::VeloScaleInputParams scale;
    scale.userScale = 0.25;
    planner->setCurTrajVeloScale(scale);
    // Written directly because setCurTrajVeloScale takes only the user ratio. Reset has to bring
    // back this scale as well.
    planner->veloScaleInput.targetScale = 0.7;
    // Moves the state to running, so that the "exec state kept" row can fail if reset falls back
    // to idle.
    planner->init();
    planner->workValue() = 3.5;
    planner->logInfo.line = 17;

    // Everything set above differs from its default, so the rows below can tell a kept value from
    // a cleared one. The kept id means that package 8 is still treated as already taken after the
    // reset.
    planner->reset();

    struct Case {
        const char* name;
        bool holds;
    };
    const TestPlanner& p = *planner;
    const std::vector<Case> cases = {
        {"path cleared", p.pathInput.pathType == v::tpl::PATH_NONE && p.pathInput.pointCount == 0 &&
                             p.pathInput.points[0][0] == 0.0},
        {"motion cleared, axis count kept", p.motionInput.input[0].vmax == 0.0 &&
                                                p.motionInput.input[0].cycle == 0.004 && p.motionInput.axis_count == 4},
        {"blend defaults", p.blendInput.blendRadius == 0.0 && !p.blendInput.blendEnabled && p.blendInput.blendLevel == 1},
        {"speed scales 1.0", p.veloScaleInput.userScale == 1.0 && p.veloScaleInput.targetScale == 1.0},
        {"working value 0", p.resetWorkValueForTest() == 0.0},
        {"exec state kept", p.execState == v::rtl::EXEC_RUNNING},
        {"last id kept", p.lastTrajId == 8},
        {"limits kept", p.trajLimit.tcpSpeedLimit == 250.0},
        {"command kept", p.cmdInput.cmd == v::tpl::CMD_PAUSE},
        {"schemes kept", p.eaxisSchemeNum == 2 && p.eaxisSchemeParams[1].name == "r1"},
        {"log kept", p.logInfo.line == 17},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.holds) << c.name;
}

TEST_F(MoveBaseNewTest, ReplanHoldsAndRestartsTheArmAxesFromRest) {
    IdleSegment segment;
    // Chosen to differ from the planner's own count, so that a copy of the whole motion input
    // instead of its per-axis entries would be seen at the end.
    segment.motionInput.axis_count = 2;
    planner->curTraj = &segment;
    // Each axis and each field gets its own number, so a swapped axis shows: v0 of axis 6 is 2 + 6
    // = 8, and a0 of axis 7 is 3 + 7 = 10. Eight axes are filled to have two beyond the six of the
    // arm.
    for (int i = 0; i < 8; ++i) {
        planner->motionInput.input[i].p0 = 1.0 + i;
        planner->motionInput.input[i].v0 = 2.0 + i;
        planner->motionInput.input[i].a0 = 3.0 + i;
        planner->motionInput.input[i].vmax = 4.0 + i;
    }
    planner->updateParamsAfterReplan();
    EXPECT_EQ(planner->cmdInput.cmd, v::tpl::CMD_REPLAN);
    EXPECT_EQ(planner->replans, 1);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(planner->motionInput.input[i].v0, 0.0) << i;
        EXPECT_EQ(planner->motionInput.input[i].a0, 0.0) << i;
        EXPECT_EQ(planner->motionInput.input[i].p0, 1.0 + i) << i;
        EXPECT_EQ(segment.motionInput.input[i].v0, 0.0) << i;
        // A nonzero limit in the segment proves that the inputs were really handed over; the zero
        // velocities alone would also hold for an untouched segment.
        EXPECT_EQ(segment.motionInput.input[i].vmax, 4.0 + i) << i;
    }
    // Axes beyond the arm keep their start state.
    EXPECT_EQ(planner->motionInput.input[6].v0, 8.0);
    EXPECT_EQ(segment.motionInput.input[7].a0, 10.0);
    // The segment keeps its own axis count.
    EXPECT_EQ(segment.motionInput.axis_count, 2);
}

// ---------------------------------------------------------------------------
// Errors.

TEST_F(MoveBaseNewTest, SegmentErrorCodesArePassedOnUnchanged) {
    struct Case {
        const char* name;
        int code;
    };
    // Notices and real errors go through alike. The last row comes after nonzero codes on purpose:
    // a segment without an error sets the planner's code back to 0.
    const std::vector<Case> cases = {
        {"line too short (notice)", 0x10102110},
        {"joint move too short (notice)", 0x10102E10},
        {"segment has nothing to plan", 0x10108030},
        {"kinematics singularity", 0x11000004},
        {"kinematics out of workspace", 0x11000002},
        {"cleared", 0},
    };
    IdleSegment segment;
    // Set once and expected after every row, because the feedback carries over the code and leaves
    // the text alone.
    planner->errorMessage = "planner text";
    planner->curTraj = &segment;
    for (const Case& c : cases) {
        segment.errorCode = c.code;
        planner->feedbackError();
        EXPECT_EQ(planner->getErrorID(), c.code) << c.name;
        EXPECT_EQ(planner->getErrorMessage(), "planner text") << c.name;
    }
}

TEST_F(MoveBaseNewTest, ErrorFeedbackWithoutSegmentKeepsTheCode) {
    // With no segment there is nothing to read, so the code stays; this differs from a segment
    // that reports 0, which clears it.
    planner->errorId = 0x10204221;
    planner->feedbackError();
    EXPECT_EQ(planner->getErrorID(), 0x10204221);
}

TEST_F(MoveBaseNewTest, ErrorRecordReadOutAndClear) {
    planner->errorId = 0x11000005;
    planner->errorMessage = "solve failed";
    planner->errorDetail = "joint 3";
    std::string message = planner->getErrorMessage();
    message[0] = 'X';  // a copy, not the planner's text
    EXPECT_EQ(planner->getErrorMessage(), "solve failed");
    EXPECT_EQ(planner->getErrorDetail(), "joint 3");
    // Clearing restores the same two "no error" texts that a new planner starts with, not empty
    // strings.
    planner->clearError();
    EXPECT_EQ(planner->getErrorID(), 0);
    EXPECT_EQ(planner->getErrorMessage(), "no error");
    EXPECT_EQ(planner->getErrorDetail(), "no error");
}

// ---------------------------------------------------------------------------
// Stores and read-outs.

TEST_F(MoveBaseNewTest, StoresWhatTheControllerHandsIn) {
    v::rtl::trajPlanCoordinate frames;
    frames.toolFrame(2) = 120.0;
    frames.userFrame(0) = -300.0;
    frames.baseFrame(5) = 90.0;
    frames.eaxisUser = true;
    planner->setCurTrajCoordinate(frames);
    EXPECT_EQ(planner->trajCoordinate[v::rtl::TRAJ_FRAME_TOOL](2), 120.0);
    EXPECT_EQ(planner->trajCoordinate[v::rtl::TRAJ_FRAME_USER](0), -300.0);
    EXPECT_EQ(planner->trajCoordinate[v::rtl::TRAJ_FRAME_BASE](5), 90.0);
    EXPECT_TRUE(planner->isEaxisUser);

    v::rtl::TrajPlanLimit limit;
    limit.safetyToolFrames[3][5] = 4.0;  // stored unchecked
    limit.jointLimit.jointTorqueLimit(9) = 77.0;
    limit.virtualEAxisLimit[8].acc[2] = 1000.0;
    limit.powerLimit = 80.0;
    planner->setCurTrajLimit(limit);
    // A byte comparison covers fields added to the limits later without a change here. It suits
    // plain data only: a member that owns storage, such as a string, could differ in its bytes
    // while being equal in content.
    EXPECT_EQ(std::memcmp(&planner->trajLimit, &limit, sizeof(limit)), 0);

    v::tpl::ProtectedStopInputParams ramp;
    ramp.stopTimeLimit = 0.5;
    ramp.jointStopDecel[19] = 9.0;
    planner->setCurTrajProtectedStopParams(ramp);
    EXPECT_EQ(planner->protectedStopInput.stopTimeLimit, 0.5);
    EXPECT_EQ(planner->protectedStopInput.jointStopDecel[19], 9.0);

    planner->setCurTrajCmd(v::tpl::CmdInputParams{v::tpl::CMD_PROTECTIVE_PAUSE});
    // Compared with the number, not the name, so renumbering the command values fails here.
    EXPECT_EQ(planner->cmdInput.cmd, 5);

    v::mbl::Vector7 ref{1, 2, 3, 4, 5, 6, 7};
    planner->setRefJointForIK(ref, true);
    EXPECT_EQ(planner->refJointForIK(6), 7.0);
    EXPECT_TRUE(planner->refJointForIKFlag);

    planner->setCycleTime(0.008);
    EXPECT_EQ(planner->cycleTime, 0.008);
    planner->setPostureOption(true);
    EXPECT_TRUE(planner->postureOption);
    // 42 is neither of the two modes. The enum has a fixed underlying type, so the cast is well
    // defined, and the option still follows the flag when the mode selects nothing.
    planner->setVibrationControlOption(false, static_cast<v::rtl::VibrationMode>(42));
    EXPECT_FALSE(planner->vibrationControlOption);
    planner->setVibrationControlOption(true, v::rtl::VIBRATION_PATH);
    EXPECT_TRUE(planner->vibrationControlOption);
    // Set directly, since the planner of this fixture does not reach the held state by itself.
    planner->execState = v::rtl::EXEC_HELD;
    EXPECT_EQ(planner->updateCurTrajStateStatus(), v::rtl::EXEC_HELD);
}

TEST_F(MoveBaseNewTest, SingularityOptionGoesToTheArmSolver) {
    planner->setSingularityOption(true);
    EXPECT_EQ(solver.calls, 1);
    EXPECT_TRUE(solver.last);
    planner->setSingularityOption(false);
    EXPECT_EQ(solver.calls, 2);
    EXPECT_FALSE(solver.last);
}

TEST_F(MoveBaseNewTest, ElbowSolverOnlyWhenItIsASixAxisSolver) {
    v::kdl::Chain elbowChain;
    v::kdl::Solver6 sixAxis(elbowChain, 0.004);
    // Also a RobotSolver, but not a Solver6, so the planner has to look at the object's real type
    // and not merely at the pointer being set.
    RecordingSolver other;
    struct Case {
        const char* name;
        v::kdl::RobotSolver* given;
        v::kdl::Solver6* expected;
    };
    // The order matters: the second row must drop the solver stored by the first, not keep it, and
    // the third shows that a refused one does not block a later valid one.
    const std::vector<Case> cases = {
        {"six-axis solver", &sixAxis, &sixAxis},
        {"another solver", &other, nullptr},
        {"six-axis again", &sixAxis, &sixAxis},
        {"null", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        planner->setElbowSolver(c.given);
        EXPECT_EQ(planner->elbowSolver, c.expected) << c.name;
    }
}

TEST_F(MoveBaseNewTest, ResultsAreCopiedOut) {
    planner->execResult.tcp_pos(1) = 42.0;
    planner->execResult.virtual_eaxis_states[3].pos(0) = 5.0;
    TrajPlanResult out;
    EXPECT_EQ(planner->getCurTrajExecResult(&out), 0);
    EXPECT_EQ(out.tcp_pos(1), 42.0);
    EXPECT_EQ(out.virtual_eaxis_states[3].pos(0), 5.0);
    // In the base both read-outs give the same result; this one is checked separately because it
    // has its own method.
    TrajPlanResult origin;
    planner->getTrajOriginExecResult(&origin);
    EXPECT_EQ(origin.tcp_pos(1), 42.0);
    // Changing the caller's copy must not reach back into the planner.
    out.tcp_pos(1) = 0.0;
    EXPECT_EQ(planner->execResult.tcp_pos(1), 42.0);
}

TEST_F(MoveBaseNewTest, LogReadOutIsStampedWithTheReadOutTime) {
    planner->logInfo.log_module = "TestPlanner";
    planner->logInfo.traj_plan_state = 3;
    planner->logInfo.plan_info.id = 12;
    // This stamp comes to 1 x 1000000 + 2 = 1000002 microseconds, far below the current time, so
    // passing it on unchanged would fail the lower bound below.
    planner->logInfo.traj_time.sec = 1;  // an old stamp the planner left
    planner->logInfo.traj_time.usec = 2;

    // A null target is allowed and still returns 0.
    EXPECT_EQ(planner->getCurTrajLogInfo(nullptr), 0);

    auto out = std::make_unique<v::rtl::TrajLogInfo>();
    // The clock is read before and after the call, so the stamp can be checked against bounds
    // without a guessed tolerance.
    timeval before{};
    gettimeofday(&before, nullptr);
    EXPECT_EQ(planner->getCurTrajLogInfo(out.get()), 0);
    timeval after{};
    gettimeofday(&after, nullptr);
    EXPECT_EQ(out->log_module, "TestPlanner");
    EXPECT_EQ(out->traj_plan_state, 3);
    EXPECT_EQ(out->plan_info.id, 12u);
    // The LL constant makes the product at least 64 bits wide; seconds since the epoch times a
    // million do not fit in 32 bits.
    const long long stamp = out->traj_time.sec * 1000000LL + out->traj_time.usec;
    EXPECT_GE(stamp, before.tv_sec * 1000000LL + before.tv_usec);
    EXPECT_LE(stamp, after.tv_sec * 1000000LL + after.tv_usec);
    // Checked on its own, because seconds and microseconds could add up to the right time even
    // with a microsecond part of a million or more.
    EXPECT_LT(out->traj_time.usec, 1000000);
    // The planner's own record keeps its stamp.
    EXPECT_EQ(planner->logInfo.traj_time.sec, 1);
}

// ---------------------------------------------------------------------------
// External-axis chains.

struct FakeSchemes {
    v::kdl::Chain chains[3];
    v::rtl::EAxisSchemeChains list[3];
    int count = 0;
};
// The source is a plain function without a context argument, so it finds the test's data through
// this pointer. It refers to a local of the running test and is set back to null at the end.
FakeSchemes* g_fake = nullptr;

// Fills all three slots whatever the count, and returns the count unchecked, so a test can report
// fewer or more schemes than there are slots.
int fakeSource(v::rtl::EAxisSchemeChains (&out)[v::rtl::kEAxisSchemeSlots]) {
    for (int s = 0; s < 3; ++s) out[s] = g_fake->list[s];
    return g_fake->count;
}

// An invalid scheme gets a chain and solvers too. Only the flag tells it apart, so a planner that
// tested the pointers instead would wrongly take it.
v::rtl::EAxisSchemeChains schemeOn(bool valid) {
    v::rtl::EAxisSchemeChains s;
    s.valid = valid;
    // The chain has to exist first, as the three solvers below are built on it.
    s.chain = std::make_shared<v::kdl::Chain>();
    s.fkPos = std::make_shared<v::kdl::ChainFKSolverPos>(*s.chain, 0.004);
    s.fkVel = std::make_shared<v::kdl::ChainFKSolverVel>(*s.chain, 0.004);
    s.fkAcc = std::make_shared<v::kdl::ChainFKSolverAcc>(*s.chain, 0.004);
    return s;
}

TEST_F(MoveBaseNewTest, WithoutASchemeListNothingChanges) {
    const auto before = planner->eaxisChain[0];
    // No source is set here. The second call shows that repeating it in this state changes nothing
    // either.
    planner->rebuiltEAxisChain();
    planner->rebuiltEAxisChain();
    EXPECT_EQ(planner->eaxisChain[0], before);
    EXPECT_FALSE(planner->eaxisFkPosSolver[0]);
}

TEST_F(MoveBaseNewTest, OnlyValidSchemesFillTheirSlots) {
    FakeSchemes fake;
    fake.list[0] = schemeOn(false);
    fake.list[1] = schemeOn(true);
    // With a count of 2, slot 0 is left out for being invalid and slot 2 for lying beyond the
    // count; both must keep the chains they had.
    fake.count = 2;
    g_fake = &fake;
    MoveBaseNew::setEAxisSchemeSource(&fakeSource);

    const auto slot0 = planner->eaxisChain[0];
    const auto slot2 = planner->eaxisChain[2];
    planner->rebuiltEAxisChain();
    EXPECT_EQ(planner->eaxisChain[0], slot0);
    EXPECT_FALSE(planner->eaxisFkPosSolver[0]);
    EXPECT_EQ(planner->eaxisChain[1], fake.list[1].chain);
    EXPECT_EQ(planner->eaxisFkPosSolver[1], fake.list[1].fkPos);
    EXPECT_EQ(planner->eaxisFkVelSolver[1], fake.list[1].fkVel);
    EXPECT_EQ(planner->eaxisFkAccSolver[1], fake.list[1].fkAcc);
    EXPECT_EQ(planner->eaxisChain[2], slot2);

    // The planner shares ownership: the chain outlives the scheme's release.
    std::weak_ptr<v::kdl::Chain> watched = fake.list[1].chain;
    // Drops the list's chain and solvers, which leaves the planner to keep the chain alive.
    fake.list[1] = v::rtl::EAxisSchemeChains();
    EXPECT_FALSE(watched.expired());
    // Releases the planner in the middle of the test: the chain has to go with it, which shows
    // that nothing else still holds a share.
    planner.reset();
    EXPECT_TRUE(watched.expired());
    g_fake = nullptr;
}

TEST_F(MoveBaseNewTest, ASchemeCountBeyondThreeIsBounded) {
    FakeSchemes fake;
    for (auto& s : fake.list) s = schemeOn(true);
    // More than the three slots there are. All three schemes are valid, so each slot must be
    // filled and the count cut to 3.
    fake.count = 7;
    g_fake = &fake;
    MoveBaseNew::setEAxisSchemeSource(&fakeSource);
    planner->rebuiltEAxisChain();
    for (int s = 0; s < 3; ++s) EXPECT_EQ(planner->eaxisChain[s], fake.list[s].chain) << s;
    g_fake = nullptr;
}

// ---------------------------------------------------------------------------
// What the controller calls every planning cycle allocates nothing.

TEST_F(MoveBaseNewTest, PerCycleOperationsDoNotAllocate) {
    // The names are too long for a string's usual inline buffer, so copying one into a fresh
    // string would allocate. Both packages use the same prefix and thus equal lengths, which lets
    // storage taken for one hold the other.
    const auto first = packageWith(1, v::tpl::PATH_LINE, 3, "a fairly long scheme name ");
    const auto second = packageWith(2, v::tpl::PATH_LINE, 3, "a fairly long scheme name ");
    planner->logInfo.log_module = "a planner name past the small buffer";
    auto logCell = std::make_unique<v::rtl::TrajLogInfo>();
    planner->setCurTrajInfo(*first);        // names take their storage once
    // The cell's strings get their storage here, before counting starts; the same cell is reused
    // in the loop for that reason.
    planner->getCurTrajLogInfo(logCell.get());
    planner->init();

    v::rtl::TrajPlanLimit limit;
    v::tpl::VeloScaleInputParams scale;
    v::tpl::ProtectedStopInputParams ramp;
    v::tpl::CmdInputParams cmd;
    TrajPlanResult result;
    int sink = 0;
    // Counting starts here, so the packages, inputs and result object are all created above this
    // line.
    brix::test::ThreadAllocScope scope;
    for (int cycle = 0; cycle < 50; ++cycle) {
        planner->setCurTrajLimit(limit);
        // Every third cycle sends a refused ratio, so both the taking and the refusing path are
        // covered.
        scale.userScale = (cycle % 3 == 0) ? 0.0 : 0.5;
        planner->setCurTrajVeloScale(scale);
        planner->setCurTrajProtectedStopParams(ramp);
        planner->setCurTrajCmd(cmd);
        // Cycle 0 takes the second package, because the first was already taken before the loop;
        // from then on the two ids alternate and no hand-over is skipped as a repeat.
        planner->setCurTrajInfo(cycle % 2 ? *first : *second);  // a new id every cycle
        planner->excute();
        sink += planner->getErrorID() + planner->getCurTrajExecState();
        planner->getCurTrajExecResult(&result);
        planner->feedbackError();
        planner->getCurTrajLogInfo(logCell.get());
    }
    EXPECT_EQ(scope.count(), 0u);
    // Each of the 50 cycles adds an error code of 0 and the running state, so the sum also shows
    // that no cycle reported an error or left that state.
    EXPECT_EQ(sink, 50 * v::rtl::EXEC_RUNNING);
    // One step of 1.0 per cycle gives 50.0, so taking in a new package does not set the result
    // back.
    EXPECT_EQ(result.joint_pos(0), 50.0);
}

}  // namespace
