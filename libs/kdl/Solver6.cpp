#include "kdl/Solver6.h"

#include <cmath>

#include "mbl/Constants.h"

namespace v {
namespace kdl {

namespace {

// Longest text: the prefix plus "Encounter singularity"; kept below this so
// that recording a result never reallocates.
constexpr std::size_t kErrorTextCapacity = 64;

Vector10 jointsSI(const Vector6& deg) {
    Vector10 q;
    for (int i = 0; i < 6; ++i) q[i] = deg[i] * mbl::deg2rad;
    return q;
}

Vector10 joints(const Vector6& si) {
    Vector10 q;
    for (int i = 0; i < 6; ++i) q[i] = si[i];
    return q;
}

Vector6 jointsDeg(const Vector10& rad) {
    Vector6 q;
    for (int i = 0; i < 6; ++i) q[i] = rad[i] * mbl::rad2deg;
    return q;
}

Vector6 first6(const Vector10& v) {
    Vector6 q;
    for (int i = 0; i < 6; ++i) q[i] = v[i];
    return q;
}

Vector6 cartSI(const Vector6& plain) {
    Vector6 c;
    for (int i = 0; i < 3; ++i) c[i] = plain[i] * 0.001;
    for (int i = 3; i < 6; ++i) c[i] = plain[i] * mbl::deg2rad;
    return c;
}

Vector6 cartPlain(const Vector6& si) {
    Vector6 c;
    for (int i = 0; i < 3; ++i) c[i] = si[i] * 1000.0;
    for (int i = 3; i < 6; ++i) c[i] = si[i] * mbl::rad2deg;
    return c;
}

Matrix6 block6(const Matrix10& m) {
    Matrix6 out;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) out(i, j) = m(i, j);
    return out;
}

bool wristOrClear(int singularityType) {
    return singularityType == ChainIKSolverPos_UR::kNoSingularity ||
           singularityType == ChainIKSolverPos_UR::kWrist;
}

}  // namespace

Solver6::Solver6(const Chain& chain, const double& step)
    : RobotSolver(step),
      fkPos(new ChainFKSolverPos(chain, step)),
      fkVel(new ChainFKSolverVel(chain, step)),
      fkAcc(new ChainFKSolverAcc(chain, step)),
      ikClosed(new ChainIKSolverPos_UR(chain, step)),
      ikVel(new ChainIKSolverVel(chain, step)),
      ikAcc(new ChainIKSolverAcc(chain, step)),
      dynamics(new ChainDySolver(chain, step)),
      ikDls(new ChainIKSolverPos_DLS(chain, step)),
      jacSolver(new ChainJacSolver(chain, step)),
      jacDotSolver(new ChainJacDotSolver(chain, step)),
      solverType(0) {
    errorText.reserve(kErrorTextCapacity);
}

Solver6::~Solver6() = default;

int Solver6::record(const SolverI& solver, const std::string& prefix) {
    errorCode = solver.getError();
    errorText.assign(prefix);
    errorText.append(solver.strError());
    return errorCode;
}

Vector6 Solver6::toolPoseSI() const { return cartSI(getToolCoordinate()); }

int Solver6::getSingularityType() const { return ikClosed->getSingularityType(); }

void Solver6::setSingularParameter(const mbl::Vector2& shoulder, const mbl::Vector2& elbow,
                                   const mbl::Vector2& wrist) {
    for (int k = 0; k < 2; ++k) {
        ChainIKSolverPos_UR::shoulder_singular_lim[k].store(shoulder[k] * 1000.0);
        ChainIKSolverPos_UR::elbow_singular_lim[k].store(elbow[k] * mbl::rad2deg);
        ChainIKSolverPos_UR::wrist_singular_lim[k].store(wrist[k] * mbl::rad2deg);
    }
}

// ---- forward kinematics ----

int Solver6::fk(const Vector6& q, Vector6& pose) {
    Vector6 si;
    fkPos->JntToCart(jointsSI(q), si, -1);
    pose = cartPlain(si);
    return record(*fkPos, kinematicsPrefix);
}

int Solver6::fk_standard_unit(const Vector6& q, Vector6& pose) {
    fkPos->JntToCart(joints(q), pose, -1);
    return record(*fkPos, kinematicsPrefix);
}

int Solver6::fkvelo(const Vector6& q, const Vector6& qd, Vector6& vel) {
    Vector6 si;
    fkVel->JntToCart(jointsSI(q), jointsSI(qd), si);
    vel = cartPlain(si);
    return record(*fkVel, kinematicsPrefix);
}

int Solver6::fkvelo_standard_unit(const Vector6& q, const Vector6& qd, Vector6& vel) {
    fkVel->JntToCart(joints(q), joints(qd), vel);
    return record(*fkVel, kinematicsPrefix);
}

int Solver6::fkvelo_Euler(const Vector6& q, const Vector6& qd, Vector6& vel) {
    Vector6 si;
    fkVel->JntToCart_Euler(jointsSI(q), jointsSI(qd), si);
    vel = cartPlain(si);
    return record(*fkVel, kinematicsPrefix);
}

int Solver6::fkvelo_Euler_standard_unit(const Vector6& q, const Vector6& qd, Vector6& vel) {
    fkVel->JntToCart_Euler(joints(q), joints(qd), vel);
    return record(*fkVel, kinematicsPrefix);
}

int Solver6::fkacc(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& acc) {
    Vector6 si;
    fkAcc->JntToCart(jointsSI(q), jointsSI(qd), jointsSI(qdd), si);
    acc = cartPlain(si);
    return record(*fkAcc, kinematicsPrefix);
}

int Solver6::fkacc_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                 Vector6& acc) {
    fkAcc->JntToCart(joints(q), joints(qd), joints(qdd), acc);
    return record(*fkAcc, kinematicsPrefix);
}

