#pragma once
// Registers the 21 property value types in their start-up order (ids 0 to
// 20), once per test process. The value parsers live with the script code and
// are not needed by these tests.
#include <mutex>
#include <string>
#include <vector>

#include "common/Property.h"

namespace brix::test {

inline void registerStandardTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        using namespace v::common;
        registerType<PropertyMap>("PropertyMap");
        registerType<PropertyList>("PropertyList");
        registerType<std::string>("String");
        registerType<std::vector<std::string>>("StringList");
        registerType<double>("Double");
        registerType<std::vector<double>>("DoubleList");
        registerType<int>("Int");
        registerType<std::vector<int>>("IntList");
        registerType<bool>("Bool");
        registerType<std::vector<bool>>("BoolList");
        registerType<Pose3D>("Pose3D");
        registerType<std::vector<Pose3D>>("Pose3DList");
        registerType<Pose2D>("Pose2D");
        registerType<std::vector<Pose2D>>("Pose2DList");
        registerType<Vector<double, 3>>("Vector3D");
        registerType<Vector<double, 2>>("Vector2D");
        registerType<Vector<double, 4>>("Vector4D");
        registerType<std::vector<Vector<double, 3>>>("Vector3DList");
        registerType<std::vector<Vector<double, 2>>>("Vector2DList");
        registerType<std::vector<Vector<double, 4>>>("Vector4DList");
        registerType<RPY>("RPY");
    });
}

}  // namespace brix::test
