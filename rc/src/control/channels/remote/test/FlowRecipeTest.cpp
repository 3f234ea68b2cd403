/*
 * Checks a recipe, a JSON document that lays out an input and an output frame, from parsing to the
 * bytes sent. fromDom turns the document into item positions and frame lengths. Pushed bytes reach
 * the stream when it is refilled; then a cyclic recipe decodes one frame per update into the
 * static block Recipe::s_system_data, runs the read and write hooks and encodes the out frame from
 * that block. For an on-demand recipe update just refills, and the caller reads and writes items
 * or raw bytes itself. Block and hooks are shared by the whole process, so tests that touch them
 * run in a fixture that guards them.
 */
#include "control/channels/remote/recipe/FlowRecipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "RecipeTestSupport.h"
#include "control/base/RCError.h"
#include "rapidjson/document.h"

namespace rc::control {
namespace {

using recipetest::Bytes;
using recipetest::cat;

// Builds a recipe from text. fromDom throws on a document it refuses, so passing a malformed one
// here fails the test. frameLen sets where raw writes are cut.
std::unique_ptr<FlowRecipe> load(const std::string& json, int frameLen = 256) {
    auto r = std::make_unique<FlowRecipe>(frameLen);
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    EXPECT_FALSE(doc.HasParseError()) << json;
    r->fromDom(doc);
    return r;
}

// This only pushes, so the bytes wait in the in-queue: a test has to call update or
// buffer().update() before they can be found in the stream. b has to fit one frame.
void receive(FlowRecipe& r, const Bytes& b) { r.push(recipetest::frameOf(b)); }

Bytes held(FlowRecipe& r) {
    return Bytes(r.buffer().getChar(), r.buffer().getChar() + r.buffer().count());
}

std::vector<Bytes> sent(FlowRecipe& r) {
    std::vector<Bytes> out;
    Recipe::OneBuffer f;
    while (r.get(&f)) out.emplace_back(f.data, f.data + f.len);
    return out;
}

// Little-endian bytes of a value, written out by hand so the test does not
// rely on the code's own copying.
Bytes f32(std::uint32_t bits) {
    return {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16), std::uint8_t(bits >> 24)};
}

class FlowRecipeCyclicTest : public ::testing::Test {
protected:
    // Start from zero values and flags; the block as it was comes back after.
    void SetUp() override { recipetest::clearRegisters(); }

private:
    // Members are constructed before SetUp runs, so both guards are in place before the block is
    // cleared, and they are destroyed after the test body has ended.
    recipetest::HooksGuard hooks_;
    recipetest::SystemDataGuard block_;
};

// ------------------------------------------------------------ documents

TEST(FlowRecipeDocumentTest, LayoutFromTheDocument) {
    // inPos holds offsets from the start of the frame, head included, and the two lengths count
    // head and tail as well. In the widths case the items take 1, 2, 4 and 8 bytes behind a
    // two-byte head, so they start at 2, 3, 5 and 9, end at 17, and the one-byte tail makes 18.
    struct Case {
        const char* what;
        const char* json;
        Bytes head, tail, headOut, tailOut;
        std::vector<int> inPos;
        int inLen, outLen;
        bool real;
    };
    // A missing head_out or tail_out copies head or tail, while an empty array means no marker. An
    // item without a type is one byte wide, and a head element such as 300 is kept as 0x2C.
    const Case cases[] = {
        {"head repeats on the sent frame", R"({"head":[255,255]})", {0xFF, 0xFF}, {}, {0xFF, 0xFF}, {}, {}, 2, 2,
         false},
        {"empty head_out gives no sent head", R"({"head":[255,255],"head_out":[]})", {0xFF, 0xFF}, {}, {}, {}, {},
         2, 0, false},
        {"tail_out replaces the tail", R"({"tail":[1],"tail_out":[2,3]})", {}, {1}, {}, {2, 3}, {}, 1, 2, false},
        {"positions follow the widths",
         R"({"head":[1,2],"tail":[9],"Input":[{"name":"a","type":0},{"name":"b","type":3},)"
         R"({"name":"c","type":6},{"name":"d","type":7}]})",
         {1, 2}, {9}, {1, 2}, {9}, {2, 3, 5, 9}, 18, 3, false},
        {"type 9 takes no bytes",
         R"({"Input":[{"name":"a","type":9},{"name":"b","type":2},{"name":"c"}]})", {}, {}, {}, {},
         {0, 0, 2}, 3, 0, false},
        {"empty object", "{}", {}, {}, {}, {}, {}, 0, 0, false},
        {"head element keeps its low 8 bits", R"({"head":[300,-1]})", {0x2C, 0xFF}, {}, {0x2C, 0xFF}, {}, {}, 2,
         2, false},
        {"real as a number is not true", R"({"real":1})", {}, {}, {}, {}, {}, 0, 0, false},
        {"real true", R"({"real":true})", {}, {}, {}, {}, {}, 0, 0, true},
        {"the documented example",
         R"({"head":[255,255],"tail":[238,238],"Input":[{"name":"__RobotCommand_1","type":6},)"
         R"({"name":"__RobotCommand_2","type":6}],"Output":[],"real":true,"head_out":[],"tail_out":[]})",
         {0xFF, 0xFF}, {0xEE, 0xEE}, {}, {}, {2, 6}, 12, 0, true},
    };
    for (const Case& c : cases) {
        const auto r = load(c.json);
        EXPECT_EQ(Bytes(r->head(), r->head() + r->headLen()), c.head) << c.what;
        EXPECT_EQ(Bytes(r->tail(), r->tail() + r->tailLen()), c.tail) << c.what;
        EXPECT_EQ(Bytes(r->headOut(), r->headOut() + r->headOutLen()), c.headOut) << c.what;
        EXPECT_EQ(Bytes(r->tailOut(), r->tailOut() + r->tailOutLen()), c.tailOut) << c.what;
        const auto in = r->getInTable();
        ASSERT_EQ(in.size(), c.inPos.size()) << c.what;
        for (std::size_t k = 0; k < in.size(); ++k) EXPECT_EQ(in[k].second.pos, c.inPos[k]) << c.what << k;
        EXPECT_EQ(r->inFrameLen(), c.inLen) << c.what;
        EXPECT_EQ(r->outFrameLen(), c.outLen) << c.what;
        EXPECT_EQ(r->isReal(), c.real) << c.what;
        EXPECT_TRUE(r->checkValid()) << c.what;
    }
}

// Two items may share a name, and members such as extra are ignored. The one-byte head_out puts
// the first item at 1; it is four bytes wide, so the second starts at 5 and the frame ends at 6.
TEST(FlowRecipeDocumentTest, ItemsKeepNamesTypesAndOrder) {
    const auto r = load(R"({"head_out":[7],"Output":[{"name":"x","type":5,"extra":1},{"name":"x","type":1}]})");
    const auto out = r->getOutTable();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_STREQ(out[0].first.c_str(), "x");
    EXPECT_EQ(out[0].second.type, 5);
    EXPECT_EQ(out[0].second.pos, 1);
    EXPECT_EQ(out[1].second.type, 1);
    EXPECT_EQ(out[1].second.pos, 5);
    EXPECT_EQ(r->outFrameLen(), 6);
}

TEST(FlowRecipeDocumentTest, MalformedDocumentsAreRefusedWhole) {
    const std::string name64(64, 'n');
    // 513 items of 8 bytes are 4104, more than the 4096 the stream can hold, so such a frame could
    // never be held complete.
    std::string hugeIn = R"({"Input":[)";
    for (int k = 0; k < 513; ++k) hugeIn += std::string(k ? "," : "") + R"({"name":"d","type":7})";
    hugeIn += "]}";
    std::string bigOut = R"({"Output":[)";
    for (int k = 0; k < 65; ++k) bigOut += std::string(k ? "," : "") + R"({"name":"w","type":4})";
    bigOut += "]}";
    struct Case {
        const char* what;
        std::string json;
    };
    const Case cases[] = {
        {"document not an object", "[1,2]"},
        {"head not an array", R"({"head":255})"},
        {"head of 11 bytes", R"({"head":[1,2,3,4,5,6,7,8,9,10,11]})"},
        {"tail element not an integer", R"({"tail":["a"]})"},
        {"head_out element a float", R"({"head_out":[1.5]})"},
        {"Input not an array", R"({"Input":{"name":"a"}})"},
        {"item not an object", R"({"Input":[1]})"},
        {"item without name", R"({"Input":[{"type":1}]})"},
        {"name not a string", R"({"Output":[{"name":3}]})"},
        {"name of 64 bytes", R"({"Input":[{"name":")" + name64 + R"("}]})"},
        {"type not an integer", R"({"Input":[{"name":"a","type":"6"}]})"},
        {"in frame over the stream", hugeIn},
        {"out frame over 256 bytes", bigOut},
    };
    for (const Case& c : cases) {
        auto r = std::make_unique<FlowRecipe>(256);
        rapidjson::Document doc;
        doc.Parse(c.json.c_str());
        ASSERT_FALSE(doc.HasParseError()) << c.what;
        EXPECT_THROW(r->fromDom(doc), RCRunException) << c.what;
        // The throw must leave the recipe as empty as before, even when the items in front of the
        // bad one were well formed: no table, length, head or mode may remain from a half-read
        // document.
        EXPECT_TRUE(r->getInTable().empty()) << c.what;
        EXPECT_TRUE(r->getOutTable().empty()) << c.what;
        EXPECT_EQ(r->inFrameLen(), 0) << c.what;
        EXPECT_EQ(r->headLen(), 0) << c.what;
        EXPECT_FALSE(r->isReal()) << c.what;
    }
}

TEST(FlowRecipeDocumentTest, OutFrameOfExactly256BytesIsAccepted) {
    std::string json = R"({"Output":[)";
    for (int k = 0; k < 64; ++k) json += std::string(k ? "," : "") + R"({"name":"w","type":4})";
    json += "]}";
    EXPECT_EQ(load(json)->outFrameLen(), 256);
}

// -------------------------------------------------------- finding frames

constexpr const char* kFrame12 =
    R"({"head":[255,255],"tail":[238,238],"Input":[{"name":"__RobotCommand_1","type":6},)"
    R"({"name":"__RobotCommand_2","type":6}],"real":%s})";

// Twelve bytes: a two-byte head, two four-byte items and a two-byte tail. real picks cyclic or
// on-demand mode for the same layout.
std::string frame12(bool real) {
    char text[512];
    std::snprintf(text, sizeof text, kFrame12, real ? "true" : "false");
    return text;
}

TEST_F(FlowRecipeCyclicTest, FrameAfterJunkIsCutAndTheRestStays) {
    auto r = load(frame12(true));
    const Bytes one = f32(0x3FC00000);  // 1.5f
    const Bytes two = f32(0xC0200000);  // -2.5f
    receive(*r, cat({{0x01, 0xFF, 0xFF}, one, two, {0xEE, 0xEE, 0xFF}}));
    r->buffer().update();
    int got = 0, used = 0;
    const std::uint8_t* at = r->extractUsedData(got, used);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at - r->buffer().getChar(), 1);
    // got is the length of the frame with its markers; used also counts the junk before it, 1 +
    // 12. used is what a reader has to remove from the stream.
    EXPECT_EQ(got, 12);
    EXPECT_EQ(used, 13);
    EXPECT_EQ(held(*r).size(), 14u);  // extracting removes nothing

