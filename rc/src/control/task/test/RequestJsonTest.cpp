// A request's document read once: a reader of the very text a server lends
// takes the lent document; any other text (a copy with the same bytes, a
// text read on another thread or after the lend, a reader bounded tighter
// than the lender) is parsed on its own and reads as parseJson reads it,
// its refusals included.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <rapidjson/document.h>

#include "common/JsonParse.h"
#include "control/task/RequestJson.h"

namespace rc::control {
namespace {

rapidjson::Document parsedOrFail(const std::string& text, unsigned depth = v::common::kJsonMaxDepth) {
    rapidjson::Document doc;
    EXPECT_TRUE(v::common::parseJson(doc, text.data(), text.size(), depth)) << text;
    return doc;
}

std::string pathOf(const RequestJson& json) {
    const rapidjson::Document& doc = json.doc();
    if (!doc.IsObject() || !doc.HasMember("req") || !doc["req"].IsObject() || !doc["req"].HasMember("path") ||
        !doc["req"]["path"].IsString())
        return "<none>";
    return doc["req"]["path"].GetString();
}

TEST(RequestJson, OnlyTheLentTextOnTheLendingThreadTakesTheLentDocument) {
    const std::string text = R"({"task":"saveFile","req":{"path":"/home/a.txt","content":"x"}})";
    const rapidjson::Document lent = parsedOrFail(text);
    const std::string copy = text;
    const std::string other = R"({"task":"saveFile","req":{"path":"/home/b.txt"}})";
    {
        const RequestJson::Lend lend(text, lent);
        const RequestJson same(text);
        EXPECT_EQ(&same.doc(), &lent);
        EXPECT_TRUE(same.parsed());

        // Equal bytes in another string: its own parse, the same fields.
        const RequestJson fromCopy(copy);
        EXPECT_NE(&fromCopy.doc(), &lent);
        EXPECT_EQ(pathOf(fromCopy), "/home/a.txt");

        const RequestJson fromOther(other);
        EXPECT_EQ(pathOf(fromOther), "/home/b.txt");

        // The lend is this thread's alone.
        const rapidjson::Document* seenElsewhere = nullptr;
        std::string pathElsewhere;
        std::thread([&] {
            const RequestJson there(text);
            seenElsewhere = &there.doc();
            pathElsewhere = pathOf(there);
        }).join();
        EXPECT_NE(seenElsewhere, &lent);
        EXPECT_EQ(pathElsewhere, "/home/a.txt");

        // Lends nest; the inner one ends and the outer one holds again.
        {
            const rapidjson::Document lentOther = parsedOrFail(other);
            const RequestJson::Lend inner(other, lentOther);
            EXPECT_EQ(&RequestJson(other).doc(), &lentOther);
            EXPECT_EQ(&RequestJson(text).doc(), &lent);
        }
        EXPECT_NE(&RequestJson(other).doc(), &lent);
        EXPECT_EQ(&RequestJson(text).doc(), &lent);
    }
    const RequestJson after(text);
    EXPECT_NE(&after.doc(), &lent);
    EXPECT_EQ(pathOf(after), "/home/a.txt");
}

TEST(RequestJson, AReaderBoundedTighterThanTheLenderParsesAndRefusesOnItsOwn) {
    // Three levels: the lender's bound takes it, a reader's bound of two
    // does not.
    const std::string text = R"({"task":"t","req":{"path":[1]}})";
    const rapidjson::Document lent = parsedOrFail(text);
    const RequestJson::Lend lend(text, lent);
    const RequestJson tight(text, 2);
    EXPECT_FALSE(tight.parsed());
    EXPECT_EQ(tight.error(), rapidjson::kParseErrorTermination);
    EXPECT_TRUE(tight.doc().IsNull());
    // A looser bound reads what the lender read.
    const RequestJson loose(text, v::common::kJsonMaxDepth + 100);
    EXPECT_EQ(&loose.doc(), &lent);
}

TEST(RequestJson, TextThatIsNoJsonReadsAsNullWithTheReadersReason) {
    // The last one nests one level deeper than the bound.
    const std::string tooDeep =
        std::string(v::common::kJsonMaxDepth + 1, '[') + std::string(v::common::kJsonMaxDepth + 1, ']');
    for (const std::string& text : {std::string(), std::string("{\"task\":"), std::string("{} x"), tooDeep}) {
        rapidjson::Document own;
        const rapidjson::ParseErrorCode expected = v::common::parseJson(own, text.data(), text.size()).Code();
        ASSERT_NE(expected, rapidjson::kParseErrorNone) << text;
        const RequestJson json(text);
        EXPECT_FALSE(json.parsed()) << text;
        EXPECT_EQ(json.error(), expected) << text;
        EXPECT_TRUE(json.doc().IsNull()) << text;
    }
}

}  // namespace
}  // namespace rc::control
