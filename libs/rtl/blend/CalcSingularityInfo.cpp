/*
 * Runs a line, arc or Bezier segment ahead along its path, classifies the poses on it as
 * reachable, near singular or unreachable, and records the states it can solve as rows of
 * Cartesian and joint values. precalcSingularityInfo stores the inputs and measures the path;
 * calcSingulartiyInfo relies on those lengths, chooses a cycle time and starts the search for the
 * path type. A search first classifies the planned end, then tests samples ahead of the segment
 * and executes the real segment up to the usable ones. stateBuffer carries the latest interpolated
 * state into the row writers, and endPose the planned end. The segment itself is moved by the
 * search and is not put back.
 */
#include "rtl/blend/CalcSingularityInfo.h"

#include <algorithm>
#include <cmath>

#include "common/CartesianAxes.h"
#include "kdl/Solver6.h"
#include "tpl/path/BezierNew.h"
#include "tpl/path/BezierOutputParams.h"
#include "tpl/segment/ArcToNew.h"
#include "tpl/segment/BezierToNew.h"
#include "tpl/segment/CmdInputParams.h"
#include "tpl/segment/LineToNew.h"
#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace rtl {

using v::mbl::Vector3;
using v::mbl::Vector6;
using v::tpl::SingularityOutPut;
using v::tpl::TrajectoryBaseNew;

namespace {

using v::common::kCartesianAxes;
// Index 0 is the travel along the path and 1 to 3 are the orientation components; pathLength,
// axisRatio and the motion inputs share this order.
constexpr int kPathAxes = 4;
constexpr int kLastRow = SingularityOutPut::kRows - 1;

// Path types whose inputs do not describe a Cartesian start state.
bool jointPathType(int32_t t) {
    return t == v::tpl::PATH_JOINT || t == v::tpl::PATH_JOINT_REPLAY || t == v::tpl::PATH_JOINT2;
}

// The solver works in the search's frames while this lives, in its own
// frames again after.
class SearchFrames {
public:
    // The parameters hide the members of the same name: the initialisers save the solver's present
    // frames in the members, while the body installs the frames passed in. Saving has to come
    // first, and the members are copies because the solver's own values are overwritten here.
    SearchFrames(v::kdl::Solver6& s, const Vector6& tool, const Vector6& user, const Vector6& base)
        : solver(s), tool(s.getToolCoordinate()), user(s.getUserCoordinate()), base(s.getBaseCoordinate()) {
        solver.setToolAndUserFrame(tool, user, base);
    }
    // Here the names mean the saved members. Restoring in the destructor covers every early return
    // of a search, and an inner instance hands the solver back to the outer one with the search
    // frames still set.
    ~SearchFrames() { solver.setToolAndUserFrame(tool, user, base); }
    SearchFrames(const SearchFrames&) = delete;
    SearchFrames& operator=(const SearchFrames&) = delete;

private:
    v::kdl::Solver6& solver;
    const Vector6 tool;
    const Vector6 user;
    const Vector6 base;
};

void setCommand(TrajectoryBaseNew& seg, int32_t cmd) {
    v::tpl::CmdInputParams c;
    c.cmd = cmd;
    seg.setCmdInputParams(c);
}

// Reads as 0 if the segment does not fill in the value, because the getter's result is not looked
// at.
double passedLength(TrajectoryBaseNew& seg) {
    double s = 0.0;
    seg.getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &s);
    return s;
}

}  // namespace

// Both rule sets are initialised by position, so reordering the members of LengthSearchRules would
// silently change their meaning. Lines and arcs differ in every flag, not only in the geometry
// they sample.
const CalcSingularityInfo::LengthSearchRules CalcSingularityInfo::kLineRules{
    false, kLineSamples, kRowsBeforeReachableEnd, true, true, false};
const CalcSingularityInfo::LengthSearchRules CalcSingularityInfo::kArcRules{
    true, kCurveSamples, kArcRowsBeforeReachableEnd, false, false, true};

CalcSingularityInfo::CalcSingularityInfo(v::kdl::Solver6* s) : solver(s) {}

