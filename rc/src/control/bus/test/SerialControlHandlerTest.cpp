// The power board's serial link over a real line (a pseudo-terminal pair
// with the test as the board): frames and their CRC, the commands on the
// line, the frame search through corrupted streams, resending and giving up,
// acknowledgements, link loss, the board's power-off request and the bus
// error read-back. Frames the board sends are built by the test's own
// bit-by-bit CRC (SerialLinePair.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SerialHandlerProbe.h"
#include "SerialLinePair.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/bus/SerialControlHandler.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using serialtest::boardFrame;
using serialtest::Bytes;
using serialtest::concat;
using serialtest::countErrors;
using serialtest::drainErrors;
using serialtest::HandlerProbe;
using serialtest::Outside;
using serialtest::PtyLine;
using serialtest::splitFrames;
using serialtest::xmodem;

// Saves the process-wide values these tests change.
class GlobalsGuard {
public:
    // Copies both globals out when the object is built, so it must exist before a test assigns
    // either of them. As the first member of PowerLinkTest it is built before SetUp runs.
    GlobalsGuard()
        : controller_type(GlobalValue::s_controller_type.load()),
          comm_error(GlobalValue::s_find_communication_error.load()) {}
    // Puts the values back even when an ASSERT leaves the test early, because the fixture is
    // destroyed either way. Without this a controller type of 0 or a raised error flag would carry
    // over into the next test.
    ~GlobalsGuard() {
        GlobalValue::s_controller_type = controller_type;
        GlobalValue::s_find_communication_error = comm_error;
    }

private:
    int controller_type;
    bool comm_error;
};

// A link opened on a fresh line, with the opening frames already read.
class PowerLinkTest : public ::testing::Test {
protected:
    // Leaves a quiet starting point: errors from earlier tests are drained first, and reading the
    // opening frames here means a later receive() returns just what the test body caused. If the
    // link does not open, the ASSERT keeps the test body from running.
    void SetUp() override {
        drainErrors();
        link = std::make_unique<HandlerProbe>(line.path(), "", outside);
        ASSERT_TRUE(link->openPowerLink());
        opening = line.receive();
    }
    // The probe starts no threads by default, so time for the handler is the number of powerPass()
    // calls. The tests count resends and silence in passes, not in milliseconds.
    void passes(int n) {
        for (int i = 0; i < n; ++i) link->powerPass();
    }

    // Declaration order matters here. Members are destroyed in reverse, so the link goes before
    // the Outside record its callbacks refer to and before the line it has open, and the globals
    // are restored last.
    GlobalsGuard globals;
    PtyLine line;
    Outside outside;
    std::unique_ptr<HandlerProbe> link;
    Bytes opening;
};

// ---------------------------------------------------------------------------
// CRC and frames

