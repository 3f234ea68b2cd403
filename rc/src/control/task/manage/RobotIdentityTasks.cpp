#include "control/task/manage/RobotIdentityTasks.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <vector>

#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/RequestPaths.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/filesystem/WifiConfig.h"
#include "control/task/DescribeText.h"
#include "control/task/RobotService.h"
#include "control/task/io/ToolBoardTasks.h"
#include "control/task/manage/ManageRequest.h"
#include "control/task/manage/SystemFileTasks.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kSnFileNameMismatch = 2827;
constexpr std::uint32_t kUnzipArmConfigError = 2826;
constexpr const char* kConfigFolder = "config";

std::atomic<ImportArmConfigTask::Submit> s_import_submit{nullptr};

std::string homeDirectory() {
    std::string home = FileSystem::getInstance()->getParentPath();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::string afterLastSlash(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Raises the record; its reason, the task's error text.
std::string raiseRecord(std::uint32_t category, std::uint32_t number, const char* title, const char* detail,
                        RCError::RcEvent event) {
    const std::string t = Globalization::T(title);
    const std::string d = detail[0] == '\0' ? std::string() : Globalization::T(detail);
    return RCError(0, category, number, t.c_str(), d.c_str(), event, true, false, "", 0, false).reason();
}

// Creates <home>/update and its sn_update folder as needed.
bool makeStaging(const std::string& staging) {
    const std::string parent = staging.substr(0, staging.rfind('/'));
    if (FileOperation::folerIsExist(parent) == -2 && FileOperation::createDirectory(parent) != 0) return false;
    if (FileOperation::folerIsExist(staging) == -2 && FileOperation::createDirectory(staging) != 0) return false;
    return FileOperation::folerIsExist(staging) == 0;
}

void removeStaged(const std::string& staging, const std::string& archiveName) {
    for (const std::string& name : {archiveName, std::string(ImportArmConfigTask::kIdentityFile)}) {
        const std::string file = staging + "/" + name;
        if (FileOperation::fileIsExist(file) == 0) FileOperation::deleteFile(file);
    }
}

// Everything inside the staging folder, the folder itself kept.
void emptyStaging(const std::string& staging) {
    std::vector<std::string> names;
    FileOperation::requestFileList(staging, names);
    for (const std::string& name : names) {
        const std::string entry = staging + "/" + name;
        if (FileOperation::folerIsExist(entry) == 0) {
            FileOperation::deleteDirectory(entry, false);
        } else {
            FileOperation::deleteFile(entry);
        }
    }
}

bool identityUsable(const std::string& file) {
    SNSetting identity;
    try {
        identity.readFromFile(file.c_str());
    } catch (const std::exception&) {
        return false;
    }
    return !identity.sn().empty() && !identity.type().empty();
}

int submitBlocking(const std::shared_ptr<Task>& task) {
    const int answer = RobotService::call(task, Task::Internal, -1, -1);
    // A refusal answers at once with its end state; an admitted blocking
    // task has ended when the call returns.
    return task->isEnded() ? task->getTaskState() : answer;
}

}  // namespace

std::string SetControllerSNTask::accessPointName(const std::string& sn) {
    const std::size_t from = sn.size() > kAccessPointSnChars ? sn.size() - kAccessPointSnChars : 0;
    return kAccessPointPrefix + sn.substr(from);
}

void SetControllerSNTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string read = ManageRequest(text).text("sn");
    applyRequestHeader(header);
    sn = std::move(read);
}

bool SetControllerSNTask::checkValid() { return sn.size() <= kMaxSnBytes && WifiConfig::validText(sn); }

void SetControllerSNTask::run(void*) {
    if (!checkValid()) return setToEnd(Error);
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::string util = fs->getUtilPath();
    const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting();
    if (settings) settings->controller_sn = sn;

    ConfiWifi wifi;
    const std::shared_ptr<SystemHardware> hardware = fs->getSystemHardware();
    const bool onHardware = GlobalValue::s_system_hardware.load() && hardware;
    if (onHardware) {
        wifi = hardware->getWifiConfig();
    } else if (settings) {
        wifi = settings->getWifiConfig();
    }
    wifi.name = accessPointName(sn);
    // The saves report their own failures; the task ends 4 regardless.
    if (onHardware) {
        hardware->setWifiConfig(wifi);
        hardware->saveToFile((util + "/system_hardware.json").c_str());
    } else if (settings) {
        settings->setWifiConfig(wifi);
    }
    if (const std::shared_ptr<WifiConfig> access = fs->getWifiConfig()) {
        access->setWifiName(wifi);
        access->saveToFile((util + "/" + WifiConfig::kFileName).c_str());
    }
    if (settings) settings->saveToFile((util + "/system.json").c_str());
    setToEnd(Finished);
}

void GetControllerSNTask::run(void*) {
    const std::shared_ptr<SystemSetting> settings = FileSystem::getInstance()->getSystemSetting();
    sn = settings ? settings->controller_sn : std::string();
    setToEnd(Finished);
}

std::string GetControllerSNTask::toString() { return withReplyKeys(Task::toString(), ",\"sn\":" + jsonQuote(sn)); }

void ClearRobotSNTask::run(void*) {
    setToEnd(FileOperation::saveFile(homeDirectory() + "/" + kMarker, "") == 0 ? Finished : Error);
}