CalcSingularityInfo::~CalcSingularityInfo() = default;

void CalcSingularityInfo::setTrajectoryBasePointer(TrajectoryBaseNew* seg) { segment = seg; }

TrajectoryBaseNew* CalcSingularityInfo::getTrajectoryBasePointer() const { return segment; }

// Storing the inputs comes before calcTrajectoryPath, which picks the geometry by
// pathInput.pathType. The cycle time is not used.
void CalcSingularityInfo::precalcSingularityInfo(const v::tpl::PathInputParams& path,
                                                 const v::tpl::MotionInputParams& motion,
                                                 const v::tpl::VeloScaleInputParams& scale,
                                                 const v::tpl::BlendInputParams& blend, double /*cycleTime*/) {
    pathInput = path;
    motionInput = motion;
    veloScaleInput = scale;
    blendInput = blend;
    calcTrajectoryPath();
}

// Swaps the inputs without measuring the path again: pathLength, axisRatio and the copied geometry
// stay those of the last precalcSingularityInfo.
void CalcSingularityInfo::updateTrajectoryState(const v::tpl::PathInputParams& path,
                                                const v::tpl::MotionInputParams& motion,
                                                const v::tpl::VeloScaleInputParams& scale,
                                                const v::tpl::BlendInputParams& blend, bool posture) {
    pathInput = path;
    motionInput = motion;
    veloScaleInput = scale;
    blendInput = blend;
    postureOption = posture;
}

// Clears only lengths, ratios and cycle times. The segment pointer, the stored inputs and the
// copied geometry survive, so the path has to be measured again before a search.
void CalcSingularityInfo::reset() {
    for (int k = 0; k < kPathAxes; ++k) {
        pathLength[k] = 0.0;
        axisRatio[k] = 0.0;
    }
    baseCycle = v::common::kArmCycle;
    searchCycle = 0.0;
}

// ---- preparing the path ----

void CalcSingularityInfo::calcTrajectoryPath() {
    // The orientation lengths are cleared up front because only the Cartesian branches fill them
    // again.
    for (int k = 1; k < kPathAxes; ++k) pathLength[k] = 0.0;
    const int32_t type = pathInput.pathType;
    bool cartesian = true;
    if (segment == nullptr) {
        // Nothing to copy from: no path at all.
        pathLength[0] = 0.0;
        cartesian = false;
    } else if (type == v::tpl::PATH_LINE || type == v::tpl::PATH_LINE_TCP) {
        segment->getPathOutParams(&lineGeometry);
        pathLength[0] = lineGeometry.length;
    } else if (type == v::tpl::PATH_ARC || type == v::tpl::PATH_FULL_CIRCLE) {
        segment->getPathOutParams(&arcGeometry);
        pathLength[0] = arcGeometry.length;
    } else if (type == v::tpl::PATH_BEZIER) {
        v::tpl::BezierOutputParams curve;
        segment->getPathOutParams(&curve);
        bezierLength = curve.length;
        pathLength[0] = curve.length;
    } else {
        // No geometry; a length left from the previous segment would only
        // give stale ratios.
        pathLength[0] = 0.0;
        cartesian = false;
    }
    // This flag also guards the pointer: it is false without a segment, and
    // calcTrajectoryOriCoeffs dereferences the segment unchecked.
    if (cartesian) calcTrajectoryOriCoeffs();
    const double lead = std::fabs(pathLength[0]);
    // Each ratio is the axis travel per unit of path. A path of 200 with an orientation component
    // of 30 gives 1 for index 0 and 0.15 for that component; a path of zero length gives 0
    // throughout instead of a division by zero.
    for (int k = 0; k < kPathAxes; ++k) axisRatio[k] = lead > 0.0 ? pathLength[k] / lead : 0.0;
}

void CalcSingularityInfo::calcTrajectoryOriCoeffs() {
    segment->getOriOutParams(&oriGeometry);
    *orientation.m_plans[0] = oriGeometry;
    // Splits the total orientation travel over its direction components, shifted by one because
    // index 0 belongs to the path. A direction of (0, 0, 1) with length 30 sets pathLength[3] to
    // 30 and leaves the other two at 0.
    for (int k = 1; k < kPathAxes; ++k) pathLength[k] = oriGeometry.dir[k - 1] * oriGeometry.oriLength;
}

