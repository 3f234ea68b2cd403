#pragma once
// Ports for the servers of a test's controller, which binds them later (a
// child process, or the controller's start-up in a thread of the test).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

namespace brix::test {

// A TCP port (a UDP one for SOCK_DGRAM) that nothing holds at the moment,
// for a test's own servers, or for a client that must find nothing there; 0
// when none could be had. It is drawn below the kernel's range of ephemeral
// ports (32768 up by default): a port the kernel picked and let go may become
// the local port of any outgoing connection (a python client, the next
// test's peers) before the controller binds it, and its server then fails.
// The draw hops through the range from a seed of this process; a port is
// taken only when a bind shows it free and this process holds its claim, a
// lock on a file named after it that every test process draws through and
// that the kernel lets go when the process ends: two tests that start side
// by side and draw the same port before either binds it never both take it.
inline bool claimTestPort(unsigned port) {
    static const std::string dir = [] {
        const std::string d = "/tmp/brix-test-ports";
        ::mkdir(d.c_str(), 0777);
        ::chmod(d.c_str(), 0777);
        return d;
    }();
    const std::string path = dir + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // held, on purpose, until the process ends
}

inline int unusedLoopbackPort(int type = SOCK_STREAM) {
    constexpr unsigned kFirst = 20000;
    constexpr unsigned kCount = 12000;
    static std::atomic<unsigned> s_draw{static_cast<unsigned>(::getpid()) * 7919u +
                                        static_cast<unsigned>(std::time(nullptr))};
    for (int attempt = 0; attempt < 500; ++attempt) {
        const unsigned port = kFirst + s_draw.fetch_add(2654435761u) % kCount;
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free && claimTestPort(port)) return static_cast<int>(port);
    }
    return 0;
}

}  // namespace brix::test
