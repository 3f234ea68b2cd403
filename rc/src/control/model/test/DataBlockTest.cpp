// The cycle output record: its construction, its names, and the published
// block read by many threads while the cycle keeps publishing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "rtt/Port.h"

namespace rc::control {
namespace {

TEST(DataBlockTest, ConstructionSetsTheHandGuidingLevelsAndTheStreamingRate) {
    const DataBlock d;
    // The loop would also pass over an empty array; the size check after it rules that out.
    for (std::int32_t v : d.handTeachParams) EXPECT_EQ(v, 50);
    EXPECT_EQ(d.handTeachParams.size(), 18u);
    EXPECT_EQ(d.port2001Frequency, 10);
    EXPECT_EQ(d.robotState, 0);
    EXPECT_STREQ(d.toolName, "");
    EXPECT_STREQ(d.wobjName, "");
    EXPECT_EQ(d.joints[6].position, 0.0f);
    EXPECT_EQ(d.canReceive.id, 0u);
    EXPECT_EQ(d.rs232Transmit.changeCount, 0u);
    EXPECT_FALSE(d.moving);
    EXPECT_FALSE(d.powerOn);
    EXPECT_TRUE(d.currentProgram.empty());
    EXPECT_EQ(d.lastError.code, 0u);
    // The register banks of both directions.
    EXPECT_EQ(d.funBoolRegisterOutputs.size(), 16u);
    EXPECT_EQ(d.boolRegisterInputs.size(), 64u);
    EXPECT_EQ(d.wordRegisterOutputs.size(), 32u);
    EXPECT_EQ(d.floatRegisterInputs.size(), 32u);
    EXPECT_EQ(d.digitalOutputs.size(), 16u);
    EXPECT_EQ(d.toolDigitalOutputs.size(), 8u);
}

TEST(DataBlockTest, NamesKeepTheLastOneAndAreCutTo31Characters) {
    const std::string c31(31, 'a');
    // The differing last character shows where the cut falls: only the 31 leading letters may
    // remain.
    const std::string c32 = c31 + "b";
    const std::string c100(100, 'z');
    struct Case {
        const char* name;
        const char* given;  // null: no name
        std::string expected;
    } const cases[] = {
        {"empty keeps the last", "", "tool0"},
        {"null keeps the last", nullptr, "tool0"},
        {"short", "gripper", "gripper"},
        {"31 characters fit", c31.c_str(), c31},
        {"32 characters", c32.c_str(), c31},
        {"100 characters", c100.c_str(), std::string(31, 'z')},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DataBlock d;
        // Every case starts from a known name, so an ignored input shows as "tool0" and cannot be
        // confused with a cleared name.
        DataBlock::setName(d.toolName, "tool0");
        DataBlock::setName(d.toolName, k.given);
        EXPECT_EQ(std::string(d.toolName), k.expected);
        // Checked for short names too: the string comparison above stops at the first zero byte
        // and would miss a non-zero one at the end of the buffer.
        EXPECT_EQ(d.toolName[31], '\0');
    }
}

// The sample sets fields on both sides of the prefix's end. Those inside must arrive in the
// snapshot, while the register, the program name and the moving flag must keep what the snapshot
// had.
TEST(DataBlockTest, PublishedCopyTakesThePrefixOnly) {
    DataBlock sample;
    sample.robotState = 6;
    sample.globalSpeed = 42.5;
    DataBlock::setName(sample.wobjName, "table");
    sample.joints[6].valleyVoltage = 46.0f;
    sample.analogVoltageOutputs[3] = 2.5f;
    sample.floatRegisterOutputs[0] = 9.0f;  // after the prefix
    sample.currentProgram = "weld.jspf";
    sample.moving = true;

    DataBlock snapshot;
    // A value of its own, so that an untouched field can be told from one overwritten with 9 and
    // from one reset to zero.
    snapshot.floatRegisterOutputs[0] = 1.0f;
    // Opened after the set-up, so the count covers the copy alone and not the building of the
    // sample.
    brix::test::ThreadAllocScope scope;
    snapshot.copyPublishedFrom(sample);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(snapshot.robotState, 6);
    EXPECT_EQ(snapshot.globalSpeed, 42.5);
    EXPECT_STREQ(snapshot.wobjName, "table");
    EXPECT_EQ(snapshot.joints[6].valleyVoltage, 46.0f);
    EXPECT_EQ(snapshot.analogVoltageOutputs[3], 2.5f);
    EXPECT_EQ(snapshot.floatRegisterOutputs[0], 1.0f);
    EXPECT_TRUE(snapshot.currentProgram.empty());
    EXPECT_FALSE(snapshot.moving);
}

// Every field a reader checks carries the same stamp in one published sample.
void stamp(DataBlock& d, int k) {
    d.robotState = k;
    d.programState = k;
    d.globalSpeed = k;
    const std::string name = std::to_string(k);
    // Copies the terminating zero as well. The largest stamp, 20000, takes six bytes with it,
    // which fits the 32-byte name without a cut.
    std::memcpy(d.toolName, name.c_str(), name.size() + 1);
    // A float holds integers of this size exactly, so consistent() can compare stamps with == and
    // needs no tolerance.
    for (JointStatus& j : d.joints) j.position = static_cast<float>(k);
    d.tcpPose.fill(static_cast<float>(k));
    d.encoderCount = k;
    d.analogVoltageOutputs.fill(static_cast<float>(k));
}

// Takes robotState as the reference and demands the same stamp of the other fields. As the
// parameter is the prefix, it judges both a whole DataBlock and a reader's local copy.
bool consistent(const DataBlockPrefix& d) {
    const int k = d.robotState;
    if (d.programState != k || d.globalSpeed != k || d.encoderCount != k) return false;
    if (std::string(d.toolName) != std::to_string(k)) return false;
    for (const JointStatus& j : d.joints)
        if (j.position != static_cast<float>(k)) return false;
    for (float v : d.tcpPose)
        if (v != static_cast<float>(k)) return false;
    for (float v : d.analogVoltageOutputs)
        if (v != static_cast<float>(k)) return false;
    return true;
}

// Three stages run at once: this thread writes stamped blocks to the port, the publisher moves new
// ones into the snapshot under the mutex, and three readers copy the prefix out under the same
// mutex. Separate counters tell a block torn in the port from one torn in the snapshot, and from
// an older block seen after a newer one.
TEST(DataBlockTest, ReadersUnderTheMutexNeverSeeTwoTicksMixed) {
    constexpr int kSamples = 20000;
    constexpr int kReaders = 3;
    RTT::OutputPort<DataBlock> out("Robot_Info", true);
    RTT::InputPort<DataBlock> in("info");
    ASSERT_TRUE(in.connectTo(&out));

    std::mutex data_mutex;
    DataBlock snapshot;
    // Readers may copy the snapshot before the first block arrives. An unstamped one would count
    // as torn, because its empty tool name is not "0".
    stamp(snapshot, 0);
    std::atomic<bool> done{false};
    std::atomic<int> torn_samples{0}, torn_snapshots{0}, backwards{0};

    std::thread publisher([&] {
        DataBlock sample;
        auto copyNew = [&] {
            if (in.read(sample, false) != RTT::NewData) return false;
            if (!consistent(sample)) ++torn_samples;
            std::lock_guard<std::mutex> lock(data_mutex);
            snapshot.copyPublishedFrom(sample);
            return true;
        };
        while (!done.load()) copyNew();
        // One more pass after the flag is seen picks up a block that arrived after the loop's last
        // read.
        copyNew();
    });
    std::vector<std::thread> readers;
    // Sized before the threads start and written at one index per reader, so the readers share no
    // element and the storage never moves.
    std::vector<int> last_seen(kReaders, 0);
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            DataBlockPrefix local;
            while (!done.load()) {
                {
                    std::lock_guard<std::mutex> lock(data_mutex);
                    // Keeps only the prefix part of the snapshot. The check follows after the
                    // unlock, so the publisher waits for the copy alone.
                    local = snapshot;
                }
                if (!consistent(local)) ++torn_snapshots;
                // An equal stamp is fine: a reader may copy the same block many times between two
                // publications.
                if (local.robotState < last_seen[r]) ++backwards;
                last_seen[r] = local.robotState;
            }
        });
    }

    DataBlock working;
    for (int k = 1; k <= kSamples; ++k) {
        stamp(working, k);
        out.write(working);
        // Gives the other threads a turn every 64 blocks. Blocks may be skipped on the way; the
        // checks ask only for whole, non-decreasing ones and for the last.
        if (k % 64 == 0) std::this_thread::yield();
    }
    // The last sample reaches the snapshot.
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard<std::mutex> lock(data_mutex);
            if (snapshot.robotState == kSamples) break;
        }
        // Sleeps outside the locked block, since holding the mutex here would keep the publisher
        // from storing the very sample awaited. After 5000 passes the test goes on and the checks
        // below decide.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Set before the joins, because the publisher and the readers loop until they see it.
    done = true;
    publisher.join();
    for (auto& t : readers) t.join();

    EXPECT_EQ(torn_samples.load(), 0);
    EXPECT_EQ(torn_snapshots.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    // Read without the mutex: the joins above have ended the other threads that used the snapshot.
    EXPECT_EQ(snapshot.robotState, kSamples);
    EXPECT_TRUE(consistent(snapshot));
}

