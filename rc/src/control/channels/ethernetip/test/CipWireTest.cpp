// The adapter on the wire, against independent peers in a peer network
// namespace joined to ours by a private veth link: st-ethernet-ip's browser
// finds it by a ListIdentity broadcast with its identity, st-ethernet-ip's
// explicit messages read the identity and the assemblies and write the
// consumed one, and plain sockets send what a hostile peer would (over-long,
// truncated, garbage, foreign sessions, a seventeenth session, silence):
// each closes only its own session and the adapter goes on serving. tshark
// dissects what the adapter sent to the well-behaved peers: no malformed
// frame, no warning. With every session taken, a newcomer gets the place of
// a peer that has gone, not of one still owed answers. UDP answers to a
// forged source stay within their bounds a second, and what another device
// sends back is not answered.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "NetnsLink.h"
#include "TsharkCapture.h"
#include "common/JsonParse.h"
#include "control/base/ConnectionSlots.h"
#include "control/channels/ethernetip/EthernetControl.h"
#include "control/channels/ethernetip/cip/CipEncapsulation.h"
#include "control/channels/ethernetip/cip/CipStack.h"
#include "control/channels/ethernetip/cip/UdpAnswerBudget.h"
#include "control/info/EthernetImage.h"
#include "rtt/Clock.h"

