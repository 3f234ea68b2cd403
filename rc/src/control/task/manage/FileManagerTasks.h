#pragma once
// The user interface's file-manager tasks (main type 5, run one after another
// by the file handler): list, create, copy, write, append, rename and delete
// files and folders, pack folders into archives and unpack archives.
//
// The client sends absolute paths built from the root that "getFileRoot"
// reports. Every path of a request, source and target alike, must lie inside
// the home, and the archive of "exportDirectory", "exportDirectory2" and
// "importCompressedFile" inside the home or on a removable medium
// (RequestPaths): an empty or relative path, a ".." component or a symbolic
// link that leads outside ends the task Error (6) with the operation's own
// error record (table in the .cpp), and nothing is read, written, moved or
// removed outside them. The home itself can be
// listed and copied into, never deleted or renamed. All work is done by
// FileOperation, which starts cp and tar with argument lists only; archives
// are unpacked member by member, refusing names that lead out of the target.
//
//   "requestDirectory" 5/63   "createDirectory" 5/64   "copyFile" 5/65
//   "saveFile" 5/67           "appendFile" 5/68        "exportDirectory" 5/69
//   "renameFile" 5/92         "copyFolder" 5/110       "copyDirectory" 5/112
//   "renameDirectory" 5/113   "importCompressedFile" 5/114
//   "deleteDirectory" 5/116   "exportDirectory2" 5/117 "addVirtualDisk" 5/122
//
// "copyFile", "copyDirectory" and "exportDirectory2" show the export
// progress (ExportProgress.h) while they run and leave it idle.
//
// Ownership: std::shared_ptr (registry, copy()). Threading: fields are
// written by the creating thread before submission; run() executes once on
// the file handler's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"
#include "control/task/manage/SystemFileTasks.h"

namespace rc::control {

// "list": the sub-folders, then the regular files, each sorted by name, as
// {"name", "type": "folder"|"file"}; [] on failure, a listing larger than
// kMaxFileReplyBytes among them.
class RequestDirectoryTask : public TaskCopy<RequestDirectoryTask, FilePathTask<63>> {
public:
    std::string getDescribe() override { return "RequestDirectoryTask"; }
    void run(void* context) override;
    std::string toString() override;
    // A folder of many files lists megabytes.
    std::size_t replyBytesAtLeast() override;

