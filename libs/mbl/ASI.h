#pragma once
// Adaptive Simpson integration of a virtual integrand.

namespace v {
namespace mbl {

class ASI {
public:
    ASI() = default;
    ASI(const ASI&) = default;
    ASI& operator=(const ASI&) = default;
    virtual ~ASI() = default;

    // The integrand; derived classes override it.
    virtual double F(double x);

    double simpson(double a, double b);
    // Integral of F over [a, b] to the absolute tolerance eps.
    double asr(double a, double b, double eps);
    // One refinement step, given the Simpson value of [a, b].
    double asr(double a, double b, double eps, double whole);

    // Bisection depth after which an interval is accepted as it is, so that
    // a discontinuous or non-finite integrand, or eps = 0, cannot recurse
    // without end.
    static constexpr int kMaxDepth = 16;

private:
    double asr(double a, double b, double eps, double whole, int depth);
};

}  // namespace mbl
}  // namespace v
