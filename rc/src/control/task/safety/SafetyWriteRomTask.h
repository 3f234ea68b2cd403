#pragma once
// "safetyWriteRom" (10/3): makes the older safety board's configuration that
// the last set-parameter download left in the safety document (its
// downloaded record) permanent: the board writes it into its ROM, the
// controller's safety monitors take it over, and the document stores it and
// is saved to safety.json. Steps, ends and errors: SafetyRomWriteFile, with
// "safetyWriteRomRt" (SafetyWriteRomRtTask) as the cycle task.
//
// The record is the document's downloaded record at the moment the request
// is read: a set-parameter task that finishes between the request and the
// run does not change what this task writes. A task built directly (the RPC
// installation) is given its record by its builder.
//
// Ownership and threading: as SafetyRomWriteFile; fromString on the
// creator's thread.
#include <memory>
#include <string>

#include "control/task/safety/SafetyGeneration.h"
#include "control/task/safety/SafetyRomWriteFile.h"
#include "control/task/safety/SafetyWriteRomRtTask.h"

namespace rc::control {

extern template class SafetyRomWriteFile<SafetyWriteRomRtTask, 3>;

class SafetyWriteRomTask final : public TaskCopy<SafetyWriteRomTask, SafetyRomWriteFile<SafetyWriteRomRtTask, 3>> {
public:
    SafetyWriteRomTask() = default;
    SafetyWriteRomTask(const SafetyWriteRomTask&) = default;

    std::string getDescribe() override { return "SafetyWriteRomTask"; }
    // The envelope, then a copy of the document's downloaded record. Throws
    // std::logic_error and changes nothing for an unreadable envelope.
    void fromString(const std::string& text) override;

    // Whether `record` is a read-back: false when the request found none in
    // the document. A builder that gives the record vouches for it.
    bool readBack = true;

protected:
    bool generationFitted() const override { return olderSafetyBoardFitted(); }
    // The record was taken with the request (or given by the builder).
    bool takeRunRecord() override { return readBack; }
    // The record into the document's stored record, the document saved.
    int commit() override;
};

}  // namespace rc::control
