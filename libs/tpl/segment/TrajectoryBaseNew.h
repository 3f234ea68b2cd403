#pragma once
// Common base of every trajectory segment: turns one move (a path input and
// per-axis motion inputs) into one interpolated state per planning cycle,
// stops, pauses, resumes and replans itself on command, predicts coming
// cycles and answers length, time and phase queries.
//
// Ownership: a segment owns its law composer, interpolation composer,
// orientation planner, states and filters; it borrows its path (`path`) and
// the blend segment it reports completion through (`blendToNew`). The
// planner builds each segment once and serves one move after another with
// it; nothing is allocated per move or per cycle.
// Threading: none of its own; a segment is driven by the planner's single
// planning thread. excute and updateTrajectoryState run every planning cycle
// and neither allocate nor block.
#include <array>
#include <cstdint>

#include "common/ArmJoints.h"
#include "mbl/Filter.h"
#include "mbl/Matrix.h"
#include "tpl/law/InterpCompose.h"
#include "tpl/law/InterpInputParams.h"
#include "tpl/law/InterpOutputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/MotionOutputParams.h"
#include "tpl/law/PlannerCompose.h"
#include "tpl/path/OrientationBaseNew.h"
#include "tpl/path/PathBaseNew.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/path/PathOutputParams.h"
#include "tpl/segment/BlendInputParams.h"
#include "tpl/segment/CmdInputParams.h"
#include "tpl/segment/DefaultJointMotion.h"
#include "tpl/segment/LookAheadResults.h"
#include "tpl/segment/MaxCartMotion.h"
#include "tpl/segment/MaxEAxisMotion.h"
#include "tpl/segment/MaxJointMotion.h"
#include "tpl/segment/ProtectedStopInputParams.h"
#include "tpl/segment/StateNew.h"
#include "tpl/segment/TrajErrNew.h"
#include "tpl/segment/TrajectoryOutput.h"
#include "tpl/segment/VeloScaleInputParams.h"
#include "common/CartesianAxes.h"

namespace v {
namespace tpl {

// Segment state (interpStateStatus). 3 is never set by the base; it counts
// as an end state in the replan test and is otherwise left alone.
enum SegmentState : int32_t {
    SEG_IDLE = 0,
    SEG_PLANNING = 1,
    SEG_INTERPOLATING = 2,
    SEG_RESERVED = 3,
    SEG_PAUSED = 4,
    SEG_FINISHED = 5,
    SEG_ERROR = 6,
};

// Phase of a double-S law as the interpolators report it.
enum InterpPhase : int32_t {
    PHASE_NONE = 0,
    PHASE_ACC_JERK_UP = 7,
    PHASE_ACC_CONST = 8,
    PHASE_ACC_JERK_DOWN = 9,
    PHASE_CONST_VELOCITY = 10,
    PHASE_DEC_JERK_UP = 11,
    PHASE_DEC_CONST = 12,
    PHASE_DEC_JERK_DOWN = 13,
    PHASE_COMPLETED = 14,
};

// Who asks a kind to constrain an interpolated orientation.
enum CalcInterpType : int32_t {
    CALC_INTERP_CYCLE = 0,
    CALC_INTERP_LOOK_AHEAD = 1,
    CALC_INTERP_OPT = 2,
};

// Motion-axis layout of a Cartesian segment.
constexpr unsigned kPathAxis = 0;
constexpr unsigned kFirstOriAxis = 1;
constexpr unsigned kArmAngleAxis = 4;
static_assert(kCartesianLawAxes == static_cast<int>(kArmAngleAxis), "the arm angle follows the law's axes");
constexpr unsigned kLastOriAxis = kFirstOriAxis + static_cast<unsigned>(v::common::kRotationAxes) - 1;
// The main axes: the path and the orientation, the Cartesian law's; a
// segment of kArmAngleDof degrees of freedom plans the arm angle after them.
constexpr unsigned kMainAxes = kArmAngleAxis;
constexpr unsigned kMainAxesWithArmAngle = kArmAngleAxis + 1;
constexpr unsigned kArmAngleDof = 7;
constexpr unsigned kFirstEAxis = v::common::kFirstExternalAxis;
constexpr int kEAxes = 10;
constexpr int kOriFilters = 9;
// Sample time of the orientation filters (s).
constexpr double kOriFilterSampleTime = 0.004;

class TrajectoryBaseNew : public TrajErrNew {
public:
    // dof is not used: every kind sets axisCount and motionAxisCount itself.
    explicit TrajectoryBaseNew(unsigned dof = 0);
    TrajectoryBaseNew(const TrajectoryBaseNew&) = delete;
    TrajectoryBaseNew& operator=(const TrajectoryBaseNew&) = delete;
    ~TrajectoryBaseNew() override = default;

