#pragma once
// The servo-parameter tasks of the user interface, run by the file handler:
// "getServoConfigQfmt" (5/120), "readServoParameter" and
// "writeServoParameter" (both 5/118; the object's class decides what runs).
// Each reads joint axis_num's own file (the path its document in the device
// document's joint list remembers) into a fresh, unshared joint document:
// the shared device document and its joints are never touched, so a write is
// on disk at once while the device document keeps its start-up copy.
//
// Entries of "servo_list": the first entry of the id answers a query (qFmt
// -1, value -999.0 when none); a write changes every entry of the id, saving
// the file after each, or else takes the first free entry (id -1), or else
// writes nothing. Values are single precision in the file.
//
// End states: 4; 6 when axis_num is not a joint of the device document (no
// file is read) or the joint file cannot be read or parsed (its file record
// is raised, and its reason is the task's error text; nothing is written).
//
// Ownership: always owned through std::shared_ptr. Threading: fields are
// written by the creating thread before submission; run() executes on the
// file handler's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

class WorkcellJoint;

// Joint `axis`'s file: the path its document in the device document's joint
// list remembers; false when the device document has no such joint.
bool jointFilePath(std::int32_t axis, std::string& path);
// That file read into a document of its own; null when there is no such
// joint or the file does not read (its record raised, and its reason, which
// a task answers with, in `failure`).
std::unique_ptr<WorkcellJoint> readJointFile(std::int32_t axis, std::string* failure = nullptr);

// The joint and entry a servo-parameter task names; "req": {"axis_num",
// "id"} (32-bit integers).
struct ServoParameterAddress {
    std::int32_t axis_num = 0;
    std::int32_t id = 0;

    // "axis_num:" + axis_num + ",id:" + id + ",".
    std::string describe() const;
};

class GetServoConfigQfmtTask
    : public TaskCopy<GetServoConfigQfmtTask, TaskHelp<wireOf(TaskFamily::kManagement), 120>>,
      public ServoParameterAddress {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
    // Adds "qFmt".
    std::string toString() override;

    std::int32_t qFmt = 0;  // result
};

class ReadServoParameterTask
    : public TaskCopy<ReadServoParameterTask, TaskHelp<wireOf(TaskFamily::kManagement), 118>>,
      public ServoParameterAddress {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;
    // Adds "value" (the single-precision value widened, written exactly).
    std::string toString() override;

    double value = 0.0;  // result
};

// "req" also holds "qFmt" (32-bit integer) and "value" (number).
class WriteServoParameterTask
    : public TaskCopy<WriteServoParameterTask, TaskHelp<wireOf(TaskFamily::kManagement), 118>>,
      public ServoParameterAddress {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t qFmt = 0;
    double value = 0.0;
};


}  // namespace rc::control
