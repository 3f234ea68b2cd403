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
#include "control/channels/rpc/JogTrackRpc.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MotionOperations.h"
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
using v::mbl::PI;
using movebuild::SpeedBounds;

// Joint tracking: 0.01 to 225 deg/s, from 0.01 deg/s^2 (the joint servo's
// bounds are the shared servo operation's).
constexpr SpeedBounds kJointFollow{0.01 * PI / 180.0, 225.0 * PI / 180.0, false, 0.01 * PI / 180.0, 0.0, false};

// The interface's jog direction: 0 positive, 1 negative.
constexpr int32_t kJogPositive = 0;
// The interface's codes are not the sign the shared jog takes: moveJog turns 0 into +1 and 1 into
// -1, so neither constant may be passed on as args.direction.
constexpr int32_t kJogNegative = 1;

// The count is loaded once, so the sign test and the comparison see the same number. Without
// joints > 0 a count of 0 would accept an empty pos, and a negative count would become a huge
// std::size_t in the cast.
bool jointCountIs(std::size_t n) {
    const int joints = GlobalValue::s_joint_count.load();
    return joints > 0 && n == static_cast<std::size_t>(joints);
}

// Looks at the length the ring has at this moment, before the call's own points are added, and
// refuses at the limit itself as well as above it.
bool queueAtProducerLimit() { return trackQueueSize() >= kTrackQueueProducerLimit; }

// The text gives the limit, not the length just measured, so it reads the same however far the
// queue has filled.
std::string queueFull() {
    return "the tracking queue holds " + std::to_string(kTrackQueueProducerLimit) + " points, the most it takes";
}

// The first value of `values` that is not finite, counted from 1 (0: none).
std::size_t firstNotFinite(const std::vector<double>& values) {
    // isfinite turns down NaN and both infinities. For {0.1, NaN, inf} the loop stops at i = 1 and
    // gives 2; an empty vector makes no pass and gives 0, so emptiness has to be judged elsewhere.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i])) return i + 1;
    return 0;
}

// ---- Servo moves ----

// A servo call's values for the shared operation; the gains as the
// interface names them (smooth_vel into smooth, smooth_acc into kff).
ServoArgs servoArgs(const std::vector<double>& target, double v, double a, double kp, double kd, double smoothVel,
                    double smoothAcc) {
    // qNear, tool and wobj are not set here and keep the defaults of ServoArgs; the calls that
    // have these arguments fill them in afterwards.
    ServoArgs args;
    args.target = target;
    args.v = v;
    args.a = a;
    args.kp = kp;
    args.kd = kd;
    args.kff = smoothAcc;
    args.smooth = smoothVel;
    return args;
}

// The values above by the interface's names, which a refusal's reason
// gives the client: the target by the method's argument, and the two
// gains by the arguments they are taken from.
ServoNames interfaceNames(std::int32_t type) {
    // Each type other than kServoJ and kServoTcp falls through to pose_list, which fits kServoJPos
    // and kServoL. A further type with another argument name needs a branch of its own, or its
    // refusals would name an argument the client never sent.
    ServoNames names;
    names.target = type == ServoMoveTask::kServoJ     ? "joints_list"
                   : type == ServoMoveTask::kServoTcp ? "pose_offset"
                                                      : "pose_list";
    names.kff = "smooth_acc";
    names.smooth = "smooth_vel";
    return names;
}

// The common end of the four servo calls. No value is judged in this function: servo() applies the
// rules and either builds the task or gives the reason, and only a built task reaches the task
// call.
int32_t submitServo(const char* method, std::int32_t type, const ServoArgs& args, bool block) {
    ServoRules rules = ServoRules::forService();
    // Has to be set before servo() runs, because the reason comes back from there as finished
    // text.
    rules.names = interfaceNames(type);
    const Built<ServoMoveTask> built = servo(type, args, rules);
    if (!built.ok()) return refusedParameters(method, built.refusal.reason);
    return callAndExtractTaskRet(built.task, block);
}

// ---- Tracking queue ----