TEST(DataBlockTest, TheWorkingCopyIsOneProcessWideRecord) {
    DataBlock& a = GlobalValue::s_data_robot;
    EXPECT_EQ(a.port2001Frequency, 10);
    a.jogSpeed = 30.0;
    EXPECT_EQ(GlobalValue::s_data_robot.jogSpeed, 30.0);
    // The record outlives this test, so the 30 must not stay behind in it.
    a.jogSpeed = 0.0;
}

// A peer's name longer than the bound is cut to it, never inside a UTF-8
// character (the web sends the name as JSON text); writing allocates nothing.
TEST(DataBlockTest, TheProgramNameIsHeldInPlaceAndCutAtItsBound) {
    constexpr std::size_t kBound = StatusText::kCapacity;
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        const char* what;
        std::string text;
        std::size_t kept;  // bytes held
    } const cases[] = {
        {"empty", "", 0},
        {"a short name", "program/weld.lua", 16},
        {"exactly the bound", std::string(kBound, 'a'), kBound},
        {"a peer's hundred thousand bytes", std::string(100000, 'b'), kBound},
        // The bound falls on the euro sign's second byte: the whole sign goes.
        {"a character across the bound", std::string(kBound - 1, 'c') + euro, kBound - 1},
        // The bound falls just after the sign: it stays whole.
        {"a character ending at the bound", std::string(kBound - 3, 'd') + euro + "e", kBound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatusText text;
        // A non-empty start shows that assigning an empty text clears the old one, unlike setName,
        // which keeps the last name.
        text = "an earlier name";
        brix::test::ThreadAllocScope scope;
        text = c.text;
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(text.size(), c.kept);
        EXPECT_EQ(text.empty(), c.kept == 0);
        EXPECT_EQ(text, std::string_view(c.text).substr(0, c.kept));

        // Copies carry the text alone: over a longer one, into a new one,
        // onto itself, and back over the shorter one it replaced.
        StatusText copy;
        // Filled to the bound, so a copy that failed to take over the shorter length would show in
        // the size and the text.
        copy = std::string(kBound, 'z');
        copy = text;
        EXPECT_EQ(copy.size(), c.kept);
        EXPECT_EQ(copy, std::string_view(c.text).substr(0, c.kept));
        const StatusText made(text);
        EXPECT_EQ(made, std::string_view(c.text).substr(0, c.kept));
        const StatusText& same = copy;
        // Source and target are one object here; the text must survive being copied onto itself.
        copy = same;
        EXPECT_EQ(copy, std::string_view(c.text).substr(0, c.kept));
        StatusText earlier;
        earlier = "an earlier name";
        // For the cases at the bound this shrinks a full text to 15 bytes, for the empty case it
        // grows one from nothing.
        text = earlier;
        EXPECT_EQ(text, "an earlier name");
    }
}

}  // namespace
}  // namespace rc::control
