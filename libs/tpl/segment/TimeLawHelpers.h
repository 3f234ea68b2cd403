#pragma once
// Two small helpers of the time-law family: the angular velocity between two
// orientations one step apart, and a pair of scaled times.
//
// Free functions at global scope, kept there because callers use them by
// these names. Pure: no state, no allocation, no exceptions; callable from
// any thread.
#include "mbl/Matrix.h"

// Angular velocity (deg/s, base frame) that turns rpy0 into rpy1 (deg, RPY
// type 0) in dt s: the skew part of ((R1 - R0) / dt) R0^T. Zero for a dt
// that is not positive.
void ObtainOriVel(const v::mbl::Vector3& rpy0, const v::mbl::Vector3& rpy1, double dt, v::mbl::Vector3& w);

// For i = 0, 1: (x y + c[i]) d[i], or 0 where d[i] < 1e-12.
v::mbl::Vector2 curTime4DDS(double& x, double& y, const v::mbl::Vector2& c, const v::mbl::Vector2& d);
