#include "rtl/blend/CalcSingularityInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "AllocCounter.h"
#include "SingularityScene.h"
#include "tpl/path/BezierNew.h"
#include "tpl/segment/BezierToNew.h"
#include "tpl/segment/test/SegmentTrace.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using singscene::kCycle;
using v::mbl::deg2rad;
using singscene::Speed;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::rtl::CalcSingularityInfo;
using segtrace::Mat3;
using segtrace::Vec3;

// Joints (deg) whose flange pose lies 12 deg from the wrist singularity
// (joint 5 at 0): a line along y through that pose passes the stretch the
// solver calls near-singular (joint 5 within 15 deg) and stays clear of
// its stop zone (10 deg). With joint 5 at 8 deg the line crosses the stop
// zone.
constexpr double kNearWrist[6] = {0, -100, 100, -90, 12, 0};
constexpr double kThroughWrist[6] = {0, -100, 100, -90, 8, 0};
// Joints far from every singularity, for the arc and the pose checks.
constexpr double kClear[6] = {0, -100, 100, -90, 30, 0};
// Half length of the test lines along y (mm).
constexpr double kHalfLine = 300.0;

Vec3 triple(const Vector6& p, int from) { return {p[from], p[from + 1], p[from + 2]}; }
Vec3 rowTriple(const double* row, int from) { return {row[from], row[from + 1], row[from + 2]}; }

double distance(const Vec3& a, const Vec3& b) { return segtrace::norm(segtrace::sub(a, b)); }

// Largest element difference of the rotations of two RPY triples (deg).
double rotationGap(const Vec3& a, const Vec3& b) { return segtrace::maxDiff(segtrace::rotOf(a), segtrace::rotOf(b)); }

// The arm, the segment under search and the look-ahead, set up as the
// planner sets them up when a segment starts.
struct Search {
    v::kdl::Chain chain = singscene::buildArm();
    v::kdl::Solver6 solver{chain, kCycle};
    std::unique_ptr<PathInputParams> path;
    std::unique_ptr<TrajectoryBaseNew> seg;
    std::unique_ptr<CalcSingularityInfo> look = std::make_unique<CalcSingularityInfo>(&solver);
    std::unique_ptr<SingularityOutPut> out = std::make_unique<SingularityOutPut>();
    // Joints of the segment's start pose.
    Vector6 startJoints;

    Vector6 pose(const double (&q)[6]) {
        Vector6 j, p;
        for (int i = 0; i < 6; ++i) j[i] = q[i];
        solver.fk(j, p);
        return p;
    }

    // A line along y through the flange pose of `through`, from kHalfLine
    // before it to `endOffset` after it.
    void line(const double (&through)[6], double endOffset, const Speed& sp = Speed(), double turnZ = 0.0) {
        Vector6 pts[2] = {pose(through), pose(through)};
        pts[0][1] -= kHalfLine;
        pts[1][1] += endOffset;
        pts[1][5] += turnZ;
        path = singscene::cartesianPath(PATH_LINE, pts, 2);
        seg = singscene::loaded<LineToNew, LineNew>(*path, sp);
        begin(through, pts[0]);
    }

    // A half circle of radius r about the flange pose of kClear, in the
    // x-y plane, from +x over +y to -x.
    void arc(double r, int oriMode, const Speed& sp = Speed()) {
        const Vector6 c = pose(kClear);
        Vector6 pts[3] = {c, c, c};
        pts[0][0] += r;
        pts[1][1] += r;
        pts[2][0] -= r;
        path = singscene::cartesianPath(PATH_ARC, pts, 3);
        path->arcOriMode = oriMode;
        seg = singscene::loaded<ArcToNew, ArcNew>(*path, sp);
        begin(kClear, pts[0]);
    }

    void begin(const double (&seed)[6], const Vector6& startPose) {
        Vector6 q;
        for (int i = 0; i < 6; ++i) q[i] = seed[i];
        solver.check_Target_Type(q, startPose, true, startJoints);
        // The segment plans and starts; the planner then prepares the
        // look-ahead on it.
        for (int n = 0; n < 10 && seg->interpStateStatus != SEG_INTERPOLATING; ++n) singscene::run(*seg, 1);
        look->setTrajectoryBasePointer(seg.get());
        MotionInputParams motion;
        seg->getMotionIn(&motion);
        look->precalcSingularityInfo(*path, motion, VeloScaleInputParams(), BlendInputParams(), kCycle);
        look->baseCycle = kCycle;
    }

    double passed() {
        double s = 0.0;
        seg->getCurPassedLengthBaseOnIndex(kPathAxis, &s);
        return s;
    }

    // Runs the segment until it has passed s (mm).
    void runTo(double s) {
        for (int n = 0; n < 100000 && passed() < s; ++n) singscene::run(*seg, 1);
    }

    // Joints of the segment's current state, followed from the start.
    Vector6 currentJoints() {
        Vector6 p, q;
        for (int c = 0; c < 6; ++c) p[c] = seg->currentState.q[c];
        solver.check_Target_Type(startJoints, p, true, q);
        return q;
    }