    // Back to idle; inputs, limits and trajType stay.
    void clear();

    virtual int getCurrTrajType() const;
    // clear, plus the u-described values, blendToNew, the way-point index.
    virtual void reset();
    virtual void resetEAxis();
    virtual void setPathInputParams(const PathInputParams& in);
    // The segment's own axis count survives.
    virtual void setMotionParams(const MotionInputParams& in);
    virtual void setDefaultMotionParams(const DefaultJointMotion& in);
    virtual void setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                                    const MaxEAxisMotion& eaxis);
    virtual void setCmdInputParams(const CmdInputParams& in);
    virtual void setBlendInputParams(const BlendInputParams& in);
    virtual void setVeloScaleInputParams(const VeloScaleInputParams& in);
    virtual void setTrajCoordInfo(const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                  const v::mbl::Vector6& base);
    virtual void setNextTraj(TrajectoryBaseNew* next);
    virtual void setNextTrajPath(PathBaseNew* next);
    virtual void setNextTrajInfo(const PathInputParams& path, const MotionInputParams& motion,
                                 const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                 const v::mbl::Vector6& base);
    virtual void setProtectedStopInputParams(const ProtectedStopInputParams& in);
    virtual void setOpt(bool on);
    virtual void setAccOpt(bool on);
    virtual void setPostureOpt(bool on);
    virtual void setEaxisInterp(bool on);
    // Both cycle times are floored at minimum.
    virtual void setCycleTime(const double& lawCycle, const double& outputCycle, double minimum);
    virtual void setInterpCycleTime(const double& a, const double& b);
    virtual void setConstVeloMove(bool on);
    virtual void setLeadAxisDefined(bool defined, unsigned axis, double coeff);
    virtual void getLeadAxisPosCoeff(double* out);
    virtual void calOptCycleValues(const SingleInterpOutput& value, bool viaKind);
    virtual void setOptInterpParams(const InterpInputParams& in, const MotionOutputParams& out);
    // One planning cycle: plan, interpolate or hold, by state and command.
    virtual void excute();
    virtual void getCurTrajectoryOutput(TrajectoryOutput* out);
    // A null out is ignored.
    virtual void getInterpState(StateNew* out);
    virtual int getInterpStateStatus();
    // The state pointers are copied, not the states.
    virtual void getlookAheadResult(LookAheadResults& out);
    virtual void getOptState(StateNew* out);
    virtual void getPathOutParams(PathOutputParams* out);
    virtual void getOriOutParams(OriOutputParams* out);
    virtual int getCurLeadAxisMotionPlanType();
    virtual void getCurTrajInterpValues(InterpOutputParams* out);
    virtual void getCurLeadAxisInterpValues(SingleInterpOutput* out);
    // -1 (and a zero sample) for an axis that is not interpolated on its own.
    virtual int getCurInterpValuesBasedOnIndex(unsigned axis, SingleInterpOutput* out);
    virtual double getMotioPlanningTime();
    virtual double getCurLeadAxisPassedTime();
    virtual double getCurInterpComposePassedTime();
    virtual double getCurLeadAxisRemainTime();
    virtual double getCurInterpComposeRemainTime();
    virtual double getCurTrajPassedTime();
    // Length queries (mm or deg): 0, or -1 with the value of axis 0 when the
    // axis is out of range.
    virtual int getCurLeadAxisPathLength(double* out);
    virtual int getCurLeadAxisRemainLength(double* out);
    virtual int getCurLeadAxisPassedLength(double* out);
    virtual int getCurTrajPathLengthBaseOnIndex(unsigned axis, double* out);
    virtual int getCurRemainLengthBasedOnIndex(unsigned axis, double* out);
    virtual int getCurPassedLengthBaseOnIndex(unsigned axis, double* out);
    virtual int getCurLeadAxisLengthDescribedAtU(double* out);
    virtual int getCurLeadAxisRemainLengthDescribedAtU(double* out);
    virtual int getCurLeadAxisPassedLengthDescribedAtU(double* out);
    virtual void getLeadAxisMotionIn(SingleMotionInput* out) const;
    virtual void getMotionIn(MotionInputParams* out);
    virtual void getTrajMotionParams(MotionInputParams* out);
    virtual void getMotionOutOnIndex(unsigned axis, SingleMotionOutput* out);
    virtual void getInterpInIndex(unsigned axis, SingleInterpInput* out);
    virtual unsigned getCurLeadAxis();
    virtual void getLastPlannerOutput(double* time, int* axis, SingleInterpInput* in, SingleMotionOutput* out);
    virtual bool isReplanCanceled();
    virtual bool isLookAheadError();
    virtual bool isTargetVeloChanged();
    virtual void getInterpValueBasedOnU(double s, double ds, double dds, v::mbl::Vector20* pos,
                                        v::mbl::Vector20* vel, v::mbl::Vector20* acc);
    // State transitions after excute.
    virtual void updateTrajectoryState();
    virtual v::mbl::Matrix4 getCurStateTrans();
    virtual int getCurLeadAxisInterpPhase();
    virtual bool isInterpCompleted();
    virtual const double* getAxisSyncCoef();
    virtual unsigned getTrajDof();
    virtual void calcOriInterpInfo(v::mbl::Vector3& a, v::mbl::Vector3& b, v::mbl::Vector3& c);
    virtual int recalcPathInfo();
    virtual void setStartTcpPos(const v::mbl::Vector6& pose);
    virtual v::mbl::Vector6 getStartTcpPos();
    virtual int getCurrentTrajInterpPhase();
    // Predicts count cycles into results from slot start on (cut to the pool).
    virtual void lookAheadRunInterp(LookAheadResults* results, int start, int count);
    virtual int getCurLeadAxisDecPhaseLength(double* out);
    virtual void setTrackPathLength(const double& length);
    virtual int getTrajectoryInterpPointIndex() const;
    // The kind predicts cycle `cycle - flag` of its law into
    // results->states[index]. The cycle and the slot are independent: a
    // blend predicts a segment's later cycles into its first slots.
    virtual int calLookAheadEachCycleInterpingValues(int cycle, int flag, InterpOutputParams* work,
                                                     LookAheadResults* results, int index) = 0;
    // Whether a prediction of cycle `cycle - flag` into slot `index` is
    // made: the cycle is not before the law's start and the slot lies in
    // the record's pool. A kind that makes none hands back the cycle's own
    // law output and writes no state.
    static bool predictsInto(int cycle, int flag, int index) {
        return cycle >= flag && index >= 0 && index < kLookAheadSlots;
    }
    virtual void setTrajPath(PathBaseNew* p);
    virtual void setResumePathLength(const double& length);
    // Returns the state that the end of a stop ramp or of the motion leads to.
    virtual int updateTrajectoryStoppingState();
    // The kind turns lawInterpOutput into currentState, trajInterpOutput and
    // axisPassedLength.
    virtual int calEachCycleInterpingValues() = 0;
    // The same into optState for a lead-axis value given from outside.
    virtual int calOptCycleInterpingValues(const SingleInterpOutput& lead) = 0;
    virtual void calcInterpOriConstrain(const v::mbl::Vector3& prevRpy, const v::mbl::Vector3& prevRate,
                                        const double& pathPos, v::mbl::Vector3& rpy, v::mbl::Vector3& rate,
                                        v::mbl::Vector3& acc, CalcInterpType type);
    virtual bool isInitAndTargetStateEqual();
    // The kind fills motionInput from axisLength and its limits.
    virtual void calcMotionLawParam() = 0;
    // The kind's path length coefficients (motion axis 0, every axis for
    // joint kinds).
    virtual int calCurvePosCoeffs() = 0;
    virtual int calCurveOriCoeffs();
    virtual int calCurveEAxisCoeffs();
    // true on an error.
    virtual bool calCurveCoeffs();
    virtual void setInterpParams();
    virtual void calcInterpSyncCoeffs();
    virtual void updateReplanFailedParmas();
    // 0, or the error code after the state was set to error.
    virtual int stopCurTrajMotionPlanner();
    virtual void resumeCurRemainTrajMotionPlanner();
    virtual void executeMotionPlan();
    virtual void runInterp();
    virtual void updateLeadingAxisPlanning();

