// The loopback client the socket tests share, against a server this test
// holds: every wait ends at its limit when the server does not take, read
// or answer (a test that used it would hang otherwise), a read takes no
// more than it was asked for (the rest is the next read's), and a reset is
// an end; and the test's own listener, UDP peer and drawn ports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackClient.h"
#include "TestPorts.h"

namespace brix::test {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kShort{200};  // for what must not come
constexpr milliseconds kLong{5000};  // for what must come

// A listener on 127.0.0.1 with its own backlog, and the connections it
// takes.
struct Server {
    Fd listener;
    explicit Server(int backlog = 4) : listener(listenerSocket(0, backlog)) {}
    int port() const { return boundPort(listener.get()); }
    Fd take() { return Fd(::accept(listener.get(), nullptr, nullptr)); }
};

// A client connected to a server's connection.
struct Pair {
    Server server;
    Fd client{connectClient(server.port())};
    Fd served{server.take()};
};

TEST(LoopbackClient, AReadTakesNoMoreThanItWasAskedForAndTheRestIsTheNextReads) {
    Pair p;
    ASSERT_GE(p.client.get(), 0);
    ASSERT_GE(p.served.get(), 0);
    ASSERT_TRUE(sendAll(p.served.get(), "one\ntwo\nthree"));
    std::string line;
    ASSERT_TRUE(receiveUntil(p.client.get(), line, '\n', kLong));
    EXPECT_EQ(line, "one\n");
    std::string counted;
    ASSERT_TRUE(receiveCount(p.client.get(), counted, 2, kLong));
    EXPECT_EQ(counted, "tw");
    std::string rest;
    EXPECT_TRUE(receiveUntil(p.client.get(), rest, '\n', kLong));
    EXPECT_EQ(rest, "o\n");
    rest.clear();
    EXPECT_FALSE(receiveUntil(p.client.get(), rest, '\n', kShort)) << "no delimiter";
    EXPECT_EQ(rest, "three") << "what came before the limit is kept";
    ASSERT_TRUE(sendAll(p.served.get(), "bye"));
    p.served.reset();
    std::string seen;
    EXPECT_TRUE(closedWithin(p.client.get(), kLong, &seen));
    EXPECT_EQ(seen, "bye") << "what came before the end";
    std::string after;
    EXPECT_EQ(receiveSome(p.client.get(), after, kLong), 0) << "the end";
    EXPECT_FALSE(receiveCount(p.client.get(), after, 1, kLong));
    EXPECT_TRUE(after.empty());
}

TEST(LoopbackClient, EveryWaitEndsAtItsLimitWhenTheServerDoesNothing) {
    // A backlog of one taken: the kernel drops the next handshakes, which a
    // blocking connect would retry for minutes.
    Server full(0);
    ClientOptions quick;
    quick.limit = kShort;
    std::vector<Fd> queued;
    bool refused = false;
    for (int k = 0; k < 8 && !refused; ++k) {
        Fd fd(connectClient(full.port(), quick));
        refused = fd.get() < 0;
        queued.push_back(std::move(fd));
    }
    EXPECT_TRUE(refused) << "a connection past a full backlog";

    Pair silent;
    ASSERT_GE(silent.client.get(), 0);
    std::string got;
    EXPECT_EQ(receiveSome(silent.client.get(), got, kShort), -1);
    EXPECT_FALSE(receiveUntil(silent.client.get(), got, '\n', kShort));
    EXPECT_FALSE(receiveCount(silent.client.get(), got, 1, kShort));
    EXPECT_FALSE(closedWithin(silent.client.get(), kShort));
    EXPECT_TRUE(drainOpen(silent.client.get()));
    // The server never reads: its buffers fill, and the send gives up.
    const std::string flood(64u << 20, 'x');
    EXPECT_FALSE(sendAll(silent.client.get(), flood, kShort));
}

TEST(LoopbackClient, AResetIsAnEndToEveryRead) {
    Pair p;
    ASSERT_GE(p.client.get(), 0);
    const linger abort{1, 0};
    ::setsockopt(p.served.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    p.served.reset();
    std::string got;
    EXPECT_EQ(receiveSome(p.client.get(), got, kLong), 0);
    EXPECT_FALSE(drainOpen(p.client.get()));
    EXPECT_TRUE(closedWithin(p.client.get(), kLong));
}

TEST(LoopbackClient, AConnectionComesFromTheAddressAskedAndARefusalIsAFailure) {
    Server server;
    ClientOptions from;
    from.from = "127.0.0.2";
    Fd client(connectClient(server.port(), from));
    ASSERT_GE(client.get(), 0);
    sockaddr_in local{};
    socklen_t n = sizeof local;
    ASSERT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &n), 0);
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), 0x7F000002u);
    EXPECT_TRUE(accepts(server.port()));
    const int port = server.port();
    server.listener.reset();
    EXPECT_LT(Fd(connectClient(port)).get(), 0) << "nothing listens there";
    EXPECT_FALSE(accepts(port));
}

TEST(LoopbackClient, ADatagramComesWithItsSenderOrCutToTheSizeAsked) {
    Fd a(udpSocket());
    Fd b(udpSocket());
    ASSERT_GE(a.get(), 0);
    ASSERT_GE(b.get(), 0);
    ASSERT_TRUE(sendDatagram(a.get(), boundPort(b.get()), "datagram", 8));
    std::string got;
    std::uint16_t from = 0;
    ASSERT_TRUE(receiveDatagram(b.get(), got, kLong, &from));
    EXPECT_EQ(got, "datagram");
    EXPECT_EQ(from, boundPort(a.get()));
    ASSERT_TRUE(sendDatagram(a.get(), boundPort(b.get()), "longer one", 10));
    ASSERT_TRUE(sendDatagram(a.get(), boundPort(b.get()), "next", 4));
    ASSERT_TRUE(receiveDatagram(b.get(), got, kLong, nullptr, 6));
    EXPECT_EQ(got, "longer") << "the rest of the datagram is dropped";
    ASSERT_TRUE(receiveDatagram(b.get(), got, kLong));
    EXPECT_EQ(got, "next");
    EXPECT_FALSE(receiveDatagram(b.get(), got, kShort));
}

// The test's own sockets and ports: its listener and UDP peer are not
// inherited by a program the test starts (a controller, a python peer) and
// say their port; a port held is not had twice; a port drawn for a server
// started later binds for its kind and lies below the kernel's ephemeral
// ports, which outgoing connections take.
TEST(LoopbackClient, TheTestsOwnSocketsStayItsOwnAndItsDrawnPortsAreFree) {
    Fd listener(listenerSocket());
    Fd peer(udpSocket());
    for (const Fd* fd : {&listener, &peer}) {
        ASSERT_GE(fd->get(), 0);
        EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(boundPort(fd->get()), 0);
    }
    EXPECT_TRUE(accepts(boundPort(listener.get())));
    EXPECT_LT(Fd(listenerSocket(boundPort(listener.get()))).get(), 0) << "a port already listened on";
    EXPECT_EQ(boundPort(Fd(::socket(AF_INET, SOCK_STREAM, 0)).get()), 0) << "an unbound socket";

    unsigned ephemeral = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral;
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int port = unusedLoopbackPort(type);
        ASSERT_GT(port, 0);
        EXPECT_LT(static_cast<unsigned>(port), ephemeral);
        Fd own(::socket(AF_INET, type, 0));
        const sockaddr_in at = ipv4Address(port);
        EXPECT_EQ(::bind(own.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << type;
    }
}

}  // namespace
}  // namespace brix::test
