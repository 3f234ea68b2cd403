/*
 * Exercises the JSON side of the value parsers: the exact text each type writes, what it accepts
 * back, and how a refusal looks. Most tests build a property with a fixed identifier, write it
 * through the parser of its type and compare the text, or read a text and write the result again.
 * A value of the wrong kind gives a null property, whereas a malformed enclosing object throws.
 * The later tests cover default objects, copying a value between properties with its notification,
 * and writing while another thread sets the value.
 */
#include "control/script/ValueTypeParse.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "PropertyJson.h"
#include "common/JsonParse.h"

namespace {

using namespace v::common;
using brix::test::as;
using brix::test::fromJson;
using brix::test::maskMetaUUIDs;
using brix::test::parser;
using brix::test::toJson;
using Vector2 = Vector<double, 2>;
using Vector3 = Vector<double, 3>;
using Vector4 = Vector<double, 4>;

// Supplies properties whose text is fully predictable and a read-then-write round trip, so that
// the tables of cases below can hold plain strings.
class ValueTypeParseTest : public ::testing::Test {
protected:
    // Runs before each test but registers only on the first call in the process.
    void SetUp() override { brix::test::registerPropertyTypesOnce(); }

    template <typename T>
    static std::shared_ptr<Property<T>> make(const T& value, const std::string& name = "p",
                                             const std::string& description = "d") {
        auto p = std::make_shared<Property<T>>(name, description, value);
        // Replaces the generated identifier, which differs for each property, so that whole JSON
        // texts can be compared.
        p->setUUID("U");
        return p;
    }