// The debug line of an enqueue: the first point's six values, or that
// there is none of six values.
void logFirstPoint(spdlog::logger* logger, const std::vector<double>* first) {
    // spdlog::get gives a null pointer for a name that is not registered. The enqueue then goes on
    // without its debug line.
    if (logger == nullptr) return;
    // A first point of another length, such as a pos with seven joints, takes this branch too, so
    // the message does not prove that the track had no points.
    if (first == nullptr || first->size() != v::common::kCartesianAxes) {
        logger->debug("track points is empty");
        return;
    }
    std::string text;
    char buf[64];
    for (double x : *first) {
        // snprintf writes at most 63 characters and a terminator, so a value like 1e300, for which
        // %f needs over 300 digits, is cut short in the log and does not overrun buf. The line is
        // written before the finite checks, so nan or inf can show up in it.
        std::snprintf(buf, sizeof buf, "%f ", x);
        text += buf;
    }
    logger->debug("the first point enter queue: {}", text);
}

// The points with triggers of a PointOp list; the reason when a pos is not
// one value per joint or any value is not finite (empty: filled). `timed`
// appends the optional speed, blend time and dwell time that are set.
template <class EnqueueTask>
std::string fillPointOps(EnqueueTask& task, const std::vector<PointOp>& track, bool timed) {
    // points and ops run in parallel: entry i of one belongs to entry i of the other. Each refusal
    // below returns before either push of its point, so the two never differ in length on return.
    // A refused task still holds the points before the bad one, and the caller has to drop it.
    task.points.reserve(track.size());
    task.ops.reserve(track.size());
    char why[128];
    for (std::size_t i = 0; i < track.size(); ++i) {
        const PointOp& p = track[i];
        if (!jointCountIs(p.pos.size())) {
            std::snprintf(why, sizeof why, "track point %zu pos has %zu values, not one per joint (%d)", i + 1,
                          p.pos.size(), GlobalValue::s_joint_count.load());
            return why;
        }
        // k is the position within pos and i + 1 the position within the track, both counted from
        // 1 for the client: a NaN in the third joint of the second point reads "track point 2 pos
        // value 3 is not finite".
        if (const std::size_t k = firstNotFinite(p.pos); k != 0) {
            std::snprintf(why, sizeof why, "track point %zu pos value %zu is not finite", i + 1, k);
            return why;
        }
        // A copy, because the track is const and the extras are appended to the joint values. It
        // is moved into the task below, so the values are copied only once.
        std::vector<double> point = p.pos;
        if (timed) {
            // The order of this table is the order in the queued point. Six joints with all three
            // extras set make nine values: pos at 0 to 5, then vel at 6, blend_time at 7 and
            // dwell_time at 8. The __isset flag decides, not the value, so an extra sent as 0 is
            // appended as 0.
            const struct {
                bool set;
                double value;
                const char* name;
            } extras[] = {{p.__isset.vel, p.vel, "vel"},
                          {p.__isset.blend_time, p.blend_time, "blend_time"},
                          {p.__isset.dwell_time, p.dwell_time, "dwell_time"}};
            for (const auto& e : extras) {
                // Comes before the finite check, so whatever an unset field happens to hold can
                // neither refuse the point nor get into it.
                if (!e.set) continue;
                if (!std::isfinite(e.value)) {
                    std::snprintf(why, sizeof why, "track point %zu %s is not finite", i + 1, e.name);
                    return why;
                }
                point.push_back(e.value);
            }
        }
        task.points.push_back(std::move(point));
        // The qualified name picks the control side's Op. convert_data takes the destination first
        // and fills it from the interface's p.op.
        rc::control::Op triggers;
        convert_data(triggers, p.op);
        task.ops.push_back(std::move(triggers));
    }
    return {};
}

// The body of both PointOp enqueues; EnqueueTask must have the members points and ops that
// fillPointOps fills. An empty track is no refusal: the fill loop makes no pass and a task without
// points is submitted.
template <class EnqueueTask>
int32_t enqueuePointOps(const char* method, spdlog::logger* logger, const std::vector<PointOp>& track, bool block,
                        bool timed) {
    if (queueAtProducerLimit()) return refusedParameters(method, queueFull());
    logFirstPoint(logger, track.empty() ? nullptr : &track.front().pos);
    auto task = std::make_shared<EnqueueTask>();
    // The whole track is checked before anything is submitted, so one bad point among a hundred
    // means that none of them is queued. The half-filled task is released on return.
    if (const std::string why = fillPointOps(*task, track, timed); !why.empty()) return refusedParameters(method, why);
    return callAndExtractTaskRet(task, block);
}

