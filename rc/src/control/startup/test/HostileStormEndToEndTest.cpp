// A storm of hostile peers at every port the running controller listens on,
// end to end on the simulated arm: the command port 2000, the stream ports
// 2001, 2010 and 2020, the RPC service, the three browser websocket ports,
// the upload server, the Modbus TCP slave, the EtherNet/IP adapter's TCP
// and UDP 44818 and its class-1 port 2222, the PROFINET device's UDP 34964
// and the UDP recipe ports 2011 and 9350. Each TCP port takes, round after
// round, peers that connect and close at once, connect and reset, send
// garbage and close, send half of one of its requests and fall silent, send
// garbage and end their side, or send a whole request and reset before its
// answer (the browser ports cut in their handshake and, upgraded, in a
// page's frame; the upload port also a form cut in its body); each UDP port
// takes empty, one-byte and largest datagrams. Afterwards the process holds
// exactly the descriptors and threads it held before; every place of each
// port that has several is taken at once and each answers, and newcomers
// beyond them leave nothing behind either; every port
// answers an ordinary request of a real client (python3-thrift, pymodbus,
// python3-websocket, curl, plain sockets); the UDP ports have read away
// every datagram; no upload is left staged; and the arm is still enabled
// with its registers and outputs as they were.
//
// The controller runs in a network namespace of the test's own (NetnsLink),
// whose link the system settings name as the EtherNet/IP and PROFINET
// interface: the fixed ports (2011, 9350, 44818, 2222, 34964) are this
// controller's alone. The peers work at the machine's pace, so once the arm
// is up the controller runs at wall pace (PeerPace; ahead of it during the
// storm itself, see runStorm), and every wait is bounded in wall time.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "MachinePace.h"
#include "NetnsLink.h"
#include "ProcessHoldings.h"
#include "TempDir.h"
#include "ThriftCall.h"
#include "control/channels/ethernetip/cip/CipEncapsulation.h"
#include "control/channels/modbus/kit/MbusTcpSlaveProtocol.h"
#include "control/channels/remote/socket/TcpServer.h"
#include "control/channels/remote/web/HttpServerPlugin.h"
#include "control/channels/remote/web/WebServer.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using std::chrono::milliseconds;
using brix::test::connectClient;
using brix::test::sendAll;

constexpr auto kReadyLimit = milliseconds(60000);
constexpr auto kTaskLimit = milliseconds(30000);
// Wall time for a port to open (what the storm's peers took is given back
// within ProcessHoldings' limit), and for one answer of a port.
constexpr auto kSettleLimit = milliseconds(60000);
constexpr auto kAnswerLimit = milliseconds(10000);
// Rounds of the storm: every pattern on every port once a round.
constexpr int kRounds = 50;
// The half-silent peers of a round stay this long before they close: long
// enough for the servers to have read what they sent.
constexpr auto kSilence = milliseconds(20);
constexpr std::size_t kLargestDatagram = 65507;
// A connect the listener's queue has no room for waits for the kernel's
// next try a second later; the storm moves on before that instead (a server
// that stops taking connections fails the ordinary clients after it).
constexpr auto kConnectLimit = milliseconds(50);
// The controller's clock against the wall during the storm.
constexpr double kStormPace = 10.0;

constexpr int kEipPort = 44818;
constexpr int kEipIoPort = 2222;
constexpr int kProfinetRpcPort = 34964;
constexpr int kRecipePort2011 = 2011;
constexpr int kRecipePort9350 = 9350;

brix::test::NetnsLink* g_link = nullptr;
int g_web = 0, g_second = 0, g_app = 0, g_upload = 0;
RemotePorts g_remote;

void prepareHome(const std::string& home) {
    g_remote = unusedRemotePorts();
    g_web = unusedLoopbackPort();
    g_second = unusedLoopbackPort();
    g_app = unusedLoopbackPort();
    g_upload = unusedLoopbackPort();
    ASSERT_TRUE(editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType& a) {
        setRemotePorts(doc, g_remote);
        rapidjson::Value web(rapidjson::kObjectType);
        web.AddMember("port", g_web, a);
        web.AddMember("second_port", g_second, a);
        web.AddMember("app_port", g_app, a);
        web.AddMember("upload_port", g_upload, a);
        doc.RemoveMember("web");
        doc.AddMember("web", web, a);
        enableFieldbus(doc, "ethernet", g_link->localInterface());
        enableFieldbus(doc, "profinet", g_link->localInterface());
        return true;
    }));
}

