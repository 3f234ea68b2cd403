/*
 * Calls the forward kinematics, Jacobian and dynamics solvers 200 times inside an
 * allocation-counting scope and expects a count of zero. Chains and solvers are built before the
 * scope opens, because their construction is not part of the cycle. The results flow into one sum,
 * which keeps the calls from being optimised away and is checked for being finite at the end.
 */
#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "KdlReference.h"
#include "kdl/ChainDySolver.h"
#include "kdl/ChainFkSolver.h"

namespace {

using namespace v::kdl;

// The real-time cycle calls these every 4 ms: none of them may touch the heap.
TEST(AllocationTest, CycleOperationsAllocateNothing) {
    Chain arm = kdltest::sixAxisArm();
    Chain compensated = arm;
    Chain::Compensation c;
    // Small values, zeros among them, from 0 to 6e-6 here and 0 to 0.04 below, give the
    // compensated path real numbers to work on.
    for (int k = 0; k < 96; ++k) c.NF.data()[k] = 1e-6 * (k % 7);
    for (int k = 0; k < 56; ++k) c.FL.data()[k] = 0.01 * (k % 5);
    compensated.SetCompensationPara(c);
    compensated.SetIsCompensate(true);
    const Chain seven = kdltest::sevenAxisBiasArm();

    ChainFKSolverPos fk(arm, 0.004), fkComp(compensated, 0.004), fk7(seven, 0.004);
    ChainFKSolverVel fkv(seven, 0.004);
    ChainFKSolverAcc fka(arm, 0.004);
    ChainJacSolver jac(arm, 0.004);
    ChainJacDotSolver jacDot(arm, 0.004);
    ChainJacSolver_7_BIAS jac7(seven, 0.004);
    ChainDySolver dy(arm, 0.004);
    const Vector3 g{0, 0, -9.81};

    // Must stay below the solver constructions and above the loop: what is allocated from here on
    // counts.
    brix::test::ThreadAllocScope scope;
    double sink = 0.0;
    for (int i = 0; i < 200; ++i) {
        Vector10 q, qd, qdd;
        // Seven entries are filled because the six-axis and seven-axis solvers share these
        // vectors.
        for (int k = 0; k < 7; ++k) {
            q[k] = 0.01 * i + 0.1 * k;
            qd[k] = 0.2 - 0.05 * k;
            qdd[k] = 0.3;
        }
        v::mbl::Frame f1, f2, f3, f4;
        Vector6 pose, v, a;
        Matrix10 J, Jd, M;
        Vector10 tau, out;
        Vector6 endW, baseW;
        fk.JntToCart(q, f1);
        fk.JntToCart(q, pose);
        fk.JntToCartZero(q, f2);
        fkComp.JntToCart(q, f3);
        fk7.JntToCart(q, f4);
        fkv.JntToCart(q, qd, v);
        fkv.JntToCart_Euler(q, qd, v);
        fka.JntToCart(q, qd, qdd, a);
        fka.JntToCart_Euler(q, qd, qdd, a);
        jac.JntToJac(q, J);
        jac.JntToJac(q, pose, pose, J);
        jacDot.JntToJac(q, qd, Jd);
        jac7.JntToJac_init(q, J);
        jac7.JntToJac(0.3, q, J);
        jac7.JntToJacDot_init(q, qd, Jd);
        dy.LinkDynamics(q, qd, qdd, g, Vector10(), tau, endW, baseW);
        dy.LinkDynamics(q, qd, qdd, g, Vector10(), tau);
        dy.ChainDynamics(q, qd, qdd, qdd, Vector10(), g, out);
        dy.getLinkGravity(q, g, out);
        dy.getLinkInertiaMat(q, M);
        dy.fowardDynamics(q, qd, g, tau, out);
        sink += f1.position[0] + f3.position[1] + f4.position[2] + J(0, 0) + tau[1] + out[2] +
                v[0] + a[0] + Jd(1, 1) + M(0, 0) + endW[0];
        // Reading the error text inside the scope puts this accessor under the same rule.
        sink += static_cast<double>(dy.strError().size());
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
