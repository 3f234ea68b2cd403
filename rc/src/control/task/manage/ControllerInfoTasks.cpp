#include "control/task/manage/ControllerInfoTasks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/PlainFileName.h"
#include "control/filesystem/RequestPaths.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/task/manage/ManageRequest.h"
#include "control/task/manage/SystemFileTasks.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kInstallPluginFailed = 3329;
constexpr const char* kTopologyFolder = "topology";
constexpr const char* kPluginFolder = "plugins_custom";
constexpr const char* kPluginStaging = ".temp";

std::string homeFolder(const char* name) {
    std::string home = FileSystem::getInstance()->getParentPath();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/" + name;
}

// The last "/"-separated component; empty when there is no "/" or the
// path ends with one.
std::string archiveFileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// A regular file inside the home or on a removable medium, in its
// normalised form; else false with the reason in `why`.
bool homeArchive(const std::string& path, std::string& out, std::string& why) {
    if (!RequestPaths::confine(path, RequestPaths::Kind::kArchive, out)) {
        why = RequestPaths::refusal(RequestPaths::Kind::kArchive);
        return false;
    }
    struct stat st {};
    if (::stat(out.c_str(), &st) != 0) why = std::strerror(errno);
    else if (S_ISDIR(st.st_mode)) why = std::strerror(EISDIR);
    else return true;
    return false;
}

// Why a folder step on `folder` failed: what the system says of it now, else
// the title of the record the step raised.
std::string folderProblem(const std::string& folder, const char* title) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    return Globalization::T(title);
}

// The network entries the bus ports are numbered by: the hardware
// description's when the controller has one, else the system settings'
// one-entry list.
std::vector<NetIP> busNetworkList() {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    std::vector<NetIP> list;
    const std::shared_ptr<SystemHardware> hardware = fs->getSystemHardware();
    if (GlobalValue::s_system_hardware.load() && hardware) {
        hardware->getNetworkList(list);
    } else if (const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting()) {
        // An interface that does not exist still names its entry.
        settings->getNetByName(list);
    }
    return list;
}

// The document the bus settings live in, as busNetworkList chooses.
template <class Act>
bool onBusDocument(Act act) {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<SystemHardware> hardware = fs->getSystemHardware();
    if (GlobalValue::s_system_hardware.load() && hardware) {
        act(*hardware);
        return true;
    }
    if (const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting()) {
        act(*settings);
        return true;
    }
    return false;
}

std::int32_t portOf(const std::vector<NetIP>& list, const std::string& physical) {
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k].physical == physical) return static_cast<std::int32_t>(k + 1);
    return 0;
}

}  // namespace

std::string GetVersionTask::getDescribe() {
    return "GetVersionTask:value{software:" + software + ",IO:" + io + ",safety:" + safety + ",servo:" + servo +
           ",flange:" + flange + ",safetyHardware:" + safetyHardware + "}";
}

void GetVersionTask::run(void*) {
    software = GlobalValue::s_softwareVersion;
    io = GlobalValue::s_IOVersion;
    safety = GlobalValue::s_safetyVersion;
    servo = GlobalValue::s_servoVersion;
    flange = GlobalValue::s_flangeVersion;
    safetyHardware = GlobalValue::s_safety_Hardware_Version;
    softwareBuild = GlobalValue::s_softwareBuildVersion;
    setToEnd(Finished);
}

std::string GetVersionTask::toString() {
    return withReplyKeys(Task::toString(), ",\"softwareVersion\":" + jsonQuote(software) +
                                               ",\"IOVersion\":" + jsonQuote(io) +
                                               ",\"safetyVersion\":" + jsonQuote(safety) +
                                               ",\"servoVersion\":" + jsonQuote(servo) +
                                               ",\"flangeVersion\":" + jsonQuote(flange) +
                                               ",\"safetyHardwareVersion\":" + jsonQuote(safetyHardware) +
                                               ",\"softwareBuildVersion\":" + jsonQuote(softwareBuild));
}

template <int Sub>
void ArchivePathTask<Sub>::fromString(const std::string& text) {
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    std::string read = ManageRequest(text).text("path");
    this->applyRequestHeader(header);
    path = std::move(read);
}

template class ArchivePathTask<75>;
template class ArchivePathTask<76>;
template class ArchivePathTask<80>;

void InstallPluginTask::run(void*) {
    const std::string plugins = homeFolder(kPluginFolder);
    const std::string staging = plugins + "/" + kPluginStaging;
    std::string archive;
    std::string why;
    bool ok = homeArchive(path, archive, why);
    if (ok && FileOperation::folerIsExist(staging) != -2) {
        ok = FileOperation::deleteDirectory(staging, true) == 0;
        if (!ok) why = folderProblem(staging, "Delete folder error");
    }
    if (ok && FileOperation::folerIsExist(plugins) == -2) ok = FileOperation::createDirectory(plugins, &why) == 0;
    if (ok) ok = FileOperation::createDirectory(staging, &why) == 0;
    if (ok) ok = ArchiveImport::unpack(archive, staging, &why) == ArchiveImport::Result::Done;
    if (!ok) {
        setErrorCode(why);
        const std::string title = Globalization::T("Install plugin failed");
        const RCError err(0, 1, kInstallPluginFailed, title.c_str(), "", RCError::NONE, true, false, "", 0, false);
        return setToEnd(Error);
    }
    setToEnd(Finished);
}

