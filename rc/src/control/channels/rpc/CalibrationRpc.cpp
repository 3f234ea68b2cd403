// The calibration operations over RPC (class CalibrationRpc, CalibrationRpc.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/KinematicCalibration.h"
#include "control/filesystem/System.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/model/CalibrationPost.h"
#include "control/model/PhysicalBounds.h"
#include "control/model/RobotModel.h"
#include "control/channels/rpc/CalibrationRpc.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/task/UnusableValue.h"
#include "control/task/io/ToolBoardTasks.h"
#include "control/task/manage/RobotCalibInfoTask.h"

namespace rc::rpc {

using rc::control::FileSystem;
using rc::control::GlobalValue;
using rc::control::RobotModel;
using rc::control::Task;
using rc::control::updateRobotCalibInfoTask;
using v::busdevice::AxisControl;

namespace {

using Rows = std::vector<std::vector<double>>;

// Minimum row lengths of the setters' lists.
constexpr std::size_t kKinematicRow = 5;
// A row gives fc, fv, fvv and fvvv in that order. Further values in a longer row must still be
// finite, but the setter does not use them.
constexpr std::size_t kDynamicRow = 4;
// The order is kt1, kt2, kv, the same as in the row that getStiffnessCalibrationParams returns.
constexpr std::size_t kStiffnessRow = 3;

// Position of the zero-offset correction in a kinematic row; the values
// after it are the twist correction.
constexpr std::size_t kZeroOffsetValue = 3;

// The arm links the chain is built from: model rows 1 to 6.
constexpr std::size_t kArmLinks = rc::control::CalibrationPost::kArmLinks;

// Servo-list ids of the vibration values, in their row order.
constexpr std::array<std::int32_t, 3> kVibrationIds{43, 45, 26};

using Part = rc::control::CalibrationPost::Part;

// The lock belongs to CalibrationPost, so anything else that takes writerMutex() also excludes the
// setters and savers here.
std::mutex& calibrationMutex() { return rc::control::CalibrationPost::writerMutex(); }

// Each operation reads the count once and keeps it in a local, so its checks, its loops and its
// post all cover the same joints.
std::size_t jointCount() { return rc::control::CalibrationPost::jointCount(); }

// The model row of joint j's link, or kDhRows when the joint has none.
std::size_t linkRow(std::size_t joint) { return joint < kArmLinks ? joint + 1 : RobotModel::kDhRows; }

// Why `rows` do not fit: not enough rows, a row (also one beyond the joint
// count) too short, a value that is not a finite number (a NaN correction
// would reach the chain and the drives), named as the interface's params;
// empty when they fit.
std::string rowsRefusal(const Rows& rows, std::size_t joints, std::size_t minLength) {
    char text[96];
    // Only a short list is refused. With six joints, five rows fail here while seven pass on to
    // the checks of each row.
    if (rows.size() < joints) {
        std::snprintf(text, sizeof text, "params has %zu rows, fewer than the %zu joints", rows.size(), joints);
        return text;
    }
    // The loop runs over every row given, not just one per joint, because correctionsRefusal
    // afterwards indexes all of them and relies on their length.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::vector<double>& row = rows[r];
        if (row.size() < minLength) {
            // Rows are counted from 1 in the text: r = 2 with four values and a minimum of five
            // reads "params row 3 has 4 values, fewer than 5".
            std::snprintf(text, sizeof text, "params row %zu has %zu values, fewer than %zu", r + 1, row.size(),
                          minLength);
            return text;
        }
        // The whole row is tested, including values past the minimum length, since the kinematic
        // setter takes its twist from the last value however long the row is.
        for (std::size_t k = 0; k < row.size(); ++k)
            if (!std::isfinite(row[k]))
                return rc::control::describe(
                    rc::control::UnusableValue{"params", r + 1, k + 1, row[k], "is not finite"});
    }
    // Callers treat the empty text as "fits" and any other text as the reason to hand to
    // refusedParameters.
    return {};
}

// Every kinematic row's correction, as the setter reads it: a, alpha, d,
// the zero offset and (its last value) the twist; the first row beyond
// the bounds, named with them, or empty.
std::string correctionsRefusal(const Rows& rows) {
    using namespace rc::control::bounds;
    // Call this only after rowsRefusal has passed with kKinematicRow: row[kZeroOffsetValue] and
    // row.back() are read here without a length test.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::vector<double>& row = rows[r];
        // In a row of five the twist is row[4]. In a row of seven it is row[6], and row[4] and
        // row[5] are neither held to these bounds nor used by the setter.
        if (kinematicCorrection(row[0], row[1], row[2], row[kZeroOffsetValue], row.back())) continue;
        char text[160];
        std::snprintf(text, sizeof text,
                      "params row %zu is beyond a correction's bounds: a and d within +-%g m, alpha, the zero offset "
                      "and the twist within +-%g rad",
                      r + 1, kFrameLengthMax, kCorrectionAngleMax);
        return text;
    }
    return {};
}

