/*
 * Turns mode frequencies and damping ratios into impulse tables and convolves a sampled signal
 * with them, one sample per call. Each setter computes amplitudes and times, then hands over to
 * finishSetter, which rounds the times to whole samples, sizes the ring buffer and falls back to a
 * pass-through table on refusal. A step pushes the new input into the ring and sums the delayed
 * inputs weighted by the amplitudes. The setters share one set of tables, so the step has to be
 * the form that was set last.
 */
#include "rtl/blend/TrajMotionShaper.h"

#include <cmath>
#include <utility>
#include "mbl/Constants.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::PI;

// Amplitude ratio K and half damped period T of one mode.
struct Mode {
    double k = 0.0;
    double halfPeriod = 0.0;
};

bool usableFrequency(double w) { return std::isfinite(w) && w >= TrajMotionShaper::kZeroFrequency; }

bool usableDamping(double zeta) { return std::isfinite(zeta) && zeta >= 0.0 && zeta < 1.0; }

bool usableSampleTime(double ts) { return std::isfinite(ts) && ts > 0.0; }

// A NaN or a clearly negative frequency is not zero here: -5 is refused by usableFrequency but
// does not raise the zero-frequency flag.
bool isZero(double w) { return std::fabs(w) < TrajMotionShaper::kZeroFrequency; }

// Only called with a usable frequency and damping ratio.
Mode modeOf(double w, double zeta) {
    // Damping below 1 keeps the root above 0, so both divisions are defined. An undamped mode with
    // w = 10 gives k = 1 and a half period of about 0.314 s.
    const double root = std::sqrt(1.0 - zeta * zeta);
    return Mode{std::exp(-zeta * PI / root), PI / (w * root)};
}

// Amplitudes and times of the ZV (n = 2) or ZVD (n = 3) shaper of a mode.
void singleMode(const Mode& m, int n, double* a, double* t) {
    if (n == 2) {
        // Dividing by the sum makes the amplitudes add up to 1, so a constant input comes out
        // unchanged. With k = 1 they are 0.5 and 0.5.
        const double d = 1.0 + m.k;
        a[0] = 1.0 / d;
        a[1] = m.k / d;
    } else {
        // This is (1 + k) squared, the sum of the three numerators. With k = 1 the amplitudes are
        // 0.25, 0.5 and 0.25.
        const double d = 1.0 + 2.0 * m.k + m.k * m.k;
        a[0] = 1.0 / d;
        a[1] = 2.0 * m.k / d;
        a[2] = m.k * m.k / d;
    }
    for (int i = 0; i < n; ++i) t[i] = i * m.halfPeriod;
}

}  // namespace

TrajMotionShaper::TrajMotionShaper() : history(kReservedHistory, 0.0) {}

void TrajMotionShaper::reset() {
    clearHistory();
    zeroFrequency = false;
}

// The old samples stay in the buffer; a count of 0 is what makes the next step fill the window
// anew.
void TrajMotionShaper::clearHistory() {
    historyStart = 0;
    historyCount = 0;
}

void TrajMotionShaper::ensureHistoryRoom(std::size_t window) {
    if (window <= history.size()) return;
    std::vector<double> grown(window, 0.0);
    // Unrolls the ring so that the oldest entry lands at index 0. It has to run before the swap,
    // because the modulo needs the old buffer size.
    for (std::size_t i = 0; i < historyCount; ++i) grown[i] = history[(historyStart + i) % history.size()];
    history.swap(grown);
    historyStart = 0;
}

void TrajMotionShaper::buildPassThrough() {
    for (int k = 0; k < kMaxImpulses; ++k) {
        amplitude[k] = 0.0;
        impulseTime[k] = 0.0;
    }
    amplitude[0] = 1.0;
}

