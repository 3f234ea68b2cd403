/*
 * Lets an operator lead the arm by hand, and identifies a tool load from recorded wrenches and
 * poses. The hand-teach task runs pass after pass: the first pass settles whether a force sensor
 * is used, and from then on either the force controller's port or the motion controller does the
 * guiding. `started` and `restart` carry the phase from one pass to the next. The global flags for
 * hand guiding and force control are shared with the rest of the controller, so each way out has
 * to take back those it set. The load calibration does its work in a single pass.
 */
#include "control/task/force/HandTeachTasks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/AdmittanceStability.h"
#include "control/model/DataBlock.h"
#include "control/model/ForceSensor.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskLog.h"
#include "control/task/TaskRefusal.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/frame/ToolLoadRefresh.h"
#include "control/task/motion/MoveTaskRun.h"
#include "mbl/Frame.h"
#include "mbl/PoseArray.h"
#include "rtl/calibration/TCPLoadCalib.h"

namespace rc::control {

namespace {

using v::mbl::frameOf;
using v::mbl::poseOf;
using v::mbl::product;
using v::mbl::vectorOf;
using v::common::kCartesianAxes;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using Six = std::array<double, kCartesianAxes>;

// Longer descriptions are cut at this size by DescribeText, including the terminating zero.
constexpr std::size_t kDescribeSize = 1024;

constexpr std::uint32_t kForceCategory = 16;
constexpr std::uint32_t kNoSensorNumber = 3;
constexpr std::uint32_t kMoveRunningNumber = 7;
constexpr std::uint32_t kLoadCalibNumber = 8;
constexpr std::uint32_t kMotionCategory = 3;
constexpr std::uint32_t kHandlingNumber = 7;

constexpr const char* kSimulationDetail = "Robot in simulation mode, please recover to real mode";
constexpr const char* kGravityDetail = "Unkonwn external force detected, check tcp load parameters";
constexpr const char* kSingularityDetail = "Force control encountered singularity";
constexpr const char* kWrongPosture = "Wrong posture setting";

// These flags belong to the process, not to a task, so a new hand-teach task does not repeat a
// message that was already logged.
std::atomic<bool> s_said_no_port{false};
std::atomic<bool> s_said_no_motion{false};

RobotModel* robotModel() { return GlobalValue::s_robot_model.load(std::memory_order_acquire); }

// Either sensor is enough. The answer is read afresh at each call, so it can change between two
// passes.
bool anySensorActive() {
    const DataBlock& data = GlobalValue::s_data_robot;
    return data.endForceSensorConnected || data.baseForceSensorConnected;
}

// The English texts double as the keys for the translation, so rewording a literal at a caller
// also changes what is looked up.
void raise(std::uint32_t category, std::uint32_t number, const char* message, const char* detail) {
    char title[LanguageTable::kTextBufferSize];
    char text[LanguageTable::kTextBufferSize];
    RCError(0, category, number, LanguageTable::translateInto(message, title),
            LanguageTable::translateInto(detail, text), RCError::PAUSE, true, false, "", 0, false);
}

// mass, centre of mass, inertia row by row.
v::kdl::RigidBodyDyParam bodyOf(const double* values) {
    // `values` must hold 13 numbers: index 0 the mass, 1 to 3 the centre, 4 to 12 the inertia. Row
    // 1, column 2 is read from index 4 + 3 + 2 = 9.
    v::kdl::RigidBodyDyParam body;
    body.mass = values[0];
    for (int i = 0; i < 3; ++i) body.cog(i) = values[1 + i];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) body.inertia(r, c) = values[4 + 3 * r + c];
    return body;
}

// The force-teach load as 13 values: mass, centre, inertia row by row.
std::array<double, 13> teachLoadValues(const ForceTeachParam& p) {
    // Has to keep the index layout of bodyOf, which reads these values back when the sensor is
    // zeroed.
    std::array<double, 13> v{};
    v[0] = p.load_mass;
    for (int i = 0; i < 3; ++i) v[1 + i] = p.load_mass_center[static_cast<std::size_t>(i)];
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) v[4 + 3 * r + c] = p.load_inertia[r][c];
    return v;
}