constexpr const char* kNoModel = "no robot model is loaded";
constexpr const char* kAccessCode = "passwd is not the factory access code";

bool accessCodeMatches(const std::string& given) {
    // The local pointer shares ownership, so the settings object stays alive for the comparison
    // even if its holder replaces it meanwhile.
    std::shared_ptr<rc::control::SystemSetting> setting = FileSystem::getInstance()->getSystemSetting();
    if (setting) return setting->factoryAccessCodeMatches(given);
    return given == rc::control::SystemSetting::kDefaultFactoryAccessCode;
}

using StoredLinks = std::vector<rc::control::KinematicCalibration::LinkKinematicCalibration>;

// The zero offset a kinematic row's correction is measured from: the one the
// stored calibration holds (what the start-up loaded, or the last save), so
// that the same call twice leaves the same offset. A joint the document
// lacks is measured from its running offset.
double zeroOffsetBase(const StoredLinks& stored, const RobotModel& m, std::size_t joint) {
    // The list may be shorter than the joint count, and is empty when no calibration document is
    // loaded, so the index is tested before the read.
    if (joint < stored.size()) return stored[joint].pos_bias;
    return m.primaryEncoder[joint].bias;
}

// Rows of the getters, one per joint below the joint count.
template <class Row>
void perJoint(std::vector<std::vector<double>>& out, Row row) {
    // Clearing comes before the model test, so that without a model the caller gets an empty list
    // and not what _return held before.
    out.clear();
    // The pointer is loaded once, so all rows of one answer come from the same model object.
    const RobotModel* m = GlobalValue::s_robot_model.load();
    if (m == nullptr) return;
    const std::size_t joints = jointCount();
    for (std::size_t j = 0; j < joints; ++j) out.push_back(row(*m, j));
}

// Returns the four DH columns followed by the twist, either the nominal values alone or with the
// calibration deltas added. Joint 2, the third one, reads model row 3.
std::vector<double> dhRow(const RobotModel& m, std::size_t joint, bool withDeltas) {
    const std::size_t row = linkRow(joint);
    // linkRow answers kDhRows for a joint without a link. That index lies just past the tables, so
    // it must be caught before any of them is read.
    if (row >= RobotModel::kDhRows) return std::vector<double>(5, 0.0);
    std::vector<double> out(5, 0.0);
    for (std::size_t c = 0; c < 4; ++c)
        out[c] = m.dhNominal[row][c] + (withDeltas ? m.dhCalibrationDelta[row][c] : 0.0);
    out[4] = m.betaNominal[row] + (withDeltas ? m.betaCalibrationDelta[row] : 0.0);
    return out;
}

AxisControl* axisOf(std::size_t joint) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    // Null covers three cases for the caller: no bus, a joint beyond the axis list, and an entry
    // that is itself null. One test of the result is enough.
    if (bus == nullptr || joint >= bus->axis_controls.size()) return nullptr;
    return bus->axis_controls[joint];
}

