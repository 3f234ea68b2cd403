#pragma once
// What the motion option tasks switch in the motion command controller,
// which lives above the task layer: the start-up registers one object that
// forwards to it and never replaces it while the cycles run. The pointer is
// not owned here.
//
// Nothing registered (no controller built): the switch is skipped and
// "... not available yet" is logged once per process.
//
// Threading: set before the cycles start; called from the slow cycle's
// thread, which also plans, so the planner-side options need no lock.
#include <atomic>

namespace v::tpl {
class WeldInputParams;
}

namespace rc::control {

struct RobotMotionPara;
struct WeaveOp;

class MotionOptionTarget {
public:
    virtual ~MotionOptionTarget() = default;
    // The singularity option of the main planner and its solver.
    virtual void switchSingularityControl(bool on) = 0;
    // The main planner's posture option.
    virtual void switchPoseControl(bool on) = 0;
    // Re-applies the motion parameters to the planners.
    virtual void setMotionPara(const RobotMotionPara& para) = 0;
    // The combined-motion (weave) flag, read when a move is parsed.
    virtual void switchCombineMotion(bool on) = 0;
    // The stored weave record and its four triggers.
    virtual void getCombineMotionParams(v::tpl::WeldInputParams& params, WeaveOp& op) = 0;
    // Stores them and hands the record to the main planner.
    virtual void setCombineMotionParams(const v::tpl::WeldInputParams& params, const WeaveOp& op) = 0;
};

class MotionOptionLinks {
public:
    MotionOptionLinks() = delete;

    static void setTarget(MotionOptionTarget* target) { s_target.store(target, std::memory_order_release); }
    static MotionOptionTarget* target() { return s_target.load(std::memory_order_acquire); }

private:
    static std::atomic<MotionOptionTarget*> s_target;
};

}  // namespace rc::control
