// The position inverse solvers' answers over a fixed table of problems
// equal, to the bit, the answers recorded from them before their closed form
// and refinement were rewritten for speed: joints, error codes, singularity
// types and step counts. The table spans the benchmark's problems, regular
// postures of both calibrated arms from near and far references, singular
// wrists, elbows and shoulders, targets out of reach, wrist flips, answers
// at the edge of the joint limits and inputs that are not numbers. Each
// recorded answer that claims success is also checked against the target
// by the calibrated forward kinematics of Orocos KDL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "IkArms.h"
#include "KdlReference.h"
#include "kdl/ChainIkSolverPos_DLS.h"
#include "kdl/ChainIkSolverPos_UR.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::kdl;
using v::mbl::deg2rad;
constexpr double kDt = 0.004;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// FNV-1a over the raw bytes of what the solvers hand out.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void add(const void* p, std::size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void add(std::int64_t v) { add(&v, sizeof v); }
    template <int N>
    void add(const v::mbl::Matrix<N, 1>& q) {
        for (int i = 0; i < N; ++i) {
            const double x = q[i];
            add(&x, sizeof x);
        }
    }
};

// One problem: an arm, a reference posture and a target, given both as the
// plain pose (mm, deg) the robot solver takes and as the frame the chain
// solvers take.
struct Problem {
    int arm;  // index into arms()
    Vector6 refDeg;
    Vector6 poseMmDeg;
    bool continuous;
    int group;  // index into kGroups
};

// The problems come in groups, one digest per group and form recorded.
const char* const kGroups[] = {
    "benchmark",
    "arm A postures", "arm A singular", "arm A wrist flips", "arm A limit edges", "arm A targets",
    "arm B postures", "arm B singular", "arm B wrist flips", "arm B limit edges", "arm B targets",
    "arm A half turn postures", "arm A half turn singular", "arm A half turn wrist flips",
    "arm A half turn limit edges", "arm A half turn targets",
};
constexpr int kGroupCount = sizeof kGroups / sizeof kGroups[0];

// Arm A, arm B (both calibrated), and arm A limited to half a turn each way.
std::vector<Chain>& arms() {
    static std::vector<Chain> list = [] {
        std::vector<Chain> out;
        out.push_back(iktest::build(iktest::armA()));
        out.push_back(iktest::build(iktest::armB()));
        out.push_back(iktest::build(iktest::armA(), M_PI));
        return out;
    }();
    return list;
}

Vector6 flangePose(Solver6& solver, const Vector6& deg) {
    Vector6 pose;
    solver.fk(deg, pose);
    return pose;
}

// A spread of joint values from a fixed formula: fractional parts of
// multiples of irrational steps, one per joint.
double spread(int k, int joint, double lo, double hi) {
    static const double steps[6] = {0.6180339887498949, 0.4142135623730951, 0.7320508075688772,
                                    0.2360679774997897, 0.6457513110645907, 0.1622776601683795};
    const double f = std::fmod(0.5 + k * steps[joint], 1.0);
    return lo + (hi - lo) * f;
}

