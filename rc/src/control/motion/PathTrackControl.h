#pragma once
// Seam tracking: corrects a running weld path from a seam sensor. Laser
// tracking takes seam points (x, y, z mm; rx, ry, rz deg) with time stamps,
// expresses each in the path frame of the planned tool point and turns its
// lateral (y) and vertical (z) coordinates into correction targets; a point
// is consumed once the tool point has passed it. Arc tracking takes the
// welding current; each weave period of it gives a lateral target (the two
// turning points compared) and a vertical target (the current against the
// reference current), or, in the lag mode, the lag of the current's peak
// behind the weave.
//
// Units: mm and deg inside the tracking steps, m and rad in the robot state,
// the plan result and the solver; every conversion is made where it
// happens. Times are ms of the monotonic clock.
//
// Path compensation: per move, the geometry of the tracked line or arc and
// the weave-period clock; per cycle, the path frame at the planned tool
// point (x along the path, y lateral, z vertical), the sensor step, a
// lateral and a vertical second-order position controller (stop ramps
// while the move pauses or stops), the corrected tool point as a correction
// pose relative to the planned one, and its inverse kinematics into the
// robot state's joint and Cartesian offsets, which the bus output adds to
// the commands. On a fixed move (the tool point holds still while a
// turntable scheme not carrying the arm turns the part) the path frame is
// the turntable's frame at the start under laser tracking, else the weave
// plane's frame at the tool point; the scheme is read from
// the arm cycle's scheme view (cycleEAxisSchemeLists) at the move's start,
// on the 4 ms thread, without allocating. A resumed fixed move stays untracked. The replay of recorded
// corrections is the planner's (it shifts the planned path itself): this
// tracker only records, each judged weave period or each seam point taken,
// the targets against the passed path length, and hands them to the
// planner through a lock-free ring.

// Ownership: one instance for the process, built by the start-up with the
// robot model and state (not owned) and published in
// GlobalValue::s_path_track_control. It owns its solver and its sample
// lists; every list is a fixed ring built with the object (a full ring drops
// the newest sample), so nothing is allocated after construction. The object
// is large (the path input records): build it on the heap.
//
// Threading: init, execute, updatePathTrackData, reset and execLaserTracking
// on the arm cycle's 4 ms thread. setCurTrajCmd, setTrackParam,
// initPathParams, clearTrackPosList and requestReset may be called from
// any other thread: they only post (a command word, a latest-value record,
// a request counter) and never wait; the 4 ms step takes what was posted at
// its start.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"
#include "common/SharedRecord.h"
#include "common/mpmc_bounded_queue.h"
#include "control/motion/CommandFold.h"
#include "mbl/Filter.h"
#include "mbl/Matrix.h"
#include "rtl/planner/TrajPlanResult.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/CmdInputParams.h"
#include "tpl/segment/PathTrackData.h"
#include "tpl/law/StopCat1.h"
#include "tpl/path/ArcOutputParams.h"
#include "tpl/path/LineOutputParams.h"
#include "tpl/segment/PathTrackParam.h"
#include "mbl/Constants.h"

namespace v::mbl {
class Frame;
}

namespace v::kdl {
class Solver6;
}
namespace v::tpl {
class ArcNew;
class LineNew;
}
namespace v::rtl {
class ArcTracker;
}

namespace rc::control {

class RobotModel;
class RobotState;

// A fixed-capacity first-in, first-out list of one thread (the arm cycle).
template <class T, std::size_t N>
class SampleRing {
public:
    static constexpr std::size_t kCapacity = N;
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // False (nothing stored) when full.
    bool push(const T& value) {
        if (count_ == N) return false;
        cells_[(head_ + count_) % N] = value;
        ++count_;
        return true;
    }
    const T& front() const { return cells_[head_]; }
    // Entry i from the oldest (i < size()).
    const T& at(std::size_t i) const { return cells_[(head_ + i) % N]; }
    void pop() {
        if (count_ == 0) return;
        head_ = (head_ + 1) % N;
        --count_;
    }
    void clear() {
        head_ = 0;
        count_ = 0;
    }

private:
    std::array<T, N> cells_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

class PathTrackControl {
public:
    using Vector6 = v::mbl::Vector6;
    using Matrix4 = v::mbl::Matrix4;

