#pragma once
// The drive services of the whole arm and the current loop of one joint:
// "RobotBrakeControlTask" (11/66) switches every joint's holding brake as
// BrakeControlTask does one (target mode 0 engaged, 1 released, 2 the
// brake test's mode) and records each joint's released flag;
// "SingleCurrentLoopControlTask" (11/67) and "RobotCurrentLoopControlTask"
// (11/68) switch the current loop of one joint or of every joint (target
// mode 0 or 1). Programs build them (the robot brake task also reads the
// web form {"req": {"target_mode": true}}); they have no registry name.
//
// Each acts only while the arm is enabled (robot state above 4) and no
// category-0 or -1 stop is in force; otherwise it ends finished at once
// without touching a drive. The arm-wide tasks step every joint in passes
// until one pass finds every joint done.
//
// Errors (category 15, reaction: pause), each ending the task with 6:
// 8 "Brake control error" / "Current loop control error" for a target mode
// outside the task's modes or a joint that has no drive; 9 with the
// interface error and the drive's code as "0x%X" when a drive service fails
// or the drives do not finish within kServiceTimeoutMs. Joints that had
// already finished keep their new setting; no brake flag changes then.
//
// "SetServoParameterTask" (11/49) writes one parameter (id, number format,
// value) into one joint's drive; "ApplyServoParameterTask" (11/50) writes
// the drive's apply command (parameter 2, format 0, value 1). Both act in
// any robot state and end with 4 once the drive reports the write done;
// they raise "Set servo parameter fail" / "Apply servo parameter fail" and
// end with 6 for a joint without a drive (number 8), a value whose magnitude
// with its format's fraction bits does not fit the drive's 16-bit word
// (number 33, before anything is written: the excess would run into the
// word's sign flag) or a failed write (number 33 / 34, the drive's code as
// "0x%X"). Made by name ("setServoParameter",
// "applyServoParameter") they read the request's "axis_num", "id", "qFmt"
// and "value" (the apply task "axis_num" only; a missing key reads as 0),
// so a user-interface request writes what it names instead of zeros.
//
// "DownloadServoParameterTask" ("downloadServoParameter", 11/75) writes one
// parameter and then the apply command in one task; "UploadServoParameterTask"
// ("uploadServoParameter", 11/74) reads one parameter back: its number format
// comes from the joint's servo list as last saved (the joint file is read
// afresh), and the reply carries "value" (-999 when nothing was read, 0 from
// a drive without bound hardware). Both read "axis_num" and "id" (the
// download also "qFmt" and "value"; missing reads as 0). They end 4, or 6:
// a joint outside the arm or without a drive raises number 8 ("Invalid joint
// number"); a failed write or read raises 33 "Set servo parameter fail" and a
// failed apply 34 "Apply servo parameter fail" (the drive's code as "0x%X");
// an id the servo list lacks, or lists with format -1, ends 6 without a
// record ("Task Parameter mismatch" the reply's reason), as does an
// unreadable joint file after the file reader's own record (its reason the
// reply's). After a failed apply the value is written but not applied.
//
// Ownership: std::shared_ptr (make_shared, copy()). Threading: fields are
// written by the creating thread before submission; run() executes on the
// bus controller's thread and blocks it while the services run (at most
// kServiceTimeoutMs per phase).
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

struct DriveServiceLimits {
    static constexpr std::uint32_t kErrorCategory = 15;
    static constexpr std::uint32_t kControlErrorNumber = 8;
    static constexpr std::uint32_t kInterfaceErrorNumber = 9;
    static constexpr std::uint32_t kServoWriteErrorNumber = 33;  // also a failed read
    static constexpr std::uint32_t kServoApplyErrorNumber = 34;
    // What a read reports before (or without) the drive's answer.
    static constexpr std::int32_t kUnknownFormat = -1;
    static constexpr double kUnreadValue = -999.0;
    static constexpr int kServiceTimeoutMs = 5000;
    static constexpr int kPollIntervalMs = 1;
    // The drive parameter that makes a drive apply its parameters.
    static constexpr std::int32_t kApplyParameterId = 2;
};

class RobotBrakeControlTask : public TaskCopy<RobotBrakeControlTask, TaskHelp<wireOf(TaskFamily::kParam), 66>> {
public:
    RobotBrakeControlTask() = default;
    RobotBrakeControlTask(const RobotBrakeControlTask&) = default;

    std::string getDescribe() override;
    // "req": {"target_mode": true releases (1), anything else engages (0)}.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t target_mode = 0;
};

class SingleCurrentLoopControlTask
    : public TaskCopy<SingleCurrentLoopControlTask, TaskHelp<wireOf(TaskFamily::kParam), 67>> {
public:
    SingleCurrentLoopControlTask() = default;
    SingleCurrentLoopControlTask(const SingleCurrentLoopControlTask&) = default;

    std::string getDescribe() override;
    void run(void* context) override;

    std::int32_t num = 0;  // joint, 0-based
    std::int32_t mode = 0;
};

class RobotCurrentLoopControlTask
    : public TaskCopy<RobotCurrentLoopControlTask, TaskHelp<wireOf(TaskFamily::kParam), 68>> {
public:
    RobotCurrentLoopControlTask() = default;
    RobotCurrentLoopControlTask(const RobotCurrentLoopControlTask&) = default;

    std::string getDescribe() override;
    void run(void* context) override;

    std::int32_t mode = 0;
};

class SetServoParameterTask : public TaskCopy<SetServoParameterTask, TaskHelp<wireOf(TaskFamily::kParam), 49>> {
public:
    SetServoParameterTask() = default;
    SetServoParameterTask(const SetServoParameterTask&) = default;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t axis = 0;  // joint, 0-based
    std::int32_t id = 0;
    double value = 0.0;
    std::int32_t qfmt = 0;
};

class ApplyServoParameterTask : public TaskCopy<ApplyServoParameterTask, TaskHelp<wireOf(TaskFamily::kParam), 50>> {
public:
    ApplyServoParameterTask() = default;
    ApplyServoParameterTask(const ApplyServoParameterTask&) = default;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t axis = 0;  // joint, 0-based
};

class UploadServoParameterTask : public TaskCopy<UploadServoParameterTask, TaskHelp<wireOf(TaskFamily::kParam), 74>> {
public:
    UploadServoParameterTask() = default;
    UploadServoParameterTask(const UploadServoParameterTask&) = default;

    // "UploadServoParameterTask:axis_num:%u,id:%d,qFmt:%d,value:%f,"
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    std::int32_t axis = 0;  // joint, 0-based
    std::int32_t id = 0;
    std::int32_t qfmt = 0;  // from the servo list, set by run()
    double value = 0.0;     // the drive's answer
};

class DownloadServoParameterTask
    : public TaskCopy<DownloadServoParameterTask, TaskHelp<wireOf(TaskFamily::kParam), 75>> {
public:
    DownloadServoParameterTask() = default;
    DownloadServoParameterTask(const DownloadServoParameterTask&) = default;

    // "DownloadServoParameterTask:axis_num:%u,id:%d,qFmt:%d,value:%f,"
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t axis = 0;  // joint, 0-based
    std::int32_t id = 0;
    std::int32_t qfmt = 0;
    double value = 0.0;
};

}  // namespace rc::control