    ASSERT_EQ(r->rtDataRead(), 0);
    EXPECT_EQ(held(*r), Bytes{0xFF});
    const Recipe::OneData& c1 = Recipe::s_system_data[Recipe::kRobotCommand];
    const Recipe::OneData& c2 = Recipe::s_system_data[Recipe::kRobotCommand + 1];
    EXPECT_EQ(c1.load<float>(), 1.5f);
    EXPECT_EQ(c2.load<float>(), -2.5f);
    EXPECT_EQ(c1.updated, 1);
    EXPECT_EQ(c2.updated, 1);
    EXPECT_EQ(Recipe::s_system_data[Recipe::kRobotCommand + 2].updated, 0);
}

TEST_F(FlowRecipeCyclicTest, HeadWithoutTailIsPassedOverOneByteAtATime) {
    auto r = load(frame12(true));
    // FF FF FF: the candidate at 0 ends in 00 EE, the one at 1 ends in EE EE.
    const Bytes body = {1, 2, 3, 4, 5, 6, 7, 8};
    // When a head has no tail at the right distance, the search moves on by one byte. Stepping
    // over both head bytes would start at index 2 and miss the frame at 1.
    receive(*r, cat({{0xFF, 0xFF, 0xFF}, body, {0xEE, 0xEE}}));
    r->buffer().update();
    int got = 0, used = 0;
    const std::uint8_t* at = r->extractUsedData(got, used);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at - r->buffer().getChar(), 1);
    EXPECT_EQ(r->rtDataRead(), 0);
    EXPECT_TRUE(held(*r).empty());
    EXPECT_EQ(Recipe::s_system_data[Recipe::kRobotCommand].load<std::uint32_t>(), 0x04030201u);
}

