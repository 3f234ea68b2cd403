/*
 * Estimates joint speed and acceleration by backward differences over a short history and holds
 * them to the model's limits. note advances that history, while check only reads it, so a
 * set-point that was checked counts for the next one only once it is noted.
 */
#include "control/motion/WeaveJointCheck.h"

#include <cstdio>

#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/model/JointMotionBreach.h"
#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"

namespace rc::control {

namespace {

constexpr std::uint32_t kCategory = 3;
constexpr std::uint32_t kNumber = 0;
constexpr std::size_t kDetailSize = 160;

}  // namespace

void WeaveJointCheck::note(const Joints& q) {
    for (std::size_t j = 0; j < q.size(); ++j) {
        // The rate needs the old last_, so it is taken before the next line overwrites it.
        lastRate_[j] = noted_ > 0 ? (q[j] - last_[j]) / cycle_ : 0.0;
        last_[j] = q[j];
    }
    // Stops at 2 because check only tells none, one and more apart.
    if (noted_ < 2) ++noted_;
}

int WeaveJointCheck::check(const RobotModel& model, const Joints& q) const {
    // What is not known yet holds nothing: a rate from one set-point, an
    // acceleration from two.
    constexpr double kFree = 0.0;
    Joints vel{}, acc{};
    for (std::size_t j = 0; j < q.size(); ++j) {
        vel[j] = noted_ > 0 ? (q[j] - last_[j]) / cycle_ : kFree;
        // With a 0.004 s cycle, a step from 0.100 to 0.104 rad is 1 rad/s; after a last rate of
        // 0.5 rad/s that is 125 rad/s².
        acc[j] = noted_ > 1 ? (vel[j] - lastRate_[j]) / cycle_ : kFree;
    }
    const JointMotionBreach b = JointMotionBreach::of(model, q, vel, acc);
    if (!b.breached()) return 0;
    if (b.kind == JointMotionBreach::Kind::kRange)
        return jointLimitRecord(JointRange::of(model), static_cast<int>(b.joint), b.value);
    char detail[kDetailSize];
    b.describe(kMover, detail, sizeof detail);
    char title[LanguageTable::kTextBufferSize];
    const RCError error(0, kCategory, kNumber, LanguageTable::translateInto(kTitle, title), detail, RCError::STOP,
                        true, true, "", 0, true);
    return static_cast<int>(error.code);
}

}  // namespace rc::control