std::vector<Problem> problems() {
    std::vector<Problem> out;
    // The benchmark's problems, made as it makes them.
    {
        Solver6 solver(arms()[0], kDt);
        std::mt19937 gen(7);
        std::uniform_real_distribution<double> u(-160.0, 160.0), small(-3.0, 3.0);
        while (out.size() < 256) {
            Vector6 q;
            for (int i = 0; i < 6; ++i) q[i] = u(gen);
            if (solver.checkSingular(q) != 0 || std::fabs(q[2]) < 5 || std::fabs(q[4]) < 5) continue;
            Problem p{0, {}, flangePose(solver, q), true, 0};
            if (std::fabs(std::fabs(p.poseMmDeg[4]) - 90.0) < 1.0) continue;
            for (int i = 0; i < 6; ++i) p.refDeg[i] = q[i] + small(gen);
            out.push_back(p);
        }
    }
    for (int arm = 0; arm < 3; ++arm) {
        Solver6 solver(arms()[arm], kDt);
        const int group = 1 + 5 * arm;
        const double reach = arm == 2 ? 175.0 : 170.0;
        // Regular and irregular postures from formula joints, references
        // near (0.5 deg), farther (8 deg) and far (40 deg) away.
        for (int k = 0; k < 48; ++k) {
            Vector6 q, ref;
            for (int i = 0; i < 6; ++i) q[i] = spread(k + 17 * arm, i, -reach, reach);
            const double off = k % 3 == 0 ? 0.5 : (k % 3 == 1 ? 8.0 : 40.0);
            for (int i = 0; i < 6; ++i) ref[i] = q[i] + off * (spread(k, (i + 3) % 6, -1.0, 1.0));
            out.push_back({arm, ref, flangePose(solver, q), k % 4 != 3, group});
        }
        // Singular and special postures: the target made from q, the
        // reference a little off q.
        const Vector6 regular{17.0, -57.0, 80.0, -46.0, 57.0, 23.0};
        auto with = [&](int i, double v) {
            Vector6 q = regular;
            q[i] = v;
            return q;
        };
        const Vector6 special[] = {
            regular,
            with(4, 0.0),      // wrist aligned
            with(4, 1e-4),     // wrist all but aligned
            with(4, 1.5),      // wrist near its stop zone
            with(4, 11.0),     // wrist just past its stop zone
            with(4, 180.0),    // wrist folded
            with(4, -57.0),    // the other wrist
            with(2, 0.0),      // elbow stretched
            with(2, 0.01),     // elbow all but stretched
            with(2, 11.0),     // elbow just past its stop zone
            with(2, -80.0),    // elbow the other way
            with(2, 179.0),    // elbow folded
            with(0, 179.9),    // joint 1 at the edge of half a turn
            with(5, -179.99),  // joint 6 at the other edge
            with(3, 179.999),  // joint 4 at the edge
            Vector6{0.0, -90.0, 0.0, -90.0, 0.0, 0.0},  // stretched upright, wrist aligned
            Vector6{0.0, -90.0, 90.0, 0.0, 90.0, 0.0},
        };
        for (const Vector6& q : special)
            for (bool continuous : {true, false})
                for (double off : {0.0, 0.3, 6.0}) {
                    Vector6 ref = q;
                    for (int i = 0; i < 6; ++i) ref[i] += off * (i % 2 == 0 ? 1.0 : -1.0);
                    out.push_back({arm, ref, flangePose(solver, q), continuous, group + 1});
                }
        // Wrist flips: the reference on the other side of the wrist.
        for (int k = 0; k < 6; ++k) {
            Vector6 q = regular;
            q[4] = 20.0 + 25.0 * k;
            Vector6 ref = q;
            ref[4] = -q[4];
            ref[3] += 180.0;
            ref[5] += 180.0;
            for (bool continuous : {true, false}) out.push_back({arm, ref, flangePose(solver, q), continuous, group + 2});
        }
        // References beyond the limits, and at them.
        for (double edge : {179.0, 180.0, 181.0, 359.0, 361.0}) {
            Vector6 ref = regular;
            ref[0] = edge;
            ref[5] = -edge;
            out.push_back({arm, ref, flangePose(solver, regular), true, group + 3});
            out.push_back({arm, ref, flangePose(solver, regular), false, group + 3});
        }
        // Targets out of reach, on the base axis (shoulder), and not numbers.
        const Vector6 reg = flangePose(solver, regular);
        const Vector6 targets[] = {
            Vector6{2000.0, 0.0, 300.0, 180.0, 0.0, 0.0},
            Vector6{900.0, 500.0, 600.0, 90.0, 10.0, -30.0},
            Vector6{0.0, 0.0, 500.0, 180.0, 0.0, 0.0},
            Vector6{0.0, 133.3, 500.0, 180.0, 0.0, 0.0},
            Vector6{1e-9, 1e-9, 1e-9, 0.0, 0.0, 0.0},
            Vector6{kNaN, reg[1], reg[2], reg[3], reg[4], reg[5]},
            Vector6{reg[0], reg[1], reg[2], kNaN, reg[4], reg[5]},
            Vector6{reg[0], reg[1], kInf, reg[3], reg[4], reg[5]},
            Vector6{reg[0], reg[1], reg[2], reg[3], -kInf, reg[5]},
            Vector6{1e300, -1e300, 1e300, 1e300, 1e300, 1e300},
        };
        for (const Vector6& t : targets)
            for (bool continuous : {true, false}) out.push_back({arm, regular, t, continuous, group + 4});
        Vector6 nanRef = regular;
        nanRef[1] = kNaN;
        out.push_back({arm, nanRef, reg, true, group + 4});
        Vector6 infRef = regular;
        infRef[3] = kInf;
        out.push_back({arm, infRef, reg, false, group + 4});
    }
    return out;
}

