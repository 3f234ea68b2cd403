// The upload server's connection places against plain sockets and curl on
// loopback, with a few places so that filling them is cheap: a newcomer
// takes the place of a connection whose first head is stalled (idle or
// trickled), waits for a place held by connections that did send a
// request, and is refused with 503 when the places stay busy; a head that
// is trickled longer than 5 s loses its connection while one that comes
// in time is answered; a stop ends while peers trickle; the kernel queues
// a burst of as many connects as the server takes at once.
//
// Times are wall times with generous upper bounds (a loaded machine); the
// lower bounds are the server's own time-outs, which nothing shortens.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSockets.h"
#include "TempDir.h"
#include "control/base/StringShellHelpers.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/channels/remote/web/HttpServerPlugin.h"
#include "control/task/TaskRefusal.h"

namespace rc::control {
namespace {

using brix::test::readText;
using brix::test::TempDir;
using brix::test::writeText;
using loopback::Clock;
using loopback::connectTo;
using loopback::Fd;
using loopback::secondsSince;
using std::chrono::milliseconds;

// What curl saw: the status code and the body.
struct PlacesReply {
    int status = 0;
    std::string body;
    double seconds = 0;
};

using brix::test::closedWithin;
using brix::test::sendAll;

// Still connected: nothing ended within `limit`.
bool standsFor(int fd, milliseconds limit) { return !closedWithin(fd, limit); }

// A peer that sends `text` one byte every `every`, from its own thread,
// until it is done or told to stop.
class Trickler {
public:
    Trickler(std::uint16_t port, std::string text, milliseconds every)
        : fd_(connectTo(port)), thread_([this, text, every] {
              for (char c : text) {
                  if (stop_.wait_for(milliseconds(every)) != std::future_status::timeout) return;
                  if (::send(fd_.get(), &c, 1, MSG_NOSIGNAL) != 1) return;
              }
          }) {}
    ~Trickler() {
        promise_.set_value();
        thread_.join();
    }
    int fd() const { return fd_.get(); }

private:
    Fd fd_;
    std::promise<void> promise_;
    std::shared_future<void> stop_{promise_.get_future().share()};
    std::thread thread_;
};

// The records raised since the last look: one refusal of the upload
// command that gives `why`.
void expectRefusalRecord(const char* why) {
    const std::vector<RCError> raised = test::drainErrors();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, (TaskRefusal::kCategory << 16) | TaskRefusal::kNumber);
    EXPECT_EQ(std::string(raised[0].detail), std::string("The upload failed: ") + why + " (upload)");
}

class HttpUploadPlacesTest : public ::testing::Test {
protected:
    static constexpr std::size_t kPlaces = 4;

    void SetUp() override {
        HttpUploadOptions options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.home = home_.path();
        options.maxConnections = kPlaces;
        server_ = std::make_unique<HttpServerPlugin>(options);
        server_->run();
        ASSERT_TRUE(server_->waitListening(10000));
        ASSERT_TRUE(writeText(scratch_.file("payload.txt"), "payload"));
    }

    std::uint16_t port() const { return server_->port(); }

    // A curl upload of the payload to run/dist/<name>.
    PlacesReply upload(const std::string& name) const {
        const auto start = Clock::now();
        const std::string command = "curl -s --max-time 60 -o - -w '\\n%{http_code}' -F file=@" +
                                    scratch_.file("payload.txt") + " -F target=run/dist/ -F fileName=" + name +
                                    " -F unpack=false http://127.0.0.1:" + std::to_string(port()) + "/upload";
        std::string out;
        (void)rc::control::runProgram({"/bin/sh", "-c", command}, out);
        PlacesReply reply;
        reply.seconds = secondsSince(start);
        const std::size_t cut = out.rfind('\n');
        if (cut == std::string::npos) return reply;
        reply.body = out.substr(0, cut);
        reply.status = std::atoi(out.c_str() + cut + 1);
        return reply;
    }

