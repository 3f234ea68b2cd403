#include "control/startup/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rc::control {
namespace {

constexpr mode_t kFileMode = 0644;
constexpr std::size_t kPidTextSize = 32;

pid_t readPid(int fd) {
    char text[kPidTextSize] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

HomeLock::~HomeLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string HomeLock::path(const std::string& home) { return home + "/" + kFileName; }

HomeLock::Status HomeLock::acquire(const std::string& home) {
    const std::string file = path(home);
    // Not truncated on open: a refused second start must still read the
    // holder's id.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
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
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error_ = "cannot write " + file + ": " + std::strerror(errno);
        ::close(fd);
        return Status::kError;
    }
    fd_ = fd;
    return Status::kLocked;
}

}  // namespace rc::control
