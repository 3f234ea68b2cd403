#pragma once
// Independent reference: integrates a piecewise-constant jerk profile exactly,
// piece by piece, without any code of the library under test.
#include <cmath>

#include "tpl/law/SingleMotionOutput.h"

namespace tpltest {

struct KinState {
    double p = 0, v = 0, a = 0;
};

inline KinState advance(KinState s, double j, double dt) {
    KinState r;
    r.p = s.p + s.v * dt + s.a * dt * dt / 2 + j * dt * dt * dt / 6;
    r.v = s.v + s.a * dt + j * dt * dt / 2;
    r.a = s.a + j * dt;
    return r;
}

struct JerkPiece {
    double duration, jerk;
};

// The seven pieces of a double-S parameter block.
inline void doubleSPieces(const v::tpl::SingleMotionOutput& out, double jmax, JerkPiece pieces[7]) {
    using namespace v::tpl;
    const double* P = out.params;
    pieces[0] = {P[DS_TJ1], jmax};
    pieces[1] = {P[DS_TA] - 2 * P[DS_TJ1], 0};
    pieces[2] = {P[DS_TJ1], -jmax};
    pieces[3] = {P[DS_TV], 0};
    pieces[4] = {P[DS_TJ2], -jmax};
    pieces[5] = {P[DS_TD] - 2 * P[DS_TJ2], 0};
    pieces[6] = {P[DS_TJ2], jmax};
}

// State at time t (clamped to the profile's end) from start state s0.
inline KinState integrateTo(const JerkPiece* pieces, int n, KinState s0, double t) {
    KinState s = s0;
    double left = t;
    for (int i = 0; i < n && left > 0; ++i) {
        const double dt = std::fmin(left, pieces[i].duration);
        s = advance(s, pieces[i].jerk, dt);
        left -= dt;
    }
    return s;
}

}  // namespace tpltest
