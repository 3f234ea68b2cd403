#pragma once
// Online position law: a time-optimal jerk-limited move from an arbitrary
// current state (p0, v0, a0) to (p1, v1, 0) under vmax, amax and jmax,
// expressed as a double-S profile whose start lies t0 = a0/jmax in the past so
// that the double-S interpolation serves it unchanged.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tpl/law/OTGRecords.h"

namespace v {
namespace tpl {

// Pieces shared by the online position laws (this generator and the type-A
// planner), which use the same direction rule, ramp time and root search.
namespace detail {

// Duration of a ramp over the acceleration change dy at the jerk limit; -1
// when the jerk limit is (nearly) zero.
inline double otgRampTime(double dy, double jmax) {
    return std::fabs(jmax) < 1e-6 ? -1.0 : std::fabs(dy / jmax);
}

// Direction of the motion: -2 bad limits, the sign of a0 when it is not
// negligible, otherwise 1 when the distance covers the double-S speed change
// from v0 to v1, else 0.
inline int otgDirection(double p0, double p1, double v0, double v1, double a0, double amax, double jmax,
                        double tol) {
    if (amax < tol || jmax < tol) return -2;
    if (std::fabs(a0) >= tol) return a0 > 0.0 ? 1 : -1;
    const double m = std::fabs(v1 - v0);
    const double TjStar = std::sqrt(m / jmax);
    const double dmin = TjStar < amax / jmax ? TjStar * (v0 + v1) : (m / amax + amax / jmax) * (v0 + v1) / 2.0;
    return p1 - p0 >= dmin ? 1 : 0;
}

// Root of the position error e over [lo, hi]: bisection step, then a secant
// step towards the end of opposite sign (Illinois-scaled when it lands on the
// same side). root is -1 for bad arguments, -2 without a sign change, -3
// without convergence in 100 rounds; the result tells success apart, since a
// valid root of some kinds is negative.
template <class ErrorOf>
bool otgBracketSearch(ErrorOf e, double lo, double hi, double tol, double& root) {
    if (lo > hi || tol < 0.0) {
        root = -1.0;
        return false;
    }
    tol = std::min(tol, 1e-12);
    // The error is a pure function of the parameter: the ends of each round
    // are points the previous round evaluated, so their values carry over.
    double fl = e(lo), fh = e(hi);
    for (int it = 0; it < 100; ++it) {
        if (fl * fh > -tol) {
            if (fl * fh > tol) {
                root = -2.0;
                return false;
            }
            // One end is (almost) a root: take the one whose error is smaller,
            // whichever side the other end lies on.
            root = std::fabs(fl) <= std::fabs(fh) ? lo : hi;
            return true;
        }
        const double m = (lo + hi) / 2.0;
        const double fm = e(m);
        if (std::fabs(fm) < tol) {
            root = m;
            return true;
        }
        const bool highSide = fh * fm < 0.0;
        const double o = highSide ? hi : lo;
        const double fo = highSide ? fh : fl;
        if (fo == fm) {
            root = m;
            return true;
        }
        const double s = m - fm * (o - m) / (fo - fm);
        const double fs = e(s);
        if (std::fabs(fs) < 1e-14) {
            root = s;
            return true;
        }
        double first, fFirst, carried;
        if (fm * fs < 0.0) {
            first = m;
            fFirst = fm;
            carried = fm;
        } else {
            double scale = 1.0 - fs / fm;
            if (!(scale > 0.0)) scale = 0.5;
            first = o;
            fFirst = fo;
            carried = fo * scale;
        }
        if (std::fabs(s - first) <= tol) {
            root = std::fabs(carried) < std::fabs(fs) ? first : s;
            return true;
        }
        // As std::min and std::max order them (a NaN s leaves both at first).
        const bool sBelow = s < first, sAbove = first < s;
        lo = sBelow ? s : first;
        fl = sBelow ? fs : fFirst;
        hi = sAbove ? s : first;
        fh = sAbove ? fs : fFirst;
    }
    root = -3.0;
    return false;
}

}  // namespace detail

// Profile cases: acceleration part, optional cruise at vmax, deceleration.
enum OTGCase : int32_t {
    ds4PosTrapNegTrapCase = 0,
    ds4PosTrapNegTriCase = 1,
    ds4PosTriNegTrapCase = 2,
    ds4PosTriNegTriCase = 3,
    ds4PosTrapZeroNegTrapCase = 8,
    ds4PosTrapZeroNegTriCase = 9,
    ds4PosTriZeroNegTrapCase = 10,
    ds4PosTriZeroNegTriCase = 11,
};

// Common result of one case evaluated at its free variable.
struct OTGCalOutput {
    double t0 = 0.0;
    double disp = 0.0;  // from the virtual start to the end
    double vs = 0.0;    // velocity at the virtual start
    double ve = 0.0;
    double Tj1 = 0.0;
    double Ta = 0.0;
    double Tv = 0.0;
    double Tj2 = 0.0;
    double Td = 0.0;
    double T = 0.0;
    double vlim = 0.0;
    double alim_a = 0.0;
    double alim_d = 0.0;
    double err = 0.0;  // covered distance minus requested distance
    // 0 valid, 1 jmax not positive, 2 the velocity changes sign although v0
    // and v1 do not have opposite signs (or the case has no solution at x).
    int32_t status = 0;
};

// Phase data of a case: up to seven constant-jerk phases from the real
// start, each with its start acceleration, plus the double-S shape.
struct OTGPhaseData {
    static constexpr int kMaxPhases = 7;
    int32_t count = 0;
    double duration[kMaxPhases] = {};
    double acc[kMaxPhases] = {};
    double jerk[kMaxPhases] = {};
    double velocity[kMaxPhases + 1] = {};  // at the phase boundaries
    double distance[kMaxPhases] = {};
    double accPeak = 0.0;
    double accHold = 0.0;
    double cruise = 0.0;
    double decPeak = 0.0;
    double decHold = 0.0;
    double vlim = 0.0;
    double err = 0.0;
    int32_t direction = 0;  // 1 forward, -1 when the velocity changes sign
    bool solvable = true;
};

class OTGPlan {
public:
    OTGPlan() = default;

