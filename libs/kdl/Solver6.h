#pragma once
// Six-axis robot solver: forward and inverse kinematics at position,
// velocity and acceleration level, Jacobians, singularity, target and
// configuration queries, and dynamics, over the chain solvers it owns.
// Plain forms take and give mm and deg; _standard_unit / _SU forms m and rad.
// Jacobians are always in SI units. Not for use by two threads at once.
#include <memory>

#include "kdl/Chain.h"
#include "kdl/ChainDySolver.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/ChainIkSolverPos_DLS.h"
#include "kdl/ChainIkSolverPos_UR.h"
#include "kdl/ChainIkSolverVel.h"
#include "kdl/ChainJacDotSolver.h"
#include "kdl/ChainJacSolver.h"
#include "kdl/RobotSolver.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {

class Solver6 : public RobotSolver {
public:
    // The chain must outlive the solver; its later changes are seen by the next call.
    Solver6(const Chain& chain, const double& dt);
    ~Solver6() override;
    Solver6(const Solver6&) = delete;
    Solver6& operator=(const Solver6&) = delete;

    // The argument-less interface forms stay reachable next to the overloads below.
    using RobotSolver::checkSingular;
    using RobotSolver::checkSingular_SU;
    using RobotSolver::fk;
    using RobotSolver::fk_standard_unit;
    using RobotSolver::fkacc;
    using RobotSolver::fkacc_standard_unit;
    using RobotSolver::fkvelo;
    using RobotSolver::fkvelo_standard_unit;
    using RobotSolver::idy;
    using RobotSolver::idy_standard_unit;
    using RobotSolver::ik;
    using RobotSolver::ik_standard_unit;
    using RobotSolver::ikacc;
    using RobotSolver::ikacc_standard_unit;
    using RobotSolver::ikvelo;
    using RobotSolver::ikvelo_standard_unit;

    int getSolverType() override { return solverType; }
    // 0 none, 1 shoulder, 2 elbow, 3 wrist, 4 out of workspace (last main-form solution).
    int getSingularityType() const;
    // [stop, warning]: shoulder in m, elbow and wrist in rad. Process-wide.
    static void setSingularParameter(const mbl::Vector2& shoulder,
                                     const mbl::Vector2& elbow,
                                     const mbl::Vector2& wrist);