namespace rc::control {
namespace {

const std::string kPeers = std::string(BRIX_SOURCE_DIR) + "/testsupport/peers/eip";

bool wireWaitFor(const std::function<bool()>& pred, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

struct PeerRun {
    int status = -1;
    std::string out;
};

// The command's output, with its error output unless `errors` is false.
PeerRun wireRun(const std::string& command, bool errors = true) {
    PeerRun r;
    FILE* p = ::popen((command + (errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (p == nullptr) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) r.out.append(buffer, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::string> wireLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') lines.push_back(line);
    return lines;
}

std::string wireHex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// A capture of the peer's end of the link while the peers talk.
class WireCapture {
public:
    WireCapture(const brix::test::NetnsLink& link, const std::string& name)
        : file_("/dev/shm/brix_eip_" + name + "_" + std::to_string(::getpid()) + ".pcapng") {
        std::remove(file_.c_str());
        const PeerRun r = wireRun("sh -c '" + link.inPeer("tshark -q -i " + link.peerInterface() + " -w " + file_) +
                              " >/dev/null 2>&1 & echo $!'");
        pid_ = std::atoi(r.out.c_str());
        wireWaitFor([&] { return std::ifstream(file_).peek() != EOF; }, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~WireCapture() {
        stop();
        std::remove(file_.c_str());
    }
    void stop() {
        if (pid_ <= 0) return;
        brix::test::awaitCapture(file_);
        ::kill(pid_, SIGINT);
        wireWaitFor([&] { return ::kill(pid_, 0) != 0; }, 10);
        pid_ = -1;
    }
    // What tshark finds wrong in the frames, and how many match `filter`.
    std::string problems() {
        return wireRun("tshark -r " + file_ + " -Y '_ws.malformed || _ws.expert.severity >= warning'", false).out;
    }
    int count(const std::string& filter) {
        return std::atoi(wireRun("tshark -r " + file_ + " -Y '" + filter + "' 2>/dev/null | wc -l").out.c_str());
    }

private:
    std::string file_;
    int pid_ = -1;
};

class CipWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(link_.available()) << link_.reason();
        ASSERT_EQ(::access((kPeers + "/node_modules/st-ethernet-ip").c_str(), R_OK), 0)
            << "st-ethernet-ip is not installed: run scripts/setup.sh";
        EthernetImage::s_ethernet_data.clear();
    }
    void TearDown() override {
        if (adapter_) adapter_->close();
        cip::setEncapsulationInactivityLimit(cip::kInactivityLimit);
    }
    void start() {
        adapter_ = std::make_unique<EthernetControl>();
        EthernetStartSettings s;
        s.netif = link_.localInterface();
        s.hostName = "robot-1";
        ASSERT_TRUE(adapter_->run(s));
        ASSERT_TRUE(wireWaitFor([] { return cip::AssemblySize(EthernetControl::kExplicitAssembly) == 128; }));
        ASSERT_TRUE(wireWaitFor([this] { return portOpen(); })) << "the adapter listens on its address";
    }
    bool portOpen() { return brix::test::accepts(44818, link_.localIp().c_str()); }
    PeerRun explicitOps(const std::string& operations) {
        return wireRun(link_.inPeer("node " + kPeers + "/explicit.js " + link_.localIp() + " '" + operations + "'"));
    }

    brix::test::NetnsLink link_;
    std::unique_ptr<EthernetControl> adapter_;
};

TEST_F(CipWireTest, TheBrowserFindsTheAdapterByItsIdentity) {
    start();
    WireCapture capture(link_, "browse");
    const PeerRun r = wireRun(link_.inPeer("node " + kPeers + "/browse.js " + link_.peerIp() + " 15000"));
    capture.stop();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = wireLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    rapidjson::Document d;
    ASSERT_TRUE(v::common::parseJson(d, lines[0].data(), lines[0].size()) && d.IsObject()) << lines[0];
    EXPECT_EQ(d["vendorID"].GetInt(), 2023);
    EXPECT_EQ(d["deviceType"].GetInt(), 43);
    EXPECT_EQ(d["productCode"].GetInt(), 200);
    EXPECT_STREQ(d["productName"].GetString(), "BrixCore Adapter");
    EXPECT_EQ(d["EncapsulationVersion"].GetInt(), 1);
    EXPECT_STREQ(d["socketAddress"]["sin_addr"].GetString(), link_.localIp().c_str());
    EXPECT_EQ(d["socketAddress"]["sin_port"].GetInt(), 44818);
    EXPECT_EQ(d["status"].GetInt(), 0x30) << "no I/O connection";
    const std::string revision = d["revision"].IsString() ? d["revision"].GetString() : "";
    EXPECT_EQ(revision, "1.4");
    // The browser shows the serial number as hexadecimal text.
    const std::string shown = d["serialNumber"].GetString();
    EXPECT_EQ(std::strtoul(shown.c_str(), nullptr, 16), cip::GetIdentity().serialNumber) << shown;
    EXPECT_EQ(capture.problems(), "");
    EXPECT_GE(capture.count("enip.command == 0x0063"), 2) << "the broadcast and its answer";
}

TEST_F(CipWireTest, ExplicitMessagesReadTheIdentityAndTheAssemblies) {
    start();
    EthernetImage::Produced image{};
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 11 + 3);
    EthernetImage::s_ethernet_data.writeProduced(image);
    std::vector<std::uint8_t> command(276);
    for (std::size_t i = 0; i < command.size(); ++i) command[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    char serial[16];
    const std::uint32_t number = cip::GetIdentity().serialNumber;
    std::snprintf(serial, sizeof(serial), "%02x%02x%02x%02x", number & 0xFF, number >> 8 & 0xFF, number >> 16 & 0xFF,
                  number >> 24);

    WireCapture capture(link_, "explicit");
    const PeerRun r = explicitOps(
        R"([["get",1,1,1],["get",1,1,2],["get",1,1,3],["get",1,1,4],["get",1,1,5],["get",1,1,6],["get",1,1,7],)"
        R"(["get",4,100,3],["get",4,150,4],["set",4,150,3,")" +
        wireHex(command) + R"("],["get",4,150,3],["set",4,100,3,"00"],["get",1,1,9],["get",7,1,1]])");
    capture.stop();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = wireLines(r.out);
    ASSERT_EQ(lines.size(), 14u) << r.out;
    const std::string expected[] = {
        R"({"ok":true,"hex":"e707"})",
        R"({"ok":true,"hex":"2b00"})",
        R"({"ok":true,"hex":"c800"})",
        R"({"ok":true,"hex":"0104"})",
        R"({"ok":true,"hex":"3000"})",
        std::string(R"({"ok":true,"hex":")") + serial + R"("})",
        R"({"ok":true,"hex":")" + wireHex({16, 'B', 'r', 'i', 'x', 'C', 'o', 'r', 'e', ' ', 'A', 'd', 'a', 'p', 't',
                                           'e', 'r'}) +
            R"("})",
        R"({"ok":true,"hex":")" + wireHex(std::vector<std::uint8_t>(image.begin(), image.end())) + R"("})",
        R"({"ok":true,"hex":"1401"})",
        R"({"ok":true})",
        R"({"ok":true,"hex":")" + wireHex(command) + R"("})",
    };
    for (std::size_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(lines[k], expected[k]) << k;
    for (std::size_t k = std::size(expected); k < lines.size(); ++k)
        EXPECT_EQ(lines[k].rfind(R"({"ok":false)", 0), 0u) << "refused: " << lines[k];
    const EthernetImage::Consumed consumed = EthernetImage::s_ethernet_data.consumed();
    EXPECT_EQ(std::vector<std::uint8_t>(consumed.begin(), consumed.end()), command);
    EXPECT_EQ(capture.problems(), "");
    EXPECT_GE(capture.count("cip"), 28) << "each request and its reply dissected as CIP";
}