TEST_F(FlowRecipeCyclicTest, HalfFrameWaitsInBothModesAndJunkBeforeItGoesOnDemand) {
    const Bytes whole = cat({{0xFF, 0xFF}, f32(0x3F800000), f32(0x40000000), {0xEE, 0xEE}});
    // The cut falls between the two values, so first has the head and 1.0f but neither the second
    // value nor the tail.
    const Bytes first(whole.begin(), whole.begin() + 6), rest(whole.begin() + 6, whole.end());

    // On demand: the junk in front and a frame that is not there yet go,
    // the half that has arrived stays and completes with the rest.
    auto onDemand = load(frame12(false));
    // FF 07 begins like a head but fails on its second byte, so these four bytes can be discarded,
    // leaving the six of first.
    receive(*onDemand, cat({{0x01, 0xEE, 0xFF, 0x07}, first}));
    onDemand->update(false);
    EXPECT_EQ(held(*onDemand).size(), 10u);
    EXPECT_TRUE(onDemand->nrtDataRead().empty());
    EXPECT_EQ(held(*onDemand), first);
    receive(*onDemand, rest);
    onDemand->update(false);
    const Recipe::ItemList items = onDemand->nrtDataRead();
    ASSERT_EQ(items.size(), 2u);
    float a = 0, b = 0;
    std::memcpy(&a, items[0].second.value, sizeof a);
    std::memcpy(&b, items[1].second.value, sizeof b);
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 2.0f);
    EXPECT_TRUE(held(*onDemand).empty());
    // Bytes that cannot begin a frame are all discarded; a lone first head
    // byte at the end is kept.
    receive(*onDemand, {0x01, 0x02, 0xFF, 0x03, 0xFF});
    onDemand->update(false);
    EXPECT_TRUE(onDemand->nrtDataRead().empty());
    EXPECT_EQ(held(*onDemand), (Bytes{0xFF}));
    // The kept FF is now followed by 01, so it can no longer begin a head and goes with the rest.
    receive(*onDemand, {0x01, 0x02, 0x03});
    onDemand->update(false);
    EXPECT_TRUE(onDemand->nrtDataRead().empty());
    EXPECT_TRUE(held(*onDemand).empty());

    auto cyclic = load(frame12(true));
    receive(*cyclic, first);
    // Without a complete frame a cycle decodes nothing and keeps the half, which the next cycle
    // completes.
    cyclic->update(true);
    EXPECT_EQ(held(*cyclic), first);
    receive(*cyclic, rest);
    cyclic->update(true);
    EXPECT_TRUE(held(*cyclic).empty());
    EXPECT_EQ(Recipe::s_system_data[Recipe::kRobotCommand].load<float>(), 1.0f);
    EXPECT_EQ(Recipe::s_system_data[Recipe::kRobotCommand + 1].load<float>(), 2.0f);
}

