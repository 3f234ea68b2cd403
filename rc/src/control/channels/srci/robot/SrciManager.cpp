#include "control/channels/srci/robot/SrciManager.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/PeerLogBudget.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/InfoRecord.h"
#include "control/filesystem/Workcell.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/filesystem/Globalization.h"
#include "control/channels/srci/robot/ControlTasks.h"
#include "control/channels/srci/robot/JogRequests.h"
#include "control/channels/srci/robot/MoveConversion.h"
#include "control/channels/srci/robot/MoveTracking.h"
#include "control/channels/srci/robot/OperationModes.h"
#include "control/channels/srci/robot/PowerSupervision.h"
#include "control/task/RobotService.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "logrt/Logrt.h"
#include "rtt/Clock.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace srci::robot {
namespace {

// Some joint's commanded speed is above the moving threshold this tick.
bool movingNow() {
    return rc::control::relaxedLoad(
        rc::control::statusFlag(rc::control::GlobalValue::s_data_robot, rc::control::StatusField::Moving));
}

// The arm cycle has a collision flagged this tick.
bool collidingNow() {
    return rc::control::relaxedLoad(
        rc::control::statusFlag(rc::control::GlobalValue::s_data_robot, rc::control::StatusField::CollisionState));
}

using rc::control::GlobalValue;
using rc::control::MoveData;
using rc::control::RCError;
using rc::control::StatusField;
using rc::control::statusNow;
namespace robot_state = rc::control::robot_state;
using rc::control::Task;

using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::PI;
// The program states the thread starts moves in.
constexpr int kProgramStopped = ::rc::control::ProgramValues::kProgramStopped;
constexpr int kProgramPaused = ::rc::control::ProgramValues::kProgramPaused;
// Reference dynamics until the info record gives its own (mm/s, mm/s^2).
constexpr double kDefaultReferenceVelocity = 2500.0;
constexpr double kDefaultReferenceAcceleration = 5000.0;
// The server's sequence state while a sequence executes.
constexpr std::uint8_t kSequenceExecuting = 92;
constexpr std::size_t kForwardedErrorLimit = 2047;
constexpr std::size_t kMoveErrorLimit = 1023;
constexpr std::uint8_t kNumbers = 20;  // tools, frames and loads
constexpr std::uint32_t kPoweredOffWarning = 0x9101;
// Why a pose target is refused when the robot side's solver finds no joints
// for it (the controller's own text for that failure).
constexpr const char* kNoSolution = "Inverse kinematic position solve fail";

// The controller error of a lost PLC link.
constexpr std::uint32_t kLinkLostCategory = 177;
constexpr std::uint32_t kLinkLostNumber = 1;

// Armed by jogEnable, shared by every manager of the process.
std::atomic<bool> s_jog_enable{false};

// One queued task: a move (number = command id) or a control task (number =
// its kind).
struct SrciTask {
    std::shared_ptr<Task> task;
    std::int32_t number = 0;
    bool started = false;
    std::string refusal;  // why the robot side refused the move's target; empty: taken
};

api::MoveCommandStateResult emptyEntry() { return api::MoveCommandStateResult{}; }

bool validCommandId(std::uint16_t cmdId) { return cmdId >= 1 && cmdId <= SrciManager::kMaxCommandId; }

v::kdl::Vector6 presentJointsDeg() {
    v::kdl::Vector6 q;
    const rc::control::RobotState* s = GlobalValue::s_robot_state.load();
    for (int j = 0; j < kArmJoints; ++j)
        q[j] = s != nullptr ? s->jointPosition[static_cast<std::size_t>(j)] * 180.0 / PI : 0.0;
    return q;
}

std::string composed(const RCError& e, std::size_t limit) {
    std::string text = e.compose();
    if (text.size() > limit) text.resize(limit);
    return text;
}

template <class MoveTask>
std::shared_ptr<MoveTask> moveTaskByName(const char* name) {
    return std::dynamic_pointer_cast<MoveTask>(rc::control::TaskBeanFactory::createTaskByName(name));
}

int submit(const std::shared_ptr<Task>& task) {
    return rc::control::RobotService::call(task, Task::Srci, -1, -1);
}

}  // namespace

struct SrciManager::Impl {
    // Guards everything below up to the solvers.
    mutable std::mutex mu;
    std::array<api::MoveCommandStateResult, kMaxCommandId + 1> table{};
    std::vector<SrciTask> moves;     // oldest first; the first is the head
    std::vector<ControlEntry> controls;  // power, pause, resume, stop and jog tasks not yet dropped
    bool interrupted = false;
    bool clearRequest = false;
    std::uint8_t sequenceState = 0;
    std::uint8_t riState = 0;
    PowerRecord power;
    JogFlags jogFlags;
    LinkWatch link;
    SafetyWatch safety;
    // The server's side alone changes the jog data (jogEnable, jogCommand).
    JogData jog;
    double referenceVelocity = kDefaultReferenceVelocity;
    double referenceAcceleration = kDefaultReferenceAcceleration;
    // The rest of the reference dynamics; only velocity and acceleration
    // reach the moves and the info record.
    TimePoint referenceTimestamp{};
    double referenceDeceleration = api::kNotGiven;
    double referenceJerk = api::kNotGiven;
    api::DynamicsData defaultDynamics;  // percent; -1 until the info record is read
    // The SRCI tables (mm, degrees, kg).
    std::array<api::ToolData, kNumbers> tools{};
    std::array<api::FrameData, kNumbers> frames{};
    std::array<api::LoadData, kNumbers> loads{};
    MotionSeen seen = MotionSeen::None;
    // Set by every write into the workcell; the next synchronisation saves
    // the project.
    bool workcellChanged = false;
    // Cycles since the last synchronisation; the thread's alone.
    ResyncCount resync;
    // The power-off a lost PLC link submitted, until it has ended, and an
    // enable the server asked for while a power-off was under way (the
    // link's or a disable's), which waits for their end.
    std::shared_ptr<Task> linkPowerOff;
    bool enableAfterPowerOff = false;
    // The soft limits' timestamp: the limits are the arm's own from the start.
    const TimePoint createdAt =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());

    std::atomic<api::ISrciInterpreter*> interpreter{nullptr};

    // One solver per Cartesian move kind, built on first use; the server's
    // thread alone uses them.
    std::mutex solverMu;
    std::unique_ptr<v::kdl::Solver6> poseSolver;
    std::unique_ptr<v::kdl::Solver6> linearSolver;

    RTT::os::StopFlag stop;
    std::thread thread;

    Impl() {
        table.fill(emptyEntry());
        for (auto& t : tools) t.loadNo = 1;
    }

    api::SrciFunctionResult queueMove(std::shared_ptr<Task> task, std::uint16_t cmdId, std::string refusal);
    // Submits the task at once (a jog task waits for the walk) and queues it.
    void queueControl(std::shared_ptr<Task> task, ControlKind kind);
    void queueJogStop();
    // Submits and queues the enable; the power state reads Enabling from
    // here on, so that a poll before the walk sees the task does not take
    // the arm's last Disabled for the enable's failure.
    void queueEnable();
    // The same for the disable: Disabling from here on, so that a poll
    // before the arm has gone off does not take its last Enabled for an
    // enable.
    void queueDisable();
    // Under the lock: a power-off the robot side submitted (the link's or
    // a disable's) has not ended yet.
    bool powerOffUnderWay() const;
    void activateJogFrames(const api::JogParameters& p);
    // Tool n with load n, or frame n, as the active one and in the workcell.
    void applyTool(std::uint8_t n);
    void applyFrame(std::uint8_t n);
    void syncFrames(rc::control::Workcell& cell);
    void syncTools(rc::control::Workcell& cell);
    void syncCoord();
    void resyncPeriodically();
    bool solve(std::unique_ptr<v::kdl::Solver6>& solver, const MoveData& d, const api::CartesianPosition* target,
               v::kdl::Vector6& q);

    void run();
    void startUp();
    void cycle();
    std::string forwardError();
    void superviseLink();
    void enableAfterPowerOffs();
    void reportSafetyState();
    void updatePower();
    bool walkControls(const std::string& lastError);
    void consumeClear();
    void applyClear();  // under mu
    void trackHeadMove(const std::string& lastError, bool allowStart);
};

