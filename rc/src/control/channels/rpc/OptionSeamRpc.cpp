// Motion options, laser seam tracking and path recording and replay over
// RPC (class OptionSeamRpc, OptionSeamRpc.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/channels/rpc/MoveBuild.h"
#include "control/channels/rpc/OptionSeamRpc.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/motion/MoveTasks.h"
#include "control/task/motion/ReplayFile.h"
#include "control/task/option/CombineMotionTasks.h"
#include "control/task/option/OptionOperations.h"
#include "control/task/option/MotionOptionTasks.h"
#include "control/task/param/ParamOperations.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "control/task/param/TrajectoryTuningTasks.h"
#include "control/task/power/RecordTrackOperations.h"
#include "control/task/power/RecordTrackTasks.h"
#include "control/task/seam/SeamOperations.h"
#include "control/task/seam/SeamTrackLinks.h"
#include "control/task/seam/SeamTrackTasks.h"

namespace rc::rpc {

using namespace rc::control;

namespace {

// ---- motion options ----

template <class SwitchTask>
std::shared_ptr<SwitchTask> activeSwitch(bool active) {
    auto task = std::make_shared<SwitchTask>();
    task->active = active;
    return task;
}

// The weave without dwell: its dwell times stay 0 whatever the call gives.
constexpr std::int32_t kWeaveWithoutDwell = 1;
constexpr std::size_t kDwellTimes = 2;
constexpr double kMsPerSecond = 1000.0;
// Op records whose two first trigger groups become the four weave triggers.
constexpr std::size_t kWeaveOpRecords = 2;
constexpr std::size_t kCartesianScales = HandTeachParam::kDirections;

// Groups 1 and 2 of each of the first two records, converted as every
// trigger of the interface is.
void readWeaveOps(const std::vector<Op>& ops, WeaveOp& out) {
    if (ops.size() < kWeaveOpRecords) return;
    rc::control::Op first;
    rc::control::Op second;
    convert_data(first, ops[0]);
    convert_data(second, ops[1]);
    out.left_op = first.start_op;
    out.right_op = first.finish_op;
    out.left_to_right_middle_op = second.start_op;
    out.right_to_left_middle_op = second.finish_op;
}

// The interface's range of a hand-guiding scale, percent; the task itself
// takes only 1 to 100.
constexpr int32_t kHandTeachScaleMin = 0;
constexpr int32_t kHandTeachScaleMax = SetHandTeachParameterTask::kMaxScale;

// Why a scale of `list` (named `name`) is outside the interface's range, or
// empty when none is.
std::string scaleRefusal(const char* name, const std::vector<int32_t>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] >= kHandTeachScaleMin && list[i] <= kHandTeachScaleMax) continue;
        char text[96];
        std::snprintf(text, sizeof text, "%s value %zu (%d) is outside %d to %d", name, i + 1, list[i],
                      kHandTeachScaleMin, kHandTeachScaleMax);
        return text;
    }
    return {};
}

// The weave operation's reason for an argument at fault names the field in
// the words every channel shares; the service's caller also gets the
// argument as the service names it and the value it gave. An amplitude is
// refused for its stroke at the frequency, so both are given. Arguments the
// service has no place for (a custom track) keep the reason as it is.
std::string weaveRefusal(const OperationRefusal& refusal, double fq, double amp, double el_offset, double az_offset,
                         double up_height) {
    char named[96];
    switch (refusal.argument) {
    case kWeaveFrequency: std::snprintf(named, sizeof named, "fq %.10g", fq); break;
    case kWeaveAmplitude: std::snprintf(named, sizeof named, "amp %.10g at fq %.10g", amp, fq); break;
    case kWeaveElevation: std::snprintf(named, sizeof named, "el_offset %.10g", el_offset); break;
    case kWeaveAzimuth: std::snprintf(named, sizeof named, "az_offset %.10g", az_offset); break;
    case kWeaveUplift: std::snprintf(named, sizeof named, "up_height %.10g", up_height); break;
    default: return refusal.reason;
    }
    return std::string(named) + ": " + refusal.reason;
}

// ---- seam tracking ----

constexpr std::size_t kTrackPair = 2;

// A list of kTrackPair values as the operation's pair.
TrackPair pairOf(const std::vector<double>& list) {
    return {list[v::tpl::kTrackLateral], list[v::tpl::kTrackVertical]};
}

