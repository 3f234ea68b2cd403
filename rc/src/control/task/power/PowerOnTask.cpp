/*
 * Brings the arm from a waiting bus to powered drives in one blocking sequence started by run().
 * The simulation form takes up lost slaves, verifies the safety parameters and powers on by
 * process data; the hardware form waits for the bus, reads the board versions and chooses the
 * power-on route by the bus state. Both finish in drivePowerUp(). A check of the hardware form
 * that returns false has already ended the task, so its caller only returns. Versions, progress
 * and bus flags are published through GlobalValue.
 */
#include "control/task/power/PowerOnTask.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <rapidjson/document.h>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl.h"
#include "busdevice/control/io/TcpControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcStack.h"
#include "busdevice/image/TcpBoard.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/RequestJson.h"
#include "control/task/RobotService.h"
#include "control/task/TaskLog.h"
#include "control/task/power/CommandStateReseed.h"
#include "control/task/power/PowerDevices.h"
#include "control/task/power/PowerOffbySdoTask.h"
#include "control/task/power/PowerOnByPDOTask.h"
#include "control/task/power/PowerOnChecks.h"
#include "control/task/power/PowerTaskLinks.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using v::busdevice::SafetyControl;

constexpr int kTraceChannel = 0;
constexpr std::size_t kDetailSize = 256;
constexpr std::size_t kShortTextSize = 32;
constexpr int kProgressRunning = 4;
constexpr int kProgressIdle = -1;
constexpr int kLastInitState = 1;  // safety states up to here: the board has not started

// Crash-trace steps of the sequence.
enum Step : int {
    kStepStart = 256,
    kStepBranch = 257,
    kStepBusWait = 258,
    kStepSafetyVersions = 259,
    kStepIoVersions = 260,
    kStepDispatch = 261,
    kStepSafetyPowerOn = 262,
    kStepStopped2 = 263,
    kStepPdoPowerOn = 264,
    kStepPdoFinished = 265,
    kStepPdoRunning = 266,
    kStepArmPowered = 267,
    kStepDriveVersions = 268,
    kStepToolVersion = 269,
    kStepDriveGeneration = 270,
    kStepRunningRequested = 271,
    kStepIdentity = 272,
    kStepIoConfig = 273,
    kStepSafetyParams = 274,
    kStepSafetyCrc = 275,
    kStepDriveVerify = 276,
    kStepServoDownload = 277,
    kStepSimPdo = 278,
    kStepDrivePowerUp = 279,
};

// Serves as a translation key in two places: raiseSafetyState() and the emergency stop case of
// powerOnBySafetyBoard(). Both pass it through tr(), so the wording has to stay equal to the key
// in the language table.
const char* const kStop1Text = "Safety stop1 triggered, please restore the emergency stop";

// Kept outside the task, so the count carries over from one task object to the next. waitForBus()
// adds one per pause and sets it to 0 only when the bus is up; it is atomic because the static
// accessors may be called from another thread.
std::atomic<int> s_stop_wait_cnt{0};

std::mutex s_sleeper_mu;
PowerOnTask::Sleeper s_sleeper;  // empty: real sleeps
// s_service_polls limits the polls of a single service (version read, position loop), s_list_polls
// the passes of the parameter list download. Each poll that leaves work open is followed by
// kDrivePollPause, so limit times pause is the longest time slept; the calls' own time comes on
// top.
std::atomic<int> s_service_polls{PowerOnTask::kDriveServicePolls};
std::atomic<int> s_list_polls{PowerOnTask::kDriveListPolls};

std::atomic<bool> s_said_bus{false};
std::atomic<bool> s_said_io{false};

constexpr int kRobotUpdate = robot_state::kUpdate;
// The two answers of uploadModelParamCRC() that settle the model check. Any other status counts as
// "still checking" and makes downloadSafetyModel() poll again.
constexpr unsigned kModelAccepted = 1;
constexpr unsigned kModelRejected = 2;
const char* const kUnreadVersion = "V0.0.0";

using Version = PowerOnChecks::Version;

std::string tr(const char* text) { return LanguageTable::translate(text); }

std::string seeErrorCode(std::uint32_t code) {
    char text[kDetailSize];
    std::snprintf(text, sizeof text, "See error code:0x%X", code);
    return text;
}

// Takes the code unsigned, so callers cast their int results: 16 shows as 0x10, and a negative
// result shows as its two's complement, -1 as 0xFFFFFFFF.
std::string hex(std::uint32_t code) {
    char text[kShortTextSize];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

// The first I/O control's power-on signal; a missing board cannot give it.
int ioPowerOnSignal() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus == nullptr || bus->io_controls.empty() || bus->io_controls.front() == nullptr) {
        tasklog::notAvailableOnce(s_said_io, "IOControl (power-on signal)");
        // Returned like an error of the device itself, so powerOnSignal() reports a missing board
        // in the same way as a refused signal.
        return SafetyControl::kNotAvailable;
    }
    return bus->io_controls.front()->setPowerOnSignal();
}

// Null without a bus control, with an empty list or with a null first entry. Both callers treat
// null as a failed board access and end the power-on. The pointer is only borrowed from the bus
// control.
v::busdevice::IOControl* firstIoControl() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    return bus != nullptr && !bus->io_controls.empty() ? bus->io_controls.front() : nullptr;
}

// Here null is not fatal: checkDriveAndToolVersions() records that the tool board's version could
// not be read and goes on.
v::busdevice::TcpControl* firstTcpControl() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    return bus != nullptr && !bus->tcp_controls.empty() ? bus->tcp_controls.front() : nullptr;
}

// Without a file system or its serial number settings the fields keep the defaults of
// RobotIdentity, and those are then compared with what the tool board has stored.
RobotIdentity controllerIdentity() {
    RobotIdentity id;
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    if (const std::shared_ptr<SNSetting> sn = fs != nullptr ? fs->getSNSetting() : nullptr) {
        id.series = sn->series();
        id.type = sn->type();
        id.sn = sn->sn();
        id.fileCode = sn->fileCode();
    }
    return id;
}

// The checksum of the safety function parameters the board runs (read back
// by the upload before) and of those the project's safety document holds,
// for the controller type's board generation; both 0 for other types.
struct SafetyChecksums {
    std::int32_t board = 0;
    std::int32_t document = 0;
};

