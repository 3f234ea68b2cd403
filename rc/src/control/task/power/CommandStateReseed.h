#pragma once
// Makes the robot state's commands start from where the arm stands: the
// commanded joint positions and Cartesian pose take the measured values, the
// rates and corrections are cleared, and the controllers restart from there.
// Power-on and enable do it before a drive may follow a command, so that the
// first set-point a drive sees is its own position.
//
// Ownership: nothing is owned; the robot state lives for the process.
// Threading: the enable task calls it on the arm cycle's thread, the
// power-on task on the bus controller's thread while the drives only hold
// their power (no drive follows a command then). No allocation, no lock,
// except the power-on's external axes, which copy the scheme lists (a short
// lock, off the cycles); the first call may log once that a controller is
// missing.
namespace rc::control {

class RobotState;
struct EAxisSchemeView;

class CommandStateReseed {
public:
    CommandStateReseed() = delete;

    // One joint (0-based; ignored beyond the state's joint slots): the
    // commanded position takes the measured one; commanded velocity,
    // acceleration and torque and the position and velocity offsets are 0.
    static void joint(RobotState& state, int index);
    // The commanded pose takes the measured flange pose, the two force
    // commands take the model's flange and base forces, the commanded
    // velocity and acceleration are 0. clearOffsets (power-on) also clears
    // the Cartesian offsets and the vector that goes with them.
    static void cartesian(RobotState& state, bool clearOffsets);
    // The external-axis rows of the schemes in `view`: for every axis below
    // a configured scheme's axis count (row 3 s + k) the commanded position
    // takes the measured one. `enable` also zeroes those rows' commanded
    // velocity and acceleration and seeds every virtual scheme that has its
    // axis (row v) the same way. Rows of no axis are left alone.
    static void externalAxes(RobotState& state, const EAxisSchemeView& view, bool enable);
    // The enable's seed, on the arm cycle: the cycle's view of the lists.
    static void externalAxesOnEnable(RobotState& state);
    // The power-on's seed, off the cycles: a copy of the lists as published.
    static void externalAxesOnPowerOn(RobotState& state);
    // The motion command controller, then the motion controller.
    static void restartControllers();
    // The live robot state, or null (logged once) before the start-up made it.
    static RobotState* liveState();
};

}  // namespace rc::control