// ---- recording and replay ----

constexpr double kReplayInterval = 5.0;  // s, a file that names no recording mode

std::size_t replayJoints() {
    const int n = GlobalValue::s_joint_count.load();
    return static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(MoveData::kJointCount)));
}

// The file's samples, timing and frames into the task's move record; else
// why the replay cannot use the file: missing or unreadable, no JSON of the
// recorder's shape, no samples of the chosen kind, a recording mode without
// its interval, a tool or work object the cell does not hold.
std::string readReplay(const std::string& name, ReplayKind kind, MoveData& d) {
    ReplayFileMembers file;
    const ReplayFileRead read = readReplayFile(name, kind, replayJoints(), d, file);
    if (read == ReplayFileRead::OpenFailed)
        return "name: no replay file of that name can be read in the project's replay folder";
    if (read != ReplayFileRead::Ok) return "name: the replay file is not one the recorder writes";
    if (!file.hasSamples)
        return kind == ReplayKind::Joint ? "name: the replay file holds no joint samples (\"replay\")"
                                         : "name: the replay file holds no Cartesian samples (\"replay_cart\")";
    d.mode = 0;
    d.interval = kReplayInterval;
    if (file.hasMode) {
        if (!file.hasInterval) return "name: the replay file gives a mode without its interval";
        d.mode = file.mode;
        d.interval = file.interval;
    }
    if (kind == ReplayKind::Cartesian && file.hasTool) return movebuild::framesStep(d, file.tool, file.wobj).reason;
    return {};
}

}  // namespace

int32_t OptionSeamRpc::enableSpeedOptimization() const {
    return callAndExtractTaskRet(std::make_shared<EnableSpeedOptimizationTask>(), true);
}

int32_t OptionSeamRpc::disableSpeedOptimization() const {
    return callAndExtractTaskRet(std::make_shared<DisableSpeedOptimizationTask>(), true);
}

int32_t OptionSeamRpc::enableAccOptimization() const {
    return callAndExtractTaskRet(std::make_shared<EnableAccOptimizationTask>(), true);
}

int32_t OptionSeamRpc::disableAccOptimization() const {
    return callAndExtractTaskRet(std::make_shared<DisableAccOptimizationTask>(), true);
}

int32_t OptionSeamRpc::enableCombineMotion() const {
    return callAndExtractTaskRet(std::make_shared<EnableCombineMotionTask>(), true);
}

int32_t OptionSeamRpc::disableCombineMotion() const {
    return callAndExtractTaskRet(std::make_shared<DisableCombineMotionTask>(), true);
}

int32_t OptionSeamRpc::enableSingularityControl() const {
    return callAndExtractTaskRet(activeSwitch<SinglarityControlTask>(true), true);
}

int32_t OptionSeamRpc::disableSingularityControl() const {
    return callAndExtractTaskRet(activeSwitch<SinglarityControlTask>(false), true);
}

int32_t OptionSeamRpc::enableVibrationControl() const {
    return callAndExtractTaskRet(activeSwitch<VibrationControlTask>(true), true);
}

int32_t OptionSeamRpc::disableVibrationControl() const {
    return callAndExtractTaskRet(activeSwitch<VibrationControlTask>(false), true);
}

// Any move count is passed on: the planner reads it only in count mode.
int32_t OptionSeamRpc::setBlendAhead(const int32_t per, const int32_t num) const {
    const Built<SetBlendAheadTask> built = rc::control::setBlendAhead(static_cast<double>(per), num, AheadMoves::kAny);
    if (!built.ok()) return refusedParameters("set_blend_ahead", built.refusal.reason);
    return callAndExtractTaskRet(built.task, true);
}

