#pragma once
// The bus and the typed controls of its devices (drives, safety, I/O and
// tool boards, external axes).
// Part of GlobalValue. The start-up's document load sets s_ecmanager and
// then s_buscontrol once, before any cycle or task runs, and never replaces
// them while the controller runs; until then they are null, and a user that
// finds one null treats the bus or the devices as not configured. The
// pointees are owned by the start-up; it clears both pointers before it
// destroys them at the stop, after every thread that uses them has ended.
#include <atomic>

namespace v::busdevice {
class BusControl;
}

namespace rc::control {

class EcManager;

struct DeviceValues {
    static v::busdevice::BusControl* s_buscontrol;
    // The EtherCAT state manager (and through it the master wrapper).
    static std::atomic<EcManager*> s_ecmanager;
};

}  // namespace rc::control
