#pragma once
// The blend part of a move, handed by the planner to its segment with the
// move. A plain value; no threading of its own.
#include <cstdint>

namespace v {
namespace tpl {

class BlendInputParams {
public:
    // Handed with blendRadius to the planner's corner calculation; segments
    // only carry it.
    double blendSpec = 0.0;
    // mm; 0 = no blend.
    double blendRadius = 0.0;
    double blendRatio = 0.0;
    // Derived by the planner from the path types of this and the next move
    // (12 = joint-space corner).
    int32_t blendType = 0;
    int32_t blendLevel = 1;
    // Constant-speed move; for B-spline paths the speed arbiter's flag.
    bool speedFlag = false;
    // blendRadius > 0.
    bool blendEnabled = false;
    bool blendOption = false;
};

}  // namespace tpl
}  // namespace v
