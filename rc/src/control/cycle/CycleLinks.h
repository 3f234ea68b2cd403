#pragma once
// What the cycles call in controllers and devices that live above or beside
// them (the motion controller's planning step, the bus device control, the
// tool board): narrow interfaces that those owners implement, and one
// registration point for each. The arm cycle calls the motion command
// controller itself (GlobalValue::s_move_control) for the set-point
// hand-over and the stop reaction's re-synchronisation, and the seam
// tracker (GlobalValue::s_path_track_control) with the set-point it took. The
// start-up registers the links before the clock starts and never replaces
// them while the cycles run; the objects outlive the cycles.
//
// A link left empty takes the nothing-configured branch: the cycle skips the
// step (never reports it as done) and the cycle's configuration logs once
// that the step is not available yet.
//
// Every operation here is called on a real-time thread: implementations
// must not allocate, block or log synchronously.
#include <atomic>
#include <memory>
#include <string>

namespace rc::control {

class Task;

// The motion controller's 16 ms steps, run by the slow cycle.
class SlowMotionStep {
public:
    // One planning step; 0 on success.
    virtual int executeSlow() = 0;
    // One step of the recovery planner that leads back onto a path a
    // safety stop interrupted; 0 on success.
    virtual int moveRecoveryExecute() = 0;
    // Hands this run's trajectory and online planner diagnosis records to
    // their rings (dropped silently when a ring is full).
    virtual void recordDiagnosis() = 0;
    // The reset the arm cycle has asked for, if any, before this run's task
    // and planning steps; a step that takes no requests keeps the default.
    virtual void takeResetRequest() {}

protected:
    ~SlowMotionStep() = default;
};

// A controller the arm cycle initialises on its first tick and executes on
// every later tick (the impedance/hand-guiding controller).
class FastControlStep {
public:
    virtual void init() = 0;
    virtual void execute() = 0;
    // Drops what the controller was doing after a safety stop; a controller
    // without such state keeps the default.
    virtual void reset() {}
    // The controller's active and requested mode (0 follows the planner, 5
    // zero force); a controller without modes stays in mode 0.
    virtual int activeMode() const { return 0; }
    virtual void requestMode(int) {}

protected:
    ~FastControlStep() = default;
};

// The drives and the safety board as the state machine and the monitors
// read them.
class DriveStatusSource {
public:
    // Axis status of a joint (0-based): 0 off, 1 powered, 2 enabled, 3 error.
    virtual int axisStatus(int joint) = 0;
    // Power status of the first safety-board control.
    virtual int safetyPowerStatus() = 0;
    // Slave type of the first safety control's board (7 and 10: five-in-one).
    virtual int safetyBoardType() = 0;

protected:
    ~DriveStatusSource() = default;
};

// The tool board's LED, recomputed from scratch at every call.
class ToolLedAction {
public:
    virtual void ledLightAction(const std::shared_ptr<Task>& task) = 0;

protected:
    ~ToolLedAction() = default;
};

struct CycleLinks {
    static std::atomic<SlowMotionStep*> s_move_control;
    static std::atomic<FastControlStep*> s_motion_controller;
    static std::atomic<DriveStatusSource*> s_buscontrol;
    static std::atomic<ToolLedAction*> s_toolboard_led;
};

}  // namespace rc::control
