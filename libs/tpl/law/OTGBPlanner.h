#pragma once
// One-axis law for a start state outside the limits: brings the acceleration,
// then the velocity back within their limits by jerk-limited phases and
// reaches the target by a double-S profile from the state so obtained.
#include <cstdint>

#include "tpl/law/AbstractPlanner.h"

namespace v {
namespace tpl {

namespace otgb_error {
constexpr int32_t kAccelerationLimit = 0x10204210;
constexpr int32_t kJerkLimit = 0x10204211;
constexpr int32_t kPhasesPassTarget = 0x10204216;
constexpr int32_t kVelocityPhasePassesTarget = 0x10204217;
constexpr int32_t kRampPassesTarget = 0x10204218;
}  // namespace otgb_error

class OTGBPlanner : public AbstractPlanner {
public:
    OTGBPlanner();
    ~OTGBPlanner() override = default;

    void reset() override;
    int execute() override;

    int Type4SOTGB(SingleMotionInput const& in, SingleMotionOutput* out, SingleInterpInput* interp);
    int calculateParamsVelo(double v, double a, double j, SingleMotionOutput* out);
    static void calculateNextState(double const& jerk, double const& t, double const& p,
                                   double const& v, double const& a, double& pNext,
                                   double& vNext, double& aNext);
    static void calculateNextState(SingleMotionOutput const& prof, double const& p,
                                   double const& v, double const& a, double& pNext,
                                   double& vNext, double& aNext);

protected:
    double aStart = 0.0;
    double vStart = 0.0;
    double pStart = 0.0;
    double aLimit = 0.0;
    double vLimit = 0.0;
    double jLimit = 0.0;
    double pStartSaved = 0.0;
    int veloCase = 0;
};

}  // namespace tpl
}  // namespace v
