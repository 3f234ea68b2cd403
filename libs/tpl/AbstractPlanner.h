#pragma once
// Base of the one-axis motion-law planners and the jerk-limited one-axis
// computations shared by planners, trajectory segments and blends.
#include <cstdint>

#include "tpl/InterpInputParams.h"
#include "tpl/MotionInputParams.h"
#include "tpl/SingleMotionOutput.h"

namespace v {
namespace tpl {

// Motion-law result codes (trajectory error scheme, class 2, module 4).
namespace motion_law_error {
constexpr int32_t kInvalidInput = 0x10204010;
constexpr int32_t kZeroLength = 0x10204030;
constexpr int32_t kTooShortTriangular = 0x10204031;
constexpr int32_t kTooShortTrapezoidal = 0x10204032;
constexpr int32_t kNoSolutionFullAcc = 0x10204033;
constexpr int32_t kReductionExhausted = 0x10204034;
constexpr int32_t kNoSolutionReducedAcc = 0x10204035;
constexpr int32_t kDecelerationOnlyFailed = 0x10204036;
constexpr int32_t kAccelerationOnlyFailed = 0x10204037;
constexpr int32_t kMissingOutput = 0x10204038;
constexpr int32_t kStopTargetTooFast = 0x10204039;
}  // namespace motion_law_error

class AbstractPlanner {
public:
    AbstractPlanner();
    AbstractPlanner(const AbstractPlanner&) = delete;
    AbstractPlanner& operator=(const AbstractPlanner&) = delete;
    virtual ~AbstractPlanner();

    // Input zeroed (default cycle), output cleared but its law type kept,
    // interpolation input zeroed, error and axis 0.
    virtual void reset();
    // Plans from the stored input, stores the code in the error and returns it.
    virtual int execute() = 0;

    void setSingleMotionParam(SingleMotionInput const& in, unsigned axis);
    void getSingleMotionOutput(SingleMotionOutput* out) const;
    void getSingleInterpParam(SingleInterpInput* out) const;
    void getSinglePlannerType(MotionPlannerType* out) const;
    void getSinglePlannerError(int* out) const;

    // Seven-phase jerk-limited profile in the positive direction with zero
    // start and end acceleration.
    static int typeDoubleS(SingleMotionInput const& in, SingleMotionOutput* out,
                           SingleInterpInput* interp);
    // Jerk-limited stop (or slow-down to v1) from the current velocity and
    // acceleration, as a double-S profile whose acceleration part may lie in
    // the past.
    static int type4SStopOTG(SingleMotionInput const& in, double const& offsetDivisor,
                             SingleMotionOutput* out, SingleInterpInput* interp);
    static double v1AccCal4S(double const& L, double const& v0, double const& v1,
                             double const& amax, double const& jmax);
    static double v1DecCal4S(double const& L, double const& v0, double const& v1,
                             double const& amax, double const& jmax);
    static double v1DecCal4S_acc(double const& L, double const& v0, double const& v1,
                                 double const& a0, double const& amax, double const& jmax);
    static double chk4Traj(double const& L, double const& v0, double const& v1, double& amax,
                           double& jmax, bool& ok);
    static double chk4Traj_acc(double const& L, double const& v0, double const& v1,
                               double const& a0, double& amax, double& jmax, bool& ok);
    static int checkVmBasedResidueTrajLength(double const& L, double amax, double jmax,
                                             double& vm);

protected:
    // Held for the planner's life so that planning never allocates.
    SingleMotionInput input_;
    SingleMotionOutput output_;
    SingleInterpInput interp_;
    MotionPlannerType type_ = AUTO_OR_NONE;
    int32_t error_ = 0;
    uint32_t axis_ = 0;
};

}  // namespace tpl
}  // namespace v
