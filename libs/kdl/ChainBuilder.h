#pragma once
// Builders that turn the DH tables of an arm model into a chain.
// Lengths in metres, angles in radians. Rows are [a, alpha, d, theta0].
#include "kdl/Chain.h"
#include "kdl/DyParam.h"
#include "kdl/KdlTypes.h"

namespace v {
namespace kdl {

using DHTable6 = mbl::Matrix<6, 4>;
using DHTable7 = mbl::Matrix<7, 4>;

// Six-axis arm; an empty chain (type SixAxis) when one of the lengths the
// closed-form solution divides by or relies on is below 1 mm.
Chain TNV(const DHTable6& nominal, const DHTable6& current, const LinkDyParam* links,
          const JointDyParam* joints, const Vector6& limitsA, const Vector6& limitsB,
          const Vector6& nominalTwists, const Vector6& currentTwists);

// First three joints of the six-axis arm (the elbow chain).
Chain TNV_Elbow(const DHTable6& nominal, const DHTable6& current, const LinkDyParam* links,
                const JointDyParam* joints, const Vector6& limitsA, const Vector6& limitsB,
                const Vector6& nominalTwists, const Vector6& currentTwists);

// Seven-axis arm.
Chain WKJ(const DHTable7& nominal, const DHTable7& current, const LinkDyParam* links,
          const JointDyParam* joints, const Vector7& limitsA, const Vector7& limitsB,
          const Vector7& nominalTwists, const Vector7& currentTwists);

// Seven-axis arm ending in a fixed flange-to-wrist link.
Chain WKJ_bias(const DHTable7& nominal, const DHTable7& current, const LinkDyParam* links,
               const JointDyParam* joints, const Vector7& limitsA, const Vector7& limitsB,
               const Vector7& nominalTwists, const Vector7& currentTwists,
               const Vector4& flangeToWrist);

}  // namespace kdl
}  // namespace v
