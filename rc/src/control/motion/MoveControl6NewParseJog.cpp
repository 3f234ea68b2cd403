// Jog moves of the arm: one joint or one Cartesian component of the tool
// centre point, continuously (the online planner moves until the task is
// stopped) or by one step (a two-point joint or straight-line move for the
// main planner). Every variant hands the last set-point to the online
// planner as its start state and marks the move as a jog, so that the jog
// speed percentage applies.
#include <memory>

#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewOnlineSteps.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveJogTasks.h"
#include "kdl/RobotSolver.h"
#include "mbl/Constants.h"
#include "mbl/Frame.h"
#include "rtl/blend/OnlineMovePlanner.h"
#include "rtl/online/OnlineMovePlanner6.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using Online = MoveControl6NewOnlineSteps;
using v::mbl::Frame;
using v::mbl::Vector6;
using v::mbl::rad2deg;

constexpr std::uint32_t kCheckpointJog = 0xFF000018;
constexpr int kArmAxes = v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr std::int32_t kPositive = 1;
constexpr int kRefused = -1;

// Reference frames of a Cartesian jog.
enum JogReference : std::int32_t {
    kJogInWorld = 0,
    kJogInBase = 1,
    kJogInTool = 2,
    kJogInUser = 3,
};

double directed(double value, std::int32_t direction) { return direction == kPositive ? value : -value; }

double unitOf(int component) { return component < kTranslationAxes ? v::mbl::m2mm : rad2deg; }

Vector6 toMmDeg(const Vector6& si) {
    Vector6 out;
    for (int c = 0; c < kCartesianAxes; ++c) out[c] = si[c] * unitOf(c);
    return out;
}

Vector6 toVector(const std::array<double, kCartesianAxes>& a) {
    Vector6 out;
    for (int c = 0; c < kCartesianAxes; ++c) out[c] = a[static_cast<std::size_t>(c)];
    return out;
}

Frame frameOf(const Vector6& si) { return Frame::fromCartVector(si, v::mbl::XYZ_FIXED); }
Vector6 poseOf(const Frame& f) { return f.toCartVector(v::mbl::XYZ_FIXED); }
Frame compose(const Frame& a, const Frame& b) { return Frame(v::mbl::Matrix4(a.homogeneous * b.homogeneous)); }

// The position of `position` with the orientation of `orientation`.
Vector6 positionWithOrientation(const Vector6& position, const Frame& orientation) {
    const Vector6 o = poseOf(orientation);
    Vector6 out = position;
    for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) out[c] = o[c];
    return out;
}

// The user frame carried by the schemes that hold the work (install 0) while
// the work object rides on them.
Vector6 carriedUser(const Vector6& user) {
    Vector6 w = user;
    if (!GlobalValue::s_isEaxisUser) return w;
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        const EAxisScheme* scheme = view.configured[s];
        if (!scheme || !scheme->getEAxisSchemeValidState()) continue;
        if (scheme->getEAxisSchemeParam().install != v::tpl::EAXIS_INSTALL_INDEPENDENT) continue;
        w = poseOf(compose(frameOf(toVector(scheme->getEAxisSchemeEndPos())), frameOf(w)));
    }
    return w;
}

// Joint-jog limits of joint k into motion axis k, deg.
void jointAxisLimits(v::tpl::SingleMotionInput& axis, const RobotMotionPara::Joint_para& joints, int k) {
    axis.amax = joints.joint_default_acc[static_cast<std::size_t>(k)] * rad2deg;
    axis.jmax = joints.joint_default_jerk[static_cast<std::size_t>(k)] * rad2deg;
}

// Cartesian-jog acceleration and jerk of component k: mm for x, y, z, deg
// with the orientation factors for the angles.
void cartesianAxisLimits(v::tpl::SingleMotionInput& axis, const RobotMotionPara& para, int k) {
    if (k < kTranslationAxes) {
        axis.amax = para.position_default_acc * v::mbl::m2mm;
        axis.jmax = para.position_default_jerk * v::mbl::m2mm;
    } else {
        axis.amax = para.position_default_acc * para.posture_acc_factor * rad2deg;
        axis.jmax = para.position_default_jerk * para.posture_jerk_factor * rad2deg;
    }
}

