/*
 * Carries out the force-control requests: each task turns its fields into a setting and hands it
 * to the controller through the ForceControlPort, or writes it to the shared robot data. Requests
 * that carry values are parsed into a temporary and copied over only once reading succeeds. A
 * single pass of run ends every task except EnableForceControlTask, which stays alive from cycle
 * to cycle to hold the mode and keeps its progress in its restart members and the shared s_started
 * flag. The robot model and the port may both be null, so each use of them is guarded. Gains are
 * checked for runaway before they are activated or a mode is started with them.
 */
#include "control/task/force/ForceControlTasks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/AdmittanceStability.h"
#include "control/model/DataBlock.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotModel.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskRefusal.h"
#include "control/task/TaskLog.h"
#include "control/task/force/ForceOperations.h"
#include "control/task/frame/ToolLoadRefresh.h"
#include "control/task/motion/MoveTaskRun.h"

namespace rc::control {

namespace {

using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
using Six = std::array<double, kCartesianAxes>;

constexpr std::size_t kDescribeSize = 1024;

// Shared by all tasks here, since each gets its port through portOrSay: the missing port is
// reported once, not once per task.
std::atomic<bool> s_said_no_port{false};

RobotModel* robotModel() { return GlobalValue::s_robot_model.load(std::memory_order_acquire); }

// Appends "key:v0,v1,... " to the text.
class Describe {
public:
    // The head passes through "%s", so a percent sign in it is printed and not read as a format.
    explicit Describe(const char* head) { append("%s", head); }
    template <class T>
    Describe& group(const char* key, const T* values, std::size_t n) {
        append("%s:", key);
        // The last value is followed by a space and the others by a comma: key "a" with 1.0 and
        // 2.0 gives "a:1.000000,2.000000 ".
        for (std::size_t i = 0; i < n; ++i) value(values[i], i + 1 == n ? " " : ",");
        return *this;
    }
    Describe& group(const char* key, const Six& v) { return group(key, v.data(), v.size()); }
    template <class T>
    Describe& one(const char* key, T v) { return group(key, &v, 1); }
    Describe& name(const char* key, const char* text) {
        append("%s:%s ", key, text);
        return *this;
    }
    std::string str() const { return text_; }

private:
    // The element type picks the overload. An unsigned value would be ambiguous among the three,
    // which is why the callers cast such fields to int first.
    void value(double v, const char* sep) { append("%f%s", v, sep); }
    void value(int v, const char* sep) { append("%d%s", v, sep); }
    void value(bool v, const char* sep) { append("%d%s", v ? 1 : 0, sep); }
    template <class... A>
    void append(const char* format, A... args) {
        // Each piece starts at the present terminator and is cut to the room left, so a long
        // description loses its tail and never runs past the buffer. Once the buffer is full,
        // further pieces are dropped.
        const std::size_t used = std::strlen(text_);
        if (used + 1 < sizeof text_) std::snprintf(text_ + used, sizeof text_ - used, format, args...);
    }
    char text_[kDescribeSize] = {};
};

// Cuts the translational bounds to the ceiling; the rotational ones stay.
void limitTranslation(ForceParameterSet& set, double ceiling) {
    // Negative means no ceiling; zero is a real ceiling and holds translation still.
    if (ceiling < 0.0) return;
    for (int i = 0; i < kTranslationAxes; ++i) {
        // Bounds already tighter than the ceiling are kept. With a ceiling of 0.23, bounds of 0.40
        // and -0.40 become 0.23 and -0.23, while 0.10 and -0.10 stay.
        set.max_vel[i] = std::min(set.max_vel[i], ceiling);
        set.min_vel[i] = std::max(set.min_vel[i], -ceiling);
    }
}

// mass, centre of mass, inertia row by row.
void putBody(const v::kdl::RigidBodyDyParam& body, double* out) {
    // Fills 13 consecutive doubles, which the caller must provide: mass at 0, centre at 1 to 3,
    // inertia at 4 to 12. Row 1, column 2 lands at 4 + 3 + 2 = 9.
    out[0] = body.mass;
    for (int i = 0; i < 3; ++i) out[1 + i] = body.cog(i);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[4 + 3 * r + c] = body.inertia(r, c);
}

// Returns null when no port is registered; the callers decide whether that is an error or simply
// leaves nothing to store.
ForceControlPort* portOrSay() {
    ForceControlPort* port = ForceControlLinks::port();
    if (port == nullptr) tasklog::notAvailableOnce(s_said_no_port, "ForceControl6 (force-control parameters and mode)");
    return port;
}

// One connected sensor is enough, so force control goes on when only one of two is lost.
bool anySensorActive() {
    const DataBlock& data = GlobalValue::s_data_robot;
    return data.endForceSensorConnected || data.baseForceSensorConnected;
}

}  // namespace

double forceControlSpeedCeiling(const RobotModel& model) {
    // An unconfigured limit (0) would cut every speed to nothing.
    if (!(model.tcpSpeedLimit > 0.0)) return -1.0;
    // A limit of 0.25 with a tolerance of 0.01 gives 0.23. A tolerance above half the limit gives
    // 0, not a negative number, because callers would read a negative result as no ceiling.
    return std::max(0.0, model.tcpSpeedLimit - 2.0 * model.tcpSpeedTolerance);
}

double handTeachTurnCeiling(const RobotModel& model) {
    // The -1 marks that no configured joint has been met yet, and it is also the result when there
    // is none.
    double ceiling = -1.0;
    for (int j = 0; j < v::common::kArmJoints; ++j) {
        const auto k = static_cast<std::size_t>(j);
        // An unconfigured joint (0) bounds nothing.
        if (!(model.jointSpeedLimit[k] > 0.0)) continue;
        const double joint = std::max(0.0, model.jointSpeedLimit[k] - 2.0 * model.jointSpeedTolerance[k]);
        // The first configured joint must replace the marker, as a plain minimum would keep -1.
        // Limits of 0, 3.0 and 2.0 with tolerances of 0.1 skip the first joint, then give 2.8,
        // then 1.8.
        ceiling = ceiling < 0.0 ? joint : std::min(ceiling, joint);
    }
    return ceiling;
}

// ---- "setForceControlParameters" ----

std::string SetForceControlParametersTask::getDescribe() {
    Describe d("SetForceControlParametersTask:");
    d.one("type", static_cast<int>(type)).group("direction", direction.data(), direction.size());
    d.group("ref_ft", ref_ft).group("damp", damp).group("max_vel", max_vel).group("ft_deadzone", ft_deadzone);
    d.one("use_tcp", use_tcp);
    if (use_tcp) d.name("tcp_name", tcp_name.data()).group("tcp_bias", tcp_bias);
    d.one("use_wobj", use_wobj);
    if (use_wobj) d.name("wobj_name", wobj_name.data()).group("wobj_bias", wobj_bias);
    return d.str();
}

// Builds the set without touching the port. Without a model, mass and stiffness keep the values a
// new ForceParameterSet has, and no speed ceiling applies.
ForceParameterSet SetForceControlParametersTask::parameterSet(const RobotModel* model) const {
    ForceParameterSet set;
    set.tcp_bias = tcp_bias;
    set.wobj_bias = wobj_bias;
    set.type = type;
    for (int i = 0; i < kCartesianAxes; ++i) {
        // The code is 0 for an unselected axis and 1 for a selected translation. A selected
        // rotation gets 1 when its damping is negative, else -1, so a damping of -3 on axis 4
        // gives code 1 and a stored damping of 3.
        if (!direction[i]) set.direction[i] = 0;
        else if (i < kTranslationAxes) set.direction[i] = 1;
        else set.direction[i] = damp[i] < 0.0 ? 1 : -1;
        // The sign has served as the rotational code above; the controller gets the magnitude
        // alone.
        set.damp[i] = std::fabs(damp[i]);
        set.max_vel[i] = max_vel[i];
        set.min_vel[i] = -max_vel[i];
    }
    set.ref_ft = ref_ft;
    if (model != nullptr) {
        set.mass = model->motionPara.force_control_para.mass;
        set.stiff = model->motionPara.force_control_para.stiff;
    }
    set.ft_deadzone = ft_deadzone;
    // Must follow the loop, which would otherwise overwrite the cut bounds.
    limitTranslation(set, model != nullptr ? forceControlSpeedCeiling(*model) : -1.0);
    return set;
}

void SetForceControlParametersTask::run(void*) {
    if (isEnded()) return;
    const RobotModel* model = robotModel();
    if (ForceControlPort* port = portOrSay()) {
        // Stores without activating, unlike the defaults task, so a controller already running is
        // not switched to this set here.
        port->storeParameters(parameterSet(model));
        ForceToolSetting setting;
        // The coordinate records may be absent or their reader empty. The bodies then stay as
        // constructed, and the tool setting is still sent with its bias.
        if (model != nullptr && model->coordinate) {
            const RobotModel::CoordinateRecords::Reader frames = model->coordinate.read();
            if (frames) {
                putBody(frames->tool.tool, setting.bodies.data());
                // The payload follows directly after the tool's 13 numbers.
                putBody(frames->tool.payload, setting.bodies.data() + 13);
            }
        }
        setting.tcp_bias = tcp_bias;
        port->setToolSetting(setting);
    }
    setToEnd(Task::Finished);
}

// ---- "setDefaultForceControlParameters" ----

std::string SetDefaultForceControlParametersTask::getDescribe() {
    Describe d("SetDefaultForceControlParametersTask:");
    d.group("mass", mass).group("damp", damp).group("stiff", stiff).group("max_vel", max_vel);
    d.group("ft_deadzone", ft_deadzone);
    return d.str();
}

void SetDefaultForceControlParametersTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // Values are collected in a separate task, so an exception during reading leaves this task's
    // header and fields as they were.
    SetDefaultForceControlParametersTask read;
    readSetupRequest(text, [&](const SetupRequest& req) {
        auto optional = [&](const char* key) {
            Six six{};
            if (req.find(key) != nullptr) six = req.numbers<kCartesianAxes>(key);
            return std::vector<double>(six.begin(), six.end());
        };
        const ForceDefaultsArgs args{optional("mass"), optional("damp"), optional("stiff"), optional("max_vel"),
                                     optional("ft_deadzone")};
        const OperationRefusal refused = fillForceDefaults(args, read);
        if (!refused.reason.empty()) throw std::logic_error(refused.reason);
    });
    applyRequestHeader(header);
    mass = read.mass;
    damp = read.damp;
    stiff = read.stiff;
    max_vel = read.max_vel;
    ft_deadzone = read.ft_deadzone;
}

