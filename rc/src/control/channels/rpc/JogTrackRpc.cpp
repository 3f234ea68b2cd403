// Moves without a fixed path: the jog (ended by the manual-move stop), the
// speed moves (ended by their duration or the speed stop), the servo moves
// (one task per streamed target) and the tracking moves with the queue of
// points they drain. Each operation checks its arguments here, builds one
// task and submits it through the common task call; a failed check answers
// 8 and submits nothing. The queue size reads the ring's positions directly.
//
// Numbers a client sends that are not finite are refused here: none of the
// servo fields is checked further on before the 4 ms follower takes them,
// and a NaN point in the tracking queue would reach the spline planner.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveTrackTasks.h"
#include "control/task/motion/ServoMoveTask.h"
#include "control/task/param/TrackPathPoint.h"
#include "control/task/param/TrackQueueTasks.h"

namespace rc::rpc {

using namespace rc::control;

namespace {

using movebuild::kCartesian;
using movebuild::kPi;
using movebuild::kPoseValues;
using movebuild::SpeedBounds;

// Joint servo and joint tracking: 0.01 to 225 deg/s, from 0.01 deg/s^2.
constexpr SpeedBounds kJointFollow{0.01 * kPi / 180.0, 225.0 * kPi / 180.0, false, 0.01 * kPi / 180.0, 0.0, false};

// The jog speed, percent of the jog limits: above 0, at most 100.
constexpr double kJogPercentMax = 100.0;
// The interface's jog direction: 0 positive, 1 negative.
constexpr int32_t kJogPositive = 0;
constexpr int32_t kJogNegative = 1;
// Jog kinds the handler passes on: 1 Cartesian, 2 joint, 3 (the motion
// controller's to refuse).
constexpr int32_t kJogTypeFirst = 1;
constexpr int32_t kJogTypeLast = 3;

// Acceleration of a speed move: rad/s^2, or m/s^2 and rad/s^2.
constexpr double kSpeedAccMin = 0.00001;
constexpr double kSpeedAccMax = 50.0;

// A servo target: six values, or seven (the seventh carried, not used).
constexpr std::size_t kServoTargetMax = 7;
// Each of the first six values of a joint-space pose target: within 2 pi.
constexpr double kServoPoseLimit = 2.0 * kPi;

bool allFinite(const std::vector<double>& values) {
    for (double x : values)
        if (!std::isfinite(x)) return false;
    return true;
}

bool jointCountIs(std::size_t n) {
    const int joints = GlobalValue::s_joint_count.load();
    return joints > 0 && n == static_cast<std::size_t>(joints);
}

bool queueAtProducerLimit() { return trackQueueSize() >= kTrackQueueProducerLimit; }

// ---- Servo moves ----

struct ServoKind {
    int32_t type;
    const SpeedBounds* bounds;
    bool poseRange;  // the first six values within +-2 pi
};

constexpr ServoKind kServoJ{ServoMoveTask::kServoJ, &kJointFollow, false};
constexpr ServoKind kServoJPose{ServoMoveTask::kServoJPos, &kJointFollow, true};
constexpr ServoKind kServoL{ServoMoveTask::kServoL, &kCartesian, false};
constexpr ServoKind kServoTcp{ServoMoveTask::kServoTcp, &kCartesian, false};

// The gains and smoothing as the interface names them.
struct ServoGains {
    double kp;
    double kd;
    double smoothVel;  // into smooth
    double smoothAcc;  // into kff
};

bool servoTargetValid(const ServoKind& kind, const std::vector<double>& target, double v, double a,
                      const ServoGains& g) {
    if (target.size() < kPoseValues || target.size() > kServoTargetMax || !allFinite(target)) return false;
    if (!movebuild::speedsValid(*kind.bounds, v, a, 0.0)) return false;
    if (kind.poseRange)
        for (std::size_t i = 0; i < kPoseValues; ++i)
            if (!(target[i] >= -kServoPoseLimit && target[i] <= kServoPoseLimit)) return false;
    return std::isfinite(g.kp) && std::isfinite(g.kd) && std::isfinite(g.smoothVel) && std::isfinite(g.smoothAcc);
}

std::shared_ptr<ServoMoveTask> servoTask(const ServoKind& kind, const std::vector<double>& target, double v, double a,
                                         const ServoGains& g) {
    auto task = std::make_shared<ServoMoveTask>();
    task->type = kind.type;
    for (std::size_t i = 0; i < target.size(); ++i) task->pos[i] = target[i];
    task->vel = v;
    task->acc = a;
    task->kp = g.kp;
    task->kd = g.kd;
    task->kff = g.smoothAcc;
    task->smooth = g.smoothVel;
    return task;
}

void servoQNear(ServoMoveTask& task, const std::vector<double>& qNear) {
    task.use_q_near = jointCountIs(qNear.size()) && qNear.size() <= task.q_near.size() && allFinite(qNear);
    if (!task.use_q_near) return;
    for (std::size_t j = 0; j < qNear.size(); ++j) task.q_near[j] = qNear[j];
}

// The move build's tool and work-object lookups, into the servo task's own
// frame fields.
bool servoTool(ServoMoveTask& task, const std::string& name) {
    MoveData d;
    if (!movebuild::toolStep(d, name)) return false;
    task.use_tcp = d.use_tcp;
    if (task.use_tcp) task.tool = d.tcp;
    return true;
}

bool servoWobj(ServoMoveTask& task, const std::string& name) {
    MoveData d;
    if (!movebuild::wobjStep(d, name)) return false;
    task.use_wobj = d.use_wobj;
    if (task.use_wobj) task.wobj = d.wobj;
    return true;
}

// ---- Tracking queue ----

// The debug line of an enqueue: the first point's six values, or that
// there is none of six values.
void logFirstPoint(spdlog::logger* logger, const std::vector<double>* first) {
    if (logger == nullptr) return;
    if (first == nullptr || first->size() != kPoseValues) {
        logger->debug("track points is empty");
        return;
    }
    std::string text;
    char buf[64];
    for (double x : *first) {
        std::snprintf(buf, sizeof buf, "%f ", x);
        text += buf;
    }
    logger->debug("the first point enter queue: {}", text);
}

// The points with triggers of a PointOp list; false when a pos is not one
// value per joint or any value is not finite. `timed` appends the optional
// speed, blend time and dwell time that are set.
template <class EnqueueTask>
bool fillPointOps(EnqueueTask& task, const std::vector<PointOp>& track, bool timed) {
    task.points.reserve(track.size());
    task.ops.reserve(track.size());
    for (const PointOp& p : track) {
        if (!jointCountIs(p.pos.size()) || !allFinite(p.pos)) return false;
        std::vector<double> point = p.pos;
        if (timed) {
            if (p.__isset.vel) point.push_back(p.vel);
            if (p.__isset.blend_time) point.push_back(p.blend_time);
            if (p.__isset.dwell_time) point.push_back(p.dwell_time);
            if (!allFinite(point)) return false;
        }
        task.points.push_back(std::move(point));
        rc::control::Op triggers;
        convert_data(triggers, p.op);
        task.ops.push_back(std::move(triggers));
    }
    return true;
}

template <class EnqueueTask>
int32_t enqueuePointOps(PRCRobotHandler& /*handler*/, spdlog::logger* logger, const std::vector<PointOp>& track,
                        bool block, bool timed) {
    if (queueAtProducerLimit()) return refusedParameters(__func__);
    logFirstPoint(logger, track.empty() ? nullptr : &track.front().pos);
    auto task = std::make_shared<EnqueueTask>();
    if (!fillPointOps(*task, track, timed)) return refusedParameters(__func__);
    return callAndExtractTaskRet(task, block);
}

// The tracking moves' shared tail: tool, then work object, then submission.
int32_t submitCartTrack(PRCRobotHandler& /*handler*/, const std::shared_ptr<Task>& task, MoveData& d,
                        const std::string& tool, const std::string& wobj, bool block) {
    if (!movebuild::toolStep(d, tool) || !movebuild::wobjStep(d, wobj)) return refusedParameters(__func__);
    return callAndExtractTaskRet(task, block);
}

}  // namespace

// ---- Jog and its stop ----

int32_t PRCRobotHandler::move_jog(const MoveJogTaskParam& param, const bool block) {
    if (!(param.vel > 0.0 && param.vel <= kJogPercentMax)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveJogTask>();
    if (param.jog_direction == kJogPositive)
        task->jog_direction = 1;
    else if (param.jog_direction == kJogNegative)
        task->jog_direction = -1;
    else
        return refusedParameters(__func__);
    if (param.jog_type < kJogTypeFirst || param.jog_type > kJogTypeLast) return refusedParameters(__func__);
    if (param.jog_coordinate < 0 || param.jog_coordinate > MoveJogTask::kMaxJogCoordinate)
        return refusedParameters(__func__);
    if (!std::isfinite(param.step_jointValue) || !std::isfinite(param.step_cartvalue)) return refusedParameters(__func__);
    // The controller takes the jog's speed from the model, not the task; it
    // stays set whatever becomes of the task.
    if (RobotModel* model = GlobalValue::s_robot_model.load()) model->jogSpeed = param.vel;
    task->jog_type = param.jog_type;
    task->jog_coordinate = param.jog_coordinate;
    task->vel = param.vel;
    task->axis_num = param.axis_num;
    task->use_step = param.use_step;
    task->step_jointValue = param.step_jointValue;
    task->step_cartvalue = param.step_cartvalue;
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::stop_manual_move(const bool block) {
    return callAndExtractTaskRet(std::make_shared<StopManualMoveTask>(), block);
}

// ---- Speed moves and their stop ----

namespace {

int32_t speedMove(PRCRobotHandler& /*handler*/, MoveSpeedTask::SpeedType type, const std::vector<double>& speeds,
                  bool countOk, double a, int32_t time, bool block) {
    if (!(a >= kSpeedAccMin && a <= kSpeedAccMax)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveSpeedTask>();
    task->type = type;
    task->acc = a;
    if (!countOk || speeds.size() > task->target_vel.size() || !allFinite(speeds)) return refusedParameters(__func__);
    for (std::size_t i = 0; i < speeds.size(); ++i) task->target_vel[i] = speeds[i];
    task->time = static_cast<double>(time);
    return callAndExtractTaskRet(task, block);
}

}  // namespace

int32_t PRCRobotHandler::speedj(const std::vector<double>& joints_list, const double a, const int32_t time,
                                const bool block) {
    return speedMove(*this, MoveSpeedTask::kJointSpeed, joints_list, jointCountIs(joints_list.size()), a, time,
                     block);
}

int32_t PRCRobotHandler::speedl(const std::vector<double>& pose_list, const double a, const int32_t time,
                                const bool block) {
    return speedMove(*this, MoveSpeedTask::kCartesianSpeed, pose_list, pose_list.size() == kPoseValues, a, time,
                     block);
}

// Stops the speed moves of every source, nothing else.
int32_t PRCRobotHandler::speed_stop(const bool block) {
    auto task = std::make_shared<SomeOneStopTask>();
    task->filters.push_back(TaskFilter{MoveSpeedTask::s_sub_type, MoveSpeedTask::s_main_type, -1});
    return callAndExtractTaskRet(task, block);
}

// ---- Servo moves ----

int32_t PRCRobotHandler::servoj(const std::vector<double>& joints_list, const double v, const double a,
                                const bool block, const double kp, const double kd, const double smooth_vel,
                                const double smooth_acc) {
    const ServoGains g{kp, kd, smooth_vel, smooth_acc};
    if (!servoTargetValid(kServoJ, joints_list, v, a, g)) return refusedParameters(__func__);
    return callAndExtractTaskRet(servoTask(kServoJ, joints_list, v, a, g), block);
}

int32_t PRCRobotHandler::servoj_pose(const std::vector<double>& pose_list, const double v, const double a,
                                     const std::vector<double>& q_near, const std::string& tool,
                                     const std::string& wobj, const bool block, const double kp, const double kd,
                                     const double smooth_vel, const double smooth_acc) {
    const ServoGains g{kp, kd, smooth_vel, smooth_acc};
    if (!servoTargetValid(kServoJPose, pose_list, v, a, g)) return refusedParameters(__func__);
    auto task = servoTask(kServoJPose, pose_list, v, a, g);
    servoQNear(*task, q_near);
    if (!servoTool(*task, tool) || !servoWobj(*task, wobj)) return refusedParameters(__func__);
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::servol(const std::vector<double>& pose_list, const double v, const double a,
                                const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                                const bool block, const double kp, const double kd, const double smooth_vel,
                                const double smooth_acc) {
    const ServoGains g{kp, kd, smooth_vel, smooth_acc};
    if (!servoTargetValid(kServoL, pose_list, v, a, g)) return refusedParameters(__func__);
    auto task = servoTask(kServoL, pose_list, v, a, g);
    servoQNear(*task, q_near);
    if (!servoTool(*task, tool) || !servoWobj(*task, wobj)) return refusedParameters(__func__);
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::servo_tcp(const std::vector<double>& pose_offset, const double v, const double a,
                                   const std::string& tool, const bool block, const double kp, const double kd,
                                   const double smooth_vel, const double smooth_acc) {
    const ServoGains g{kp, kd, smooth_vel, smooth_acc};
    if (!servoTargetValid(kServoTcp, pose_offset, v, a, g)) return refusedParameters(__func__);
    auto task = servoTask(kServoTcp, pose_offset, v, a, g);
    if (!servoTool(*task, tool)) return refusedParameters(__func__);
    return callAndExtractTaskRet(task, block);
}

// ---- Tracking queue ----

int32_t PRCRobotHandler::trackEnqueue(const std::vector<std::vector<double>>& track, const bool block) {
    if (queueAtProducerLimit()) return refusedParameters(__func__);
    logFirstPoint(logger_.get(), track.empty() ? nullptr : &track.front());
    for (const std::vector<double>& p : track)
        if (!allFinite(p)) return refusedParameters(__func__);
    auto task = std::make_shared<TrackEnqueueTask>();
    task->points = track;
    return callAndExtractTaskRet(task, block);
}

int32_t PRCRobotHandler::trackEnqueueOp(const std::vector<PointOp>& track, const bool block) {
    return enqueuePointOps<TrackEnqueueOpTask>(*this, logger_.get(), track, block, false);
}

int32_t PRCRobotHandler::track_enqueue_op_vel(const std::vector<PointOp>& track, const bool block) {
    return enqueuePointOps<TrackEnqueueOpVelTask>(*this, logger_.get(), track, block, true);
}

int32_t PRCRobotHandler::trackClearQueue() {
    return callAndExtractTaskRet(std::make_shared<TrackClearQueueTask>(), true);
}

int32_t PRCRobotHandler::getQueueSize() { return trackQueueSize(); }

int32_t PRCRobotHandler::trackJointMotion(const double speed, const double acc, const bool block) {
    if (GlobalValue::s_move_track_path_points.is_empty()) return refusedParameters(__func__);
    if (!movebuild::speedsValid(kJointFollow, speed, acc, 0.0)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveTrackJointTask>();
    MoveData& d = task->getData();
    d.vel = speed;
    d.acc = acc;
    return callAndExtractTaskRet(task, block);
}

// A negative blend radius is refused like the other moves' radius.
int32_t PRCRobotHandler::trackCartMotion(const double speed, const double acc, const bool block,
                                         const std::string& tool, const std::string& wobj, const double radius) {
    if (GlobalValue::s_move_track_path_points.is_empty()) return refusedParameters(__func__);
    if (!movebuild::speedsValid(kCartesian, speed, acc, radius)) return refusedParameters(__func__);
    auto task = std::make_shared<MoveTrackCartTask>();
    MoveData& d = task->getData();
    d.vel = speed;
    d.acc = acc;
    d.rad = radius;
    return submitCartTrack(*this, task, d, tool, wobj, block);
}

int32_t PRCRobotHandler::track_cart_vel_motion(const double acc, const std::string& tool, const std::string& wobj,
                                               const bool block) {
    if (GlobalValue::s_move_track_path_points.is_empty()) return refusedParameters(__func__);
    if (!(acc >= kCartesian.aMin && std::isfinite(acc))) return refusedParameters(__func__);
    auto task = std::make_shared<MoveTrackCartVelTask>();
    MoveData& d = task->getData();
    d.acc = acc;
    return submitCartTrack(*this, task, d, tool, wobj, block);
}

}  // namespace rc::rpc
