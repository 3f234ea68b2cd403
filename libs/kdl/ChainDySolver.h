#pragma once
// Rigid-body dynamics of a chain by a recursive Newton-Euler pass over its
// modified-DH segments, carrying the tool and payload (one point mass) at
// the end and the base link at the start; friction, joint inertia and an
// elastic transmission per joint; inertia matrix and forward dynamics.
//
// The solver keeps nothing between calls but its error code: every call
// works on its own fixed arrays, so one object may be shared by threads at
// the price of a race on that code alone.
#include "kdl/Chain.h"
#include "kdl/SolverI.h"

namespace v {
namespace kdl {

class ChainDySolver : public SolverI {
public:
    ChainDySolver(const Chain& chain, const double& dt);
    void updateInternalDataStructures() override {}

    // Joint torques tau (plus tauAdd) of the motion (q, qd, qdd) under the
    // gravitational acceleration g (base axes); endWrench: force and moment
    // of tool and payload on the last segment, at frame n's origin and in its
    // axes; baseWrench: those of the robot on its mounting, base axes.
    // Returns 0, or 5 ("Solve failed", tau zero, wrenches untouched) for a
    // chain longer than ten segments.
    int LinkDynamics(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                     const Vector3& g, const Vector10& tauAdd, Vector10& tau,
                     Vector6& endWrench, Vector6& baseWrench);
    int LinkDynamics(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                     const Vector3& g, const Vector10& tauAdd, Vector10& tau,
                     Vector6& endWrench);
    int LinkDynamics(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                     const Vector3& g, const Vector10& tauAdd, Vector10& tau);

    // Friction torque per joint: smooth sign of the speed times a cubic
    // polynomial in |speed| (deg/s), divided by the joint's ratio above 1e-4.
    int FrictionDynamics(const Vector10& qd, Vector10& tauF);
    // out = acc * rotor inertia + tauLink + tauF, per joint.
    int JointDynamics(const Vector10& acc, const Vector10& tauF, const Vector10& tauLink,
                      Vector10& out);
    // out = stiffness * (q2 - q1) + damping * (qd2 - qd1), per joint.
    int TransmissionDynamics(const Vector10& q1, const Vector10& qd1, const Vector10& q2,
                             const Vector10& qd2, Vector10& out);
    // Rigid-body torques plus joint inertia and friction.
    int ChainDynamics(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                      const Vector10& acc, const Vector10& tauAdd, const Vector3& g,
                      Vector10& out);

    // The end wrench alone of LinkDynamics (the same to the bit): the
    // outward half of the pass, no joint torques. 0, or 5 (wrench untouched)
    // for a chain longer than ten segments.
    int EndWrench(const Vector10& q, const Vector10& qd, const Vector10& qdd, const Vector3& g,
                  Vector6& endWrench);

    // LinkDynamics with both wrenches and getLinkGravity at one posture, in
    // one call that turns the links once: the same results to the bit.
    int LinkDynamicsAndGravity(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                               const Vector3& g, const Vector10& tauAdd, Vector10& tau,
                               Vector6& endWrench, Vector6& baseWrench, Vector10& gravityTau);

    // That call, and other's EndWrench at the same motion: the same results
    // to the bit, and while the two chains turn their links alike (the same
    // kinds, twists and theta offsets, as two chains of one arm with
    // different loads do) the links are turned once for both.
    int LinkDynamicsAndGravity(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                               const Vector3& g, const Vector10& tauAdd, Vector10& tau,
                               Vector6& endWrench, Vector6& baseWrench, Vector10& gravityTau,
                               ChainDySolver& other, Vector6& otherEndWrench);

    int getLinkGravity(const Vector10& q, const Vector3& g, Vector10& out);
    int getLinkCoriolis(const Vector10& q, const Vector10& qd, Vector10& out);
    // Leading n x n block: the joint-space inertia matrix, tool and payload
    // included; the rest zero.
    int getLinkInertiaMat(const Vector10& q, Matrix10& M);
    // Joint accelerations that tau produces at (q, qd) under g. Returns 5
    // ("Solve failed", qdd zero) when the inertia matrix is singular.
    int fowardDynamics(const Vector10& q, const Vector10& qd, const Vector3& g,
                       const Vector10& tau, Vector10& qdd);
    // getLinkInertiaMat, getLinkCoriolis and getLinkGravity at one posture,
    // in one call that turns the links once: the same results to the bit.
    int getLinkTerms(const Vector10& q, const Vector10& qd, const Vector3& g, Matrix10& M,
                     Vector10& coriolis, Vector10& gravityTau);

