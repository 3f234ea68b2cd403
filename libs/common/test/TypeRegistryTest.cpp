#include "common/TypeRegistry.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "StandardTypes.h"

namespace {

using namespace v::common;

// Runs in a freshly started copy of the test program, in which nothing has
// registered a type yet.
TEST(TypeRegistryDeathTest, EmptyBeforeStartUpRegistration) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool empty = traitType<PropertyMap>() == -1 && traitType<int>() == -1 &&
                               traitType<RPY>() == -1 && traitPropertyType<Pose3D>() == -1 &&
                               traitTypeName(0).empty() && traitTypeName(20).empty();
            std::exit(empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TypeRegistryTest, StartUpOrderGivesTheTableIds) {
    brix::test::registerStandardTypes();
    EXPECT_EQ(traitType<PropertyMap>(), 0);
    EXPECT_EQ(traitType<PropertyList>(), 1);
    EXPECT_EQ(traitType<int>(), 6);
    EXPECT_EQ((traitType<Vector<double, 3>>()), 14);
    EXPECT_EQ((traitType<std::vector<Vector<double, 4>>>()), 19);
    EXPECT_EQ(traitType<RPY>(), 20);
    EXPECT_EQ(traitType<Pose3D>(), 10);
    EXPECT_EQ(traitPropertyType<Pose3D>(), 10);

    EXPECT_EQ(traitTypeName(0), "PropertyMap");
    EXPECT_EQ(traitTypeName(14), "Vector3D");
    EXPECT_EQ(traitTypeName(20), "RPY");
    EXPECT_EQ(traitTypeName(-1), "");
    EXPECT_EQ(traitTypeName(1000), "");
}

TEST(TypeRegistryTest, UnregisteredTypeStaysMinusOne) {
    brix::test::registerStandardTypes();
    EXPECT_EQ(traitType<float>(), -1);
    EXPECT_EQ(traitType<float>(), -1);
    EXPECT_EQ(traitTypeName(-1), "");
}

TEST(TypeRegistryTest, LaterRegistrationTakesTheNextId) {
    brix::test::registerStandardTypes();
    struct Extra {};
    const std::int32_t next = RegisterCount::id;
    EXPECT_GE(next, 21);
    registerType<Extra>("Extra");
    EXPECT_EQ(traitType<Extra>(), next);
    EXPECT_EQ(traitTypeName(next), "Extra");
    EXPECT_EQ(traitType<RPY>(), 20);  // earlier entries unchanged
}

}  // namespace
