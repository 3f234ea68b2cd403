#pragma once
// The limit set the motion controller rebuilds every planning cycle from the
// robot's live safety limits and hands to every planner (mm, deg, s; torques
// in N m and power in W, unconverted). A trivially copyable value, all zero
// until filled; fields the controller does not fill stay zero. The planners
// copy it whole; no threading of its own.
#include "mbl/Matrix.h"

namespace v {
namespace rtl {

constexpr int kSafetyToolFrames = 4;
constexpr int kEAxisLimitSchemes = 3;
constexpr int kVirtualEAxisLimitSchemes = 9;
constexpr int kEAxisLimitAxes = 3;

// Per-joint limits, joints 1 to 6 filled.
struct TrajPlanJointLimit {
    v::mbl::Vector10 reserved;
    v::mbl::Vector10 jointSpeedLimit;   // deg/s
    v::mbl::Vector10 jointAccLimit;     // deg/s^2
    v::mbl::Vector10 jointTorqueLimit;  // N m
};

// Limits of the up to three axes of one external-axis scheme; mm or deg by
// the axis type.
struct TrajPlanEAxisLimit {
    double reserved[kEAxisLimitAxes] = {};
    double speed[kEAxisLimitAxes] = {};
    double acc[kEAxisLimitAxes] = {};
};

class TrajPlanLimit {
public:
    double reserved0[4] = {};
    double tcpSpeedLimit = 0.0;  // mm/s
    // Three equal values (TCP acceleration limit times the posture factor).
    double postureLimits[3] = {};
    double tcpAccLimit = 0.0;  // mm/s^2
    double reserved1[3] = {};
    double elbowSpeedLimit = 0.0;  // mm/s
    double reserved2[3] = {};
    // Three safety tool frames x, y, z, rx, ry, rz (zero when not enabled);
    // the fourth is always zero.
    double safetyToolFrames[kSafetyToolFrames][6] = {};
    TrajPlanJointLimit jointLimit;
    TrajPlanEAxisLimit eaxisLimit[kEAxisLimitSchemes];
    // Only axis 0 of each virtual scheme is used.
    TrajPlanEAxisLimit virtualEAxisLimit[kVirtualEAxisLimitSchemes];
    double powerLimit = 0.0;  // W
};

}  // namespace rtl
}  // namespace v
