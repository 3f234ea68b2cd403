#pragma once
// The abstract planner every motion planner derives from (the look-ahead
// trajectory planner, the online speed and jog planner). It stores what the
// motion controller hands it (package, limits, command, speed scale, frames,
// protective-stop ramp), holds the state all planners share and answers the
// read-outs; planning itself (init, excute) is the derived planner's.
//
// Ownership: the planner owns its records by value and shares the external-
// axis chains and solvers with the schemes; it never owns robotSolver,
// elbowSolver or curTraj. It is large (several path tables), so it is built
// once at start-up and never copied.
// Threading: every operation runs on the slow planning cycle's thread; no
// locks, no atomics of its own. After construction nothing allocates except
// text copies (error texts, the log's name) and the shares taken by
// rebuiltEAxisChain.
#include <cstdint>
#include <memory>
#include <string>

#include "kdl/Chain.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/RobotSolver.h"
#include "kdl/Solver6.h"
#include "mbl/Matrix.h"
#include "rtl/planner/EAxisSchemeChains.h"
#include "rtl/planner/MoveErr.h"
#include "rtl/planner/TrajLogInfo.h"
#include "rtl/planner/TrajPlanLimit.h"
#include "rtl/planner/TrajPlanResult.h"
#include "rtl/planner/VibrationMode.h"
#include "rtl/planner/trajPlanCoordinate.h"
#include "rtl/planner/trajPlanPackage.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/BlendInputParams.h"
#include "tpl/segment/CmdInputParams.h"
#include "tpl/segment/EAxisSchemeParams.h"
#include "tpl/segment/ProtectedStopInputParams.h"
#include "tpl/segment/TrajectoryBaseNew.h"
#include "tpl/segment/VeloScaleInputParams.h"
#include "common/ArmJoints.h"
#include "common/CyclePeriods.h"

namespace v {
namespace tpl {
// Seam-tracking records; the trajectory planner defines and uses them, the
// base only passes them by reference.
class PathTrackParam;
class PathTrackData;
}  // namespace tpl

namespace rtl {

// Exec state of a planner (execState).
enum TrajExecState : int {
    EXEC_IDLE = 0,
    EXEC_RUNNING = 1,
    EXEC_PAUSED = 2,
    // A package given now becomes the following move.
    EXEC_BLEND_WINDOW = 3,
    // A move is pending while the speed scale is not positive; reported as
    // running.
    EXEC_HELD = 4,
    EXEC_FINISHED = 5,
    EXEC_ERROR = 6,
};

// Arm axes whose start velocity and acceleration a replan zeroes.
constexpr int kArmAxes = v::common::kArmJoints;

class MoveBaseNew : public MoveErr {
public:
    // Fills `out` with the configured external-axis schemes in list order
    // (the slot of a scheme is its index) and returns their number, at most
    // kEAxisSchemeSlots. Registered once at start-up by whoever owns the
    // scheme list.
    using EAxisSchemeSource = int (*)(EAxisSchemeChains (&out)[kEAxisSchemeSlots]);

    // Keeps `solver` (not owned) and builds three empty external-axis chains.
    explicit MoveBaseNew(v::kdl::RobotSolver* solver);
    MoveBaseNew(const MoveBaseNew&) = delete;
    MoveBaseNew& operator=(const MoveBaseNew&) = delete;
    ~MoveBaseNew() override = default;

    // Empties the move inputs (path, motion, blend, speed scales); exec
    // state, command, last id, limits, ramp, schemes, frames, options,
    // results, log and chains stay.
    virtual void reset();
    // 0 when the accepted package is ready to run, else an error code.
    virtual int init() = 0;
    // One planning cycle: 0 or an error code.
    virtual int excute() = 0;
    virtual void setCycleTime(double seconds);
    virtual void setRefJointForIK(const v::mbl::Vector7& joints, bool flag);
    // Replans the active segment from rest with a hold command; only called
    // while curTraj is set.
    virtual void updateParamsAfterReplan();
    // Takes a package unless its id is the one taken last (silently).
    virtual void setCurTrajInfo(const trajPlanPackage& package);
    // The limits a planner works to are made from the limit handed here
    // alone, and kept until the next hand-over: no step of the planner
    // changes them, so a caller that hands the same limit again may leave it.
    virtual void setCurTrajLimit(const TrajPlanLimit& limit);
    virtual void setCurTrajCmd(const v::tpl::CmdInputParams& cmd);
    // Only the user speed ratio is taken, and only when it is above 0;
    // otherwise the previous ratio stays and veloScaleInvalid is set.
    virtual void setCurTrajVeloScale(const v::tpl::VeloScaleInputParams& scale);
    virtual void setCurTrajCoordinate(const trajPlanCoordinate& coordinate);
    virtual void setCurTrajProtectedStopParams(const v::tpl::ProtectedStopInputParams& params);
    // Drops the move at once: not active, exec state idle. Nothing is sent
    // to a segment.
    virtual void setCurTrajStop();
    virtual int updateCurTrajStateStatus();
    virtual int getCurTrajExecState();
    virtual void getTrajOriginExecResult(TrajPlanResult* out);
    // The same record in place, for a reader that converts it at once
    // rather than copying it first.
    virtual const TrajPlanResult& trajOriginExecResult() const;
    // The active segment's error code, when there is a segment.
    virtual void feedbackError();
    virtual void replanWithVeloLookAheadAndUi();
    // The base keeps the switch only; the mode is the derived planner's.
    virtual void setVibrationControlOption(bool on, VibrationMode mode);
    virtual void setTrackParam(const v::tpl::PathTrackParam& param);
    virtual void updatePathTrackData(const v::tpl::PathTrackData& data);

