// The TCP slave's framing against raw sockets on loopback: MBAP headers
// (transaction, protocol 0, length, unit) as the Modbus TCP standard lays
// them out, several requests in one segment, headers that are not Modbus,
// the limit of masters and the places of masters that have gone, the
// activity flag, the idle slave's wait for its work, and the controller's
// slave while descriptors run out.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "DescriptorLimit.h"
#include "LoopbackClient.h"
#include "PortSockets.h"
#include "TestPorts.h"
#include "ThreadCpu.h"
#include "control/channels/modbus/MbSlaveThread.h"
#include "control/channels/modbus/kit/MbusDataTableInterface.h"
#include "control/channels/modbus/kit/MbusTcpSlaveProtocol.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every holding register reads 0x0100 + reference.
class CountingTable : public MbusDataTableInterface {
public:
    int readHoldingRegistersTable(int first, short* v, int n) override {
        for (int k = 0; k < n; ++k) v[k] = static_cast<short>(0x0100 + first + k);
        return kServed;
    }
};

using brix::test::connectClient;
using brix::test::unusedLoopbackPort;
using brix::test::sendAll;

// Reads `n` bytes within `ms`; fewer when the peer closed or time ran out.
Bytes readSome(int fd, std::size_t n, int ms = 3000) {
    std::string got;
    brix::test::receiveCount(fd, got, n, std::chrono::milliseconds(ms));
    return Bytes(got.begin(), got.end());
}

// True when the peer closed the connection within `ms`.
bool closedByPeer(int fd, int ms = 3000) { return brix::test::closedWithin(fd, std::chrono::milliseconds(ms)); }

class TcpSlaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = unusedLoopbackPort();
        slave_.setPort(port_);
        slave_.setTimeout(200);
        ASSERT_EQ(slave_.addDataTable(MbusSlaveServer::kAnyUnit, &table_), 0);
        ASSERT_EQ(slave_.startupServer(), 0);
        loop_ = std::thread([this] {
            while (serving_) slave_.serverLoop();
            slave_.shutdownServer();
        });
    }
    void TearDown() override {
        serving_ = false;
        loop_.join();
    }

    CountingTable table_;
    MbusTcpSlaveProtocol slave_;
    int port_ = 0;
    std::atomic<bool> serving_{true};
    std::thread loop_;
};

// Read holding registers (reference address + 1), `count` of them.
Bytes readRequest(std::uint16_t transaction, std::uint8_t unit, int address, int count) {
    return {static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0, 0, 0, 6, unit, 3,
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 0,
            static_cast<std::uint8_t>(count)};
}

