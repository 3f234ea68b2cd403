#pragma once
// Independent impulse trains and shared cases of the input shaper tests.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "rtl/blend/TrajMotionInputShaper.h"
#include "rtl/blend/TrajMotionShaper.h"

namespace shaper_test {

using v::rtl::TrajMotionInputShaper;
using v::rtl::TrajMotionShaper;
using Param = TrajMotionInputShaper::MotionShaperParam;

inline const double kPi = std::acos(-1.0);

struct Impulse {
    double t;
    double a;
};
using Train = std::vector<Impulse>;

// Textbook zero-vibration shapers of one mode: K = exp(-zeta*pi/sqrt(1-zeta^2)),
// damped period Td = 2*pi/(wn*sqrt(1-zeta^2)); ZV has 1, K over (1+K) at
// 0 and Td/2, ZVD 1, 2K, K^2 over (1+K)^2 at 0, Td/2, Td.
inline Train textbookZv(double wn, double zeta) {
    const double k = std::exp(-zeta * kPi / std::sqrt(1.0 - zeta * zeta));
    const double td = 2.0 * kPi / (wn * std::sqrt(1.0 - zeta * zeta));
    return {{0.0, 1.0 / (1.0 + k)}, {td / 2.0, k / (1.0 + k)}};
}

inline Train textbookZvd(double wn, double zeta) {
    const double k = std::exp(-zeta * kPi / std::sqrt(1.0 - zeta * zeta));
    const double td = 2.0 * kPi / (wn * std::sqrt(1.0 - zeta * zeta));
    const double d = (1.0 + k) * (1.0 + k);
    return {{0.0, 1.0 / d}, {td / 2.0, 2.0 * k / d}, {td, k * k / d}};
}

// Convolution of two trains, mode-1 impulse major, stably sorted by time.
inline Train convolve(const Train& a, const Train& b) {
    Train out;
    for (const Impulse& x : a)
        for (const Impulse& y : b) out.push_back({x.t + y.t, x.a * y.a});
    std::stable_sort(out.begin(), out.end(), [](const Impulse& p, const Impulse& q) { return p.t < q.t; });
    return out;
}

// Complex residual of a train at angular frequency w (undamped): zero when
// the train leaves no vibration of that mode.
inline double residualAt(const Train& train, double w) {
    std::complex<double> sum = 0.0;
    for (const Impulse& i : train) sum += i.a * std::polar(1.0, w * i.t);
    return std::abs(sum);
}

inline Train tableOf(const TrajMotionShaper& s, int impulses) {
    Train out;
    for (int k = 0; k < impulses; ++k) out.push_back({s.getImpulseTime(k), s.getAmplitude(k)});
    return out;
}

inline int impulsesOf(int type) {
    switch (type) {
        case Param::kZvd: return 3;
        case Param::kZvdDouble: return 9;
        case Param::kZvDouble: return 4;
        case Param::kSimulZvDouble: return 3;
        default: return 1;
    }
}

inline Param paramOf(int type, double w1, double w2, double z1, double z2, double ts) {
    Param p;
    p.type = static_cast<Param::ShaperType>(type);
    p.frequency[0] = w1;
    p.frequency[1] = w2;
    p.damping[0] = z1;
    p.damping[1] = z2;
    p.sampleTime = ts;
    return p;
}

struct ShaperCase {
    const char* name;
    int type;
    double w1, w2, z1, z2, ts;
    // Expected train; for the simultaneous shaper only its times (the
    // amplitudes are checked by the cancellation of both modes).
    Train expected;
};

inline std::vector<ShaperCase> shaperCases() {
    return {
        {"ZvdDamped", Param::kZvd, 12.0, 0.0, 0.08, 0.0, 0.004, textbookZvd(12.0, 0.08)},
        // A window of 3000 samples: beyond the history room reserved at construction.
        {"ZvdLongWindow", Param::kZvd, 2.0 * kPi / 12.0, 0.0, 0.02, 0.0, 0.004, textbookZvd(2.0 * kPi / 12.0, 0.02)},
        {"ZvdUndamped", Param::kZvd, 10.0, 0.0, 0.0, 0.0, 0.004,
         {{0.0, 0.25}, {kPi / 10.0, 0.5}, {2.0 * kPi / 10.0, 0.25}}},
        // 5 Hz at 4 ms: half a period is exactly 25 samples.
        {"ZvdFiveHertz", Param::kZvd, 10.0 * kPi, 0.0, 0.0, 0.0, 0.004, {{0.0, 0.25}, {0.1, 0.5}, {0.2, 0.25}}},
        {"ZvdFiveHertzDamped", Param::kZvd, 10.0 * kPi, 0.0, 0.1, 0.0, 0.004, textbookZvd(10.0 * kPi, 0.1)},
        // Two equal modes: three groups of equal times, each kept in
        // mode-1-major order.
        {"ZvdDoubleEqualModes", Param::kZvdDouble, 10.0 * kPi, 10.0 * kPi, 0.0, 0.0, 0.004,
         {{0.0, 1.0 / 16},
          {0.1, 1.0 / 8},
          {0.1, 1.0 / 8},
          {0.2, 1.0 / 16},
          {0.2, 1.0 / 4},
          {0.2, 1.0 / 16},
          {0.3, 1.0 / 8},
          {0.3, 1.0 / 8},
          {0.4, 1.0 / 16}}},
        {"ZvdDoubleDamped", Param::kZvdDouble, 9.0, 23.0, 0.03, 0.12, 0.004,
         convolve(textbookZvd(9.0, 0.03), textbookZvd(23.0, 0.12))},
        // Mode 2 at twice mode 1: impulses of equal time keep mode-1-major order.
        {"ZvdDoubleHarmonic", Param::kZvdDouble, 5.0, 10.0, 0.0, 0.0, 0.001,
         convolve(textbookZvd(5.0, 0.0), textbookZvd(10.0, 0.0))},
        {"ZvDoubleDamped", Param::kZvDouble, 14.0, 31.0, 0.02, 0.06, 0.004,
         convolve(textbookZv(14.0, 0.02), textbookZv(31.0, 0.06))},
        // Mode 2 below mode 1: the sort puts mode 2's first impulse before mode 1's.
        {"ZvDoubleSwappedModes", Param::kZvDouble, 40.0, 11.0, 0.05, 0.01, 0.004,
         convolve(textbookZv(40.0, 0.05), textbookZv(11.0, 0.01))},
        {"ZvDoubleEqualModes", Param::kZvDouble, 20.0, 20.0, 0.1, 0.1, 0.004,
         convolve(textbookZv(20.0, 0.1), textbookZv(20.0, 0.1))},
        {"SimulZvDouble", Param::kSimulZvDouble, 8.0, 27.0, 0.3, 0.4, 0.004,
         {{0.0, 0.0}, {2.0 * kPi / 35.0, 0.0}, {4.0 * kPi / 35.0, 0.0}}},
        {"SimulZvDoubleEqualModes", Param::kSimulZvDouble, 15.0, 15.0, 0.0, 0.0, 0.004,
         {{0.0, 0.25}, {kPi / 15.0, 0.5}, {2.0 * kPi / 15.0, 0.25}}},
    };
}

}  // namespace shaper_test
