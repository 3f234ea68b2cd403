// The named-socket tasks against loopback peers over the real socket tables
// and the interface cycle that moves their bytes, and the RS485 and CAN
// frame tasks through a stand-in port behind the links.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSockets.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/remote/CommFrameAccess.h"
#include "control/channels/remote/InterfaceCycle.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/io/CommFrameTasks.h"

namespace rc::control {
namespace {

using loopback::Fd;
using std::chrono::milliseconds;
using CommBytes = std::vector<std::uint8_t>;

// Upper bound for the waits on sockets and peers that should succeed. Checks that expect silence
// use their own short times instead, so they do not cost three seconds each.
constexpr milliseconds kCommWait{3000};

// The category sits in the upper 16 bits and the record number in the lower 16, so commCode(3) is
// 10 * 65536 + 3 = 655363. The number must stay below 65536 or it would change the category bits.
constexpr std::uint32_t commCode(std::uint32_t number) { return (10u << 16) | number; }

// Creates the task by its name and fills it from the request text.
std::shared_ptr<Task> commTask(const std::string& request) {
    // Runs on each creation, so a test does not depend on another one having filled the factory
    // first, and repeated calls within one process must stay harmless.
    TaskBeanFactory::init();
    rapidjson::Document doc;
    doc.Parse(request.c_str());
    // This parse serves only to pick the name; fromString gets the whole text again. The request
    // must be an object with a string under "task", since RapidJSON asserts on a missing member.
    const std::string name = doc["task"].GetString();
    std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(name);
    // A non-fatal check, because gtest's ASSERT macros need a function that returns void. The name
    // is printed to show which one the factory did not know.
    EXPECT_NE(t, nullptr) << name;
    if (t) t->fromString(request);
    return t;
}

// Runs the task to its end on the calling thread, so the caller can read its state and reply
// straight after the return. It also means that whatever the task waits for has to be moved by
// another thread.
std::shared_ptr<Task> runComm(const std::string& request) {
    std::shared_ptr<Task> t = commTask(request);
    if (t) t->run(nullptr);
    return t;
}

// The codes of the records raised since the last drain.
std::vector<std::uint32_t> commCodes() {
    // Draining empties the list, so a second call returns only what was raised in between. Tests
    // use this to show that a stretch of work left no record.
    std::vector<std::uint32_t> out;
    for (const RCError& e : loopback::drainErrors()) out.push_back(e.code);
    return out;
}

// The one record of these tasks: category 10, pause, recorded, silent.
void expectCommRecord(std::uint32_t number, const char* message, const char* detail) {
    // Takes every pending record but checks only the last one. The lower layer may raise a record
    // of its own before the task adds the one expected here, as in the duplicate name case.
    const std::vector<RCError> errors = loopback::drainErrors();
    // A failure here leaves only this helper, not the calling test; it keeps back() from being
    // called on an empty vector.
    ASSERT_FALSE(errors.empty());
    const RCError& e = errors.back();
    EXPECT_EQ(e.code, commCode(number));
    EXPECT_STREQ(e.message, message);
    EXPECT_STREQ(e.detail, detail);
    EXPECT_EQ(e.event, RCError::PAUSE);
    EXPECT_TRUE(e.record);
    EXPECT_FALSE(e.tarFolder);
    EXPECT_FALSE(e.window);
}

// Reads the bytes from the reply text rather than from the task's fields, so the serialised form
// is checked as well. The reply must hold an array at res, data, data.
CommBytes readReplyBytes(Task& t) {
    rapidjson::Document reply;
    reply.Parse(t.toString().c_str());
    CommBytes out;
    for (const auto& v : reply["res"]["data"]["data"].GetArray()) out.push_back(static_cast<std::uint8_t>(v.GetUint()));
    return out;
}

// ---------------------------------------------------------------------------
// Named sockets over the real tables, with the interface cycle running.

class CommSocketTasks : public ::testing::Test {
protected:
    // Saves the process-wide state before replacing the model. The tables are initialised and
    // handed to the cycle before the thread starts, because that thread calls updateHook at once.
    void SetUp() override {
        saved_model_ = GlobalValue::s_robot_model.load();
        saved_live_ = GlobalValue::s_data_robot;
        saved_snapshot_ = StatusSnapshot::s_data_block;
        GlobalValue::s_robot_model.store(&model_);
        transports_.init();
        servers_.init();
        cycle_ = std::make_unique<InterfaceCycle>("interface_cycle");
        cycle_->setManagement(&transports_, &servers_);
        // A task blocks the test thread while it runs, so the passes need a thread of their own.
        // Without them the tables would not move a byte while a task waits.
        passes_ = std::thread([this] {
            while (!stop_.load()) {
                cycle_->updateHook();
                std::this_thread::sleep_for(milliseconds(2));
            }
        });
        CommFrameLinks::setSockets(&access_);
        // Drops whatever set-up or an earlier test left in the list, so the record checks see only
        // this test's records.
        loopback::drainErrors();
    }
    // The order matters. The link is cleared first so that no task can reach access_ any more,
    // then the thread is joined, and only then is the cycle it dereferences destroyed and the
    // tables stopped.
    void TearDown() override {
        CommFrameLinks::setSockets(nullptr);
        stop_.store(true);
        passes_.join();
        cycle_.reset();
        transports_.stop();
        servers_.stop();
        // The two data blocks are copied back without a lock, which relies on the cycle thread
        // having been joined above.
        GlobalValue::s_robot_model.store(saved_model_);
        GlobalValue::s_data_robot = saved_live_;
        StatusSnapshot::s_data_block = saved_snapshot_;
        loopback::drainErrors();
    }

