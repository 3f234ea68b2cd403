#include "control/task/param/UpdateFirmwareTask.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/EcSlave.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "busdevice/ethercat/NameMapDriver.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/task/DescribeText.h"
#include "control/task/motion/MoveRequest.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using v::busdevice::EcSlave;
using v::busdevice::NameMapDriver;
using v::busdevice::SafetyControl;
using Clock = RTT::os::Clock;

constexpr int kRobotPoweroff = robot_state::kPoweroff;
constexpr int kRobotUpdate = robot_state::kUpdate;
constexpr std::uint32_t kHighestUntouchedState = kEcStopped2;  // a request is made only above this
constexpr std::uint32_t kPercent = 100;
constexpr double kTransferShare = 0.9;  // of the progress, the rest is the write
constexpr std::uint8_t kWriteProgress = 90;
constexpr std::uint8_t kDoneProgress = 100;
constexpr unsigned kProgrammedPercent = 94;  // the safety board's own programming is over above this
constexpr int kMinStagingEntries = 4;        // "." and ".." count, so a package brings at least two
constexpr std::size_t kDetailBytes = 256;

// One role per device type code; others are ignored.
enum class Role { kAxis, kSafety, kIo, kTool, kReduce, kNone };
struct RoleRow {
    NameMapDriver::DeviceType type;
    Role role;
};
constexpr RoleRow kRoles[] = {
    {NameMapDriver::AxisType, Role::kAxis},           {NameMapDriver::AxisSafeType, Role::kAxis},
    {NameMapDriver::SafetyBoardType, Role::kSafety},  {NameMapDriver::SafetyBoard5in1Type, Role::kSafety},
    {NameMapDriver::IOBoardType, Role::kIo},          {NameMapDriver::IOBoard5in1Type, Role::kIo},
    {NameMapDriver::TcpBoardType, Role::kTool},       {NameMapDriver::ReduceBoardType, Role::kReduce},
};

Role roleOf(NameMapDriver::DeviceType type) {
    for (const RoleRow& r : kRoles)
        if (r.type == type) return r.role;
    return Role::kNone;
}

std::string codeText(const char* format, std::uint32_t code) {
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(code));
    return text;
}

// "<message>, <code>" with both parts translated.
std::string withCode(const char* message, std::uint32_t code, const char* codeFormat = "0x%X") {
    char detail[kDetailBytes];
    std::snprintf(detail, sizeof detail, "%s, %s", Globalization::T(message).c_str(),
                  Globalization::T(codeText(codeFormat, code)).c_str());
    return detail;
}

std::string translated(const char* message) {
    char detail[kDetailBytes];
    std::snprintf(detail, sizeof detail, "%s", Globalization::T(message).c_str());
    return detail;
}

// Returns the record's reason, which the task answers with.
std::string raiseUpdateError(const std::string& detail) {
    const std::string title = Globalization::T("Update firmware error");
    return RCError(0, UpdateFirmwareTask::kErrorCategory, UpdateFirmwareTask::kErrorNumber, title.c_str(),
                   detail.c_str(), RCError::PAUSE, true, false, "", 0, false)
        .reason();
}

void setProgress(double value) {
    GlobalValue::s_progress.store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
}

// A bounded wait on the process clock.
class Deadline {
public:
    explicit Deadline(std::chrono::nanoseconds limit) : m_end(Clock::now() + limit.count()) {}
    bool expired() const { return Clock::now() >= m_end; }
    static void pause() { Clock::sleepFor(std::chrono::milliseconds(UpdateFirmwareTask::kPollPauseMs)); }

private:
    RTT::os::Nanos m_end;
};

// The text of the first kEepromTextBytes bytes of a file; empty when it
// cannot be read.
std::string readHead(const std::string& file) {
    std::string text;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return text;
    text.resize(UpdateFirmwareTask::kEepromTextBytes);
    text.resize(std::fread(&text[0], 1, text.size(), f));
    std::fclose(f);
    return text;
}

