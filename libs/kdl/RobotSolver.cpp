/*
 * Carries a pose, and if wanted its velocity and acceleration, between the flange and the tool as
 * seen from a user, world or base frame. Setting the frames looks each one up in a two-entry memo
 * and aims pointers at the inverses and products derived from it, so a conversion's result depends
 * on the set made last. A conversion has two halves: convertIn builds the motion's frame and turns
 * angle rates into angular vectors, then convertOut multiplies by the frames, shifts the rates
 * along the tool's lever arm and turns them back. The mm and degree forms scale their arguments in
 * place around that core.
 */
#include "kdl/RobotSolver.h"

#include <cmath>
#include <cstring>

#include "mbl/Constants.h"
#include "common/CartesianAxes.h"

namespace v {
namespace kdl {

namespace {

void toSI(Vector6* v) {
    if (v != nullptr) RobotSolver::toStandardUnit(*v);
}

void fromSI(Vector6* v) {
    if (v != nullptr) RobotSolver::fromStandardUnit(*v);
}

// Expects metres and radians: position in elements 0 to 2, the three angles of RPY type 0 in 3 to
// 5.
mbl::Frame frameOf(const Vector6& pose) { return mbl::Frame::fromCartVector(pose, mbl::RpyType(0)); }

// The same with the pose's pitchYaw given: the roll's sine and cosine are
// all that is left to work out.
mbl::Frame frameOf(const Vector6& pose, const SolverI::PitchYaw& at) {
    // A NaN or infinite angle takes the plain route, so such a pose gets the same frame with or
    // without its pitchYaw.
    if (!(std::isfinite(pose[3]) && std::isfinite(pose[4]) && std::isfinite(pose[5]))) return frameOf(pose);
    double sa, ca;
    SinCos(pose[3], sa, ca);
    // Pitch and yaw come from `at` alone; pose[4] and pose[5] are merely tested above. An `at`
    // worked out from another pose would give a wrong rotation without any sign of it.
    return mbl::Frame(mbl::Rotation::fromFixedXyz(sa, ca, at.sinPitch, at.cosPitch, at.sinYaw, at.cosYaw),
                      Vector3{pose[0], pose[1], pose[2]});
}

mbl::Frame product(const mbl::Frame& a, const mbl::Frame& b) {
    return mbl::Frame(a.homogeneous * b.homogeneous);
}

// Ones on the diagonal and zeros of either sign elsewhere: the identity, as
// a zero pose's frame and its inverse (whose position is -0) give it. Each
// element of a product with it sums, from +0, one term x times 1 and terms
// of +-0, which is x to the bit wherever the other factor keeps the
// identity's product (Frame::identityKeeps).
bool unitFrame(const mbl::Frame& f) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double x = f.homogeneous(i, j);
            // The comparison is exact: -0.0 equals 0.0 and passes, while a residue of 1e-17 or a
            // NaN makes the frame count as not unit, and the full product is then carried out.
            if (i == j ? x != 1.0 : x != 0.0) return false;
        }
    return true;
}

// a * in * b, a and b told as unit frames or not: a product of a unit
// frame and a frame the identity keeps is that frame's matrix, so the
// multiplication is left out where it gives exactly that.
mbl::Frame throughUnits(const mbl::Frame& a, bool aUnit, const mbl::Frame& in, const mbl::Frame& b, bool bUnit) {
    // With both sides unit the frame is still rebuilt from its matrix, the same way product()
    // builds its result.
    if (aUnit && in.identityKeeps()) return bUnit ? mbl::Frame(in.homogeneous) : product(in, b);
    const mbl::Frame left = product(a, in);
    // The test is put to `left`, not to `in`, because `left` is the factor that b would multiply.
    return bUnit && left.identityKeeps() ? left : product(left, b);
}

// Elements 0 to 2 are the linear part and 3 to 5 the angular one. The cross products below need
// the latter as a vector, so angle rates must have been through convertIn first.
Vector3 linear(const Vector6& v) { return Vector3{v[0], v[1], v[2]}; }
Vector3 angular(const Vector6& v) { return Vector3{v[3], v[4], v[5]}; }
Vector6 join(const Vector3& a, const Vector3& b) {
    return Vector6{a[0], a[1], a[2], b[0], b[1], b[2]};
}

Vector6 readBack(const mbl::Frame& f) {
    Vector6 p = f.toCartVector(mbl::RpyType(0));
    fromSI(&p);
    return p;
}

}  // namespace

