// The seam-tracking script functions' argument rules as tables (ValueArgs
// stands in for the Lua stack): the refusals each reader throws, with the
// shared laser operation's checks of non-finite values (and the arc
// settings' own), and the plane the
// script takes beyond the service's range. The calls in a real script host
// are in StateScriptTest.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ReaderRefusal.h"
#include "ValueArgs.h"
#include "control/base/GlobalValue.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/channels/scriptlib/ScriptFault.h"
#include "control/channels/scriptlib/SeamScript.h"
#include "control/task/seam/SeamTrackTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using test::expectScriptFault;
using test::List;
using test::ReaderRefusal;
using test::RefusalName;
using test::Value;
using test::ValueArgs;

const char* const kMismatch = script_text::kParameterMismatch;
const char* const kTooFew = script_text::kTooFewParameters;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Reader = std::function<void(ScriptArgs&)>;
const Reader kLaser = [](ScriptArgs& a) { (void)readSetLaserTrackParams(a); };
const Reader kArc = [](ScriptArgs& a) { (void)readSetArcTrackParams(a); };
const Reader kSystem = [](ScriptArgs& a) { (void)readSetArcSystemParams(a); };
const Reader kSample = [](ScriptArgs& a) { writeLaserSearchPos(a, 6); };
const Reader kSampleOfSeven = [](ScriptArgs& a) { writeLaserSearchPos(a, 7); };
const Reader kCurrent = writeArcCurrentData;

const Value kPair = List({0.5, 0.25});
const Value kActive = List({true, false});

// set_laser_track_params with `at` (1-9) replaced by `v`.
std::vector<Value> laser(int at, Value v) {
    std::vector<Value> args{1, 16, 0.1, kActive, kPair, kPair, kPair, kPair, kPair};
    args[static_cast<std::size_t>(at - 1)] = std::move(v);
    return args;
}

// set_arc_track_params with `at` (1-8) replaced by `v`.
std::vector<Value> arc(int at, Value v) {
    std::vector<Value> args{16, kActive, kPair, kPair, kPair, kPair, 180, 0};
    args[static_cast<std::size_t>(at - 1)] = std::move(v);
    return args;
}

using Refusal = ReaderRefusal<Reader>;

class SeamArgsRefusal : public ::testing::TestWithParam<Refusal> {
protected:
    void SetUp() override { drainLaserSamples(); }
    void TearDown() override { drainLaserSamples(); }
};