// The force controller's tool setting while teaching: the force-teach load
// as tool body, its second body as payload, the teach point as TCP.
ForceToolSetting forceTeachSetting(const ForceTeachParam& p) {
    ForceToolSetting s;
    const std::array<double, 13> load = teachLoadValues(p);
    std::copy(load.begin(), load.end(), s.bodies.begin());
    // The first body fills indices 0 to 12, so the second starts at 13.
    std::copy(p.runtime.begin(), p.runtime.end(), s.bodies.begin() + 13);
    s.tcp_bias = p.teach_point;
    return s;
}

SensorHandTeachTask::TeachFrames teachFrames(const RobotModel* model, const RobotState* state) {
    SensorHandTeachTask::TeachFrames f;
    if (model != nullptr && model->coordinate) {
        // Tool and user frame come from one read and so belong to the same published record.
        // Whatever cannot be read, here or from the robot state, keeps the default of TeachFrames.
        if (const RobotModel::CoordinateRecords::Reader frames = model->coordinate.read()) {
            f.tool = frames->tool.coordinate.getCombineBias();
            f.user = frames->userCoordinate().getCombineBias();
        }
    }
    if (state != nullptr) {
        f.base = state->baseFrame;
        f.flange = state->flangePose;
    }
    return f;
}

// Re-zeroes the active sensor so that it reads the wrench the load model
// predicts for the present joints: the end sensor (when active) to the
// force-teach load, else the base sensor to the present tool's load.
void zeroSensorForTeaching() {
    const RobotModel* model = robotModel();
    // Without a model or a readable frame record the sensor keeps its present zero; the caller is
    // not told and goes on.
    if (model == nullptr || !model->coordinate) return;
    const RobotModel::CoordinateRecords::Reader frames = model->coordinate.read();
    if (!frames) return;
    const DataBlock& data = GlobalValue::s_data_robot;
    if (data.endForceSensorConnected) {
        // One chain copy carrying the force-teach load, built on the first
        // start; the scratch record keeps its names' room between starts.
        static ToolLoadRefresh s_teachLoad;
        static RobotModel::CoordinateRecord s_scratch;
        const ForceTeachParam& p = GlobalValue::s_forceteach_param;
        // Works on a copy: only the tool part is replaced by the force-teach load, and the
        // published record stays as it is for its other readers.
        s_scratch = *frames;
        s_scratch.tool.coordinate.pose = p.teach_point;
        s_scratch.tool.coordinate.biasActive = false;
        const std::array<double, 13> load = teachLoadValues(p);
        s_scratch.tool.tool = bodyOf(load.data());
        s_scratch.tool.payload = bodyOf(p.runtime.data());
        ForceSensor* sensor = GlobalValue::s_end_force_sensor_.load(std::memory_order_acquire);
        // A failed prediction leaves the sensor's zero alone instead of setting a wrench that was
        // not computed.
        if (sensor != nullptr && s_teachLoad.predict(*model, s_scratch)) sensor->setForceValue(vectorOf(s_teachLoad.last().end));
        // Returns even if nothing was set: while the end sensor is connected, the base sensor is
        // not zeroed.
        return;
    }
    static ToolLoadRefresh s_toolLoad;
    ForceSensor* sensor = GlobalValue::s_base_force_sensor_.load(std::memory_order_acquire);
    if (sensor != nullptr && s_toolLoad.predict(*model, *frames)) sensor->setForceValue(vectorOf(s_toolLoad.last().base));
}

// Appends printf-formatted text to a fixed buffer.
class DescribeText {
public:
    template <class... A>
    void append(const char* format, A... args) {
        // The end is searched for again on each call, so no length has to be kept. Text that does
        // not fit is cut, and once the buffer is full further calls add nothing; the string stays
        // terminated throughout.
        const std::size_t used = std::strlen(text_);
        if (used + 1 < sizeof text_) std::snprintf(text_ + used, sizeof text_ - used, format, args...);
    }
    void put(const char* text) { append("%s", text); }
    std::string str() const { return text_; }

private:
    char text_[kDescribeSize] = {};
};

