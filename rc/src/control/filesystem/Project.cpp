/*
 * Manages project folders by running cp, rm and tar on them and keeps a set of known names beside
 * the disk. An operation that changes the folders first resolves the name to a confined path and
 * checks it, then changes the disk, flushes it, and only then updates the set, so a failure leaves
 * the set without the change. The mutex covers just the set and is released while tools run.
 * Choosing a loadable project and exporting one bypass the set and look at the disk.
 */
#include "control/filesystem/Project.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/filesystem/SNSetting.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace rc::control {

using fsdetail::tr;

namespace {

constexpr mode_t kProjectFolderMode = 0755;
// The model folder every controller ships with, used when the configured
// model has no safety file of its own.
constexpr char kFallbackSafetyModel[] = "tnv10";

// The record's detail is the reason a caller is given.
int raise(std::uint32_t number, const char* title, const std::string& detail, std::string* reason = nullptr) {
    if (reason != nullptr) *reason = detail;
    // The returned code combines category and number: for kAddError it is 1 << 16 | 513 = 66049,
    // never 0, so callers can test for success with 0.
    return static_cast<int>(fsdetail::raiseFileError(number, title, detail));
}

// lstat does not follow links, so a symbolic link to a folder does not count as a folder.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Also true for a dangling link, which a check that follows links would report as absent although
// the name is taken.
bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isFolderEntry(const std::string& folder, const dirent* e) {
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    return isFolder(folder + "/" + e->d_name);  // file systems that do not report the type
}

// Every sub-folder of `folder` in listing order; false when it cannot be opened.
bool listFolders(const std::string& folder, std::vector<std::string>& names) {
    // Names are appended to the vector, so callers pass an empty one.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* e = ::readdir(dir)) {
        // Copied at once, because the entry readdir returns may be overwritten by the next call.
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (isFolderEntry(folder, e)) names.push_back(n);
    }
    ::closedir(dir);
    return true;
}

bool run(const std::vector<std::string>& args) { return runProgram(args) == 0; }

// The default safety file of the controller type for a new project, or
// nothing for a type without one. The source follows the model folder, then
// the model's safety template, then the stock template.
bool defaultSafetySource(std::string& file, std::string& source) {
    // Read once, so that one value decides the file name even if another thread changes the type
    // meanwhile.
    const int type = GlobalValue::s_controller_type.load();
    if (type == 0) {
        file = "safety.json";
    } else if (type == 1 || type == 2) {
        file = "safety_2.json";
    } else {
        return false;
    }
    auto fs = FileSystem::getInstance();
    const std::string model = fs->getSNSetting()->getConfigName();
    std::string folder;
    if (DocumentFolders::configFolder(model, folder) && FileOperation::confinePath(folder, "config/" + file, source) &&
        FileOperation::fileIsExist(source) == 0)
        return true;
    if (DocumentFolders::safetyTemplateFolder(model, folder) &&
        FileOperation::confinePath(folder, "config/" + file, source) && FileOperation::fileIsExist(source) == 0)
        return true;
    // The last choice is returned without looking whether it exists; if it does not, the caller's
    // cp fails and the project keeps the file it was copied with.
    source = fs->getParentPath() + "/safety_template/" + kFallbackSafetyModel + "/" + file;
    return true;
}

}  // namespace

std::shared_ptr<Project> FileSystem::newProject() { return std::make_shared<Project>(); }
std::shared_ptr<Project> FileSystem::getProject() { return m_project; }

void Project::toDom(rapidjson::Document&) {}
void Project::fromDom(rapidjson::Document&) {}
// Reports success without writing, so a caller that saves every document does not see an error
// here.
int Project::saveToFile(const char*) { return 0; }
void Project::readFromFile(const char*) {}

// Does nothing while the home is unchanged, which makes it cheap to call before each use of the
// set. After a change of home the old names are dropped, as they belong to other folders.
void Project::fillCache(const std::string& home) {
    if (m_cache_home == home) return;
    std::vector<std::string> names;
    listFolders(home + "/project", names);
    m_names.clear();
    m_names.insert(names.begin(), names.end());
    m_cache_home = home;
}

