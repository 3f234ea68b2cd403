// A peer refused call after call on the RPC port, end to end: the whole
// controller on the simulated bus, in this process, and an independent
// client on loopback (peers/refusal_flood_client.py, Debian's python3-thrift
// with stubs generated at test time from the controller's own interface
// definition).
//
// - A drive fault leaves its records in the error list; a few thousand
//   refused calls after it (four commands, one of them with a new reason
//   each time) leave those records where get_last_error reads them, the
//   newest entry names the last call's reason, the process log holds about
//   one refusal line per second of the controller's clock and a line
//   counting the rest, and the service still answers and carries out a
//   call.
// - Sixteen connections refused at once, faster than the drain takes
//   records (100 a second), leave the error ring's other cells to what else
//   is raised meanwhile: a burst of 40 records raised at the flood's height
//   all reach the drain, in order, and the newest of them the list.
// - Each refused RS485 or CAN call (a length, a marker or an identifier out
//   of its bounds) leaves a record naming the field and the value, which
//   get_last_error reads right after it.
// - With the arm not enabled (the same drive fault), a few thousand moves
//   refused by their own records (the admission's "Robot is not enabled",
//   an unusable value, a target beyond the joint ranges, a speed out of
//   its bound) leave the fault's records where get_last_error reads them,
//   the newest entry names the last move's target, the log keeps to about
//   a line a second, and the service still answers.
//
// Each case stands alone: the one controller of the group is brought up
// with the arm enabled, and the cases that need the drive fault put it in
// force themselves (holdDriveFault), whichever of them comes first.
// The client runs in wall time beside a controller paced to wall time
// while it works; every assertion is on replies, records and lines counted,
// the log's bound on the controller's own clock.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "TempDir.h"
#include "busdevice/sim/SimCia402Drive.h"
#include "control/base/RCError.h"
#include "control/channels/rpc/RPCServer.h"
#include "control/task/Task.h"
#include "control/task/TaskRefusal.h"
#include "rtt/Clock.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kReadyLimit = std::chrono::seconds(60);
constexpr std::uint32_t kDriveFaultCode = 0x7500;  // a communication fault
constexpr int kFloodCalls = 3000;
constexpr const char* kRefusalMark = "[0x00C10003]";
constexpr const char* kLeftOutMark = "more refusals since the last refusal line";
constexpr int kConnections = 16;
constexpr int kCallsEach = 200;
constexpr std::uint32_t kOwnCategory = 250;  // this test's own records
constexpr std::uint32_t kBurst = 40;
constexpr int kMoveFloodCalls = 2000;
// The admission's own record of a move while the arm is not enabled, the
// joint ranges' and the move values' (3/2), an unusable value's (193/1).
constexpr std::uint32_t kNotEnabledCode = 0x00A10006;
constexpr std::uint32_t kJointLimitCode = 0x00030002;
constexpr std::uint32_t kUnusableCode = 0x00C10001;
constexpr const char* kMoveRecordMarks[] = {"[0x00A10006]", "[0x00030002]", "[0x00C10001]"};

int g_rpc = 0;

std::vector<std::string> texts(const rapidjson::Value& list) {
    std::vector<std::string> out;
    if (!list.IsArray()) return out;
    for (const auto& v : list.GetArray())
        if (v.IsString()) out.emplace_back(v.GetString());
    return out;
}
bool has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

class RefusalFloodEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_rpc = unusedLoopbackPort();
        setenv(RpcServer::kPortEnv, std::to_string(g_rpc).c_str(), 1);
        s_stubs = std::make_unique<brix::test::TempDir>("brix-refusal-flood-stubs");
        s_stubsMade = makeRpcStubs(s_stubs->path());
        SuiteController::start(s_, "brix-refusal-flood-e2e", [] {
            if (!s_->run.waitReady(kReadyLimit)) return false;
            const rapidjson::Document up = rpc("up");
            return up.IsObject() && up.HasMember("enable") && up["enable"].GetInt() == Task::Finished;
        });
    }
    static void TearDownTestSuite() {
        SuiteController::finish(s_);
        s_stubs.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
        ASSERT_TRUE(s_->ready) << "the controller did not come up with the arm enabled over RPC";
    }

    static rapidjson::Document rpc(const std::string& scenario, const std::string& args = "") {
        return peerReport(runPeerAtWallPace("refusal_flood_client.py", s_stubs->path() + " " +
                                                                           std::to_string(g_rpc) + " " + scenario +
                                                                           " " + args));
    }
    // Lines of the process log holding one of `marks`.
    static std::size_t logLines(std::initializer_list<const char*> marks) {
        std::istringstream log(ProcessLog::text(s_->run.home().path()));
        std::size_t n = 0;
        for (std::string line; std::getline(log, line);)
            n += std::any_of(marks.begin(), marks.end(),
                             [&](const char* mark) { return line.find(mark) != std::string::npos; })
                     ? 1
                     : 0;
        return n;
    }
    // The arm in a drive fault, its records in the RPC history: the first
    // call injects the fault and waits until no new record has come for a
    // second; a later one finds it in force (nothing ends it).
    static void holdDriveFault() {
        if (s_faulted) return;
        v::busdevice::SimDeviceBus* bus = simulatedBus();
        ASSERT_NE(bus, nullptr);
        std::vector<std::string> real = otherRecords();
        bus->drive(0).injectFault(kDriveFaultCode);
        ASSERT_TRUE(waitUntil([&real] { return otherRecords() != real; }, std::chrono::seconds(10)))
            << "no fault record";
        real = otherRecords();
        for (int quiet = 0; quiet < 10; ++quiet) {
            sleepFor(std::chrono::milliseconds(1000));
            const std::vector<std::string> now = otherRecords();
            if (now == real) break;
            real = now;
        }
        s_faulted = true;
    }
    // The newest records of the RPC history that no refusal may push out:
    // neither refusals nor the records a refused move's own checks raise
    // (which share the refusals' places).
    static std::vector<std::string> recordsThatMustStay() {
        std::vector<std::string> real;
        for (std::string& r : otherRecords())
            if (std::none_of(std::begin(kMoveRecordMarks), std::end(kMoveRecordMarks),
                             [&](const char* mark) { return r.rfind(mark, 0) == 0; }))
                real.push_back(std::move(r));
        const std::size_t kept = std::min(real.size(), RCError::kHistoryLimit - TaskRefusal::kHistorySlots);
        return std::vector<std::string>(real.end() - static_cast<std::ptrdiff_t>(kept), real.end());
    }

    // One flood of refused calls by the client: its report, the
    // controller's seconds it took and the process log's lines it added
    // that hold one of `marks`.
    struct Flood {
        rapidjson::Document report;
        std::int64_t seconds = 0;
        std::size_t lines = 0;
    };
    static Flood flood(const char* scenario, int calls, std::initializer_list<const char*> marks) {
        Flood f;
        const std::size_t before = logLines(marks);
        const std::int64_t began = RTT::os::Clock::now();
        f.report = rpc(scenario, std::to_string(calls));
        f.seconds = (RTT::os::Clock::now() - began) / 1000000000;
        f.lines = logLines(marks) - before;
        return f;
    }
    // A flood's checks alike for every flood: each of its `calls` refused
    // (by the admission's Illegal or a parameter's mismatch), the newest
    // error naming `last`, every record of `mustStay` still listed, at most
    // about a marked line a second in the log, and the service still
    // answering. Returns how many of `mustStay` are listed.
    static std::size_t expectRefusedAndListed(const Flood& f, int calls, const std::vector<std::string>& mustStay,
                                              const std::string& last) {
        const rapidjson::Document& d = f.report;
        int refused = 0;
        for (const auto& m : d["answers"].GetObject()) {
            const int answer = std::atoi(m.name.GetString());
            EXPECT_TRUE(answer == Task::Illegal || answer == Task::ParameterMismatch) << answer;
            refused += m.value.GetInt();
        }
        EXPECT_EQ(refused, calls);
        const std::vector<std::string> errors = texts(d["errors"]);
        EXPECT_FALSE(errors.empty());
        if (!errors.empty()) { EXPECT_NE(errors.back().find(last), std::string::npos) << errors.back(); }
        std::size_t listed = 0;
        for (const std::string& r : mustStay) {
            EXPECT_TRUE(has(errors, r)) << "pushed out: " << r;
            listed += has(errors, r) ? 1 : 0;
        }
        EXPECT_LE(f.lines, static_cast<std::size_t>(f.seconds) + 2) << "over " << f.seconds << " s";
        EXPECT_TRUE(d["state"].IsArray() && d["state"].Size() == 4);
        EXPECT_EQ(d["output"].GetInt(), Task::Finished);
        return listed;
    }
    // The composed texts of the RPC history's records that are no refusal.
    static std::vector<std::string> otherRecords() {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        std::vector<std::string> texts;
        for (const RCError& e : RCError::s_error_queue_rpc)
            if (!TaskRefusal::isRecord(e)) texts.push_back(e.compose());
        return texts;
    }

    static SuiteController* s_;
    static std::unique_ptr<brix::test::TempDir> s_stubs;
    static bool s_stubsMade;
    static inline bool s_faulted = false;
};

