#pragma once
// What the arm cycle's software safety functions remember between ticks:
// one ArmMonitorMemory per arm monitor (the legacy board's, the five-in-one
// board's and its recovery variant, each independent), and the edge
// triggers and volumes that the three monitors share (ArmMonitorShared).
//
// Ownership and threading: plain values held by the one ArmCycle6 for the
// life of the process, touched only by its real-time thread inside the
// safety-board monitor step. Everything is fixed-size and built before the
// first tick; a tick never allocates here.
#include <array>
#include <cstddef>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "control/base/EdgeTrigger.h"
#include "mbl/SpaceShape.h"
#include "common/ArmJoints.h"

namespace rc::control {

struct ArmMonitorMemory {
    static constexpr std::size_t kLimitSlots = v::common::kRecordJoints;
    static constexpr std::size_t kTools = 3;
    static constexpr std::size_t kJoints = v::common::kArmJoints;

    bool started = false;  // the latch below was filled from the model
    double safety_home_timer = 0.0;  // s in the home band
    std::array<double, kLimitSlots> active_joint_low_lim{};
    std::array<double, kLimitSlots> active_joint_high_lim{};
    std::array<double, kLimitSlots> active_joint_speed_lim{};
    std::array<double, kLimitSlots> active_joint_force_lim{};  // kept with the others, never compared
    double active_tool_vel_lim = 0.0;
    double active_elbow_vel_lim = 0.0;
    double active_manual_tool_vel_lim = 0.0;
    int last_safety_state = 0;
    double safety_state_trans_timer = 1.0;  // s since the state left Run, held at 1
    double op_mode_trans_timer = 1.0;       // s since automatic mode was left, held at 1
    bool manual_tool_vel_lim_active = true;
    // Seconds a speed has stayed above its limit plus tolerance.
    double max_flange_vel_timer = 0.0;
    std::array<double, kTools> max_tcp_vel_timer{};
    std::array<double, kTools> manual_vel_timer{};
    double elbow_vel_timer = 0.0;
    double elbow_manual_vel_timer = 0.0;
    std::array<double, kJoints> joint_vel_limit_timer{};
    double backlash = 0.0;  // m, legacy plane margin
};

// The monitor watches what the safety board's parameters configure.
struct ArmMonitorShared {
    using Board = v::busdevice::SafetyFunctionParams5in1;
    static constexpr std::size_t kTools = Board::kTcpCount;
    static constexpr std::size_t kSpheresPerTool = Board::kSpheresPerTcp;
    static constexpr std::size_t kZones = Board::kZoneCount;
    static constexpr std::size_t kOrientationZones = Board::kOrientationZoneCount;
    static constexpr std::size_t kJoints = v::common::kArmJoints;

    using Trigger = EdgeTrigger<bool>;

    // Every trigger reports rising edges only and starts primed with false.
    ArmMonitorShared() {
        forEachTrigger([](Trigger& t) {
            t.mode = Trigger::kRising;
            t(false);
        });
    }

    template <class F>
    void forEachTrigger(F f) {
        f(flangeSpeed);
        f(elbowSpeed);
        f(elbowManualSpeed);
        for (Trigger& t : tcpSpeed) f(t);
        for (Trigger& t : tcpManualSpeed) f(t);
        for (Trigger& t : flangeZone) f(t);
        for (Trigger& t : elbowZone) f(t);
        for (Trigger& t : flangeOrientation) f(t);
        for (auto& tool : toolZone)
            for (auto& zone : tool)
                for (Trigger& t : zone) f(t);
        for (auto& tool : toolOrientation)
            for (Trigger& t : tool) f(t);
        for (Trigger& t : jointUpper) f(t);
        for (Trigger& t : jointLower) f(t);
        for (Trigger& t : jointSpeed) f(t);
    }

    Trigger flangeSpeed;
    std::array<Trigger, kTools> tcpSpeed;
    std::array<Trigger, kTools> tcpManualSpeed;
    Trigger elbowSpeed;
    Trigger elbowManualSpeed;
    std::array<Trigger, kZones> flangeZone;
    std::array<std::array<std::array<Trigger, kSpheresPerTool>, kZones>, kTools> toolZone;
    std::array<Trigger, kZones> elbowZone;
    std::array<Trigger, kOrientationZones> flangeOrientation;
    std::array<std::array<Trigger, kOrientationZones>, kTools> toolOrientation;
    std::array<Trigger, kJoints> jointUpper;
    std::array<Trigger, kJoints> jointLower;
    std::array<Trigger, kJoints> jointSpeed;

    // Volumes: the monitored points as spheres, and each safety zone's shape
    // (loaded from the configuration on the tick it is tested).
    std::array<v::mbl::Sphere, kTools> toolSphere;
    v::mbl::Sphere flangeSphere;
    v::mbl::Sphere elbowSphere;
    std::array<v::mbl::SpaceShape, kZones> zoneShape;
    v::mbl::SpaceShapeCalculator calculator;
};

}  // namespace rc::control