// Takes the stored set by value and replaces only the gains, speed bounds and dead zone;
// direction, reference force, biases and type carry over from what was stored.
ForceParameterSet SetDefaultForceControlParametersTask::scaled(
    ForceParameterSet stored, const Six& mass, const Six& damp, const Six& stiff, const Six& maxVel,
    const Six& deadzone, const std::array<std::int32_t, kCartesianAxes>& teachScales, double ceiling) {
    for (std::size_t i = 0; i < kCartesianAxes; ++i) {
        // The scales are percentages; a negative one reads as a very large
        // unsigned value, as the settings file's unsigned field does.
        const double f = 2.0 * static_cast<double>(static_cast<std::uint32_t>(teachScales[i])) / 100.0 + 0.25;
        // A scale of 0 gives f = 0.25, 50 gives 1.25 and 100 gives 2.25. As f cannot fall below
        // 0.25, the divisions never meet zero. At 50 a mass of 10 becomes 8 and a speed of 0.2
        // becomes 0.25: a higher scale makes the arm lighter and faster.
        stored.mass[i] = mass[i] / f;
        stored.damp[i] = damp[i] / f;
        stored.max_vel[i] = maxVel[i] * f;
        stored.min_vel[i] = -maxVel[i] * f;
    }
    // Cut after scaling, because f can lift a bound past the ceiling: 0.2 at scale 100 becomes
    // 0.45.
    limitTranslation(stored, ceiling);
    stored.stiff = stiff;
    stored.ft_deadzone = deadzone;
    return stored;
}