int Solver6::fkacc_Euler(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& acc) {
    Vector6 si;
    fkAcc->JntToCart_Euler(jointsSI(q), jointsSI(qd), jointsSI(qdd), si);
    acc = cartPlain(si);
    return record(*fkAcc, kinematicsPrefix);
}

int Solver6::fkacc_Euler(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                         const Vector6& eulerVel, Vector6& acc) {
    Vector6 si;
    fkAcc->JntToCart_Euler(jointsSI(q), jointsSI(qd), jointsSI(qdd), cartSI(eulerVel), si);
    acc = cartPlain(si);
    return record(*fkAcc, kinematicsPrefix);
}

int Solver6::fkacc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                       Vector6& acc) {
    fkAcc->JntToCart_Euler(joints(q), joints(qd), joints(qdd), acc);
    return record(*fkAcc, kinematicsPrefix);
}

// ---- Jacobians ----

int Solver6::jac(const Vector6& q, Matrix6& J) {
    Matrix10 J10;
    jacSolver->JntToJac(jointsSI(q), J10, true);
    J = block6(J10);
    return record(*jacSolver, kinematicsPrefix);
}

int Solver6::jac(const Vector6& q, const Vector6& reference, const Vector6& tool, Matrix6& J) {
    Matrix10 J10;
    jacSolver->JntToJac(jointsSI(q), reference, tool, J10, true);
    J = block6(J10);
    return record(*jacSolver, kinematicsPrefix);
}

int Solver6::jac_standard_unit(const Vector6& q, Matrix6& J) {
    Matrix10 J10;
    jacSolver->JntToJac(joints(q), J10, true);
    J = block6(J10);
    return record(*jacSolver, kinematicsPrefix);
}

int Solver6::jacdot(const Vector6& q, const Vector6& qd, Matrix6& Jdot) {
    Matrix10 J10;
    jacDotSolver->JntToJac(jointsSI(q), jointsSI(qd), J10);
    Jdot = block6(J10);
    return record(*jacDotSolver, kinematicsPrefix);
}

int Solver6::jacdot_standard_unit(const Vector6& q, const Vector6& qd, Matrix6& Jdot) {
    Matrix10 J10;
    jacDotSolver->JntToJac(joints(q), joints(qd), J10);
    Jdot = block6(J10);
    return record(*jacDotSolver, kinematicsPrefix);
}

// ---- position inverse kinematics ----

// The closed form runs on the nominal model; the refinement moves its answer
// onto the calibrated (and possibly compensated) model the arm really has.
int Solver6::ikMain(const Vector10& start, const Vector6& target, bool continuous,
                    bool reportClosedForm, Vector10& result) {
    Vector10 closed;
    result = Vector10{};
    const int closedCode = ikClosed->CartToJnt(start, target, continuous, closed, false, false);
    if (singularityOption) {
        if (wristOrClear(ikClosed->getSingularityType())) {
            ikDls->CartToJnt_wrist(start, closed, target, true, Vector6{}, toolPoseSI(), result);
            return record(*ikDls, kinematicsPrefix);
        }
        result = closed;
        return record(*ikClosed, kinematicsPrefix);
    }
    if (reportClosedForm) {
        ikDls->CartToJnt(closed, target, true, result);
        return record(*ikClosed, kinematicsPrefix);
    }
    if (closedCode != 0) {
        result = closed;
        return record(*ikClosed, kinematicsPrefix);
    }
    ikDls->CartToJnt(closed, target, true, result);
    return record(*ikDls, kinematicsPrefix);
}

