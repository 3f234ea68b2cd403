#pragma once
// Common ground of the Cartesian segments that run one path axis (mm), the
// RPY increment from the start orientation (axes 1 to 3), the arm angle of
// a seven-axis arm and the external axes, every axis synchronised to one
// lead axis: the steps they take alike while planning and every cycle.
//
// Ownership: the kind's path result block (`pathOut`) and the path handed
// over with setTrajPath belong to the segment and are deleted with it.
// Threading: none of its own; driven by the planner's planning thread. The
// per-cycle steps here allocate nothing and do not block.
#include "mbl/Matrix.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "mbl/Lengths.h"

namespace v {
namespace tpl {

class CartesianSegmentNew : public TrajectoryBaseNew {
public:
    CartesianSegmentNew(const CartesianSegmentNew&) = delete;
    CartesianSegmentNew& operator=(const CartesianSegmentNew&) = delete;
    ~CartesianSegmentNew() override;

    int getCurrentTrajInterpPhase() override;

protected:
    // A dof of 7 adds the arm-angle axis to the main axes; the base itself
    // always works with six degrees of freedom.
    explicit CartesianSegmentNew(unsigned dof);

    // Axes planned until the first move start decides (every axis with the
    // external ones).
    static constexpr unsigned kAllAxes = 19;
    // The path axis never plans with a softer jerk than this (mm/s^3).
    static constexpr double kPathJerkFloor = 15000.0;
    // A target speed missed by more than this needs a steeper law to slow
    // down.
    static constexpr double kMissedSpeed = 0.001;
    static constexpr double kSteeperJerkFactor = 10.0;
    // A start acceleration above the limit is kept when the jerk brings it
    // down within this many milliseconds per cycle.
    static constexpr double kAccAllowanceUnit = 0.001;
    // The path only takes the lead back from an orientation, arm-angle or
    // external axis when it is at least this long (mm) and both laws last
    // longer than this (s).
    static constexpr double kMinLeadPathLength = 2.0;
    static constexpr double kMinLeadDuration = 0.004;
    // Coefficients below this mean the axis does not move.
    static constexpr double kNoMotionCoef = 1e-9;
    // Below this the resume offset is no offset at all (mm).
    static constexpr double kResumeOffsetBound = 0.001;

    // A replan keeps the geometry: a resume offset still pending on the
    // path lead is taken off what has been travelled.
    void takeBackResumeOffset();
    // Lowers axis i's end speed to what its law can reach over the rest of
    // its length from its start state; one that would miss a lower end
    // speed by more than kMissedSpeed is planned again with a steeper jerk,
    // which the axis then keeps. A failed check sets chkFailed.
    void limitEndSpeedToReachable(unsigned i);
    // Plans the orientation axes (1 to 3) from pathInput and clears what
    // they have travelled.
    void planOrientationAxes();
    // Hands the lead back to the path axis with its law stretched by r (the
    // path's duration over the lead's).
    void stretchPathToLead(double r);
    // Plans the lead axis again at top speed `speed`; errorCode tells the
    // outcome and the interpolation starts over.
    void replanLeadAt(double speed);

    // The orientation axes at lead state (s, ds, dds).
    void oriIncrementAt(double s, double ds, double dds, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                        v::mbl::Vector3& acc) const;
    // The same one output cycle back at constant speed, as the previous
    // orientation a constraint sees for a lead value given from outside.
    void oriIncrementOneCycleBack(double s, double ds, v::mbl::Vector3& rpy, v::mbl::Vector3& rate) const;
    // Position, orientation and their rates into the first six of st.
    static void writePose(StateNew& st, const v::mbl::Vector3& p, const v::mbl::Vector3& rpy,
                          const v::mbl::Vector3& vel, const v::mbl::Vector3& rate, const v::mbl::Vector3& acc,
                          const v::mbl::Vector3& rpyAcc);
    // The arm angle and its rates at lead state (s, ds, dds).
    void armAngleAt(double s, double ds, double dds, StateNew& st);
    // The first `count` external axes at lead state (s, ds, dds).
    void externalAxesAt(unsigned count, double s, double ds, double dds, StateNew& st) const;
    // Every one of the first `count` motion axes follows the lead: travelled
    // length and trajectory output.
    void followLead(unsigned count, double s, double ds, double dds);
    // Frames and interpolation kind of a predicted state.
    void stampLookAhead(StateNew& st) const;
    // Orientation and its rate (deg, deg/s) held in a state.
    static v::mbl::Vector3 stateRpy(const StateNew& st);
    static v::mbl::Vector3 stateRpyRate(const StateNew& st);
    // The pose of st (first six, arm angle at 6) and every external axis at
    // lead state (s, ds, dds) into the output vectors (10 onwards).
    void toAxisVectors(const StateNew& st, double s, double ds, double dds, v::mbl::Vector20& pos,
                       v::mbl::Vector20& vel, v::mbl::Vector20& acc) const;

    // out must be a Result; receives the path's current result, or the
    // segment's own block without a path.
    template <class Result>
    void copyPathResult(PathOutputParams* out) const {
        auto* target = dynamic_cast<Result*>(out);
        if (target == nullptr) return;
        const PathOutputParams* source = path != nullptr ? path->getResult() : pathOut;
        const auto* result = dynamic_cast<const Result*>(source);
        if (result != nullptr) *target = *result;
    }
};

}  // namespace tpl
}  // namespace v
