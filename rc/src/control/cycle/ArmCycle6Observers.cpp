// The six-axis arm's state observers: the measured and commanded Cartesian
// motion of flange, elbow and tool centre point in the frames the status
// record publishes, and the wrench at the tool.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/cycle/ArmCycle6.h"
#include "control/cycle/InfoData.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/ForceControl6.h"
#include "control/task/option/TcpBiasReference.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Frame.h"
#include "rtl/planner/PlannerUnits.h"
#include "tpl/segment/EAxisSchemeParams.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kRotationAxes;
using v::common::kTranslationAxes;
using v::mbl::m2mm;

// TCP force sources.
constexpr int kForceNone = 0;
constexpr int kForceFlangeSensor = 1;
constexpr int kForceBaseSensor = 2;
constexpr int kForceVirtualBox = 3;

// The virtual box (mm) and its spring gains (N/mm).
constexpr double kBoxHalfWidth = 1000.0;
constexpr double kBoxLow = 350.0;
constexpr double kBoxHigh = 1000.0;
constexpr double kBoxGainXY = 1.0;
constexpr double kBoxGainZ = 10.0;

// Within this of +-pi/2 the pitch is taken as exactly +-pi/2.
constexpr double kGimbalTolerance = 1e-9;

using Vec6 = v::kdl::Vector6;

template <class A>
Vec6 toVec(const A& a) {
    Vec6 out;
    for (int i = 0; i < kCartesianAxes; ++i) out[i] = a[static_cast<std::size_t>(i)];
    return out;
}

template <class A, std::size_t... I>
void storeEach(const Vec6& v, A& out, std::index_sequence<I...>) {
    using T = typename A::value_type;
    ((out[I] = static_cast<T>(v[static_cast<int>(I)])), ...);
}

// Some forty poses a tick go out, most of them to float records: written
// as one expression per element, the conversions go out in pairs (the
// same rounding of each element as one at a time), where a loop of six
// stayed scalar at -O2.
template <class A>
void store(const Vec6& v, A& out) {
    static_assert(std::tuple_size<A>::value == kCartesianAxes, "a pose has six elements");
    if constexpr (std::is_same<typename A::value_type, double>::value)
        std::memcpy(out.data(), v.data(), sizeof(double) * kCartesianAxes);
    else
        storeEach(v, out, std::make_index_sequence<kCartesianAxes>{});
}

// A Cartesian motion: pose, velocity and acceleration of one frame.
struct Motion {
    Vec6 pose;
    Vec6 vel;
    Vec6 acc;
};

template <class A>
void publish(const Motion& m, A& pose, A& vel, A& acc) {
    store(m.pose, pose);
    store(m.vel, vel);
    store(m.acc, acc);
}

bool sameBits(const Vec6& a, const Vec6& b) {
    return std::memcmp(a.data(), b.data(), sizeof(double) * kCartesianAxes) == 0;
}

// Whether `kept` holds the motion of this chain for these joints.
template <class Kept>
bool holds(const Kept& kept, const v::kdl::Chain& chain, const Vec6& q, const Vec6& qd, const Vec6& qdd) {
    return kept.valid && kept.chainRevision == chain.revision() && sameBits(kept.q, q) && sameBits(kept.qd, qd) &&
           sameBits(kept.qdd, qdd);
}

// Keeps m as the motion of this chain for these joints, counted as a run.
template <class Kept>
void keep(Kept& kept, const v::kdl::Chain& chain, const Vec6& q, const Vec6& qd, const Vec6& qdd, const Motion& m) {
    kept.valid = true;
    kept.chainRevision = chain.revision();
    kept.q = q;
    kept.qd = qd;
    kept.qdd = qdd;
    kept.pose = m.pose;
    kept.vel = m.vel;
    kept.acc = m.acc;
    ++kept.runs;
}

