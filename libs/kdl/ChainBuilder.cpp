/*
 * Turns tables into serial arms: each row of the nominal and current DH tables, with the link,
 * joint, limit and twist entries of the same index, becomes one revolute segment. The six-axis
 * builders first test lengths and leave the chain without segments when one fails; the seven-axis
 * builders add their rows untested. The chain type is set either way, so the segment count tells a
 * caller whether rows went in.
 */
#include "kdl/ChainBuilder.h"

#include <cmath>

namespace v {
namespace kdl {

namespace {

constexpr double kMinLength = 0.001;

template <int N>
Vector4 rowOf(const mbl::Matrix<N, 4>& table, int i) {
    return Vector4{table(i, 0), table(i, 1), table(i, 2), table(i, 3)};
}

// links and joints must hold at least count entries, and count may not exceed N. Rows go in from
// the base outward, so segment k holds row k.
template <int N, typename Vec>
void addJoints(Chain& chain, int count, const mbl::Matrix<N, 4>& nominal,
               const mbl::Matrix<N, 4>& current, const LinkDyParam* links,
               const JointDyParam* joints, const Vec& limitsA, const Vec& limitsB,
               const Vec& nominalTwists, const Vec& currentTwists) {
    for (int i = 0; i < count; ++i) {
        const Joint joint(Joint::Revolute, limitsA[i], limitsB[i], joints[i]);
        chain.addSegment(Segment(rowOf(nominal, i), rowOf(current, i), Segment::DHModified, joint,
                                 links[i], nominalTwists[i], currentTwists[i]));
    }
}

// The sign does not matter: -0.3 passes, 0.0005 fails. A value that is not a number compares false
// and fails too.
bool longEnough(double x) { return std::fabs(x) >= kMinLength; }

}  // namespace

Chain TNV(const DHTable6& nominal, const DHTable6& current, const LinkDyParam* links,
          const JointDyParam* joints, const Vector6& limitsA, const Vector6& limitsB,
          const Vector6& nominalTwists, const Vector6& currentTwists) {
    Chain chain;
    // Tested in the current table, not the nominal one: d of rows 0, 1, 4 and 5, a of rows 2 and
    // 3.
    const bool ok = longEnough(current(0, 2)) && longEnough(current(1, 2)) &&
                    longEnough(current(2, 0)) && longEnough(current(3, 0)) &&
                    longEnough(current(4, 2)) && longEnough(current(5, 2));
    if (ok)
        addJoints(chain, 6, nominal, current, links, joints, limitsA, limitsB, nominalTwists,
                  currentTwists);
    chain.setChainType(Chain::SixAxis);
    return chain;
}

Chain TNV_Elbow(const DHTable6& nominal, const DHTable6& current, const LinkDyParam* links,
                const JointDyParam* joints, const Vector6& limitsA, const Vector6& limitsB,
                const Vector6& nominalTwists, const Vector6& currentTwists) {
    Chain chain;
    // Rows 3 to 5 are neither tested nor added, so a short length there does not empty this chain.
    const bool ok =
        longEnough(current(0, 2)) && longEnough(current(1, 2)) && longEnough(current(2, 0));
    if (ok)
        addJoints(chain, 3, nominal, current, links, joints, limitsA, limitsB, nominalTwists,
                  currentTwists);
    chain.setChainType(Chain::SixAxis);
    return chain;
}

Chain WKJ(const DHTable7& nominal, const DHTable7& current, const LinkDyParam* links,
          const JointDyParam* joints, const Vector7& limitsA, const Vector7& limitsB,
          const Vector7& nominalTwists, const Vector7& currentTwists) {
    Chain chain;
    addJoints(chain, 7, nominal, current, links, joints, limitsA, limitsB, nominalTwists,
              currentTwists);
    chain.setChainType(Chain::SevenAxis);
    return chain;
}

Chain WKJ_bias(const DHTable7& nominal, const DHTable7& current, const LinkDyParam* links,
               const JointDyParam* joints, const Vector7& limitsA, const Vector7& limitsB,
               const Vector7& nominalTwists, const Vector7& currentTwists,
               const Vector4& flangeToWrist) {
    Chain chain = WKJ(nominal, current, links, joints, limitsA, limitsB, nominalTwists,
                      currentTwists);
    // Replaces the SevenAxis type set by WKJ. The flange link is stored beside the segments, so
    // the chain still counts seven.
    chain.setChainType(Chain::SevenAxisBias);
    chain.setFlangeToWristLength(flangeToWrist);
    return chain;
}

}  // namespace kdl
}  // namespace v
