#include "rtl/calibration/TCPLoadCalib.h"

#include <Eigen/LU>
#include <cmath>

#include "mbl/EigenMap.h"
#include "mbl/Rotation.h"
#include "mbl/Constants.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::rad2deg;
constexpr int kEquations = 3 * TCPLoadCalib::kPoseCount;

using Design = Eigen::Matrix<double, kEquations, 6>;
using Stack = Eigen::Matrix<double, kEquations, 1>;
using Unknowns = Eigen::Matrix<double, 6, 1>;

// (D^T D)^-1 D^T y, the normal matrix inverted through an LU decomposition
// with partial pivoting. A singular normal matrix gives non-numbers, which
// the caller checks for.
Unknowns leastSquares(const Design& d, const Stack& y) {
    const Eigen::Matrix<double, 6, 6> normal = d.transpose() * d;
    return Eigen::PartialPivLU<Eigen::Matrix<double, 6, 6>>(normal).inverse() * (d.transpose() * y);
}

// Pairs and triples of poses (0-based) in the order their checks run.
constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
constexpr int kTriples[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};

}  // namespace

v::mbl::Matrix3 TCPLoadCalib::RotFrame(const v::mbl::Vector3& angles) {
    return v::mbl::Rotation::fromRPY(angles[0], angles[1], angles[2], v::mbl::XYZ_FIXED).matrix;
}

int TCPLoadCalib::Load_identification(Wrench wrench, Orientation orientation, double& mass,
                                      v::mbl::Vector3& centre) const {
    mass = 0.0;
    centre = v::mbl::Vector3();
    for (int k = 0; k < Wrench::size(); ++k) {
        if (!std::isfinite(wrench(k))) return LOAD_INPUT_NOT_FINITE;
    }
    for (int k = 0; k < Orientation::size(); ++k) {
        if (!std::isfinite(orientation(k))) return LOAD_INPUT_NOT_FINITE;
    }

    v::mbl::Matrix3 r[kPoseCount];
    v::mbl::Vector3 z[kPoseCount];
    for (int p = 0; p < kPoseCount; ++p) {
        r[p] = RotFrame(orientation.row(p).transpose());
        z[p] = r[p].col(2);
    }

    // Forces: F_p = R_p^T G + F0, unknowns (G, F0).
    Design a = Design::Zero();
    Stack f;
    for (int p = 0; p < kPoseCount; ++p) {
        a.block<3, 3>(3 * p, 0) = v::mbl::asEigen(r[p]).transpose();
        a.block<3, 3>(3 * p, 3).setIdentity();
        for (int i = 0; i < 3; ++i) f(3 * p + i) = wrench(p, i);
    }
    const Unknowns x = leastSquares(a, f);

    for (int k = 0; k < 6; ++k) {
        const v::mbl::Vector3& za = z[kPairs[k][0]];
        const v::mbl::Vector3& zb = z[kPairs[k][1]];
        const double angle = std::atan2(za.cross(zb).norm(), za.dot(zb)) * rad2deg;
        if (angle < kMinAxisAngleDeg) return LOAD_POSES_1_2_CLOSE + k;
    }
    int flatTriples = 0;
    for (const auto& t : kTriples) {
        if (std::fabs(z[t[0]].dot(z[t[1]].cross(z[t[2]]))) < kMinTripleProduct) ++flatTriples;
    }
    if (flatTriples > kMaxFlatTriples) return LOAD_AXES_COPLANAR;

    // Torques: T_p = c x F_p + T0 = -[F_p]x c + T0, unknowns (c, T0), with
    // the forces as measured (their offset ends up in T0).
    Design b = Design::Zero();
    Stack tau;
    for (int p = 0; p < kPoseCount; ++p) {
        const double fx = wrench(p, 0), fy = wrench(p, 1), fz = wrench(p, 2);
        b.block<3, 3>(3 * p, 0) << 0.0, fz, -fy,  //
            -fz, 0.0, fx,                         //
            fy, -fx, 0.0;
        b.block<3, 3>(3 * p, 3).setIdentity();
        for (int i = 0; i < 3; ++i) tau(3 * p + i) = wrench(p, 3 + i);
    }
    const Unknowns y = leastSquares(b, tau);

    // Gravity points along -z of the orientations' frame.
    const double m = -x(2) / kGravity;
    if (!(std::isfinite(m) && std::isfinite(y(0)) && std::isfinite(y(1)) && std::isfinite(y(2)))) {
        return LOAD_OK;
    }
    mass = m;
    centre = v::mbl::Vector3{y(0), y(1), y(2)};
    return LOAD_OK;
}

}  // namespace rtl
}  // namespace v
