#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "RecipeTestSupport.h"
#include "control/channels/remote/recipe/IdRecipe.h"
#include "rapidjson/document.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using recipetest::Bytes;
using recipetest::cat;
using recipetest::clearRegisters;
using recipetest::floatBytes;
using recipetest::frameOf;
using recipetest::payload;
using recipetest::reg;
using recipetest::regBytes;

Bytes payload(const RawCanFrame& f) { return Bytes(f.data, f.data + RawCanFrame::kPayload); }

// Frame 0x101 in: a float, a 16-bit word, a byte and an item that names no
// register. Frames 0x300 and 0x200 out (listed in that order).
constexpr std::int32_t kInId = 0x101;
constexpr std::int32_t kOutLow = 0x200;
constexpr std::int32_t kOutHigh = 0x300;
const char* const kCyclicDoc = R"({
  "Input":[{"id":257,"value":[{"name":"__FloatInputReg_1","type":6},{"name":"__WordInputReg_2","type":2},
                              {"name":"__BitInputReg_3","type":0},{"name":"no such register","type":0}]}],
  "Output":[{"id":768,"value":[{"name":"__WordOutputReg_4","type":3},{"name":"unknown","type":5},
                               {"name":"__BitOutputReg_1","type":0}]},
            {"id":512,"value":[{"name":"__FloatOutputReg_2","type":6}]}],
  "real":true})";

class IdRecipeExchangeTest : public ::testing::Test {
protected:
    void SetUp() override { clearRegisters(); }
    void TearDown() override { clearRegisters(); }
    static void load(IdRecipe& recipe, const char* json) {
        rapidjson::Document doc;
        doc.Parse(json);
        ASSERT_FALSE(doc.HasParseError());
        recipe.fromDom(doc);
    }
    static std::vector<Recipe::OneBuffer> drainOut(IdRecipe& recipe) {
        std::vector<Recipe::OneBuffer> out;
        Recipe::OneBuffer f;
        while (recipe.get(&f)) out.push_back(f);
        return out;
    }

    recipetest::HooksGuard hooks_;
};

// ---- cyclic mode -----------------------------------------------------------

TEST_F(IdRecipeExchangeTest, CyclicDecodeWritesTheNamedRegisters) {
    IdRecipe recipe;
    load(recipe, kCyclicDoc);
    const Bytes f = floatBytes(1.5f);
    recipe.push(frameOf(kInId, cat({f, {0xEF, 0xBE}, {0x07}, {0x55}})));
    recipe.update(true);
    EXPECT_EQ(regBytes(Recipe::kFloatInputReg, 4), f);
    EXPECT_EQ(reg(Recipe::kFloatInputReg).updated, 1);
    EXPECT_EQ(regBytes(Recipe::kWordInputReg + 1, 2), (Bytes{0xEF, 0xBE}));
    EXPECT_EQ(reg(Recipe::kWordInputReg + 1).updated, 1);
    EXPECT_EQ(regBytes(Recipe::kBitInputReg + 2, 1), (Bytes{0x07}));
    EXPECT_EQ(reg(Recipe::kBitInputReg + 2).updated, 1);
    // Neighbours stay untouched.
    EXPECT_EQ(reg(Recipe::kWordInputReg).updated, 0);
    EXPECT_EQ(reg(Recipe::kBitInputReg + 3).updated, 0);
}

TEST_F(IdRecipeExchangeTest, CyclicDecodeTakesOneFramePerCycle) {
    IdRecipe recipe;
    load(recipe, kCyclicDoc);
    recipe.push(frameOf(0x999, {1, 2, 3, 4, 5, 6, 7, 8}));  // unknown id
    recipe.push(frameOf(kInId, cat({floatBytes(2.0f), {1, 0}, {9}, {0}})));
    recipe.push(frameOf(kInId, cat({floatBytes(-3.0f), {2, 0}, {8}, {0}})));

    recipe.update(true);  // takes and drops the unknown frame
    EXPECT_EQ(reg(Recipe::kFloatInputReg).updated, 0);
    recipe.update(true);
    EXPECT_EQ(regBytes(Recipe::kFloatInputReg, 4), floatBytes(2.0f));
    EXPECT_EQ(regBytes(Recipe::kBitInputReg + 2, 1), (Bytes{9}));
    recipe.update(true);
    EXPECT_EQ(regBytes(Recipe::kFloatInputReg, 4), floatBytes(-3.0f));
    EXPECT_EQ(regBytes(Recipe::kBitInputReg + 2, 1), (Bytes{8}));
    EXPECT_TRUE(recipe.buffer().is_empty());
}