// At least `n` elements of the list `key`, each checked by `ok`.
template <class Ok>
const rapidjson::Value& requiredList(const SetupRequest& req, const char* key, rapidjson::SizeType n, Ok ok) {
    // SetupRequest::refuse does not return, which is why `v` can be used after the null test.
    // Elements beyond `n` are neither checked nor refused: of eight values with n = 6, the first
    // six count. The reference points into the request's document and is good only while the
    // reader runs.
    const rapidjson::Value* v = req.find(key);
    if (v == nullptr || !v->IsArray()) SetupRequest::refuse(key, "is missing or not a list");
    if (v->Size() < n) SetupRequest::refuse(key, "holds too few values");
    for (rapidjson::SizeType i = 0; i < n; ++i)
        if (!ok((*v)[i])) SetupRequest::refuse(key, "holds a value of the wrong kind");
    return *v;
}

FcLoadCalibTask::Rows readRows(const SetupRequest& req, const char* key) {
    FcLoadCalibTask::Rows rows{};
    // Each row is checked for six numbers here, before the copy below calls GetDouble on its
    // elements without a test of its own.
    const rapidjson::Value& list = requiredList(req, key, FcLoadCalibTask::kPoses, [](const rapidjson::Value& row) {
        if (!row.IsArray() || row.Size() < kCartesianAxes) return false;
        for (rapidjson::SizeType i = 0; i < kCartesianAxes; ++i)
            if (!row[i].IsNumber()) return false;
        return true;
    });
    for (rapidjson::SizeType k = 0; k < FcLoadCalibTask::kPoses; ++k)
        for (rapidjson::SizeType i = 0; i < kCartesianAxes; ++i) rows[k][i] = list[k][i].GetDouble();
    return rows;
}

}  // namespace

// ---- "sensorHandTeach" ----

std::string SensorHandTeachTask::getDescribe() {
    DescribeText d;
    d.put("SensorHandTeachTask:direction:");
    for (std::size_t i = 0; i < direction.size(); ++i)
        d.append("%d%s", direction[i] ? 1 : 0, i + 1 < kCartesianAxes ? "," : " ");
    d.put("level:");
    for (std::size_t i = 0; i < level.size(); ++i)
        d.append("%d%s", static_cast<int>(level[i]), i + 1 < kCartesianAxes ? "," : " ");
    d.append("type:%d", static_cast<int>(coord_type));
    return d.str();
}

void SensorHandTeachTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::array<bool, kCartesianAxes> readDirection{};
    std::array<std::int32_t, kCartesianAxes> readLevel{};
    std::int32_t readCoord = 0;
    // A direction element may be of any kind, and everything but a literal true reads as false. A
    // level has to be an integer, so 50.0 is refused. Its range is left to levelFactor, which
    // clamps it.
    readSetupRequest(text, [&](const SetupRequest& req) {
        const rapidjson::Value& d =
            requiredList(req, "direction", kCartesianAxes, [](const rapidjson::Value&) { return true; });
        for (rapidjson::SizeType i = 0; i < kCartesianAxes; ++i) readDirection[i] = d[i].IsTrue();
        const rapidjson::Value& l =
            requiredList(req, "level", kCartesianAxes, [](const rapidjson::Value& e) { return e.IsInt(); });
        for (rapidjson::SizeType i = 0; i < kCartesianAxes; ++i) readLevel[i] = l[i].GetInt();
        readCoord = req.int32("coord_type");
    });
    applyRequestHeader(header);
    direction = readDirection;
    level = readLevel;
    coord_type = readCoord;
}

std::shared_ptr<SensorHandTeachTask> SensorHandTeachTask::fromSettings(const HandTeachParam& settings) {
    auto task = std::make_shared<SensorHandTeachTask>();
    // The name the class is registered under in the task factory, set by hand because no request
    // text supplies it here.
    task->setName("sensorHandTeach");
    task->direction = settings.cartesian_teach_direction;
    task->level = settings.cartesian_teach_scale_advanced;
    task->coord_type = settings.cartesian_teach_coord_type;
    task->block = Task::NonBlock;
    return task;
}

