#pragma once
// Singularity look-ahead of the trajectory planner. When the next target of
// the running Cartesian segment (line, tool line, arc, full circle or
// Bezier corner) is near-singular or unreachable, it samples the rest of
// the segment's path, drives the segment's own interpolation forward to
// each sample, classifies each reached pose with the arm solver's target
// check and writes every usable state as a joint way point (position,
// velocity, acceleration) into the caller's SingularityOutPut. The planner
// turns the rows into the joint spline of its avoidance segment.
//
// Ownership: the solver and the segment are borrowed (neither is deleted);
// the interpolation state buffer and the orientation evaluator are owned and
// built in the constructor. A search moves the bound segment on: its
// interpolation ends at the last sample, its inputs start from the last
// sampled state (line and arc), its cycle times are set back to the
// planner's cycle and its command is "run".
// Threading: none of its own; used from the planner's planning thread only.
// The search (calcSingulartiyInfo) and everything it calls allocate nothing
// and never block; its loops are bounded.
//
// Units: mm, deg, s; joint values deg, deg/s, deg/s^2. Poses are x, y, z
// (mm) and rx, ry, rz (deg, roll-pitch-yaw as v::mbl::Rotation).
#include <cstdint>

#include "common/CyclePeriods.h"
#include "mbl/Matrix.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/path/LineOutputParams.h"
#include "tpl/path/OriOutputParams.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/BlendInputParams.h"
#include "tpl/segment/DefaultJointMotion.h"
#include "tpl/segment/MaxCartMotion.h"
#include "tpl/segment/MaxJointMotion.h"
#include "tpl/segment/SingularityOutPut.h"
#include "tpl/segment/StateNew.h"
#include "tpl/segment/VeloScaleInputParams.h"

namespace v {
namespace kdl {
class Solver6;
}
namespace tpl {
class BezierNew;
class TrajectoryBaseNew;
}  // namespace tpl

namespace rtl {

class CalcSingularityInfo {
public:
    // Results of the search and of its steps.
    static constexpr int kSearchOk = 0;
    // Path type not searched, less than kMinRemainLength (Bezier: 1 -
    // kMinRemainU) left, fewer than three valid rows, no or a wrong segment
    // bound, or a planner cycle that is not positive.
    static constexpr int kSearchFailed = -1;

    // Target classes of v::kdl::Solver6::check_Target_Type.
    enum TargetClass : int {
        kReachable = 0,
        kNearSingular = 1,
        kUnreachable = 2,
    };

    // Speed (mm/s) at and above which the planner cycle is the search
    // cycle; slower segments are sampled as if they moved this fast.
    static constexpr double kSearchSpeed = 250.0;
    // Below this speed (mm/s) the segment counts as standing.
    static constexpr double kStandingSpeed = 0.001;
    // The search cycle of a standing segment, in planner cycles.
    static constexpr double kStandingCycleFactor = 5.0;
    // Interpolation cycle behind near-singular and unreachable samples, in
    // search cycles.
    static constexpr double kSlowSampleCycleFactor = 5.0;
    // Floor of every cycle time handed to the segment (s).
    static constexpr double kMinCycle = 1e-10;
    // Planned samples over the rest of a line, of an arc or Bezier curve.
    static constexpr int kLineSamples = 20;
    static constexpr int kCurveSamples = 10;
    // Shortest rest of a line or arc worth a search (mm); the same for the
    // Bezier parameter.
    static constexpr double kMinRemainLength = 1.0;
    static constexpr double kMinRemainU = 1e-5;
    // Closer than this to the end (mm, or Bezier parameter), the last row
    // ends the move at rest.
    static constexpr double kAtEnd = 0.001;
    // Rows recorded before a search towards a reachable end stops: more than
    // this many (line, Bezier; arc).
    static constexpr unsigned kRowsBeforeReachableEnd = 2;
    static constexpr unsigned kArcRowsBeforeReachableEnd = 4;
    // Parameters at which the Bezier corner's moving frame is taken for its
    // start and, at u >= 1, for its end.
    static constexpr double kFrameStartU = 1e-7;
    static constexpr double kFrameEndU = 0.9999999;
    // Bound of the segment cycles one advance to a sample may take, and of
    // the cycles in a row the segment may stand still in it: a segment that
    // cannot reach the sample (held at zero speed, paused) gives up the
    // sample instead of hanging the planner.
    static constexpr int kMaxAdvanceCycles = 100000;
    static constexpr int kMaxStandingCycles = 1000;