// The motion of the solver's end frame for joints q, qd, qdd, unless `kept`
// holds it for these joints and this chain.
template <class Kept>
Motion forwardKept(v::kdl::Solver6& solver, const v::kdl::Chain& chain, Kept& kept, const Vec6& q, const Vec6& qd,
                   const Vec6& qdd) {
    if (holds(kept, chain, q, qd, qdd)) return Motion{kept.pose, kept.vel, kept.acc};
    Motion m;
    solver.fkPoseVeloAcc_Euler_standard_unit(q, qd, qdd, m.pose, m.vel, m.acc);
    keep(kept, chain, q, qd, qdd, m);
    return m;
}

// One flange motion (robot base frame) as the motion of the tool centre
// point `tool`, seen from the work object `user` of a robot mounted at
// `base`, for the frame sets a tick asks for. The motion is made ready once;
// a set asked for again (a zero work object or base makes several of them
// alike) gives what its first conversion gave, which a second one would
// give again to the last bit. Frames are matched by their bits. The pose's
// pitchYaw, when the pass that gave the motion has it, is not worked out
// again.
class MotionViews {
public:
    MotionViews(v::kdl::Solver6& solver, const Motion& m, const v::kdl::SolverI::PitchYaw* poseAt = nullptr)
        : solver(solver) {
        if (poseAt)
            solver.prepareFlangeMotion_standard_unit(m.pose, m.vel, m.acc, *poseAt, motion);
        else
            solver.prepareFlangeMotion_standard_unit(m.pose, m.vel, m.acc, motion);
    }

    // The motion's frame in the base frame: Frame::fromCartVector of its pose.
    const v::mbl::Frame& frame() const { return motion.frame; }

    Motion in(const Vec6& tool, const Vec6& user, const Vec6& base) {
        for (int k = 0; k < count; ++k)
            if (sameBits(views[k].tool, tool) && sameBits(views[k].user, user) && sameBits(views[k].base, base))
                return views[k].motion;
        View& v = views[count < kViews ? count++ : kViews - 1];
        v.tool = tool;
        v.user = user;
        v.base = base;
        solver.setToolAndUserFrame_standard_unit(tool, user, base);
        solver.flangeMotionToUserTool_standard_unit(motion, v.motion.pose, v.motion.vel, v.motion.acc);
        return v.motion;
    }

private:
    struct View {
        Vec6 tool, user, base;
        Motion motion;
    };
    static constexpr int kViews = 5;  // the most sets one motion is shown in

    v::kdl::Solver6& solver;
    v::kdl::RobotSolver::FlangeMotion motion;
    View views[kViews];
    int count = 0;
};

v::mbl::Frame frameOf(const Vec6& pose) { return v::mbl::Frame::fromCartVector(pose, v::mbl::XYZ_FIXED); }

// True when `kept` was computed from exactly `from`, every value matched to
// the bit; otherwise `from` is taken as the new key and counted as a run,
// and the caller computes `kept.to` afresh.
template <class Kept, std::size_t N>
bool keptFor(Kept& kept, const std::array<Vec6, N>& from) {
    static_assert(std::tuple_size<decltype(kept.from)>::value == N, "every input of the conversion is its key");
    bool same = kept.valid;
    for (std::size_t k = 0; same && k < N; ++k) same = sameBits(kept.from[k], from[k]);
    if (same) return true;
    kept.from = from;
    kept.valid = true;
    ++kept.runs;
    return false;
}

Motion motionAt(const std::array<Vec6, 15>& to, std::size_t family) {
    return Motion{to[3 * family], to[3 * family + 1], to[3 * family + 2]};
}

void keepMotion(std::array<Vec6, 15>& to, std::size_t family, const Motion& m) {
    to[3 * family] = m.pose;
    to[3 * family + 1] = m.vel;
    to[3 * family + 2] = m.acc;
}

Vec6 poseOf(const v::mbl::Frame& f) { return f.toCartVector(v::mbl::XYZ_FIXED); }

v::mbl::Frame product(const v::mbl::Frame& a, const v::mbl::Frame& b) {
    return v::mbl::Frame(a.homogeneous * b.homogeneous);
}

