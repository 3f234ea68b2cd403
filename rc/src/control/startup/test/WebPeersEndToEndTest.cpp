// The whole controller on the simulated bus against hostile and ordinary
// peers of its browser ports (websocket 7000, 7001, the app's 7030 and the
// upload server), each through its real port on loopback with a real
// independent client (python3-websocket and plain sockets in
// peers/web_peers_client.py, curl): a peer that never reads its replies is
// closed with 1008 while memory stays bounded and another client is served
// throughout; ports filled with silent upgraded connections and renewed
// half-open handshakes (idle connections on the upload port) still admit a
// real client, which keeps working; a page reached under a foreign DNS name
// is refused while same-host requests by address, "localhost" and the
// machine's name are served; a request in a binary frame that is not UTF-8
// gets its refusal; browser log lines of megabytes are cut and leave no
// room behind in the log's queue, and a flood of them keeps to its budget;
// the static server answers refused paths
// with 404, and requests declaring large bodies with 413 before reading
// them; a large upload streams to disk, and uploads sent at once are
// written one after the other. A peer that pings and never reads piles up no pongs; a
// form of many fields the upload does not read holds none of them; Modbus
// devices, signals and their names that a peer adds over the websocket stop
// at the master's bounds, each refusal with its reason; task requests that
// wait for a port's submission worker stop at the bytes it keeps for them,
// and file saves that wait for the file handler at the bytes it keeps.
// Process log lines an RPC peer floods the pages' waiting lines with stop
// at their bytes, and the page that collects them stays open. Peers stopped
// inside frames that declare the largest message hold only what they sent;
// peers stopped inside continuation frames that declare it, or inside
// messages they really sent nearly whole, hold no more together than the
// pages' one budget: those holding the most are closed, the others and a
// page beside them served.
//
// Once it is up, the controller is paced at the real-time factor 1
// (PeerPace; its start-up, before any peer, runs at factor 0): the 30 s of
// silence after which an idle connection gives its place up are counted on
// its clock, and the peers count in wall time; paced, the two agree, so the
// test can tell "refused before 30 s" from "admitted after them".
//
// Memory is the controller's live heap under the address sanitizer (whose
// quarantine of freed blocks would count in the resident size), the
// resident size otherwise. The figures are printed for the record; the
// assertions leave room for a loaded machine.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spdlog/spdlog.h>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "LeftOutCount.h"
#include "ProcessHoldings.h"
#include "control/base/PeerLogBudget.h"
#include "control/channels/component/KestrelComManagement.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/channels/remote/web/PageBudget.h"
#include "control/channels/remote/web/WebServer.h"
#include "control/startup/UISink.h"
#include "control/task/BaseHandler.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "logrt/Logrt.h"
#include "rtt/Clock.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIX_WEB_PEERS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRIX_WEB_PEERS_ASAN 1
#endif
#ifdef BRIX_WEB_PEERS_ASAN
#include <sanitizer/allocator_interface.h>
#include "FileScope.h"
#endif

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr double kMiB = 1024.0 * 1024.0;

// web ports: 7000, 7001, 7030, the upload port.
int g_ports[4];

void useOwnWebPorts(const std::string& home) {
    const std::string path = home + "/util/system.json";
    rapidjson::Document doc;
    doc.Parse(brix::test::readText(path).c_str());
    ASSERT_TRUE(doc.IsObject());
    auto& a = doc.GetAllocator();
    rapidjson::Value web(rapidjson::kObjectType);
    web.AddMember("port", g_ports[0], a);
    web.AddMember("second_port", g_ports[1], a);
    web.AddMember("app_port", g_ports[2], a);
    web.AddMember("upload_port", g_ports[3], a);
    doc.RemoveMember("web");
    doc.AddMember("web", web, a);
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    ASSERT_TRUE(brix::test::writeText(path, out.GetString()));
}