// Reads the live parameters of the robot model, so it has to run after safetyConfigParamUpload()
// has refreshed them. Where the live object belongs to the other board generation, the
// dynamic_cast gives null and the board's checksum stays 0, which then matches only a document
// checksum of 0.
SafetyChecksums safetyChecksums(int controllerType) {
    SafetyChecksums crc;
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    v::busdevice::SafetyFunctionParams* live = model != nullptr ? model->safetyParams.get() : nullptr;
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    if (controllerType == 0) {
        if (auto* p = dynamic_cast<v::busdevice::SafetyFunctionParamsOld*>(live))
            crc.board = p->getSafetyConfigParams().checksum;
        if (const std::shared_ptr<Safety> doc = fs != nullptr ? fs->getSafety() : nullptr)
            crc.document = doc->getSafetyConfig().checksum;
    } else if (controllerType == 1 || controllerType == 2) {
        if (auto* p = dynamic_cast<v::busdevice::SafetyFunctionParams5in1*>(live))
            crc.board = p->getSafetyConfigParamsReady().checksum;
        if (const std::shared_ptr<Safety5in1> doc = fs != nullptr ? fs->getSafety5in1() : nullptr)
            crc.document = doc->getSafetyConfig().checksum;
    }
    return crc;
}

// The joint's "joint_position_control_loop" of the project (0, the drive's
// configured loop, when there is none).
v::busdevice::AxisControl::PositionControlLoop positionLoopOf(int joint) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<AdaptiveStiffnessParam> p = fs != nullptr ? fs->getAdaptiveStiffnessParam() : nullptr;
    // The range test comes before the array access below: a joint number outside 0 to kJoints - 1
    // gets the drive's configured loop and never indexes the array.
    if (p == nullptr || joint < 0 || joint >= AdaptiveStiffnessParam::kJoints)
        return v::busdevice::AxisControl::kPositionLoopConfigured;
    return static_cast<v::busdevice::AxisControl::PositionControlLoop>(
        p->joint_position_control_loop[static_cast<std::size_t>(joint)]);
}

// The last slave of the tool board's type on the master's list.
v::busdevice::TcpBoard* findToolBoard() {
    v::busdevice::EcMaster* master = EcManager::s_ecmaster;
    if (master == nullptr) return nullptr;
    v::busdevice::TcpBoard* found = nullptr;
    for (v::busdevice::EcSlave* slave : master->getSlaveList()) {
        // There is no break, so each match replaces the one before. A slave that reports the tool
        // board's type without being a TcpBoard object makes the cast yield null, and that null
        // replaces an earlier find too.
        if (slave != nullptr && slave->getEcSlaveType() == v::busdevice::NameMapDriver::TcpBoardType)
            found = dynamic_cast<v::busdevice::TcpBoard*>(slave);
    }
    return found;
}