TEST_F(CipWireTest, HostileTrafficClosesOnlyItsOwnSession) {
    start();
    const PeerRun r = wireRun(link_.inPeer("/usr/bin/python3 " + kPeers + "/hostile.py " + link_.localIp() + " cases"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PASS the seventeenth session is refused with status 0x02"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PASS the first session still serves after it all"), std::string::npos) << r.out;
    EXPECT_TRUE(adapter_->running());
    const PeerRun after = explicitOps(R"([["get",1,1,1]])");
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_NE(after.out.find(R"({"ok":true,"hex":"e707"})"), std::string::npos) << after.out;
}

// A peer reconnecting fast, each time closed for a malformed or an over-long
// request, puts at most a line a second into the log, each naming a reason
// and counting the closes it stands for; a scanner is served after it all.
TEST_F(CipWireTest, APeerClosedOverAndOverFloodsNotTheLog) {
    std::ostringstream text;
    const std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    auto capture =
        std::make_shared<spdlog::logger>("eip_capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(text));
    capture->set_level(spdlog::level::info);
    capture->set_pattern("%v");
    spdlog::set_default_logger(capture);
    struct Restore {
        std::shared_ptr<spdlog::logger> logger;
        ~Restore() { spdlog::set_default_logger(logger); }
    } restore{previous};
    start();
    constexpr int kCloses = 200;
    const PeerRun r = wireRun(link_.inPeer("/usr/bin/python3 " + kPeers + "/hostile.py " + link_.localIp() +
                                           " flood " + std::to_string(kCloses)));
    EXPECT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.find("SECONDS ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const double seconds = std::atof(r.out.c_str() + at + 8);
    const PeerRun after = explicitOps(R"([["get",1,1,1]])");
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_NE(after.out.find(R"({"ok":true,"hex":"e707"})"), std::string::npos) << after.out;
    EXPECT_TRUE(adapter_->running());

    int lines = 0;
    int counted = 0;
    std::string uncounted;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) {
        if (line.find("EtherNet/IP: session of ") != 0 || line.find(" closed: ") == std::string::npos) continue;
        ++lines;
        EXPECT_TRUE(line.find("closed: malformed request") != std::string::npos ||
                    line.find("closed: encapsulation of 65535 bytes") != std::string::npos)
            << line;
        const std::size_t count = line.rfind(" (");
        if (count != std::string::npos && line.find(" closed since the last line)", count) != std::string::npos)
            counted += std::atoi(line.c_str() + count + 2);
        else if (uncounted.empty())
            uncounted = line;
    }
    EXPECT_EQ(uncounted, "") << "every line counts the closes it stands for";
    // One line at the first close, then at most one for each second after.
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2 + static_cast<int>(seconds)) << "in " << seconds << " s:\n" << text.str();
    // The closes after the last line wait for the next one.
    EXPECT_LE(counted, kCloses);
    EXPECT_GT(counted, lines);
}

