#include "control/filesystem/FileOperation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "control/base/FileSystemSync.h"
#include "control/filesystem/FsDetail.h"

namespace rc::control {

using fsdetail::lastOf;
using fsdetail::raiseFileError;
using fsdetail::tr;

namespace {

int codeOf(std::uint32_t number, const char* title, const std::string& detail, bool record = true) {
    return static_cast<int>(raiseFileError(number, title, detail, record));
}

std::string pairText(const std::string& from, const std::string& to, bool translated) {
    return lastOf(from) + (translated ? tr(" to ") : std::string(" to ")) + lastOf(to);
}

// Copies the regular file `from` to `to` (into it, when it is a folder).
// Empty on success, else why not.
std::string copyContent(const std::string& from, const std::string& to) {
    struct stat src {};
    if (::stat(from.c_str(), &src) != 0) return std::strerror(errno);
    if (!S_ISREG(src.st_mode)) return S_ISDIR(src.st_mode) ? "is a folder" : "is not a regular file";

    std::string dest = to;
    struct stat dst {};
    if (::stat(to.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode)) {
        dest = to + "/" + lastOf(from);
        if (::stat(dest.c_str(), &dst) != 0) dst = {};
    }
    if (dst.st_ino != 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return "is the same file";

    // O_NONBLOCK: a FIFO put in the file's place since the check above
    // would hold the open until a writer came.
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return std::strerror(errno);
    struct stat opened {};
    if (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(in);
        return "is not a regular file";
    }
    const mode_t mode = (src.st_mode & 0777) & ~fsdetail::processUmask();
    // Streamed in blocks: copies can be whole archives.
    const int rc = fsdetail::writeFileAtomicWith(dest, mode, false, [in](int out) {
        char buf[16 * 1024];
        for (;;) {
            const ssize_t r = ::read(in, buf, sizeof buf);
            if (r == 0) return 0;
            if (r < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (const int err = fsdetail::writeAll(out, buf, static_cast<std::size_t>(r))) return err;
        }
    });
    ::close(in);
    return rc == 0 ? std::string() : fsdetail::writeFailure(dest, rc);
}

}  // namespace

std::string FileOperation::failureReason(int code) { return fsdetail::raisedReason(static_cast<std::uint32_t>(code)); }

int FileOperation::createDirectory(const std::string& path, std::string* reason) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (reason != nullptr) *reason = std::strerror(errno);
        return codeOf(2818, "Create directory error", lastOf(path));
    }
    syncFileSystems();
    return 0;
}

int FileOperation::renameDirectory(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return codeOf(36, "Types do not match", "");
    if (::rename(from.c_str(), to.c_str()) != 0) return codeOf(66, "Rename folder error", pairText(from, to, true));
    syncFileSystems();
    return 0;
}

int FileOperation::copyFile(const std::string& from, const std::string& to, bool record, std::string* reason) {
    if (const std::string why = copyContent(from, to); !why.empty()) {
        if (reason != nullptr) *reason = why;
        return codeOf(2819, "Copy file error", pairText(from, to, true), record);
    }
    syncFileSystems();
    return 0;
}

int FileOperation::deleteFile(const std::string& path, std::string* reason) {
    if (::remove(path.c_str()) != 0) {
        if (reason != nullptr) *reason = std::strerror(errno);
        return codeOf(2820, "Delete file error", lastOf(path));
    }
    syncFileSystems();
    return 0;
}

int FileOperation::saveFile(const std::string& path, const std::string& text, std::string* reason) {
    // Written aside and renamed into place: a full disk or a crash leaves the
    // old content, and a short write is reported instead of passing as saved.
    if (const int err = fsdetail::writeFileAtomic(path, text, 0666 & ~fsdetail::processUmask(), false); err != 0) {
        if (reason != nullptr) *reason = fsdetail::writeFailure(path, err);
        return codeOf(2821, "Save file error", lastOf(path));
    }
    syncFileSystems();
    return 0;
}

int FileOperation::appendFile(const std::string& path, const std::string& text, std::string* reason) {
    // O_NONBLOCK: opening a FIFO for writing would wait for a reader forever
    // (and every file task queued behind this one with it); without a reader
    // the open fails at once, with one it opens and is refused below.
    // Whether the append makes the file decides what a failure leaves: a
    // file it made goes again, so that no empty file stands for the text.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC;
    bool made = false;
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        if (reason != nullptr) *reason = errno == ENXIO ? "is not a regular file" : std::strerror(errno);
        return codeOf(2825, "append file error", lastOf(path));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (reason != nullptr) *reason = "is not a regular file";
        return codeOf(2825, "append file error", lastOf(path));
    }
    int err = fsdetail::writeAll(fd, text.data(), text.size());
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // A full disk takes part of the text at most: cut back to what the file
    // held, so that it keeps no half line the append was reported without.
    if (err != 0) (void)::ftruncate(fd, st.st_size);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        // Only the file this append made: one that took its place meanwhile stays.
        struct stat now {};
        if (made && ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            (void)::unlink(path.c_str());
        if (reason != nullptr) *reason = fsdetail::writeFailure(path, err);
        return codeOf(2825, "append file error", lastOf(path));
    }
    syncFileSystems();
    return 0;
}