    // A connection that has had its answer to one OPTIONS and stays open.
    Fd answeredConnection() const {
        Fd fd = connectTo(port());
        EXPECT_TRUE(sendAll(fd.get(), "OPTIONS /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        std::string seen;
        const auto end = Clock::now() + milliseconds(10000);
        while (seen.find("done") == std::string::npos && Clock::now() < end) {
            std::string more;
            if (loopback::receiveWithin(fd.get(), more, milliseconds(100)) > 0) seen += more;
        }
        EXPECT_NE(seen.find("200"), std::string::npos) << seen;
        return fd;
    }

    TempDir home_{"places_home"};
    TempDir scratch_{"places_scratch"};
    std::unique_ptr<HttpServerPlugin> server_;
};

TEST_F(HttpUploadPlacesTest, ANewcomerTakesThePlaceOfAStalledFirstHead) {
    // Two that say nothing and two that trickle a head that never ends:
    // every place taken, none of them by a real request.
    std::vector<Fd> idle;
    for (int i = 0; i < 2; ++i) idle.push_back(connectTo(port()));
    Trickler first(port(), "POST /upload HTTP/1.1\r\nHost: x\r\n", milliseconds(400));
    Trickler second(port(), "POST /upload HTTP/1.1\r\nHost: x\r\n", milliseconds(400));
    std::this_thread::sleep_for(milliseconds(1200));
    // Well before any of them runs into the 5 s of idling or of a head.
    const PlacesReply reply = upload("first.txt");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "done");
    EXPECT_EQ(readText(home_.file("run/dist/first.txt")), "payload");
    std::printf("[ figure   ] upload into %zu stalled places answered after %.3f s\n", kPlaces, reply.seconds);
    // The upload took one place (the one held longest, an idle one); the
    // others go only by their own time-outs.
    EXPECT_TRUE(closedWithin(idle[0].get(), milliseconds(100)));
    // The port keeps serving.
    EXPECT_EQ(upload("second.txt").body, "done");
}

TEST_F(HttpUploadPlacesTest, AHeadMustArriveWithinFiveSecondsOfItsFirstByte) {
    struct Case {
        const char* label;
        milliseconds every;
        bool answered;
    };
    // The head is 47 bytes: at 50 ms a byte it takes about 2.4 s, at
    // 400 ms about 19 s. Both peers trickle side by side, each on its own
    // place and its own clock: the server counts each head's time apart.
    const Case cases[] = {{"in time", milliseconds(50), true}, {"trickled", milliseconds(400), false}};
    (void)test::drainErrors();
    const auto start = Clock::now();
    std::vector<std::unique_ptr<Trickler>> peers;
    for (const Case& c : cases)
        peers.push_back(
            std::make_unique<Trickler>(port(), "OPTIONS /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", c.every));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const int fd = peers[i]->fd();
        std::string seen;
        if (c.answered) {
            const auto end = Clock::now() + milliseconds(30000);
            while (seen.find("done") == std::string::npos && Clock::now() < end) {
                std::string more;
                if (loopback::receiveWithin(fd, more, milliseconds(100)) > 0) seen += more;
            }
            EXPECT_NE(seen.find("HTTP/1.1 200"), std::string::npos) << c.label << ": " << seen;
        } else {
            ASSERT_TRUE(closedWithin(fd, milliseconds(30000), &seen)) << c.label;
            const double ended = secondsSince(start);
            std::printf("[ figure   ] trickled head: connection ended after %.2f s\n", ended);
            EXPECT_GE(ended, 4.9) << c.label;
            EXPECT_LT(ended, 20.0) << c.label;
            EXPECT_EQ(seen.find("200"), std::string::npos) << c.label << ": " << seen;
        }
    }
    // The peer in time is served; the trickler's request is refused, and
    // says why.
    expectRefusalRecord("the request's head did not arrive within 5 s of its first byte");
}

TEST_F(HttpUploadPlacesTest, ATrickledBodyLosesItsConnectionAndTheUploadWaitingForItsTurnIsServed) {
    // A file part that trickles a byte every 200 ms: far below 16 KiB in
    // 5 s of waiting for it.
    const std::string preamble = "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n";
    const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: " +
                             std::to_string(preamble.size() + (std::size_t{1} << 20)) + "\r\n\r\n" + preamble;
    (void)test::drainErrors();
    const auto start = Clock::now();
    Fd slow = connectTo(port());
    ASSERT_TRUE(sendAll(slow.get(), head));
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            (void)::send(slow.get(), "b", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(milliseconds(200));
        }
    });
    std::this_thread::sleep_for(milliseconds(300));
    // Behind it in the turn of the uploads.
    const PlacesReply reply = upload("after.txt");
    std::printf("[ figure   ] upload behind a trickled body answered after %.2f s\n", reply.seconds);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "done");
    EXPECT_EQ(readText(home_.file("run/dist/after.txt")), "payload");
    std::string seen;
    EXPECT_TRUE(closedWithin(slow.get(), milliseconds(20000), &seen));
    const double ended = secondsSince(start);
    EXPECT_GE(ended, 4.9);
    EXPECT_LT(ended, 30.0);
    EXPECT_EQ(seen.find("done"), std::string::npos) << seen;
    expectRefusalRecord("the request's body came slower than 16 KiB in 5 s");
    stop = true;
    trickle.join();
}