    // The text of "value" after reading {"description":"","value":<json>}
    // (or without "value" for nullptr) and writing the result back; "refused"
    // for an empty result.
    static std::string readBack(const std::string& type, const char* valueJson) {
        const std::string json = valueJson ? std::string(R"({"description":"","uuid":"U","value":)") + valueJson + "}"
                                           : std::string(R"({"description":"","uuid":"U"})");
        // Only a null result becomes "refused". A throw passes through and fails the calling test,
        // which keeps the two kinds of failure apart.
        auto p = fromJson(type, "p", json);
        if (!p) return "refused";
        const std::string out = toJson(p);
        const std::string head = R"({"name":"p","description":"","uuid":"U","type":")" + type + R"(","value":)";
        // The fixed part is checked here for every case, member order included. A deviation
        // returns the entire text, so the failed comparison shows it.
        if (out.compare(0, head.size(), head) != 0 || out.back() != '}') return "bad form: " + out;
        // Cuts off the fixed head and the object's closing brace. For an Int of -7, the text after
        // the head is "-7}" and "-7" is returned.
        return out.substr(head.size(), out.size() - head.size() - 1);
    }
};

TEST_F(ValueTypeParseTest, WritesEachTypeInItsForm) {
    struct Case {
        std::shared_ptr<PropertyBase> property;
        const char* json;
    };
    // Whole doubles keep their ".0", so a reader can tell them from ints. A Pose3D drops its two
    // integers, here 7 and 8, while an RPY writes its own, and puts them first although the record
    // holds them last. Quotes, backslashes and zero bytes are escaped.
    const Case cases[] = {
        {make<std::string>("a\"b\\c"), R"({"name":"p","description":"d","uuid":"U","type":"String","value":"a\"b\\c"})"},
        {make<std::string>(std::string("whole\0here", 10)), R"({"name":"p","description":"d","uuid":"U","type":"String","value":"whole\u0000here"})"},
        {make<std::vector<std::string>>({"x", ""}), R"({"name":"p","description":"d","uuid":"U","type":"StringList","value":["x",""]})"},
        {make<double>(5), R"({"name":"p","description":"d","uuid":"U","type":"Double","value":5.0})"},
        {make<double>(-0.1), R"({"name":"p","description":"d","uuid":"U","type":"Double","value":-0.1})"},
        {make<std::vector<double>>({1, 2.5}), R"({"name":"p","description":"d","uuid":"U","type":"DoubleList","value":[1.0,2.5]})"},
        {make<int>(-7), R"({"name":"p","description":"d","uuid":"U","type":"Int","value":-7})"},
        {make<std::vector<int>>({}), R"({"name":"p","description":"d","uuid":"U","type":"IntList","value":[]})"},
        {make<std::vector<int>>({1, -2}), R"({"name":"p","description":"d","uuid":"U","type":"IntList","value":[1,-2]})"},
        {make<bool>(true), R"({"name":"p","description":"d","uuid":"U","type":"Bool","value":true})"},
        {make<std::vector<bool>>({false, true}), R"({"name":"p","description":"d","uuid":"U","type":"BoolList","value":[false,true]})"},
        {make<Pose3D>({1, 2, 3, 0.5, -0.5, 0.25, 7, 8}),
         R"({"name":"p","description":"d","uuid":"U","type":"Pose3D","value":{"x":1.0,"y":2.0,"z":3.0,"rx":0.5,"ry":-0.5,"rz":0.25}})"},
        {make<std::vector<Pose3D>>({Pose3D{}}),
         R"({"name":"p","description":"d","uuid":"U","type":"Pose3DList","value":[{"x":0.0,"y":0.0,"z":0.0,"rx":0.0,"ry":0.0,"rz":0.0}]})"},
        {make<Pose2D>({1, 2, 3}), R"({"name":"p","description":"d","uuid":"U","type":"Pose2D","value":{"x":1.0,"y":2.0,"theta":3.0}})"},
        {make<std::vector<Pose2D>>({{1, 2, 3}, {4, 5, 6}}),
         R"({"name":"p","description":"d","uuid":"U","type":"Pose2DList","value":[{"x":1.0,"y":2.0,"theta":3.0},{"x":4.0,"y":5.0,"theta":6.0}]})"},
        {make<Vector3>({1, 2, 3}), R"({"name":"p","description":"d","uuid":"U","type":"Vector3D","value":{"x":1.0,"y":2.0,"z":3.0}})"},
        {make<Vector2>({1, 2}), R"({"name":"p","description":"d","uuid":"U","type":"Vector2D","value":{"x":1.0,"y":2.0}})"},
        {make<Vector4>({1, 2, 3, 4}), R"({"name":"p","description":"d","uuid":"U","type":"Vector4D","value":{"x":1.0,"y":2.0,"z":3.0,"d":4.0}})"},
        {make<std::vector<Vector3>>({{0, 0, 1}}), R"({"name":"p","description":"d","uuid":"U","type":"Vector3DList","value":[{"x":0.0,"y":0.0,"z":1.0}]})"},
        {make<std::vector<Vector2>>({{0, 1}}), R"({"name":"p","description":"d","uuid":"U","type":"Vector2DList","value":[{"x":0.0,"y":1.0}]})"},
        {make<std::vector<Vector4>>({{0, 0, 0, 1}}), R"({"name":"p","description":"d","uuid":"U","type":"Vector4DList","value":[{"x":0.0,"y":0.0,"z":0.0,"d":1.0}]})"},
        {make<RPY>({1, 2, 3, 4, 5}), R"({"name":"p","description":"d","uuid":"U","type":"RPY","value":{"type":4,"r_type":5,"x":1.0,"y":2.0,"z":3.0}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toJson(c.property), c.json);
    }
}

TEST_F(ValueTypeParseTest, KeyedAndUnkeyedFormsDifferOnlyInWhereTheNameStands) {
    // The name is either the first member or the key under which the object stands. The keyed form
    // is a member and no complete JSON text, which is why toJson puts braces around it.
    auto p = make<int>(3, "speed", "desc");
    EXPECT_EQ(toJson(p, false), R"({"name":"speed","description":"desc","uuid":"U","type":"Int","value":3})");
    EXPECT_EQ(toJson(p, true), R"({"speed":{"description":"desc","uuid":"U","type":"Int","value":3}})");
}

TEST_F(ValueTypeParseTest, NonFiniteNumbersAreWrittenAsNull) {
    // JSON has no form for NaN or infinity, and a writer that refused them would leave a broken
    // text behind.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(toJson(make<double>(nan)), R"({"name":"p","description":"d","uuid":"U","type":"Double","value":null})");
    EXPECT_EQ(toJson(make<Vector2>({std::numeric_limits<double>::infinity(), 1})),
              R"({"name":"p","description":"d","uuid":"U","type":"Vector2D","value":{"x":null,"y":1.0}})");
    // ...and read back as "no number" without losing the rest.
    auto list = as<std::vector<double>>(fromJson("DoubleList", "l", toJson(make<std::vector<double>>({1, nan}))));
    ASSERT_NE(list, nullptr);
    // The null keeps its place in the list, so the size and the positions of the other elements
    // hold. It reads as NaN there, unlike a single Double, where null gives 0.0.
    ASSERT_EQ(list->getValue().size(), 2u);
    EXPECT_TRUE(std::isnan(list->getValue()[1]));
}

TEST_F(ValueTypeParseTest, ReadRulesForTheValueMember) {
    struct Case {
        const char* type;
        const char* value;  // nullptr: no "value" member
        const char* expected;
    };
    // An absent or null value gives the type's default, and missing fields of a record are 0. Int
    // takes no fraction, not even 5.0, and nothing beyond 32 bits such as 3000000000. BoolList is
    // lenient about its elements, reading anything but true as false, and Pose2DList takes an
    // object as an empty list, where StringList refuses one. RPY is the subtle case: without a
    // "value" it is the default record with r_type 1, but from null or an object lacking that
    // field r_type is 0.
    const Case cases[] = {
        {"Double", "5", "5.0"},
        {"Double", "-2.5", "-2.5"},
        {"Double", nullptr, "0.0"},
        {"Double", "null", "0.0"},
        {"Double", R"("5")", "refused"},
        {"Int", "-7", "-7"},
        {"Int", "5.0", "refused"},
        {"Int", "3000000000", "refused"},
        {"Int", R"("5")", "refused"},
        {"Int", nullptr, "0"},
        {"Int", "null", "0"},
        {"Bool", "true", "true"},
        {"Bool", "1", "refused"},
        {"Bool", nullptr, "false"},
        {"String", R"("a\u00e9")", "\"a\xc3\xa9\""},
        {"String", "3", "refused"},
        {"String", nullptr, R"("")"},
        {"StringList", R"(["a","b"])", R"(["a","b"])"},
        {"StringList", "{}", "refused"},
        {"StringList", R"(["a",1])", "refused"},
        {"StringList", nullptr, "[]"},
        {"DoubleList", "[1,2.5]", "[1.0,2.5]"},
        {"DoubleList", R"([1,"x"])", "refused"},
        {"DoubleList", "3", "refused"},
        {"IntList", "[1,-2]", "[1,-2]"},
        {"IntList", "[1,2.5]", "refused"},
        {"BoolList", R"([1,true,"s",false])", "[false,true,false,false]"},
        {"BoolList", "true", "refused"},
        {"Pose2DList", "{}", "[]"},
        {"Pose2DList", "[{},{\"theta\":1}]", R"([{"x":0.0,"y":0.0,"theta":0.0},{"x":0.0,"y":0.0,"theta":1.0}])"},
        {"Pose2DList", "[3]", "refused"},
        {"Vector3DList", R"([{"x":1},{"y":2}])", R"([{"x":1.0,"y":0.0,"z":0.0},{"x":0.0,"y":2.0,"z":0.0}])"},
        {"Vector3DList", "[]", "[]"},
        {"Vector3DList", nullptr, "[]"},
        {"Vector2D", R"({"y":-1})", R"({"x":0.0,"y":-1.0})"},
        {"Vector2D", R"({"x":"a"})", "refused"},
        {"Vector4D", "[1,2]", "refused"},
        {"Vector4D", nullptr, R"({"x":0.0,"y":0.0,"z":0.0,"d":0.0})"},
        {"Pose3D", R"({"x":1,"rz":2})", R"({"x":1.0,"y":0.0,"z":0.0,"rx":0.0,"ry":0.0,"rz":2.0})"},
        {"RPY", nullptr, R"({"type":0,"r_type":1,"x":0.0,"y":0.0,"z":0.0})"},
        {"RPY", R"({"x":1})", R"({"type":0,"r_type":0,"x":1.0,"y":0.0,"z":0.0})"},
        {"RPY", "null", R"({"type":0,"r_type":0,"x":0.0,"y":0.0,"z":0.0})"},
        {"RPY", R"({"type":2,"r_type":3,"z":1})", R"({"type":2,"r_type":3,"x":0.0,"y":0.0,"z":1.0})"},
        {"RPY", R"({"type":1.5})", "refused"},
        {"RPY", "7", "refused"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readBack(c.type, c.value), c.expected) << c.type << " " << (c.value ? c.value : "(absent)");
    }
}

TEST_F(ValueTypeParseTest, Pose3DIntegersAreNotPartOfTheJsonForm) {
    // The 7 and 9 in the text are passed over, and the pose keeps its default 0 and 1. Whoever
    // needs these integers to persist cannot rely on the JSON form.
    auto p = as<Pose3D>(fromJson("Pose3D", "p", R"({"description":"","value":{"x":1,"type":7,"r_type":9}})"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getValue().x, 1.0);
    EXPECT_EQ(p->getValue().type, 0);
    EXPECT_EQ(p->getValue().r_type, 1);
    auto list = as<std::vector<Pose3D>>(fromJson("Pose3DList", "l", R"({"description":"","value":[{"type":7}]})"));
    ASSERT_NE(list, nullptr);
    // The elements of a list follow the same rule as a single pose. at() throws if the list came
    // back empty.
    EXPECT_EQ(list->getValue().at(0).r_type, 1);
}

TEST_F(ValueTypeParseTest, ReadTakesNameDescriptionUUIDAndType) {
    // The name comes from the argument and the type from the chosen parser, so both contradicting
    // members are ignored. An enclosing object has already used the name as its key.
    auto p = fromJson("Int", "given", R"({"name":"ignored","type":"String","description":"why","uuid":"abc","value":4})");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "given");
    EXPECT_EQ(p->getDescription(), "why");
    EXPECT_EQ(p->getUUID(), "abc");
    // 6 is the number that start-up registration gives to Int; the "String" in the text has no
    // effect.
    EXPECT_EQ(p->getType(), 6);
    EXPECT_EQ(as<int>(p)->getValue(), 4);

    auto fresh = fromJson("Int", "n", R"({"description":""})");
    ASSERT_NE(fresh, nullptr);
    // Without a "uuid" one is generated, in the usual text form of 36 characters.
    EXPECT_EQ(fresh->getUUID().size(), 36u);
    // A second read of the same text gives another identifier, so reading twice makes two distinct
    // properties.
    EXPECT_NE(fresh->getUUID(), fromJson("Int", "n", R"({"description":""})")->getUUID());

    // The parsed document keeps both members of the same name, and the lookup takes the first.
    auto twice = fromJson("Int", "n", R"({"description":"","uuid":"first","uuid":"second"})");
    EXPECT_EQ(twice->getUUID(), "first");
}

TEST_F(ValueTypeParseTest, MalformedObjectsAreRefusedWithALogicError) {
    // A description is required, while a missing value is not among the errors. fromJson does not
    // look at the parse result: a text that fails to parse leaves a null document, which the
    // parser then refuses as not being an object.
    const char* inputs[] = {
        R"({"value":1})",                          // no description
        R"({"description":5,"value":1})",          // description not a string
        R"([{"description":""}])",                 // not an object
        "42",
        "",                                        // not JSON at all
        R"({"description":"" "value":1})",         // broken JSON
        R"({"description":"","meta":{"value":{}}})",  // meta without its own description
    };
    // Covers scalars, records, a list and both containers, since each must refuse a bad enclosing
    // object in the same way.
    for (const char* type : {"Int", "String", "Pose3D", "Vector3DList", "RPY", "PropertyMap", "PropertyList"}) {
        for (const char* json : inputs) {
            // Subclasses of logic_error pass as well; the exact class is not fixed here.
            EXPECT_THROW(fromJson(type, "p", json), std::logic_error) << type << " " << json;
        }
    }
}

TEST_F(ValueTypeParseTest, EveryTypeSurvivesAWriteAndARead) {
    // Chosen for the edges: both ends of the int range, doubles that need 17 digits or an extreme
    // exponent, and an empty string of fields for a default pose.
    std::vector<std::shared_ptr<PropertyBase>> properties = {
        make<std::string>("text"),
        make<std::vector<std::string>>({"a", "b"}),
        make<double>(0.1 + 0.2),
        make<std::vector<double>>({1e-300, -3.5, 1e300}),
        make<int>(-2147483647 - 1),
        make<std::vector<int>>({2147483647, 0}),
        make<bool>(true),
        make<std::vector<bool>>({true, false, true}),
        make<Pose3D>({1.5, -2, 3, 0.1, 0.2, 0.3}),
        make<std::vector<Pose3D>>({{1, 2, 3, 4, 5, 6}, {}}),
        make<Pose2D>({1, 2, 3}),
        make<std::vector<Pose2D>>({{1, 2, 3}}),
        make<Vector3>({1, 2, 3}),
        make<Vector2>({1, 2}),
        make<Vector4>({1, 2, 3, 4}),
        make<std::vector<Vector3>>({{1, 2, 3}}),
        make<std::vector<Vector2>>({{1, 2}, {3, 4}}),
        make<std::vector<Vector4>>({{1, 2, 3, 4}}),
        make<RPY>({0.1, 0.2, 0.3, 2, 0}),
    };
    for (const auto& original : properties) {
        const std::string typeName = traitTypeName(original->getType());
        // One meta entry makes each text contain a "meta" object, so the round trip covers it for
        // every type.
        original->getMetaTable()->add(make<std::string>("mm", "unit"));
        const std::string written = toJson(original);
        auto read = fromJson(typeName, original->getName(), written);
        ASSERT_NE(read, nullptr) << written;
        EXPECT_EQ(read->getType(), original->getType());
        EXPECT_EQ(read->getDescription(), original->getDescription());
        EXPECT_EQ(read->getUUID(), original->getUUID());
        ASSERT_EQ(read->getMetaTable()->size(), 1u);
        // The identifier of the meta object is generated on each write and would make equal
        // properties differ in text, so it is masked on both sides.
        EXPECT_EQ(maskMetaUUIDs(toJson(read)), maskMetaUUIDs(written)) << typeName;
    }
    // 0.1 + 0.2 is 0.30000000000000004, one unit in the last place away from 0.3, so a number
    // parsed with slight inaccuracy would fail here.
    auto d = as<double>(fromJson("Double", "p", toJson(make<double>(0.1 + 0.2))));
    EXPECT_EQ(d->getValue(), 0.1 + 0.2);  // shortest form still reads back exactly
}

// A text holds any bytes: a zero byte anywhere in a string or a list's
// element comes back from the controller's own JSON reader, every byte after
// it too.
TEST_F(ValueTypeParseTest, TextsWithZeroBytesComeBackWhole) {
    // The length is given because the literal would otherwise end at its first zero; the 4 bytes
    // include the zero at the end.
    const std::string text("a\0b\0", 4);
    const std::vector<std::string> list = {std::string("\0", 1), "x", std::string("y\0z", 3)};
    // Uses parseJson with an explicit length instead of fromJson, so that the reader under test is
    // the one the controller works with.
    const auto read = [](const char* type, const std::string& json) {
        rapidjson::Document doc;
        EXPECT_TRUE(parseJson(doc, json.data(), json.size())) << json;
        return parser(type)->propertyFromDom("p", doc);
    };
    auto one = as<std::string>(read("String", toJson(make<std::string>(text))));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->getValue(), text);
    auto many = as<std::vector<std::string>>(read("StringList", toJson(make<std::vector<std::string>>(list))));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->getValue(), list);

    // Names and descriptions too: two entries of a map whose names differ
    // only after a zero byte stay two entries, each with its own text.
    auto map = as<PropertyMap>(parser("PropertyMap")->createObject());
    ASSERT_NE(map, nullptr);
    // Both names are "k" up to the zero byte. If a key were cut there, or compared as a C string,
    // the two entries would fall together and one would be lost.
    map->getValuePtr()->add(make<int>(1, std::string("k\0a", 3), std::string("d\0e", 3)));
    map->getValuePtr()->add(make<int>(2, std::string("k\0b", 3)));
    auto back = as<PropertyMap>(read("PropertyMap", toJson(map)));
    ASSERT_NE(back, nullptr);
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& e : back->getValue().getProperties()) entries.emplace_back(e->getName(), e->getDescription());
    // Sorted so that the check does not depend on the order in which the map hands out its
    // entries.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{std::string("k\0a", 3), std::string("d\0e", 3)},
                                                                         {std::string("k\0b", 3), "d"}}));
}