// The scaling is linear, so rates go through it as well as poses: 250 mm/s becomes 0.25 m/s. It
// works in place, and a second call would scale again.
void RobotSolver::toStandardUnit(Vector6& v) {
    for (int k = 0; k < v::common::kTranslationAxes; ++k) v[k] *= 0.001;
    for (int k = v::common::kFirstRotationAxis; k < v::common::kCartesianAxes; ++k) v[k] *= mbl::deg2rad;
}

void RobotSolver::fromStandardUnit(Vector6& v) {
    for (int k = 0; k < v::common::kTranslationAxes; ++k) v[k] *= 1000.0;
    for (int k = v::common::kFirstRotationAxis; k < v::common::kCartesianAxes; ++k) v[k] *= mbl::rad2deg;
}

RobotSolver::RobotSolver(double const& step)
    : rateConverter(new SolverI(step)),
      errorCode(0),
      errorText("no error"),
      dt(step),
      kinematicsPrefix("Kinematics "),
      dynamicsPrefix("Dynamics "),
      singularityOption(false) {
    // The three frames are still the default ones here. These calls fill the sets that pair,
    // toolInverse and userInverse point at from the start, so a solver can convert before any
    // frame is set; one Inverse serves both tool and user because their frames are equal.
    derive(userFrame, baseFrame, defaultPair);
    derive(toolFrame, defaultInverse);
}

RobotSolver::~RobotSolver() = default;

void RobotSolver::setToolAndUserFrame(const Vector6& tool, const Vector6& user,
                                      const Vector6& base) {
    Vector6 t = tool, u = user, b = base;
    toSI(&t);
    toSI(&u);
    toSI(&b);
    setToolAndUserFrame_standard_unit(t, u, b);
}

void RobotSolver::setToolAndUserFrame_standard_unit(const Vector6& tool, const Vector6& user,
                                                    const Vector6& base) {
    bool newTool = false, newUser = false, newBase = false;
    // A lookup may overwrite a memo entry, so whatever was derived from the old entry has to be
    // renewed or marked invalid below before the pointers are moved to it.
    const int t = toolMemo.of(tool, newTool);
    const int u = userMemo.of(user, newUser);
    const int b = baseMemo.of(base, newBase);
    toolFrame = toolMemo.frame[t];
    userFrame = userMemo.frame[u];
    baseFrame = baseMemo.frame[b];
    if (newTool) derive(toolFrame, toolInverses[t]);
    if (newUser) {
        derive(userFrame, userInverses[u]);
        // Both base columns of this user entry were built from the replaced frame. With one base
        // and users A, B, A, B, the pairs [0][0] and [1][0] stay valid and nothing is multiplied
        // again; a third user C takes entry 0 and clears that row alone.
        pairs[u][0].valid = pairs[u][1].valid = false;
    }
    if (newBase) pairs[0][b].valid = pairs[1][b].valid = false;
    // Just the pair in use is worked out. Another one left invalid waits until a set selects it.
    if (!pairs[u][b].valid) derive(userFrame, baseFrame, pairs[u][b]);
    // These pointers lead into this object's own arrays, so a member-wise copy would refer to the
    // other solver; the class is not copyable.
    pair = &pairs[u][b];
    toolInverse = &toolInverses[t];
    userInverse = &userInverses[u];
    toolEntry = t;
    userEntry = u;
    baseEntry = b;
}

