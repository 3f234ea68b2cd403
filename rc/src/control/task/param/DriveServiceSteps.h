#pragma once
// The stepping of one drive service over a range of arm joints, shared by
// the drive-service tasks: every joint's sequence is reset, then advanced in
// passes (one step per joint and pass, 1 ms apart) until one pass finds
// every joint done or a step fails, then reset again. Drives that never
// answer give up after DriveServiceLimits::kServiceTimeoutMs with
// AxisControl::kBadStep.
//
// Threading: the caller's thread (the bus controller's), which it blocks
// while the services run; the joints' drives must exist (driveOfJoint).
#include <chrono>
#include <cstddef>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/task/param/DriveServiceTasks.h"
#include "rtt/Clock.h"

namespace rc::control {

// The brake and drive-service tasks act only while the drives have power
// and the safety board holds no category-1 or category-0 stop.
inline bool drivesMayBeServiced() {
    constexpr int kSafetyStop1 = 8;
    constexpr int kSafetyStop0 = 9;
    const int safety = GlobalValue::s_state_safety.load();
    return GlobalValue::s_state_robot.load() > robot_state::kPoweroff && safety != kSafetyStop1 &&
           safety != kSafetyStop0;
}

// The drive of arm joint `joint` (0-based), null when there is none.
inline v::busdevice::AxisControl* driveOfJoint(int joint) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || joint < 0 || static_cast<std::size_t>(joint) >= bus->axis_controls.size()) return nullptr;
    return bus->axis_controls[static_cast<std::size_t>(joint)];
}

// `step(axis, run, done)` is one call of the service; returns its first
// non-zero result, or 0 once every joint from `first` to `last` is done.
template <class Step>
int stepDriveServices(int first, int last, Step step) {
    using v::busdevice::AxisControl;
    for (int j = first; j <= last; ++j) {
        bool done = false;
        (void)step(*driveOfJoint(j), false, done);
    }
    int result = 0;
    int waited = 0;
    for (;;) {
        bool allDone = true;
        for (int j = first; j <= last && result == 0; ++j) {
            bool done = false;
            result = step(*driveOfJoint(j), true, done);
            if (!done) allDone = false;
        }
        if (result != 0 || allDone) break;
        // Drives that never answer must not hold the bus thread for ever.
        if (waited >= DriveServiceLimits::kServiceTimeoutMs) {
            result = static_cast<int>(AxisControl::kBadStep);
            break;
        }
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(DriveServiceLimits::kPollIntervalMs));
        waited += DriveServiceLimits::kPollIntervalMs;
    }
    for (int j = first; j <= last; ++j) {
        bool done = false;
        (void)step(*driveOfJoint(j), false, done);
    }
    return result;
}

}  // namespace rc::control
