#include "tpl/path/ArcOutputParams.h"

namespace v {
namespace tpl {

void ArcOutputParams::clear() {
    startPoint = v::mbl::Vector3();
    viaPoint = startPoint;
    endPoint = startPoint;
    center = startPoint;
    radius = 0.0;
    angle = 0.0;
    viaAngle = 0.0;
    angleDeg = 0.0;
    length = 0.0;
    halfLength = 0.0;
    viaLength = 0.0;
}

}  // namespace tpl
}  // namespace v
