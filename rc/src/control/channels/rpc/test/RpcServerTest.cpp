// The server on loopback without a controller: its port setting, a port
// already taken, and the connection limit that closes the connection beyond
// it at accept while the others stay served, and gives the places of peers
// that have gone to newcomers at once; the message bound, message by
// message.
#include <gtest/gtest.h>

#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "PortSockets.h"
#include "TestPorts.h"
#include "ThriftCall.h"
#include "control/base/ConnectionSlots.h"
#include "control/channels/rpc/RPCServer.h"
#include "rtt/Clock.h"
#include "rtt/test/StillClock.h"

namespace rc::control {
namespace {

using brix::test::connectClient;
using brix::test::unusedLoopbackPort;
using brix::test::sendAll;

// Whether the first thing the peer does within `ms` is to close the
// connection (EOF or reset).
bool closedByPeer(int fd, int ms) {
    std::string first;
    return brix::test::receiveSome(fd, first, std::chrono::milliseconds(ms), 1) == 0;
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

// Starts the server and waits (bounded) until it listens.
bool startedListening(RpcServer& server) {
    server.start();
    return waitFor([&] { return server.listening(); }, std::chrono::milliseconds(10000));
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
    const brix::test::Fd taken(brix::test::listenerSocket());
    ASSERT_GE(taken.get(), 0);
    const int port = brix::test::boundPort(taken.get());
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
}

// A program the controller starts (a shell helper) inherits neither the
// service's listener nor a connection it took: one that outlived the
// controller would hold port 7003 against its restart.
TEST(RpcServer, ItsSocketsStayOutOfTheProgramsTheControllerStarts) {
    const int port = unusedLoopbackPort();
    RpcServer server("Any", port);
    ASSERT_TRUE(startedListening(server));
    const int client = connectClient(port);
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
    const int port = unusedLoopbackPort();
    RpcServer server("Any", port);
    ASSERT_TRUE(startedListening(server));
    std::vector<int> open;
    for (int i = 0; i < RpcServer::kMaxConnections; ++i) {
        const int fd = connectClient(port);
        ASSERT_GE(fd, 0);
        open.push_back(fd);
    }
    // Each of the allowed connections is held open by the server.
    for (int fd : open) EXPECT_FALSE(closedByPeer(fd, 1)) << "an allowed connection was closed";
    const int extra = connectClient(port);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(closedByPeer(extra, 10000)) << "the connection beyond the limit stays open";
    EXPECT_FALSE(closedByPeer(open.front(), 100));
    ::close(extra);
    // A place freed is taken by the next connection.
    ::close(open.back());
    open.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int next = connectClient(port);
    ASSERT_GE(next, 0);
    EXPECT_FALSE(closedByPeer(next, 300)) << "a freed place was not given to the next connection";
    open.push_back(next);
    server.stop();
    for (int fd : open) ::close(fd);
}

// One get_global_speed call in the binary protocol, as a client sends it.
std::string globalSpeedCall() { return brix::test::thriftCallWithoutArguments("get_global_speed"); }

// A silent peer is taken as it comes, not when it first speaks: with every
// place held by peers that have said nothing yet, one that came after them
// and calls at once is refused, unanswered, and they stay.
TEST(RpcServer, SilentConnectionsHoldTheirPlacesAgainstALaterOneThatCallsAtOnce) {
    const int port = unusedLoopbackPort();
    RpcServer server("Any", port);
    ASSERT_TRUE(startedListening(server));
    std::vector<int> silent;
    for (int i = 0; i < RpcServer::kMaxConnections; ++i) {
        const int fd = connectClient(port);
        ASSERT_GE(fd, 0);
        silent.push_back(fd);
    }
    const int caller = connectClient(port);
    ASSERT_GE(caller, 0);
    const std::string call = globalSpeedCall();
    ASSERT_TRUE(sendAll(caller, call));
    std::string reply;
    const int got = brix::test::receiveSome(caller, reply, std::chrono::milliseconds(10000), 64);
    ASSERT_NE(got, -1) << "the caller was neither answered nor closed";
    EXPECT_EQ(got, 0) << "a later caller took a silent peer's place";
    for (int fd : silent) EXPECT_FALSE(closedByPeer(fd, 1)) << "a silent connection lost its place";
    server.stop();
    ::close(caller);
    for (int fd : silent) ::close(fd);
}

// Whether `fd` is answered (some reply bytes) within `ms`; false when it is
// closed unanswered or nothing comes.
bool answered(int fd, int ms) {
    std::string reply;
    return brix::test::receiveSome(fd, reply, std::chrono::milliseconds(ms), 64) > 0;
}

// This process's threads of one name.
std::vector<pid_t> threadsNamed(const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            found.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return found;
}

// Holds back threads where they are, as a busy scheduler would: each is
// sent a signal whose handler waits on a pipe until the hold ends. The
// server has no hook for it.
class ThreadHold {
public:
    explicit ThreadHold(const std::vector<pid_t>& threads) {
        if (::pipe(s_pipe) != 0) return;
        struct sigaction action{};
        action.sa_handler = &ThreadHold::wait;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR2, &action, &previous_);
        for (pid_t tid : threads)
            if (::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR2) == 0) ++held_;
        waitFor([&] { return s_inside.load() == held_; }, std::chrono::milliseconds(10000));
    }
    ~ThreadHold() {
        release();
        ::sigaction(SIGUSR2, &previous_, nullptr);
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
    }
    int held() const { return s_inside.load(); }
    void release() {
        for (; held_ > 0; --held_) (void)!::write(s_pipe[1], "x", 1);
        waitFor([] { return s_inside.load() == 0; }, std::chrono::milliseconds(10000));
    }

private:
    static void wait(int) {
        const int saved = errno;
        s_inside.fetch_add(1);
        char c;
        while (::read(s_pipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        s_inside.fetch_sub(1);
        errno = saved;
    }

    static inline int s_pipe[2] = {-1, -1};
    static inline std::atomic<int> s_inside{0};
    struct sigaction previous_{};
    int held_ = 0;
};

// Clients that close and reconnect at once while the threads of their old
// connections have not run since: each newcomer takes the place of one
// whose peer has gone and is served. A peer that half-closed after its
// call, its call not yet read, keeps its place and gets its answer.
TEST(RpcServer, ClientsThatCloseAndReconnectAtOnceAreServedInTheirOldPlaces) {
    const int port = unusedLoopbackPort();
    RpcServer server("Any", port);
    ASSERT_TRUE(startedListening(server));
    const std::string call = globalSpeedCall();
    std::vector<int> held;
    for (int i = 0; i < RpcServer::kMaxConnections; ++i) {
        const int fd = connectClient(port);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    // Every place is taken once the last of them is answered.
    ASSERT_TRUE(sendAll(held.back(), call));
    ASSERT_TRUE(answered(held.back(), 10000));
    const int halfClosed = held.front();
    held.erase(held.begin());
    // Each connection's thread names itself once it runs.
    ASSERT_TRUE(waitFor([] { return threadsNamed("rpc_conn").size() == RpcServer::kMaxConnections; },
                        std::chrono::milliseconds(10000)));
    {
        ThreadHold hold(threadsNamed("rpc_conn"));
        ASSERT_EQ(hold.held(), RpcServer::kMaxConnections);
        ASSERT_TRUE(sendAll(halfClosed, call));
        ASSERT_EQ(::shutdown(halfClosed, SHUT_WR), 0);
        for (int fd : held) ::close(fd);
        for (int& fd : held) {
            fd = connectClient(port);
            ASSERT_GE(fd, 0);
        }
        int refused = 0;
        for (int fd : held) {
            // A refused newcomer may already be reset: its send fails, and
            // it is counted below.
            (void)sendAll(fd, call);
            if (!answered(fd, 10000)) ++refused;
        }
        EXPECT_EQ(refused, 0) << "newcomers refused beside places whose peers had gone";
    }
    EXPECT_TRUE(answered(halfClosed, 10000)) << "a half-closed caller lost its answer";
    server.stop();
    ::close(halfClosed);
    for (int fd : held) ::close(fd);
}

// get_global_speed with one string field of `bytes` bytes its arguments do
// not have (a newer client's, which the server skips) and a sequence id.
std::string globalSpeedCallCarrying(std::size_t bytes, std::uint32_t sequenceId = 1) {
    std::string call = brix::test::thriftCallWithoutArguments("get_global_speed", sequenceId);
    call.pop_back();  // the arguments' field stop goes after the field
    auto i32 = [&call](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) call.push_back(static_cast<char>((v >> s) & 0xFF));
    };
    call.push_back('\x0B');  // string
    call.push_back('\0');
    call.push_back('\x63');  // field 99
    i32(static_cast<std::uint32_t>(bytes));
    call.append(bytes, 's');
    call.push_back('\0');
    return call;
}

// The bytes of one get_global_speed reply: the strict header with the
// method's name, the sequence id, the i32 field 0 and the field stop.
constexpr std::size_t kGlobalSpeedReplyBytes = 4 + 4 + 16 + 4 + (1 + 2 + 4) + 1;

// The message bound counts a message, not the connection's life: calls that
// pass it many times together are all answered, in their order. One
// message past it closes its connection unanswered before all its bytes
// are read, and another connection is served.
TEST(RpcServer, TheMessageBoundHoldsForEachMessageAndNotForTheConnectionsLife) {
    const int port = unusedLoopbackPort();
    RpcServer server("Any", port);
    ASSERT_TRUE(startedListening(server));
    {
        const brix::test::Fd caller(connectClient(port));
        ASSERT_GE(caller.get(), 0);
        // Each call's string is read whole from the transport's buffer.
        const std::string call = globalSpeedCallCarrying(400);
        const std::size_t calls = 3 * static_cast<std::size_t>(RpcServer::kMaxMessageBytes) / call.size();
        bool sent = false;
        std::thread writer([&] {
            std::string batch;
            for (std::size_t k = 0; k < calls; ++k) {
                batch += call;
                if (batch.size() < (1u << 20) && k + 1 < calls) continue;
                if (!sendAll(caller.get(), batch, std::chrono::milliseconds(120000))) return;
                batch.clear();
            }
            sent = true;
        });
        std::string replies;
        const bool all = brix::test::receiveCount(caller.get(), replies, calls * kGlobalSpeedReplyBytes,
                                                  std::chrono::milliseconds(120000));
        writer.join();
        EXPECT_TRUE(sent) << "the calls were not all taken";
        EXPECT_TRUE(all) << replies.size() / kGlobalSpeedReplyBytes << " of " << calls << " calls answered";
    }
    {
        const brix::test::Fd sender(connectClient(port));
        ASSERT_GE(sender.get(), 0);
        // Strings of 1 MiB (the string bound) until twice the message bound.
        std::string message = brix::test::thriftCallWithoutArguments("get_global_speed");
        message.pop_back();
        const auto i32 = [&message](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) message.push_back(static_cast<char>((v >> s) & 0xFF));
        };
        constexpr std::uint32_t kStrings = 32;
        message += std::string("\x0F\0\x63\x0B", 4);  // field 99, a list of strings
        i32(kStrings);
        for (std::uint32_t k = 0; k < kStrings; ++k) {
            i32(1u << 20);
            message.append(std::size_t{1} << 20, 'l');
        }
        message.push_back('\0');
        ASSERT_GT(message.size(), 2 * static_cast<std::size_t>(RpcServer::kMaxMessageBytes));
        const bool sentWhole = sendAll(sender.get(), message, std::chrono::milliseconds(60000));
        EXPECT_TRUE(closedByPeer(sender.get(), 10000)) << "a message past the bound was answered";
        EXPECT_FALSE(sentWhole) << "a message past the bound was read to its end";
    }
    const brix::test::Fd other(connectClient(port));
    ASSERT_TRUE(sendAll(other.get(), globalSpeedCall()));
    EXPECT_TRUE(answered(other.get(), 10000));
    server.stop();
}

// Of the sockets of this process bound to `port` (the server's), the most
// one holds unsent (`request` SIOCOUTQ: replies piling up for a peer that
// does not read them), or how many hold bytes the server has not read
// (SIOCINQ).
struct PortQueues {
    int largestUnsent = 0;
    int withUnread = 0;
};
PortQueues queuesOnPort(int port) {
    PortQueues found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd <= 2 || brix::test::boundPort(fd) != port) continue;
        int unsent = 0, unread = 0;
        if (::ioctl(fd, SIOCOUTQ, &unsent) == 0) found.largestUnsent = std::max(found.largestUnsent, unsent);
        if (::ioctl(fd, SIOCINQ, &unread) == 0 && unread > 0) ++found.withUnread;
    }
    return found;
}