    // Copies the result of this cycle; always 0.
    int getCurTrajExecResult(TrajPlanResult* out);
    // Copies the diagnosis record stamped with the read-out time; a null
    // `out` is ignored. Always 0.
    int getCurTrajLogInfo(TrajLogInfo* out);
    // The wall-clock time a read-out of the record is stamped with.
    static TrajLogTime readOutTime();
    void setSingularityOption(bool on);
    void setPostureOption(bool on);
    // Kept only when it is a Solver6; anything else (or null) leaves none.
    void setElbowSolver(v::kdl::RobotSolver* solver);
    // Takes shares of the chain and solvers of every valid configured
    // scheme into the scheme's slot; other slots keep what they hold.
    void rebuiltEAxisChain();

    // Process-wide source of the scheme list (null: none registered yet,
    // rebuiltEAxisChain then changes nothing).
    static void setEAxisSchemeSource(EAxisSchemeSource source);

    double cycleTime = v::common::kArmCycle;
    v::tpl::TrajectoryBaseNew* curTraj = nullptr;
    v::tpl::MotionInputParams motionInput;
    v::tpl::PathInputParams pathInput;
    v::tpl::CmdInputParams cmdInput;
    v::tpl::BlendInputParams blendInput;
    v::tpl::VeloScaleInputParams veloScaleInput;
    v::tpl::ProtectedStopInputParams protectedStopInput;
    int eaxisSchemeNum = 0;
    v::tpl::EAxisSchemeParams eaxisSchemeParams[kEAxisSchemeSlots];
    int virtualEAxisSchemeNum = 0;
    v::tpl::EAxisSchemeParams virtualEAxisSchemeParams[kVirtualEAxisSchemeSlots];
    TrajPlanLimit trajLimit;
    int execState = EXEC_IDLE;
    TrajPlanResult execResult;
    TrajLogInfo logInfo;
    // Tool, user and base frame (TrajFrame order), mm and deg.
    v::mbl::Vector6 trajCoordinate[TRAJ_FRAME_COUNT];
    v::kdl::RobotSolver* robotSolver = nullptr;
    v::kdl::Solver6* elbowSolver = nullptr;
    v::mbl::Vector7 refJointForIK;
    bool refJointForIKFlag = false;
    bool postureOption = false;
    // Blend-time look-ahead of the blending, on until the controller's
    // motion parameters say otherwise: while on, the look-ahead planner
    // checks a Cartesian corner at its 70 % and 85 % marks and halves the
    // speed of one it finds too fast (the no-blend stage).
    bool blendTimeLookAhead = true;
    int lastTrajId = 0;
    bool trajActive = false;
    bool vibrationControlOption = true;
    // Written by the motion controller before each online-planner cycle.
    TrajPlanResult feedbackResult;
    std::shared_ptr<v::kdl::Chain> eaxisChain[kEAxisSchemeSlots];
    std::shared_ptr<v::kdl::ChainFKSolverPos> eaxisFkPosSolver[kEAxisSchemeSlots];
    std::shared_ptr<v::kdl::ChainFKSolverVel> eaxisFkVelSolver[kEAxisSchemeSlots];
    std::shared_ptr<v::kdl::ChainFKSolverAcc> eaxisFkAccSolver[kEAxisSchemeSlots];
    bool veloScaleInvalid = false;
    bool isEaxisUser = false;
    bool robotLink = false;

protected:
    // A working value of the derived planners that reset returns to 0.
    double resetWorkValue = 0.0;
};

}  // namespace rtl
}  // namespace v
