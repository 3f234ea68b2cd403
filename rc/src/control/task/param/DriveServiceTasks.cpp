/*
 * Runs brake, current loop and servo parameter services on the drives of the arm's joints and
 * turns their outcome into a task state and an error record. Each run wraps one AxisControl call
 * in a `step` lambda, which stepDriveServices repeats until the drives are done or one fails. The
 * brake and loop tasks go through runService; the servo parameter tasks check the joint with
 * servoJointPresent and then step one drive. Those checks have to come before the stepping, which
 * dereferences the drive pointers untested. A helper that reports failure has already ended the
 * task, while after a success the caller still has to end it.
 */
#include "control/task/param/DriveServiceTasks.h"

#include "control/task/param/DriveServiceSteps.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include <rapidjson/document.h>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/WorkcellDevice.h"
#include "control/filesystem/WorkcellJoint.h"
#include "control/model/DataBlock.h"
#include "control/task/RequestJson.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/manage/ServoParameterTasks.h"
#include "control/task/motion/MoveRequest.h"

namespace rc::control {

namespace {

using v::busdevice::AxisControl;
using Limits = DriveServiceLimits;

// Holds "0x", up to eight hex digits and the terminator, 11 characters in all.
constexpr std::size_t kCodeTextSize = 32;
// A longer translated detail is cut to this size by snprintf, not written past the end.
constexpr std::size_t kDetailTextSize = 256;
// The detail of a value the drive's parameter word cannot hold.
constexpr const char* kValueOutsideWord = "Value outside the drive parameter's 16-bit word at its number format";

// The error texts of one service family.
struct ServiceTexts {
    // Also heads the error for a joint without a drive.
    const char* title;            // the invalid-mode title
    const char* interfaceTitle;   // the title of a failed service
    const char* interfaceDetail;  // first half of its detail
};
constexpr ServiceTexts kBrakeTexts{"Brake control error", "Brake control error", "Brake operation interface error"};
constexpr ServiceTexts kSingleLoopTexts{"Current loop control error", "Current loop control error",
                                        "Current loop control interface error"};
constexpr ServiceTexts kRobotLoopTexts{"current loop control error", "Current loop control error",
                                       "Current loop control interface error"};

// Raises the record; its title and detail, "<title>: <detail>", become the
// task's error text (the reply's "error").
void raise(Task& task, std::uint32_t number, const char* title, const std::string& detail) {
    const std::string t = Globalization::T(title);
    task.setErrorCode(
        RCError(0, Limits::kErrorCategory, number, t.c_str(), detail.c_str(), RCError::PAUSE, true, false, "", 0, false)
            .reason());
}

void raiseInvalidMode(Task& task, const ServiceTexts& texts) {
    raise(task, Limits::kControlErrorNumber, texts.title, Globalization::T("Invalid target control mode"));
}

// The code is printed as unsigned hex: a result of 21 gives "<interfaceDetail>, 0x15", and -1
// would give 0xFFFFFFFF.
void raiseInterface(Task& task, const ServiceTexts& texts, int result) {
    char code[kCodeTextSize];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(result));
    char detail[kDetailTextSize];
    const std::string first = Globalization::T(texts.interfaceDetail);
    const std::string second = Globalization::T(code);
    std::snprintf(detail, sizeof detail, "%s, %s", first.c_str(), second.c_str());
    raise(task, Limits::kInterfaceErrorNumber, texts.interfaceTitle, detail);
}

// Every joint from `first` to `last` has a drive.
bool drivesPresent(int first, int last) {
    // An empty range (last below first) counts as present.
    for (int j = first; j <= last; ++j)
        if (driveOfJoint(j) == nullptr) return false;
    return true;
}

// The drive's brake operation for each target mode, indexed by the mode.
constexpr AxisControl::BrakeMode kBrakeOperation[] = {
    AxisControl::kBrakeEngaged,   // target 0
    AxisControl::kBrakeReleased,  // target 1
    AxisControl::kBrakeMode1,     // target 2
};
// Has to equal the number of entries in kBrakeOperation, because runService checks the target
// against it before the table is indexed.
constexpr int kBrakeTargets = 3;
constexpr int kLoopTargets = 2;

// Maps every target except 1 to mode 0. The callers convert before the range check, but a target
// such as 5 still reaches no drive, since runService refuses it first.
AxisControl::CurrentLoopMode loopMode(int target) {
    return target == 1 ? AxisControl::kCurrentLoopMode1 : AxisControl::kCurrentLoopMode0;
}

int armJoints() { return GlobalValue::s_joint_count.load(); }

// The common run of the services: guard, mode check, the drives, the
// stepping; returns whether the drives took the mode.
template <class Step>
bool runService(Task& task, int first, int last, int target, int targets, const ServiceTexts& texts, Step step) {
    // This test comes first, so without drive power or during a safety stop even an invalid mode
    // or joint ends Finished with no error raised.
    if (!drivesMayBeServiced()) {
        task.setToEnd(Task::Finished);
        return false;
    }
    // For the brake task this check also protects the table lookup inside `step`, which is first
    // evaluated in stepDriveServices below.
    if (target < 0 || target >= targets) {
        raiseInvalidMode(task, texts);
        task.setToEnd(Task::Error);
        return false;
    }
    // An arm with no joints gives the range 0 to -1: there is nothing to switch, and that is no
    // error.
    if (last < first) {
        task.setToEnd(Task::Finished);
        return false;
    }
    // stepDriveServices dereferences driveOfJoint without a test, so every drive in the range must
    // be known to exist by now. One missing drive refuses the whole range before any joint is
    // stepped.
    if (!drivesPresent(first, last)) {
        raise(task, Limits::kControlErrorNumber, texts.title, Globalization::T("Invalid joint number"));
        task.setToEnd(Task::Error);
        return false;
    }
    const int result = stepDriveServices(first, last, step);
    if (result != 0) {
        raiseInterface(task, texts, result);
        task.setToEnd(Task::Error);
        return false;
    }
    // The task is still running here; the caller ends it, after any bookkeeping that depends on
    // the success.
    return true;
}

}  // namespace