bool isRegularFile(const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entries an earlier package left, except folders and hidden names, as
// a plain remove of "*" in the folder would.
void clearStaging(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string entry = folder + e->d_name;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(entry.c_str());
    }
    ::closedir(dir);
}

const std::vector<EcSlave*>* busSlaves() {
    if (EcManager* manager = GlobalValue::s_ecmanager.load()) return &manager->slaveList();
    if (v::busdevice::BusControl* bus = GlobalValue::s_buscontrol) return &bus->slaves;
    return nullptr;
}

// The devices can take an image: bound to hardware, or to the simulated
// stack the controller runs its bus on without hardware.
bool busTakesImages() {
    if (GlobalValue::s_use_hardware.load()) return true;
    const v::busdevice::EcMaster* master = EcManager::s_ecmaster;
    return master != nullptr && master->simulatedStack() != nullptr;
}

SafetyControl* firstSafety() {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    return bus == nullptr ? nullptr : bus->firstSafetyControl();
}

// One update of one target, from the staged images to its end. Every step
// returns false on failure after recording how the run ends.
class FirmwareRun {
public:
    FirmwareRun(const UpdateFirmwareTask::DeviceRoles& roles, const UpdateFirmwareTask::StagedImages& images)
        : m_roles(roles), m_images(images), m_safety(firstSafety()), m_manager(GlobalValue::s_ecmanager.load()) {}

    // The robot state the run goes back to: Poweroff after the failures that
    // ask for it, else the state before the run.
    void setRobotStateBefore(int state) { m_robotBefore = state == kRobotUpdate ? kRobotPoweroff : state; }
    int robotStateAfter() const { return m_poweroff ? kRobotPoweroff : m_robotBefore; }

    bool runTarget(std::int32_t type);
    void restoreManager();
    // The reason of the failure that ended the run (empty after a success).
    const std::string& reason() const { return m_reason; }

private:
    bool fail(const std::string& detail, bool poweroff, bool progressIdle);
    void begin(int progressType) {
        GlobalValue::s_progress_type.store(progressType);
        GlobalValue::s_progress_string = "";
    }
    bool requestState(EcState target, bool poweroff);
    bool enterArmBoot(bool poweroff);
    bool enterBoot();
    bool transferBoard(EcSlave& board, const char* failure, bool safetyBoard);
    bool waitSafetyProgramming(const char* failure);
    bool transferJoints();
    bool succeed();

    bool reduceBoard();
    bool communicationBoard();
    bool safetyBoard();
    bool toolBoard();
    bool jointDrives();

    const UpdateFirmwareTask::DeviceRoles& m_roles;
    const UpdateFirmwareTask::StagedImages& m_images;
    SafetyControl* m_safety;
    EcManager* m_manager;
    int m_robotBefore = kRobotPoweroff;
    bool m_poweroff = false;
    bool m_requested = false;
    std::uint32_t m_managerBefore = kEcNone;
    std::string m_reason;
};

bool FirmwareRun::fail(const std::string& detail, bool poweroff, bool progressIdle) {
    m_poweroff = poweroff;
    if (progressIdle) GlobalValue::s_progress_type.store(UpdateFirmwareTask::kProgressIdle);
    const std::string reason = raiseUpdateError(detail);
    if (m_reason.empty()) m_reason = reason;
    return false;
}

bool FirmwareRun::requestState(EcState target, bool poweroff) {
    if (m_manager == nullptr) return true;  // no bus configured: nothing to switch
    const std::uint32_t current = m_manager->getCurrentState();
    if (current <= kHighestUntouchedState) return true;
    if (!m_requested) m_managerBefore = current;
    m_requested = true;
    if (const std::uint32_t rc = m_manager->ecStateRequest(target))
        return fail(withCode("Master state invalid", rc, "code:0x%X"), poweroff, false);
    return true;
}

