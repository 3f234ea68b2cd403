// The tool and the work object a move is planned in: from the task's own
// records, from the robot model's active tool and user frame, or from the
// fixed frames of a Cartesian jog. No unit conversion: tasks, the robot
// model and both output records hold metres and radians.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveSpiralTask.h"
#include "control/task/motion/MoveTasks.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kCheckpointFrames = 0xFF000022;
// Synchronised two-robot moves: the state in which the follower (role 1)
// moves in its leader's frame and names no work object of its own.
constexpr int kSyncMoveRunning = 3;
constexpr int kSyncMoveFollower = 1;
// Which coordinate of the robot model's record is the active user frame.
constexpr std::size_t kUserCoordinate = 0;

// Reference frames of a Cartesian jog.
enum JogFrame : std::int32_t {
    kJogWorld = 0,
    kJogBase = 1,
    kJogTool = 2,
    kJogUser = 3,
};

// Where a move kind takes its tool and its work object from.
enum class FrameSource {
    kNone,          // the kind names no frames
    kTask,          // the task's flag and record
    kActive,        // always set, the active frame without its bias
    kNotAvailable,  // the kind's task class is not part of the controller yet
};

struct FrameRule {
    int subType;
    FrameSource tool;
    FrameSource wobj;
};

// One row per move kind that names frames; kinds not listed name none.
constexpr FrameRule kFrameRules[] = {
    {MotionKind::kMovel, FrameSource::kTask, FrameSource::kTask},                          // linear
    {MotionKind::kMoveArc, FrameSource::kTask, FrameSource::kTask},                        // arc
    {MotionKind::kMoveSPLine, FrameSource::kTask, FrameSource::kTask},                     // spline
    {MotionKind::kMovejPose, FrameSource::kTask, FrameSource::kTask},                      // pose joint, percent
    {MotionKind::kMovejPose2, FrameSource::kTask, FrameSource::kTask},                     // pose joint, absolute
    {MotionKind::kMoveSplineConst, FrameSource::kTask, FrameSource::kTask},                // constant-speed spline
    {MotionKind::kMoveTrackCart, FrameSource::kNotAvailable, FrameSource::kNotAvailable},  // Cartesian tracking
    {MotionKind::kMoveTeachReplayCart, FrameSource::kTask, FrameSource::kTask},            // Cartesian replay
    {MotionKind::kMovejPose2EAxis, FrameSource::kTask, FrameSource::kTask},                // pose joint with external axes
    {MotionKind::kMovelEAxis, FrameSource::kTask, FrameSource::kTask},                     // linear with external axes
    {MotionKind::kMoveArcEAxis, FrameSource::kTask, FrameSource::kTask},                   // arc with external axes
    {MotionKind::kMoveSPLineEAxis, FrameSource::kTask, FrameSource::kTask},                // spline with external axes
    {MotionKind::kMoveFixed, FrameSource::kTask, FrameSource::kTask},                      // fixed
    {MotionKind::kServoMove, FrameSource::kNotAvailable, FrameSource::kNotAvailable},      // servo
    {MotionKind::kMoveSpiral, FrameSource::kTask, FrameSource::kTask},                     // spiral (its own fields)
    {MotionKind::kMoveTcp, FrameSource::kTask, FrameSource::kActive},                      // increment in the tool frame
    {MotionKind::kMoveTcpEAxis, FrameSource::kTask, FrameSource::kActive},                 // the same with external axes
    {MotionKind::kMovej, FrameSource::kActive, FrameSource::kActive},                      // joint, percent
    {MotionKind::kMoveTeachReplay, FrameSource::kActive, FrameSource::kActive},            // joint replay
    {MotionKind::kMovej2, FrameSource::kActive, FrameSource::kActive},                     // joint, absolute
    {MotionKind::kMovej2EAxis, FrameSource::kActive, FrameSource::kActive},                // joint with external axes
    {MotionKind::kMoveEAxis, FrameSource::kActive, FrameSource::kActive},                  // external axes only
    {MotionKind::kMoveWobj, FrameSource::kActive, FrameSource::kTask},                     // work-object move
};


template <class T>
const MoveData* dataAs(Task& task) {
    auto* typed = dynamic_cast<T*>(&task);
    return typed != nullptr ? &typed->getData() : nullptr;
}

// The move record of every task class that carries one; null for others.
const MoveData* moveDataOf(Task& task) {
    const MoveData* found = nullptr;
    auto tryAs = [&](const MoveData* d) {
        if (found == nullptr) found = d;
    };
    tryAs(dataAs<MovejTask>(task));
    tryAs(dataAs<MovelTask>(task));
    tryAs(dataAs<MoveArcTask>(task));
    tryAs(dataAs<MoveTcpTask>(task));
    tryAs(dataAs<MoveSPLineTask>(task));
    tryAs(dataAs<MovejPoseTask>(task));
    tryAs(dataAs<MoveTeachReplayTask>(task));
    tryAs(dataAs<Movej2Task>(task));
    tryAs(dataAs<MovejPose2Task>(task));
    tryAs(dataAs<MoveSplineConstTask>(task));
    tryAs(dataAs<MoveTeachReplayCartTask>(task));
    tryAs(dataAs<MoveWobjTask>(task));
    tryAs(dataAs<MoveFixedTask>(task));
    tryAs(dataAs<MovejEAxisTask>(task));
    tryAs(dataAs<Movej2EAxisTask>(task));
    tryAs(dataAs<MovejPoseEAxisTask>(task));
    tryAs(dataAs<MovejPose2EAxisTask>(task));
    tryAs(dataAs<MovelEAxisTask>(task));
    tryAs(dataAs<MoveArcEAxisTask>(task));
    tryAs(dataAs<MoveTcpEAxisTask>(task));
    tryAs(dataAs<MoveSPLineEAxisTask>(task));
    tryAs(dataAs<MoveEAxisTask>(task));
    tryAs(dataAs<MoveSingleEAxisTask>(task));
    return found;
}

