// Singularity look-ahead and avoidance of the planner: whole line moves
// past the wrist singularity and clear of it, the check's gates, the
// detour's path and motion, its end decisions, pause and resume, the exec
// state mapping and the cycle's allocation freedom and time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PlannerTestArm.h"
#include "rtl/blend/CalcSingularityInfo.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "tpl/segment/SingularityAvoid.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace plannertest;
using v::tpl::SingularityOutPut;

// Seconds between two set-points, used to turn a joint step into a speed: a step of 0.72 deg is
// 0.72 / 0.004 = 180 deg/s, exactly the limit the runs are held to.
constexpr double kCycle = 0.004;
// Bounds the cycle loops, so a move that never ends fails an assertion instead of hanging: 4000
// cycles of 0.004 s are 16 s of motion. It is also the room runToEnd() reserves.
constexpr int kMaxCycles = 4000;
// Joints (deg) whose flange pose lies 12 deg from the wrist singularity
// (joint 5 at 0): a line along y through it passes the stretch the solver
// calls near-singular (joint 5 within 15 deg).
constexpr double kNearWrist[6] = {0, -100, 100, -90, 12, 0};
// Joints far from every singularity.
constexpr double kClear[6] = {0, -100, 100, -90, 40, 0};
// Half length of the test lines along y (mm).
constexpr double kHalfLine = 300.0;
// Joint speed limit of roomyLimits (deg/s).
constexpr double kJointSpeedLimit = 180.0;

// Crash checkpoints the planner recorded (process-wide recorder).
std::vector<int>& checkpoints() {
    // The recorder is a free function that gets no context, so the codes land in one static list
    // that outlives a test. Whoever reads it has to clear it first.
    static std::vector<int> codes;
    return codes;
}
void recordCheckpoint(int /*key*/, int code) {
    // Appends only into room reserved beforehand, so recording itself never allocates. Codes past
    // the capacity are dropped silently, and without an earlier reserve() nothing is recorded at
    // all.
    if (checkpoints().size() < checkpoints().capacity()) checkpoints().push_back(code);
}

// The three vectors run in parallel: index i of each belongs to cycle i. execState and errorId are
// those of the last cycle run, so a run that used up kMaxCycles shows a state other than
// EXEC_FINISHED.
struct MoveRun {
    std::vector<TrajPlanResult> points;
    std::vector<int> stages;
    std::vector<double> stepSeconds;
    int execState = EXEC_IDLE;
    int errorId = 0;
};

// The helpers build on each other: startLine() needs a fresh planner from SetUp(), and cycle()
// needs a started move. Tests read and write the planner's own members to put it into a given
// situation. An ASSERT in one of the void helpers leaves only that helper; the calling test goes
// on.
class PlannerSingularity : public PlannerFixture {
protected:
    Vector6 pose(const double (&q)[6]) {
        Vector6 j, p;
        for (int i = 0; i < 6; ++i) j[i] = q[i];
        solver.fk(j, p);
        return p;
    }

    // A line along y from kHalfLine before the flange pose of `through` to
    // kHalfLine after it, started from the joints of its first point.
    void startLine(const double (&through)[6], bool lookAhead) {
        // `through` is the middle of the line, not its start. Only y differs between the two
        // points, so the flange travels 600 mm with constant orientation and passes the given pose
        // halfway.
        const Vector6 mid = pose(through);
        pkg = std::make_unique<trajPlanPackage>();
        pkg->id = 1;
        pkg->path_params.pathType = v::tpl::PATH_LINE;
        pkg->path_params.pointsType = 1;
        pkg->path_params.rpyType = 2;
        pkg->path_params.pointCount = 2;
        // points is indexed by coordinate first and point second. Both ends are kept in the
        // fixture as well, since the start is needed for the joint solution below and the target
        // for the check at the end of the run.
        for (int c = 0; c < 6; ++c) {
            pkg->path_params.points[c][0] = mid[c] - (c == 1 ? kHalfLine : 0.0);
            pkg->path_params.points[c][1] = mid[c] + (c == 1 ? kHalfLine : 0.0);
            startPose[c] = pkg->path_params.points[c][0];
            targetPose[c] = pkg->path_params.points[c][1];
        }
        pkg->motion_params.axis_count = 4;
        fillMotion(pkg->motion_params, 250.0, 1000.0, 20000.0);
        // The joints of the first point are solved with the joints of the line's middle as
        // reference. A result of 2 ends the set-up here, before the planner is given anything.
        Vector6 seed, q;
        for (int i = 0; i < 6; ++i) seed[i] = through[i];
        ASSERT_NE(solver.check_Target_Type(seed, startPose, true, q), 2);
        // Start joints and the look-ahead switch have to be in place before start(), which begins
        // the move from them.
        for (int j = 0; j < 6; ++j) planner->startState.joint_pos[j] = q[j];
        planner->singularityOpt = lookAhead;
        start(*pkg);
        ASSERT_EQ(planner->getCurTrajExecState(), EXEC_IDLE);
    }