TEST_F(IdRecipeExchangeTest, ShortFrameLeavesTheItemsPastItsEnd) {
    IdRecipe recipe;
    load(recipe, kCyclicDoc);
    reg(Recipe::kBitInputReg + 2).value[0] = 0x42;
    Recipe::OneBuffer f = frameOf(kInId, cat({floatBytes(4.0f), {0x11, 0x22}, {0x33}}));
    f.len = 5;  // the word item ends at 6: only the float arrived
    recipe.push(f);
    recipe.update(true);
    EXPECT_EQ(regBytes(Recipe::kFloatInputReg, 4), floatBytes(4.0f));
    EXPECT_EQ(reg(Recipe::kWordInputReg + 1).updated, 0);
    EXPECT_EQ(regBytes(Recipe::kWordInputReg + 1, 2), (Bytes{0, 0}));
    EXPECT_EQ(reg(Recipe::kBitInputReg + 2).value[0], 0x42);
}

TEST_F(IdRecipeExchangeTest, CyclicEncodeBuildsOneFramePerOutputIdInAscendingOrder) {
    IdRecipe recipe;
    load(recipe, kCyclicDoc);
    reg(Recipe::kWordOutputReg + 3).store<std::int16_t>(-2);
    reg(Recipe::kBitOutputReg).value[0] = 0xA5;
    reg(Recipe::kFloatOutputReg + 1).store<float>(0.25f);

    recipe.update(true);
    const auto frames = drainOut(recipe);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, kOutLow);
    EXPECT_EQ(payload(frames[0]), floatBytes(0.25f));
    EXPECT_EQ(frames[1].id, kOutHigh);
    // -2 as a signed 16-bit value travels as FE FF; the unknown register's
    // four bytes stay zero; then the byte register.
    EXPECT_EQ(payload(frames[1]), (Bytes{0xFE, 0xFF, 0, 0, 0, 0, 0xA5}));
    for (const auto& fr : frames)
        for (int i = fr.len; i < Recipe::OneBuffer::kCapacity; ++i) ASSERT_EQ(fr.data[i], 0) << i;
}

TEST_F(IdRecipeExchangeTest, NoNewBatchWhileTheLastOneWaits) {
    IdRecipe recipe;
    load(recipe, kCyclicDoc);
    EXPECT_EQ(recipe.rtDataWrite(), 0);
    reg(Recipe::kFloatOutputReg + 1).store<float>(9.0f);
    EXPECT_EQ(recipe.rtDataWrite(), -1);
    recipe.update(true);
    Recipe::OneBuffer f;
    ASSERT_TRUE(recipe.get(&f));  // the first batch, made before the change
    EXPECT_EQ(payload(f), floatBytes(0.0f));
    recipe.update(true);  // one frame of the batch still waits
    ASSERT_TRUE(recipe.get(&f));
    EXPECT_EQ(f.id, kOutHigh);
    EXPECT_FALSE(recipe.get(&f));
    recipe.update(true);  // now a fresh batch
    ASSERT_TRUE(recipe.get(&f));
    EXPECT_EQ(payload(f), floatBytes(9.0f));
}

TEST_F(IdRecipeExchangeTest, HooksRunBetweenDecodeAndEncode) {
    IdRecipe recipe;
    load(recipe, kCyclicDoc);
    std::vector<std::string> calls;
    calls.reserve(8);
    Recipe::s_system_read_cycle_fun = [&calls](Recipe::SystemData& data) {
        // Sees this cycle's decoded value and acknowledges it.
        calls.push_back(data[Recipe::kBitInputReg + 2].updated ? "read:updated" : "read:stale");
        data[Recipe::kBitInputReg + 2].updated = 0;
    };
    Recipe::s_system_write_cycle_fun = [&calls] {
        calls.push_back("write");
        reg(Recipe::kFloatOutputReg + 1).store<float>(reg(Recipe::kBitInputReg + 2).value[0]);
    };
    recipe.push(frameOf(kInId, cat({floatBytes(0), {0, 0}, {6}, {0}})));
    recipe.update(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"read:updated", "write"}));
    const auto frames = drainOut(recipe);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(payload(frames[0]), floatBytes(6.0f));  // encoded after the write hook
}

