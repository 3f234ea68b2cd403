/*
 * Chooses the joints that serve as main axes for the free Cartesian directions, and computes the
 * torque that pushes the arm out of its shoulder, elbow and wrist zones. For the choice, execute
 * inverts J1 once, cuts the free parts into FreeBlocks and scores joint sets through measureOf and
 * get_MinSingual. The torque path is independent: singularityAvoid packs the parameters into zones
 * for the static singularityTorque. Both paths read limitParam, so it must be set before either
 * runs.
 */
#include "control/motion/CartesianImpedanceControl.h"

#include <array>
#include <cmath>

#include "control/motion/EigenvalueRealParts.h"
#include "mbl/Constants.h"
#include "mbl/rmatrix.h"

namespace rc::control {

using v::mbl::Matrix6;
using v::mbl::Vector6;

namespace {

using v::common::kArmJoints;
using v::common::kCartesianAxes;

// Singular values at or below this fraction of the largest have no inverse:
// their directions are left out of J1+, as the Moore-Penrose inverse does,
// so a Jacobian that is exactly singular still gives finite measures.
constexpr double kRankTolerance = 1e-12;

bool allFinite(Matrix6 const& m) {
    for (int k = 0; k < Matrix6::size(); ++k)
        if (!std::isfinite(m(k))) return false;
    return true;
}

}  // namespace

CartesianImpedanceControl::CartesianImpedanceControl(double const& cycleTime) : cycleTime(cycleTime) {}

CartesianImpedanceControl::~CartesianImpedanceControl() = default;

// Returns false before anything is written to `selected`, so after a failure the caller still
// holds what it passed in. With no free direction no joint is chosen, with all six free every
// joint is; neither case looks at the Jacobians.
bool CartesianImpedanceControl::execute(Matrix6 const& J1, Matrix6 const& J2, int const& freeCount,
                                        bool const (&current)[kArmJoints], bool reselect,
                                        bool (&selected)[kArmJoints]) const {
    if (freeCount == 0 || freeCount == kCartesianAxes) {
        for (bool& s : selected) s = freeCount == kCartesianAxes;
        return true;
    }
    // A Jacobian with a non-finite entry gives no measure that could be
    // trusted: no set is usable, whatever is in force.
    Matrix6 J1pinv;
    if (!allFinite(J2) || !pseudoInverse(J1, J1pinv)) return false;
    const FreeBlocks blocks = freeBlocks(J1pinv, J2);

    // A candidate has to beat this value, not merely reach it. On a forced reselection the set in
    // force is not scored at all and the bar is the plain threshold.
    double best = minSingularThreshold;
    if (!reselect) {
        const double inForce = measureOf(blocks, setOf(current));
        if (inForce > kKeepMeasure) {
            for (int j = 0; j < kArmJoints; ++j) selected[j] = current[j];
            return true;
        }
        // The set in force has fallen to kKeepMeasure or below; a challenger now has to beat its
        // measure times kReplaceFactor. If none does, this scaled value is also what the failure
        // test below sees.
        best = kReplaceFactor * inForce;
    }

    JointSet bestSet;
    bool found = false;
    if (freeCount > 0 && freeCount < kCartesianAxes) {
        JointSet candidate;
        candidate.size = freeCount;
        for (int c = 0; c < freeCount; ++c) candidate.joint[static_cast<std::size_t>(c)] = c;
        // Exhaustive search in lexicographic order, starting from the lowest joints; three free
        // directions mean 20 sets. The inverse and the blocks are computed once beforehand, so
        // each pass costs one small product and its eigenvalues.
        do {
            const double m = measureOf(blocks, candidate);
            if (m > best) {  // ties keep the earlier set
                best = m;
                bestSet = candidate;
                found = true;
            }
        } while (nextCombination(candidate));
    }

    if (best <= kFailureFactor * minSingularThreshold) return false;
    if (!found) {
        for (int j = 0; j < kArmJoints; ++j) selected[j] = current[j];
    } else {
        for (int c = 0; c < bestSet.size; ++c) selected[bestSet.joint[static_cast<std::size_t>(c)]] = true;
    }
    return true;
}

// Lowers minValue to the smallest eigenvalue real part of B * A, starting from kEmptySetMeasure,
// which is therefore both the result for an empty set and the upper bound for others. A and B fill
// only their first `count` columns and rows, so the rest of the product is zero; the loop relies
// on the first `count` results belonging to the set, as a padding zero would drag the minimum
// down.
void CartesianImpedanceControl::get_MinSingual(Matrix6 A, Matrix6 B, double count, double& minValue) const {
    minValue = kEmptySetMeasure;
    if (!(count > 0.0)) return;
    const Matrix6 P = B * A;
    std::array<double, kArmJoints> realParts{};
    if (!eigenvalueRealParts(P, realParts)) {
        // The decomposition did not converge: the set cannot be vouched for.
        minValue = 0.0;
        return;
    }
    // Every eigenvalue contributes its real part (a complex pair its common
    // real part twice).
    for (int j = 0; j < kArmJoints && j < count; ++j) {
        const double re = realParts[static_cast<std::size_t>(j)];
        if (re < minValue) minValue = re;
    }
}

void CartesianImpedanceControl::singularityAvoid(Matrix6 const& J, Vector6 const& q, Vector6 const& qd,
                                                 Vector6 const& position, Vector6 const& velocity,
                                                 Vector6& torque) const {
    SingularityZones zones;
    zones.shoulderRadius = limitParam.shoulderRadius;
    zones.elbowRange = limitParam.elbowRange;
    zones.wristRange = limitParam.wristRange;
    zones.shoulderGain = limitParam.shoulderGain;
    zones.jointAvoidGain = limitParam.jointAvoidGain;
    zones.shoulderDampingX = controlParam.cartDd[0];
    zones.shoulderDampingY = controlParam.cartDd[1];
    singularityTorque(zones, J, q, qd, position, velocity, torque);
}

// Overwrites `torque` instead of adding to it. The shoulder push is a Cartesian force mapped to
// the joints by the transposed Jacobian, so J and position must describe the same point in the
// same axes; the elbow and wrist terms are joint torques already and are added afterwards.
void CartesianImpedanceControl::singularityTorque(SingularityZones const& zones, Matrix6 const& J,
                                                  Vector6 const& q, Vector6 const& qd, Vector6 const& position,
                                                  Vector6 const& velocity, Vector6& torque) {
    Vector6 cartesian;
    const double n = std::hypot(position[0], position[1]);
    if (n < zones.shoulderRadius) {
        cartesian[0] = shoulderComponent(position[0], n, zones.shoulderRadius, zones.shoulderGain,
                                         zones.shoulderDampingX, velocity[0]);
        cartesian[1] = shoulderComponent(position[1], n, zones.shoulderRadius, zones.shoulderGain,
                                         zones.shoulderDampingY, velocity[1]);
    }
    torque = J.transpose() * cartesian;
    torque[2] += elbowTerm(zones, q[2], qd[2]);
    torque[4] += wristTerm(zones, q[4], qd[4]);
}

bool CartesianImpedanceControl::pseudoInverse(Matrix6 const& J1, Matrix6& J1pinv) {
    J1pinv.setZero();
    v::mbl::Matrix10 A;
    A.setBlock(0, 0, J1);
    v::mbl::Matrix10 U, V;
    v::mbl::Vector10 S;
    if (svd(A, kArmJoints, U, V, S) != 0) return false;
    // Takes S[0] as the largest singular value. With S[0] = 2 the floor is 2e-12, so a value of
    // 1e-13 is skipped. An all-zero J1 gives floor 0, skips every value and yields a zero inverse
    // with success.
    const double floor = S[0] * kRankTolerance;
    for (int k = 0; k < kCartesianAxes; ++k) {
        if (!(S[k] > floor)) continue;
        const double inverse = 1.0 / S[k];
        for (int i = 0; i < kArmJoints; ++i)
            for (int j = 0; j < kCartesianAxes; ++j) J1pinv(i, j) += V(i, k) * inverse * U(j, k);
    }
    return true;
}

// Packs the free directions together: if directions 0 and 2 are free, they become rows 0 and 1 of
// A and columns 0 and 1 of B. The joint index stays unpacked, so measureOf can pick any joint set
// from the same blocks.
CartesianImpedanceControl::FreeBlocks CartesianImpedanceControl::freeBlocks(Matrix6 const& J1pinv,
                                                                            Matrix6 const& J2) const {
    FreeBlocks blocks;
    int r = 0;
    for (int d = 0; d < kCartesianAxes; ++d) {
        if (limitParam.freeDirection[static_cast<std::size_t>(d)] != kFreeDirection) continue;
        for (int j = 0; j < kArmJoints; ++j) {
            blocks.A(r, j) = J2(d, j);
            blocks.B(j, r) = J1pinv(j, d);
        }
        ++r;
    }
    return blocks;
}

double CartesianImpedanceControl::measureOf(FreeBlocks const& blocks, JointSet const& set) const {
    Matrix6 A;  // columns S of the free rows of J2
    Matrix6 B;  // rows S of the free columns of J1+
    for (int c = 0; c < set.size; ++c) {
        const int joint = set.joint[static_cast<std::size_t>(c)];
        for (int r = 0; r < kCartesianAxes; ++r) {
            A(r, c) = blocks.A(r, joint);
            B(c, r) = blocks.B(joint, r);
        }
    }
    double m = 0.0;
    get_MinSingual(A, B, set.size, m);
    return m;
}

// Steps to the next ascending set: finds the last entry that can still grow, raises it and
// restarts those after it right behind. From {0,1,5} the 5 is at its end, so the 1 becomes 2 and
// the result is {0,2,3}; {3,4,5} is the last set and returns false.
bool CartesianImpedanceControl::nextCombination(JointSet& set) {
    int i = set.size - 1;
    while (i >= 0 && set.joint[static_cast<std::size_t>(i)] == kArmJoints - set.size + i) --i;
    if (i < 0) return false;
    ++set.joint[static_cast<std::size_t>(i)];
    for (int j = i + 1; j < set.size; ++j)
        set.joint[static_cast<std::size_t>(j)] = set.joint[static_cast<std::size_t>(j - 1)] + 1;
    return true;
}

CartesianImpedanceControl::JointSet CartesianImpedanceControl::setOf(bool const (&mask)[kArmJoints]) {
    JointSet set;
    for (int j = 0; j < kArmJoints; ++j)
        if (mask[j]) set.joint[static_cast<std::size_t>(set.size++)] = j;
    return set;
}

// The push grows linearly from 0 at the zone's edge to `gain` near the axis: coordinate 0.06, n
// 0.1, radius 0.2 and gain 50 give 0.6 * 0.5 * 50 = 15 before damping. The caller's check n <
// radius also keeps the division from meeting a zero radius.
double CartesianImpedanceControl::shoulderComponent(double coordinate, double n, double radius, double gain,
                                                    double damping, double velocity) {
    // Straight on the base axis the radial direction is undefined: no push,
    // only the damping.
    const double direction = n > 0.0 ? coordinate / n : 0.0;
    // The damping opposes the point's velocity, like the joint zones' damping.
    return direction * (radius - n) / radius * gain - damping * velocity;
}

// Pushes joint 3 away from 0 on the side it is on, and to the positive side at exactly 0. Range
// 0.5, gain 20 and q3 = -0.1 at rest give -20 * 0.4 / 0.5 = -16. The damping gain is per deg/s,
// hence the conversion of qd3.
double CartesianImpedanceControl::elbowTerm(SingularityZones const& zones, double q3, double qd3) {
    const double w = std::fabs(q3);
    if (!(w < zones.elbowRange)) return 0.0;
    const double s = q3 < 0.0 ? -1.0 : 1.0;
    const double gain = zones.jointAvoidGain[2];
    return s * gain * (zones.elbowRange - w) / zones.elbowRange -
           (gain / kZoneDampingDivisor) * qd3 * v::mbl::rad2deg;
}

double CartesianImpedanceControl::wristTerm(SingularityZones const& zones, double q5, double qd5) {
    using v::mbl::PI;
    const double a = std::fabs(q5);
    // Folds the angle into [0, pi), so that every multiple of pi counts as singular, not just 0.
    const double w = a - std::trunc(a / PI) * PI;
    const double s = q5 < 0.0 ? -1.0 : 1.0;
    const double gain = zones.jointAvoidGain[4];
    const double damping = (gain / kZoneDampingDivisor) * qd5 * v::mbl::rad2deg;
    if (w < zones.wristRange) return s * gain * (zones.wristRange - w) / zones.wristRange - damping;
    // Short of pi the push reverses and leads back down: range 0.5, gain 20 and q5 = 3.0 at rest
    // give 20 * (2.642 - 3.0) / 0.5, about -14.3.
    if (w > PI - zones.wristRange) return s * gain * (PI - zones.wristRange - w) / zones.wristRange - damping;
    return 0.0;
}

}  // namespace rc::control