// Addresses holding every session between them, kept busy with NOPs, lock
// out no scanner: st-ethernet-ip from another address is served, and so is
// one that reconnects beside its old session, while the busy addresses keep
// the rest of their sessions. One address holding all sixteen, and four
// holding four each.
TEST_F(CipWireTest, AddressesHoldingEverySessionLockOutNoScanner) {
    start();
    const std::vector<std::string> hogs = {"10.77.0.3", "10.77.0.4", "10.77.0.5", "10.77.0.6"};
    for (const std::string& ip : hogs) {
        const PeerRun added = wireRun(link_.inPeer("ip addr add " + ip + "/24 dev " + link_.peerInterface()));
        ASSERT_EQ(added.status, 0) << added.out;
    }
    for (const char* sources : {"10.77.0.3", "10.77.0.3,10.77.0.4,10.77.0.5,10.77.0.6"}) {
        const PeerRun r = wireRun(link_.inPeer("/usr/bin/python3 " + kPeers + "/hostile.py " + link_.localIp() +
                                               " hog " + kPeers + "/explicit.js " + sources));
        EXPECT_EQ(r.status, 0) << sources << "\n" << r.out;
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << sources << "\n" << r.out;
        for (const char* pass : {"PASS a scanner is served beside the busy sessions",
                                 "PASS a scanner that reconnects is served beside its old session",
                                 "PASS the busy addresses keep their other sessions"})
            EXPECT_NE(r.out.find(pass), std::string::npos) << sources << "\n" << r.out;
    }
    for (const std::string& ip : hogs) {
        const PeerRun removed = wireRun(link_.inPeer("ip addr del " + ip + "/24 dev " + link_.peerInterface()));
        EXPECT_EQ(removed.status, 0) << removed.out;
    }
    EXPECT_TRUE(adapter_->running());
}

