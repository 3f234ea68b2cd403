/*
 * Tests the list and the map of properties, with typed tests for the behaviour they share and
 * separate tests for where they differ. Lookup and removal accept either a name or an identifier
 * and act on the first match in iteration order, which is insertion order for the list and address
 * order for the map. Copying also differs: a copied list holds new properties that share their
 * values with the source, while a copied map has values of its own. Changing entries does not run
 * listeners; that takes an explicit call.
 */
#include <gtest/gtest.h>

#include "StandardTypes.h"
#include "common/Property.h"

namespace {

using namespace v::common;

std::shared_ptr<Property<int>> intProperty(const std::string& name, int value = 0) {
    return std::make_shared<Property<int>>(name, "", value);
}

// The cast is unchecked, so this may be called only on properties that hold an int.
int valueOf(const std::shared_ptr<PropertyBase>& p) {
    return std::static_pointer_cast<Property<int>>(p)->getValue();
}

// Collects the entries in iteration order, which lets one test compare the list and the map
// without knowing how either sorts.
template <typename C>
std::vector<std::shared_ptr<PropertyBase>> entries(const C& container) {
    std::vector<std::shared_ptr<PropertyBase>> result;
    for (const auto& e : container.getProperties()) result.push_back(e);
    return result;
}

// The behaviour both containers share, run for each.
template <typename C>
class ContainerTest : public ::testing::Test {
protected:
    // Type codes have to be registered before the tests build properties, because a property of an
    // unregistered type reports -1.
    void SetUp() override { brix::test::registerStandardTypes(); }
};
using ContainerTypes = ::testing::Types<PropertyList, PropertyMap>;
TYPED_TEST_SUITE(ContainerTest, ContainerTypes);

TYPED_TEST(ContainerTest, EmptyContainerFindsNothing) {
    TypeParam c;
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.erase("x"));
    EXPECT_EQ(c.findPropertyBase("x"), nullptr);
    EXPECT_FALSE(c.has(""));
}

TYPED_TEST(ContainerTest, FindsByNameOrUUIDAndEmptyKeyMatchesEmptyName) {
    TypeParam c;
    auto a = intProperty("a", 1);
    auto unnamed = intProperty("", 2);
    c.add(a);
    c.add(unnamed);
    EXPECT_EQ(c.findPropertyBase("a"), a);
    EXPECT_EQ(c.findPropertyBase(a->getUUID()), a);
    // An empty key is an ordinary name to look for, so it finds the unnamed property and not
    // merely the first entry.
    EXPECT_EQ(c.findPropertyBase(""), unnamed);
    EXPECT_EQ(c.findPropertyBase("A"), nullptr);  // exact, case-sensitive
    EXPECT_TRUE(c.has(unnamed->getUUID()));
    const TypeParam& constRef = c;
    EXPECT_EQ(constRef.findPropertyBase("a"), a);
}

// The first entry in iteration order that matches either way wins.
TYPED_TEST(ContainerTest, EarlierUUIDMatchBeatsLaterNameMatch) {
    TypeParam c;
    auto first = intProperty("first", 1);
    auto second = intProperty(first->getUUID(), 2);  // named like the other's UUID
    c.add(first);
    c.add(second);
    // The key matches one entry by identifier and the other by name. In the map either may come
    // first, depending on their addresses, so the expected winner is read from the container and
    // not assumed.
    auto ordered = entries(c);
    ASSERT_EQ(ordered.size(), 2u);
    const std::string key = first->getUUID();
    EXPECT_EQ(c.findPropertyBase(key), ordered[0]);
    EXPECT_TRUE(c.erase(key));
    // Removal stops after one match, although the remaining entry matches the same key.
    EXPECT_EQ(entries(c), std::vector<std::shared_ptr<PropertyBase>>{ordered[1]});
}

TYPED_TEST(ContainerTest, ListenersRunOnlyWhenAsked) {
    TypeParam c;
    std::vector<std::pair<TypeParam*, PropertyBase*>> heard;
    c.addChangedListener([&](TypeParam* container, PropertyBase* p) { heard.push_back({container, p}); });
    c.addChangedListener([&](TypeParam* container, PropertyBase* p) { heard.push_back({container, p}); });
    auto a = intProperty("a");
    c.insert(a);
    c.erase("a");
    c.add(a);
    c.clear();
    // Insert, erase, add and clear have all run by now without reaching a listener.
    EXPECT_TRUE(heard.empty());
    c.notifyListeners(a.get());
    c.propertyChangedListener(nullptr);
    // Two listeners times two explicit notifications gives four calls: the first pair carries the
    // property, the second pair null.
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[0], std::make_pair(&c, static_cast<PropertyBase*>(a.get())));
    EXPECT_EQ(heard[1], std::make_pair(&c, static_cast<PropertyBase*>(a.get())));
    EXPECT_EQ(heard[2].second, nullptr);
}

