/*
 * Runs a six-joint arm's kinematics and dynamics by handing each request to a dedicated chain
 * solver. The caller's six-vectors are widened to the solvers' ten-entry vectors, converted to SI
 * where the call takes mm and degrees, and the result is converted back. Forms holds these steps
 * once as templates, and the Plain or SI policy picks the units. The solver that answers is
 * usually passed to record, whose value the call returns, so the stored text and code belong to
 * the latest recorded solver. Position inverse kinematics chains two solvers, a closed form and
 * then an iterative refinement, and the wrist forms build velocities and accelerations from one
 * such position step.
 */
#include "kdl/Solver6.h"

#include <cmath>

#include "kdl/LinkMath.h"
#include "mbl/Constants.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {

namespace {

using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;

// Longest text: the prefix plus "Encounter singularity"; kept below this so
// that recording a result never reallocates.
constexpr std::size_t kErrorTextCapacity = 64;

// Writes the first kArmJoints entries; the rest stay as Vector10's constructor leaves them. Degree
// rates and accelerations go through the same factor, since the time unit is seconds on both
// sides: 180 deg/s becomes pi rad/s.
Vector10 jointsSI(const Vector6& deg) {
    Vector10 q;
    for (int i = 0; i < kArmJoints; ++i) q[i] = deg[i] * mbl::deg2rad;
    return q;
}

// Into a vector of the solver's own, which the caller's never overlaps: said,
// so that the copy need not test it.
void jointsSI(const Vector6& deg, Vector10& __restrict q) {
    // Entries past kArmJoints keep what q held before the call, which matters because the
    // destination is reused between calls.
    for (int i = 0; i < kArmJoints; ++i) q[i] = deg[i] * mbl::deg2rad;
}

// Widens without scaling, so it serves SI joint values and also torques, which have the same unit
// in both interfaces.
Vector10 joints(const Vector6& si) {
    Vector10 q;
    for (int i = 0; i < kArmJoints; ++i) q[i] = si[i];
    return q;
}

// The solver's vector into the caller's, which never overlap.
void jointsDeg(const Vector10& rad, Vector6& __restrict q) {
    for (int i = 0; i < kArmJoints; ++i) q[i] = rad[i] * mbl::rad2deg;
}

// By-value form for callers that need a temporary; the conversion itself stays in the overload
// above.
Vector6 jointsDeg(const Vector10& rad) {
    Vector6 q;
    jointsDeg(rad, q);
    return q;
}

// Drops the entries past the arm's joints without scaling. It is the way back for SI joint values,
// torques and the accelerations of fkdy.
Vector6 first6(const Vector10& v) {
    Vector6 q;
    for (int i = 0; i < kArmJoints; ++i) q[i] = v[i];
    return q;
}

// Millimetres to metres for the translation, degrees to radians for the rotation. [500, 0, 300,
// 180, 0, 90] becomes [0.5, 0, 0.3, pi, 0, pi/2]. Velocities and accelerations use it too, as the
// factors do not involve time.
Vector6 cartSI(const Vector6& plain) {
    Vector6 c;
    for (int i = 0; i < kTranslationAxes; ++i) c[i] = plain[i] * 0.001;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) c[i] = plain[i] * mbl::deg2rad;
    return c;
}

// Exact counterpart of cartSI: 0.5 m becomes 500 mm and pi/2 rad becomes 90 degrees. A factor
// changed in one has to change in the other.
Vector6 cartPlain(const Vector6& si) {
    Vector6 c;
    for (int i = 0; i < kTranslationAxes; ++i) c[i] = si[i] * 1000.0;
    for (int i = kFirstRotationAxis; i < kCartesianAxes; ++i) c[i] = si[i] * mbl::rad2deg;
    return c;
}

// Takes the top-left block: rows are Cartesian axes, columns are the arm's joints. Columns past
// the last arm joint are dropped.
Matrix6 block6(const Matrix10& m) {
    Matrix6 out;
    for (int i = 0; i < kCartesianAxes; ++i)
        for (int j = 0; j < kArmJoints; ++j) out(i, j) = m(i, j);
    return out;
}

// [x, y, z, rx, ry, rz] (RPY type 0) as the frame both position solvers build from it.
mbl::Frame targetFrame(const Vector6& pose) { return detail::rpyFrame(pose); }

// True for the two outcomes in which the wrist form of the refinement may run. Any other type,
// such as a shoulder or elbow singularity, makes the callers stop at the closed form.
bool wristOrClear(int singularityType) {
    return singularityType == ChainIKSolverPos_UR::kNoSingularity ||
           singularityType == ChainIKSolverPos_UR::kWrist;
}

// Unit handling of the two interfaces: in() turns a caller's vector into the
// chain solvers' SI units, out() turns a result back.
struct Plain {
    static Vector10 jointsIn(const Vector6& v) { return jointsSI(v); }
    static Vector6 jointsOut(const Vector10& v) { return jointsDeg(v); }
    static Vector6 cartIn(const Vector6& v) { return cartSI(v); }
    static Vector6 cartOut(const Vector6& v) { return cartPlain(v); }
};

