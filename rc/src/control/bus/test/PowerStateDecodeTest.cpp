// The power board's state frame as it arrives over the line: the readings,
// and which warnings, safety stops and errors each change of the status bits
// raises, by controller type and board version.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SerialHandlerProbe.h"
#include "SerialLinePair.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/test/CycleTestSupport.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using serialtest::boardFrame;
using serialtest::Bytes;
using serialtest::drainErrors;
using serialtest::HandlerProbe;
using serialtest::Outside;
using serialtest::PtyLine;

// Sends hand-built power board frames over a test serial line and checks the readings, errors, log
// lines and safety stops they cause. A state payload is packed from four status bytes and eight
// words; one step clears the log and stop flags, sends the frame, runs a single handler pass and
// collects what that pass raised. The handler remembers earlier frames, so the tables are
// sequences in which a step depends on those before it, and each case starts with a new handler.
// Controller type, stop flags and decoded readings are process-wide.
struct Status {
    std::uint8_t a = 0, b = 0, c = 0, d = 0;
};

struct Words {
    std::uint16_t temperature = 0, v48 = 0, i48 = 0, v24 = 0, i24 = 0, min48 = 0, max48 = 0, pmax48 = 0;
};

// Builds 20 bytes: the four status bytes, then the words with the low byte first. A temperature of
// 345 (0x0159) goes out as 0x59, 0x01 in bytes 4 and 5.
Bytes statePayload(const Status& s, const Words& w = Words()) {
    Bytes p = {s.a, s.b, s.c, s.d};
    // The order of this list is the order on the line. Moving an entry shifts the readings: min48,
    // the sixth word, has to land in bytes 14 and 15.
    for (std::uint16_t v : {w.temperature, w.v48, w.i48, w.v24, w.i24, w.min48, w.max48, w.pmax48}) {
        p.push_back(static_cast<std::uint8_t>(v & 0xFF));
        p.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return p;
}

class PowerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The type is process-wide and the tests change it, so it is kept here and restored in
        // TearDown.
        saved_type = GlobalValue::s_controller_type.load();
        log = std::make_unique<cycletest::LogCapture>("global_logger");
        handler = std::make_unique<HandlerProbe>(line.path(), "", outside);
        ASSERT_TRUE(handler->openPowerLink());
        // Whatever opening the link left on the line or in the error list is taken away before the
        // first frame.
        line.receive();
        drainErrors();
    }
    void TearDown() override {
        handler.reset();
        log.reset();
        GlobalValue::s_controller_type = saved_type;
        GlobalValue::s_safety_stop1 = false;
        GlobalValue::s_safety_stop1_finish = false;
    }

    // Sent as a frame with a pass of its own, because the version must be known before a state
    // frame is judged: the same detection bit is reported on board 3.3 and ignored on 3.2.
    void setVersion(std::uint8_t major, std::uint8_t minor) {
        line.send(boardFrame(0x10, {major, minor, 0}));
        handler->powerPass();
    }

    // One state frame, one pass; what it raised.
    struct Outcome {
        std::vector<std::pair<std::uint32_t, std::string>> errors;  // code, detail
        std::vector<std::string> info;
        bool safety_stop = false;
    };
    Outcome step(const Status& s, const Words& w = Words()) {
        GlobalValue::s_safety_stop1 = false;
        // Starts as finished, so a stop request has to change both flags to be counted below.
        GlobalValue::s_safety_stop1_finish = true;
        log->clear();
        line.send(boardFrame(0x01, statePayload(s, w)));
        handler->powerPass();
        Outcome out;
        // Draining empties the list, which leaves the next step with its own errors only.
        for (const RCError& e : drainErrors()) out.errors.emplace_back(e.code, e.detail);
        for (const std::string& l : log->lines())
            if (l.rfind("info|", 0) == 0) out.info.push_back(l.substr(5));
        // A stop counts only when it is requested and marked as not finished.
        out.safety_stop = GlobalValue::s_safety_stop1.load() && !GlobalValue::s_safety_stop1_finish.load();
        return out;
    }

    int saved_type = 0;
    PtyLine line;
    Outside outside;
    std::unique_ptr<cycletest::LogCapture> log;
    // Declared last, so it is destroyed before the line and the outside object it was built with.
    std::unique_ptr<HandlerProbe> handler;
};

using Errors = std::vector<std::pair<std::uint32_t, std::string>>;
using Lines = std::vector<std::string>;