    // Builds the request by joining text, so the name must not hold quotes or backslashes. The
    // last piece closes both "req" and the outer object, and for UDP it adds "use_udp" before
    // those two braces.
    static std::string openClient(const std::string& name, std::uint16_t port, bool udp) {
        return R"({"task":"socketOpen","id":3,"req":{"name":")" + name + R"(","ip":"127.0.0.1","port":)" +
               std::to_string(port) + (udp ? R"(,"use_udp":true}})" : "}}");
    }
    // Carries no "id", so replies to these requests show id 0. The timeout is in milliseconds, and
    // len and timeout are signed so that out-of-range values can be sent too.
    static std::string readRequest(const std::string& name, int len, int timeout) {
        return R"({"task":"socketRead","req":{"name":")" + name + R"(","len":)" + std::to_string(len) +
               R"(,"timeout":)" + std::to_string(timeout) + "}}";
    }

    RobotModel model_;
    RobotModel* saved_model_ = nullptr;
    DataBlock saved_live_;
    DataBlock saved_snapshot_;
    TransportManagement transports_{milliseconds(1)};
    TCPServerManagement servers_{milliseconds(1)};
    // Built from the two tables, so it has to be declared after them: members are constructed in
    // order of declaration and destroyed in reverse.
    NamedSocketAccess access_{transports_, servers_};
    std::unique_ptr<InterfaceCycle> cycle_;
    // Set by the test thread and read by the cycle thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread passes_;
};

TEST_F(CommSocketTasks, TcpClientWritesLowBytesAndReadsInOrderWhatThePeerSent) {
    // Port 0 lets the system pick a free port, which boundPort then reads back, so no fixed port
    // number can collide with another process.
    Fd listener = loopback::listenOn(0);
    const std::uint16_t port = loopback::boundPort(listener.get());
    // The open can finish before the peer accepts: the system completes a TCP handshake for a
    // listening socket on its own and holds the connection until accept is called.
    auto open = runComm(openClient("tcp-peer", port, false));
    EXPECT_EQ(open->getTaskState(), Task::Finished);
    Fd peer = loopback::acceptWithin(listener.get(), kCommWait);
    ASSERT_GE(peer.get(), 0);

    // Values above 255 keep their low byte: 322 is 256 + 66, so 65 and 322 arrive as the
    // characters A and B.
    auto write = runComm(R"({"task":"socketWrite","req":{"name":"tcp-peer","data":[65,322]}})");
    EXPECT_EQ(write->getTaskState(), Task::Finished);
    std::string got;
    // TCP keeps no message bounds, so the two bytes may come in separate chunks. They are
    // collected until both are there or the wait runs out.
    ASSERT_TRUE(loopback::waitFor(
        [&] {
            std::string chunk;
            if (loopback::receiveWithin(peer.get(), chunk, milliseconds(10)) > 0) got += chunk;
            return got.size() >= 2;
        },
        kCommWait));
    EXPECT_EQ(got, "AB");

    const CommBytes sent = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    ASSERT_EQ(10, ::send(peer.get(), sent.data(), sent.size(), 0));
    // The first read takes 4 of the 10 and leaves the rest in order.
    auto first = runComm(readRequest("tcp-peer", 4, 1000));
    EXPECT_EQ(first->getTaskState(), Task::Finished);
    EXPECT_EQ(readReplyBytes(*first), CommBytes(sent.begin(), sent.begin() + 4));
    // The cast is valid because the name "socketRead" creates a SocketReadTask. The count must
    // agree with the number of bytes in the reply.
    EXPECT_EQ(static_cast<SocketReadTask&>(*first).received_len, 4);
    auto rest = runComm(readRequest("tcp-peer", 6, 1000));
    EXPECT_EQ(readReplyBytes(*rest), CommBytes(sent.begin() + 4, sent.end()));
    // Nothing left: one attempt, nothing taken, still Finished.
    auto empty = runComm(readRequest("tcp-peer", 4, 0));
    EXPECT_EQ(empty->getTaskState(), Task::Finished);
    // An empty read is a success with len 0, not an error, so a caller has to look at len to tell
    // whether data came.
    EXPECT_EQ(empty->toString(), R"({"id":0,"task":"socketRead","res":{"success":true,"error":"","data":{"data":[],"len":0}}})");
    EXPECT_TRUE(commCodes().empty());

    runComm(R"({"task":"socketClose","req":{"name":"tcp-peer"}})");
    int index = -1;
    // Closing removes the name from the table, which makes it free again. The index is only an
    // output of the lookup and is not checked.
    EXPECT_EQ(transports_.findSocket("tcp-peer", index), nullptr);
}

TEST_F(CommSocketTasks, UdpClientCountsAsConnectedAndCarriesDatagramsBothWays) {
    Fd peer = loopback::udpPeer();
    const std::uint16_t peerPort = loopback::boundPort(peer.get());
    auto open = runComm(openClient("udp-peer", peerPort, true));
    EXPECT_EQ(open->getTaskState(), Task::Finished);
    EXPECT_FALSE(static_cast<SocketOpenTask&>(*open).tcp);
    int index = -1;
    // The node stays owned by the table. The pointer is used here only while the socket is still
    // open.
    TransportManagement::SocketNode* node = transports_.findSocket("udp-peer", index);
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->isTcp());

