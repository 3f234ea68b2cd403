/*
 * Turns one DH row, a twist and a joint value into a link frame. The current and nominal geometry
 * share a single helper, so tf and tfzero differ just in the row and twist they hand over. pose
 * flattens the frame of tf into a six-vector.
 */
#include "kdl/Segment.h"

namespace v {
namespace kdl {

namespace {

// The joint value enters in one place: a revolute joint passes q as the angle beside theta0, a
// prismatic one adds it to d. With d = 0.1 and q = 0.05, a prismatic link gets d = 0.15 and angle
// 0.
mbl::Frame linkFrame(Segment::DHType dhType, Joint::JointType jointType, const Vector4& row,
                     double beta, double q) {
    if (jointType != Joint::Revolute && jointType != Joint::Prismatic) return mbl::Frame();
    const bool revolute = jointType == Joint::Revolute;
    const double d = revolute ? row[2] : row[2] + q;
    const double jq = revolute ? q : 0.0;
    switch (dhType) {
        case Segment::DHStandard:
            return mbl::Frame::DH(row[0], row[1], d, row[3], jq, beta);
        case Segment::DHModified:
            return mbl::Frame::MDH(row[0], row[1], d, row[3], jq, beta);
    }
    return mbl::Frame();
}

}  // namespace

Segment::Segment(double a_0, double alpha_0, double d_0, double theta0_0, double beta0, double a,
                 double alpha, double d, double theta0, double beta, DHType dhType,
                 const Joint& joint, const LinkDyParam& linkParam)
    : dhType(dhType),
      DH{a, alpha, d, theta0},
      beta(beta),
      DH_0{a_0, alpha_0, d_0, theta0_0},
      beta0(beta0),
      joint(joint),
      linkParam(linkParam) {}

// DH_0 comes before DH in the parameters, and both are Vector4, so swapped arguments would still
// compile.
Segment::Segment(const Vector4& DH_0, const Vector4& DH, DHType dhType, const Joint& joint,
                 const LinkDyParam& linkParam, double beta0, double beta)
    : dhType(dhType),
      DH(DH),
      beta(beta),
      DH_0(DH_0),
      beta0(beta0),
      joint(joint),
      linkParam(linkParam) {}

mbl::Frame Segment::tf(const double& q) const {
    return linkFrame(dhType, joint.type, DH, beta, q);
}

mbl::Frame Segment::tfzero(const double& q) const {
    return linkFrame(dhType, joint.type, DH_0, beta0, q);
}

Vector6 Segment::pose(const double& q) const { return tf(q).toCartVector(mbl::XYZ_FIXED); }

}  // namespace kdl
}  // namespace v