double SensorHandTeachTask::levelFactor(std::int32_t value) {
    // Clamping first keeps the factor between 0.25 and 2.25: level 0 gives 0.25, level 50 gives
    // 1.25, and -5 is treated as 0. The factor is therefore never zero, which teachingSet relies
    // on when it divides by it.
    const std::int32_t held = std::clamp<std::int32_t>(value, 0, kMaxLevel);
    return 2.0 * static_cast<double>(held) / 100.0 + 0.25;
}

ForceParameterSet SensorHandTeachTask::teachingSet(const TeachFrames& frames, const RobotModel* model,
                                                   bool sensorActive) const {
    ForceParameterSet set;
    // A code of no frame (the stored jog frame may hold one) is the robot
    // base, as in the impedance setting: both ways move the same axes.
    switch (coord_type) {
        // Carried base and tool use the same two frames and differ in `type` alone. The robot base
        // leaves wobj_bias at the default of the set.
        case kCarriedBase: set.type = 1; set.tcp_bias = frames.tool; set.wobj_bias = frames.base; break;
        case kTool: set.type = 0; set.tcp_bias = frames.tool; set.wobj_bias = frames.base; break;
        case kUser: set.type = 1; set.tcp_bias = frames.tool; set.wobj_bias = frames.user; break;
        default: set.type = 1; set.tcp_bias = frames.tool; break;  // the robot base
    }
    RobotMotionPara::ForceControlPara defaults{};
    // A negative ceiling means that none is known, so the cut below is skipped. Zero is a real
    // ceiling and holds the axis still.
    double ceiling = -1.0;
    double turnCeiling = -1.0;
    if (model != nullptr) {
        defaults = model->motionPara.force_control_para;
        ceiling = forceControlSpeedCeiling(*model);
        turnCeiling = handTeachTurnCeiling(*model);
    }
    for (std::size_t i = 0; i < kCartesianAxes; ++i) {
        const double f = levelFactor(level[i]);
        set.direction[i] = direction[i] ? 1 : 0;
        // The target force is zero on all six axes, so the controller yields to the hand instead
        // of pressing against it.
        set.ref_ft[i] = 0.0;
        // A higher level makes the arm lighter and faster. At level 100 mass and damping are
        // divided by 2.25 and the speed limit is multiplied by it; at level 0 mass and damping are
        // four times the defaults and the speed limit is a quarter.
        set.mass[i] = defaults.mass[i] / f;
        set.damp[i] = defaults.damp[i] / f;
        set.stiff[i] = defaults.stiff[i];
        set.ft_deadzone[i] = defaults.ft_deadzone[i];
        set.max_vel[i] = defaults.max_velo[i] * f;
        set.min_vel[i] = -defaults.max_velo[i] * f;
        // The level factor scales up to 2.25 times the defaults: cut after it.
        const double cut = i < kTranslationAxes ? ceiling : turnCeiling;
        // A default of 0.2 at level 100 asks for 0.45; with a ceiling of 0.25 the limits become
        // 0.25 and -0.25.
        if (cut >= 0.0) {
            set.max_vel[i] = std::min(set.max_vel[i], cut);
            set.min_vel[i] = std::max(set.min_vel[i], -cut);
        }
        set.extra_options[i] = sensorActive ? 0 : 1;
    }
    set.extra_flag = false;
    return set;
}

CartesianHandTeachSetting SensorHandTeachTask::impedanceSetting(const TeachFrames& frames,
                                                                const RobotModel* model) const {
    CartesianHandTeachSetting s;
    s.shoulderRadius = kShoulderZone;
    s.elbowRange = kElbowZone;
    s.wristRange = kWristZone;
    if (model != nullptr) {
        s.shoulderGain = model->tcpForceLimit - model->tcpForceTolerance;
        const int joints = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
        // A joint count of zero or below gives no joints, and one above the slots is cut to them,
        // so neither array is overrun. Slots that are not filled keep their default limit.
        const std::size_t n = std::min<std::size_t>(joints > 0 ? static_cast<std::size_t>(joints) : 0,
                                                    CartesianHandTeachSetting::kJointSlots);
        for (std::size_t j = 0; j < n; ++j) s.jointTorqueLimit[j] = model->jointTorqueLimit[j];
    }
    for (std::size_t i = 0; i < kCartesianAxes; ++i) s.freeDirection[i] = direction[i] ? 1 : 0;
    s.toolFrame = frames.tool;
    switch (coord_type) {
        case kCarriedBase: s.userFrame = frames.base; break;
        // The tool pose is chained from the base through the flange to the tool. The order
        // matters, since frame products do not commute.
        case kTool: s.userFrame = poseOf(product(product(frameOf(frames.base), frameOf(frames.flange)), frameOf(frames.tool))); break;
        case kUser: s.userFrame = frames.user; break;
        default: break;  // the robot base
    }
    s.baseFrame = frames.base;
    s.referencePose = frames.flange;
    // Without a robot state the joint positions keep their defaults. The slots are copied in full,
    // not just those of the joints in use.
    if (const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire)) {
        for (std::size_t j = 0; j < CartesianHandTeachSetting::kJointSlots; ++j)
            s.jointPositions[j] = state->jointPosition[j];
    }
    return s;
}

