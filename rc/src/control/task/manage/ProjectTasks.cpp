/*
 * Runs the tasks that manage projects, programs, logs and recipes: they read the request, check
 * names and paths, hand the work to the file system classes and turn the returned status into the
 * task's end and reason. Project names must pass singleName(), and archive and folder paths are
 * confined before use. A refusal sets its reason before the end, since endByStatus() without a
 * reason only fills an empty one. Saving and exporting a project share GlobalValue::s_project_mu.
 * Replies embed ready-made JSON as raw text, which is why failed reads fall back to "[]".
 */
#include "control/task/manage/ProjectTasks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/LogManagement.h"
#include "control/filesystem/Project.h"
#include "control/filesystem/ProjectProgram.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/RequestPaths.h"
#include "control/filesystem/System.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/manage/ExportProgress.h"
#include "control/task/manage/ManageRequest.h"
#include "control/task/manage/ManageStatus.h"
#include "control/task/manage/RecipeChangeLinks.h"

namespace rc::control {

std::atomic<DiagnosisDumpLinks::DumpFun> DiagnosisDumpLinks::s_dump{nullptr};

namespace {

// Raised when the scratch folder of a duplicate check cannot be emptied.
constexpr std::uint32_t kScratchCleanError = 2825;
constexpr const char* kScratchFolder = "/.temp";

std::shared_ptr<Project> projects() { return FileSystem::getInstance()->getProject(); }
std::string home() { return FileSystem::getInstance()->getParentPath(); }

// One entry of a folder: a name from a request never reaches past it.
bool singleName(const std::string& name) {
    // The name becomes one component of a path, so "a/b", "." and ".." fail while "..a" passes.
    // The null character is tested because a std::string can hold one, while the C file calls
    // would end the path there.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Reasons of a request that names no project, or a new project by more
// than one folder name.
constexpr const char* kNoSuchProject = "no such project";
constexpr const char* kNotAName = "a project name is one folder name";

void refuse(Task& task, const std::string& reason) {
    task.setErrorCode(reason);
    task.setToEnd(Task::Error);
}

using Kind = RequestPaths::Kind;

// A path from the request confined by its kind; refused, the task ends
// Error with its own failure record (the operation's detail text followed by
// the path) and the reason in its reply, before anything is read or written.
struct PathRefusal {
    std::uint32_t number;
    const char* title;
    const char* detail;
};
constexpr PathRefusal kExportProjectRefused{Project::kExportError, "Export project error", "Compress file fail:"};
constexpr PathRefusal kImportProjectRefused{Project::kImportError, "Import project error", "Unzip file failed:"};
constexpr PathRefusal kExportFolderRefused{ProjectProgram::kExportError, "Export directory error",
                                          "Compress file fail:"};
constexpr PathRefusal kImportFolderRefused{2825, "import compressed file error", "Extract file fail:"};

// Only raises the record and sets the reason; the caller still has to end the task. The path in
// out is for use only after true.
bool confined(Task& task, const std::string& path, Kind kind, const PathRefusal& refusal, std::string& out) {
    if (RequestPaths::confine(path, kind, out)) return true;
    fsdetail::raiseFileError(refusal.number, refusal.title,
                             fsdetail::tr(refusal.detail) + RequestPaths::printable(path), true);
    task.setErrorCode(RequestPaths::refusal(kind));
    return false;
}

using exportprogress::showExporting;
using exportprogress::showIdle;

// The pieces a stream reader gives when it splits at '/': "/a" gives "" and
// "a", "a/" gives only "a", "" gives nothing.
std::vector<std::string> splitPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::istringstream in(text);
    for (std::string piece; std::getline(in, piece, '/');) pieces.push_back(piece);
    return pieces;
}

// listed tells an empty folder from one that cannot be opened; in the second case errno is left
// for the caller to read.
std::vector<std::string> sortedEntries(const std::string& folder, bool& listed) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    listed = dir != nullptr;
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Entries of the scratch folder that the unpack left; hidden ones belong to
// others (staged exports keep their own names) and stay.
bool clearScratch(const std::string& scratch, const std::vector<std::string>& entries) {
    bool cleared = true;
    for (const std::string& name : entries) {
        if (name[0] == '.') continue;
        std::error_code ec;
        std::filesystem::remove_all(scratch + "/" + name, ec);
        // A failure is noted and the loop goes on, so that as much as possible is removed. An
        // entry already gone is no error to remove_all().
        if (ec) cleared = false;
    }
    return cleared;
}

}  // namespace

void AddProjectTask::fromString(const std::string& text) {
    Task::fromString(text);
    const ManageRequest req(text);
    name = req.text("name");
    templateName = req.text("template");
}

void AddProjectTask::run(void*) {
    // The template is a project that must exist and name is one to be made, hence the two
    // different reasons.
    if (!singleName(templateName)) return refuse(*this, kNoSuchProject);
    if (!singleName(name)) return refuse(*this, kNotAName);
    std::string reason;
    // reason is passed by reference, so endByStatus() reads it after addProject() has filled it,
    // whatever order the arguments are evaluated in. The calls of this form below depend on the
    // same.
    endByStatus(*this, projects()->addProject(templateName, name, &reason), reason);
}

// Shared by the delete, switch, default program and current program tasks. The name may be empty
// here; each run() decides what it accepts.
void ProjectNameTaskFields::read(const std::string& text) { name = ManageRequest(text).text("name"); }

void DeleteProjectTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

void DeleteProjectTask::run(void*) {
    if (!singleName(name)) return refuse(*this, kNoSuchProject);
    std::string reason;
    endByStatus(*this, projects()->deleteProject(name, &reason), reason);
}

void SwitchProjectTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

// The new project's documents are loaded at the next start: a project that
// could not be loaded then is refused now, and system.json stays as it is.
void SwitchProjectTask::run(void*) {
    if (!singleName(name)) {
        setErrorCode(kNoSuchProject);
        return setToEnd(Error);
    }
    if (!Project::loadable(name)) {
        fsdetail::raiseFileError(Project::kMissingError, "Project not exist", RequestPaths::printable(name), true);
        setErrorCode(kNoSuchProject);
        return setToEnd(Error);
    }
    if (auto system = FileSystem::getInstance()->getSystemSetting()) {
        system->setProject(name);
        system->saveToFile();
    }
    // Comes after saveToFile(), so that the new system.json is included, and before the task
    // reports Finished.
    syncFileSystems();
    setToEnd(Finished);
}

void SetDefaultProgramTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

// An empty name clears the default; any other must name a program of the
// current project's program folder.
void SetDefaultProgramTask::run(void*) {
    const auto fs = FileSystem::getInstance();
    if (!name.empty() && !fs->getProgram()->isProgramName(name)) {
        setErrorCode("no program name of the project's program folder");
        return setToEnd(Error);
    }
    if (auto setting = fs->getProjectSetting()) setting->setDefaultProgram(name);
    setToEnd(Finished);
}

void SetCurrentProgramTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

void SetCurrentProgramTask::run(void*) {
    if (auto setting = FileSystem::getInstance()->getProjectSetting()) setting->setCurrentProgram(name);
    setToEnd(Finished);
}

void RenameProjectTask::fromString(const std::string& text) {
    Task::fromString(text);
    const ManageRequest req(text);
    name = req.text("name");
    newName = req.text("newName");
}

void RenameProjectTask::run(void*) {
    if (!singleName(name)) return refuse(*this, kNoSuchProject);
    if (!singleName(newName)) return refuse(*this, kNotAName);
    std::string reason;
    endByStatus(*this, projects()->renameProject(name, newName, &reason), reason);
}

void ProjectArchiveTaskFields::read(const std::string& text) {
    const ManageRequest req(text);
    name = req.text("name");
    path = req.text("path");
}

void ExportProjectTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

void ExportProjectTask::run(void*) {
    // showExporting() and showIdle() must come in pairs, so the refusals below set their reason
    // and fall through to the single end instead of returning early.
    showExporting();
    // -1 stands for a refusal: it stays when no export is run and makes endByStatus() end the task
    // in Error.
    int status = -1;
    std::string archive;
    std::string reason;
    if (!singleName(name)) {
        setErrorCode(kNoSuchProject);
    } else if (confined(*this, path, Kind::kArchive, kExportProjectRefused, archive)) {
        std::lock_guard<std::recursive_mutex> lock(GlobalValue::s_project_mu);
        status = projects()->exportProject(name, archive, &reason);
        if (status != 0) setErrorCode(reason);
    }
    // The form without a reason is used, since each failure has set its own above.
    endByStatus(*this, status);
    showIdle();
}

void ImportProjectTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

void ImportProjectTask::run(void*) {
    std::string archive;
    if (!singleName(name)) return refuse(*this, kNotAName);
    if (!confined(*this, path, Kind::kArchive, kImportProjectRefused, archive)) return setToEnd(Error);
    std::string reason;
    endByStatus(*this, projects()->importProject(name, archive, &reason), reason);
}

// list goes into the reply unparsed, so it must be a complete JSON array whenever the reply is
// built.
std::string ListReplyFields::replyList(const Task& task) const {
    TaskReplyWriter reply(task, task.getTaskState() == Task::Finished);
    reply.w.Key("list");
    reply.w.RawValue(list.c_str(), list.size(), rapidjson::kArrayType);
    return reply.finish();
}

void GetProjectListTask::run(void*) {
    std::string made;
    const int status = projects()->getProjectList(made);
    // On failure whatever was made so far is dropped, so the reply keeps a valid, empty array
    // beside the error.
    list = status == 0 ? made : "[]";
    endByStatus(*this, status);
}

void LoadLogListTask::run(void*) {
    std::string made;
    std::string reason;
    const int status = LogManagement().loadLogList(made, &reason);
    list = status == 0 ? made : "[]";
    endByStatus(*this, status, reason);
}

void LoadLogByIdTask::fromString(const std::string& text) {
    Task::fromString(text);
    name = ManageRequest(text).text("name");
}

void LoadLogByIdTask::run(void*) {
    std::string made;
    std::string reason;
    const int status = LogManagement().loadLogById(name, made, &reason);
    log = status == 0 ? made : "[]";
    if (status != 0) setErrorCode(reason);
    endByStatus(*this, status);
}

std::string LoadLogByIdTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Task::Finished);
    reply.w.Key("log");
    reply.w.RawValue(log.c_str(), log.size(), rapidjson::kArrayType);
    return reply.finish();
}