    void setBlendToNew(TrajectoryBaseNew* blend) { blendToNew = blend; }
    // The rotation R that carries b onto a (R b = a for unit vectors), as a
    // homogeneous matrix without translation.
    static v::mbl::Matrix4 RotationMatrix(const v::mbl::Vector3& a, const v::mbl::Vector3& b);
    // Z-Y-X roll, pitch, yaw (rad) of RotationMatrix(a, b).
    static v::mbl::Vector3 RotationMatrixToRpy(const v::mbl::Vector3& a, const v::mbl::Vector3& b);

    // Owned parts.
    PlannerCompose plannerCompose;
    InterpCompose interpCompose;
    OrientationBaseNew orientation;
    StateNew currentState;
    StateNew prevState;
    StateNew optState;
    // states[k] of lookAhead point into this pool.
    StateNew lookAheadPool[kLookAheadSlots];
    LookAheadResults lookAhead;
    // One filter per element of a 3x3 rotation, row by row.
    std::array<v::mbl::Filter, kOriFilters> oriFilters;
    std::array<v::mbl::Filter, kOriFilters> oriFilters2;

    // Borrowed.
    PathBaseNew* path = nullptr;
    TrajectoryBaseNew* blendToNew = nullptr;

    // Inputs.
    PathInputParams pathInput;
    // The untouched input of kinds that rewrite pathInput.
    PathInputParams originPathInput;
    MotionInputParams motionInput;
    int32_t cmd = CMD_RUN;
    BlendInputParams blendInput;
    VeloScaleInputParams veloScaleInput;
    ProtectedStopInputParams protectedStopInput;
    DefaultJointMotion defaultJointMotion;
    MaxJointMotion maxJointMotion;
    MaxCartMotion maxCartMotion;
    MaxEAxisMotion maxEAxisMotion;
    // Tool, user and base frame of the move (mm, deg).
    v::mbl::Vector6 coordInfo[3];
    // The same of the next move; written by the blend kinds only.
    v::mbl::Vector6 nextCoordInfo[3];
    // TCP start pose (m, rad) of path type 9.
    v::mbl::Vector6 startTcpPos;
    double trackPathLength = 0.0;
    double resumePathLength = 0.0;
    bool opt = false;
    bool accOpt = false;
    bool postureOpt = false;
    bool eaxisInterp = false;
    bool constVeloMove = false;
    bool leadAxisDefined = false;
    unsigned leadAxis = 0;
    double leadAxisPosCoeff = 1.0;
    int32_t synType = SYN_LEAD_AXIS;
    // s; the law step, and the time trajPassedTime grows by per cycle.
    double lawCycleTime = kDefaultCycle;
    double outputCycleTime = kDefaultCycle;

