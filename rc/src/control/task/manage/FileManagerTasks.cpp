/*
 * Carries out the file requests of the user interface. fromString() stores the request's paths as
 * the client gave them. run() then has RequestPaths confine them and either raises the refusal
 * record through refuse() or hands the confined paths to FileOperation, whose status decides how
 * the task ends. Three of the tasks do all of this inside withProgress(), so that the interface
 * sees the progress change. The task for the virtual disk's folder stands apart, because its path
 * does not come from the request.
 */
#include "control/task/manage/FileManagerTasks.h"

#include <sys/stat.h>

#include <utility>

#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/RequestPaths.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/manage/ExportProgress.h"
#include "control/task/manage/ManageRequest.h"
#include "control/task/manage/ManageStatus.h"

namespace rc::control {

namespace {

// How the detail of a refused path's record is written.
enum class RefusalDetail {
    kLastPiece,       // the path's last piece
    kPairText,        // the two last pieces joined by " to " (translated)
    kOpenFolderFail,  // "Open " + last piece + " folder fail", each part translated
    kCompressFail,    // "Compress file fail:" + the source path
    kExtractFail,     // "Extract file fail:" + the archive path
};

// The record each task raises for a path it may not use: the operation's
// own failure record, so that a refused path reads as the failure it is.
struct RefusalRecord {
    // Not unique: 2819 serves file and folder copies, 2824 both exports and 2825 append as well as
    // import, so only the title tells such records apart.
    std::uint32_t number;
    const char* title;
    RefusalDetail detail;
    bool archive = false;  // an archive task: its reason names the media too
};

constexpr RefusalRecord kListRefused{2817, "Load directory list error", RefusalDetail::kOpenFolderFail};
constexpr RefusalRecord kCreateRefused{2818, "Create directory error", RefusalDetail::kLastPiece};
constexpr RefusalRecord kCopyFileRefused{2819, "Copy file error", RefusalDetail::kPairText};
constexpr RefusalRecord kCopyFolderRefused{2819, "Copy folder error", RefusalDetail::kPairText};
constexpr RefusalRecord kDeleteFolderRefused{2820, "Delete folder error", RefusalDetail::kLastPiece};
constexpr RefusalRecord kSaveRefused{2821, "Save file error", RefusalDetail::kLastPiece};
constexpr RefusalRecord kRenameFileRefused{2823, "Rename file error", RefusalDetail::kPairText};
constexpr RefusalRecord kExportRefused{2824, "Export directory error", RefusalDetail::kCompressFail, true};
constexpr RefusalRecord kExport2Refused{2824, "Export directory2 error", RefusalDetail::kCompressFail, true};
constexpr RefusalRecord kAppendRefused{2825, "append file error", RefusalDetail::kLastPiece};
constexpr RefusalRecord kImportRefused{2825, "import compressed file error", RefusalDetail::kExtractFail, true};
constexpr RefusalRecord kRenameFolderRefused{66, "Rename folder error", RefusalDetail::kPairText};

// The record, and the reason in the task's reply.
void refuse(Task& task, const RefusalRecord& record, const std::string& fromGiven,
            const std::string& toGiven = std::string()) {
    // The client's own text is reported, not a confined path, since confinement has just failed.
    // It passes through printable() before any part of it reaches the record. `to` matters for
    // kPairText alone, which is why the other tasks may leave it out.
    const std::string from = RequestPaths::printable(fromGiven);
    const std::string to = RequestPaths::printable(toGiven);
    // The kind chosen here affects only the wording of the reason. The check itself was made by
    // the caller, with the kinds it passed to confine().
    task.setErrorCode(
        RequestPaths::refusal(record.archive ? RequestPaths::Kind::kArchive : RequestPaths::Kind::kInHome));
    std::string detail;
    // Only the fixed words are translated, the names go in as they are. Untranslated, a rename of
    // "/r/a.txt" to "/r/b.txt" reads "a.txt to b.txt", and listing "/r/jobs" reads "Open jobs
    // folder fail".
    switch (record.detail) {
        case RefusalDetail::kLastPiece: detail = fsdetail::lastOf(from); break;
        case RefusalDetail::kPairText:
            detail = fsdetail::lastOf(from) + fsdetail::tr(" to ") + fsdetail::lastOf(to);
            break;
        case RefusalDetail::kOpenFolderFail:
            detail = fsdetail::tr("Open ") + fsdetail::lastOf(from) + fsdetail::tr(" folder fail");
            break;
        case RefusalDetail::kCompressFail: detail = fsdetail::tr("Compress file fail:") + from; break;
        case RefusalDetail::kExtractFail: detail = fsdetail::tr("Extract file fail:") + from; break;
    }
    fsdetail::raiseFileError(record.number, record.title, detail, true);
}

using Kind = RequestPaths::Kind;

// On success the tasks go on with `out` and no longer with `path`, so that the path that was
// checked is also the one FileOperation works on.
bool confine(const std::string& path, Kind kind, std::string& out) { return RequestPaths::confine(path, kind, out); }

// Both paths of a pair task confined, each by its own kind.
bool confinePair(const std::string& from, Kind fromKind, const std::string& to, Kind toKind, std::string& fromOut,
                 std::string& toOut) {
    // A refused `from` ends the check at once: `to` is then not looked at and `toOut` keeps what
    // the caller had in it.
    return confine(from, fromKind, fromOut) && confine(to, toKind, toOut);
}

// A copy into an existing folder lands under the source's own name there;
// that name must not lead out of the home either (a link planted in the
// folder under the source's name).
bool copyTargetConfined(const std::string& from, const std::string& to) {
    struct stat st {};
    // stat() follows links, so a link to a folder counts as a folder here. When the target is a
    // plain file or does not exist, the copy takes the name `to` itself, which the caller has
    // already confined, and there is no second name to check.
    if (::stat(to.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
    std::string landing;
    // Only the verdict counts, `landing` is dropped: the copy is still given the folder. Copying
    // "/h/a.txt" into the folder "/h/backup" checks "/h/backup/a.txt".
    return confine(to + "/" + fsdetail::lastOf(from), Kind::kInHome, landing);
}


// The progress shown for the run of `operation`, idle again after it.
template <class Operation>
int withProgress(Operation operation) {
    // The path checks are part of `operation`, so a refused request also shows "Exporting" for a
    // moment. Callers pass the returned status on to endByStatus(), which means the progress is
    // already idle when the task reaches its end state.
    exportprogress::showExporting();
    const int status = operation();
    exportprogress::showIdle();
    return status;
}

// The status of a refusal where run() works through a lambda or a helper and cannot end the task
// from inside it. It is nonzero, as 0 stands for success, and an int like the statuses, so that
// every return of a lambda has one type.
constexpr int kRefused = -1;

// The listing's key in the reply, after the common members.
constexpr char kListKey[] = ",\"list\":";

}  // namespace

// Everything is read into locals before the first member changes. If a read throws, the task keeps
// its former header, path and content.
template <int Sub>
void FileContentTask<Sub>::fromString(const std::string& text) {
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    const ManageRequest req(text);
    std::string readPath = req.text("path");
    std::string readContent = req.text("content");
    this->applyRequestHeader(header);
    path = std::move(readPath);
    content = std::move(readContent);
}

template <int Sub, PathPairKeys Keys>
void FilePairTask<Sub, Keys>::fromString(const std::string& text) {
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    const ManageRequest req(text);
    const char* fromKey = Keys == PathPairKeys::kNewName ? "name" : "path";
    // kTarget is the remaining case of both choices, so a further enumerator would be read as
    // "path" and "target" until it is given its own keys here.
    const char* toKey = Keys == PathPairKeys::kNewPath ? "newPath" : Keys == PathPairKeys::kNewName ? "newName" : "target";
    std::string readFrom = req.text(fromKey);
    std::string readTo = req.text(toKey);
    this->applyRequestHeader(header);
    from = std::move(readFrom);
    to = std::move(readTo);
}

void RequestDirectoryTask::run(void*) {
    // Reset first, so that each way out of run() leaves a valid array for toString().
    list = "[]";
    std::string folder;
    if (!confine(path, Kind::kHomeOrInside, folder)) {
        refuse(*this, kListRefused, path);
        return setToEnd(Error);
    }
    std::string listed;
    const int status = FileOperation::requestDirectory(folder, listed, nullptr, kMaxFileReplyBytes);
    // The listing is built in a local and taken over only on success, so nothing of a failed
    // listing reaches the reply.
    if (status == 0) list = std::move(listed);
    endByStatus(*this, status);
}

// Adds up the size without building the whole reply. `sizeof` counts the terminating zero, hence
// the - 1: the key is 8 characters, so an empty list "[]" adds 10 bytes to the common members.
std::size_t RequestDirectoryTask::replyBytesAtLeast() {
    return Task::toString().size() + (sizeof kListKey - 1) + list.size();
}

std::string RequestDirectoryTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("list");
    // `list` is already JSON and is inserted as it stands, neither parsed nor escaped. Whatever
    // sets it must therefore leave a complete array in it.
    reply.w.RawValue(list.c_str(), list.size(), rapidjson::kArrayType);
    return reply.finish();
}

void CreateDirectoryTask::run(void*) {
    std::string folder;
    if (!confine(path, Kind::kInHome, folder)) {
        refuse(*this, kCreateRefused, path);
        return setToEnd(Error);
    }
    std::string reason;
    const int status = FileOperation::createDirectory(folder, &reason);
    // The reason replaces the task's error code only on failure; a successful run leaves the code
    // as it was.
    if (status != 0) setErrorCode(reason);
    endByStatus(*this, status);
}

void DeleteDirectoryTask::run(void*) {
    std::string folder;
    // kInHome, unlike the kHomeOrInside used for listing, does not accept the home itself, which
    // keeps the whole home from being deleted.
    if (!confine(path, Kind::kInHome, folder)) {
        refuse(*this, kDeleteFolderRefused, path);
        return setToEnd(Error);
    }
    endByStatus(*this, FileOperation::deleteDirectory(folder, true));
}

void SaveFileTask::run(void*) {
    std::string file;
    if (!confine(path, Kind::kInHome, file)) {
        refuse(*this, kSaveRefused, path);
        return setToEnd(Error);
    }
    std::string reason;
    // The content is passed on unexamined; an empty one is not treated as an error here.
    const int status = FileOperation::saveFile(file, content, &reason);
    if (status != 0) setErrorCode(reason);
    endByStatus(*this, status);
}

void AppendFileTask::run(void*) {
    std::string file;
    if (!confine(path, Kind::kInHome, file)) {
        refuse(*this, kAppendRefused, path);
        return setToEnd(Error);
    }
    std::string reason;
    const int status = FileOperation::appendFile(file, content, &reason);
    if (status != 0) setErrorCode(reason);
    endByStatus(*this, status);
}

void CopyFileTask::run(void*) {
    endByStatus(*this, withProgress([this] {
              std::string source;
              std::string target;
              // The order matters: copyTargetConfined() needs the confined paths that
              // confinePair() fills in, and || runs it only when both were accepted. The target
              // may be the home itself, the source may not.
              if (!confinePair(from, Kind::kInHome, to, Kind::kHomeOrInside, source, target) ||
                  !copyTargetConfined(source, target)) {
                  refuse(*this, kCopyFileRefused, from, to);
                  return kRefused;
              }
              std::string reason;
              const int status = FileOperation::copyFile(source, target, true, &reason);
              if (status != 0) setErrorCode(reason);
              return status;
          }));
}

namespace {

// The common part of "copyFolder" and "copyDirectory", which differ only in the progress shown. It
// leaves ending the task to the caller and reports a refusal as kRefused.
int copyFolderConfined(Task& task, const std::string& from, const std::string& to) {
    std::string source;
    std::string target;
    if (!confinePair(from, Kind::kInHome, to, Kind::kHomeOrInside, source, target) ||
        !copyTargetConfined(source, target)) {
        refuse(task, kCopyFolderRefused, from, to);
        return kRefused;
    }
    return FileOperation::copyFolder(source, target);
}

}  // namespace

void CopyFolderTask::run(void*) { endByStatus(*this, copyFolderConfined(*this, from, to)); }

void CopyDirectoryTask::run(void*) {
    endByStatus(*this, withProgress([this] { return copyFolderConfined(*this, from, to); }));
}

void RenameFileTask::run(void*) {
    std::string source;
    std::string target;
    // Both sides use kInHome, so the home can neither be renamed nor serve as the new name.
    if (!confinePair(from, Kind::kInHome, to, Kind::kInHome, source, target)) {
        refuse(*this, kRenameFileRefused, from, to);
        return setToEnd(Error);
    }
    endByStatus(*this, FileOperation::renameFile(source, target));
}

void RenameDirectoryTask::run(void*) {
    std::string source;
    std::string target;
    if (!confinePair(from, Kind::kInHome, to, Kind::kInHome, source, target)) {
        refuse(*this, kRenameFolderRefused, from, to);
        return setToEnd(Error);
    }
    endByStatus(*this, FileOperation::renameDirectory(source, target));
}

void ExportDirectoryTask::run(void*) {
    std::string folder;
    std::string archive;
    // The folder may be the home itself, while the archive may also lie on a removable medium. The
    // refusal record names the folder to be packed, whichever of the two paths was refused.
    if (!confinePair(from, Kind::kHomeOrInside, to, Kind::kArchive, folder, archive)) {
        refuse(*this, kExportRefused, from);
        return setToEnd(Error);
    }
    endByStatus(*this, FileOperation::exportDirectory(folder, archive));
}

void ExportDirectory2Task::run(void*) {
    endByStatus(*this, withProgress([this] {
              std::string folder;
              std::string archive;
              if (!confinePair(from, Kind::kHomeOrInside, to, Kind::kArchive, folder, archive)) {
                  refuse(*this, kExport2Refused, from);
                  return kRefused;
              }
              return FileOperation::exportDirectory2(folder, archive);
          }));
}

void ImportCompressedFileTask::run(void*) {
    std::string archive;
    std::string folder;
    // The kinds are the reverse of an export's: here the source is the archive and the target is
    // the folder.
    if (!confinePair(from, Kind::kArchive, to, Kind::kHomeOrInside, archive, folder)) {
        refuse(*this, kImportRefused, from);
        return setToEnd(Error);
    }
    std::string why;
    const int status = FileOperation::importCompressedFile(archive, folder, &why);
    if (status != 0) setErrorCode(why);
    endByStatus(*this, status);
}

void AddVirtualDiskTask::run(void*) {
    // `folder` is not taken from the request and lies outside the home by default, so it does not
    // go through confine(). The result of the creation is dropped on purpose, since the task
    // finishes either way.
    if (FileOperation::fileIsExist(folder) != 0) (void)FileOperation::createDirectory(folder);
    setToEnd(Finished);
}

}  // namespace rc::control