TEST_F(FlowRecipeCyclicTest, OneFramePerCycle) {
    auto r = load(frame12(true));
    const Bytes a = cat({{0xFF, 0xFF}, f32(0x3F800000), f32(0), {0xEE, 0xEE}});
    const Bytes b = cat({{0xFF, 0xFF}, f32(0x40400000), f32(0), {0xEE, 0xEE}});
    receive(*r, cat({a, b}));
    // Two frames are waiting, but a cycle takes one, so a read hook gets to see a frame's values
    // before the next frame overwrites them. The second update needs no new bytes.
    r->update(true);
    EXPECT_EQ(Recipe::s_system_data[Recipe::kRobotCommand].load<float>(), 1.0f);
    EXPECT_EQ(held(*r), b);
    r->update(true);
    EXPECT_EQ(Recipe::s_system_data[Recipe::kRobotCommand].load<float>(), 3.0f);
}

// ------------------------------------------------------ cyclic exchange

TEST_F(FlowRecipeCyclicTest, DecodeWritesRegistersByteExact) {
    // The number at the end of a name counts from 1 and the block from 0, so __BitInputReg_2 lands
    // at kBitInputReg + 1. A name without a register still takes its width: not_a_register uses up
    // 11 22, and without that the later items would be read two bytes early.
    auto r = load(R"({"head":[170],"tail":[85],"Input":[)"
                  R"({"name":"__BitInputReg_2","type":0},)"
                  R"({"name":"not_a_register","type":2},)"
                  R"({"name":"__WordInputReg_1","type":2},)"
                  R"({"name":"__S2CSyncMoveStateIn__","type":4},)"
                  R"({"name":"__FloatInputReg_3","type":6},)"
                  R"({"name":"__JointPosCmdIn_7","type":9}],"real":true})");
    ASSERT_EQ(r->inFrameLen(), 1 + 1 + 2 + 2 + 4 + 4 + 1);
    const Bytes frame = cat({{0xAA, 0x7F, 0x11, 0x22, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12}, f32(0x41200000), {0x55}});
    receive(*r, frame);
    r->update(true);
    const auto& d = Recipe::s_system_data;
    EXPECT_EQ(d[Recipe::kBitInputReg + 1].value[0], 0x7F);
    EXPECT_EQ(d[Recipe::kBitInputReg + 1].updated, 1);
    EXPECT_EQ(d[Recipe::kWordInputReg].load<std::uint16_t>(), 0x1234);
    EXPECT_EQ(d[Recipe::kS2CSyncMoveState].load<std::uint32_t>(), 0x12345678u);
    EXPECT_EQ(d[Recipe::kFloatInputReg + 2].load<float>(), 10.0f);
    // A type without width only marks the register.
    EXPECT_EQ(d[Recipe::kJointPosCmd + 6].updated, 1);
    EXPECT_EQ(d[Recipe::kWordInputReg + 1].updated, 0);
}