void ExportLogsTask::fromString(const std::string& text) {
    Task::fromString(text);
    path = ManageRequest(text).text("path");
}

// The destination is confined by the export itself.
void ExportLogsTask::run(void*) {
    std::string unused;
    // This call only finds out whether a refusal is due, to put its reason in the reply; its
    // result path is dropped, and exportLogs() gets the path as it came.
    if (!RequestPaths::confine(path, Kind::kArchive, unused)) setErrorCode(RequestPaths::refusal(Kind::kArchive));
    endByStatus(*this, LogManagement().exportLogs(path));
}

// Both the whole save and a project export hold the project lock, so an
// export never packs a half-saved project.
// A file that could not be written ends the task in error with the reason:
// the caller must not take a lost change for a saved one.
void SaveProjectTask::run(void*) {
    std::string reason;
    int status = 0;
    {
        // The inner block releases the lock before the task ends, so that work started by the end
        // does not wait for it.
        std::lock_guard<std::recursive_mutex> lock(GlobalValue::s_project_mu);
        status = FileSystem::getInstance()->saveProject(&reason);
    }
    if (status != 0) setErrorCode(reason);
    endByStatus(*this, status);
}

// The recorder's own thread writes the dump; this only raises the request.
void TriggerDiagnosisLogTask::run(void*) {
    // Loaded once into a local, so that the pointer tested is the one called even if another
    // thread changes it in between.
    if (DiagnosisDumpLinks::DumpFun dump = DiagnosisDumpLinks::s_dump.load()) dump();
    setToEnd(Finished);
}