// The wrench w (force, torque) given in frame F, expressed in the parent
// frame of F = (R, p): force R f, torque R t + p x R f.
Vec6 carryWrench(const v::mbl::Matrix3& R, const v::mbl::Vector3& p, const Vec6& w) {
    double f[3], t[3];
    for (int r = 0; r < 3; ++r) {
        f[r] = R(r, 0) * w[0] + R(r, 1) * w[1] + R(r, 2) * w[2];
        t[r] = R(r, 0) * w[3] + R(r, 1) * w[4] + R(r, 2) * w[5];
    }
    Vec6 out;
    for (int r = 0; r < 3; ++r) out[r] = f[r];
    out[3] = t[0] + p[1] * f[2] - p[2] * f[1];
    out[4] = t[1] + p[2] * f[0] - p[0] * f[2];
    out[5] = t[2] + p[0] * f[1] - p[1] * f[0];
    return out;
}

Vec6 carryWrench(const v::mbl::Frame& F, const Vec6& w) { return carryWrench(F.rotation.matrix, F.position, w); }

// The three angles of two poses alike to the bit: their frames' rotations
// are the same.
bool sameAngles(const Vec6& a, const Vec6& b) {
    constexpr std::size_t kAngleBytes = sizeof(double) * kRotationAxes;
    return std::memcmp(a.data() + kFirstRotationAxis, b.data() + kFirstRotationAxis, kAngleBytes) == 0;
}

// A scheme's install setting: the robot stands on its chain end (serial),
// or the chain end carries work objects (independent).
constexpr std::int32_t kCarriesRobot = v::tpl::EAXIS_INSTALL_SERIAL;
constexpr std::int32_t kCarriesWobj = v::tpl::EAXIS_INSTALL_INDEPENDENT;
// A work object carried by scheme S is named this followed by S's name.
constexpr char kSchemeWobjPrefix[] = "Wobjbasedon";

template <class A>
v::mbl::Frame frameOfArray(const A& a) {
    return frameOf(toVec(a));
}

// The chain end of a scheme relative to its base with every axis at zero.
v::mbl::Frame chainAtZero(const EAxisScheme& scheme) {
    const EAxisScheme::EAxisSchemeParam& p = scheme.getEAxisSchemeParam();
    const int axes = std::clamp<int>(scheme.getEAxisSchemeDof(), 0, EAxisScheme::kSlots);
    v::mbl::Frame k;
    for (int j = 0; j < axes; ++j) {
        const std::array<double, 4>& row = p.dh[static_cast<std::size_t>(j)];
        k = product(k, v::mbl::Frame::MDH(row[0], row[1], row[2], row[3], 0.0, 0.0));
    }
    return k;
}

// The robot's base as the schemes it stands on have moved it: each one, in
// list order, carries the base by its chain end's displacement from the
// chain at zero, E K^-1 P^-1 B (P the scheme's mounting). Without such a
// scheme the base is returned as it came.
Vec6 carriedBase(const Vec6& base) {
    // The base's frame is built only once a scheme carries it: most cells
    // have none, and the base then comes back untouched every tick.
    bool carried = false;
    v::mbl::Frame b;
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        EAxisScheme* scheme = view.configured[s];
        if (!scheme || !scheme->getEAxisSchemeValidState()) continue;
        const EAxisScheme::EAxisSchemeParam& p = scheme->getEAxisSchemeParam();
        if (p.install != kCarriesRobot) continue;
        if (!carried) b = frameOf(base);
        const v::mbl::Frame fromZero = product(chainAtZero(*scheme).Inverse(), frameOfArray(p.base).Inverse());
        b = product(product(frameOfArray(scheme->getEAxisSchemeEndPos()), fromZero), b);
        carried = true;
    }
    return carried ? poseOf(b) : base;
}