    // One planner cycle: limits, speed scale and command are handed in anew each time, then the
    // step runs. Without an argument the command is to run.
    int cycle(int cmd = v::tpl::CMD_RUN) {
        planner->setCurTrajLimit(roomyLimits());
        planner->setCurTrajVeloScale(v::tpl::VeloScaleInputParams());
        v::tpl::CmdInputParams c;
        c.cmd = cmd;
        planner->setCurTrajCmd(c);
        return planner->excute();
    }

    // Steps the move until it finishes or fails and records every cycle. The vectors are reserved
    // up front so that they do not grow, and move their contents, in the middle of a run.
    MoveRun runToEnd() {
        MoveRun r;
        r.points.reserve(kMaxCycles);
        r.stages.reserve(kMaxCycles);
        r.stepSeconds.reserve(kMaxCycles);
        for (int i = 0; i < kMaxCycles; ++i) {
            // The measured time covers handing in the inputs and the step itself; reading the
            // result back is left out.
            const auto t0 = std::chrono::steady_clock::now();
            cycle();
            const auto t1 = std::chrono::steady_clock::now();
            r.stepSeconds.push_back(std::chrono::duration<double>(t1 - t0).count());
            TrajPlanResult p;
            planner->getCurTrajExecResult(&p);
            r.points.push_back(p);
            // Read after the step, so this is the stage the planner is in once the cycle is over.
            r.stages.push_back(planner->blendStage);
            r.execState = planner->getCurTrajExecState();
            r.errorId = planner->getErrorID();
            // Tested after the cycle was recorded, so points.back() is the set-point of the cycle
            // that ended the move.
            if (r.execState == EXEC_FINISHED || r.execState == EXEC_ERROR) break;
        }
        return r;
    }

    // Runs the near-wrist line without the look-ahead up to the first
    // cycle whose set-point the solver calls near-singular; the planner is
    // then where a check would start a detour.
    void runToNearSingularSetPoint() {
        // The look-ahead is off here, so the planner cannot start a detour of its own before the
        // test gets to the point it wants to examine.
        startLine(kNearWrist, false);
        for (int i = 0; i < kMaxCycles; ++i) {
            cycle();
            ASSERT_NE(planner->getCurTrajExecState(), EXEC_ERROR);
            // The same question a look-ahead asks, put to the solver directly: the previous
            // commanded joints are the reference, this cycle's Cartesian set-point is the target.
            Vector6 qRef, target, q;
            for (int j = 0; j < 6; ++j) {
                qRef[j] = planner->cmdStatePrev.q[j];
                target[j] = planner->originResult.flange_pos[j];
            }
            if (solver.check_Target_Type(qRef, target, true, q) == CalcSingularityInfo::kNearSingular) {
                // Bound as the executive binds it when the move starts.
                planner->singularityOpt = true;
                // The move was started with the option off, so the preparation is requested and
                // run by hand. One call has to complete it, which the lowered flag shows.
                planner->singularityPrecalcPending = true;
                planner->prepareSingularityLookAhead();
                ASSERT_FALSE(planner->singularityPrecalcPending);
                return;
            }
        }
        FAIL() << "the line never came near the wrist singularity";
    }

    // Row 0 from the arm's state, further rows as given (deg, deg/s).
    void rows(const std::vector<std::vector<double>>& pos, const std::vector<std::vector<double>>& vel) {
        // Fills the search result by hand in place of a real search. pos and vel need the same
        // number of rows with at least six values each; this is not checked. Row 0 takes all ten
        // joint values of the arm, the further rows only the first six.
        SingularityOutPut& o = planner->singularityOut;
        o.clear();
        for (int c = 0; c < 10; ++c) {
            o.jointPos[0][c] = planner->cmdStatePrev.q[c];
            o.jointVel[0][c] = planner->cmdStatePrev.v[c];
            o.jointAcc[0][c] = planner->cmdStatePrev.a[c];
        }
        for (size_t k = 0; k < pos.size(); ++k)
            for (int c = 0; c < 6; ++c) {
                o.jointPos[k + 1][c] = pos[k][c];
                o.jointVel[k + 1][c] = vel[k][c];
            }
        // Row 0 counts too: two given rows make three points.
        o.pointCount = static_cast<uint32_t>(pos.size() + 1);
    }

    // Way points of a short detour from the arm's joints: joint 4 and 6
    // move by a few degrees.
    void shortDetour(bool endsAtRest) {
        // Three rows after the start, each a further 1 deg on joint 4 and -2 deg on joint 6, so
        // the detour ends at +3 deg and -6 deg. The given rows are all at rest.
        std::vector<std::vector<double>> pos(3, std::vector<double>(6)), vel(3, std::vector<double>(6, 0.0));
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 6; ++j)
                pos[k][j] = planner->cmdStatePrev.q[j] + (j == 3 ? 1.0 : j == 5 ? -2.0 : 0.0) * (k + 1);
        rows(pos, vel);
        // Set after rows(), because rows() begins with a clear() of the same output.
        planner->singularityOut.endsAtRest = endsAtRest;
        ASSERT_TRUE(planner->startSingularityDetour());
    }

    // The whole near-wrist line with its detour, against its target, the
    // joint speed limit and the same line without the look-ahead.
    void checkDetourRun(const MoveRun& r);

    // Owned by the fixture so that the package stays alive after startLine() returns. The next
    // startLine() replaces it together with both poses.
    std::unique_ptr<trajPlanPackage> pkg;
    Vector6 startPose;
    Vector6 targetPose;
};

