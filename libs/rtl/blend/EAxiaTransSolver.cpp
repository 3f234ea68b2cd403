/*
 * Converts a Cartesian motion state between tool in user frame and flange in base frame while
 * external axes may carry either frame. Scheme records are copied into slots and turned into
 * kinematic chains with forward solvers; a conversion then evaluates the active slots from the
 * state's external-axis values and passes the motion through the world. With no active scheme the
 * robot solver converts with fixed frames. The moving-frame arithmetic runs in metres, radians and
 * global angular velocity, while states hold mm, degrees and Euler rates. A new cycle time takes
 * effect at the next chain rebuild.
 */
#include "rtl/blend/EAxiaTransSolver.h"

#include <algorithm>

#include "common/CyclePeriods.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Rotation.h"
#include "common/CartesianAxes.h"

namespace v {
namespace rtl {

namespace {

using v::mbl::Frame;
using v::mbl::Matrix3;
using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;

using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
using v::mbl::mm2m;
using v::mbl::m2mm;

// Serves poses, velocities and accelerations alike, because the unit factors do not depend on
// time: 250 mm/s becomes 0.25 m/s just as 250 mm becomes 0.25 m.
void toSI(Vector6& v) {
    for (int k = 0; k < kTranslationAxes; ++k) v[k] *= mm2m;
    for (int k = kFirstRotationAxis; k < kCartesianAxes; ++k) v[k] *= v::mbl::deg2rad;
}

void fromSI(Vector6& v) {
    for (int k = 0; k < kTranslationAxes; ++k) v[k] *= m2mm;
    for (int k = kFirstRotationAxis; k < kCartesianAxes; ++k) v[k] *= v::mbl::rad2deg;
}

Vector6 si(Vector6 v) {
    toSI(v);
    return v;
}

Frame frameOf(const Vector6& poseSI) { return Frame::fromCartVector(poseSI, v::mbl::XYZ_FIXED); }

Vector6 poseOf(const Frame& f) { return f.toCartVector(v::mbl::XYZ_FIXED); }

// The pose b, given in frame a, expressed in the frame a itself is given in; the order matters as
// soon as a is rotated.
Frame product(const Frame& a, const Frame& b) { return Frame(a.homogeneous * b.homogeneous); }

Vector3 lin(const Vector6& v) { return Vector3{v[0], v[1], v[2]}; }
Vector3 ang(const Vector6& v) { return Vector3{v[3], v[4], v[5]}; }
Vector6 join(const Vector3& a, const Vector3& b) { return Vector6{a[0], a[1], a[2], b[0], b[1], b[2]}; }

// Motion relative to a frame (rotation R, moving with vF, aF) whose local
// position is pLocal, into the world.
void transMotion(const Matrix3& R, const Vector6& vF, const Vector6& aF, const Vector3& pLocal,
                 const Vector6& vL, const Vector6& aL, Vector6& outVel, Vector6& outAcc) {
    // The lever arm is turned into world axes first, because each cross product below needs both
    // factors in the same axes. Example: a frame turning at 1 rad/s about z with a resting point 1
    // m out on x gives the point 1 m/s along y and, from the double cross product, 1 m/s^2 back
    // towards the frame's origin.
    const Vector3 r = R * pLocal;
    const Vector3 w = ang(vF), al = ang(aF);
    const Vector3 Rv = R * lin(vL), Rw = R * ang(vL);
    const Vector3 v = lin(vF) + Rv + w.cross(r);
    const Vector3 a = lin(aF) + R * lin(aL) + 2.0 * w.cross(Rv) + al.cross(r) + w.cross(w.cross(r));
    const Vector3 alOut = al + R * ang(aL) + w.cross(Rw);
    // Both outputs are written after the last read of the inputs, so an output may be the same
    // object as an input.
    outVel = join(v, w + Rw);
    outAcc = join(a, alOut);
}

// A world motion at pWorld relative to a frame at pFrame (rotation R, moving
// with vF, aF), in the frame's axes.
void transMotionInv(const Matrix3& R, const Vector3& pFrame, const Vector6& vF, const Vector6& aF,
                    const Vector3& pWorld, const Vector6& vW, const Vector6& aW, Vector6& outVel,
                    Vector6& outAcc) {
    // Solves the equations of transMotion for the local motion. The velocities come first, since
    // the Coriolis term of the linear acceleration needs vOut and the angular acceleration needs
    // wOut, each turned back into world axes by R.
    const Matrix3 Rt = R.transpose();
    const Vector3 r = pWorld - pFrame;
    const Vector3 w = ang(vF), al = ang(aF);
    const Vector3 vOut = Rt * (lin(vW) - lin(vF) - w.cross(r));
    const Vector3 wOut = Rt * (ang(vW) - w);
    const Vector3 aOut =
        Rt * (lin(aW) - lin(aF) - al.cross(r) - w.cross(w.cross(r)) - 2.0 * w.cross(R * vOut));
    const Vector3 alOut = Rt * (ang(aW) - al - w.cross(R * wOut));
    outVel = join(vOut, wOut);
    outAcc = join(aOut, alOut);
}

// Takes just the Cartesian part; the external-axis values stay in the state, where schemeFrames
// reads them in mm and degrees.
void readCartesian(const v::tpl::StateNew& s, Vector6& pose, Vector6& vel, Vector6& acc) {
    for (int k = 0; k < kCartesianAxes; ++k) {
        pose[k] = s.q[k];
        vel[k] = s.v[k];
        acc[k] = s.a[k];
    }
}

void writeCartesian(const Vector6& pose, const Vector6& vel, const Vector6& acc, v::tpl::StateNew& s) {
    for (int k = 0; k < kCartesianAxes; ++k) {
        s.q[k] = pose[k];
        s.v[k] = vel[k];
        s.a[k] = acc[k];
    }
}

}  // namespace

// The chain objects are created here and later emptied and refilled in place, not replaced,
// because the solvers are constructed on them. The robot solver is borrowed; the frame solver is
// owned.
EAxiaTransSolver::EAxiaTransSolver(v::kdl::RobotSolver* robotSolver)
    : cycleTime(v::common::kArmCycle), solver(robotSolver), frameSolver(new v::kdl::SolverI(v::common::kArmCycle)) {
    for (int i = 0; i < kSchemeSlots; ++i) {
        chains[i] = std::make_shared<v::kdl::Chain>();
        // The chain grows its segment list on the first additions only:
        // filled to the largest scheme once and emptied, it keeps the room.
        for (int j = 0; j < v::tpl::kSchemeAxes; ++j) chains[i]->addSegment(v::kdl::Segment());
        chains[i]->clearSegment();
        // Room reserved up front, so that copying in a scheme name within this capacity need not
        // grow the string.
        schemes[i].name.reserve(kNameCapacity);
    }
    makeSolvers();
}

// Allocates, and destroys the solvers it replaces, so the fk pointers to them must be dropped
// first. After construction it runs again only from rebuiltEAxisChain, and there only when the
// cycle time has changed.
void EAxiaTransSolver::makeSolvers() {
    for (int i = 0; i < kSchemeSlots; ++i) {
        ownPos[i].reset(new v::kdl::ChainFKSolverPos(*chains[i], cycleTime));
        ownVel[i].reset(new v::kdl::ChainFKSolverVel(*chains[i], cycleTime));
        ownAcc[i].reset(new v::kdl::ChainFKSolverAcc(*chains[i], cycleTime));
    }
    // Remembers the cycle the solvers were built with; rebuiltEAxisChain compares against it to
    // decide whether they must be built anew.
    solverCycle = cycleTime;
}

EAxiaTransSolver::~EAxiaTransSolver() = default;

// Dropping the fk pointers deletes nothing, as they own nothing: the solvers stay in ownPos,
// ownVel and ownAcc. An empty fk pointer makes schemeFrames skip the slot until the next rebuild
// wires it again.
void EAxiaTransSolver::reset() {
    for (int i = 0; i < kSchemeSlots; ++i) {
        schemes[i].clear();
        chains[i]->clearSegment();
        fkPos[i].reset();
        fkVel[i].reset();
        fkAcc[i].reset();
    }
}

// Only stores the value. The chain solvers keep their old cycle until rebuiltEAxisChain runs,
// directly or through setEaxisSchemeParam.
void EAxiaTransSolver::setCycleTime(const double& cycle) { cycleTime = cycle; }

// A non-null params must point to kSchemeSlots records, since each slot reads its own. Null clears
// every slot, and a record with dof 0 leaves its slot cleared whatever else it holds.
void EAxiaTransSolver::setEaxisSchemeParam(const v::tpl::EAxisSchemeParams* params) {
    for (int i = 0; i < kSchemeSlots; ++i) {
        schemes[i].clear();
        if (params != nullptr && params[i].dof != 0) schemes[i] = params[i];
    }
    rebuiltEAxisChain();
}

void EAxiaTransSolver::rebuiltEAxisChain() {
    // An exact comparison is enough, because solverCycle is a plain copy of cycleTime. In the
    // usual case of an unchanged cycle the solvers are kept and just the chains are refilled.
    if (cycleTime != solverCycle) {
        // Slots still wired must not see the old solvers go.
        for (int i = 0; i < kSchemeSlots; ++i) {
            fkPos[i].reset();
            fkVel[i].reset();
            fkAcc[i].reset();
        }
        makeSolvers();
    }
    for (int i = 0; i < kSchemeSlots; ++i) {
        const v::tpl::EAxisSchemeParams& s = schemes[i];
        v::kdl::Chain& chain = *chains[i];
        chain.clearSegment();
        // Keeps the indices into axes and dh inside their kSchemeAxes entries; a negative dof
        // counts as 0. schemeFrames clamps the same way, so the joint count it passes matches the
        // segments added here.
        const int dof = std::min(std::max(s.dof, 0), v::tpl::kSchemeAxes);
        for (int j = 0; j < dof; ++j) {
            const v::tpl::EAxisSchemeAxis& axis = s.axes[j];
            // Type 0 is a sliding axis and any other value a turning one. schemeFrames picks mm or
            // degrees by the same test, so the two must change together.
            const v::kdl::Joint joint(
                axis.axisType == 0 ? v::kdl::Joint::Prismatic : v::kdl::Joint::Revolute,
                axis.positionLimit[0], axis.positionLimit[1], v::kdl::JointDyParam::Zero());
            const v::mbl::Vector4 dh{s.dh[j][0], s.dh[j][1], s.dh[j][2], s.dh[j][3]};
            // The chain serves position, velocity and acceleration here, so its dynamic parameters
            // are left at zero.
            chain.addSegment(v::kdl::Segment(dh, dh, v::kdl::Segment::DHModified, joint,
                                             v::kdl::LinkDyParam::Zero(), 0.0, 0.0));
        }
        // Pointers that own nothing: the solvers stay with this object.
        fkPos[i] = std::shared_ptr<v::kdl::ChainFKSolverPos>(std::shared_ptr<void>(), ownPos[i].get());
        fkVel[i] = std::shared_ptr<v::kdl::ChainFKSolverVel>(std::shared_ptr<void>(), ownVel[i].get());
        fkAcc[i] = std::shared_ptr<v::kdl::ChainFKSolverAcc>(std::shared_ptr<void>(), ownAcc[i].get());
    }
}

// Looks at the active flags alone, not at whether a slot has been rebuilt. It chooses between the
// robot solver's fixed-frame conversion and the moving-frame path of both conversions.
bool EAxiaTransSolver::anySchemeActive() const {
    for (const auto& s : schemes)
        if (s.active != 0) return true;
    return false;
}

// Starts with both frames at rest where the caller puts them, then lets the schemes carry them. In
// slot order, the first serial scheme carries the base and the first independent one with axes
// carries the user frame, provided both flags are set; later schemes of the same kind change
// nothing.
void EAxiaTransSolver::schemeFrames(bool isEAxisUser, bool moveUserFrame, const Vector6& user,
                                    const Vector6& base, const v::tpl::StateNew& state,
                                    MovingFrame& U, MovingFrame& B) {
    U = MovingFrame{frameOf(si(user)), Vector6(), Vector6()};
    B = MovingFrame{frameOf(si(base)), Vector6(), Vector6()};
    bool baseCarried = false;
    bool userCarried = false;
    for (int i = 0; i < kSchemeSlots; ++i) {
        const v::tpl::EAxisSchemeParams& s = schemes[i];
        // Only a rebuilt slot has solvers; an active record copied in any
        // other way is skipped rather than evaluated on a stale chain.
        if (s.active == 0 || !fkPos[i] || !fkVel[i] || !fkAcc[i]) continue;
        const int dof = std::min(std::max(s.dof, 0), v::tpl::kSchemeAxes);
        Vector10 q, qd, qdd;
        for (int j = 0; j < dof; ++j) {
            const double unit = s.axes[j].axisType == 0 ? mm2m : v::mbl::deg2rad;
            // The state keeps the external axes of all slots in one row, kSchemeAxes per slot:
            // axis 2 of slot 1 is at kSchemeAxes + 2.
            const int k = v::tpl::kSchemeAxes * i + j;
            q[j] = state.q_eaxis[k] * unit;
            qd[j] = state.v_eaxis[k] * unit;
            qdd[j] = state.a_eaxis[k] * unit;
        }
        Frame local;
        fkPos[i]->JntToCart(q, local, dof);
        Vector6 twist, twistDot;
        fkVel[i]->JntToCart(q, qd, twist);
        fkAcc[i]->JntToCart(q, qd, qdd, twistDot);

        Vector6 schemeBase;
        for (int k = 0; k < kCartesianAxes; ++k) schemeBase[k] = s.base[k];
        const Frame S = frameOf(si(schemeBase));
        MovingFrame E{product(S, local), Vector6(), Vector6()};
        // The scheme's base stands still, so its zero motion leaves just the rotation of the chain
        // end's twist and its derivative into world axes.
        transMotion(S.rotation.matrix, Vector6(), Vector6(), local.position, twist, twistDot, E.vel,
                    E.acc);

        if (s.install == v::tpl::EAXIS_INSTALL_SERIAL && !baseCarried) {
            MovingFrame carried{product(E.frame, B.frame), Vector6(), Vector6()};
            // The base is fixed to the chain end, hence the zero local motion. If the end turns at
            // 0.5 rad/s about z and the base sits 2 m away along world x, the base gains 1 m/s
            // along y and 0.5 m/s^2 towards the end.
            transMotion(E.frame.rotation.matrix, E.vel, E.acc, B.frame.position, Vector6(), Vector6(),
                        carried.vel, carried.acc);
            B = carried;
            baseCarried = true;
        } else if (s.install == v::tpl::EAXIS_INSTALL_INDEPENDENT && dof != 0 && isEAxisUser &&
                   moveUserFrame && !userCarried) {
            MovingFrame carried{product(E.frame, U.frame), Vector6(), Vector6()};
            transMotion(E.frame.rotation.matrix, E.vel, E.acc, U.frame.position, Vector6(), Vector6(),
                        carried.vel, carried.acc);
            // Replaced only after transMotion has read the old position, which is the user frame's
            // offset from the chain end.
            U = carried;
            userCarried = true;
        }
    }
}

void EAxiaTransSolver::writeFrames(const Vector6& tool, const Vector6& user, const Vector6& base,
                                   v::tpl::StateNew& state) {
    state.tool_frame = tool;
    state.user_frame = user;
    state.base_frame = base;
}

// The member pointer lets both directions share these steps. The frames must be set before the
// call, which works with them, and they are not put back afterwards.
void EAxiaTransSolver::convertWithFixedFrames(SolverConversion convert, const Vector6& tool, const Vector6& user,
                                              const Vector6& base, v::tpl::StateNew& state) {
    Vector6 pose, vel, acc;
    readCartesian(state, pose, vel, acc);
    writeFrames(tool, user, base, state);
    solver->setToolAndUserFrame(tool, user, base);
    (solver->*convert)(pose, vel, acc);
    writeCartesian(pose, vel, acc, state);
}

// With a count of 0 or less, out and the solver stay untouched. With active schemes each tool
// takes a full conversion; otherwise the flange motion is prepared once and shared. The last
// tool's frames are set in the solver, as a conversion tool by tool would leave them.
void EAxiaTransSolver::tcpVelocitiesAtTools(bool isEAxisUser, const Vector6* tools, int count, const Vector6& user,
                                            const Vector6& base, const v::tpl::StateNew& flange, Vector3* out) {
    if (count <= 0) return;
    if (anySchemeActive()) {
        for (int i = 0; i < count; ++i) {
            // A fresh copy for each tool, because the conversion overwrites the state in place and
            // the next tool must start from the flange again.
            v::tpl::StateNew s = flange;
            calStateFlangeBaseToUserTool(isEAxisUser, true, tools[i], user, base, s);
            out[i] = Vector3{s.v[0], s.v[1], s.v[2]};
        }
        return;
    }
    // The fixed frames: the flange motion does not depend on the tool, and
    // the TCP's linear velocity only on the tool's position.
    solver->setToolAndUserFrame(tools[count - 1], user, base);
    Vector6 pose, vel, acc;
    readCartesian(flange, pose, vel, acc);
    v::kdl::RobotSolver::toStandardUnit(pose);
    v::kdl::RobotSolver::toStandardUnit(vel);
    v::kdl::RobotSolver::FlangeMotion motion;
    // This part is the same for all tools, so it stays outside the loop; the acceleration read
    // above plays no part in a velocity.
    solver->prepareFlangeVelocity_standard_unit(pose, vel, motion);
    for (int i = 0; i < count; ++i) {
        Vector6 t = tools[i];
        v::kdl::RobotSolver::toStandardUnit(t);
        Vector6 v;
        const Vector3 tcp = solver->flangeMotionTcpVelocity_standard_unit(motion, Vector3{t[0], t[1], t[2]});
        for (int k = 0; k < kTranslationAxes; ++k) v[k] = tcp[k];
        // The unit change of the mm-and-degree forms, to the bit.
        v::kdl::RobotSolver::fromStandardUnit(v);
        out[i] = Vector3{v[0], v[1], v[2]};
    }
}

// Hands back the frames as the external axes have carried them, in mm and degrees. They are
// results: passing them in again as user and base would apply the axes a second time.
void EAxiaTransSolver::writeSchemeFrames(const Vector6& tool, const MovingFrame& U, const MovingFrame& B,
                                         v::tpl::StateNew& state) {
    Vector6 userOut = poseOf(U.frame), baseOut = poseOf(B.frame);
    fromSI(userOut);
    fromSI(baseOut);
    writeFrames(tool, userOut, baseOut, state);
}

// Takes its arguments by value because the unit change works in place. The acceleration conversion
// needs the Euler rates as well as the pose, so vel must still hold rates, not global velocity;
// the result goes to m.vel.
EAxiaTransSolver::MovingFrame EAxiaTransSolver::globalMotion(Vector6 pose, Vector6 vel, Vector6 acc) const {
    toSI(pose);
    toSI(vel);
    toSI(acc);
    MovingFrame m{frameOf(pose), Vector6(), Vector6()};
    frameSolver->EulerAccToGlobalAcc(acc, vel, pose, m.acc);
    frameSolver->EulerToGlobal(vel, pose, m.vel);
    return m;
}

// The pose comes first, as both conversions depend on its angles, and the change to mm and degrees
// comes last, since the conversions work on radians.
void EAxiaTransSolver::eulerMotion(const MovingFrame& m, Vector6& pose, Vector6& vel, Vector6& acc) const {
    pose = poseOf(m.frame);
    frameSolver->GlobalToEuler(m.vel, pose, vel);
    frameSolver->GlobalAccToEulerAcc(m.acc, m.vel, pose, acc);
    fromSI(pose);
    fromSI(vel);
    fromSI(acc);
}

// Takes the tool off, lifts the flange from the user frame into the world and expresses it in the
// base. With active schemes the solver is left with this tool and zero user and base frames, so
// its next user cannot count on earlier ones.
void EAxiaTransSolver::calStateUserToolToFlangeBase(const bool& isEAxisUser,
                                                    const bool& moveUserFrame, const Vector6& tool,
                                                    const Vector6& user, const Vector6& base,
                                                    v::tpl::StateNew& state) {
    if (!anySchemeActive()) {
        convertWithFixedFrames(&v::kdl::RobotSolver::userToolToFlangeBaseFrame_Euler, tool, user, base, state);
        return;
    }
    Vector6 pose, vel, acc;
    readCartesian(state, pose, vel, acc);
    MovingFrame U, B;
    schemeFrames(isEAxisUser, moveUserFrame, user, base, state, U, B);
    writeSchemeFrames(tool, U, B, state);

    // Without the frames the solver only takes the tool off: the flange
    // relative to the user frame.
    solver->setToolAndUserFrame(tool, Vector6(), Vector6());
    solver->userToolToFlangeBaseFrame_Euler(pose, vel, acc);
    const MovingFrame X = globalMotion(pose, vel, acc);

    // The flange in the world, the one place where the user side and the base side meet; its
    // motion includes that of the user frame.
    const Frame W = product(U.frame, X.frame);
    Vector6 vW, aW;
    transMotion(U.frame.rotation.matrix, U.vel, U.acc, X.frame.position, X.vel, X.acc, vW, aW);

    // Unrotated example along x: user frame at 1.0 m and flange at 0.3 m in it give 1.3 m in the
    // world, and with the base at 0.2 m the result is 1.1 m. If the base moves at 0.1 m/s while
    // the flange stands still in the world, the flange gets -0.1 m/s here.
    MovingFrame Y{product(B.frame.Inverse(), W), Vector6(), Vector6()};
    transMotionInv(B.frame.rotation.matrix, B.frame.position, B.vel, B.acc, W.position, vW, aW, Y.vel, Y.acc);
    eulerMotion(Y, pose, vel, acc);
    writeCartesian(pose, vel, acc, state);
}

// Runs the steps of calStateUserToolToFlangeBase backwards: base to world, world to user frame,
// and the tool last. It leaves the solver's frames in the same condition.
void EAxiaTransSolver::calStateFlangeBaseToUserTool(const bool& isEAxisUser,
                                                    const bool& moveUserFrame, const Vector6& tool,
                                                    const Vector6& user, const Vector6& base,
                                                    v::tpl::StateNew& state) {
    if (!anySchemeActive()) {
        convertWithFixedFrames(&v::kdl::RobotSolver::flangeBaseToUserToolFrame_Euler, tool, user, base, state);
        return;
    }
    Vector6 pose, vel, acc;
    readCartesian(state, pose, vel, acc);
    MovingFrame U, B;
    schemeFrames(isEAxisUser, moveUserFrame, user, base, state, U, B);
    writeSchemeFrames(tool, U, B, state);

    const MovingFrame Y = globalMotion(pose, vel, acc);

    const Frame W = product(B.frame, Y.frame);
    Vector6 vW, aW;
    transMotion(B.frame.rotation.matrix, B.vel, B.acc, Y.frame.position, Y.vel, Y.acc, vW, aW);

    // The numbers of the other direction return: 1.1 m in a base at 0.2 m is 1.3 m in the world,
    // and 0.3 m in a user frame at 1.0 m.
    MovingFrame X{product(U.frame.Inverse(), W), Vector6(), Vector6()};
    transMotionInv(U.frame.rotation.matrix, U.frame.position, U.vel, U.acc, W.position, vW, aW, X.vel, X.acc);
    // Back to mm, degrees and Euler rates before the tool is added, because the solver's Euler
    // form takes the motion in those units.
    eulerMotion(X, pose, vel, acc);
    // The flange relative to the user frame; the solver adds the tool.
    solver->setToolAndUserFrame(tool, Vector6(), Vector6());
    solver->flangeBaseToUserToolFrame_Euler(pose, vel, acc);
    writeCartesian(pose, vel, acc, state);
}

// Unlike the state conversions it changes no units: poses are in metres and radians, and angular
// parts are global velocities, not Euler rates. Of localPose only the position counts.
void EAxiaTransSolver::calVelAccStateTrans(const Vector6& framePose, const Vector6& frameVel,
                                           const Vector6& frameAcc, const Vector6& localPose,
                                           const Vector6& localVel, const Vector6& localAcc,
                                           Vector6& outVel, Vector6& outAcc) const {
    const Matrix3 R = frameOf(framePose).rotation.matrix;
    transMotion(R, frameVel, frameAcc, lin(localPose), localVel, localAcc, outVel, outAcc);
}

// The inverse of calVelAccStateTrans under the same conventions, except that it needs the frame's
// position too, because the lever arm is the difference of two world positions. The orientation in
// worldPose is not read.
void EAxiaTransSolver::calVelAccStateTransInv(const Vector6& framePose, const Vector6& frameVel,
                                              const Vector6& frameAcc, const Vector6& worldPose,
                                              const Vector6& worldVel, const Vector6& worldAcc,
                                              Vector6& outVel, Vector6& outAcc) const {
    const Matrix3 R = frameOf(framePose).rotation.matrix;
    transMotionInv(R, lin(framePose), frameVel, frameAcc, lin(worldPose), worldVel, worldAcc, outVel,
                   outAcc);
}

}  // namespace rtl
}  // namespace v