// A step jog stops at its end.
void noBlend(v::rtl::trajPlanPackage& package) {
    package.blend_params.blendEnabled = false;
    package.blend_params.blendRadius = 0.0;
}

void startAtRest(v::tpl::SingleMotionInput& axis, double p0) {
    axis.p0 = p0;
    axis.v0 = 0.0;
    axis.a0 = 0.0;
    axis.vmax = 0.0;
}

// Target of a step Cartesian jog: the TCP (tool `tool` on the flange
// `flange`, base `base`, all m and rad) moved by `step` along or about the
// axes of the jog frame, as the real TCP's pose in the jog's user frame, mm
// and deg. Leaves the solver's frames set for the jog's user frame.
Vector6 stepTarget(v::kdl::RobotSolver& solver, std::int32_t jogFrame, const Vector6& step, const Vector6& tool,
                   const Vector6& user, const Vector6& base, const Vector6& flange) {
    const Frame baseFlange = compose(frameOf(base), frameOf(flange));
    // The jog's tool has the real TCP point and axes parallel to the
    // reference frame's (or is the tool itself); its user frame is the
    // reference frame.
    Vector6 jogTool, jogUser;
    switch (jogFrame) {
        case kJogInWorld:
            jogTool = positionWithOrientation(tool, baseFlange.Inverse());
            break;
        case kJogInBase:
            jogUser = base;
            jogTool = positionWithOrientation(tool, frameOf(flange).Inverse());
            break;
        case kJogInTool:
            jogUser = user;
            jogTool = tool;
            break;
        default:
            jogUser = carriedUser(user);
            jogTool = positionWithOrientation(tool, compose(frameOf(jogUser).Inverse(), baseFlange).Inverse());
            break;
    }
    const Vector6 baseMmDeg = toMmDeg(base);
    solver.setToolAndUserFrame(toMmDeg(jogTool), toMmDeg(jogUser), baseMmDeg);
    Vector6 p = toMmDeg(flange);
    solver.flangeBaseToUserToolFrame_Euler(p);
    Vector6 pSi;
    for (int c = 0; c < kCartesianAxes; ++c) pSi[c] = p[c] / unitOf(c);
    // The step composed on the jog TCP: along its axes, about its point.
    Vector6 q = toMmDeg(poseOf(compose(frameOf(pSi), frameOf(step))));
    solver.userToolToFlangeBaseFrame_Euler(q);
    solver.setToolAndUserFrame(toMmDeg(tool), toMmDeg(jogUser), baseMmDeg);
    solver.flangeBaseToUserToolFrame_Euler(q);
    return q;
}

}  // namespace