// The weave record is filled whole (it replaces the held one) and checked
// by the shared weave operation (task/option/OptionOperations.h, the
// service's rules: a type from 0 to 7, a plane from 0); a weave with dwell
// needs both dwell times (ms here, s in the record), so a shorter list is
// refused rather than read past its end.
int32_t OptionSeamRpc::combineMotionConfig(const int32_t type, const int32_t ref_plane, const double fq,
                                           const double amp, const double el_offset, const double az_offset,
                                           const double up_height, const std::vector<int32_t>& time,
                                           const bool path_dwell, const std::vector<Op>& op_list) const {
    const bool dwell = type != kWeaveWithoutDwell;
    if (dwell && time.size() < kDwellTimes)
        return refusedBecause("combine_motion_config", "time has %zu values, not the %zu dwell times of type %d",
                              time.size(), kDwellTimes, type);
    v::tpl::WeldInputParams p;
    p.clear();
    p.weaveType = type;
    p.frequency = fq;
    p.amplitude = amp;
    p.elevation = el_offset;
    p.azimuth = az_offset;
    p.upliftHeight = up_height;
    p.motionPlane = ref_plane;
    if (dwell) {
        p.dwell[0] = static_cast<double>(time[0]) / kMsPerSecond;
        p.dwell[1] = static_cast<double>(time[1]) / kMsPerSecond;
    }
    p.pathDwell = path_dwell;
    WeaveOp op;
    readWeaveOps(op_list, op);
    const Built<SetCombineMotionParametersTask> built = rc::control::combineMotionConfig(p, op, WeaveRules::forService());
    if (!built.ok())
        return refusedParameters("combine_motion_config",
                                 weaveRefusal(built.refusal, fq, amp, el_offset, az_offset, up_height));
    return callAndExtractTaskRet(built.task, true);
}

// The overall scales and the joints beyond the arm keep the record's 50; a
// scale of 0 passes here and is refused by the task's own check (8).
int32_t OptionSeamRpc::setHandTeachParameter(const int32_t space, const std::vector<int32_t>& joint_scale,
                                                  const std::vector<int32_t>& cart_scale, const int32_t coord_type,
                                                  const std::vector<bool>& direction) const {
    constexpr const char* kMethod = "set_hand_teach_parameter";
    const int joints = GlobalValue::s_joint_count.load();
    if (space < 0) return refusedBecause(kMethod, "space %d is below 0", space);
    if (joints < 0 || joints > HandTeachParam::kJoints)
        return refusedBecause(kMethod, "the arm's %d joints are more than hand guiding holds (%d)", joints,
                              HandTeachParam::kJoints);
    if (joint_scale.size() != static_cast<std::size_t>(joints))
        return refusedBecause(kMethod, "joint_scale has %zu values, not one per joint (%d)", joint_scale.size(),
                              joints);
    if (cart_scale.size() != kCartesianScales)
        return refusedBecause(kMethod, "cart_scale has %zu values, not %zu", cart_scale.size(), kCartesianScales);
    if (coord_type < 0) return refusedBecause(kMethod, "coord_type %d is below 0", coord_type);
    for (const auto& [name, list] : {std::pair{"joint_scale", &joint_scale}, std::pair{"cart_scale", &cart_scale}})
        if (const std::string why = scaleRefusal(name, *list); !why.empty()) return refusedParameters(kMethod, why);
    auto task = std::make_shared<SetHandTeachParameterTask>();
    HandTeachParam& p = task->param;
    p = HandTeachParam();
    p.active_space = space;
    std::copy(joint_scale.begin(), joint_scale.end(), p.joint_teach_scale_advanced.begin());
    std::copy(cart_scale.begin(), cart_scale.end(), p.cartesian_teach_scale_advanced.begin());
    p.cartesian_teach_coord_type = coord_type;
    const std::size_t given = std::min(direction.size(), p.cartesian_teach_direction.size());
    for (std::size_t i = 0; i < given; ++i) p.cartesian_teach_direction[i] = direction[i];
    p.check_gravity = false;
    return callAndExtractTaskRet(task, true);
}

// The flag goes up before the task is submitted: the task keeps running
// while it stays up, and a refused task leaves it up (the next disable
// lowers it).
int32_t OptionSeamRpc::enableLaserTrack() const {
    GlobalValue::s_path_track.store(true);
    return callAndExtractTaskRet(std::make_shared<EnableLaserTrackTask>(), false);
}