TEST_F(CipWireTest, ASilentSessionIsClosed) {
    cip::setEncapsulationInactivityLimit(std::chrono::milliseconds(1000));
    start();
    const PeerRun r =
        wireRun(link_.inPeer("/usr/bin/python3 " + kPeers + "/hostile.py " + link_.localIp() + " silent"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

// Strangers' broadcasts that ask for the longest delay, more than the
// adapter keeps waiting, hold back no scanner's browse.
TEST_F(CipWireTest, LongDelayedBroadcastsHoldBackNoBrowse) {
    start();
    const PeerRun r =
        wireRun(link_.inPeer("/usr/bin/python3 " + kPeers + "/hostile.py " + link_.localIp() + " delayed"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_TRUE(adapter_->running());
}

TEST_F(CipWireTest, APortTakenStopsTheAdapter) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(44818);
    ::inet_pton(AF_INET, link_.localIp().c_str(), &a.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    adapter_ = std::make_unique<EthernetControl>();
    EthernetStartSettings s;
    s.netif = link_.localInterface();
    ASSERT_TRUE(adapter_->run(s));
    // The network handler is not initialised: the start error is raised and
    // the log names the port and why.
    EXPECT_TRUE(wireWaitFor([this] { return !adapter_->running(); }));
    EXPECT_EQ(EthernetControl::s_eip_state.load(), EthernetControl::kClosed);
    ::close(fd);
}

// The TCP sessions' places with passes the test runs itself, so that a
// peer's requests, its close and a newcomer all wait for the same pass; in a
// namespace of the test's own (the fixed port 44818), with plain sockets.
class CipSessionPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(link_.available()) << link_.reason();
        ASSERT_EQ(::inet_pton(AF_INET, link_.localIp().c_str(), &address_), 1);
        ASSERT_EQ(cip::encapsulationOpen(ntohl(address_.s_addr), 0xFFFFFF00u), 0);
    }
    void TearDown() override { cip::encapsulationClose(); }

    int connectToAdapter() {
        brix::test::ClientOptions adapter;
        adapter.to = link_.localIp().c_str();
        return brix::test::connectClient(44818, adapter);
    }
    // ListServices requests as a scanner sends them: a header of 24 bytes,
    // no data.
    static std::vector<std::uint8_t> listServices(int count) {
        std::vector<std::uint8_t> out;
        for (int k = 0; k < count; ++k) {
            std::uint8_t h[24] = {0x04, 0x00};
            h[12] = static_cast<std::uint8_t>(k);  // the sender context
            out.insert(out.end(), h, h + sizeof(h));
        }
        return out;
    }
    // One ListServices request on `fd`, answered: the session is taken and
    // its peer heard.
    static bool talks(int fd) {
        const std::vector<std::uint8_t> one = listServices(1);
        return brix::test::sendAll(fd, one.data(), one.size()) && answersOn(fd, 50) == 1;
    }
    // The ListServices answers with `status` (success, or 0x02 for a
    // newcomer refused for want of a place) that come on `fd` within `ms`
    // of passes.
    static int answersOn(int fd, int ms, std::uint32_t status = 0) {
        std::vector<std::uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            cip::encapsulationProcessOnce();
            std::uint8_t b[4096];
            const ssize_t n = ::recv(fd, b, sizeof(b), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) break;
            if (n > 0) got.insert(got.end(), b, b + n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int answers = 0;
        for (std::size_t at = 0; at + 24 <= got.size();) {
            const std::uint32_t answered = got[at + 8] | got[at + 9] << 8 | got[at + 10] << 16 |
                                           static_cast<std::uint32_t>(got[at + 11]) << 24;
            if (got[at] == 0x04 && got[at + 1] == 0x00 && answered == status) ++answers;
            at += 24 + (got[at + 2] | got[at + 3] << 8);
        }
        return answers;
    }

    brix::test::NetnsLink link_;
    in_addr address_{};
};

TEST_F(CipSessionPlaces, ANewcomerTakesThePlaceOfAPeerThatHasGoneButNotOfOneStillOwedAnswers) {
    struct Case {
        const char* name;
        int requests;  // sent by the peer that leaves, at once
        bool halfClose;
        bool newcomerServed;
    };
    // 60 requests are more than one pass reads (one packet of 1224 bytes):
    // the half-closed peer still has requests in its socket.
    const Case cases[] = {
        {"closed after a request", 1, false, true},
        {"half-closed after a request", 1, true, true},
        {"half-closed, owed answers", 60, true, false},
    };
    for (const Case& c : cases) {
        std::vector<int> peers;
        for (std::size_t k = 0; k < cip::kMaxSessions; ++k) {
            peers.push_back(connectToAdapter());
            ASSERT_GE(peers.back(), 0) << c.name;
            ASSERT_TRUE(talks(peers.back())) << c.name << ": session " << k << " taken";
        }
        const int leaving = peers.front();
        const std::vector<std::uint8_t> sent = listServices(c.requests);
        ASSERT_TRUE(brix::test::sendAll(leaving, sent.data(), sent.size()));
        if (c.halfClose) {
            ASSERT_EQ(::shutdown(leaving, SHUT_WR), 0);
        } else {
            ::close(leaving);
        }
        const int newcomer = connectToAdapter();
        ASSERT_GE(newcomer, 0) << c.name;
        cip::encapsulationProcessOnce();
        const std::vector<std::uint8_t> one = listServices(1);
        (void)brix::test::sendAll(newcomer, one.data(), one.size());  // fails once refused
        EXPECT_EQ(answersOn(newcomer, 200, c.newcomerServed ? 0u : 0x02u), 1)
            << c.name << (c.newcomerServed ? ": served" : ": refused with its reason");
        if (c.halfClose) {
            EXPECT_EQ(answersOn(leaving, 500), c.requests) << c.name << ": the leaving peer's answers";
        }
        for (int fd : peers) ::close(fd);
        ::close(newcomer);
        for (int pass = 0; pass < 5; ++pass) cip::encapsulationProcessOnce();
    }
}

// Scanners that connect at once, every session's worth of them, all
// complete their handshakes before the stack's next pass takes them, and
// each is served once it does. A short listen queue would drop the
// handshakes past it, to be retried a second or more later.
TEST_F(CipSessionPlaces, EverySessionsConnectCompletesBeforeAPassTakesIt) {
    brix::test::ClientOptions quick;
    quick.to = link_.localIp().c_str();
    quick.limit = std::chrono::milliseconds(500);  // below the first retry of a dropped handshake
    std::vector<int> peers;
    for (std::size_t k = 0; k < cip::kMaxSessions; ++k) {
        peers.push_back(brix::test::connectClient(44818, quick));
        EXPECT_GE(peers.back(), 0) << "connect " << k << " before any pass";
    }
    for (std::size_t k = 0; k < peers.size(); ++k) {
        if (peers[k] >= 0) { EXPECT_TRUE(talks(peers[k])) << "session " << k << " served"; }
    }
    for (int fd : peers) {
        if (fd >= 0) ::close(fd);
    }
    for (int pass = 0; pass < 5; ++pass) cip::encapsulationProcessOnce();
}

// With every session taken by one address, a newcomer takes the place of
// the peer silent longest once that one has been silent for the servers'
// eviction time, on the controller's clock (simulated here), and is refused
// before.
TEST_F(CipSessionPlaces, ANewcomerTakesThePlaceOfAPeerSilentForTheEvictionTime) {
    struct Case {
        const char* name;
        RTT::os::Nanos silence;
        bool newcomerServed;
    };
    const Case cases[] = {
        {"silent a little less than the eviction time", ConnectionSlots::kEvictSilence - RTT::os::kNanosPerSecond,
         false},
        {"silent for the eviction time", ConnectionSlots::kEvictSilence, true},
    };
    RTT::os::Clock::useSimulated(0.0);
    RTT::os::Clock::attach();
    struct Real {
        ~Real() {
            RTT::os::Clock::detach();
            RTT::os::Clock::useReal();
        }
    } real;
    for (const Case& c : cases) {
        std::vector<int> peers;
        for (std::size_t k = 0; k < cip::kMaxSessions; ++k) {
            peers.push_back(connectToAdapter());
            ASSERT_GE(peers.back(), 0) << c.name;
            ASSERT_TRUE(talks(peers.back())) << c.name << ": session " << k << " taken";
        }
        RTT::os::Clock::advance(c.silence, RTT::os::Clock::Pace::Now);
        // All but the first talk again: the first is the one silent longest.
        for (std::size_t k = 1; k < peers.size(); ++k) {
            ASSERT_TRUE(talks(peers[k])) << c.name << ": session " << k << " talks";
        }
        const int newcomer = connectToAdapter();
        ASSERT_GE(newcomer, 0) << c.name;
        cip::encapsulationProcessOnce();
        const std::vector<std::uint8_t> one = listServices(1);
        (void)brix::test::sendAll(newcomer, one.data(), one.size());  // fails once refused
        EXPECT_EQ(answersOn(newcomer, 200, c.newcomerServed ? 0u : 0x02u), 1)
            << c.name << (c.newcomerServed ? ": served" : ": refused with its reason");
        // The silent peer finds its session ended exactly when it gave way.
        std::uint8_t b[64];
        const ssize_t n = ::recv(peers.front(), b, sizeof(b), MSG_DONTWAIT);
        EXPECT_EQ(n == 0 || (n < 0 && errno == ECONNRESET), c.newcomerServed) << c.name;
        for (int fd : peers) ::close(fd);
        ::close(newcomer);
        for (int pass = 0; pass < 5; ++pass) cip::encapsulationProcessOnce();
    }
}


// UDP answers, with passes the test runs itself on a simulated clock held
// still unless a case moves it: a UDP source is whatever its sender wrote,
// so what one address or all of them draw in a second is bounded, and an
// answer another device sent back is not answered. The peers are plain
// sockets on loopback addresses of the test's namespace, each standing for
// an address a forger names.
class CipDatagramAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(link_.available()) << link_.reason();
        in_addr address{};
        ASSERT_EQ(::inet_pton(AF_INET, link_.localIp().c_str(), &address), 1);
        RTT::os::Clock::useSimulated(0.0);
        RTT::os::Clock::attach();
        ASSERT_EQ(cip::encapsulationOpen(ntohl(address.s_addr), 0xFFFFFF00u), 0);
    }
    void TearDown() override {
        cip::encapsulationClose();
        RTT::os::Clock::detach();
        RTT::os::Clock::useReal();
    }

    // A UDP peer on loopback address `from`, connected to the adapter, so
    // that it reads only the adapter's datagrams.
    int peerAt(const std::string& from) {
        brix::test::ClientOptions o;
        o.to = link_.localIp().c_str();
        o.from = from.c_str();
        o.type = SOCK_DGRAM;
        o.receiveBuffer = 1 << 20;
        peers_.emplace_back(brix::test::connectClient(44818, o));
        return peers_.back().get();
    }
    // A 24-byte header of `command` with `context` in its sender context's
    // third byte (the first two ask a broadcast's delay), `status` and
    // `data` after it.
    static std::vector<std::uint8_t> datagram(std::uint16_t command, std::uint8_t context, std::uint32_t status = 0,
                                              const std::vector<std::uint8_t>& data = {}) {
        std::vector<std::uint8_t> d(24, 0);
        d[0] = static_cast<std::uint8_t>(command);
        d[1] = static_cast<std::uint8_t>(command >> 8);
        d[2] = static_cast<std::uint8_t>(data.size());
        d[3] = static_cast<std::uint8_t>(data.size() >> 8);
        for (int k = 0; k < 4; ++k) d[8 + k] = static_cast<std::uint8_t>(status >> (8 * k));
        d[14] = context;
        d.insert(d.end(), data.begin(), data.end());
        return d;
    }
    static void send(int fd, const std::vector<std::uint8_t>& d, int times = 1) {
        for (int k = 0; k < times; ++k) ASSERT_EQ(::send(fd, d.data(), d.size(), 0), static_cast<ssize_t>(d.size()));
    }
    // Runs passes until the adapter has read every datagram sent (one
    // pass reads 16 of a socket).
    static void serve(int datagrams) {
        for (int pass = 0; pass < datagrams / 16 + 2; ++pass) cip::encapsulationProcessOnce();
    }
    // The answers the peers hold, each the third byte of its sender
    // context, in the order they came, once `want` of them have come (or a
    // second has passed: a loaded machine may hand a datagram over late)
    // and then whatever else is there. Loopback hands a datagram over
    // within its send, so what the passes sent is there by then.
    static std::vector<std::vector<std::uint8_t>> answersOn(const std::vector<int>& fds, std::size_t want) {
        std::vector<std::vector<std::uint8_t>> contexts(fds.size());
        std::size_t got = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (bool last = false; !last;) {
            last = got >= want || std::chrono::steady_clock::now() >= end;
            for (std::size_t k = 0; k < fds.size(); ++k) {
                std::uint8_t b[2048];
                for (; ::recv(fds[k], b, sizeof(b), MSG_DONTWAIT) >= 24; ++got) contexts[k].push_back(b[14]);
            }
            if (!last && got < want) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return contexts;
    }
    static std::vector<std::uint8_t> answersOn(int fd, std::size_t want) {
        return answersOn(std::vector<int>{fd}, want).front();
    }

    brix::test::NetnsLink link_;
    std::vector<brix::test::Fd> peers_;
};

// A forger naming one victim, then many, draws at most the bound of
// answers a second, while another address is still answered and the
// victim is answered again once its second is over.
TEST_F(CipDatagramAnswers, AForgedSourceDrawsABoundedStreamOfAnswers) {
    constexpr int kFlood = 100;  // well within the adapter's socket buffer
    const int victim = peerAt("127.0.0.2");
    ASSERT_GE(victim, 0);
    send(victim, datagram(0x63, 1), kFlood);
    serve(kFlood);
    EXPECT_EQ(answersOn(victim, cip::UdpAnswerBudget::kPerAddress).size(), cip::UdpAnswerBudget::kPerAddress)
        << kFlood << " ListIdentity sent";

    const int scanner = peerAt("127.0.0.3");
    ASSERT_GE(scanner, 0);
    send(scanner, datagram(0x04, 2));
    serve(1);
    EXPECT_EQ(answersOn(scanner, 1), std::vector<std::uint8_t>{2}) << "another address is answered beside the flood";

    // Many forged sources, each within its own bound: all of them together
    // draw the total bound. Every place of the address table is taken and
    // given way more than once.
    constexpr int kSources = 3 * static_cast<int>(cip::UdpAnswerBudget::kAddresses);
    std::vector<int> forged;
    for (int k = 0; k < kSources; ++k) {
        forged.push_back(peerAt("127.0.1." + std::to_string(k + 1)));
        ASSERT_GE(forged.back(), 0);
        send(forged.back(), datagram(0x04, 3), 2);
        serve(2);
    }
    // The scanner's one answer counts into the same second.
    const std::size_t bound = cip::UdpAnswerBudget::kPerSecond - cip::UdpAnswerBudget::kPerAddress - 1;
    std::size_t answered = 0;
    for (const std::vector<std::uint8_t>& one : answersOn(forged, bound)) answered += one.size();
    EXPECT_EQ(answered, bound)
        << 2 * kSources << " ListServices from " << kSources << " addresses";

    RTT::os::Clock::advance(RTT::os::kNanosPerSecond, RTT::os::Clock::Pace::Now);
    send(victim, datagram(0x63, 4), 1);
    serve(1);
    EXPECT_EQ(answersOn(victim, 1), std::vector<std::uint8_t>{4}) << "a second later";
}

// What another device sends back is not a request: answering it, two
// devices would answer each other without end once a forger starts them.
// Each is followed by a sound request, whose answer must be the first and
// only one to come.
TEST_F(CipDatagramAnswers, AnAnswerIsNotAnswered) {
    // An identity item as a device answers a ListIdentity (count, type,
    // length, then its fields), and a services item.
    std::vector<std::uint8_t> identity = {1, 0, 0x0C, 0, 36, 0, 1, 0, 0, 2, 0xAF, 0x12, 10, 77, 0, 9};
    identity.resize(6 + 36, 0);
    const std::vector<std::uint8_t> services = {1, 0, 0, 1, 20, 0, 1, 0, 0x20, 0x01, 'C', 'o', 'm', 'm', 'u',
                                                'n', 'i', 'c', 'a', 't', 'i', 'o', 'n', 's', 0, 0};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> sent;
    };
    const Case cases[] = {
        {"a ListIdentity answer", datagram(0x63, 9, 0, identity)},
        {"a ListServices answer", datagram(0x04, 9, 0, services)},
        {"a ListInterfaces answer", datagram(0x64, 9, 0, {0, 0})},
        {"a refusal of an unknown command", datagram(0x0099, 9, 1)},
        {"a ListIdentity with a status", datagram(0x63, 9, 1)},
    };
    int address = 2;
    for (const Case& c : cases) {
        const int device = peerAt("127.0.2." + std::to_string(address++));
        ASSERT_GE(device, 0) << c.name;
        send(device, c.sent, 1);
        send(device, datagram(0x04, 7));
        serve(2);
        EXPECT_EQ(answersOn(device, 1), std::vector<std::uint8_t>{7}) << c.name;
    }
}

}  // namespace
}  // namespace rc::control