// Longer names are cut to what the field holds with its terminating zero.
template <std::size_t N>
void copyName(char (&field)[N], const std::string& name) {
    const std::size_t n = std::min(name.size(), N - 1);
    name.copy(field, n);
    field[n] = '\0';
}

void activeTool(const RobotModel::CoordinateRecord& record, bool combined, Tool& tool) {
    const v::rtl::Coordinate& c = record.tool.coordinate;
    copyName(tool.name, c.name);
    tool.bias = combined ? c.getCombineBias() : c.pose;
    tool.mass = record.tool.payload.mass;
    for (int i = 0; i < 3; ++i) tool.centroid[static_cast<std::size_t>(i)] = record.tool.payload.cog(i);
}

void activeUser(const RobotModel::CoordinateRecord& record, bool combined, Wobj& wobj) {
    const v::rtl::Coordinate& c = record.coordinates[kUserCoordinate];
    copyName(wobj.name, c.name);
    wobj.bias = combined ? c.getCombineBias() : c.pose;
}

void jogFrames(const MoveJogTask& jog, const RobotModel::CoordinateRecord& record, const RobotState& state,
               bool& wobjSet, Wobj& wobj, bool& toolSet, Tool& tool, bool& eaxisUser) {
    if (jog.jog_type != MoveJogTask::kCartesianJog) return;
    if (jog.jog_coordinate == kJogTool) {
        toolSet = true;
        activeTool(record, true, tool);
        wobjSet = false;
        return;
    }
    toolSet = false;
    wobjSet = true;
    switch (jog.jog_coordinate) {
        case kJogWorld:
            copyName(wobj.name, "world");
            wobj.bias.fill(0.0);
            break;
        case kJogBase:
            copyName(wobj.name, "base");
            wobj.bias = state.baseFrame;
            break;
        case kJogUser:
            activeUser(record, true, wobj);
            eaxisUser = GlobalValue::s_isEaxisUser;
            break;
        default:
            break;  // an unknown jog frame keeps the caller's work object
    }
}

void notAvailableOnce(const char* what) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) logNotAvailable(what);
}

}  // namespace

void MoveControl6New::parseMoveCoordinate(std::shared_ptr<Task> task, bool& wobjSet, Wobj& wobj, bool& toolSet,
                                          Tool& tool, bool& eaxisUser) {
    MoveControl6NewParseSteps::checkpoint(kCheckpointFrames);
    eaxisUser = GlobalValue::s_isEaxisUser;
    if (task == nullptr) return;

    // One snapshot of the active frames for the whole call.
    const RobotModel::CoordinateRecords::Reader record = robot_model->coordinate.read();
    const int subType = task->getSubtaskType();
    bool named = false;
    if (subType == MotionKind::kMoveJog) {
        named = true;
        eaxisUser = false;
        const auto* jog = dynamic_cast<const MoveJogTask*>(task.get());
        if (jog != nullptr && record && robot_state != nullptr)
            jogFrames(*jog, *record, *robot_state, wobjSet, wobj, toolSet, tool, eaxisUser);
    } else if (subType == MotionKind::kMoveSpeed) {
        // A Cartesian speed move runs in the active tool, with its bias; a
        // joint speed move names no frames.
        named = true;
        const auto* speed = dynamic_cast<const MoveSpeedTask*>(task.get());
        if (speed != nullptr && speed->type == MoveSpeedTask::kCartesianSpeed && record) {
            toolSet = true;
            activeTool(*record, true, tool);
            wobjSet = false;
        }
    } else {
        for (const FrameRule& rule : kFrameRules) {
            if (rule.subType != subType) continue;
            named = true;
            if (rule.tool == FrameSource::kNotAvailable) {
                notAvailableOnce("Frames of the servo and tracking moves");
                break;
            }
            const MoveData* data = moveDataOf(*task);
            // The spiral holds its frames as fields of its own.
            const auto* spiral = dynamic_cast<const MoveSpiralTask*>(task.get());
            if (rule.tool == FrameSource::kTask && data != nullptr) {
                toolSet = data->use_tcp;
                tool = data->tcp;
            } else if (rule.tool == FrameSource::kTask && spiral != nullptr) {
                toolSet = spiral->use_tcp;
                tool = spiral->tool;
            } else if (rule.tool == FrameSource::kActive && record) {
                toolSet = true;
                activeTool(*record, false, tool);
            }
            if (rule.wobj == FrameSource::kTask && data != nullptr) {
                wobjSet = data->use_wobj;
                wobj = data->wobj;
            } else if (rule.wobj == FrameSource::kTask && spiral != nullptr) {
                wobjSet = spiral->use_wobj;
                wobj = spiral->wobj;
            } else if (rule.wobj == FrameSource::kActive && record) {
                wobjSet = true;
                activeUser(*record, false, wobj);
            }
            break;
        }
    }
    if (named && GlobalValue::s_sync_move_state == kSyncMoveRunning &&
        GlobalValue::s_sync_move_role == kSyncMoveFollower)
        wobjSet = false;
}

}  // namespace rc::control
