#pragma once
// The typed controls of the bus devices (drives, safety, I/O and tool
// boards, external axes).
// Part of GlobalValue. The start-up sets s_buscontrol once, before any cycle
// or task runs, and never replaces it; until then it is null, and a user that
// finds it null treats the devices as not configured. The pointee is owned
// by the start-up for the life of the process.
namespace v::busdevice {
class BusControl;
}

namespace rc::control {

struct DeviceValues {
    static v::busdevice::BusControl* s_buscontrol;
};

}  // namespace rc::control
