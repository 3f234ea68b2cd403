/*
 * Solves the TCP from four touches by running teach, calpos and calerr in that order, since each
 * reads what the earlier ones stored, then puts the given angles into the result.
 */
#include "rtl/calibration/TCPCalib4.h"

#include <cmath>

namespace v {
namespace rtl {

int TCPCalib4::execute(const CalibPoses& poses, const OriType& /*o*/) {
    const bool givenFinite = std::isfinite(givenOrientation[0]) &&
                             std::isfinite(givenOrientation[1]) &&
                             std::isfinite(givenOrientation[2]);
    if (!givenFinite || !teach(poses, kTouchCount)) {
        clearResult();
        return kUndetermined;
    }
    const int status = calpos();
    if (status != 0) return status;
    calerr();
    setResultAngles(givenOrientation);
    return 0;
}

}  // namespace rtl
}  // namespace v
