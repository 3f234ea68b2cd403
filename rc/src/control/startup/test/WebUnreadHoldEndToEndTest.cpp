// The whole controller on the simulated bus against page peers that never
// read their socket, through the real browser port on loopback with plain
// sockets: peers that ask for replies they do not read (the status feed's,
// or the smallest refusal, whose frame's record outweighs its bytes) are
// each closed for them with 1008 and keep their sockets open and unread.
// Once the controller has read all they sent, while their connections wait
// out their close, it holds none of the replies queued behind those their
// sockets were writing, and a page beside them is served. Peers that ask
// for a static file and never read it are held to the same budget, on the
// three page ports together.
//
// Memory is the controller's live heap under the address sanitizer (whose
// quarantine of freed blocks would count in the resident size), the
// resident size otherwise. The figures are printed for the record.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "SuiteRunTest.h"
#include "control/channels/remote/web/PageBudget.h"
#include "control/task/TaskDispatcher.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIX_UNREAD_HOLD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRIX_UNREAD_HOLD_ASAN 1
#endif
#ifdef BRIX_UNREAD_HOLD_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr double kMiB = 1024.0 * 1024.0;
// The bound on one connection's unsent replies past which it is closed.
constexpr std::size_t kUnsentBound = std::size_t{8} << 20;

// The three page ports: the two browser ports and the app's.
int g_webPorts[3] = {0, 0, 0};

void useOwnWebPorts(const std::string& home) {
    for (int& port : g_webPorts) port = unusedLoopbackPort();
    ASSERT_TRUE(editSystemSettings(home, [](rapidjson::Document& doc, rapidjson::Document::AllocatorType& a) {
        rapidjson::Value web(rapidjson::kObjectType);
        web.AddMember("port", g_webPorts[0], a);
        web.AddMember("second_port", g_webPorts[1], a);
        web.AddMember("app_port", g_webPorts[2], a);
        web.AddMember("upload_port", unusedLoopbackPort(), a);
        doc.RemoveMember("web");
        doc.AddMember("web", web, a);
        return true;
    }));
}

double memoryInUse() {
#ifdef BRIX_UNREAD_HOLD_ASAN
    return static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
#endif
}

// A masked client text frame (mask key zero: the payload goes as it is).
std::string clientFrame(const std::string& text) {
    std::string f(1, static_cast<char>(0x81));
    if (text.size() < 126) {
        f.push_back(static_cast<char>(0x80 | text.size()));
    } else {
        f.push_back(static_cast<char>(0x80 | 126));
        f.push_back(static_cast<char>(text.size() >> 8));
        f.push_back(static_cast<char>(text.size() & 0xFF));
    }
    return f + std::string(4, '\0') + text;
}

// One plain-socket page connection. Unless it is to read, its receive
// buffer is kept small before it connects, so that what it does not read
// waits in the controller rather than in the kernel. Every wait is bounded
// in wall time.
class RawPage {
public:
    explicit RawPage(int port, bool reads = false) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int small = 4096;
        if (!reads) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        sockaddr_in self{};
        socklen_t len = sizeof self;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &len);
        localPort_ = ntohs(self.sin_port);
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!sendAll(head)) return;
        // The answer's head, byte by byte: what follows it is the replies'.
        std::string answer;
        char c = 0;
        while (answer.size() < 4096 && answer.find("\r\n\r\n") == std::string::npos && readSome(&c, 1) == 1)
            answer.push_back(c);
        upgraded_ = answer.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~RawPage() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawPage(const RawPage&) = delete;
    RawPage& operator=(const RawPage&) = delete;

    bool upgraded() const { return upgraded_; }
    int port() const { return port_; }
    int localPort() const { return localPort_; }

    bool sendAll(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 30000) <= 0) return false;
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next text frame's payload (unmasked, from the server); empty on a
    // close, an error or 30 s without one.
    std::string readText() {
        unsigned char h[2];
        if (!readExactly(h, 2)) return std::string();
        std::uint64_t len = h[1] & 0x7F;
        if (len >= 126) {
            unsigned char ext[8];
            const std::size_t n = len == 126 ? 2 : 8;
            if (!readExactly(ext, n)) return std::string();
            len = 0;
            for (std::size_t i = 0; i < n; ++i) len = (len << 8) | ext[i];
        }
        if (len > (std::uint64_t{64} << 20)) return std::string();
        std::string payload(static_cast<std::size_t>(len), '\0');
        if (!readExactly(reinterpret_cast<unsigned char*>(payload.data()), payload.size())) return std::string();
        if ((h[0] & 0x0F) == 0x8 && payload.size() >= 2)
            closeCode_ = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
        return (h[0] & 0x0F) == 0x1 ? payload : std::string();
    }

    // The code of the close frame read last, 0 before one.
    int closeCode() const { return closeCode_; }
    // Whether the controller's side has ended the stream (or it failed).
    bool ended() const { return ended_; }

    // Whether everything sent has been taken by the controller's side.
    bool allSentTaken() const {
        int queued = 0;
        return ::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued == 0;
    }

