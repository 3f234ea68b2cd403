// The fixed remote TCP ports on loopback, each listener bound to a free
// port while serving as its fixed one: one command client at a time, the
// UI's disconnect request, feedback clients served side by side and a
// feedback client that never reads dropped without holding up the others,
// capture records sent whole and only to the one capture client.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "DescriptorLimit.h"
#include "LoopbackSockets.h"
#include "rtt/Clock.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/InfoData.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/remote/port/RemoteFeedback.h"
#include "control/channels/remote/port/TcpServerThread.h"
#include "control/channels/remote/socket/TCPServerNode.h"
#include "control/channels/remote/socket/TcpServer.h"
#include "rtt/test/StillClock.h"

namespace rc::control {
namespace {

using loopback::Fd;
using std::chrono::milliseconds;

constexpr milliseconds kLimit{5000};

// A listener serving as `role`, bound to a free loopback port.
std::unique_ptr<TCP_SERVER> serve(int role) {
    auto server = std::make_unique<TCP_SERVER>(role, true, 0);
    server->run();
    loopback::waitFor([&] { return server->openDone(); }, kLimit);
    return server;
}

Fd connectTo(const TCP_SERVER& server) {
    return loopback::connectTo(static_cast<std::uint16_t>(server.getBoundPort()));
}

using brix::test::closedWithin;

// Reads until `size` bytes arrived or `limit` passed; what arrived.
std::string readBytes(int fd, std::size_t size, milliseconds limit) {
    std::string out;
    brix::test::receiveCount(fd, out, size, limit);
    return out;
}

// One reply line (the command port answers each chunk with one).
std::string replyTo(int fd, const std::string& command) {
    EXPECT_TRUE(brix::test::sendAll(fd, command));
    std::string out;
    brix::test::receiveUntil(fd, out, '\n', kLimit);
    return out;
}

using RTT::os::test::StillClock;

class RemotePortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedSnapshot_ = StatusSnapshot::s_data_block;
        savedRate_ = GlobalValue::s_data_robot.port2001Frequency;
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block.robotState = 4;
        StatusSnapshot::s_data_block.joints[0].position = 1.25f;
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
        StatusSnapshot::s_data_block = savedSnapshot_;
        GlobalValue::s_data_robot.port2001Frequency = savedRate_;
        InfoData drained;
        while (DataCapture::s_data_capture_queue.dequeue(drained)) {
        }
    }
    DataBlock savedSnapshot_;
    std::int32_t savedRate_ = 10;
};

// A program the controller starts (a shell helper) inherits none of the
// ports' sockets, TCP or UDP: one that outlived the controller would hold
// the port against its restart.
TEST_F(RemotePortsTest, ThePortsSocketsStayOutOfTheProgramsTheControllerStarts) {
    auto command = serve(TCP_SERVER_THREAD::kCommandPort);
    Fd client = connectTo(*command);
    ASSERT_GE(client.get(), 0);
    ASSERT_EQ(replyTo(client.get(), "state"), "4:0:0:0\n");  // the connection is taken
    const loopback::PortSockets tcp = loopback::socketsOnPort(static_cast<std::uint16_t>(command->getBoundPort()));
    EXPECT_EQ(tcp.open, 2) << "the listener and the connection it took";
    EXPECT_EQ(tcp.inherited, 0);

    TCP_SERVER recipe(TCP_SERVER::kRecipePort2011, false, 0);
    recipe.run();
    ASSERT_TRUE(loopback::waitFor([&] { return recipe.openDone() && recipe.getBoundPort() != 0; }, kLimit));
    const loopback::PortSockets udp = loopback::socketsOnPort(static_cast<std::uint16_t>(recipe.getBoundPort()));
    EXPECT_EQ(udp.open, 1);
    EXPECT_EQ(udp.inherited, 0);
}

