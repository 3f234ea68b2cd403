#pragma once
// Shared steps of the tool-centre-point solvers: taught TCP poses back to
// flange poses, the TCP position from four touches of one point, and the
// spread of the touches around that point.
//
// Ownership and threading: as CalibrateBase.
#include "rtl/calibration/CalibrateBase.h"

namespace v {
namespace rtl {

class TCPCalibrateBase : public CalibrateBase {
public:
    // Status of calpos (and of the TCP solvers' execute) when the touch
    // poses do not determine the TCP: too little rotation between them, too
    // few poses, or a value that is not finite.
    static constexpr int kUndetermined = -1;
    // Smallest singular value of the stacked rotation differences that
    // still determines the TCP.
    static constexpr double kMinSingularValue = 1e-6;
    static constexpr int kTouchCount = 4;

    // Replaces the taught TCP pose m by m . B^-1, B being the tool bias: the
    // flange pose. Keeps B^-1.
    void toolToFlange(v::mbl::Matrix4& m);

    // TCP position in the flange frame from taught frames 0 to 3, by least
    // squares. Returns 0, or kUndetermined with the result pose and errors
    // zero.
    int calpos() override;

    // Distances of the four touched points (frames 0 to 3 with the computed
    // TCP) from their mean: maxError, minError, meanError.
    void calerr();

protected:
    // Taught frames 0..count-1 from the first count poses, converted to
    // flange frames. False when a pose or the tool bias is not finite.
    bool teach(const CalibPoses& poses, int count);
};

}  // namespace rtl
}  // namespace v
