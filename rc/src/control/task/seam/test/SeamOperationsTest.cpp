// The laser seam-tracking operations every channel calls: which values each
// channel's rules refuse (and by which field), the settings record a good
// call builds over a new record, and the sample check in front of the ring.
// Expected values are the call's own values and the stated defaults of a
// new record.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "control/base/GlobalValue.h"
#include "control/task/seam/SeamOperations.h"
#include "control/task/seam/SeamTrackTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

// NaN and the infinities pass through the double fields like other values, so they test the
// finiteness check apart from the range check on the plane.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Has to equal the capacity of GlobalValue::s_path_search_data. The full-ring test pushes exactly
// this many samples and expects the next one to be turned away, so resizing the ring means
// changing this number too.
constexpr int kRingCapacity = 2048;

// A call that both channels accept. The two entries of each pair differ, and so do the fields, so
// a swapped axis or a value laid into the wrong field shows up in the comparison. Each case takes
// a fresh copy and changes what it needs.
LaserTrackValues goodValues() {
    LaserTrackValues v;
    v.plane = 3;
    v.dataFreq = 20;
    v.leadLength = 0.05;
    v.active = {true, false};
    v.kp = {1.5, 2.5};
    v.kd = {0.25, 0.75};
    v.offset = {0.01, 0.02};
    v.offsetSpeed = {0.003, 0.004};
    v.filter = {0.9, 0.8};
    return v;
}

void drain() { drainLaserSamples(); }

// Runs every changed call under both rule sets. The service holds the plane to 0 to 6 after
// truncation, so 6.9 counts as 6 and -0.5 as 0, both accepted, while 7 and -1 are refused. The
// script rules take any finite plane. A value that is not finite is refused by both, and finite
// values as large as 1e308 pass.
TEST(SeamOperationsTest, LaserSettingsRefuseWhatEachChannelsRulesRefuseByTheFieldAtFault) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*change)(LaserTrackValues&);
        // The number of the argument a refusal must name. Zero doubles as "accepted" because an
        // accepted call leaves refusal.argument at 0.
        int serviceArgument;  // 0: accepted
        int scriptArgument;
    } const cases[] = {
        {"plane 0", [](LaserTrackValues& v) { v.plane = 0; }, 0, 0},
        {"plane 6", [](LaserTrackValues& v) { v.plane = 6; }, 0, 0},
        {"plane 7", [](LaserTrackValues& v) { v.plane = 7; }, kLaserPlane, 0},
        {"plane -1", [](LaserTrackValues& v) { v.plane = -1; }, kLaserPlane, 0},
        {"plane 6.9 truncated to 6", [](LaserTrackValues& v) { v.plane = 6.9; }, 0, 0},
        {"plane -0.5 truncated to 0", [](LaserTrackValues& v) { v.plane = -0.5; }, 0, 0},
        {"plane NaN", [](LaserTrackValues& v) { v.plane = kNaN; }, kLaserPlane, kLaserPlane},
        {"plane infinite", [](LaserTrackValues& v) { v.plane = kInf; }, kLaserPlane, kLaserPlane},
        {"data rate NaN", [](LaserTrackValues& v) { v.dataFreq = kNaN; }, kLaserDataFreq, kLaserDataFreq},
        {"lead length infinite", [](LaserTrackValues& v) { v.leadLength = -kInf; }, kLaserLeadLength,
         kLaserLeadLength},
        {"kp NaN", [](LaserTrackValues& v) { v.kp[0] = kNaN; }, kLaserKp, kLaserKp},
        {"kd infinite", [](LaserTrackValues& v) { v.kd[1] = kInf; }, kLaserKd, kLaserKd},
        {"offset NaN", [](LaserTrackValues& v) { v.offset[1] = kNaN; }, kLaserOffset, kLaserOffset},
        {"offset speed infinite", [](LaserTrackValues& v) { v.offsetSpeed[0] = kInf; }, kLaserOffsetSpeed,
         kLaserOffsetSpeed},
        {"filter NaN", [](LaserTrackValues& v) { v.filter[0] = kNaN; }, kLaserFilter, kLaserFilter},
        {"largest finite values", [](LaserTrackValues& v) { v.kp = {-1e308, 1e308}; }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for every case, so one case's bad field cannot cause the refusal expected of the
        // next.
        LaserTrackValues v = goodValues();
        c.change(v);
        const struct {
            LaserTrackRules rules;
            int argument;
        } channels[] = {{LaserTrackRules::forService(), c.serviceArgument},
                        {LaserTrackRules::forScript(), c.scriptArgument}};
        for (const auto& ch : channels) {
            const Built<SetLaserTrackParametersTask> built = setLaserTrackParams(v, ch.rules);
            // The trace names only the case; the planeChecked flag in the message tells which of
            // the two channels failed.
            EXPECT_EQ(built.ok(), ch.argument == 0) << "plane checked " << ch.rules.planeChecked;
            EXPECT_EQ(built.refusal.argument, ch.argument);
            // The reason text goes with the argument number: present on a refusal, empty on
            // success.
            EXPECT_EQ(built.refusal.reason.empty(), ch.argument == 0);
        }
    }
}

