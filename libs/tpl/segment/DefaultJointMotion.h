#pragma once
// Default per-joint motion values used where a command gives none.
#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class DefaultJointMotion {
public:
    DefaultJointMotion() = default;
    DefaultJointMotion(const DefaultJointMotion&) = default;
    DefaultJointMotion& operator=(const DefaultJointMotion&) = default;

    v::mbl::Vector10 defaultVel;
    v::mbl::Vector10 defaultAcc;
    v::mbl::Vector10 defaultJerk;
};

}  // namespace tpl
}  // namespace v