api::SrciFunctionResult SrciManager::Impl::queueMove(std::shared_ptr<Task> task, std::uint16_t cmdId,
                                                     std::string refusal) {
    std::lock_guard<std::mutex> lock(mu);
    moves.push_back(SrciTask{std::move(task), cmdId, false, std::move(refusal)});
    api::MoveCommandStateResult& e = table[cmdId];
    e = emptyEntry();
    e.valid = 1;
    e.state = api::MoveCommandState::Buffered;
    return api::SrciFunctionResult::done();
}

void SrciManager::Impl::queueControl(std::shared_ptr<Task> task, ControlKind kind) {
    if (!task) return;
    const bool now = kind != ControlKind::Jog;
    if (now) submit(task);
    std::lock_guard<std::mutex> lock(mu);
    if (kind == ControlKind::Jog || kind == ControlKind::JogStop) dropWaitingJogs(controls);
    controls.push_back(ControlEntry{std::move(task), kind, now});
}

void SrciManager::Impl::queueEnable() {
    std::shared_ptr<Task> task = rc::control::TaskBeanFactory::createTaskByName("powerOnAndEnable");
    if (!task) return;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Before the thread's first cycle the record holds nothing of the
        // arm yet (None): the thread's first look decides.
        if (power.power.state != api::PowerState::None) power.power.state = api::PowerState::Enabling;
    }
    queueControl(std::move(task), ControlKind::Enable);
}

void SrciManager::Impl::queueDisable() {
    std::shared_ptr<Task> task = rc::control::TaskBeanFactory::createTaskByName("powerOffAndDisable");
    if (!task) return;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (power.power.state != api::PowerState::None) power.power.state = api::PowerState::Disabling;
    }
    queueControl(std::move(task), ControlKind::Disable);
}

bool SrciManager::Impl::powerOffUnderWay() const {
    if (linkPowerOff && !linkPowerOff->isEnded()) return true;
    for (const ControlEntry& e : controls) {
        if (e.kind == ControlKind::Disable && !e.task->isEnded()) return true;
    }
    return false;
}

void SrciManager::Impl::queueJogStop() {
    queueControl(rc::control::TaskBeanFactory::createTaskByName("jogStop"), ControlKind::JogStop);
}

// The SRCI tool (with its load) and user frame of the parameters become the
// active ones, which a Cartesian jog moves in. Neither is waited for.
void SrciManager::Impl::activateJogFrames(const api::JogParameters& p) {
    auto fs = rc::control::FileSystem::getInstance();
    const auto cell = fs ? fs->getWorkcell() : nullptr;
    if (auto tcp = std::dynamic_pointer_cast<rc::control::SetCoordTcpTask>(
            rc::control::TaskBeanFactory::createTaskByName("setCoordTcp"))) {
        tcp->name.set(toolName(p.toolNo));
        if (const auto t = cell ? cell->findCoordTcp(toolName(p.toolNo)) : nullptr) {
            tcp->xyz = {t->xyz[0], t->xyz[1], t->xyz[2]};
            tcp->rpy = {t->rpy[0], t->rpy[1], t->rpy[2]};
            tcp->mass = t->mass;
            tcp->centroid = {t->centroid[0], t->centroid[1], t->centroid[2]};
        }
        submit(tcp);
    }
    if (auto user = std::dynamic_pointer_cast<rc::control::SetCoordUserTask>(
            rc::control::TaskBeanFactory::createTaskByName("setCoordUser"))) {
        user->name.set(frameName(p.frameNo));
        if (const auto u = cell ? cell->findCoordUser(frameName(p.frameNo)) : nullptr) {
            user->xyz = {u->xyz[0], u->xyz[1], u->xyz[2]};
            user->rpy = {u->rpy[0], u->rpy[1], u->rpy[2]};
        }
        submit(user);
    }
}

