#pragma once
// What the two ROM-write file tasks share ("safetyWriteRom" 10/3 for the
// older safety board, "safetyWriteRom5in1" 10/9 for the 5-in-1 board). The
// files-and-settings thread runs such a task once:
//   1. the record to write is made ready (takeRunRecord: the older board's
//      task took it when its request was read, the 5-in-1 board's task takes
//      it now); there is none while the document holds no read-back of a
//      download (the defaults it starts with are no configuration any board
//      accepted, and a board outside configuration mode answers the ROM write
//      as done at once): 0x00070004 "Apply safety parameter error", detail
//      "No safety parameters downloaded", nothing submitted, and the task
//      ends Error;
//   2. a cycle task of the generation (Cycle) is built with a copy of the
//      record, submitted blocking with source 5 (internal), device and index
//      -1, and waited for: it polls the board in the slow cycle for up to
//      about 10 s;
//   3. only when it ended Finished, the ROM written and the configuration in
//      force in the board's parameter object, the record becomes the safety
//      document's stored record and the document is saved to its file
//      (commit).
// Before step 1 the task's board generation must be the one fitted
// (GlobalValue::s_controller_type): else it raises 0x00070004 "Apply safety
// parameter error", detail "Safety board generation mismatch", submits
// nothing and ends Error.
// The task ends Finished when all three steps did their part. It ends Error
// when there is no record to write, when the cycle task ended otherwise
// (timed out, refused by the dispatcher, or ended in any other way), and
// when the save failed. A cycle task that did not end
// Finished leaves the document's stored record and its file as they were:
// they keep describing the configuration that the monitors use. The cycle
// task and the save raise their own error records; this task raises only
// its own two. The task's reason is that record's, or the cycle task's.
//
// Ownership: always owned through std::shared_ptr (registry, copy(), the RPC
// installation). Threading: the record is written by the creating thread
// before submission; run() on the files-and-settings thread, which it blocks
// while the cycle task polls.
#include "control/task/Task.h"

namespace rc::control {

template <class Cycle, int Sub>
class SafetyRomWriteFile : public TaskHelp<wireOf(TaskFamily::kSafety), Sub> {
public:
    using Record = typename Cycle::Record;

    // Where the cycle task is submitted from: the controller itself.
    static constexpr int kNoDevice = -1;
    static constexpr int kNoIndex = -1;

    void run(void* context) override;

    Record record{};

protected:
    SafetyRomWriteFile() = default;
    SafetyRomWriteFile(const SafetyRomWriteFile& other) : TaskHelp<wireOf(TaskFamily::kSafety), Sub>(other), record(other.record) {}

    // Whether the controller has this task's board generation.
    virtual bool generationFitted() const = 0;
    // Step 1: false when there is no record to write (no document, or no
    // read-back in it).
    virtual bool takeRunRecord() = 0;
    // Step 3: 0 when the record is stored and saved, else the save's error
    // code (or another non-zero status).
    virtual int commit() = 0;
};

}  // namespace rc::control
