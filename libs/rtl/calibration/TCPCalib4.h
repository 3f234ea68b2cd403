#pragma once
// Tool-centre-point calibration from four touches of one fixed point with
// different orientations; the tool orientation is given (givenOrientation).
//
// Ownership and threading: as CalibrateBase.
#include "rtl/calibration/TCPCalibrateBase.h"

namespace v {
namespace rtl {

class TCPCalib4 : public TCPCalibrateBase {
public:
    // Uses the first four poses; o is not used. Returns 0 with the TCP, the
    // given orientation and the touch spread in the result, or
    // kUndetermined (result zero) when the poses do not determine the TCP,
    // fewer than four are given, or a pose, the tool bias or the given
    // orientation is not finite.
    int execute(const CalibPoses& poses, const OriType& o) override;
};

}  // namespace rtl
}  // namespace v