// The work object as the scheme named in it carries it ("Wobjbasedon" and
// the scheme's name): E W for each such scheme that does not carry the
// robot. Only while a user frame on an external axis is selected; the names
// are compared in place, without a copy.
Vec6 carriedWobj(const Vec6& wobj, const std::string& wobjName) {
    if (!GlobalValue::s_isEaxisUser.load(std::memory_order_relaxed)) return wobj;
    constexpr std::size_t kPrefixLength = sizeof kSchemeWobjPrefix - 1;
    if (wobjName.compare(0, kPrefixLength, kSchemeWobjPrefix) != 0) return wobj;
    bool carried = false;
    v::mbl::Frame w = frameOf(wobj);
    const EAxisSchemeView& view = cycleEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        EAxisScheme* scheme = view.configured[s];
        if (!scheme || !scheme->getEAxisSchemeValidState()) continue;
        if (scheme->getEAxisSchemeParam().install != kCarriesWobj) continue;
        if (wobjName.compare(kPrefixLength, std::string::npos, scheme->getEAxisSchemeName()) != 0) continue;
        w = product(frameOfArray(scheme->getEAxisSchemeEndPos()), w);
        carried = true;
    }
    return carried ? poseOf(w) : wobj;
}

double boxSpring(double x, double low, double high, double gain) {
    if (x < low) return (x - low) * gain;
    if (x > high) return (high - x) * gain;
    return 0.0;
}

}  // namespace

