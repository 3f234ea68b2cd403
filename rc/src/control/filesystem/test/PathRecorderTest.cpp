// The track recorder against a status snapshot that the test drives pass by
// pass: its pause hook stands for the wait between two passes, moves the
// arm of the snapshot to the next state of a script and stops the recording
// when the script ends. The recording runs on the test's thread.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FsTestSupport.h"
#include "ProjectTestSupport.h"
#include "common/JsonParse.h"
#include "control/filesystem/Path_Recorder.h"
#include "control/model/DataBlock.h"
#include "rtt/Clock.h"

using brix::test::readText;
using brix::test::writeText;
using projecttest::present;
using rc::control::DataBlock;
using rc::control::Path_Recorder;
using rc::control::RCError;

namespace {

using Row = std::vector<double>;
using Joints = std::array<float, 7>;
using Cart = std::array<float, 6>;

struct ArmState {
    Joints joints{};
    Cart cart{};
};

// The snapshot the recorder samples and the mutex it is read under.
struct DrivenArm {
    DataBlock block;
    std::mutex mu;

    void set(const ArmState& s) {
        std::lock_guard<std::mutex> lock(mu);
        for (std::size_t i = 0; i < s.joints.size(); ++i) block.joints[i].position = s.joints[i];
        for (std::size_t i = 0; i < s.cart.size(); ++i) block.tcpPoseUser[i] = s.cart[i];
    }
};

Row row(const Joints& j) { return Row(j.begin(), j.end()); }
Row row(const Cart& c) { return Row(c.begin(), c.end()); }

// The replay file read back: its rows and its settings.
struct Track {
    std::vector<Row> replay, cart;
    double interval = -1;
    int mode = -1;
    std::string tool, wobj;
};

bool readTrack(const std::string& path, Track& t) {
    const std::string text = readText(path);
    rapidjson::Document doc;
    if (text.empty() || text.back() != '\n' || !v::common::parseJson(doc, text.data(), text.size()) ||
        !doc.IsObject()) {
        return false;
    }
    const auto rows = [&](const char* key, std::vector<Row>& out) {
        for (const auto& r : doc[key].GetArray()) {
            Row values;
            for (const auto& v : r.GetArray()) values.push_back(v.GetDouble());
            out.push_back(values);
        }
    };
    rows("replay", t.replay);
    rows("replay_cart", t.cart);
    t.interval = doc["interval"].GetDouble();
    t.mode = doc["mode"].GetInt();
    t.tool = doc["tool"].GetString();
    t.wobj = doc["wobj"].GetString();
    return true;
}

// "interval" as the file writes it.
std::string intervalText(const std::string& text) {
    const std::size_t at = text.find("\"interval\":");
    if (at == std::string::npos) return "";
    const std::size_t start = at + 11;
    return text.substr(start, text.find(',', start) - start);
}

class PathRecorderTest : public fstest::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        ASSERT_EQ(::mkdir(file("project/P/replay").c_str(), 0755), 0);
        recorder.setSource({&arm.block, &arm.mu});
        recorder.setPause([this](std::chrono::microseconds d) { onPause(d); });
    }

    // Pass k (from 1) ends in script[k-1]; after the last one the hook stops
    // the recording (or, with `stopAfterScript` false, keeps the last state).
    void onPause(std::chrono::microseconds d) {
        pauses.push_back(d.count());
        if (step < script.size()) {
            arm.set(script[step++]);
        } else if (stopAfterScript) {
            recorder.stop();
        }
        if (extra) extra();
    }

    // Records `name` as a start would: admitted, then on this thread.
    void recordAdmitted(const std::string& name, int mode, float interval) {
        const std::uint64_t ticket = recorder.admit();
        ASSERT_NE(ticket, 0u);
        recorder.record(ticket, name, mode, "tool1", "wobj1", interval);
    }

    std::string track(const std::string& name) const { return file("project/P/replay/" + name); }

    DrivenArm arm;
    Path_Recorder recorder;
    std::vector<ArmState> script;
    bool stopAfterScript = true;
    std::function<void()> extra;
    std::vector<long long> pauses;
    std::size_t step = 0;
};