// ---- The storm ----

enum class Move { kCloseAtOnce, kReset, kGarbage, kHalfRequest, kGarbageThenEnd, kRequestThenReset };
struct Pattern {
    const char* name;
    Move move;
};
constexpr Pattern kPatterns[] = {
    {"connect and close at once", Move::kCloseAtOnce},
    {"connect and reset", Move::kReset},
    {"garbage, then close", Move::kGarbage},
    {"half a request, silence, then close", Move::kHalfRequest},
    {"garbage, end of our side, silence, then close", Move::kGarbageThenEnd},
    {"a whole request, then reset before the answer", Move::kRequestThenReset},
};

// Bytes no port takes for a request of its own: the start of a TLS
// ClientHello, whose first word read as a length is some 370 MB, and a line
// end (the command port's).
const std::string kGarbage("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\xff\xfe\xfd\r\n", 16);

// One Thrift call in the binary protocol (get_global_speed, no arguments).
std::string thriftCall() { return brix::test::thriftCallWithoutArguments("get_global_speed"); }

// The EtherNet/IP encapsulation header of `command` (little-endian), no
// session, `length` bytes of data to follow.
std::string eipHeader(std::uint16_t command, std::uint16_t length) {
    std::string h(24, '\0');
    h[0] = static_cast<char>(command & 0xFF);
    h[1] = static_cast<char>(command >> 8);
    h[2] = static_cast<char>(length & 0xFF);
    h[3] = static_cast<char>(length >> 8);
    return h;
}
constexpr std::uint16_t kListIdentity = 0x63;
constexpr std::uint16_t kRegisterSession = 0x65;

// A masked client frame of text (mask key zero: the payload goes as it is).
std::string clientFrame(const std::string& text) {
    std::string f;
    f.push_back(static_cast<char>(0x81));
    f.push_back(static_cast<char>(0x80 | text.size()));  // every text here is shorter than 126
    f += std::string(4, '\0') + text;
    return f;
}
const std::string kHandshake =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

struct TcpPort {
    const char* name;
    int port;
    std::string to;
    std::string request;      // one whole request of its protocol (empty: a stream port, asked nothing)
    std::string halfRequest;  // the first part of one
};
TcpPort tcpPort(const char* name, int port, const std::string& to, const std::string& request) {
    return {name, port, to, request, request.substr(0, std::max<std::size_t>(request.size() / 2, 1))};
}
// An upload whose destination lies one folder below the home, which the
// server refuses once the form has come whole: cut anywhere, a peer leaves
// a staged file behind unless the server removes it.
const char* const kRefusedDestination = "logs/storm.txt";
std::string refusedUpload() {
    const std::string boundary = "stormboundary";
    auto field = [&](const char* name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
               "\r\n";
    };
    const std::string body = field("target", "logs") + field("fileName", "storm.txt") + field("unpack", "false") +
                             "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"storm.txt\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             std::string(2048, 'x') + "\r\n--" + boundary + "--\r\n";
    return "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the upload server has staged under the home and not yet removed.
std::vector<std::string> stagedUploads(const std::string& home) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(home + "/run/dist/.temp", error))
        out.push_back(e.path().filename().string());
    return out;
}

struct UdpPort {
    const char* name;
    int port;
    std::string to;
};

// Peers that hold their connection for the round's silence.
struct Round {
    std::vector<int> open;
    int unconnected = 0;
    ~Round() {
        for (int fd : open) ::close(fd);
    }
};