void SensorHandTeachTask::run(void*) {
    if (isEnded()) return;
    // Decided once per task. A sensor lost later ends the teaching with an error in runWithSensor;
    // the task does not change over to guiding without one.
    if (teach_mode == kUndecided) teach_mode = anySensorActive() ? kWithSensor : kWithoutSensor;
    // Set again in each pass, before the branch is taken, so a path that ends the task has to
    // clear it afterwards.
    GlobalValue::s_data_robot.handGuiding = true;
    if (teach_mode == kWithSensor) runWithSensor();
    else runWithoutSensor();
}

void SensorHandTeachTask::endAfterRestart(StateTask state) {
    // The end state is remembered before the test because the restart may still be under way. In
    // that case the task stays open, and runWithSensor ends it in the pass that sees the restart
    // settled.
    endWhenRestarted = true;
    restartEndState = state;
    if (!restart.outstanding()) setToEnd(state);
}

bool SensorHandTeachTask::startWithSensor(ForceControlPort& port) {
    if (GlobalValue::s_moving_with_force_control.load()) {
        // The running move owns force control: its flag stays as it is.
        raise(kForceCategory, kMoveRunningNumber, "Sensor handteach error", "A move task is in process");
        GlobalValue::s_data_robot.handGuiding = false;
        setFixedErrorCode("A move task is in process");
        setToEnd(Task::Error);
        return false;
    }
    const RobotModel* model = robotModel();
    const TeachFrames frames = teachFrames(model, GlobalValue::s_robot_state.load(std::memory_order_acquire));
    const ForceParameterSet set = teachingSet(frames, model, anySensorActive());
    // The levels scale mass and damping, not stiffness, and the law's floors
    // apply after them: defaults that settle as given may not at a level.
    const std::string runaway = admittance::runaway(set.mass, set.damp, set.stiff);
    // Tested before anything is handed to the port, so hand guiding is the one flag to take back.
    // Level 100 turns a default damping of 90 into 40 while the stiffness stays, which can be
    // enough to stop the law from settling.
    if (!runaway.empty()) {
        GlobalValue::s_data_robot.handGuiding = false;
        TaskRefusal::refuse(*this, runaway);
        setToEnd(Task::Error);
        return false;
    }
    // From here on force control counts as taken by this task, and each later way out has to
    // release it.
    GlobalValue::s_moving_with_force_control = true;
    // Done ahead of the restart, so that the controller does not begin on the sensor's earlier
    // zero and take the difference for a push.
    zeroSensorForTeaching();
    port.storeParameters(set);
    port.setToolSetting(forceTeachSetting(GlobalValue::s_forceteach_param));
    // The guard and the wait logic are reset so that a setting left by an earlier program does not
    // act on the teaching.
    port.setGuardActive(false);
    port.setWaitLogic({0, 0, 0});
    // Posted last, with the parameters, tool setting, guard and wait logic already in place for
    // the restarted controller.
    const bool restarted = restart.post(port);
    GlobalValue::s_data_robot.forceControlActive = true;
    // Set whatever the restart answered. If it is still outstanding, the next pass waits for it
    // and does not start a second time.
    started = true;
    return restarted;
}

