/*
 * Estimates how long one move takes, and reports the joint and external-axis positions recorded
 * for a paused move. For the estimate, run gets the shared estimator for the model's chain, hands
 * it frames, path, motion values and limits in that order, executes it, and adds the shaper delay
 * when shaping is on. Metres and radians become millimetres and degrees on the way in. The
 * estimator and its path buffer outlive the task, so each run refills them. The paused-target task
 * copies a versioned record first, then picks the external-axis entries out of that copy.
 */
#include "control/task/calc/MotionQueryTasks.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/CyclePeriods.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/task/NameField.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/DescribeText.h"
#include "control/task/motion/MoveTaskLinks.h"
#include "mbl/Matrix.h"
#include "rtl/online/CalTrajInfo.h"
#include "tpl/law/MotionInputParams.h"
#include "tpl/path/PathInputParams.h"
#include "tpl/segment/MaxCartMotion.h"
#include "tpl/segment/MaxJointMotion.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"

namespace rc::control {

namespace {

using v::mbl::PI;
using v::mbl::rad2deg;
using v::mbl::m2mm;
constexpr double kMsPerS = 1000.0;
constexpr double kFullPercent = 100.0;
using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kFirstRotationAxis;
using v::common::kTranslationAxes;
constexpr int kJointAxes = kArmJoints;
// A percentage acceleration below this (rad/s^2) takes the joint's default,
// as the motion controller does for the same move.
constexpr double kMinJointAcc = 0.01 * PI / 180.0;
// Two reads of the paused target's version that agree: the copy between is
// whole. Bounded, so a writer that never finishes cannot hold the task.
constexpr int kPausedTargetReads = 64;
// Matches the three values of AxisPositions; the copy loop in the paused-target run indexes both
// by it.
constexpr std::size_t kSchemeAxes = 3;

using v::mbl::Vector3;
using v::mbl::Vector6;

// The path input the estimator is handed (about 90 kB, so not on the slow
// cycle's stack) and the chain the estimator was built on; both touched only
// by the time-estimate task, on the slow cycle's thread.
std::unique_ptr<v::tpl::PathInputParams> s_path_input;
// Compared by address only: a chain edited in place does not cause a new estimator to be built.
const v::kdl::Chain* s_estimator_chain = nullptr;

// A pose of metres and radians in millimetres and degrees.
Vector6 mmDeg(const ComputeTrajTimeTask::Pose& p) {
    // The translation and rotation axes need different factors: x = 0.5 m gives 500, rx = PI / 2
    // gives 90.
    Vector6 out;
    for (int c = 0; c < kTranslationAxes; ++c) out[c] = p[static_cast<std::size_t>(c)] * m2mm;
    for (int c = kFirstRotationAxis; c < kCartesianAxes; ++c) out[c] = p[static_cast<std::size_t>(c)] * rad2deg;
    return out;
}

// Takes arrays of at least six values; anything beyond the sixth is ignored, so the longer joint
// fields can be passed directly.
template <std::size_t N>
Vector6 firstSixDeg(const std::array<double, N>& q) {
    Vector6 out;
    for (int c = 0; c < kArmJoints; ++c) out[c] = q[static_cast<std::size_t>(c)] * rad2deg;
    return out;
}

// The buffer is indexed by axis first and point second, so one pose fills a column across six
// rows.
void setPoint(v::tpl::PathInputParams& path, int k, const Vector6& values) {
    for (int c = 0; c < 6; ++c) path.points[c][k] = values[c];
}

// snprintf cuts at 63 characters, so a huge value printed with %f is shortened rather than
// overrunning the buffer.
void appendNumber(std::string& out, const char* format, double value, const char* after) {
    char number[64];
    std::snprintf(number, sizeof number, format, value);
    out += number;
    out += after;
}

// The estimator on the model's chain: built on first use, and again when the
// chain it borrowed is no longer the model's. Null without a chain.
v::rtl::CalTrajInfo* estimatorFor(const RobotModel& model) {
    if (model.chain == nullptr) return nullptr;
    // Frames, path and limits are given anew for every estimate, so only the chain decides whether
    // the existing estimator can be kept.
    if (!GlobalValue::s_cal_traj_info || s_estimator_chain != model.chain) {
        // The estimator samples at the arm cycle's period.
        GlobalValue::s_cal_traj_info = std::make_shared<v::rtl::CalTrajInfo>(model.chain, v::common::kArmCycle);
        s_estimator_chain = model.chain;
    }
    // Allocated once and reused, so points of an earlier move stay in it; fillPath must set
    // pointCount and every point up to that count.
    if (!s_path_input) s_path_input = std::make_unique<v::tpl::PathInputParams>();
    // The pointer is borrowed; the global shared pointer keeps the estimator alive after the task
    // ends.
    return GlobalValue::s_cal_traj_info.get();
}

// The limits the motion controller gives its planner: the safety limits less
// their tolerance (never below the tolerance), in mm and degrees.
void maxMotion(const RobotModel& m, v::tpl::MaxJointMotion& joint, v::tpl::MaxCartMotion& cart) {
    for (int j = 0; j < kArmJoints; ++j) {
        const auto k = static_cast<std::size_t>(j);
        const double speed = m.keptJointSpeed(k);
        joint.maxVel[j] = rad2deg * speed;
        joint.maxAcc[j] = rad2deg * m.jointAccLimit[k];
        joint.maxJerk[j] = rad2deg * m.jointJerkLimit[k];
        joint.maxDec[j] = m.jointTorqueLimit[k];  // N m: the estimator's torque bound
    }
    // With a limit of 1.0 m/s and a tolerance of 0.1 the planner gets 900 mm/s; with a limit of
    // 0.15 the difference of 0.05 is too small, so the tolerance itself gives 100 mm/s.
    cart.maxLinVel = m2mm * std::max(m.tcpSpeedTolerance, m.tcpSpeedLimit - m.tcpSpeedTolerance);
    cart.maxLinAcc = m2mm * m.tcpAccLimit;
}

}  // namespace

bool ComputeTrajTimeTask::setTcpName(const std::string& name) { return fitName(tcp_name, name); }
bool ComputeTrajTimeTask::setWobjName(const std::string& name) { return fitName(wobj_name, name); }

std::string ComputeTrajTimeTask::getDescribe() {
    std::string out = "ComputeTrajTimeTask:";
    char number[64];
    std::snprintf(number, sizeof number, "type:%d, ", static_cast<int>(type));
    out += number;
    const int joints = GlobalValue::s_joint_count.load();
    // A joint count of zero or less prints no joints, and a larger one is capped at the field size
    // so the arrays are not read past their end.
    const std::size_t n = joints > 0 ? std::min<std::size_t>(static_cast<std::size_t>(joints), kJointFields) : 0;
    describetext::appendNumbers(out, "joint_start_point:", joint_start_point.data(), n);
    describetext::appendNumbers(out, "joint_target_point:", joint_target_point.data(), n);
    out += "joint_vel:";
    appendNumber(out, "%f", joint_vel, ",");
    out += "joint_acc:";
    appendNumber(out, "%f", joint_acc, ",");
    describetext::appendNumbers(out, "cart_start_point:", cart_start_point.data(), kCartesianAxes);
    if (type == kCircular)
        describetext::appendNumbers(out, "cart_middle_point:", cart_middle_point.data(), kCartesianAxes);
    describetext::appendNumbers(out, "cart_target_point:", cart_target_point.data(), kCartesianAxes);
    out += "cart_vel:";
    appendNumber(out, "%f", cart_vel, ", ");
    out += "cart_acc:";
    appendNumber(out, "%f", cart_acc, ", ");
    out += "tcp_name:";
    // Read as a C string, so the name's terminating zero must lie inside the fixed field.
    out += tcp_name.data();
    out += " ";
    describetext::appendNumbers(out, "tcp_bias:", tcp_bias.data(), kCartesianAxes);
    out += "wobj_name:";
    out += wobj_name.data();
    out += " ";
    describetext::appendNumbers(out, "wobj_bias:", wobj_bias.data(), kCartesianAxes);
    return out;
}

double ComputeTrajTimeTask::shaperDelayMs(const std::array<double, 2>& frequency, const std::array<double, 2>& damping,
                                          const std::array<double, 2>& massSlope, double mass) {
    // Written as a negated comparison so that a NaN frequency also returns 0 instead of passing
    // the test.
    if (!(frequency[0] > kVibrationEpsilon) || !(frequency[1] > kVibrationEpsilon)) return 0.0;
    double c1 = massSlope[0];
    double c2 = massSlope[1];
    // Usable coefficients are negative: the frequency drops as the tool gets heavier. If either
    // one is zero or positive, both are replaced, so a model value is never paired with a default.
    if (std::fabs(c1) < kVibrationEpsilon || std::fabs(c2) < kVibrationEpsilon || c1 > 0.0 || c2 > 0.0) {
        c1 = RobotMotionPara::VibrationControlPara::kDefaultSlope[0];
        c2 = RobotMotionPara::VibrationControlPara::kDefaultSlope[1];
    }
    // For example, 10 Hz with a coefficient of -0.5 Hz/kg and a 4 kg tool gives 8 Hz.
    const double shaped[2] = {frequency[0] + c1 * mass, frequency[1] + c2 * mass};
    double delay = 0.0;
    for (int i = 0; i < 2; ++i) {
        // A tool heavy enough to take a shaped frequency to zero or below
        // leaves the controller without a shaper, so it adds no time; so
        // does a damping ratio the controller does not shape with (none) or
        // one of 1 or more (the mode does not ring).
        const double zeta = damping[static_cast<std::size_t>(i)];
        const double root = 1.0 - zeta * zeta;
        // Returning here also drops the delay already summed for the first mode: the two shapers
        // count together or not at all.
        if (!(shaped[i] > kVibrationEpsilon) || !(zeta > kVibrationEpsilon) || !(root > 0.0)) return 0.0;
        // A zero-vibration shaper lasts half the damped period of its mode;
        // the planner takes the frequency in Hz.
        delay += PI / (2.0 * PI * shaped[i] * std::sqrt(root));
    }
    // The sum is in seconds up to here. A mode at 8 Hz with damping 0.6 has a root of 0.64 and
    // adds 1 / (2 * 8 * 0.8) = 0.078125 s, which is 78.125 ms.
    return kMsPerS * delay;
}

void ComputeTrajTimeTask::run(void*) {
    // Cleared first, so a missing model, a missing chain or an unknown kind answers 0.
    traj_time = 0.0;
    RobotModel* model = GlobalValue::s_robot_model.load();
    v::rtl::CalTrajInfo* info = model != nullptr ? estimatorFor(*model) : nullptr;
    // The kind is a plain integer set by the submitter; the range test keeps unknown values out of
    // fillPath, whose default branch would treat them as straight lines.
    if (info != nullptr && type >= kJointPercent && type <= kLinearKeepOrientation) {
        giveFrames(*info, *model);
        // Safe to dereference only after estimatorFor has returned non-null, since that call
        // creates the buffer.
        v::tpl::PathInputParams& path = *s_path_input;
        fillPath(path);
        v::tpl::MotionInputParams motion;
        fillMotion(motion, model->motionPara);
        // The start joints are passed for Cartesian kinds too, where they serve as the near
        // configuration.
        info->setTrajParams(firstSixDeg(joint_start_point), path, motion, scale);
        v::tpl::MaxJointMotion jointMax;
        v::tpl::MaxCartMotion cartMax;
        maxMotion(*model, jointMax, cartMax);
        info->setMaxMotionParams(jointMax, cartMax);
        const double ms = info->execute();
        // NaN, infinite and negative results all become 0, the same answer as a failed estimate.
        traj_time = std::isfinite(ms) && ms > 0.0 ? ms : 0.0;
    }
    // A positive time also proves that the model is not null, because only the branch above can
    // set it. A failed estimate stays 0 and gets no shaper delay.
    if (traj_time > kVibrationEpsilon && GlobalValue::s_vibration_control_active.load()) {
        const RobotMotionPara::VibrationControlPara& vib = model->motionPara.vibration_control_para;
        traj_time += shaperDelayMs(vib.wn, vib.damp, vib.slope, tcp_mass);
    }
    setToEnd(Finished);
}

void ComputeTrajTimeTask::giveFrames(v::rtl::CalTrajInfo& info, const RobotModel& model) const {
    Pose base{};
    Vector3 gravity;
    // The reader exists only inside this block, so base and gravity are copied out before the
    // estimator is called. Without a record the base pose stays all zero.
    if (const RobotModel::CoordinateRecords::Reader record = model.coordinate.read()) {
        base = record->baseCoordinate().getCombineBias();
        for (int c = 0; c < 3; ++c) gravity[c] = record->gravity[static_cast<std::size_t>(c)];
    }
    info.setTrajCoordInfo(mmDeg(tcp_bias), mmDeg(wobj_bias), mmDeg(base), gravity);
}

void ComputeTrajTimeTask::fillPath(v::tpl::PathInputParams& path) const {
    path.pointsType = 1;
    // Kinds 2 and 3 count as joint kinds here although their target is a pose.
    path.rpyType = isCartesian() ? 2 : 0;
    path.pointCount = 2;
    switch (type) {
        case kJointPercent:
        case kJointAbsolute:
            path.pathType = type == kJointPercent ? v::tpl::PATH_JOINT : v::tpl::PATH_JOINT2;
            setPoint(path, 0, firstSixDeg(joint_start_point));
            setPoint(path, 1, firstSixDeg(joint_target_point));
            break;
        case kJointToPosePercent:
        case kJointToPoseAbsolute: {
            path.pathType = type == kJointToPosePercent ? v::tpl::PATH_JOINT_POS : v::tpl::PATH_JOINT_POS2;
            setPoint(path, 0, firstSixDeg(joint_start_point));
            // For these kinds the first six joint target values are a pose, so they need mmDeg: x
            // = 0.5 m must become 500, whereas the joint conversion would make it about 28.6.
            Pose target{};
            std::copy_n(joint_target_point.begin(), kCartesianAxes, target.begin());
            setPoint(path, 1, mmDeg(target));
            break;
        }
        case kCircular:
            path.pathType = circle ? v::tpl::PATH_FULL_CIRCLE : v::tpl::PATH_ARC;
            // Replaces the count of two set above; an arc and a full circle both use start, middle
            // and target.
            path.pointCount = 3;
            setPoint(path, 0, mmDeg(cart_start_point));
            setPoint(path, 1, mmDeg(cart_middle_point));
            setPoint(path, 2, mmDeg(cart_target_point));
            break;
        // run admits kinds 0 to 6 only, so just kLinear and kLinearKeepOrientation arrive here.
        default:  // the two straight lines
            path.pathType = type == kLinear ? v::tpl::PATH_LINE : v::tpl::PATH_LINE_TCP;
            setPoint(path, 0, mmDeg(cart_start_point));
            setPoint(path, 1, mmDeg(cart_target_point));
            break;
    }
}

void ComputeTrajTimeTask::fillMotion(v::tpl::MotionInputParams& motion, const RobotMotionPara& para) const {
    if (isCartesian()) {
        motion.axis_count = v::tpl::kCartesianLawAxes;
        // The request carries no jerk, so the model's default is used for Cartesian moves.
        const double jerk = m2mm * para.position_default_jerk;
        const double v = m2mm * cart_vel;
        const double a = m2mm * cart_acc;
        motion.input[0].vmax = v;
        motion.input[0].amax = a;
        motion.input[0].jmax = jerk;
        // The orientation angles, scaled as the controller scales them.
        for (int i = 1; i < v::tpl::kCartesianLawAxes; ++i) {
            // The factors multiply values already in millimetres: 0.25 m/s is 250, and a factor of
            // 0.5 would give an orientation speed of 125.
            motion.input[i].vmax = v * para.posture_velo_factor2;
            motion.input[i].amax = a * para.posture_acc_factor2;
            motion.input[i].jmax = jerk * para.posture_jerk_factor2;
        }
        return;
    }
    motion.axis_count = kJointAxes;
    const bool percent = type == kJointPercent || type == kJointToPosePercent;
    const RobotMotionPara::Joint_para& joints = para.joint_para;
    for (int i = 0; i < kJointAxes; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Absolute kinds use these values unchanged for all joints; the acceleration floor below
        // applies to percentages only.
        double v = joint_vel;
        double a = joint_acc;
        if (percent) {
            // The percentage is taken of each joint's own default: 50 percent of a default of 3
            // rad/s is 1.5 rad/s.
            v = joint_vel / kFullPercent * joints.joint_default_velo[k];
            a = joint_acc / kFullPercent * joints.joint_default_acc[k];
            // The negated test also sends a NaN acceleration to the default.
            if (!(a >= kMinJointAcc)) a = joints.joint_default_acc[k];
        }
        motion.input[i].vmax = rad2deg * v;
        motion.input[i].amax = rad2deg * a;
        // Jerk is the joint's default for every joint kind and does not scale with the percentage.
        motion.input[i].jmax = rad2deg * joints.joint_default_jerk[k];
    }
}

// ---------------------------------------------------------------------------

std::string GetPausedTargetPositionTask::getDescribe() {
    std::string out = "GetPausedTargetPositionTask:";
    describetext::appendNumbers(out, "pos:", pos.data(), pos.size());
    out += "eaxis_scheme:";
    for (const std::string& name : eaxis_scheme_name) {
        out += name;
        out += " ";
    }
    out += "eaxis_pos:";
    // Names and positions are printed as separate runs; the n-th position belongs to the n-th
    // name.
    for (const AxisPositions& p : eaxis_pos) describetext::appendNumbers(out, "", p.data(), p.size());
    return out;
}

std::string GetPausedTargetPositionTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("pos");
    reply.w.StartArray();
    for (double v : pos) reply.w.Double(v);
    reply.w.EndArray();
    // Without schemes both keys are left out rather than sent as empty arrays, so a reader of the
    // reply must accept their absence.
    if (!eaxis_scheme_name.empty()) {
        reply.w.Key("eaxis_scheme_name");
        reply.w.StartArray();
        for (const std::string& name : eaxis_scheme_name)
            reply.w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        reply.w.EndArray();
        reply.w.Key("eaxis_pos");
        reply.w.StartArray();
        for (const AxisPositions& p : eaxis_pos) {
            reply.w.StartArray();
            for (double v : p) reply.w.Double(v);
            reply.w.EndArray();
        }
        reply.w.EndArray();
    }
    return reply.finish();
}

