#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/JsonParse.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/channels/remote/recipe/IdRecipe.h"
#include "rapidjson/document.h"

namespace rc::control {
namespace {

// Widths of the type codes 0 to 7, as the document format fixes them.
int widthOf(int type) {
    static const int kWidths[] = {1, 1, 2, 2, 4, 4, 4, 8};
    return type >= 0 && type <= 7 ? kWidths[type] : 0;
}

void load(IdRecipe& recipe, const std::string& json) {
    rapidjson::Document doc;
    ASSERT_TRUE(v::common::parseJson(doc, json.data(), json.size())) << json;
    recipe.fromDom(doc);
}

// One expected item: name and type; positions and lengths are derived here.
struct ItemWant {
    const char* name;
    int type;
};
struct FrameWant {
    std::int32_t id;
    std::vector<ItemWant> items;
};

void expectTable(const IdRecipe::FrameTable& table, const std::vector<FrameWant>& frames) {
    ASSERT_EQ(table.size(), frames.size());
    for (const FrameWant& f : frames) {
        const auto it = table.find(f.id);
        ASSERT_NE(it, table.end()) << "frame " << f.id;
        ASSERT_EQ(it->second.size(), f.items.size()) << "frame " << f.id;
        int pos = 0;
        for (std::size_t i = 0; i < f.items.size(); ++i) {
            const Recipe::Item& item = it->second[i];
            EXPECT_STREQ(item.first.c_str(), f.items[i].name) << "frame " << f.id << " item " << i;
            EXPECT_EQ(item.second.type, f.items[i].type) << "frame " << f.id << " item " << i;
            EXPECT_EQ(item.second.pos, pos) << "frame " << f.id << " item " << i;
            EXPECT_EQ(item.second.updated, 0);
            for (std::uint8_t b : item.second.value) EXPECT_EQ(b, 0);
            pos += widthOf(f.items[i].type);
        }
        EXPECT_EQ(IdRecipe::calculateLen(it->second), pos) << "frame " << f.id;
    }
}

TEST(IdRecipeDocumentTest, FrameLayouts) {
    struct Case {
        const char* name;
        std::string json;
        std::vector<FrameWant> in;
        std::vector<FrameWant> out;
        bool real;
    };
    const Case cases[] = {
        {"types 0, 3, 6 then the next id starts at 0",
         R"({"Input":[{"id":5,"value":[{"name":"a","type":0},{"name":"b","type":3},{"name":"c","type":6}]},
                      {"id":6,"value":[{"name":"d","type":7}]}]})",
         {{5, {{"a", 0}, {"b", 3}, {"c", 6}}}, {6, {{"d", 7}}}},
         {},
         false},
        {"two entries of one id make one frame in document order",
         R"({"Input":[{"id":9,"value":[{"name":"x","type":2}]},{"id":3,"value":[{"name":"y"}]},
                      {"id":9,"value":[{"name":"z","type":5}]}]})",
         {{3, {{"y", 0}}}, {9, {{"x", 2}, {"z", 5}}}},
         {},
         false},
        {"absent type is 0, absent id is 0",
         R"({"Output":[{"value":[{"name":"p"},{"name":"q","type":1}]}]})",
         {},
         {{0, {{"p", 0}, {"q", 1}}}},
         false},
        {"a code outside 0 to 7 takes no bytes",
         R"({"Output":[{"id":1,"value":[{"name":"a","type":9},{"name":"b","type":4},{"name":"c","type":-3},{"name":"d","type":2}]}]})",
         {},
         {{1, {{"a", 9}, {"b", 4}, {"c", -3}, {"d", 2}}}},
         false},
        {"entries without items make no frame",
         R"({"Input":[{"id":1},{"id":2,"value":[]},{"id":3,"value":[{"name":"a"}]}],"Output":[{"id":4,"value":[]}]})",
         {{3, {{"a", 0}}}},
         {},
         false},
        {"a frame of exactly 8 bytes, other keys ignored",
         R"({"Input":[{"id":7,"label":"x","value":[{"name":"f","type":6,"unit":"mm"},{"name":"g","type":5}]}],"head":[1,2]})",
         {{7, {{"f", 6}, {"g", 5}}}},
         {},
         false},
        {"an id beyond the signed range keeps its 32 bits",
         R"({"Input":[{"id":4294967295,"value":[{"name":"a"}]},{"id":-2,"value":[{"name":"b"}]}]})",
         {{-1, {{"a", 0}}}, {-2, {{"b", 0}}}},
         {},
         false},
        {"real true is cyclic mode",
         R"({"Input":[{"id":1,"value":[{"name":"__BitInputReg_1"}]}],"Output":[{"id":2,"value":[{"name":"__BitOutputReg_1"}]}],"real":true})",
         {{1, {{"__BitInputReg_1", 0}}}},
         {{2, {{"__BitOutputReg_1", 0}}}},
         true},
        {"real 1 is not true", R"({"real":1})", {}, {}, false},
        {"real as text is not true", R"({"real":"true"})", {}, {}, false},
        {"real false", R"({"real":false})", {}, {}, false},
        {"empty document", R"({})", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdRecipe recipe;
        ASSERT_NO_THROW(load(recipe, c.json));
        expectTable(recipe.getInTable(), c.in);
        expectTable(recipe.getOutTable(), c.out);
        EXPECT_EQ(recipe.isReal(), c.real);
        EXPECT_TRUE(recipe.checkValid());
    }
}

