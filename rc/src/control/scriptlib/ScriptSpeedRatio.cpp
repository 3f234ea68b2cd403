#include "control/scriptlib/ScriptSpeedRatio.h"

namespace rc::control {

// The program run task, which resets the ratio, owns its definition; this
// weak one stands in where that task's library is not linked (the tests of
// this folder), and yields to it where it is.
__attribute__((weak)) std::atomic<double> script_radio{1.0};

}  // namespace rc::control