    const Chain& solvedChain() const { return chain; }

private:
    // Per segment j, the axes of frame j + 1 in frame j: the link's twist
    // turned by its joint (column-major). They depend on the positions
    // alone, so the passes of one posture share them.
    struct LinkRotations {
        double m[kMaxJoints][9];
    };
    void rotations(const Vector10& q, LinkRotations& R) const;
    // The Newton-Euler pass; balance cylinders are counted only with
    // withCylinders (they are neither inertia nor velocity terms).
    int pass(const Vector10& q, const Vector10& qd, const Vector10& qdd, const Vector3& g,
             const Vector10& tauAdd, bool withCylinders, Vector10& tau, Vector6* endWrench,
             Vector6* baseWrench) const;
    // The same on the rotations of q (which the cylinders still read);
    // without `inward` it ends once the end wrench is known (tau zero, no
    // base wrench). `endMotion`: the end frame's angular velocity and
    // acceleration and its origin's acceleration (gravity included), in its
    // axes.
    struct EndMotion {
        double w[3], wd[3], ao[3];
    };
    int pass(const LinkRotations& R, const Vector10& q, const Vector10& qd, const Vector10& qdd,
             const Vector3& g, const Vector10& tauAdd, bool withCylinders, Vector10& tau,
             Vector6* endWrench, Vector6* baseWrench, bool inward = true,
             EndMotion* endMotion = nullptr) const;
    // The end wrench of this chain's load moved as `end`: the pass's, to the
    // bit, where the end frame moves so.
    void loadWrench(const EndMotion& end, Vector6& endWrench) const;
    // The pass at rest (no speed, no acceleration, no added torque, the
    // cylinders counted): the gravity torques. Its velocity terms are zeros,
    // left out where every factor they would multiply is finite; the
    // torques are those of the full pass to the bit.
    void gravityPass(const LinkRotations& R, const Vector10& q, const Vector3& g, Vector10& tau) const;
    int inertiaMatrix(const Vector10& q, Matrix10& M) const;
    int inertiaMatrix(const LinkRotations& R, const Vector10& q, Matrix10& M) const;

    // Whether `other`'s chain turns its links as this one's does (asked on
    // every call: the solver keeps nothing).
    bool turnsLinksAlike(const ChainDySolver& other) const;
    // And, of alike chains, whether the links' origins are the same bits:
    // the end frames then move alike at one motion.
    bool sameLinkOrigins(const ChainDySolver& other) const;

    const Chain& chain;
};

// One caller's last LinkDynamics (both wrenches), kept beside the caller
// since the solver keeps nothing: a call with the same solver, the same
// revision of its chain and the same input bits gets that call's results
// without the pass, which would give them again to the bit (it reads the
// chain and its inputs alone). For steps whose inputs mostly repeat, as an
// arm's at rest. A repeat leaves the solver's error code as the first call
// set it; a failed call's wrenches stay untouched on a repeat as well.
class LinkDynamicsRepeat {
public:
    int LinkDynamics(ChainDySolver& solver, const Vector10& q, const Vector10& qd, const Vector10& qdd,
                     const Vector3& g, const Vector10& tauAdd, Vector10& tau, Vector6& endWrench,
                     Vector6& baseWrench);
    // The calls that ran the pass.
    std::uint64_t passes() const { return passCount; }

private:
    struct Inputs {
        const ChainDySolver* solver = nullptr;
        std::uint64_t revision = 0;
        Vector10 q, qd, qdd, tauAdd;
        Vector3 g;
    };
    static bool sameBits(const Inputs& a, const Inputs& b);

    bool kept = false;
    Inputs last;
    int result = 0;
    Vector10 tau;
    Vector6 endWrench, baseWrench;
    std::uint64_t passCount = 0;
};

// Torque of a spring balance cylinder at the joint angle theta; 0 when the
// cylinder is absent (a not above 1e-6) or the slider-crank cannot reach
// that angle (a^2 not above sin^2 theta).
double balanceCylinderTorque(const BalanceCylinder& c, double theta);

}  // namespace kdl
}  // namespace v