TEST_F(IdRecipeExchangeTest, UpdateActsOnlyWhenCyclicOnACyclicRecipe) {
    struct Case {
        const char* name;
        bool realDoc;
        bool cyclic;
        bool exchanges;
    };
    const Case cases[] = {
        {"cyclic recipe, cyclic call", true, true, true},
        {"cyclic recipe, end-of-cycle call", true, false, false},
        {"on-demand recipe, cyclic call", false, true, false},
        {"on-demand recipe, end-of-cycle call", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRegisters();
        std::string doc = kCyclicDoc;
        if (!c.realDoc) doc.replace(doc.find("\"real\":true"), 11, "\"real\":false");
        IdRecipe recipe;
        load(recipe, doc.c_str());
        int hookCalls = 0;
        Recipe::s_system_write_cycle_fun = [&hookCalls] { ++hookCalls; };
        recipe.push(frameOf(kInId, cat({floatBytes(1.0f), {0, 0}, {1}, {0}})));
        recipe.update(c.cyclic);
        EXPECT_EQ(reg(Recipe::kFloatInputReg).updated, c.exchanges ? 1 : 0);
        EXPECT_EQ(hookCalls, c.exchanges ? 1 : 0);
        EXPECT_EQ(recipe.buffer().is_empty(), c.exchanges);
        EXPECT_EQ(drainOut(recipe).size(), c.exchanges ? 2u : 0u);
        Recipe::s_system_write_cycle_fun = nullptr;
    }
}

TEST_F(IdRecipeExchangeTest, CyclicPathAllocatesNothing) {
    IdRecipe recipe;
    load(recipe, kCyclicDoc);
    int reads = 0;
    Recipe::s_system_read_cycle_fun = [&reads](Recipe::SystemData&) { ++reads; };
    Recipe::s_system_write_cycle_fun = [] {};
    const Recipe::OneBuffer in = frameOf(kInId, cat({floatBytes(1.0f), {1, 2}, {3}, {4}}));
    Recipe::OneBuffer out;
    int sent = 0;
    {
        brix::test::ThreadAllocScope scope;
        for (int cycle = 0; cycle < 200; ++cycle) {
            recipe.push(in);
            recipe.update(true);
            while (recipe.get(&out)) ++sent;
            recipe.update(false);
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(reads, 200);
    EXPECT_EQ(sent, 400);
}

// ---- on-demand mode --------------------------------------------------------

const char* const kOnDemandDoc = R"({
  "Input":[{"id":5,"value":[{"name":"speed","type":3},{"name":"flag","type":0}]},
           {"id":7,"value":[{"name":"t","type":6}]}],
  "Output":[{"id":16,"value":[{"name":"cmd","type":2},{"name":"gain","type":6}]}]})";

TEST_F(IdRecipeExchangeTest, OnDemandReadDecodesTheNextKnownFrame) {
    IdRecipe recipe;
    load(recipe, kOnDemandDoc);
    int id = 123;
    EXPECT_TRUE(recipe.nrtDataRead(id).empty());
    EXPECT_EQ(id, -1);

    recipe.push(frameOf(9, {1, 2}));           // unknown: dropped on the way
    recipe.push(frameOf(5, {0xFE, 0xFF, 3}));  // speed -2, flag 3
    recipe.push(frameOf(7, floatBytes(2.5f)));
    Recipe::ItemList items = recipe.nrtDataRead(id);
    EXPECT_EQ(id, 5);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_STREQ(items[0].first.c_str(), "speed");
    EXPECT_EQ(items[0].second.load<std::int16_t>(), -2);
    EXPECT_EQ(items[0].second.pos, 0);
    EXPECT_EQ(items[1].second.load<std::uint8_t>(), 3);
    EXPECT_EQ(items[1].second.pos, 2);
    items = recipe.nrtDataRead(id);
    EXPECT_EQ(id, 7);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].second.load<float>(), 2.5f);
    EXPECT_TRUE(recipe.nrtDataRead(id).empty());
    EXPECT_EQ(id, -1);
    // The table itself keeps its zero values.
    EXPECT_EQ(recipe.getInTable().at(5)[0].second.load<std::int16_t>(), 0);
}