// The scaled set is worked out and checked before anything is written, so a refusal leaves both
// the model and the port as they were.
void SetDefaultForceControlParametersTask::run(void*) {
    if (isEnded()) return;
    RobotModel* model = robotModel();
    const double ceiling = model != nullptr ? forceControlSpeedCeiling(*model) : -1.0;
    ForceControlPort* port = portOrSay();
    ForceParameterSet set;
    if (port != nullptr) {
        set = scaled(port->storedParameters(), mass, damp, stiff, max_vel, ft_deadzone,
                     GlobalValue::s_handteach_param.cartesian_teach_scale_advanced, ceiling);
        // The scales divide mass and damping, not stiffness, and the law's
        // floors apply after them: defaults that settle as given may not as
        // scaled, and a running controller takes the set at once.
        const std::string runaway = admittance::runaway(set.mass, set.damp, set.stiff);
        if (!runaway.empty()) {
            TaskRefusal::refuse(*this, "The defaults at the hand-teach scales: " + runaway);
            setToEnd(Task::Error);
            return;
        }
    }
    // The model keeps the unscaled values; scaling applies only to the set sent to the port.
    // SetForceControlParametersTask later takes its mass and stiffness from here.
    if (model != nullptr) {
        RobotMotionPara::ForceControlPara& defaults = model->motionPara.force_control_para;
        defaults.mass = mass;
        defaults.damp = damp;
        defaults.stiff = stiff;
        defaults.max_velo = max_vel;
        defaults.ft_deadzone = ft_deadzone;
    }
    if (port != nullptr) {
        // Store first: activation takes whatever set is stored at that moment.
        port->storeParameters(set);
        port->activateStoredParameters();
    }
    setToEnd(Task::Finished);
}

