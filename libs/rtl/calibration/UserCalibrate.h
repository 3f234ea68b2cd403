#pragma once
// User frame from three taught points: origin at the first, orientation from
// the directions first -> second and second -> third as the OriType says.
//
// Ownership and threading: as CalibrateBase.
#include "rtl/calibration/CalibrateBase.h"

namespace v {
namespace rtl {

class UserCalibrate : public CalibrateBase {
public:
    static constexpr int kPointCount = 3;

    // Uses the positions of the first three poses. Returns 0 with the frame
    // in the result (errors 0), or kOriRejected when fewer than three points
    // are given, two consecutive points are closer than 1 mm, the three lie
    // on one line, a coordinate is not finite, or o is outside 0..5.
    int execute(const CalibPoses& points, const OriType& o) override;
    // Nothing to solve for a user frame.
    int calpos() override { return 0; }
};

}  // namespace rtl
}  // namespace v
