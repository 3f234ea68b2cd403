/*
 * Builds per-joint bounds by starting at the hard bound and narrowing it with pairs read from the
 * model, then tests targets against them. The target check reads the range, looks for the first
 * joint outside and raises the record for that one; the narrowed range merges both sources joint
 * by joint.
 */
#include "control/model/JointRange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace {

constexpr const char* kMessage = "Single move error";
constexpr const char* kDetail = "Target joint position exceeds joint limit";
constexpr std::size_t kDetailSize = 256;

// Narrows [low, high] by a pair that means something.
void narrow(double& low, double& high, double pairLow, double pairHigh) {
    // The negated test also drops a pair holding a NaN. An unset pair 0, 0 leaves the hard bound
    // as it was, rather than pinning the joint at zero.
    if (!(pairLow < pairHigh)) return;
    low = std::max(low, pairLow);
    high = std::min(high, pairHigh);
}

}  // namespace

JointRange JointRange::of(const RobotModel& model) {
    JointRange r;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        double low = -kHardBound;
        double high = kHardBound;
        narrow(low, high, relaxedLoad(model.joints[j].posRange[0]), relaxedLoad(model.joints[j].posRange[1]));
        r.low[j] = low;
        r.high[j] = high;
    }
    return r;
}

JointRange JointRange::limitsInForce(const RobotModel& model) {
    JointRange r;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        double low = -kHardBound;
        double high = kHardBound;
        narrow(low, high, relaxedLoad(model.jointPosMin[j]), relaxedLoad(model.jointPosMax[j]));
        r.low[j] = low;
        r.high[j] = high;
    }
    return r;
}

JointRange JointRange::narrowedToLimitsInForce(const RobotModel& model) {
    JointRange range = of(model);
    const JointRange inForce = limitsInForce(model);
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        range.low[j] = std::max(range.low[j], inForce.low[j]);
        range.high[j] = std::min(range.high[j], inForce.high[j]);
        // Crossed bounds mean the two ranges are disjoint, and both collapse onto one point. Range
        // [-1, 1] with limits [2, 3] gives low 2, high 1, and the clamp yields 2; range [2, 3]
        // with limits [-1, 1] yields 1.
        if (range.low[j] > range.high[j])
            range.low[j] = range.high[j] = std::clamp(range.low[j], inForce.low[j], inForce.high[j]);
    }
    return range;
}

int JointRange::firstOutside(const double* q, std::size_t count) const {
    const std::size_t n = std::min<std::size_t>(count, kArmJoints);
    for (std::size_t j = 0; j < n; ++j) {
        // Written so that a value that is not a number is outside.
        if (!(q[j] >= low[j] && q[j] <= high[j])) return static_cast<int>(j);
    }
    return -1;
}

int jointLimitRecord(const JointRange& range, int joint, double value) {
    // Keeps the index into the bounds arrays valid whatever joint number is passed.
    const auto j = static_cast<std::size_t>(std::clamp(joint, 0, kArmJoints - 1));
    char detail[kDetailSize];
    LanguageTable::translateInto(kDetail, detail);
    const std::size_t used = std::strlen(detail);
    // The suffix goes in only if a character fits before the terminator; snprintf cuts a longer
    // one.
    if (used + 1 < sizeof detail) {
        std::snprintf(detail + used, sizeof detail - used, ",joint %d: %.4f rad not in [%.4f, %.4f]", joint + 1, value,
                      range.low[j], range.high[j]);
    }
    char message[LanguageTable::kTextBufferSize];
    const RCError error(0, JointRange::kCategory, JointRange::kNumber, LanguageTable::translateInto(kMessage, message),
                        detail, RCError::NONE, true, false, "", 0, true);
    return static_cast<int>(error.code);
}

bool jointTargetAdmitted(const RobotModel* model, const double* q, std::size_t count) {
    if (model == nullptr) return true;
    // One copy serves both check and record, so the bounds reported are those that refused the
    // target.
    const JointRange range = JointRange::of(*model);
    const int outside = range.firstOutside(q, count);
    if (outside < 0) return true;
    jointLimitRecord(range, outside, q[outside]);
    return false;
}

}  // namespace rc::control
