#include "control/task/param/UpdateRobotSoftwareTask.h"

#include <dirent.h>
#include <sys/stat.h>

#include <rapidjson/document.h>

#include "common/JsonParse.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/SNSetting.h"
#include "control/task/RobotService.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/param/UpdateFirmwareTask.h"
#include "control/task/power/PowerOffbySdoTask.h"
#include "control/task/power/PowerOnTask.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

constexpr std::uint8_t kDoneProgress = 100;
constexpr std::size_t kDetailBytes = 256;

// The four boards a package may carry firmware for, in the order of the
// version list's permission flags.
enum Board { kToolBoard, kServo, kIoBoard, kSafetyBoard, kBoardCount };

// Roles by the exact name up to the first ".".
struct RoleRow {
    const char* stem;
    Board board;
    std::int32_t target;
};
constexpr RoleRow kRoles[] = {
    {"safety", kSafetyBoard, UpdateFirmwareTask::kSafetyBoard},
    {"ioboard", kIoBoard, UpdateFirmwareTask::kCommunicationBoard},
    {"servo", kServo, UpdateFirmwareTask::kJointDrives},
    {"end", kToolBoard, UpdateFirmwareTask::kToolBoard},
};

const RoleRow* roleOf(const std::string& fileName) {
    const std::string stem = fileName.substr(0, fileName.find('.'));
    for (const RoleRow& r : kRoles)
        if (stem == r.stem) return &r;
    return nullptr;
}

// A version list member and the current version it is compared with.
struct VersionRow {
    const char* group;
    const char* member;
    const std::string* current;
    Board board;
};
const VersionRow kVersionRows[] = {
    {"software_version", "safety", &GlobalValue::s_safetyVersion, kSafetyBoard},
    {"software_version", "ioboard", &GlobalValue::s_IOVersion, kIoBoard},
    {"software_version", "servo", &GlobalValue::s_servoVersion, kServo},
    {"software_version", "tcpboard", &GlobalValue::s_flangeVersion, kToolBoard},
    {"hardware_version", "safety", &GlobalValue::s_safety_Hardware_Version, kSafetyBoard},
    {"hardware_version", "ioboard", &GlobalValue::s_IO_Hardware_Version, kIoBoard},
};

// One board's firmware step: its target, the error detail of a failure.
struct BoardStep {
    Board board;
    std::int32_t target;
    const char* failure;
};
constexpr BoardStep kBeforePowerOff[] = {
    {kToolBoard, UpdateFirmwareTask::kToolBoard, "Update tcp board fail"},
    {kServo, UpdateFirmwareTask::kJointDrives, "Update servo fail"},
};
constexpr BoardStep kAfterPowerOff[] = {
    {kIoBoard, UpdateFirmwareTask::kCommunicationBoard, "Update ioboard fail"},
    {kSafetyBoard, UpdateFirmwareTask::kSafetyBoard, "Update safety board fail"},
};

// Returns the record's reason, which the task answers with.
std::string raiseSoftwareError(const char* step) {
    char detail[kDetailBytes];
    std::snprintf(detail, sizeof detail, "%s", Globalization::T(step).c_str());
    const std::string title = Globalization::T("Update robot software fail");
    return RCError(0, UpdateRobotSoftwareTask::kErrorCategory, UpdateRobotSoftwareTask::kErrorNumber, title.c_str(),
                   detail, RCError::PAUSE, true, false, "", 0, false)
        .reason();
}

bool isRegularFile(const std::string& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names in `folder`, in name order, without "." and "..".
std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    dirent** list = nullptr;
    const int n = ::scandir(folder.c_str(), &list, nullptr, ::alphasort);
    for (int i = 0; i < n; ++i) {
        const std::string name = list[i]->d_name;
        std::free(list[i]);
        if (name != "." && name != "..") names.push_back(name);
    }
    if (n >= 0) std::free(list);
    return names;
}

// Everything inside the staging folder but `keep` (links are removed, never
// followed).
void clearStaging(const std::string& folder, const std::string& keep) {
    for (const std::string& name : listFolder(folder)) {
        if (name == keep) continue;
        std::error_code ec;
        std::filesystem::remove_all(folder + name, ec);
    }
}

