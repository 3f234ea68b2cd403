#include "kdl/ChainIKSolverPos_SRS_BIAS.h"

#include <algorithm>
#include <cmath>

#include "kdl/ChainFkSolver.h"
#include "kdl/ChainIkSolverPos_UR.h"
#include "kdl/LinkMath.h"
#include "mbl/Constants.h"
#include "mbl/Rotation.h"

namespace v {
namespace kdl {

namespace {

// The seven joints of the redundant (SRS) chain this solver takes.
constexpr unsigned int kSrsJoints = 7;
// Two elbow values, two joint-2 roots, two signs of joint 2, two wrist branches.
constexpr int kCandidates = 16;

constexpr double kReachMargin = 0.001;    // m
constexpr double kSmallOffset = 0.001;    // m: elbow offsets below count as none
constexpr double kPlaneTolerance = 1e-8;  // reach components C, D
constexpr double kShoulderFree = 2.0 * mbl::PI / 180.0;
constexpr double kWristFree = 0.02;  // |cos q6| below: q5, q7 not separable
constexpr double kSingularMark = 0.035;
constexpr double kMaxPositionMiss = 0.05;  // m
constexpr double kMaxArmAngleMiss = 2.0;   // rad
constexpr double kWeights[kSrsJoints] = {0.23, 0.22, 0.2, 0.15, 0.12, 0.08, 0.08};

// Rounding can carry a rotation entry just past +-1, where acos and asin
// have no value.
void clampEntries(Matrix3& m) {
    for (int k = 0; k < 9; ++k) m[k] = std::clamp(m[k], -1.0, 1.0);
}

// Rotation of a rigid transform (both column-major).
Matrix3 rotationOf(const double* R) {
    Matrix3 m;
    std::copy(R, R + 9, m.data());
    return m;
}

Vector3 pointOf(const double* p) { return Vector3{p[0], p[1], p[2]}; }

// Normalises v unless it is shorter than the cross product of two unit
// vectors 1e-12 rad apart; false for such a vector, which is left alone.
bool normalizeUnlessDegenerate(Vector3& v) {
    const double len = v.norm();
    if (!(len > 1e-12)) return false;
    v = v / len;
    return true;
}

// T := T * MDH(row i of dh, joint value q) with no twist.
void appendRow(const Matrix74& dh, unsigned int i, double q, detail::Rigid& T) {
    double Q[9];
    detail::twistRotation(dh(i, 1), 0.0, Q);
    detail::composeLink(T, Q, dh(i, 0), dh(i, 2), dh(i, 3) + q);
}

double signOf(double x) { return x < 0.0 ? -1.0 : 1.0; }

bool finiteJoints(const Vector10& q) {
    for (unsigned int k = 0; k < kSrsJoints; ++k)
        if (!std::isfinite(q[k])) return false;
    return true;
}

// Elbow angle of the zero position, from the table of elbow offset signs.
double elbowOffsetAngle(double a4, double a5, double d3, double d5, double beta0) {
    if (std::fabs(a4) < kSmallOffset && std::fabs(a5) < kSmallOffset) return 0.0;
    if (a4 == 0.0 || a5 == 0.0) return 0.0;
    if (a4 > 0.0 && a5 < 0.0) return -beta0;
    if (a4 < 0.0 && a5 > 0.0) return beta0;
    const double thetaA = std::atan(std::fabs(d3 / a4));
    const double thetaB = std::atan(std::fabs(d5 / a5));
    const bool aAtLeastB = thetaA > thetaB || std::fabs(thetaA - thetaB) < 1e-6;
    if (a4 > 0.0) return aAtLeastB ? beta0 : -beta0;
    return aAtLeastB ? -beta0 : beta0;
}

// Cosine of the angle at the elbow for a shoulder-wrist distance.
double elbowCosine(double swSquared, double lse, double lew) {
    return std::clamp((swSquared - lse * lse - lew * lew) / (2.0 * lse * lew), -1.0, 1.0);
}

}  // namespace

ChainIKSolverPos_SRS_BIAS::ChainIKSolverPos_SRS_BIAS(const Chain& chain, const double& dt)
    : ChainIKSolverPos(chain, dt) {}

double ChainIKSolverPos_SRS_BIAS::psicurrent(const Vector10& q) {
    dh = chain.getDH();
    detail::Rigid T;
    T.setIdentity();
    Vector3 S, E, W;
    for (unsigned int i = 0; i < kSrsJoints; ++i) {
        appendRow(dh, i, q[i], T);
        if (i == 0) S = pointOf(T.p);
        if (i == 3) E = pointOf(T.p);
        if (i == 6) W = pointOf(T.p);
    }
    // A point far above the midpoint of S and W spans, with S and W, the
    // vertical reference plane.
    const Vector3 M = (S + W) / 2.0 + Vector3{0.0, 0.0, 100.0};
    const Vector3 dW = (W - S).normalized();
    const Vector3 dE = (E - S).normalized();
    const Vector3 dM = (M - S).normalized();
    Vector3 nRef = dW.cross(dM);
    Vector3 nArm = dW.cross(dE);
    // The normals of two unit vectors less than 1e-12 rad apart are rounding
    // noise, not a plane: W straight above S, or E on the line S-W. Neither
    // plane exists then and the angle between them counts as pi/2.
    if (!normalizeUnlessDegenerate(nRef) || !normalizeUnlessDegenerate(nArm)) return mbl::PI_2;
    // atan2 keeps full precision near 0 and pi, where acos of the cosine
    // loses half the digits.
    const Vector3 nn = nRef.cross(nArm);
    double psi = std::atan2(nn.norm(), std::clamp(nRef.dot(nArm), -1.0, 1.0));
    const double t = dW.dot(nn);
    if (!(std::fabs(t) < 1e-6) && t < 0.0) psi = -psi;
    return psi;
}

int ChainIKSolverPos_SRS_BIAS::CalJointSpace(const Vector10& q) {
    return 4 * (std::fabs(q[5]) > mbl::PI_2 ? 1 : 0) + 2 * (q[1] < 0.0 ? 1 : 0) +
           (q[3] < 0.0 ? 1 : 0);
}

int ChainIKSolverPos_SRS_BIAS::isSingularity(const Vector10& q) {
    if (chain.isExceedLimit(q)) return E_EXCEED_JOINT_LIMIT;
    constexpr int kNearSingular = 6;
    // The wrist aligns joints 5 and 7 at q6 = +-90 degrees: its measure is
    // the distance of q6 from the nearest odd multiple of 90 degrees.
    const double wristDistance = std::asin(std::min(1.0, std::fabs(std::cos(q[5]))));
    const struct {
        double distance;
        const double* limits;
    } checks[3] = {{std::fabs(q[3]), elbow_singular_lim},
                   {std::fabs(q[1]), shoulder_singular_lim},
                   {wristDistance, wrist_singular_lim}};
    for (const auto& c : checks) {
        if (c.distance < c.limits[0] * mbl::deg2rad) return E_SINGULARITY;
        if (c.distance < c.limits[1] * mbl::deg2rad) return kNearSingular;
    }
    return E_NOERROR;
}

int ChainIKSolverPos_SRS_BIAS::CartToJnt(const Vector10& q_init, const Vector6& target, bool flag,
                                         bool use_psi, double psi, Vector10& q_out) {
    const mbl::Frame frame(mbl::Rotation::fromRPY(target[3], target[4], target[5], mbl::XYZ_FIXED),
                           Vector3{target[0], target[1], target[2]});
    return CartToJnt(q_init, frame, flag, use_psi, psi, q_out);
}

int ChainIKSolverPos_SRS_BIAS::CartToJnt(const Vector10& q_init, const mbl::Frame& target,
                                         bool /*flag*/, bool use_psi, double psi_in,
                                         Vector10& q_out) {
    dh = chain.getDH_0();
    const double psi = use_psi ? psi_in : 0.0;
    setError(E_NOERROR);

    const Matrix3& Rt = target.rotation.matrix;
    const Vector3& p = target.position;
    bool finiteTarget = std::isfinite(psi) && finiteJoints(q_init);
    for (int k = 0; k < 9; ++k) finiteTarget = finiteTarget && std::isfinite(Rt.data()[k]);
    for (int k = 0; k < 3; ++k) finiteTarget = finiteTarget && std::isfinite(p[k]);
    if (!finiteTarget) {
        q_out = q_init;
        return setError(E_INPUT);
    }

    const double d1 = dh(0, 2), d3 = dh(2, 2), a4 = dh(3, 0), a5 = dh(4, 0), d5 = dh(4, 2);
    const Vector4 wrist = chain.getFlangeToWristLength();
    const double lwf = std::hypot(wrist[0], wrist[2]);
    const double lse = std::hypot(d3, a4);
    const double lew = std::hypot(d5, a5);

    // Wrist point relative to the shoulder: the flange lies lwf from the
    // wrist along its own x axis.
    const Vector3 sw = p - lwf * Rt.col(0) - Vector3{0.0, 0.0, d1};
    const double swLength = sw.norm();

    // In the zero position the flange x axis points straight up.
    ChainFKSolverPos fk(chain, dt);
    mbl::Frame zeroPose;
    fk.JntToCartZero(Vector10(), zeroPose, -1);
    const Vector3 sw0 = zeroPose.position - Vector3{0.0, 0.0, d1 + lwf};

    if (lse + lew - swLength < kReachMargin) {
        q_out = q_init;
        return setError(E_OUT_OF_WORKSPACE);
    }
    const Vector3 u = sw / swLength;

    const double beta0 = std::acos(elbowCosine(sw0.squaredNorm(), lse, lew));
    const double delta = elbowOffsetAngle(a4, a5, d3, d5, beta0);
    const double beta = std::acos(elbowCosine(swLength * swLength, lse, lew));
    double q4A = delta + beta;
    if (beta < mbl::PI && q4A > mbl::PI) q4A -= mbl::PIx2;
    const double elbows[2] = {q4A, delta - beta};

    // Rotation by the arm angle about the shoulder-wrist line (Rodrigues).
    const Matrix3 ux{0.0,   -u[2], u[1],   //
                     u[2],  0.0,   -u[0],  //
                     -u[1], u[0],  0.0};
    const Matrix3 Rpsi = std::cos(psi) * Matrix3::Identity() + std::sin(psi) * ux +
                         (1.0 - std::cos(psi)) * (u * u.transpose());

    IkCandidate cand[kCandidates];
    int count = 0;
    for (const double q4 : elbows) {
        const double s4 = std::sin(q4), c4 = std::cos(q4);
        // Horizontal and vertical reach of the wrist in the plane of joint 1
        // with joint 3 at zero, before joint 2 turns it.
        const double C = a4 + a5 * c4 - d5 * s4;
        const double D = d3 + a5 * s4 + d5 * c4;
        if (std::fabs(C) < kPlaneTolerance || std::fabs(D) < kPlaneTolerance) {
            q_out = q_init;
            return setError(E_SOLVE_FAILED);
        }
        const double a = C * C + D * D;
        const double b = 2.0 * D * sw[2];
        const double disc = b * b - 4.0 * a * (sw[2] * sw[2] - C * C);
        if (disc < 0.0) {
            q_out = q_init;
            return setError(E_SOLVE_FAILED);
        }
        const double roots[2] = {(b + std::sqrt(disc)) / (2.0 * a),
                                 (b - std::sqrt(disc)) / (2.0 * a)};
        for (const double x : roots) {
            const double q2r = signOf((sw[2] - D * x) / C) * std::acos(std::clamp(x, -1.0, 1.0));
            const double h = C * std::cos(q2r) - D * std::sin(q2r);
            // With the wrist on the axis of joint 1 every q1 holds it; the arm
            // angle then fixes the plane.
            const double q1r =
                std::fabs(h) < 1e-12
                    ? 0.0
                    : signOf(sw[1] / h) * std::acos(std::clamp(sw[0] / h, -1.0, 1.0));

            detail::Rigid T;
            T.setIdentity();
            appendRow(dh, 0, q1r, T);
            appendRow(dh, 1, q2r, T);
            appendRow(dh, 2, 0.0, T);
            Matrix3 R03 = Rpsi * rotationOf(T.R);
            clampEntries(R03);
            double Q[9], R34[9];
            detail::twistRotation(dh(3, 1), 0.0, Q);
            detail::linkRotation(Q, dh(3, 3) + q4, R34);
            Matrix3 R04 = R03 * rotationOf(R34);
            clampEntries(R04);
            Matrix3 W47 = R04.transpose() * Rt;
            clampEntries(W47);

            const double q2abs = std::acos(R03(2, 2));
            for (const double q2 : {q2abs, -q2abs}) {
                double q1, q3;
                if (std::fabs(q2) < kShoulderFree) {
                    q1 = q_init[0];
                    q3 = q_init[2];
                } else {
                    const double s2 = std::sin(q2);
                    q1 = std::atan2(-R03(1, 2) / s2, -R03(0, 2) / s2);
                    q3 = std::atan2(-R03(2, 1) / s2, R03(2, 0) / s2);
                }
                const double q6 = std::asin(W47(1, 2));
                double q6b = 0.0, c6b = 1.0;
                if (q6 > 1e-10) {
                    q6b = mbl::PI - q6;
                    c6b = std::cos(q6b);
                } else if (q6 < -1e-10) {
                    q6b = -mbl::PI - q6;
                    c6b = std::cos(q6b);
                }
                const double wrists[2][2] = {{q6, std::cos(q6)}, {q6b, c6b}};
                for (const auto& w : wrists) {
                    double q5 = q_init[4], q7 = q_init[6];
                    const double c = w[1];
                    if (!(std::fabs(c) < kWristFree)) {
                        q5 = std::atan2(-W47(2, 2) / c, W47(0, 2) / c);
                        q7 = std::atan2(-W47(1, 1) / c, W47(1, 0) / c);
                    }
                    IkCandidate& k = cand[count++];
                    k.joints = Vector10();
                    const double values[kSrsJoints] = {q1, q2, q3, q4, q5, w[0], q7};
                    for (unsigned int j = 0; j < kSrsJoints; ++j) k.joints[j] = values[j];
                }
            }
        }
    }
    for (int n = 0; n < count; ++n) {
        IkCandidate& k = cand[n];
        Vector10& q = k.joints;
        // Whole turns toward q_init, once per joint.
        double cost = 0.0;
        for (unsigned int j = 0; j < kSrsJoints; ++j) {
            const double diff = q[j] - q_init[j];
            if (diff > mbl::PI)
                q[j] -= mbl::PIx2;
            else if (diff < -mbl::PI)
                q[j] += mbl::PIx2;
            const double dj = q[j] - q_init[j];
            cost += kWeights[j] * dj * dj;
        }
        k.cost = cost;
        k.singular = (std::fabs(std::sin(q[1])) < kSingularMark ||
                      std::fabs(std::cos(q[5])) < kSingularMark ||
                      std::fabs(std::sin(q[3] - delta)) < kSingularMark)
                         ? 1
                         : 0;

        mbl::Frame f;
        fk.JntToCartZero(q, f, -1);
        k.positionError = std::fabs(f.position[0] - p[0]) + std::fabs(f.position[1] - p[1]) +
                          std::fabs(f.position[2] - p[2]);
        const double psiC = psicurrent(q);
        double dPsi = std::fabs(psiC - psi);
        if (dPsi > mbl::PI && psi * psiC < 0.0) dPsi = mbl::PIx2 - std::fabs(psiC) - std::fabs(psi);
        // A candidate that misses the target or the arm angle (a spurious
        // root, or the plane turned half a turn), or that is not a number,
        // is never chosen.
        k.valid =
            (finiteJoints(q) && k.positionError <= kMaxPositionMiss && dPsi <= kMaxArmAngleMiss)
                ? 1
                : 0;
    }

    // Stable insertion sort: valid candidates first, then by cost.
    auto before = [](const IkCandidate& x, const IkCandidate& y) {
        if (x.valid != y.valid) return x.valid > y.valid;
        return x.cost < y.cost;
    };
    for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && before(cand[j], cand[j - 1]); --j) std::swap(cand[j], cand[j - 1]);
    }

    const IkCandidate& best = cand[0];
    if (!best.valid) {
        q_out = q_init;
        return setError(E_SOLVE_FAILED);
    }
    if (best.singular) {
        q_out = q_init;
        return setError(E_SINGULARITY);
    }
    q_out = best.joints;
    return setError(E_NOERROR);
}

}  // namespace kdl
}  // namespace v