TEST_F(ValueTypeParseTest, MetaTableIsWrittenOnlyWhenItHasEntries) {
    auto p = make<double>(1.0);
    EXPECT_EQ(toJson(p).find("meta"), std::string::npos);

    // The entry's identifier is the fixed "U", so the one of the enclosing meta object is the only
    // part that changes between writes.
    p->getMetaTable()->add(make<std::string>("mm", "unit", ""));
    const std::string first = toJson(p);
    // The meta object is written in keyed form as a PropertyMap without a name, after "value". Its
    // entries are keyed by their names in turn.
    EXPECT_EQ(maskMetaUUIDs(first),
              R"({"name":"p","description":"d","uuid":"U","type":"Double","value":1.0,)"
              R"("meta":{"description":"","uuid":"*","type":"PropertyMap","value":)"
              R"({"unit":{"description":"","uuid":"U","type":"String","value":"mm"}}}})");
    const std::string second = toJson(p);
    EXPECT_NE(first, second);  // a fresh meta identifier on every write
    // Apart from that identifier the two writes must agree in full.
    EXPECT_EQ(maskMetaUUIDs(first), maskMetaUUIDs(second));

    // A meta table with an empty "value" object reads back empty; with entries, with them.
    auto empty = fromJson("Int", "n",
                          R"({"description":"","meta":{"description":"","type":"PropertyMap","value":{}}})");
    ASSERT_NE(empty, nullptr);
    // A property that was read has a table object even when it holds nothing, so callers can add
    // to it at once.
    ASSERT_NE(empty->getMetaTable(), nullptr);
    EXPECT_TRUE(empty->getMetaTable()->empty());
    auto back = fromJson("Double", "p", first);
    auto unit = as<std::string>(back->getMetaTable()->findPropertyBase("unit"));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->getValue(), "mm");

    // The writer has to check for a null table before it asks whether there are entries.
    p->setMetaTable(nullptr);  // tolerated: written like an empty table
    EXPECT_EQ(toJson(p), R"({"name":"p","description":"d","uuid":"U","type":"Double","value":1.0})");
}