TEST(IdRecipeDocumentTest, NamesUpTo63BytesAreKept) {
    const std::string name63(63, 'n');
    IdRecipe recipe;
    ASSERT_NO_THROW(load(recipe, R"({"Input":[{"id":1,"value":[{"name":")" + name63 + R"("}]}]})"));
    const auto table = recipe.getInTable();
    ASSERT_EQ(table.at(1).size(), 1u);
    EXPECT_EQ(std::string(table.at(1)[0].first.c_str()), name63);
}

// A document that breaks the form is refused whole: nothing of it is loaded,
// and the refusal is reported as a file parse error.
TEST(IdRecipeDocumentTest, MalformedDocumentsAreRefusedWhole) {
    const std::string name64(64, 'n');
    const std::string good = R"({"id":1,"value":[{"name":"ok","type":0}]})";
    struct Case {
        const char* name;
        std::string json;
    };
    const Case cases[] = {
        {"document is an array", R"([])"},
        {"Input is an object", R"({"Input":{"id":1}})"},
        {"Output is a number", R"({"Input":[)" + good + R"(],"Output":3})"},
        {"frame entry is a number", R"({"Input":[)" + good + R"(,7]})"},
        {"value is an object", R"({"Input":[{"id":1,"value":{"name":"a"}}]})"},
        {"item is text", R"({"Input":[{"id":1,"value":["a"]}]})"},
        {"item without name", R"({"Input":[{"id":1,"value":[{"type":0}]}]})"},
        {"name is a number", R"({"Output":[{"id":1,"value":[{"name":12}]}]})"},
        {"name of 64 bytes", R"({"Input":[{"id":1,"value":[{"name":")" + name64 + R"("}]}]})"},
        {"type as text", R"({"Input":[{"id":1,"value":[{"name":"a","type":"6"}]}]})"},
        {"type as a fraction", R"({"Input":[{"id":1,"value":[{"name":"a","type":6.5}]}]})"},
        {"id as text", R"({"Input":[{"id":"1","value":[{"name":"a"}]}]})"},
        {"id as a fraction", R"({"Input":[{"id":1.5,"value":[{"name":"a"}]}]})"},
        {"id beyond 32 bits", R"({"Input":[{"id":4294967296,"value":[{"name":"a"}]}]})"},
        {"frame of 9 bytes", R"({"Output":[{"id":1,"value":[{"name":"a","type":7},{"name":"b","type":0}]}]})"},
        {"two entries of one id over 8 bytes",
         R"({"Input":[{"id":1,"value":[{"name":"a","type":6}]},{"id":1,"value":[{"name":"b","type":5},{"name":"c"}]}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::drainErrors();
        IdRecipe recipe;
        rapidjson::Document doc;
        ASSERT_TRUE(v::common::parseJson(doc, c.json.data(), c.json.size()));
        // "real" is set in the same document where it can be: a refused
        // document must not switch the mode either.
        if (doc.IsObject()) doc.AddMember("real", true, doc.GetAllocator());
        EXPECT_THROW(recipe.fromDom(doc), RCRunException);
        EXPECT_TRUE(recipe.getInTable().empty());
        EXPECT_TRUE(recipe.getOutTable().empty());
        EXPECT_FALSE(recipe.isReal());
        RCError raised;
        ASSERT_TRUE(RCError::s_error_list.dequeue(raised));
        EXPECT_NE(std::string(raised.message).find("File parse error"), std::string::npos) << raised.message;
    }
}

// The refusal of an over-long name states the bound and the length; the
// name, which would not fit the record's text whole, is left out.
TEST(IdRecipeDocumentTest, OverlongNameRefusalGivesBoundAndLength) {
    struct Case {
        std::size_t length;
        const char* want;
    };
    const Case cases[] = {
        {64, "an item name of frame 7 is 64 bytes long, over the 63 allowed"},
        {5000, "an item name of frame 7 is 5000 bytes long, over the 63 allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        test::drainErrors();
        IdRecipe recipe;
        const std::string json = R"({"Input":[{"id":7,"value":[{"name":")" + std::string(c.length, 'n') + R"("}]}]})";
        rapidjson::Document doc;
        ASSERT_TRUE(v::common::parseJson(doc, json.data(), json.size()));
        EXPECT_THROW(recipe.fromDom(doc), RCRunException);
        RCError raised;
        ASSERT_TRUE(RCError::s_error_list.dequeue(raised));
        EXPECT_EQ(std::string(raised.detail), std::string("CAN recipe: ") + c.want);
    }
}

TEST(IdRecipeDocumentTest, WritesNothingBack) {
    IdRecipe recipe;
    load(recipe, R"({"Input":[{"id":1,"value":[{"name":"a"}]}],"real":true})");
    rapidjson::Document doc;
    recipe.toDom(doc);
    EXPECT_TRUE(doc.IsNull());
}

TEST(IdRecipeDocumentTest, CalculateLenSumsWidths) {
    struct Case {
        const char* name;
        std::vector<int> types;
        int len;
    };
    const Case cases[] = {
        {"none", {}, 0},
        {"every code once", {0, 1, 2, 3, 4, 5, 6, 7}, 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8},
        {"unknown codes add nothing", {8, -1, 100, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recipe::ItemList items;
        for (int t : c.types) {
            Recipe::OneData d;
            d.type = t;
            items.emplace_back(Recipe::Name("x"), d);
        }
        EXPECT_EQ(IdRecipe::calculateLen(items), c.len);
    }
}

}  // namespace
}  // namespace rc::control