void ArmCycle6::cartStateObserver() {
    if (!liveState || !robotModel || !flangeSolver || !elbowSolver || !chain || !elbowChain) return;
    RobotState& state = *liveState;
    DataBlock& data = GlobalValue::s_data_robot;
    const RobotModel::CoordinateRecords::Reader coordinate = robotModel->coordinate.read();

    // 1. The robot's mounting, moved by the schemes the robot stands on.
    Vec6 base, tool, wobj;
    if (coordinate) {
        base = toVec(coordinate->baseCoordinate().getCombineBias());
        tool = toVec(coordinate->tool.coordinate.getCombineBias());
        wobj = toVec(coordinate->userCoordinate().getCombineBias());
    }
    base = carriedBase(base);
    store(base, state.baseFrameCombined);

    // 2. Measured flange and elbow motion.
    Vec6 q, qd, qdd;
    for (int i = 0; i < kArmJoints; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        q[i] = state.jointPosition[k];
        qd[i] = state.jointVelocity[k];
        qdd[i] = state.jointAcceleration[k];
    }
    // The Jacobian of the flange pass goes to the gravity terms (their
    // posture is kept together with the flange motion, valid while that is).
    // The elbow's chain is the arm's first links: the flange pass gives the
    // elbow's motion as well, unless that is kept for these joints already.
    Motion flange{flangeMotion.pose, flangeMotion.vel, flangeMotion.acc};
    if (!holds(flangeMotion, *chain, q, qd, qdd)) {
        bool withJ = false, elbowTaken = false;
        Motion elbow;
        if (holds(elbowMotion, *elbowChain, q, qd, qdd))
            flangeSolver->fkPoseVeloAcc_Euler_standard_unit(q, qd, qdd, flange.pose, flange.vel, flange.acc,
                                                            flangePosture.J, withJ, flangeMotion.poseAt);
        else
            flangeSolver->fkPoseVeloAcc_Euler_standard_unit(q, qd, qdd, flange.pose, flange.vel, flange.acc,
                                                            flangePosture.J, withJ, flangeMotion.poseAt,
                                                            *elbowSolver, elbow.pose, elbow.vel, elbow.acc,
                                                            elbowTaken);
        keep(flangeMotion, *chain, q, qd, qdd, flange);
        if (elbowTaken) keep(elbowMotion, *elbowChain, q, qd, qdd, elbow);
        flangePosture.valid = withJ;
        flangePosture.chainRevision = chain->revision();
        flangePosture.q = q;
        flangePosture.pose = flange.pose;
    }
    publish(flange, state.flangePose, state.flangeVelocity, state.flangeAcceleration);
    publish(flange, data.flangePose, data.flangeVelocity, data.flangeAcceleration);
    publish(forwardKept(*elbowSolver, *elbowChain, elbowMotion, q, qd, qdd), state.elbowPose, state.elbowVelocity,
            state.elbowAcceleration);

    // 3 to 5. The measured motion in the published frames; the TCP in the
    // work object follows a scheme that carries the work object. Converted
    // again only when the flange motion or a frame differs in a bit.
    const Vec6 zero;
    v::kdl::Solver6& solver = *flangeSolver;
    const Vec6 carriedUser = coordinate ? carriedWobj(wobj, coordinate->userCoordinate().name) : wobj;
    enum MeasuredFamily : std::size_t { kFlangeUser, kTcpUser, kTcp, kFlangeWorld, kTcpWorld };
    if (!keptFor(measuredViews,
                 std::array<Vec6, 7>{flange.pose, flange.vel, flange.acc, tool, wobj, carriedUser, base})) {
        MotionViews measured(solver, flange, &flangeMotion.poseAt);
        keepMotion(measuredViews.to, kFlangeUser, measured.in(zero, wobj, base));
        keepMotion(measuredViews.to, kTcpUser, measured.in(tool, carriedUser, base));
        const Motion tcpInBase = measured.in(tool, zero, zero);
        keepMotion(measuredViews.to, kTcp, tcpInBase);
        // The TCP in base axes is the pose of (U^-1 B) F T with a zero work
        // object and base, whose U^-1 B is the identity to the bit; a product
        // with it gives F back unchanged where every element is finite and
        // none is -0. Its orientation is then the TCP wrench's own.
        const v::mbl::Frame& flangeFrame = measured.frame();
        measuredFlange = {true, flange.pose, flangeFrame, flangeFrame.identityKeeps(), tool, tcpInBase.pose};
        keepMotion(measuredViews.to, kFlangeWorld, measured.in(zero, zero, base));
        keepMotion(measuredViews.to, kTcpWorld, measured.in(tool, zero, base));
    }
    publish(motionAt(measuredViews.to, kFlangeUser), data.flangePoseUser, data.flangeVelocityUser,
            data.flangeAccelerationUser);
    const Motion tcpUser = motionAt(measuredViews.to, kTcpUser);
    publish(tcpUser, data.tcpPoseUser, data.tcpVelocityUser, data.tcpAccelerationUser);
    if (TCPServerState::port2010connected.load(std::memory_order_relaxed) != 0) {
        // 8. The stream's capture record, in mm and degrees.
        InfoData& capture = DataCapture::s_datacapture;
        for (int i = 0; i < kCartesianAxes; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            const double scale = i < kTranslationAxes ? m2mm : v::mbl::rad2deg;
            capture.tcpPoseUser[k] = tcpUser.pose[i] * scale;
            capture.tcpVelocityUser[k] = tcpUser.vel[i] * scale;
            capture.tcpAccelerationUser[k] = tcpUser.acc[i] * scale;
        }
    }
    const Motion tcp = motionAt(measuredViews.to, kTcp);
    publish(tcp, data.tcpPose, data.tcpVelocity, data.tcpAcceleration);
    data.cartSpeedValue = v::rtl::norm3(tcp.vel);
    publish(motionAt(measuredViews.to, kFlangeWorld), data.flangePoseWorld, data.flangeVelocityWorld,
            data.flangeAccelerationWorld);
    const Motion tcpWorld = motionAt(measuredViews.to, kTcpWorld);
    publish(tcpWorld, data.tcpPoseWorld, data.tcpVelocityWorld, data.tcpAccelerationWorld);
    if (coordinate) {
        store(toVec(coordinate->tool.coordinate.pose), data.toolOffset);
        store(toVec(coordinate->userCoordinate().pose), data.wobjOffset);
        store(wobj, data.activeWobjOffset);
    }

    // 6. The TCP relative to the reference pose a task stored.
    const Vec6 referencePose = toVec(TcpBiasReference::load());
    if (!keptFor(referenceTcp, std::array<Vec6, 2>{referencePose, tcpWorld.pose})) {
        const v::mbl::Frame& fromReference = reference.withInverse(referencePose).inverse;
        referenceTcp.to[0] = poseOf(product(fromReference, measuredTcpWorld.of(tcpWorld.pose).frame));
    }
    store(referenceTcp.to[0], data.tcpPoseTool);

    // 7. Commanded motion: the offset applied in the commanded flange frame.
    const Vec6 commandPose = toVec(state.cartCommandPose);
    const Vec6 offsetPose = toVec(state.cartOffsetPose);
    Motion command;
    for (int i = 0; i < kCartesianAxes; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        command.vel[i] = state.cartCommandVelocity[k] + state.cartOffsetVelocity[k];
        command.acc[i] = state.cartCommandAcceleration[k] + state.cartOffsetAcceleration[k];
    }
    if (!keptFor(commandedViews,
                 std::array<Vec6, 7>{commandPose, offsetPose, command.vel, command.acc, tool, wobj, base})) {
        // While force control corrects the motion, its law of the tick
        // before has built this command's frame already.
        const ForceControl6* force = GlobalValue::s_force_control.load(std::memory_order_acquire);
        const v::mbl::Frame* built = force ? force->commandFrameFor(state.cartCommandPose) : nullptr;
        command.pose = poseOf(product(built ? *built : frameOf(commandPose), commandOffset.of(offsetPose).frame));
        MotionViews commanded(solver, command);
        const Motion inWorld = commanded.in(tool, zero, base);
        const Motion inUser = commanded.in(tool, wobj, base);
        commandedViews.to = {command.pose, inWorld.pose, inWorld.vel, inWorld.acc, inUser.pose, inUser.vel, inUser.acc};
    }
    command.pose = commandedViews.to[0];
    publish(command, data.flangeCommandPoseWorld, data.flangeCommandVelocityWorld,
            data.flangeCommandAccelerationWorld);
    publish(Motion{commandedViews.to[1], commandedViews.to[2], commandedViews.to[3]}, data.tcpCommandPose,
            data.tcpCommandVelocity, data.tcpCommandAcceleration);
    publish(Motion{commandedViews.to[4], commandedViews.to[5], commandedViews.to[6]}, data.tcpCommandPoseUser,
            data.tcpCommandVelocityUser, data.tcpCommandAccelerationUser);

    // 9.
    data.robotState = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
    data.programState = GlobalValue::s_state_program.load(std::memory_order_relaxed);
}

