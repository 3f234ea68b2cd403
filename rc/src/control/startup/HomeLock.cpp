#include "control/startup/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rc::control {
namespace {

constexpr mode_t kFileMode = 0644;
constexpr std::size_t kPidTextSize = 32;
// Starts that may find the file removed under them before one holds it.
constexpr int kLockAttempts = 8;

pid_t readPid(int fd) {
    char text[kPidTextSize] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Whether the open file `fd` is still the one named `file` (its holder
// may have removed it between our open and our lock).
bool stillNamed(int fd, const std::string& file) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

HomeLock::~HomeLock() { release(); }

void HomeLock::release() {
    if (fd_ < 0) return;
    // Unlinked before the close: a start waiting on this file finds it gone
    // once it holds the lock and opens a fresh one.
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

std::string HomeLock::path(const std::string& home) { return home + "/" + kFileName; }

HomeLock::Status HomeLock::acquire(const std::string& home) {
    const std::string file = path(home);
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        // Not truncated on open: a refused second start must still read the
        // holder's id.
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
        if (fd < 0) {
            error_ = "cannot open " + file + ": " + std::strerror(errno);
            return Status::kError;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == EWOULDBLOCK) {
                holder_ = readPid(fd);
                ::close(fd);
                return Status::kHeldByOther;
            }
            ::close(fd);
            error_ = "cannot lock " + file + ": " + std::strerror(err);
            return Status::kError;
        }
        if (stillNamed(fd, file)) break;
        ::close(fd);
        if (attempt + 1 >= kLockAttempts) {
            error_ = "cannot lock " + file + ": it is removed and made again by other starts";
            return Status::kError;
        }
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error_ = "cannot write " + file + ": " + std::strerror(errno);
        ::close(fd);
        return Status::kError;
    }
    fd_ = fd;
    file_ = file;
    return Status::kLocked;
}

}  // namespace rc::control
