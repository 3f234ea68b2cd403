/*
 * Checks the alarm log from outside: which messages enter its memory of 50 entries, which reach
 * the manager, and when a Fatal message triggers the state machine. A recording manager stands at
 * one end and a callback collecting transaction numbers at the other, so each test logs something
 * and then compares memory, written messages and transactions. Table-driven tests reset the log
 * per case and set the level again, because a reset also returns the level to 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/channels/srci/AlarmLog.h"

namespace {

using srci::AlarmLog;
using srci::api::Layer;
using srci::api::LogMessage;
using srci::api::MessageType;
using srci::api::Severity;

// Overrides writeLogs alone and keeps each message with its layer in call order.
struct RecordingManager : srci::api::ISrciManager {
    struct Written {
        LogMessage message;
        Layer layer;
    };
    // Mutable because writeLogs is const in the interface yet has to record.
    mutable std::vector<Written> written;
    void writeLogs(const LogMessage& message, Layer layer) const override { written.push_back({message, layer}); }
};

// GoogleTest builds a new fixture for each test, so entries, level and recorded calls do not carry
// over. The log is declared last: it uses the other two members and is destroyed before them.
struct AlarmLogFixture : ::testing::Test {
    RecordingManager manager;
    std::vector<std::uint8_t> transactions;
    AlarmLog log{&manager, [this](std::uint8_t t) { transactions.push_back(t); }};

    int usedEntries() const {
        int n = 0;
        // The comparison adds 1 for an entry in use and 0 for an empty one.
        for (const auto& e : log.entries()) n += e.messageType != MessageType::Empty;
        return n;
    }
    // Fills all 50 entries with distinct Error messages, entry i logged with
    // the PLC clock offset i seconds.
    void fillWithErrors() {
        // Needed first, since nothing is stored at level 0.
        log.setLogLevel(3);
        for (int i = 0; i < 50; ++i) {
            // The offsets make entry 0 the oldest and entry 49 the newest without waiting. The LL
            // suffix matters: 49 seconds in nanoseconds does not fit into 32 bits.
            log.setPlcClockOffset(i * 1000000000LL);
            // The number keeps the texts distinct; equal texts would refresh a single entry
            // instead of filling the memory.
            log.log(Severity::Error, Layer::Application, MessageType::CMD, 1, 0, 0, "error " + std::to_string(i));
        }
        // A failed ASSERT leaves this helper but not the calling test, which would go on with a
        // partly filled log.
        ASSERT_EQ(usedEntries(), 50);
    }
};

// Memory and manager are checked separately because they follow different rules. At level 29 an
// Error misses the memory but is still written, while the same Error from the Firmware layer
// reaches neither.
TEST_F(AlarmLogFixture, LevelTypeAndLayerDecideWhereAMessageGoes) {
    struct Case {
        const char* name;
        std::uint8_t level;
        Severity severity;
        MessageType type;
        Layer layer;
        bool inBuffer;
        bool written;
    } const cases[] = {
        {"level 0 logs nothing", 0, Severity::Error, MessageType::CMD, Layer::Application, false, false},
        {"info below warn level", 20, Severity::Info, MessageType::RA, Layer::Application, false, false},
        {"warn at warn level", 20, Severity::Warn, MessageType::RA, Layer::Application, true, true},
        {"error above warn level", 20, Severity::Error, MessageType::RI, Layer::Transport, true, true},
        {"trace is never kept", 3, Severity::Trace, MessageType::CMD, Layer::Network, false, true},
        {"internal is never kept", 3, Severity::Info, MessageType::Internal, Layer::Network, false, true},
        {"robot side's own is not sent back", 3, Severity::Info, MessageType::CMD, Layer::Firmware, true, false},
        {"delete reads as -1", 3, Severity::Delete, MessageType::CMD, Layer::Application, false, false},
        {"error below a fatal-only level: process log only", 29, Severity::Error, MessageType::CMD,
         Layer::Application, false, true},
        {"warn below an error level is dropped", 28, Severity::Warn, MessageType::CMD, Layer::Application, false,
         false},
        {"robot side's error below the level goes nowhere", 29, Severity::Error, MessageType::CMD, Layer::Firmware,
         false, false},
    };
    for (const auto& c : cases) {
        log.reset();
        manager.written.clear();
        log.setLogLevel(c.level);
        log.log(c.severity, c.layer, c.type, 0x1234, 0, 0, "message");
        EXPECT_EQ(usedEntries(), c.inBuffer ? 1 : 0) << c.name;
        // ASSERT rather than EXPECT, because written[0] is read next and must exist.
        ASSERT_EQ(manager.written.size(), c.written ? 1u : 0u) << c.name;
        if (c.written) {
            EXPECT_EQ(manager.written[0].layer, c.layer) << c.name;
            EXPECT_EQ(manager.written[0].message.code, 0x1234u) << c.name;
            EXPECT_EQ(manager.written[0].message.messageType, c.type) << c.name;
        }
        // No case is Fatal, so the state machine must stay untouched whatever the level.
        EXPECT_TRUE(transactions.empty()) << c.name;
    }
}

// A zero type or id leaves its bracket out, and a type without a known text still gets one: 5101
// becomes [Unknown]. The numeric fields stay in the entry beside the prefixed text.
TEST_F(AlarmLogFixture, CommandPrefixesComeBeforeTheText) {
    struct Case {
        const char* name;
        std::uint16_t cmdType;
        std::uint16_t cmdId;
        const char* stored;
    } const cases[] = {
        {"type and id", 2101, 7, "[MoveAxesAbsolute] [cmdID:7] Target unreachable"},
        {"type without text", 5101, 0, "[Unknown] Target unreachable"},
        {"id only", 0, 42, "[cmdID:42] Target unreachable"},
        {"neither", 0, 0, "Target unreachable"},
    };
    for (const auto& c : cases) {
        log.reset();
        manager.written.clear();
        log.setLogLevel(5);
        log.log(Severity::Error, Layer::CmdManagement, MessageType::CMD, 0, c.cmdType, c.cmdId, "Target unreachable");
        const auto entries = log.entries();
        // The reset emptied the memory, so the message is expected in the first entry.
        EXPECT_EQ(entries[0].text, c.stored) << c.name;
        EXPECT_EQ(entries[0].cmdType, c.cmdType) << c.name;
        EXPECT_EQ(entries[0].cmdId, c.cmdId) << c.name;
        ASSERT_EQ(manager.written.size(), 1u) << c.name;
        EXPECT_EQ(manager.written[0].message.text, c.stored) << c.name;
    }
}

TEST_F(AlarmLogFixture, FatalAlwaysRaisesTheRiErrorEvenWhenFilteredOut) {
    // Logged without setting a level: neither memory nor manager receives the message, yet the
    // flag and the transaction must appear.
    log.log(Severity::Fatal, Layer::Transport, MessageType::RI, 0x9A03, 0, 0, "fatal");
    EXPECT_EQ(usedEntries(), 0);
    EXPECT_TRUE(manager.written.empty());
    EXPECT_TRUE(log.fatalErrorRaised());
    // 83 is RI_ERROR. The braces build a vector with that one element, not one of 83 elements.
    EXPECT_EQ(transactions, std::vector<std::uint8_t>{83});

    log.clearFatalError();
    log.setLogLevel(20);
    log.log(Severity::Error, Layer::Transport, MessageType::RI, 0, 0, 0, "no fatal");
    EXPECT_FALSE(log.fatalErrorRaised());
    // Still the one transaction from before: an ordinary Error neither raises the flag again nor
    // calls the state machine.
    EXPECT_EQ(transactions.size(), 1u);
}

TEST(AlarmLogTest, TheStateMachineRunsAfterTheMutexIsReleased) {
    // A state machine that logs its own change must not deadlock.
    RecordingManager manager;
    // Lets the callback reach the log it is passed to. It is filled in before the first message,
    // so the callback never sees null.
    AlarmLog* self = nullptr;
    // Stays -1 if the callback never runs, which tells that failure apart from a run that found an
    // empty memory.
    int entriesSeen = -1;
    AlarmLog log(&manager, [&](std::uint8_t) {
        entriesSeen = 0;
        for (const auto& e : self->entries()) entriesSeen += e.messageType != MessageType::Empty;
        // Info, not Fatal: another Fatal would call this callback again from within itself.
        self->log(Severity::Info, Layer::Network, MessageType::RI, 0, 0, 0, "riState: 0 after RI_ERROR");
    });
    self = &log;
    log.setLogLevel(5);
    log.log(Severity::Fatal, Layer::Transport, MessageType::RI, 0x9A08, 0, 0, "invalid action byte");
    // One entry shows that the Fatal message was already stored when the callback ran; the
    // callback's own message came afterwards.
    EXPECT_EQ(entriesSeen, 1);
    EXPECT_EQ(manager.written.size(), 2u);
}

TEST_F(AlarmLogFixture, ARepeatedTextRefreshesItsEntry) {
    log.setLogLevel(5);
    log.log(Severity::Warn, Layer::Application, MessageType::RA, 1, 0, 0, "same");
    const auto first = log.entries()[0];
    // Marks the stored entry in place, whereas first is a copy and keeps the original time for the
    // comparison below.
    log.withEntries([](AlarmLog::Entries& e) { e[0].acknowledged = true; });
    log.setPlcClockOffset(3600LL * 1000000000LL);
    // Severity, type and code all differ from the first call, so the text alone must identify the
    // entry.
    log.log(Severity::Error, Layer::Application, MessageType::CMD, 2, 0, 0, "same");

    const auto entries = log.entries();
    EXPECT_EQ(usedEntries(), 1);
    // At least, not exactly, one hour: the time that passes between the two calls is added to the
    // offset.
    EXPECT_GE(entries[0].time - first.time, std::chrono::hours(1));
    EXPECT_FALSE(entries[0].acknowledged);
    EXPECT_EQ(entries[0].severity, Severity::Error);
    EXPECT_EQ(entries[0].code, 2u);
}

TEST_F(AlarmLogFixture, EntryTimeIsOnThePlcClock) {
    log.setLogLevel(5);
    const std::int64_t offset = -1000LL * 86400 * 1000000000LL;  // the PLC runs 1000 days behind
    log.setPlcClockOffset(offset);
    // The log reads the clock itself, so the exact time is unknown; readings before and after
    // enclose it, and both are shifted by the offset.
    const auto before = std::chrono::system_clock::now();
    log.log(Severity::Info, Layer::Application, MessageType::RA, 0, 0, 0, "x");
    const auto after = std::chrono::system_clock::now();
    const auto t = log.entries()[0].time;
    EXPECT_GE(t, before + std::chrono::nanoseconds(offset));
    EXPECT_LE(t, after + std::chrono::nanoseconds(offset));
}

// The cases together fix the order of replacement: lowest severity first, then entries already
// acknowledged, then the oldest. The new message's severity does not protect the memory, as a Warn
// still displaces an Error.
TEST_F(AlarmLogFixture, AFullMemoryReplacesTheLeastImportantEntry) {
    struct Case {
        const char* name;
        int acknowledgedIndex;   // -1 none
        int lowSeverityIndex;    // -1 none: an entry lowered to Warn
        int oldestIndex;         // -1 none: an entry moved 100 s before all others
        Severity incoming;
        int replaced;
    } const cases[] = {
        {"the PLC has read one", 17, -1, -1, Severity::Error, 17},
        {"read beats older", 40, -1, 3, Severity::Error, 40},
        {"oldest among equals", -1, -1, 30, Severity::Warn, 30},
        {"plain order is by time", -1, -1, -1, Severity::Fatal, 0},
        {"lowest severity beats read", 17, 44, -1, Severity::Error, 44},
    };
    for (const auto& c : cases) {
        log.reset();
        fillWithErrors();
        log.withEntries([&](AlarmLog::Entries& e) {
            if (c.acknowledgedIndex >= 0) e[c.acknowledgedIndex].acknowledged = true;
            if (c.lowSeverityIndex >= 0) e[c.lowSeverityIndex].severity = Severity::Warn;
            // 100 seconds exceed the 49 second spread of the fill, so entry 30 lands at -70 and
            // becomes older than entry 0.
            if (c.oldestIndex >= 0) e[c.oldestIndex].time -= std::chrono::seconds(100);
        });
        log.log(c.incoming, Layer::Application, MessageType::CMD, 9, 0, 0, "one too many");
        const auto entries = log.entries();
        EXPECT_EQ(entries[c.replaced].text, "[Overflow] one too many") << c.name;
        EXPECT_EQ(entries[c.replaced].severity, c.incoming) << c.name;
        EXPECT_EQ(entries[c.replaced].code, 9u) << c.name;
        EXPECT_FALSE(entries[c.replaced].acknowledged) << c.name;
        EXPECT_EQ(usedEntries(), 50) << c.name;
        // Checks the last message, because the recorder also holds those from the fill and from
        // earlier cases.
        EXPECT_EQ(manager.written.back().message.text, "[Overflow] one too many") << c.name;
    }
}

TEST_F(AlarmLogFixture, RobotSideMessagesEnterTheMemoryOnly) {
    log.setLogLevel(4);
    // The robot side's message gets the same prefix, here from type 2103 and id 4, but must not be
    // sent back to the manager it came from.
    log.LogSentEvent(LogMessage{Severity::Warn, MessageType::RA, 0x6C03, 2103, 4, "unreachable"});
    const auto e = log.entries()[0];
    EXPECT_EQ(e.text, "[MoveLinearAbsolute] [cmdID:4] unreachable");
    EXPECT_EQ(e.messageType, MessageType::RA);
    EXPECT_EQ(e.code, 0x6C03u);
    EXPECT_TRUE(manager.written.empty());
}

TEST_F(AlarmLogFixture, ResetFreesEveryEntryAndTheLevel) {
    fillWithErrors();
    // Raises the fatal flag first, so that the check after the reset proves it was cleared.
    log.log(Severity::Fatal, Layer::Transport, MessageType::RI, 1, 0, 0, "fatal");
    log.reset();
    EXPECT_EQ(usedEntries(), 0);
    EXPECT_EQ(log.logLevel(), 0);
    EXPECT_FALSE(log.fatalErrorRaised());
    for (const auto& e : log.entries()) EXPECT_TRUE(e.text.empty());
}

}  // namespace
