/*
 * Reserves 64 characters for the tool's and three frames' names in one record.
 */
#include "control/model/RobotModel.h"

namespace rc::control {

void RobotModel::reserveNames(CoordinateRecord& record) {
    record.tool.coordinate.name.reserve(kNameRoom);
    for (v::rtl::Coordinate& c : record.coordinates) c.name.reserve(kNameRoom);
}

}  // namespace rc::control
