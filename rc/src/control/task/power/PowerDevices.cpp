/*
 * Gives the power tasks access to the devices and carries out the switching sequences on them.
 * Each entry point that needs a device fetches the bus controls afresh and does nothing, or
 * returns null, while they do not exist. The sequences run over the joints that have a drive and
 * then write the tool board's flag. They ignore the results of the drive calls, so a caller that
 * needs confirmation has to repeat them or watch the robot state.
 */
#include "control/task/power/PowerDevices.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/task/TaskLog.h"

namespace rc::control {

namespace {

using v::busdevice::BusControl;

// Separate flags, so that the message about missing bus controls does not suppress the later one
// about a missing safety board.
std::atomic<bool> s_said_bus{false};
std::atomic<bool> s_said_safety{false};

using tasklog::notAvailableOnce;

BusControl* bus() {
    BusControl* b = GlobalValue::s_buscontrol;
    if (b == nullptr) notAvailableOnce(s_said_bus, "BusControl (bus device controls)");
    return b;
}

// The joints that have a drive: the joint count, cut to the drives built.
std::size_t jointDrives(const BusControl& b) {
    // A negative count is raised to 0 before the cast; as an unsigned value it would become huge
    // and select every drive built.
    const int joints = std::max(0, GlobalValue::s_joint_count.load(std::memory_order_relaxed));
    return std::min(static_cast<std::size_t>(joints), b.axis_controls.size());
}

void setToolPower(const BusControl& b, bool on) {
    if (!b.tcp_controls.empty() && b.tcp_controls.front() != nullptr)
        b.tcp_controls.front()->powered.store(on, std::memory_order_relaxed);
}

}  // namespace

v::busdevice::SafetyControl* PowerDevices::safety() {
    BusControl* b = bus();
    if (b == nullptr) return nullptr;
    v::busdevice::SafetyControl* first = b->firstSafetyControl();
    if (first == nullptr) notAvailableOnce(s_said_safety, "SafetyControl (safety board)");
    return first;
}

// Not cut to the drives built: with 6 joints and 4 drives this returns 6 and axis(4) is null, so
// callers must test the pointer.
int PowerDevices::jointCount() { return std::max(0, GlobalValue::s_joint_count.load(std::memory_order_relaxed)); }

v::busdevice::AxisControl* PowerDevices::axis(int index) {
    BusControl* b = bus();
    // The sign is tested before the cast, so a negative index cannot pass as a large unsigned one.
    if (b == nullptr || index < 0 || static_cast<std::size_t>(index) >= b->axis_controls.size()) return nullptr;
    return b->axis_controls[static_cast<std::size_t>(index)];
}

void PowerDevices::powerOffSequence() {
    BusControl* b = bus();
    if (b == nullptr) return;
    const std::size_t n = jointDrives(*b);
    for (std::size_t i = 0; i < n; ++i) {
        v::busdevice::AxisControl* axis = b->axis_controls[i];
        // The drive is taken out of operation before its power is removed.
        axis->disable();
        axis->reset();
        axis->switchPower(false);
    }
    setToolPower(*b, false);
}

void PowerDevices::switchJointsOn() {
    BusControl* b = bus();
    if (b == nullptr) return;
    const std::size_t n = jointDrives(*b);
    for (std::size_t i = 0; i < n; ++i) b->axis_controls[i]->switchPower(true);
    setToolPower(*b, true);
}

void PowerDevices::switchJointsOff() {
    BusControl* b = bus();
    if (b == nullptr) return;
    const std::size_t n = jointDrives(*b);
    for (std::size_t i = 0; i < n; ++i) {
        b->axis_controls[i]->reset();
        b->axis_controls[i]->switchPower(false);
    }
    setToolPower(*b, false);
}

void PowerDevices::setToolBoardPower(bool on) {
    if (BusControl* b = bus()) setToolPower(*b, on);
}

}  // namespace rc::control