TEST_F(IdRecipeExchangeTest, OnDemandWriteEncodesTheGivenItems) {
    IdRecipe recipe;
    load(recipe, kOnDemandDoc);
    Recipe::ItemList items = recipe.getOutTable().at(16);
    items[0].second.store<std::uint16_t>(0x1234);
    items[1].second.store<float>(-1.0f);

    EXPECT_EQ(recipe.nrtDataWrite(items, 17), -1);  // not an output frame
    ASSERT_EQ(recipe.nrtDataWrite(items, 16), 0);
    Recipe::OneBuffer f;
    ASSERT_TRUE(recipe.get(&f));
    EXPECT_EQ(f.id, 16);
    EXPECT_EQ(payload(f), cat({{0x34, 0x12}, floatBytes(-1.0f)}));

    // Items that do not lie within the frame are refused, nothing is sent.
    struct Case {
        const char* name;
        int pos;
        int type;
    };
    const Case bad[] = {{"past the end", 4, 6}, {"negative position", -1, 0}, {"far away", 1 << 20, 0}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        Recipe::ItemList wrong = items;
        wrong[1].second.pos = c.pos;
        wrong[1].second.type = c.type;
        EXPECT_EQ(recipe.nrtDataWrite(wrong, 16), -1);
        EXPECT_FALSE(recipe.get(&f));
    }
    // An item of an unknown type takes no bytes wherever it claims to be.
    Recipe::ItemList odd = items;
    odd[1].second.type = 12;
    odd[1].second.pos = 400;
    EXPECT_EQ(recipe.nrtDataWrite(odd, 16), 0);
    ASSERT_TRUE(recipe.get(&f));
    EXPECT_EQ(payload(f), (Bytes{0x34, 0x12, 0, 0, 0, 0}));
}

TEST_F(IdRecipeExchangeTest, OutputRingHolds256Frames) {
    IdRecipe recipe;
    load(recipe, kOnDemandDoc);
    const Recipe::ItemList items = recipe.getOutTable().at(16);
    for (int i = 0; i < IdRecipeBuffer::kRingCells; ++i) ASSERT_EQ(recipe.nrtDataWrite(items, 16), 0) << i;
    EXPECT_EQ(recipe.nrtDataWrite(items, 16), -1);
    EXPECT_EQ(recipe.writeRawData(frameOf(1, {1})), -1);
    Recipe::OneBuffer f;
    ASSERT_TRUE(recipe.get(&f));
    EXPECT_EQ(recipe.writeRawData(frameOf(1, {1})), 0);
}

TEST_F(IdRecipeExchangeTest, InputRingDropsFramesPastItsCapacity) {
    IdRecipe recipe;
    for (int i = 0; i < IdRecipeBuffer::kRingCells + 10; ++i) recipe.push(frameOf(i, {static_cast<std::uint8_t>(i)}));
    int n = 0;
    while (auto f = recipe.readRawData()) {
        EXPECT_EQ(f->id, n);  // the oldest frames stay, the newest were dropped
        ++n;
    }
    EXPECT_EQ(n, IdRecipeBuffer::kRingCells);
}

