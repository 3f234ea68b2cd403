#pragma once
// The virtual external-axis schemes: every external axis on the bus that no
// configured scheme holds gets a one-axis scheme of its own, so that the
// cycles, the motion controller and the enable tasks treat every external
// axis alike (a single axis outside every scheme can be jogged and enabled).
//
// rebuildVirtualEAxisSchemeList() rebuilds GlobalValue::s_virtual_eaxis_scheme
// from scratch, in bus order of the axes. The axis at index i of the bus
// control's external-axis list is in use when a configured scheme
// (GlobalValue::s_eaxis_scheme_vec) holds, in a slot below its axis count,
// an axis of the same name (byte for byte); only the schemes' current
// bindings decide, not their stored parameters. Each axis not in use gets:
//   name "virtual_" + axis name + "_scheme"; a copy of the bus's whole axis
//   list with slot 0 bound to i, slots 1 and 2 free; cycle time 0.004 s;
//   parameters type 1 for a rotary axis (its own type 1) else 0, axis_name
//   {name, "", ""}, base and DH rows zero, dof 1, install 0 (never carries
//   the robot), auto_enable false. A scheme that refuses its parameters (an
//   axis of another type) is still listed, without axes.
// The robot state's virtual commanded position of the scheme's place k is set
// to where the axis stands, so its commands start there.
//
// The robot state has room for kMaxVirtualSchemes virtual schemes; further
// axes outside the configured schemes get none (the process log says so
// once): every reader indexes the state's arrays by the list's places.
//
// Threading: runs on its caller's thread (the start-up's document load, the
// scheme-configuration tasks; one at a time) and ends by handing both lists
// to the cycles and the other readers whole (publishEAxisSchemeLists): no
// other thread reads the GlobalValue lists themselves.
//
// rebuildEAxisSchemeList(records) replaces GlobalValue::s_eaxis_scheme_vec
// with one configured scheme per record, in name order: built over the bus's
// external-axis list with cycle time 0.004 s, named, each slot bound to the
// bus axis of the record's axis name for that slot (a name not on the bus,
// or empty, leaves the slot free), then given the record. A refused record
// raises its own error and the scheme is still listed, without axes, so
// the list keeps the document's order; a record that names no axis (a
// scheme added but never set) is not given to its scheme, which stays as
// added, without an error. Without a bus control the list is
// emptied. Same threading as the virtual list; rebuild the virtual list
// afterwards.
#include <cstddef>
#include <map>
#include <string>

#include "common/CyclePeriods.h"
#include "control/model/EAxisScheme.h"

namespace rc::control {

constexpr std::size_t kMaxVirtualSchemes = 9;
// The solvers of every scheme's chain, configured or virtual, run on the arm cycle.
constexpr double kSchemeCycleTime = v::common::kArmCycle;

void rebuildVirtualEAxisSchemeList();
void rebuildEAxisSchemeList(const std::map<std::string, EAxisScheme::EAxisSchemeParam>& records);

}  // namespace rc::control
