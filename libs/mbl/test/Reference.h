#pragma once
// Independent reference constructions for the tests: elementary rotations and
// homogeneous transforms written out from their textbook definitions, without
// going through the library code under test.
#include <cmath>
#include <ostream>

#include "mbl/Matrix.h"

namespace mbltest {

using v::mbl::Matrix3;
using v::mbl::Matrix4;

inline Matrix3 rx(double t) {
    return Matrix3{1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t)};
}
inline Matrix3 ry(double t) {
    return Matrix3{std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)};
}
inline Matrix3 rz(double t) {
    return Matrix3{std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1};
}
inline Matrix3 rotAbout(char axis, double t) {
    return axis == 'X' ? rx(t) : axis == 'Y' ? ry(t) : rz(t);
}

inline Matrix4 hom(const Matrix3& r, double x = 0, double y = 0, double z = 0) {
    Matrix4 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    m(3, 3) = 1;
    return m;
}
inline Matrix4 trans(double x, double y, double z) { return hom(Matrix3::Identity(), x, y, z); }

}  // namespace mbltest

namespace v {
namespace mbl {
// Readable failure messages for matrices.
template <int R, int C>
void PrintTo(const Matrix<R, C>& m, std::ostream* os) {
    *os << "[";
    for (int i = 0; i < R; ++i) {
        for (int j = 0; j < C; ++j) *os << (j ? ", " : "") << m(i, j);
        *os << (i + 1 < R ? "; " : "");
    }
    *os << "]";
}
}  // namespace mbl
}  // namespace v