void storm(const TcpPort& p, const Pattern& pattern, Round& round) {
    brix::test::ClientOptions options;
    options.to = p.to.c_str();
    options.limit = kConnectLimit;
    const int fd = connectClient(p.port, options);
    if (fd < 0) {
        ++round.unconnected;
        return;
    }
    switch (pattern.move) {
    case Move::kCloseAtOnce: ::close(fd); return;
    case Move::kReset: {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        return;
    }
    case Move::kGarbage:
        (void)sendAll(fd, kGarbage, milliseconds(1000));
        ::close(fd);
        return;
    case Move::kHalfRequest: (void)sendAll(fd, p.halfRequest, milliseconds(1000)); break;
    case Move::kGarbageThenEnd:
        (void)sendAll(fd, kGarbage, milliseconds(1000));
        ::shutdown(fd, SHUT_WR);
        break;
    case Move::kRequestThenReset: {
        (void)sendAll(fd, p.request, milliseconds(1000));
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        return;
    }
    }
    round.open.push_back(fd);
}

bool sendDatagramTo(int fd, const UdpPort& p, const std::string& bytes) {
    const sockaddr_in to = brix::test::ipv4Address(p.port, p.to.c_str());
    return ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
}

// Bytes waiting unread in the controller's sockets of UDP `port`; -1 when it
// holds none.
int unreadOnUdpPort(int port) {
    int unread = -1;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return unread;
    while (const dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        int type = 0;
        socklen_t size = sizeof type;
        sockaddr_in a{};
        socklen_t n = sizeof a;
        if (fd <= 2 || fd == ::dirfd(dir) || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
            type != SOCK_DGRAM || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 ||
            a.sin_family != AF_INET || ntohs(a.sin_port) != port)
            continue;
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0) unread = std::max(unread, 0) + waiting;
    }
    ::closedir(dir);
    return unread;
}

// ---- Every place ----

// A port's places all taken at once by clients that each send one request
// and wait for its answer: a place the storm left taken would refuse one.
struct Places {
    const char* name;
    int port;
    std::string to;
    std::size_t count;
    std::string request;
    std::string answerStart;  // empty: any bytes (a stream)
};

// Newcomers at a full port, each with its request, while its places are
// held: refused, or kept waiting, they too must leave nothing behind.
constexpr std::size_t kNewcomers = 4;

// How many of the port's places answered.
std::size_t answeredPlaces(const Places& p) {
    std::vector<brix::test::Fd> clients;
    brix::test::ClientOptions options;
    options.to = p.to.c_str();
    for (std::size_t k = 0; k < p.count; ++k) clients.emplace_back(connectClient(p.port, options));
    for (const brix::test::Fd& c : clients)
        if (c.get() >= 0) (void)sendAll(c.get(), p.request);
    const auto end = brix::test::LoopbackClock::now() + kAnswerLimit;
    std::size_t answered = 0;
    for (const brix::test::Fd& c : clients) {
        std::string got;
        const std::size_t want = std::max<std::size_t>(p.answerStart.size(), 1);
        while (c.get() >= 0 && got.size() < want &&
               brix::test::receiveBefore(c.get(), got, end, want - got.size()) > 0) {
        }
        if (got.size() >= want && got.compare(0, p.answerStart.size(), p.answerStart) == 0) ++answered;
    }
    for (std::size_t k = 0; k < kNewcomers; ++k) {
        brix::test::Fd newcomer(connectClient(p.port, options));
        if (newcomer.get() >= 0) (void)sendAll(newcomer.get(), p.request, milliseconds(1000));
        clients.push_back(std::move(newcomer));
    }
    std::this_thread::sleep_for(kSilence);
    return answered;
}

// The ports this process serves: its TCP listeners and its UDP sockets
// bound to a port and not connected to a peer.
struct Served {
    std::vector<int> tcp, udp;
};
Served servedPorts() {
    Served out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        int type = 0, listening = 0;
        socklen_t size = sizeof type, listeningSize = sizeof listening;
        sockaddr_in local{}, peer{};
        socklen_t ls = sizeof local, ps = sizeof peer;
        if (fd <= 2 || fd == ::dirfd(dir) || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ls) != 0 || local.sin_family != AF_INET)
            continue;
        const int port = ntohs(local.sin_port);
        if (type == SOCK_STREAM && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningSize) == 0 &&
            listening != 0)
            out.tcp.push_back(port);
        if (type == SOCK_DGRAM && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &ps) != 0)
            out.udp.push_back(port);
    }
    ::closedir(dir);
    return out;
}

