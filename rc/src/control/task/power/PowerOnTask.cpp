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
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcStack.h"
#include "busdevice/image/TcpBoard.h"
#include "common/JsonParse.h"
#include "control/base/CrashSignal.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/RobotState.h"
#include "control/task/RobotService.h"
#include "control/task/TaskLog.h"
#include "control/task/power/CommandStateReseed.h"
#include "control/task/power/PowerDevices.h"
#include "control/task/power/PowerOffbySdoTask.h"
#include "control/task/power/PowerOnByPDOTask.h"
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
    kStepRunningRequested = 271,
    kStepIdentity = 272,
    kStepIoConfig = 273,
    kStepSafetyParams = 274,
    kStepDriveVerify = 276,
    kStepServoDownload = 277,
    kStepSimPdo = 278,
    kStepDrivePowerUp = 279,
};

const char* const kStop1Text = "Safety stop1 triggered, please restore the emergency stop";

std::atomic<int> s_stop_wait_cnt{0};

std::mutex s_sleeper_mu;
PowerOnTask::Sleeper s_sleeper;  // empty: real sleeps

// Checks and downloads of the sequence that come with their own documents
// and device records. Until they are built the step is skipped (nothing is
// configured to check against or to download) and says so once.
enum class Pending : int {
    kSafetyVersions,
    kIoVersions,
    kSafetyModel,
    kDriveVersions,
    kIdentity,
    kToolConfig,
    kIoConfig,
    kSafetyParams,
    kDriveVerify,
    kCount
};
const char* const kPendingNames[] = {
    "Safety board version check",     "I/O board version check",       "Safety model parameter download",
    "Drive and tool board version check", "Robot identity check",      "Tool board configuration",
    "I/O board configuration",        "Safety function parameter verification", "Drive version verification",
};
static_assert(sizeof kPendingNames / sizeof kPendingNames[0] == static_cast<std::size_t>(Pending::kCount),
              "one name per pending step");
std::atomic<bool> s_said_pending[static_cast<std::size_t>(Pending::kCount)] = {};

void skipPending(Pending which) {
    const auto i = static_cast<std::size_t>(which);
    tasklog::notAvailableOnce(s_said_pending[i], kPendingNames[i]);
}

std::atomic<bool> s_said_bus{false};
std::atomic<bool> s_said_servo{false};
std::atomic<bool> s_said_document{false};
std::atomic<bool> s_said_io{false};

std::string tr(const char* text) { return LanguageTable::translate(text); }

std::string seeErrorCode(std::uint32_t code) {
    char text[kDetailSize];
    std::snprintf(text, sizeof text, "See error code:0x%X", code);
    return text;
}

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
        return SafetyControl::kNotAvailable;
    }
    return bus->io_controls.front()->setPowerOnSignal();
}

// The last slave of the tool board's type on the master's list.
v::busdevice::TcpBoard* findToolBoard() {
    v::busdevice::EcMaster* master = EcManager::s_ecmaster;
    if (master == nullptr) return nullptr;
    v::busdevice::TcpBoard* found = nullptr;
    for (v::busdevice::EcSlave* slave : master->getSlaveList()) {
        if (slave != nullptr && slave->getEcSlaveType() == v::busdevice::NameMapDriver::TcpBoardType)
            found = dynamic_cast<v::busdevice::TcpBoard*>(slave);
    }
    return found;
}