// ---- search entry ----

bool CalcSingularityInfo::segmentFitsPathType() const {
    switch (pathInput.pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP:
            return dynamic_cast<v::tpl::LineToNew*>(segment) != nullptr;
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE:
            return dynamic_cast<v::tpl::ArcToNew*>(segment) != nullptr;
        case v::tpl::PATH_BEZIER:
            return dynamic_cast<v::tpl::BezierToNew*>(segment) != nullptr;
        default:
            return true;
    }
}

// Returns kSearchFailed before touching the segment if an argument is unusable; the negated
// comparison refuses a NaN dt as well as zero and negative ones. This code never clears pointCount
// or endsAtRest, so out must arrive fresh for the result to describe this search alone.
int CalcSingularityInfo::calcSingulartiyInfo(double dt, const Vector6& q, SingularityOutPut* out) {
    if (segment == nullptr || solver == nullptr || out == nullptr || !(dt > 0.0)) return kSearchFailed;
    if (!segmentFitsPathType()) return kSearchFailed;

    v::tpl::MotionInputParams running;
    segment->getMotionIn(&running);
    // The speed limit is taken from the segment itself, not from the stored motionInput. Between
    // the two thresholds the cycle grows as the speed falls, keeping the distance per cycle at dt
    // * kSearchSpeed: at half the search speed the cycle is 2 * dt. Near standstill a fixed factor
    // replaces the division, which would otherwise grow without bound.
    const double v = running.input[v::tpl::kPathAxis].vmax;
    if (v > kSearchSpeed) {
        searchCycle = dt;
    } else if (v > kStandingSpeed) {
        searchCycle = dt * kSearchSpeed / v;
    } else {
        searchCycle = dt * kStandingCycleFactor;
    }
    segment->setCycleTime(searchCycle, searchCycle, kMinCycle);
    segment->setInterpCycleTime(searchCycle, kMinCycle);

    int result = kSearchFailed;
    switch (pathInput.pathType) {
        case v::tpl::PATH_LINE:
        case v::tpl::PATH_LINE_TCP:
            result = findLineSingularityPoint(searchCycle, q, out);
            break;
        case v::tpl::PATH_ARC:
        case v::tpl::PATH_FULL_CIRCLE:
            result = findArcSingularityPoint(searchCycle, q, out);
            break;
        case v::tpl::PATH_BEZIER:
            result = findBezierSingularityPoint(searchCycle, q, out);
            break;
        default:
            break;
    }

    // Whatever the search returned, the segment gets the caller's cycle time and a run command
    // back.
    segment->setCycleTime(dt, dt, kMinCycle);
    setCommand(*segment, v::tpl::CMD_RUN);
    return result;
}

// ---- rows ----

unsigned CalcSingularityInfo::nextRow(unsigned rowCounter) {
    return std::min<unsigned>(rowCounter + 1, static_cast<unsigned>(kLastRow));
}

// Expects flange velocity and acceleration, already converted by the caller, while the TCP columns
// come straight from stateBuffer. The joint velocity is solved first because the acceleration
// solution takes it as input.
void CalcSingularityInfo::writeRow(const Vector6& joints, const Vector6& flangeVel, const Vector6& flangeAcc,
                                   unsigned& rowCounter, SingularityOutPut* out) {
    const unsigned i = nextRow(rowCounter);
    rowCounter = i;
    Vector6 qd, qdd;
    solver->ikvelo_Euler(flangeVel, joints, qd);
    solver->ikacc_Euler(flangeAcc, joints, qd, qdd);
    for (int c = 0; c < kCartesianAxes; ++c) {
        out->tcpPose[i][c] = stateBuffer.q[c];
        out->tcpVel[i][c] = stateBuffer.v[c];
        out->jointPos[i][c] = joints[c];
        out->jointVel[i][c] = qd[c];
        out->jointAcc[i][c] = qdd[c];
    }
    out->pointCount = i + 1;
}

