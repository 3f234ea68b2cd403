// Class-1 I/O on UDP 2222 with a plain-socket scanner (peers/eip_io_peer.py)
// in a network namespace of the test's own: an exclusive owner opened
// through the connection manager exchanges cyclic data, run and idle, the
// hostile packets change nothing, silence times the connection out and a
// new one opens after, opens and closes go on across the wrap of the
// table's handle count; and the packet layout itself.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "NetnsLink.h"
#include "TsharkCapture.h"
#include "control/channels/ethernetip/cip/CipConnectionManager.h"
#include "control/channels/ethernetip/cip/CipIo.h"
#include "control/channels/ethernetip/cip/CipStack.h"
#include "rapidjson/document.h"
#include "common/JsonParse.h"
#include "FileScope.h"

namespace rc::control::cip {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CipIoPacket, DecodesExactlyTheLayout) {
    // count 2, 0x8002 len 8 id 0x11223344 seq 5, 0x00B1 len 4 count 0x0102, 2 bytes
    const Bytes good = {0x02, 0x00, 0x02, 0x80, 0x08, 0x00, 0x44, 0x33, 0x22, 0x11, 0x05, 0x00,
                        0x00, 0x00, 0xB1, 0x00, 0x04, 0x00, 0x02, 0x01, 0xAA, 0xBB};
    IoPacket p;
    ASSERT_TRUE(decodeIoPacket(good.data(), good.size(), &p));
    EXPECT_EQ(p.connectionId, 0x11223344u);
    EXPECT_EQ(p.sequence, 5u);
    EXPECT_EQ(p.sequenceCount, 0x0102);
    ASSERT_EQ(p.length, 2u);
    EXPECT_EQ(p.data[0], 0xAA);
    EXPECT_EQ(p.data[1], 0xBB);
    std::uint8_t out[64];
    ASSERT_EQ(encodeIoPacket(p, out, sizeof(out)), good.size());
    EXPECT_EQ(Bytes(out, out + good.size()), good);
    EXPECT_EQ(encodeIoPacket(p, out, good.size() - 1), 0u);

    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    const Case broken[] = {
        {"item count 1", 0, 0x01},       {"item count 3", 0, 0x03},     {"first item type", 2, 0x01},
        {"address item length", 4, 0x0C}, {"data item type", 14, 0xB2}, {"data length past the end", 16, 0x05},
        {"data length short", 16, 0x03}, {"data length without count", 16, 0x01},
    };
    for (const Case& c : broken) {
        Bytes b = good;
        b[c.at] = c.value;
        EXPECT_FALSE(decodeIoPacket(b.data(), b.size(), &p)) << c.what;
    }
    for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(decodeIoPacket(good.data(), n, &p)) << n;
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(decodeIoPacket(longer.data(), longer.size(), &p));
}

struct Recorder : CipApplication {
    std::uint8_t* consumed = nullptr;
    std::vector<std::pair<int, std::uint8_t>> received;  // mode and the assembly's first byte
    std::vector<std::uint32_t> runIdle;
    std::vector<IoConnectionEvent> events;
    int sends = 0;
    void HandleApplication() override {}
    int AfterAssemblyDataReceived(unsigned, int mode, std::size_t) override {
        received.emplace_back(mode, consumed[0]);
        return 0;
    }
    int BeforeAssemblyDataSend(unsigned) override {
        ++sends;
        return 1;
    }
    void NotifyIoConnectionEvent(ConnectionKind, IoConnectionEvent event) override { events.push_back(event); }
    void RunIdleChanged(std::uint32_t header) override { runIdle.push_back(header); }
    int ResetDevice() override { return 0; }
    int ResetDeviceToInitialConfiguration() override { return 0; }
};

void add16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void add32(Bytes& b, std::uint32_t v) {
    add16(b, v & 0xFFFFu);
    add16(b, v >> 16);
}

// An exclusive owner with configuration, RPIs of 10 ms.
Bytes ownerOpen(std::uint16_t serial, std::uint8_t multiplier) {
    Bytes b = {0x0A, 0x0E};
    add32(b, 0);
    add32(b, 0x0BADCAFE);  // T->O id
    add16(b, serial);
    add16(b, 0x1234);
    add32(b, 0x00C0FFEE);
    b.push_back(multiplier);
    b.insert(b.end(), {0, 0, 0});
    add32(b, 10000);
    add16(b, 282 | 2u << 13);
    add32(b, 10000);
    add16(b, 414 | 2u << 13);
    b.push_back(0x01);
    const Bytes path = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64};
    b.push_back(static_cast<std::uint8_t>(path.size() / 2));
    b.insert(b.end(), path.begin(), path.end());
    return b;
}

