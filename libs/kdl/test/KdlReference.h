#pragma once
// Independent references for the chain solver tests: the link transform
// written as the product of its elementary transforms with Eigen, test arms,
// conversion of a chain into an Orocos KDL chain, and finite differences.
#include <Eigen/Dense>
#include <cmath>
#include <kdl/chain.hpp>
#include <kdl/frames.hpp>
#include <kdl/rigidbodyinertia.hpp>
#include <kdl/rotationalinertia.hpp>
#include <kdl/segment.hpp>

#include "JointVector.h"
#include "kdl/Chain.h"

namespace kdltest {

using v::kdl::Chain;
using v::kdl::Joint;
using v::kdl::LinkDyParam;
using v::kdl::Segment;
using Vec10 = v::kdl::Vector10;

inline Eigen::Matrix4d rotX(double t) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = Eigen::AngleAxisd(t, Eigen::Vector3d::UnitX()).toRotationMatrix();
    return m;
}
inline Eigen::Matrix4d rotY(double t) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = Eigen::AngleAxisd(t, Eigen::Vector3d::UnitY()).toRotationMatrix();
    return m;
}
inline Eigen::Matrix4d rotZ(double t) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = Eigen::AngleAxisd(t, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    return m;
}
inline Eigen::Matrix4d trans(double x, double y, double z) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

// RotY(beta) RotX(alpha) TransX(a) RotZ(theta) TransZ(d).
inline Eigen::Matrix4d mdh(double a, double alpha, double d, double theta, double beta) {
    return rotY(beta) * rotX(alpha) * trans(a, 0, 0) * rotZ(theta) * trans(0, 0, d);
}

// Reference pose of the frame after the first n segments.
inline Eigen::Matrix4d referencePose(const Chain& chain, const Vec10& q, unsigned int n,
                                     bool nominal = false) {
    Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
    for (unsigned int k = 0; k < n; ++k) {
        const Segment& s = chain.getSegment(k);
        const auto& row = nominal ? s.DH_0 : s.DH;
        const double beta = nominal ? s.beta0 : s.beta;
        const bool prismatic = s.joint.type == Joint::Prismatic;
        T = T * mdh(row[0], row[1], row[2] + (prismatic ? q[k] : 0.0),
                    row[3] + (prismatic ? 0.0 : q[k]), beta);
    }
    if (chain.getChainType() == Chain::SevenAxisBias) {
        const auto w = chain.getFlangeToWristLength();
        T = T * mdh(w[0], w[1], w[2], w[3], 0.0);
    }
    return T;
}

template <int R, int C>
Eigen::Matrix<double, R, C> toEigen(const v::mbl::Matrix<R, C>& m) {
    Eigen::Matrix<double, R, C> e;
    for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) e(i, j) = m(i, j);
    return e;
}

// A link whose dynamic offset matches its DH geometry, with a plausible
// mass, centre of mass and inertia.
inline LinkDyParam linkFor(const Segment& s, double mass, double cx, double cy, double cz) {
    LinkDyParam p;
    p.mass = mass;
    const Eigen::Matrix4d T = mdh(s.DH[0], s.DH[1], s.DH[2], s.DH[3], s.beta);
    for (int i = 0; i < 3; ++i) p.length[i] = T(i, 3);
    p.cog = v::kdl::Vector3{cx, cy, cz};
    const double ixx = 0.02 * mass + 0.001, iyy = 0.015 * mass + 0.002, izz = 0.01 * mass + 0.003;
    p.tensor = v::kdl::Matrix3{ixx, 0.001, -0.0005,  //
                               0.001, iyy, 0.0007,   //
                               -0.0005, 0.0007, izz};
    return p;
}

struct ArmRow {
    double a, alpha, d, theta, beta;
};

// Builds a revolute arm; current rows are the nominal ones plus deltas.
inline Chain buildArm(const std::vector<ArmRow>& nominal, const std::vector<ArmRow>& delta,
                      const std::vector<double>& masses) {
    Chain c;
    for (std::size_t k = 0; k < nominal.size(); ++k) {
        const ArmRow& n = nominal[k];
        const ArmRow d = k < delta.size() ? delta[k] : ArmRow{0, 0, 0, 0, 0};
        Segment s(n.a, n.alpha, n.d, n.theta, n.beta, n.a + d.a, n.alpha + d.alpha, n.d + d.d,
                  n.theta + d.theta, n.beta + d.beta, Segment::DHModified,
                  Joint(Joint::Revolute, -2 * M_PI, 2 * M_PI));
        const double m = k < masses.size() ? masses[k] : 1.0;
        s.linkParam = linkFor(s, m, 0.01 * (k + 1), -0.02, 0.03 + 0.01 * k);
        c.addSegment(s);
    }
    return c;
}