TEST_F(IdRecipeExchangeTest, RawWritesCheckTheLength) {
    struct Case {
        const char* name;
        const char* doc;
        int len;
        int result;
    };
    const Case cases[] = {
        {"8 bytes", R"({})", 8, 0},
        {"no bytes", R"({})", 0, 0},
        {"9 bytes", R"({})", 9, -1},
        {"negative length", R"({})", -1, -1},
        {"cyclic mode, 2 bytes", R"({"real":true})", 2, -1},
        {"cyclic mode, no bytes", R"({"real":true})", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdRecipe recipe;
        load(recipe, c.doc);
        Recipe::OneBuffer f = frameOf(0x55, {1, 2, 3, 4, 5, 6, 7, 8, 9});
        f.len = c.len;
        EXPECT_EQ(recipe.writeRawData(f), c.result);
        Recipe::OneBuffer got;
        ASSERT_EQ(recipe.get(&got), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(got.id, 0x55);
            EXPECT_EQ(payload(got), Bytes(f.data, f.data + c.len));
        }
    }
}

TEST_F(IdRecipeExchangeTest, RawReadByIdEmptiesTheRing) {
    IdRecipe recipe;
    const auto fill = [&recipe] {
        recipe.push(frameOf(5, {0x0A}));
        recipe.push(frameOf(7, {0x0B}));
        recipe.push(frameOf(5, {0x0C, 0x0D}));
    };
    fill();
    const auto five = recipe.readRawDataById(5);
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five->id, 5);
    EXPECT_EQ(five->len, 2);
    EXPECT_EQ(payload(*five), (Bytes{0x0C, 0x0D, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(recipe.buffer().is_empty());

    fill();
    EXPECT_FALSE(recipe.readRawDataById(9).has_value());
    EXPECT_TRUE(recipe.buffer().is_empty());
}

TEST_F(IdRecipeExchangeTest, RawReadTakesFramesInOrder) {
    IdRecipe recipe;
    Recipe::OneBuffer stale = frameOf(3, {1, 2, 3, 4, 5, 6, 7, 8});
    stale.len = 3;  // the bytes past the length are not the frame's
    recipe.push(stale);
    recipe.push(frameOf(4, {9, 9, 9, 9, 9, 9, 9, 9}));
    auto f = recipe.readRawData();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->id, 3);
    EXPECT_EQ(f->len, 3);
    EXPECT_EQ(payload(*f), (Bytes{1, 2, 3, 0, 0, 0, 0, 0}));
    f = recipe.readRawData();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(payload(*f), (Bytes{9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_FALSE(recipe.readRawData().has_value());
}

TEST_F(IdRecipeExchangeTest, RawReadsRefuseInCyclicMode) {
    IdRecipe recipe;
    load(recipe, R"({"real":true})");
    recipe.push(frameOf(5, {1}));
    EXPECT_FALSE(recipe.readRawData().has_value());
    EXPECT_FALSE(recipe.readRawDataById(5).has_value());
    EXPECT_FALSE(recipe.buffer().is_empty());  // left for the cyclic exchange
}

TEST_F(IdRecipeExchangeTest, FramesWithImpossibleLengthsAreNotQueued) {
    IdRecipe recipe;
    Recipe::OneBuffer f = frameOf(1, {1});
    for (int len : {-1, Recipe::OneBuffer::kCapacity + 1}) {
        f.len = len;
        recipe.push(f);
    }
    EXPECT_TRUE(recipe.buffer().is_empty());
    f.len = Recipe::OneBuffer::kCapacity;
    recipe.push(f);
    EXPECT_FALSE(recipe.buffer().is_empty());
}

TEST_F(IdRecipeExchangeTest, EachFrameGoesToOneReader) {
    IdRecipe recipe;
    for (int i = 0; i < IdRecipeBuffer::kRingCells; ++i) recipe.push(frameOf(i, {static_cast<std::uint8_t>(i)}));
    std::vector<int> taken[2];
    const auto reader = [&recipe](std::vector<int>& ids) {
        while (auto f = recipe.readRawData()) ids.push_back(f->id);
    };
    std::thread a(reader, std::ref(taken[0]));
    std::thread b(reader, std::ref(taken[1]));
    a.join();
    b.join();
    std::multiset<int> all(taken[0].begin(), taken[0].end());
    all.insert(taken[1].begin(), taken[1].end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(IdRecipeBuffer::kRingCells));
    int expected = 0;
    for (int id : all) EXPECT_EQ(id, expected++);  // every frame once
}

// A peer that floods the port cannot keep an on-demand reader waiting.
TEST_F(IdRecipeExchangeTest, ReadsEndWhileFramesKeepArriving) {
    IdRecipe recipe;
    load(recipe, kOnDemandDoc);
    std::atomic<bool> stop{false};
    std::thread flood([&recipe, &stop] {
        const Recipe::OneBuffer unknown = frameOf(99, {1});
        while (!stop.load()) recipe.push(unknown);
    });
    int id = 0;
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(recipe.nrtDataRead(id).empty());
        EXPECT_EQ(id, -1);
        EXPECT_FALSE(recipe.readRawDataById(5).has_value());
    }
    stop = true;
    flood.join();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
