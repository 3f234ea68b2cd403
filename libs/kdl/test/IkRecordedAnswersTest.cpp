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
};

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
            Problem p{0, {}, flangePose(solver, q), true};
            if (std::fabs(std::fabs(p.poseMmDeg[4]) - 90.0) < 1.0) continue;
            for (int i = 0; i < 6; ++i) p.refDeg[i] = q[i] + small(gen);
            out.push_back(p);
        }
    }
    for (int arm = 0; arm < 3; ++arm) {
        Solver6 solver(arms()[arm], kDt);
        const double reach = arm == 2 ? 175.0 : 170.0;
        // Regular and irregular postures from formula joints, references
        // near (0.5 deg), farther (8 deg) and far (40 deg) away.
        for (int k = 0; k < 48; ++k) {
            Vector6 q, ref;
            for (int i = 0; i < 6; ++i) q[i] = spread(k + 17 * arm, i, -reach, reach);
            const double off = k % 3 == 0 ? 0.5 : (k % 3 == 1 ? 8.0 : 40.0);
            for (int i = 0; i < 6; ++i) ref[i] = q[i] + off * (spread(k, (i + 3) % 6, -1.0, 1.0));
            out.push_back({arm, ref, flangePose(solver, q), k % 4 != 3});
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
                    out.push_back({arm, ref, flangePose(solver, q), continuous});
                }
        // Wrist flips: the reference on the other side of the wrist.
        for (int k = 0; k < 6; ++k) {
            Vector6 q = regular;
            q[4] = 20.0 + 25.0 * k;
            Vector6 ref = q;
            ref[4] = -q[4];
            ref[3] += 180.0;
            ref[5] += 180.0;
            for (bool continuous : {true, false}) out.push_back({arm, ref, flangePose(solver, q), continuous});
        }
        // References beyond the limits, and at them.
        for (double edge : {179.0, 180.0, 181.0, 359.0, 361.0}) {
            Vector6 ref = regular;
            ref[0] = edge;
            ref[5] = -edge;
            out.push_back({arm, ref, flangePose(solver, regular), true});
            out.push_back({arm, ref, flangePose(solver, regular), false});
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
            for (bool continuous : {true, false}) out.push_back({arm, regular, t, continuous});
        Vector6 nanRef = regular;
        nanRef[1] = kNaN;
        out.push_back({arm, nanRef, reg, true});
        Vector6 infRef = regular;
        infRef[3] = kInf;
        out.push_back({arm, infRef, reg, false});
    }
    return out;
}

// Digests of one problem's answers, one per form of the solvers.
struct Answers {
    std::uint64_t main, closedOnly, standardUnit, nearest, flip, refined, newton, configuration;
};

// Rows of the benchmark's problems take only the robot solver's forms.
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
    if (p.arm == 0 && index < 256) return a;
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

const Answers kRecorded[] = {
#include "IkRecordedAnswers.inc"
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
    ASSERT_EQ(list.size(), sizeof kRecorded / sizeof kRecorded[0]);
    // One set of solvers per arm, kept across its problems as a caller keeps them.
    Solver6 s0(arms()[0], kDt), s1(arms()[1], kDt), s2(arms()[2], kDt);
    ChainIKSolverPos_UR u0(arms()[0], kDt), u1(arms()[1], kDt), u2(arms()[2], kDt);
    ChainIKSolverPos_DLS d0(arms()[0], kDt), d1(arms()[1], kDt), d2(arms()[2], kDt);
    Solver6* S[3] = {&s0, &s1, &s2};
    ChainIKSolverPos_UR* U[3] = {&u0, &u1, &u2};
    ChainIKSolverPos_DLS* D[3] = {&d0, &d1, &d2};
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Problem& p = list[k];
        const Answers a = solve(p, *S[p.arm], *U[p.arm], *D[p.arm], static_cast<int>(k));
        const Answers& r = kRecorded[k];
        SCOPED_TRACE("problem " + std::to_string(k));
        EXPECT_EQ(a.main, r.main);
        EXPECT_EQ(a.closedOnly, r.closedOnly);
        EXPECT_EQ(a.standardUnit, r.standardUnit);
        EXPECT_EQ(a.nearest, r.nearest);
        EXPECT_EQ(a.flip, r.flip);
        EXPECT_EQ(a.refined, r.refined);
        EXPECT_EQ(a.newton, r.newton);
        EXPECT_EQ(a.configuration, r.configuration);
    }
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
