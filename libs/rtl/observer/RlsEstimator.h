#pragma once
// Recursive least-squares estimator with exponential forgetting for a
// linear model y = phi . theta with N parameters, one scalar sample per
// step. Every online identifier of the controller fits its model with one
// of its two sizes, RLSF (8) and RLSF_16 (16).
//
// The caller owns the estimate between steps: each step starts from the
// estimate handed in by setRecursiveValue and the caller reads the updated
// one back with getCurTheta. Per sample: setRecursiveValue, execute,
// getCurTheta. init once before the first sample and whenever the
// identifier restarts.
//
// The caller chooses lambda in (0, 1] and a diagonal initial covariance
// with positive entries only for the parameters its regressor excites (0 for
// the others). A sample that could only corrupt the estimate for good (a
// non-finite regressor or output, lambda not above 0, a gain denominator not
// above 0) leaves estimate and covariance as they were; the prediction is
// still made. Keeping the covariance bounded under forgetting is the
// caller's job: it reads it with getCovariance.
//
// Ownership: a plain member of its identifier; fixed-size storage, so no
// step allocates. Threading: used by one thread at a time; no locks.
#include "mbl/Matrix.h"
#include "rtl/observer/RlsStep.h"

namespace v {
namespace rtl {

template <int N>
class RlsEstimator {
public:
    static constexpr int kSize = N;
    using Vector = v::mbl::Vector<kSize>;
    using Covariance = v::mbl::Matrix<kSize, kSize>;

    // Every field zero, lambda too.
    RlsEstimator() : lambda(0.0), covariance(), regressor(), theta(), target(0.0), prediction(0.0) {}

    // Copies the initial covariance; nothing else changes.
    void init(const Covariance& initialCovariance) { covariance = initialCovariance; }
    // Starting estimate, regressor, measured output and forgetting factor
    // of the next step.
    void setRecursiveValue(const Vector& startTheta, const Vector& phi, double y, double forgetting) {
        theta = startTheta;
        regressor = phi;
        target = y;
        lambda = forgetting;
    }
    // One update of estimate and covariance.
    void execute() { prediction = rlsStep<N>(lambda, covariance, regressor, theta, target); }

    const Vector& getCurTheta() const { return theta; }
    const Covariance& getCovariance() const { return covariance; }
    // phi . theta of the starting estimate, made before the update.
    const double& getResult() const { return prediction; }

private:
    double lambda;
    Covariance covariance;
    Vector regressor;
    Vector theta;
    double target;
    double prediction;
};

}  // namespace rtl
}  // namespace v