// The lock ends with this call, so an operation can ask here and then run its tool without holding
// the mutex.
bool Project::cached(const std::string& home, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    fillCache(home);
    return m_names.count(name) != 0;
}

int Project::addProject(const std::string& templateName, const std::string& name, std::string* reason) {
    const char* title = "Add project error";
    const std::string home = FileSystem::getInstance()->getParentPath();
    const std::string failed = tr("Add folder failed:") + name;
    std::string from;
    std::string to;
    // Both names are resolved before anything is touched, so a refused name leaves the disk as it
    // was.
    if (!DocumentFolders::projectFolder(templateName, from) || !DocumentFolders::projectFolder(name, to))
        return raise(kAddError, title, failed, reason);
    if (cached(home, name)) return raise(kAddError, title, tr("The same project exists"), reason);
    // cp -R into an existing folder would nest the template inside it.
    if (existsNoFollow(to) || !isFolder(from) || !run({"cp", "-R", "--", from, to})) {
        return raise(kAddError, title, failed, reason);
    }
    ::chmod(to.c_str(), kProjectFolderMode & ~fsdetail::processUmask());

    std::string file;
    std::string source;
    std::string target;
    // The template's own file is replaced; a failed copy leaves it in place.
    if (defaultSafetySource(file, source) && FileOperation::confinePath(to, file, target)) {
        (void)run({"cp", "--", source, target});
    }
    // The copied start-up link may lead into the template (a link made
    // before it was relative): the copy gets its own.
    (void)ProjectProgram::makePluginLink(to);
    syncFileSystems();

    // Another thread may have refilled the set for a different home since the check above. Filling
    // again makes sure the name goes into the set of the home it was created in; inserting a name
    // the refill already found changes nothing.
    std::lock_guard<std::mutex> lock(m_mu);
    fillCache(home);
    m_names.insert(name);
    return 0;
}

int Project::deleteProject(const std::string& name, std::string* reason) {
    const char* title = "Delete project error";
    const std::string home = FileSystem::getInstance()->getParentPath();
    std::string folder;
    // The name must also be in the set: a folder that appeared on disk later can be deleted only
    // after a listing has added it.
    if (!DocumentFolders::projectFolder(name, folder) || !cached(home, name))
        return raise(kDeleteError, title, tr("Project not exist"), reason);
    // rm -f would report a folder that is already gone as removed.
    if (!isFolder(folder) || !run({"rm", "-r", "-f", "--", folder}) || existsNoFollow(folder))
        return raise(kDeleteError, title, tr("Delete folder fail:") + name, reason);
    syncFileSystems();

    std::lock_guard<std::mutex> lock(m_mu);
    fillCache(home);
    m_names.erase(name);
    return 0;
}

int Project::renameProject(const std::string& name, const std::string& newName, std::string* reason) {
    const char* title = "Rename project error";
    const std::string home = FileSystem::getInstance()->getParentPath();
    std::string from;
    std::string to;
    if (!DocumentFolders::projectFolder(name, from) || !cached(home, name))
        return raise(kRenameError, title, tr("project not exist"), reason);
    // The new name is not looked up in the set; rename itself decides, and it fails when the
    // target is a folder with contents.
    if (!DocumentFolders::projectFolder(newName, to) || ::rename(from.c_str(), to.c_str()) != 0)
        return raise(kRenameError, title, tr("Rename folder fail:") + name + " to " + newName, reason);
    syncFileSystems();

    std::lock_guard<std::mutex> lock(m_mu);
    fillCache(home);
    // Erase comes before insert because renaming a project to its own name succeeds: "a" to "a"
    // removes and re-adds "a", while the reverse order would lose it.
    m_names.erase(name);
    m_names.insert(newName);
    return 0;
}

