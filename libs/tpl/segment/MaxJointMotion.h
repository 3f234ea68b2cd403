#pragma once
// Per-joint motion maxima of the arm.
#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class MaxJointMotion {
public:
    MaxJointMotion() = default;
    MaxJointMotion(const MaxJointMotion&) = default;
    MaxJointMotion& operator=(const MaxJointMotion&) = default;

    v::mbl::Vector10 maxVel;
    v::mbl::Vector10 maxAcc;
    v::mbl::Vector10 maxJerk;
    v::mbl::Vector10 maxDec;
};

}  // namespace tpl
}  // namespace v
