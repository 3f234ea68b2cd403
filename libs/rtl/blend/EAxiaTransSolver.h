#pragma once
// Converts a Cartesian motion state (pose, velocity, acceleration) between
// the tool centre point relative to the user frame and the flange relative
// to the robot base, while up to three external-axis schemes move the frames
// involved: a serially installed scheme carries the robot base, an
// independently installed one the user frame. The schemes' axis states come
// from the same state record, so a moving track or positioner counts in
// position, velocity and acceleration.
//
// Interface units: mm, deg (RPY type 0), mm/s and RPY rates in deg/s,
// mm/s^2 and deg/s^2; inside, m and rad with angular rates as vectors.
//
// Owned by one planner, blend segment or fitter and used from its thread
// only. The robot solver is borrowed and must outlive this object; its tool,
// user and base frames are overwritten by every conversion. The chains,
// their capacity and their solvers are created by the constructor for the
// fixed number of scheme slots and axes; setEaxisSchemeParam refills them
// in place, so neither it nor the conversions allocate (a scheme name
// longer than kNameCapacity and a changed cycle time are the exceptions).
#include <cstddef>
#include <memory>

#include "kdl/Chain.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/RobotSolver.h"
#include "kdl/SolverI.h"
#include "mbl/Frame.h"
#include "tpl/segment/EAxisSchemeParams.h"
#include "tpl/segment/StateNew.h"

namespace v {
namespace rtl {

class EAxiaTransSolver {
public:
    // Scheme slots of a move.
    static constexpr int kSchemeSlots = 3;
    // Characters of a scheme name held without allocating.
    static constexpr std::size_t kNameCapacity = 64;

    // The arm's robot solver (not null); only its frame conversions are used.
    explicit EAxiaTransSolver(v::kdl::RobotSolver* robotSolver);
    ~EAxiaTransSolver();
    EAxiaTransSolver(const EAxiaTransSolver&) = delete;
    EAxiaTransSolver& operator=(const EAxiaTransSolver&) = delete;

    // Every slot back to its defaults, chains emptied, chain solvers
    // unwired: the conversions take the fixed-frame path.
    void reset();
    // Takes effect at the next rebuild; a cycle other than the one the
    // solvers were made for makes that rebuild create them anew.
    void setCycleTime(const double& cycle);
    // params points to the first of three consecutive records. A record with
    // dof 0 leaves its slot at the defaults. Rebuilds the chains.
    void setEaxisSchemeParam(const v::tpl::EAxisSchemeParams* params);
    void rebuiltEAxisChain();

    // In place on the first six entries of state.q, v, a; the frames used
    // go into state.tool_frame, user_frame and base_frame. isEAxisUser: the
    // user frame is defined on an external axis; moveUserFrame: this call
    // lets an independent scheme carry it.
    void calStateUserToolToFlangeBase(const bool& isEAxisUser, const bool& moveUserFrame,
                                      const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                      const v::mbl::Vector6& base, v::tpl::StateNew& state);
    void calStateFlangeBaseToUserTool(const bool& isEAxisUser, const bool& moveUserFrame,
                                      const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                      const v::mbl::Vector6& base, v::tpl::StateNew& state);
    // For each of `count` tools, the TCP's linear velocity (the first three
    // of state.v, mm/s) that calStateFlangeBaseToUserTool(isEAxisUser, true,
    // tools[i], user, base, state) gives for state = flange, to the bit; the
    // robot solver is left with the frames of the last tool, as those calls
    // leave it. Without active schemes the flange motion is prepared once
    // and only the velocities are worked out.
    void tcpVelocitiesAtTools(bool isEAxisUser, const v::mbl::Vector6* tools, int count,
                              const v::mbl::Vector6& user, const v::mbl::Vector6& base,
                              const v::tpl::StateNew& flange, v::mbl::Vector3* out);

