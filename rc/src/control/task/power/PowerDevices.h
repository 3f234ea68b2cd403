#pragma once
// What the power tasks do to the devices: the safety board through which the
// arm's power is switched, the joint drives in joint order and the tool
// board's power flag, all reached through GlobalValue::s_buscontrol.
//
// Until the start-up has built the bus controls (or when the topology has no
// safety board) there is nothing to switch: safety() is null, which the tasks
// treat as a board that never reports the change, and a line "... not
// available yet" is logged once per process.
//
// Ownership: nothing is owned; the controls live for the process.
// Threading: called from the arm cycle (every 4 ms) and from the bus
// controller's thread; after the first call nothing here allocates, locks or
// logs. The flags written are plain process-wide values (last writer wins).
namespace v::busdevice {
class AxisControl;
class SafetyControl;
}

namespace rc::control {

class PowerDevices {
public:
    PowerDevices() = delete;

    // The robot's safety board control, or null when there is none yet.
    static v::busdevice::SafetyControl* safety();

    // The arm's joint count (never negative).
    static int jointCount();
    // The drive control of joint index (0-based), or null when the joint has
    // no drive (or there are no bus controls yet).
    static v::busdevice::AxisControl* axis(int index);

    // For every joint in order: disable, reset, switch the drive's power off;
    // then the tool board's power flag is cleared.
    static void powerOffSequence();

    // Every joint's drive power on, then the tool board's power flag set.
    static void switchJointsOn();
    // For every joint in order: reset, switch the drive's power off; then
    // the tool board's power flag is cleared (no disable step first).
    static void switchJointsOff();
    // The tool board's power flag: while set, the bus cycle exchanges the
    // board's process data.
    static void setToolBoardPower(bool on);
};

}  // namespace rc::control
