#pragma once
// Static file and folder utilities for the tasks, stores and start-up checks.
//
// Result convention of the int operations: 0 on success; otherwise the
// operation has raised exactly one error record of category 1 and returns its
// code (category << 16 | number). Callers compare with 0 only; one that
// answers a peer takes the record's reason with failureReason.
//
// Paths are used as given: every path is handed to the system as one plain
// argument (no shell ever sees it), so blanks, quotes, '$' or ';' are just
// characters of a name. Confining a name that came from outside to a folder
// is done with `confinePath` before the path is built.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rc::control {

class FileOperation {
public:
    FileOperation() = delete;

    // The reason ("<title>: <detail>") of the record the calling thread
    // raised last for a failure `code` of these operations (or of the
    // documents and stores that raise theirs the same way); empty when its
    // last record has another code, or for a failure that raised none.
    static std::string failureReason(int code);

    // Single files and existence / size queries.
    // On failure `reason`, when given, says why.
    static int createDirectory(const std::string& path, std::string* reason = nullptr);
    static int renameDirectory(const std::string& from, const std::string& to);
    // Copies a regular file; on failure `reason`, when given, says why.
    static int copyFile(const std::string& from, const std::string& to, bool record, std::string* reason = nullptr);
    // On failure `reason`, when given, says why.
    static int deleteFile(const std::string& path, std::string* reason = nullptr);
    // On failure `reason`, when given, says why (fsdetail::writeFailure).
    static int saveFile(const std::string& path, const std::string& text, std::string* reason = nullptr);
    // Appends to a regular file (made when missing); a FIFO or device there is
    // refused, not waited on. On failure `reason`, when given, says why.
    static int appendFile(const std::string& path, const std::string& text, std::string* reason = nullptr);
    static int renameFile(const std::string& from, const std::string& to);
    // Reads a regular file of at most `limit` bytes (as read, whatever its
    // size said when it was opened); on failure `reason`, when given, says
    // why (a FIFO or device there is refused, not waited on).
    static constexpr std::size_t kMaxLoadFileBytes = std::size_t{64} << 20;
    static int loadFile(const std::string& path, std::string& text, std::string* reason = nullptr,
                        std::size_t limit = kMaxLoadFileBytes);
    // 0 when something exists at path, -1 otherwise.
    static int fileIsExist(const std::string& path);
    // 0 folder, -1 exists but is no folder, -2 missing.
    static int folerIsExist(const std::string& path);
    static int64_t fileSize(const std::string& path);
    static int64_t folderSize(const std::string& path);

    // Folder listings (compact JSON arrays, folders first, byte order). The
    // temporary file of a save (in progress, or left by a kill) is never
    // listed: it is no file of the folder's own; nor is the entry named
    // `hidden` when one is given (a link the controller keeps there).
    // requestDirectory with `maxBytes` refuses, as a folder that cannot be
    // listed (with that reason), a listing whose text would pass it: every
    // entry read counts as its name and the `entryBytes` around it (by
    // default the least text of a JSON entry; a caller that sends the
    // entries in another form gives what each takes there), and reading
    // stops there, before the entries and the text are made.
    static constexpr std::size_t kListingEntryTextBytes = 25;  // {"name":"","type":"file"}
    static int requestDirectory(const std::string& path, std::string& json, const char* hidden = nullptr,
                                std::size_t maxBytes = SIZE_MAX, std::size_t entryBytes = kListingEntryTextBytes);
    static int requestDirectoryDetail(const std::string& path, std::string& json, const char* hidden = nullptr);
    // Bare names of sub-folders and regular files; returns the number of
    // entries the listing returned (see the listing rules), -1 for an empty path.
    static int requestFileList(const std::string& path, std::vector<std::string>& names);

    // Whole folders and archives.
    static int copyFolder(const std::string& from, const std::string& to);
    static int deleteDirectory(const std::string& path, bool record);
    static int exportDirectory(const std::string& source, const std::string& target);
    static int exportDirectory2(const std::string& folder, const std::string& archive);
    // Unpacks a tar archive (plain or compressed) into the existing `folder`
    // as ArchiveImport does: absolute names, ".." components, devices and
    // links leading outside `folder` refuse the whole archive, and a refused
    // archive leaves nothing behind. On failure `reason`, when given, says why.
    static int importCompressedFile(const std::string& archive, const std::string& folder,
                                    std::string* reason = nullptr);

    // Removes the temporary files that a save through saveFile or a
    // document's save left beside its file when the process was killed
    // during the save, in `folder` and its sub-folders down to `depth`
    // levels: those of files whose name ends in `suffix` (kDocumentSuffix
    // for the documents, kAnyFile for every file, as in a program folder);
    // links are not followed, nothing else is touched. Returns the number
    // removed.
    static constexpr const char* kDocumentSuffix = ".json";
    static constexpr const char* kAnyFile = "";
    static int removeSaveLeftovers(const std::string& folder, int depth, const char* suffix);

    // Joins a name that came from a request, document, script or peer to
    // `root`. Refuses (false) an empty name, an absolute name, a ".."
    // component, a NUL byte, and a path whose existing part leads outside
    // `root` through a symbolic link. On success `out` is root + "/" + name (normalised).
    static bool confinePath(const std::string& root, const std::string& name, std::string& out);
    // The folders the start-up links into the user interface's content
    // folder <home>/run/dist, by their link names there: the plug-ins, the
    // current project's workcell meshes, the resources.
    static constexpr const char* kPluginsLink = "plugins_custom";
    static constexpr const char* kMeshLink = "mesh";
    static constexpr const char* kResourceLink = "dist_resource";
    // A name of the user interface's content folder `dist`, confined as
    // confinePath does; a name below one of the start-up's links is
    // confined to what that link leads to instead, so that those folders
    // are served and loaded as part of the content while a link anywhere
    // else, or one below them that leads out, still refuses the name.
    static bool confineInterfacePath(const std::string& dist, const std::string& name, std::string& out);
    // A path inside `home`: relative to it, or absolute below it (below the
    // home as given or as it resolves), confined as confinePath does. False for anything else (empty, "..", a link out,
    // an absolute path elsewhere). The update and tool-board tasks take
    // their home-relative package paths through this; the file, folder and
    // archive paths of the management tasks go through RequestPaths.
    static bool confineToHome(const std::string& home, const std::string& path, std::string& out);
};

}  // namespace rc::control
