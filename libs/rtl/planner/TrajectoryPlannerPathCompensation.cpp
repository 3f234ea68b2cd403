// Path compensation of the trajectory planner: every cycle the planned
// state of a line or arc move is expressed in a frame riding on the path
// (x along it, y across it, z up), the lateral and vertical offsets are
// driven towards the seam-tracking targets by a speed- and acceleration-
// limited PD controller (or ramped to rest while the move pauses or stops),
// written into that frame and turned back into the move's frames.
// Runs on the planning thread inside excute and allocates nothing.
#include <algorithm>
#include <cmath>

#include "mbl/Frame.h"
#include "mbl/Rotation.h"
#include "rtl/planner/PlannerShared.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/planner/TrajectoryPlanner.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"

namespace v {
namespace rtl {

namespace {

using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
using v::mbl::Frame;
using v::mbl::Matrix3;
using v::mbl::Matrix4;
using v::mbl::Vector3;
using v::mbl::Vector6;

constexpr int kCheckpointCompensationEnter = 0x1000001b;
constexpr int kCheckpointCompensationDone = 0x1000001c;
// Gain of the speed limiter's anti-windup feedback.
constexpr double kAntiWindupGain = 10.0;
// Share of a target step that the derivative term sees.
constexpr double kFeedForwardShare = 0.5;
// Margin (mm) of the path-length adjustment.
constexpr double kLengthMargin = 0.001;
// Replay keys at or below this are not divided by in the approach ramp, which then applies the
// first entry in full.
constexpr double kTinyKey = 1e-6;
// Elements of a path-frame vector that carry the offsets.
constexpr int kLateralElement = 1;
constexpr int kVerticalElement = 2;
// Quarter turn of the offset frame about the path direction on arcs.
using v::mbl::PI_2;

// Rotates the linear and the angular half of a 6-vector.
void rotate6(const Matrix3& R, Vector6& v) {
    // Both products are formed from copies before the loop writes into v, so no element is
    // overwritten while it is still needed.
    const Vector3 lin = R * Vector3{v[0], v[1], v[2]};
    const Vector3 ang = R * Vector3{v[3], v[4], v[5]};
    for (int k = 0; k < kTranslationAxes; ++k) {
        v[k] = lin[k];
        v[kFirstRotationAxis + k] = ang[k];
    }
}

// int(x) for a period count, kept inside what an int holds.
int periodCount(double x) {
    // The cap leaves room to add two counts: 1e9 + 1e9 = 2e9 still fits a 32-bit int (about
    // 2.147e9). The negated comparison below also sends NaN to 0, which would otherwise reach an
    // undefined cast.
    constexpr double kMaxPeriods = 1e9;
    if (!(x > 0.0)) return 0;
    return static_cast<int>(std::min(x, kMaxPeriods));
}

}  // namespace

// Decides whether the move is compensated and, if so, clears everything execPathCompensation
// carries from cycle to cycle. compensationOn is set only once the move has passed each check; the
// early returns leave it false, and the cycle then touches no set-point.
void TrajectoryPlanner::initPathCompensation() {
    const int32_t t = pathInput.pathType;
    const v::tpl::PathTrackParam& p = trackParam;
    compensationOn = false;
    compLateralOn = p.lateralOn;
    compVerticalOn = p.verticalOn;
    // 1., 2.
    if (!plan::isLine(t) && !plan::isArc(t)) return;
    // On arcs only the vertical offset is controlled, and only under arc tracking; the lateral
    // request in the parameters is overridden.
    if (plan::isArc(t)) {
        if (p.trackType != v::tpl::TRACK_ARC || !p.verticalOn) return;
        compLateralOn = false;
    }
    const double T = trackPeriodMs();
    // 3.
    if (plan::isLine(t) && p.trackType == v::tpl::TRACK_ARC && p.lagMeasure) {
        // Lag measurement leaves compensationOn false on purpose: the off branch of
        // execPathCompensation then runs calTrackLagTime each cycle. It needs the weave, so
        // without one nothing is set up.
        if (weaveOn) {
            arcTracker.lagCount = 0;
            arcTracker.lagDone = false;
            arcTrackLagTime[0] = 0.0;
            arcTrackLagTime[1] = 0.0;
            arcTracker.lastProcessedTime = 0.0;
            // The sample cursor restarts at 0, so the first sample must
            // anchor it again.
            trackingStarted = false;
            trajShaperOn = false;
            arcTracker.periodStartTime = trackClock();
            // Times are in seconds and T in milliseconds, hence the factor. The period offset is
            // cut to whole periods first, then the sum is cut again: a start time of 0.25 s, T =
            // 100 ms and an offset of 3.7 give 2.5 + 3 = 5.5, so index 5.
            arcTracker.periodIndex = periodCount(p.lagStartTime * kMetreToMillimetre / T + periodCount(p.periodOffset));
        }
        return;
    }
    // 4.
    if (plan::isLine(t) && !p.lateralOn && !p.verticalOn) return;

    // 5.
    compensationOn = true;
    trajShaperOn = false;
    trackedLength = 0.0;
    trackLengthDone = false;
    // The TCP of the last set-point (the move's start).
    v::tpl::StateNew startTcp = cmdStatePrev;
    weaveLeadFromJoints(startTcp);
    // The travelled length is summed from point to point, so the first cycle needs the move's
    // start as its previous point.
    for (int c = 0; c < kTranslationAxes; ++c) trackedPrevPos[c] = startTcp.q[c];
    for (int b = 0; b < BLOCK_COUNT; ++b) transferFunctions[static_cast<std::size_t>(b)].init(0.0, 0.0);
    for (int k = 0; k < v::tpl::kTrackComponents; ++k) {
        offsetState[k] = OffsetState();
        offsetExcess[k] = 0.0;
        trackOffset[k] = 0.0;
    }
    arcTracker.resetOffsets();
    // A replay move takes its targets from what earlier moves recorded, so the record is copied
    // and not cleared. Other track types start an empty record. When transitionDone is set both
    // lists stay as they are.
    if (!transitionDone) {
        if (p.trackType != v::tpl::TRACK_REPLAY) {
            offsetRecord.clear();
        } else {
            offsetReplay.assignFrom(offsetRecord);
        }
    }
    arcTracker.periodStartTime = trackClock() + kMetreToMillimetre * p.clockOffset;
    arcTracker.periodIndex = periodCount(p.periodOffset) + periodCount(p.lagStartTime * kMetreToMillimetre / T);
}

// Refuses non-finite values, since a stored NaN would later come back as a replay key or target;
// otherwise the result is that of the push.
bool TrajectoryPlanner::recordTrackOffset(double key, double lateral, double vertical) {
    if (!std::isfinite(key) || !std::isfinite(lateral) || !std::isfinite(vertical)) return false;
    return offsetRecord.push(OffsetEntry{key, lateral, vertical});
}

// Restarts the controller around the offset already reached. The position and feed-forward blocks
// are seeded with that offset, so the path does not jump back to zero and the unchanged target is
// not seen as a fresh step; the PD and speed blocks start from zero.
void TrajectoryPlanner::restartCompensationAfterReplan() {
    arcTracker.lastProcessedTime = trackClock() + kMetreToMillimetre * trackParam.clockOffset;
    for (int k = 0; k < v::tpl::kTrackComponents; ++k) {
        const double p = offsetState[k].pos;
        compensationBlock(BLOCK_PD, k).init(0.0, 0.0);
        compensationBlock(BLOCK_SPEED, k).init(0.0, 0.0);
        compensationBlock(BLOCK_FEED_FORWARD, k).init(p, p);
        compensationBlock(BLOCK_POSITION, k).init(0.0, p);
    }
}

// Reads one planned state, replaces its lateral and vertical elements in the path frame and writes
// it back where it came from. Until the write-back in step 10 the set-point is untouched, so an
// early return leaves the planned motion as it was.
void TrajectoryPlanner::execPathCompensation() {
    const v::tpl::PathTrackParam& p = trackParam;
    const int32_t trackType = p.trackType;
    const bool sensorTracking = trackType == v::tpl::TRACK_LASER || trackType == v::tpl::TRACK_ARC;
    // Kept from the start of the cycle, because step 9 may overwrite cmdInput.cmd with a replan
    // while the later stop test still needs the command the cycle began with.
    const int32_t cmd = cmdInput.cmd;
    // 1.
    if (!compensationOn) {
        if (weaveOn && trackType == v::tpl::TRACK_ARC && p.lagMeasure) {
            calTrackLagTime();
            arcTracker.lastProcessedTime += kMetreToMillimetre * cycleTime;
            if (curTraj) {
                const int status = curTraj->getInterpStateStatus();
                if ((status == v::tpl::SEG_FINISHED || status == v::tpl::SEG_PAUSED) && cmd == v::tpl::CMD_STOP)
                    clearTrackPosList();
            }
        }
        return;
    }
    if (!curTraj) return;

    // 2.
    checkpoint(kCheckpointCompensationEnter);
    const TrajMotionVibrationControl::ShaperResult& shaped = trajShaperResults[0];
    // The shaper's output is used only when it is on and its result is valid; step 10 uses the
    // same flag, so reading and writing address the same record.
    const bool fromShaper = trajShaperOn && shaped.status == TrajMotionVibrationControl::kStatusValid;
    Vector6 pose;
    Vector6 vel;
    Vector6 acc;
    for (int c = 0; c < kPoseSize; ++c) {
        pose[c] = fromShaper ? shaped.pos[c] : cmdState.q[c];
        vel[c] = fromShaper ? shaped.vel[c] : cmdState.v[c];
        acc[c] = fromShaper ? shaped.acc[c] : cmdState.a[c];
    }
    const Vector3 planned{pose[0], pose[1], pose[2]};

    // 3. The path frame; on arcs under arc tracking the offsets may act in
    // it turned by a quarter turn about the path direction.
    const int32_t t = pathInput.pathType;
    Matrix4 pathFrame = curTraj->getCurStateTrans();
    calCurPlanState(pose, vel, acc, pathFrame);
    const bool turned = plan::isArc(t) && trackType == v::tpl::TRACK_ARC && p.arcFrameTurn;
    Frame turn;
    if (turned) {
        turn = Frame(v::mbl::Rotation::RotX(PI_2));
        turn.merge();
        // The pose, speeds and accelerations in the turned frame, so that a
        // zero offset leaves the planned pose as it is.
        pose = poseToPlanner(Frame(turn.Inverse().homogeneous * plan::frameOfPlannerPose(pose).homogeneous)
                                 .toCartVector(v::mbl::XYZ_FIXED));
        // The transpose of a rotation is its inverse, so this takes vectors into the turned frame;
        // toMove in step 8 turns them back.
        const Matrix3 back = turn.rotation.matrix.transpose();
        rotate6(back, vel);
        rotate6(back, acc);
    }
    double L = 0.0;
    curTraj->getCurPassedLengthBaseOnIndex(v::tpl::kPathAxis, &L);

    // 4. Targets and errors.
    double target[2] = {0.0, 0.0};
    double err[2] = {0.0, 0.0};
    double key = L;
    bool recorded = false;
    OffsetEntry entry;
    auto arcKey = [&](double length) {
        if (!plan::isArc(t)) return length;
        auto* arcSeg = dynamic_cast<v::tpl::ArcToNew*>(curTraj);
        const v::tpl::ArcOutputParams* arc = arcSeg ? arcSeg->getArcParams() : nullptr;
        const double scale = arc ? arc->radius * kRadToDeg : 0.0;
        return std::fabs(scale) > 0.0 ? length / scale : length;
    };
    // While tracking has no target yet, the length count follows the planned path. Without this,
    // the first compensated cycle would add the whole distance covered since the start as one
    // straight jump.
    auto notStarted = [&] {
        for (int c = 0; c < kTranslationAxes; ++c) trackedPrevPos[c] = planned[c];
        trackedLength = L;
    };
    if (trackType == v::tpl::TRACK_LASER) {
        Vector6 laserTargetOnPath;
        Vector6 laserError;
        Vector6 laserCopy;
        bool consumed = false;
        if (execLaserTracking(pose, pathFrame, laserTargetOnPath, laserError, laserCopy, consumed) != 0) {
            notStarted();
            return;
        }
        // Index k is 0 for lateral and 1 for vertical here and below; the 6-vectors hold the
        // along-path element first, hence 1 + k.
        for (int k = 0; k < 2; ++k) {
            target[k] = laserTargetOnPath[1 + k];
            err[k] = laserError[1 + k];
        }
        if (consumed) {
            // When following, the target just applied is recorded at the current length; otherwise
            // the sample is recorded with the key it brings itself.
            entry = laserFollowing ? OffsetEntry{L, target[0], target[1]}
                                   : OffsetEntry{laserCopy[0], laserCopy[1], laserCopy[2]};
            recorded = true;
        }
    } else if (trackType == v::tpl::TRACK_ARC) {
        Vector6 offset;
        Vector6 increment;
        bool newPeriod = false;
        if (execArcTracking(offset, increment, newPeriod) != 0) {
            notStarted();
            return;
        }
        for (int k = 0; k < 2; ++k) {
            target[k] = offset[1 + k];
            err[k] = increment[1 + k];
        }
        if (newPeriod) {
            entry = OffsetEntry{L, target[0], target[1]};
            recorded = true;
        }
    } else if (!offsetReplay.empty()) {
        const OffsetEntry& first = offsetReplay.front();
        // Before the first key the offset grows in proportion to the length: with a first key of
        // 20, L = 5 and a lateral offset of 4, d is 0.25 and the target 1. This avoids a step at
        // the start.
        if (std::fabs(first.key) > L) {
            double d = 1.0;
            if (first.key > kTinyKey) d = std::min(1.0, std::max(0.0, L / std::fabs(first.key)));
            target[0] = d * first.lateral;
            target[1] = d * first.vertical;
            offsetListIndex = 0;
        } else {
            const std::size_t n = offsetReplay.size();
            // The scan resumes at the last position, so it relies on ascending keys and a length
            // that does not run back. It stops at the first key beyond L and the entry before it
            // is held: keys 0, 10, 20 with L = 12 stop at index 2 and use key 10. Past the end the
            // last entry stays in use.
            std::size_t i = static_cast<std::size_t>(std::max(offsetListIndex, 0));
            while (i < n && !(offsetReplay[i].key > L)) ++i;
            const OffsetEntry& use = offsetReplay[i < n ? (i > 0 ? i - 1 : 0) : n - 1];
            if (i < n) offsetListIndex = static_cast<int32_t>(i);
            target[0] = use.lateral;
            target[1] = use.vertical;
        }
        for (int k = 0; k < 2; ++k) err[k] = target[k] - offsetState[k].pos;
    } else {
        // With nothing to replay the target is zero, so an offset still present is driven back to
        // the planned path.
        for (int k = 0; k < 2; ++k) err[k] = -offsetState[k].pos;
    }
    if (recorded) {
        if (plan::isArc(t)) entry.key = arcKey(entry.key);
        key = entry.key;
        offsetRecord.push(entry);
    }

    // 5. Pause and stop: both offsets ramp to rest.
    const bool enabled[2] = {compLateralOn, compVerticalOn};
    const v::tpl::SingleMotionInput& axis0 = motionInput.input[0];
    if (plan::pauseLike(cmd)) {
        // The ramps are initialised once per pause, from the offset state at that moment; doing it
        // every cycle would restart them. They then advance one step per cycle.
        if (!offsetStopStarted) {
            offsetStopStarted = true;
            for (int k = 0; k < 2; ++k) {
                v::tpl::StopCat1Input in;
                in.position = offsetState[k].pos;
                in.velocity = offsetState[k].vel;
                in.acceleration = offsetState[k].acc;
                in.deceleration = axis0.amax;
                in.jerk = axis0.jmax;
                in.cycle = cycleTime;
                stopRamps[k]->reset();
                stopRamps[k]->init(in);
            }
        }
        for (int k = 0; k < 2; ++k) {
            v::tpl::StopCat1Output out;
            stopRamps[k]->excute();
            stopRamps[k]->getResult(out);
            offsetState[k] = OffsetState{out.position, out.velocity, out.acceleration};
        }
    } else {
        // 6.
        offsetStopStarted = false;
        const double T = cycleTime;
        for (int k = 0; k < 2; ++k) {
            if (!enabled[k]) continue;
            const double Kp = p.compKp[k];
            const double Kd = p.compKd[k];
            // A non-finite input would stay in the filters' memory and spoil later cycles, so a
            // bad error counts as zero and a bad target as the present offset.
            const double e = std::isfinite(err[k]) ? err[k] : 0.0;
            const double tk = std::isfinite(target[k]) ? target[k] : offsetState[k].pos;
            v::mbl::Vector10 num;
            const v::mbl::Vector10 den;
            // Gain and coefficient together give Kp * e + Kd * (e - previous e) / T. With Kp = 10,
            // Kd = 1, T = 0.01 the sum is 1.1, the gain 110 and the coefficient -0.909, so 110 e -
            // 100 previous e. The zero test covers both gains being zero.
            const double pdSum = Kp * T + Kd;
            num[0] = pdSum != 0.0 ? -Kd / pdSum : 0.0;
            double a1 = 0.0;
            compensationBlock(BLOCK_PD, k).generalTf(pdSum / T, num, den, e, a1);
            num[0] = -1.0;
            double a2 = 0.0;
            // Takes back part of the derivative kick of a target step: with Kd / T = 100, a step
            // of 1 adds 100 through the error and -50 here, leaving 50.
            compensationBlock(BLOCK_FEED_FORWARD, k).generalTf(-kFeedForwardShare * Kd / T, num, den, tk, a2);
            const double amax = std::fabs(axis0.amax);
            const double a = std::min(amax, std::max(-amax, a1 + a2));
            double v = 0.0;
            // The excess of the previous cycle is fed back to pull the integrator towards the
            // limit. With a limit of 100 and an integrated 120 the excess is -20, which lowers the
            // next input by 200; otherwise the integral would run on behind the clip and delay the
            // reversal.
            compensationBlock(BLOCK_SPEED, k).integral(a + kAntiWindupGain * offsetExcess[k], v);
            const double vmax = std::fabs(p.compSpeedLimit[k]);
            if (std::fabs(v) > vmax) {
                const double clipped = v > 0.0 ? vmax : -vmax;
                offsetExcess[k] = clipped - v;
                v = clipped;
            } else {
                offsetExcess[k] = 0.0;
            }
            double pos = 0.0;
            compensationBlock(BLOCK_POSITION, k).integral(v, pos);
            offsetState[k] = OffsetState{pos, v, a};
            trackOffset[k] = pos;
        }
    }
    const int elements[2] = {kLateralElement, kVerticalElement};
    for (int k = 0; k < 2; ++k) {
        if (!enabled[k]) continue;
        // The offset replaces the element, it is not added to it; a disabled direction keeps its
        // planned value.
        pose[elements[k]] = offsetState[k].pos;
        vel[elements[k]] = offsetState[k].vel;
        acc[elements[k]] = offsetState[k].acc;
    }

    // 7.
    const int status = curTraj->getInterpStateStatus();
    // At the end of the segment or in a pause the speeds are reported as zero, while the offset
    // itself stays so that the pose does not jump.
    if (status == v::tpl::SEG_FINISHED || status == v::tpl::SEG_PAUSED) {
        for (int k = 0; k < 2; ++k) {
            if (!enabled[k]) continue;
            vel[elements[k]] = 0.0;
            acc[elements[k]] = 0.0;
        }
    }

    // 8. Back to the move's frames.
    const Frame path(pathFrame);
    Matrix4 offsetFrame = pathFrame;
    Matrix3 toMove = path.homogeneous.block<3, 3>(0, 0);
    if (turned) {
        offsetFrame = pathFrame * turn.homogeneous;
        toMove = toMove * turn.rotation.matrix;
    }
    pose =
        poseToPlanner(Frame(offsetFrame * plan::frameOfPlannerPose(pose).homogeneous).toCartVector(v::mbl::XYZ_FIXED));
    rotate6(toMove, vel);
    rotate6(toMove, acc);

    // 9. Path-length adjustment.
    if (p.trackLengthAdjust && !trackLengthDone) {
        double d2 = 0.0;
        for (int c = 0; c < kTranslationAxes; ++c) {
            const double d = pose[c] - trackedPrevPos[c];
            d2 += d * d;
            trackedPrevPos[c] = pose[c];
        }
        trackedLength += std::sqrt(d2);
        v::tpl::InterpOutputParams interp;
        curTraj->getCurTrajInterpValues(&interp);
        double S = 0.0;
        double D = 0.0;
        curTraj->getCurTrajPathLengthBaseOnIndex(v::tpl::kPathAxis, &S);
        curTraj->getCurLeadAxisDecPhaseLength(&D);
        const double v = interp.output[0].velocity;
        // Asks for a replan once braking would have to begin within the next cycle. With S = 100,
        // D = 8, v = 50 and a cycle of 0.004 the threshold is 99.799, so it fires when the
        // travelled length passes 91.799. trackLengthDone keeps it to one request per move.
        if (trackedLength + D > S - (v * cycleTime + kLengthMargin)) {
            trackLengthDone = true;
            cmdInput.cmd = v::tpl::CMD_REPLAN;
            curTraj->setTrackPathLength(std::fabs(trackedLength - key));
        }
    }
    if (status == v::tpl::SEG_FINISHED || status == v::tpl::SEG_PAUSED) {
        if (cmd == v::tpl::CMD_STOP && sensorTracking) clearTrackPosList();
    }

    // 10.
    for (int c = 0; c < kPoseSize; ++c) {
        if (fromShaper) {
            trajShaperResults[0].pos[c] = pose[c];
            trajShaperResults[0].vel[c] = vel[c];
            trajShaperResults[0].acc[c] = acc[c];
        } else {
            cmdState.q[c] = pose[c];
            cmdState.v[c] = vel[c];
            cmdState.a[c] = acc[c];
        }
    }
    checkpoint(kCheckpointCompensationDone);
    // This clock runs in milliseconds and advances by one cycle for each cycle that gets this far.
    arcTracker.lastProcessedTime += kMetreToMillimetre * cycleTime;
}

}  // namespace rtl
}  // namespace v