int submitBlocking(const std::shared_ptr<Task>& task) {
    task->block.store(Task::Block);
    return RobotService::call(task, Task::Internal, -1, -1);
}

bool ended(int state, bool stoppedCounts) {
    return state == Task::Finished || (stoppedCounts && state == Task::Interrupt);
}

// What a ".updatePro" installation works with.
class Installation {
public:
    explicit Installation(std::string staging) : m_staging(std::move(staging)) {
        for (bool& f : m_allowed) f = true;
    }
    // Null on success, else the failing step's detail.
    const char* run();

private:
    void readVersionList();
    void assignRoles(const std::vector<std::string>& names);
    const char* updateBoard(const BoardStep& step);
    const char* copyNetworkDescription();

    std::string m_staging;
    bool m_allowed[kBoardCount];
    std::string m_file[kBoardCount];  // names in the staging folder; empty: none
    bool m_network = false;
    bool m_versionList = false;
};

void Installation::readVersionList() {
    const std::string file = m_staging + UpdateRobotSoftwareTask::kVersionList;
    std::string text;
    if (FileOperation::loadFile(file, text) == 0) {
        rapidjson::Document doc;
        const bool parsed = static_cast<bool>(v::common::parseJson(doc, text.data(), text.size()));
        for (const VersionRow& row : kVersionRows) {
            if (!parsed || !doc.IsObject()) break;
            const auto group = doc.FindMember(row.group);
            if (group == doc.MemberEnd() || !group->value.IsObject()) continue;
            const auto member = group->value.FindMember(row.member);
            if (member == group->value.MemberEnd()) continue;
            // a member that is not a text allows nothing
            if (!member->value.IsString() || !UpdateRobotSoftwareTask::isUpgrade(member->value.GetString(), *row.current))
                m_allowed[row.board] = false;
        }
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

void Installation::assignRoles(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!isRegularFile(m_staging + name)) continue;
        if (name == UpdateRobotSoftwareTask::kVersionList) m_versionList = true;
        if (name == "eni.xml" || name == "name_map.xml") m_network = true;
        if (const RoleRow* r = roleOf(name)) m_file[r->board] = name;
    }
}

const char* Installation::updateBoard(const BoardStep& step) {
    if (!m_allowed[step.board] || m_file[step.board].empty()) return nullptr;
    if (step.board == kServo) RTT::os::Clock::sleepFor(std::chrono::seconds(UpdateRobotSoftwareTask::kServoPauseS));
    auto task = std::make_shared<UpdateFirmwareTask>();
    task->type = step.target;
    task->path = m_staging + m_file[step.board];
    if (!ended(submitBlocking(task), false) || task->getTaskState() != Task::Finished) return step.failure;
    std::error_code ec;
    std::filesystem::remove(m_staging + m_file[step.board], ec);
    return nullptr;
}

const char* Installation::copyNetworkDescription() {
    if (!m_network) return nullptr;
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    std::shared_ptr<SNSetting> sn = fs->getSNSetting();
    const std::string target = fs->getUtilPath() + "/" + (sn ? sn->getConfigName() : std::string()) + "/eni.xml";
    if (!isRegularFile(m_staging + "eni.xml") || FileOperation::copyFile(m_staging + "eni.xml", target, true) != 0)
        return "Update eni file fail";
    std::error_code ec;
    std::filesystem::remove(m_staging + "eni.xml", ec);
    return nullptr;
}

const char* Installation::run() {
    const int powerOn = submitBlocking(std::make_shared<PowerOnTask>());
    if (!ended(powerOn, true)) return "Robot power on fail";
    GlobalValue::s_progress_string = "Check software update list...";
    const std::vector<std::string> names = listFolder(m_staging);
    assignRoles(names);
    if (m_versionList) readVersionList();
    for (const BoardStep& step : kBeforePowerOff)
        if (const char* failure = updateBoard(step)) return failure;
    if (!ended(submitBlocking(std::make_shared<PowerOffbySdoTask>()), true)) return "Robot power off fail";
    for (const BoardStep& step : kAfterPowerOff)
        if (const char* failure = updateBoard(step)) return failure;
    if (const char* failure = copyNetworkDescription()) return failure;
    GlobalValue::s_progress_string = "Update successfully...";
    GlobalValue::s_progress.store(kDoneProgress);
    return nullptr;
}