// ---- "setForceTeachParameter" ----

std::string SetForceTeachParameterTask::getDescribe() {
    const auto& m = load_inertia;
    // Only the upper triangle is printed, in the order in which the request gives it.
    const double inertia[6] = {m[0][0], m[0][1], m[0][2], m[1][1], m[1][2], m[2][2]};
    Describe d("SetForceTeachParameterTask:");
    d.group("teach_point", teach_point).one("load_mass", load_mass);
    d.group("load_mass_center", load_mass_center.data(), 3).group("load_inertia", inertia, 6);
    return d.str();
}

void SetForceTeachParameterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    SetForceTeachParameterTask read;
    readSetupRequest(text, [&](const SetupRequest& req) {
        read.teach_point = req.numbers<kCartesianAxes>("teach_point");
        if (req.find("load_mass") == nullptr) SetupRequest::refuse("load_mass", "is missing");
        read.load_mass = req.number("load_mass");
        read.load_mass_center = req.numbers<3>("load_mass_center");
        const std::array<double, 6> t = req.numbers<6>("load_inertia");
        // Mirrors the six values into a symmetric matrix: 1, 2, 3, 4, 5, 6 become the rows 1 2 3,
        // 2 4 5 and 3 5 6.
        read.load_inertia = {{{t[0], t[1], t[2]}, {t[1], t[3], t[4]}, {t[2], t[4], t[5]}}};
    });
    applyRequestHeader(header);
    load_mass = read.load_mass;
    load_mass_center = read.load_mass_center;
    load_inertia = read.load_inertia;
    teach_point = read.teach_point;
}

// Needs neither port nor model, since the values go straight into the shared force-teach
// parameters.
void SetForceTeachParameterTask::run(void*) {
    if (isEnded()) return;
    ForceTeachParam& p = GlobalValue::s_forceteach_param;
    p.load_mass = load_mass;
    p.load_mass_center = load_mass_center;
    p.load_inertia = load_inertia;
    p.runtime = second_body;
    p.teach_point = teach_point;
    setToEnd(Task::Finished);
}

