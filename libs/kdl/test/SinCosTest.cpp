#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kdl/LinkMath.h"
#include "kdl/SolverI.h"

namespace {

// Distance in units of the last place of the C library's value.
double ulps(double got, double expect) {
    if (got == expect) return 0.0;
    const double ulp = std::nextafter(std::fabs(expect), INFINITY) - std::fabs(expect);
    return std::fabs(got - expect) / ulp;
}

TEST(SinCosTest, AgreesWithTheCLibrary) {
    std::mt19937_64 gen(42);
    std::vector<double> xs;
    std::uniform_real_distribution<double> joint(-7.0, 7.0), wide(-1e5, 1e5);
    for (int i = 0; i < 200000; ++i) xs.push_back(joint(gen));
    for (int i = 0; i < 20000; ++i) xs.push_back(wide(gen));
    // Multiples of pi/2 and their neighbours, where the reduction cancels.
    for (int k = -64; k <= 64; ++k) {
        const double x = k * (M_PI / 2);
        xs.push_back(x);
        xs.push_back(std::nextafter(x, INFINITY));
        xs.push_back(std::nextafter(x, -INFINITY));
    }
    for (double x : {0.0, -0.0, 1e-300, -1e-20, M_PI / 4, -M_PI / 4, 1e5, -1e5}) xs.push_back(x);

    double worstSin = 0.0, worstCos = 0.0, worstAbs = 0.0;
    for (double x : xs) {
        double s, c;
        v::kdl::detail::sinCos(x, s, c);
        worstAbs = std::max({worstAbs, std::fabs(s - std::sin(x)), std::fabs(c - std::cos(x))});
        // Relative accuracy matters away from the zeros; near them the
        // absolute error stays at the level of the input's own rounding.
        if (std::fabs(std::sin(x)) > 1e-3) worstSin = std::max(worstSin, ulps(s, std::sin(x)));
        if (std::fabs(std::cos(x)) > 1e-3) worstCos = std::max(worstCos, ulps(c, std::cos(x)));
    }
    EXPECT_LE(worstSin, 2.0);
    EXPECT_LE(worstCos, 2.0);
    EXPECT_LE(worstAbs, 2.3e-16);
}

TEST(SinCosTest, LargeAndNonFiniteValuesFollowTheCLibrary) {
    for (double x : {1e5 + 0.5, -3e7, 1e300, double(INFINITY), -double(INFINITY), double(NAN)}) {
        double s, c;
        v::kdl::detail::sinCos(x, s, c);
        if (std::isnan(std::sin(x))) {
            EXPECT_TRUE(std::isnan(s) && std::isnan(c)) << x;
        } else {
            EXPECT_EQ(s, std::sin(x)) << x;
            EXPECT_EQ(c, std::cos(x)) << x;
        }
    }
}

// The form for two angles at once stands in for two calls of the one-angle
// form on every forward pass: both elements must be exactly its values,
// sign of zero included, wherever the pair lies, also when one element
// takes the C library's way and the other does not.
TEST(SinCosTest, TwoAtOnceGivesTheOneAngleValuesExactly) {
    struct Range {
        const char* name;
        double low, high;
        int count;
    };
    const Range ranges[] = {
        {"joint angles", -7.0, 7.0, 200000},
        {"near zero", -1e-3, 1e-3, 20000},
        {"up to the kernel's end", -1e5, 1e5, 20000},
        {"beyond it", -1e7, 1e7, 5000},
    };
    std::mt19937_64 gen(23);
    std::vector<double> xs;
    for (const Range& r : ranges) {
        std::uniform_real_distribution<double> u(r.low, r.high);
        for (int i = 0; i < r.count; ++i) xs.push_back(u(gen));
    }
    // Every quadrant boundary of the joint range and its neighbours, where
    // the reduction picks the other quadrant.
    for (int k = -40; k <= 40; ++k) {
        const double x = k * (M_PI / 4);
        xs.push_back(x);
        xs.push_back(std::nextafter(x, INFINITY));
        xs.push_back(std::nextafter(x, -INFINITY));
    }
    for (double x : {0.0, -0.0, 5e-324, -5e-324, 1e5, -1e5, std::nextafter(1e5, INFINITY),
                     double(INFINITY), -double(INFINITY), double(NAN)})
        xs.push_back(x);
    auto same = [](double a, double b) {
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    std::shuffle(xs.begin(), xs.end(), gen);
    std::size_t differ = 0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        const double x0 = xs[i], x1 = xs[i + 1];
        v::kdl::detail::Pair s, c;
        v::kdl::detail::sinCos(v::kdl::detail::Pair{x0, x1}, s, c);
        double s0, c0, s1, c1;
        v::kdl::detail::sinCos(x0, s0, c0);
        v::kdl::detail::sinCos(x1, s1, c1);
        if (!same(s[0], s0) || !same(c[0], c0) || !same(s[1], s1) || !same(c[1], c1)) {
            if (++differ <= 5) ADD_FAILURE() << "x = " << x0 << ", " << x1;
        }
    }
    EXPECT_EQ(differ, 0u) << "of " << xs.size() - 1 << " pairs";
}

// The one-call form stands in for std::sin and std::cos where results must
// not move by a bit: it must give exactly their values, over the angles the
// cycles see, the points where the reductions change, and far beyond.
TEST(SinCosTest, OneCallFormGivesTheCLibraryValuesExactly) {
    struct Range {
        const char* name;
        double low, high;
        int count;
    };
    const Range ranges[] = {
        {"joint and RPY angles", -7.0, 7.0, 400000},
        {"near zero", -1e-3, 1e-3, 50000},
        {"wide", -1e6, 1e6, 50000},
        {"huge", -1e300, 1e300, 20000},
    };
    std::mt19937_64 gen(11);
    std::vector<double> xs;
    for (const Range& r : ranges) {
        std::uniform_real_distribution<double> u(r.low, r.high);
        for (int i = 0; i < r.count; ++i) xs.push_back(u(gen));
    }
    for (int k = -1000; k <= 1000; ++k) {
        const double x = k * (M_PI / 4);
        xs.push_back(x);
        xs.push_back(std::nextafter(x, INFINITY));
        xs.push_back(std::nextafter(x, -INFINITY));
    }
    for (double x : {0.0, -0.0, 5e-324, -5e-324, 1e-300, 1e-8, 0x1p-26, 0x1p-27, 105414350.0, 281474976710656.0})
        xs.push_back(x);
    std::size_t differ = 0;
    for (double x : xs) {
        double s, c;
        v::kdl::SinCos(x, s, c);
        const double sx = std::sin(x), cx = std::cos(x);
        if (std::memcmp(&s, &sx, sizeof s) != 0 || std::memcmp(&c, &cx, sizeof c) != 0) {
            if (++differ <= 5) ADD_FAILURE() << "x = " << x << ": " << s << " " << c << " vs " << sx << " " << cx;
        }
    }
    EXPECT_EQ(differ, 0u) << "of " << xs.size();
    for (double x : {double(INFINITY), -double(INFINITY), double(NAN)}) {
        double s, c;
        v::kdl::SinCos(x, s, c);
        EXPECT_TRUE(std::isnan(s) && std::isnan(c)) << x;
    }
}

// atan2 over all four quadrants and every reduction interval of the
// ratio, with both magnitudes spread over many binades.
TEST(ArcTan2Test, AgreesWithTheCLibrary) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), binade(-30.0, 30.0);
    double worst = 0.0;
    for (int i = 0; i < 300000; ++i) {
        const double y = unit(gen) * std::exp2(i % 3 == 0 ? binade(gen) : 0.0);
        const double x = unit(gen) * std::exp2(i % 5 == 0 ? binade(gen) : 0.0);
        worst = std::max(worst, ulps(v::kdl::detail::arcTan2(y, x), std::atan2(y, x)));
    }
    // The edges of the reduction intervals and the diagonals.
    for (double t : {0.4375, 0.6875, 1.0, 1.1875, 1.5, 2.4375, 1e-8, 1e8})
        for (double sy : {1.0, -1.0})
            for (double sx : {1.0, -1.0})
                for (double d : {-1.0, 0.0, 1.0}) {
                    const double y = sy * std::nextafter(t, t + d), x = sx * 1.0;
                    worst = std::max(worst, ulps(v::kdl::detail::arcTan2(y, x), std::atan2(y, x)));
                }
    EXPECT_LE(worst, 1.5);
}