// Same four names as Plain, so that a template in Forms compiles with either. Only the vector
// length changes here, never a value.
struct SI {
    static Vector10 jointsIn(const Vector6& v) { return joints(v); }
    static Vector6 jointsOut(const Vector10& v) { return first6(v); }
    static Vector6 cartIn(const Vector6& v) { return v; }
    static Vector6 cartOut(const Vector6& v) { return v; }
};

}  // namespace

// Being nested in Solver6, these functions may use its private solvers. Each takes the Solver6
// explicitly as s, and U decides the units at compile time, so a pair of public calls cannot drift
// apart in anything but the conversion.
struct Solver6::Forms {
    // The pose is converted and written before the outcome is recorded, whatever that outcome is.
    // A caller therefore has to look at the returned code before using pose.
    template <class U>
    static int fk(Solver6& s, const Vector6& q, Vector6& pose) {
        Vector6 si;
        s.fkPos->JntToCart(U::jointsIn(q), si, -1);
        pose = U::cartOut(si);
        return s.record(*s.fkPos);
    }

    // The euler flag chooses between rates of the RPY angles and the solver's plain Cartesian
    // velocity. The three translations and three rotations are scaled alike in both cases, so one
    // cartOut serves both.
    template <class U>
    static int fkvelo(Solver6& s, const Vector6& q, const Vector6& qd, Vector6& vel, bool euler) {
        Vector6 si;
        if (euler)
            s.fkVel->JntToCart_Euler(U::jointsIn(q), U::jointsIn(qd), si);
        else
            s.fkVel->JntToCart(U::jointsIn(q), U::jointsIn(qd), si);
        vel = U::cartOut(si);
        return s.record(*s.fkVel);
    }

    // Follows the pattern of fkvelo with one more input: q, qd and qdd all go through jointsIn, so
    // they must share the same angle unit.
    template <class U>
    static int fkacc(Solver6& s, const Vector6& q, const Vector6& qd, const Vector6& qdd,
                     Vector6& acc, bool euler) {
        Vector6 si;
        if (euler)
            s.fkAcc->JntToCart_Euler(U::jointsIn(q), U::jointsIn(qd), U::jointsIn(qdd), si);
        else
            s.fkAcc->JntToCart(U::jointsIn(q), U::jointsIn(qd), U::jointsIn(qdd), si);
        acc = U::cartOut(si);
        return s.record(*s.fkAcc);
    }

    // Jacobians are SI in both forms; only the joints differ.
    template <class U>
    static int jac(Solver6& s, const Vector6& q, Matrix6& J) {
        // The solver fills a ten-column matrix; block6 cuts it down. Since the matrix is per
        // radian, a caller with degree rates has to convert them before multiplying.
        Matrix10 J10;
        s.jacSolver->JntToJac(U::jointsIn(q), J10, true);
        J = block6(J10);
        return s.record(*s.jacSolver);
    }

    // As jac, but the result depends on the joint rates as well, so q and qd are both converted.
    template <class U>
    static int jacdot(Solver6& s, const Vector6& q, const Vector6& qd, Matrix6& Jdot) {
        Matrix10 J10;
        s.jacDotSolver->JntToJac(U::jointsIn(q), U::jointsIn(qd), J10);
        Jdot = block6(J10);
        return s.record(*s.jacDotSolver);
    }

    // With the singularity option the wrist form answers (and keeps its own
    // code and text), otherwise the velocity IK solver.
    template <class U>
    static int ikvelo(Solver6& s, const Vector6& vel, const Vector6& q, Vector6& qd, bool euler) {
        // out is in rad/s on either branch and is converted once at the end. The wrist forms hand
        // back the code of whichever solver ended their step, so calling record again here would
        // overwrite it with the wrong solver's.
        Vector10 out;
        int code;
        if (s.singularityOption) {
            code = euler ? s.ikvelo_wrist_Euler_standard_unit(U::cartIn(vel), U::jointsIn(q), out)
                         : s.ikvelo_wrist_standard_unit(U::cartIn(vel), U::jointsIn(q), out);
        } else {
            if (euler)
                s.ikVel->CartToJnt_Euler(U::cartIn(vel), U::jointsIn(q), out);
            else
                s.ikVel->CartToJnt(U::cartIn(vel), U::jointsIn(q), out);
            code = s.record(*s.ikVel);
        }
        qd = U::jointsOut(out);
        return code;
    }

    // Selects between wrist form and acceleration solver exactly as ikvelo does. The current joint
    // rates are needed as well, because the joint acceleration for a given Cartesian one depends
    // on how the arm is moving.
    template <class U>
    static int ikacc(Solver6& s, const Vector6& acc, const Vector6& q, const Vector6& qd,
                     Vector6& qdd, bool euler) {
        Vector10 out;
        int code;
        // Converted once up front, as all four calls below take the same two vectors.
        const Vector10 qSI = U::jointsIn(q), qdSI = U::jointsIn(qd);
        if (s.singularityOption) {
            code = euler ? s.ikacc_Euler_wrist_standard_unit(U::cartIn(acc), qSI, qdSI, out)
                         : s.ikacc_wrist_standard_unit(U::cartIn(acc), qSI, qdSI, out);
        } else {
            if (euler)
                s.ikAcc->CartToJnt_Euler(U::cartIn(acc), qSI, qdSI, out);
            else
                s.ikAcc->CartToJnt(U::cartIn(acc), qSI, qdSI, out);
            code = s.record(*s.ikAcc);
        }
        qdd = U::jointsOut(out);
        return code;
    }