// The tracking moves' shared tail: tool, then work object, then submission.
int32_t submitCartTrack(const char* method, const std::shared_ptr<Task>& task, MoveData& d, const std::string& tool,
                        const std::string& wobj, bool block) {
    // d must be the data of this same task, taken by reference from getData(), so that whatever
    // framesStep changes in it belongs to the task submitted below. An empty reason means that the
    // frames were accepted.
    if (const OperationRefusal r = movebuild::framesStep(d, tool, wobj); !r.reason.empty())
        return refusedParameters(method, r.reason);
    return callAndExtractTaskRet(task, block);
}

// A tracking move follows the queued points; with none it has nowhere to go.
constexpr const char* kNoTrackPoints = "the tracking queue holds no point";

}  // namespace

// The lookup happens once, here. The logger must be registered before this object is built, or
// logger_ stays null and the enqueue calls write no debug line for its whole life.
JogTrackRpc::JogTrackRpc() : logger_(spdlog::get("global_logger")) {}

JogTrackRpc::~JogTrackRpc() = default;

// ---- Jog and its stop ----

int32_t JogTrackRpc::moveJog(const MoveJogTaskParam& param, const bool block) const {
    JogArgs args;
    // The interface's direction: 0 positive, 1 negative; any other names none.
    if (param.jog_direction == kJogPositive)
        args.direction = 1;
    else if (param.jog_direction == kJogNegative)
        args.direction = -1;
    else
        return refusedParameters("move_jog", "jog_direction " + std::to_string(param.jog_direction) +
                                                 " is neither 0 (positive) nor 1 (negative)");
    // From here the fields are handed over as the client sent them; jog() judges them under
    // jogRules().
    args.type = param.jog_type;
    args.axis = param.axis_num;
    args.speed = param.vel;
    args.coordinate = param.jog_coordinate;
    args.useStep = param.use_step;
    args.stepJoint = param.step_jointValue;
    args.stepCart = param.step_cartvalue;
    const Built<MoveJogTask> built = jog(args, movebuild::jogRules());
    // This return has to stay ahead of the store below, or a refused jog would still change the
    // speed in the model, from which a jog under way takes it.
    if (!built.ok()) return refusedParameters("move_jog", built.refusal.reason);
    // The controller takes the jog's speed from the model, not the task; it
    // stays set whatever becomes of the task.
    if (RobotModel* model = GlobalValue::s_robot_model.load()) relaxedStore(model->jogSpeed, param.vel);
    // Submitted last, so the speed is already stored when the task is handed over. While no model
    // is set the store is skipped and the jog is submitted all the same.
    return callAndExtractTaskRet(built.task, block);
}

// Does not look whether a jog is under way: the stop is submitted on each call.
int32_t JogTrackRpc::stopManualMove(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<StopManualMoveTask>(), block);
}

// ---- Speed moves and their stop ----

namespace {

int32_t speedMove(const char* method, MoveSpeedTask::SpeedType type, const std::vector<double>& speeds, double a,
                  int32_t time, bool block) {
    // The rules are given the client's own argument name for this type, joints_list for speedj and
    // pose_list for speedl, so that a refusal can cite it.
    const SpeedMoveRules rules = movebuild::speedRules(type == MoveSpeedTask::kJointSpeed ? "joints_list" : "pose_list");
    // The qualification keeps the shared operation apart from this function of the same name. time
    // arrives as a whole number and is widened to the double used there.
    const Built<MoveSpeedTask> built = rc::control::speedMove(type, speeds, a, static_cast<double>(time), rules);
    return movebuild::submitBuilt(method, built, block);
}

}  // namespace

int32_t JogTrackRpc::speedj(const std::vector<double>& joints_list, const double a, const int32_t time,
                            const bool block) const {
    // joints_list holds joint speeds here, not positions: it becomes the speeds argument of a
    // kJointSpeed move.
    return speedMove("speedj", MoveSpeedTask::kJointSpeed, joints_list, a, time, block);
}