void SrciManager::Impl::applyTool(std::uint8_t n) {
    api::ToolData t;
    api::LoadData l;
    {
        std::lock_guard<std::mutex> lock(mu);
        t = tools[n];
        l = loads[n];
    }
    double xyz[kTranslationAxes] = {t.x * 0.001, t.y * 0.001, t.z * 0.001};
    double rpy[kRotationAxes] = {t.rx * PI / 180.0, t.ry * PI / 180.0, t.rz * PI / 180.0};
    double centroid[3] = {l.x * 0.001, l.y * 0.001, l.z * 0.001};
    double inertia[6] = {0, 0, 0, 0, 0, 0};
    if (auto tcp = std::dynamic_pointer_cast<rc::control::SetCoordTcpTask>(
            rc::control::TaskBeanFactory::createTaskByName("setCoordTcp"))) {
        tcp->name.set(toolName(n));
        tcp->xyz = {xyz[0], xyz[1], xyz[2]};
        tcp->rpy = {rpy[0], rpy[1], rpy[2]};
        tcp->mass = l.mass;
        tcp->centroid = {centroid[0], centroid[1], centroid[2]};
        submit(tcp);
    }
    auto fs = rc::control::FileSystem::getInstance();
    const auto cell = fs ? fs->getWorkcell() : nullptr;
    if (!cell) return;
    const std::string name = toolName(n);
    if (cell->findCoordTcp(name))
        cell->modifyTcp(name, rpy, xyz, l.mass, centroid, inertia);
    else
        cell->addTcp(name, rpy, xyz, l.mass, centroid, inertia);
    std::lock_guard<std::mutex> lock(mu);
    workcellChanged = true;
}

void SrciManager::Impl::applyFrame(std::uint8_t n) {
    api::FrameData f;
    {
        std::lock_guard<std::mutex> lock(mu);
        f = frames[n];
    }
    double xyz[kTranslationAxes] = {f.x * 0.001, f.y * 0.001, f.z * 0.001};
    double rpy[kRotationAxes] = {f.rx * PI / 180.0, f.ry * PI / 180.0, f.rz * PI / 180.0};
    if (auto user = std::dynamic_pointer_cast<rc::control::SetCoordUserTask>(
            rc::control::TaskBeanFactory::createTaskByName("setCoordUser"))) {
        user->name.set(frameName(n));
        user->xyz = {xyz[0], xyz[1], xyz[2]};
        user->rpy = {rpy[0], rpy[1], rpy[2]};
        submit(user);
    }
    auto fs = rc::control::FileSystem::getInstance();
    const auto cell = fs ? fs->getWorkcell() : nullptr;
    if (!cell) return;
    const std::string name = frameName(n);
    if (cell->findCoordUser(name))
        cell->modifyCoordUser(name, rpy, xyz);
    else
        cell->addCoordUser(name, rpy, xyz);
    std::lock_guard<std::mutex> lock(mu);
    workcellChanged = true;
}

// The workcell's SRCI frames into the frame table (mm, degrees; timestamp
// and reference frame stay); a frame the workcell lacks is added from the
// table.
void SrciManager::Impl::syncFrames(rc::control::Workcell& cell) {
    for (std::uint8_t n = 0; n < kNumbers; ++n) {
        const std::string name = frameName(n);
        if (const auto u = cell.findCoordUser(name)) {
            std::lock_guard<std::mutex> lock(mu);
            api::FrameData& f = frames[n];
            f.x = u->xyz[0] * 1000.0;
            f.y = u->xyz[1] * 1000.0;
            f.z = u->xyz[2] * 1000.0;
            f.rx = u->rpy[0] * 180.0 / PI;
            f.ry = u->rpy[1] * 180.0 / PI;
            f.rz = u->rpy[2] * 180.0 / PI;
            continue;
        }
        api::FrameData f;
        {
            std::lock_guard<std::mutex> lock(mu);
            f = frames[n];
            workcellChanged = true;
        }
        double xyz[kTranslationAxes] = {f.x * 0.001, f.y * 0.001, f.z * 0.001};
        double rpy[kRotationAxes] = {f.rx * PI / 180.0, f.ry * PI / 180.0, f.rz * PI / 180.0};
        cell.addCoordUser(name, rpy, xyz);
    }
}

// Likewise the SRCI tools with their payloads into the tool and load
// tables; a missing tool is added with load n as its payload.
void SrciManager::Impl::syncTools(rc::control::Workcell& cell) {
    for (std::uint8_t n = 0; n < kNumbers; ++n) {
        const std::string name = toolName(n);
        if (const auto t = cell.findCoordTcp(name)) {
            std::lock_guard<std::mutex> lock(mu);
            api::ToolData& tool = tools[n];
            tool.x = t->xyz[0] * 1000.0;
            tool.y = t->xyz[1] * 1000.0;
            tool.z = t->xyz[2] * 1000.0;
            tool.rx = t->rpy[0] * 180.0 / PI;
            tool.ry = t->rpy[1] * 180.0 / PI;
            tool.rz = t->rpy[2] * 180.0 / PI;
            api::LoadData& load = loads[n];
            load.mass = t->mass;
            load.x = t->centroid[0] * 1000.0;
            load.y = t->centroid[1] * 1000.0;
            load.z = t->centroid[2] * 1000.0;
            continue;
        }
        api::ToolData tool;
        api::LoadData load;
        {
            std::lock_guard<std::mutex> lock(mu);
            tool = tools[n];
            load = loads[n];
            workcellChanged = true;
        }
        double xyz[kTranslationAxes] = {tool.x * 0.001, tool.y * 0.001, tool.z * 0.001};
        double rpy[kRotationAxes] = {tool.rx * PI / 180.0, tool.ry * PI / 180.0, tool.rz * PI / 180.0};
        double centroid[3] = {load.x * 0.001, load.y * 0.001, load.z * 0.001};
        double inertia[6] = {0, 0, 0, 0, 0, 0};
        cell.addTcp(name, rpy, xyz, load.mass, centroid, inertia);
    }
}

void SrciManager::Impl::syncCoord() {
    auto fs = rc::control::FileSystem::getInstance();
    const auto cell = fs ? fs->getWorkcell() : nullptr;
    if (!cell) return;
    syncFrames(*cell);
    syncTools(*cell);
    bool save = false;
    {
        std::lock_guard<std::mutex> lock(mu);
        save = workcellChanged;
        workcellChanged = false;
    }
    if (!save) return;
    if (auto task = rc::control::TaskBeanFactory::createTaskByName("saveProject")) {
        task->setSync(true);
        submit(task);
    }
}

// Once the PLC is connected, the workcell is read back about every 6 s.
void SrciManager::Impl::resyncPeriodically() {
    std::uint8_t ri = 0;
    {
        std::lock_guard<std::mutex> lock(mu);
        ri = riState;
    }
    if (resync.update(ri > LinkWatch::kRiInitialisedAbove)) syncCoord();
}