void FirmwareRun::restoreManager() {
    if (!m_requested || m_manager == nullptr) return;
    const std::uint32_t back = m_managerBefore == kEcMaintenance ? kEcMaintenance : kEcRunning;
    if (m_manager->getCurrentState() == back) return;
    if (const std::uint32_t rc = m_manager->ecStateRequest(back))
        spdlog::warn("firmware update: the bus did not return to state {} (0x{:X})", back, rc);
}

bool FirmwareRun::enterArmBoot(bool poweroff) {
    constexpr const char* kFailure = "Safety enter arm boot mode fail";
    if (m_safety == nullptr) return fail(withCode(kFailure, v::busdevice::ecresult::kGenericError), poweroff, false);
    if (const int rc = m_safety->switchToArmBootBySdo())
        return fail(withCode(kFailure, static_cast<std::uint32_t>(rc)), poweroff, false);
    SafetyControl::SafetyState state{};
    const Deadline deadline{std::chrono::seconds(UpdateFirmwareTask::kBootStateLimitS)};
    for (;;) {
        if (const int rc = m_safety->getSafetyStateBySdo(state))
            return fail(withCode(kFailure, static_cast<std::uint32_t>(rc)), poweroff, false);
        if (state == SafetyControl::Armboot) return true;
        if (deadline.expired()) return fail(withCode(kFailure, v::busdevice::ecresult::kTimeout), poweroff, false);
        Deadline::pause();
    }
}

bool FirmwareRun::enterBoot() {
    constexpr const char* kFailure = "Safety enter boot mode fail";
    if (const int rc = m_safety->switchToBootBySdo())
        return fail(withCode(kFailure, static_cast<std::uint32_t>(rc)), true, false);
    Clock::sleepFor(std::chrono::milliseconds(UpdateFirmwareTask::kBootSettleMs));
    SafetyControl::SafetyState state{};
    const int rc = m_safety->getSafetyStateBySdo(state);
    if (rc != 0 || state != SafetyControl::BooT)
        return fail(withCode(kFailure, static_cast<std::uint32_t>(rc)), true, false);
    return true;
}

bool FirmwareRun::transferBoard(EcSlave& board, const char* failure, bool safetyBoard) {
    int done = 0;
    std::uint32_t percent = 0;
    const std::string& file = m_images.firmwarePath;
    const std::string& name = m_images.foeName;
    board.coeFoeDownload(0, file, name, done, percent);
    const Deadline deadline{std::chrono::seconds(UpdateFirmwareTask::kTransferLimitS)};
    while (done == 0) {
        if (const std::uint32_t rc = board.coeFoeDownload(1, file, name, done, percent))
            return fail(withCode(failure, rc), false, true);
        setProgress(percent * kTransferShare);
        if (done != 0) break;
        if (deadline.expired()) return fail(withCode(failure, v::busdevice::ecresult::kTimeout), false, true);
        Deadline::pause();
    }
    board.coeFoeDownload(0, file, name, done, percent);
    setProgress(kWriteProgress);
    if (safetyBoard && !waitSafetyProgramming(failure)) return false;
    const std::uint32_t count = static_cast<std::uint32_t>(m_images.eeprom.size());
    if (const std::uint32_t rc = board.eEPRomWrite(m_images.eeprom.data(), count))
        return fail(withCode(failure, rc), false, true);
    return succeed();
}

bool FirmwareRun::waitSafetyProgramming(const char* failure) {
    const int controller = GlobalValue::s_controller_type.load();
    if (controller != 1 && controller != 2) {
        Clock::sleepFor(std::chrono::seconds(UpdateFirmwareTask::kFirstGenerationWaitS));
        return true;
    }
    const Deadline deadline{std::chrono::seconds(UpdateFirmwareTask::kProgrammingLimitS)};
    unsigned p = 0;
    for (;;) {
        const int rc = m_safety->getUpgradeProgress(p);
        setProgress(kWriteProgress + static_cast<int>(p * 0.1));
        if (rc != 0 || (p <= kProgrammedPercent && deadline.expired())) {
            char detail[kDetailBytes];
            const std::uint32_t code = rc != 0 ? static_cast<std::uint32_t>(rc) : v::busdevice::ecresult::kTimeout;
            std::snprintf(detail, sizeof detail, "%s, code:0x%X", Globalization::T(failure).c_str(),
                          static_cast<unsigned>(code));
            return fail(detail, false, true);
        }
        if (p > kProgrammedPercent) break;
        Deadline::pause();
    }
    Clock::sleepFor(std::chrono::seconds(UpdateFirmwareTask::kProgrammedSettleS));
    return true;
}

