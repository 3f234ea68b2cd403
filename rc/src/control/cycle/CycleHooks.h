#pragma once
// What the cycles call in controllers and devices that live above or beside
// them (the motion controller, path-track control, the bus device control,
// the tool board): narrow interfaces that those owners implement, and one
// registration point for each. The start-up registers them before the clock
// starts and never replaces them while the cycles run; the objects outlive
// the cycles.
//
// A hook left empty takes the nothing-configured branch: the cycle skips the
// step (never reports it as done) and the cycle's configuration logs once
// that the step is not available yet.
//
// Every operation here is called on a real-time thread: implementations
// must not allocate, block or log synchronously.
#include <atomic>
#include <memory>
#include <string>

namespace rc::control {

class PlanResult;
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

protected:
    ~SlowMotionStep() = default;
};

// The motion command controller's 4 ms side, run by the arm cycle.
class MoveControlFastStep {
public:
    // Takes the set-point of this tick into `point`; 0 on success.
    virtual int executeFast(PlanResult& point) = 0;
    // Runs the path operations due at `point`; 0 on success.
    virtual int executeOp(PlanResult& point) = 0;
    virtual bool getPathTrackStatus() = 0;
    virtual bool getMoveTaskExecutingStatus() = 0;
    virtual bool getMoveVibrationControlStatus() = 0;
    // Re-synchronises the controller with the present robot state after a
    // stop wrote the set-points.
    virtual void config() = 0;

protected:
    ~MoveControlFastStep() = default;
};

// Forwards the arm cycle's calls to the motion command controller, so that
// the start-up can register the controller without the cycles depending on
// its library: CycleHooks::s_move_control_fast = &link, with
// MoveControlFastLink<MoveControlNew> link(controller). Owned by the
// start-up, like the controller it points to.
template <class Controller>
class MoveControlFastLink final : public MoveControlFastStep {
public:
    explicit MoveControlFastLink(Controller* controller) : controller_(controller) {}
    int executeFast(PlanResult& point) override { return controller_->executeFast(point); }
    int executeOp(PlanResult& point) override { return controller_->executeOp(point); }
    bool getPathTrackStatus() override { return controller_->getPathTrackStatus(); }
    bool getMoveTaskExecutingStatus() override { return controller_->getMoveTaskExecutingStatus(); }
    bool getMoveVibrationControlStatus() override { return controller_->getMoveVibrationControlStatus(); }
    void config() override { controller_->config(); }

private:
    Controller* controller_;
};

// A controller the arm cycle initialises on its first tick and executes on
// every later tick (the impedance/hand-guiding controller, path-track
// control).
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

struct CycleHooks {
    static std::atomic<SlowMotionStep*> s_move_control;
    static std::atomic<MoveControlFastStep*> s_move_control_fast;
    static std::atomic<FastControlStep*> s_motion_controller;
    static std::atomic<FastControlStep*> s_path_track_control;
    static std::atomic<DriveStatusSource*> s_buscontrol;
    static std::atomic<ToolLedAction*> s_toolboard_led;
};

}  // namespace rc::control