TEST_F(RemotePortsTest, ASecondCommandClientIsClosedAndTheFirstKeepsWorking) {
    auto server = serve(TCP_SERVER_THREAD::kCommandPort);
    Fd first = connectTo(*server);
    ASSERT_GE(first.get(), 0);
    ASSERT_EQ(replyTo(first.get(), "state"), "4:0:0:0\n");
    EXPECT_EQ(TCPServerState::port2000connected.load(), 1);
    Fd second = connectTo(*server);
    ASSERT_GE(second.get(), 0);
    EXPECT_TRUE(closedWithin(second.get(), kLimit));
    EXPECT_EQ(replyTo(first.get(), "state"), "4:0:0:0\n");
    // An over-long text is cut into chunks, each answered on its own; the
    // connection is served on.
    const std::string flood(20000, 'x');
    ASSERT_TRUE(brix::test::sendAll(first.get(), flood));
    // Until the replies have all come (the chunking is the kernel's).
    const std::string replies = readBytes(first.get(), 1 << 20, milliseconds(1500));
    ASSERT_FALSE(replies.empty());
    std::size_t lines = 0;
    for (std::size_t at = 0; at < replies.size(); at += 16) {
        EXPECT_EQ(replies.substr(at, 16), "invalid command\n");
        ++lines;
    }
    EXPECT_GE(lines, 3u) << "8192 bytes at most per chunk";
    EXPECT_EQ(replyTo(first.get(), "state"), "4:0:0:0\n");
}

TEST_F(RemotePortsTest, TheDisconnectRequestDropsTheCommandClientAndANewOneIsServed) {
    auto server = serve(TCP_SERVER_THREAD::kCommandPort);
    Fd first = connectTo(*server);
    ASSERT_EQ(replyTo(first.get(), "state"), "4:0:0:0\n");
    TCPServerState::disconnectPort2000.store(true);
    EXPECT_TRUE(closedWithin(first.get(), kLimit));
    EXPECT_TRUE(loopback::waitFor([] { return TCPServerState::port2000connected.load() == 0; }, kLimit));
    EXPECT_FALSE(TCPServerState::disconnectPort2000.load());
    Fd next = connectTo(*server);
    EXPECT_EQ(replyTo(next.get(), "state"), "4:0:0:0\n");
}

TEST_F(RemotePortsTest, FeedbackClientsAreServedSideBySideAndAClientThatNeverReadsIsDropped) {
    GlobalValue::s_data_robot.port2001Frequency = 500;  // stored back as 100
    auto server = serve(TCP_SERVER_THREAD::kFeedbackPort);
    Fd a = connectTo(*server);
    // A client that never reads, with a small receive buffer: the send
    // buffer fills and the stream drops it.
    brix::test::ClientOptions small;
    small.receiveBuffer = 4096;
    Fd silent(brix::test::connectClient(server->getBoundPort(), small));
    ASSERT_GE(silent.get(), 0);
    Fd b = connectTo(*server);
    ASSERT_TRUE(loopback::waitFor([] { return TCPServerState::port2001connected.load() == 3; }, kLimit));

    for (int fd : {a.get(), b.get()}) {
        const std::string records = readBytes(fd, 3 * 1468, kLimit);
        ASSERT_EQ(records.size(), 3u * 1468u);
        float joint1;
        std::memcpy(&joint1, records.data() + 1468, sizeof joint1);
        EXPECT_FLOAT_EQ(joint1, 1.25f);
        EXPECT_EQ(static_cast<unsigned char>(records[1468 + 1449]), 4u) << "robot state byte";
    }
    EXPECT_EQ(GlobalValue::s_data_robot.port2001Frequency, 100);

    // Reading on while the silent one fills up: it is dropped, and the
    // readers keep their stream.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TCPServerState::port2001connected.load() > 2 && std::chrono::steady_clock::now() < end) {
        readBytes(a.get(), 1468, milliseconds(20));
        readBytes(b.get(), 1468, milliseconds(20));
    }
    EXPECT_EQ(TCPServerState::port2001connected.load(), 2);
    EXPECT_TRUE(closedWithin(silent.get(), kLimit));

    // One reader goes; the other still receives whole records.
    a.reset();
    ASSERT_TRUE(loopback::waitFor([] { return TCPServerState::port2001connected.load() == 1; }, kLimit));
    readBytes(b.get(), 1 << 20, milliseconds(50));  // what was queued meanwhile
    // Framing holds: the stream is a whole number of records from any
    // record boundary on.
    const std::string more = readBytes(b.get(), 2 * 1468, kLimit);
    ASSERT_EQ(more.size(), 2u * 1468u);
    b.reset();
    server.reset();
    EXPECT_EQ(TCPServerState::port2001connected.load(), 0);
}