const ArmCycle6::KeptFrame& ArmCycle6::KeptFrame::of(const Vec6& p) {
    if (valid && sameBits(pose, p)) return *this;
    frame = frameOf(p);
    inverted = false;
    pose = p;
    valid = true;
    ++runs;
    return *this;
}

const ArmCycle6::KeptFrame& ArmCycle6::KeptFrame::withInverse(const Vec6& p) {
    of(p);
    if (!inverted) {
        inverse = frame.Inverse();
        inverted = true;
    }
    return *this;
}

void ArmCycle6::endForceObserver() {
    if (!liveState || !robotModel) return;
    RobotState& state = *liveState;
    DataBlock& data = GlobalValue::s_data_robot;

    // 2. The first available source of the project's list; none available
    // keeps the last one.
    for (std::int32_t source : robotModel->tcpForceSource) {
        const bool available = source == kForceNone || source == kForceVirtualBox ||
                               (source == kForceFlangeSensor && data.endForceSensorConnected) ||
                               (source == kForceBaseSensor && data.baseForceSensorConnected);
        if (available) {
            tcpOutputForceIndex = source;
            break;
        }
    }
    Vec6 force;
    if (tcpOutputForceIndex == kForceVirtualBox) {
        const double x = state.flangePose[0] * m2mm;
        const double y = state.flangePose[1] * m2mm;
        const double z = state.flangePose[2] * m2mm;
        force[0] = boxSpring(x, -kBoxHalfWidth, kBoxHalfWidth, kBoxGainXY);
        force[1] = boxSpring(y, -kBoxHalfWidth, kBoxHalfWidth, kBoxGainXY);
        force[2] = boxSpring(z, kBoxLow, kBoxHigh, kBoxGainZ);
    } else if (tcpOutputForceIndex == kForceBaseSensor) {
        // The external wrench at the base, carried to the flange.
        Vec6 external;
        for (int i = 0; i < kCartesianAxes; ++i)
            external[i] = state.baseForce[static_cast<std::size_t>(i)] - state.refBaseForce[static_cast<std::size_t>(i)];
        force = carryWrench(frameOf(toVec(state.flangePose)).Inverse(), external);
        for (int i = 0; i < kCartesianAxes; ++i) force[i] += state.refFlangeForce[static_cast<std::size_t>(i)];
    } else if (tcpOutputForceIndex == kForceFlangeSensor) {
        // The sensor's value of this tick, carried from its mounting pose
        // to the flange.
        Vec6 mount;
        if (const auto coordinate = robotModel->coordinate.read()) mount = toVec(coordinate->endSensorCoordinate);
        force = carryWrench(sensorMount.of(mount).frame, toVec(state.endForceSensorValue));
    }
    store(force, state.tcpForce);

    // 3, 4. The wrench at the TCP, in the tool frame and in base axes;
    // carried again only when the wrench, the tool or the flange pose
    // differs in a bit.
    store(force, data.endForceRaw);
    Vec6 tool;
    if (const auto coordinate = robotModel->coordinate.read()) tool = toVec(coordinate->tool.coordinate.getCombineBias());
    const Vec6 flangePose = toVec(state.flangePose);
    if (!keptFor(toolWrench, std::array<Vec6, 3>{force, tool, flangePose})) {
        const KeptFrame& toolFrames = wrenchTool.withInverse(tool);
        if (!keptFor(wrenchAtTool, std::array<Vec6, 2>{force, tool}))
            wrenchAtTool.to[0] = carryWrench(toolFrames.inverse, force);
        const Vec6 atTool = wrenchAtTool.to[0];
        const bool measured = measuredFlange.valid && sameBits(measuredFlange.pose, flangePose);
        double rx = 0.0, ry = 0.0, rz = 0.0;
        // The measured views read the orientation of this very product for
        // the same tool already; the gimbal case needs the product itself.
        const bool held = measured && measuredFlange.tcpTurnHeld && sameBits(measuredFlange.tool, tool) &&
                          !(std::fabs(std::fabs(measuredFlange.tcpPose[4]) - v::mbl::PI_2) <= kGimbalTolerance);
        if (held) {
            rx = measuredFlange.tcpPose[3];
            ry = measuredFlange.tcpPose[4];
            rz = measuredFlange.tcpPose[5];
        } else {
            const v::mbl::Frame tcp =
                product(measured ? measuredFlange.frame : frameOf(flangePose), toolFrames.frame);
            tcp.rotation.toRPY(rx, ry, rz, v::mbl::XYZ_FIXED);
            if (std::fabs(std::fabs(ry) - v::mbl::PI_2) <= kGimbalTolerance) {
                // Gimbal case: rz is set to 0 and rx carries the whole turn
                // about the common axis.
                const v::mbl::Matrix3& m = tcp.rotation.matrix;
                ry = ry > 0.0 ? v::mbl::PI_2 : -v::mbl::PI_2;
                rz = 0.0;
                rx = ry > 0.0 ? std::atan2(m(0, 1), m(1, 1)) : -std::atan2(m(0, 1), m(1, 1));
            }
        }
        Vec6 orientation;
        orientation[3] = rx;
        orientation[4] = ry;
        orientation[5] = rz;
        // A turn alone: the measured TCP's frame in world axes has its
        // rotation where the angles agree (with the robot base at the world's
        // origin they are the same pose's).
        const bool turnKept = measuredTcpWorld.valid && sameAngles(measuredTcpWorld.pose, orientation);
        toolWrench.to = {atTool, turnKept ? carryWrench(measuredTcpWorld.frame.rotation.matrix, v::mbl::Vector3{}, atTool)
                                          : carryWrench(frameOf(orientation), atTool)};
    }
    store(toolWrench.to[0], data.endForceTool);
    store(toolWrench.to[1], data.endForceBase);
    // 5. The flange sensor's re-zeroing needs its sensor object, which this
    // build does not have.
}

}  // namespace rc::control