RobotSolver::FrameSet RobotSolver::frames() const {
    FrameSet set;
    // The three entries are set and reset together, so testing one of them is enough.
    if (toolEntry < 0) return set;
    set.given = true;
    set.tool = toolMemo.pose[toolEntry];
    set.user = userMemo.pose[userEntry];
    set.base = baseMemo.pose[baseEntry];
    return set;
}

void RobotSolver::restoreFrames(const FrameSet& set) {
    if (set.given) {
        // The memo may have given these entries to other poses since; the frames are then rebuilt
        // from the same pose bits and come out the same.
        setToolAndUserFrame_standard_unit(set.tool, set.user, set.base);
        return;
    }
    // The memos and what was derived from them are kept. The -1 entries merely say that none is in
    // force, and a later set with a remembered pose still finds its frame.
    toolFrame = userFrame = baseFrame = mbl::Frame();
    pair = &defaultPair;
    toolInverse = userInverse = &defaultInverse;
    toolEntry = userEntry = baseEntry = -1;
}

// Entries are replaced in turn, not by last use: after poses A, B, A a new pose C takes entry 0
// and drops A, although A was the latest one asked for.
int RobotSolver::FrameMemo::of(const Vector6& p, bool& refilled) {
    refilled = false;
    // Comparing bytes makes 0.0 and -0.0 different poses and lets a NaN match itself. It relies on
    // Vector6 being plain doubles without padding. Entries from `filled` on hold no pose yet and
    // are not looked at.
    for (int k = 0; k < filled; ++k)
        if (std::memcmp(&pose[k], &p, sizeof p) == 0) return k;
    const int k = next;
    pose[k] = p;
    frame[k] = frameOf(p);
    next = 1 - k;
    if (filled < 2) ++filled;
    refilled = true;
    return k;
}

// User and base are both given relative to the world, so user^-1 * base takes base coordinates to
// user coordinates. Without rotation, with the user at x = 1 and the base at x = 0.2, the product
// shifts by -0.8: a point at 0.5 in the base lies at 0.7 in the world and at -0.3 in the user
// frame.
void RobotSolver::derive(const mbl::Frame& user, const mbl::Frame& base, UserBase& out) {
    out.userInverseBase = product(user.Inverse(), base);
    out.baseInverseUser = product(base.Inverse(), user);
    // The transpose stands in for the inverse, which holds for pure rotations.
    out.userToBase = user.rotation.matrix.transpose() * base.rotation.matrix;
    out.baseToUser = base.rotation.matrix.transpose() * user.rotation.matrix;
    // For equal user and base frames rounding may still leave small residues in the product; the
    // flag is then false and the conversion multiplies in full.
    out.userInverseBaseUnit = unitFrame(out.userInverseBase);
    out.baseInverseUserUnit = unitFrame(out.baseInverseUser);
    out.valid = true;
}

void RobotSolver::derive(const mbl::Frame& frame, Inverse& out) {
    out.inverse = frame.Inverse();
    out.transposed = frame.rotation.matrix.transpose();
    // Both flags are needed, as conversions to the tool multiply by the tool frame and those to
    // the flange by its inverse; for the user frame it is the other way round.
    out.frameUnit = unitFrame(frame);
    out.inverseUnit = unitFrame(out.inverse);
}

Vector6 RobotSolver::getToolCoordinate() const { return readBack(toolFrame); }
Vector6 RobotSolver::getUserCoordinate() const { return readBack(userFrame); }
Vector6 RobotSolver::getBaseCoordinate() const { return readBack(baseFrame); }

void RobotSolver::convert(Direction dir, bool euler, Vector6& pose, Vector6* vel,
                          Vector6* acc) const {
    // The frame must be taken first, since convertOut overwrites the pose it was built from.
    const mbl::Frame in = convertIn(euler, pose, vel, acc);
    convertOut(dir, euler, in, pose, vel, acc);
}

mbl::Frame RobotSolver::convertIn(bool euler, const Vector6& pose, Vector6* vel, Vector6* acc) const {
    // Global rates are angular vectors already and need no turning. An acceleration given without
    // a velocity is left as it is, here and in convertOut.
    if (!euler || vel == nullptr) return frameOf(pose);
    return convertIn(pose, SolverI::pitchYaw(pose), *vel, acc);
}