TEST_F(RemotePortsTest, TheDisconnectRequestDropsEveryFeedbackClientAndIsClearedByTheLast) {
    auto server = serve(TCP_SERVER_THREAD::kFeedbackPort);
    Fd a = connectTo(*server);
    Fd b = connectTo(*server);
    ASSERT_TRUE(loopback::waitFor([] { return TCPServerState::port2001connected.load() == 2; }, kLimit));
    TCPServerState::disconnectPort2001.store(true);
    EXPECT_TRUE(closedWithin(a.get(), kLimit));
    EXPECT_TRUE(closedWithin(b.get(), kLimit));
    EXPECT_TRUE(loopback::waitFor([] { return TCPServerState::port2001connected.load() == 0; }, kLimit));
    EXPECT_FALSE(TCPServerState::disconnectPort2001.load());
    // A new client is streamed to again.
    Fd c = connectTo(*server);
    EXPECT_EQ(readBytes(c.get(), 1468, kLimit).size(), 1468u);
}

TEST_F(RemotePortsTest, CaptureRecordsGoWholeToTheOneCaptureClient) {
    auto capture = serve(TCP_SERVER_THREAD::kCapturePort);
    auto captureDev = serve(TCP_SERVER_THREAD::kCaptureDevPort);

    // A client on the second capture port receives nothing (nothing fills
    // its ring) and keeps a second one there closed, but not the first port.
    Fd dev = connectTo(*captureDev);
    ASSERT_TRUE(loopback::waitFor([] { return TCPServerState::port2020connected.load() == 1; }, kLimit));
    Fd secondDev = connectTo(*captureDev);
    EXPECT_TRUE(closedWithin(secondDev.get(), kLimit));
    EXPECT_EQ(TCPServerState::port2020connected.load(), 1);

    Fd client = connectTo(*capture);
    ASSERT_TRUE(loopback::waitFor([] { return TCPServerState::port2010connected.load() == 1; }, kLimit));
    Fd secondClient = connectTo(*capture);
    EXPECT_TRUE(closedWithin(secondClient.get(), kLimit));
    EXPECT_EQ(TCPServerState::port2010connected.load(), 1);
    // Three records as the arm cycle queues them, told apart by stamp.
    for (std::int64_t k = 1; k <= 3; ++k) {
        InfoData record{};
        record.stampSeconds = 1000 + k;
        record.joints[0].position = static_cast<double>(k) * 10.0;
        ASSERT_TRUE(DataCapture::s_data_capture_queue.enqueue(std::move(record)));
    }
    const std::string bytes = readBytes(client.get(), 3 * 3288, kLimit);
    ASSERT_EQ(bytes.size(), 3u * 3288u);
    for (std::int64_t k = 1; k <= 3; ++k) {
        std::int64_t stamp;
        double position;
        std::memcpy(&stamp, bytes.data() + (k - 1) * 3288, sizeof stamp);
        std::memcpy(&position, bytes.data() + (k - 1) * 3288 + 24 + 5 * 8, sizeof position);
        EXPECT_EQ(stamp, 1000 + k);
        EXPECT_DOUBLE_EQ(position, k * 10.0);
    }
    EXPECT_EQ(readBytes(dev.get(), 1, milliseconds(200)), "");
    client.reset();
    EXPECT_TRUE(loopback::waitFor([] { return TCPServerState::port2010connected.load() == 0; }, kLimit));
    dev.reset();
    EXPECT_TRUE(loopback::waitFor([] { return TCPServerState::port2020connected.load() == 0; }, kLimit));
}