// The arc fields keep the record's defaults: laser settings replace any arc
// settings held before. The lists must hold two values each; what their
// values may be is the shared operation's rule.
int32_t OptionSeamRpc::setLaserTrackParams(const int32_t plane, const int32_t freq, const int32_t lead_len,
                                                const std::vector<double>& active, const std::vector<double>& kp,
                                                const std::vector<double>& kd, const std::vector<double>& offset,
                                                const std::vector<double>& offset_vel,
                                                const std::vector<double>& filter_coe,
                                                const bool path_length_correction, const bool track_type) const {
    constexpr const char* kMethod = "set_laser_track_params";
    const std::pair<const char*, const std::vector<double>*> lists[] = {
        {"active", &active}, {"kp", &kp}, {"kd", &kd}, {"offset", &offset}, {"offset_vel", &offset_vel},
        {"filter_coe", &filter_coe}};
    for (const auto& [name, list] : lists)
        if (list->size() != kTrackPair)
            return refusedBecause(kMethod, "%s has %zu values, not %zu", name, list->size(), kTrackPair);
    // An activity that is no number switches nothing on, as 0 does not; it
    // is refused like the gains.
    for (std::size_t i = 0; i < kTrackPair; ++i)
        if (!std::isfinite(active[i])) return refusedBecause(kMethod, "active value %zu is not finite", i + 1);
    LaserTrackValues v;
    v.plane = static_cast<double>(plane);
    v.dataFreq = static_cast<double>(freq);
    v.leadLength = static_cast<double>(lead_len);
    v.active = {active[v::tpl::kTrackLateral] != 0.0, active[v::tpl::kTrackVertical] != 0.0};
    v.kp = pairOf(kp);
    v.kd = pairOf(kd);
    v.offset = pairOf(offset);
    v.offsetSpeed = pairOf(offset_vel);
    v.filter = pairOf(filter_coe);
    v.lengthCorrection = path_length_correction;
    v.replay = track_type;
    const Built<SetLaserTrackParametersTask> built = rc::control::setLaserTrackParams(v, LaserTrackRules::forService());
    if (!built.ok()) return refusedParameters("set_laser_track_params", built.refusal.reason);
    return callAndExtractTaskRet(built.task, true);
}

int32_t OptionSeamRpc::disableLaserTrack() const {
    return callAndExtractTaskRet(std::make_shared<DisableLaserTrackTask>(), true);
}

// The tracker's lists belong to its 4 ms step, which performs the posted
// clear.
int32_t OptionSeamRpc::resetLaserTrack() const {
    drainLaserSamples();
    if (SeamTrackTarget* target = SeamTrackLinks::target()) target->clearTrackerPositions();
    return Task::Finished;
}

// A full ring keeps what it holds and the sample is not taken: the sensor
// hears 6, not success, and the first drop of a full spell leaves the
// refusal record.
int32_t OptionSeamRpc::writeLaserSearchPos(const std::vector<double>& p) const {
    LaserSample sample;
    sample.given = p.size();
    std::copy_n(p.begin(), std::min(p.size(), sample.values.size()), sample.values.begin());
    const LaserSampleWrite wrote = writeLaserSample(sample, GlobalValue::s_joint_count.load());
    if (wrote.refused) return refusedParameters("write_laser_search_pos", wrote.refusal.reason);
    if (wrote.queued) return Task::Finished;
    if (wrote.firstDrop) (void)refusedParameters("write_laser_search_pos", laserRingFullReason());
    return Task::Error;
}

int32_t OptionSeamRpc::startRecordTrack(const std::string& name, const int32_t mode, const std::string& tool,
                                        const std::string& wobj, const double interval) const {
    const Built<StartRecordTrackTask> built =
        rc::control::startRecordTrack(name, mode, tool, wobj, interval, RecordTrackRules::forService());
    return built.ok() ? callAndExtractTaskRet(built.task, false)
                      : refusedParameters("start_record_track", built.refusal.reason);
}

int32_t OptionSeamRpc::stopRecordTrack() const {
    return callAndExtractTaskRet(std::make_shared<StopRecordTrackTask>(), false);
}