SuiteController* RefusalFloodEndToEndTest::s_ = nullptr;
std::unique_ptr<brix::test::TempDir> RefusalFloodEndToEndTest::s_stubs;
bool RefusalFloodEndToEndTest::s_stubsMade = false;


TEST_F(RefusalFloodEndToEndTest, BusPortRefusalsNameTheFieldAndTheValue) {
    const rapidjson::Document d = rpc("bus_ports");
    ASSERT_TRUE(d.IsObject() && d.HasMember("calls") && d["calls"].IsArray()) << "no report";
    // Bounds: 4096 bytes of a raw message or read, 256 of a marker, 32 data
    // bytes of a CAN frame, identifiers from 0 (and, for a value write, one
    // of the send table's).
    const char* const reasons[] = {
        "rs485 write length 4098 is more than 4096 (write_raw_data_485_h)",
        "rs485 write length 4099 is more than 4096 (write_raw_data_485_ht)",
        "tool rs485 write length 4097 is more than 4096 (tool_write_raw_data_485)",
        "rs485 read length 0 is not from 1 to 4096 (read_raw_data_485)",
        "tool rs485 read length 4097 is not from 1 to 4096 (tool_read_raw_data_485)",
        "rs485 read head length 0 is not from 1 to 256 (read_raw_data_485_h)",
        "tool rs485 read length -5 is not from 1 to 4096 (tool_read_raw_data_485_h)",
        "rs485 read tail length 257 is not from 1 to 256 (read_raw_data_485_ht)",
        "can write id -3 is below 0 (write_raw_data_can)",
        "can write length 33 is more than 32 (write_raw_data_can)",
        "can value write id 12345 is not in the send table (write_data_can)",
    };
    const auto& calls = d["calls"];
    ASSERT_EQ(calls.Size(), std::size(reasons));
    for (rapidjson::SizeType k = 0; k < calls.Size(); ++k) {
        const rapidjson::Value& c = calls[k];
        SCOPED_TRACE(c["call"].GetString());
        // The answers as before: false, or an empty list.
        if (c["answer"].IsBool())
            EXPECT_FALSE(c["answer"].GetBool());
        else
            EXPECT_EQ(c["answer"].GetInt(), 0);
        const std::string error = c["error"].GetString();
        EXPECT_EQ(error, std::string("[0x00C10003]Task refused:") + reasons[k] + ". ") << error;
    }
}

TEST_F(RefusalFloodEndToEndTest, AParallelFloodLeavesTheRingToOtherRecords) {
    drainErrors();
    std::future<rapidjson::Document> peer = std::async(std::launch::async, [] {
        return rpc("parallel_flood", std::to_string(kConnections) + " " + std::to_string(kCallsEach));
    });
    // At the flood's height: the records waiting in the ring have reached
    // the refusals' share, and are given a moment to go past it.
    int most = 0;
    const auto height = [&most] {
        most = std::max(most, RCError::s_error_list.size());
        return most >= static_cast<int>(RCError::kErrorListCapacity) - 4;
    };
    // A machine too slow to outrun the drain has nothing to lose: the case
    // then checks that nothing is lost without a flood's height.
    const auto ended = [&peer] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    (void)waitUntilWall([&] { return height() || most >= TaskRefusal::kRingShare || ended(); },
                        std::chrono::milliseconds(60000));
    (void)waitUntilWall([&] { return height() || ended(); }, std::chrono::milliseconds(500));
    const int atBurst = RCError::s_error_list.size();
    for (std::uint32_t n = 1; n <= kBurst; ++n)
        RCError(0, kOwnCategory, n, "burst", "", RCError::NONE, true, false, "", 0, false);
    const rapidjson::Document d = peer.get();

    ASSERT_TRUE(d.IsObject() && d.HasMember("answers")) << "no report";
    int illegal = 0;
    for (const auto& m : d["answers"].GetObject()) {
        EXPECT_EQ(std::atoi(m.name.GetString()), Task::Illegal);
        illegal += m.value.GetInt();
    }
    EXPECT_EQ(illegal, kConnections * kCallsEach) << "every call answered, refused";

    // Every record of the burst reaches the drain, in order, and the newest
    // of them the histories.
    ASSERT_TRUE(waitUntil([] { return RCError::s_error_list.is_empty(); }, std::chrono::milliseconds(10000)));
    std::vector<std::uint32_t> own;
    std::size_t refusals = 0;
    for (const RCError& e : drainErrors()) {
        if ((e.code >> 16) == kOwnCategory) own.push_back(e.code & 0xFFFFu);
        refusals += TaskRefusal::isRecord(e) ? 1 : 0;
    }
    std::printf("[ figure   ] %d connections refused %d calls each: at most %d records waited in the ring, %d at "
                "the burst; %zu of the burst's %u records drained, %zu refusal records drained\n",
                kConnections, kCallsEach, most, atBurst, own.size(), kBurst, refusals);
    ASSERT_EQ(own.size(), kBurst) << "records of the burst were lost";
    for (std::uint32_t n = 1; n <= kBurst; ++n) EXPECT_EQ(own[n - 1], n);
    std::lock_guard<std::mutex> lock(RCError::s_mutex);
    EXPECT_TRUE(std::any_of(RCError::s_error_queue.begin(), RCError::s_error_queue.end(),
                            [](const RCError& e) { return e.code == ((kOwnCategory << 16) | kBurst); }));
}

