#pragma once
// Base of the trajectory segments (only the limit records so far).
#include "tpl/segment/MaxCartMotion.h"
#include "tpl/segment/MaxEAxisMotion.h"
#include "tpl/segment/MaxJointMotion.h"

namespace v {
namespace tpl {

class TrajectoryBaseNew {
public:
    TrajectoryBaseNew() = default;
    TrajectoryBaseNew(const TrajectoryBaseNew&) = delete;
    TrajectoryBaseNew& operator=(const TrajectoryBaseNew&) = delete;
    virtual ~TrajectoryBaseNew() = default;

    virtual void setMaxMotionParams(const MaxJointMotion& joint, const MaxCartMotion& cart,
                                    const MaxEAxisMotion& eaxis);

    MaxJointMotion maxJointMotion;
    MaxCartMotion maxCartMotion;
    MaxEAxisMotion maxEAxisMotion;
};

}  // namespace tpl
}  // namespace v