// Closes the table with the planned end of the path, at rest, although the segment was never
// executed that far. It needs endPose from the running search.
void CalcSingularityInfo::appendEndRow(const Vector6& endJoints, double endLength, unsigned& rowCounter,
                                       SingularityOutPut* out) {
    const unsigned i = nextRow(rowCounter);
    rowCounter = i;
    for (int c = 0; c < kCartesianAxes; ++c) {
        // The pose as planned, in the frames of the other rows' poses.
        out->tcpPose[i][c] = endPose[c];
        out->jointPos[i][c] = endJoints[c];
        out->tcpVel[i][c] = 0.0;
        out->tcpAcc[i][c] = 0.0;
        out->jointVel[i][c] = 0.0;
        out->jointAcc[i][c] = 0.0;
    }
    // Scales the end length to every axis: with an end length of 200 and ratios of 1 and 0.15 the
    // stops are 200 and 30. A path without length has ratio 0 at index 0 and gets zeros.
    for (int k = 0; k < kPathAxes; ++k)
        out->stopPathLength[k] = axisRatio[0] != 0.0 ? endLength * axisRatio[k] / axisRatio[0] : 0.0;
    out->pointCount = i + 1;
    out->endsAtRest = true;
}

// Turns the last recorded row into a standstill in place. With no rows only the flag is set, which
// also keeps pointCount - 1 from wrapping around.
void CalcSingularityInfo::makeRestRow(bool clearAcc, SingularityOutPut* out) {
    out->endsAtRest = true;
    if (out->pointCount == 0) return;
    const unsigned i = std::min<unsigned>(out->pointCount - 1, static_cast<unsigned>(kLastRow));
    for (int c = 0; c < kCartesianAxes; ++c) {
        out->tcpVel[i][c] = 0.0;
        out->jointVel[i][c] = 0.0;
        if (clearAcc) {
            out->tcpAcc[i][c] = 0.0;
            out->jointAcc[i][c] = 0.0;
        }
    }
}

// Decides whether the state of the planned end closes the search. Far from the end it never does.
// Close by, a near-singular end is appended as a row of its own, an unreachable end makes the last
// recorded row the stop, and a reachable end lets the sampling go on.
CalcSingularityInfo::EndAction CalcSingularityInfo::decideEnd(int endClass, bool endNear, bool restClearsAcc,
                                                              const Vector6& endJoints, double endLength,
                                                              unsigned& rowCounter, SingularityOutPut* out) {
    if (!endNear) return kGoOn;
    if (endClass == kNearSingular) {
        appendEndRow(endJoints, endLength, rowCounter, out);
        return kFinish;
    }
    if (endClass == kUnreachable) {
        makeRestRow(restClearsAcc, out);
        return kFinish;
    }
    return kGoOn;
}

// ---- classification ----

int CalcSingularityInfo::classifyPose(const Vector6& qRef, Vector6& pose, Vector6& joints) {
    solver->userToolToFlangeBaseFrame_Euler(pose);
    return solver->check_Target_Type(qRef, pose, true, joints);
}

// Works on copies, since writeRow still needs the unconverted stateBuffer. A row is written only
// for a reachable or near-singular state; otherwise rowCounter and qRef stay as they were.
// Updating qRef makes the next joint solution refer to this one.
int CalcSingularityInfo::classifyState(Vector6& qRef, bool updateRef, unsigned& rowCounter, SingularityOutPut* out) {
    Vector6 pose, vel, acc;
    for (int c = 0; c < kCartesianAxes; ++c) {
        pose[c] = stateBuffer.q[c];
        vel[c] = stateBuffer.v[c];
        acc[c] = stateBuffer.a[c];
    }
    solver->userToolToFlangeBaseFrame_Euler(pose, vel, acc);
    Vector6 joints;
    const int cls = solver->check_Target_Type(qRef, pose, true, joints);
    if (cls == kReachable || cls == kNearSingular) {
        writeRow(joints, vel, acc, rowCounter, out);
        if (updateRef) qRef = joints;
    }
    return cls;
}

