#pragma once
// Motion maxima of the external axes.
#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class MaxEAxisMotion {
public:
    MaxEAxisMotion() = default;
    MaxEAxisMotion(const MaxEAxisMotion&) = default;
    MaxEAxisMotion& operator=(const MaxEAxisMotion&) = default;

    v::mbl::Vector10 eAxisMaxVel;
    v::mbl::Vector10 eAxisMaxAcc;
    v::mbl::Vector10 eAxisMaxJerk;
};

}  // namespace tpl
}  // namespace v