// The joints (degrees) of the move's pose on the plain arm, from the present
// joints, in the branch of `target`'s configuration numbers or, without a
// target, the present branch; false when there is none.
bool SrciManager::Impl::solve(std::unique_ptr<v::kdl::Solver6>& solver, const MoveData& d,
                              const api::CartesianPosition* target, v::kdl::Vector6& q) {
    std::lock_guard<std::mutex> lock(solverMu);
    if (!solver) {
        const rc::control::RobotModel* model = GlobalValue::s_robot_model.load();
        if (model == nullptr || model->chain == nullptr) return false;
        solver = std::make_unique<v::kdl::Solver6>(*model->chain, v::common::kArmCycle);
    }
    const v::kdl::Vector6 present = presentJointsDeg();
    ArmConfiguration now;
    solver->cal_jointspace(present, now.shoulder, now.elbow, now.wrist);
    const int branch = target != nullptr ? targetBranch(*target, now) : presentBranch(now);
    v::kdl::Vector6 pose;
    for (int i = 0; i < kTranslationAxes; ++i) pose[i] = d.target_pose[static_cast<std::size_t>(i)] * 1000.0;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i)
        pose[i] = d.target_pose[static_cast<std::size_t>(i)] * 180.0 / PI;
    return solver->ik_specialspace(present, pose, q, branch) == 0;
}

// ---- the path-planning thread ----

void SrciManager::Impl::run() {
    pthread_setname_np(pthread_self(), "srci_path");
    startUp();
    while (!stop.requested()) {
        cycle();
        if (!RTT::os::Clock::sleepFor(kCycleNs, &stop)) return;
    }
}

void SrciManager::Impl::startUp() {
    while (statusNow(StatusField::RobotStateNow) <= robot_state::kInitialize) {
        if (!RTT::os::Clock::sleepForSeconds(1.0, &stop)) return;
    }
    auto fs = rc::control::FileSystem::getInstance();
    if (const auto info = fs ? fs->getInfoRecord() : nullptr) {
        double v = 0.0;
        double a = 0.0;
        info->getSRCIRefDynamicsParams(v, a);
        // The record holds m/s and m/s^2; an unset pair keeps the defaults.
        if (v > 0.0 && a > 0.0) {
            std::lock_guard<std::mutex> lock(mu);
            referenceVelocity = v * 1000.0;
            referenceAcceleration = a * 1000.0;
            referenceTimestamp =
                std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        }
        double defaultVelocity = 0.0;
        double defaultAcceleration = 0.0;
        info->getSRCIDefDynamicsParams(defaultVelocity, defaultAcceleration);
        std::lock_guard<std::mutex> lock(mu);
        defaultDynamics.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
        defaultDynamics.vel = defaultVelocity;
        defaultDynamics.accel = defaultAcceleration;
    }
    if (!RTT::os::Clock::sleepForSeconds(1.0, &stop)) return;
    syncCoord();
}

void SrciManager::Impl::cycle() {
    const std::string lastError = forwardError();
    superviseLink();
    reportSafetyState();
    updatePower();
    resyncPeriodically();
    const bool allowStart = walkControls(lastError);
    // After the walk: it drops the ended power-offs, and their Disabled
    // must not be the last word once the waiting enable is made.
    enableAfterPowerOffs();
    consumeClear();
    trackHeadMove(lastError, allowStart);
}

// The oldest error the SRCI link has not forwarded yet, to the server's
// message memory; its text, or empty.
std::string SrciManager::Impl::forwardError() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        if (RCError::s_error_queue_srci.empty()) return text;
        text = composed(RCError::s_error_queue_srci.front(), kForwardedErrorLimit);
        RCError::s_error_queue_srci.pop_front();
    }
    if (api::ISrciInterpreter* server = interpreter.load()) {
        api::LogMessage m;
        m.severity = api::Severity::Warn;
        m.messageType = api::MessageType::RC;
        m.code = 0;
        m.text = text;
        server->LogSentEvent(m);
    }
    return text;
}

// A PLC that went away leaves no enabled arm behind.
void SrciManager::Impl::superviseLink() {
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!link.update(riState, rc::control::GlobalValue::s_profinet_connected.load())) return;
        power.enabled = false;
        dropWaitingJogs(controls);
    }
    const std::string title = rc::control::Globalization::T("Disconnected with the PLC");
    RCError(0, kLinkLostCategory, kLinkLostNumber, title.c_str(), "", RCError::PAUSE, true, false, "", 0, false);
    std::shared_ptr<Task> powerOff = rc::control::TaskBeanFactory::createTaskByName("powerOffAndDisable");
    if (!powerOff) return;
    {
        std::lock_guard<std::mutex> lock(mu);
        linkPowerOff = powerOff;
    }
    submit(powerOff);
}

// An enable that arrived while a power-off was still under way (made at
// once, it would be refused, or undone by the power-off's end) is made
// once every power-off has ended and left the arm off: a PLC that
// restarts the link and then enables keeps its enable.
void SrciManager::Impl::enableAfterPowerOffs() {
    {
        std::lock_guard<std::mutex> lock(mu);
        if (linkPowerOff && linkPowerOff->isEnded()) linkPowerOff.reset();
        if (!enableAfterPowerOff || powerOffUnderWay()) return;
        enableAfterPowerOff = false;
    }
    if (statusNow(StatusField::RobotStateNow) == robot_state::kEnable) return;
    queueEnable();
}

void SrciManager::Impl::reportSafetyState() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mu);
        text = safety.update(statusNow(StatusField::SafetyStateNow));
    }
    api::ISrciInterpreter* server = interpreter.load();
    if (text.empty() || server == nullptr) return;
    api::LogMessage m;
    m.severity = api::Severity::Warn;
    m.messageType = api::MessageType::RC;
    m.code = 0;
    m.text = std::move(text);
    server->LogSentEvent(m);
}

void SrciManager::Impl::updatePower() {
    std::lock_guard<std::mutex> lock(mu);
    updatePowerState(power, statusNow(StatusField::RobotStateNow));
}

// The control tasks' states into the power state and the jog flags; false
// while a stop or a disable is pending.
bool SrciManager::Impl::walkControls(const std::string& lastError) {
    ControlInputs in;
    in.lastError = lastError;
    in.inMotion = movingNow();
    in.collision = collidingNow();
    in.robotState = statusNow(StatusField::RobotStateNow);
    in.programState = statusNow(StatusField::ProgramStateNow);
    in.safetyState = statusNow(StatusField::SafetyStateNow);
    ControlWalk walk;
    {
        std::lock_guard<std::mutex> lock(mu);
        walk = walkControlTasks(controls, in, power, jogFlags);
        // A power-off's Disabling or Disabled is not the answer to the
        // enable that waits for it.
        if (enableAfterPowerOff) power.power.state = api::PowerState::Enabling;
    }
    if (walk.submit) submit(walk.submit);
    return walk.allowStart;
}

