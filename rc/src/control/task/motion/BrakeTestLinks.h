#pragma once
// What the brake test needs from the motion controller, which lives above
// the task layer: the joint its brake-test mode puts under torque control,
// and its requested and current modes. The motion controller implements the
// interface and registers here once at start-up. Nothing registered means
// the test cannot hold a joint on its torque: the test then ends as an error
// before it moves anything.
//
// Ownership: the pointer is not owned; the registered object outlives the
// cycles. Threading: set before the cycles start; read and called from the
// slow cycle's thread (16 ms): implementations must not block or allocate.
#include <atomic>

namespace rc::control {

class BrakeTestMotionControl {
public:
    // Modes of the motion controller as the brake test uses them.
    enum Mode : int {
        kPositionMode = 0,   // every joint follows the planner's set-point
        kBrakeTestMode = 6,  // the test joint on its torque command, the others on position
    };

    virtual ~BrakeTestMotionControl() = default;
    // The joint (0-based) that the brake-test mode puts under torque control.
    virtual void setTargetBrakeTestAxis(int axis) = 0;
    // The mode in force; it follows the requested one within a few ticks.
    virtual int currentMode() const = 0;
    virtual void requestMode(int mode) = 0;
};

class BrakeTestLinks {
public:
    BrakeTestLinks() = delete;

    static void setMotionControl(BrakeTestMotionControl* control) { s_motion.store(control); }
    static BrakeTestMotionControl* motionControl() { return s_motion.load(std::memory_order_acquire); }

private:
    static inline std::atomic<BrakeTestMotionControl*> s_motion{nullptr};
};

}  // namespace rc::control
