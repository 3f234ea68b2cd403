#pragma once
// The one resolution of a global variable's name to the store that holds it,
// shared by the variable tasks, the script functions, the RPC service and
// the force controller's wait condition:
//   "count"          -> the project's store (FileSystem::getVariable), "count"
//   "count."         -> the project's store, "count." (a trailing point stays)
//   "weld.speed"     -> the store of plug-in domain "weld" (created when
//                       missing), "speed"
//   "weld.speed.max" -> the same; parts after the second are ignored
//   "weld..x"        -> domain "weld", "" (the empty part between the points)
//   ".speed"         -> no store (null: the domain name is empty)
//   ""               -> no store, inner name ""
// Threading: any thread; takes no lock of its own (the plug-in document
// locks itself while it looks a domain up or creates it).
#include <memory>
#include <string>

namespace rc::control {

class Variable;

std::shared_ptr<Variable> getVariablePtr(const std::string& name, std::string& innerName);

}  // namespace rc::control
