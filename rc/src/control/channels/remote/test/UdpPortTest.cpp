// The UDP recipe ports: the listener opens a non-blocking bound socket and
// hands it to the interface cycle through TCPServerState. The listeners bind
// free ports (the hand-over still follows 2011 and 9350), so the tests do
// not depend on the fixed ports being free.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "LoopbackSockets.h"
#include "control/base/values/InterfaceValues.h"
#include "control/channels/remote/socket/TcpServer.h"

namespace rc::control {
namespace {

using loopback::Fd;
using std::chrono::milliseconds;

struct PortCase {
    const char* name;
    int port;
    std::atomic<int>* counter;
    std::atomic<int>* socket;
    std::atomic<int>* otherCounter;
};

const PortCase kPorts[] = {
    {"2011", 2011, &TCPServerState::port2011connected, &TCPServerState::socket2011,
     &TCPServerState::port9350connected},
    {"9350", 9350, &TCPServerState::port9350connected, &TCPServerState::socket9350,
     &TCPServerState::port2011connected},
};

TEST(UdpPortTest, TheListenerHandsOverANonBlockingBoundSocket) {
    for (const PortCase& c : kPorts) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.counter->load(), 0);
        {
            TCP_SERVER server(c.port, false, 0);
            EXPECT_EQ(server.getPort(), c.port);
            EXPECT_FALSE(server.isTcp());
            server.run();
            ASSERT_TRUE(loopback::waitFor([&] { return c.counter->load() == 1; }, milliseconds(2000)));
            EXPECT_EQ(c.otherCounter->load(), 0);
            const int fd = c.socket->load();
            ASSERT_GE(fd, 0);
            EXPECT_EQ(fd, server.getSocket());
            EXPECT_TRUE(loopback::isNonBlocking(fd));
            int type = 0;
            socklen_t size = sizeof type;
            ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size), 0);
            EXPECT_EQ(type, SOCK_DGRAM);

            // Nothing waiting: the read does not block.
            char buffer[512];
            EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), -1);
            EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

            // A datagram to the bound port arrives, with its sender.
            Fd peer = loopback::udpPeer();
            ASSERT_TRUE(brix::test::sendDatagram(peer.get(), loopback::boundPort(fd), "frame", 5));
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = -1;
            ASSERT_TRUE(loopback::waitFor(
                [&] {
                    length = sizeof from;
                    n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                    return n >= 0;
                },
                milliseconds(1000)));
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "frame");
            EXPECT_EQ(ntohs(from.sin_port), loopback::boundPort(peer.get()));

            // The answer goes back to that sender.
            ASSERT_EQ(::sendto(fd, "reply", 5, 0, reinterpret_cast<sockaddr*>(&from), length), 5);
            std::string got;
            ASSERT_EQ(loopback::receiveWithin(peer.get(), got, milliseconds(1000)), 5);
            EXPECT_EQ(got, "reply");
        }
        // Destroyed: the socket is withdrawn before it is closed.
        EXPECT_EQ(c.counter->load(), 0);
        EXPECT_EQ(c.socket->load(), -1);
    }
}

TEST(UdpPortTest, APortInUseIsReportedAndNothingIsHandedOver) {
    for (const PortCase& c : kPorts) {
        SCOPED_TRACE(c.name);
        // Held without SO_REUSEADDR, so the listener's bind fails.
        Fd holder(::socket(AF_INET, SOCK_DGRAM, 0));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        const std::uint16_t taken = loopback::boundPort(holder.get());

        const int socketBefore = c.socket->load();
        TCP_SERVER server(c.port, false, taken);
        ::testing::internal::CaptureStdout();
        server.run();
        const bool done = loopback::waitFor([&] { return server.openDone(); }, milliseconds(2000));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done);
        EXPECT_EQ(printed, "Port " + std::to_string(c.port) + ", Bind error\n");
        EXPECT_EQ(c.counter->load(), 0);
        EXPECT_EQ(c.socket->load(), socketBefore);
        EXPECT_EQ(server.getSocket(), -1);
    }
}

TEST(UdpPortTest, SocketBlockingSwitch) {
    Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    struct Case {
        const char* name;
        int fd;
        bool blocking;
        bool result;
        bool nonBlockingAfter;
    };
    const Case cases[] = {
        {"negative descriptor", -1, false, false, false},
        {"closed descriptor", 1 << 20, false, false, false},
        {"to non-blocking", fd.get(), false, true, true},
        {"back to blocking", fd.get(), true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetSocketBlockingEnabled(c.fd, c.blocking), c.result);
        if (c.fd == fd.get()) {
            EXPECT_EQ(loopback::isNonBlocking(fd.get()), c.nonBlockingAfter);
        }
    }
}

// Once open, the listener's thread sleeps in steps of 10 s: a destruction
// that waited for the step instead of waking it takes seconds, one that
// wakes it takes a thread's join. Only the destruction is timed (the
// opening is the machine's load), against half a step.
TEST(UdpPortTest, DestroyingARunningListenerIsPrompt) {
    auto server = std::make_unique<TCP_SERVER>(TCP_SERVER::kRecipePort2011, false, 0);
    server->run();
    ASSERT_TRUE(loopback::waitFor([&] { return server->openDone(); }, milliseconds(30000)));
    const auto start = loopback::Clock::now();
    server.reset();
    EXPECT_LT(loopback::secondsSince(start), 5.0);
    EXPECT_EQ(TCPServerState::port2011connected.load(), 0);
}

}  // namespace
}  // namespace rc::control