    // Path types the tracker tells apart.
    static constexpr int kPathLine = v::tpl::PATH_LINE;
    static constexpr int kPathLineTcp = v::tpl::PATH_LINE_TCP;
    static constexpr int kPathArc = v::tpl::PATH_ARC;
    static constexpr int kPathFullCircle = v::tpl::PATH_FULL_CIRCLE;
    static constexpr int kPathFixed = v::tpl::PATH_WEAVE_IN_PLACE;

    // Room of each sample list: as many records as the shared sample queue.
    static constexpr std::size_t kSampleCapacity = 2048;
    // A shared-queue record whose six converted values all stay within this
    // (mm or deg) carries nothing and is never stored.
    static constexpr double kSampleFloor = 0.01;
    // Added to an arc stamp older than the one before it (ms).
    static constexpr double kStampShift = 1e9;
    // Returned by execLaserTracking while no seam point is available.
    static constexpr int kNoSeamPoint = 1;
    // Returned by execArcTracking until the current signal reaches the
    // first tracked weave period.
    static constexpr int kArcNotStarted = 1;
    // Without weaving the current is judged over periods of this many
    // cycles.
    static constexpr int kStraightPeriodCycles = 30;
    // A correction pose whose position part is not longer than this (m)
    // writes nothing into the robot state.
    static constexpr double kOffsetFloor = 1e-6;
    // Gain of the velocity limiter's anti-windup feedback (1/s).
    static constexpr double kAntiWindupGain = 10.0;
    // Share of a target step that the derivative term of a direction
    // controller sees.
    static constexpr double kTargetRateShare = 0.5;
    // Directions of the path frame that the controllers drive.
    static constexpr int kLateral = 0;
    static constexpr int kVertical = 1;

    // Where one direction's controller stands.
    struct AxisState {
        double position = 0.0;      // mm
        double velocity = 0.0;      // mm/s
        double acceleration = 0.0;  // mm/s^2
    };

    // Tracking parameters as the tracker keeps them: lengths in mm, speeds
    // in mm/s, the sensor period at least one cycle (ms). Names are the
    // record's keys as the parameter tasks print them; index 0 is lateral,
    // 1 vertical.
    struct TrackParams {
        std::int32_t track_type = v::tpl::TRACK_LASER;
        std::int32_t motion_plane = 0;
        bool active[2] = {false, false};
        double kp[2] = {0.0, 0.0};                    // 1/s^2
        double kd[2] = {0.0, 0.0};                    // 1/s
        double max_displacement[2] = {0.0, 0.0};      // mm
        double max_displacement_vel[2] = {0.0, 0.0};  // mm/s
        double input_filter_coe[2] = {0.0, 0.0};
        double data_freq = 16.0;  // ms
        double filter_bandwidth = 1.0;
        bool length_adjust = false;
        double laser_lead_length = 0.0;  // mm
        double ref_current = 200.0;      // A
        double queue_coeff_K = 2.0;      // weave periods
        double lag_time = 0.165;         // s
        double track_start_time = 2.0;   // s
        double sensitivity_coeff[2] = {0.5, 0.5};  // mm
        double current_diff_constant = 12.0;       // A
        double current_diff_value = 2.0;           // A
        bool vertical_sign_inverted = false;
        bool measure_lag = false;
        bool arc_frame_rotated = false;
        std::int32_t confirm_count = 1;  // 1 to 6
    };

    // The last sensor sample as received.
    struct Sample {
        double values[v::tpl::kTrackSampleValues] = {};
        double stamp = 0.0;  // ms
        bool valid = false;
    };