    auto write = runComm(R"({"task":"socketWrite","req":{"name":"udp-peer","data":[1,2,255,256]}})");
    EXPECT_EQ(write->getTaskState(), Task::Finished);
    CommBytes datagram;
    std::uint16_t clientPort = 0;
    // One write travels as one datagram, so a single receive sees all four bytes. It also yields
    // the client's port, which the test did not choose and needs for the answer below.
    ASSERT_TRUE(loopback::receive(peer.get(), datagram, &clientPort, kCommWait));
    // 255 is the largest value that passes unchanged; 256 wraps to 0.
    EXPECT_EQ(datagram, (CommBytes{1, 2, 255, 0}));

    loopback::sendTo(peer.get(), clientPort, {7, 8, 9});
    auto read = runComm(readRequest("udp-peer", 3, 1000));
    EXPECT_EQ(readReplyBytes(*read), (CommBytes{7, 8, 9}));
    runComm(R"({"task":"socketClose","req":{"name":"udp-peer"}})");
}

TEST_F(CommSocketTasks, ServerTakesAClientDropsItOnRequestAndStaysOpen) {
    const std::uint16_t port = loopback::freePort();
    auto open = runComm(R"({"task":"socketOpen","req":{"name":"srv","port":)" + std::to_string(port) +
                        R"(,"server":true}})");
    EXPECT_EQ(open->getTaskState(), Task::Finished);
    // A server needs no address, so ip stays empty, and without "use_udp" the tcp flag is 1.
    EXPECT_EQ(open->getDescribe(), "SocketOpenTask:value{name:srv,ip:,port:" + std::to_string(port) + ",tcp:1,server:1}");
    int index = -1;
    TCPServerNode* server = servers_.findServerSocket("srv", index);
    ASSERT_NE(server, nullptr);
    // A finished open is not taken to mean that the port is listening yet. Connecting before that
    // would be refused.
    ASSERT_TRUE(loopback::waitFor([&] { return server->isListening(); }, kCommWait));
    Fd first = loopback::connectTo(port);
    ASSERT_GE(first.get(), 0);
    // The client's connect can return before the server node has taken the connection. Waiting
    // here makes sure there is a client for disconnectClient to drop.
    ASSERT_TRUE(loopback::waitFor([&] { return server->isConnected(); }, kCommWait));

    // A server is not a client: the byte tasks do not find it.
    EXPECT_EQ(runComm(R"({"task":"socketWrite","req":{"name":"srv","data":[1]}})")->getTaskState(), Task::Error);
    expectCommRecord(3, "Tcp socket write fail", "socket name doesn't exist");
    EXPECT_EQ(runComm(readRequest("srv", 1, 0))->getTaskState(), Task::Error);
    expectCommRecord(4, "Tcp socket read fail", "socket name doesn't exist");

    EXPECT_EQ(runComm(R"({"task":"disconnectClient","req":{"name":"srv"}})")->getTaskState(), Task::Finished);
    std::string ignored;
    // A receive result of 0 means the other end closed the connection; other results, such as a
    // timeout, keep the loop waiting.
    EXPECT_TRUE(loopback::waitFor([&] { return loopback::receiveWithin(first.get(), ignored, milliseconds(10)) == 0; },
                                  kCommWait));
    // The same pointer as before shows that the node stayed in the table and was not replaced when
    // its client was dropped.
    EXPECT_EQ(servers_.findServerSocket("srv", index), server);
    // A second client on the same port proves that the listener itself survived the disconnect.
    Fd second = loopback::connectTo(port);
    ASSERT_GE(second.get(), 0);
    EXPECT_TRUE(loopback::waitFor([&] { return server->isConnected(); }, kCommWait));

    // Unlike the read and write tasks, socketClose finds servers as well as clients.
    EXPECT_EQ(runComm(R"({"task":"socketClose","req":{"name":"srv"}})")->getTaskState(), Task::Finished);
    EXPECT_EQ(servers_.findServerSocket("srv", index), nullptr);
    EXPECT_TRUE(commCodes().empty());
}

TEST_F(CommSocketTasks, OpensThatCannotSucceedEndWithTheirRecords) {
    // Nothing listens: ten checks, then the timeout record; the name stays
    // taken and a write still finds the client.
    const std::uint16_t deaf = loopback::freePort();
    auto open = runComm(openClient("deaf", deaf, false));
    EXPECT_EQ(open->getTaskState(), Task::Error);
    expectCommRecord(1, "Tcp socket open fail", "socket open timeout");
    EXPECT_EQ(runComm(R"({"task":"socketWrite","req":{"name":"deaf","data":[1]}})")->getTaskState(), Task::Finished);
    // The same name to another port: the table refuses (its own record first).
    EXPECT_EQ(runComm(openClient("deaf", deaf == 65535 ? 1 : deaf + 1, false))->getTaskState(), Task::Error);
    expectCommRecord(1, "Tcp socket open fail", "socket name already exist or socket num limit exceeded");

    // Each row breaks one rule of the open request. The range has to be checked on the full
    // integer: cut to 16 bits, 70000 would become the valid port 4464 and -1 would become 65535.
    struct BadOpen {
        const char* what;
        const char* req;
    } const bad[] = {
        {"empty name", R"({"name":"","ip":"127.0.0.1","port":5000})"},
        {"client without address", R"({"name":"a","port":5000})"},
        {"negative client port", R"({"name":"a","ip":"127.0.0.1","port":-1})"},
        {"client port above 65535", R"({"name":"a","ip":"127.0.0.1","port":70000})"},
        {"negative server port", R"({"name":"s","port":-1,"server":true})"},
    };
    for (const BadOpen& b : bad) {
        SCOPED_TRACE(b.what);
        auto t = runComm(std::string(R"({"task":"socketOpen","req":)") + b.req + "}");
        EXPECT_EQ(t->getTaskState(), Task::Error);
        expectCommRecord(2, "Tcp socket open fail", "The entered name, IP or port number is incorrect");
        // A refused open must not leave an entry behind, or the next row using the name "a" could
        // fail for being a duplicate instead.
        int index = -1;
        EXPECT_EQ(transports_.findSocket("a", index), nullptr);
    }
    runComm(R"({"task":"socketClose","req":{"name":"deaf"}})");
}

TEST_F(CommSocketTasks, ReadAndWriteBoundsEndErrorWithoutTouchingTheSocket) {
    Fd peer = loopback::udpPeer();
    ASSERT_EQ(runComm(openClient("bounds", loopback::boundPort(peer.get()), true))->getTaskState(), Task::Finished);
    // Each row lies just outside a limit: len may be 1 to 65536 and timeout 0 to 60000
    // milliseconds. The socket is open, so only the bounds can cause the error.
    struct Bound {
        const char* what;
        int len, timeout;
    } const reads[] = {{"len 0", 0, 0}, {"len above 65536", 65537, 0}, {"negative timeout", 4, -1},
                       {"timeout above a minute", 4, 60001}};
    for (const Bound& b : reads) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(runComm(readRequest("bounds", b.len, b.timeout))->getTaskState(), Task::Error);
    }
    std::string big = R"({"task":"socketWrite","req":{"name":"bounds","data":[)";
    // The loop includes 65536 itself, which makes 65537 elements, one more than a write accepts.
    // The first element goes in without a comma.
    for (int i = 0; i <= 65536; ++i) big += i ? ",1" : "1";
    big += "]}}";
    EXPECT_EQ(runComm(big)->getTaskState(), Task::Error);
    CommBytes nothing;
    // No datagram at all may arrive, so an oversized write is refused whole and not cut to the
    // limit.
    EXPECT_FALSE(loopback::receive(peer.get(), nothing, nullptr, milliseconds(50)));
    // These refusals end in Error without raising a record, unlike a failed open or an unknown
    // name.
    EXPECT_TRUE(commCodes().empty());
    runComm(R"({"task":"socketClose","req":{"name":"bounds"}})");
}

