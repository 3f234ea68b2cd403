#pragma once
// Real roots of polynomial equations and a tridiagonal linear solver.
#include <cstddef>
#include <vector>

#include "mbl/Matrix.h"

namespace v {
namespace mbl {

// Fixed-capacity root list for the allocation-free solvers; it offers the
// few std::vector operations the solvers use so both forms share one
// algorithm. Pushes beyond the capacity are dropped (the solvers never make
// more than degree + 1 entries and refuse degrees above kMaxPolyKind - 1).
class PolyRoots {
public:
    static constexpr int kCapacity = 16;
    void push_back(double v) {
        if (n_ < kCapacity) values_[n_++] = v;
    }
    void clear() { n_ = 0; }
    std::size_t size() const { return static_cast<std::size_t>(n_); }
    bool empty() const { return n_ == 0; }
    double operator[](std::size_t i) const { return values_[i]; }
    double& operator[](std::size_t i) { return values_[i]; }
    const double* begin() const { return values_; }
    const double* end() const { return values_ + n_; }
    double* begin() { return values_; }
    double* end() { return values_ + n_; }
    // Keeps the first count entries (count <= size()).
    void truncate(std::size_t count) {
        if (count < size()) n_ = static_cast<int>(count);
    }

private:
    double values_[kCapacity] = {};
    int n_ = 0;
};

// Highest kind (degree + 1) the allocation-free general solver accepts.
constexpr int kMaxPolyKind = PolyRoots::kCapacity;

// Status values of the member interface.
//   0 solved, 1 leading coefficient negligible (solved one degree lower),
//   2 cubic with a single real root, -1 no real root, -2 degenerate.
// Result slots that hold no root carry the status as a double.
class PolyEquation {
public:
    // a x + b = 0.
    double Linear(double a, double b);
    // a x^2 + b x + c = 0, roots ascending.
    Vector2 Quadratic(double a, double b, double c);
    // a x^3 + b x^2 + c x + d = 0.
    Vector3 Cubic(double a, double b, double c, double d);
    // Always four zeros; status untouched.
    Vector4 Quartic(double a, double b, double c, double d, double e);

    // Static interface: roots are appended to the caller's vector, count is
    // the number of roots found (the vector may hold more, see the quadratic
    // solver); the result is 0 for success and -1 for failure.
    static int roots_degree1_equation(double a, double b, int& count, std::vector<double>& roots);
    static int roots_quadratic_equation(double a, double b, double c, int& count,
                                        std::vector<double>& roots);
    static int roots_cubic_equation(double a, double b, double c, double d, int& count,
                                    std::vector<double>& roots);
    static int roots_quartic_equation(double a, double b, double c, double d, double e,
                                      int& count, std::vector<double>& roots);
    // kind = degree + 1 coefficients, highest degree first; roots is cleared
    // first. Degree 5 and higher are found to about 0.005. A kind below 2 or
    // above the number of coefficients given is refused (-1).
    static int roots_solve_poly_equation(int kind, const std::vector<double>& coefficients,
                                         int& count, std::vector<double>& roots);

    // Allocation-free forms for the real-time cycles: same roots, same order,
    // same count and result as the vector forms above; roots is cleared first
    // (the vector forms append). The general solver takes kind coefficients
    // from the array and refuses a kind above kMaxPolyKind (-1).
    static int roots_quadratic_equation_fixed(double a, double b, double c, int& count, PolyRoots& roots);
    static int roots_cubic_equation_fixed(double a, double b, double c, double d, int& count,
                                          PolyRoots& roots);
    static int roots_quartic_equation_fixed(double a, double b, double c, double d, double e, int& count,
                                            PolyRoots& roots);
    static int roots_solve_poly_equation_fixed(int kind, const double* coefficients, int& count,
                                               PolyRoots& roots);

    // The support operations return -1 when kind is below 1 or exceeds the
    // number of coefficients given.
    static int CalcValue(int kind, const std::vector<double>& coefficients, double x,
                         double& value);
    static int PartialSolver(int kind, const std::vector<double>& coefficients, int& derivedKind,
                             std::vector<double>& derivative);
    // Searches from x0 outwards (to the right when right is true) with
    // doubling steps for a point where the polynomial changes sign.
    static int OppositePoint(int kind, const std::vector<double>& coefficients, double x0,
                             bool right, double& out);
    // Brackets a root in [lo, hi] by bisection.
    static int SolvePoint(int kind, const std::vector<double>& coefficients, double lo, double hi,
                          double& out);

    // Below this magnitude a coefficient, discriminant or resolvent value
    // counts as zero.
    double tolerance = 1e-12;
    int status = 0;
};

class LinearEquations {
public:
    // Solves the n x n tridiagonal system (diagonal, sub-diagonal (i+1, i),
    // super-diagonal (i, i+1) of the leading block of A) for the right-hand
    // side d; 2 <= n <= 100. Returns the zero vector for another n or when a
    // pivot is below 1e-12 in magnitude.
    static Vector100 Tridiag(const Matrix100& A, const Vector100& d, unsigned int n);
};

}  // namespace mbl
}  // namespace v