TYPED_TEST(ContainerTest, AssignmentCopiesEntriesButKeepsTargetListeners) {
    TypeParam source;
    source.add(intProperty("a", 1));
    TypeParam target;
    target.add(intProperty("old", 0));
    int heard = 0;
    target.addChangedListener([&](TypeParam*, PropertyBase*) { ++heard; });

    target = source;
    EXPECT_EQ(target.size(), 1u);
    EXPECT_TRUE(target.has("a"));
    EXPECT_FALSE(target.has("old"));
    // The copied entry keeps its name but gets its own identifier, so the source's identifier
    // finds nothing in the target.
    EXPECT_FALSE(target.has(source.findPropertyBase("a")->getUUID()));  // copies are new objects
    target.notifyListeners(nullptr);
    EXPECT_EQ(heard, 1);

    auto* self = &target;
    // Self-assignment has to keep the entry; clearing the target before reading the source would
    // lose it.
    target = *self;
    EXPECT_EQ(target.size(), 1u);
    EXPECT_EQ(valueOf(target.findPropertyBase("a")), 1);
}

TYPED_TEST(ContainerTest, SwapExchangesContentsOnly) {
    TypeParam left;
    TypeParam right;
    left.add(intProperty("l"));
    right.add(intProperty("r1"));
    right.add(intProperty("r2"));
    left.swap(right);
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(right.size(), 1u);
    EXPECT_TRUE(right.has("l"));
}

TEST(PropertyListTest, KeepsDuplicatesAndOrder) {
    brix::test::registerStandardTypes();
    PropertyList list;
    auto twice = intProperty("t", 1);
    auto other = intProperty("o", 2);
    EXPECT_TRUE(list.insert(twice));
    EXPECT_TRUE(list.add(other));
    EXPECT_TRUE(list.insert(twice));
    EXPECT_EQ(list.size(), 3u);
    // The list holds t, o, t before this call. Only the first t goes, which leaves o, t.
    EXPECT_TRUE(list.erase("t"));
    EXPECT_EQ(entries(list), (std::vector<std::shared_ptr<PropertyBase>>{other, twice}));
}

TEST(PropertyListTest, CopySharesValuesWithTheSource) {
    brix::test::registerStandardTypes();
    PropertyList source;
    auto a = intProperty("a", 1);
    source.add(a);
    PropertyList copy(source);
    auto copied = std::static_pointer_cast<Property<int>>(copy.findPropertyBase("a"));
    ASSERT_NE(copied, nullptr);
    // The copy is a separate property object, yet setting 5 through it shows in the source because
    // both point to the same stored value.
    EXPECT_NE(copied, a);
    copied->setValue(5);
    EXPECT_EQ(a->getValue(), 5);
}

TEST(PropertyMapTest, HoldsEachObjectOnceOrderedByAddress) {
    brix::test::registerStandardTypes();
    PropertyMap map;
    auto a = intProperty("same", 1);
    auto b = intProperty("same", 2);
    EXPECT_TRUE(map.insert(a));
    // The map rejects the same object, not the same name: b is accepted below although it is also
    // called "same".
    EXPECT_FALSE(map.insert(a));
    EXPECT_FALSE(map.add(a));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.add(b));
    EXPECT_EQ(map.size(), 2u);
    // The allocator decides which object has the lower address, so the expected first entry is
    // worked out at run time.
    auto lower = a.get() < b.get() ? a : b;
    EXPECT_EQ(map.findPropertyBase("same"), lower);
    EXPECT_EQ(entries(map).front(), lower);
}

TEST(PropertyMapTest, CopiesAreIndependentAndClonesShare) {
    brix::test::registerStandardTypes();
    PropertyMap map("settings");
    auto a = intProperty("a", 1);
    map.add(a);

    PropertyMap copy(map);
    // Both clone methods return a raw pointer that the caller owns.
    std::unique_ptr<PropertyMap> byValue(map.cloneByValue());
    std::unique_ptr<PropertyMap> byRef(map.clone());
    // Setting 2 and 3 through the copy and the value clone leaves the original at 1, whereas
    // setting 4 through the plain clone reaches it.
    std::static_pointer_cast<Property<int>>(copy.findPropertyBase("a"))->setValue(2);
    std::static_pointer_cast<Property<int>>(byValue->findPropertyBase("a"))->setValue(3);
    EXPECT_EQ(a->getValue(), 1);
    std::static_pointer_cast<Property<int>>(byRef->findPropertyBase("a"))->setValue(4);
    EXPECT_EQ(a->getValue(), 4);
    // Sharing a value does not mean sharing identity: the cloned entry has a new identifier.
    EXPECT_FALSE(byRef->has(a->getUUID()));
}

TEST(PropertyMapTest, PropertyOfMapClonesByValueThroughTheMapCopy) {
    brix::test::registerStandardTypes();
    auto inner = intProperty("x", 1);
    auto holder = std::make_shared<Property<PropertyMap>>("m", "", PropertyMap());
    // getValuePtr gives access to the stored map itself, so the entry is added to the property's
    // value and not to a temporary.
    holder->getValuePtr()->add(inner);
    EXPECT_EQ(holder->getType(), 0);

    std::shared_ptr<PropertyBase> copy(holder->cloneByValue());
    auto copiedMap = std::static_pointer_cast<Property<PropertyMap>>(copy)->getValuePtr();
    EXPECT_NE(copiedMap, holder->getValuePtr());
    // Cloning by value reaches through the nested map to the properties inside it, so writing 9
    // leaves the inner original at 1.
    std::static_pointer_cast<Property<int>>(copiedMap->findPropertyBase("x"))->setValue(9);
    EXPECT_EQ(inner->getValue(), 1);

    std::shared_ptr<PropertyBase> shared(holder->clone());
    EXPECT_EQ(std::static_pointer_cast<Property<PropertyMap>>(shared)->getValuePtr(), holder->getValuePtr());
}

}  // namespace