    // Forward kinematics of the flange.
    int fk(const Vector6& q, Vector6& pose);
    int fk_standard_unit(const Vector6& q, Vector6& pose);
    int fkvelo(const Vector6& q, const Vector6& qd, Vector6& vel);
    int fkvelo_standard_unit(const Vector6& q, const Vector6& qd, Vector6& vel);
    int fkvelo_Euler(const Vector6& q, const Vector6& qd, Vector6& vel);
    int fkvelo_Euler_standard_unit(const Vector6& q, const Vector6& qd, Vector6& vel);
    // The same with the pose at q known already (what fk_standard_unit
    // gives): one position pass less.
    int fkvelo_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& pose, Vector6& vel);
    // fk_standard_unit and that form after it, from one pass over the links
    // where the chain allows (the same values, and the velocity's error state).
    int fkPoseVelo_Euler_standard_unit(const Vector6& q, const Vector6& qd, Vector6& pose, Vector6& vel);
    // The same, and the Jacobian that pass took at q when it was the one
    // pass over the links (then `withJacobian` is set; otherwise J is left
    // as it was): jacAndFk at the degrees whose radians are q gives this J
    // and this pose, to the bit.
    int fkPoseVelo_Euler_standard_unit(const Vector6& q, const Vector6& qd, Vector6& pose, Vector6& vel,
                                       Matrix6& J, bool& withJacobian);
    int fkacc(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& acc);
    int fkacc_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& acc);
    int fkacc_Euler(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& acc);
    int fkacc_Euler(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                    const Vector6& eulerVel, Vector6& acc);
    int fkacc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                  Vector6& acc);
    // The same with the Euler velocity at (q, qd) known already (what
    // fkvelo_Euler_standard_unit gives): one velocity pass less.
    int fkacc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                  const Vector6& eulerVel, Vector6& acc);
    // fkPoseVelo_Euler_standard_unit and then the form above with its
    // velocity, in one call: the same pose, velocity, acceleration,
    // Jacobian (J and withJacobian as there) and error state. While the
    // joints a time step back are q itself to the bit (every joint's qd dt
    // rounds away), the one pass at q serves both.
    int fkPoseVeloAcc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& pose,
                                          Vector6& vel, Vector6& acc);
    int fkPoseVeloAcc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& pose,
                                          Vector6& vel, Vector6& acc, Matrix6& J, bool& withJacobian);
    // The same, and the pose's SolverI::pitchYaw, which the pass took the
    // rates at (what prepareFlangeMotion_standard_unit takes with the pose).
    int fkPoseVeloAcc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& pose,
                                          Vector6& vel, Vector6& acc, Matrix6& J, bool& withJacobian,
                                          SolverI::PitchYaw& poseAt);
    // The same, and the motion of `elbow`'s end frame where its chain is
    // the leading links of this one (ChainFKSolverAcc::leadsWith): from
    // this pass, to the bit what elbow's fkPoseVeloAcc_Euler_standard_unit
    // gives (`elbowTaken`; otherwise the elbow outputs are untouched and
    // elbow is to be asked itself). The elbow solver's error state is not
    // touched.
    int fkPoseVeloAcc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& pose,
                                          Vector6& vel, Vector6& acc, Matrix6& J, bool& withJacobian,
                                          SolverI::PitchYaw& poseAt, Solver6& elbow, Vector6& elbowPose,
                                          Vector6& elbowVel, Vector6& elbowAcc, bool& elbowTaken);

    // Jacobians (SI units in every form).
    int jac(const Vector6& q, Matrix6& J);
    // jac and then fk (mm, deg) at one posture, from one pass over the links
    // where the chain allows: the same values and error state.
    int jacAndFk(const Vector6& q, Matrix6& J, Vector6& pose);
    int jac(const Vector6& q, const Vector6& reference, const Vector6& tool, Matrix6& J);
    int jac_standard_unit(const Vector6& q, Matrix6& J);
    int jacdot(const Vector6& q, const Vector6& qd, Matrix6& Jdot);
    int jacdot_standard_unit(const Vector6& q, const Vector6& qd, Matrix6& Jdot);

    // Position inverse kinematics; the last flag of the five- and six-argument
    // forms is not read.
    int ik(const Vector6& qRef, const Vector6& pose, bool continuous, Vector6& q,
           const bool& unused);
    int ik_standard_unit(const Vector6& qRef, const Vector6& pose, bool continuous, Vector6& q,
                         const bool& unused);
    int ik(const Vector6& qRef, const Vector6& pose, bool continuous, Vector6& q,
           const bool& refine, const bool& unused);
    int ik_specialspace(const Vector6& qRef, const Vector6& pose, Vector6& q,
                        const int& configuration);
    int ik(const Vector6& qRef, const Vector6& pose, bool unused, const Vector6& reference, const Vector6& tool,
           const bool freeAxes[common::kCartesianAxes], const bool heldJoints[common::kArmJoints], Vector6& q);

    // Velocity and acceleration inverse kinematics.
    int ikvelo(const Vector6& vel, const Vector6& q, Vector6& qd);
    int ikvelo_standard_unit(const Vector6& vel, const Vector6& q, Vector6& qd);
    int ikvelo_Euler(const Vector6& vel, const Vector6& q, Vector6& qd);
    int ikvelo_Euler(const Vector6& vel, const Vector6& pose, const Vector6& q, Vector6& qd);
    int ikvelo_Euler_standard_unit(const Vector6& vel, const Vector6& q, Vector6& qd);
    int ikacc(const Vector6& acc, const Vector6& q, const Vector6& qd, Vector6& qdd);
    int ikacc_standard_unit(const Vector6& acc, const Vector6& q, const Vector6& qd,
                            Vector6& qdd);
    int ikacc_Euler(const Vector6& acc, const Vector6& q, const Vector6& qd, Vector6& qdd);
    int ikacc_Euler_standard_unit(const Vector6& acc, const Vector6& q, const Vector6& qd,
                                  Vector6& qdd);

    // Through the wrist singularity by one predicted step of dt (SI, chain vectors).
    int ikvelo_wrist_Euler_standard_unit(const Vector6& vel, const Vector10& q, Vector10& qd);
    int ikvelo_wrist_standard_unit(const Vector6& vel, const Vector10& q, Vector10& qd);
    int ikacc_wrist_standard_unit(const Vector6& acc, const Vector10& q, const Vector10& qd,
                                  Vector10& qdd);
    int ikacc_Euler_wrist_standard_unit(const Vector6& acc, const Vector10& q,
                                        const Vector10& qd, Vector10& qdd);

    // Queries; they leave the error state alone.
    // 0 clear, 3 joint limit exceeded, 4 stop zone, 6 warning zone.
    int checkSingular(const Vector6& q);
    int checkSingular_SU(const Vector6& q);
    // 0 reachable and clear, 1 reachable in a warning zone, 2 unreachable or in a stop zone.
    int check_Target_Type(const Vector6& qRef, const Vector6& pose, bool continuous, Vector6& q);
    int check_Target_Type_standard_unit(const Vector6& qRef, const Vector6& pose,
                                        bool continuous, Vector6& q);
    int cal_jointspace(const Vector6& q, bool& shoulder, bool& elbow, bool& wrist);
    bool checkJointPosWithQnear(const Vector6& a, const Vector6& b);
    bool checkJointPosWithQnear_SU(const Vector6& a, const Vector6& b);

    // Dynamics; torques in N m and gravity in m/s^2 in every form. The fourth
    // joint vector of idy is not read.
    int idy(const Vector6& q, const Vector6& qd, const Vector6& qdd, const Vector6& unused,
            const Vector6& tauAdd, const Vector3& g, Vector6& tau);
    int idy_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                          const Vector6& unused, const Vector6& tauAdd, const Vector3& g,
                          Vector6& tau);
    int idyChainTorque(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                       const Vector6& jointAcc, const Vector6& tauAdd, Vector3& g,
                       Vector6& tau) override;
    int idyChainCurrent(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                        const Vector6& jointAcc, const Vector6& tauAdd, Vector3& g,
                        double& sum) override;
    // Joint accelerations in rad/s^2 also in the plain form.
    int fkdy(const Vector6& q, const Vector6& qd, const Vector6& tau, const Vector3& g,
             Vector6& qdd);
    int fkdy_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& tau,
                           const Vector3& g, Vector6& qdd);

