#pragma once
// Segment of a circular Cartesian move: the tool centre point travels on an
// ArcNew (through three way points, once around a full circle, or through a
// given central angle) while the orientation follows one of three rules, and
// the arm angle of a seven-axis arm and the external axes move along, every
// axis synchronised to one lead axis.
//
// Orientation rules (path record's arcOriMode, chosen anew every cycle):
//   0 (without the posture option): the orientation planner's RPY increment
//     from the start orientation, turned into the base frame;
//   1 (without the posture option): the start orientation held, zero rates;
//   2 or more, or the posture option: the start orientation carried around
//     the circle's axis by the central angle travelled, unwrapped against
//     the previous cycle, rates by backward differences.
//
// Motion axes: 0 the arc length (mm), 1 to 3 the RPY increment (deg), 4 the
// arm angle, 10 to 18 the external axes.
//
// Ownership: the segment owns its arc result block (`pathOut`, its own copy
// of the geometry) and the ArcNew handed over with setTrajPath, and deletes
// both with itself. Threading: none of its own; driven by the planner's
// planning thread. Planning and the per-cycle steps allocate nothing.
#include "mbl/Matrix.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/segment/CartesianSegmentNew.h"

namespace v {
namespace tpl {

class ArcToNew : public CartesianSegmentNew {
public:
    // A dof of 7 adds the arm-angle axis to the main axes.
    explicit ArcToNew(unsigned dof = 6);
    ArcToNew(const ArcToNew&) = delete;
    ArcToNew& operator=(const ArcToNew&) = delete;
    ~ArcToNew() override;

    // out must be an ArcOutputParams; receives the path's own result block.
    void getPathOutParams(PathOutputParams* out) override;
    // The lead axis' sample as interpolated (the path axis in mm).
    void getCurLeadAxisInterpValues(SingleInterpOutput* out) override;
    // Lengths of the lead axis (or of axis i): 0, or -1 with the path
    // axis' value when the axis is not a main axis (or is out of range).
    int getCurLeadAxisPathLength(double* out) override;
    int getCurLeadAxisRemainLength(double* out) override;
    int getCurLeadAxisPassedLength(double* out) override;
    int getCurTrajPathLengthBaseOnIndex(unsigned axis, double* out) override;
    int getCurRemainLengthBasedOnIndex(unsigned axis, double* out) override;
    int getCurPassedLengthBaseOnIndex(unsigned axis, double* out) override;
    // Axis values for a lead position, speed and acceleration; the segment
    // is not changed. Nothing happens unless all three vectors are given.
    void getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos,
                                v::mbl::Vector20* vel, v::mbl::Vector20* acc) override;
    // Columns: tangent, normal (towards the centre), binormal, position (m).
    v::mbl::Matrix4 getCurStateTrans() override;
    // Mode 0 without the posture option: start-relative increments into the
    // base frame; otherwise nothing.
    void calcOriInterpInfo(v::mbl::Vector3& rpy, v::mbl::Vector3& rate, v::mbl::Vector3& acc) override;
    // Continues the arc from the pose the owner wrote into way point 0: a
    // new via point halfway along the rest once the via point is passed, a
    // full circle becomes an arc back to its first start.
    int recalcPathInfo() override;
    int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                             LookAheadResults* results, int index) override;
    int calEachCycleInterpingValues() override;
    int calOptCycleInterpingValues(const SingleInterpOutput& lead) override;
    // The orientation rule (see the header comment); pathPos is the central
    // angle travelled in degrees.
    void calcInterpOriConstrain(const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                                const double& pathPos, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                                v::mbl::Vector3& acc, CalcInterpType type) override;
    void calcMotionLawParam() override;
    int calCurvePosCoeffs() override;
    void updateLeadingAxisPlanning() override;

    // Central angle (deg) travelled in the current plan; returns 0.
    virtual int getCurPassedThetaOfPosition(double* out);
    // The segment's copy of the arc geometry.
    virtual ArcOutputParams* getArcParams();
    // The orientation at the end of the arc when it is carried around with
    // the circle (RPY, deg).
    virtual v::mbl::Vector3 getArcOrientionByCircle();

    // The start orientation turned about the arc's axis by thetaDeg (RPY,
    // deg).
    void calcArcOriInformation(double const& thetaDeg, v::mbl::Vector3& rpy);

    // Orientation and its rates (deg, deg/s) at the start of the last
    // interpolated cycle.
    v::mbl::Vector3 lastRpy;
    v::mbl::Vector3 lastRpyRate;

private:
    ArcOutputParams& arc() { return *static_cast<ArcOutputParams*>(pathOut); }
    // q, v, a (first six) and the arm angle of lead state (s, ds, dds).
    void poseAt(double s, double ds, double dds, const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                CalcInterpType type, StateNew& st);
    // Centripetal acceleration from the state's position and velocity.
    void normalAccAt(StateNew& st);
    bool circleCarried() const;
    // The circle-carried orientation at arc length s0 (mm).
    v::mbl::Vector3 carriedAt(double s0);
    // rpy shifted by whole turns next to prev, component by component.
    static v::mbl::Vector3 unwrapAgainst(const v::mbl::Vector3& prev, v::mbl::Vector3 rpy);
    // |length|, |passed| or |length - passed| of axis (the path axis and -1
    // unless axis < count).
    int lengthOf(unsigned axis, unsigned count, bool passed, bool remain, double* out) const;
};

}  // namespace tpl
}  // namespace v
