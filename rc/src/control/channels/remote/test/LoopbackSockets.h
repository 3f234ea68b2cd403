#pragma once
// Loopback helpers for the socket tests: free ports, a TCP listener and a
// UDP peer owned by the test, bounded waits, in the terms of these tests
// (the sockets themselves are LoopbackClient.h's, the ports TestPorts.h's).
// Every wait has a time-out, so a fault fails the test instead of hanging
// it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "PortSockets.h"
#include "TestPorts.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"

namespace loopback {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using brix::test::Fd;

using brix::test::boundPort;

using rc::control::test::PortSockets;
using rc::control::test::socketsOnPort;

// A port nothing holds: for a server the test starts later, or for a client
// that must find nobody there.
inline std::uint16_t freePort(int type = SOCK_STREAM) {
    return static_cast<std::uint16_t>(brix::test::unusedLoopbackPort(type));
}

// Polls `done` every 5 ms until it holds or `limit` has passed.
inline bool waitFor(const std::function<bool()>& done, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A TCP listener on 127.0.0.1:port (0: any), or an empty Fd.
inline Fd listenOn(std::uint16_t port) { return Fd(brix::test::listenerSocket(port)); }

// Accepts one connection within `limit`, else an empty Fd.
inline Fd acceptWithin(int listener, milliseconds limit) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return Fd();
    return Fd(::accept(listener, nullptr, nullptr));
}

// A TCP connection to 127.0.0.1:port, or an empty Fd.
inline Fd connectTo(std::uint16_t port) { return Fd(brix::test::connectClient(port)); }

// A UDP socket bound to 127.0.0.1 on a free port.
inline Fd udpPeer() { return Fd(brix::test::udpSocket()); }

// One datagram to 127.0.0.1:port (a short send fails the test).
inline void sendTo(int fd, std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(brix::test::sendDatagram(fd, port, bytes.data(), bytes.size()));
}

// The next datagram within `limit` (its first 600 bytes) and its sender's
// port; false when none.
inline bool receive(int fd, std::vector<std::uint8_t>& out, std::uint16_t* fromPort, milliseconds limit) {
    std::string datagram;
    if (!brix::test::receiveDatagram(fd, datagram, limit, fromPort, 600)) return false;
    out.assign(datagram.begin(), datagram.end());
    return true;
}

// Drops whatever datagrams are waiting.
inline void drain(int fd) {
    std::vector<std::uint8_t> ignored;
    while (receive(fd, ignored, nullptr, milliseconds(0))) {
    }
}

// Bytes received within `limit`: -1 nothing, 0 end of stream, else count.
inline int receiveWithin(int fd, std::string& out, milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    char buffer[600];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) out.assign(buffer, static_cast<std::size_t>(n));
    return static_cast<int>(n);
}

inline bool isNonBlocking(int fd) { return (::fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0; }

using rc::control::test::drainErrors;

// Error code of a socket that could not be opened: category 10, number.
constexpr std::uint32_t openFailCode(std::uint32_t number) { return (10u << 16) | number; }

// Exactly one error was raised since the last drain: the recorded, silent
// "Tcp socket open fail" with the given code and detail.
inline void expectOpenFail(std::uint32_t code, const char* detail) {
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    const rc::control::RCError& e = errors.front();
    EXPECT_EQ(e.code, code);
    EXPECT_STREQ(e.message, "Tcp socket open fail");
    EXPECT_STREQ(e.detail, detail);
    EXPECT_EQ(e.event, rc::control::RCError::NONE);
    EXPECT_TRUE(e.record);
    EXPECT_FALSE(e.tarFolder);
    EXPECT_FALSE(e.window);
}

}  // namespace loopback
