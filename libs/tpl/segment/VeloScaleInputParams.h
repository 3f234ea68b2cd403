#pragma once
// The speed ratios of the running move (1.0 = programmed speed). Owned by the
// planner, copied into its segment every cycle; no threading of its own.

namespace v {
namespace tpl {

class VeloScaleInputParams {
public:
    // User speed override.
    double userScale = 1.0;
    // Limit from the planner's look-ahead velocity prediction.
    double lookAheadScale = 1.0;
    // Protective-stop speed ratio (1 = no limit).
    double limitScale = 1.0;
    // Chosen by the speed arbiter for the next replan; segments scale their
    // speed limits with it.
    double targetScale = 1.0;
    // Ratio of the plan in force.
    double appliedScale = 1.0;
};

}  // namespace tpl
}  // namespace v
