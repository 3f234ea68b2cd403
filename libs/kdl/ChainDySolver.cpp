/*
 * Computes the torques and wrenches of a serial arm with the recursive Newton-Euler method. The
 * link rotations are made once from the joint values; an outward sweep then carries velocities and
 * accelerations from the base to the load, and an inward sweep carries forces and moments back and
 * reads each joint torque off its z axis. The gravity, Coriolis, inertia-matrix and
 * forward-dynamics calls are this same sweep with chosen inputs set to zero or one, or a shorter
 * form of it. Friction, rotor and transmission torques are worked out per joint beside it. A small
 * cache in front of the solver gives back the last result when the inputs and the chain's revision
 * are unchanged. Since the rotations fill fixed arrays, the segment count must be tested before
 * they are made.
 */
#include "kdl/ChainDySolver.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "kdl/LinkMath.h"
#include "mbl/Constants.h"

namespace v {
namespace kdl {

namespace {

// Frames of the pass: base 0, segment frames 1 ... n, load frame n + 1.
constexpr unsigned int kFrames = kMaxJoints + 2;

// A plain aggregate without initial values: the arrays of it in the passes start out undefined, so
// an entry must be written before it is read.
struct V3 {
    double x, y, z;
};

inline V3 operator+(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(const V3& a) { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(double s, const V3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline V3 cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// m * v and m^T * v for a column-major 3 x 3 array.
inline V3 mul(const double* m, const V3& v) {
    return {m[0] * v.x + m[3] * v.y + m[6] * v.z, m[1] * v.x + m[4] * v.y + m[7] * v.z,
            m[2] * v.x + m[5] * v.y + m[8] * v.z};
}
inline V3 mulT(const double* m, const V3& v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}
inline V3 v3(const Vector3& v) { return {v[0], v[1], v[2]}; }

void setZero(Vector10& v) { v.setZero(); }

// Force and moment (about frame n's origin) of a point mass m at c in
// frame n, which turns at w, wd and whose origin accelerates at ao (gravity
// included).
inline void loadForce(const V3& w, const V3& wd, const V3& ao, double m, const V3& c, V3& f, V3& t) {
    const V3 ac = cross(wd, c) + cross(w, cross(w, c)) + ao;
    f = m * ac;
    t = cross(c, f);
}

}  // namespace

// Torque of a spring cylinder from its geometry. With the lengths in units of l_ab, r + cos(theta)
// is the present length and a + 1 the length at theta = 0; their difference times k l_ab, plus the
// preload f0, is the force, and the first factor is its lever arm. For a = 2 and theta = 90
// degrees, r = 1.732 and the lever factor is 1, giving 1.268 k l_ab^2 + f0 l_ab. At theta = 0 the
// torque is zero.
double balanceCylinderTorque(const BalanceCylinder& c, double theta) {
    // Written as a negated comparison so that a value that is not a number also gives zero. A
    // joint whose a is zero thus counts as having no cylinder.
    if (!(c.a > 1e-6)) return 0.0;
    const double s = std::sin(theta), co = std::cos(theta);
    const double r2 = c.a * c.a - s * s;
    // For a below 1 some angles have no real r; this returns before the square root of a negative
    // number or the division by zero.
    if (!(r2 > 0.0)) return 0.0;
    const double r = std::sqrt(r2);
    return (s * co / r + s) * (c.k * c.l_ab * c.l_ab * (c.a + 1.0 - r - co) + c.f0 * c.l_ab);
}

ChainDySolver::ChainDySolver(const Chain& chain, const double& dt) : SolverI(dt), chain(chain) {}

// The torques are cleared before the size test, so a failure leaves zeros in tau and the wrenches
// as the caller had them.
int ChainDySolver::pass(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                        const Vector3& gravity, const Vector10& tauAdd, bool withCylinders,
                        Vector10& tau, Vector6* endWrench, Vector6* baseWrench) const {
    setZero(tau);
    if (chain.getNrOfSegments() > kMaxJoints) return E_SOLVE_FAILED;
    LinkRotations R;
    rotations(q, R);
    return pass(R, q, qd, qdd, gravity, tauAdd, withCylinders, tau, endWrench, baseWrench);
}

// Fills R.m[j], which takes a vector from the axes of frame j + 1 to those of frame j, as twist[j]
// RotZ(theta) in column-major order. The chain may have at most kMaxJoints segments; entries past
// the last segment are not written.
void ChainDySolver::rotations(const Vector10& q, LinkRotations& R) const {
    const unsigned int n = chain.getNrOfSegments();
    const Chain::DynamicsRecord& rec = chain.dynamicsRecord();
    // The sines and cosines two joints at a time.
    double s[kMaxJoints], c[kMaxJoints];
    {
        double theta[kMaxJoints];
        // The joint value turns a revolute link only; the others keep the fixed theta0.
        for (unsigned int j = 0; j < n; ++j)
            theta[j] = rec.kind[j] == Chain::DynamicsRecord::Revolute ? rec.theta0[j] + q[j]
                                                                      : rec.theta0[j];
        unsigned int j = 0;
        // Writing j + 1 < n rather than j < n - 1 keeps the unsigned bound from wrapping for an
        // empty chain. Seven segments give the pairs (0,1), (2,3), (4,5), and the line after the
        // loop takes the odd one, 6.
        for (; j + 1 < n; j += 2) {
            detail::Pair sp, cp;
            detail::sinCos(detail::Pair{theta[j], theta[j + 1]}, sp, cp);
            s[j] = sp[0];
            s[j + 1] = sp[1];
            c[j] = cp[0];
            c[j + 1] = cp[1];
        }
        if (j < n) detail::sinCos(theta[j], s[j], c[j]);
    }
    for (unsigned int j = 0; j < n; ++j) {
        const double* Q = rec.twist[j];
        double* out = R.m[j];
        if (rec.kind[j] == Chain::DynamicsRecord::Identity) {
            // Entries 0, 4 and 8 are the diagonal.
            for (int k = 0; k < 9; ++k) out[k] = (k % 4 == 0) ? 1.0 : 0.0;
            continue;
        }
        // Multiplying by RotZ from the right mixes the first two columns and leaves the third
        // alone. At 90 degrees the new first column is the old second and the new second is the
        // old first negated.
        for (int i = 0; i < 3; ++i) {
            out[i] = c[j] * Q[i] + s[j] * Q[3 + i];
            out[3 + i] = c[j] * Q[3 + i] - s[j] * Q[i];
            out[6 + i] = Q[6 + i];
        }
    }
}

// The sweep itself, on rotations already made for the same q. tauAdd is added to each joint
// torque, and the wrench pointers may be null. With inward false it stops once the end wrench is
// known and tau stays zero; baseWrench is then not written.
int ChainDySolver::pass(const LinkRotations& R, const Vector10& q, const Vector10& qd,
                        const Vector10& qdd, const Vector3& gravity, const Vector10& tauAdd,
                        bool withCylinders, Vector10& tau, Vector6* endWrench,
                        Vector6* baseWrench, bool inward, EndMotion* endMotion) const {
    setZero(tau);
    const unsigned int n = chain.getNrOfSegments();
    if (n > kMaxJoints) return E_SOLVE_FAILED;
    const Chain::DynamicsRecord& rec = chain.dynamicsRecord();
    const double mL = rec.loadMass;
    const V3 cL = v3(rec.loadCog);

    // Outward. The base does not move: frame 1 turns about its own z alone,
    // and the zero terms of the general step are left out (they add
    // nothing to the sums).
    V3 w[kFrames], wd[kFrames], ao[kFrames], F[kFrames], N[kFrames];
    const V3 g = v3(gravity);
    const LinkDyParam& baseLink = chain.getBase();
    w[0] = {0.0, 0.0, 0.0};
    wd[0] = {0.0, 0.0, 0.0};
    // Gravity enters as an opposite acceleration of the base, so each link force already includes
    // the link's weight and no separate gravity term is needed. With g = (0, 0, -9.81) the base
    // accelerates at (0, 0, 9.81).
    ao[0] = -g;
    F[0] = baseLink.mass * (-g);
    for (unsigned int j = 0; j < n; ++j) {
        const unsigned int i = j + 1;
        const LinkDyParam& link = chain.getSegment(j).linkParam;
        if (j == 0) {
            w[i] = {0.0, 0.0, qd[0]};
            wd[i] = {0.0, 0.0, qdd[0]};
            ao[i] = mulT(R.m[0], ao[0]);
        } else {
            // The origin of this segment's frame, given in the axes of the frame before it.
            const V3 P = v3(link.length);
            const V3 wr = mulT(R.m[j], w[j]);
            const V3 wdr = mulT(R.m[j], wd[j]);
            w[i] = {wr.x, wr.y, wr.z + qd[j]};
            // The terms in wr.x and wr.y are the cross product of the carried angular velocity
            // with the joint's own rate about z, written out without its zeros.
            wd[i] = {wdr.x + wr.y * qd[j], wdr.y - wr.x * qd[j], wdr.z + qdd[j]};
            // All terms are still in frame j when they are summed, and the rotation into the new
            // frame comes last, so w[j], wd[j] and ao[j] must be the values before this step's
            // turn.
            ao[i] = mulT(R.m[j], cross(wd[j], P) + cross(w[j], cross(w[j], P)) + ao[j]);
        }
        if (!inward) continue;  // the links' own forces act inward only
        const V3 cg = v3(link.cog);
        // F is the force at the centre of mass and N the moment about it. The tensor is therefore
        // taken about the centre of mass, and the lever arm to the frame origin is added later, in
        // the inward sweep.
        const V3 ac = cross(wd[i], cg) + cross(w[i], cross(w[i], cg)) + ao[i];
        F[i] = link.mass * ac;
        const double* I = link.tensor.data();
        N[i] = mul(I, wd[i]) + cross(w[i], mul(I, w[i]));
    }

    // Copied out before the early return below, so it is available with or without the inward
    // sweep. With no segment it is the motion of the base.
    if (endMotion) {
        const V3* frames[3] = {&w[n], &wd[n], &ao[n]};
        double* to[3] = {endMotion->w, endMotion->wd, endMotion->ao};
        for (int k = 0; k < 3; ++k) to[k][0] = frames[k]->x, to[k][1] = frames[k]->y, to[k][2] = frames[k]->z;
    }

    // The load, at frame n's origin and in its axes (the base with no
    // segment at all).
    V3 f, t;
    loadForce(w[n], wd[n], ao[n], mL, cL, f, t);
    // The load's own action on the arm, opposite to the force that carries it. At rest, with frame
    // n aligned to the base, g = (0, 0, -9.81) and a 2 kg load, f is (0, 0, 19.62) and the end
    // force (0, 0, -19.62), the load's weight.
    const V3 endF = -f, endT = -t;
    if (!inward) {
        if (endWrench) {
            Vector6& ew = *endWrench;
            ew[0] = endF.x, ew[1] = endF.y, ew[2] = endF.z;
            ew[3] = endT.x, ew[4] = endT.y, ew[5] = endT.z;
        }
        return E_NOERROR;
    }

    // Inward; the last segment carries the load without a turn or an offset.
    for (unsigned int i = n; i >= 1; --i) {
        const V3 cb = v3(chain.getSegment(i - 1).linkParam.cog);
        if (i < n) {
            const V3 Rf = mul(R.m[i], f);
            const V3 Rt = mul(R.m[i], t);
            const V3 P = v3(chain.getSegment(i).linkParam.length);
            f = Rf + F[i];
            // The moment about the origin of frame i: the link's own, the one handed in, and the
            // lever arms of both forces. It needs Rf, not the updated f, which already includes
            // F[i].
            t = N[i] + Rt + cross(cb, F[i]) + cross(P, Rf);
        } else {
            const V3 Rf = f;
            f = Rf + F[i];
            t = N[i] + t + cross(cb, F[i]);
        }
        // The joint turns about its z axis, so its torque is the z part of the moment; the
        // bearings carry the rest.
        tau[i - 1] = t.z + tauAdd[i - 1];
    }

    // Subtracted because the cylinder supplies this share of the torque and the joint need not.
    if (withCylinders) {
        for (unsigned int j = 0; j < n; ++j)
            tau[j] -= balanceCylinderTorque(chain.getSegment(j).linkParam.cylinder, q[j]);
    }

    if (endWrench) {
        Vector6& ew = *endWrench;
        ew[0] = endF.x, ew[1] = endF.y, ew[2] = endF.z;
        ew[3] = endT.x, ew[4] = endT.y, ew[5] = endT.z;
    }
    if (baseWrench) {
        // The base carries everything; with no segment the load sits on it.
        V3 Rf = f, Rt = t, P{0.0, 0.0, 0.0};
        // The first segment's offset matters here alone: with a base that does not turn it has no
        // effect on the motion or the joint torques.
        if (n > 0) {
            Rf = mul(R.m[0], f);
            Rt = mul(R.m[0], t);
            P = v3(chain.getSegment(0).linkParam.length);
        }
        const V3 f0 = Rf + F[0];
        // The base does not turn, so it has no moment of its own about its centre of mass, and
        // N[0] is left unset and unread.
        const V3 t0 = Rt + cross(v3(baseLink.cog), F[0]) + cross(P, Rf);
        Vector6& bw = *baseWrench;
        bw[0] = -f0.x, bw[1] = -f0.y, bw[2] = -f0.z;
        bw[3] = -t0.x, bw[4] = -t0.y, bw[5] = -t0.z;
    }
    return E_NOERROR;
}

// Gives the torques of the full pass at zero velocity and acceleration, balance cylinders
// included, with only the terms that remain at rest. R must belong to q.
void ChainDySolver::gravityPass(const LinkRotations& R, const Vector10& q, const Vector3& gravity,
                                Vector10& tau) const {
    const unsigned int n = chain.getNrOfSegments();
    const Chain::DynamicsRecord& rec = chain.dynamicsRecord();
    // The segment count is part of this flag so that the loop below does not read rotations past
    // the end of R; the full pass then reports zero torques for such a chain.
    bool finite = rec.finiteLinks && n <= kMaxJoints;
    for (unsigned int j = 0; j < n && finite; ++j)
        for (int k = 0; k < 9; ++k) finite = finite && std::isfinite(R.m[j][k]);
    const Vector10 zero;
    if (!finite) {
        // A zero times a non-finite factor is not a zero: the full pass.
        pass(R, q, zero, zero, gravity, zero, true, tau, nullptr, nullptr);
        return;
    }
    // At rest every angular velocity and acceleration is a zero, and so is
    // each of their products with a finite origin, centre of mass or
    // inertia: added to the other terms they change at most the sign of a
    // zero, which the added torque's +0 below settles as the full pass does.
    setZero(tau);
    V3 ao[kFrames], F[kFrames];
    ao[0] = -v3(gravity);
    for (unsigned int j = 0; j < n; ++j) {
        const unsigned int i = j + 1;
        ao[i] = mulT(R.m[j], ao[j]);
        // At rest the force on a link is its weight alone, and the moment about its centre of mass
        // vanishes.
        F[i] = chain.getSegment(j).linkParam.mass * ao[i];
    }
    const V3 cL = v3(rec.loadCog);
    const V3 FL = rec.loadMass * ao[n];
    V3 f = FL;
    V3 t = cross(cL, FL);
    for (unsigned int i = n; i >= 1; --i) {
        const V3 cb = v3(chain.getSegment(i - 1).linkParam.cog);
        if (i < n) {
            const V3 Rf = mul(R.m[i], f);
            const V3 Rt = mul(R.m[i], t);
            const V3 P = v3(chain.getSegment(i).linkParam.length);
            f = Rf + F[i];
            t = Rt + cross(cb, F[i]) + cross(P, Rf);
        } else {
            f = f + F[i];
            t = t + cross(cb, F[i]);
        }
        // Adding +0 turns a -0 into +0, as the full pass does when it adds a zero tauAdd.
        tau[i - 1] = t.z + zero[i - 1];
    }
    for (unsigned int j = 0; j < n; ++j) tau[j] -= balanceCylinderTorque(chain.getSegment(j).linkParam.cylinder, q[j]);
}

int ChainDySolver::LinkDynamics(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                                const Vector3& g, const Vector10& tauAdd, Vector10& tau,
                                Vector6& endWrench, Vector6& baseWrench) {
    return setError(pass(q, qd, qdd, g, tauAdd, true, tau, &endWrench, &baseWrench));
}

int ChainDySolver::LinkDynamics(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                                const Vector3& g, const Vector10& tauAdd, Vector10& tau,
                                Vector6& endWrench) {
    return setError(pass(q, qd, qdd, g, tauAdd, true, tau, &endWrench, nullptr));
}

int ChainDySolver::LinkDynamics(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                                const Vector3& g, const Vector10& tauAdd, Vector10& tau) {
    return setError(pass(q, qd, qdd, g, tauAdd, true, tau, nullptr, nullptr));
}

// Compares bytes, not values. A -0 in place of a +0 costs merely another pass, while an unchanged
// input that is not a number still matches, which == would deny. The revision covers any change of
// the chain, as a stamp is not handed out twice.
bool LinkDynamicsRepeat::sameBits(const Inputs& a, const Inputs& b) {
    const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return a.solver == b.solver && a.revision == b.revision && same(a.q, b.q) && same(a.qd, b.qd) &&
           same(a.qdd, b.qdd) && same(a.tauAdd, b.tauAdd) && same(a.g, b.g);
}

int LinkDynamicsRepeat::LinkDynamics(ChainDySolver& solver, const Vector10& q, const Vector10& qd,
                                     const Vector10& qdd, const Vector3& g, const Vector10& tauAdd,
                                     Vector10& tauOut, Vector6& endWrenchOut, Vector6& baseWrenchOut) {
    Inputs now;
    now.solver = &solver;
    now.revision = solver.solvedChain().revision();
    now.q = q;
    now.qd = qd;
    now.qdd = qdd;
    now.tauAdd = tauAdd;
    now.g = g;
    // The first call has nothing to compare with. A failed pass is kept like a good one, so
    // repeating it returns the same code without a new attempt.
    if (!kept || !sameBits(now, last)) {
        result = solver.LinkDynamics(q, qd, qdd, g, tauAdd, tauOut, endWrenchOut, baseWrenchOut);
        tau = tauOut;
        endWrench = endWrenchOut;
        baseWrench = baseWrenchOut;
        last = now;
        kept = true;
        ++passCount;
        return result;
    }
    tauOut = tau;
    // A failed pass does not write the wrenches, so the kept ones are whatever the caller passed
    // in at that time. They are not handed out, and the caller's stay as they are, as in a direct
    // call.
    if (result == 0) {
        endWrenchOut = endWrench;
        baseWrenchOut = baseWrench;
    }
    return result;
}

// Friction as a cubic in speed, with the speed in degrees per second, so the coefficients must be
// fitted in that unit. Joint i is read from segment i, here and in the two methods below.
int ChainDySolver::FrictionDynamics(const Vector10& qd, Vector10& tauF) {
    setZero(tauF);
    const unsigned int n = chain.getNrOfJoints();
    for (unsigned int i = 0; i < n && i < kMaxJoints; ++i) {
        const JointDyParam& p = chain.getSegment(i).joint.dyParam;
        const double* c = p.fricCoe.c;
        const double v = qd[i] * mbl::rad2deg;
        const double av = std::fabs(v);
        const double f = c[0] + c[1] * av + c[2] * v * v + c[3] * v * v * av;
        // A smooth sign of v that avoids a jump at standstill: 0 at v = 0, about 0.46 at 0.1
        // degrees per second and 0.9999 at 1. For a large negative v the exponential overflows to
        // infinity and the result is still the right limit, -1.
        const double s = 2.0 / (std::exp(-10.0 * v) + 1.0) - 1.0;
        tauF[i] = s * f;
        // A ratio of zero, or one too small to divide by, leaves the torque as it is.
        if (p.ratio > 1e-4) tauF[i] = tauF[i] / p.ratio;
    }
    return setError(E_NOERROR);
}

int ChainDySolver::JointDynamics(const Vector10& acc, const Vector10& tauF,
                                 const Vector10& tauLink, Vector10& out) {
    setZero(out);
    const unsigned int n = chain.getNrOfJoints();
    for (unsigned int i = 0; i < n && i < kMaxJoints; ++i) {
        const JointDyParam& p = chain.getSegment(i).joint.dyParam;
        out[i] = (acc[i] * p.rotorInertia + tauLink[i]) + tauF[i];
    }
    return setError(E_NOERROR);
}

// A spring and damper between two sides of each joint, positive when side 2 is ahead. A stiffness
// of 1000 and a lead of 0.001 rad give 1 N m.
int ChainDySolver::TransmissionDynamics(const Vector10& q1, const Vector10& qd1,
                                        const Vector10& q2, const Vector10& qd2, Vector10& out) {
    setZero(out);
    const unsigned int n = chain.getNrOfJoints();
    for (unsigned int i = 0; i < n && i < kMaxJoints; ++i) {
        const JointDyParam& p = chain.getSegment(i).joint.dyParam;
        out[i] = p.transStiffness * (q2[i] - q1[i]) + p.transDamping * (qd2[i] - qd1[i]);
    }
    return setError(E_NOERROR);
}

// qdd moves the links while acc drives the rotor inertia alone, so the two may differ. Link
// torques go to a local vector first, which leaves out at zero when the pass fails.
int ChainDySolver::ChainDynamics(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                                 const Vector10& acc, const Vector10& tauAdd, const Vector3& g,
                                 Vector10& out) {
    setZero(out);
    Vector10 tauLink, tauF;
    const int result = pass(q, qd, qdd, g, tauAdd, true, tauLink, nullptr, nullptr);
    if (result != E_NOERROR) return setError(result);
    FrictionDynamics(qd, tauF);
    JointDynamics(acc, tauF, tauLink, out);
    return setError(E_NOERROR);
}

// Runs the outward sweep alone, since the load's wrench depends on the motion of the last frame
// and not on the link forces.
int ChainDySolver::EndWrench(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                             const Vector3& g, Vector6& endWrench) {
    if (chain.getNrOfSegments() > kMaxJoints) return setError(E_SOLVE_FAILED);
    LinkRotations R;
    rotations(q, R);
    Vector10 noTorques;
    const Vector10 zero;
    return setError(pass(R, q, qd, qdd, g, zero, false, noTorques, &endWrench, nullptr, false));
}

// One set of rotations serves both passes. gravityTau holds the load and the cylinders but not
// tauAdd.
int ChainDySolver::LinkDynamicsAndGravity(const Vector10& q, const Vector10& qd,
                                          const Vector10& qdd, const Vector3& g,
                                          const Vector10& tauAdd, Vector10& tau,
                                          Vector6& endWrench, Vector6& baseWrench,
                                          Vector10& gravityTau) {
    if (chain.getNrOfSegments() > kMaxJoints) {
        setZero(tau);
        setZero(gravityTau);
        return setError(E_SOLVE_FAILED);
    }
    LinkRotations R;
    rotations(q, R);
    const Vector10 zero;
    // The result can be ignored: the pass fails on too many segments alone, and that was tested
    // above.
    pass(R, q, qd, qdd, g, tauAdd, true, tau, &endWrench, &baseWrench);
    gravityPass(R, q, g, gravityTau);
    return setError(E_NOERROR);
}

// Tests everything rotations() reads from a chain, over the first n rows and bit by bit, so that
// one set of rotations is exactly what the other solver would have made.
bool ChainDySolver::turnsLinksAlike(const ChainDySolver& other) const {
    const unsigned int n = chain.getNrOfSegments();
    if (n != other.chain.getNrOfSegments() || n > kMaxJoints) return false;
    const Chain::DynamicsRecord& a = chain.dynamicsRecord();
    const Chain::DynamicsRecord& b = other.chain.dynamicsRecord();
    return std::memcmp(a.kind, b.kind, n * sizeof a.kind[0]) == 0 &&
           std::memcmp(a.theta0, b.theta0, n * sizeof a.theta0[0]) == 0 &&
           std::memcmp(a.twist, b.twist, n * sizeof a.twist[0]) == 0;
}

int ChainDySolver::LinkDynamicsAndGravity(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                                          const Vector3& g, const Vector10& tauAdd, Vector10& tau,
                                          Vector6& endWrench, Vector6& baseWrench, Vector10& gravityTau,
                                          ChainDySolver& other, Vector6& otherEndWrench) {
    if (!turnsLinksAlike(other)) {
        // Each solver records its own outcome here; the return value is this solver's.
        const int result = LinkDynamicsAndGravity(q, qd, qdd, g, tauAdd, tau, endWrench, baseWrench, gravityTau);
        other.EndWrench(q, qd, qdd, g, otherEndWrench);
        return result;
    }
    // Alike chains are at most ten segments long: both calls would turn
    // the links exactly so.
    LinkRotations R;
    rotations(q, R);
    // Where the links' origins are the same too, the end frames move alike
    // and only the loads there differ: the other's wrench comes from this
    // pass's end motion.
    const bool sameOrigins = sameLinkOrigins(other);
    EndMotion end;
    pass(R, q, qd, qdd, g, tauAdd, true, tau, &endWrench, &baseWrench, true, sameOrigins ? &end : nullptr);
    gravityPass(R, q, g, gravityTau);
    if (sameOrigins) {
        other.loadWrench(end, otherEndWrench);
        // The other solver ran no pass of its own, so its status is set here as its EndWrench
        // would have done.
        other.setError(E_NOERROR);
    } else {
        Vector10 noTorques;
        const Vector10 zero;
        other.setError(other.pass(R, q, qd, qdd, g, zero, false, noTorques, &otherEndWrench, nullptr, false));
    }
    return setError(E_NOERROR);
}

// Call it after turnsLinksAlike has found equal segment counts, since j indexes both chains.
// Segment 0 may differ, as its origin enters the base wrench alone.
bool ChainDySolver::sameLinkOrigins(const ChainDySolver& other) const {
    // The outward pass reads the origins of segments 1 to n - 1 only.
    const unsigned int n = chain.getNrOfSegments();
    for (unsigned int j = 1; j < n; ++j) {
        const Vector3& a = chain.getSegment(j).linkParam.length;
        const Vector3& b = other.chain.getSegment(j).linkParam.length;
        if (std::memcmp(&a, &b, sizeof a) != 0) return false;
    }
    return true;
}

// Uses this chain's load with a motion that may come from another solver; the signs are those of
// the end wrench in pass.
void ChainDySolver::loadWrench(const EndMotion& end, Vector6& endWrench) const {
    const Chain::DynamicsRecord& rec = chain.dynamicsRecord();
    V3 f, t;
    loadForce({end.w[0], end.w[1], end.w[2]}, {end.wd[0], end.wd[1], end.wd[2]}, {end.ao[0], end.ao[1], end.ao[2]},
              rec.loadMass, v3(rec.loadCog), f, t);
    endWrench[0] = -f.x, endWrench[1] = -f.y, endWrench[2] = -f.z;
    endWrench[3] = -t.x, endWrench[4] = -t.y, endWrench[5] = -t.z;
}

int ChainDySolver::getLinkGravity(const Vector10& q, const Vector3& g, Vector10& out) {
    if (chain.getNrOfSegments() > kMaxJoints) {
        setZero(out);
        return setError(E_SOLVE_FAILED);
    }
    LinkRotations R;
    rotations(q, R);
    gravityPass(R, q, g, out);
    return setError(E_NOERROR);
}

// With no acceleration, gravity or cylinders, what is left is the torque due to velocity.
int ChainDySolver::getLinkCoriolis(const Vector10& q, const Vector10& qd, Vector10& out) {
    const Vector10 zero;
    return setError(pass(q, qd, zero, Vector3(), zero, false, out, nullptr, nullptr));
}

int ChainDySolver::inertiaMatrix(const Vector10& q, Matrix10& M) const {
    if (chain.getNrOfSegments() > kMaxJoints) {
        M.setZero();
        return E_SOLVE_FAILED;
    }
    LinkRotations R;
    rotations(q, R);
    return inertiaMatrix(R, q, M);
}

// The torque is linear in the acceleration, so column i is the torque at rest for a unit
// acceleration of joint i, at the cost of one pass per segment. Gravity and cylinders must stay
// out, or they would be added to every column.
int ChainDySolver::inertiaMatrix(const LinkRotations& R, const Vector10& q, Matrix10& M) const {
    M.setZero();
    const unsigned int n = chain.getNrOfSegments();
    if (n > kMaxJoints) return E_SOLVE_FAILED;
    const Vector10 zero;
    const Vector3 noGravity;
    for (unsigned int i = 0; i < n; ++i) {
        Vector10 unit, column;
        unit[i] = 1.0;
        pass(R, q, zero, unit, noGravity, zero, false, column, nullptr, nullptr);
        for (unsigned int r = 0; r < n; ++r) M(r, i) = column[r];
    }
    return E_NOERROR;
}

// The three parts add up: M qdd + coriolis + gravityTau is the LinkDynamics torque without tauAdd,
// apart from rounding. The cylinders are counted once, in gravityTau.
int ChainDySolver::getLinkTerms(const Vector10& q, const Vector10& qd, const Vector3& g, Matrix10& M,
                                Vector10& coriolis, Vector10& gravityTau) {
    if (chain.getNrOfSegments() > kMaxJoints) {
        M.setZero();
        setZero(coriolis);
        setZero(gravityTau);
        return setError(E_SOLVE_FAILED);
    }
    LinkRotations R;
    rotations(q, R);
    const Vector10 zero;
    inertiaMatrix(R, q, M);
    pass(R, q, qd, zero, Vector3(), zero, false, coriolis, nullptr, nullptr);
    gravityPass(R, q, g, gravityTau);
    return setError(E_NOERROR);
}

int ChainDySolver::getLinkInertiaMat(const Vector10& q, Matrix10& M) {
    return setError(inertiaMatrix(q, M));
}

// The pass at zero acceleration gives h, the torque that velocity, gravity and cylinders need;
// what remains of tau accelerates the arm. Friction is not included. qdd is cleared first, so it
// must be a different vector from tau, q and qd.
int ChainDySolver::fowardDynamics(const Vector10& q, const Vector10& qd, const Vector3& g,
                                  const Vector10& tau, Vector10& qdd) {
    setZero(qdd);
    const unsigned int n = chain.getNrOfSegments();
    Vector10 h;
    const Vector10 zero;
    if (n > kMaxJoints) return setError(E_SOLVE_FAILED);
    LinkRotations R;
    rotations(q, R);
    pass(R, q, qd, zero, g, zero, true, h, nullptr, nullptr);
    Matrix10 M;
    inertiaMatrix(R, q, M);

    // Solve M qdd = tau - h by LU decomposition with partial pivoting.
    double A[kMaxJoints][kMaxJoints], b[kMaxJoints];
    double scale = 0.0;
    for (unsigned int r = 0; r < n; ++r) {
        b[r] = tau[r] - h[r];
        for (unsigned int c = 0; c < n; ++c) {
            A[r][c] = M(r, c);
            if (std::fabs(A[r][c]) > scale) scale = std::fabs(A[r][c]);
        }
    }
    for (unsigned int k = 0; k < n; ++k) {
        unsigned int pivot = k;
        for (unsigned int r = k + 1; r < n; ++r)
            if (std::fabs(A[r][k]) > std::fabs(A[pivot][k])) pivot = r;
        // The limit is relative to the largest entry, so it does not depend on the size of the
        // arm: with 50 as the largest, a pivot must exceed 5e-13. The negated test also catches an
        // all-zero matrix and a pivot that is not a number. qdd is still zero at this point.
        if (!(std::fabs(A[pivot][k]) > 1e-14 * scale)) return setError(E_SOLVE_FAILED);
        if (pivot != k) {
            for (unsigned int c = 0; c < n; ++c) std::swap(A[k][c], A[pivot][c]);
            std::swap(b[k], b[pivot]);
        }
        // Column k itself is not cleared below the pivot, because the back substitution reads the
        // upper triangle alone. Updating b in the same loop saves storing the factors.
        for (unsigned int r = k + 1; r < n; ++r) {
            const double l = A[r][k] / A[k][k];
            for (unsigned int c = k + 1; c < n; ++c) A[r][c] -= l * A[k][c];
            b[r] -= l * b[k];
        }
    }
    // The test comes before the decrement, so k runs from n - 1 down to 0 without wrapping. Each
    // step uses the values of qdd already solved to its right.
    for (unsigned int k = n; k-- > 0;) {
        double s = b[k];
        for (unsigned int c = k + 1; c < n; ++c) s -= A[k][c] * qdd[c];
        qdd[k] = s / A[k][k];
    }
    return setError(E_NOERROR);
}

}  // namespace kdl
}  // namespace v
