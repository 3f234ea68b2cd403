#include "control/task/manage/ServoParameterTasks.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/task/manage/ManageRequest.h"

namespace rc::control {

namespace {

constexpr std::int32_t kServoFreeEntry = -1;
constexpr std::int32_t kServoQfmtAbsent = -1;
constexpr double kServoValueAbsent = -999.0;

std::string servoFixed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

const v::busdevice::AxisControl::ServoParam* firstEntry(const WorkcellJoint& joint, std::int32_t id) {
    for (const auto& entry : joint.servo_list)
        if (entry.id == id) return &entry;
    return nullptr;
}

void readAddress(const ManageRequest& req, ServoParameterAddress& to) {
    to.axis_num = req.int32("axis_num");
    to.id = req.int32("id");
}

// A joint the device has no joint file for: the drive services' words for
// the same fault, as the reason.
void refuseUnknownJoint(Task& task) {
    task.setErrorCode(Globalization::T("Invalid joint number"));
    task.setToEnd(Task::Error);
}

// A joint file that does not read: the reason of its file record.
void refuseUnreadable(Task& task, const std::string& failure) {
    task.setErrorCode(failure);
    task.setToEnd(Task::Error);
}

// The first entry of the address's id in its joint's file, copied into
// `entry` (left empty where the file has none); false, the task refused
// with the reason, when the joint has no file or its file does not read.
bool storedEntry(Task& task, const ServoParameterAddress& at,
                 std::optional<v::busdevice::AxisControl::ServoParam>& entry) {
    std::string path;
    if (!jointFilePath(at.axis_num, path)) {
        refuseUnknownJoint(task);
        return false;
    }
    std::string failure;
    const std::unique_ptr<WorkcellJoint> joint = readJointFile(at.axis_num, &failure);
    if (!joint) {
        refuseUnreadable(task, failure);
        return false;
    }
    if (const auto* found = firstEntry(*joint, at.id)) entry = *found;
    return true;
}

}  // namespace

bool jointFilePath(std::int32_t axis, std::string& path) {
    const std::shared_ptr<WorkcellDevice> device = FileSystem::getInstance()->getWorkcellDevice();
    if (!device || axis < 0 || static_cast<std::size_t>(axis) >= device->joint_list.size()) return false;
    const std::shared_ptr<WorkcellJoint>& shared = device->joint_list[static_cast<std::size_t>(axis)];
    if (!shared) return false;
    path = shared->getPath();
    return true;
}

std::unique_ptr<WorkcellJoint> readJointFile(std::int32_t axis, std::string* failure) {
    std::string path;
    if (!jointFilePath(axis, path)) return nullptr;
    auto joint = std::make_unique<WorkcellJoint>();
    try {
        joint->readFromFile(path.c_str());
    } catch (const RCRunException& e) {
        if (failure != nullptr) *failure = e.reason();
        return nullptr;
    }
    return joint;
}

std::string ServoParameterAddress::describe() const {
    return "axis_num:" + std::to_string(axis_num) + ",id:" + std::to_string(id) + ",";
}

std::string GetServoConfigQfmtTask::getDescribe() {
    return "GetServoConfigQfmtTask:" + describe() + "qFmt:" + std::to_string(qFmt) + ",";
}

void GetServoConfigQfmtTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    ServoParameterAddress read;
    readAddress(ManageRequest(text), read);
    applyRequestHeader(header);
    static_cast<ServoParameterAddress&>(*this) = read;
}

void GetServoConfigQfmtTask::run(void*) {
    std::optional<v::busdevice::AxisControl::ServoParam> entry;
    if (!storedEntry(*this, *this, entry)) return;
    qFmt = entry ? entry->qfmt : kServoQfmtAbsent;
    setToEnd(Finished);
}

std::string GetServoConfigQfmtTask::toString() {
    return withReplyKeys(Task::toString(), ",\"qFmt\":" + std::to_string(qFmt));
}

std::string ReadServoParameterTask::getDescribe() {
    return "ReadServoParameterTask:" + describe() + "value:" + servoFixed(value) + ",";
}

void ReadServoParameterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    ServoParameterAddress read;
    readAddress(ManageRequest(text), read);
    applyRequestHeader(header);
    static_cast<ServoParameterAddress&>(*this) = read;
}

void ReadServoParameterTask::run(void*) {
    std::optional<v::busdevice::AxisControl::ServoParam> entry;
    if (!storedEntry(*this, *this, entry)) return;
    value = entry ? static_cast<double>(entry->value) : kServoValueAbsent;
    setToEnd(Finished);
}

std::string ReadServoParameterTask::toString() {
    // 17 significant digits give back the very double.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return withReplyKeys(Task::toString(), std::string(",\"value\":") + text);
}

std::string WriteServoParameterTask::getDescribe() {
    return "WriteServoParameterTask:" + describe() + "qFmt:" + std::to_string(qFmt) + ",value:" + servoFixed(value) +
           ",";
}

void WriteServoParameterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ManageRequest req(text);
    ServoParameterAddress read;
    readAddress(req, read);
    const std::int32_t readQfmt = req.int32("qFmt");
    const double readValue = req.number("value");
    applyRequestHeader(header);
    static_cast<ServoParameterAddress&>(*this) = read;
    qFmt = readQfmt;
    value = readValue;
}

void WriteServoParameterTask::run(void*) {
    std::string path;
    if (!jointFilePath(axis_num, path)) return refuseUnknownJoint(*this);
    const float stored = static_cast<float>(value);
    std::string failure;
    const auto done = WorkcellJoint::rewriteFile(path, [&](WorkcellJoint& joint) {
        bool matched = false;
        for (auto& entry : joint.servo_list) {
            if (entry.id != id) continue;
            entry.value = stored;
            entry.qfmt = qFmt;
            matched = true;
        }
        if (matched) return true;
        for (auto& entry : joint.servo_list) {
            if (entry.id != kServoFreeEntry) continue;
            entry.id = id;
            entry.value = stored;
            entry.qfmt = qFmt;
            return true;
        }
        return false;
    }, &failure);
    if (done == WorkcellJoint::Rewrite::kUnreadable) return refuseUnreadable(*this, failure);
    setToEnd(Finished);
}

}  // namespace rc::control
