#include "control/filesystem/ProjectProgram.h"

#include <climits>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "control/base/FileSystemSync.h"
#include "control/base/StringShellHelpers.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/PlainFileName.h"
#include "control/filesystem/System.h"

namespace rc::control {

namespace {

// A start leaves this much time before its recording thread begins.
constexpr std::chrono::milliseconds kRecordStartDelay{1};

// Generated siblings of a program file, removed with it.
const char* const kGeneratedExtensions[] = {".script", ".lua"};

// Where the editor's names lead: a name whose leading elements are
// `prefix` is confined to the project's `folder`, in this order (the link
// to the plug-ins' programs before the program folder that holds it).
// Every name must lead into one of them, never to the project's documents.
struct EditorFolder {
    std::string prefix;
    const char* folder;
};
const std::vector<EditorFolder>& editorFolders() {
    static const std::vector<EditorFolder> folders = {
        {std::string(ProjectProgram::kProgramFolder) + "/" + ProjectProgram::kPluginLink, ProjectProgram::kPluginFolder},
        {ProjectProgram::kProgramFolder, ProjectProgram::kProgramFolder},
        {Path_Recorder::kReplayFolder, Path_Recorder::kReplayFolder},
    };
    return folders;
}

// What a name may denote: an entry strictly inside an editor folder (for
// the operations that read, write, rename or delete), or also the folder
// itself (to list it).
enum class Reach { Entry, FolderOrEntry };

// P + "/" + name, confined to the editor folder its leading elements name:
// the rest may not leave that folder, not even through a symbolic link. The
// current project is read afresh.
bool resolve(const std::string& name, Reach reach, std::string& out) {
    auto fs = FileSystem::getInstance();
    std::string project;
    if (!DocumentFolders::projectFolder(fs->getSystemSetting()->getProject(), project)) return false;
    std::string inProject;
    if (!FileOperation::confinePath(project, name, inProject)) return false;
    // confinePath gives P + "/" + the normalised name.
    const std::string relative = inProject.substr(project.size() + 1);
    for (const EditorFolder& e : editorFolders()) {
        const std::string folder = project + "/" + e.folder;
        if (relative == e.prefix) {
            if (reach == Reach::Entry) return false;
            out = folder;
            return true;
        }
        if (relative.compare(0, e.prefix.size() + 1, e.prefix + "/") == 0)
            return FileOperation::confinePath(folder, relative.substr(e.prefix.size() + 1), out);
    }
    return false;
}

// The path without the extension of its last element (from the last '.' of
// the file name on); the whole path when the file name has none.
std::string withoutExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

bool run(const std::vector<std::string>& args) { return runProgram(args) == 0; }

}  // namespace

std::shared_ptr<ProjectProgram> FileSystem::newProgram() { return std::make_shared<ProjectProgram>(); }
std::shared_ptr<ProjectProgram> FileSystem::getProgram() { return m_program; }

void ProjectProgram::toDom(rapidjson::Document&) {}
void ProjectProgram::fromDom(rapidjson::Document&) {}
int ProjectProgram::saveToFile(const char*) { return 0; }
void ProjectProgram::readFromFile(const char*) {}

int ProjectProgram::loadProg(const std::string& name, std::string& text) {
    std::string path;
    if (!resolve(name, Reach::Entry, path)) return kRefused;
    return FileOperation::loadFile(path, text);
}

int ProjectProgram::saveProg(const std::string& name, const std::string& text) {
    std::int64_t unused = 0;
    return saveProg(name, text, unused);
}

int ProjectProgram::saveProg(const std::string& name, const std::string& text, std::int64_t& mtime,
                             std::string* reason) {
    std::string path;
    if (!resolve(name, Reach::Entry, path)) return kRefused;
    const int status = FileOperation::saveFile(path, text, reason);
    if (status != 0) return status;
    // The file just renamed into place, read through the same confined path.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mtime = static_cast<std::int64_t>(st.st_mtime);
    return 0;
}

int ProjectProgram::renameProg(const std::string& name, const std::string& newName) {
    std::string from;
    std::string to;
    if (!resolve(name, Reach::Entry, from) || !resolve(newName, Reach::Entry, to)) return kRefused;
    return FileOperation::renameFile(from, to);
}

int ProjectProgram::deleteProg(const std::string& name) {
    std::string path;
    if (!resolve(name, Reach::Entry, path)) return kRefused;
    const bool failed = FileOperation::deleteFile(path) != 0;
    // The siblings lie in the folder just checked; removing one that is a
    // link removes the link only.
    const std::string base = withoutExtension(path);
    for (const char* ext : kGeneratedExtensions) {
        if (FileOperation::fileIsExist(base + ext) == 0) (void)::remove((base + ext).c_str());
    }
    syncFileSystems();
    return failed ? 1 : 0;
}

int ProjectProgram::addFolder(const std::string& name) {
    std::string path;
    if (!resolve(name, Reach::Entry, path)) return kRefused;
    return FileOperation::createDirectory(path);
}

int ProjectProgram::deleteFolder(const std::string& name) {
    std::string path;
    if (!resolve(name, Reach::Entry, path)) return kRefused;
    return FileOperation::deleteDirectory(path, true);
}

int ProjectProgram::renameFolder(const std::string& name, const std::string& newName) {
    std::string from;
    std::string to;
    if (!resolve(name, Reach::Entry, from) || !resolve(newName, Reach::Entry, to)) return kRefused;
    return FileOperation::renameDirectory(from, to);
}

int ProjectProgram::loadProgramList(const std::string& path, std::string& list) {
    std::string folder;
    if (!resolve(path, Reach::FolderOrEntry, folder)) return kRefused;
    return FileOperation::requestDirectory(folder, list, kPluginLink);
}

int ProjectProgram::loadProgramListDetail(const std::string& path, std::string& list) {
    std::string folder;
    if (!resolve(path, Reach::FolderOrEntry, folder)) return kRefused;
    return FileOperation::requestDirectoryDetail(folder, list, kPluginLink);
}

bool ProjectProgram::makePluginLink(const std::string& project) {
    const std::string plugins = project + "/" + kPluginFolder;
    const std::string programs = project + "/" + kProgramFolder;
    const std::string link = programs + "/" + kPluginLink;
    struct stat st {};
    if (::lstat(plugins.c_str(), &st) != 0 && FileOperation::createDirectory(plugins) != 0) return false;
    if (::lstat(programs.c_str(), &st) != 0 && FileOperation::createDirectory(programs) != 0) return false;
    if (::lstat(link.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        ::unlink(link.c_str());
    }
    const std::string target = std::string("../") + kPluginFolder;
    if (::symlink(target.c_str(), link.c_str()) != 0) return false;
    syncFileSystems();
    return true;
}

bool ProjectProgram::isProgramName(const std::string& name) {
    std::string path;
    if (!resolve(name, Reach::Entry, path)) return false;
    // resolve admitted it: its leading element names the editor folder.
    std::string project;
    std::string inProject;
    return DocumentFolders::projectFolder(FileSystem::getInstance()->getSystemSetting()->getProject(), project) &&
           FileOperation::confinePath(project, name, inProject) &&
           inProject.compare(project.size() + 1, std::string(kProgramFolder).size() + 1,
                             std::string(kProgramFolder) + "/") == 0;
}

int ProjectProgram::exportProgram(const std::string& path, const std::string& target) {
    return FileOperation::exportDirectory(path, target);
}

int ProjectProgram::importProgram(const std::string& path, const std::string& target) {
    return FileOperation::importCompressedFile(path, target);
}

int ProjectProgram::exportProgram2(const std::string& path, const std::string& target) {
    if (DIR* dir = ::opendir(path.c_str())) {
        ::closedir(dir);
    } else {
        return kRefused;
    }
    const std::vector<std::string> parts = split(target, '/');
    if (parts.empty() || parts.back().empty() || parts.back() == "." || parts.back() == "..") return kRefused;
    const std::string& file = parts.back();
    std::string destination;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) destination += parts[i] + "/";
    const std::string staged = FileSystem::getInstance()->getParentPath() + "/.temp/" + file;

    // --force-local: a ':' in the archive name is part of the name, not a host.
    const bool packed = run({"tar", "--force-local", "-c", "-z", "-f", staged, "-C", path, "."});
    const bool delivered = packed && !destination.empty() && run({"cp", "--", staged, destination});
    (void)run({"rm", "-f", "--", staged});
    syncFileSystems();
    if (!delivered) {
        return static_cast<int>(fsdetail::raiseFileError(kExportError, "Export directory error",
                                                         fsdetail::tr("Compress file fail:") + path));
    }
    syncFileSystems();
    return 0;
}

// Offered for callers, with nothing behind it: it must not pass for an import.
int ProjectProgram::importProgram2(const std::string&, const std::string&) { return kRefused; }

int ProjectProgram::startRecordTrack(const std::string& name, std::int32_t mode, const std::string& tool,
                                     const std::string& wobj, float interval) {
    // The track file is always a plain file of P/replay. A name longer than
    // a file name can be would record, answer success and lose its file at
    // the end; one with a line end or an escape would break the listings.
    if (PlainFileName::refusal(name) != nullptr) return kRefused;
    const std::uint64_t ticket = m_recorder->admit();
    if (ticket == 0) {
        return static_cast<int>(fsdetail::raiseFileError(kRecordError, "Start record error",
                                                         fsdetail::tr("record task exist")));
    }
    std::this_thread::sleep_for(kRecordStartDelay);
    try {
        // The thread holds the recorder, so a recording outlives its owner.
        std::thread([recorder = m_recorder, ticket, name, mode, tool, wobj, interval] {
            recorder->record(ticket, name, mode, tool, wobj, interval);
        }).detach();
    } catch (const std::system_error& e) {
        m_recorder->stop();
        fsdetail::logWarning(std::string("track recording not started: ") + e.what());
        return kRefused;
    }
    return 0;
}

void ProjectProgram::stopRecordTrack() { m_recorder->stop(); }

int ProjectProgram::isRecordStop() const { return m_recorder->isStopped() ? 1 : 0; }

}  // namespace rc::control
