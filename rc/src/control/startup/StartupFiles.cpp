#include "control/startup/StartupFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "control/base/FileSystemSync.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/Project.h"
#include "control/filesystem/RequestPaths.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/filesystem/SystemHardware.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/Globalization.h"
#include "control/base/RCError.h"

namespace rc::control {

std::chrono::milliseconds StartupFiles::s_settle_delay{1000};

namespace {

std::string home() { return FileSystem::getInstance()->getParentPath(); }
std::string util() { return FileSystem::getInstance()->getUtilPath(); }

// Start-up notes go to the process log once it exists, else to stderr.
void note(const std::string& text) {
    if (auto log = spdlog::get("global_logger")) {
        log->warn("{}", text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void settle() {
    syncFileSystems();
    std::this_thread::sleep_for(StartupFiles::s_settle_delay);
}

bool exists(const std::string& path) { return FileOperation::fileIsExist(path) == 0; }

// Beside <model folder>/config while an update replaces it: the new
// configuration being copied, and the present one between the two renames.
constexpr const char* kIncomingConfig = "/.config_incoming";
constexpr const char* kRetiredConfig = "/.config_retired";

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Entry {
    std::string name;
    bool directory;
};

// Entries of a folder in byte order, without "." and ".."; links are not
// reported as folders.
std::vector<Entry> listFolder(const std::string& folder, bool* ok = nullptr) {
    std::vector<Entry> out;
    DIR* dir = ::opendir(folder.c_str());
    if (ok) *ok = dir != nullptr;
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        out.push_back({name, isDirectory(folder + "/" + name)});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

// First file (relative path) of a folder tree whose name satisfies `match`,
// walking each folder in name order and entering a sub-folder where it
// stands. Links are not followed.
bool findFirst(const std::string& root, const std::string& rel, const std::function<bool(const std::string&)>& match,
               std::string& found) {
    const std::string folder = rel.empty() ? root : root + "/" + rel;
    for (const auto& entry : listFolder(folder)) {
        const std::string path = rel.empty() ? entry.name : rel + "/" + entry.name;
        if (entry.directory) {
            if (findFirst(root, path, match, found)) return true;
        } else if (match(entry.name)) {
            found = path;
            return true;
        }
    }
    return false;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Creates `folder` and every missing folder above it inside the home (a
// home made by hand or by an older template may lack the parents); a level
// that cannot be made raises its record and stops the rest.
void createIfMissing(const std::string& folder) {
    if (exists(folder)) return;
    const std::string h = home();
    std::size_t at = folder.compare(0, h.size() + 1, h + "/") == 0 ? h.size() + 1 : 1;
    for (;;) {
        const std::size_t slash = folder.find('/', at);
        const std::string level = folder.substr(0, slash);
        if (!level.empty() && !exists(level) && FileOperation::createDirectory(level) != 0) return;
        if (slash == std::string::npos || slash + 1 >= folder.size()) return;
        at = slash + 1;
    }
}

// Replaces a file or link at `link` by a symbolic link to `target`; the
// folders the link lies in are made when missing (a home without run/dist).
void makeLink(const std::string& link, const std::string& target) {
    createIfMissing(link.substr(0, link.rfind('/')));
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0) note("Cannot create link " + link + " -> " + target);
    syncFileSystems();
}

// The current project's folder, or empty when the settings hold no usable name.
std::string projectFolder() {
    const std::string project = FileSystem::getInstance()->getSystemSetting()->getProject();
    std::string folder;
    if (!DocumentFolders::projectFolder(project, folder)) {
        note("Current project name \"" + project + "\" is not a folder name; link not made");
        return {};
    }
    return folder;
}

}  // namespace

void StartupFiles::checkClearRobotSN() {
    const std::string marker = home() + "/clearRobotSN";
    if (!exists(marker)) return;
    robotSNFileInit();
    FileOperation::deleteFile(marker);
    settle();
}

void StartupFiles::robotSNFileInit() {
    const std::string path = util() + "/robot_sn.json";
    auto sn = FileSystem::getInstance()->getSNSetting();
    sn->readFromFile(path.c_str());
    sn->setSeries("");
    sn->setSn("");
    sn->setFileCode("");
    sn->setType("");
    sn->saveToFile(path.c_str());
}

void StartupFiles::restoreFactorySettings() {
    const std::string h = home();
    const std::string marker = h + "/restoreFactorySettings";
    if (!exists(marker)) return;

    bool listed = false;
    const auto projects = listFolder(h + "/project", &listed);
    if (listed) {
        for (const auto& entry : projects) {
            if (entry.directory && entry.name != "template")
                FileOperation::deleteDirectory(h + "/project/" + entry.name, true);
        }
    }
    for (const auto& entry : listFolder(h + "/logs")) {
        if (entry.name[0] == '.') continue;
        const std::string path = h + "/logs/" + entry.name;
        if (entry.directory) {
            FileOperation::deleteDirectory(path, true);
        } else {
            FileOperation::deleteFile(path);
        }
    }
    robotSNFileInit();
    systemFileInit();
    systemHardwareFileInit();
    FileOperation::copyFolder(h + "/project/template", h + "/project/project_1");
    FileOperation::deleteFile(marker);
    settle();
}

void StartupFiles::systemFileInit() {
    const std::string path = util() + "/system.json";
    auto system = FileSystem::getInstance()->getSystemSetting();
    system->readFromFile(path.c_str());
    system->setProject("project_1");
    system->debug = false;
    system->setTopology("");
    NetIP net = system->getNetIP();
    net.ip = "192.168.1.10";
    net.mask = "255.255.255.0";
    net.gateway = "192.168.1.1";
    net.dhcp = false;
    system->setNetIPConfig(net);
    system->saveToFile(path.c_str());
}

void StartupFiles::systemHardwareFileInit() {
    const std::string path = util() + "/system_hardware.json";
    if (!exists(path)) return;
    auto hardware = FileSystem::getInstance()->getSystemHardware();
    hardware->readFromFile(path.c_str());
    std::vector<NetIP> list;
    hardware->getNetworkList(list);
    int n = 1;
    for (auto& net : list) {
        net.ip = "192.168." + std::to_string(n) + ".10";
        net.mask = "255.255.255.0";
        net.gateway = "192.168." + std::to_string(n) + ".1";
        net.dhcp = false;
        hardware->setNetIPConfig(net);
        ++n;
    }
    hardware->saveToFile(path.c_str());
}

void StartupFiles::checkCurrentProject() {
    auto system = FileSystem::getInstance()->getSystemSetting();
    if (Project::loadable(system->getProject())) return;
    const std::string named = RequestPaths::printable(system->getProject());
    const std::string first = Project::firstLoadable();
    if (first.empty()) {
        note("Current project \"" + named + "\" cannot be loaded and no other project can");
        return;
    }
    fsdetail::raiseFileError(Project::kMissingError, "Project not exist",
                             named + fsdetail::tr(": started with project ") + first, true);
    note("Current project \"" + named + "\" cannot be loaded; starting with \"" + first + "\"");
    system->startWithProject(first);
    system->saveToFile((util() + "/system.json").c_str());
    syncFileSystems();
}

void StartupFiles::updateProject() {
    const std::string h = home();
    const std::string drop = h + "/update/project_update";
    createIfMissing(drop);
    if (!exists(drop)) return;

    std::string archiveRel;
    if (!findFirst(drop, "", [](const std::string& n) { return endsWith(n, ".tar.gz"); }, archiveRel)) return;
    const std::string archive = drop + "/" + archiveRel;
    const std::string name = archiveRel.substr(0, archiveRel.size() - 7);
    std::string unpacked;
    if (!DocumentFolders::confinedName(drop, name, unpacked)) {
        // a project is one folder of <home>/project: an archive in a sub-folder
        // (or named only ".tar.gz") names none
        note("Project archive " + archiveRel + " does not name a project; left in place");
        return;
    }

    if (exists(unpacked)) {
        if (isDirectory(unpacked)) FileOperation::deleteDirectory(unpacked, true);
        else FileOperation::deleteFile(unpacked);
    }
    if (FileOperation::createDirectory(unpacked) != 0) return;
    if (FileOperation::importCompressedFile(archive, unpacked) != 0) {
        // refused or broken archive: the current project stays as it is
        FileOperation::deleteDirectory(unpacked, true);
        note("Project archive " + archiveRel + " cannot be unpacked; left in place");
        return;
    }

    createIfMissing(h + "/backup");
    std::string backup;
    std::string project;
    if (!DocumentFolders::confinedName(h + "/backup", name, backup) || !DocumentFolders::projectFolder(name, project)) {
        FileOperation::deleteDirectory(unpacked, true);
        note("Project " + name + " leads out of the project or backup folder; update not applied");
        return;
    }
    if (isDirectory(backup)) FileOperation::deleteDirectory(backup, true);
    if (exists(project) && FileOperation::renameDirectory(project, backup) != 0) {
        FileOperation::deleteDirectory(unpacked, true);
        note("Project " + name + " cannot be moved to the backup folder; update not applied");
        return;
    }
    FileOperation::renameDirectory(unpacked, project);
    FileOperation::deleteFile(archive);
    syncFileSystems();
}

void StartupFiles::updateRobotSn() {
    const std::string drop = home() + "/update/sn_update";
    if (!isDirectory(drop)) return;
    std::string found;
    if (findFirst(drop, "", [](const std::string& n) { return n == "robot_sn.json"; }, found) &&
        found == "robot_sn.json") {
        const std::string target = util() + "/robot_sn.json";
        if (exists(target)) FileOperation::deleteFile(target);
        if (FileOperation::copyFile(drop + "/robot_sn.json", target, true) == 0)
            FileOperation::deleteFile(drop + "/robot_sn.json");
    }
    syncFileSystems();
}

void StartupFiles::updateRobotConfig() {
    const std::string u = util();
    const std::string configName = FileSystem::getInstance()->getSNSetting()->getConfigName();
    std::string cfg;
    if (!DocumentFolders::configFolder(configName, cfg)) {
        note("Robot configuration name \"" + configName + "\" is not a folder name; configuration not updated");
        return;
    }
    if (!exists(cfg)) {
        FileOperation::createDirectory(cfg);
        FileOperation::copyFile(u + "/eni.xml", cfg + "/eni.xml", true);
        FileOperation::copyFile(u + "/name_map.xml", cfg + "/name_map.xml", true);
        FileOperation::createDirectory(cfg + "/config");
    }

    // A start cut off between the two renames below finds the present
    // configuration under its retired name; an unfinished copy is dropped.
    if (!isDirectory(cfg + "/config") && isDirectory(cfg + kRetiredConfig))
        FileOperation::renameDirectory(cfg + kRetiredConfig, cfg + "/config");
    for (const char* left : {kIncomingConfig, kRetiredConfig}) {
        if (isDirectory(cfg + left)) FileOperation::deleteDirectory(cfg + left, true);
    }

    const std::string drop = home() + "/update/sn_update";
    if (!isDirectory(drop)) return;
    std::string archiveRel;
    if (!findFirst(drop, "", [](const std::string& n) { return endsWith(n, ".tar.gz"); }, archiveRel)) return;
    const std::string archive = drop + "/" + archiveRel;

    // Unpacked aside so that a broken or refused archive never costs the
    // robot its present configuration.
    const std::string staging = drop + "/.config_unpack";
    if (isDirectory(staging)) FileOperation::deleteDirectory(staging, true);
    if (FileOperation::createDirectory(staging) != 0) return;
    if (FileOperation::importCompressedFile(archive, staging) != 0 || !isDirectory(staging + "/config")) {
        FileOperation::deleteDirectory(staging, true);
        note("Robot configuration archive " + archiveRel + " cannot be used; left in place");
        return;
    }
    // The new configuration is made complete beside the present one before
    // anything of that goes: a full disk or a failed copy leaves the robot
    // its present configuration and the archive for the next start.
    const std::string present = cfg + "/config";
    const std::string incoming = cfg + kIncomingConfig;
    const std::string retired = cfg + kRetiredConfig;
    const auto giveUp = [&](const std::string& why) {
        if (isDirectory(incoming)) FileOperation::deleteDirectory(incoming, true);
        FileOperation::deleteDirectory(staging, true);
        syncFileSystems();
        note("Robot configuration archive " + archiveRel + " " + why +
             "; the present configuration is kept and the archive left for the next start");
    };
    if (FileOperation::copyFolder(staging + "/config", incoming) != 0) return giveUp("cannot be copied into place");
    syncFileSystems();
    if (isDirectory(present) && FileOperation::renameDirectory(present, retired) != 0)
        return giveUp("cannot replace the present configuration");
    if (FileOperation::renameDirectory(incoming, present) != 0) {
        if (isDirectory(retired)) FileOperation::renameDirectory(retired, present);
        return giveUp("cannot be moved into place");
    }
    if (isDirectory(retired)) FileOperation::deleteDirectory(retired, true);
    FileOperation::deleteDirectory(staging, true);
    FileOperation::deleteFile(archive);
    syncFileSystems();
}

void StartupFiles::initRobotSN() {
    updateRobotSn();
    const std::string path = util() + "/robot_sn.json";
    auto sn = FileSystem::getInstance()->getSNSetting();
    try {
        sn->readFromFile(path.c_str());
    } catch (...) {
        RCError err(0, 0, 0, Globalization::T("Robot sn parse error").c_str(), "", RCError::PAUSE, true, false, "", 0,
                    false);
        sn->setSeries("");
        sn->setSn("");
        sn->setType("");
        sn->setFileCode("");
    }
    GlobalValue::init_type = sn->type();
    // The identity is entered meanwhile through the user interface, whose
    // servers already run.
    while (sn->type().empty() || sn->sn().empty()) {
        if (GlobalValue::s_shutdown.load()) return;
        GlobalValue::s_restore_power_on = true;
        std::this_thread::sleep_for(s_settle_delay);
    }
    sn->saveToFile(path.c_str());
    updateRobotConfig();
}

void StartupFiles::createPluginsLink() {
    const std::string h = home();
    makeLink(h + "/run/dist/" + FileOperation::kPluginsLink, h + "/plugins_custom");
}

void StartupFiles::createWorkcellLink() {
    const std::string project = projectFolder();
    if (project.empty()) return;
    createIfMissing(project + "/workcell/mesh/external");
    makeLink(home() + "/run/dist/" + FileOperation::kMeshLink, project + "/workcell/mesh/");
}

void StartupFiles::createPluginsProgLink() {
    const std::string project = projectFolder();
    if (project.empty()) return;
    // Relative, so that the link a copy, export or import of the project
    // carries still leads into that project.
    if (!ProjectProgram::makePluginLink(project))
        note("Cannot create link " + project + "/" + ProjectProgram::kProgramFolder + "/" + ProjectProgram::kPluginLink);
}

void StartupFiles::createResourceLink() {
    const std::string h = home();
    createIfMissing(h + "/dist_resource/");
    makeLink(h + "/run/dist/" + FileOperation::kResourceLink, h + "/dist_resource/");
}

}  // namespace rc::control
