/*
 * Finds a loopback TCP port by binding a socket to port 0, reading back the kernel's choice and
 * closing the socket again; the result is 0 when bind or getsockname fails.
 */
#include "ServicePeers.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rc::control::test {

int closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace rc::control::test