// One joint file rewritten with the model's values of one kind; every other
// key keeps what the file holds. False when the joint has no document, its
// file cannot be read or the save fails (the file then stays as it was).
template <class Copy>
bool rewriteJointFile(const std::shared_ptr<rc::control::WorkcellJoint>& loaded, Copy copy) {
    if (!loaded) return false;
    // The loaded document supplies only the path. The values are written into the copy that
    // rewriteFile hands to the callback, so the loaded object is not changed here.
    const std::string path = loaded->getPath();
    if (path.empty()) return false;
    using rc::control::WorkcellJoint;
    // Only kSaved counts as success; any other outcome becomes false, which saveJointFiles turns
    // into its Error answer.
    return WorkcellJoint::rewriteFile(path, [&](WorkcellJoint& fresh) {
               copy(fresh);
               return true;
           }) == WorkcellJoint::Rewrite::kSaved;
}

// Shared body of the dynamic and stiffness savers. The access code is checked first, then each
// joint's file is rewritten in turn, with `copy` choosing which model fields go into it.
template <class Copy>
int32_t saveJointFiles(const char* method, const std::string& passwd, Copy copy) {
    if (!accessCodeMatches(passwd)) return refusedParameters(method, kAccessCode);
    const std::size_t joints = jointCount();
    // With no joints there is nothing to write, so the call succeeds without needing a model or a
    // workcell device.
    if (joints == 0) return Task::Finished;
    // Held until the last file is written, so no setter can change the coefficients between the
    // first joint's file and the last one's and leave a mixed set on disk.
    std::lock_guard<std::mutex> lock(calibrationMutex());
    const RobotModel* m = GlobalValue::s_robot_model.load();
    std::shared_ptr<rc::control::WorkcellDevice> device = FileSystem::getInstance()->getWorkcellDevice();
    if (m == nullptr || !device) return Task::Error;
    // A failed joint does not end the loop; the remaining files are still rewritten. Error
    // therefore means that at least one file was not saved, while others may already hold the new
    // values.
    bool allSaved = true;
    for (std::size_t j = 0; j < joints; ++j) {
        // The device may list fewer joints than the robot has. Such a joint gets a null document,
        // which rewriteJointFile reports as a failure.
        const std::shared_ptr<rc::control::WorkcellJoint> loaded =
            j < device->joint_list.size() ? device->joint_list[j] : nullptr;
        if (!rewriteJointFile(loaded, [&](rc::control::WorkcellJoint& doc) { copy(*m, j, doc); })) allSaved = false;
    }
    return allSaved ? Task::Finished : Task::Error;
}

// Shared body of the three record writers, which differ only in the task type and the method name
// used in a refusal. It does not take the calibration mutex, since it touches neither the model
// nor the posts.
int32_t submitCalibInfo(const char* method, const std::string& passwd, std::int32_t type, const std::string& info) {
    if (!accessCodeMatches(passwd)) return refusedParameters(method, kAccessCode);
    auto task = std::make_shared<updateRobotCalibInfoTask>();
    task->type = type;
    task->info = info;
    return callAndExtractTaskRet(task, true);
}

}  // namespace

