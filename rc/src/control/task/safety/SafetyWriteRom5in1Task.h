#pragma once
// "safetyWriteRom5in1" (10/9): the 5-in-1 safety board's counterpart of
// "safetyWriteRom", with "safetyWriteRomRt5in1" (SafetyWriteRomRt5in1Task)
// as the cycle task (steps, ends and errors: SafetyRomWriteFile). Its
// request is the envelope alone; the record to write is the 5-in-1 safety
// document's downloaded record at run time, and the document (safety_2.json)
// stores and saves it.
//
// A task built directly (the RPC installation) takes the downloaded record
// at run time too.
//
// Ownership and threading: as SafetyRomWriteFile.
#include <memory>
#include <string>

#include "control/task/safety/SafetyGeneration.h"
#include "control/task/safety/SafetyRomWriteFile.h"
#include "control/task/safety/SafetyWriteRomRt5in1Task.h"

namespace rc::control {

extern template class SafetyRomWriteFile<SafetyWriteRomRt5in1Task, 9>;

class SafetyWriteRom5in1Task final
    : public TaskCopy<SafetyWriteRom5in1Task, SafetyRomWriteFile<SafetyWriteRomRt5in1Task, 9>> {
public:
    SafetyWriteRom5in1Task() = default;
    SafetyWriteRom5in1Task(const SafetyWriteRom5in1Task&) = default;

    std::string getDescribe() override { return "SafetyWriteRom5in1Task"; }

protected:
    bool generationFitted() const override { return fiveInOneSafetyBoardFitted(); }
    // The 5-in-1 document's downloaded record, now.
    bool takeRunRecord() override;
    // The record into the document's stored record, the document saved.
    int commit() override;
};

}  // namespace rc::control