    // Torques and gravity pass unchanged in both forms.
    template <class U>
    static int idy(Solver6& s, const Vector6& q, const Vector6& qd, const Vector6& qdd,
                   const Vector6& tauAdd, const Vector3& g, Vector6& tau) {
        // tauAdd is widened by joints and not by U::jointsIn: it is a torque, and the Plain policy
        // would scale it by the degree factor.
        Vector10 out;
        s.dynamics->LinkDynamics(U::jointsIn(q), U::jointsIn(qd), U::jointsIn(qdd), g,
                                 joints(tauAdd), out);
        tau = first6(out);
        return s.record(*s.dynamics);
    }

    // The accelerations come back in rad/s^2 in both forms.
    template <class U>
    static int fkdy(Solver6& s, const Vector6& q, const Vector6& qd, const Vector6& tau,
                    const Vector3& g, Vector6& qdd) {
        // Both tau and the result bypass the unit policy. In the Plain form q and qd are thus in
        // degrees while qdd is in rad/s^2, so feeding qdd back into idy needs a conversion first.
        Vector10 out;
        s.dynamics->fowardDynamics(U::jointsIn(q), U::jointsIn(qd), g, joints(tau), out);
        qdd = first6(out);
        return s.record(*s.dynamics);
    }

    // Returns the closed form's classification itself, not an error code, and records nothing, so
    // the stored error text and code remain those of the previous call.
    template <class U>
    static int checkTargetType(Solver6& s, const Vector6& qRef, const Vector6& pose,
                               bool continuous, Vector6& q) {
        Vector10 closed;
        const int type = s.ikClosed->checkTargetType(U::jointsIn(qRef), U::cartIn(pose),
                                                     continuous, closed, false);
        // For type 2 the reference joints are the answer. They are copied as given, already in the
        // caller's units, which also avoids a rounding round trip through radians.
        q = type == 2 ? qRef : U::jointsOut(closed);
        return type;
    }

    // Two joint vectors match when CalJointSpace gives the same number for both. It compares the
    // arm's configuration class, not the distance between the joint values.
    template <class U>
    static bool sameConfiguration(Solver6& s, const Vector6& a, const Vector6& b) {
        return s.ikClosed->CalJointSpace(U::jointsIn(a)) == s.ikClosed->CalJointSpace(U::jointsIn(b));
    }
};

// Each solver is built from the same chain and step, so they describe one arm. A change to the
// chain has to reach all of them, or the results of one call would stop agreeing with those of
// another.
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

// Stores the outcome of the solver that just ran. The prefix depends on identity: the dynamics
// solver gets its own, every other solver the kinematics one.
void Solver6::recordText(const SolverI& solver) {
    const std::string& prefix = &solver == dynamics.get() ? dynamicsPrefix : kinematicsPrefix;
    // Prefixes and solver texts are fixed strings: the same pair by address
    // is the same text, which is then written already.
    const std::string& text = solver.strError();
    // The shortcut holds as long as errorText is changed here alone or recordedPrefix and
    // recordedText are reset with it; otherwise a repeated outcome would leave the foreign text
    // standing. assign and append reuse the reserved capacity.
    if (&prefix != recordedPrefix || &text != recordedText) {
        errorText.assign(prefix);
        errorText.append(text);
        recordedPrefix = &prefix;
        recordedText = &text;
    }
    // Updated outside the test, because two solvers can share one text, or one text can come with
    // another code.
    recordedSolver = &solver;
    recordedCode = solver.errorCode();
}

// The tool coordinate is kept in mm and degrees, whereas the wrist refinement works in SI, hence
// the conversion on each use.
Vector6 Solver6::toolPoseSI() const { return cartSI(getToolCoordinate()); }

// Reads the type held by the closed-form solver, so it reflects that solver's state and not a
// joint vector given here.
int Solver6::getSingularityType() const { return ikClosed->getSingularityType(); }

// Takes metres for the shoulder and radians for elbow and wrist, and stores mm and degrees: a
// shoulder bound of 0.02 becomes 20, a wrist bound of 0.1 becomes about 5.73. The limits are
// static members of the closed-form solver, so one call changes them for every Solver6 in the
// process, not just for this object.
void Solver6::setSingularParameter(const mbl::Vector2& shoulder, const mbl::Vector2& elbow,
                                   const mbl::Vector2& wrist) {
    for (int k = 0; k < 2; ++k) {
        ChainIKSolverPos_UR::shoulder_singular_lim[k].store(shoulder[k] * 1000.0);
        ChainIKSolverPos_UR::elbow_singular_lim[k].store(elbow[k] * mbl::rad2deg);
        ChainIKSolverPos_UR::wrist_singular_lim[k].store(wrist[k] * mbl::rad2deg);
    }
}

// ---- forward kinematics ----