// ---------------------------------------------------------------------------
// RS485 and CAN frames through a stand-in port.

class CommStandInPorts : public CommFramePorts {
public:
    // Returns 0 when the bytes are taken and -1 when they are refused. A length of 0 is accepted
    // and adds nothing, which is what a write request without data depends on.
    int writeRs485(const std::uint8_t* bytes, int n) override {
        if (real || n < 0 || n > 4096) return -1;
        rs485Out.insert(rs485Out.end(), bytes, bytes + n);
        return 0;
    }
    bool readRs485(int n, std::vector<std::uint8_t>& out) override {
        // The test for n < 1 comes before the cast, since a negative n would turn into a huge
        // unsigned number. A read is all or nothing: with too few bytes queued, none are taken.
        if (real || n < 1 || static_cast<std::size_t>(n) > rs485In.size()) return false;
        out.assign(rs485In.begin(), rs485In.begin() + n);
        rs485In.erase(rs485In.begin(), rs485In.begin() + n);
        return true;
    }
    int writeCan(const CommCanFrame& frame) override {
        // Length 0 is a valid frame; only a negative length or one above kMaxData is refused.
        if (real || frame.len < 0 || frame.len > CommCanFrame::kMaxData) return -1;
        canOut.push_back(frame);
        return 0;
    }
    std::optional<CommCanFrame> readCan() override {
        // An empty queue and a running cyclic recipe give the same empty result, so the task above
        // cannot tell them apart and reports one record for both.
        if (real || canIn.empty()) return std::nullopt;
        CommCanFrame f = canIn.front();
        canIn.pop_front();
        return f;
    }

