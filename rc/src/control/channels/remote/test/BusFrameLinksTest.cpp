/*
 * Checks how frames cross between the bus cycle's buffers and the cyclic transports, with no board
 * and no running bus cycle. The conversions are tested alone, then links without transports, then
 * links over real transports whose recipes are written to a temporary folder. In the fixture's
 * tests a push hands an incoming frame to a transport, update(true) decodes it into the input
 * registers and builds a frame from the output registers, and a get collects that frame. Output
 * registers therefore have to be set before update, and a get comes after it. The registers and
 * the tool flag are shared by the whole process, so the fixture resets them around each test.
 */
#include "control/channels/remote/BusFrameLinks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "RecipeTestSupport.h"
#include "TempDir.h"

namespace rc::control {
namespace {

using FrameBuffer = BusCycle::FrameBuffer;
using recipetest::Bytes;
using recipetest::cat;
using recipetest::clearRegisters;
using recipetest::floatBytes;
using recipetest::reg;
using recipetest::regBytes;

// Copies all the bytes without a limit, so they must fit in f.data. Serial frames, which have no
// identifier, are given the id -1 by the tests.
FrameBuffer busFrame(std::int32_t id, const Bytes& bytes) {
    FrameBuffer f;
    f.id = id;
    std::memcpy(f.data, bytes.data(), bytes.size());
    f.length = static_cast<std::int32_t>(bytes.size());
    return f;
}

Bytes payload(const FrameBuffer& f) { return Bytes(f.data, f.data + f.length); }

// The enabling source is a plain function without state of its own, so the tests steer its answer
// through this flag.
bool g_toolRs485 = false;
bool toolRs485Source() { return g_toolRs485; }

TEST(BusFrameLinksConversionTest, BytesWithinTheLengthCross) {
    struct Case {
        const char* name;
        std::int32_t length;
        std::int32_t kept;
    };
    // The kept length is the given one limited to 0..512: 600 is cut to 512, and -3 becomes 0.
    const Case cases[] = {
        {"empty", 0, 0},
        {"a CAN frame", 8, 8},
        {"a serial frame", 32, 32},
        {"full", 512, 512},
        {"longer than the buffer", 600, 512},
        {"negative", -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuffer from;
        from.id = 0x123;
        // Because 7 is odd, the pattern takes 256 different values before it repeats, so a copy
        // shifted by a few bytes would not compare equal.
        for (int i = 0; i < static_cast<int>(FrameBuffer::kBytes); ++i) from.data[i] = static_cast<std::uint8_t>(i * 7 + 1);
        from.length = c.length;

        Recipe::OneBuffer mid;
        mid.id = 99;
        std::memset(mid.data, 0xEE, sizeof mid.data);  // bytes of an earlier frame
        BusFrameLinks::toRecipeFrame(from, mid);
        EXPECT_EQ(mid.id, 0x123);
        EXPECT_EQ(mid.len, c.kept);
        // The whole recipe buffer is compared, not just the kept part: for length 8, byte 8
        // onwards must read 0 and not the 0xEE of the earlier frame.
        for (int i = 0; i < Recipe::OneBuffer::kCapacity; ++i)
            ASSERT_EQ(mid.data[i], i < c.kept ? from.data[i] : 0) << i;

        Recipe::OneBuffer back = mid;
        // mid.len is already limited, so the raw length is put back; otherwise 600 and -3 would
        // never reach toBusFrame's own limits.
        back.len = c.length;  // the recipe side may hold any length too
        FrameBuffer to;
        std::memset(to.data, 0xEE, sizeof to.data);
        BusFrameLinks::toBusFrame(back, to);
        EXPECT_EQ(to.id, 0x123);
        EXPECT_EQ(to.length, c.kept);
        // In this direction just the kept bytes are compared; what lies beyond the length is left
        // unchecked.
        for (int i = 0; i < c.kept; ++i) ASSERT_EQ(to.data[i], from.data[i]) << i;
    }
}

TEST(BusFrameLinksConversionTest, WithoutTransportsNothingMoves) {
    // The flag is on so that the false answer from toolRs485Enabled below can come only from the
    // null source.
    g_toolRs485 = true;
    BusFrameLinks links(nullptr, nullptr, nullptr, nullptr);
    FrameBuffer f = busFrame(5, {1, 2, 3});
    links.pushRs485(f);
    links.pushCan(f);
    links.pushToolRs485(f);
    EXPECT_FALSE(links.getRs485(f));
    EXPECT_FALSE(links.getCan(f));
    EXPECT_FALSE(links.getToolRs485(f));
    EXPECT_EQ(payload(f), (Bytes{1, 2, 3}));  // left as it was
    EXPECT_FALSE(links.toolRs485Enabled());   // no source
    bool out[BusCycle::kFunctionChannels];
    // Starting from true shows that functionOutputs writes every channel and does not merely leave
    // a cleared array alone.
    std::fill(std::begin(out), std::end(out), true);
    links.functionOutputs(out);
    for (bool b : out) EXPECT_FALSE(b);
    // This test has no fixture to reset the flag for the tests after it.
    g_toolRs485 = false;
}

// Real transports holding cyclic recipes: what the bus cycle pushes is
// decoded into the registers by the transport's update, and the frame the
// update builds is what the bus cycle gets.
class BusFrameLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearRegisters();
        rs485_.init(64);
        can_.init(64);
        tool_.init(64);
        ASSERT_EQ(rs485_.changeRecipe(write("rs485.json", kRs485Doc).c_str()), 0);
        ASSERT_EQ(can_.changeRecipe(write("can.json", kCanDoc).c_str()), 0);
        ASSERT_EQ(tool_.changeRecipe(write("tool.json", kToolDoc).c_str()), 0);
        // The recipes carry "real":true; without a cyclic recipe the update calls in the tests
        // would have no frames to exchange.
        ASSERT_TRUE(rs485_.isReal());
        ASSERT_TRUE(can_.isReal());
        ASSERT_TRUE(tool_.isReal());
        g_toolRs485 = false;
    }
    void TearDown() override {
        clearRegisters();
        g_toolRs485 = false;
    }
    std::string write(const char* name, const char* json) { return recipetest::writeRecipe(dir_, name, json); }

