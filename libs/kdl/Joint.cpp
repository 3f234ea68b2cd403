/*
 * Builds a joint, sorting its two limits.
 */
#include "kdl/Joint.h"

namespace v {
namespace kdl {

// Limits (-1, 2) and (2, -1) both give upper 2, lower -1.
Joint::Joint(JointType type, double limitA, double limitB, const JointDyParam& dyParam)
    : type(type),
      upperLimit(limitA > limitB ? limitA : limitB),
      lowerLimit(limitA > limitB ? limitB : limitA),
      dyParam(dyParam) {}

}  // namespace kdl
}  // namespace v
