#pragma once
// The offset that carries the tool from one pose to another, for the moves
// that take an offset instead of a target (tool-relative: MoveTcpTask,
// work-object-relative: MoveWobjTask). Every front end that builds such a
// move from two poses uses these, so they agree on what the offset means.
//
// Poses are x, y, z (metres) and rx, ry, rz (radians) with R = Rz Ry Rx.
// Pure functions: no state, no allocation, callable from any thread; any pair
// of finite poses gives a result (angles near a pitch of +-pi/2 follow the
// library's choice of the roll/yaw split).
#include <array>

#include "common/CartesianAxes.h"

namespace rc::control {

using BiasPose = std::array<double, v::common::kCartesianAxes>;

// p2 seen from the frame of p1: translation R1^T (t2 - t1), rotation the RPY
// angles of R1^T R2. p1 (0.1, 0, 0, 0, 0, pi/2) to p2 (0.1, 0.2, 0, 0, 0, pi/2)
// is (0.2, 0, 0, 0, 0, 0): 0.2 m along the tool's own x axis.
void calculateTcpBias(BiasPose p1, BiasPose p2, BiasPose& out);

// The same relative transform expressed back in the axes p1 and p2 are given
// in: translation t2 - t1 whatever the orientations; rotation the RPY angles
// (a, b, c) of R1^T R2 treated as a vector and turned by R1. The work-object
// move undoes that turn with R1^T when it parses the task, so the pair is
// exact; the angle vector itself is not the outer frame's RPY.
void calculateWobjBias(BiasPose p1, BiasPose p2, BiasPose& out);

}  // namespace rc::control