TEST(SerialFrameTest, CrcMatchesXmodem) {
    struct Case {
        const char* name;
        Bytes input;
        std::uint16_t expected;
    };
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The CRC covers header, code, length and payload but neither itself nor the trailer. These
    // seven bytes are the start of the version query, whose CRC appears in the frame test below as
    // 41 85, low byte first.
    const Bytes header_run = {0xFF, 0xAA, 0xAA, 0xFF, 0x10, 0x01, 0x01};
    const Bytes all_ones(40, 0xFF);
    // The first two expectations are literals and the last two come from the test's xmodem(). An
    // empty input giving 0 pins the start value of the register at zero with nothing applied at
    // the end.
    const std::vector<Case> cases = {
        {"check value of the nine digits", digits, 0x31C3},
        {"empty input", {}, 0x0000},
        {"version query head", header_run, xmodem(header_run)},
        {"long run of ones", all_ones, xmodem(all_ones)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty vector may hand over a null pointer, so calculateCRC must not read through it
        // when the length is 0.
        EXPECT_EQ(SerialControlHandler::calculateCRC(c.input.data(), c.input.size()), c.expected);
    }
    // The reference itself agrees with the catalogue's check value.
    EXPECT_EQ(xmodem(digits), 0x31C3);
}

// The control flags fill the first payload byte from the top: arguments one to five are bits 6, 5,
// 4, 3 and 2, and the sixth is bit 0. Bit 1 is set in all cases and the second payload byte is 0.
// First and last true therefore give 40 + 01 + 02 = 43, all false 02, all true 7F.
TEST(SerialFrameTest, BuiltFramesAreByteExact) {
    struct Case {
        const char* name;
        std::function<Bytes()> build;
        Bytes expected;
    };
    // Takes over the builder's buffer and copies n bytes before it is freed. With n still 0 the
    // result is an empty vector, which matches no expected frame.
    auto asBytes = [](std::unique_ptr<std::uint8_t[]> f, std::size_t n) { return Bytes(f.get(), f.get() + n); };
    const std::vector<Case> cases = {
        {"control switches 6 and 0",
         [&] {
             // The builder reports the frame size through n, so it runs in a statement of its own.
             // Nested inside the asBytes call, n could be copied before it had been filled in.
             std::size_t n = 0;
             auto f = SerialControlHandler::powerSupplyControlMsg(n, true, false, false, false, false, true);
             return asBytes(std::move(f), n);
         },
         {0xFF, 0xAA, 0xAA, 0xFF, 0x02, 0x02, 0x43, 0x00, 0x1C, 0x44, 0xEE, 0x55, 0x55, 0xEE}},
        {"control with every switch off keeps bit 1",
         [&] {
             std::size_t n = 0;
             auto f = SerialControlHandler::powerSupplyControlMsg(n, false, false, false, false, false, false);
             return asBytes(std::move(f), n);
         },
         boardFrame(0x02, {0x02, 0x00})},
        {"control with every switch on",
         [&] {
             std::size_t n = 0;
             auto f = SerialControlHandler::powerSupplyControlMsg(n, true, true, true, true, true, true);
             return asBytes(std::move(f), n);
         },
         boardFrame(0x02, {0x7F, 0x00})},
        {"version query",
         [&] {
             const std::uint8_t one = 1;
             std::size_t n = 0;
             auto f = SerialControlHandler::generateCommand(0x10, 1, &one, 1, n);
             return asBytes(std::move(f), n);
         },
         {0xFF, 0xAA, 0xAA, 0xFF, 0x10, 0x01, 0x01, 0x41, 0x85, 0xEE, 0x55, 0x55, 0xEE}},
        {"three-byte register payload",
         [&] {
             // Three payload bytes make a 15-byte frame: 4 header, code, length, payload, 2 CRC
             // and 4 trailer. The fixed part is thus 12 bytes whatever the payload.
             const std::uint8_t p[3] = {0x03, 0x08, 0x04};
             std::size_t n = 0;
             auto f = SerialControlHandler::generateCommand(0x0C, 3, p, 3, n);
             return asBytes(std::move(f), n);
         },
         boardFrame(0x0C, {0x03, 0x08, 0x04})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.build(), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Commands on the line

TEST_F(PowerLinkTest, OpeningSendsNetCartRestartThenVersionQuery) {
    // Both frames arrive in one read, back to back, so they are split before comparing, and the
    // vector comparison also checks their order. Neither waits for an acknowledgement, hence the
    // empty resend list.
    const std::vector<Bytes> expected = {boardFrame(0x06, {0x01}), boardFrame(0x10, {0x01})};
    EXPECT_EQ(splitFrames(opening), expected);
    EXPECT_EQ(link->resendCount(), 0u);
}

TEST_F(PowerLinkTest, EachCommandGoesOutAsOneFrameAndIsQueuedWhenAcknowledged) {
    struct Case {
        const char* name;
        std::function<void(HandlerProbe&)> send;
        Bytes frame;
        bool queued;
    };
    // The register payload carries bytes a terminal would translate or
    // take as flow control (LF, CR, XON, XOFF): they must arrive unchanged.
    const std::uint8_t reg[4] = {0x0A, 0x0D, 0x11, 0x13};
    // The last field tells whether the command stays on the resend list until the board answers.
    // For the control case the second flag is bit 5 and the fourth bit 3, so 20 + 08 + the fixed
    // 02 give 2A.
    const std::vector<Case> cases = {
        {"remote power-off answer", [](HandlerProbe& h) { EXPECT_EQ(h.powerSupplyRemoteOff(), 0); },
         boardFrame(0x03, {0x01}), false},
        {"power off", [](HandlerProbe& h) { h.powerSupplyOff(); }, boardFrame(0x04, {0x01}), true},
        {"restart", [](HandlerProbe& h) { h.powerSupplyRestart(); }, boardFrame(0x05, {0x01}), true},
        {"control", [](HandlerProbe& h) { h.powerSupplyControl(false, true, false, true, false, false); },
         boardFrame(0x02, {0x2A, 0x00}), true},
        {"net-cart restart", [](HandlerProbe& h) { h.powerSupplyNetCartRestart(); }, boardFrame(0x06, {0x01}), false},
        {"version query", [](HandlerProbe& h) { h.powerSupplyVersion(); }, boardFrame(0x10, {0x01}), false},
        {"read ESC register", [&](HandlerProbe& h) { h.readESCRegister(reg, 4); }, boardFrame(0x0C, {0x0A, 0x0D, 0x11, 0x13}),
         true},
        {"read LAN register", [&](HandlerProbe& h) { h.readLANRegister(reg, 2); }, boardFrame(0x0D, {0x0A, 0x0D}), true},
        {"write ESC register", [&](HandlerProbe& h) { h.writeESCRegister(reg + 1, 3); },
         boardFrame(0x0E, {0x0D, 0x11, 0x13}), true},
        {"write LAN register", [&](HandlerProbe& h) { h.writeLANRegister(reg, 1); }, boardFrame(0x0F, {0x0A}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is acknowledged in this loop, so queued commands pile up from case to case. Each
        // case is judged by the growth of the list, not by its size.
        const std::size_t before = link->resendCount();
        c.send(*link);
        // Comparing the whole stream, not split frames, also catches stray bytes and a frame
        // written twice.
        EXPECT_EQ(line.receive(), c.frame);
        EXPECT_EQ(link->resendCount(), before + (c.queued ? 1u : 0u));
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST(PowerLinkClosedTest, FailedWritesRaiseTheirErrorAndQueueNothing) {
    drainErrors();
    Outside outside;
    HandlerProbe link("", "", outside);  // never opened: every write fails
    // Restart has a code of its own, while the other commands here share one and differ in the
    // detail text. That is why both code and text are checked.
    struct Case {
        const char* name;
        std::function<void()> send;
        std::uint32_t code;
        const char* detail;
    };
    const std::uint8_t reg[1] = {1};
    const std::vector<Case> cases = {
        {"power off", [&] { link.powerSupplyOff(); }, 0x00A30102, "Failed to send power off message"},
        {"restart", [&] { link.powerSupplyRestart(); }, 0x00A30106, "Failed to send restart message"},
        {"remote off", [&] { EXPECT_EQ(link.powerSupplyRemoteOff(), -1); }, 0x00A30102,
         "Failed to send remote power off message"},
        {"version", [&] { link.powerSupplyVersion(); }, 0x00A30102,
         "Failed to send power control board version query message"},
        {"control", [&] { link.powerSupplyControl(true, true, true, true, true, true); }, 0x00A30102,
         "Failed to send power control message"},
        {"write LAN", [&] { link.writeLANRegister(reg, 1); }, 0x00A30102, "Failed to send write LAN register message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.send();
        // Draining after each command ties the error to the command that raised it. The size is
        // asserted before errors[0] is used, since indexing an empty list would be undefined.
        const auto errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, c.code);
        EXPECT_STREQ(errors[0].detail, c.detail);
        EXPECT_EQ(errors[0].event, RCError::PAUSE);
        // A command that could not be written must not be left for resending; the caller has
        // already been told through the error.
        EXPECT_EQ(link.resendCount(), 0u);
    }
    // The net-cart restart has no error of its own.
    link.powerSupplyNetCartRestart();
    EXPECT_TRUE(drainErrors().empty());
}

// A frame is at most 256 bytes, so the payload limit is 256 - 12 = 244. One byte more, 245, must
// be refused before anything reaches the line, with the same kind of error as a failed write and
// no resend entry.
TEST_F(PowerLinkTest, RegisterPayloadNoFrameCanCarryIsRefused) {
    const Bytes payload(245, 0x01);
    link->readESCRegister(payload.data(), payload.size());
    const auto errors = drainErrors();
    EXPECT_EQ(countErrors(errors, 0x00A30102, "Failed to send read ESC register message", RCError::PAUSE), 1);
    EXPECT_EQ(link->resendCount(), 0u);
    EXPECT_TRUE(line.receive().empty());
    // The largest payload a frame can carry goes out whole.
    const Bytes largest(244, 0x02);
    link->writeLANRegister(largest.data(), largest.size());
    EXPECT_EQ(line.receive(), boardFrame(0x0F, largest));
    EXPECT_EQ(link->resendCount(), 1u);
}

// ---------------------------------------------------------------------------
// Frame search

TEST(PowerStreamTest, CorruptedStreamsNeverStallOrMisread) {
    // Offsets in these 15-byte frames, as used by the cases: header 0 to 3, code 4, length 5,
    // payload 6 to 8, CRC 9 and 10, trailer 11 to 14. The three versions differ, so the result
    // shows which frame was accepted.
    const Bytes first = boardFrame(0x10, {3, 3, 1});   // version 3.3.1
    const Bytes second = boardFrame(0x10, {4, 0, 2});  // version 4.0.2
    const Bytes later = boardFrame(0x10, {5, 1, 7});   // sent after each case
    // The frame is taken by value, so the shared one stays intact. XOR with a nonzero constant is
    // certain to change the byte.
    auto flipped = [](Bytes f, std::size_t at) {
        f[at] ^= 0x5A;
        return f;
    };
    auto head = [](const Bytes& f, std::size_t n) { return Bytes(f.begin(), f.begin() + static_cast<long>(n)); };
    auto tail = [](const Bytes& f, std::size_t n) { return Bytes(f.begin() + static_cast<long>(n), f.end()); };
    using V = std::array<std::int32_t, 3>;
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;  // one chunk per pass
        // All zeros stands for no version accepted, the state of a handler that has read no valid
        // version frame.
        V version;                  // after the chunks and two more passes
    };
    // Some cases build a false header. The stray FF AA AA joins the first FF of the real frame, so
    // code and length both read as AA: 170 payload bytes, a plausible 182-byte frame. The search
    // must step back to that FF instead of waiting. Likewise a length of 40 claims 52 bytes when
    // 24 are there, and 250 is above the limit of 244. The short state frame has a valid CRC but
    // too little payload to be used.
    const std::vector<Case> cases = {
        {"good frame", {first}, {3, 3, 1}},
        {"bad CRC alone", {flipped(first, 10)}, {0, 0, 0}},
        {"bad CRC then good frame", {concat({flipped(first, 9), second})}, {4, 0, 2}},
        {"corrupted payload", {flipped(first, 7)}, {0, 0, 0}},
        {"bad trailer then good frame", {concat({flipped(first, 13), second})}, {4, 0, 2}},
        {"stray bytes before a header", {concat({{0x00, 0xFF, 0xAA, 0x13, 0xFF, 0xAA, 0xAA}, first})}, {3, 3, 1}},
        {"truncated frame followed by a good one", {concat({head(first, 9), second})}, {4, 0, 2}},
        {"truncated long frame followed by a good one",
         {concat({{0xFF, 0xAA, 0xAA, 0xFF, 0x01, 40, 1, 2, 3}, second})},
         {4, 0, 2}},
        {"oversize length then good frame", {concat({{0xFF, 0xAA, 0xAA, 0xFF, 0x10, 250, 9, 9, 9, 9, 9, 9, 9}, second})},
         {4, 0, 2}},
        {"header followed by a header", {concat({{0xFF, 0xAA, 0xAA, 0xFF}, first})}, {3, 3, 1}},
        {"frame split over two reads", {head(first, 7), tail(first, 7)}, {3, 3, 1}},
        {"short state frame then good frame", {concat({boardFrame(0x01, {1, 2, 3, 4}), first})}, {3, 3, 1}},
        {"unknown command then good frame", {concat({boardFrame(0x7E, {1, 2}), first})}, {3, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new line and handler for each case, so bytes left in one receive buffer cannot help or
        // disturb the next case.
        PtyLine line;
        Outside outside;
        HandlerProbe link(line.path(), "", outside);
        ASSERT_TRUE(link.openPowerLink());
        for (const Bytes& chunk : c.chunks) {
            // send() returns once the bytes can be read on the controller's side, so the pass that
            // follows finds the chunk there. For the split frame this makes the first pass see
            // just 7 of 15 bytes.
            line.send(chunk);
            link.powerPass();
        }
        // Extra passes give the search room to drop the damaged part and then reach the good frame
        // behind it.
        link.powerPass();
        link.powerPass();
        EXPECT_EQ(link.boardVersion(), c.version);
        // Nothing acted on a corrupted frame: a short state frame left the
        // readings alone, and no frame reached the resend list or the tasks.
        PowerSpyValue readings;
        link.getPowerSupplyMsg(readings);
        EXPECT_EQ(readings.voltageValue48V, 0.0f);
        EXPECT_TRUE(link.submitted().empty());
        // The stream is not stuck: a later frame is still read.
        line.send(later);
        for (int i = 0; i < 3; ++i) link.powerPass();
        // The outer parentheses are needed: the macro would otherwise take the commas inside the
        // braces as argument separators.
        EXPECT_EQ(link.boardVersion(), (V{5, 1, 7}));
    }
    // Damaged input may have raised errors; they are dropped here so that they do not show up in a
    // later test.
    drainErrors();
}

// A pass acts on one frame at most and must keep the bytes behind it. If it took both, the first
// check would already see 4.1.0; if it dropped the rest, the second would still see 3.3.0.
TEST_F(PowerLinkTest, TwoFramesInTheBufferTakeTwoPasses) {
    line.send(concat({boardFrame(0x10, {3, 3, 0}), boardFrame(0x10, {4, 1, 0})}));
    link->powerPass();
    EXPECT_EQ(link->boardVersion(), (std::array<std::int32_t, 3>{3, 3, 0}));
    link->powerPass();
    EXPECT_EQ(link->boardVersion(), (std::array<std::int32_t, 3>{4, 1, 0}));
}

TEST_F(PowerLinkTest, AFullBufferOfNoiseIsDiscardedAndTheLinkRecovers) {
    Bytes noise(600);
    // Neighbouring bytes differ by 37 modulo 256, so two equal bytes never stand side by side. The
    // AA AA inside a header cannot occur, and the noise holds no header by chance.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
    line.send(noise);
    // The noise is worked off before the good frame is sent, so the test shows recovery after the
    // discard and does not depend on a frame surviving in the middle of it.
    passes(5);
    line.send(boardFrame(0x10, {6, 0, 1}));
    passes(3);
    EXPECT_EQ(link->boardVersion(), (std::array<std::int32_t, 3>{6, 0, 1}));
}

// ---------------------------------------------------------------------------
// Resending, acknowledgements

TEST_F(PowerLinkTest, UnansweredPowerOffIsResentThreeTimesThenGivenUp) {
    link->powerSupplyOff();
    const Bytes frame = boardFrame(0x04, {0x01});
    EXPECT_EQ(line.receive(), frame);
    // Pass k: the k-th resend pass.
    const std::vector<Bytes> written = {{}, frame, frame, frame, {}};
    for (std::size_t k = 0; k < written.size(); ++k) {
        SCOPED_TRACE("resend pass " + std::to_string(k + 1));
        link->powerPass();
        EXPECT_EQ(line.receive(), written[k]);
        const auto errors = drainErrors();
        const int given_up = countErrors(errors, 0x00A30103,
                                         "Shutdown failed, cannot receive the message from power control board",
                                         RCError::PAUSE);
        // Index 4 is the fifth pass. The error must come there and not with the last resend, which
        // still gets a pass in which to be answered.
        EXPECT_EQ(given_up, k == 4 ? 1 : 0);
    }
    // Giving up takes the entry off the list and sets the link fault, which the second half of
    // this test relies on.
    EXPECT_EQ(link->resendCount(), 0u);
    EXPECT_TRUE(link->linkFaultReported());

    // While that error stands, another unanswered command stays queued
    // silently.
    link->powerSupplyControl(true, false, false, false, false, false);
    line.receive();
    // Six passes are one more than the power-off needed to be given up, so an entry still queued
    // afterwards shows that the standing fault holds back both the removal and the error.
    passes(6);
    EXPECT_EQ(link->resendCount(), 1u);
    // The link-loss report has the same code and text but event NONE. Filtering on PAUSE keeps it
    // out of this count, which matters since eleven passes have now gone by without a frame.
    EXPECT_EQ(countErrors(drainErrors(), 0x00A30103, "Cannot receive the message from power control board",
                          RCError::PAUSE),
              0);

    // Its acknowledgement removes it and ends the fault.
    line.send(boardFrame(0x02, {0x42, 0x00}));
    // The control acknowledgement must repeat the payload that was sent: bit 6 for the first flag
    // plus the fixed bit 1 give 42.
    link->powerPass();
    EXPECT_EQ(link->resendCount(), 0u);
    EXPECT_FALSE(link->linkFaultReported());
}

TEST_F(PowerLinkTest, AnAcknowledgementRemovesOnlyTheEntriesItAnswers) {
    const std::uint8_t reg[3] = {0x03, 0x00, 0x04};
    struct Case {
        const char* name;
        Bytes ack;
        std::size_t remaining;  // of the five queued below
    };
    // Control entries are matched on both payload bytes, so 43 00 removes one of the two and
    // leaves 4, while 43 01 leaves all 5. The other commands match on the code alone, and one
    // answer clears every entry with that code: a single 0C removes both reads and leaves 3.
    const std::vector<Case> cases = {
        {"control with matching switches", boardFrame(0x02, {0x43, 0x00}), 4},
        {"control with other switches", boardFrame(0x02, {0x47, 0x00}), 5},
        {"control with a matching first byte only", boardFrame(0x02, {0x43, 0x01}), 5},
        {"control too short to compare", boardFrame(0x02, {0x43}), 5},
        {"power off, on the code alone", boardFrame(0x04, {0x00}), 4},
        {"register read, on the code alone", boardFrame(0x0C, {0x09}), 3},
        {"remote power-off removes nothing", boardFrame(0x03, {0x01}), 5},
        {"net-cart restart removes nothing", boardFrame(0x06, {0x01}), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outside probe_outside;
        // Each case fills a list of its own. The fixture's link is open on the same line but runs
        // no passes here, so it takes no part.
        HandlerProbe probe(line.path(), "", probe_outside);
        ASSERT_TRUE(probe.openPowerLink());
        probe.powerSupplyControl(true, false, false, false, false, true);  // 43 00
        probe.powerSupplyControl(false, false, false, false, false, true);  // 03 00
        probe.powerSupplyOff();
        probe.readESCRegister(reg, 3);
        probe.readESCRegister(reg, 3);
        ASSERT_EQ(probe.resendCount(), 5u);
        // Handing the frame over directly skips the line and the frame search. No size is passed,
        // so the payload length has to come from the frame's own length byte, which is how the
        // one-byte control answer is told apart.
        probe.receivedFeedbackMsg(c.ack.data());
        EXPECT_EQ(probe.resendCount(), c.remaining);
        // Throws away the opening frames and the five commands, which would otherwise pile up
        // unread on the shared line.
        line.receive();
    }
    link->receivedFeedbackMsg(nullptr);  // does nothing
}

// ---------------------------------------------------------------------------
// Link loss, the board's power-off request, bus errors

Bytes statePayload(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t v48) {
    // State frames carry 20 payload bytes here; those not set stay 0. Bytes 6 and 7 hold the 48 V
    // reading in hundredths of a volt, low byte first: 4812 is 12CC hex, sent as CC 12 and read
    // back as 48.12.
    Bytes p(20, 0);
    p[0] = a;
    p[1] = b;
    p[2] = c;
    p[3] = d;
    p[6] = static_cast<std::uint8_t>(v48 & 0xFF);
    p[7] = static_cast<std::uint8_t>(v48 >> 8);
    return p;
}

TEST_F(PowerLinkTest, LinkLossIsRaisedOncePerOutageAndResetsTheReadings) {
    const Bytes state = boardFrame(0x01, statePayload(0x00, 0x00, 0, 0, 4812));  // fan and power off, 48.12 V
    line.send(state);
    link->powerPass();
    PowerSpyValue r = SerialLinkValues::s_power_control.read();
    EXPECT_FLOAT_EQ(r.voltageValue48V, 48.12f);
    EXPECT_FALSE(r.fanState);
    drainErrors();

    // Runs silent passes and counts the reports. Ten empty passes are tolerated and the eleventh
    // raises the error, so a report at any other pass fails inside the loop.
    auto outage = [&](int empty_passes) {
        int raised = 0;
        for (int i = 1; i <= empty_passes; ++i) {
            link->powerPass();
            const int n = countErrors(drainErrors(), 0x00A30103, "Cannot receive the message from power control board",
                                      RCError::NONE);
            if (n > 0) {
                EXPECT_EQ(i, 11) << "raised after " << i << " empty passes";
                raised += n;
            }
        }
        return raised;
    };
    // Twenty passes go well beyond the eleventh, to show that the error is not repeated while the
    // same outage lasts.
    EXPECT_EQ(outage(20), 1);
    r = SerialLinkValues::s_power_control.read();
    const PowerSpyValue reset;
    // Compares raw bytes with a default-built value. The length is the offset of feedbackState
    // from the start of the struct, so it stops just short of that field as long as
    // temperatureValue is the first member.
    EXPECT_EQ(std::memcmp(&r.temperatureValue, &reset.temperatureValue, offsetof(PowerSpyValue, feedbackState)), 0);
    EXPECT_EQ(r.voltageValue48V, 0.0f);
    // The state frame had set this to false, so true proves the reset. After a link loss fan and
    // power read as on, not as off.
    EXPECT_TRUE(r.fanState);
    EXPECT_TRUE(r.powerState);

    // A state frame ends the outage; the next one is reported again.
    line.send(state);
    link->powerPass();
    // The silence count starts again from zero after a state frame: eleven more passes are needed,
    // and the lambda checks that the report comes on the last of them.
    EXPECT_EQ(outage(11), 1);
}

TEST_F(PowerLinkTest, BoardPowerOffRequestSubmitsOneShutdownAndAnswersOnce) {
    line.send(boardFrame(0x03, {0x01}));
    link->powerPass();
    const auto tasks = link->submitted();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].main_type, 22);
    EXPECT_EQ(tasks[0].sub_type, 0);
    EXPECT_EQ(tasks[0].source, Task::SerialThread);
    // The answer has the same bytes as the request. Comparing with a one-element list also rules
    // out a second answer in the same pass.
    EXPECT_EQ(splitFrames(line.receive()), std::vector<Bytes>{boardFrame(0x03, {0x01})});
    EXPECT_TRUE(link->shutdownAcknowledged());
    // While the shutdown is acknowledged a silent board is no link loss.
    passes(15);
    EXPECT_EQ(countErrors(drainErrors(), 0x00A30103), 0);
}

TEST_F(PowerLinkTest, BusCommunicationErrorReadsTheEscRegistersOnTypeTwo) {
    struct Case {
        const char* name;
        int controller_type;
        std::vector<Bytes> frames;
    };
    const std::vector<Case> cases = {
        {"type 2", 2, {boardFrame(0x0C, {0x03, 0x00, 0x04}), boardFrame(0x0C, {0x03, 0x08, 0x04})}},
        {"type 1", 1, {}},
        {"type 0", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalValue::s_controller_type = c.controller_type;
        GlobalValue::s_find_communication_error = true;
        // The flag goes from false to true before this pass, which is the edge the handler reacts
        // to. With types 1 and 0 the same edge must write nothing.
        link->powerPass();
        EXPECT_EQ(splitFrames(line.receive()), c.frames);
        const Bytes answer = boardFrame(0x0C, {0x00});
        // One answer clears both queued reads, since they match on the code alone. Left in the
        // list, they would be resent in later passes and look like a second read.
        link->receivedFeedbackMsg(answer.data());
        // Only the rising edge reads.
        link->powerPass();
        EXPECT_TRUE(splitFrames(line.receive()).empty());
        // A pass has to see the flag low again, or the next case would bring no rising edge and
        // its empty result would prove nothing.
        GlobalValue::s_find_communication_error = false;
        link->powerPass();
        line.receive();
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
