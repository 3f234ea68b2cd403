#pragma once
// Six-axis test arms of the geometry the closed-form solution expects
// (shoulder offset on joint 2, axes 2-4 parallel, offset wrist), built with
// the arm-model builder, plus helpers shared by the inverse-kinematics tests.
#include <cmath>
#include <random>

#include "kdl/ChainBuilder.h"
#include "kdl/ChainFkSolver.h"
#include "mbl/Frame.h"

namespace iktest {

using namespace v::kdl;

struct ArmTables {
    const char* name;
    DHTable6 nominal;
    DHTable6 current;
    Vector6 twist0;
    Vector6 twist;
};

// a, alpha, d, theta0 per row.
inline ArmTables armA() {
    const double h = M_PI / 2;
    DHTable6 n{0, 0, 0.1625, 0,        //
               0, -h, 0.1333, -h,      //
               0.425, 0, 0, 0,         //
               0.3922, 0, 0, -h,       //
               0, h, 0.0997, 0,        //
               0, -h, 0.0996, 0};
    DHTable6 c = n;
    const double delta[24] = {0.0002, 0.0004, -0.0003, 0.0005,  0.0001, -0.0006,
                              0.0004, -0.0002, 0.0005, 0.0003,  0.0, 0.0004,
                              -0.0003, 0.0002, 0.0001, -0.0004, 0.0002, 0.0005,
                              0.0003, 0.0006, 0.0002, -0.0001,  -0.0002, 0.0003};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 4; ++j) c(i, j) += delta[4 * i + j];
    return {"armA", n, c, Vector6{}, Vector6{0, 0, 0.0008, -0.0005, 0, 0}};
}

// Negative upper-arm length and non-zero offsets on every joint.
inline ArmTables armB() {
    const double h = M_PI / 2;
    DHTable6 n{0, 0, 0.147, 0.3,      //
               0, -h, 0.141, 0.2,     //
               -0.43, 0, 0, h,        //
               0.368, 0, 0, -0.4,     //
               0, h, 0.116, 0.25,     //
               0, -h, 0.105, -0.3};
    DHTable6 c = n;
    c(2, 0) += 0.0005;
    c(3, 0) -= 0.0004;
    c(1, 3) += 0.0006;
    c(4, 2) += 0.0003;
    return {"armB", n, c, Vector6{}, Vector6{0, 0, -0.0006, 0.0007, 0, 0}};
}

inline Chain build(const ArmTables& t, double limit = 2 * M_PI) {
    LinkDyParam links[6];
    JointDyParam joints[6];
    for (int i = 0; i < 6; ++i) {
        links[i] = LinkDyParam::Zero();
        joints[i] = JointDyParam::Zero();
    }
    Vector6 a, b;
    for (int i = 0; i < 6; ++i) {
        a[i] = limit;
        b[i] = -limit;
    }
    return TNV(t.nominal, t.current, links, joints, a, b, t.twist0, t.twist);
}

// An arm that is exactly its design table: no calibration offsets, no
// twist, no dynamics; joints free over `limit` each way.
inline Chain buildNominal(const DHTable6& dh, double limit = 2 * M_PI) {
    return build({"nominal", dh, dh, Vector6{}, Vector6{}}, limit);
}

// Nominal (design) flange frame of q.
inline v::mbl::Frame nominalPose(const Chain& c, const Vector10& q) {
    ChainFKSolverPos fk(c, 0.004);
    v::mbl::Frame f;
    fk.JntToCartZero(q, f, -1);
    return f;
}

// Calibrated flange frame of q.
inline v::mbl::Frame currentPose(const Chain& c, const Vector10& q) {
    ChainFKSolverPos fk(c, 0.004);
    v::mbl::Frame f;
    fk.JntToCart(q, f, -1);
    return f;
}

inline double positionGap(const v::mbl::Frame& a, const v::mbl::Frame& b) {
    return (a.position - b.position).norm();
}

inline double rotationGap(const v::mbl::Frame& a, const v::mbl::Frame& b) {
    double m = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m = std::fmax(m, std::fabs(a.rotation.matrix(i, j) - b.rotation.matrix(i, j)));
    return m;
}

}  // namespace iktest
