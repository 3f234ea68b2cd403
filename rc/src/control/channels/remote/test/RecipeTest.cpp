/*
 * Checks the register side of recipes: how names resolve to entries of one process-wide block, how
 * an entry holds typed numbers, and how the read and write cycle hooks are installed and run. A
 * FlowRecipe carries its own input and output name indexes, but by default the indexes point into
 * the shared Recipe::s_system_data, so a value stored through one recipe outlives it. Tests that
 * write the block or install hooks must therefore undo it, by hand or through the fixture. The
 * expected entry numbers all follow from the group table in EntryTypesFollowTheBlockTable.
 */
#include "control/channels/remote/recipe/Recipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RecipeTestSupport.h"
#include "control/channels/remote/recipe/FlowRecipe.h"
#include "rapidjson/document.h"

namespace rc::control {
namespace {

// The hooks are process-wide: every test that needs them empty or set puts
// the installed ones back when it ends.
class RecipeHooksTest : public ::testing::Test {
private:
    // Being a member, it empties the hooks before the test body and restores them after it. The
    // restore also drops lambdas that captured the body's locals by reference, which would dangle
    // if a later cycle ran them.
    recipetest::HooksGuard hooks_;
};

// Meaningful only for null or a pointer into the shared block, since it subtracts addresses. Null
// gives -1, matching the "reaches nothing" rows.
int entryIndex(const Recipe::OneData* p) {
    return p ? static_cast<int>(p - &Recipe::s_system_data[0]) : -1;
}

// The counts follow from the block layout: entries 0 to 131 are output only, 132 to 256 input
// only, and the 44 from 257 to 300 have a name in both directions. That gives 125 + 44 = 169
// inputs and 132 + 44 = 176 outputs.
TEST(RecipeRegisterTest, IndexesHoldEveryRegisterName) {
    FlowRecipe r(256);
    EXPECT_EQ(r.inputIndex().size(), 169u);
    EXPECT_EQ(r.outputIndex().size(), 176u);
}

TEST(RecipeRegisterTest, NamesReachTheirEntries) {
    struct Case {
        const char* what;
        const char* name;
        bool input;
        int entry;  // -1: the name reaches nothing
    };
    // Numbers in names start at one, so an entry is the group's first entry plus the number minus
    // one: __RobotCommand_20 is 209 + 20 - 1 = 228. In and Out spellings of a motion or state name
    // share one entry, whereas __RobotInfo_ is spelled the same both ways but reaches 241 onwards
    // as input and 116 onwards as output.
    const Case cases[] = {
        {"last robot command", "__RobotCommand_20", true, 228},
        {"robot command past the group", "__RobotCommand_21", true, -1},
        {"robot command numbered from one", "__RobotCommand_0", true, -1},
        {"no leading zeros", "__RobotCommand_01", true, -1},
        {"joint position 7 as input", "__JointPosCmdIn_7", true, 263},
        {"joint position 7 as output", "__JointPosCmdOut_7", false, 263},
        {"joint velocity 1 as output", "__JointVelCmdOut_1", false, 264},
        {"Cartesian commands stop at 6", "__CartPosToolWobjCmdIn_6", true, 276},
        {"no seventh Cartesian command", "__CartPosToolWobjCmdIn_7", true, -1},
        {"flange velocity 6 as output", "__CartVelFlangeBaseCmdOut_6", false, 294},
        {"received robot information", "__RobotInfo_1", true, 241},
        {"sent robot information", "__RobotInfo_1", false, 116},
        {"received robot information 3", "__RobotInfo_3", true, 243},
        {"sent robot information 3", "__RobotInfo_3", false, 118},
        {"output name is not an input", "__JointPosCmdOut_1", true, -1},
        {"sent group is not an input", "__DigitalSignalStatus_1", true, -1},
        {"digital signal status 10", "__DigitalSignalStatus_10", false, 9},
        {"digital output command", "__DigitalOutputCommand_3", true, 134},
        {"table spelling of output command", "__Digital_Output_Command_1", true, -1},
        {"force at the end", "__ForceEndIn_6", true, 234},
        {"table spelling of end force", "__ForceEnd_1", true, -1},
        {"table spelling of base force", "__ForceBase_1", true, -1},
        {"word input register 32", "__WordInputReg_32", true, 176},
        {"float output register 1", "__FloatOutputReg_1", false, 84},
        {"S2C sync state in", "__S2CSyncMoveStateIn__", true, 297},
        {"S2C sync state out", "__S2CSyncMoveStateOut__", false, 297},
        {"C2S robot state in", "__C2SRobotStateIn__", true, 299},
        {"C2S sync state out", "__C2SSyncMoveStateOut__", false, 300},
        {"state names carry no number", "__S2CSafetyStateIn__1", true, -1},
    };
    FlowRecipe r(256);
    for (const Case& c : cases) {
        const Recipe::OneData* p = c.input ? r.findSystemValIn(c.name) : r.findSystemValOut(c.name);
        EXPECT_EQ(entryIndex(p), c.entry) << c.what;
    }
}

TEST(RecipeRegisterTest, EntryTypesFollowTheBlockTable) {
    // (first entry, count, type) of each group of the block table.
    struct Group {
        int first, count, type;
    };
    const Group groups[] = {
        {0, 10, 0},   {10, 32, 6},  {42, 10, 0},  {52, 32, 2},  {84, 32, 6},  {116, 16, 6},
        {132, 3, 0},  {135, 10, 0}, {145, 32, 2}, {177, 32, 6}, {209, 20, 6}, {229, 6, 6},
        {235, 6, 6},  {241, 16, 6}, {257, 7, 6},  {264, 7, 6},  {271, 6, 6},  {277, 6, 6},
        {283, 6, 6},  {289, 6, 6},  {295, 6, 4},
    };
    // Constructed before the types are read, because a block no recipe has touched may still hold
    // type -1 throughout.
    FlowRecipe r(64);
    int next = 0;
    for (const Group& g : groups) {
        // Stops at the first gap or overlap, as every later row would be measured from a wrong
        // start.
        ASSERT_EQ(g.first, next) << "groups are contiguous";
        for (int i = g.first; i < g.first + g.count; ++i)
            EXPECT_EQ(Recipe::s_system_data[i].type, g.type) << "entry " << i;
        next = g.first + g.count;
    }
    // The last group ends at 295 + 6 = 301, so an entry added to the block without a row here
    // fails.
    EXPECT_EQ(next, Recipe::SystemData::size());
}

TEST(RecipeRegisterTest, FreshBlockIsUntypedAndZero) {
    // A local block, since the shared one already carries types from earlier recipes.
    Recipe::SystemData block;
    for (int i = 0; i < block.size(); ++i) {
        EXPECT_EQ(block[i].type, -1) << i;
        EXPECT_EQ(block[i].updated, 0) << i;
        EXPECT_EQ(block[i].number(), 0.0) << i;
    }
    // 301 is one past the last entry; entry() answers null outside 0 to 300.
    EXPECT_EQ(block.entry(301), nullptr);
    EXPECT_EQ(block.entry(-1), nullptr);
    EXPECT_EQ(block.entry(300), &block[300]);
}

TEST(RecipeRegisterTest, ConstructionKeepsValuesAndFlags) {
    Recipe::OneData& e = Recipe::s_system_data[Recipe::kFloatInputReg];
    e.store(2.5f);
    e.updated = 1;
    { FlowRecipe again(256); }
    EXPECT_EQ(e.load<float>(), 2.5f);
    EXPECT_EQ(e.updated, 1);
    // The block outlives the test, so the register goes back to zero. The checks above are EXPECT,
    // not ASSERT, so this is reached even when they fail.
    e.store(0.0f);
    e.updated = 0;
}

TEST(RecipeRegisterTest, RegisteringRepointsAndBoundsNames) {
    FlowRecipe r(256);
    // Lies outside the shared block, so lookups of it are compared by address and not through
    // entryIndex.
    Recipe::OneData own;
    const std::string name63(63, 'a');
    const std::string name64(64, 'a');
    struct Case {
        const char* what;
        const char* name;
        Recipe::OneData* entry;
        bool accepted;
    };
    const Case cases[] = {
        {"present name is re-pointed", "__RobotCommand_1", &own, true},
        {"new name of 63 bytes", name63.c_str(), &own, true},
        {"name of 64 bytes", name64.c_str(), &own, false},
        {"empty name", "", &own, false},
        {"null name", nullptr, &own, false},
        {"null entry", "__RobotCommand_2", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.registerSystemValIn(c.name, c.entry), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(r.findSystemValIn(c.name), c.entry) << c.what;
        }
    }
    EXPECT_EQ(r.inputIndex().size(), 170u);  // one new name
    // The refused null entry left the old mapping alone: 209 + 2 - 1 = 210.
    EXPECT_EQ(entryIndex(r.findSystemValIn("__RobotCommand_2")), 210);
    EXPECT_TRUE(r.registerSystemValOut("extra", &own));
    EXPECT_EQ(r.findSystemValOut("extra"), &own);

    // Another recipe keeps its own indexes.
    FlowRecipe other(256);
    EXPECT_EQ(entryIndex(other.findSystemValIn("__RobotCommand_1")), 209);
    EXPECT_EQ(other.findSystemValOut("extra"), nullptr);
}

TEST(RecipeNameTest, HoldsAtMost63BytesAndOrdersByteWise) {
    const std::string long70(70, 'x');
    // Name itself cuts an overlong string, whereas registering a 64-byte name is refused.
    const Recipe::Name cut(long70.c_str());
    EXPECT_EQ(std::strlen(cut.c_str()), 63u);
    EXPECT_EQ(Recipe::Name(nullptr), Recipe::Name(""));
    // Byte-wise: upper case before lower case, a prefix before its longer
    // names, and bytes above 0x7F after ASCII.
    EXPECT_TRUE(Recipe::Name("B") < Recipe::Name("a"));
    EXPECT_TRUE(Recipe::Name("ab") < Recipe::Name("abc"));
    // Holds only if bytes compare as unsigned: as a signed char, 0xC3 would be negative and sort
    // before 'z'.
    EXPECT_TRUE(Recipe::Name("z") < Recipe::Name("\xC3\xA9"));
    // A name never orders before itself, as a sorted container's comparison requires.
    EXPECT_FALSE(Recipe::Name("abc") < Recipe::Name("abc"));
}

TEST(RecipeValueTest, TypeWidthsAndNumbers) {
    struct Case {
        const char* what;
        std::int32_t type;
        int width;
        double set;
        double read;  // after setNumber(set)
    };
    // Out-of-range numbers clamp and do not wrap: 300 in a u8 reads 255, not 44. Fractions are
    // dropped, so 513.9 reads 513. The u32 row exceeds the signed 32-bit maximum, which catches a
    // detour through int32.
    const Case cases[] = {
        {"u8 saturates", Recipe::kTypeU8, 1, 300.0, 255.0},
        {"i8 negative", Recipe::kTypeI8, 1, -5.0, -5.0},
        {"u16 truncates", Recipe::kTypeU16, 2, 513.9, 513.0},
        {"i16 saturates low", Recipe::kTypeI16, 2, -40000.0, -32768.0},
        {"u32", Recipe::kTypeU32, 4, 4000000000.0, 4000000000.0},
        {"i32", Recipe::kTypeI32, 4, -7.0, -7.0},
        {"f32", Recipe::kTypeF32, 4, 1.5, 1.5},
        {"f64", Recipe::kTypeF64, 8, 0.1, 0.1},
        {"unknown code takes no bytes", 9, 0, 3.0, 0.0},
        {"unset", Recipe::kTypeUnset, 0, 3.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Recipe::typeWidth(c.type), c.width) << c.what;
        Recipe::OneData d;
        d.type = c.type;
        d.setNumber(c.set);
        EXPECT_EQ(d.number(), c.read) << c.what;
    }
    // Values are held least significant byte first.
    Recipe::OneData d;
    d.type = Recipe::kTypeU32;
    d.setNumber(0x01020304);
    // All eight bytes are compared, so a four-byte store that spilled into the upper half would
    // show.
    const std::uint8_t le[8] = {4, 3, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d.value, le, 8), 0);
}

TEST(RecipeRegisterTest, RegisterTableTextParsesAsThePublishedGroups) {
    const std::string text = Recipe::getSystemRegisterTable();
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    ASSERT_FALSE(doc.HasParseError());
    ASSERT_TRUE(doc.IsArray());
    ASSERT_EQ(doc.Size(), 13u);
    struct Row {
        const char* name;
        int type, len;
    };
    // The table's spellings are not always the index's: __Digital_Output_Command_ and __ForceEnd_
    // appear here, yet lookups need __DigitalOutputCommand_ and __ForceEndIn_. The single
    // __RobotInfo_ row covers both 16-entry groups, and the groups from 257 on have no row.
    const Row rows[] = {
        {"__DigitalSignalStatus_", 0, 10}, {"__RobotState_", 6, 32},
        {"__BitOutputReg_", 0, 10},        {"__WordOutputReg_", 2, 32},
        {"__FloatOutputReg_", 6, 32},      {"__Digital_Output_Command_", 0, 3},
        {"__BitInputReg_", 0, 10},         {"__WordInputReg_", 2, 32},
        {"__FloatInputReg_", 6, 32},       {"__RobotCommand_", 6, 20},
        {"__ForceEnd_", 6, 6},             {"__ForceBase_", 6, 6},
        {"__RobotInfo_", 6, 16},
    };
    for (rapidjson::SizeType i = 0; i < doc.Size(); ++i) {
        const rapidjson::Value& o = doc[i];
        ASSERT_TRUE(o.IsObject());
        ASSERT_EQ(o.MemberCount(), 3u);
        // Walking the members by iterator also pins their order in the text: name, type, len.
        auto m = o.MemberBegin();
        EXPECT_STREQ(m->name.GetString(), "name");
        EXPECT_STREQ(m->value.GetString(), rows[i].name) << i;
        ++m;
        EXPECT_STREQ(m->name.GetString(), "type");
        EXPECT_EQ(m->value.GetInt(), rows[i].type) << i;
        ++m;
        EXPECT_STREQ(m->name.GetString(), "len");
        EXPECT_EQ(m->value.GetInt(), rows[i].len) << i;
    }
}

TEST_F(RecipeHooksTest, CyclesWithoutHooksChangeNothing) {
    // Built before the snapshot, so that anything construction does to the block is not mistaken
    // for an effect of the cycles.
    FlowRecipe r(256);
    std::vector<std::uint8_t> before(sizeof(Recipe::SystemData));
    std::memcpy(before.data(), &Recipe::s_system_data, before.size());
    Recipe::rtSystemReadCycle();
    Recipe::rtSystemWriteCycle();
    EXPECT_EQ(std::memcmp(before.data(), &Recipe::s_system_data, before.size()), 0);
}

TEST_F(RecipeHooksTest, SettersIgnoreEmptyCallables) {
    int reads = 0, writes = 0;
    Recipe::SystemData* seen = nullptr;
    Recipe::setRtSystemReadCycleFun([&](Recipe::SystemData& d) {
        ++reads;
        seen = &d;
    });
    Recipe::setRtSystemWriteCycleFun([&] { ++writes; });
    // Both empty forms, nullptr and a default-constructed function, come after working hooks. Had
    // either replaced its hook, the count below would stay 0.
    Recipe::setRtSystemReadCycleFun(nullptr);
    Recipe::setRtSystemWriteCycleFun(Recipe::WriteCycleFun());
    Recipe::rtSystemReadCycle();
    Recipe::rtSystemWriteCycle();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(writes, 1);
    // The read hook is handed the shared block itself, not a copy, so what it writes is what
    // recipes see.
    EXPECT_EQ(seen, &Recipe::s_system_data);
}

}  // namespace
}  // namespace rc::control
