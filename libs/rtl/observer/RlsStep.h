#pragma once
// The one update shared by the fixed-size recursive least-squares
// estimators (RLSF, RLSF_16), written once for any parameter count.
// Works in place on the caller's storage; no allocation.
#include <cmath>

#include "mbl/Matrix.h"

namespace v {
namespace rtl {

// Returns the prediction phi . theta made before the update; theta and P
// are updated in place. A sample that would poison theta or P for good
// (non-finite phi or y, lambda not above 0, denominator not above 0) is
// skipped: theta and P stay as they were.
template <int N>
double rlsStep(double lambda, v::mbl::Matrix<N, N>& P, const v::mbl::Vector<N>& phi,
               v::mbl::Vector<N>& theta, double y) {
    double prediction = 0.0;
    for (int i = 0; i < N; ++i) prediction += phi[i] * theta[i];
    bool finite = std::isfinite(y) && std::isfinite(lambda) && lambda > 0.0;
    for (int i = 0; i < N && finite; ++i) finite = std::isfinite(phi[i]);
    if (!finite) return prediction;
    const double error = y - prediction;

    // g = P phi and phi^T P, both from the old P.
    double g[N];
    double phiP[N];
    for (int i = 0; i < N; ++i) {
        double gi = 0.0;
        double pi = 0.0;
        for (int j = 0; j < N; ++j) {
            gi += P(i, j) * phi[j];
            pi += phi[j] * P(j, i);
        }
        g[i] = gi;
        phiP[i] = pi;
    }
    double d = lambda;
    for (int i = 0; i < N; ++i) d += phi[i] * g[i];
    if (!(d > 0.0) || !std::isfinite(d)) return prediction;

    double k[N];
    for (int i = 0; i < N; ++i) k[i] = g[i] / d;

    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) P(i, j) = (P(i, j) - k[i] * phiP[j]) / lambda;

    for (int i = 0; i < N; ++i) theta[i] += k[i] * error;
    return prediction;
}

}  // namespace rtl
}  // namespace v
