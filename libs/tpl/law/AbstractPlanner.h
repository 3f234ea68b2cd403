#pragma once
// Base of the one-axis motion-law planners and the jerk-limited one-axis
// computations shared by planners, trajectory segments and blends.
#include <cstdint>

#include "tpl/law/InterpInputParams.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/law/SingleMotionOutput.h"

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

// Bands of the double-S law. The planner-family form decides every boundary
// within 5e-12, ramps any velocity change and reports a zero length before
// anything else; the double-S planner of law 0 decides within 1e-7, brakes
// not at all for a change below 1e-6 and reports a zero length only for a
// request whose velocity change fits into no distance.
struct DoubleSTolerances {
    // Distance, limit, feasibility and discriminant band.
    double bound;
    // Smallest velocity change from vm to the end velocity that gets a
    // triangular braking part; smaller ones get none.
    double minBrakeChange;
    // A distance below 5e-12 is reported before the feasibility check.
    bool zeroLengthFirst;
};
constexpr DoubleSTolerances kDoubleSLawTolerances{5e-12, 0.0, true};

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
                           SingleInterpInput* interp,
                           DoubleSTolerances const& tol = kDoubleSLawTolerances);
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
    // Start and end states of a request (p0, p1, v0, v1, a0, a1) as the
    // interpolator receives them; the other entries keep their values.
    static void copyBoundaryStates(SingleMotionInput const& in, SingleInterpInput& interp);
    // The double-S velocity limit: a start less than 0.001 above vmax is
    // taken as the limit itself.
    static double doubleSVmax(SingleMotionInput const& in);
    // The double-S profile of a distance too short to move: no durations,
    // vlim = vm, alim_a = amax, alim_d = -amax, nothing remaining.
    static void restDoubleS(double vm, double amax, SingleMotionOutput& out);
    // What a double-S plan hands the interpolator: the boundary states with
    // ve as end velocity, amax and jmax.
    static void handDoubleS(SingleMotionInput const& in, double ve, SingleInterpInput& interp);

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