// Largest speed of joints 1 to 6 between neighbouring set-points. Fewer than two points give 0.
// atCycle gets the index of the later point of the fastest pair and is left untouched when nothing
// moves, so callers initialise it.
double largestJointSpeed(const MoveRun& r, int* atCycle = nullptr) {
    double worst = 0.0;
    for (size_t i = 1; i < r.points.size(); ++i)
        for (int j = 0; j < 6; ++j) {
            // Differenced from the joint positions rather than taken from a reported velocity, so
            // a jump between two set-points shows up as a speed.
            const double v = std::fabs(r.points[i].joint_pos[j] - r.points[i - 1].joint_pos[j]) / kCycle;
            if (v > worst) {
                worst = v;
                if (atCycle) *atCycle = static_cast<int>(i);
            }
        }
    return worst;
}

int cyclesInStage(const MoveRun& r, int stage) { return static_cast<int>(std::count(r.stages.begin(), r.stages.end(), stage)); }

// ---- whole moves ----

TEST_F(PlannerSingularity, LinePastTheWristRunsThroughADetourToItsTarget) {
    // The test only cycles the planner; finding the singularity, starting the detour and coming
    // back are all left to it.
    startLine(kNearWrist, true);
    const MoveRun r = runToEnd();
    checkDetourRun(r);
}

TEST_F(PlannerSingularity, LinePastTheWristWithTheSolversWristFormsToo) {
    // The controller's switch also gives the solver its wrist forms.
    planner->setSingularityOption(true);
    // Started after the option was set, so the solution of the start joints already uses it.
    startLine(kNearWrist, true);
    const MoveRun r = runToEnd();
    checkDetourRun(r);
    // A fatal assertion inside checkDetourRun() returns only to this test, so the option is
    // switched back in that case too.
    planner->setSingularityOption(false);
}

// Judges the finished run first and then drives the line a second time for comparison. The second
// run resets the fixture, so everything that reads the planner or targetPose for the first run has
// to come before that.
void PlannerSingularity::checkDetourRun(const MoveRun& r) {
    ASSERT_EQ(r.execState, EXEC_FINISHED) << std::hex << r.errorId;
    EXPECT_GE(planner->singularityDetours, 1u);
    EXPECT_GT(cyclesInStage(r, STAGE_SINGULARITY), 0);
    // Every joint within its speed limit, by differencing the set-points.
    int at = 0;
    // The tiny factor absorbs the rounding of the subtraction and division; a joint moving exactly
    // at its limit must not fail.
    EXPECT_LE(largestJointSpeed(r, &at), kJointSpeedLimit * (1.0 + 1e-9)) << "cycle " << at;
    // The detour's set-points are joint set-points, the rest Cartesian.
    for (size_t i = 0; i < r.points.size(); ++i)
        if (r.stages[i] == STAGE_SINGULARITY) {
            EXPECT_EQ(r.points[i].motion_mode, 0) << i;
        }
    // The end: the target reached, by the joints' own forward kinematics.
    double q[6];
    for (int j = 0; j < 6; ++j) q[j] = r.points.back().joint_pos[j];
    const Vector6 end = chainFlangePose(chain, q);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(end[c], targetPose[c], 1e-3) << c;
    // Angles are compared modulo a full turn: -180 against 180 deg differs by -360, which
    // remainder() folds to 0. A plain difference would fail on the same orientation.
    for (int c = 3; c < 6; ++c) EXPECT_NEAR(std::remainder(end[c] - targetPose[c], 360.0), 0.0, 1e-6) << c;
    // The slowest step is looked up only for the printed line. It is not asserted, so a slow or
    // busy machine cannot fail the test.
    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < r.stepSeconds.size(); ++i)
        if (r.stepSeconds[i] > worst) {
            worst = r.stepSeconds[i];
            worstAt = i;
        }
    const double withDetour = largestJointSpeed(r);
    // The same line without the look-ahead drives the wrist harder.
    SetUp();
    startLine(kNearWrist, false);
    const MoveRun plain = runToEnd();
    ASSERT_EQ(plain.execState, EXEC_FINISHED);
    EXPECT_EQ(cyclesInStage(plain, STAGE_SINGULARITY), 0);
    // Shows that the detour is of use: finishing is not enough, the fastest joint has to be slower
    // than on the plain line.
    EXPECT_LT(withDetour, largestJointSpeed(plain));
    // The note about the detour's start is added when the slowest cycle is not yet in the
    // singularity stage but the next one is, because the search runs in the cycle before the stage
    // changes.
    std::printf("[ timing   ] worst planning step with the look-ahead on: %.3f ms in cycle %zu%s (budget 1.6 ms)\n",
                worst * 1e3, worstAt,
                worstAt + 1 < r.stages.size() && r.stages[worstAt + 1] == STAGE_SINGULARITY &&
                        r.stages[worstAt] != STAGE_SINGULARITY
                    ? ", the detour's start"
                    : "");
}