    // Throws std::bad_alloc when an owned part cannot be built.
    explicit CalcSingularityInfo(v::kdl::Solver6* solver);
    CalcSingularityInfo(const CalcSingularityInfo&) = delete;
    CalcSingularityInfo& operator=(const CalcSingularityInfo&) = delete;
    virtual ~CalcSingularityInfo();

    void setTrajectoryBasePointer(v::tpl::TrajectoryBaseNew* seg);
    v::tpl::TrajectoryBaseNew* getTrajectoryBasePointer() const;

    // Stores the new segment's inputs and copies the bound segment's
    // geometry and orientation plan. cycleTime is not used.
    void precalcSingularityInfo(const v::tpl::PathInputParams& path, const v::tpl::MotionInputParams& motion,
                                const v::tpl::VeloScaleInputParams& scale, const v::tpl::BlendInputParams& blend,
                                double cycleTime);
    // Refreshes the inputs and the posture option; the geometry stays.
    void updateTrajectoryState(const v::tpl::PathInputParams& path, const v::tpl::MotionInputParams& motion,
                               const v::tpl::VeloScaleInputParams& scale, const v::tpl::BlendInputParams& blend,
                               bool posture);
    // Searches the rest of the bound segment from joints q (deg) with
    // planner cycle dt (s) and writes rows 1.. of out (the caller cleared it
    // and set pointCount to 1). kSearchOk or kSearchFailed; the solver's
    // frames are as before on every return.
    int calcSingulartiyInfo(double dt, const v::mbl::Vector6& q, v::tpl::SingularityOutPut* out);
    // Path lengths and ratios zero, baseCycle back to the arm cycle, searchCycle
    // 0; bindings, inputs, geometry copies and owned parts stay.
    void reset();

    // ---- sample poses (x, y, z mm; rx, ry, rz deg) ----
    // Pose at position length s (mm) on the line; dt only goes to the
    // orientation conversion.
    void calcLineInterpPoint(double s, double dt, v::mbl::Vector6& pose);
    // Pose at position length s (mm) on the arc.
    void calcArcInterpPoint(double s, double dt, v::mbl::Vector6& pose);
    // Pose at curve parameter u (0..1) of the bound Bezier segment's curve;
    // velocity is set to zero. The pose is zero without such a curve.
    void calcBezierInterpPoint(double u, double dt, v::mbl::Vector6& pose, v::mbl::Vector6& velocity);
    // The start orientation turned about the arc normal by angle (deg).
    void calcArcOriInformation(double angle, v::mbl::Vector3& rpy);
    // The start orientation kept relative to the curve's moving frame at u;
    // where that frame is undefined (a straight stretch) the start
    // orientation.
    void calcBezierOriInformation(double u, v::mbl::Vector3& rpy);
    // Orientation of an arc point at angle (deg) by the path's orientation
    // mode; rpy carries the orientation lengths in.
    void calcArcInterpOriention(double angle, double dt, v::mbl::Vector3& rpy);
    // Tangent scale of a corner between straight ends (see
    // BezierToNew::alphaCal4L).
    double alphaCal4L(v::mbl::Vector3 p0, v::mbl::Vector3 t0, v::mbl::Vector3 p3, v::mbl::Vector3 t3);

    // ---- bindings and inputs ----
    v::kdl::Solver6* solver = nullptr;
    v::tpl::TrajectoryBaseNew* segment = nullptr;
    v::tpl::PathInputParams pathInput;
    v::tpl::MotionInputParams motionInput;
    v::tpl::BlendInputParams blendInput;
    v::tpl::VeloScaleInputParams veloScaleInput;
    bool postureOption = false;

    // ---- geometry copied when the segment starts ----
    v::tpl::LineOutputParams lineGeometry;
    v::tpl::ArcOutputParams arcGeometry;
    double bezierLength = 0.0;
    v::tpl::OriOutputParams oriGeometry;
    // Total length of each path axis: 0 position (mm), 1..3 orientation
    // (deg); and each over |pathLength[0]| (all 0 when that is 0).
    double pathLength[4] = {};
    double axisRatio[4] = {};

    // ---- cycles (s) ----
    double baseCycle = v::common::kArmCycle;
    double searchCycle = v::common::kArmCycle;

    // ---- frames the solver uses during a search (mm, deg) ----
    v::mbl::Vector6 toolFrame;
    v::mbl::Vector6 userFrame;
    v::mbl::Vector6 baseFrame;

