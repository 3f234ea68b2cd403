// The browser server against a real websocket and HTTP client on loopback
// (python3-websocket and the standard HTTP client, peers/web_peer.py): the
// control-flag rules, the replies to requests that cannot become a task and
// the error records they raise (no pause), static files confined to their
// folder, the origin check, the connection and message limits. The request
// path decoding and the origin rule are also checked as plain functions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <list>
#include <mutex>
#include <sstream>

#include "LoopbackSockets.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/StringShellHelpers.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/channels/remote/web/HttpServerPlugin.h"
#include "control/channels/remote/web/WebServer.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/manage/ManageRequest.h"

namespace rc::control {
namespace {

// A registered task whose request is refused when it carries "fail".
class ProbeTask : public TaskHelp<99, 1> {
public:
    std::string getDescribe() override { return "probe"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<ProbeTask>(*this); }
    void fromString(const std::string& text) override {
        Task::fromString(text);
        if (text.find("\"fail\"") != std::string::npos) throw std::logic_error("probe refused");
    }
};

// A task that reads its request as the management tasks do (the header,
// then "req" through ManageRequest) and answers with what it read.
class ProbeReadTask : public TaskHelp<99, 2> {
public:
    std::string getDescribe() override { return "probeRead"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<ProbeReadTask>(*this); }
    void fromString(const std::string& text) override {
        const RequestHeader header = parseRequestHeader(text);
        const ManageRequest req(text);
        std::string readPath = req.text("path");
        std::string readContent = req.text("content");
        const std::int32_t readCount = req.int32("count");
        applyRequestHeader(header);
        path = std::move(readPath);
        content = std::move(readContent);
        count = readCount;
    }
    std::string toString() override {
        return withReplyKeys(Task::toString(), ",\"path\":" + jsonQuote(path) + ",\"content\":" + jsonQuote(content) +
                                                   ",\"count\":" + std::to_string(count));
    }
    std::string path;
    std::string content;
    std::int32_t count = 0;
};

// A motion task that records the source it was submitted with (the
// service stamps it before the task's check).
std::atomic<int> g_probe_move_source{-1};
class ProbeMoveTask : public TaskHelp<wireOf(TaskFamily::kMotion), 99> {
public:
    std::string getDescribe() override { return "probeMove"; }
    std::shared_ptr<Task> copy() override { return std::make_shared<ProbeMoveTask>(*this); }
    bool checkValid() override {
        g_probe_move_source = source.load();
        return true;
    }
};

// Runs one scenario of the peer and returns its JSON report.
rapidjson::Document runPeer(const std::string& scenario, unsigned port) {
    const std::string command = std::string(BRIX_PYTHON3) + " " + BRIX_SOURCE_DIR +
                                "/rc/src/control/channels/remote/test/peers/web_peer.py " + scenario + " " +
                                std::to_string(port) + " 2>&1";
    std::string out;
    EXPECT_EQ(rc::control::runProgram({"/bin/sh", "-c", command}, out), 0) << out;
    rapidjson::Document doc;
    doc.Parse(out.c_str());
    EXPECT_FALSE(doc.HasParseError()) << out;
    return doc;
}

using rc::control::test::drainErrors;

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        drainErrors();
        FileSystem::getInstance()->setParentPath(home_.path());
        TaskBeanFactory::registerTask<ProbeTask>("probe");
        TaskBeanFactory::registerTask<ProbeMoveTask>("probeMove");
        TaskBeanFactory::registerTask<ProbeReadTask>("probeRead");
    }
    void TearDown() override {
        if (server_) server_->stop();
        server_.reset();
        TaskBeanFactory::s_task_map.erase("probe");
        TaskBeanFactory::s_task_map.erase("probeMove");
        TaskBeanFactory::s_task_map.erase("probeRead");
        GlobalValue::s_state_robot = 0;
        drainErrors();
    }
    // A server on a free port of its own choice.
    WebServer& start(WebServerOptions options = WebServerOptions()) {
        options.port = 0;
        server_ = std::make_unique<WebServer>(options);
        server_->run();
        EXPECT_TRUE(server_->waitListening(10000));
        return *server_;
    }

