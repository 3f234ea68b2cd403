#include "kdl/ChainIkSolverPos_UR.h"

#include <algorithm>
#include <cmath>

#include "kdl/ChainFkSolver.h"
#include "kdl/LinkMath.h"
#include "mbl/Constants.h"
#include "mbl/Rotation.h"
#include "common/ArmJoints.h"

namespace v {
namespace kdl {

std::atomic<double> ChainIKSolverPos_UR::shoulder_singular_lim[2] = {{5.0}, {50.0}};
std::atomic<double> ChainIKSolverPos_UR::elbow_singular_lim[2] = {{10.0}, {15.0}};
std::atomic<double> ChainIKSolverPos_UR::wrist_singular_lim[2] = {{10.0}, {15.0}};

namespace {

using v::common::kArmJoints;
using v::mbl::PI;
using v::mbl::PIx2;
constexpr double kTurnEdge = 2 * mbl::PI - 1e-6;
constexpr double kBand = 1.0001;
constexpr double kRejectedCost = 10000.0;
constexpr double kOtherConfigurationCost = 5000.0;
constexpr int kCandidates = 16;

// The library's wrap of an angle beyond a turn. Out of line: the angle it
// takes by reference would otherwise pass through memory on every wrap.
__attribute__((noinline)) double wrapFar(double x) {
    mbl::AngularAdjust(x);
    return x;
}

double wrap(double x) {
    // Most angles already lie in range; the library call leaves them as they
    // are. Within a turn beyond it, its one step is taken here.
    const double m = std::fabs(x);
    if (m <= PI) return x;
    if (m <= PIx2) return x > 0.0 ? x - PIx2 : x + PIx2;
    return wrapFar(x);
}

// acos by the band rule: false when the argument lies beyond the band.
bool bandAcos(double x, double& out) {
    if (std::fabs(x) <= 1.0) {
        out = std::acos(x);
        return true;
    }
    if (std::fabs(x) > kBand) return false;
    out = x > 0 ? 0.0 : PI;
    return true;
}

mbl::Frame targetFrame(const Vector6& t) { return detail::rpyFrame(t); }

// fmax(-1, fmin(1, x)) to the bit (a value that is not a number gives 1),
// by two selects instead of two library calls.
double clampUnit(double x) {
    const double upper = x < 1.0 ? x : 1.0;
    return upper > -1.0 ? upper : -1.0;
}

// fmax(0, x) to the bit for a difference, which is never -0 (a value that
// is not a number gives 0).
double atLeastZero(double x) { return x > 0.0 ? x : 0.0; }

Matrix4 linkProduct(const Chain& chain, const Vector10& q, int first, int last) {
    Matrix4 m = Matrix4::Identity();
    for (int k = first; k <= last; ++k) m = m * chain.getSegment(k).tf(q[k]).homogeneous;
    return m;
}

// A joint whose range reaches beyond one turn may take any turn of a value.
bool beyondOneTurn(double upper, double lower) { return upper > kTurnEdge || lower < -kTurnEdge; }

// value, value - 2 pi or value + 2 pi, whichever lies nearest to ref (the
// first of equals). Branch-free: the choice is as good as random between calls.
double nearestTurn(double ref, double value) {
    // Within half a turn of ref no other turn can lie strictly nearer.
    if (std::fabs(value - ref) <= PI) return value;
    double choice = value;
    choice = std::fabs(value - PIx2 - ref) < std::fabs(value - ref) ? value - PIx2 : choice;
    choice = std::fabs(value + PIx2 - ref) < std::fabs(choice - ref) ? value + PIx2 : choice;
    return choice;
}

// True when -pi, 0 or pi lies strictly between a and b (never for a value
// that is not a number). Branch-free: the sides are as good as random
// from one call to the next.
bool crossesSide(double a, double b) {
    const double lo = a < b ? a : b, hi = a < b ? b : a;
    // -pi and 0 in one pair, pi alone.
    using detail::Bits;
    using detail::Pair;
    const Pair sides = {-PI, 0.0};
    const Bits between = (Bits)(Pair{lo, lo} < sides) & (Bits)(sides < Pair{hi, hi});
    return (__builtin_ia32_movmskpd(detail::pairOf(between)) != 0) | ((lo < PI) & (PI < hi));
}

// One joint's share of the ranking cost.
double distanceTerm(int i, double qi, double ref) {
    static constexpr double weight[kArmJoints] = {0.23, 0.22, 0.2, 0.15, 0.12, 0.08};
    const double d = qi - ref;
    return weight[i] * d * d;
}

// The terms summed joint 1 first: any shortcut must add them in this order
// to rank equal candidates alike.
double weightedDistance(const double (&term)[kArmJoints]) {
    double cost = 0.0;
    for (int i = 0; i < kArmJoints; ++i) cost += term[i];
    return cost;
}

double weightedDistance(const Vector10& q, const Vector10& q_near) {
    double term[kArmJoints];
    for (int i = 0; i < kArmJoints; ++i) term[i] = distanceTerm(i, q[i], q_near[i]);
    return weightedDistance(term);
}

using Geometry = detail::ClosedFormGeometry;

// The part of a shoulder group shared by its eight candidates.
struct GroupAngles {
    double th1, c1, s1, np, op;
    // The norm of (np, op) beyond 0.001, told from its square: the root
    // rounds monotonically, so exactly the squares beyond the largest one
    // whose root is at most 0.001 (1e-6 and one unit in the last place)
    // have a root beyond it.
    bool regular() const { return np * np + op * op > 0x1.0c6f7a0b5ed8ep-20; }
};

// c1 and s1: the cosine and sine of th1.
GroupAngles groupAngles(double th1, double c1, double s1, const Geometry& G) {
    GroupAngles a;
    a.th1 = th1;
    a.c1 = c1;
    a.s1 = s1;
    a.np = a.c1 * G.ny - a.s1 * G.nx;
    a.op = a.c1 * G.oy - a.s1 * G.ox;
    return a;
}

// Wrist angles of a regular group: pass 0 takes (th5, th6, s5), pass 1
// (-th5, th6b, -s5).
struct WristAngles {
    double th5, s5, c5, th6, th6b;
    double t5(int p) const { return p == 0 ? th5 : -th5; }
    double t6(int p) const { return p == 0 ? th6 : th6b; }
    double sigma(int p) const { return p == 0 ? s5 : -s5; }
};

// Inline, as the pass below: its two arctangents then overlap with the
// caller's work instead of waiting behind a call.
__attribute__((always_inline)) inline WristAngles wristAngles(const GroupAngles& g, const Geometry& G) {
    WristAngles w;
    w.c5 = clampUnit(g.c1 * G.ay - g.s1 * G.ax);
    // th5 = acos(c5) in [0, pi], from its sine sqrt(1 - c5^2), whose
    // factors are exact or nearly so; with c5 within [-1, 1], |c5| + s5 is
    // at least 1 and below 1.5.
    w.s5 = std::sqrt((1.0 - w.c5) * (1.0 + w.c5));
    w.th5 = detail::arcTan2<true, false, true>(w.s5, w.c5);
    w.th6 = detail::arcTan2(-g.op / w.s5, g.np / w.s5);
    w.th6b = w.th6 >= 0 ? w.th6 - PI : w.th6 + PI;
    return w;
}

// One wrist pass: theta234, the planar wrist point and both elbow branches.
struct PassAngles {
    double th234, X, Z;
    // The sine and cosine of theta234 up to their norm; fromRatios when
    // theta234 is their arctangent (otherwise the band set it).
    double S, C;
    bool fromRatios;
    bool elbowMarked;
    double th3[2], c3e[2], s3e[2];
};

// False when the pass has no candidates. Inline, as the next one: the
// shortcut below reads their results in place instead of through memory.
__attribute__((always_inline)) inline bool passAngles(const GroupAngles& g, double sigma,
                                                      const Geometry& G, double elbowBand,
                                                      PassAngles& out) {
    const double S = G.az / sigma, C = -(g.c1 * G.ax + g.s1 * G.ay) / sigma;
    out.S = S;
    out.C = C;
    out.fromRatios = std::fabs(S) <= 1.0 && std::fabs(C) <= 1.0;
    if (out.fromRatios) {
        out.th234 = detail::arcTan2(S, C);
    } else if (std::fabs(S) <= kBand && std::fabs(C) <= kBand) {
        out.th234 = C > 1 ? 0.0 : C < -1 ? PI : S > 1 ? PI / 2 : -PI / 2;
    } else {
        return false;
    }
    const double X = g.c1 * G.wx + g.s1 * G.wy - G.d5 * S;
    const double Z = G.wz - G.d1 - G.d5 * C;
    out.X = X;
    out.Z = Z;
    const double c3 = (X * X + Z * Z - G.a3Squared - G.a4Squared) / G.twiceA3A4;
    if (!(std::fabs(c3) <= kBand)) return false;
    out.elbowMarked = std::fabs(std::fabs(c3) - 1.0) < elbowBand;
    if (out.elbowMarked) {
        out.th3[0] = 0.0;
        out.th3[1] = PI;
        for (int e = 0; e < 2; ++e) detail::sinCos(out.th3[e], out.s3e[e], out.c3e[e]);
    } else {
        // The two regular elbow branches are mirror images; the sine and
        // cosine of acos(c) are c itself and sqrt(1 - c^2).
        const double c = clampUnit(c3);
        const double s = std::sqrt((1.0 - c) * (1.0 + c));
        const double a = detail::arcTan2<true, false, true>(s, c);  // acos(c), as for th5
        out.th3[0] = a;
        out.th3[1] = -a;
        out.c3e[0] = out.c3e[1] = c;
        out.s3e[0] = s;
        out.s3e[1] = -s;
    }
    return true;
}

// The ratios the shoulder-lift angles were taken from: th2[0] is the
// arctangent of (Ca, Sa), th2[1] its negative, when fromRatios.
struct LiftRatios {
    double Sa, Ca;
    bool fromRatios;
};

// Shoulder-lift angles of elbow branch e (s = 0 and 1); false when both
// candidates of the branch are out.
__attribute__((always_inline)) inline bool liftAngles(const PassAngles& pa, int e,
                                                      const Geometry& G, double (&th2)[2],
                                                      LiftRatios* ratios = nullptr) {
    const double k1 = G.a3 + G.a4 * pa.c3e[e], k2 = G.a4 * pa.s3e[e];
    const double D = k1 * k1 + k2 * k2;
    const double Sa = (pa.X * k1 - pa.Z * k2) / D, Ca = (k1 * pa.Z + k2 * pa.X) / D;
    // An elbow-marked pass forced theta3 to 0 or pi, so Sa and Ca may leave
    // the band; the candidate must survive to be reported as singular
    // instead of vanishing and letting a distant branch win.
    const bool inBand = std::fabs(Sa) <= 1.0 && std::fabs(Ca) <= 1.0;
    if (ratios) *ratios = {Sa, Ca, inBand};
    if (inBand || pa.elbowMarked) {
        const double t = detail::arcTan2(Ca, Sa);
        th2[0] = t;
        th2[1] = -t;
    } else if (!(std::fabs(Sa) <= kBand) || !(std::fabs(Ca) <= kBand)) {
        return false;
    } else if (std::fabs(Sa) > 1.0) {
        th2[0] = 0.0;
        th2[1] = PI;
    } else {
        th2[0] = PI / 2;
        th2[1] = -PI / 2;
    }
    return true;
}

}  // namespace

inline double detail::ClosedFormJoints::operator()(int i, double theta) const {
    if (i == 0) return theta - theta0[0];
    const double qi = wrap(theta - theta0[i]);
    return turns[i] ? nearestTurn((*ref)[i], qi) : qi;
}

namespace {

using JointMap = detail::ClosedFormJoints;

// Model angles of a candidate as the closed form built them, with the
// sines and cosines it already has, and the ratios theta2 and theta234 came
// from (s2 and c2 the sine and cosine of theta2 up to their norm).
struct CandidateAngles {
    double c1, s1, th2, c3, s3, th234, s5, c5;
    double s2, c2, S, C;
    bool fromRatios;
};

// Flange position (mm) of an arm of the exact nominal shape at the
// candidate's angles: what the nominal forward kinematics gives, up to
// rounding, for the candidate's joint values.
void flangePosition(const CandidateAngles& a, const Geometry& G, double (&p)[3]) {
    detail::Pair s, c;
    detail::sinCos(detail::Pair{a.th2, a.th234}, s, c);
    const double s2 = s[0], c2 = c[0], s234 = s[1], c234 = c[1];
    const double c23 = c2 * a.c3 - s2 * a.s3, s23 = s2 * a.c3 + c2 * a.s3;
    const double reach = G.a3 * c2 + G.a4 * c23 + G.d5 * s234 - G.d6 * c234 * a.s5;
    const double side = G.d2 + G.d6 * a.c5;
    p[0] = a.c1 * reach - a.s1 * side;
    p[1] = a.s1 * reach + a.c1 * side;
    p[2] = G.d1 - G.a3 * s2 - G.a4 * s23 + G.d5 * c234 + G.d6 * s234 * a.s5;
}

// True when the position check of a candidate (flange within 0.005 mm of p
// by the L1 norm) passes for certain, told from the ratios its angles came
// from, which the arctangents wait for, instead of from the sines and
// cosines of those angles, which wait for the arctangents; otherwise
// flangePosition must decide. A ratio pair (at most 1 in size) differs
// from the true sine and cosine of its arctangent by |1 - 1/norm| <=
// |norm^2 - 1| (for a squared norm within half of 1), the computed sine and
// cosine from those by a few units in the last place. The position is
// linear in them, with coefficients of at most sqrt(2) times the lengths,
// and its L1 norm gathers 1 + sqrt(2) of that: G.ratioLengths times the
// departure covers it, G.ratioSlack the last places and the rounding of
// either evaluation (whose terms are bounded by the lengths; near a hit,
// the differences with p round to far less). A hit here is then a hit of
// flangePosition.
__attribute__((always_inline)) inline bool hitByRatios(const CandidateAngles& a, const Geometry& G,
                                                     const double (&p)[3]) {
    const double nu =
        std::fabs(a.s2 * a.s2 + a.c2 * a.c2 - 1.0) + std::fabs(a.S * a.S + a.C * a.C - 1.0);
    const double c23 = a.c2 * a.c3 - a.s2 * a.s3, s23 = a.s2 * a.c3 + a.c2 * a.s3;
    const double reach = G.a3 * a.c2 + G.a4 * c23 + G.d5 * a.S - G.d6 * a.C * a.s5;
    const double side = G.d2 + G.d6 * a.c5;
    const double f0 = a.c1 * reach - a.s1 * side;
    const double f1 = a.s1 * reach + a.c1 * side;
    const double f2 = G.d1 - G.a3 * a.s2 - G.a4 * s23 + G.d5 * a.C + G.d6 * a.S * a.s5;
    const double error = std::fabs(f0 - p[0]) + std::fabs(f1 - p[1]) + std::fabs(f2 - p[2]);
    return a.fromRatios && nu < 0.5 && error + (G.ratioLengths * nu + G.ratioSlack) < 0.005;
}

// The position check of a candidate of an arm of the exact nominal shape,
// from its flange position. The angles by value: the caller writes them out
// only when the ratios leave the check open.
__attribute__((noinline)) bool hitByPosition(const CandidateAngles a, const Geometry& G,
                                             const double (&p)[3]) {
    double f[3];
    flangePosition(a, G, f);
    return std::fabs(f[0] - p[0]) + std::fabs(f[1] - p[1]) + std::fabs(f[2] - p[2]) < 0.005;
}

// The position check of a candidate of an arm of the exact nominal shape:
// its flange within 0.005 mm of p by the L1 norm. Inline: mostly the ratios
// decide, from values still in registers.
__attribute__((always_inline)) inline bool hitsTarget(const CandidateAngles& a, const Geometry& G,
                                                    const double (&p)[3]) {
    return hitByRatios(a, G, p) || hitByPosition(a, G, p);
}

// What the full ranking of the continuous main form would decide, when it
// can be told without building all sixteen candidates.
struct Nearest {
    bool settled = false;
    int singular = 0;
    double q[kArmJoints];  // read only when settled
};

// True when the best candidate, of joints q and singularity mark singular,
// settles the choice: a marked candidate decides unchecked; a regular one
// must hit the target (hits: its check from the angles, for an arm of the
// exact shape).
__attribute__((always_inline)) inline bool settles(int singular, const double* q, bool hits,
                                                   bool exactShape, const double (&p)[3],
                                                   ChainFKSolverPos& fk) {
    if (singular != 0) return true;
    if (exactShape) return hits;
    Vector10 joints;
    for (int i = 0; i < kArmJoints; ++i) joints[i] = q[i];
    Vector3 m;
    fk.JntToPositionZero(joints, m);
    const double error = std::fabs(1000.0 * m[0] - p[0]) + std::fabs(1000.0 * m[1] - p[1]) +
                         std::fabs(1000.0 * m[2] - p[2]);
    return error < 0.005;
}

// Blocks of candidates (a shoulder group, a wrist pass, an elbow branch) are
// skipped once the distance terms of the joints they share already exceed
// the cost of the best complete candidate: the cost adds non-negative terms,
// so a block beyond that bound holds no candidate the ranking could put
// first, nor one tying with it. The relative margin covers the rounding of
// a partial sum taken in another order than the full one. Whenever the full
// ranking could decide otherwise (a wrist-singular group, whose candidates
// depend on the reference; a first candidate missing the target, after which
// the ranking goes on; no candidate; input that is not finite; upper and
// fore arm of almost equal length, where a candidate's angles may be
// undefined) nothing is settled.
Nearest nearestCandidate(const Vector10& q_near, const double (&theta1)[2],
                         const double (&cos1)[2], const double (&sin1)[2], const Geometry& G,
                         const JointMap& toJoint, bool allowFlip, double wristStop,
                         double elbowBand, const double (&p)[3], bool exactShape,
                         ChainFKSolverPos& fk) {
    Nearest out;
    double all = G.nx + G.ny + G.ox + G.oy + G.ax + G.ay + G.az + G.wx + G.wy + G.wz;
    for (int i = 0; i < kArmJoints; ++i) all += q_near[i];
    if (!std::isfinite(all)) return out;
    if (!G.distinctArms) return out;

    double best = kRejectedCost;
    int bestK = -1;
    // The best candidate's position check, taken as it becomes the best
    // from the values at hand (mostly the first candidate stays the best):
    // read only for a regular candidate of an arm of the exact shape.
    bool bestHits = false;
    auto beaten = [&](double bound) { return bound * (1.0 - 1e-12) > best; };
    auto flips = [&](double qi, int i) { return !allowFlip && crossesSide(qi, q_near[i]); };

    GroupAngles ga[2];
    double q1[2], t1[2];
    for (int g = 0; g < 2; ++g) {
        ga[g] = groupAngles(theta1[g], cos1[g], sin1[g], G);
        if (!ga[g].regular()) return out;
        q1[g] = toJoint(0, theta1[g]);
        t1[g] = distanceTerm(0, q1[g], q_near[0]);
    }
    // Nearer blocks first: a close best candidate skips the most work.
    const int firstGroup = t1[1] < t1[0] ? 1 : 0;
    for (int ng = 0; ng < 2; ++ng) {
        const int g = ng == 0 ? firstGroup : 1 - firstGroup;
        if (beaten(t1[g])) continue;
        const WristAngles wa = wristAngles(ga[g], G);
        const int wristMark = wa.th5 < wristStop ? 1 : 0;
        // Each joint's term is taken once and reused by the candidates that
        // share the joint: the same value the full sum would compute. The
        // passes are ordered and first bounded by joints 1 and 5 alone;
        // joint 6 comes in only for a pass that bound leaves open.
        double q5[2], q6[2], t5[2], t6[2], tp[2];
        for (int pass = 0; pass < 2; ++pass) {
            q5[pass] = toJoint(4, wa.t5(pass));
            t5[pass] = distanceTerm(4, q5[pass], q_near[4]);
            tp[pass] = t1[g] + t5[pass];
        }
        const int firstPass = tp[1] < tp[0] ? 1 : 0;
        for (int np = 0; np < 2; ++np) {
            const int pass = np == 0 ? firstPass : 1 - firstPass;
            if (beaten(tp[pass]) || flips(q5[pass], 4)) continue;
            q6[pass] = toJoint(5, wa.t6(pass));
            t6[pass] = distanceTerm(5, q6[pass], q_near[5]);
            tp[pass] += t6[pass];
            if (beaten(tp[pass])) continue;
            PassAngles pa;
            if (!passAngles(ga[g], wa.sigma(pass), G, elbowBand, pa)) continue;
            const int mark = pa.elbowMarked ? 2 : wristMark;
            double q3[2], t3[2], te[2];
            for (int e = 0; e < 2; ++e) {
                q3[e] = toJoint(2, pa.th3[e]);
                t3[e] = distanceTerm(2, q3[e], q_near[2]);
                te[e] = tp[pass] + t3[e];
            }
            const int firstElbow = te[1] < te[0] ? 1 : 0;
            for (int ne = 0; ne < 2; ++ne) {
                const int e = ne == 0 ? firstElbow : 1 - firstElbow;
                if (beaten(te[e]) || flips(q3[e], 2)) continue;
                double th2[2];
                LiftRatios lift;
                if (!liftAngles(pa, e, G, th2, &lift)) continue;
                // The two candidates of the branch, the nearer by joint 2
                // first; joint 4 only for one that bound leaves open.
                double q2[2], t2[2];
                for (int s = 0; s < 2; ++s) {
                    q2[s] = toJoint(1, th2[s]);
                    t2[s] = distanceTerm(1, q2[s], q_near[1]);
                }
                const int firstLift = t2[1] < t2[0] ? 1 : 0;
                for (int ns = 0; ns < 2; ++ns) {
                    const int s = ns == 0 ? firstLift : 1 - firstLift;
                    if (beaten(te[e] + t2[s])) continue;
                    const double q[kArmJoints] = {q1[g],
                                                  q2[s],
                                                  q3[e],
                                                  toJoint(3, wrap(pa.th234 - th2[s] - pa.th3[e])),
                                                  q5[pass],
                                                  q6[pass]};
                    const double term[kArmJoints] = {t1[g],    t2[s],
                                                     t3[e],    distanceTerm(3, q[3], q_near[3]),
                                                     t5[pass], t6[pass]};
                    const double cost = weightedDistance(term);
                    if (!(cost < kRejectedCost)) return out;
                    const int k = 8 * g + 4 * pass + 2 * e + s;
                    if (cost < best || (cost == best && k < bestK)) {
                        best = cost;
                        bestK = k;
                        out.singular = mark;
                        for (int i = 0; i < kArmJoints; ++i) out.q[i] = q[i];
                        if (mark == 0 && exactShape)
                            bestHits = hitsTarget({ga[g].c1, ga[g].s1, th2[s], pa.c3e[e],
                                                   pa.s3e[e], pa.th234, wa.sigma(pass), wa.c5,
                                                   s == 0 ? lift.Ca : -lift.Ca, lift.Sa, pa.S,
                                                   pa.C, pa.fromRatios && lift.fromRatios},
                                                  G, p);
                    }
                }
            }
        }
    }
    if (bestK < 0) return out;
    out.settled = settles(out.singular, out.q, bestHits, exactShape, p, fk);
    return out;
}

// The nearest candidate when it is the one reached by always entering the
// nearer of two sibling blocks (group, wrist pass, elbow branch, lift) and
// it beats every sibling passed by on the way: then nearestCandidate visits
// no other candidate and settles on this one. Without the bookkeeping of
// open blocks every value stays at hand; whenever the descent meets a
// block it cannot enter or a sibling it cannot rule out, nothing is settled
// here and nearestCandidate decides. Returns the settled candidate's
// singularity mark (0 none, 1 wrist, 2 elbow) with its joints in q, or -1
// when nothing is settled (q then holds whatever joints were reached).
// Inline: its dozen arguments are then values at hand instead of a call's
// worth of stores and loads. q is the caller's result, apart from every
// input: its joints' stores leave the inputs' values in registers.
__attribute__((always_inline)) inline int nearestByDescent(
    const double (&theta1)[2], const double (&cos1)[2], const double (&sin1)[2], const Geometry& G,
    const JointMap& toJoint, bool allowFlip, double wristStop, double elbowBand, const double (&p)[3],
    bool exactShape, ChainFKSolverPos& fk, double* __restrict q) {
    const Vector10& q_near = *toJoint.ref;
    constexpr int kUnsettled = -1;
    double all = G.nx + G.ny + G.ox + G.oy + G.ax + G.ay + G.az + G.wx + G.wy + G.wz;
    for (int i = 0; i < kArmJoints; ++i) all += q_near[i];
    if (!std::isfinite(all) || !G.distinctArms) return kUnsettled;
    auto flips = [&](double qi, int i) { return !allowFlip && crossesSide(qi, q_near[i]); };

    const GroupAngles g0 = groupAngles(theta1[0], cos1[0], sin1[0], G);
    const GroupAngles g1 = groupAngles(theta1[1], cos1[1], sin1[1], G);
    if (!g0.regular() || !g1.regular()) return kUnsettled;
    const double q1a = toJoint(0, theta1[0]), q1b = toJoint(0, theta1[1]);
    const double t1a = distanceTerm(0, q1a, q_near[0]), t1b = distanceTerm(0, q1b, q_near[0]);
    const bool group = t1b < t1a;
    const GroupAngles ga = group ? g1 : g0;
    const double q1 = group ? q1b : q1a, t1 = group ? t1b : t1a;
    const double otherGroup = group ? t1a : t1b;
    // Each joint goes to the result as soon as it is known: it is read only
    // once the descent settles, and waits there instead of in a register.
    q[0] = q1;

    const WristAngles wa = wristAngles(ga, G);
    const double q5a = toJoint(4, wa.th5), q5b = toJoint(4, -wa.th5);
    const double t5a = distanceTerm(4, q5a, q_near[4]), t5b = distanceTerm(4, q5b, q_near[4]);
    const double tpa = t1 + t5a, tpb = t1 + t5b;
    const bool pass = tpb < tpa;
    const double q5 = pass ? q5b : q5a, t5 = pass ? t5b : t5a;
    const double otherPass = pass ? tpa : tpb;
    if (flips(q5, 4)) return kUnsettled;
    q[4] = q5;
    const double q6 = toJoint(5, pass ? wa.th6b : wa.th6);
    q[5] = q6;
    const double t6 = distanceTerm(5, q6, q_near[5]);
    const double tp = (pass ? tpb : tpa) + t6;
    PassAngles pa;
    if (!passAngles(ga, pass ? -wa.s5 : wa.s5, G, elbowBand, pa)) return kUnsettled;

    const double q3a = toJoint(2, pa.th3[0]), q3b = toJoint(2, pa.th3[1]);
    const double t3a = distanceTerm(2, q3a, q_near[2]), t3b = distanceTerm(2, q3b, q_near[2]);
    const double tea = tp + t3a, teb = tp + t3b;
    const int e = teb < tea ? 1 : 0;
    const double q3 = e ? q3b : q3a, t3 = e ? t3b : t3a, te = e ? teb : tea;
    const double otherElbow = e ? tea : teb;
    if (flips(q3, 2)) return kUnsettled;
    q[2] = q3;
    double th2[2];
    LiftRatios lift;
    if (!liftAngles(pa, e, G, th2, &lift)) return kUnsettled;

    const double q2a = toJoint(1, th2[0]), q2b = toJoint(1, th2[1]);
    const double t2a = distanceTerm(1, q2a, q_near[1]), t2b = distanceTerm(1, q2b, q_near[1]);
    const bool s = t2b < t2a;
    const double th2s = s ? th2[1] : th2[0];
    const double q2 = s ? q2b : q2a, t2 = s ? t2b : t2a;
    const double otherLift = te + (s ? t2a : t2b);
    q[1] = q2;
    const double th3 = e ? pa.th3[1] : pa.th3[0];
    const double q4 = toJoint(3, wrap(pa.th234 - th2s - th3));
    q[3] = q4;
    const double term[kArmJoints] = {t1, t2, t3, distanceTerm(3, q4, q_near[3]), t5, t6};
    const double cost = weightedDistance(term);
    // Below the rejected cost, no partial sum of these terms is beaten by it
    // either, so nearestCandidate descends as here.
    if (!(cost < kRejectedCost)) return kUnsettled;
    // Every sibling passed by must be beaten, which the least of them tells
    // alone: the rounded product keeps the order of its factor. Of these
    // bounds only the lift's can be not a number while the cost is a number
    // (each other one's sibling is then not a number too, and in the cost),
    // and a select keeps it as the lesser, so it is not beaten, as before.
    double least = otherGroup;
    least = least < otherPass ? least : otherPass;
    least = least < otherElbow ? least : otherElbow;
    least = least < otherLift ? least : otherLift;
    if (!(least * (1.0 - 1e-12) > cost)) return kUnsettled;

    const int mark = pa.elbowMarked ? 2 : wa.th5 < wristStop ? 1 : 0;
    const bool hits = mark == 0 && exactShape &&
                      hitsTarget({ga.c1, ga.s1, th2s, pa.c3e[e], pa.s3e[e], pa.th234,
                                  pass ? -wa.s5 : wa.s5, wa.c5, s ? -lift.Ca : lift.Ca, lift.Sa,
                                  pa.S, pa.C, pa.fromRatios && lift.fromRatios},
                                 G, p);
    return settles(mark, q, hits, exactShape, p, fk) ? mark : kUnsettled;
}

// Twist differences below this (rad) move a flange position by far less
// than the rounding of the position check.
constexpr double kShapeTolerance = 1e-12;

bool hasExactShape(const Chain& chain) {
    if (chain.getNrOfSegments() != kArmJoints || chain.getChainType() == Chain::SevenAxisBias) return false;
    static constexpr double alpha[kArmJoints] = {0.0, -PI / 2, 0.0, 0.0, PI / 2, -PI / 2};
    // Per link: a may be non-zero, d may be non-zero.
    static constexpr bool withA[kArmJoints] = {false, false, true, true, false, false};
    for (int i = 0; i < kArmJoints; ++i) {
        const Segment& s = chain.getSegment(i);
        const Vector4& row = s.DH_0;
        if (s.joint.type != Joint::Revolute) return false;
        if (s.dhType != Segment::DHStandard && s.dhType != Segment::DHModified) return false;
        if (!(std::fabs(row[1] - alpha[i]) <= kShapeTolerance)) return false;
        if (!(std::fabs(s.beta0) <= kShapeTolerance)) return false;
        if (withA[i] ? row[2] != 0.0 : row[0] != 0.0) return false;
        if (!std::isfinite(row[0]) || !std::isfinite(row[2]) || !std::isfinite(row[3])) return false;
    }
    return true;
}

}  // namespace

ChainIKSolverPos_UR::ChainIKSolverPos_UR(const Chain& c, const double& dt)
    : ChainIKSolverPos(c, dt), fk(c, dt), singularityType(kNoSingularity) {}

ChainIKSolverPos_UR::NominalArm& ChainIKSolverPos_UR::rereadArm() {
    arm.limitedJoints = std::min(chain.getNrOfJoints(), kMaxJoints);
    for (unsigned int i = 0; i < arm.limitedJoints; ++i) {
        arm.upper[i] = chain.getSegment(i).joint.upperLimit;
        arm.lower[i] = chain.getSegment(i).joint.lowerLimit;
    }
    for (int i = 0; i < kArmJoints; ++i) arm.joints.turns[i] = beyondOneTurn(arm.upper[i], arm.lower[i]);
    const Matrix74 dh0 = chain.getDH_0();
    for (int i = 0; i < kArmJoints; ++i) arm.joints.theta0[i] = dh0(i, 3);
    Geometry& G = arm.geometry;
    G.d1 = dh0(0, 2) * 1000.0;
    G.d2 = dh0(1, 2) * 1000.0;
    G.a3 = dh0(2, 0) * 1000.0;
    G.a4 = dh0(3, 0) * 1000.0;
    G.d5 = dh0(4, 2) * 1000.0;
    G.d6 = dh0(5, 2) * 1000.0;
    G.a3Squared = G.a3 * G.a3;
    G.a4Squared = G.a4 * G.a4;
    G.twiceA3A4 = 2 * G.a3 * G.a4;
    G.distinctArms = std::fabs(std::fabs(G.a3) - std::fabs(G.a4)) > 1e-3;
    const double lengths = std::fabs(G.a3) + std::fabs(G.a4) + std::fabs(G.d5) + std::fabs(G.d6);
    G.ratioLengths = 4.0 * lengths;
    G.ratioSlack = G.ratioLengths * 1e-14 + 1e-12 * (lengths + std::fabs(G.d1) + std::fabs(G.d2) + 1.0);
    arm.exactShape = hasExactShape(chain);
    arm.revision = chain.revision();
    return arm;
}

int ChainIKSolverPos_UR::isSingularity(const Vector10& q) {
    if (chain.getNrOfSegments() < kArmJoints) return 3;
    if (chain.isExceedLimit(q)) return 3;
    const double toRad = PI / 180.0;
    // Judged on the model angles, as the closed form marks them: with a
    // non-zero theta offset the joint value alone would call a singular
    // pose regular.
    const Matrix74 dh0 = chain.getDH_0();
    const double s = std::fabs(std::sin(q[4] + dh0(4, 3)));
    if (s < std::sin(wrist_singular_lim[0] * toRad)) return 4;
    const double c = std::fabs(std::cos(q[2] + dh0(2, 3)));
    if (c > std::cos(elbow_singular_lim[0] * toRad)) return 4;
    mbl::Frame F;
    fk.JntToCart(q, F, -1);
    const Matrix74 dh = chain.getDH();
    const double d2 = dh(1, 2), d6 = dh(5, 2);
    const double wx = F.position[0] - d6 * F.rotation.matrix(0, 2);
    const double wy = F.position[1] - d6 * F.rotation.matrix(1, 2);
    const double m = (std::sqrt(wx * wx + wy * wy) - d2) * 1000.0;
    if (m < shoulder_singular_lim[0]) return 4;
    if (s < std::sin(wrist_singular_lim[1] * toRad) || c > std::cos(elbow_singular_lim[1] * toRad) ||
        m < shoulder_singular_lim[1])
        return 6;
    return 0;
}

int ChainIKSolverPos_UR::CalJointSpace(const Vector10& q) {
    if (chain.getNrOfSegments() < kArmJoints) return 0;
    const double x = linkProduct(chain, q, 1, 4)(0, 3);
    const double y = linkProduct(chain, q, 2, 4)(1, 3);
    double w = q[4];
    if (w < -PI)
        w += PIx2;
    else if (w > PI)
        w -= PIx2;
    return 4 * (x < 0 ? 1 : 0) + 2 * (y <= 0 ? 1 : 0) + (w > 0 ? 1 : 0);
}

int ChainIKSolverPos_UR::CalJointSpace(const Vector10& q, bool& shoulder, bool& elbow,
                                       bool& wrist) {
    const int index = CalJointSpace(q);
    if (index >= 0 && index <= 7) {
        shoulder = (index & 4) != 0;
        elbow = (index & 2) != 0;
        wrist = (index & 1) != 0;
    }
    return index;
}

double ChainIKSolverPos_UR::DealJoint(const double& ref, const double& value) {
    const double lo = ref - PI - 1e-6, hi = ref + PI + 1e-6;
    if (lo <= value && value <= hi) return value;
    if (lo < value - PIx2 && value - PIx2 < hi) return value - PIx2;
    if (lo < value + PIx2 && value + PIx2 < hi) return value + PIx2;
    return 0.0;
}

double ChainIKSolverPos_UR::DealJointExceedLimit(const double& ref, const double& upper,
                                                 const double& lower, const double& value) {
    if (!beyondOneTurn(upper, lower)) return value;
    return nearestTurn(ref, value);
}

int ChainIKSolverPos_UR::CartToJnt(const Vector10& q_near, const Vector6& target,
                                   bool continuous, Vector10& q_out, bool allowFlip,
                                   const bool& keepConfiguration) {
    return CartToJnt(q_near, targetFrame(target), continuous, q_out, allowFlip,
                     keepConfiguration);
}

int ChainIKSolverPos_UR::CartToJnt(const int& configuration, const Vector10& q_near,
                                   const mbl::Frame& target, Vector10& q_out, bool) {
    return solve(q_near, target.rotation.matrix.data(), target.position.data(), false, false, true,
                 configuration, true, q_out);
}

int ChainIKSolverPos_UR::CartToJnt(const int& configuration, const Vector10& q_near,
                                   const Vector6& target, Vector10& q_out, bool flag) {
    return CartToJnt(configuration, q_near, targetFrame(target), q_out, flag);
}

int ChainIKSolverPos_UR::checkTargetType(const Vector10& q_near, const Vector6& target,
                                         bool continuous, Vector10& q_out, bool allowFlip) {
    if (CartToJnt(q_near, target, continuous, q_out, allowFlip, false) != 0) return 2;
    switch (isSingularity(q_out)) {
        case 6:
            return 1;
        case 4:
            return 2;
        default:
            return 0;
    }
}

// Inline into both callers: the flags solveNearest fixes take their tests
// out of its copy.
__attribute__((always_inline)) inline int ChainIKSolverPos_UR::solveWith(
    const Vector10& q_near, const double* rotation, const double* position, bool continuous,
    bool allowFlip, bool keepConfiguration, int configuration, bool configurationForm,
    Vector10& q_out) {
    const bool mainForm = !configurationForm;
    // Every failure hands the reference back, so a caller never moves to garbage.
    auto fail = [&](int code, int type) {
        q_out = q_near;
        if (mainForm && type >= 0) singularityType = type;
        return setError(code);
    };
    constexpr int kKeepType = -1;

    // Every way out of the main form writes the first six joints (the
    // reference on a failure), so only the rest is cleared here.
    if (mainForm)
        for (unsigned int i = 6; i < kMaxJoints; ++i) q_out[i] = 0.0;
    else
        q_out = q_near;
    setError(E_NOERROR);

    // The closed form reads six segments; anything shorter is a caller's error.
    if (chain.getNrOfSegments() < kArmJoints) return fail(E_INPUT, kKeepType);
    NominalArm& arm = nominalArm();
    if (mainForm) {
        // The chain's limit check (a value that is not a number is outside)
        // on the remembered limits, every joint compared without an early exit.
        const unsigned int n = arm.limitedJoints;
        bool outside = false;
        if (n == kArmJoints) {
            // Two joints per comparison; a comparison with a value that is
            // not a number is false, as in the scalar form.
            detail::Bits inside = {~0ull, ~0ull};
            for (unsigned int k = 0; k < kArmJoints; k += 2) {
                const detail::Pair q = detail::loadPair(q_near.data() + k);
                inside &= (detail::Bits)(q >= detail::loadPair(&arm.lower[k])) &
                          (detail::Bits)(q <= detail::loadPair(&arm.upper[k]));
            }
            outside = (inside[0] & inside[1]) != ~0ull;
        } else {
            for (unsigned int k = 0; k < n; ++k)
                outside |= !(q_near[k] >= arm.lower[k] && q_near[k] <= arm.upper[k]);
        }
        if (outside) return fail(E_EXCEED_JOINT_LIMIT, kKeepType);
    }
    const double* upper = arm.upper;
    const double* lower = arm.lower;
    const double* theta0 = arm.joints.theta0;
    Geometry& G = arm.geometry;
    const double d2 = G.d2, a3 = G.a3, a4 = G.a4, d5 = G.d5, d6 = G.d6;

    auto R = [rotation](int i, int j) { return rotation[i + 3 * j]; };
    const double nx = R(0, 0), ny = R(1, 0);
    const double ox = R(0, 1), oy = R(1, 1);
    const double ax = R(0, 2), ay = R(1, 2), az = R(2, 2);
    const double px = position[0] * 1000.0, py = position[1] * 1000.0, pz = position[2] * 1000.0;

    const double wx = px - d6 * ax, wy = py - d6 * ay, wz = pz - d6 * az;
    const double r2 = wx * wx + wy * wy;
    if (r2 - d2 * d2 < -0.1) return fail(E_OUT_OF_WORKSPACE, kOutOfWorkspace);
    const double r = std::sqrt(r2);
    if (std::fabs(shoulder_singular_lim[0].load()) > std::fabs(r - d2))
        return fail(E_SINGULARITY, kShoulder);

    const double rho = std::sqrt(atLeastZero(r2 - d2 * d2));
    const double phi = detail::arcTan2(wy, wx);
    // atan2(d2, -rho) = +-pi - atan2(d2, rho), the sign that of d2.
    const double beta = detail::arcTan2<false, true>(d2, rho);
    double theta1[2] = {phi - beta, phi - (std::copysign(PI, d2) - beta)};
    if (mainForm) {
        const bool turns = arm.joints.turns[0];
        for (double& t : theta1) {
            // Within 3 rad of the reference another turn lies more than
            // 2 pi - 3 rad away, whatever the rounding: t stays.
            if (std::fabs(t - q_near[0]) < 3.0) continue;
            const double h = t < 0 ? PIx2 : -PIx2;
            double choice = t;
            if (continuous && turns && std::fabs(t - h - q_near[0]) < std::fabs(choice - q_near[0]))
                choice = t - h;
            if (std::fabs(t + h - q_near[0]) < std::fabs(choice - q_near[0])) choice = t + h;
            t = choice;
        }
    }
    // Their cosines and sines, of the angles as they are reported. Each
    // angle is not a number, or within 5 pi: phi within pi, beta within
    // pi / 2 and one turn's change at most. So the short reduction holds
    // whenever neither is not a number, which one comparison tells.
    double cos1[2], sin1[2];
    {
        detail::Pair s, c;
        const detail::Pair angles = {theta1[0], theta1[1]};
        if (__builtin_ia32_movmskpd(detail::pairOf((detail::Bits)(angles == angles))) == 3)
            detail::sinCosNear(angles, s, c);
        else
            detail::sinCos(angles, s, c);
        sin1[0] = s[0];
        sin1[1] = s[1];
        cos1[0] = c[0];
        cos1[1] = c[1];
    }

    const double toRad = PI / 180.0;
    const double wristStop = wrist_singular_lim[0] * toRad;
    const double elbowLimit = elbow_singular_lim[0];
    if (!(elbowLimit == elbowBandOf)) {
        elbowBand = 1.0 - std::fabs(std::cos(elbowLimit * toRad));
        elbowBandOf = elbowLimit;
    }

    G.nx = nx;
    G.ny = ny;
    G.ox = ox;
    G.oy = oy;
    G.ax = ax;
    G.ay = ay;
    G.az = az;
    G.wx = wx;
    G.wy = wy;
    G.wz = wz;
    JointMap& toJoint = arm.joints;
    toJoint.ref = &q_near;

    // The common case of following a path, settled without the full ranking.
    if (mainForm && continuous && !keepConfiguration) {
        const double p[3] = {px, py, pz};
        // Unsettled, the joints left in q_out are overwritten on every way out.
        int mark = nearestByDescent(theta1, cos1, sin1, G, toJoint, allowFlip, wristStop,
                                    elbowBand, p, arm.exactShape, fk, q_out.data());
        if (mark < 0) {
            const Nearest n = nearestCandidate(q_near, theta1, cos1, sin1, G, toJoint, allowFlip,
                                               wristStop, elbowBand, p, arm.exactShape, fk);
            if (n.settled) {
                mark = n.singular;
                for (int i = 0; i < kArmJoints; ++i) q_out[i] = n.q[i];
            }
        }
        if (mark >= 0) {
            if (mark == 1) return fail(E_SINGULARITY, kWrist);
            if (mark == 2) return fail(E_SINGULARITY, kElbow);
            singularityType = kNoSingularity;
            return setError(E_NOERROR);
        }
    }

    Candidate cand[kCandidates];
    for (Candidate& c : cand) {
        for (double& t : c.theta) t = 0.0;
        c.valid = true;
        c.singular = 0;
    }

    for (int g = 0; g < 2; ++g) {
        const double th1 = theta1[g];
        Candidate* group = cand + 8 * g;
        const GroupAngles ga = groupAngles(th1, cos1[g], sin1[g], G);
        if (ga.regular()) {
            const WristAngles wa = wristAngles(ga, G);
            if (wa.th5 < wristStop)
                for (int j = 0; j < 8; ++j) group[j].singular = 1;
            for (int p = 0; p < 2; ++p) {
                Candidate* pass = group + 4 * p;
                PassAngles pa;
                if (!passAngles(ga, wa.sigma(p), G, elbowBand, pa)) {
                    for (int j = 0; j < 4; ++j) pass[j].valid = false;
                    continue;
                }
                if (pa.elbowMarked)
                    for (int j = 0; j < 4; ++j) pass[j].singular = 2;
                for (int e = 0; e < 2; ++e) {
                    double th2[2];
                    if (!liftAngles(pa, e, G, th2)) {
                        pass[2 * e].valid = pass[2 * e + 1].valid = false;
                        continue;
                    }
                    for (int s = 0; s < 2; ++s) {
                        Candidate& c = pass[2 * e + s];
                        if (!c.valid) continue;
                        c.theta[0] = th1;
                        c.theta[1] = th2[s];
                        c.theta[2] = pa.th3[e];
                        c.theta[3] = wrap(pa.th234 - th2[s] - pa.th3[e]);
                        c.theta[4] = wa.t5(p);
                        c.theta[5] = wa.t6(p);
                    }
                }
            }
        } else {
            // Joints 4 and 6 parallel: joint 2 is taken from the reference.
            for (int j = 0; j < 8; ++j) group[j].singular = 1;
            if (configurationForm) continue;
            const double q2r = wrap(q_near[1] + theta0[1]) - theta0[1];
            const mbl::Frame F0 = chain.getSegment(0).tf(th1 - theta0[0]);
            const mbl::Frame F1 = chain.getSegment(1).tf(q2r);
            const Matrix4 F01 = F0.homogeneous * F1.homogeneous;
            const double P2[3] = {F01(0, 3) * 1000.0, F01(1, 3) * 1000.0, F01(2, 3) * 1000.0};
            const double x2[3] = {F01(0, 0), F01(1, 0), F01(2, 0)};
            const double x1[3] = {F0.rotation.matrix(0, 0), F0.rotation.matrix(1, 0),
                                  F0.rotation.matrix(2, 0)};
            const double P3[3] = {P2[0] + a3 * x2[0], P2[1] + a3 * x2[1], P2[2] + a3 * x2[2]};
            const double w[3] = {wx, wy, wz};
            const double dx = w[0] - P2[0], dy = w[1] - P2[1], dz = w[2] - P2[2];
            const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double dist2 = std::sqrt((w[0] - P3[0]) * (w[0] - P3[0]) +
                                           (w[1] - P3[1]) * (w[1] - P3[1]) +
                                           (w[2] - P3[2]) * (w[2] - P3[2]));
            const double Lp = a4 + d5, Lm = a4 - d5;
            double th2a, th2b, u, v, delta;
            bool ok = true;
            if (dist2 >= Lp - 0.001 || dist2 <= Lm + 0.001) {
                const double L = dist2 >= Lp - 0.001 ? Lp : Lm;
                delta = dist2 >= Lp - 0.001 ? PI : 0.0;
                double beta = 0, gamma = 0;
                ok = bandAcos((a3 * a3 + L * L - dist * dist) / (2 * a3 * L), beta) &&
                     bandAcos((dist * dist + a3 * a3 - L * L) / (2 * dist * a3), gamma);
                const double psi = detail::arcTan2(dz, std::sqrt(dx * dx + dy * dy));
                const double A = std::fabs(psi - gamma + q2r) < std::fabs(gamma + psi + q2r)
                                     ? psi - gamma
                                     : gamma + psi;
                const double opp = PI - psi;
                const double B = std::fabs(opp - gamma + q2r) < std::fabs(gamma + opp + q2r)
                                     ? opp - gamma
                                     : gamma + opp;
                th2a = -A;
                th2b = -B;
                u = v = PI - beta;
            } else {
                double betaP = 0, eps = 0;
                delta = 0;
                ok = bandAcos((d5 * d5 + a4 * a4 - dist2 * dist2) / (2 * d5 * a4), delta) &&
                     bandAcos((a3 * a3 + dist2 * dist2 - dist * dist) / (2 * a3 * dist2), betaP) &&
                     bandAcos((a4 * a4 + dist2 * dist2 - d5 * d5) / (2 * a4 * dist2), eps);
                th2a = th2b = q2r - PI / 2;
                u = PI - (betaP + eps);
                v = PI - (betaP - eps);
            }
            if (!ok) continue;
            const double da = delta - PI / 2, db = 3 * PI / 2 - delta;
            const double phiW =
                detail::arcTan2(-(R(0, 1) * x1[0] + R(1, 1) * x1[1] + R(2, 1) * x1[2]),
                                R(0, 0) * x1[0] + R(1, 0) * x1[1] + R(2, 0) * x1[2]);
            const double rows[4][4] = {
                {th2a, -u, da, u + (phiW - th2a) - da},
                {th2a, u, db, (phiW - th2a) - u - db},
                {th2b, -v, db, v + (phiW - th2b) - db},
                {th2b, v, da, (phiW - th2b) - v - da},
            };
            for (int j = 0; j < 8; ++j) {
                const double* row = rows[j % 4];
                Candidate& c = group[j];
                c.theta[0] = th1;
                c.theta[1] = wrap(row[0]);
                c.theta[2] = wrap(row[1]);
                c.theta[3] = wrap(row[2]);
                c.theta[4] = j < 4 ? 0.0 : PI;
                c.theta[5] = wrap(row[3]);
            }
        }
    }

    // Joint values, each turn chosen near the reference; the joints of
    // candidate k live in its ranking record from here on.
    IkCandidate rec[kCandidates];
    for (int k = 0; k < kCandidates; ++k) {
        Candidate& c = cand[k];
        if (configurationForm)
            for (int i = 0; i < kArmJoints; ++i) c.theta[i] = DealJoint(q_near[i], c.theta[i]);
        if (!c.valid) continue;
        Vector10& q = rec[k].joints;
        if (mainForm) {
            for (int i = 0; i < kArmJoints; ++i) q[i] = toJoint(i, c.theta[i]);
        } else {
            q[0] = c.theta[0] - theta0[0];
            for (int i = 1; i < kArmJoints; ++i) q[i] = wrap(c.theta[i] - theta0[i]);
        }
    }

    if (configurationForm || !continuous) {
        int failing = 0;
        for (int k = 0; k < kCandidates; ++k) {
            if (!cand[k].valid) continue;
            bool passes = true;
            for (int i = 0; i < kArmJoints && passes; ++i) {
                double& qi = rec[k].joints[i];
                if (qi > upper[i]) {
                    if (upper[i] <= PI)
                        qi = wrap(qi);
                    else
                        AngIn2PI(qi);
                    if (qi > upper[i]) passes = false;
                }
                if (passes && qi < lower[i]) {
                    if (lower[i] >= -PI)
                        qi = wrap(qi);
                    else
                        AngIn2PI(qi);
                    if (qi < lower[i]) passes = false;
                }
            }
            if (passes) {
                failing = 0;
            } else {
                cand[k].valid = false;
                if (++failing > 15) return fail(E_EXCEED_JOINT_LIMIT, kKeepType);
            }
        }
    }

    // Ranking records. The position check by the nominal forward kinematics
    // can only reject a record (cost 10000); it is run lazily, in the order of
    // the ranking, so that a call usually pays for one forward solution
    // instead of sixteen. Whenever the records checked so far cannot settle
    // the choice, every remaining record is checked and ranked in full.
    bool pending[kCandidates];
    for (int k = 0; k < kCandidates; ++k) {
        IkCandidate& r = rec[k];
        r.index = k;
        r.singular = cand[k].singular;
        r.otherConfiguration = 0;
        r.positionError = kRejectedCost;
        // Marked candidates are kept whatever their position error.
        pending[k] = cand[k].valid && r.singular == 0;
        if (!cand[k].valid) {
            r.valid = 0;
            r.cost = kRejectedCost;
        } else {
            r.valid = 1;
            r.cost = configurationForm ? 0.0 : weightedDistance(r.joints, q_near);
        }
    }
    auto reject = [&](IkCandidate& r) {
        r.cost = kRejectedCost;
        r.valid = 0;
        r.otherConfiguration = 0;
        cand[r.index].valid = false;
        pending[r.index] = false;
    };

    if (mainForm && continuous && !allowFlip) {
        for (IkCandidate& r : rec) {
            if (r.valid == 0) continue;
            if (crossesSide(r.joints[2], q_near[2]) || crossesSide(r.joints[4], q_near[4]))
                reject(r);
        }
    }

    if (keepConfiguration || configurationForm) {
        const int reference = configurationForm ? configuration : CalJointSpace(q_near);
        for (IkCandidate& r : rec)
            if (r.valid == 1 && r.singular == 0 && CalJointSpace(r.joints) != reference) {
                r.cost = kOtherConfigurationCost;
                r.otherConfiguration = 1;
            }
    }

    // True when the position check of a pending record rejects it now.
    auto rejectedByCheck = [&](int k) {
        if (!pending[k]) return false;
        pending[k] = false;
        IkCandidate& r = rec[k];
        // Only the position of the nominal forward solution enters the check.
        Vector3 p;
        fk.JntToPositionZero(r.joints, p);
        r.positionError = std::fabs(1000.0 * p[0] - px) + std::fabs(1000.0 * p[1] - py) +
                          std::fabs(1000.0 * p[2] - pz);
        // A non-finite error (degenerate lengths) is a miss, never a match.
        if (r.positionError < 0.005) return false;
        reject(r);
        return true;
    };
    auto acceptable = [&](const IkCandidate& r) {
        return r.valid == 1 && r.singular == 0 && r.otherConfiguration == 0;
    };

    // The records in ranking order, taken one at a time: the lowest cost
    // not yet taken, the lower candidate number among equals (the order of a
    // stable sort). Mostly the first one settles the choice.
    bool taken[kCandidates] = {};
    auto next = [&]() {
        int best = -1;
        for (int k = 0; k < kCandidates; ++k)
            if (!taken[k] && (best < 0 || rec[k].cost < rec[best].cost)) best = k;
        taken[best] = true;
        return best;
    };
    int decided = -1;
    if (mainForm && continuous) {
        // The first record decides alone. A record that passes is first for
        // good as long as its cost is below that of a rejected record.
        for (int step = 0; step < kCandidates; ++step) {
            const int k = next();
            if (rejectedByCheck(k)) continue;
            if (rec[k].cost < kRejectedCost) decided = k;
            break;
        }
    } else {
        for (int step = 0; step < kCandidates && decided < 0; ++step) {
            const int k = next();
            if (acceptable(rec[k]) && !rejectedByCheck(k)) decided = k;
        }
        // Without one, the main form fails whatever the other records hold.
        if (decided < 0 && mainForm) return fail(E_SOLVE_FAILED, kKeepType);
    }
    if (decided < 0) {
        for (int k = 0; k < kCandidates; ++k) {
            rejectedByCheck(k);
            taken[k] = false;
        }
        decided = next();
    }

    const IkCandidate* chosen = &rec[decided];
    if (!acceptable(*chosen)) {
        const int k = chosen->index;
        if (configurationForm) {
            if (cand[k].singular != 0) return fail(E_SINGULARITY, kKeepType);
        } else {
            if (cand[k].singular == 1) return fail(E_SINGULARITY, kWrist);
            if (cand[k].singular == 2) return fail(E_SINGULARITY, kElbow);
        }
        if (!cand[k].valid) return fail(E_SOLVE_FAILED, kKeepType);
        if (chosen->otherConfiguration == 1) return fail(E_OTHER_CONFIGURATION, kKeepType);
    }

    for (int i = 0; i < kArmJoints; ++i) q_out[i] = chosen->joints[i];
    if (mainForm) singularityType = kNoSingularity;
    return setError(E_NOERROR);
}

int ChainIKSolverPos_UR::solve(const Vector10& q_near, const double* rotation,
                               const double* position, bool continuous, bool allowFlip,
                               bool keepConfiguration, int configuration, bool configurationForm,
                               Vector10& q_out) {
    return solveWith(q_near, rotation, position, continuous, allowFlip, keepConfiguration,
                     configuration, configurationForm, q_out);
}

int ChainIKSolverPos_UR::solveNearest(const Vector10& q_near, const double* rotation,
                                      const double* position, bool continuous, Vector10& q_out) {
    return solveWith(q_near, rotation, position, continuous, false, false, 0, false, q_out);
}

}  // namespace kdl
}  // namespace v