TEST_F(PathRecorderTest, MovementTriggeredSamplesOnlyWhenTheJointsMovedEnough) {
    const ArmState rest{{0, 0, 0, 0, 0, 0, 0}, {0.25f, 0, 0.5f, 0, 0, 0}};
    arm.set(rest);
    ArmState a = rest;
    a.joints[0] = 0.0625f;  // 0.0625 in sum: not enough
    a.cart[0] = 0.5f;
    ArmState b = a;
    b.joints[0] = 0.125f;  // 0.125 since the last sample: sampled
    b.cart[0] = 0.75f;
    ArmState c = b;
    c.joints[1] = 0.078125f;  // 0.078125: below 0.08
    c.cart[1] = -0.125f;
    ArmState d = c;
    d.joints[2] = -0.015625f;  // 0.078125 + 0.015625 = 0.09375: sampled
    d.cart[5] = 1.5f;
    // Pass 1 sees the rest, pass 2 a, pass 3 b, pass 4 c, pass 5 d; then stop.
    script = {a, b, c, d};

    recordAdmitted("moved", Path_Recorder::kMovementTriggered, -1.0f);

    Track t;
    ASSERT_TRUE(readTrack(track("moved"), t));
    // First sample, b, d and the last sample (d again).
    EXPECT_EQ(t.replay, (std::vector<Row>{row(rest.joints), row(b.joints), row(d.joints), row(d.joints)}));
    EXPECT_EQ(t.cart, (std::vector<Row>{row(rest.cart), row(b.cart), row(d.cart), row(d.cart)}));
    EXPECT_EQ(t.interval, 5.0) << "a negative interval of a movement-triggered recording";
    EXPECT_EQ(t.mode, 0);
    EXPECT_EQ(t.tool, "tool1");
    EXPECT_EQ(t.wobj, "wobj1");
    EXPECT_EQ(pauses, std::vector<long long>(5, 50000)) << "every pass waits 50 ms";
    EXPECT_TRUE(recorder.isStopped());
    EXPECT_TRUE(fstest::drainErrors().empty());
}

TEST_F(PathRecorderTest, TimeTriggeredSamplesEveryPassMovedOrNot) {
    const ArmState s0{{0.5f, -0.5f, 1, 0, 0, 0, 0}, {0.125f, 0, 0, 0, 0, 0}};
    ArmState s1 = s0;  // the joints stay; only the pose moves
    s1.cart[2] = 0.25f;
    ArmState s2 = s1;
    s2.joints[6] = 0.015625f;
    arm.set(s0);
    script = {s0, s1, s2};

    recordAdmitted("timed", Path_Recorder::kTimeTriggered, 0.25f);

    Track t;
    ASSERT_TRUE(readTrack(track("timed"), t));
    // First sample, one per pass (taken before its pause), the last sample.
    EXPECT_EQ(t.replay,
              (std::vector<Row>{row(s0.joints), row(s0.joints), row(s0.joints), row(s1.joints), row(s2.joints),
                                row(s2.joints)}));
    EXPECT_EQ(t.cart, (std::vector<Row>{row(s0.cart), row(s0.cart), row(s0.cart), row(s1.cart), row(s2.cart),
                                        row(s2.cart)}));
    EXPECT_EQ(t.interval, 0.25);
    EXPECT_EQ(t.mode, 1);
    EXPECT_EQ(pauses, std::vector<long long>(4, 250000));
}