    brix::test::TempDir home_{"brix-web"};
    std::unique_ptr<WebServer> server_;
};

TEST(WebServerPaths, RequestPathsDecodeLikeAFormAndStopAtTheQuery) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/index.html", "/index.html"},
        {"/two%20words.txt", "/two words.txt"},
        {"/two+words.txt", "/two words.txt"},
        {"/a%2Fb", "/a/b"},
        {"/a%2fb", "/a/b"},
        {"/page.html?x=1&y=%20", "/page.html"},
        {"/100%", "/100%"},
        {"/bad%G1", "/bad%G1"},
        {"/end%4", "/end%4"},
    };
    for (const Case& c : cases) EXPECT_EQ(WebServer::urlDecode(c.in), c.out) << c.in;
    EXPECT_EQ(WebServer::urlEncode("a b/c~d_e-f.g"), "a+b%2Fc~d_e-f.g");
    EXPECT_EQ(WebServer::urlDecode(WebServer::urlEncode("x y%z/\xC3\xA9")), "x y%z/\xC3\xA9");
}

TEST(WebServerOrigins, AnOriginIsAcceptedOnlyFromTheRequestsOwnHostOrTheList) {
    const std::vector<std::string> listed = {"https://Panel.Example:9000"};
    struct Case {
        const char* origin;
        const char* host;
        bool accepted;
    };
    // The machine is called "Robot".
    const Case cases[] = {
        {"", "10.0.0.5:7000", true},                        // apps, curl: no Origin
        {"", "evil.example:7000", true},
        {"http://10.0.0.5", "10.0.0.5:7000", true},         // the page the controller served
        {"http://10.0.0.5:8080", "10.0.0.5:7000", true},    // another port of the same host
        {"http://ROBOT.local", "robot.local:7000", true},   // host names without regard to case
        {"http://robot", "Robot:7000", true},
        {"http://localhost", "localhost:7000", true},
        {"http://[::1]:3000", "[::1]:7000", true},
        {"http://evil.example", "10.0.0.5:7000", false},
        {"http://10.0.0.5.evil.example", "10.0.0.5:7000", false},
        {"null", "10.0.0.5:7000", false},
        {"10.0.0.5", "10.0.0.5:7000", false},               // no scheme: no host to compare
        {"https://panel.example:9000", "10.0.0.5:7000", true},  // listed
        {"https://panel.example:9001", "10.0.0.5:7000", false},
        // A page under a name that someone else's DNS points at this
        // machine: its Origin and Host agree, and neither is ours.
        {"http://evil.example", "evil.example:7000", false},
        {"http://evil.example:7000", "evil.example:7000", false},
        {"http://robot.example", "robot.example:7000", false},
        {"http://robot.local.example", "robot.local.example:7000", false},
        {"http://10.0.0.5.nip.example", "10.0.0.5.nip.example:7000", false},
        {"http://[::1]", "[::1", false},                    // not an address literal
        {"http://x", "", false},
        // Listed origins name hosts that are ours.
        {"https://panel.example:9000", "panel.example:7000", true},
        {"http://panel.example", "panel.example:7000", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebServer::originAccepted(c.origin, c.host, listed, "Robot"), c.accepted)
            << c.origin << " / " << c.host;
    }
    EXPECT_TRUE(WebServer::originAccepted("null", "10.0.0.5", {"null"}, "robot"));
    EXPECT_FALSE(WebServer::originAccepted("null", "x", {"null"}, "robot"));
    // Without a name the machine's own is used.
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_TRUE(WebServer::originAccepted(std::string("http://") + name, std::string(name) + ":7000", {}));
}