bool TrajMotionShaper::finishSetter(bool valid, int impulses, double ts, double& lastWindow, double& delay) {
    // The inputs were checked by the setter, but the computed values can still overflow, for
    // instance at a frequency just above the zero limit, so the results are checked too.
    if (valid) {
        for (int k = 0; k < impulses; ++k) {
            if (!std::isfinite(amplitude[k]) || !std::isfinite(impulseTime[k])) valid = false;
        }
        // The negated comparison also refuses a NaN. The last impulse stands for the whole window
        // because the times are in ascending order.
        if (valid && !(impulseTime[impulses - 1] / ts <= kMaxWindowSamples)) valid = false;
    }
    if (!valid) buildPassThrough();
    // Clears what a longer train left behind, such as entries 3 to 8 when a nine-impulse table is
    // followed by one with three.
    for (int k = impulses; k < kMaxImpulses; ++k) {
        amplitude[k] = 0.0;
        impulseTime[k] = 0.0;
    }
    if (usableSampleTime(ts)) sampleTime = ts;
    impulseTime[0] = 0.0;
    for (int k = 0; k < kMaxImpulses; ++k) {
        // std::round takes halves away from zero.
        delaySamples[k] = (k == 0 || !valid) ? 0.0 : std::round(impulseTime[k] / ts);
    }
    // A changed window length makes the old samples unusable: going from 25 to 30 samples empties
    // the history, and the next step refills it from u0. The same length keeps the history, so
    // parameters can be set again without a restart.
    const double lastCount = delaySamples[impulses - 1];
    if (std::fabs(lastCount - lastWindow) > kWindowTolerance && std::fabs(lastWindow) > kWindowTolerance) {
        clearHistory();
    }
    lastWindow = lastCount;
    // The cycle steps never grow the buffer: it is sized here.
    ensureHistoryRoom(static_cast<std::size_t>(lastCount) + 1);
    // Reports the exact impulse time, not the rounded one: 0.0157 s at a 0.004 s step is applied
    // as 4 samples, 0.016 s, but reported as 0.0157.
    delay = impulseTime[impulses - 1];
    return valid;
}

bool TrajMotionShaper::setZvdParameter(double w, double zeta, double ts, double& delay) {
    // The flag is raised before validation, so a zero frequency is remembered even though the
    // setter then refuses it.
    if (isZero(w)) zeroFrequency = true;
    const bool valid = usableFrequency(w) && usableDamping(zeta) && usableSampleTime(ts);
    if (valid) singleMode(modeOf(w, zeta), 3, amplitude, impulseTime);
    return finishSetter(valid, kZvdImpulses, ts, lastWindowZvd, delay);
}

namespace {

// Convolves two single-mode trains into the tables, laid out as k = i*nb + j,
// then puts them in ascending time; pairs of equal time keep their order.
void convolve(const double* a, const double* ta, int na, const double* b, const double* tb, int nb,
              double* amplitude, double* impulseTime) {
    for (int i = 0; i < na; ++i) {
        for (int j = 0; j < nb; ++j) {
            amplitude[i * nb + j] = a[i] * b[j];
            impulseTime[i * nb + j] = ta[i] + tb[j];
        }
    }
    const int m = na * nb;
    // Bubble sort over at most nine entries. Half periods 0.3 and 0.1 with two impulses each give
    // 0, 0.1, 0.3, 0.4 in order, but 0.1 and 0.3 give 0, 0.3, 0.1, 0.4 and swap the middle pair.
    // finishSetter relies on the last entry being the latest.
    for (int pass = 0; pass + 1 < m; ++pass) {
        for (int k = 0; k + 1 < m - pass; ++k) {
            if (impulseTime[k] > impulseTime[k + 1]) {
                std::swap(impulseTime[k], impulseTime[k + 1]);
                std::swap(amplitude[k], amplitude[k + 1]);
            }
        }
    }
}

}  // namespace

bool TrajMotionShaper::setZvdDouble_parameter(double w1, double w2, double zeta1, double zeta2, double ts,
                                              double& delay) {
    // Both frequencies must be zero to raise the flag here, while the other two-mode setters raise
    // it for either one.
    if (isZero(w1) && isZero(w2)) zeroFrequency = true;
    const bool valid = usableFrequency(w1) && usableFrequency(w2) && usableDamping(zeta1) && usableDamping(zeta2) &&
                       usableSampleTime(ts);
    if (valid) {
        double a[3], ta[3], b[3], tb[3];
        singleMode(modeOf(w1, zeta1), 3, a, ta);
        singleMode(modeOf(w2, zeta2), 3, b, tb);
        convolve(a, ta, 3, b, tb, 3, amplitude, impulseTime);
    }
    return finishSetter(valid, kZvdDoubleImpulses, ts, lastWindowDouble, delay);
}

