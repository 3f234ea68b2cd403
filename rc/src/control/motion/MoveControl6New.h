#pragma once
// The motion command controller of the six-axis arm: builds the solvers and
// planners, re-synchronises with the robot's command state, accepts move
// tasks, turns them into planner packages and runs the planning step and the
// set-point hand-over.
//
// Ownership and threading: as MoveControlNew (one instance for the process,
// owning its solvers and planners; slow-cycle and arm-cycle sides meet only
// in the lock-free rings).
#include <atomic>
#include <memory>

#include "control/motion/MoveControlNew.h"
#include "control/motion/OnlineFeedbackCache.h"
#include "control/motion/WeaveJointCheck.h"
#include "rtl/planner/trajPlanCoordinate.h"

namespace rc::control {

class MoveControl6New : public MoveControlNew {
public:
    MoveControl6New(RobotModel* model, RobotState* state, double fast_cycle, double slow_cycle);
    ~MoveControl6New() override;

    int config() override;
    int reset() override;
    int init(const std::shared_ptr<Task>& task) override;
    int executeSlow() override;
    int executeFast(PlanResult& point) override;
    int moveRecoveryInit(const std::shared_ptr<Task>& task) override;
    int moveRecoveryExecute() override;
    void setMotionPara(const RobotMotionPara& para) override;
    int moveTaskInit(const std::shared_ptr<Task>& task) override;
    int moveTaskExecute() override;
    void parseTrajPlanLimit(v::rtl::TrajPlanLimit& limit) override;
    int kinematicsCompletion(const PlanResult& in, PlanResult& out) override;
    double trajVeloScaleFunction(v::mbl::Vector10 a, v::mbl::Vector10 b, v::mbl::Vector10 c,
                                 v::mbl::Vector10 d) override;