TEST_F(WebServerTest, ControlGoesToTheLoneClientAndMovesOnlyByPreemption) {
    const rapidjson::Document seen = runPeer("control", start().port());
    EXPECT_FALSE(seen["a_first"].GetBool());  // registered by this very request
    EXPECT_TRUE(seen["a_second"].GetBool());
    EXPECT_FALSE(seen["b_first"].GetBool());
    EXPECT_FALSE(seen["b_second"].GetBool());
    EXPECT_TRUE(seen["b_after_preempt"].GetBool());
    EXPECT_FALSE(seen["a_after_preempt"].GetBool());
    // After B closed, A alone: the reply that gives it control still shows
    // the flag as it was, the following one true.
    const rapidjson::Value& flags = seen["a_alone_flags"];
    ASSERT_GE(flags.Size(), 2u);
    EXPECT_TRUE(flags[flags.Size() - 1].GetBool());
    for (rapidjson::SizeType i = 0; i + 1 < flags.Size(); ++i) EXPECT_FALSE(flags[i].GetBool());
    EXPECT_FALSE(seen["a_after_unregistered_preempt"].GetBool());
}

TEST_F(WebServerTest, RequestsThatCannotBecomeATaskGetAnErrorReplyAndNeverPause) {
    const rapidjson::Document seen = runPeer("refusals", start().port());
    struct Case {
        const char* key;
        int id;
        const char* task;
        const char* error;
    };
    const Case cases[] = {
        {"not_json", 0, "", "Task parse error"},
        {"no_task", 0, "", "Task parse error"},
        {"unknown", 41, "noSuchTask", "Task undefined"},
        {"parse_error", 42, "probe", "Task parse error"},
    };
    for (const Case& c : cases) {
        const rapidjson::Value& reply = seen[c.key];
        EXPECT_EQ(reply["id"].GetInt(), c.id) << c.key;
        EXPECT_STREQ(reply["task"].GetString(), c.task) << c.key;
        EXPECT_FALSE(reply["res"]["success"].GetBool()) << c.key;
        EXPECT_STREQ(reply["res"]["error"].GetString(), c.error) << c.key;
    }
    // Submitted with "ret": true and refused by the task service (no
    // dispatcher in this test): the task's own result comes back.
    const rapidjson::Value& ret = seen["ret_reply"];
    EXPECT_EQ(ret["id"].GetInt(), 43);
    EXPECT_STREQ(ret["task"].GetString(), "probe");
    EXPECT_FALSE(ret["res"]["success"].GetBool());
    EXPECT_STREQ(seen["after_ret_1"].GetString(), "update");

    // One record per refused task request, each kept for the user without a
    // reaction on the robot; a request the task's reader refused carries the
    // reader's reason (the probe's own text).
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].code, 0u);
    EXPECT_STREQ(errors[0].message, "Task undefined");
    EXPECT_STREQ(errors[0].detail, "noSuchTask");
    EXPECT_STREQ(errors[1].message, "Task parse error");
    EXPECT_STREQ(errors[1].detail, "probe refused");
    for (const RCError& e : errors) {
        EXPECT_EQ(e.event, RCError::NONE) << e.message;
        EXPECT_TRUE(e.record);
    }
}