int32_t OptionSeamRpc::replay(const std::string& name, const int32_t value, const int32_t mode) const {
    if (name.empty()) return refusedParameters("replay", "name is empty");
    if (value < 0) return refusedBecause("replay", "value %d is below 0", value);
    if (mode < 0 || mode > 1) return refusedBecause("replay", "mode %d is neither 0 (joints) nor 1 (Cartesian)", mode);
    if (const std::string why = replayNameRefusal(name); !why.empty()) return refusedParameters("replay", why);
    if (mode == 0) {
        auto joint = std::make_shared<MoveTeachReplayTask>();
        if (const std::string why = readReplay(name, ReplayKind::Joint, joint->getData()); !why.empty())
            return refusedParameters("replay", why);
        joint->getData().vel = static_cast<double>(value);
        return callAndExtractTaskRet(joint, true);
    }
    auto cart = std::make_shared<MoveTeachReplayCartTask>();
    if (const std::string why = readReplay(name, ReplayKind::Cartesian, cart->getData()); !why.empty())
        return refusedParameters("replay", why);
    cart->getData().vel = static_cast<double>(value);
    return callAndExtractTaskRet(cart, true);
}

// ---- the handler's calls ----

int32_t PRCRobotHandler::enable_speed_optimization() { return options_.enableSpeedOptimization(); }

int32_t PRCRobotHandler::disable_speed_optimization() { return options_.disableSpeedOptimization(); }

int32_t PRCRobotHandler::enable_acc_optimization() { return options_.enableAccOptimization(); }

int32_t PRCRobotHandler::disable_acc_optimization() { return options_.disableAccOptimization(); }

int32_t PRCRobotHandler::enable_combine_motion() { return options_.enableCombineMotion(); }

int32_t PRCRobotHandler::combine_motion_config(const int32_t type, const int32_t ref_plane, const double fq,
                                               const double amp, const double el_offset, const double az_offset,
                                               const double up_height, const std::vector<int32_t>& time,
                                               const bool path_dwell, const std::vector<Op>& op_list) {
    return options_.combineMotionConfig(type, ref_plane, fq, amp, el_offset, az_offset, up_height, time, path_dwell,
                                        op_list);
}

int32_t PRCRobotHandler::disable_combine_motion() { return options_.disableCombineMotion(); }

int32_t PRCRobotHandler::enable_singularity_control() { return options_.enableSingularityControl(); }

int32_t PRCRobotHandler::disable_singularity_control() { return options_.disableSingularityControl(); }

int32_t PRCRobotHandler::enable_vibration_control() { return options_.enableVibrationControl(); }

int32_t PRCRobotHandler::disable_vibration_control() { return options_.disableVibrationControl(); }

int32_t PRCRobotHandler::set_blend_ahead(const int32_t per, const int32_t num) {
    return options_.setBlendAhead(per, num);
}

int32_t PRCRobotHandler::set_hand_teach_parameter(const int32_t space, const std::vector<int32_t>& joint_scale,
                                                  const std::vector<int32_t>& cart_scale, const int32_t coord_type,
                                                  const std::vector<bool>& direction) {
    return options_.setHandTeachParameter(space, joint_scale, cart_scale, coord_type, direction);
}

int32_t PRCRobotHandler::enable_laser_track() { return options_.enableLaserTrack(); }

int32_t PRCRobotHandler::set_laser_track_params(const int32_t plane, const int32_t freq, const int32_t lead_len,
                                                const std::vector<double>& active, const std::vector<double>& kp,
                                                const std::vector<double>& kd, const std::vector<double>& offset,
                                                const std::vector<double>& offset_vel,
                                                const std::vector<double>& filter_coe,
                                                const bool path_length_correction, const bool track_type) {
    return options_.setLaserTrackParams(plane, freq, lead_len, active, kp, kd, offset, offset_vel, filter_coe,
                                        path_length_correction, track_type);
}

int32_t PRCRobotHandler::disable_laser_track() { return options_.disableLaserTrack(); }

int32_t PRCRobotHandler::reset_laser_track() { return options_.resetLaserTrack(); }

int32_t PRCRobotHandler::write_laser_search_pos(const std::vector<double>& p) {
    return options_.writeLaserSearchPos(p);
}

int32_t PRCRobotHandler::start_record_track(const std::string& name, const int32_t mode, const std::string& tool,
                                            const std::string& wobj, const double interval) {
    return options_.startRecordTrack(name, mode, tool, wobj, interval);
}

int32_t PRCRobotHandler::stop_record_track() { return options_.stopRecordTrack(); }

int32_t PRCRobotHandler::replay(const std::string& name, const int32_t value, const int32_t mode) {
    return options_.replay(name, value, mode);
}

}  // namespace rc::rpc