    // ---- package parsers (MoveControl6NewParse*.cpp) ----
    // Each fills `package` from the task: 0, or the code of the error record
    // it raised (the package is then not handed to a planner).
    int parseMoveJoint(std::shared_ptr<MovejTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveJoint2(std::shared_ptr<Movej2Task> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveSjoint(std::shared_ptr<MoveSJointTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMovel(std::shared_ptr<MovelTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveTcp(std::shared_ptr<MoveTcpTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveJPose(std::shared_ptr<MovejPoseTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveJPose2(std::shared_ptr<MovejPose2Task> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveJPoseEAxis(std::shared_ptr<MovejPoseEAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveJPose2EAxis(std::shared_ptr<MovejPose2EAxisTask> task,
                             v::rtl::trajPlanPackage& package) override;
    void parseMoveCoordinate(std::shared_ptr<Task> task, bool& wobjSet, Wobj& wobj, bool& toolSet, Tool& tool,
                             bool& eaxisUser) override;
    int executeOp(const PlanResult& point) override;
    // The other move kinds' package parsers.
    int parseMoveWobj(std::shared_ptr<MoveWobjTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveArc(std::shared_ptr<MoveArcTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveJog(std::shared_ptr<MoveJogTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveSpline(std::shared_ptr<MoveSPLineTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveTeachReplay(std::shared_ptr<MoveTeachReplayTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveTeachReplayCart(std::shared_ptr<MoveTeachReplayCartTask> task,
                                 v::rtl::trajPlanPackage& package) override;
    int parseMoveSpiral(std::shared_ptr<MoveSpiralTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveSplineConst(std::shared_ptr<MoveSplineConstTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveSpeed(std::shared_ptr<MoveSpeedTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveJEAxis(std::shared_ptr<MovejEAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveJ2EAxis(std::shared_ptr<Movej2EAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMovelEAxis(std::shared_ptr<MovelEAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveTcpEAxis(std::shared_ptr<MoveTcpEAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveArcEAxis(std::shared_ptr<MoveArcEAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveSPLineEAxis(std::shared_ptr<MoveSPLineEAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveJogEAxis(std::shared_ptr<MoveJogEAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveEAxis(std::shared_ptr<MoveEAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveSingleEAxis(std::shared_ptr<MoveSingleEAxisTask> task, v::rtl::trajPlanPackage& package) override;
    int parseMoveFixed(std::shared_ptr<MoveFixedTask> task, v::rtl::trajPlanPackage& package) override;

    // Trigger-operation execution (executeOp, arm cycle thread). The edge
    // detectors report on the first differing sample.
    template <class T>
    static EdgeTrigger<T> opEdgeTrigger(int mode) {
        EdgeTrigger<T> t;
        t.mode = mode;
        return t;
    }
    // Next way-point number whose operation is looked at.
    int32_t point_op_index = 1;
    // Falls of the passed time: a new segment has begun.
    EdgeTrigger<double> segment_start_trigger = opEdgeTrigger<double>(EdgeTrigger<double>::kFalling);
    bool segment_started = false;
    EdgeTrigger<int> blend_start_trigger = opEdgeTrigger<int>(EdgeTrigger<int>::kRising);
    EdgeTrigger<int> blend_end_trigger = opEdgeTrigger<int>(EdgeTrigger<int>::kFalling);
    double pause_elapsed = 0.0;  // s
    EdgeTrigger<bool> pause_op_trigger = opEdgeTrigger<bool>(EdgeTrigger<bool>::kRising);
    // One per weave time; a fall means the weave cycle restarts.
    EdgeTrigger<double> weave_op_triggers[kCombineOps] = {
        opEdgeTrigger<double>(EdgeTrigger<double>::kFalling), opEdgeTrigger<double>(EdgeTrigger<double>::kFalling),
        opEdgeTrigger<double>(EdgeTrigger<double>::kFalling), opEdgeTrigger<double>(EdgeTrigger<double>::kFalling)};
    // Set while one side works on op_list. The parsers wait for it (slow
    // cycle); the arm cycle never waits: when busy it takes the next
    // operation set one cycle later (op_take_pending).
    std::atomic<bool> op_list_busy{false};
    bool op_take_pending = false;
    // ---- end package parsers ----

    // The set-point as the online planner's feedback, converted again only
    // when it changed (MoveControl6NewOnlineSteps::feedBack). Slow cycle.
    OnlineFeedbackCache online_feedback;

    // Operation mode in the status record: 0 manual.
    static constexpr int kManualMode = 0;
    // Entries of the robot model's coordinate list.
    static constexpr int kUserCoordinate = 0;
    static constexpr int kBaseCoordinate = 1;

private:
    // cur_point from the robot's command state (status fields untouched).
    void rebuildPointFromState(bool withAxisTypes);
    // Combined tool, user and base coordinates of the robot model (zero
    // before the model has its coordinate record).
    void combinedFrames(v::mbl::Vector6& tool, v::mbl::Vector6& user, v::mbl::Vector6& base) const;
    void drainRing();
    // Copies of cur_point until the ring holds `target`: 0 or the code of
    // the queue error raised.
    int refillRing(int32_t target);
    int raiseQueueFault(bool fromPlanningStep);
    // What the planner steps of one planning step are handed: the limits
    // and the speed scale of the model as the step found them, and whether
    // the limits have gone to the planners yet.
    struct StepLimits {
        v::rtl::TrajPlanLimit limit;
        v::tpl::VeloScaleInputParams scale;
        bool handed = false;
    };
    void readStepLimits(StepLimits& limits);
    // moveTaskExecute on limits read before.
    int moveTaskExecute(StepLimits& limits);
    // One main-planner or online-planner cycle of moveTaskExecute.
    int executeMainPlanner();
    int executeOnlinePlanner();
    // Hands the online planner the joint bounds a joint or Cartesian move
    // stops at: the joint range narrowed to the position limits in force
    // (reduced limits may be narrower than the joint file), so that a jog or
    // speed move comes to rest before them rather than running into the
    // safety monitor's protective stop.
    void handJointBounds();
    void takePlannerResult(v::rtl::MoveBaseNew& planner);
    void copyPlannerStatus();
    void endBlendedMove();
    // A failed planning step: the running move and the move it took in for
    // its blend are both asked to stop, so they end in error instead of
    // pausing for a recovery.
    void stopPlannedMoves();
    // Lets go of a current task that has ended and clears the path.
    void releaseEndedTask();
    // moveTaskInit's steps.
    int admitTask(const std::shared_ptr<Task>& task, bool& admitted);
    int admitBlend(const std::shared_ptr<Task>& task, bool& admitted);
    int parseBySubType(const std::shared_ptr<Task>& task);
    int handOver(const std::shared_ptr<Task>& task);
    // The task's tool and work object (parseMoveCoordinate's outputs) made
    // the robot model's current ones, and the move's frames in mm and deg.
    void applyMoveCoordinate(bool wobjSet, const Wobj& wobj, bool toolSet, const Tool& tool, bool eaxisUser,
                             v::rtl::trajPlanCoordinate& frames);
    // Vibration shaping of a trajectory planner for the current load.
    void applyVibration(v::rtl::TrajectoryPlanner& planner);
    // "Single move error", "Invalid setting parameter": the record of a move
    // whose kind, or whose parser, names nothing the planners can move. Its
    // code.
    int raiseInvalidSetting();
    int raiseInvalidSubType(int subType);
    // Task state command to planner command.
    int trajCommandFor(const Task& task) const;
    // Recovery after a safety stop (MoveControl6NewRecovery.cpp).
    // The joint move from the last set-point back to where the interrupted
    // move continues, handed to the recovery planner.
    void buildRecoveryMove();
    // A move from outside the program run while the program move waits.
    int acceptRecoveryMove(const std::shared_ptr<Task>& task);
    // Ends a move accepted meanwhile that has not ended (as aborted), before
    // another is accepted.
    void releaseEarlierRecoveryMove();
    int parseRecoveryTask(const std::shared_ptr<Task>& task);
    // One recovery-planner step: 0, or the code of the error raised.
    int stepRecoveryPlanner();
    int stepRecoveryOnlinePlanner();
    void releaseEndedRecoveryMove();
    // Queues out_point: 0, or the code of the queue error raised.
    int enqueueRecoveryPoint();

    // Holds queued ahead of a move. With no move in hand (no current and no
    // blended task) a planning cycle that takes no planner output queues a
    // copy of the set-point before it: a hold. While nothing moves, the ring
    // is kept full of them, so a move taken in would otherwise reach the arm
    // only after them, up to ten ticks late. `queued_holds` counts the holds
    // among the points queued last (reset by any other point); when the ring
    // holds no more points than that, all of them are holds, and the move
    // taken in drops them: the arm holds the same set-point without them and
    // takes the move's first point on its next tick. Slow-cycle thread only.
    int32_t queued_holds = 0;
    bool took_planner_result = false;
    void noteQueuedPoint();
    // out_point, just queued, into the weave check's history: every place
    // that queues a set-point calls it (the ring's drain forgets it).
    void noteQueuedJoints();
    // The joints of every set-point a weave step drew, against the joints'
    // limits, after the set-points queued before it.
    WeaveJointCheck weave_check{fast_cycle};
    // 0 when the main planner's step drew no weave or one within the
    // joints' limits; else the record's code, the move stopped and its
    // set-point taken back.
    int checkWeaveStep(const v::rtl::TrajectoryPlanner& planner);
    // The reason `task` ends with when the main planner ended it in error:
    // a joint spline refused for a joint's limits says which and why (in
    // the task's own text), any other move points to the error list.
    const char* plannerReason(Task& task) const;
    // The running move that a refused move was to be joined onto (its blend
    // window had taken it in) ends because of that refusal, and says so:
    // a joint spline in its own text, "The spline joined onto it was
    // refused: " and `why` (the refusal's reason), any other move pointing
    // to the error list. A move that has a reason already keeps it.
    static constexpr const char* kJoinRefused = "The move joined onto it was refused: see the error list";
    static void endJoinedOnto(Task& running, const char* why);
    void dropQueuedHolds();
};

}  // namespace rc::control