int32_t JogTrackRpc::speedl(const std::vector<double>& pose_list, const double a, const int32_t time,
                            const bool block) const {
    // As in speedj, the list carries speeds despite its name, here those of a Cartesian move.
    return speedMove("speedl", MoveSpeedTask::kCartesianSpeed, pose_list, a, time, block);
}

// Stops the speed moves of every source, nothing else.
int32_t JogTrackRpc::speedStop(const bool block) const {
    auto task = std::make_shared<SomeOneStopTask>();
    // One filter covers both calls, since speedj and speedl build the same MoveSpeedTask and so
    // share its types. The sub type goes first in the braces, the main type second.
    task->filters.push_back(TaskFilter{MoveSpeedTask::s_sub_type, MoveSpeedTask::s_main_type, -1});
    return callAndExtractTaskRet(task, block);
}

// ---- Servo moves ----

int32_t JogTrackRpc::servoj(const std::vector<double>& joints_list, const double v, const double a, const bool block,
                            const double kp, const double kd, const double smooth_vel, const double smooth_acc) const {
    // A joint target comes without a near position, tool or work object, so those fields keep
    // their defaults.
    return submitServo("servoj", ServoMoveTask::kServoJ, servoArgs(joints_list, v, a, kp, kd, smooth_vel, smooth_acc),
                       block);
}

int32_t JogTrackRpc::servojPose(const std::vector<double>& pose_list, const double v, const double a,
                                const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                                const bool block, const double kp, const double kd, const double smooth_vel,
                                const double smooth_acc) const {
    // This call and servol fill the same fields; only the type given to submitServo tells them
    // apart. q_near and the two frame names are not checked here but travel to servo() with the
    // rest.
    ServoArgs args = servoArgs(pose_list, v, a, kp, kd, smooth_vel, smooth_acc);
    args.qNear = q_near;
    args.tool = tool;
    args.wobj = wobj;
    return submitServo("servoj_pose", ServoMoveTask::kServoJPos, args, block);
}

int32_t JogTrackRpc::servol(const std::vector<double>& pose_list, const double v, const double a,
                            const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                            const bool block, const double kp, const double kd, const double smooth_vel,
                            const double smooth_acc) const {
    ServoArgs args = servoArgs(pose_list, v, a, kp, kd, smooth_vel, smooth_acc);
    args.qNear = q_near;
    args.tool = tool;
    args.wobj = wobj;
    return submitServo("servol", ServoMoveTask::kServoL, args, block);
}

int32_t JogTrackRpc::servoTcp(const std::vector<double>& pose_offset, const double v, const double a,
                              const std::string& tool, const bool block, const double kp, const double kd,
                              const double smooth_vel, const double smooth_acc) const {
    // The target is an offset, and a refusal calls it pose_offset. There is no work object or near
    // position to pass on.
    ServoArgs args = servoArgs(pose_offset, v, a, kp, kd, smooth_vel, smooth_acc);
    args.tool = tool;
    return submitServo("servo_tcp", ServoMoveTask::kServoTcp, args, block);
}

// ---- Tracking queue ----

int32_t JogTrackRpc::trackEnqueue(const std::vector<std::vector<double>>& track, const bool block) const {
    // Tested first, so a client that streams faster than the queue drains gets its refusal before
    // any log text is built or any point scanned.
    if (queueAtProducerLimit()) return refusedParameters("trackEnqueue", queueFull());
    logFirstPoint(logger_.get(), track.empty() ? nullptr : &track.front());
    // All points are scanned before the task is built, so a track is submitted whole or not at
    // all. A NaN as the third value of the second point is reported as "track point 2 value 3 is
    // not finite".
    for (std::size_t i = 0; i < track.size(); ++i) {
        if (const std::size_t k = firstNotFinite(track[i]); k != 0)
            return refusedParameters("trackEnqueue", "track point " + std::to_string(i + 1) + " value " +
                                                         std::to_string(k) + " is not finite");
    }
    auto task = std::make_shared<TrackEnqueueTask>();
    // track belongs to the caller and is const, so the task gets its own copy and does not depend
    // on how long this call lasts.
    task->points = track;
    return callAndExtractTaskRet(task, block);
}

int32_t JogTrackRpc::trackEnqueueOp(const std::vector<PointOp>& track, const bool block) const {
    // The task type and the timed flag belong together. With false, a vel, blend_time or
    // dwell_time the client did set is left out, and not checked either.
    return enqueuePointOps<TrackEnqueueOpTask>("trackEnqueueOp", logger_.get(), track, block, false);
}

