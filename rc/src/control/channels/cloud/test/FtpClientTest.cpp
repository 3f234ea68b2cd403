// The FTP client: its URLs, and real uploads against a loopback pyftpdlib
// server (peers/ftp_peer.py) whose command log shows what the session did.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "TempDir.h"
#include "TestPorts.h"
#include "control/channels/cloud/FtpClient.h"

namespace rc::control {
namespace {

TEST(FtpClientUrl, AddressAndPathForms) {
    struct Case {
        const char* address;
        const char* remote;
        const char* expected;  // empty: refused
    };
    const Case cases[] = {
        {"ftp.example.com", "logs/S1/logZip.tar.gz", "ftp://ftp.example.com:21/logs/S1/logZip.tar.gz"},
        {"10.0.0.5:2121", "/a//b/c.tar.gz", "ftp://10.0.0.5:2121/a/b/c.tar.gz"},  // empty segments skipped
        {"h", "projects/S1/cell#2024 x.tar.gz", "ftp://h:21/projects/S1/cell%232024%20x.tar.gz"},
        {"h", "logs/", ""},            // names no file
        {"h", "", ""},
        {"h", "a/../../etc/passwd", ""},
        {"", "a", ""},
        {"h:0", "a", ""},
        {"h:65536", "a", ""},
        {"h:21x", "a", ""},
        {"user@h", "a", ""},
        {"h/x", "a", ""},
    };
    for (const Case& c : cases) {
        const FtpClient client({c.address, "u", "p"}, "");
        EXPECT_EQ(client.url(c.remote), c.expected) << c.address << " " << c.remote;
    }
}

class FtpClientPeerTest : public ::testing::Test {
protected:
    static constexpr const char* kUser = "robot";
    static constexpr const char* kPassword = "ftp-secret-pw";

    brix::test::TempDir dir{"ftp_peer"};
    brix::test::TempDir local{"ftp_local"};
    const bool made = std::filesystem::create_directories(dir.file("home/logs"));
    test::LoopbackPeer peer{"rc/src/control/channels/cloud/test/peers/ftp_peer.py", {dir.file("home"), kUser, kPassword}};

