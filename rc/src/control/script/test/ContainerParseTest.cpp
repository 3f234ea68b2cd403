/*
 * Checks how map and list properties become JSON text and are read back, through toJson and
 * fromJson. The fixture builds properties with fixed UUIDs, so tests can compare exact text, and
 * fills containers in place through getValuePtr. Reading has three outcomes that the tests keep
 * apart: a property, an empty handle when the value does not fit, and an exception when a required
 * string is missing or the nesting is too deep. Inside a container, some unusable entries are
 * skipped while others fail the whole conversion.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "PropertyJson.h"

namespace {

using namespace v::common;
using brix::test::as;
using brix::test::fromJson;
using brix::test::maskMetaUUIDs;
using brix::test::toJson;

class ContainerParseTest : public ::testing::Test {
protected:
    // GoogleTest runs this before every test of the fixture, so the registration has to tolerate
    // being called repeatedly.
    void SetUp() override { brix::test::registerPropertyTypesOnce(); }

    // The UUID is set explicitly because it is part of the written text; the description is left
    // empty.
    template <typename T>
    static std::shared_ptr<Property<T>> make(const std::string& name, const T& value, const std::string& uuid) {
        auto p = std::make_shared<Property<T>>(name, "", value);
        p->setUUID(uuid);
        return p;
    }
    // Starts with an empty map; the tests add members later through getValuePtr, which changes the
    // stored value itself.
    static std::shared_ptr<Property<PropertyMap>> map(const std::string& name, const std::string& uuid) {
        return make<PropertyMap>(name, PropertyMap(), uuid);
    }
    static std::shared_ptr<Property<PropertyList>> list(const std::string& name, const std::string& uuid) {
        return make<PropertyList>(name, PropertyList(), uuid);
    }
    // Keeps the list's order and its duplicates, so a comparison covers both.
    static std::vector<std::string> names(const PropertyList& l) {
        std::vector<std::string> result;
        for (const auto& e : l.getProperties()) result.push_back(e->getName());
        return result;
    }
};

// A map member has its name as the key and does not repeat it inside, whereas a list element must
// carry a "name" because an array has no keys.
TEST_F(ContainerParseTest, ExactFormsOfMapAndList) {
    auto m = map("m", "M");
    m->getValuePtr()->add(make<int>("a", 1, "A"));
    EXPECT_EQ(toJson(m), R"({"name":"m","description":"","uuid":"M","type":"PropertyMap","value":)"
                         R"({"a":{"description":"","uuid":"A","type":"Int","value":1}}})");
    // Wrapped for a component call: the map keyed by its name inside an enclosing object.
    EXPECT_EQ(toJson(m, true), R"({"m":{"description":"","uuid":"M","type":"PropertyMap","value":)"
                               R"({"a":{"description":"","uuid":"A","type":"Int","value":1}}}})");

    // "z" is added before "a" to show that the list is written in insertion order, not sorted.
    auto l = list("l", "L");
    l->getValuePtr()->add(make<bool>("z", true, "Z"));
    l->getValuePtr()->add(make<std::string>("a", "s", "S"));
    EXPECT_EQ(toJson(l), R"({"name":"l","description":"","uuid":"L","type":"PropertyList","value":[)"
                         R"({"name":"z","description":"","uuid":"Z","type":"Bool","value":true},)"
                         R"({"name":"a","description":"","uuid":"S","type":"String","value":"s"}]})");

    // An empty container still writes its "value", as {} or [], which the reader needs for a map.
    EXPECT_EQ(toJson(map("e", "E")), R"({"name":"e","description":"","uuid":"E","type":"PropertyMap","value":{}})");
    EXPECT_EQ(toJson(list("e", "E")), R"({"name":"e","description":"","uuid":"E","type":"PropertyList","value":[]})");
}

TEST_F(ContainerParseTest, EmptyContainersReadBackEmpty) {
    auto m = as<PropertyMap>(fromJson("PropertyMap", "m", toJson(map("m", "M"))));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->getValue().empty());
    auto l = as<PropertyList>(fromJson("PropertyList", "l", toJson(list("l", "L"))));
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->getValue().empty());
}

// The two kinds differ on purpose in this table: a list takes a missing or null value as empty,
// while a map needs an object. A value of the wrong kind gives an empty handle, not an exception.
TEST_F(ContainerParseTest, MissingOrWrongValueMember) {
    struct Case {
        const char* type;
        const char* json;
        bool property;  // a property is returned (else an empty result)
    };
    const Case cases[] = {
        {"PropertyMap", R"({"description":""})", false},
        {"PropertyMap", R"({"description":"","value":[]})", false},
        {"PropertyMap", R"({"description":"","value":null})", false},
        {"PropertyList", R"({"description":""})", true},
        {"PropertyList", R"({"description":"","value":null})", true},
        {"PropertyList", R"({"description":"","value":{}})", false},
        {"PropertyList", R"({"description":"","value":"x"})", false},
    };
    for (const auto& c : cases) {
        auto p = fromJson(c.type, "c", c.json);
        EXPECT_EQ(p != nullptr, c.property) << c.type << " " << c.json;
        // Only list rows expect a property, so only they have a value to look at.
        if (p && std::string(c.type) == "PropertyList") {
            EXPECT_TRUE(as<PropertyList>(p)->getValue().empty());
        }
    }
}

TEST_F(ContainerParseTest, MapMembersAreReadByTheirOwnType) {
    // The number and the string are no objects and are skipped, Float has no parser, and the Int
    // parser refuses "x". Both "a" entries stay, named by their key even where a "name" inside
    // says otherwise.
    auto p = fromJson("PropertyMap", "m", R"({"description":"d","uuid":"M","value":{
        "num": 5,
        "text": "skipped",
        "a": {"name":"not used","description":"","type":"Int","value":2},
        "a": {"description":"","type":"Int","value":3},
        "odd": {"description":"","type":"Float","value":1.5},
        "bad": {"description":"","type":"Int","value":"x"}
    }})");
    auto m = as<PropertyMap>(p);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getUUID(), "M");
    const PropertyMap& entries = m->getValue();
    ASSERT_EQ(entries.size(), 2u);  // the two "a"; the rest skipped or refused
    std::vector<int> values;
    for (const auto& e : entries.getProperties()) {
        EXPECT_EQ(e->getName(), "a");
        values.push_back(as<int>(e)->getValue());
    }
    // Sorted first, so that the test does not depend on the order in which the map returns members
    // of equal name.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{2, 3}));
}

// A map does not merge members of equal name, and neither does its text.
TEST_F(ContainerParseTest, TwoMembersWithOneNameAreWrittenAsTwoKeys) {
    auto m = map("m", "M");
    m->getValuePtr()->add(make<int>("a", 1, "A1"));
    m->getValuePtr()->add(make<int>("a", 2, "A2"));
    const std::string json = toJson(m);
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    ASSERT_TRUE(doc["value"].IsObject());
    // RapidJSON keeps repeated keys as separate members, so the count is 2; a lookup by key would
    // find just the first.
    EXPECT_EQ(doc["value"].MemberCount(), 2u);
    auto back = as<PropertyMap>(fromJson("PropertyMap", "m", json));
    EXPECT_EQ(back->getValue().size(), 2u);
}

TEST_F(ContainerParseTest, MembersWithoutAParserAreLeftOut) {
    auto m = map("m", "M");
    // Built without a fixed UUID, since no part of this member appears in the expected text.
    m->getValuePtr()->add(std::make_shared<Property<float>>("f", "", 1.0f));
    m->getValuePtr()->add(make<int>("i", 1, "I"));
    EXPECT_EQ(toJson(m), R"({"name":"m","description":"","uuid":"M","type":"PropertyMap","value":)"
                         R"({"i":{"description":"","uuid":"I","type":"Int","value":1}}})");

    // A list element of an unknown type is skipped before its "name" is needed.
    auto l = as<PropertyList>(fromJson("PropertyList", "l", R"({"description":"","value":[
        {"type":"Float","value":1},
        {"name":"x","description":"","type":"Int","value":4}]})"));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(names(l->getValue()), std::vector<std::string>{"x"});
}

TEST_F(ContainerParseTest, ListKeepsOrderAndNames) {
    auto l = list("l", "L");
    // The name doubles as the UUID, so the two "a" elements agree in both and must still remain
    // two elements.
    for (const char* name : {"c", "a", "b", "a"}) l->getValuePtr()->add(make<int>(name, 0, name));
    auto back = as<PropertyList>(fromJson("PropertyList", "l", toJson(l)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(names(back->getValue()), (std::vector<std::string>{"c", "a", "b", "a"}));
}

// Builds a map holding a list holding a map, so each container type is read as a member of the
// other.
TEST_F(ContainerParseTest, NestedContainersRoundTrip) {
    auto outer = map("outer", "O");
    auto middle = list("middle", "L");
    auto inner = map("inner", "I");
    inner->getValuePtr()->add(make<Pose2D>("pose", Pose2D{1, 2, 3}, "P"));
    // Sits in the meta table of the innermost map, to show that meta data survives at depth too.
    inner->getMetaTable()->add(make<std::string>("unit", "mm", "U"));
    middle->getValuePtr()->add(inner);
    middle->getValuePtr()->add(make<double>("d", 0.5, "D"));
    outer->getValuePtr()->add(middle);

    const std::string written = toJson(outer);
    auto back = as<PropertyMap>(fromJson("PropertyMap", "outer", written));
    ASSERT_NE(back, nullptr);
    // Writing the result again compares the whole tree at once. Both texts are masked alike, so
    // whatever maskMetaUUIDs replaces takes no part in the comparison.
    EXPECT_EQ(maskMetaUUIDs(toJson(back)), maskMetaUUIDs(written));
    auto backMiddle = as<PropertyList>(back->getValue().findPropertyBase("middle"));
    ASSERT_NE(backMiddle, nullptr);
    auto backInner = as<PropertyMap>(backMiddle->getValue().findPropertyBase("inner"));
    ASSERT_NE(backInner, nullptr);
    EXPECT_EQ(as<Pose2D>(backInner->getValue().findPropertyBase("pose"))->getValue().theta, 3.0);
    EXPECT_TRUE(backInner->getMetaTable()->has("unit"));
}

// Here the entries are not skipped: one bad entry throws and no container is returned. The kinds
// differ again, as a bare 5 throws in a list but is passed over in a map.
TEST_F(ContainerParseTest, EntriesWithoutRequiredStringsFailTheWholeConversion) {
    const std::pair<const char*, const char*> cases[] = {
        {"PropertyList", R"({"description":"","value":[{"name":"x","description":"","value":1}]})"},
        {"PropertyList", R"({"description":"","value":[{"name":"x","description":"","type":6}]})"},
        {"PropertyList", R"({"description":"","value":[{"description":"","type":"Int","value":1}]})"},
        {"PropertyList", R"({"description":"","value":[5]})"},
        {"PropertyList", R"({"description":"","value":[{"name":"x","type":"Int","value":1}]})"},
        {"PropertyMap", R"({"description":"","value":{"x":{"description":"","value":1}}})"},
        {"PropertyMap", R"({"description":"","value":{"x":{"type":"Int","value":1}}})"},
        {"PropertyMap", R"({"value":{}})"},
    };
    for (const auto& [type, json] : cases) {
        EXPECT_THROW(fromJson(type, "c", json), std::logic_error) << json;
    }
}

TEST_F(ContainerParseTest, NestingIsBounded) {
    // Builds the given number of maps, each holding the next as "m", around one Int. With depth 2
    // that is a map in a map with the Int inside; each level opens two braces, hence the "}}" at
    // the end.
    auto nested = [](int depth) {
        std::string json;
        for (int i = 0; i < depth; ++i) json += R"({"description":"","type":"PropertyMap","value":{"m":)";
        json += R"({"description":"","type":"Int","value":1})";
        for (int i = 0; i < depth; ++i) json += "}}";
        return json;
    };
    // Exactly the limit is still accepted and one map more is refused, which pins the boundary
    // from both sides.
    auto ok = fromJson("PropertyMap", "top", nested(rc::control::kMaxPropertyNesting));
    EXPECT_NE(ok, nullptr);
    EXPECT_THROW(fromJson("PropertyMap", "top", nested(rc::control::kMaxPropertyNesting + 1)), std::length_error);
    // The guard is released again after a refusal.
    EXPECT_NE(fromJson("PropertyMap", "top", nested(3)), nullptr);

    // A map that holds its own property would recurse for ever.
    auto cyclic = map("c", "C");
    // The property now owns a handle to itself, so its reference count cannot reach zero until the
    // map is cleared.
    cyclic->getValuePtr()->add(cyclic);
    EXPECT_THROW(toJson(cyclic), std::length_error);
    cyclic->getValuePtr()->clear();  // break the cycle so the property is freed
    // Also shows that writing works again after the refusal above.
    EXPECT_NE(toJson(cyclic).find(R"("value":{})"), std::string::npos);
}

}  // namespace