int Solver6::ik(const Vector6& qRef, const Vector6& pose, bool continuous, Vector6& q,
                const bool&) {
    Vector10 result;
    const int code = ikMain(jointsSI(qRef), cartSI(pose), continuous, false, result);
    q = jointsDeg(result);
    return code;
}

int Solver6::ik_standard_unit(const Vector6& qRef, const Vector6& pose, bool continuous,
                              Vector6& q, const bool&) {
    Vector10 result;
    const int code = ikMain(joints(qRef), pose, continuous, true, result);
    q = first6(result);
    return code;
}

int Solver6::ik(const Vector6& qRef, const Vector6& pose, bool continuous, Vector6& q,
                const bool& refine, const bool&) {
    const Vector6 target = cartSI(pose);
    Vector10 closed;
    const int closedCode =
        ikClosed->CartToJnt(jointsSI(qRef), target, continuous, closed, false, false);
    if (closedCode != 0 || !refine) {
        q = jointsDeg(closed);
        return record(*ikClosed, kinematicsPrefix);
    }
    Vector10 result;
    ikDls->CartToJnt(closed, target, true, result);
    q = jointsDeg(result);
    return record(*ikDls, kinematicsPrefix);
}

int Solver6::ik_specialspace(const Vector6& qRef, const Vector6& pose, Vector6& q,
                             const int& configuration) {
    const Vector6 target = cartSI(pose);
    Vector10 closed;
    const int closedCode =
        ikClosed->CartToJnt(configuration, jointsSI(qRef), target, closed, false);
    if (closedCode != 0) {
        q = jointsDeg(closed);
        return record(*ikClosed, kinematicsPrefix);
    }
    Vector10 result;
    ikDls->CartToJnt(closed, target, true, result);
    q = jointsDeg(result);
    return record(*ikDls, kinematicsPrefix);
}

int Solver6::ik(const Vector6& qRef, const Vector6& pose, bool, const Vector6& reference,
                const Vector6& tool, const bool freeAxes[6], const bool heldJoints[6],
                Vector6& q) {
    Vector10 result;
    ikDls->CartToJnt(jointsSI(qRef), cartSI(pose), true, reference, tool, freeAxes, heldJoints,
                     result);
    q = jointsDeg(result);
    return record(*ikDls, kinematicsPrefix);
}

// ---- velocity and acceleration inverse kinematics ----

int Solver6::ikvelo(const Vector6& vel, const Vector6& q, Vector6& qd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikvelo_wrist_standard_unit(cartSI(vel), jointsSI(q), out);
    } else {
        ikVel->CartToJnt(cartSI(vel), jointsSI(q), out);
        code = record(*ikVel, kinematicsPrefix);
    }
    qd = jointsDeg(out);
    return code;
}

int Solver6::ikvelo_standard_unit(const Vector6& vel, const Vector6& q, Vector6& qd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikvelo_wrist_standard_unit(vel, joints(q), out);
    } else {
        ikVel->CartToJnt(vel, joints(q), out);
        code = record(*ikVel, kinematicsPrefix);
    }
    qd = first6(out);
    return code;
}

int Solver6::ikvelo_Euler(const Vector6& vel, const Vector6& q, Vector6& qd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikvelo_wrist_Euler_standard_unit(cartSI(vel), jointsSI(q), out);
    } else {
        ikVel->CartToJnt_Euler(cartSI(vel), jointsSI(q), out);
        code = record(*ikVel, kinematicsPrefix);
    }
    qd = jointsDeg(out);
    return code;
}

int Solver6::ikvelo_Euler(const Vector6& vel, const Vector6& pose, const Vector6& q,
                          Vector6& qd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikvelo_wrist_Euler_standard_unit(cartSI(vel), jointsSI(q), out);
    } else {
        ikVel->CartToJnt_Euler(cartSI(vel), cartSI(pose), jointsSI(q), out);
        code = record(*ikVel, kinematicsPrefix);
    }
    qd = jointsDeg(out);
    return code;
}

int Solver6::ikvelo_Euler_standard_unit(const Vector6& vel, const Vector6& q, Vector6& qd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikvelo_wrist_Euler_standard_unit(vel, joints(q), out);
    } else {
        ikVel->CartToJnt_Euler(vel, joints(q), out);
        code = record(*ikVel, kinematicsPrefix);
    }
    qd = first6(out);
    return code;
}