void SrciManager::Impl::consumeClear() {
    std::lock_guard<std::mutex> lock(mu);
    applyClear();
}

void SrciManager::Impl::applyClear() {
    if (!clearRequest) return;
    clearRequest = false;
    const bool executing = sequenceState == kSequenceExecuting;
    for (auto it = moves.begin(); it != moves.end();) {
        const int st = it->task->getTaskState();
        const bool inPlanner = st == Task::Running || st == Task::Paused || st == Task::Interrupt;
        if (executing && !inPlanner) {
            ++it;
            continue;
        }
        table[static_cast<std::size_t>(it->number)].state = api::MoveCommandState::Aborted;
        it = moves.erase(it);
    }
}

void SrciManager::Impl::trackHeadMove(const std::string& lastError, bool allowStart) {
    std::shared_ptr<Task> toSubmit;
    std::shared_ptr<Task> secondToSubmit;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (moves.empty()) return;
        SrciTask& head = moves.front();
        HeadView view;
        view.taskState = head.task->getTaskState();
        view.started = head.started;
        view.refusal = head.refusal;
        view.ended = head.task->isEnded();
        view.inMotion = movingNow();
        view.collision = collidingNow();
        view.mayStart = statusNow(StatusField::ProgramStateNow) == kProgramStopped &&
                        statusNow(StatusField::RobotStateNow) == robot_state::kEnable && allowStart;
        view.taskError = head.task->getErrorCode();
        view.lastError = lastError;
        if (view.ended && view.taskState == Task::Idle) {
            std::lock_guard<std::mutex> errors(RCError::s_mutex);
            if (!RCError::s_error_queue_srci.empty())
                view.newestError = composed(RCError::s_error_queue_srci.back(), kMoveErrorLimit);
        }
        int flags = GlobalValue::s_srci_cmd_state.load();
        const HeadStep step = trackHead(view, table[static_cast<std::size_t>(head.number)], flags);
        GlobalValue::s_srci_cmd_state.store(flags);
        if (step.seen != MotionSeen::None) power.motionSeen = static_cast<int>(step.seen);
        if (step.submit) {
            head.started = true;
            toSubmit = head.task;
        }
        if (step.blendWindow && moves.size() > 1 && !moves[1].started &&
            statusNow(StatusField::RobotStateNow) == robot_state::kEnable) {
            moves[1].started = true;
            secondToSubmit = moves[1].task;
        }
        if (step.remove) moves.erase(moves.begin());
    }
    // A refused move ends at once with its state, which the next cycle reads.
    if (toSubmit) submit(toSubmit);
    if (secondToSubmit) submit(secondToSubmit);
}

// ---- the manager ----

SrciManager::SrciManager() : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::thread([this] { impl_->run(); });
}

SrciManager::~SrciManager() {
    impl_->stop.request();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void SrciManager::setInterpreter(api::ISrciInterpreter* interpreter) { impl_->interpreter.store(interpreter); }

void SrciManager::provideInterpreterStates(const api::SystemStates& states) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->sequenceState = states.raSequenceState;
    impl_->riState = states.riState;
}

api::SrciFunctionResult SrciManager::initiateMoveJoints(const api::JointPosition& target, std::uint8_t /*toolNo*/,
                                                        const api::MotionParameters& params) const {
    if (!validCommandId(params.cmdId)) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    auto task = moveTaskByName<rc::control::Movej2Task>("movej2");
    if (!task) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    std::string refusal = fillJointMove(target, params, task->getData());
    return impl_->queueMove(task, params.cmdId, std::move(refusal));
}

api::SrciFunctionResult SrciManager::initiateMoveJoints(const api::CartesianPosition& target, std::uint8_t frameNo,
                                                        std::uint8_t toolNo,
                                                        const api::MotionParameters& params) const {
    if (!validCommandId(params.cmdId)) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    auto task = moveTaskByName<rc::control::MovejPose2Task>("movejPose2");
    if (!task) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    MoveData& d = task->getData();
    v::kdl::Vector6 q;
    std::string refusal = fillPoseJointMove(target, frameNo, toolNo, params, rc::control::currentCellNames(), d);
    if (refusal.empty() && !impl_->solve(impl_->poseSolver, d, &target, q)) refusal = kNoSolution;
    if (refusal.empty()) {
        for (std::size_t j = 0; j < kArmJoints; ++j) d.q_near[j] = q[static_cast<int>(j)] * PI / 180.0;
        d.use_q_near = true;
    }
    return impl_->queueMove(task, params.cmdId, std::move(refusal));
}

api::SrciFunctionResult SrciManager::initiateMoveLinear(const api::CartesianPosition& target, std::uint8_t frameNo,
                                                        std::uint8_t toolNo,
                                                        const api::MotionParameters& params) const {
    if (!validCommandId(params.cmdId)) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    auto task = moveTaskByName<rc::control::MovelTask>("movel");
    if (!task) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    MoveData& d = task->getData();
    double v = 0.0;
    double a = 0.0;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        v = impl_->referenceVelocity;
        a = impl_->referenceAcceleration;
    }
    v::kdl::Vector6 q;
    std::string refusal = fillLinearMove(target, frameNo, toolNo, params, v, a, rc::control::currentCellNames(), d);
    if (refusal.empty() && !impl_->solve(impl_->linearSolver, d, nullptr, q)) refusal = kNoSolution;
    return impl_->queueMove(task, params.cmdId, std::move(refusal));
}

api::MoveCommandStateResult SrciManager::getMoveCmdState(std::uint16_t cmdId) const {
    if (!validCommandId(cmdId)) return emptyEntry();
    std::lock_guard<std::mutex> lock(impl_->mu);
    // A clear not yet taken by the thread is taken here: read before it, a
    // move the clear aborts would still read as its blend window's Done.
    impl_->applyClear();
    api::MoveCommandStateResult& e = impl_->table[cmdId];
    if (impl_->interrupted && e.state == api::MoveCommandState::Active) e.state = api::MoveCommandState::Interrupted;
    return e;
}

bool SrciManager::isPathPlannerEmpty() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->moves.empty();
}

