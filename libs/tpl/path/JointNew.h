#pragma once
// Straight move between two joint vectors: way points 0 and 1 of the path
// record, ten joints. Only the result block carries the geometry (the joint
// segment reads it); the point and length queries keep the base zeros.
// Owned by the joint segment or its caller; one thread.
#include <cstdint>

#include "tpl/path/JointOutputParams.h"
#include "tpl/path/PathBaseNew.h"

namespace v {
namespace tpl {

namespace joint_path_error {
// Warning: no joint moves by kMinDelta or more; the segment treats the move
// as already done. The result block is filled all the same.
constexpr int32_t kNoMotion = 0x10102510;
}  // namespace joint_path_error

class JointNew : public PathBaseNew {
public:
    // Smallest joint displacement that counts as a move (deg or mm).
    static constexpr double kMinDelta = 0.001;

    JointNew();
    ~JointNew() override;

    int calParams() override;
    PathOutputParams* getResult() override;

    JointOutputParams* m_result;
};

}  // namespace tpl
}  // namespace v
