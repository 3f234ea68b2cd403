#pragma once
// Plain value records that typed properties can hold. They carry no unit and
// no behaviour; the code that fills them gives the numbers their meaning.
#include <cstddef>
#include <cstdint>

namespace v {
namespace common {

template <typename T, std::size_t N>
struct Vector;

template <>
struct Vector<double, 2> {
    double x = 0.0;
    double y = 0.0;
};

template <>
struct Vector<double, 3> {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

template <>
struct Vector<double, 4> {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double d = 0.0;
};

struct Pose2D {
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
};

struct Pose3D {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;
    std::int32_t type = 0;
    std::int32_t r_type = 1;
};

struct RPY {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    std::int32_t type = 0;
    std::int32_t r_type = 1;
};

}  // namespace common
}  // namespace v