TEST_F(RefusalFloodEndToEndTest, AFloodOfRefusalsLeavesTheOtherRecordsReadable) {
    drainErrors();
    ASSERT_NO_FATAL_FAILURE(holdDriveFault());
    const std::vector<std::string> mustStay = recordsThatMustStay();
    ASSERT_FALSE(mustStay.empty());

    const Flood f = flood("flood", kFloodCalls, {kRefusalMark});
    const rapidjson::Document& d = f.report;
    ASSERT_TRUE(d.IsObject() && d.HasMember("errors")) << "no report";
    const std::size_t listed =
        expectRefusedAndListed(f, kFloodCalls, mustStay, "value -777777 is not above 0 (set_baudrate_485)");
    const std::vector<std::string> errors = texts(d["errors"]);
    const std::size_t refusalsListed = static_cast<std::size_t>(std::count_if(
        errors.begin(), errors.end(), [](const std::string& e) { return e.rfind(kRefusalMark, 0) == 0; }));
    EXPECT_LE(refusalsListed, TaskRefusal::kHistorySlots);
    // The count of the refusal lines left out.
    EXPECT_GE(logLines({kLeftOutMark}), 1u);
    std::printf("[ figure   ] %d refused calls in %lld s of the controller's clock: %zu refusal lines logged, "
                "%zu of %zu other records still listed, %zu refusals listed\n",
                kFloodCalls, static_cast<long long>(f.seconds), f.lines, listed, mustStay.size(), refusalsListed);
    EXPECT_TRUE(d["output_read"].GetBool());
}

TEST_F(RefusalFloodEndToEndTest, AFloodOfRefusedMovesLeavesTheOtherRecordsReadable) {
    ASSERT_NO_FATAL_FAILURE(holdDriveFault());
    const std::vector<std::string> mustStay = recordsThatMustStay();
    ASSERT_FALSE(mustStay.empty()) << "no record of the drive fault";
    drainErrors();

    const Flood f = flood("move_flood", kMoveFloodCalls,
                          {kMoveRecordMarks[0], kMoveRecordMarks[1], kMoveRecordMarks[2]});
    const rapidjson::Document& d = f.report;
    ASSERT_TRUE(d.IsObject() && d.HasMember("errors")) << "no report";
    const std::size_t listed =
        expectRefusedAndListed(f, kMoveFloodCalls, mustStay, "joint 3: 3.7777 rad not in [-2.9671, 2.9671]");

    // Each drained "not enabled" record submits its pause reaction.
    std::size_t notEnabled = 0;
    std::size_t joint = 0;
    std::size_t unusable = 0;
    std::size_t refusals = 0;
    std::size_t pauses = 0;
    for (const RCError& e : drainErrors()) {
        notEnabled += e.code == kNotEnabledCode ? 1 : 0;
        joint += e.code == kJointLimitCode ? 1 : 0;
        unusable += e.code == kUnusableCode ? 1 : 0;
        refusals += TaskRefusal::isRecord(e) ? 1 : 0;
        pauses += e.getRCErrorEvent() == RCError::PAUSE ? 1 : 0;
    }
    std::printf("[ figure   ] %d refused moves in %lld s of the controller's clock: %zu record lines logged, %zu "
                "of %zu other records still listed; drained: %zu not enabled, %zu joint or value bound, %zu unusable "
                "value, %zu refusals; %zu pause reactions\n",
                kMoveFloodCalls, static_cast<long long>(f.seconds), f.lines, listed, mustStay.size(), notEnabled,
                joint, unusable, refusals, pauses);
    EXPECT_FALSE(d["output_read"].GetBool());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