TEST_P(SeamArgsRefusal, RaisesTheCallsErrorNumberAndTextAndQueuesNothing) {
    const Refusal& c = GetParam();
    ValueArgs args(c.args);
    expectScriptFault([&] { c.reader(args); }, c.number, c.text);
    EXPECT_EQ(GlobalValue::s_path_search_data.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SeamArgsRefusal,
    ::testing::Values(
        Refusal{"laser_eight_arguments", kLaser, {1, 16, 0.1, kActive, kPair, kPair, kPair, kPair}, 1, kTooFew},
        Refusal{"laser_kp_of_three", kLaser, laser(5, List({1, 2, 3})), 4, kMismatch},
        Refusal{"laser_filter_no_table", kLaser, laser(9, 0), 4, kMismatch},
        // the shared operation's checks: every number finite
        Refusal{"laser_plane_nan", kLaser, laser(1, kNaN), 1, kMismatch},
        Refusal{"laser_freq_infinite", kLaser, laser(2, kInf), 2, kMismatch},
        Refusal{"laser_lead_nan", kLaser, laser(3, kNaN), 3, kMismatch},
        Refusal{"laser_kp_nan", kLaser, laser(5, List({kNaN, 1})), 4, kMismatch},
        Refusal{"laser_kd_infinite", kLaser, laser(6, List({1, -kInf})), 4, kMismatch},
        Refusal{"laser_offset_nan", kLaser, laser(7, List({kNaN, 0})), 4, kMismatch},
        Refusal{"laser_offset_speed_infinite", kLaser, laser(8, List({kInf, 0})), 4, kMismatch},
        Refusal{"laser_filter_nan", kLaser, laser(9, List({0, kNaN})), 4, kMismatch},
        Refusal{"arc_seven_arguments", kArc, {16, kActive, kPair, kPair, kPair, kPair, 180}, 1, kTooFew},
        Refusal{"arc_active_no_table", kArc, {16, true, kPair, kPair, kPair, kPair, 180, 0}, 2, kMismatch},
        Refusal{"arc_freq_nan", kArc, arc(1, kNaN), 1, kMismatch},
        Refusal{"arc_kp_infinite", kArc, arc(3, List({kInf, 1})), 2, kMismatch},
        Refusal{"arc_kd_nan", kArc, arc(4, List({1, kNaN})), 2, kMismatch},
        Refusal{"arc_offset_nan", kArc, arc(5, List({kNaN, 1})), 2, kMismatch},
        Refusal{"arc_offset_speed_infinite", kArc, arc(6, List({1, -kInf})), 2, kMismatch},
        Refusal{"arc_current_infinite", kArc, arc(7, kInf), 7, kMismatch},
        Refusal{"system_queue_text", kSystem, {"2", 0, 0, List({1, 1}), 1, 0}, 1, kMismatch},
        Refusal{"system_sensitivity_nan", kSystem, {2, 0, 0, List({1, kNaN}), 1, 0}, 1, kMismatch},
        Refusal{"system_sensitivity_text", kSystem, {2, 0, 0, List({1, "1"}), 1, 0}, 1, kMismatch},
        Refusal{"system_diff_constant_zero", kSystem, {2, 0, 0, List({1, 1}), 0, 0}, 1, kMismatch},
        Refusal{"system_count_nan", kSystem, {2, 0, 0, List({1, 1}), 1, 0, true, true, true, kNaN}, 1, kMismatch},
        Refusal{"sample_without_list", kSample, {}, 1, kTooFew},
        Refusal{"sample_a_number", kSample, {0.001}, 1, kMismatch},
        Refusal{"sample_of_five", kSample, {List({0.001, 0, 0, 0, 0})}, 1, kMismatch},
        Refusal{"sample_six_of_seven_joints", kSampleOfSeven, {List({0.001, 0, 0, 0, 0, 0})}, 1, kMismatch},
        Refusal{"sample_short_with_a_word", kSample, {List({"a", 0, 0, 0, 0})}, 1, kMismatch},
        Refusal{"sample_short_of_seven_with_a_word", kSampleOfSeven, {List({0.001, 0, 0, 0, 0, "a"})}, 1, kMismatch},
        Refusal{"sample_infinite", kSample, {List({0.001, 0, 0, 0, 0, kInf})}, 1, kMismatch},
        Refusal{"current_without_value", kCurrent, {}, 1, kTooFew},
        Refusal{"current_nan", kCurrent, {kNaN}, 1, kMismatch}),
    RefusalName());

// The script keeps any whole plane (nothing reads it beyond the record);
// the service takes 0 to 6 only.
TEST(SeamArgs, TheLaserPlaneIsAnyWholeNumberTruncated) {
    struct Case {
        double plane;
        std::int32_t kept;
    } const cases[] = {{7, 7}, {-1.5, -1}, {6.9, 6}, {1e12, std::numeric_limits<std::int32_t>::max()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane);
        ValueArgs args(laser(1, c.plane));
        const std::shared_ptr<SetLaserTrackParametersTask> task = readSetLaserTrackParams(args);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->track_param.sensorMode, c.kept);
        EXPECT_EQ(task->block.load(), Task::SelfFollowed);
    }
}

// A full ring keeps its 2048 samples and the program goes on, but the drop
// is not silent: the first drop since the ring last took a sample leaves
// one refusal record naming the full ring and its size (a sensor streaming
// into a full ring leaves no flood), and a drop after the ring took one
// again says so again.
TEST(SeamArgs, AFullRingDropsTheSampleWithARecordOncePerSpell) {
    constexpr std::size_t kRing = 2048;
    const std::string said = "the laser sample ring is full: the tracker has not yet taken its " +
                             std::to_string(kRing) + " samples (write_laser_search_pos)";
    const auto write = [](double x) {
        ValueArgs args({List({x, 0, 0, 0, 0, 0})});
        kSample(args);
    };
    const auto refusals = [] {
        std::vector<std::string> details;
        for (const RCError& e : test::drainErrors()) details.emplace_back(e.detail);
        return details;
    };
    drainLaserSamples();
    for (std::size_t i = 0; i < kRing; ++i) write(0.001 * static_cast<double>(i));
    (void)test::drainErrors();
    ASSERT_EQ(GlobalValue::s_path_search_data.size(), static_cast<int>(kRing));

    write(-1);
    EXPECT_EQ(refusals(), std::vector<std::string>{said});
    write(-2);
    EXPECT_TRUE(refusals().empty()) << "the ring still full: no second record";
    EXPECT_EQ(GlobalValue::s_path_search_data.size(), static_cast<int>(kRing));
    std::array<double, 7> first{};
    ASSERT_TRUE(GlobalValue::s_path_search_data.dequeue(first));
    EXPECT_DOUBLE_EQ(first[0], 0.0) << "the oldest sample stays first";

    write(5);  // taken: the place just freed
    EXPECT_TRUE(refusals().empty());
    write(-3);
    EXPECT_EQ(refusals(), std::vector<std::string>{said});
    drainLaserSamples();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