// Without a pause hook a recording waits on the process's clock: in a
// simulation a recording by time takes one sample per interval of simulated
// time, however much faster than wall time the simulation runs (here about
// five times: 1 ms of it per 200 us of wall time, so that the recording's
// thread keeps up; on wall time the second would hold some five passes).
TEST_F(PathRecorderTest, OnSimulatedTimeSamplesAreOneSimulatedIntervalApart) {
    using RTT::os::Clock;
    constexpr int kSimulatedMs = 1000;
    recorder.setPause({});
    Clock::useSimulated(0.0);
    Clock::attach();
    const std::uint64_t ticket = recorder.admit();
    ASSERT_NE(ticket, 0u);
    std::thread recording(
        [&] { recorder.record(ticket, "simulated", Path_Recorder::kTimeTriggered, "tool1", "wobj1", 0.05f); });
    for (int ms = 0; ms < kSimulatedMs; ++ms) {
        Clock::advance(RTT::os::kNanosPerMilli);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    recorder.stop();
    recording.join();
    Clock::detach();
    Clock::useReal();
    Track t;
    ASSERT_TRUE(readTrack(track("simulated"), t));
    // The first sample, one per pass (20 passes of 50 ms in the second, fewer
    // when the thread woke late), the last one.
    EXPECT_GE(t.replay.size(), 12u);
    EXPECT_LE(t.replay.size(), 23u);
}

TEST_F(PathRecorderTest, IntervalsAfterDefaulting) {
    struct Case {
        const char* name;
        int mode;
        float interval;
        const char* stored;    // "interval" as written
        long long pause;       // microseconds of the first wait
        std::size_t samples;   // first and last, and one per pass when timed
    };
    const Case cases[] = {
        {"movement, negative", 0, -1.0f, "5.0", 50000, 2},
        {"movement, given: the pass stays 50 ms", 0, 2.0f, "2.0", 50000, 2},
        {"timed, negative", 1, -3.0f, "0.5", 500000, 3},
        {"timed, zero is kept", 1, 0.0f, "0.0", 0, 3},
        {"timed, tenth", 1, 0.1f, "0.1", 100000, 3},
        {"timed, cut to six decimals", 1, 0.12345678f, "0.123456", 123456, 3},
        {"timed, beyond a day waits a day", 1, 1e30f, nullptr, 86400000000LL, 3},
        {"other mode takes no samples", 7, 1.0f, "1.0", 50000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pauses.clear();
        recordAdmitted("iv", c.mode, c.interval);
        const std::string text = readText(track("iv"));
        if (c.stored != nullptr) {
            EXPECT_EQ(intervalText(text), c.stored) << text;
        }
        ASSERT_FALSE(pauses.empty());
        EXPECT_EQ(pauses[0], c.pause);
        Track t;
        ASSERT_TRUE(readTrack(track("iv"), t));
        EXPECT_EQ(t.replay.size(), c.samples);
        EXPECT_EQ(t.mode, c.mode);
    }
}

TEST_F(PathRecorderTest, LimitsEndTheRecordingWithTheirErrors) {
    struct Case {
        const char* name;
        int mode;
        std::uint32_t number;
        const char* title;
        std::size_t samples;
    };
    const Case cases[] = {
        // first, 497 loop samples, last
        {"movement-triggered", 0, 16, "Path length exceed limit", 499},
        // first, 502 loop samples, last
        {"time-triggered", 1, 17, "Recording time exceed limit", 504},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arm moves 0.125 rad on joint 1 at every pass and nobody stops.
        float q = 0;
        stopAfterScript = false;
        extra = [&] {
            q += 0.125f;
            arm.set({{q, 0, 0, 0, 0, 0, 0}, {}});
        };
        recordAdmitted("long", c.mode, 0.0f);
        extra = nullptr;

        Track t;
        ASSERT_TRUE(readTrack(track("long"), t));
        EXPECT_EQ(t.replay.size(), c.samples);
        EXPECT_EQ(t.cart.size(), c.samples);
        EXPECT_EQ(t.replay.back(), row(Joints{q, 0, 0, 0, 0, 0, 0})) << "the last sample follows the limit";
        EXPECT_TRUE(recorder.isStopped()) << "the recorder goes back to idle by itself";
        const auto errors = fstest::drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, (15u << 16) | c.number);
        EXPECT_STREQ(errors[0].message, c.title);
        EXPECT_STREQ(errors[0].detail, "");
        EXPECT_EQ(errors[0].event, RCError::PAUSE);
        EXPECT_TRUE(errors[0].record);
        EXPECT_FALSE(errors[0].tarFolder);
        EXPECT_FALSE(errors[0].window);
    }
}

TEST_F(PathRecorderTest, StoppedBeforeTheFirstPassHoldsFirstAndLastSample) {
    arm.set({{0.25f, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 0}});
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_NE(recorder.admit(), 0u);
        recorder.stop();
        recorder.record("short", mode, "t", "w", 1.0f);
        Track t;
        ASSERT_TRUE(readTrack(track("short"), t));
        EXPECT_EQ(t.replay.size(), 2u);
        EXPECT_EQ(t.cart, (std::vector<Row>{{1, 2, 3, 0, 0, 0}, {1, 2, 3, 0, 0, 0}}));
    }
    EXPECT_TRUE(pauses.empty());
}