    // Plan.
    MotionOutputParams motionOutput;
    InterpInputParams interpInput;
    MotionOutputParams optMotionOutput;
    InterpInputParams optInterpInput;
    // Signed length of each motion axis and the part travelled.
    double axisLength[kMaxAxes] = {};
    double axisPassedLength[kMaxAxes] = {};
    // axisLength[i] / |axisLength[leadAxis]|.
    double axisSyncCoef[kMaxAxes] = {};
    // Output axes of the kind, and planned motion axes (getTrajDof).
    unsigned axisCount = 0;
    unsigned motionAxisCount = 0;
    int32_t trajType = PATH_NONE;

    // Cycle outputs.
    InterpOutputParams lawInterpOutput;
    InterpOutputParams trajInterpOutput;
    // Time of the laws that replans and stop ramps replaced (s).
    double accumulatedTime = 0.0;
    double trajPassedTime = 0.0;
    double lastRemainTime = 0.0;
    // Subtracted from the remaining time of Bezier segments by their kind.
    double bezierTimeOffset = 0.0;
    int32_t pointIndex = 0;
    double uPathLength = 0.0;
    double uParameter = 0.0;
    double uPassedLength = 0.0;
    bool describedAtU = false;
    double startRpy[common::kRotationAxes] = {};
    double eAxisStart[kEAxes] = {};
    bool lookAheadError = false;
    bool nextSegmentPrepared = false;
    TrajectoryOutput snapshot;