bool FirmwareRun::succeed() {
    Clock::sleepFor(std::chrono::seconds(UpdateFirmwareTask::kSuccessSettleS));
    setProgress(kDoneProgress);
    GlobalValue::s_progress_type.store(UpdateFirmwareTask::kProgressIdle);
    return true;
}

bool FirmwareRun::reduceBoard() {
    if (m_roles.reduce == nullptr) return fail(translated("No reduce board exists"), true, false);
    begin(UpdateFirmwareTask::kReduceBoard);
    if (!requestState(kEcStopped, true)) return false;
    GlobalValue::s_progress_string = "Update reduce board...";
    return transferBoard(*m_roles.reduce, "Reduce board firmware update fail", false);
}

bool FirmwareRun::communicationBoard() {
    EcSlave* board = m_roles.io != nullptr ? m_roles.io : m_roles.reduce;
    if (board == nullptr) return fail(translated("No communication board exists"), true, false);
    begin(UpdateFirmwareTask::kCommunicationBoard);
    if (!requestState(kEcStopped, true)) return false;
    GlobalValue::s_progress_string = "Update communication board...";
    return transferBoard(*board, "Communication board firmware update fail", false);
}

bool FirmwareRun::safetyBoard() {
    if (m_roles.safety == nullptr || m_safety == nullptr) return fail(translated("No safety board exists"), true, false);
    begin(UpdateFirmwareTask::kSafetyBoard);
    if (!requestState(kEcStopped, true) || !enterBoot()) return false;
    GlobalValue::s_progress_string = "Update safety board...";
    return transferBoard(*m_roles.safety, "Safety firmware update fail", true);
}

bool FirmwareRun::toolBoard() {
    if (m_roles.tool == nullptr) return fail(translated("No tcp board exists"), true, false);
    begin(UpdateFirmwareTask::kToolBoard);
    if (!enterArmBoot(true) || !requestState(kEcMaintenance, true)) return false;
    GlobalValue::s_progress_string = "Update tcp board...";
    return transferBoard(*m_roles.tool, "Tcp board firmware update fail", false);
}

bool FirmwareRun::jointDrives() {
    const int joints = GlobalValue::s_joint_count.load();
    if (joints <= 0 || m_roles.axes.size() < static_cast<std::size_t>(joints))
        return fail(translated("No axis exists"), false, false);
    begin(UpdateFirmwareTask::kJointDrives);
    if (!enterArmBoot(false) || !requestState(kEcMaintenance, false)) return false;
    GlobalValue::s_progress_string = "Update joint servo driver...";
    return transferJoints();
}

