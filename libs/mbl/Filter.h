#pragma once
// Scalar filters and discrete transfer-function blocks for the real-time
// cycles: constant time, no heap, no locks. One object serves one method
// (the methods share the history slots); the owning cycle drives it.
#include "mbl/Matrix.h"

namespace v {
namespace mbl {

class Filter {
public:
    explicit Filter(double dt);

    // Presets all history and moving-average slots to v. Presetting again
    // to the same v (the same bits) with no filter step in between writes
    // nothing: the slots already hold it. The cycles preset their idle
    // filters every tick, so this keeps 110 stores per filter off the tick.
    void init(double v);

    // The coefficients of both lags are worked out again only for a
    // cut-off (and damping) that differs in a bit from the previous step's:
    // the cycles step them with the same setting tick after tick.
    void lowPassFilter(double fc, double x, double& out);
    // Second-order lag of natural frequency fc (Hz) and damping ratio
    // zeta >= 0, under- or overdamped.
    void secondLowPassFilter(double fc, double zeta, double x, double& out);
    // Window lengths outside 1..10 give 0 and leave the state unchanged.
    void middleValueFilter(unsigned int n, double x, double& out);
    void maxValueFilter(unsigned int n, double x, double& out);
    void minValueFilter(unsigned int n, double x, double& out);
    // Window lengths outside (0, 100] give 0 and leave the state unchanged.
    void averageFilter(double n, double x, double& out);
    // Passes the sample through unchanged.
    void notchFilter(double f, double x, double& out);
    void kalmanFilter(double Q, double R, double u, double z, double& out);
    void autokalmanFilter_initialpara(double x0);
    void autokalmanFilter(double u, double z, double& out);

private:
    void pushHistory(double x);
    // Every step that writes a history or moving-average slot calls it.
    void slotsWritten() { m_presetHeld = false; }

    double m_dt;
    // The first-order lag's pole and the cut-off it belongs to.
    struct FirstOrder {
        bool valid = false;
        double fc = 0.0;
        double pole = 0.0;
    };
    FirstOrder m_firstOrder;
    // The second-order lag's denominator, its gain on the input and the
    // cut-off and damping they belong to.
    struct SecondOrder {
        bool valid = false;
        double fc = 0.0, zeta = 0.0;
        double a1 = 0.0, a2 = 0.0, gain = 0.0;
    };
    SecondOrder m_secondOrder;
    // The slots all hold m_preset, as init left them.
    bool m_presetHeld = false;
    double m_preset = 0.0;
    // Newest first for the window filters; fixed meanings for the others.
    double m_history[10];

    // Self-tuning Kalman state.
    double m_akOut;
    double m_akPredicted;
    double m_akX;
    double m_akR;
    double m_akPrevR;
    double m_akPrevU;
    double m_akP;
    double m_akPredictedP;
    double m_akPrevP;
    double m_akPrevQVar;
    double m_akPrevRVar;
    double m_akQVar;
    double m_akRVar;
    int m_akK;
    double m_akD;
    double m_akA;
    double m_akH;
    double m_akS;
    double m_akGain;
    double m_akE;

    // Moving-average window, newest first.
    double m_average[100];
};

// Discrete transfer function K (1 + num[0] z^-1 + ... + num[9] z^-10) /
// (1 + den[0] z^-1 + ... + den[9] z^-10) and the blocks built on it.
class TransferFunction {
public:
    explicit TransferFunction(double dt);
    TransferFunction(const TransferFunction&) = default;
    TransferFunction& operator=(const TransferFunction&) = default;
    virtual ~TransferFunction() = default;

    // Presets the level the signal starts from. As with Filter::init, a
    // preset to the levels the slots already hold, with no step between,
    // writes nothing.
    void init(double in0, double out0);

    void generalTf(double K, const Vector10& num, const Vector10& den, double x, double& out);
    void integral(double x, double& out);
    // The stored integral never leaves [min, max]; a NaN sum gives 0.
    void integral_limit_output(double x, double max, double min, double& out);
    void trapIntegral(double x, double& out);
    void diff(double x, double& out);
    void invTrapDiff(double alpha, double x, double& out);
    // The input n samples ago (n capped at 10; n = 0 passes x through);
    // before n samples have passed, the preset input level of init().
    void delay(unsigned int n, double x, double& out);
    void firstOrderTrans(double fc, double x, double& out);
    void secondOrderTrans(double zeta, double fc, double x, double& out);

private:
    void shift(double x, double y);
    // Every step calls it before it reads a slot: each one writes a slot.
    // A preset not yet written into the slots is written first.
    void slotsWritten();

    double m_input[10];
    double m_output[10];
    double m_dt;
    // The input slots all hold m_presetIn and the output slots m_presetOut.
    bool m_presetHeld = false;
    // The slots are to hold the preset, and are written when a step first
    // reads them: a block preset every tick and stepped on none (a drive's
    // model of a joint while the real drive reports) writes nothing.
    bool m_presetPending = false;
    double m_presetIn = 0.0;
    double m_presetOut = 0.0;
    // False once a slot other than the newest input may hold an infinity or
    // a NaN (it may stay false after such a value has left the slots). While
    // true, the difference takes its one nonzero term alone.
    bool m_tailFinite = true;
};

// Backward-difference derivative.
class derivate {
public:
    derivate();
    ~derivate() = default;
    void init(double dt);
    // 0 for a zero sample period; the sample is stored either way.
    void excute(double x, double& out);

private:
    double m_previous;
    double m_dt;
};

// Ascending in-place sorts of small vectors. Counts beyond the vector's
// size are limited to it; n <= 1 changes nothing.
void BubbleSort(Vector10& v, int n);
void BubbleSort(Vector20& v, int n);
void rank3(Vector3& v);

}  // namespace mbl
}  // namespace v