// Temperature arrives in tenths and the electrical values in hundredths: 345 reads as 34.5 and
// 4812 as 48.12. The words all differ, so a reading taken from the wrong place would show.
TEST_F(PowerStateTest, ReadingsAreScaledFromTheFrameWords) {
    GlobalValue::s_controller_type = 1;
    Words w;
    w.temperature = 345;  // 34.5 deg C
    w.v48 = 4812;
    w.i48 = 250;
    w.v24 = 2398;
    w.i24 = 75;
    w.min48 = 4700;
    w.max48 = 4900;
    w.pmax48 = 12345;
    Status s;
    s.a = 0x40;  // fan
    s.b = 0x01;  // power
    s.c = 0x40;  // 24 V overcurrent
    s.d = 0x0E;  // D1, D2, D3
    step(s, w);
    // The pass publishes the readings process-wide, and they are read from there, not from the
    // handler.
    const PowerSpyValue r = SerialLinkValues::s_power_control.read();
    EXPECT_FLOAT_EQ(r.temperatureValue, 34.5f);
    EXPECT_FLOAT_EQ(r.voltageValue48V, 48.12f);
    EXPECT_FLOAT_EQ(r.currentValue48V, 2.5f);
    EXPECT_FLOAT_EQ(r.voltageValueV1, 23.98f);
    EXPECT_FLOAT_EQ(r.currentValueV1, 0.75f);
    EXPECT_FLOAT_EQ(r.voltageMin48V, 47.0f);
    EXPECT_FLOAT_EQ(r.voltageMax48V, 49.0f);
    EXPECT_FLOAT_EQ(r.powerMax48V, 123.45f);
    EXPECT_TRUE(r.fanState);
    EXPECT_TRUE(r.powerState);
    EXPECT_EQ(r.currentStateV1, 1);
    EXPECT_EQ(r.currentState2A, 1);
    EXPECT_EQ(r.currentState2B, 1);
    EXPECT_TRUE(r.feedbackState);
    EXPECT_EQ(r.voltageStateV1, 0);
    // The payload has words for the 48 V and 24 V rails only, so this reading stays 0.
    EXPECT_EQ(r.voltageValueV2, 0.0f);

    // Cleared bits read as off.
    step(Status(), w);
    const PowerSpyValue off = SerialLinkValues::s_power_control.read();
    EXPECT_FALSE(off.fanState);
    EXPECT_FALSE(off.powerState);
    EXPECT_EQ(off.currentStateV1, 0);
}

