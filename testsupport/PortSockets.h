#pragma once
// What a program this process starts would inherit of a server's port, for
// the tests that keep listeners and their connections close-on-exec.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>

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
        sockaddr_in a{};
        socklen_t n = sizeof a;
        if (fd <= 2 || fd == ::dirfd(fds) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 ||
            a.sin_family != AF_INET || ntohs(a.sin_port) != port)
            continue;
        ++found.open;
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) ++found.inherited;
    }
    ::closedir(fds);
    return found;
}

}  // namespace rc::control::test