void ImportArmConfigTask::setSubmit(Submit submit) { s_import_submit.store(submit); }

std::string ImportArmConfigTask::getDescribe() {
    return "ImportArmConfigTask:{path_config:" + describetext::shown(path_config) +
           ",path_sn:" + describetext::shown(path_sn) + ",sync:" + (sync ? "1" : "0") + "}";
}

void ImportArmConfigTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readConfig = req.text("path_config");
    std::string readSn = req.text("path_sn");
    const bool readSync = req.flag("sync");
    applyRequestHeader(header);
    path_config = std::move(readConfig);
    path_sn = std::move(readSn);
    sync = readSync;
}

void ImportArmConfigTask::run(void*) {
    if (afterLastSlash(path_sn) != kIdentityFile) {
        setErrorCode(raiseRecord(1, kSnFileNameMismatch, "Robot sn file name mismatch", "", RCError::NONE));
        return setToEnd(Error);
    }
    const std::string archiveName = afterLastSlash(path_config);
    if (archiveName.empty() || archiveName == "." || archiveName == ".." || archiveName == kIdentityFile) {
        setErrorCode("path_config names no archive file");
        return setToEnd(Error);
    }
    const std::string staging = homeDirectory() + "/" + kStaging;
    const StateTask staged = stage(staging, archiveName);
    if (staged != Finished || !sync) return setToEnd(staged);
    setToEnd(synchronize(staging, staging + "/" + archiveName));
}

// Steps 1 to 6: the files copied, the identity checked, the archive's
// config folder proven and removed again.
Task::StateTask ImportArmConfigTask::stage(const std::string& staging, const std::string& archiveName) {
    std::string archiveSource;
    std::string identitySource;
    // Both come from the home or from a removable medium, where the arm's
    // files are delivered together.
    if (!RequestPaths::confine(path_config, RequestPaths::Kind::kArchive, archiveSource) ||
        !RequestPaths::confine(path_sn, RequestPaths::Kind::kArchive, identitySource)) {
        setErrorCode(RequestPaths::refusal(RequestPaths::Kind::kArchive));
        return Error;
    }
    if (!makeStaging(staging)) return Error;
    const std::string archive = staging + "/" + archiveName;
    const std::string identity = staging + "/" + kIdentityFile;
    std::string why;
    if (FileOperation::copyFile(archiveSource, archive, true, &why) != 0 ||
        FileOperation::copyFile(identitySource, identity, true, &why) != 0) {
        setErrorCode(why);
        removeStaged(staging, archiveName);
        return Error;
    }
    if (!identityUsable(identity)) {
        setErrorCode(raiseRecord(0, 0, "Robot sn parse error", "", RCError::PAUSE));
        removeStaged(staging, archiveName);
        return Error;
    }
    const std::string config = staging + "/" + kConfigFolder;
    // A config folder left by an earlier import proves nothing of this one.
    if (FileOperation::folerIsExist(config) == 0) FileOperation::deleteDirectory(config, false);
    ArchiveImport::unpack(archive, staging);
    syncFileSystems();
    if (FileOperation::folerIsExist(config) != 0) {
        emptyStaging(staging);
        setErrorCode(raiseRecord(1, kUnzipArmConfigError, "import compressed file error",
                                 "Unzip robot parameter files failed", RCError::NONE));
        return Error;
    }
    FileOperation::deleteDirectory(config, false);
    syncFileSystems();
    return Finished;
}

// Step 8: the configuration unpacked again and written to the arm's tool
// board; the import's end is the transfer's.
Task::StateTask ImportArmConfigTask::synchronize(const std::string& staging, const std::string& archive) {
    if (ArchiveImport::unpack(archive, staging) != ArchiveImport::Result::Done) return Error;
    syncFileSystems();
    auto transfer = std::make_shared<SynchronizeRobotParamTask>();
    transfer->type = SynchronizeRobotParamTask::kWriteGivenFiles;
    transfer->config_path = staging + "/" + kConfigFolder;
    transfer->sn_path = staging + "/" + kIdentityFile;
    transfer->block.store(Block);
    const Submit submit = s_import_submit.load();
    const int end = submit ? submit(transfer) : submitBlocking(transfer);
    return end == Finished ? Finished : Error;
}

void SetRobotStructureTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readType = req.text("type");
    std::string readSn = req.text("sn");
    applyRequestHeader(header);
    type = std::move(readType);
    sn = std::move(readSn);
}

void SetRobotStructureTask::run(void*) {
    if (const std::shared_ptr<SNSetting> identity = FileSystem::getInstance()->getSNSetting()) {
        identity->setType(type);
        identity->setSn(sn);
    }
    setToEnd(Finished);
}

void GetRobotStructureTask::run(void*) {
    if (const std::shared_ptr<SNSetting> identity = FileSystem::getInstance()->getSNSetting()) {
        series = identity->series();
        type = identity->type();
        sn = identity->sn();
        ext = identity->ext();
    }
    setToEnd(Finished);
}

std::string GetRobotStructureTask::toString() {
    return withReplyKeys(Task::toString(), ",\"series\":" + jsonQuote(series) + ",\"type\":" + jsonQuote(type) +
                                               ",\"sn\":" + jsonQuote(sn) + ",\"ext\":" + jsonQuote(ext));
}

}  // namespace rc::control