// ---- advancing the segment ----

void CalcSingularityInfo::updateMotionLawWithCurState() {
    v::tpl::InterpOutputParams now;
    segment->getCurTrajInterpValues(&now);
    for (int c = 0; c < kCartesianAxes; ++c) pathInput.points[c][0] = stateBuffer.q[c];
    if (!jointPathType(pathInput.pathType)) {
        for (unsigned i = 0; i < static_cast<unsigned>(kPathAxes); ++i) {
            motionInput.input[i].v0 = now.output[i].velocity;
            motionInput.input[i].a0 = now.output[i].acceleration;
        }
    }
    segment->setPathInputParams(pathInput);
    segment->setMotionParams(motionInput);
    setCommand(*segment, v::tpl::CMD_RUN);
    segment->setBlendInputParams(blendInput);
    segment->setVeloScaleInputParams(veloScaleInput);
}

// Runs the segment to its first cycle beyond sTry and records that state. If it proves
// unreachable, the outer loop goes on cycle by cycle until a usable state is found or the sample
// is left behind. The early returns before a state is taken leave s at the value the caller set.
void CalcSingularityInfo::executeTrajectoryBase(TrajectoryBaseNew* seg, double S, double sTry, double step,
                                                double& s, unsigned& rowCounter, Vector6& qRef,
                                                SingularityOutPut* out) {
    SearchFrames frames(*solver, toolFrame, userFrame, baseFrame);
    double sPrev = passedLength(*seg);
    int cycles = 0;
    int standing = 0;
    for (;;) {
        double sNow = sPrev;
        bool finished = false;
        for (;;) {
            // The limits cover the whole call, not one pass of the inner loop. The second counts
            // consecutive cycles without progress, so a segment that stands still cannot hold the
            // loop.
            if (cycles >= kMaxAdvanceCycles || standing >= kMaxStandingCycles) return;
            seg->excute();
            seg->updateTrajectoryState();
            ++cycles;
            sNow = passedLength(*seg);
            // The segment started over: its states no longer follow the path.
            if (sNow < sPrev) return;
            standing = sNow == sPrev ? standing + 1 : 0;
            sPrev = sNow;
            if (sNow > sTry) break;
            const int status = seg->getInterpStateStatus();
            if (status == v::tpl::SEG_FINISHED) {
                // Ended a rounding short of the sample: its end state is the
                // sample reached.
                finished = true;
                break;
            }
            if (status == v::tpl::SEG_ERROR || status == v::tpl::SEG_PAUSED || status == v::tpl::SEG_IDLE) return;
        }
        s = sNow;
        seg->getInterpState(&stateBuffer);
        updateMotionLawWithCurState();
        const int cls = classifyState(qRef, true, rowCounter, out);
        if (cls != kUnreachable) return;
        if (finished || seg->getInterpStateStatus() == v::tpl::SEG_FINISHED) return;
        // Stops skipping unreachable states half a step beyond the sample or within half a step of
        // the end. With step 10, sTry 50 and S 200, that is past 55 or beyond 195.
        if (sNow - sTry > 0.5 * step || std::fabs(sNow - S) < 0.5 * step) return;
    }
}

// ---- line and arc ----

int CalcSingularityInfo::findLineSingularityPoint(double cycle, Vector6 qRef, SingularityOutPut* out) {
    return searchByLength(kLineRules, cycle, qRef, out);
}

int CalcSingularityInfo::findArcSingularityPoint(double cycle, Vector6 qRef, SingularityOutPut* out) {
    return searchByLength(kArcRules, cycle, qRef, out);
}

