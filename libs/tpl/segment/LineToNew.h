#pragma once
// Segment of a straight Cartesian move: the tool centre point runs along a
// LineNew from its start to its end point while the orientation turns by the
// orientation planner's RPY increment, the arm angle of a seven-axis arm and
// up to nine external axes move along, every axis synchronised to one lead
// axis. Also serves the line given in the start tool frame (path type 9).
//
// Motion axes: 0 the path length (mm), 1 to 3 the RPY increment from the
// start orientation (deg), 4 the arm angle, 10 to 18 the external axes.
//
// Ownership: the segment owns its line result block (`pathOut`) and the
// LineNew handed over with setTrajPath, and deletes both with itself; the
// owner hands the same path object for every move (or a new one after
// giving up the old one). Threading: none of its own; driven by the
// planner's planning thread. Planning and the per-cycle steps allocate
// nothing.
#include "mbl/Matrix.h"
#include "tpl/path/LineOutputParams.h"
#include "tpl/segment/CartesianSegmentNew.h"

namespace v {
namespace tpl {

class LineToNew : public CartesianSegmentNew {
public:
    // A dof of 7 adds the arm-angle axis to the main axes.
    explicit LineToNew(unsigned dof = 6);
    LineToNew(const LineToNew&) = delete;
    LineToNew& operator=(const LineToNew&) = delete;
    ~LineToNew() override;

    // Planning steps, in the order the base calls them.
    int calCurvePosCoeffs() override;
    void calcMotionLawParam() override;
    void updateLeadingAxisPlanning() override;
    // After the owner changed the line (a blend moved its end point).
    int recalcPathInfo() override;

    // The per-cycle state, the predicted states and the state for a lead
    // value given from outside.
    int calEachCycleInterpingValues() override;
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;
    // Axis values for a lead position, speed and acceleration; the segment
    // is not changed. Nothing happens unless all three vectors are given.
    void getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos,
                                v::mbl::Vector20* vel, v::mbl::Vector20* acc) override;

    // Posture option: the orientation stays at the start orientation.
    void calcInterpOriConstrain(const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                                const double& pathPos, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                                v::mbl::Vector3& acc, CalcInterpType type) override;
    // A start-relative orientation state into the base frame (path type 1).
    void calcOriInterpInfo(v::mbl::Vector3& rpy, v::mbl::Vector3& rate, v::mbl::Vector3& acc) override;
    // Identity with the line direction as first column and the current
    // position (m) as translation.
    v::mbl::Matrix4 getCurStateTrans() override;
    // out must be a LineOutputParams; receives the path's current result.
    void getPathOutParams(PathOutputParams* out) override;

    // The orientation held under the posture option (path type 9 leaves rpy
    // as it is).
    void calcLineOriInformation(double s, v::mbl::Vector3& rpy);
    v::mbl::Vector3 getLineOrientionByConstrain();
    // A pose, velocity and acceleration relative to the start tool frame (mm,
    // deg) into the base frame, in place; startTcp in m and rad.
    void calVeloTrans(const v::mbl::Vector6& startTcp, v::mbl::Vector6& pos, v::mbl::Vector6& vel,
                      v::mbl::Vector6& acc);

private:
    LineOutputParams& line() { return *static_cast<LineOutputParams*>(pathOut); }
    // q, v, a (first six), the tool-frame conversion and the arm angle of
    // lead state (s, ds, dds) into st.
    void poseAt(double s, double ds, double dds, const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                CalcInterpType type, StateNew& st);
};

}  // namespace tpl
}  // namespace v
