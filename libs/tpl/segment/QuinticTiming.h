#pragma once
// Duration search for a quintic time law with zero end accelerations: the
// shortest duration for which the law from (p0, v0) to (p1, v1) keeps its
// peak speed within vmax and its peak acceleration within amax.
//
// Free functions at global scope, kept there because the segments call them
// by these names. Pure: no state, no allocation, no exceptions; the search
// is bounded by its iteration count. Callable from any thread and from the
// planning cycle. The trailing `unused` argument (the caller's jerk limit)
// is passed through and read by none of them.
#include "mbl/Matrix.h"

// Results of tsearch4poly that are not durations.
enum QuinticSearchResult : int {
    // The margin hardly differs between the ends, or the secant flattened.
    QUINTIC_SEARCH_FLAT = -1,
    // No feasible duration at the upper end, or an empty bracket.
    QUINTIC_SEARCH_NO_BRACKET = -2,
    // The iterations ran out without a feasible end.
    QUINTIC_SEARCH_EXHAUSTED = -3,
};

// Feasibility margin of the duration T: >= 0 exactly when the quintic keeps
// both limits (product of the two reserves, or the one reserve that matters).
double tfun4poly(double T, double p0, double p1, double v0, double v1, double vmax, double amax, double unused);

// Shortest feasible duration in [Ta, Tb] by an Illinois-type regula falsi of
// at most maxIter steps (tolerance 0.001 s), or a QuinticSearchResult.
double tsearch4poly(double Ta, double Tb, int maxIter, double p0, double p1, double v0, double v1, double vmax,
                    double amax, double unused);

// The shortest feasible duration in [Tlo, Thi]: Tlo when there is (nearly)
// nothing to move, Thi when the search finds nothing.
double tmax4poly(double p0, double p1, double v0, double v1, double Tlo, double Thi, double vmax, double amax,
                 double unused);
