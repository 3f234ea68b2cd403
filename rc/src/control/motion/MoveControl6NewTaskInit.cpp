// Move-task initialisation of the six-axis controller: whether a move task
// may start now (or blend onto the current move), its parse into the
// working package, and the hand-over of package, frames, command and start
// state to the planner that runs that kind of move. Runs on the slow
// cycle's thread every 16 ms while a move task waits or runs.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/CartesianAxes.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/base/RaisedOnThread.h"
#include "control/model/DataBlock.h"
#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/task/Task.h"
#include "control/task/TaskLog.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/motion/MoveControl6NewOnlineSteps.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/motion/PathTrackControl.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "rtl/planner/TrajectoryPlanner.h"

namespace rc::control {

namespace {

constexpr int kMotionChannel = 1;
constexpr int kCheckpointMoveTaskInit = static_cast<int>(0xFF00000B);
using v::mbl::m2mm;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr double kVibrationEpsilon = 1e-6;

constexpr std::uint32_t kMoveErrorCategory = 3;
constexpr std::uint32_t kSingleMoveNumber = 2;
constexpr std::uint32_t kTaskAbortedNumber = 0;

// Speed moves: a second one replaces the first at once.

// Work-object names that stand for the robot's own frames: the move's
// frame is the pose it names, the robot model's user frame is left alone.
constexpr const char* kWorldWobj = "world";
constexpr const char* kBaseWobj = "base";

std::atomic<bool> s_said_online{false};

// The spline kinds refuse with the spline error.
constexpr int kSplineSubTypes[] = {7, 21, 32};

bool isSplineKind(int subType) {
    for (int s : kSplineSubTypes) {
        if (s == subType) return true;
    }
    return false;
}

// A move with a number that cannot be planned with: its parameter error's
// code, else 0.
template <class T>
int refuseUnplannable(const T& task, int subType) {
    return MoveControl6NewParseSteps::refuseUnusableNumbers(moveNumberFault(task), isSplineKind(subType));
}

bool isOnlinePath(int pathType) { return pathType == 18 || pathType == 19 || pathType == 22; }

// The continuous joint jog's path type.
constexpr int kJointJogPath = 19;
// Degrees and back leave a target on a bound a rounding above it.
constexpr double kRangeSlack = 1e-9;  // rad

// The joints a parsed move is sent to, against the arm's joint range: every
// target column of a joint path and of a joint spline (a pose move's solved
// joints, a step jog's and the points a tracking move streams among them:
// the submission check saw only targets given as joints),
// and the jogged joint of a continuous joint jog standing on or beyond its
// bound in the jog's direction. 0, or the joint-limit record's code.
int refuseOutsideJointRange(const RobotModel& model, v::rtl::trajPlanPackage& pkg) {
    const JointRange exact = JointRange::of(model);
    JointRange range = exact;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        range.low[j] -= kRangeSlack;
        range.high[j] += kRangeSlack;
    }
    const int type = static_cast<int>(pkg.path_params.pathType);
    if (type == v::tpl::PATH_JOINT || type == v::tpl::PATH_JOINT2 || type == v::tpl::PATH_JOINT_SPLINE) {
        for (int col = 1; col < pkg.path_params.pointCount && col < v::tpl::kMaxPathPoints; ++col) {
            double q[kArmJoints];
            for (std::size_t j = 0; j < kArmJoints; ++j)
                q[j] = pkg.path_params.row(static_cast<int>(j))[col] * v::mbl::deg2rad;
            const int outside = range.firstOutside(q, kArmJoints);
            if (outside >= 0) return jointLimitRecord(exact, outside, q[outside]);
        }
    }
    if (type == kJointJogPath) {
        for (std::size_t j = 0; j < kArmJoints; ++j) {
            const v::tpl::SingleMotionInput& axis = pkg.motion_params.input[j];
            const double q = axis.p0 * v::mbl::deg2rad;
            // Standing on the bound (to the rounding of degrees) counts.
            if ((axis.vmax > 0.0 && q >= exact.high[j] - kRangeSlack) ||
                (axis.vmax < 0.0 && q <= exact.low[j] + kRangeSlack))
                return jointLimitRecord(exact, static_cast<int>(j), q);
        }
    }
    return 0;
}

v::mbl::Vector6 frameToMmDeg(const v::mbl::Vector6& p) {
    v::mbl::Vector6 out;
    for (int i = 0; i < kTranslationAxes; ++i) out[i] = p[i] * m2mm;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) out[i] = p[i] * v::mbl::rad2deg;
    return out;
}

