#include "tpl/segment/CubicRoots.h"

#include <algorithm>
#include <cmath>

namespace {

// Leading coefficients below this count as zero.
constexpr double kCoefEps = 1e-8;
// Shengjin's A and B below this: a triple root.
constexpr double kTripleEps = 1e-6;
// Discriminant within this of zero: a double root.
constexpr double kDiscEps = 1e-8;
constexpr double kSqrt3 = 1.7320508075688772;

}  // namespace

v::mbl::Vector3 rank3(double a, double b, double c) {
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    return v::mbl::Vector3{a, b, c};
}

int root4fun(double a, double b, double c, double d, double fillValue, v::mbl::Vector3* roots) {
    v::mbl::Vector3 r{fillValue, fillValue, fillValue};
    int result = CUBIC_ROOTS_CUBIC;
    if (std::fabs(a) < kCoefEps) {
        if (std::fabs(b) < kCoefEps) {
            if (std::fabs(c) < kCoefEps) {
                result = CUBIC_ROOTS_NONE;
            } else {
                r[0] = -d / c;
                result = CUBIC_ROOTS_LINEAR;
            }
        } else {
            const double D = c * c - 4.0 * b * d;
            if (D < 0.0) {
                result = CUBIC_ROOTS_COMPLEX_PAIR;
            } else {
                r[0] = (std::sqrt(D) - c) / (2.0 * b);
                r[1] = (-c - std::sqrt(D)) / (2.0 * b);
                result = CUBIC_ROOTS_QUADRATIC;
            }
        }
        if (roots != nullptr) *roots = r;
        return result;
    }

    // Shengjin's quantities.
    const double A = b * b - 3.0 * a * c;
    const double B = b * c - 9.0 * a * d;
    if (std::fabs(A) < kTripleEps && std::fabs(B) < kTripleEps) {
        // A triple root; take it from the largest of the leading coefficients
        // so that no small one is divided by.
        const double M = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
        double x;
        if (std::fabs(std::fabs(a) - M) < kCoefEps)
            x = -b / (3.0 * a);
        else if (std::fabs(std::fabs(b) - M) < kCoefEps)
            x = -c / b;
        else
            x = -3.0 * d / c;
        r = v::mbl::Vector3{x, x, x};
    } else {
        const double C = c * c - 3.0 * b * d;
        const double disc = B * B - 4.0 * A * C;
        // With A (nearly) zero but B not, only the one-real-root form is
        // defined: the other two divide by A.
        if (disc > 0.0 || std::fabs(A) < kTripleEps) {
            const double s = std::sqrt(std::max(disc, 0.0));
            const double Y1 = A * b + 1.5 * a * (-B + s);
            const double Y2 = A * b + 1.5 * a * (-B - s);
            r[0] = (-b - std::cbrt(Y1) - std::cbrt(Y2)) / (3.0 * a);
        } else if (std::fabs(disc) < kDiscEps) {
            const double K = B / A;
            r = rank3(-b / a + K, -K / 2.0, -K / 2.0);
        } else {
            // Three distinct real roots; A > 0 here. Rounding may carry the
            // cosine argument a hair outside [-1, 1].
            const double sA = std::sqrt(A);
            const double arg = std::min(1.0, std::max(-1.0, (2.0 * A * b - 3.0 * a * B) / (2.0 * A * sA)));
            const double th = std::acos(arg) / 3.0;
            const double x1 = (-b - 2.0 * sA * std::cos(th)) / (3.0 * a);
            const double x2 = (-b + sA * (std::cos(th) + kSqrt3 * std::sin(th))) / (3.0 * a);
            const double x3 = (-b + sA * (std::cos(th) - kSqrt3 * std::sin(th))) / (3.0 * a);
            r = rank3(x1, x2, x3);
        }
    }
    if (roots != nullptr) *roots = r;
    return result;
}
