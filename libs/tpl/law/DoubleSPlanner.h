#pragma once
// Law 0: the seven-phase jerk-limited point-to-point profile between two
// velocities at zero acceleration, in the positive direction.
#include <cstdint>

#include "tpl/law/AbstractPlanner.h"

namespace v {
namespace tpl {

namespace double_s_error {
constexpr int32_t kMissingRecord = 0x10204111;
constexpr int32_t kInvalidInput = 0x10204110;
constexpr int32_t kTooShortTriangular = 0x10204120;
constexpr int32_t kTooShortTrapezoidal = 0x10204121;
constexpr int32_t kNoSolutionFullAcc = 0x10204122;
constexpr int32_t kReductionExhausted = 0x10204123;
constexpr int32_t kNoSolutionReducedAcc = 0x10204124;
constexpr int32_t kDecelerationOnlyFailed = 0x10204125;
constexpr int32_t kAccelerationOnlyFailed = 0x10204126;
// Warning: start and end coincide at rest, nothing to plan.
constexpr int32_t kZeroMotion = 0x10104130;
}  // namespace double_s_error

class DoubleSPlanner : public AbstractPlanner {
public:
    DoubleSPlanner();
    ~DoubleSPlanner() override = default;

    int execute() override;
};

}  // namespace tpl
}  // namespace v
