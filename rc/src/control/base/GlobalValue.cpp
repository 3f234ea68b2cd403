/*
 * Turns state and mode numbers into fixed texts through one bounds-checked look-up, so a number
 * outside its table reads no memory beyond it.
 */
#include "control/base/GlobalValue.h"

namespace rc::control {

namespace {
// count must match the table's length, being the only upper bound: with 3 entries, 2 gives the
// last, while 3 and -1 give "".
const char* nameIn(const char* const* table, int count, int value) {
    return (value >= 0 && value < count) ? table[value] : "";
}
}  // namespace

const char* robotStateName(int state) {
    static const char* const kNames[] = {"Start",   "Initialize", "Logout", "Login",
                                         "Poweroff", "Disable",   "Enable", "Update"};
    return nameIn(kNames, 8, state);
}

const char* programStateName(int state) {
    static const char* const kNames[] = {"Stopped", "Stopping", "Running",
                                         "Paused",  "Pausing",  "TaskRunning"};
    return nameIn(kNames, 6, state);
}

const char* safetyStateName(int state) {
    // Values 1 and 11 give a single blank, which differs from the empty text of an unknown value.
    static const char* const kNames[] = {"Init",   " ",     "Wait",  "Config", "Poweroff", "Run",
                                          "Recovery", "Stop2", "Stop1", "Stop0",  "Model",    " ",
                                          "Reduce", "BooT",  "Fail",  "Armboot"};
    return nameIn(kNames, 16, state);
}

const char* operationModeName(int mode) {
    static const char* const kNames[] = {"Manual", "Auto", "Remote"};
    return nameIn(kNames, 3, mode);
}

}  // namespace rc::control