    // CAN: frame 0x101 in (a float and a byte), frame 0x181 out (a float and
    // a 16-bit word).
    static constexpr const char* kCanDoc = R"({
      "Input":[{"id":257,"value":[{"name":"__FloatInputReg_3","type":6},{"name":"__BitInputReg_2","type":0}]}],
      "Output":[{"id":385,"value":[{"name":"__FloatOutputReg_3","type":6},{"name":"__WordOutputReg_2","type":2}]}],
      "real":true})";
    // RS485: AA + float in, BB + float out.
    static constexpr const char* kRs485Doc = R"({"head":[170],"head_out":[187],
      "Input":[{"name":"__FloatInputReg_7","type":6}],"Output":[{"name":"__FloatOutputReg_7","type":6}],"real":true})";
    // Tool RS485: 0x5A + word in, 0x5A + word out.
    static constexpr const char* kToolDoc = R"({"head":[90],
      "Input":[{"name":"__WordInputReg_9","type":2}],"Output":[{"name":"__WordOutputReg_9","type":2}],"real":true})";

    recipetest::HooksGuard hooks_;
    brix::test::TempDir dir_{"busframelinks"};
    FlowTransport rs485_;
    IdTransport can_;
    FlowTransport tool_;
    // Holds plain addresses of the three transports, so it is declared after them and destroyed
    // first.
    BusFrameLinks links_{&rs485_, &can_, &tool_, &toolRs485Source};
};

