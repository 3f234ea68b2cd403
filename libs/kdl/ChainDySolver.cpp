#include "kdl/ChainDySolver.h"

#include <cmath>
#include <utility>

#include "kdl/LinkMath.h"
#include "mbl/Constants.h"
#include "mbl/Rotation.h"

namespace v {
namespace kdl {

namespace {

// Frames of the pass: base 0, segment frames 1 ... n, load frame n + 1.
constexpr unsigned int kFrames = kMaxJoints + 2;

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

}  // namespace

double balanceCylinderTorque(const BalanceCylinder& c, double theta) {
    if (!(c.a > 1e-6)) return 0.0;
    const double s = std::sin(theta), co = std::cos(theta);
    const double r2 = c.a * c.a - s * s;
    if (!(r2 > 0.0)) return 0.0;
    const double r = std::sqrt(r2);
    return (s * co / r + s) * (c.k * c.l_ab * c.l_ab * (c.a + 1.0 - r - co) + c.f0 * c.l_ab);
}

ChainDySolver::ChainDySolver(const Chain& chain, const double& dt) : SolverI(dt), chain(chain) {}

int ChainDySolver::pass(const Vector10& q, const Vector10& qd, const Vector10& qdd,
                        const Vector3& gravity, const Vector10& tauAdd, bool withCylinders,
                        Vector10& tau, Vector6* endWrench, Vector6* baseWrench) const {
    setZero(tau);
    const unsigned int n = chain.getNrOfSegments();
    if (n > kMaxJoints) return E_SOLVE_FAILED;

    const LinkDyParam& baseLink = chain.getBase();

    // Tool and payload as one point mass in frame n; the payload's centre of
    // mass is given in the TCP frame.
    Vector6 tcp;
    RigidBodyDyParam tool, payload;
    chain.GetTcp(tcp, tool, payload);
    const double mL = tool.mass + payload.mass;
    V3 cL{0.0, 0.0, 0.0};
    if (mL > 1e-4) {
        const mbl::Rotation RT = mbl::Rotation::fromRPY(tcp[3], tcp[4], tcp[5], mbl::XYZ_FIXED);
        const V3 pP = mul(RT.matrix.data(), v3(payload.cog)) + V3{tcp[0], tcp[1], tcp[2]};
        cL = (1.0 / mL) * (tool.mass * v3(tool.cog) + payload.mass * pP);
    }

    // R[j]: axes of frame j + 1 in frame j.
    double R[kMaxJoints][9];
    for (unsigned int j = 0; j < n; ++j) {
        detail::LinkParams lp;
        if (detail::linkParams(chain.getSegment(j), false, q[j], lp)) {
            double Q[9];
            detail::twistRotation(lp.alpha, lp.beta, Q);
            detail::linkRotation(Q, lp.theta, R[j]);
        } else {
            for (int k = 0; k < 9; ++k) R[j][k] = (k % 4 == 0) ? 1.0 : 0.0;
        }
    }

    V3 w[kFrames], wd[kFrames], ao[kFrames], F[kFrames], N[kFrames];
    const V3 g = v3(gravity);
    w[0] = {0.0, 0.0, 0.0};
    wd[0] = {0.0, 0.0, 0.0};
    ao[0] = -g;
    F[0] = baseLink.mass * (-g);
    N[0] = {0.0, 0.0, 0.0};

    for (unsigned int j = 0; j < n; ++j) {
        const unsigned int i = j + 1;
        const LinkDyParam& link = chain.getSegment(j).linkParam;
        const V3 P = v3(link.length), c = v3(link.cog);
        const V3 wr = mulT(R[j], w[j]);
        w[i] = wr + V3{0.0, 0.0, qd[j]};
        wd[i] = mulT(R[j], wd[j]) + cross(wr, V3{0.0, 0.0, qd[j]}) + V3{0.0, 0.0, qdd[j]};
        ao[i] = mulT(R[j], cross(wd[j], P) + cross(w[j], cross(w[j], P)) + ao[j]);
        const V3 ac = cross(wd[i], c) + cross(w[i], cross(w[i], c)) + ao[i];
        F[i] = link.mass * ac;
        const double* I = link.tensor.data();
        N[i] = mul(I, wd[i]) + cross(w[i], mul(I, w[i]));
    }

    const unsigned int e = n + 1;
    const V3 acL = cross(wd[n], cL) + cross(w[n], cross(w[n], cL)) + ao[n];
    F[e] = mL * acL;

    V3 f = F[e];
    V3 t = cross(cL, F[e]);
    const V3 endF = -f, endT = -t;

    for (unsigned int i = n; i >= 1; --i) {
        const LinkDyParam& body = chain.getSegment(i - 1).linkParam;
        V3 Rf = f, Rt = t, P{0.0, 0.0, 0.0};
        if (i < n) {
            Rf = mul(R[i], f);
            Rt = mul(R[i], t);
            P = v3(chain.getSegment(i).linkParam.length);
        }
        f = Rf + F[i];
        t = N[i] + Rt + cross(v3(body.cog), F[i]) + cross(P, Rf);
        tau[i - 1] = t.z + tauAdd[i - 1];
    }

    // The base carries everything; with no segment the load sits on it.
    V3 Rf = f, Rt = t, P{0.0, 0.0, 0.0};
    if (n > 0) {
        Rf = mul(R[0], f);
        Rt = mul(R[0], t);
        P = v3(chain.getSegment(0).linkParam.length);
    }
    const V3 f0 = Rf + F[0];
    const V3 t0 = N[0] + Rt + cross(v3(baseLink.cog), F[0]) + cross(P, Rf);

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
        Vector6& bw = *baseWrench;
        bw[0] = -f0.x, bw[1] = -f0.y, bw[2] = -f0.z;
        bw[3] = -t0.x, bw[4] = -t0.y, bw[5] = -t0.z;
    }
    return E_NOERROR;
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

int ChainDySolver::FrictionDynamics(const Vector10& qd, Vector10& tauF) {
    setZero(tauF);
    const unsigned int n = chain.getNrOfJoints();
    for (unsigned int i = 0; i < n && i < kMaxJoints; ++i) {
        const JointDyParam& p = chain.getSegment(i).joint.dyParam;
        const double* c = p.fricCoe.c;
        const double v = qd[i] * mbl::rad2deg;
        const double av = std::fabs(v);
        const double f = c[0] + c[1] * av + c[2] * v * v + c[3] * v * v * av;
        const double s = 2.0 / (std::exp(-10.0 * v) + 1.0) - 1.0;
        tauF[i] = s * f;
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

int ChainDySolver::getLinkGravity(const Vector10& q, const Vector3& g, Vector10& out) {
    const Vector10 zero;
    return setError(pass(q, zero, zero, g, zero, true, out, nullptr, nullptr));
}

int ChainDySolver::getLinkCoriolis(const Vector10& q, const Vector10& qd, Vector10& out) {
    const Vector10 zero;
    return setError(pass(q, qd, zero, Vector3(), zero, false, out, nullptr, nullptr));
}

int ChainDySolver::inertiaMatrix(const Vector10& q, Matrix10& M) const {
    M.setZero();
    const unsigned int n = chain.getNrOfSegments();
    if (n > kMaxJoints) return E_SOLVE_FAILED;
    const Vector10 zero;
    const Vector3 noGravity;
    for (unsigned int i = 0; i < n; ++i) {
        Vector10 unit, column;
        unit[i] = 1.0;
        pass(q, zero, unit, noGravity, zero, false, column, nullptr, nullptr);
        for (unsigned int r = 0; r < n; ++r) M(r, i) = column[r];
    }
    return E_NOERROR;
}

int ChainDySolver::getLinkInertiaMat(const Vector10& q, Matrix10& M) {
    return setError(inertiaMatrix(q, M));
}

int ChainDySolver::fowardDynamics(const Vector10& q, const Vector10& qd, const Vector3& g,
                                  const Vector10& tau, Vector10& qdd) {
    setZero(qdd);
    const unsigned int n = chain.getNrOfSegments();
    Vector10 h;
    const Vector10 zero;
    int result = pass(q, qd, zero, g, zero, true, h, nullptr, nullptr);
    Matrix10 M;
    if (result == E_NOERROR) result = inertiaMatrix(q, M);
    if (result != E_NOERROR) return setError(result);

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
        if (!(std::fabs(A[pivot][k]) > 1e-14 * scale)) return setError(E_SOLVE_FAILED);
        if (pivot != k) {
            for (unsigned int c = 0; c < n; ++c) std::swap(A[k][c], A[pivot][c]);
            std::swap(b[k], b[pivot]);
        }
        for (unsigned int r = k + 1; r < n; ++r) {
            const double l = A[r][k] / A[k][k];
            for (unsigned int c = k + 1; c < n; ++c) A[r][c] -= l * A[k][c];
            b[r] -= l * b[k];
        }
    }
    for (unsigned int k = n; k-- > 0;) {
        double s = b[k];
        for (unsigned int c = k + 1; c < n; ++c) s -= A[k][c] * qdd[c];
        qdd[k] = s / A[k][k];
    }
    return setError(E_NOERROR);
}

}  // namespace kdl
}  // namespace v
