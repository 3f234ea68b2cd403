#pragma once
// Angle constants of the maths library. Angles are radians everywhere inside
// v::mbl; callers convert user degrees with deg2rad and rad2deg.

namespace v {
namespace mbl {

inline constexpr double PI = 3.141592653589793;
inline constexpr double PI_2 = 1.5707963267948966;
inline constexpr double PIx2 = 6.283185307179586;
inline constexpr double rad2deg = 57.29577951308232;
inline constexpr double deg2rad = 0.017453292519943295;

// A half and a whole turn in degrees, the unit of the angles a user sets and
// reads; the wraps and range checks of those angles use them.
inline constexpr double kHalfTurnDeg = 180.0;
inline constexpr double kFullTurnDeg = 360.0;

}  // namespace mbl
}  // namespace v