TEST_F(ValueTypeParseTest, MetaOfTheWrongKindIsIgnored) {
    // Neither text stops the property from being read: a number is no object, and the second
    // object names no type. Compare the malformed inputs above, where a meta object without a
    // description does throw.
    for (const char* json : {R"({"description":"","uuid":"K","meta":7,"value":1})",
                             R"({"description":"","uuid":"K","meta":{"description":""},"value":1})"}) {
        auto p = fromJson("Int", "n", json);
        ASSERT_NE(p, nullptr) << json;
        EXPECT_EQ(p->getUUID(), "K");
        // The ignored meta leaves an empty table in place, not a null one.
        EXPECT_TRUE(p->getMetaTable()->empty());
    }
}

TEST_F(ValueTypeParseTest, CreateObjectGivesTheTypeDefault) {
    struct Case {
        const char* type;
        const char* value;
    };
    const Case cases[] = {
        {"PropertyMap", "{}"},
        {"PropertyList", "[]"},
        {"String", R"("")"},
        {"StringList", "[]"},
        {"Double", "0.0"},
        {"Int", "0"},
        {"Bool", "false"},
        {"BoolList", "[]"},
        {"Pose3D", R"({"x":0.0,"y":0.0,"z":0.0,"rx":0.0,"ry":0.0,"rz":0.0})"},
        {"Pose2D", R"({"x":0.0,"y":0.0,"theta":0.0})"},
        {"Vector4D", R"({"x":0.0,"y":0.0,"z":0.0,"d":0.0})"},
        {"Vector2DList", "[]"},
        {"RPY", R"({"type":0,"r_type":1,"x":0.0,"y":0.0,"z":0.0})"},
    };
    // Collects the identifiers of all created objects. An insert that reports false means that two
    // of them share one, as would happen if a parser handed out a single prepared object.
    std::set<std::string> uuids;
    for (const auto& c : cases) {
        auto p = parser(c.type)->createObject();
        ASSERT_NE(p, nullptr) << c.type;
        EXPECT_EQ(p->getName(), "");
        EXPECT_EQ(p->getDescription(), "");
        EXPECT_EQ(traitTypeName(p->getType()), c.type);
        EXPECT_TRUE(uuids.insert(p->getUUID()).second);
        // Set only after the generated identifier has been recorded above, to make the text below
        // predictable.
        p->setUUID("U");
        EXPECT_EQ(toJson(p), std::string(R"({"name":"","description":"","uuid":"U","type":")") + c.type +
                                 R"(","value":)" + c.value + "}");
    }
    // The JSON form of a pose does not show r_type, so the default of 1 is checked on the value
    // itself.
    EXPECT_EQ(as<Pose3D>(parser("Pose3D")->createObject())->getValue().r_type, 1);
}

