/*
 * Runs each cycle's set-point record through one shaper per channel and quantity, and judges when
 * the shaped output has caught up. setParams switches shaping on and reset prepares a move;
 * execute then sends joint and external-axis records through shapeChannels and Cartesian ones
 * through shapePose. Both keep the raw input in previousInput for the next cycle and leave input
 * and output pairs behind, which bFinished compares. Poses need the extra path because their
 * angles jump at +-180 and must be made continuous before filtering.
 */
#include "rtl/online/OnlineVibrationControl.h"

#include <cmath>

#include "common/CartesianAxes.h"
#include "mbl/Rotation.h"
#include "mbl/Constants.h"

namespace rc {
namespace control {

namespace {

using v::mbl::deg2rad;
using v::mbl::rad2deg;
using v::mbl::kFullTurnDeg;
using v::mbl::kHalfTurnDeg;
// Crossing test of a Euler angle: the product of the magnitudes of the new
// and the previous angle must exceed this (angles near 0 change sign
// without wrapping).
constexpr double kCrossingProduct = 100.0;
// wrapDirection holds only 0, 1 or -1, so this merely separates "no wrap seen" from "wrap seen".
constexpr double kWrapEpsilon = 1e-6;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
// Axes of one external-axis scheme among the six channels.
constexpr int kSchemeChannels = 3;

using v::rtl::TrajPlanResult;
using Shaper = v::rtl::TrajMotionInputShaper;

}  // namespace

// Shaping stays off until setParams accepts a parameter set; the cycle becomes the shapers' sample
// time there, so it must match the period at which execute is called.
OnlineVibrationControl::OnlineVibrationControl(double cycle) : cycleTime(cycle) {}

void OnlineVibrationControl::reset(v::mbl::Vector10 startPos, v::mbl::Vector10 startVel,
                                   v::mbl::Vector10 startAcc) {
    for (int c = 0; c < kChannels; ++c) {
        posShapers[c].reset();
        velShapers[c].reset();
        accShapers[c].reset();
        initialState[kPos][c] = startPos[c];
        initialState[kVel][c] = startVel[c];
        initialState[kAcc][c] = startAcc[c];
        for (int q = 0; q < kQuantities; ++q) {
            channelIn[q][c] = 0.0;
            channelOut[q][c] = 0.0;
        }
        poseIn[c] = 0.0;
        poseOut[c] = 0.0;
    }
    // Forgets wraps seen in the previous move, so angles are taken as they come until a new
    // crossing is found.
    for (int n = 0; n < kAngles; ++n) wrapDirection[n] = 0.0;
    settledCount = 0;
    // Until setParams runs again, getDelayTime returns just its fixed ten cycles.
    shaperDelay = 0.0;
    firstSample = true;
}

int OnlineVibrationControl::setParams(double f1, double f2, double d1, double d2) {
    shaperFreq[0] = f1;
    shaperFreq[1] = f2;
    shaperDamping[0] = d1;
    shaperDamping[1] = d2;
    // Written so that NaN also turns shaping off.
    if (!(f1 >= kMinParam && f2 >= kMinParam && d1 >= kMinParam && d2 >= kMinParam)) {
        shapingEnabled = false;
        return kShapingOff;
    }
    shapingEnabled = true;
    Shaper::MotionShaperParam param;
    param.type = Shaper::MotionShaperParam::kZvdDouble;
    param.frequency[0] = f1;
    param.frequency[1] = f2;
    param.damping[0] = d1;
    param.damping[1] = d2;
    param.sampleTime = cycleTime;
    for (int c = 0; c < kChannels; ++c) {
        posShapers[c].setShaperParam(param, shaperDelay);
        velShapers[c].setShaperParam(param, shaperDelay);
        accShapers[c].setShaperParam(param, shaperDelay);
    }
    return kShapingOn;
}

// Callers pass joint or external-axis modes only, since any other value would land in the virtual
// schemes. Channel 4, for example, is scheme 1 axis 1 in mode 2, but scheme 4 axis 0 in mode 4.
// The result is a reference, so shapeChannels both reads and writes through it.
double& OnlineVibrationControl::field(TrajPlanResult& r, int mode, int c, int q) {
    if (mode == kModeJoint) {
        v::mbl::Vector10& v = q == kPos ? r.joint_pos : (q == kVel ? r.joint_vel : r.joint_acc);
        return v[c];
    }
    // The virtual schemes carry one axis each (slot 0), so channel c is
    // virtual scheme c.
    v::rtl::EAxisSchemeState& s = mode == kModeEAxis ? r.eaxis_states[c / kSchemeChannels] : r.virtual_eaxis_states[c];
    const int axis = mode == kModeEAxis ? c % kSchemeChannels : 0;
    v::mbl::Vector3& v = q == kPos ? s.pos : (q == kVel ? s.vel : s.acc);
    return v[axis];
}

Shaper& OnlineVibrationControl::shaperOf(int q, int c) {
    return q == kPos ? posShapers[c] : (q == kVel ? velShapers[c] : accShapers[c]);
}

TrajPlanResult OnlineVibrationControl::execute(TrajPlanResult in) {
    output = in;
    // Returning before firstSample is consumed means that the first cycle really shaped seeds the
    // history, even if shaping is switched on mid-move.
    if (!shapingEnabled) return output;
    const int mode = in.motion_mode;
    if (mode != kModeJoint && mode != kModeCartesian && mode != kModeEAxis && mode != kModeVirtualEAxis) {
        return output;
    }
    if (firstSample) {
        // The first record acts as its own predecessor, so the shapers and the angle continuation
        // see no jump. Joint mode instead takes the start state given to reset, because the first
        // set-point may already lie a step away from it.
        previousInput = in;
        if (mode == kModeJoint) {
            for (int c = 0; c < kChannels; ++c) {
                previousInput.joint_pos[c] = initialState[kPos][c];
                previousInput.joint_vel[c] = initialState[kVel][c];
                previousInput.joint_acc[c] = initialState[kAcc][c];
            }
        }
        firstSample = false;
    }
    if (mode == kModeCartesian) {
        shapePose();
    } else {
        shapeChannels(mode);
    }
    return output;
}

void OnlineVibrationControl::shapeChannels(int mode) {
    for (int c = 0; c < kChannels; ++c) {
        for (int q = 0; q < kQuantities; ++q) {
            double& previous = field(previousInput, mode, c, q);
            channelIn[q][c] = field(output, mode, c, q);
            channelOut[q][c] = shaperOf(q, c).shaping(channelIn[q][c], previous);
            // Must store the raw input, taken before the next line overwrites the record; keeping
            // the shaped value would feed the filter's output back as its history.
            previous = channelIn[q][c];
            field(output, mode, c, q) = channelOut[q][c];
        }
    }
}

void OnlineVibrationControl::shapePose() {
    for (int c = 0; c < kChannels; ++c) poseIn[c] = output.flange_pos[c];
    double angles[kAngles] = {poseIn[kFirstRotationAxis], poseIn[kFirstRotationAxis + 1],
                              poseIn[kFirstRotationAxis + 2]};
    const double reference[kAngles] = {previousInput.flange_pos[kFirstRotationAxis],
                                       previousInput.flange_pos[kFirstRotationAxis + 1],
                                       previousInput.flange_pos[kFirstRotationAxis + 2]};
    // Has to precede the shaping: filtering a raw step from 179 to -179 would sweep the tool
    // through almost a full turn.
    Deal_Posture(angles, reference);
    for (int n = 0; n < kAngles; ++n) poseIn[kFirstRotationAxis + n] = angles[n];
    for (int c = 0; c < kChannels; ++c) poseOut[c] = posShapers[c].shaping(poseIn[c], previousInput.flange_pos[c]);
    // The shapers work on continued angles; the set-point takes them back
    // to the principal range.
    const v::mbl::Rotation r =
        v::mbl::Rotation::fromRPY(poseOut[kFirstRotationAxis] * deg2rad, poseOut[kFirstRotationAxis + 1] * deg2rad,
                                  poseOut[kFirstRotationAxis + 2] * deg2rad, v::mbl::XYZ_FIXED);
    double a = 0.0, b = 0.0, g = 0.0;
    // With the other two angles at 0, a shaped rx of 185 comes back as -175, the same orientation.
    r.toRPY(a, b, g, v::mbl::XYZ_FIXED);
    for (int c = 0; c < kTranslationAxes; ++c) output.flange_pos[c] = poseOut[c];
    output.flange_pos[kFirstRotationAxis] = a * rad2deg;
    output.flange_pos[kFirstRotationAxis + 1] = b * rad2deg;
    output.flange_pos[kFirstRotationAxis + 2] = g * rad2deg;
    for (int n = 0; n < kAngles; ++n) lastAngles[n] = poseIn[kFirstRotationAxis + n];
    // Keeps the continued angles, not the principal ones, so the next cycle's reference carries
    // the turns already made.
    for (int c = 0; c < kChannels; ++c) previousInput.flange_pos[c] = poseIn[c];
}

void OnlineVibrationControl::Deal_Posture(double (&angles)[kAngles], const double (&reference)[kAngles]) {
    for (int n = 0; n < kAngles; ++n) {
        const double a = angles[n];
        const double r = reference[n];
        // From 179 to -179 the product is 32041, so a wrap is noted and the angle becomes -179 +
        // 360 = 181. From 2 to -3 it is 6 and nothing happens. A step from 20 to -20 also passes
        // the test, but the rounding below then gives zero turns and the angle stays. Once set,
        // the mark holds until reset.
        if (r * a < 0.0 && (std::fabs(a) * std::fabs(r) > kCrossingProduct || std::fabs(r) > kHalfTurnDeg)) {
            wrapDirection[n] = r > 0.0 ? 1.0 : -1.0;
        }
        if (std::fabs(wrapDirection[n]) <= kWrapEpsilon) continue;
        // The value of the same orientation nearest to the reference: a
        // jump across +-180 becomes +-360 away, and a continued angle keeps
        // growing over any number of turns.
        angles[n] = a + kFullTurnDeg * std::round((r - a) / kFullTurnDeg);
    }
}

bool OnlineVibrationControl::bFinished() {
    const int mode = output.motion_mode;
    const bool known = mode == kModeJoint || mode == kModeCartesian || mode == kModeEAxis || mode == kModeVirtualEAxis;
    if (known) {
        for (int c = 0; c < kChannels; ++c) {
            bool settled = false;
            if (mode == kModeJoint) {
                // Matching the input is not enough for joints; the shaped velocity must also be
                // near zero, so a joint still moving never counts as settled.
                settled = std::fabs(channelOut[kVel][c]) < kSettleTolerance;
                for (int q = 0; q < kQuantities; ++q) {
                    settled = settled && std::fabs(channelIn[q][c] - channelOut[q][c]) < kSettleTolerance;
                }
            } else if (mode == kModeCartesian) {
                settled = std::fabs(poseIn[c] - poseOut[c]) < kSettleTolerance;
            } else {
                // Velocity and acceleration are shaped for external axes too, but only position
                // decides here.
                settled = std::fabs(channelIn[kPos][c] - channelOut[kPos][c]) < kSettleTolerance;
            }
            channelSettled[c] = settled;
        }
    }
    bool all = true;
    for (int c = 0; c < kChannels; ++c) all = all && channelSettled[c];
    // Counts calls, not cycles, and an unsettled call in between does not clear the count.
    if (all) ++settledCount;
    return settledCount > kSettledCallsBeforeFinished;
}

// At a 4 ms cycle the fixed part is 10 * 0.004 = 0.04 s.
double OnlineVibrationControl::getDelayTime() const { return kDelayCycles * cycleTime + shaperDelay; }

}  // namespace control
}  // namespace rc