// The server parses a request once and its task reads its fields from that
// document: every field whole (a megabyte of text that needs escapes, a
// name's first occurrence when it is given twice, escapes and a zero
// character read as JSON reads them), a field of the wrong kind refused, and
// the reply valid UTF-8 where the request was not. No dispatcher here: the
// service ends each task Illegal, and the task's own reply comes back.
TEST_F(WebServerTest, ATaskReadsItsWholeRequestFromTheDocumentTheServerParsed) {
    const rapidjson::Document seen = runPeer("readers", start().port());
    ASSERT_TRUE(seen.IsObject());
    const auto reply = [](int id, const std::string& fields) {
        return R"({"id":)" + std::to_string(id) + R"(,"task":"probeRead","res":{"success":false,"error":"")" + fields +
               "}}";
    };
    const auto refused = [](int id) {
        return R"({"id":)" + std::to_string(id) + R"(,"task":"probeRead","res":{"success":false,"error":"Task parse error"}})";
    };
    // The peer's unit a"b\<LF><TAB>é/ as a JSON string carries it.
    std::string large;
    for (int i = 0; i < (1 << 17); ++i) large += "ab\\\"\\\\\\n\\t\xC3\xA9/";
    struct Case {
        const char* key;
        std::string reply;
    };
    const Case cases[] = {
        {"small", reply(5, R"(,"path":"/a","content":"x","count":3)")},
        {"large", reply(6, R"(,"path":"/big","content":")" + large + R"(","count":-2)")},
        {"first_of_twice", reply(7, R"(,"path":"/first","content":"","count":0)")},
        {"escaped", reply(9, ",\"path\":\"\xC3\xA9\\n\",\"content\":\"\xF0\x9F\x98\x80\\u0000z\",\"count\":0")},
        {"not_a_text", refused(10)},
        {"no_req", refused(11)},
        {"not_utf8", reply(12, ",\"path\":\"/\xEF\xBF\xBD\",\"content\":\"\xEF\xBF\xBD\",\"count\":0")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(seen.HasMember(c.key) && seen[c.key].IsString()) << c.key;
        const std::string got(seen[c.key].GetString(), seen[c.key].GetStringLength());
        EXPECT_TRUE(got == c.reply) << c.key << ": " << got.substr(0, 300) << " (" << got.size() << " bytes, "
                                    << c.reply.size() << " expected)";
    }
}

TEST_F(WebServerTest, StaticFilesComeFromTheInterfaceFolderOnly) {
    const std::string dist = home_.file("run/dist");
    ASSERT_TRUE(brix::test::writeText(dist + "/index.html", "<index>"));
    ASSERT_TRUE(brix::test::writeText(dist + "/a.svg", "<svg/>"));
    ASSERT_TRUE(brix::test::writeText(dist + "/page.html", "page"));
    ASSERT_TRUE(brix::test::writeText(dist + "/two words.txt", "spaced"));
    ASSERT_TRUE(brix::test::writeText(dist + "/sub/inner.txt", "inner"));
    ASSERT_TRUE(brix::test::writeText(home_.file("run/secret.txt"), "secret"));
    ASSERT_TRUE(brix::test::writeText(home_.file("secret.txt"), "secret"));
    ASSERT_EQ(symlink(home_.file("secret.txt").c_str(), (dist + "/outside.txt").c_str()), 0);
    // The start-up's links into the folder serve what they lead to; a link
    // it did not make, or one below them that leads out, serves nothing.
    ASSERT_TRUE(brix::test::writeText(home_.file("plugins_custom/pal/ui.js"), "plugin"));
    ASSERT_TRUE(brix::test::writeText(home_.file("project/p/workcell/mesh/arm.stl"), "mesh"));
    ASSERT_TRUE(brix::test::writeText(home_.file("dist_resource/r.png"), "resource"));
    ASSERT_EQ(symlink(home_.file("plugins_custom").c_str(), (dist + "/plugins_custom").c_str()), 0);
    ASSERT_EQ(symlink(home_.file("project/p/workcell/mesh/").c_str(), (dist + "/mesh").c_str()), 0);
    ASSERT_EQ(symlink(home_.file("dist_resource/").c_str(), (dist + "/dist_resource").c_str()), 0);
    ASSERT_EQ(symlink(home_.file("secret.txt").c_str(), home_.file("plugins_custom/leak.txt").c_str()), 0);
    ASSERT_EQ(symlink(home_.path().c_str(), (dist + "/elsewhere").c_str()), 0);

    const rapidjson::Document seen = runPeer("files", start().port());
    struct Case {
        const char* path;
        const char* body;
        bool svg;
    };
    const Case cases[] = {
        {"/", "<index>", false},
        {"/a.svg", "<svg/>", true},
        {"/page.html?x=1", "page", false},
        {"/two%20words.txt", "spaced", false},
        {"/two+words.txt", "spaced", false},
        {"/../secret.txt", "", false},
        {"/sub/../../secret.txt", "", false},
        {"/missing.txt", "", false},
        {"/outside.txt", "", false},  // a link that leads out of the folder
        {"/sub", "", false},          // a folder
        {"/plugins_custom/pal/ui.js", "plugin", false},
        {"/mesh/arm.stl", "mesh", false},
        {"/dist_resource/r.png", "resource", false},
        {"/plugins_custom/leak.txt", "", false},
        {"/plugins_custom/../secret.txt", "", false},
        {"/elsewhere/secret.txt", "", false},
    };
    for (const Case& c : cases) {
        const rapidjson::Value& r = seen[c.path];
        EXPECT_EQ(r["status"].GetInt(), *c.body != '\0' ? 200 : 404) << c.path;
        EXPECT_STREQ(r["body"].GetString(), c.body) << c.path;
        if (c.svg) {
            EXPECT_STREQ(r["type"].GetString(), "image/svg+xml") << c.path;
        } else {
            EXPECT_TRUE(r["type"].IsNull()) << c.path;
        }
    }
}

TEST_F(WebServerTest, HandshakesFromAForeignPageAreRefused) {
    WebServerOptions options;
    options.allowedOrigins = {"https://panel.example:9000"};
    const rapidjson::Document seen = runPeer("origins", start(options).port());
    struct Case {
        const char* key;
        int status;
    };
    const Case cases[] = {{"none", 101},   {"same_host", 101}, {"same_host_case", 101}, {"foreign", 403},
                          {"null", 403},   {"listed", 101},    {"no_scheme", 403}};
    for (const Case& c : cases) {
        ASSERT_TRUE(seen[c.key].IsInt()) << c.key;
        EXPECT_EQ(seen[c.key].GetInt(), c.status) << c.key;
    }
}

TEST_F(WebServerTest, ConnectionsAndMessagesAreBounded) {
    WebServerOptions options;
    options.maxConnections = 3;
    options.maxMessageBytes = 1024;
    const rapidjson::Document seen = runPeer("limits", start(options).port());
    EXPECT_STREQ(seen["fourth"].GetString(), "refused");
    EXPECT_STREQ(seen["after_close"].GetString(), "update");
    EXPECT_STREQ(seen["oversize"].GetString(), "03f1");  // close code 1009: message too big
}

// A started server, stopped when released; its port through `port`.
using Started = std::shared_ptr<void>;

Started startWebServer(std::uint16_t& port) {
    WebServerOptions options;
    options.port = 0;
    auto server = std::shared_ptr<WebServer>(new WebServer(options), [](WebServer* s) {
        s->stop();
        delete s;
    });
    server->run();
    if (server->waitListening(10000)) port = server->port();
    return server;
}

Started startUploadServer(std::uint16_t& port, const std::string& home) {
    HttpUploadOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.home = home;
    auto server = std::shared_ptr<HttpServerPlugin>(new HttpServerPlugin(options), [](HttpServerPlugin* s) {
        s->stop();
        delete s;
    });
    server->run();
    if (server->waitListening(10000)) port = server->port();
    return server;
}

// A program the controller starts (a shell helper) inherits neither the
// listener of a browser port (websocket or upload) nor a connection it
// took: one that outlived the controller would hold the port against its
// restart.
TEST_F(WebServerTest, TheBrowserPortsSocketsStayOutOfTheProgramsTheControllerStarts) {
    struct Case {
        const char* name;
        std::function<Started(std::uint16_t&)> start;
    };
    const Case cases[] = {
        {"websocket", startWebServer},
        {"upload", [&](std::uint16_t& port) { return startUploadServer(port, home_.path()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t port = 0;
        const Started server = c.start(port);
        ASSERT_NE(port, 0);
        loopback::Fd client = loopback::connectTo(port);
        ASSERT_GE(client.get(), 0);
        // The listener and the connection, which is marked once the server
        // has it (the library accepts it first), well within the time the
        // server gives a silent newcomer.
        ASSERT_TRUE(loopback::waitFor([&] { return loopback::socketsOnPort(port).open == 2; },
                                      std::chrono::milliseconds(10000)));
        const bool kept = loopback::waitFor([&] { return loopback::socketsOnPort(port).inherited == 0; },
                                            std::chrono::milliseconds(2000));
        const loopback::PortSockets seen = loopback::socketsOnPort(port);
        EXPECT_TRUE(kept) << seen.open << " sockets on the port, " << seen.inherited << " of them inherited";
    }
}

// A websocket client on plain sockets: the opening handshake with the key
// of RFC 6455's example, then a masked ping answered by a pong, so that the
// server holds the connection as open. Empty when any step fails.
loopback::Fd openWebsocket(std::uint16_t port) {
    loopback::Fd fd = loopback::connectTo(port);
    if (fd.get() < 0) return fd;
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const unsigned char ping[] = {0x89, 0x80, 0x01, 0x02, 0x03, 0x04};
    std::string seen;
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return loopback::Fd();
    // The handshake's answer (RFC 6455, 1.3: the accept value of that key),
    // then the pong: 0x8A with no payload.
    bool pinged = false;
    const auto end = loopback::Clock::now() + std::chrono::seconds(10);
    while (loopback::Clock::now() < end && seen.size() < 4096) {
        std::string part;
        if (loopback::receiveWithin(fd.get(), part, std::chrono::milliseconds(100)) == 0) break;
        seen += part;
        const std::size_t head = seen.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        if (seen.compare(0, 12, "HTTP/1.1 101") != 0 ||
            seen.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") == std::string::npos)
            break;
        if (!pinged) {
            pinged = ::send(fd.get(), ping, sizeof ping, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ping);
            if (!pinged) break;
        }
        if (seen.size() < head + 4 + 2) continue;
        if (seen.compare(head + 4, 2, "\x8a\x00", 2) == 0) return fd;
        break;
    }
    ADD_FAILURE() << "no websocket opened on port " << port << "; seen: " << seen;
    return loopback::Fd();
}

// What the peer sends, until `bytes` have come or it closes its side
// (bounded).
std::string readAtLeast(int fd, std::size_t bytes) {
    std::string all;
    const auto end = loopback::Clock::now() + std::chrono::seconds(10);
    while (loopback::Clock::now() < end && all.size() < bytes) {
        std::string part;
        const int n = loopback::receiveWithin(fd, part, std::chrono::milliseconds(100));
        if (n == 0) break;
        all += part;
    }
    return all;
}

// The stop says "going away" (close code 1001, RFC 6455 7.4.1) to every
// open connection before the loop ends, however many there are, and the
// port takes no connection after it.
TEST_F(WebServerTest, AStopClosesEveryOpenConnectionWithGoingAwayAndThePort) {
    for (const int open : {0, 1, 3}) {
        SCOPED_TRACE(open);
        WebServer& server = start();
        const std::uint16_t port = server.port();
        std::vector<loopback::Fd> clients;
        for (int i = 0; i < open; ++i) clients.push_back(openWebsocket(port));
        server.stop();
        for (const loopback::Fd& client : clients) {
            ASSERT_GE(client.get(), 0);
            // A close frame from the server is unmasked: 0x88, its length,
            // then the code in network order.
            const std::string frames = readAtLeast(client.get(), 4);
            ASSERT_GE(frames.size(), 4u) << "no close frame";
            EXPECT_EQ(static_cast<unsigned char>(frames[0]), 0x88);
            EXPECT_GE(static_cast<unsigned char>(frames[1]), 2);
            EXPECT_EQ(static_cast<unsigned char>(frames[2]) * 256 + static_cast<unsigned char>(frames[3]), 1001);
        }
        EXPECT_LT(loopback::connectTo(port).get(), 0) << "the port still accepts";
        server_.reset();
    }
}

// A stop that comes before the server's loop has started (a controller
// stopped while it starts) leaves the port closed all the same.
TEST_F(WebServerTest, AStopBeforeTheLoopRunsClosesThePort) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        WebServerOptions options;
        options.port = 0;
        server_ = std::make_unique<WebServer>(options);
        server_->run();
        server_->stop();
        const std::uint16_t port = server_->port();
        if (port == 0) continue;  // stopped before it bound: nothing to close
        EXPECT_LT(loopback::connectTo(port).get(), 0) << "the port still accepts";
        server_.reset();
    }
}

// What the stop itself cancels is no failure: a peer held open while the
// server stops gets its close frame and leaves no fail line in the output.
// A handshake a peer breaks or one refused for its origin still leaves one.
TEST_F(WebServerTest, AStopLogsNoFailureOfItsOwnWhileABadHandshakeStillDoes) {
    {
        WebServer& server = start();
        const unsigned port = server.port();
        // The peer's "ping" sets the counter to 0: then its connection is open.
        GlobalValue::s_heartbeat_pad_count.store(1);
        rapidjson::Document seen;
        std::thread peer([&] { seen = runPeer("held", port); });
        const bool heard = loopback::waitFor([] { return GlobalValue::s_heartbeat_pad_count.load() == 0; },
                                             std::chrono::milliseconds(30000));
        testing::internal::CaptureStdout();
        server.stop();
        const std::string output = testing::internal::GetCapturedStdout();
        peer.join();
        ASSERT_TRUE(heard) << "the peer's connection never opened";
        ASSERT_TRUE(seen.IsObject() && seen.HasMember("close"));
        EXPECT_STREQ(seen["close"].GetString(), "03e9");  // 1001, going away
        EXPECT_EQ(output.find("Fail handler"), std::string::npos) << output;
        server_.reset();
    }
    struct Case {
        const char* name;
        const char* headers;  // after the request line and the Host header
        const char* status;
    };
    const Case cases[] = {
        {"no key", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n", "HTTP/1.1 400"},
        {"foreign origin",
         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n",
         "HTTP/1.1 403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebServer& server = start();
        const std::uint16_t port = server.port();
        testing::internal::CaptureStdout();
        std::string answer;
        {
            loopback::Fd client = loopback::connectTo(port);
            const std::string request =
                "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + c.headers + "\r\n";
            if (client.get() >= 0 &&
                ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(request.size())) {
                // The server fails the handshake before it lets the socket go.
                const auto end = loopback::Clock::now() + std::chrono::seconds(10);
                while (loopback::Clock::now() < end && answer.size() < 4096) {
                    std::string part;
                    const int n = loopback::receiveWithin(client.get(), part, std::chrono::milliseconds(100));
                    if (n == 0) break;
                    answer += part;
                }
            }
        }
        server.stop();
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answer.compare(0, 12, c.status), 0) << answer;
        EXPECT_NE(output.find("Fail handler: "), std::string::npos) << output;
        server_.reset();
    }
}

TEST_F(WebServerTest, APortInUseLeavesTheServerClosedAndTheOtherServing) {
    WebServer& first = start();
    WebServerOptions options;
    options.port = first.port();
    WebServer second(options);
    second.run();
    EXPECT_FALSE(second.waitListening(10000));
    second.stop();
    const rapidjson::Document seen = runPeer("refusals", first.port());
    EXPECT_STREQ(seen["after_ret_1"].GetString(), "update");
}

// The app's port takes motion tasks only once the robot is at least
// powered off (state 4), and submits what it takes with the app's source;
// the browser ports take them in any state.
TEST_F(WebServerTest, TheAppPortDropsMotionBeforePoweroffAndSubmitsWithItsSource) {
    struct Case {
        bool appPort;
        int robotState;
        bool submitted;
        int source;         // -1: never submitted
    };
    const Case cases[] = {
        {true, 3, false, -1},
        {true, 0, false, -1},
        {true, 4, true, Task::AppWebsocket},
        {true, 6, true, Task::AppWebsocket},
        {false, 3, true, Task::WebUI},
    };
    for (const Case& c : cases) {
        WebServerOptions options;
        options.appPort = c.appPort;
        options.source = c.appPort ? Task::AppWebsocket : Task::WebUI;
        GlobalValue::s_state_robot = c.robotState;
        g_probe_move_source = -1;
        const rapidjson::Document seen = runPeer("motion", start(options).port());
        const rapidjson::Value& answers = seen["answers"];
        ASSERT_EQ(answers.Size(), c.submitted ? 2u : 1u) << c.appPort << " " << c.robotState;
        if (c.submitted) { EXPECT_STREQ(answers[0].GetString(), "probeMove"); }
        EXPECT_STREQ(answers[answers.Size() - 1].GetString(), "update");
        EXPECT_EQ(g_probe_move_source.load(), c.source) << c.appPort << " " << c.robotState;
        server_->stop();
        server_.reset();
    }
}

TEST_F(WebServerTest, ErrorsAndLogLinesGoToRegisteredConnectionsAndTheLogListEmpties) {
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        RCError::s_error_queue.clear();
        RCError e;
        e.code = 0x00030007u;
        std::snprintf(e.message, sizeof e.message, "%s", "Move failed");
        std::snprintf(e.suggestion, sizeof e.suggestion, "%s", "web");
        RCError::s_error_queue.push_back(e);
    }
    std::mutex logMutex;
    std::list<std::string> logLines = {"line one", "line two"};
    WebLogSource::s_mutex = &logMutex;
    WebLogSource::s_list = &logLines;
    std::ostringstream uiLog;
    auto uiLogger = std::make_shared<spdlog::logger>("ui_logger", std::make_shared<spdlog::sinks::ostream_sink_mt>(uiLog));
    uiLogger->set_pattern("%v");
    spdlog::register_logger(uiLogger);
    TCPServerState::port2000connected = 0;
    TCPServerState::disconnectPort2000 = false;

    const rapidjson::Document seen = runPeer("errors", start().port());
    const rapidjson::Value& first = seen["a_first"];
    ASSERT_EQ(first.Size(), 2u);
    EXPECT_STREQ(first[0]["task"].GetString(), "getErrorList");
    ASSERT_EQ(first[0]["list"].Size(), 1u);
    EXPECT_STREQ(first[0]["list"][0].GetString(), "[0x00030007]Move failed:web");
    EXPECT_STREQ(first[1]["task"].GetString(), "Log2UI");
    ASSERT_EQ(first[1]["logs"].Size(), 2u);
    EXPECT_STREQ(first[1]["logs"][1].GetString(), "line two");
    EXPECT_STREQ(seen["b_next"].GetString(), "update");
    EXPECT_STREQ(seen["a_second"].GetString(), "getErrorList");
    EXPECT_STREQ(seen["a_after"].GetString(), "update");
    EXPECT_STREQ(seen["b_last"].GetString(), "tcpInfo");
    EXPECT_TRUE(logLines.empty());
    // Only the texts of "info", in order, each one line (a line end inside
    // cannot start a line of its own); a disconnect of a port without a
    // client sets nothing.
    uiLogger->flush();
    EXPECT_EQ(uiLog.str(), "first line\nsecond line\nthird  [pop]line ends\n");
    EXPECT_FALSE(TCPServerState::disconnectPort2000.load());

    spdlog::drop("ui_logger");
    WebLogSource::s_mutex = nullptr;
    WebLogSource::s_list = nullptr;
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    RCError::s_error_queue.clear();
}

}  // namespace
}  // namespace rc::control
