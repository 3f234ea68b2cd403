/*
 * Drives the read and write commands for limits, positions, dynamics, tools, frames and loads with
 * hand-built payloads, and checks both the answer and what reaches the robot side. A fake robot
 * hands out results set by the test and records the calls; the fixture wires it to the real
 * command classes. The larger tests loop over named cases: set the robot's answer and the change
 * flags, fill the payload at fixed offsets, call the command, compare flags, bytes, calls and log
 * texts. The fixture lives through the whole loop, so what a case checks has to be reset at its
 * start.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/server/CommandDispatch.h"
#include "control/channels/srci/server/CommandScheduler.h"
#include "control/channels/srci/server/DataCommands.h"
#include "control/channels/srci/server/ExchangeConfigHandler.h"
#include "control/channels/srci/server/MoveCommands.h"
#include "control/channels/srci/server/ServerStates.h"

namespace {

using srci::SrciCommandParameters;
using srci::SrciCommandResponse;
using srci::api::Layer;
using srci::api::LogMessage;
using srci::api::Severity;
using srci::api::SrciFunctionResult;
using srci::api::SrciFunctionState;

// 1990-01-01 00:00 UTC, the PLC's epoch, in ns after the Unix epoch.
constexpr std::int64_t kDataPlcEpochNs = 631152000000000000;
constexpr std::int64_t kDataDayNs = 86400000000000;

// Scripted robot side: a test sets the result and data members, and the overrides hand them out
// while counting or recording the calls. A result stays in force until it is changed, so one
// setting answers every call made within a case. The recording members are mutable because many
// interface methods are const, the writing of software limits among them.
struct DataRobot : srci::api::ISrciManager {
    mutable std::vector<LogMessage> logs;
    // Done by default, like the other result members, so a test sets just the answers it wants to
    // differ.
    SrciFunctionResult limitsResult = SrciFunctionResult::done();
    srci::api::SoftLimitsData limits;
    mutable int limitReads = 0;
    SrciFunctionResult writeResult = SrciFunctionResult::done();
    // Handed back by both the write and the reset of the limits whatever their result, so a
    // command that took over the flags after a failure would be noticed.
    std::uint8_t writeFlags = 0;
    mutable std::vector<srci::api::SoftLimitsData> written;
    mutable std::vector<std::uint32_t> writeRequests;
    mutable int resets = 0;
    SrciFunctionResult positionResult = SrciFunctionResult::done();
    srci::api::PositionData position;
    mutable std::vector<std::pair<int, int>> positionQueries;  // frame, tool
    srci::api::DynamicsData defaultDynamics;
    srci::api::DynamicsData referenceDynamics;
    SrciFunctionResult dynamicsWriteResult = SrciFunctionResult::done();
    mutable std::vector<srci::api::DynamicsData> dynamicsWrites;
    // Counts reads of the default and of the reference record together.
    mutable int dynamicsReads = 0;
    // Tool, frame and load tables; a number marked missing is unavailable.
    std::array<srci::api::ToolData, 20> tools{};
    std::array<srci::api::FrameData, 20> frames{};
    std::array<srci::api::LoadData, 20> loads{};
    // One flag covers tool, frame and load of the same number: missing[12] makes a write of tool
    // 12 fail, and also a write of tool 5 that names load 12.
    std::array<bool, 20> missing{};
    // Answers the three table reads, including those a command makes on its way, such as the
    // lookup of the active tool's load or of a frame's reference.
    SrciFunctionResult tableResult = SrciFunctionResult::done();
    SrciFunctionResult tableWriteResult = SrciFunctionResult::done();
    mutable int tableReads = 0;
    // One recorded call of a table setter. The request is what the command passes to the robot
    // side: 0 in a plain run, 2 when an abort is asked for.
    struct TableWrite {
        char kind;  // 't', 'f', 'l'
        int number;
        std::uint32_t request;
    };
    mutable std::vector<TableWrite> tableWrites;

    // The range test comes first, so numbers from 20 to 255 never index the 20 entries of missing.
    bool isToolAvailable(std::uint8_t n) const override { return n < 20 && !missing[n]; }
    bool isFrameAvailable(std::uint8_t n) const override { return n < 20 && !missing[n]; }
    bool isLoadAvailable(std::uint8_t n) const override { return n < 20 && !missing[n]; }
    SrciFunctionResult getToolData(std::uint8_t n, srci::api::ToolData& out) const override {
        ++tableReads;
        // A failed read leaves out as it was, though the call has been counted. at() throws for a
        // number past the table, so a command that forgot its range check ends the test with an
        // exception instead of a stray read.
        if (tableResult.isDone()) out = tools.at(n);
        return tableResult;
    }
    SrciFunctionResult getFrameData(std::uint8_t n, srci::api::FrameData& out) const override {
        ++tableReads;
        if (tableResult.isDone()) out = frames.at(n);
        return tableResult;
    }
    SrciFunctionResult getLoadData(std::uint8_t n, srci::api::LoadData& out) const override {
        ++tableReads;
        if (tableResult.isDone()) out = loads.at(n);
        return tableResult;
    }
    SrciFunctionResult setToolData(const srci::api::SrciFunctionParameters& p, std::uint8_t n,
                                   const srci::api::ToolData& d) override {
        // Recorded before the result is consulted, so refused and busy writes count too. The table
        // itself changes on done alone, which lets a test tell a call that was made from a record
        // that was stored.
        tableWrites.push_back({'t', n, p.request});
        if (tableWriteResult.isDone()) tools.at(n) = d;
        return tableWriteResult;
    }
    SrciFunctionResult setFrameData(const srci::api::SrciFunctionParameters& p, std::uint8_t n,
                                    const srci::api::FrameData& d) override {
        tableWrites.push_back({'f', n, p.request});
        if (tableWriteResult.isDone()) frames.at(n) = d;
        return tableWriteResult;
    }
    SrciFunctionResult setLoadData(const srci::api::SrciFunctionParameters& p, std::uint8_t n,
                                   const srci::api::LoadData& d) override {
        tableWrites.push_back({'l', n, p.request});
        if (tableWriteResult.isDone()) loads.at(n) = d;
        return tableWriteResult;
    }

    void writeLogs(const LogMessage& m, Layer) const override { logs.push_back(m); }
    SrciFunctionResult getSoftwareLimits(srci::api::SoftLimitsData& out) const override {
        ++limitReads;
        // Unlike in the table reads, the data is filled in even when the result is an error or
        // busy; the command has to judge by the result and not by what it finds in out.
        out = limits;
        return limitsResult;
    }
    SrciFunctionResult setSoftwareLimits(const srci::api::SrciFunctionParameters& p,
                                         const srci::api::SoftLimitsData& d,
                                         srci::api::SoftLimitsResponse& r) const override {
        // Both vectors grow together, so writeRequests[i] belongs to written[i].
        writeRequests.push_back(p.request);
        written.push_back(d);
        r.flags = writeFlags;
        return writeResult;
    }
    SrciFunctionResult resetSoftwareLimits(srci::api::SoftLimitsResponse& r) const override {
        // The reset takes its result from the same member as the write; a case tells the two paths
        // apart by resets and written.
        ++resets;
        r.flags = writeFlags;
        return writeResult;
    }
    SrciFunctionResult getActualPosition(std::uint8_t frameNo, std::uint8_t toolNo,
                                         srci::api::PositionData& out) const override {
        // Kept in the order frame, tool, the reverse of the order in which the PLC's request
        // carries them.
        positionQueries.emplace_back(frameNo, toolNo);
        out = position;
        return positionResult;
    }
    SrciFunctionResult getDefaultDynamicsData(srci::api::DynamicsData& out) const override {
        ++dynamicsReads;
        out = defaultDynamics;
        // Reads of the dynamics always succeed here; failures are scripted through
        // dynamicsWriteResult on the write side.
        return SrciFunctionResult::done();
    }
    SrciFunctionResult getReferenceDynamicsData(srci::api::DynamicsData& out) const override {
        ++dynamicsReads;
        out = referenceDynamics;
        return SrciFunctionResult::done();
    }
    SrciFunctionResult setDefaultDynamicsData(const srci::api::SrciFunctionParameters&,
                                              const srci::api::DynamicsData& d) override {
        dynamicsWrites.push_back(d);
        // The write commands answer with a read-back, so storing the record on done is what makes
        // their response show the new values.
        if (dynamicsWriteResult.isDone()) defaultDynamics = d;
        return dynamicsWriteResult;
    }
    SrciFunctionResult setReferenceDynamicsData(const srci::api::SrciFunctionParameters&,
                                                const srci::api::DynamicsData& d) override {
        dynamicsWrites.push_back(d);
        if (dynamicsWriteResult.isDone()) referenceDynamics = d;
        return dynamicsWriteResult;
    }
    // Severity and the whole text must match, wherever the entry stands in the list. Entries of
    // earlier cases count as well, so a test that has to tell its cases apart must clear logs
    // first.
    bool logged(Severity s, const std::string& text) const {
        for (const auto& m : logs) {
            if (m.severity == s && m.text == text) return true;
        }
        return false;
    }
};

// Big-endian wire values, written by hand as the layouts give them.
std::array<std::uint8_t, 4> dataFloatBytes(float v) {
    // Copies the bit pattern and then shifts it out from the top, which gives the same byte order
    // on any host: 1.0f is 0x3F800000 and becomes 3F 80 00 00.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
            static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// Offsets count from the start of the payload, with the 4 header bytes included. Nothing is
// checked here, so the caller must keep at + 4 within the payload.
void putDataFloat(SrciCommandParameters& p, std::size_t at, float v) {
    const auto b = dataFloatBytes(v);
    std::memcpy(p.payload.data() + at, b.data(), 4);
}

// Returns a copy of n bytes from offset at, as a vector, so that gtest can compare whole fields
// and print both sides on a mismatch. The casts give the signed offsets that iterators take.
std::vector<std::uint8_t> dataBytes(const SrciCommandResponse& r, std::size_t at, std::size_t n) {
    return {r.payload.begin() + static_cast<std::ptrdiff_t>(at), r.payload.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

// The flags of a call that the tests vary. With none set it is a plain run; the constants below
// set one flag at a time, so no case mixes an abort with an interrupt or a check pass.
struct DataCall {
    bool validateOnly = false, abortRequested = false, interruptActive = false;
};
constexpr DataCall kDataCheck{true, false, false};
constexpr DataCall kDataRun{};
constexpr DataCall kDataAbort{false, true, false};
constexpr DataCall kDataInterrupt{false, false, true};

// Flags and error code of a response as one comparable value. The tables initialise it in member
// order, so {true} is busy alone and {true, false, true, false, false, code} is busy together with
// an error. The warning code is not part of it and has to be compared on its own.
struct DataAnswer {
    bool busy = false, done = false, error = false, aborted = false, interrupted = false;
    std::uint16_t errorCode = 0;
    bool operator==(const DataAnswer& o) const {
        return busy == o.busy && done == o.done && error == o.error && aborted == o.aborted &&
               interrupted == o.interrupted && errorCode == o.errorCode;
    }
};
// gtest uses this operator to print a mismatch. The base is set back to decimal because the rest
// of the message goes through the same stream.
std::ostream& operator<<(std::ostream& os, const DataAnswer& a) {
    return os << "{busy " << a.busy << " done " << a.done << " error " << a.error << " aborted " << a.aborted
              << " interrupted " << a.interrupted << " code 0x" << std::hex << a.errorCode << std::dec << "}";
}
constexpr DataAnswer kDataDone{false, true};
// A response without any flag is a valid outcome: the limits write answers so when its check pass
// finds nothing wrong.
constexpr DataAnswer kDataNoFlag{};
constexpr DataAnswer kDataAborted{false, false, false, true};
constexpr DataAnswer kDataInterrupted{false, false, false, false, true};
// An error without busy. The dynamics and tool writes keep busy set when they refuse in the check
// pass, and their cases spell the flags out instead.
constexpr DataAnswer dataFailed(std::uint16_t code) { return {false, false, true, false, false, code}; }

// gtest builds a new fixture for each TEST_F, so tests cannot influence one another. Members are
// constructed in declaration order and take earlier ones in their constructors: robot has to stay
// ahead of log, log ahead of states, and acr and scheduler ahead of moves and commands.
struct DataCommandsFixture : ::testing::Test {
    DataRobot robot;
    std::vector<std::uint8_t> transactions;
    // The callback appends to transactions, which is why that vector is declared before the log.
    srci::AlarmLog log{&robot, [this](std::uint8_t t) { transactions.push_back(t); }};
    srci::ServerStates states{log, robot};
    srci::SchedulerState scheduler;
    srci::api::SrciConfiguration configuration;
    srci::ConnectionSettings settings;
    std::unique_ptr<srci::SRCITypes::ACR::Register> acr = std::make_unique<srci::SRCITypes::ACR::Register>();
    // moves and commands get the same register and scheduler, so a move that a test enters in acr
    // is seen by the table writes.
    srci::MoveCommands moves{log, robot, configuration, settings, *acr, scheduler};
    srci::DataCommands commands{log, states, robot, configuration, scheduler, moves, *acr};

    void SetUp() override { log.setLogLevel(1); }

    // Builds a call of the given command with the rest of the payload at its initial value, for
    // the test to fill in afterwards. The type stands big-endian in bytes 0 and 1 and once more in
    // cmdType: 5106 is 0x13F2, so the bytes are 13 F2. firstCall is set unless the call is a check
    // pass.
    SrciCommandParameters params(std::uint16_t type, DataCall c) const {
        SrciCommandParameters p;
        p.payload[0] = static_cast<std::uint8_t>(type >> 8);
        p.payload[1] = static_cast<std::uint8_t>(type);
        p.cmdType = type;
        p.cmdId = 7;
        p.validateOnly = c.validateOnly;
        p.abortRequested = c.abortRequested;
        p.interruptActive = c.interruptActive;
        p.firstCall = !c.validateOnly;
        return p;
    }
    static DataAnswer answer(const SrciCommandResponse& r) {
        return {r.busy, r.done, r.error, r.aborted, r.interrupted, r.errorCode};
    }
};

// The types are listed by number, so a command added to install needs an entry here to be covered.
TEST_F(DataCommandsFixture, TheDataCommandsAreInTheDispatchTable) {
    srci::CommandDispatch dispatch{log};
    commands.install(dispatch);
    for (std::uint16_t type : {5100, 5102, 5103, 5104, 5105, 5106, 5107, 5200, 5201, 5202, 5203, 5204, 5205, 9002})
        EXPECT_TRUE(dispatch.hasHandler(type)) << type;
    // The neighbours stay someone else's (or nobody's).
    for (std::uint16_t type : {5101, 9001}) EXPECT_FALSE(dispatch.hasHandler(type)) << type;
}

// The response holds the timestamp in bytes 4 to 9, seven floats each for the lower and upper
// joint limits from 10 and 38, five each for the external lower and upper limits from 66 and 86,
// and the change flag at 106. That makes 107 bytes and puts the upper limit of joint 3 at 38 + 2 *
// 4 = 46.
TEST_F(DataCommandsFixture, ReadSWLimitsAnswersTheRobotsLimitsOnTheWire) {
    robot.limits.timestamp = srci::TimePoint(std::chrono::nanoseconds(kDataPlcEpochNs + 2 * kDataDayNs + 1234000000));
    robot.limits.lowerLimits = {-45.0, -90.0, -170.0, 0, 0, 0, 0};
    robot.limits.upperLimits = {30.0, 60.0, 170.0, 0, 0, 0, 0};
    robot.limits.upperLimitsExt = {0, 0, 0, 0, 1.0};
    states.softLimitsChanged = true;

    SrciCommandResponse r;
    commands.readSWLimits(params(5106, kDataRun), r);
    EXPECT_EQ(answer(r), kDataDone);
    ASSERT_EQ(r.length, 107);
    // Timestamp: days 2 (u16), then 1234 ms (u32).
    EXPECT_EQ(dataBytes(r, 4, 6), (std::vector<std::uint8_t>{0x00, 0x02, 0x00, 0x00, 0x04, 0xD2}));
    EXPECT_EQ(dataBytes(r, 10, 4), (std::vector<std::uint8_t>{0xC2, 0x34, 0x00, 0x00}));  // -45
    EXPECT_EQ(dataBytes(r, 14, 4), (std::vector<std::uint8_t>{0xC2, 0xB4, 0x00, 0x00}));  // -90
    EXPECT_EQ(dataBytes(r, 38, 4), (std::vector<std::uint8_t>{0x41, 0xF0, 0x00, 0x00}));  // 30
    EXPECT_EQ(dataBytes(r, 46, 4), (std::vector<std::uint8_t>{0x43, 0x2A, 0x00, 0x00}));  // 170
    EXPECT_EQ(dataBytes(r, 102, 4), (std::vector<std::uint8_t>{0x3F, 0x80, 0x00, 0x00}));  // ext 6 upper, 1
    EXPECT_EQ(r.payload[106], 1);
    // The read leaves the change flag standing.
    EXPECT_TRUE(states.softLimitsChanged);

    // These cases must end without data. Check pass, abort and interrupt finish before the robot
    // is asked. An error keeps its own code unless that is 0, which becomes 0x8FFF. A busy answer
    // does not keep the read waiting: it ends as done, with length 0.
    const struct {
        const char* name;
        DataCall call;
        SrciFunctionResult result;
        DataAnswer expected;
        int reads;
        // Log text expected with severity Fatal; nullptr where none is checked.
        const char* fatal;
    } cases[] = {
        {"check pass ends at once", kDataCheck, SrciFunctionResult::done(), kDataDone, 0, nullptr},
        {"abort ends aborted", kDataAbort, SrciFunctionResult::done(), kDataAborted, 0, nullptr},
        {"interrupt ends interrupted", kDataInterrupt, SrciFunctionResult::done(), kDataInterrupted, 0, nullptr},
        {"robot without the operation", kDataRun, SrciFunctionResult::notImplemented(), dataFailed(0x8FFF), 1,
         "ReadSWLimits: Firmware function is not implemented: getSoftwareLimits"},
        {"robot error without a code", kDataRun, SrciFunctionResult::error(0), dataFailed(0x8FFF), 1, nullptr},
        {"robot error with its code", kDataRun, SrciFunctionResult::error(0x8123), dataFailed(0x8123), 1, nullptr},
        {"busy ends without payload", kDataRun, SrciFunctionResult::busy(), kDataDone, 1, nullptr},
    };
    for (const auto& c : cases) {
        robot.limitReads = 0;
        robot.limitsResult = c.result;
        // A new response per case, so that flags or a length left by the previous case cannot pass
        // for this one's.
        SrciCommandResponse rc;
        commands.readSWLimits(params(5106, c.call), rc);
        EXPECT_EQ(answer(rc), c.expected) << c.name;
        EXPECT_EQ(robot.limitReads, c.reads) << c.name;
        if (!c.result.isDone() || c.reads == 0) { EXPECT_EQ(rc.length, 0) << c.name; }
        if (c.fatal != nullptr) { EXPECT_TRUE(robot.logged(Severity::Fatal, c.fatal)) << c.name; }
    }
}

TEST_F(DataCommandsFixture, WriteSWLimitsValidatesThenWritesOrResets) {
    // Validation happens in both passes, so a run refuses even without a check before it: limits
    // that are all zero with 0x8D15, a nonzero external limit with 0x8C29. An abort skips it, as
    // it has to reach the robot whatever the payload holds, and a reset does not look at the
    // limits sent. A check pass that finds no fault sets no flag here, not even busy.
    struct WriteCase {
        const char* name;
        DataCall call;
        // Sent in byte 106, the place where the read response has its change flag.
        bool reset;
        std::array<float, 3> lower;  // joints 1 to 3; the rest 0
        // Goes to offset 66, the first external lower limit.
        float lowerExt2;
        SrciFunctionResult result;
        DataAnswer expected;
        int writes;
        int resets;
    } const cases[] = {
        {"all zero refused in the check pass", kDataCheck, false, {0, 0, 0}, 0, SrciFunctionResult::done(),
         dataFailed(0x8D15), 0, 0},
        {"negative zeros are zeros", kDataCheck, false, {-0.0f, -0.0f, 0}, 0, SrciFunctionResult::done(),
         dataFailed(0x8D15), 0, 0},
        {"an external limit refused", kDataCheck, false, {12.5f, 0, 0}, 1.0f, SrciFunctionResult::done(),
         dataFailed(0x8C29), 0, 0},
        {"valid limits pass the check pass without a flag", kDataCheck, false, {12.5f, 0, 0}, 0,
         SrciFunctionResult::done(), kDataNoFlag, 0, 0},
        {"the execution pass answers the code too", kDataRun, false, {0, 0, 0}, 0, SrciFunctionResult::done(),
         dataFailed(0x8D15), 0, 0},
        {"a refusing robot side", kDataRun, false, {12.5f, 0, 0}, 0, SrciFunctionResult::error(0x8F11),
         dataFailed(0x8F11), 1, 0},
        {"written", kDataRun, false, {12.5f, -90.0f, 60.0f}, 0, SrciFunctionResult::done(), kDataDone, 1, 0},
        {"still writing", kDataRun, false, {12.5f, 0, 0}, 0, SrciFunctionResult::busy(), {true}, 1, 0},
        {"reset instead of the zero limits", kDataRun, true, {0, 0, 0}, 0, SrciFunctionResult::error(0x8F11),
         dataFailed(0x8F11), 0, 1},
        {"an abort skips the validation", kDataAbort, false, {0, 0, 0}, 0, SrciFunctionResult::aborted(),
         kDataAborted, 1, 0},
        {"interrupted without being asked", kDataRun, false, {12.5f, 0, 0}, 0, SrciFunctionResult::interrupted(),
         dataFailed(0x8FFF), 1, 0},
    };
    for (const auto& c : cases) {
        robot.written.clear();
        robot.writeRequests.clear();
        robot.resets = 0;
        robot.writeResult = c.result;
        // The robot offers flags of 1 in each case, while the change flag starts set and the
        // stored response starts at 0. Both can then be seen to move on success and to stay put
        // otherwise.
        robot.writeFlags = 1;
        states.softLimitsChanged = true;
        scheduler.softLimitsResponse = 0;
        SrciCommandParameters p = params(5204, c.call);
        // Timestamp: day 1, 500 ms.
        const std::uint8_t ts[6] = {0x00, 0x01, 0x00, 0x00, 0x01, 0xF4};
        // 0x01F4 is 500 ms; with day 1 the robot side must receive the PLC's epoch plus 86400.5 s.
        std::memcpy(p.payload.data() + 4, ts, 6);
        // Joints 1 to 3 lie at 10, 14 and 18, the same places as in the read response.
        for (std::size_t j = 0; j < 3; ++j) putDataFloat(p, 10 + 4 * j, c.lower[j]);
        putDataFloat(p, 66, c.lowerExt2);
        p.payload[106] = c.reset ? 1 : 0;
        SrciCommandResponse r;
        commands.writeSWLimits(p, r);
        EXPECT_EQ(answer(r), c.expected) << c.name;
        // ASSERT and not EXPECT, because front() below needs an element.
        ASSERT_EQ(static_cast<int>(robot.written.size()), c.writes) << c.name;
        EXPECT_EQ(robot.resets, c.resets) << c.name;
        if (c.writes == 1) {
            const auto& d = robot.written.front();
            for (std::size_t j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(d.lowerLimits[j], c.lower[j]) << c.name;
            EXPECT_EQ(d.timestamp.time_since_epoch().count(), kDataPlcEpochNs + kDataDayNs + 500000000) << c.name;
            // An abort reaches the robot side as request 2 of the same write call, not through a
            // call of its own.
            EXPECT_EQ(robot.writeRequests.front(), c.call.abortRequested ? 2u : 0u) << c.name;
        }
        // Done alone counts as success. Busy, aborted and failed writes leave the change flag
        // standing, so a later read still reports the change, and they do not take over the
        // robot's flags.
        const bool succeeded = c.expected == kDataDone;
        EXPECT_EQ(states.softLimitsChanged, !succeeded) << c.name;
        EXPECT_EQ(scheduler.softLimitsResponse, succeeded ? 1 : 0) << c.name;
        if (succeeded) {
            EXPECT_EQ(r.length, 5) << c.name;
            EXPECT_EQ(r.payload[4], 1) << c.name;
            EXPECT_TRUE(robot.logged(Severity::Info, "Updated software limits")) << c.name;
        }
    }
}

TEST_F(DataCommandsFixture, ReadRobotDataAnswersTheConfigurationsIdentity) {
    using srci::api::JointUnit;
    // The masks number joints from 1 and leave bit 0 clear: six joints fill bits 1 to 6, which is
    // 0x7E. A joint of Unit1 also sets its bit in the type mask, so Unit1 at joints 1 and 3 gives
    // 0x02 + 0x08 = 0x0A. Seven joints fit a byte this way, which is why nine entries end at 0xFE.
    const struct {
        const char* name;
        std::vector<JointUnit> joints;
        std::vector<JointUnit> ext;
        std::uint8_t jointMask, extMask, jointTypeMask, extTypeMask;
    } cases[] = {
        {"six rotary joints, no external axes", std::vector<JointUnit>(6, JointUnit::Unit2), {}, 0x7E, 0, 0, 0},
        {"unit 1 sets the type bit", {JointUnit::Unit1, JointUnit::Unit2, JointUnit::Unit1}, {JointUnit::Unit1},
         0x0E, 0x02, 0x0A, 0x02},
        {"entries past the seventh leave no trace", std::vector<JointUnit>(9, JointUnit::Unit1), {}, 0xFE, 0, 0xFE,
         0},
    };
    configuration.vendorName = "Brix";
    configuration.robotId = "R-0123456789ABCDEFGH";  // cut to 16
    configuration.identificationBytes = {4, 2, 1};
    configuration.cycleTime = 16;
    for (const auto& c : cases) {
        configuration.jointUnits = c.joints;
        configuration.extJointUnits = c.ext;
        SrciCommandResponse r;
        commands.readRobotData(params(9002, kDataRun), r);
        EXPECT_EQ(answer(r), kDataDone) << c.name;
        ASSERT_EQ(r.length, 134) << c.name;
        EXPECT_EQ(r.payload[92], c.jointMask) << c.name;
        EXPECT_EQ(r.payload[93], c.extMask) << c.name;
        EXPECT_EQ(r.payload[94], c.jointTypeMask) << c.name;
        EXPECT_EQ(r.payload[95], c.extTypeMask) << c.name;
        EXPECT_EQ(dataBytes(r, 4, 5), (std::vector<std::uint8_t>{'B', 'r', 'i', 'x', 0})) << c.name;
        EXPECT_EQ(dataBytes(r, 88, 4), (std::vector<std::uint8_t>{4, 2, 1, 0})) << c.name;
        // Compared with an explicit length: the 16 characters fill bytes 116 to 131 up to the
        // cycle time and leave no room for a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.payload.data() + 116), 16), "R-0123456789ABCD")
            << c.name;
        EXPECT_EQ(dataBytes(r, 132, 2), (std::vector<std::uint8_t>{0x00, 0x10})) << c.name;
    }
    // The check pass ends the command as done, without the 130 bytes that follow the header in a
    // run.
    SrciCommandResponse check;
    commands.readRobotData(params(9002, kDataCheck), check);
    EXPECT_EQ(answer(check), kDataDone);
    EXPECT_EQ(check.length, 0);
}

TEST_F(DataCommandsFixture, ReadActualPositionAsksForTheNumbersInUse) {
    // 3 and 7 differ, so tool and frame swapped on the way to the robot would show.
    scheduler.activeToolNo = 3;
    scheduler.activeFrameNo = 7;
    robot.position.joint.joints = {12.5, -90.0, 60.0, 0, 0, 0, 1.0};
    // The numbers are checked before the robot is asked, and the tool's error wins: with both at
    // 20 the answer is 0x8D35 and not the frame's 0x8D08. The check pass makes the same checks,
    // while an interrupt skips them. 255 is no bad number but stands for the active one.
    const struct {
        const char* name;
        std::uint8_t toolNo, frameNo;
        DataCall call;
        DataAnswer expected;
        std::uint8_t askedTool, askedFrame;  // 255: not asked
    } cases[] = {
        {"255 takes the active numbers", 255, 255, kDataRun, kDataDone, 3, 7},
        {"given numbers are used", 19, 0, kDataRun, kDataDone, 19, 0},
        {"frame 20", 3, 20, kDataRun, dataFailed(0x8D08), 255, 255},
        {"frame and tool 20", 20, 20, kDataRun, dataFailed(0x8D35), 255, 255},
        {"tool 20", 20, 1, kDataCheck, dataFailed(0x8D35), 255, 255},
        {"check pass asks nothing", 1, 1, kDataCheck, kDataDone, 255, 255},
        {"interrupt asks nothing", 20, 20, kDataInterrupt, kDataInterrupted, 255, 255},
    };
    for (const auto& c : cases) {
        robot.positionQueries.clear();
        SrciCommandParameters p = params(5100, c.call);
        p.payload[10] = c.toolNo;
        p.payload[11] = c.frameNo;
        SrciCommandResponse r;
        commands.readActualPosition(p, r);
        EXPECT_EQ(answer(r), c.expected) << c.name;
        if (c.askedTool == 255) {
            EXPECT_TRUE(robot.positionQueries.empty()) << c.name;
            EXPECT_EQ(r.length, 0) << c.name;
            continue;
        }
        ASSERT_EQ(robot.positionQueries.size(), 1u) << c.name;
        // int{} widens the bytes to the element type of the recorded pair.
        EXPECT_EQ(robot.positionQueries[0], std::make_pair(int{c.askedFrame}, int{c.askedTool})) << c.name;
        ASSERT_EQ(r.length, 114) << c.name;
        EXPECT_EQ(dataBytes(r, 4, 6), (std::vector<std::uint8_t>{0, 0, 0, 0, c.askedTool, c.askedFrame})) << c.name;
        // The joints start at offset 44: 12.5 is 0x41480000, -90 is 0xC2B40000 and 60 is
        // 0x42700000. The seventh, 1.0, follows at 44 + 6 * 4 = 68.
        EXPECT_EQ(dataBytes(r, 44, 12),
                  (std::vector<std::uint8_t>{0x41, 0x48, 0, 0, 0xC2, 0xB4, 0, 0, 0x42, 0x70, 0, 0}))
            << c.name;
        EXPECT_EQ(dataBytes(r, 68, 4), (std::vector<std::uint8_t>{0x3F, 0x80, 0, 0})) << c.name;  // e1
    }
    // A powered-off arm still answers, with its warning.
    robot.positionResult = SrciFunctionResult::done(0x9101);
    SrciCommandResponse r;
    // The number bytes are not set here, so this is no request for the active numbers. A done
    // result with a warning must still deliver the full payload, with the warning passed on beside
    // it.
    commands.readActualPosition(params(5100, kDataRun), r);
    EXPECT_EQ(answer(r), kDataDone);
    EXPECT_EQ(r.warningCode, 0x9101);
    EXPECT_EQ(r.length, 114);
}

// High byte first; used for the 16-bit rates of the default dynamics, where 5000 becomes 13 88.
void putDataU16(SrciCommandParameters& p, std::size_t at, std::uint16_t v) {
    p.payload[at] = static_cast<std::uint8_t>(v >> 8);
    p.payload[at + 1] = static_cast<std::uint8_t>(v);
}

// Default rates leave as 16-bit hundredths of a percent, reference values as floats without
// scaling. A value that is not given or not supported reads 0xFFFF in the first and -1 in the
// second. That is why the decelerations the robot does hold, 20.0 and 60.0, do not appear in the
// answers.
TEST_F(DataCommandsFixture, DynamicsReadsReportRatesAndReferencesOnTheWire) {
    robot.defaultDynamics.timestamp =
        srci::TimePoint(std::chrono::nanoseconds(kDataPlcEpochNs + 3 * kDataDayNs + 10000000));
    robot.defaultDynamics.vel = 50.0;
    robot.defaultDynamics.accel = 12.34;
    robot.defaultDynamics.decel = 20.0;  // kept by the robot, but not supported here
    robot.referenceDynamics.vel = 2500.0;
    robot.referenceDynamics.accel = 5000.0;
    robot.referenceDynamics.decel = 60.0;
    states.defaultDynamicsChanged = true;
    states.referenceDynamicsChanged = false;

    SrciCommandResponse r;
    commands.readDefaultDynamics(params(5104, kDataRun), r);
    EXPECT_EQ(answer(r), kDataDone);
    // Header 4, timestamp 6, four rates of 2 bytes and the change flag make 19. With four floats
    // in place of the rates it is 27.
    ASSERT_EQ(r.length, 19);
    EXPECT_EQ(dataBytes(r, 4, 6), (std::vector<std::uint8_t>{0x00, 0x03, 0x00, 0x00, 0x00, 0x0A}));
    // 50 % = 5000, 12.34 % = 1234 (truncated), deceleration and jerk not given.
    EXPECT_EQ(dataBytes(r, 10, 9),
              (std::vector<std::uint8_t>{0x13, 0x88, 0x04, 0xD2, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

    SrciCommandResponse ref;
    commands.readReferenceDynamics(params(5105, kDataRun), ref);
    EXPECT_EQ(answer(ref), kDataDone);
    ASSERT_EQ(ref.length, 27);
    // 2500.0 = 0x451C4000, 5000.0 = 0x459C4000, -1 = 0xBF800000.
    EXPECT_EQ(dataBytes(ref, 10, 17),
              (std::vector<std::uint8_t>{0x45, 0x1C, 0x40, 0x00, 0x45, 0x9C, 0x40, 0x00, 0xBF, 0x80, 0x00, 0x00, 0xBF,
                                         0x80, 0x00, 0x00, 0x00}));

    // The two reads above have been counted already; from here on the count must stay at 0.
    robot.dynamicsReads = 0;
    SrciCommandResponse check;
    commands.readReferenceDynamics(params(5105, kDataCheck), check);
    EXPECT_EQ(answer(check), kDataDone);
    EXPECT_EQ(check.length, 0);
    EXPECT_EQ(robot.dynamicsReads, 0);
    // The read above reported this flag as 1 and must not have cleared it; a successful write does
    // that.
    EXPECT_TRUE(states.defaultDynamicsChanged);
}

TEST_F(DataCommandsFixture, DefaultDynamicsWritesCheckConvertAndReadBack) {
    // Marks a rate as not given. 0 could not serve for this, being the lowest valid rate: a
    // deceleration of 0 counts as given and is refused for lack of support.
    constexpr std::uint16_t kNo = 0xFFFF;
    // The check pass answers busy and adds the error when it refuses; the run answers done or a
    // plain error. A rate of 5000 reaches the robot side as 5000 / 100 = 50.0 percent, one that is
    // not given as -1.
    const struct {
        const char* name;
        DataCall call;
        std::array<std::uint16_t, 4> rates;  // vel, accel, decel, jerk
        DataAnswer expected;
        bool written;
        std::array<double, 4> record;  // what reaches the robot side
    } cases[] = {
        {"nothing given", kDataCheck, {kNo, kNo, kNo, kNo}, {true, false, true, false, false, 0x8D07}, false, {}},
        {"check pass of a good write", kDataCheck, {5000, kNo, kNo, kNo}, {true}, false, {}},
        {"deceleration given but not supported", kDataCheck, {5000, kNo, 0, kNo},
         {true, false, true, false, false, 0x8E03}, false, {}},
        {"velocity alone", kDataRun, {5000, kNo, kNo, kNo}, kDataDone, true, {50.0, -1, -1, -1}},
        {"zero is the minimum rate", kDataRun, {0, 1234, kNo, kNo}, kDataDone, true, {0.0, 12.34, -1, -1}},
        {"the execution pass refuses too", kDataRun, {kNo, kNo, kNo, kNo}, dataFailed(0x8D07), false, {}},
    };
    for (const auto& c : cases) {
        robot.dynamicsWrites.clear();
        states.defaultDynamicsChanged = true;
        SrciCommandParameters p = params(5202, c.call);
        // The rates lie at 10, 12, 14 and 16, behind header and timestamp.
        for (std::size_t k = 0; k < 4; ++k) putDataU16(p, 10 + 2 * k, c.rates[k]);
        SrciCommandResponse r;
        commands.writeDefaultDynamics(p, r);
        EXPECT_EQ(answer(r), c.expected) << c.name;
        ASSERT_EQ(robot.dynamicsWrites.size(), c.written ? 1u : 0u) << c.name;
        // A write that was refused or merely checked leaves the change standing.
        EXPECT_EQ(states.defaultDynamicsChanged, !c.written) << c.name;
        if (!c.written) continue;
        const auto& d = robot.dynamicsWrites.front();
        EXPECT_DOUBLE_EQ(d.vel, c.record[0]) << c.name;
        EXPECT_DOUBLE_EQ(d.accel, c.record[1]) << c.name;
        EXPECT_DOUBLE_EQ(d.decel, c.record[2]) << c.name;
        EXPECT_DOUBLE_EQ(d.jerk, c.record[3]) << c.name;
        // The answer is the read-back, x 100 truncated.
        ASSERT_EQ(r.length, 12) << c.name;
        // Joins two response bytes, high byte first.
        const auto rate = [&](std::size_t at) { return static_cast<std::uint16_t>((r.payload[at] << 8) | r.payload[at + 1]); };
        EXPECT_EQ(rate(4), c.rates[0] == 0 ? 0 : c.rates[0]) << c.name;
        // This holds for a missing acceleration too: the -1 stored by the robot side returns as
        // 0xFFFF.
        EXPECT_EQ(rate(6), c.rates[1]) << c.name;
        EXPECT_EQ(rate(8), kNo) << c.name;
        EXPECT_EQ(rate(10), kNo) << c.name;
        EXPECT_TRUE(robot.logged(Severity::Info, "Updated default dynamics")) << c.name;
    }
}

TEST_F(DataCommandsFixture, ReferenceDynamicsWritesKeepToTheConfiguredRanges) {
    // A negative number means not given, so -1 and -2 are alike, while 0 is a value: a jerk of 0
    // is refused because jerk is not supported. The maximum velocity of 2500 is itself accepted,
    // 2500.5 is not. A code of 0 marks the cases that must be written.
    const struct {
        const char* name;
        std::array<float, 4> values;  // vel, accel, decel, jerk
        std::uint16_t code;
        std::array<double, 4> record;
    } cases[] = {
        {"the maximum velocity", {2500.0f, 100.0f, -1.0f, -1.0f}, 0, {2500.0, 100.0, -1, -1}},
        {"above the maximum velocity", {2500.5f, 100.0f, -1.0f, -1.0f}, 0x8D29, {}},
        {"velocity not given", {-1.0f, 100.0f, -1.0f, -1.0f}, 0, {-1, 100.0, -1, -1}},
        {"nothing given", {-1.0f, -2.0f, -1.0f, -1.0f}, 0x8D25, {}},
        {"acceleration below its minimum", {100.0f, 0.001f, -1.0f, -1.0f}, 0x8D26, {}},
        {"deceleration not supported", {100.0f, 100.0f, 10.0f, -1.0f}, 0x8E03, {}},
        {"jerk not supported", {100.0f, 100.0f, -1.0f, 0.0f}, 0x8E04, {}},
        // A NaN is no "not given": it is outside every range.
        {"a NaN velocity", {std::nanf(""), 100.0f, -1.0f, -1.0f}, 0x8D29, {}},
        {"an infinite acceleration", {100.0f, INFINITY, -1.0f, -1.0f}, 0x8D26, {}},
        {"a NaN deceleration without support", {100.0f, 100.0f, std::nanf(""), -1.0f}, 0x8E03, {}},
        {"a NaN jerk without support", {100.0f, 100.0f, -1.0f, std::nanf("")}, 0x8E04, {}},
    };
    for (const auto& c : cases) {
        robot.dynamicsWrites.clear();
        robot.logs.clear();
        states.referenceDynamicsChanged = true;
        // Both passes get the same payload. The check pass stays busy in either outcome and adds
        // the error on a refusal. Both must give the same code, so that a run without a check
        // before it is no less strict.
        for (const DataCall call : {kDataCheck, kDataRun}) {
            SrciCommandParameters p = params(5203, call);
            for (std::size_t k = 0; k < 4; ++k) putDataFloat(p, 10 + 4 * k, c.values[k]);
            SrciCommandResponse r;
            commands.writeReferenceDynamics(p, r);
            const DataAnswer expected = call.validateOnly
                                            ? DataAnswer{true, false, c.code != 0, false, false, c.code}
                                            : (c.code != 0 ? dataFailed(c.code) : kDataDone);
            EXPECT_EQ(answer(r), expected) << c.name << (call.validateOnly ? " (check)" : "");
            if (!call.validateOnly && c.code == 0) {
                ASSERT_EQ(r.length, 20) << c.name;
                // The velocity comes back with the very bits that were sent, and that includes the
                // -1 for not given.
                const auto vel = dataFloatBytes(c.values[0]);
                EXPECT_EQ(dataBytes(r, 4, 4), (std::vector<std::uint8_t>(vel.begin(), vel.end()))) << c.name;
            }
        }
        // Counted over both passes: a single write means that the check pass did not reach the
        // robot side.
        ASSERT_EQ(robot.dynamicsWrites.size(), c.code == 0 ? 1u : 0u) << c.name;
        // A write done clears the change flag (the next read answers "not
        // changed") and says so.
        EXPECT_EQ(states.referenceDynamicsChanged, c.code != 0) << c.name;
        EXPECT_EQ(robot.logged(Severity::Info, "Updated reference dynamics"), c.code == 0) << c.name;
        if (c.code != 0) continue;
        const auto& d = robot.dynamicsWrites.front();
        for (std::size_t k = 0; k < 4; ++k) {
            const double got[4] = {d.vel, d.accel, d.decel, d.jerk};
            EXPECT_DOUBLE_EQ(got[k], c.record[k]) << c.name << " value " << k;
        }
    }
    // A write the robot side interrupts without being asked is an internal error.
    robot.dynamicsWriteResult = SrciFunctionResult::interrupted();
    // Acceptable values, so that the call gets as far as the robot's answer.
    SrciCommandParameters p = params(5203, kDataRun);
    putDataFloat(p, 10, 100.0f);
    putDataFloat(p, 14, 100.0f);
    putDataFloat(p, 18, -1.0f);
    putDataFloat(p, 22, -1.0f);
    SrciCommandResponse r;
    commands.writeReferenceDynamics(p, r);
    EXPECT_EQ(answer(r), dataFailed(0x8FFF));
    EXPECT_TRUE(robot.logged(Severity::Fatal,
                             "WriteReferenceDynamics: Firmware Function returned Interrupted State without an "
                             "Interrupt Request : setReferenceDynamicsData"));
}

// 2 days and 1234 ms after the PLC's epoch: days u16, then ms u32.
const std::vector<std::uint8_t> kTableStampBytes{0x00, 0x02, 0x00, 0x00, 0x04, 0xD2};
// The same instant as kTableStampBytes in the robot side's form; the two have to be changed
// together.
srci::TimePoint tableStamp() {
    return srci::TimePoint(std::chrono::nanoseconds(kDataPlcEpochNs + 2 * kDataDayNs + 1234000000));
}

// Copies the bytes unchanged; offset plus size must stay within the payload.
void putTableBytes(SrciCommandParameters& p, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    std::memcpy(p.payload.data() + at, bytes.data(), bytes.size());
}

TEST_F(DataCommandsFixture, TableReadsAnswerTheRobotsRecordsOnTheWire) {
    // The three records share one instant and one pose, so one list of expected bytes serves all
    // the answers, although the frame's pose starts two bytes later. The numbers 5, 4 and 3
    // differ, so a mix-up between the tables would show.
    robot.tools[5] = {tableStamp(), 1.5, -90.0, 100.0, 0.25, 2.0, 25.0, 7, 3, true};
    robot.frames[4] = {tableStamp(), 2, 1.5, -90.0, 100.0, 0.25, 2.0, 25.0};
    robot.loads[3] = {tableStamp(), 1.5, -90.0, 100.0, 0.25, 2.0, 25.0, 2.0, 0.25, 100.0, -90.0};
    states.toolChanged[5] = true;
    states.frameChanged[4] = false;
    states.loadChanged[3] = false;
    // The six values 1.5, -90, 100, 0.25, 2, 25 as big-endian floats.
    const std::vector<std::uint8_t> six{0x3F, 0xC0, 0, 0, 0xC2, 0xB4, 0, 0, 0x42, 0xC8, 0, 0,
                                        0x3E, 0x80, 0, 0, 0x40, 0x00, 0, 0, 0x41, 0xC8, 0, 0};

    SrciCommandParameters tool = params(5107, kDataRun);
    // Read requests carry the number in byte 4, right behind the header.
    tool.payload[4] = 5;
    SrciCommandResponse rt;
    commands.readToolData(tool, rt);
    EXPECT_EQ(answer(rt), kDataDone);
    ASSERT_EQ(rt.length, 40);
    EXPECT_EQ(dataBytes(rt, 4, 6), kTableStampBytes);
    EXPECT_EQ(dataBytes(rt, 10, 24), six);
    // Byte 37 is reserved and must be 0. Number and change flag close the record, as they do in
    // the frame and load answers.
    EXPECT_EQ(dataBytes(rt, 34, 6), (std::vector<std::uint8_t>{7, 3, 1, 0, 5, 1}));  // id, load, ext, -, no, changed

    SrciCommandParameters frame = params(5102, kDataRun);
    frame.payload[4] = 4;
    SrciCommandResponse rf;
    commands.readFrameData(frame, rf);
    EXPECT_EQ(answer(rf), kDataDone);
    // Header 4, timestamp 6, reference frame with its reserved byte 2, pose 24, number and flag 2.
    // The load has 16 bytes of mass and inertias instead of the reference pair, which makes 52.
    ASSERT_EQ(rf.length, 38);
    EXPECT_EQ(dataBytes(rf, 4, 6), kTableStampBytes);
    EXPECT_EQ(dataBytes(rf, 10, 2), (std::vector<std::uint8_t>{2, 0}));  // reference frame, reserved
    EXPECT_EQ(dataBytes(rf, 12, 24), six);
    EXPECT_EQ(dataBytes(rf, 36, 2), (std::vector<std::uint8_t>{4, 0}));

    SrciCommandParameters load = params(5103, kDataRun);
    load.payload[4] = 3;
    SrciCommandResponse rl;
    commands.readLoadData(load, rl);
    EXPECT_EQ(answer(rl), kDataDone);
    ASSERT_EQ(rl.length, 52);
    EXPECT_EQ(dataBytes(rl, 4, 6), kTableStampBytes);
    EXPECT_EQ(dataBytes(rl, 10, 24), six);
    // mass 2, ix 0.25, iy 100, iz -90; load 3, not changed.
    EXPECT_EQ(dataBytes(rl, 34, 18), (std::vector<std::uint8_t>{0x40, 0, 0, 0, 0x3E, 0x80, 0, 0, 0x42, 0xC8, 0, 0,
                                                                0xC2, 0xB4, 0, 0, 3, 0}));
}

TEST_F(DataCommandsFixture, TableReadsResolveActiveNumbersAndRefuseBadOnes) {
    scheduler.activeToolNo = 6;
    scheduler.activeFrameNo = 8;
    // The active load is found through the active tool: here tool 6 carries load 3.
    robot.tools[6].loadNo = 3;
    robot.missing[11] = true;
    // Abort and interrupt skip the number check, but an abort does not skip the lookup of the
    // active load. That lookup is a table read of its own, hence 2 reads for load 255, and its
    // failure ends the command with an error even when an abort is asked for. A number refused in
    // the check pass answers the error without busy, unlike in the tool writes.
    struct TableReadCase {
        const char* name;
        std::uint16_t type;
        std::uint8_t number;
        DataCall call;
        SrciFunctionResult result;
        DataAnswer expected;
        std::uint8_t answered;  // the number byte of the response, when done
        int reads;
        const char* fatal;
    } const cases[] = {
        {"255 reads the active tool", 5107, 255, kDataRun, SrciFunctionResult::done(), kDataDone, 6, 1, nullptr},
        {"255 reads the active frame", 5102, 255, kDataRun, SrciFunctionResult::done(), kDataDone, 8, 1, nullptr},
        {"255 reads the active tool's load", 5103, 255, kDataRun, SrciFunctionResult::done(), kDataDone, 3, 2,
         nullptr},
        {"tool 20 refused in the check pass", 5107, 20, kDataCheck, SrciFunctionResult::done(), dataFailed(0x8D35),
         0, 0, nullptr},
        {"frame 20 refused", 5102, 20, kDataRun, SrciFunctionResult::done(), dataFailed(0x8D08), 0, 0, nullptr},
        {"load 20 refused", 5103, 20, kDataRun, SrciFunctionResult::done(), dataFailed(0x8D17), 0, 0, nullptr},
        {"an unavailable tool refused", 5107, 11, kDataRun, SrciFunctionResult::done(), dataFailed(0x8D35), 0, 0,
         nullptr},
        {"the check pass reads nothing", 5102, 4, kDataCheck, SrciFunctionResult::done(), kDataDone, 0, 0, nullptr},
        {"abort skips the number check", 5107, 20, kDataAbort, SrciFunctionResult::done(), kDataAborted, 0, 0,
         nullptr},
        {"interrupt ends interrupted", 5102, 4, kDataInterrupt, SrciFunctionResult::done(), kDataInterrupted, 0, 0,
         nullptr},
        {"robot without the tool read", 5107, 4, kDataRun, SrciFunctionResult::notImplemented(), dataFailed(0x8FFF),
         0, 1, "ReadToolData: Firmware function is not implemented: getToolData"},
        {"robot error with its code", 5102, 4, kDataRun, SrciFunctionResult::error(0x8123), dataFailed(0x8123), 0,
         1, nullptr},
        {"the active load cannot be found, even when aborting", 5103, 255, kDataAbort,
         SrciFunctionResult::notImplemented(), dataFailed(0x8FFF), 0, 1,
         "ReadLoadData: Firmware function is not implemented: getToolData"},
        {"the active load's tool read fails", 5103, 255, kDataRun, SrciFunctionResult::error(0x8124),
         dataFailed(0x8124), 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        robot.tableReads = 0;
        robot.tableResult = c.result;
        // Cleared for each case, so that a fatal text must come from the case that expects it; the
        // check after the loop therefore sees the last case's log.
        robot.logs.clear();
        states.toolChanged[11] = true;
        SrciCommandParameters p = params(c.type, c.call);
        p.payload[4] = c.number;
        SrciCommandResponse r;
        if (c.type == 5107) commands.readToolData(p, r);
        if (c.type == 5102) commands.readFrameData(p, r);
        if (c.type == 5103) commands.readLoadData(p, r);
        EXPECT_EQ(answer(r), c.expected) << c.name;
        EXPECT_EQ(robot.tableReads, c.reads) << c.name;
        if (c.answered != 0) {
            ASSERT_GT(r.length, 0) << c.name;
            // The number is the last byte but one in the three layouts: 38 of 40, 36 of 38 and 50
            // of 52.
            EXPECT_EQ(r.payload[r.length - 2], c.answered) << c.name;
        } else {
            EXPECT_EQ(r.length, 0) << c.name;
        }
        if (c.fatal != nullptr) { EXPECT_TRUE(robot.logged(Severity::Fatal, c.fatal)) << c.name; }
        if (c.number == 11) {  // an unavailable number clears its flag
            EXPECT_FALSE(states.toolChanged[11]) << c.name;
        }
    }
    // 33060 is 0x8124 in decimal, from the last case. The text names getToolData because the
    // lookup of the active tool's load failed, before any load was read.
    EXPECT_TRUE(robot.logged(Severity::Error, "ReadLoadData: getToolData failed : 33060"));
}

// The debug texts of the three table reads: the request in the check pass
// (the resolved number under its kind's name), the answer in the run.
TEST_F(DataCommandsFixture, TableReadsLogTheirRequestAndTheirAnswer) {
    scheduler.activeFrameNo = 4;
    robot.tools[6].loadNo = 2;
    scheduler.activeToolNo = 6;
    states.toolChanged[5] = true;
    states.frameChanged[4] = false;
    states.loadChanged[2] = true;
    // A request for 255 must be logged with the number it resolves to: the frame appears as 4, and
    // the load as 2 by way of tool 6. The doubled braces are part of the text that is compared.
    struct ReadText {
        std::uint16_t type;
        std::uint8_t number;  // in the request; 255 the active one
        const char* request;
        const char* answerEnd;
    } const cases[] = {
        {5107, 5,
         "ReadToolData command data:\n{{\n  header: {{ type: 5107, execMode: 0, prio: 0, parSeq: 0 }}\n  toolNo: "
         "5\n}}",
         "  toolNo: 5,\n  dataChanged: 1\n}}"},
        {5102, 255,
         "ReadFrameData command data:\n{{\n  header: {{ type: 5102, execMode: 0, prio: 0, parSeq: 0 }}\n  frameNo: "
         "4\n}}",
         "  frameNo: 4,\n  dataChanged: 0\n}}"},
        {5103, 255,
         "ReadLoadData command data:\n{{\n  header: {{ type: 5103, execMode: 0, prio: 0, parSeq: 0 }}\n  loadNo: "
         "2\n}}",
         "  loadNo: 2,\n  dataChanged: 1\n}}"},
    };
    const auto read = [this](const SrciCommandParameters& p, SrciCommandResponse& r) {
        if (p.cmdType == 5107) commands.readToolData(p, r);
        if (p.cmdType == 5102) commands.readFrameData(p, r);
        if (p.cmdType == 5103) commands.readLoadData(p, r);
    };
    for (const auto& c : cases) {
        // The command's name is what stands before the first space of its request text; the
        // answer's expected beginning is built from it.
        const std::string command = std::string(c.request).substr(0, std::string(c.request).find(' '));
        SCOPED_TRACE(command);
        robot.logs.clear();
        // The log is not cleared between the two calls, so the count of answers below covers both.
        for (const DataCall call : {kDataCheck, kDataRun}) {
            SrciCommandParameters p = params(c.type, call);
            p.payload[4] = c.number;
            SrciCommandResponse r;
            read(p, r);
            EXPECT_EQ(answer(r), kDataDone);
        }
        EXPECT_TRUE(robot.logged(Severity::Debug, c.request));
        // The answer is compared at its beginning and its end; the record in between is left out.
        const std::string head = command + " response data:\n{{\n  header: ";
        const std::string end = c.answerEnd;
        int answers = 0;
        for (const auto& m : robot.logs) {
            // rfind with position 0 asks whether the text begins with head.
            if (m.severity != Severity::Debug || m.text.rfind(head, 0) != 0) continue;
            ++answers;
            // Needed before the subtraction below: with a text shorter than end it would wrap, and
            // substr would throw.
            ASSERT_GE(m.text.size(), end.size());
            EXPECT_EQ(m.text.substr(m.text.size() - end.size()), end);
        }
        EXPECT_EQ(answers, 1);  // the check pass answers nothing
    }
}

TEST_F(DataCommandsFixture, WriteToolDataChecksThenWritesThePayloadsTool) {
    robot.missing[12] = true;
    // Tool and load must be available and neither may be 0. An external TCP needs support in the
    // configuration, and loadNoMustEqualToolNo ties the load to the tool. The abort case sends 0
    // for both numbers and is written all the same, with request 2, since the robot side has to
    // hear of the abort. A valid tool in the check pass answers busy and writes nothing.
    struct ToolWriteCase {
        const char* name;
        DataCall call;
        std::uint8_t toolNo, loadNo;
        bool externalTcp;
        bool externalSupported, loadMustEqual;
        DataAnswer expected;
        int writes;
    } const cases[] = {
        {"a valid tool passes the check pass busy", kDataCheck, 5, 5, false, false, false, {true}, 0},
        {"tool 0 refused", kDataCheck, 0, 1, false, false, false, {true, false, true, false, false, 0x8D35}, 0},
        {"tool 20 refused", kDataRun, 20, 1, false, false, false, dataFailed(0x8D35), 0},
        {"an unavailable tool refused", kDataRun, 12, 1, false, false, false, dataFailed(0x8D35), 0},
        {"load 0 refused", kDataCheck, 5, 0, false, false, false, {true, false, true, false, false, 0x8D17}, 0},
        {"an unavailable load refused", kDataRun, 5, 12, false, false, false, dataFailed(0x8D17), 0},
        {"an external TCP without support", kDataRun, 5, 5, true, false, false, dataFailed(0x8E22), 0},
        {"an external TCP with support", kDataRun, 5, 5, true, true, false, kDataDone, 1},
        {"load must equal tool", kDataRun, 5, 4, false, false, true, dataFailed(0x8D17), 0},
        {"load equal to tool", kDataRun, 5, 5, false, false, true, kDataDone, 1},
        {"a written tool", kDataRun, 5, 4, false, false, false, kDataDone, 1},
        {"abort skips the checks and passes the request", kDataAbort, 0, 0, false, false, false, kDataDone, 1},
    };
    for (const auto& c : cases) {
        robot.tableWrites.clear();
        // Otherwise a record left by an earlier case could satisfy the comparisons below.
        robot.tools[5] = {};
        robot.logs.clear();
        configuration.externalTcpSupported = c.externalSupported;
        configuration.loadNoMustEqualToolNo = c.loadMustEqual;
        states.toolChanged[5] = true;
        SrciCommandParameters p = params(5205, c.call);
        putTableBytes(p, 4, kTableStampBytes);
        // The pose is six floats from offset 10 on, which puts x at 10, rx at 10 + 3 * 4 = 22 and
        // rz at 30.
        putDataFloat(p, 10, 1.5f);
        putDataFloat(p, 22, -90.0f);
        putDataFloat(p, 30, 25.0f);
        p.payload[34] = 9;  // id
        p.payload[35] = c.loadNo;
        p.payload[36] = c.externalTcp ? 1 : 0;
        p.payload[38] = c.toolNo;
        SrciCommandResponse r;
        commands.writeToolData(p, r);
        EXPECT_EQ(answer(r), c.expected) << c.name;
        ASSERT_EQ(static_cast<int>(robot.tableWrites.size()), c.writes) << c.name;
        if (c.writes == 1) {
            EXPECT_EQ(robot.tableWrites[0].number, c.toolNo) << c.name;
            EXPECT_EQ(robot.tableWrites[0].request, c.call.abortRequested ? 2u : 0u) << c.name;
        }
        // Leaves out the abort case, which writes tool 0 and so must not touch the change flag of
        // tool 5.
        if (c.writes == 1 && c.toolNo == 5) {
            const srci::api::ToolData& t = robot.tools[5];
            EXPECT_EQ(t.timestamp, tableStamp()) << c.name;
            EXPECT_EQ(t.x, 1.5) << c.name;
            EXPECT_EQ(t.rx, -90.0) << c.name;
            EXPECT_EQ(t.rz, 25.0) << c.name;
            EXPECT_EQ(t.id, 9) << c.name;
            EXPECT_EQ(t.loadNo, c.loadNo) << c.name;
            EXPECT_EQ(t.externalTcp, c.externalTcp) << c.name;
            EXPECT_EQ(r.length, 0) << c.name;
            EXPECT_FALSE(states.toolChanged[5]) << c.name;  // the next read answers "not changed"
            EXPECT_TRUE(robot.logged(Severity::Info, "Updated tool data (toolNo: 5)")) << c.name;
        } else {
            EXPECT_TRUE(states.toolChanged[5]) << c.name;
        }
    }
    // Written by the abort case. It has to stay last in the table, because logs is cleared at the
    // start of each case.
    EXPECT_TRUE(robot.logged(Severity::Info, "Updated tool data (toolNo: 0)"));
}

TEST_F(DataCommandsFixture, WriteFrameDataChecksItsReferenceFrame) {
    // Frame 2 has a reference of its own and so cannot serve as one; frame 6 lies directly in
    // frame 0 and can.
    robot.frames[2].referenceFrame = 1;
    robot.frames[6].referenceFrame = 0;
    robot.missing[13] = true;
    // A reference may not have a reference of its own: 3 in 6 in 0 is accepted, 3 in 2 in 1 is
    // refused with 0x8C12. Finding this out takes a read of the reference frame, so a failure of
    // that read ends the write, with 0x8FFF if it came without a code. Frame 0 with reference 0 is
    // not refused as given in itself.
    struct FrameWriteCase {
        const char* name;
        std::uint8_t frameNo, referenceFrame;
        bool zeroWritable;
        SrciFunctionResult referenceRead;
        DataAnswer expected;
        int writes;
    } const cases[] = {
        {"frame 20 refused", 20, 0, false, SrciFunctionResult::done(), dataFailed(0x8D08), 0},
        {"frame 0 while not writable", 0, 0, false, SrciFunctionResult::done(), dataFailed(0x8D08), 0},
        {"frame 0 while writable", 0, 0, true, SrciFunctionResult::done(), kDataDone, 1},
        {"an unavailable frame", 13, 0, false, SrciFunctionResult::done(), dataFailed(0x8D08), 0},
        {"given in itself", 3, 3, false, SrciFunctionResult::done(), dataFailed(0x8C13), 0},
        {"reference out of range", 3, 20, false, SrciFunctionResult::done(), dataFailed(0x8C13), 0},
        {"reference unavailable", 3, 13, false, SrciFunctionResult::done(), dataFailed(0x8C13), 0},
        {"reference with its own reference", 3, 2, false, SrciFunctionResult::done(), dataFailed(0x8C12), 0},
        {"reference read fails", 3, 6, false, SrciFunctionResult::error(0x8125), dataFailed(0x8125), 0},
        {"reference read fails without a code", 3, 6, false, SrciFunctionResult::error(0), dataFailed(0x8FFF), 0},
        {"a frame in a plain reference", 3, 6, false, SrciFunctionResult::done(), kDataDone, 1},
        {"a frame in the base", 3, 0, false, SrciFunctionResult::done(), kDataDone, 1},
    };
    for (const auto& c : cases) {
        robot.tableWrites.clear();
        // Makes the read of the reference frame fail; the write itself answers from
        // tableWriteResult, which stays done in this test.
        robot.tableResult = c.referenceRead;
        configuration.frameZeroWritable = c.zeroWritable;
        // Set anew for each case, as an accepted write clears the flag of its frame and a refused
        // frame 0 can clear its own.
        states.frameChanged[0] = true;
        states.frameChanged[3] = true;
        SrciCommandParameters p = params(5200, kDataRun);
        putTableBytes(p, 4, kTableStampBytes);
        // The reference at byte 10 and the reserved byte behind it move the pose to 12, so x is at
        // 12 and rz at 12 + 5 * 4 = 32.
        p.payload[10] = c.referenceFrame;
        putDataFloat(p, 12, 100.0f);  // x
        putDataFloat(p, 32, 0.25f);   // rz
        p.payload[36] = c.frameNo;
        SrciCommandResponse r;
        commands.writeFrameData(p, r);
        EXPECT_EQ(answer(r), c.expected) << c.name;
        ASSERT_EQ(static_cast<int>(robot.tableWrites.size()), c.writes) << c.name;
        if (c.writes == 1) {
            const srci::api::FrameData& f = robot.frames[c.frameNo];
            EXPECT_EQ(f.referenceFrame, c.referenceFrame) << c.name;
            EXPECT_EQ(f.x, 100.0) << c.name;
            EXPECT_EQ(f.rz, 0.25) << c.name;
            EXPECT_EQ(f.timestamp, tableStamp()) << c.name;
            EXPECT_FALSE(states.frameChanged[c.frameNo]) << c.name;
        }
        // Frame 0 refused for want of permission also forgets its change.
        if (c.frameNo == 0 && !c.zeroWritable) { EXPECT_FALSE(states.frameChanged[0]) << c.name; }
        // A write refused over its reference must not make the next read of frame 3 answer that
        // nothing has changed.
        if (c.frameNo == 3 && c.writes == 0) { EXPECT_TRUE(states.frameChanged[3]) << c.name; }
    }
    // 33061 is 0x8125 in decimal. The log is not cleared in this test, so the entry comes from a
    // case in the middle of the table.
    EXPECT_TRUE(robot.logged(Severity::Error, "WriteFrameData: getFrameData failed : 33061"));
}

TEST_F(DataCommandsFixture, WriteLoadDataKeepsToTheMassLimitAndPermittedValues) {
    // The controller's own configuration: inertias permitted, orientation not.
    configuration = srci::api::robotConfiguration();
    // The mass limit is inclusive: 25.0 passes and 25.001 is refused with 0x8D49. An orientation
    // that is not permitted is refused when the value is positive, with a code for each axis, so
    // -5 for rz passes where 5 does not.
    struct LoadWriteCase {
        const char* name;
        std::uint8_t loadNo;
        // 0 can stand for none, because the payload begins with the command type and has no float
        // there.
        std::size_t at;  // the float set besides the mass (0 none)
        float value;
        float mass;
        DataAnswer expected;
    } const cases[] = {
        {"mass at the limit passes", 4, 0, 0, 25.0f, kDataDone},
        {"a gram above the limit", 4, 0, 0, 25.001f, dataFailed(0x8D49)},
        {"load 0 refused", 0, 0, 0, 1.0f, dataFailed(0x8D17)},
        {"load 20 refused", 20, 0, 0, 1.0f, dataFailed(0x8D17)},
        {"an inertia ix passes", 4, 38, 0.1f, 1.0f, kDataDone},
        {"an inertia iz passes", 4, 46, 0.1f, 1.0f, kDataDone},
        {"an orientation rx refused", 4, 22, 5.0f, 1.0f, dataFailed(0x8E36)},
        {"an orientation ry refused", 4, 26, 5.0f, 1.0f, dataFailed(0x8E37)},
        {"an orientation rz refused", 4, 30, 5.0f, 1.0f, dataFailed(0x8E38)},
        {"a negative orientation passes", 4, 30, -5.0f, 1.0f, kDataDone},
    };
    for (const auto& c : cases) {
        robot.tableWrites.clear();
        SrciCommandParameters p = params(5201, kDataRun);
        putTableBytes(p, 4, kTableStampBytes);
        putDataFloat(p, 18, 40.0f);  // z of the centre of gravity
        putDataFloat(p, 34, c.mass);
        if (c.at != 0) putDataFloat(p, c.at, c.value);
        p.payload[50] = c.loadNo;
        SrciCommandResponse r;
        commands.writeLoadData(p, r);
        EXPECT_EQ(answer(r), c.expected) << c.name;
        // The accepted cases all use load 4, which is why that entry is read below.
        EXPECT_EQ(robot.tableWrites.size(), c.expected.done ? 1u : 0u) << c.name;
        if (c.expected.done) {
            EXPECT_EQ(robot.loads[4].z, 40.0) << c.name;
            EXPECT_EQ(robot.loads[4].mass, static_cast<double>(c.mass)) << c.name;
        }
    }
    // Without permissions each inertia refuses with its own code.
    configuration.loadIxSupported = configuration.loadIySupported = configuration.loadIzSupported = false;
    const std::pair<std::size_t, std::uint16_t> inertias[] = {{38, 0x8E33}, {42, 0x8E34}, {46, 0x8E35}};
    for (const auto& [at, code] : inertias) {
        SrciCommandParameters p = params(5201, kDataRun);
        putDataFloat(p, at, 0.1f);
        p.payload[50] = 4;
        SrciCommandResponse r;
        commands.writeLoadData(p, r);
        EXPECT_EQ(answer(r), dataFailed(code)) << at;
    }
}

// Every field of a tool, frame and load write reaches the robot side's
// record as the payload carries it, and the check pass logs the request
// field by field (the payloads' layouts and the texts as the commands
// define them; the six pose values, exact as floats, at the same place).
TEST_F(DataCommandsFixture, TableWritesHandOnEveryFieldAndLogTheRequest) {
    configuration = srci::api::robotConfiguration();  // inertias permitted, orientation not
    configuration.externalTcpSupported = true;
    configuration.loadNoMustEqualToolNo = false;
    // Day 2 and 1234 ms written both ways: 631152000000 + 2 * 86400000 + 1234 = 631324801234.
    const std::string stamp = "timestamp: In date format: 1990-01-03 00:00:01, in milliseconds format: 631324801234ms";
    // The load write uses this pose too, with orientation not permitted. Its three angles have to
    // be negative, since a positive one would be refused.
    const std::string pose = "x: 1.5, y: -2.25, z: 100, rx: -0.5, ry: -3, rz: -45";
    struct Field {
        std::size_t at;
        float value;
    };
    struct Byte {
        std::size_t at;
        std::uint8_t value;
    };
    // poseAt is 12 for the frame, behind its reference pair, and 10 for the other two. Tool 5 with
    // load 4 and an external TCP gets through because of the two settings above. The reserved byte
    // 37 is sent as 7 to see that the log shows what was received.
    struct TableWriteText {
        std::uint16_t type;
        std::size_t poseAt;
        std::vector<Field> floats;  // besides the pose
        std::vector<Byte> bytes;
        std::string text;
    } const cases[] = {
        {5205, 10, {}, {{34, 9}, {35, 4}, {36, 1}, {37, 7}, {38, 5}},
         "WriteToolData command data:\n{{\n  header: {{ type: 5205, execMode: 0, prio: 0, parSeq: 0 }},\n  toolData: {{ " +
             stamp + ", " + pose + ", id: 9, loadNo: 4, externalTcp: 1 }},\n  reserved_37: 7,\n  toolNo: 5\n}}"},
        {5200, 12, {}, {{10, 2}, {36, 6}},
         "WriteFrameData command data:\n{{\n  header: {{ type: 5200, execMode: 0, prio: 0, parSeq: 0 }}\n  frameData: {{ " +
             stamp + ", referenceFrame: 2, reserved: 0, " + pose + " }}\n  frameNo: 6\n}}"},
        {5201, 10, {{34, 2.5f}, {38, 0.125f}, {42, 0.25f}, {46, 0.5f}}, {{50, 4}},
         "WriteLoadData command data:\n{{\n  header: {{ type: 5201, execMode: 0, prio: 0, parSeq: 0 }}\n  loadData: {{ " +
             stamp + ", " + pose + ", mass: 2.5, ix: 0.125, iy: 0.25, iz: 0.5 }}\n  loadNo: 4\n}}"},
    };
    const auto write = [this](const SrciCommandParameters& p, SrciCommandResponse& r) {
        if (p.cmdType == 5205) commands.writeToolData(p, r);
        if (p.cmdType == 5200) commands.writeFrameData(p, r);
        if (p.cmdType == 5201) commands.writeLoadData(p, r);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        robot.logs.clear();
        robot.tableWrites.clear();
        const DataAnswer expected[] = {{true}, kDataDone};  // the check pass busy, the run done
        int pass = 0;
        // Check first and then run, in step with the order of expected.
        for (const DataCall call : {kDataCheck, kDataRun}) {
            SrciCommandParameters p = params(c.type, call);
            putTableBytes(p, 4, kTableStampBytes);
            const float six[] = {1.5f, -2.25f, 100.0f, -0.5f, -3.0f, -45.0f};
            for (std::size_t i = 0; i < 6; ++i) putDataFloat(p, c.poseAt + 4 * i, six[i]);
            for (const Field& f : c.floats) putDataFloat(p, f.at, f.value);
            for (const Byte& b : c.bytes) p.payload[b.at] = b.value;
            SrciCommandResponse r;
            write(p, r);
            EXPECT_EQ(answer(r), expected[pass++]);
        }
        EXPECT_TRUE(robot.logged(Severity::Debug, c.text));
        // One write out of two calls: the check pass handed nothing on.
        ASSERT_EQ(robot.tableWrites.size(), 1u);
    }
    // A generic lambda, since tool, frame and load are different types that share these field
    // names.
    const auto samePose = [](const auto& d) {
        EXPECT_EQ(d.timestamp, tableStamp());
        EXPECT_EQ(d.x, 1.5);
        EXPECT_EQ(d.y, -2.25);
        EXPECT_EQ(d.z, 100.0);
        EXPECT_EQ(d.rx, -0.5);
        EXPECT_EQ(d.ry, -3.0);
        EXPECT_EQ(d.rz, -45.0);
    };
    const srci::api::ToolData& tool = robot.tools[5];
    samePose(tool);
    EXPECT_EQ(tool.id, 9);
    EXPECT_EQ(tool.loadNo, 4);
    EXPECT_TRUE(tool.externalTcp);
    const srci::api::FrameData& frame = robot.frames[6];
    samePose(frame);
    EXPECT_EQ(frame.referenceFrame, 2);
    const srci::api::LoadData& load = robot.loads[4];
    samePose(load);
    EXPECT_EQ(load.mass, 2.5);
    EXPECT_EQ(load.ix, 0.125);
    EXPECT_EQ(load.iy, 0.25);
    EXPECT_EQ(load.iz, 0.5);
}

TEST_F(DataCommandsFixture, TableWritesRefuseValuesNoArmCanHoldBeforeAnyWrite) {
    configuration = srci::api::robotConfiguration();
    const float nan = std::nanf("");
    // Lengths are in millimetres: 10001.0 is 10.001 m, just past a bound that holds in both
    // directions. A bad value in a tool or frame answers the same code as a bad number does,
    // 0x8D35 or 0x8D08. A load answers 0x8D49 for the mass and 0x8D17 for the rest.
    struct BadValueCase {
        const char* name;
        std::uint16_t type;  // 5205 tool, 5200 frame, 5201 load
        std::size_t at;
        float value;
        std::uint16_t code;
    } const cases[] = {
        {"a NaN tool x", 5205, 10, nan, 0x8D35},
        {"a tool z of 10.001 m", 5205, 18, 10001.0f, 0x8D35},
        {"an infinite tool rz", 5205, 30, INFINITY, 0x8D35},
        {"a NaN frame y", 5200, 16, nan, 0x8D08},
        {"a frame x of -10.001 m", 5200, 12, -10001.0f, 0x8D08},
        {"an infinite frame rx", 5200, 24, -INFINITY, 0x8D08},
        {"a NaN mass", 5201, 34, nan, 0x8D49},
        {"a negative mass", 5201, 34, -1.0f, 0x8D49},
        {"a NaN centre of mass", 5201, 14, nan, 0x8D17},
        {"a centre of mass 10.001 m out", 5201, 10, 10001.0f, 0x8D17},
        {"a NaN load orientation", 5201, 26, nan, 0x8D17},
        {"a negative inertia", 5201, 42, -0.1f, 0x8D17},
        {"an infinite inertia", 5201, 46, INFINITY, 0x8D17},
    };
    for (const auto& c : cases) {
        robot.tableWrites.clear();
        robot.logs.clear();
        SrciCommandParameters p = params(c.type, kDataRun);
        putTableBytes(p, 4, kTableStampBytes);
        // A tool with load 0 is refused over its load, so a valid one is needed for the refusal to
        // be about the value.
        if (c.type == 5205) p.payload[35] = 5;  // its load
        if (c.type == 5201) putDataFloat(p, 34, 1.0f);
        // Comes after the mass of 1.0 so that the mass cases overwrite it.
        putDataFloat(p, c.at, c.value);
        // The number sits at 38 for a tool, 36 for a frame and 50 for a load.
        p.payload[c.type == 5205 ? 38 : c.type == 5200 ? 36 : 50] = 5;
        SrciCommandResponse r;
        if (c.type == 5205) commands.writeToolData(p, r);
        if (c.type == 5200) commands.writeFrameData(p, r);
        if (c.type == 5201) commands.writeLoadData(p, r);
        EXPECT_EQ(answer(r), dataFailed(c.code)) << c.name;
        EXPECT_TRUE(robot.tableWrites.empty()) << c.name;
        // The reason reaches the message memory the PLC reads.
        const char* reason = c.type == 5205   ? "[WriteToolData] Tool data must be finite, each offset within 10 m"
                             : c.type == 5200 ? "[WriteFrameData] Frame data must be finite, each offset within 10 m"
                                              : "[WriteLoadData] Load data must be finite: mass 0 to 10 times the rated "
                                                "payload, centre of mass within 10 m, inertia not negative";
        EXPECT_TRUE(robot.logged(Severity::Error, reason)) << c.name;
    }
    // The bounds themselves are held.
    for (const std::uint16_t type : {std::uint16_t{5205}, std::uint16_t{5200}}) {
        robot.tableWrites.clear();
        SrciCommandParameters p = params(type, kDataRun);
        if (type == 5205) p.payload[35] = 5;
        // x exactly at its bound of 10000 mm, at offset 10 for the tool and 12 for the frame.
        putDataFloat(p, type == 5205 ? 10 : 12, 10000.0f);
        p.payload[type == 5205 ? 38 : 36] = 5;
        SrciCommandResponse r;
        if (type == 5205) commands.writeToolData(p, r);
        if (type == 5200) commands.writeFrameData(p, r);
        EXPECT_EQ(answer(r), kDataDone) << type;
        EXPECT_EQ(robot.tableWrites.size(), 1u) << type;
    }
}

TEST_F(DataCommandsFixture, TableWritesBesideTheSequencesMindBufferedMoves) {
    // A linear move (2101) planned with tool 4 in frame 2, still running.
    auto& move = (*acr)[9];
    // In these cases state 2 is a move still running and 10 one that is done; the planned numbers
    // say which tool and frame it uses.
    move.state = 2;
    move.cmd.type = 2101;
    move.targetPlanned = 1;
    move.plannedToolNo = 4;
    move.plannedFrameNo = 2;
    // The register entry is given no load number; load 6 is in use because tool 4 carries it.
    robot.tools[4].loadNo = 6;
    configuration.massLimit = 25.0;
    // In execMode 2 a record used by a running move is refused, or written with a warning if the
    // configuration allows it. With execMode 0 the same write of tool 4 is done without a warning,
    // although the configuration would not allow it. Tool, frame and load each have their own pair
    // of codes, such as 0x7C04 and 0x8C16 for the tool.
    struct UsedCase {
        const char* name;
        std::uint16_t type;
        std::uint8_t number;
        std::uint8_t execMode;
        bool allowed;
        std::uint8_t moveState;
        DataAnswer expected;
        std::uint16_t warning;
    } const cases[] = {
        {"tool in use, allowed", 5205, 4, 2, true, 2, kDataDone, 0x7C04},
        {"tool in use, not allowed", 5205, 4, 2, false, 2, dataFailed(0x8C16), 0},
        {"another tool", 5205, 5, 2, false, 2, kDataDone, 0},
        {"not beside the sequences", 5205, 4, 0, false, 2, kDataDone, 0},
        {"the move is done", 5205, 4, 2, false, 10, kDataDone, 0},
        {"frame in use, allowed", 5200, 2, 2, true, 2, kDataDone, 0x7C03},
        {"frame in use, not allowed", 5200, 2, 2, false, 2, dataFailed(0x8C15), 0},
        {"load of the move's tool, allowed", 5201, 6, 2, true, 2, kDataDone, 0x7C06},
        {"load of the move's tool, not allowed", 5201, 6, 2, false, 2, dataFailed(0x8C17), 0},
        {"another load", 5201, 4, 2, false, 2, kDataDone, 0},
    };
    for (const auto& c : cases) {
        move.state = c.moveState;
        robot.tools[4].loadNo = 6;  // an earlier tool write may have changed it
        // The three permissions are switched together; the type written decides which one matters.
        configuration.writeUsedToolAllowed = configuration.writeUsedFrameAllowed =
            configuration.writeUsedLoadAllowed = c.allowed;
        SrciCommandParameters p = params(c.type, kDataRun);
        p.payload[2] = c.execMode;
        SrciCommandResponse r;
        if (c.type == 5205) {
            // Writing tool 4 stores load 4 with it, which would take load 6 out of use for the
            // load cases if it were not put back at the start of each case.
            p.payload[35] = c.number;  // the tool's own load
            p.payload[38] = c.number;
            commands.writeToolData(p, r);
        } else if (c.type == 5200) {
            p.payload[36] = c.number;
            commands.writeFrameData(p, r);
        } else {
            p.payload[50] = c.number;
            commands.writeLoadData(p, r);
        }
        EXPECT_EQ(answer(r), c.expected) << c.name;
        EXPECT_EQ(r.warningCode, c.warning) << c.name;
    }
}

TEST_F(DataCommandsFixture, TableWritesFollowTheRobotSidesAnswer) {
    // Abort and interrupt are handed to the robot side, whose result decides the answer, so one
    // write is expected in each case. Aborted or interrupted is passed on when it was asked for;
    // unasked it becomes 0x8FFF with a fatal text. An error whose code is 0 also becomes 0x8FFF,
    // so that a failure never reaches the PLC without a code.
    struct TableAnswerCase {
        const char* name;
        DataCall call;
        SrciFunctionResult result;
        DataAnswer expected;
        const char* fatal;
    } const cases[] = {
        {"busy stays busy", kDataRun, SrciFunctionResult::busy(), {true}, nullptr},
        {"done", kDataRun, SrciFunctionResult::done(0x7123), kDataDone, nullptr},
        {"error with its code", kDataRun, SrciFunctionResult::error(0x8126), dataFailed(0x8126), nullptr},
        {"error without a code", kDataRun, SrciFunctionResult::error(0), dataFailed(0x8FFF), nullptr},
        {"not implemented", kDataRun, SrciFunctionResult::notImplemented(), dataFailed(0x8FFF),
         "WriteLoadData: Firmware function is not implemented: setLoadData"},
        {"interrupted as asked", kDataInterrupt, SrciFunctionResult::interrupted(), kDataInterrupted, nullptr},
        {"interrupted unasked", kDataRun, SrciFunctionResult::interrupted(), dataFailed(0x8FFF),
         "WriteLoadData: Firmware Function returned Interrupted State without an Interrupt Request : setLoadData"},
        {"aborted as asked", kDataAbort, SrciFunctionResult::aborted(), kDataAborted, nullptr},
        {"aborted unasked", kDataRun, SrciFunctionResult::aborted(), dataFailed(0x8FFF),
         "WriteLoadData: Firmware Function returned Aborted State without an Abort Request : setLoadData"},
    };
    configuration.massLimit = 25.0;
    for (const auto& c : cases) {
        robot.tableWrites.clear();
        robot.tableWriteResult = c.result;
        SrciCommandParameters p = params(5201, c.call);
        // Load 4 with the mass left unset passes the checks, so each case gets as far as the
        // robot's answer.
        p.payload[50] = 4;
        SrciCommandResponse r;
        commands.writeLoadData(p, r);
        EXPECT_EQ(answer(r), c.expected) << c.name;
        if (c.fatal != nullptr) { EXPECT_TRUE(robot.logged(Severity::Fatal, c.fatal)) << c.name; }
        EXPECT_EQ(robot.tableWrites.size(), 1u) << c.name;
        // A warning that comes with done must survive into the response; the case with 0x7123
        // covers it.
        if (c.result.warningCode != 0) { EXPECT_EQ(r.warningCode, c.result.warningCode) << c.name; }
        // Busy is not remembered as a write under way. A second call with the same parameters
        // calls the setter again, so the robot side has to cope with the same write being repeated
        // until it answers something else.
        if (c.result.state == SrciFunctionState::Busy) {
            // The next call writes again.
            SrciCommandResponse again;
            commands.writeLoadData(p, again);
            EXPECT_EQ(robot.tableWrites.size(), 2u) << c.name;
        }
    }
}

}  // namespace