int Project::importProject(const std::string& name, const std::string& path, std::string* reason) {
    const char* title = "Import project error";
    const std::string home = FileSystem::getInstance()->getParentPath();
    std::string folder;
    if (!DocumentFolders::projectFolder(name, folder))
        return raise(kImportError, title, tr("Add folder failed"), reason);
    if (cached(home, name)) return raise(kImportError, title, tr("The same project exists"), reason);
    // mkdir fails when anything of that name exists, even if the set does not know it. The
    // clean-up below therefore removes only a folder this call created.
    if (::mkdir(folder.c_str(), kProjectFolderMode) != 0)
        return raise(kImportError, title, tr("Add folder failed"), reason);
    std::string why;
    if (ArchiveImport::unpack(path, folder, &why) != ArchiveImport::Result::Done) {
        (void)run({"rm", "-r", "-f", "--", folder});
        return raise(kImportError, title, tr("Unzip file failed") + ": " + why, reason);
    }
    // Exports leave the start-up link out; the project gets its own.
    (void)ProjectProgram::makePluginLink(folder);
    syncFileSystems();

    std::lock_guard<std::mutex> lock(m_mu);
    fillCache(home);
    m_names.insert(name);
    return 0;
}

int Project::exportProject(const std::string& name, const std::string& path, std::string* reason) {
    std::string folder;
    // Must be noted before tar runs, since tar creates the file and the clean-up could no longer
    // tell a new archive from an older one.
    const bool archiveExisted = existsNoFollow(path);
    // --force-local: a ':' in the archive name is part of the name, not a
    // host. The start-up link stays out: an older one leads into another
    // project, which an import refuses, and an import makes its own.
    const std::string link = std::string("./") + ProjectProgram::kProgramFolder + "/" + ProjectProgram::kPluginLink;
    // Packing "." gives members names that start with "./", so the anchored exclude pattern has to
    // start the same way to match.
    if (!DocumentFolders::projectFolder(name, folder) || !isFolder(folder) ||
        !run({"tar", "--force-local", "--anchored", "--exclude=" + link, "-c", "-f", path, "-C", folder, "."})) {
        if (!archiveExisted && !folder.empty()) ::unlink(path.c_str());
        return raise(kExportError, "Export project error", tr("Compress file fail:") + name, reason);
    }
    syncFileSystems();
    return 0;
}

// The project folder itself may not be a link, but the document may be one: stat follows it, and
// the target has to be a regular file.
bool Project::loadable(const std::string& name) {
    std::string folder;
    std::string document;
    struct stat st {};
    return DocumentFolders::projectFolder(name, folder) && isFolder(folder) &&
           FileOperation::confinePath(folder, kWorkcellDocument, document) && ::stat(document.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

std::string Project::firstLoadable() {
    std::vector<std::string> names;
    if (!listFolders(FileSystem::getInstance()->getParentPath() + "/project", names)) return {};
    // Directory order is arbitrary; sorting by bytes makes the choice the same on each start.
    std::sort(names.begin(), names.end());
    // Remembers the template instead of returning it. With "template" and "weld" both loadable,
    // the template comes first in order but "weld" is returned.
    bool templateLoads = false;
    for (const std::string& name : names) {
        if (!loadable(name)) continue;
        if (name != kTemplateProject) return name;
        templateLoads = true;
    }
    return templateLoads ? kTemplateProject : std::string();
}

int Project::getProjectList(std::string& list) {
    const std::string home = FileSystem::getInstance()->getParentPath();
    std::vector<std::string> names;
    // On failure neither the caller's text nor the set has been touched.
    if (!listFolders(home + "/project", names))
        return raise(kListError, "Get projetct list error", tr("Load folder fail:") + "project");

    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    writer.StartArray();
    for (const std::string& n : names) {
        writer.StartObject();
        writer.Key("name");
        writer.String(n.data(), static_cast<rapidjson::SizeType>(n.size()));
        writer.EndObject();
    }
    writer.EndArray();
    {
        std::lock_guard<std::mutex> lock(m_mu);
        fillCache(home);
        // Merges rather than replaces: names already in the set stay, also those whose folder this
        // listing did not find.
        m_names.insert(names.begin(), names.end());
    }
    list.assign(buf.GetString(), buf.GetSize());
    return 0;
}

std::set<std::string> Project::getProjectList() {
    const std::string home = FileSystem::getInstance()->getParentPath();
    std::lock_guard<std::mutex> lock(m_mu);
    fillCache(home);
    // Returns a copy made while the lock is still held, so the caller can walk it freely while
    // other threads change the set.
    return m_names;
}

int Project::findProject(const std::string& name) {
    return cached(FileSystem::getInstance()->getParentPath(), name) ? 1 : 0;
}

}  // namespace rc::control
