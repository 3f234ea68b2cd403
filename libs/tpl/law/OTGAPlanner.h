#pragma once
// Jerk-limited one-axis law from an arbitrary start state (with start
// acceleration) to a target position, written in the double-S layout. When no
// such profile exists, or the one found would miss the target or break a
// limit, it plans law 7 instead: a lead (the start acceleration ramped to
// zero, or a full stop) followed by a double-S part, always within the given
// limits. Owned by its PlannerCompose (or a caller); one thread at a time; a
// plan never allocates.
#include <cstdint>

#include "tpl/law/AbstractPlanner.h"

namespace v {
namespace tpl {

namespace otga_error {
constexpr int32_t kConvertJerk = 0x10204310;
constexpr int32_t kTolerance = 0x10204311;
constexpr int32_t kJerkBelowTolerance = 0x10204312;
constexpr int32_t kSpeedAboveLimit = 0x10204313;
constexpr int32_t kAccelerationAboveLimit = 0x10204314;
constexpr int32_t kReversePosTrapNegTrap = 0x10204320;
constexpr int32_t kReversePosTrapNegTri = 0x10204321;
constexpr int32_t kReversePosTrapZeroNegTrap = 0x10204322;
constexpr int32_t kReversePosTrapZeroNegTri = 0x10204323;
constexpr int32_t kReversePosTriNegTrap = 0x10204324;
constexpr int32_t kReversePosTriNegTri = 0x10204325;
constexpr int32_t kReversePosTriZeroNegTrap = 0x10204326;
constexpr int32_t kReversePosTriZeroNegTri = 0x10204327;
constexpr int32_t kBracketOutside = 0x10204328;
constexpr int32_t kInvalidProfile = 0x10204329;
// No longer produced: the interrupt branch stops and starts again instead of
// steepening its ramp. Kept so that stored logs still decode.
constexpr int32_t kInterruptReverses = 0x1020432a;
// The start cannot keep the speed limit: dropping its acceleration at full
// jerk already carries the speed past vmax (result -6).
constexpr int32_t kStartBeyondLimits = 0x1020432b;
// Neither law-7 form reaches the end speed: from rest the distance left is too
// short for the speed change, or the end speed points away from the target
// (the result is this code).
constexpr int32_t kEndSpeedUnreachable = 0x1020432c;
}  // namespace otga_error

// Entries of the law-7 parameter block beyond the double-S part (0 to 9).
enum OtgaLeadEntry : int {
    OTGA_TOTAL = 10,      // duration of the whole law 7
    OTGA_LEAD_T = 11,     // first lead ramp: duration
    OTGA_LEAD_J = 12,     //   and jerk
    OTGA_HOLD_T = 13,     // hold at the lead's acceleration (a stop only)
    OTGA_RETURN_T = 14,   // ramp of that acceleration back to zero: duration
    OTGA_RETURN_J = 15,   //   and jerk
};

class OTGAPlanner : public AbstractPlanner {
public:
    // Input of one profile evaluation; each kind reads one parameter slot.
    struct OTGCalInput {
        double p0 = 0.0;
        double p1 = 0.0;
        double v0 = 0.0;
        double v1 = 0.0;
        double a0 = 0.0;
        double amax = 0.0;
        double jmax = 0.0;
        double valid = 1.0;
        double tHold = 0.0;
        double aPeakPos = 0.0;
        double aPeakNeg = 0.0;
        double vCruise = 0.0;
    };
    // Double-S view of one evaluated profile.
    struct OTGCalOutput {
        double tShift = 0.0;
        double dist = 0.0;
        double v0 = 0.0;
        double v1 = 0.0;
        double Tj1 = 0.0;
        double Ta = 0.0;
        double Tv = 0.0;
        double Tj2 = 0.0;
        double Td = 0.0;
        double T = 0.0;
        double vlim = 0.0;
        double alimA = 0.0;
        double alimD = 0.0;
        double posError = 0.0;
        int error = 0;
    };

    OTGAPlanner();
    ~OTGAPlanner() override = default;

    int execute() override;

    int Type4OTG(SingleMotionInput const& in, double eps, int* kind, SingleMotionOutput* out,
                 SingleInterpInput* interp);

    static int sgn4otg(double p0, double p1, double v0, double v1, double a0, double amax,
                       double jmax, double eps);
    int DTree4pos(double p0, double p1, double v0, double v1, double vmax, double a0,
                  double amax, double jmax, double eps, int& kind, int& mode, double& param);
    double pFunList(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                    double jmax, int kind);
    static int pLimList(double v0, double v1, double vmax, double a0, double amax, double jmax,
                        int kind, double& lo, double& hi);
    static double pErrMin(double v0, double v1, double a0, double amax, double jmax, int kind);
    double abkSearch(double lo, double hi, double eps, double p0, double p1, double v0,
                     double v1, double a0, double amax, double jmax, int kind);
    double pRltList(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                    double jmax, int kind, int valid, double& posError, double& dist,
                    double& v0virtual, double& v1out, SingleMotionOutput& out, bool& failed);

    double ds4PosTrapNegTrap(OTGCalInput const& in, OTGCalOutput& out);
    double ds4PosTrapNegTri(OTGCalInput const& in, OTGCalOutput& out);
    double ds4PosTriNegTrap(OTGCalInput const& in, OTGCalOutput& out);
    double ds4PosTriNegTri(OTGCalInput const& in, OTGCalOutput& out);
    double ds4PosTrapZeroNegTrap(OTGCalInput const& in, OTGCalOutput& out);
    double ds4PosTrapZeroNegTri(OTGCalInput const& in, OTGCalOutput& out);
    double ds4PosTriZeroNegTrap(OTGCalInput const& in, OTGCalOutput& out);
    double ds4PosTriZeroNegTri(OTGCalInput const& in, OTGCalOutput& out);
    int cvt2s(OTGCalInput const& in, OTGCalOutput& out);

protected:
    // Law 7, whichever of its two forms is shorter: the start acceleration
    // ramped to zero, then a double-S part; or the fastest stop, then a
    // double-S part from rest. Both keep the given limits. result is returned
    // on success, kEndSpeedUnreachable when neither form reaches the end.
    int interruptProfile(SingleMotionInput const& in, int result, SingleMotionOutput* out,
                         SingleInterpInput* interp);
    // True when the evaluated tree profile (scratch area and out) ends on the
    // target within the limits and never turns back, so that the double-S
    // interpolation can run it.
    bool treeProfileUsable(double d, double v0, double v1, double vmax, double amax, double posError,
                           SingleMotionOutput const& out) const;

    // What the double-S step of law 7 writes besides the profile it hands
    // back: kept across plans, so that a plan zeroes no fresh records for it.
    SingleMotionOutput doubleSOut_;
    SingleInterpInput doubleSInterp_;

    // Scratch of the last profile evaluation.
    double vPhase[6] = {};
    double dpPhase[7] = {};
    double dvPhase[7] = {};
    double tPhase[7] = {};
};

}  // namespace tpl
}  // namespace v
