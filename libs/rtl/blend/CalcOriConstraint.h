#pragma once
// Smooths the tool orientation of a Cartesian segment while the posture
// option is on: the bound segment's planned orientation at its progress is
// taken instead of the one handed in, the nine elements of its rotation
// matrix pass through second-order low-pass filters, the result is
// projected back onto the nearest rotation, turned into RPY (deg, R = Rz Ry
// Rx), unwrapped against the previous cycle, and differentiated into RPY
// rates. While the
// pause flag is set the orientation holds its last value with zero rates.
//
// Owned by one trajectory planner (its nine filters are owned here and
// created by the constructor); the bound segments are borrowed. Used only
// from the planner's planning thread; calcTrajectoryOri runs every cycle and
// neither allocates nor blocks.
#include <array>
#include <memory>

#include "mbl/Filter.h"
#include "mbl/Matrix.h"
#include "tpl/path/PathInputParams.h"

namespace v {
namespace tpl {

class LineToNew;
class ArcToNew;
class BezierToNew;
class BSplineToNew;

class CalcOriConstraint {
public:
    // One filter per rotation-matrix element.
    static constexpr int kElementFilters = 9;
    // Sample time (s) the element filters are built with.
    static constexpr double kFilterSampleTime = 0.004;
    // Second-order low-pass of every element: cut-off (Hz), damping ratio.
    static constexpr double kCutoffHz = 10.0;
    static constexpr double kDamping = 0.707;

    CalcOriConstraint();
    CalcOriConstraint(const CalcOriConstraint&) = delete;
    CalcOriConstraint& operator=(const CalcOriConstraint&) = delete;
    virtual ~CalcOriConstraint();

    // The segments whose orientation is filtered for path types 1 and 9,
    // 2 and 11, 3, and 4. The three-argument form keeps boundBSpline.
    void setTrajectoryBase(LineToNew* line, ArcToNew* arc, BezierToNew* bezier, BSplineToNew* bSpline);
    void setTrajectoryBase(LineToNew* line, ArcToNew* arc, BezierToNew* bezier);

    void setCycleTime(double cycle);
    void setPostureOpt(bool on);
    void setPausecmd(bool on);

    // Starts the filters from this orientation (deg) and its rates, so the
    // first filtered cycles carry no transient.
    void setStartPosture(const v::mbl::Vector3& rpy, const v::mbl::Vector3& rpyVelo,
                         const v::mbl::Vector3& rpyAcc);
    // In and out: the segment's orientation (deg), rates (deg/s) and
    // accelerations (deg/s^2) of this cycle. Unchanged with the posture
    // option off or for a path type that is not Cartesian (1, 2, 3, 4, 9,
    // 11).
    void calcTrajectoryOri(PathType type, v::mbl::Vector3& rpy, v::mbl::Vector3& rpyVelo,
                           v::mbl::Vector3& rpyAcc);
    // One filter step (deg in and out); rpyIn and rpyOut may be the same.
    void filterOri(const v::mbl::Vector3& rpyIn, v::mbl::Vector3& rpyOut);

    // Borrowed; null while nothing is bound.
    LineToNew* boundLine = nullptr;
    ArcToNew* boundArc = nullptr;
    BezierToNew* boundBezier = nullptr;
    BSplineToNew* boundBSpline = nullptr;
    // The planner sets postureOpt and cycleTime before every use.
    bool postureOpt = false;
    bool pauseCmd = false;
    v::mbl::Vector3 prevRpy;
    v::mbl::Vector3 prevRpyVelo;
    // Kept for the planner; the filter does not read it.
    v::mbl::Vector3 startRpyAcc;
    // Element k filters element k of the matrix in its storage order.
    std::array<std::unique_ptr<v::mbl::Filter>, kElementFilters> elementFilters;
    double cycleTime = kFilterSampleTime;

private:
    // Whether a path type's orientation is filtered at all.
    static bool isFiltered(PathType type);
    // rpy = the bound segment's planned orientation at its present progress;
    // unchanged while no segment of the type is bound or it cannot say.
    void planOrientation(PathType type, v::mbl::Vector3& rpy);
};

}  // namespace tpl
}  // namespace v
