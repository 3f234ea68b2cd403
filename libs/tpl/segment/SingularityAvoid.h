#pragma once
// Runs a joint-space motion in place of a Cartesian one whose path leads
// into a singular or unreachable region: either a joint stop or a joint
// spline through way points. Not a segment itself; it owns one segment of
// each kind, hands every input to both (so that switching the kind finds
// the inputs in place) and drives only the active one.
//
// Ownership: owns both segments, built once in the constructor (the spline
// segment's span pools, sized for a detour of SingularityOutPut::kRows
// points, take some 3 MB of heap; build this object once and keep it).
// Threading: none of its own; driven by the planner's planning thread.
// excute and the getters run every planning cycle and neither allocate nor
// block.
#include <memory>

#include "tpl/segment/SJointStopCat.h"
#include "tpl/segment/SJointTo6New.h"

namespace v {
namespace tpl {

class SingularityAvoid {
public:
    enum AvoidType : int {
        Stop = 0,
        JointSpline = 1,
    };

    // Throws std::bad_alloc when a segment cannot be built.
    SingularityAvoid();
    SingularityAvoid(const SingularityAvoid&) = delete;
    SingularityAvoid& operator=(const SingularityAvoid&) = delete;
    ~SingularityAvoid();

    // Resets both segments; the active kind stays.
    void reset();
    // Any value other than Stop or JointSpline keeps the active segment.
    void setSingularityAvoidType(AvoidType type);
    // One cycle of the active segment (plan on the first call after new
    // inputs, interpolate after); nothing while none is active.
    void excute();
    // Interpolation status of the active segment (SEG_*); SEG_IDLE while
    // none is active.
    int getInterpStateStatus();
    // Set-point of the active segment; out stays untouched while none is
    // active.
    void getInterpState(StateNew* out);

    void setPathInputParams(const PathInputParams& in);
    void setMotionParams(const MotionInputParams& in);
    void setDefaultMotionParams(const DefaultJointMotion& in);
    void setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart, const MaxEAxisMotion& eaxis);
    // cmd is a MotionCommand.
    void setCmdInputParams(int cmd);
    void setBlendInputParams(const BlendInputParams& in);
    void setVeloScaleInputParams(const VeloScaleInputParams& in);
    void setProtectedStopInputParams(const ProtectedStopInputParams& in);
    void setOpt(bool on);
    void setAccOpt(bool on);
    // Each segment takes max(minimum, cycle) and max(minimum, planCycle).
    void setCycleTime(double cycle, double planCycle, double minimum);

    std::unique_ptr<SJointStopCat> stopTrajectory;
    std::unique_ptr<SJointTo6New> splineTrajectory;
    TrajectoryBaseNew* activeTrajectory = nullptr;

private:
    // Both owned segments, for the setters that reach each of them.
    TrajectoryBaseNew* owned(int index) const;
    static constexpr int kOwned = 2;
};

}  // namespace tpl
}  // namespace v