int FileOperation::renameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return codeOf(2823, "Rename file error", pairText(from, to, false));
    syncFileSystems();
    return 0;
}

int FileOperation::loadFile(const std::string& path, std::string& text, std::string* reason, std::size_t limit) {
    // Read without waiting: a FIFO or device in the file's place would hold
    // the calling thread (and every file task queued behind it) forever.
    std::string result;
    std::string why;
    if (!fsdetail::readRegularFile(path, limit, result, why)) {
        if (reason != nullptr) *reason = why;
        return codeOf(2822, "Load file error", lastOf(path));
    }
    // Every line, the last one included, ends in a line feed.
    if (!result.empty() && result.back() != '\n') result.push_back('\n');
    text = std::move(result);
    return 0;
}

int FileOperation::fileIsExist(const std::string& path) { return ::access(path.c_str(), F_OK) == 0 ? 0 : -1; }

int FileOperation::folerIsExist(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -2;
    return S_ISDIR(st.st_mode) ? 0 : -1;
}

int64_t FileOperation::fileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

int64_t FileOperation::folderSize(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return 0;
    int64_t total = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_type == DT_DIR) {
            if (e->d_name[0] == '.') continue;  // ".", ".." and hidden folders
            total += folderSize(path + "/" + e->d_name);
        } else if (e->d_type == DT_REG) {
            struct stat st {};
            if (::stat((path + "/" + e->d_name).c_str(), &st) == 0) total += static_cast<int64_t>(st.st_size);
        }
    }
    ::closedir(dir);
    return total;
}

int FileOperation::removeSaveLeftovers(const std::string& folder, int depth, const char* suffix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    std::vector<std::string> below;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            below.push_back(path);
        } else if (S_ISREG(st.st_mode) && fsdetail::isAtomicTempName(name, suffix) &&
                   ::unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    if (depth > 0) {
        for (const std::string& sub : below) removed += removeSaveLeftovers(sub, depth - 1, suffix);
    }
    return removed;
}

bool FileOperation::confineToHome(const std::string& home, const std::string& path, std::string& out) {
    if (home.empty() || path.empty()) return false;
    std::string relative = path;
    if (path[0] == '/') {
        // The home as it was given, or as it resolves (a home given by a
        // relative path or through a link is named by its real path too).
        const auto below = [&path, &relative](const std::string& root) {
            if (root.empty() || root[0] != '/') return false;
            const std::string prefix = root.back() == '/' ? root : root + "/";
            if (path.compare(0, prefix.size(), prefix) != 0) return false;
            relative = path.substr(prefix.size());
            return true;
        };
        char* real = ::realpath(home.c_str(), nullptr);
        const std::string resolved = real != nullptr ? real : "";
        std::free(real);
        if (!below(home) && !below(resolved)) return false;
    }
    return confinePath(home, relative, out);
}

}  // namespace rc::control