void SensorHandTeachTask::runWithSensor() {
    DataBlock& data = GlobalValue::s_data_robot;
    ForceControlPort* port = ForceControlLinks::port();
    if (port == nullptr) {
        tasklog::notAvailableOnce(s_said_no_port, "ForceControl6 (hand teaching with the force sensor)");
        data.handGuiding = false;
        setToEnd(Task::Error);
        return;
    }
    // A restart posted by an earlier run: nothing else until it is done.
    if (restart.outstanding()) {
        // While the restart is not done, the pass ends here and no stop, sensor loss or command is
        // looked at. They are handled in the first pass after it.
        if (!restart.settle(*port)) return;
        if (endWhenRestarted) {
            data.handGuiding = false;
            setToEnd(restartEndState);
            return;
        }
    }
    // Comes before the start as well, so a sensor that drops out between the choice of mode and
    // the start is also refused here.
    if (!anySensorActive()) {
        data.forceControlActive = false;
        data.handGuiding = false;
        GlobalValue::s_moving_with_force_control = false;
        (void)restart.post(*port);
        started = false;
        raise(kForceCategory, kNoSensorNumber, "Activate force control fail", "No force sensor is activated");
        setFixedErrorCode("No force sensor is activated");
        endAfterRestart(Task::Error);
        return;
    }
    if (!started) {
        if (!startWithSensor(*port)) return;
        if (restart.outstanding()) return;  // the steps below from the run that finds it done
    }
    // A halting stop ends the task at once: unlike the pause below it neither waits for the
    // controller to come to rest nor posts a restart.
    if (GlobalValue::haltingStopInForce()) {
        started = false;
        GlobalValue::s_moving_with_force_control = false;
        data.handGuiding = false;
        data.forceControlActive = false;
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Task::Error);
        return;
    }
    // A safety stop of this kind becomes a pause command. Teaching does not resume from a pause:
    // pause and stop both lead to the Finished end below.
    if (GlobalValue::s_safety_stop2.load()) setTaskStateCommand(TSC_Pause);
    const TaskStateCommand command = getTaskStateCommand();
    if (command != TSC_Stop && command != TSC_Pause) return;
    // From here the arm cycle winds force control down; the task ends once
    // it has come to rest.
    GlobalValue::s_moving_with_force_control = false;
    // Until the port reports rest, the task stays open with forceControlActive still true, and a
    // later pass asks again.
    if (!port->pauseDone()) return;
    data.forceControlActive = false;
    (void)restart.post(*port);
    started = false;
    data.handGuiding = false;
    endAfterRestart(Task::Finished);
}

// Serves the refusals before the start, when the controller has not been asked for anything yet,
// so hand guiding is all there is to take back.
void SensorHandTeachTask::refuseHandling(const char* detail) {
    GlobalValue::s_data_robot.handGuiding = false;
    raise(kMotionCategory, kHandlingNumber, "Handing move error", detail);
    setFixedErrorCode(detail);
    setToEnd(Task::Error);
}

bool SensorHandTeachTask::mayStartWithoutSensor(const MotionController& controller) {
    if (GlobalValue::s_data_robot.simulation) {
        refuseHandling(kSimulationDetail);
        return false;
    }
    const RobotModel* model = robotModel();
    const RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    // The load check is skipped when it is switched off in the settings or when the model or the
    // state is missing.
    if (GlobalValue::s_handteach_param.check_gravity && model != nullptr && state != nullptr) {
        const int joints = GlobalValue::s_joint_count.load(std::memory_order_relaxed);
        const std::size_t n = std::min<std::size_t>(joints > 0 ? static_cast<std::size_t>(joints) : 0,
                                                    CartesianHandTeachSetting::kJointSlots);
        for (std::size_t j = 0; j < n; ++j) {
            // Compares the torque the load model expects with the measured one, joint by joint. If
            // the share were 0.2 and the limit 100, a difference of 25 would refuse the start and
            // one of exactly 20 would pass. A wrong tool load shows up here before the arm is
            // released.
            if (std::fabs(state->gravityTorque[j] - state->jointTorque[j]) > model->jointTorqueLimit[j] * kGravityShare) {
                refuseHandling(kGravityDetail);
                return false;
            }
        }
    }
    if (controller.nearSingularity(1.0) != 0) {
        refuseHandling(kSingularityDetail);
        return false;
    }
    return true;
}

