#pragma once
// Internal helpers of the chain solvers: the modified-DH link transform
// RotY(beta) RotX(alpha) TransX(a) RotZ(theta) TransZ(d) applied in place to
// a running rigid transform, on plain column-major arrays. The fixed part of
// every link (twist rotation, lengths, theta offset) is kept per solver in a
// LinkTable, built again only when the chain's revision has moved, so a
// cycle pays one sine and cosine per joint and no more products than the
// shape of each twist needs. A LinkTable belongs to one solver and, like it,
// to one thread at a time.
#include <cmath>
#include <cstdint>

#include "kdl/Chain.h"
#include "kdl/Segment.h"
#include "mbl/Frame.h"

namespace v {
namespace kdl {
namespace detail {

// Two doubles side by side. Element-wise arithmetic on a pair rounds every
// element exactly as the scalar operation would, so the pair forms below
// give the same results to the last bit as the scalar ones, with about
// half the instructions.
typedef double Pair __attribute__((vector_size(16)));

inline Pair loadPair(const double* p) {
    Pair v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void storePair(double* p, Pair v) { __builtin_memcpy(p, &v, sizeof v); }

// Two 64-bit integers side by side: the bit patterns of a pair.
typedef std::uint64_t Bits __attribute__((vector_size(16)));

// All ones where bit k of b is set, element by element (0 - 1 in two's
// complement).
inline Bits where(Bits b, int k) { return Bits{0, 0} - ((b >> k) & 1); }

inline Bits bitsOf(Pair v) {
    Bits b;
    __builtin_memcpy(&b, &v, sizeof b);
    return b;
}

inline Pair pairOf(Bits b) {
    Pair v;
    __builtin_memcpy(&v, &b, sizeof v);
    return v;
}

// Sine and cosine of x, within about one unit in the last place. The joint
// angles of a cycle take a short Cody-Waite reduction to [-pi/4, pi/4] and
// the minimax kernels of fdlibm, the two polynomials side by side in one
// pair; beyond |x| = 1e5 (and for a value that is not finite) the C
// library answers.
inline void sinCosNear(double x, double& s, double& c);

inline void sinCos(double x, double& s, double& c) {
    if (!(std::fabs(x) <= 1e5)) {
        s = std::sin(x);
        c = std::cos(x);
        return;
    }
    sinCosNear(x, s, c);
}

// sinCos for |x| <= 1e5, which the caller has made sure of.
inline void sinCosNear(double x, double& s, double& c) {
    // Nearest multiple of pi/2, by the rounding of a large addend; pi/2 in
    // three parts whose products with n are exact.
    constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
    const double n = (x * 0.63661977236758134308 + kRound) - kRound;
    const double r = ((x - n * 1.57079632673412561417e+00) - n * 6.07710050630396597660e-11) -
                     n * 2.02226624871116645580e-21;
    const double z = r * r;
    // sin r = r + r z S(z), cos r = 1 - z/2 + z^2 C(z): S and C in pairs of
    // terms (Estrin's scheme, for a short chain of dependent operations),
    // the sine's in the low element, the cosine's in the high one.
    const Pair zz = {z, z}, z2 = zz * zz;
    const Pair k01 = Pair{-1.66666666666666324348e-01, 4.16666666666666019037e-02} +
                     zz * Pair{8.33333333332248946124e-03, -1.38888888888741095749e-03};
    const Pair k23 = Pair{-1.98412698298579493134e-04, 2.48015872894767294178e-05} +
                     zz * Pair{2.75573137070700676789e-06, -2.75573143513906633035e-07};
    const Pair k45 = Pair{-2.50507602534068634195e-08, 2.08757232129817482790e-09} +
                     zz * Pair{1.58969099521155010221e-10, -1.13596475577881948265e-11};
    const Pair k = (k01 + z2 * (k23 + z2 * k45)) * (Pair{r, z} * zz);
    const double sinR = r + k[0];
    const double hz = 0.5 * z, one = 1.0 - hz;
    const double cosR = one + (((1.0 - one) - hz) + k[1]);
    // Quadrant n mod 4: (s, c) = (sinR, cosR), (cosR, -sinR), (-sinR, -cosR),
    // (-cosR, sinR).
    const std::int64_t q = static_cast<std::int64_t>(n);
    const bool swap = (q & 1) != 0;
    const double sv = swap ? cosR : sinR, cv = swap ? sinR : cosR;
    s = (q & 2) != 0 ? -sv : sv;
    c = ((q + 1) & 2) != 0 ? -cv : cv;
}

// A constant in both elements of a pair.
constexpr Pair both(double v) { return Pair{v, v}; }

// The constants of the pair kernel below, each in both elements, read
// through a pointer the optimiser cannot see through: it would otherwise
// build every one from its scalar on each use (two instructions) instead of
// taking it from memory as an operand. Entries in the order of the names.
enum SinCosPairIndex : int {
    kTwoOverPi,  // 2 / pi
    kRoundAddend,  // 1.5 * 2^52: adding and taking it away rounds to an integer
    kPio2Hi,  // pi / 2 in three parts whose products with n are exact
    kPio2Mid,
    kPio2Lo,
    kSin1,  // sine kernel, z to z^6
    kSin2,
    kSin3,
    kSin4,
    kSin5,
    kSin6,
    kCos1,  // cosine kernel, z to z^6
    kCos2,
    kCos3,
    kCos4,
    kCos5,
    kCos6,
    kHalf,
    kOne,
    kSinCosPairCount,
};
struct alignas(16) SinCosPairs {
    Pair v[kSinCosPairCount];
};
inline constexpr SinCosPairs kSinCosPairs = {{
    both(0.63661977236758134308),
    both(6755399441055744.0),
    both(1.57079632673412561417e+00),
    both(6.07710050630396597660e-11),
    both(2.02226624871116645580e-21),
    both(-1.66666666666666324348e-01),
    both(8.33333333332248946124e-03),
    both(-1.98412698298579493134e-04),
    both(2.75573137070700676789e-06),
    both(-2.50507602534068634195e-08),
    both(1.58969099521155010221e-10),
    both(4.16666666666666019037e-02),
    both(-1.38888888888741095749e-03),
    both(2.48015872894767294178e-05),
    both(-2.75573143513906633035e-07),
    both(2.08757232129817482790e-09),
    both(-1.13596475577881948265e-11),
    both(0.5),
    both(1.0),
}};

inline const Pair* sinCosPairs() {
    const Pair* p = kSinCosPairs.v;
    __asm__("" : "+r"(p));
    return p;
}

// Sines and cosines of two angles at once: element for element the very
// operations of the scalar form, so each result is bit for bit what it
// gives, at little more than the cost of one angle (and without a branch
// on the quadrants). A pair with an element
// beyond |x| = 1e5 (or not finite) takes the scalar form for both.
__attribute__((always_inline)) inline void sinCosNear(Pair x, Pair& s, Pair& c);

__attribute__((always_inline)) inline void sinCos(Pair x, Pair& s, Pair& c) {
    if (!(std::fabs(x[0]) <= 1e5 && std::fabs(x[1]) <= 1e5)) {
        double s0, c0, s1, c1;
        sinCos(x[0], s0, c0);
        sinCos(x[1], s1, c1);
        s = Pair{s0, s1};
        c = Pair{c0, c1};
        return;
    }
    sinCosNear(x, s, c);
}

// The pair form for elements within |x| <= 1e5, which the caller has made
// sure of.
__attribute__((always_inline)) inline void sinCosNear(Pair x, Pair& s, Pair& c) {
    const Pair* k = sinCosPairs();
    const Pair big = x * k[kTwoOverPi] + k[kRoundAddend];
    const Pair n = big - k[kRoundAddend];
    const Pair r = ((x - n * k[kPio2Hi]) - n * k[kPio2Mid]) - n * k[kPio2Lo];
    const Pair z = r * r, z2 = z * z;
    const Pair s01 = k[kSin1] + z * k[kSin2];
    const Pair s23 = k[kSin3] + z * k[kSin4];
    const Pair s45 = k[kSin5] + z * k[kSin6];
    const Pair c01 = k[kCos1] + z * k[kCos2];
    const Pair c23 = k[kCos3] + z * k[kCos4];
    const Pair c45 = k[kCos5] + z * k[kCos6];
    const Pair ks = (s01 + z2 * (s23 + z2 * s45)) * (r * z);
    const Pair kc = (c01 + z2 * (c23 + z2 * c45)) * (z * z);
    const Pair sinR = r + ks;
    const Pair hz = k[kHalf] * z, one = k[kOne] - hz;
    const Pair cosR = one + (((k[kOne] - one) - hz) + kc);
    // The quadrant as in the scalar form, by masks: the rounded sum holds
    // n + 2^51 in its low mantissa bits, so its two lowest bits are n mod 4,
    // and negation flips the sign bit alone.
    const Bits q = bitsOf(big);
    const Bits swap = where(q, 0);
    const Bits sb = bitsOf(sinR), cb = bitsOf(cosR);
    const Bits sv = (cb & swap) | (sb & ~swap), cv = (sb & swap) | (cb & ~swap);
    s = pairOf(sv ^ ((q & 2) << 62));
    c = pairOf(cv ^ (((q + 1) & 2) << 62));
}

// atan2(y, x) within about one unit in the last place, by the kernel of
// fdlibm's arctangent: the ratio |y / x| reduced to one of five intervals,
// its reduced argument written as one quotient of |x| and |y| (a single
// division), the odd and even halves of the polynomial side by side in one
// pair. A zero, an infinite or a NaN argument, a ratio beyond 2^+-27 and
// magnitudes near the ends of the exponent range go to the C library.
//
// A caller that knows y, or x, is not below zero (a square root, say) says
// so by the flags and is spared the sign's handling: past the guard such an
// argument is positive, and the result is the same to the last bit. One
// that knows |x| + |y| lies within [1/2, 2] (a sine and cosine, each rounded
// on its own) is spared the guard on the sum, which such a pair passes.
template <bool kYNotNegative = false, bool kXNotNegative = false, bool kUnitSum = false>
inline double arcTan2(double y, double x) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    // The guard, ay >= 2^-27 ax, ay <= 2^27 ax and ax + ay within
    // (2^-1000, 2^1000), in parts: each bound on the ratio can fail in one
    // end interval only (a rounded product grows with its factor), so it is
    // tested there alone.
    if (!kUnitSum && !(ax + ay < 0x1p1000 && ax + ay > 0x1p-1000)) goto library;
    // atan(ay / ax) = hi + lo + atan(u).
    double u, hi, lo;
    if (ay < 0.4375 * ax) {
        if (!(ay >= 0x1p-27 * ax)) goto library;
        u = ay / ax;
        hi = lo = 0.0;
    } else if (ay < 0.6875 * ax) {
        u = (2.0 * ay - ax) / (2.0 * ax + ay);
        hi = 4.63647609000806093515e-01;
        lo = 2.26987774529616870924e-17;
    } else if (ay < 1.1875 * ax) {
        u = (ay - ax) / (ay + ax);
        hi = 7.85398163397448278999e-01;
        lo = 3.06161699786838301793e-17;
    } else if (ay < 2.4375 * ax) {
        u = (ay - 1.5 * ax) / (ax + 1.5 * ay);
        hi = 9.82793723247329054082e-01;
        lo = 1.39033110312309984516e-17;
    } else {
        if (!(ay <= 0x1p27 * ax)) goto library;
        u = -ax / ay;
        hi = 1.57079632679489655800e+00;
        lo = 6.12323399573676603587e-17;
    }
    {
        // {z, w} = {u, z} squared: z = u^2 and w = z^2 in one product, held in
        // registers rather than put together in memory.
        const double z = u * u;
        const Pair uz = {u, z}, zw = uz * uz;
        const Pair ww = {zw[1], zw[1]}, w2 = ww * ww;
        // The terms of z^(2k+1) in the low element, of z^(2k+2) in the high one,
        // in pairs of terms as above.
        const Pair p01 = Pair{3.33333333333329318027e-01, -1.99999999998764832476e-01} +
                         ww * Pair{1.42857142725034663711e-01, -1.11111104054623557880e-01};
        const Pair p23 = Pair{9.09088713343650656196e-02, -7.69187620504482999495e-02} +
                         ww * Pair{6.66107313738753120669e-02, -5.83357013379057348645e-02};
        const Pair p45 = Pair{4.97687799461593236017e-02, -3.65315727442169155270e-02} +
                         ww * Pair{1.62858201153657823623e-02, 0.0};
        const Pair p = (p01 + w2 * (p23 + w2 * p45)) * zw;
        const double a = hi - ((u * (p[0] + p[1]) - lo) - u);
        // Quadrant from the signs; pi in two parts.
        constexpr double kPiHi = 3.1415926535897931160e+00, kPiLo = 1.2246467991473531772e-16;
        const double b = !kXNotNegative && x < 0.0 ? kPiHi - (a - kPiLo) : a;
        // b is positive: y's sign bit is all that copysign adds, and is
        // or'ed in without clearing b's first.
        if (kYNotNegative) return b;
        const Bits sign = bitsOf(Pair{y, 0.0}) & Bits{0x8000000000000000ull, 0};
        return pairOf(bitsOf(Pair{b, 0.0}) | sign)[0];
    }
library:
    return std::atan2(y, x);
}

// Rotation (column-major) and position of a rigid transform.
struct Rigid {
    double R[9];
    double p[3];

