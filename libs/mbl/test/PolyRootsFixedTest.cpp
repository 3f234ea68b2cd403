/*
 * Compares the root finders of PolyEquation that fill a std::vector with their fixed counterparts
 * that fill a PolyRoots, then checks the fixed ones alone for refusals, reuse and allocation.
 * Coefficients, highest power first, come from seeded generators through coefficient(), go to both
 * forms, and expectSame gives the verdict. Agreement alone cannot show that the roots are right,
 * so some quartics and a quintic are also held against roots known beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "AllocCounter.h"
#include "mbl/PolyEquation.h"

namespace {

using v::mbl::PolyEquation;
using v::mbl::PolyRoots;

// The fixed form must give the vector form's result, count and roots, bit
// for bit and in the same order.
void expectSame(int resultVec, int countVec, const std::vector<double>& vec, int resultFix, int countFix,
                const PolyRoots& fix) {
    EXPECT_EQ(resultFix, resultVec);
    EXPECT_EQ(countFix, countVec);
    // The loop below indexes both containers by vec's size, so a length mismatch has to leave the
    // helper here; the caller still carries on.
    ASSERT_EQ(fix.size(), vec.size());
    for (std::size_t i = 0; i < vec.size(); ++i) {
        // NaN compares unequal even to itself, so a NaN root is matched by kind instead of by
        // value.
        if (std::isnan(vec[i])) {
            EXPECT_TRUE(std::isnan(fix[i])) << i;
        } else {
            EXPECT_EQ(fix[i], vec[i]) << i;
        }
    }
}

void compareQuartic(const double c[5]) {
    SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3] << " " << c[4]);
    std::vector<double> vec;
    PolyRoots fix;
    // Both counts start from the same unlikely value, so a count that only one of the two forms
    // writes shows up as a mismatch.
    int cv = -7, cf = -7;
    const int rv = PolyEquation::roots_quartic_equation(c[0], c[1], c[2], c[3], c[4], cv, vec);
    const int rf = PolyEquation::roots_quartic_equation_fixed(c[0], c[1], c[2], c[3], c[4], cf, fix);
    expectSame(rv, cv, vec, rf, cf, fix);
}

// kind is the number of coefficients, one more than the nominal degree: kind 3 is a quadratic. c
// needs at least kind entries, because the fixed form gets a bare pointer and cannot check the
// length.
void compareGeneral(int kind, const std::vector<double>& c) {
    SCOPED_TRACE(testing::Message() << "kind " << kind << " c0 " << c[0]);
    std::vector<double> vec;
    PolyRoots fix;
    int cv = -7, cf = -7;
    const int rv = PolyEquation::roots_solve_poly_equation(kind, c, cv, vec);
    const int rf = PolyEquation::roots_solve_poly_equation_fixed(kind, c.data(), cf, fix);
    expectSame(rv, cv, vec, rf, cf, fix);
}

// Small integers make exact zeros (a = 0, g = p = q = 0, delta = 0) likely.
double coefficient(std::mt19937& rng, bool integer) {
    // Seven equally likely values, so a given coefficient is exactly zero about once in seven
    // draws, which the real distribution below would hardly ever produce.
    if (integer) return static_cast<double>(std::uniform_int_distribution<int>(-3, 3)(rng));
    return std::uniform_real_distribution<double>(-100.0, 100.0)(rng);
}

TEST(PolyRootsFixedTest, QuarticMatchesVectorFormOnRandomPolynomials) {
    std::mt19937 rng(20240611u);
    for (int n = 0; n < 20000; ++n) {
        const bool integer = n % 2 == 0;
        double c[5];
        for (double& x : c) x = coefficient(rng, integer);
        compareQuartic(c);
    }
}

// (x^2 + b x + c1)(x^2 + b x + c2): both quadratic factors share the linear
// term, so the quartic is (x^2 + b x + (c1+c2)/2)^2 - ((c1-c2)/2)^2 and the
// resolvent root (c1 + c2) gives E = 0.
TEST(PolyRootsFixedTest, QuarticWithZeroDiscriminantMatchesAndIsRight) {
    struct Case {
        double b, c1, c2;
    };
    // The first row gives x^4 - 5x^2 + 4, with roots -2, -1, 1 and 2. The fifth, {0, 1, -9}, has
    // one factor without real roots, so only -3 and 3 are looked for.
    const Case table[] = {{0, -1, -4}, {2, -3, -8}, {-1, -2, -6}, {4, 3, -5}, {0, 1, -9}, {0.5, -0.75, -2}};
    for (const auto& t : table) {
        const double c[5] = {1, 2 * t.b, t.b * t.b + t.c1 + t.c2, t.b * (t.c1 + t.c2), t.c1 * t.c2};
        compareQuartic(c);
        // Independent: every real root of each factor must be found.
        PolyRoots fix;
        int count = 0;
        ASSERT_EQ(PolyEquation::roots_quartic_equation_fixed(c[0], c[1], c[2], c[3], c[4], count, fix), 0);
        for (double cf : {t.c1, t.c2}) {
            const double D = t.b * t.b - 4 * cf;
            if (D < 0) continue;
            for (double x : {(-t.b - std::sqrt(D)) / 2, (-t.b + std::sqrt(D)) / 2}) {
                bool found = false;
                // Only presence within the tolerance is tested, so the order of the roots does not
                // matter here; compareQuartic has already covered order.
                for (double r : fix) found = found || std::fabs(r - x) < 1e-9;
                EXPECT_TRUE(found) << x;
            }
        }
    }
    std::mt19937 rng(7u);
    for (int n = 0; n < 5000; ++n) {
        // The declarators are initialised left to right, so the draws are b, c1, c2 in that order.
        // Integer draws can also make c1 equal c2, which squares one quadratic and repeats its
        // roots.
        const double b = coefficient(rng, n % 2 == 0), c1 = coefficient(rng, n % 2 == 0),
                     c2 = coefficient(rng, n % 2 == 0);
        const double c[5] = {1, 2 * b, b * b + c1 + c2, b * (c1 + c2), c1 * c2};
        compareQuartic(c);
    }
}

TEST(PolyRootsFixedTest, GeneralSolverMatchesVectorFormOnRandomPolynomials) {
    std::mt19937 rng(99u);
    for (int n = 0; n < 6000; ++n) {
        const int kind = 2 + n % 9;  // degrees 1 to 9
        std::vector<double> c(static_cast<std::size_t>(kind));
        // Dividing by ten keeps an exact zero zero. As 9 is a multiple of 3, the integer draws
        // always meet kinds 2, 5 and 8, and the other kinds get real coefficients; changing either
        // modulus changes that pairing.
        for (double& x : c) x = coefficient(rng, n % 3 == 0) / 10.0;
        compareGeneral(kind, c);
    }
}

TEST(PolyRootsFixedTest, QuadraticAndCubicMatchVectorForm) {
    std::mt19937 rng(3u);
    for (int n = 0; n < 5000; ++n) {
        const bool integer = n % 2 == 0;
        const double a = coefficient(rng, integer), b = coefficient(rng, integer), c = coefficient(rng, integer),
                     d = coefficient(rng, integer);
        std::vector<double> vec;
        PolyRoots fix;
        int cv = 0, cf = 0;
        int rv = PolyEquation::roots_quadratic_equation(a, b, c, cv, vec);
        int rf = PolyEquation::roots_quadratic_equation_fixed(a, b, c, cf, fix);
        expectSame(rv, cv, vec, rf, cf, fix);
        // Only vec is emptied by hand. fix goes into the cubic call still holding the quadratic's
        // roots, so a fixed form that appended to them would fail the size check.
        vec.clear();
        rv = PolyEquation::roots_cubic_equation(a, b, c, d, cv, vec);
        rf = PolyEquation::roots_cubic_equation_fixed(a, b, c, d, cf, fix);
        expectSame(rv, cv, vec, rf, cf, fix);
    }
}

TEST(PolyRootsFixedTest, RefusedInputsAndReuse) {
    PolyRoots fix;
    // A leftover root and a nonzero count make it visible that a refused call resets both outputs
    // instead of leaving them untouched.
    fix.push_back(42);
    int count = 5;
    const double c[20] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation_fixed(1, c, count, fix), -1);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(fix.empty());
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation_fixed(v::mbl::kMaxPolyKind + 1, c, count, fix), -1);
    // The kind is valid here, so the null pointer alone is the reason for the refusal.
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation_fixed(3, nullptr, count, fix), -1);
    // x^16 - 1 (kind 17) is refused, kind 16 = x^15 is the largest accepted.
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation_fixed(v::mbl::kMaxPolyKind, c, count, fix), 0);
    // A fixed form clears what the previous call left.
    const double quadratic[3] = {1, -3, 2};
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation_fixed(3, quadratic, count, fix), 0);
    ASSERT_EQ(fix.size(), 2u);
    EXPECT_EQ(fix[0], 1.0);
    EXPECT_EQ(fix[1], 2.0);
}

TEST(PolyRootsFixedTest, FixedFormsAllocateNothing) {
    const double quintic[6] = {1, 0, -5, 0, 4, 0};  // x(x^2-1)(x^2-4)
    const double nonic[10] = {1, 0, -3, 0, 1, 0, 2, 0, -1, 0.5};
    PolyRoots roots;
    int count = 0;
    // The scope opens after the test's own objects exist, and no gtest macro runs before its count
    // is read, so only the solver calls fall in the measured stretch.
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 10; ++k) {
        PolyEquation::roots_quadratic_equation_fixed(1, -3, 2, count, roots);
        PolyEquation::roots_cubic_equation_fixed(1, -6, 11, -6, count, roots);
        PolyEquation::roots_quartic_equation_fixed(1, 0, -5, 0, 4, count, roots);
        PolyEquation::roots_solve_poly_equation_fixed(6, quintic, count, roots);
        PolyEquation::roots_solve_poly_equation_fixed(10, nonic, count, roots);
    }
    EXPECT_EQ(scope.count(), 0u);
    // roots holds the nonic's result after the loop, so the quintic is solved again before its
    // values are checked.
    PolyEquation::roots_solve_poly_equation_fixed(6, quintic, count, roots);
    ASSERT_EQ(count, 5);
    const double expected[5] = {-2, -1, 0, 1, 2};
    // The roots are expected in ascending order, and the tolerance is far wider than the exact
    // comparisons used for the quadratic above.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(roots[static_cast<std::size_t>(i)], expected[i], 0.005) << i;
}

}  // namespace
