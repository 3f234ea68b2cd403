/*
 * Copies the robot model's calibration values into the hand-over record inside one callback. The
 * joint count, encoder records and joint parameters are refreshed on each post, while the chain
 * tables, friction table and compensation switch change only when their part is named. Revision
 * counters mark the named parts, so a value copied without its part leaves its counter unchanged.
 */
#include "control/model/CalibrationPost.h"

#include <algorithm>

#include "control/base/GlobalValue.h"

namespace rc::control {

namespace {

void fillChain(const RobotModel& m, CalibrationHandover::Record& r) {
    // Both conditions must hold: with the switch on but no valid elastic calibration, the
    // kinematic deltas are used.
    const bool elastic = GlobalValue::s_elastic_compensation_active.load() && m.elasticCompensationValid;
    const auto& dhDelta = elastic ? m.dhElasticDelta : m.dhCalibrationDelta;
    const auto& betaDelta = elastic ? m.betaElasticDelta : m.betaCalibrationDelta;
    r.chainRows = CalibrationPost::kArmLinks;
    for (std::size_t k = 0; k < CalibrationHandover::kDhRows; ++k) {
        // Model row 0 is skipped: record row 0 takes model row 1 and row 5 takes model row 6.
        // Record rows past the arm links are zeroed, so no old values stay there.
        const std::size_t row = k + 1;
        if (k >= CalibrationPost::kArmLinks || row >= RobotModel::kDhRows) {
            r.dhNominal[k] = {};
            r.dhCurrent[k] = {};
            r.betaNominal[k] = 0.0;
            r.betaCurrent[k] = 0.0;
            continue;
        }
        for (std::size_t c = 0; c < 4; ++c) {
            r.dhNominal[k][c] = m.dhNominal[row][c];
            r.dhCurrent[k][c] = m.dhNominal[row][c] + dhDelta[row][c];
        }
        r.betaNominal[k] = m.betaNominal[row];
        r.betaCurrent[k] = m.betaNominal[row] + betaDelta[row];
    }
}

void fillFriction(const RobotModel& m, CalibrationHandover::Record& r) {
    const auto& para = m.motionPara.joint_para;
    for (std::size_t i = 0; i < CalibrationHandover::kFrictionJoints; ++i) {
        const v::busdevice::NCAxis::JointParam& joint = m.joints[i];
        // The order here fixes the first index of the friction table, and the loop below
        // transposes: friction[4][2] is the lower-index fc limit of joint index 2. Reordering
        // entries changes what each row means.
        const double values[CalibrationHandover::kFrictionVectors] = {
            joint.fc,
            joint.fv,
            joint.fvv,
            joint.fvvv,
            para.adaptive_fric_fc_limit[i][0],
            para.adaptive_fric_fc_limit[i][1],
            para.adaptive_fric_fv_limit[i][0],
            para.adaptive_fric_fv_limit[i][1],
            para.adaptive_fric_vel_iteration[i]};
        for (std::size_t k = 0; k < CalibrationHandover::kFrictionVectors; ++k) r.friction[k][i] = values[k];
    }
}

}  // namespace

std::mutex& CalibrationPost::writerMutex() {
    static std::mutex mu;
    return mu;
}

std::size_t CalibrationPost::jointCount() {
    const int n = GlobalValue::s_joint_count.load();
    // The sign is tested before the cast, since a negative count would wrap to a huge unsigned
    // value and come out as kMaxJoints.
    return n <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), RobotModel::kMaxJoints);
}

void CalibrationPost::post(const RobotModel& m, std::size_t joints, std::initializer_list<Part> parts) {
    CalibrationHandover::instance().post([&](CalibrationHandover::Record& r) {
        r.joints = joints;
        for (std::size_t j = 0; j < RobotModel::kMaxJoints; ++j) {
            r.primaryEncoder[j] = m.primaryEncoder[j];
            r.jointParam[j] = m.joints[j];
        }
        // An empty list bumps nothing, and a part listed twice is counted twice.
        for (Part part : parts) {
            switch (part) {
                case Part::Chain:
                    fillChain(m, r);
                    ++r.chainRevision;
                    break;
                case Part::Encoders: ++r.encoderRevision; break;
                case Part::Joints: ++r.jointRevision; break;
                case Part::Friction:
                    fillFriction(m, r);
                    ++r.frictionRevision;
                    break;
                case Part::Compensate:
                    r.isCompensate = GlobalValue::s_elastic_compensation_active.load();
                    ++r.compensateRevision;
                    break;
            }
        }
    });
}

}  // namespace rc::control