TEST_F(FlowRecipeCyclicTest, EncodeReadsRegistersByteExact) {
    // An item with an unknown name is sent as zeros of its width, here two bytes, so the offsets
    // behind it stay right. __WordOutputReg_32 is index 31, and 0xBEEF goes out low byte first as
    // EF BE.
    auto r = load(R"({"head_out":[1,2],"tail_out":[3],"Output":[)"
                  R"({"name":"__BitOutputReg_1","type":0},)"
                  R"({"name":"unknown","type":3},)"
                  R"({"name":"__WordOutputReg_32","type":2},)"
                  R"({"name":"__RobotState_1","type":6},)"
                  R"({"name":"__C2SSafetyStateOut__","type":4}],"real":true})");
    auto& d = Recipe::s_system_data;
    d[Recipe::kBitOutputReg].store<std::uint8_t>(0x5A);
    d[Recipe::kWordOutputReg + 31].store<std::uint16_t>(0xBEEF);
    d[Recipe::kRobotState].store(-1.0f);
    d[Recipe::kC2SSafetyState].store<std::uint32_t>(0x0000ABCD);
    // There is no input side here, and the cycle still sends its out frame.
    r->update(true);
    const auto frames = sent(*r);
    ASSERT_EQ(frames.size(), 1u);
    const Bytes expected = cat({{1, 2, 0x5A, 0, 0, 0xEF, 0xBE}, f32(0xBF800000), {0xCD, 0xAB, 0, 0, 3}});
    EXPECT_EQ(frames[0], expected);
}

TEST_F(FlowRecipeCyclicTest, HooksRunBetweenDecodeAndEncode) {
    auto r = load(R"({"Input":[{"name":"__FloatInputReg_1","type":6}],)"
                  R"("Output":[{"name":"__FloatOutputReg_1","type":6}],"real":true})");
    float seenIn = 0.0f;
    bool readFirst = false;
    // The hook gets the block itself, not a copy, so clearing updated here is still seen after the
    // cycle. Both hooks refer to locals of this test and must not be called once it has returned.
    Recipe::setRtSystemReadCycleFun([&](Recipe::SystemData& d) {
        seenIn = d[Recipe::kFloatInputReg].load<float>();
        d[Recipe::kFloatInputReg].updated = 0;
        readFirst = true;
    });
    // Running after the read hook and before encoding, this one can turn the input of a cycle into
    // the output of the same cycle: 5.0 comes in and 10.0 goes out.
    Recipe::setRtSystemWriteCycleFun([&] {
        EXPECT_TRUE(readFirst);
        Recipe::s_system_data[Recipe::kFloatOutputReg].store(seenIn * 2.0f);
    });
    receive(*r, f32(0x40A00000));  // 5.0f
    r->update(true);
    EXPECT_EQ(seenIn, 5.0f);
    EXPECT_EQ(Recipe::s_system_data[Recipe::kFloatInputReg].updated, 0);
    const auto frames = sent(*r);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], f32(0x41200000));  // 10.0f
}

TEST_F(FlowRecipeCyclicTest, UpdateActsOnlyInItsOwnMode) {
    int hooks = 0;
    Recipe::setRtSystemReadCycleFun([&](Recipe::SystemData&) { ++hooks; });
    Recipe::setRtSystemWriteCycleFun([&] { ++hooks; });
    auto cyclic = load(frame12(true));
    receive(*cyclic, {1, 2, 3});
    // The argument tells which mode the caller serves. When it differs from the recipe's own,
    // update does nothing, and the pushed bytes stay in the in-queue.
    cyclic->update(false);
    EXPECT_EQ(cyclic->buffer().count(), 0);  // not even refilled
    EXPECT_EQ(hooks, 0);

    auto onDemand = load(frame12(false));
    receive(*onDemand, {1, 2, 3});
    onDemand->update(true);
    EXPECT_EQ(onDemand->buffer().count(), 0);
    // The same three bytes were still waiting. In on-demand mode update refills the stream and
    // stops there, without decoding or calling hooks.
    onDemand->update(false);
    EXPECT_EQ(onDemand->buffer().count(), 3);
    EXPECT_EQ(hooks, 0);
}

TEST_F(FlowRecipeCyclicTest, NoRoomForItemsMeansNoExchange) {
    // Head and tail only: the in frame has no room, the out frame length is 0
    // (empty head_out and tail_out) or only markers.
    auto r = load(R"({"head":[1],"tail":[2],"head_out":[],"tail_out":[],"real":true})");
    receive(*r, {1, 2});
    r->buffer().update();
    // An in frame of two bytes is head and tail with no items between them, so nothing is decoded
    // and the stream is left as it was.
    EXPECT_EQ(r->rtDataRead(), -1);
    EXPECT_EQ(held(*r).size(), 2u);
    EXPECT_EQ(r->rtDataWrite(), -1);
    EXPECT_TRUE(sent(*r).empty());

    auto markers = load(R"({"head_out":[1],"tail_out":[2],"real":true})");
    // The out frame is two bytes long but holds markers alone, which a cyclic write refuses.
    // nrtDataWrite does send such a frame.
    EXPECT_EQ(markers->rtDataWrite(), -1);
    EXPECT_TRUE(sent(*markers).empty());
}