mbl::Frame RobotSolver::convertIn(const Vector6& pose, const SolverI::PitchYaw& at, Vector6& vel, Vector6* acc) const {
    // The vector form at the pose serves both the velocity and the
    // acceleration, the pose's pitch and yaw the rates and the frame.
    Vector6 g;
    SolverI::EulerToGlobal(vel, at, g);
    // The acceleration goes before `vel` is overwritten, because its conversion takes the angle
    // rates as well as the angular vector: the map between the two changes as the angles move,
    // which adds a term in the rates.
    if (acc != nullptr) {
        Vector6 ga;
        rateConverter->EulerAccToGlobalAcc(*acc, vel, pose, at, g, ga);
        *acc = ga;
    }
    vel = g;
    return frameOf(pose, at);
}

// The pose becomes A * in * B. To the flange, A is the user frame (seen from world or base) and B
// the tool's inverse; to the tool, A is the inverse of that and B the tool frame. R is the
// rotation of A and turns the rates. The user, base and tool frames count as standing still, so
// they add no rates of their own.
void RobotSolver::convertOut(Direction dir, bool euler, const mbl::Frame& in, Vector6& pose,
                             Vector6* vel, Vector6* acc) const {
    const bool toFlange = dir == UserToolToFlangeWorld || dir == UserToolToFlangeBase;
    mbl::Frame out;
    Matrix3 R;
    switch (dir) {
        case UserToolToFlangeWorld:
            // Without rotations, a user frame at x = 1, a tool 0.1 long in z and a pose at x =
            // 0.5, z = 0.3 give a flange at x = 1.5, z = 0.2.
            out = throughUnits(userFrame, userInverse->frameUnit, in, toolInverse->inverse, toolInverse->inverseUnit);
            R = userFrame.rotation.matrix;
            break;
        case FlangeWorldToUserTool:
            out = throughUnits(userInverse->inverse, userInverse->inverseUnit, in, toolFrame, toolInverse->frameUnit);
            R = userInverse->transposed;
            break;
        case UserToolToFlangeBase:
            out = throughUnits(pair->baseInverseUser, pair->baseInverseUserUnit, in, toolInverse->inverse,
                               toolInverse->inverseUnit);
            R = pair->baseToUser;
            break;
        case FlangeBaseToUserTool:
        // A value outside the enum is handled as FlangeBaseToUserTool, so `out` and R are set on
        // every path.
        default:
            out = throughUnits(pair->userInverseBase, pair->userInverseBaseUnit, in, toolFrame, toolInverse->frameUnit);
            R = pair->userToBase;
            break;
    }
    pose = out.toCartVector(mbl::RpyType(0));
    if (vel != nullptr) {
        // Lever arm of the TCP from the flange, in the flange-side axes.
        const Vector3 r = (toFlange ? out : in).rotation.matrix * toolFrame.position;
        // The lever arm and the angular velocity must be in the same axes, those on the flange
        // side. Towards the flange these are the target axes, so the rates are rotated first and
        // shifted after; the other way they are the source axes, and the shift comes first.
        if (toFlange) {
            const Vector3 v = R * linear(*vel), w = R * angular(*vel);
            *vel = join(v - w.cross(r), w);
            if (acc != nullptr) {
                // The last term is centripetal. With w = 2 rad/s about z and r = 0.1 m along x, w
                // x r is 0.2 m/s along y and w x (w x r) is 0.4 m/s² along -x, towards the flange.
                const Vector3 a = R * linear(*acc), al = R * angular(*acc);
                *acc = join(a - al.cross(r) - w.cross(w.cross(r)), al);
            }
        } else {
            const Vector3 wF = angular(*vel);
            // The same shift with the opposite sign: a flange turning at 2 rad/s on the spot moves
            // a TCP 0.1 m off its axis at 0.2 m/s.
            const Vector3 v = linear(*vel) + wF.cross(r);
            if (acc != nullptr) {
                const Vector3 alF = angular(*acc);
                const Vector3 a = linear(*acc) + alF.cross(r) + wF.cross(wF.cross(r));
                *acc = join(R * a, R * alF);
            }
            *vel = join(R * v, R * wF);
        }
    }
    if (euler && vel != nullptr) {
        const Vector6 g = *vel;
        // The angles are those of the converted pose, not of the given one, so the rates returned
        // belong to the pose returned with them.
        const SolverI::PitchYaw at = SolverI::pitchYaw(pose);
        SolverI::GlobalToEuler(g, at, *vel);
        if (acc != nullptr) {
            const Vector6 ga = *acc;
            // Needs the angle rates that GlobalToEuler has just written to *vel, so the two calls
            // cannot change places.
            rateConverter->GlobalAccToEulerAcc(ga, g, pose, at, *vel, *acc);
        }
    }
}

