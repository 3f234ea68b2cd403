#pragma once
// Process entry of the controller: main() calls processMain, which reads the
// command line, refuses a home directory that is missing or already served
// by another controller, installs the stop signals and runs ORO_main_impl
// (the start-up) with the component layer's exception reporting around it.
// Main thread only.

namespace rc::control {

// Exit statuses of processMain besides 0 and those of StartControl::run.
enum ProcessExit : int {
    kExitUsage = 2,    // unknown option, no home directory, or one that does not exist
    kExitRefused = 1,  // the home's lock is held by another controller or cannot be taken,
                       // or the home holds no system settings (StartControl::MissingSettings)
    kExitUncaught = -1,  // an exception ended the start-up (255 to the parent)
};

// The body of main: returns the process's exit status (or, after a stop
// that left a thread running, ends the process with it at once).
int processMain(int argc, char** argv);

// Flushes the file systems and runs the start-up object until the
// controller is stopped; returns StartControl::run's status.
int ORO_main_impl(int argc, char** argv);

}  // namespace rc::control
