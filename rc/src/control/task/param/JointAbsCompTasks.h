#pragma once
// The absolute-encoder compensation of the arm joints' drives.
//
// "importJointAbsCompFile" (11/86, bus controller): loads one joint's
// compensation values from an XML file into its drive and has the drive
// store them in flash. The path must lie inside the controller's home. The
// values are the text of the "CompensationPara" elements in the child list
// of the root's first child's first child, in document order; value n goes
// to sub-index n of the drive's compensation object (single precision, n an
// 8-bit count from 1). Before the writes the robot state becomes 7 (Update),
// the safety board is switched to arm-boot mode and an EtherCAT master above
// Stopped is taken to Maintenance; the import leaves all three so (the
// service state), on success and on every failure after the file was read.
// Errors (category 15, number 36, "Import joint encoder compensation file
// fail", reaction pause), each ending the task with 6:
//   "Invalid file path"                     the path is outside the home, the
//                                           file does not parse, or the two
//                                           outer levels are missing;
//   "Invalid joint number"                  no arm joint or no drive;
//   "Safety enter arm boot mode fail, 0x%X" no safety board, its request or
//                                           state read fails, or it is not in
//                                           arm boot within kServiceTimeoutMs;
//   "Master state invalid, code:0x%X"       the Maintenance request fails;
//   "Communication error, 0x%X"             a value write or the flash write
//                                           fails or times out (values
//                                           written before stay, unflashed).
//
// "switchJointAbsComp" (11/78, bus controller): sets the switch (servo
// parameter 95, 1.0 on, 0.0 off) in the joint's own file, as the servo
// parameter write does: every entry of id 95, saving after each, or else the
// first free entry (id -1) becomes "tABSerrorCompOn" (Q format 0), or else
// nothing changes. Ends with 4; a joint number that is not an arm joint of
// the device document ends with 6. The drive and the axis control take the
// switch at the next file-system initialisation.
//
// "getJointAbsCompState" (11/79, file handler): for every arm joint, whether
// its axis control's key servo parameter 95 is not 0 (a NaN counts as on);
// ends with 4, or with 6 (flags unchanged, no record) when an arm joint has
// no drive or the arm has more joints than the 7 flags. Reply
// {"id","task","res":{"success","error","active":[one per arm joint]}}.
//
// Requests ("req", each key read only when present): the import "num"
// (joint, 0-based, 0-255) and "file_path"; the switch "num" and "active"
// (true only for JSON true). A "num" outside 0-255 is refused before
// dispatch.
//
// Ownership: std::shared_ptr (make_shared, copy()). Threading: fields are
// written by the creating thread before submission; run() executes on the
// handler's thread, which the import holds while it runs.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/ArmJoints.h"
#include "control/base/values/RobotStates.h"
#include "control/task/Task.h"

namespace rc::control {

struct JointAbsCompLimits {
    static constexpr std::uint32_t kImportErrorNumber = 36;
    // Flags a state query reports at most; the reply carries the arm's.
    static constexpr std::size_t kJoints = v::common::kRecordJoints;
    // Robot state while a joint's drive is serviced.
    static constexpr int kUpdateState = robot_state::kUpdate;
};

class ImportJointAbsCompFileTask
    : public TaskCopy<ImportJointAbsCompFileTask, TaskHelp<wireOf(TaskFamily::kParam), 86>> {
public:
    ImportJointAbsCompFileTask() = default;
    ImportJointAbsCompFileTask(const ImportJointAbsCompFileTask&) = default;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::uint8_t num = 0;  // arm joint, 0-based
    std::string file_path;
};

class SwitchJointAbsCompTask : public TaskCopy<SwitchJointAbsCompTask, TaskHelp<wireOf(TaskFamily::kParam), 78>> {
public:
    SwitchJointAbsCompTask() = default;
    SwitchJointAbsCompTask(const SwitchJointAbsCompTask&) = default;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::uint8_t num = 0;  // arm joint, 0-based
    bool active = false;
};

class GetJointAbsCompStateTask : public TaskCopy<GetJointAbsCompStateTask, TaskHelp<wireOf(TaskFamily::kParam), 79>> {
public:
    GetJointAbsCompStateTask() = default;
    GetJointAbsCompStateTask(const GetJointAbsCompStateTask&) = default;

    std::string getDescribe() override;
    std::string toString() override;
    void run(void* context) override;

    std::array<bool, JointAbsCompLimits::kJoints> active{};
};

}  // namespace rc::control
