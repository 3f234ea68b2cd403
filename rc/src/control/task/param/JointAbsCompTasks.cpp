#include "control/task/param/JointAbsCompTasks.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/ethercat/EcManager.h"
#include "busdevice/ethercat/XmlDoc.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/RequestPaths.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/task/DescribeText.h"
#include "control/task/manage/ServoParameterTasks.h"
#include "control/task/manage/SystemFileTasks.h"
#include "control/task/motion/MoveRequest.h"
#include "control/task/param/DriveServiceSteps.h"
#include "control/task/param/DriveServiceTasks.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using v::busdevice::AxisControl;
using v::busdevice::SafetyControl;
using Limits = JointAbsCompLimits;

constexpr const char* kImportTitle = "Import joint encoder compensation file fail";
constexpr const char* kValueElement = "CompensationPara";
constexpr const char* kSwitchName = "tABSerrorCompOn";
constexpr std::int32_t kFreeEntry = -1;
// Sub-indices 1 to 255 of the drive's table; a further value would wrap
// onto the object's sub-index 0 and then over the first values.
constexpr std::size_t kMaxValues = 255;
constexpr std::size_t kCodeTextSize = 32;
constexpr std::size_t kDetailTextSize = 256;

// Raises the import record; its reason, the task's error text.
std::string raiseImport(const std::string& detail) {
    const std::string title = Globalization::T(kImportTitle);
    return RCError(0, DriveServiceLimits::kErrorCategory, Limits::kImportErrorNumber, title.c_str(), detail.c_str(),
                   RCError::PAUSE, true, false, "", 0, false)
        .reason();
}

// "reason, code", each translated, cut to 255 characters.
std::string raiseImport(const char* reason, const char* codeFormat, unsigned code) {
    char codeText[kCodeTextSize];
    std::snprintf(codeText, sizeof codeText, codeFormat, code);
    const std::string first = Globalization::T(reason);
    const std::string second = Globalization::T(codeText);
    char detail[kDetailTextSize];
    std::snprintf(detail, sizeof detail, "%s, %s", first.c_str(), second.c_str());
    return raiseImport(detail);
}

int armJoints() { return GlobalValue::s_joint_count.load(); }

bool isArmDrive(int joint) { return joint < armJoints() && driveOfJoint(joint) != nullptr; }

// The compensation values of the file at `path`, in document order; false
// when the path leaves the home, the file does not parse, the two levels
// above the value list are missing or it holds more values than the table.
bool readCompensationFile(const std::string& path, std::vector<float>& values) {
    std::string file;
    if (!RequestPaths::confine(path, RequestPaths::Kind::kInHome, file)) return false;
    const v::busdevice::xml::Doc doc = v::busdevice::xml::readFile(file, nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* outer = root != nullptr ? root->children : nullptr;
    const xmlNode* list = outer != nullptr ? outer->children : nullptr;
    if (list == nullptr) return false;
    for (xmlNode* node = list->children; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || !v::busdevice::xml::named(node, kValueElement)) continue;
        if (values.size() == kMaxValues) return false;
        values.push_back(static_cast<float>(std::strtod(v::busdevice::xml::text(node).c_str(), nullptr)));
    }
    return true;
}

// Asks the robot's safety board for arm-boot mode and waits until it
// reports it; false after raising the record, its reason in `why`.
bool enterArmBoot(std::string& why) {
    constexpr const char* kReason = "Safety enter arm boot mode fail";
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    SafetyControl* safety = bus != nullptr ? bus->firstSafetyControl() : nullptr;
    if (safety == nullptr) {
        why = raiseImport(kReason, "0x%X", AxisControl::kBadStep);
        return false;
    }
    int result = safety->switchToArmBootBySdo();
    int waited = 0;
    SafetyControl::SafetyState state = SafetyControl::Armboot;
    for (; result == 0; waited += DriveServiceLimits::kPollIntervalMs) {
        result = safety->getSafetyStateBySdo(state);
        if (result != 0 || state == SafetyControl::Armboot) break;
        // A board that never gets there must not hold the bus thread.
        if (waited >= DriveServiceLimits::kServiceTimeoutMs) {
            result = static_cast<int>(AxisControl::kBadStep);
            break;
        }
        RTT::os::Clock::sleepFor(std::chrono::milliseconds(DriveServiceLimits::kPollIntervalMs));
    }
    if (result == 0) return true;
    why = raiseImport(kReason, "0x%X", static_cast<unsigned>(result));
    return false;
}

// A master above Stopped goes to Maintenance, where the drives' mailboxes
// serve nothing cyclic; false after raising the record, its reason in `why`.
bool enterMaintenance(std::string& why) {
    EcManager* master = GlobalValue::s_ecmanager.load();
    if (master == nullptr || master->getCurrentState() <= kEcStopped2) return true;
    const std::uint32_t result = master->ecStateRequest(kEcMaintenance);
    if (result == 0) return true;
    why = raiseImport("Master state invalid", "code:0x%X", result);
    return false;
}

