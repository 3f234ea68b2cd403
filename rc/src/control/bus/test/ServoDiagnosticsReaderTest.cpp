// The servo diagnostics reader against scripted drives: when a drive is
// dumped and read, what the dump logs, what the periodic reads store, and
// the hand-over with brake and firmware tasks. Time and sleeps are virtual.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "busdevice/control/AxisControlOld.h"
#include "control/base/GlobalValue.h"
#include "control/base/values/RobotStates.h"
#include "control/bus/ServoDiagnosticsReader.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"

namespace rc::control {
namespace {

using v::busdevice::AxisControlOld;
using Reader = ServoDiagnosticsReader;

// A drive whose mailbox reads take a set number of steps and store a set
// value; a read may fail at a step or throw. Every call is recorded.
class ScriptedDrive : public AxisControlOld {
public:
    // The script of one read. With the default of 2 steps the first stepped call returns 0 and
    // leaves done alone, and the second stores the value and sets done. A failing step wins over
    // completion, because step() tests failAtStep before steps.
    struct Read {
        double value = 0.0;
        int steps = 2;         // steps until done
        int failAtStep = 0;    // 1-based step that returns non-zero; 0 never
        bool throws = false;
    };

    // The codes start as 0x100 to 0x10F, different in each of the 16 registers, so a dump that
    // swaps or repeats a register no longer matches the expected text.
    ScriptedDrive(int joint, std::vector<std::string>& log, std::atomic<bool>& busy)
        : AxisControlOld(nullptr, 0.004), joint_(joint), log_(log), busy_(busy) {
        for (int i = 0; i < 16; ++i) codes[static_cast<std::size_t>(i)] = 0x100 + i;
    }

    // The four scalar values differ from one another, so a reading stored in the wrong slot of the
    // robot state fails its comparison.
    std::map<std::string, Read> reads{{"peak", {52.0}},
                                      {"valley", {40.5}},
                                      {"temperature", {35.0}},
                                      {"present", {48.25}},
                                      {"codes", {0.0}}};
    std::array<double, 16> codes{};
    // Whether the busy flag was up during each stepped call, by read name.
    std::map<std::string, std::vector<bool>> busySeen;

    // Goes through the same step() as the scalar reads, so it is logged, counted and scripted
    // under "codes". The scalar result is thrown away, and the 16 registers are copied out only
    // once done is set; until then the caller's array is untouched.
    int getServoMonitoringCode(bool run, double* values, bool& done) override {
        double unused = 0.0;
        const int r = step("codes", run, unused, done);
        if (done)
            for (std::size_t i = 0; i < codes.size(); ++i) values[i] = codes[i];
        return r;
    }
    int getTemperatureBySdo(bool run, double& v, bool& done) override { return step("temperature", run, v, done); }
    int getPeakVoltageBySdo(bool run, double& v, bool& done) override { return step("peak", run, v, done); }
    int getValleyVoltageBySdo(bool run, double& v, bool& done) override { return step("valley", run, v, done); }
    int getCurrentVoltageBySdo(bool run, double& v, bool& done) override { return step("present", run, v, done); }

private:
    // The shared engine of the five reads. The call is logged before anything else, so even a call
    // that throws appears in the log. On a step that neither completes nor resets, v and done keep
    // what the caller passed in.
    int step(const std::string& name, bool run, double& v, bool& done) {
        const std::string tag = "j" + std::to_string(joint_) + " " + name + (run ? " step" : " reset");
        log_.push_back(tag);
        if (!run) {
            // Only a reset sets the step count back. Without it a second read would go on from the
            // old count: after a two-step read the next call is step 3 and completes at once.
            count_[name] = 0;
            done = false;
            return 0;
        }
        // The flag is sampled during the call itself, since a test looking after pass() sees only
        // its final state.
        busySeen[name].push_back(busy_.load());
        const Read& r = reads[name];
        if (r.throws) throw std::runtime_error("mailbox gone");
        const int k = ++count_[name];
        // A non-zero return reports the failure; neither the value nor done is written. The failed
        // step has been counted, so going on without a reset would continue with the following
        // step.
        if (k == r.failAtStep) return 0x100;
        if (k >= r.steps) {
            v = r.value;
            done = true;
        }
        return 0;
    }