    // Stands for a cyclic recipe owning the bus. While it is set, all four methods refuse and
    // leave the queues as they are.
    bool real = false;
    CommBytes rs485Out;
    std::deque<std::uint8_t> rs485In;
    std::vector<CommCanFrame> canOut;
    std::deque<CommCanFrame> canIn;
};

// Copies without a bound check, so callers must pass no more than kMaxData bytes. An empty list
// gives a frame of length 0.
CommCanFrame commFrame(std::int32_t id, const CommBytes& bytes) {
    CommCanFrame f;
    f.id = id;
    f.len = static_cast<std::int32_t>(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) f.data[i] = bytes[i];
    return f;
}

// Takes only the first len bytes, so a comparison ignores whatever lies in the rest of the data
// array.
CommBytes frameBytes(const CommCanFrame& f) { return CommBytes(f.data, f.data + f.len); }

class CommFrameTasks : public ::testing::Test {
protected:
    void SetUp() override {
        CommFrameLinks::setPorts(&port_);
        loopback::drainErrors();
    }
    void TearDown() override {
        // The link is cleared while port_ still exists, since the member is destroyed after
        // TearDown.
        CommFrameLinks::setPorts(nullptr);
        loopback::drainErrors();
    }
    CommStandInPorts port_;
};

TEST_F(CommFrameTasks, Rs485BytesGoOutByteForByteAndReadsTakeExactlyLen) {
    // 258 is 256 + 2, so its low byte 2 is sent.
    EXPECT_EQ(runComm(R"({"task":"writeComm485","req":{"data":[1,2,258]}})")->getTaskState(), Task::Finished);
    EXPECT_EQ(port_.rs485Out, (CommBytes{0x01, 0x02, 0x02}));

    port_.rs485In = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    auto read = runComm(R"({"task":"readComm485","id":5,"req":{"len":4}})");
    EXPECT_EQ(read->getTaskState(), Task::Finished);
    // The request names no "time", so the reply shows the default of 3000.
    EXPECT_EQ(read->toString(),
              R"({"id":5,"task":"readComm485","res":{"success":true,"error":"","data":{"data":[1,2,3,4],"time":3000}}})");
    EXPECT_EQ(port_.rs485In.size(), 6u);

    // The assignment replaces the six bytes left by the first read, leaving three where four are
    // asked for.
    port_.rs485In = {1, 2, 3};
    auto shortRead = runComm(R"({"task":"readComm485","req":{"len":4,"time":50}})");
    EXPECT_EQ(shortRead->getTaskState(), Task::Error);
    expectCommRecord(6, "485 read fail", "in real cycle or already in use");
    EXPECT_EQ(shortRead->toString(),
              R"({"id":0,"task":"readComm485","res":{"success":false,"error":"485 read fail: in real cycle or already in use","data":{"data":[],"time":50}}})");
    // A read that fails for want of bytes takes none of them, so they remain for a later, shorter
    // read.
    EXPECT_EQ(port_.rs485In.size(), 3u);
}