    // One welding-current sample of the arc list.
    struct CurrentSample {
        double current = 0.0;  // A
        double stamp = 0.0;    // ms, moved on when it went back
    };

    using SeamPoint = std::array<double, v::common::kCartesianAxes>;  // mm, deg

    // Builds the solver over the model's chain (none without a chain: the
    // last command is then taken as already in the path's frames). Throws
    // only on allocation failure.
    PathTrackControl(RobotModel* model, RobotState* state, const double& cycleTime);
    ~PathTrackControl();
    PathTrackControl(const PathTrackControl&) = delete;
    PathTrackControl& operator=(const PathTrackControl&) = delete;

    // ---- any thread: posted, taken at the start of the next 4 ms step ----
    // 0 run, 1 pause, 2 stop, 3 resume, 5 pause under protective stop.
    void setCurTrajCmd(const v::tpl::CmdInputParams& cmd);
    // Converts (m to mm, the sensor period raised to a cycle) and posts.
    void setTrackParam(const v::tpl::PathTrackParam& param);
    void initPathParams(const v::tpl::PathInputParams& path);
    // Empties the sample lists, zeroes the counters and clocks.
    void clearTrackPosList();
    // `reset` from a thread other than the arm cycle's.
    void requestReset();
    // The switch-off's reset: the arm cycle folds the offsets into the
    // commands and its held set-point at the start of a tick, then holds
    // the set-point until the motion controller has been re-based on the
    // folded commands (see CommandFold).
    CommandFold& commandFold() { return fold; }
    const CommandFold& commandFold() const { return fold; }
    // The arc tracker's lag times (ms): the measured mean lag and the lag
    // derived from it, as this tracker's lag measurement last published
    // them (0, 0 before any).
    void publishArcTrackLagTime(const double (&lag)[2]);
    void getArcTrackLagTime(double (&out)[2]) const;

    // ---- the arm cycle's thread ----
    // A shared-queue record (x, y, z m; rx, ry, rz rad; stamp ms) as a
    // sample (mm, deg, valid); false when all six values are within
    // kSampleFloor, and the sample is then not to be stored.
    static bool sampleFromSearchRecord(const std::array<double, 7>& record, v::tpl::PathTrackData& sample);
    // Stores one sample in the list of the current track type.
    void updatePathTrackData(const v::tpl::PathTrackData& sample);
    // First tick, and after a safety stop or a robot-function change: folds
    // the applied offsets into the commanded set-point and ends tracking.
    void init();
    void reset();
    // One 4 ms step; returns 0.
    int execute(const v::rtl::TrajPlanResult& plan);
    // One laser step. tcpInPath: the planned tool point in the path frame
    // (mm, deg); pathFrame: x tangent, y lateral, z vertical, in the user
    // frame (m). Slots 1 (lateral) and 2 (vertical) of target and increment
    // carry the results; seamInPath is the followed point in the path frame
    // before ramp and limits. 0, or kNoSeamPoint while no point exists.
    int execLaserTracking(const Vector6& tcpInPath, const Matrix4& pathFrame, Vector6& target, Vector6& increment,
                          Vector6& seamInPath, bool& newPoint);
    // One arc step: takes the queued current samples and, when a weave
    // period has ended (periodDone), judges it. Slots 1 (lateral) and 2
    // (vertical) of target carry the targets (mm, limited to
    // max_displacement), of increment the targets less the controllers'
    // positions. kArcNotStarted (outputs untouched) before the first
    // tracked period, else 0.
    int execArcTracking(Vector6& target, Vector6& increment, bool& periodDone);
    // One step of the lag measurement (weaving only).
    void calTrackLagTime();
    // Weave period (ms) of the current move: weave cycle and both dwell
    // times, or kStraightPeriodCycles cycles without weaving.
    double weavePeriodMs() const;
    // Starts the period clock of a move at nowMs (ms): tracking reads the
    // current lag_time late and starts after track_start_time plus
    // queue_coeff_K periods; in the lag mode the measurement restarts.
    void beginArcPeriods(double nowMs);
    // The sensor clock follows the cycle.
    void advanceArcClock();
    // Where the lateral and vertical position controllers stand (mm); the
    // arc targets are kept relative to it.
    void setControllerPosition(double lateral, double vertical);