bool FirmwareRun::transferJoints() {
    const int joints = GlobalValue::s_joint_count.load();
    const std::string& file = m_images.firmwarePath;
    const std::string& name = m_images.foeName;
    std::vector<int> done(static_cast<std::size_t>(joints), 0);
    std::vector<std::uint32_t> percent(static_cast<std::size_t>(joints), 0);
    std::vector<std::uint32_t> result(static_cast<std::size_t>(joints), 0);
    std::vector<bool> failed(static_cast<std::size_t>(joints), false);
    auto drive = [&](int i) -> EcSlave& { return *m_roles.axes[static_cast<std::size_t>(i)]; };
    for (int i = joints - 1; i >= 0; --i) drive(i).coeFoeDownload(0, file, name, done[i], percent[i]);
    for (int i = joints - 1; i >= 0; --i) {
        const Deadline deadline{std::chrono::seconds(UpdateFirmwareTask::kTransferLimitS)};
        while (done[i] == 0 && !failed[i]) {
            const std::uint32_t rc = drive(i).coeFoeDownload(1, file, name, done[i], percent[i]);
            if (rc == 0 && done[i] == 0 && deadline.expired()) {
                result[i] = v::busdevice::ecresult::kTimeout;
                failed[i] = true;
            } else if (rc != 0) {
                result[i] = rc;
                failed[i] = true;
            }
            setProgress(UpdateFirmwareTask::jointProgress(i, percent[i], joints));
            if (done[i] == 0 && !failed[i]) Deadline::pause();
        }
    }
    for (int i = joints - 1; i >= 0; --i) {
        if (!failed[i]) continue;
        char detail[kDetailBytes];
        std::snprintf(detail, sizeof detail, "%s %i %s, %s", Globalization::T("Axis").c_str(), i + 1,
                      Globalization::T("software update fail").c_str(),
                      Globalization::T(codeText("0x%X", result[i])).c_str());
        return fail(detail, false, true);
    }
    for (int i = joints - 1; i >= 0; --i) drive(i).coeFoeDownload(0, file, name, done[i], percent[i]);
    setProgress(kWriteProgress);
    const std::uint32_t count = static_cast<std::uint32_t>(m_images.eeprom.size());
    for (int i = joints - 1; i >= 0; --i) result[i] = drive(i).eEPRomWrite(m_images.eeprom.data(), count);
    for (int i = 0; i < joints; ++i) {
        if (result[i] == 0) continue;
        char detail[kDetailBytes];
        std::snprintf(detail, sizeof detail, "%s %i %s, %s", Globalization::T("Error occurs during axis").c_str(),
                      i + 1, Globalization::T("software update process").c_str(),
                      Globalization::T(codeText("0x%X", result[i])).c_str());
        return fail(detail, false, true);
    }
    return succeed();
}

bool FirmwareRun::runTarget(std::int32_t type) {
    switch (type) {
        case UpdateFirmwareTask::kCommunicationBoard: return communicationBoard();
        case UpdateFirmwareTask::kSafetyBoard: return safetyBoard();
        case UpdateFirmwareTask::kJointDrives: return jointDrives();
        case UpdateFirmwareTask::kToolBoard: return toolBoard();
        case UpdateFirmwareTask::kReduceBoard: return reduceBoard();
        default: return fail(translated("Unknown target device type"), true, true);
    }
}

}  // namespace

std::string UpdateFirmwareTask::getDescribe() {
    return "UpdateFirmwareTask:type:" + std::to_string(type) + " path:" + describetext::shown(path);
}

void UpdateFirmwareTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::int32_t newType = 0;
    std::string newPath;
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.value() == nullptr) throw std::logic_error("updateFirmware: no \"req\" object");
        if (!req.has("type") || !req.has("path")) throw std::logic_error("updateFirmware: \"type\" or \"path\" missing");
        newType = req.integer("type");
        newPath = req.text("path");
    });
    applyRequestHeader(header);
    type = newType;
    path = newPath;
}

