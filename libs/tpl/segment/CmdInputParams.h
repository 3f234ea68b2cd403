#pragma once
// The motion command a segment receives every planning cycle. A plain value
// copied from the planner into its segment; no threading of its own.
#include <cstdint>

namespace v {
namespace tpl {

enum MotionCommand : int32_t {
    CMD_RUN = 0,
    CMD_PAUSE = 1,
    CMD_STOP = 2,
    CMD_RESUME = 3,
    // Replan the rest of the motion (new speed scale or limits).
    CMD_REPLAN = 4,
    // Pauses like CMD_PAUSE with the protective-stop ramp limits.
    CMD_PROTECTIVE_PAUSE = 5,
};

class CmdInputParams {
public:
    int32_t cmd = CMD_RUN;
};

}  // namespace tpl
}  // namespace v