std::string RobotBrakeControlTask::getDescribe() {
    return "RobotBrakeControlTask:mode:" + std::to_string(target_mode);
}

void RobotBrakeControlTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject())
        throw std::logic_error("robotBrakeControl: request is not a JSON object");
    bool release = false;
    const auto req = doc.FindMember("req");
    if (req != doc.MemberEnd() && req->value.IsObject()) {
        const auto m = req->value.FindMember("target_mode");
        // Only the literal true releases. A missing "req", a missing key or a number such as 1 or
        // 2 engages, so the test mode cannot be asked for through this request.
        release = m != req->value.MemberEnd() && m->value.IsBool() && m->value.GetBool();
    }
    // Nothing is assigned until the request has been read, so the throw above leaves the task
    // unchanged.
    applyRequestHeader(header);
    target_mode = release ? 1 : 0;
}

void RobotBrakeControlTask::run(void*) {
    const int last = armJoints() - 1;
    // The lambda works on this copy, so the mode that was checked, the one sent to the drives and
    // the one recorded afterwards are the same.
    const int target = target_mode;
    auto step = [target](AxisControl& axis, bool run, bool& done) {
        return axis.setBrakeMode(run, kBrakeOperation[target], done);
    };
    // On false the task has already been ended, as Finished or as Error, and the brake records
    // stay as they were.
    if (!runService(*this, 0, last, target, kBrakeTargets, kBrakeTexts, step)) return;
    DataBlock& data = GlobalValue::s_data_robot;
    // Just a release is recorded as 1; targets 0 and 2 both give 0. The second bound keeps a joint
    // count larger than the record from writing past its end.
    for (int j = 0; j <= last && static_cast<std::size_t>(j) < data.brakeState.size(); ++j)
        data.brakeState[static_cast<std::size_t>(j)] = target == 1 ? 1 : 0;
    setToEnd(Task::Finished);
}

std::string SingleCurrentLoopControlTask::getDescribe() {
    return "SingleCurrentLoopControlTask:num:" + std::to_string(num) + " mode:" + std::to_string(mode);
}

void SingleCurrentLoopControlTask::run(void*) {
    const AxisControl::CurrentLoopMode m = loopMode(mode);
    auto step = [m](AxisControl& axis, bool run, bool& done) { return axis.currentLoopControl(run, m, done); };
    // A one-joint range is never empty, so a negative or too large num reaches the drive check and
    // ends as "Invalid joint number".
    if (runService(*this, num, num, mode, kLoopTargets, kSingleLoopTexts, step)) setToEnd(Task::Finished);
}

std::string RobotCurrentLoopControlTask::getDescribe() {
    return "RobotCurrentLoopControlTask:mode:" + std::to_string(mode);
}

void RobotCurrentLoopControlTask::run(void*) {
    const AxisControl::CurrentLoopMode m = loopMode(mode);
    auto step = [m](AxisControl& axis, bool run, bool& done) { return axis.currentLoopControl(run, m, done); };
    // With no joints the range is empty and runService ends the task as Finished itself.
    if (runService(*this, 0, armJoints() - 1, mode, kLoopTargets, kRobotLoopTexts, step)) setToEnd(Task::Finished);
}

