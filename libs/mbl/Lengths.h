#pragma once
// Length conversions of the maths library, beside the angle constants of
// Constants.h: the one place the whole program takes them from. Lengths are
// metres inside the planners and the kinematics; users and most documents
// give millimetres.

namespace v {
namespace mbl {

inline constexpr double m2mm = 1000.0;
inline constexpr double mm2m = 0.001;

}  // namespace mbl
}  // namespace v