    void setIdentity() {
        for (double& x : R) x = 0.0;
        R[0] = R[4] = R[8] = 1.0;
        p[0] = p[1] = p[2] = 0.0;
    }
};

// Ry(beta) * Rx(alpha), column-major.
inline void twistRotation(double alpha, double beta, double* m) {
    double sa, ca, sb, cb;
    sinCos(alpha, sa, ca);
    sinCos(beta, sb, cb);
    m[0] = cb;
    m[1] = 0.0;
    m[2] = -sb;
    m[3] = sb * sa;
    m[4] = ca;
    m[5] = cb * sa;
    m[6] = sb * ca;
    m[7] = -sa;
    m[8] = cb * ca;
}

// Geometry of one link for a joint value: what RotZ and the translations
// take, with the joint value already folded into theta or d.
struct LinkParams {
    double a, alpha, d, theta, beta;
};

// False for a DH or joint type that the frame builders do not know; such a
// segment contributes the identity.
inline bool linkParams(const Segment& s, bool nominal, double q, LinkParams& lp) {
    if (s.dhType != Segment::DHStandard && s.dhType != Segment::DHModified) return false;
    const Vector4& row = nominal ? s.DH_0 : s.DH;
    lp.a = row[0];
    lp.alpha = row[1];
    lp.beta = nominal ? s.beta0 : s.beta;
    if (s.joint.type == Joint::Revolute) {
        lp.d = row[2];
        lp.theta = row[3] + q;
    } else if (s.joint.type == Joint::Prismatic) {
        lp.d = row[2] + q;
        lp.theta = row[3];
    } else {
        return false;
    }
    return true;
}

// Where the twist rotation Ry(beta) Rx(alpha) of a link has exact zeros. A
// zero angle has a sine of exactly 0 and a cosine of exactly 1, so the
// products below may leave out the terms with those entries: every sum
// keeps its other terms in the same order and comes out the same.
enum class TwistShape : std::uint8_t {
    Identity,  // alpha = beta = 0
    AboutX,    // beta = 0: the first column is (1, 0, 0)
    General,
};

// The fixed part of one link, from the chain's rows: the joint value adds
// to theta (revolute) or d (prismatic); a fixed link has its sine and
// cosine of theta ready.
struct LinkConst {
    enum Kind : std::uint8_t {
        None,  // a DH or joint type the frame builders do not know: the identity
        Revolute,
        Prismatic,
        Fixed,
    };
    double Q[9];  // twist rotation, column-major
    double a, d, theta;
    double sinTheta, cosTheta;  // Fixed only
    // Q, a and d again, each entry in both elements of a pair: the link
    // products multiply pairs by them without spreading them first.
    Pair Qb[9];
    Pair ab, db;
    Kind kind;
    TwistShape shape;
};

// The pair copies of a link's Q, a and d.
inline void spreadLink(LinkConst& L) {
    for (int k = 0; k < 9; ++k) L.Qb[k] = Pair{L.Q[k], L.Q[k]};
    L.ab = Pair{L.a, L.a};
    L.db = Pair{L.d, L.d};
}

inline TwistShape twistShape(double alpha, double beta) {
    if (beta != 0.0) return TwistShape::General;
    return alpha != 0.0 ? TwistShape::AboutX : TwistShape::Identity;
}

// A link that contributes the identity.
inline void noLink(LinkConst& L) {
    L = LinkConst{};
    L.kind = LinkConst::None;
    twistRotation(0.0, 0.0, L.Q);
    L.shape = TwistShape::Identity;
    spreadLink(L);
}

inline void makeLink(const Segment& s, bool nominal, LinkConst& L) {
    LinkParams lp;
    // The joint value only moves theta or d; the other parts are the row's.
    if (!linkParams(s, nominal, 0.0, lp)) {
        noLink(L);
        return;
    }
    const Vector4& row = nominal ? s.DH_0 : s.DH;
    L = LinkConst{};
    L.kind = s.joint.type == Joint::Revolute ? LinkConst::Revolute : LinkConst::Prismatic;
    twistRotation(lp.alpha, lp.beta, L.Q);
    L.shape = twistShape(lp.alpha, lp.beta);
    L.a = row[0];
    L.d = row[2];
    L.theta = row[3];
    spreadLink(L);
}

// The links of one chain (current and nominal rows, and the flange-to-wrist
// link), built again only after the chain has changed.
class LinkTable {
public:
    const LinkConst* links(const Chain& chain, bool nominal) {
        refresh(chain);
        return nominal ? nominalLinks : currentLinks;
    }
    const LinkConst& wrist(const Chain& chain) {
        refresh(chain);
        return wristLink;
    }
    // How many links from the first on are revolute.
    unsigned int revoluteLinks(const Chain& chain, bool nominal) {
        refresh(chain);
        return revolute[nominal ? 1 : 0];
    }

private:
    void refresh(const Chain& chain) {
        if (chain.revision() != built) rebuild(chain);
    }
    void rebuild(const Chain& chain) {
        const unsigned int n = chain.getNrOfSegments();
        for (unsigned int j = 0; j < kMaxJoints; ++j) {
            if (j < n) {
                makeLink(chain.getSegment(j), false, currentLinks[j]);
                makeLink(chain.getSegment(j), true, nominalLinks[j]);
            } else {
                noLink(currentLinks[j]);
                noLink(nominalLinks[j]);
            }
        }
        for (int k = 0; k < 2; ++k) {
            const LinkConst* L = k == 0 ? currentLinks : nominalLinks;
            revolute[k] = 0;
            while (revolute[k] < kMaxJoints && L[revolute[k]].kind == LinkConst::Revolute) ++revolute[k];
        }
        const Vector4 w = chain.getFlangeToWristLength();
        wristLink = LinkConst{};
        wristLink.kind = LinkConst::Fixed;
        twistRotation(w[1], 0.0, wristLink.Q);
        wristLink.shape = twistShape(w[1], 0.0);
        wristLink.a = w[0];
        wristLink.d = w[2];
        wristLink.theta = w[3];
        sinCos(w[3], wristLink.sinTheta, wristLink.cosTheta);
        spreadLink(wristLink);
        built = chain.revision();
    }

