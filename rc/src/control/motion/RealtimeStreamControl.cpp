/*
 * Turns a real-time stream of joint or Cartesian positions, velocities or efforts into filtered
 * set-points, one step per channel in each cycle. init() adopts a task, fixes the mode and seeds
 * every channel of that mode from the present commands, so it has to succeed before execute() runs
 * that task. execute() then checks the stream, lets the handler for the mode compute the
 * set-points, passes them through the rate limiter and ends in either the normal command or the
 * stop ramp. The step functions share a per-channel history of raw samples and estimates, which
 * carries a channel through missing records: first by extrapolation, then by a ramp to rest.
 */
#include "control/motion/RealtimeStreamControl.h"

#include <algorithm>
#include <cmath>

#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/Task.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

// Every difference, integral and extrapolation below takes one call as exactly this much time, so
// the step functions must run once per cycle and no more.
constexpr double kT = RealtimeControlInterface::kCycleTime;
constexpr double kT2 = kT * kT;
using v::mbl::PIx2;
using v::common::kFirstRotationAxis;

// `value` moved by whole turns to within half a turn of `reference`, so that
// a stream crossing +-pi reaches the filter without a jump.
double unwrapped(double value, double reference) {
    // Example: reference 3.1 and value -3.1 give d = -6.2 and k = trunc(9.34 / 6.28) = 1, so the
    // result is -3.1 + 6.28 = 3.18, a small step onward instead of a jump back. Within half a turn
    // k is 0 and the value passes unchanged.
    const double d = value - reference;
    const double s = d >= 0.0 ? 1.0 : -1.0;
    const double k = std::trunc((std::fabs(d) + v::mbl::PI) / PIx2);
    return value - s * k * PIx2;
}

// An angle reported within [-pi, pi].
double wrapped(double angle) {
    // fmod leaves less than one turn with the sign of the angle, so the second step removes at
    // most one more turn. Example: 4.0 gives trunc(4.0 / 3.14) = 1 and becomes 4.0 - 6.28 = -2.28.
    // Exactly +pi comes out as -pi.
    const double w = std::fmod(angle, PIx2);
    return w - std::trunc(w / v::mbl::PI) * PIx2;
}

// Indexed by Detail through details_, so the order here must match the enumerators. An entry left
// out at the end would still compile and hand a null key to the translation.
constexpr const char* kDetailKeys[RealtimeStreamControl::kDetailCount] = {
    "Command joint position exceeds limit",
    "Command joint speed exceeds limit",
    "Command joint acceleration exceeds limit",
    "Command joint jerk exceeds limit",
    "Command joint torque exceeds limit",
    "Command cartesian velocity exceeds limit",
    "Command cartesian acceleration exceeds limit",
    "Command cartesian jerk exceeds limit",
    "Command tool force exceeds limit",
    "Inverse kinematic position solve fail",
    "Inverse kinematic velocity solve fail",
    "Inverse kinematic acceleration solve fail",
    "Robot approaches singularity",
    "Realtime control mode not available",
};

}  // namespace

RealtimeStreamControl::RealtimeStreamControl(RobotModel* model, RobotState* state) : model_(model), state_(state) {
    // Without a model or a chain solver_ stays empty, so code that uses it has to allow for that.
    if (model_ != nullptr && model_->chain != nullptr) solver_ = std::make_unique<v::kdl::Solver6>(*model_->chain, kT);
    filters_.reserve(kChannels);
    first_.reserve(kChannels);
    second_.reserve(kChannels);
    third_.reserve(kChannels);
    for (std::size_t c = 0; c < kChannels; ++c) {
        filters_.emplace_back(kT);
        first_.emplace_back(kT);
        second_.emplace_back(kT);
        third_.emplace_back(kT);
    }
    // Translated here, on the start-up thread: the table allocates and
    // locks, and the errors are raised inside the cycle.
    details_.reserve(kDetailCount);
    for (const char* key : kDetailKeys) details_.push_back(LanguageTable::translate(key));
}

RealtimeStreamControl::~RealtimeStreamControl() = default;

