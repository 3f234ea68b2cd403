#pragma once
// Motion maxima of the external axes; element 3s+k is axis k of scheme s.
#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class MaxEAxisMotion {
public:
    MaxEAxisMotion() = default;
    MaxEAxisMotion(const MaxEAxisMotion&) = default;
    MaxEAxisMotion& operator=(const MaxEAxisMotion&) = default;

    // The kind of limit the planner fills first; the segments do not read it.
    v::mbl::Vector10 eAxisFirst;
    v::mbl::Vector10 eAxisMaxVel;
    v::mbl::Vector10 eAxisMaxAcc;
};

}  // namespace tpl
}  // namespace v