    int search(bool posture = false) {
        const Vector6 q = currentJoints();
        look->setTrajectoryBasePointer(seg.get());
        MotionInputParams motion;
        seg->getMotionIn(&motion);
        look->updateTrajectoryState(*path, motion, VeloScaleInputParams(), BlendInputParams(), posture);
        out->clear();
        out->pointCount = 1;
        return look->calcSingulartiyInfo(kCycle, q, out.get());
    }

    int classOf(const Vector6& pose, Vector6& joints) { return solver.check_Target_Type(startJoints, pose, true, joints); }
};

// Every written row: the forward kinematics of its joints is its pose (the
// frames are all zero, so the tool pose is the flange pose), and its joint
// velocity maps onto its Cartesian velocity.
void expectRowsConsistent(Search& t, unsigned rows) {
    for (unsigned i = 1; i < rows; ++i) {
        SCOPED_TRACE(i);
        Vector6 q, qd, p, v;
        for (int c = 0; c < 6; ++c) {
            q[c] = t.out->jointPos[i][c];
            qd[c] = t.out->jointVel[i][c];
        }
        t.solver.fk(q, p);
        EXPECT_LT(distance(triple(p, 0), rowTriple(t.out->tcpPose[i], 0)), 1e-6);
        EXPECT_LT(rotationGap(triple(p, 3), rowTriple(t.out->tcpPose[i], 3)), 1e-9);
        t.solver.fkvelo_Euler(q, qd, v);
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(v[c], t.out->tcpVel[i][c], 1e-6 * (1.0 + std::fabs(v[c])));
    }
}

// ---- line searches ----

TEST(CalcSingularityInfoLineTest, FindsTheNearSingularStretchOfALinePastTheWrist) {
    Search t;
    // The stretch lies within about 40 mm of the middle of the 600 mm
    // line; the search starts 80 mm before it and samples every 20th of
    // the rest.
    t.line(kNearWrist, kHalfLine);
    t.runTo(kHalfLine - 80.0);
    const double s0 = t.passed();
    ASSERT_EQ(t.search(), CalcSingularityInfo::kSearchOk);

    const unsigned rows = t.out->pointCount;
    ASSERT_GE(rows, 3u);
    expectRowsConsistent(t, rows);

    // Every row lies on the line (linear interpolation between its ends),
    // past the previous one by more than a sample step and by less than a
    // step plus the slowest advance (five search cycles at 250 mm/s).
    const Vec3 a = triple(t.pose(kNearWrist), 0);
    const double step = (2.0 * kHalfLine - s0) / CalcSingularityInfo::kLineSamples;
    const double advance = 250.0 * CalcSingularityInfo::kSlowSampleCycleFactor * kCycle;
    double prev = s0;
    int nearSingular = 0;
    for (unsigned i = 1; i < rows; ++i) {
        SCOPED_TRACE(i);
        const Vec3 p = rowTriple(t.out->tcpPose[i], 0);
        const double s = p[1] - (a[1] - kHalfLine);
        const Vec3 onLine{a[0], a[1] - kHalfLine + s, a[2]};
        EXPECT_LT(distance(p, onLine), 1e-6);
        EXPECT_GT(s - prev, step);
        EXPECT_LE(s - prev, step + advance + 1e-9);
        prev = s;
        Vector6 pose, q;
        for (int c = 0; c < 6; ++c) pose[c] = t.out->tcpPose[i][c];
        const int cls = t.classOf(pose, q);
        EXPECT_NE(cls, CalcSingularityInfo::kUnreachable);
        if (cls == CalcSingularityInfo::kNearSingular) ++nearSingular;
    }
    EXPECT_GT(nearSingular, 0);
    // The end is reachable: the search goes on through the near-singular
    // stretch and stops behind the first reachable sample once three rows
    // are recorded; the end is still far.
    Vector6 lastPose, q;
    for (int c = 0; c < 6; ++c) lastPose[c] = t.out->tcpPose[rows - 1][c];
    EXPECT_EQ(t.classOf(lastPose, q), CalcSingularityInfo::kReachable);
    EXPECT_GT(rows, 4u);
    EXPECT_FALSE(t.out->endsAtRest);
}

TEST(CalcSingularityInfoLineTest, ClearLineWithReachableEndStopsAfterThreeRows) {
    Search t;
    t.line(kClear, kHalfLine);
    t.runTo(10.0);
    ASSERT_EQ(t.search(), CalcSingularityInfo::kSearchOk);
    EXPECT_EQ(t.out->pointCount, 4u);
    EXPECT_FALSE(t.out->endsAtRest);
    expectRowsConsistent(t, 4);
    for (int k = 0; k < SingularityOutPut::kColumns; ++k) EXPECT_EQ(t.out->stopPathLength[k], 0.0);
}