    int joint_;
    std::vector<std::string>& log_;
    std::atomic<bool>& busy_;
    std::map<std::string, int> count_;
};

class ServoDiagnosticsReaderTest : public ::testing::Test {
protected:
    // Builds a complete fresh scenario, not just the first one: the table tests call it again for
    // each row. Whatever a row changes must therefore be set after this call, or it is overwritten
    // here.
    void SetUp() override {
        drives.clear();
        calls.clear();
        pauses.clear();
        missing.clear();
        lines.str("");
        busy = false;
        exclusive = false;
        robot = RobotState();
        now = 1000;
        stopping = false;
        saved_state = GlobalValue::s_state_robot.load();
        saved_joints = GlobalValue::s_joint_count.load();
        saved_isolation = GlobalValue::s_servo_error_isolation.load();
        saved_pdo = GlobalValue::s_servo_pdo_voltage_temperature.load();
        saved_status = GlobalValue::s_data_robot.joints;
        GlobalValue::s_state_robot = robot_state::kEnable;
        GlobalValue::s_joint_count = 6;
        GlobalValue::s_servo_error_isolation = false;
        GlobalValue::s_servo_pdo_voltage_temperature = false;
        for (auto& j : GlobalValue::s_data_robot.joints) j.servoStatus = 2;
        // Every slot gets a drive, also those beyond the six configured joints. This lets a test
        // raise the joint count to reach slot 9, or prove that slot 6 is not read.
        for (int j = 0; j < Reader::kJointSlots; ++j) {
            drives.push_back(std::make_unique<ScriptedDrive>(j, calls, busy));
            // Rising mode with a last value of 0 lets a joint that is already in fault at the very
            // first pass count as a new fault.
            triggers[j].mode = EdgeTrigger<int>::kRising;
            triggers[j].last = 0;
        }
        sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
        logger = std::make_shared<spdlog::logger>("servo_diagnostics_test", sink);
        // The bare message pattern drops time stamp and level, so the captured lines can be
        // compared character by character.
        logger->set_pattern("%v");
        logger->set_level(spdlog::level::info);

        Reader::Environment env;
        // Stands in for sleeping: it notes the requested length and returns at once. A false
        // result tells the reader to stop, which makes pass() return false.
        env.pause = [this](std::uint32_t ms) {
            pauses.push_back(ms);
            return !stopping;
        };
        // The clock moves only when a test changes now, so no time passes within a pass and the
        // limits can be hit to the second.
        env.monotonicSeconds = [this] { return now; };
        env.axis = [this](int j) -> v::busdevice::AxisControl* {
            if (missing.count(j) != 0) return nullptr;
            return drives[static_cast<std::size_t>(j)].get();
        };
        // The reader writes into the fixture's own robot state, where the tests look up the stored
        // values.
        env.robotState = [this] { return &robot; };
        env.logger = [this] { return logger; };
        reader = std::make_unique<Reader>(triggers, exclusive, busy, std::move(env));
    }
    void TearDown() override {
        GlobalValue::s_state_robot = saved_state;
        GlobalValue::s_joint_count = saved_joints;
        GlobalValue::s_servo_error_isolation = saved_isolation;
        GlobalValue::s_servo_pdo_voltage_temperature = saved_pdo;
        GlobalValue::s_data_robot.joints = saved_status;
    }

    // Joints beyond the data record's entries report through the live state.
    void setFault(int joint, bool on) {
        // Call this after SetUp, which replaces the robot state and sets the recorded statuses
        // back to 2. The value 2 stands here for any status other than the fault.
        const std::size_t slot = static_cast<std::size_t>(joint);
        const std::int32_t status = on ? Reader::kAxisFault : 2;
        if (slot < GlobalValue::s_data_robot.joints.size())
            GlobalValue::s_data_robot.joints[slot].servoStatus = status;
        else
            robot.axisStatus[slot] = status;
    }
    // Log lines written since the last call.
    std::vector<std::string> takeLines() {
        std::vector<std::string> out;
        std::istringstream in(lines.str());
        for (std::string l; std::getline(in, l);) out.push_back(l);
        // Emptying the stream makes each call return only what was logged since the previous one;
        // the text was already copied into the input stream above.
        lines.str("");
        return out;
    }
    // Stepped calls of one read, by joint and read name.
    int stepped(int joint, const std::string& name) const {
        // Counts calls, not finished reads: one default read gives 2. Comparing the whole tag
        // leaves out resets and other joints.
        const std::string tag = "j" + std::to_string(joint) + " " + name + " step";
        int n = 0;
        for (const auto& c : calls) n += c == tag;
        return n;
    }
    int dumpPauses() const {
        // Pauses of all kinds land in the same list, so the dump's own pause is recognised by its
        // length.
        int n = 0;
        for (auto ms : pauses) n += ms == Reader::kDumpDelayMs;
        return n;
    }