std::string extensionOf(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

}  // namespace

void UpdateRobotSoftwareTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string newPath;
    readRequestObject(text, [&](const MoveRequest& req) {
        if (req.value() != nullptr) newPath = req.text("path");
    });
    applyRequestHeader(header);
    path = newPath;
}

std::int32_t UpdateRobotSoftwareTask::firmwareTarget(const std::string& fileName) {
    const RoleRow* r = roleOf(fileName);
    return r == nullptr ? 0 : r->target;
}

void UpdateRobotSoftwareTask::parseVersionString(const std::string& text, std::int8_t out[3]) {
    auto number = [](const std::string& s) { return static_cast<std::int8_t>(std::strtol(s.c_str(), nullptr, 10) & 0xFF); };
    auto afterLastDot = [](const std::string& s) {
        const std::size_t dot = s.rfind('.');
        return dot == std::string::npos ? s : s.substr(dot + 1);
    };
    const std::size_t v = text.find('V');
    out[0] = number(v == std::string::npos ? text : text.substr(v + 1));
    const std::size_t last = text.rfind('.');
    out[1] = number(afterLastDot(last == std::string::npos ? text : text.substr(0, last)));
    out[2] = number(afterLastDot(text));
}

bool UpdateRobotSoftwareTask::isUpgrade(const std::string& listed, const std::string& current) {
    std::int8_t l[3], c[3];
    parseVersionString(listed, l);
    parseVersionString(current, c);
    if (l[0] != c[0] || l[1] < c[1]) return false;
    return l[1] != c[1] || l[2] > c[2];
}

void UpdateRobotSoftwareTask::run(void*) {
    const std::string home = FileSystem::getInstance()->getParentPath();
    const std::string staging = (home.empty() || home.back() == '/' ? home : home + "/") + kStagingFolder;
    std::string package;
    const bool inside = FileOperation::confineToHome(home, path, package);
    const std::filesystem::path packagePath = std::filesystem::path(package).lexically_normal();
    // A package lying directly in the staging folder stays there.
    const bool staged =
        inside && packagePath.parent_path() == std::filesystem::path(staging).lexically_normal().parent_path();
    std::error_code ec;
    std::filesystem::create_directories(staging, ec);
    clearStaging(staging, staged ? packagePath.filename().string() : std::string());
    GlobalValue::s_progress.store(0);
    GlobalValue::s_progress_string = "";

    const std::string kind = extensionOf(path);
    if (!inside || (kind != ".update" && kind != ".updatePro")) {
        setErrorCode(raiseSoftwareError("Invalid update package"));
        setToEnd(Task::Error);
        return;
    }
    if (kind == ".update") {
        if (!staged && (!isRegularFile(package) ||
                        FileOperation::copyFile(package, staging + packagePath.filename().string(), true) != 0)) {
            setErrorCode(raiseSoftwareError("Copy software file error"));
            setToEnd(Task::Error);
            return;
        }
        GlobalValue::s_progress.store(kDoneProgress);
        setToEnd(Task::Finished);
        return;
    }
    // A refused archive writes nothing, and nothing of it may be installed.
    std::string why;
    if (!isRegularFile(package)) {
        why = "the package is not a regular file";
    } else if (ArchiveImport::unpack(package, staging, &why) == ArchiveImport::Result::Done &&
               listFolder(staging).empty()) {
        why = "the package holds no files";
    }
    if (!why.empty()) {
        setErrorCode(why);
        raiseSoftwareError("Update files invalid");
        setToEnd(Task::Error);
        return;
    }
    const int before = GlobalValue::s_state_robot.load();
    GlobalValue::s_state_robot = robot_state::kUpdate;
    Installation installation(staging);
    const char* failure = installation.run();
    GlobalValue::s_state_robot =
        before > robot_state::kPoweroff || before == robot_state::kUpdate ? robot_state::kPoweroff : before;
    if (failure != nullptr) {
        setErrorCode(raiseSoftwareError(failure));
        setToEnd(Task::Error);
        return;
    }
    setToEnd(Task::Finished);
}

}  // namespace rc::control
