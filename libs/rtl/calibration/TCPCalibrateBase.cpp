/*
 * Converts taught poses to flange frames, solves the TCP from them by singular value decomposition
 * and measures how far the touches scatter. teach fills frameRot and framePos, calpos reads them
 * and stores tcpPosition, and calerr needs all three, so they run in that order. A teach that
 * fails partway leaves the frames before the bad pose already overwritten.
 */
#include "rtl/calibration/TCPCalibrateBase.h"

#include <algorithm>
#include <cmath>

#include "mbl/Frame.h"
#include "mbl/rmatrix.h"

namespace v {
namespace rtl {

namespace {

v::mbl::Vector6 toVector(const CalibPose& p) {
    return v::mbl::Vector6{p[0], p[1], p[2], p[3], p[4], p[5]};
}

bool finitePose(const CalibPose& p) {
    return std::all_of(p.begin(), p.end(), [](double d) { return std::isfinite(d); });
}

}  // namespace

void TCPCalibrateBase::toolToFlange(v::mbl::Matrix4& m) {
    const v::mbl::Frame bias = v::mbl::Frame::fromCartVector(toVector(toolBias), v::mbl::XYZ_FIXED);
    toolBiasInverse = bias.Inverse().homogeneous;
    m = m * toolBiasInverse;
}

bool TCPCalibrateBase::teach(const CalibPoses& poses, int count) {
    if (static_cast<int>(poses.size()) < count || count > kFrameCount) return false;
    if (!finitePose(toolBias)) return false;
    for (int i = 0; i < count; ++i) {
        if (!finitePose(poses[i])) return false;
        v::mbl::Matrix4 m =
            v::mbl::Frame::fromCartVector(toVector(poses[i]), v::mbl::XYZ_FIXED).homogeneous;
        toolToFlange(m);
        frameRot[i] = m.block<3, 3>(0, 0);
        framePos[i] = m.block<3, 1>(0, 3);
    }
    return true;
}

int TCPCalibrateBase::calpos() {
    // Every pair of touches puts the TCP on the same point:
    // Ri t + pi = Rj t + pj, i.e. (Rj - Ri) t = pi - pj.
    v::mbl::Matrix<9, 3> a;
    v::mbl::Vector9 b;
    // Neighbouring pairs are enough: three of them give nine equations for three unknowns, and the
    // other pairs are sums of these.
    for (int k = 0; k < kTouchCount - 1; ++k) {
        a.setBlock(3 * k, 0, frameRot[k + 1] - frameRot[k]);
        b.setBlock(3 * k, 0, framePos[k] - framePos[k + 1]);
    }
    v::mbl::Matrix<9, 9> u;
    v::mbl::Matrix3 vr;
    v::mbl::Vector3 s;
    svd9_3(a, u, vr, s);
    // Touches all turned about one axis leave the TCP free along that axis: the rotation
    // differences cancel it, a singular value drops to about zero, and the division below would
    // blow up.
    for (int i = 0; i < 3; ++i) {
        // Also catches a non-finite input, which the decomposition returns
        // as all zero.
        if (!(s[i] >= kMinSingularValue)) {
            clearResult();
            return kUndetermined;
        }
    }
    v::mbl::Vector3 t;
    // Least-squares solution V S^-1 U^T b, summed one singular direction at a time.
    for (int i = 0; i < 3; ++i) t += vr.col(i) * (u.col(i).dot(b) / s[i]);
    if (!(std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]))) {
        clearResult();
        return kUndetermined;
    }
    tcpPosition = t;
    resultPose[0] = t[0];
    resultPose[1] = t[1];
    resultPose[2] = t[2];
    return 0;
}

void TCPCalibrateBase::calerr() {
    std::array<v::mbl::Vector3, kTouchCount> w;
    v::mbl::Vector3 c;
    for (int i = 0; i < kTouchCount; ++i) {
        // Touched point as this pose sees it; with exact touches all four coincide and the errors
        // are zero.
        w[i] = frameRot[i] * tcpPosition + framePos[i];
        c += w[i];
    }
    c /= kTouchCount;
    double sum = 0.0;
    for (int i = 0; i < kTouchCount; ++i) {
        const double d = (w[i] - c).norm();
        maxError = (i == 0) ? d : std::max(maxError, d);
        minError = (i == 0) ? d : std::min(minError, d);
        sum += d;
    }
    meanError = sum / kTouchCount;
}

}  // namespace rtl
}  // namespace v
