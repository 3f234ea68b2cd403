#pragma once
// The mounting of the arm and the recipe of the port-2011 stream transport
// over RPC.
//
// setInstallation (the mounting angles about y, then about z, rad; only while
// the robot is powered off, else 6 with the "Task refused" record) runs a sequence of blocking tasks on the
// calling worker (2.2 s of waits, 2.4 s with a safety download, plus the
// tasks' own time): the mounting, the safety board's configuration mode, its
// configuration anew, the project's save; 4, or 6 at the first step that
// fails; 8 (the "Task refused" record) for another number of angles.
//
// changeRecipe writes the default stream recipe into the current project
// and switches the port-2011 transport to it: the switch's end state (4, 6
// when the transport refuses it), 6 when the file cannot be written.
//
// Stateless: the handler holds one and every connection thread calls it at
// once.
#include <cstdint>
#include <vector>

namespace rc::rpc {

class InstallRecipeRpc {
public:
    int32_t setInstallation(const std::vector<double>& installation) const;
    int32_t changeRecipe() const;
};

}  // namespace rc::rpc