int MoveControl6New::parseMoveJog(std::shared_ptr<MoveJogTask> task, v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointJog);
    ++package.id;
    for (v::tpl::EAxisSchemeParams& record : package.eaxis_schemes) record.clear();
    const MoveJogTask& jog = *task;
    const bool cartesian = jog.jog_type == MoveJogTask::kCartesianJog;
    if (!cartesian && jog.jog_type != MoveJogTask::kJointJog) return kRefused;
    // An axis outside the six, or a step in an unknown frame, names nothing
    // to move: refused like an unknown kind of jog.
    if (jog.axis_num < 0 || jog.axis_num >= (cartesian ? kCartesianAxes : kArmAxes)) return kRefused;
    if (cartesian && jog.use_step && (jog.jog_coordinate < kJogInWorld || jog.jog_coordinate > kJogInUser)) {
        return kRefused;
    }
    v::rtl::OnlineMovePlanner* online = Online::planner(*this);
    // The step of a Cartesian jog is worked out with the arm's kinematics.
    if (cartesian && jog.use_step && solver == nullptr) return kRefused;

    const RobotMotionPara& para = robot_model->motionPara;
    const RobotMotionPara::Joint_para& joints = para.joint_para;
    const v::rtl::TrajPlanResult& last = out_point.motion;
    const int a = jog.axis_num;
    v::tpl::MotionInputParams& motion = package.motion_params;
    v::tpl::PathInputParams& path = package.path_params;

    if (!cartesian && !jog.use_step) {
        path.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_JOINT);
        if (online != nullptr) online->setMoveInTcp(false);
        for (int k = 0; k < kArmAxes; ++k) {
            startAtRest(motion.input[k], last.joint_pos(k) * rad2deg);
            jointAxisLimits(motion.input[k], joints, k);
        }
        motion.input[a].vmax = directed(joints.joint_default_velo[static_cast<std::size_t>(a)] * rad2deg,
                                        jog.jog_direction);
        motion.input[0].T = 0.0;
    } else if (!cartesian) {
        Steps::startPath(package, v::tpl::PATH_JOINT2, Steps::kTwoPoints);
        double step[kArmAxes] = {};
        step[a] = directed(jog.step_jointValue, jog.jog_direction);
        for (int k = 0; k < kArmAxes; ++k) {
            double* row = path.row(k);
            row[0] = last.joint_pos(k) * rad2deg;
            row[1] = (cur_point.motion.joint_pos(k) + step[k]) * rad2deg;
        }
        motion.clear();
        motion.axis_count = Steps::kJointAxes;
        for (int k = 0; k < kArmAxes; ++k) {
            motion.input[k].vmax = joints.joint_default_velo[static_cast<std::size_t>(k)] * rad2deg;
            jointAxisLimits(motion.input[k], joints, k);
        }
        noBlend(package);
    } else if (!jog.use_step) {
        path.pathType = static_cast<v::tpl::PathType>(v::rtl::ONLINE_PATH_CARTESIAN);
        if (online != nullptr) online->setMoveInTcp(jog.jog_coordinate == kJogInTool);
        path.pointCount = 1;
        for (int k = 0; k < kCartesianAxes; ++k) {
            const double p = last.flange_pos(k) * unitOf(k);
            path.row(k)[0] = p;
            startAtRest(motion.input[k], p);
            cartesianAxisLimits(motion.input[k], para, k);
        }
        // The linear default speed serves as the rotation speed (rad/s) of
        // the angle components.
        const double speed = para.position_default_velo * unitOf(a);
        motion.input[a].vmax = directed(speed, jog.jog_direction);
        motion.input[0].T = 0.0;
    } else {
        Steps::startPath(package, v::tpl::PATH_LINE, Steps::kTwoPoints);
        path.rpyType = Steps::kCartesianRpyType;
        Vector6 step;
        step[a] = directed(a < kTranslationAxes ? jog.step_cartvalue : jog.step_jointValue, jog.jog_direction);

        Vector6 tool, user, unused;
        combinedFrames(tool, user, unused);
        const Vector6& flange = last.flange_pos;
        const Vector6 q = stepTarget(*solver, jog.jog_coordinate, step, tool, user, toVector(robot_state->baseFrame),
                                     flange);
        Steps::cartesianColumn(package, 0, flange);
        for (int c = 0; c < kCartesianAxes; ++c) path.row(c)[1] = q[c];

        motion.clear();
        motion.axis_count = Steps::kCartesianPlanAxes;
        const double v = para.position_default_velo * v::mbl::m2mm;
        const double acc = para.position_default_acc * v::mbl::m2mm;
        const double jerk = para.position_default_jerk * v::mbl::m2mm;
        motion.input[0].vmax = v;
        motion.input[0].amax = acc;
        motion.input[0].jmax = jerk;
        for (int k = 1; k < Steps::kCartesianPlanAxes; ++k) {
            motion.input[k].vmax = para.posture_velo_factor * v;
            motion.input[k].amax = para.posture_acc_factor * acc;
            motion.input[k].jmax = para.posture_jerk_factor * jerk;
        }
        noBlend(package);
    }

    // The schemes stand where the last set-point left them.
    Steps::schemeRecords(package, out_point, Steps::kTwoPoints, false);
    Steps::onlineSchemeRecords(package, out_point);

    if (online != nullptr) {
        Online::toOnlineState(last, online->feedbackResult);
        online->setVibrationControlOption(true, static_cast<v::rtl::VibrationMode>(
                                                    para.vibration_control_para.mode));
    }
    jog_active = true;
    return 0;
}

}  // namespace rc::control