bool TrajMotionShaper::setZvDouble_parameter(double w1, double w2, double zeta1, double zeta2, double ts,
                                             double& delay) {
    if (isZero(w1) || isZero(w2)) zeroFrequency = true;
    const bool valid = usableFrequency(w1) && usableFrequency(w2) && usableDamping(zeta1) && usableDamping(zeta2) &&
                       usableSampleTime(ts);
    if (valid) {
        double a[2], ta[2], b[2], tb[2];
        singleMode(modeOf(w1, zeta1), 2, a, ta);
        singleMode(modeOf(w2, zeta2), 2, b, tb);
        convolve(a, ta, 2, b, tb, 2, amplitude, impulseTime);
    }
    return finishSetter(valid, kZvDoubleImpulses, ts, lastWindowDouble, delay);
}

bool TrajMotionShaper::setSimulZvDouble_parameter(double w1, double w2, double /*zeta1*/, double /*zeta2*/,
                                                  double ts, double& delay) {
    if (isZero(w1) || isZero(w2)) zeroFrequency = true;
    const bool valid = usableFrequency(w1) && usableFrequency(w2) && usableSampleTime(ts);
    if (valid) {
        // Impulses 1/(4q), 1 - 1/(2q), 1/(4q) spaced by tau leave no
        // vibration at w where cos(w*tau) = 1 - 2q. With tau = 2*pi/(w1 + w2)
        // both modes meet the same cosine, cos(2*theta) with
        // theta = pi/(w2/w1 + 1), so q = sin(theta)^2 cancels both.
        const double s = std::sin(PI / (w2 / w1 + 1.0));
        const double q = s * s;
        const double spacing = 2.0 * PI / (w1 + w2);
        // The amplitudes sum to 1 for any q. Equal frequencies give q = 1 and 0.25, 0.5, 0.25; a
        // ratio of 3 gives q = 0.5 and 0.5, 0, 0.5; a ratio of 5 gives q = 0.25 and 1, -1, 1, so
        // the middle impulse can be negative.
        amplitude[0] = 1.0 / (4.0 * q);
        amplitude[1] = (2.0 * q - 1.0) / (2.0 * q);
        amplitude[2] = 1.0 / (4.0 * q);
        impulseTime[0] = 0.0;
        impulseTime[1] = spacing;
        impulseTime[2] = 2.0 * spacing;
    }
    return finishSetter(valid, kSimulZvDoubleImpulses, ts, lastWindowDouble, delay);
}

void TrajMotionShaper::step(int impulses, double u, double u0, double& y) {
    const std::size_t room = history.size();
    // An empty history is filled as if the signal had rested at u0 before. A longest delay of 4
    // samples gives a window of 5 entries: four times u0, then u.
    if (historyCount == 0) {
        std::size_t window = static_cast<std::size_t>(delaySamples[impulses - 1]) + 1;
        // The setters size the buffer for their window; never grow here.
        if (window > room) window = room;
        historyStart = 0;
        for (std::size_t i = 0; i + 1 < window; ++i) history[i] = u0;
        history[window - 1] = u;
        historyCount = window;
    } else {
        // Writes behind the newest entry and moves the start on by one, which drops the oldest
        // sample and keeps the window length constant.
        history[(historyStart + historyCount) % room] = u;
        historyStart = (historyStart + 1) % room;
    }
    const std::size_t newest = historyCount - 1;
    double out = amplitude[0] * u;
    for (int k = 1; k < impulses; ++k) {
        const std::size_t n = static_cast<std::size_t>(delaySamples[k]);
        // The indices are unsigned, so a delay longer than the window has to be skipped before
        // newest - n would wrap around.
        if (n > newest) continue;
        // Counts back from the newest entry: with start 3, newest 4 and n = 4 this reads index 3,
        // the oldest sample.
        out += amplitude[k] * history[(historyStart + newest - n) % room];
    }
    y = out;
}

void TrajMotionShaper::zvd(double u, double u0, double& y) { step(kZvdImpulses, u, u0, y); }

void TrajMotionShaper::zvdDouble(double u, double u0, double& y) { step(kZvdDoubleImpulses, u, u0, y); }

void TrajMotionShaper::zvDouble(double u, double u0, double& y) { step(kZvDoubleImpulses, u, u0, y); }

void TrajMotionShaper::simulZvDouble(double u, double u0, double& y) { step(kSimulZvDoubleImpulses, u, u0, y); }

void TrajMotionShaper::condition(bool& first, bool& zero) const {
    first = false;
    zero = zeroFrequency;
}

}  // namespace rtl
}  // namespace v