    // ---- path compensation (the arm cycle's thread, inside execute) ----
    // The start of a tracked move: whether it is compensated, its start
    // pose and geometry, the carried offset and the weave-period clock.
    void initPathCompensation();
    // One cycle: sensor step, direction controllers or stop ramps, the
    // correction pose. Always false.
    bool execPathCompensation();
    // Completes the path frame at the planned tool point (user frame, m;
    // the caller has set the axes of a circular path) and expresses the
    // tool point's pose, velocity and acceleration in it (mm, deg).
    void calCurPlanState(Vector6& pose, Vector6& velocity, Vector6& acceleration, Matrix4& pathFrame);
    // One direction controller step towards `target` with `error` (target
    // less the applied offset, mm): PD on the error, half the target's rate
    // taken off, acceleration and velocity limited, integrated twice.
    void directionControllerStep(int direction, double error, double target);
    // While the move pauses or stops: both directions ramp to rest with the
    // model's Cartesian acceleration and jerk limits.
    void rampDirectionsToRest();
    // Solves the corrected pose and writes the joint and Cartesian offsets;
    // nothing is written while the correction is at most kOffsetFloor, or
    // when the solver finds no joints for it (the previous offsets stay).
    void IKSolverCycle();

    const AxisState& directionState(int direction) const { return axisState[direction]; }
    // Planned tool point x correctionPose = corrected tool point (m, rad).
    const Vector6& correctionPose() const { return trackOffset; }
    // The inverse kinematics of the last corrected pose failed.
    bool lastSolveFailed() const { return solveFailed; }

    // One recorded correction as the planner's replay takes it: the passed
    // path length (mm; on arcs divided by radius x 57.29577951308232) and
    // the lateral and vertical offsets (mm) along the planner's path axes,
    // which point the other way round (its lateral axis is tool z x
    // tangent, its vertical one the tool's approach).
    struct RecordedCorrection {
        double key = 0.0;
        double lateral = 0.0;
        double vertical = 0.0;
    };
    static constexpr std::size_t kRecordCapacity = 8192;
    // The oldest correction not yet taken (any one thread: the slow
    // cycle's planner hand-over); false when none waits. Never blocks.
    bool takeRecordedCorrection(RecordedCorrection& out);

    // ---- fixed moves (pure geometry, any thread) ----
    // The weave plane whose custom vector the path input carries.
    static constexpr int kCustomPlane = 6;
    // The positioner's frame (user frame, m) from its chain end in the user
    // frame and the move's start point (m): origin at the end, y the end's
    // negated z axis, x = normalize(y x (start - origin)), z = x x y.
    static Matrix4 positionerFrameOf(const Matrix4& endInUser, const v::mbl::Vector3& start);
    // The rotation of a fixed move's path frame from the weave's motion
    // plane: planes 0 to 2 take the tool's axes, 3 to 5 the user frame's,
    // 6 the custom vector; the translation is zero. A plane outside 0 to 6
    // gives the identity.
    static Matrix4 weavePlaneFrame(const v::mbl::Matrix3& tool, const v::mbl::Matrix3& user,
                                   const v::tpl::WeldInputParams& weld);