    // ---- owned ----
    v::tpl::StateNew stateBuffer;

    // ---- limits the planner stores; the search does not read them ----
    v::tpl::MaxJointMotion jointLimits;
    v::tpl::DefaultJointMotion defaultJointMotion;
    v::tpl::MaxCartMotion cartLimits;

protected:
    // Segment passes: copies the bound segment's geometry and orientation
    // plan into the path tables.
    void calcTrajectoryPath();
    void calcTrajectoryOriCoeffs();
    // Puts the sampled state into way point 0 and the start velocities of
    // the bound segment's inputs, which take effect at its next re-plan.
    void updateMotionLawWithCurState();
    // Runs seg on to the first cycle past sTry and writes a row there when
    // the reached pose is usable; s follows the passed length.
    void executeTrajectoryBase(v::tpl::TrajectoryBaseNew* seg, double S, double sTry, double step, double& s,
                               unsigned& rowCounter, v::mbl::Vector6& qRef, v::tpl::SingularityOutPut* out);
    int findLineSingularityPoint(double cycle, v::mbl::Vector6 qRef, v::tpl::SingularityOutPut* out);
    int findArcSingularityPoint(double cycle, v::mbl::Vector6 qRef, v::tpl::SingularityOutPut* out);
    int findBezierSingularityPoint(double cycle, v::mbl::Vector6 qRef, v::tpl::SingularityOutPut* out);

private:
    // How the line and the arc search differ (see searchByLength).
    struct LengthSearchRules {
        bool arc;
        int samples;
        unsigned rowsBeforeReachableEnd;
        // Cycle behind reachable samples: baseCycle (line) or the search
        // cycle (arc).
        bool reachableAtBaseCycle;
        // Unreachable samples still end the search near the end (line).
        bool unreachableSampleEndChecks;
        // A rest row behind a near-singular sample also clears the
        // accelerations (arc).
        bool restAfterNearSingularClearsAcc;
    };
    static const LengthSearchRules kLineRules;
    static const LengthSearchRules kArcRules;
    // The line and the arc search: samples by position length.
    int searchByLength(const LengthSearchRules& rules, double cycle, v::mbl::Vector6 qRef,
                       v::tpl::SingularityOutPut* out);

    // What a search does after a sample.
    enum EndAction : int {
        kGoOn = 0,
        kFinish = 1,
    };
    // The end decisions for a near-singular (1) or unreachable (2) end:
    // close enough to the end, the end row or a rest row, and finish.
    EndAction decideEnd(int endClass, bool endNear, bool restClearsAcc, const v::mbl::Vector6& endJoints,
                        double endLength, unsigned& rowCounter, v::tpl::SingularityOutPut* out);

    // Orientation lengths (deg) at position length s.
    v::mbl::Vector3 orientationLengths(double s) const;
    // Row index after rowCounter, held at the last row.
    static unsigned nextRow(unsigned rowCounter);
    void writeRow(const v::mbl::Vector6& joints, const v::mbl::Vector6& flangeVel, const v::mbl::Vector6& flangeAcc,
                  unsigned& rowCounter, v::tpl::SingularityOutPut* out);
    void appendEndRow(const v::mbl::Vector6& endJoints, double endLength, unsigned& rowCounter,
                      v::tpl::SingularityOutPut* out);
    static void makeRestRow(bool clearAcc, v::tpl::SingularityOutPut* out);
    // Converts stateBuffer to the flange in the base frame, classifies it
    // from qRef and writes a row when it is usable (qRef then follows when
    // updateRef); the class.
    int classifyState(v::mbl::Vector6& qRef, bool updateRef, unsigned& rowCounter, v::tpl::SingularityOutPut* out);
    // Converts a pose in place to the flange in the base frame and
    // classifies it from qRef.
    int classifyPose(const v::mbl::Vector6& qRef, v::mbl::Vector6& pose, v::mbl::Vector6& joints);
    // The bound Bezier segment's curve, or null.
    v::tpl::BezierNew* bezierCurve() const;
    // The bound segment is of the class its path type needs (any class for
    // the types that are not searched).
    bool segmentFitsPathType() const;

    // Plan 0 of the segment's orientation plan, evaluated here so that a
    // later re-plan of the segment does not shift the samples.
    v::tpl::OrientationBaseNew orientation;
    // End of the path in the running search, as planned (not converted).
    v::mbl::Vector6 endPose;
};

}  // namespace rtl
}  // namespace v