TEST_F(RemotePortsTest, CaptureRecordsComingFasterThanOnePerPassAreAllSent) {
    auto capture = serve(TCP_SERVER_THREAD::kCapturePort);
    Fd client = connectTo(*capture);
    ASSERT_GE(client.get(), 0);
    ASSERT_TRUE(loopback::waitFor([] { return TCPServerState::port2010connected.load() == 1; }, kLimit));

    // Records queued as the arm cycle queues them (a full ring drops the
    // record), two per millisecond: more than one per pass of the port's
    // thread, as when its passes run late on a loaded machine. The ring holds
    // 256, so a port that takes one record per pass loses records within
    // about a quarter of a second.
    constexpr std::int64_t kCaptureRecords = 1500;
    constexpr std::int64_t kCaptureBurst = 4;
    constexpr std::size_t kCaptureRecordBytes = 3288;
    std::atomic<std::int64_t> dropped{0};
    std::thread producer([&dropped] {
        for (std::int64_t k = 1; k <= kCaptureRecords; ++k) {
            InfoData record{};
            record.stampSeconds = k;
            if (!DataCapture::s_data_capture_queue.enqueue(std::move(record))) ++dropped;
            if (k % kCaptureBurst == 0) std::this_thread::sleep_for(milliseconds(2));
        }
    });
    const std::size_t total = static_cast<std::size_t>(kCaptureRecords) * kCaptureRecordBytes;
    const std::string bytes = readBytes(client.get(), total, milliseconds(10000));
    producer.join();
    EXPECT_EQ(dropped.load(), 0);
    ASSERT_EQ(bytes.size(), total);
    std::int64_t wrong = 0;
    for (std::int64_t k = 1; k <= kCaptureRecords; ++k) {
        std::int64_t stamp;
        std::memcpy(&stamp, bytes.data() + (k - 1) * kCaptureRecordBytes, sizeof stamp);
        if (stamp != k) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// A client that closes and connects again at once is served every time,
// though the thread of the one it closed has not yet seen the close when
// the listener takes the newcomer (the command thread looks at its socket
// every 50 ms). While a client is there, a second one is still closed at
// accept and the first is served on.
TEST_F(RemotePortsTest, AClientThatReconnectsAtOnceIsServedAndTheSlotStaysSingle) {
    auto server = serve(TCP_SERVER_THREAD::kCommandPort);
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        Fd client = connectTo(*server);
        ASSERT_GE(client.get(), 0);
        ASSERT_EQ(replyTo(client.get(), "state"), "4:0:0:0\n");
        if (round % 25 == 0) {
            Fd second = connectTo(*server);
            ASSERT_GE(second.get(), 0);
            EXPECT_TRUE(closedWithin(second.get(), kLimit));
            EXPECT_EQ(replyTo(client.get(), "state"), "4:0:0:0\n");
        }
    }
    EXPECT_TRUE(loopback::waitFor([] { return TCPServerState::port2000connected.load() == 0; }, kLimit));
    Fd last = connectTo(*server);
    EXPECT_EQ(replyTo(last.get(), "state"), "4:0:0:0\n");
    EXPECT_EQ(TCPServerState::port2000connected.load(), 1);
}

// The capture ports share the listener's slot rule: a capture client that
// reconnects at once is served, not closed at accept beside the one it
// closed, and a second one beside a live client still is.
TEST_F(RemotePortsTest, ACaptureClientThatReconnectsAtOnceIsServed) {
    for (const int port : {TCP_SERVER_THREAD::kCapturePort, TCP_SERVER_THREAD::kCaptureDevPort}) {
        SCOPED_TRACE(port);
        auto server = serve(port);
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(round);
            Fd client = connectTo(*server);
            ASSERT_GE(client.get(), 0);
            EXPECT_FALSE(closedWithin(client.get(), milliseconds(20)));
        }
        Fd client = connectTo(*server);
        EXPECT_FALSE(closedWithin(client.get(), milliseconds(50)));
        Fd second = connectTo(*server);
        EXPECT_TRUE(closedWithin(second.get(), kLimit));
        EXPECT_FALSE(closedWithin(client.get(), milliseconds(50)));
    }
}