v::mbl::Vector6 toVector(const std::array<double, kCartesianAxes>& a) {
    v::mbl::Vector6 out;
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = a[i];
    return out;
}

bool sameName(const char* fixed, const std::string& name) { return name == fixed; }

template <class T>
std::shared_ptr<T> as(const std::shared_ptr<Task>& task) {
    return std::dynamic_pointer_cast<T>(task);
}

}  // namespace

int MoveControl6New::moveTaskInit(const std::shared_ptr<Task>& task) {
    CrashSignal::pushInt(kMotionChannel, kCheckpointMoveTaskInit);
    if (!task) return 0;
    bool admitted = false;
    const int r = admitTask(task, admitted);
    if (r != 0 || !admitted) return r;

    jog_active = false;
    const std::uint64_t raisedBefore = raised_on_thread::count();
    int result = parseBySubType(task);
    if (result == 0) result = handOver(task);
    // A refused join leaves the running move it was to join as the current
    // one and as the blend's earlier one: that move's end is the refusal's,
    // whose record this thread raised (every refused move raises one).
    if (result != 0 && prev_task && prev_task == cur_task) {
        char why[MoveSJointTask::kPlannerReasonSize] = "see the error list";
        if (raised_on_thread::count() != raisedBefore) raised_on_thread::lastReasonInto(why, sizeof why);
        endJoinedOnto(*prev_task, why);
    }
    return result;
}

int MoveControl6New::admitTask(const std::shared_ptr<Task>& task, bool& admitted) {
    admitted = false;
    if (task == cur_task || task == prev_task || task->isEnded()) return 0;
    const int state = getTrajPlanState();
    if (!cur_task) {
        admitted = !(state == kExecRunning || state == kExecNextAccepted || state == kExecPaused);
        return 0;
    }
    const int curSub = cur_task->getSubtaskType();
    const int newSub = task->getSubtaskType();
    if ((curSub == MotionKind::kMoveSpeedJoint && newSub == MotionKind::kMoveSpeedJoint) ||
        (curSub == MotionKind::kMoveSpeed && newSub == MotionKind::kMoveSpeed)) {
        cur_task->setToEnd(Task::Finished);
        admitted = true;
        return 0;
    }
    if (state == kExecNextAccepted) return admitBlend(task, admitted);
    return 0;
}

int MoveControl6New::admitBlend(const std::shared_ptr<Task>& task, bool& admitted) {
    bool wobjSet = false, toolSet = false, eaxisUser = false;
    Wobj wobj;
    Tool tool;
    parseMoveCoordinate(task, wobjSet, wobj, toolSet, tool, eaxisUser);
    const bool vibrationDone = getMoveVibrationControlStatus();
    if (!vibrationDone && robot_model->coordinate) {
        if (toolSet && !sameName(tool.name, robot_model->coordinate->tool.coordinate.name)) return 0;
        if (wobjSet && !sameName(wobj.name, robot_model->coordinate->coordinates[kUserCoordinate].name)) return 0;
    }
    // A work object carried by an external-axis scheme ("Wobjbasedon" and
    // the scheme's name) would also wait here while shaping rings out; no
    // scheme list is configured in this controller yet, so none is.
    if (prev_task) prev_task->setToEnd(Task::Finished);
    setPrevTask(cur_task);
    admitted = true;
    return 0;
}