void SensorHandTeachTask::runWithoutSensor() {
    DataBlock& data = GlobalValue::s_data_robot;
    MotionController* mc = GlobalValue::s_motion_controller.load(std::memory_order_acquire);
    if (mc == nullptr) {
        tasklog::notAvailableOnce(s_said_no_motion, "MotionController (hand teaching without a force sensor)");
        data.handGuiding = false;
        setToEnd(Task::Error);
        return;
    }
    if (GlobalValue::s_safety_stop0.load() || GlobalValue::s_safety_stop1.load()) {
        data.handGuiding = false;
        // The two harder stops reset the controller on the spot, without waiting for it to wind
        // down.
        mc->requestedMode = MotionController::kPositionControl;
        mc->init();
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Task::Error);
        started = false;
        return;
    }
    // Turned into a stop command, so that running teaching takes the orderly way out below.
    if (GlobalValue::s_safety_stop2.load()) setTaskStateCommand(TSC_Stop);
    if (started) {
        const TaskStateCommand command = getTaskStateCommand();
        if (command == TSC_Pause || command == TSC_Stop) {
            // The controller winds its torque control down first.
            mc->requestedMode = MotionController::kPositionControl;
            // The task ends only when the controller reports position control; ending earlier
            // would leave it in torque control with no task in charge. The request above is
            // repeated in each waiting pass.
            if (mc->activeMode.load() != MotionController::kPositionControl) return;
            data.handGuiding = false;
            setToEnd(Task::Finished);
            started = false;
            return;
        }
        data.handGuiding = true;
        setTaskState(Task::Running);
        // Requested again in each running pass. The first request comes in the pass after the
        // start, when the controller has already accepted its setting.
        mc->requestedMode = MotionController::kCartesianHandTeach;
        return;
    }
    if (!mayStartWithoutSensor(*mc)) return;
    const RobotModel* model = robotModel();
    const TeachFrames frames = teachFrames(model, GlobalValue::s_robot_state.load(std::memory_order_acquire));
    // The controller can turn the setting down. No mode has been requested by then, so the task
    // just ends with an error.
    if (!mc->setCartesianHandTeach(impedanceSetting(frames, model))) {
        tasklog::notAvailableOnce(s_said_no_motion, "MotionController (Cartesian impedance hand guiding)");
        data.handGuiding = false;
        setToEnd(Task::Error);
        return;
    }
    started = true;
}

// ---- "fcLoadCalib" ----

FcLoadCalibTask::FcLoadCalibTask() : identification(std::make_shared<v::rtl::TCPLoadCalib>()) {}

std::string FcLoadCalibTask::getDescribe() {
    DescribeText d;
    auto rows = [&](const char* key, const Rows& values) {
        d.put(key);
        for (std::size_t k = 0; k < values.size(); ++k) {
            d.put("{");
            for (std::size_t i = 0; i < kCartesianAxes; ++i)
                d.append("%f%s", values[k][i], i + 1 < kCartesianAxes ? "," : " ");
            d.put(k + 1 < values.size() ? "}," : "} ");
        }
    };
    d.put("FcLiadCalibTask");
    rows("ft_data:", calib_data);
    rows("end_pose:", end_orient);
    return d.str();
}

void FcLoadCalibTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    Rows readings{}, poses{};
    // Both lists are read before either is stored, so a fault in "end_orient" also keeps the new
    // readings out.
    readSetupRequest(text, [&](const SetupRequest& req) {
        readings = readRows(req, "calib_data");
        poses = readRows(req, "end_orient");
    });
    applyRequestHeader(header);
    calib_data = readings;
    end_orient = poses;
}

std::string FcLoadCalibTask::toString() {
    // Mass and centre are written in either case. After a failure they are zeros, because fail()
    // clears them.
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("mass");
    reply.w.Double(mass);
    reply.w.Key("mass_center");
    reply.w.StartArray();
    for (double v : mass_center) reply.w.Double(v);
    reply.w.EndArray();
    return reply.finish();
}

