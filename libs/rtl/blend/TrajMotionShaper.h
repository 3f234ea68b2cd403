#pragma once
// Impulse-train input shaper of one scalar channel: the impulse tables of
// one or two structural modes and the sliding window of the channel's
// recent inputs; one shaping step per call.
//
// Ownership: owns its tables and its history buffer; no references kept.
// Threading: one thread at a time. The parameter setters run on the
// configuring side and size the history buffer there; the shaping steps
// run every interpolation cycle, allocate nothing and never block.
#include <cstddef>
#include <vector>

#include "common/CyclePeriods.h"

namespace v {
namespace rtl {

class TrajMotionShaper {
public:
    // Room of the impulse tables; the largest train (two three-impulse
    // shapers convolved) has nine impulses.
    static constexpr int kMaxImpulses = 10;
    // Impulse counts of the four shaper forms.
    static constexpr int kZvdImpulses = 3;
    static constexpr int kZvdDoubleImpulses = 9;
    static constexpr int kZvDoubleImpulses = 4;
    static constexpr int kSimulZvDoubleImpulses = 3;
    // History room reserved at construction: windows up to about 4 s at
    // 4 ms need no further buffer.
    static constexpr std::size_t kReservedHistory = 1000;
    // Longest window a setter accepts (samples). A mode frequency close
    // to zero or a damping ratio close to 1 would otherwise ask for an
    // unbounded buffer; 100000 samples are 400 s at 4 ms and 800 kB.
    static constexpr double kMaxWindowSamples = 100000.0;
    // Below this magnitude a mode frequency counts as zero.
    static constexpr double kZeroFrequency = 1e-9;
    // Window counts closer than this are the same count.
    static constexpr double kWindowTolerance = 1e-6;

    TrajMotionShaper();

    // Empties the history and clears the zero-frequency flag; the tables
    // and the remembered window lengths stay.
    void reset();

    // Parameter setters: frequencies are natural angular frequencies
    // (rad/s), damping ratios are dimensionless, Ts is the shaping step
    // (s). Each one writes the time of its last impulse (s) to delay.
    //
    // They return false and build the pass-through table (one impulse of
    // amplitude 1 at time 0, delay 0) when the parameters admit no shaper:
    // a used frequency not finite or below kZeroFrequency, a used damping
    // ratio outside [0, 1), Ts not finite or not positive, or a window
    // longer than kMaxWindowSamples. The zero-frequency flag and the
    // window bookkeeping follow the same rules as for a built table.
    //
    // ZVD of one mode: three impulses.
    bool setZvdParameter(double w, double zeta, double ts, double& delay);
    // ZVD of mode 1 convolved with ZVD of mode 2: nine impulses.
    bool setZvdDouble_parameter(double w1, double w2, double zeta1, double zeta2, double ts, double& delay);
    // ZV of mode 1 convolved with ZV of mode 2: four impulses.
    bool setZvDouble_parameter(double w1, double w2, double zeta1, double zeta2, double ts, double& delay);
    // One three-impulse shaper tuned to both (undamped) modes; the damping
    // ratios are ignored.
    bool setSimulZvDouble_parameter(double w1, double w2, double zeta1, double zeta2, double ts, double& delay);

    // One shaping step over the first 3, 9, 4 or 3 impulses of the tables:
    // u is the new sample, u0 pre-fills an empty history, y the shaped
    // value.
    void zvd(double u, double u0, double& y);
    void zvdDouble(double u, double u0, double& y);
    void zvDouble(double u, double u0, double& y);
    void simulZvDouble(double u, double u0, double& y);

    // first is always false; zero tells whether a setter met a zero mode
    // frequency since the last reset.
    void condition(bool& first, bool& zero) const;

    double getSampleTime() const { return sampleTime; }
    double getAmplitude(int k) const { return amplitude[k]; }
    double getImpulseTime(int k) const { return impulseTime[k]; }
    double getDelaySamples(int k) const { return delaySamples[k]; }
    double getLastWindowZvd() const { return lastWindowZvd; }
    double getLastWindowDouble() const { return lastWindowDouble; }
    // Entries of the current window (0 when empty).
    std::size_t historyLength() const { return historyCount; }

private:
    // Finishes a setter over the first `impulses` entries of the tables;
    // `valid` false replaces them with the pass-through table first.
    bool finishSetter(bool valid, int impulses, double ts, double& lastWindow, double& delay);
    void buildPassThrough();
    void clearHistory();
    // Makes the buffer hold at least `window` entries, keeping the
    // current window in order.
    void ensureHistoryRoom(std::size_t window);
    void step(int impulses, double u, double u0, double& y);

    double sampleTime = v::common::kArmCycle;
    // Ring buffer of the window: historyCount entries, the oldest at
    // historyStart. Sized by the setters only.
    std::vector<double> history;
    std::size_t historyStart = 0;
    std::size_t historyCount = 0;
    double amplitude[kMaxImpulses] = {};
    double impulseTime[kMaxImpulses] = {};
    double delaySamples[kMaxImpulses] = {};
    bool zeroFrequency = false;
    double lastWindowZvd = 0.0;
    double lastWindowDouble = 0.0;
};

}  // namespace rtl
}  // namespace v