class CipIoWire : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(link_.available()) << link_.reason();
        app_.consumed = consumed_;
        SetApplication(&app_);
        CipStackInit(0x0101);
        for (std::size_t i = 0; i < sizeof(produced_); ++i) produced_[i] = static_cast<std::uint8_t>(i * 3);
        std::memset(consumed_, 0, sizeof(consumed_));
        ASSERT_EQ(CreateAssemblyInstance(100, produced_, 412), 0);
        ASSERT_EQ(CreateAssemblyInstance(150, consumed_, 276), 0);
        ASSERT_EQ(CreateAssemblyInstance(151, config_, 10), 0);
        ASSERT_EQ(CreateAssemblyInstance(152, nullptr, 0), 0);
        ASSERT_EQ(ConfigureExclusiveOwnerConnectionPoint(0, 150, 100, 151), 0);
        ASSERT_EQ(ConfigureInputOnlyConnectionPoint(0, 152, 100, 151), 0);
        ASSERT_EQ(ConfigureNetworkInterface(1, "127.0.0.1", "255.0.0.0", "127.0.0.1"), 0);
        ASSERT_EQ(NetworkHandlerInitialize(), 0);
    }
    void TearDown() override {
        NetworkHandlerFinish();
        ShutdownCipStack();
        SetApplication(nullptr);
    }

    // The handler's passes about every 5 ms, as the adapter thread runs them.
    template <class Done>
    bool serveUntil(Done done, std::chrono::seconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            NetworkHandlerProcessOnce();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The Forward_Open peer with its arguments, served until it ends; its
    // output (one JSON document of what it was answered) read into doc.
    void runForwardOpenPeer(const std::string& arguments, std::string& text, rapidjson::Document& doc) {
        const std::string command = std::string(BRIX_PYTHON3) + " " + BRIX_SOURCE_DIR +
                                    "/rc/src/control/channels/ethernetip/test/peers/eip_forward_open_peer.py " +
                                    arguments + " 2>&1";
        std::atomic<bool> done{false};
        std::thread peer([&] {
            if (FILE* p = popen(command.c_str(), "r")) {
                char buffer[4096];
                for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), p)) > 0;) text.append(buffer, n);
                pclose(p);
            }
            done = true;
        });
        const bool finished = serveUntil([&] { return done.load(); }, std::chrono::seconds(120));
        peer.join();
        ASSERT_TRUE(finished);
        ASSERT_TRUE(v::common::parseJson(doc, text.data(), text.size()) && doc.IsObject()) << text.substr(0, 2000);
    }

    std::uint32_t open(std::uint16_t serial, std::uint8_t multiplier) {
        const Bytes request = ownerOpen(serial, multiplier);
        std::uint8_t reply[64];
        std::size_t length = 0;
        int extended = 0;
        std::uint16_t status = 0;
        ExplicitContext context;
        context.originatorIp = 0x7F000002;  // the peer's 127.0.0.2
        const std::uint8_t general = serveConnectionManager(kServiceForwardOpen, request.data(), request.size(),
                                                            context, reply, sizeof(reply), &length, &extended,
                                                            &status);
        EXPECT_EQ(general, 0) << std::hex << status;
        if (general != 0 || length < 4) return 0;
        return static_cast<std::uint32_t>(reply[0] | reply[1] << 8 | reply[2] << 16) |
               static_cast<std::uint32_t>(reply[3]) << 24;
    }

    brix::test::NetnsLink link_;
    Recorder app_;
    std::uint8_t produced_[1025];
    std::uint8_t consumed_[1025];
    std::uint8_t config_[10] = {};
};

