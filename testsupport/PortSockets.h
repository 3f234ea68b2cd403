#pragma once
// What a program this process starts would inherit of a server's port, for
// the tests that keep listeners and their connections close-on-exec.
#include <dirent.h>
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>

#include "LoopbackClient.h"

namespace rc::control::test {

// This process's sockets bound locally to `port` (a listener and the
// connections it took, not a client's end): how many there are and how many
// of them a program the process starts would inherit (no FD_CLOEXEC).
struct PortSockets {
    int open = 0;
    int inherited = 0;
};
inline PortSockets socketsOnPort(std::uint16_t port) {
    PortSockets found;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return found;
    while (const dirent* e = ::readdir(fds)) {
        const int fd = std::atoi(e->d_name);
        if (fd <= 2 || fd == ::dirfd(fds) || brix::test::boundPort(fd) != port) continue;
        ++found.open;
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++found.inherited;
    }
    ::closedir(fds);
    return found;
}

}  // namespace rc::control::test