// A peer that reads none of its replies (peerReadingNoReplies), once the
// server's replies for it have piled up: the server's thread hangs in a
// write. Its socket then, -1 when that did not come.
int peerThatNeverReads(int port) {
    constexpr int kPiledUp = 64 * 1024;
    const int fd = brix::test::peerReadingNoReplies(port, globalSpeedCall());
    if (fd >= 0 && queuesOnPort(port).largestUnsent > kPiledUp) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

using RTT::os::test::StillClock;

// A peer that stops inside a message after its name, and one that never
// reads its replies, are no calls on their behalf: with every place held by
// such peers, each is as silent as one that says nothing. A newcomer is
// refused while they have been silent less than 30 s of the controller's
// clock, and takes the place of one of them after that, answered.
TEST(RpcServer, PeersStoppedInsideAMessageOrNotReadingTheirRepliesGiveTheirPlacesAfter30s) {
    const StillClock clock;
    const int port = unusedLoopbackPort();
    RpcServer server("Any", port);
    ASSERT_TRUE(startedListening(server));
    const brix::test::Fd reader(peerThatNeverReads(port));
    ASSERT_GE(reader.get(), 0) << "the server's replies did not pile up for the peer that reads none";
    std::vector<brix::test::Fd> stopped;
    const std::string call = globalSpeedCall();
    for (int i = 1; i < RpcServer::kMaxConnections; ++i) {
        stopped.emplace_back(connectClient(port));
        ASSERT_GE(stopped.back().get(), 0);
        // The call's name and number, its arguments' end never sent.
        ASSERT_TRUE(sendAll(stopped.back().get(), call.substr(0, call.size() - 1)));
    }
    // Every peer is heard before the clock moves: the server has taken all
    // they sent but the calls of the one that reads nothing.
    ASSERT_TRUE(waitFor(
        [&] {
            return test::socketsOnPort(static_cast<std::uint16_t>(port)).open == RpcServer::kMaxConnections + 1 &&
                   queuesOnPort(port).withUnread <= 1;
        },
        std::chrono::milliseconds(10000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    RTT::os::Clock::advance(ConnectionSlots::kEvictSilence - RTT::os::kNanosPerSecond, RTT::os::Clock::Pace::Now);
    {
        const brix::test::Fd early(connectClient(port));
        ASSERT_GE(early.get(), 0);
        ASSERT_TRUE(sendAll(early.get(), call));
        std::string reply;
        EXPECT_EQ(brix::test::receiveSome(early.get(), reply, std::chrono::milliseconds(10000), 64), 0)
            << "a newcomer took the place of a peer silent for less than 30 s";
    }
    for (const brix::test::Fd& fd : stopped) EXPECT_FALSE(closedByPeer(fd.get(), 1)) << "a peer lost its place early";

    RTT::os::Clock::advance(2 * RTT::os::kNanosPerSecond, RTT::os::Clock::Pace::Now);
    std::vector<brix::test::Fd> newcomers;
    for (int i = 0; i < RpcServer::kMaxConnections; ++i) {
        newcomers.emplace_back(connectClient(port));
        ASSERT_GE(newcomers.back().get(), 0);
        ASSERT_TRUE(sendAll(newcomers.back().get(), call));
        ASSERT_TRUE(answered(newcomers.back().get(), 10000)) << "newcomer " << i << " was not served";
    }
    for (const brix::test::Fd& fd : stopped)
        EXPECT_TRUE(closedByPeer(fd.get(), 10000)) << "a peer stopped inside its message kept its place";
    EXPECT_TRUE(brix::test::closedWithin(reader.get(), std::chrono::milliseconds(30000)))
        << "the peer that reads nothing kept its place";
    // The newcomers are served on.
    for (const brix::test::Fd& fd : newcomers) {
        ASSERT_TRUE(sendAll(fd.get(), call));
        EXPECT_TRUE(answered(fd.get(), 10000));
    }
    server.stop();
}

// The stop ends a connection whose thread hangs writing replies its peer
// does not take: its socket goes with the server, not when the peer leaves.
TEST(RpcServer, StopEndsAConnectionWritingRepliesItsPeerDoesNotTake) {
    const int port = unusedLoopbackPort();
    RpcServer server("Any", port);
    ASSERT_TRUE(startedListening(server));
    const brix::test::Fd reader(peerThatNeverReads(port));
    ASSERT_GE(reader.get(), 0) << "the server's replies did not pile up for the peer that reads none";
    server.stop();
    EXPECT_TRUE(waitFor([&] { return test::socketsOnPort(static_cast<std::uint16_t>(port)).open == 0; },
                        std::chrono::milliseconds(10000)))
        << test::socketsOnPort(static_cast<std::uint16_t>(port)).open << " sockets left on the port";
}

}  // namespace
}  // namespace rc::control
