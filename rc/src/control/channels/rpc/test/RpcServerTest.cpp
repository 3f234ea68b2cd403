// The server on loopback without a controller: its port setting, a port
// already taken, and the connection limit that closes the connection beyond
// it at accept while the others stay served.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PortSockets.h"
#include "control/channels/rpc/RPCServer.h"

namespace rc::control {
namespace {

// A listening socket on a free loopback port; its port through `port`.
int listenOnFreePort(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

int freePort() {
    int port = 0;
    ::close(listenOnFreePort(port));
    return port;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer closed the connection within `ms` (EOF or reset).
bool closedByPeer(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(RpcServer, PortSettingTakesOnlyAPortNumber) {
    struct Case {
        const char* value;  // null: unset
        int port;
    };
    for (const Case& c : {Case{nullptr, 7003}, Case{"", 7003}, Case{"7100", 7100}, Case{"0", 7003},
                          Case{"65536", 7003}, Case{"65535", 65535}, Case{"71x", 7003}, Case{"-5", 7003}}) {
        if (c.value) setenv(RpcServer::kPortEnv, c.value, 1);
        else unsetenv(RpcServer::kPortEnv);
        EXPECT_EQ(RpcServer::configuredPort(), c.port) << (c.value ? c.value : "unset");
    }
    unsetenv(RpcServer::kPortEnv);
}

TEST(RpcServer, ATakenPortLeavesTheServiceDownWithItsMessage) {
    int port = 0;
    const int taken = listenOnFreePort(port);
    testing::internal::CaptureStdout();
    {
        RpcServer server("Any", port);
        server.start();
        EXPECT_TRUE(waitFor([&] { return server.failed(); }, std::chrono::milliseconds(10000)));
        EXPECT_FALSE(server.listening());
        server.stop();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("rpc server error!\n"), std::string::npos) << out;
    ::close(taken);
}

// A program the controller starts (a shell helper) inherits neither the
// service's listener nor a connection it took: one that outlived the
// controller would hold port 7003 against its restart.
TEST(RpcServer, ItsSocketsStayOutOfTheProgramsTheControllerStarts) {
    const int port = freePort();
    RpcServer server("Any", port);
    server.start();
    ASSERT_TRUE(waitFor([&] { return server.listening(); }, std::chrono::milliseconds(10000)));
    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    // The connection is marked as it is taken, before it is served.
    const bool kept = waitFor(
        [&] {
            const test::PortSockets now = test::socketsOnPort(static_cast<std::uint16_t>(port));
            return now.open == 2 && now.inherited == 0;
        },
        std::chrono::milliseconds(10000));
    const test::PortSockets seen = test::socketsOnPort(static_cast<std::uint16_t>(port));
    EXPECT_TRUE(kept) << seen.open << " sockets on the port, " << seen.inherited << " of them inherited";
    server.stop();
    ::close(client);
}

TEST(RpcServer, AConnectionBeyondTheLimitIsClosedAtAcceptAndTheOthersStay) {
    const int port = freePort();
    RpcServer server("Any", port);
    server.start();
    ASSERT_TRUE(waitFor([&] { return server.listening(); }, std::chrono::milliseconds(10000)));
    std::vector<int> open;
    for (int i = 0; i < RpcServer::kMaxConnections; ++i) {
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        open.push_back(fd);
    }
    // Each of the allowed connections is held open by the server.
    for (int fd : open) EXPECT_FALSE(closedByPeer(fd, 1)) << "an allowed connection was closed";
    const int extra = connectTo(port);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(closedByPeer(extra, 10000)) << "the connection beyond the limit stays open";
    EXPECT_FALSE(closedByPeer(open.front(), 100));
    ::close(extra);
    // A place freed is taken by the next connection.
    ::close(open.back());
    open.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int next = connectTo(port);
    ASSERT_GE(next, 0);
    EXPECT_FALSE(closedByPeer(next, 300)) << "a freed place was not given to the next connection";
    open.push_back(next);
    server.stop();
    for (int fd : open) ::close(fd);
}

// One get_global_speed call in the binary protocol, as a client sends it.
std::string globalSpeedCall() {
    const std::string name = "get_global_speed";
    std::string m;
    auto i32 = [&m](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) m.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    i32(0x80010001u);
    i32(static_cast<std::uint32_t>(name.size()));
    m += name;
    i32(1);
    m.push_back('\0');
    return m;
}

// A silent peer is taken as it comes, not when it first speaks: with every
// place held by peers that have said nothing yet, one that came after them
// and calls at once is refused, unanswered, and they stay.
TEST(RpcServer, SilentConnectionsHoldTheirPlacesAgainstALaterOneThatCallsAtOnce) {
    const int port = freePort();
    RpcServer server("Any", port);
    server.start();
    ASSERT_TRUE(waitFor([&] { return server.listening(); }, std::chrono::milliseconds(10000)));
    std::vector<int> silent;
    for (int i = 0; i < RpcServer::kMaxConnections; ++i) {
        const int fd = connectTo(port);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    const int caller = connectTo(port);
    ASSERT_GE(caller, 0);
    const std::string call = globalSpeedCall();
    ASSERT_EQ(::send(caller, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t>(call.size()));
    pollfd p{caller, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the caller was neither answered nor closed";
    char reply[64];
    EXPECT_LE(::recv(caller, reply, sizeof reply, MSG_DONTWAIT), 0) << "a later caller took a silent peer's place";
    for (int fd : silent) EXPECT_FALSE(closedByPeer(fd, 1)) << "a silent connection lost its place";
    server.stop();
    ::close(caller);
    for (int fd : silent) ::close(fd);
}

}  // namespace
}  // namespace rc::control