std::vector<std::uint16_t> UpdateFirmwareTask::eepromWords(const std::string& text) {
    std::string body = text;
    const std::size_t open = body.find('{');
    if (open != std::string::npos) body.erase(0, open + 1);
    const std::size_t close = body.rfind('}');
    if (close != std::string::npos) body.erase(close);
    std::string flat;
    flat.reserve(body.size());
    for (char c : body)
        if (c != '\r' && c != '\n') flat.push_back(c);
    std::vector<std::uint8_t> bytes;
    std::size_t from = 0;
    for (std::size_t comma = flat.find(','); comma != std::string::npos && bytes.size() < kEepromMaxItems;
         comma = flat.find(',', from)) {
        const std::string item = flat.substr(from, comma - from);
        bytes.push_back(static_cast<std::uint8_t>(std::strtoul(item.c_str(), nullptr, 16)));
        from = comma + 1;
    }
    std::vector<std::uint16_t> words((bytes.size() + 1) / 2, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        words[i / 2] = static_cast<std::uint16_t>(words[i / 2] | (bytes[i] << (i % 2 == 0 ? 0 : 8)));
    return words;
}

bool UpdateFirmwareTask::readStaging(const std::string& folder, StagedImages& out) {
    out = StagedImages{};
    dirent** list = nullptr;
    const int n = ::scandir(folder.c_str(), &list, nullptr, ::alphasort);
    if (n < 0) return false;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (int i = 0; i < n; ++i) {
        const std::string name = list[i]->d_name;
        std::free(list[i]);
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || !isRegularFile(prefix + name)) continue;
        const std::string extension = name.substr(dot);
        if (extension == ".h") {
            out.eeprom = eepromWords(readHead(prefix + name));
        } else if (extension == ".hex") {
            out.firmwarePath = prefix + name;
            out.foeName = name.substr(0, dot);
        }
    }
    std::free(list);
    return n >= kMinStagingEntries;
}

UpdateFirmwareTask::DeviceRoles UpdateFirmwareTask::sortRoles(const std::vector<EcSlave*>& slaves) {
    DeviceRoles roles;
    for (EcSlave* s : slaves) {
        if (s == nullptr) continue;
        switch (roleOf(s->getEcSlaveType())) {
            case Role::kAxis: roles.axes.push_back(s); break;
            case Role::kSafety: roles.safety = s; break;
            case Role::kIo: roles.io = s; break;
            case Role::kTool: roles.tool = s; break;
            case Role::kReduce: roles.reduce = s; break;
            case Role::kNone: break;
        }
    }
    return roles;
}

std::uint8_t UpdateFirmwareTask::jointProgress(int index, std::uint32_t percent, int joints) {
    if (joints <= 0) return 0;
    const int whole = ((joints - 1 - index) * static_cast<int>(kPercent) + static_cast<int>(percent)) / joints;
    return static_cast<std::uint8_t>(whole * kTransferShare);
}

void UpdateFirmwareTask::run(void*) {
    static const std::vector<EcSlave*> kNoSlaves;
    const std::vector<EcSlave*>* slaves = busSlaves();
    const DeviceRoles roles = sortRoles(slaves != nullptr ? *slaves : kNoSlaves);
    if (!busTakesImages()) {
        setToEnd(Task::Finished);
        return;
    }
    const std::string home = FileSystem::getInstance()->getParentPath();
    std::string package;
    if (!FileOperation::confineToHome(home, path, package) || !isRegularFile(package)) {
        setErrorCode(raiseUpdateError(translated("Firmware update package path invalid")));
        setToEnd(Task::Error);
        return;
    }
    const int robotBefore = GlobalValue::s_state_robot.load();
    GlobalValue::s_state_robot = kRobotUpdate;
    setProgress(0);

    const std::string staging = (home.back() == '/' ? home : home + "/") + kStagingFolder;
    clearStaging(staging);
    ::mkdir(staging.c_str(), 0755);
    std::string why;
    if (ArchiveImport::unpack(package, staging, &why) != ArchiveImport::Result::Done)
        spdlog::warn("firmware update: package {} did not unpack: {}", package, why);

    StagedImages images;
    if (!readStaging(staging, images)) {
        if (SafetyControl* safety = firstSafety()) (void)safety->powerOffBySdo();
        GlobalValue::s_state_robot = kRobotPoweroff;
        const std::string reason = raiseUpdateError(translated("Firmware update files invalid"));
        setErrorCode(why.empty() ? reason : why);
        setToEnd(Task::Error);
        return;
    }
    FirmwareRun update(roles, images);
    update.setRobotStateBefore(robotBefore);
    const bool ok = update.runTarget(type);
    update.restoreManager();
    GlobalValue::s_state_robot = update.robotStateAfter();
    if (!ok) setErrorCode(update.reason());
    setToEnd(ok ? Task::Finished : Task::Error);
}

}  // namespace rc::control