void RobotSolver::prepareFlangeMotion_standard_unit(const Vector6& pose, const Vector6& vel,
                                                    const Vector6& acc, FlangeMotion& out) const {
    out.pose = pose;
    out.vel = vel;
    out.acc = acc;
    // The tool, user and base frames take no part in this half, so a prepared motion stays usable
    // after other frames are set.
    out.frame = convertIn(true, pose, &out.vel, &out.acc);
}

void RobotSolver::prepareFlangeMotion_standard_unit(const Vector6& pose, const Vector6& vel,
                                                    const Vector6& acc, const SolverI::PitchYaw& at,
                                                    FlangeMotion& out) const {
    out.pose = pose;
    out.vel = vel;
    out.acc = acc;
    // `at` has to belong to this very pose, as both the rates and the frame are built with it.
    out.frame = convertIn(pose, at, out.vel, &out.acc);
}

void RobotSolver::flangeMotionToUserTool_standard_unit(const FlangeMotion& in, Vector6& pose,
                                                       Vector6& vel, Vector6& acc) const {
    // convertOut works in place, so the rates are copied and `in` can serve further conversions.
    vel = in.vel;
    acc = in.acc;
    convertOut(FlangeBaseToUserTool, true, in.frame, pose, &vel, &acc);
}

void RobotSolver::flangeFrameToUserTool_standard_unit(const mbl::Frame& flange, Vector6& pose) const {
    // With no rates passed the Euler flag has no effect, and `pose` is purely an output.
    convertOut(FlangeBaseToUserTool, true, flange, pose, nullptr, nullptr);
}

void RobotSolver::userToolFrameToFlange_standard_unit(const mbl::Frame& userTool, Vector6& pose) const {
    convertOut(UserToolToFlangeBase, true, userTool, pose, nullptr, nullptr);
}

void RobotSolver::prepareFlangeVelocity_standard_unit(const Vector6& pose, const Vector6& vel,
                                                      FlangeMotion& out) const {
    out.pose = pose;
    out.vel = vel;
    // Clears what an earlier use of `out` may have left. A tool acceleration worked out from it
    // would hold just the centripetal term in its linear part.
    out.acc = Vector6();
    out.frame = convertIn(true, pose, &out.vel, nullptr);
}

Vector3 RobotSolver::flangeMotionTcpVelocity_standard_unit(const FlangeMotion& in,
                                                           const Vector3& toolPosition) const {
    // convertOut's velocity on the way to the tool, its linear part.
    const Vector3 r = in.frame.rotation.matrix * toolPosition;
    // toolFrame is not read, so one prepared motion can be evaluated for several tool positions
    // without setting each of them.
    const Vector3 wF = angular(in.vel);
    const Vector3 v = linear(in.vel) + wF.cross(r);
    // A velocity is turned but not shifted, so the offset between user and base drops out and the
    // rotation is enough.
    return pair->userToBase * v;
}