int Solver6::fk(const Vector6& q, Vector6& pose) { return Forms::fk<Plain>(*this, q, pose); }

int Solver6::fk_standard_unit(const Vector6& q, Vector6& pose) {
    return Forms::fk<SI>(*this, q, pose);
}

int Solver6::fkvelo(const Vector6& q, const Vector6& qd, Vector6& vel) {
    return Forms::fkvelo<Plain>(*this, q, qd, vel, false);
}

int Solver6::fkvelo_standard_unit(const Vector6& q, const Vector6& qd, Vector6& vel) {
    return Forms::fkvelo<SI>(*this, q, qd, vel, false);
}

int Solver6::fkvelo_Euler(const Vector6& q, const Vector6& qd, Vector6& vel) {
    return Forms::fkvelo<Plain>(*this, q, qd, vel, true);
}

int Solver6::fkvelo_Euler_standard_unit(const Vector6& q, const Vector6& qd, Vector6& vel) {
    return Forms::fkvelo<SI>(*this, q, qd, vel, true);
}

// The caller's pose goes to the solver next to the joints. All values are SI already, so vel is
// written directly without a local copy.
int Solver6::fkvelo_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& pose,
                                        Vector6& vel) {
    fkVel->JntToCart_Euler(joints(q), joints(qd), pose, vel);
    return record(*fkVel);
}

// One solver call delivers pose and velocity together, both for the same joints, and one recorded
// outcome covers the two.
int Solver6::fkPoseVelo_Euler_standard_unit(const Vector6& q, const Vector6& qd, Vector6& pose,
                                            Vector6& vel) {
    fkVel->JntToCartAndPose_Euler(joints(q), joints(qd), pose, vel);
    return record(*fkVel);
}

// withJacobian is passed by address and read again after the call, so the solver has the last word
// on whether a Jacobian was produced. If it ends up false, J keeps its previous contents and must
// not be used as the matrix for q.
int Solver6::fkPoseVelo_Euler_standard_unit(const Vector6& q, const Vector6& qd, Vector6& pose,
                                            Vector6& vel, Matrix6& J, bool& withJacobian) {
    Matrix10 J10;
    fkVel->JntToCartAndPose_Euler(joints(q), joints(qd), pose, vel, &J10, &withJacobian);
    if (withJacobian) J = block6(J10);
    return record(*fkVel);
}

int Solver6::fkacc(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& acc) {
    return Forms::fkacc<Plain>(*this, q, qd, qdd, acc, false);
}

int Solver6::fkacc_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                 Vector6& acc) {
    return Forms::fkacc<SI>(*this, q, qd, qdd, acc, false);
}

int Solver6::fkacc_Euler(const Vector6& q, const Vector6& qd, const Vector6& qdd, Vector6& acc) {
    return Forms::fkacc<Plain>(*this, q, qd, qdd, acc, true);
}

// eulerVel is the pose rate in mm/s and deg/s, so it is converted with cartSI like a pose, while
// the joint vectors go through jointsSI.
int Solver6::fkacc_Euler(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                         const Vector6& eulerVel, Vector6& acc) {
    Vector6 si;
    fkAcc->JntToCart_Euler(jointsSI(q), jointsSI(qd), jointsSI(qdd), cartSI(eulerVel), si);
    acc = cartPlain(si);
    return record(*fkAcc);
}

int Solver6::fkacc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                       Vector6& acc) {
    return Forms::fkacc<SI>(*this, q, qd, qdd, acc, true);
}

// The SI sibling of the call above: nothing needs scaling, so acc is handed straight to the
// solver.
int Solver6::fkacc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                       const Vector6& eulerVel, Vector6& acc) {
    fkAcc->JntToCart_Euler(joints(q), joints(qd), joints(qdd), eulerVel, acc);
    return record(*fkAcc);
}

int Solver6::fkPoseVeloAcc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                               Vector6& pose, Vector6& vel, Vector6& acc) {
    fkAcc->JntToCartAndPose_Euler(joints(q), joints(qd), joints(qdd), pose, vel, acc);
    return record(*fkAcc);
}

// Same rule for J as in fkPoseVelo_Euler_standard_unit: it is assigned only if withJacobian is
// true after the solver returns.
int Solver6::fkPoseVeloAcc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                               Vector6& pose, Vector6& vel, Vector6& acc, Matrix6& J,
                                               bool& withJacobian) {
    Matrix10 J10;
    fkAcc->JntToCartAndPose_Euler(joints(q), joints(qd), joints(qdd), pose, vel, acc, &J10, &withJacobian);
    if (withJacobian) J = block6(J10);
    return record(*fkAcc);
}

// Adds poseAt, which is handed to the solver by address; the other outputs behave as in the
// shorter overload.
int Solver6::fkPoseVeloAcc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                               Vector6& pose, Vector6& vel, Vector6& acc, Matrix6& J,
                                               bool& withJacobian, SolverI::PitchYaw& poseAt) {
    Matrix10 J10;
    fkAcc->JntToCartAndPose_Euler(joints(q), joints(qd), joints(qdd), pose, vel, acc, &J10, &withJacobian,
                                  &poseAt);
    if (withJacobian) J = block6(J10);
    return record(*fkAcc);
}