namespace {

// The joint is on the arm and has a drive; otherwise raises `title` with
// "Invalid joint number" and ends the task with 6.
bool servoJointPresent(Task& task, int axis, const char* title) {
    // The joint count is checked as well as the drive, because the bus may list more axes than the
    // arm has joints; such an extra axis is refused.
    if (axis >= 0 && axis < armJoints() && drivesPresent(axis, axis)) return true;
    raise(task, Limits::kControlErrorNumber, title, Globalization::T("Invalid joint number"));
    task.setToEnd(Task::Error);
    return false;
}

// A failed drive sequence: `title` with the drive's code; ends the task with 6.
void raiseServoFailure(Task& task, std::uint32_t number, const char* title, int result) {
    char code[kCodeTextSize];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(result));
    raise(task, number, title, Globalization::T(code));
    task.setToEnd(Task::Error);
}

// One parameter into one joint's drive; false (the task ended with 6 and
// `title` raised as `number`) when the value does not fit the drive's word
// or the drive refuses.
bool downloadServoParameter(Task& task, int axis, int id, int qfmt, double value, std::uint32_t number,
                            const char* title) {
    // Checked before the drive is touched, so a value that does not fit causes no transfer at all.
    if (!AxisControl::paramValueFits(value, qfmt)) {
        raise(task, number, title, Globalization::T(kValueOutsideWord));
        task.setToEnd(Task::Error);
        return false;
    }
    auto step = [id, qfmt, value](AxisControl& drive, bool run, bool& done) {
        return drive.servoSingleParamDownload(run, id, qfmt, value, done);
    };
    // The range is the single joint. stepDriveServices resets the drive's sequence before and
    // after, so two downloads in a row each start afresh and each have their own timeout.
    const int result = stepDriveServices(axis, axis, step);
    // Success leaves the task open, which lets a caller chain a second download before ending it.
    if (result == 0) return true;
    raiseServoFailure(task, number, title, result);
    return false;
}

constexpr const char* kSetServoTitle = "Set servo parameter fail";
constexpr const char* kApplyServoTitle = "Apply servo parameter fail";

// The number format the joint's servo list, as last saved, gives the
// parameter: kUnknownFormat when the list lacks it; nullopt (after the file
// reader's own record, its reason in `failure`) when the joint file cannot be
// read.
std::optional<std::int32_t> listedFormat(int axis, int id, std::string& failure) {
    // An unreadable file and an unlisted id are kept apart on purpose: the first gives nullopt
    // with the reason in `failure`, the second a format value that the caller compares against.
    const std::unique_ptr<WorkcellJoint> joint = readJointFile(axis, &failure);
    if (!joint) return std::nullopt;
    // The first entry with the id wins if the list holds it twice.
    for (const AxisControl::ServoParam& p : joint->servo_list)
        if (p.id == id) return p.qfmt;
    return Limits::kUnknownFormat;
}

// What a servo-parameter write carries, read whole before the task takes any
// of it: a request that throws leaves the task as it was.
struct ServoWrite {
    std::int32_t axis = 0;
    std::int32_t id = 0;
    std::int32_t qfmt = 0;
    double value = 0.0;
};

ServoWrite readServoWrite(const std::string& text) {
    ServoWrite read;
    readRequestObject(text, [&](const MoveRequest& req) {
        read.axis = req.integer("axis_num");
        read.id = req.integer("id");
        read.qfmt = req.integer("qFmt");
        read.value = req.number("value");
    });
    return read;
}

}  // namespace

std::string SetServoParameterTask::getDescribe() {
    // The integers are shown unsigned, so an axis of -1 appears as 4294967295.
    return "SetServoParameterTask:axis_num:" + std::to_string(static_cast<unsigned>(axis)) +
           " id:" + std::to_string(static_cast<unsigned>(id)) + " value:" + std::to_string(value) +
           " qFmt:" + std::to_string(static_cast<unsigned>(qfmt));
}

void SetServoParameterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ServoWrite read = readServoWrite(text);
    applyRequestHeader(header);
    axis = read.axis;
    id = read.id;
    qfmt = read.qfmt;
    value = read.value;
}

void SetServoParameterTask::run(void*) {
    // A task that has already ended keeps its result, and the drive is not touched.
    if (isEnded()) return;
    if (!servoJointPresent(*this, axis, kSetServoTitle)) return;
    if (downloadServoParameter(*this, axis, id, qfmt, value, Limits::kServoWriteErrorNumber, kSetServoTitle))
        setToEnd(Task::Finished);
}

std::string ApplyServoParameterTask::getDescribe() {
    return "ApplyServoParameterTask:axis_num:" + std::to_string(static_cast<unsigned>(axis));
}

void ApplyServoParameterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // Read into a local so that a throw leaves both the header and the axis alone.
    std::int32_t readAxis = 0;
    readRequestObject(text, [&](const MoveRequest& req) { readAxis = req.integer("axis_num"); });
    applyRequestHeader(header);
    axis = readAxis;
}

void ApplyServoParameterTask::run(void*) {
    if (isEnded()) return;
    if (!servoJointPresent(*this, axis, kApplyServoTitle)) return;
    // Applying is itself a parameter write: 1.0 at number format 0 to kApplyParameterId, sent
    // through the same download path as a normal value but reported under its own number and
    // title.
    if (downloadServoParameter(*this, axis, Limits::kApplyParameterId, 0, 1.0, Limits::kServoApplyErrorNumber,
                               kApplyServoTitle))
        setToEnd(Task::Finished);
}

namespace {

// The describe text the read and the write-and-apply share.
std::string servoDescribe(const char* className, std::int32_t axis, std::int32_t id, std::int32_t qfmt,
                          double value) {
    char text[160];
    // snprintf cuts a text that would outgrow the buffer, which a very large value printed with %f
    // can do.
    std::snprintf(text, sizeof text, "%s:axis_num:%u,id:%d,qFmt:%d,value:%f,", className,
                  static_cast<unsigned>(axis), static_cast<int>(id), static_cast<int>(qfmt), value);
    return text;
}

}  // namespace

std::string UploadServoParameterTask::getDescribe() {
    return servoDescribe("UploadServoParameterTask", axis, id, qfmt, value);
}

void UploadServoParameterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::int32_t readAxis = 0;
    std::int32_t readId = 0;
    // The number format is not taken from the request; run looks it up in the joint's saved servo
    // list.
    readRequestObject(text, [&](const MoveRequest& req) {
        readAxis = req.integer("axis_num");
        readId = req.integer("id");
    });
    applyRequestHeader(header);
    axis = readAxis;
    id = readId;
}

std::string UploadServoParameterTask::toString() {
    // The value is written whatever the outcome. After a failed run it is kUnreadValue, so a
    // reader has to look at the success state before using it.
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("value");
    reply.w.Double(value);
    return reply.finish();
}

void UploadServoParameterTask::run(void*) {
    if (isEnded()) return;
    // Format and value are reset before the first check that can fail, so a repeated or failed
    // read cannot show the result of an earlier one.
    qfmt = Limits::kUnknownFormat;
    value = Limits::kUnreadValue;
    if (!servoJointPresent(*this, axis, kSetServoTitle)) return;
    std::string failure;
    const std::optional<std::int32_t> format = listedFormat(axis, id, failure);
    // The format is needed to interpret the drive's word, so the read stops here without it. The
    // pointer-like test has to come first, since *format is valid only when a value is present.
    if (!format || *format == Limits::kUnknownFormat) {
        // An id the list lacks has no record of its own, only the reply's reason.
        setErrorCode(format ? Globalization::T("Task Parameter mismatch") : failure);
        setToEnd(Task::Error);
        return;
    }
    qfmt = *format;
    const int paramId = id;
    const int paramFormat = qfmt;
    // `step` writes here by reference on each call, so this local has to outlive the stepping. It
    // is copied to the member only after success, which keeps an incomplete read out of the reply.
    double read = 0.0;
    auto step = [paramId, paramFormat, &read](AxisControl& drive, bool run, bool& done) {
        return drive.servoSingleParamUpload(run, paramId, paramFormat, read, done);
    };
    const int result = stepDriveServices(axis, axis, step);
    if (result != 0) {
        raiseServoFailure(*this, Limits::kServoWriteErrorNumber, kSetServoTitle, result);
        return;
    }
    value = read;
    setToEnd(Task::Finished);
}

std::string DownloadServoParameterTask::getDescribe() {
    return servoDescribe("DownloadServoParameterTask", axis, id, qfmt, value);
}

void DownloadServoParameterTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const ServoWrite read = readServoWrite(text);
    applyRequestHeader(header);
    axis = read.axis;
    id = read.id;
    qfmt = read.qfmt;
    value = read.value;
}

void DownloadServoParameterTask::run(void*) {
    if (isEnded()) return;
    if (!servoJointPresent(*this, axis, kSetServoTitle)) return;
    // A refused write returns with the task already ended, so nothing is applied after it.
    if (!downloadServoParameter(*this, axis, id, qfmt, value, Limits::kServoWriteErrorNumber, kSetServoTitle)) return;
    // By now the drive has taken the value. A failure from here on carries kServoApplyErrorNumber,
    // which tells the caller that the write went through and only the apply did not.
    if (!downloadServoParameter(*this, axis, Limits::kApplyParameterId, 0, 1.0, Limits::kServoApplyErrorNumber,
                                kApplyServoTitle))
        return;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
