#pragma once
// Evaluation of a profile given as consecutive constant-jerk sections, shared
// by the online-law interpolators.
#include <cmath>

namespace v {
namespace tpl {
namespace detail {

struct JerkSection {
    double duration;
    double jerk;
    int phase;
    bool zeroAcc;  // the section cruises: its acceleration is forced to 0
};

struct KinState {
    double p, v, a;
};

inline KinState advanceState(KinState s, double j, double dt) {
    return {s.p + s.v * dt + s.a * dt * dt / 2.0 + j * dt * dt * dt / 6.0, s.v + s.a * dt + j * dt * dt / 2.0,
            s.a + j * dt};
}

// State at time t >= 0. A time belongs to a section when it lies below the
// section's end or within 1e-6 of it. Past the last section: the end state
// with phase 15 (the caller applies its own end rule); past is the time
// beyond the end.
inline KinState evaluateSections(const JerkSection* sec, int n, KinState s, double t, int& phase, double& past,
                                 double& totalOut) {
    double begin = 0.0;
    double total = 0.0;
    for (int i = 0; i < n; ++i) total += sec[i].duration;
    totalOut = total;
    for (int i = 0; i < n; ++i) {
        const double end = begin + sec[i].duration;
        if (t < end || std::fabs(t - end) < 1e-6) {
            const double dt = t - begin;
            KinState r = advanceState(s, sec[i].jerk, dt);
            if (sec[i].zeroAcc) r.a = 0.0;
            phase = sec[i].phase;
            past = 0.0;
            return r;
        }
        s = advanceState(s, sec[i].jerk, sec[i].duration);
        if (sec[i].zeroAcc) s.a = 0.0;
        begin = end;
    }
    phase = 15;
    past = t - total;
    return s;
}

}  // namespace detail
}  // namespace tpl
}  // namespace v