// Lets one pass over this arm also deliver the elbow's pose, velocity and acceleration. The
// elbow's own acceleration solver is lent to the call through lead, so elbow must outlive the call
// and belong to the same computation.
int Solver6::fkPoseVeloAcc_Euler_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                                               Vector6& pose, Vector6& vel, Vector6& acc, Matrix6& J,
                                               bool& withJacobian, SolverI::PitchYaw& poseAt, Solver6& elbow,
                                               Vector6& elbowPose, Vector6& elbowVel, Vector6& elbowAcc,
                                               bool& elbowTaken) {
    Matrix10 J10;
    ChainFKSolverAcc::Lead lead;
    lead.solver = elbow.fkAcc.get();
    fkAcc->JntToCartAndPose_Euler(joints(q), joints(qd), joints(qdd), pose, vel, acc, &J10, &withJacobian,
                                  &poseAt, &lead);
    if (withJacobian) J = block6(J10);
    // elbowTaken is always set, but the three elbow vectors are written just when the solver took
    // the lead. On false they hold old values, and the caller has to compute the elbow separately.
    elbowTaken = lead.taken;
    if (lead.taken) {
        elbowPose = lead.pose;
        elbowVel = lead.vel;
        elbowAcc = lead.acc;
    }
    // Only this object's outcome is recorded; elbow's stored text and code stay as they were.
    return record(*fkAcc);
}

// ---- Jacobians ----

int Solver6::jac(const Vector6& q, Matrix6& J) { return Forms::jac<Plain>(*this, q, J); }

// Saves a second walk along the chain: the Jacobian solver also yields the end frame. That frame
// can stand in for fk only while the position solver does nothing beyond composing links.
// Otherwise both calls run separately, and the returned code is the one from fk.
int Solver6::jacAndFk(const Vector6& q, Matrix6& J, Vector6& pose) {
    if (!fkPos->composesLinksOnly()) {
        jac(q, J);
        return fk(q, pose);
    }
    Matrix10 J10;
    mbl::Frame end;
    jacSolver->JntToJac(jointsSI(q), J10, true, end);
    J = block6(J10);
    // Uses the same fixed-axis angles as Segment::pose, then mm and degrees, so that the pose has
    // the form fk returns.
    pose = cartPlain(end.toCartVector(mbl::XYZ_FIXED));
    return record(*jacSolver);
}

// Joints are converted from degrees, while reference and tool go to the solver exactly as given.
int Solver6::jac(const Vector6& q, const Vector6& reference, const Vector6& tool, Matrix6& J) {
    Matrix10 J10;
    jacSolver->JntToJac(jointsSI(q), reference, tool, J10, true);
    J = block6(J10);
    return record(*jacSolver);
}

int Solver6::jac_standard_unit(const Vector6& q, Matrix6& J) {
    return Forms::jac<SI>(*this, q, J);
}

int Solver6::jacdot(const Vector6& q, const Vector6& qd, Matrix6& Jdot) {
    return Forms::jacdot<Plain>(*this, q, qd, Jdot);
}

int Solver6::jacdot_standard_unit(const Vector6& q, const Vector6& qd, Matrix6& Jdot) {
    return Forms::jacdot<SI>(*this, q, qd, Jdot);
}

// ---- position inverse kinematics ----

// The closed form runs on the nominal model; the refinement moves its answer
// onto the calibrated (and possibly compensated) model the arm really has.
int Solver6::ikMain(const Vector10& start, const Vector6& target, bool continuous,
                    bool reportClosedForm, Vector10& result) {
    // Three ways out follow: the singularity option, the form that reports the closed form's code,
    // and the default form. They differ in which solver's outcome is recorded, so reordering them
    // changes the codes callers see.
    Vector10 closed;
    // Cleared first, so result has a defined value before either solver is asked to fill it.
    result = Vector10{};
    // One frame of the target serves both solvers.
    const mbl::Frame frame = targetFrame(target);
    const int closedCode = ikClosed->CartToJnt(start, frame, continuous, closed, false, false);
    if (singularityOption) {
        // Clear of shoulder and elbow singularities, the wrist refinement gets both the start
        // joints and the closed-form answer. Otherwise refinement is skipped, and the closed
        // form's joints and code are returned together.
        if (wristOrClear(ikClosed->getSingularityType())) {
            ikDls->CartToJnt_wrist(start, closed, frame, true, Vector6{}, toolPoseSI(), result);
            return record(*ikDls);
        }
        result = closed;
        return record(*ikClosed);
    }
    // Here the refinement runs whatever closedCode says, and its own outcome is not recorded:
    // result comes from the refinement, the code from the closed form.
    if (reportClosedForm) {
        ikDls->CartToJnt(closed, frame, true, result);
        return record(*ikClosed);
    }
    // Without an accepted closed-form answer there is no good start for the refinement, so the
    // closed form's joints and error go back unrefined.
    if (closedCode != 0) {
        result = closed;
        return record(*ikClosed);
    }
    ikDls->CartToJnt(closed, frame, true, result);
    return record(*ikDls);
}

