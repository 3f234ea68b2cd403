#pragma once
// Cubic B-spline arithmetic on a clamped knot vector, shared by the spline
// paths: span search, basis functions and their derivatives, and the
// chord-length interpolation of way-points (knots, end control points and
// the tridiagonal system of the inner control points). Stateless; the
// caller owns every array. Nothing allocates, so it may run in the cycle.
#include "mbl/Matrix.h"

namespace v {
namespace tpl {

class CubicBSplineBasis {
public:
    static constexpr int kDegree = 3;
    // A parameter this close to a knot is taken as lying on it.
    static constexpr double kKnotSnap = 1e-6;
    // A pivot below this magnitude makes the interpolation system singular.
    static constexpr double kMinPivot = 1e-12;

    // Knot span [U[s], U[s+1]) holding u, s in 3 .. ctrlCount - 1; u within
    // kKnotSnap of 1 gives the last span, u on an inner knot the span that
    // starts there. u outside [0, 1] is held to the first or last span.
    static int whichSpan(const double* U, unsigned ctrlCount, double u);
    // The four non-zero basis functions N[span-3] .. N[span] at u.
    static v::mbl::Vector4 basisFuns(const double* U, int span, double u);
    // ders(k, j): k-th derivative of N[span-3+j] at u for k = 0 .. n (n <= 3);
    // rows above n are zero.
    static v::mbl::Matrix4 dersBasisFuns(const double* U, double u, int span, int n);

    // Interpolating knot vector for n + 1 way-points with chord lengths
    // chord[0 .. n-1] summing to total: U[0..3] = 0, U[k+3] = parameter of
    // way-point k, U[n+3 .. n+6] = 1. Also writes the way-point parameters
    // into ubar[0 .. n].
    static void interpolationKnots(const double* chord, unsigned n, double total, double* U,
                                   double* ubar);
    // Control points P0, P1, P(n+1), P(n+2) of one coordinate of an
    // interpolating curve through Q[0 .. n]: the curve starts and ends on
    // the way-points with end derivatives along the first and last chord,
    // P1 a third along the first chord, P(n+1) a third back along the last.
    static void interpolationEnds(const double* Q, unsigned n, const double* U, const double* ubar,
                                  double* P);
    // Tridiagonal solve without pivoting: diag[i] = A(i, i), sup[i] =
    // A(i, i + 1), sub[i] = A(i + 1, i); rhs holds `cols` right-hand sides,
    // right-hand side c at rhs + c * stride, and is overwritten by the
    // solutions; diag is overwritten too. Returns false (rhs then partly overwritten) when a
    // pivot is below kMinPivot or not finite.
    static bool solveTridiagonal(const double* sub, double* diag, const double* sup, double* rhs,
                                 unsigned n, unsigned cols, unsigned stride);

    // Chord lengths chord[0 .. n-1] between the n + 1 way-points (X, Y, Z)
    // and their sum: false when a chord is shorter than minChord or not
    // finite, or the sum is not finite (chord then partly written).
    static bool chordLengths(const double* X, const double* Y, const double* Z, unsigned n, double minChord,
                             double* chord, double& total);

    // One cubic curve as its owner stores it: knots U[0 .. knotCount-1] and
    // control points (X[i], Y[i], Z[i]), i < ctrlCount, through pointCount
    // way-points. Borrows the owner's arrays.
    struct Curve {
        const double* U;
        unsigned knotCount;
        unsigned ctrlCount;
        unsigned pointCount;
        const double* X;
        const double* Y;
        const double* Z;

        v::mbl::Vector3 ctrl(int i) const { return v::mbl::Vector3{X[i], Y[i], Z[i]}; }
        int span(double u) const { return whichSpan(U, ctrlCount, u); }
        // C(u); at or beyond the last knot (within endSnap) the last control
        // point. segment receives the way-point span u lies in.
        v::mbl::Vector3 pointAt(double u, double endSnap, int& segment) const;
        // The order-th derivative (1 or 2) of C at u.
        v::mbl::Vector3 derivativeAt(double u, int order) const;
        // C(u), C'(u) and C''(u) of one evaluation.
        void wholeAt(double u, v::mbl::Vector3& c, v::mbl::Vector3& d1, v::mbl::Vector3& d2) const;
    };
};

}  // namespace tpl
}  // namespace v