// Digests of one problem's answers, one per form of the solvers.
struct Answers {
    std::uint64_t main, closedOnly, standardUnit, nearest, flip, refined, newton, configuration;
};

// The benchmark's problems take only the robot solver's forms.
Answers solve(const Problem& p, Solver6& solver, ChainIKSolverPos_UR& ur, ChainIKSolverPos_DLS& dls,
              int index) {
    Answers a{};
    const bool unused = false;
    {
        Digest d;
        Vector6 q;
        d.add(solver.ik(p.refDeg, p.poseMmDeg, p.continuous, q, unused));
        d.add(solver.getSingularityType());
        d.add(q);
        a.main = d.h;
    }
    {
        Digest d;
        Vector6 q;
        const bool refine = false;
        d.add(solver.ik(p.refDeg, p.poseMmDeg, p.continuous, q, refine, unused));
        d.add(q);
        a.closedOnly = d.h;
    }
    if (p.group == 0) return a;
    Vector6 refSI, poseSI;
    for (int i = 0; i < 6; ++i) {
        refSI[i] = p.refDeg[i] * deg2rad;
        poseSI[i] = i < 3 ? p.poseMmDeg[i] / 1000.0 : p.poseMmDeg[i] * deg2rad;
    }
    {
        Digest d;
        Vector6 q;
        d.add(solver.ik_standard_unit(refSI, poseSI, p.continuous, q, unused));
        d.add(solver.getSingularityType());
        d.add(q);
        a.standardUnit = d.h;
    }
    Vector10 ref;
    for (int i = 0; i < 6; ++i) ref[i] = refSI[i];
    const v::mbl::Frame target = v::mbl::Frame::fromCartVector(poseSI, v::mbl::RpyType(0));
    Vector10 closed;
    {
        Digest d;
        d.add(ur.CartToJnt(ref, target, p.continuous, closed));
        d.add(ur.getSingularityType());
        d.add(closed);
        a.nearest = d.h;
    }
    {
        Digest d;
        Vector10 q;
        const bool keep = index % 2 == 0;
        d.add(ur.CartToJnt(ref, target, p.continuous, q, true, keep));
        d.add(ur.getSingularityType());
        d.add(q);
        a.flip = d.h;
    }
    {
        Digest d;
        Vector10 q;
        d.add(dls.CartToJnt(closed, target, true, q));
        d.add(static_cast<std::int64_t>(dls.iterations));
        d.add(q);
        a.refined = d.h;
    }
    {
        Digest d;
        Vector10 q;
        d.add(dls.CartToJnt(ref, target, false, q));
        d.add(static_cast<std::int64_t>(dls.iterations));
        d.add(q);
        a.newton = d.h;
    }
    {
        Digest d;
        Vector10 q;
        d.add(ur.CartToJnt(index % 8, ref, target, q));
        d.add(ur.getSingularityType());
        d.add(q);
        a.configuration = d.h;
    }
    return a;
}

constexpr int kForms = 8;
const char* const kFormNames[kForms] = {"main",    "closed form only", "standard units", "nearest",
                                        "flip",    "refined",          "Newton",         "configuration"};

