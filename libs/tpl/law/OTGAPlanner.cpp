#include "tpl/law/OTGAPlanner.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <type_traits>

#include "tpl/law/OTG.h"
#include "tpl/law/OTGAStop.h"

namespace v {
namespace tpl {

namespace {

// Profile kinds: positive part trapezoid/triangle, negative part
// trapezoid/triangle, with (8 and up) or without a cruise between them.
enum Kind : int {
    kPosTrapNegTrap = 0,
    kPosTrapNegTri = 1,
    kPosTriNegTrap = 2,
    kPosTriNegTri = 3,
    kPosTrapZeroNegTrap = 8,
    kPosTrapZeroNegTri = 9,
    kPosTriZeroNegTrap = 10,
    kPosTriZeroNegTri = 11,
};

// Tree modes: the parameter is exact, a point of negative error (bracket
// end), or the kind's whole interval has to be searched.
constexpr int kModeExact = 1;
constexpr int kModeBracket = 2;
constexpr int kModeSearch = 0;
constexpr int kModeNone = -1;

constexpr double kTreeTol = 1e-6;
// Phase-end velocities and phase durations may miss zero by rounding.
constexpr double kRoundingTol = 1e-9;
// A plan must end this close to its target (relative to 1 + the distance).
constexpr double kEndTolerance = 1e-9;
// Peaks may exceed a limit by rounding only.
constexpr double kLimitTolerance = 1e-9;

// A ramp between two accelerations at the jerk limit.
double rampTime(double from, double to, double jmax) { return detail::otgRampTime(from - to, jmax); }

int reverseCode(int kind) {
    switch (kind) {
        case kPosTrapNegTrap: return otga_error::kReversePosTrapNegTrap;
        case kPosTrapNegTri: return otga_error::kReversePosTrapNegTri;
        case kPosTriNegTrap: return otga_error::kReversePosTriNegTrap;
        case kPosTriNegTri: return otga_error::kReversePosTriNegTri;
        case kPosTrapZeroNegTrap: return otga_error::kReversePosTrapZeroNegTrap;
        case kPosTrapZeroNegTri: return otga_error::kReversePosTrapZeroNegTri;
        case kPosTriZeroNegTrap: return otga_error::kReversePosTriZeroNegTrap;
        default: return otga_error::kReversePosTriZeroNegTri;
    }
}

double sgnOf(double x) { return x < 0.0 ? -1.0 : 1.0; }

}  // namespace

OTGAPlanner::OTGAPlanner() {
    type_ = OTGA;
    output_.type = OTGA;
    error_ = 0;
}

int OTGAPlanner::execute() {
    type_ = OTGA;
    output_.type = OTGA;
    int kind = 0;
    return Type4OTG(input_, 1e-7, &kind, &output_, &interp_);
}

// ---------------------------------------------------------------------------
// Profile evaluation

namespace {

// Phase durations of one kind at parameter x; the holds (and the cruise of
// kinds 8 to 11, computed later) follow from the velocity balance. Returns
// false when a kind-3 triangle would have to shed a negative velocity.
bool phaseTimes(int kind, OTGAPlanner::OTGCalInput const& in, double x, bool clampShed, double t[7]) {
    const double v0 = in.v0, v1 = in.v1, a0 = in.a0, A = in.amax, j = in.jmax;
    const double h = a0 * a0 / 2.0;
    for (int i = 0; i < 7; ++i) t[i] = 0.0;
    const bool posTrap = kind == kPosTrapNegTrap || kind == kPosTrapNegTri || kind == kPosTrapZeroNegTrap ||
                         kind == kPosTrapZeroNegTri;
    const bool negTrap = kind == kPosTrapNegTrap || kind == kPosTriNegTrap || kind == kPosTrapZeroNegTrap ||
                         kind == kPosTriZeroNegTrap;
    const bool cruise = kind >= kPosTrapZeroNegTrap;
    // Peak velocity at the end of the positive part.
    double vPeak = 0.0;
    if (cruise) {
        vPeak = x;
        if (posTrap) {
            t[0] = rampTime(a0, A, j);
            t[1] = (x - v0 - A * A / j + h / j) / A;
            t[2] = rampTime(A, 0.0, j);
        } else {
            const double q = std::sqrt(std::max((x - v0) * j + h, 0.0));
            t[0] = rampTime(a0, q, j);
            t[2] = rampTime(q, 0.0, j);
        }
    } else if (kind == kPosTrapNegTrap) {
        t[0] = rampTime(a0, A, j);
        t[1] = x;
        t[2] = rampTime(A, 0.0, j);
        vPeak = v0 + A * A / j - h / j + A * x;
    } else if (kind == kPosTrapNegTri) {
        const double b = -x;
        vPeak = v1 + b * b / j;
        t[0] = rampTime(a0, A, j);
        t[1] = (vPeak - v0 - A * A / j + h / j) / A;
        t[2] = rampTime(A, 0.0, j);
        t[4] = rampTime(0.0, x, j);
        t[6] = t[4];
        return true;
    } else {
        t[0] = rampTime(a0, x, j);
        t[2] = rampTime(x, 0.0, j);
        vPeak = v0 + x * x / j - h / j;
    }
    if (negTrap) {
        t[4] = rampTime(0.0, -A, j);
        t[5] = (vPeak - v1 - A * A / j) / A;
        t[6] = t[4];
    } else {
        double shed = vPeak - v1;
        if (shed < 0.0) {
            if (!clampShed && shed < -1e-7) return false;
            shed = 0.0;
        }
        const double b = std::sqrt(shed * j);
        t[4] = rampTime(0.0, -b, j);
        t[6] = t[4];
    }
    return true;
}

// Motion state between phases.
struct PhaseState {
    double p, v, a;
};

// Integrates phases from to 6 of t from state s into the scratch area and
// returns the displacement; atCruise, when given, takes the state where the
// cruise (phase 3) begins, from which a cruise of another length is
// integrated again.
double integratePhases(const double t[7], int from, PhaseState s, double j, double* tPhase, double* dvPhase,
                       double* dpPhase, double* vPhase, PhaseState* atCruise = nullptr) {
    static constexpr double kJerkSign[7] = {1.0, 0.0, -1.0, 0.0, -1.0, 0.0, 1.0};
    double p = s.p, v = s.v, a = s.a;
    for (int i = from; i < 7; ++i) {
        if (i == 3 && atCruise != nullptr) *atCruise = PhaseState{p, v, a};
        const double dt = t[i], jk = kJerkSign[i] * j;
        const double dp = v * dt + a * dt * dt / 2.0 + jk * dt * dt * dt / 6.0;
        const double dv = a * dt + jk * dt * dt / 2.0;
        tPhase[i] = dt;
        dpPhase[i] = dp;
        dvPhase[i] = dv;
        p += dp;
        v += dv;
        a += jk * dt;
        if (i < 6) vPhase[i] = v;
    }
    return p;
}

// The position error of kinds 0 to 3 (the displacement of their seven
// phases minus the distance) for one set of boundary values and limits, as
// the tree and the search evaluate it many times per plan. The phase times
// are those of phaseTimes (with the shed clamped), each phase integrated at
// the jerk integratePhases gives it; what every evaluation shares (the
// reciprocals of jmax and amax, the speed gains of the full ramps) is
// computed once, so that an evaluation needs no division. The phases a kind
// leaves empty (the cruise, a triangle's hold) add nothing and are skipped.
// Below a jerk limit of 1e-6 the ramps have no duration to compute (-1):
// usable is false and the phase-by-phase evaluation answers.
class PositionError {
public:
    PositionError(double d, double v0, double v1, double a0, double amax, double jmax)
        : d_(d), v0_(v0), v1_(v1), a0_(a0), A_(amax), j_(jmax), j6_(jmax * (1.0 / 6.0)), ij_(1.0 / jmax),
          iA_(1.0 / amax), hj_(a0 * a0 * 0.5 * ij_), AAj_(amax * amax * ij_), rampA_(std::fabs(amax * ij_)),
          rampA0_(std::fabs((a0 - amax) * ij_)), usable(std::fabs(jmax) >= 1e-6) {}