TEST_F(HttpUploadPlacesTest, PlacesHeldByAnsweredConnectionsMakeANewcomerWaitForTheirIdleEnd) {
    std::vector<Fd> held;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < kPlaces; ++i) held.push_back(answeredConnection());
    // They did speak, so they keep their places until 5 s of quiet end them.
    const PlacesReply reply = upload("waited.txt");
    const double waited = secondsSince(start);
    std::printf("[ figure   ] upload behind %zu answered idle connections answered after %.2f s\n", kPlaces,
                reply.seconds);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "done");
    EXPECT_GE(waited, 4.9);
    EXPECT_LT(reply.seconds, 30.0);
    for (const Fd& fd : held) EXPECT_TRUE(closedWithin(fd.get(), milliseconds(100)));
}

TEST_F(HttpUploadPlacesTest, PlacesBusyWithUploadsRefuseANewcomerWith503AndAStopStillEnds) {
    // Slow uploads that send 8 KiB of their file parts a second: inside a
    // request and fast enough (the first; the others wait for it unread),
    // so they keep their places.
    const std::string preamble = "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n";
    const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: multipart/form-data; boundary=xyz\r\nContent-Length: " +
                             std::to_string(preamble.size() + (std::size_t{100} << 20)) + "\r\n\r\n" + preamble;
    std::vector<Fd> busy;
    for (std::size_t i = 0; i < kPlaces; ++i) {
        busy.push_back(connectTo(port()));
        ASSERT_TRUE(sendAll(busy.back().get(), head));
    }
    // Told to stop, the sender ends at once instead of after its second.
    std::promise<void> stop;
    std::thread slow([&, stopped = stop.get_future()] {
        const std::string piece(8192, 'b');
        for (int sent = 0; sent < 900; ++sent) {
            for (const Fd& fd : busy) (void)::send(fd.get(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (stopped.wait_for(milliseconds(1000)) != std::future_status::timeout) return;
        }
    });
    (void)test::drainErrors();
    const PlacesReply reply = upload("refused.txt");
    std::printf("[ figure   ] upload into %zu busy places refused after %.2f s\n", kPlaces, reply.seconds);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "fail");
    expectRefusalRecord("no connection place came free while the connection waited for one");
    EXPECT_GE(reply.seconds, 9.9);
    EXPECT_LT(reply.seconds, 40.0);
    for (const Fd& fd : busy) EXPECT_TRUE(standsFor(fd.get(), milliseconds(10)));
    // A stop ends the slow uploads instead of waiting for them.
    const auto stopStart = Clock::now();
    server_->stop();
    const double stopped = secondsSince(stopStart);
    std::printf("[ figure   ] stop with %zu slow uploads took %.2f s\n", kPlaces, stopped);
    EXPECT_LT(stopped, 10.0);
    for (const Fd& fd : busy) EXPECT_TRUE(closedWithin(fd.get(), milliseconds(5000)));
    stop.set_value();
    slow.join();
}

// With every place taken and the waiting list full, a newcomer is refused
// at once, and says why.
TEST_F(HttpUploadPlacesTest, AFullWaitingListRefusesANewcomerAtOnceWithItsReason) {
    std::vector<Fd> held;
    for (std::size_t i = 0; i < kPlaces; ++i) held.push_back(answeredConnection());
    std::vector<Fd> waiting;
    for (std::size_t i = 0; i < HttpServerPlugin::kMaxWaiting; ++i) waiting.push_back(connectTo(port()));
    (void)test::drainErrors();
    const auto start = Clock::now();
    Fd newcomer = connectTo(port());
    std::string seen;
    EXPECT_TRUE(closedWithin(newcomer.get(), milliseconds(4000), &seen));
    std::printf("[ figure   ] newcomer past a full waiting list refused after %.3f s\n", secondsSince(start));
    EXPECT_EQ(seen.rfind("HTTP/1.1 503", 0), 0u) << seen;
    EXPECT_NE(seen.find("\r\n\r\nfail"), std::string::npos) << seen;
    expectRefusalRecord("every connection place is taken and the waiting list is full");
}

// What a burst of connects meets while the listener thread waits for a
// core: the kernel's queue of the listening socket, which ss (iproute2)
// shows as its Send-Q. A queue shorter than the places and the waiting list
// drops the handshakes past it, and their peers retry only a second or more
// later.
TEST_F(HttpUploadPlacesTest, TheKernelQueuesAsManyConnectsAsThePlacesAndTheWaitingListTake) {
    std::string out;
    ASSERT_EQ(rc::control::runProgram({"ss", "-Hltn", "sport = :" + std::to_string(port())}, out), 0) << out;
    // State, Recv-Q, Send-Q, then the addresses.
    std::istringstream fields(out);
    std::string state;
    long waitingNow = -1, queue = -1;
    fields >> state >> waitingNow >> queue;
    EXPECT_EQ(state, "LISTEN") << out;
    EXPECT_EQ(queue, static_cast<long>(kPlaces + HttpServerPlugin::kMaxWaiting)) << out;
}

}  // namespace
}  // namespace rc::control
