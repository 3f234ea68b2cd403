#include "mbl/Filter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "mbl/Constants.h"

namespace v {
namespace mbl {

namespace {

template <int N>
void bubbleSort(Matrix<N, 1>& v, int n) {
    if (n > N) n = N;
    for (int m = n - 1; m >= 1; --m)
        for (int i = 0; i < m; ++i)
            if (v[i] > v[i + 1]) std::swap(v[i], v[i + 1]);
}

// The first of values[0..n-1] that no later one beats; `beats(a, b)` tells
// whether a replaces b (so a NaN never replaces, nor is replaced once first).
template <typename Beats>
double extremeOf(const double* values, unsigned int n, Beats beats) {
    double m = values[0];
    for (unsigned int i = 1; i < n; ++i)
        if (beats(values[i], m)) m = values[i];
    return m;
}

// Equal as stored (so -0.0 differs from 0.0, and a NaN equals its own bits).
bool sameBits(double a, double b) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, &a, sizeof a);
    std::memcpy(&y, &b, sizeof b);
    return x == y;
}

}  // namespace

// ---------------------------------------------------------------- Filter

Filter::Filter(double dt)
    : m_dt(dt),
      m_history{},
      m_akOut(0),
      m_akPredicted(0),
      m_akX(0),
      m_akR(0),
      m_akPrevR(0),
      m_akPrevU(0),
      m_akP(0),
      m_akPredictedP(0),
      m_akPrevP(0),
      m_akPrevQVar(0),
      m_akPrevRVar(0),
      m_akQVar(0),
      m_akRVar(0),
      m_akK(0),
      m_akD(0),
      m_akA(0),
      m_akH(0),
      m_akS(0),
      m_akGain(0),
      m_akE(0),
      m_average{} {}

void Filter::init(double v) {
    if (m_presetHeld && sameBits(m_preset, v)) return;
    for (double& h : m_history) h = v;
    for (double& a : m_average) a = v;
    m_preset = v;
    m_presetHeld = true;
}

void Filter::pushHistory(double x) {
    slotsWritten();
    for (int i = 9; i > 0; --i) m_history[i] = m_history[i - 1];
    m_history[0] = x;
}

void Filter::lowPassFilter(double fc, double x, double& out) {
    slotsWritten();
    FirstOrder& k = m_firstOrder;
    if (!k.valid || !sameBits(k.fc, fc)) {
        k.pole = std::exp(-2.0 * PI * fc * m_dt);
        k.fc = fc;
        k.valid = true;
    }
    const double c = k.pole;
    const double y = c * m_history[0] + (1.0 - c) * x;
    out = y;
    m_history[0] = y;
}

void Filter::secondLowPassFilter(double fc, double zeta, double x, double& out) {
    slotsWritten();
    SecondOrder& k = m_secondOrder;
    if (!k.valid || !sameBits(k.fc, fc) || !sameBits(k.zeta, zeta)) {
        const double w = 2.0 * PI * fc;
        const double e = std::exp(-zeta * w * m_dt);
        // The poles of the sampled second-order lag: a complex pair below
        // critical damping, two real ones above it (where the cosine of the
        // damped frequency becomes the hyperbolic cosine; the square root of
        // a negative number would make every output NaN).
        const double spread = zeta < 1.0 ? std::cos(w * m_dt * std::sqrt(1.0 - zeta * zeta))
                                         : std::cosh(w * m_dt * std::sqrt(zeta * zeta - 1.0));
        k.a1 = -2.0 * e * spread;
        k.a2 = std::exp(-2.0 * zeta * w * m_dt);
        k.gain = 1.0 + k.a1 + k.a2;
        k.fc = fc;
        k.zeta = zeta;
        k.valid = true;
    }
    const double a1 = k.a1, a2 = k.a2;
    const double y = k.gain * x - a1 * m_history[0] - a2 * m_history[1];
    out = y;
    m_history[1] = m_history[0];
    m_history[0] = y;
}