// Reports follow changes, not levels: a status sent twice gives nothing the second time, and a bit
// must drop before it can report again. Precharge needs 0x10 and 0x20 together, so 0x10 alone is
// silent and 0x30 reports. When the power board's 0x40 drops while the cabinet's 0x01 stays, the
// cabinet line appears, having been held back until then.
TEST_F(PowerStateTest, StatusChangesRaiseTheirReports) {
    const std::string kTooHot =
        "Temperature of power control board is too high, please turn off the 220V power supply, then restart system";
    const std::string kPrecharge =
        "Precharge resistor is overheated, please turn off the 220V power supply, then restart system";
    // Expected results are those of this one frame, given the frames before it in the same case.
    struct Step {
        Status status;
        Errors errors;
        Lines info;
        bool safety_stop;
    };
    struct Case {
        const char* name;
        int controller_type;
        std::uint8_t major, minor;  // board version sent before the steps
        std::vector<Step> steps;
    };
    auto st = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        Status s;
        s.a = a;
        s.b = b;
        s.c = c;
        s.d = d;
        return s;
    };
    // In the four-bit case the field is bits 2 to 5 of the first byte: 5 << 2 is 0x14 and gives
    // "012", 15 << 2 is 0x3C and gives "020". A change to 4 stops the arm without an error, and
    // staying at 4 does nothing. Among the rail bits, 0x48 after 0x08 reports only the newly set
    // 24 V bit, and 0x06, under- and overvoltage at once, logs neither.
    const std::vector<Case> cases = {
        {"precharge needs both bits and reports once",
         1, 3, 3,
         {{st(0, 0, 0, 0x10), {}, {}, false},
          {st(0, 0, 0, 0x30), {{0x00A30104, kPrecharge}}, {}, false},
          {st(0, 0, 0, 0x30), {}, {}, false},
          {st(0, 0, 0, 0x00), {}, {}, false},
          {st(0, 0, 0, 0x30), {{0x00A30104, kPrecharge}}, {}, false}}},
        {"power board too hot, then only the cabinet",
         1, 3, 3,
         {{st(0, 0, 0x01, 0x40), {{0x00A30105, kTooHot}}, {}, false},
          {st(0, 0, 0x01, 0x00), {}, {"The temperature of the cabinet is high"}, false},
          {st(0, 0, 0x01, 0x00), {}, {}, false},
          {st(0, 0, 0x00, 0x00), {}, {}, false},
          {st(0, 0, 0x01, 0x00), {}, {"The temperature of the cabinet is high"}, false}}},
        {"type 0 knows only the cabinet temperature",
         0, 4, 0,
         {{st(0, 0, 0x01, 0x40), {}, {"The temperature of the cabinet is high"}, false}}},
        {"rail currents and 48 V voltage",
         1, 3, 3,
         {{st(0, 0, 0x08, 0), {{0x00A30106, "The 48V is overcurrent"}}, {}, false},
          {st(0, 0, 0x48, 0), {}, {"The 24V is overcurrent"}, false},
          {st(0, 0, 0x02, 0), {}, {"The 48V is undervoltage"}, false},
          {st(0, 0, 0x04, 0), {}, {"The 48V is overvoltage"}, false},
          {st(0, 0, 0x06, 0), {}, {}, false},
          {st(0, 0, 0x06, 0), {}, {}, false}}},
        {"type 0 stops after the voltage logs",
         0, 4, 0,
         {{st(0x01, 0x04, 0x02, 0x04), {}, {"The 48V is undervoltage"}, false}}},
        {"board 3.2 reports no detection",
         1, 3, 2,
         {{st(0x01, 0x04, 0, 0x04), {}, {}, false}}},
        {"board 3.3 reports detection",
         1, 3, 3,
         {{st(0, 0x04, 0, 0), {{0x00A30107, "001"}}, {}, true},
          {st(0, 0x04, 0, 0), {}, {}, false}}},
        {"board 4.0 on type 2 reports fault mode",
         2, 4, 0,
         {{st(0, 0, 0, 0x04),
           {{0x00A30108, ""}},
           {},
           true}}},
        {"detections in their order",
         1, 4, 0,
         {{st(0x81, 0x24, 0x20, 0x02),
           {{0x00A30107, "001"}, {0x00A30107, "003"}, {0x00A30107, "006"}, {0x00A30107, "022"},
            {0x00A30107, "028"}, {0x00A30107, "IO board hardware is incompatible"}},
           {},
           true}}},
        {"four-bit field 5, 4, 5",
         1, 3, 3,
         {{st(5 << 2, 0, 0, 0), {{0x00A30107, "012"}}, {}, true},
          {st(4 << 2, 0, 0, 0), {}, {}, true},
          {st(4 << 2, 0, 0, 0), {}, {}, false},
          {st(5 << 2, 0, 0, 0), {{0x00A30107, "012"}}, {}, true},
          {st(15 << 2, 0, 0, 0), {{0x00A30107, "020"}}, {}, true}}},
        {"two-bit field back to 0 stops without an error",
         1, 3, 3,
         {{st(0x03, 0, 0, 0), {{0x00A30107, "008"}}, {}, true},
          {st(0x00, 0, 0, 0), {}, {}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handler: the edge detectors start from zero.
        handler = std::make_unique<HandlerProbe>(line.path(), "", outside);
        ASSERT_TRUE(handler->openPowerLink());
        line.receive();
        // Type and version are set before the first state frame, since both decide which bits are
        // looked at.
        GlobalValue::s_controller_type = c.controller_type;
        setVersion(c.major, c.minor);
        // Anything raised while opening or by the version frame would otherwise be counted to step
        // 1.
        drainErrors();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Outcome out = step(c.steps[i].status);
            // Compares the full list of code and detail pairs, so the order of several errors in
            // one frame is checked too.
            EXPECT_EQ(out.errors, c.steps[i].errors);
            EXPECT_EQ(out.info, c.steps[i].info);
            EXPECT_EQ(out.safety_stop, c.steps[i].safety_stop);
        }
    }
}

// For type 1 the first frame already counts as a minimum: 4700 logs 47.000000, 4750 is higher and
// logs nothing, 4650 logs 46.500000.
TEST_F(PowerStateTest, TrackersFollowTheExtremesOnTypesOneAndTwo) {
    struct Case {
        const char* name;
        int controller_type;
        std::vector<std::uint16_t> minima;  // one frame each
        Lines debug;
    };
    const std::vector<Case> cases = {
        {"type 1 logs each new minimum", 1, {4700, 4750, 4650},
         {"The 48V min value is 47.000000", "The 48V min value is 46.500000"}},
        {"type 0 tracks nothing", 0, {4700, 4650}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handler = std::make_unique<HandlerProbe>(line.path(), "", outside);
        ASSERT_TRUE(handler->openPowerLink());
        line.receive();
        GlobalValue::s_controller_type = c.controller_type;
        // Collected across the frames, because step() clears the log at the start of each one.
        Lines seen;
        for (std::uint16_t m : c.minima) {
            Words w;
            w.min48 = m;
            step(Status(), w);
            // Read from the log directly, as the outcome of step() holds only information lines.
            // The prefix leaves out debug lines about other values, and substr(6) removes
            // "debug|".
            for (const std::string& l : log->lines())
                if (l.rfind("debug|The 48V min", 0) == 0) seen.push_back(l.substr(6));
        }
        EXPECT_EQ(seen, c.debug);
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
