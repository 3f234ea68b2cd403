// The published power readings: construction values, and that a reader on
// another thread never sees a record mixed from two publishes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "control/model/PowerSpyValue.h"

namespace rc::control {
namespace {

// Every field carries k, so a record mixed from two publishes shows it.
PowerSpyValue stamped(int k) {
    PowerSpyValue v;
    // Whole numbers up to 16777216 are exact in a float, so the counts up to 200000 used below
    // stay distinct.
    const float f = static_cast<float>(k);
    v.temperatureValue = v.voltageValue48V = v.currentValue48V = v.voltageValueV1 = v.currentValueV1 = f;
    v.voltageValueV2 = v.currentValue2A = v.currentValue2B = v.voltageMin48V = v.voltageMax48V = v.powerMax48V = f;
    v.temperatureState = v.voltageState48V = v.currentState48V = v.voltageStateV1 = v.currentStateV1 = k;
    v.voltageStateV2 = v.currentState2A = v.currentState2B = k;
    // A flag can carry only whether k is odd: 3 gives true, 4 gives false. Two successive
    // publishes therefore differ in all three flags.
    v.feedbackState = v.fanState = v.powerState = (k % 2) == 1;
    return v;
}

// Takes temperatureState as the k of the record, builds what that k should look like and compares
// members from different parts of it.
bool consistent(const PowerSpyValue& v) {
    const PowerSpyValue expected = stamped(v.temperatureState);
    return v.temperatureValue == expected.temperatureValue && v.powerMax48V == expected.powerMax48V &&
           v.voltageValueV1 == expected.voltageValueV1 && v.currentState2B == expected.currentState2B &&
           v.voltageMin48V == expected.voltageMin48V && v.fanState == expected.fanState &&
           v.powerState == expected.powerState && v.feedbackState == expected.feedbackState;
}

TEST(PowerSpyRecordTest, StartsWithFanAndPowerOnAndAllElseZero) {
    PowerSpyRecord record;
    const PowerSpyValue v = record.read();
    EXPECT_TRUE(v.fanState);
    EXPECT_TRUE(v.powerState);
    EXPECT_FALSE(v.feedbackState);
    EXPECT_EQ(v.temperatureValue, 0.0f);
    EXPECT_EQ(v.voltageValue48V, 0.0f);
    EXPECT_EQ(v.powerMax48V, 0.0f);
    EXPECT_EQ(v.temperatureState, 0);
    EXPECT_EQ(v.currentState2B, 0);
    // Version 0 means nothing has been published yet.
    EXPECT_EQ(record.version(), 0u);
}

TEST(PowerSpyRecordTest, ReaderNeverSeesAMixedRecord) {
    PowerSpyRecord record;
    // Published before the writer starts, because the construction values are not a stamped
    // record: their fan flag is on with a temperatureState of 0, which consistent() would count as
    // mixed.
    record.publish(stamped(0));
    std::atomic<bool> done{false};
    constexpr int kPublishes = 200000;
    std::thread writer([&] {
        for (int k = 1; k <= kPublishes; ++k) record.publish(stamped(k));
        // Set after the last publish, so the reader keeps reading as long as records are still
        // being written.
        done = true;
    });
    int reads = 0;
    int mixed = 0;
    int last = 0;
    int backwards = 0;
    while (!done.load()) {
        const PowerSpyValue v = record.read();
        if (!consistent(v)) ++mixed;
        // Reading the same record twice is fine; only a smaller k than the one before counts as
        // going backwards.
        if (v.temperatureState < last) ++backwards;
        last = v.temperatureState;
        ++reads;
    }
    writer.join();
    // Without a single read, the zero counts below would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(record.read().temperatureState, kPublishes);
    // The publish before the thread started counts too: 200000 + 1 = 200001.
    EXPECT_EQ(record.version(), static_cast<std::uint64_t>(kPublishes) + 1);
}

}  // namespace
}  // namespace rc::control