void CheckDuplicateTask::fromString(const std::string& text) {
    Task::fromString(text);
    const ManageRequest req(text);
    path = req.text("path");
    target = req.text("target");
}

void CheckDuplicateTask::run(void*) {
    // Set first, so that each early return leaves a valid array.
    list = "[]";
    // Two pieces mean a slash with something after it: "/a.zip" and "x/a.zip" pass, "a.zip" and
    // "a/" do not.
    if (splitPieces(path).size() < 2 || splitPieces(target).size() < 2)
        return refuse(*this, "path and target each hold a slash");
    std::string archive;
    std::string folder;
    if (!confined(*this, path, Kind::kArchive, kImportFolderRefused, archive) ||
        !confined(*this, target, Kind::kHomeOrInside, kImportFolderRefused, folder))
        return setToEnd(Error);
    // The archive is unpacked to a scratch folder and not to the target, so that the check changes
    // nothing there.
    const std::string scratch = home() + kScratchFolder;
    (void)FileOperation::importCompressedFile(archive, scratch);
    bool listed = false;
    const std::vector<std::string> entries = sortedEntries(scratch, listed);
    // errno still comes from the failed opendir(); a call put in between could change it.
    if (!listed) return refuse(*this, "the scratch folder cannot be read: " + std::string(std::strerror(errno)));

    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartArray();
    for (const std::string& entry : entries) {
        struct stat st {};
        // An entry that is not in the target folder is no duplicate. With a.lua and b.lua unpacked
        // and only a.lua in the target, the list becomes [{"name":"a.lua","type":"file"}].
        if (::stat((folder + "/" + entry).c_str(), &st) != 0) continue;
        // The type is that of the entry in the target folder, not of the unpacked one; stat()
        // follows links, and what is neither folder nor regular file is left out.
        const char* kind = S_ISDIR(st.st_mode) ? "folder" : S_ISREG(st.st_mode) ? "file" : nullptr;
        if (kind == nullptr) continue;
        w.StartObject();
        w.Key("name");
        w.String(entry.data(), static_cast<rapidjson::SizeType>(entry.size()));
        w.Key("type");
        w.String(kind);
        w.EndObject();
    }
    w.EndArray();
    // Stored before the cleaning, so that list keeps what was found even when the task then ends
    // in Error.
    list.assign(buf.GetString(), buf.GetSize());

    // The scratch folder is emptied after each comparison, since the next check lists what it
    // finds there and could report leftovers as duplicates.
    if (!clearScratch(scratch, entries)) {
        const std::string title = Globalization::T("import compressed file error");
        const std::string detail = Globalization::T("Extract file fail:") + scratch;
        const RCError err(0, 1, kScratchCleanError, title.c_str(), detail.c_str(), RCError::NONE, true, false, "", 0,
                          false);
        return refuse(*this, title + ": " + detail);
    }
    setToEnd(Finished);
}