private:
    ssize_t readSome(void* into, std::size_t n) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return -1;
        const ssize_t got = ::recv(fd_, into, n, 0);
        if (got <= 0) ended_ = true;
        return got;
    }
    bool readExactly(unsigned char* into, std::size_t n) {
        for (std::size_t done = 0; done < n;) {
            const ssize_t got = readSome(into + done, n - done);
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    int fd_ = -1;
    int port_ = 0;
    int localPort_ = 0;
    bool upgraded_ = false;
    int closeCode_ = 0;
    bool ended_ = false;
};

// The controller's side of the connection from loopback port `peerPort` to
// the page port `pagePort`, as the kernel's table of this process's network
// namespace shows it.
struct ControllerSide {
    bool found = false;
    bool established = false;
    long receiveQueue = 0;  // bytes the controller has not read yet
};
ControllerSide controllerSide(int pagePort, int peerPort) {
    std::istringstream table(brix::test::readText("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    const auto port = [](const std::string& address) {
        const std::size_t colon = address.find(':');
        return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
    };
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (port(local) != pagePort || port(remote) != peerPort) continue;
        const std::size_t colon = queues.find(':');
        ControllerSide side;
        side.found = true;
        side.established = state == "01";
        side.receiveQueue = colon == std::string::npos ? 0 : std::stol(queues.substr(colon + 1), nullptr, 16);
        return side;
    }
    return {};
}

// The highest memoryInUse() while it lives, sampled every 20 ms.
class PeakSampler {
public:
    PeakSampler() : thread_([this] {
        while (!done_) {
            const double m = memoryInUse();
            double seen = peak_.load();
            while (m > seen && !peak_.compare_exchange_weak(seen, m)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }) {}
    ~PeakSampler() { finish(); }
    void finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double peak() const { return peak_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

class WebUnreadHoldEndToEndTest : public SuiteRunTest<WebUnreadHoldEndToEndTest> {
protected:
    static void SetUpTestSuite() {
        startRun("brix-web-unread-hold-e2e", useOwnWebPorts, kReadyLimit);
        // The peers and the close handshake's time-out count in wall time.
        atWallPace();
    }
    static void TearDownTestSuite() {
        stopRun();
    }
};

// Peers that ask for replies and read none, each sent enough of them to
// pass the bound on its unsent ones twice over (beside what the kernel's
// buffers take), so that every one is closed for them (by that bound, or by
// the pages' budget first); they keep their sockets open and unread. Once
// the controller has read all they sent, what it holds beyond before is
// weighed while their connections still wait out their close (20 s), and
// on every port they used a page that was open all along and a new one are
// served.
//
// Were the replies queued for them kept until then, 5 peers of the status
// feed held some 48 MiB: more than 8 MiB queued each, beside what their
// sockets were writing. Replies of some 70 bytes (the refusal of a request
// that is not JSON) are outweighed by the library's record of each frame,
// which stays until the frames before it are written: were the records not
// counted in the pages' budget, the same 8 MiB of payload held about 40 MiB
// for each peer, 5 peers some 200 MiB. Spread over the three page ports,
// peers enough to fill a budget on each held about three budgets while each
// server had one of its own.
TEST_F(WebUnreadHoldEndToEndTest, PeersClosedForRepliesTheyDoNotReadHoldNoneOfThemWhileTheirCloseWaits) {
    const double budget = static_cast<double>(web::PageBudget::kBudgetBytes);
    const double share = static_cast<double>(web::PageBudget::kFreeBytes);
    struct Case {
        const char* name;
        std::string request;
        int ports;
        int peersPerPort;
        // What the controller may hold beyond before, then and at most: the
        // pages' budget, every connection's own share and what one event of
        // each server adds before the budget is weighed after it (a read's
        // worth of requests, each with its reply and record); once all was
        // read, for the status feed on one port, well below the queues the
        // peers were closed for (more than 8 MiB each, beside what their
        // sockets were writing, which stays until the close).
        double held;
        double peak;
    };
    const auto peakFor = [&](int ports, int peersPerPort) {
        return budget + ports * (peersPerPort + 2) * share + ports * 16.0 * kMiB;
    };
    const int kPeers = 5;
    const double queues = kPeers * static_cast<double>(kUnsentBound);
    // Each port's peers alone could hold its budget: their queues pass it.
    const int kPeersPerPortOfThree = static_cast<int>(web::PageBudget::kBudgetBytes / kUnsentBound) + 2;
    const Case cases[] = {
        {"status feed", R"({"task":"update"})", 1, kPeers, 0.75 * queues, peakFor(1, kPeers)},
        {"refusal", "x", 1, kPeers, peakFor(1, kPeers), peakFor(1, kPeers)},
        {"status feed on the three ports", R"({"task":"update"})", 3, kPeersPerPortOfThree,
         peakFor(3, kPeersPerPortOfThree), peakFor(3, kPeersPerPortOfThree)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply's size, from a page that reads it.
        std::size_t replyBytes = 0;
        {
            RawPage page(g_webPorts[0]);
            ASSERT_TRUE(page.upgraded());
            ASSERT_TRUE(page.sendAll(clientFrame(c.request)));
            replyBytes = page.readText().size();
        }
        ASSERT_GT(replyBytes, 0u);
        const std::size_t requests = 2 * (kUnsentBound + (std::size_t{4} << 20)) / replyBytes;
        std::string burst;
        const std::string frame = clientFrame(c.request);
        for (std::size_t i = 0; i < requests; ++i) burst += frame;

        // A page on each port that reads, open all along.
        std::vector<std::unique_ptr<RawPage>> sound;
        for (int p = 0; p < c.ports; ++p) {
            sound.push_back(std::make_unique<RawPage>(g_webPorts[p], true));
            ASSERT_TRUE(sound.back()->upgraded()) << "port " << g_webPorts[p];
        }
        const double before = memoryInUse();
        PeakSampler sampler;
        std::vector<std::unique_ptr<RawPage>> peers;
        for (int p = 0; p < c.ports; ++p) {
            for (int i = 0; i < c.peersPerPort; ++i) {
                peers.push_back(std::make_unique<RawPage>(g_webPorts[p]));
                ASSERT_TRUE(peers.back()->upgraded()) << "port " << g_webPorts[p] << ", peer " << i;
            }
        }
        // All at once: one after the other, a server could take one peer's
        // burst before the next came.
        std::vector<std::thread> senders;
        std::atomic<int> sent{0};
        for (auto& peer : peers)
            senders.emplace_back([&sent, &burst, raw = peer.get()] { sent += raw->sendAll(burst) ? 1 : 0; });
        for (std::thread& sender : senders) sender.join();
        ASSERT_EQ(sent.load(), static_cast<int>(peers.size()));
        // The wall-time limit only keeps a hang from holding the test.
        ASSERT_TRUE(waitUntilWall(
            [&] {
                for (const auto& peer : peers)
                    if (!peer->allSentTaken() || controllerSide(peer->port(), peer->localPort()).receiveQueue > 0)
                        return false;
                return true;
            },
            std::chrono::milliseconds(240000)))
            << "the controller has not read all the peers sent";
        const double held = memoryInUse() - before;
        std::size_t waiting = 0;
        for (const auto& peer : peers) waiting += controllerSide(peer->port(), peer->localPort()).established ? 1 : 0;
        sampler.finish();
        const double most = sampler.peak() - before;

        for (int p = 0; p < c.ports; ++p) {
            SCOPED_TRACE("port " + std::to_string(g_webPorts[p]));
            RawPage fresh(g_webPorts[p], true);
            ASSERT_TRUE(fresh.upgraded());
            for (RawPage* page : {sound[static_cast<std::size_t>(p)].get(), &fresh}) {
                ASSERT_TRUE(page->sendAll(clientFrame(R"({"task":"update"})")));
                // Past what came for it meanwhile (error lists, log lines).
                std::string reply;
                for (int frames = 0; frames < 1000 && reply.find(R"("task":"update")") == std::string::npos;
                     ++frames) {
                    reply = page->readText();
                    if (reply.empty()) break;
                }
                EXPECT_NE(reply.find(R"("task":"update")"), std::string::npos) << reply;
            }
        }

        std::printf("[ figure   ] %d unread peers of the %s on %d port(s), %zu requests each for replies of %zu bytes: "
                    "held %.1f MiB once all was read (%zu connections still waiting out their close), at most "
                    "%.1f MiB\n",
                    c.ports * c.peersPerPort, c.name, c.ports, requests, replyBytes, held / kMiB, waiting,
                    most / kMiB);
        EXPECT_LT(held, c.held);
        EXPECT_LT(most, c.peak);
    }
}

// A plain-socket download of a static file that is never read (its receive
// buffer small, as a page peer's above).
class UnreadDownload {
public:
    UnreadDownload(int port, const std::string& path) : port_(port) {
        brix::test::ClientOptions options;
        options.receiveBuffer = 4096;
        fd_ = brix::test::Fd(brix::test::connectClient(port, options));
        if (fd_.get() < 0) return;
        localPort_ = brix::test::boundPort(fd_.get());
        sent_ = brix::test::sendAll(fd_.get(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    bool sent() const { return sent_; }
    int port() const { return port_; }
    int localPort() const { return localPort_; }

private:
    brix::test::Fd fd_;
    int port_ = 0;
    int localPort_ = 0;
    bool sent_ = false;
};

// The answer to one GET of `path` read to the server's close (its head and
// body); empty on a failure or 30 s without the close.
std::string download(int port, const std::string& path) {
    brix::test::Fd fd(brix::test::connectClient(port));
    std::string answer;
    if (fd.get() < 0 || !brix::test::sendAll(fd.get(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        return answer;
    if (!brix::test::closedWithin(fd.get(), std::chrono::milliseconds(30000), &answer)) answer.clear();
    return answer;
}

// Peers on the three page ports that each ask for an 8 MiB file and never
// read the answer: an answer is held whole (its body and the copy being
// written) until its socket takes it, so 18 of them held some 290 MiB
// while downloads were weighed against no budget. Those that pass the
// pages' budget together are closed, the rest stay within it, every port
// still answers a GET and a page, and a file whose answer alone would pass
// the budget is refused with its reason before it is read.
TEST_F(WebUnreadHoldEndToEndTest, PeersThatDoNotReadTheirDownloadsAreHeldToThePagesBudget) {
    const std::size_t budget = web::PageBudget::kBudgetBytes;
    const double share = static_cast<double>(web::PageBudget::kFreeBytes);
    const std::size_t fileBytes = std::size_t{8} << 20;
    // What one answer holds: its body and the copy being written.
    const std::size_t answerBytes = 2 * fileBytes;
    const std::string dist = run_->home().path() + "/run/dist";
    std::filesystem::create_directories(dist);
    ASSERT_TRUE(brix::test::writeText(dist + "/large.bin", std::string(fileBytes, 'l')));
    ASSERT_TRUE(brix::test::writeText(dist + "/small.txt", "small"));
    // Its answer alone would pass the budget.
    ASSERT_TRUE(brix::test::writeText(dist + "/too-large.bin", std::string(budget / 2 + 1, 't')));
    const int kPerPort = 6;
    const int kPorts = 3;

    const double before = memoryInUse();
    PeakSampler sampler;
    std::vector<std::unique_ptr<UnreadDownload>> peers;
    for (int p = 0; p < kPorts; ++p) {
        for (int i = 0; i < kPerPort; ++i) {
            peers.push_back(std::make_unique<UnreadDownload>(g_webPorts[p], "/large.bin"));
            ASSERT_TRUE(peers.back()->sent()) << "port " << g_webPorts[p] << ", peer " << i;
        }
    }
    // Those that fit in the budget together stay; the others' sockets are
    // shut. The wall-time limit only keeps a hang from holding the test.
    const std::size_t fitting = budget / (answerBytes - web::PageBudget::kFreeBytes);
    std::size_t established = peers.size();
    const bool settled = waitUntilWall(
        [&] {
            established = 0;
            for (const auto& peer : peers) {
                const ControllerSide side = controllerSide(peer->port(), peer->localPort());
                if (!side.found || side.receiveQueue > 0) return false;
                established += side.established ? 1 : 0;
            }
            return established <= fitting;
        },
        std::chrono::milliseconds(120000));
    // The budget, every connection's share, and what each server adds in
    // one event before it weighs: an answer and the body it was copied from.
    const double bound = static_cast<double>(budget) + (kPorts * kPerPort + kPorts) * share;
    // A shut connection's answer goes back to the heap only when the library
    // lets go of the connection, a little after its socket is shut: what is
    // held is weighed once that has happened (the wall-time limit only keeps
    // a hang from holding the test; without the budget nothing is let go).
    double held = memoryInUse() - before;
    waitUntilWall(
        [&] {
            held = memoryInUse() - before;
            return held < bound + static_cast<double>(fileBytes);
        },
        std::chrono::milliseconds(20000));
    sampler.finish();
    const double most = sampler.peak() - before;
    std::printf("[ figure   ] %zu unread downloads of %zu MiB on %d ports: %zu still served, held %.1f MiB, at most "
                "%.1f MiB\n",
                peers.size(), fileBytes >> 20, kPorts, established, held / kMiB, most / kMiB);
    EXPECT_TRUE(settled) << established << " downloads still served, " << fitting << " fit in the budget";
    EXPECT_LT(held, bound + static_cast<double>(fileBytes));
    // At the peak, each server may also still have the answer of a
    // connection it shut and the library has not let go yet.
    EXPECT_LT(most, bound + kPorts * static_cast<double>(2 * answerBytes + fileBytes));

    for (int p = 0; p < kPorts; ++p) {
        SCOPED_TRACE("port " + std::to_string(g_webPorts[p]));
        const std::string small = download(g_webPorts[p], "/small.txt");
        EXPECT_EQ(small.rfind("HTTP/1.1 200", 0), 0u) << small;
        EXPECT_EQ(small.substr(small.size() - 5), "small") << small;
        const std::string refused = download(g_webPorts[p], "/too-large.bin");
        EXPECT_EQ(refused.rfind("HTTP/1.1 500", 0), 0u) << refused.substr(0, 200);
        EXPECT_NE(refused.find("the file is larger than the " + std::to_string((budget / 2) >> 20) +
                               " MiB a page may download"),
                  std::string::npos)
            << refused.substr(0, 200);
        RawPage page(g_webPorts[p], true);
        ASSERT_TRUE(page.upgraded());
        ASSERT_TRUE(page.sendAll(clientFrame(R"({"task":"update"})")));
        std::string reply;
        for (int frames = 0; frames < 1000 && reply.find(R"("task":"update")") == std::string::npos; ++frames) {
            reply = page.readText();
            if (reply.empty()) break;
        }
        EXPECT_NE(reply.find(R"("task":"update")"), std::string::npos) << reply;
    }
}

// The "res" of a task reply: success, the error text ("" without one) and
// how much it carries: the entries of a "list", the bytes of a "data".
struct TaskOutcome {
    bool replied = false;
    bool success = false;
    std::string error;
    std::size_t carried = 0;
};
TaskOutcome outcomeOf(const std::string& reply) {
    TaskOutcome out;
    rapidjson::Document doc;
    v::common::parseJson(doc, reply.data(), reply.size());
    if (!doc.IsObject() || !doc.HasMember("res") || !doc["res"].IsObject()) return out;
    const rapidjson::Value& res = doc["res"];
    out.replied = true;
    out.success = res.HasMember("success") && res["success"].IsTrue();
    if (res.HasMember("error") && res["error"].IsString()) out.error = res["error"].GetString();
    if (res.HasMember("list") && res["list"].IsArray()) out.carried = res["list"].Size();
    if (res.HasMember("data") && res["data"].IsString()) out.carried = res["data"].GetStringLength();
    return out;
}

// The next task reply `page` gets, past the status messages that come
// between; empty when none comes within `limit` (wall time) or the stream
// ends.
std::string nextTaskReply(RawPage& page, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string reply = page.readText();
        if (reply.empty() && page.ended()) return reply;
        if (outcomeOf(reply).replied) return reply;
    }
    return std::string();
}

// Peers on the three page ports that each ask for a large folder listing
// and a large file with "ret", most of them never reading their replies,
// a few reading them. Every such reply (some 7.6 MiB, within the bound on
// one connection's unsent replies) is made whole before its connection can
// be weighed and stays until its socket takes it; a peer that does not
// read keeps what its socket was writing until its close, 20 s after the
// budget chose it. Made without room in the pages' budget, the replies of
// 30 peers that do not read made the process hold some 140 MiB beyond
// before (the budget 64 MiB, 124 MiB with 21 peers: it grew with the
// peers), and the budget closed every reading peer while it held its
// reply. Now a reply gets its room before it is made, and one that
// finds none is refused with the reason; what the process holds beyond
// the budget is what the file tasks' one thread makes for the task it runs
// (a listing, its entries and its text) and the listing or file kept by
// each task whose reply is being made. A page is served throughout (the
// status) and after (a file).
TEST_F(WebUnreadHoldEndToEndTest, LargeFileRepliesOfPeersThatDoNotReadAreHeldToThePagesBudget) {
    const std::string home = run_->home().path();
    // 100 000 entries of 80 bytes each in the listing: some 7.6 MiB.
    const std::string folder = home + "/unread_listing";
    std::filesystem::create_directories(folder);
    const int kFiles = 100000;
    const std::size_t kNameBytes = 55;
    for (int i = 0; i < kFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%07d_%047d", i, 0);
        const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    // {"name":"<55>","type":"file"} and a comma.
    const std::size_t listingBytes = static_cast<std::size_t>(kFiles) * (kNameBytes + 25);
    const std::size_t fileBytes = std::size_t{15} << 19;  // 7.5 MiB
    std::string text;
    while (text.size() < fileBytes) text += std::string(127, 'f') + "\n";
    ASSERT_EQ(text.size(), fileBytes);
    ASSERT_TRUE(brix::test::writeText(home + "/unread_large.txt", text));
    ASSERT_TRUE(brix::test::writeText(home + "/unread_small.txt", "small\n"));
    const std::string listing = R"({"task":"requestDirectory","ret":true,"id":1,"req":{"path":")" + folder + R"("}})";
    const std::string file =
        R"({"task":"loadFile","ret":true,"id":2,"req":{"path":")" + home + R"(/unread_large.txt"}})";
    const std::string small =
        R"({"task":"loadFile","ret":true,"id":3,"req":{"path":")" + home + R"(/unread_small.txt"}})";
    const std::string noRoom = "the pages' budget has no room for the reply now";

    const int kPorts = 3;
    const int kSilentPerPort = 10;
    const int kReadingPerPort = 3;
    std::vector<std::unique_ptr<RawPage>> sound;
    for (int p = 0; p < kPorts; ++p) {
        sound.push_back(std::make_unique<RawPage>(g_webPorts[p], true));
        ASSERT_TRUE(sound.back()->upgraded());
    }
    const double before = memoryInUse();
    PeakSampler sampler;
    std::vector<std::unique_ptr<RawPage>> silent, reading;
    for (int p = 0; p < kPorts; ++p) {
        for (int i = 0; i < kSilentPerPort; ++i) {
            silent.push_back(std::make_unique<RawPage>(g_webPorts[p]));
            ASSERT_TRUE(silent.back()->upgraded());
        }
        for (int i = 0; i < kReadingPerPort; ++i) {
            reading.push_back(std::make_unique<RawPage>(g_webPorts[p], true));
            ASSERT_TRUE(reading.back()->upgraded());
        }
    }
    const std::string burst = clientFrame(listing) + clientFrame(file);
    for (auto& peer : silent) ASSERT_TRUE(peer->sendAll(burst));
    // The reading peers take their two replies as they come: each served
    // whole or refused with the reason. The wall-time limit only keeps a
    // hang from holding the test (the file tasks run one at a time).
    struct Seen {
        int served = 0;
        std::vector<std::string> refusals;
        std::string lost;
    };
    std::vector<Seen> seen(reading.size());
    std::vector<std::thread> readers;
    for (std::size_t k = 0; k < reading.size(); ++k) {
        RawPage* page = reading[k].get();
        ASSERT_TRUE(page->sendAll(burst));
        readers.emplace_back([&, page, k] {
            for (const std::size_t whole : {static_cast<std::size_t>(kFiles), fileBytes}) {
                const std::string reply = nextTaskReply(*page, std::chrono::seconds(240));
                const TaskOutcome outcome = outcomeOf(reply);
                if (!outcome.replied) {
                    seen[k].lost = "no reply, close code " + std::to_string(page->closeCode());
                    return;
                }
                if (outcome.success && outcome.carried == whole) {
                    ++seen[k].served;
                } else {
                    seen[k].refusals.push_back(outcome.success ? "served " + std::to_string(outcome.carried)
                                                               : outcome.error);
                }
            }
        });
    }
    // Served throughout: the status, while the large replies are made.
    for (int p = 0; p < kPorts; ++p) {
        RawPage& page = *sound[static_cast<std::size_t>(p)];
        ASSERT_TRUE(page.sendAll(clientFrame(R"({"task":"update"})")));
        std::string reply;
        for (int frames = 0; frames < 1000 && reply.find(R"("task":"update")") == std::string::npos; ++frames) {
            reply = page.readText();
            if (reply.empty()) break;
        }
        EXPECT_NE(reply.find(R"("task":"update")"), std::string::npos) << "port " << g_webPorts[p];
    }
    for (std::thread& reader : readers) reader.join();
    // And after: a file, behind every large one on the file tasks' thread.
    for (int p = 0; p < kPorts; ++p) {
        RawPage& page = *sound[static_cast<std::size_t>(p)];
        ASSERT_TRUE(page.sendAll(clientFrame(small)));
        const TaskOutcome outcome = outcomeOf(nextTaskReply(page, std::chrono::seconds(240)));
        EXPECT_TRUE(outcome.success && outcome.carried == 6) << "port " << g_webPorts[p] << ": " << outcome.error;
    }
    const double held = memoryInUse() - before;
    sampler.finish();
    const double most = sampler.peak() - before;

    int served = 0, refused = 0, lost = 0;
    for (const Seen& s : seen) {
        served += s.served;
        refused += static_cast<int>(s.refusals.size());
        for (const std::string& reason : s.refusals) EXPECT_EQ(reason, noRoom);
        // A reading peer holds its reply while it takes it: the budget may
        // choose it as it chooses any, and then closes it with its code.
        if (!s.lost.empty()) {
            ++lost;
            EXPECT_TRUE(s.lost == "no reply, close code 1008" || s.lost == "no reply, close code 1009") << s.lost;
        }
    }
    // The budget with every connection's share; what the file tasks'
    // thread makes for the task it runs (a listing's entries, its text grown
    // by half at a time and the copy made of it: some two and a half
    // listings) and the listing or file each of the dispatcher's callback
    // runners keeps in the ended task whose reply it makes (the reply's
    // making has its room).
    const double share = static_cast<double>(web::PageBudget::kFreeBytes);
    const double entries = static_cast<double>(kFiles) * (sizeof(std::string) + 8 + kNameBytes + 1);
    const double bound = static_cast<double>(web::PageBudget::kBudgetBytes) +
                         (silent.size() + reading.size() + sound.size()) * share + entries +
                         (2.5 + TaskDispatcher::kCallbackRunnerThreads) * static_cast<double>(listingBytes);
    std::printf("[ figure   ] %zu peers that do not read and %zu that read, on %d ports, each asking for a listing of "
                "%zu bytes and a file of %zu bytes: to those that read %d replies served, %d refused, %d peers "
                "closed; held %.1f MiB after, at most %.1f MiB (bound %.1f MiB)\n",
                silent.size(), reading.size(), kPorts, listingBytes, fileBytes, served, refused, lost, held / kMiB,
                most / kMiB, bound / kMiB);
    EXPECT_LT(most, bound);
    EXPECT_LT(held, bound);
    std::filesystem::remove_all(folder);
}

// A page's listing of a folder whose listing no reply could carry (300 000
// entries, some 23 MiB of text, past the 8 MiB a page may leave unsent):
// it was read, sorted and written whole before its reply was refused, some
// 90 MiB for one request and more for a larger folder, which a peer may
// fill itself (archives of 100 000 entries unpacked into one folder). Now
// reading stops where the entries read pass what a reply carries, and the
// reply says why; the page is served after.
TEST_F(WebUnreadHoldEndToEndTest, AListingNoReplyCouldCarryIsRefusedBeforeItIsBuilt) {
    const std::string home = run_->home().path();
    const std::string folder = home + "/unread_huge_listing";
    std::filesystem::create_directories(folder);
    const int kFiles = 300000;
    for (int i = 0; i < kFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%07d_%047d", i, 0);
        const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    // What a file task's reply carries at most.
    const std::size_t carried = std::size_t{8} << 20;
    RawPage page(g_webPorts[0], true);
    ASSERT_TRUE(page.upgraded());
    const double before = memoryInUse();
    PeakSampler sampler;
    ASSERT_TRUE(page.sendAll(
        clientFrame(R"({"task":"requestDirectory","ret":true,"id":7,"req":{"path":")" + folder + R"("}})")));
    const std::string reply = nextTaskReply(page, std::chrono::seconds(240));
    sampler.finish();
    const double most = sampler.peak() - before;
    const TaskOutcome outcome = outcomeOf(reply);
    ASSERT_TRUE(outcome.replied) << reply.substr(0, 200);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.carried, 0u);
    EXPECT_NE(outcome.error.find("the listing is larger than " + std::to_string(carried) + " bytes"),
              std::string::npos)
        << outcome.error;
    // The entries read up to the bound: their names (each counted with the
    // 25 bytes of text around it) and the record of each, twice what the
    // bound counts at most.
    const double bound = 2.0 * static_cast<double>(carried);
    std::printf("[ figure   ] a listing of %d entries refused: at most %.1f MiB held meanwhile (bound %.1f MiB)\n",
                kFiles, most / kMiB, bound / kMiB);
    EXPECT_LT(most, bound);
    std::filesystem::remove_all(folder);
    // The page is served after: a small folder.
    std::filesystem::create_directories(folder + "_small/one");
    ASSERT_TRUE(page.sendAll(clientFrame(R"({"task":"requestDirectory","ret":true,"id":8,"req":{"path":")" +
                                         folder + R"(_small"}})")));
    const TaskOutcome small = outcomeOf(nextTaskReply(page, std::chrono::seconds(240)));
    EXPECT_TRUE(small.success && small.carried == 1) << small.error;
    std::filesystem::remove_all(folder + "_small");
}

}  // namespace BRIX_UNITY_ID
}  // namespace
}  // namespace rc::control