// The ports in ascending order, each once.
std::string portList(std::vector<int> ports) {
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    std::string out;
    for (int p : ports) out += std::to_string(p) + " ";
    return out;
}

// ---- One ordinary request each ----

std::string g_stubs;

// The status, registers and outputs a peer could reach.
struct State {
    int robot = 0, program = 0;
    double globalSpeed = 0;
    std::array<std::uint8_t, 16> digitalOutputs{};
    std::array<std::uint8_t, DataBlock::kBoolRegisters> boolIn{}, boolOut{};
    std::array<std::uint16_t, DataBlock::kWordRegisters> wordIn{}, wordOut{};
    std::array<float, DataBlock::kFloatRegisters> floatIn{}, floatOut{};
    bool operator==(const State& o) const {
        return robot == o.robot && program == o.program && globalSpeed == o.globalSpeed &&
               digitalOutputs == o.digitalOutputs && boolIn == o.boolIn && boolOut == o.boolOut &&
               wordIn == o.wordIn && wordOut == o.wordOut && floatIn == o.floatIn && floatOut == o.floatOut;
    }
};
State state() {
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    const DataBlock& d = StatusSnapshot::s_data_block;
    State s;
    s.robot = GlobalValue::s_state_robot.load();
    s.program = d.programState;
    s.globalSpeed = d.globalSpeed;
    s.digitalOutputs = d.digitalOutputs;
    s.boolIn = d.boolRegisterInputs;
    s.boolOut = d.boolRegisterOutputs;
    s.wordIn = d.wordRegisterInputs;
    s.wordOut = d.wordRegisterOutputs;
    s.floatIn = d.floatRegisterInputs;
    s.floatOut = d.floatRegisterOutputs;
    return s;
}

// What the ordinary clients were answered; every port's answer is checked
// here, and what the peers report is returned for comparing.
struct Answers {
    std::string rpcState, modbusRegisters;
};

