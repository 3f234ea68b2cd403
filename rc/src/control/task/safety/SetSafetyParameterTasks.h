#pragma once
// The safety-parameter downloads of both board generations:
// "setSafetyParameter" (10/5, older board, controller type 0) and
// "setSafetyParameter5in1" (10/11, 5-in-1 board, controller types 1 and 2).
// Run once by the bus controller's handler, whose thread they block:
//
//   0. the task's generation must be the one fitted
//      (GlobalValue::s_controller_type 0 for the older board, 1 or 2 for the
//      5-in-1 board), else 0x00070005 with the detail "Safety board
//      generation mismatch, 0x<fitted generation>" and nothing is touched;
//   1. a "cancelSafetySetParameter" task drops a download the board still
//      holds open (submitted blocking, source internal); one that does not
//      end Finished ends this task Error before anything is downloaded;
//   2. the request record (the 5-in-1 one with the robot's base pose put in)
//      goes into a scratch copy of the board's parameter object, which the
//      first safety-board control downloads; progress type 5
//      "Downloading....";
//   3. a "setSafetyParameterTag" task has the board acknowledge it; one that
//      does not end Finished ends this task Error, nothing read back;
//   4. the board's configuration is read back into the scratch copy.
//
// The step tasks raise their own records (time-out, refusal); this task adds
// none for them and takes their reason as its error text. Only a read-back that succeeded and matches the download
// word for word (for the 5-in-1 board also: whose checksum the board control
// found matching) changes safety state: it becomes the task's
// read-back record, the safety document's downloaded record (in memory) and
// the live parameter object's record (older board: the applied one, which
// the monitors use from now on; 5-in-1 board: the prepared one, applied by
// the ROM write), and on the 5-in-1 board the collision level (truncated
// toward zero, beyond an int's range its largest value) and reaction.
// A failed download or read-back changes none of them: the board control is
// handed the live object back in every case. Failures end Error with
// 0x00070005 "Set safety parameters error", detail "Safety parameters
// download fail", "Safety parameters upload fail" or "Safety parameters crc
// check invalid" (also for a read-back that differs from the download, code
// 0x13070001), a comma, a blank and the code as "0x%X" (0xFFFFFFFF without a
// board control or parameter object). Progress type -1 after the
// task in every case.
//
// Request: "req" {"config": the configuration in the safety document's
// layout}; every text, list and object the layout names must be there, of
// its kind and length (the optional references, spheres and frames checked
// when given), else the request is refused before anything is read; the rest
// is read by the document itself; the reference entries of the request
// (planes; TCP offsets, orientation and safety zones) replace all of the
// document's, one that an entry does not carry by the empty reference, even
// when the task later fails. Reply: "res" adds "config", the read-back
// record in the same layout (the default record when the task did not
// finish).
//
// Crash trace (task channel): 0x07000500 at the start, 0x07000502 before the
// download, 0x07000503 once it is accepted, 0x07000504 after a read-back
// that is put in force, 0x07000505 after the end Finished.
//
// Ownership: always owned through std::shared_ptr (registry, copy(),
// make_shared). Threading: fields are written by the creating thread before
// submission; run() on the bus controller's thread.
#include <memory>
#include <string>

#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/task/Task.h"

namespace rc::control {

class SetSafetyParameterTask : public TaskCopy<SetSafetyParameterTask, TaskHelp<wireOf(TaskFamily::kSafety), 5>> {
public:
    using Params = v::busdevice::SafetyFunctionParamsOld;
    using Record = Params::SafetyConfigParam;

    std::string getDescribe() override { return "SetSafetyParameterTask"; }
    // Throws std::logic_error for a malformed request (no "config" object,
    // no safety document, a value of the wrong kind).
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    Record request{};
    Record readBack{};
};

class SetSafetyParameter5in1Task
    : public TaskCopy<SetSafetyParameter5in1Task, TaskHelp<wireOf(TaskFamily::kSafety), 11>> {
public:
    using Params = v::busdevice::SafetyFunctionParams5in1;
    using Record = Params::SafetyConfigParam;

    std::string getDescribe() override { return "SetSafetyParameter5in1Task"; }
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    Record request{};
    Record readBack{};
};

// The result codes besides the board control's own.
constexpr int kSafetyParameterNoBoard = -1;

}  // namespace rc::control
