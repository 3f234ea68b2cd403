#include "control/base/values/DeviceValues.h"

namespace rc::control {

v::busdevice::BusControl* DeviceValues::s_buscontrol = nullptr;
std::atomic<EcManager*> DeviceValues::s_ecmanager{nullptr};

}  // namespace rc::control