TEST(CalcSingularityInfoLineTest, EndsInFrontOfANearSingularOrUnreachableEnd) {
    struct Case {
        const char* name;
        const double (&through)[6];
        // Expected class of the end pose.
        int endClass;
    };
    const Case cases[] = {
        {"near-singular end gains the end row", kNearWrist, CalcSingularityInfo::kNearSingular},
        {"unreachable end rests on the last row", kThroughWrist, CalcSingularityInfo::kUnreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search t;
        // The line ends where joint 5 is closest to the singularity.
        t.line(c.through, 0.0);
        t.runTo(100.0);
        Vector6 end = t.pose(c.through), endJoints;
        ASSERT_EQ(t.classOf(end, endJoints), c.endClass);

        ASSERT_EQ(t.search(), CalcSingularityInfo::kSearchOk);
        const unsigned last = t.out->pointCount - 1;
        EXPECT_TRUE(t.out->endsAtRest);
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(t.out->jointVel[last][k], 0.0);
            EXPECT_EQ(t.out->tcpVel[last][k], 0.0);
        }
        if (c.endClass == CalcSingularityInfo::kNearSingular) {
            // The end row: the end pose and its joints, at rest, and the
            // path lengths of the whole segment.
            EXPECT_LT(distance(rowTriple(t.out->tcpPose[last], 0), triple(end, 0)), 1e-6);
            for (int k = 0; k < 6; ++k) {
                EXPECT_NEAR(t.out->jointPos[last][k], endJoints[k], 1e-6);
                EXPECT_EQ(t.out->jointAcc[last][k], 0.0);
            }
            EXPECT_NEAR(t.out->stopPathLength[0], kHalfLine, 1e-9);
            expectRowsConsistent(t, last);
        } else {
            // Rests on a recorded row; nothing recorded in the stop zone.
            expectRowsConsistent(t, last + 1);
            for (unsigned i = 1; i <= last; ++i) {
                Vector6 pose, q;
                for (int k = 0; k < 6; ++k) pose[k] = t.out->tcpPose[i][k];
                EXPECT_NE(t.classOf(pose, q), CalcSingularityInfo::kUnreachable) << "row " << i;
            }
            // Behind a near-singular or unreachable sample the rest keeps
            // the accelerations as computed (joint space bends here).
            double acc = 0.0;
            for (int k = 0; k < 6; ++k) acc = std::max(acc, std::fabs(t.out->jointAcc[last][k]));
            EXPECT_GT(acc, 0.0);
        }
    }
}

TEST(CalcSingularityInfoLineTest, EndRowCarriesTheOrientationTurnOfTheWholeSegment) {
    Search t;
    // A turn of 4 deg about z over a line ending near-singular.
    t.line(kNearWrist, 0.0, Speed(), 4.0);
    t.runTo(100.0);
    Vector6 end = t.pose(kNearWrist), endJoints;
    end[5] += 4.0;
    ASSERT_EQ(t.classOf(end, endJoints), CalcSingularityInfo::kNearSingular);
    ASSERT_EQ(t.search(), CalcSingularityInfo::kSearchOk);
    // The turn from start to end in the start frame, computed here.
    const Vector6 start = t.pose(kNearWrist);
    const Vec3 delta = segtrace::rpyOf(
        segtrace::mul(segtrace::transposed(segtrace::rotOf(triple(start, 3))), segtrace::rotOf(triple(end, 3))));
    EXPECT_NEAR(t.out->stopPathLength[0], kHalfLine, 1e-9);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.out->stopPathLength[1 + k], delta[k], 1e-6) << k;
    for (int k = 4; k < SingularityOutPut::kColumns; ++k) EXPECT_EQ(t.out->stopPathLength[k], 0.0);
}

TEST(CalcSingularityInfoLineTest, SearchCycleFollowsTheSegmentSpeed) {
    struct Case {
        const char* name;
        double vmax;
        // Whether the segment has planned (an unplanned one reports 0).
        bool planned;
        double searchCycle;
    };
    // dt = 4 ms: at and above 250 mm/s the planner cycle, below it scaled
    // as if the segment moved at 250 mm/s, standing five planner cycles.
    const Case cases[] = {
        {"100 mm/s", 100.0, true, 0.004 * 250.0 / 100.0},
        {"300 mm/s", 300.0, true, 0.004},
        {"standing", 0.0, false, 0.004 * 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search t;
        Speed sp;
        sp.vmax = c.vmax > 0.0 ? c.vmax : 250.0;
        t.line(kClear, kHalfLine, sp);
        if (!c.planned) {
            t.seg = singscene::loaded<LineToNew, LineNew>(*t.path, sp);
            t.look->setTrajectoryBasePointer(t.seg.get());
        } else {
            t.runTo(10.0);
        }
        t.search();
        EXPECT_NEAR(t.look->searchCycle, c.searchCycle, 1e-12);
    }
}

TEST(CalcSingularityInfoLineTest, LeavesTheSegmentReadyToContinueFromTheLastSample) {
    Search t;
    t.line(kNearWrist, kHalfLine);
    t.runTo(kHalfLine - 80.0);
    // The solver's own frames, which the search must hand back.
    const Vector6 tool{0, 0, 50, 0, 0, 0}, user{10, 0, 0, 0, 0, 5}, base;
    t.solver.setToolAndUserFrame(tool, user, base);
    ASSERT_EQ(t.search(), CalcSingularityInfo::kSearchOk);
    const unsigned last = t.out->pointCount - 1;

    // Interpolation at the last row, inputs starting there, cycle and
    // command back to the planner's.
    const double s = t.passed();
    EXPECT_NEAR(t.out->tcpPose[last][1] - (t.pose(kNearWrist)[1] - kHalfLine), s, 1e-6);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(t.seg->pathInput.points[c][0], t.out->tcpPose[last][c]) << c;
        EXPECT_EQ(t.seg->currentState.q[c], t.out->tcpPose[last][c]) << c;
    }
    InterpOutputParams now;
    t.seg->getCurTrajInterpValues(&now);
    EXPECT_EQ(t.seg->motionInput.input[0].v0, now.output[0].velocity);
    EXPECT_EQ(t.seg->lawCycleTime, kCycle);
    EXPECT_EQ(t.seg->outputCycleTime, kCycle);
    EXPECT_EQ(t.seg->cmd, CMD_RUN);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(t.solver.getToolCoordinate()[c], tool[c]);
        EXPECT_EQ(t.solver.getUserCoordinate()[c], user[c]);
    }
}