// Per group (a row each, in the order of kGroups) and form, the digest of
// the group's answers in turn, recorded before the closed form and the
// refinement were rewritten for speed.
const std::uint64_t kRecorded[kGroupCount][kForms] = {
    {0xc4293f9abed986d2ull, 0xb4698db2ee7faeebull, 0x19dbc3365ea56383ull, 0x19dbc3365ea56383ull,
     0x19dbc3365ea56383ull, 0x19dbc3365ea56383ull, 0x19dbc3365ea56383ull, 0x19dbc3365ea56383ull},
    {0x66728111544e3af4ull, 0x018affcc018662b1ull, 0xf1d4d2587c6c12c5ull, 0xd0466c24a27b8dabull,
     0xfb01637dadf977cdull, 0xf7c79897da18e53aull, 0xbfc6f247d562ed6aull, 0x2512100c0929abdaull},
    {0xeeb74b882663f94full, 0x43da62f1a63b7d23ull, 0x7cf40574276911e6ull, 0xf84b7ada8d74894cull,
     0x9d898474a0f9885cull, 0x2df8101e032af778ull, 0xf9ce61645ddb133full, 0x9227bac09e6d3270ull},
    {0xe364523401f4d497ull, 0x42d4399ae7cd7e53ull, 0xff275d115f2f7aabull, 0x6beb9dc54f81208bull,
     0x6beb9dc54f81208bull, 0x69544f6fca0fc4dfull, 0x1f0c670b359861dfull, 0xf1d7a952b3f07543ull},
    {0x2b9d335296188b59ull, 0x541f17fe8bdd6389ull, 0x22037d17a349698dull, 0x685c1af9df3a4d4bull,
     0x98a913295fb4c125ull, 0xa6684f9f91f3bf6full, 0x6c44174632bb5693ull, 0x3d2d0060a2d5d8f2ull},
    {0x0a2d3262b5f34f3eull, 0xc4fe968e6955f483ull, 0xd0c9e22c2cd9cf58ull, 0x3b5101203be9e347ull,
     0x3b5101203be9e347ull, 0x34286758d42f9290ull, 0xfbbb5f438cd83978ull, 0x672513d877ebd21eull},
    {0x16c2dd84e34aa6a9ull, 0x99ad3dd2da512271ull, 0x8753e4f6f82140f8ull, 0x9c2ef8eb89fb242cull,
     0xdcad49a71f3700caull, 0xebaa4697680773b8ull, 0xb1536c3bfa7574eeull, 0x2eb35563e37e1326ull},
    {0x471d4d10c54c2459ull, 0x45a91eb91edb17d1ull, 0xa71b82b25c59a8ffull, 0xc830a62a6f915142ull,
     0xf4b2122339719347ull, 0xf35d7998f64cce55ull, 0xa754d1ce18a4f14bull, 0xa7649d60dac4a5b5ull},
    {0xca9dbc1f27716e73ull, 0x589854d3b09eb33full, 0xd6305b45fdb1f437ull, 0x5ff8dc5048af46d7ull,
     0x5ff8dc5048af46d7ull, 0x05bd619757fd738bull, 0x7a39fb18dc6f9e07ull, 0x6c0303e230116502ull},
    {0xd8de39fbfb3ed114ull, 0x72e4a1e42520fa50ull, 0x28cb3c0d5cc94141ull, 0xb40bdcb9141ca15eull,
     0x92424895ba99f404ull, 0xe7b6109a034b4f6dull, 0xd4652320a1d2442bull, 0xb9fd07c9b6bf623cull},
    {0x20f8e655c9e42776ull, 0x4ec2d2a66a7cf1b7ull, 0xe0b05bd653ee5994ull, 0x9ef8d1fed79052cfull,
     0x9ef8d1fed79052cfull, 0x34286758d42f9290ull, 0xfbbb5f438cd83978ull, 0x198451f3aa956b8bull},
    {0x92754c5bafc2bd15ull, 0x11ebdf78da3b9729ull, 0xd3ca24b0f83b42f6ull, 0x1acdf6871441c923ull,
     0xa15fbd041dd72511ull, 0xcb47edde1316ae74ull, 0xd799b83b79cc506bull, 0x8fa689b5341defa8ull},
    {0x8b3c707cf5d84054ull, 0x9e3ca167d2721c2bull, 0xf1f4166e900583bdull, 0xd54a8ba6a07abb9cull,
     0x8565138cf89dfc98ull, 0x97e2bfd5af360a07ull, 0x374347ea22b76b1full, 0x2f9bf301ea591d59ull},
    {0x294ee6bacbeaf3c7ull, 0x7a401011ad60c217ull, 0x24e094b40bbc0d23ull, 0xff1c13981035cd9bull,
     0xff1c13981035cd9bull, 0xb8b52add11193bf3ull, 0x1058c29a21546443ull, 0x6801f241e8c33e74ull},
    {0x6b63d5639220f67full, 0x2426dda30fec8dbbull, 0x833b51b1816ce517ull, 0x1462c7a3a9dc3efbull,
     0x970922e275c7094bull, 0xabf20c2f682e9c6full, 0xfa9ebcd847d8df5bull, 0x563820e787f86d80ull},
    {0x0a2d3262b5f34f3eull, 0xc4fe968e6955f483ull, 0xd0c9e22c2cd9cf58ull, 0x3b5101203be9e347ull,
     0x3b5101203be9e347ull, 0x34286758d42f9290ull, 0xfbbb5f438cd83978ull, 0x672513d877ebd21eull},
};