void UninstallPluginTask::run(void*) {
    const std::string plugins = homeFolder(kPluginFolder);
    std::string folder;
    // Only an entry strictly inside the plugin folder: never the folder
    // itself, never a path that leaves it.
    if (!RequestPaths::confine(path, RequestPaths::Kind::kInHome, folder) ||
        folder.compare(0, plugins.size() + 1, plugins + "/") != 0 ||
        folder.size() <= plugins.size() + 1) {
        setErrorCode("path outside the plugin folder");
        return setToEnd(Error);
    }
    if (FileOperation::deleteDirectory(folder, true) != 0) {
        setErrorCode(folderProblem(folder, "Delete folder error"));
        return setToEnd(Error);
    }
    setToEnd(Finished);
}

void ImportTopologyTask::run(void*) {
    const auto refuse = [this](const std::string& why) {
        setErrorCode(why);
        setToEnd(Error);
    };
    std::string archive;
    std::string why;
    if (!homeArchive(path, archive, why)) return refuse(why);
    // A file's path with a "/" after it.
    const std::string fileName = archiveFileName(path);
    if (fileName.empty()) return refuse(std::strerror(ENOTDIR));
    const std::string topology = homeFolder(kTopologyFolder);
    if (FileOperation::folerIsExist(topology) == -2 && FileOperation::createDirectory(topology, &why) != 0)
        return refuse(why);
    const std::string copy = topology + "/" + fileName;
    // The archive already in the topology folder is unpacked where it is and
    // kept: removing "the copy" would delete the client's own file.
    const bool inPlace = archive == copy;
    if (!inPlace && FileOperation::copyFile(archive, copy, true, &why) != 0) return refuse(why);
    const bool unpacked = ArchiveImport::unpack(copy, topology, &why) == ArchiveImport::Result::Done;
    const bool removed = inPlace || FileOperation::deleteFile(copy, unpacked ? &why : nullptr) == 0;
    if (!unpacked || !removed) return refuse(why);
    setToEnd(Finished);
}

void SetTopologyTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string read = ManageRequest(text).text("name");
    applyRequestHeader(header);
    name = std::move(read);
}

void SetTopologyTask::run(void*) {
    // An empty name is no topology at all, as a new home starts with.
    const char* why = name.empty() ? nullptr : PlainFileName::refusal(name);
    if (why != nullptr) {
        setErrorCode(std::string("not a topology folder name: ") + why);
        return setToEnd(Error);
    }
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<SystemSetting> settings = fs->getSystemSetting();
    if (!settings) return setToEnd(Error);
    settings->setTopology(name);
    // A failed save raises its own file record; the setting holds in memory.
    settings->saveToFile((fs->getUtilPath() + "/system.json").c_str());
    syncFileSystems();
    setToEnd(Finished);
}

void GetControllerTypeTask::run(void*) {
    type = GlobalValue::s_controller_type.load();
    setToEnd(Finished);
}

std::string GetControllerTypeTask::toString() {
    return withReplyKeys(Task::toString(), ",\"type\":" + std::to_string(type));
}

template <int Sub, IndustrialBus Bus>
void SetBusPortTask<Sub, Bus>::fromString(const std::string& text) {
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    const ManageRequest req(text);
    const std::int32_t readPort = req.int32("port");
    const bool readEnable = req.flag("enable");
    this->applyRequestHeader(header);
    port = readPort;
    enable = readEnable;
}

template <int Sub, IndustrialBus Bus>
void SetBusPortTask<Sub, Bus>::run(void*) {
    const std::vector<NetIP> list = busNetworkList();
    if (port < 0 || static_cast<std::size_t>(port) > list.size()) {
        this->setErrorCode("port outside 0 to " + std::to_string(list.size()));
        return this->setToEnd(Task::Error);
    }
    const std::string physical = port == 0 ? std::string() : list[static_cast<std::size_t>(port - 1)].physical;
    const int bus = static_cast<int>(Bus);
    const bool stored = onBusDocument([&](auto& doc) {
        doc.setBusPhysical(bus, physical);
        doc.enableIndustrialBus(bus, enable);
    });
    this->setToEnd(stored ? Task::Finished : Task::Error);
}

template class SetBusPortTask<106, IndustrialBus::Profinet>;
template class SetBusPortTask<107, IndustrialBus::EthernetIp>;

void GetBusPortTask::run(void*) {
    IndustrialBusConfig profinet;
    IndustrialBusConfig ethernet;
    onBusDocument([&](auto& doc) {
        profinet = doc.getIndustriaBusConfig(static_cast<int>(IndustrialBus::Profinet));
        ethernet = doc.getIndustriaBusConfig(static_cast<int>(IndustrialBus::EthernetIp));
    });
    const std::vector<NetIP> list = busNetworkList();
    profinetPort = portOf(list, profinet.physical);
    ethernetPort = portOf(list, ethernet.physical);
    profinetEnable = profinet.enable;
    ethernetEnable = ethernet.enable;
    setToEnd(Finished);
}

std::string GetBusPortTask::toString() {
    return withReplyKeys(Task::toString(), ",\"port\":[" + std::to_string(profinetPort) + "," +
                                               std::to_string(ethernetPort) + "],\"enable\":[" +
                                               (profinetEnable ? "true" : "false") + "," +
                                               (ethernetEnable ? "true" : "false") + "]");
}

void HasManagerTask::run(void*) {
    if (!GlobalValue::s_use_management.load()) {
        exist = 0;
    } else {
        exist = getProcessPidByName(kManagerProcess) != 0 ? 2 : 1;
    }
    setToEnd(Finished);
}

std::string HasManagerTask::toString() {
    return withReplyKeys(Task::toString(), ",\"exist\":" + std::to_string(exist));
}

void GetRCUUIDTask::run(void*) { setToEnd(Finished); }

std::string GetRCUUIDTask::toString() {
    return withReplyKeys(Task::toString(), ",\"id\":" + jsonQuote(GlobalValue::s_uuid));
}

}  // namespace rc::control
