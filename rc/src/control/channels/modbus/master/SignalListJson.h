#pragma once
// The "signal" list of one device in the Modbus documents (modbus.json for
// the TCP devices, modbus_rtu.json for the RS485 ports): one object per
// signal, in the device's order, with its name, address, slave, type,
// polling frequency and last value. Shared by both managers so that the two
// documents keep one layout.
#include <rapidjson/fwd.h>

namespace rc::control {

class MbMasterNodeFun;

// fwd.h declares the allocator without its default argument: named in full.
rapidjson::Value signalListJson(const MbMasterNodeFun& node, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& a);

}  // namespace rc::control