// The count is clamped at zero before the cast, because a negative int would turn into a huge
// size_t. The upper bounds keep the index inside both the channel arrays and the robot model's
// joint arrays.
std::size_t RealtimeStreamControl::jointChannels() const {
    const int count = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
    return std::min({static_cast<std::size_t>(std::max(0, count)), kChannels, RobotModel::kMaxJoints});
}

std::size_t RealtimeStreamControl::modeChannels() const {
    switch (mode_) {
        case RealtimeControlTask::kJointPosition:
        case RealtimeControlTask::kJointVelocity:
        case RealtimeControlTask::kJointTorque:
            return jointChannels();
        case RealtimeControlTask::kCartesianPose:
        case RealtimeControlTask::kCartesianVelocity:
        case RealtimeControlTask::kCartesianForce:
            return kCartesianChannels;
        default:
            // An unknown mode, including the -1 that init() sets for other kinds of task, has no
            // channels, so prime() touches nothing.
            return 0;
    }
}

// Hands over the text translated in the constructor, so raising an error does no table lookup in
// the cycle. Only kModeUnavailable passes false as the second argument.
int RealtimeStreamControl::raise(Detail detail) const {
    return raiseStreamError(details_[detail].c_str(), detail != kModeUnavailable);
}

int RealtimeStreamControl::init(std::shared_ptr<Task> task) {
    // The task already being streamed is accepted without priming again, so repeated calls do not
    // disturb its filters or a stop in progress.
    if (task == nullptr || task == current_) return 0;
    // Anything but a real-time control task streams nothing.
    int mode = -1;
    if (const auto* rt = dynamic_cast<const RealtimeControlTask*>(task.get())) {
        mode = rt->mode;
        const bool effort = mode == RealtimeControlTask::kJointTorque || mode == RealtimeControlTask::kCartesianForce;
        // A mode that commands nothing would stream on as a success while
        // the arm ignores the client.
        const bool known = mode >= RealtimeControlTask::kJointPosition && mode <= RealtimeControlTask::kCartesianForce;
        // Refusing before mode_, the filters or current_ change leaves the earlier stream's state
        // in place, and the same task is judged afresh on the next call.
        if (!known || (effort && !effortStreamsAvailable_)) return raise(kModeUnavailable);
        setRtControlParam(RealtimeControlParam{rt->filter_bandwidth, rt->com_lost_time});
    }
    // A lost time of zero or less selects the longest bridge, and a longer one is cut to it.
    // Adding 0.5 rounds to the nearest tick, so a quotient of 19.9999 gives 20 and not 19.
    const double lost = param_.com_lost_time > 0.0 ? param_.com_lost_time : kMaxBridgeTime;
    bridgedTicks_ = static_cast<std::uint32_t>(std::min(lost, kMaxBridgeTime) / kT + 0.5);
    // Has to be set before prime(), which chooses both the channels and the command values by
    // mode_.
    mode_ = mode;
    prime();
    restartStreamWatch();
    stopRampsPrimed_ = false;
    stopFinished_ = false;
    stopping_ = false;
    holding_ = false;
    current_ = std::move(task);
    return 0;
}

