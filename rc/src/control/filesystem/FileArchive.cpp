// Whole folders and archives: copy, delete, export with progress, import.
// Every program runs with an argument vector; "--" ends the options so that
// a name beginning with '-' stays a name.
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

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
// absolute name or a ".." component.
bool relativeParts(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    if (name.empty() || name[0] == '/') return false;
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

// One member of an archive as the verbose listing shows it.
struct Member {
    char type = 0;  // '-', 'd', 'l', 'h', or another listing letter
    std::string name;
    std::string link;
};

// Reads a C-quoted text starting at the opening quote at s[i].
bool readQuoted(const std::string& s, std::size_t& i, std::string& out) {
    out.clear();
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= s.size()) return false;
        c = s[i];
        switch (c) {
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'v': out.push_back('\v'); break;
            default:
                if (c >= '0' && c <= '7') {
                    int v = 0;
                    int k = 0;
                    while (k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
                        v = v * 8 + (s[i] - '0');
                        ++i;
                        ++k;
                    }
                    --i;
                    out.push_back(static_cast<char>(v));
                } else {
                    out.push_back(c);  // \\ \" \? and the like
                }
        }
    }
    return false;
}

// Parses "tar -tv --quoting-style=c --numeric-owner" output. Names are always
// quoted there, so the first quote of a line opens the member name, and a
// second quoted text (after "->" or "link to") is the link target.
bool parseListing(const std::string& text, std::vector<Member>& members) {
    members.clear();
    for (const std::string& line : split(text, '\n')) {
        if (line.empty()) continue;
        Member m;
        m.type = line[0];
        std::size_t i = line.find('"');
        if (i == std::string::npos || !readQuoted(line, i, m.name)) return false;
        if (m.type == 'l' || m.type == 'h') {
            i = line.find('"', i);
            if (i == std::string::npos || !readQuoted(line, i, m.link)) return false;
        }
        members.push_back(std::move(m));
    }
    return true;
}

// The archive may only create files, folders and links that stay inside the
// folder, and may not write through a link.
bool membersSafe(const std::vector<Member>& members, const std::string& folder) {
    const std::string realRoot = realPath(folder);
    if (realRoot.empty()) return false;
    std::set<std::string> linkNames;
    std::vector<std::string> parts;
    for (const Member& m : members) {
        if (m.type != '-' && m.type != 'd' && m.type != 'l' && m.type != 'h') return false;
        if (!relativeParts(m.name, parts)) return false;
        if (parts.empty()) continue;  // "./" itself
        for (std::size_t n = 1; n < parts.size(); ++n) {
            if (linkNames.count(joinParts(parts, n))) return false;
        }
        if (!existingPrefixesInside(folder, realRoot, parts)) return false;

        if (m.type == 'h') {
            std::vector<std::string> target;
            if (!relativeParts(m.link, target) || target.empty()) return false;
            if (!existingPrefixesInside(folder, realRoot, target)) return false;
        } else if (m.type == 'l') {
            if (m.link.empty() || m.link[0] == '/') return false;
            // Resolve the target lexically from the link's own folder.
            std::vector<std::string> resolved(parts.begin(), parts.end() - 1);
            for (const std::string& p : split(m.link, '/')) {
                if (p.empty() || p == ".") continue;
                if (p == "..") {
                    if (resolved.empty()) return false;
                    resolved.pop_back();
                } else {
                    resolved.push_back(p);
                }
            }
            if (!existingPrefixesInside(folder, realRoot, resolved)) return false;
            linkNames.insert(joinParts(parts, parts.size()));
        }
    }
    return true;
}

// Unpacked files never keep set-user or set-group rights.
void dropSpecialBits(const std::vector<Member>& members, const std::string& folder) {
    std::vector<std::string> parts;
    for (const Member& m : members) {
        if (m.type != '-' || !relativeParts(m.name, parts) || parts.empty()) continue;
        const std::string p = folder + "/" + joinParts(parts, parts.size());
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID))) {
            ::chmod(p.c_str(), st.st_mode & 0777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
        }
    }
}

bool unpackChecked(const std::string& archive, const std::string& folder) {
    std::string listing;
    if (runProgram({"tar", "-t", "-v", "--quoting-style=c", "--numeric-owner", "-f", archive}, listing) != 0)
        return false;
    std::vector<Member> members;
    if (!parseListing(listing, members) || !membersSafe(members, folder)) return false;
    if (!run({"tar", "-x", "--no-same-owner", "--no-same-permissions", "--no-overwrite-dir", "-f", archive, "-C",
              folder}))
        return false;
    dropSpecialBits(members, folder);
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
    ::sync();
    GlobalValue::s_progress = 50;

    if (packed < 0 || packed > 1) (void)run({"rm", "-f", "--", temp});
    if (packed < 0 || packed > 1 || !run({"cp", "--", temp, targetFolder.empty() ? "/" : targetFolder})) {
        const int code = codeOf(2824, "Export directory error", tr("Compress file fail:") + source);
        clearProgress();
        return code;
    }
    ::sync();
    GlobalValue::s_progress = 80;

    if (!run({"rm", "-f", "--", temp})) {
        const int code = codeOf(2824, "Export directory error", tr("Compress file fail:") + source);
        clearProgress();
        return code;
    }
    ::sync();
    GlobalValue::s_progress = 100;
    clearProgress();
    return 0;
}

int FileOperation::importCompressedFile(const std::string& archive, const std::string& folder) {
    const std::vector<std::string> parts = split(archive, '/');
    const std::string name = parts.size() >= 2 ? parts.back() : std::string();
    const std::string copy = folder + "/" + name;

    bool ok = !name.empty() && run({"cp", "--", archive, folder});
    ok = ok && unpackChecked(copy, folder);
    // The copy goes whatever the earlier steps gave.
    const bool removed = name.empty() || run({"rm", "-f", "--", copy});
    if (!ok || !removed) return codeOf(2825, "import compressed file error", tr("Extract file fail:") + archive);
    ::sync();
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

}  // namespace rc::control