int32_t JogTrackRpc::trackEnqueueOpVel(const std::vector<PointOp>& track, const bool block) const {
    // With timed true the extras that are set follow the joint values, so points of one track may
    // differ in length.
    return enqueuePointOps<TrackEnqueueOpVelTask>("track_enqueue_op_vel", logger_.get(), track, block, true);
}

int32_t JogTrackRpc::trackClearQueue() const {
    // block is fixed to true: the client gets the result of the clearing itself and can enqueue a
    // new track after it.
    return callAndExtractTaskRet(std::make_shared<TrackClearQueueTask>(), true);
}

// The same reading the producer limit is tested against. It is a momentary value: while points are
// being added or drained it may be out of date when the client receives it.
int32_t JogTrackRpc::getQueueSize() const { return trackQueueSize(); }

int32_t JogTrackRpc::trackJointMotion(const double speed, const double acc, const bool block) const {
    // Sets the order of calls: at least one point has to be queued before the move is started. The
    // test holds for this moment only.
    if (GlobalValue::s_move_track_path_points.is_empty()) return refusedParameters("trackJointMotion", kNoTrackPoints);
    // The names and units only shape the refusal's text. The bounds are in radians: 225 deg/s is
    // 225 * PI / 180, about 3.93 rad/s, so a speed of 180 meant as degrees is refused.
    const movebuild::RateNames names{"speed", "acc", "radius", "rad/s", "rad/s^2"};
    // The joint move has no blend radius, so 0.0 fills that argument.
    if (const std::string why = movebuild::speedsRefusal(kJointFollow, names, speed, acc, 0.0); !why.empty())
        return refusedParameters("trackJointMotion", why);
    auto task = std::make_shared<MoveTrackJointTask>();
    // Has to be a reference: with a copy, the speed and acceleration would never get into the task
    // that is submitted.
    MoveData& d = task->getData();
    d.vel = speed;
    d.acc = acc;
    return callAndExtractTaskRet(task, block);
}

// A negative blend radius is refused like the other moves' radius.
int32_t JogTrackRpc::trackCartMotion(const double speed, const double acc, const bool block, const std::string& tool,
                                     const std::string& wobj, const double radius) const {
    if (GlobalValue::s_move_track_path_points.is_empty()) return refusedParameters("trackCartMotion", kNoTrackPoints);
    const movebuild::RateNames names{"speed", "acc", "radius", "m/s", "m/s^2"};
    // The numbers are judged before the tool and the work object, so a call with both a bad speed
    // and a bad tool is answered with the speed's reason.
    if (const std::string why = movebuild::speedsRefusal(kCartesian, names, speed, acc, radius); !why.empty())
        return refusedParameters("trackCartMotion", why);
    auto task = std::make_shared<MoveTrackCartTask>();
    MoveData& d = task->getData();
    d.vel = speed;
    d.acc = acc;
    d.rad = radius;
    // d is complete but for the frames at this point; the shared tail deals with those and then
    // submits.
    return submitCartTrack("trackCartMotion", task, d, tool, wobj, block);
}

int32_t JogTrackRpc::trackCartVelMotion(const double acc, const std::string& tool, const std::string& wobj,
                                        const bool block) const {
    if (GlobalValue::s_move_track_path_points.is_empty())
        return refusedParameters("track_cart_vel_motion", kNoTrackPoints);
    // speedsRefusal needs a speed, and this call has none, so acc is tested by itself. NaN fails
    // the comparison; plus infinity passes it and is caught by isfinite. A finite acc has no upper
    // limit here.
    if (!(acc >= kCartesian.aMin && std::isfinite(acc)))
        return refusedParameters("track_cart_vel_motion",
                                 movebuild::outside("acc", acc, kCartesian.aMin, 0.0, false, "m/s^2"));
    auto task = std::make_shared<MoveTrackCartVelTask>();
    MoveData& d = task->getData();
    // Only the acceleration is set; speed and radius stay as the new task has them.
    d.acc = acc;
    return submitCartTrack("track_cart_vel_motion", task, d, tool, wobj, block);
}