std::array<std::array<double, kRotationAxes>, FcLoadCalibTask::kPoses> FcLoadCalibTask::flangeOrientations(
    const Rows& tcpPoses, const Six& tool) {
    std::array<std::array<double, kRotationAxes>, kPoses> out{};
    // A tool pose is the flange pose times the tool frame, so multiplying by the inverse on the
    // right gives the flange back. With a tool turned 90 degrees about z, a tool pose turned by
    // the same 90 degrees means an unturned flange. Only the rotation is kept.
    const v::mbl::Frame toolInverse = frameOf(tool).Inverse();
    for (std::size_t k = 0; k < tcpPoses.size(); ++k) {
        const v::mbl::Frame flange = product(frameOf(tcpPoses[k]), toolInverse);
        flange.rotation.toRPY(out[k][0], out[k][1], out[k][2], v::mbl::XYZ_FIXED);
    }
    return out;
}

void FcLoadCalibTask::fail(const char* detail) {
    // Cleared before the task ends, so that a reply cannot carry a load from an unsuccessful
    // identification.
    mass = 0.0;
    mass_center = {};
    raise(kForceCategory, kLoadCalibNumber, "Load calibration error", detail);
    setFixedErrorCode(detail);
    setToEnd(Task::Error);
}

void FcLoadCalibTask::run(void*) {
    if (isEnded()) return;
    if (!GlobalValue::s_data_robot.endForceSensorConnected) {
        fail("End force sensor is not activated");
        return;
    }
    // Readings are taken relative to the first pose, which cancels a constant sensor offset: -12
    // in pose 1 and -7 in pose 2 give 5. The first row is therefore zero.
    v::rtl::TCPLoadCalib::Wrench wrench;
    for (int k = 0; k < kPoses; ++k)
        for (int i = 0; i < kCartesianAxes; ++i)
            wrench(k, i) = calib_data[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] -
                           calib_data[0][static_cast<std::size_t>(i)];
    // Stays zero without a readable frame record; the poses given are then used as flange poses
    // unchanged.
    Six tool{};
    if (const RobotModel* model = robotModel(); model != nullptr && model->coordinate) {
        if (const RobotModel::CoordinateRecords::Reader frames = model->coordinate.read())
            tool = frames->tool.coordinate.getCombineBias();
    }
    const std::array<std::array<double, kRotationAxes>, kPoses> angles = flangeOrientations(end_orient, tool);
    v::rtl::TCPLoadCalib::Orientation orientation;
    for (int k = 0; k < kPoses; ++k)
        for (int i = 0; i < kRotationAxes; ++i)
            orientation(k, i) = angles[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)];
    double identified = 0.0;
    v::mbl::Vector3 centre;
    const int code = identification->Load_identification(wrench, orientation, identified, centre);
    // Indexed by the identification's code minus one: code 1 is the pair of points 1 and 2, code 7
    // the coplanar case. The order must follow those codes, and any other failure gets the general
    // posture text.
    static constexpr const char* kDetails[] = {
        "Posture displacement between point 1 and point 2 less than 10 degrees",
        "Posture displacement between point 1 and point 3 less than 10 degrees",
        "Posture displacement between point 1 and point 4 less than 10 degrees",
        "Posture displacement between point 2 and point 3 less than 10 degrees",
        "Posture displacement between point 2 and point 4 less than 10 degrees",
        "Posture displacement between point 3 and point 4 less than 10 degrees",
        "Point 1, point 2, point 3 and point 4 are coplanar",
    };
    if (code != v::rtl::TCPLoadCalib::LOAD_OK) {
        fail(code >= 1 && code <= 7 ? kDetails[code - 1] : kWrongPosture);
        return;
    }
    // The identification answers a fit without a number with success and
    // an all-zero result: that is no payload, and no success. Nor is a load
    // no payload setter would take (readings of moments of 1e5 N m put the
    // centre kilometres away).
    const bool noNumber = identified == 0.0 && centre[0] == 0.0 && centre[1] == 0.0 && centre[2] == 0.0;
    if (noNumber || !bounds::payload(identified, {centre[0], centre[1], centre[2]})) {
        fail(kWrongPosture);
        return;
    }
    // Stored after the last test and before the state turns Finished, so a reply that reports
    // success finds the values in place.
    mass = identified;
    mass_center = {centre[0], centre[1], centre[2]};
    setToEnd(Task::Finished);
}

}  // namespace rc::control