int Solver6::ikacc(const Vector6& acc, const Vector6& q, const Vector6& qd, Vector6& qdd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikacc_wrist_standard_unit(cartSI(acc), jointsSI(q), jointsSI(qd), out);
    } else {
        ikAcc->CartToJnt(cartSI(acc), jointsSI(q), jointsSI(qd), out);
        code = record(*ikAcc, kinematicsPrefix);
    }
    qdd = jointsDeg(out);
    return code;
}

int Solver6::ikacc_standard_unit(const Vector6& acc, const Vector6& q, const Vector6& qd,
                                 Vector6& qdd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikacc_wrist_standard_unit(acc, joints(q), joints(qd), out);
    } else {
        ikAcc->CartToJnt(acc, joints(q), joints(qd), out);
        code = record(*ikAcc, kinematicsPrefix);
    }
    qdd = first6(out);
    return code;
}

int Solver6::ikacc_Euler(const Vector6& acc, const Vector6& q, const Vector6& qd, Vector6& qdd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikacc_Euler_wrist_standard_unit(cartSI(acc), jointsSI(q), jointsSI(qd), out);
    } else {
        ikAcc->CartToJnt_Euler(cartSI(acc), jointsSI(q), jointsSI(qd), out);
        code = record(*ikAcc, kinematicsPrefix);
    }
    qdd = jointsDeg(out);
    return code;
}

int Solver6::ikacc_Euler_standard_unit(const Vector6& acc, const Vector6& q, const Vector6& qd,
                                       Vector6& qdd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikacc_Euler_wrist_standard_unit(acc, joints(q), joints(qd), out);
    } else {
        ikAcc->CartToJnt_Euler(acc, joints(q), joints(qd), out);
        code = record(*ikAcc, kinematicsPrefix);
    }
    qdd = first6(out);
    return code;
}

// One position step to the predicted pose: the closed form tells whether the
// step stays clear of the shoulder and elbow singularities, the wrist form of
// the refinement then crosses a wrist singularity without a flip of joints 4/6.
int Solver6::wristStep(const Vector10& q, const Vector6& predicted, Vector10& qNext,
                       bool& solved) {
    Vector10 closed;
    ikClosed->CartToJnt(q, predicted, true, closed, false, false);
    if (!wristOrClear(ikClosed->getSingularityType())) {
        solved = false;
        return record(*ikClosed, kinematicsPrefix);
    }
    ikDls->CartToJnt_wrist(q, closed, predicted, true, Vector6{}, toolPoseSI(), qNext);
    solved = true;
    return record(*ikDls, kinematicsPrefix);
}

int Solver6::ikvelo_wrist_Euler_standard_unit(const Vector6& vel, const Vector10& q,
                                              Vector10& qd) {
    Vector6 pose;
    fkPos->JntToCart(q, pose, -1);
    for (int i = 0; i < 6; ++i) pose[i] += vel[i] * dt;
    Vector10 next;
    bool solved = false;
    const int code = wristStep(q, pose, next, solved);
    for (int i = 0; i < 10; ++i) qd[i] = solved ? (next[i] - q[i]) / dt : 0.0;
    return code;
}

int Solver6::ikvelo_wrist_standard_unit(const Vector6& vel, const Vector10& q, Vector10& qd) {
    Vector6 pose;
    fkPos->JntToCart(q, pose, -1);
    Vector6 euler;
    ikVel->GlobalToEuler(vel, pose, euler);
    errorCode = ikvelo_wrist_Euler_standard_unit(euler, q, qd);
    return errorCode;
}

int Solver6::ikacc_Euler_wrist_standard_unit(const Vector6& acc, const Vector10& q,
                                             const Vector10& qd, Vector10& qdd) {
    Vector6 velE;
    fkVel->JntToCart_Euler(q, qd, velE);
    Vector6 pose;
    fkPos->JntToCart(q, pose, -1);
    for (int i = 0; i < 6; ++i) pose[i] += velE[i] * dt + acc[i] * dt * dt / 2.0;
    Vector10 next;
    bool solved = false;
    const int code = wristStep(q, pose, next, solved);
    for (int i = 0; i < 10; ++i) qdd[i] = solved ? ((next[i] - q[i]) / dt - qd[i]) / dt : 0.0;
    return code;
}