// The process-wide singularity limits at their defaults for the table, and
// back to what they were afterwards.
class RecordedAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            saved[0][i] = ChainIKSolverPos_UR::shoulder_singular_lim[i];
            saved[1][i] = ChainIKSolverPos_UR::elbow_singular_lim[i];
            saved[2][i] = ChainIKSolverPos_UR::wrist_singular_lim[i];
        }
        ChainIKSolverPos_UR::shoulder_singular_lim[0] = 5.0;
        ChainIKSolverPos_UR::shoulder_singular_lim[1] = 50.0;
        ChainIKSolverPos_UR::elbow_singular_lim[0] = 10.0;
        ChainIKSolverPos_UR::elbow_singular_lim[1] = 15.0;
        ChainIKSolverPos_UR::wrist_singular_lim[0] = 10.0;
        ChainIKSolverPos_UR::wrist_singular_lim[1] = 15.0;
    }
    void TearDown() override {
        for (int i = 0; i < 2; ++i) {
            ChainIKSolverPos_UR::shoulder_singular_lim[i] = saved[0][i];
            ChainIKSolverPos_UR::elbow_singular_lim[i] = saved[1][i];
            ChainIKSolverPos_UR::wrist_singular_lim[i] = saved[2][i];
        }
    }
    double saved[3][2];
};

TEST_F(RecordedAnswersTest, EveryFormGivesTheRecordedBits) {
    const std::vector<Problem> list = problems();
    // One set of solvers per arm, kept across its problems as a caller keeps them.
    Solver6 s0(arms()[0], kDt), s1(arms()[1], kDt), s2(arms()[2], kDt);
    ChainIKSolverPos_UR u0(arms()[0], kDt), u1(arms()[1], kDt), u2(arms()[2], kDt);
    ChainIKSolverPos_DLS d0(arms()[0], kDt), d1(arms()[1], kDt), d2(arms()[2], kDt);
    Solver6* S[3] = {&s0, &s1, &s2};
    ChainIKSolverPos_UR* U[3] = {&u0, &u1, &u2};
    ChainIKSolverPos_DLS* D[3] = {&d0, &d1, &d2};
    Digest groups[kGroupCount][kForms];
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Problem& p = list[k];
        const Answers a = solve(p, *S[p.arm], *U[p.arm], *D[p.arm], static_cast<int>(k));
        const std::uint64_t forms[kForms] = {a.main, a.closedOnly, a.standardUnit, a.nearest,
                                             a.flip, a.refined,    a.newton,       a.configuration};
        for (int f = 0; f < kForms; ++f) groups[p.group][f].add(&forms[f], sizeof forms[f]);
    }
    for (int g = 0; g < kGroupCount; ++g)
        for (int f = 0; f < kForms; ++f)
            EXPECT_EQ(groups[g][f].h, kRecorded[g][f]) << kGroups[g] << ", " << kFormNames[f];
}

// What the robot solver's main form calls a solution reaches the target on
// the calibrated arm as Orocos KDL computes it: within the refinement's
// pose error of 1e-6 (m and rad), well below a micrometre.
TEST_F(RecordedAnswersTest, SolutionsReachTheirTargets) {
    const std::vector<Problem> list = problems();
    std::vector<KDL::Chain> kdlArms;
    for (const Chain& c : arms()) kdlArms.push_back(kdltest::toKdlChain(c));
    Solver6 s0(arms()[0], kDt), s1(arms()[1], kDt), s2(arms()[2], kDt);
    Solver6* S[3] = {&s0, &s1, &s2};
    const bool unused = false;
    int solved = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Problem& p = list[k];
        Vector6 q;
        if (S[p.arm]->ik(p.refDeg, p.poseMmDeg, p.continuous, q, unused) != 0) continue;
        ++solved;
        KDL::ChainFkSolverPos_recursive fk(kdlArms[p.arm]);
        KDL::JntArray qk(6);
        for (int i = 0; i < 6; ++i) qk(i) = q[i] * deg2rad;
        KDL::Frame F;
        ASSERT_GE(fk.JntToCart(qk, F), 0);
        const KDL::Frame T(KDL::Rotation::RPY(p.poseMmDeg[3] * deg2rad, p.poseMmDeg[4] * deg2rad,
                                              p.poseMmDeg[5] * deg2rad),
                           KDL::Vector(p.poseMmDeg[0] / 1000.0, p.poseMmDeg[1] / 1000.0,
                                       p.poseMmDeg[2] / 1000.0));
        const KDL::Twist gap = KDL::diff(F, T);
        SCOPED_TRACE("problem " + std::to_string(k));
        EXPECT_LT(gap.vel.Norm(), 1.5e-6);
        EXPECT_LT(gap.rot.Norm(), 1.5e-6);
    }
    // Every benchmark problem and most of the others are solved.
    EXPECT_GT(solved, 400);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