    double operator()(int kind, double x) const {
        switch (kind) {
            case kPosTrapNegTrap: return at<kPosTrapNegTrap>(x);
            case kPosTrapNegTri: return at<kPosTrapNegTri>(x);
            case kPosTriNegTrap: return at<kPosTriNegTrap>(x);
            default: return at<kPosTriNegTri>(x);
        }
    }

    // The error of kind K at x; where the kind is known where it is called
    // (every round of a search, most steps of the tree), the evaluation is
    // compiled into the caller, without the choice of kind.
    template <int K>
    __attribute__((always_inline)) inline double at(double x) const;

private:
    struct Motion {
        double p, v, a;
        void ramp(double dt, double j6) {
            p += dt * (v + dt * (a * 0.5 + dt * j6));
            v += dt * (a + dt * (3.0 * j6));
            a += dt * (6.0 * j6);
        }
        void hold(double dt) {
            p += dt * (v + dt * a * 0.5);
            v += dt * a;
        }
    };

    double d_, v0_, v1_, a0_, A_, j_, j6_, ij_, iA_, hj_, AAj_, rampA_, rampA0_;

public:
    const bool usable;
};

template <int K>
inline double PositionError::at(double x) const {
    Motion m{0.0, v0_, a0_};
    double t4;
    if (K == kPosTrapNegTrap || K == kPosTrapNegTri) {
        m.ramp(rampA0_, j6_);
        if (K == kPosTrapNegTrap) {
            m.hold(x);
        } else {
            m.hold((v1_ + x * x * ij_ - v0_ - AAj_ + hj_) * iA_);
        }
        m.ramp(rampA_, -j6_);
        t4 = K == kPosTrapNegTrap ? rampA_ : std::fabs(x * ij_);
    } else {
        m.ramp(std::fabs((a0_ - x) * ij_), j6_);
        m.ramp(std::fabs(x * ij_), -j6_);
        t4 = rampA_;
    }
    if (K == kPosTrapNegTrap || K == kPosTriNegTrap) {
        const double vPeak = K == kPosTrapNegTrap ? v0_ + AAj_ - hj_ + A_ * x : v0_ + x * x * ij_ - hj_;
        m.ramp(t4, -j6_);
        m.hold((vPeak - v1_ - AAj_) * iA_);
    } else if (K == kPosTriNegTri) {
        const double shed = std::max(v0_ + x * x * ij_ - hj_ - v1_, 0.0);
        t4 = std::sqrt(shed * j_) * ij_;
        m.ramp(t4, -j6_);
    } else {
        m.ramp(t4, -j6_);
    }
    m.ramp(t4, j6_);
    return m.p - d_;
}

// What the root search over [lo, hi] (otgBracketSearch) ends with, told
// from the interval ends alone: 0 a root in [lo, hi] (each round keeps a
// sign change and at least halves the interval, so it converges within its
// 100 rounds while the interval is below 2^100 times its tolerance), -1 no
// interval, -2 no sign change; 1 when that cannot be told (a kind without
// a closed form, a value that is not finite, a vast interval).
int searchOutcome(double lo, double hi, double eps, int kind, PositionError const& e) {
    if (lo > hi || eps < 0.0) return -1;
    const double tol = std::min(eps, 1e-12);
    if (!e.usable || kind < 0 || kind > 3 || !(hi - lo <= tol * 0x1p90)) return 1;
    const double fl = e(kind, lo), fh = e(kind, hi);
    if (!std::isfinite(fl) || !std::isfinite(fh)) return 1;
    return fl * fh > tol ? -2 : 0;
}

// Upper end of kind 3's parameter: its first peak reaches amax, its braking
// triangle reaches amax or its peak velocity reaches vmax, whichever comes
// first.
double triangleKindEnd(double v0, double v1, double vmax, double a0, double amax, double jmax) {
    const double h = a0 * a0 / 2.0;
    return std::min({amax, std::sqrt(std::max(amax * amax + h + (v1 - v0) * jmax, 0.0)),
                     std::sqrt(std::max((vmax - v0) * jmax + h, 0.0))});
}

// Parameter slot each kind reads.
template <class Input>
auto& kindSlot(int kind, Input& in) {
    switch (kind) {
        case kPosTrapNegTrap: return in.tHold;
        case kPosTrapNegTri: return in.aPeakNeg;
        case kPosTriNegTrap:
        case kPosTriNegTri: return in.aPeakPos;
        default: return in.vCruise;
    }
}

using Evaluation = double (OTGAPlanner::*)(OTGAPlanner::OTGCalInput const&, OTGAPlanner::OTGCalOutput&);

Evaluation evaluationOf(int kind) {
    switch (kind) {
        case kPosTrapNegTrap: return &OTGAPlanner::ds4PosTrapNegTrap;
        case kPosTrapNegTri: return &OTGAPlanner::ds4PosTrapNegTri;
        case kPosTriNegTrap: return &OTGAPlanner::ds4PosTriNegTrap;
        case kPosTriNegTri: return &OTGAPlanner::ds4PosTriNegTri;
        case kPosTrapZeroNegTrap: return &OTGAPlanner::ds4PosTrapZeroNegTrap;
        case kPosTrapZeroNegTri: return &OTGAPlanner::ds4PosTrapZeroNegTri;
        case kPosTriZeroNegTrap: return &OTGAPlanner::ds4PosTriZeroNegTrap;
        case kPosTriZeroNegTri: return &OTGAPlanner::ds4PosTriZeroNegTri;
        default: return nullptr;
    }
}

// Shared body of the eight evaluations.
double evaluateKind(OTGAPlanner& self, int kind, OTGAPlanner::OTGCalInput const& in, OTGAPlanner::OTGCalOutput& out,
                    double* tPhase, double* dvPhase, double* dpPhase, double* vPhase) {
    out = OTGAPlanner::OTGCalOutput();
    double t[7];
    if (!phaseTimes(kind, in, kindSlot(kind, in), false, t)) {
        out.error = reverseCode(kind);
        out.posError = -1.0;
        return -1.0;
    }
    const double d = in.p1 - in.p0;
    PhaseState atCruise{};
    double disp = integratePhases(t, 0, PhaseState{0.0, in.v0, in.a0}, in.jmax, tPhase, dvPhase, dpPhase, vPhase,
                                  &atCruise);
    double result = disp - d;
    if (kind >= kPosTrapZeroNegTrap) {
        // The cruise takes whatever length the other phases leave; the
        // phases before it stay as they are.
        const double vc = in.vCruise;
        t[3] = std::fabs(vc) > 0.0 ? (d - disp) / vc : -1.0;
        disp = integratePhases(t, 3, atCruise, in.jmax, tPhase, dvPhase, dpPhase, vPhase);
        result = 0.0;
    }
    out.posError = disp - d;
    if (self.cvt2s(in, out) != 0) return result;

    // A profile that reverses the motion (or has a negative phase) cannot be
    // run by the double-S evaluation.
    bool bad = false;
    for (int i = 0; i < 7; ++i) bad = bad || tPhase[i] < -kRoundingTol;
    if (in.v0 * in.v1 >= 0.0) {
        const double s = sgnOf(in.v0);
        for (int i = 0; i < 6; ++i) bad = bad || s * vPhase[i] < -kRoundingTol;
    }
    if (bad) out.error = reverseCode(kind);
    return result;
}

}  // namespace

double OTGAPlanner::ds4PosTrapNegTrap(OTGCalInput const& in, OTGCalOutput& out) {
    return evaluateKind(*this, kPosTrapNegTrap, in, out, tPhase, dvPhase, dpPhase, vPhase);
}
double OTGAPlanner::ds4PosTrapNegTri(OTGCalInput const& in, OTGCalOutput& out) {
    return evaluateKind(*this, kPosTrapNegTri, in, out, tPhase, dvPhase, dpPhase, vPhase);
}
double OTGAPlanner::ds4PosTriNegTrap(OTGCalInput const& in, OTGCalOutput& out) {
    return evaluateKind(*this, kPosTriNegTrap, in, out, tPhase, dvPhase, dpPhase, vPhase);
}
double OTGAPlanner::ds4PosTriNegTri(OTGCalInput const& in, OTGCalOutput& out) {
    return evaluateKind(*this, kPosTriNegTri, in, out, tPhase, dvPhase, dpPhase, vPhase);
}
double OTGAPlanner::ds4PosTrapZeroNegTrap(OTGCalInput const& in, OTGCalOutput& out) {
    return evaluateKind(*this, kPosTrapZeroNegTrap, in, out, tPhase, dvPhase, dpPhase, vPhase);
}
double OTGAPlanner::ds4PosTrapZeroNegTri(OTGCalInput const& in, OTGCalOutput& out) {
    return evaluateKind(*this, kPosTrapZeroNegTri, in, out, tPhase, dvPhase, dpPhase, vPhase);
}
double OTGAPlanner::ds4PosTriZeroNegTrap(OTGCalInput const& in, OTGCalOutput& out) {
    return evaluateKind(*this, kPosTriZeroNegTrap, in, out, tPhase, dvPhase, dpPhase, vPhase);
}
double OTGAPlanner::ds4PosTriZeroNegTri(OTGCalInput const& in, OTGCalOutput& out) {
    return evaluateKind(*this, kPosTriZeroNegTri, in, out, tPhase, dvPhase, dpPhase, vPhase);
}

int OTGAPlanner::cvt2s(OTGCalInput const& in, OTGCalOutput& out) {
    const double j = in.jmax;
    if (j <= 0.0) {
        out.error = otga_error::kConvertJerk;
        return out.error;
    }
    const double alimA = in.a0 + j * tPhase[0];
    out.Tj1 = tPhase[2];
    out.Tv = tPhase[3];
    out.Tj2 = tPhase[4];
    out.vlim = vPhase[3];
    out.alimA = alimA;
    out.alimD = -j * tPhase[4];
    // Velocity after the first ramp minus the gain of a full ramp from the
    // peak: the velocity where the virtual profile starts at zero acceleration.
    out.v0 = vPhase[0] - alimA * alimA / (2.0 * j);
    out.v1 = in.v1;
    if (in.valid > 0.0) {
        out.Ta = 2.0 * out.Tj1 + tPhase[1];
        out.Td = 2.0 * out.Tj2 + tPhase[5];
        out.T = out.Tv + out.Ta + out.Td;
        out.tShift = in.a0 / j;
        out.dist = (in.p1 - in.p0) + out.v0 * out.tShift + j * out.tShift * out.tShift * out.tShift / 6.0;
    } else {
        out.Ta = out.Td = out.T = out.tShift = out.dist = 0.0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Search helpers

int OTGAPlanner::sgn4otg(double p0, double p1, double v0, double v1, double a0, double amax, double jmax,
                         double eps) {
    return detail::otgDirection(p0, p1, v0, v1, a0, amax, jmax, eps);
}

double OTGAPlanner::pFunList(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                             double jmax, int kind) {
    if (kind < 0 || kind > 3) return -10.0;
    const PositionError e(p1 - p0, v0, v1, a0, amax, jmax);
    if (e.usable) return e(kind, x);
    OTGCalInput in;
    in.p0 = p0;
    in.p1 = p1;
    in.v0 = v0;
    in.v1 = v1;
    in.a0 = a0;
    in.amax = amax;
    in.jmax = jmax;
    double t[7], tp[7], dv[7], dp[7], vp[6];
    phaseTimes(kind, in, x, true, t);
    return integratePhases(t, 0, PhaseState{0.0, v0, a0}, jmax, tp, dv, dp, vp) - (p1 - p0);
}

int OTGAPlanner::pLimList(double v0, double v1, double vmax, double a0, double amax, double jmax, int kind,
                          double& lo, double& hi) {
    const double h = a0 * a0 / 2.0;
    switch (kind) {
        case kPosTrapNegTrap:
            lo = std::max(0.0, (v1 - v0 + h / jmax) / amax);
            hi = (vmax - v0 + h / jmax) / amax - amax / jmax;
            break;
        case kPosTrapNegTri: {
            lo = std::max(-amax, -std::sqrt(std::max((vmax - v1) * jmax, 0.0)));
            const double r = amax * amax - h + (v0 - v1) * jmax;
            hi = r > 0.0 ? -std::sqrt(r) : 0.0;
            break;
        }
        case kPosTriNegTrap: {
            lo = v1 <= h / jmax + v0 - amax * amax / jmax ? a0
                                                          : std::sqrt(std::max(amax * amax + h + (v1 - v0) * jmax, 0.0));
            const double r = (vmax - v0) * jmax + h;
            hi = r > 0.0 ? std::min(amax, std::sqrt(r)) : amax;
            break;
        }
        case kPosTriNegTri: {
            lo = v1 <= h / jmax + v0 ? a0 : std::sqrt(std::max(h + (v1 - v0) * jmax, 0.0));
            hi = triangleKindEnd(v0, v1, vmax, a0, amax, jmax);
            break;
        }
        default:
            break;
    }
    return 1;
}

double OTGAPlanner::pErrMin(double v0, double v1, double a0, double amax, double jmax, int kind) {
    if (kind == kPosTrapNegTri && v1 < 0.0) {
        const double r = amax * amax / 4.0 - 4.0 * jmax * v1;
        if (r < -1e-7) return -1.0;
        if (r <= 0.0) return amax / 4.0;
        return (amax / 2.0 - std::sqrt(r)) / 2.0;
    }
    if (kind == kPosTriNegTrap && a0 * a0 - 2.0 * v0 * jmax > 0.0) {
        return (std::sqrt(2.0 * amax + amax * amax / 4.0) - amax / 2.0) / 2.0;
    }
    if (kind == kPosTriNegTri) {
        const double c = a0 * a0 / 2.0 - v0 * jmax;
        if (v1 < 0.0 && c > 0.0) {
            const double f = jmax * v1;
            const double h = c * c - 14.0 * c * f + f * f;
            if (h < -1e-7) return -1.0;
            const double s = ((6.0 * c * f + 7.0 * c * c - f * f) / (c + f) + std::sqrt(std::max(h, 0.0))) / 6.0;
            if (s > 0.0) return std::sqrt(s);
            if (s < -1e-7) return -2.0;
        }
    }
    return 0.0;
}

double OTGAPlanner::abkSearch(double lo, double hi, double eps, double p0, double p1, double v0, double v1,
                              double a0, double amax, double jmax, int kind) {
    const PositionError model(p1 - p0, v0, v1, a0, amax, jmax);
    double root = 0.0;
    // The kind is chosen once for all rounds.
    const auto search = [&](auto k) {
        constexpr int K = decltype(k)::value;
        detail::otgBracketSearch([&](double x) { return model.at<K>(x); }, lo, hi, eps, root);
    };
    if (!model.usable || kind < 0 || kind > 3) {
        detail::otgBracketSearch([&](double x) { return pFunList(x, p0, p1, v0, v1, a0, amax, jmax, kind); }, lo, hi,
                                 eps, root);
    } else if (kind == kPosTrapNegTrap) {
        search(std::integral_constant<int, kPosTrapNegTrap>());
    } else if (kind == kPosTrapNegTri) {
        search(std::integral_constant<int, kPosTrapNegTri>());
    } else if (kind == kPosTriNegTrap) {
        search(std::integral_constant<int, kPosTriNegTrap>());
    } else {
        search(std::integral_constant<int, kPosTriNegTri>());
    }
    return root;
}

double OTGAPlanner::pRltList(double x, double p0, double p1, double v0, double v1, double a0, double amax,
                             double jmax, int kind, int valid, double& posError, double& dist, double& v0virtual,
                             double& v1out, SingleMotionOutput& out, bool& failed) {
    if (amax <= 0.0 && jmax <= 0.0) return -1.0;
    OTGCalInput in;
    in.p0 = p0;
    in.p1 = p1;
    in.v0 = v0;
    in.v1 = v1;
    in.a0 = a0;
    in.amax = amax;
    in.jmax = jmax;
    in.valid = valid;
    const Evaluation evaluate = evaluationOf(kind);
    if (evaluate == nullptr) return -10.0;
    kindSlot(kind, in) = x;
    OTGCalOutput o;
    const double r = (this->*evaluate)(in, o);
    double* P = out.params;
    P[0] = o.tShift;
    P[1] = o.Tj1;
    P[2] = o.Ta;
    P[3] = o.Tv;
    P[4] = o.Tj2;
    P[5] = o.Td;
    P[6] = o.T;
    P[7] = o.vlim;
    P[8] = o.alimA;
    P[9] = o.alimD;
    posError = o.posError;
    dist = o.dist;
    v0virtual = o.v0;
    v1out = o.v1;
    failed = o.error != 0;
    return r;
}

// ---------------------------------------------------------------------------
// Decision tree

int OTGAPlanner::DTree4pos(double p0, double p1, double v0, double v1, double vmax, double a0, double amax,
                           double jmax, double eps, int& kind, int& mode, double& param) {
    mode = kModeNone;
    param = 0.0;
    if (eps < 1e-13) return -1;
    if (jmax < eps || vmax < std::max({eps, std::fabs(v0), std::fabs(v1)}) || amax < std::max(eps, std::fabs(a0)))
        return -2;
    if (a0 < 0.0) return -3;
    if (jmax <= 0.0 || amax < std::fabs(a0) || vmax < std::fabs(v0) || vmax < std::fabs(v1)) return -4;

    const PositionError model(p1 - p0, v0, v1, a0, amax, jmax);
    const auto f = [&](int k, double x) {
        return model.usable && k >= 0 && k <= 3 ? model(k, x) : pFunList(x, p0, p1, v0, v1, a0, amax, jmax, k);
    };
    // The same for a kind fixed where it is called.
    const auto fixedKind = [&](auto k, double x) {
        constexpr int K = decltype(k)::value;
        return model.usable ? model.at<K>(x) : pFunList(x, p0, p1, v0, v1, a0, amax, jmax, K);
    };
    const auto f3 = [&](double x) { return fixedKind(std::integral_constant<int, kPosTriNegTri>(), x); };
    const auto f0 = [&](double x) { return fixedKind(std::integral_constant<int, kPosTrapNegTrap>(), x); };
    const auto exact = [&](int k, double x) {
        kind = k;
        mode = kModeExact;
        param = x;
        return 1;
    };
    const auto fail = [&](int result) {
        mode = kModeNone;
        return result;
    };

    const double vA = v0 + a0 * std::fabs(a0 / jmax) / 2.0;
    const double vB = a0 < amax ? v0 + (a0 + amax) * std::fabs((a0 - amax) / jmax) / 2.0 : v0;
    const double vTop = vB + amax * amax / (2.0 * jmax);
    const double dvNeg = -amax * amax / jmax;
    if (vmax < std::fabs(vA)) {
        mode = -2;
        return -2;
    }
    const bool nt = v1 > vmax + dvNeg;
    const double G = nt ? -std::sqrt((vmax - v1) * jmax) : (vmax - v0 + a0 * a0 / (2.0 * jmax)) / amax - amax / jmax;
    const bool pt = vmax < vTop;
    const double xStar = pt ? std::sqrt((vmax - v0) * jmax + a0 * a0 / 2.0) : G;
    const int I = 2 * (pt ? 1 : 0) + (nt ? 1 : 0);
    const double J = f(I, xStar);
    if (J <= 0.0) {
        kind = I + 8;
        mode = kModeSearch;
        return 1;
    }

    double K = -amax;
    double L = v0 - a0 * a0 / (2.0 * jmax);
    double O = 0.0, r = 0.0, P = 0.0;
    int N = 0;
    bool triangleTest = false;
    int M = 0;
    if (v1 < vA) {
        O = a0;
        if (v1 > vA + dvNeg) {
            triangleTest = true;
        } else {
            M = 2;
        }
    } else {
        const double E = a0 * a0 / 2.0 + (v1 - v0) * jmax;
        if (E < -1e-6) return fail(-5);
        O = std::sqrt(std::max(E, 0.0));
        if (v1 < vTop) {
            triangleTest = true;
        } else {
            M = 1;
            O = 0.0;
        }
    }

    if (triangleTest) {
        // Read on two of the branches below only.
        double end3 = 0.0;
        bool haveEnd3 = false;
        const auto hi3 = [&]() {
            if (!haveEnd3) end3 = triangleKindEnd(v0, v1, vmax, a0, amax, jmax);
            haveEnd3 = true;
            return end3;
        };
        kind = kPosTriNegTri;
        P = f3(O);
        if (std::fabs(P) < kTreeTol) return exact(kPosTriNegTri, O);
        if (P > 0.0) {
            r = 1.0;
            if (v1 < 0.0) {
                const double R = pErrMin(v0, v1, a0, amax, jmax, kPosTriNegTri);
                if (O < R) {
                    const double fR = f3(R);
                    if (std::fabs(fR) < kTreeTol) return exact(kPosTriNegTri, R);
                    if (fR < 0.0) {
                        mode = kModeBracket;
                        param = R;
                        return 1;
                    }
                }
            }
        } else {
            // Kind 3 ends where its first peak reaches amax, its braking
            // triangle reaches amax or its peak velocity reaches vmax,
            // whichever comes first; beyond that end the profile is another
            // kind, so its sign there says nothing about a root of kind 3.
            const double end = hi3();
            r = f3(end);
            if (std::fabs(r) < kTreeTol) return exact(kPosTriNegTri, end);
            if (r > 0.0) {
                mode = kModeSearch;
                return 1;
            }
        }
        if (f3(0.0) > 0.0) return fail(-6);
        if (pt && nt) return fail(-6);
        if (pt != nt) {
            kind = kPosTriNegTri;
            N = kPosTriNegTri;
            K = hi3();
        } else {
            O = 0.0;
            if (v1 > vTop + dvNeg) {
                kind = N = kPosTrapNegTri;
                L = v1;
            } else {
                kind = N = kPosTriNegTrap;
                K = amax;
            }
        }
    } else {
        kind = M;
        if (pt && nt) return exact(M, 0.0);
        r = f(M, O);
        if (std::fabs(r) < kTreeTol) return exact(M, O);
        N = M;
        if (N == kPosTrapNegTri) L = v1;
        if (N == kPosTriNegTrap) K = amax;
    }

    // (B): the far end of the kind's range.
    P = f(N, K);
    if (std::fabs(P) < kTreeTol) return exact(N, K);
    if ((r > 0.0) != (P > 0.0)) {
        kind = N;
        mode = kModeSearch;
        return 1;
    }
    if (P > 0.0 && L < 0.0) {
        const double Q = pErrMin(v0, v1, a0, amax, jmax, N);
        if (std::fabs(Q) > std::fabs(O)) {
            const double fQ = f(N, Q);
            if (std::fabs(fQ) < kTreeTol) return exact(N, Q);
            if (fQ < 0.0) {
                kind = N;
                mode = kModeBracket;
                param = Q;
                return 1;
            }
        }
    }
    if (I == N) return fail(-7);
    if (P < 0.0) {
        // Even the end of kind N stops short of the target while the profile
        // touching vmax (kind I) passes it: the root lies between them, in
        // kind I (kind 0 when neither part is a triangle).
        kind = I;
        mode = kModeSearch;
        return 1;
    }
    kind = kPosTrapNegTrap;
    const double c = (a0 * a0 - 3.0 * amax * amax) / (2.0 * jmax) - v0;
    if (c > 0.0) {
        const double Q = c / amax;
        const double fQ = f0(Q);
        if (std::fabs(fQ) < kTreeTol) return exact(kPosTrapNegTrap, Q);
        if (fQ < 0.0) {
            mode = kModeBracket;
            param = Q;
            return 1;
        }
    }
    if (std::fabs(J) < kTreeTol) return exact(kPosTrapNegTrap, xStar);
    return fail(-9);
}

// ---------------------------------------------------------------------------
// The law

bool OTGAPlanner::treeProfileUsable(double d, double v0, double v1, double vmax, double amax, double posError,
                                    SingleMotionOutput const& out) const {
    const double* P = out.params;
    // The tree accepts a parameter whose error is below 1e-6, and a kind may
    // be evaluated outside the range where its closed form holds: only what
    // the evaluated phases really do counts.
    if (!(std::fabs(posError) <= kEndTolerance * (1.0 + std::fabs(d)))) return false;
    for (double t : tPhase) {
        if (!(t >= -kRoundingTol)) return false;
    }
    // The double-S interpolation takes a speed against the direction of the
    // profile for its end: such a profile (a turn-back, or an end speed
    // against the start's) cannot be run as law 2.
    const double vTop = vmax * (1.0 + kLimitTolerance);
    if (v0 < -kRoundingTol || v1 < -kRoundingTol) return false;
    for (double v : vPhase) {
        if (v < -kRoundingTol || v > vTop) return false;
    }
    const double aTop = amax * (1.0 + kLimitTolerance);
    return P[DS_ALIM_A] <= aTop && -P[DS_ALIM_D] <= aTop && P[DS_T0] <= P[DS_TJ1] + kRoundingTol;
}

int OTGAPlanner::Type4OTG(SingleMotionInput const& in, double eps, int* kind, SingleMotionOutput* out,
                          SingleInterpInput* interp) {
    const double vmax = in.vmax, amax = in.amax, jmax = in.jmax;
    if (eps < 1e-12) {
        error_ = otga_error::kTolerance;
        return -1;
    }
    if (jmax < eps) {
        error_ = otga_error::kJerkBelowTolerance;
        return -2;
    }
    if (std::max({eps, std::fabs(in.v0), std::fabs(in.v1)}) > vmax + 0.001) {
        error_ = otga_error::kSpeedAboveLimit;
        return -3;
    }
    if (std::max(eps, std::fabs(in.a0)) > amax + 0.001) {
        error_ = otga_error::kAccelerationAboveLimit;
        return -4;
    }
    // Every plan passes through the speed the axis reaches when its
    // acceleration is dropped at full jerk: beyond vmax, none keeps it.
    if (std::fabs(in.v0 + in.a0 * std::fabs(in.a0) / (2.0 * jmax)) > vmax + 0.001) {
        error_ = otga_error::kStartBeyondLimits;
        return -6;
    }

    // A motion that is braking but has to arrive moving: take the braking
    // off first.
    if (in.a0 < 0.0 && in.v1 > 1e-6) return interruptProfile(in, 1, out, interp);

    const double d = in.p1 - in.p0;
    double a0 = in.a0;
    int dir = sgn4otg(0.0, d, in.v0, in.v1, a0, amax, jmax, eps);
    if (dir == 0) {
        dir = -1;
        a0 = 0.0;
    }
    const double s = dir < 0 ? -1.0 : 1.0;
    const double dm = s * d, v0m = s * in.v0, v1m = s * in.v1, a0m = s * a0;

    int mode = kModeNone;
    double param = 0.0;
    *kind = 0;
    const int tree = DTree4pos(0.0, dm, v0m, v1m, vmax, a0m, amax, jmax, eps, *kind, mode, param);
    if (tree < 0 || mode < 0) return interruptProfile(in, -10, out, interp);

    const bool against = v0m < -kRoundingTol || v1m < -kRoundingTol;
    double lo = 0.0;
    if (mode == kModeExact) {
        if (param < 0.0) return interruptProfile(in, -11, out, interp);
    } else if (*kind >= kPosTrapZeroNegTrap) {
        param = vmax;
        lo = 0.0;
    } else {
        double hi = 0.0;
        pLimList(v0m, v1m, vmax, a0m, amax, jmax, *kind, lo, hi);
        if (mode == kModeBracket) {
            if (param > 0.0 && param < hi + eps) {
                hi = param;
            } else if (param > lo - eps && param < 0.0) {
                lo = param;
            } else {
                // The tree's bracket point lies outside the kind's range:
                // there is no parameter to search for.
                return interruptProfile(in, -11, out, interp);
            }
        }
        // With a speed against the direction of the profile (below) no root
        // gives a law-2 profile; only whether the search finds one, which
        // sets the result, is left, and the interval's ends tell it.
        const int outcome = against ? searchOutcome(lo, hi, eps, *kind, PositionError(dm, v0m, v1m, a0m, amax, jmax))
                                    : 1;
        if (outcome == 1) {
            param = abkSearch(lo, hi, eps, 0.0, dm, v0m, v1m, a0m, amax, jmax, *kind);
        } else {
            param = outcome == 0 ? lo : outcome;
        }
    }
    if (mode != kModeExact && param < lo) return interruptProfile(in, -11, out, interp);

    // A start or end speed against the direction of the profile is no law-2
    // profile whatever the evaluation gives (see treeProfileUsable).
    if (against) return interruptProfile(in, -10, out, interp);
    double posError = 0.0, dist = 0.0, v0v = 0.0, v1v = 0.0;
    bool failed = false;
    pRltList(param, 0.0, dm, v0m, v1m, a0m, amax, jmax, *kind, 1, posError, dist, v0v, v1v, *out, failed);
    if (failed || !treeProfileUsable(dm, v0m, v1m, vmax, amax, posError, *out))
        return interruptProfile(in, -10, out, interp);
    double* P = out->params;
    P[9] = P[8];
    if (s < 0.0) {
        P[7] = -P[7];
        P[8] = -P[8];
        P[9] = -P[9];
    }
    *interp = SingleInterpInput();
    interp->p0 = in.p0 + s * (dm - dist);
    interp->p1 = in.p0 + d;
    interp->v0 = s * v0v;
    interp->v1 = s * v1v;
    interp->jmax = s * jmax;
    out->remain_time = P[6] - P[0];
    error_ = 0;
    return 1;
}

namespace {

// The double-S part of law 7 from (p, v) at zero acceleration to the
// target, in the direction of the target (m = -1: planned mirrored). Left
// unset when declared: planDoubleSPart sets every field of a part it
// reports planned, and a part it does not is never read (clearing the two
// parts of every plan cost more than the arithmetic of one).
struct DoubleSPart {
    double params[DS_ALIM_D + 1];
    double m;
    double T;
};

// Time-optimal double-S from rest to rest over h > 0, in closed form: the
// general double-S law lowers its acceleration on a coarse grid when amax is
// not reached, which a stop followed by a short move meets all the time.
void restToRest(double h, double vmax, double amax, double jmax, DoubleSPart& part) {
    double Tj, Ta, Tv = 0.0;
    const bool amaxBeforeVmax = vmax * jmax >= amax * amax;
    Tj = amaxBeforeVmax ? amax / jmax : std::sqrt(vmax / jmax);
    Ta = amaxBeforeVmax ? Tj + vmax / amax : 2.0 * Tj;
    double vlim = vmax;
    if (h >= vmax * Ta) {
        Tv = h / vmax - Ta;
    } else if (h >= 2.0 * amax * amax * amax / (jmax * jmax)) {
        // amax held, vmax not reached: h = amax (Ta - Tj) Ta.
        Tj = amax / jmax;
        Ta = (Tj + std::sqrt(Tj * Tj + 4.0 * h / amax)) / 2.0;
        vlim = amax * (Ta - Tj);
    } else {
        // Neither limit reached: h = 2 j Tj^3.
        Tj = std::cbrt(h / (2.0 * jmax));
        Ta = 2.0 * Tj;
        vlim = jmax * Tj * Tj;
    }
    double* P = part.params;
    const double m = part.m;
    P[DS_T0] = 0.0;
    P[DS_TJ1] = P[DS_TJ2] = Tj;
    P[DS_TA] = P[DS_TD] = Ta;
    P[DS_TV] = Tv;
    P[DS_T] = 2.0 * Ta + Tv;
    P[DS_VLIM] = m * vlim;
    P[DS_ALIM_A] = m * jmax * Tj;
    P[DS_ALIM_D] = -m * jmax * Tj;
    part.T = P[DS_T];
}

// ds and dsIn take what the double-S law writes; only the profile it leaves
// on success is read, so they need no clearing.
bool planDoubleSPart(SingleMotionInput const& in, double p, double v, DoubleSPart& part, SingleMotionOutput& ds,
                     SingleInterpInput& dsIn) {
    const double h = in.p1 - p;
    part.m = 1.0;
    part.T = 0.0;
    if (std::fabs(h) <= kEndTolerance && std::fabs(v) <= kRoundingTol && std::fabs(in.v1) <= kRoundingTol) {
        std::fill(std::begin(part.params), std::end(part.params), 0.0);
        return true;  // already there, at rest
    }
    part.m = h < 0.0 ? -1.0 : 1.0;
    const double m = part.m;
    // The double-S law plans forwards only: a speed against the target
    // would need a turn-back it cannot give.
    if (m * v < -kRoundingTol || m * in.v1 < -kRoundingTol) return false;
    if (std::fabs(v) <= kRoundingTol && std::fabs(in.v1) <= kRoundingTol) {
        restToRest(m * h, in.vmax, in.amax, std::fabs(in.jmax), part);
        return true;
    }
    SingleMotionInput rest = in;
    rest.p0 = m * p;
    rest.p1 = m * in.p1;
    rest.v0 = std::max(m * v, 0.0);
    rest.v1 = std::max(m * in.v1, 0.0);
    rest.a0 = 0.0;
    if (AbstractPlanner::typeDoubleS(rest, &ds, &dsIn) != 0) return false;
    for (int i = 0; i <= DS_ALIM_D; ++i) part.params[i] = ds.params[i];
    part.params[DS_VLIM] *= m;
    part.params[DS_ALIM_A] *= m;
    part.params[DS_ALIM_D] *= m;
    part.T = ds.params[DS_T] - ds.params[DS_T0];
    return true;
}

}  // namespace

int OTGAPlanner::interruptProfile(SingleMotionInput const& in, int result, SingleMotionOutput* out,
                                  SingleInterpInput* interp) {
    const double jmax = std::fabs(in.jmax);
    double* P = out->params;
    // In two runs: compilers store runs this short with vector moves, where
    // one run of all sixteen becomes a string store whose start-up outlasts
    // the stores.
    std::fill(P, P + DS_ALIM_D + 1, 0.0);
    std::fill(P + DS_ALIM_D + 1, P + OTGA_RETURN_J + 1, 0.0);
    copyBoundaryStates(in, *interp);
    interp->jmax = jmax;

    // Form 1: the start acceleration ramped to zero, then a double-S part
    // from the speed that leaves, when that speed does not point away from
    // the target and the distance left suffices.
    const double t0 = std::fabs(in.a0 / jmax);
    const double js = in.a0 > 0.0 ? -jmax : jmax;
    const double pr = in.p0 + in.v0 * t0 + in.a0 * t0 * t0 / 2.0 + js * t0 * t0 * t0 / 6.0;
    const double vr = in.v0 + in.a0 * t0 + js * t0 * t0 / 2.0;
    DoubleSPart ramped;
    const bool rampedOk = planDoubleSPart(in, pr, vr, ramped, doubleSOut_, doubleSInterp_);

    // Form 2: the fastest stop, then a double-S part from rest. Covers the
    // turn-back and a target the ramp alone would pass.
    const OTGAStop stop = OTGAStop::fastest(in.p0, in.v0, in.a0, in.amax, jmax);
    DoubleSPart fromRest;
    // A stop that alone outlasts the ramped form cannot be the shorter one.
    const bool restOk = !(rampedOk && stop.duration >= t0 + ramped.T) &&
                        planDoubleSPart(in, stop.p, 0.0, fromRest, doubleSOut_, doubleSInterp_);

    if (!rampedOk && !restOk) {
        error_ = otga_error::kEndSpeedUnreachable;
        return error_;
    }
    const bool useStop = !rampedOk || (restOk && stop.duration + fromRest.T < t0 + ramped.T);
    const DoubleSPart& part = useStop ? fromRest : ramped;
    for (int i = 0; i <= DS_ALIM_D; ++i) P[i] = part.params[i];
    if (useStop) {
        P[OTGA_LEAD_T] = stop.rampT;
        P[OTGA_LEAD_J] = stop.rampJ;
        P[OTGA_HOLD_T] = stop.holdT;
        P[OTGA_RETURN_T] = stop.returnT;
        P[OTGA_RETURN_J] = stop.returnJ;
    } else {
        P[OTGA_LEAD_T] = t0;
        P[OTGA_LEAD_J] = js;
    }
    const double lead = P[OTGA_LEAD_T] + P[OTGA_HOLD_T] + P[OTGA_RETURN_T];
    P[OTGA_TOTAL] = lead + part.T;
    out->remain_time = P[OTGA_TOTAL];
    interp->jmax = part.m * jmax;
    type_ = OTGA_INTERRUPT;
    out->type = OTGA_INTERRUPT;
    error_ = 0;
    return result;
}

}  // namespace tpl
}  // namespace v
