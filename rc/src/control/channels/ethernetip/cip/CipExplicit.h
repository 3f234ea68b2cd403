#pragma once
// The explicit messages of the CIP stack: the message router that a
// SendRRData's unconnected data item reaches, and the objects it serves.
//
//   | class | object             | instances   | served                                        |
//   |-------|--------------------|-------------|-----------------------------------------------|
//   | 0x01  | Identity           | 1           | Get_Attributes_All (1-7); Get_Attribute_Single |
//   |       |                    |             | 1 vendor, 2 device type, 3 product code,      |
//   |       |                    |             | 4 revision, 5 status, 6 serial number,        |
//   |       |                    |             | 7 product name, 8 state                       |
//   | 0x04  | Assembly           | the stack's | Get_Attribute_Single 3 data, 4 size;          |
//   |       |                    |             | Set_Attribute_Single 3 data                   |
//   | 0x06  | Connection Manager | 1           | every service: serveConnectionManager         |
// Instance 0 of each (or no instance) is its class: Get_Attribute_Single
// 1 revision, 2 highest instance (not for the assemblies, whose numbers the
// application chooses). The connection manager's instance 1 has
// no attributes served (0x14). An assembly is addressed by instance or by
// connection point. Set of an assembly's data: refused with attribute not
// settable (0x0E) for an assembly a connection point produces or one
// without data (the heartbeats), with object state conflict (0x0C) while an
// open exclusive-owner connection consumes it, not enough / too much data
// (0x13 / 0x15) for another length; else the data are copied in and the
// application told (AfterAssemblyDataReceived, mode 1), as for cyclic data.
// A Get of a produced assembly asks the application for fresh data first
// (BeforeAssemblyDataSend).
//
// Refusals: unknown class 0x05 (path destination unknown), unknown
// instance 0x16 (object does not exist), unknown attribute 0x14, a service
// the object does not serve 0x08, a path we cannot read or one without a
// class 0x04 (path segment error), request data a Get does not take 0x15,
// a request without even a service 0x13 (not enough data; the reply's
// service byte is the reply bit alone).
//
// Identity status word: bit 0 owned (an I/O connection is open); bits 4-7
// the extended device status: 3 no I/O connection, 6 one at least in run
// mode, 7 connections open and all idle.
//
// Thread: the network-handler thread (the callbacks run there, the stack's
// mutex released).
#include <cstddef>
#include <cstdint>

#include "control/channels/ethernetip/cip/CipConnectionManager.h"

namespace rc::control::cip {

// One message router request in, its reply out: returns the reply's length
// in `reply` (room bytes; at least 4 + 2 for a status reply), 0 when room
// is too small for even that.
std::size_t serveExplicit(const std::uint8_t* request, std::size_t length, const ExplicitContext& context,
                          std::uint8_t* reply, std::size_t room);

// The identity object's status word (attribute 5, and the ListIdentity item).
std::uint16_t identityStatus();
// The identity object's state (attribute 8): 3, operational.
constexpr std::uint8_t kIdentityState = 3;

}  // namespace rc::control::cip