// Shared search for lines and arcs, measured in path length. qRef is a copy, so following the
// joint solution along the path does not alter the caller's start joints.
int CalcSingularityInfo::searchByLength(const LengthSearchRules& rules, double cycle, Vector6 qRef,
                                        SingularityOutPut* out) {
    SearchFrames frames(*solver, toolFrame, userFrame, baseFrame);

    if (rules.arc) {
        calcArcInterpPoint(pathLength[0], cycle, endPose);
    } else {
        calcLineInterpPoint(pathLength[0], cycle, endPose);
    }
    // classifyPose converts its argument, and appendEndRow later needs endPose in the unconverted
    // frames, hence the copy.
    Vector6 endFlange = endPose;
    Vector6 endJoints;
    const int endClass = classifyPose(qRef, endFlange, endJoints);

    double s = passedLength(*segment);
    double S = 0.0;
    segment->getCurTrajPathLengthBaseOnIndex(v::tpl::kPathAxis, &S);
    // Also refuses a passed length beyond the end (a backward search).
    if (!(S - s >= kMinRemainLength)) return kSearchFailed;
    // The step divides the remaining length, not the whole path: 100 in total with 20 passed and
    // 40 samples would give steps of 2.
    const double step = (S - s) / rules.samples;
    const double slowCycle = std::max(kSlowSampleCycleFactor * cycle, kMinCycle);
    const double reachableCycle = std::max(rules.reachableAtBaseCycle ? baseCycle : cycle, kMinCycle);

    unsigned rowCounter = 0;
    for (;;) {
        const double sTry = s + step;
        if (sTry >= S || std::fabs(s - S) < kMinRemainLength) break;
        Vector6 sample, sampleJoints;
        if (rules.arc) {
            calcArcInterpPoint(sTry, cycle, sample);
        } else {
            calcLineInterpPoint(sTry, cycle, sample);
        }
        const int sampleClass = classifyPose(qRef, sample, sampleJoints);

        if (sampleClass == kReachable) {
            // Set before executing, so the search still moves on by one step if the segment
            // returns without a state. Otherwise s becomes the length actually reached, and the
            // next sample is counted from there.
            s = sTry;
            segment->setInterpCycleTime(reachableCycle, kMinCycle);
            executeTrajectoryBase(segment, S, sTry, step, s, rowCounter, qRef, out);
            // With a reachable end, a limited number of rows is enough and the search stops early.
            // The table is marked as ending at rest only if the segment really came to the end.
            if (endClass == kReachable) {
                if (rowCounter <= rules.rowsBeforeReachableEnd) continue;
                if (std::fabs(s - S) < kAtEnd) out->endsAtRest = true;
                break;
            }
            // The end counts as near within two steps: with step 5 and S 100, once s is above 90.
            if (decideEnd(endClass, 2.0 * step > std::fabs(s - S), true, endJoints, S, rowCounter, out) == kFinish)
                break;
        } else if (sampleClass == kNearSingular) {
            s = sTry;
            // Near a singularity the segment is interpolated with the slow-sample cycle, bounded
            // below by kMinCycle.
            segment->setInterpCycleTime(slowCycle, kMinCycle);
            executeTrajectoryBase(segment, S, sTry, step, s, rowCounter, qRef, out);
            if (decideEnd(endClass, 2.0 * step > std::fabs(s - S), rules.restAfterNearSingularClearsAcc, endJoints,
                          S, rowCounter, out) == kFinish)
                break;
        } else {
            segment->setInterpCycleTime(slowCycle, kMinCycle);
            // Only the search position moves; the segment stays behind. The next usable sample
            // makes executeTrajectoryBase run it through the skipped stretch in one go, without
            // recording states in between.
            s = sTry;
            if (rules.unreachableSampleEndChecks &&
                decideEnd(endClass, 2.0 * step > std::fabs(s - S), false, endJoints, S, rowCounter, out) == kFinish)
                break;
        }
    }
    // Since rows start at index 1, a fresh table with one written row has pointCount 2 and still
    // fails; two written rows give 3 and succeed.
    return out->pointCount <= 2 ? kSearchFailed : kSearchOk;
}

// ---- Bezier ----