// Position streams start their filter at the commanded position with the
// commanded velocity and acceleration as the extrapolation's estimates and
// the differentiators' last inputs, so the first set-points continue the
// present motion; velocity streams start their integrator at the commanded
// position. Torque and force streams start at the present command.
void RealtimeStreamControl::prime() {
    if (state_ == nullptr) return;
    const RobotState& s = *state_;
    const bool cartesian = mode_ == RealtimeControlTask::kCartesianPose ||
                           mode_ == RealtimeControlTask::kCartesianVelocity ||
                           mode_ == RealtimeControlTask::kCartesianForce;
    for (std::size_t c = 0; c < modeChannels(); ++c) {
        const double p = cartesian ? s.cartCommandPose[c] : s.commandPosition[c];
        const double v = cartesian ? s.cartCommandVelocity[c] : s.commandVelocity[c];
        const double a = cartesian ? s.cartCommandAcceleration[c] : s.commandAcceleration[c];
        switch (mode_) {
            case RealtimeControlTask::kJointPosition:
            case RealtimeControlTask::kCartesianPose: {
                Channels& raw = cartesian ? cartPosRaw_ : jointPosRaw_;
                // With three equal samples as history, the first fresh sample is differenced
                // against a standstill at p. The seeded velocity and slope estimates count only if
                // the first tick brings no record; a fresh one overwrites them.
                raw[c] = previousRaw_[c] = beforePreviousRaw_[c] = p;
                velocityEstimate_[c] = v;
                slopeEstimate_[c] = a;
                filters_[c].init(p);
                first_[c].init(p, 0.0);
                second_[c].init(v, 0.0);
                third_[c].init(a, 0.0);
                break;
            }
            case RealtimeControlTask::kJointVelocity:
            case RealtimeControlTask::kCartesianVelocity: {
                Channels& raw = cartesian ? cartVelRaw_ : jointVelRaw_;
                raw[c] = previousRaw_[c] = beforePreviousRaw_[c] = v;
                slopeEstimate_[c] = a;
                filters_[c].init(v);
                // The second argument is the integral's starting value, hence p here and 0.0 for
                // the filters that only differentiate.
                first_[c].init(v, p);
                second_[c].init(v, 0.0);
                third_[c].init(a, 0.0);
                break;
            }
            case RealtimeControlTask::kJointTorque:
            case RealtimeControlTask::kCartesianForce: {
                const double effort = cartesian ? s.cartForceCommand[c] : s.commandTorque[c];
                Channels& raw = cartesian ? forceRaw_ : jointTorqRaw_;
                raw[c] = previousRaw_[c] = beforePreviousRaw_[c] = effort;
                filters_[c].init(effort);
                break;
            }
            default:
                break;
        }
    }
}

// A stop that is called off (the pause command withdrawn or resumed) hands
// the arm back to the stream from the commands the stop left, as a new task
// would start: the stream's own set-points ran on meanwhile and would jump.
void RealtimeStreamControl::resumeFromCommands() {
    // Mode, bridge length and current_ stay as init() left them, since the task is the same; only
    // the motion state and the stop flags start over.
    prime();
    restartStreamWatch();
    stopRampsPrimed_ = false;
    stopFinished_ = false;
    stopping_ = false;
    holding_ = false;
}

int RealtimeStreamControl::execute(std::shared_ptr<Task> task) {
    if (task == nullptr) return 0;
    const TaskStateCommand cmd = task->getTaskStateCommand();
    const bool stopAsked = cmd == TSC_Pause || cmd == TSC_Stop || cmd == TSC_Abort;
    // A paused stream at rest expects no records: the watch is held off and
    // the commands stay where the stop left them.
    if (holding_ && cmd == TSC_Pause) {
        restartStreamWatch();
        task->setTaskState(Task::Paused);
        return 0;
    }
    // Comes before the monitor, so that the tick which resumes is judged with a restarted watch. A
    // stop or abort that follows a finished pause does not pass here: stopFinished_ is still true,
    // and the task goes on to Finished below.
    if (stopping_ && !stopAsked) resumeFromCommands();
    // A nonzero result here or from the rate limiter ends the tick before anything is handed to
    // commandHandle() or stopControlHandle().
    int rc = communicationMonitor();
    if (rc != 0) return rc;
    task->setTaskState(Task::Running);
    // The handlers run during a stop as well, which keeps filters and sample history in step with
    // the stream, though the stop ramp is then called in place of commandHandle().
    switch (mode_) {
        case RealtimeControlTask::kJointPosition:
            jointPosHandle();
            break;
        case RealtimeControlTask::kJointVelocity:
            jointVelHandle();
            break;
        case RealtimeControlTask::kJointTorque:
            jointTorqHandle();
            break;
        case RealtimeControlTask::kCartesianPose:
            cartPosHandle();
            break;
        case RealtimeControlTask::kCartesianVelocity:
            cartVelHandle();
            break;
        case RealtimeControlTask::kCartesianForce:
            cartFtHandle();
            break;
        default:
            break;
    }
    rc = rateLimiter();
    if (rc != 0) return rc;
    if (!stopAsked) return commandHandle();
    // Remembered across ticks, so that a later tick without a stop request knows it must restart
    // from the commands.
    stopping_ = true;
    if (!stopFinished_) return stopControlHandle();
    if (cmd == TSC_Pause) {
        holding_ = true;
        task->setTaskState(Task::Paused);
        return 0;
    }
    // Dropping the reference lets init() accept the same task object again, which it would
    // otherwise skip as already current. The parameter keeps the task alive for the next line.
    current_.reset();
    task->setTaskState(Task::Finished);
    return 0;
}

