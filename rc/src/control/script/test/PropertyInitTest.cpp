/*
 * Checks that start-up registration ties each value type to a fixed number, a name and a parser
 * class, and that repeating it changes none of them. One table of expected rows is walked in two
 * passes, the second after a further registration. Each row is looked up by number and by name,
 * and both lookups must hand back the same parser object. A pass ends with a number and two names
 * outside the table, which must give an empty name or a null parser.
 */
#include "control/script/PropertyInit.h"

#include <typeindex>

#include <gtest/gtest.h>

#include "PropertyJson.h"

namespace {

using namespace v::common;
using namespace rc::control;

// The id is a literal and typeId is what the program reports, so a shifted registration order
// shows as a mismatch between the two.
struct Row {
    int id;
    const char* name;
    int typeId;  // what traitType gives for the row's value type
    std::type_index parserClass;
};

TEST(PropertyInitTest, EveryRowPairsTypeIdNameAndParser) {
    // The once-guard fills the table whichever test of the process runs first.
    brix::test::registerPropertyTypesOnce();
    // A second start-up registration changes no id and no parser.
    for (int pass = 1; pass <= 2; ++pass) {
        // Calls the registration directly, past the once-guard, so that it really runs again.
        if (pass == 2) registerPropertyTypes();
        SCOPED_TRACE("pass " + std::to_string(pass));
        const Row rows[] = {
            {0, "PropertyMap", traitType<PropertyMap>(), typeid(PropertyMapTypeParse)},
            {1, "PropertyList", traitType<PropertyList>(), typeid(PropertyListTypeParse)},
            {2, "String", traitType<std::string>(), typeid(StringTypeParse)},
            {3, "StringList", traitType<std::vector<std::string>>(), typeid(StringListTypeParse)},
            {4, "Double", traitType<double>(), typeid(DoubleTypeParse)},
            {5, "DoubleList", traitType<std::vector<double>>(), typeid(DoubleListTypeParse)},
            {6, "Int", traitType<int>(), typeid(IntTypeParse)},
            {7, "IntList", traitType<std::vector<int>>(), typeid(IntListTypeParse)},
            {8, "Bool", traitType<bool>(), typeid(BoolTypeParse)},
            {9, "BoolList", traitType<std::vector<bool>>(), typeid(BoolListTypeParse)},
            {10, "Pose3D", traitType<Pose3D>(), typeid(Pose3DTypeParse)},
            {11, "Pose3DList", traitType<std::vector<Pose3D>>(), typeid(Pose3DListTypeParse)},
            {12, "Pose2D", traitType<Pose2D>(), typeid(Pose2DTypeParse)},
            {13, "Pose2DList", traitType<std::vector<Pose2D>>(), typeid(Pose2DListTypeParse)},
            {14, "Vector3D", traitType<Vector<double, 3>>(), typeid(Vector3DTypeParse)},
            {15, "Vector2D", traitType<Vector<double, 2>>(), typeid(Vector2DTypeParse)},
            {16, "Vector4D", traitType<Vector<double, 4>>(), typeid(Vector4DTypeParse)},
            {17, "Vector3DList", traitType<std::vector<Vector<double, 3>>>(), typeid(Vector3DListTypeParse)},
            {18, "Vector2DList", traitType<std::vector<Vector<double, 2>>>(), typeid(Vector2DListTypeParse)},
            {19, "Vector4DList", traitType<std::vector<Vector<double, 4>>>(), typeid(Vector4DListTypeParse)},
            {20, "RPY", traitType<RPY>(), typeid(RPYTypeParse)},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.typeId, row.id);
            EXPECT_EQ(traitTypeName(row.id), row.name);
            auto byName = ValueFactory::getValueTypeParse(std::string(row.name));
            auto byId = ValueFactory::getValueTypeParse(row.id);
            // Must stop here on null, since the parser is dereferenced below.
            ASSERT_NE(byName, nullptr);
            EXPECT_EQ(byId, byName);
            // Through a reference to the object, typeid gives the class of the parser actually
            // registered, not that of its base.
            const auto& parser = *byName;
            EXPECT_EQ(std::type_index(typeid(parser)), row.parserClass);
        }
        EXPECT_EQ(traitPropertyType<Pose3D>(), 10);
        // The rows end at 20, so 21 is the first number without a type.
        EXPECT_EQ(traitTypeName(21), "");
        EXPECT_EQ(ValueFactory::getValueTypeParse(21), nullptr);
        // Names are matched by case: "RPY" is row 20, "rpy" is nothing.
        EXPECT_EQ(ValueFactory::getValueTypeParse(std::string("rpy")), nullptr);
        EXPECT_EQ(ValueFactory::getValueTypeParse(std::string("Float")), nullptr);
    }
}

}  // namespace