private:
    // The operations that exist in both unit systems, written once for both.
    struct Forms;

    // The solver's outcome as this solver's: its code, and errorText as the
    // solver's prefix (the dynamics' or the kinematics') and its text. A
    // solver's text follows from its code alone, so the same solver and code
    // as last time leave errorText as it is. Taken by its own type, so that a
    // final solver's code is read without a virtual call.
    template <class S>
    int record(const S& solver) {
        errorCode = solver.getError();
        // The text is rebuilt seldom: said, so that the usual case runs
        // straight through.
        if (__builtin_expect(&solver != recordedSolver || solver.errorCode() != recordedCode, 0))
            recordText(solver);
        return errorCode;
    }
    void recordText(const SolverI& solver);
    // The prefix and solver text errorText was last built from, and the
    // solver and code it was recorded for.
    const std::string* recordedPrefix = nullptr;
    const std::string* recordedText = nullptr;
    const SolverI* recordedSolver = nullptr;
    int recordedCode = 0;
    Vector6 toolPoseSI() const;
    int ikMain(const Vector10& start, const Vector6& target, bool continuous, bool reportClosedForm,
               Vector10& result);
    int wristStep(const Vector10& q, const Vector6& predicted, Vector10& qNext, bool& solved);
    // The closed form's start and answer where the plain solve calls it
    // alone: kept here, so that a solve clears neither. Only the start's
    // first six joints are ever written, the rest stay zero from
    // construction, and the closed form writes every joint of its answer.
    Vector10 closedStart;
    Vector10 closedAnswer;

    std::unique_ptr<ChainFKSolverPos> fkPos;
    std::unique_ptr<ChainFKSolverVel> fkVel;
    std::unique_ptr<ChainFKSolverAcc> fkAcc;
    std::unique_ptr<ChainIKSolverPos_UR> ikClosed;
    std::unique_ptr<ChainIKSolverVel> ikVel;
    std::unique_ptr<ChainIKSolverAcc> ikAcc;
    std::unique_ptr<ChainDySolver> dynamics;
    std::unique_ptr<ChainIKSolverPos_DLS> ikDls;
    std::unique_ptr<ChainJacSolver> jacSolver;
    std::unique_ptr<ChainJacDotSolver> jacDotSolver;
    int solverType;
};

}  // namespace kdl
}  // namespace v