void logMacAddress() {
    v::busdevice::EcStack* stack = v::busdevice::EcStack::get();
    std::uint8_t mac[6] = {};
    // For the log only: when there is no stack or the address cannot be read, nothing is written
    // and the power-on continues.
    if (stack == nullptr || stack->emGetSrcMacAddress(mac) != 0) return;
    if (auto l = tasklog::logger())
        l->info("EtherCAT network adapter MAC: {0:02x}-{1:02x}-{2:02x}-{3:02x}-{4:02x}-{5:02x}", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace

// Copies the request's type only. The tool board pointer and the safety hardware version belong to
// a single run: run() and checkSafetyVersions() set them before they are used.
PowerOnTask::PowerOnTask(const PowerOnTask& other) : TaskCopy(other), m_type(other.m_type) {}

// Reads req.type and falls back to 0 for anything else. {"req":{"type":1}} gives 1; a missing req,
// a text such as "1" or a number beyond 32 bits gives 0. The value matters in
// checkIdentityAndConfigureToolBoard(), where a non-zero type changes how a mismatch ends the
// task.
std::int32_t PowerOnTask::requestedType(const std::string& text) {
    std::int32_t type = 0;
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (json.parsed() && doc.IsObject()) {
        auto req = doc.FindMember("req");
        if (req != doc.MemberEnd() && req->value.IsObject()) {
            auto t = req->value.FindMember("type");
            if (t != req->value.MemberEnd() && t->value.IsInt()) type = t->value.GetInt();
        }
    }
    return type;
}

// Both parses come before the first assignment, so that a parse that throws leaves the task with
// its previous header and type.
void PowerOnTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const std::int32_t type = requestedType(text);
    applyRequestHeader(header);
    m_type = type;
}

std::string PowerOnTask::getDescribe() { return "PowerOnTask:{type:" + std::to_string(m_type) + "}"; }

// Replaces the pauses of every PowerOnTask, as the sleeper is static. An empty sleeper brings the
// real sleeps back.
void PowerOnTask::setSleeper(Sleeper sleeper) {
    std::lock_guard<std::mutex> lock(s_sleeper_mu);
    s_sleeper = std::move(sleeper);
}

// A polling loop loads its limit once when it starts, so a change reaches the next loop and not
// one already running. With a limit of 0 no drive is polled and the result is a timeout at once.
void PowerOnTask::setDrivePollLimits(DrivePollLimits limits) {
    s_service_polls.store(limits.service);
    s_list_polls.store(limits.list);
}

int PowerOnTask::busWaitCount() { return s_stop_wait_cnt.load(); }
void PowerOnTask::setBusWaitCount(int count) { s_stop_wait_cnt.store(count); }

void PowerOnTask::sleep(std::chrono::milliseconds pause) {
    Sleeper sleeper;
    {
        // The lock covers only the copy. Were it held during the pause, setSleeper() would block
        // for as long, and a sleeper that itself calls setSleeper() would deadlock.
        std::lock_guard<std::mutex> lock(s_sleeper_mu);
        sleeper = s_sleeper;
    }
    if (sleeper) {
        sleeper(pause);
    } else {
        RTT::os::Clock::sleepFor(pause);
    }
}

void PowerOnTask::step(int number) { CrashSignal::pushInt(kTraceChannel, number); }

void PowerOnTask::progress(const char* text) { GlobalValue::s_progress_string = text; }

// The result is dropped on purpose of its callers: each of them is already on a failure path and
// reports the error that led there, whether or not the power-off succeeds.
void PowerOnTask::callRobotPowerOff() {
    RobotService::call(std::make_shared<PowerOffbySdoTask>(), Task::Internal, -1, -1);
}

namespace {

// Passes over every joint's drive: step(axis, run, done) on each drive in
// joint order until one pass finds all of them done, kDrivePollPause between
// passes. 0, the first non-zero step result, or ecresult::kTimeout after
// `passes` passes. Joints without a drive control count as done.
template <class Step, class Pause>
int pollDrives(int joints, int passes, Step&& step, Pause&& pause) {
    // The drives advance side by side, and a pass calls all of them again, finished ones included,
    // so a step has to keep reporting done. If joint 2 of three needs one pass more than the
    // others, pass 0 ends with all = false, a pause follows, and pass 1 returns 0 only when all
    // three report done in it. With no joints the first pass succeeds.
    for (int pass = 0; pass < passes; ++pass) {
        bool all = true;
        for (int j = 0; j < joints; ++j) {
            v::busdevice::AxisControl* axis = PowerDevices::axis(j);
            if (axis == nullptr) continue;
            bool done = false;
            const int r = step(*axis, j, true, done);
            // An error ends the poll in the middle of a pass: later joints are not called any more
            // and other drives may still be in their exchange. This is why downloadServoParam()
            // resets them afterwards even on failure.
            if (r != 0) return r;
            all = all && done;
        }
        if (all) return 0;
        pause();
    }
    return static_cast<int>(v::busdevice::ecresult::kTimeout);
}

// One call with run = false on every joint's drive: resets its exchange.
template <class Step>
void resetDrives(int joints, Step&& step) {
    // The step results and the done flags are dropped, so one drive that fails to reset does not
    // keep the rest from being reset, and the result of the exchange itself is left untouched.
    for (int j = 0; j < joints; ++j) {
        if (v::busdevice::AxisControl* axis = PowerDevices::axis(j)) {
            bool done = false;
            step(*axis, j, false, done);
        }
    }
}

}  // namespace

// Runs two exchanges over all joints, the parameter list and then the position loop, each framed
// by a reset before and after. The second starts only if the first succeeded. Returns 0, the first
// drive error or the timeout code, and leaves raising the error to hardwareForm().
int PowerOnTask::downloadServoParam() {
    const int joints = PowerDevices::jointCount();
    const auto pause = [] { sleep(kDrivePollPause); };
    const auto list = [](v::busdevice::AxisControl& axis, int, bool run, bool& done) {
        return axis.servoParamListDownload(run, done);
    };
    resetDrives(joints, list);
    int r = pollDrives(joints, s_list_polls.load(), list, pause);
    // The exchange is left idle whatever the result, so the next service
    // starts from its beginning.
    resetDrives(joints, list);
    if (r != 0) return r;

    // The loop choices are collected once before polling, so every pass sends a drive the same
    // value even if the project's parameters change meanwhile, and no pass has to go through the
    // file system.
    std::vector<v::busdevice::AxisControl::PositionControlLoop> loops;
    loops.reserve(static_cast<std::size_t>(joints));
    for (int j = 0; j < joints; ++j) loops.push_back(positionLoopOf(j));
    const auto loop = [&loops](v::busdevice::AxisControl& axis, int j, bool run, bool& done) {
        return axis.setPositionControlLoop(run, loops[static_cast<std::size_t>(j)], done);
    };
    resetDrives(joints, loop);
    r = pollDrives(joints, s_service_polls.load(), loop, pause);
    resetDrives(joints, loop);
    return r;
}

// Needs room for three bytes, which are cleared first so that a missing drive leaves 0.0.0. The
// exchange is reset with run = false, polled with run = true, and reset again on success, error
// and timeout alike, so the next read starts from its beginning.
int PowerOnTask::readDriveVersion(v::busdevice::AxisControl* axis, unsigned char* version) {
    version[0] = version[1] = version[2] = 0;
    if (axis == nullptr) return SafetyControl::kNotAvailable;
    bool done = false;
    axis->getServoVersion(false, version, done);
    // Preset to the timeout code, which stands only when the polls run out. A step that fails puts
    // its own error here, and one that reports done without an error puts 0.
    int r = static_cast<int>(v::busdevice::ecresult::kTimeout);
    for (int poll = 0, limit = s_service_polls.load(); poll < limit; ++poll) {
        const int step = axis->getServoVersion(true, version, done);
        if (step != 0 || done) {
            r = step;
            break;
        }
        sleep(kDrivePollPause);
    }
    axis->getServoVersion(false, version, done);
    return r;
}

// Only the title is translated here; the detail is shown as passed, so a caller that wants it in
// the current language translates it first. Raising does not end the task, which is why warnings
// can use this too and failures call end() in addition.
void PowerOnTask::raise(const char* detail, const char* message) {
    const std::string title = tr(message);
    RCError(0, 0, kErrPowerOn, title.c_str(), detail, RCError::PAUSE, true, false, "", 0, false);
}

// With texts that translate to themselves, codedDetail("Axis config fail", 16) gives "Axis config
// fail, 0x10". The buffer cuts the result after 255 bytes.
std::string PowerOnTask::codedDetail(const char* text, std::uint32_t code) {
    char detail[kDetailSize];
    std::snprintf(detail, sizeof detail, "%s, %s", tr(text).c_str(), tr(hex(code).c_str()).c_str());
    return detail;
}

// Returns true if it raised a record, so the caller does not add a second one. The state starts as
// Init, which matches neither stop: without a safety board the answer is therefore false, and the
// pointer is used in the Stop0 branch only after a read through it.
bool PowerOnTask::raiseSafetyState(SafetyControl* safety) {
    SafetyControl::SafetyState state = SafetyControl::Init;
    if (safety != nullptr) safety->getSafetyStateBySdo(state);
    if (state == SafetyControl::Stop0) {
        unsigned code = 0;
        char text[kDetailSize] = {};
        safety->getErrInfoBySDO(code, text);
        char composed[kDetailSize];
        std::snprintf(composed, sizeof composed, "Safety error: %s,%s", tr(text).c_str(), tr(hex(code).c_str()).c_str());
        raise(tr(composed).c_str());
        return true;
    }
    if (state == SafetyControl::Stop1) {
        raise(tr(kStop1Text).c_str());
        return true;
    }
    return false;
}

// Exactly one record results. When the board is in Stop0 or Stop1, that stop is reported and the
// detail is dropped, because the stop tells the operator more than the step that failed with it.
void PowerOnTask::safetyStateFailure(SafetyControl* safety, const std::string& detail) {
    if (!raiseSafetyState(safety)) raise(detail.c_str());
}

// For failures after the arm has been powered: power and drives go off before anything is
// reported, and the task ends last. The safety state is thus read after the power-off call.
void PowerOnTask::failPowered(SafetyControl* safety, const std::string& detail) {
    callRobotPowerOff();
    drivesOff();
    safetyStateFailure(safety, detail);
    end(Error);
}

void PowerOnTask::drivesOff() { PowerDevices::switchJointsOff(); }

// The one way to end this task: calling setToEnd() directly would leave the progress display in
// its running state.
void PowerOnTask::end(StateTask state) {
    GlobalValue::s_progress_type = kProgressIdle;
    setToEnd(state);
}

void PowerOnTask::endWithInit(EcManager& ec) {
    ec.ecStateRequest(kEcInit);
    end(Error);
}

void PowerOnTask::run(void*) {
    if (auto l = tasklog::logger()) {
        l->info("Core version:{}", GlobalValue::s_softwareVersion);
        l->info("Core build version:{}", GlobalValue::s_softwareBuildVersion);
    }
    step(kStepStart);
    EcManager* ec = GlobalValue::s_ecmanager.load(std::memory_order_acquire);
    if (ec != nullptr) ec->resetError();
    GlobalValue::s_progress_type = kProgressRunning;
    progress("");
    // Looked up again on every run, since the slave list may have changed. Null is allowed:
    // hardwareForm() then skips the identity check and the tool board's configuration.
    m_toolBoard = findToolBoard();
    step(kStepBranch);
    // Tested before the null check of ec, because the simulation form can do without the state
    // manager: slavesBackInOp() then has nothing to take up and returns true.
    if (!GlobalValue::s_use_hardware.load()) {
        simulationForm();
        return;
    }
    if (ec == nullptr) {
        // Without the bus's state manager there is no bus to bring up.
        tasklog::notAvailableOnce(s_said_bus, "EcManager (EtherCAT state manager)");
        raise(seeErrorCode(static_cast<std::uint32_t>(SafetyControl::kNotAvailable)).c_str());
        end(Error);
        return;
    }
    hardwareForm(*ec);
}

void PowerOnTask::simulationForm() {
    progress("Verify safety function parameters...");
    // The board's mailbox answers from Pre-Op on: a slave that dropped off
    // is taken up before its parameters are read back.
    if (!slavesBackInOp()) {
        callRobotPowerOff();
        drivesOff();
        end(Error);
        return;
    }
    // Only returns, unlike the two failures around it: verifySafetyParams() has already switched
    // off, raised its error and ended the task, whereas slavesBackInOp() and runPowerOnByPdo()
    // leave that to this method.
    if (!verifySafetyParams(PowerDevices::safety(), SafetyVerification::kSimulated)) return;
    step(kStepSimPdo);
    if (!runPowerOnByPdo()) {
        callRobotPowerOff();
        drivesOff();
        end(Error);
        return;
    }
    GlobalValue::s_init_bus = 1;
    // The bus answered the power-on: a communication fault seen before is
    // over, as the hardware form finds once its bus is up, so that enable
    // is not refused until a restart.
    GlobalValue::s_find_communication_error = false;
    drivePowerUp();
}

bool PowerOnTask::slavesBackInOp() {
    EcManager* ec = GlobalValue::s_ecmanager.load(std::memory_order_acquire);
    if (ec == nullptr) return true;
    // A slave that dropped off the bus comes back in Init: it is taken up
    // through Pre-Op and Safe-Op (its process data mapped again) to Op, as
    // the rest of the bus is, before the drives are powered.
    for (v::busdevice::EcSlave* slave : ec->master().getSlaveList()) {
        if (slave == nullptr) continue;
        v::busdevice::EC_T_STATE state = v::busdevice::eEcatState_UNKNOWN;
        // A slave is skipped only when its state was read and is Op. One whose state cannot be
        // read is treated like one that dropped off and is asked to go to Op.
        if (slave->getEcState(state) == v::busdevice::ecresult::kOk && state == v::busdevice::eEcatState_OP) continue;
        const std::uint32_t r = slave->setEcState(v::busdevice::eEcatState_OP);
        // The first slave that cannot be brought to Op ends the walk; slaves after it keep the
        // state they have.
        if (r != v::busdevice::ecresult::kOk) {
            raise(seeErrorCode(r).c_str());
            return false;
        }
    }
    return true;
}

bool PowerOnTask::runPowerOnByPdo() {
    auto task = std::make_shared<PowerOnByPDOTask>();
    // The call has to wait for the end of the task, since its result is compared with Finished
    // below. The wait can last up to PowerOnByPDOTask::kTimeout, 10 s, plus the time of the cycles
    // around it.
    task->block.store(Block);
    return RobotService::call(task, Task::Internal, -1, -1) == Finished;
}

void PowerOnTask::hardwareForm(EcManager& ec) {
    logMacAddress();
    if (!waitForBus(ec)) return;
    SafetyControl* safety = PowerDevices::safety();
    // The gate also turns away a null safety control. The version check and both power-on steps
    // that follow use the pointer without testing it, so they must stay behind this call.
    if (!safetyGate(ec, safety)) return;
    step(kStepSafetyVersions);
    if (!checkSafetyVersions(ec, safety)) return;
    step(kStepIoVersions);
    if (!checkIoVersions(ec)) return;

    step(kStepDispatch);
    const std::uint32_t state = ec.getCurrentState();
    // The bus state picks the route. Stopped means the safety board is powered on by its mailbox;
    // Maintenance, Running and RunTimeError go through process data; Stopped2 needs no power-on
    // and passes straight on. Any other state ends with the bus sent back to Init.
    if (state == kEcStopped) {
        if (!powerOnBySafetyBoard(ec, safety)) return;
    } else if (state == kEcMaintenance || state == kEcRunning || state == kEcRunTimeError) {
        if (!powerOnByProcessData(ec, safety)) return;
    } else if (state != kEcStopped2) {
        callRobotPowerOff();
        ec.ecStateRequest(kEcInit);
        raise(tr("Communication frame not in ready-to-switch-on status").c_str());
        end(Error);
        return;
    }

    step(kStepArmPowered);
    std::uint32_t running = 0;
    // The state is read anew because the routes end differently: the safety board route leaves the
    // bus in Stopped2, so the versions are read and Running is requested here, while the process
    // data route has already requested Running itself.
    if (ec.getCurrentState() == kEcStopped2) {
        step(kStepDriveVersions);
        if (!checkDriveAndToolVersions(ec, safety)) return;
        progress("Config communication frame....");
        running = ec.ecStateRequest(kEcRunning);
        step(kStepRunningRequested);
    }
    // Catches both a refused request and a bus that left Running meanwhile. If no request was made
    // above, running is still 0 and the detail reads "See error code:0x0".
    if (ec.getCurrentState() != kEcRunning) {
        ec.ecStateRequest(kEcInit);
        safetyStateFailure(safety, seeErrorCode(running));
        end(Error);
        return;
    }
    GlobalValue::s_init_bus = 1;
    if (m_toolBoard != nullptr && m_toolBoard->getDeviceBinding()) {
        step(kStepIdentity);
        if (!checkIdentityAndConfigureToolBoard(safety)) return;
    }
    step(kStepIoConfig);
    if (!configureIoBoard(safety)) return;
    step(kStepSafetyParams);
    progress("Verify safety function parameters...");
    if (!verifySafetyParams(safety)) return;
    step(kStepDriveVerify);
    // Reads the drive versions for both routes, as the process data route has skipped
    // checkDriveAndToolVersions(). It also decides whether the drives take CSP commands, which
    // needs the versions of all joints.
    if (!verifyDriveVersions(safety)) return;

    step(kStepServoDownload);
    progress("Config servo drive....");
    const int download = downloadServoParam();
    if (download != 0) {
        callRobotPowerOff();
        drivesOff();
        safetyStateFailure(safety, codedDetail("Axis config fail", static_cast<std::uint32_t>(download)));
        end(Error);
        return;
    }
    drivePowerUp();
}

bool PowerOnTask::waitForBus(EcManager& ec) {
    step(kStepBusWait);
    while (ec.getCurrentState() <= kEcBoot) {
        progress("Robot power on init...");
        sleep(kBusWaitPause);
        // fetch_add() returns the old count, so + 1 gives the current one. With a limit of 3,
        // pauses 1 to 3 only go back to the state test, and the fourth starts the initialisation
        // below.
        if (s_stop_wait_cnt.fetch_add(1) + 1 <= kBusWaitLimit) continue;
        // The bus does not come up by itself: initialise it anew. A failure
        // keeps the count, so the next power-on tries again after one wait.
        GlobalValue::s_init_bus = 0;
        std::uint32_t r = ec.ecStateRequest(kEcInit);
        if (r == 0) {
            r = ec.ecStateRequest(kEcPreop);
            if (r == 0) {
                r = ec.ecStateRequest(kEcStopped);
                // Reaching Stopped is enough to leave the loop without another state test; the
                // code after it clears the count and the communication fault.
                if (r == 0) break;
            }
            // A bus that got stuck on the way to Stopped is put back to Init. The result of this
            // request is ignored so that r still holds the error that is reported.
            ec.ecStateRequest(kEcInit);
        }
        callRobotPowerOff();
        raise(seeErrorCode(r).c_str());
        end(Error);
        return false;
    }
    s_stop_wait_cnt.store(0);
    GlobalValue::s_find_communication_error = false;
    return true;
}

bool PowerOnTask::safetyGate(EcManager& ec, SafetyControl* safety) {
    SafetyControl::SafetyState state = SafetyControl::Init;
    const int r = safety != nullptr ? safety->getSafetyStateBySdo(state) : SafetyControl::kNotAvailable;
    if (r != 0) {
        ec.ecStateRequest(kEcInit);
        raise(codedDetail("Get safety board state info fail", static_cast<std::uint32_t>(r)).c_str());
        end(Error);
        return false;
    }
    // Compares the numeric order of the enumerators, so states 0 and 1 count as not started and a
    // new state has to be numbered accordingly. Unlike after a failed read, the bus is left in its
    // state.
    if (state <= kLastInitState) {
        raise("Safety state in INIT");
        end(Error);
        return false;
    }
    return true;
}

bool PowerOnTask::powerOnSignal(EcManager& ec) {
    const int r = ioPowerOnSignal();
    if (r == 0) return true;
    callRobotPowerOff();
    raise(codedDetail("Safety power on fail", static_cast<std::uint32_t>(r)).c_str());
    endWithInit(ec);
    return false;
}

bool PowerOnTask::powerOnBySafetyBoard(EcManager& ec, SafetyControl* safety) {
    SafetyControl::SafetyState state = SafetyControl::Init;
    safety->getSafetyStateBySdo(state);
    std::printf("getSafetyStateBySdo %d\n", static_cast<int>(state));
    // Stop states are let through here, because the steps below may clear a Stop0 and a stop that
    // remains is reported when the power feedback is missing. Model means the board still waits
    // for the robot model, which must be loaded before power can be requested. The preset Init
    // falls into the default branch.
    switch (state) {
        case SafetyControl::Wait:
        case SafetyControl::Poweroff:
        case SafetyControl::Stop2:
        case SafetyControl::Stop1:
        case SafetyControl::Stop0: break;
        case SafetyControl::Model:
            if (!downloadSafetyModel(ec, safety)) return false;
            break;
        default: {
            char detail[kDetailSize];
            std::snprintf(detail, sizeof detail, "%s", tr("Safety controller not in operational status").c_str());
            raise(detail);
            end(Error);
            return false;
        }
    }

    step(kStepSafetyPowerOn);
    progress("Robot power on...");
    // Only boards with a hardware major version above kSignalHardwareMajor get the I/O board's
    // signal. The version comes from checkSafetyVersions(), which has to run first and leaves 0
    // when it could not be read.
    if (m_safetyHardwareMajor > kSignalHardwareMajor) {
        if (!powerOnSignal(ec)) return false;
        sleep(kSignalPause);
        SafetyControl::SafetyState now = SafetyControl::Init;
        safety->getSafetyStateBySdo(now);
        // A Stop0 present after the signal is cleared before power is requested, and the board
        // gets another pause to act on it.
        if (now == SafetyControl::Stop0) {
            safety->resetStop0BySdo();
            if (auto l = tasklog::logger()) l->info("reset stop0 by sdo");
            sleep(kSignalPause);
        }
    }
    int r = safety->powerOnBySdo();
    // A result of 0 from powerOnBySdo() says only that the request went through. Whether power is
    // really on is read back after a pause, and PowerOff is assumed until that feedback says
    // otherwise.
    SafetyControl::SafetyPowerStatus power = SafetyControl::PowerOff;
    if (r == 0) {
        sleep(kPowerFeedbackPause);
        r = safety->getSafetyPowerStatusBySdo(power);
    }
    if (r != 0) {
        callRobotPowerOff();
        raise(codedDetail("Safety power on fail", static_cast<std::uint32_t>(r)).c_str());
        endWithInit(ec);
        return false;
    }
    if (power == SafetyControl::PowerOn) {
        step(kStepStopped2);
        // Success leaves the bus in Stopped2, the state in which hardwareForm() goes on to read
        // the drive and tool board versions.
        const std::uint32_t stopped2 = ec.ecStateRequest(kEcStopped2);
        if (stopped2 == 0) return true;
        callRobotPowerOff();
        ec.ecStateRequest(kEcInit);
        safetyStateFailure(safety, seeErrorCode(stopped2));
        end(Error);
        return false;
    }
    callRobotPowerOff();
    // The requests succeeded but no power came on. The flag is preset to false, so an emergency
    // stop is named only if the board reports one; a Stop0 or Stop1 state still takes precedence
    // over either text in safetyStateFailure().
    bool emergency = false;
    safety->getEmergencyStatusBySdo(emergency);
    safetyStateFailure(safety, tr(emergency ? kStop1Text : "Safety power feedback abnormal"));
    end(Error);
    return false;
}

bool PowerOnTask::powerOnByProcessData(EcManager& ec, SafetyControl* safety) {
    step(kStepPdoPowerOn);
    // Gives the same signal as the safety board route, but needs no Stop0 reset after it:
    // PowerOnByPDOTask clears a Stop0 itself in each of its cycles.
    if (m_safetyHardwareMajor > kSignalHardwareMajor) {
        if (!powerOnSignal(ec)) return false;
        sleep(kSignalPause);
    }
    progress("Robot power on...");
    // No error is raised here, since PowerOnByPDOTask raises its own record for a Stop1 or a
    // timeout.
    if (!runPowerOnByPdo()) {
        callRobotPowerOff();
        end(Error);
        return false;
    }
    step(kStepPdoFinished);
    // Gives the power time to settle before the bus is asked for Running.
    sleep(kPdoSettlePause);
    progress("Config communication frame....");
    const std::uint32_t r = ec.ecStateRequest(kEcRunning);
    if (r != 0) {
        callRobotPowerOff();
        safetyStateFailure(safety, seeErrorCode(r));
        end(Error);
        return false;
    }
    step(kStepPdoRunning);
    return true;
}

bool PowerOnTask::checkSafetyVersions(EcManager& ec, SafetyControl* safety) {
    progress("Upload safety version....");
    char software[SafetyControl::kSoftwareVersionBytes] = {};
    const int r = safety->getSoftwareVersion(software);
    if (r != 0) {
        GlobalValue::s_safetyVersion = kUnreadVersion;
        raise(codedDetail("Get safety board version info fail", static_cast<std::uint32_t>(r)).c_str());
        endWithInit(ec);
        return false;
    }
    const Version version = PowerOnChecks::fromBytes(reinterpret_cast<unsigned char*>(software));
    GlobalValue::s_safetyVersion = PowerOnChecks::text(version);
    if (auto l = tasklog::logger()) l->info("safety software version:{}", GlobalValue::s_safetyVersion);

    char hardware[SafetyControl::kHardwareVersionBytes] = {};
    const int hr = safety->getHardwareVersion(hardware);
    // The hardware version is optional, unlike the software version above: if it cannot be read,
    // the major version stays 0, "V0.0.0" is published and the power-on continues.
    m_safetyHardwareMajor = 0;
    if (hr != 0) {
        GlobalValue::s_safety_Hardware_Version = kUnreadVersion;
    } else {
        const Version hw = PowerOnChecks::fromBytes(reinterpret_cast<unsigned char*>(hardware));
        GlobalValue::s_safety_Hardware_Version = PowerOnChecks::text(hw);
        m_safetyHardwareMajor = hw[0];
    }
    if (auto l = tasklog::logger()) l->info("safety hardware version:{}", GlobalValue::s_safety_Hardware_Version);

    // The verdict uses the software version only. For controller type 0, 2.1.4 is accepted, 2.0.4
    // raises an update record and still goes on, and 3.0.0 ends the power-on.
    switch (PowerOnChecks::safetyBoard(GlobalValue::s_controller_type.load(), version)) {
        case PowerOnChecks::Verdict::kAccepted: return true;
        case PowerOnChecks::Verdict::kUpdateNeeded:
            raise(tr("Safety board version need to be updated").c_str());
            return true;
        case PowerOnChecks::Verdict::kIncompatible: break;
    }
    raise(codedDetail("Safety board version not compatible to current controller", static_cast<std::uint32_t>(hr))
              .c_str(),
          "Robot power on fail");
    end(Error);
    return false;
}

bool PowerOnTask::checkIoVersions(EcManager& ec) {
    progress("Upload communication board version....");
    v::busdevice::IOControl* io = firstIoControl();
    const char* const unreadable = "Get communicaiton board version info fail";
    char software[v::busdevice::IOControl::kVersionBytes] = {};
    if (io == nullptr || io->getSoftwareVersion(software) != 0) {
        GlobalValue::s_IOVersion = kUnreadVersion;
        raise(tr(unreadable).c_str());
        endWithInit(ec);
        return false;
    }
    const Version version = PowerOnChecks::fromBytes(reinterpret_cast<unsigned char*>(software));
    GlobalValue::s_IOVersion = PowerOnChecks::text(version);
    if (auto l = tasklog::logger()) l->info("ioboard software version:{}", GlobalValue::s_IOVersion);

    char hardware[v::busdevice::IOControl::kVersionBytes] = {};
    // Both versions of this board have to be readable, while for the safety board a missing
    // hardware version is tolerated.
    if (io->getHardwareVersion(hardware) != 0) {
        GlobalValue::s_IO_Hardware_Version = kUnreadVersion;
        raise(tr(unreadable).c_str());
        endWithInit(ec);
        return false;
    }
    GlobalValue::s_IO_Hardware_Version =
        PowerOnChecks::text(PowerOnChecks::fromBytes(reinterpret_cast<unsigned char*>(hardware)));
    if (auto l = tasklog::logger()) l->info("ioboard hardware version:{}", GlobalValue::s_IO_Hardware_Version);

    // For controller type 2, version 3.0.0 is accepted and 2.5.0 is incompatible. For type 0,
    // 1.5.0 only raises an update record. Type 1 has no row of its own and is accepted by the last
    // rule.
    switch (PowerOnChecks::ioBoard(GlobalValue::s_controller_type.load(), version)) {
        case PowerOnChecks::Verdict::kAccepted: return true;
        case PowerOnChecks::Verdict::kUpdateNeeded:
            raise(tr("IO board version need to be updated").c_str());
            return true;
        case PowerOnChecks::Verdict::kIncompatible: break;
    }
    raise(codedDetail("IO board version not compatible to current controller", 0).c_str(), "Robot power on fail");
    end(Error);
    return false;
}

bool PowerOnTask::downloadSafetyModel(EcManager& ec, SafetyControl* safety) {
    progress("Config robot model parameters...");
    int r = safety->safetyModelParamDownload();
    // The flag is set only after a complete download; either error ends up in r and shares the
    // report below.
    if (r == 0) r = safety->setModelParamDownloadFlag();
    if (r != 0) {
        raise(codedDetail("Model parameters config fail", static_cast<std::uint32_t>(r)).c_str());
        endWithInit(ec);
        return false;
    }
    // The board checks what it received before it answers.
    sleep(kModelCheckPause);
    unsigned status = 0;
    for (int poll = 0; poll < kModelCheckPolls; ++poll) {
        // The first poll follows kModelCheckPause directly, so n polls contain n - 1 of these
        // pauses: five polls would sleep four times.
        if (poll > 0) sleep(kModelPollPause);
        r = safety->uploadModelParamCRC(status);
        if (r != 0) {
            ec.ecStateRequest(kEcInit);
            raise(codedDetail("Model parameters check error", static_cast<std::uint32_t>(r)).c_str(),
                  "Robot power on fail");
            end(Error);
            return false;
        }
        if (status == kModelAccepted) return true;
        if (status == kModelRejected) {
            raise(tr("Model parameters check error").c_str());
            end(Error);
            return false;
        }
    }
    const std::string title = tr("Robot power on error");
    const std::string source = tr("Restart the controller");
    // Built by hand rather than through raise(), because a check that never settles is reported
    // with level STOP and the advice to restart. The number in the detail is the last status read,
    // not a call's error code.
    RCError(0, 0, kErrPowerOn, title.c_str(), codedDetail("Model parameters check timeout", status).c_str(),
            RCError::STOP, true, false, source.c_str(), 0, false);
    end(Error);
    return false;
}

bool PowerOnTask::checkDriveAndToolVersions(EcManager& ec, SafetyControl* safety) {
    progress("Upload servo version....");
    const int joints = PowerDevices::jointCount();
    // The first joint's version stands for the whole arm in the published text and in the
    // generation check below. With no joints it stays 0.0.0, and since driveMajor() returns 1 or
    // 2, that check then fails.
    Version first{};
    bool identical = true;
    for (int j = 0; j < joints; ++j) {
        unsigned char bytes[3] = {};
        const int r = readDriveVersion(PowerDevices::axis(j), bytes);
        if (r != 0) {
            callRobotPowerOff();
            ec.ecStateRequest(kEcInit);
            safetyStateFailure(safety, codedDetail("Servo version upload error", static_cast<std::uint32_t>(r)));
            end(Error);
            return false;
        }
        const Version v = PowerOnChecks::fromBytes(bytes);
        if (auto l = tasklog::logger()) l->info("{} servo software version:{}.{}.{}", j + 1, v[0], v[1], v[2]);
        if (j == 0) {
            first = v;
        } else {
            // Every joint is compared with the first one, and a single difference is kept to the
            // end. It leads to a record of level NONE after the loop; the power-on itself goes on.
            identical = identical && v == first;
        }
    }
    if (!identical) {
        const std::string title = tr("Servo version need to be updated");
        const std::string detail = tr("All joints servo version not identical");
        RCError(0, 0, kErrPowerOn, title.c_str(), detail.c_str(), RCError::NONE, false, false, "", 0, false);
    }
    GlobalValue::s_servoVersion = PowerOnChecks::text(first);

    step(kStepToolVersion);
    progress("Upload tcp board version info....");
    v::busdevice::TcpControl* tool = firstTcpControl();
    char tcp[v::busdevice::TcpControl::kVersionBytes] = {};
    const int toolRead = tool != nullptr ? tool->getSoftwareVersion(tcp) : SafetyControl::kNotAvailable;
    Version toolVersion{};
    // An unreadable tool board version is recorded but does not stop the power-on; toolVersion
    // then stays 0.0.0 for the log.
    if (toolRead != 0) {
        GlobalValue::s_flangeVersion = kUnreadVersion;
        raise("", "Get tcp board version info fail");
    } else {
        toolVersion = PowerOnChecks::fromBytes(reinterpret_cast<unsigned char*>(tcp));
        GlobalValue::s_flangeVersion = PowerOnChecks::text(toolVersion);
    }
    if (auto l = tasklog::logger())
        l->info("tcp software version:{}.{}.{}", toolVersion[0], toolVersion[1], toolVersion[2]);

    step(kStepDriveGeneration);
    const bool update = GlobalValue::s_state_robot.load() == kRobotUpdate;
    // Controller types 1 and 2 expect drive major version 2, the others 1. A drive with 1.9.0 thus
    // passes on type 0 and fails on type 1.
    if (first[0] != PowerOnChecks::driveMajor(GlobalValue::s_controller_type.load())) {
        // An update brings the drives to this generation: nothing to report.
        if (update) {
            end(Interrupt);
            return false;
        }
        callRobotPowerOff();
        ec.ecStateRequest(kEcInit);
        raise(codedDetail("Servo version not comptible to current controller", static_cast<std::uint32_t>(toolRead))
                  .c_str(),
              "Robot power on fail");
        end(Error);
        return false;
    }
    // Judged by the first joint alone: minor version 7 leaves the flag as it is, 8 sets it.
    if (PowerOnChecks::reportsVoltageAndTemperature(first)) GlobalValue::s_servo_pdo_voltage_temperature = true;
    // During an update the power-on stops here even if the generation fits. The versions have been
    // published by now, and false keeps hardwareForm() from requesting Running and switching the
    // drives on.
    if (update) {
        end(Interrupt);
        return false;
    }
    return true;
}

bool PowerOnTask::checkIdentityAndConfigureToolBoard(SafetyControl* safety) {
    progress("Verify robot configuration info...");
    PowerToolBoard* board = PowerTaskLinks::toolBoard();
    RobotIdentity stored;
    // A missing link gives its own error code, so it takes the same failure path as a failed read.
    // Past that path the board pointer is known to be set, and downloadConfig() below relies on
    // it.
    const int r = board != nullptr ? board->uploadRobotIdentity(stored) : kNoToolBoardLink;
    if (r != 0) {
        safetyStateFailure(safety, codedDetail("Robot info check error", static_cast<std::uint32_t>(r)));
        end(Error);
        return false;
    }
    const RobotIdentity local = controllerIdentity();
    std::printf("local robot: series %s, sn %s, type %s\n", local.series.c_str(), local.sn.c_str(),
                local.type.c_str());
    std::printf("tool board robot: series %s, sn %s, type %s, file code %s\n", stored.series.c_str(),
                stored.sn.c_str(), stored.type.c_str(), stored.fileCode.c_str());
    const PowerOnChecks::IdentityMatch match = PowerOnChecks::identity(local, stored);
    if (match != PowerOnChecks::IdentityMatch::kMatch) {
        // The bus stays Running and nothing is configured: the boards belong
        // to another arm until the robot information is updated.
        setErrorCode(kIdentityMismatchCode);
        // A request with a non-zero type gets the mismatch as an error code on a Finished task,
        // without an error record. False is still returned, so the sequence stops here and the
        // drives are not switched on.
        if (m_type != 0) {
            end(Finished);
            return false;
        }
        // A different type or series asks for the safety function parameters as well; a different
        // serial number or file code on the same model asks for the robot information only.
        raise(tr(match == PowerOnChecks::IdentityMatch::kModelDiffers
                     ? "Robot info and safety function parameters need to be updated"
                     : "Robot info need to be updated")
                  .c_str());
        end(Error);
        return false;
    }
    progress("Config robot tool board...");
    const int config = board->downloadConfig();
    if (config != 0) {
        failPowered(safety, codedDetail("Toolboard config fail", static_cast<std::uint32_t>(config)));
        return false;
    }
    return true;
}

bool PowerOnTask::configureIoBoard(SafetyControl* safety) {
    progress("Config robot communication board...");
    v::busdevice::IOControl* io = firstIoControl();
    // A missing board is handled as a failed download. The arm is already powered at this point,
    // so the failure goes through failPowered().
    const int r = io != nullptr ? io->configParametersDownload() : SafetyControl::kNotAvailable;
    if (r == 0) return true;
    failPowered(safety, codedDetail("IO board config fail", static_cast<std::uint32_t>(r)));
    return false;
}

bool PowerOnTask::verifySafetyParams(SafetyControl* safety, SafetyVerification form) {
    const bool reportState = form == SafetyVerification::kReportSafetyState;
    // The upload refreshes the live parameters that safetyChecksums() reads on the next line, so
    // the two calls must keep this order.
    const int upload = safety != nullptr ? safety->safetyConfigParamUpload() : SafetyControl::kNotAvailable;
    const SafetyChecksums crc = safetyChecksums(GlobalValue::s_controller_type.load());
    if (upload != 0) {
        char detail[kDetailSize];
        std::snprintf(detail, sizeof detail, "%s, %s, %s", tr("Safety parameters check error").c_str(),
                      tr("Safety function parameters need to be updated").c_str(),
                      tr(hex(static_cast<std::uint32_t>(upload)).c_str()).c_str());
        // The hardware form lets a Stop0 or Stop1 replace the detail; the simulation form always
        // reports the parameter error and does not ask the board for its state. Both switch power
        // and drives off first.
        if (reportState) {
            failPowered(safety, detail);
        } else {
            callRobotPowerOff();
            drivesOff();
            raise(detail);
            end(Error);
        }
        return false;
    }
    step(kStepSafetyCrc);
    std::printf("crc %d %d\n", crc.board, crc.document);
    // Equality is the only test. Controller types without a checksum source have 0 on both sides
    // and pass.
    if (crc.board == crc.document) return true;
    callRobotPowerOff();
    drivesOff();
    // The order of the operands matters: in the simulation form the first one is true and the
    // board is not asked. In the hardware form a stop is raised if there is one, and the parameter
    // record follows only when there is none.
    if (!reportState || !raiseSafetyState(safety)) {
        const std::string title = tr("Safety function parameters invalid");
        const std::string detail = tr("Safety function parameters need to be updated");
        RCError(0, kSafetyParamCategory, kErrSafetyParamsInvalid, title.c_str(), detail.c_str(), RCError::PAUSE, true,
                false, "", 0, false);
    }
    end(Error);
    return false;
}

bool PowerOnTask::verifyDriveVersions(SafetyControl* safety) {
    progress("Verify servo version....");
    const int joints = PowerDevices::jointCount();
    Version first{};
    bool csp = false;
    for (int j = 0; j < joints; ++j) {
        unsigned char bytes[3] = {};
        const int r = readDriveVersion(PowerDevices::axis(j), bytes);
        if (r != 0) {
            failPowered(safety, codedDetail("Servo version upload error", static_cast<std::uint32_t>(r)));
            return false;
        }
        const Version v = PowerOnChecks::fromBytes(bytes);
        std::printf("%d    :servo software version verification: %d.%d.%d\n", j + 1, v[0], v[1], v[2]);
        if (auto l = tasklog::logger()) l->info("{} servo software version:{}.{}.{}", j + 1, v[0], v[1], v[2]);
        // An invalid version is recorded for its joint and the loop goes on, so one pass can name
        // several drives.
        if (v == PowerOnChecks::kInvalidDriveVersion) {
            std::string detail = tr(j == 0 ? "Servo 1 version invalid" : "Servo %i version invalid");
            // The joint number goes where the (translated) text has its place
            // for it; the text is never used as a format.
            const std::size_t at = detail.find("%i");
            // For j = 2, "Servo %i version invalid" becomes "Servo 3 version invalid". A
            // translation without the placeholder is shown unchanged, as is the text for joint 1.
            if (j > 0 && at != std::string::npos) detail.replace(at, 2, std::to_string(j + 1));
            raise(detail.c_str());
        }
        if (j == 0) {
            first = v;
            // The first joint sets the flag and later joints can only clear it, so one older drive
            // rules the mode out for the arm: minor versions 9, 9 and 8 give false.
            csp = PowerOnChecks::takesCspCommands(v);
        } else if (!PowerOnChecks::takesCspCommands(v)) {
            csp = false;
        }
    }
    // Published only after all joints were read, and assigned in both directions, so an earlier
    // true does not survive a power-on that finds an older drive.
    GlobalValue::s_robot_servo_CSP_control = csp;
    GlobalValue::s_servoVersion = PowerOnChecks::text(first);
    return true;
}

void PowerOnTask::drivePowerUp() {
    sleep(kDrivePowerPause);
    step(kStepDrivePowerUp);
    // May be null. The drives and the tool board are switched on all the same, and only the
    // reseeding of the command state is left out.
    RobotState* state = CommandStateReseed::liveState();
    const int joints = PowerDevices::jointCount();
    for (int j = 0; j < joints; ++j) {
        if (v::busdevice::AxisControl* axis = PowerDevices::axis(j)) {
            axis->switchPower(true);
            axis->reset();
            // A joint run with position loop 1 leaves the transmission's
            // twist to the controller: the arm cycle subtracts the predicted
            // twist from the position it sends while the drive stays on.
            axis->setStiffnessCompensation(positionLoopOf(j) == v::busdevice::AxisControl::kPositionLoop1
                                               ? v::busdevice::AxisControl::kStiffnessCompensationOn
                                               : 0);
        }
        // Runs for joints without a drive control too, and for the others after the drive has been
        // switched on and reset.
        if (state != nullptr) CommandStateReseed::joint(*state, j);
    }
    PowerDevices::setToolBoardPower(true);
    if (state != nullptr) {
        CommandStateReseed::cartesian(*state, true);
        CommandStateReseed::externalAxesOnPowerOn(*state);
    }
    // Comes after the joint, Cartesian and external axis values have been reseeded, so the
    // controllers restart on the new command state and not on the one from before the power-on.
    CommandStateReseed::restartControllers();
    // The five-in-one safety document shows the board's versions as this
    // power-on read them (whatever the controller type); it is not saved
    // here, the next save of the document writes them.
    if (const std::shared_ptr<FileSystem> fs = FileSystem::getInstance()) {
        if (const std::shared_ptr<Safety5in1> doc = fs->getSafety5in1())
            doc->setVersions(GlobalValue::s_safety_Hardware_Version, GlobalValue::s_safetyVersion);
    }
    // The shared end of both forms. Finished is set last, so whoever waits for this task finds the
    // drives switched on and the command state reseeded.
    end(Finished);
}

}  // namespace rc::control