// ---------------------------------------------------------------- handlers

void RealtimeStreamControl::positionStep(std::size_t c, double sample, bool rotation, const Targets& t) {
    double& raw = t.raw[c];
    if (fresh_) {
        // The reference is the last raw value, which is itself unwrapped, so an angle may grow
        // past pi over several turns while each step stays small.
        raw = rotation ? unwrapped(sample, raw) : sample;
        // Second and first differences of the last three samples. In units of one cycle, samples
        // 0, 1, 3 give slope 3 - 2 + 0 = 1 and velocity 3 - 1 = 2.
        slopeEstimate_[c] = (raw - 2.0 * previousRaw_[c] + beforePreviousRaw_[c]) / kT2;
        velocityEstimate_[c] = (raw - previousRaw_[c]) / kT;
    } else if (silentTicks() <= bridgedTicks_) {
        // Both estimates stay fixed while records are missing, so every bridged tick adds the same
        // amount: 2 + 0.5 = 2.5 in the example above, taking 3 to 5.5 and then to 8.
        raw += kT * velocityEstimate_[c] + 0.5 * kT2 * slopeEstimate_[c];
    } else {
        // The bridge moved the channel at a steady speed.
        raw = restStep(c, raw, velocityEstimate_[c] + 0.5 * kT * slopeEstimate_[c], 0.0).position;
    }
    // The history advances on bridged and ramped ticks too, so the next fresh sample is
    // differenced against the value one cycle earlier and not against an old record.
    beforePreviousRaw_[c] = previousRaw_[c];
    previousRaw_[c] = raw;
    filters_[c].secondLowPassFilter(param_.filter_bandwidth, kFilterDamping, raw, t.filtered[c]);
    // Only the reported position is wrapped. The derivatives use the unwrapped filter output,
    // since a wrap of a whole turn would show up as a huge velocity spike. Each derivative feeds
    // the next, so the order of these calls matters.
    t.position[c] = rotation ? wrapped(t.filtered[c]) : t.filtered[c];
    first_[c].diff(t.filtered[c], t.velocity[c]);
    second_[c].diff(t.velocity[c], t.acceleration[c]);
    third_[c].diff(t.acceleration[c], t.jerk[c]);
}

void RealtimeStreamControl::velocityStep(std::size_t c, double sample, bool rotation, const Targets& t) {
    double& raw = t.raw[c];
    if (fresh_) {
        raw = sample;
        slopeEstimate_[c] = (raw - previousRaw_[c]) / kT;
    } else if (silentTicks() <= bridgedTicks_) {
        // Continues the last change in speed: after 0.10 and 0.12 the bridge gives 0.14, then
        // 0.16.
        raw += kT * slopeEstimate_[c];
    } else {
        // Only the velocity of the ramp is used, so its position can start from zero.
        raw = restStep(c, 0.0, raw, slopeEstimate_[c]).velocity;
    }
    beforePreviousRaw_[c] = previousRaw_[c];
    previousRaw_[c] = raw;
    filters_[c].lowPassFilter(param_.filter_bandwidth, raw, t.filtered[c]);
    // The integrator keeps its own unwrapped sum; only the report is wrapped.
    first_[c].integral(t.filtered[c], t.position[c]);
    if (rotation) t.position[c] = wrapped(t.position[c]);
    t.velocity[c] = t.filtered[c];
    second_[c].diff(t.filtered[c], t.acceleration[c]);
    third_[c].diff(t.acceleration[c], t.jerk[c]);
}