TEST_F(CommFrameTasks, CanFramesKeepTheirIdentifierAtMostEightBytesAndArrivalOrder) {
    // Ten bytes are cut to the first eight and the write still finishes; the surplus is neither
    // refused nor sent in a second frame.
    auto write = runComm(R"({"task":"writeCommCan","id":9,"req":{"id":291,"data":[1,2,3,4,5,6,7,8,9,10]}})");
    EXPECT_EQ(write->getTaskState(), Task::Finished);
    EXPECT_EQ(write->getTaskId(), 9);
    ASSERT_EQ(port_.canOut.size(), 1u);
    EXPECT_EQ(port_.canOut[0].id, 291);
    EXPECT_EQ(frameBytes(port_.canOut[0]), (CommBytes{1, 2, 3, 4, 5, 6, 7, 8}));
    runComm(R"({"task":"writeCommCan","req":{"id":17,"data":[300]}})");
    ASSERT_EQ(port_.canOut.size(), 2u);
    // 300 - 256 leaves 44, the same low-byte rule as for the RS485 data.
    EXPECT_EQ(frameBytes(port_.canOut[1]), CommBytes{44});

    // The replies give numbers in decimal: 0x101 is 257, 0xAA is 170, and 0x7FF, the highest
    // 11-bit identifier, is 2047. The second frame checks that one without data is still a
    // successful read.
    port_.canIn = {commFrame(0x101, {0xAA, 0x01}), commFrame(0x7FF, {})};
    auto first = runComm(R"({"task":"readCommCan","id":1})");
    EXPECT_EQ(first->toString(),
              R"({"id":1,"task":"readCommCan","res":{"success":true,"error":"","data":{"id":257,"data":[170,1]}}})");
    auto second = runComm(R"({"task":"readCommCan","id":2})");
    EXPECT_EQ(second->toString(),
              R"({"id":2,"task":"readCommCan","res":{"success":true,"error":"","data":{"id":2047,"data":[]}}})");
    auto none = runComm(R"({"task":"readCommCan","id":3})");
    EXPECT_EQ(none->getTaskState(), Task::Error);
    expectCommRecord(8, "CAN read fail", "in real cycle");
    // A failed CAN read replies with an empty data object, whereas a failed RS485 read still lists
    // its empty data and its time.
    EXPECT_EQ(none->toString(),
              R"({"id":3,"task":"readCommCan","res":{"success":false,"error":"CAN read fail: in real cycle","data":{}}})");
}

TEST_F(CommFrameTasks, ACyclicRecipeRefusesEveryFrameTaskWithItsRecord) {
    port_.real = true;
    // Both input queues hold enough for the reads below, so an error can come only from the
    // refusal and not from missing data.
    port_.rs485In = {1, 2, 3, 4};
    port_.canIn = {commFrame(1, {1})};
    struct Refusal {
        const char* request;
        std::uint32_t number;
        const char* message;
        const char* detail;
    } const refusals[] = {
        {R"({"task":"writeComm485","req":{"data":[1]}})", 5, "485 write fail", "in real cycle or insert the queue fail"},
        {R"({"task":"readComm485","req":{"len":1}})", 6, "485 read fail", "in real cycle or already in use"},
        {R"({"task":"writeCommCan","req":{"id":1,"data":[1]}})", 7, "CAN write fail",
         "in real cycle or data length incorrect"},
        {R"({"task":"readCommCan"})", 8, "CAN read fail", "in real cycle"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.request);
        EXPECT_EQ(runComm(r.request)->getTaskState(), Task::Error);
        expectCommRecord(r.number, r.message, r.detail);
    }
    // A refusal has no side effect: nothing was sent, and the waiting input is still complete.
    EXPECT_TRUE(port_.rs485Out.empty());
    EXPECT_TRUE(port_.canOut.empty());
    EXPECT_EQ(port_.rs485In.size(), 4u);
    EXPECT_EQ(port_.canIn.size(), 1u);
}

