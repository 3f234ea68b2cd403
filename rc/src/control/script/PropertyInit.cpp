#include "control/script/PropertyInit.h"

#include <memory>

#include "common/TypeRegistry.h"
#include "common/ValueFactory.h"
#include "control/script/ValueTypeParse.h"

namespace rc {
namespace control {

namespace {

// One row: the type, then its parser. The type registry's lock is released
// before the factory's is taken, so the two never nest. A type registered
// already keeps its id and its parser: a second registration would give it
// a new id and leave the properties made before under the old one.
template <typename T, typename Parser>
void registerRow(const char* name) {
    if (v::common::traitType<T>() >= 0) {
        return;
    }
    v::common::registerType<T>(name);
    v::common::ValueFactory::registerValueTypeParse(name, std::make_shared<Parser>());
}

}  // namespace

void registerPropertyTypes() {
    using namespace v::common;
    registerRow<PropertyMap, PropertyMapTypeParse>("PropertyMap");
    registerRow<PropertyList, PropertyListTypeParse>("PropertyList");
    registerRow<std::string, StringTypeParse>("String");
    registerRow<std::vector<std::string>, StringListTypeParse>("StringList");
    registerRow<double, DoubleTypeParse>("Double");
    registerRow<std::vector<double>, DoubleListTypeParse>("DoubleList");
    registerRow<int, IntTypeParse>("Int");
    registerRow<std::vector<int>, IntListTypeParse>("IntList");
    registerRow<bool, BoolTypeParse>("Bool");
    registerRow<std::vector<bool>, BoolListTypeParse>("BoolList");
    registerRow<Pose3D, Pose3DTypeParse>("Pose3D");
    registerRow<std::vector<Pose3D>, Pose3DListTypeParse>("Pose3DList");
    registerRow<Pose2D, Pose2DTypeParse>("Pose2D");
    registerRow<std::vector<Pose2D>, Pose2DListTypeParse>("Pose2DList");
    registerRow<Vector<double, 3>, Vector3DTypeParse>("Vector3D");
    registerRow<Vector<double, 2>, Vector2DTypeParse>("Vector2D");
    registerRow<Vector<double, 4>, Vector4DTypeParse>("Vector4D");
    registerRow<std::vector<Vector<double, 3>>, Vector3DListTypeParse>("Vector3DList");
    registerRow<std::vector<Vector<double, 2>>, Vector2DListTypeParse>("Vector2DList");
    registerRow<std::vector<Vector<double, 4>>, Vector4DListTypeParse>("Vector4DList");
    registerRow<RPY, RPYTypeParse>("RPY");
}

}  // namespace control
}  // namespace rc