void logMacAddress() {
    v::busdevice::EcStack* stack = v::busdevice::EcStack::get();
    std::uint8_t mac[6] = {};
    if (stack == nullptr || stack->emGetSrcMacAddress(mac) != 0) return;
    if (auto l = tasklog::logger())
        l->info("EtherCAT network adapter MAC: {0:02x}-{1:02x}-{2:02x}-{3:02x}-{4:02x}-{5:02x}", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace

PowerOnTask::PowerOnTask(const PowerOnTask& other) : TaskHelp(other), m_type(other.m_type) {}

void PowerOnTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::int32_t type = 0;
    rapidjson::Document doc;
    if (v::common::parseJson(doc, text.data(), text.size()) && doc.IsObject()) {
        auto req = doc.FindMember("req");
        if (req != doc.MemberEnd() && req->value.IsObject()) {
            auto t = req->value.FindMember("type");
            if (t != req->value.MemberEnd() && t->value.IsInt()) type = t->value.GetInt();
        }
    }
    applyRequestHeader(header);
    m_type = type;
}

std::string PowerOnTask::getDescribe() { return "PowerOnTask:{type:" + std::to_string(m_type) + "}"; }

std::shared_ptr<Task> PowerOnTask::copy() { return std::make_shared<PowerOnTask>(*this); }

void PowerOnTask::setSleeper(Sleeper sleeper) {
    std::lock_guard<std::mutex> lock(s_sleeper_mu);
    s_sleeper = std::move(sleeper);
}

int PowerOnTask::busWaitCount() { return s_stop_wait_cnt.load(); }
void PowerOnTask::setBusWaitCount(int count) { s_stop_wait_cnt.store(count); }

void PowerOnTask::sleep(std::chrono::milliseconds pause) {
    Sleeper sleeper;
    {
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

void PowerOnTask::callRobotPowerOff() {
    RobotService::call(std::make_shared<PowerOffbySdoTask>(), Task::Internal, -1, -1);
}

// The servo parameter records and their download are not built yet: no
// drive may be powered with parameters nobody gave it.
int PowerOnTask::downloadServoParam() {
    tasklog::notAvailableOnce(s_said_servo, "Servo parameter download");
    return SafetyControl::kNotAvailable;
}

// The major number of the safety board's hardware version ("4.1..." is 4);
// 0 while no version has been read.
int PowerOnTask::safetyHardwareMajor() {
    const std::string version = GlobalValue::s_safety_Hardware_Version;
    return std::atoi(version.c_str());
}

void PowerOnTask::raise(const char* detail, const char* message) {
    const std::string title = tr(message);
    RCError(0, 0, kErrPowerOn, title.c_str(), detail, RCError::PAUSE, true, false, "", 0, false);
}

std::string PowerOnTask::codedDetail(const char* text, std::uint32_t code) {
    char detail[kDetailSize];
    std::snprintf(detail, sizeof detail, "%s, %s", tr(text).c_str(), tr(hex(code).c_str()).c_str());
    return detail;
}

void PowerOnTask::safetyStateFailure(SafetyControl* safety, const std::string& detail) {
    SafetyControl::SafetyState state = SafetyControl::Init;
    if (safety != nullptr) safety->getSafetyStateBySdo(state);
    if (state == SafetyControl::Stop0) {
        unsigned code = 0;
        char text[kDetailSize] = {};
        safety->getErrInfoBySDO(code, text);
        char composed[kDetailSize];
        std::snprintf(composed, sizeof composed, "Safety error: %s,%s", tr(text).c_str(), tr(hex(code).c_str()).c_str());
        raise(tr(composed).c_str());
    } else if (state == SafetyControl::Stop1) {
        raise(tr(kStop1Text).c_str());
    } else {
        raise(detail.c_str());
    }
}

void PowerOnTask::drivesOff() { PowerDevices::switchJointsOff(); }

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
    m_toolBoard = findToolBoard();
    step(kStepBranch);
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
    skipPending(Pending::kSafetyParams);
    if (!slavesBackInOp()) {
        callRobotPowerOff();
        end(Error);
        return;
    }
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
        if (slave->getEcState(state) == v::busdevice::ecresult::kOk && state == v::busdevice::eEcatState_OP) continue;
        const std::uint32_t r = slave->setEcState(v::busdevice::eEcatState_OP);
        if (r != v::busdevice::ecresult::kOk) {
            raise(seeErrorCode(r).c_str());
            return false;
        }
    }
    return true;
}

bool PowerOnTask::runPowerOnByPdo() {
    auto task = std::make_shared<PowerOnByPDOTask>();
    task->block.store(Block);
    return RobotService::call(task, Task::Internal, -1, -1) == Finished;
}

void PowerOnTask::hardwareForm(EcManager& ec) {
    logMacAddress();
    if (!waitForBus(ec)) return;
    SafetyControl* safety = PowerDevices::safety();
    if (!safetyGate(ec, safety)) return;
    step(kStepSafetyVersions);
    skipPending(Pending::kSafetyVersions);
    step(kStepIoVersions);
    skipPending(Pending::kIoVersions);

    step(kStepDispatch);
    const std::uint32_t state = ec.getCurrentState();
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
    if (ec.getCurrentState() == kEcStopped2) {
        step(kStepDriveVersions);
        skipPending(Pending::kDriveVersions);
        progress("Config communication frame....");
        running = ec.ecStateRequest(kEcRunning);
        step(kStepRunningRequested);
    }
    if (ec.getCurrentState() != kEcRunning) {
        ec.ecStateRequest(kEcInit);
        safetyStateFailure(safety, seeErrorCode(running));
        end(Error);
        return;
    }
    GlobalValue::s_init_bus = 1;
    if (m_toolBoard != nullptr && m_toolBoard->getDeviceBinding()) {
        step(kStepIdentity);
        skipPending(Pending::kIdentity);
        skipPending(Pending::kToolConfig);
    }
    step(kStepIoConfig);
    skipPending(Pending::kIoConfig);
    step(kStepSafetyParams);
    skipPending(Pending::kSafetyParams);
    step(kStepDriveVerify);
    skipPending(Pending::kDriveVerify);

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
        if (s_stop_wait_cnt.fetch_add(1) + 1 <= kBusWaitLimit) continue;
        // The bus does not come up by itself: initialise it anew. A failure
        // keeps the count, so the next power-on tries again after one wait.
        GlobalValue::s_init_bus = 0;
        std::uint32_t r = ec.ecStateRequest(kEcInit);
        if (r == 0) {
            r = ec.ecStateRequest(kEcPreop);
            if (r == 0) {
                r = ec.ecStateRequest(kEcStopped);
                if (r == 0) break;
            }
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
    switch (state) {
        case SafetyControl::Wait:
        case SafetyControl::Poweroff:
        case SafetyControl::Stop2:
        case SafetyControl::Stop1:
        case SafetyControl::Stop0: break;
        case SafetyControl::Model:
            progress("Config robot model parameters...");
            skipPending(Pending::kSafetyModel);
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
    if (safetyHardwareMajor() > kSignalHardwareMajor) {
        if (!powerOnSignal(ec)) return false;
        sleep(kSignalPause);
        SafetyControl::SafetyState now = SafetyControl::Init;
        safety->getSafetyStateBySdo(now);
        if (now == SafetyControl::Stop0) {
            safety->resetStop0BySdo();
            if (auto l = tasklog::logger()) l->info("reset stop0 by sdo");
            sleep(kSignalPause);
        }
    }
    int r = safety->powerOnBySdo();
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
        const std::uint32_t stopped2 = ec.ecStateRequest(kEcStopped2);
        if (stopped2 == 0) return true;
        callRobotPowerOff();
        ec.ecStateRequest(kEcInit);
        safetyStateFailure(safety, seeErrorCode(stopped2));
        end(Error);
        return false;
    }
    callRobotPowerOff();
    bool emergency = false;
    safety->getEmergencyStatusBySdo(emergency);
    safetyStateFailure(safety, tr(emergency ? kStop1Text : "Safety power feedback abnormal"));
    end(Error);
    return false;
}

bool PowerOnTask::powerOnByProcessData(EcManager& ec, SafetyControl* safety) {
    step(kStepPdoPowerOn);
    if (safetyHardwareMajor() > kSignalHardwareMajor) {
        if (!powerOnSignal(ec)) return false;
        sleep(kSignalPause);
    }
    progress("Robot power on...");
    if (!runPowerOnByPdo()) {
        callRobotPowerOff();
        end(Error);
        return false;
    }
    step(kStepPdoFinished);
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

void PowerOnTask::drivePowerUp() {
    sleep(kDrivePowerPause);
    step(kStepDrivePowerUp);
    RobotState* state = CommandStateReseed::liveState();
    const int joints = PowerDevices::jointCount();
    for (int j = 0; j < joints; ++j) {
        if (v::busdevice::AxisControl* axis = PowerDevices::axis(j)) {
            axis->switchPower(true);
            axis->reset();
        }
        if (state != nullptr) CommandStateReseed::joint(*state, j);
    }
    PowerDevices::setToolBoardPower(true);
    if (state != nullptr) {
        CommandStateReseed::cartesian(*state, true);
        CommandStateReseed::externalAxes(*state, false);
    }
    CommandStateReseed::restartControllers();
    // The safety document keeps the board's versions for the next start.
    tasklog::notAvailableOnce(s_said_document, "Safety5in1 document (safety board versions)");
    end(Finished);
}

}  // namespace rc::control
