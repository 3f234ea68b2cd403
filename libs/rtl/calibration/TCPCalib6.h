#pragma once
// Tool-centre-point calibration from six poses: the TCP position from four
// touches of one fixed point (poses 1 to 4), the tool orientation from poses
// 4, 5 and 6, between which the robot moves the TCP along two directions
// without turning the tool; the OriType says which tool axes they define.
//
// Ownership and threading: as CalibrateBase.
#include "rtl/calibration/TCPCalibrateBase.h"

namespace v {
namespace rtl {

class TCPCalib6 : public TCPCalibrateBase {
public:
    static constexpr int kPoseCount = 6;

    // Returns 0 with the TCP and the tool orientation relative to the flange
    // in the result; kUndetermined (result zero) from the position solver,
    // also when fewer than six poses are given or one of the first four, or
    // the tool bias, is not finite; kOriRejected from the orientation
    // builder (result angles unchanged).
    int execute(const CalibPoses& poses, const OriType& o) override;
};

}  // namespace rtl
}  // namespace v