TEST_F(PathRecorderTest, StopThenStartEndsTheOldRecordingAndKeepsTheNewOne) {
    arm.set({});
    // During the old recording's first pause it is stopped and a new one is
    // admitted at once: the old one must end with its own samples and must
    // not put the recorder back to idle under the new one.
    std::uint64_t newer = 0;
    stopAfterScript = false;
    extra = [&] {
        recorder.stop();
        newer = recorder.admit();
    };
    recordAdmitted("old", Path_Recorder::kTimeTriggered, 1.0f);
    extra = nullptr;
    ASSERT_NE(newer, 0u);
    Track t;
    ASSERT_TRUE(readTrack(track("old"), t));
    EXPECT_EQ(t.replay.size(), 3u) << "first, one pass, last";
    EXPECT_FALSE(recorder.isStopped()) << "the new recording is still admitted";
    EXPECT_EQ(recorder.admit(), 0u);

    stopAfterScript = true;
    recorder.record(newer, "new", Path_Recorder::kTimeTriggered, "t", "w", 1.0f);
    EXPECT_TRUE(present(track("new")));
    EXPECT_TRUE(recorder.isStopped());
}

TEST_F(PathRecorderTest, FileTextIsCompactAndCutToSixDecimals) {
    const Joints j{0.5f, 2.0f, 0.12345678f, -1.25f, 0.0f, 3.14159274f, 0.0f};
    const Cart c{0.1f, -0.2f, 0.3f, 1.5f, -0.75f, 0.0625f};
    EXPECT_EQ(Path_Recorder::toJson({j, j}, {c, c}, 5.0f, 0, "t\"1", "w1"),
              R"({"replay":[[0.5,2.0,0.123456,-1.25,0.0,3.141592,0.0],[0.5,2.0,0.123456,-1.25,0.0,3.141592,0.0]],)"
              R"("replay_cart":[[0.1,-0.2,0.3,1.5,-0.75,0.0625],[0.1,-0.2,0.3,1.5,-0.75,0.0625]],)"
              R"("interval":5.0,"mode":0,"tool":"t\"1","wobj":"w1"})"
              "\n");
}

TEST_F(PathRecorderTest, FileStaysInsideTheReplayFolder) {
    ASSERT_TRUE(writeText(file("outside/.keep"), ""));
    ASSERT_TRUE(writeText(track("old"), "previous"));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* track;
        bool written;
    };
    // In this order: the last cases change the replay folder itself.
    const Case cases[] = {
        {"an existing track is replaced", [] {}, "old", true},
        {"parent element", [] {}, "../escaped", false},
        {"absolute", [] {}, "/tmp/escaped", false},
        {"missing sub-folder", [] {}, "nofolder/t", false},
        {"link out of the folder",
         [this] { ASSERT_EQ(::symlink(file("outside").c_str(), track("lnk").c_str()), 0); }, "lnk/escaped", false},
        {"replay folder is a link out",
         [this] {
             ASSERT_EQ(::rename(file("project/P/replay").c_str(), file("project/P/replay_old").c_str()), 0);
             ASSERT_EQ(::symlink(file("outside").c_str(), file("project/P/replay").c_str()), 0);
         },
         "escaped", false},
        {"no replay folder", [this] { ASSERT_EQ(::unlink(file("project/P/replay").c_str()), 0); }, "t", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        recordAdmitted(c.track, 0, 1.0f);
        EXPECT_TRUE(recorder.isStopped()) << "idle again without a file";
        if (c.written) {
            Track t;
            EXPECT_TRUE(readTrack(track(c.track), t));
        }
        EXPECT_EQ(projecttest::tree(file("outside")), (projecttest::Tree{{".keep", "file:"}}));
        EXPECT_FALSE(present(file("project/P/escaped")));
        EXPECT_FALSE(present("/tmp/escaped"));
        EXPECT_TRUE(fstest::drainErrors().empty()) << "a track that cannot be written raises nothing";
    }
}

}  // namespace
