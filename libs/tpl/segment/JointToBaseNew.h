#pragma once
// Segment of a joint move: every joint (motion axes 0 to 9) and every
// external axis (motion axes 10 to 18) goes from its start to its target on
// a straight line in joint space, all synchronised to one lead axis so that
// they start and end together. A caller may fix the lead axis by marking an
// axis' request with spare = 1 (within 0.001).
//
// Ownership: the segment owns its joint result block (`pathOut`) and the
// JointNew handed over with setTrajPath, and deletes both with itself.
// Threading: none of its own; driven by the planner's planning thread.
// Planning and the per-cycle steps allocate nothing.
#include "tpl/path/JointOutputParams.h"
#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace tpl {

class JointToBaseNew : public TrajectoryBaseNew {
public:
    // dof: the number of arm joints.
    explicit JointToBaseNew(unsigned dof);
    JointToBaseNew(const JointToBaseNew&) = delete;
    JointToBaseNew& operator=(const JointToBaseNew&) = delete;
    ~JointToBaseNew() override;

    int calCurvePosCoeffs() override;
    // A joint move has no orientation: always 0.
    int calCurveOriCoeffs() override;
    // Limits from the default joint motion; kinds of a concrete arm replace
    // this and updateLeadingAxisPlanning.
    void calcMotionLawParam() override;
    void updateLeadingAxisPlanning() override;
    // Stop ramp of the lead axis; a protective stop uses the lead joint's
    // own protective-stop deceleration and jerk.
    int stopCurTrajMotionPlanner() override;

    int calEachCycleInterpingValues() override;
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;
    // Entries 0 to 5 the joints, 10 to 18 the external axes; nothing happens
    // unless all three vectors are given.
    void getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos,
                                v::mbl::Vector20* vel, v::mbl::Vector20* acc) override;
    // out must be a JointOutputParams; receives the segment's own copy.
    void getPathOutParams(PathOutputParams* out) override;
    int getCurrentTrajInterpPhase() override;

protected:
    const JointOutputParams& joints() const { return *static_cast<const JointOutputParams*>(pathOut); }
    // The axis whose |spare| lies nearest to 1 (first of equals).
    unsigned leadCandidate() const;
    // p0 and p1 of axis i from the travelled and the whole displacement.
    void setPositions(unsigned i);
    // The speed scale, then the joint or external-axis speed limit of axis i.
    void applySpeedLimits(unsigned i, bool scaleTargetSpeed);
    // The joint's maximum speed, the external axis' limit, or a negative
    // value for an axis without one.
    double speedLimitOf(unsigned i) const;
    // Joint and external-axis values of lead state (s, ds, dds) into st.
    void jointsAt(double s, double ds, double dds, StateNew& st) const;
};

}  // namespace tpl
}  // namespace v