bool SrciManager::isInterrupted() const {
    const int program = statusNow(StatusField::ProgramStateNow);
    if (program == kProgramPaused) return true;
    std::lock_guard<std::mutex> lock(impl_->mu);
    return program == kProgramStopped && impl_->interrupted;
}

api::SrciFunctionResult SrciManager::initiateInterrupt() {
    const int program = statusNow(StatusField::ProgramStateNow);
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->interrupted = true;
        // A move that cannot start yet is held where it is.
        if (!impl_->moves.empty() && statusNow(StatusField::RobotStateNow) < robot_state::kEnable &&
            program == kProgramStopped) {
            impl_->table[static_cast<std::size_t>(impl_->moves.front().number)].state =
                api::MoveCommandState::Interrupted;
            return api::SrciFunctionResult::done();
        }
    }
    if (program != kProgramStopped && program != kProgramPaused) {
        GlobalValue::s_ss2_pause.store(false);
        impl_->queueControl(rc::control::TaskBeanFactory::createTaskByName("pause"), ControlKind::Pause);
    }
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::initiateContinue() {
    if (collidingNow())
        return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->interrupted = false;
    }
    impl_->queueControl(rc::control::TaskBeanFactory::createTaskByName("resume"), ControlKind::Resume);
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::initiateClearPathPlanner() {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->clearRequest = true;
        impl_->interrupted = false;
        // Under the lock: the thread writes the flags under it too.
        GlobalValue::s_srci_cmd_state.store(0);
    }
    impl_->queueControl(rc::control::TaskBeanFactory::createTaskByName("stop"), ControlKind::Stop);
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::initiateReset() {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->table.fill(emptyEntry());
        // The PLC's command table is gone with it: a move not started yet
        // belongs to no command any more. Kept, it would block every later
        // move, or start under the next command that takes its id, towards
        // the forgotten target. Started ones end by the stop below.
        auto& moves = impl_->moves;
        moves.erase(std::remove_if(moves.begin(), moves.end(), [](const SrciTask& t) { return !t.started; }),
                    moves.end());
    }
    impl_->queueControl(rc::control::TaskBeanFactory::createTaskByName("stop"), ControlKind::Stop);
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    RCError::s_error_queue.clear();
    RCError::s_error_queue_srci.clear();
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::initiateEnable() {
    bool enabled = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        // The arm is about to go off: enabling now would be lost.
        if (impl_->powerOffUnderWay()) {
            impl_->enableAfterPowerOff = true;
            // Under way from here, so that the arm going off meanwhile is not
            // taken for a refused enable.
            impl_->power.power.state = api::PowerState::Enabling;
            return api::SrciFunctionResult::done();
        }
        enabled = impl_->power.enabled;
    }
    if (statusNow(StatusField::RobotStateNow) == robot_state::kEnable) return api::SrciFunctionResult::done();
    if (!enabled) impl_->queueEnable();
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::initiateDisable() {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (impl_->enableAfterPowerOff) {  // a waiting enable is withdrawn
            impl_->enableAfterPowerOff = false;
            impl_->power.power.state = api::PowerState::Disabled;
        }
    }
    if (statusNow(StatusField::RobotStateNow) == robot_state::kPoweroff) return api::SrciFunctionResult::done();
    bool enabled = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        enabled = impl_->power.enabled;
    }
    if (enabled) impl_->queueDisable();
    return api::SrciFunctionResult::done();
}

bool SrciManager::isFrameAvailable(std::uint8_t frameNo) const { return frameNo < kNumbers; }
bool SrciManager::isToolAvailable(std::uint8_t toolNo) const { return toolNo < kNumbers; }
bool SrciManager::isLoadAvailable(std::uint8_t loadNo) const { return loadNo < kNumbers; }

