#pragma once
// The speed factors of the manual and automatic operation modes, live: the
// project's manual and automatic mode configuration ("jog_speed_scale",
// "global_speed_scale") copies them here at load and when the mode
// configuration task replaces it; the motion command controller reads them
// each planning step (MoveControlNew::parseTrajVeloScale): the planners'
// speed scale is the jog percentage / 100 times the jog factor while a jog
// runs, else the global percentage / 100 times the global factor, of the
// operation mode in force.
//
//   element   operation mode             initial value
//   0         manual (status block 0)    0.25 (both)
//   1         automatic and remote       1.0 (both)
//
// Threading: written by the file-system load and the file handler, read by
// the slow cycle; each factor is one atomic value, read and written whole.
#include <atomic>
#include <cstddef>

namespace rc::control {

struct ModeSpeedFactors {
    static constexpr std::size_t kModes = 2;
    static std::atomic<double> s_jog[kModes];
    static std::atomic<double> s_global[kModes];
};

}  // namespace rc::control
