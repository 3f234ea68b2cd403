#pragma once
// Trajectory vibration shaper of the planner: the planner hands it one path
// record per segment (a plain move or a blend) and, every cycle, the state
// of the segment; it returns the shaped state.
//
// This program has the shaper's records, its segment list and its finish
// bookkeeping; the shaping filter itself is not built yet. Until it is,
// execute returns a result with status kStatusNoSegment (its values are not
// used) and logs once that shaping is not available, and bFinished is true:
// nothing is held back by shaping.
//
// Ownership: owned by one trajectory planner; the robot solver is borrowed.
// The record list is reserved at construction, so appending a record does
// not allocate while fewer than kPathRecords are kept.
// Threading: used only from the planner's planning thread; no locks.
#include <cstdint>
#include <vector>

#include "kdl/RobotSolver.h"
#include "mbl/Matrix.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/CmdInputParams.h"
#include "tpl/segment/EAxisSchemeParams.h"

namespace v {
namespace tpl {
class PathBaseNew;
}  // namespace tpl

namespace rtl {

class TrajMotionVibrationControl {
public:
    // Axis slots of the synchronisation coefficients of a record.
    static constexpr int kSyncAxes = 20;
    static constexpr int kSchemeRecords = 3;
    // Records kept at once; the oldest is dropped to make room.
    static constexpr int kPathRecords = 4;
    // The two-mode shaper, the only type the planner asks for.
    static constexpr int kTwoModeShaper = 3;

    // Status of a ShaperResult.
    enum ResultStatus : int32_t {
        kStatusValid = 0,
        kStatusSplineFailed = 2,
        kStatusNoSegment = 7,
    };
    // Segment state of a ShaperResult once its segment is done.
    static constexpr int32_t kSegmentDone = 3;

    // One segment as the planner hands it over (values in mm, deg, s).
    class PathVector {
    public:
        PathVector() = default;
        // Deep copy of the path input and the scheme records; the two pool
        // pointers are shared.
        PathVector(const PathVector& other) = default;
        PathVector& operator=(const PathVector& other) = default;
        // Member-wise: scalars, pointers and the path input take the
        // source's values, the scheme names are moved (the source's are
        // left empty) and the fixed-size vectors are exchanged, so the
        // source holds this record's former values. The source stays valid.
        PathVector& operator=(PathVector&& other) noexcept;
        ~PathVector() = default;

        // Taken from the shaper's pools by the shaper; not owned.
        v::tpl::PathBaseNew* path = nullptr;
        void* planner = nullptr;
        v::tpl::PathInputParams pathInput;
        // 0 for path types 1, 2, 5, 9, 11, 12, 17; 1 for 6, 7, 20, 21, 31;
        // 2 for 3 and 4; 4 otherwise. Set by the shaper.
        uint32_t shapeClass = 4;
        // 0 plain move, 12 joint-joint or B-spline blend, else the blend
        // kind of a Bezier blend.
        int32_t segmentKind = 0;
        v::tpl::EAxisSchemeParams schemes[kSchemeRecords];
        // Lead-axis passed plus remaining time at hand-over (s).
        double segmentTime = 0.0;
        double syncCoef[kSyncAxes] = {};
        int32_t leadAxis = 0;
        bool postureOpt = false;
        // Length of the shaper's own path object; set by the shaper.
        double pathLength = 0.0;
        double startPose[6] = {};
        double toolFrame[6] = {};
        double userFrame[6] = {};
        double baseFrame[6] = {};
        // Unit normal of a Bezier or B-spline path; set by the shaper.
        double pathNormal[3] = {};
        double timelineStart = 0.0;
        double timelineStart2 = 0.0;
        int32_t dof = 0;
        double cmdPathLength = 0.0;
        double cmdTime = 0.0;
        double spareA = 0.0;
        double spareB = 0.0;
    };

    // The shaped state of one cycle.
    struct ShaperResult {
        v::mbl::Vector10 pos;
        v::mbl::Vector10 vel;
        v::mbl::Vector10 acc;
        v::mbl::Vector10 prevPos;
        v::mbl::Vector10 prevVel;
        v::mbl::Vector10 prevAcc;
        v::mbl::Vector10 eaxisPos;
        int32_t pathType = 0;
        v::mbl::Vector6 toolFrame;
        v::mbl::Vector6 userFrame;
        v::mbl::Vector6 baseFrame;
        int32_t status = kStatusNoSegment;
        uint8_t postureOpt = 0;
        // Non-zero: no shaping was applied.
        int32_t passThrough = 0;
        int32_t segmentState = 0;
        double passedLength = 0.0;
        double remainLength = 0.0;
        double passedTime = 0.0;
        double remainTime = 0.0;
        double segmentElapsed = 0.0;
        int32_t delayedBlendStage = 0;
    };

    explicit TrajMotionVibrationControl(v::kdl::RobotSolver* solver);
    TrajMotionVibrationControl(const TrajMotionVibrationControl&) = delete;
    TrajMotionVibrationControl& operator=(const TrajMotionVibrationControl&) = delete;

    // Restarts from the start state of a move: the list is emptied, the
    // last result holds the start joints and is not valid.
    void reset(const v::mbl::Vector10& q, const v::mbl::Vector10& qd, const v::mbl::Vector10& qdd,
               const v::mbl::Vector6& cartesian, int32_t pathType);
    void setVibrationParams(const v::mbl::Vector2& freq, const v::mbl::Vector2& damping, double sampleTime,
                            int32_t shaperType);
    // Appends a copy of the record (the oldest is dropped when
    // kPathRecords are kept).
    void setPathParams(const PathVector& record, const v::tpl::CmdInputParams& cmd);
    // Command path length (mm) and time (s) of the last stored record.
    void setCurCmdPathParams(const double& length, const double& time);
    ShaperResult execute(const v::mbl::Vector10& pathPos, const v::mbl::Vector10& joints,
                         const v::mbl::Vector10& cartesian, const v::mbl::Vector10& eaxis,
                         const v::mbl::Vector6& userFrame, const v::mbl::Vector6& baseFrame, int32_t dof,
                         double u);
    bool bFinished() const;
    void setFinishState(bool finished);
    double getDelayTime() const { return delayTime; }
    double getFinishDelayTime() const { return finishDelayTime; }

    const std::vector<PathVector>& records() const { return pathList; }

    // The last result handed out (re-emitted by the planner while a weave
    // holds the move).
    ShaperResult lastResult;

private:
    [[maybe_unused]] v::kdl::RobotSolver* solver = nullptr;
    std::vector<PathVector> pathList;
    v::mbl::Vector2 frequency;
    v::mbl::Vector2 damping;
    double sampleTime = 0.004;
    int32_t shaperType = kTwoModeShaper;
    double delayTime = 0.0;
    double finishDelayTime = 0.0;
    bool finishState = false;
};

}  // namespace rtl
}  // namespace v