    FtpClient client(const std::string& password = kPassword) const {
        return FtpClient({"127.0.0.1:" + std::to_string(peer.port()), kUser, password}, "");
    }
    std::string commands() const { return brix::test::readText(dir.file("commands.log")); }
};

TEST_F(FtpClientPeerTest, UploadIntoAMissingFolderArrives) {
    ASSERT_TRUE(made);
    ASSERT_GT(peer.port(), 0);
    std::string body(64 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    body[10] = '\r';
    body[11] = '\n';  // image mode keeps line ends as they are
    const std::string source = local.file("logZip.tar.gz");
    ASSERT_TRUE(brix::test::writeText(source, body));
    EXPECT_TRUE(client().upload(source, "logs/S1/logZip.tar.gz"));
    EXPECT_EQ(brix::test::readText(dir.file("home/logs/S1/logZip.tar.gz")), body);
    const std::string log = commands();
    EXPECT_NE(log.find("TYPE I"), std::string::npos) << log;
    EXPECT_NE(log.find("MKD S1"), std::string::npos) << log;
    EXPECT_NE(log.find("QUIT"), std::string::npos) << log;
}

TEST_F(FtpClientPeerTest, FailuresReturnFalse) {
    ASSERT_TRUE(made);
    ASSERT_GT(peer.port(), 0);
    const std::string source = local.file("file.bin");
    ASSERT_TRUE(brix::test::writeText(source, "data"));
    EXPECT_FALSE(client("wrong").upload(source, "logs/a.bin"));
    EXPECT_FALSE(client().upload(local.file("missing.bin"), "logs/b.bin"));
    EXPECT_FALSE(client().upload("", "logs/c.bin"));
    EXPECT_FALSE(client().upload(source, ""));
    EXPECT_FALSE(std::filesystem::exists(dir.file("home/logs/a.bin")));
    // Only the wrong login reached the server; it ended its session.
    const std::string log = commands();
    EXPECT_NE(log.find("PASS ***"), std::string::npos) << log;
    EXPECT_EQ(log.find("STOR"), std::string::npos) << log;
}

// A failed upload says why: the transfer library's words for a refused
// login or a server that cannot be reached (its own texts for those codes),
// or that the local file cannot be read; never the password.
TEST_F(FtpClientPeerTest, FailuresSayWhy) {
    ASSERT_TRUE(made);
    ASSERT_GT(peer.port(), 0);
    const std::string source = local.file("file.bin");
    ASSERT_TRUE(brix::test::writeText(source, "data"));
    const int nobody = brix::test::unusedLoopbackPort();
    ASSERT_GT(nobody, 0);
    struct Case {
        const char* name;
        FtpClient client;
        std::string local;
        std::string reasonStart;
    };
    const Case cases[] = {
        {"wrong password", client("wrong-pw"), source, curl_easy_strerror(CURLE_LOGIN_DENIED)},
        {"no server", FtpClient({"127.0.0.1:" + std::to_string(nobody), kUser, kPassword}, ""), source,
         curl_easy_strerror(CURLE_COULDNT_CONNECT)},
        {"missing local file", client(), local.file("missing.bin"), "cannot read " + local.file("missing.bin")},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_FALSE(c.client.upload(c.local, "logs/a.bin", &reason)) << c.name;
        EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << c.name << ": " << reason;
        EXPECT_EQ(reason.find(kPassword), std::string::npos) << c.name;
        EXPECT_EQ(reason.find("wrong-pw"), std::string::npos) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("home/logs/a.bin")));
    std::string reason = "untouched";
    EXPECT_TRUE(client().upload(source, "logs/a.bin", &reason));
    EXPECT_EQ(reason, "untouched");
}

// A server that reads an upload of 2 MiB at about 10 KiB a second (above
// the low-speed bound of 1 byte/s for 60 s, so more than three minutes for
// the whole): under a least average rate of 1 MiB a second past a grace of
// half a second the upload fails within seconds with the transfer library's
// words for a time-out; the same upload to a server that reads at the
// loopback's pace arrives whole under the same bound. A stop after half a
// minute keeps the test from hanging where the bound does not hold.
TEST(FtpClientSlowServer, UploadsBelowTheLeastAverageRateEnd) {
    std::string body(2 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    struct Case {
        const char* name;
        const char* readBytesPerSecond;  // empty: as fast as the loopback
        bool ok;
    };
    const Case cases[] = {{"slow reader", "10240", false}, {"fast reader", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brix::test::TempDir dir{"ftp_peer"};
        brix::test::TempDir local{"ftp_local"};
        ASSERT_TRUE(std::filesystem::create_directories(dir.file("home/logs")));
        std::vector<std::string> arguments{dir.file("home"), "robot", "pw"};
        if (c.readBytesPerSecond[0] != '\0') arguments.emplace_back(c.readBytesPerSecond);
        test::LoopbackPeer peer{"rc/src/control/channels/cloud/test/peers/ftp_peer.py", arguments};
        ASSERT_GT(peer.port(), 0);
        const std::string source = local.file("logZip.tar.gz");
        ASSERT_TRUE(brix::test::writeText(source, body));
        const auto late = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const FtpClient client({"127.0.0.1:" + std::to_string(peer.port()), "robot", "pw"}, "",
                               [late] { return std::chrono::steady_clock::now() > late; }, 1024 * 1024,
                               std::chrono::milliseconds(500));
        std::string reason;
        EXPECT_EQ(client.upload(source, "logs/logZip.tar.gz", &reason), c.ok) << reason;
        if (c.ok) {
            EXPECT_EQ(brix::test::readText(dir.file("home/logs/logZip.tar.gz")), body);
        } else {
            EXPECT_EQ(reason.rfind(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), 0), 0u) << reason;
        }
    }
}

// Servers that answer what no FTP server should (peers/ftp_hostile_peer.py):
// a passive reply naming another host sends the file to the control
// connection's host all the same, so a server cannot turn the controller on
// a third machine; a reply line without end and continuation lines without
// end fail at the transfer library's bound of a reply, without the stop; a
// server that never says a word is ended by the stop, or below the least
// average rate past its grace. The stop after half a minute keeps a case
// from hanging where its bound does not hold.
TEST(FtpClientHostileServer, RepliesPastTheirBoundsAndSilenceEndTheSession) {
    brix::test::TempDir local{"ftp_local"};
    const std::string source = local.file("logZip.tar.gz");
    ASSERT_TRUE(brix::test::writeText(source, std::string(4096, 'z')));
    const std::string stopped = curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK);
    const std::string timedOut = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    struct Case {
        const char* mode;
        bool stopOnAccept;      // the connector's stop once the server accepted
        bool rateBound;         // 1 MiB/s past half a second
        bool ok;
        const char* reasonStart;  // null: anything but the stop's and the rate's
    };
    const Case cases[] = {
        {"bounce", false, false, true, nullptr},
        {"endless_line", false, false, false, nullptr},
        {"endless_lines", false, false, false, nullptr},
        {"silent", true, false, false, stopped.c_str()},
        {"silent", false, true, false, timedOut.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.rateBound ? " under the rate bound" : ""));
        test::LoopbackPeer peer{"rc/src/control/channels/cloud/test/peers/ftp_hostile_peer.py", {c.mode}};
        ASSERT_GT(peer.port(), 0);
        std::atomic<bool> accepted{false};
        std::thread watcher([&] { accepted = peer.readLine() == "accepted"; });
        const auto late = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        const FtpClient client(
            {"127.0.0.1:" + std::to_string(peer.port()), "robot", "pw"}, "",
            [&] { return (c.stopOnAccept && accepted.load()) || std::chrono::steady_clock::now() > late; },
            c.rateBound ? 1024 * 1024 : CurlRuntime::kMinAverageBytesPerSecond,
            c.rateBound ? std::chrono::milliseconds(500) : std::chrono::seconds(CurlRuntime::kRateGraceSeconds));
        std::string reason;
        EXPECT_EQ(client.upload(source, "logs/logZip.tar.gz", &reason), c.ok) << reason;
        watcher.join();
        if (c.ok) {
            EXPECT_EQ(peer.readLine(), "data 127.0.0.1 4096");
        } else if (c.reasonStart != nullptr) {
            EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << reason;
        } else {
            EXPECT_EQ(reason.rfind(stopped, 0), std::string::npos) << reason;
            EXPECT_EQ(reason.rfind(timedOut, 0), std::string::npos) << reason;
        }
    }
}

TEST(FtpClientNoServer, EmptyAddressFailsWithoutConnecting) {
    brix::test::TempDir local{"ftp_local"};
    ASSERT_TRUE(brix::test::writeText(local.file("f"), "x"));
    EXPECT_FALSE(FtpClient({"", "u", "p"}, "").upload(local.file("f"), "logs/f"));
}

}  // namespace
}  // namespace rc::control
