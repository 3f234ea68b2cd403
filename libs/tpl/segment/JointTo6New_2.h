#pragma once
// Joint move of the six-axis arm: the joint segment with its limits taken
// from the arm's joint tables, so that no joint and no external axis,
// moving at its ratio of the lead axis' speed and acceleration, exceeds its
// own maxima.
//
// Ownership and threading as JointToBaseNew.
#include "tpl/segment/JointToBaseNew.h"

namespace v {
namespace tpl {

class JointTo6New_2 : public JointToBaseNew {
public:
    // An end speed whose reachable value is more than this (deg/s) from the
    // asked one makes the law steeper than the joints' own.
    static constexpr double kMissedSpeed = 0.001;

    JointTo6New_2();
    ~JointTo6New_2() override = default;

    void calcMotionLawParam() override;
    void updateLeadingAxisPlanning() override;
};

}  // namespace tpl
}  // namespace v