TEST_F(TcpSlaveTest, FramesInOneSegmentAreAnsweredInOrderWithTheirHeaders) {
    const int fd = connectClient(port_);
    ASSERT_GE(fd, 0);
    Bytes both = readRequest(0x1234, 7, 0, 1);
    const Bytes second = readRequest(0x1235, 0, 4, 2);
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(sendAll(fd, both.data(), both.size()));
    const Bytes expected = {0x12, 0x34, 0, 0, 0, 5, 7, 3, 2, 0x01, 0x01,
                            0x12, 0x35, 0, 0, 0, 7, 0, 3, 4, 0x01, 0x05, 0x01, 0x06};
    EXPECT_EQ(readSome(fd, expected.size()), expected);
    // A frame split across segments is served once it is whole.
    const Bytes third = readRequest(0x0001, 1, 9, 1);
    ASSERT_TRUE(sendAll(fd, third.data(), 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(sendAll(fd, third.data() + 5, third.size() - 5));
    EXPECT_EQ(readSome(fd, 11), (Bytes{0, 1, 0, 0, 0, 5, 1, 3, 2, 0x01, 0x0A}));
    ::close(fd);
}

// A program the controller starts (a shell helper) inherits neither the
// slave's listener nor a master's connection (the protocol library opens and
// accepts them close-on-exec; this keeps it so): one that outlived the
// controller would hold port 502 against its restart.
TEST_F(TcpSlaveTest, TheSocketsStayOutOfTheProgramsTheControllerStarts) {
    const int fd = connectClient(port_);
    ASSERT_GE(fd, 0);
    const Bytes request = readRequest(1, 1, 0, 1);
    ASSERT_TRUE(sendAll(fd, request.data(), request.size()));
    ASSERT_EQ(readSome(fd, 11).size(), 11u);  // the connection is taken
    const test::PortSockets sockets = test::socketsOnPort(static_cast<std::uint16_t>(port_));
    EXPECT_EQ(sockets.open, 2) << "the listener and the connection it took";
    EXPECT_EQ(sockets.inherited, 0);
    ::close(fd);
}

TEST_F(TcpSlaveTest, AHeaderThatIsNotModbusEndsOnlyItsConnection) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    const Case cases[] = {
        {"protocol 1", {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1}},
        {"length 1", {0, 1, 0, 0, 0, 1, 1}},
        {"length 255", {0, 1, 0, 0, 0, 255, 1}},
    };
    const int good = connectClient(port_);
    ASSERT_GE(good, 0);
    for (const Case& c : cases) {
        const int fd = connectClient(port_);
        ASSERT_GE(fd, 0) << c.name;
        ASSERT_TRUE(sendAll(fd, c.frame.data(), c.frame.size())) << c.name;
        EXPECT_TRUE(closedByPeer(fd)) << c.name;
        ::close(fd);
        const Bytes request = readRequest(9, 1, 0, 1);
        ASSERT_TRUE(sendAll(good, request.data(), request.size()));
        EXPECT_EQ(readSome(good, 11).size(), 11u) << c.name << ": the other master is still served";
    }
    ::close(good);
}

TEST_F(TcpSlaveTest, ANinthMasterIsClosedAndActivityExpiresAfterTheTimeOut) {
    std::vector<int> masters;
    for (int k = 0; k < MbusTcpSlaveProtocol::kMaxMasters; ++k) {
        masters.push_back(connectClient(port_));
        ASSERT_GE(masters.back(), 0);
    }
    // Each of the eight is accepted before the ninth comes.
    for (int fd : masters) {
        const Bytes request = readRequest(1, 1, 0, 1);
        ASSERT_TRUE(sendAll(fd, request.data(), request.size()));
        EXPECT_EQ(readSome(fd, 11).size(), 11u);
    }
    EXPECT_NE(slave_.getConnectionStatus(), 0) << "a request came within the time-out";
    const int ninth = connectClient(port_);
    ASSERT_GE(ninth, 0);
    EXPECT_TRUE(closedByPeer(ninth));
    ::close(ninth);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(slave_.getConnectionStatus(), 0) << "no request for longer than the time-out";
    // A place that frees up takes the next master.
    ::close(masters.back());
    masters.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int next = connectClient(port_);
    ASSERT_GE(next, 0);
    const Bytes request = readRequest(2, 1, 0, 1);
    ASSERT_TRUE(sendAll(next, request.data(), request.size()));
    EXPECT_EQ(readSome(next, 11).size(), 11u);
    ::close(next);
    for (int fd : masters) ::close(fd);
}

// One pass of `slave` on a thread of its own: whether it ended within `ms`.
// The thread is handed back so that a pass that went on can still be woken
// and joined.
bool passEnds(MbusTcpSlaveProtocol& slave, std::thread& pass, int ms) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    pass = std::thread([&slave, done] {
        slave.serverLoop();
        done->set_value();
    });
    return ended.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// With the wake in use, a slave that has heard no master within its
// time-out sleeps in its pass (no 100 ms passes) until a master's socket or
// the wake ends it; a wake given before the pass is not lost; while a master
// was heard within the time-out the passes stay bounded, so that the
// connection status can run out.
TEST(TcpSlaveIdle, AnIdleSlaveWaitsForAMasterOrTheWake) {
    CountingTable table;
    MbusTcpSlaveProtocol slave;
    const int port = unusedLoopbackPort();
    slave.setPort(port);
    slave.setTimeout(200);
    ASSERT_EQ(slave.addDataTable(MbusSlaveServer::kAnyUnit, &table), 0);
    ASSERT_EQ(slave.startupServer(), 0);
    ASSERT_TRUE(slave.useWake());

    std::thread pass;
    // Idle: the pass outlasts several bounded passes, and the wake ends it.
    EXPECT_FALSE(passEnds(slave, pass, 400));
    slave.wake();
    pass.join();
    // A wake that comes before the pass ends it at once.
    slave.wake();
    EXPECT_TRUE(passEnds(slave, pass, 2000));
    pass.join();

    // A master's connection and request wake the idle pass; the request is
    // served by the passes that follow.
    std::atomic<bool> serving{true};
    std::atomic<int> passes{0};
    std::thread loop([&] {
        while (serving.load()) {
            slave.serverLoop();
            ++passes;
        }
    });
    const int fd = connectClient(port);
    ASSERT_GE(fd, 0);
    const Bytes request = readRequest(7, 1, 0, 1);
    ASSERT_TRUE(sendAll(fd, request.data(), request.size()));
    EXPECT_EQ(readSome(fd, 11).size(), 11u);
    // Heard: passes go on until the time-out has run out, then stop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (slave.getConnectionStatus() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(slave.getConnectionStatus(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the last bounded pass ends
    const int settled = passes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LE(passes.load() - settled, 1) << "an idle slave with a silent master passes every 100 ms";

    // The stop: the flag, then the wake.
    serving = false;
    slave.wake();
    loop.join();
    ::close(fd);
    slave.shutdownServer();
}

// A full slave whose passes the test runs itself, one at a time, so that a
// master's request, its close and a newcomer all wait for the same pass.
TEST(TcpSlaveFull, ANewcomerTakesThePlaceOfAMasterThatHasGoneButNotOfOneStillOwedAnswers) {
    struct Case {
        const char* name;
        int requests;  // sent by the master that leaves, at once
        bool halfClose;
        bool newcomerServed;
    };
    // 22 requests are more than one pass reads (a frame buffer of 260
    // bytes): the half-closed master still has requests in its socket. 20
    // fit in the buffer: the socket holds only the end, the answers are
    // still owed.
    const Case cases[] = {
        {"closed after a request", 1, false, true},
        {"closed without a word", 0, false, true},
        {"half-closed, owed answers", 22, true, false},
        {"half-closed, owed answers all read", 20, true, false},
    };
    for (const Case& c : cases) {
        CountingTable table;
        MbusTcpSlaveProtocol slave;
        const int port = unusedLoopbackPort();
        slave.setPort(port);
        ASSERT_EQ(slave.addDataTable(MbusSlaveServer::kAnyUnit, &table), 0);
        ASSERT_EQ(slave.startupServer(), 0);
        std::vector<int> masters;
        for (int k = 0; k < MbusTcpSlaveProtocol::kMaxMasters; ++k) {
            masters.push_back(connectClient(port));
            ASSERT_GE(masters.back(), 0);
            for (int pass = 0; pass < 50 && slave.connections() <= k; ++pass) slave.serverLoop();
        }
        ASSERT_EQ(slave.connections(), MbusTcpSlaveProtocol::kMaxMasters) << c.name;
        const int leaving = masters.front();
        Bytes sent;
        for (int r = 0; r < c.requests; ++r) {
            const Bytes one = readRequest(static_cast<std::uint16_t>(r), 1, r, 1);
            sent.insert(sent.end(), one.begin(), one.end());
        }
        if (!sent.empty()) {
            ASSERT_TRUE(sendAll(leaving, sent.data(), sent.size()));
        }
        if (c.halfClose) {
            ASSERT_EQ(::shutdown(leaving, SHUT_WR), 0);
        } else {
            ::close(leaving);
        }
        const int newcomer = connectClient(port);
        ASSERT_GE(newcomer, 0) << c.name;
        slave.serverLoop();
        const Bytes request = readRequest(77, 1, 0, 1);
        (void)sendAll(newcomer, request.data(), request.size());  // fails once refused
        slave.serverLoop();
        std::string got;
        brix::test::receiveSome(newcomer, got, std::chrono::milliseconds(1000), 64);
        EXPECT_EQ(got.size(), c.newcomerServed ? 11u : 0u) << c.name;
        if (c.halfClose) {
            // Every request is answered (one a pass), though its master has
            // stopped sending; then its end frees its place.
            for (int pass = 0; pass < c.requests + 5; ++pass) slave.serverLoop();
            EXPECT_EQ(readSome(leaving, 11u * static_cast<std::size_t>(c.requests)).size(),
                      11u * static_cast<std::size_t>(c.requests))
                << c.name;
            EXPECT_EQ(slave.connections(), MbusTcpSlaveProtocol::kMaxMasters - 1) << c.name;
            ::close(leaving);
        }
        ::close(newcomer);
        for (std::size_t k = 1; k < masters.size(); ++k) ::close(masters[k]);
        slave.shutdownServer();
    }
}

// A peer that opens connections until the process has no descriptor left
// fails the accept of every master that comes meanwhile, and the listening
// socket stays readable. The controller's slave neither spins on it nor
// gives up: the master already connected is served on, the one that came
// is taken once there are descriptors again, and so is the next. Here the
// test takes descriptors in the place of the peer's connections, then holds
// the process's limit at what it has while one master connects; the
// slave's thread may take a small part of that span's CPU (a spinning one
// takes most of a core).
TEST(TcpSlaveDescriptors, AMasterThatComesWhileDescriptorsRunOutIsTakenOnceThereAreSomeAgain) {
    constexpr double kExhaustedSeconds = 1.5;
    constexpr double kMostCpuSeconds = kExhaustedSeconds / 5;
    MbSlaveThread slave(unusedLoopbackPort());
    slave.run();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (slave.startState() == MbSlaveThread::Start::kPending && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(slave.startState(), MbSlaveThread::Start::kServing);
    const auto served = [](int fd, std::uint16_t transaction) {
        const Bytes request = readRequest(transaction, 1, 0, 1);
        if (!sendAll(fd, request.data(), request.size())) return false;
        const Bytes answer = readSome(fd, 11);
        return answer.size() == 11u && answer[0] == (transaction >> 8) && answer[1] == (transaction & 0xFF);
    };
    brix::test::Fd connected(connectClient(slave.port()));
    ASSERT_GE(connected.get(), 0);
    ASSERT_TRUE(served(connected.get(), 1));
    brix::test::Fd newcomer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(newcomer.get(), 0);

    // The descriptors the peer's connections took: as many as a poll of
    // every master's socket needs at least (poll refuses more descriptors
    // than the limit), and more.
    std::vector<brix::test::Fd> taken;
    while (taken.empty() || taken.back().get() < 4 * MbusTcpSlaveProtocol::kMaxMasters) {
        taken.emplace_back(::dup(newcomer.get()));
        ASSERT_GE(taken.back().get(), 0);
    }
    const brix::test::ThreadCpu before = brix::test::threadCpuByName();
    {
        const brix::test::DescriptorsRunOut runOut;
        ASSERT_TRUE(runOut.set());
        const sockaddr_in to = brix::test::ipv4Address(slave.port());
        EXPECT_EQ(::connect(newcomer.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        EXPECT_TRUE(served(connected.get(), 2)) << "the master connected before";
        std::this_thread::sleep_for(std::chrono::duration<double>(kExhaustedSeconds));
    }
    const brix::test::ThreadCpu after = brix::test::threadCpuByName();
    const double cpu = after.at("modbus_tcp") - before.at("modbus_tcp");
    EXPECT_LT(cpu, kMostCpuSeconds) << "CPU seconds the slave took while no descriptor could be had";

    EXPECT_TRUE(served(newcomer.get(), 3)) << "the master that came meanwhile";
    EXPECT_TRUE(served(connected.get(), 4)) << "the master connected before";
    brix::test::Fd next(connectClient(slave.port()));
    ASSERT_GE(next.get(), 0);
    EXPECT_TRUE(served(next.get(), 5)) << "the next master";
    slave.stop();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
