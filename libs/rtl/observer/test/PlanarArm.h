#pragma once
// A two-link arm moving in the x-y plane of its base (both joint axes along
// z), with a tool and a payload carried by the second link, and the closed
// form of its Lagrange equations written out by hand: the independent
// reference for the dynamics observers' tests. Gravity acts along -y.
#include <array>
#include <cmath>

#include "kdl/Chain.h"
#include "kdl/DyParam.h"
#include "kdl/Segment.h"
#include "mbl/Constants.h"

namespace v::rtl::planar {

struct PlanarArm {
    // Link 1: mass, centre of mass along its x axis, inertia about z at the
    // centre of mass; link 2 likewise, hinged at distance l1 along link 1.
    double m1 = 4.0, c1 = 0.18, i1 = 0.05;
    double l1 = 0.45;
    double m2 = 2.5, c2 = 0.2, i2 = 0.03;
    // Tool mass on link 2's x axis (in link 2's frame), payload
    // mass at the TCP: tcpX along link 2, the TCP frame turned by pi about z,
    // the payload's centre of mass at -payloadOffset along the TCP's x, so
    // at tcpX + payloadOffset along link 2.
    double toolMass = 0.6, toolX = 0.3;
    double payloadMass = 1.4, tcpX = 0.38, payloadOffset = 0.05;
    double g0 = 9.81;  // m/s^2, along -y

    double payloadX() const { return tcpX + payloadOffset; }

    // The chain carries tool and payload as one point mass at their common
    // centre of mass.
    double loadMass() const { return toolMass + payloadMass; }
    double loadX() const { return (toolMass * toolX + payloadMass * payloadX()) / loadMass(); }

    // The second body (link 2 with the load): mass, first moment and inertia
    // about joint 2, all along link 2's x axis.
    double mass2() const { return m2 + loadMass(); }
    double moment2() const { return m2 * c2 + loadMass() * loadX(); }
    double inertia2() const { return i2 + m2 * c2 * c2 + loadMass() * loadX() * loadX(); }
    double inertia1() const { return i1 + m1 * c1 * c1; }

    std::array<std::array<double, 2>, 2> massMatrix(double q2) const {
        const double s = moment2() * l1 * std::cos(q2);
        const double m11 = inertia1() + mass2() * l1 * l1 + inertia2() + 2.0 * s;
        const double m12 = inertia2() + s;
        return {{{m11, m12}, {m12, inertia2()}}};
    }
    std::array<double, 2> gravity(double q1, double q2) const {
        const double c12 = std::cos(q1 + q2);
        return {g0 * ((m1 * c1 + mass2() * l1) * std::cos(q1) + moment2() * c12), g0 * moment2() * c12};
    }
    std::array<double, 2> coriolis(double q2, double qd1, double qd2) const {
        const double h = moment2() * l1 * std::sin(q2);
        return {-h * (2.0 * qd1 * qd2 + qd2 * qd2), h * qd1 * qd1};
    }
    std::array<double, 2> torque(const std::array<double, 2>& q, const std::array<double, 2>& qd,
                                 const std::array<double, 2>& qdd) const {
        const auto M = massMatrix(q[1]);
        const auto G = gravity(q[0], q[1]);
        const auto C = coriolis(q[1], qd[0], qd[1]);
        return {M[0][0] * qdd[0] + M[0][1] * qdd[1] + C[0] + G[0], M[1][0] * qdd[0] + M[1][1] * qdd[1] + C[1] + G[1]};
    }

    // The two links as a modified-DH chain without tool or payload.
    v::kdl::Chain chain() const {
        v::kdl::LinkDyParam link1 = v::kdl::LinkDyParam::Zero();
        link1.mass = m1;
        link1.cog = v::kdl::Vector3{c1, 0.0, 0.0};
        link1.tensor(0, 0) = 0.2;  // off-plane inertia must not matter
        link1.tensor(1, 1) = 0.3;
        link1.tensor(2, 2) = i1;
        v::kdl::LinkDyParam link2 = v::kdl::LinkDyParam::Zero();
        link2.mass = m2;
        link2.length = v::kdl::Vector3{l1, 0.0, 0.0};
        link2.cog = v::kdl::Vector3{c2, 0.0, 0.0};
        link2.tensor(0, 0) = 0.1;
        link2.tensor(1, 1) = 0.15;
        link2.tensor(2, 2) = i2;
        const v::kdl::Joint joint(v::kdl::Joint::Revolute, 2.0 * v::mbl::PI, -2.0 * v::mbl::PI);
        v::kdl::Chain c;
        c.addSegment(v::kdl::Segment(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, v::kdl::Segment::DHModified, joint, link1));
        c.addSegment(v::kdl::Segment(l1, 0, 0, 0, 0, l1, 0, 0, 0, 0, v::kdl::Segment::DHModified, joint, link2));
        return c;
    }
    // TCP six-vector (x, y, z, rx, ry, rz) and the tool and payload bodies
    // that place the masses above.
    v::kdl::Vector6 tcp() const { return v::kdl::Vector6{tcpX, 0.0, 0.0, 0.0, 0.0, v::mbl::PI}; }
    v::kdl::RigidBodyDyParam tool() const {
        v::kdl::RigidBodyDyParam b;
        b.mass = toolMass;
        b.cog = v::kdl::Vector3{toolX, 0.0, 0.0};
        return b;
    }
    v::kdl::RigidBodyDyParam payload() const {
        v::kdl::RigidBodyDyParam b;
        b.mass = payloadMass;
        b.cog = v::kdl::Vector3{-payloadOffset, 0.0, 0.0};
        return b;
    }
    v::kdl::Chain loadedChain() const {
        v::kdl::Chain c = chain();
        c.UpdateTcp(tcp(), tool(), payload());
        return c;
    }
};

}  // namespace v::rtl::planar
