#pragma once
// One link of a serial arm: its modified-DH geometry as designed (DH_0,
// beta0) and as calibrated (DH, beta), the joint that moves it and its
// inertial parameters. A DH row is [a, alpha, d, theta0] in m and rad.
#include "kdl/Joint.h"
#include "mbl/Frame.h"

namespace v {
namespace kdl {

class Segment {
public:
    // Both conventions build the same frame; the arm's chains use DHModified.
    enum DHType : int {
        DHStandard = 0,
        DHModified = 1,
    };

    // Nominal row and twist first, then the current row and twist.
    Segment(double a_0 = 0.0, double alpha_0 = 0.0, double d_0 = 0.0, double theta0_0 = 0.0,
            double beta0 = 0.0, double a = 0.0, double alpha = 0.0, double d = 0.0,
            double theta0 = 0.0, double beta = 0.0, DHType dhType = DHModified,
            const Joint& joint = Joint(), const LinkDyParam& linkParam = LinkDyParam::Zero());
    Segment(const Vector4& DH_0, const Vector4& DH, DHType dhType, const Joint& joint,
            const LinkDyParam& linkParam, double beta0, double beta);
    Segment(const Segment&) = default;
    Segment& operator=(const Segment&) = default;
    virtual ~Segment() = default;

    // Frame of the segment's end relative to its start for joint value q,
    // from the current row and twist: RotY(beta) RotX(alpha) TransX(a)
    // RotZ(theta0 + q) TransZ(d) (revolute) or with d + q (prismatic). An
    // unknown DH or joint type gives the identity.
    mbl::Frame tf(const double& q) const;
    // The same from the nominal row and twist.
    mbl::Frame tfzero(const double& q) const;
    // [x, y, z, roll, pitch, yaw] of tf(q), RPY type 0.
    Vector6 pose(const double& q) const;

    DHType dhType;
    Vector4 DH;  // current (calibrated) row
    double beta;
    Vector4 DH_0;  // nominal (design) row
    double beta0;
    Joint joint;
    LinkDyParam linkParam;
};

}  // namespace kdl
}  // namespace v