void MoveControl6New::applyMoveCoordinate(bool wobjSet, const Wobj& wobj, bool toolSet, const Tool& tool,
                                          bool eaxisUser, v::rtl::trajPlanCoordinate& frames) {
    const bool fixedWobj = std::strcmp(wobj.name, kWorldWobj) == 0 || std::strcmp(wobj.name, kBaseWobj) == 0;
    const bool userSet = wobjSet && !fixedWobj;
    if (robot_model->coordinate && (toolSet || userSet)) {
        robot_model->coordinate.update([&](RobotModel::CoordinateRecord& rec) {
            if (toolSet) {
                v::rtl::RobotTool& t = rec.tool;
                if (!sameName(tool.name, t.coordinate.name)) t.coordinate.name = tool.name;
                t.coordinate.pose = tool.bias;
                t.payload.mass = tool.mass;
                for (int i = 0; i < 3; ++i) t.payload.cog[i] = tool.centroid[i];
            }
            if (userSet) {
                v::rtl::Coordinate& user = rec.coordinates[kUserCoordinate];
                if (!sameName(wobj.name, user.name)) user.name = wobj.name;
                user.pose = wobj.bias;
            }
        });
    }
    // The frames as the record now holds them.
    v::mbl::Vector6 toolFrame, userFrame, baseFrame;
    combinedFrames(toolFrame, userFrame, baseFrame);
    if (fixedWobj) userFrame = toVector(wobj.bias);
    frames.toolFrame = frameToMmDeg(toolFrame);
    frames.userFrame = frameToMmDeg(userFrame);
    frames.eaxisUser = eaxisUser;
}

void MoveControl6New::applyVibration(v::rtl::TrajectoryPlanner& p) {
    v::mbl::Vector2 freq;
    parseVibratonParam(freq);
    const RobotMotionPara::VibrationControlPara& vib = robot_model->motionPara.vibration_control_para;
    v::mbl::Vector2 damping;
    damping[0] = vib.damp[0];
    damping[1] = vib.damp[1];
    const auto mode = static_cast<v::rtl::VibrationMode>(vib.mode);
    const bool usable = freq[0] > kVibrationEpsilon && freq[1] > kVibrationEpsilon &&
                        damping[0] > kVibrationEpsilon && damping[1] > kVibrationEpsilon;
    p.setVibrationControlOption(usable && GlobalValue::s_vibration_control_active.load(), mode);
    p.setVibrationShaperParams(freq, damping);
}

int MoveControl6New::raiseInvalidSetting() {
    char message[LanguageTable::kTextBufferSize];
    char detail[LanguageTable::kTextBufferSize];
    const RCError error(0, kMoveErrorCategory, kSingleMoveNumber,
                        LanguageTable::translateInto("Single move error", message),
                        LanguageTable::translateInto("Invalid setting parameter", detail), RCError::STOP, true, false, "",
                        0, true);
    return static_cast<int>(error.code);
}

int MoveControl6New::raiseInvalidSubType(int subType) {
    const int code = raiseInvalidSetting();
    std::printf("unknown task sub type: %d\n", subType);
    return code;
}

