/*
 * Applies two calibration changes to the robot model and stores them. Both tasks check everything
 * first, then change the shared values and post them under CalibrationPost's writer mutex, and
 * write to the settings only after releasing it. An early exit on a failed check therefore leaves
 * model and settings untouched, while a failure to save comes after the change has been posted.
 */
#include "control/task/manage/JointCalibrationTasks.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/SNSetting.h"
#include "control/model/CalibrationPost.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/TaskRefusal.h"
#include "control/task/manage/ManageRequest.h"

namespace rc::control {

namespace {

using LinkRecord = KinematicCalibration::LinkKinematicCalibration;

// The measured joint positions the status publisher last copied out of the
// arm cycle's record (single precision there), widened.
std::array<double, DataBlockPrefix::kJointRecords> measuredPositions() {
    // Copied out under the mutex, so that the caller gets positions of one moment and can compute
    // with them without holding up the publisher.
    std::array<double, DataBlockPrefix::kJointRecords> out{};
    std::lock_guard<std::mutex> lock(StatusSnapshot::s_data_mutex);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<double>(StatusSnapshot::s_data_block.joints[i].position);
    return out;
}

// Joint i's record as the model holds it: the kinematic calibration's
// deltas of the joint's link and the joint's position bias.
LinkRecord linkRecord(const RobotModel& m, std::size_t joint) {
    LinkRecord link;
    // Row 0 belongs to no joint: joint 0 has its deltas in row 1. A joint beyond the arm's links
    // or the table's rows gets only its bias, and its deltas keep the defaults of LinkRecord.
    const std::size_t row = joint + 1;
    if (joint < CalibrationPost::kArmLinks && row < RobotModel::kDhRows) {
        for (std::size_t c = 0; c < 4; ++c) link.delta_dh[c] = m.dhCalibrationDelta[row][c];
        link.delta_dh_beta = m.betaCalibrationDelta[row];
    }
    link.pos_bias = m.primaryEncoder[joint].bias;
    return link;
}

}  // namespace

std::string CalibJointPosBiasTask::getDescribe() {
    std::string text = "CalibJointPosBiasTask:value{actice:";
    for (bool a : active) text += a ? " 1" : " 0";
    text += ",pos:";
    for (std::size_t i = 0; i < kActiveJoints; ++i) {
        char number[48];
        // snprintf cuts a number too long for the buffer and still terminates it, so a huge target
        // cannot write past the end.
        std::snprintf(number, sizeof number, " %f", target[i]);
        text += number;
    }
    return text + "}";
}

void CalibJointPosBiasTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    const std::vector<bool> readActive = req.flags("joint_calib_active");
    const std::vector<double> readRad = req.numbers("joint_calib_rad");
    if (readActive.size() > kActiveJoints) throw std::logic_error("\"joint_calib_active\" has more than 7 joints");
    // Each flag needs its angle: three flags with two angles are refused, while surplus angles are
    // ignored. Both checks stand before the first assignment, so a refused request changes nothing
    // in the task.
    if (readActive.size() > readRad.size())
        throw std::logic_error("\"joint_calib_rad\" is shorter than \"joint_calib_active\"");
    applyRequestHeader(header);
    // Joints the request does not mention end up unmarked with target 0, even if the task held
    // other values before.
    active.fill(false);
    target.fill(0.0);
    for (std::size_t i = 0; i < readActive.size(); ++i) {
        active[i] = readActive[i];
        target[i] = readRad[i];
    }
}

void CalibJointPosBiasTask::run(void*) {
    RobotModel* m = GlobalValue::s_robot_model.load();
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    const std::shared_ptr<KinematicCalibration> calibration = fs->getKinematicCalibration();
    if (m == nullptr || !calibration) return setToEnd(Error);
    const std::size_t joints = CalibrationPost::jointCount();
    // Read once and used for both the check and the change, so the correction applied below is
    // exactly the one that was checked, even if the arm moves in between.
    const auto measured = measuredPositions();
    // A loop of its own, ahead of the one that writes: a bad value at the last joint must not
    // leave the earlier ones changed.
    for (std::size_t i = 0; i < joints && i < kActiveJoints; ++i) {
        // The change is a correction of the zero offset alone, bounded as the
        // RPC setter's: a bias of 1e300 rad would be applied at once and
        // saved for every start.
        if (active[i] && !bounds::kinematicCorrection(0.0, 0.0, 0.0, measured[i] - target[i], 0.0)) {
            TaskRefusal::refuse(*this, "position bias change not finite or beyond a whole turn");
            return setToEnd(Error);
        }
    }
    std::vector<LinkRecord> links;
    links.reserve(joints);
    {
        std::lock_guard<std::mutex> lock(CalibrationPost::writerMutex());
        for (std::size_t i = 0; i < joints; ++i) {
            // With 1.02 measured, a target of 1.00 and an old bias of 0.30, the new bias is 0.32.
            // Unmarked joints keep theirs but still get a record, so `links` covers every joint in
            // order.
            if (i < kActiveJoints && active[i])
                m->primaryEncoder[i].bias = measured[i] - target[i] + m->primaryEncoder[i].bias;
            links.push_back(linkRecord(*m, i));
        }
        CalibrationPost::post(*m, joints, {CalibrationPost::Part::Encoders});
    }
    calibration->setLinkKinematicCalibration(std::move(links));
    if (fs->saveKinematicCalibration() != 0) return setToEnd(Error);
    if (const std::shared_ptr<SNSetting> identity = fs->getSNSetting()) {
        // Reached only after the calibration was saved, so the code does not change for a
        // calibration that was not stored.
        identity->modifyFileCode();
        fs->saveSNSetting();
    }
    setToEnd(Finished);
}

void StiffnessCompensateKinematicsTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const bool read = ManageRequest(text).flag("isCompensate");
    applyRequestHeader(header);
    isCompensate = read;
}

void StiffnessCompensateKinematicsTask::run(void*) {
    RobotModel* m = GlobalValue::s_robot_model.load();
    if (m == nullptr) return setToEnd(Error);
    // Only switching on needs a valid elastic calibration; switching off is possible without one.
    if (isCompensate && !m->elasticCompensationValid) {
        const std::string title = Globalization::T("Enable elastic compensation fail");
        const std::string detail = Globalization::T("Elastic compensation calibration file invalid");
        setErrorCode(RCError(0, 1, kEnableFailNumber, title.c_str(), detail.c_str(), RCError::PAUSE, true, false, "",
                             0, false)
                         .reason());
        return setToEnd(Error);
    }
    {
        std::lock_guard<std::mutex> lock(CalibrationPost::writerMutex());
        // Flag and post share one lock, so no other writer holding this mutex can post between
        // them with the new flag and the old chain.
        GlobalValue::s_elastic_compensation_active = isCompensate;
        CalibrationPost::post(*m, CalibrationPost::jointCount(),
                              {CalibrationPost::Part::Chain, CalibrationPost::Part::Compensate});
    }
    if (const std::shared_ptr<ProjectSetting> settings = FileSystem::getInstance()->getProjectSetting())
        settings->setElasticCompActive(isCompensate);
    setToEnd(Finished);
}

}  // namespace rc::control