void expectServed(int rpcPort, int modbusPort, Answers& answers) {
    SCOPED_TRACE("the ordinary clients");
    // The command port: one command, one reply line.
    {
        const brix::test::Fd fd(connectClient(g_remote.command));
        ASSERT_GE(fd.get(), 0) << "2000";
        ASSERT_TRUE(sendAll(fd.get(), "state\n"));
        std::string line;
        EXPECT_TRUE(brix::test::receiveUntil(fd.get(), line, '\n', kAnswerLimit)) << "2000: " << line;
        EXPECT_EQ(line.substr(0, 2), std::to_string(kRobotEnabled) + ":") << line;
    }
    // The stream ports: 2001 and 2010 stream records, 2020 keeps its client.
    for (int port : {g_remote.feedback, g_remote.capture}) {
        const brix::test::Fd fd(connectClient(port));
        ASSERT_GE(fd.get(), 0) << port;
        std::string got;
        EXPECT_GT(brix::test::receiveSome(fd.get(), got, kAnswerLimit), 0) << port;
        EXPECT_GT(brix::test::receiveSome(fd.get(), got, kAnswerLimit), 0) << port << ": the stream goes on";
    }
    {
        const brix::test::Fd fd(connectClient(g_remote.captureDev));
        ASSERT_GE(fd.get(), 0) << "2020";
        EXPECT_FALSE(brix::test::closedWithin(fd.get(), milliseconds(1000))) << "2020 keeps its client";
    }
    // The RPC service, the Modbus slave and the browser ports.
    const rapidjson::Document report = peerReport(runPeer(
        "storm_client.py", g_stubs + " " + std::to_string(rpcPort) + " " + std::to_string(modbusPort) + " " +
                               std::to_string(g_web) + " " + std::to_string(g_second) + " " + std::to_string(g_app)));
    if (!report.IsObject()) return;
    for (const auto& m : report.GetObject()) {
        const std::string key = m.name.GetString();
        EXPECT_EQ(key.find("_error"), std::string::npos) << key << ": " << m.value.GetString();
    }
    if (report.HasMember("rpc") && report["rpc"].IsArray() && !report["rpc"].Empty()) {
        EXPECT_EQ(report["rpc"][0].GetInt(), kRobotEnabled);
        for (const auto& v : report["rpc"].GetArray()) answers.rpcState += std::to_string(v.GetInt()) + " ";
    }
    if (report.HasMember("modbus") && report["modbus"].IsArray()) {
        EXPECT_EQ(report["modbus"].Size(), 10u);
        for (const auto& v : report["modbus"].GetArray()) answers.modbusRegisters += std::to_string(v.GetInt()) + " ";
    }
    for (int port : {g_web, g_second, g_app}) {
        const std::string key = "web_" + std::to_string(port);
        EXPECT_TRUE(report.HasMember(key.c_str()) && report[key.c_str()].IsBool() && report[key.c_str()].GetBool())
            << key;
    }
    // The upload server: a browser's pre-flight of an upload.
    {
        std::string out;
        const int status = runShell("curl -s -o /dev/null -w '%{http_code}' --max-time 20 -X OPTIONS "
                                    "http://127.0.0.1:" + std::to_string(g_upload) + "/upload",
                                    out);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.substr(0, 1), "2") << "upload: HTTP " << out;
    }
    // The EtherNet/IP adapter: a scanner's ListIdentity names the adapter.
    {
        brix::test::ClientOptions options;
        const std::string ip = g_link->localIp();
        options.to = ip.c_str();
        const brix::test::Fd fd(connectClient(kEipPort, options));
        ASSERT_GE(fd.get(), 0) << "44818";
        ASSERT_TRUE(sendAll(fd.get(), eipHeader(kListIdentity, 0)));
        std::string reply;
        EXPECT_TRUE(brix::test::receiveCount(fd.get(), reply, 24, kAnswerLimit)) << "44818";
        if (reply.size() >= 24) {
            const std::size_t length = static_cast<std::uint8_t>(reply[2]) | static_cast<std::uint8_t>(reply[3]) << 8;
            EXPECT_TRUE(brix::test::receiveCount(fd.get(), reply, 24 + length, kAnswerLimit)) << "44818";
            EXPECT_EQ(reply[0], static_cast<char>(kListIdentity));
            EXPECT_EQ(reply.substr(8, 4), std::string(4, '\0')) << "44818: status";
            EXPECT_NE(reply.find("BrixCore Adapter"), std::string::npos) << "44818: the product name";
        }
    }
}

// The storm: every pattern on every TCP port and every datagram size on
// every UDP port, kRounds times over, with its wall time for the record.
void runStorm(const std::vector<TcpPort>& tcp, const std::vector<UdpPort>& udp) {
    std::map<std::string, int> unconnected;
    std::map<std::string, std::chrono::steady_clock::duration> portWall;
    brix::test::Fd datagrams(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(datagrams.get(), 0);
    const std::string sizes[] = {std::string(), std::string(1, '\xAA'), std::string(kLargestDatagram, '\xAA')};
    int sentDatagrams = 0;
    const auto stormFrom = std::chrono::steady_clock::now();
    // The command port takes its next client once the one before has
    // ended, which its thread sees at its next look for a command (50 ms
    // on the controller's clock): the controller's time runs ahead of the
    // wall meanwhile, so that the storm's connections there do not wait on
    // idle looks.
    const MachinePace ahead(kStormPace);
    for (int r = 0; r < kRounds; ++r) {
        Round round;
        for (const TcpPort& p : tcp) {
            const int before = round.unconnected;
            const auto from = std::chrono::steady_clock::now();
            for (const Pattern& pattern : kPatterns) storm(p, pattern, round);
            unconnected[p.name] += round.unconnected - before;
            portWall[p.name] += std::chrono::steady_clock::now() - from;
        }
        for (const UdpPort& p : udp)
            for (const std::string& d : sizes) sentDatagrams += sendDatagramTo(datagrams.get(), p, d) ? 1 : 0;
        std::this_thread::sleep_for(kSilence);
    }
    std::printf("[ figure   ] %d rounds of %zu patterns on %zu TCP ports, %d datagrams to %zu UDP ports in %.1f s "
                "wall\n",
                kRounds, std::size(kPatterns), tcp.size(), sentDatagrams, udp.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - stormFrom).count());
    for (const auto& [name, count] : unconnected)
        std::printf("[ figure   ] %s: %.1f s wall, %d connects given up (a full queue)\n", name.c_str(),
                    std::chrono::duration<double>(portWall[name]).count(), count);
    std::fflush(stdout);
}

