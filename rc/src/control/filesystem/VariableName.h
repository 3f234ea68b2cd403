#pragma once
// The one resolution of a global variable's name to the store that holds it,
// shared by the variable tasks, the script functions, the RPC service and
// the force controller's wait condition:
//   "count"          -> the project's store (FileSystem::getVariable), "count"
//   "count."         -> the project's store, "count." (a trailing point stays)
//   "weld.speed"     -> the store of plug-in domain "weld", "speed"
//   "weld.speed.max" -> the same; parts after the second are ignored
//   "weld..x"        -> domain "weld", "" (the empty part between the points)
//   ".speed"         -> no store (null: the domain name is empty)
//   ""               -> no store, inner name ""
// Only a name that adds a variable creates a missing domain
// (getVariablePtr). A name that reads, changes or deletes a variable that
// must exist resolves through findVariablePtr, which leaves the plug-in
// document alone: a missing domain resolves to an empty store of its own,
// so the caller fails as for a domain without that variable. Else every
// name a peer tries would stay as an empty domain, in memory and, after the
// project save, in plugin_variable.json.
// Threading: any thread; takes no lock of its own (the plug-in document
// locks itself while it looks a domain up or creates it).
#include <memory>
#include <string>

namespace rc::control {

class Variable;

std::shared_ptr<Variable> getVariablePtr(const std::string& name, std::string& innerName);
std::shared_ptr<Variable> findVariablePtr(const std::string& name, std::string& innerName);

}  // namespace rc::control