api::SrciFunctionResult SrciManager::getToolData(std::uint8_t toolNo, api::ToolData& out) const {
    if (toolNo >= kNumbers) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    std::lock_guard<std::mutex> lock(impl_->mu);
    out = impl_->tools[toolNo];
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::getFrameData(std::uint8_t frameNo, api::FrameData& out) const {
    if (frameNo >= kNumbers) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    std::lock_guard<std::mutex> lock(impl_->mu);
    out = impl_->frames[frameNo];
    return api::SrciFunctionResult::done();
}

void SrciManager::syncCoord() { impl_->syncCoord(); }

api::SrciFunctionResult SrciManager::getLoadData(std::uint8_t loadNo, api::LoadData& out) const {
    if (loadNo >= kNumbers) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    std::lock_guard<std::mutex> lock(impl_->mu);
    out = impl_->loads[loadNo];
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::setToolData(const api::SrciFunctionParameters& params, std::uint8_t toolNo,
                                                 const api::ToolData& data) {
    const api::SrciFunctionResult requested = params.requestAnswer();
    if (!requested.isDone()) return requested;
    if (toolNo >= kNumbers) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->tools[toolNo] = data;
    }
    impl_->applyTool(toolNo);
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::setLoadData(const api::SrciFunctionParameters& params, std::uint8_t loadNo,
                                                 const api::LoadData& data) {
    const api::SrciFunctionResult requested = params.requestAnswer();
    if (!requested.isDone()) return requested;
    if (loadNo >= kNumbers) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->loads[loadNo] = data;
    }
    impl_->applyTool(loadNo);
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::setFrameData(const api::SrciFunctionParameters& params, std::uint8_t frameNo,
                                                  const api::FrameData& data) {
    const api::SrciFunctionResult requested = params.requestAnswer();
    if (!requested.isDone()) return requested;
    if (frameNo >= kNumbers) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    if (frameNo == 0) return api::SrciFunctionResult::done();  // the base
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->frames[frameNo] = data;
    }
    impl_->applyFrame(frameNo);
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::getDefaultDynamicsData(api::DynamicsData& out) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    out = impl_->defaultDynamics;
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::getReferenceDynamicsData(api::DynamicsData& out) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    out = api::DynamicsData{};
    out.timestamp = impl_->referenceTimestamp;
    out.vel = impl_->referenceVelocity;
    out.accel = impl_->referenceAcceleration;
    out.decel = impl_->referenceDeceleration;
    out.jerk = impl_->referenceJerk;
    return api::SrciFunctionResult::done();
}

namespace {

// Writes a pair into the info record and saves it; false when there is no
// record or the file could not be written.
template <typename Write>
bool saveInfoRecord(Write write) {
    const auto fs = rc::control::FileSystem::getInstance();
    const auto info = fs ? fs->getInfoRecord() : nullptr;
    if (!info) return false;
    write(*info);
    return info->saveToFile((fs->getUtilPath() + "/info.json").c_str()) == 0;
}

void keepGiven(double given, double& stored) {
    if (api::isGiven(given)) stored = given;
}

}  // namespace

api::SrciFunctionResult SrciManager::setDefaultDynamicsData(const api::SrciFunctionParameters& params,
                                                            const api::DynamicsData& d) {
    const api::SrciFunctionResult requested = params.requestAnswer();
    if (!requested.isDone()) return requested;
    if (api::isGiven(d.decel) || api::isGiven(d.jerk)) {
        return api::SrciFunctionResult::error(api::ResultCode::kNotImplemented);
    }
    double v = 0.0;
    double a = 0.0;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->defaultDynamics.timestamp = d.timestamp;
        keepGiven(d.vel, impl_->defaultDynamics.vel);
        keepGiven(d.accel, impl_->defaultDynamics.accel);
        v = impl_->defaultDynamics.vel;
        a = impl_->defaultDynamics.accel;
    }
    // A write the next start would not find is not reported as done.
    if (!saveInfoRecord([&](rc::control::InfoRecord& r) { r.writeSRCIDefDynamicsParams(v, a); })) {
        return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    }
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::setReferenceDynamicsData(const api::SrciFunctionParameters& params,
                                                              const api::DynamicsData& d) {
    const api::SrciFunctionResult requested = params.requestAnswer();
    if (!requested.isDone()) return requested;
    double v = 0.0;
    double a = 0.0;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->referenceTimestamp = d.timestamp;
        keepGiven(d.vel, impl_->referenceVelocity);
        keepGiven(d.accel, impl_->referenceAcceleration);
        keepGiven(d.decel, impl_->referenceDeceleration);
        keepGiven(d.jerk, impl_->referenceJerk);
        // The record holds m/s and m/s^2.
        v = impl_->referenceVelocity * 0.001;
        a = impl_->referenceAcceleration * 0.001;
    }
    if (!saveInfoRecord([&](rc::control::InfoRecord& r) { r.writeSRCIRefDynamicsParams(v, a); })) {
        return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    }
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::getActualPosition(std::uint8_t /*frameNo*/, std::uint8_t /*toolNo*/,
                                                       api::PositionData& out) const {
    out = api::PositionData{};
    const v::kdl::Vector6 q = presentJointsDeg();
    for (int j = 0; j < kArmJoints; ++j) out.joint.joints[static_cast<std::size_t>(j)] = q[j];
    {
        std::lock_guard<std::mutex> lock(impl_->solverMu);
        std::unique_ptr<v::kdl::Solver6>& solver = impl_->poseSolver;
        const rc::control::RobotModel* model = GlobalValue::s_robot_model.load();
        if (!solver && model != nullptr && model->chain != nullptr)
            solver = std::make_unique<v::kdl::Solver6>(*model->chain, v::common::kArmCycle);
        if (solver) {
            v::kdl::Vector6 pose;
            if (solver->fk(q, pose) == 0) {
                api::CartesianPosition& c = out.cartesian;
                c.x = pose[0];
                c.y = pose[1];
                c.z = pose[2];
                c.rx = pose[3];
                c.ry = pose[4];
                c.rz = pose[5];
            }
            ArmConfiguration flags;
            solver->cal_jointspace(q, flags.shoulder, flags.elbow, flags.wrist);
            out.cartesian.shoulder = flags.shoulder ? 3 : 2;
            out.cartesian.elbow = flags.elbow ? 3 : 2;
            out.cartesian.wrist = flags.wrist ? 2 : 3;
        }
    }
    if (statusNow(StatusField::RobotStateNow) == robot_state::kPoweroff)
        return api::SrciFunctionResult::done(kPoweredOffWarning);
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::getPowerState(api::PowerState& out) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    out = impl_->power.power;
    // Read: the next cycle may follow the arm's state again.
    if (out.state == api::PowerState::Error) impl_->power.errorUnread = false;
    return api::SrciFunctionResult::done();
}

api::CyclicStatesData SrciManager::getCyclicStatesData() const {
    api::CyclicStatesData c;
    c.inMotion = movingNow() ? 1 : 0;
    c.secondFlag = 0;
    c.thirdFlag = 1;
    const bool collision = collidingNow();
    c.collisionDetected = collision ? 1 : 0;
    // No blend-move status is published by the motion command controller
    // yet, so the planner flag stays clear.
    c.plannerFlag = 0;
    c.sixthFlag = 0;
    if (c.collisionDetected != 0) {
        if (api::ISrciInterpreter* server = impl_->interpreter.load()) {
            api::LogMessage m;
            m.severity = api::Severity::Warn;
            m.messageType = api::MessageType::RC;
            m.code = 0;
            m.cmdType = 0;
            m.cmdId = kCollisionMessageId;
            m.text = "Robot collision detected";
            server->LogSentEvent(m);
        }
    }
    return c;
}

api::SrciFunctionResult SrciManager::getWorkingHours(api::WorkingHours& out) const {
    std::int64_t seconds = 0;
    {
        std::lock_guard<std::mutex> lock(rc::control::StatusSnapshot::s_data_mutex);
        // The arm's accumulated running time: the time since this start
        // alone would restart the count at every boot.
        seconds = rc::control::statusInteger(rc::control::StatusSnapshot::s_data_block,
                                             rc::control::StatusField::TotalRunTime);
    }
    const auto hours = static_cast<std::uint32_t>(seconds / 3600 + 1);
    out.hoursFirst = hours;
    out.hoursSecond = hours;
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::resetMessages() {
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    RCError::s_error_queue.clear();
    RCError::s_error_queue_srci.clear();
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::setSpeedOverride(double percent) const {
    rc::control::RobotModel* model = GlobalValue::s_robot_model.load();
    if (model == nullptr) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    rc::control::relaxedStore(model->globalSpeed, percent);
    return api::SrciFunctionResult::done();
}

double SrciManager::getSpeedOverride() const {
    const rc::control::RobotModel* model = GlobalValue::s_robot_model.load();
    return model != nullptr ? rc::control::statusSetting(*model, rc::control::StatusField::GlobalSpeedSetting) : 0.0;
}

void SrciManager::setJogSpeedOverride(double percent) const {
    // Percent, as every other front end stores the jog speed.
    if (rc::control::RobotModel* model = GlobalValue::s_robot_model.load()) rc::control::relaxedStore(model->jogSpeed, percent);
}

api::SrciFunctionResult SrciManager::getSoftwareLimits(api::SoftLimitsData& out) const {
    const rc::control::RobotModel* model = GlobalValue::s_robot_model.load();
    if (model == nullptr) return api::SrciFunctionResult::error(api::ResultCode::kInternalError);
    out = api::SoftLimitsData{};
    out.timestamp = impl_->createdAt;
    // The arm's configured joint range, so that the PLC plans within what
    // the arm allows (the safety side refreshes these from the arm cycle).
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        out.lowerLimits[j] = rc::control::relaxedLoad(model->jointPosMin[j]) * 180.0 / PI;
        out.upperLimits[j] = rc::control::relaxedLoad(model->jointPosMax[j]) * 180.0 / PI;
    }
    return api::SrciFunctionResult::done();
}

api::SrciFunctionResult SrciManager::setSoftwareLimits(const api::SrciFunctionParameters& params,
                                                       const api::SoftLimitsData&, api::SoftLimitsResponse&) const {
    const api::SrciFunctionResult requested = params.requestAnswer();
    if (!requested.isDone()) return requested;
    return api::SrciFunctionResult::error(api::ResultCode::kNotImplemented);
}

api::SrciFunctionResult SrciManager::resetSoftwareLimits(api::SoftLimitsResponse&) const {
    return api::SrciFunctionResult::error(api::ResultCode::kNotImplemented);
}

void SrciManager::jogEnable(const api::JogParameters& p) const {
    bool frames = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        frames = applyJogEnable(impl_->jog, impl_->jogFlags, p);
    }
    if (frames) impl_->activateJogFrames(p);
    s_jog_enable.store(true);
}

void SrciManager::jogCommand(const api::JogCommand& directions) const {
    JogCommandStep step;
    JogData data;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->jogFlags.inError = false;
        if (!s_jog_enable.load()) return;
        step = applyJogCommand(impl_->jog, impl_->jogFlags, directions,
                               movingNow());
        data = impl_->jog;
    }
    if (step.stopOnly || step.stopFirst) impl_->queueJogStop();
    if (!step.queueJog) return;
    auto task = std::dynamic_pointer_cast<rc::control::MoveJogTask>(
        rc::control::TaskBeanFactory::createTaskByName("moveJog"));
    if (!task) return;
    const rc::control::OperationRefusal refusal = rc::control::fillJog(jogArgs(data), jogRules(), *task);
    if (!refusal.reason.empty()) {
        // Reported as the jog's error, which the server reads.
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->jogFlags.inError = true;
        impl_->jogFlags.motionError = {api::MotionErrorCode::MotionError, refusal.reason};
        return;
    }
    impl_->queueControl(task, ControlKind::Jog);
}

