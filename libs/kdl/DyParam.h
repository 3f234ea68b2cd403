#pragma once
// Dynamic parameter records of joints and links: plain values without heap
// members, so segments and chains copy them freely.
#include "kdl/KdlTypes.h"

namespace v {
namespace kdl {

// Friction coefficients of one joint. c[0..3]: constant, linear, quadratic
// and cubic terms of the friction torque over the joint speed in deg/s;
// c[4..7] travel with the joint but no chain solver reads them.
struct FricCoe {
    double c[8] = {};
    static FricCoe Zero();
};

struct JointDyParam {
    FricCoe fricCoe;
    double rotorInertia = 0.0;    // multiplies the acceleration of the joint dynamics
    double transStiffness = 0.0;  // times the position difference across the transmission
    double transDamping = 0.0;    // times the velocity difference across the transmission
    double ratio = 0.0;           // divides the friction torque when greater than 1e-4
    static JointDyParam Zero();
};

// Spring balance cylinder on a slider-crank: crank length l_ab (m), spring
// rate k (N/m), preload f0 (N), rod-to-crank length ratio a. Counts only when
// a is greater than 1e-6.
struct BalanceCylinder {
    double l_ab = 0.0;
    double k = 0.0;
    double f0 = 0.0;
    double a = 0.0;
    static BalanceCylinder Zero();
};

struct LinkDyParam {
    double mass = 0.0;  // kg
    Vector3 length;     // origin of the link's frame in the previous frame (m)
    Vector3 cog;        // centre of mass in the link's frame (m)
    Matrix3 tensor;     // inertia about the centre of mass, link axes (kg m^2)
    BalanceCylinder cylinder;
    static LinkDyParam Zero();
};

static_assert(sizeof(FricCoe) == 8 * sizeof(double), "FricCoe is 8 doubles");
static_assert(sizeof(JointDyParam) == 12 * sizeof(double), "JointDyParam is 12 doubles");
static_assert(sizeof(BalanceCylinder) == 4 * sizeof(double), "BalanceCylinder is 4 doubles");
static_assert(sizeof(LinkDyParam) == 20 * sizeof(double), "LinkDyParam is 20 doubles");

}  // namespace kdl
}  // namespace v