TEST_F(FlowRecipeCyclicTest, CyclicExchangeAllocatesNothing) {
    auto r = load(R"({"head":[255],"Input":[{"name":"__FloatInputReg_1","type":6},{"name":"x","type":7}],)"
                  R"("Output":[{"name":"__FloatOutputReg_1","type":6},{"name":"y","type":2}],"real":true})");
    int calls = 0;
    Recipe::setRtSystemReadCycleFun([&calls](Recipe::SystemData&) { ++calls; });
    Recipe::setRtSystemWriteCycleFun([&calls] { ++calls; });
    Recipe::OneBuffer in;
    // One head byte, four for the float and eight for x make 13, so a push is exactly one frame
    // and the stream does not fill up over 200 rounds.
    in.len = 13;
    in.data[0] = 0xFF;
    Recipe::OneBuffer out;
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 200; ++k) {
        r->push(in);
        r->update(true);
        while (r->get(&out)) {
        }
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(calls, 400);
}

// ------------------------------------------------------ on-demand mode

TEST(FlowRecipeOnDemandTest, DecodeReturnsTheInputTableWithValues) {
    auto r = load(R"({"head":[35],"tail":[10],"Input":[{"name":"speed","type":5},{"name":"flag","type":1},)"
                  R"({"name":"gain","type":7}]})");
    // -2 as i32, -1 as i8, 0.5 as double (0x3FE0000000000000).
    receive(*r, {0x00, 0x23, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0x0A, 0x42});
    r->update(false);
    const auto items = r->nrtDataRead();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_STREQ(items[0].first.c_str(), "speed");
    // number() reads the stored bytes by the item's type: FE FF FF FF as a signed 32-bit value is
    // -2.
    EXPECT_EQ(items[0].second.number(), -2.0);
    EXPECT_EQ(items[1].second.number(), -1.0);
    EXPECT_EQ(items[2].second.number(), 0.5);
    EXPECT_EQ(held(*r), Bytes{0x42});
    // The values stay in the recipe's table.
    EXPECT_EQ(r->getInTable()[2].second.number(), 0.5);
}

TEST(FlowRecipeOnDemandTest, EncodeChecksItemsAgainstTheOutputTable) {
    const char* doc = R"({"head_out":[9],"tail_out":[8],"Output":[{"name":"a","type":2},{"name":"b","type":0}]})";
    auto r = load(doc);
    // The caller takes a copy of the output table, fills in values and hands it back; names, count
    // and order have to match the table.
    auto items = r->getOutTable();
    items[0].second.setNumber(0x0102);
    items[1].second.setNumber(7);
    ASSERT_EQ(r->nrtDataWrite(items), 0);
    auto frames = sent(*r);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{9, 0x02, 0x01, 7, 8}));

    struct Case {
        const char* what;
        int drop;              // items removed from the end
        const char* rename1;   // new name of the second item, or null
        const char* rename0;   // new name of the first item, or null
        // The count is checked before anything is copied, but names are checked item by item, so a
        // mismatch in the second item leaves the first one's new value in the table although no
        // frame is sent.
        bool firstTaken;       // the first item's new value reached the table
    };
    const Case cases[] = {
        {"one item missing", 1, nullptr, nullptr, false},
        {"second name differs", 0, "B", nullptr, true},
        {"first name differs", 0, nullptr, "A", false},
    };
    for (const Case& c : cases) {
        auto fresh = load(doc);
        auto bad = fresh->getOutTable();
        bad[0].second.setNumber(55);
        if (c.drop) bad.resize(bad.size() - static_cast<std::size_t>(c.drop));
        if (c.rename1) bad[1].first = Recipe::Name(c.rename1);
        if (c.rename0) bad[0].first = Recipe::Name(c.rename0);
        EXPECT_EQ(fresh->nrtDataWrite(bad), -1) << c.what;
        EXPECT_TRUE(sent(*fresh).empty()) << c.what;
        EXPECT_EQ(fresh->getOutTable()[0].second.number(), c.firstTaken ? 55.0 : 0.0) << c.what;
    }
}

TEST(FlowRecipeOnDemandTest, EncodeWithoutItemsSendsTheMarkers) {
    auto r = load(R"({"head_out":[1,2],"tail_out":[3]})");
    Recipe::ItemList none;
    // The frame length is 3 with no items, and the two markers go out together. With {} the length
    // is 0 and the call returns -1.
    ASSERT_EQ(r->nrtDataWrite(none), 0);
    const auto frames = sent(*r);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], (Bytes{1, 2, 3}));

    auto empty = load("{}");
    EXPECT_EQ(empty->nrtDataWrite(none), -1);
}

