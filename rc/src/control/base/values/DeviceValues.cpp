#include "control/base/values/DeviceValues.h"

namespace rc::control {

v::busdevice::BusControl* DeviceValues::s_buscontrol = nullptr;

}  // namespace rc::control
