#pragma once
// Internal helpers of the chain solvers: the modified-DH link transform
// RotY(beta) RotX(alpha) TransX(a) RotZ(theta) TransZ(d) applied in place to
// a running rigid transform, on plain column-major arrays. The fixed part
// RotY(beta) RotX(alpha) of each link is kept per solver, keyed on the
// angles it was built from, so a cycle pays one sine and cosine per joint.
#include <cmath>
#include <cstdint>
#include <limits>

#include "kdl/Chain.h"
#include "kdl/Segment.h"

namespace v {
namespace kdl {
namespace detail {

// Sine and cosine of x, within about one unit in the last place. The joint
// angles of a cycle take a short Cody-Waite reduction to [-pi/4, pi/4] and
// the minimax kernels of fdlibm; beyond |x| = 1e5 (and for a value that is
// not finite) the C library answers.
inline void sinCos(double x, double& s, double& c) {
    if (!(std::fabs(x) <= 1e5)) {
        s = std::sin(x);
        c = std::cos(x);
        return;
    }
    // Nearest multiple of pi/2, by the rounding of a large addend; pi/2 in
    // three parts whose products with n are exact.
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
    const double n = (x * 0.63661977236758134308 + kRound) - kRound;
    const double r = ((x - n * 1.57079632673412561417e+00) - n * 6.07710050630396597660e-11) -
                     n * 2.02226624871116645580e-21;
    const double z = r * r, w = z * z;
    const double sr = 8.33333333332248946124e-03 +
                      z * (-1.98412698298579493134e-04 + z * 2.75573137070700676789e-06) +
                      z * w * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10);
    const double sinR = r + z * r * (-1.66666666666666324348e-01 + z * sr);
    const double cr = z * (4.16666666666666019037e-02 +
                           z * (-1.38888888888741095749e-03 + z * 2.48015872894767294178e-05)) +
                      w * w *
                          (-2.75573143513906633035e-07 +
                           z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11));
    const double hz = 0.5 * z, one = 1.0 - hz;
    const double cosR = one + (((1.0 - one) - hz) + z * cr);
    switch (static_cast<std::int64_t>(n) & 3) {
        case 0: s = sinR, c = cosR; break;
        case 1: s = cosR, c = -sinR; break;
        case 2: s = -sinR, c = -cosR; break;
        default: s = -cosR, c = sinR; break;
    }
}

// Rotation (column-major) and position of a rigid transform.
struct Rigid {
    double R[9];
    double p[3];

    void setIdentity() {
        for (double& x : R) x = 0.0;
        R[0] = R[4] = R[8] = 1.0;
        p[0] = p[1] = p[2] = 0.0;
    }
};

// Ry(beta) * Rx(alpha), column-major.
inline void twistRotation(double alpha, double beta, double* m) {
    double sa, ca, sb, cb;
    sinCos(alpha, sa, ca);
    sinCos(beta, sb, cb);
    m[0] = cb;
    m[1] = 0.0;
    m[2] = -sb;
    m[3] = sb * sa;
    m[4] = ca;
    m[5] = cb * sa;
    m[6] = sb * ca;
    m[7] = -sa;
    m[8] = cb * ca;
}

// Geometry of one link for a joint value: what RotZ and the translations
// take, with the joint value already folded into theta or d.
struct LinkParams {
    double a, alpha, d, theta, beta;
};

// False for a DH or joint type that the frame builders do not know; such a
// segment contributes the identity.
inline bool linkParams(const Segment& s, bool nominal, double q, LinkParams& lp) {
    if (s.dhType != Segment::DHStandard && s.dhType != Segment::DHModified) return false;
    const Vector4& row = nominal ? s.DH_0 : s.DH;
    lp.a = row[0];
    lp.alpha = row[1];
    lp.beta = nominal ? s.beta0 : s.beta;
    if (s.joint.type == Joint::Revolute) {
        lp.d = row[2];
        lp.theta = row[3] + q;
    } else if (s.joint.type == Joint::Prismatic) {
        lp.d = row[2] + q;
        lp.theta = row[3];
    } else {
        return false;
    }
    return true;
}

class TwistCache {
public:
    const double* get(unsigned int index, double alpha, double beta) {
        Entry& e = entries[index];
        if (!(e.alpha == alpha && e.beta == beta)) {
            twistRotation(alpha, beta, e.m);
            e.alpha = alpha;
            e.beta = beta;
        }
        return e.m;
    }

private:
    struct Entry {
        double alpha = std::numeric_limits<double>::quiet_NaN();
        double beta = std::numeric_limits<double>::quiet_NaN();
        double m[9] = {};
    };
    // One per joint, plus the fixed flange-to-wrist link.
    Entry entries[kMaxJoints + 1];
};

// T := T * [Q, Q (a, 0, d)] * RotZ(theta), Q the twist rotation.
inline void composeLink(Rigid& T, const double* Q, double a, double d, double theta) {
    double s, c;
    sinCos(theta, s, c);
    const double* R = T.R;
    double W[9];
    for (int j = 0; j < 3; ++j) {
        const double q0 = Q[3 * j], q1 = Q[3 * j + 1], q2 = Q[3 * j + 2];
        W[3 * j] = R[0] * q0 + R[3] * q1 + R[6] * q2;
        W[3 * j + 1] = R[1] * q0 + R[4] * q1 + R[7] * q2;
        W[3 * j + 2] = R[2] * q0 + R[5] * q1 + R[8] * q2;
    }
    for (int i = 0; i < 3; ++i) {
        T.p[i] += a * W[i] + d * W[6 + i];
        T.R[i] = c * W[i] + s * W[3 + i];
        T.R[3 + i] = c * W[3 + i] - s * W[i];
        T.R[6 + i] = W[6 + i];
    }
}

// T := T * (links 0 .. n-1 of the chain at q), from the nominal or the
// current rows; the running frame after each joint goes to frames[j] when
// frames is given. n must not exceed kMaxJoints.
inline void composeChain(const Chain& chain, unsigned int n, const Vector10& q, bool nominal,
                         TwistCache& cache, Rigid& T, Rigid* frames = nullptr) {
    for (unsigned int j = 0; j < n; ++j) {
        LinkParams lp;
        if (linkParams(chain.getSegment(j), nominal, q[j], lp))
            composeLink(T, cache.get(j, lp.alpha, lp.beta), lp.a, lp.d, lp.theta);
        if (frames) frames[j] = T;
    }
}

// Rotation Q * RotZ(theta) of one link alone.
inline void linkRotation(const double* Q, double theta, double* out) {
    double s, c;
    sinCos(theta, s, c);
    for (int i = 0; i < 3; ++i) {
        out[i] = c * Q[i] + s * Q[3 + i];
        out[3 + i] = c * Q[3 + i] - s * Q[i];
        out[6 + i] = Q[6 + i];
    }
}

// Writes a rigid transform into a frame (rotation, position and matrix).
inline void toFrame(const Rigid& T, mbl::Frame& f) {
    for (int k = 0; k < 9; ++k) f.rotation.matrix[k] = T.R[k];
    for (int k = 0; k < 3; ++k) f.position[k] = T.p[k];
    f.merge();
}

inline void fromMatrix(const Matrix4& M, Rigid& T) {
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) T.R[3 * j + i] = M(i, j);
    for (int i = 0; i < 3; ++i) T.p[i] = M(i, 3);
}

}  // namespace detail
}  // namespace kdl
}  // namespace v
