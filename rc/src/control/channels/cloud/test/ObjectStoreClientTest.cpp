// The object-store client: its signature and date against values computed
// apart (python3 hmac, hashlib and email.utils), its URLs, and real transfers
// against a loopback https store (peers/object_store_peer.py) that makes its
// own CA, recomputes every signature and keeps what it is sent.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "LoopbackPeer.h"
#include "TempDir.h"
#include "control/channels/cloud/ObjectStoreClient.h"

namespace rc::control {
namespace {

struct SignatureCase {
    const char* name;
    const char* secret;
    const char* verb;
    const char* contentType;
    const char* date;
    const char* bucket;
    const char* key;
    const char* expected;  // python3: base64(hmac.new(secret, text, sha1))
};

TEST(ObjectStoreClientSignature, MatchesAnIndependentHmac) {
    const SignatureCase cases[] = {
        {"put with a content type", "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", "PUT", "text/html",
         "Thu, 17 Nov 2005 18:49:58 GMT", "oss-example", "nelson", "/5a5J7gtQ2QEWSa6K2oDX7CdeRQ="},
        {"get without a content type", "secret", "GET", "", "Sun, 20 Dec 2026 00:00:00 GMT", "bkt",
         "update/v4.3.2.update", "Ary0yoT1tqpuLRzGjSvZ7V4F5Qc="},
        {"key with '#' signed as is", "k", "PUT", "application/octet-stream", "Thu, 01 Jan 1970 00:00:00 GMT", "b",
         "projects_backup/S1/cell#2024-01-02-10_00_00.tar.gz", "HcCGnP2tUUFWwqH9lgAQgLG3fBE="},
        {"empty secret, key with a space", "", "GET", "", "Tue, 29 Feb 2000 00:00:00 GMT", "b", "a b",
         "nd+GEEln7pMVjynmm0HHZWjJxNA="},
    };
    for (const SignatureCase& c : cases) {
        EXPECT_EQ(ObjectStoreClient::signature(c.secret, c.verb, c.contentType, c.date, c.bucket, c.key), c.expected)
            << c.name;
    }
}

TEST(ObjectStoreClientSignature, DateIsRfc1123InGmt) {
    const std::pair<std::time_t, const char*> cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
    };
    for (const auto& [when, expected] : cases) EXPECT_EQ(ObjectStoreClient::httpDate(when), expected) << when;
}

TEST(ObjectStoreClientUrl, VirtualHostedAndCheckedForm) {
    struct Case {
        const char* endpoint;
        const char* bucket;
        const char* key;
        const char* expected;  // empty: refused
    };
    const Case cases[] = {
        {"oss-cn-hangzhou.aliyuncs.com", "bkt", "a/b.tar.gz", "https://bkt.oss-cn-hangzhou.aliyuncs.com/a/b.tar.gz"},
        {"https://oss.example.com/", "bkt", "k", "https://bkt.oss.example.com/k"},
        {"localhost:8443", "b-1", "p/cell#2024 x.tar.gz", "https://b-1.localhost:8443/p/cell%232024%20x.tar.gz"},
        {"http://localhost:8080", "bkt", "k", "http://bkt.localhost:8080/k"},
        {"http://oss.example.com", "bkt", "k", ""},  // clear text only on loopback
        {"", "bkt", "k", ""},
        {"oss.example.com", "", "k", ""},
        {"oss.example.com", "bkt", "", ""},
        {"oss.example.com", "evil.com/x?", "k", ""},    // a bucket cannot change the host
        {"user@oss.example.com", "bkt", "k", ""},     // nor an endpoint add a user
        {"oss.example.com/path", "bkt", "k", ""},
    };
    for (const Case& c : cases) {
        const ObjectStoreClient client({c.endpoint, "id", "secret"}, {});
        EXPECT_EQ(client.url(c.bucket, c.key), c.expected) << c.endpoint << " " << c.bucket << " " << c.key;
    }
}

class ObjectStoreClientPeerTest : public ::testing::Test {
protected:
    static constexpr const char* kBucket = "bkt";
    static constexpr const char* kId = "LTAI-test-id";
    static constexpr const char* kSecret = "test-secret-value";

