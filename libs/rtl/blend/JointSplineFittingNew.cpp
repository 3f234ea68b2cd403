#include "rtl/blend/JointSplineFittingNew.h"

#include <cmath>

#include "kdl/Solver6.h"
#include "tpl/segment/StateNew.h"

namespace v {
namespace rtl {

using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;

namespace {

constexpr int kXyz = 3;
constexpr int kOrientation = 3;

double poseDistance(const double (&a)[6], const double (&b)[6]) {
    double sum = 0.0;
    for (int c = 0; c < 6; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    return std::sqrt(sum);
}

double linearNorm(const Vector6& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

// Chord-length parameters, clamped knots; the end control points lie a third
// of the first and last chord from the ends, the interior ones make the
// curve pass through every point.
class JointSplineFittingNew::EndSpline {
public:
    static constexpr int kDegree = 3;
    static constexpr int kMinPoints = 3;
    static constexpr int kMaxPoints = kFitPoints;
    static constexpr int kMaxCtrl = kMaxPoints + 2;
    static constexpr int kMaxKnots = kMaxPoints + 6;
    // A chord shorter than this (mm) gives coincident parameters, and the
    // curve has no parameterisation there.
    static constexpr double kMinChord = 1e-12;
    // A smaller elimination pivot leaves the remaining control points at 0.
    static constexpr double kMinPivot = 1e-12;

    // count points of xyz[point][coordinate]; false outside 3 to 5.
    bool setPath(const double (*xyz)[6], int count) {
        if (count < kMinPoints || count > kMaxPoints) return false;
        pointCount = count;
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < kXyz; ++c) Q[k][c] = xyz[k][c];
        return true;
    }

    // false when two consecutive points coincide.
    bool calParams() {
        const int n = pointCount - 1;
        double chord[kMaxPoints] = {};
        double L = 0.0;
        for (int k = 0; k < n; ++k) {
            double s = 0.0;
            for (int c = 0; c < kXyz; ++c) s += (Q[k + 1][c] - Q[k][c]) * (Q[k + 1][c] - Q[k][c]);
            chord[k] = std::sqrt(s);
            if (!(chord[k] >= kMinChord)) return false;
            L += chord[k];
        }
        ctrlCount = pointCount + 2;
        knotCount = pointCount + 6;
        for (int i = 0; i < kMaxKnots; ++i) U[i] = 0.0;
        for (int i = 0; i < kMaxCtrl; ++i)
            for (int c = 0; c < kXyz; ++c) P[i][c] = 0.0;
        for (int k = 1; k <= n - 1; ++k) U[k + 3] = U[k + 2] + chord[k - 1] / L;
        for (int i = n + 3; i <= n + 6; ++i) U[i] = 1.0;

        // ubar_k = U[k + 3]; ubar_0 = 0, ubar_n = 1.
        const double ubar1 = U[4];
        const double ubarLast = U[n + 2];
        for (int c = 0; c < kXyz; ++c) {
            const double d0 = (Q[1][c] - Q[0][c]) / ubar1;
            const double dn = (Q[n][c] - Q[n - 1][c]) / (1.0 - ubarLast);
            P[0][c] = Q[0][c];
            P[1][c] = Q[0][c] + d0 * U[4] / 3.0;
            P[n + 1][c] = Q[n][c] - dn * (1.0 - U[n + 2]) / 3.0;
            P[n + 2][c] = Q[n][c];
        }

        // Row k (k = 1 .. n - 1): N0 P(k) + N1 P(k+1) + N2 P(k+2) = Q(k).
        const int rows = n - 1;
        double sub[kMaxPoints] = {}, diag[kMaxPoints] = {}, super[kMaxPoints] = {};
        for (int r = 0; r < rows; ++r) {
            const int k = r + 1;
            double N[kDegree + 1];
            basisFuns(k + 3, U[k + 3], N);
            sub[r] = N[0];
            diag[r] = N[1];
            super[r] = N[2];
        }
        for (int c = 0; c < kXyz; ++c) {
            double rhs[kMaxPoints] = {}, dg[kMaxPoints] = {}, x[kMaxPoints] = {};
            for (int r = 0; r < rows; ++r) {
                rhs[r] = Q[r + 1][c];
                dg[r] = diag[r];
            }
            rhs[0] -= sub[0] * P[1][c];
            rhs[rows - 1] -= super[rows - 1] * P[n + 1][c];
            int solved = rows;
            for (int r = 1; r < rows; ++r) {
                if (std::fabs(dg[r - 1]) < kMinPivot) {
                    solved = 0;
                    break;
                }
                const double f = sub[r] / dg[r - 1];
                dg[r] -= f * super[r - 1];
                rhs[r] -= f * rhs[r - 1];
            }
            if (solved == 0 || std::fabs(dg[rows - 1]) < kMinPivot) continue;
            x[rows - 1] = rhs[rows - 1] / dg[rows - 1];
            for (int r = rows - 2; r >= 0; --r) x[r] = (rhs[r] - super[r] * x[r + 1]) / dg[r];
            for (int r = 0; r < rows; ++r) P[r + 2][c] = x[r];
        }
        return true;
    }

    // Position, first and second derivative at u in [0, 1].
    void pathWhole(double u, Vector3& c, Vector3& d1, Vector3& d2) const {
        const int span = whichSpan(u);
        double ders[3][kDegree + 1];
        dersBasisFuns(u, span, ders);
        Vector3* out[3] = {&c, &d1, &d2};
        for (int order = 0; order < 3; ++order) {
            Vector3& v = *out[order];
            for (int a = 0; a < kXyz; ++a) {
                double s = 0.0;
                for (int j = 0; j <= kDegree; ++j) s += ders[order][j] * P[span - kDegree + j][a];
                v[a] = s;
            }
        }
    }

private:
    int whichSpan(double u) const {
        int low = kDegree;
        int high = knotCount - kDegree - 1;
        if (std::fabs(u - U[high]) < 1e-6 || u >= U[high]) return high - 1;
        if (u <= U[low]) return low;
        int mid = (low + high) / 2;
        while (!(U[mid] <= u && u < U[mid + 1])) {
            if (u < U[mid]) high = mid;
            else low = mid;
            mid = (low + high) / 2;
        }
        return mid;
    }

    void basisFuns(int span, double u, double (&N)[kDegree + 1]) const {
        double left[kDegree + 1] = {}, right[kDegree + 1] = {};
        N[0] = 1.0;
        for (int j = 1; j <= kDegree; ++j) {
            left[j] = u - U[span + 1 - j];
            right[j] = U[span + j] - u;
            double saved = 0.0;
            for (int r = 0; r < j; ++r) {
                const double t = N[r] / (right[r + 1] + left[j - r]);
                N[r] = saved + right[r + 1] * t;
                saved = left[j - r] * t;
            }
            N[j] = saved;
        }
    }

    // Basis functions and their first two derivatives (the standard
    // triangle of knot differences).
    void dersBasisFuns(double u, int span, double (&ders)[3][kDegree + 1]) const {
        constexpr int p = kDegree;
        constexpr int n = 2;
        double ndu[p + 1][p + 1] = {};
        double left[p + 1] = {}, right[p + 1] = {};
        ndu[0][0] = 1.0;
        for (int j = 1; j <= p; ++j) {
            left[j] = u - U[span + 1 - j];
            right[j] = U[span + j] - u;
            double saved = 0.0;
            for (int r = 0; r < j; ++r) {
                ndu[j][r] = right[r + 1] + left[j - r];
                const double t = ndu[r][j - 1] / ndu[j][r];
                ndu[r][j] = saved + right[r + 1] * t;
                saved = left[j - r] * t;
            }
            ndu[j][j] = saved;
        }
        for (int j = 0; j <= p; ++j) ders[0][j] = ndu[j][p];
        for (int r = 0; r <= p; ++r) {
            double a[2][p + 1] = {};
            int s1 = 0, s2 = 1;
            a[0][0] = 1.0;
            for (int k = 1; k <= n; ++k) {
                double d = 0.0;
                const int rk = r - k, pk = p - k;
                if (r >= k) {
                    a[s2][0] = a[s1][0] / ndu[pk + 1][rk];
                    d = a[s2][0] * ndu[rk][pk];
                }
                const int j1 = rk >= -1 ? 1 : -rk;
                const int j2 = (r - 1 <= pk) ? k - 1 : p - r;
                for (int j = j1; j <= j2; ++j) {
                    a[s2][j] = (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
                    d += a[s2][j] * ndu[rk + j][pk];
                }
                if (r <= pk) {
                    a[s2][k] = -a[s1][k - 1] / ndu[pk + 1][r];
                    d += a[s2][k] * ndu[r][pk];
                }
                ders[k][r] = d;
                const int t = s1;
                s1 = s2;
                s2 = t;
            }
        }
        int factor = p;
        for (int k = 1; k <= n; ++k) {
            for (int j = 0; j <= p; ++j) ders[k][j] *= factor;
            factor *= p - k;
        }
    }

    int pointCount = 0;
    int ctrlCount = 0;
    int knotCount = 0;
    double Q[kMaxPoints][kXyz] = {};
    double U[kMaxKnots] = {};
    double P[kMaxCtrl][kXyz] = {};
};

JointSplineFittingNew::JointSplineFittingNew(v::kdl::RobotSolver* solver)
    : robotSolver(solver),
      solver6(dynamic_cast<v::kdl::Solver6*>(solver)),
      fitSpline(new EndSpline()),
      pointsRecord(nullptr),
      eAxisSolver(new EAxiaTransSolver(solver)),
      ownRecord(new v::tpl::preJoints()) {
    pointsRecord = ownRecord.get();
    eAxisSolver->setCycleTime(cycleTime);
}

JointSplineFittingNew::~JointSplineFittingNew() = default;

void JointSplineFittingNew::setToolAndUser(const Vector6& tool, const Vector6& user) {
    toolFrame = tool;
    userFrame = user;
}

void JointSplineFittingNew::setEaxisParam(const v::tpl::EAxisSchemeParams* schemes, const Vector6& base,
                                          bool enabled) {
    eAxisEnabled = enabled;
    eAxisSolver->reset();
    if (enabled) eAxisSolver->setEaxisSchemeParam(schemes);
    eAxisBase = base;
}

void JointSplineFittingNew::setCycleTime(const double& cycle) {
    cycleTime = cycle;
    eAxisSolver->setCycleTime(cycle);
}

void JointSplineFittingNew::fitting(v::tpl::preJoints* record, bool tail) {
    // A missing record keeps the previous one rather than reading through null.
    if (record != nullptr) pointsRecord = record;
    calfkine(tail);
    calSpline4TN(tail);
}

void JointSplineFittingNew::calfkine(bool /*tail*/) {
    if (solver6 == nullptr) return;
    const v::tpl::preJoints& rec = *pointsRecord;
    // The conversions below overwrite the solver's frames; its owner expects
    // them back.
    const Vector6 tool0 = robotSolver->getToolCoordinate();
    const Vector6 user0 = robotSolver->getUserCoordinate();
    const Vector6 base0 = robotSolver->getBaseCoordinate();

    Vector6 q[kFitPoints];
    Vector6 flange[kFitPoints];
    for (int p = 0; p < kFitPoints; ++p) {
        for (int j = 0; j < kArmJoints; ++j) q[p][j] = rec.jointPoints[j][p];
        solver6->fk(q[p], flange[p]);
    }
    constexpr int kPrev = kBlendPoint - 1;
    Vector6 qdPrev, qd, qdd;
    for (int j = 0; j < kArmJoints; ++j) {
        qdPrev[j] = rec.jointVelPrev[j];
        qd[j] = rec.jointVel[j];
        qdd[j] = rec.jointAcc[j];
    }
    Vector6 velPrev, vel, acc;
    solver6->fkvelo_Euler(q[kPrev], qdPrev, velPrev);
    solver6->fkvelo_Euler(q[kBlendPoint], qd, vel);
    solver6->fkacc_Euler(q[kBlendPoint], qd, qdd, acc);

    Vector6 userVelPrev;
    for (int p = 0; p < kFitPoints; ++p) {
        v::tpl::StateNew state;
        for (int c = 0; c < 6; ++c) state.q[c] = flange[p][c];
        for (int k = 0; k < kExternalAxes; ++k) state.q_eaxis[k] = rec.eAxisPoints[k][p];
        if (p == kPrev) {
            for (int c = 0; c < 6; ++c) state.v[c] = velPrev[c];
            for (int k = 0; k < kExternalAxes; ++k) state.v_eaxis[k] = rec.eAxisVelPrev[k];
        } else if (p == kBlendPoint) {
            for (int c = 0; c < 6; ++c) {
                state.v[c] = vel[c];
                state.a[c] = acc[c];
            }
            for (int k = 0; k < kExternalAxes; ++k) {
                state.v_eaxis[k] = rec.eAxisVel[k];
                state.a_eaxis[k] = rec.eAxisAcc[k];
            }
        }
        eAxisSolver->calStateFlangeBaseToUserTool(false, true, toolFrame, userFrame, eAxisBase, state);
        for (int c = 0; c < 6; ++c) poses[p][c] = state.q[c];
        if (p == kPrev) {
            for (int c = 0; c < 6; ++c) userVelPrev[c] = state.v[c];
        } else if (p == kBlendPoint) {
            for (int c = 0; c < 6; ++c) {
                tcpVel[c] = state.v[c];
                tcpAcc[c] = state.a[c];
            }
        }
    }

    const double speedPrev = linearNorm(userVelPrev);
    const double speed = linearNorm(tcpVel);
    accelerating = (speed - speedPrev) / cycleTime >= 0.0;
    const double sign = accelerating ? 1.0 : -1.0;
    blendOutput.blendVelLow[0] = speed;
    blendOutput.blendAccLow[0] = sign * linearNorm(tcpAcc);
    for (int i = 0; i < kOrientation; ++i) {
        blendOutput.blendVelLow[1 + i] = tcpVel[kXyz + i];
        blendOutput.blendAccLow[1 + i] = tcpAcc[kXyz + i];
    }
    for (int k = 0; k < kExternalAxes; ++k) {
        blendOutput.blendVelHigh[k] = rec.eAxisVel[k];
        blendOutput.blendAccHigh[k] = rec.eAxisAcc[k];
    }

    robotSolver->setToolAndUserFrame(tool0, user0, base0);
}

void JointSplineFittingNew::calSpline4TN(bool tail) {
    for (int p = 0; p + 1 < kFitPoints; ++p)
        if (poseDistance(poses[p], poses[p + 1]) < kMinPoseStep) return;

    Vector3 c, d1, d2;
    const bool curve = fitSpline->setPath(poses, kFitPoints) && fitSpline->calParams();
    if (curve) fitSpline->pathWhole(1.0, c, d1, d2);
    // A joint move has no radius to offer the corner.
    blendOutput.pathRadius = 0.0;
    if (!curve) return;
    const double n1 = d1.norm();
    const double n2 = d2.norm();
    if (n1 < kMinDerivative || n2 < kMinDerivative) return;

    Vector6& pose = tail ? blendOutput.tailPose : blendOutput.headPose;
    Vector6& tangent = tail ? blendOutput.tailTangent : blendOutput.headTangent;
    Vector6& normal = tail ? blendOutput.tailNormal : blendOutput.headNormal;
    Vector10& eAxis = tail ? blendOutput.tailJoint : blendOutput.headJoint;
    for (int i = 0; i < 6; ++i) pose[i] = poses[kBlendPoint][i];
    for (int i = 0; i < kXyz; ++i) {
        tangent[i] = d1[i] / n1;
        normal[i] = d2[i] / n2;
    }
    for (int k = 0; k < kExternalAxes; ++k) eAxis[k] = pointsRecord->eAxisPoints[k][kBlendPoint];
}

}  // namespace rtl
}  // namespace v