// Counts notifications and ignores their arguments. The counter is a plain int, which suffices
// because the test moves values and reads the count on one thread.
class CountingObserver : public Observer {
public:
    CountingObserver() : Observer("count") {}
    void update(std::shared_ptr<void>, std::shared_ptr<PropertyMap>) override { ++calls; }
    int calls = 0;
};

TEST_F(ValueTypeParseTest, MoveValueCopiesAndNotifiesOnce) {
    // Target and source start out equal, so that the first move shows whether an unchanged value
    // is still announced.
    auto target = make<std::vector<int>>({1});
    auto source = make<std::vector<int>>({1});
    auto observer = std::make_shared<CountingObserver>();
    target->attach(observer);
    parser("IntList")->moveValue(target, source);
    EXPECT_EQ(observer->calls, 1);  // equal values still notify

    source->setValue({4, 5});
    parser("IntList")->moveValue(target, source);
    EXPECT_EQ(target->getValue(), (std::vector<int>{4, 5}));
    EXPECT_EQ(observer->calls, 2);
    // Changing the source after the move would show through in the target if the two shared their
    // elements.
    source->setValue({6});
    EXPECT_EQ(target->getValue(), (std::vector<int>{4, 5}));  // a copy, not shared storage

    // Source and target are one property with one lock. Reading the value has to be finished
    // before setting it begins; holding the lock across both would hang here. The move still
    // notifies, which makes 3.
    parser("IntList")->moveValue(target, target);  // must not block on its own lock
    EXPECT_EQ(target->getValue(), (std::vector<int>{4, 5}));
    EXPECT_EQ(observer->calls, 3);

    // An IntList parser cannot take a Double's value, so the target is neither changed nor
    // announced.
    parser("IntList")->moveValue(target, make<double>(1.0));  // wrong type: nothing happens
    EXPECT_EQ(observer->calls, 3);

    // The container parsers do not move values at all. The source map gets an entry so that an
    // actual move would be visible in the target.
    auto mapTarget = as<PropertyMap>(parser("PropertyMap")->createObject());
    auto mapSource = as<PropertyMap>(parser("PropertyMap")->createObject());
    mapSource->getValuePtr()->add(make<int>(1));
    // The same observer is attached, so its count goes on from 3 and must stay there.
    mapTarget->attach(observer);
    parser("PropertyMap")->moveValue(mapTarget, mapSource);
    // Only shows that the call returns normally for lists, as nothing observes these two objects.
    parser("PropertyList")->moveValue(parser("PropertyList")->createObject(), parser("PropertyList")->createObject());
    EXPECT_TRUE(mapTarget->getValue().empty());
    EXPECT_EQ(observer->calls, 3);
}

TEST_F(ValueTypeParseTest, WriterSeesWholeValuesWhileAnotherThreadSets) {
    // All 32 elements carry the same number in each value that is set, so a text mixing two values
    // betrays itself by unequal elements.
    auto p = make<std::vector<int>>(std::vector<int>(32, 0));
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 1; i <= 500; ++i) p->setValue(std::vector<int>(32, i));
        // Raised after the last value is set, which ends the reading loop. It is atomic because
        // both threads use it.
        stop = true;
    });
    int bad = 0;
    while (!stop) {
        rapidjson::Document doc;
        // Writes the property while the setter may be replacing its vector. The writer must work
        // on a value held under the lock or on a copy; otherwise it could walk storage that is
        // being freed.
        doc.Parse(toJson(p).c_str());
        const auto& values = doc["value"].GetArray();
        // Adds 1 for each element that differs from the first, since the comparison binds tighter
        // than the addition. A text with 20 elements from one value and 12 from the next would add
        // 12.
        for (const auto& element : values) bad += element.GetInt() != values[0].GetInt();
        bad += values.Size() != 32;
    }
    // The thread refers to locals of this test, so it must end before they go, and destroying a
    // thread that was not joined ends the process.
    setter.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