    brix::test::TempDir dir{"oss_peer"};
    brix::test::TempDir local{"oss_local"};
    test::LoopbackPeer peer{"rc/src/control/channels/cloud/test/peers/object_store_peer.py", {dir.path(), kBucket, kId, kSecret}};

    std::string endpoint() const { return "localhost:" + std::to_string(peer.port()); }
    ObjectStoreClient client(const std::string& secret = kSecret) const {
        return ObjectStoreClient({endpoint(), kId, secret}, {dir.file("ca.pem")});
    }
    std::string requests() const { return brix::test::readText(dir.file("requests.log")); }
    static std::string randomBytes(std::size_t size) {
        std::mt19937 generator(7);
        std::string bytes(size, '\0');
        for (char& b : bytes) b = static_cast<char>(generator() & 0xFF);
        return bytes;
    }
};

TEST_F(ObjectStoreClientPeerTest, DownloadArrivesWhole) {
    ASSERT_GT(peer.port(), 0);
    const std::string body = randomBytes(300 * 1024 + 17);
    ASSERT_TRUE(brix::test::writeText(dir.file("objects/update/v4.3.2.update"), body));
    const std::string target = local.file("v4.3.2.update");
    ASSERT_TRUE(brix::test::writeText(target, "an older, longer file that must be replaced entirely ......"));
    const TransferOutcome outcome = client().get(kBucket, "update/v4.3.2.update", target);
    EXPECT_TRUE(outcome.ok) << outcome.code << " " << outcome.message;
    EXPECT_EQ(brix::test::readText(target), body);
    EXPECT_EQ(requests(), "GET update/v4.3.2.update signed\n");
}

// A failed download never touches the file already at the target: what was
// there stays byte for byte, and no partial file is left beside it.
TEST_F(ObjectStoreClientPeerTest, FailedDownloadsNeverReplaceTheTarget) {
    ASSERT_GT(peer.port(), 0);
    ASSERT_TRUE(brix::test::writeText(dir.file("objects/there"), "object"));
    ASSERT_TRUE(brix::test::writeText(dir.file("objects/elsewhere"), "object"));
    struct Case {
        const char* name;
        std::string secret;
        std::string caFile;
        const char* key;
        const char* code;  // empty: any
    };
    const Case cases[] = {
        {"missing object (404)", kSecret, dir.file("ca.pem"), "missing", "NoSuchKey"},
        {"wrong secret (403)", "not-the-secret", dir.file("ca.pem"), "there", "SignatureDoesNotMatch"},
        {"body cut short", kSecret, dir.file("ca.pem"), "cut/package", ""},
        // Redirects are not followed: not to another object, nor to a file.
        {"redirect to another object (302)", kSecret, dir.file("ca.pem"), "redirect/elsewhere", "HTTP 302"},
        {"redirect to a local file (302)", kSecret, dir.file("ca.pem"), "redirect/file", "HTTP 302"},
        {"server certificate not trusted", kSecret, "", "there", ""},
    };
    for (const Case& c : cases) {
        const std::string target = local.file("target");
        ASSERT_TRUE(brix::test::writeText(target, "stale"));
        const ObjectStoreClient store({endpoint(), kId, c.secret}, {c.caFile});
        const TransferOutcome outcome = store.get(kBucket, c.key, target);
        EXPECT_FALSE(outcome.ok) << c.name;
        if (c.code[0] != '\0') { EXPECT_EQ(outcome.code, c.code) << c.name; }
        EXPECT_EQ(brix::test::readText(target), "stale") << c.name;
        EXPECT_FALSE(std::filesystem::exists(target + ObjectStoreClient::kPartialSuffix)) << c.name;
        const std::string fresh = local.file("fresh");
        EXPECT_FALSE(store.get(kBucket, c.key, fresh).ok) << c.name;
        EXPECT_FALSE(std::filesystem::exists(fresh)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(fresh + ObjectStoreClient::kPartialSuffix)) << c.name;
        EXPECT_EQ(outcome.message.find(c.secret), std::string::npos) << c.name;
    }
    EXPECT_EQ(requests().find("GET elsewhere "), std::string::npos) << requests();
}

// A store that sends without end, announces more than the bound or
// trickles: the download ends (past the bound, or with the stop) as a
// failure that names why, with nothing left at the target or beside it.
TEST_F(ObjectStoreClientPeerTest, DownloadsEndlessOverTheBoundOrStoppedFail) {
    ASSERT_GT(peer.port(), 0);
    struct Case {
        const char* key;
        const char* code;
    };
    const Case cases[] = {
        {"endless/package", "TooLarge"},
        {"huge/package", "TooLarge"},
        {"drip/package", "Stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string target = local.file("target");
        ASSERT_TRUE(brix::test::writeText(target, "stale"));
        // The stop comes once a few bytes have trickled in.
        std::atomic<bool> stop{false};
        ObjectStoreClient::Options options{dir.file("ca.pem"), [&] { return stop.load(); }, 1 << 20};
        const ObjectStoreClient store({endpoint(), kId, kSecret}, options);
        std::thread stopper([&] {
            if (std::string(c.key) != "drip/package") return;
            for (int i = 0; i < 6000 && !std::filesystem::exists(target + ObjectStoreClient::kPartialSuffix); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop = true;
        });
        const TransferOutcome outcome = store.get(kBucket, c.key, target);
        stopper.join();
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code, c.code) << outcome.message;
        EXPECT_EQ(brix::test::readText(target), "stale");
        EXPECT_FALSE(std::filesystem::exists(target + ObjectStoreClient::kPartialSuffix));
    }
}

// A download onto a file system of 72 MiB (a tmpfs of this test's own, in a
// mount namespace of its own) leaves the 64 MiB reserve free: an object of
// 12 MiB, announced, or a body without length or end, fails with NoRoom
// and leaves the target and the free room as they were; one of 2 MiB
// arrives whole.
TEST_F(ObjectStoreClientPeerTest, DownloadsLeaveTheDisksReserveFree) {
    ASSERT_GT(peer.port(), 0);
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const std::string small = local.file("small");
    ASSERT_TRUE(std::filesystem::create_directories(small));
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=72m"), 0) << std::strerror(errno);
    const auto available = [&] {
        struct statvfs fs {};
        return ::statvfs(small.c_str(), &fs) == 0 ? static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize : 0;
    };
    constexpr std::uint64_t kReserve = std::uint64_t{64} << 20;
    ASSERT_EQ(CurlRuntime::kDiskReserveBytes, kReserve);
    const std::string fits = randomBytes(2 << 20);
    ASSERT_TRUE(brix::test::writeText(dir.file("objects/update/fits"), fits));
    ASSERT_TRUE(brix::test::writeText(dir.file("objects/update/big"), randomBytes(12 << 20)));
    struct Case {
        const char* key;
        bool ok;
    };
    const Case cases[] = {{"update/big", false}, {"endless/package", false}, {"update/fits", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string target = small + "/target";
        ASSERT_TRUE(brix::test::writeText(target, "stale"));
        const std::uint64_t before = available();
        ASSERT_GT(before, kReserve);
        const TransferOutcome outcome = client().get(kBucket, c.key, target);
        EXPECT_EQ(outcome.ok, c.ok) << outcome.code << " " << outcome.message;
        EXPECT_FALSE(std::filesystem::exists(target + ObjectStoreClient::kPartialSuffix));
        // Compared whole, printed by size only: the objects are megabytes.
        const std::string arrived = brix::test::readText(target);
        if (c.ok) {
            EXPECT_TRUE(arrived == fits) << arrived.size() << " bytes";
        } else {
            EXPECT_EQ(outcome.code, "NoRoom") << outcome.message;
            EXPECT_TRUE(arrived == "stale") << arrived.size() << " bytes";
            EXPECT_EQ(available(), before);
        }
    }
    EXPECT_EQ(::umount(small.c_str()), 0) << std::strerror(errno);
}

// A store that keeps a download alive above the low-speed bound (1 byte/s
// for 60 s): 400 bytes announced and sent one every 50 ms, or a body of no
// length at 5 bytes a second. Under a least average rate of 1000 bytes a
// second past a grace of half a second both end as the low-speed bound's
// time-out (libcurl's CURLE_OPERATION_TIMEDOUT, 28) instead of after 20 s or
// never, leaving the target as it was; an object sent at the loopback's pace
// under the same bound arrives whole. A stop after half a minute keeps the
// test from hanging where the bound does not hold.
TEST_F(ObjectStoreClientPeerTest, DownloadsBelowTheLeastAverageRateEnd) {
    ASSERT_GT(peer.port(), 0);
    const std::string body = randomBytes(64 * 1024);
    ASSERT_TRUE(brix::test::writeText(dir.file("objects/fast/package"), body));
    struct Case {
        const char* key;
        bool ok;
    };
    const Case cases[] = {{"trickle/package", false}, {"drip/package", false}, {"fast/package", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string target = local.file("target");
        ASSERT_TRUE(brix::test::writeText(target, "stale"));
        const auto late = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        ObjectStoreClient::Options options{dir.file("ca.pem"),
                                           [late] { return std::chrono::steady_clock::now() > late; }};
        options.minAverageBytesPerSecond = 1000;
        options.rateGrace = std::chrono::milliseconds(500);
        const ObjectStoreClient store({endpoint(), kId, kSecret}, options);
        const TransferOutcome outcome = store.get(kBucket, c.key, target);
        EXPECT_EQ(outcome.ok, c.ok) << outcome.code << " " << outcome.message;
        EXPECT_EQ(brix::test::readText(target), c.ok ? body : "stale");
        EXPECT_FALSE(std::filesystem::exists(target + ObjectStoreClient::kPartialSuffix));
        if (!c.ok) {
            EXPECT_EQ(outcome.code, "Transfer 28") << outcome.message;
        }
    }
}

// A store that reads an upload of 2 MiB at about 10 KiB a second (above the
// low-speed bound of 1 byte/s for 60 s, so more than three minutes for the
// whole): under a least average rate of 1 MiB a second past a grace of
// half a second the upload ends as the low-speed bound's time-out (libcurl's
// CURLE_OPERATION_TIMEDOUT, 28) within seconds, and the store keeps nothing;
// the same upload to a store that reads at the loopback's pace arrives
// whole under the same bound. A stop after half a minute keeps the test
// from hanging where the bound does not hold.
TEST_F(ObjectStoreClientPeerTest, UploadsBelowTheLeastAverageRateEnd) {
    ASSERT_GT(peer.port(), 0);
    const std::string body = randomBytes(2 * 1024 * 1024);
    const std::string source = local.file("upload.bin");
    ASSERT_TRUE(brix::test::writeText(source, body));
    struct Case {
        const char* key;
        bool ok;
    };
    const Case cases[] = {{"slow/package", false}, {"fast/package", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto late = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        ObjectStoreClient::Options options{dir.file("ca.pem"),
                                           [late] { return std::chrono::steady_clock::now() > late; }};
        options.minAverageBytesPerSecond = 1024 * 1024;
        options.rateGrace = std::chrono::milliseconds(500);
        const ObjectStoreClient store({endpoint(), kId, kSecret}, options);
        const TransferOutcome outcome = store.put(kBucket, c.key, source);
        EXPECT_EQ(outcome.ok, c.ok) << outcome.code << " " << outcome.message;
        const std::string stored = dir.file(std::string("objects/") + c.key);
        if (c.ok) {
            EXPECT_EQ(brix::test::readText(stored), body);
        } else {
            EXPECT_EQ(outcome.code, "Transfer 28") << outcome.message;
            EXPECT_FALSE(std::filesystem::exists(stored));
        }
    }
}

// A store whose chunked answer ends in trailer lines past the bound of an
// answer's header lines: the download and the upload fail as TooLarge (the
// download leaves the target as it was), and the next transfer still works.
TEST_F(ObjectStoreClientPeerTest, AnswersWithTrailersPastTheBoundFail) {
    ASSERT_GT(peer.port(), 0);
    const std::string target = local.file("target");
    ASSERT_TRUE(brix::test::writeText(target, "stale"));
    const TransferOutcome download = client().get(kBucket, "trailers/package", target);
    EXPECT_FALSE(download.ok);
    EXPECT_EQ(download.code, "TooLarge") << download.message;
    EXPECT_EQ(brix::test::readText(target), "stale");
    EXPECT_FALSE(std::filesystem::exists(target + ObjectStoreClient::kPartialSuffix));

    const std::string source = local.file("upload.bin");
    ASSERT_TRUE(brix::test::writeText(source, "data"));
    const TransferOutcome upload = client().put(kBucket, "trailers/k", source);
    EXPECT_FALSE(upload.ok);
    EXPECT_EQ(upload.code, "TooLarge") << upload.message;

    ASSERT_TRUE(brix::test::writeText(dir.file("objects/there"), "object"));
    EXPECT_TRUE(client().get(kBucket, "there", target).ok);
    EXPECT_EQ(brix::test::readText(target), "object");
}

// A store that refuses with an error text that never ends, sent as fast as
// the socket takes it: the download and the upload end with the store's
// refusal as soon as the text passes what a refusal is read from, instead of
// holding their thread (and the connector's messages) until the stop, which
// comes here only after a minute; an upload's 200 that goes on alike ends,
// as a failure.
TEST_F(ObjectStoreClientPeerTest, AnswersWithEndlessTextsEndAtOnce) {
    ASSERT_GT(peer.port(), 0);
    const auto late = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    const ObjectStoreClient store({endpoint(), kId, kSecret},
                                  {dir.file("ca.pem"), [late] { return std::chrono::steady_clock::now() > late; }});
    const std::string target = local.file("target");
    ASSERT_TRUE(brix::test::writeText(target, "stale"));
    const std::string source = local.file("upload.bin");
    ASSERT_TRUE(brix::test::writeText(source, "data"));
    const TransferOutcome outcomes[] = {store.get(kBucket, "refusing/package", target),
                                        store.put(kBucket, "refusing/k", source)};
    for (const TransferOutcome& outcome : outcomes) {
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code, "InternalError") << outcome.message;
        EXPECT_EQ(outcome.message, "endless refusal");
    }
    EXPECT_EQ(brix::test::readText(target), "stale");
    EXPECT_FALSE(std::filesystem::exists(target + ObjectStoreClient::kPartialSuffix));
    EXPECT_FALSE(std::filesystem::exists(dir.file("objects/refusing/k")));
    const TransferOutcome rambling = store.put(kBucket, "rambling/k", source);
    EXPECT_FALSE(rambling.ok);
    EXPECT_EQ(rambling.code, "TooLarge") << rambling.message;
}

TEST_F(ObjectStoreClientPeerTest, UploadArrivesByteForByte) {
    ASSERT_GT(peer.port(), 0);
    struct Case {
        const char* key;
        std::size_t size;
    };
    const Case cases[] = {
        {"projects_backup/S1/cell#2024-01-02-10_00_00.tar.gz", 200 * 1024 + 3},
        {"logs/S1/empty.tar.gz", 0},
    };
    for (const Case& c : cases) {
        const std::string body = randomBytes(c.size);
        const std::string source = local.file("upload.bin");
        ASSERT_TRUE(brix::test::writeText(source, body));
        const TransferOutcome outcome = client().put(kBucket, c.key, source);
        EXPECT_TRUE(outcome.ok) << c.key << " " << outcome.code << " " << outcome.message;
        EXPECT_EQ(brix::test::readText(dir.file(std::string("objects/") + c.key)), body) << c.key;
    }
    EXPECT_EQ(requests(),
              "PUT projects_backup/S1/cell#2024-01-02-10_00_00.tar.gz signed\nPUT logs/S1/empty.tar.gz signed\n");
}

TEST_F(ObjectStoreClientPeerTest, RefusedUploadsFail) {
    ASSERT_GT(peer.port(), 0);
    const std::string source = local.file("upload.bin");
    ASSERT_TRUE(brix::test::writeText(source, "data"));
    const TransferOutcome wrong = client("not-the-secret").put(kBucket, "k", source);
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.code, "SignatureDoesNotMatch");
    EXPECT_FALSE(std::filesystem::exists(dir.file("objects/k")));
    const TransferOutcome missing = client().put(kBucket, "k", local.file("no-such-file"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.code, "FileOpen");
    EXPECT_EQ(requests(), "PUT k unsigned\n");  // the missing file sent no request
}

}  // namespace
}  // namespace rc::control