    // Plans; returns 1 on success, -1..-4 invalid input (status 1), -5 bracket
    // narrowing impossible (status 2), 0 with status 2 when the case failed,
    // -10/-11 the fallback that only returns the acceleration to zero.
    int Type4OTG(double p0, double p1, double v0, double v1, double vmax, double a0, double amax,
                 double jmax, double tol, int& caseOut, InterpInitParams& init, MotionOutputs& profile);
    // 1 forward, 0 backward (a0 ~ 0), -1 following a negative a0, -2 bad limits.
    int sgn4otg(double p0, double p1, double v0, double v1, double a0, double amax, double jmax,
                double tol) const;
    // Case decision. found: 1 x known, 2 x bounds the search, 0 search the
    // whole case bracket, -1 no case.
    int DTree4pos(double p0, double p1, double v0, double v1, double vmax, double a0, double amax,
                  double jmax, double tol, int& caseOut, int& found, double& x);
    // e(x) of cases 0 to 3; -10 for other cases.
    double pFunList(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                    double jmax, int caseNo);
    void pLimList(double v0, double v1, double vmax, double a0, double amax, double jmax, int caseNo,
                  double& lo, double& hi) const;
    // Free variable at which the covered distance is smallest (only for a
    // negative end velocity; 0 otherwise, -1/-2 when it does not exist).
    double pErrMin(double v0, double v1, double a0, double amax, double jmax, int caseNo) const;
    // Root of e over [lo, hi]; -1 bad arguments, -2 no sign change, -3 no
    // convergence.
    double abkSearch(int caseNo, double lo, double hi, double tol, double p0, double p1, double v0,
                     double v1, double a0, double amax, double jmax);
    // Evaluates the case at x (x = vmax for the cruise cases) and copies the
    // double-S form into the profile.
    void pRltList(double x, double p0, double p1, double v0, double v1, double a0, double amax, double jmax,
                  int caseNo, double vmax, double& err, double& disp, double& vs, double& ve,
                  MotionOutputs& profile, bool& failed);

    int ds4PosTrapNegTrap(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                          double jmax, OTGCalOutput& out);
    int ds4PosTrapNegTri(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                         double jmax, OTGCalOutput& out);
    int ds4PosTriNegTrap(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                         double jmax, OTGCalOutput& out);
    int ds4PosTriNegTri(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                        double jmax, OTGCalOutput& out);
    // Cruise cases: x is the cruise velocity vmax.
    int ds4PosTrapZeroNegTrap(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                              double jmax, OTGCalOutput& out);
    int ds4PosTrapZeroNegTri(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                             double jmax, OTGCalOutput& out);
    int ds4PosTriZeroNegTrap(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                             double jmax, OTGCalOutput& out);
    int ds4PosTriZeroNegTri(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                            double jmax, OTGCalOutput& out);
    // Phase data of a case into the common result; status 1 when jmax <= 0.
    int cvt2s(const OTGPhaseData& ph, double p0, double p1, double v0, double v1, double a0, double jmax,
              OTGCalOutput& out) const;

    int getStatus() const { return status; }
    const OTGPhaseData& getPhaseData() const { return phase; }

    // 0 success, 1 invalid input, 2 planning failure.
    int32_t status = 0;

private:
    int evaluateCase(int caseNo, double x, double p0, double p1, double v0, double v1, double a0,
                     double amax, double jmax, OTGCalOutput& out);
    bool searchRoot(int caseNo, double lo, double hi, double tol, double p0, double p1, double v0, double v1,
                    double a0, double amax, double jmax, double& root);

    OTGPhaseData phase;
};

}  // namespace tpl
}  // namespace v