// Channel c's ramp to rest, one step; started on the first tick past the
// bridge from the channel's motion then. The ramp picks its limits from that
// motion in degrees, so lengths reach it in millimetres.
v::tpl::StopCat1Output RealtimeStreamControl::restStep(std::size_t c, double position, double velocity,
                                                       double acceleration) {
    const bool cartesian =
        mode_ == RealtimeControlTask::kCartesianPose || mode_ == RealtimeControlTask::kCartesianVelocity;
    // Cartesian axes before the first rotation axis are lengths; joints and the remaining axes are
    // angles. The same factor is divided out of the result, so callers stay in metres and radians.
    const double unit = cartesian && c < kFirstRotationAxis ? v::mbl::m2mm : v::mbl::rad2deg;
    // The arguments matter on this one tick only; later calls just advance the ramp. The test is
    // an equality, so the silent count must pass through this value or an old ramp would go on.
    if (silentTicks() == bridgedTicks_ + 1) {
        v::tpl::StopCat1Input in;
        in.position = position * unit;
        in.velocity = velocity * unit;
        in.acceleration = acceleration * unit;
        in.cycle = kT;
        restRamps_[c].reset();
        restRamps_[c].init(in);
    }
    v::tpl::StopCat1Output out;
    restRamps_[c].excute();
    restRamps_[c].getResult(out);
    out.position /= unit;
    out.velocity /= unit;
    out.acceleration /= unit;
    return out;
}

// Efforts are not extrapolated: without a fresh record the last raw value is held and the filter
// keeps settling towards it.
void RealtimeStreamControl::effortStep(std::size_t c, double sample, Channels& raw, Channels& filtered,
                                       Channels& setpoint) {
    if (fresh_) raw[c] = sample;
    beforePreviousRaw_[c] = previousRaw_[c];
    previousRaw_[c] = raw[c];
    filters_[c].lowPassFilter(param_.filter_bandwidth, raw[c], filtered[c]);
    setpoint[c] = filtered[c];
}

void RealtimeStreamControl::jointPosHandle() {
    // The initialisers are matched by position: raw, filtered, position, velocity, acceleration,
    // jerk. The velocity handlers share the last four arrays with the position handlers, so later
    // steps find set-points in the same place in either mode.
    const Targets t{jointPosRaw_, jointPosFiltered_, jointPosSet_, jointVelSet_, jointAccSet_, jointJerkSet_};
    for (std::size_t c = 0; c < jointChannels(); ++c) positionStep(c, data_.joint_pos_cmd[c], false, t);
}

void RealtimeStreamControl::jointVelHandle() {
    const Targets t{jointVelRaw_, jointVelFiltered_, jointPosSet_, jointVelSet_, jointAccSet_, jointJerkSet_};
    for (std::size_t c = 0; c < jointChannels(); ++c) velocityStep(c, data_.joint_vel_cmd[c], false, t);
}

void RealtimeStreamControl::jointTorqHandle() {
    for (std::size_t c = 0; c < jointChannels(); ++c)
        effortStep(c, data_.joint_torq_cmd[c], jointTorqRaw_, jointTorqFiltered_, jointTorqSet_);
}

void RealtimeStreamControl::cartPosHandle() {
    const Targets t{cartPosRaw_, cartPosFiltered_, cartPosSet_, cartVelSet_, cartAccSet_, cartJerkSet_};
    for (std::size_t c = 0; c < kCartesianChannels; ++c)
        positionStep(c, data_.cart_pos_tool_wobj_cmd[c], c >= kFirstRotationAxis, t);
}

void RealtimeStreamControl::cartVelHandle() {
    const Targets t{cartVelRaw_, cartVelFiltered_, cartPosSet_, cartVelSet_, cartAccSet_, cartJerkSet_};
    for (std::size_t c = 0; c < kCartesianChannels; ++c)
        velocityStep(c, data_.cart_vel_tool_wobj_cmd[c], c >= kFirstRotationAxis, t);
}

void RealtimeStreamControl::cartFtHandle() {
    for (std::size_t c = 0; c < kCartesianChannels; ++c)
        effortStep(c, data_.cart_ft_cmd[c], forceRaw_, forceFiltered_, forceSet_);
}

}  // namespace rc::control
