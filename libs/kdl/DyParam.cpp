/*
 * Hands out default records by value from function-local constants, which are ready by the first
 * call, even during static initialisation elsewhere.
 */
#include "kdl/DyParam.h"

namespace v {
namespace kdl {

FricCoe FricCoe::Zero() {
    static const FricCoe zero{};
    return zero;
}

JointDyParam JointDyParam::Zero() {
    static const JointDyParam zero{};
    return zero;
}

BalanceCylinder BalanceCylinder::Zero() {
    static const BalanceCylinder zero{};
    return zero;
}

LinkDyParam LinkDyParam::Zero() {
    static const LinkDyParam zero{};
    return zero;
}

}  // namespace kdl
}  // namespace v