void FolderArchiveTaskFields::read(const std::string& text) {
    const ManageRequest req(text);
    path = req.text("path");
    target = req.text("target");
    // A missing type reads 0: the export then takes exportProgram2(), the import refuses it.
    type = req.int32("type");
}

void ExportFolderTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

void ExportFolderTask::run(void*) {
    showExporting();
    int status = -1;
    std::string folder;
    std::string archive;
    // A refused folder ends the test at once, so the archive is not looked at and one record is
    // raised, not two.
    if (confined(*this, path, Kind::kHomeOrInside, kExportFolderRefused, folder) &&
        confined(*this, target, Kind::kArchive, kExportFolderRefused, archive)) {
        const std::shared_ptr<ProjectProgram> program = FileSystem::getInstance()->getProgram();
        status = type != 0 ? program->exportProgram(folder, archive) : program->exportProgram2(folder, archive);
    }
    endByStatus(*this, status);
    showIdle();
}

void ImportFolderTask::fromString(const std::string& text) {
    Task::fromString(text);
    read(text);
}

void ImportFolderTask::run(void*) {
    // Refused before either path is looked at, so without a failure record.
    if (type != 1) return refuse(*this, "type is 1");
    std::string archive;
    std::string folder;
    if (!confined(*this, path, Kind::kArchive, kImportFolderRefused, archive) ||
        !confined(*this, target, Kind::kHomeOrInside, kImportFolderRefused, folder))
        return setToEnd(Error);
    endByStatus(*this, FileSystem::getInstance()->getProgram()->importProgram(archive, folder));
}