TEST_F(CipIoWire, AScannerExchangesCyclicDataAndHostilePacketsChangeNothing) {
    // Time-out 512 x 10 ms: the peer's start on a loaded machine does not
    // end the connection before its first packet.
    const std::uint32_t otId = open(0x0042, 7);
    ASSERT_NE(otId, 0u);
    constexpr int kPackets = 200;  // 2 s at 10 ms
    const std::string out = ::testing::TempDir() + "/eip_io_peer_" + std::to_string(getpid()) + ".json";
    const std::string command = std::string(BRIX_PYTHON3) + " " + BRIX_SOURCE_DIR +
                                "/rc/src/control/channels/ethernetip/test/peers/eip_io_peer.py 127.0.0.1 127.0.0.2 127.0.0.3 " +
                                std::to_string(otId) + " " + std::to_string(0x0BADCAFE) + " " +
                                std::to_string(kPackets) + " 10 276 > " + out;
    // tshark on the namespace's loopback for the test's span: what the
    // adapter sends must dissect without a malformed or expert-warning frame.
    brix::test::TsharkCapture capture("lo", ::testing::TempDir() + "/eip_io_" + std::to_string(getpid()) + ".pcapng",
                                      "udp port 2222");
    ASSERT_TRUE(capture.started());
    int status = -1;
    bool done = false;
    std::thread peer([&] {
        status = std::system(command.c_str());
        done = true;
    });
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto started = std::chrono::steady_clock::now();
    const bool finished = serveUntil([&] { return done; }, std::chrono::seconds(120));
    getrusage(RUSAGE_THREAD, &after);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto cpu = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    // The figure for the record: the network handler's thread at 10 ms.
    std::printf("network handler CPU: %.2f %% of one core over %.2f s\n", 100.0 * (cpu(after) - cpu(before)) / wall,
                wall);
    peer.join();
    capture.stop();
    ASSERT_TRUE(finished);
    // Both directions dissect as EtherNet/IP I/O, none malformed.
    EXPECT_GT(capture.count("cipio && ip.src == 127.0.0.1"), 100);
    EXPECT_EQ(capture.findings("ip.src == 127.0.0.1", 600), "");
    ASSERT_EQ(status, 0);
    std::string text;
    if (FILE* f = std::fopen(out.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    std::remove(out.c_str());
    rapidjson::Document doc;
    ASSERT_TRUE(v::common::parseJson(doc, text.data(), text.size()) && doc.IsObject()) << text.substr(0, 200);

    // O->T: every packet in run mode came in, the two idle ones did not
    // reach the assembly, the hostile ones were refused or dropped.
    int run = 0, idle = 0;
    for (const auto& [mode, first] : app_.received) {
        EXPECT_NE(first, 0x77);  // idle data are not copied
        EXPECT_NE(first, 0xCC);
        EXPECT_NE(first, 0xDD);
        EXPECT_NE(first, 0xEE);
        (mode == 1 ? run : idle) += 1;
    }
    EXPECT_EQ(run, kPackets - 2 + 1);
    EXPECT_EQ(idle, 2);
    EXPECT_EQ(app_.runIdle, (std::vector<std::uint32_t>{1, 0, 1}));
    const auto& head = doc["final_head"];
    for (rapidjson::SizeType i = 0; i < head.Size(); ++i) EXPECT_EQ(consumed_[i], head[i].GetInt()) << i;
    const IoCounters counters = ioCounters();
    EXPECT_EQ(counters.consumed, static_cast<std::uint64_t>(kPackets + 1));
    EXPECT_EQ(counters.refused + counters.malformed, static_cast<std::uint64_t>(doc["hostile"].GetInt()));
    EXPECT_EQ(counters.malformed, 4u);  // cut short, item past the end, three items, over-long
    EXPECT_EQ(NetworkConnectionCount(), 1);

    // T->O: the produced assembly at the RPI to the scanner's port 2222,
    // with its T->O id and sequence numbers one up each time.
    const auto& received = doc["received"];
    ASSERT_GT(received.Size(), 0u);
    std::uint32_t lastSequence = 0;
    for (rapidjson::SizeType i = 0; i < received.Size(); ++i) {
        const auto& p = received[i];
        ASSERT_FALSE(p.HasMember("bad"));
        EXPECT_EQ(p["items"].GetInt(), 2);
        EXPECT_EQ(p["type1"].GetInt(), 0x8002);
        EXPECT_EQ(p["len1"].GetInt(), 8);
        EXPECT_EQ(p["conn"].GetUint(), 0x0BADCAFEu);
        EXPECT_EQ(p["type2"].GetInt(), 0x00B1);
        EXPECT_EQ(p["len2"].GetInt(), 2 + 412);
        EXPECT_EQ(p["length"].GetInt(), 20 + 412);
        EXPECT_EQ(std::string(p["from"].GetString()), "127.0.0.1");
        EXPECT_EQ(p["port"].GetInt(), 2222);
        const std::uint32_t sequence = p["seq"].GetUint();
        if (i > 0) { EXPECT_EQ(sequence, lastSequence + 1); }
        EXPECT_EQ(p["count"].GetUint(), sequence & 0xFFFFu);
        lastSequence = sequence;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p["head"][k].GetInt(), (k * 3) & 0xFF);
    }
    // At 10 ms over the peer's run; a loaded machine may lose passes, never
    // produce more than the schedule.
    const double seconds = doc["seconds"].GetDouble() + 0.35;
    EXPECT_LE(received.Size(), static_cast<rapidjson::SizeType>(seconds * 100 + 2));
    EXPECT_GE(received.Size(), static_cast<rapidjson::SizeType>(kPackets / 4));
    std::printf("T->O packets: %u in %.2f s (%.1f per s); O->T consumed %llu\n", received.Size(), seconds,
                received.Size() / seconds, static_cast<unsigned long long>(counters.consumed));
}

// The connection manager through the encapsulation on TCP 44818, as a
// scanner reaches it: scapy's encapsulation packets from the peer, the
// connection's I/O on UDP 2222, and a Forward_Close that ends it.
TEST_F(CipIoWire, AForwardOpenOverTcpOpensTheConnectionAndAForwardCloseEndsIt) {
    std::string text;
    rapidjson::Document doc;
    ASSERT_NO_FATAL_FAILURE(runForwardOpenPeer("127.0.0.1 127.0.0.2", text, doc));
    const auto status = [&](const char* name) {
        const auto& r = doc[name];
        std::vector<int> out{r["general"].GetInt()};
        for (const auto& e : r["extended"].GetArray()) out.push_back(e.GetInt());
        return out;
    };
    struct Case {
        const char* request;
        std::vector<int> status;  // general, then the extended status
    };
    const Case cases[] = {
        {"open", {0}},
        {"again", {0x01, 0x0100}},
        {"owned", {0x01, 0x0106}},
        {"cut", {0x13}},
        {"garbage_path", {0x01, 0x0315}},
        {"close", {0}},
        {"close_again", {0x01, 0x0107}},
    };
    for (const Case& c : cases) EXPECT_EQ(status(c.request), c.status) << c.request;
    EXPECT_EQ(doc["open"]["service"].GetInt(), 0x54 | 0x80);
    EXPECT_EQ(doc["close"]["service"].GetInt(), 0x4E | 0x80);
    EXPECT_NE(status("wrong_size")[0], 0);
    // The reply's T->O id is the peer's, and the T->O data carry it.
    const std::string reply = doc["open"]["data"].GetString();
    ASSERT_EQ(reply.size(), 2u * 26);
    EXPECT_EQ(reply.substr(8, 8), "0df0ad0b");
    EXPECT_GT(doc["to_received"].GetInt(), 0);
    ASSERT_EQ(doc["to_ids"].Size(), 1u);
    EXPECT_EQ(doc["to_ids"][0].GetUint(), 0x0BADF00Du);
    // The I/O reached the consumed assembly; the close ended the connection.
    EXPECT_EQ(consumed_[0], 30);
    EXPECT_EQ(app_.events, (std::vector<IoConnectionEvent>{IoConnectionEvent::kOpened, IoConnectionEvent::kClosed}));
    EXPECT_EQ(NetworkConnectionCount(), 0);
}

// One address holding every input-only connection the table takes, as a
// hostile peer may (it keeps them alive with heartbeats from its own
// address), leaves the exclusive owner's place: a scanner from another
// address opens the owner through the encapsulation on TCP 44818.
TEST_F(CipIoWire, InputOnlyConnectionsLeaveTheExclusiveOwnersPlace) {
    std::string text;
    rapidjson::Document doc;
    ASSERT_NO_FATAL_FAILURE(runForwardOpenPeer("127.0.0.1 127.0.0.2 hog 127.0.0.3", text, doc));
    const auto& held = doc["input_only"];
    ASSERT_EQ(held.Size(), static_cast<rapidjson::SizeType>(kMaxNetworkConnections)) << text;
    for (rapidjson::SizeType k = 0; k + 1 < held.Size(); ++k) EXPECT_EQ(held[k]["general"].GetInt(), 0) << k;
    const auto& refused = held[held.Size() - 1];
    EXPECT_EQ(refused["general"].GetInt(), 0x01);
    ASSERT_EQ(refused["extended"].Size(), 1u);
    EXPECT_EQ(refused["extended"][0].GetInt(), 0x0113) << "out of connections";
    EXPECT_EQ(doc["owner"]["general"].GetInt(), 0) << text;
    EXPECT_EQ(doc["owner"]["service"].GetInt(), 0x54 | 0x80);
    EXPECT_EQ(NetworkConnectionCount(), kMaxNetworkConnections);
}

// A scanner that opens and closes in a loop on TCP 44818 runs the table's
// handle count to the end of its range within days. The count goes on past
// it, and when it comes around to a connection held all along, the next
// open passes over that one instead of overwriting it.
TEST_F(CipIoWire, OpensAndClosesGoOnAcrossTheHandleWrapAndLeaveAHeldConnection) {
    constexpr int kLast = std::numeric_limits<int>::max();
    const auto run = [&](const std::string& arguments, rapidjson::Document& doc) {
        std::string text;
        ASSERT_NO_FATAL_FAILURE(runForwardOpenPeer("127.0.0.1 127.0.0.2 " + arguments, text, doc));
        ASSERT_TRUE(doc.HasMember("cycled")) << text;
        for (const auto& c : doc["cycled"].GetArray()) {
            EXPECT_EQ(c["open"]["general"].GetInt(), 0) << text;
            EXPECT_EQ(c["close"]["general"].GetInt(), 0) << text;
        }
    };
    // The held connection takes the last handle but one; the cycle the
    // last, then the first ones again.
    SetNextConnectionHandleForTest(kLast - 1);
    rapidjson::Document first;
    ASSERT_NO_FATAL_FAILURE(run("cycle 3 hold", first));
    ASSERT_EQ(first["held"]["general"].GetInt(), 0);
    const std::string held = first["held"]["data"].GetString();
    ASSERT_GE(held.size(), 8u);
    std::uint32_t heldOtId = 0;
    for (int k = 3; k >= 0; --k) heldOtId = heldOtId << 8 | std::stoul(held.substr(2 * k, 2), nullptr, 16);
    EXPECT_EQ(NetworkConnectionCount(), 1);
    // Around again onto the held connection's handle.
    SetNextConnectionHandleForTest(kLast - 1);
    rapidjson::Document second;
    ASSERT_NO_FATAL_FAILURE(run("cycle 3", second));
    EXPECT_EQ(NetworkConnectionCount(), 1);
    EXPECT_EQ(ConsumeNetworkData(heldOtId, 0x7F000002, 1, 1, nullptr, 0), IoVerdict::kConsumed);
    std::vector<IoConnectionEvent> events{IoConnectionEvent::kOpened};
    for (int k = 0; k < 6; ++k) events.insert(events.end(), {IoConnectionEvent::kOpened, IoConnectionEvent::kClosed});
    EXPECT_EQ(app_.events, events);
}

TEST_F(CipIoWire, SilenceTimesTheConnectionOutAndANewOneOpensAfter) {
    // Taken before the request: the connection's watchdog starts while the
    // request is served, before its reply reaches us. The stack's clock
    // counts whole milliseconds, so the 40 ms can end up to one millisecond
    // of this clock sooner.
    const auto opened = std::chrono::steady_clock::now();
    const std::uint32_t otId = open(0x0043, 0);  // 4 x 10 ms
    ASSERT_NE(otId, 0u);
    ASSERT_TRUE(serveUntil([&] { return NetworkConnectionCount() == 0; }, std::chrono::seconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(40 - 1));
    EXPECT_EQ(app_.events, (std::vector<IoConnectionEvent>{IoConnectionEvent::kOpened, IoConnectionEvent::kTimedOut}));
    EXPECT_GT(ioCounters().sent, 0u);  // it produced while it lived
    const std::uint32_t again = open(0x0044, 0);
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, otId);
    EXPECT_EQ(NetworkConnectionCount(), 1);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control::cip