// Zeros, infinities, NaN, ratios beyond the kernel and magnitudes at the
// ends of the exponent range: the C library's own answer, sign of zero
// included.
TEST(ArcTan2Test, SpecialArgumentsFollowTheCLibrary) {
    const double inf = INFINITY;
    const struct {
        double y, x;
    } cases[] = {{0.0, 1.0},   {0.0, -1.0},   {-0.0, -1.0}, {-0.0, 1.0},  {1.0, 0.0},
                 {-1.0, -0.0}, {0.0, 0.0},    {-0.0, -0.0}, {inf, 1.0},   {1.0, -inf},
                 {inf, -inf},  {-inf, inf},   {NAN, 1.0},   {1.0, NAN},   {1e-30, -1.0},
                 {-1.0, 1e-30}, {1e300, 1e299}, {1e-300, -2e-300}, {4e-320, 1e-320}};
    for (const auto& c : cases) {
        const double got = v::kdl::detail::arcTan2(c.y, c.x), expect = std::atan2(c.y, c.x);
        if (std::isnan(expect)) {
            EXPECT_TRUE(std::isnan(got)) << c.y << " " << c.x;
        } else {
            EXPECT_EQ(got, expect) << c.y << " " << c.x;
            EXPECT_EQ(std::signbit(got), std::signbit(expect)) << c.y << " " << c.x;
        }
    }
}