    // Rigid-body motion, m and rad, angular parts as vectors in world axes:
    // a motion given relative to a moving frame, in the world. The
    // orientation of localPose is not used.
    void calVelAccStateTrans(const v::mbl::Vector6& framePose, const v::mbl::Vector6& frameVel,
                             const v::mbl::Vector6& frameAcc, const v::mbl::Vector6& localPose,
                             const v::mbl::Vector6& localVel, const v::mbl::Vector6& localAcc,
                             v::mbl::Vector6& outVel, v::mbl::Vector6& outAcc) const;
    // A world motion relative to a moving frame, in the frame's axes.
    void calVelAccStateTransInv(const v::mbl::Vector6& framePose, const v::mbl::Vector6& frameVel,
                                const v::mbl::Vector6& frameAcc, const v::mbl::Vector6& worldPose,
                                const v::mbl::Vector6& worldVel, const v::mbl::Vector6& worldAcc,
                                v::mbl::Vector6& outVel, v::mbl::Vector6& outAcc) const;

    double cycleTime;
    // Borrowed.
    v::kdl::RobotSolver* solver;
    // Euler-form and global-form rate conversions.
    std::unique_ptr<v::kdl::SolverI> frameSolver;
    v::tpl::EAxisSchemeParams schemes[kSchemeSlots];
    std::shared_ptr<v::kdl::Chain> chains[kSchemeSlots];
    // The solvers of a rebuilt slot, null for a slot not rebuilt since the
    // last reset. They point into this object's own solver set (they share
    // no ownership): valid only while this object lives.
    std::shared_ptr<v::kdl::ChainFKSolverPos> fkPos[kSchemeSlots];
    std::shared_ptr<v::kdl::ChainFKSolverVel> fkVel[kSchemeSlots];
    std::shared_ptr<v::kdl::ChainFKSolverAcc> fkAcc[kSchemeSlots];

private:
    // Creates the solvers of every slot for cycleTime.
    void makeSolvers();

    // The solvers every slot is wired to, over chains[i]; made for
    // solverCycle.
    std::unique_ptr<v::kdl::ChainFKSolverPos> ownPos[kSchemeSlots];
    std::unique_ptr<v::kdl::ChainFKSolverVel> ownVel[kSchemeSlots];
    std::unique_ptr<v::kdl::ChainFKSolverAcc> ownAcc[kSchemeSlots];
    double solverCycle = 0.0;

    // A frame in the world with its motion (m, rad, global form).
    struct MovingFrame {
        v::mbl::Frame frame;
        v::mbl::Vector6 vel;
        v::mbl::Vector6 acc;
    };

    bool anySchemeActive() const;
    // The user frame U and the robot base B as the active schemes carry
    // them, from user and base in mm and deg.
    void schemeFrames(bool isEAxisUser, bool moveUserFrame, const v::mbl::Vector6& user,
                      const v::mbl::Vector6& base, const v::tpl::StateNew& state, MovingFrame& U,
                      MovingFrame& B);
    static void writeFrames(const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                            const v::mbl::Vector6& base, v::tpl::StateNew& state);
    // One of the solver's pose, velocity and acceleration conversions.
    using SolverConversion = void (v::kdl::RobotSolver::*)(v::mbl::Vector6&, v::mbl::Vector6&, v::mbl::Vector6&);
    // The state's Cartesian values converted with the fixed frames alone,
    // which are also written as its frames: no scheme carries them.
    void convertWithFixedFrames(SolverConversion convert, const v::mbl::Vector6& tool, const v::mbl::Vector6& user,
                                const v::mbl::Vector6& base, v::tpl::StateNew& state);
    // writeFrames with the scheme-carried U and B, back in mm and deg.
    static void writeSchemeFrames(const v::mbl::Vector6& tool, const MovingFrame& U,
                                  const MovingFrame& B, v::tpl::StateNew& state);
    // A pose with its Euler-rate motion (mm, deg) as a frame with global
    // motion (m, rad), and back.
    MovingFrame globalMotion(v::mbl::Vector6 pose, v::mbl::Vector6 vel, v::mbl::Vector6 acc) const;
    void eulerMotion(const MovingFrame& m, v::mbl::Vector6& pose, v::mbl::Vector6& vel,
                     v::mbl::Vector6& acc) const;
};

}  // namespace rtl
}  // namespace v
