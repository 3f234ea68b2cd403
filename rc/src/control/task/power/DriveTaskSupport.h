#pragma once
// What the enable and disable tasks share: the mode-switch subtask they make,
// the follow-up tasks for the external-axis schemes that follow the arm, and
// their description text.
//
// Ownership: nothing is kept here.
// Threading: newModeSwitch and describe run where tasks are made or listed
// (they allocate); submitSchemeFollowUps runs in the arm cycle at the end of
// a successful task (it may allocate for each task it submits).
#include <memory>
#include <string>

namespace rc::control {

class Task;

class DriveTaskSupport {
public:
    DriveTaskSupport() = delete;

    // The task that switches the robot out of simulation (requested mode 0,
    // run inline by its owner).
    static std::shared_ptr<Task> newModeSwitch();
    // For every external-axis scheme marked for automatic enabling: one
    // enable (enable = true) or disable scheme task, submitted internally
    // without waiting.
    static void submitSchemeFollowUps(bool enable);
    // "<name>:actual_joint_pos:" and the measured positions of joints 1 to 6
    // ("%f", comma separated, a blank after the sixth).
    static std::string describe(const char* name);
};

}  // namespace rc::control
