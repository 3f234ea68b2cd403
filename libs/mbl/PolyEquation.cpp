/*
 * Finds real roots of polynomials and also holds a tridiagonal solver and an adaptive Simpson
 * integrator. The PolyEquation members return fixed-size vectors, judge smallness against
 * tolerance and report through status, while the static functions compare with exact zero and
 * report through a return code and a count. Both families share the cubic formulas; the static
 * vector and fixed forms also run the same templates. Degrees one to four use closed formulas, and
 * higher degrees recurse through the derivative, whose roots split the axis into monotone pieces
 * for bisection. Coefficients run from the highest power down, and kind is their number, so a
 * cubic has kind 4.
 */
#include "mbl/PolyEquation.h"

#include <algorithm>
#include <cmath>

#include "mbl/ASI.h"
#include "mbl/Filter.h"

namespace v {
namespace mbl {

namespace {

// Real cube root of the magnitude with the sign restored.
double signedCbrt(double v) { return v < 0.0 ? -std::pow(-v, 1.0 / 3.0) : std::pow(v, 1.0 / 3.0); }

// acos of an argument that rounding may have pushed just past +-1.
double clampedAcos(double v) { return std::acos(std::max(-1.0, std::min(1.0, v))); }

// The sign of delta picks the case: positive for one real root, zero for a repeated root, negative
// for three distinct real roots. A and B both zero mean a triple root.
struct CubicTerms {
    double A, B, C, delta;
};

// For x^3 - 6x^2 + 11x - 6 this gives A = 36 - 33 = 3, B = -66 + 54 = -12, C = 121 - 108 = 13 and
// delta = 144 - 156 = -12, so three real roots.
CubicTerms cubicTerms(double a, double b, double c, double d) {
    CubicTerms t;
    t.A = b * b - 3.0 * a * c;
    t.B = b * c - 9.0 * a * d;
    t.C = c * c - 3.0 * b * d;
    t.delta = t.B * t.B - 4.0 * t.A * t.C;
    return t;
}

// Needs delta >= 0 for the square root and a nonzero a. For x^3 - 1, B = 9 and delta = 81, so y1 =
// 0, y2 = -27 and the root is (0 + 3) / 3 = 1. The negative y2 is why the cube root has to keep
// the sign.
double singleCubicRoot(double a, double b, const CubicTerms& t) {
    const double sq = std::sqrt(t.delta);
    const double y1 = t.A * b + 1.5 * a * (-t.B + sq);
    const double y2 = t.A * b + 1.5 * a * (-t.B - sq);
    return (-b - (signedCbrt(y1) + signedCbrt(y2))) / (3.0 * a);
}

// The three real roots for a negative discriminant, in formula order.
void threeCubicRoots(double a, double b, const CubicTerms& t, double& x1, double& x2, double& x3) {
    // A negative delta implies A > 0, so the power and the square root below are real. With roots
    // 1, 2 and 3 (a = 1, b = -6, A = 3, B = -12) the argument is 0, theta / 3 is 30 degrees, and
    // x1, x2, x3 come out as 1, 3, 2: callers that need ascending order must sort.
    const double theta = clampedAcos((2.0 * t.A * b - 3.0 * a * t.B) / (2.0 * std::pow(t.A, 1.5)));
    const double s = std::sin(theta / 3.0);
    const double k = std::cos(theta / 3.0);
    const double sa = std::sqrt(t.A);
    const double r3 = std::sqrt(3.0);
    x1 = (-b - 2.0 * sa * k) / (3.0 * a);
    x2 = (-b + sa * (k + r3 * s)) / (3.0 * a);
    x3 = (-b + sa * (k - r3 * s)) / (3.0 * a);
}

// The coefficient vector must hold the kind's coefficients.
bool validKind(int kind, const std::vector<double>& coefficients) {
    // The test for kind >= 1 comes first because a negative kind would turn into a huge value in
    // the cast.
    return kind >= 1 && static_cast<std::size_t>(kind) <= coefficients.size();
}

}  // namespace

// ---------------------------------------------------------------- member interface

double PolyEquation::Linear(double a, double b) {
    // An a smaller in magnitude than tolerance counts as zero; the 0.0 returned then is a filler,
    // told from a root at zero only by status -2.
    if (tolerance > std::fabs(a)) {
        status = -2;
        return 0.0;
    }
    status = 0;
    return -b / a;
}

// Status 0 means two roots in ascending order, 1 a linear equation whose single root fills both
// slots, -1 no real root and -2 no usable coefficient of x. The fillers -1 and -2 could also be
// real roots, so status has to be read first.
Vector2 PolyEquation::Quadratic(double a, double b, double c) {
    if (tolerance > std::fabs(a)) {
        if (tolerance > std::fabs(b)) {
            status = -2;
            return Vector2{-2.0, -2.0};
        }
        status = 1;
        return Vector2{-c / b, -c / b};
    }
    const double D = b * b - 4.0 * a * c;
    if (-tolerance > D) {
        status = -1;
        return Vector2{-1.0, -1.0};
    }
    status = 0;
    // D within tolerance of zero counts as a double root, so rounding that leaves D slightly
    // negative does not lose it or reach the square root.
    if (tolerance > D) {
        const double x = -b * 0.5 / a;
        return Vector2{x, x};
    }
    const double x1 = (std::sqrt(D) - b) * 0.5 / a;
    const double x2 = (-b - std::sqrt(D)) * 0.5 / a;
    // The order of x1 and x2 depends on the sign of a: for x^2 - 3x + 2 they are 2 and 1, for the
    // negated polynomial 1 and 2.
    return x1 < x2 ? Vector2{x1, x2} : Vector2{x2, x1};
}

Vector3 PolyEquation::Cubic(double a, double b, double c, double d) {
    Vector3 r;
    if (tolerance > std::fabs(a)) {
        // Status is left as Quadratic set it, so its codes 1, -1 and -2 can come out of Cubic as
        // well.
        const Vector2 q = Quadratic(b, c, d);
        return Vector3{q[0], q[1], q[1]};
    }
    // What remains is a x^3 + d = 0, solved by one cube root: for x^3 - 8 it is -cbrt(-8) = 2, put
    // in all three slots.
    if (tolerance > std::fabs(b) && tolerance > std::fabs(c)) {
        const double x = -signedCbrt(d / a);
        status = 0;
        return Vector3{x, x, x};
    }
    const CubicTerms t = cubicTerms(a, b, c, d);
    if (tolerance > std::fabs(t.A) && tolerance > std::fabs(t.B)) {
        double x;
        // For a triple root -b / (3a), -c / b and -3d / c are the same number; the choice avoids
        // dividing by a small coefficient. For (x - 1)^3 the coefficients are 1, -3, 3, -1: b and
        // c tie, so the last form is used and gives 3 / 3 = 1.
        if (std::fabs(a) > std::fabs(b) && std::fabs(a) > std::fabs(c)) {
            x = -b / (3.0 * a);
        } else if (std::fabs(b) > std::fabs(c) && std::fabs(b) > std::fabs(a)) {
            x = -c / b;
        } else {
            x = -3.0 * d / c;
        }
        status = 0;
        return Vector3{x, x, x};
    }
    if (t.delta > tolerance) {
        // Status 2 says that only the first slot is a root; the two values of 2.0 are fillers.
        status = 2;
        return Vector3{singleCubicRoot(a, b, t), 2.0, 2.0};
    }
    if (t.delta < -tolerance) {
        threeCubicRoots(a, b, t, r[0], r[1], r[2]);
        rank3(r);
        status = 0;
        return r;
    }
    // |delta| <= tolerance: a double root. The boundary values belong here
    // too, so that every input gets roots and a status of its own.
    const double K = t.B / t.A;
    // x1 is the simple root and x2 the double one. For (x - 1)^2 (x - 4), A = 9 and B = -18, so K
    // = -2, x1 = 6 - 2 = 4 and x2 = 1.
    const double x1 = -b / a + K;
    const double x2 = -K / 2.0;
    status = 0;
    const double lo = std::min(x1, x2), hi = std::max(x1, x2);
    return Vector3{lo, hi, hi};
}

Vector4 PolyEquation::Quartic(double, double, double, double, double) { return Vector4(); }

// ---------------------------------------------------------------- static interface

namespace {

// The solvers below are written once for both root containers (std::vector
// and PolyRoots), so the vector and allocation-free forms cannot drift apart.

void keepFirst(std::vector<double>& v, int m) { v.resize(static_cast<std::size_t>(std::max(m, 0))); }
void keepFirst(PolyRoots& v, int m) { v.truncate(static_cast<std::size_t>(std::max(m, 0))); }

// Appends without clearing, as the quadratic, cubic and quartic templates below do; a caller that
// reuses a container clears it first.
template <class Out>
int degree1Roots(double a, double b, int& count, Out& roots) {
    if (a == 0.0) {
        count = 0;
        return -1;
    }
    roots.push_back(-b / a);
    count = 1;
    return 0;
}

template <class Out>
int quadraticRoots(double a, double b, double c, int& count, Out& roots) {
    const double D = b * b - 4.0 * a * c;
    if (a != 0.0 && D >= 0.0) {
        // With a > 0 the smaller root comes first, with a < 0 the larger one. A double root is
        // stored twice and counted as 2.
        roots.push_back((-b - std::sqrt(D)) / (2.0 * a));
        roots.push_back((-b + std::sqrt(D)) / (2.0 * a));
        count = 2;
        return 0;
    }
    if (a == 0.0 && b != 0.0) {
        roots.push_back(-c / b);
        count = 1;
        return 0;
    }
    // The failure path stores a 0.0 that count does not include, so the container's size is 1
    // while count is 0. Callers must go by count or the return code, not by the size.
    roots.push_back(0.0);
    count = 0;
    return -1;
}

// Each case of a true cubic stores at least one root, which lets quarticRoots read the first
// resolvent root without a check. The roots are not sorted.
template <class Out>
int cubicRoots(double a, double b, double c, double d, int& count, Out& roots) {
    if (a == 0.0) return quadraticRoots(b, c, d, count, roots);
    const CubicTerms t = cubicTerms(a, b, c, d);
    if (t.A == 0.0 && t.B == 0.0) {
        const double x = -b / (3.0 * a);
        roots.push_back(x);
        roots.push_back(x);
        roots.push_back(x);
        count = 3;
    } else if (t.delta > 0.0) {
        roots.push_back(singleCubicRoot(a, b, t));
        count = 1;
    } else if (t.delta == 0.0) {
        // A is not zero here: with A = 0, delta would be B^2, and a zero delta would then mean B =
        // 0, the case taken above.
        const double K = t.B / t.A;
        roots.push_back(-b / a + K);
        roots.push_back(-K / 2.0);
        roots.push_back(-K / 2.0);
        count = 3;
    } else {
        double x1, x2, x3;
        threeCubicRoots(a, b, t, x1, x2, x3);
        roots.push_back(x1);
        roots.push_back(x2);
        roots.push_back(x3);
        count = 3;
    }
    return 0;
}

template <class Out>
int quarticRoots(double a, double b, double c, double d, double e, int& count, Out& roots) {
    count = 0;
    if (a == 0.0) return cubicRoots(b, c, d, e, count, roots);
    const double g = b / a, p = c / a, q = d / a, r = e / a;
    // Only x^4 + r is left. For r = -16 the two square roots give 4 and then 2, hence -2 and 2; a
    // positive r has no real root and returns -1 with nothing stored.
    if (g == 0.0 && p == 0.0 && q == 0.0) {
        if (r > 0.0) return -1;
        const double x = std::sqrt(std::sqrt(-r));
        roots.push_back(-x);
        roots.push_back(x);
        count = 2;
        return 0;
    }

    PolyRoots resolvent;
    int resolventCount = 0;
    // A root y of this cubic makes the remainder a perfect square, so the quartic splits into two
    // quadratics. For x^4 - 5x^2 + 4 it reads -y^3 - 5y^2 + 16y + 80 = 0, whose first root is y =
    // 4. Then E = 20 + 16 = 36, s = 6 and h = 0, and the factors are x^2 - 3x + 2 and x^2 + 3x +
    // 2.
    cubicRoots(-1.0, p, 4.0 * r - g * q, r * g * g + q * q - 4.0 * p * r, resolventCount, resolvent);
    auto discriminant = [&](double y) { return g * g - 4.0 * p + 4.0 * y; };
    double y = resolvent[0];
    double E = discriminant(y);
    // Zero within rounding: the magnitude the terms of E carry.
    const double scale = g * g + 4.0 * std::fabs(p) + 4.0 * std::fabs(y);
    const double zeroE = 1e-12 * scale;
    if (E < -zeroE) {
        // The first resolvent root factors the quartic over the complex
        // numbers only; a real quartic always has a resolvent root with
        // E >= 0, the one with the largest E.
        for (int i = 1; i < resolventCount; ++i) {
            if (discriminant(resolvent[i]) > E) {
                y = resolvent[i];
                E = discriminant(y);
            }
        }
    }

    // x^4 + g x^3 + p x^2 + q x + r = (x^2 + g/2 x + y/2)^2 - (alpha x + beta)^2
    // with alpha^2 = E / 4, beta^2 = y^2 / 4 - r and 2 alpha beta = g y / 2 - q.
    double b1, c1, b2, c2;
    // s is a divisor in h, so this branch is kept for an E clearly away from zero, measured
    // against the size of its own terms.
    if (std::fabs(E) > zeroE) {
        const double s = std::sqrt(E);
        const double h = (y * g - 2.0 * q) / (2.0 * s);
        b1 = g / 2.0 - s / 2.0;
        c1 = y / 2.0 - h;
        b2 = g / 2.0 + s / 2.0;
        c2 = y / 2.0 + h;
    } else {
        // alpha = 0: dividing by s would lose beta, which comes from the
        // constant term instead.
        const double beta = std::sqrt(std::max(0.0, y * y / 4.0 - r));
        b1 = b2 = g / 2.0;
        c1 = y / 2.0 - beta;
        c2 = y / 2.0 + beta;
    }

    // The return code keeps the filler zero of a failed quadratic out of roots, and the clear
    // keeps the first factor's roots from being copied twice. Each factor's roots stay together,
    // so the result is not sorted overall: the example above gives 1, 2, -2, -1.
    PolyRoots part;
    int n1 = 0, n2 = 0;
    if (quadraticRoots(1.0, b1, c1, n1, part) == 0)
        for (double x : part) roots.push_back(x);
    part.clear();
    if (quadraticRoots(1.0, b2, c2, n2, part) == 0)
        for (double x : part) roots.push_back(x);
    // A factor without real roots adds 0, so a return of 0 with count 0 is possible and means that
    // neither factor has a real root.
    count = n1 + n2;
    return 0;
}

// Support operations on a coefficient array the caller has validated.
double valueAt(int kind, const double* c, double x) {
    double value = 0.0;
    // The last term has exponent 0, and std::pow(0, 0) is 1, so the constant survives at x = 0.
    // Kind 3 with 1, -3, 2 at x = 2 gives 4 - 6 + 2 = 0.
    for (int i = 0; i < kind; ++i) value += c[i] * std::pow(x, kind - 1 - i);
    return value;
}

// Looks for a point where the sign differs from that at x0, or where the value is nearly zero, at
// distances 1, 2, 4 and so on up to 2^29 from x0. For x^2 - 10 from 0 to the right the values are
// -9, -6 and 6, so out = 4. On -1 out is left unwritten.
int oppositePoint(int kind, const double* c, double x0, bool right, double& out) {
    const double f0 = valueAt(kind, c, x0);
    if (std::fabs(f0) < 0.001) {
        out = x0;
        return 0;
    }
    const double sigma = right ? 1.0 : -1.0;
    double step = 1.0;
    for (int i = 0; i < 30; ++i) {
        const double x = x0 + sigma * step;
        const double f = valueAt(kind, c, x);
        if (std::fabs(f) < 0.001) {
            out = x;
            return 0;
        }
        // Gives up when the value has hardly changed or has moved further from zero. This relies
        // on the polynomial being monotone on that side of x0, which is why solvePolyRoots starts
        // from the outermost critical points.
        if (std::fabs(f - f0) < 0.001 || (f > f0 && f0 > 0.0) || (f < f0 && f0 < 0.0)) return -1;
        if ((f > 0.0 && f0 < 0.0) || (f < 0.0 && f0 > 0.0)) {
            out = x;
            return 0;
        }
        step *= 2.0;
    }
    return -1;
}

// Bisects [lo, hi] to a width of 0.01 and returns the midpoint, unless a tested point has a value
// below 0.001 in magnitude and is returned at once. Roots found here are therefore approximate,
// unlike those of the closed formulas.
int solvePoint(int kind, const double* c, double lo, double hi, double& out) {
    if (lo > hi) return -1;
    const double width = std::fabs(lo - hi);
    if (width < 0.001) {
        if (std::fabs(valueAt(kind, c, lo)) < 0.001) {
            out = lo;
            return 0;
        }
        return -1;
    }
    if (width <= 0.01) {
        out = (lo + hi) * 0.5;
        return 0;
    }
    while (std::fabs(lo - hi) > 0.01) {
        const double fl = valueAt(kind, c, lo);
        if (std::fabs(fl) < 0.001) {
            out = lo;
            return 0;
        }
        const double fh = valueAt(kind, c, hi);
        if (std::fabs(fh) < 0.001) {
            out = hi;
            return 0;
        }
        // Ends of equal sign are refused; past this line fl and fh have opposite signs, so the
        // sign of fl alone tells which end mid replaces.
        if ((fl > 0.0 && fh > 0.0) || (fl < 0.0 && fh < 0.0)) return -1;
        const double mid = (lo + hi) * 0.5;
        const double fm = valueAt(kind, c, mid);
        if (std::fabs(fm) < 0.001) {
            out = mid;
            return 0;
        }
        // The midpoint replaces the end whose sign it shares, which keeps the sign change inside.
        // For x^2 - 10 on [0, 4], mid = 2 gives -6, the sign of fl = -10, so lo becomes 2.
        if (fm > 0.0) {
            if (fl < 0.0) {
                hi = mid;
            } else {
                lo = mid;
            }
        } else if (fm < 0.0) {
            if (fl < 0.0) {
                lo = mid;
            } else {
                hi = mid;
            }
        } else {
            return -1;  // not a number: bisection would never narrow
        }
    }
    out = (lo + hi) * 0.5;
    return 0;
}

// kind >= 2 and c holds kind coefficients; Out also holds the derivative and
// the critical points, so the fixed form stays on the stack.
template <class Out>
int solvePolyRoots(int kind, const double* c, int& count, Out& roots) {
    roots.clear();
    count = 0;
    switch (kind) {
    case 2:
        return degree1Roots(c[0], c[1], count, roots);
    case 3:
        return quadraticRoots(c[0], c[1], c[2], count, roots);
    case 4:
        return cubicRoots(c[0], c[1], c[2], c[3], count, roots);
    case 5:
        return quarticRoots(c[0], c[1], c[2], c[3], c[4], count, roots);
    default:
        break;
    }

    // Reached for kind 6 and up. Between neighbouring real roots of the derivative the polynomial
    // is monotone and crosses zero at most once. The recursion lowers kind by one each time and
    // ends in the closed quartic at kind 5.
    Out derivative;
    for (int i = 0; i < kind - 1; ++i) derivative.push_back((kind - 1 - i) * c[i]);
    Out critical;
    int m = 0;
    solvePolyRoots(kind - 1, &derivative[0], m, critical);
    // Drops the filler zero a failed quadratic may have left, which would otherwise pass for a
    // critical point. The sort is needed because the pairs below are used as interval ends with lo
    // <= hi.
    keepFirst(critical, m);
    std::sort(critical.begin(), critical.end());

    double found = 0.0, root = 0.0;
    // Without critical points the polynomial is monotone everywhere, so any start will do and 0 is
    // searched from on both sides.
    if (m == 0) {
        if (oppositePoint(kind, c, 0.0, false, found) == 0 && solvePoint(kind, c, found, 0.0, root) == 0)
            roots.push_back(root);
        if (oppositePoint(kind, c, 0.0, true, found) == 0 && solvePoint(kind, c, 0.0, found, root) == 0)
            roots.push_back(root);
    } else {
        // The pieces are taken from left to right: the open one before the first critical point,
        // the closed ones between neighbours, then the open one after the last. A root lying on a
        // critical point can be found from both sides and be listed twice.
        if (oppositePoint(kind, c, critical[0], false, found) == 0 &&
            solvePoint(kind, c, found, critical[0], root) == 0)
            roots.push_back(root);
        for (int i = 0; i + 1 < m; ++i)
            if (solvePoint(kind, c, critical[i], critical[i + 1], root) == 0) roots.push_back(root);
        if (oppositePoint(kind, c, critical[m - 1], true, found) == 0 &&
            solvePoint(kind, c, critical[m - 1], found, root) == 0)
            roots.push_back(root);
    }
    count = static_cast<int>(roots.size());
    return count > 0 ? 0 : -1;
}

}  // namespace

// This and the next three vector forms add to whatever roots already holds, while the fixed forms
// and the general solver clear it first.
int PolyEquation::roots_degree1_equation(double a, double b, int& count, std::vector<double>& roots) {
    return degree1Roots(a, b, count, roots);
}

int PolyEquation::roots_quadratic_equation(double a, double b, double c, int& count,
                                           std::vector<double>& roots) {
    return quadraticRoots(a, b, c, count, roots);
}

int PolyEquation::roots_cubic_equation(double a, double b, double c, double d, int& count,
                                       std::vector<double>& roots) {
    return cubicRoots(a, b, c, d, count, roots);
}

int PolyEquation::roots_quartic_equation(double a, double b, double c, double d, double e, int& count,
                                         std::vector<double>& roots) {
    return quarticRoots(a, b, c, d, e, count, roots);
}

int PolyEquation::roots_solve_poly_equation(int kind, const std::vector<double>& coefficients, int& count,
                                            std::vector<double>& roots) {
    roots.clear();
    count = 0;
    // Kind 1 is a constant and has nothing to solve. Coefficients beyond the first kind entries
    // are ignored.
    if (kind < 2 || coefficients.size() < static_cast<std::size_t>(kind)) return -1;
    return solvePolyRoots(kind, coefficients.data(), count, roots);
}

int PolyEquation::roots_quadratic_equation_fixed(double a, double b, double c, int& count, PolyRoots& roots) {
    roots.clear();
    return quadraticRoots(a, b, c, count, roots);
}

int PolyEquation::roots_cubic_equation_fixed(double a, double b, double c, double d, int& count,
                                             PolyRoots& roots) {
    roots.clear();
    return cubicRoots(a, b, c, d, count, roots);
}

int PolyEquation::roots_quartic_equation_fixed(double a, double b, double c, double d, double e, int& count,
                                               PolyRoots& roots) {
    roots.clear();
    return quarticRoots(a, b, c, d, e, count, roots);
}

int PolyEquation::roots_solve_poly_equation_fixed(int kind, const double* coefficients, int& count,
                                                  PolyRoots& roots) {
    roots.clear();
    count = 0;
    // A bare pointer carries no length, so the caller must provide kind readable values; only the
    // null pointer and the range of kind can be checked here.
    if (kind < 2 || kind > kMaxPolyKind || coefficients == nullptr) return -1;
    return solvePolyRoots(kind, coefficients, count, roots);
}

// Kind 1, a plain constant, is accepted here, unlike in the solvers. On failure value is 0.
int PolyEquation::CalcValue(int kind, const std::vector<double>& coefficients, double x, double& value) {
    value = 0.0;
    if (!validKind(kind, coefficients)) return -1;
    value = valueAt(kind, coefficients.data(), x);
    return 0;
}

// The coefficients 1, -3, 2 give 2, -3 with derivedKind 2; a constant gives an empty derivative,
// derivedKind 0 and success. The two vectors must be different objects, because derivative is
// cleared before coefficients is read.
int PolyEquation::PartialSolver(int kind, const std::vector<double>& coefficients, int& derivedKind,
                                std::vector<double>& derivative) {
    derivative.clear();
    if (!validKind(kind, coefficients)) {
        derivedKind = 0;
        return -1;
    }
    for (int i = 0; i < kind - 1; ++i) derivative.push_back((kind - 1 - i) * coefficients[i]);
    derivedKind = kind > 0 ? kind - 1 : 0;
    return 0;
}

int PolyEquation::OppositePoint(int kind, const std::vector<double>& coefficients, double x0, bool right,
                                double& out) {
    if (!validKind(kind, coefficients)) return -1;
    return oppositePoint(kind, coefficients.data(), x0, right, out);
}

int PolyEquation::SolvePoint(int kind, const std::vector<double>& coefficients, double lo, double hi,
                             double& out) {
    if (lo > hi || !validKind(kind, coefficients)) return -1;
    return solvePoint(kind, coefficients.data(), lo, hi, out);
}

// ---------------------------------------------------------------- Tridiag

Vector100 LinearEquations::Tridiag(const Matrix100& A, const Vector100& d, unsigned int n) {
    // Starts as all zeros and is written only after every pivot has passed its test, so an n
    // outside 2..100 or a pivot below 1e-12 returns the zero vector.
    Vector100 x;
    if (n < 2 || n > 100) return x;
    double diag[100], sub[100], sup[100], rhs[100];
    for (unsigned int i = 0; i < n; ++i) {
        diag[i] = A(i, i);
        rhs[i] = d[i];
        // sub[i] lies below diag[i] and sup[i] to its right, so row i is eliminated with sub[i -
        // 1]. Elements off the three diagonals are never read.
        sub[i] = i + 1 < n ? A(i + 1, i) : 0.0;
        sup[i] = i + 1 < n ? A(i, i + 1) : 0.0;
    }
    // Forward elimination without row exchange. With 2 on the diagonal, 1 beside it and right-hand
    // side 3, 3, the factor m is 0.5, the second row becomes 1.5 x = 1.5, and back substitution
    // gives x = 1, 1.
    for (unsigned int i = 1; i < n; ++i) {
        if (std::fabs(diag[i - 1]) < 1e-12) return x;
        const double m = sub[i - 1] / diag[i - 1];
        diag[i] -= m * sup[i - 1];
        rhs[i] -= m * rhs[i - 1];
    }
    if (std::fabs(diag[n - 1]) < 1e-12) return x;
    x[n - 1] = rhs[n - 1] / diag[n - 1];
    // The index is signed because the loop ends by going below zero, which an unsigned one never
    // does.
    for (int i = static_cast<int>(n) - 2; i >= 0; --i) x[i] = (rhs[i] - sup[i] * x[i + 1]) / diag[i];
    return x;
}

// ---------------------------------------------------------------- ASI

double ASI::F(double) { return 0.0; }

double ASI::simpson(double a, double b) { return (b - a) * (F(a) + 4.0 * F((a + b) * 0.5) + F(b)) / 6.0; }

double ASI::asr(double a, double b, double eps) { return asr(a, b, eps, simpson(a, b)); }

double ASI::asr(double a, double b, double eps, double whole) { return asr(a, b, eps, whole, 0); }

// Compares one Simpson step over [a, b] with two over its halves. Halving eps for each half keeps
// the sum of both within the caller's bound, and the depth limit ends the recursion where the
// bound is not met.
double ASI::asr(double a, double b, double eps, double whole, int depth) {
    const double c = (a + b) * 0.5;
    const double left = simpson(a, c);
    const double right = simpson(c, b);
    const double s = left + right;
    // Simpson's error falls about sixteenfold when the step is halved, so (s - whole) / 15
    // estimates what s still lacks and is added. For x^4 on [0, 1], whole = 0.208333 and s =
    // 0.200521, and the correction of -0.000521 gives 0.2.
    if (15.0 * eps >= std::fabs(s - whole) || depth >= kMaxDepth) return s + (s - whole) / 15.0;
    return asr(a, c, eps / 2.0, left, depth + 1) + asr(c, b, eps / 2.0, right, depth + 1);
}

}  // namespace mbl
}  // namespace v