int Solver6::ikacc_wrist_standard_unit(const Vector6& acc, const Vector10& q, const Vector10& qd,
                                       Vector10& qdd) {
    Vector6 pose;
    fkPos->JntToCart(q, pose, -1);
    Vector6 step;
    for (int i = 0; i < 6; ++i) step[i] = acc[i] * dt;
    Vector6 change;
    ikVel->GlobalToEuler(step, pose, change);
    Vector6 velE;
    fkVel->JntToCart_Euler(q, qd, velE);
    for (int i = 0; i < 6; ++i) pose[i] += velE[i] * dt + change[i] * dt / 2.0;
    Vector10 next;
    bool solved = false;
    const int code = wristStep(q, pose, next, solved);
    for (int i = 0; i < 10; ++i) qdd[i] = solved ? ((next[i] - q[i]) / dt - qd[i]) / dt : 0.0;
    return code;
}

// ---- queries ----

int Solver6::checkSingular(const Vector6& q) {
    Vector6 rad;
    for (int i = 0; i < 6; ++i) rad[i] = q[i] * mbl::deg2rad;
    return checkSingular_SU(rad);
}

int Solver6::checkSingular_SU(const Vector6& q) {
    if (singularityOption && wristOrClear(ikClosed->getSingularityType())) return 0;
    return ikClosed->isSingularity(joints(q));
}

int Solver6::check_Target_Type(const Vector6& qRef, const Vector6& pose, bool continuous,
                               Vector6& q) {
    Vector10 closed;
    const int type = ikClosed->checkTargetType(jointsSI(qRef), cartSI(pose), continuous, closed,
                                               false);
    q = type == 2 ? qRef : jointsDeg(closed);
    return type;
}

int Solver6::check_Target_Type_standard_unit(const Vector6& qRef, const Vector6& pose,
                                             bool continuous, Vector6& q) {
    Vector10 closed;
    const int type = ikClosed->checkTargetType(joints(qRef), pose, continuous, closed, false);
    q = type == 2 ? qRef : first6(closed);
    return type;
}

int Solver6::cal_jointspace(const Vector6& q, bool& shoulder, bool& elbow, bool& wrist) {
    return ikClosed->CalJointSpace(jointsSI(q), shoulder, elbow, wrist);
}

bool Solver6::checkJointPosWithQnear(const Vector6& a, const Vector6& b) {
    return ikClosed->CalJointSpace(jointsSI(a)) == ikClosed->CalJointSpace(jointsSI(b));
}

bool Solver6::checkJointPosWithQnear_SU(const Vector6& a, const Vector6& b) {
    return ikClosed->CalJointSpace(joints(a)) == ikClosed->CalJointSpace(joints(b));
}

// ---- dynamics ----

int Solver6::idy(const Vector6& q, const Vector6& qd, const Vector6& qdd, const Vector6&,
                 const Vector6& tauAdd, const Vector3& g, Vector6& tau) {
    Vector10 out;
    dynamics->LinkDynamics(jointsSI(q), jointsSI(qd), jointsSI(qdd), g, joints(tauAdd), out);
    tau = first6(out);
    return record(*dynamics, dynamicsPrefix);
}

int Solver6::idy_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                               const Vector6&, const Vector6& tauAdd, const Vector3& g,
                               Vector6& tau) {
    Vector10 out;
    dynamics->LinkDynamics(joints(q), joints(qd), joints(qdd), g, joints(tauAdd), out);
    tau = first6(out);
    return record(*dynamics, dynamicsPrefix);
}

int Solver6::idyChainTorque(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                            const Vector6& jointAcc, const Vector6& tauAdd, Vector3& g,
                            Vector6& tau) {
    Vector10 out;
    dynamics->ChainDynamics(jointsSI(q), jointsSI(qd), jointsSI(qdd), jointsSI(jointAcc),
                            joints(tauAdd), g, out);
    tau = first6(out);
    return 0;
}

int Solver6::idyChainCurrent(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                             const Vector6& jointAcc, const Vector6& tauAdd, Vector3& g,
                             double& sum) {
    Vector6 tau;
    idyChainTorque(q, qd, qdd, jointAcc, tauAdd, g, tau);
    sum = 0.0;
    for (int i = 0; i < 6; ++i) sum += std::fabs(tau[i]);
    return 0;
}

int Solver6::fkdy(const Vector6& q, const Vector6& qd, const Vector6& tau, const Vector3& g,
                  Vector6& qdd) {
    Vector10 out;
    dynamics->fowardDynamics(jointsSI(q), jointsSI(qd), g, joints(tau), out);
    qdd = first6(out);
    return record(*dynamics, dynamicsPrefix);
}

int Solver6::fkdy_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& tau,
                                const Vector3& g, Vector6& qdd) {
    Vector10 out;
    dynamics->fowardDynamics(joints(q), joints(qd), g, joints(tau), out);
    qdd = first6(out);
    return record(*dynamics, dynamicsPrefix);
}

}  // namespace kdl
}  // namespace v