// A port without clients sleeps until one comes: a client that connects to
// a listener that has been idle is served at once, the one after a client
// left is served too, and destroying the idle listener ends its wait at once
// (it has no step of its own to wake at).
TEST_F(RemotePortsTest, AnIdleListenerServesTheNextClientAndStopsAtOnce) {
    auto server = serve(TCP_SERVER_THREAD::kCommandPort);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_for(milliseconds(300));
        Fd client = connectTo(*server);
        ASSERT_GE(client.get(), 0);
        EXPECT_EQ(replyTo(client.get(), "state"), "4:0:0:0\n");
        client.reset();
        EXPECT_TRUE(loopback::waitFor([] { return TCPServerState::port2000connected.load() == 0; }, kLimit));
    }
    std::this_thread::sleep_for(milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kLimit);
}

// A feedback client that closes ends its stream at once, however far off
// its next record is: here the process's clock stands still, so its sender
// would never come to another send (the one that would fail) by itself. The
// port's count falls at once, and on a full port a newcomer that comes right
// after a client closed is served in that client's slot, not closed at
// accept beside one that has gone.
TEST_F(RemotePortsTest, AFeedbackClientThatClosesEndsItsStreamAtOnce) {
    GlobalValue::s_data_robot.port2001Frequency = 1;  // the lowest rate: a record a second
    const StillClock clock;
    auto server = serve(TCP_SERVER_THREAD::kFeedbackPort);
    const int full = static_cast<int>(TCP_SERVER::kMaxClients);
    std::vector<Fd> clients;
    for (int k = 0; k < full; ++k) {
        clients.push_back(connectTo(*server));
        ASSERT_GE(clients.back().get(), 0);
        // The first record comes at once, the next not while the clock stands.
        ASSERT_EQ(readBytes(clients.back().get(), 1468, kLimit).size(), 1468u) << "client " << k;
    }
    ASSERT_EQ(TCPServerState::port2001connected.load(), full);

    clients[0].reset();
    EXPECT_TRUE(loopback::waitFor([&] { return TCPServerState::port2001connected.load() == full - 1; }, kLimit))
        << TCPServerState::port2001connected.load() << " clients counted";
    clients[0] = connectTo(*server);
    ASSERT_EQ(readBytes(clients[0].get(), 1468, kLimit).size(), 1468u);
    ASSERT_TRUE(loopback::waitFor([&] { return TCPServerState::port2001connected.load() == full; }, kLimit));

    clients[1].reset();
    Fd newcomer = connectTo(*server);
    ASSERT_GE(newcomer.get(), 0);
    EXPECT_EQ(readBytes(newcomer.get(), 1468, kLimit).size(), 1468u) << "the newcomer was not served";
    EXPECT_FALSE(closedWithin(newcomer.get(), milliseconds(50)));
    EXPECT_EQ(TCPServerState::port2001connected.load(), full);
    // The others kept their streams: none was taken for the newcomer.
    for (std::size_t k = 2; k < clients.size(); ++k) EXPECT_FALSE(closedWithin(clients[k].get(), milliseconds(5))) << k;
    server.reset();
    EXPECT_EQ(TCPServerState::port2001connected.load(), 0);
}