TEST_F(PlannerSingularity, LineClearOfSingularitiesNeverStartsADetour) {
    startLine(kClear, true);
    const MoveRun r = runToEnd();
    ASSERT_EQ(r.execState, EXEC_FINISHED) << std::hex << r.errorId;
    EXPECT_EQ(planner->singularityDetours, 0u);
    EXPECT_EQ(cyclesInStage(r, STAGE_SINGULARITY), 0);
    // Mode 1 on every point means that not even one cycle fell back to joint set-points, which
    // carry mode 0.
    for (const auto& p : r.points) EXPECT_EQ(p.motion_mode, 1);
}

TEST_F(PlannerSingularity, CyclesWithTheLookAheadAndADetourAllocateNothing) {
    startLine(kNearWrist, true);
    // A few cycles run before counting starts, which keeps whatever the start of the move
    // allocates out of the count.
    for (int i = 0; i < 3; ++i) cycle();
    CycleInputs in;
    size_t allocations = 0;
    {
        // The count is read while the scope is open and checked after it has closed, so
        // allocations made by the test macros do not count.
        brix::test::ThreadAllocScope scope;
        runWhileActive(kMaxCycles, in, [] {});
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    // Without this the zero could come from a move that never searched or switched to a detour.
    EXPECT_GE(planner->singularityDetours, 1u);
    EXPECT_EQ(planner->getCurTrajExecState(), EXEC_FINISHED);
}

// ---- the check ----

TEST_F(PlannerSingularity, CheckStartsADetourOnlyWhereItApplies) {
    // `change` alters a planner that would otherwise start a detour, so each case shows the effect
    // of one condition alone.
    struct Case {
        const char* name;
        std::function<void(TrajectoryPlanner&)> change;
        bool detour;
        // Result of a check that gets past the gates without a detour.
        int notice;
    };
    // Three outcomes occur. A gate stops the check before it does anything; the check runs but
    // starts nothing, with a notice for the refused path and without one for the standing tool; or
    // the detour starts.
    const std::vector<Case> cases = {
        {"moving Cartesian set-point near the wrist", [](TrajectoryPlanner&) {}, true, 0},
        {"joint set-point", [](TrajectoryPlanner& p) { p.execResult.motion_mode = 0; }, false, 0},
        {"B-spline move", [](TrajectoryPlanner& p) { p.pathInput.pathType = v::tpl::PATH_BSPLINE; }, false, 0},
        {"path type 18", [](TrajectoryPlanner& p) { p.pathInput.pathType = static_cast<v::tpl::PathType>(18); },
         false, 0},
        {"joint-joint blend", [](TrajectoryPlanner& p) { p.headBlendInput.blendType = 12; }, false, 0},
        {"already avoiding", [](TrajectoryPlanner& p) { p.blendStage = STAGE_SINGULARITY; }, false, 0},
        {"tool standing", [](TrajectoryPlanner& p) { p.cmdState.v = v::mbl::Vector10(); }, false, 0},
        {"path the search refuses", [](TrajectoryPlanner& p) { p.pathInput.pathType = v::tpl::PATH_JOINT2; }, false,
         TrajectoryPlanner::kNoticeSingularitySearchFailed},
        {"tool just above standing",
         [](TrajectoryPlanner& p) {
             // With the case of zero velocity this brackets the standing threshold: 0 starts no
             // detour, 0.002 along y alone already does.
             p.cmdState.v = v::mbl::Vector10();
             p.cmdState.v[1] = 0.002;
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        runToNearSingularSetPoint();
        c.change(*planner);
        // A check that starts no detour must leave the request alone, whatever it was, so the
        // value is remembered rather than assumed.
        const int32_t stageRequestBefore = planner->stageRequest;
        // The segment's command is set to run by every check that gets past
        // the gates.
        v::tpl::CmdInputParams pause;
        // The pause serves as a marker: if the segment still holds it afterwards, a gate stopped
        // the check; if it reads run, the check got past.
        pause.cmd = v::tpl::CMD_PAUSE;
        planner->curTraj->setCmdInputParams(pause);
        checkpoints().clear();
        // recordCheckpoint() drops codes without reserved room, so this has to come before the
        // call. The recorder is installed around this single check only, which keeps checkpoints
        // of the approach out of the list.
        checkpoints().reserve(16);
        TrajectoryPlanner::setCheckpointRecorder(&recordCheckpoint);
        planner->checkTrajectorySingularity();
        TrajectoryPlanner::setCheckpointRecorder(nullptr);
        EXPECT_EQ(planner->errorId, c.notice);
        // A refused search leaves the move where it was: nothing to restore.
        EXPECT_FALSE(planner->pendingRestore);
        EXPECT_EQ(planner->singularityDetours, c.detour ? 1u : 0u);
        EXPECT_EQ(planner->stageRequest, c.detour ? int32_t(STAGE_SINGULARITY) : stageRequestBefore);
        planner->errorId = 0;
        // Derived from the case's name: the standing tool has neither detour nor notice, yet it
        // gets past the gates. Renaming that case means changing this string as well.
        const bool gated = !c.detour && c.notice == 0 && std::string(c.name) != "tool standing";
        const std::vector<int> expected =
            gated ? std::vector<int>{}
                  : std::vector<int>{TrajectoryPlanner::kCheckpointSingularityCheckEnter,
                                     TrajectoryPlanner::kCheckpointSingularityCheckDone};
        EXPECT_EQ(checkpoints(), expected);
        EXPECT_EQ(planner->curTraj->cmd, gated ? int(v::tpl::CMD_PAUSE) : int(v::tpl::CMD_RUN));
        if (c.detour) {
            EXPECT_EQ(planner->singularityAvoid->activeTrajectory, planner->singularityAvoid->splineTrajectory.get());
            // Row 0 is the arm's state when the search began.
            for (int j = 0; j < 6; ++j) {
                // Compared exactly, since the joints are expected to be passed on unchanged.
                EXPECT_EQ(planner->singularityOut.jointPos[0][j], planner->cmdStatePrev.q[j]);
                EXPECT_EQ(planner->singularityPathInput.points[j][0], planner->cmdStatePrev.q[j]);
            }
            EXPECT_GE(planner->singularityOut.pointCount, 3u);
        }
    }
}

// ---- the detour's path and motion ----

TEST_F(PlannerSingularity, DetourWayPointsFromTheSearchRows) {
    runToNearSingularSetPoint();
    // Kept as a copy, so the expected way points do not depend on what the planner does with its
    // state during the cases.
    const Vector10 q0 = planner->cmdStatePrev.q;
    struct Case {
        const char* name;
        // Rows beyond row 0. One extra row means two in total, which become four way points; from
        // three rows on the count stays as it is.
        int extraRows;
        bool starts;
        int expectedPoints;
    };
    const Case cases[] = {
        {"start only: no detour", 0, false, 0},
        {"two rows: inner points at thirds", 1, true, 4},
        {"three rows kept", 2, true, 3},
        {"five rows kept", 4, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> pos, vel;
        for (int k = 0; k < c.extraRows; ++k) {
            pos.push_back(std::vector<double>(6));
            vel.push_back(std::vector<double>(6));
            for (int j = 0; j < 6; ++j) {
                // Every joint and row gets its own value, so swapped indices would show. With one
                // extra row joint 2 moves by 3 * 1 * 2 = 6 deg, and its inner way points have to
                // lie at 2 and 4 deg.
                pos[k][j] = q0[j] + 3.0 * (k + 1) * (j + 1);
                vel[k][j] = 10.0 * (j - 2) + k;
            }
        }
        rows(pos, vel);
        // One planner serves all cases here, so notice and stage request of the previous case are
        // wiped first.
        planner->errorId = 0;
        planner->stageRequest = STAGE_NO_BLEND;
        EXPECT_EQ(planner->startSingularityDetour(), c.starts);
        if (!c.starts) {
            EXPECT_EQ(planner->errorId, TrajectoryPlanner::kNoticeSingularityTooFewPoints);
            EXPECT_EQ(planner->stageRequest, int32_t(STAGE_NO_BLEND));
            continue;
        }
        EXPECT_EQ(planner->stageRequest, int32_t(STAGE_SINGULARITY));
        const v::tpl::PathInputParams& path = planner->singularityPathInput;
        EXPECT_EQ(path.pathType, v::tpl::PATH_JOINT_SPLINE);
        // Fatal, because the way points read below mean something only if the count is right.
        ASSERT_EQ(path.pointCount, c.expectedPoints);
        for (int j = 0; j < 6; ++j) {
            const double last = q0[j] + 3.0 * c.extraRows * (j + 1);
            EXPECT_EQ(path.points[j][0], q0[j]);
            EXPECT_NEAR(path.points[j][c.expectedPoints - 1], last, 1e-12);
            if (c.extraRows == 1) {
                const double d = last - q0[j];
                EXPECT_NEAR(path.points[j][1], q0[j] + d / 3.0, 1e-12);
                EXPECT_NEAR(path.points[j][2], q0[j] + 2.0 * d / 3.0, 1e-12);
            } else {
                for (int k = 1; k < c.expectedPoints - 1; ++k)
                    EXPECT_NEAR(path.points[j][k], q0[j] + 3.0 * k * (j + 1), 1e-12);
            }
            // The detour ends with the speed of the search's last row.
            EXPECT_EQ(planner->singularityMotionInput.input[j].v1, 10.0 * (j - 2) + (c.extraRows - 1));
        }
    }
}

TEST_F(PlannerSingularity, DetourMotionKeepsJointsWithinAShareOfTheirLimit) {
    runToNearSingularSetPoint();
    const double user = 0.5;
    planner->veloScaleInput.userScale = user;
    // Speeds of the start state and the rows of joint 0 .. 5 (deg/s).
    const double v0[6] = {5, -5, 20, 0, 0, 100};
    // Each joint stands for one situation: joint index 1 has a row far above the limit, 2 is
    // fastest in its last row, 3 moves although its rows are at rest, 4 does not move, and 5 is
    // fast only at the start.
    const double rowSpeeds[2][6] = {{10, -300, 30, 0, 0, 0}, {-8, 12, 60, 0, 0, 0}};
    for (int j = 0; j < 6; ++j) {
        // Written before rows(), which copies this state into row 0.
        planner->cmdStatePrev.v[j] = v0[j];
        planner->cmdStatePrev.a[j] = 2.0 * j;
    }
    std::vector<std::vector<double>> pos(2, std::vector<double>(6)), vel(2, std::vector<double>(6));
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 6; ++j) {
            pos[k][j] = planner->cmdStatePrev.q[j] + (j == 4 ? 0.0 : 1.0 + k);
            vel[k][j] = rowSpeeds[k][j];
        }
    rows(pos, vel);
    ASSERT_TRUE(planner->setSingularityMotion(false));
    // Share times 180 times 0.5: the user's speed scale lowers the cap, here to 90 deg/s times the
    // share.
    const double cap = TrajectoryPlanner::kSingularityDetourSpeedShare * kJointSpeedLimit * user;
    for (int j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const v::tpl::SingleMotionInput& in = planner->singularityMotionInput.input[j];
        double largest = std::fabs(v0[j]);
        for (int k = 0; k < 2; ++k) largest = std::max(largest, std::fabs(rowSpeeds[k][j]));
        const double peak = std::min(largest, cap);
        // The cap gives way to the speeds at both ends: joint index 5 enters with 100 deg/s, so
        // its maximum may not fall below that even where the cap is lower.
        const double expected = std::max({std::fabs(rowSpeeds[1][j]), std::fabs(v0[j]), peak});
        EXPECT_EQ(in.v0, v0[j]);
        EXPECT_EQ(in.a0, 2.0 * j);
        EXPECT_EQ(in.v1, rowSpeeds[1][j]);
        // Joint 4 does not move and needs no speed; joint 3 moves but all
        // its rows are at rest, so it is timed with the share of its limit.
        const double vmax = j == 3 ? TrajectoryPlanner::kSingularityDetourSpeedShare * kJointSpeedLimit : expected;
        EXPECT_EQ(in.vmax, vmax);
        EXPECT_EQ(in.amax, planner->jointLimit.maxAcc[j]);
    }
    EXPECT_EQ(planner->singularityMotionInput.axis_count, 6);

    // From rest (resume): the start at rest, the peak raised to the share
    // of the full limit where anything moves, never above the limit.
    ASSERT_TRUE(planner->setSingularityMotion(true));
    for (int j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        const v::tpl::SingleMotionInput& in = planner->singularityMotionInput.input[j];
        double largest = std::fabs(v0[j]);
        for (int k = 0; k < 2; ++k) largest = std::max(largest, std::fabs(rowSpeeds[k][j]));
        // From rest, with 0.5 * 180 = 90: index 0 is raised from 10 to 90, index 1 is cut from 300
        // to 180, index 5 keeps its 100. Index 3 stays 0 here and gets its 90 two lines on, while
        // index 4 remains at 0.
        double peak = largest > 0.0 ? std::max(largest, 0.5 * kJointSpeedLimit) : 0.0;
        peak = std::min(peak, kJointSpeedLimit);
        double expected = std::max({std::fabs(rowSpeeds[1][j]), std::fabs(v0[j]), peak});
        if (expected == 0.0 && j != 4) expected = 0.5 * kJointSpeedLimit;
        EXPECT_EQ(in.v0, 0.0);
        EXPECT_EQ(in.a0, 0.0);
        EXPECT_EQ(in.vmax, expected);
    }

    // A joint that has to move without a speed limit cannot be timed.
    planner->jointLimit.maxVel[3] = 0.0;
    EXPECT_FALSE(planner->setSingularityMotion(false));
}

// ---- stage 2 ----

TEST_F(PlannerSingularity, DetourEndDecidesWhatFollows) {
    // The fields up to cmd set the situation, the rest is expected. lastStage is where the detour
    // came from, and endsAtRest tells whether it ends at that stage's end or returns into it. An
    // expected STAGE_SINGULARITY is the value startSingularityDetour() already put there: no other
    // stage was requested.
    struct Case {
        const char* name;
        int32_t lastStage;
        bool endsAtRest;
        int32_t prepState;
        bool blendWithNext;
        int cmd;
        int32_t stageRequest;
        bool restore, blendStage, cancel, nextTarget;
    };
    const Case cases[] = {
        {"back to the move", STAGE_NO_BLEND, false, 0, false, v::tpl::CMD_RUN, STAGE_NO_BLEND, true, false, false,
         false},
        {"move end, blend planned", STAGE_NO_BLEND, true, 5, true, v::tpl::CMD_RUN, STAGE_SINGULARITY, false, true,
         false, false},
        {"move end, next move received", STAGE_NO_BLEND, true, 3, true, v::tpl::CMD_RUN, STAGE_SINGULARITY, false,
         false, true, false},
        {"move end, next move not blended", STAGE_NO_BLEND, true, 3, false, v::tpl::CMD_RUN, STAGE_FINISHING, false,
         false, false, false},
        {"move end, nothing follows", STAGE_NO_BLEND, true, 0, true, v::tpl::CMD_RUN, STAGE_FINISHING, false, false,
         false, false},
        {"back to the blend", STAGE_BLEND, false, 0, false, v::tpl::CMD_RUN, STAGE_BLEND, true, false, false, false},
        {"blend end: the next move", STAGE_BLEND, true, 0, false, v::tpl::CMD_RUN, STAGE_SINGULARITY, false, false,
         false, true},
        {"stop: finishing", STAGE_NO_BLEND, false, 0, false, v::tpl::CMD_STOP, STAGE_FINISHING, false, false, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        runToNearSingularSetPoint();
        shortDetour(c.endsAtRest);
        // The tests call excuteSingularityPlan() directly instead of a whole cycle, so stage,
        // origin and command are written by hand, after shortDetour() has started the detour.
        planner->blendStage = STAGE_SINGULARITY;
        planner->lastStage = c.lastStage;
        planner->blendPrepState = c.prepState;
        planner->blendInput.blendEnabled = c.blendWithNext;
        planner->cmdInput.cmd = c.cmd;
        int n = 0;
        for (; n < kMaxCycles && planner->singularityAvoid->getInterpStateStatus() != v::tpl::SEG_FINISHED; ++n) {
            planner->excuteSingularityPlan();
            ASSERT_NE(planner->execState, EXEC_ERROR) << std::hex << planner->errorId;
        }
        // Tells a finished detour from a loop that ran out of cycles; only the former makes the
        // checks below meaningful.
        ASSERT_LT(n, kMaxCycles);
        EXPECT_EQ(planner->stageRequest, c.stageRequest);
        EXPECT_EQ(planner->pendingRestore, c.restore);
        EXPECT_EQ(planner->pendingBlendStage, c.blendStage);
        EXPECT_EQ(planner->blendCancel, c.cancel);
        EXPECT_EQ(planner->pendingNextTarget, c.nextTarget);
        if (c.cmd == v::tpl::CMD_STOP) {
            // A stop must also release the interrupted move's own segment, since nothing will
            // return to it.
            EXPECT_EQ(planner->curTraj->getInterpStateStatus(), v::tpl::SEG_IDLE);
        }
        // The set-points of the stage are joint set-points.
        EXPECT_EQ(planner->execResult.motion_mode, 0);
        EXPECT_TRUE(planner->jointSpaceState);
    }
}

TEST_F(PlannerSingularity, DetourEndsOnItsLastWayPointWithinTheLimits) {
    runToNearSingularSetPoint();
    shortDetour(false);
    planner->blendStage = STAGE_SINGULARITY;
    std::vector<v::mbl::Vector10> q;
    for (int n = 0; n < kMaxCycles && planner->singularityAvoid->getInterpStateStatus() != v::tpl::SEG_FINISHED; ++n) {
        planner->excuteSingularityPlan();
        q.push_back(planner->cmdState.q);
    }
    ASSERT_GT(q.size(), 2u);
    // Rows count from 0, so the last way point is row pointCount - 1.
    const uint32_t last = planner->singularityOut.pointCount - 1;
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(q.back()[j], planner->singularityOut.jointPos[last][j], 1e-6) << j;
    // Covers the steps within the detour; the step from the last set-point before it into the
    // first one is not part of q.
    for (size_t i = 1; i < q.size(); ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_LE(std::fabs(q[i][j] - q[i - 1][j]) / kCycle, kJointSpeedLimit) << "cycle " << i << " joint " << j;
}

TEST_F(PlannerSingularity, ResumeAfterAPauseRestartsTheDetourFromRest) {
    runToNearSingularSetPoint();
    shortDetour(false);
    planner->blendStage = STAGE_SINGULARITY;
    // A few cycles first, so that the pause meets a detour already under way.
    for (int n = 0; n < 5; ++n) planner->excuteSingularityPlan();
    planner->cmdInput.cmd = v::tpl::CMD_PAUSE;
    int n = 0;
    // The pause takes effect over several cycles, so the detour is stepped until its segment
    // reports it.
    for (; n < kMaxCycles && planner->singularityAvoid->getInterpStateStatus() != v::tpl::SEG_PAUSED; ++n)
        planner->excuteSingularityPlan();
    ASSERT_LT(n, kMaxCycles);
    EXPECT_EQ(planner->execState, EXEC_PAUSED);
    // Resume is given for a single cycle, which has to plan the motion anew with zero start speed
    // and acceleration; after that the command is run again.
    planner->cmdInput.cmd = v::tpl::CMD_RESUME;
    planner->excuteSingularityPlan();
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(planner->singularityMotionInput.input[j].v0, 0.0) << j;
        EXPECT_EQ(planner->singularityMotionInput.input[j].a0, 0.0) << j;
    }
    planner->cmdInput.cmd = v::tpl::CMD_RUN;
    for (n = 0; n < kMaxCycles && planner->singularityAvoid->getInterpStateStatus() != v::tpl::SEG_FINISHED; ++n)
        planner->excuteSingularityPlan();
    ASSERT_LT(n, kMaxCycles);
    // The pause must not shorten the detour: it still ends on the last row of the search.
    const uint32_t last = planner->singularityOut.pointCount - 1;
    for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(planner->cmdState.q[j], planner->singularityOut.jointPos[last][j], 1e-6) << j;
}

TEST_F(PlannerSingularity, DetourStatusMapsOntoTheExecState) {
    struct Case {
        const char* name;
        int status;
        int execBefore;
        int expected;
    };
    // In the mapped cases the state before differs from the expected one, so a missing assignment
    // would show. A finished detour maps to running because the move itself still goes on, and a
    // move already finished or failed is not revived by any detour status.
    const Case cases[] = {
        {"idle", v::tpl::SEG_IDLE, EXEC_RUNNING, EXEC_IDLE},
        {"planning", v::tpl::SEG_PLANNING, EXEC_IDLE, EXEC_RUNNING},
        {"interpolating", v::tpl::SEG_INTERPOLATING, EXEC_PAUSED, EXEC_RUNNING},
        {"status 3", 3, EXEC_IDLE, EXEC_RUNNING},
        {"paused", v::tpl::SEG_PAUSED, EXEC_RUNNING, EXEC_PAUSED},
        {"finished", v::tpl::SEG_FINISHED, EXEC_IDLE, EXEC_RUNNING},
        {"error", v::tpl::SEG_ERROR, EXEC_RUNNING, EXEC_ERROR},
        {"status 7", 7, EXEC_IDLE, EXEC_RUNNING},
        {"unknown status keeps", 8, EXEC_PAUSED, EXEC_PAUSED},
        {"finished move keeps", v::tpl::SEG_ERROR, EXEC_FINISHED, EXEC_FINISHED},
        {"failed move keeps", v::tpl::SEG_PAUSED, EXEC_ERROR, EXEC_ERROR},
    };
    v::tpl::SingularityAvoid& avoid = *planner->singularityAvoid;
    // Makes the spline segment the active one, so the status written into it below is the one the
    // planner reads.
    avoid.setSingularityAvoidType(v::tpl::SingularityAvoid::JointSpline);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        avoid.splineTrajectory->interpStateStatus = c.status;
        planner->execState = c.execBefore;
        planner->blendStage = STAGE_SINGULARITY;
        // An arbitrary value that only has to turn up again in the log entry.
        planner->blendPrepState = 4;
        EXPECT_EQ(planner->updateSingularityAvoidStateStatus(), c.expected);
        EXPECT_EQ(planner->execState, c.expected);
        EXPECT_EQ(planner->logInfo.traj_blend_state, STAGE_SINGULARITY);
        EXPECT_EQ(planner->logInfo.traj_no_blend_sub_state, 4);
    }
    avoid.splineTrajectory->interpStateStatus = v::tpl::SEG_IDLE;
}

TEST_F(PlannerSingularity, FailedDetourSegmentFailsTheMoveWithAnError) {
    runToNearSingularSetPoint();
    shortDetour(false);
    planner->blendStage = STAGE_SINGULARITY;
    planner->execState = EXEC_RUNNING;
    // Cleared so that the code checked at the end can only come from the step below.
    planner->errorId = 0;
    // The detour segment fails without an error code of its own.
    planner->singularityAvoid->reset();
    planner->singularityAvoid->splineTrajectory->interpStateStatus = v::tpl::SEG_ERROR;
    // The segment is marked as already initialised; the assertion after the step confirms that the
    // forced error outlasted it.
    planner->singularityAvoid->splineTrajectory->needInit = false;
    planner->excuteSingularityPlan();
    ASSERT_EQ(planner->singularityAvoid->getInterpStateStatus(), v::tpl::SEG_ERROR);
    EXPECT_EQ(planner->execState, EXEC_ERROR);
    // The move may not fail without a reason: when the segment brings no code, the planner reports
    // its own.
    EXPECT_EQ(planner->errorId, TrajectoryPlanner::kErrSingularityAvoidFailed);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