TEST_F(BusFrameLinksTest, CanFramesReachTheRegistersAndComeBack) {
    links_.pushCan(busFrame(0x101, cat({floatBytes(3.25f), {0x09}})));
    reg(Recipe::kFloatOutputReg + 2).store<float>(-0.5f);
    reg(Recipe::kWordOutputReg + 1).store<std::uint16_t>(0xA1B2);
    can_.update(true);
    EXPECT_EQ(regBytes(Recipe::kFloatInputReg + 2, 4), floatBytes(3.25f));
    EXPECT_EQ(reg(Recipe::kFloatInputReg + 2).updated, 1);
    EXPECT_EQ(regBytes(Recipe::kBitInputReg + 1, 1), (Bytes{0x09}));

    FrameBuffer out;
    ASSERT_TRUE(links_.getCan(out));
    EXPECT_EQ(out.id, 0x181);
    // The float comes first as in the recipe, then the word low byte first: 0xA1B2 is sent as B2
    // A1.
    EXPECT_EQ(payload(out), cat({floatBytes(-0.5f), {0xB2, 0xA1}}));
    // One update built one frame and the first getCan took it, so nothing is left.
    EXPECT_FALSE(links_.getCan(out));
    // Nothing strayed to the serial transports.
    Recipe::OneBuffer other;
    EXPECT_FALSE(tool_.get(&other));
}

TEST_F(BusFrameLinksTest, Rs485FramesReachTheRegistersAndComeBack) {
    links_.pushRs485(busFrame(-1, cat({{0xAA}, floatBytes(7.5f)})));
    reg(Recipe::kFloatOutputReg + 6).store<float>(2.0f);
    rs485_.update(true);
    EXPECT_EQ(regBytes(Recipe::kFloatInputReg + 6, 4), floatBytes(7.5f));
    EXPECT_EQ(reg(Recipe::kFloatInputReg + 6).updated, 1);

    FrameBuffer out;
    ASSERT_TRUE(links_.getRs485(out));
    EXPECT_EQ(out.id, -1);
    // This recipe has its own head_out, so a frame received behind AA is answered behind BB.
    EXPECT_EQ(payload(out), cat({{0xBB}, floatBytes(2.0f)}));
    FrameBuffer none;
    // can_ was not updated in this test and has built no frame.
    EXPECT_FALSE(links_.getCan(none));
}

TEST_F(BusFrameLinksTest, ToolFramesFollowTheToolTransport) {
    EXPECT_FALSE(links_.toolRs485Enabled());
    g_toolRs485 = true;
    // The source is asked at each call, so the new answer shows at once without rebuilding the
    // links.
    EXPECT_TRUE(links_.toolRs485Enabled());

    links_.pushToolRs485(busFrame(-1, {0x5A, 0x34, 0x12}));
    reg(Recipe::kWordOutputReg + 8).store<std::uint16_t>(0xBEEF);
    tool_.update(true);
    EXPECT_EQ(regBytes(Recipe::kWordInputReg + 8, 2), (Bytes{0x34, 0x12}));
    FrameBuffer out;
    ASSERT_TRUE(links_.getToolRs485(out));
    // The tool recipe gives only a head, so 5A opens both directions; 0xBEEF follows as EF BE.
    EXPECT_EQ(payload(out), (Bytes{0x5A, 0xEF, 0xBE}));
    EXPECT_EQ(reg(Recipe::kFloatInputReg + 6).updated, 0);  // not the RS485 port's
}

TEST_F(BusFrameLinksTest, HandOverAllocatesNothing) {
    // The frames are built before the counting scope opens, because Bytes is a vector and would
    // add allocations of its own.
    const FrameBuffer canIn = busFrame(0x101, cat({floatBytes(1.0f), {1}}));
    const FrameBuffer serialIn = busFrame(-1, cat({{0xAA}, floatBytes(1.0f)}));
    FrameBuffer out;
    int got = 0;
    g_toolRs485 = true;
    {
        brix::test::ThreadAllocScope scope;
        for (int cycle = 0; cycle < 100; ++cycle) {
            links_.pushCan(canIn);
            // rs485_ and tool_ are never updated in the loop, so this also covers pushing again
            // and again to a transport that does not consume its frames.
            links_.pushRs485(serialIn);
            if (links_.toolRs485Enabled()) links_.pushToolRs485(serialIn);
            can_.update(true);
            got += links_.getCan(out);
            got += links_.getRs485(out);
            got += links_.getToolRs485(out);
            bool fn[BusCycle::kFunctionChannels];
            links_.functionOutputs(fn);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    // Each of the 100 rounds adds 1 from getCan and 0 from the two serial gets.
    EXPECT_EQ(got, 100);  // only the CAN transport was updated
}

}  // namespace
}  // namespace rc::control