// The unnamed last flag is ignored. The code is the refinement's if it ran, unlike in
// ik_standard_unit.
int Solver6::ik(const Vector6& qRef, const Vector6& pose, bool continuous, Vector6& q,
                const bool&) {
    Vector10 result;
    const int code = ikMain(jointsSI(qRef), cartSI(pose), continuous, false, result);
    q = jointsDeg(result);
    return code;
}

// Passes true for reportClosedForm, so without the singularity option the code is the closed
// form's even though q is refined.
int Solver6::ik_standard_unit(const Vector6& qRef, const Vector6& pose, bool continuous,
                              Vector6& q, const bool&) {
    Vector10 result;
    const int code = ikMain(joints(qRef), pose, continuous, true, result);
    q = first6(result);
    return code;
}

// Does not consult singularityOption. With refine off, the closed form is the whole answer and a
// shorter path avoids building frames; with refine on, the closed form only supplies the start.
int Solver6::ik(const Vector6& qRef, const Vector6& pose, bool continuous, Vector6& q,
                const bool& refine, const bool&) {
    if (!refine) {
        // The closed form alone reads the target's rotation and position
        // only, each taken from the caller's pose in cartSI's units as it
        // is used, without an SI pose in memory between.
        const detail::Pair rxy =
            detail::loadPair(pose.data() + 3) * detail::Pair{mbl::deg2rad, mbl::deg2rad};
        const double rz = pose[5] * mbl::deg2rad;
        // Shared tail of both rotation cases. closedStart and closedAnswer are members reused
        // between calls, so two calls on one object must not overlap. q is written after qRef and
        // pose have been read, so it may be the same vector as either.
        auto closedOnly = [&](const double (&rotation)[9]) {
            const double position[3] = {pose[0] * 0.001, pose[1] * 0.001, pose[2] * 0.001};
            jointsSI(qRef, closedStart);
            ikClosed->CartToJnt(closedStart, rotation, position, continuous, closedAnswer);
            // Straight into the caller's vector, without a temporary between.
            jointsDeg(closedAnswer, q);
            return record(*ikClosed);
        };
        // The usual angles are told by one test, which spares the sines and
        // cosines their own.
        double rotation[9];
        if (detail::nearAngles(rxy, rz)) {
            detail::rpyRotation<true, true>(rxy, rz, rotation);
            return closedOnly(rotation);
        }
        // NaN or infinite angles are kept out of the fast rotation and fall through to the general
        // path below, which still ends with a closed-form answer and a recorded code.
        if (std::isfinite(rxy[0]) && std::isfinite(rxy[1]) && std::isfinite(rz)) {
            detail::rpyRotation<false, true>(rxy, rz, rotation);
            return closedOnly(rotation);
        }
    }
    const Vector6 poseSI = cartSI(pose);
    const mbl::Frame target = targetFrame(poseSI);
    Vector10 closed;
    const int closedCode =
        ikClosed->CartToJnt(jointsSI(qRef), target, continuous, closed, false, false);
    // Reached with refine off only for non-finite angles. In that case, as after a closed-form
    // error, the closed result is returned as it is.
    if (closedCode != 0 || !refine) {
        q = jointsDeg(closed);
        return record(*ikClosed);
    }
    Vector10 result;
    ikDls->CartToJnt(closed, target, true, result);
    q = jointsDeg(result);
    return record(*ikDls);
}

// The caller names the configuration, which takes the place of the continuous flag in the closed
// form. The refinement then starts from that solution, and is skipped when the closed form reports
// an error.
int Solver6::ik_specialspace(const Vector6& qRef, const Vector6& pose, Vector6& q,
                             const int& configuration) {
    const mbl::Frame target = targetFrame(cartSI(pose));
    Vector10 closed;
    const int closedCode =
        ikClosed->CartToJnt(configuration, jointsSI(qRef), target, closed, false);
    if (closedCode != 0) {
        q = jointsDeg(closed);
        return record(*ikClosed);
    }
    Vector10 result;
    ikDls->CartToJnt(closed, target, true, result);
    q = jointsDeg(result);
    return record(*ikDls);
}

// Goes straight to the iterative solver from qRef, with no closed form before it, so the quality
// of qRef matters more here than in the other overloads. The unnamed flag has no effect. freeAxes
// needs kCartesianAxes entries and heldJoints kArmJoints, since array parameters carry no length.
int Solver6::ik(const Vector6& qRef, const Vector6& pose, bool, const Vector6& reference,
                const Vector6& tool, const bool freeAxes[kCartesianAxes], const bool heldJoints[kArmJoints],
                Vector6& q) {
    Vector10 result;
    ikDls->CartToJnt(jointsSI(qRef), cartSI(pose), true, reference, tool, freeAxes, heldJoints,
                     result);
    q = jointsDeg(result);
    return record(*ikDls);
}

// ---- velocity and acceleration inverse kinematics ----

int Solver6::ikvelo(const Vector6& vel, const Vector6& q, Vector6& qd) {
    return Forms::ikvelo<Plain>(*this, vel, q, qd, false);
}

int Solver6::ikvelo_standard_unit(const Vector6& vel, const Vector6& q, Vector6& qd) {
    return Forms::ikvelo<SI>(*this, vel, q, qd, false);
}