// The feedback records keep their period on the process's clock however
// late their sender wakes. Here the clock moves in 7 ms steps, so each of
// the sender's sleeps ends up to 6 ms past its time: a sender that slept a
// period from each wake-up (a 48.9 ms sleep, then its 1 ms pass) would send
// a record every 56 ms; at 20 per second one is due every 50 ms, the first
// at once.
TEST_F(RemotePortsTest, FeedbackRecordsKeepTheirPeriodOnAClockThatWakesTheSenderLate) {
    using RTT::os::Clock;
    constexpr RTT::os::Nanos kStep = 7 * RTT::os::kNanosPerMilli;
    constexpr RTT::os::Nanos kPeriod = RTT::os::kNanosPerSecond / 20;
    GlobalValue::s_data_robot.port2001Frequency = 20;
    Fd listener = loopback::listenOn(0);
    ASSERT_GE(listener.get(), 0);
    Fd client = loopback::connectTo(loopback::boundPort(listener.get()));
    ASSERT_GE(client.get(), 0);
    const int accepted = ::accept(listener.get(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // The clock stands still but for the steps below, and is the real one
    // again after the sender has gone.
    const StillClock clock;
    const RTT::os::Nanos start = Clock::now();
    std::size_t bytes = 0;
    // The whole records come so far, read until `records` have come or a
    // wall-time guard has passed.
    const auto recordsUpTo = [&](std::size_t records) {
        const auto end = std::chrono::steady_clock::now() + milliseconds(2000);
        std::string got;
        while (bytes / RemoteFeedback::kWireSize < records && std::chrono::steady_clock::now() < end) {
            const int n = brix::test::receiveSome(client.get(), got, milliseconds(20), 8192);
            if (n == 0) break;
            if (n > 0) bytes += static_cast<std::size_t>(n);
            got.clear();
        }
        return bytes / RemoteFeedback::kWireSize;
    };
    TCP_SERVER_THREAD sender(accepted, TCP_SERVER_THREAD::kFeedbackPort);
    sender.start();
    EXPECT_EQ(recordsUpTo(1), 1u) << "the first record at once";
    for (RTT::os::Nanos passed = kStep; passed <= 20 * kPeriod; passed += kStep) {
        Clock::advance(kStep);
        const std::size_t due = 1 + static_cast<std::size_t>((Clock::now() - start) / kPeriod);
        // As many as are due by now, none more.
        ASSERT_EQ(recordsUpTo(due), due) << "after " << passed / RTT::os::kNanosPerMilli << " ms";
    }
    EXPECT_EQ(bytes % RemoteFeedback::kWireSize, 0u) << "whole records only";
}

// Descriptors that run out for a moment (a program that opens and closes
// sockets in a loop holds thousands of them until they are destroyed) fail
// the accept of every client that comes meanwhile. The listener takes that
// client once there are descriptors again and goes on taking clients,
// instead of ending for good with its port closed for the life of the
// process; a script server does the same. Here the process's limit is held
// at the descriptors it has while one client connects to each.
TEST_F(RemotePortsTest, AClientThatComesWhileDescriptorsRunOutIsTakenOnceThereAreSomeAgain) {
    auto command = serve(TCP_SERVER_THREAD::kCommandPort);
    auto feedback = serve(TCP_SERVER_THREAD::kFeedbackPort);
    TCPServerNode script("descriptors", loopback::freePort());
    script.run();
    ASSERT_TRUE(loopback::waitFor([&] { return script.isListening(); }, kLimit));
    struct Case {
        const char* name;
        int port;
        std::function<bool(int)> served;
    } const cases[] = {
        {"command port", command->getBoundPort(), [](int fd) { return replyTo(fd, "state") == "4:0:0:0\n"; }},
        {"feedback port", feedback->getBoundPort(),
         [](int fd) { return readBytes(fd, sizeof(RemoteFeedback), kLimit).size() == sizeof(RemoteFeedback); }},
        {"script server", static_cast<int>(script.getServerPort()),
         [&](int) { return loopback::waitFor([&] { return script.isConnected(); }, kLimit); }},
    };

    std::vector<Fd> clients;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        clients.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(clients.back().get(), 0);
    }
    {
        const brix::test::DescriptorsRunOut runOut;
        ASSERT_TRUE(runOut.set());
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const sockaddr_in to = brix::test::ipv4Address(cases[k].port);
            EXPECT_EQ(::connect(clients[k].get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0)
                << cases[k].name;
        }
        // Time for each listener to find its client and fail to take it.
        std::this_thread::sleep_for(milliseconds(300));
    }
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_TRUE(cases[k].served(clients[k].get())) << cases[k].name << ": the client that came meanwhile";
        clients[k].reset();
    }
    // What the interface cycle does when it reads the script client's close.
    script.closeClientConnection();
    ASSERT_TRUE(loopback::waitFor([] { return TCPServerState::port2000connected.load() == 0; }, kLimit));
    for (const Case& c : cases) {
        Fd next = loopback::connectTo(static_cast<std::uint16_t>(c.port));
        ASSERT_GE(next.get(), 0) << c.name;
        EXPECT_TRUE(c.served(next.get())) << c.name << ": the next client";
    }
}

}  // namespace
}  // namespace rc::control