int MoveControl6New::parseBySubType(const std::shared_ptr<Task>& task) {
    v::rtl::trajPlanPackage& pkg = cur_package;
    const int sub = task->getSubtaskType();
    // One row per move kind. A task whose class does not match its sub type
    // (none should) is refused like an unknown sub type. Whatever made the
    // task (a request, a program, a tracking stream), a number that cannot be
    // planned with refuses it before its parser writes anything. A parser
    // that refuses a kind of jog or speed move it does not plan (-1) raises
    // no record of its own: the refusal's record is raised here, so that
    // every refused move has one to say why.
#define BRIX_PARSE(SUB, CLASS, PARSER)                                      \
    case SUB: {                                                             \
        std::shared_ptr<CLASS> t = as<CLASS>(task);                         \
        if (!t) return raiseInvalidSubType(sub);                            \
        if (const int refused = refuseUnplannable(*t, sub)) return refused; \
        if (const int parsed = PARSER(std::move(t), pkg))                   \
            return parsed < 0 ? raiseInvalidSetting() : parsed;             \
        return refuseOutsideJointRange(*robot_model, pkg);                  \
    }
    switch (sub) {
        BRIX_PARSE(MotionKind::kMoveJog, MoveJogTask, parseMoveJog)
        BRIX_PARSE(MotionKind::kMovej, MovejTask, parseMoveJoint)
        BRIX_PARSE(MotionKind::kMovel, MovelTask, parseMovel)
        BRIX_PARSE(MotionKind::kMoveArc, MoveArcTask, parseMoveArc)
        BRIX_PARSE(MotionKind::kMoveSJoint, MoveSJointTask, parseMoveSjoint)
        BRIX_PARSE(MotionKind::kMoveTcp, MoveTcpTask, parseMoveTcp)
        BRIX_PARSE(MotionKind::kMoveSPLine, MoveSPLineTask, parseMoveSpline)
        BRIX_PARSE(MotionKind::kMovejPose, MovejPoseTask, parseMoveJPose)
        BRIX_PARSE(MotionKind::kMoveSpeed, MoveSpeedTask, parseMoveSpeed)
        BRIX_PARSE(MotionKind::kMoveSpeedJoint, MoveSpeedTask, parseMoveSpeed)
        BRIX_PARSE(MotionKind::kMoveTeachReplay, MoveTeachReplayTask, parseMoveTeachReplay)
        BRIX_PARSE(MotionKind::kMovej2, Movej2Task, parseMoveJoint2)
        BRIX_PARSE(MotionKind::kMovejPose2, MovejPose2Task, parseMoveJPose2)
        BRIX_PARSE(MotionKind::kMoveSpiral, MoveSpiralTask, parseMoveSpiral)
        BRIX_PARSE(MotionKind::kMoveSplineConst, MoveSplineConstTask, parseMoveSplineConst)
        BRIX_PARSE(MotionKind::kMoveTeachReplayCart, MoveTeachReplayCartTask, parseMoveTeachReplayCart)
        BRIX_PARSE(MotionKind::kMovejEAxis, MovejEAxisTask, parseMoveJEAxis)
        BRIX_PARSE(MotionKind::kMovej2EAxis, Movej2EAxisTask, parseMoveJ2EAxis)
        BRIX_PARSE(MotionKind::kMovejPoseEAxis, MovejPoseEAxisTask, parseMoveJPoseEAxis)
        BRIX_PARSE(MotionKind::kMovejPose2EAxis, MovejPose2EAxisTask, parseMoveJPose2EAxis)
        BRIX_PARSE(MotionKind::kMovelEAxis, MovelEAxisTask, parseMovelEAxis)
        BRIX_PARSE(MotionKind::kMoveArcEAxis, MoveArcEAxisTask, parseMoveArcEAxis)
        BRIX_PARSE(MotionKind::kMoveTcpEAxis, MoveTcpEAxisTask, parseMoveTcpEAxis)
        BRIX_PARSE(MotionKind::kMoveSPLineEAxis, MoveSPLineEAxisTask, parseMoveSPLineEAxis)
        BRIX_PARSE(MotionKind::kMoveEAxis, MoveEAxisTask, parseMoveEAxis)
        BRIX_PARSE(MotionKind::kMoveSingleEAxis, MoveSingleEAxisTask, parseMoveSingleEAxis)
        BRIX_PARSE(MotionKind::kMoveJogEAxis, MoveJogEAxisTask, parseMoveJogEAxis)
        BRIX_PARSE(MotionKind::kMoveWobj, MoveWobjTask, parseMoveWobj)
        BRIX_PARSE(MotionKind::kMoveFixed, MoveFixedTask, parseMoveFixed)
        default:
            return raiseInvalidSubType(sub);
    }
#undef BRIX_PARSE
}