int Solver6::ikvelo_Euler(const Vector6& vel, const Vector6& q, Vector6& qd) {
    return Forms::ikvelo<Plain>(*this, vel, q, qd, true);
}

// The given pose is used by the velocity solver alone. Under the singularity option it is ignored,
// because the wrist form computes the pose from q itself.
int Solver6::ikvelo_Euler(const Vector6& vel, const Vector6& pose, const Vector6& q,
                          Vector6& qd) {
    Vector10 out;
    int code;
    if (singularityOption) {
        code = ikvelo_wrist_Euler_standard_unit(cartSI(vel), jointsSI(q), out);
    } else {
        ikVel->CartToJnt_Euler(cartSI(vel), cartSI(pose), jointsSI(q), out);
        code = record(*ikVel);
    }
    qd = jointsDeg(out);
    return code;
}

int Solver6::ikvelo_Euler_standard_unit(const Vector6& vel, const Vector6& q, Vector6& qd) {
    return Forms::ikvelo<SI>(*this, vel, q, qd, true);
}

int Solver6::ikacc(const Vector6& acc, const Vector6& q, const Vector6& qd, Vector6& qdd) {
    return Forms::ikacc<Plain>(*this, acc, q, qd, qdd, false);
}

int Solver6::ikacc_standard_unit(const Vector6& acc, const Vector6& q, const Vector6& qd,
                                 Vector6& qdd) {
    return Forms::ikacc<SI>(*this, acc, q, qd, qdd, false);
}

int Solver6::ikacc_Euler(const Vector6& acc, const Vector6& q, const Vector6& qd, Vector6& qdd) {
    return Forms::ikacc<Plain>(*this, acc, q, qd, qdd, true);
}

int Solver6::ikacc_Euler_standard_unit(const Vector6& acc, const Vector6& q, const Vector6& qd,
                                       Vector6& qdd) {
    return Forms::ikacc<SI>(*this, acc, q, qd, qdd, true);
}

// One position step to the predicted pose: the closed form tells whether the
// step stays clear of the shoulder and elbow singularities, the wrist form of
// the refinement then crosses a wrist singularity without a flip of joints 4/6.
int Solver6::wristStep(const Vector10& q, const Vector6& predicted, Vector10& qNext,
                       bool& solved) {
    // solved tells whether the refinement ran; its success is in the returned code. When solved is
    // false, qNext is left untouched, so callers must test the flag before reading it.
    Vector10 closed;
    const mbl::Frame frame = targetFrame(predicted);
    ikClosed->CartToJnt(q, frame, true, closed, false, false);
    if (!wristOrClear(ikClosed->getSingularityType())) {
        solved = false;
        return record(*ikClosed);
    }
    ikDls->CartToJnt_wrist(q, closed, frame, true, Vector6{}, toolPoseSI(), qNext);
    solved = true;
    return record(*ikDls);
}

int Solver6::ikvelo_wrist_Euler_standard_unit(const Vector6& vel, const Vector10& q,
                                              Vector10& qd) {
    Vector6 pose;
    fkPos->JntToCart(q, pose, -1);
    // vel holds rates of the RPY angles, so it can be added entry by entry to a pose in the same
    // angles. With dt = 0.001, a velocity of 0.1 m/s along x moves the target by 0.0001 m.
    for (int i = 0; i < kCartesianAxes; ++i) pose[i] += vel[i] * dt;
    Vector10 next;
    bool solved = false;
    const int code = wristStep(q, pose, next, solved);
    // Difference quotient over one step: a joint that moves 0.0002 rad in dt = 0.001 gets 0.2
    // rad/s. dt must not be zero. A step stopped by a shoulder or elbow singularity gives zero
    // rates rather than values from an unfilled next.
    for (int i = 0; i < 10; ++i) qd[i] = solved ? (next[i] - q[i]) / dt : 0.0;
    return code;
}

// A rotation velocity is not the rate of the RPY angles, and the mapping between them depends on
// the orientation. So the pose at q is found first, then vel is converted and passed to the Euler
// form.
int Solver6::ikvelo_wrist_standard_unit(const Vector6& vel, const Vector10& q, Vector10& qd) {
    Vector6 pose;
    fkPos->JntToCart(q, pose, -1);
    Vector6 euler;
    ikVel->GlobalToEuler(vel, pose, euler);
    errorCode = ikvelo_wrist_Euler_standard_unit(euler, q, qd);
    return errorCode;
}