TEST(FlowRecipeOnDemandTest, HeadAndLengthReads) {
    // n is an upper bound: fewer bytes are taken if the stream ends first. Whatever lies before
    // the head goes with it, so 7 7 AA 1 2 3 with n = 2 gives 1 2 and leaves 3. A head with
    // nothing after it gives an empty result, which differs from no result: the latter leaves the
    // stream alone.
    struct Case {
        const char* what;
        Bytes stream, head;
        int n;
        bool present;
        Bytes out;
        Bytes left;
    };
    const Case cases[] = {
        {"body shorter than n", {0xAA, 1, 2}, {0xAA}, 4, true, {1, 2}, {}},
        {"junk before the head", {7, 7, 0xAA, 1, 2, 3}, {0xAA}, 2, true, {1, 2}, {3}},
        {"empty head reads the front", {1, 2, 3}, {}, 2, true, {1, 2}, {3}},
        {"head not present", {1, 2, 3}, {0xAA}, 2, false, {}, {1, 2, 3}},
        {"head runs past the bytes", {1, 0xAA}, {0xAA, 0xBB}, 2, false, {}, {1, 0xAA}},
        {"head at the end, nothing after it", {1, 0xAA}, {0xAA}, 2, true, {}, {}},
        {"empty stream", {}, {}, 2, false, {}, {}},
    };
    for (const Case& c : cases) {
        auto r = load("{}");
        receive(*r, c.stream);
        r->update(false);
        int got = -7;
        const int headLen = static_cast<int>(c.head.size());
        const auto out = r->readRawData(c.head.data(), headLen, c.n, got);
        ASSERT_EQ(out.has_value(), c.present) << c.what;
        if (out) {
            EXPECT_EQ(*out, c.out) << c.what;
            EXPECT_EQ(got, static_cast<int>(c.out.size())) << c.what;
        } else {
            // got is written on success only; the buffer's own readRawData sets it to 0 instead.
            EXPECT_EQ(got, -7) << c.what;
        }
        EXPECT_EQ(held(*r), c.left) << c.what;
    }
}

TEST(FlowRecipeOnDemandTest, HeadAndTailReads) {
    // A tail directly behind the head is body if another tail follows: AA 55 01 55 gives 55 01.
    // When the bytes end there, as in 4 AA 55, it closes an empty body. Without a complete tail
    // nothing is removed, since the rest may still arrive.
    struct Case {
        const char* what;
        Bytes stream, head, tail;
        bool present;
        Bytes out;
        Bytes left;
    };
    const Case cases[] = {
        {"tail right after the head is body", {0xAA, 0x55, 0x01, 0x55}, {0xAA}, {0x55}, true, {0x55, 0x01}, {}},
        {"junk and a trailing rest", {9, 0xAA, 1, 2, 0x55, 3}, {0xAA}, {0x55}, true, {1, 2}, {3}},
        {"head and one-byte tail at the end", {4, 0xAA, 0x55}, {0xAA}, {0x55}, true, {}, {}},
        {"tail missing", {0xAA, 1, 2}, {0xAA}, {0x55}, false, {}, {0xAA, 1, 2}},
        {"tail runs past the bytes", {0xAA, 1, 0x55}, {0xAA}, {0x55, 0x66}, false, {}, {0xAA, 1, 0x55}},
        {"two-byte markers", {0xAA, 0xBB, 5, 6, 0x55, 0x66, 7}, {0xAA, 0xBB}, {0x55, 0x66}, true, {5, 6}, {7}},
        {"head missing", {1, 0x55}, {0xAA}, {0x55}, false, {}, {1, 0x55}},
        {"no tail given", {0xAA, 1}, {0xAA}, {}, false, {}, {0xAA, 1}},
    };
    for (const Case& c : cases) {
        auto r = load("{}");
        receive(*r, c.stream);
        r->update(false);
        int got = -7;
        const int headLen = static_cast<int>(c.head.size());
        const int tailLen = static_cast<int>(c.tail.size());
        int usedGot = -1, used = -1;
        // Extracting removes nothing, so the read after it sees the same stream. Here usedGot
        // counts the body without markers, unlike the overload that takes its markers from the
        // document. For 9 AA 1 2 55 3 it is 2, and used is 5.
        const std::uint8_t* where =
            r->extractUsedData(c.head.data(), headLen, c.tail.data(), tailLen, usedGot, used);
        EXPECT_EQ(where != nullptr, c.present) << c.what;
        const auto out = r->readRawData(c.head.data(), headLen, c.tail.data(), tailLen, got);
        ASSERT_EQ(out.has_value(), c.present) << c.what;
        if (out) {
            EXPECT_EQ(*out, c.out) << c.what;
            EXPECT_EQ(got, static_cast<int>(c.out.size())) << c.what;
            EXPECT_EQ(usedGot, got) << c.what;
            EXPECT_EQ(used, static_cast<int>(c.stream.size() - c.left.size())) << c.what;
        } else {
            EXPECT_EQ(got, -7) << c.what;
        }
        EXPECT_EQ(held(*r), c.left) << c.what;
    }
}