int MoveControl6New::handOver(const std::shared_ptr<Task>& task) {
    traj_cmd.cmd = trajCommandFor(*task);

    v::tpl::VeloScaleInputParams scale;
    parseTrajVeloScale(scale);
    if (traj_planner != nullptr) traj_planner->setCurTrajVeloScale(scale);
    if (online_planner != nullptr) online_planner->setCurTrajVeloScale(scale);

    bool wobjSet = false, toolSet = false, eaxisUser = false;
    Wobj wobj;
    Tool tool;
    parseMoveCoordinate(task, wobjSet, wobj, toolSet, tool, eaxisUser);

    const DataBlock& status = GlobalValue::s_data_robot;
    const RobotModel::CoordinateRecords::Reader rec = robot_model->coordinate.read();
    if ((status.conveyorTrackingActive || status.queueConveyorTrackingActive) && wobjSet &&
        !(rec && sameName(wobj.name, rec->coordinates[kUserCoordinate].name))) {
        char message[LanguageTable::kTextBufferSize];
        char detail[LanguageTable::kTextBufferSize];
        const RCError error(0, kMoveErrorCategory, kTaskAbortedNumber,
                            LanguageTable::translateInto("Move task aborted", message),
                            LanguageTable::translateInto("Move task wobj must be same as reference wobj coordinate", detail),
                            RCError::STOP, true, false, "", 0, true);
        return static_cast<int>(error.code);
    }

    v::rtl::trajPlanCoordinate frames;
    applyMoveCoordinate(wobjSet, wobj, toolSet, tool, eaxisUser, frames);

    if (isOnlinePath(static_cast<int>(cur_package.path_params.pathType))) {
        if (online_planner == nullptr) {
            tasklog::notAvailableOnce(s_said_online, "OnlineMovePlanner6 (speed and jog moves)");
            char message[LanguageTable::kTextBufferSize];
            const RCError error(0, kMoveErrorCategory, kSingleMoveNumber,
                                LanguageTable::translateInto("Single move error", message),
                                "Online move planner is not available", RCError::STOP, true, false, "", 0, true);
            return static_cast<int>(error.code);
        }
        frames.baseFrame = rec ? frameToMmDeg(toVector(rec->coordinates[kBaseCoordinate].pose)) : v::mbl::Vector6();
        v::rtl::MoveBaseNew& p = *online_planner;
        p.setCurTrajInfo(cur_package);
        p.setCurTrajCoordinate(frames);
        p.setCurTrajCmd(traj_cmd);
        MoveControl6NewOnlineSteps::setVibrationFilters(*this);
        // The init already looks at them: a joint on its bound asked outward.
        handJointBounds();
        if (p.getCurTrajExecState() != kExecRunning && p.init() != 0) return parseMoveError(cur_package);
    } else {
        if (traj_planner == nullptr) return parseMoveError(cur_package);
        v::rtl::TrajectoryPlanner& p = *traj_planner;
        frames.baseFrame = frameToMmDeg(cur_point.base_frame);
        p.setCurTrajCoordinate(frames);
        p.setCurTrajInfo(cur_package);
        p.setCurTrajCmd(traj_cmd);

        v::mbl::Vector7 ref;
        for (int j = 0; j < ref.size(); ++j) ref[j] = cur_point.motion.joint_pos[j] * v::mbl::rad2deg;
        p.setRefJointForIK(ref, false);
        cur_point.getMotionForPlanner(p.startState);
        p.optOn = status.operationMode > kManualMode && GlobalValue::s_topp.load();

        applyVibration(p);

        // The tracking switch made before this move, even when no planning
        // step has run since.
        handOverSeamTracking();
        if (p.getCurTrajExecState() == kExecNextAccepted) {
            p.updateCurTrajStateStatus();
        } else if (p.init() != 0) {
            return parseMoveError(cur_package);
        }
        blend_cancelled = false;
        // A new move's operations start from a fresh segment.
        segment_started = false;
        pause_elapsed = 0.0;
        if (path_track_on.load()) {
            if (PathTrackControl* track = GlobalValue::s_path_track_control.load(std::memory_order_acquire))
                track->initPathParams(cur_package.path_params);
        }
    }

    error_trigger(0);
    // A move taken in while nothing moved starts on the arm's next tick, not
    // behind the holds queued meanwhile.
    if (!cur_task && !prev_task) dropQueuedHolds();
    setCurTask(task);
    return 0;
}

}  // namespace rc::control
