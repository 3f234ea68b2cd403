/*
 * Tests the polynomial solvers of PolyEquation, the tridiagonal solver of LinearEquations and the
 * adaptive Simpson integrator ASI. The member solvers return a fixed-size vector and report
 * through status, while the static ones fill a std::vector and a count and return a result code.
 * Coefficients run from the highest power down to the constant. With the static solvers count
 * decides how many entries are roots, as the vector may hold more. ASI integrates whatever a
 * derived class supplies as F.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mbl/ASI.h"
#include "mbl/PolyEquation.h"

namespace {

using namespace v::mbl;

struct QuadraticCase {
    double a, b, c;
    double x0, x1;
    int status;
};

TEST(PolyEquationTest, MemberQuadratic) {
    // Status 0 means two real roots, 1 a linear equation whose root fills both slots, -1 no real
    // root and -2 no unknown left. The negative codes are also written into the slots, so x^2 + 2x
    // + 1 and x^2 + 1 both return (-1, -1) and status alone tells the double root from the
    // failure.
    const QuadraticCase cases[] = {
        {1, -3, 2, 1, 2, 0},   {1, 2, 1, -1, -1, 0}, {1, 0, 1, -1, -1, -1},
        {0, 2, -4, 2, 2, 1},   {0, 0, 3, -2, -2, -2}, {-1, 3, -2, 1, 2, 0},
    };
    for (const QuadraticCase& k : cases) {
        PolyEquation p;
        p.tolerance = 1e-12;
        const Vector2 r = p.Quadratic(k.a, k.b, k.c);
        EXPECT_DOUBLE_EQ(r[0], k.x0) << k.a << " " << k.b << " " << k.c;
        EXPECT_DOUBLE_EQ(r[1], k.x1);
        EXPECT_EQ(p.status, k.status);
    }
}

TEST(PolyEquationTest, MemberCubic) {
    struct Case {
        double a, b, c, d;
        double x0, x1, x2;
        int status;
    };
    const Case cases[] = {
        {1, -6, 11, -6, 1, 2, 3, 0},  // three distinct roots, sorted
        {1, -1, 1, -1, 1, 2, 2, 2},   // one real root, the slots after it carry the status
        {1, -4, 5, -2, 1, 2, 2, 0},   // double root
        {1, -6, 12, -8, 2, 2, 2, 0},  // triple root
        {1, 0, 0, 8, -2, -2, -2, 0},  // x^3 = -8
        {0, 1, -3, 2, 1, 2, 2, 0},    // degree two
        {2, -3, -3, 2, -1, 0.5, 2, 0},
    };
    for (const Case& k : cases) {
        PolyEquation p;
        // 99 is a value Cubic does not report here, so a call that left status untouched would be
        // caught.
        p.status = 99;
        const Vector3 r = p.Cubic(k.a, k.b, k.c, k.d);
        EXPECT_NEAR(r[0], k.x0, 1e-9) << k.a << " " << k.b << " " << k.c << " " << k.d;
        // For x^3 - x^2 + x - 1 the slots hold 1, 2, 2, and the 2s are the status rather than
        // roots. A caller has to read status before using r[1] and r[2].
        EXPECT_NEAR(r[1], k.x1, 1e-9);
        EXPECT_NEAR(r[2], k.x2, 1e-9);
        EXPECT_EQ(p.status, k.status);
    }
}

TEST(PolyEquationTest, MemberLinearAndQuartic) {
    PolyEquation p;
    p.tolerance = 1e-12;
    // A leading coefficient of 1e-13 is below the tolerance of 1e-12 and counts as zero, so the
    // equation has no unknown: the value is 0 and status -2.
    EXPECT_EQ(p.Linear(1e-13, 4), 0.0);
    EXPECT_EQ(p.status, -2);
    EXPECT_EQ(p.Linear(2, 4), -2.0);
    EXPECT_EQ(p.status, 0);
    p.status = 7;
    EXPECT_EQ(p.Quartic(1, 2, 3, 4, 5), Vector4());
    EXPECT_EQ(p.status, 7);
}

std::vector<double> solve(int (*f)(double, double, double, double, double, int&, std::vector<double>&),
                          std::vector<double> c, int& count, int& result) {
    // A fresh vector for each call keeps roots of an earlier equation out of the result. c must
    // hold five coefficients, because all of c[0] to c[4] are read.
    std::vector<double> roots;
    result = f(c[0], c[1], c[2], c[3], c[4], count, roots);
    return roots;
}

void expectRoots(const std::vector<double>& got, int count, const std::vector<double>& expected,
                 double tol) {
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    // The vector may be longer than count but not shorter, or the loop would read past its end. A
    // failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_GE(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(got[i], expected[i], tol) << i;
}

TEST(PolyEquationTest, StaticLowDegreeSolvers) {
    std::vector<double> roots;
    // Starting from -5 shows that the solver sets count to 0 itself when it fails.
    int count = -5;
    EXPECT_EQ(PolyEquation::roots_degree1_equation(0, 3, count, roots), -1);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(roots.empty());

    EXPECT_EQ(PolyEquation::roots_quadratic_equation(1, 0, 1, count, roots), -1);
    EXPECT_EQ(count, 0);
    // An entry is left in the vector although count is 0, so roots.size() is no substitute for
    // count.
    EXPECT_EQ(roots, std::vector<double>{0.0});

    roots.clear();
    EXPECT_EQ(PolyEquation::roots_quadratic_equation(-1, 3, -2, count, roots), 0);
    expectRoots(roots, count, {2, 1}, 1e-15);  // descending for a < 0

    roots.clear();
    EXPECT_EQ(PolyEquation::roots_cubic_equation(1, -6, 11, -6, count, roots), 0);
    // Unlike the member Cubic, the static solver does not sort: the order 1, 3, 2 is pinned as it
    // comes. The double root of the next equation, (x-2)(x-1)^2, is listed twice and counted
    // twice.
    expectRoots(roots, count, {1, 3, 2}, 1e-12);
    roots.clear();
    EXPECT_EQ(PolyEquation::roots_cubic_equation(1, -4, 5, -2, count, roots), 0);
    expectRoots(roots, count, {2, 1, 1}, 1e-12);
    roots.clear();
    PolyEquation::roots_cubic_equation(1, -1, 1, -1, count, roots);
    expectRoots(roots, count, {1}, 1e-12);
}

TEST(PolyEquationTest, StaticQuartic) {
    int count, result;
    auto q = &PolyEquation::roots_quartic_equation;
    // (x-1)(x-2)(x-3)(x-4) = x^4 - 10x^3 + 35x^2 - 50x + 24
    auto roots = solve(q, {1, -10, 35, -50, 24}, count, result);
    expectRoots(roots, count, {3, 4, 1, 2}, 1e-9);
    EXPECT_EQ(result, 0);
    roots = solve(q, {1, 0, 0, 0, -16}, count, result);
    // x^4 - 16 = (x^2 - 4)(x^2 + 4), so two of the four roots are real and only these are counted.
    expectRoots(roots, count, {-2, 2}, 1e-12);
    EXPECT_EQ(result, 0);
    solve(q, {1, 0, 0, 0, 16}, count, result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(count, 0);
    // No real roots at all: count 0, result 0.
    solve(q, {1, 0, 5, 0, 4}, count, result);
    // (x^2 + 1)(x^2 + 4) has no real root, just like x^4 + 16, yet the result is 0 here and -1
    // there. Test count, not the result, to learn whether there are roots.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(result, 0);
    // Leading zero: the cubic solver.
    roots = solve(q, {0, 1, -6, 11, -6}, count, result);
    expectRoots(roots, count, {1, 3, 2}, 1e-12);
}

TEST(PolyEquationTest, QuarticWhoseResolventRootLeavesNoLinearTerm) {
    // (x^2 + 2)(x^2 - 1): the only real resolvent root makes E zero and the
    // factors differ in their constant terms only.
    int count, result;
    auto roots = solve(&PolyEquation::roots_quartic_equation, {1, 0, 1, 0, -2}, count, result);
    ASSERT_EQ(count, 2);
    // Sorting keeps this test independent of the order in which the two quadratic factors are
    // solved.
    std::sort(roots.begin(), roots.end());
    EXPECT_NEAR(roots[0], -1, 1e-9);
    EXPECT_NEAR(roots[1], 1, 1e-9);
    // Every returned value is a root.
    for (const auto& c : std::vector<std::vector<double>>{{2, 3, -11, -3, 9}, {1, 1, -7, -1, 6}, {1, 0, -5, 0, 4}}) {
        auto r = solve(&PolyEquation::roots_quartic_equation, c, count, result);
        // Each of these quartics has four distinct real roots, for example -2, -1, 1 and 2 for x^4
        // - 5x^2 + 4. Checking count first matters, since the loop below would pass without a
        // check if it were 0.
        EXPECT_EQ(count, 4);
        for (int i = 0; i < count; ++i) {
            double v;
            PolyEquation::CalcValue(5, c, r[i], v);
            EXPECT_NEAR(v, 0.0, 1e-8) << r[i];
        }
    }
}

TEST(PolyEquationTest, GeneralSolver) {
    std::vector<double> roots;
    int count;
    // The first argument is the number of coefficients, not the degree: 1 means a bare constant,
    // which has no roots to find.
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation(1, {1}, count, roots), -1);
    // More coefficients announced than given.
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation(6, {1, 2, 3}, count, roots), -1);
    EXPECT_EQ(count, 0);

    // Degrees one to four go to the closed forms.
    roots = {42};
    // The stale 42 must be gone afterwards: the general solver replaces the contents of roots, so
    // callers need not clear it.
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation(3, {1, -3, 2}, count, roots), 0);
    expectRoots(roots, count, {1, 2}, 1e-15);

    // (x+2)(x+1)(x-0.5)(x-1.5)(x-3), expanded by hand.
    const std::vector<double> quintic{1, -2, -6.25, 8, 6.75, -4.5};
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation(6, quintic, count, roots), 0);
    const double expected[] = {-2, -1, 0.5, 1.5, 3};
    ASSERT_EQ(count, 5);
    // From degree five on the roots are approximations, held to 0.005 instead of the 1e-15 used
    // for the quadratic above. They are expected in ascending order.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(roots[i], expected[i], 0.005);

    // x^5 / 5 - x: roots 0 and +-5^(1/4).
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation(6, {0.2, 0, 0, 0, -1, 0}, count, roots), 0);
    std::vector<double> got(roots.begin(), roots.begin() + count);
    const double r4 = std::pow(5.0, 0.25);
    for (double want : {-r4, 0.0, r4}) {
        const bool found = std::any_of(got.begin(), got.end(), [&](double x) { return std::fabs(x - want) < 0.005; });
        EXPECT_TRUE(found) << want;
    }
    // No real root: x^6 + 1.
    EXPECT_EQ(PolyEquation::roots_solve_poly_equation(7, {1, 0, 0, 0, 0, 0, 1}, count, roots), -1);
    EXPECT_EQ(count, 0);
}

TEST(PolyEquationTest, SupportOperations) {
    double v;
    // 2 * 4 - 3 * 2 + 1 = 3.
    EXPECT_EQ(PolyEquation::CalcValue(3, {2, -3, 1}, 2.0, v), 0);
    EXPECT_EQ(v, 3.0);
    int k;
    std::vector<double> d;
    // The derivative of x^3 + 2x^2 + 3x + 4 is 3x^2 + 4x + 3, with one coefficient fewer. A
    // constant gives k = 0 and empties the vector filled here.
    PolyEquation::PartialSolver(4, {1, 2, 3, 4}, k, d);
    EXPECT_EQ(k, 3);
    EXPECT_EQ(d, (std::vector<double>{3, 4, 3}));
    PolyEquation::PartialSolver(1, {5}, k, d);
    EXPECT_EQ(k, 0);
    EXPECT_TRUE(d.empty());

    struct OppositeCase {
        std::vector<double> c;
        double x0;
        bool right;
        int result;
        double out;
    };
    // OppositePoint looks from x0 to the right or left for a point where the sign has changed.
    // From 0 the root at 10 is passed at 16, the first power of two beyond it; from 5 leftwards
    // the root at -10 is 15 away, and 5 - 16 = -11. x^2 + 1 has no sign change and gives -1, and a
    // start on a root returns that start.
    const OppositeCase opposite[] = {
        {{1, -10}, 0, true, 0, 16}, {{-1, 10}, 0, true, 0, 16}, {{1, 10}, 5, false, 0, -11},
        {{1, 0, 1}, 0, true, -1, 0}, {{1, -2}, 2, true, 0, 2},
    };
    for (const auto& o : opposite) {
        double out = 0;
        EXPECT_EQ(PolyEquation::OppositePoint(static_cast<int>(o.c.size()), o.c, o.x0, o.right, out), o.result);
        if (o.result == 0) {
            EXPECT_EQ(out, o.out);
        }
    }

    double out = -1;
    // Seven halvings of [0, 1] around the root 0.3 leave [0.296875, 0.3046875], whose midpoint is
    // 0.30078125. All these numbers are exact in binary, so the exact comparison holds.
    EXPECT_EQ(PolyEquation::SolvePoint(2, {1, -0.3}, 0, 1, out), 0);
    EXPECT_EQ(out, 0.30078125);
    EXPECT_EQ(PolyEquation::SolvePoint(2, {1, -0.3}, 1, 0, out), -1);
    // The answer is the midpoint of the narrow interval, though x - 0.3 is positive at both ends:
    // a return of 0 does not prove that a root lies between the bounds.
    EXPECT_EQ(PolyEquation::SolvePoint(2, {1, -0.3}, 0.5, 0.505, out), 0);
    EXPECT_DOUBLE_EQ(out, 0.5025);
    EXPECT_EQ(PolyEquation::SolvePoint(2, {1, -0.3}, 0.5, 0.5005, out), -1);
    EXPECT_EQ(PolyEquation::SolvePoint(3, {1, 0, 1}, -2, 2, out), -1);
    EXPECT_EQ(PolyEquation::SolvePoint(2, {NAN, 1}, -2, 2, out), -1);
}

TEST(TridiagTest, SolvesAndRejects) {
    static Matrix100 A;  // 80 kB: keep it off the test's stack
    A.setZero();
    Vector100 d;
    A(0, 0) = 4;
    A(1, 1) = 5;
    A(1, 0) = 1;
    A(0, 1) = 2;
    d[0] = 1;
    d[1] = 2;
    const Vector100 x = LinearEquations::Tridiag(A, d, 2);
    // [4 2; 1 5] x = (1, 2): x = (1/18, 7/18).
    EXPECT_NEAR(x[0], 1.0 / 18, 1e-15);
    EXPECT_NEAR(x[1], 7.0 / 18, 1e-15);
    for (int i = 2; i < 100; ++i) EXPECT_EQ(x[i], 0.0);

    // [0 2; 1 5] has determinant -2 and could be solved after swapping rows, but a zero first
    // pivot is rejected. Rejection returns the zero vector, which looks the same as the solution
    // for d = 0.
    A(0, 0) = 0;
    EXPECT_EQ(LinearEquations::Tridiag(A, d, 2), Vector100());
    // The pivot is restored so that the size alone causes the next two rejections: 1 is too small
    // and 101 exceeds the 100 rows.
    A(0, 0) = 4;
    EXPECT_EQ(LinearEquations::Tridiag(A, d, 1), Vector100());
    EXPECT_EQ(LinearEquations::Tridiag(A, d, 101), Vector100());

    // A full-size system: -1 2 -1 stencil, checked by multiplying back.
    A.setZero();
    for (int i = 0; i < 100; ++i) {
        A(i, i) = 2;
        if (i + 1 < 100) {
            A(i + 1, i) = -1;
            A(i, i + 1) = -1;
        }
        d[i] = std::sin(0.1 * i);
    }
    const Vector100 y = LinearEquations::Tridiag(A, d, 100);
    // The product uses the whole matrix, so an error in any row of the solution shows up in back.
    const Vector100 back = A * y;
    EXPECT_TRUE(back.isApprox(d, 1e-10));
}

struct Square : ASI {
    double F(double x) override { return x * x; }
};
struct Sine : ASI {
    int calls = 0;
    double F(double x) override {
        ++calls;
        return std::sin(x);
    }
};
struct Step : ASI {
    double F(double x) override { return x < 0.3 ? 0.0 : 1.0; }
};

TEST(ASITest, AdaptiveSimpson) {
    Square sq;
    // Simpson's rule is exact for polynomials up to degree three, here (0 + 4 * 0.25 + 1) / 6 =
    // 1/3, which is why the margin can be far below the requested 1e-5.
    EXPECT_NEAR(sq.asr(0, 1, 1e-5), 1.0 / 3.0, 1e-16);
    EXPECT_NEAR(sq.simpson(0, 3), 9.0, 1e-14);
    ASI base;
    EXPECT_EQ(base.asr(0, 1, 1e-5), 0.0);

    Sine s;
    EXPECT_NEAR(s.asr(0, 3.141592653589793, 1e-8), 2.0, 1e-8);
    // Reversed bounds give the negated integral.
    EXPECT_NEAR(s.asr(3.141592653589793, 0, 1e-8), -2.0, 1e-8);

    // A discontinuity or eps = 0 ends at the depth bound instead of recursing on.
    Step st;
    // The jump at 0.3 keeps the estimates from settling to 1e-12, so the depth bound decides the
    // accuracy and the test asks for 1e-5 only.
    EXPECT_NEAR(st.asr(0, 1, 1e-12), 0.7, 1e-5);
    Sine z;
    const double v = z.asr(0, 1, 0.0);
    // The exact integral is 1 - cos(1), about 0.4597. Sine is smooth, so stopping at the depth
    // bound still leaves a far smaller error than with the jump.
    EXPECT_NEAR(v, 1 - std::cos(1.0), 1e-12);
}

}  // namespace
