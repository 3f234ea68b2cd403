/*
 * Checks the recursive least-squares steps of two estimator classes by running one typed suite on
 * both. A test loads the covariance once with init, then repeats setRecursiveValue, execute and
 * getCurTheta. The covariance stays inside the object between steps, while the caller passes the
 * estimate back in each time, so a loop that dropped the last assignment would restart from the
 * old estimate. Expected values come from the update worked out by hand, from a directly solved
 * batch system, or from the exact inputs where a step must change nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "AllocCounter.h"
#include "rtl/observer/RLSF.h"
#include "rtl/observer/RLSF_16.h"

namespace {

using v::rtl::RLSF;
using v::rtl::RLSF_16;

// Solves A x = b by Gaussian elimination with partial pivoting (A is n x n,
// row-major); an independent reference for the batch least-squares answer.
template <int N>
void solve(double (&A)[N][N], double (&b)[N], double (&x)[N]) {
    // Forward elimination turns A into an upper triangle and changes b with it, so both arguments
    // are used up by the call.
    for (int c = 0; c < N; ++c) {
        int p = c;
        for (int r = c + 1; r < N; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
        // The whole row moves together with its entry in b. Swapping only one of them would pair
        // an equation with another one's right side.
        for (int k = 0; k < N; ++k) std::swap(A[c][k], A[p][k]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < N; ++r) {
            // The pivot is not tested for zero, so A must be nonsingular. The caller here meets
            // this because the 1/c on the diagonal makes its matrix positive definite.
            const double f = A[r][c] / A[c][c];
            for (int k = c; k < N; ++k) A[r][k] -= f * A[c][k];
            b[r] -= f * b[c];
        }
    }
    // Back substitution runs upward from the last row, because row r needs the values x[r+1] to
    // x[N-1] already found.
    for (int r = N - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < N; ++k) s -= A[r][k] * x[k];
        x[r] = s / A[r][r];
    }
}

template <class Rls>
typename Rls::Covariance scaledIdentity(double c) {
    // Only the diagonal is written below, so this relies on a default-constructed Covariance
    // holding zeros elsewhere.
    typename Rls::Covariance P;
    for (int i = 0; i < Rls::kSize; ++i) P(i, i) = c;
    return P;
}

template <class Rls>
class RlsTest : public ::testing::Test {};
using RlsTypes = ::testing::Types<RLSF, RLSF_16>;
TYPED_TEST_SUITE(RlsTest, RlsTypes);

TYPED_TEST(RlsTest, SingleStepsMatchClosedForm) {
    using V = typename TypeParam::Vector;
    struct Case {
        const char* name;
        double c;       // P0 = c I
        double lambda;
        V theta0;
        V phi;
        double y;
        // Expected from the update written out by hand for phi = a e1:
        // d = lambda + c a^2, theta1 = theta0_1 + c a (y - a theta0_1) / d,
        // P11 = (c - c^2 a^2 / d) / lambda, other diagonal entries c / lambda.
        double theta1;
        double p11;
        double p22;
        double prediction;
    };
    V e1;
    e1[0] = 1.0;
    V twoE1;
    twoE1[0] = 2.0;
    V start;
    start[0] = 0.5;
    start[1] = -3.0;
    // Third case traced: c = 1, a = 2, y = 3 and a first estimate of 0.5 give a prediction of 1
    // and d = 1 + 4 = 5. The new estimate is 0.5 + 2 * 2 / 5 = 1.3 and P11 is 1 - 4 / 5 = 0.2,
    // while P22 stays 1.
    const Case cases[] = {
        {"unit step from zero", 4.0, 1.0, V(), e1, 1.0, 4.0 / 5.0, 4.0 / 5.0, 4.0, 0.0},
        {"forgetting divides P", 4.0, 0.5, V(), e1, 1.0, 4.0 / 4.5, (4.0 - 16.0 / 4.5) / 0.5, 8.0, 0.0},
        {"scaled regressor from an estimate", 1.0, 1.0, start, twoE1, 3.0, 0.5 + 2.0 * (3.0 - 1.0) / 5.0,
         1.0 - 4.0 / 5.0, 1.0, 1.0},
        {"zero regressor keeps theta", 2.0, 0.8, start, V(), 7.0, 0.5, 2.0 / 0.8, 2.0 / 0.8, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam rls;
        rls.init(scaledIdentity<TypeParam>(c.c));
        rls.setRecursiveValue(c.theta0, c.phi, c.y, c.lambda);
        rls.execute();
        EXPECT_NEAR(rls.getCurTheta()[0], c.theta1, 1e-12);
        // The second regressor entry is zero and P starts diagonal, so the gain for this entry is
        // exactly zero and the value may be compared without a wider tolerance.
        EXPECT_DOUBLE_EQ(rls.getCurTheta()[1], c.theta0[1]);
        EXPECT_NEAR(rls.getCovariance()(0, 0), c.p11, 1e-12);
        EXPECT_NEAR(rls.getCovariance()(1, 1), c.p22, 1e-12);
        EXPECT_NEAR(rls.getCovariance()(0, 1), 0.0, 1e-15);
        // The prediction is made from the starting estimate.
        EXPECT_NEAR(rls.getResult(), c.prediction, 1e-12);
    }
}

TYPED_TEST(RlsTest, ConstructionIsAllZero) {
    TypeParam rls;
    for (int i = 0; i < TypeParam::kSize; ++i) EXPECT_EQ(rls.getCurTheta()[i], 0.0);
    for (int i = 0; i < TypeParam::kSize * TypeParam::kSize; ++i) EXPECT_EQ(rls.getCovariance()(i), 0.0);
    EXPECT_EQ(rls.getResult(), 0.0);
}

// Without forgetting, RLS from theta0 = 0 and P0 = c I is the regularised
// batch solution (X'X + I/c) theta = X'y; the reference is solved directly.
TYPED_TEST(RlsTest, NoisyLinearModelMatchesBatchSolutionAndTruth) {
    constexpr int N = TypeParam::kSize;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    double truth[N];
    // Signs alternate and sizes grow, giving 0.5, -1.0, 1.5 and so on, so swapped or sign-flipped
    // entries cannot pass unnoticed.
    for (int i = 0; i < N; ++i) truth[i] = 0.5 * (i + 1) * (i % 2 ? -1.0 : 1.0);

    const double c = 100.0;
    TypeParam rls;
    rls.init(scaledIdentity<TypeParam>(c));
    typename TypeParam::Vector theta;
    double A[N][N] = {};
    double b[N] = {};
    // This must use the same c as the init call above: the inverse of P0 is the regularising term
    // of the batch system.
    for (int i = 0; i < N; ++i) A[i][i] = 1.0 / c;
    for (int k = 0; k < 3000; ++k) {
        typename TypeParam::Vector phi;
        double y = noise(gen);
        for (int i = 0; i < N; ++i) {
            phi[i] = u(gen);
            y += phi[i] * truth[i];
        }
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) A[i][j] += phi[i] * phi[j];
            b[i] += phi[i] * y;
        }
        rls.setRecursiveValue(theta, phi, y, 1.0);
        rls.execute();
        theta = rls.getCurTheta();
    }
    double batch[N];
    solve<N>(A, b, batch);
    for (int i = 0; i < N; ++i) {
        EXPECT_NEAR(theta[i], batch[i], 1e-8) << i;
        // Noise 0.01 over 3000 samples of unit-range regressors.
        EXPECT_NEAR(theta[i], truth[i], 3e-3) << i;
    }
}

TYPED_TEST(RlsTest, ForgettingTracksAStepChange) {
    constexpr int N = TypeParam::kSize;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double before[N];
    double after[N];
    for (int i = 0; i < N; ++i) {
        before[i] = 1.0 + i;
        // The first three entries go from 1, 2, 3 to -0.5, 4, 1.5, so each one jumps by 1.5 or
        // 2.0.
        after[i] = before[i] + (i % 2 ? 2.0 : -1.5);
    }
    auto run = [&](double lambda, typename TypeParam::Vector& theta) {
        TypeParam rls;
        rls.init(scaledIdentity<TypeParam>(1000.0));
        for (int k = 0; k < 4000; ++k) {
            const double* truth = k < 2000 ? before : after;
            typename TypeParam::Vector phi;
            double y = 0.0;
            for (int i = 0; i < N; ++i) {
                phi[i] = u(gen);
                y += phi[i] * truth[i];
            }
            rls.setRecursiveValue(theta, phi, y, lambda);
            rls.execute();
            theta = rls.getCurTheta();
        }
    };
    typename TypeParam::Vector tracked;
    typename TypeParam::Vector stuck;
    // With 0.98 a sample from before the change weighs about 0.98^2000, near 3e-18, at the end.
    // With 1.0 both halves count alike, so the estimate ends near the midpoint, about 0.75 or 1.0
    // from the new model and beyond the 0.5 checked below.
    run(0.98, tracked);
    run(1.0, stuck);
    for (int i = 0; i < N; ++i) {
        EXPECT_NEAR(tracked[i], after[i], 1e-6) << i;
        // Without forgetting the estimate stays between the two models.
        EXPECT_GT(std::fabs(stuck[i] - after[i]), 0.5) << i;
    }
}

TYPED_TEST(RlsTest, PoisonousSamplesLeaveEstimateAndCovariance) {
    using V = typename TypeParam::Vector;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    V theta;
    // A nonzero start makes a reset to zero visible, which an all-zero estimate would hide.
    theta[0] = 0.25;
    V e1;
    e1[0] = 1.0;
    V nanPhi = e1;
    nanPhi[1] = nan;
    struct Case {
        const char* name;
        V phi;
        double y;
        double lambda;
        typename TypeParam::Covariance P;
    };
    typename TypeParam::Covariance negative = scaledIdentity<TypeParam>(-1.0);
    const Case cases[] = {
        {"NaN output", e1, nan, 1.0, scaledIdentity<TypeParam>(1.0)},
        {"infinite output", e1, inf, 1.0, scaledIdentity<TypeParam>(1.0)},
        {"NaN regressor", nanPhi, 1.0, 1.0, scaledIdentity<TypeParam>(1.0)},
        {"zero forgetting", e1, 1.0, 0.0, scaledIdentity<TypeParam>(1.0)},
        {"NaN forgetting", e1, 1.0, nan, scaledIdentity<TypeParam>(1.0)},
        // lambda + phi P phi = 1 - 1 = 0 would divide by zero.
        {"zero denominator", e1, 1.0, 1.0, negative},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypeParam rls;
        rls.init(c.P);
        rls.setRecursiveValue(theta, c.phi, c.y, c.lambda);
        rls.execute();
        // The comparison is exact on purpose: a rejected sample must not touch the state, not even
        // by rounding.
        for (int i = 0; i < TypeParam::kSize; ++i) EXPECT_EQ(rls.getCurTheta()[i], theta[i]);
        for (int i = 0; i < TypeParam::kSize * TypeParam::kSize; ++i)
            EXPECT_EQ(rls.getCovariance()(i), c.P(i));
    }
}

TYPED_TEST(RlsTest, StepsAllocateNothing) {
    TypeParam rls;
    const auto P = scaledIdentity<TypeParam>(10.0);
    typename TypeParam::Vector theta;
    typename TypeParam::Vector phi;
    phi[0] = 1.0;
    // Counting starts after the matrix and vectors exist, so it covers init, the steps and the
    // getters but not the test's own setup.
    brix::test::ThreadAllocScope scope;
    rls.init(P);
    for (int k = 0; k < 100; ++k) {
        rls.setRecursiveValue(theta, phi, 2.0, 0.99);
        rls.execute();
        theta = rls.getCurTheta();
        (void)rls.getResult();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