// From here on the handler's methods only forward to jogTrack_ and return its code unchanged, so
// checks and refusals belong in the methods above. A new argument has to be added in both places.
int32_t PRCRobotHandler::move_jog(const MoveJogTaskParam& param, const bool block) {
    return jogTrack_.moveJog(param, block);
}

int32_t PRCRobotHandler::stop_manual_move(const bool block) { return jogTrack_.stopManualMove(block); }

int32_t PRCRobotHandler::speedj(const std::vector<double>& joints_list, const double a, const int32_t time,
                                const bool block) {
    return jogTrack_.speedj(joints_list, a, time, block);
}

int32_t PRCRobotHandler::speedl(const std::vector<double>& pose_list, const double a, const int32_t time,
                                const bool block) {
    return jogTrack_.speedl(pose_list, a, time, block);
}

int32_t PRCRobotHandler::speed_stop(const bool block) { return jogTrack_.speedStop(block); }

int32_t PRCRobotHandler::servoj(const std::vector<double>& joints_list, const double v, const double a,
                                const bool block, const double kp, const double kd, const double smooth_vel,
                                const double smooth_acc) {
    // kp, kd, smooth_vel and smooth_acc are four doubles in a row: swapping two of them here would
    // compile and quietly exchange the gains.
    return jogTrack_.servoj(joints_list, v, a, block, kp, kd, smooth_vel, smooth_acc);
}

int32_t PRCRobotHandler::servoj_pose(const std::vector<double>& pose_list, const double v, const double a,
                                     const std::vector<double>& q_near, const std::string& tool,
                                     const std::string& wobj, const bool block, const double kp, const double kd,
                                     const double smooth_vel, const double smooth_acc) {
    // The same care is due for tool and wobj, two neighbouring strings: the tool comes first in
    // each of these calls.
    return jogTrack_.servojPose(pose_list, v, a, q_near, tool, wobj, block, kp, kd, smooth_vel, smooth_acc);
}

int32_t PRCRobotHandler::servol(const std::vector<double>& pose_list, const double v, const double a,
                                const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                                const bool block, const double kp, const double kd, const double smooth_vel,
                                const double smooth_acc) {
    return jogTrack_.servol(pose_list, v, a, q_near, tool, wobj, block, kp, kd, smooth_vel, smooth_acc);
}

int32_t PRCRobotHandler::servo_tcp(const std::vector<double>& pose_offset, const double v, const double a,
                                   const std::string& tool, const bool block, const double kp, const double kd,
                                   const double smooth_vel, const double smooth_acc) {
    return jogTrack_.servoTcp(pose_offset, v, a, tool, block, kp, kd, smooth_vel, smooth_acc);
}

int32_t PRCRobotHandler::trackEnqueue(const std::vector<std::vector<double>>& track, const bool block) {
    return jogTrack_.trackEnqueue(track, block);
}

int32_t PRCRobotHandler::trackEnqueueOp(const std::vector<PointOp>& track, const bool block) {
    return jogTrack_.trackEnqueueOp(track, block);
}

int32_t PRCRobotHandler::track_enqueue_op_vel(const std::vector<PointOp>& track, const bool block) {
    return jogTrack_.trackEnqueueOpVel(track, block);
}

int32_t PRCRobotHandler::trackClearQueue() { return jogTrack_.trackClearQueue(); }

// Submits no task, so a client can poll it and hold back its next points before the limit refuses
// them.
int32_t PRCRobotHandler::getQueueSize() { return jogTrack_.getQueueSize(); }

int32_t PRCRobotHandler::trackJointMotion(const double speed, const double acc, const bool block) {
    return jogTrack_.trackJointMotion(speed, acc, block);
}

int32_t PRCRobotHandler::trackCartMotion(const double speed, const double acc, const bool block,
                                         const std::string& tool, const std::string& wobj, const double radius) {
    // block stands before the frames here, but after them in track_cart_vel_motion.
    return jogTrack_.trackCartMotion(speed, acc, block, tool, wobj, radius);
}

int32_t PRCRobotHandler::track_cart_vel_motion(const double acc, const std::string& tool, const std::string& wobj,
                                               const bool block) {
    return jogTrack_.trackCartVelMotion(acc, tool, wobj, block);
}

}  // namespace rc::rpc