TEST(HostileStormEndToEnd, EveryPortGivesBackWhatAStormTookAndServesOn) {
    brix::test::NetnsLink link;
    ASSERT_TRUE(link.available()) << link.reason();
    g_link = &link;
    brix::test::TempDir stubs("brix-storm-stubs");
    g_stubs = stubs.path();
    ASSERT_TRUE(makeRpcStubs(g_stubs));
    // The PROFINET device's start-up wants a gateway on its interface;
    // inside the private namespace the peer serves as one.
    std::string routed;
    ASSERT_EQ(runShell("ip route add default via " + link.peerIp() + " dev " + link.localInterface() + " 2>&1", routed),
              0)
        << routed;
    ControllerRun run("brix-hostile-storm", prepareHome);
    ASSERT_TRUE(run.waitReady(kReadyLimit));
    const int rpcPort = std::atoi(std::getenv("BRIX_RPC_PORT"));
    const int modbusPort = std::atoi(std::getenv("BRIX_MODBUS_PORT"));
    ASSERT_TRUE(powerOnAndEnable([](const char* name) {
        std::shared_ptr<Task> task = taskByName(name);
        return task ? e2e::submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
    })) << armStates();
    const PeerPace pace;
    const std::string eip = link.localIp();
    // The browser ports twice: cut in the handshake, and upgraded with a
    // page's first request (which registers it for the I/O broadcasts) and
    // cut in the next frame.
    const std::string page = kHandshake + clientFrame(R"({"task":"ioInfo","id":1})");
    const std::string pageCut = page + clientFrame(R"({"task":"getVersion","id":2})").substr(0, 9);
    std::vector<TcpPort> tcp = {
        tcpPort("command 2000", g_remote.command, "127.0.0.1", "state\n"),
        tcpPort("feedback 2001", g_remote.feedback, "127.0.0.1", ""),
        tcpPort("capture 2010", g_remote.capture, "127.0.0.1", ""),
        tcpPort("capture device 2020", g_remote.captureDev, "127.0.0.1", ""),
        tcpPort("RPC", rpcPort, "127.0.0.1", thriftCall()),
        tcpPort("Modbus TCP", modbusPort, "127.0.0.1",
                std::string("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x0a", 12)),
        tcpPort("upload", g_upload, "127.0.0.1", "OPTIONS /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
        tcpPort("upload (form)", g_upload, "127.0.0.1", refusedUpload()),
        tcpPort("EtherNet/IP", kEipPort, eip, eipHeader(kRegisterSession, 4) + std::string("\x01\x00\x00\x00", 4)),
    };
    for (const auto& [name, port] : {std::pair<const char*, int>{"websocket", g_web}, {"second websocket", g_second},
                                     {"app websocket", g_app}}) {
        tcp.push_back(tcpPort(name, port, "127.0.0.1", kHandshake));
        tcp.push_back({name, port, "127.0.0.1", page, pageCut});
    }
    const std::vector<UdpPort> udp = {
        {"recipe 2011", kRecipePort2011, "127.0.0.1"},
        {"sync 9350", kRecipePort9350, "127.0.0.1"},
        {"EtherNet/IP", kEipPort, eip},
        {"EtherNet/IP I/O", kEipIoPort, eip},
    };
    // Every port is open before the storm.
    for (const TcpPort& p : tcp)
        ASSERT_TRUE(waitUntilWall([&] { return brix::test::accepts(p.port, p.to.c_str()); }, kSettleLimit)) << p.name;
    for (const UdpPort& p : udp) ASSERT_GE(unreadOnUdpPort(p.port), 0) << p.name << " is not open";
    ASSERT_TRUE(waitUntilWall([] { return unreadOnUdpPort(kProfinetRpcPort) >= 0; }, kSettleLimit))
        << "PROFINET's UDP port is not open";
    // The storm reaches every port the controller serves, and no other.
    {
        std::vector<int> stormedTcp, stormedUdp = {kProfinetRpcPort};
        for (const TcpPort& p : tcp) stormedTcp.push_back(p.port);
        for (const UdpPort& p : udp) stormedUdp.push_back(p.port);
        const Served served = servedPorts();
        std::printf("[ figure   ] served: TCP %s| UDP %s\n", portList(served.tcp).c_str(),
                    portList(served.udp).c_str());
        std::fflush(stdout);
        EXPECT_EQ(portList(served.tcp), portList(stormedTcp)) << "TCP ports served and stormed";
        EXPECT_EQ(portList(served.udp), portList(stormedUdp)) << "UDP ports served and stormed";
    }

    // The first ordinary requests start what a server starts once, for good.
    const State stateBefore = state();
    Answers answersBefore;
    expectServed(rpcPort, modbusPort, answersBefore);
    const Held base = steadyHeld();

    runStorm(tcp, udp);
    // The PROFINET device reads its UDP port on the link's interface only:
    // its datagrams come from the peer's side of the link.
    {
        const std::string sender = "/usr/bin/python3 -c 'import socket\n"
                                   "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                   "for _ in range(" + std::to_string(kRounds) + "):\n"
                                   "    for n in (0, 1, " + std::to_string(kLargestDatagram) + "):\n"
                                   "        s.sendto(b\"\\xaa\" * n, (\"" + link.localIp() + "\", " +
                                   std::to_string(kProfinetRpcPort) + "))\n'";
        std::string out;
        EXPECT_EQ(runShell(link.inPeer(sender) + " 2>&1", out), 0) << out;
    }

    EXPECT_TRUE(givenBack(base, "after the storm"));
    const std::size_t browserPlaces = WebServerOptions{}.maxConnections;
    const Places places[] = {
        {"RPC", rpcPort, "127.0.0.1", RpcServer::kMaxConnections, thriftCall(), std::string("\x80\x01\x00\x02", 4)},
        {"Modbus TCP", modbusPort, "127.0.0.1", MbusTcpSlaveProtocol::kMaxMasters,
         std::string("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x01", 12), std::string("\x00\x01\x00\x00", 4)},
        {"feedback 2001", g_remote.feedback, "127.0.0.1", TCP_SERVER::kMaxClients, "", ""},
        {"websocket", g_web, "127.0.0.1", browserPlaces, kHandshake, "HTTP/1.1 101"},
        {"second websocket", g_second, "127.0.0.1", browserPlaces, kHandshake, "HTTP/1.1 101"},
        {"app websocket", g_app, "127.0.0.1", browserPlaces, kHandshake, "HTTP/1.1 101"},
        {"upload", g_upload, "127.0.0.1", HttpUploadOptions{}.maxConnections,
         "OPTIONS /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 2"},
        {"EtherNet/IP", kEipPort, eip, cip::kMaxSessions, eipHeader(kListIdentity, 0), std::string("\x63\x00", 2)},
    };
    for (const Places& p : places) EXPECT_EQ(answeredPlaces(p), p.count) << p.name << ": places answered";
    EXPECT_TRUE(givenBack(base, "after every place was taken"));
    for (const int port : {kRecipePort2011, kRecipePort9350, kEipPort, kEipIoPort, kProfinetRpcPort})
        EXPECT_TRUE(waitUntilWall([&] { return unreadOnUdpPort(port) == 0; }, kAnswerLimit))
            << "UDP " << port << ": " << unreadOnUdpPort(port) << " bytes left unread";
    EXPECT_EQ(stagedUploads(run.home().path()), std::vector<std::string>{}) << "uploads left staged";
    EXPECT_FALSE(std::filesystem::exists(run.home().path() + "/" + kRefusedDestination));
    Answers answersAfter;
    expectServed(rpcPort, modbusPort, answersAfter);
    EXPECT_EQ(answersAfter.rpcState, answersBefore.rpcState);
    EXPECT_EQ(answersAfter.modbusRegisters, answersBefore.modbusRegisters);
    EXPECT_TRUE(state() == stateBefore) << "the storm changed the controller's state: " << armStates();
    EXPECT_TRUE(givenBack(base, "after the ordinary clients"));
    EXPECT_EQ(run.stop(), 0);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