int CalcSingularityInfo::findBezierSingularityPoint(double cycle, Vector6 qRef, SingularityOutPut* out) {
    SearchFrames frames(*solver, toolFrame, userFrame, baseFrame);

    Vector6 endVel;
    calcBezierInterpPoint(1.0, cycle, endPose, endVel);
    Vector6 endFlange = endPose;
    Vector6 endJoints;
    const int endClass = classifyPose(qRef, endFlange, endJoints);

    double u = 0.0;
    segment->getCurLeadAxisLengthDescribedAtU(&u);
    // The negated test also refuses a NaN parameter, besides one beyond the end.
    if (!(u <= 1.0) || std::fabs(1.0 - u) < kMinRemainU) return kSearchFailed;
    const double step = (1.0 - u) / kCurveSamples;

    unsigned rowCounter = 0;
    // Counted over the whole search, unlike in executeTrajectoryBase. Once the limit is used up no
    // sample advances the segment any more, and u merely steps on towards the end.
    int cycles = 0;
    for (;;) {
        const double uTry = u + step;
        if (uTry >= 1.0 || std::fabs(u - 1.0) < 0.5 * step) break;
        Vector6 sample, sampleVel, sampleJoints;
        calcBezierInterpPoint(uTry, cycle, sample, sampleVel);
        solver->userToolToFlangeBaseFrame_Euler(sample, sampleVel);
        const int sampleClass = solver->check_Target_Type(qRef, sample, true, sampleJoints);
        u = uTry;
        // An unreachable sample is passed over without moving the segment or looking at the end;
        // the next usable one catches up.
        if (sampleClass == kUnreachable) continue;

        // Advance the corner to the first cycle past the sample.
        double uPrev = 0.0;
        segment->getCurLeadAxisLengthDescribedAtU(&uPrev);
        int standing = 0;
        for (;;) {
            if (cycles >= kMaxAdvanceCycles || standing >= kMaxStandingCycles) break;
            segment->setCycleTime(cycle, cycle, kMinCycle);
            segment->excute();
            segment->updateTrajectoryState();
            ++cycles;
            double uNow = 0.0;
            segment->getCurLeadAxisLengthDescribedAtU(&uNow);
            standing = uNow == uPrev ? standing + 1 : 0;
            uPrev = uNow;
            const int status = segment->getInterpStateStatus();
            if (status == v::tpl::SEG_ERROR || status == v::tpl::SEG_PAUSED || status == v::tpl::SEG_IDLE) break;
            // A segment that finishes without passing the sample leaves no row, and u stays at the
            // sample.
            if (!(uNow > uTry)) {
                if (status == v::tpl::SEG_FINISHED) break;
                continue;
            }
            u = uNow;
            segment->getInterpState(&stateBuffer);
            // The reference joints follow the path only at near-singular samples; at reachable
            // ones the solver keeps comparing with the earlier reference.
            const int cls = classifyState(qRef, sampleClass == kNearSingular, rowCounter, out);
            if (cls != kUnreachable) break;
            if (uNow - uTry > 0.5 * step || std::fabs(uNow - 1.0) < 0.5 * step) break;
            if (status == v::tpl::SEG_FINISHED) break;
        }

        const bool endNear = 2.0 * step > std::fabs(u - 1.0);
        if (sampleClass == kReachable) {
            if (endClass == kReachable) {
                if (rowCounter <= kRowsBeforeReachableEnd) continue;
                if (std::fabs(u - 1.0) < kAtEnd) out->endsAtRest = true;
                break;
            }
            // The end length passed is 1.0, the end of u, so the stop lengths come out relative to
            // the curve: 1 for the path and 0.15 for an axis with ratio 0.15.
            if (decideEnd(endClass, endNear, true, endJoints, 1.0, rowCounter, out) == kFinish) break;
        } else if (decideEnd(endClass, endNear, false, endJoints, 1.0, rowCounter, out) == kFinish) {
            break;
        }
    }
    return out->pointCount <= 2 ? kSearchFailed : kSearchOk;
}

// The corner's curve, read where the segment keeps it.
v::tpl::BezierNew* CalcSingularityInfo::bezierCurve() const {
    return segment != nullptr ? dynamic_cast<v::tpl::BezierNew*>(segment->path) : nullptr;
}

}  // namespace rtl
}  // namespace v