// Replaces the running corrections with the given ones and posts them to the arm cycle. Nothing is
// stored: the calibration document keeps its old values until saveKinematicCalibrationParams runs.
int32_t CalibrationRpc::setKinematicCalibrationParams(const std::vector<std::vector<double> >& params) const {
    constexpr const char* kMethod = "set_kinematic_calibration_params";
    const std::size_t joints = jointCount();
    std::string why = rowsRefusal(params, joints, kKinematicRow);
    // The bounds check runs only on rows already known to be long enough, as it indexes them
    // directly.
    if (why.empty()) why = correctionsRefusal(params);
    if (!why.empty()) return refusedParameters(kMethod, why);
    // Taken after the checks on the list, so a refused list never waits for another client. It
    // then covers the edits and the post together.
    std::lock_guard<std::mutex> lock(calibrationMutex());
    RobotModel* m = GlobalValue::s_robot_model.load();
    if (m == nullptr) return refusedParameters(kMethod, kNoModel);
    const std::shared_ptr<rc::control::KinematicCalibration> doc = FileSystem::getInstance()->getKinematicCalibration();
    // Without a document the list is empty, and every joint's zero offset is then measured from
    // its running bias.
    const StoredLinks stored = doc ? doc->linkKinematicCalibration() : StoredLinks{};
    // Rows beyond the joint count have passed the checks and change nothing.
    for (std::size_t j = 0; j < joints; ++j) {
        const std::vector<double>& row = params[j];
        // The correction is subtracted. With a stored offset of 0.10 and a row value of 0.02 the
        // bias becomes 0.08, and a second identical call gives 0.08 again because the stored 0.10
        // has not moved.
        m->primaryEncoder[j].bias = zeroOffsetBase(stored, *m, j) - row[kZeroOffsetValue];
        const std::size_t link = linkRow(j);
        // A joint beyond the sixth has only its encoder bias changed; there is no DH row to write.
        if (link >= RobotModel::kDhRows) continue;
        // Only the first three columns are set. The row's fourth value has already gone into the
        // encoder bias, so the fourth delta column keeps what it had.
        for (std::size_t c = 0; c < 3; ++c) m->dhCalibrationDelta[link][c] = row[c];
        // The last value of a longer row is the twist correction.
        m->betaCalibrationDelta[link] = row.back();
    }
    // Posted once, after all joints are written, so the cycle is handed a complete set. Both parts
    // are named because the loop changed DH deltas as well as encoder offsets.
    rc::control::CalibrationPost::post(*m, joints, {Part::Chain, Part::Encoders});
    return Task::Finished;
}

int32_t CalibrationRpc::setDynamicCalibrationParams(const std::vector<std::vector<double> >& params) const {
    constexpr const char* kMethod = "set_dynamic_calibration_params";
    const std::size_t joints = jointCount();
    // The length check must come first: bounds::friction below receives a bare pointer into the
    // row and no length.
    if (const std::string why = rowsRefusal(params, joints, kDynamicRow); !why.empty())
        return refusedParameters(kMethod, why);
    std::lock_guard<std::mutex> lock(calibrationMutex());
    RobotModel* m = GlobalValue::s_robot_model.load();
    if (m == nullptr) return refusedParameters(kMethod, kNoModel);
    // All rows are tested before the first is written, so a bad fourth row leaves joints one to
    // three unchanged. The test needs the model's motor and joint data, which is why it runs under
    // the lock.
    for (std::size_t j = 0; j < joints; ++j)
        if (!rc::control::bounds::friction(params[j].data(),
                                           v::busdevice::NCAxis::torquePerMille(m->motor[j], m->joints[j])))
            return refusedBecause(kMethod,
                                  "params row %zu makes a friction torque that is not finite at joint speeds up to "
                                  "%g deg/s",
                                  j + 1, rc::control::bounds::kJointSpeedMax);
    for (std::size_t j = 0; j < joints; ++j) {
        v::busdevice::NCAxis::JointParam& joint = m->joints[j];
        joint.fc = params[j][0];
        joint.fv = params[j][1];
        joint.fvv = params[j][2];
        joint.fvvv = params[j][3];
    }
    // The coefficients sit in the joint records, but friction is also a part of its own in the
    // post, so both are named. The stiffness setter posts the joint records alone.
    rc::control::CalibrationPost::post(*m, joints, {Part::Joints, Part::Friction});
    return Task::Finished;
}