// acc and velE are both taken in RPY rates, which is what allows them to be added to the pose
// entry by entry. velE has to come from the same q and qd as the pose, or the predicted target
// would not continue the present motion.
int Solver6::ikacc_Euler_wrist_standard_unit(const Vector6& acc, const Vector10& q,
                                             const Vector10& qd, Vector10& qdd) {
    Vector6 velE;
    fkVel->JntToCart_Euler(q, qd, velE);
    Vector6 pose;
    fkPos->JntToCart(q, pose, -1);
    for (int i = 0; i < kCartesianAxes; ++i) pose[i] += velE[i] * dt + acc[i] * dt * dt / 2.0;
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
    // acc times dt is a change of velocity, which puts it in the form GlobalToEuler accepts. The
    // conversion uses the pose before the step, so it has to come before the loop that advances
    // pose.
    for (int i = 0; i < kCartesianAxes; ++i) step[i] = acc[i] * dt;
    Vector6 change;
    ikVel->GlobalToEuler(step, pose, change);
    Vector6 velE;
    fkVel->JntToCart_Euler(q, qd, velE);
    for (int i = 0; i < kCartesianAxes; ++i) pose[i] += velE[i] * dt + change[i] * dt / 2.0;
    Vector10 next;
    bool solved = false;
    const int code = wristStep(q, pose, next, solved);
    // As in the Euler form, an unsolved step gives zeros in all ten entries, and the code tells
    // why.
    for (int i = 0; i < 10; ++i) qdd[i] = solved ? ((next[i] - q[i]) / dt - qd[i]) / dt : 0.0;
    return code;
}

// ---- queries ----

int Solver6::checkSingular(const Vector6& q) {
    Vector6 rad;
    for (int i = 0; i < kArmJoints; ++i) rad[i] = q[i] * mbl::deg2rad;
    return checkSingular_SU(rad);
}

// With the singularity option on, the type held by the closed-form solver decides first: wrist or
// clear gives 0 without looking at q. In the remaining cases q itself is tested, in radians.
int Solver6::checkSingular_SU(const Vector6& q) {
    if (singularityOption && wristOrClear(ikClosed->getSingularityType())) return 0;
    return ikClosed->isSingularity(joints(q));
}

int Solver6::check_Target_Type(const Vector6& qRef, const Vector6& pose, bool continuous,
                               Vector6& q) {
    return Forms::checkTargetType<Plain>(*this, qRef, pose, continuous, q);
}

int Solver6::check_Target_Type_standard_unit(const Vector6& qRef, const Vector6& pose,
                                             bool continuous, Vector6& q) {
    return Forms::checkTargetType<SI>(*this, qRef, pose, continuous, q);
}

// Returns the configuration number and the three flags behind it for joints in degrees. Nothing is
// recorded.
int Solver6::cal_jointspace(const Vector6& q, bool& shoulder, bool& elbow, bool& wrist) {
    return ikClosed->CalJointSpace(jointsSI(q), shoulder, elbow, wrist);
}

// Both vectors must be in degrees; the _SU variant takes radians. Mixing units between a and b
// would compare unrelated configurations.
bool Solver6::checkJointPosWithQnear(const Vector6& a, const Vector6& b) {
    return Forms::sameConfiguration<Plain>(*this, a, b);
}

bool Solver6::checkJointPosWithQnear_SU(const Vector6& a, const Vector6& b) {
    return Forms::sameConfiguration<SI>(*this, a, b);
}

// ---- dynamics ----

int Solver6::idy(const Vector6& q, const Vector6& qd, const Vector6& qdd, const Vector6&,
                 const Vector6& tauAdd, const Vector3& g, Vector6& tau) {
    return Forms::idy<Plain>(*this, q, qd, qdd, tauAdd, g, tau);
}

int Solver6::idy_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                               const Vector6&, const Vector6& tauAdd, const Vector3& g,
                               Vector6& tau) {
    return Forms::idy<SI>(*this, q, qd, qdd, tauAdd, g, tau);
}

// Motion inputs, jointAcc included, are in degrees; tauAdd is a torque and stays unscaled. g is a
// non-const reference handed on to the solver. The call returns 0 in every case and records
// nothing, so the stored error state says nothing about it.
int Solver6::idyChainTorque(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                            const Vector6& jointAcc, const Vector6& tauAdd, Vector3& g,
                            Vector6& tau) {
    Vector10 out;
    dynamics->ChainDynamics(jointsSI(q), jointsSI(qd), jointsSI(qdd), jointsSI(jointAcc),
                            joints(tauAdd), g, out);
    tau = first6(out);
    return 0;
}

// Adds the magnitudes of the joint torques from idyChainTorque, so opposite signs do not cancel:
// [10, -5, 0, 2, -1, 0] gives 18. No conversion from torque takes place here.
int Solver6::idyChainCurrent(const Vector6& q, const Vector6& qd, const Vector6& qdd,
                             const Vector6& jointAcc, const Vector6& tauAdd, Vector3& g,
                             double& sum) {
    Vector6 tau;
    idyChainTorque(q, qd, qdd, jointAcc, tauAdd, g, tau);
    sum = 0.0;
    for (int i = 0; i < kArmJoints; ++i) sum += std::fabs(tau[i]);
    return 0;
}

int Solver6::fkdy(const Vector6& q, const Vector6& qd, const Vector6& tau, const Vector3& g,
                  Vector6& qdd) {
    return Forms::fkdy<Plain>(*this, q, qd, tau, g, qdd);
}

// Differs from fkdy in the units of q and qd only, radians here.
int Solver6::fkdy_standard_unit(const Vector6& q, const Vector6& qd, const Vector6& tau,
                                const Vector3& g, Vector6& qdd) {
    return Forms::fkdy<SI>(*this, q, qd, tau, g, qdd);
}

}  // namespace kdl
}  // namespace v