    // ---- views (arm cycle's thread, or tests) ----
    int positionerScheme() const { return schemeNo; }  // 1-based, 0 none
    int positionerAxis() const { return schemeAxis; }
    const Matrix4& positionerFrameInUser() const { return positionerFrame; }
    const std::array<double, v::common::kTranslationAxes>& fixedMoveLateralRef() const { return fixedLateralRef; }
    const TrackParams& trackParams() const { return trackParam; }
    const v::tpl::PathInputParams& pathInput() const { return *pathParams; }
    const Sample& latestSample() const { return lastSample; }
    std::size_t laserPointCount() const { return laserSamples.size(); }
    std::size_t axisSampleCount() const { return axisSamples.size(); }
    std::size_t currentSampleCount() const { return arcSamples.size(); }
    // Entry i from the oldest; an empty record past the end.
    CurrentSample currentSampleAt(std::size_t i) const {
        return i < arcSamples.size() ? arcSamples.at(i) : CurrentSample{};
    }
    SeamPoint laserPointAt(std::size_t i) const { return i < laserSamples.size() ? laserSamples.at(i) : SeamPoint{}; }
    bool isTrackingOn() const { return trackingOn; }
    bool isTrackingStarted() const { return trackingStarted; }
    bool isPointPassed() const { return pointPassed; }
    bool isWeaving() const { return weaving; }
    int currentCommand() const { return trajCmd; }
    double arcClockMs() const;
    // Start of the first weave period (ms) and the index of the period in
    // progress.
    double weaveOriginMs() const;
    int weaveIndex() const;
    // The lag of the current signal (ms) as this tracker measured it: the
    // running mean, and after `reset` the lag half a period away from it.
    const std::array<double, 2>& measuredLagTime() const { return measuredLag; }
    int measuredLagPeriods() const;
    const Vector6& followedPoint() const { return laserPoint; }  // m, rad

private:
    // Posted by other threads, taken at the start of the 4 ms step.
    struct PendingPath {
        v::tpl::PathInputParams path;
        std::uint64_t serial = 0;
    };
    struct PostedParams {
        TrackParams params;
        std::uint64_t serial = 0;
    };
    void takePosted();
    void clearLists();
    void foldOffsetsAndClear();
    void redecideOnResume();
    // The oldest queued point in m and rad, relative to the combined base
    // offset; removed from the list.
    Vector6 takeNextPoint();
    // Pose (mm, deg) of a user-frame pose (m, rad) in the path frame.
    static Vector6 inPathFrame(const Matrix4& pathFrame, const Vector6& pose);
    // The last commanded tool point in the path frame (mm, deg).
    Vector6 lastCommandInPath(const Matrix4& pathFrame);
    bool commandHolds() const;
    void moveQueuedCurrents();
    void deriveShiftedLag();
    void publishMeasuredLag();
    void laserFixedMove(Vector6& target, Vector6& increment);
    double schemeAxisPosition() const;
    // Per-move steps of initPathCompensation.
    bool prepareMoveGeometry();
    bool prepareFixedMove();
    void findPositionerScheme();
    // The path frame of a fixed move at the planned tool point.
    void fixedMoveFrame(const v::mbl::Frame& tcp, Matrix4& pathFrame);
    void carryOffsetIntoMove();
    // The planned tool point in the path frame (mm, deg) and the frame.
    void plannedToolPointInPath(Vector6& tcpInPath, Matrix4& pathFrame);
    // The sensor's targets and errors (mm, lateral and vertical); false
    // while the sensor has nothing for this cycle.
    bool sensorTargets(const Vector6& tcpInPath, const Matrix4& pathFrame, double (&target)[2], double (&error)[2],
                       double& along);
    void recordCorrection(const RecordedCorrection& entry);
    void composeCorrection(const Matrix4& pathFrame, const Vector6& tcpInPath, double along);
    void resetDirectionStages(int direction, double carried);

    RobotModel* robotModel;
    RobotState* robotState;
    double cycleTime = v::common::kArmCycle;  // s
    std::unique_ptr<v::kdl::Solver6> solver;