// Follows each value of an accepted call to its field in the record. The plane is cut toward zero:
// 2.7 becomes 2 and -3.5 becomes -3, where rounding down would give -4.
TEST(SeamOperationsTest, LaserSettingsLayTheValuesOverANewRecord) {
    struct Case {
        double plane;
        bool replay;
        std::int32_t plane_kept;
        std::int32_t trackType;
    } const cases[] = {{2.7, false, 2, v::tpl::TRACK_LASER}, {-3.5, true, -3, v::tpl::TRACK_REPLAY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plane);
        LaserTrackValues v = goodValues();
        v.plane = c.plane;
        v.replay = c.replay;
        // Tied to replay so that the two cases cover both values of the length correction as well
        // as both track types.
        v.lengthCorrection = c.replay;
        // The script rules are needed here, since the service's plane range would refuse -3.
        const Built<SetLaserTrackParametersTask> built = setLaserTrackParams(v, LaserTrackRules::forScript());
        ASSERT_TRUE(built.ok());
        const v::tpl::PathTrackParam& p = built.task->track_param;
        EXPECT_EQ(p.trackType, c.trackType);
        EXPECT_EQ(p.sensorMode, c.plane_kept);
        // Exact comparison of doubles is right in this block: the values are copied without
        // arithmetic or unit conversion, so a difference in the last digit would already mean a
        // change.
        EXPECT_EQ(p.sampleWindow, 20.0);
        EXPECT_EQ(p.sensorDistance, 0.05);  // metres, unconverted
        EXPECT_TRUE(p.lateralOn);
        EXPECT_FALSE(p.verticalOn);
        EXPECT_EQ(p.compKp[v::tpl::kTrackLateral], 1.5);
        EXPECT_EQ(p.compKp[v::tpl::kTrackVertical], 2.5);
        EXPECT_EQ(p.compKd[v::tpl::kTrackLateral], 0.25);
        EXPECT_EQ(p.compKd[v::tpl::kTrackVertical], 0.75);
        EXPECT_EQ(p.offsetLimit[v::tpl::kTrackLateral], 0.01);
        EXPECT_EQ(p.offsetLimit[v::tpl::kTrackVertical], 0.02);
        EXPECT_EQ(p.compSpeedLimit[v::tpl::kTrackLateral], 0.003);
        EXPECT_EQ(p.compSpeedLimit[v::tpl::kTrackVertical], 0.004);
        // The filter pair is kept in the record's reserved fields, so these are in use and cannot
        // be given to something else.
        EXPECT_EQ(p.reserved[v::tpl::kTrackLateral], 0.9);
        EXPECT_EQ(p.reserved[v::tpl::kTrackVertical], 0.8);
        EXPECT_EQ(p.trackLengthAdjust, c.replay);
        // A new record's values where the call sets nothing.
        EXPECT_EQ(p.sampleScale, 1.0);
        // From periodOffset to option these are arc fields. A laser call has no values for them
        // and must leave the defaults standing.
        EXPECT_EQ(p.refCurrent, 200.0);
        EXPECT_EQ(p.periodOffset, 2.0);
        EXPECT_EQ(p.clockOffset, 0.165);
        EXPECT_EQ(p.lagStartTime, 2.0);
        EXPECT_EQ(p.gain[0], 0.5);
        EXPECT_EQ(p.gain[1], 0.5);
        EXPECT_EQ(p.gainDivisor, 12.0);
        EXPECT_EQ(p.deadband, 2.0);
        EXPECT_EQ(p.option, 1);
        EXPECT_EQ(built.task->block.load(), Task::NonBlock) << "the block field is the channel's";
    }
}