void SrciManager::jogStop() const { impl_->queueJogStop(); }

void SrciManager::jogDisable() const {
    s_jog_enable.store(false);
    impl_->queueJogStop();
}

std::uint8_t SrciManager::getOperationMode() const {
    return srciOperationMode(rc::control::relaxedLoad(
        rc::control::statusValue(GlobalValue::s_data_robot, rc::control::StatusField::OperationMode)));
}

std::uint8_t SrciManager::getActiveJogMode() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return activeJogMode(impl_->jog);
}

bool SrciManager::isJogEnabled() const { return s_jog_enable.load(); }

bool SrciManager::isJogActive() const { return movingNow(); }

bool SrciManager::isJogDistanceReached() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->jogFlags.distanceReached;
}

bool SrciManager::isJogInError() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->jogFlags.inError;
}

api::MotionError SrciManager::getMotionError() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->jogFlags.motionError;
}

namespace {

const char* layerName(api::Layer layer) {
    switch (layer) {
        case api::Layer::Application: return "Application";
        case api::Layer::CmdManagement: return "CmdManagement";
        case api::Layer::Transport: return "Transport";
        case api::Layer::Network: return "Network";
        case api::Layer::Firmware: return "Firmware";
    }
    return "Unknown";
}

// The message type as a tag centred in seven characters; Internal has none.
std::string typeTag(api::MessageType type) {
    const char* name = "Unknown";
    switch (type) {
        case api::MessageType::Empty: name = "Empty"; break;
        case api::MessageType::RI: name = "RI"; break;
        case api::MessageType::RC: name = "RC"; break;
        case api::MessageType::RA: name = "RA"; break;
        case api::MessageType::CMD: name = "CMD"; break;
        case api::MessageType::Internal: return std::string();
    }
    return fmt::format("[{:^7}] ", name);
}

}  // namespace

void SrciManager::writeLogs(const api::LogMessage& m, api::Layer layer) const {
    v::logrt::Logrt* log = GlobalValue::s_global_log;
    const std::shared_ptr<spdlog::logger> logger = log != nullptr ? log->logger : nullptr;
    if (!logger) return;
    const int severity = static_cast<std::int8_t>(static_cast<std::uint8_t>(m.severity));
    const char* layerText = layerName(layer);
    const std::string tag = typeTag(m.messageType);
    spdlog::level::level_enum level = spdlog::level::debug;
    std::string line;
    if (severity > 27) {
        level = spdlog::level::err;
        line = fmt::format("[SRCI error]:{0:s} {1:s}  [0x{2:4X} {3:s}]", layerText, tag, m.code, m.text);
    } else if (severity >= 20) {
        level = spdlog::level::info;
        line = fmt::format("[SRCI warn]:{0:s} {1:s} {2:s}", layerText, tag, m.text);
    } else if (severity >= 5) {
        line = fmt::format("[SRCI info]:{0:s} {1:s} {2:s}", layerText, tag, m.text);
    } else if (severity == 4) {
        line = fmt::format("[SRCI debug]:{0:s} {1:s} {2:s}", layerText, tag, m.text);
    } else {
        return;
    }
    // A PLC makes these lines as fast as it sends commands: a warning or an
    // error for each command refused and, at a log level below Warn, the
    // trace of the server's steps (a line or two for every command, a
    // state change, a move handed over). Each keeps to a peer's budget of
    // its own, so that a flood of the trace never leaves a refusal's
    // reason out.
    if (!logger->should_log(level)) return;
    static rc::control::PeerLogBudget messages("SRCI messages");
    static rc::control::PeerLogBudget trace("SRCI trace");
    (level == spdlog::level::debug ? trace : messages).write(*logger, {}, line, level);
}

}  // namespace srci::robot
