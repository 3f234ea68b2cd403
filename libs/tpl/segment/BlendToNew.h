#pragma once
// Corner-blend decorator around the segment of the current move (only the
// limit hand-over so far).
#include "tpl/segment/TrajectoryBaseNew.h"

namespace v {
namespace tpl {

class BlendToNew : public TrajectoryBaseNew {
public:
    BlendToNew() = default;
    ~BlendToNew() override = default;

    // Keeps the limits and passes them on to the wrapped segment, if any.
    void setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                            const MaxEAxisMotion& eaxis) override;

    // The segment of the current move; borrowed, null when none.
    TrajectoryBaseNew* wrappedTraj = nullptr;
    // The last two values of the external-axis limits, kept apart.
    double eAxisMaxTail[2] = {};
};

}  // namespace tpl
}  // namespace v