// ---- "enableForceControl" ----

void EnableForceControlTask::leaveMode(ForceControlPort* port) {
    // Clearing both flags lets a later task start the mode afresh. The result of the post is
    // dropped because callers that must wait ask restart.outstanding() instead.
    GlobalValue::s_data_robot.forceControlActive = false;
    if (port != nullptr) (void)restart.post(*port);
    s_started = false;
}

// When the restart is still outstanding, the wanted end state is kept in the members and run
// applies it in the pass where the restart settles.
void EnableForceControlTask::endAfterRestart(StateTask state) {
    endWhenRestarted = true;
    restartEndState = state;
    if (!restart.outstanding()) setToEnd(state);
}

// Category 16 and number 3 are the two halves of the code 0x00100003. The translated texts live in
// local buffers, so the record is built and its reason taken before they go out of scope.
std::string EnableForceControlTask::raiseNoSensor() {
    char title[LanguageTable::kTextBufferSize];
    char text[LanguageTable::kTextBufferSize];
    const char* shownTitle = LanguageTable::translateInto("Activate force control fail", title);
    const char* shownText = LanguageTable::translateInto("No force sensor is activated", text);
    return RCError(0, kErrorCategory, kNoSensorNumber, shownTitle, shownText, RCError::PAUSE, true, false, "", 0, false)
        .reason();
}

// Runs once per cycle, and returning without an end state is what holds the mode. The order of the
// tests matters: port, outstanding restart, sensors, start, halting stop, stop command, then
// pause.
void EnableForceControlTask::run(void*) {
    if (isEnded()) return;
    ForceControlPort* port = portOrSay();
    if (port == nullptr) {
        // No controller to hold a mode with.
        if (s_started) leaveMode(nullptr);
        setToEnd(Task::Error);
        return;
    }
    // A restart posted by an earlier run: nothing else until it is done.
    if (restart.outstanding()) {
        // Until the restart settles, nothing else is looked at, not even a stop command.
        // Afterwards a restart posted on leaving ends the task, while one posted on starting falls
        // through to the checks below.
        if (!restart.settle(*port)) return;
        if (endWhenRestarted) {
            setToEnd(restartEndState);
            return;
        }
    }
    // Tested in every pass that gets here, so losing both sensors ends a running mode as well as
    // preventing a start.
    if (!anySensorActive()) {
        leaveMode(port);
        setErrorCode(raiseNoSensor());
        endAfterRestart(Task::Error);
        return;
    }
    // The flag is shared, so a second task arriving while the mode is on skips the start and
    // simply helps to hold it.
    if (!s_started) {
        // A force-controlled move still running keeps its own controller
        // state: start once it has finished.
        if (GlobalValue::s_moving_with_force_control.load()) return;
        // A set that was taken before its gains were held to the law's rule
        // (a stored file's, a model changed since) starts nothing.
        const ForceParameterSet stored = port->storedParameters();
        const std::string runaway = admittance::runaway(stored.mass, stored.damp, stored.stiff);
        if (!runaway.empty()) {
            TaskRefusal::refuse(*this, runaway);
            setToEnd(Task::Error);
            return;
        }
        // The mode flags are set even when the restart is still pending; otherwise the next pass
        // would start the mode again.
        const bool restarted = restart.post(*port);
        GlobalValue::s_data_robot.forceControlActive = true;
        s_started = true;
        if (!restarted) return;
    }
    // Comes before the stop command, so a halting stop that coincides with one ends the task as
    // Error and not Finished.
    if (GlobalValue::haltingStopInForce()) {
        GlobalValue::s_data_robot.forceControlActive = false;
        s_started = false;
        setFixedErrorCode(MoveTaskRun::haltingStopReason());
        setToEnd(Task::Error);
        return;
    }
    const TaskStateCommand command = getTaskStateCommand();
    if (command == TSC_Stop) {
        // The stop is not lost while these hold: each later pass tries again until no
        // force-controlled move runs, move recovery has finished and the controllers have paused.
        if (GlobalValue::s_moving_with_force_control.load() || !GlobalValue::s_move_recovery_finish.load() ||
            !port->pauseDone())
            return;
        leaveMode(port);
        endAfterRestart(Task::Finished);
        return;
    }
    // A pause changes only the task's state, and only once the controllers have paused. The mode
    // stays on, with its flags set.
    if (GlobalValue::s_safety_stop2.load() || command == TSC_Pause) {
        if (port->pauseDone()) setTaskState(Task::Paused);
        return;
    }
}