    // Working values of the path kinds (line, joint, arc, ...); the base
    // only clears jerkKept when it has to steepen the lead axis' law.
    // The kind's path result block, owned by the kind; null by default.
    PathOutputParams* pathOut = nullptr;
    double segLength = 0.0;
    double passedPathBase = 0.0;
    double passedPathLength = 0.0;
    bool pathRecalced = false;
    bool chkFailed = false;
    bool jerkKept = true;
    // Orientation, rate and acceleration of the previous cycle (deg based).
    v::mbl::Vector3 prevRpy;
    v::mbl::Vector3 prevRpyRate;
    v::mbl::Vector3 prevRpyAcc;
    // Time already run of a handed-over law (s).
    double lastPlannerTime = 0.0;

    // State machine.
    int32_t interpStateStatus = SEG_IDLE;
    bool needInit = true;
    bool interpActive = false;
    bool replanRequested = false;
    bool replanForced = false;
    bool replanCanceled = false;
    bool pausedFlag = false;
    bool replanFailed = false;
    bool stopPlanned = false;

protected:
    // The step bodies of excute (see excute).
    void startFromPathInput();
    // false when the cycle must end here.
    bool planStep();
    void tail();
    void hold();
    void run();
    // Asks blendToNew when set, else this segment.
    bool completionTest();
    // A pause/stop/protective-pause command.
    bool pauseOrStopCommand() const;
    // s is 2 or 4: the only states a replan command acts in.
    static bool replanState(int32_t s);
    // Plans motionInput as a lead-axis stop on axis L and restarts the
    // interpolation on it. false on a planning error: errorCode is set and
    // the segment is in SEG_ERROR.
    bool planLeadStopRamp(unsigned L);
    // Plans motionInput again on the lead axis and synchronisation already
    // chosen, into interpInput and motionOutput. false on a planning error:
    // errorCode tells it and the laws planned before stay.
    bool replanLeadAxis();
    // Checks that lead axis L can stop from `now` within the speed,
    // acceleration and jerk of `limits`. false when it cannot: errorCode is
    // set and the segment is in SEG_ERROR. Always true while optimising.
    bool leadCanStop(const SingleInterpOutput& now, unsigned L, const SingleMotionInput& limits);
};

}  // namespace tpl
}  // namespace v