// A six-axis collaborative arm, with calibration deltas and parallel-axis
// twists on the current rows.
inline Chain sixAxisArm() {
    const std::vector<ArmRow> nominal = {
        {0.0, 0.0, 0.1625, 0.0, 0.0},        {0.0, M_PI / 2, 0.0, -M_PI / 2, 0.0},
        {0.425, 0.0, 0.0, 0.0, 0.0},         {0.3922, 0.0, 0.1333, M_PI / 2, 0.0},
        {0.0, M_PI / 2, 0.0997, 0.0, 0.0},   {0.0, -M_PI / 2, 0.0996, 0.0, 0.0}};
    const std::vector<ArmRow> delta = {
        {0.0003, 0.0, -0.0002, 0.001, 0.0},  {0.0001, 0.0008, 0.0, -0.0005, 0.0},
        {-0.0004, 0.0005, 0.0002, 0.0003, 0.0021}, {0.0002, -0.0003, 0.0001, 0.0, -0.0015},
        {0.0, 0.0004, -0.0001, 0.0002, 0.0}, {0.0001, 0.0, 0.0003, -0.0004, 0.0}};
    return buildArm(nominal, delta, {3.7, 8.4, 2.3, 1.2, 1.2, 0.25});
}

// A seven-axis arm ending in a fixed flange-to-wrist link (chain type 2).
inline Chain sevenAxisBiasArm() {
    const std::vector<ArmRow> nominal = {
        {0.0, 0.0, 0.34, 0.0, 0.0},        {0.0, M_PI / 2, 0.0, 0.0, 0.0},
        {0.0, -M_PI / 2, 0.40, 0.0, 0.0},  {0.05, M_PI / 2, 0.0, 0.0, 0.0},
        {-0.05, -M_PI / 2, 0.39, 0.0, 0.0}, {0.0, M_PI / 2, 0.0, M_PI / 2, 0.0},
        {0.0, M_PI / 2, 0.0, 0.0, 0.0}};
    const std::vector<ArmRow> delta = {{0.0002, 0.0, 0.0001, 0.0, 0.0},
                                       {0.0, 0.0003, 0.0, 0.0002, 0.001}};
    Chain c = buildArm(nominal, delta, {4, 4, 3, 2.7, 1.7, 1.8, 0.3});
    c.setChainType(Chain::SevenAxisBias);
    c.setFlangeToWristLength(v::kdl::Vector4{0.12, 0.0, 0.08, 0.0});
    return c;
}

// Converts a chain into an Orocos KDL chain: a fixed first segment holds
// the part of link 0 before its joint; segment j + 1 turns or slides about z
// and carries TransZ(d_j) and the fixed part of link j + 1. Link inertias
// are moved into the KDL tip frames; tool and payload join the last body.
inline KDL::Frame toKdl(const Eigen::Matrix4d& m) {
    KDL::Frame f;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) f.M(i, j) = m(i, j);
        f.p(i) = m(i, 3);
    }
    return f;
}

inline KDL::Chain toKdlChain(const Chain& chain, double loadMass = 0.0,
                             const Eigen::Vector3d& loadCog = Eigen::Vector3d::Zero()) {
    const unsigned int n = chain.getNrOfSegments();
    auto fixedPart = [&](unsigned int k) -> Eigen::Matrix4d {
        const Segment& s = chain.getSegment(k);
        return rotY(s.beta) * rotX(s.DH[1]) * trans(s.DH[0], 0, 0) * rotZ(s.DH[3]);
    };
    KDL::Chain out;
    out.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::Fixed), toKdl(fixedPart(0))));
    for (unsigned int j = 0; j < n; ++j) {
        const Segment& s = chain.getSegment(j);
        Eigen::Matrix4d next = Eigen::Matrix4d::Identity();
        if (j + 1 < n) next = fixedPart(j + 1);
        Eigen::Matrix4d tip = trans(0, 0, s.DH[2]) * next;
        const LinkDyParam& p = s.linkParam;
        KDL::RotationalInertia Ic(p.tensor(0, 0), p.tensor(1, 1), p.tensor(2, 2), p.tensor(0, 1),
                                  p.tensor(0, 2), p.tensor(1, 2));
        KDL::RigidBodyInertia I(p.mass, KDL::Vector(p.cog[0], p.cog[1], p.cog[2]), Ic);
        if (j + 1 == n && loadMass > 0.0)
            I = I + KDL::RigidBodyInertia(loadMass,
                                          KDL::Vector(loadCog[0], loadCog[1], loadCog[2]));
        const KDL::Joint joint(s.joint.type == Joint::Prismatic ? KDL::Joint::TransZ
                                                                : KDL::Joint::RotZ);
        out.addSegment(KDL::Segment(joint, toKdl(tip), toKdl(next.inverse()) * I));
    }
    return out;
}

// Arm angle of a seven-axis arm from the shoulder, elbow and wrist points of
// the twist-free current rows: the signed angle about S-W from the vertical
// to the elbow, both projected onto the plane normal to S-W.
inline double referenceArmAngle(const Chain& chain, const Vec10& q) {
    Chain straight = chain;
    straight.setBeta(v::kdl::Vector7(), v::kdl::Vector7());
    straight.setChainType(Chain::SevenAxis);
    const Eigen::Vector3d S = referencePose(straight, q, 1).block<3, 1>(0, 3);
    const Eigen::Vector3d E = referencePose(straight, q, 4).block<3, 1>(0, 3);
    const Eigen::Vector3d W = referencePose(straight, q, 7).block<3, 1>(0, 3);
    const Eigen::Vector3d sw = (W - S).normalized();
    const Eigen::Vector3d e = (E - S) - (E - S).dot(sw) * sw;
    const Eigen::Vector3d up = Eigen::Vector3d::UnitZ() - Eigen::Vector3d::UnitZ().dot(sw) * sw;
    return std::atan2(sw.dot(up.cross(e)), up.dot(e));
}

}  // namespace kdltest
