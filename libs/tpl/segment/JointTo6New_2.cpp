/*
 * Plans a six-joint move by capping the axes' speed, acceleration and jerk requests and then
 * tightening the lead axis by the ratio of each moving axis to it. calcMotionLawParam comes first
 * and fills the requests in motionInput, for one axis if the lead is known or marked and for all
 * planned axes otherwise. updateLeadingAxisPlanning then needs the ratios in axisSyncCoef and
 * replans the lead under the tighter limits. The two share jerkKept, which tells the second step
 * whether the first had to raise a jerk.
 */
#include "tpl/segment/JointTo6New_2.h"

#include <algorithm>
#include <cmath>

#include "tpl/law/AbstractPlanner.h"
#include "common/ArmJoints.h"

namespace v {
namespace tpl {

namespace {

using v::common::kArmJoints;
constexpr unsigned kPlannedAxes = 15;
// A caller's lead mark: |spare| within this of 1.
constexpr double kLeadMarkBand = 0.001;
// Coefficients below this mean the axis does not move.
constexpr double kNoMotionCoef = 1e-9;
// A reachable end speed kMissedSpeed from the asked one means the law must
// be steeper: five times to slow down, twice to speed up.
constexpr double kSlowDownJerkFactor = 5.0;
constexpr double kSpeedUpJerkFactor = 2.0;

}  // namespace

JointTo6New_2::JointTo6New_2() : JointToBaseNew(kArmJoints) {
    trajType = PATH_JOINT2;
    axisCount = kArmJoints;
    motionAxisCount = kPlannedAxes;
}

void JointTo6New_2::calcMotionLawParam() {
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    const unsigned J = axisCount;
    // The arm joint's maximum acceleration and, unless the caller's jerk
    // counts, its default jerk.
    const auto jointLimits = [this, J](unsigned i, bool keepGivenJerk) {
        if (i >= J) return;
        SingleMotionInput& in = motionInput.input[i];
        const int j = static_cast<int>(i);
        in.amax = std::min(in.amax, maxJointMotion.maxAcc[j]);
        if (!keepGivenJerk) in.jmax = defaultJointMotion.defaultJerk[j];
    };
    // Checks whether axis i can reach its end speed over its distance and, on a miss, retries with
    // a steeper jerk. With v0 = 50, v1 = 10, vmax = 80 and jerk 1000, the retry uses jerk 5000 and
    // vmax 50, which leaves no room to speed up first. The end speed of the retry replaces the
    // asked one.
    const auto reachable = [this](unsigned i) {
        SingleMotionInput& in = motionInput.input[i];
        const double d = std::fabs(in.p1 - in.p0);
        const double v0 = std::fabs(in.v0), v1 = std::fabs(in.v1), a0 = std::fabs(in.a0);
        double acc = in.amax, jerk = in.jmax;
        bool ok = true;
        const double e = AbstractPlanner::chk4Traj_acc(d, v0, v1, a0, acc, jerk, ok);
        if (std::fabs(std::fabs(e) - v1) > kMissedSpeed) {
            jerkKept = false;
            if (v0 > v1) {
                jerk *= kSlowDownJerkFactor;
                if (v0 < in.vmax && v1 < in.vmax) in.vmax = v0;
            } else {
                jerk *= kSpeedUpJerkFactor;
            }
            in.v1 = AbstractPlanner::chk4Traj_acc(d, v0, v1, a0, acc, jerk, ok);
        }
        in.amax = std::max(acc, in.amax);
        in.jmax = std::max(jerk, in.jmax);
        chkFailed = chkFailed || !ok;
    };

    if (leadAxisDefined) {
        SingleMotionInput& in = motionInput.input[leadAxis];
        setPositions(leadAxis);
        // The law runs along a positive distance, so a0 keeps only its relation to v0: v0 = -20
        // with a0 = 5 is braking and becomes 20 with -5.
        in.a0 = in.v0 * in.a0 < 0.0 ? -std::fabs(in.a0) : std::fabs(in.a0);
        in.v0 = std::fabs(in.v0);
        jointLimits(leadAxis, accOpt);
        in.v1 = std::min(in.vmax, std::fabs(in.v1));
    } else {
        leadAxis = 0;
        const unsigned c = leadCandidate();
        if (n > 0 && std::fabs(std::fabs(motionInput.input[c].spare) - 1.0) < kLeadMarkBand) {
            leadAxisDefined = true;
            leadAxis = c;
            SingleMotionInput& in = motionInput.input[c];
            setPositions(c);
            jointLimits(c, false);
            in.cycle = lawCycleTime;
            in.v0 = std::min(std::fabs(in.v0), in.vmax);
            in.v1 = std::min(std::fabs(in.v1), in.vmax);
            in.T = 0.0;
        } else {
            for (unsigned i = 0; i < n; ++i) {
                SingleMotionInput& in = motionInput.input[i];
                setPositions(i);
                in.cycle = lawCycleTime;
                in.v0 = std::min(std::fabs(in.v0), in.vmax);
                in.v1 = std::min(std::fabs(in.v1), in.vmax);
                in.T = 0.0;
                jointLimits(i, false);
            }
            chkFailed = false;
            for (unsigned i = 0; i < n; ++i) applySpeedLimits(i, false);
            for (unsigned i = 0; i < n; ++i) reachable(i);
            return;
        }
    }
    chkFailed = false;
    if (n == 0) return;
    // The limits may lower v1, so they must be applied before the reachability check.
    applySpeedLimits(leadAxis, false);
    reachable(leadAxis);
}

void JointTo6New_2::updateLeadingAxisPlanning() {
    SingleMotionInput& lead = motionInput.input[leadAxis];
    const unsigned n = std::min<unsigned>(motionAxisCount, kMaxAxes);
    const unsigned J = std::min<unsigned>(axisCount, n);
    for (unsigned i = 0; i < J; ++i) {
        const double c = std::fabs(axisSyncCoef[i]);
        if (c <= kNoMotionCoef) continue;
        const int j = static_cast<int>(i);
        // An axis moves at c times the lead's speed, so its limit is divided by c: a maximum of 90
        // at c = 1.5 allows the lead 60.
        lead.vmax = std::min(lead.vmax, maxJointMotion.maxVel[j] / c);
        lead.amax = std::min({lead.amax, maxJointMotion.maxAcc[j] / c, motionInput.input[i].amax / c});
        // After a retry with a raised jerk this cap is left out, as it could take back the jerk
        // that the end speed needs.
        if (jerkKept) lead.jmax = std::min(lead.jmax, defaultJointMotion.defaultJerk[j] / c);
    }
    for (unsigned i = kFirstEAxis; i < n; ++i) {
        const double c = std::fabs(axisSyncCoef[i]);
        if (c <= kNoMotionCoef) continue;
        const int j = static_cast<int>(i - kFirstEAxis);
        lead.vmax = std::min(lead.vmax, maxEAxisMotion.eAxisMaxVel[j] / c);
        lead.amax = std::min({lead.amax, maxEAxisMotion.eAxisMaxAcc[j] / c, motionInput.input[i].amax / c});
    }
    // Set back so that a raised jerk affects this update only and the next plan starts with the
    // default cap.
    jerkKept = true;
    replanLeadAxis();
}

}  // namespace tpl
}  // namespace v
