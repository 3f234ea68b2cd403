#pragma once
// Evaluation and inversion steps shared by the interpolators of the online
// laws whose profile ends in a double-S part that may be cut at its start.
#include <cmath>
#include <cstdint>

#include "tpl/law/InterpInputParams.h"
#include "tpl/law/JerkSequence.h"

namespace v {
namespace tpl {
namespace detail {

// Durations of the sections of a double-S part after the time c already cut
// off its start: first jerk phase d1, constant acceleration dc, second jerk
// phase d3, cruise dv. With intoCruise a cut may reach into the cruise.
// Returns false when the cut reaches beyond what may be cut; the sections
// are then those of the uncut part.
bool trimCutOff(double c, double Tj1, double Ta, double Tv, bool intoCruise, double& d1, double& dc, double& d3,
                double& dv);

// Position, velocity (times scale) and acceleration (times scale squared)
// at time t of the sections run from the start state of in. At the end the
// law completes: past it the state runs on for at most one cycle, and an
// end speed below 1e-6 holds the end position. phase receives the section's
// phase number, 14 once complete.
void evaluateOnlineProfile(const JerkSection* sec, int n, const SingleInterpInput& in, double cycle, double t,
                           double scale, double& p, double& v, double& a, bool& done, int32_t& phase);

// Times (plus shift) at which a section starting at position p0 with speed v0,
// acceleration a0 and jerk j reaches position p; unused slots hold -1e300.
void sectionCubicRoots(double j, double a0, double v0, double p0, double p, double shift, double roots[3]);

// The inverse queries' result: a negative time means no root fitted.
inline int acceptTime(double time, double* t) {
    if (time < 0.0) return -2;
    *t = time;
    return 0;
}

// Time (root + offset) of the root in (lo, hi] whose position, as
// positionAt(time, p, v, a, done) gives it, is nearest the target; -1 when
// no root lies in the window. The evaluations must not change phase.
template <typename PositionAt>
double pickCubicRoot(const double roots[3], double hi, double lo, double target, double offset, int32_t& phase,
                     PositionAt positionAt) {
    const auto inWindow = [lo, hi](double r) { return lo < r && r <= hi; };
    int inside = 0, only = 0;
    for (int i = 0; i < 3; ++i) {
        if (inWindow(roots[i])) {
            ++inside;
            only = i;
        }
    }
    if (inside == 0) return -1.0;
    if (inside == 1) return roots[only] + offset;
    const int32_t savedPhase = phase;
    const auto distance = [&](double r) {
        double p = 0.0, v, a;
        bool done;
        if (inWindow(r)) positionAt(r + offset, p, v, a, done);
        return std::fabs(target - p);
    };
    double choice = inWindow(roots[2]) ? roots[2] : roots[1];
    double best = target;
    const double d0 = distance(roots[0]);
    if (d0 < target) {
        choice = roots[0];
        best = d0;
    }
    for (int i = 1; i < 3; ++i) {
        const double d = distance(roots[i]);
        if (d < best) {
            choice = roots[i];
            best = d;
        }
    }
    phase = savedPhase;
    return choice + offset;
}

}  // namespace detail
}  // namespace tpl
}  // namespace v