void Filter::middleValueFilter(unsigned int n, double x, double& out) {
    if (n < 1 || n > 10) {
        out = 0.0;
        return;
    }
    // The window is the newest n samples of the shared newest-first history.
    pushHistory(x);
    Vector10 sorted;
    for (unsigned int i = 0; i < n; ++i) sorted[i] = m_history[i];
    BubbleSort(sorted, static_cast<int>(n));
    if (n % 2 == 1) {
        out = sorted[(n - 1) / 2];
    } else {
        out = (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
    }
}

void Filter::maxValueFilter(unsigned int n, double x, double& out) {
    if (n < 1 || n > 10) {
        out = 0.0;
        return;
    }
    pushHistory(x);
    out = extremeOf(m_history, n, std::greater<double>());
}

void Filter::minValueFilter(unsigned int n, double x, double& out) {
    if (n < 1 || n > 10) {
        out = 0.0;
        return;
    }
    pushHistory(x);
    out = extremeOf(m_history, n, std::less<double>());
}

void Filter::averageFilter(double n, double x, double& out) {
    slotsWritten();
    // Written so that a NaN length is refused as well.
    if (!(n > 0.0 && n <= 100.0)) {
        out = 0.0;
        return;
    }
    int count = static_cast<int>(n);
    if (count < 1) count = 1;
    for (int i = count - 1; i > 0; --i) m_average[i] = m_average[i - 1];
    m_average[0] = x;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += m_average[i];
    out = sum / count;
}

void Filter::notchFilter(double /*f*/, double x, double& out) { out = x; }

void Filter::kalmanFilter(double Q, double R, double u, double z, double& out) {
    slotsWritten();
    const double predictedP = Q + m_history[5];
    const double predicted = (u - m_history[1]) + m_history[2];
    m_history[1] = u;
    m_history[3] = z;
    const double gain = predictedP / (R + predictedP);
    const double x = predicted + gain * (z - predicted);
    const double p = (1.0 - gain) * predictedP;
    m_history[0] = predicted;
    m_history[4] = predictedP;
    m_history[6] = gain;
    m_history[7] = z - predicted;
    m_history[2] = x;
    m_history[5] = p;
    out = x;
}

void Filter::autokalmanFilter_initialpara(double x0) {
    m_akX = x0;
    m_akOut = x0;
    m_akPrevR = 0.0;
    m_akPrevU = 0.0;
    m_akPrevP = 1.0;
    m_akPrevQVar = 1.0;
    m_akPrevRVar = 1.0;
    m_akA = 1.0;
    m_akH = 1.0;
    m_akK = 1;
    m_akD = 0.55;
}

void Filter::autokalmanFilter(double u, double z, double& out) {
    const double d = m_akD;
    const double A = m_akA, H = m_akH;
    m_akPredicted = A * m_akX + (u - m_akPrevU);
    m_akPrevU = u;
    m_akPredictedP = A * A * m_akPrevP + m_akPrevQVar;
    m_akR = (1.0 - d) * m_akPrevR + d * (z - H * m_akPredicted);
    m_akE = z - H * m_akPredicted - m_akR;
    m_akRVar = (1.0 - d) * m_akPrevRVar + d * (m_akE * m_akE - H * m_akPredictedP * H);
    m_akS = m_akRVar + H * m_akPredictedP * H;
    m_akGain = m_akPredictedP * H / m_akS;
    m_akP = (1.0 - H * m_akGain) * m_akPredictedP;
    m_akX = m_akPredicted + m_akGain * m_akE;
    m_akOut = m_akX;
    out = m_akX;
    m_akQVar = (1.0 - d) * m_akPrevQVar + d * (m_akGain * m_akGain * m_akE * m_akE - A * A * m_akPrevP);
    m_akPrevP = m_akP;
    m_akPrevQVar = m_akQVar;
    m_akPrevRVar = m_akRVar;
    m_akPrevR = m_akR;
    // Saturates instead of overflowing after 2^31 steps; the weight is 0 by then anyway.
    if (m_akK < 2147483647) ++m_akK;
    m_akD = 1.0 / static_cast<double>(m_akK);
}

// ---------------------------------------------------------------- TransferFunction

TransferFunction::TransferFunction(double dt) : m_input{}, m_output{}, m_dt(dt) {}

void TransferFunction::init(double in0, double out0) {
    if (m_presetHeld && sameBits(m_presetIn, in0) && sameBits(m_presetOut, out0)) return;
    m_presetIn = in0;
    m_presetOut = out0;
    m_presetHeld = true;
    m_presetPending = true;
}

void TransferFunction::slotsWritten() {
    if (m_presetPending) {
        for (double& u : m_input) u = m_presetIn;
        for (double& y : m_output) y = m_presetOut;
        m_presetPending = false;
        m_tailFinite = std::isfinite(m_presetIn) && std::isfinite(m_presetOut);
    }
    m_presetHeld = false;
}

void TransferFunction::shift(double x, double y) {
    slotsWritten();
    // The newest input moves into the tail and y becomes an output slot.
    m_tailFinite = m_tailFinite && std::isfinite(m_input[0]) && std::isfinite(y);
    // Both histories are read whole before either is written: the compiler
    // moves them in a few wide loads and stores instead of calling memmove.
    double in[9];
    double out[9];
    std::memcpy(in, m_input, sizeof in);
    std::memcpy(out, m_output, sizeof out);
    std::memcpy(m_input + 1, in, sizeof in);
    std::memcpy(m_output + 1, out, sizeof out);
    m_input[0] = x;
    m_output[0] = y;
}

void TransferFunction::generalTf(double K, const Vector10& num, const Vector10& den, double x, double& out) {
    slotsWritten();
    double y = K * x;
    for (int i = 0; i < 10; ++i) {
        y += num[i] * K * m_input[i];
        y -= den[i] * m_output[i];
    }
    shift(x, y);
    out = y;
}

void TransferFunction::integral(double x, double& out) {
    slotsWritten();
    const double y = x * m_dt + m_output[0];
    out = y;
    m_output[0] = y;
    m_tailFinite = m_tailFinite && std::isfinite(y);
}

void TransferFunction::integral_limit_output(double x, double max, double min, double& out) {
    slotsWritten();
    const double v = x * m_dt + m_output[0];
    double result;
    if (min < v && v < max) {
        result = v;
    } else if (v <= min) {
        result = min;
    } else if (v >= max) {
        result = max;
    } else {
        result = 0.0;
    }
    out = result;
    m_output[0] = result;
    m_tailFinite = m_tailFinite && std::isfinite(result);
}

void TransferFunction::trapIntegral(double x, double& out) {
    slotsWritten();
    Vector10 num, den;
    num[0] = 1.0;
    den[0] = -1.0;
    generalTf(0.5 * m_dt, num, den, x, out);
}

void TransferFunction::diff(double x, double& out) {
    slotsWritten();
    // The general equation with num[0] = -1 and every other coefficient 0.
    // Its first two terms, as it sums them:
    const double K = 1.0 / m_dt;
    const double y = K * x + -1.0 * K * m_input[0];
    // The rest add and take away products of a zero with a finite gain and
    // finite slots: zeros, which leave every sum as it is but -0 (a +0
    // among them turns it into +0). Otherwise the whole equation decides.
    if (m_tailFinite && std::isfinite(K) && !(y == 0.0 && std::signbit(y))) {
        shift(x, y);
        out = y;
        return;
    }
    Vector10 num, den;
    num[0] = -1.0;
    generalTf(K, num, den, x, out);
}

void TransferFunction::invTrapDiff(double alpha, double x, double& out) {
    slotsWritten();
    Vector10 num, den;
    num[0] = -1.0;
    den[0] = alpha;
    generalTf((alpha + 1.0) / m_dt, num, den, x, out);
}

void TransferFunction::delay(unsigned int n, double x, double& out) {
    slotsWritten();
    if (n > 10) n = 10;
    const double y = n == 0 ? x : m_input[n - 1];
    shift(x, y);
    out = y;
}

void TransferFunction::firstOrderTrans(double fc, double x, double& out) {
    slotsWritten();
    const double c = std::exp(-2.0 * PI * fc * m_dt);
    Vector10 num, den;
    den[0] = -c;
    generalTf(1.0 - c, num, den, x, out);
}

void TransferFunction::secondOrderTrans(double zeta, double fc, double x, double& out) {
    slotsWritten();
    if (!(zeta > 0.0)) {
        zeta = 0.0;
    } else if (zeta >= 1.0) {
        zeta = 1.0;
    }
    const double w = 2.0 * PI * (fc > 0.0 ? fc : 0.0);
    const double e = std::exp(-zeta * w * m_dt);
    // The poles of the sampled second-order lag: a complex pair below
    // critical damping, two real ones above it (where the cosine of the
    // damped frequency becomes the hyperbolic cosine; the square root of a
    // negative number would make every output NaN).
    const double spread = zeta < 1.0 ? std::cos(w * m_dt * std::sqrt(1.0 - zeta * zeta))
                                     : std::cosh(w * m_dt * std::sqrt(zeta * zeta - 1.0));
    const double a1 = -2.0 * e * spread;
    const double a2 = std::exp(-2.0 * zeta * w * m_dt);
    Vector10 num, den;
    den[0] = a1;
    den[1] = a2;
    generalTf(1.0 + a1 + a2, num, den, x, out);
}

// ---------------------------------------------------------------- derivate

derivate::derivate() : m_previous(0.0), m_dt(0.0) {}

void derivate::init(double dt) {
    m_previous = 0.0;
    m_dt = dt;
}

void derivate::excute(double x, double& out) {
    out = m_dt != 0.0 ? (x - m_previous) / m_dt : 0.0;
    m_previous = x;
}

// ---------------------------------------------------------------- sorts

void BubbleSort(Vector10& v, int n) { bubbleSort(v, n); }
void BubbleSort(Vector20& v, int n) { bubbleSort(v, n); }

void rank3(Vector3& v) {
    if (v[0] > v[1]) std::swap(v[0], v[1]);
    if (v[1] > v[2]) std::swap(v[1], v[2]);
    if (v[0] > v[1]) std::swap(v[0], v[1]);
}

}  // namespace mbl
}  // namespace v