// ---- the force guard ----

std::string EnableFcGuardTask::getDescribe() {
    Describe d("EnableFcGuardTask:");
    d.one("type", static_cast<int>(type)).one("force_property", static_cast<int>(force_property));
    d.group("direction", direction.data(), direction.size()).group("ref_ft", ref_ft);
    d.one("use_tcp", use_tcp);
    if (use_tcp) d.name("tcp_name", tcp_name.data()).group("tcp_bias", tcp_bias);
    d.one("use_wobj", use_wobj);
    if (use_wobj) d.name("wobj_name", wobj_name.data()).group("wobj_bias", wobj_bias);
    return d.str();
}

// The reference forces serve here as the guard's limits.
ForceGuardSetting EnableFcGuardTask::guardSetting() const {
    ForceGuardSetting setting;
    setting.direction = direction;
    setting.limit = ref_ft;
    setting.tcp_bias = tcp_bias;
    setting.wobj_bias = wobj_bias;
    setting.type = type;
    setting.force_property = force_property;
    return setting;
}

void EnableFcGuardTask::run(void*) {
    if (isEnded()) return;
    if (ForceControlPort* port = portOrSay()) {
        // The limits first, so the guard never watches with the old ones.
        port->setGuardParameters(guardSetting());
        // Without a port neither call is made, and the task still ends Finished.
        port->setGuardActive(true);
    }
    setToEnd(Task::Finished);
}

void DisableFcGuardTask::run(void*) {
    if (isEnded()) return;
    // Only the watching is switched off. The next enable sends a full setting again before
    // switching it on.
    if (ForceControlPort* port = portOrSay()) port->setGuardActive(false);
    setToEnd(Task::Finished);
}

// ---- the flange sensor's reading ----

std::string FcSetForceValueTask::getDescribe() {
    Describe d("FcSetForceValueTask:");
    d.group("direction", direction.data(), direction.size()).group("ref_ft", ref_ft);
    return d.str();
}

void FcSetForceValueTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    Built<FcSetForceValueTask> built;
    readSetupRequest(text, [&](const SetupRequest& req) {
        const rapidjson::Value* dir = req.find("direction");
        if (dir == nullptr || !dir->IsArray()) SetupRequest::refuse("direction", "is missing or not a list");
        // A longer list is accepted and its extra entries are ignored.
        if (dir->Size() < kCartesianAxes) SetupRequest::refuse("direction", "holds too few values");
        std::vector<bool> flags(kCartesianAxes);
        for (rapidjson::SizeType i = 0; i < kCartesianAxes; ++i) flags[i] = (*dir)[i].IsTrue();
        // The bounds check runs on all six values, including those whose direction is not
        // selected, as the whole list goes to forceSetValue.
        const Six ref = req.numbers<kCartesianAxes>("ref_ft");
        // The page's values pass the same bounds as a script's or the service's.
        built = forceSetValue(flags, std::vector<double>(ref.begin(), ref.end()), ForceRules{});
        // Which value, and its bound, as the service names them.
        if (!built.ok())
            SetupRequest::refuse("ref_ft", ("holds a value beyond the force sensor's range: " + built.refusal.reason).c_str());
    });
    applyRequestHeader(header);
    direction = built.task->direction;
    ref_ft = built.task->ref_ft;
}