// Every name, created by name with its keys missing (no "req", or an empty
// one), ends with its own error or its defined empty action; wrong key
// types are refused before anything is queued. No socket table and an
// empty stand-in port sit behind the links.
TEST_F(CommFrameTasks, EveryNameWithMissingKeysEndsWithItsErrorAndWrongTypesAreRefused) {
    struct Missing {
        const char* name;
        Task::StateTask end;
        std::uint32_t code;  // 0: no record
        int main, sub;
    } const missing[] = {
        {"socketOpen", Task::Error, commCode(2), 14, 1},   {"socketClose", Task::Finished, 0, 14, 2},
        {"socketWrite", Task::Error, commCode(3), 14, 3},  {"socketRead", Task::Error, commCode(4), 14, 4},
        {"writeComm485", Task::Finished, 0, 14, 5},        {"readComm485", Task::Error, commCode(6), 14, 6},
        {"writeCommCan", Task::Finished, 0, 14, 7},        {"readCommCan", Task::Error, commCode(8), 14, 8},
        {"disconnectClient", Task::Finished, 0, 14, 9},
    };
    for (const Missing& m : missing) {
        // Each name runs twice, once without "req" and once with an empty one, and both must
        // behave alike. The CAN write therefore leaves two frames behind.
        for (const char* req : {"", R"(,"req":{})"}) {
            SCOPED_TRACE(std::string(m.name) + req);
            auto t = runComm(std::string(R"({"task":")") + m.name + "\"" + req + "}");
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->getMainTaskType(), m.main);
            EXPECT_EQ(t->getSubtaskType(), m.sub);
            EXPECT_EQ(t->getTaskState(), m.end);
            // Draining on each pass keeps the rows apart, and comparing the whole list also
            // catches a surplus record.
            const std::vector<std::uint32_t> codes = commCodes();
            EXPECT_EQ(codes, m.code ? std::vector<std::uint32_t>{m.code} : std::vector<std::uint32_t>{});
        }
    }
    // The empty CAN write is one frame of length 0 under identifier 0.
    ASSERT_EQ(port_.canOut.size(), 2u);
    EXPECT_EQ(port_.canOut[0].id, 0);
    EXPECT_EQ(port_.canOut[0].len, 0);
    // An RS485 write without data finishes, yet puts no byte on the line.
    EXPECT_TRUE(port_.rs485Out.empty());

    // The list covers a missing "task", wrong types and a text that breaks off. Numbers must be
    // written as integers: 1.0 is refused like 1.5, because RapidJSON parses a number with a
    // fraction as a double.
    const char* const refused[] = {
        R"({"req":{}})",
        R"({"task":"socketOpen","req":{"name":5}})",
        R"({"task":"socketOpen","req":{"port":"80"}})",
        R"({"task":"socketWrite","req":{"name":"a","data":[1,"2"]}})",
        R"({"task":"socketWrite","req":{"name":"a","data":7}})",
        R"({"task":"socketRead","req":{"len":1.5}})",
        R"({"task":"writeComm485","req":{"data":[1.0]}})",
        R"({"task":"readComm485","req":{"len":"4"}})",
        R"({"task":"writeCommCan","req":{"id":1,"data":{"0":1}}})",
        R"({"task":"readCommCan","req":[]})",
        R"({"task":"socketClose","req":{"name":"a")",
    };
    TaskBeanFactory::init();
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        rapidjson::Document doc;
        doc.Parse(text);
        // Texts without a readable name still need some task to receive them, so socketClose
        // stands in. This is also why commTask is not used here: it reads "task" unconditionally.
        const std::string name = doc.IsObject() && doc.HasMember("task") ? doc["task"].GetString() : "socketClose";
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(name);
        ASSERT_NE(t, nullptr);
        // The tasks are never run; the refusal has to come from fromString itself, as an
        // exception.
        EXPECT_THROW(t->fromString(text), std::exception);
    }
}