    std::atomic<std::int32_t> postedCmd{v::tpl::CMD_RUN};
    std::int32_t trajCmd = v::tpl::CMD_RUN;
    v::rtl::TrajPlanResult planResult;
    std::unique_ptr<v::tpl::PathInputParams> pathParams;
    std::unique_ptr<v::common::SharedRecord<PendingPath, 3>> pendingPathParams;
    std::uint64_t pathSerialTaken = 0;
    std::atomic<std::uint64_t> pathSerialPosted{0};
    v::common::SharedRecord<PostedParams, 4> postedParams;
    std::uint64_t paramSerialTaken = 0;
    std::atomic<std::uint64_t> paramSerialPosted{0};
    std::atomic<std::uint32_t> clearRequests{0};
    std::uint32_t clearTaken = 0;
    std::atomic<std::uint32_t> resetRequests{0};
    std::uint32_t resetTaken = 0;
    CommandFold fold;
    // Each value whole; the pair may come from neighbouring slow cycles.
    std::array<std::atomic<double>, 2> arcLagTime{};

    TrackParams trackParam;
    Sample lastSample;
    SampleRing<SeamPoint, kSampleCapacity> laserSamples;
    SampleRing<double, kSampleCapacity> axisSamples;  // rad
    SampleRing<CurrentSample, kSampleCapacity> arcSamples;

    bool trackingOn = false;
    bool trackingStarted = false;
    bool pointPassed = false;
    Vector6 startPose;      // m, rad
    Vector6 laserPoint;     // m, rad
    double firstLead = 0.0;  // mm
    double lastStamp = 0.0;  // ms
    bool weaving = false;
    bool stopRampsArmed = false;
    Vector6 trackOffset;        // m, rad
    // The controller stages per direction (lateral, vertical): the PD term
    // on the error, the target-rate term, the velocity and the position
    // integrators.
    struct DirectionStages {
        explicit DirectionStages(double dt) : pd(dt), targetRate(dt), velocity(dt), position(dt) {}
        v::mbl::TransferFunction pd;
        v::mbl::TransferFunction targetRate;
        v::mbl::TransferFunction velocity;
        v::mbl::TransferFunction position;
    };
    std::array<DirectionStages, 2> stages;
    std::array<double, 2> velocityExcess{};  // mm/s
    std::array<AxisState, 2> axisState{};
    std::array<v::tpl::StopCat1, 2> stopRamps{};
    std::unique_ptr<v::tpl::LineNew> linePath;
    std::unique_ptr<v::tpl::ArcNew> arcPath;
    v::tpl::LineOutputParams lineResult;
    v::tpl::ArcOutputParams arcResult;
    std::array<double, v::common::kTranslationAxes> arcBaseOffset{};  // m
    Vector6 laserCarriedOffset;             // mm, deg
    bool solveFailed = false;
    // Set by the sensor step of a cycle that records: a judged weave
    // period, a seam point taken.
    bool recordDue = false;
    RecordedCorrection dueEntry;
    // Filled on the arm cycle's thread, emptied by the slow cycle; a full
    // ring drops the newest correction.
    std::unique_ptr<v::common::mpmc_bounded_queue<RecordedCorrection>> recordedCorrections;
    std::array<double, 18> lastCommand{};  // flange pose (m, rad), joints (rad), joint velocities (rad/s)
    bool pathParamsPending = false;
    std::array<double, v::common::kTranslationAxes> fixedLateralRef{};  // m
    // The weave-period evaluation of the current: its sample queues, the
    // period clock (weave origin, period index, sensor clock) and the
    // deviation history.
    std::unique_ptr<v::rtl::ArcTracker> arcTracker;
    double controllerPos[2] = {0.0, 0.0};  // mm, lateral and vertical
    std::array<double, 2> measuredLag{};   // ms
    bool axisListStarted = false;
    std::int32_t schemeNo = 0;    // 1-based, 0 none
    std::int32_t schemeAxis = 0;  // 0 to 2
    double axisAtSample = 0.0;    // rad
    Matrix4 positionerFrame = Matrix4::Identity();  // m
};

}  // namespace rc::control