TEST(FlowRecipeOnDemandTest, BadRawArgumentsTouchNothing) {
    auto r = load("{}");
    receive(*r, {1, 2, 3});
    r->update(false);
    int got = -7;
    const std::uint8_t mark = 1;
    // A negative length or a null marker with a positive length is refused before the stream or
    // got is touched.
    EXPECT_FALSE(r->readRawData(&mark, -1, 2, got).has_value());
    EXPECT_FALSE(r->readRawData(&mark, 1, -2, got).has_value());
    EXPECT_FALSE(r->readRawData(nullptr, 1, 2, got).has_value());
    EXPECT_FALSE(r->readRawData(&mark, 1, nullptr, 1, got).has_value());
    EXPECT_FALSE(r->readRawData(&mark, 1, &mark, -1, got).has_value());
    EXPECT_EQ(got, -7);
    EXPECT_EQ(held(*r), (Bytes{1, 2, 3}));
}

TEST(FlowRecipeOnDemandTest, CyclicModeRefusesOnDemandOperations) {
    auto r = load(R"({"head":[1],"Input":[{"name":"a","type":0}],"Output":[{"name":"b","type":0}],"real":true})");
    receive(*r, {1, 5});
    // update(true) would decode and remove the frame, so the buffer is refilled directly. The
    // stream then holds one complete frame, and the refusals below come from the mode, not from a
    // lack of data.
    r->buffer().update();
    const std::uint8_t head = 1, tail = 5;
    int got = -7;
    auto items = r->getOutTable();
    EXPECT_TRUE(r->nrtDataRead().empty());
    EXPECT_EQ(r->nrtDataWrite(items), -1);
    EXPECT_EQ(r->writeRawData(&head, 1), -1);
    EXPECT_FALSE(r->readRawData(1, got, true).has_value());
    EXPECT_FALSE(r->readRawData(&head, 1, 1, got).has_value());
    EXPECT_FALSE(r->readRawData(&head, 1, &tail, 1, got).has_value());
    EXPECT_EQ(got, -7);
    EXPECT_EQ(held(*r), (Bytes{1, 5}));
    EXPECT_TRUE(sent(*r).empty());
}

TEST(FlowRecipeOnDemandTest, RawWriteUsesTheFrameLength) {
    auto r = load("{}", 64);
    const Bytes data(100, 3);
    EXPECT_EQ(r->writeRawData(data.data(), 100), 0);
    auto frames = sent(*r);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].size(), 64u);
    EXPECT_EQ(frames[1].size(), 36u);
    EXPECT_EQ(r->setFrameLen(50), 50);
    EXPECT_EQ(r->writeRawData(data.data(), 100), 0);
    frames = sent(*r);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].size(), 0u);
}

TEST(FlowRecipeOnDemandTest, BytesArriveInOrderWhileReadersAndTheCycleShareTheStream) {
    // An I/O thread pushes, a cycle thread refills, this thread reads: every
    // byte arrives once and in order (the total stays below the stream's
    // capacity, and the pusher waits for room in the in-queue).
    auto r = load("{}");
    // 3000 bytes in total stay under the stream's 4096, so none is dropped as oldest however
    // slowly this thread reads.
    constexpr int kFrames = 300, kLen = 10;
    std::atomic<bool> stop{false};
    std::thread io([&] {
        for (int k = 0; k < kFrames; ++k) {
            while (r->buffer().inQueued() >= 200) std::this_thread::yield();
            Recipe::OneBuffer f;
            f.len = kLen;
            // The pattern runs on across frames, so byte i of the whole transfer is i % 251 and a
            // lost, repeated or swapped byte shows in the last loop.
            for (int i = 0; i < kLen; ++i) f.data[i] = static_cast<std::uint8_t>((k * kLen + i) % 251);
            r->push(f);
        }
    });
    std::thread cycle([&] {
        while (!stop) {
            r->update(false);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    Bytes got;
    // A lost byte would keep the size below its goal for good; the deadline turns that into a
    // failed size check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < static_cast<std::size_t>(kFrames * kLen) && std::chrono::steady_clock::now() < deadline) {
        int n = 0;
        if (const auto part = r->readRawData(64, n, true)) got.insert(got.end(), part->begin(), part->end());
    }
    stop = true;
    io.join();
    cycle.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kFrames * kLen));
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i % 251) << i;
}

TEST(FlowRecipeDiagnosticTest, PrintCharWritesDecimalBytes) {
    const std::uint8_t bytes[] = {0, 17, 255};
    ::testing::internal::CaptureStdout();
    printChar(bytes, 3);
    // Length 0 prints nothing, not even the closing word, as the expected text has a single end.
    printChar(bytes, 0);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " 0 17 255 end\n");
}

}  // namespace
}  // namespace rc::control