    std::string list = "[]";
};

// The one folder (its parent must exist).
class CreateDirectoryTask : public TaskCopy<CreateDirectoryTask, FilePathTask<64>> {
public:
    std::string getDescribe() override { return "CreateDirectoryTask"; }
    void run(void* context) override;
};

// Removes the folder with everything in it; a path that is no folder ends
// Error with "Types do not match" and is left alone.
class DeleteDirectoryTask : public TaskCopy<DeleteDirectoryTask, FilePathTask<116>> {
public:
    std::string getDescribe() override { return "DeleteDirectoryTask:" + describetext::shown(path); }
    void run(void* context) override;
};

// "path" and "content": saveFile creates or replaces the whole file (the old
// content stays until the new one is complete); appendFile adds at its end,
// creating it when missing.
template <int Sub>
class FileContentTask : public TaskHelp<wireOf(TaskFamily::kManagement), Sub> {
public:
    void fromString(const std::string& text) override;
    std::string path;
    std::string content;
};

class SaveFileTask : public TaskCopy<SaveFileTask, FileContentTask<67>> {
public:
    std::string getDescribe() override { return "SaveFileTask"; }
    void run(void* context) override;
};

class AppendFileTask : public TaskCopy<AppendFileTask, FileContentTask<68>> {
public:
    std::string getDescribe() override { return "AppendFileTask"; }
    void run(void* context) override;
};

// Two paths under the request keys `FromKey` and `ToKey`: "path"/"newPath"
// for the copies, "name"/"newName" for the renames, "path"/"target" for
// the archives.
enum class PathPairKeys { kNewPath, kNewName, kTarget };

template <int Sub, PathPairKeys Keys>
class FilePairTask : public TaskHelp<wireOf(TaskFamily::kManagement), Sub> {
public:
    void fromString(const std::string& text) override;
    std::string from;  // "path" or "name"
    std::string to;    // "newPath", "newName" or "target"
};

// One file (cp semantics: into a folder, under the file's own name).
class CopyFileTask : public TaskCopy<CopyFileTask, FilePairTask<65, PathPairKeys::kNewPath>> {
public:
    std::string getDescribe() override {
        return "CopyFileTask:{path:" + describetext::shown(from) + ",newPath:" + describetext::shown(to) + "}";
    }
    void run(void* context) override;
};

// Recursive copies: "copyFolder" quietly, "copyDirectory" with the progress.
class CopyFolderTask : public TaskCopy<CopyFolderTask, FilePairTask<110, PathPairKeys::kNewPath>> {
public:
    std::string getDescribe() override { return "CopyFolderTask"; }
    void run(void* context) override;
};

class CopyDirectoryTask : public TaskCopy<CopyDirectoryTask, FilePairTask<112, PathPairKeys::kNewPath>> {
public:
    std::string getDescribe() override {
        return "CopyDirectoryTask:{path:" + describetext::shown(from) + ",newPath:" + describetext::shown(to) + "}";
    }
    void run(void* context) override;
};

// Renames in place; "renameDirectory" refuses a source that is no folder
// (36, "Types do not match").
class RenameFileTask : public TaskCopy<RenameFileTask, FilePairTask<92, PathPairKeys::kNewName>> {
public:
    std::string getDescribe() override { return "RenameFileTask"; }
    void run(void* context) override;
};

class RenameDirectoryTask : public TaskCopy<RenameDirectoryTask, FilePairTask<113, PathPairKeys::kNewName>> {
public:
    std::string getDescribe() override { return "RenameDirectoryTask"; }
    void run(void* context) override;
};

// A gzip tar archive at "target" holding the folder "path" as its one
// top-level entry, built in <home>/.temp and copied into target's folder.
class ExportDirectoryTask : public TaskCopy<ExportDirectoryTask, FilePairTask<69, PathPairKeys::kTarget>> {
public:
    std::string getDescribe() override {
        return "ExportDirectoryTask:{path:" + describetext::shown(from) + ",target:" + describetext::shown(to) + "}";
    }
    void run(void* context) override;
};

// An uncompressed tar archive at "target" of the folder's contents, entries
// relative to the folder.
class ExportDirectory2Task : public TaskCopy<ExportDirectory2Task, FilePairTask<117, PathPairKeys::kTarget>> {
public:
    std::string getDescribe() override {
        return "ExportDirectory2Task:{path:" + describetext::shown(from) + ",target:" + describetext::shown(to) + "}";
    }
    void run(void* context) override;
};

// Unpacks the archive "path" (plain or gzip tar) into the existing folder
// "target"; an archive with a member that would land outside the folder is
// refused whole and leaves nothing behind.
class ImportCompressedFileTask : public TaskCopy<ImportCompressedFileTask, FilePairTask<114, PathPairKeys::kTarget>> {
public:
    std::string getDescribe() override { return "ImportCompressedFileTask"; }
    void run(void* context) override;
};

// The mount folder of the virtual USB disk: created when nothing exists
// there; always ends Finished (a failed creation still raises its record).
// `folder` is the fixed mount point; tests point it elsewhere.
class AddVirtualDiskTask : public TaskCopy<AddVirtualDiskTask, TaskHelp<wireOf(TaskFamily::kManagement), 122>> {
public:
    static constexpr const char* kMountFolder = "/mnt/usb/VIRTUAL_DISK";

    std::string getDescribe() override { return "AddVirtualDiskTask"; }
    void run(void* context) override;

    std::string folder = kMountFolder;
};


}  // namespace rc::control