int32_t CalibrationRpc::setStiffnessCalibrationParams(const std::vector<std::vector<double> >& params) const {
    constexpr const char* kMethod = "set_stiffness_calibration_params";
    const std::size_t joints = jointCount();
    if (const std::string why = rowsRefusal(params, joints, kStiffnessRow); !why.empty())
        return refusedParameters(kMethod, why);
    std::lock_guard<std::mutex> lock(calibrationMutex());
    RobotModel* m = GlobalValue::s_robot_model.load();
    if (m == nullptr) return refusedParameters(kMethod, kNoModel);
    for (std::size_t j = 0; j < joints; ++j) {
        // The test uses the larger magnitude of the two scale limits, whatever their signs: {-2,
        // 1} gives 2 and {0.5, 1.2} gives 1.2.
        const std::array<double, 2>& scale = m->motionPara.joint_para.adaptive_stiff_scale_limit[j];
        if (!rc::control::bounds::stiffness(params[j].data(), std::max(std::fabs(scale[0]), std::fabs(scale[1]))))
            return refusedBecause(kMethod, "params row %zu predicts a twist that is not finite within +-%g N m",
                                  j + 1, rc::control::bounds::kJointTorqueMax);
    }
    // Starts only once every row has passed the loop above, so a refusal never leaves some joints
    // with new coefficients and others with old ones.
    for (std::size_t j = 0; j < joints; ++j) {
        v::busdevice::NCAxis::JointParam& joint = m->joints[j];
        joint.kt1 = params[j][0];
        joint.kt2 = params[j][1];
        joint.kv = params[j][2];
    }
    rc::control::CalibrationPost::post(*m, joints, {Part::Joints});
    return Task::Finished;
}

int32_t CalibrationRpc::saveKinematicCalibrationParams(const std::string& passwd) const {
    if (!accessCodeMatches(passwd)) return refusedParameters("save_kinematic_calibration_params", kAccessCode);
    std::lock_guard<std::mutex> lock(calibrationMutex());
    const RobotModel* m = GlobalValue::s_robot_model.load();
    std::shared_ptr<rc::control::KinematicCalibration> doc = FileSystem::getInstance()->getKinematicCalibration();
    // A document that knows no path would be "saved" without a byte written.
    if (m == nullptr || !doc || doc->getPath().empty()) return Task::Error;
    // The edits are made on a copy of the stored records, so fields not assigned below keep their
    // stored values, and the document receives the full list in one step.
    StoredLinks links = doc->linkKinematicCalibration();
    const std::size_t joints = jointCount();
    // A short list grows to one record per joint.
    if (links.size() < joints) links.resize(joints);
    for (std::size_t j = 0; j < joints; ++j) {
        const std::size_t row = linkRow(j);
        // For a joint without a link only pos_bias is updated; its DH and twist deltas stay as
        // they were in the record.
        if (row < RobotModel::kDhRows) {
            // All four columns are copied, including the one setKinematicCalibrationParams leaves
            // alone, so the record matches the model's deltas.
            for (std::size_t c = 0; c < 4; ++c) links[j].delta_dh[c] = m->dhCalibrationDelta[row][c];
            links[j].delta_dh_beta = m->betaCalibrationDelta[row];
        }
        // This moves the base of later corrections. With 0.10 stored and a correction of 0.02 the
        // running bias is 0.08; once that is saved, sending 0.02 again gives 0.06, and sending 0
        // keeps 0.08.
        links[j].pos_bias = m->primaryEncoder[j].bias;
    }
    doc->setLinkKinematicCalibration(std::move(links));
    return doc->saveToFile() == 0 ? Task::Finished : Task::Error;
}

int32_t CalibrationRpc::saveDynamicCalibrationParams(const std::string& passwd) const {
    // The lambda runs once per joint, under the calibration mutex, on that joint's freshly read
    // file. Only the four friction coefficients are assigned.
    return saveJointFiles("save_dynamic_calibration_params", passwd,
                          [](const RobotModel& m, std::size_t j, rc::control::WorkcellJoint& doc) {
        doc.dynamic_calibration.fc = m.joints[j].fc;
        doc.dynamic_calibration.fv = m.joints[j].fv;
        doc.dynamic_calibration.fvv = m.joints[j].fvv;
        doc.dynamic_calibration.fvvv = m.joints[j].fvvv;
    });
}