void GetPausedTargetPositionTask::run(void*) {
    // The arm cycle writes the record while its version is odd: copy it
    // between two equal even reads.
    PlanResult target;
    for (int attempt = 0; attempt < kPausedTargetReads; ++attempt) {
        const std::uint32_t before = GlobalValue::s_last_traj_pos_version.load(std::memory_order_acquire);
        // An odd version means a write is in progress; the retry uses up one attempt and copies
        // nothing.
        if (before % 2 != 0) continue;
        target = GlobalValue::s_last_traj_pos;
        // Keeps the reads of the copy ahead of the second version read; without it that read could
        // move earlier and miss a write that overlapped the copy.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (GlobalValue::s_last_traj_pos_version.load(std::memory_order_relaxed) == before) break;
    }
    // Clears all ten entries, so those after the sixth joint stay 0.
    pos.fill(0.0);
    for (int j = 0; j < kArmJoints; ++j) pos[static_cast<std::size_t>(j)] = target.motion.joint_pos[j];

    // Both lists are emptied together so that a repeated run does not append to older results.
    eaxis_scheme_name.clear();
    eaxis_pos.clear();
    MoveTaskController* control = MoveTaskLinks::moveControl();
    // Schemes are reported only when the suspended plan names one; otherwise the lists stay empty
    // and the reply holds joints alone.
    if (control != nullptr && !control->hangPlanEAxisSchemeName().empty()) {
        const EAxisSchemeView& view = slowEAxisSchemeLists();
        const auto& schemes = view.configured;
        for (std::size_t s = 0; s < view.configuredCount; ++s) {
            // Skipping an entry does not shift the index: if slot 0 is invalid and slot 1 valid,
            // the first reported name still takes its position from recorded slot 1.
            if (!schemes[s] || !schemes[s]->getEAxisSchemeValidState()) continue;
            // The paused target records as many schemes as the planner has
            // slots; a scheme beyond them has no recorded position.
            if (s >= static_cast<std::size_t>(v::rtl::kEAxisSchemeSlots)) break;
            eaxis_scheme_name.push_back(schemes[s]->getEAxisSchemeName());
            AxisPositions p{};
            for (std::size_t k = 0; k < kSchemeAxes; ++k) p[k] = target.motion.eaxis_states[s].pos[static_cast<int>(k)];
            // Name and position are added in the same pass, which keeps the lists equally long.
            eaxis_pos.push_back(p);
        }
    }
    setToEnd(Finished);
}

}  // namespace rc::control