TEST(CalcSingularityInfoLineTest, RefusesWhatItCannotSearch) {
    struct Case {
        const char* name;
        // Passed length to run to before the search (0: none).
        double runTo;
        PathType storedType;
        bool bindArc;
        bool unbind;
        double dt;
        // The record's pointCount stays at 1 and the segment's cycles are
        // set back to dt.
        bool cyclesBack;
    };
    const Case cases[] = {
        {"less than 1 mm of the line left", 2.0 * kHalfLine - 0.5, PATH_LINE, false, false, kCycle, true},
        {"joint move", 100.0, PATH_JOINT, false, false, 0.008, true},
        {"line type on an arc segment", 0.0, PATH_LINE, true, false, kCycle, false},
        {"no segment bound", 0.0, PATH_LINE, false, true, kCycle, false},
        {"planner cycle of zero", 100.0, PATH_LINE, false, false, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search t;
        t.line(kClear, kHalfLine, Speed());
        if (c.runTo > 0.0) t.runTo(c.runTo);
        if (c.runTo > 2.0 * kHalfLine - 1.0) {
            ASSERT_NE(t.seg->interpStateStatus, SEG_FINISHED);
        }
        auto arcPath = singscene::cartesianPath(PATH_ARC, nullptr, 0);
        auto arcSeg = singscene::loaded<ArcToNew, ArcNew>(*arcPath, Speed());
        t.path->pathType = c.storedType;
        MotionInputParams motion;
        t.seg->getMotionIn(&motion);
        t.look->updateTrajectoryState(*t.path, motion, VeloScaleInputParams(), BlendInputParams(), false);
        t.look->setTrajectoryBasePointer(c.unbind ? nullptr : c.bindArc ? static_cast<TrajectoryBaseNew*>(arcSeg.get())
                                                                        : t.seg.get());
        t.seg->setCycleTime(0.5, 0.5, 1e-10);
        t.out->clear();
        t.out->pointCount = 1;
        Vector6 q;
        EXPECT_EQ(t.look->calcSingulartiyInfo(c.dt, q, t.out.get()), CalcSingularityInfo::kSearchFailed);
        EXPECT_EQ(t.out->pointCount, 1u);
        EXPECT_FALSE(t.out->endsAtRest);
        EXPECT_EQ(t.seg->lawCycleTime, c.cyclesBack ? c.dt : 0.5);
        EXPECT_EQ(t.seg->outputCycleTime, c.cyclesBack ? c.dt : 0.5);
    }
}

TEST(CalcSingularityInfoLineTest, SearchAllocatesNothing) {
    Search t;
    t.line(kNearWrist, 0.0);
    t.runTo(100.0);
    const Vector6 q = t.currentJoints();
    t.look->updateTrajectoryState(*t.path, MotionInputParams(), VeloScaleInputParams(), BlendInputParams(), false);
    t.out->pointCount = 1;
    brix::test::ThreadAllocScope scope;
    const int r = t.look->calcSingulartiyInfo(kCycle, q, t.out.get());
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(r, CalcSingularityInfo::kSearchOk);
}

// ---- arc search ----

TEST(CalcSingularityInfoArcTest, ReachableEndTakesFiveRowsAlongTheCircle) {
    Search t;
    const double r = 100.0;
    t.arc(r, 0);
    t.runTo(50.0);
    const double s0 = t.passed();
    ASSERT_EQ(t.search(), CalcSingularityInfo::kSearchOk);
    ASSERT_EQ(t.out->pointCount, 6u);
    expectRowsConsistent(t, 6);

    // Rows on the circle, each past the previous by more than a step (a
    // tenth of the rest) and less than a step plus one search cycle of
    // travel.
    const Vector6 c = t.pose(kClear);
    const double step = (v::mbl::PI * r - s0) / CalcSingularityInfo::kCurveSamples;
    double prev = s0;
    for (unsigned i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        const double dx = t.out->tcpPose[i][0] - c[0], dy = t.out->tcpPose[i][1] - c[1];
        EXPECT_NEAR(std::hypot(dx, dy), r, 1e-6);
        EXPECT_NEAR(t.out->tcpPose[i][2], c[2], 1e-6);
        const double s = std::atan2(dy, dx) * r;
        EXPECT_GT(s - prev, step);
        EXPECT_LE(s - prev, step + 250.0 * kCycle + 1e-9);
        prev = s;
    }
    EXPECT_FALSE(t.out->endsAtRest);
}

// ---- sample poses ----

TEST(CalcSingularityInfoPoseTest, LinePosesInterpolateBetweenTheEnds) {
    struct Case {
        const char* name;
        double s;
        bool posture;
    };
    const Case cases[] = {
        {"start", 0.0, false}, {"a third", 200.0, false}, {"end", 600.0, false}, {"posture option", 450.0, true},
    };
    Search t;
    // 600 mm along y while turning 20 deg about z and -10 deg about x.
    Vector6 pts[2] = {t.pose(kClear), t.pose(kClear)};
    pts[1][1] += 600.0;
    pts[1][5] += 20.0;
    pts[1][3] -= 10.0;
    t.path = singscene::cartesianPath(PATH_LINE, pts, 2);
    t.seg = singscene::loaded<LineToNew, LineNew>(*t.path, Speed());
    t.begin(kClear, pts[0]);
    const Mat3 r0 = segtrace::rotOf(triple(pts[0], 3));
    const Vec3 delta = segtrace::rpyOf(segtrace::mul(segtrace::transposed(r0), segtrace::rotOf(triple(pts[1], 3))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.look->postureOption = c.posture;
        Vector6 pose;
        t.look->calcLineInterpPoint(c.s, kCycle, pose);
        const double f = c.s / 600.0;
        const Vec3 p = segtrace::add(triple(pts[0], 0), segtrace::scale(f, segtrace::sub(triple(pts[1], 0), triple(pts[0], 0))));
        EXPECT_LT(distance(triple(pose, 0), p), 1e-9);
        // The start orientation turned by the same fraction of the
        // increment; the posture option holds the start orientation.
        const Mat3 expected = c.posture ? r0 : segtrace::mul(r0, segtrace::rotOf(segtrace::scale(f, delta)));
        EXPECT_LT(segtrace::maxDiff(segtrace::rotOf(triple(pose, 3)), expected), 1e-9);
        for (int k = 3; k < 6; ++k) EXPECT_LE(std::fabs(pose[k]), 180.0);
    }
}

// Rotation by angle (rad) about a unit axis (Rodrigues), built here.
Mat3 rotAbout(const Vec3& k, double angle) {
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    return Mat3{{{t * k[0] * k[0] + c, t * k[0] * k[1] - s * k[2], t * k[0] * k[2] + s * k[1]},
                 {t * k[0] * k[1] + s * k[2], t * k[1] * k[1] + c, t * k[1] * k[2] - s * k[0]},
                 {t * k[0] * k[2] - s * k[1], t * k[1] * k[2] + s * k[0], t * k[2] * k[2] + c}}};
}

TEST(CalcSingularityInfoPoseTest, ArcPosesTurnAboutTheNormal) {
    struct Case {
        const char* name;
        int oriMode;
        bool posture;
        // Arc length (mm) on the circle of radius 100 mm.
        double s;
    };
    const Case cases[] = {
        {"quarter circle carried", 2, false, 157.0796},
        {"posture option carries in any mode", 0, true, 100.0},
        {"held at the start", 1, false, 250.0},
        {"interpolated between the ends", 0, false, 157.0796},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search t;
        const double r = 100.0;
        // A half circle in the x-y plane turning 30 deg about z from start
        // to end; the normal is +z (start +x, via +y).
        const Vector6 centre = t.pose(kClear);
        Vector6 pts[3] = {centre, centre, centre};
        pts[0][0] += r;
        pts[1][1] += r;
        pts[2][0] -= r;
        pts[1][5] += 15.0;
        pts[2][5] += 30.0;
        t.path = singscene::cartesianPath(PATH_ARC, pts, 3);
        t.path->arcOriMode = c.oriMode;
        t.seg = singscene::loaded<ArcToNew, ArcNew>(*t.path, Speed());
        t.begin(kClear, pts[0]);
        t.look->updateTrajectoryState(*t.path, MotionInputParams(), VeloScaleInputParams(), BlendInputParams(),
                                      c.posture);
        Vector6 pose;
        t.look->calcArcInterpPoint(c.s, kCycle, pose);
        const double theta = c.s / r;
        const Vec3 p{centre[0] + r * std::cos(theta), centre[1] + r * std::sin(theta), centre[2]};
        EXPECT_LT(distance(triple(pose, 0), p), 1e-9);

        const Mat3 r0 = segtrace::rotOf(triple(pts[0], 3));
        Mat3 expected = r0;
        if (c.oriMode == 2 || c.posture) {
            expected = segtrace::mul(rotAbout({0, 0, 1}, theta), r0);
        } else if (c.oriMode == 0) {
            // The increment to the end, by the fraction of the arc passed.
            const Vec3 delta =
                segtrace::rpyOf(segtrace::mul(segtrace::transposed(r0), segtrace::rotOf(triple(pts[2], 3))));
            expected = segtrace::mul(r0, segtrace::rotOf(segtrace::scale(c.s / (v::mbl::PI * r), delta)));
        }
        EXPECT_LT(segtrace::maxDiff(segtrace::rotOf(triple(pose, 3)), expected), 1e-9);
    }
}

// ---- Bezier corner ----

// The quintic with P(0) = p0, P'(0) = t0, P''(0) = a0, P(1) = p1, P'(1) =
// t1, P''(1) = a1, by its Hermite basis; and its first two derivatives.
struct Quintic {
    Vec3 p0, t0, a0, p1, t1, a1;
    Vec3 at(double u, int order) const {
        // Basis functions and their derivatives, rows by order.
        const double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
        double h[6];
        if (order == 0) {
            h[0] = 1 - 10 * u3 + 15 * u4 - 6 * u5;
            h[1] = u - 6 * u3 + 8 * u4 - 3 * u5;
            h[2] = 0.5 * u2 - 1.5 * u3 + 1.5 * u4 - 0.5 * u5;
            h[3] = 10 * u3 - 15 * u4 + 6 * u5;
            h[4] = -4 * u3 + 7 * u4 - 3 * u5;
            h[5] = 0.5 * u3 - u4 + 0.5 * u5;
        } else if (order == 1) {
            h[0] = -30 * u2 + 60 * u3 - 30 * u4;
            h[1] = 1 - 18 * u2 + 32 * u3 - 15 * u4;
            h[2] = u - 4.5 * u2 + 6 * u3 - 2.5 * u4;
            h[3] = 30 * u2 - 60 * u3 + 30 * u4;
            h[4] = -12 * u2 + 28 * u3 - 15 * u4;
            h[5] = 1.5 * u2 - 4 * u3 + 2.5 * u4;
        } else {
            h[0] = -60 * u + 180 * u2 - 120 * u3;
            h[1] = -36 * u + 96 * u2 - 60 * u3;
            h[2] = 1 - 9 * u + 18 * u2 - 10 * u3;
            h[3] = 60 * u - 180 * u2 + 120 * u3;
            h[4] = -24 * u + 84 * u2 - 60 * u3;
            h[5] = 3 * u - 12 * u2 + 10 * u3;
        }
        Vec3 r{};
        const Vec3* v[6] = {&p0, &t0, &a0, &p1, &t1, &a1};
        for (int k = 0; k < 6; ++k) r = segtrace::add(r, segtrace::scale(h[k], *v[k]));
        return r;
    }
    // Length from 0 to u along a dense polyline.
    double length(double u) const {
        const int n = 20000;
        double l = 0.0;
        Vec3 prev = at(0.0, 0);
        for (int i = 1; i <= n; ++i) {
            const Vec3 p = at(u * i / n, 0);
            l += distance(p, prev);
            prev = p;
        }
        return l;
    }
    // Columns tangent, normal, binormal.
    Mat3 frame(double u) const {
        const Vec3 t = segtrace::unit(at(u, 1));
        const Vec3 b = segtrace::unit(segtrace::cross(t, segtrace::unit(at(u, 2))));
        const Vec3 n = segtrace::cross(b, t);
        return Mat3{{{t[0], n[0], b[0]}, {t[1], n[1], b[1]}, {t[2], n[2], b[2]}}};
    }
};

struct Corner {
    Search t;
    Quintic q;
    std::unique_ptr<BezierToNew> seg = std::make_unique<BezierToNew>(6);
    Vec3 startRpy{10.0, 70.0, 80.0};
    Vec3 endRpy{0.0, 75.0, 110.0};

    Corner() {
        const Vector6 c = t.pose(kClear);
        q = Quintic{{c[0], c[1], c[2]},
                    {0.0, 150.0, 0.0},
                    {-20.0, 10.0, 5.0},
                    {c[0] + 100.0, c[1] + 100.0, c[2] + 20.0},
                    {150.0, 0.0, 0.0},
                    {30.0, -40.0, 10.0}};
        auto path = std::make_unique<PathInputParams>();
        path->pathType = PATH_BEZIER;
        path->pointsType = 1;
        path->rpyType = 2;
        path->pointCount = 2;
        for (int k = 0; k < 3; ++k) {
            path->points[k][0] = q.p0[k];
            path->points[k][1] = q.p1[k];
            path->points[3 + k][0] = startRpy[k];
            path->points[3 + k][1] = endRpy[k];
            path->endTangents[k][0] = q.t0[k];
            path->endTangents[k][1] = q.t1[k];
            path->endNormals[k][0] = q.a0[k];
            path->endNormals[k][1] = q.a1[k];
        }
        auto* curve = new BezierNew();
        curve->setPathInputParams(*path);
        curve->calParams();
        seg->setTrajPath(curve);
        seg->setPathInputParams(*path);
        // The corner's orientation plan, as the corner plans it.
        seg->orientation.m_pathInput = *path;
        seg->orientation.calParams();
        t.look->setTrajectoryBasePointer(seg.get());
        t.look->precalcSingularityInfo(*path, MotionInputParams(), VeloScaleInputParams(), BlendInputParams(), kCycle);
    }
};

TEST(CalcSingularityInfoBezierTest, PosesFollowTheCurveFormula) {
    Corner k;
    const double total = k.q.length(1.0);
    ASSERT_NEAR(k.t.look->bezierLength, total, 1e-3);
    const Mat3 r0 = segtrace::rotOf(k.startRpy);
    const Vec3 delta = segtrace::rpyOf(segtrace::mul(segtrace::transposed(r0), segtrace::rotOf(k.endRpy)));
    for (double u : {0.0, 0.25, 0.5, 0.8, 1.0}) {
        SCOPED_TRACE(u);
        Vector6 pose, vel;
        vel[0] = 7.0;
        k.t.look->calcBezierInterpPoint(u, kCycle, pose, vel);
        EXPECT_LT(distance(triple(pose, 0), k.q.at(u, 0)), 1e-9);
        for (int c = 0; c < 6; ++c) EXPECT_EQ(vel[c], 0.0);
        // The orientation turns with the length travelled along the curve.
        const Mat3 expected = segtrace::mul(r0, segtrace::rotOf(segtrace::scale(k.q.length(u) / total, delta)));
        EXPECT_LT(segtrace::maxDiff(segtrace::rotOf(triple(pose, 3)), expected), 1e-6);
    }
}

TEST(CalcSingularityInfoBezierTest, PostureKeepsTheToolInTheMovingFrame) {
    Corner k;
    const Mat3 r0 = segtrace::rotOf(k.startRpy);
    const Mat3 f0 = k.q.frame(1e-7);
    struct Case {
        const char* name;
        double u;
        // Parameter the frame is taken at.
        double frameAt;
    };
    const Case cases[] = {
        {"start", 0.0, 0.0}, {"middle", 0.5, 0.5}, {"end taken just inside", 1.0, 0.9999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vector3 rpy;
        k.t.look->calcBezierOriInformation(c.u, rpy);
        const Mat3 expected = segtrace::mul(k.q.frame(c.frameAt), segtrace::mul(segtrace::transposed(f0), r0));
        EXPECT_LT(segtrace::maxDiff(segtrace::rotOf({rpy[0], rpy[1], rpy[2]}), expected), 1e-6);
    }
}

TEST(CalcSingularityInfoBezierTest, SearchFollowsARunningCorner) {
    Search t;
    const Vector6 c = t.pose(kClear);
    auto path = std::make_unique<PathInputParams>();
    path->pathType = PATH_BEZIER;
    path->pointsType = 1;
    path->rpyType = 2;
    path->pointCount = 2;
    // A right-angle corner of 100 mm each way at the clear pose, the
    // orientation held.
    const double to[3] = {100.0, 100.0, 0.0}, dirIn[3] = {1, 0, 0}, dirOut[3] = {0, 1, 0};
    for (int k = 0; k < 3; ++k) {
        path->points[k][0] = c[k];
        path->points[k][1] = c[k] + to[k];
        path->points[3 + k][0] = c[3 + k];
        path->points[3 + k][1] = c[3 + k];
        path->endTangents[k][0] = dirIn[k];
        path->endTangents[k][1] = dirOut[k];
    }
    auto seg = std::make_unique<BezierToNew>(6);
    BlendInputParams blend;
    blend.blendSpec = 100.0;
    blend.blendRadius = 100.0;
    seg->setBlendInputParams(blend);
    seg->setPathInputParams(*path);
    ASSERT_EQ(seg->CalBeizerAlfaBeta(), 0);
    *path = seg->pathInput;
    auto* curve = new BezierNew();
    curve->setPathInputParams(*path);
    ASSERT_EQ(curve->calParams(), 0);
    seg->setTrajPath(curve);
    singscene::loadLimits(*seg, Speed());
    MotionInputParams motion;
    seg->getMotionIn(&motion);
    for (int n = 0; n < 10 && seg->interpStateStatus != SEG_INTERPOLATING; ++n) singscene::run(*seg, 1);
    t.look->setTrajectoryBasePointer(seg.get());
    t.look->precalcSingularityInfo(*path, motion, VeloScaleInputParams(), BlendInputParams(), kCycle);
    singscene::run(*seg, 40);
    ASSERT_GT(seg->m_u, 0.0);
    ASSERT_LT(seg->m_u, 0.5);

    Vector6 p, q, seed;
    for (int k = 0; k < 6; ++k) {
        p[k] = seg->currentState.q[k];
        seed[k] = kClear[k];
    }
    t.solver.check_Target_Type(seed, p, true, q);
    t.look->updateTrajectoryState(*path, motion, VeloScaleInputParams(), blend, false);
    t.out->pointCount = 1;
    ASSERT_EQ(t.look->calcSingulartiyInfo(kCycle, q, t.out.get()), CalcSingularityInfo::kSearchOk);
    // A reachable end: three rows.
    ASSERT_EQ(t.out->pointCount, 4u);
    expectRowsConsistent(t, 4);
    // Every row lies on the curve of the corner's (scaled) end conditions.
    Quintic curveOf{{path->points[0][0], path->points[1][0], path->points[2][0]},
                    {path->endTangents[0][0], path->endTangents[1][0], path->endTangents[2][0]},
                    {path->endNormals[0][0], path->endNormals[1][0], path->endNormals[2][0]},
                    {path->points[0][1], path->points[1][1], path->points[2][1]},
                    {path->endTangents[0][1], path->endTangents[1][1], path->endTangents[2][1]},
                    {path->endNormals[0][1], path->endNormals[1][1], path->endNormals[2][1]}};
    for (unsigned i = 1; i < 4; ++i) {
        double nearest = 1e9;
        const Vec3 r = rowTriple(t.out->tcpPose[i], 0);
        for (int n = 0; n <= 20000; ++n) nearest = std::min(nearest, distance(r, curveOf.at(n / 20000.0, 0)));
        EXPECT_LT(nearest, 0.02) << "row " << i;
    }
}

TEST(CalcSingularityInfoBezierTest, RefusesACornerAtItsEnd) {
    struct Case {
        const char* name;
        double u;
    };
    const Case cases[] = {{"within 1e-5 of the end", 1.0 - 5e-6}, {"past the end", 1.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Corner k;
        k.seg->m_u = c.u;
        k.seg->setCycleTime(0.5, 0.5, 1e-10);
        k.t.out->pointCount = 1;
        EXPECT_EQ(k.t.look->calcSingulartiyInfo(0.008, Vector6(), k.t.out.get()), CalcSingularityInfo::kSearchFailed);
        EXPECT_EQ(k.t.out->pointCount, 1u);
        // Cycles back to the planner's, command "run".
        EXPECT_EQ(k.seg->lawCycleTime, 0.008);
        EXPECT_EQ(k.seg->outputCycleTime, 0.008);
        EXPECT_EQ(k.seg->cmd, CMD_RUN);
    }
}

TEST(CalcSingularityInfoBezierTest, TangentScaleIsThePositiveRootOfTheCornerQuadratic) {
    struct Case {
        const char* name;
        Vec3 p0, t0, p3, t3;
    };
    // |t0 + t3| = 16/7 makes the quadratic term 256 - 49 |s|^2 vanish.
    const double h = 8.0 / 7.0;
    const Case cases[] = {
        {"right-angle corner", {0, 0, 0}, {1, 0, 0}, {100, 100, 0}, {0, 1, 0}},
        {"straight on", {0, 0, 0}, {1, 0, 0}, {50, 0, 0}, {1, 0, 0}},
        {"vanishing quadratic term", {0, 0, 0}, {h, 0, 0}, {30, 0, 0}, {h, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalcSingularityInfo look(nullptr);
        const double a = look.alphaCal4L(Vector3{c.p0[0], c.p0[1], c.p0[2]}, Vector3{c.t0[0], c.t0[1], c.t0[2]},
                                         Vector3{c.p3[0], c.p3[1], c.p3[2]}, Vector3{c.t3[0], c.t3[1], c.t3[2]});
        const Vec3 s = segtrace::add(c.t0, c.t3), d = segtrace::sub(c.p3, c.p0);
        const double D = 256.0 - 49.0 * segtrace::dot(s, s);
        if (std::fabs(D) < 1e-6) {
            EXPECT_EQ(a, 0.0);
            continue;
        }
        EXPECT_GT(a, 0.0);
        const double residual = D * a * a + 420.0 * segtrace::dot(s, d) * a - 900.0 * segtrace::dot(d, d);
        EXPECT_NEAR(residual, 0.0, 1e-6 * 900.0 * segtrace::dot(d, d));
    }
}

// ---- state ----

TEST(CalcSingularityInfoStateTest, ResetClearsTheSearchStateOnly) {
    Search t;
    t.line(kClear, kHalfLine);
    t.look->searchCycle = 0.01;
    t.look->baseCycle = 0.008;
    ASSERT_NEAR(t.look->pathLength[0], 2.0 * kHalfLine, 1e-9);
    ASSERT_EQ(t.look->axisRatio[0], 1.0);
    t.look->reset();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(t.look->pathLength[k], 0.0);
        EXPECT_EQ(t.look->axisRatio[k], 0.0);
    }
    EXPECT_EQ(t.look->baseCycle, 0.004);
    EXPECT_EQ(t.look->searchCycle, 0.0);
    EXPECT_EQ(t.look->getTrajectoryBasePointer(), t.seg.get());
    EXPECT_NEAR(t.look->lineGeometry.length, 2.0 * kHalfLine, 1e-9);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
