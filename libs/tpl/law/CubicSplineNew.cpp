#include "tpl/law/CubicSplineNew.h"

#include <cmath>

namespace v {
namespace tpl {

CubicSplineNew::CubicSplineNew() : splineOut(new SplineMotionOutputs) { reset(); }

CubicSplineNew::~CubicSplineNew() { delete splineOut; }

void CubicSplineNew::reset() {
    nKnots = 0;
    for (double& q : knotPoints) q = 0.0;
    splineOut->clear();
}

int CubicSplineNew::setMotion(PointVector const& q, PointVector const& t, unsigned n) {
    return load(q.data(), t.data(), n, cubic_spline_error::kBadPointCount);
}

int CubicSplineNew::setMotion(const double* q, const double* t, unsigned n) {
    return load(q, t, n, cubic_spline_error::kBadPointCount);
}

int CubicSplineNew::setViaPoints(PointVector const& q, PointVector const& t, unsigned n) {
    return load(q.data(), t.data(), n, cubic_spline_error::kBadViaPointCount);
}

int CubicSplineNew::load(const double* q, const double* t, unsigned n, int32_t code) {
    if (n < static_cast<unsigned>(minPoints) || n > static_cast<unsigned>(maxPoints)) {
        error_ = code;
        return code;
    }
    const int N = static_cast<int>(n) + 2;
    nKnots = N;
    double* time = splineOut->knotTime;
    knotPoints[0] = q[0];
    time[0] = t[0];
    knotPoints[1] = 0.0;
    time[1] = 0.5 * (t[0] + t[1]);
    for (unsigned k = 1; k + 1 < n; ++k) {
        knotPoints[k + 1] = q[k];
        time[k + 1] = t[k];
    }
    knotPoints[N - 2] = 0.0;
    time[N - 2] = 0.5 * (t[n - 2] + t[n - 1]);
    knotPoints[N - 1] = q[n - 1];
    time[N - 1] = t[n - 1];
    error_ = 0;
    return 0;
}

int CubicSplineNew::execute() {
    const int N = nKnots;
    double* tk = splineOut->knotTime;
    // T(k): length of interval k.
    auto T = [tk](int k) { return tk[k + 1] - tk[k]; };
    if (N < minPoints + 2) {
        error_ = cubic_spline_error::kShortInterval;
        return error_;
    }
    for (int k = 0; k + 1 < N; ++k) {
        // Also refuses NaN times.
        if (!(T(k) >= kMinInterval)) {
            error_ = cubic_spline_error::kShortInterval;
            return error_;
        }
    }
    const double v0 = input_.v0, a0 = input_.a0, v1 = input_.v1, a1 = input_.a1;
    const double* q = knotPoints;
    const double T0 = T(0), T1 = T(1);
    const double Tl = T(N - 2), Tm = T(N - 3);  // last and second-last interval

    // Unknowns omega_1 .. omega_{N-2} at index i - 1; row r of the system
    // belongs to knot r + 1.
    const int m = N - 2;
    double* rhs = m_omega;
    for (int r = 0; r < m; ++r) m_sub[r] = m_diag[r] = m_sup[r] = rhs[r] = 0.0;
    for (int k = 1; k <= N - 2; ++k) {
        const int r = k - 1;
        const double Tkm = T(k - 1), Tk = T(k);
        // General row: continuity of velocity and acceleration at knot k.
        double lower = Tkm, diag = 2.0 * (Tkm + Tk), upper = Tk;
        double b = 0.0;
        if (k == 1) {
            diag = 2.0 * T1 + T0 * (3.0 + T0 / T1);
            upper = T1;
            b = (q[2] - q[0]) / T1 - v0 * (1.0 + T0 / T1) - a0 * (0.5 + T0 / (3.0 * T1)) * T0;
        } else if (k == N - 2) {
            lower = Tm;
            diag = 2.0 * Tm + Tl * (3.0 + Tl / Tm);
            b = (q[N - 3] - q[N - 1]) / Tm + v1 * (1.0 + Tl / Tm) - a1 * (0.5 + Tl / (3.0 * Tm)) * Tl;
        } else {
            // The extra knots q[1] and q[N-2] are replaced by their values
            // from the end conditions.
            const double qPrev = k == 2 ? q[0] : q[k - 1];
            const double qNext = k == N - 3 ? q[N - 1] : q[k + 1];
            const double dPrev = k == 2 ? T1 : Tkm;
            const double dNext = k == N - 3 ? Tm : Tk;
            b = (qNext - q[k]) / dNext - (q[k] - qPrev) / dPrev;
            if (k == 2) {
                lower = T1 - T0 * T0 / T1;
                b += v0 * T0 / T1 + a0 * T0 * T0 / (3.0 * T1);
            }
            if (k == N - 3) {
                upper = Tm - Tl * Tl / Tm;
                b += -v1 * Tl / Tm + a1 * Tl * Tl / (3.0 * Tm);
            }
        }
        m_diag[r] = diag;
        if (r + 1 < m) m_sup[r] = upper;
        if (r > 0) m_sub[r - 1] = lower;
        rhs[r] = 6.0 * b;
    }
    // Forward elimination and back substitution; the end rows are
    // diagonally dominant for positive intervals, yet a vanishing pivot
    // must not turn into a division by zero.
    for (int r = 1; r < m; ++r) {
        if (!(std::fabs(m_diag[r - 1]) > 0.0) || !std::isfinite(m_diag[r - 1])) {
            error_ = cubic_spline_error::kShortInterval;
            return error_;
        }
        const double factor = m_sub[r - 1] / m_diag[r - 1];
        m_diag[r] -= factor * m_sup[r - 1];
        rhs[r] -= factor * rhs[r - 1];
    }
    if (!(std::fabs(m_diag[m - 1]) > 0.0) || !std::isfinite(m_diag[m - 1])) {
        error_ = cubic_spline_error::kShortInterval;
        return error_;
    }
    rhs[m - 1] /= m_diag[m - 1];
    for (int r = m - 2; r >= 0; --r) rhs[r] = (rhs[r] - m_sup[r] * rhs[r + 1]) / m_diag[r];

    // omega(k) over all knots, with the end accelerations.
    auto omega = [&](int k) { return k == 0 ? a0 : (k == N - 1 ? a1 : rhs[k - 1]); };
    knotPoints[1] = q[0] + T0 * v0 + T0 * T0 * a0 / 3.0 + T0 * T0 * omega(1) / 6.0;
    knotPoints[N - 2] = q[N - 1] - Tl * v1 + Tl * Tl * a1 / 3.0 + Tl * Tl * omega(N - 2) / 6.0;

    for (int k = 0; k + 1 < N; ++k) {
        const double Tk = T(k);
        const double wk = omega(k), wk1 = omega(k + 1);
        splineOut->coeffA[k] = knotPoints[k];
        splineOut->coeffB[k] = (knotPoints[k + 1] - knotPoints[k]) / Tk - (2.0 * wk + wk1) * Tk / 6.0;
        splineOut->coeffC[k] = wk / 2.0;
        splineOut->coeffD[k] = (wk1 - wk) / (6.0 * Tk);
    }
    // The last knot's entries describe the end state, so that a reader can
    // take the end of interval k from entry k + 1.
    splineOut->coeffA[N - 1] = knotPoints[N - 1];
    splineOut->coeffB[N - 1] = v1;
    splineOut->coeffC[N - 1] = a1 / 2.0;
    splineOut->coeffD[N - 1] = 0.0;
    error_ = 0;
    return 0;
}

}  // namespace tpl
}  // namespace v