// The forwarding object the start-up installs, over the real RS485 and CAN
// transports: what a task queues is the next frame the bus side takes, and
// what the bus side hands in is what a task reads.
TEST(CommFramePortsOverTransports, TasksReachTheRealRs485AndCanTransports) {
    // No cycle thread runs in this test. The test acts as the bus side itself, taking frames from
    // the recipes with get and handing them in with push.
    TransportManagement transports{milliseconds(1)};
    transports.init();
    CommFramePortAccess access(transports.rs485(), transports.can());
    CommFrameLinks::setPorts(&access);
    loopback::drainErrors();

    EXPECT_EQ(runComm(R"({"task":"writeComm485","req":{"data":[1,2,258]}})")->getTaskState(), Task::Finished);
    Recipe::OneBuffer out;
    // The frame has to be there as soon as the task has finished, since nothing else runs that
    // could deliver it later.
    ASSERT_TRUE(transports.rs485()->recipe()->get(&out));
    EXPECT_EQ(CommBytes(out.data, out.data + out.len), (CommBytes{1, 2, 2}));

    Recipe::OneBuffer in;
    in.len = 10;
    // Fills the buffer with 20 to 29, so each byte's value shows its position in the stream.
    for (int i = 0; i < in.len; ++i) in.data[i] = static_cast<std::uint8_t>(20 + i);
    transports.rs485()->recipe()->push(in);
    transports.rs485()->recipe()->update(false);
    auto four = runComm(R"({"task":"readComm485","req":{"len":4}})");
    EXPECT_EQ(readReplyBytes(*four), (CommBytes{20, 21, 22, 23}));
    // Six bytes remain after the read of four, so asking for seven fails. The next read gets all
    // six, which shows that the failed one took nothing.
    EXPECT_EQ(runComm(R"({"task":"readComm485","req":{"len":7}})")->getTaskState(), Task::Error);
    auto six = runComm(R"({"task":"readComm485","req":{"len":6}})");
    EXPECT_EQ(readReplyBytes(*six), (CommBytes{24, 25, 26, 27, 28, 29}));

    EXPECT_EQ(runComm(R"({"task":"writeCommCan","req":{"id":291,"data":[1,2,3,4,5,6,7,8,9,10]}})")->getTaskState(),
              Task::Finished);
    ASSERT_TRUE(transports.can()->recipe()->get(&out));
    EXPECT_EQ(out.id, 291);
    EXPECT_EQ(CommBytes(out.data, out.data + out.len), (CommBytes{1, 2, 3, 4, 5, 6, 7, 8}));
    Recipe::OneBuffer a, b;
    a.id = 0x101;
    a.len = 2;
    a.data[0] = 0xAA;
    a.data[1] = 0x01;
    b.id = 0x7FF;
    b.len = 0;
    // Two frames pushed in a row must come out one per read, in the order they went in.
    transports.can()->recipe()->push(a);
    transports.can()->recipe()->push(b);
    EXPECT_EQ(runComm(R"({"task":"readCommCan","id":1})")->toString(),
              R"({"id":1,"task":"readCommCan","res":{"success":true,"error":"","data":{"id":257,"data":[170,1]}}})");
    EXPECT_EQ(runComm(R"({"task":"readCommCan","id":2})")->toString(),
              R"({"id":2,"task":"readCommCan","res":{"success":true,"error":"","data":{"id":2047,"data":[]}}})");
    // Both frames have been read, so the third read finds nothing and fails.
    EXPECT_EQ(runComm(R"({"task":"readCommCan"})")->getTaskState(), Task::Error);
    const std::vector<std::uint32_t> codes = commCodes();
    // Exactly two records in the whole test, in order: the RS485 read of seven bytes and the last
    // CAN read.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{commCode(6), commCode(8)}));
    // Cleared before access and transports leave scope, so the link does not keep pointing at
    // destroyed objects for later tests.
    CommFrameLinks::setPorts(nullptr);
    transports.stop();
}

TEST(CommFrameTaskCopies, ACopyOwnsItsBytesAndKeepsTheRequestFields) {
    TaskBeanFactory::init();
    // The task is filled but not run, so the copy is taken from the request fields alone.
    auto original = commTask(R"({"task":"socketWrite","id":4,"block":true,"req":{"name":"n","data":[1,2]}})");
    std::shared_ptr<Task> copy = original->copy();
    auto& a = static_cast<SocketWriteTask&>(*original);
    auto& b = static_cast<SocketWriteTask&>(*copy);
    EXPECT_EQ(b.name, "n");
    EXPECT_EQ(b.len, 2);
    EXPECT_EQ(copy->getTaskId(), 4);
    // Different buffers, so writing into the copy must leave the original's first byte at 1.
    EXPECT_NE(a.data.data(), b.data.data());
    b.data[0] = 9;
    EXPECT_EQ(a.data[0], 1);
    EXPECT_EQ(commTask(R"({"task":"socketClose","req":{"name":"x y"}})")->getDescribe(), "SocketCloseTask:value{name:x y}");
    EXPECT_EQ(commTask(R"({"task":"disconnectClient","req":{"name":"s"}})")->getDescribe(),
              "DisconnectClientTask:value{name:s}");
    // "use_udp" other than the literal true, and "server" as a text, keep a
    // TCP client.
    auto open = commTask(R"({"task":"socketOpen","req":{"name":"c","ip":"1.2.3.4","port":7,"use_udp":"true","server":"true"}})");
    // The text "true" is not the boolean true: both flags keep their defaults, tcp 1 and server 0,
    // and the request is not refused for it.
    EXPECT_EQ(open->getDescribe(), "SocketOpenTask:value{name:c,ip:1.2.3.4,port:7,tcp:1,server:0}");
}

}  // namespace
}  // namespace rc::control
