#include "common/ValueFactory.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include "StandardTypes.h"
#include "common/Property.h"
#include "common/ValueTypeParse.h"

namespace {

using namespace v::common;

// The id under which the factory holds this exact parser, or -1.
int idOf(const std::shared_ptr<ValueTypeParseBase>& parser) {
    for (int id = 0; id <= ValueFactory::type_num; ++id) {
        if (ValueFactory::getValueTypeParse(id) == parser) return id;
    }
    return -1;
}

TEST(ValueFactoryTest, RegisteringANameTwiceKeepsBothIds) {
    auto first = std::make_shared<ValueTypeParseBase>();
    auto second = std::make_shared<ValueTypeParseBase>();
    ValueFactory::registerValueTypeParse("TwiceRegistered", first);
    ValueFactory::registerValueTypeParse("TwiceRegistered", second);

    EXPECT_EQ(ValueFactory::getValueTypeParse("TwiceRegistered"), second);
    const int n = idOf(first);
    ASSERT_GE(n, 0);
    EXPECT_EQ(idOf(second), n + 1);
}

TEST(ValueFactoryTest, LookupsAreExactAndEmptyWhenUnknown) {
    auto parser = std::make_shared<ValueTypeParseBase>();
    ValueFactory::registerValueTypeParse("CaseSensitive", parser);
    EXPECT_EQ(ValueFactory::getValueTypeParse("CaseSensitive"), parser);
    EXPECT_EQ(ValueFactory::getValueTypeParse("casesensitive"), nullptr);
    EXPECT_EQ(ValueFactory::getValueTypeParse(""), nullptr);
    EXPECT_EQ(ValueFactory::getValueTypeParse(-1), nullptr);
    EXPECT_EQ(ValueFactory::getValueTypeParse(1 << 30), nullptr);
}

class BaseParserTest : public ::testing::Test {
protected:
    void SetUp() override { brix::test::registerStandardTypes(); }
    ValueTypeParseBase base;
};

TEST_F(BaseParserTest, PropertyToDomWritesTheKeyedFormWithZeroWhateverTheFlags) {
    for (bool keyed : {false, true}) {
        for (bool passOn : {false, true}) {
            auto p = std::make_shared<Property<std::string>>("p", "d", "text");
            p->setUUID("U-1");
            p->getMetaTable()->add(std::make_shared<Property<int>>("m", "", 1));
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            writer.StartObject();
            base.propertyToDom(p, writer, keyed, passOn);
            writer.EndObject();
            EXPECT_STREQ(buffer.GetString(), R"({"p":{"description":"d","uuid":"U-1","type":"String","value":0}})");
        }
    }
}

TEST_F(BaseParserTest, DefaultSlots) {
    rapidjson::Document doc;
    doc.Parse(R"({"description":"ignored","value":5})");
    auto unknown = std::dynamic_pointer_cast<Property<int>>(base.propertyFromDom("name", doc));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->getName(), "unknown");
    EXPECT_EQ(unknown->getDescription(), "unknown");
    EXPECT_EQ(unknown->getType(), 6);
    EXPECT_EQ(unknown->getValue(), 0);

    auto p = std::make_shared<Property<int>>("n", "", 1);
    auto q = std::make_shared<Property<int>>("n", "", 2);
    EXPECT_EQ(base.createObject(), nullptr);
    base.moveValue(p, q);
    EXPECT_EQ(p->getValue(), 1);
    std::string out = "untouched";
    EXPECT_EQ(base.toBinary(p, out), "");
    EXPECT_EQ(out, "untouched");
    std::vector<std::string> outs{"kept"};
    EXPECT_TRUE(base.toBinaryList(p, outs).empty());
    EXPECT_EQ(outs, std::vector<std::string>{"kept"});
    EXPECT_EQ(base.toLuaMemory(nullptr, p), 0);
    EXPECT_EQ(base.fromLuaMemory(nullptr, 1), nullptr);
}

// A name, description or uuid may hold any bytes: each one reaches the JSON
// form, a zero byte as "\u0000".
TEST_F(BaseParserTest, HeadTextsKeepEveryByte) {
    auto p = std::make_shared<Property<int>>(std::string("na\0me", 5), std::string("de\0sc", 5), 0);
    p->setUUID(std::string("u\0u", 3));
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    EXPECT_EQ(base.propertyToHead(p, writer, false), 0);
    writer.EndObject();
    EXPECT_STREQ(buffer.GetString(), R"({"name":"na\u0000me","description":"de\u0000sc","uuid":"u\u0000u","type":"Int"})");
}

TEST_F(BaseParserTest, ParseMetaAndUUIDIgnoresMembersOfTheWrongKind) {
    auto p = std::make_shared<Property<int>>("n", "", 0);
    const std::string original = p->getUUID();
    const auto table = p->getMetaTable();
    for (const char* json : {R"({"uuid":5,"meta":3})", R"({"meta":{"description":""}})", R"([1,2])", "null"}) {
        rapidjson::Document doc;
        doc.Parse(json);
        ASSERT_FALSE(doc.HasParseError()) << json;
        base.parseMetaAndUUID(p, doc);
        EXPECT_EQ(p->getUUID(), original) << json;
        EXPECT_EQ(p->getMetaTable(), table) << json;
    }
    rapidjson::Document doc;
    doc.Parse(R"({"uuid":"first","uuid":"second"})");
    base.parseMetaAndUUID(p, doc);
    EXPECT_EQ(p->getUUID(), "first");
}

}  // namespace