int32_t CalibrationRpc::saveStiffnessCalibrationParams(const std::string& passwd) const {
    // Works like the dynamic saver but assigns only the stiffness fields, so the friction values
    // in the same joint file keep what the file holds.
    return saveJointFiles("save_stiffness_calibration_params", passwd,
                          [](const RobotModel& m, std::size_t j, rc::control::WorkcellJoint& doc) {
        doc.stiff_param.kt1 = m.joints[j].kt1;
        doc.stiff_param.kt2 = m.joints[j].kt2;
        doc.stiff_param.kv = m.joints[j].kv;
    });
}

void CalibrationRpc::getOriginDH(std::vector<std::vector<double> >& _return) const {
    perJoint(_return, [](const RobotModel& m, std::size_t j) { return dhRow(m, j, false); });
}

// These are absolute values, nominal plus correction, and must not be sent back through
// setKinematicCalibrationParams, which expects the corrections alone.
void CalibrationRpc::getCalibDH(std::vector<std::vector<double> >& _return) const {
    perJoint(_return, [](const RobotModel& m, std::size_t j) { return dhRow(m, j, true); });
}

// Returns the biases now in the model, so a correction shows here as soon as it is set, before any
// save.
void CalibrationRpc::getPosBias(std::vector<double>& _return) const {
    _return.clear();
    const RobotModel* m = GlobalValue::s_robot_model.load();
    if (m == nullptr) return;
    const std::size_t joints = jointCount();
    for (std::size_t j = 0; j < joints; ++j) _return.push_back(m->primaryEncoder[j].bias);
}

// The columns are in the setter's order, so a list read here can be edited and passed to
// setDynamicCalibrationParams.
void CalibrationRpc::getDynamicCalibrationParams(std::vector<std::vector<double> >& _return) const {
    perJoint(_return, [](const RobotModel& m, std::size_t j) {
        const v::busdevice::NCAxis::JointParam& p = m.joints[j];
        return std::vector<double>{p.fc, p.fv, p.fvv, p.fvvv};
    });
}

void CalibrationRpc::getStiffnessCalibrationParams(std::vector<std::vector<double> >& _return) const {
    perJoint(_return, [](const RobotModel& m, std::size_t j) {
        const v::busdevice::NCAxis::JointParam& p = m.joints[j];
        return std::vector<double>{p.kt1, p.kt2, p.kv};
    });
}

// Reads the axes and not the model, so unlike the getters built on perJoint it returns rows even
// when no model is loaded.
void CalibrationRpc::getVibrationCalibrationParams(std::vector<std::vector<double> >& _return) const {
    _return.clear();
    const std::size_t joints = jointCount();
    for (std::size_t j = 0; j < joints; ++j) {
        std::vector<double> row(kVibrationIds.size(), 0.0);
        // A joint without an axis reads as zeros, so rows stay joint-aligned.
        if (AxisControl* axis = axisOf(j)) {
            for (std::size_t k = 0; k < kVibrationIds.size(); ++k) {
                // indexOf gives a negative position for an id the servo list does not have; that
                // column then keeps its 0.0 and the other columns stay in place.
                const int at = AxisControl::ServoKeyParam::indexOf(kVibrationIds[k]);
                if (at >= 0) row[k] = axis->getServoKeyParams().value[static_cast<std::size_t>(at)];
            }
        }
        _return.push_back(std::move(row));
    }
}

int32_t CalibrationRpc::setKinematicCalibrationInfo(const std::string& passwd, const std::string& info) const {
    return submitCalibInfo("set_kinematic_calibration_info", passwd, updateRobotCalibInfoTask::kKinematic, info);
}

int32_t CalibrationRpc::setDynamicCalibrationInfo(const std::string& passwd, const std::string& info) const {
    return submitCalibInfo("set_dynamic_calibration_info", passwd, updateRobotCalibInfoTask::kDynamic, info);
}

