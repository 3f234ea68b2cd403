// The type-B law over many path-like requests (forward target, start outside
// the limits): a failing attempt is retried with a steeper jerk and a larger
// acceleration, so a plan it hands out may leave the limits, but it must
// still end exactly at the target; anything else is reported as an error.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "MotionRequests.h"
#include "ProfileIntegrator.h"
#include "tpl/law/AbstractPlanner.h"
#include "tpl/law/OTGBPlanner.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::tpl;
using tpltest::JerkPiece;
using tpltest::KinState;
using tpltest::Planned;
using tpltest::plan;
using tpltest::request;

constexpr double kVmax = 200, kAmax = 1000, kJmax = 10000;

// Outside the limits as the composition sees it: too much acceleration,
// too much speed, or an acceleration that will carry the speed past vmax.
bool outsideLimits(double v0, double a0) {
    if (std::fabs(a0) > kAmax + 0.001 || std::fabs(v0) > kVmax + 0.001) return true;
    return a0 >= 0 && v0 + a0 * a0 / (2 * kJmax) > kVmax + 0.001;
}

// Pre-phases, then the double-S part from the state they leave; the jerks
// are those of the real direction.
int piecesOf(Planned const& r, JerkPiece* pieces) {
    const double* P = r.out.params;
    const double* D = P + 18;
    const double j = r.interp.jmax;
    int n = 0;
    for (int k = 0; k < 4; ++k) pieces[n++] = {P[2 * k], P[2 * k + 1]};
    pieces[n++] = {D[DS_TJ1] - D[DS_T0], j};
    pieces[n++] = {D[DS_TA] - 2 * D[DS_TJ1], 0};
    pieces[n++] = {D[DS_TJ1], -j};
    pieces[n++] = {D[DS_TV], 0};
    pieces[n++] = {D[DS_TJ2], -j};
    pieces[n++] = {D[DS_TD] - 2 * D[DS_TJ2], 0};
    pieces[n++] = {D[DS_TJ2], j};
    return n;
}

bool documentedFailure(int code) {
    switch (code) {
        case otgb_error::kPhasesPassTarget:
        case otgb_error::kVelocityPhasePassesTarget:
        case otgb_error::kRampPassesTarget:
        // The pre-phases can leave the axis running backwards, which the
        // double-S part refuses.
        case motion_law_error::kInvalidInput:
            return true;
        default:
            return code >= motion_law_error::kZeroLength && code <= motion_law_error::kMissingOutput;
    }
}

// 0 for the first attempt, k for the k-th retry, -1 for no attempt at all.
int retryOf(double jerkUsed) {
    double j = kJmax;
    for (int k = 0; k < 6; ++k, j *= 5) {
        if (jerkUsed == j) return k;
    }
    return -1;
}

TEST(OtgbRetryTest, PlansHandedOutEndAtTheTarget) {
    std::mt19937 gen(20261217);
    std::uniform_real_distribution<double> unit(0, 1);
    int firstTry = 0, retried = 0, failed = 0;
    for (int k = 0; k < 3000; ++k) {
        const double p0 = 100 * unit(gen);
        // Short moves make the pre-phases pass the target and force retries.
        const double p1 = p0 + (k % 3 == 0 ? 20 : 600) * unit(gen);
        const double v0 = 400 * unit(gen);
        const double a0 = 3000 * (2 * unit(gen) - 1);
        const double v1 = k % 2 ? 0 : kVmax * unit(gen);
        if (!outsideLimits(v0, a0)) continue;
        const SingleMotionInput in = request(p0, v0, a0, p1, v1, kVmax, kAmax, kJmax);
        OTGBPlanner planner;
        const Planned r = plan(planner, in);
        SCOPED_TRACE(::testing::Message() << "p0 " << p0 << " v0 " << v0 << " a0 " << a0 << " p1 " << p1
                                          << " v1 " << v1);
        EXPECT_EQ(r.error, r.result);
        if (r.result != 0) {
            EXPECT_TRUE(documentedFailure(r.result)) << std::hex << r.result;
            ++failed;
            continue;
        }
        const int retry = retryOf(r.interp.jmax);
        ASSERT_GE(retry, 0) << r.interp.jmax;
        ++(retry == 0 ? firstTry : retried);
        JerkPiece pieces[11];
        const int n = piecesOf(r, pieces);
        double T = 0;
        for (int i = 0; i < n; ++i) {
            EXPECT_GE(pieces[i].duration, -1e-12) << i;
            T += pieces[i].duration;
        }
        EXPECT_NEAR(r.out.remain_time, T, 1e-9);
        const KinState end = tpltest::integrateTo(pieces, n, {p0, v0, a0}, T);
        EXPECT_NEAR(end.p, p1, 1e-6);
        EXPECT_NEAR(end.v, v1, 1e-6);
        EXPECT_NEAR(end.a, 0, 1e-6);
    }
    // Every branch was exercised.
    EXPECT_GT(firstTry, 100);
    EXPECT_GT(retried, 100);
    EXPECT_GT(failed, 20);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