// Values n = 1, 2, ... to the drive's sub-index n, then the flash command;
// false after raising the record, its reason in `why`.
bool writeCompensation(int joint, const std::vector<float>& values, std::string& why) {
    int result = 0;
    std::uint8_t index = 1;
    for (std::size_t i = 0; i < values.size() && result == 0; ++i, ++index) {
        const float value = values[i];
        result = stepDriveServices(joint, joint, [index, value](AxisControl& axis, bool run, bool& done) {
            return axis.setAbsCompParam(run, index, value, done);
        });
    }
    if (result == 0) {
        result = stepDriveServices(joint, joint, [](AxisControl& axis, bool run, bool& done) {
            return axis.writeAbsCompParamFlash(run, done);
        });
    }
    if (result == 0) return true;
    why = raiseImport("Communication error", "0x%X", static_cast<unsigned>(result));
    return false;
}

// "num" when present: a joint number of 0 to 255.
void readJointNumber(const MoveRequest& req, std::uint8_t& num) {
    if (!req.has("num")) return;
    const std::int32_t n = req.integer("num");
    if (n < 0 || n > 255) throw std::logic_error("num: not a joint number");
    num = static_cast<std::uint8_t>(n);
}

}  // namespace

std::string ImportJointAbsCompFileTask::getDescribe() {
    return "ImportJointAbsCompFileTask:num:" + std::to_string(num) + ",path:" + describetext::shown(file_path);
}

void ImportJointAbsCompFileTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::uint8_t readNum = num;
    std::string readPath = file_path;
    readRequestObject(text, [&](const MoveRequest& req) {
        readJointNumber(req, readNum);
        if (req.has("file_path")) readPath = req.text("file_path");
    });
    applyRequestHeader(header);
    num = readNum;
    file_path = readPath;
}

void ImportJointAbsCompFileTask::run(void*) {
    if (isEnded()) return;
    std::vector<float> values;
    if (!readCompensationFile(file_path, values)) {
        setErrorCode(raiseImport(Globalization::T("Invalid file path")));
        return setToEnd(Error);
    }
    if (!isArmDrive(num)) {
        setErrorCode(raiseImport(Globalization::T("Invalid joint number")));
        return setToEnd(Error);
    }
    // The service state: the robot state, the safety board's arm boot and
    // the master's Maintenance stay after the import, on failure too.
    GlobalValue::s_state_robot = Limits::kUpdateState;
    std::string why;
    if (!enterArmBoot(why) || !enterMaintenance(why) || !writeCompensation(num, values, why)) {
        setErrorCode(why);
        return setToEnd(Error);
    }
    setToEnd(Finished);
}

std::string SwitchJointAbsCompTask::getDescribe() {
    return "SwitchJointAbsCompTask:num:" + std::to_string(num) + ",active:" + std::to_string(active ? 1 : 0);
}

void SwitchJointAbsCompTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::uint8_t readNum = num;
    bool readActive = active;
    readRequestObject(text, [&](const MoveRequest& req) {
        readJointNumber(req, readNum);
        if (req.has("active")) readActive = req.flag("active");
    });
    applyRequestHeader(header);
    num = readNum;
    active = readActive;
}

void SwitchJointAbsCompTask::run(void*) {
    if (isEnded()) return;
    std::string path;
    if (num >= armJoints() || !jointFilePath(num, path)) {
        setErrorCode(Globalization::T("Invalid joint number"));
        return setToEnd(Error);
    }
    const float value = active ? 1.0f : 0.0f;
    std::string failure;
    const auto done = WorkcellJoint::rewriteFile(path, [&](WorkcellJoint& joint) {
        bool matched = false;
        for (auto& entry : joint.servo_list) {
            if (entry.id != AxisControl::kParamAbsComp) continue;
            entry.value = value;
            matched = true;
        }
        if (matched) return true;
        for (auto& entry : joint.servo_list) {
            if (entry.id != kFreeEntry) continue;
            entry.id = AxisControl::kParamAbsComp;
            entry.name = kSwitchName;
            entry.qfmt = 0;
            entry.value = value;
            return true;
        }
        return false;
    }, &failure);
    if (done == WorkcellJoint::Rewrite::kUnreadable) setErrorCode(failure);
    setToEnd(done == WorkcellJoint::Rewrite::kUnreadable ? Error : Finished);
}

std::string GetJointAbsCompStateTask::getDescribe() {
    std::string out = "GetJointAbsCompStateTask:value{active:";
    for (bool a : active) out += a ? " 1" : " 0";
    return out + "}";
}

void GetJointAbsCompStateTask::run(void*) {
    if (isEnded()) return;
    const int joints = armJoints();
    if (joints < 0 || static_cast<std::size_t>(joints) > active.size()) return setToEnd(Error);
    for (int j = 0; j < joints; ++j) {
        if (driveOfJoint(j) != nullptr) continue;
        setErrorCode(Globalization::T("Invalid joint number"));
        return setToEnd(Error);
    }
    for (int j = 0; j < joints; ++j) {
        const double on = driveOfJoint(j)->getServoKeyParams().value[AxisControl::ServoKeyParam::kAbsCompIndex];
        active[static_cast<std::size_t>(j)] = on != 0.0;  // a NaN counts as on
    }
    setToEnd(Finished);
}

std::string GetJointAbsCompStateTask::toString() {
    std::string out = Task::toString();
    out.resize(out.size() - 2);  // the close of "res" and of the object
    out += ",\"active\":[";
    const int joints = armJoints();
    const std::size_t shown = joints <= 0 ? 0 : std::min(static_cast<std::size_t>(joints), active.size());
    for (std::size_t j = 0; j < shown; ++j) {
        if (j > 0) out += ',';
        out += active[j] ? "true" : "false";
    }
    return out + "]}}";
}

}  // namespace rc::control
