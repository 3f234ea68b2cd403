#pragma once
// "switchSimulation" (7/3): switches the whole arm, joints and external
// axes, between driven and simulated. A simulated axis follows its own
// command and sends the drive nothing new, so the drive stays where it was.
//
// One run (the arm cycle):
//   1. a mode equal to the live record's simulation flag: Finished (4),
//      nothing to switch;
//   2. switching on needs the robot Enabled (robot state 6), any switch a
//      stopped program (program state 0): otherwise Error (6) with "Switch
//      simulation mode error" and nothing changes;
//   3. switching on saves the robot state's commands (joints and their
//      offsets, the Cartesian command pose and its offset, the external and
//      virtual external axes); switching off writes the saved set back, so
//      whatever the arm did in simulation is discarded and the commands
//      again start where the drives stand;
//   4. the motion command controller restarts from the (restored) state;
//   5. every joint, external and virtual external axis takes the mode;
//   6. the live record's simulation flag takes the mode; Finished.
// The saved set holds 3 schemes of 3 axes and 9 virtual schemes; further
// ones are neither saved nor restored.
//
// The enable and disable tasks each own one with mode false and run it
// themselves, on the arm cycle's thread, before they act.
//
// Ownership: created by name, by the RPC service or by its owning task.
// Threading: run on the arm cycle's thread only (the saved set is touched by
// that thread alone); no allocation, no lock.
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class SwitchSimulationTask
    : public TaskCopy<SwitchSimulationTask, TaskHelp<wireOf(TaskFamily::kMode), ModeKind::kSwitchSimulation>> {
public:
    std::string getDescribe() override;
    // "req" "mode": on only for the JSON literal true (false, a number or an
    // absent key mean off).
    void fromString(const std::string& text) override;
    void run(void* context) override;

    bool mode = false;  // true: simulation on
};

}  // namespace rc::control