    int saved_state = 0, saved_joints = 0;
    bool saved_isolation = false, saved_pdo = false;
    decltype(GlobalValue::s_data_robot.joints) saved_status{};

    // One log shared by all drives, so it also shows the order of calls across joints.
    std::vector<std::string> calls;
    std::atomic<bool> busy{false};
    std::atomic<bool> exclusive{false};
    EdgeTrigger<int> triggers[Reader::kJointSlots];
    std::vector<std::unique_ptr<ScriptedDrive>> drives;
    std::set<int> missing;
    RobotState robot;
    std::ostringstream lines;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
    std::shared_ptr<spdlog::logger> logger;
    std::vector<std::uint32_t> pauses;
    std::int64_t now = 1000;
    bool stopping = false;
    // Declared last and so destroyed first, while the triggers, flags, drives and logger it works
    // with still exist.
    std::unique_ptr<Reader> reader;
};

// The two lines of a dump, built with printf's own hexadecimal and
// fixed-point conversions.
std::vector<std::string> expectedDump(unsigned axis, const std::array<double, 16>& codes, double valley,
                                      double peak) {
    // Codes 1 to 15 must fit an unsigned int, because converting a negative or too large double is
    // undefined. The default codes do; the test with such values compares against literal text
    // instead.
    char a[512], b[512];
    std::snprintf(a, sizeof a,
                  "Axis %4X servo error debug code: 1:0x%8X 2:0x%8X 3:0x%8X 4:0x%8X 5:0x%8X 6:0x%8X 7:0x%8X "
                  "8:0x%8X 9:0x%8X 10:0x%8X",
                  axis, static_cast<unsigned>(codes[0]), static_cast<unsigned>(codes[1]),
                  static_cast<unsigned>(codes[2]), static_cast<unsigned>(codes[3]), static_cast<unsigned>(codes[4]),
                  static_cast<unsigned>(codes[5]), static_cast<unsigned>(codes[6]), static_cast<unsigned>(codes[7]),
                  static_cast<unsigned>(codes[8]), static_cast<unsigned>(codes[9]));
    // The sixteenth code is printed as a decimal number, not as a register, and the valley voltage
    // comes before the peak. The hexadecimal fields are padded with blanks: 0x100 appears as "0x
    // 100".
    std::snprintf(b, sizeof b,
                  "Axis %4X servo error debug code: 11:0x%8X 12:0x%8X 13:0x%8X 14:0x%8X 15:0x%8X 16:%.1f 17:%.1f "
                  "18:%.1f",
                  axis, static_cast<unsigned>(codes[10]), static_cast<unsigned>(codes[11]),
                  static_cast<unsigned>(codes[12]), static_cast<unsigned>(codes[13]),
                  static_cast<unsigned>(codes[14]), codes[15], valley, peak);
    return {a, b};
}

TEST_F(ServoDiagnosticsReaderTest, AFaultIsDumpedOnceUntilTheDriveLeavesItAndTheLinesAreExact) {
    // 47.25 lies exactly between 47.2 and 47.3, so the dump must also round a tie the way printf
    // does.
    drives[2]->codes[15] = 47.25;
    setFault(2, true);
    // The fault stands through all three passes, yet only the first may dump.
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(reader->pass());
    EXPECT_EQ(takeLines(), expectedDump(3, drives[2]->codes, 40.5, 52.0));
    EXPECT_EQ(dumpPauses(), 1);
    // The dump read the codes and both voltages into the joint's slots; the
    // temperature operation was only reset.
    EXPECT_EQ(stepped(2, "codes"), 2);
    EXPECT_EQ(stepped(2, "temperature"), 0);
    EXPECT_EQ(robot.peakVoltage[2], 52.0);
    EXPECT_EQ(robot.valleyVoltage[2], 40.5);
    EXPECT_FALSE(busy.load()) << "a dump takes no part in the task hand-over";

    // The pass without the fault is needed: the reader must see the joint leave the state before a
    // new fault counts as a change.
    setFault(2, false);
    ASSERT_TRUE(reader->pass());
    setFault(2, true);
    ASSERT_TRUE(reader->pass());
    EXPECT_EQ(takeLines().size(), 2u) << "dumped again after leaving the fault state";
}

TEST_F(ServoDiagnosticsReaderTest, TheAxisNumberIsHexadecimalInFourPlacesAndCodesKeepTheirRegisterBits) {
    // Slot 9 is looked at only when at least ten joints are configured.
    GlobalValue::s_joint_count = 10;
    drives[9]->codes[0] = 4294967295.0;  // a register with every bit set
    drives[9]->codes[1] = -1.0;          // the same bits read as signed
    drives[9]->codes[2] = 258.9;         // truncated
    setFault(9, true);
    ASSERT_TRUE(reader->pass());
    const std::vector<std::string> got = takeLines();
    ASSERT_EQ(got.size(), 2u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Slot 9 is axis 10, printed as A after three blanks, and 258.9 is cut to 258, which is 0x102.
    EXPECT_EQ(got[0].rfind("Axis    A servo error debug code: 1:0xFFFFFFFF 2:0xFFFFFFFF 3:0x     102 ", 0), 0u)
        << got[0];
}

TEST_F(ServoDiagnosticsReaderTest, WhatHoldsADumpBack) {
    struct Case {
        const char* name;
        bool isolation;
        int robotState;
        bool dumped;
    };
    const Case cases[] = {
        {"enabled", false, robot_state::kEnable, true},
        {"disabled", false, robot_state::kDisable, true},
        {"error isolation raised", true, robot_state::kEnable, false},
        {"powered off", false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs untouched triggers and an empty log, or a fault dumped in one row would
        // no longer be new in the next.
        SetUp();
        GlobalValue::s_servo_error_isolation = c.isolation;
        GlobalValue::s_state_robot = c.robotState;
        setFault(4, true);
        ASSERT_TRUE(reader->pass());
        EXPECT_EQ(takeLines().size(), c.dumped ? 2u : 0u);
        // Once the hold is gone, a joint still in fault is dumped.
        GlobalValue::s_servo_error_isolation = false;
        // A held-back fault must not use up its trigger. With isolation raised, the first pass
        // logs 0 lines and this one 2; a row that dumped at once logs 2 and then 0.
        GlobalValue::s_state_robot = robot_state::kEnable;
        ASSERT_TRUE(reader->pass());
        EXPECT_EQ(takeLines().size(), c.dumped ? 0u : 2u);
        TearDown();
    }
}

TEST_F(ServoDiagnosticsReaderTest, TwoJointsFaultingTogetherAreDumpedOneAfterTheOtherEachAfterItsOwnPause) {
    setFault(1, true);
    setFault(3, true);
    ASSERT_TRUE(reader->pass());
    const std::vector<std::string> got = takeLines();
    ASSERT_EQ(got.size(), 4u);
    // Slots count from 0 and axes from 1, so joints 1 and 3 appear as axes 2 and 4. Each dump
    // takes two lines, which puts the second one at index 2.
    EXPECT_EQ(got[0].rfind("Axis    2 ", 0), 0u);
    EXPECT_EQ(got[2].rfind("Axis    4 ", 0), 0u);
    EXPECT_EQ(dumpPauses(), 2);
}

TEST_F(ServoDiagnosticsReaderTest, PeriodicReadsComeOnceAMinuteInOrderIntoTheRobotState) {
    ASSERT_TRUE(reader->pass());  // sets the minute's start
    now += Reader::kPeriodicSeconds;
    ASSERT_TRUE(reader->pass());  // exactly 60 s: not more than 60
    EXPECT_EQ(stepped(0, "peak"), 0);
    now += 1;
    ASSERT_TRUE(reader->pass());
    for (int j = 0; j < 6; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(robot.peakVoltage[static_cast<std::size_t>(j)], 52.0);
        EXPECT_EQ(robot.valleyVoltage[static_cast<std::size_t>(j)], 40.5);
        EXPECT_EQ(robot.jointTemperature[static_cast<std::size_t>(j)], 35.0);
        EXPECT_EQ(robot.jointVoltage[static_cast<std::size_t>(j)], 48.25);
        for (const char* name : {"peak", "valley", "temperature", "present"}) {
            const std::vector<bool>& seen = drives[static_cast<std::size_t>(j)]->busySeen[name];
            // Without this check the loop below would pass for a read that never took place.
            ASSERT_FALSE(seen.empty()) << name;
            for (bool b : seen) EXPECT_TRUE(b) << name << ": read without the busy flag";
        }
    }
    EXPECT_EQ(stepped(6, "peak"), 0) << "only the configured joints";
    EXPECT_FALSE(busy.load());
    // The order of one joint's reads, each reset before and after.
    std::vector<std::string> order;
    // Keeps joint 0's stepped calls and folds repeats into one, so the two steps of a read count
    // as a single entry and the list shows the order of reads.
    for (const std::string& c : calls)
        if (c.rfind("j0 ", 0) == 0 && c.find(" step") != std::string::npos &&
            (order.empty() || order.back() != c))
            order.push_back(c);
    EXPECT_EQ(order, (std::vector<std::string>{"j0 peak step", "j0 valley step", "j0 temperature step",
                                               "j0 present step"}));
    EXPECT_EQ(reader->lastPeriodicSeconds(), now);
    // Within the next minute nothing is read again.
    const int before = stepped(0, "peak");
    now += 30;
    ASSERT_TRUE(reader->pass());
    EXPECT_EQ(stepped(0, "peak"), before);
}

TEST_F(ServoDiagnosticsReaderTest, WhatHoldsAPeriodicReadBack) {
    struct Case {
        const char* name;
        bool pdoValues;   // drives report voltage and temperature by process data
        bool exclusive;   // a brake or firmware task waits
        int robotState;
        bool read;
        bool minuteRestarts;  // the minute's start moves to now
    };
    const Case cases[] = {
        {"due", false, false, robot_state::kEnable, true, true},
        {"process data carries the values", true, false, robot_state::kEnable, false, false},
        {"a brake or firmware task is waiting", false, true, robot_state::kEnable, false, true},
        {"powered off: the read is dropped", false, false, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_TRUE(reader->pass());
        const std::int64_t start = now;
        // 65 s after the start, so the read is due in every row and only the row's own condition
        // can hold it back.
        now += Reader::kPeriodicSeconds + 5;
        GlobalValue::s_servo_pdo_voltage_temperature = c.pdoValues;
        exclusive = c.exclusive;
        GlobalValue::s_state_robot = c.robotState;
        ASSERT_TRUE(reader->pass());
        EXPECT_EQ(stepped(0, "peak") > 0, c.read);
        // With process data the start stays put. A waiting task or a powered-off arm uses up the
        // turn instead: the next read comes only after another full minute.
        EXPECT_EQ(reader->lastPeriodicSeconds(), c.minuteRestarts ? now : start);
        EXPECT_FALSE(busy.load());
        TearDown();
    }
}

TEST_F(ServoDiagnosticsReaderTest, AJointDumpedInADuePassMissesThatPeriodicReadTheOthersDoNot) {
    ASSERT_TRUE(reader->pass());
    now += Reader::kPeriodicSeconds + 1;
    setFault(2, true);
    ASSERT_TRUE(reader->pass());
    EXPECT_EQ(takeLines().size(), 2u);
    // The present voltage is the one to look at, as the dump itself reads peak and valley and
    // would blur their counts.
    EXPECT_EQ(stepped(2, "present"), 0);
    for (int j : {0, 1, 3, 4, 5}) EXPECT_GT(stepped(j, "present"), 0) << j;
}

TEST_F(ServoDiagnosticsReaderTest, AFailingOrThrowingReadNeitherStallsTheReaderNorLeavesTheHandOverHeld) {
    ASSERT_TRUE(reader->pass());
    now += Reader::kPeriodicSeconds + 1;
    // Joint 0's valley read fails at its first step: the operation is reset,
    // its slot keeps its value, and the next read follows.
    drives[0]->reads["valley"].failAtStep = 1;
    // A value no script delivers: a successful read would have put 40.5 here.
    robot.valleyVoltage[0] = -7.0;
    // Joint 1's temperature read throws: the pass ends there.
    drives[1]->reads["temperature"].throws = true;
    // The exception must stay inside the pass, which still returns true so that the reader carries
    // on.
    ASSERT_TRUE(reader->pass());
    EXPECT_EQ(robot.valleyVoltage[0], -7.0);
    EXPECT_EQ(robot.jointTemperature[0], 35.0);
    const auto failed = std::find(calls.begin(), calls.end(), "j0 valley step");
    ASSERT_NE(failed, calls.end());
    EXPECT_EQ(*(failed + 1), "j0 valley reset");
    EXPECT_EQ(stepped(2, "peak"), 0) << "the pass ended at the throw";
    EXPECT_FALSE(busy.load()) << "a brake or firmware task would wait for ever";
    // A missing axis control is skipped.
    missing = {0, 1};
    // The earlier pass ended at joint 1, so joint 5 had not been read at all; any count above zero
    // below comes from the next pass.
    drives[1]->reads["temperature"].throws = false;
    now += Reader::kPeriodicSeconds + 1;
    ASSERT_TRUE(reader->pass());
    EXPECT_GT(stepped(5, "present"), 0);
}

TEST_F(ServoDiagnosticsReaderTest, AStopEndsThePassAndTheReader) {
    setFault(0, true);
    // Makes the pause report a stop. The dump pauses before it logs, so no line may appear.
    stopping = true;
    EXPECT_FALSE(reader->pass());
    EXPECT_TRUE(takeLines().empty()) << "the dump's pause was cut short";
}

}  // namespace
}  // namespace rc::control