// The forms told that y, or x, is not below zero answer what the plain form
// answers, to the bit, over the kernel, its guard and the special values.
TEST(ArcTan2Test, FormsForKnownSignsAnswerAsThePlainForm) {
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), binade(-40.0, 40.0);
    std::vector<double> values = {0.0, -0.0, INFINITY, -INFINITY, NAN, 5e-324, 0x1p-1022,
                                  0x1p-1000, 0x1p1000, 1.7976931348623157e308, 1.0, -1.0};
    for (int i = 0; i < 2000; ++i) values.push_back(unit(gen) * std::exp2(binade(gen)));
    // Ratios at the bounds of the kernel.
    for (double r : {0x1p27, 0x1p-27})
        for (double d : {-1.0, 0.0, 1.0}) values.push_back(std::nextafter(r, r + d));
    auto bits = [](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    int differ = 0;
    for (double y : values)
        for (double x : values) {
            const double plain = v::kdl::detail::arcTan2(y, x);
            if (!(y < 0.0)) differ += bits(v::kdl::detail::arcTan2<true>(y, x)) != bits(plain);
            if (!(x < 0.0)) differ += bits(v::kdl::detail::arcTan2<false, true>(y, x)) != bits(plain);
        }
    EXPECT_EQ(differ, 0);
}

// The form told that |x| + |y| lies within [1/2, 2] answers what the plain
// form answers, to the bit: over the sine and cosine pairs the closed form
// hands it (a cosine within [-1, 1] and its root sine, ratios beyond the
// kernel's bounds near +-1 included) and over pairs of that sum in any
// quadrant.
TEST(ArcTan2Test, FormForAUnitSumAnswersAsThePlainForm) {
    std::mt19937_64 gen(12);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), share(0.0, 1.0), sum(0.5, 2.0);
    std::vector<double> cosines = {-1.0, -0.0, 0.0, 1.0, 0.5, -0.5, std::sqrt(0.5),
                                   -std::sqrt(0.5)};
    for (double end : {1.0, -1.0}) {
        double c = end;
        for (int i = 0; i < 40; ++i) cosines.push_back(c = std::nextafter(c, 0.0));
        for (double d = 1e-20; d < 1e-2; d *= 3.0) cosines.push_back(end - std::copysign(d, end));
    }
    for (int i = 0; i < 20000; ++i) cosines.push_back(unit(gen));
    auto bits = [](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    using v::kdl::detail::arcTan2;
    int differ = 0;
    for (double c : cosines) {
        const double s = std::sqrt((1.0 - c) * (1.0 + c));
        differ += bits(arcTan2<true, false, true>(s, c)) != bits(arcTan2(s, c));
    }
    for (int i = 0; i < 20000; ++i) {
        const double total = sum(gen), part = share(gen);
        const double y = std::copysign(total * part, unit(gen));
        const double x = std::copysign(total - total * part, unit(gen));
        differ += bits(arcTan2<false, false, true>(y, x)) != bits(arcTan2(y, x));
    }
    EXPECT_EQ(differ, 0);
}

}  // namespace

// The short reduction's test of a pose's angles: each angle by its own
// magnitude, whatever the position values and the other angles hold, up
// to 1e5 on either side and nothing beyond it or not a number.
TEST(NearAnglesTest, EachAngleIsHeldToItsOwnBound) {
    const double above = std::nextafter(1e5, INFINITY);
    const struct {
        double angle;
        bool near;
    } cases[] = {{0.0, true},    {-0.0, true},   {1e5, true},       {-1e5, true},
                 {above, false}, {-above, false}, {INFINITY, false}, {-INFINITY, false},
                 {NAN, false},   {-NAN, false},  {3e-320, true},    {-2.5, true}};
    for (int k = 3; k < 6; ++k)
        for (const auto& c : cases) {
            v::kdl::Vector6 v;
            // Positions far beyond the bound, and the other angles near it.
            for (int i = 0; i < 3; ++i) v[i] = 1e9;
            for (int i = 3; i < 6; ++i) v[i] = -1e5;
            v[k] = c.angle;
            EXPECT_EQ(v::kdl::detail::nearAngles(v), c.near) << "angle " << k << " = " << c.angle;
        }
}