int32_t CalibrationRpc::setVibrationCalibrationInfo(const std::string& passwd, const std::string& info) const {
    return submitCalibInfo("set_vibration_calibration_info", passwd, updateRobotCalibInfoTask::kVibration, info);
}

// The saved identity and configuration files (not the running model) go to
// the arm's tool board; the answer is the transfer task's end state.
int32_t CalibrationRpc::uploadRobotParamToToolboard(const std::string& passwd) const {
    if (!accessCodeMatches(passwd)) return refusedParameters("upload_robot_param_to_toolboard", kAccessCode);
    // The calling connection thread waits for this task, and the calibration mutex is not held
    // meanwhile, so setters and savers can run during the transfer.
    auto task = std::make_shared<rc::control::SynchronizeRobotParamTask>();
    task->type = rc::control::SynchronizeRobotParamTask::kWriteControllerFiles;
    return callAndExtractTaskRet(task, true);
}

// ---- the handler's calls ----

int32_t PRCRobotHandler::set_kinematic_calibration_params(const std::vector<std::vector<double> >& params) {
    // The handler's calls add no checks or locks of their own. Row checks, the access code and the
    // mutex are all in CalibrationRpc, so a new rule belongs there.
    return calibration_.setKinematicCalibrationParams(params);
}

int32_t PRCRobotHandler::set_dynamic_calibration_params(const std::vector<std::vector<double> >& params) {
    return calibration_.setDynamicCalibrationParams(params);
}

int32_t PRCRobotHandler::set_stiffness_calibration_params(const std::vector<std::vector<double> >& params) {
    return calibration_.setStiffnessCalibrationParams(params);
}

int32_t PRCRobotHandler::save_kinematic_calibration_params(const std::string& passwd) {
    return calibration_.saveKinematicCalibrationParams(passwd);
}

int32_t PRCRobotHandler::save_dynamic_calibration_params(const std::string& passwd) {
    return calibration_.saveDynamicCalibrationParams(passwd);
}

int32_t PRCRobotHandler::save_stiffness_calibration_params(const std::string& passwd) {
    return calibration_.saveStiffnessCalibrationParams(passwd);
}

// The list answers come back through _return, which each getter clears before filling.
void PRCRobotHandler::get_origin_DH(std::vector<std::vector<double> >& _return) { calibration_.getOriginDH(_return); }

void PRCRobotHandler::get_calib_DH(std::vector<std::vector<double> >& _return) { calibration_.getCalibDH(_return); }

void PRCRobotHandler::get_pos_bias(std::vector<double>& _return) { calibration_.getPosBias(_return); }

void PRCRobotHandler::get_dynamic_calibration_params(std::vector<std::vector<double> >& _return) {
    calibration_.getDynamicCalibrationParams(_return);
}

void PRCRobotHandler::get_stiffness_calibration_params(std::vector<std::vector<double> >& _return) {
    calibration_.getStiffnessCalibrationParams(_return);
}

void PRCRobotHandler::get_vibration_calibration_params(std::vector<std::vector<double> >& _return) {
    calibration_.getVibrationCalibrationParams(_return);
}

int32_t PRCRobotHandler::set_kinematic_calibration_info(const std::string& passwd, const std::string& info) {
    return calibration_.setKinematicCalibrationInfo(passwd, info);
}

int32_t PRCRobotHandler::set_dynamic_calibration_info(const std::string& passwd, const std::string& info) {
    return calibration_.setDynamicCalibrationInfo(passwd, info);
}

int32_t PRCRobotHandler::set_vibration_calibration_info(const std::string& passwd, const std::string& info) {
    return calibration_.setVibrationCalibrationInfo(passwd, info);
}

int32_t PRCRobotHandler::upload_robot_param_to_toolboard(const std::string& passwd) {
    // Returns only when the transfer task has ended, or at once if the access code is refused.
    return calibration_.uploadRobotParamToToolboard(passwd);
}

}  // namespace rc::rpc