// The sample ring is shared by the whole process. It is emptied before each test so that the size
// checks start from zero, and afterwards so that no sample reaches a later test.
class LaserSampleTest : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
};

// The list must hold at least six values and at least as many as there are joints: six are enough
// for six joints or none, but too few for seven. The first six must also be finite.
TEST_F(LaserSampleTest, TakesSixFiniteValuesFromAListAsLongAsTheJoints) {
    struct Case {
        const char* name;
        // The length of the caller's list, kept apart from the values because a list of seven
        // still supplies just the first six.
        std::size_t given;
        std::array<double, kLaserSampleValues> values;
        int joints;
        bool refused;
    } const cases[] = {
        {"six of six joints", 6, {0.001, -0.5, 0.25, 0.125, 0, -1}, 6, false},
        {"seven of six joints", 7, {1, 2, 3, 4, 5, 6}, 6, false},
        {"five", 5, {1, 2, 3, 4, 5, 0}, 6, true},
        {"none", 0, {}, 6, true},
        {"six of seven joints", 6, {1, 2, 3, 4, 5, 6}, 7, true},
        {"seven of seven joints", 7, {1, 2, 3, 4, 5, 6}, 7, false},
        {"six of no joints", 6, {1, 2, 3, 4, 5, 6}, 0, false},
        {"five of no joints", 5, {1, 2, 3, 4, 5, 0}, 0, true},
        {"sixth NaN", 6, {1, 2, 3, 4, 5, kNaN}, 6, true},
        {"first infinite", 6, {-kInf, 2, 3, 4, 5, 6}, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drain();
        LaserSample s;
        s.given = c.given;
        s.values = c.values;
        const LaserSampleWrite w = writeLaserSample(s, c.joints);
        EXPECT_EQ(w.refused, c.refused);
        // The whole list is one argument, so a short list and a bad sixth value are both reported
        // as argument 1.
        EXPECT_EQ(w.refusal.argument, c.refused ? 1 : 0);
        EXPECT_EQ(w.queued, !c.refused);
        // An assertion, because the dequeue below needs exactly this one sample.
        ASSERT_EQ(GlobalValue::s_path_search_data.size(), c.refused ? 0 : 1);
        if (c.refused) continue;
        // One cell longer than the sample: the time stamp follows the six values.
        std::array<double, kLaserSampleValues + 1> record{};
        ASSERT_TRUE(GlobalValue::s_path_search_data.dequeue(record));
        for (std::size_t i = 0; i < kLaserSampleValues; ++i) EXPECT_EQ(record[i], c.values[i]) << i;
        EXPECT_EQ(record[kLaserSampleValues], std::floor(record[kLaserSampleValues])) << "whole milliseconds";
    }
}

// Separates the two ways a sample can fail to arrive. Bad input sets refused; a full ring leaves
// refused false and only queued false.
TEST_F(LaserSampleTest, AFullRingDropsTheCheckedSampleAndSaysSo) {
    LaserSample s;
    s.given = kLaserSampleValues;
    for (int i = 0; i < kRingCapacity; ++i) {
        // Numbers the samples from 0 to 2047, so the value at the head tells which sample is the
        // oldest left.
        s.values[0] = static_cast<double>(i);
        ASSERT_TRUE(writeLaserSample(s, 6).queued) << i;
    }
    // A value none of the held samples carries. Had the ring made room by dropping its oldest, the
    // head would read 1 instead of 0.
    s.values[0] = -1;
    const LaserSampleWrite w = writeLaserSample(s, 6);
    EXPECT_FALSE(w.refused);
    EXPECT_FALSE(w.queued);
    EXPECT_EQ(GlobalValue::s_path_search_data.size(), kRingCapacity);
    std::array<double, kLaserSampleValues + 1> first{};
    ASSERT_TRUE(GlobalValue::s_path_search_data.dequeue(first));
    EXPECT_EQ(first[0], 0.0) << "the ring keeps what it held";
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