// What the controller holds in memory (bytes): see the file's comment.
double memoryInUse() {
#ifdef BRIX_WEB_PEERS_ASAN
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

double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The highest memoryInUse() and resident size while it lives, sampled every
// 20 ms.
class PeakSampler {
public:
    PeakSampler() : thread_([this] {
        while (!done_) {
            double m = memoryInUse(), r = residentBytes();
            double seen = peak_.load();
            while (m > seen && !peak_.compare_exchange_weak(seen, m)) {
            }
            seen = peakResident_.load();
            while (r > seen && !peakResident_.compare_exchange_weak(seen, r)) {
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
    double peakResident() const { return peakResident_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<double> peak_{0};
    std::atomic<double> peakResident_{0};
    std::thread thread_;
};

rapidjson::Document peer(const std::string& args) {
    const std::string out = runPeer("web_peers_client.py", args);
    rapidjson::Document doc;
    // The report is the last line.
    const std::size_t end = out.find_last_not_of('\n');
    const std::size_t start = end == std::string::npos ? 0 : out.rfind('\n', end);
    doc.Parse(out.substr(start == std::string::npos ? 0 : start + 1).c_str());
    EXPECT_TRUE(doc.IsObject()) << out;
    return doc;
}

double simSeconds() { return static_cast<double>(RTT::os::Clock::now()) / 1e9; }

// A file of `bytes` bytes (a repeating pattern) in the scratch folder.
std::string patternFile(const std::string& name, std::size_t bytes) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    for (std::size_t done = 0; done < bytes; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
    return path;
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

class WebPeersEndToEndTest : public SuiteRunTest<WebPeersEndToEndTest> {
protected:
    static void SetUpTestSuite() {
        for (int& p : g_ports) p = unusedLoopbackPort();
        startRun("brix-web-peers-e2e", useOwnWebPorts, kReadyLimit);
        // Every case waits on a peer that works in wall time.
        atWallPace();
    }
    static void TearDownTestSuite() {
        stopRun();
    }
    static std::string home() { return run_->home().path(); }
    // The browser log, whatever its files' dates.
    static ProcessLog uiLog() { return ProcessLog(home(), OwnDocuments::kUserInterfaceLog); }
};

TEST_F(WebPeersEndToEndTest, APeerThatNeverReadsIsClosedWhileMemoryStaysBoundedAndOthersAreServed) {
    const double before = memoryInUse();
    const double residentBefore = residentBytes();
    PeakSampler sampler;
    const rapidjson::Document seen = peer("unread " + std::to_string(g_ports[0]) + " 300000");
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    std::printf("[ figure   ] unread peer: memory growth %.1f MiB (in use before %.1f MiB), resident %.1f -> peak "
                "%.1f MiB; the other client's slowest answer %.3f s\n",
                growth, before / kMiB, residentBefore / kMiB, sampler.peakResident() / kMiB,
                seen["other"]["worst_s"].GetDouble());
    EXPECT_EQ(seen["status"].GetInt(), 101);
    // The peer sends everything before it reads; where the controller takes
    // the requests faster than its replies drain, the bound on replies not
    // taken closes the peer while it is still sending, and its send fails
    // on the closed connection: the close came earlier, never later.
    if (seen["send_error"].IsNull()) {
        EXPECT_EQ(seen["sent"].GetInt(), 300000);
    } else {
        EXPECT_GT(seen["sent"].GetInt(), seen["replies_read"].GetInt())
            << "the send failed before the backlog reached the bound: " << seen["send_error"].GetString();
    }
    ASSERT_TRUE(seen["close_code"].IsInt()) << "no close frame came";
    EXPECT_EQ(seen["close_code"].GetInt(), 1008);
    // The replies kept for it stopped near the bound (about 2 KB each),
    // far below one per request.
    EXPECT_LT(seen["replies_read"].GetInt(), 100000);
    // Unbounded, the 300,000 replies of about 2 KB held some 570 MiB.
    EXPECT_LT(growth, 100.0);
    EXPECT_FALSE(seen["other"].HasMember("error")) << seen["other"]["error"].GetString();
    EXPECT_GT(seen["other"]["answered"].GetInt(), 0);
    // Not held up behind the other's backlog (generous: a loaded machine).
    EXPECT_LT(seen["other"]["worst_s"].GetDouble(), 15.0);
    EXPECT_STREQ(seen["after"].GetString(), "update");
    EXPECT_TRUE(waitUntilWall(
        [&] {
            const std::string text = ProcessLog::text(home());
            return text.find("closed 127.0.0.1:") != std::string::npos &&
                   text.find("not taken by the peer") != std::string::npos;
        },
        std::chrono::milliseconds(30000)))
        << "no log line names the peer";
}

// Peers that each stop inside a frame whose header declares the largest
// message hold what they really sent, not what they declared: had each
// frame's buffer been reserved at its declared length, the 31 of them would
// hold 31 x 16 MiB = 496 MiB. They stay open (a slow peer is no fault), and
// a page beside them is served.
TEST_F(WebPeersEndToEndTest, PeersStoppedInsideLongFramesHoldWhatTheySentAndAPageIsServed) {
    const WebServerOptions limits;
    constexpr int kPeers = 31;  // one place of the port left for the page
    const std::size_t declared = limits.maxMessageBytes - 16;
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen = peer("stalled_frames " + std::to_string(g_ports[0]) + " " +
                                          std::to_string(kPeers) + " " + std::to_string(declared) + " 3");
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    const double reservedAll = static_cast<double>(kPeers) * static_cast<double>(declared) / kMiB;
    std::printf("[ figure   ] %d peers inside frames declared %.1f MiB: memory growth %.1f MiB (all declared: "
                "%.1f MiB)\n",
                kPeers, static_cast<double>(declared) / kMiB, growth, reservedAll);
    EXPECT_EQ(seen["upgraded"].GetInt(), kPeers);
    EXPECT_FALSE(seen.HasMember("error")) << seen["error"].GetString();
    EXPECT_EQ(seen["answered"].GetInt(), 5);
    EXPECT_EQ(seen["still_open"].GetInt(), kPeers);
    // A connection's own buffers are some tens of KiB; the declared frames,
    // reserved, would be 496 MiB. A tenth of that leaves room for a loaded
    // machine's other growth and still tells the two apart.
    EXPECT_LT(growth, reservedAll / 10.0);
}

// What each stalled peer was sent, counted: closed with `code`, and open.
struct StalledCodes {
    int closed = 0;
    int open = 0;
    int other = 0;
};
StalledCodes countCodes(const rapidjson::Value& codes, int code) {
    StalledCodes n;
    for (const rapidjson::Value& c : codes.GetArray()) {
        if (c.IsNull()) {
            ++n.open;
        } else if (c.GetInt() == code) {
            ++n.closed;
        } else {
            ++n.other;
        }
    }
    return n;
}

// The process log's lines of connections closed for the pages' budget.
std::size_t budgetLines(const std::string& home) {
    std::istringstream text(ProcessLog::text(home));
    std::size_t lines = 0;
    for (std::string line; std::getline(text, line);) {
        if (line.find("closed 127.0.0.1:") != std::string::npos &&
            line.find("all pages together would pass") != std::string::npos) {
            ++lines;
        }
    }
    return lines;
}

// Whether a line naming a closed peer has come since there were `before`.
bool budgetLineLogged(const std::string& home, std::size_t before) {
    return waitUntilWall([&] { return budgetLines(home) > before; }, std::chrono::milliseconds(30000));
}

// Peers that each send a message's first byte and stop inside a
// continuation frame declaring the rest of the largest message: the library
// reserves the whole of it in the message's buffer at the header, 16 MiB
// each, 496 MiB for the 31. The pages' budget keeps as many as fit in it
// (each draws its reserve beyond its own share) and closes the others with
// 1009 as they come, dropping their buffers; a page beside them is served.
TEST_F(WebPeersEndToEndTest, PeersStoppedInsideLongContinuationsHoldNoMoreThanTheBudgetAndAPageIsServed) {
    const WebServerOptions limits;
    constexpr int kPeers = 31;  // one place of the port left for the page
    const std::size_t declared = limits.maxMessageBytes - 1;
    const double reserved = static_cast<double>(declared + 1);  // the message's first byte and the rest
    const double each = reserved - static_cast<double>(web::PageBudget::kFreeBytes);
    const int fit = static_cast<int>(static_cast<double>(web::PageBudget::kBudgetBytes) / each);
    const std::size_t linesBefore = budgetLines(home());
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen = peer("stalled_continuations " + std::to_string(g_ports[0]) + " " +
                                          std::to_string(kPeers) + " " + std::to_string(declared) + " 3");
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    const StalledCodes codes = countCodes(seen["codes"], 1009);
    std::printf("[ figure   ] %d peers inside continuations declared %.1f MiB: memory growth %.1f MiB (all "
                "reserved: %.1f MiB), %d closed, %d open\n",
                kPeers, static_cast<double>(declared) / kMiB, growth, kPeers * reserved / kMiB, codes.closed,
                codes.open);
    EXPECT_EQ(seen["upgraded"].GetInt(), kPeers);
    EXPECT_FALSE(seen.HasMember("error")) << seen["error"].GetString();
    EXPECT_EQ(seen["answered"].GetInt(), 5);
    EXPECT_EQ(codes.open, fit);
    EXPECT_EQ(codes.closed, kPeers - fit);
    EXPECT_EQ(codes.other, 0);
    // The budget, every connection's own share, the one reserve that passes
    // the budget before it is dropped, and room for a loaded machine's other
    // growth (16 MiB); all reserved would be 496 MiB.
    EXPECT_LT(growth, (static_cast<double>(web::PageBudget::kBudgetBytes) +
                       (kPeers + 1) * static_cast<double>(web::PageBudget::kFreeBytes) + reserved) /
                              kMiB +
                          16.0);
    EXPECT_TRUE(budgetLineLogged(home(), linesBefore)) << "no log line names a closed peer";
}

// The same peers (30 of them), behind a connection opened before them that
// goes once they are all in and before any continuation comes: the budget
// still weighs every one of them. Had the one gone hidden those after it
// until the next connection came, the 30 would hold 30 x 16 MiB = 480 MiB
// until the page came.
TEST_F(WebPeersEndToEndTest, PeersStoppedInsideLongContinuationsBehindOneGoneAreStillHeldToTheBudget) {
    const WebServerOptions limits;
    constexpr int kPeers = 30;  // beside the one that goes, and the page
    const std::size_t declared = limits.maxMessageBytes - 1;
    const double reserved = static_cast<double>(declared + 1);
    const double each = reserved - static_cast<double>(web::PageBudget::kFreeBytes);
    const int fit = static_cast<int>(static_cast<double>(web::PageBudget::kBudgetBytes) / each);
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen = peer("stalled_continuations " + std::to_string(g_ports[0]) + " " +
                                          std::to_string(kPeers) + " " + std::to_string(declared) + " 3 leaver");
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    ASSERT_FALSE(seen.HasMember("error")) << seen["error"].GetString();
    const double growth = (sampler.peak() - before) / kMiB;
    const StalledCodes codes = countCodes(seen["codes"], 1009);
    std::printf("[ figure   ] %d peers inside continuations behind one gone: memory growth %.1f MiB (all reserved: "
                "%.1f MiB), %d closed, %d open\n",
                kPeers, growth, kPeers * reserved / kMiB, codes.closed, codes.open);
    EXPECT_EQ(seen["upgraded"].GetInt(), kPeers);
    EXPECT_EQ(seen["answered"].GetInt(), 5);
    EXPECT_EQ(codes.open, fit);
    EXPECT_EQ(codes.closed, kPeers - fit);
    EXPECT_EQ(codes.other, 0);
    // As beside no gone one: the budget, the shares, one reserve past the
    // budget and a loaded machine's other growth.
    EXPECT_LT(growth, (static_cast<double>(web::PageBudget::kBudgetBytes) +
                       (kPeers + 2) * static_cast<double>(web::PageBudget::kFreeBytes) + reserved) /
                              kMiB +
                          16.0);
}

// Peers that each really send a message nearly whole and stop: 12 of
// 15.5 MiB, then 2 of 3 MiB. A message's buffer grows with its bytes to
// between once and twice their size (never past the largest message), so
// 4 of the large ones fit in the budget and 5 do not; a small one that
// comes beside 4 large ones does not fit either, and the largest go first:
// a large one is closed for it, and both small ones stay beside 3 large
// ones. Unbounded, they all held 12 x 16 + 2 x 4 = 200 MiB.
TEST_F(WebPeersEndToEndTest, PeersStoppedInsideLongMessagesAreClosedLargestFirstAndAPageIsServed) {
    constexpr std::size_t kLarge = 31 << 19;
    constexpr std::size_t kSmall = 3 << 20;
    constexpr int kLargePeers = 12;
    constexpr int kSmallPeers = 2;
    const double budget = static_cast<double>(web::PageBudget::kBudgetBytes);
    const double share = static_cast<double>(web::PageBudget::kFreeBytes);
    // What n large and m small ones draw, their buffers as small or as large
    // as they may be (their size, or the largest message and twice the
    // small size): the counts below hold for every one of them.
    for (const double large : {static_cast<double>(kLarge), static_cast<double>(WebServerOptions{}.maxMessageBytes)}) {
        for (const double small : {static_cast<double>(kSmall), 2.0 * kSmall}) {
            const auto fits = [&](int n, int m) { return n * (large - share) + m * (small - share) <= budget; };
            ASSERT_TRUE(fits(4, 0));
            ASSERT_FALSE(fits(5, 0));
            ASSERT_FALSE(fits(4, 1));
            ASSERT_TRUE(fits(3, 2));
        }
    }
    std::string sizes;
    for (int i = 0; i < kLargePeers; ++i) sizes += " " + std::to_string(kLarge);
    for (int i = 0; i < kSmallPeers; ++i) sizes += " " + std::to_string(kSmall);
    const std::size_t linesBefore = budgetLines(home());
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen = peer("stalled_messages " + std::to_string(g_ports[0]) + " 3" + sizes);
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    const rapidjson::Value& codes = seen["codes"];
    ASSERT_EQ(codes.Size(), static_cast<rapidjson::SizeType>(kLargePeers + kSmallPeers));
    int largeOpen = 0, largeClosed = 0;
    for (int i = 0; i < kLargePeers; ++i) {
        if (codes[i].IsNull()) {
            ++largeOpen;
        } else if (codes[i].GetInt() == 1009) {
            ++largeClosed;
        }
    }
    std::printf("[ figure   ] %d peers stopped inside messages of %.1f MiB and %d of %.1f MiB: memory growth %.1f "
                "MiB, %d large closed, %d open\n",
                kLargePeers, kLarge / kMiB, kSmallPeers, kSmall / kMiB, growth, largeClosed, largeOpen);
    EXPECT_EQ(seen["upgraded"].GetInt(), kLargePeers + kSmallPeers);
    EXPECT_FALSE(seen.HasMember("error")) << seen["error"].GetString();
    EXPECT_EQ(seen["answered"].GetInt(), 5);
    EXPECT_EQ(largeOpen, 3);
    EXPECT_EQ(largeClosed, kLargePeers - 3);
    for (int i = kLargePeers; i < kLargePeers + kSmallPeers; ++i)
        EXPECT_TRUE(codes[i].IsNull()) << "small peer " << i - kLargePeers << " was closed";
    // The budget, the shares, a buffer that grows to the largest message
    // beside its old room before the budget is weighed, and a loaded
    // machine's other growth.
    EXPECT_LT(growth, (budget + (kLargePeers + kSmallPeers + 1) * share +
                       2.0 * static_cast<double>(WebServerOptions{}.maxMessageBytes)) /
                              kMiB +
                          16.0);
    EXPECT_TRUE(budgetLineLogged(home(), linesBefore)) << "no log line names a closed peer";
}

// Peers that all send requests at once and read nothing until they are
// done: their replies pile up. Each is closed by its own bound on unsent
// replies (8 MiB) at the latest, and with 30 of them that let 240 MiB of
// replies wait together; the pages' budget closes the ones holding the most
// as soon as they pass it together, and a page beside them is served.
TEST_F(WebPeersEndToEndTest, PeersThatNeverReadTheirRepliesHoldNoMoreThanTheBudgetAndAPageIsServed) {
    constexpr int kPeers = 30;  // a place for the page beside them and one for the page after
    constexpr int kRequests = 20000;  // replies of about 2 KB: about 40 MB for each peer
    const std::size_t linesBefore = budgetLines(home());
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen =
        peer("unread_many " + std::to_string(g_ports[0]) + " " + std::to_string(kPeers) + " " + std::to_string(kRequests));
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    // Closed: its 1008 read, or the socket ended by the server while the peer
    // still sent (the close frame is then lost to the reset, which a loaded
    // machine makes likely); never a peer left waiting for its time-out.
    int closed = 0;
    int reset = 0;
    int mostRead = 0;
    for (const rapidjson::Value& p : seen["peers"].GetArray()) {
        EXPECT_EQ(p["status"].GetInt(), 101);
        if (p["close_code"].IsInt() && p["close_code"].GetInt() == 1008) {
            ++closed;
        } else if (p["ended"].IsString() && std::string(p["ended"].GetString()) != "timeout") {
            ++reset;
        }
        mostRead = std::max(mostRead, p["replies_read"].GetInt());
    }
    std::printf("[ figure   ] %d peers that never read: memory growth %.1f MiB, %d closed with 1008, %d ended "
                "without it, most replies read by one %d; the page's slowest answer %.3f s\n",
                kPeers, growth, closed, reset, mostRead, seen["other"]["worst_s"].GetDouble());
    EXPECT_EQ(closed + reset, kPeers);
    EXPECT_GT(closed, 0) << "no peer read the close frame";
    EXPECT_FALSE(seen["other"].HasMember("error")) << seen["other"]["error"].GetString();
    EXPECT_GT(seen["other"]["answered"].GetInt(), 0);
    // Not held up behind the others' backlog (generous: a loaded machine).
    EXPECT_LT(seen["other"]["worst_s"].GetDouble(), 15.0);
    EXPECT_STREQ(seen["after"].GetString(), "update");
    // The budget and every connection's own share; the library's own record
    // of each frame waiting beside its bytes (a quarter of a reply of 2 KB
    // at most); room for a loaded machine's other growth (32 MiB). Each
    // peer's own bound alone let about 10 MiB each wait, 300 MiB.
    EXPECT_LT(growth, (1.25 * static_cast<double>(web::PageBudget::kBudgetBytes) +
                       (kPeers + 2) * static_cast<double>(web::PageBudget::kFreeBytes)) /
                              kMiB +
                          32.0);
    EXPECT_TRUE(budgetLineLogged(home(), linesBefore)) << "no log line names a closed peer";
}

TEST_F(WebPeersEndToEndTest, FullBrowserPortsAdmitARealClientOnceTheirIdlersHaveBeenSilentLongEnough) {
    // Every place taken by upgraded connections that say nothing, and a
    // flood of half-open handshakes renewed as the 5 s time-out drops them.
    const double simStart = simSeconds();
    rapidjson::Document seen[3];
    std::vector<std::thread> peers;
    for (int i = 0; i < 3; ++i) {
        peers.emplace_back([&, i] { seen[i] = peer("idle " + std::to_string(g_ports[i]) + " 32 40"); });
    }
    for (std::thread& t : peers) t.join();
    const double simElapsed = simSeconds() - simStart;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(seen[i].IsObject()) << i;
        const rapidjson::Value& s = seen[i];
        std::printf("[ figure   ] port %d: real client admitted after %.2f s wall (%d tries), %d half-open opened; "
                    "controller clock over the whole run %.1f s\n",
                    i, s["admitted_s"].GetDouble(), s["attempts"].GetInt(), s["half_open_opened"].GetInt(), simElapsed);
        EXPECT_EQ(s["silent"].GetInt(), 32) << i;
        EXPECT_TRUE(s["first_refused"].GetBool()) << i << ": the port was not full";
        EXPECT_TRUE(s["admitted"].GetBool()) << i;
        // Not before the idle ones had been silent 30 s (they were opened
        // a second before the first try; the clock's pacing may run a
        // little ahead), and not long after.
        EXPECT_GE(s["admitted_s"].GetDouble(), 25.0) << i;
        EXPECT_LT(s["admitted_s"].GetDouble(), 120.0) << i;
        EXPECT_EQ(s["worked"].GetInt(), 10) << i;
        // Some silent connection gave its place up (and only after its
        // silence: the half-open flood alone never reaches them).
        EXPECT_LT(s["silent_still_open"].GetInt(), 32) << i;
    }
    // Admission needs 30 s of silence on the controller's clock.
    EXPECT_GE(simElapsed, 29.0);
}

TEST_F(WebPeersEndToEndTest, AnUploadPortHeldByIdleConnectionsStillServesUploads) {
    const std::string file = patternFile("web-peers-idle.txt", 4096);
    const rapidjson::Document seen = peer("idle_upload " + std::to_string(g_ports[3]) + " 40 " + file);
    ::unlink(file.c_str());
    ASSERT_TRUE(seen.IsObject());
    std::printf("[ figure   ] upload port behind %d idle connections: first upload answered after %.2f s\n",
                seen["opened"].GetInt(), seen["first_s"].GetDouble());
    EXPECT_GE(seen["opened"].GetInt(), 40);
    for (const char* key : {"first", "second"}) {
        EXPECT_EQ(seen[key]["status"].GetInt(), 200) << key;
        EXPECT_STREQ(seen[key]["body"].GetString(), "done") << key;
    }
    EXPECT_EQ(fileSize(home() + "/run/dist/idle_second.txt"), 4096);
    // Generous for a loaded machine: the idle ones are dropped after 5 s.
    EXPECT_LT(seen["first_s"].GetDouble(), 60.0);
}

TEST_F(WebPeersEndToEndTest, AnUploadPortFullOfIdleAndTricklingPeersAdmitsAnUploadAndEndsEveryTrickledHead) {
    // 16 idle connections and 16 that send a byte of a request head every
    // 2 s, both renewed as they are dropped: every place of the port is
    // taken, none by a request.
    const std::string file = patternFile("web-peers-trickle.txt", 4096);
    const rapidjson::Document seen = peer("trickle_upload " + std::to_string(g_ports[3]) + " 16 16 " + file);
    ::unlink(file.c_str());
    ASSERT_TRUE(seen.IsObject());
    std::printf("[ figure   ] upload port behind 16 idle and 16 trickling connections: first upload answered "
                "after %.2f s; %d tricklers, the longest lived %.2f s\n",
                seen["first_s"].GetDouble(), seen["tricklers"].GetInt(), seen["trickler_longest_s"].GetDouble());
    for (const char* key : {"first", "second"}) {
        EXPECT_EQ(seen[key]["status"].GetInt(), 200) << key;
        EXPECT_STREQ(seen[key]["body"].GetString(), "done") << key;
    }
    EXPECT_EQ(fileSize(home() + "/run/dist/trickle_second.txt"), 4096);
    // A stalled head gives its place up a second after its accept; generous
    // for a loaded machine.
    EXPECT_LT(seen["first_s"].GetDouble(), 30.0);
    // No trickled head outlived its 5 s by much over a run longer than
    // twice that, and none was ever answered as a request.
    EXPECT_GE(seen["ran_s"].GetDouble(), 12.0);
    EXPECT_GE(seen["tricklers"].GetInt(), 16);
    EXPECT_LT(seen["trickler_longest_s"].GetDouble(), 11.0);
    for (const rapidjson::Value& answer : seen["trickler_answers"].GetArray())
        EXPECT_EQ(std::string(answer.GetString()).find(" 200 "), std::string::npos) << answer.GetString();
}

TEST_F(WebPeersEndToEndTest, APageUnderAForeignNameIsRefusedAndSameHostRequestsAreServed) {
    const rapidjson::Document seen =
        peer("origins " + std::to_string(g_ports[3]) + " " + std::to_string(g_ports[0]) + " " +
             std::to_string(g_ports[1]) + " " + std::to_string(g_ports[2]));
    ASSERT_TRUE(seen.IsObject());
    struct Case {
        const char* key;
        bool served;
    };
    const Case cases[] = {{"rebinding", false}, {"rebinding_same_port", false}, {"by_ip", true},
                          {"localhost", true},  {"machine_name", true},         {"machine_name_local", true}};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            const std::string key = std::to_string(g_ports[i]) + "/" + c.key;
            ASSERT_TRUE(seen.HasMember(key.c_str())) << key;
            EXPECT_EQ(seen[key.c_str()].GetInt(), c.served ? 101 : 403) << key;
        }
        const rapidjson::Value& options = seen[("upload_options/" + std::string(c.key)).c_str()];
        EXPECT_EQ(options[0].GetInt(), c.served ? 200 : 403) << c.key;
        EXPECT_STREQ(options[1].GetString(), c.served ? "done" : "fail") << c.key;
        // An empty POST is no upload: "fail" either way, 403 when refused.
        const rapidjson::Value& post = seen[("upload_post/" + std::string(c.key)).c_str()];
        EXPECT_EQ(post[0].GetInt(), c.served ? 200 : 403) << c.key;
        EXPECT_STREQ(post[1].GetString(), "fail") << c.key;
    }
}

TEST_F(WebPeersEndToEndTest, ABinaryRequestThatIsNotUtf8IsAnsweredWithItsRefusal) {
    const rapidjson::Document seen = peer("binary " + std::to_string(g_ports[0]));
    ASSERT_TRUE(seen.IsObject());
    const rapidjson::Value& reply = seen["reply"];
    EXPECT_EQ(reply["id"].GetInt(), 7);
    EXPECT_FALSE(reply["res"]["success"].GetBool());
    EXPECT_STREQ(reply["res"]["error"].GetString(), "Task undefined");
    // The name comes back with each stray byte as U+FFFD, the valid
    // sequence kept.
    EXPECT_STREQ(reply["task"].GetString(), "\xEF\xBF\xBD\xEF\xBF\xBDno\xEF\xBF\xBDsuch");
    EXPECT_STREQ(seen["after"].GetString(), "update");
}

// Each browser log line goes through the log's queue, whose slots keep the
// room of the longest line they held: 40 lines of 8 MiB would have kept
// 320 MiB after the peer left. A line is cut to the logger's bound before
// it is queued, and the room of a long one goes back once it is written.
// The lines' budget takes one line of that bound at once and refills it in
// 64 s: of the 40, the first is written, and one more for each 64 s the
// controller's clock went on meanwhile.
TEST_F(WebPeersEndToEndTest, BrowserLogLinesOfMegabytesAreCutAndTheirRoomComesBack) {
    const double before = memoryInUse();
    const RTT::os::Nanos began = RTT::os::Clock::now();
    const rapidjson::Document seen = peer("ui_log_long " + std::to_string(g_ports[0]) + " 40 8");
    const double seconds = static_cast<double>(RTT::os::Clock::now() - began) / RTT::os::kNanosPerSecond;
    ASSERT_TRUE(seen.IsObject());
    EXPECT_STREQ(seen["after"].GetString(), "update");
    const std::shared_ptr<spdlog::logger> ui = spdlog::get("ui_logger");
    ASSERT_TRUE(ui);
    EXPECT_TRUE(v::logrt::waitFlushed(*ui, std::chrono::milliseconds(60000)));
    const double growth = (memoryInUse() - before) / kMiB;
    std::printf("[ figure   ] 40 browser log lines of 8 MiB: memory growth %.1f MiB after they were written\n",
                growth);
    EXPECT_LT(growth, 64.0);
    // Every line in the file is its time, then the line's first 256 KiB and
    // its size.
    ASSERT_FALSE(ProcessLog::files(home(), OwnDocuments::kUserInterfaceLog).empty());
    const std::string cut = std::string(256 * 1024, 'v') + "... (" + std::to_string(8 << 20) + " bytes)";
    int lines = 0;
    for (const std::string& line : uiLog().take()) {
        const std::string payload = line.substr(line.find(']') + 1);
        if (payload.empty() || payload[0] != 'v') continue;
        ++lines;
        EXPECT_TRUE(payload == cut) << payload.size() << " bytes";
    }
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 1 + static_cast<int>(seconds * PeerLogBudget::kBytesPerSecond / PeerLogBudget::kBurstBytes))
        << seconds << " s";
}

// Any peer may write the browser's log. A flood of 100 MiB of entries
// (1000 bytes each) writes no more of them than the entries' budget: at
// most its burst and its rate times the controller's seconds the flood
// took, in lines and in bytes of text. The entries left out are counted in
// the line ahead of the page's next entry, which is written; the port goes
// on serving. (The day's file would stop at 64 MiB; the flood no longer
// comes near it.)
TEST_F(WebPeersEndToEndTest, BrowserLogLinesFromAPeerKeepToTheirBudget) {
    ProcessLog log = uiLog();
    (void)log.take();
    const RTT::os::Nanos began = RTT::os::Clock::now();
    const rapidjson::Document seen = peer("ui_log_flood " + std::to_string(g_ports[0]) + " 100");
    const double seconds = static_cast<double>(RTT::os::Clock::now() - began) / RTT::os::kNanosPerSecond;
    ASSERT_TRUE(seen.IsObject());
    EXPECT_STREQ(seen["after"].GetString(), "update");
    EXPECT_STREQ(seen["last"].GetString(), "update");
    // The logger writes from its own thread and flushes its file every few
    // seconds: the lines the port took are in the file once it has written
    // and flushed them all.
    const std::shared_ptr<spdlog::logger> ui = spdlog::get("ui_logger");
    ASSERT_TRUE(ui);
    ASSERT_TRUE(v::logrt::waitFlushed(*ui, std::chrono::milliseconds(60000)));
    const std::string entry(999, 'u');
    std::size_t addedBytes = 0;
    std::uint64_t written = 0;
    std::uint64_t counted = 0;
    bool last = false;
    for (const std::string& line : log.take()) {
        addedBytes += line.size() + 1;
        const std::string payload = line.substr(line.find(']') + 1);
        if (payload == entry) {
            ++written;
        } else if (payload == "after the flood") {
            last = true;
        }
        counted += leftOutCount(payload, "Browser log");
    }
    // 100 MiB in whole messages of 15 * 1024 entries.
    constexpr std::uint64_t sent = 7 * 15 * 1024;
    EXPECT_TRUE(last) << "the page's entry after the flood";
    // The first count may carry the long lines' of the case before, too.
    EXPECT_GE(written + counted, sent) << "every entry written or counted";
    EXPECT_LE(written, PeerLogBudget::kBurstLines + PeerLogBudget::kLinesPerSecond * seconds) << seconds << " s";
    EXPECT_LE(written * entry.size(), PeerLogBudget::kBurstBytes + PeerLogBudget::kBytesPerSecond * seconds)
        << seconds << " s";
    std::printf("[ figure   ] %llu browser log entries of 1000 bytes in %.1f s: %zu bytes added to the browser log, "
                "%llu written, %llu counted\n",
                static_cast<unsigned long long>(sent), seconds, addedBytes,
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(counted));
}

TEST_F(WebPeersEndToEndTest, TheStaticServerAnswersRefusedAndMissingPathsWith404) {
    ASSERT_TRUE(brix::test::writeText(home() + "/run/dist/index.html", "<index>"));
    const rapidjson::Document seen = peer("static " + std::to_string(g_ports[0]));
    ASSERT_TRUE(seen.IsObject());
    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {{"/", 200},
                          {"/index.html", 200},
                          {"/missing.txt", 404},
                          {"/../util/system.json", 404},
                          {"/index.html%00.svg", 404},
                          {"/.temp/x", 404},
                          {"/sub", 404}};
    for (const Case& c : cases) {
        ASSERT_TRUE(seen.HasMember(c.path)) << c.path;
        EXPECT_EQ(seen[c.path][0].GetInt(), c.status) << c.path;
        EXPECT_EQ(seen[c.path][1].GetInt(), c.status == 200 ? 7 : 0) << c.path;
    }
}

TEST_F(WebPeersEndToEndTest, ALargeUploadStreamsToDiskAndUploadsSentAtOnceAreWrittenInTurn) {
    constexpr std::size_t kLarge = std::size_t{256} << 20;
    const std::string large = patternFile("web-peers-large.bin", kLarge);
    const double before = memoryInUse();
    const double residentBefore = residentBytes();
    PeakSampler sampler;
    const rapidjson::Document one = peer("uploads " + std::to_string(g_ports[3]) + " " + large + " 1");
    sampler.finish();
    ::unlink(large.c_str());
    ASSERT_TRUE(one.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    std::printf("[ figure   ] 256 MiB upload: memory growth %.1f MiB, resident %.1f -> peak %.1f MiB\n", growth,
                residentBefore / kMiB, sampler.peakResident() / kMiB);
    EXPECT_STREQ(one["results"][0]["body"].GetString(), "done");
    EXPECT_EQ(fileSize(home() + "/run/dist/upload_0.bin"), static_cast<long long>(kLarge));
    // Held whole, the body alone was 256 MiB (twice that with its parse).
    EXPECT_LT(growth, 64.0);
    ::unlink((home() + "/run/dist/upload_0.bin").c_str());

    // Three at once: never more than one of them is being written.
    constexpr std::size_t kEach = std::size_t{16} << 20;
    const std::string each = patternFile("web-peers-each.bin", kEach);
    const std::string staging = home() + "/run/dist/.temp";
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watcher([&] {
        while (!done) {
            int n = 0;
            if (DIR* d = ::opendir(staging.c_str())) {
                while (const dirent* e = ::readdir(d))
                    if (std::string(e->d_name).rfind(".upload-", 0) == 0) ++n;
                ::closedir(d);
            }
            most = std::max(most.load(), n);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const rapidjson::Document three = peer("uploads " + std::to_string(g_ports[3]) + " " + each + " 3");
    done = true;
    watcher.join();
    ::unlink(each.c_str());
    ASSERT_TRUE(three.IsObject());
    for (rapidjson::SizeType i = 0; i < 3; ++i) {
        EXPECT_STREQ(three["results"][i]["body"].GetString(), "done") << i;
        EXPECT_EQ(fileSize(home() + "/run/dist/upload_" + std::to_string(i) + ".bin"),
                  static_cast<long long>(kEach))
            << i;
    }
    EXPECT_GE(most.load(), 1);
    EXPECT_LE(most.load(), 1);
}

// The ports serve no request with a body, and the library reads a declared
// body whole before it answers: peers declaring one of nearly the message
// bound and sending all of it but its last byte would hold it all, outside
// the pages' budget. Each is answered 413 once its head has come (a page's
// GET and an upgrade alike), none of its body is read, and a page beside
// them is served and its index fetched.
TEST_F(WebPeersEndToEndTest, RequestsDeclaringLargeBodiesAreRefusedBeforeTheirBodiesAreRead) {
    ASSERT_TRUE(brix::test::writeText(home() + "/run/dist/index.html", "<index>"));
    const WebServerOptions limits;
    constexpr int kPeers = 24;
    const std::size_t declared = limits.maxMessageBytes - 16;
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen = peer("declared_bodies " + std::to_string(g_ports[0]) + " " +
                                          std::to_string(kPeers) + " " + std::to_string(declared) + " 3");
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    const double bodiesAll = static_cast<double>(kPeers) * static_cast<double>(declared) / kMiB;
    std::printf("[ figure   ] %d requests declaring bodies of %.1f MiB: memory growth %.1f MiB (all bodies: %.1f MiB)\n",
                kPeers, static_cast<double>(declared) / kMiB, growth, bodiesAll);
    ASSERT_EQ(seen["statuses"].Size(), static_cast<rapidjson::SizeType>(kPeers));
    for (rapidjson::SizeType i = 0; i < seen["statuses"].Size(); ++i) EXPECT_EQ(seen["statuses"][i].GetInt(), 413) << i;
    EXPECT_FALSE(seen.HasMember("error")) << seen["error"].GetString();
    EXPECT_EQ(seen["answered"].GetInt(), 5);
    EXPECT_EQ(seen["index"][0].GetInt(), 200);
    EXPECT_STREQ(seen["index"][1].GetString(), "<index>");
    // A refused request holds its head and the connection's read buffer,
    // some tens of KiB; the bodies, read, would be 384 MiB. A tenth of that
    // leaves room for a loaded machine's other growth and still tells the
    // two apart.
    EXPECT_LT(growth, bodiesAll / 10.0);
}

TEST_F(WebPeersEndToEndTest, APeerThatPingsWithoutReadingPilesUpNoPongsAndOthersAreServed) {
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen = peer("ping_flood " + std::to_string(g_ports[0]) + " 30");
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    std::printf("[ figure   ] ping flood: %.0f pings, memory growth %.1f MiB; the other client's slowest answer "
                "%.3f s\n",
                seen["pings"].GetDouble(), growth, seen["other"]["worst_s"].GetDouble());
    EXPECT_EQ(seen["status"].GetInt(), 101);
    EXPECT_TRUE(seen["send_error"].IsNull()) << seen["send_error"].GetString();
    // Every ping answered, the pongs piled up some 20 MiB a second, 600 MiB
    // in the 30 s; answered while the socket had room, still 200 MiB. With
    // no ping answered while the last pong waits, the connection holds at
    // most one pong (127 bytes and its record) beside the ping being read
    // and its fixed read buffer: the flood holds no more than 20 KiB. The
    // bound is the room left for the rest of the controller over the 30 s
    // on a loaded machine.
    EXPECT_LT(growth, 16.0);
    EXPECT_FALSE(seen["other"].HasMember("error")) << seen["other"]["error"].GetString();
    EXPECT_GT(seen["other"]["answered"].GetInt(), 0);
    EXPECT_LT(seen["other"]["worst_s"].GetDouble(), 15.0);
    EXPECT_STREQ(seen["after"].GetString(), "update");
}

TEST_F(WebPeersEndToEndTest, AFormOfManyFieldsTheUploadDoesNotReadHoldsNoneOfThemAndItsFileIsStored) {
    // 4000 fields of 60 000 bytes: 229 MiB the upload never reads.
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen = peer("many_fields " + std::to_string(g_ports[3]) + " 4000 60000 run/dist/");
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    std::printf("[ figure   ] form of many fields: %.1f MiB sent, memory growth %.1f MiB\n",
                seen["sent"].GetDouble() / kMiB, growth);
    EXPECT_EQ(seen["status"].GetInt(), 200);
    EXPECT_STREQ(seen["body"].GetString(), "done");
    EXPECT_EQ(brix::test::readText(home() + "/run/dist/fields.txt"), "the file after the fields");
    EXPECT_LT(growth, 64.0);
    ::unlink((home() + "/run/dist/fields.txt").c_str());
}

TEST_F(WebPeersEndToEndTest, ModbusDevicesSignalsAndNamesFromAPeerStopAtTheMastersBoundsWithTheirReason) {
    const Held base = steadyHeld();
    const rapidjson::Document seen = peer("modbus_bounds " + std::to_string(g_ports[0]) + " 70");
    ASSERT_TRUE(seen.IsObject());
    std::printf("[ figure   ] a run of all 65536 signal addresses ended after %.1f s\n",
                seen["huge_run_s"].GetDouble());
    // The run stops at the bound, with its reason, instead of holding the
    // file handler for every address.
    EXPECT_FALSE(seen["huge_run"]["success"].GetBool());
    EXPECT_STRNE(seen["huge_run"]["error"].GetString(), "");
    EXPECT_EQ(seen["signals_after_run"].GetInt(), static_cast<int>(ModbusMasterAccess::kMaxSignals));
    // Addresses past the last Modbus address: refused before anything is added.
    EXPECT_FALSE(seen["past_last_address"]["success"].GetBool());
    EXPECT_STRNE(seen["past_last_address"]["error"].GetString(), "");
    EXPECT_EQ(seen["edge_names"].Size(), 0u);
    // Names: 255 bytes are kept, a longer one refused with its reason.
    EXPECT_TRUE(seen["name_255"]["success"].GetBool());
    for (const char* refused : {"name_256", "key_15m", "device_name_15m"}) {
        EXPECT_FALSE(seen[refused]["success"].GetBool()) << refused;
        EXPECT_STRNE(seen[refused]["error"].GetString(), "") << refused;
    }
    ASSERT_EQ(seen["long_names_held"].Size(), 1u);
    EXPECT_EQ(seen["long_names_held"][0].GetInt(), 255);
    // Only the device the signals went to: a refused name added no device.
    ASSERT_EQ(seen["devices_named"].Size(), 1u);
    EXPECT_EQ(seen["devices_named"][0].GetInt(), 9);
    EXPECT_TRUE(seen["signals_deleted"].GetBool());
    EXPECT_EQ(seen["devices_after_delete"].GetInt(), 0);
    // Each device is a polling thread: the 65th address and every later one
    // is refused with its reason.
    const int kept = static_cast<int>(ModbusMasterAccess::kMaxDevices);
    ASSERT_EQ(seen["refusals"].Size(), static_cast<rapidjson::SizeType>(70 - kept));
    for (rapidjson::SizeType i = 0; i < seen["refusals"].Size(); ++i) {
        EXPECT_EQ(seen["refusals"][i]["index"].GetInt(), kept + static_cast<int>(i));
        EXPECT_STRNE(seen["refusals"][i]["error"].GetString(), "");
    }
    EXPECT_EQ(seen["devices_held"].GetInt(), kept);
    EXPECT_TRUE(seen["deleted"].GetBool());
    EXPECT_EQ(seen["devices_at_end"].GetInt(), 0);
    EXPECT_STREQ(seen["after"].GetString(), "update");
    EXPECT_TRUE(givenBack(base, "after the Modbus devices were deleted"));
}

// A peer holds the port's submission worker in a blocking program run and
// sends it blocking file saves of about the largest message each, every one
// of which would wait for the worker with its content. The saves past the
// bytes the queue keeps are refused at once with the full queue's reason;
// memory grows by about those bytes; another client of the port and a
// client of another port are served meanwhile; once the program is
// stopped, the saves that waited are done and the peer's next request is
// answered. Unbounded, all 24 waited: 384 MiB of content.
TEST_F(WebPeersEndToEndTest, FileSavesWaitingBehindABlockingRunStopAtTheQueuesBytesWithTheirReason) {
    const WebServerOptions limits;
    constexpr std::size_t kRequests = 24;
    // Just under the largest message: the few small requests ahead of the
    // saves still fit beside those the bound admits.
    const std::size_t requestBytes = limits.maxMessageBytes - 1024;
    const std::size_t admitted = limits.maxQueuedBytes / requestBytes;
    ASSERT_LT(admitted, kRequests);
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen =
        peer("queued_bytes " + std::to_string(g_ports[0]) + " " + std::to_string(g_ports[1]) + " '" + home() + "' " +
             std::to_string(kRequests) + " " + std::to_string(requestBytes));
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    std::printf("[ figure   ] %zu file saves of %.1f MiB behind a blocking run: %u refused, memory growth %.1f MiB\n",
                kRequests, static_cast<double>(requestBytes) / kMiB, seen["refused"].Size(), growth);
    for (const char* step : {"powerOn", "enable", "save_prog", "other_port_save", "after", "disable", "powerOff"}) {
        EXPECT_TRUE(seen[step]["success"].GetBool()) << step << ": " << seen[step]["error"].GetString();
    }
    // The bytes waiting, and a few requests in hand (each read, parsed and
    // copied into its task).
    EXPECT_LT(growth, static_cast<double>(limits.maxQueuedBytes + 8 * limits.maxMessageBytes) / kMiB);
    ASSERT_EQ(seen["sizes"].Size(), kRequests);
    for (const rapidjson::Value& size : seen["sizes"].GetArray()) EXPECT_EQ(size.GetUint64(), requestBytes);
    // The first `admitted` wait; every later one is refused, with the reason.
    ASSERT_EQ(seen["refused"].Size(), kRequests - admitted);
    for (rapidjson::SizeType i = 0; i < seen["refused"].Size(); ++i) {
        EXPECT_EQ(seen["refused"][i]["id"].GetUint64(), 100 + admitted + i);
        EXPECT_STREQ(seen["refused"][i]["error"].GetString(), "Task queue full");
    }
    EXPECT_STREQ(seen["status_after_saves"].GetString(), "update");
    EXPECT_STREQ(seen["other_status"].GetString(), "update");
    EXPECT_EQ(fileSize(home() + "/queued_bytes.txt"), seen["content_bytes"].GetInt64());
    EXPECT_EQ(brix::test::readText(home() + "/queued_after.txt"), "after");
    EXPECT_EQ(brix::test::readText(home() + "/queued_other.txt"), "other");
    for (const char* name : {"/queued_bytes.txt", "/queued_after.txt", "/queued_other.txt"}) {
        ::unlink((home() + name).c_str());
    }
}

// A peer holds the file handler in a call to a task service that does not
// answer yet and sends non-blocking file saves of about the largest message
// each: none waits for the port's worker, every one would wait for the
// handler with its content. The saves past the bytes the handler keeps are
// refused at once with the full queue's reason; memory grows by about those
// bytes; another client of the port and a client of another port are
// served meanwhile; once the service answers, the saves taken reach the
// disk and the peer's next save is answered. Unbounded, all 16 waited: 256
// MiB of content.
TEST_F(WebPeersEndToEndTest, FileSavesWaitingForABusyFileHandlerStopAtItsBytesWithTheirReason) {
    const WebServerOptions limits;
    constexpr std::size_t kSaves = 16;
    // Just under the largest message: the call that holds the handler and
    // the other port's small save still fit beside the saves the bound takes.
    const std::size_t requestBytes = limits.maxMessageBytes - 1024;
    const std::size_t taken = BaseHandler::kQueueByteCapacity / requestBytes;
    ASSERT_LT(taken, kSaves);
    // A link's whole answer is bounded by its receive time-out: the service
    // holds the handler for as long as the scenario takes on any machine.
    KestrelTimeouts holding;
    holding.receiveMs = 600000;
    KestrelComManagement::getInstance()->setTimeouts(holding);
    struct DefaultTimeouts {
        ~DefaultTimeouts() { KestrelComManagement::getInstance()->setTimeouts(KestrelTimeouts{}); }
    } defaults;
    const double before = memoryInUse();
    PeakSampler sampler;
    const rapidjson::Document seen =
        peer("handler_bytes " + std::to_string(g_ports[0]) + " " + std::to_string(g_ports[1]) + " '" + home() + "' " +
             std::to_string(kSaves) + " " + std::to_string(requestBytes) + " " + std::to_string(kSaves - taken));
    sampler.finish();
    ASSERT_TRUE(seen.IsObject());
    const double growth = (sampler.peak() - before) / kMiB;
    std::printf("[ figure   ] %zu file saves of %.1f MiB for a busy file handler: %u refused, memory growth %.1f MiB\n",
                kSaves, static_cast<double>(requestBytes) / kMiB, seen["refused"].Size(), growth);
    EXPECT_TRUE(seen["held"].GetBool()) << "the service was never called";
    EXPECT_FALSE(seen.HasMember("refusals_timed_out"));
    for (const char* step : {"create", "connect", "other_port_save", "after", "close"}) {
        EXPECT_TRUE(seen[step]["success"].GetBool()) << step << ": " << seen[step]["error"].GetString();
    }
    // The service closed without an answer.
    EXPECT_FALSE(seen["call"]["success"].GetBool());
    // The bytes waiting, and a few requests in hand (each read, parsed and
    // copied into its task).
    EXPECT_LT(growth, static_cast<double>(BaseHandler::kQueueByteCapacity + 8 * limits.maxMessageBytes) / kMiB);
    ASSERT_EQ(seen["sizes"].Size(), kSaves);
    for (const rapidjson::Value& size : seen["sizes"].GetArray()) EXPECT_EQ(size.GetUint64(), requestBytes);
    EXPECT_EQ(seen["done_while_held"].Size(), 0u);
    // The first `taken` wait; every later one is refused, with the reason.
    ASSERT_EQ(seen["refused"].Size(), kSaves - taken);
    std::vector<std::uint64_t> refusedIds;
    for (const rapidjson::Value& refusal : seen["refused"].GetArray()) {
        refusedIds.push_back(refusal["id"].GetUint64());
        EXPECT_STREQ(refusal["error"].GetString(), "Unregistered task or queue is full");
    }
    std::sort(refusedIds.begin(), refusedIds.end());
    for (std::size_t i = 0; i < refusedIds.size(); ++i) EXPECT_EQ(refusedIds[i], 100 + taken + i);
    for (const char* status : {"status_while_held", "other_status", "other_port_status"}) {
        EXPECT_STREQ(seen[status].GetString(), "update") << status;
    }
    ASSERT_EQ(seen["taken"].MemberCount(), taken);
    for (std::size_t k = 0; k < kSaves; ++k) {
        const std::string id = std::to_string(100 + k);
        const std::string file = home() + "/handler_" + id + ".txt";
        const std::string head = "{\"task\":\"saveFile\",\"id\":" + id + ",\"ret\":true,\"req\":{\"path\":\"" + file +
                                 "\",\"content\":\"";
        if (k < taken) {
            EXPECT_TRUE(seen["taken"][id.c_str()]["success"].GetBool()) << id;
            EXPECT_EQ(fileSize(file), static_cast<long long>(requestBytes - head.size() - 3)) << id;
        } else {
            EXPECT_EQ(fileSize(file), -1) << id << ": a refused save was written";
        }
        ::unlink(file.c_str());
    }
    EXPECT_EQ(brix::test::readText(home() + "/handler_after.txt"), "after");
    EXPECT_EQ(brix::test::readText(home() + "/handler_other.txt"), "other");
    for (const char* name : {"/handler_after.txt", "/handler_other.txt"}) ::unlink((home() + name).c_str());
}

// Any RPC peer writes the process log (log_info), whose lines also wait
// for the pages, which get all of them in one message: hundreds of lines
// of 300 KiB (each cut to the logger's 256 KiB) hold no more than the
// waiting lines' bound, and the page that collects them stays open and
// gets the first ones whole, each its cut text and mark.
TEST_F(WebPeersEndToEndTest, ProcessLogLinesAnRpcPeerFloodsWithReachAPageThatStaysOpen) {
    const char* rpcPort = std::getenv(RpcServer::kPortEnv);
    ASSERT_NE(rpcPort, nullptr);
    const std::string page = "page_log " + std::to_string(g_ports[0]);
    const std::shared_ptr<spdlog::logger> process = spdlog::get("global_logger");
    ASSERT_TRUE(process);
    // What earlier cases left waiting goes first.
    ASSERT_TRUE(v::logrt::waitFlushed(*process, std::chrono::milliseconds(60000)));
    peer(page);
    constexpr int kLines = 600;
    constexpr std::size_t kLineKiB = 300;
    const double before = memoryInUse();
    const rapidjson::Document sent =
        peer("rpc_log_lines " + std::string(rpcPort) + " " + std::to_string(kLines) + " " + std::to_string(kLineKiB));
    ASSERT_TRUE(sent.IsObject());
    EXPECT_EQ(sent["answered"].GetInt(), kLines);
    ASSERT_TRUE(v::logrt::waitFlushed(*process, std::chrono::milliseconds(60000)));
    const double held = (memoryInUse() - before) / kMiB;
    std::printf("[ figure   ] %d process log lines of %zu KiB from an RPC peer: %.1f MiB held for the pages\n", kLines,
                kLineKiB, held);
    // Unbounded, the 512 lines the list keeps would hold 128 MiB.
    EXPECT_LT(held, 16.0);

    const rapidjson::Document seen = peer(page);
    ASSERT_TRUE(seen.IsObject());
    EXPECT_STREQ(seen["registered"].GetString(), "ioInfo");
    EXPECT_FALSE(seen["closed"].GetBool());
    ASSERT_TRUE(seen["after"].IsString());
    EXPECT_STREQ(seen["after"].GetString(), "update");
    // The message's frame around its lines, each line's quotes, comma and
    // escaped line end.
    EXPECT_LE(seen["log2ui_bytes"].GetUint64(), UISink::kMaxBytes + 64 + 4 * UISink::kMaxLines);
    // A line: "[yy-mm-dd-hh:mm:ss][info]", the payload cut to the logger's
    // bound, the mark with the payload's size, the line end.
    const std::string prefix = "[BrixZuruvAPI info]:";
    const std::size_t payload = prefix.size() + (kLineKiB << 10);
    const std::string mark = "... (" + std::to_string(payload) + " bytes)\n";
    const std::size_t lineBytes = std::strlen("[27-01-03-15:20:00][info]") + v::logrt::Logrt::kLineBytes + mark.size();
    const rapidjson::Value& logs = seen["logs"];
    ASSERT_GE(logs.Size(), 1u);
    EXPECT_LE(logs.Size(), UISink::kMaxBytes / lineBytes);
    for (const rapidjson::Value& line : logs.GetArray()) {
        EXPECT_EQ(line[0].GetUint64(), v::logrt::Logrt::kLineBytes - prefix.size());
        EXPECT_STREQ(line[1].GetString(), mark.c_str());
    }
}

}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
