// Whole folders and archives: copy, delete, export with progress, import.
// Every program runs with an argument vector; "--" ends the options so that
// a name beginning with '-' stays a name.
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "control/base/FileSystemSync.h"
#include "control/filesystem/ArchiveImport.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/base/GlobalValue.h"
#include "control/base/StringShellHelpers.h"

namespace rc::control {

using fsdetail::lastOf;
using fsdetail::tr;

namespace {

int codeOf(std::uint32_t number, const char* title, const std::string& detail, bool record = true) {
    return static_cast<int>(fsdetail::raiseFileError(number, title, detail, record));
}

bool run(const std::vector<std::string>& args) { return runProgram(args) == 0; }

void setProgress(int type, int percent, const char* text) {
    GlobalValue::s_progress_type = type;
    GlobalValue::s_progress = static_cast<std::uint8_t>(percent);
    GlobalValue::s_progress_string = text;
}

void clearProgress() {
    GlobalValue::s_progress_type = -1;
    GlobalValue::s_progress_string.clear();
}

// Components of a relative name with "." and empty ones dropped; false for an
// absolute name, a ".." component or a NUL byte.
bool relativeParts(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    // A NUL would end the name early for the system: what was checked
    // would not be what is used.
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    for (const std::string& p : split(name, '/')) {
        if (p.empty() || p == ".") continue;
        if (p == "..") return false;
        parts.push_back(p);
    }
    return true;
}

std::string joinParts(const std::vector<std::string>& parts, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && i < parts.size(); ++i) {
        if (i) s.push_back('/');
        s += parts[i];
    }
    return s;
}

bool within(const std::string& realRoot, const std::string& real) {
    if (real == realRoot) return true;
    const std::string prefix = realRoot == "/" ? "/" : realRoot + "/";
    return real.compare(0, prefix.size(), prefix) == 0;
}

std::string realPath(const std::string& p) {
    std::string out;
    if (char* r = ::realpath(p.c_str(), nullptr)) {
        out = r;
        std::free(r);
    }
    return out;
}

// Every existing prefix of root/parts that is a symbolic link must resolve
// inside root; a dangling link is refused, as it could later lead anywhere.
bool existingPrefixesInside(const std::string& root, const std::string& realRoot,
                            const std::vector<std::string>& parts) {
    std::string cur = root;
    for (const std::string& p : parts) {
        cur += "/" + p;
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0) return true;  // nothing further exists
        if (S_ISLNK(st.st_mode)) {
            const std::string real = realPath(cur);
            if (real.empty() || !within(realRoot, real)) return false;
        }
    }
    return true;
}

// Everything of path before its last component, ending in "/".
std::string folderPart(const std::string& path) {
    const std::vector<std::string> parts = split(path, '/');
    std::string s;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) s += parts[i] + "/";
    return s;
}

}  // namespace

int FileOperation::copyFolder(const std::string& from, const std::string& to) {
    if (!run({"cp", "-R", "--", from, to})) return codeOf(2819, "Copy folder error", lastOf(from) + tr(" to ") + lastOf(to));
    return 0;
}

int FileOperation::deleteDirectory(const std::string& path, bool record) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return codeOf(2820, "Types do not match", "");
    if (!run({"rm", "-r", "-f", "--", path})) return codeOf(2820, "Delete folder error", lastOf(path), record);
    return 0;
}

int FileOperation::exportDirectory2(const std::string& folder, const std::string& archive) {
    if (!run({"tar", "-c", "-f", archive, "-C", folder, "."})) {
        return codeOf(2824, "Export directory2 error", tr("Compress file fail:") + folder);
    }
    return 0;
}

int FileOperation::exportDirectory(const std::string& source, const std::string& target) {
    const std::vector<std::string> src = split(source, '/');
    const std::vector<std::string> dst = split(target, '/');
    if (src.size() < 2 || dst.size() < 2) return -1;

    const std::string name = src.back();
    const std::string targetName = dst.back();
    const std::string sourceFolder = folderPart(source);
    const std::string targetFolder = folderPart(target);
    const std::string temp = FileSystem::getInstance()->getParentPath() + "/.temp/" + targetName;

    setProgress(6, 10, "Exporting");
    // GNU tar leaves an archive behind even when it could not pack the
    // source, so its status decides: 1 only means a file changed while it
    // was read (live logs), 2 and above is a failed packing, which must not
    // be delivered as if it were the export.
    const int packed =
        exitCodeOf(runProgram({"tar", "-c", "-z", "-f", temp, "-C", sourceFolder.empty() ? "/" : sourceFolder, "--", name}));
    syncFileSystems();
    GlobalValue::s_progress = 50;

    if (packed < 0 || packed > 1) (void)run({"rm", "-f", "--", temp});
    if (packed < 0 || packed > 1 || !run({"cp", "--", temp, targetFolder.empty() ? "/" : targetFolder})) {
        const int code = codeOf(2824, "Export directory error", tr("Compress file fail:") + source);
        clearProgress();
        return code;
    }
    syncFileSystems();
    GlobalValue::s_progress = 80;

    if (!run({"rm", "-f", "--", temp})) {
        const int code = codeOf(2824, "Export directory error", tr("Compress file fail:") + source);
        clearProgress();
        return code;
    }
    syncFileSystems();
    GlobalValue::s_progress = 100;
    clearProgress();
    return 0;
}

int FileOperation::importCompressedFile(const std::string& archive, const std::string& folder, std::string* reason) {
    // The archive is read where it lies, through one open descriptor, so the
    // members checked are the members unpacked.
    const std::vector<std::string> parts = split(archive, '/');
    const bool named = parts.size() >= 2 && !parts.back().empty();
    if (!named && reason != nullptr) *reason = "no archive named";
    if (!named || ArchiveImport::unpack(archive, folder, reason) != ArchiveImport::Result::Done)
        return codeOf(2825, "import compressed file error", tr("Extract file fail:") + archive);
    syncFileSystems();
    return 0;
}

bool FileOperation::confinePath(const std::string& root, const std::string& name, std::string& out) {
    std::vector<std::string> parts;
    if (root.empty() || !relativeParts(name, parts) || parts.empty()) return false;
    const std::string realRoot = realPath(root);
    if (realRoot.empty() || !existingPrefixesInside(root, realRoot, parts)) return false;
    out = root + "/" + joinParts(parts, parts.size());
    return true;
}

bool FileOperation::confineInterfacePath(const std::string& dist, const std::string& name, std::string& out) {
    std::vector<std::string> parts;
    if (!dist.empty() && relativeParts(name, parts) && parts.size() >= 2) {
        for (const char* link : {kPluginsLink, kMeshLink, kResourceLink}) {
            if (parts[0] != link) continue;
            const std::string target = realPath(dist + "/" + link);
            parts.erase(parts.begin());
            return !target.empty() && confinePath(target, joinParts(parts, parts.size()), out);
        }
    }
    return confinePath(dist, name, out);
}

}  // namespace rc::control
