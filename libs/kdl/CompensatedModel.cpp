// The elastic position model of the six-axis arm: links as cantilever beams
// bending in two planes and twisting under the static gravity load they
// carry, joints yielding about their axes (the last one also along it). The
// deflections are computed once from the undeflected geometry and inserted
// as small frame displacements into the modified-DH chain.
#include <cmath>

#include "kdl/ChainFkSolver.h"
#include "mbl/Constants.h"

namespace v {
namespace kdl {

namespace {

constexpr int kFrames = 7;  // frame 0 (base) and six joint frames
constexpr double kGravity = 9.81;
constexpr double kMinDeflectionAngle = 1e-5;

Matrix3 rotationOf(const Matrix4& m) { return m.block<3, 3>(0, 0); }
Vector3 positionOf(const Matrix4& m) { return m.block<3, 1>(0, 3); }

Matrix4 homogeneous(const Matrix3& R, const Vector3& p) {
    Matrix4 m;
    m.setBlock(0, 0, R);
    m.setBlock(0, 3, p);
    m(3, 3) = 1.0;
    return m;
}

Matrix4 inverseRigid(const Matrix4& m) {
    const Matrix3 rt = rotationOf(m).transpose();
    return homogeneous(rt, -(rt * positionOf(m)));
}

Matrix4 transX(double x) {
    Matrix4 m = Matrix4::Identity();
    m(0, 3) = x;
    return m;
}

}  // namespace

Matrix4 ChainFKSolverPos::FunctionMatrix_T(mbl::Matrix<1, 4> row) {
    const double alpha = row(0, 0), a = row(0, 1), theta = row(0, 2), d = row(0, 3);
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    const double ct = std::cos(theta), st = std::sin(theta);
    return Matrix4{ct,      -st,     0.0, a,        //
                   st * ca, ct * ca, -sa, -d * sa,  //
                   st * sa, ct * sa, ca,  d * ca,   //
                   0.0,     0.0,     0.0, 1.0};
}

Matrix4 ChainFKSolverPos::FunctionMatrix_iTai(mbl::Matrix<1, 8> row) {
    const Vector3 ex{1.0, 0.0, 0.0}, ez{0.0, 0.0, 1.0};
    const Matrix4 rz0 = homogeneous(rot(ez, row(0, 0)), Vector3{0.0, 0.0, row(0, 1)});
    const Matrix4 rx = homogeneous(rot(ex, row(0, 2)), Vector3{row(0, 3), 0.0, 0.0});
    const Matrix4 rz1 = homogeneous(rot(ez, row(0, 4)), Vector3{0.0, 0.0, row(0, 5)});
    // Rz Tz = [Rz, (0, 0, z)] since the translation is along the turning axis;
    // Rx Tx likewise.
    return rz0 * rx * rz1;
}

Matrix6 ChainFKSolverPos::FunctionMatrix_iFjT(Matrix3 R, Vector3 p) {
    const Matrix3 hat{0.0,   -p[2], p[1],   //
                      p[2],  0.0,   -p[0],  //
                      -p[1], p[0],  0.0};
    const Matrix3 pr = hat * R;
    Matrix6 X;
    X.setBlock(0, 0, R);
    X.setBlock(3, 0, pr);
    X.setBlock(3, 3, R);
    return X;
}

Matrix3 ChainFKSolverPos::rot(Vector3 axis, double angle) {
    const double len = axis.norm();
    if (!(len > 0.0)) return Matrix3::Identity();
    axis /= len;
    if (angle > mbl::PIx2) angle -= mbl::PIx2 * std::floor(angle / mbl::PIx2);
    const double x = axis[0], y = axis[1], z = axis[2];
    const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
    return Matrix3{c + x * x * v,     x * y * v - z * s, x * z * v + y * s,  //
                   x * y * v + z * s, c + y * y * v,     y * z * v - x * s,  //
                   x * z * v - y * s, y * z * v + x * s, c + z * z * v};
}

mbl::Matrix<416, 4> ChainFKSolverPos::Function_Reshape(const Tensor3<8, 4, 52>& t) {
    mbl::Matrix<416, 4> m;
    for (int k = 0; k < 52; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 8; ++i) m(i + 8 * k, j) = t(i, j, k);
    return m;
}

mbl::Matrix<416, 12> ChainFKSolverPos::Function_Reshape1(const Tensor3<8, 12, 52>& t) {
    mbl::Matrix<416, 12> m;
    for (int k = 0; k < 52; ++k)
        for (int j = 0; j < 12; ++j)
            for (int i = 0; i < 8; ++i) m(i + 8 * k, j) = t(i, j, k);
    return m;
}

Matrix4 ChainFKSolverPos::Function_position(mbl::Matrix<8, 4> dh, mbl::Matrix<8, 12> nf,
                                            double m_p, double h_x, double h_y, double h_z,
                                            mbl::Matrix<7, 8> fl, int n) {
    if (n < 0 || n >= kFrames) return Matrix4::Identity();

    // Link frames, the cumulative rotations R_k of T_1 ... T_k and gravity in
    // every frame.
    Matrix4 T[kFrames];
    Matrix3 Rcum[kFrames];
    Vector3 g[kFrames + 1];
    const Vector3 g0{0.0, 0.0, -kGravity};
    for (int k = 0; k < kFrames; ++k) T[k] = FunctionMatrix_T(dh.row(k));
    Rcum[0] = Matrix3::Identity();
    for (int k = 1; k < kFrames; ++k) Rcum[k] = Rcum[k - 1] * rotationOf(T[k]);
    for (int k = 0; k < kFrames; ++k) g[k] = Rcum[k].transpose() * g0;

    // Beam frames; the payload frame sits at the end of link 6's beam.
    Matrix4 B[kFrames];
    for (int k = 0; k < kFrames; ++k) B[k] = FunctionMatrix_iTai(fl.row(k));
    const Matrix4 N6 = B[6] * transX(fl(6, 6));
    g[kFrames] = (Rcum[6] * rotationOf(N6)).transpose() * g0;

    // Loads: force F[k] and moment M[k] about frame k's origin, in its axes,
    // of links k ... 6 and the payload.
    Vector3 F[kFrames + 1], M[kFrames + 1];
    const Vector3 hp{h_x, h_y, h_z};
    F[kFrames] = m_p * g[kFrames];
    M[kFrames] = hp.cross(g[kFrames]);
    for (int k = kFrames - 1; k >= 0; --k) {
        const Matrix4& N = k < kFrames - 1 ? T[k + 1] : N6;
        const Matrix3 R = rotationOf(N);
        const Vector3 RF = R * F[k + 1];
        const double mk = nf(k, 0) + nf(k, 8);
        const Vector3 hk{nf(k, 1) + nf(k, 9), nf(k, 2) + nf(k, 10), nf(k, 3) + nf(k, 11)};
        F[k] = RF + mk * g[k];
        M[k] = R * M[k + 1] + positionOf(N).cross(RF) + hk.cross(g[k]);
    }

    // Beam deflections of links 0 ... 5, carried to frame k + 1.
    Vector3 dp[kFrames], w[kFrames];
    for (int k = 0; k < kFrames - 1; ++k) {
        const double L = fl(k, 6), a = fl(k, 7);
        const Matrix4 Tb = inverseRigid(B[k]) * T[k + 1];
        const Matrix3 Rb = rotationOf(Tb);
        const Vector3 r = positionOf(Tb) - Vector3{L, 0.0, 0.0};
        const Vector3 Fb = Rb * F[k + 1];
        const Vector3 Mb = Rb * M[k + 1] + r.cross(Fb);
        const Vector3 gamma = k == 0 ? Vector3() : rotationOf(B[k]).transpose() * g[k];
        const double mu = nf(k, 0), c4 = nf(k, 4), c5 = nf(k, 5), c6 = nf(k, 6);
        const double a2 = a * a;
        const double dz = c4 * L * L * (Fb[2] * L / 3.0 - Mb[1] / 2.0) +
                          c4 * mu * gamma[2] * a2 * (3.0 * L - a2) / 6.0;
        const double ry = c4 * L * (Mb[1] - Fb[2] * L / 2.0) - c4 * mu * gamma[2] * a2 / 2.0;
        const double dy = c5 * L * L * (Fb[1] * L / 3.0 - Mb[2] / 2.0) +
                          c5 * mu * gamma[1] * a2 * (3.0 * L - a2) / 6.0;
        const double rz = c5 * L * (Mb[2] - Fb[1] * L / 2.0) - c5 * mu * gamma[1] * a2 / 2.0;
        const double rx = c6 * L * Mb[0];
        const Vector3 d{0.0, dy, dz};
        const Vector3 phi{rx, ry, rz};
        const Matrix3 RbT = Rb.transpose();
        dp[k + 1] += RbT * d;
        w[k + 1] += RbT * (phi - r.cross(d));
    }

    // Joint compliance: rotation about z for frames 1 ... 6, and for frame 6
    // also a shift along z.
    for (int k = 1; k < kFrames; ++k) w[k][2] += nf(k, 7) * M[k][2];
    dp[6][2] += nf(6, 7) * F[6][2];

    Matrix4 result = T[0];
    for (int k = 1; k <= n; ++k) {
        const double angle = w[k].norm();
        const Matrix3 Rd = angle >= kMinDeflectionAngle ? rot(w[k] / angle, angle)
                                                        : Matrix3::Identity();
        result = result * T[k] * homogeneous(Rd, Rd * dp[k]);
    }
    return result;
}

}  // namespace kdl
}  // namespace v