void ChangeRecipeTask::fromString(const std::string& text) {
    Task::fromString(text);
    const ManageRequest req(text);
    type = req.int32("type");
    name = req.text("name");
    socketName = req.has("socket_name") ? req.text("socket_name") : std::string();
}

void ChangeRecipeTask::run(void*) {
    const auto fs = FileSystem::getInstance();
    std::string path;
    // A name is resolved inside the current project's folder and refused when it leaves it. An
    // empty name skips this and leaves path empty. The check applies to each type, also to those
    // that pass on only the name.
    if (!name.empty()) {
        std::string folder;
        if (!DocumentFolders::projectFolder(fs->getSystemSetting()->getProject(), folder) ||
            !FileOperation::confinePath(folder, name, path))
            return refuse(ProjectSetting::kRecipeOutside);
    }
    auto setting = fs->getProjectSetting();
    if (!setting) return setToEnd(Error);
    // May be null. The socket types then refuse, EtherNet/IP refuses unless the name is empty, and
    // RS485 and CAN do not use it.
    RecipeChangeTargets* targets = RecipeChangeLinks::targets();
    switch (type) {
    case kRS485:
    case kCAN: {
        std::string reason;
        const int status = setting->changeRecipe(type, name, &reason);
        if (status != 0) setErrorCode(reason);
        return endByStatus(*this, status);
    }
    case kSocketServer2011:
    case kSocketServer9350:
        if (targets == nullptr) return refuse(ProjectSetting::kNoTransport);
        // The running server is asked first and the name stored only after its 0, so the settings
        // do not take a recipe it refused.
        switch (targets->socketServerRecipe(type, path)) {
        case 0:
            break;
        case RecipeChangeTargets::kNotCyclic:
            return refuse(std::string("port ") + (type == kSocketServer2011 ? "2011" : "9350") +
                          " exchanges only cyclic frames: its recipe needs \"real\": true");
        default:
            return refuse(Globalization::T("File parse fail"));
        }
        setting->setSocketServerRecipe(name);
        return setToEnd(Finished);
    case kNamedSocket: {
        // An empty optional means that no such socket was found, a value is the status of the
        // change; without targets the socket counts as not found.
        const std::optional<int> result =
            targets == nullptr ? std::nullopt : targets->namedSocketRecipe(socketName, path);
        if (!result) return refuse("no such socket");
        if (*result != 0) return refuse(Globalization::T("File parse fail"));
        return setToEnd(Finished);
    }
    case kEthernetIP:
        // An empty name is stored without the check. On refusal changeEthernetRecipe() has already
        // set the reason, so only the end follows.
        if (!name.empty() && !changeEthernetRecipe(path)) return setToEnd(Error);
        setting->changeEIPRecipe(name);
        return setToEnd(Finished);
    default:
        return refuse("no such interface type");
    }
}

// Inside this class the name refuse means this member, which hides the free refuse() above; the
// task need not be passed.
void ChangeRecipeTask::refuse(const std::string& reason) {
    setErrorCode(reason);
    setToEnd(Error);
}

// Only tests the recipe and raises the record on refusal; storing the name is left to run().
bool ChangeRecipeTask::changeEthernetRecipe(const std::string& path) {
    RecipeChangeTargets* targets = RecipeChangeLinks::targets();
    if (targets != nullptr && targets->eipRecipeAcceptable(path)) return true;
    const std::string title =
        Globalization::T("The recipe file is not real-time or the input and output length is exceeded");
    RCError(0, 1, kRefusedEipRecipe, title.c_str(), "", RCError::NONE, true, false, "", 0, false);
    setErrorCode(title);
    return false;
}

}  // namespace rc::control
