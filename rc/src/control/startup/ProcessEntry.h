#pragma once
// Process entry of the controller: main() calls processMain, which runs
// ORO_main_impl (the start-up) with the component layer's exception
// reporting around it.

namespace rc::control {

// The body of main: returns the process's exit status (-1 when an exception
// ended the start-up).
int processMain(int argc, char** argv);

// Flushes the file systems and runs the start-up object; does not return
// while the controller lives.
int ORO_main_impl(int argc, char** argv);

}  // namespace rc::control