// These forms call convert directly and not a virtual _standard_unit method, so overriding one of
// those in a derived solver leaves them unchanged.
#define BRIX_MM_DEG_FORMS(NAME, DIR, EULER)                                       \
    void RobotSolver::NAME(Vector6& pose) {                                      \
        toSI(&pose);                                                             \
        convert(DIR, EULER, pose, nullptr, nullptr);                             \
        fromSI(&pose);                                                           \
    }                                                                            \
    void RobotSolver::NAME(Vector6& pose, Vector6& vel) {                        \
        toSI(&pose);                                                             \
        toSI(&vel);                                                              \
        convert(DIR, EULER, pose, &vel, nullptr);                                \
        fromSI(&pose);                                                           \
        fromSI(&vel);                                                            \
    }                                                                            \
    void RobotSolver::NAME(Vector6& pose, Vector6& vel, Vector6& acc) {          \
        toSI(&pose);                                                             \
        toSI(&vel);                                                              \
        toSI(&acc);                                                              \
        convert(DIR, EULER, pose, &vel, &acc);                                   \
        fromSI(&pose);                                                           \
        fromSI(&vel);                                                            \
        fromSI(&acc);                                                            \
    }

// The last argument concerns the rates alone: false takes and returns angular vectors, true angle
// rates. The overloads with just a pose give the same result either way.
BRIX_MM_DEG_FORMS(userToolToFlangeWorldFrame, UserToolToFlangeWorld, false)
BRIX_MM_DEG_FORMS(flangeWorldToUserToolFrame, FlangeWorldToUserTool, false)
BRIX_MM_DEG_FORMS(userToolToFlangeBaseFrame, UserToolToFlangeBase, false)
BRIX_MM_DEG_FORMS(flangeBaseToUserToolFrame, FlangeBaseToUserTool, false)
BRIX_MM_DEG_FORMS(userToolToFlangeWorldFrame_Euler, UserToolToFlangeWorld, true)
BRIX_MM_DEG_FORMS(flangeWorldToUserToolFrame_Euler, FlangeWorldToUserTool, true)

// Base directions: unit conversion around the virtual metre-and-radian form,
// so a derived solver that overrides it changes both.
#define BRIX_BASE_FORMS(NAME)                                                    \
    void RobotSolver::NAME(Vector6& pose) {                                      \
        toSI(&pose);                                                             \
        NAME##_standard_unit(pose);                                              \
        fromSI(&pose);                                                           \
    }                                                                            \
    void RobotSolver::NAME(Vector6& pose, Vector6& vel) {                        \
        toSI(&pose);                                                             \
        toSI(&vel);                                                              \
        NAME##_standard_unit(pose, vel);                                         \
        fromSI(&pose);                                                           \
        fromSI(&vel);                                                            \
    }                                                                            \
    void RobotSolver::NAME(Vector6& pose, Vector6& vel, Vector6& acc) {          \
        toSI(&pose);                                                             \
        toSI(&vel);                                                              \
        toSI(&acc);                                                              \
        NAME##_standard_unit(pose, vel, acc);                                    \
        fromSI(&pose);                                                           \
        fromSI(&vel);                                                            \
        fromSI(&acc);                                                            \
    }

BRIX_BASE_FORMS(userToolToFlangeBaseFrame_Euler)
BRIX_BASE_FORMS(flangeBaseToUserToolFrame_Euler)

#define BRIX_SI_FORMS(NAME, DIR)                                                 \
    void RobotSolver::NAME(Vector6& pose) { convert(DIR, true, pose, nullptr, nullptr); } \
    void RobotSolver::NAME(Vector6& pose, Vector6& vel) {                        \
        convert(DIR, true, pose, &vel, nullptr);                                 \
    }                                                                            \
    void RobotSolver::NAME(Vector6& pose, Vector6& vel, Vector6& acc) {          \
        convert(DIR, true, pose, &vel, &acc);                                    \
    }

BRIX_SI_FORMS(userToolToFlangeBaseFrame_Euler_standard_unit, UserToolToFlangeBase)
BRIX_SI_FORMS(flangeBaseToUserToolFrame_Euler_standard_unit, FlangeBaseToUserTool)

}  // namespace kdl
}  // namespace v