// With a reference of 0 and a predicted load of -15, a selected component is set to -15, so that
// taking off the load leaves 0. An unselected component reading 3.2 stays at 3.2.
FcSetForceValueTask::Six FcSetForceValueTask::target(const Six& current, const Six& load) const {
    Six out = current;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (direction[i]) out[i] = ref_ft[i] + load[i];
    return out;
}

namespace {

// The load's wrench on the flange sensor for the present joints; zero while
// the model has no chain or frames (nothing to take off then).
FcSetForceValueTask::Six predictedEndLoad() {
    // One per process, its chain copy built on the first run (slow cycle).
    static ToolLoadRefresh s_refresh;
    // A zero result means that target re-bases the selected components to ref_ft alone.
    const RobotModel* model = robotModel();
    if (model == nullptr || !model->coordinate) return {};
    // The reader stays in scope until the prediction is done, since predict works on the records
    // it refers to.
    const RobotModel::CoordinateRecords::Reader frames = model->coordinate.read();
    if (!frames || !s_refresh.predict(*model, *frames)) return {};
    return s_refresh.last().end;
}

}  // namespace

void FcSetForceValueTask::run(void*) {
    if (isEnded()) return;
    if (ForceSensor* sensor = GlobalValue::s_end_force_sensor_.load(std::memory_order_acquire)) {
        // The sensor is written as a whole vector, so the present reading is taken first to give
        // the unselected components their own values back. Without a sensor the task ends Finished
        // and changes nothing.
        const v::mbl::Vector6 now = sensor->readForceValue();
        Six current{};
        for (int i = 0; i < kCartesianAxes; ++i) current[static_cast<std::size_t>(i)] = now(i);
        const Six wanted = target(current, predictedEndLoad());
        v::mbl::Vector6 value;
        for (int i = 0; i < kCartesianAxes; ++i) value(i) = wanted[static_cast<std::size_t>(i)];
        sensor->setForceValue(value);
    }
    setToEnd(Task::Finished);
}

// ---- the wait that ends a force-controlled move ----

std::string FcWaitConditionTask::getDescribe() {
    Describe d("FcWaitConditionTask:");
    d.one("type", static_cast<int>(type)).group("middle", middle).group("range", range);
    d.one("absolute", absolute).one("duration", duration).one("timeout", timeout);
    d.name("name", name.data());
    return d.str();
}

ForceWaitSetting FcWaitConditionTask::waitSetting() const {
    ForceWaitSetting setting;
    setting.middle = middle;
    setting.range = range;
    setting.absolute = absolute;
    // The task holds milliseconds and the setting seconds: 1500 becomes 1.5.
    setting.duration = duration / 1000.0;
    setting.timeout = timeout / 1000.0;
    static_assert(sizeof setting.variable_name == sizeof name, "variable name fields");
    setting.variable_name = name;
    // Guarantees an end to the text; a name that fills the whole field loses its last character.
    setting.variable_name.back() = '\0';
    return setting;
}

void FcWaitConditionTask::run(void*) {
    if (isEnded()) return;
    // The type is unsigned, so this one comparison covers the whole range and the cast below
    // always yields a listed kind.
    if (type < kForceWaitKinds) {
        if (ForceControlPort* port = portOrSay()) port->setWaitCondition(static_cast<ForceWaitKind>(type), waitSetting());
    }
    setToEnd(Task::Finished);
}

std::string FcWaitLogicTak::getDescribe() {
    Describe d("FcWaitLogicTak:");
    // Copied to int because Describe has no unsigned overload. The three entries are written out,
    // so a larger kForceWaitKinds needs more of them here, or the added ones print as 0.
    const int values[kForceWaitKinds] = {static_cast<int>(logic[0]), static_cast<int>(logic[1]),
                                         static_cast<int>(logic[2])};
    d.group("logic", values, kForceWaitKinds);
    return d.str();
}

void FcWaitLogicTak::run(void*) {
    if (isEnded()) return;
    if (ForceControlPort* port = portOrSay()) port->setWaitLogic(logic);
    setToEnd(Task::Finished);
}

}  // namespace rc::control