    std::uint64_t built = 0;
    unsigned int revolute[2] = {0, 0};
    LinkConst currentLinks[kMaxJoints];
    LinkConst nominalLinks[kMaxJoints];
    LinkConst wristLink;
};

// A column of a rigid transform as its x and y entries in one pair and its
// z entry alone: every entry takes exactly the products and sums of the
// scalar form, in the same order.
struct Column {
    Pair xy;
    double z;
};

inline Column column(const double* R, int j) { return {loadPair(R + 3 * j), R[3 * j + 2]}; }

inline void store(double* R, int j, const Column& v) {
    storePair(R + 3 * j, v.xy);
    R[3 * j + 2] = v.z;
}

inline Column operator*(const Column& v, double f) { return {v.xy * f, v.z * f}; }
// f holds the factor in both elements.
inline Column operator*(const Column& v, Pair f) { return {v.xy * f, v.z * f[0]}; }
inline Column operator+(const Column& u, const Column& v) { return {u.xy + v.xy, u.z + v.z}; }
inline Column operator-(const Column& u, const Column& v) { return {u.xy - v.xy, u.z - v.z}; }

// W = R Q, Q the twist rotation of the given shape, as columns; the first
// is left out when the caller does not need it. Q's entries as doubles or
// as pairs holding each entry twice.
template <bool C0, bool C1, class F>
__attribute__((always_inline)) inline void twistProduct(const double* R, const F* Q, TwistShape shape,
                                                        Column (&W)[3]) {
    const Column r0 = column(R, 0), r1 = column(R, 1), r2 = column(R, 2);
    if (shape == TwistShape::General) {
        // The first column, (cos beta, 0, -sin beta), has an exact zero.
        if (C0) W[0] = r0 * Q[0] + r2 * Q[2];
        if (C1) W[1] = r0 * Q[3] + r1 * Q[4] + r2 * Q[5];
        W[2] = r0 * Q[6] + r1 * Q[7] + r2 * Q[8];
    } else if (shape == TwistShape::AboutX) {
        if (C0) W[0] = r0;
        if (C1) W[1] = r1 * Q[4] + r2 * Q[5];
        W[2] = r1 * Q[7] + r2 * Q[8];
    } else {
        if (C0) W[0] = r0;
        if (C1) W[1] = r1;
        W[2] = r2;
    }
}

// out := T * [W-part] with W = R Q: the translation along a and d (doubles,
// or pairs holding each twice), then RotZ. out may be T itself.
template <class F>
__attribute__((always_inline)) inline void rotateAndMove(const Rigid& T, const Column (&W)[3], F a, F d,
                                                         double s, double c, Rigid& out) {
    const Pair sb = {s, s}, cb = {c, c};
    const Column p{loadPair(T.p), T.p[2]};
    const Column moved = p + (W[0] * a + W[2] * d);
    storePair(out.p, moved.xy);
    out.p[2] = moved.z;
    store(out.R, 0, W[0] * cb + W[1] * sb);
    store(out.R, 1, W[1] * cb - W[0] * sb);
    store(out.R, 2, W[2]);
}

__attribute__((always_inline)) inline void rotateAndMove(Rigid& T, const Column (&W)[3], double a, double d,
                                                         double s, double c) {
    rotateAndMove(T, W, a, d, s, c, T);
}

// T := T * [Q, Q (a, 0, d)] * RotZ(theta), Q the twist rotation.
inline void composeLink(Rigid& T, const double* Q, double a, double d, double theta) {
    double s, c;
    sinCos(theta, s, c);
    Column W[3];
    twistProduct<true, true>(T.R, Q, TwistShape::General, W);
    rotateAndMove(T, W, a, d, s, c);
}

// Sine and cosine of the RotZ of link L at joint value q (those of 0 for a
// link that contributes the identity).
__attribute__((always_inline)) inline void linkAngle(const LinkConst& L, double q, double& s, double& c) {
    switch (L.kind) {
        case LinkConst::None:
            s = 0.0;
            c = 1.0;
            break;
        case LinkConst::Revolute: sinCos(L.theta + q, s, c); break;
        case LinkConst::Prismatic: sinCos(L.theta, s, c); break;
        default:
            s = L.sinTheta;
            c = L.cosTheta;
            break;
    }
}

// out := T * link L at joint value q, the sine and cosine of its RotZ
// (linkAngle) given; out may be T itself. kRevolute: the caller knows the
// link is revolute.
template <bool kRevolute = false>
__attribute__((always_inline)) inline void composeLinkAt(const Rigid& T, const LinkConst& L, double q, double s,
                                                         double c, Rigid& out) {
    if (!kRevolute && L.kind == LinkConst::None) {
        if (&out != &T) out = T;
        return;
    }
    const Pair d = !kRevolute && L.kind == LinkConst::Prismatic ? Pair{L.d + q, L.d + q} : L.db;
    Column W[3];
    twistProduct<true, true>(T.R, L.Qb, L.shape, W);
    rotateAndMove(T, W, L.ab, d, s, c, out);
}

// out := T * link L at joint value q; out may be T itself.
__attribute__((always_inline)) inline void composeLink(const Rigid& T, const LinkConst& L, double q,
                                                       Rigid& out) {
    double s, c;
    linkAngle(L, q, s, c);
    composeLinkAt(T, L, q, s, c, out);
}

// T := T * link L at joint value q.
inline void composeLink(Rigid& T, const LinkConst& L, double q) { composeLink(T, L, q, T); }

// T := link L at joint value q, as composeLink onto the identity gives it,
// the sine and cosine of its RotZ (linkAngle) given; kRevolute as above.
template <bool kRevolute = false>
inline void setLinkAt(Rigid& T, const LinkConst& L, double q, double s, double c) {
    if (!kRevolute && L.kind == LinkConst::None) {
        T.setIdentity();
        return;
    }
    const Pair d = !kRevolute && L.kind == LinkConst::Prismatic ? Pair{L.d + q, L.d + q} : L.db;
    const Pair sb = {s, s}, cb = {c, c};
    const Column q0 = column(L.Q, 0), q1 = column(L.Q, 1), q2 = column(L.Q, 2);
    const Column p = q0 * L.ab + q2 * d;
    storePair(T.p, p.xy);
    T.p[2] = p.z;
    store(T.R, 0, q0 * cb + q1 * sb);
    store(T.R, 1, q1 * cb - q0 * sb);
    store(T.R, 2, q2);
}

inline void setLink(Rigid& T, const LinkConst& L, double q) {
    double s, c;
    linkAngle(L, q, s, c);
    setLinkAt(T, L, q, s, c);
}

// The angle of link L's RotZ at joint value q: 0 for a link that
// contributes the identity, and theta for a fixed one, whose sine and
// cosine are exactly the ones linkAngle gives; kRevolute as above.
template <bool kRevolute = false>
__attribute__((always_inline)) inline double linkTheta(const LinkConst& L, double q) {
    if (kRevolute) return L.theta + q;
    switch (L.kind) {
        case LinkConst::None: return 0.0;
        case LinkConst::Revolute: return L.theta + q;
        default: return L.theta;
    }
}

// Sines and cosines of links 0 .. n-1 at q, all taken before any product,
// two links at a time: they do not depend on one another, so they overlap
// instead of waiting, link by link, for the running frame. kRevolute: all n
// links are revolute.
template <bool kRevolute = false>
__attribute__((always_inline)) inline void linkAngles(const LinkConst* L, unsigned int n, const Vector10& q, double* s,
                                                      double* c) {
    unsigned int j = 0;
    for (; j + 1 < n; j += 2) {
        Pair sp, cp;
        sinCos(Pair{linkTheta<kRevolute>(L[j], q[j]), linkTheta<kRevolute>(L[j + 1], q[j + 1])}, sp, cp);
        s[j] = sp[0];
        s[j + 1] = sp[1];
        c[j] = cp[0];
        c[j + 1] = cp[1];
    }
    if (j < n) sinCos(linkTheta<kRevolute>(L[j], q[j]), s[j], c[j]);
}

// The position alone after T * link L at q: its rotation about z leaves
// the origin where it is.
inline void moveByLink(Rigid& T, const LinkConst& L, double q) {
    if (L.kind == LinkConst::None) return;
    const Pair d = L.kind == LinkConst::Prismatic ? Pair{L.d + q, L.d + q} : L.db;
    Column W[3];
    twistProduct<true, false>(T.R, L.Qb, L.shape, W);
    const Column p{loadPair(T.p), T.p[2]};
    const Column moved = p + (W[0] * L.ab + W[2] * d);
    storePair(T.p, moved.xy);
    T.p[2] = moved.z;
}

// T := T * (links 0 .. n-1 of the chain at q), from the nominal or the
// current rows; the running frame after each joint goes to frames[j] when
// frames is given. n must not exceed kMaxJoints.
inline void composeChain(const Chain& chain, unsigned int n, const Vector10& q, bool nominal,
                         LinkTable& table, Rigid& T, Rigid* frames = nullptr) {
    const LinkConst* L = table.links(chain, nominal);
    double s[kMaxJoints], c[kMaxJoints];
    linkAngles(L, n, q, s, c);
    for (unsigned int j = 0; j < n; ++j) {
        composeLinkAt(T, L[j], q[j], s[j], c[j], T);
        if (frames) frames[j] = T;
    }
}

// The links of chainFrame, all revolute when kRevolute; kLinks, when not 0,
// is the link count n known in advance, so the loop over the links unrolls.
template <bool kRevolute, unsigned int kLinks = 0>
inline void chainLinks(const LinkConst* L, unsigned int n, const Vector10& q, Rigid& T, Rigid* frames) {
    if (kLinks != 0) n = kLinks;
    double s[kMaxJoints], c[kMaxJoints];
    linkAngles<kRevolute>(L, n, q, s, c);
    // The running frame stays a local of its own, so the chain of products
    // never waits for a frame to be kept.
    Rigid running;
    setLinkAt<kRevolute>(running, L[0], q[0], s[0], c[0]);
    if (frames) frames[0] = running;
#pragma GCC unroll 6
    for (unsigned int j = 1; j < n; ++j) {
        composeLinkAt<kRevolute>(running, L[j], q[j], s[j], c[j], running);
        if (frames) frames[j] = running;
    }
    T = running;
}

// T := links 0 .. n-1 of the chain at q (the identity for n = 0), the same
// as composeChain onto the identity without multiplying by it.
inline void chainFrame(const Chain& chain, unsigned int n, const Vector10& q, bool nominal,
                       LinkTable& table, Rigid& T, Rigid* frames = nullptr) {
    if (n == 0) {
        T.setIdentity();
        return;
    }
    const LinkConst* L = table.links(chain, nominal);
    // The arms' chains are revolute throughout: then no link is asked its
    // kind; six such links, the arms' own, are composed without a loop.
    if (table.revoluteLinks(chain, nominal) >= n) {
        if (n == 6)
            chainLinks<true, 6>(L, n, q, T, frames);
        else
            chainLinks<true>(L, n, q, T, frames);
    } else {
        chainLinks<false>(L, n, q, T, frames);
    }
}

// Rotation Q * RotZ(theta) of one link alone.
inline void linkRotation(const double* Q, double theta, double* out) {
    double s, c;
    sinCos(theta, s, c);
    for (int i = 0; i < 3; ++i) {
        out[i] = c * Q[i] + s * Q[3 + i];
        out[3 + i] = c * Q[3 + i] - s * Q[i];
        out[6 + i] = Q[6 + i];
    }
}

// Writes a rigid transform into a frame (rotation, position and matrix).
inline void toFrame(const Rigid& T, mbl::Frame& f) {
    for (int k = 0; k < 9; ++k) f.rotation.matrix[k] = T.R[k];
    for (int k = 0; k < 3; ++k) f.position[k] = T.p[k];
    f.merge();
}

// The rotation of [x, y, z, rx, ry, rz] (RPY type 0), column-major, as
// mbl::Frame::fromCartVector builds it, up to the last bit of the sines and
// cosines: R = (Rz(rz) Ry(ry)) Rx(rx), each entry summed in the order of
// those matrix products, less the terms with an exact zero or one as
// factor, which leave the sums as they are. For finite angles only (their
// products with zero are zero); kNear where the caller has made sure that
// nearAngles holds. Inline: its sines and cosines then overlap with the
// caller's work instead of waiting behind a call. kPairs writes the first
// two entries of each column as one pair: fewer instructions for a caller
// that hands the rotation on, but slower where the entries are read back
// one by one at once, as a frame built from it does (measured).
// The angles as the pair (rx, ry) and rz, which a caller may hold in
// registers already.
template <bool kNear = false, bool kPairs = false>
__attribute__((always_inline)) inline void rpyRotation(Pair rxy, double rz, double (&R)[9]) {
    double sa, ca, sb, cb, sc, cc;
    Pair sab, cab;
    if (kNear) {
        sinCosNear(rxy, sab, cab);
        sinCosNear(rz, sc, cc);
    } else {
        sinCos(rxy, sab, cab);
        sinCos(rz, sc, cc);
    }
    sa = sab[0];
    sb = sab[1];
    ca = cab[0];
    cb = cab[1];
    if (kPairs) {
        // M = Rz Ry with its first two rows side by side, so that each
        // column of R takes its first two entries as one pair.
        const Pair m0 = {cc, sc}, m1 = {-sc, cc};
        const Pair m0b = m0 * sb;
        storePair(R, m0 * cb);
        storePair(R + 3, m1 * ca + m0b * sa);
        storePair(R + 6, m1 * -sa + m0b * ca);
    } else {
        // M = Rz Ry, row-major.
        const double m[2][3] = {{cc * cb, -sc, cc * sb}, {sc * cb, cc, sc * sb}};
        for (int i = 0; i < 2; ++i) {
            R[i] = m[i][0];
            R[i + 3] = m[i][1] * ca + m[i][2] * sa;
            R[i + 6] = m[i][1] * -sa + m[i][2] * ca;
        }
    }
    R[2] = -sb;
    R[5] = cb * sa;
    R[8] = cb * ca;
}

template <bool kNear = false>
__attribute__((always_inline)) inline void rpyRotation(const Vector6& v, double (&R)[9]) {
    rpyRotation<kNear>(Pair{v[3], v[4]}, v[5], R);
}

inline bool finiteAngles(const Vector6& v) {
    return std::isfinite(v[3]) && std::isfinite(v[4]) && std::isfinite(v[5]);
}

// All three angles within |angle| <= 1e5, where the sines and cosines take
// the short reduction (and so finite).
inline bool nearAngles(Pair rxy, double rz) {
    // The first two in one pair, as the sines and cosines take them; the
    // mask clears the sign bits.
    const Bits magnitude = {0x7fffffffffffffffull, 0x7fffffffffffffffull};
    const Bits near = (Bits)(pairOf(bitsOf(rxy) & magnitude) <= Pair{1e5, 1e5});
    return __builtin_ia32_movmskpd(pairOf(near)) == 3 && std::fabs(rz) <= 1e5;
}

inline bool nearAngles(const Vector6& v) { return nearAngles(loadPair(v.data() + 3), v[5]); }

// [x, y, z, rx, ry, rz] (RPY type 0) as mbl::Frame::fromCartVector builds
// it, the rotation as rpyRotation gives it; a non-finite angle goes the
// general way.
inline mbl::Frame rpyFrame(const Vector6& v) {
    if (!finiteAngles(v)) return mbl::Frame::fromCartVector(v, mbl::RpyType(0));
    double r[9];
    rpyRotation(v, r);
    // Each entry written once into the rotation and the homogeneous matrix
    // alike, instead of built in one and copied into the other.
    mbl::Frame f;
    Matrix4& h = f.homogeneous;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) f.rotation.matrix(i, j) = h(i, j) = r[i + 3 * j];
        f.position[i] = h(i, 3) = v[i];
    }
    return f;
}

inline void fromMatrix(const Matrix4& M, Rigid& T) {
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) T.R[3 * j + i] = M(i, j);
    for (int i = 0; i < 3; ++i) T.p[i] = M(i, 3);
}

}  // namespace detail
}  // namespace kdl
}  // namespace v
